#include "Source/QOVgr/XRenderLayer.h"

#include "Source/QOVgr/XDrawArgs.h"
#include "Source/QOVgr/XRenderTarget.h"
#include "Source/QOVgr/XViewArea.h"
#include "Source/QOVgr/XgrGlobal.h"
#include "platform/PlatformThread.h"

#include <chrono>
#include <cstdint>
#include <mutex>

namespace Veltrane::QOV::GR {
namespace {

using Clock = std::chrono::steady_clock;

// How often a waiting conversion asks its view for a frame again: the view
// may have cleared the redraw flag for a frame that did not serve the layer.
constexpr auto kRedrawRepeat = std::chrono::milliseconds(1);

// Asks view nView for a frame; no lock of the layer may be held.
void RequestFrame(int nView)
{
    if (QOVgrGlobal* pGlobal = XgrGetGlobal())
        pGlobal->SetViewRedraw(nView);
}

// The render thread waits for no frame: it is the one that would draw it.
bool OnRenderThread()
{
    QOVgrGlobal* pGlobal = XgrGetGlobal();
    if (pGlobal == nullptr || pGlobal->m_pRenderTarget == nullptr)
        return false;
    const uint32_t nRenderThread = pGlobal->m_pRenderTarget->GetThreadId();
    return nRenderThread != 0 && nRenderThread == Platform::GetCurrentThreadId();
}

}  // namespace

XRenderLayer::XRenderLayer()
    : m_nLayerID(static_cast<int64_t>(reinterpret_cast<intptr_t>(this)))
{
}

XRenderLayer::~XRenderLayer()
{
    m_nLayerID = 0;
    m_arrPending.RemoveAll();
    m_arrConverted.RemoveAll();
}

bool XRenderLayer::OnViewAreaAttached(XViewArea* pViewArea)
{
    m_pViewArea = pViewArea;
    return true;
}

bool XRenderLayer::OnViewAreaDetached(XViewArea* /*pViewArea*/)
{
    m_pViewArea = nullptr;
    return true;
}

void XRenderLayer::SetDirty()
{
    std::scoped_lock lock(m_csState);
    m_bDirty = true;
}

bool XRenderLayer::TestAndClearDirty()
{
    std::scoped_lock lock(m_csState);
    const bool bDirty = m_bDirty;
    m_bDirty = false;
    return bDirty;
}

bool XRenderLayer::ProcessConversions(XDrawArgs* pArgs, int nKind)
{
    if (pArgs == nullptr)
        return false;
    std::scoped_lock lock(m_csConvert);
    if (m_nConvertView != pArgs->m_nViewId)
        return false;
    if (nKind != -1 && nKind != m_nConvertKind)
        return false;
    // Served already (or nothing ever posted): the results stay for the
    // caller that may still be on its way to pick them up.
    if (m_nServed == m_nRequest)
        return true;

    m_arrConverted.RemoveAll();
    XViewArea* pViewArea = pArgs->GetViewArea();
    for (int i = 0; i < m_arrPending.GetSize(); ++i) {
        const XVertex2<double>& p = m_arrPending[i];
        m_arrConverted.Add(pViewArea != nullptr ? pViewArea->ConvertCoordinate1(p.x, p.y) : XVertex3<double>());
    }
    m_nServed = m_nRequest;

    if (m_bWaiting) {
        m_arrPending.RemoveAll();
        m_cvConvert.notify_all();
    } else if (m_pfnConvert != nullptr) {
        m_pfnConvert(m_nConvertView, &m_arrPending, &m_arrConverted);
        m_arrPending.RemoveAll();
        m_arrConverted.RemoveAll();
    } else {
        m_arrPending.RemoveAll();
    }
    return true;
}

bool XRenderLayer::ConvertPoint(int nView, double x, double y, XVertex3<double>& out, int nKind)
{
    XArray<XVertex2<double>> in;
    XArray<XVertex3<double>> results;
    out.Zero();
    if (in.Add(XVertex2<double>(x, y)) < 0)
        return false;
    if (!ConvertPoints(nView, in, results, nKind) || results.IsEmpty())
        return false;
    out = results[0];
    return true;
}

XVertex3<double> XRenderLayer::ConvertPoint(int nView, double x, double y, int nKind)
{
    XVertex3<double> v;
    (void)ConvertPoint(nView, x, y, v, nKind);
    return v;
}

bool XRenderLayer::ConvertPoints(int nView, const XArray<XVertex2<double>>& in, XArray<XVertex3<double>>& out,
                                 int nKind)
{
    out.RemoveAll();
    if (in.IsEmpty())
        return true;
    if (OnRenderThread())
        return false;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kConvertTimeoutMs);

