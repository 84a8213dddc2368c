/*
 * Checks the chart's geometry helpers: rectangle and footprint tests, segment crossing, clipping
 * to the viewport and the placing of label anchors. Tables hold cases worked out by hand, and for
 * overlap and clipping a second, independent method in the test has to agree with the result. The
 * overlap check leans on IsPointInRect, so a fault there shows up in both tests. Cases that depend
 * on a view fill an XTacchartDrawArgs through SetUpArgs, which fixes the viewport, the centre and
 * the degrees a pixel.
 */
#include "Source/QOVtacchart/XTacchartGeometry.h"

#include "tests/Source/QOVtacchart/TacchartTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace Veltrane::QOV::TACCHART {
namespace {

using V2 = XVertex2<double>;

TEST(XTacchartGeometry, PointInRect)
{
    struct Case {
        const char* label;
        V2 p;
        bool in;
    };
    // The rectangle is closed: edges and corners count as inside, without any tolerance, so -1e-12
    // is already out. NaN has to come out as outside.
    const Case kCases[] = {
        {"inside", {1, 1}, true},          {"min corner", {0, 0}, true},   {"max corner", {2, 3}, true},
        {"west edge", {0, 2}, true},       {"north edge", {1, 3}, true},   {"west of", {-1e-12, 1}, false},
        {"north of", {1, 3.0000001}, false}, {"NaN", {NAN, 1}, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(IsPointInRect(c.p, {0, 0}, {2, 3}), c.in);
    }
}

// Brute force: some point of a fine lattice over both rectangles' bounds lies in both.
bool BruteOverlap(V2 aMin, V2 aMax, V2 bMin, V2 bMax)
{
    // Only the corners of the would-be intersection are tried, which is enough for closed boxes.
    // For x ranges 0..1 and 1.5..2 the candidates are 1.5, which is not in the first, and 1, which
    // is not in the second, so none is found.
    const double x0 = std::max(aMin.x, bMin.x), x1 = std::min(aMax.x, bMax.x);
    const double y0 = std::max(aMin.y, bMin.y), y1 = std::min(aMax.y, bMax.y);
    for (double x : {x0, x1})
        for (double y : {y0, y1}) {
            const V2 p(x, y);
            if (IsPointInRect(p, aMin, aMax) && IsPointInRect(p, bMin, bMax))
                return true;
        }
    return false;
}

TEST(XTacchartGeometry, RectOverlapTable)
{
    struct Case {
        const char* label;
        V2 aMin, aMax, bMin, bMax;
        bool overlap;
    };
    const Case kCases[] = {
        {"crossing bars", {0, 4}, {10, 6}, {4, 0}, {6, 10}, true},
        {"thin bar between the old sample rows", {0, 4.9}, {10, 5.1}, {4, 0}, {6, 10}, true},
        {"very thin bar", {0, 1.0}, {10, 1.0000001}, {4, 0}, {6, 10}, true},
        {"B inside A", {0, 0}, {10, 10}, {2, 2}, {3, 3}, true},
        {"A inside B", {2, 2}, {3, 3}, {0, 0}, {10, 10}, true},
        {"touching edge", {0, 0}, {1, 1}, {1, 0}, {2, 1}, true},
        {"touching corner", {0, 0}, {1, 1}, {1, 1}, {2, 2}, true},
        {"disjoint in x", {0, 0}, {1, 1}, {1.5, 0}, {2, 1}, false},
        {"disjoint in y", {0, 0}, {1, 1}, {0, 1.5}, {1, 2}, false},
        {"degenerate B on A", {0, 0}, {1, 1}, {0.5, -1}, {0.5, 2}, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(IsRectOverlapped(c.aMin, c.aMax, c.bMin, c.bMax), c.overlap);
        EXPECT_EQ(IsRectOverlapped(c.bMin, c.bMax, c.aMin, c.aMax), c.overlap) << "symmetric";
        EXPECT_EQ(BruteOverlap(c.aMin, c.aMax, c.bMin, c.bMax), c.overlap) << "brute force agrees";
    }
    // A fixed seed repeats the same 5000 pairs on each run, so the index printed on failure is
    // enough to find the pair again.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> d(0, 12);  // a small lattice makes touching cases common
    for (int i = 0; i < 5000; ++i) {
        auto box = [&](V2& mn, V2& mx) {
            int x0 = d(rng), x1 = d(rng), y0 = d(rng), y1 = d(rng);
            // Sorting the coordinates gives valid boxes. Two equal draws give a box of zero width
            // or height, which is a wanted case too.
            mn = V2(std::min(x0, x1), std::min(y0, y1)), mx = V2(std::max(x0, x1), std::max(y0, y1));
        };
        V2 a0, a1, b0, b1;
        box(a0, a1), box(b0, b1);
        ASSERT_EQ(IsRectOverlapped(a0, a1, b0, b1), BruteOverlap(a0, a1, b0, b1)) << i;
    }
}

TEST(XTacchartGeometry, FootprintAcrossTheAntimeridian)
{
    XSmartPtr<Testing::XTestScale> scale(new Testing::XTestScale(10.0, 0.05));
    XTacchartDrawArgs args;
    // 200 x 100 pixels of 0.05 degrees: longitudes -180..-170.
    Testing::SetUpArgs(args, scale, 200, 100, -175.0, 0.0);
    // The longitudes are compared modulo whole turns: 179..181 less 360 is -181..-179, which
    // reaches into the view at -180. The next case takes off 3 * 360 = 1080 from 899..901 and
    // lands on the same range.
    EXPECT_TRUE(IsFootprintInView(args, {179, -1}, {181, 1})) << "the copy one turn west";
    EXPECT_TRUE(IsFootprintInView(args, {179 + 720, -1}, {181 + 720, 1})) << "three turns east";
    EXPECT_FALSE(IsFootprintInView(args, {170, -1}, {175, 1}));
    EXPECT_FALSE(IsFootprintInView(args, {-175, 10}, {-174, 11})) << "north of the view";
    args.m_eProjection = static_cast<XTacchartDrawArgs::Projection>(1);
    EXPECT_FALSE(IsFootprintInView(args, {-175, -1}, {-174, 1})) << "another projection";
    args.m_eProjection = XTacchartDrawArgs::PROJECTION_GEOGRAPHIC;
}

TEST(XTacchartGeometry, SegmentTable)
{
    struct Case {
        const char* label;
        V2 p1, p2, p3, p4;
        bool meet;
        V2 at;
    };
    // Collinear segments can share many points, so the table pins down which one is reported. P1
    // wins if it lies on the second segment: in that case (2, 0) is on both as well, yet (1, 0) is
    // expected. Otherwise it is an end of the second that lies on the first.
    const Case kCases[] = {
        {"crossing", {0, 0}, {2, 2}, {0, 2}, {2, 0}, true, {1, 1}},
        {"touching at an end", {0, 0}, {1, 1}, {1, 1}, {2, 0}, true, {1, 1}},
        {"T at an end", {0, 0}, {2, 0}, {1, 0}, {1, 5}, true, {1, 0}},
        {"apart", {0, 0}, {1, 1}, {3, 0}, {4, -1}, false, {}},
        {"parallel", {0, 0}, {2, 0}, {0, 1}, {2, 1}, false, {}},
        {"collinear apart", {0, 0}, {1, 0}, {5, 0}, {7, 0}, false, {}},
        {"collinear apart vertical", {0, 0}, {0, 1}, {0, 5}, {0, 7}, false, {}},
        {"collinear overlapping: nearer end of the second", {0, 0}, {4, 0}, {6, 0}, {2, 0}, true, {2, 0}},
        {"collinear, P1 on the second", {1, 0}, {4, 0}, {0, 0}, {2, 0}, true, {1, 0}},
        {"collinear touching at an end", {0, 0}, {1, 0}, {1, 0}, {3, 0}, true, {1, 0}},
        {"two equal points", {1, 1}, {1, 1}, {1, 1}, {1, 1}, true, {1, 1}},
        {"two different points", {1, 1}, {1, 1}, {2, 1}, {2, 1}, false, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        // A marker value outside all the cases, to show that the output is left alone when the
        // segments do not meet.
        V2 out(-99, -99);
        EXPECT_EQ(IntersectSegments(c.p1, c.p2, c.p3, c.p4, out), c.meet);
        if (c.meet) {
            EXPECT_NEAR(out.x, c.at.x, 1e-12);
            EXPECT_NEAR(out.y, c.at.y, 1e-12);
        } else {
            EXPECT_EQ(out.x, -99.0) << "untouched";
        }
    }
    // Edge i starts at corner i, so edge 3 runs from (0, 10) back to (0, 0), the left side; -1
    // skips none. A segment wholly inside crosses no edge, so the answer says nothing about
    // containment.
    const V2 quad[4] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    EXPECT_TRUE(SegmentCrossesQuad(quad, -1, {-1, 5}, {5, 5}));
    EXPECT_FALSE(SegmentCrossesQuad(quad, 3, {-1, 5}, {5, 5})) << "only the skipped left edge is met";
    EXPECT_FALSE(SegmentCrossesQuad(quad, -1, {2, 2}, {5, 5}));
}

// Liang-Barsky against the closed box [x0, x1] x [y0, y1]: the parameters of
// the part inside, false when none.
bool ClipParams(V2 p, V2 q, double x0, double y0, double x1, double y1, double& t0, double& t1)
{
    // Starts with the whole segment and narrows it edge by edge: a negative P means entering
    // across that edge and raises t0, a positive one means leaving and lowers t1. For (-30, 20) to
    // (250, 70) in 199 x 99, t0 is 30 / 280 = 0.107 and t1 is 229 / 280 = 0.818.
    t0 = 0.0, t1 = 1.0;
    const double dx = q.x - p.x, dy = q.y - p.y;
    const double P[4] = {-dx, dx, -dy, dy}, Q[4] = {p.x - x0, x1 - p.x, p.y - y0, y1 - p.y};
    for (int i = 0; i < 4; ++i) {
        // Parallel to this edge: the division below would be by zero, and only the side on which
        // the segment lies matters.
        if (P[i] == 0.0) {
            if (Q[i] < 0.0)
                return false;
            continue;
        }
        const double r = Q[i] / P[i];
        if (P[i] < 0.0)
            t0 = std::max(t0, r);
        else
            t1 = std::min(t1, r);
    }
    return t0 <= t1;
}

TEST(XTacchartGeometry, ClipSegmentToViewportTable)
{
    XSmartPtr<Testing::XTestScale> scale(new Testing::XTestScale);
    XTacchartDrawArgs args;
    Testing::SetUpArgs(args, scale, 200, 100, 0.0, 0.0);  // corners (0, 0)..(199, 99)
    struct Case {
        const char* label;
        V2 p1, p2;
        bool bInsidePart;  // the result is the part inside (else P1 moved to the crossing, P2 kept)
    };
    const Case kCases[] = {
        {"both ends outside, crossing", {-30, 20}, {250, 70}, true},
        {"both outside, steep", {80, -40}, {120, 150}, true},
        {"only P2 inside", {-50, 50}, {100, 40}, true},
        {"only P2 inside, from above", {60, -30}, {80, 60}, true},
        {"only P1 inside: the part outside", {100, 50}, {300, 60}, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        // Copies, because the function moves the points in place and the originals are needed for
        // the comparison.
        V2 a = c.p1, b = c.p2;
        ASSERT_TRUE(ClipSegmentToViewport(args, a, b));
        double t0 = 0, t1 = 0;
        ASSERT_TRUE(ClipParams(c.p1, c.p2, 0, 0, 199, 99, t0, t1));
        auto at = [&](double t) { return V2(c.p1.x + t * (c.p2.x - c.p1.x), c.p1.y + t * (c.p2.y - c.p1.y)); };
        if (c.bInsidePart) {
            const V2 e0 = at(t0), e1 = at(t1);
            EXPECT_NEAR(a.x, e0.x, 1e-9);
            EXPECT_NEAR(a.y, e0.y, 1e-9);
            EXPECT_NEAR(b.x, e1.x, 1e-9);
            EXPECT_NEAR(b.y, e1.y, 1e-9);
        } else {
            // With P1 inside, the leaving parameter gives the crossing. From (100, 50) to (300,
            // 60) it is 99 / 200 = 0.495, so P1 moves to (199, 54.95) and P2 stays where it was.
            const V2 e1 = at(t1);
            EXPECT_NEAR(a.x, e1.x, 1e-9);
            EXPECT_NEAR(a.y, e1.y, 1e-9);
            EXPECT_EQ(b.x, c.p2.x);
            EXPECT_EQ(b.y, c.p2.y);
        }
    }
    V2 a(10, 10), b(20, 20);
    // False means that no edge was met, not that the segment is out of sight; a caller still has
    // to draw one that lies inside.
    EXPECT_FALSE(ClipSegmentToViewport(args, a, b)) << "inside, no edge met";
    EXPECT_EQ(a.x, 10.0);
}

TEST(XTacchartGeometry, LabelAnchors)
{
    XSmartPtr<Testing::XTestScale> scale(new Testing::XTestScale);
    {
        SCOPED_TRACE("azimuth 0 changes nothing");
        XTacchartDrawArgs args;
        Testing::SetUpArgs(args, scale, 200, 100, 0.0, 0.0);
        XVertex3<double> a1(-500, 0, 0), a2(500, 0, 0);
        // Marker values: with azimuth 0 the call succeeds but must write neither the anchors nor
        // the fractions.
        V2 f1(9, 9), f2(9, 9);
        EXPECT_TRUE(ClipLabelAnchors(args, a1, a2, f1, f2));
        EXPECT_EQ(a1.x, -500.0);
        EXPECT_EQ(f1.x, 9.0);
        EXPECT_EQ(f2.y, 9.0);
    }
    XTacchartDrawArgs args;
    args.SetAzimuth(XAngle::FromDegree(30));
    Testing::SetUpArgs(args, scale, 200, 100, 0.0, 0.0);
    struct Case {
        const char* label;
        V2 s1, s2;  // screen ends inside the viewport
        V2 f1, f2;
    };
    // Each axis gives 0, 0.5 or 1 on its own. In x, 0 belongs to the left edge and 1 to the right;
    // y runs upwards, so the top edge gives 1 and the bottom 0. Away from the edges it is 0.5.
    const Case kCases[] = {
        {"3 px from the left edge", {3, 50}, {100, 50}, {0, 0.5}, {0.5, 0.5}},
        {"3 px from the top edge", {100, 3}, {100, 50}, {0.5, 1}, {0.5, 0.5}},
        {"near the right and bottom", {197, 50}, {100, 97}, {1, 0.5}, {0.5, 0}},
        {"in the middle", {50, 50}, {150, 50}, {0.5, 0.5}, {0.5, 0.5}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        XVertex3<double> a1, a2;
        // The ends are chosen in screen pixels, where closeness to an edge is easy to see, and
        // turned into world coordinates through the same rotated view.
        ASSERT_TRUE(args.ScreenToWorld(c.s1, a1));
        ASSERT_TRUE(args.ScreenToWorld(c.s2, a2));
        V2 f1, f2;
        EXPECT_TRUE(ClipLabelAnchors(args, a1, a2, f1, f2));
        EXPECT_EQ(f1.x, c.f1.x);
        EXPECT_EQ(f1.y, c.f1.y);
        EXPECT_EQ(f2.x, c.f2.x);
        EXPECT_EQ(f2.y, c.f2.y);
    }
    // A line across the whole view: both ends land on the viewport, the left one a pixel inside.
    XVertex3<double> a1, a2;
    ASSERT_TRUE(args.ScreenToWorld({-100, 50}, a1));
    ASSERT_TRUE(args.ScreenToWorld({300, 50}, a2));
    V2 f1, f2;
    ClipLabelAnchors(args, a1, a2, f1, f2);
    V2 s1, s2;
    // The anchors were moved in world coordinates, so they are taken back to the screen to compare
    // them with the viewport's edges.
    ASSERT_TRUE(args.WorldToScreen(a1, s1));
    ASSERT_TRUE(args.WorldToScreen(a2, s2));
    EXPECT_NEAR(s1.x, 1.0, 1e-9);
    EXPECT_NEAR(s2.x, 199.0, 1e-9);
    EXPECT_EQ(f1.x, 0.0);
    EXPECT_EQ(f2.x, 1.0);
}

}  // namespace
}  // namespace Veltrane::QOV::TACCHART
