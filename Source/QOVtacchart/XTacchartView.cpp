#include "Source/QOVtacchart/XTacchartView.h"

#include "Source/QOVgr/XRenderLayer.h"
#include "Source/QOVgr/XRenderTarget.h"
#include "Source/QOVgr/XShaderCBS.h"
#include "Source/QOVtacchart/XTacchartScale.h"
#include "Source/QOVtacchart/XTacchartScaleSource.h"
#include "Source/QOVtacchart/XTacchartTile.h"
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

}  // namespace

XTacchartView::XTacchartView(HWND hWnd) : GR::XViewBase(hWnd) {}

XTacchartView::~XTacchartView()
{
    StopLoader();
    // GL objects of the layers, tiles and shader go with this window's context current.
    const bool bCurrent = m_pTarget != nullptr && m_hWnd != nullptr && m_pTarget->MakeCurrent(m_hWnd, true);
    m_pToolbox = nullptr;
    {
        std::scoped_lock lock(m_csLayer);
        for (int i = 0; i < m_arrLayers.GetSize(); ++i)
            if (GR::XRenderLayer* p = m_arrLayers[i]) {
                p->Clear();
                delete p;
            }
        m_arrLayers.RemoveAll();
        m_pImageLayer = nullptr;
    }
    DropCaches();
    m_args.Reset();
    m_wrapArgs.Reset();
    delete m_pTileShader;
    m_pTileShader = nullptr;
    if (bCurrent) {
        XTacchartProcessTextureReleaseList();
        m_pTarget->MakeCurrent(m_hWnd, false);
    }
    if (m_pTarget != nullptr && m_hWnd != nullptr)
        m_pTarget->DestroyWindowContext(m_hWnd);
    m_pTarget = nullptr;
    m_pSource = nullptr;
}

void XTacchartView::DropCaches()
{
    const int nView = m_args.m_nViewId;
    if (XSmartPtr<XTacchartScale> s = m_args.GetScale())
        s->DropCache(nView);
    if (XSmartPtr<XTacchartScale> s = m_args.GetLabelScale())
        s->DropCache(nView);
    std::scoped_lock lock(m_csRender);
    if (m_pSource == nullptr)
        return;
    for (int i = 0; i < m_pSource->GetNumofScale(); ++i)
        if (XSmartPtr<XTacchartScale> s = m_pSource->GetScale(i))
            s->DropCache(nView);
    for (int i = 0; i < m_pSource->GetNumofLabelScale(); ++i)
        if (XSmartPtr<XTacchartScale> s = m_pSource->GetLabelScaleAt(i))
            s->DropCache(nView);
}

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

bool XTacchartView::InitView(GR::XRenderTarget* pTarget)
{
    if (m_bInitialized)
        return true;
    m_pTarget = pTarget;
    m_bInitialized = true;
    if (m_pTarget != nullptr)
        m_pTarget->RegisterWindow(m_hWnd);
    Invalidate();
    {
        std::scoped_lock lock(m_csLoader);
        if (IsValid())
            return true;  // started by SetScaleSource: one loader a view
    }
    return StartLoader();
}

bool XTacchartView::AddLayer(GR::XRenderLayer* pLayer)
{
    if (pLayer == nullptr)
        return false;
    std::scoped_lock lock(m_csLayer);
    m_arrLayers.Add(pLayer);
    Invalidate();
    return true;
}

int XTacchartView::GetLayerCount()
{
    std::scoped_lock lock(m_csLayer);
    return m_arrLayers.GetSize();
}

GR::XRenderLayer* XTacchartView::GetLayer(int i)
{
    std::scoped_lock lock(m_csLayer);
    return i >= 0 && i < m_arrLayers.GetSize() ? m_arrLayers[i] : nullptr;
}

bool XTacchartView::SetScaleSource(XTacchartScaleSource* pSource)
{
    StopLoader();
    std::scoped_lock lock(m_csRender);
    m_pSource = pSource;
    StartLoader();
    return SetGeoToCenter(0, XVertex2<double>(0.0, 0.0));
}

