/*
 * Decides whether a tile footprint is visible and fits grid lines and their labels into a turned
 * viewport. IsFootprintInView compares rectangles in degrees, while the clipping works in screen
 * pixels with y down. ClipLabelAnchors converts its world points to the screen, has
 * ClipSegmentToViewport shorten the segment, and converts the ends back. The clipping rests on
 * IntersectSegments, which SegmentCrossesQuad also uses to tell which end of the segment to move.
 */
#include "Source/QOVtacchart/XTacchartGeometry.h"

#include "Source/QOVtacchart/XTacchartDrawArgs.h"

#include <algorithm>
#include <cmath>

namespace Veltrane::QOV::TACCHART {

namespace {

constexpr double kTurn = 360.0;           // degrees
constexpr double kFirstShift = -1440.0;   // four turns west
constexpr int kShiftCopies = 8;
constexpr double kLabelMargin = 5.0;      // pixels from a viewport edge

double Distance(const XVertex2<double>& a, const XVertex2<double>& b) noexcept
{
    return std::hypot(b.x - a.x, b.y - a.y);
}

// Collinear segments share a point when their spans overlap along the axis on
// which the four points spread most.
bool CollinearOverlap(const XVertex2<double>& p1, const XVertex2<double>& p2, const XVertex2<double>& p3,
                      const XVertex2<double>& p4) noexcept
{
    const double dx = std::max({p1.x, p2.x, p3.x, p4.x}) - std::min({p1.x, p2.x, p3.x, p4.x});
    const double dy = std::max({p1.y, p2.y, p3.y, p4.y}) - std::min({p1.y, p2.y, p3.y, p4.y});
    // On the narrow axis separate segments could seem to overlap. For (0,0)-(0,1) and (0,2)-(0,3)
    // every x is 0, so y is used: the larger start 2 exceeds the smaller end 1, and they do not
    // meet.
    const bool bX = dx >= dy;
    const double a1 = bX ? p1.x : p1.y, a2 = bX ? p2.x : p2.y, a3 = bX ? p3.x : p3.y, a4 = bX ? p4.x : p4.y;
    return std::max(std::min(a1, a2), std::min(a3, a4)) <= std::min(std::max(a1, a2), std::max(a3, a4));
}

void ViewportCorners(const XTacchartDrawArgs& args, XVertex2<double> (&c)[4])
{
    const GR::XViewport vp = args.GetViewport();
    // The last pixel is inclusive, hence the 1.0: a width of 800 at x 0 ends at 799.
    const double x0 = vp.m_nX, y0 = vp.m_nY, x1 = vp.m_nX + vp.m_nWidth - 1.0, y1 = vp.m_nY + vp.m_nHeight - 1.0;
    // Clockwise on screen from the top left, so edges 0 to 3 are top, right, bottom and left.
    c[0] = {x0, y0}, c[1] = {x1, y0}, c[2] = {x1, y1}, c[3] = {x0, y1};
}

}  // namespace

bool IsPointInRect(const XVertex2<double>& p, const XVertex2<double>& min, const XVertex2<double>& max) noexcept
{
    return min.x <= p.x && p.x <= max.x && min.y <= p.y && p.y <= max.y;
}

bool IsRectOverlapped(const XVertex2<double>& aMin, const XVertex2<double>& aMax, const XVertex2<double>& bMin,
                      const XVertex2<double>& bMax) noexcept
{
    return aMin.x <= bMax.x && bMin.x <= aMax.x && aMin.y <= bMax.y && bMin.y <= aMax.y;
}

bool IsFootprintInView(const XTacchartDrawArgs& args, const XVertex2<double>& fMin, const XVertex2<double>& fMax)
{
    if (args.m_eProjection != XTacchartDrawArgs::PROJECTION_GEOGRAPHIC)
        return false;
    XVertex2<double> eMin, eMax;
    args.GetExtent(eMin, eMax);
    if (IsRectOverlapped(eMin, eMax, fMin, fMax))
        return true;
    for (int k = 0; k < kShiftCopies; ++k) {
        // Shifts run from -1440 to 1080. With an extent of 170 to 190, a footprint of -180 to -170
        // is found at k = 5, where the shift of 360 moves it to 180 to 190.
        const double s = kFirstShift + kTurn * k;
        if (IsRectOverlapped(eMin, eMax, {fMin.x + s, fMin.y}, {fMax.x + s, fMax.y}))
            return true;
    }
    return false;
}

bool IntersectSegments(const XVertex2<double>& p1, const XVertex2<double>& p2, const XVertex2<double>& p3,
                       const XVertex2<double>& p4, XVertex2<double>& out) noexcept
{
    // The cross product of the two directions, 0 when they are parallel or a segment has no
    // length. For (0,0)-(4,0) and (1,-1)-(1,1), d is 8, na 2 and nb 4, so ua is 0.25, ub 0.5 and
    // the point (1,0).
    const double d = (p4.y - p3.y) * (p2.x - p1.x) - (p4.x - p3.x) * (p2.y - p1.y);
    const double na = (p4.x - p3.x) * (p1.y - p3.y) - (p4.y - p3.y) * (p1.x - p3.x);
    const double nb = (p2.x - p1.x) * (p1.y - p3.y) - (p2.y - p1.y) * (p1.x - p3.x);
    if (d != 0.0) {
        const double ua = na / d, ub = nb / d;
        // Written as a negation so that NaN counts as no meeting.
        if (!(ua >= 0.0 && ua <= 1.0 && ub >= 0.0 && ub <= 1.0))
            return false;
        out = XVertex2<double>(p1.x + ua * (p2.x - p1.x), p1.y + ua * (p2.y - p1.y));
        return true;
    }
    // Both numerators are needed: when P1 equals P2, nb is 0 wherever the point lies, and when P3
    // equals P4 the same holds for na.
    if (na != 0.0 || nb != 0.0 || !CollinearOverlap(p1, p2, p3, p4))
        return false;
    const double d13 = Distance(p1, p3), d14 = Distance(p1, p4), d34 = Distance(p3, p4);
    if (d13 + d14 == d34)
        out = p1;
    else
        out = d14 <= d13 ? p4 : p3;
    return true;
}

bool SegmentCrossesQuad(const XVertex2<double> (&corners)[4], int nSkip, const XVertex2<double>& p1,
                        const XVertex2<double>& p2) noexcept
{
    XVertex2<double> q;
    // An intersection point already lies on the edge it came from, so the caller skips that edge;
    // otherwise the test would succeed at once.
    for (int i = 0; i < 4; ++i)
        if (i != nSkip && IntersectSegments(p1, p2, corners[i], corners[(i + 1) % 4], q))
            return true;
    return false;
}

bool ClipSegmentToViewport(const XTacchartDrawArgs& args, XVertex2<double>& p1, XVertex2<double>& p2)
{
    XVertex2<double> c[4];
    ViewportCorners(args, c);
    bool bMet = false;
    for (int i = 0; i < 4; ++i) {
        XVertex2<double> q;
        if (!IntersectSegments(p1, p2, c[i], c[(i + 1) % 4], q))
            continue;
        // If P1 to q crosses another edge, q is the far crossing and replaces P2. With a 100 by
        // 100 viewport at 0, (-50,50)-(150,50) first gets P2 = (99,50) from the right edge, then
        // P1 = (0,50) from the left. Later edges test the segment as already shortened.
        if (SegmentCrossesQuad(c, i, p1, q))
            p2 = q;
        else
            p1 = q;
        bMet = true;
    }
    return bMet;
}

bool ClipLabelAnchors(const XTacchartDrawArgs& args, XVertex3<double>& a1, XVertex3<double>& a2,
                      XVertex2<double>& f1, XVertex2<double>& f2)
{
    // F1 and F2 are left untouched here, so the caller has to set them beforehand.
    if (args.GetCurrent().azimuth.rad == 0.0)
        return true;
    XVertex2<double> s1, s2;
    args.WorldToScreen(a1, s1);
    args.WorldToScreen(a2, s2);
    const GR::XViewport vp = args.GetViewport();
    if (ClipSegmentToViewport(args, s1, s2)) {
        for (XVertex2<double>* s : {&s1, &s2}) {
            if (s->x <= vp.m_nX)
                s->x = vp.m_nX + 1.0;
            if (s->y <= vp.m_nY)
                s->y = vp.m_nY + 1.0;
        }
        args.ScreenToWorld(s1, a1);
        args.ScreenToWorld(s2, a2);
    }
    f1 = f2 = XVertex2<double>(0.5, 0.5);
    const std::pair<const XVertex2<double>*, XVertex2<double>*> ends[2] = {{&s1, &f1}, {&s2, &f2}};
    for (const auto& [s, f] : ends) {
        // In a viewport 800 wide at x 0, an end at 1 gets 0.0, one at 799 gets 1.0 and one at 400
        // keeps 0.5.
        if (s->x < vp.m_nX + kLabelMargin)
            f->x = 0.0;
        else if (s->x > vp.m_nX + vp.m_nWidth - kLabelMargin)
            f->x = 1.0;
        // Screen y grows downwards but the fraction grows upwards, so the top edge gives 1.0.
        if (s->y < vp.m_nY + kLabelMargin)
            f->y = 1.0;
        else if (s->y > vp.m_nY + vp.m_nHeight - kLabelMargin)
            f->y = 0.0;
    }
    return true;
}

}  // namespace Veltrane::QOV::TACCHART
