/*
 * Checks how a band of the raster base class behaves with no pixel store behind it:
 * georeferencing, level choice, item ownership, copying, cache release and writes to an output
 * pyramid. A small subclass fixes the size and tiles at construction; the tests then set a
 * reference, flags or an output and compare the results with numbers worked out by hand. Reads
 * fail at level 0, while coarser levels return a generated pattern that the read and statistics
 * tests rely on. State builds up within a test, so later checks depend on the setters called
 * before them.
 */
#include "raster/XDMBand.h"

#include "foundation/XGlobal.h"
#include "pyramid/XEPOT2D.h"
#include "raster/XDMBandEPOT.h"
#include "raster/XRSFile.h"
#include "RasterTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

namespace Veltrane::QOV::RS {
namespace {

using namespace RasterTest;

// A band of the base class with a settable size.
class PlainBand : public XDMBand {
public:
    // Tiles are square, and 256 is the default the level tests count on.
    PlainBand(int32_t columns, int32_t rows, int32_t tile = 256)
    {
        SetSize(columns, rows);
        SetTileSize(tile, tile);
    }
    // Opens the inherited cache to the cache test, which has to fill it by hand and see whether it
    // was freed.
    XGrid& Cache() { return m_cache; }
};

TEST(XDMBandTest, DefaultsAndRunTimeClasses)
{
    PlainBand b(10, 10);
    EXPECT_EQ(b.GetIndex(), -1);
    EXPECT_EQ(b.GetDataOffset(), -1);  // no region until a dataset sets one
    EXPECT_EQ(b.GetDataType(), UINT08);
    EXPECT_EQ(b.GetDataSize(), 1);
    EXPECT_EQ(b.GetBandType(), 7);
    EXPECT_EQ(b.GetCompression(), 0);
    // An equality check passes on this marker, so it is an ordinary double and not an IEEE NaN,
    // which would never equal itself.
    EXPECT_EQ(b.GetNoDataValue(), NAN_REAL64);
    int32_t cx, cy;
    b.GetSceneCenter(cx, cy);
    // INT32_MIN marks a scene centre that was never set.
    EXPECT_EQ(cx, INT32_MIN);
    EXPECT_EQ(b.m_pRSFile, nullptr);
    b.SetCompression(100);
    EXPECT_EQ(b.GetCompression(), 100);

    ASSERT_NE(Xfn::GetGlobal(), nullptr);
    XRuntimeClass* band = XRUNTIME_CLASS(XBand);
    XRuntimeClass* dm = XRUNTIME_CLASS(XDMBand);
    XRuntimeClass* epot = XRUNTIME_CLASS(XDMBandEPOT);
    ASSERT_NE(band, nullptr);
    ASSERT_NE(dm, nullptr);
    ASSERT_NE(epot, nullptr);
    EXPECT_STREQ(band->GetClassName(), "XBand");
    EXPECT_STREQ(dm->GetClassName(), "XDMBand");
    EXPECT_STREQ(epot->GetClassName(), "XDMBandEPOT");
    EXPECT_EQ(dm->CreateObject(), nullptr);  // no creator
    XDMBandEPOT e;
    EXPECT_EQ(e.GetRuntimeClass(), epot);
    EXPECT_TRUE(e.IsKindOf(dm));
    EXPECT_TRUE(e.IsKindOf(band));
    EXPECT_TRUE(e.IsKindOf(XRUNTIME_CLASS(XObject)));
    EXPECT_FALSE(b.IsKindOf(epot));
    EXPECT_EQ(XRUNTIME_CLASS(XDMBand), dm);  // found again, not made again
}

TEST(XDMBandTest, UnitPixelSpaceAndGeoreference)
{
    PlainBand b(200, 100);
    b.SetUpperLeft(1000.0, 5000.0);
    b.SetPixelSize(2.0, 4.0);
    // With this flag set the getters answer for a unit square, whatever corner and pixel size are
    // stored.
    b.SetNoGeoreference(true);
    double minX, maxX, minY, maxY;
    b.GetExtent(minX, maxX, minY, maxY);
    EXPECT_EQ(minX, 0.0);
    EXPECT_EQ(maxX, 1.0);
    EXPECT_EQ(minY, 0.0);
    EXPECT_EQ(maxY, 1.0);
    // World y runs up while rows run down, so row 0 maps to y = 1 and row 100 to y = 0. The
    // effective pixel sizes are 1/200 and 1/100: column 100 gives 100 / 200 = 0.5.
    struct { double c, r, x, y; } unit[] = {{0, 0, 0, 1}, {200, 100, 1, 0}, {100, 50, 0.5, 0.5}};
    for (const auto& u : unit) {
        double x = u.c, y = u.r;
        b.PixelToWorld(x, y);
        EXPECT_DOUBLE_EQ(x, u.x);
        EXPECT_DOUBLE_EQ(y, u.y);
        // x and y are both input and output, so this converts the values just produced back to the
        // starting pixel.
        b.WorldToPixel(x, y);
        EXPECT_NEAR(x, u.c, 1e-9);
        EXPECT_NEAR(y, u.r, 1e-9);
    }
    b.SetNoGeoreference(false);  // the stored doubles stayed
    EXPECT_EQ(b.GetUpperLeftX(), 1000.0);
    b.GetExtent(minX, maxX, minY, maxY);
    // 1000 + 200 * 2 = 1400 on the right, and 5000 - 100 * 4 = 4600 at the bottom.
    EXPECT_EQ(maxX, 1400.0);
    EXPECT_EQ(minY, 4600.0);
    double x0, x1, bot, top;
    // The range includes its last column, so the right edge is that of column 19: 1000 + 20 * 2 =
    // 1040. Rows work alike: the bottom of row 9 is 5000 - 10 * 4 = 4960.
    b.PixelRangeToWorldX(10, 19, x0, x1);
    EXPECT_EQ(x0, 1020.0);
    EXPECT_EQ(x1, 1040.0);
    b.PixelRangeToWorldY(0, 9, bot, top);
    EXPECT_EQ(bot, 4960.0);
    EXPECT_EQ(top, 5000.0);
    int32_t c0, c1, r0, r1;
    // Distances from the upper left corner over the pixel size give columns 0.5 and 1.45 and rows
    // 0.25 and 0.5. The upper y comes before the lower one here, unlike in GetExtent.
    b.WorldToPixelWindowRounded(1001.0, 1002.9, 4999.0, 4998.0, c0, c1, r0, r1);
    EXPECT_EQ(c0, 1);  // 0.5 rounds away from zero
    EXPECT_EQ(c1, 1);
    EXPECT_EQ(r0, 0);  // 0.25
    EXPECT_EQ(r1, 1);  // 0.5
    b.SetGeoExtent(0, 100, 0, 50, 10, 5);
    EXPECT_EQ(b.GetPixelSizeX(), 10.0);
    EXPECT_EQ(b.GetUpperLeftY(), 50.0);
    // Columns are cut, not rounded: 99.9 / 10 = 9.99 gives 9.
    b.SetGeoExtentByPixelSize(0, 99.9, 0, 50, 10, 10);
    EXPECT_EQ(b.GetColumns(), 9);
    EXPECT_EQ(b.GetRows(), 5);
}

TEST(XDMBandTest, ZeroPixelSizesSaturateAndNaNGivesZero)
{
    PlainBand b(10, 10);
    b.SetUpperLeft(0, 0);
    // Columns come from (x - left) / size and rows from (top - y) / size, so y = -5 gives a
    // positive row. A quotient beyond the int range must be clamped before the conversion, since
    // converting it directly is undefined in C++.
    struct Case {
        double psx, psy, x, y;
        int32_t c, r;
    } cases[] = {
        {0.0, 0.0, 5.0, -5.0, INT32_MAX, INT32_MAX},
        {0.0, 0.0, -5.0, 5.0, INT32_MIN, INT32_MIN},
        {0.0, 0.0, 0.0, 0.0, 0, 0},  // 0 / 0 is NaN
        {1.0, 1.0, std::nan(""), 3.0, 0, -3},
        {1e-300, 1e-300, 1.0, -1.0, INT32_MAX, INT32_MAX},
    };
    for (const Case& k : cases) {
        b.SetPixelSize(k.psx, k.psy);
        // The start value 7 is in none of the expected results, so an output left unwritten is
        // noticed, also where 0 is expected.
        int32_t c = 7, r = 7;
        b.WorldToPixelInt(k.x, k.y, c, r);
        EXPECT_EQ(c, k.c) << k.psx << " " << k.x;
        EXPECT_EQ(r, k.r) << k.psy << " " << k.y;
    }
    b.SetPixelSize(0.0, 0.0);
    int32_t c0, c1, r0, r1;
    b.WorldToPixelWindowRounded(1, 2, -2, -1, c0, c1, r0, r1);
    EXPECT_EQ(c0, INT32_MAX);
    EXPECT_EQ(r0, INT32_MAX);  // (0 - -2) / 0
    // The counts follow the same rule: 10 / 0 saturates and 10 / NaN becomes 0.
    b.SetGeoExtentByPixelSize(0, 10, 0, 10, 0.0, std::nan(""));
    EXPECT_EQ(b.GetColumns(), INT32_MAX);
    EXPECT_EQ(b.GetRows(), 0);
    PlainBand empty(0, 0);
    empty.SetNoGeoreference(true);
    empty.WorldToPixelInt(0.5, 0.5, c0, r0);  // pixel sizes 1/0: infinite, no trap
    EXPECT_EQ(c0, 0);                          // 0.5 * 0 ... (0.5 - 0) / inf = 0
}

TEST(XDMBandTest, LevelCountsAndChoices)
{
    // The shorter side decides: it is halved as long as the result is no smaller than the tile.
    // 1024 goes to 512 and 256, two levels; 600 goes to 300, one level, however wide the band is;
    // 511 allows none.
    struct { int32_t cols, rows, tile, levels; } counts[] = {
        {1024, 1024, 256, 2}, {511, 100000, 256, 0}, {512, 512, 256, 1}, {4096, 4096, 256, 4},
        {4096, 600, 256, 1},  {100, 100, 256, 0},    {2048, 8192, 128, 4},
    };
    for (const auto& c : counts) {
        PlainBand b(c.cols, c.rows, c.tile);
        EXPECT_EQ(b.GetLevelCount(), c.levels) << c.cols << " x " << c.rows;
    }
    // Window ends are inclusive, so 0 to 4095 is 4096 pixels, and 4096 / 512 = 8 = 2^3 gives level
    // 3. Both directions have to keep the output size, which is why 1024 by 512 stays at level 0.
    struct { int32_t cols, x1, y1, outW, outH, level; } choices[] = {
        {8192, 4095, 4095, 512, 512, 3},  // 4 levels: the coarsest that still delivers 512
        {1024, 4095, 4095, 512, 512, 2},  // only 2 levels (band 1024 wide), window beyond: 2
        {8192, 511, 511, 512, 512, 0},    // exactly the output size
        {8192, 1023, 511, 512, 512, 0},   // rows already at the output size
        {8192, 4095, 4095, 5000, 5000, 0},
    };
    for (const auto& c : choices) {
        PlainBand b(c.cols, 8192, 256);
        EXPECT_EQ(b.GetLevelForWindow(0, c.x1, 0, c.y1, c.outW, c.outH), c.level) << c.cols << " " << c.x1;
    }
    PlainBand big(8192, 8192, 256);
    // Corners TL, TR, BL, BR: sides 4096 and 8192 wide, 4096 and 9000 high: the shorter ones count.
    EXPECT_EQ(big.GetLevelForCorners(0, 0, 4096, 0, 0, 4096, 8192, 9000, 512, 512), 3);
    // Both widths are 8192 but both heights are 1024, and 1024 / 512 = 2 allows one halving.
    EXPECT_EQ(big.GetLevelForCorners(0, 0, 8192, 0, 0, 1024, 8192, 1024, 512, 512), 1);
    int32_t ox, oy, w, h;
    EXPECT_EQ(big.GetLevelSubsetSize(2, 3, 10, 5, 12, ox, oy, w, h), 2);
    EXPECT_EQ(w, 3);  // 10 / 4 - 3 / 4 + 1
    EXPECT_EQ(h, 3);  // 12 / 4 - 5 / 4 + 1
    // Both ends are divided before subtracting, so the size depends on the position: 11 / 4 - 4 /
    // 4 + 1 = 2 columns, and rows 5 to 7 fall into a single coarse row.
    EXPECT_EQ(big.GetLevelSubsetSize(2, 4, 11, 5, 7, ox, oy, w, h), 2);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(big.GetRowBlockSize(), int64_t(8192) * 10);
}

TEST(XDMBandTest, BaseReadsAndThePlaceholder)
{
    PlainBand b(100, 80);
    XGrid g;
    // Level 0 needs real pixels, which the base class does not have.
    EXPECT_FALSE(b.ReadSubset(&g, 0, 0, 9, 0, 9));
    EXPECT_FALSE(b.ReadSubset(&g, -1, 0, 9, 0, 9));  // a negative level reads level 0
    // Window coordinates are level-0 pixels; level 2 divides by 4, so 100 by 80 becomes 25 by 20.
    ASSERT_TRUE(b.ReadSubset(&g, 2, 0, 99, 0, 79));
    ASSERT_EQ(g.GetCSize(), 25);
    ASSERT_EQ(g.GetRSize(), 20);
    // The placeholder draws lines of 255 along each 16th row and column, counted in cells of the
    // level that was read.
    for (int r = 0; r < 20; ++r)
        for (int c = 0; c < 25; ++c)
            EXPECT_EQ(g.GetAsREAL64(r, c), (r % 16 == 0 || c % 16 == 0) ? 255.0 : 0.0) << r << "," << c;
    // Reversed ends, a negative start and ends one past the last pixel are refused. The last entry
    // is so wide that its width overflows 32 bits.
    struct { int32_t x0, x1, y0, y1; } bad[] = {
        {5, 4, 0, 9}, {0, 9, 9, 8}, {-1, 9, 0, 9}, {0, 100, 0, 9}, {0, 9, 0, 80}, {INT32_MIN, INT32_MAX, 0, 0},
    };
    for (const auto& w : bad)
        EXPECT_FALSE(b.ReadSubset(&g, 2, w.x0, w.x1, w.y0, w.y1)) << w.x0 << " " << w.x1 << " " << w.y0;
    EXPECT_FALSE(b.ReadSubset(nullptr, 2, 0, 9, 0, 9));
    EXPECT_EQ(b.GetPixelValue(0, 0), NAN_REAL64);
    EXPECT_FALSE(b.ComputeStatistics(true));
    double mn, mx, mean, sd;
    EXPECT_FALSE(b.ComputeSubsetStatistics(0, 0, 9, 0, 9, mn, mx, mean, sd, nullptr));
    // A reversed window fails at level 1 as well, where a valid one would deliver the placeholder.
    EXPECT_FALSE(b.ComputeSubsetStatistics(1, 9, 0, 0, 9, mn, mx, mean, sd, nullptr));
    // Placeholder statistics at level 1: 255 on the lattice, 0 elsewhere.
    int64_t hist[256];
    // 32 by 32 pixels become 16 by 16 cells at level 1. Row 0 holds 16 cells of 255 and column 0
    // adds 15, as the corner is shared, so 225 of the 256 cells are 0.
    ASSERT_TRUE(b.ComputeSubsetStatistics(1, 0, 31, 0, 31, mn, mx, mean, sd, hist));
    EXPECT_EQ(mn, 0.0);
    EXPECT_EQ(mx, 255.0);
    EXPECT_EQ(hist[255], 16 + 15);
    EXPECT_EQ(hist[0], 256 - 31);
}

TEST(XDMBandTest, GISItemsAreOwned)
{
    PlainBand b(4, 4);
    for (int i = 0; i < 3; ++i) {
        auto* it = new tagXGISItem;
        it->m_nID = 10 + i;
        it->m_strName = XString("class");
        // The band takes the item over; the test deletes none of them itself.
        b.AddGISItem(it);
    }
    EXPECT_EQ(b.GetGISItem(-1), nullptr);
    EXPECT_EQ(b.GetGISItem(3), nullptr);
    EXPECT_EQ(b.GetGISItem(2)->m_nID, 12);
    EXPECT_EQ(b.FindGISItem(11), b.GetGISItem(1));
    EXPECT_EQ(b.FindGISItem(99), nullptr);
    // The two refused calls below must neither keep nor delete this item, because it is handed
    // over for real afterwards.
    auto* stray = new tagXGISItem;
    b.SetGISItem(3, stray);  // outside: ignored
    b.SetGISItem(-1, stray);
    b.RemoveGISItem(3);
    b.RemoveGISItem(-1);
    EXPECT_EQ(b.GetGISItemCount(), 3);
    b.SetGISItem(0, stray);  // replaces (and deletes) item 10
    EXPECT_EQ(b.GetGISItem(0), stray);
    b.RemoveGISItem(0);
    EXPECT_EQ(b.GetGISItemCount(), 2);
    // Removal closes the gap, so the former item 1 moves to index 0.
    EXPECT_EQ(b.GetGISItem(0)->m_nID, 11);
    b.RemoveAllGISItems();
    EXPECT_EQ(b.GetGISItemCount(), 0);
}

TEST(XDMBandTest, CopyFromBothGeoreferenceCases)
{
    // Expected values of the copy. Without a georeference these are the unit-square values, 1 /
    // 200 and 1 / 50 per pixel, and not the stored 300, 900, 2.5 and 3.5.
    struct { bool noGeoref; double ulx, uly, psx, psy; } cases[] = {
        {true, 0.0, 1.0, 1.0 / 200, 1.0 / 50},
        {false, 300.0, 900.0, 2.5, 3.5},
    };
    for (const auto& k : cases) {
        PlainBand s(200, 50, 128);
        s.SetUpperLeft(300.0, 900.0);
        s.SetPixelSize(2.5, 3.5);
        s.SetNoGeoreference(k.noGeoref);
        s.SetIndex(4);
        s.SetName(XString("red"));
        s.SetDataOffset(4096);
        s.SetDataType(UINT16);
        s.SetNoDataValue(7);
        s.SetCompression(100);
        s.SetStatistics(1, 2, 3, 4);
        s.GetHistogram()[9] = 99;
        auto* it = new tagXGISItem;
        it->m_nID = 5;
        it->m_strName = XString("water");
        s.AddGISItem(it);
        XRSFile ds;
        s.m_pRSFile = &ds;
        // Size and tile differ from the source, so the checks below cannot pass on leftovers.
        PlainBand d(1, 1);
        d.CopyFrom(s);
        EXPECT_EQ(d.GetNoGeoreference(), k.noGeoref);
        // Without this the getters would answer with the unit square again and hide what was
        // stored.
        d.SetNoGeoreference(false);  // the stored values are the effective ones
        EXPECT_DOUBLE_EQ(d.GetUpperLeftX(), k.ulx);
        EXPECT_DOUBLE_EQ(d.GetUpperLeftY(), k.uly);
        EXPECT_DOUBLE_EQ(d.GetPixelSizeX(), k.psx);
        EXPECT_DOUBLE_EQ(d.GetPixelSizeY(), k.psy);
        EXPECT_EQ(d.GetColumns(), 200);
        EXPECT_EQ(d.GetTileWidth(), 128);
        EXPECT_EQ(d.GetIndex(), 4);
        EXPECT_STREQ(d.GetName().c_str(), "red");
        EXPECT_EQ(d.GetDataOffset(), 4096);
        EXPECT_EQ(d.GetDataType(), UINT16);
        EXPECT_EQ(d.GetNoDataValue(), NAN_REAL64);  // not copied
        EXPECT_EQ(d.GetCompression(), 0);           // not copied
        EXPECT_EQ(d.GetHistogram()[9], 99);
        EXPECT_EQ(d.m_pRSFile, &ds);
        ASSERT_EQ(d.GetGISItemCount(), 1);
        EXPECT_NE(d.GetGISItem(0), s.GetGISItem(0));  // deep copy
        EXPECT_STREQ(d.GetGISItem(0)->m_strName.c_str(), "water");
        // s was declared before ds and outlives it, so the link is cleared while ds still exists.
        s.m_pRSFile = nullptr;
        d.m_pRSFile = nullptr;
    }
}

TEST(XDMBandTest, ReleaseCacheFollowsTheMemoryProbe)
{
    PlainBand b(64, 64);
    // A hundredth of this total is exactly 1 MiB, so the percentages below come out without
    // rounding.
    const uint64_t total = uint64_t(100) << 20;
    // The limit is inclusive: 21 percent free memory keeps the cache, 20 percent releases it.
    // Either flag releases it even at 90 percent.
    struct { uint64_t availPercent; bool force, always, freed; } cases[] = {
        {21, false, false, false}, {20, false, false, true}, {5, false, false, true},
        {90, true, false, true},   {90, false, true, true},
    };
    for (const auto& k : cases) {
        ProbeScope probe(total, total / 100 * k.availPercent);
        b.SetAlwaysRelease(k.always);
        // Filled anew in each pass, since the pass before may have freed it.
        ASSERT_TRUE(b.Cache().Alloc(4, 4, UINT08));
        EXPECT_EQ(b.ReleaseCache(k.force), k.freed) << k.availPercent;
        EXPECT_EQ(b.Cache().IsValid(), !k.freed) << k.availPercent;
    }
}

TEST(XDMBandTest, OutputPyramidWrites)
{
    PlainBand b(64, 64);
    // A null output is accepted, yet the writes that follow fail until a pyramid is set.
    EXPECT_TRUE(b.SetOutputEPOT(nullptr, XString("key")));
    std::vector<uint8_t> px(64 * 64, 9);
    XGrid g(64, 64, UINT08);
    EXPECT_FALSE(b.WriteBuffer(px.data(), 0, 63, 0, 63));  // no output pyramid
    EXPECT_FALSE(b.WriteSubset(&g, 0, 63, 0, 63));
    EXPECT_FALSE(b.CopySubsetToOutput(0, 63, 0, 63));
    EPOT::XEPOT2D out;
    ASSERT_TRUE(out.Create(EPOT::XEPOT_CM_TIP, 64, 64, UINT08, 16, 16, 1));
    EXPECT_TRUE(b.SetOutputEPOT(&out, XString("")));  // empty key: no scrambling key
    EXPECT_EQ(b.GetOutputEPOT(), &out);
    EXPECT_TRUE(b.WriteBuffer(px.data(), 0, 63, 0, 63));
    // Column 64 is one past the last, and the window is refused instead of clipped.
    EXPECT_FALSE(b.WriteBuffer(px.data(), 0, 64, 0, 63));
    EXPECT_FALSE(b.WriteBuffer(nullptr, 0, 63, 0, 63));
    XGrid small(2, 2, UINT08);
    EXPECT_FALSE(b.WriteSubset(&small, 0, 63, 0, 63));  // the grid is shorter than the window
    EXPECT_FALSE(b.WriteSubset(nullptr, 0, 1, 0, 1));
    // The value 3 replaces the 9 written earlier, so the read-back shows that this second write
    // arrived.
    std::memset(g.GetData(), 3, 64 * 64);
    EXPECT_TRUE(b.WriteSubset(&g, 0, 63, 0, 63));
    XGrid back;
    ASSERT_TRUE(out.ReadLevelWindow(&back, 1, 0, 63, 0, 63));
    EXPECT_EQ(back.GetAsREAL64(5, 5), 3.0);
    EXPECT_FALSE(b.CopySubsetToOutput(0, 63, 0, 63));  // the base has no level-0 pixels
}

}  // namespace
}  // namespace Veltrane::QOV::RS
