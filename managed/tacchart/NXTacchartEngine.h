#pragma once
// NXTacchartEngine: the one map engine of a process, shared by every map
// panel (NXTacchartView::GetMapEngine). It owns the native map engine and
// the scale catalogue, keeps the registered panels in registration order and
// routes key and wheel messages to the panels' events and to the native
// engine. NXTacchartMessageFilter: the message filter it installs, which
// hands those messages to it before they are dispatched.

#include "managed/foundation/IDisposable.h"
#include "managed/tacchart/Forms.h"
#include "platform/PlatformDefs.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Veltrane::QOV::TACCHART {
class XTacchartEngine;
class XTacchartScaleSource;
}  // namespace Veltrane::QOV::TACCHART

namespace Veltrane::NQOV::NXTacchart {

class NXTacchartView;
class XTacchartViewLink;

/// Registered with the message pump of the thread that makes it: for
/// WM_MOUSEWHEEL, WM_KEYDOWN and WM_KEYUP the shared engine's
/// PreTranslateMessage decides (true consumes the message); without an
/// engine, and for every other message, false (dispatched as usual). A key
/// or wheel message it routed and did not consume is marked, so that the
/// panel's window procedure does not route it a second time.
/// Threads: the thread that made it (its pump runs it); Dispose any thread.
class QOV_API NXTacchartMessageFilter : public IMessageFilter, public IDisposable {
public:
    /// Application::AddMessageFilter(this) on the calling thread.
    NXTacchartMessageFilter();
    ~NXTacchartMessageFilter() override;
    NXTacchartMessageFilter(const NXTacchartMessageFilter&) = delete;
    NXTacchartMessageFilter& operator=(const NXTacchartMessageFilter&) = delete;

    bool PreFilterMessage(Message& m) override;
    /// Application::RemoveMessageFilter(this); a second call does nothing.
    void Dispose() override;

    /// Whether the window procedure now dispatches a message this thread's
    /// filter routed and let through (and forgets the mark). Window thread.
    static bool TakeRoutedMark(const Message& m);

private:
    bool m_bDisposed = false;
};

/// Threads: every member on the window thread that owns the panels, except
/// FindViewLink (any thread: the render thread builds draw arguments with
/// it). DestoryView, Dispose and captures refuse on the render thread, where
/// they would wait for themselves. No lock is held while waiting for the
/// render thread. The panel list is guarded: the render thread reads it
/// through FindViewLink; a panel is listed only once its native view exists,
/// and its link is cleared before the native view is deleted.
class QOV_API NXTacchartEngine : public IDisposable {
public:
    /// Outside design mode: the native engine (started with its render
    /// thread; none when the graphics global is missing, which is logged) and
    /// the message filter on the calling thread. In design mode nothing.
    NXTacchartEngine();
    /// Dispose.
    ~NXTacchartEngine() override;
    NXTacchartEngine(const NXTacchartEngine&) = delete;
    NXTacchartEngine& operator=(const NXTacchartEngine&) = delete;

    /// Loads the scale catalogue file and gives it to every registered panel
    /// (map scale 0 centred at (0, 0)); the previous catalogue is deleted
    /// after every panel has the new one. False (nothing changed) when the
    /// file cannot be read or is no catalogue, and without a native engine.
    bool InitFromXML(const std::string& strConfig);
    /// Registers the panel with a new native view and its grid layer. True
    /// in design mode (nothing done); false without a native engine, for a
    /// panel already registered and when no native view was made.
    bool AddView(NXTacchartView& view);
    /// Unlinks the panel, clears its link and deletes its native view (the
    /// render thread does, this waits). True in design mode; false without a
    /// native engine, for a panel not registered, on the render thread.
    bool DestoryView(NXTacchartView& view);
    /// Routes one message (see NXTacchartMessageFilter): key messages raise
    /// the focused panel's OnKeyDown / OnKeyUp with KeyData = virtual key |
    /// modifier keys (a true result consumes the key); the wheel raises
    /// OnMouseWheel on the panels in list order up to and including the first
    /// one under the mouse; then that panel's native view gets the message
    /// (its window handle in the record) and its result is returned. Other
    /// messages go to the native engine as they are. True in design mode;
    /// false without a native engine or when no panel took the message.
    bool PreTranslateMessage(Message& m);

    /// Catalogue queries; false / 0 / empty without a catalogue.
    bool IsScaleUsable(const std::string& strScaleName) const;
    bool IsScaleUsable(int nScaleIndex) const;
    int GetNumofScale() const;
    std::optional<std::string> GetScaleName(int nScaleIndex) const;

    /// Clears every panel's link, detaches the native engine (the render
    /// thread deletes every native view and the engine; this waits), empties
    /// the list and deletes the catalogue. The filter stays registered and
    /// lets every message through. Refused on the render thread (logged).
    void Dispose() override;

    /// The registered panels in registration order (a copy).
    std::vector<NXTacchartView*> GetMapViews() const;
    /// The link of the registered panel whose native view has this id; null
    /// when none. Any thread.
    std::shared_ptr<XTacchartViewLink> FindViewLink(int nViewId) const;
    /// Whether the calling thread renders the native views.
    bool IsRenderThread() const;
    bool IsDesignMode() const noexcept { return m_DesignMode; }

    /// The native engine and catalogue (null in design mode, without them and
    /// after Dispose). Window thread.
    QOV::TACCHART::XTacchartEngine* GetNativeEngine() const noexcept { return m_pMapEngine; }
    QOV::TACCHART::XTacchartScaleSource* GetNativeSource() const noexcept { return m_pSource; }

private:
    struct tagEntry {
        NXTacchartView* pView;
        std::shared_ptr<XTacchartViewLink> link;
    };
    std::vector<tagEntry> Snapshot() const;
    bool IsListed(const NXTacchartView* pView) const;

    const bool m_DesignMode;
    QOV::TACCHART::XTacchartEngine* m_pMapEngine = nullptr;   ///< the render target deletes it once detached
    QOV::TACCHART::XTacchartScaleSource* m_pSource = nullptr;  ///< owned
    std::unique_ptr<NXTacchartMessageFilter> m_MessageFilter;
    mutable std::mutex m_csViews;  ///< the list; never held while waiting or calling out
    std::vector<tagEntry> m_MapViews;
    bool m_bDisposed = false;
};

}  // namespace Veltrane::NQOV::NXTacchart
