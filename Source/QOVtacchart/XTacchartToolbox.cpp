/*
 * Keeps the state of one measurement and supplies its unit texts and geodesic arithmetic. SetMode
 * opens a measurement; OnMessage then routes mouse messages to handlers that store the cursor,
 * append clicks and set the finished flag, each asking the view to repaint. Clicks, labels, font
 * and colours share m_csLock, while the mouse position has its own lock so that it can be read
 * without waiting for a frame. The static functions at the end touch none of this state.
 */
#include "Source/QOVtacchart/XTacchartToolbox.h"

#include "Source/QOVgr/XgrGlobal.h"
#include "Source/QOVtacchart/XTacchartToolboxFont.h"
#include "Source/QOVtacchart/XTacchartView.h"
#include "drawing/cg/XGeometry.h"
#include "geodesy/XGeodesic.h"

#include <cmath>
#include <mutex>

namespace Veltrane::QOV::TACCHART {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kDegree = 0.017453292519943295;  // radians
constexpr int kCircleSteps = 360;                 // one triangle a degree

// Value in the unit for one metre, respectively one square metre. These are
// the toolbox's own rounded factors, not the exact unit definitions.
constexpr double kDistFactors[] = {1.0, 0.001, 1.093613, 0.00054, 3.28084, 0.000621};
constexpr const char* kLengthFormats[] = {"%.0f m", "%.0f km", "%.0f yd", "%.0f nm", "%.0f ft", "%.0f mile"};
constexpr const char* kRadiusFormats[] = {"%.1f m", "%.1f km", "%.1f yd", "%.1f nm", "%.1f ft", "%.1f mile"};
constexpr double kAreaFactors[] = {1.0, 0.000001, 1.19599, 10.76391};
constexpr const char* kPolygonAreaFormats[] = {"%.0f m2", "%.0f km2", "%.0f yd2", "%.0f ft2"};
constexpr const char* kCircleAreaFormats[] = {"%.1f m2", "%.1f km2", "%.1f yd2", "%.1f ft2"};

// Both tables share the size N, so a unit added to only one of them does not compile. For example,
// 100 m in yards is 109.3613, shown as "109 yd" by the length formats and "109.4 yd" by the radius
// formats. A value that is not finite is shown as 0.
template <size_t N>
XString FormatIn(double dValue, int nUnit, const double (&factors)[N], const char* const (&formats)[N])
{
    XString s;
    if (nUnit < 0 || nUnit >= static_cast<int>(N))
        return s;  // a unit outside the table has no text
    s.Format(formats[nUnit], std::isfinite(dValue) ? dValue * factors[nUnit] : 0.0);
    return s;
}

}  // namespace

XTacchartToolbox::XTacchartToolbox(XTacchartView* pView)
    : m_pView(pView), m_pArgs(pView != nullptr ? pView->GetDrawArgs() : nullptr)
{
    // The label font is made by the first frame that draws a label: a view
    // that never measures holds no printer.
}

XTacchartToolbox::~XTacchartToolbox()
{
    ToolboxFont::Delete(m_pFont);
    m_pFont = nullptr;
}

bool XTacchartToolbox::Initialize(GR::QOVgrGlobal* pGlobal)
{
    std::scoped_lock lock(m_csLock);
    // Replaced on each call, while an existing font is kept even if it was made for another render
    // target.
    m_pGlobal = pGlobal;
    if (m_pFont == nullptr) {
        m_pFont = ToolboxFont::Create(pGlobal != nullptr ? pGlobal->m_pRenderTarget : nullptr,
                                      static_cast<int>(m_dFontSize));
        // Set even if Create returned null: it records the attempt, not the success.
        m_bFontMade = true;
    }
    return true;
}

// Clear and OnLButtonDown call this with the toolbox lock held, so Invalidate must not take the
// view's layer lock, which comes earlier in the lock order.
void XTacchartToolbox::MarkDirty()
{
    if (m_pView != nullptr)
        m_pView->Invalidate();
}

bool XTacchartToolbox::SetMode(eMode mode)
{
    // Has to come first, because Clear resets the mode to None and would wipe the new one. It also
    // takes the toolbox lock itself, before this method does.
    Clear();
    std::scoped_lock lock(m_csLock);
    m_eMode = mode;
    // Clear leaves the area alone, so without this GetArea would go on returning the previous
    // polygon's or circle's value until a new one is computed.
    if (mode == AreaMeasurer)
        m_dArea = 0.0;
    return true;
}

bool XTacchartToolbox::Clear()
{
    std::scoped_lock lock(m_csLock);
    m_eMode = None;
    m_bFinished = false;
    m_arrClicks.RemoveAll();
    m_arrPoints.RemoveAll();
    m_labels.clear();
    MarkDirty();
    return true;
}

