/*
 * Forwards the render, ortho, message and clear calls of a native layer to the events of a host
 * layer. Each Initialize makes a bridge for the native side and a tagXLayerLink that both sides
 * share, so either may go first and the other sees a null pointer. OnAddedToView and
 * OnRemovedFromView then open and close the link for one view. Call notes its thread in the link
 * while a handler runs, and removal and Dispose wait for those notes to go. Where both mutexes are
 * needed, the layer's is taken before the link's.
 */
#include "managed/tacchart/NXTacchartLayer.h"

#include "Source/QOVgr/XDrawArgs.h"
#include "Source/QOVtacchart/XTacchartView.h"
#include "managed/foundation/XManagedLogImpl.h"
#include "managed/tacchart/NXTacchartDrawArgs.h"
#include "managed/tacchart/NXTacchartLayerBridgeImpl.h"
#include "managed/tacchart/XTacchartViewLink.h"

#include <algorithm>
#include <exception>
#include <string>

namespace Veltrane::NQOV::NXTacchart {

namespace {

constexpr const char* kFile = "managed/tacchart/NXTacchartLayer.cpp";

// A handler's exception must not leave the render thread or the pump.
template <class F>
void Guarded(const char* pszFunction, F&& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        Detail::LogFailure(kFile, __LINE__, pszFunction, std::string("a host-layer handler threw: ") + e.what());
    } catch (...) {
        Detail::LogFailure(kFile, __LINE__, pszFunction, "a host-layer handler threw");
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// The link

void tagXLayerLink::WaitIdle(std::unique_lock<std::mutex>& lock)
{
    // The caller's own entries are ignored, so a handler may remove or dispose its layer without
    // waiting for itself. With entries for threads R and W and the call made on W, only R is
    // awaited. The wait releases the lock, which Call needs to take its entry out.
    const std::thread::id self = std::this_thread::get_id();
    idle.wait(lock, [&] { return std::all_of(running.begin(), running.end(), [&](std::thread::id t) { return t == self; }); });
}

// ---------------------------------------------------------------------------
// The bridge

NXTacchartLayerBridge::NXTacchartLayerBridge(std::shared_ptr<tagXLayerLink> link) : m_link(std::move(link))
{
    std::scoped_lock lock(m_link->mutex);
    m_link->pBridge = this;
}

NXTacchartLayerBridge::~NXTacchartLayerBridge()
{
    // The flag is read under the lock but acted on after it, because Clear locks the same
    // non-recursive mutex.
    bool bClear = false;
    {
        std::scoped_lock lock(m_link->mutex);
        bClear = !m_link->bCleared;
    }
    if (bClear)
        Clear();
    // Every call of this bridge runs under its view's layer lock, as its
    // deletion does: none is under way now.
    std::scoped_lock lock(m_link->mutex);
    // The link may outlive the bridge; the null tells the layer's getters that it is gone.
    m_link->pBridge = nullptr;
    m_link->bAttached = false;
}

template <class F>
void NXTacchartLayerBridge::Call(eCall kind, F&& f)
{
    NXTacchartLayer* pLayer = nullptr;
    {
        std::scoped_lock lock(m_link->mutex);
        pLayer = m_link->pLayer;
        // After removal only the clear call still gets through, so OnClear can be raised when the
        // view deletes the bridge.
        if (pLayer == nullptr || (m_link->bRemoved && kind != eCall::Clear))
            return;
        // Entered under the same lock as the test above: a waiter in Dispose sees either this
        // entry or a call that will find pLayer null.
        m_link->running.push_back(std::this_thread::get_id());
    }
    // Runs without the lock, so handlers may use the layer's methods. Guarded swallows exceptions,
    // so the entry is still removed below; a leftover one would block WaitIdle on other threads
    // for good.
    Guarded("Veltrane::NQOV::NXTacchart::NXTacchartLayerBridge::Call", [&] { f(*pLayer); });
    {
        std::scoped_lock lock(m_link->mutex);
        // Takes out one entry only: a handler that causes a nested call on its own thread has two,
        // and the outer call is still running.
        auto it = std::find(m_link->running.begin(), m_link->running.end(), std::this_thread::get_id());
        if (it != m_link->running.end())
            m_link->running.erase(it);
    }
    m_link->idle.notify_all();
}

bool NXTacchartLayerBridge::Clear()
{
    {
        std::scoped_lock lock(m_link->mutex);
        if (m_link->bCleared)
            return true;
        // Set before the handler runs, so a second Clear from inside it, or from the destructor,
        // raises nothing.
        m_link->bCleared = true;
    }
    Call(eCall::Clear, [](NXTacchartLayer& l) { l.OnClearInner(); });
    return true;
}

bool NXTacchartLayerBridge::Render(QOV::GR::XDrawArgs* pArgs)
{
    if (pArgs == nullptr)
        return false;
    // A hidden layer counts as drawn: the result is true, but no event is raised.
    if (!IsVisible())
        return true;
    // Only the id crosses over; OnRenderInner builds the host's draw arguments from it.
    const int nView = pArgs->m_nViewId;
    Call(eCall::Render, [nView](NXTacchartLayer& l) { l.OnRenderInner(nView); });
    return true;
}

bool NXTacchartLayerBridge::RenderOrthoMode(QOV::GR::XDrawArgs* pArgs)
{
    if (pArgs == nullptr)
        return false;
    if (!IsVisible())
        return true;
    const int nView = pArgs->m_nViewId;
    Call(eCall::Ortho, [nView](NXTacchartLayer& l) { l.OnOrthoRenderInner(nView); });
    return true;
}

bool NXTacchartLayerBridge::PreTranslateMessage(QOV::MSG* pMsg)
{
    if (pMsg == nullptr)
        return true;
    // Handlers work from a copy, so the caller's record stays unchanged.
    const QOV::MSG m = *pMsg;
    Call(eCall::Message, [&m](NXTacchartLayer& l) {
        l.OnWndProcInner(m.hwnd, m.message, static_cast<int32_t>(m.wParam), static_cast<int32_t>(m.lParam), m.time,
                         m.pt.x, m.pt.y);
    });
    return true;
}

// ---------------------------------------------------------------------------
// The host layer

NXTacchartLayer::NXTacchartLayer() = default;

NXTacchartLayer::~NXTacchartLayer() { Dispose(); }

bool NXTacchartLayer::Initialize()
{
    std::unique_ptr<NXTacchartLayerBridge> pUnattached;  // deleted outside the lock
    auto link = std::make_shared<tagXLayerLink>();
    {
        std::scoped_lock lock(m_mutex);
        if (m_bDisposed)
            return false;
        if (!m_links.empty()) {
            tagXLayerLink& last = *m_links.back();
            std::scoped_lock l(last.mutex);
            // A bridge that a view has taken is left to that view; its link stays in m_links while
            // the new one becomes current.
            if (!last.bAttached && last.pBridge != nullptr) {
                last.pLayer = nullptr;  // a bridge no view took: no clear call for it
                pUnattached.reset(last.pBridge);
            }
        }
        link->pLayer = this;
        m_links.push_back(link);
    }
    // Deleted with both mutexes released, since the bridge's destructor locks its link.
    pUnattached.reset();
    // The constructor enters the bridge in the link, where GetBridge finds it.
    m_pLayer = new NXTacchartLayerBridge(link);
    return true;
}

NXTacchartLayerBridge* NXTacchartLayer::GetBridge()
{
    std::scoped_lock lock(m_mutex);
    if (m_links.empty())
        return nullptr;
    // The last link is the current one; the other accessors go by it too.
    std::scoped_lock l(m_links.back()->mutex);
    return m_links.back()->pBridge;
}

int64_t NXTacchartLayer::GetLayerID()
{
    std::scoped_lock lock(m_mutex);
    if (m_links.empty())
        return -1;
    std::scoped_lock l(m_links.back()->mutex);
    const NXTacchartLayerBridge* p = m_links.back()->pBridge;
    return p != nullptr ? p->GetLayerID() : -1;
}

bool NXTacchartLayer::GetLayerVisible()
{
    std::scoped_lock lock(m_mutex);
    if (m_links.empty())
        return false;
    std::scoped_lock l(m_links.back()->mutex);
    const NXTacchartLayerBridge* p = m_links.back()->pBridge;
    return p != nullptr && p->IsVisible();
}

void NXTacchartLayer::SetLayerVisible(bool bVisible)
{
    std::scoped_lock lock(m_mutex);
    if (m_links.empty())
        return;
    tagXLayerLink& link = *m_links.back();
    std::scoped_lock l(link.mutex);
    if (link.pBridge == nullptr)
        return;
    link.pBridge->SetVisible(bVisible);
    // Before OnAddedToView there is no view to redraw, and only the flag changes.
    if (link.view != nullptr)
        link.view->With([](QOV::TACCHART::XTacchartView& v) { v.Invalidate(); });
}

void NXTacchartLayer::OnAddedToView(const std::shared_ptr<XTacchartViewLink>& view)
{
    std::scoped_lock lock(m_mutex);
    if (m_links.empty())
        return;
    std::scoped_lock l(m_links.back()->mutex);
    if (m_links.back()->pBridge == nullptr)
        return;
    // From here on Initialize and Dispose no longer delete the bridge. Resetting bRemoved lets
    // calls through again after an earlier removal.
    m_links.back()->bAttached = true;
    m_links.back()->bRemoved = false;
    m_links.back()->view = view;
}

void NXTacchartLayer::OnRemovedFromView(const std::shared_ptr<XTacchartViewLink>& view)
{
    // Copied so that m_mutex is free during the wait; a running handler that calls
    // GetLayerVisible, for one, would otherwise never finish.
    std::vector<std::shared_ptr<tagXLayerLink>> links;
    {
        std::scoped_lock lock(m_mutex);
        links = m_links;
    }
    for (const auto& link : links) {
        std::unique_lock l(link->mutex);
        if (link->view != view)
            continue;
        // Set before the wait, so no new render or message call can start meanwhile.
        link->bRemoved = true;
        link->WaitIdle(l);  // the calls now under way end before this returns
    }
}

void NXTacchartLayer::Dispose(bool bDisposing)
{
    std::vector<std::shared_ptr<tagXLayerLink>> links;
    {
        std::scoped_lock lock(m_mutex);
        if (m_bDisposed)
            return;
        m_bDisposed = true;
        links = m_links;
    }
    std::unique_ptr<NXTacchartLayerBridge> pUnattached;
    for (const auto& link : links) {
        std::unique_lock l(link->mutex);
        link->WaitIdle(l);
        // WaitIdle returns with the lock held, so no call can slip in before the pointer is null.
        link->pLayer = nullptr;
        if (!link->bAttached && link->pBridge != nullptr && link == links.back())
            pUnattached.reset(link->pBridge);
    }
    // Outside the link's lock, which the destructor takes. With pLayer null, no OnClear is raised
    // for this bridge.
    pUnattached.reset();
    // The events drop their handlers; none runs on another thread any more.
    OnRender.Clear();
    OnOrthoRender.Clear();
    OnWndProc.Clear();
    OnClear.Clear();
    NGR::NXRenderLayer::Dispose(bDisposing);
}

bool NXTacchartLayer::OnRenderInner(int nViewAreaID)
{
    // Lives only for this event, so handlers must not keep its address. An id no registered panel
    // has gives the default values.
    NXTacchartDrawArgs args(nViewAreaID);
    (void)OnRender.Raise(*this, args);
    return true;
}

bool NXTacchartLayer::OnOrthoRenderInner(int nViewAreaID)
{
    NXTacchartDrawArgs args(nViewAreaID);
    (void)OnOrthoRender.Raise(*this, args);
    return true;
}

bool NXTacchartLayer::OnWndProcInner(QOV::HWND hWnd, uint32_t msg, int32_t wParam, int32_t lParam, uint32_t,
                                     int32_t, int32_t)
{
    // A local copy: what handlers change in it ends here, and the message's time and position are
    // not passed on.
    Message m = Message::Create(hWnd, msg, wParam, lParam);
    NXTacchartDrawArgs args;  // no native state: the defaults
    (void)OnWndProc.Raise(*this, args, m);
    return true;
}

bool NXTacchartLayer::OnClearInner()
{
    (void)OnClear.Raise(*this);
    return true;
}

}  // namespace Veltrane::NQOV::NXTacchart
