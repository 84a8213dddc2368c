/*
 * Checks the index arithmetic that maps pixels, subbands, levels and tiles of an image to one
 * another, first on small cases worked by hand, then on random layouts against brute force. The
 * tests build a header in memory and pass it to free functions, so no image file is read. The
 * compression mode in the header picks the layout: XEPOT_CM_NONE stores subbands, XEPOT_CM_TIP a
 * plain pyramid of level images, and XEPOT_CM_2 square codec tiles. The last test compares the
 * window copy with a slow per-pixel version.
 */
#include "pyramid/XEPOTLayout.h"

#include "rastergrid/XDataType.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

namespace Veltrane::QOV::EPOT {
namespace {

tagXEPOTHeader Header(int32_t w, int32_t h, int32_t levels, int32_t tw, int32_t th, int32_t mode,
                      int32_t type = UINT08)
{
    tagXEPOTHeader hd;
    hd.m_nWidth = w;
    hd.m_nHeight = h;
    hd.m_nDataType = type;
    hd.m_nLevels = levels;
    hd.m_nTileWidth = tw;
    hd.m_nTileHeight = th;
    hd.m_nCompression = mode;
    return hd;
}

TEST(XEPOTLayoutTest, SubbandsOfTheWorkedCases)
{
    // W and H are the subband's size in samples; ox and oy are the image pixel of its first
    // sample. Samples of level l lie 1 << l pixels apart: 8x8 with two levels puts subband 0 at 3
    // and 7 on both axes, hence 2x2 from (3, 3). The four 5x3 subbands hold 2 + 3 + 4 + 6 = 15
    // samples, one for each pixel.
    struct Case {
        const char* label;
        int32_t w, h, levels, subband;
        int32_t W, H, ox, oy, level;
    };
    const Case cases[] = {
        {"L = 0: the whole image", 7, 5, 0, 0, 7, 5, 0, 0, 0},
        {"5x3 L=1 subband 0", 5, 3, 1, 0, 2, 1, 1, 1, 1},
        {"5x3 L=1 subband 1", 5, 3, 1, 1, 3, 1, 0, 1, 1},
        {"5x3 L=1 subband 2", 5, 3, 1, 2, 2, 2, 1, 0, 1},
        {"5x3 L=1 subband 3", 5, 3, 1, 3, 3, 2, 0, 0, 1},
        {"8x8 L=2 subband 0", 8, 8, 2, 0, 2, 2, 3, 3, 2},
        {"8x8 L=2 subband 4 (level 1)", 8, 8, 2, 4, 4, 4, 0, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const tagXEPOTHeader h = Header(c.w, c.h, c.levels, 4, 4, XEPOT_CM_NONE);
        int32_t W, H, ox, oy;
        ASSERT_TRUE(GetSubbandSize(h, c.subband, W, H));
        ASSERT_TRUE(GetSubbandOrigin(h, c.subband, ox, oy));
        EXPECT_EQ(W, c.W);
        EXPECT_EQ(H, c.H);
        EXPECT_EQ(ox, c.ox);
        EXPECT_EQ(oy, c.oy);
        EXPECT_EQ(GetSubbandLevel(h, c.subband), c.level);
    }
    const tagXEPOTHeader flat = Header(7, 5, 0, 4, 4, XEPOT_CM_NONE);
    // With no levels the single subband is the image itself, so the coordinates must come back
    // unchanged.
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 7; ++x) {
            int32_t i, sx, sy;
            ASSERT_TRUE(PixelToSubband(flat, x, y, i, sx, sy));
            EXPECT_EQ(i, 0);
            EXPECT_EQ(sx, x);
            EXPECT_EQ(sy, y);
        }
}

TEST(XEPOTLayoutTest, LevelOneReadAtTheOriginFollowsTheNegativeRemainders)
{
    const tagXEPOTWindow w{0, 15, 0, 15};
    for (int32_t levels : {2, 3, 5}) {
        SCOPED_TRACE(levels);
        const tagXEPOTHeader h = Header(64, 64, levels, 8, 8, XEPOT_CM_NONE);
        int32_t i;
        tagXEPOTWindow s;
        EXPECT_EQ(FindSubbandForLevelWindow(h, 1, w, i, s), 1);
        // Subband 0 is the coarsest, and three more follow for each level from the top down. Level
        // 1 therefore starts at (levels - 1) * 3 + 1, which is 4, 7 and 13 for 2, 3 and 5 levels.
        EXPECT_EQ(i, (levels - 1) * 3 + 1);
        EXPECT_EQ(GetSubbandOrientation(i), 1);
    }
    // With a single level, level 1 is also the top of the pyramid, and the same window picks
    // subband 0 where the formula above would give 1.
    const tagXEPOTHeader one = Header(64, 64, 1, 8, 8, XEPOT_CM_NONE);
    int32_t i;
    tagXEPOTWindow s;
    EXPECT_EQ(FindSubbandForLevelWindow(one, 1, w, i, s), 1);
    EXPECT_EQ(i, 0);
    // A level of 0 or below chooses nothing for a window of more than a pixel.
    EXPECT_EQ(FindSubbandForLevelWindow(one, 0, w, i, s), 0);
    EXPECT_EQ(i, -1);
}

TEST(XEPOTLayoutTest, OutputSizeWindowsAndTheTopOfThePyramid)
{
    // Both ends of a window are inclusive, so this one is 1000x600 pixels.
    const tagXEPOTWindow w{0, 999, 0, 599};
    for (int32_t mode : {int32_t(XEPOT_CM_NONE), int32_t(XEPOT_CM_2), int32_t(XEPOT_CM_TIP)}) {
        SCOPED_TRACE(mode);
        const tagXEPOTHeader h = Header(1000, 600, 2, 256, 256, mode);
        EXPECT_EQ(FindLevelForOutputSizeOf(h, w, 1000, 600), 0);
        // An output larger than the window still gets level 0, as nothing finer exists.
        EXPECT_EQ(FindLevelForOutputSizeOf(h, w, 2000, 2000), 0);
        EXPECT_EQ(FindLevelForOutputSizeOf(h, w, 250, 150), 2);
        // Level 2 has 1000 >> 2 = 250 columns, too few for 300, so the choice falls back to level
        // 1 with 500 although the 150 rows would fit level 2.
        EXPECT_EQ(FindLevelForOutputSizeOf(h, w, 300, 150), 1);
    }
}

TEST(XEPOTLayoutTest, PlainPyramidAndCodecLayoutsOfTheSameImage)
{
    const tagXEPOTHeader tip = Header(1000, 600, 2, 256, 256, XEPOT_CM_TIP);
    const int32_t sizes[3][2] = {{1000, 600}, {500, 300}, {250, 150}};
    for (int32_t l = 0; l < 3; ++l) {
        int32_t w, h;
        ASSERT_TRUE(GetLevelSizeTIP(tip, l, w, h));
        EXPECT_EQ(w, sizes[l][0]);
        EXPECT_EQ(h, sizes[l][1]);
    }
    // Level 0 needs 4x3 tiles of 256, level 1 (500x300) needs 2x2 and level 2 (250x150) needs one:
    // 12 + 4 + 1 = 17.
    EXPECT_EQ(GetTileCountTIP(tip), 17);
    int32_t x, y, tw, th;
    // Tile column 3 starts at 3 * 256 = 768 and is cut at the image edge, leaving 1000 - 768 = 232
    // columns.
    ASSERT_TRUE(GetTileInfoTIP(tip, 0, 3, 0, x, y, tw, th));
    EXPECT_EQ(tw, 232);
    EXPECT_EQ(x, 768);

    // The tile height of 999 must have no effect, since codec tiles take their width for both
    // sides. Were it used, level 0 would have one row of tiles and the count would not be 17.
    const tagXEPOTHeader codec = Header(1000, 600, 2, 256, 999, XEPOT_CM_2);
    EXPECT_EQ(GetTileCountCodec(codec), 17);
    EXPECT_EQ(CalcLevelCountCodec(codec), 1);
    tagXEPOTWindow b;
    int32_t level;
    ASSERT_TRUE(GetTileBoundsCodec(codec, 3, b, level));
    EXPECT_EQ(b.x0, 768);
    EXPECT_EQ(b.x1, 1023);  // codec tiles are always whole squares
    int32_t parent, quadrant;
    EXPECT_FALSE(GetParentTileCodec(codec, 16, parent, quadrant));  // the top level
    ASSERT_TRUE(GetParentTileCodec(codec, 5, parent, quadrant));    // (1, 1) of level 0
    EXPECT_EQ(parent, 12);                                          // (0, 0) of level 1
    // The quadrant is the column's low bit plus twice the row's low bit, so (1, 1) gives 1 + 2 =
    // 3.
    EXPECT_EQ(quadrant, 3);
    // The table takes 4 bytes plus 4 for each of the 17 tiles, 72 in all; the next check shows
    // that XEPOT_CM_4 has no such table.
    EXPECT_EQ(GetTileSizeTableSize(codec), 4 + 4 * 17);
    EXPECT_EQ(GetTileSizeTableSize(Header(1000, 600, 2, 256, 256, XEPOT_CM_4)), 0);
}

TEST(XEPOTLayoutTest, TileNumbersOutsideTheLayoutAreRefused)
{
    for (int32_t mode : {int32_t(XEPOT_CM_NONE), int32_t(XEPOT_CM_2), int32_t(XEPOT_CM_TIP)}) {
        SCOPED_TRACE(mode);
        const tagXEPOTHeader h = Header(300, 200, 2, 64, 64, mode);
        const int32_t n = GetTileCount(h);
        ASSERT_GT(n, 0);
        // The valid numbers run from 0 to n - 1, so n itself is the first one past the end.
        for (int32_t bad : {-1, n, n + 7}) {
            tagXEPOTWindow b;
            // The start value differs from -1, so the check below proves that a refused call still
            // resets its outputs.
            int32_t level = 99;
            EXPECT_FALSE(GetTileBounds(h, bad, b, level));
            EXPECT_EQ(level, -1);
            EXPECT_EQ(b.x0, -1);
        }
    }
    // Bad tile sides or level counts give empty layouts instead of endless loops.
    EXPECT_EQ(CalcLevelCount(100, 100, 0, 8), 0);
    EXPECT_EQ(GetTileCount(Header(100, 100, 2, 0, 8, XEPOT_CM_TIP)), 0);
    EXPECT_EQ(GetTileCount(Header(100, 100, 31, 8, 8, XEPOT_CM_NONE)), 0);
}

TEST(XEPOTLayoutTest, MortonIndexRoundTrips)
{
    // The bits of x go to the even positions and those of y to the odd ones: x = 3 is binary 11
    // and spreads to 0101 = 5, while y = 1 lands on bit 1 and gives 2.
    EXPECT_EQ(MortonIndex(4, 4, 3, 0), 5);
    EXPECT_EQ(MortonIndex(4, 4, 0, 1), 2);
    // A 9x13 grid is neither square nor a power of two on either side, so a plain interleaving of
    // bits would leave gaps in the numbering; the round trip must hold for such grids too.
    for (int32_t y = 0; y < 13; ++y)
        for (int32_t x = 0; x < 9; ++x) {
            int32_t cx, cy;
            MortonCell(9, 13, MortonIndex(9, 13, x, y), cx, cy);
            EXPECT_EQ(cx, x);
            EXPECT_EQ(cy, y);
        }
}

// Brute force over random layouts: every pixel lies in one subband, every tile
// number round-trips, and the tiles' sample ranges cover the store once.
TEST(XEPOTLayoutTest, RandomLayoutsPartitionAndRoundTrip)
{
    // The fixed seed makes mt19937 give the same layouts on each run, so a failing round can be
    // repeated.
    std::mt19937 rng(20261226);
    for (int round = 0; round < 150; ++round) {
        const int32_t w = 1 + int32_t(rng() % 90), h = 1 + int32_t(rng() % 70);
        const int32_t tw = 1 + int32_t(rng() % 17), th = 1 + int32_t(rng() % 13);
        const int32_t maxLevel = CalcMaxLevel(w, h);
        // The level count stays within 0 to CalcMaxLevel; an image too small to be halved gets 0.
        const int32_t levels = maxLevel ? int32_t(rng() % (maxLevel + 1)) : 0;
        SCOPED_TRACE(testing::Message() << w << "x" << h << " L=" << levels << " tile " << tw << "x" << th);

        // Subbands: the lattices partition the pixels, PixelToSubband agrees.
        const tagXEPOTHeader sb = Header(w, h, levels, tw, th, XEPOT_CM_NONE);
        // Holds the subband that claimed each pixel, with -1 for none yet. A second claim fails at
        // once, and the count after the loop finds pixels left unclaimed.
        std::vector<int> owner(size_t(w) * h, -1);
        // A layout has 3 * levels + 1 subbands, so the last valid number is 3 * levels.
        for (int32_t i = 0; i <= 3 * levels; ++i) {
            int32_t W, H;
            ASSERT_TRUE(GetSubbandSize(sb, i, W, H));
            for (int32_t sy = 0; sy < H; ++sy)
                for (int32_t sx = 0; sx < W; ++sx) {
                    int32_t x, y;
                    ASSERT_TRUE(SubbandToPixel(sb, i, sx, sy, x, y));
                    ASSERT_TRUE(x >= 0 && x < w && y >= 0 && y < h) << "subband " << i;
                    ASSERT_EQ(owner[size_t(y) * w + x], -1) << "pixel in two subbands";
                    owner[size_t(y) * w + x] = i;
                    int32_t pi, px, py;
                    // The inverse must name the same subband and the same sample in it, not merely
                    // some pixel that maps back.
                    ASSERT_TRUE(PixelToSubband(sb, x, y, pi, px, py));
                    ASSERT_EQ(pi, i);
                    ASSERT_EQ(px, sx);
                    ASSERT_EQ(py, sy);
                }
        }
        ASSERT_EQ(std::count(owner.begin(), owner.end(), -1), 0);

        for (int32_t mode : {int32_t(XEPOT_CM_NONE), int32_t(XEPOT_CM_TIP)}) {
            SCOPED_TRACE(mode);
            const tagXEPOTHeader hd = Header(w, h, levels, tw, th, mode);
            const int32_t count = GetTileCount(hd);
            std::vector<std::pair<int64_t, int64_t>> ranges;
            for (int32_t n = 0; n < count; ++n) {
                int32_t a, col, row;
                if (mode == XEPOT_CM_NONE) {
                    ASSERT_TRUE(GetTileFromIndexSubband(hd, n, a, col, row));
                    ASSERT_EQ(GetTileIndexSubband(hd, a, col, row), n);
                } else {
                    ASSERT_TRUE(GetTileFromIndexTIP(hd, n, a, col, row));
                    ASSERT_EQ(GetTileIndexTIP(hd, a, col, row), n);
                }
                int64_t offset, samples;
                ASSERT_TRUE(mode == XEPOT_CM_NONE ? GetTileOffsetSubband(hd, n, offset, samples)
                                                  : GetTileOffsetTIP(hd, n, offset, samples));
                ranges.emplace_back(offset, samples);
            }
            // Tile numbers need not follow storage order, so the ranges are sorted by offset
            // first. Each must then start exactly where the one before ended: a larger offset is a
            // gap, a smaller one an overlap.
            std::sort(ranges.begin(), ranges.end());
            int64_t next = 0;
            for (const auto& [offset, samples] : ranges) {
                ASSERT_EQ(offset, next) << "gap or overlap";
                next += samples;
            }
            // Subbands together hold the image's pixels once. The plain pyramid stores full images
            // of levels 0 to levels, hence the count of levels + 1.
            const int64_t total = mode == XEPOT_CM_NONE ? int64_t(w) * h : GetLevelsPixelCountTIP(hd, levels + 1);
            EXPECT_EQ(next, total);
        }

        const tagXEPOTHeader cd = Header(w, h, levels, tw, th, XEPOT_CM_2);
        for (int32_t n = 0; n < GetTileCountCodec(cd); ++n) {
            int32_t l, col, row;
            ASSERT_TRUE(GetTileFromIndexCodec(cd, n, l, col, row));
            ASSERT_EQ(GetTileIndexCodec(cd, l, col, row), n);
        }
    }
}

// The reference copy: every level-0 position on both lattices and in both windows.
void ReferenceCopy(std::vector<uint16_t>& dst, const tagXEPOTWindow& d, int32_t ld, const std::vector<uint16_t>& src,
                   const tagXEPOTWindow& s, int32_t ls)
{
    // Samples in one row: a window from 0 to 9 at level 2 gives (9 >> 2) + 1 = 3, at offsets 0, 4
    // and 8.
    const int32_t dRow = ((d.x1 - d.x0) >> ld) + 1, sRow = ((s.x1 - s.x0) >> ls) + 1;
    for (int32_t y = d.y0; y <= d.y1; y += 1 << ld)
        for (int32_t x = d.x0; x <= d.x1; x += 1 << ld) {
            // Positions outside the source window leave the target as it was. Past this check x -
            // s.x0 and y - s.y0 are not negative, which the source index below relies on.
            if (x < s.x0 || x > s.x1 || y < s.y0 || y > s.y1)
                continue;
            // A target position between two source samples is skipped, not interpolated. With both
            // windows at 0, ld = 0 and ls = 1, just the even positions are copied.
            if ((x - s.x0) % (1 << ls) || (y - s.y0) % (1 << ls))
                continue;
            dst[size_t(((y - d.y0) >> ld) * dRow + ((x - d.x0) >> ld))] =
                src[size_t(((y - s.y0) >> ls) * sRow + ((x - s.x0) >> ls))];
        }
}

TEST(XEPOTLayoutTest, CopySampledWindowEqualsThePerPixelLatticeCopy)
{
    std::mt19937 rng(7);
    const tagXEPOTHeader h = Header(256, 256, 3, 16, 16, XEPOT_CM_TIP, UINT16);
    for (int round = 0; round < 400; ++round) {
        // Every third round forces equal levels, which independent draws would give about one time
        // in four.
        const int32_t ld = int32_t(rng() % 4), ls = round % 3 == 0 ? ld : int32_t(rng() % 4);
        // Sides are not rounded to the level's step, so windows often end between two samples. The
        // largest coordinate is 59 + 49 = 108, well inside the 256x256 image.
        auto window = [&](int32_t level) {
            tagXEPOTWindow w;
            w.x0 = int32_t(rng() % 60);
            w.y0 = int32_t(rng() % 60);
            w.x1 = w.x0 + int32_t(rng() % 50);
            w.y1 = w.y0 + int32_t(rng() % 50);
            (void)level;
            return w;
        };
        const tagXEPOTWindow d = window(ld), s = window(ls);
        const size_t dn = size_t(((d.x1 - d.x0) >> ld) + 1) * size_t(((d.y1 - d.y0) >> ld) + 1);
        const size_t sn = size_t(((s.x1 - s.x0) >> ls) + 1) * size_t(((s.y1 - s.y0) >> ls) + 1);
        // Both targets start with the same fill value, so a sample written where the reference
        // writes none shows up as a difference.
        std::vector<uint16_t> src(sn), got(dn, 0xBEEF), want(dn, 0xBEEF);
        for (size_t k = 0; k < sn; ++k)
            src[k] = uint16_t(rng());
        CopySampledWindow(h, got.data(), d, ld, src.data(), s, ls);
        ReferenceCopy(want, d, ld, src, s, ls);
        ASSERT_EQ(got, want) << "round " << round << " ld " << ld << " ls " << ls;
    }
}

}  // namespace
}  // namespace Veltrane::QOV::EPOT
