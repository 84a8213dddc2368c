/*
 * Runs one map view: its layers, draw state, mouse navigation, captures and background tile
 * loader. SetScaleSource brings in the scales; the zoom methods choose one by its degrees per
 * pixel and hand it to m_args with a centre and a ratio, and the loader thread takes the scale to
 * load from there. Layers, capture slot, window size, loader and scale lists have a lock each. The
 * one for the lists, m_csRender, is taken again by nested calls, as from SetScaleSource into
 * SetGeoToCenter, so it must be recursive. The loader is stopped before the lists are replaced or
 * the view is destroyed.
 */
#include "Source/QOVtacchart/XTacchartView.h"

#include "Source/QOVgr/XFrameCaptureBuffer.h"
#include "Source/QOVgr/XRenderLayer.h"
#include "Source/QOVgr/XRenderTarget.h"
#include "Source/QOVgr/XShaderCBS.h"
#include "Source/QOVtacchart/XImageProcessLayer.h"
#include "Source/QOVtacchart/XTacchartScale.h"
#include "Source/QOVtacchart/XTacchartScaleSource.h"
#include "Source/QOVtacchart/XTacchartTile.h"
#include "Source/QOVtacchart/XTacchartToolbox.h"
#include "foundation/XfnSystem.h"
#include "platform/PlatformGL.h"
#include "platform/PlatformWindow.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