bool XTacchartView::SetGeoToCenter(int nIndex, XVertex2<double> lonLat)
{
    std::scoped_lock lock(m_csRender);
    if (m_pSource == nullptr || nIndex < 0 || nIndex >= m_pSource->GetNumofScale())
        return false;
    const XSmartPtr<XTacchartScale> s = m_pSource->GetScale(nIndex);
    if (!s)
        return false;
    const XVertex2<double> p = s->GetPixelSize(lonLat);
    if (p.x > 0.0 && p.y > 0.0) {
        const XSmartPtr<XTacchartScale> l = m_pSource->GetLabelScale(m_args.GetCurrent().pixelSize.x);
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

bool XTacchartView::Zoom(int nIndex, double dFactor)
{
    if (dFactor < 0.0)
        return false;
    const bool bResult = SetGeoToCenter(nIndex, m_args.GetCurrent().center);
    SetRatio(dFactor);
    UpdateLabelScale();
    return bResult;
}

bool XTacchartView::ZoomFitRect(int nIndex, double dLon0, double dLat0, double dLon1, double dLat1, bool bAuto)
{
    std::scoped_lock lock(m_csRender);
    if (m_pSource == nullptr)
        return false;
    const GR::XViewport vp = m_args.GetViewport();
    if (vp.m_nWidth <= 0 || vp.m_nHeight <= 0)
        return false;
    const XVertex2<double> c(dLon0 + (dLon1 - dLon0) * 0.5, dLat0 + (dLat1 - dLat0) * 0.5);
    const double sx = (dLon1 - dLon0) / vp.m_nWidth, sy = (dLat1 - dLat0) / vp.m_nHeight;
    const double dNeeded = std::max(sx, sy);
    if (!(dNeeded > 0.0) || !std::isfinite(dNeeded))
        return false;
    int k = nIndex;
    if (bAuto) {
        k = -1;
        for (int i = 0; i < m_pSource->GetNumofScale(); ++i) {
            const XSmartPtr<XTacchartScale> s = m_pSource->GetScale(i);
            if (!s)
                continue;
            const XVertex2<double> q = s->GetPixelSize(c);
            if (q.x == 0.0 || q.x <= dNeeded)
                break;
            k = i;
        }
    }
    const XSmartPtr<XTacchartScale> s = m_pSource->GetScale(k);
    if (!s)
        return false;
    const XVertex2<double> p = s->GetPixelSize(c);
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
    if (m_pSource == nullptr)
        return false;
    m_args.SetLabelScale(m_pSource->GetLabelScale(m_args.GetCurrent().pixelSize.x));
    return true;
}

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
    return m_pSource != nullptr ? m_pSource->GetScaleName(nIndex) : XString("");
}

int XTacchartView::SearchScale(const char* pszName)
{
    std::scoped_lock lock(m_csRender);
    if (m_pSource == nullptr || pszName == nullptr)
        return -1;
    for (int i = 0; i < m_pSource->GetNumofScale(); ++i)
        if (m_pSource->GetScaleName(i) == pszName)
            return i;
    return -1;
}

bool XTacchartView::IsExistScale(int nIndex)
{
    std::scoped_lock lock(m_csRender);
    return m_pSource != nullptr && !m_pSource->GetScaleName(nIndex).IsEmpty();
}

bool XTacchartView::CheckTacchartData(XVertex2<double> lonLat, int nIndex)
{
    std::scoped_lock lock(m_csRender);
    if (m_pSource == nullptr || nIndex == -1)
        return false;
    const XSmartPtr<XTacchartScale> s = m_pSource->GetScale(nIndex);
    return s && s->CheckTacchartData(lonLat.x, lonLat.y);
}

void XTacchartView::ShowCross(bool bShow)
{
    m_bShowCross = bShow;
    Invalidate();
}

void XTacchartView::GetWindowSize(int& w, int& h)
{
    std::scoped_lock lock(m_csSize);
    w = m_nWindowWidth, h = m_nWindowHeight;
}

bool XTacchartView::PreTranslateMessage(MSG* pMsg)
{
    std::scoped_lock lock(m_csLayer);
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

void XTacchartView::Process()
{
    while (!IsStopRequested()) {
        if (const XSmartPtr<XTacchartScale> s = m_args.GetScale())
            s->LoadNextTile(&m_args);
        std::this_thread::sleep_for(kLoaderPause);
    }
}

}  // namespace Veltrane::QOV::TACCHART
