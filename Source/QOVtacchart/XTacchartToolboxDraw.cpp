// The toolbox's frame: clicks made geographic, then lines, fills and labels
// of the measurement in world coordinates with the fixed-function pipeline.
#include "Source/QOVtacchart/XTacchartToolbox.h"

#include "Source/QOVtacchart/XTacchartDrawArgs.h"
#include "Source/QOVtacchart/XTacchartToolboxFont.h"
#include "Source/QOVtacchart/XTacchartView.h"
#include "drawing/cg/XGeometry.h"
#include "drawing/cg/XTessellate.h"

#include <GL/glew.h>

#include <cmath>
#include <mutex>

namespace Veltrane::QOV::TACCHART {

namespace {

constexpr float kFillAlpha = 0.3f;
constexpr GLushort kStipple = 0x0F0F;  // 4 pixels on, 4 off
constexpr double kPi = 3.141592653589793;
constexpr double kRadToDeg = 57.29577951308232;
constexpr double kArcFraction = 1.0 / 3.0;     // arc radius of the on-screen length
constexpr double kAzimuthLabelAt = 0.7;        // of the way back from P1 towards P0
// The circle has one fan triangle per degree, and ring holds one point more, 361, so that ring[k +
// 1] stays in bounds at the last step.
constexpr int kCircleSteps = 360;
const XVertex2<double> kNoOffset(0.0, 0.0);
const XVertex2<double> kCircleAreaOffset(0.0, -5.0);  // pixels below the centre

XColor Opaque(const XColor& c) { return XColor(c.r, c.g, c.b, 1.0f); }

}  // namespace

// Leaves world untouched on failure, so callers test the result and skip the vertex or label. The
// height is flattened to 0 to keep points, fills and labels in one plane.
bool XTacchartToolbox::ToWorld(const XGeoPoint& p, XVertex3<double>& world) const
{
    XVertex3<double> w;
    if (m_pArgs == nullptr || !m_pArgs->GeographicToWorld({p.lond(), p.latd()}, w))
        return false;
    world = XVertex3<double>(w.x, w.y, 0.0);
    return true;
}

// Meant to run between glBegin and glEnd. A point that cannot be projected is left out, so in a
// line strip its two neighbours are joined directly.
void XTacchartToolbox::Vertex(const XGeoPoint& p) const
{
    XVertex3<double> w;
    if (ToWorld(p, w))
        glVertex3d(w.x, w.y, w.z);
}

// Sets the state for the lines and leaves blending on. It is called again after a fill, because
// the fill changes the colour's alpha and switches blending off.
void XTacchartToolbox::SmoothLines() const
{
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_LINE_SMOOTH);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
    glLineWidth(static_cast<GLfloat>(m_dLineWidth));
    glPointSize(static_cast<GLfloat>(2.0 * m_dLineWidth));
    glColor3f(m_lineColor.r, m_lineColor.g, m_lineColor.b);
}

// Brings back the depth test that SmoothLines switched off. DrawCircle and DrawAngle do not come
// through here and re-enable it themselves.
void XTacchartToolbox::EndLines() const
{
    glPointSize(static_cast<GLfloat>(2.0 * m_dLineWidth));
    glLineWidth(static_cast<GLfloat>(m_dLineWidth));
    glColor3f(m_lineColor.r, m_lineColor.g, m_lineColor.b);
    glEnable(GL_DEPTH_TEST);
}

// Place of the total's label: the last click once the measurement is finished, the mouse until
// then. A finished measurement must have a point, or the index would be -1; the callers check for
// two.
const XGeoPoint& XTacchartToolbox::Anchor() const
{
    return m_bFinished ? m_arrPoints[m_arrPoints.GetSize() - 1] : m_cursor;
}

// The label goes into m_labels before the font is looked at, so the list is complete for the frame
// even when nothing can be drawn. The font is made here, by the first label.
void XTacchartToolbox::Label(const XString& text, const XVertex3<double>& anchor, const XVertex2<double>& offset,
                             const XColor& colour)
{
    m_labels.push_back({text, anchor, offset, Opaque(colour)});
    if (m_pFont == nullptr && !m_bFontMade) {
        m_pFont = ToolboxFont::Create(m_pView != nullptr ? m_pView->GetRenderTarget() : nullptr,
                                      static_cast<int>(m_dFontSize));
        m_bFontMade = true;  // one try: without memory the labels stay undrawn
    }
    if (m_pFont == nullptr || text.IsEmpty())
        return;  // no font yet, or a unit without text
    ToolboxFont::Draw(m_pFont, text, anchor, offset, Opaque(colour));
}

