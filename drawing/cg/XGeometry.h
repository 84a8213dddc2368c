#pragma once
// Planar predicates and measures of the computational geometry: orientation,
// segment intersection, point in triangle and polygon, distances, polyline
// hit tests, ellipse tests, integer line rasterisation and triangle area.
//
// Every operation comes in a float and a double form that behave alike (the
// float forms compute in float); the polygon and hit-test families also take
// an array of pointers to points. Only x and y are read unless stated.
// Coordinates are compared exactly. Nothing allocates or keeps state, so all
// of it may run on any thread at once.

#include "foundation/QOVDefs.h"
#include "foundation/XArray.h"
#include "geodesy/XVertex.h"

#include <cstdint>

namespace Veltrane::QOV::CG {

/// Result of a hit test: kind 0 no hit, 1 a vertex, 2 a segment; index of
/// the vertex or of the segment's first vertex, -1 without a hit.
struct XHitResult {
    int32_t kind = 0;
    int32_t index = -1;
};

using XPointerArrayF = XArray<XVertex3<float>*>;
using XPointerArrayD = XArray<XVertex3<double>*>;

// --- Orientation, boxes, collinearity --------------------------------------

/// (b - a) x (c - a) in the plane: positive when c lies left of a->b.
QOV_API float XCrossProduct2D(const XVertex3<float>& a, const XVertex3<float>& b, const XVertex3<float>& c) noexcept;
QOV_API double XCrossProduct2D(const XVertex3<double>& a, const XVertex3<double>& b, const XVertex3<double>& c) noexcept;

/// min <= p <= max in x and y (closed box); any NaN gives false.
QOV_API bool XPointInBox(const XVertex3<double>& p, const XVertex3<double>& vMin, const XVertex3<double>& vMax) noexcept;

/// True when the three x are equal, or the three y, or the exact cross test
/// (y1 - y2)(x2 - x3) = (x1 - x2)(y2 - y3) holds.
QOV_API bool XIsCollinear(float x1, float y1, float x2, float y2, float x3, float y3) noexcept;
QOV_API bool XIsCollinear(double x1, double y1, double x2, double y2, double x3, double y3) noexcept;

// --- Segments and triangles ------------------------------------------------

/// Whether segment (x1,y1)-(x2,y2) meets segment (x3,y3)-(x4,y4), end points
/// included. Writes the intersection of the two lines (snapped to a vertical
/// or horizontal segment's own coordinate) even when the segments miss;
/// parallel or degenerate segments give false and write nothing.
QOV_API bool XSegmentIntersect(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                               float& ix, float& iy) noexcept;
QOV_API bool XSegmentIntersect(double x1, double y1, double x2, double y2, double x3, double y3, double x4,
                               double y4, double& ix, double& iy) noexcept;
/// Point form: segments a1-a2 and b1-b2; writes x and y of out only.
QOV_API bool XSegmentIntersect(const XVertex3<float>& a1, const XVertex3<float>& a2, const XVertex3<float>& b1,
                               const XVertex3<float>& b2, XVertex3<float>& out) noexcept;
QOV_API bool XSegmentIntersect(const XVertex3<double>& a1, const XVertex3<double>& a2, const XVertex3<double>& b1,
                               const XVertex3<double>& b2, XVertex3<double>& out) noexcept;

/// Whether segment p-q crosses triangle a, b, c. A segment from a triangle
/// vertex is tested only against the opposite edge; one lying wholly inside
/// without touching an edge does not cross.
QOV_API bool XSegmentCrossesTriangle(const XVertex3<float>& p, const XVertex3<float>& q, const XVertex3<float>& a,
                                     const XVertex3<float>& b, const XVertex3<float>& c) noexcept;
QOV_API bool XSegmentCrossesTriangle(const XVertex3<double>& p, const XVertex3<double>& q, const XVertex3<double>& a,
                                     const XVertex3<double>& b, const XVertex3<double>& c) noexcept;

/// Whether the closed rectangle and triangle A, B, C overlap (a vertex of one
/// inside the other, or crossing edges).
QOV_API bool XRectOverlapsTriangle(double xmin, double ymin, double xmax, double ymax, double ax, double ay,
                                   double bx, double by, double cx, double cy) noexcept;

/// Whether P lies in triangle A, B, C, edges and vertices included; false for
/// a triangle with two equal vertices.
QOV_API bool XPointInTriangle(float px, float py, float ax, float ay, float bx, float by, float cx, float cy) noexcept;
QOV_API bool XPointInTriangle(double px, double py, double ax, double ay, double bx, double by, double cx,
                              double cy) noexcept;
QOV_API bool XPointInTriangle(const XVertex3<float>& p, const XVertex3<float>& a, const XVertex3<float>& b,
                              const XVertex3<float>& c) noexcept;
QOV_API bool XPointInTriangle(const XVertex3<double>& p, const XVertex3<double>& a, const XVertex3<double>& b,
                              const XVertex3<double>& c) noexcept;

// --- Point in polygon (the closing edge v[n-1] -> v[0] included) ------------

/// Winding number of the closed polygon around P (counter-clockwise +1).
QOV_API int XWindingNumber(const XVertex3<float>& p, const XVertex3<float>* v, int n) noexcept;
QOV_API int XWindingNumber(const XVertex3<double>& p, const XVertex3<double>* v, int n) noexcept;
QOV_API int XWindingNumber(const XVertex3<float>& p, const XPointerArrayF& v) noexcept;
QOV_API int XWindingNumber(const XVertex3<double>& p, const XPointerArrayD& v) noexcept;

/// Edges crossed by the ray from P towards +x; an edge counts when one end
/// is at or below P.y and the other strictly above.
QOV_API int XCountRayCrossings(const XVertex3<float>& p, const XVertex3<float>* v, int n) noexcept;
QOV_API int XCountRayCrossings(const XVertex3<double>& p, const XVertex3<double>* v, int n) noexcept;
QOV_API int XCountRayCrossings(const XVertex3<float>& p, const XPointerArrayF& v) noexcept;
QOV_API int XCountRayCrossings(const XVertex3<double>& p, const XPointerArrayD& v) noexcept;

/// Nonzero rule: winding number != 0.
QOV_API bool XPointInPolygonWinding(const XVertex3<float>& p, const XVertex3<float>* v, int n) noexcept;
QOV_API bool XPointInPolygonWinding(const XVertex3<double>& p, const XVertex3<double>* v, int n) noexcept;
QOV_API bool XPointInPolygonWinding(const XVertex3<float>& p, const XPointerArrayF& v) noexcept;
QOV_API bool XPointInPolygonWinding(const XVertex3<double>& p, const XPointerArrayD& v) noexcept;

/// Even-odd rule: an odd number of ray crossings.
QOV_API bool XPointInPolygonCrossing(const XVertex3<float>& p, const XVertex3<float>* v, int n) noexcept;
QOV_API bool XPointInPolygonCrossing(const XVertex3<double>& p, const XVertex3<double>* v, int n) noexcept;
QOV_API bool XPointInPolygonCrossing(const XVertex3<float>& p, const XPointerArrayF& v) noexcept;
QOV_API bool XPointInPolygonCrossing(const XVertex3<double>& p, const XPointerArrayD& v) noexcept;

// --- Distances and projections (x and y; A = B is not defined for lines) ---

/// Distance from P to the infinite line through A and B.
QOV_API float XDistancePointLine(const XVertex3<float>& p, const XVertex3<float>& a, const XVertex3<float>& b) noexcept;
QOV_API double XDistancePointLine(const XVertex3<double>& p, const XVertex3<double>& a,
                                  const XVertex3<double>& b) noexcept;
/// Distance from P to the nearest point of segment A-B.
QOV_API float XDistancePointSegment(const XVertex3<float>& p, const XVertex3<float>& a,
                                    const XVertex3<float>& b) noexcept;
QOV_API double XDistancePointSegment(const XVertex3<double>& p, const XVertex3<double>& a,
                                     const XVertex3<double>& b) noexcept;
/// Foot of the perpendicular from P on line A-B; z = A.z + t (B.z - A.z).
QOV_API void XProjectPointOnLine(const XVertex3<float>& p, const XVertex3<float>& a, const XVertex3<float>& b,
                                 XVertex3<float>& out) noexcept;
QOV_API void XProjectPointOnLine(const XVertex3<double>& p, const XVertex3<double>& a, const XVertex3<double>& b,
                                 XVertex3<double>& out) noexcept;
/// Nearest point of segment A-B to P, z interpolated by the same fraction.
QOV_API void XClosestPointOnSegment(const XVertex3<float>& p, const XVertex3<float>& a, const XVertex3<float>& b,
                                    XVertex3<float>& out) noexcept;
QOV_API void XClosestPointOnSegment(const XVertex3<double>& p, const XVertex3<double>& a, const XVertex3<double>& b,
                                    XVertex3<double>& out) noexcept;

// --- Hit testing -------------------------------------------------------------

/// First vertex within tol in x and y (inclusive), else the first segment
/// nearer than tol (strict), else, when closed, the closing segment.
QOV_API XHitResult XHitTestPolyline(const XVertex3<float>& p, const XVertex3<float>* v, int n, float tol,
                                    bool bClosed) noexcept;
QOV_API XHitResult XHitTestPolyline(const XVertex3<double>& p, const XVertex3<double>* v, int n, double tol,
                                    bool bClosed) noexcept;
QOV_API XHitResult XHitTestPolyline(const XVertex3<float>& p, const XPointerArrayF& v, float tol,
                                    bool bClosed) noexcept;
QOV_API XHitResult XHitTestPolyline(const XVertex3<double>& p, const XPointerArrayD& v, double tol,
                                    bool bClosed) noexcept;
/// Two tolerances: a vertex within tolx/toly, or a segment whose closest
/// point to P is within tolx/toly (both inclusive).
QOV_API XHitResult XHitTestPolyline(const XVertex3<float>& p, const XVertex3<float>* v, int n, float tolx,
                                    float toly, bool bClosed) noexcept;
QOV_API XHitResult XHitTestPolyline(const XVertex3<double>& p, const XVertex3<double>* v, int n, double tolx,
                                    double toly, bool bClosed) noexcept;
QOV_API XHitResult XHitTestPolyline(const XVertex3<float>& p, const XPointerArrayF& v, float tolx, float toly,
                                    bool bClosed) noexcept;
QOV_API XHitResult XHitTestPolyline(const XVertex3<double>& p, const XPointerArrayD& v, double tolx, double toly,
                                    bool bClosed) noexcept;

// --- Ellipses (centre cx, cy; semi-axes a, b; rotation in degrees) ---------

/// Inside or on the rotated ellipse.
QOV_API bool XPointInEllipse(const XVertex3<float>& p, float cx, float cy, float a, float b, float rotation) noexcept;
QOV_API bool XPointInEllipse(const XVertex3<double>& p, double cx, double cy, double a, double b,
                             double rotation) noexcept;
/// Inside the ellipse grown by t and not inside the one shrunk by t.
QOV_API bool XPointOnEllipse(const XVertex3<float>& p, float cx, float cy, float a, float b, float rotation,
                             float t) noexcept;
QOV_API bool XPointOnEllipse(const XVertex3<double>& p, double cx, double cy, double a, double b, double rotation,
                             double t) noexcept;
/// On the band of XPointOnEllipse within the arc from start to end degrees
/// (counter-clockwise, relative to the rotated axis; start > end passes 0).
QOV_API bool XPointOnEllipseArc(const XVertex3<float>& p, float cx, float cy, float a, float b, float rotation,
                                float t, float start, float end) noexcept;
QOV_API bool XPointOnEllipseArc(const XVertex3<double>& p, double cx, double cy, double a, double b,
                                double rotation, double t, double start, double end) noexcept;

// --- Rasterisation and area ------------------------------------------------

/// max(|x1 - x0|, |y1 - y0|) + 1, worked out in 64 bits; 0 when that exceeds
/// INT32_MAX.
QOV_API int XLinePointCount(int x0, int y0, int x1, int y1) noexcept;
/// Bresenham pixels from (x0, y0) to (x1, y1), both ends included, into xs
/// and ys (room for XLinePointCount entries each); both directions give the
/// same pixels. Returns the count; 0 (nothing written) when XLinePointCount
/// is 0.
QOV_API int XRasterizeLine(int x0, int y0, int x1, int y1, int* xs, int* ys) noexcept;

/// Area of the 3-D triangle by Heron's formula (the product under the root
/// is clamped at 0, so thin triangles give 0, never NaN).
QOV_API double XTriangleArea(const XVertex3<double>& a, const XVertex3<double>& b, const XVertex3<double>& c) noexcept;

}  // namespace Veltrane::QOV::CG
