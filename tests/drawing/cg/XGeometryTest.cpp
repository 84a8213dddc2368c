/*
 * Checks the planar geometry helpers: intersections, containment, distances, polyline hits,
 * ellipses, rectangle overlap, line rasterising and triangle area. The typed tests run once for
 * float and once for double, taking tables written in double and converting each value to the
 * precision under test. Where a helper exists in several forms, such as raw array and array of
 * pointers, the same case goes through each form and must give the same answer. Many rows sit
 * exactly on a boundary, because whether an edge, end point or tolerance counts as inside is part
 * of what callers rely on.
 */
#include "drawing/cg/XGeometry.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

namespace Veltrane::QOV::CG {
namespace {

template <class T>
class XGeometryTest : public ::testing::Test {};
using Precisions = ::testing::Types<float, double>;
// Instantiates each typed test for every type in the list; adding a type there extends all of
// them.
TYPED_TEST_SUITE(XGeometryTest, Precisions);

// The single place where table values are narrowed to T, which keeps the tables free of casts.
template <class T>
XVertex3<T> V(double x, double y, double z = 0)
{
    return XVertex3<T>(static_cast<T>(x), static_cast<T>(y), static_cast<T>(z));
}

template <class T>
std::vector<XVertex3<T>> Poly(std::initializer_list<std::pair<double, double>> xy)
{
    std::vector<XVertex3<T>> v;
    for (const auto& p : xy)
        v.push_back(V<T>(p.first, p.second));
    return v;
}

// Holds pointers into the caller's vector, not copies. The vector has to outlive this object and
// must not grow while it is in use, since reallocation would leave the pointers dangling.
template <class T>
struct PtrArray {
    XArray<XVertex3<T>*> a;
    explicit PtrArray(std::vector<XVertex3<T>>& v)
    {
        for (auto& p : v)
            a.Add(&p);
    }
};

TYPED_TEST(XGeometryTest, SegmentIntersect)
{
    using T = TypeParam;
    // s holds the two ends of segment A followed by the two ends of B. writes is separate from
    // meets because the crossing of the extended lines is stored even when it lies outside a
    // segment.
    struct Case {
        const char* label;
        double s[8];
        bool meets;
        bool writes;
        double ix, iy;
    };
    // In "lines meet outside A", A runs along y = x to (1,1) and B lies on x = 3, so the lines
    // meet at (3,3), beyond A: the point is written but the result is false. Parallel, collinear
    // and zero-length input has no single crossing and writes nothing.
    const Case cases[] = {
        {"touching at an end point", {0, 0, 2, 0, 1, 0, 1, 1}, true, true, 1, 0},
        {"crossing", {0, 0, 2, 2, 0, 2, 2, 0}, true, true, 1, 1},
        {"lines meet outside A", {0, 0, 1, 1, 3, 0, 3, 5}, false, true, 3, 3},
        {"lines meet outside B", {0, 0, 4, 4, 3, 0, 3, 1}, false, true, 3, 3},
        {"parallel", {0, 0, 2, 0, 0, 1, 2, 1}, false, false, 0, 0},
        {"collinear overlapping", {0, 0, 2, 0, 1, 0, 3, 0}, false, false, 0, 0},
        {"degenerate", {1, 1, 1, 1, 0, 0, 2, 2}, false, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // No case has its crossing at -7, so finding -7 afterwards proves that the outputs were
        // left alone.
        T ix = T(-7), iy = T(-7);
        const auto* s = c.s;
        EXPECT_EQ(XSegmentIntersect(T(s[0]), T(s[1]), T(s[2]), T(s[3]), T(s[4]), T(s[5]), T(s[6]), T(s[7]), ix, iy),
                  c.meets);
        if (c.writes) {
            EXPECT_NEAR(ix, c.ix, 1e-6);
            EXPECT_NEAR(iy, c.iy, 1e-6);
        } else {
            EXPECT_EQ(ix, T(-7));
            EXPECT_EQ(iy, T(-7));
        }
        XVertex3<T> out = V<T>(-7, -7, 5);
        EXPECT_EQ(XSegmentIntersect(V<T>(s[0], s[1]), V<T>(s[2], s[3]), V<T>(s[4], s[5]), V<T>(s[6], s[7]), out),
                  c.meets);
        // The vertex form sets x and y only; the z given by the caller must survive, whether or
        // not the segments meet.
        EXPECT_EQ(out.z, T(5));
    }
    // A vertical or horizontal segment gives its own coordinate exactly.
    T ix = 0, iy = 0;
    EXPECT_TRUE(XSegmentIntersect(T(0.1), T(0), T(0.1), T(1), T(0), T(0.3), T(1), T(0.7), ix, iy));
    EXPECT_EQ(ix, T(0.1));
    EXPECT_TRUE(XSegmentIntersect(T(0), T(0.3), T(1), T(0.7), T(0.7), T(0.37), T(0), T(0.37), ix, iy));
    EXPECT_EQ(iy, T(0.37));
}

TYPED_TEST(XGeometryTest, SegmentCrossesTriangle)
{
    using T = TypeParam;
    const auto a = V<T>(0, 0), b = V<T>(4, 0), c = V<T>(0, 4);
    struct Case {
        const char* label;
        double p[2], q[2];
        bool crosses;
    };
    // The long side lies on x + y = 4, so the segment from (0,0) to (3,3) leaves through (2,2) and
    // counts. Merely meeting a vertex from outside does not, which matters to the constrained
    // triangulation, where the constraint starts at a mesh vertex. A segment wholly inside touches
    // no side and gives false.
    const Case cases[] = {
        {"from a vertex through the opposite edge", {0, 0}, {3, 3}, true},
        {"from a vertex outward", {0, 0}, {-1, -1}, false},
        {"from the second vertex outward", {4, 0}, {5, -1}, false},
        {"ending on the third vertex, coming from outside", {-1, 5}, {0, 4}, false},
        {"passing through", {-1, 1}, {5, 1}, true},
        {"wholly inside", {1, 1}, {1.5, 1}, false},
        {"outside", {5, 5}, {6, 6}, false},
        {"touching an edge from outside", {2, -1}, {2, 0}, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        EXPECT_EQ(XSegmentCrossesTriangle(V<T>(k.p[0], k.p[1]), V<T>(k.q[0], k.q[1]), a, b, c), k.crosses);
    }
}

TYPED_TEST(XGeometryTest, PointInTriangleAndCollinear)
{
    using T = TypeParam;
    struct Case {
        const char* label;
        double p[2];
        double tri[6];
        bool inside;
    };
    // Sides and vertices count as inside, and the turning direction of the triangle does not
    // matter. With two equal vertices the triangle has no area and contains nothing, not even its
    // own corner (0,0).
    const Case cases[] = {
        {"inside", {1, 1}, {0, 0, 4, 0, 0, 4}, true},
        {"on an edge", {2, 0}, {0, 0, 4, 0, 0, 4}, true},
        {"on the hypotenuse", {2, 2}, {0, 0, 4, 0, 0, 4}, true},
        {"at a vertex", {4, 0}, {0, 0, 4, 0, 0, 4}, true},
        {"outside", {3, 3}, {0, 0, 4, 0, 0, 4}, false},
        {"clockwise triangle", {1, 1}, {0, 0, 0, 4, 4, 0}, true},
        {"two equal vertices", {0, 0}, {0, 0, 0, 0, 4, 4}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const double* t = c.tri;
        EXPECT_EQ(XPointInTriangle(T(c.p[0]), T(c.p[1]), T(t[0]), T(t[1]), T(t[2]), T(t[3]), T(t[4]), T(t[5])),
                  c.inside);
        EXPECT_EQ(XPointInTriangle(V<T>(c.p[0], c.p[1]), V<T>(t[0], t[1]), V<T>(t[2], t[3]), V<T>(t[4], t[5])),
                  c.inside);
    }
    EXPECT_TRUE(XIsCollinear(T(1), T(0), T(1), T(5), T(1), T(-3)));
    EXPECT_TRUE(XIsCollinear(T(0), T(2), T(5), T(2), T(-3), T(2)));
    EXPECT_TRUE(XIsCollinear(T(0), T(0), T(1), T(1), T(2), T(2)));
    EXPECT_FALSE(XIsCollinear(T(0), T(0), T(1), T(1), T(2), T(3)));
    // Fixes the sign convention: positive when the third point lies left of the line from the
    // first to the second. Code that sorts points by side depends on it.
    EXPECT_GT(XCrossProduct2D(V<T>(0, 0), V<T>(1, 0), V<T>(0, 1)), T(0));
    EXPECT_LT(XCrossProduct2D(V<T>(0, 0), V<T>(1, 0), V<T>(0, -1)), T(0));
}

TYPED_TEST(XGeometryTest, PointInPolygon)
{
    using T = TypeParam;
    auto ccw = Poly<T>({{0, 0}, {4, 0}, {4, 4}, {0, 4}});
    auto cw = Poly<T>({{0, 0}, {0, 4}, {4, 4}, {4, 0}});
    // The square is listed twice in a row, which separates the two rules: winding 2 means inside,
    // while 2 crossings are even and mean outside.
    auto twice = Poly<T>({{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}, {4, 0}, {4, 4}, {0, 4}});
    auto diamond = Poly<T>({{2, 0}, {4, 2}, {2, 4}, {0, 2}});
    auto apex = Poly<T>({{0, 0}, {2, 2}, {4, 0}});
    auto vee = Poly<T>({{0, 4}, {2, 2}, {4, 4}});
    struct Case {
        const char* label;
        std::vector<XVertex3<T>>* poly;
        double p[2];
        int winding, crossings;
    };
    // The ray runs towards larger x and ignores an edge that the point itself lies on, so the left
    // edge is inside and the right edge outside. An edge counts when its lower end is at or below
    // the ray and its upper end strictly above. At y = 2 the apex polygon therefore gives 0 and
    // the vee gives 2, whose opposite directions cancel to winding 0.
    const Case cases[] = {
        {"inside ccw square", &ccw, {2, 2}, 1, 1},
        {"inside cw square", &cw, {2, 2}, -1, 1},
        {"wound twice", &twice, {2, 2}, 2, 2},
        {"outside", &ccw, {5, 2}, 0, 0},
        {"on the left edge", &ccw, {0, 2}, 1, 1},
        {"on the right edge", &ccw, {4, 2}, 0, 0},
        {"passing through a level vertex", &diamond, {-1, 2}, 0, 2},
        {"inside beside a level vertex", &diamond, {1, 2}, 1, 1},
        {"turning at a level apex", &apex, {-1, 2}, 0, 0},
        {"turning at a level bottom", &vee, {-1, 2}, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto p = V<T>(c.p[0], c.p[1]);
        const auto& v = *c.poly;
        PtrArray<T> ptrs(*c.poly);
        const int n = static_cast<int>(v.size());
        EXPECT_EQ(XWindingNumber(p, v.data(), n), c.winding);
        EXPECT_EQ(XWindingNumber(p, ptrs.a), c.winding);
        EXPECT_EQ(XCountRayCrossings(p, v.data(), n), c.crossings);
        EXPECT_EQ(XCountRayCrossings(p, ptrs.a), c.crossings);
        EXPECT_EQ(XPointInPolygonWinding(p, v.data(), n), c.winding != 0);
        EXPECT_EQ(XPointInPolygonWinding(p, ptrs.a), c.winding != 0);
        EXPECT_EQ(XPointInPolygonCrossing(p, v.data(), n), c.crossings % 2 == 1);
        EXPECT_EQ(XPointInPolygonCrossing(p, ptrs.a), c.crossings % 2 == 1);
    }
    // A null array gives 0 even though the count claims three vertices.
    EXPECT_EQ(XWindingNumber(V<T>(0, 0), static_cast<const XVertex3<T>*>(nullptr), 3), 0);
}

TYPED_TEST(XGeometryTest, DistancesAndProjections)
{
    using T = TypeParam;
    // The z values differ on purpose: distances are measured in x and y only, while projected
    // points take their z from the position along a-b.
    const auto a = V<T>(0, 0, 0), b = V<T>(2, 0, 10);
    EXPECT_NEAR(XDistancePointLine(V<T>(5, 1), a, b), 1, 1e-6);
    EXPECT_NEAR(XDistancePointSegment(V<T>(1, 1), a, b), 1, 1e-6);
    // Before a and beyond b the nearest point is the end itself, one unit away on each axis, hence
    // sqrt(2). The distance to the whole line would be 1.
    EXPECT_NEAR(XDistancePointSegment(V<T>(-1, 1), a, b), std::sqrt(2.0), 1e-6);
    EXPECT_NEAR(XDistancePointSegment(V<T>(3, -1), a, b), std::sqrt(2.0), 1e-6);
    XVertex3<T> out;
    XProjectPointOnLine(V<T>(1, 5), a, b, out);
    EXPECT_NEAR(out.x, 1, 1e-6);
    EXPECT_NEAR(out.y, 0, 1e-6);
    EXPECT_NEAR(out.z, 5, 1e-5);
    // The line form extrapolates: x = 3 is 1.5 times the way from a to b, so z becomes 15. The
    // segment form below stops at b for the same point.
    XProjectPointOnLine(V<T>(3, 5), a, b, out);
    EXPECT_NEAR(out.z, 15, 1e-5);
    XClosestPointOnSegment(V<T>(3, 5), a, b, out);
    EXPECT_EQ(out, b);
    XClosestPointOnSegment(V<T>(-3, 5), a, b, out);
    EXPECT_EQ(out, a);
    // An inner point is interpolated: 0.5 of 2 is a quarter of the way, and a quarter of 10 is
    // 2.5.
    XClosestPointOnSegment(V<T>(0.5, 5), a, b, out);
    EXPECT_NEAR(out.z, 2.5, 1e-5);
}

TYPED_TEST(XGeometryTest, HitTestPolyline)
{
    using T = TypeParam;
    auto v = Poly<T>({{0, 0}, {10, 0}, {10, 10}});
    PtrArray<T> ptrs(v);
    struct Case {
        const char* label;
        double p[2];
        double tol;
        bool closed;
        // kind is 0 for no hit, 1 for a vertex and 2 for a segment. index is that vertex or the
        // segment's first vertex, and -1 without a hit; the closing segment of three points has
        // index 2.
        int kind, index;
    };
    // Vertices win over segments: (0.5, 0.5) is nearer to the first segment but still reports
    // vertex 0. The vertex test works per axis and includes the limit, so (11, 11) hits (10, 10)
    // with tolerance 1 although the distance is about 1.41. The segment test uses the true
    // distance and excludes the limit.
    const Case single[] = {
        {"vertex before segment", {0.5, 0.5}, 1, false, 1, 0},
        {"vertex at exactly tol", {11, 11}, 1, false, 1, 2},
        {"segment at exactly tol is no hit", {5, 1}, 1, false, 0, -1},
        {"segment within tol", {5, 1}, 1.5, false, 2, 0},
        {"second segment", {9, 5}, 1.5, false, 2, 1},
        {"closing segment", {5, 5}, 0.1, true, 2, 2},
        {"closing segment when open", {5, 5}, 0.1, false, 0, -1},
    };
    for (const Case& c : single) {
        SCOPED_TRACE(c.label);
        const auto p = V<T>(c.p[0], c.p[1]);
        const XHitResult r1 = XHitTestPolyline(p, v.data(), 3, T(c.tol), c.closed);
        const XHitResult r2 = XHitTestPolyline(p, ptrs.a, T(c.tol), c.closed);
        EXPECT_EQ(r1.kind, c.kind);
        EXPECT_EQ(r1.index, c.index);
        EXPECT_EQ(r2.kind, c.kind);
        EXPECT_EQ(r2.index, c.index);
    }
    // Two tolerances are inclusive on the closest point.
    const XHitResult box = XHitTestPolyline(V<T>(5, 1), v.data(), 3, T(0), T(1), false);
    EXPECT_EQ(box.kind, 2);
    EXPECT_EQ(box.index, 0);
    // The closest point is (5, 0), one unit away in y, so a y tolerance of 0.5 is too small while
    // 1 was just enough.
    const XHitResult boxPtr = XHitTestPolyline(V<T>(5, 1), ptrs.a, T(0), T(0.5), false);
    EXPECT_EQ(boxPtr.kind, 0);
    EXPECT_EQ(boxPtr.index, -1);
    // With no vertices there is nothing to hit, even with a closed outline and a huge tolerance.
    const XHitResult none = XHitTestPolyline(V<T>(5, 1), v.data(), 0, T(100), true);
    EXPECT_EQ(none.kind, 0);
    EXPECT_EQ(none.index, -1);
}

TYPED_TEST(XGeometryTest, Ellipses)
{
    using T = TypeParam;
    EXPECT_TRUE(XPointInEllipse(V<T>(1.9, 0), T(0), T(0), T(2), T(1), T(0)));
    EXPECT_FALSE(XPointInEllipse(V<T>(0, 1.1), T(0), T(0), T(2), T(1), T(0)));
    // The rotation is in degrees; 90 turns the long half-axis of 2 onto y, so (0, 1.9) is now
    // inside.
    EXPECT_TRUE(XPointInEllipse(V<T>(0, 1.9), T(0), T(0), T(2), T(1), T(90)));
    EXPECT_TRUE(XPointInEllipse(V<T>(11, 10), T(10), T(10), T(2), T(1), T(0)));
    EXPECT_TRUE(XPointOnEllipse(V<T>(2, 0), T(0), T(0), T(2), T(1), T(0), T(0.1)));
    // Only the outline counts here, so a point well inside fails just like one well outside.
    EXPECT_FALSE(XPointOnEllipse(V<T>(1, 0), T(0), T(0), T(2), T(1), T(0), T(0.1)));
    EXPECT_FALSE(XPointOnEllipse(V<T>(3, 0), T(0), T(0), T(2), T(1), T(0), T(0.1)));
    EXPECT_TRUE(XPointOnEllipse(V<T>(0, 2), T(0), T(0), T(2), T(1), T(90), T(0.1)));

    // Gives points exactly on the unit circle up to rounding, so the distance tolerance is met and
    // each arc case is decided by its angles alone.
    auto at = [](double deg) {
        const double r = deg * 3.14159265358979323846 / 180;
        return V<T>(std::cos(r), std::sin(r));
    };
    struct Case {
        const char* label;
        double angle, start, end, rotation;
        bool on;
    };
    // An arc whose start is greater than its end runs through 0, and limits beyond the full circle
    // are clamped, so -20..400 covers everything. Arc angles are measured in the ellipse's own
    // frame: with rotation 30, the point at 120 has angle 90 and lies in 80..100, while the point
    // at 90 has angle 60 and does not.
    const Case cases[] = {
        {"355 in 350..10", 355, 350, 10, 0, true},
        {"5 in 350..10", 5, 350, 10, 0, true},
        {"180 not in 350..10", 180, 350, 10, 0, false},
        {"equal ends: whole ellipse", 180, 40, 40, 0, true},
        {"plain arc", 45, 30, 60, 0, true},
        {"outside plain arc", 90, 30, 60, 0, false},
        {"ends clamped", 100, -20, 400, 0, true},
        {"rotated arc", 120, 80, 100, 30, true},
        {"rotated arc, unrotated angle", 90, 80, 100, 30, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(XPointOnEllipseArc(at(c.angle), T(0), T(0), T(1), T(1), T(c.rotation), T(0.1), T(c.start),
                                     T(c.end)),
                  c.on);
    }
}

// The inputs stay double for both type parameters, so the two runs check the same calls.
TYPED_TEST(XGeometryTest, RectangleAndBox)
{
    using T = TypeParam;
    (void)sizeof(T);
    struct Case {
        const char* label;
        double rect[4], tri[6];
        bool overlaps;
    };
    // In "edges cross only" no corner of either shape lies in the other: at y = 2 the triangle
    // spans x from 4.2 to 5.8, while the rectangle's corners are at 0 and 10. Testing corners
    // alone would miss it. Sharing a single point counts as overlap.
    const Case cases[] = {
        {"triangle inside", {0, 0, 10, 10}, {1, 1, 2, 1, 1, 2}, true},
        {"rectangle inside", {1, 1, 2, 2}, {0, 0, 10, 0, 0, 10}, true},
        {"edges cross only", {0, 2, 10, 3}, {4, 0, 6, 0, 5, 10}, true},
        {"disjoint", {0, 0, 1, 1}, {5, 5, 6, 5, 5, 6}, false},
        {"touching corner", {0, 0, 1, 1}, {1, 1, 2, 1, 1, 2}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const double* r = c.rect;
        const double* t = c.tri;
        EXPECT_EQ(XRectOverlapsTriangle(r[0], r[1], r[2], r[3], t[0], t[1], t[2], t[3], t[4], t[5]), c.overlaps);
    }
    const XVertex3<double> lo(0, 0, 0), hi(1, 1, 0);
    // The border belongs to the box, and z is not compared: 5 lies outside the box's z range of 0
    // to 0.
    EXPECT_TRUE(XPointInBox(XVertex3<double>(1, 0, 5), lo, hi));
    EXPECT_FALSE(XPointInBox(XVertex3<double>(1.5, 0, 0), lo, hi));
    // Every ordered comparison with NaN is false, so the test must treat a failed comparison as
    // outside. This applies to a NaN in the point as well as in a corner of the box.
    EXPECT_FALSE(XPointInBox(XVertex3<double>(NAN, 0.5, 0), lo, hi));
    EXPECT_FALSE(XPointInBox(XVertex3<double>(0.5, 0.5, 0), XVertex3<double>(NAN, 0, 0), hi));
}

TEST(XRasterizeLine, LinesAndTheirReverses)
{
    struct Case {
        const char* label;
        int x0, y0, x1, y1;
        std::vector<std::pair<int, int>> pixels;
    };
    // A line has max(|dx|, |dy|) + 1 pixels, both ends included. For (0,0) to (3,1) the exact
    // heights are 0, 0.33, 0.67 and 1, which round to 0, 0, 1, 1.
    const Case cases[] = {
        {"x-major", 0, 0, 3, 1, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
        {"y-major", 0, 0, 1, 3, {{0, 0}, {0, 1}, {1, 2}, {1, 3}}},
        {"45 degrees is y-major", 0, 0, 2, 2, {{0, 0}, {1, 1}, {2, 2}}},
        {"x-major falling", 0, 0, 3, -1, {{0, 0}, {1, 0}, {2, -1}, {3, -1}}},
        {"y-major leaning left", 0, 0, -1, 3, {{0, 0}, {0, 1}, {-1, 2}, {-1, 3}}},
        {"horizontal", 2, 5, 6, 5, {{2, 5}, {3, 5}, {4, 5}, {5, 5}, {6, 5}}},
        {"vertical", 1, 1, 1, 3, {{1, 1}, {1, 2}, {1, 3}}},
        {"single point", 4, 4, 4, 4, {{4, 4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const int n = static_cast<int>(c.pixels.size());
        ASSERT_EQ(XLinePointCount(c.x0, c.y0, c.x1, c.y1), n);
        // The buffers are one element longer than needed and filled with -99, a value no case
        // produces, so that a write past the count shows up in xs[n].
        std::vector<int> xs(n + 1, -99), ys(n + 1, -99);
        ASSERT_EQ(XRasterizeLine(c.x0, c.y0, c.x1, c.y1, xs.data(), ys.data()), n);
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(xs[i], c.pixels[i].first) << i;
            EXPECT_EQ(ys[i], c.pixels[i].second) << i;
        }
        EXPECT_EQ(xs[n], -99);
        // The reverse gives the same pixels in reverse order.
        ASSERT_EQ(XRasterizeLine(c.x1, c.y1, c.x0, c.y0, xs.data(), ys.data()), n);
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(xs[i], c.pixels[n - 1 - i].first) << i;
            EXPECT_EQ(ys[i], c.pixels[n - 1 - i].second) << i;
        }
    }
}

TEST(XRasterizeLine, LongLinesWorkIn64Bits)
{
    // Regression: the count and the walk overflowed 32 bits.
    EXPECT_EQ(XLinePointCount(INT_MIN, 0, INT_MAX, 0), 0);
    EXPECT_EQ(XLinePointCount(0, INT_MIN, 0, INT_MAX), 0);
    // The largest count that still fits: INT_MAX - 2 minus -1, plus 1, is exactly INT_MAX. Two
    // pixels more, in the next check, no longer fit in an int and give 0.
    EXPECT_EQ(XLinePointCount(-1, 0, INT_MAX - 2, 0), INT_MAX);
    EXPECT_EQ(XLinePointCount(-1, 0, INT_MAX, 0), 0);
    int x = -5, y = -5;
    // A count that does not fit also means that nothing is written, so single integers are enough
    // as buffers here and must keep their -5.
    EXPECT_EQ(XRasterizeLine(INT_MIN, 0, INT_MAX, 1, &x, &y), 0);
    EXPECT_EQ(x, -5);
    EXPECT_EQ(y, -5);
    // Far-apart end points with a short count still walk exactly.
    std::vector<int> xs(3), ys(3);
    // The line runs up to INT_MAX in x and starts at INT_MIN in y, so a step beyond its last pixel
    // or a doubled coordinate would not fit in 32 bits.
    ASSERT_EQ(XRasterizeLine(INT_MAX - 2, INT_MIN, INT_MAX, INT_MIN + 2, xs.data(), ys.data()), 3);
    EXPECT_EQ(xs[2], INT_MAX);
    EXPECT_EQ(ys[2], INT_MIN + 2);
}

TEST(XTriangleArea, HeronWithoutNaN)
{
    EXPECT_DOUBLE_EQ(XTriangleArea({0, 0, 0}, {1, 0, 0}, {0, 1, 0}), 0.5);
    // This triangle lies in the plane x = 0, so the area has to include z; from x and y alone it
    // would be 0.
    EXPECT_NEAR(XTriangleArea({0, 0, 0}, {0, 2, 0}, {0, 0, 2}), 2.0, 1e-12);
    // Regression: thin triangles gave NaN when rounding made the product negative.
    for (int i = 1; i < 200; ++i) {
        // The three points lie on one line, so the exact area is 0 and the longest side equals the
        // sum of the other two. Rounding can push that difference slightly below zero, and the
        // square root of a negative product would be NaN. The upper bound grows with t * t, as
        // areas do.
        const double t = i * 0.1;
        const double area = XTriangleArea({0, 0, 0}, {t, t * 0.3, 0}, {3 * t, 0.9 * t, 0});
        EXPECT_TRUE(std::isfinite(area)) << t;
        EXPECT_GE(area, 0.0) << t;
        EXPECT_LT(area, 1e-6 * t * t) << t;
    }
}

}  // namespace
}  // namespace Veltrane::QOV::CG