// Answers false without a mode or a click, otherwise what the mode's method answers. A non-null
// pArgs replaces m_pArgs for this frame; with null the stored one is used.
bool XTacchartToolbox::Draw(XTacchartDrawArgs* pArgs)
{
    if (GetMode() == None)
        return false;
    std::scoped_lock lock(m_csLock);
    if (m_arrClicks.GetSize() == 0)
        return false;
    XTacchartDrawArgs* pSaved = m_pArgs;
    if (pArgs != nullptr)
        m_pArgs = pArgs;
    m_labels.clear();
    // Clicks are converted once, by the first frame after them; one that
    // cannot be is dropped for good.
    while (m_pArgs != nullptr && m_arrPoints.GetSize() < m_arrClicks.GetSize()) {
        // Point i belongs to click i, so the number of points is the index of the next click to
        // convert. Both branches close the gap by one, which ends the loop: with 2 points and 4
        // clicks, a failed click 2 is removed, 3 clicks remain and the former click 3 is tried as
        // number 2.
        const int i = m_arrPoints.GetSize();
        XVertex2<double> lonLat;
        if (m_pArgs->ScreenToGeographic(m_arrClicks[i], lonLat) && std::isfinite(lonLat.x) &&
            std::isfinite(lonLat.y))
            m_arrPoints.Add(XGeoPoint::FromDegree(lonLat.x, lonLat.y, 0.0));
        else
            m_arrClicks.RemoveAt(i);
    }
    // If the mouse cannot be mapped, the last good position stays and the rubber band holds still.
    XVertex2<double> mouse = GetMousePosition(), lonLat;
    if (m_pArgs != nullptr && m_pArgs->ScreenToGeographic(mouse, lonLat) && std::isfinite(lonLat.x) &&
        std::isfinite(lonLat.y))
        m_vMouseLonLat = lonLat;
    m_cursor = XGeoPoint::FromDegree(m_vMouseLonLat.x, m_vMouseLonLat.y, 0.0);

    bool bResult = true;
    switch (GetMode()) {
    case DistanceMeasurer:
    case PathMeasurer:
        bResult = DrawDistance(m_pArgs);
        break;
    case AreaMeasurer:
        bResult = DrawArea();
        break;
    case CircleMeasurer:
        bResult = DrawCircle();
        break;
    case AngleMeasurer:
        bResult = DrawAngle();
        break;
    default:
        break;  // a mode outside the table draws nothing
    }
    // Reached by every mode, since the switch has no return; an early return there would leave the
    // frame's draw state in m_pArgs.
    m_pArgs = pSaved;
    return bResult;
}

// Needs the sizes and colour from SmoothLines. The clicks are sent twice, as dots and as a strip;
// the mouse end gets no dot.
void XTacchartToolbox::DrawPointsAndOutline()
{
    const int n = m_arrPoints.GetSize();
    glBegin(GL_POINTS);
    for (int i = 0; i < n; ++i)
        Vertex(m_arrPoints[i]);
    glEnd();
    glBegin(GL_LINE_STRIP);
    for (int i = 0; i < n; ++i)
        Vertex(m_arrPoints[i]);
    if (!m_bFinished)
        Vertex(m_cursor);  // the rubber band to the mouse
    glEnd();
}

bool XTacchartToolbox::DrawDistance(XTacchartDrawArgs*)
{
    const int n = m_arrPoints.GetSize();
    const bool bFinished = m_bFinished;
    const int nDist = GetDistUnit();
    SmoothLines();
    DrawPointsAndOutline();
    double dTotal = 0.0;
    for (int i = 0; i < n; ++i) {
        // While the measurement is open the last click is paired with the mouse; once finished it
        // starts no leg. Three clicks thus give three legs while open and two when finished.
        const XGeoPoint* pEnd = i + 1 < n ? &m_arrPoints[i + 1] : (!bFinished ? &m_cursor : nullptr);
        if (pEnd == nullptr)
            break;
        double d = 0.0, az = 0.0;
        Inverse(m_arrPoints[i], *pEnd, d, az);
        // Counted before the projection test, so a leg whose label cannot be placed still enters
        // the total.
        dTotal += d;
        XVertex3<double> w0, w1;
        if (ToWorld(m_arrPoints[i], w0) && ToWorld(*pEnd, w1))
            Label(FormatLength(d, nDist), (w0 + w1) * 0.5, kNoOffset, m_mainColor);
    }
    // The total appears from two legs on. Two finished clicks make a single leg, whose own label
    // already shows the same length.
    if (GetMode() == PathMeasurer && n >= 2 && !(bFinished && n == 2)) {
        XVertex3<double> w;
        if (ToWorld(Anchor(), w))
            Label(FormatLength(dTotal, nDist), w, kNoOffset, m_subColor);
    }
    EndLines();
    return true;
}

