/*
 * Exercises the Delaunay triangulation, its constrained form, the x-order index sort and the
 * circumcircle helper, both on hand-made inputs and on seeded random points. Results are judged by
 * properties (empty circumcircles, nonzero areas, no edge crossing a constraint) and, for one
 * large set, by comparison with scipy through an external python3 run. A Delaunay mesh built
 * inside a finite super-triangle can lack thin hull triangles, so helpers here rebuild that
 * super-triangle and accept a missing triangle or edge only when its circle reaches a super
 * vertex. The same reasoning is applied to the vertex pockets on either side of a constraint.
 */
#include "drawing/cg/XDelaunay.h"

#include "drawing/cg/XGeometry.h"
#include "foundation/XThread.h"
#include "tests/drawing/cg/CgReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <vector>

namespace Veltrane::QOV::CG {
namespace {

using Tri = std::array<int, 3>;

// Gives a key that ignores which vertex comes first and which way the triangle turns, so triangles
// from different sources can be compared or put in a set.
Tri Sorted(const tagXTriangle& t)
{
    Tri s{t.p1, t.p2, t.p3};
    std::sort(s.begin(), s.end());
    return s;
}

// A fixed seed makes each test see the same points on every run. Scale and offset apply to x and y
// only: scale 2 and offset 6 give coordinates from 6 to 8, while z stays between 0 and 1.
std::vector<XVertex3<double>> RandomPoints(int n, unsigned seed, double scale = 1.0, double offset = 0.0)
{
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<XVertex3<double>> p(static_cast<size_t>(n));
    for (auto& v : p)
        v = {offset + scale * u(rng), offset + scale * u(rng), u(rng)};
    return p;
}

// Twice the signed area: positive when the vertices turn counter-clockwise, zero when they are
// collinear. Callers that add areas must take the absolute value first.
double Area2(const std::vector<XVertex3<double>>& p, const tagXTriangle& t)
{
    return XCrossProduct2D(p[t.p1], p[t.p2], p[t.p3]);
}

// No input point lies strictly inside the triangle's circumcircle (relative
// 1e-9), and the stored circle passes through its vertices.
void ExpectDelaunay(const std::vector<XVertex3<double>>& p, const XArray<tagXTriangle>& tris)
{
    for (int j = 0; j < tris.GetSize(); ++j) {
        const tagXTriangle& t = tris[j];
        // A fatal assertion leaves only this helper, not the test that called it. The zero test is
        // exact, so even a very thin triangle passes as long as its computed area is nonzero.
        ASSERT_NE(Area2(p, t), 0.0) << "zero-area triangle " << j;
        // The tolerance is 1e-9 absolute for radii up to 1 and relative above that; a radius of
        // 1e6 allows an error of 1e-3.
        for (const int v : {t.p1, t.p2, t.p3})
            EXPECT_NEAR(std::hypot(p[v].x - t.xc, p[v].y - t.yc), t.r, 1e-9 * std::max(1.0, t.r));
        // Brute force over all the points, including the triangle's own vertices. Those lie at
        // distance r up to rounding, which is why the bound below needs its slack.
        for (size_t k = 0; k < p.size(); ++k) {
            const double d = std::hypot(p[k].x - t.xc, p[k].y - t.yc);
            ASSERT_GE(d, t.r * (1 - 1e-9)) << "point " << k << " inside the circle of triangle " << j;
        }
    }
}

// Serves only as a carrier for the stop flag: the test calls Stop() and passes the object in
// without ever starting a thread.
class StopAtOnce : public XThread {
public:
    void Process() override {}
};

// Keeps the percentages in the order they are reported. The vector has no lock; the test reads it
// only after the triangulation has returned.
class ProgressRecorder : public XThread {
public:
    void Process() override {}
    void OnMessagePercent(int nPercent) override { seen.push_back(nPercent); }
    std::vector<int> seen;
};

TEST(XDelaunayTriangulate, SmallCases)
{
    XArray<tagXTriangle> tris;
    // No points at all is a failure, whereas one or two points are a success with an empty result,
    // so callers have to tell the two apart by the return value.
    EXPECT_FALSE(XDelaunayTriangulate(nullptr, 0, tris));
    const std::vector<XVertex3<double>> one{{1, 2, 0}}, two{{0, 0, 0}, {1, 1, 0}};
    EXPECT_TRUE(XDelaunayTriangulate(one.data(), 1, tris));
    EXPECT_EQ(tris.GetSize(), 0);
    EXPECT_TRUE(XDelaunayTriangulate(two.data(), 2, tris));
    EXPECT_EQ(tris.GetSize(), 0);

    const std::vector<XVertex3<double>> three{{0, 0, 0}, {3, 0, 0}, {1, 2, 0}};
    ASSERT_TRUE(XDelaunayTriangulate(three.data(), 3, tris));
    ASSERT_EQ(tris.GetSize(), 1);
    EXPECT_EQ(Sorted(tris[0]), (Tri{0, 1, 2}));
    ExpectDelaunay(three, tris);

    const std::vector<XVertex3<double>> square{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    // The array still holds the triangle from the previous call, so a size of 2 also shows that
    // results replace the old content instead of being appended.
    ASSERT_TRUE(XDelaunayTriangulate(square.data(), 4, tris));
    ASSERT_EQ(tris.GetSize(), 2);
    // The four corners share one circle, so either diagonal is a valid split. The test therefore
    // checks only what both splits have in common: doubled areas of 1 + 1 = 2, and all four
    // corners in use.
    EXPECT_DOUBLE_EQ(std::abs(Area2(square, tris[0])) + std::abs(Area2(square, tris[1])), 2.0);
    std::set<int> used;
    for (int j = 0; j < 2; ++j)
        for (const int v : Sorted(tris[j]))
            used.insert(v);
    EXPECT_EQ(used.size(), 4u);
}

TEST(XDelaunayTriangulate, DegenerateInput)
{
    struct Case {
        const char* label;
        std::vector<XVertex3<double>> points;
    };
    // None of these sets spans any area, so the expected outcome is success with no triangles, not
    // an error.
    const Case cases[] = {
        {"all collinear", {{0, 0, 0}, {1, 1, 0}, {2, 2, 0}, {5, 5, 0}, {-1, -1, 0}}},
        {"all on one vertical", {{3, 0, 0}, {3, 1, 0}, {3, 7, 0}}},
        {"all equal", {{2, 2, 0}, {2, 2, 0}, {2, 2, 0}, {2, 2, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        XArray<tagXTriangle> tris;
        EXPECT_TRUE(XDelaunayTriangulate(c.points.data(), static_cast<int>(c.points.size()), tris));
        EXPECT_EQ(tris.GetSize(), 0);
    }
    // Duplicates never give a zero-area triangle.
    std::vector<XVertex3<double>> dup = RandomPoints(40, 7);
    // Appends copies of points 0, 3, 6 up to 27 as indices 40 to 49, so each copied position
    // exists under two different indices.
    for (int i = 0; i < 10; ++i)
        dup.push_back(dup[static_cast<size_t>(i) * 3]);
    XArray<tagXTriangle> tris;
    ASSERT_TRUE(XDelaunayTriangulate(dup.data(), static_cast<int>(dup.size()), tris));
    EXPECT_GT(tris.GetSize(), 0);
    for (int j = 0; j < tris.GetSize(); ++j)
        EXPECT_NE(Area2(dup, tris[j]), 0.0) << j;
}

TEST(XDelaunayTriangulate, TinyAndHugeSpans)
{
    // The offset is three times the scale, which puts the points between 3 and 4 times the scale
    // on both axes. This catches tolerances that are fixed instead of following the size of the
    // data.
    for (const double scale : {1e-6, 1.0, 1e9}) {
        SCOPED_TRACE(scale);
        const auto p = RandomPoints(200, 11, scale, scale * 3);
        XArray<tagXTriangle> tris;
        ASSERT_TRUE(XDelaunayTriangulate(p.data(), 200, tris));
        // A full triangulation of n points with h on the hull has 2n - 2 - h triangles, here 398 -
        // h. The bound of 300 leaves room for the hull points and for hull triangles lost to the
        // super-triangle.
        EXPECT_GT(tris.GetSize(), 300);
        ExpectDelaunay(p, tris);
    }
}

TEST(XDelaunayTriangulate, NonFiniteCoordinatesNeitherCrashNorHang)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const double bad : {nan, inf, -inf}) {
        // The points are rebuilt for each bad value, and x and y are spoiled in different points
        // so that each axis meets the value separately.
        auto p = RandomPoints(50, 3);
        p[10].x = bad;
        p[20].y = bad;
        XArray<tagXTriangle> tris;
        (void)XDelaunayTriangulate(p.data(), 50, tris);
        // Nothing is promised about the mesh itself, so the return value is ignored and only the
        // size is bounded, at four triangles per point: 4 * 50 = 200.
        EXPECT_LE(tris.GetSize(), 200);
        std::vector<XVertex3<float>> pf;
        for (const auto& v : p)
            pf.push_back({static_cast<float>(v.x), static_cast<float>(v.y), 0.f});
        (void)XDelaunayTriangulatef(pf.data(), 50, tris);
        EXPECT_LE(tris.GetSize(), 200);
    }
}

TEST(XDelaunayTriangulate, StopRequestAndProgress)
{
    const auto p = RandomPoints(100, 5);
    XArray<tagXTriangle> tris;
    StopAtOnce stopper;
    // The stop is requested before the call, so the outcome does not depend on timing. The test
    // expects a false return and makes no claim about what the array then holds.
    stopper.Stop();
    EXPECT_FALSE(XDelaunayTriangulate(p.data(), 100, tris, &stopper));

    ProgressRecorder progress;
    ASSERT_TRUE(XDelaunayTriangulate(p.data(), 100, tris, &progress));
    // There is one report per point. The values must start at 0, finish at 100 and never go down,
    // though repeats are allowed.
    ASSERT_EQ(progress.seen.size(), 100u);
    EXPECT_EQ(progress.seen.front(), 0);
    EXPECT_EQ(progress.seen.back(), 100);
    EXPECT_TRUE(std::is_sorted(progress.seen.begin(), progress.seen.end()));
    // One point: no division by zero, the whole work is done.
    progress.seen.clear();
    ASSERT_TRUE(XDelaunayTriangulate(p.data(), 1, tris, &progress));
    EXPECT_EQ(progress.seen, std::vector<int>{100});
}

TEST(XDelaunayTriangulate, FloatAndDoubleAgree)
{
    // Coordinates on a 1/1024 grid are exact in both precisions.
    std::mt19937 rng(9);
    // The raw generator output is used without a distribution, so the points are the same with
    // every standard library. The numerators stay below 2^17 and fit a float's 24-bit significand.
    std::vector<XVertex3<double>> pd;
    std::vector<XVertex3<float>> pf;
    for (int i = 0; i < 300; ++i) {
        const double x = static_cast<double>(rng() % 100000) / 1024, y = static_cast<double>(rng() % 100000) / 1024;
        pd.push_back({x, y, 0});
        pf.push_back({static_cast<float>(x), static_cast<float>(y), 0});
    }
    XArray<tagXTriangle> td, tf;
    ASSERT_TRUE(XDelaunayTriangulate(pd.data(), 300, td));
    ASSERT_TRUE(XDelaunayTriangulatef(pf.data(), 300, tf));
    ASSERT_EQ(td.GetSize(), tf.GetSize());
    // Triangles are compared position by position, with vertex order and radius exactly equal. A
    // change that reorders the output or computes the float form in lower precision would fail
    // here.
    for (int j = 0; j < td.GetSize(); ++j) {
        EXPECT_EQ(td[j].p1, tf[j].p1);
        EXPECT_EQ(td[j].p2, tf[j].p2);
        EXPECT_EQ(td[j].p3, tf[j].p3);
        EXPECT_EQ(td[j].r, tf[j].r);
    }
}

TEST(XSortIndexByX, OrderAndTies)
{
    XArray<int> index;
    EXPECT_FALSE(XSortIndexByX(static_cast<const XVertex3<double>*>(nullptr), 0, index));
    const std::vector<XVertex3<double>> distinct{{3, 0, 0}, {1, 0, 0}, {2, 0, 0}, {-1, 0, 0}};
    ASSERT_TRUE(XSortIndexByX(distinct.data(), 4, index));
    // The result lists point indices by rising x: -1, 1, 2, 3 belong to points 3, 1, 2, 0.
    EXPECT_EQ(std::vector<int>(index.GetData(), index.GetData() + 4), (std::vector<int>{3, 1, 2, 0}));
    // Equal x: each new point goes in front of the equal element the binary
    // search meets, as the sorted array itself places it.
    const std::vector<XVertex3<double>> ties{{1, 0, 0}, {1, 1, 0}, {1, 2, 0}, {0, 0, 0}, {1, 3, 0}};
    ASSERT_TRUE(XSortIndexByX(ties.data(), 5, index));
    XArraySort<XVertex3<double>> model(&XCompareVertexX);
    std::vector<int> expected;
    // The model returns the position where it placed each point, and inserting the point's index
    // at that position keeps both lists parallel. Points have to go in by rising index, because
    // the place among equal x values depends on what is already there.
    for (int i = 0; i < 5; ++i)
        expected.insert(expected.begin() + model.AddBeforeEqual(ties[i]), i);
    EXPECT_EQ(std::vector<int>(index.GetData(), index.GetData() + 5), expected);
    EXPECT_EQ(expected.front(), 3);
}

// Super-triangle of a point set, as the triangulation builds it.
std::array<XVertex3<double>, 3> SuperTriangle(const std::vector<XVertex3<double>>& p)
{
    // Starts from the first point, so the set must not be empty.
    double xmin = p[0].x, xmax = p[0].x, ymin = p[0].y, ymax = p[0].y;
    for (const auto& v : p) {
        xmin = std::min(xmin, v.x);
        xmax = std::max(xmax, v.x);
        ymin = std::min(ymin, v.y);
        ymax = std::max(ymax, v.y);
    }
    // These factors have to stay equal to those of the triangulation, or the checks would excuse
    // the wrong triangles. For points filling the unit square, dmax is 1 and the vertices are
    // (-199.5, -0.5), (200.5, -0.5) and (0.5, 200.5).
    const double dmax = std::max(xmax - xmin, ymax - ymin), xmid = (xmax + xmin) * 0.5, ymid = (ymax + ymin) * 0.5;
    return {XVertex3<double>(xmid - 200 * dmax, ymid - dmax, 0), XVertex3<double>(xmid + 200 * dmax, ymid - dmax, 0),
            XVertex3<double>(xmid, ymid + 200 * dmax, 0)};
}

// Tells whether a triangle may rightly be absent: with a super vertex inside its circle it is not
// Delaunay in the enlarged point set. The indices refer to p, and p also fixes the size of the
// super-triangle, so a pocket must be passed as its own point list. Collinear corners have no
// circle and give false.
bool CircleReachesSuperVertex(const std::vector<XVertex3<double>>& p, int a, int b, int c)
{
    double xc = 0, yc = 0, r = 0;
    if (!XCircumCircle(p[a].x, p[a].y, p[b].x, p[b].y, p[c].x, p[c].y, xc, yc, r))
        return false;
    for (const auto& s : SuperTriangle(p))
        if (std::hypot(s.x - xc, s.y - yc) <= r)
            return true;
    return false;
}

TEST(XDelaunayTriangulate, MatchesScipy)
{
    const int n = 1000;
    const auto p = RandomPoints(n, 2024);
    std::string input;
    for (const auto& v : p)
        input += test::Exact(v.x) + " " + test::Exact(v.y) + "\n";
    bool ok = false;
    const auto lines = test::RunReference("delaunay", input, ok);
    ASSERT_TRUE(ok);
    std::set<Tri> scipy;
    std::vector<std::pair<Tri, bool>> scipyList;  // triangle, on the hull
    for (const auto& line : lines) {
        int a, b, c, n0, n1, n2;
        // Lines of another shape do not yield six numbers and are skipped. The last three are
        // neighbour indices; scipy uses -1 where a side has no neighbour, which marks a hull
        // triangle.
        if (std::sscanf(line.c_str(), "T %d %d %d %d %d %d", &a, &b, &c, &n0, &n1, &n2) == 6) {
            Tri t{a, b, c};
            std::sort(t.begin(), t.end());
            scipy.insert(t);
            scipyList.push_back({t, n0 < 0 || n1 < 0 || n2 < 0});
        }
    }
    // Guards against an empty or truncated reference, against which the later loop would prove
    // little. A full mesh has 1998 - h triangles, with h the number of hull points.
    ASSERT_GT(scipy.size(), 1900u);

    XArray<tagXTriangle> tris;
    ASSERT_TRUE(XDelaunayTriangulate(p.data(), n, tris));
    ExpectDelaunay(p, tris);
    std::set<Tri> ours;
    for (int j = 0; j < tris.GetSize(); ++j) {
        ours.insert(Sorted(tris[j]));
        EXPECT_TRUE(scipy.count(Sorted(tris[j]))) << "triangle " << j << " is not scipy's";
    }
    int missing = 0;
    // The opposite direction: a scipy triangle may be absent from our mesh only if it lies on the
    // hull and its circle reaches the super-triangle. Nearly collinear hull points have such huge
    // circles.
    for (const auto& [t, onHull] : scipyList) {
        if (ours.count(t))
            continue;
        ++missing;
        EXPECT_TRUE(onHull) << "an inner scipy triangle is missing";
        EXPECT_TRUE(CircleReachesSuperVertex(p, t[0], t[1], t[2])) << "a missing triangle's circle misses the super-triangle";
    }
    // Caps the number of excused triangles, so that a mesh losing much of its border still fails.
    EXPECT_LT(missing, 50);
}

// Whether segment a-b properly crosses segment c-d (interiors meet at one point).
bool ProperlyCross(const XVertex3<double>& a, const XVertex3<double>& b, const XVertex3<double>& c,
                   const XVertex3<double>& d)
{
    // All four signs must be strict. Segments that share an end point give a zero product and do
    // not count, so mesh edges meeting at a or b, and a-b itself, are not reported as crossings.
    const double d1 = XCrossProduct2D(a, b, c), d2 = XCrossProduct2D(a, b, d);
    const double d3 = XCrossProduct2D(c, d, a), d4 = XCrossProduct2D(c, d, b);
    return ((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0));
}

// Every two vertices of a triangle are joined by one of its sides, so finding both in the same
// triangle is enough. Expects a and b to differ.
bool HasEdge(const XArray<tagXTriangle>& tris, int a, int b)
{
    for (int j = 0; j < tris.GetSize(); ++j) {
        const Tri t = Sorted(tris[j]);
        const bool hasA = std::find(t.begin(), t.end(), a) != t.end(), hasB = std::find(t.begin(), t.end(), b) != t.end();
        if (hasA && hasB)
            return true;
    }
    return false;
}

// The pocket on one side (sign +1 left, -1 right) of a-b, as the constrained
// form collects it from the plain triangulation.
std::vector<int> Pocket(const std::vector<XVertex3<double>>& p, const XArray<tagXTriangle>& plain, int a, int b,
                        int sign)
{
    // Both ends are put in first, so a result of size 2 means that this side has no vertex. The
    // set also removes vertices shared by neighbouring triangles and leaves the indices in rising
    // order.
    std::set<int> s{a, b};
    for (int j = 0; j < plain.GetSize(); ++j) {
        const tagXTriangle& t = plain[j];
        if (!XSegmentCrossesTriangle(p[a], p[b], p[t.p1], p[t.p2], p[t.p3]))
            continue;
        for (const int v : {t.p1, t.p2, t.p3}) {
            const double c = XCrossProduct2D(p[a], p[b], p[v]);
            // Vertices exactly on the line through a and b belong to neither side. For a = (0,0),
            // b = (1,0), the point (0,1) gives +1 and goes to the left pocket.
            if (c * sign > 0)
                s.insert(v);
        }
    }
    return {s.begin(), s.end()};
}

// The pocket's Delaunay triangle on edge a-b (the apex seeing a-b under the
// largest angle) had its circle reach the pocket's super-triangle.
bool PocketDroppedEdge(const std::vector<XVertex3<double>>& p, const std::vector<int>& pocket, int a, int b)
{
    std::vector<XVertex3<double>> local;
    for (const int v : pocket)
        local.push_back(p[v]);
    int best = -1;
    double bestAngle = -1;
    // By the inscribed angle theorem, the vertex seeing a-b under the largest angle spans a circle
    // that holds no other vertex of this side, so it is the Delaunay apex. best is a position
    // within the pocket, not a point index.
    for (size_t k = 0; k < pocket.size(); ++k) {
        const int v = pocket[k];
        if (v == a || v == b)
            continue;
        const double ux = p[a].x - p[v].x, uy = p[a].y - p[v].y, wx = p[b].x - p[v].x, wy = p[b].y - p[v].y;
        const double angle = std::acos((ux * wx + uy * wy) / (std::hypot(ux, uy) * std::hypot(wx, wy)));
        if (angle > bestAngle) {
            bestAngle = angle;
            best = static_cast<int>(k);
        }
    }
    if (best < 0)
        return false;
    // Translates a and b to positions in the local list, which is what the circle check indexes.
    // Both are present because Pocket puts them in first.
    const auto ia = std::find(pocket.begin(), pocket.end(), a) - pocket.begin();
    const auto ib = std::find(pocket.begin(), pocket.end(), b) - pocket.begin();
    return CircleReachesSuperVertex(local, static_cast<int>(ia), static_cast<int>(ib), best);
}

TEST(XConstrainedTriangulate, RandomConstraintsOneAtATime)
{
    const int n = 300;
    const auto p = RandomPoints(n, 77);
    XArray<tagXTriangle> plain;
    ASSERT_TRUE(XDelaunayTriangulate(p.data(), n, plain));
    std::mt19937 rng(5);
    int dropped = 0;
    for (int round = 0; round < 40; ++round) {
        const int a = static_cast<int>(rng() % n);
        // A constraint needs two different ends; on a tie the next index is taken, with 299
        // wrapping to 0.
        int b = static_cast<int>(rng() % n);
        if (a == b)
            b = (b + 1) % n;
        SCOPED_TRACE(testing::Message() << "constraint " << a << "-" << b);
        XArray<XVertex2<int>> edges;
        edges.Add({a, b});
        XArray<tagXTriangle> tris;
        ASSERT_TRUE(XConstrainedTriangulate(p.data(), n, edges, tris));
        // No mesh edge may cross the constraint, and this must hold even when the constraint
        // itself did not become an edge.
        for (int j = 0; j < tris.GetSize(); ++j) {
            const tagXTriangle& t = tris[j];
            const int e[3][2] = {{t.p1, t.p2}, {t.p2, t.p3}, {t.p3, t.p1}};
            for (const auto& k : e)
                EXPECT_FALSE(ProperlyCross(p[a], p[b], p[k[0]], p[k[1]])) << "triangle " << j << " crosses";
        }
        if (HasEdge(tris, a, b))
            continue;
        ++dropped;
        // With the edge absent, each side that has vertices must show that its own triangle on a-b
        // was lost to the pocket's super-triangle. A side holding only a and b could not have
        // formed a triangle anyway.
        for (const int sign : {1, -1}) {
            const auto pocket = Pocket(p, plain, a, b, sign);
            if (pocket.size() > 2) {
                EXPECT_TRUE(PocketDroppedEdge(p, pocket, a, b)) << "side " << sign;
            }
        }
    }
    // Only records the count in the test report; no number of dropped edges makes the test fail.
    RecordProperty("dropped", dropped);
}

TEST(XConstrainedTriangulate, EdgeCases)
{
    const auto p = RandomPoints(60, 8);
    XArray<tagXTriangle> plain, tris;
    ASSERT_TRUE(XDelaunayTriangulate(p.data(), 60, plain));
    // Regression: constraint indices outside the points were read.
    XArray<XVertex2<int>> bad;
    // Valid indices are 0 to 59, so these lie just below the range, just past its end and far
    // outside. Such constraints are skipped, and the mesh must match the plain one triangle by
    // triangle.
    bad.Add({-1, 3});
    bad.Add({3, 60});
    bad.Add({1000000, 2});
    ASSERT_TRUE(XConstrainedTriangulate(p.data(), 60, bad, tris));
    ASSERT_EQ(tris.GetSize(), plain.GetSize());
    for (int j = 0; j < tris.GetSize(); ++j)
        EXPECT_EQ(Sorted(tris[j]), Sorted(plain[j]));
    XArray<XVertex2<int>> none;
    EXPECT_FALSE(XConstrainedTriangulate(p.data(), 0, none, tris));
    // An existing mesh edge: the pockets are restored to an equivalent mesh.
    XArray<XVertex2<int>> existing;
    existing.Add({plain[0].p1, plain[0].p2});
    ASSERT_TRUE(XConstrainedTriangulate(p.data(), 60, existing, tris));
    EXPECT_TRUE(HasEdge(tris, plain[0].p1, plain[0].p2));
    // The float form agrees on points exact in float.
    std::vector<XVertex3<float>> pf;
    std::vector<XVertex3<double>> pd;
    for (const auto& v : p) {
        pf.push_back({static_cast<float>(v.x), static_cast<float>(v.y), 0});
        // The double points go through float as well, so both forms receive identical values and
        // any difference comes from the algorithm.
        pd.push_back({static_cast<float>(v.x), static_cast<float>(v.y), 0});
    }
    XArray<XVertex2<int>> one;
    one.Add({3, 40});
    XArray<tagXTriangle> td, tf;
    ASSERT_TRUE(XConstrainedTriangulate(pd.data(), 60, one, td));
    ASSERT_TRUE(XConstrainedTriangulatef(pf.data(), 60, one, tf));
    ASSERT_EQ(td.GetSize(), tf.GetSize());
    for (int j = 0; j < td.GetSize(); ++j)
        EXPECT_EQ(Sorted(td[j]), Sorted(tf[j]));
}

TEST(XCircumCircle, Cases)
{
    double xc = 0, yc = 0, r = 0;
    // In a right triangle the centre is the midpoint of the hypotenuse, here (1, 1), with radius
    // sqrt(2). Here the first two points share y; the second call has them share x.
    ASSERT_TRUE(XCircumCircle(0, 0, 2, 0, 0, 2, xc, yc, r));
    EXPECT_DOUBLE_EQ(xc, 1);
    EXPECT_DOUBLE_EQ(yc, 1);
    EXPECT_DOUBLE_EQ(r, std::sqrt(2.0));
    ASSERT_TRUE(XCircumCircle(0, 0, 0, 2, 2, 0, xc, yc, r));  // x1 = x2 takes the other form
    EXPECT_DOUBLE_EQ(xc, 1);
    // Collinear points have no circle. The vertical, horizontal and sloping lines are tried
    // separately, since equal coordinates are handled by a different form.
    EXPECT_FALSE(XCircumCircle(1, 0, 1, 1, 1, 2, xc, yc, r));
    EXPECT_FALSE(XCircumCircle(0, 1, 1, 1, 2, 1, xc, yc, r));
    EXPECT_FALSE(XCircumCircle(0, 0, 1, 1, 2, 2, xc, yc, r));
}

}  // namespace
}  // namespace Veltrane::QOV::CG
