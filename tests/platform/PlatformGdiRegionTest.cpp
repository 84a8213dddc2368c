/*
 * Checks GDI region calls against slow, independent models built from sets of pixels. RectsOf
 * reads a region back as rectangles; PixelsOf expands those into pixels, which the tests compare
 * with BruteForce for polygons, with set operations for CombineRgn, and with a plain fill for
 * rectangle lists. A pixel set cannot show how an area was cut into rectangles, so ExpectCanonical
 * checks the order and merging separately. The random generators have fixed seeds, so a failing
 * round can be repeated.
 */
#include "platform/gdi/PlatformGdiRegion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <vector>

namespace Veltrane::QOV::Platform {
namespace {

// Needs a live region handle. It uses the two-step protocol of asking for the size with a null
// buffer, then filling a block of exactly that size. Failures use EXPECT because ASSERT only works
// in functions returning void.
std::vector<RECT> RectsOf(HRGN h)
{
    const uint32_t size = GetRegionData(h, 0, nullptr);
    EXPECT_GE(size, sizeof(RGNDATAHEADER));
    std::vector<uint8_t> block(size);
    auto* data = reinterpret_cast<RGNDATA*>(block.data());
    EXPECT_EQ(GetRegionData(h, size, data), size);
    // A buffer one byte short must be refused. The rectangles are read from the block after this
    // call, so it must also leave the earlier data intact.
    EXPECT_EQ(GetRegionData(h, size - 1, data), 0u);
    std::vector<RECT> rects(data->rdh.nCount);
    // An empty region has a header and no rectangles, as with the collinear polygon below.
    if (!rects.empty())
        std::memcpy(rects.data(), data->Buffer, rects.size() * sizeof(RECT));
    EXPECT_EQ(data->rdh.dwSize, 32u);
    EXPECT_EQ(data->rdh.nRgnSize, rects.size() * sizeof(RECT));
    return rects;
}

// Bands from top to bottom, left to right inside a band, touching spans
// merged and equal adjacent bands coalesced.
void ExpectCanonical(const std::vector<RECT>& r)
{
    for (size_t i = 0; i < r.size(); ++i) {
        ASSERT_LT(r[i].left, r[i].right);
        ASSERT_LT(r[i].top, r[i].bottom);
        if (i == 0)
            continue;
        const RECT& p = r[i - 1];
        if (p.top == r[i].top) {
            ASSERT_EQ(p.bottom, r[i].bottom) << "a band shares top and bottom";
            // The comparison is strict, since spans 0..2 and 2..5 in one band must appear as a
            // single span 0..5.
            ASSERT_LT(p.right, r[i].left) << "touching spans are merged";
        } else {
            ASSERT_LE(p.bottom, r[i].top) << "bands go down";
        }
    }
    // Coalescing: two bands that touch never have the same spans.
    std::vector<std::pair<int, std::vector<std::pair<int, int>>>> bands;
    // Runs parallel to bands and keeps each band's top and bottom, so the next band can tell
    // whether it touches the last one.
    std::vector<std::pair<int, int>> bottoms;
    for (size_t i = 0; i < r.size();) {
        size_t j = i;
        std::vector<std::pair<int, int>> spans;
        while (j < r.size() && r[j].top == r[i].top)
            spans.push_back({r[j].left, r[j].right}), ++j;
        // Only touching bands must differ: 0..4 on rows 0..2 and again on rows 2..4 has to be one
        // rectangle, while the same spans across a gap are allowed.
        if (!bands.empty() && bottoms.back().second == r[i].top) {
            ASSERT_NE(bands.back().second, spans) << "equal adjacent bands are coalesced";
        }
        bands.push_back({r[i].top, spans});
        bottoms.push_back({r[i].top, r[i].bottom});
        i = j;
    }
}

using PixelSet = std::set<std::pair<int, int>>;  // (y, x)

// Right and bottom are exclusive. The set swallows overlapping rectangles without notice, so
// overlap has to be caught by ExpectCanonical.
PixelSet PixelsOf(HRGN h)
{
    PixelSet s;
    for (const RECT& r : RectsOf(h))
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x)
                s.insert({y, x});
    return s;
}

// Brute force of the area rule: per pixel centre, the edges crossing y + 1/2
// at or left of x + 1/2, counted (ALTERNATE) or signed (WINDING), compared in
// exact integers after clearing the denominators.
PixelSet BruteForce(const std::vector<std::vector<POINT>>& polys, int mode, int x0, int y0, int x1, int y1)
{
    PixelSet s;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            int count = 0;
            for (const auto& p : polys)
                for (size_t i = 0; i < p.size(); ++i) {
                    const POINT a = p[i], b = p[(i + 1) % p.size()];
                    if (a.y == b.y)
                        continue;
                    // The half-open row range counts a vertex shared by two edges once. Centres
                    // lie at y + 1/2, so they never fall on an integer vertex.
                    const int64_t lo = std::min(a.y, b.y), hi = std::max(a.y, b.y);
                    if (!(lo <= y && y < hi))
                        continue;
                    // c = a.x + (y + 1/2 - a.y)(b.x - a.x)/(b.y - a.y) <= x + 1/2
                    // <=> (2 a.x - 2x - 1)(b.y - a.y) + (2y + 1 - 2 a.y)(b.x - a.x) <= 0, times sign(dy)
                    const int64_t dy = b.y - a.y;
                    const int64_t lhs = (2 * int64_t(a.x) - 2 * int64_t(x) - 1) * dy +
                                        (2 * int64_t(y) + 1 - 2 * int64_t(a.y)) * (int64_t(b.x) - a.x);
                    // Multiplying by a negative dy turns the inequality round. For an edge from
                    // (4,0) to (4,4), pixel (3,0) gives (8 - 6 - 1) * 4 = 4, not counted, and
                    // pixel (4,0) gives -4, counted.
                    const bool left = dy > 0 ? lhs <= 0 : lhs >= 0;
                    if (left)
                        count += mode == WINDING ? (dy > 0 ? 1 : -1) : 1;
                }
            // Where two outlines of the same direction overlap the count is 2, which is inside for
            // WINDING and outside for ALTERNATE.
            if (mode == WINDING ? count != 0 : (count & 1))
                s.insert({y, x});
        }
    return s;
}

