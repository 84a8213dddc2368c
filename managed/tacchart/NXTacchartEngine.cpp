/*
 * Pairs map panels with native views and feeds them key and wheel input. AddView makes the native
 * view, its grid layer and a link before the panel enters the list; DestoryView and Dispose take
 * the panel off the list, clear the link and only then hand the native side over for deletion.
 * Input comes in through PreFilterMessage, goes to the shared engine's PreTranslateMessage, and
 * leaves a per-thread mark for TakeRoutedMark when it is not consumed. The panel list is shared
 * with the render thread, so loops that call out run on a Snapshot copy, not under the lock.
 */
#include "managed/tacchart/NXTacchartEngine.h"

#include "Source/QOVgr/XRenderTarget.h"
#include "Source/QOVgr/XgrGlobal.h"
#include "Source/QOVtacchart/XTacchartEngine.h"
#include "Source/QOVtacchart/XTacchartLayerGrid.h"
#include "Source/QOVtacchart/XTacchartScale.h"
#include "Source/QOVtacchart/XTacchartScaleSource.h"
#include "Source/QOVtacchart/XTacchartView.h"
#include "foundation/XString.h"
#include "managed/foundation/XManagedLogImpl.h"
#include "managed/foundation/Xfn.h"
#include "managed/tacchart/NXTacchartView.h"
#include "managed/tacchart/XTacchartViewLink.h"
#include "platform/PlatformWindow.h"

#include <algorithm>
#include <exception>
#include <string>

