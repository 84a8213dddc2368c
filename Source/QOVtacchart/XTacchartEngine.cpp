/*
 * Owns the map views and takes each through its life: AddView lists it, RenderFrame initialises
 * and draws it, DestoryView takes it off the list and waits until it is deleted. Other threads
 * hand work to the render thread through the pending list, a capture request posted to a view or
 * the tile release queue. When no render thread runs, DestoryView and CaptureView do their work on
 * the calling thread. Neither may wait with the engine lock held, because the render cycle that
 * ends the wait needs that lock.
 */
#include "Source/QOVtacchart/XTacchartEngine.h"

#include "Source/QOVgr/XRenderElement.h"
#include "Source/QOVgr/XRenderTarget.h"
#include "Source/QOVgr/XgrGlobal.h"
#include "Source/QOVgr/XTexture.h"
#include "Source/QOVtacchart/XTacchartTile.h"
#include "Source/QOVtacchart/XTacchartView.h"
#include "foundation/XGlobal.h"

#include <algorithm>
#include <chrono>
#include <mutex>

namespace Veltrane::QOV::TACCHART {

namespace {

constexpr const char* kLogFile = "Source/QOVtacchart/XTacchartEngine";
constexpr int kInitializeLine = 57;
constexpr int kClearLine = 148;
constexpr auto kPoll = std::chrono::milliseconds(1);

}  // namespace

XTacchartEngine* XTacchartEngine::Create(XString& strError)
{
    if (GR::XgrGetGlobal() == nullptr) {
        strError = "Failed to create XTacchartEngine instance. libXProcHub.so may be missing.";
        return nullptr;
    }
    return new XTacchartEngine;
}

XTacchartEngine::XTacchartEngine()
{
    // Without the graphics global the target stays null, and Initialize, AddView and Detach then
    // report failure.
    GR::QOVgrGlobal* pGlobal = GR::XgrGetGlobal();
    m_pTarget = pGlobal != nullptr ? pGlobal->m_pRenderTarget : nullptr;
    // A new engine is never listed yet: the registration fails only when
    // memory runs out, which a constructor cannot report.
    if (m_pTarget != nullptr)
        (void)m_pTarget->AddRenderEngine(this);
}

XTacchartEngine::~XTacchartEngine()
{
    // Listed views are not deleted here; Clear does that and has to run before the destructor.
    std::scoped_lock lock(m_csRelease);
    m_arrRelease.RemoveAll();
}

bool XTacchartEngine::Initialize()
{
    if (m_pTarget == nullptr || !m_pTarget->Initialize())
        return false;
    Xfn::WriteLog(Xfn::kLogProgress, kLogFile, kInitializeLine, "Veltrane::QOV::TACCHART::XTacchartEngine::Initialize",
                  "XTacchartEngine::Initialize OK");
    return true;
}

XTacchartView* XTacchartEngine::AddView(HWND hWnd)
{
    if (m_pTarget == nullptr)
        return nullptr;
    std::scoped_lock lock(m_csEngine);
    auto* pView = new XTacchartView(hWnd);
    // The id is set before the view is listed, so GetViewByID can find it from the start. Ids
    // count up from 0, and InitView is left to the first draw or capture.
    pView->GetDrawArgs()->m_nViewId = m_nNextViewId++;
    m_arrViews.Add(pView);
    return pView;
}

bool XTacchartEngine::IsRenderThreadRunning() const
{
    return m_pTarget != nullptr && m_pTarget->IsInitialized() && m_pTarget->IsValid() &&
           !m_pTarget->IsStopRequested();
}

bool XTacchartEngine::DestoryView(XTacchartView* pView)
{
    // On the render thread the wait below would never end, because that same thread has to empty
    // the pending list.
    if (pView == nullptr || IsRenderThread())
        return false;
    {
        std::scoped_lock lock(m_csEngine);
        int nFound = -1;
        for (int i = 0; i < m_arrViews.GetSize(); ++i)
            if (m_arrViews[i] == pView) {
                nFound = i;
                break;
            }
        if (nFound < 0)
            return false;  // not ours: nothing queued, nothing deleted
        m_arrViews.RemoveAt(nFound);
        m_arrPending.Add(pView);
        // The atomic copy lets the loop below poll without the lock. It counts the pending views
        // of all callers: two threads that queue one view each may see 2, and both go on when it
        // reaches 0.
        m_nPending = m_arrPending.GetSize();
    }
    while (m_nPending.load() > 0) {
        // Tested again at each poll, since the render thread may stop during the wait.
        if (!IsRenderThreadRunning()) {
            std::scoped_lock lock(m_csEngine);  // no render thread will come: delete here
            DeletePending();
            break;
        }
        std::this_thread::sleep_for(kPoll);
    }
    return true;
}

std::shared_ptr<const tagXTacchartCapture> XTacchartEngine::CaptureView(XTacchartView* pView,
                                                                        const float* pBrightness, int nTimeoutMs)
{
    if (pView == nullptr || IsRenderThread())
        return nullptr;
    auto pRequest = std::make_shared<XTacchartCaptureRequest>();
    if (pBrightness != nullptr)
        pRequest->m_capture.bBrightness = true, pRequest->m_capture.fBrightness = *pBrightness;
    // Fixed before the lock is taken, so time spent waiting for a running render cycle counts
    // towards the timeout. A negative timeout becomes 0.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(nTimeoutMs, 0));
    {
        std::scoped_lock lock(m_csEngine);
        // IsListed compares pointers without following them, so pView is not dereferenced until it
        // is known to be listed.
        if (!IsListed(pView))
            return nullptr;
        pView->PostCapture(pRequest);
        if (!IsRenderThreadRunning()) {
            // No render thread will come: draw here, as a render cycle would.
            if (!pView->IsInitialized())
                pView->InitView(m_pTarget);
            pView->ServeCapture();
        }
    }
    if (!pRequest->WaitUntil(deadline)) {
        std::scoped_lock lock(m_csEngine);
        if (IsListed(pView))
            pView->WithdrawCapture(pRequest);
        // The render thread may finish the request between the timeout and the lock above. This
        // second test then returns the late result instead of dropping it.
        if (!pRequest->IsDone())
            return nullptr;
    }
    // The aliasing constructor shares ownership of the whole request while pointing at its capture
    // member, so the capture lives as long as the caller holds the result.
    return std::shared_ptr<const tagXTacchartCapture>(pRequest, &pRequest->m_capture);
}

bool XTacchartEngine::IsListed(const XTacchartView* pView) const
{
    for (int i = 0; i < m_arrViews.GetSize(); ++i)
        if (m_arrViews[i] == pView)
            return true;
    return false;
}

XTacchartView* XTacchartEngine::GetView(HWND hWnd)
{
    // The lock covers the search alone. The returned pointer is good until DestoryView or Clear
    // deletes the view.
    std::scoped_lock lock(m_csEngine);
    for (int i = 0; i < m_arrViews.GetSize(); ++i)
        if (m_arrViews[i] != nullptr && m_arrViews[i]->GetWindowHandle() == hWnd)
            return m_arrViews[i];
    return nullptr;
}

XTacchartView* XTacchartEngine::GetViewByID(int nViewId)
{
    std::scoped_lock lock(m_csEngine);
    for (int i = 0; i < m_arrViews.GetSize(); ++i)
        if (m_arrViews[i] != nullptr && m_arrViews[i]->GetDrawArgs()->m_nViewId == nViewId)
            return m_arrViews[i];
    return nullptr;
}

int XTacchartEngine::GetViewCount()
{
    std::scoped_lock lock(m_csEngine);
    return m_arrViews.GetSize();
}

bool XTacchartEngine::PreTranslateMessage(MSG* pMsg)
{
    if (pMsg == nullptr)
        return false;
    // Held until the view has handled the message, so the view cannot be taken off the list and
    // deleted meanwhile. A message also waits here while a render cycle runs.
    std::scoped_lock lock(m_csEngine);
    for (int i = 0; i < m_arrViews.GetSize(); ++i)
        if (m_arrViews[i] != nullptr && m_arrViews[i]->GetWindowHandle() == pMsg->hwnd)
            return m_arrViews[i]->PreTranslateMessage(pMsg);
    return false;
}

bool XTacchartEngine::RenderFrame()
{
    // Until the first cycle stores an id here, IsRenderThread is false on every running thread.
    m_renderThread = std::this_thread::get_id();
    std::scoped_lock lock(m_csEngine);
    for (int i = 0; i < m_arrViews.GetSize(); ++i) {
        XTacchartView* pView = m_arrViews[i];
        if (pView == nullptr)
            continue;
        const bool bCapture = pView->HasCapture();  // served whether the view is dirty or not
        // With a capture waiting, TakeDirty is not called, so a dirty flag already raised survives
        // for the window's own frame.
        if (!bCapture && !pView->GetDrawArgs()->TakeDirty())
            continue;
        if (!pView->IsInitialized())
            pView->InitView(m_pTarget);
        if (bCapture)
            pView->ServeCapture();  // marks dirty: the window's frame comes next cycle
        else
            pView->RenderProcess();
    }
    DeletePending();
    ReleaseQueued();
    return true;
}

void XTacchartEngine::DeletePending()
{
    while (m_arrPending.GetSize() > 0) {
        XTacchartView* pView = m_arrPending[0];
        delete pView;
        m_arrPending.RemoveAt(0);
    }
    // Set to 0 after the last delete, not before: this store is what lets DestoryView return, and
    // its caller relies on the view being gone.
    m_nPending = 0;
}

void XTacchartEngine::ReleaseQueued()
{
    // The three queues are looked at one after another, each under its own lock, so an idle cycle
    // returns without switching the GL context.
    bool bWork = false;
    {
        std::scoped_lock lock(m_csRelease);
        bWork = m_arrRelease.GetSize() > 0;
    }
    {
        std::scoped_lock lock(GR::XgrGetReleaseLock());
        bWork = bWork || GR::XgrGetReleaseList().GetSize() > 0;
    }
    {
        std::scoped_lock lock(GR::XgrGetFreeLock());
        bWork = bWork || GR::XgrGetFreeList().GetSize() > 0;
    }
    if (!bWork || m_pTarget == nullptr)
        return;
    // A window whose context can be made current: a view's, else the shared one's.
    HWND hWnd = nullptr;
    for (int i = 0; i < m_arrViews.GetSize() && hWnd == nullptr; ++i)
        if (m_arrViews[i] != nullptr && m_arrViews[i]->IsInitialized())
            hWnd = m_arrViews[i]->GetWindowHandle();
    if (hWnd == nullptr)
        if (GR::XRenderContext* pShared = m_pTarget->GetSharedContext())
            hWnd = pShared->m_hWnd;
    const bool bCurrent = hWnd != nullptr && m_pTarget->MakeCurrent(hWnd, true);
    {
        std::scoped_lock lock(m_csRelease);
        // Tile references are dropped even when no context could be made current; the lists below
        // then stay for a later cycle. Dropping comes first so that anything it adds to those
        // lists is handled in the same cycle.
        m_arrRelease.RemoveAll();
    }
    if (bCurrent) {
        XTacchartProcessTextureReleaseList();
        // Records the render elements handed over: GL names, then memory.
        GR::XgrProcessReleaseList();
        GR::XgrProcessFreeList();
        m_pTarget->MakeCurrent(hWnd, false);
    }
}

bool XTacchartEngine::Detach()
{
    if (m_pTarget == nullptr)
        return false;
    // The target clears and deletes the engine on removal, so no member may be touched after this
    // call.
    m_pTarget->RemoveRenderEngine(this);
    return true;
}

bool XTacchartEngine::Clear()
{
    // Marks this thread as the render thread, so a DestoryView or CaptureView call made on it
    // while views are being deleted is refused instead of waiting.
    m_renderThread = std::this_thread::get_id();
    for (int i = 0; i < m_arrPending.GetSize(); ++i)
        delete m_arrPending[i];
    m_arrPending.RemoveAll();
    m_nPending = 0;
    for (int i = 0; i < m_arrViews.GetSize(); ++i)
        delete m_arrViews[i];
    m_arrViews.RemoveAll();
    Xfn::WriteLog(Xfn::kLogProgress, kLogFile, kClearLine, "Veltrane::QOV::TACCHART::XTacchartEngine::Clear",
                  "XTacchartEngine::Clear OK");
    return true;
}

void XTacchartEngine::ReleaseTile(XSmartPtr<XTacchartTile> tile)
{
    std::scoped_lock lock(m_csRelease);
    m_arrRelease.Add(tile);
}

}  // namespace Veltrane::QOV::TACCHART