TEST(PlatformGdiRegion, RectanglesAndSquare)
{
    // The corners are given in reverse, so the region must come back ordered as 0, 0, 4, 3.
    HRGN r = CreateRectRgn(4, 3, 0, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(GetObjectType(r), OBJ_REGION);
    const auto rects = RectsOf(r);
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0].left, 0);
    EXPECT_EQ(rects[0].bottom, 3);
    RECT box;
    EXPECT_EQ(GetRgnBox(r, &box), SIMPLEREGION);
    EXPECT_TRUE(PtInRegion(r, 3, 2));
    EXPECT_FALSE(PtInRegion(r, 4, 2));
    EXPECT_TRUE(DeleteObject(r));
    // The handle is already deleted here, and the query must report 0 for it.
    EXPECT_EQ(GetRegionData(r, 0, nullptr), 0u);

    const POINT square[4] = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
    HRGN s = CreatePolygonRgn(square, 4, ALTERNATE);
    EXPECT_EQ(PixelsOf(s).size(), 16u);
    EXPECT_EQ(GetRgnBox(s, &box), SIMPLEREGION);
    EXPECT_EQ(box.right, 4);
    EXPECT_EQ(box.bottom, 4);
    DeleteObject(s);

    // The closing edge runs back over the other two, so both crossings in a row coincide and
    // enclose nothing. The result is a valid empty region, not a null handle.
    const POINT collinear[3] = {{0, 0}, {2, 2}, {4, 4}};
    HRGN c = CreatePolygonRgn(collinear, 3, ALTERNATE);
    EXPECT_TRUE(PixelsOf(c).empty());
    EXPECT_EQ(GetRgnBox(c, &box), NULLREGION);
    DeleteObject(c);
    EXPECT_EQ(CreatePolygonRgn(square, 4, 7), nullptr);
    // One coordinate of 134217729, which is 2^27 + 1, is enough to have the whole polygon refused.
    const POINT far[3] = {{0, 0}, {(1 << 27) + 1, 0}, {0, 5}};
    EXPECT_EQ(CreatePolygonRgn(far, 3, ALTERNATE), nullptr);
}

std::vector<POINT> RandomPolygon(std::mt19937& rng, int n, int span)
{
    std::vector<POINT> p(static_cast<size_t>(n));
    for (auto& v : p)
        v = {static_cast<int32_t>(rng() % span), static_cast<int32_t>(rng() % span)};
    // Repeated and axis-parallel edges now and then.
    if (n > 3) {
        // Creates a zero-length edge from p[1] to p[2] and then a horizontal one from p[2] to
        // p[3]. Triangles are left as drawn.
        p[2] = p[1];
        p[3].y = p[2].y;
    }
    return p;
}

TEST(PlatformGdiRegion, PolygonsMatchBruteForce)
{
    std::mt19937 rng(42);
    for (int round = 0; round < 60; ++round) {
        for (const int mode : {ALTERNATE, WINDING}) {
            SCOPED_TRACE(testing::Message() << "round " << round << " mode " << mode);
            const int nPolys = 1 + round % 3;
            std::vector<std::vector<POINT>> polys;
            std::vector<POINT> flat;
            std::vector<int> counts;
            for (int k = 0; k < nPolys; ++k) {
                polys.push_back(RandomPolygon(rng, 3 + static_cast<int>(rng() % 9), 40));
                flat.insert(flat.end(), polys.back().begin(), polys.back().end());
                counts.push_back(static_cast<int>(polys.back().size()));
            }
            // Every third round has one polygon and takes the single-polygon call; the others pass
            // all points in one array, divided by counts.
            HRGN h = nPolys == 1 ? CreatePolygonRgn(flat.data(), counts[0], mode)
                                 : CreatePolyPolygonRgn(flat.data(), counts.data(), nPolys, mode);
            ASSERT_NE(h, nullptr);
            ExpectCanonical(RectsOf(h));
            // Vertices lie in 0..39, so the window leaves a margin in which the model is empty.
            // Pixels produced outside the shape therefore show up as a mismatch.
            EXPECT_EQ(PixelsOf(h), BruteForce(polys, mode, -1, -1, 42, 42));
            DeleteObject(h);
        }
    }
}