    std::unique_lock lock(m_csConvert);
    // One waiting caller owns the request at a time; the others queue here.
    if (!m_cvConvert.wait_until(lock, deadline, [this] { return !m_bWaiterBusy; }))
        return false;
    m_bWaiterBusy = true;
    m_arrPending.RemoveAll();
    m_arrConverted.RemoveAll();
    m_arrPending.Copy(in);
    bool bServed = false;
    if (m_arrPending.GetSize() == in.GetSize()) {
        m_nConvertView = nView;
        m_nConvertKind = nKind;
        m_bWaiting = true;
        const uint64_t nRequest = ++m_nRequest;
        bServed = WaitForConversion(lock, nView, nRequest, deadline);
        if (bServed)
            out.Copy(m_arrConverted);
        if (m_nRequest == nRequest) {
            // Ours still: withdraw it, so that a later frame does not serve it for nobody.
            m_arrPending.RemoveAll();
            m_arrConverted.RemoveAll();
            m_nServed = m_nRequest;
            m_bWaiting = false;
        }
    } else {
        m_arrPending.RemoveAll();
    }
    m_bWaiterBusy = false;
    m_cvConvert.notify_all();
    if (bServed && out.GetSize() != in.GetSize()) {
        out.RemoveAll();
        return false;
    }
    return bServed;
}

bool XRenderLayer::WaitForConversion(std::unique_lock<XCriticalSection>& lock, int nView, uint64_t nRequest,
                                     std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        if (m_nRequest != nRequest)
            return false;  // an asynchronous request took the slot
        if (m_nServed == nRequest)
            return true;
        if (Clock::now() >= deadline)
            return false;
        // The registry takes its own lock and then the view's: ask without ours.
        lock.unlock();
        RequestFrame(nView);
        lock.lock();
        if (m_nRequest != nRequest || m_nServed == nRequest)
            continue;
        m_cvConvert.wait_until(lock, std::min(deadline, Clock::now() + kRedrawRepeat));
    }
}

void XRenderLayer::PostAsync(int nView, int nKind, PFN_XGR_CONVERT_CALLBACK pfnCallback)
{
    m_arrPending.RemoveAll();
    m_arrConverted.RemoveAll();
    m_nConvertView = nView;
    m_nConvertKind = nKind;
    m_pfnConvert = pfnCallback;
    m_bWaiting = false;
    ++m_nRequest;
    // A caller waiting for the request this one replaces gives up now.
    m_cvConvert.notify_all();
}

bool XRenderLayer::ConvertPointAsync(int nView, double x, double y, PFN_XGR_CONVERT_CALLBACK pfnCallback,
                                     int nKind)
{
    if (pfnCallback == nullptr)
        return false;
    {
        std::scoped_lock lock(m_csConvert);
        PostAsync(nView, nKind, pfnCallback);
        m_arrPending.Add(XVertex2<double>(x, y));
    }
    RequestFrame(nView);
    return true;
}

bool XRenderLayer::ConvertPointsAsync(int nView, const XArray<XVertex2<double>>& in,
                                      PFN_XGR_CONVERT_CALLBACK pfnCallback, int nKind)
{
    if (pfnCallback == nullptr)
        return false;
    {
        std::scoped_lock lock(m_csConvert);
        PostAsync(nView, nKind, pfnCallback);
        m_arrPending.Copy(in);
    }
    RequestFrame(nView);
    return true;
}

}  // namespace Veltrane::QOV::GR