// Splits the clicked polygon into triangles in longitude and latitude, then sums their areas
// between corners converted by GeoToEcr at height 0. The triangles are flat, so the sum leaves out
// the curvature inside them. The mouse position takes no part.
void XTacchartToolbox::ComputeArea()
{
    m_dArea = 0.0;
    const int n = m_arrPoints.GetSize();
    m_arrAreaVertices.SetSize(n);
    for (int i = 0; i < n; ++i)
        m_arrAreaVertices[i] = XVertex3<double>(m_arrPoints[i].lond(), m_arrPoints[i].latd(), 0.0);
    m_arrAreaTriangles.RemoveAll();
    XString strError;
    if (n >= 3 && !CG::XTessellatePolygon(m_arrAreaVertices.GetData(), n, m_arrAreaTriangles, strError))
        m_arrAreaTriangles.RemoveAll();  // no fill, area 0
    for (int t = 0; t < m_arrAreaTriangles.GetSize(); ++t) {
        const CG::tagXTriangle& tri = m_arrAreaTriangles[t];
        if (tri.p1 < 0 || tri.p2 < 0 || tri.p3 < 0 || tri.p1 >= n || tri.p2 >= n || tri.p3 >= n)
            continue;
        auto ecef = [&](int i) {
            return Xfn::GeoToEcr(m_arrAreaVertices[i].x, m_arrAreaVertices[i].y, 0.0);
        };
        const double a = CG::XTriangleArea(ecef(tri.p1), ecef(tri.p2), ecef(tri.p3));
        // One non-finite triangle would spoil the whole sum, so it is left out.
        if (std::isfinite(a))
            m_dArea += a;
    }
    m_bAreaValid = true;
}

// The outline follows the mouse, but fill and area cover the clicked points alone. With two clicks
// in an open measurement the label therefore shows an area of 0.
bool XTacchartToolbox::DrawArea()
{
    const int n = m_arrPoints.GetSize();
    if (n == 0)
        return true;
    const bool bFinished = m_bFinished;
    SmoothLines();
    DrawPointsAndOutline();
    // The cached corners are longitudes and latitudes, so panning or zooming does not outdate
    // them; just the projection below is done per frame.
    if (!m_bAreaValid)
        ComputeArea();  // once per click, not per frame
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glColor4f(m_lineColor.r, m_lineColor.g, m_lineColor.b, kFillAlpha);
    glBegin(GL_TRIANGLES);
    const int nVertices = m_arrAreaVertices.GetSize();
    for (int t = 0; t < m_arrAreaTriangles.GetSize(); ++t) {
        const CG::tagXTriangle& tri = m_arrAreaTriangles[t];
        XVertex3<double> w[3];
        bool bOk = true;
        for (int k = 0; k < 3 && bOk; ++k) {
            const int i = k == 0 ? tri.p1 : k == 1 ? tri.p2 : tri.p3;
            bOk = i >= 0 && i < nVertices &&
                  m_pArgs->GeographicToWorld({m_arrAreaVertices[i].x, m_arrAreaVertices[i].y}, w[k]);
        }
        // A triangle is sent whole or not at all: a missing corner would shift the grouping by
        // three for those that follow.
        if (bOk)
            for (const XVertex3<double>& v : w)
                glVertex3d(v.x, v.y, 0.0);
    }
    glEnd();
    glDisable(GL_BLEND);
    // The closing edge from first to last click. An open outline ends at the mouse instead.
    if (bFinished) {
        SmoothLines();
        glBegin(GL_LINES);
        Vertex(m_arrPoints[0]);
        Vertex(m_arrPoints[n - 1]);
        glEnd();
    }
    if (n >= 2 && !(bFinished && n == 2)) {
        XVertex3<double> w;
        if (ToWorld(Anchor(), w))
            Label(FormatPolygonArea(m_dArea, GetAreaUnit()), w, kNoOffset, m_mainColor);
    }
    EndLines();
    return true;
}