namespace Veltrane::QOV::TACCHART {

namespace {

constexpr double kMetresPerDegree = 108000.0;
constexpr double kCentimetresPerMetre = 100.0;
constexpr double kCentimetresPerInch = 2.54;
constexpr auto kLoaderPause = std::chrono::milliseconds(1);

// Compares addresses, in the map and the label list, so a scale object shared by two catalogues is
// found in both.
bool Lists(const XTacchartScaleSource& lists, const XTacchartScale* p)
{
    for (int i = 0; i < lists.GetNumofScale(); ++i)
        if (lists.GetScale(i).Get() == p)
            return true;
    for (int i = 0; i < lists.GetNumofLabelScale(); ++i)
        if (lists.GetLabelScaleAt(i).Get() == p)
            return true;
    return false;
}

}  // namespace

XTacchartView::XTacchartView(HWND hWnd) : GR::XViewBase(hWnd), m_pToolbox(std::make_unique<XTacchartToolbox>(this)) {}

// The flag is set under the mutex so that a waiter cannot miss it between its test and its sleep.
// Notifying after the unlock lets the woken thread take the mutex at once.
void XTacchartCaptureRequest::Finish()
{
    {
        std::scoped_lock lock(m_mutex);
        m_bDone = true;
    }
    m_cv.notify_all();
}

bool XTacchartCaptureRequest::IsDone() const
{
    std::scoped_lock lock(m_mutex);
    return m_bDone;
}

// Answers true once the request is finished, also when Finish ran before the wait began, and false
// when the deadline passes first. The predicate absorbs spurious wake-ups.
bool XTacchartCaptureRequest::WaitUntil(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(m_mutex);
    return m_cv.wait_until(lock, deadline, [this] { return m_bDone; });
}

// The order matters: the loader stops first because it uses m_args and its scales, then GL owners
// are released with the context current, and the context itself is destroyed last.
XTacchartView::~XTacchartView()
{
    StopLoader();
    {
        // The request is taken out under the lock but finished outside it, so a waiting thread is
        // released now instead of at its deadline.
        std::shared_ptr<XTacchartCaptureRequest> pending;
        {
            std::scoped_lock lock(m_csCapture);
            pending.swap(m_pCapture);
        }
        if (pending)
            pending->Finish();  // undrawn: the view goes
    }
    // GL objects of the layers, tiles and shader go with this window's context current.
    const bool bCurrent = m_pTarget != nullptr && m_hWnd != nullptr && m_pTarget->MakeCurrent(m_hWnd, true);
    if (m_pCaptureBuffer != nullptr) {
        if (bCurrent)
            m_pCaptureBuffer->ReleaseFramebuffer();
        m_pCaptureBuffer.reset();
    }
    m_pToolbox.reset();  // its label font goes with the context current
    {
        std::scoped_lock lock(m_csLayer);
        for (int i = 0; i < m_arrLayers.GetSize(); ++i)
            if (GR::XRenderLayer* p = m_arrLayers[i]) {
                p->Clear();
                delete p;
            }
        m_arrLayers.RemoveAll();
        // It pointed at one of the layers just deleted.
        m_pImageLayer = nullptr;
    }
    // Must come before the resets below, since it reads the scales and the view id from m_args.
    DropCaches();
    m_args.Reset();
    m_wrapArgs.Reset();
    delete m_pTileShader;
    m_pTileShader = nullptr;
    if (bCurrent) {
        // Runs after the caches and layers are gone and before the context is let go, as deleting
        // textures needs a current context.
        XTacchartProcessTextureReleaseList();
        m_pTarget->MakeCurrent(m_hWnd, false);
    }
    if (m_pTarget != nullptr && m_hWnd != nullptr)
        m_pTarget->DestroyWindowContext(m_hWnd);
    m_pTarget = nullptr;
    m_pSource = nullptr;
    m_pLists.reset();
}

// Starts with the two scales the draw state shows, because DropListedCaches passes over them. Its
// null argument means that no next catalogue keeps a scale alive.
void XTacchartView::DropCaches()
{
    const int nView = m_args.m_nViewId;
    if (XSmartPtr<XTacchartScale> s = m_args.GetScale())
        s->DropCache(nView);
    if (XSmartPtr<XTacchartScale> s = m_args.GetLabelScale())
        s->DropCache(nView);
    std::scoped_lock lock(m_csRender);
    DropListedCaches(nullptr);
}

// Drops this view's caches of the scales in the old lists, except those that pNext lists too, so
// that tiles of a shared scale survive a change of catalogue. Both callers hold m_csRender.
void XTacchartView::DropListedCaches(const XTacchartScaleSource* pNext)
{
    if (m_pLists == nullptr)
        return;
    const int nView = m_args.m_nViewId;
    const XSmartPtr<XTacchartScale> shown = m_args.GetScale(), label = m_args.GetLabelScale();
    const auto drop = [&](const XSmartPtr<XTacchartScale>& s) {
        // The draw state's scales keep theirs until it shows others.
        if (!s || s.Get() == shown.Get() || s.Get() == label.Get() || (pNext != nullptr && Lists(*pNext, s.Get())))
            return;
        s->DropCache(nView);
    };
    for (int i = 0; i < m_pLists->GetNumofScale(); ++i)
        drop(m_pLists->GetScale(i));
    for (int i = 0; i < m_pLists->GetNumofLabelScale(); ++i)
        drop(m_pLists->GetLabelScaleAt(i));
}

// A loader that is already there is destroyed first, so the view has at most one. False means that
// the thread could not be made or started.
bool XTacchartView::StartLoader()
{
    std::scoped_lock lock(m_csLoader);
    if (IsValid())
        Destroy();
    if (!Create(true) || !IsValid())
        return false;
    return Run();
}

void XTacchartView::StopLoader()
{
    std::scoped_lock lock(m_csLoader);
    if (IsValid())
        Destroy();
}

bool XTacchartView::IsLoaderRunning()
{
    std::scoped_lock lock(m_csLoader);
    return IsValid();
}

// Takes effect once: a later call returns true and ignores its target. The final result tells
// whether the loader runs.
bool XTacchartView::InitView(GR::XRenderTarget* pTarget)
{
    if (m_bInitialized)
        return true;
    m_pTarget = pTarget;
    m_bInitialized = true;
    if (m_pTarget != nullptr)
        m_pTarget->RegisterWindow(m_hWnd);
    if (m_pImageLayer.load() == nullptr) {
        auto* pLayer = new XImageProcessLayer;
        // A second pointer to a layer that the list owns; the destructor clears it along with the
        // list.
        m_pImageLayer = pLayer;
        AddLayer(pLayer);
    }
    Invalidate();
    {
        std::scoped_lock lock(m_csLoader);
        if (IsValid())
            return true;  // started by SetScaleSource: one loader a view
    }
    return StartLoader();
}

// The view becomes the owner, as its destructor deletes each entry. A layer must therefore be
// added once and not be deleted by the caller.
bool XTacchartView::AddLayer(GR::XRenderLayer* pLayer)
{
    if (pLayer == nullptr)
        return false;
    // An image-process layer keeps only this view's own draw state for its worker.
    if (auto* pImage = dynamic_cast<XImageProcessLayer*>(pLayer))
        pImage->SetViewDrawArgs(&m_args);
    std::scoped_lock lock(m_csLayer);
    m_arrLayers.Add(pLayer);
    Invalidate();
    return true;
}

// There is a single slot, so a new request pushes out one still waiting. The replaced request is
// finished undrawn, which wakes its waiter.
void XTacchartView::PostCapture(std::shared_ptr<XTacchartCaptureRequest> pRequest)
{
    if (pRequest == nullptr)
        return;
    std::shared_ptr<XTacchartCaptureRequest> replaced;
    {
        std::scoped_lock lock(m_csCapture);
        replaced.swap(m_pCapture);
        m_pCapture = std::move(pRequest);
    }
    if (replaced)
        replaced->Finish();
}

bool XTacchartView::HasCapture() const
{
    std::scoped_lock lock(m_csCapture);
    return m_pCapture != nullptr;
}

// Clears the slot if it still holds this request. One that was replaced or is already being drawn
// is no longer there, and another caller's request stays.
void XTacchartView::WithdrawCapture(const std::shared_ptr<XTacchartCaptureRequest>& pRequest)
{
    std::scoped_lock lock(m_csCapture);
    if (m_pCapture == pRequest)
        m_pCapture.reset();
}

// The request leaves the slot before it is drawn, so one posted meanwhile waits for the next call.
// It is finished whatever DrawFrame answers, and the shared pointer keeps it alive if its waiter
// has given up.
bool XTacchartView::ServeCapture()
{
    std::shared_ptr<XTacchartCaptureRequest> pRequest;
    {
        std::scoped_lock lock(m_csCapture);
        pRequest.swap(m_pCapture);
    }
    if (pRequest == nullptr)
        return false;
    (void)DrawFrame(&pRequest->m_capture);
    pRequest->Finish();
    Invalidate();  // the window's own frame follows
    return true;
}

int XTacchartView::GetLayerCount()
{
    std::scoped_lock lock(m_csLayer);
    return m_arrLayers.GetSize();
}

// The pointer is used after the lock is released and still belongs to the view; a wrong index
// gives null.
GR::XRenderLayer* XTacchartView::GetLayer(int i)
{
    std::scoped_lock lock(m_csLayer);
    return i >= 0 && i < m_arrLayers.GetSize() ? m_arrLayers[i] : nullptr;
}

// The loader is stopped before m_csRender is taken and started again once the new lists are in
// place. A null source leaves the view without scales, and the final centring then answers false.
bool XTacchartView::SetScaleSource(XTacchartScaleSource* pSource)
{
    StopLoader();
    std::scoped_lock lock(m_csRender);
    // The view keeps its own references to the catalogue's scales and reads
    // nothing else of it, so the host may delete the catalogue at any time.
    std::unique_ptr<XTacchartScaleSource> pLists = pSource != nullptr ? pSource->CopyLists() : nullptr;
    // Has to run while m_pLists still holds the old lists, which it compares with the new ones.
    DropListedCaches(pLists.get());
    m_pLists = std::move(pLists);
    m_pSource = pSource;
    StartLoader();
    return SetGeoToCenter(0, XVertex2<double>(0.0, 0.0));
}

// Shows scale nIndex centred on lonLat. If that scale has no pixel size there, the search goes on
// away from the current index: from 3, a request for 4 tries 5, 6 and so on until one fits or the
// list ends. The current index does not change before a success, so the direction cannot flip and
// the recursion ends.
bool XTacchartView::SetGeoToCenter(int nIndex, XVertex2<double> lonLat)
{
    std::scoped_lock lock(m_csRender);
    if (m_pLists == nullptr || nIndex < 0 || nIndex >= m_pLists->GetNumofScale())
        return false;
    const XSmartPtr<XTacchartScale> s = m_pLists->GetScale(nIndex);
    if (!s)
        return false;
    const XVertex2<double> p = s->GetPixelSize(lonLat);
    if (p.x > 0.0 && p.y > 0.0) {
        const XSmartPtr<XTacchartScale> l = m_pLists->GetLabelScale(m_args.GetCurrent().pixelSize.x);
        // Read before the new scales are set, so that a mere move within the same scales does not
        // mark the view as changed.
        const XSmartPtr<XTacchartScale> oldMap = m_args.GetScale(), oldLabel = m_args.GetLabelScale();
        m_args.SetScale(s, nIndex);
        m_args.SetLabelScale(l);
        XTrace("[%s] Index : %d, Center : %.8lf, %.8lf\n", "Veltrane::QOV::TACCHART::XTacchartView::SetGeoToCenter",
               nIndex, lonLat.x, lonLat.y);
        if (oldMap.Get() != s.Get() || oldLabel.Get() != l.Get())
            m_args.MarkViewChanged();
        return m_args.SetGeoToCenter(lonLat);
    }
    const int c = m_args.GetScaleIndex();
    if (nIndex > c)
        return SetGeoToCenter(nIndex + 1, lonLat);
    if (nIndex < c)
        return SetGeoToCenter(nIndex - 1, lonLat);
    return false;
}

// Keeps the centre. Ratio and label scale are applied even if the scale could not be set, and the
// answer covers the scale and centre alone.
bool XTacchartView::Zoom(int nIndex, double dFactor)
{
    if (dFactor < 0.0)
        return false;
    const bool bResult = SetGeoToCenter(nIndex, m_args.GetCurrent().center);
    SetRatio(dFactor);
    UpdateLabelScale();
    return bResult;
}

// Fits a rectangle in degrees into the viewport. The axis needing more degrees per pixel decides:
// 2 by 1 degrees on 1000 by 1000 pixels need 0.002 and 0.001, so 0.002 counts.
bool XTacchartView::ZoomFitRect(int nIndex, double dLon0, double dLat0, double dLon1, double dLat1, bool bAuto)
{
    std::scoped_lock lock(m_csRender);
    if (m_pLists == nullptr)
        return false;
    const GR::XViewport vp = m_args.GetViewport();
    if (vp.m_nWidth <= 0 || vp.m_nHeight <= 0)
        return false;
    const XVertex2<double> c(dLon0 + (dLon1 - dLon0) * 0.5, dLat0 + (dLat1 - dLat0) * 0.5);
    const double sx = (dLon1 - dLon0) / vp.m_nWidth, sy = (dLat1 - dLat0) / vp.m_nHeight;
    const double dNeeded = std::max(sx, sy);
    // Written as a negated comparison so that NaN is refused along with zero and negative values.
    if (!(dNeeded > 0.0) || !std::isfinite(dNeeded))
        return false;
    int k = nIndex;
    if (bAuto) {
        // Finds the last scale whose pixels are still coarser than needed; this relies on the list
        // running from coarse to fine. With sizes 0.004, 0.003 and 0.001 and 0.002 needed, k ends
        // at 1.
        k = -1;
        for (int i = 0; i < m_pLists->GetNumofScale(); ++i) {
            const XSmartPtr<XTacchartScale> s = m_pLists->GetScale(i);
            if (!s)
                continue;
            const XVertex2<double> q = s->GetPixelSize(c);
            if (q.x == 0.0 || q.x <= dNeeded)
                break;
            k = i;
        }
    }
    const XSmartPtr<XTacchartScale> s = m_pLists->GetScale(k);
    if (!s)
        return false;
    const XVertex2<double> p = s->GetPixelSize(c);
    // The shown pixel size is the native one divided by the ratio, so the smaller quotient fits
    // both axes. Native 0.003 against 0.002 and 0.001 gives 1.5 and 3; 1.5 is taken and shows
    // 0.002 degrees per pixel.
    const double dRatio = std::min(p.x / sx, p.y / sy);
    const bool bResult = SetGeoToCenter(k, c);
    SetRatio(dRatio);
    UpdateLabelScale();
    return bResult;
}

bool XTacchartView::SetRatio(double dRatio)
{
    XTrace("[%s] Ratio : %.8lf\n", "Veltrane::QOV::TACCHART::XTacchartView::SetRatio", dRatio);
    return m_args.SetRatio(dRatio);
}

bool XTacchartView::UpdateLabelScale()
{
    std::scoped_lock lock(m_csRender);
    if (m_pLists == nullptr)
        return false;
    m_args.SetLabelScale(m_pLists->GetLabelScale(m_args.GetCurrent().pixelSize.x));
    return true;
}

// Gives the denominator of the map scale: ground centimetres per pixel times pixels per centimetre
// of screen. At 0.0001 degrees per pixel and 96 dpi that is 1080 * 37.795, rounded up to 40819.
// Without a pixel size the answer is -1.
int XTacchartView::CalculateScale()
{
    const double p = m_args.GetCurrent().pixelSize.x;
    if (!(p > 0.0))
        return -1;
    const double dpi = Platform::GetLogicalDpiX(m_hWnd);
    return static_cast<int>(std::ceil(p * kMetresPerDegree * kCentimetresPerMetre * (dpi / kCentimetresPerInch)));
}

XString XTacchartView::SearchName(int nIndex)
{
    std::scoped_lock lock(m_csRender);
    return m_pLists != nullptr ? m_pLists->GetScaleName(nIndex) : XString("");
}

// With duplicate names the first index wins; -1 stands for no match, a null name or no catalogue.
int XTacchartView::SearchScale(const char* pszName)
{
    std::scoped_lock lock(m_csRender);
    if (m_pLists == nullptr || pszName == nullptr)
        return -1;
    for (int i = 0; i < m_pLists->GetNumofScale(); ++i)
        if (m_pLists->GetScaleName(i) == pszName)
            return i;
    return -1;
}

// The name alone decides, so a listed scale with an empty name counts as absent.
bool XTacchartView::IsExistScale(int nIndex)
{
    std::scoped_lock lock(m_csRender);
    return m_pLists != nullptr && !m_pLists->GetScaleName(nIndex).IsEmpty();
}

bool XTacchartView::CheckTacchartData(XVertex2<double> lonLat, int nIndex)
{
    std::scoped_lock lock(m_csRender);
    if (m_pLists == nullptr || nIndex == -1)
        return false;
    const XSmartPtr<XTacchartScale> s = m_pLists->GetScale(nIndex);
    return s && s->CheckTacchartData(lonLat.x, lonLat.y);
}

void XTacchartView::ShowCross(bool bShow)
{
    m_bShowCross = bShow;
    Invalidate();
}

void XTacchartView::GetWindowSize(int& w, int& h)
{
    // Both values are read under one lock, so they come from the same OnSize.
    std::scoped_lock lock(m_csSize);
    w = m_nWindowWidth, h = m_nWindowHeight;
}

// The return value says whether the message ends here; bAnswer is what PreTranslateMessage then
// returns. A resize or destroy message is shown to the toolbox too but still travels on.
bool XTacchartView::ToolboxTakesMessage(MSG* pMsg, bool& bAnswer)
{
    bAnswer = false;
    // An open measurement takes every message but the window's own life:
    // a resize or the window's end must still reach the layers and OnSize.
    if (m_pToolbox == nullptr || !m_pToolbox->IsMeasuring())
        return false;
    bAnswer = m_pToolbox->OnMessage(pMsg);
    return pMsg == nullptr || (pMsg->message != WM_SIZE && pMsg->message != WM_DESTROY);
}

bool XTacchartView::PreTranslateMessage(MSG* pMsg)
{
    std::scoped_lock lock(m_csLayer);
    if (bool bAnswer = false; ToolboxTakesMessage(pMsg, bAnswer))
        return bAnswer;
    // The layers' answers are ignored, so one layer cannot keep a message from the next; the base
    // class gives the result.
    for (int i = 0; i < m_arrLayers.GetSize(); ++i)
        if (GR::XRenderLayer* p = m_arrLayers[i])
            p->PreTranslateMessage(pMsg);
    return GR::XViewBase::PreTranslateMessage(pMsg);
}

void XTacchartView::OnSize(UINT, int cx, int cy)
{
    std::scoped_lock lock(m_csSize);
    m_nWindowWidth = cx, m_nWindowHeight = cy;
    Invalidate();
}

namespace {

// The multiple of 360 degrees that brings a longitude into -180..180: what
// subtracting (or adding) 360 while it lies outside does, in one step, so
// that a huge value (a tiny ratio) costs no more than a small one.
double WrapTurns(double d) noexcept
{
    // Infinity and NaN count as no turns, so Wrap180 passes them on unchanged and callers must
    // test for them.
    if (!std::isfinite(d))
        return 0.0;
    // For 190 the quotient 10 / 360 rounds up to one turn, giving -170 after subtraction; for 900
    // it is exactly 2, giving 180. The limits 180 and -180 themselves stay.
    if (d > 180.0)
        return 360.0 * std::ceil((d - 180.0) / 360.0);
    if (d < -180.0)
        return -360.0 * std::ceil((-180.0 - d) / 360.0);
    return 0.0;
}

double Wrap180(double d) noexcept { return d - WrapTurns(d); }

constexpr double kRatioStep = 0.1;
constexpr double kRatioMin = 0.1;
constexpr double kRatioMax = 5.0;
constexpr int kMinZoomMargin = 10;  // pixels

}  // namespace

// Freezes the centre at the press. OnMouseMove measures the whole drag from it, so rounding does
// not build up from move to move.
void XTacchartView::StartPan() { m_vPressCenter = m_args.GetQueuedCenter(); }

void XTacchartView::StartRotate() { m_pressAzimuth = m_args.GetCurrent().azimuth; }

void XTacchartView::OnLButtonDown(UINT, int x, int y)
{
    m_nLastMouseX = x, m_nLastMouseY = y;
    if (m_bInverseMouseButton)
        StartRotate();
    else
        StartPan();
}

void XTacchartView::OnRButtonDown(UINT, int x, int y)
{
    m_nLastMouseX = x, m_nLastMouseY = y;
    if (m_bInverseMouseButton)
        StartPan();
    else
        StartRotate();
}

// The press point stays in m_nLastMouseX and m_nLastMouseY during a drag, because they are updated
// just in the last branch. The flags are compared whole, so a button held together with Ctrl,
// Shift or another button does not drag.
void XTacchartView::OnMouseMove(UINT nFlags, int x, int y)
{
    if (m_bInverseMouseButton && (nFlags == MK_LBUTTON || nFlags == MK_RBUTTON))
        nFlags = nFlags == MK_LBUTTON ? MK_RBUTTON : MK_LBUTTON;
    const double dx = x - m_nLastMouseX, dy = y - m_nLastMouseY;
    if (nFlags == MK_LBUTTON) {
        const XTacchartDrawArgs::tagCurrent cur = m_args.GetCurrent();
        XVertex3<double> v(dx, dy, 0.0);
        // Turns the pointer's path by the view's azimuth, so that the map follows the mouse on a
        // rotated view as well.
        v.RotateZ(cur.azimuth.rad);
        // Dragging right moves the centre west: 100 pixels at 0.001 degrees per pixel take 127 to
        // 126.9. Latitude has the opposite sign because screen y grows downwards.
        double lon = m_vPressCenter.x - v.x * cur.pixelSize.x;
        const double lat = m_vPressCenter.y + v.y * cur.pixelSize.y;
        if (!std::isfinite(lon) || !std::isfinite(lat))
            return;  // a drag before the first frame has no pixel size
        const double turns = WrapTurns(lon);
        // The press centre is shifted by the same turns, or the next move would start a full turn
        // away. From 179.9, a drag reaching 180.1 becomes -179.9 and the press centre -180.1.
        lon -= turns, m_vPressCenter.x -= turns;
        UpdateLabelScale();
        m_args.SetGeoToCenter(XVertex2<double>(lon, lat));
        Invalidate();
    } else if (nFlags == MK_RBUTTON) {
        if (!m_args.GetRotatable())
            return;
        // One degree per horizontal pixel, counted from the azimuth at the press.
        m_args.SetAzimuth(XAngle::FromDegree(m_pressAzimuth.deg() + dx));
        Invalidate();
    } else {
        m_nLastMouseX = x, m_nLastMouseY = y;
    }
}

bool XTacchartView::OnMouseWheel(UINT nFlags, short nDelta, int, int)
{
    int16_t d = nDelta;
    if (m_bInverseMouseWheel)
        d = static_cast<int16_t>(-d);
    if (d == 0)
        return true;
    const bool bForward = d > 0;

    if ((nFlags & MK_CONTROL) != 0 && m_bEnableControlRatio) {
        // Forward lowers the ratio by a step and backward raises it, within 0.1..5: forward from
        // 1.0 gives 0.9, and at 0.1 it stays.
        const double r = std::clamp(m_args.GetRatio() + (bForward ? -kRatioStep : kRatioStep), kRatioMin, kRatioMax);
        SetRatio(r);
        UpdateLabelScale();
        return true;
    }

    XVertex2<double> a, g;
    // Uses the last recorded mouse position; the coordinates that come with the wheel message are
    // ignored.
    if (m_eZoomType == ZOOM_MOUSE_POSITION) {
        a = XVertex2<double>(m_nLastMouseX, m_nLastMouseY);
        if (!m_args.ScreenToGeographic(a, g))
            return true;  // no transform yet: no anchor to keep
        const double turns = WrapTurns(g.x);
        g.x -= turns, m_vPressCenter.x -= turns;
    } else {
        g = m_args.GetQueuedCenter();
        const GR::XViewport vp = m_args.GetViewport();
        a = XVertex2<double>(vp.m_nWidth / 2, vp.m_nHeight / 2 - 1);
    }
    if (m_eWheelZoomAction == WHEELZOOM_BY_ZOOM_FACTOR)
        ZoomByFactor(bForward, a, g);
    else
        ZoomByScaleIndex(bForward, a, g);
    return true;
}

// Offset of screen point a from the view's centre, with the rotation undone. Where it cannot be
// had it is zero, and the zoom methods then arrive at g itself as the new centre.
XVertex3<double> XTacchartView::AnchorVector(XVertex2<double> a) const
{
    XVertex3<double> v;
    if (!(m_args.GetCurrent().pixelSize.x > 0.0) || m_args.m_eProjection != XTacchartDrawArgs::PROJECTION_GEOGRAPHIC ||
        !m_args.ScreenToWorld(a, v))
        return XVertex3<double>();
    v.RotateZ(-m_args.GetCurrent().azimuth.rad);
    return v;
}

// Derives the new degrees per pixel, P, from a rectangle a margin n larger than the window when
// forward and smaller when backward, then chooses scale and ratio to show P. An unrotated window
// 1000 wide with n = 100 and 0.001 degrees per pixel gives 0.0012 forward and 0.0008 backward.
void XTacchartView::ZoomByFactor(bool bForward, XVertex2<double> a, XVertex2<double> g)
{
    const GR::XViewport vp = m_args.GetViewport();
    const double w = vp.m_nWidth, h = vp.m_nHeight;
    const XTacchartDrawArgs::tagCurrent cur = m_args.GetCurrent();
    const double n = std::max<double>(kMinZoomMargin, std::trunc(m_args.GetWorldOffset().x / 10.0));
    XVertex2<double> q1, q2, g2;
    const bool bOk = bForward ? m_args.ScreenToGeographic({-n, h + n}, q1) && m_args.ScreenToGeographic({w + n, -n}, q2)
                              : m_args.ScreenToGeographic({n, h - n}, q1) && m_args.ScreenToGeographic({w - n, n}, q2);
    if (!bOk || !m_args.ScreenToGeographic(a, g2) || !(w > 0.0))
        return;  // unset points would steer the zoom
    const double P = (q2.x - q1.x) / w;
    if (!(P > 0.0) || !std::isfinite(P))
        return;  // a view turned past 90 degrees measures a negative width

    // The current scale and its native pixel size stay in use if no listed scale is coarser than
    // P.
    int best = m_args.GetScaleIndex();
    XVertex2<double> b = cur.nativePixelSize;
    int nScales = 0;
    {
        std::scoped_lock lock(m_csRender);
        if (m_pLists != nullptr) {
            nScales = m_pLists->GetNumofScale();
            for (int i = 0; i < nScales; ++i) {
                const XSmartPtr<XTacchartScale> s = m_pLists->GetScale(i);
                if (!s)
                    continue;
                const XVertex2<double> p = s->GetPixelSize(g2);
                // The same coarse-to-fine search as in ZoomFitRect: the last scale with pixels
                // larger than P is kept and the ratio shrinks them to P.
                if (p.x == 0.0 || p.x <= P)
                    break;
                best = i, b = p;
            }
        }
    }
    const double ratio = b.x / P;
    const XVertex3<double> v = AnchorVector(a);
    const XVertex2<double> c = cur.center;
    // X and Y are where the anchor would lie if the centre stayed; the centre then moves by their
    // distance from g, which keeps g under the anchor. With c = 127, v.x = 200 and 0.0012 degrees
    // per pixel, X is 127.24; for g = 127.2 the centre becomes 126.96, and 126.96 + 0.24 is 127.2
    // again.
    const double X = Wrap180(c.x + v.x * b.x / ratio);
    const double Y = c.y + v.y * b.y / ratio;
    const XVertex2<double> centre(Wrap180(c.x - (X - g.x)), c.y - (Y - g.y));
    SetRatio(ratio);
    UpdateLabelScale();
    SetGeoToCenter(best >= 0 && best < nScales ? best : m_args.GetScaleIndex(), centre);
}

// Moves one entry through the list, to a lower index when forward, and leaves the ratio alone.
// Past either end nothing happens.
void XTacchartView::ZoomByScaleIndex(bool bForward, XVertex2<double> a, XVertex2<double> g)
{
    const int k = m_args.GetScaleIndex() + (bForward ? -1 : 1);
    XSmartPtr<XTacchartScale> s;
    {
        std::scoped_lock lock(m_csRender);
        if (m_pLists == nullptr || k < 0 || k >= m_pLists->GetNumofScale())
            return;
        // The smart pointer keeps the scale alive after the lock is released.
        s = m_pLists->GetScale(k);
    }
    if (!s)
        return;
    const XVertex2<double> c = m_args.GetCurrent().center;
    const XVertex2<double> p = s->GetPixelSize(c);
    const XVertex3<double> v = AnchorVector(a);
    const double X = Wrap180(c.x + v.x * p.x);
    const double Y = c.y + v.y * p.y;
    SetGeoToCenter(k, XVertex2<double>(Wrap180(c.x - (X - g.x)), c.y - (Y - g.y)));
}

// Body of the loader thread. The scale is fetched afresh on each pass, so a change of scale is
// followed at once, and the held reference keeps it alive while its tile loads.
void XTacchartView::Process()
{
    while (!IsStopRequested()) {
        if (const XSmartPtr<XTacchartScale> s = m_args.GetScale())
            s->LoadNextTile(&m_args);
        // Keeps the loop from spinning when there is no scale or no tile to load.
        std::this_thread::sleep_for(kLoaderPause);
    }
}

}  // namespace Veltrane::QOV::TACCHART
