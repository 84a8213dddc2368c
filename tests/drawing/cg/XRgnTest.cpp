/*
 * Checks XRgn by walking its pixels by index and comparing them with sets worked out by hand, from
 * a geometric condition or from XRasterizeLine. Walk ties the queries together: indexed access,
 * the point test, the row test and the count have to agree. Bounds are inclusive pixel
 * coordinates, whereas the right and bottom edges of rectangles are exclusive, and many expected
 * numbers rest on that difference. The cases also fix what a region holds after a refused call:
 * its earlier pixels if it had some, otherwise the empty state.
 */
#include "drawing/cg/XRgn.h"

#include "drawing/cg/XGeometry.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <set>
#include <vector>

namespace Veltrane::QOV::CG {
namespace {

using PixelSet = std::set<std::pair<int, int>>;  // (y, x)

// Every pixel by index, checked against the point query.
PixelSet Walk(const XRgn& r)
{
    PixelSet s;
    for (int k = 0; k < r.GetPixelCount(); ++k) {
        int x = 0, y = 0;
        EXPECT_TRUE(r.GetPixel(k, x, y)) << k;
        EXPECT_TRUE(r.PtInRegion(x, y));
        EXPECT_TRUE(r.RowInRegion(y));
        s.insert({y, x});
    }
    // Valid indices run from 0 to count - 1, so the count itself and -1 must be refused.
    int x = 0, y = 0;
    EXPECT_FALSE(r.GetPixel(r.GetPixelCount(), x, y));
    EXPECT_FALSE(r.GetPixel(-1, x, y));
    EXPECT_EQ(static_cast<int>(s.size()), r.GetPixelCount()) << "each pixel once";
    return s;
}

void ExpectEmpty(const XRgn& r)
{
    // Empty bounds are inverted, with the minimum above the maximum, so no coordinate can lie
    // between them.
    EXPECT_EQ(r.GetPixelCount(), 0);
    EXPECT_EQ(r.GetMinX(), INT_MAX);
    EXPECT_EQ(r.GetMaxX(), INT_MIN);
    EXPECT_EQ(r.GetMinY(), INT_MAX);
    EXPECT_EQ(r.GetMaxY(), INT_MIN);
}

TEST(XRgn, PartCases)
{
    XRgn r;
    ExpectEmpty(r);
    const int sx[] = {0, 4, 4, 0}, sy[] = {0, 0, 4, 4};
    // Corners at 0 and 4 cover pixels 0..3 on both axes, giving 4 * 4 = 16, with index 15 at the
    // far corner (3, 3).
    ASSERT_TRUE(r.CreateFromPolygon(sx, sy, 4));
    EXPECT_EQ(r.GetPixelCount(), 16);
    EXPECT_EQ(r.GetMinX(), 0);
    EXPECT_EQ(r.GetMaxX(), 3);
    EXPECT_EQ(r.GetMaxY(), 3);
    int x = -1, y = -1;
    ASSERT_TRUE(r.GetPixel(0, x, y));
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    ASSERT_TRUE(r.GetPixel(15, x, y));
    EXPECT_EQ(x, 3);
    EXPECT_EQ(y, 3);
    EXPECT_FALSE(r.GetPixel(16, x, y));
    // n = 2 keeps the previous region.
    EXPECT_FALSE(r.CreateFromPolygon(sx, sy, 2));
    EXPECT_EQ(r.GetPixelCount(), 16);

    const int lx[] = {0, 3}, ly[] = {0, 1};
    ASSERT_TRUE(r.CreateFromPolyline(lx, ly, 2));
    // Both end points are drawn. The pairs are (y, x): x = 0 and 1 lie in row 0, x = 2 and 3 in
    // row 1.
    EXPECT_EQ(Walk(r), (PixelSet{{0, 0}, {0, 1}, {1, 2}, {1, 3}}));
    const int vx[] = {0, 3, 3}, vy[] = {0, 0, 3};
    // Two segments of 4 pixels meet at (3, 0), so 4 + 4 - 1 = 7 remain.
    ASSERT_TRUE(r.CreateFromPolyline(vx, vy, 3));
    EXPECT_EQ(r.GetPixelCount(), 7) << "the shared end pixel counts once";
    EXPECT_FALSE(r.CreateFromPolyline(vx, vy, 1));
    EXPECT_EQ(r.GetPixelCount(), 7);

    const int px[] = {5, 5, 7}, py[] = {5, 5, 2};
    // (5, 5) occurs twice and counts once. Unlike a polyline, a point list of length 1 is
    // accepted; length 0 is refused.
    ASSERT_TRUE(r.CreateFromPoints(px, py, 3));
    EXPECT_EQ(r.GetPixelCount(), 2);
    ASSERT_TRUE(r.CreateFromPoints(px, py, 1));
    EXPECT_EQ(r.GetPixelCount(), 1);
    EXPECT_FALSE(r.CreateFromPoints(px, py, 0));

    // Collinear polygon: a valid empty region.
    const int cx[] = {0, 2, 4}, cy[] = {0, 2, 4};
    ASSERT_TRUE(r.CreateFromPolygon(cx, cy, 3));
    ExpectEmpty(r);
    EXPECT_TRUE(r.Reset());
    ExpectEmpty(r);
    EXPECT_EQ(r.GetHandle(), nullptr);
}

TEST(XRgn, RectanglesAreCached)
{
    // Regression: a rectangle region counted 0 pixels and walked none.
    XRgn r;
    // Width 5 - 2 = 3 times height 7 - 3 = 4 gives 12 pixels, in columns 2..4 and rows 3..6.
    ASSERT_TRUE(r.CreateRect(2, 3, 5, 7));
    EXPECT_EQ(r.GetPixelCount(), 12);
    EXPECT_EQ(r.GetMinX(), 2);
    EXPECT_EQ(r.GetMaxX(), 4);
    EXPECT_EQ(r.GetMinY(), 3);
    EXPECT_EQ(r.GetMaxY(), 6);
    const RECT* rects = nullptr;
    EXPECT_EQ(r.GetRects(rects), 1);
    ASSERT_NE(rects, nullptr);
    // The stored rectangle keeps the exclusive edge 5, although GetMaxX reports 4, the last column
    // covered.
    EXPECT_EQ(rects[0].right, 5);
    EXPECT_EQ(Walk(r).size(), 12u);

    // Bounds overlap when the rectangle shares a pixel with them.
    struct Case {
        const char* label;
        RECT rect;
        bool overlaps;
    };
    // A left edge of 4 still shares column 4 with the region, while 5 does not. A right edge of 3
    // covers column 2, while 2 stops at column 1.
    const Case cases[] = {
        {"starts on the last column", {4, 0, 10, 10}, true},
        {"starts on the last row", {0, 6, 10, 10}, true},
        {"ends before the first column", {0, 0, 2, 10}, false},
        {"ends on the first column", {0, 0, 3, 10}, true},
        {"right of the bounds", {5, 0, 10, 10}, false},
        {"below the bounds", {0, 7, 10, 10}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(r.BoundsOverlap(c.rect), c.overlaps);
    }
    XRgn empty;
    EXPECT_FALSE(empty.BoundsOverlap({-100, -100, 100, 100}));
}

TEST(XRgn, CombineAndTriangle)
{
    XRgn a, b;
    ASSERT_TRUE(a.CreateRect(0, 0, 4, 4));
    ASSERT_TRUE(b.CreateRect(10, 10, 12, 12));
    EXPECT_EQ(a.Combine(nullptr, Platform::RGN_OR), 0);
    // The region a is both left operand and destination, so the empty intersection wipes it and
    // the rectangle has to be created again for the next case.
    EXPECT_EQ(a.Combine(&b, Platform::RGN_AND), Platform::NULLREGION);
    ExpectEmpty(a);
    ASSERT_TRUE(a.CreateRect(0, 0, 4, 4));
    // The squares do not touch: 16 + 4 = 20 pixels, with the last column at 12 - 1 = 11.
    EXPECT_EQ(a.Combine(&b, Platform::RGN_OR), Platform::COMPLEXREGION);
    EXPECT_EQ(a.GetPixelCount(), 20);
    EXPECT_EQ(a.GetMaxX(), 11);
    XRgn none;
    // A region that was never created acts as an empty operand, so subtracting it removes nothing.
    EXPECT_EQ(a.Combine(&none, Platform::RGN_DIFF), Platform::COMPLEXREGION);
    EXPECT_EQ(a.GetPixelCount(), 20);

    XRgn t;
    ASSERT_TRUE(t.CreateTriangle(0, 0, 8, 0, 0, 8));
    const PixelSet pixels = Walk(t);
    // Inside exactly when the pixel centre is inside (none lies on the
    // hypotenuse x + y = 8 at a centre).
    PixelSet want;
    // The strict comparison keeps x + y <= 6. Pixels with x + y = 7 have centres summing to
    // exactly 8 and are left out, so the rows hold 7, 6, ... 1 and 0 pixels, 28 in all.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            if (x + 0.5 + y + 0.5 < 8)
                want.insert({y, x});
    EXPECT_EQ(pixels, want);
}

TEST(XRgn, RandomPolylinesAreTheirRasterisedPixels)
{
    std::mt19937 rng(17);
    for (int round = 0; round < 30; ++round) {
        // Gives 2 to 9 points; the coordinates below run from -30 to 29, so negative pixels are
        // covered too.
        const int n = 2 + static_cast<int>(rng() % 8);
        std::vector<int> xs(n), ys(n);
        PixelSet want;
        for (int i = 0; i < n; ++i) {
            xs[i] = static_cast<int>(rng() % 60) - 30;
            ys[i] = static_cast<int>(rng() % 60) - 30;
        }
        for (int i = 0; i + 1 < n; ++i) {
            // XRasterizeLine writes through plain pointers, so the buffers must first be sized by
            // XLinePointCount. Pixels shared by several segments merge in the set.
            const int c = XLinePointCount(xs[i], ys[i], xs[i + 1], ys[i + 1]);
            std::vector<int> lx(c), ly(c);
            XRasterizeLine(xs[i], ys[i], xs[i + 1], ys[i + 1], lx.data(), ly.data());
            for (int k = 0; k < c; ++k)
                want.insert({ly[k], lx[k]});
        }
        XRgn r;
        ASSERT_TRUE(r.CreateFromPolyline(xs.data(), ys.data(), n));
        EXPECT_EQ(Walk(r), want);
        // Walking backwards works as well as forwards.
        int x = 0, y = 0;
        ASSERT_TRUE(r.GetPixel(r.GetPixelCount() - 1, x, y));
        ASSERT_TRUE(r.GetPixel(0, x, y));
        // Pairs sort by y and then x, so the first element is the leftmost pixel of the top row,
        // where index 0 must land.
        EXPECT_EQ((std::pair{y, x}), *want.begin());
    }
}

TEST(XRgn, HugeRegionsFailAndStayEmpty)
{
    // Regression: the pixel count overflowed 32 bits.
    XRgn r;
    // 100000 * 100000 = 10000000000 pixels exceed INT_MAX (2147483647). The refused call must
    // leave no handle behind.
    EXPECT_FALSE(r.CreateRect(0, 0, 100000, 100000));
    ExpectEmpty(r);
    EXPECT_EQ(r.GetHandle(), nullptr);
}

}  // namespace
}  // namespace Veltrane::QOV::CG