TEST(PlatformGdiRegion, CombineEqualsSetOperations)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 40; ++round) {
        const auto pa = RandomPolygon(rng, 6, 30), pb = RandomPolygon(rng, 7, 30);
        HRGN a = CreatePolygonRgn(pa.data(), 6, WINDING);
        HRGN b = CreatePolygonRgn(pb.data(), 7, ALTERNATE);
        const PixelSet sa = PixelsOf(a), sb = PixelsOf(b);
        for (const int mode : {RGN_AND, RGN_OR, RGN_XOR, RGN_DIFF, RGN_COPY}) {
            SCOPED_TRACE(testing::Message() << "round " << round << " mode " << mode);
            // The destination must already exist. It starts with pixel (0,0) set, so old contents
            // that are not replaced can show up in the result.
            HRGN d = CreateRectRgn(0, 0, 1, 1);
            const int type = CombineRgn(d, a, b, mode);
            // No mode can yield a pixel that is in neither source, so testing the union is enough
            // to build the expected set.
            PixelSet all = sa, want;
            all.insert(sb.begin(), sb.end());
            for (const auto& p : all) {
                const bool inA = sa.count(p) > 0, inB = sb.count(p) > 0;
                const bool in = mode == RGN_AND    ? inA && inB
                                : mode == RGN_OR   ? inA || inB
                                : mode == RGN_XOR  ? inA != inB
                                : mode == RGN_DIFF ? inA && !inB
                                                   : inA;
                if (in)
                    want.insert(p);
            }
            const auto rects = RectsOf(d);
            ExpectCanonical(rects);
            EXPECT_EQ(PixelsOf(d), want);
            // One rectangle means SIMPLEREGION only because the list is canonical; a split
            // rectangle would count as complex.
            EXPECT_EQ(type, want.empty() ? NULLREGION : (rects.size() == 1 ? SIMPLEREGION : COMPLEXREGION));
            DeleteObject(d);
        }
        // In place: a = a op b.
        EXPECT_NE(CombineRgn(a, a, b, RGN_OR), RGN_ERROR);
        // sa was taken before the union overwrote a, so it still holds the old source pixels.
        PixelSet both = sa;
        both.insert(sb.begin(), sb.end());
        EXPECT_EQ(PixelsOf(a), both);
        DeleteObject(a);
        DeleteObject(b);
    }
    HRGN x = CreateRectRgn(0, 0, 2, 2);
    EXPECT_EQ(CombineRgn(x, x, x, 9), RGN_ERROR);
    EXPECT_EQ(CombineRgn(x, x, nullptr, RGN_OR), RGN_ERROR);
    DeleteObject(x);
}

TEST(PlatformGdiRegion, RectangleListsBecomeCanonical)
{
    std::mt19937 rng(3);
    std::vector<RECT> in;
    PixelSet want;
    for (int i = 0; i < 80; ++i) {
        // Eighty rectangles with sides of 1 to 8 on a small area arrive unsorted and may overlap,
        // so the call has to sort, split and merge them.
        const int l = static_cast<int>(rng() % 50), t = static_cast<int>(rng() % 50);
        const RECT r{l, t, l + 1 + static_cast<int>(rng() % 8), t + 1 + static_cast<int>(rng() % 8)};
        in.push_back(r);
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x)
                want.insert({y, x});
    }
    std::vector<uint8_t> block(sizeof(RGNDATAHEADER) + in.size() * sizeof(RECT));
    auto* data = reinterpret_cast<RGNDATA*>(block.data());
    // The data size and bounding box are left at zero, so the expected region has to come from the
    // count and the rectangles themselves.
    data->rdh = {32, RDH_RECTANGLES, static_cast<uint32_t>(in.size()), 0, {0, 0, 0, 0}};
    std::memcpy(data->Buffer, in.data(), in.size() * sizeof(RECT));
    HRGN h = ExtCreateRegion(nullptr, static_cast<uint32_t>(block.size()), data);
    ASSERT_NE(h, nullptr);
    ExpectCanonical(RectsOf(h));
    EXPECT_EQ(PixelsOf(h), want);
    DeleteObject(h);
    // The header still announces 80 rectangles, which need 32 + 80 * 16 = 1312 bytes; with 1311
    // the call must fail rather than drop the last one.
    EXPECT_EQ(ExtCreateRegion(nullptr, static_cast<uint32_t>(block.size() - 1), data), nullptr);
}

}  // namespace
}  // namespace Veltrane::QOV::Platform