void XTacchartToolbox::SetColor(double r, double g, double b)
{
    std::scoped_lock lock(m_csLock);
    m_lineColor = XColor(r, g, b, 0.0);
}

XColor XTacchartToolbox::GetColor() const
{
    std::scoped_lock lock(m_csLock);
    return m_lineColor;
}

void XTacchartToolbox::SetMainFontColor(double r, double g, double b)
{
    std::scoped_lock lock(m_csLock);
    m_mainColor = XColor(r, g, b, 0.0);
}

XColor XTacchartToolbox::GetMainFontColor() const
{
    std::scoped_lock lock(m_csLock);
    return m_mainColor;
}

void XTacchartToolbox::SetSubFontColor(double r, double g, double b)
{
    std::scoped_lock lock(m_csLock);
    m_subColor = XColor(r, g, b, 0.0);
}

XColor XTacchartToolbox::GetSubFontColor() const
{
    std::scoped_lock lock(m_csLock);
    return m_subColor;
}

void XTacchartToolbox::SetLineThick(double dWidth)
{
    std::scoped_lock lock(m_csLock);
    m_dLineWidth = dWidth;
}

double XTacchartToolbox::GetLineThick() const
{
    std::scoped_lock lock(m_csLock);
    return m_dLineWidth;
}

void XTacchartToolbox::SetFontSize(int nSize)
{
    // The view is asked before the toolbox lock is taken, so no lock it may need nests inside
    // ours.
    void* pOwner = m_pView != nullptr ? m_pView->GetRenderTarget() : nullptr;
    std::scoped_lock lock(m_csLock);
    m_dFontSize = nSize;
    GR::XTextPrinter* pOld = m_pFont;
    // The new font is made and stored before the old one is deleted. If none can be made, m_pFont
    // becomes null and the old font still goes.
    m_pFont = ToolboxFont::Create(pOwner, nSize);
    m_bFontMade = true;
    ToolboxFont::Delete(pOld);
}

int XTacchartToolbox::GetFontSize() const
{
    std::scoped_lock lock(m_csLock);
    return static_cast<int>(m_dFontSize);
}

bool XTacchartToolbox::OnMessage(const MSG* pMsg)
{
    // Only the mode is tested, not the finished flag. Callers check IsMeasuring first; otherwise a
    // click would still be appended to a finished measurement.
    if (GetMode() == None)
        return false;
    if (pMsg == nullptr)
        return true;
    // Signed words: a captured mouse left of or above the window is negative.
    const int x = GET_X_LPARAM(pMsg->lParam), y = GET_Y_LPARAM(pMsg->lParam);
    switch (pMsg->message) {
    case WM_MOUSEMOVE:
        OnMouseMove(x, y);
        break;
    case WM_LBUTTONDOWN:
        OnLButtonDown(x, y);
        break;
    case WM_LBUTTONDBLCLK:
        OnLButtonDblClk();
        break;
    default:
        break;  // consumed: nothing else sees it while measuring
    }
    return true;
}

void XTacchartToolbox::OnMouseMove(int x, int y)
{
    {
        // The small lock is released before the view is called, keeping it the last one taken.
        std::scoped_lock lock(m_csMouse);
        m_vMouse = XVertex2<double>(x, y);
    }
    MarkDirty();
}

void XTacchartToolbox::OnLButtonDown(int x, int y)
{
    {
        // Scoped to end before the toolbox lock is taken. The mouse lock comes last in the order,
        // so holding it while waiting for m_csLock could deadlock with a thread that holds them
        // the other way round.
        std::scoped_lock lock(m_csMouse);
        m_vMouse = XVertex2<double>(x, y);
    }
    std::scoped_lock lock(m_csLock);
    m_arrClicks.Add(XVertex2<double>(x, y));
    const int n = m_arrClicks.GetSize();
    // Distance, angle and circle close at the second click. Path and area accept clicks without
    // limit and are closed by a double click. For circle and area each click also marks the
    // computed area as stale.
    switch (GetMode()) {
    case DistanceMeasurer:
    case AngleMeasurer:
        if (n >= 2)
            m_bFinished = true;
        break;
    case CircleMeasurer:
        if (n >= 2)
            m_bFinished = true;
        m_bAreaValid = false;
        break;
    case AreaMeasurer:
        m_bAreaValid = false;
        break;
    default:
        break;
    }
    MarkDirty();
}

// Windows sends the first press of a double click as WM_LBUTTONDOWN, so the final point is already
// in the list. The flag is atomic and needs no lock.
void XTacchartToolbox::OnLButtonDblClk()
{
    m_bFinished = true;
    MarkDirty();
}

int XTacchartToolbox::GetClickCount() const
{
    std::scoped_lock lock(m_csLock);
    return m_arrClicks.GetSize();
}

