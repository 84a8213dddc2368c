#pragma once
// NXTacchartLayer: a host's own drawing in a map panel. The host attaches
// handlers to its events and adds it to a panel (NXTacchartView::
// AddRenderLayer); the panel's native view then draws its native bridge in
// every frame and hands it the window's messages.

#include "managed/foundation/XEventList.h"
#include "managed/tacchart/Forms.h"
#include "managed/tacchart/NGRBase.h"
#include "platform/PlatformDefs.h"
#include "platform/WinMessages.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace Veltrane::NQOV::NXTacchart {

class NXTacchartDrawArgs;
class NXTacchartLayer;
class NXTacchartLayerBridge;
class XTacchartViewLink;
struct tagXLayerLink;

using NXTacchartLayerRenderEvent = std::function<bool(NXTacchartLayer& sender, NXTacchartDrawArgs& e)>;
using NXTacchartLayerWndProcEvent =
    std::function<bool(NXTacchartLayer& sender, NXTacchartDrawArgs& e, Message& m)>;
using NXTacchartLayerClearEvent = std::function<bool(NXTacchartLayer& layer)>;

/// Threads: OnRender and OnOrthoRender run on the render thread with the
/// view's OpenGL context current (handlers may draw with GL, never call
/// what waits for the render thread: DestoryView, disposal of a panel or
/// engine, captures). OnWndProc runs on the window thread, inside the native
/// engine's and view's locks. OnClear runs where the native view is deleted:
/// the render thread, or the thread calling DestoryView when no render thread
/// runs. Everything else: the window thread.
///
/// A handler's result changes nothing. After Dispose no callback runs any
/// more (Dispose waits for those running on other threads; inside one of its
/// own callbacks it does not wait for that one). After the panel's
/// RemoveRenderLayer, OnRender, OnOrthoRender and OnWndProc stop at once;
/// OnClear stays and comes when the native view deletes the bridge.
class QOV_API NXTacchartLayer : public NGR::NXRenderLayer {
public:
    NXTacchartLayer();
    ~NXTacchartLayer() override;
    using NGR::NXRenderLayer::Dispose;

    /// A new bridge (m_pLayer); an earlier one no native view took is
    /// deleted, one a view holds stays with it. False once disposed.
    bool Initialize() override;
    /// The bridge's 64-bit id; -1 without a bridge (also once the native
    /// side deleted it).
    int64_t GetLayerID() override;
    /// The bridge's visible flag (a hidden layer is not drawn); false without
    /// a bridge. The setter marks the view dirty; nothing without a bridge.
    bool GetLayerVisible() override;
    void SetLayerVisible(bool bVisible) override;

    /// The bridge, null before Initialize and once the native side deleted it.
    /// Window thread; the pointer is good only until the native view goes.
    NXTacchartLayerBridge* GetBridge();

    XEventList<bool(NXTacchartLayer&, NXTacchartDrawArgs&)> OnRender;
    XEventList<bool(NXTacchartLayer&, NXTacchartDrawArgs&)> OnOrthoRender;
    XEventList<bool(NXTacchartLayer&, NXTacchartDrawArgs&, Message&)> OnWndProc;
    XEventList<bool(NXTacchartLayer&)> OnClear;

    void OnAddedToView(const std::shared_ptr<XTacchartViewLink>& link) override;
    void OnRemovedFromView(const std::shared_ptr<XTacchartViewLink>& link) override;

protected:
    /// Unties every bridge (waiting for callbacks on other threads), deletes
    /// a bridge no view took, then the base disposal.
    void Dispose(bool bDisposing) override;

private:
    friend class NXTacchartLayerBridge;
    // The callbacks behind the bridge (render thread, window thread).
    bool OnRenderInner(int nViewAreaID);
    bool OnOrthoRenderInner(int nViewAreaID);
    bool OnWndProcInner(QOV::HWND hWnd, uint32_t msg, int32_t wParam, int32_t lParam, uint32_t time, int32_t cx,
                        int32_t cy);
    bool OnClearInner();

    std::mutex m_mutex;                                ///< the two fields below
    std::vector<std::shared_ptr<tagXLayerLink>> m_links;  ///< one a bridge made, newest last
    bool m_bDisposed = false;
};

}  // namespace Veltrane::NQOV::NXTacchart