// The first click is the centre; the second, or the mouse until there is one, lies on the rim and
// gives the radius through Inverse.
bool XTacchartToolbox::DrawCircle()
{
    const int n = m_arrPoints.GetSize();
    if (n == 0)
        return true;
    const XGeoPoint& centre = m_arrPoints[0];
    const XGeoPoint& edge = n >= 2 ? m_arrPoints[1] : m_cursor;
    double r = 0.0, az = 0.0;
    Inverse(centre, edge, r, az);
    XVertex3<double> wc, we;
    const bool bCentre = ToWorld(centre, wc), bEdge = ToWorld(edge, we);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_TEXTURE_2D);
    SmoothLines();
    glColor4f(m_lineColor.r, m_lineColor.g, m_lineColor.b, kFillAlpha);
    // Recomputed every frame: 720 destination solutions and 360 triangle areas.
    XVertex2<double> ring[kCircleSteps + 1];
    m_dArea = CircleFanArea(centre, r, ring);
    glBegin(GL_TRIANGLES);
    // Separate triangles rather than a GL fan: a rim point that cannot be projected costs the two
    // slices touching it and leaves the others intact. Without a centre nothing is filled.
    for (int k = 0; k < kCircleSteps && bCentre; ++k) {
        XVertex3<double> w0, w1;
        if (!m_pArgs->GeographicToWorld(ring[k], w0) || !m_pArgs->GeographicToWorld(ring[k + 1], w1))
            continue;
        glVertex3d(wc.x, wc.y, 0.0);
        glVertex3d(w0.x, w0.y, 0.0);
        glVertex3d(w1.x, w1.y, 0.0);
    }
    glEnd();
    glDisable(GL_BLEND);
    SmoothLines();
    if (bCentre && bEdge) {
        glBegin(GL_LINES);
        glVertex3d(wc.x, wc.y, 0.0);
        glVertex3d(we.x, we.y, 0.0);
        glEnd();
    }
    if (bCentre)
        Label(FormatCircleArea(m_dArea, GetAreaUnit()), wc, kCircleAreaOffset, m_mainColor);
    if (bEdge)
        Label(FormatRadius(r, GetDistUnit()), we, kNoOffset, m_subColor);
    glEnable(GL_DEPTH_TEST);
    return true;
}

// The label shows the azimuth from Inverse, while the arc shows the angle between the lines as
// drawn in world coordinates, so the two can differ slightly.
bool XTacchartToolbox::DrawAngle()
{
    const int n = m_arrPoints.GetSize();
    if (n == 0)
        return false;
    const XGeoPoint& p0 = m_arrPoints[0];
    const XGeoPoint& p1 = n >= 2 ? m_arrPoints[1] : m_cursor;
    XVertex3<double> w0, w1;
    const bool bOk = ToWorld(p0, w0) && ToWorld(p1, w1);
    double d = 0.0, az = 0.0;
    Inverse(p0, p1, d, az);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_TEXTURE_2D);
    if (bOk) {
        // Length of the measured line in world units; the dashed reference line gets the same
        // length and the arc a third of it.
        const double R = (w1 - w0).norm();
        glEnable(GL_LINE_STIPPLE);
        glLineStipple(1, kStipple);
        glLineWidth(static_cast<GLfloat>(m_dLineWidth));
        glColor3f(m_lineColor.r, m_lineColor.g, m_lineColor.b);
        glBegin(GL_LINES);
        glVertex3d(w0.x, w0.y, 0.0);
        glVertex3d(w0.x, w0.y + R, 0.0);
        glEnd();
        glDisable(GL_LINE_STIPPLE);
        SmoothLines();
        // Clockwise from straight up to the measured line, in whole degrees.
        double sweep = kPi / 2.0 - std::atan2(w1.y - w0.y, w1.x - w0.x);
        // atan2 lies in -180..180 degrees, so the difference lies in -90..270 and a negative one
        // needs a full turn. A line to the upper left at 135 degrees gives 90 - 135 = -45, which
        // becomes 315.
        if (sweep < 0.0)
            sweep += 2.0 * kPi;
        if (sweep > 2.0 * kPi)
            sweep -= 2.0 * kPi;
        sweep *= kRadToDeg;
        glBegin(GL_LINE_STRIP);
        // One point per whole degree, so the arc may end up to a degree short: a sweep of 90.5
        // gives k = 0..90.
        for (int k = 0; sweep >= 0.0 && k <= sweep; ++k) {
            XVertex3<double> v(0.0, R * kArcFraction, 0.0);
            v.RotateZ(XAngle::FromDegree(-k).rad);
            glVertex3d(w0.x + v.x, w0.y + v.y, 0.0);
        }
        glEnd();
        glBegin(GL_LINES);
        glVertex3d(w0.x, w0.y, 0.0);
        glVertex3d(w1.x, w1.y, 0.0);
        glEnd();
        // Moves 0.7 of the way from w1 back to w0: with w0 at x = 0 and w1 at x = 100 the label
        // sits at x = 30.
        Label(FormatAzimuth(az * kRadToDeg), w1 + (w0 - w1) * kAzimuthLabelAt, kNoOffset, m_mainColor);
    }
    glEnable(GL_DEPTH_TEST);
    return true;
}

}  // namespace Veltrane::QOV::TACCHART