// Can differ from GetClickCount, since a click is appended to m_arrClicks alone.
int XTacchartToolbox::GetPointCount() const
{
    std::scoped_lock lock(m_csLock);
    return m_arrPoints.GetSize();
}

XVertex2<double> XTacchartToolbox::GetPointDegrees(int i) const
{
    // The bounds test and the read share one lock, so Clear cannot empty the list between them.
    std::scoped_lock lock(m_csLock);
    if (i < 0 || i >= m_arrPoints.GetSize())
        return {};
    return {m_arrPoints[i].lond(), m_arrPoints[i].latd()};
}

double XTacchartToolbox::GetArea() const
{
    std::scoped_lock lock(m_csLock);
    return m_dArea;
}

// Returns a copy, so the caller can walk the labels while the render thread replaces them.
std::vector<XTacchartToolbox::tagLabel> XTacchartToolbox::GetLastLabels() const
{
    std::scoped_lock lock(m_csLock);
    return m_labels;
}

XVertex2<double> XTacchartToolbox::GetMousePosition() const
{
    std::scoped_lock lock(m_csMouse);
    return m_vMouse;
}

XString XTacchartToolbox::FormatLength(double dMetres, int nUnit)
{
    return FormatIn(dMetres, nUnit, kDistFactors, kLengthFormats);
}

XString XTacchartToolbox::FormatRadius(double dMetres, int nUnit)
{
    return FormatIn(dMetres, nUnit, kDistFactors, kRadiusFormats);
}

XString XTacchartToolbox::FormatPolygonArea(double dSquareMetres, int nUnit)
{
    return FormatIn(dSquareMetres, nUnit, kAreaFactors, kPolygonAreaFormats);
}

XString XTacchartToolbox::FormatCircleArea(double dSquareMetres, int nUnit)
{
    return FormatIn(dSquareMetres, nUnit, kAreaFactors, kCircleAreaFormats);
}

XString XTacchartToolbox::FormatAzimuth(double dDegrees)
{
    XString s;
    s.Format("Azimuth: %0.2f", std::isfinite(dDegrees) ? dDegrees : 0.0);
    return s;
}

void XTacchartToolbox::Inverse(const XGeoPoint& a, const XGeoPoint& b, double& dDist, double& dAzimuth) noexcept
{
    double d = 0.0;
    XAngle fwd, rev;
    // Both outputs are set on every path, so a caller can use them without a success flag.
    if (!Xfn::CalArcDistAndAngle(a.lon(), a.lat(), b.lon(), b.lat(), d, fwd, rev) || !std::isfinite(d) ||
        !std::isfinite(fwd.rad)) {
        dDist = dAzimuth = 0.0;
        return;
    }
    dDist = d, dAzimuth = fwd.rad;
    // A full turn becomes 0, the same direction, which keeps the range half open. Other values
    // outside it also become 0 and are not wrapped; the distance is kept.
    if (dAzimuth < 0.0 || dAzimuth >= kTwoPi)
        dAzimuth = 0.0;
}

// Sums 360 flat triangles, so the result falls slightly short of the true circle: for a radius of
// 1000 m it is about 3141433 square metres against 3141593. The centre is taken at its own height,
// the ring at height 0.
double XTacchartToolbox::CircleFanArea(const XGeoPoint& centre, double dRadius, XVertex2<double>* pRing)
{
    const XVertex3<double> c = Xfn::GeoToEcr(centre.lond(), centre.latd(), centre.hgt());
    auto boundary = [&](int k) {
        XAngle lon, lat;
        Xfn::CalcPosByBearingAndDist(centre.lon(), centre.lat(), XAngle::FromDegree(-k), dRadius, lon, lat);
        // A point that cannot be solved falls back to the centre, so with the centre at height 0
        // its two triangles collapse to no area instead of spoiling the sum.
        if (!std::isfinite(lon.rad) || !std::isfinite(lat.rad))
            return XVertex2<double>(centre.lond(), centre.latd());
        return XVertex2<double>(lon.deg(), lat.deg());
    };
    double dArea = 0.0;
    for (int k = 0; k < kCircleSteps; ++k) {
        // Each boundary point is solved for both of its triangles.
        const XVertex2<double> q0 = boundary(k), q1 = boundary(k + 1);
        if (pRing != nullptr)
            pRing[k] = q0, pRing[k + 1] = q1;
        const double a = CG::XTriangleArea(c, Xfn::GeoToEcr(q1.x, q1.y, 0.0), Xfn::GeoToEcr(q0.x, q0.y, 0.0));
        if (std::isfinite(a))
            dArea += a;
    }
    return dArea;
}

}  // namespace Veltrane::QOV::TACCHART
