/*
 * Answers planar questions about points, segments, triangles, polygons and ellipses, and lists the
 * pixels of a line. The work is done in templates inside the unnamed namespace; most exported
 * functions just pick float or double, or wrap a vertex array or a pointer array in a small list
 * type so that one algorithm serves both. No state is kept between calls. Comparisons are exact
 * unless the caller passes a tolerance, so a borderline result can differ between the float and
 * the double form. The constrained triangulation uses the segment-triangle test to find what a
 * forced edge cuts.
 */
#include "drawing/cg/XGeometry.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace Veltrane::QOV::CG {

namespace {

// The two values of pi the ellipse tests were defined with: the float forms
// use the nearest float, the double forms a value cut after eight places.
template <class T>
constexpr T kPi = T(3.14159265);
template <>
constexpr float kPi<float> = 3.1415927410125732f;
// Degrees per radian, 180 / pi. It is a double for both forms, so the float form multiplies in
// double and narrows the product.
constexpr double kRadToDeg = 57.29577951308232;

// Contiguous and pointer-array vertex lists behind one accessor.
template <class T>
struct ContiguousList {
    // Borrowed from the caller; the list lives no longer than the call that builds it.
    const XVertex3<T>* v;
    int n;
    const XVertex3<T>& operator[](int i) const noexcept { return v[i]; }
    // A null pointer counts as an empty list whatever n says, so loops over it do not run.
    int size() const noexcept { return v ? n : 0; }
};
template <class T>
struct PointerList {
    // Held by reference. Its entries must not be null, because operator[] dereferences them
    // unchecked.
    const XArray<XVertex3<T>*>& v;
    const XVertex3<T>& operator[](int i) const noexcept { return *v[i]; }
    int size() const noexcept { return v.GetSize(); }
};

// Twice the signed area of abc: positive when c lies to the left of a to b, zero when the three
// are in line. For (0, 0), (4, 0), (0, 3) it is 12.
template <class T>
T Cross2D(const XVertex3<T>& a, const XVertex3<T>& b, const XVertex3<T>& c) noexcept
{
    return (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
}

// Exact comparison that ignores z, so points one above the other count as the same.
template <class T>
bool SameXY(const XVertex3<T>& a, const XVertex3<T>& b) noexcept
{
    return a.x == b.x && a.y == b.y;
}

template <class T>
bool Collinear(T x1, T y1, T x2, T y2, T x3, T y3) noexcept
{
    if (x1 == x2 && x2 == x3)
        return true;
    if (y1 == y2 && y2 == y3)
        return true;
    // Compares the two slopes by cross-multiplying, which needs no division. For (0, 0), (1, 2),
    // (2, 4) both sides are 2.
    return (y1 - y2) * (x2 - x3) == (x1 - x2) * (y2 - y3);
}

// Intersects the two carrying lines and then checks that the point lies within the boxes of both
// segments. ix and iy may already be written when the result is false, so they mean something only
// after true.
template <class T>
bool SegmentIntersect(T x1, T y1, T x2, T y2, T x3, T y3, T x4, T y4, T& ix, T& iy) noexcept
{
    // Each line is written as a*x + b*y + c = 0. For (0, 0)-(4, 4) and (0, 4)-(4, 0) the
    // coefficients are 4, -4, 0 and -4, -4, 16, det is -32, and the point comes out as (2, 2).
    const T a1 = y2 - y1, b1 = x1 - x2, c1 = x2 * y1 - x1 * y2;
    const T a2 = y4 - y3, b2 = x3 - x4, c2 = x4 * y3 - x3 * y4;
    const T det = a1 * b2 - a2 * b1;
    // Parallel lines end here. So do segments that overlap on one line and segments of zero
    // length, which therefore report no intersection.
    if (det == T(0))
        return false;
    ix = -(c1 * b2 - c2 * b1) / det;
    iy = -(a1 * c2 - c1 * a2) / det;
    // A vertical or horizontal segment gives its own coordinate exactly, so
    // the closed box tests below do not fail by rounding.
    if (x1 == x2)
        ix = x1;
    if (y1 == y2)
        iy = y1;
    // Written as a negated condition so that a NaN coordinate is rejected too.
    if (!(std::min(x1, x2) <= ix && ix <= std::max(x1, x2) && std::min(y1, y2) <= iy && iy <= std::max(y1, y2)))
        return false;
    if (x3 == x4)
        ix = x3;
    if (y3 == y4)
        iy = y3;
    // The bounds are closed, so segments that merely touch at an end point do intersect.
    return std::min(x3, x4) <= ix && ix <= std::max(x3, x4) && std::min(y3, y4) <= iy && iy <= std::max(y3, y4);
}

// Fills x and y of out and leaves its z as it was.
template <class T>
bool SegmentIntersect(const XVertex3<T>& a1, const XVertex3<T>& a2, const XVertex3<T>& b1, const XVertex3<T>& b2,
                      XVertex3<T>& out) noexcept
{
    return SegmentIntersect(a1.x, a1.y, a2.x, a2.y, b1.x, b1.y, b2.x, b2.y, out.x, out.y);
}

template <class T>
bool SegmentsMeet(const XVertex3<T>& p, const XVertex3<T>& q, const XVertex3<T>& a, const XVertex3<T>& b) noexcept
{
    T ix{}, iy{};
    return SegmentIntersect(p.x, p.y, q.x, q.y, a.x, a.y, b.x, b.y, ix, iy);
}

// A corner shared with p or q leaves only the opposite side to test, since the two sides at that
// corner touch the segment there anyway and would make each triangle around an end point count as
// crossed. A triangle with pq as a side still counts: for p (0, 0), q (4, 0) and third corner (0,
// 3), the opposite side meets pq at q. A segment wholly inside the triangle meets no side and
// gives false.
template <class T>
bool SegmentCrossesTriangle(const XVertex3<T>& p, const XVertex3<T>& q, const XVertex3<T>& a, const XVertex3<T>& b,
                            const XVertex3<T>& c) noexcept
{
    if (SameXY(a, p) || SameXY(a, q))
        return SegmentsMeet(p, q, b, c);
    if (SameXY(b, p) || SameXY(b, q))
        return SegmentsMeet(p, q, a, c);
    if (SameXY(c, p) || SameXY(c, q))
        return SegmentsMeet(p, q, a, b);
    return SegmentsMeet(p, q, a, b) || SegmentsMeet(p, q, a, c) || SegmentsMeet(p, q, b, c);
}

// P must lie on the same side of each edge as the corner opposite to it. Multiplying the two cross
// products compares their signs, so clockwise and counter-clockwise triangles work alike.
template <class T>
bool PointInTriangle(T px, T py, T ax, T ay, T bx, T by, T cx, T cy) noexcept
{
    const XVertex3<T> P(px, py, 0), A(ax, ay, 0), B(bx, by, 0), C(cx, cy, 0);
    if (SameXY(B, A) || SameXY(C, A) || SameXY(C, B))
        return false;
    // A product of zero passes, which makes points on the border count as inside.
    if (Cross2D(B, C, P) * Cross2D(B, C, A) < T(0))
        return false;
    return Cross2D(A, C, P) * Cross2D(A, C, B) >= T(0) && Cross2D(A, B, P) * Cross2D(A, B, C) >= T(0);
}

// Adds 1 for an edge that passes p upwards with p on its left, and subtracts 1 for one that passes
// downwards with p on its right. Around (1, 1) the square (0, 0), (4, 0), (4, 4), (0, 4) gives 1,
// and the reverse order gives -1.
template <class T, class L>
int WindingNumber(const XVertex3<T>& p, const L& v) noexcept
{
    const int n = v.size();
    int wn = 0;
    for (int i = 0; i < n; ++i) {
        const XVertex3<T>& a = v[i];
        // The last vertex connects back to the first, so callers need not repeat the first one.
        const XVertex3<T>& b = v[i + 1 < n ? i + 1 : 0];
        const T isLeft = (b.x - a.x) * (p.y - a.y) - (p.x - a.x) * (b.y - a.y);
        // The lower end is included and the upper one is not. A vertex at the height of p is thus
        // counted for one of two edges that continue through it, and horizontal edges do not
        // count.
        if (a.y <= p.y) {
            if (b.y > p.y && isLeft > T(0))
                ++wn;
        } else if (b.y <= p.y && isLeft < T(0)) {
            --wn;
        }
    }
    return wn;
}

// Counts the edges met by a ray from p towards larger x. From (1, 1) in the square 0..4 the right
// side is met at x = 4, while the left one at x = 0 lies behind, so the count is 1.
template <class T, class L>
int CountRayCrossings(const XVertex3<T>& p, const L& v) noexcept
{
    const int n = v.size();
    int count = 0;
    for (int i = 0; i < n; ++i) {
        const XVertex3<T>& a = v[i];
        const XVertex3<T>& b = v[i + 1 < n ? i + 1 : 0];
        // Half-open in y, so a vertex is not counted twice where two edges continue through it. It
        // also ensures that a.y and b.y differ before the division below.
        if ((a.y <= p.y && p.y < b.y) || (b.y <= p.y && p.y < a.y)) {
            if (p.x < a.x + (p.y - a.y) / (b.y - a.y) * (b.x - a.x))
                ++count;
        }
    }
    return count;
}

template <class T>
T Distance2D(const XVertex3<T>& p, T x, T y) noexcept
{
    const T dx = p.x - x, dy = p.y - y;
    return std::sqrt(dx * dx + dy * dy);
}

// Measures to the foot of the perpendicular, which may lie outside a..b. The points a and b must
// differ in x or y, because the squared length is the divisor.
template <class T>
T DistancePointLine(const XVertex3<T>& p, const XVertex3<T>& a, const XVertex3<T>& b) noexcept
{
    const T ux = b.x - a.x, uy = b.y - a.y;
    const T t = ((p.x - a.x) * ux + (p.y - a.y) * uy) / (ux * ux + uy * uy);
    return Distance2D(p, a.x + t * ux, a.y + t * uy);
}

// c1 / c2 is the position of the foot along the segment. For a (0, 0), b (4, 0), p (2, 3), c1 is 8
// and c2 is 16, so the foot is (2, 0) and the distance 3.
template <class T>
T DistancePointSegment(const XVertex3<T>& p, const XVertex3<T>& a, const XVertex3<T>& b) noexcept
{
    const T ux = b.x - a.x, uy = b.y - a.y;
    const T c1 = (p.x - a.x) * ux + (p.y - a.y) * uy;
    // Also catches a segment of zero length, where c1 is 0, so the division further down does not
    // see c2 = 0.
    if (c1 <= T(0))
        return Distance2D(p, a.x, a.y);
    const T c2 = ux * ux + uy * uy;
    if (c2 <= c1)
        return Distance2D(p, b.x, b.y);
    const T t = c1 / c2;
    return Distance2D(p, a.x + t * ux, a.y + t * uy);
}

// Interpolates z along with x and y, so the projections return a height on the segment or its
// line.
template <class T>
void PointAt(const XVertex3<T>& a, const XVertex3<T>& b, T t, XVertex3<T>& out) noexcept
{
    out.x = a.x + t * (b.x - a.x);
    out.y = a.y + t * (b.y - a.y);
    out.z = a.z + t * (b.z - a.z);
}

// t is not limited to 0..1, so the result may lie beyond a or b. As in DistancePointLine, a and b
// must differ in x or y.
template <class T>
void ProjectPointOnLine(const XVertex3<T>& p, const XVertex3<T>& a, const XVertex3<T>& b, XVertex3<T>& out) noexcept
{
    const T ux = b.x - a.x, uy = b.y - a.y;
    const T t = ((p.x - a.x) * ux + (p.y - a.y) * uy) / (ux * ux + uy * uy);
    PointAt(a, b, t, out);
}

// Uses the same three cases as DistancePointSegment but yields the point; at the ends the whole
// vertex is taken over, z included.
template <class T>
void ClosestPointOnSegment(const XVertex3<T>& p, const XVertex3<T>& a, const XVertex3<T>& b,
                           XVertex3<T>& out) noexcept
{
    const T ux = b.x - a.x, uy = b.y - a.y;
    const T c1 = (p.x - a.x) * ux + (p.y - a.y) * uy;
    if (c1 <= T(0)) {
        out = a;
        return;
    }
    const T c2 = ux * ux + uy * uy;
    if (c2 <= c1) {
        out = b;
        return;
    }
    PointAt(a, b, c1 / c2, out);
}

// One tolerance: strict distance to segments. Two: the closest point of the
// segment within the box, inclusive.
template <class T>
struct SegmentHitByDistance {
    // Since the comparison is strict, a tolerance of 0 hits nothing, not even a point on the
    // segment.
    T tol;
    bool operator()(const XVertex3<T>& p, const XVertex3<T>& a, const XVertex3<T>& b) const noexcept
    {
        return DistancePointSegment(p, a, b) < tol;
    }
};
template <class T>
struct SegmentHitByBox {
    // Half-width and half-height of the box around p. Being inclusive, 0 still accepts a point
    // that lies exactly on the segment.
    T tolx, toly;
    bool operator()(const XVertex3<T>& p, const XVertex3<T>& a, const XVertex3<T>& b) const noexcept
    {
        XVertex3<T> c;
        ClosestPointOnSegment(p, a, b, c);
        return std::abs(c.x - p.x) <= tolx && std::abs(c.y - p.y) <= toly;
    }
};

// Returns kind 1 with a vertex index, kind 2 with the index of a segment's first vertex, or a
// default result for a miss. The first match in list order wins, not the nearest.
template <class T, class L, class SegmentHit>
XHitResult HitTestPolyline(const XVertex3<T>& p, const L& v, T tolx, T toly, bool bClosed,
                           const SegmentHit& segmentHit) noexcept
{
    const int n = v.size();
    // All vertices are tried before any segment, so near a corner the vertex is reported rather
    // than one of the segments that meet in it.
    for (int i = 0; i < n; ++i) {
        if (std::abs(v[i].x - p.x) <= tolx && std::abs(v[i].y - p.y) <= toly)
            return {1, i};
    }
    for (int i = 0; i + 1 < n; ++i) {
        if (segmentHit(p, v[i], v[i + 1]))
            return {2, i};
    }
    // The closing segment runs from the last vertex to the first and is reported under n - 1.
    if (bClosed && n > 0 && segmentHit(p, v[n - 1], v[0]))
        return {2, n - 1};
    return {};
}

// With one tolerance the vertices are still tested by a square box, inclusive, while the segments
// use the strict distance.
template <class T, class L>
XHitResult HitTest(const XVertex3<T>& p, const L& v, T tol, bool bClosed) noexcept
{
    return HitTestPolyline(p, v, tol, tol, bClosed, SegmentHitByDistance<T>{tol});
}
template <class T, class L>
XHitResult HitTest(const XVertex3<T>& p, const L& v, T tolx, T toly, bool bClosed) noexcept
{
    return HitTestPolyline(p, v, tolx, toly, bClosed, SegmentHitByBox<T>{tolx, toly});
}

// The offset of P from the centre, turned by -rotation when that is not 0.
template <class T>
void EllipseOffset(const XVertex3<T>& p, T cx, T cy, T rotation, T& dx, T& dy) noexcept
{
    dx = p.x - cx;
    dy = p.y - cy;
    if (rotation != T(0)) {
        // A rotation of 90 turns the offset (0, 3) into (3, 0): a point above the centre then lies
        // on the first axis of the ellipse.
        const T alpha = -rotation * kPi<T> / T(180);
        const T c = std::cos(alpha), s = std::sin(alpha);
        const T rx = c * dx - s * dy;
        const T ry = s * dx + c * dy;
        // Assigned only after both values are worked out, since ry still needs the old dx.
        dx = rx;
        dy = ry;
    }
}

// Scales the ellipse to the unit circle. With half-axes 5 and 3 the offset (3, 2) gives 0.36 +
// 0.44, which is inside; the outline itself counts too.
template <class T>
bool InsideAxes(T dx, T dy, T a, T b) noexcept
{
    const T u = dx / a, w = dy / b;
    return u * u + w * w <= T(1);
}

// The point must be within the ellipse grown by t and not strictly within the one shrunk by t.
// With a = 5, b = 3, t = 0.5 the offset (5, 0) gives about 0.83 and 1.23, a hit. Keep t below both
// half-axes, otherwise a - t or b - t reaches zero or turns negative.
template <class T>
bool OnBand(T dx, T dy, T a, T b, T t) noexcept
{
    const T ug = dx / (a + t), wg = dy / (b + t);
    const T us = dx / (a - t), ws = dy / (b - t);
    return ug * ug + wg * wg <= T(1) && us * us + ws * ws >= T(1);
}

template <class T>
bool PointInEllipse(const XVertex3<T>& p, T cx, T cy, T a, T b, T rotation) noexcept
{
    T dx, dy;
    EllipseOffset(p, cx, cy, rotation, dx, dy);
    return InsideAxes(dx, dy, a, b);
}

template <class T>
bool PointOnEllipse(const XVertex3<T>& p, T cx, T cy, T a, T b, T rotation, T t) noexcept
{
    T dx, dy;
    EllipseOffset(p, cx, cy, rotation, dx, dy);
    return OnBand(dx, dy, a, b, t);
}

// Checks the direction of the point against the arc first and the band around the outline second.
// start and end are polar angles in degrees, measured from the first axis of the ellipse, not
// values of the ellipse parameter.
template <class T>
bool PointOnEllipseArc(const XVertex3<T>& p, T cx, T cy, T a, T b, T rotation, T t, T start, T end) noexcept
{
    T dx = p.x - cx, dy = p.y - cy;
    T theta = std::atan2(dy, dx);
    // atan2 gives -pi..pi; the negative half is moved up so that angles run from 0 to 360 like the
    // arc limits.
    if (theta < T(0))
        theta += T(2) * kPi<T>;
    theta = static_cast<T>(theta * kRadToDeg);
    if (rotation != T(0)) {
        EllipseOffset(p, cx, cy, rotation, dx, dy);
        // Measures the angle from the turned axis. The single correction of 360 below suffices for
        // a rotation between -360 and 360.
        theta -= rotation;
        if (theta < T(0))
            theta += T(360);
        else if (theta > T(360))
            theta -= T(360);
    }
    // Limits outside the range are cut off, not wrapped: -30 becomes 0, not 330.
    start = std::clamp(start, T(0), T(360));
    end = std::clamp(end, T(0), T(360));
    // Equal limits stand for the full ellipse. This is tested after the clamp, so 360 and 400 also
    // end up as a full turn.
    if (start == end) {
        start = T(0);
        end = T(360);
    }
    // A start above the end means an arc through 0: from 350 to 10 both 355 and 5 belong to it,
    // and 180 does not.
    const bool inArc = start <= end ? (start <= theta && theta <= end) : (theta >= start || theta <= end);
    if (!inArc)
        return false;
    return OnBand(dx, dy, a, b, t);
}

// One point per step of the longer axis plus the starting point: (0, 0) to (3, 5) needs 6. The
// differences are taken in 64 bits because two ints can lie further apart than an int can hold.
int64_t LinePointCount64(int x0, int y0, int x1, int y1) noexcept
{
    const int64_t adx = std::llabs(static_cast<int64_t>(x1) - x0);
    const int64_t ady = std::llabs(static_cast<int64_t>(y1) - y0);
    return std::max(adx, ady) + 1;
}

}  // namespace

float XCrossProduct2D(const XVertex3<float>& a, const XVertex3<float>& b, const XVertex3<float>& c) noexcept
{
    return Cross2D(a, b, c);
}
double XCrossProduct2D(const XVertex3<double>& a, const XVertex3<double>& b, const XVertex3<double>& c) noexcept
{
    return Cross2D(a, b, c);
}

// Bounds are inclusive and z is ignored. vMin must not exceed vMax in x or y, or no point
// qualifies.
bool XPointInBox(const XVertex3<double>& p, const XVertex3<double>& vMin, const XVertex3<double>& vMax) noexcept
{
    return vMin.x <= p.x && p.x <= vMax.x && vMin.y <= p.y && p.y <= vMax.y;
}

bool XIsCollinear(float x1, float y1, float x2, float y2, float x3, float y3) noexcept
{
    return Collinear(x1, y1, x2, y2, x3, y3);
}
bool XIsCollinear(double x1, double y1, double x2, double y2, double x3, double y3) noexcept
{
    return Collinear(x1, y1, x2, y2, x3, y3);
}

bool XSegmentIntersect(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, float& ix,
                       float& iy) noexcept
{
    return SegmentIntersect(x1, y1, x2, y2, x3, y3, x4, y4, ix, iy);
}
bool XSegmentIntersect(double x1, double y1, double x2, double y2, double x3, double y3, double x4, double y4,
                       double& ix, double& iy) noexcept
{
    return SegmentIntersect(x1, y1, x2, y2, x3, y3, x4, y4, ix, iy);
}
bool XSegmentIntersect(const XVertex3<float>& a1, const XVertex3<float>& a2, const XVertex3<float>& b1,
                       const XVertex3<float>& b2, XVertex3<float>& out) noexcept
{
    return SegmentIntersect(a1, a2, b1, b2, out);
}
bool XSegmentIntersect(const XVertex3<double>& a1, const XVertex3<double>& a2, const XVertex3<double>& b1,
                       const XVertex3<double>& b2, XVertex3<double>& out) noexcept
{
    return SegmentIntersect(a1, a2, b1, b2, out);
}

bool XSegmentCrossesTriangle(const XVertex3<float>& p, const XVertex3<float>& q, const XVertex3<float>& a,
                             const XVertex3<float>& b, const XVertex3<float>& c) noexcept
{
    return SegmentCrossesTriangle(p, q, a, b, c);
}
bool XSegmentCrossesTriangle(const XVertex3<double>& p, const XVertex3<double>& q, const XVertex3<double>& a,
                             const XVertex3<double>& b, const XVertex3<double>& c) noexcept
{
    return SegmentCrossesTriangle(p, q, a, b, c);
}

// Runs three tests from cheap to costly: a triangle corner in the rectangle, a rectangle corner in
// the triangle, and crossing sides. Touching is enough in each of them.
bool XRectOverlapsTriangle(double xmin, double ymin, double xmax, double ymax, double ax, double ay, double bx,
                           double by, double cx, double cy) noexcept
{
    const XVertex3<double> lo(xmin, ymin, 0), hi(xmax, ymax, 0);
    const XVertex3<double> tri[3] = {{ax, ay, 0}, {bx, by, 0}, {cx, cy, 0}};
    for (const XVertex3<double>& v : tri) {
        if (XPointInBox(v, lo, hi))
            return true;
    }
    // The corners go around the rectangle, so that consecutive ones form its sides in the last
    // test.
    const XVertex3<double> corner[4] = {{xmin, ymin, 0}, {xmin, ymax, 0}, {xmax, ymax, 0}, {xmax, ymin, 0}};
    for (const XVertex3<double>& k : corner) {
        if (PointInTriangle(k.x, k.y, ax, ay, bx, by, cx, cy))
            return true;
    }
    // Needed when the shapes cross without holding a corner of each other: the rectangle 0..10 by
    // 0..1 and the triangle (5, -5), (6, -5), (5.5, 5).
    for (int i = 0; i < 4; ++i) {
        const XVertex3<double>& r0 = corner[i];
        const XVertex3<double>& r1 = corner[(i + 1) % 4];
        for (int e = 0; e < 3; ++e) {
            if (SegmentsMeet(r0, r1, tri[e], tri[(e + 1) % 3]))
                return true;
        }
    }
    return false;
}

bool XPointInTriangle(float px, float py, float ax, float ay, float bx, float by, float cx, float cy) noexcept
{
    return PointInTriangle(px, py, ax, ay, bx, by, cx, cy);
}
bool XPointInTriangle(double px, double py, double ax, double ay, double bx, double by, double cx, double cy) noexcept
{
    return PointInTriangle(px, py, ax, ay, bx, by, cx, cy);
}
bool XPointInTriangle(const XVertex3<float>& p, const XVertex3<float>& a, const XVertex3<float>& b,
                      const XVertex3<float>& c) noexcept
{
    return PointInTriangle(p.x, p.y, a.x, a.y, b.x, b.y, c.x, c.y);
}
bool XPointInTriangle(const XVertex3<double>& p, const XVertex3<double>& a, const XVertex3<double>& b,
                      const XVertex3<double>& c) noexcept
{
    return PointInTriangle(p.x, p.y, a.x, a.y, b.x, b.y, c.x, c.y);
}

int XWindingNumber(const XVertex3<float>& p, const XVertex3<float>* v, int n) noexcept
{
    return WindingNumber(p, ContiguousList<float>{v, n});
}
int XWindingNumber(const XVertex3<double>& p, const XVertex3<double>* v, int n) noexcept
{
    return WindingNumber(p, ContiguousList<double>{v, n});
}
int XWindingNumber(const XVertex3<float>& p, const XPointerArrayF& v) noexcept
{
    return WindingNumber(p, PointerList<float>{v});
}
int XWindingNumber(const XVertex3<double>& p, const XPointerArrayD& v) noexcept
{
    return WindingNumber(p, PointerList<double>{v});
}

int XCountRayCrossings(const XVertex3<float>& p, const XVertex3<float>* v, int n) noexcept
{
    return CountRayCrossings(p, ContiguousList<float>{v, n});
}
int XCountRayCrossings(const XVertex3<double>& p, const XVertex3<double>* v, int n) noexcept
{
    return CountRayCrossings(p, ContiguousList<double>{v, n});
}
int XCountRayCrossings(const XVertex3<float>& p, const XPointerArrayF& v) noexcept
{
    return CountRayCrossings(p, PointerList<float>{v});
}
int XCountRayCrossings(const XVertex3<double>& p, const XPointerArrayD& v) noexcept
{
    return CountRayCrossings(p, PointerList<double>{v});
}

// Non-zero rule: an area the outline goes around twice in the same direction has winding number 2
// and is inside.
bool XPointInPolygonWinding(const XVertex3<float>& p, const XVertex3<float>* v, int n) noexcept
{
    return XWindingNumber(p, v, n) != 0;
}
bool XPointInPolygonWinding(const XVertex3<double>& p, const XVertex3<double>* v, int n) noexcept
{
    return XWindingNumber(p, v, n) != 0;
}
bool XPointInPolygonWinding(const XVertex3<float>& p, const XPointerArrayF& v) noexcept
{
    return XWindingNumber(p, v) != 0;
}
bool XPointInPolygonWinding(const XVertex3<double>& p, const XPointerArrayD& v) noexcept
{
    return XWindingNumber(p, v) != 0;
}

// Even-odd rule: an area enclosed twice gives an even count and is outside, where the winding form
// says inside. For outlines that do not overlap themselves, the two can differ only on the border.
bool XPointInPolygonCrossing(const XVertex3<float>& p, const XVertex3<float>* v, int n) noexcept
{
    return (XCountRayCrossings(p, v, n) & 1) != 0;
}
bool XPointInPolygonCrossing(const XVertex3<double>& p, const XVertex3<double>* v, int n) noexcept
{
    return (XCountRayCrossings(p, v, n) & 1) != 0;
}
bool XPointInPolygonCrossing(const XVertex3<float>& p, const XPointerArrayF& v) noexcept
{
    return (XCountRayCrossings(p, v) & 1) != 0;
}
bool XPointInPolygonCrossing(const XVertex3<double>& p, const XPointerArrayD& v) noexcept
{
    return (XCountRayCrossings(p, v) & 1) != 0;
}

float XDistancePointLine(const XVertex3<float>& p, const XVertex3<float>& a, const XVertex3<float>& b) noexcept
{
    return DistancePointLine(p, a, b);
}
double XDistancePointLine(const XVertex3<double>& p, const XVertex3<double>& a, const XVertex3<double>& b) noexcept
{
    return DistancePointLine(p, a, b);
}
float XDistancePointSegment(const XVertex3<float>& p, const XVertex3<float>& a, const XVertex3<float>& b) noexcept
{
    return DistancePointSegment(p, a, b);
}
double XDistancePointSegment(const XVertex3<double>& p, const XVertex3<double>& a,
                             const XVertex3<double>& b) noexcept
{
    return DistancePointSegment(p, a, b);
}
void XProjectPointOnLine(const XVertex3<float>& p, const XVertex3<float>& a, const XVertex3<float>& b,
                         XVertex3<float>& out) noexcept
{
    ProjectPointOnLine(p, a, b, out);
}
void XProjectPointOnLine(const XVertex3<double>& p, const XVertex3<double>& a, const XVertex3<double>& b,
                         XVertex3<double>& out) noexcept
{
    ProjectPointOnLine(p, a, b, out);
}
void XClosestPointOnSegment(const XVertex3<float>& p, const XVertex3<float>& a, const XVertex3<float>& b,
                            XVertex3<float>& out) noexcept
{
    ClosestPointOnSegment(p, a, b, out);
}
void XClosestPointOnSegment(const XVertex3<double>& p, const XVertex3<double>& a, const XVertex3<double>& b,
                            XVertex3<double>& out) noexcept
{
    ClosestPointOnSegment(p, a, b, out);
}

XHitResult XHitTestPolyline(const XVertex3<float>& p, const XVertex3<float>* v, int n, float tol, bool bClosed) noexcept
{
    return HitTest(p, ContiguousList<float>{v, n}, tol, bClosed);
}
XHitResult XHitTestPolyline(const XVertex3<double>& p, const XVertex3<double>* v, int n, double tol,
                            bool bClosed) noexcept
{
    return HitTest(p, ContiguousList<double>{v, n}, tol, bClosed);
}
XHitResult XHitTestPolyline(const XVertex3<float>& p, const XPointerArrayF& v, float tol, bool bClosed) noexcept
{
    return HitTest(p, PointerList<float>{v}, tol, bClosed);
}
XHitResult XHitTestPolyline(const XVertex3<double>& p, const XPointerArrayD& v, double tol, bool bClosed) noexcept
{
    return HitTest(p, PointerList<double>{v}, tol, bClosed);
}
XHitResult XHitTestPolyline(const XVertex3<float>& p, const XVertex3<float>* v, int n, float tolx, float toly,
                            bool bClosed) noexcept
{
    return HitTest(p, ContiguousList<float>{v, n}, tolx, toly, bClosed);
}
XHitResult XHitTestPolyline(const XVertex3<double>& p, const XVertex3<double>* v, int n, double tolx, double toly,
                            bool bClosed) noexcept
{
    return HitTest(p, ContiguousList<double>{v, n}, tolx, toly, bClosed);
}
XHitResult XHitTestPolyline(const XVertex3<float>& p, const XPointerArrayF& v, float tolx, float toly,
                            bool bClosed) noexcept
{
    return HitTest(p, PointerList<float>{v}, tolx, toly, bClosed);
}
XHitResult XHitTestPolyline(const XVertex3<double>& p, const XPointerArrayD& v, double tolx, double toly,
                            bool bClosed) noexcept
{
    return HitTest(p, PointerList<double>{v}, tolx, toly, bClosed);
}

bool XPointInEllipse(const XVertex3<float>& p, float cx, float cy, float a, float b, float rotation) noexcept
{
    return PointInEllipse(p, cx, cy, a, b, rotation);
}
bool XPointInEllipse(const XVertex3<double>& p, double cx, double cy, double a, double b, double rotation) noexcept
{
    return PointInEllipse(p, cx, cy, a, b, rotation);
}
bool XPointOnEllipse(const XVertex3<float>& p, float cx, float cy, float a, float b, float rotation,
                     float t) noexcept
{
    return PointOnEllipse(p, cx, cy, a, b, rotation, t);
}
bool XPointOnEllipse(const XVertex3<double>& p, double cx, double cy, double a, double b, double rotation,
                     double t) noexcept
{
    return PointOnEllipse(p, cx, cy, a, b, rotation, t);
}
bool XPointOnEllipseArc(const XVertex3<float>& p, float cx, float cy, float a, float b, float rotation, float t,
                        float start, float end) noexcept
{
    return PointOnEllipseArc(p, cx, cy, a, b, rotation, t, start, end);
}
bool XPointOnEllipseArc(const XVertex3<double>& p, double cx, double cy, double a, double b, double rotation,
                        double t, double start, double end) noexcept
{
    return PointOnEllipseArc(p, cx, cy, a, b, rotation, t, start, end);
}

// A return of 0 means that the count does not fit an int, as for a line from INT32_MIN to
// INT32_MAX; otherwise it is at least 1.
int XLinePointCount(int x0, int y0, int x1, int y1) noexcept
{
    const int64_t count = LinePointCount64(x0, y0, x1, y1);
    return count > INT32_MAX ? 0 : static_cast<int>(count);
}

// Integer line stepping that writes one pixel per step of the longer axis. xs and ys must have
// room for as many entries as XLinePointCount returns for the same ends; with a null array nothing
// is written and the result is 0.
int XRasterizeLine(int x0, int y0, int x1, int y1, int* xs, int* ys) noexcept
{
    const int count = XLinePointCount(x0, y0, x1, y1);
    if (count == 0 || !xs || !ys)
        return 0;
    const int64_t adx = std::llabs(static_cast<int64_t>(x1) - x0);
    const int64_t ady = std::llabs(static_cast<int64_t>(y1) - y0);
    // Exact diagonals and single points take the branch that steps in y.
    const bool xMajor = adx > ady;
    // Walk in increasing major coordinate; from the second point the slots
    // fill backwards, so both directions give the same pixels.
    const bool backwards = xMajor ? x0 > x1 : y0 > y1;
    // Kept in 64 bits, as the step after the last pixel may pass INT32_MAX.
    int64_t x = backwards ? x1 : x0, y = backwards ? y1 : y0;
    const int64_t dx = (backwards ? x0 : x1) - x, dy = (backwards ? y0 : y1) - y;
    // Reads the current x and y by reference, so it must run before the loop body moves them on.
    auto store = [&](int k) {
        const int slot = backwards ? count - 1 - k : k;
        xs[slot] = static_cast<int>(x);
        ys[slot] = static_cast<int>(y);
    };
    if (xMajor) {
        // p tells whether the exact line has passed the midpoint between two rows. For (0, 0) to
        // (4, 2) it goes 0, 4, 0, 4, 0 and yields (0, 0), (1, 0), (2, 1), (3, 1), (4, 2). The
        // tests p > 0 and p <= 0 differ on purpose: at an exact half, the smaller y is taken for
        // both slopes.
        int64_t p = dy > 0 ? 2 * dy - dx : 2 * dy + dx;
        for (int k = 0; k < count; ++k) {
            store(k);
            if (dy > 0) {
                if (p > 0) {
                    ++y;
                    p += 2 * (dy - dx);
                } else {
                    p += 2 * dy;
                }
            } else if (p <= 0) {
                --y;
                p += 2 * (dy + dx);
            } else {
                p += 2 * dy;
            }
            ++x;
        }
    } else {
        // The same scheme with the axes swapped. Here an exact half goes to the larger x: (0, 0)
        // to (2, 4) has (1, 1) as its second pixel, and (0, 0) to (-2, 4) has (0, 1).
        int64_t p = dx > 0 ? dy - 2 * dx : -dy - 2 * dx;
        for (int k = 0; k < count; ++k) {
            store(k);
            if (dx > 0) {
                if (p <= 0) {
                    ++x;
                    p += 2 * (dy - dx);
                } else {
                    p -= 2 * dx;
                }
            } else if (p > 0) {
                --x;
                p -= 2 * (dy + dx);
            } else {
                p -= 2 * dx;
            }
            ++y;
        }
    }
    return count;
}

// Heron's formula from the three side lengths, so the result carries no sign for the vertex order.
// Sides 3, 4, 5 give s = 6, the product 36 and the area 6.
double XTriangleArea(const XVertex3<double>& a, const XVertex3<double>& b, const XVertex3<double>& c) noexcept
{
    const double la = (c - a).norm(), lb = (c - b).norm(), lc = (a - b).norm();
    const double s = (la + lb + lc) * 0.5;
    // Rounding makes the product slightly negative for thin triangles.
    const double product = s * (s - la) * (s - lb) * (s - lc);
    return std::sqrt(product > 0.0 ? product : 0.0);
}

}  // namespace Veltrane::QOV::CG
