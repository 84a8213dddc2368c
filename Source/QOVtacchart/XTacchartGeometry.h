#pragma once
// What is visible: whether a tile footprint meets the view extent, and how the
// ends of a grid line and its labels stay inside a turned viewport. Plain
// doubles, exact comparisons without tolerance; points are (x, y), rectangles
// their minimum and maximum corners.

#include "foundation/QOVDefs.h"
#include "geodesy/XVertex.h"

namespace Veltrane::QOV::TACCHART {

class XTacchartDrawArgs;

/// min.x <= p.x <= max.x and min.y <= p.y <= max.y (NaN gives false).
QOV_API bool IsPointInRect(const XVertex2<double>& p, const XVertex2<double>& min,
                           const XVertex2<double>& max) noexcept;
/// Whether rectangles A and B share a point: the interval test on both axes,
/// touching edges included (NaN gives false).
QOV_API bool IsRectOverlapped(const XVertex2<double>& aMin, const XVertex2<double>& aMax,
                              const XVertex2<double>& bMin, const XVertex2<double>& bMax) noexcept;
/// Whether the footprint (degrees), or one of its copies moved by
/// -1440 + 360 k degrees of longitude (k = 0..7), meets the draw state's
/// extent. False for a projection other than the geographic plane.
QOV_API bool IsFootprintInView(const XTacchartDrawArgs& args, const XVertex2<double>& fMin,
                               const XVertex2<double>& fMax);
/// Whether segments P1-P2 and P3-P4 meet, ends included; out is the meeting
/// point. Collinear segments meet only when they share a point; out is then
/// P1 when it lies on P3-P4, else the end of P3-P4 nearer to P1.
QOV_API bool IntersectSegments(const XVertex2<double>& p1, const XVertex2<double>& p2,
                               const XVertex2<double>& p3, const XVertex2<double>& p4,
                               XVertex2<double>& out) noexcept;
/// Whether P1-P2 meets an edge ci-c(i+1 mod 4) of the quad other than nSkip.
QOV_API bool SegmentCrossesQuad(const XVertex2<double> (&corners)[4], int nSkip, const XVertex2<double>& p1,
                                const XVertex2<double>& p2) noexcept;
/// Moves the screen-pixel ends of P1-P2 onto the edges of the draw state's
/// viewport the segment meets, edge by edge (top, right, bottom, left).
/// Whether an edge was met.
QOV_API bool ClipSegmentToViewport(const XTacchartDrawArgs& args, XVertex2<double>& p1, XVertex2<double>& p2);
/// For a turned view: clips the world points A1-A2 to the viewport (ends on
/// the left or top edge moved one pixel inside) and sets the label alignment
/// fractions F1, F2 (0.5 each; x 0 near the left, 1 near the right; y 1 near
/// the top, 0 near the bottom; within 5 pixels). Nothing at azimuth 0. True.
QOV_API bool ClipLabelAnchors(const XTacchartDrawArgs& args, XVertex3<double>& a1, XVertex3<double>& a2,
                              XVertex2<double>& f1, XVertex2<double>& f2);

}  // namespace Veltrane::QOV::TACCHART