namespace Veltrane::NQOV::NXTacchart {

namespace {

constexpr const char* kFile = "managed/tacchart/NXTacchartEngine.cpp";

// These go panel by panel; the filter ignores any other message, and PreTranslateMessage hands it
// straight to the native engine.
bool IsRouted(uint32_t nMsg) noexcept { return nMsg == QOV::WM_MOUSEWHEEL || nMsg == QOV::WM_KEYDOWN || nMsg == QOV::WM_KEYUP; }

// The message a filter of this thread routed and let through: the window
// procedure that dispatches it next does not route it again.
struct tagRoutedMark {
    bool bSet = false;
    QOV::HWND hWnd = nullptr;
    uint32_t nMsg = 0;
    QOV::WPARAM wParam = 0;
    QOV::LPARAM lParam = 0;
};
// One slot per thread, so a message pumped on one thread is not matched against another thread's
// mark. The next routed message clears or replaces it.
thread_local tagRoutedMark t_routed;

// The native record of a host message: the low 32 bits of both parameters,
// no time, no position.
QOV::MSG NativeRecord(const Message& m)
{
    QOV::MSG msg;
    msg.hwnd = m.HWnd;
    msg.message = static_cast<uint32_t>(m.Msg);
    msg.wParam = static_cast<uint32_t>(m.WParam);
    // The cast to a signed type keeps the sign: a low half of 0xFFFF0010 becomes -65520.
    msg.lParam = static_cast<int32_t>(m.LParam);
    msg.time = 0;
    msg.pt = {0, 0};
    return msg;
}

// The wheel message's mouse arguments: the key-state word compared as a
// whole, so Ctrl or Shift held gives None.
MouseEventArgs WheelArgs(const Message& m)
{
    const uint32_t w = static_cast<uint32_t>(m.WParam), l = static_cast<uint32_t>(m.LParam);
    MouseButtons button = MouseButtons::None;
    // Two buttons held together also end in the default: left and right give 0x0003, which equals
    // no case.
    switch (w & 0xFFFFu) {
    case QOV::MK_LBUTTON:
        button = MouseButtons::Left;
        break;
    case QOV::MK_RBUTTON:
        button = MouseButtons::Right;
        break;
    case QOV::MK_MBUTTON:
        button = MouseButtons::Middle;
        break;
    default:
        break;
    }
    // The 16-bit casts keep negative screen positions: a low word of 0xFFF6 gives x = -10, not
    // 65526.
    const int x = static_cast<int16_t>(l & 0xFFFFu), y = static_cast<int16_t>(l >> 16);
    // The high word is signed as well: 0x0078 is 120, 0xFF88 is -120.
    const int delta = static_cast<int16_t>(w >> 16);
    return MouseEventArgs(button, 0, x, y, delta);
}

bool IsRenderThreadNow()
{
    // Without a graphics global or render target the answer is false, and the teardown methods go
    // ahead as on an ordinary thread.
    QOV::GR::QOVgrGlobal* g = QOV::GR::XgrGetGlobal();
    return g != nullptr && g->m_pRenderTarget != nullptr && g->m_pRenderTarget->IsRenderThread();
}

}  // namespace

// ---------------------------------------------------------------------------
// The filter

NXTacchartMessageFilter::NXTacchartMessageFilter() { Application::AddMessageFilter(this); }

// The pump was given a bare pointer to this object, so it has to be unregistered before the memory
// goes.
NXTacchartMessageFilter::~NXTacchartMessageFilter() { Dispose(); }

void NXTacchartMessageFilter::Dispose()
{
    // The engine's destructor calls this explicitly and the filter's own destructor calls it
    // again.
    if (m_bDisposed)
        return;
    m_bDisposed = true;
    Application::RemoveMessageFilter(this);
}

bool NXTacchartMessageFilter::PreFilterMessage(Message& m)
{
    if (!IsRouted(static_cast<uint32_t>(m.Msg)))
        return false;
    t_routed.bSet = false;  // a mark left by a message some other window took
    // No engine: the application's keys and wheel are none of ours.
    const std::shared_ptr<NXTacchartEngine> engine = NXTacchartView::GetMapEngine();
    // The local shared pointer keeps the engine alive during the call, even if a handler makes the
    // other owners let go.
    if (engine == nullptr)
        return false;
    bool bConsumed = false;
    // When a handler throws, bConsumed stays false: the message is marked and dispatched as usual,
    // though panels later in the list have not seen it.
    try {
        bConsumed = engine->PreTranslateMessage(m);
    } catch (const std::exception& e) {
        // A host handler's exception must not leave the message pump.
        Detail::LogFailure(kFile, __LINE__, "Veltrane::NQOV::NXTacchart::NXTacchartMessageFilter::PreFilterMessage",
                           std::string("a handler threw: ") + e.what());
    } catch (...) {
        Detail::LogFailure(kFile, __LINE__, "Veltrane::NQOV::NXTacchart::NXTacchartMessageFilter::PreFilterMessage",
                           "a handler threw");
    }
    if (!bConsumed)
        t_routed = {true, m.HWnd, static_cast<uint32_t>(m.Msg), static_cast<QOV::WPARAM>(m.WParam),
                    static_cast<QOV::LPARAM>(m.LParam)};
    return bConsumed;
}

bool NXTacchartMessageFilter::TakeRoutedMark(const Message& m)
{
    tagRoutedMark& r = t_routed;
    if (!r.bSet || !Application::IsFilteredDispatch())
        return false;
    // The fields are compared after the same casts that stored them in PreFilterMessage. A
    // mismatch leaves the mark set.
    const bool bSame = r.hWnd == m.HWnd && r.nMsg == static_cast<uint32_t>(m.Msg) &&
                       r.wParam == static_cast<QOV::WPARAM>(m.WParam) && r.lParam == static_cast<QOV::LPARAM>(m.LParam);
    // One mark covers one dispatch, so a later message with identical fields is not mistaken for
    // this one.
    if (bSame)
        r.bSet = false;
    return bSame;
}

// ---------------------------------------------------------------------------
// The engine

NXTacchartEngine::NXTacchartEngine() : m_DesignMode(Xfn::GetDesignMode())
{
    if (m_DesignMode)
        return;
    // Close must not run on the render thread, where it would wait for itself.
    Xfn::SetRenderThreadTest(&IsRenderThreadNow);
    QOV::XString strError;
    m_pMapEngine = QOV::TACCHART::XTacchartEngine::Create(strError);
    // A failed Create leaves the object usable but without a native engine: AddView, InitFromXML
    // and PreTranslateMessage then return false.
    if (m_pMapEngine == nullptr)
        Detail::LogFailure(kFile, __LINE__, "Veltrane::NQOV::NXTacchart::NXTacchartEngine::NXTacchartEngine",
                           static_cast<const char*>(strError));
    else
        (void)m_pMapEngine->Initialize();
    // Installed even without a native engine; its messages are then let through.
    m_MessageFilter = std::make_unique<NXTacchartMessageFilter>();
}

NXTacchartEngine::~NXTacchartEngine()
{
    Dispose();
    // Dispose leaves the filter registered, so it is removed here. In design mode there is none.
    if (m_MessageFilter != nullptr)
        m_MessageFilter->Dispose();
}

bool NXTacchartEngine::IsRenderThread() const { return IsRenderThreadNow(); }

// The copy keeps the links alive but not the panels, whose pointers are bare; PreTranslateMessage
// therefore asks IsListed before it uses one.
std::vector<NXTacchartEngine::tagEntry> NXTacchartEngine::Snapshot() const
{
    std::scoped_lock lock(m_csViews);
    return m_MapViews;
}

bool NXTacchartEngine::IsListed(const NXTacchartView* pView) const
{
    // The mutex is not recursive: do not call this, Snapshot or FindViewLink with it held.
    std::scoped_lock lock(m_csViews);
    return std::any_of(m_MapViews.begin(), m_MapViews.end(), [&](const tagEntry& e) { return e.pView == pView; });
}

std::vector<NXTacchartView*> NXTacchartEngine::GetMapViews() const
{
    std::vector<NXTacchartView*> out;
    for (const tagEntry& e : Snapshot())
        out.push_back(e.pView);
    return out;
}

std::shared_ptr<XTacchartViewLink> NXTacchartEngine::FindViewLink(int nViewId) const
{
    // The caller may keep the link after the panel is unregistered; it has then been cleared and
    // no longer leads to the native view.
    std::scoped_lock lock(m_csViews);
    for (const tagEntry& e : m_MapViews)
        if (e.link != nullptr && e.link->GetViewId() == nViewId)
            return e.link;
    return nullptr;
}

bool NXTacchartEngine::InitFromXML(const std::string& strConfig)
{
    if (m_pMapEngine == nullptr)
        return false;
    // Loaded into a separate object, so a failed load leaves the current catalogue and the panels
    // as they were.
    auto* pSource = new QOV::TACCHART::XTacchartScaleSource;
    if (!pSource->InitFromXML(QOV::XString(strConfig.c_str()))) {
        delete pSource;
        return false;
    }
    for (const tagEntry& e : Snapshot()) {
        if (e.pView == nullptr || e.pView->GetNativeView() == nullptr)
            continue;
        (void)e.pView->GetNativeView()->SetScaleSource(pSource);
        (void)e.pView->SetGeoToCenter(0, XVertex2d(0.0, 0.0));
    }
    // Deleted only now: until this point a panel may still show the old one.
    delete m_pSource;
    // Panels registered later receive this catalogue in AddView.
    m_pSource = pSource;
    return true;
}

bool NXTacchartEngine::AddView(NXTacchartView& view)
{
    if (m_DesignMode)
        return true;
    if (m_pMapEngine == nullptr || IsListed(&view))
        return false;
    QOV::TACCHART::XTacchartView* pNative = m_pMapEngine->AddView(view.GetHandle());
    if (pNative == nullptr)
        return false;
    // A panel added before a catalogue is loaded gets one from InitFromXML instead.
    if (m_pSource != nullptr)
        (void)pNative->SetScaleSource(m_pSource);
    auto* pGrid = new QOV::TACCHART::XTacchartLayerGrid;
    (void)pNative->AddLayer(pGrid);
    // The id is the one the native draw arguments carry, so FindViewLink can get from a render
    // call back to this link.
    auto link = std::make_shared<XTacchartViewLink>(pNative, pNative->GetDrawArgs()->m_nViewId);
    view.AttachNative(pNative, pGrid, link);
    {
        // Listed only now that the native view exists.
        std::scoped_lock lock(m_csViews);
        m_MapViews.push_back({&view, std::move(link)});
    }
    return true;
}

bool NXTacchartEngine::DestoryView(NXTacchartView& view)
{
    if (m_DesignMode)
        return true;
    if (m_pMapEngine == nullptr)
        return false;
    if (IsRenderThread()) {
        Detail::LogFailure(kFile, __LINE__, "Veltrane::NQOV::NXTacchart::NXTacchartEngine::DestoryView",
                           "refused on the render thread, which it would wait for");
        return false;
    }
    // The lock covers only the search and the erase. Holding it while the native view is deleted
    // could deadlock: this thread would wait for the render thread, which may itself wait for the
    // mutex in FindViewLink.
    std::shared_ptr<XTacchartViewLink> link;
    {
        std::scoped_lock lock(m_csViews);
        auto it = std::find_if(m_MapViews.begin(), m_MapViews.end(), [&](const tagEntry& e) { return e.pView == &view; });
        if (it == m_MapViews.end())
            return false;
        link = it->link;
        m_MapViews.erase(it);
    }
    // Fetched before DetachNative parts the panel from it, because the native engine still needs
    // the pointer below.
    QOV::TACCHART::XTacchartView* pNative = view.GetNativeView();
    // Nobody reaches the native view through the link from here on.
    if (link != nullptr)
        link->Clear();
    view.DetachNative();
    // A panel that has no native view counts as destroyed.
    return pNative == nullptr || m_pMapEngine->DestoryView(pNative);
}

bool NXTacchartEngine::PreTranslateMessage(Message& m)
{
    if (m_DesignMode)
        return true;
    if (m_pMapEngine == nullptr)
        return false;
    QOV::MSG msg = NativeRecord(m);
    const uint32_t nMsg = msg.message;
    if (!IsRouted(nMsg))
        return m_pMapEngine->PreTranslateMessage(&msg);
    // Handlers may add or remove panels while this runs, so the loop walks a copy.
    for (const tagEntry& e : Snapshot()) {
        NXTacchartView* pView = e.pView;
        if (pView == nullptr || !IsListed(pView))
            continue;  // a handler may have unregistered it meanwhile
        const QOV::HWND hWnd = pView->GetHandle();
        const QOV::HWND hFocus = QOV::Platform::GetFocus();
        if (nMsg == QOV::WM_KEYDOWN || nMsg == QOV::WM_KEYUP) {
            // Skips the mouse test below too: an unconsumed key reaches a native view only if the
            // focused panel is also under the mouse.
            if (hWnd != hFocus)
                continue;
            KeyEventArgs args(static_cast<Keys>(static_cast<int32_t>(m.WParam)) | Application::ModifierKeys());
            const bool bConsumed = nMsg == QOV::WM_KEYDOWN ? pView->OnKeyDownBridge(args) : pView->OnKeyUpBridge(args);
            if (bConsumed)
                return true;
        } else {
            // Built anew for each panel, so one handler's changes do not reach the next. With
            // panels A, B, C and the mouse over B, A and B get the event, B's native view gets the
            // message and C gets nothing.
            MouseEventArgs args = WheelArgs(m);
            (void)pView->OnMouseWheelBridge(args);
        }
        if (pView->IsUnderMouse()) {
            msg.hwnd = hWnd;
            return m_pMapEngine->PreTranslateMessage(&msg);
        }
    }
    return false;
}

bool NXTacchartEngine::IsScaleUsable(const std::string& strScaleName) const
{
    return m_pSource != nullptr && m_pSource->IsScaleUsable(QOV::XString(strScaleName.c_str()));
}

bool NXTacchartEngine::IsScaleUsable(int nScaleIndex) const
{
    return m_pSource != nullptr && m_pSource->IsScaleUsable(nScaleIndex);
}

int NXTacchartEngine::GetNumofScale() const { return m_pSource != nullptr ? m_pSource->GetNumofScale() : 0; }

std::optional<std::string> NXTacchartEngine::GetScaleName(int nScaleIndex) const
{
    if (m_pSource == nullptr)
        return std::nullopt;
    // Copied within this one expression, so the result does not depend on how long the native
    // string lives.
    return std::string(static_cast<const char*>(m_pSource->GetScaleName(nScaleIndex)));
}

void NXTacchartEngine::Dispose()
{
    if (m_DesignMode || m_bDisposed)
        return;
    // Tested before m_bDisposed is set, so a refused call can be repeated from another thread.
    if (IsRenderThread()) {
        Detail::LogFailure(kFile, __LINE__, "Veltrane::NQOV::NXTacchart::NXTacchartEngine::Dispose",
                           "refused on the render thread, which it would wait for");
        return;
    }
    m_bDisposed = true;
    std::vector<tagEntry> entries;
    {
        std::scoped_lock lock(m_csViews);
        // Empties the list in one step: FindViewLink finds nothing from here on, and the links are
        // cleared without the lock.
        entries.swap(m_MapViews);
    }
    // Every link cleared before the render thread deletes the native views.
    for (const tagEntry& e : entries) {
        if (e.link != nullptr)
            e.link->Clear();
        if (e.pView != nullptr)
            e.pView->DetachNative();
    }
    if (m_pMapEngine != nullptr) {
        (void)m_pMapEngine->Detach();  // deleted by the render target
        // With this null, AddView, DestoryView and PreTranslateMessage return false from now on.
        m_pMapEngine = nullptr;
    }
    // Deleted after Detach has waited for the native views to go, since they were using this
    // catalogue.
    delete m_pSource;
    m_pSource = nullptr;
}

}  // namespace Veltrane::NQOV::NXTacchart
