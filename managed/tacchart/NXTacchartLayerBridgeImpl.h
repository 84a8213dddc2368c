#pragma once
// NXTacchartLayerBridge: the native render layer of a host layer. The native
// view draws it, hands it window messages and deletes it like any layer of
// its own; each of those calls comes back to the host layer through a link
// both sides hold. Internal to libNXTacchart (not a host-API header).

#include "Source/QOVgr/XRenderLayer.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Veltrane::NQOV::NXTacchart {

class NXTacchartLayer;
class NXTacchartLayerBridge;
class XTacchartViewLink;

/// What a host layer and one of its bridges share. The lock guards every
/// field; a callback holds it only to enter and leave, never while the host
/// handler runs. Lock order: a native view's layer lock, then this lock,
/// then (LayerVisible) the draw state's dirty lock.
struct tagXLayerLink {
    std::mutex mutex;
    std::condition_variable idle;
    NXTacchartLayer* pLayer = nullptr;          ///< null once the host layer is disposed
    NXTacchartLayerBridge* pBridge = nullptr;   ///< null once the bridge is deleted
    std::shared_ptr<XTacchartViewLink> view;    ///< the view it was added to
    bool bAttached = false;                     ///< a native view holds the bridge
    bool bRemoved = false;                      ///< off the panel's list: only the clear call goes on
    bool bCleared = false;                      ///< the clear call of the native deletion came
    std::vector<std::thread::id> running;       ///< threads inside a callback now

    /// Waits until no thread but the caller is inside a callback (lock held by `lock`).
    void WaitIdle(std::unique_lock<std::mutex>& lock);
};

/// Threads: Render and RenderOrthoMode on the render thread, Clear and the
/// destructor where the native view is deleted (the render thread, or the
/// caller of DestoryView when none runs), PreTranslateMessage on the window
/// thread. A callback of a disposed host layer does nothing; after the panel
/// took the layer off its list, only the clear call is passed on.
class NXTacchartLayerBridge : public QOV::GR::XRenderLayer {
public:
    explicit NXTacchartLayerBridge(std::shared_ptr<tagXLayerLink> link);
    /// Passes the clear call on unless Clear did (once per native deletion),
    /// then unties the link, so that the host layer never reaches a deleted bridge.
    ~NXTacchartLayerBridge() override;

    /// The host layer's OnClear (once); true.
    bool Clear() override;
    /// OnRender with draw arguments by the view id; false for null arguments,
    /// true otherwise. Nothing while the layer is hidden.
    bool Render(QOV::GR::XDrawArgs* pArgs) override;
    /// The same with OnOrthoRender.
    bool RenderOrthoMode(QOV::GR::XDrawArgs* pArgs) override;
    /// OnWndProc with the message; always true (the view ignores it).
    bool PreTranslateMessage(QOV::MSG* pMsg) override;

private:
    enum class eCall { Render, Ortho, Message, Clear };
    /// Runs f(layer) as a callback of that kind when the link lets it through.
    template <class F>
    void Call(eCall kind, F&& f);

    std::shared_ptr<tagXLayerLink> m_link;
};

}  // namespace Veltrane::NQOV::NXTacchart
