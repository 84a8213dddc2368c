// The composite's documented edge cases, its refusals, the outline list, the
// geographic passes and the warped path against the direct one.

#include "raster/XDMComposite.h"

#include "CompositeTestSupport.h"
#include "RasterMemBand.h"
#include "foundation/XGlobal.h"
#include "platform/gdi/PlatformGdiBlit.h"

#include "raster/XRasterUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace Veltrane::QOV::RS {
namespace {

using CompositeTest::BandSpec;

/// Opens the composite's internals to the tests.
struct Probe : XDMComposite {
    using XDMComposite::BuildCutTable;
    using XDMComposite::ComputeWindowHistogram;
    using XDMComposite::ComputeWindowStatistics;
    using XDMComposite::m_bBilinear;
    using XDMComposite::m_CutTable;
    using XDMComposite::m_dReadMaxX;
    using XDMComposite::m_dReadMaxY;
    using XDMComposite::m_dReadMinX;
    using XDMComposite::m_dReadMinY;
    using XDMComposite::m_dViewMaxX;
    using XDMComposite::m_dViewMaxY;
    using XDMComposite::m_dViewMinX;
    using XDMComposite::m_dViewMinY;
    using XDMComposite::m_dWinMax;
    using XDMComposite::m_dWinMin;
    using XDMComposite::m_Grid;
    using XDMComposite::m_nWinCount;
    using XDMComposite::m_nWinHist;
};

/// A band of explicit pixels.
struct Band {
    // Owns the band. A composite gets the raw pointer from get(), which is valid only while this
    // object lives.
    std::unique_ptr<XDMBandEPOT> band;
    // px must hold cols x rows values of the given type, rows one after another from the top; they
    // are copied, so the caller's array may go away. Any negative uly, such as the default -1, is
    // replaced by rows x ps, which puts the band's bottom edge at y = 0: a 4 x 1 band with cells
    // of size 1 then covers x 0..4 and y 0..1, the window that Strip renders. A top edge below
    // zero therefore cannot be asked for.
    Band(int32_t type, int cols, int rows, const void* px, double ulx = 0, double uly = -1, double ps = 1,
         double noData = NAN_REAL64)
    {
        BandSpec s;
        s.type = type;
        s.cols = cols;
        s.rows = rows;
        s.ulx = ulx;
        s.uly = uly < 0 ? rows * ps : uly;
        s.psx = s.psy = ps;
        s.noData = noData;
        const auto* b = static_cast<const uint8_t*>(px);
        band = CompositeTest::MakeBand(s, std::vector<uint8_t>(b, b + size_t(cols) * rows * Xfn::GetDataSize(type)));
    }
    XDMBandEPOT* get() const { return band.get(); }
};

std::vector<uint8_t> Pattern(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(i * 37 + 11);
    return v;
}

TEST(XDMComposite, SettersClampAndDerive)
{
    XDMComposite c;
    c.SetBrightness(300);
    EXPECT_EQ(c.GetBrightness(), 255);
    c.SetBrightness(-999);
    EXPECT_EQ(c.GetBrightness(), -255);
    // The two ends of the contrast range give reciprocal factors, 256/129 at 127 and 129/256 at
    // -127. The -200 below reaches the lower end through the clamp.
    c.SetContrast(127);
    EXPECT_DOUBLE_EQ(c.GetContrastFactor(), 256.0 / 129.0);
    c.SetContrast(-200);
    EXPECT_EQ(c.GetContrast(), -127);
    EXPECT_DOUBLE_EQ(c.GetContrastFactor(), 129.0 / 256.0);
    // The expected values are those of two shares that are each truncated: 255 x 128 / 256 = 127.5
    // gives 127, and 127 + 127 = 254. Blending white over white at half opacity thus loses one
    // level.
    c.SetOpacity(128);
    EXPECT_EQ(c.GetBlend(255, 255), 254);
    EXPECT_EQ(c.GetBlend(0, 255), 127);
    double x0, x1, y0, y1;
    // Without a band the extent is inverted, its low ends huge and its high ends hugely negative,
    // so folding in a real extent by minimum and maximum replaces all four values.
    c.GetExtent(&x0, &x1, &y0, &y1);
    EXPECT_EQ(x0, 1.7e308);
    EXPECT_EQ(x1, -1.7e308);
    EXPECT_EQ(y0, 1.7e308);
    EXPECT_EQ(y1, -1.7e308);
    ASSERT_NE(Xfn::GetGlobal(), nullptr);
    XRuntimeClass* rc = XRUNTIME_CLASS(XDMComposite);
    ASSERT_NE(rc, nullptr);
    EXPECT_STREQ(rc->GetClassName(), "XDMComposite");
    EXPECT_EQ(rc->m_pBaseClass, XRUNTIME_CLASS(XObject));
    EXPECT_TRUE(c.IsKindOf(XRUNTIME_CLASS(XObject)));
}

// The window histogram was all zero at construction, which reads as a
// computed, empty histogram: an equalising stretch before the first render
// of a band without statistics flattened the LUT instead of keeping it.
TEST(XDMComposite, WindowHistogramNotComputedAtConstruction)
{
    XDMComposite c;
    for (int ch = 0; ch < 3; ++ch) {
        ASSERT_NE(c.GetWindowHistogram(ch), nullptr);
        // Only the first bin is looked at, because it is the one that carries the marker for a
        // histogram nobody has computed.
        EXPECT_EQ(c.GetWindowHistogram(ch)[0], XDMComposite::kHistogramNotComputed) << ch;
    }
    const uint8_t v[4] = {10, 20, 30, 40};
    Band b(UINT08, 4, 1, v);
    c.SetBand(0, b.get());
    // Range method 0 goes with cut ends set by hand. Cuts of 0 and 255 pass 8-bit samples through
    // unchanged, which is why so many tests here use them and compare output bytes directly with
    // band values.
    c.SetRangeMethod(0, 0);
    c.SetCutRange(0, 0, 255);
    // No render has happened yet, so both stretch types meet the uncomputed marker and must leave
    // the table at identity.
    for (const int type : {5, 6}) {
        SCOPED_TRACE(type);
        c.SetStretchType(0, type);
        const uint8_t* lut = c.GetStretchLUT(0);
        for (int i = 0; i < 256; ++i) ASSERT_EQ(lut[i], i) << "entry " << i;
    }
}

TEST(XDMComposite, CutTables)
{
    const uint8_t px8[4] = {0, 127, 128, 255};
    Band b8(UINT08, 4, 1, px8);
    const int8_t pxs[4] = {-128, 0, 1, 127};
    Band bs(SINT08, 4, 1, pxs);
    const uint16_t px16[4] = {0, 100, 101, 65535};
    Band b16(UINT16, 4, 1, px16);
    Probe c;
    c.SetBand(0, b8.get());
    c.SetCutRange(0, 0, 255);
    // The table is indexed by the raw sample, shifted for signed types. The pointer is fetched
    // again after each change of cuts or band, since the table it points into may have been
    // rebuilt.
    const BYTE* t = c.GetCutTable(0)->data;
    ASSERT_TRUE(t);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(t[i], i);
    c.SetCutRange(0, 0, 127);
    t = c.GetCutTable(0)->data;
    // Samples at or above the upper cut saturate at 255. Between the cuts the result is scaled and
    // truncated: 64 x 255 / 127 = 128.5 gives 128.
    EXPECT_EQ(t[127], 255);
    EXPECT_EQ(t[128], 255);
    EXPECT_EQ(t[64], 128);
    c.SetCutRange(0, 60, 60);  // equal ends: 0 below, 255 from the cut on
    t = c.GetCutTable(0)->data;
    EXPECT_EQ(t[59], 0);
    EXPECT_EQ(t[60], 255);
    EXPECT_EQ(t[61], 255);
    c.SetBand(1, bs.get());
    c.SetCutRange(1, -128, 127);
    t = c.GetCutTable(1)->data;
    // A signed sample s sits at index s + 128, so index 0 is the type's lowest value. With cuts
    // -128 and 127, sample 0 gives (0 + 128) x 255 / 255 = 128.
    EXPECT_EQ(t[0], 0);      // -128
    EXPECT_EQ(t[255], 255);  // 127
    EXPECT_EQ(t[128], 128);  // 0
    c.SetBand(2, b16.get());
    c.SetCutRange(2, 100, 100);
    // 16-bit bands get one entry for each possible sample. The equal cuts make the same hard step
    // at 100 as they did at 60 in the 8-bit table.
    ASSERT_EQ(c.GetCutTable(2)->size, 65536);
    t = c.GetCutTable(2)->data;
    EXPECT_EQ(t[99], 0);
    EXPECT_EQ(t[100], 255);
    EXPECT_EQ(t[65535], 255);
    // A band of another type in the channel gets a table of its own size.
    c.SetBand(2, b8.get());
    EXPECT_EQ(c.GetCutTable(2)->size, 256);
}

/// Renders a 1 x n RGBA strip of the window [x0, x1] x [0, 1].
std::vector<uint8_t> Strip(XDMComposite& c, int n, double x0, double x1, uint8_t fill = 0)
{
    // The fill is what an undrawn pixel still shows afterwards, so callers who test for untouched
    // pixels pass a value that the band cannot produce.
    std::vector<uint8_t> buf(size_t(n) * 4, fill);
    // EXPECT and not ASSERT, because gtest allows ASSERT only in functions that return void. A
    // failed render is reported and the strip is still returned.
    EXPECT_TRUE(c.RenderRGBA(buf.data(), n, 1, x0, 0, x1, 1));
    return buf;
}

TEST(XDMComposite, OnePixelRGBAOrder)
{
    const uint8_t v[3] = {10, 20, 30};
    Band b0(UINT08, 1, 1, &v[0]), b1(UINT08, 1, 1, &v[1]), b2(UINT08, 1, 1, &v[2]);
    XDMComposite c;
    c.m_nMode = XDMCOMP_MODE_THREE;
    const Band* bands[3] = {&b0, &b1, &b2};
    for (int k = 0; k < 3; ++k) {
        c.SetBand(k, bands[k]->get());
        c.SetRangeMethod(k, 0);
        c.SetCutRange(k, 0, 255);
    }
    const std::vector<uint8_t> px = Strip(c, 1, 0, 1);
    // Channel 0 ends in byte 2 and channel 2 in byte 0, so the samples 10, 20, 30 come back
    // reversed. Tests that draw only one channel of a three-band picture must look at byte 2 for
    // channel 0.
    EXPECT_EQ(px, (std::vector<uint8_t>{30, 20, 10, 255}));
}

// One band shown on the three channels of a frame is read once for all of
// them and draws the picture three bands of the same cells draw.
TEST(XDMComposite, ABandOnThreeChannelsIsReadOnceAFrame)
{
    const auto make = [] {
        // MemBand counts its reads, which the checks at the end rely on. Each call builds a
        // separate band with the same cells, so the two composites differ only in whether the
        // channels share one band object.
        auto b = std::make_unique<RasterTest::MemBand>(40, 30, UINT16, 0.0, 30.0);
        for (int32_t r = 0; r < 30; ++r)
            for (int32_t c = 0; c < 40; ++c)
                b->At(c, r) = double((c * 37 + r * 91) % 1000);
        return b;
    };
    auto shared = make();
    std::unique_ptr<RasterTest::MemBand> own[3] = {make(), make(), make()};
    const auto render = [](XDMComposite& c, RasterTest::MemBand* const bands[3]) {
        c.m_nMode = XDMCOMP_MODE_THREE;
        for (int k = 0; k < 3; ++k) {
            c.SetBand(k, bands[k]);
            c.SetRangeMethod(k, 0);
            // The cuts differ by channel, 0..500, 100..700 and 200..900. Sharing the read must
            // therefore stop at the raw cells: reusing the first channel's stretched bytes for the
            // others would change the picture.
            c.SetCutRange(k, 100.0 * k, 500.0 + 200.0 * k);
        }
        std::vector<uint8_t> buf(size_t(33) * 21 * 4, 0);
        // The window lies inside the band and spreads 37 cells over 33 columns, so cells and
        // pixels do not line up and the resampling is exercised too.
        EXPECT_TRUE(c.RenderRGBA(buf.data(), 33, 21, 1.5, 2.5, 38.5, 27.5));
        return buf;
    };
    XDMComposite one, three;
    RasterTest::MemBand* const same[3] = {shared.get(), shared.get(), shared.get()};
    RasterTest::MemBand* const apart[3] = {own[0].get(), own[1].get(), own[2].get()};
    const std::vector<uint8_t> a = render(one, same);
    // Checked before the second composite draws, and equal to 1 although three channels asked for
    // the cells. The comparison after it shows that the saving does not alter a byte.
    EXPECT_EQ(shared->ReadCount(), 1);
    EXPECT_EQ(a, render(three, apart));
    EXPECT_EQ(own[0]->ReadCount(), 1);
}

MT::XWarp2D Translation(double dx, double dy)
{
    // The map is x' = x + dx, y' = y + dy. Translation(0, 0) moves nothing but still has its
    // method set to Affine, which lets a test send a render down the warped path and compare it
    // with the direct one.
    MT::XWarp2D w;
    w.m_eMethod = eWarpMethod::Affine;
    w.m_c[0] = 1, w.m_c[1] = 0, w.m_c[2] = dx;
    w.m_d[0] = 0, w.m_d[1] = 1, w.m_d[2] = dy;
    return w;
}

// Eight output columns over four cells. Nearest on the direct path takes the
// cell under a pixel's left edge, on the warped path the cell under its
// centre (rounding the position drew reprojected pictures half a cell off);
// bilinear samples pixel centres (the left edge drew 1:1 pictures blurred
// and shifted by half a pixel).
TEST(XDMComposite, NearestAndBilinearSamplePositions)
{
    const uint8_t v[4] = {10, 20, 30, 40};
    Band b(UINT08, 4, 1, v);
    XDMComposite c;
    c.SetBand(0, b.get());
    c.SetRangeMethod(0, 0);
    c.SetCutRange(0, 0, 255);
    // Column 3 spans 1.5 .. 2: its left edge and its centre lie in cell 1.
    std::vector<uint8_t> direct = Strip(c, 8, 0, 4);
    EXPECT_EQ(direct[3 * 4], 20);
    EXPECT_EQ(direct[4 * 4], 30);
    // The two warps must be inverses of each other: one takes output points to band points, the
    // other takes the band's extent to the output. For the zero shift both are the identity.
    c.SetOutToBandWarp(0, Translation(0, 0));
    c.SetBandToOutWarp(0, Translation(0, 0));
    std::vector<uint8_t> warped = Strip(c, 8, 0, 4);
    EXPECT_EQ(warped[3 * 4], 20);
    EXPECT_EQ(warped[4 * 4], 30);
    // Bilinear: column 7's centre 3.75 lies past the last cell centre (3.5),
    // which repeats; column 6's centre 3.25 is 3/4 of the way from cell 2's
    // centre to cell 3's.
    for (const bool warp : {false, true}) {
        SCOPED_TRACE(warp);
        // A default-constructed warp takes the channel back to the direct path. Without this the
        // first pass would still run with the identity warp set above, and the direct bilinear
        // case would go untested.
        c.SetOutToBandWarp(0, warp ? Translation(0, 0) : MT::XWarp2D());
        c.SetBilinear(true);
        std::vector<uint8_t> bil = Strip(c, 8, 0, 4);
        EXPECT_EQ(bil[7 * 4], 40);
        // 30 + 0.75 x 10 = 37.5, truncated to 37. Column 1 below works the same way: 10 + 0.25 x
        // 10 = 12.5 gives 12.
        EXPECT_EQ(bil[6 * 4], 37);
        EXPECT_EQ(bil[0 * 4], 10);  // before the first centre: the first cell
        EXPECT_EQ(bil[1 * 4], 12);  // 0.75: a quarter of the way to cell 1
    }
}

TEST(XDMComposite, MapsMarkColumnsOutsideTheGrid)
{
    const uint8_t v[4] = {10, 20, 30, 40};
    Band b(UINT08, 4, 1, v);
    XDMComposite c;
    c.SetBand(0, b.get());
    c.SetRangeMethod(0, 0);
    c.SetCutRange(0, 0, 255);
    // Eight columns over -2..6 are one unit wide each, so columns 0 and 1 lie left of the band, 2
    // to 5 fall on its four cells, and 6 and 7 lie to the right.
    const std::vector<uint8_t> px = Strip(c, 8, -2, 6, 99);
    const double* map = c.GetColMap(0);
    ASSERT_TRUE(map);
    for (int i : {0, 1, 6, 7}) {
        // -999 in the column map marks a column with no band cell under it. The renderer has to
        // skip such a column, as the fill value left in its pixels shows.
        EXPECT_EQ(map[i], -999.0) << i;
        EXPECT_EQ(px[size_t(i) * 4], 99) << i;  // left as it was (alpha then 255)
    }
    EXPECT_EQ(px[2 * 4], 10);
    EXPECT_EQ(px[5 * 4], 40);
}

TEST(XDMComposite, GainClampsAndTruncates)
{
    const uint8_t v[2] = {200, 3};
    Band b(UINT08, 2, 1, v);
    Probe c;
    c.SetBand(0, b.get());
    c.SetRangeMethod(0, 0);
    c.SetCutRange(0, 0, 255);
    c.m_bApplyGain = true;
    // The pair is the offset and then the factor: 3 x 2 + 10 = 16 fits, while the other order
    // would give 32. The first sample gives 200 x 2 + 10 = 410 and is clamped to 255.
    c.m_Gain[0] = {10.0, 2.0};
    std::vector<uint8_t> px = Strip(c, 2, 0, 2);
    EXPECT_EQ(px[0], 255);
    EXPECT_EQ(px[4], 16);
}

TEST(XDMComposite, NoDataMatchesTheTruncatedValue)
{
    const uint8_t v[3] = {3, 4, 2};
    // The no-data value 3.7 becomes 3 in an 8-bit band. Sample 3 is therefore left undrawn and
    // sample 4 is drawn; rounding to the nearest value would hide 4 instead.
    Band b(UINT08, 3, 1, v, 0, -1, 1, 3.7);
    XDMComposite c;
    c.SetBand(0, b.get());
    EXPECT_TRUE(c.HasNoData());
    c.SetRangeMethod(0, 0);
    c.SetCutRange(0, 0, 255);
    const std::vector<uint8_t> px = Strip(c, 3, 0, 3, 77);
    EXPECT_EQ(px[0], 77);
    EXPECT_EQ(px[4], 4);
    EXPECT_EQ(px[8], 2);
}

TEST(XDMComposite, NaNSamplesAndCutsLeavePixels)
{
    const float v[3] = {1.0f, std::nanf(""), 3.0f};
    Band b(REAL32, 3, 1, v);
    XDMComposite c;
    c.SetBand(0, b.get());
    c.SetRangeMethod(0, 0);
    c.SetCutRange(0, 0, 4);
    std::vector<uint8_t> px = Strip(c, 3, 0, 3, 77);
    // 1 / 4 x 255 = 63.75 gives 63 and 3 / 4 x 255 = 191.25 gives 191, both truncated. The NaN
    // sample between them draws nothing, so its pixel keeps the fill.
    EXPECT_EQ(px[0], 63);
    EXPECT_EQ(px[4], 77);
    EXPECT_EQ(px[8], 191);
    // With a NaN cut no sample can be scaled, so even the pixels that drew a moment ago keep the
    // fill. The render itself still returns true, which Strip checks.
    c.SetCutRange(0, std::nan(""), 4);
    px = Strip(c, 3, 0, 3, 77);
    EXPECT_EQ(px[0], 77);
    EXPECT_EQ(px[8], 77);
}

TEST(XDMComposite, ColourBands)
{
    // The cells are stored blue, green, red, alpha. The second one, 40, 50, 60, 255, must come out
    // as 60, 50, 40, 255 in an RGBA buffer.
    const uint8_t bgra[8] = {10, 20, 30, 0, 40, 50, 60, 255};
    Band b4(BGRA, 2, 1, bgra);
    XDMComposite c;
    c.m_nMode = XDMCOMP_MODE_COLOR_BAND;
    c.SetBand(0, b4.get());
    std::vector<uint8_t> px = Strip(c, 2, 0, 2, 5);
    EXPECT_EQ(px[0], 5);  // alpha 0 leaves the pixel
    EXPECT_EQ((std::vector<uint8_t>(px.begin() + 4, px.end())), (std::vector<uint8_t>{60, 50, 40, 255}));
    const uint8_t gray[2] = {50, 51};
    // 65793 is 65536 + 256 + 1, so multiplying by 50 repeats the grey level in all three colour
    // bytes. No-data in a grey colour band is thus compared with the packed colour and not with
    // the level 50 itself.
    Band g(GRAY, 2, 1, gray, 0, -1, 1, 65793.0 * 50);
    XDMComposite cg;
    cg.m_nMode = XDMCOMP_MODE_COLOR_BAND;
    cg.SetBand(0, g.get());
    px = Strip(cg, 2, 0, 2, 5);
    EXPECT_EQ(px[0], 5);  // 65793 x 50 is the no-data value
    EXPECT_EQ((std::vector<uint8_t>(px.begin() + 4, px.end())), (std::vector<uint8_t>{51, 51, 51, 255}));
}

TEST(XDMComposite, WindowStatisticsOfAnEmptyRightEdge)
{
    Probe c;
    const uint8_t v[6] = {1, 2, 9, 4, 5, 7};
    Band b(UINT08, 3, 2, v);
    c.SetBand(0, b.get());
    // Alloc takes rows before columns. The grid and the extents are filled by hand, without a
    // render, so that the view can be placed exactly on the awkward edge; the statistics methods
    // work from these members alone.
    ASSERT_TRUE(c.m_Grid[0].Alloc(2, 3, UINT08));
    std::memcpy(c.m_Grid[0].GetData(), v, 6);
    c.m_dReadMinX[0] = 0, c.m_dReadMaxX[0] = 3, c.m_dReadMinY[0] = 0, c.m_dReadMaxY[0] = 2;
    // The window's left edge maps to column 3 = cols.
    c.m_dViewMinX = 2.9, c.m_dViewMaxX = 3.0, c.m_dViewMinY = 0, c.m_dViewMaxY = 2;
    // The column range would be empty here, and the statistics are expected to fall back to the
    // last column, giving two samples. The histogram below falls back further, to all six cells,
    // so its total and the sample count do not agree in this case.
    c.ComputeWindowStatistics(0);
    EXPECT_EQ(c.m_dWinMin[0], 7);  // the last column: 9 and 7
    EXPECT_EQ(c.m_dWinMax[0], 9);
    EXPECT_EQ(c.m_nWinCount[0], 2u);
    c.ComputeWindowHistogram(0);
    uint64_t total = 0;
    for (int i = 0; i < 256; ++i)
        total += c.m_nWinHist[0][i];
    EXPECT_EQ(total, 6u);  // the whole grid
    EXPECT_EQ(c.m_nWinHist[0][9], 1u);
}

// The raster utilities' channel window histogram reads the composite's
// window histogram: over the 8-bit type's full range it comes back unchanged.
TEST(XDMComposite, ChannelWindowHistogramOfTheRasterUtilities)
{
    Probe c;
    const uint8_t v[6] = {1, 2, 9, 4, 5, 7};
    Band b(UINT08, 3, 2, v);
    c.SetBand(0, b.get());
    c.SetWindowStatistics(0, 1);
    // As in the statistics test, the grid and its extents are set by hand. This time the view
    // equals the read extent, so all six cells lie inside the window.
    ASSERT_TRUE(c.m_Grid[0].Alloc(2, 3, UINT08));
    std::memcpy(c.m_Grid[0].GetData(), v, 6);
    c.m_dReadMinX[0] = 0, c.m_dReadMaxX[0] = 3, c.m_dReadMinY[0] = 0, c.m_dReadMaxY[0] = 2;
    c.m_dViewMinX = 0, c.m_dViewMaxX = 3, c.m_dViewMinY = 0, c.m_dViewMaxY = 2;
    int64_t out[256];
    // With 256 output bins over 0..255 each bin holds exactly one sample value, so no counts are
    // merged or moved. A narrower range would make the direct comparison below meaningless.
    ASSERT_TRUE(GetChannelWindowHistogram(&c, 0, 0.0, 255.0, out));
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(out[i], int64_t(c.m_nWinHist[0][i])) << i;
    EXPECT_EQ(out[9], 1);
    // Channel 3 is one past the last, since a composite has channels 0 to 2. It and a null
    // composite are answered with false.
    EXPECT_FALSE(GetChannelWindowHistogram(&c, 3, 0.0, 255.0, out));
    EXPECT_FALSE(GetChannelWindowHistogram(nullptr, 0, 0.0, 255.0, out));
}

TEST(XDMComposite, BandOutsideTheWindowLeavesTheOutput)
{
    const uint8_t v[4] = {10, 20, 30, 40};
    Band b(UINT08, 4, 1, v);
    XDMComposite c;
    c.SetBand(0, b.get());
    c.SetRangeMethod(0, 0);
    c.SetCutRange(0, 0, 255);
    (void)Strip(c, 4, 0, 4);
    // The first render has to leave a valid grid. Only then does the later check show that a
    // render outside the band drops the old grid, rather than that none ever existed.
    EXPECT_TRUE(c.GetGrid(0)->IsValid());
    const std::vector<uint8_t> px = Strip(c, 4, 10, 14, 42);
    EXPECT_FALSE(c.GetGrid(0)->IsValid());
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(px[size_t(i) * 4], 42);
    // Overlapped by under half a pixel: the clamped window is empty.
    const std::vector<uint8_t> edge = Strip(c, 4, 3.6, 7.6, 42);
    EXPECT_FALSE(c.GetGrid(0)->IsValid());
    EXPECT_EQ(edge[0], 42);
}

TEST(XDMComposite, RefusesBadInput)
{
    const uint8_t v[4] = {10, 20, 30, 40};
    Band b(UINT08, 4, 1, v);
    // Range method 1 takes its cut ends from the band's statistics, here 10 and 40, so they have
    // to exist before the successful render further down.
    ASSERT_TRUE(b.get()->ComputeStatistics(true));
    XDMComposite c;
    std::vector<uint8_t> buf(16, 0);
    EXPECT_FALSE(c.RenderRGBA(buf.data(), 4, 1, 0, 0, 4, 1));  // no band
    c.SetBand(0, b.get());
    c.SetRangeMethod(0, 1);
    EXPECT_FALSE(c.RenderRGBA(nullptr, 4, 1, 0, 0, 4, 1));
    EXPECT_FALSE(c.RenderRGBA(buf.data(), 0, 1, 0, 0, 4, 1));
    EXPECT_FALSE(c.RenderDIB24(buf.data(), 4, -1, 0, 0, 4, 1));
    EXPECT_FALSE(c.RenderRGBA(buf.data(), 4, 1, 2, 0, 2, 1));  // zero width
    EXPECT_FALSE(c.RenderRGBA(buf.data(), 4, 1, 0, 0, 4, std::nan("")));
    EXPECT_FALSE(c.RenderRGBA(buf.data(), 4, 1, 0, 0, HUGE_VAL, 1));
    EXPECT_FALSE(c.Render(nullptr, 0, 0, 4, 1));
    // A mode outside the known ones is refused even though band, buffer and window are all good.
    // Setting a valid mode on the same composite is enough to make the same call succeed.
    c.m_nMode = 3;
    EXPECT_FALSE(c.RenderRGBA(buf.data(), 4, 1, 0, 0, 4, 1));
    c.m_nMode = XDMCOMP_MODE_THREE;
    EXPECT_TRUE(c.RenderRGBA(buf.data(), 4, 1, 0, 0, 4, 1));
    // With cuts 10 and 40 the samples give 0, 85, 170 and 255, for example (20 - 10) / 30 x 255 =
    // 85. They stand in byte 2, where channel 0 goes. Channels 1 and 2 have no band, so their
    // bytes keep the zeros the buffer started with.
    EXPECT_EQ(buf, (std::vector<uint8_t>{0, 0, 0, 255, 0, 0, 85, 255, 0, 0, 170, 255, 0, 0, 255, 255}));
    // An inverted window counts by its absolute size (mirrored picture).
    EXPECT_TRUE(c.RenderRGBA(buf.data(), 4, 1, 4, 0, 0, 1));
    EXPECT_EQ(c.GetGrid(0)->GetCSize(), 4);
}

struct ProbeFail {
    // The choice of failure is kept in statics because the probe is a plain function, which cannot
    // carry state of its own. Both must be set before a render, as the test does in each pass.
    static inline int what = -1, channel = -1;
    // Returns true to let an allocation go ahead and false to make it fail. Only the one pairing
    // of kind and channel fails; the other requests succeed.
    static bool Fn(int32_t w, int32_t ch) { return !(w == what && ch == channel); }
};

TEST(XDMComposite, FailedAllocationsLeaveTheirChannel)
{
    const uint8_t v[4] = {10, 20, 30, 40};
    Band b0(UINT08, 4, 1, v), b1(UINT08, 4, 1, v);
    for (int what : {0, 1, 2}) {
        SCOPED_TRACE(what);
        ProbeFail::what = what;
        ProbeFail::channel = 1;
        // The probe is set for the class and not for one object, so it would affect each later
        // composite. The old one is kept here and put back straight after the render; an ASSERT in
        // between could return early and leave the failing probe installed for the following
        // tests.
        auto old = XDMComposite::SetAllocProbe(&ProbeFail::Fn);
        XDMComposite c;
        c.m_nMode = XDMCOMP_MODE_THREE;
        c.SetBand(0, b0.get());
        c.SetBand(1, b1.get());
        for (int k : {0, 1}) {
            c.SetRangeMethod(k, 0);
            c.SetCutRange(k, 0, 255);
        }
        std::vector<uint8_t> buf(16, 7);
        // A failed channel does not fail the render. It returns true, channel 0 is drawn in full,
        // and channel 1 keeps the 7 that was there before.
        EXPECT_TRUE(c.RenderRGBA(buf.data(), 4, 1, 0, 0, 4, 1));
        XDMComposite::SetAllocProbe(old);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(buf[size_t(i) * 4 + 2], v[i]);  // channel 0 is byte 2 after the swap
            EXPECT_EQ(buf[size_t(i) * 4 + 1], 7);     // channel 1 undrawn
        }
    }
}

// ---- through a back buffer -------------------------------------------------

class CompositeBackBuffer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The device context is needed to create and resize the buffer, and TearDown releases it.
        // If an ASSERT here fails, gtest skips the test body, so the tests can rely on a usable 40
        // x 20 buffer.
        screen = Platform::CreateCompatibleDC(nullptr);
        ASSERT_TRUE(bb.Create(screen, kBackBufferDIB));
        ASSERT_TRUE(bb.Resize(screen, kW, kH));
    }
    void TearDown() override { Platform::DeleteDC(screen); }
    /// The 32-bit pixel at device (x, y), y down.
    const uint8_t* At(int x, int y)
    {
        BITMAPINFOHEADER h{};
        auto* bits = static_cast<uint8_t*>(bb.GetBitmapInfo(&h));
        const int stride = Xfn::GetDIBWidthBytes(Xfn::XDIBBitCount(h.biBitCount), Xfn::XDIBWidth(h.biWidth));
        // The rows are stored bottom up, so device row 0 of a 20-row buffer is row 19 in memory.
        // Width and height come from the header, which keeps this correct after a test resizes the
        // buffer; the factor 4 presumes 32-bit pixels.
        return bits + size_t(h.biHeight - 1 - y) * stride + size_t(x) * 4;
    }
    void Zero()
    {
        BITMAPINFOHEADER h{};
        auto* bits = static_cast<uint8_t*>(bb.GetBitmapInfo(&h));
        // Clears exactly kW x kH pixels, so this fits only the size that SetUp chose. The test
        // that resizes the buffer uses Clear instead.
        std::memset(bits, 0, size_t(Xfn::GetDIBWidthBytes(Xfn::XDIBBitCount(32), Xfn::XDIBWidth(kW))) * kH);
    }
    static constexpr int kW = 40, kH = 20;
    Platform::HDC screen = nullptr;
    XBackBuffer bb{kBackBufferDIB};
};

TEST_F(CompositeBackBuffer, RefusesBuffersWithoutPixels)
{
    const uint8_t v[4] = {10, 20, 30, 40};
    Band b(UINT08, 4, 1, v);
    XDMComposite c;
    c.SetBand(0, b.get());
    XBackBuffer compatible(kBackBufferCompatible);
    ASSERT_TRUE(compatible.Create(screen, kBackBufferCompatible));
    ASSERT_TRUE(compatible.Resize(screen, 8, 8));
    // The same composite, band and window succeed on the DIB buffer right after, which leaves the
    // kind of buffer as the only reason for this refusal.
    EXPECT_FALSE(c.Render(&compatible, 0, 0, 4, 1));
    EXPECT_TRUE(c.Render(&bb, 0, 0, 4, 1));
}

TEST_F(CompositeBackBuffer, NaNWindowDrawsTheWholeViewAndKeysOneBandPictures)
{
    std::vector<uint8_t> v(size_t(kW) * kH, 200);
    v[0] = 0;  // black: keyed
    Band b(UINT08, kW, kH, v.data());
    XDMComposite c;
    c.SetBand(0, b.get());
    c.SetRangeMethod(0, 0);
    c.SetCutRange(0, 0, 255);
    c.m_bColorKey = true;
    c.m_nColorKey = 0;
    c.m_byColorKeyAlpha = 0;
    // Centre (20, 10) at one unit per pixel makes the view 0..40 by 0..20, the band's own extent,
    // so each pixel shows one cell and the black cell lands at (0, 0).
    bb.SetCenter(kW / 2.0, kH / 2.0);
    bb.SetResolution(1, 1);
    Zero();
    // A NaN as the first window value asks for the buffer's whole view, and the other three values
    // play no part. Pixels such as (5, 5) and (38, 18), far from a window ending at 1, are drawn
    // all the same.
    ASSERT_TRUE(c.Render(&bb, NAN_REAL64, 0, 1, 1));
    EXPECT_EQ(At(5, 5)[0], 200);
    EXPECT_EQ(At(5, 5)[3], 255);
    EXPECT_EQ(At(kW - 2, kH - 2)[0], 200);
    EXPECT_EQ(At(0, 0)[0], 0);
    EXPECT_EQ(At(0, 0)[3], 0);  // the key applies to one-band pictures
}

TEST_F(CompositeBackBuffer, GeographicViewDrawsAcrossTheMeridianTwice)
{
    // View 100..190 degrees; bands at -180..-170 and 170..180.
    bb.SetGeographic(true);
    bb.SetCenter(145, 0);
    // 40 pixels over 90 degrees are 2.25 degrees each, and the centre 145 then puts the left edge
    // at 100.
    bb.SetResolution(90.0 / kW, 1);
    const std::vector<uint8_t> west(200, 50), east(200, 90);
    Band bw(UINT08, 10, 20, west.data(), -180, 10, 1), be(UINT08, 10, 20, east.data(), 170, 10, 1);
    for (const Band* b : {&bw, &be}) {
        XDMComposite c;
        c.SetBand(0, b->get());
        c.SetRangeMethod(0, 0);
        c.SetCutRange(0, 0, 255);
        Zero();
        ASSERT_TRUE(c.Render(&bb, 100, -10, 190, 10));
        const double deg = 90.0 / kW;
        for (int x = 0; x < kW; ++x) {
            // The longitude of the pixel's left edge, because nearest sampling on the direct path
            // picks the cell there. Columns 32 to 35 start at 172 to 178.75 and show the eastern
            // band; columns 36 to 39 start at 181 to 187.75 and show the western one, moved by a
            // full turn.
            const double lon = 100 + x * deg;
            const bool inside = b == &bw ? (lon >= 180 && lon < 190) : (lon >= 170 && lon < 180);
            const uint8_t want = inside ? (b == &bw ? 50 : 90) : 0;
            EXPECT_EQ(At(x, kH / 2)[0], want) << "lon " << lon;
        }
    }
}

TEST_F(CompositeBackBuffer, TranslationWarpMatchesTheDirectPicture)
{
    BandSpec s;
    s.cols = 30;
    s.rows = 16;
    s.ulx = 1000;
    s.uly = 1016;
    CompositeTest::TestBand direct = CompositeTest::MakeTestBand(s);
    s.ulx = 0;  // the same pixels 1000 units to the west, warped back
    s.uly = 16;
    CompositeTest::TestBand shifted = CompositeTest::MakeTestBand(s);
    bb.SetCenter(1015, 1008);
    bb.SetResolution(1, 1);
    for (bool bilinear : {false, true}) {
        SCOPED_TRACE(bilinear);
        XDMComposite a, w;
        a.SetBand(0, direct.band.get());
        w.SetBand(0, shifted.band.get());
        // Output x 1000 is band x 0, so the way in subtracts 1000 and the way back adds it. With
        // signs that do not match, the extent derived from the second warp would miss the window
        // and nothing would be drawn.
        w.SetOutToBandWarp(0, Translation(-1000, -1000));
        w.SetBandToOutWarp(0, Translation(1000, 1000));
        for (XDMComposite* c : {&a, &w}) {
            c->SetRangeMethod(0, 0);
            c->SetCutRange(0, 0, 255);
            c->SetBilinear(bilinear);
        }
        Zero();
        ASSERT_TRUE(a.Render(&bb, 995, 998, 1035, 1018));
        std::vector<uint8_t> da;
        // The direct picture has to be copied out first, since both composites draw into the same
        // buffer and Zero wipes it before the warped one. One byte per pixel is enough because a
        // one-band picture is grey.
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                da.push_back(At(x, y)[0]);
        Zero();
        ASSERT_TRUE(w.Render(&bb, 995, 998, 1035, 1018));
        // Each warped pixel equals a direct one within one pixel.
        int mismatches = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                bool near = false;
                for (int dy = -1; dy <= 1 && !near; ++dy)
                    for (int dx = -1; dx <= 1 && !near; ++dx) {
                        const int xx = x + dx, yy = y + dy;
                        // The bounds are tested before da is indexed, and the short circuit keeps
                        // neighbours outside the picture from being read. Nearest pixels must
                        // match some neighbour exactly; bilinear ones may be off by up to 8
                        // levels.
                        near = xx >= 0 && yy >= 0 && xx < kW && yy < kH &&
                               std::abs(int(da[size_t(yy) * kW + xx]) - int(At(x, y)[0])) <= (bilinear ? 8 : 0);
                    }
                mismatches += !near;
            }
        EXPECT_EQ(mismatches, 0);
        // The buffer entry places the warped pixels as the direct path does.
        std::vector<uint8_t> ra(size_t(kW) * kH * 4), rw(ra.size());
        ASSERT_TRUE(a.RenderRGBA(ra.data(), kW, kH, 995, 998, 1035, 1018));
        ASSERT_TRUE(w.RenderRGBA(rw.data(), kW, kH, 995, 998, 1035, 1018));
        int differ = 0;
        // No neighbour search here: pixels are compared at the same place. Nearest must agree
        // everywhere, while bilinear may differ by more than 8 levels in at most 80 of the 800
        // pixels.
        for (size_t n = 0; n < ra.size(); n += 4)
            differ += std::abs(int(ra[n]) - int(rw[n])) > (bilinear ? 8 : 0);
        EXPECT_LE(differ, bilinear ? kW * kH / 10 : 0);
    }
}

// The image-process layer's two ways to a picture: composites rendered in
// turn into a cleared back buffer, or drawn straight into a texture's pixels,
// the first composite filling each row as the Clear would. Both give the same
// bytes, in either byte order, whatever the first composite draws.
TEST_F(CompositeBackBuffer, PixelsDrawnStraightEqualTheBuffersOwn)
{
    constexpr int w = 61, h = 37;
    ASSERT_TRUE(bb.Resize(screen, w, h));
    bb.SetGeographic(true);
    bb.SetResolution(0.5, 0.5);
    bb.SetCenter(175.0, 1.0);  // 160 to 190.5 degrees: the band west of -180 is drawn a turn east
    auto spec = [](int32_t type, int cols, int rows, double ulx, double uly, double ps, uint32_t seed) {
        BandSpec s;
        s.type = type, s.cols = cols, s.rows = rows, s.ulx = ulx, s.uly = uly, s.psx = s.psy = ps, s.seed = seed;
        return s;
    };
    BandSpec s16 = spec(UINT16, 30, 30, -180.0, 8.0, 0.5, 2);
    s16.noData = 1000.0, s16.noDataEvery = 7;
    const CompositeTest::TestBand b8 = CompositeTest::MakeTestBand(spec(UINT08, 50, 36, 158.0, 9.0, 0.5, 1));
    const CompositeTest::TestBand b16 = CompositeTest::MakeTestBand(s16);
    const CompositeTest::TestBand r32 = CompositeTest::MakeTestBand(spec(REAL32, 40, 20, 165.0, 12.0, 0.75, 3));
    const CompositeTest::TestBand g8 = CompositeTest::MakeTestBand(spec(UINT08, 44, 30, 161.0, 6.0, 0.4, 4));
    const CompositeTest::TestBand bgr = CompositeTest::MakeTestBand(spec(BGR, 24, 24, 170.0, 0.0, 0.5, 5));
    const CompositeTest::TestBand far = CompositeTest::MakeTestBand(spec(UINT08, 8, 8, 10.0, 10.0, 0.5, 6));
    for (const auto* b : {&b8, &b16, &r32, &g8, &bgr, &far})
        ASSERT_NE(b->band, nullptr);

    // Keyed grey; blended 16-bit with no-data; three bands, warped, channel 1
    // hidden; a colour band warped and blended; one off the view.
    XDMComposite grey, blended, three, colour, off;
    for (XDMComposite* c : {&grey, &blended, &three, &colour, &off})
        for (int k = 0; k < 3; ++k) {
            // Every channel starts with hand-set cuts of 0..255. The lines that follow override
            // some of them, so this loop has to come first.
            c->SetRangeMethod(k, 0);
            c->SetCutRange(k, 0, 255);
        }
    grey.SetBand(0, b8.band.get());
    grey.m_bColorKey = true, grey.m_nColorKey = 0x404040, grey.m_byColorKeyAlpha = 0;
    grey.SetCutRange(0, 30, 160);
    blended.SetBand(0, b16.band.get());
    blended.SetCutRange(0, 900, 3000);
    blended.SetOpacity(140);
    blended.SetBilinear(true);
    three.m_nMode = XDMCOMP_MODE_THREE;
    three.SetBand(0, r32.band.get());
    three.SetBand(1, g8.band.get());
    three.SetBand(2, g8.band.get());
    three.SetCutRange(0, -40, 60);
    three.SetHidden(1, true);
    for (int k = 0; k < 3; ++k) {
        // Warps of a fraction of a cell, each paired with its inverse. They force the warped path
        // while the bands stay in the view.
        three.SetOutToBandWarp(k, Translation(0.3, -0.2));
        three.SetBandToOutWarp(k, Translation(-0.3, 0.2));
    }
    three.m_bColorKey = true, three.m_nColorKey = 0, three.m_byColorKeyAlpha = 7;
    colour.m_nMode = XDMCOMP_MODE_COLOR_BAND;
    colour.SetBand(0, bgr.band.get());
    colour.SetOutToBandWarp(0, Translation(-0.1, 0.1));
    colour.SetBandToOutWarp(0, Translation(0.1, -0.1));
    colour.SetOpacity(90);
    colour.SetBrightness(12);
    off.SetBand(0, far.band.get());

    // The window runs between the bottom-left and top-right pixels. The points start as device
    // coordinates, where y grows downward, hence h - 1 for the lower edge; DeviceToWorld then
    // turns them into world coordinates in place.
    double minX = 0.0, minY = h - 1.0, maxX = w - 1.0, maxY = 0.0;  // as the layer asks
    bb.DeviceToWorld(minX, minY);
    bb.DeviceToWorld(maxX, maxY);
    struct Case {
        const char* label;
        std::vector<XDMComposite*> list;
    };
    // The order of the list matters because each composite draws over the ones before it, and only
    // the first fills the background. Two cases begin with the composite that lies off the view,
    // to show that the fill happens even when nothing is drawn after it.
    const Case cases[] = {
        {"all, the grey one first", {&grey, &blended, &three, &colour, &off}},
        {"the first draws nothing", {&off, &colour, &three, &blended, &grey}},
        {"only the blended one", {&blended}},
        {"only one off the view", {&off}},
    };
    const size_t bytes = size_t(w) * h * 4;
    // White with alpha 0, the same bytes that Clear leaves in the buffer. Alpha 0 also lets the
    // count further down tell background pixels from drawn ones.
    const uint32_t fill = 0x00FFFFFFu;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        bb.Clear();
        // Render stands on the left so that it runs for every composite. Only the one off the view
        // may return false.
        for (XDMComposite* p : c.list)
            ASSERT_TRUE(p->Render(&bb, minX, minY, maxX, maxY) || p == &off);
        BITMAPINFOHEADER hdr{};
        const auto* own = static_cast<const uint8_t*>(bb.GetBitmapInfo(&hdr));
        ASSERT_NE(own, nullptr);
        const std::vector<uint8_t> want(own, own + bytes);
        size_t drawn = 0;
        for (size_t n = 0; n < bytes; n += 4)
            drawn += want[n + 3] != 0;
        // Guards against two empty pictures passing as equal: the cases with several composites
        // must draw more than half the view, the cases with one must not.
        EXPECT_EQ(drawn > size_t(w) * h / 2, c.list.size() > 1);
        for (int order : {int(XDMCOMP_PIXELS_BGRA), int(XDMCOMP_PIXELS_RGBA)}) {
            SCOPED_TRACE(order);
            // A pixel that is neither filled nor drawn would keep this value and show up as a
            // difference.
            std::vector<uint8_t> got(bytes, 0xA5);  // what a fresh buffer may hold
            bool first = true;
            for (XDMComposite* p : c.list) {
                // Only the first composite gets the fill colour. Passing it again would erase what
                // the earlier ones had drawn.
                const bool drawn = p->RenderPixels(&bb, got.data(), order, first ? &fill : nullptr, minX, minY, maxX,
                                                   maxY);
                EXPECT_TRUE(drawn || p == &off);
                first = false;
            }
            if (order == XDMCOMP_PIXELS_RGBA)
                for (size_t n = 0; n < bytes; n += 4)
                    std::swap(got[n], got[n + 2]);
            size_t differ = 0;
            for (size_t n = 0; n < bytes; ++n)
                differ += got[n] != want[n];
            EXPECT_EQ(differ, 0u);
        }
    }
    // The buffer's own pixels are left as they were.
    std::vector<uint8_t> px(bytes);
    bb.Clear();
    // Drawn into px only, so the cleared buffer must still read white at the corner and alpha 0 in
    // the middle. The calls after this one are refused for an unknown byte order, null pixels and
    // a null buffer.
    ASSERT_TRUE(grey.RenderPixels(&bb, px.data(), XDMCOMP_PIXELS_BGRA, &fill, minX, minY, maxX, maxY));
    EXPECT_EQ(At(0, 0)[0], 0xFF);
    EXPECT_EQ(At(w / 2, h / 2)[3], 0);
    EXPECT_FALSE(grey.RenderPixels(&bb, px.data(), 2, &fill, minX, minY, maxX, maxY));
    EXPECT_FALSE(grey.RenderPixels(&bb, nullptr, XDMCOMP_PIXELS_BGRA, &fill, minX, minY, maxX, maxY));
    EXPECT_FALSE(grey.RenderPixels(nullptr, px.data(), XDMCOMP_PIXELS_BGRA, &fill, minX, minY, maxX, maxY));
}

// Warped rows against the documented steps, pixel by pixel: the output
// pixel's centre through the buffer's (or the window's) transform and the
// warp, then the read extent's cell that holds the point (the quotient's
// floor), or the four neighbours and their weights. Channel 0 shows the band
// column, channel 1 the band row, so each pixel names the cells it took.
TEST_F(CompositeBackBuffer, WarpedRowsTakeTheCellsOfTheDocumentedSteps)
{
    constexpr int cols = 200, rows = 150;
    // Both sizes stay below 256, so a column or row number fits in a byte without wrapping. The
    // constant 200 in the third band tells cell (0, 0), which is 0 in the other two, from a pixel
    // that was not drawn.
    std::vector<uint8_t> colv(size_t(cols) * rows), rowv(colv.size()), mark(colv.size(), 200);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x)
            colv[size_t(y) * cols + x] = uint8_t(x), rowv[size_t(y) * cols + x] = uint8_t(y);
    struct Geometry {
        const char* label;
        double ps, ulx, uly;         // band cells
        double c[3], d[3];           // output to band
        double win[4];               // x0, y0, x1, y1
        double cx, cy, rx, ry;       // the buffer's view
    };
    // In the first three cases the view covers the window exactly: 78.6 is 80.3 - 1.7 and 41 is
    // the middle of the two. In the last, the view's left edge is 24 - 20 x 0.5 = 14, so the first
    // centre 14.25 is warped to 14.5 and lies (14.5 - 2) / 0.5 = 25 cells in, right on an edge.
    const Geometry geometries[] = {
        {"shift", 0.37, 3.1, 61.3, {1, 0, 0.123}, {0, 1, -0.311}, {1.7, 4.9, 80.3, 66.6}, 41.0, 35.75, 78.6 / kW,
         61.7 / kH},
        {"turn and stretch", 0.37, 3.1, 61.3, {0.9781476 * 1.3, -0.2079117 * 1.3, 9.7},
         {0.2079117 * 0.8, 0.9781476 * 0.8, 3.3}, {1.7, 4.9, 80.3, 66.6}, 41.0, 35.75, 78.6 / kW, 61.7 / kH},
        {"shear", 0.37, 3.1, 61.3, {1, 0.41, -7.5}, {-0.17, 1, 2.25}, {1.7, 4.9, 80.3, 66.6}, 41.0, 35.75,
         78.6 / kW, 61.7 / kH},
        // Pixel centres on cell edges: every quotient is a whole number.
        {"on the cell edges", 0.5, 2.0, 77.0, {1, 0, 0.25}, {0, 1, 0.25}, {0.0, 0.0, 48.5, 35.5}, 24.0, 18.0, 0.5,
         0.5},
    };
    for (const Geometry& gm : geometries) {
        SCOPED_TRACE(gm.label);
        const double* win = gm.win;
        Band bc(UINT08, cols, rows, colv.data(), gm.ulx, gm.uly, gm.ps),
            br(UINT08, cols, rows, rowv.data(), gm.ulx, gm.uly, gm.ps),
            bm(UINT08, cols, rows, mark.data(), gm.ulx, gm.uly, gm.ps);
        MT::XWarp2D w;
        w.m_eMethod = eWarpMethod::Affine;
        for (int k = 0; k < 3; ++k)
            w.m_c[k] = gm.c[k], w.m_d[k] = gm.d[k];
        Probe c;
        c.m_nMode = XDMCOMP_MODE_THREE;
        c.SetBand(0, bc.get());
        c.SetBand(1, br.get());
        c.SetBand(2, bm.get());
        for (int k = 0; k < 3; ++k) {
            c.SetRangeMethod(k, 0);
            c.SetCutRange(k, 0, 255);
            c.SetOutToBandWarp(k, w);
            c.SetBandToOutWarp(k, Translation(0, 0));  // only the extent uses it
        }
        // The bytes B, G, R of pixel (i, j) (row 0 at the bottom): false when
        // it is not drawn.
        auto expect = [&](bool buffer, int width, int height, int i, int j, uint8_t bgr[3]) {
            double x, y;
            if (buffer) {
                const XWarpCoeff& t = bb.GetDeviceToWorld();
                // j counts rows from the bottom but device y runs down, so row 0 of a 20-row
                // buffer has its centre at 19.5.
                const double di = i + 0.5, dj = double(height - 1 - j) + 0.5;
                x = t.m_c[0] * di + t.m_c[1] * dj + t.m_c[2];
                y = t.m_d[0] * di + t.m_d[1] * dj + t.m_d[2];
            } else {
                // A plain buffer has no transform of its own: the window is divided evenly, and
                // row 0 lies along its lower edge y0.
                x = win[0] + (i + 0.5) * ((win[2] - win[0]) / width);
                y = win[1] + (j + 0.5) * ((win[3] - win[1]) / height);
            }
            const double bx = w.m_c[0] * x + w.m_c[1] * y + w.m_c[2], by = w.m_d[0] * x + w.m_d[1] * y + w.m_d[2];
            // The read extent and the grid belong to the latest render, so this may be called only
            // after one. Channel 0 stands for all three because the bands have the same geometry
            // and the same warp.
            const double x0 = c.m_dReadMinX[0], x1 = c.m_dReadMaxX[0], y0 = c.m_dReadMinY[0], y1 = c.m_dReadMaxY[0];
            const int gc = c.m_Grid[0].GetCSize(), gr = c.m_Grid[0].GetRSize();
            // The left edge is inside and the right one outside, but in y it is the top edge that
            // counts. Rows are counted down from y1, so by = y1 gives row 0, while by = y0 would
            // give row gr, one past the last.
            if (!(x0 <= bx && bx < x1 && y0 < by && by <= y1))
                return false;
            auto cell = [&](int k, int cx, int cy) { return c.m_Grid[k].GetData()[size_t(cy) * gc + cx]; };
            if (!c.m_bBilinear) {
                // The order of operations matters for the cases on cell edges: multiplying before
                // dividing can round to the other side of a whole number than another grouping
                // would, and the floor would then name the neighbouring cell.
                const double fx = std::floor(gc * (bx - x0) / (x1 - x0));
                const double fy = std::floor(gr - gr * (by - y0) / (y1 - y0));
                if (!(fx >= 0 && fx < gc && fy >= 0 && fy < gr))
                    return false;
                for (int k = 0; k < 3; ++k)
                    bgr[k] = cell(k, int(fx), int(fy));
                return true;
            }
            // Half a cell in from each grid edge the neighbours split; below it
            // the first cell alone.
            auto split = [](double p, int n, int& i0, int& i1, double& f) {
                // p is a position in cells and q the same position measured from the first cell's
                // centre. With n = 4, p = 3.25 gives cells 2 and 3 with weight 0.75, while p =
                // 3.75 gives cell 3 twice, so the weight has no effect.
                const double q = p - 0.5;
                if (q < 0.0) {
                    i0 = i1 = 0, f = 0.0;
                    return;
                }
                i0 = int(q), i1 = i0 + 1 < n ? i0 + 1 : i0, f = q - i0;
            };
            int c0, c1, r0, r1;
            double fx, fy;
            split(gc * (bx - x0) / (x1 - x0), gc, c0, c1, fx);
            split(gr - gr * (by - y0) / (y1 - y0), gr, r0, r1, fy);
            if (!(c0 < gc && r0 < gr && c1 < gc && r1 < gr))
                return false;
            for (int k = 0; k < 3; ++k) {
                const double A = cell(k, c0, r0), B = cell(k, c1, r0), Cc = cell(k, c0, r1), D = cell(k, c1, r1);
                // The weighted sum of the four cells, written as cell A plus its differences along
                // the column, the row and both. The fraction is dropped and not rounded: three
                // quarters of the way from column 10 to column 11 still gives 10.
                bgr[k] = uint8_t(std::trunc(A + (B - A) * fx + (Cc - A) * fy + (D - B - Cc + A) * fx * fy));
            }
            return true;
        };
        for (bool bilinear : {false, true}) {
            SCOPED_TRACE(bilinear ? "bilinear" : "nearest");
            c.SetBilinear(bilinear);
            // Through the back buffer.
            bb.SetCenter(gm.cx, gm.cy);
            bb.SetResolution(gm.rx, gm.ry);
            Zero();
            ASSERT_TRUE(c.Render(&bb, win[0], win[1], win[2], win[3]));
            int drawn = 0, differ = 0;
            for (int j = 0; j < kH; ++j)
                for (int i = 0; i < kW; ++i) {
                    // At counts rows from the top and expect from the bottom, hence the flip.
                    const uint8_t* px = At(i, kH - 1 - j);
                    uint8_t want[3] = {0, 0, 0};
                    // When expect returns false it leaves want at zero, which is also what Zero
                    // put in the buffer, so undrawn pixels are checked as well.
                    drawn += expect(true, kW, kH, i, j, want);
                    differ += px[0] != want[0] || px[1] != want[1] || px[2] != want[2];
                }
            // More than 266 of the 800 pixels must be drawn; otherwise a picture that came out
            // empty on both sides would pass.
            EXPECT_GT(drawn, kW * kH / 3);
            EXPECT_EQ(differ, 0);
            // Into a plain buffer over the window (B, G, R turned to R, G, B).
            constexpr int w2 = 97, h2 = 71;
            // 97 by 71 pixels over the last geometry's 48.5 by 35.5 window are 0.5 units each, so
            // its pixel centres fall on cell edges in this buffer too.
            std::vector<uint8_t> buf(size_t(w2) * h2 * 4, 0);
            ASSERT_TRUE(c.RenderRGBA(buf.data(), w2, h2, win[0], win[1], win[2], win[3]));
            drawn = differ = 0;
            for (int j = 0; j < h2; ++j)
                for (int i = 0; i < w2; ++i) {
                    const uint8_t* px = &buf[(size_t(j) * w2 + i) * 4];
                    uint8_t want[3] = {0, 0, 0};
                    drawn += expect(false, w2, h2, i, j, want);
                    differ += px[2] != want[0] || px[1] != want[1] || px[0] != want[2];
                }
            EXPECT_GT(drawn, w2 * h2 / 3);
            EXPECT_EQ(differ, 0);
        }
    }
}

TEST_F(CompositeBackBuffer, OutlineListIsOnePixelGreen)
{
    const uint8_t v[4] = {10, 20, 30, 40};
    Band b(UINT08, 4, 1, v, 2, 5, 1);
    XDMComposite c;
    c.SetBand(0, b.get());
    c.SetRangeMethod(0, 1);
    c.SetShowOutline(true);
    bb.SetCenter(4, 4);
    // The outline is recorded in world coordinates, so the same eight records are expected across
    // six orders of magnitude in resolution.
    for (double res : {0.001, 1.0, 1000.0}) {
        SCOPED_TRACE(res);
        bb.SetResolution(res, res);
        ASSERT_TRUE(c.Render(&bb, NAN_REAL64, 0, 0, 0));
        const XVertBuffer& ob = c.GetOutlineBuffer();
        EXPECT_EQ(ob.GetRenderMode(), kVertRenderGDIPlus);
        EXPECT_FALSE(ob.IsRecording());
        // begin, line style, pen colour, four lines, end: no width record.
        ASSERT_EQ(ob.GetRecordCount(), 8);
        int32_t types[8];
        for (int i = 0; i < 8; ++i)
            std::memcpy(&types[i], ob.GetRecord(i), 4);
        EXPECT_EQ(types[0], XVR_BEGIN);
        EXPECT_EQ(types[1], XVR_LINE_STYLE);
        EXPECT_EQ(types[2], XVR_PEN_COLOR);
        for (int i = 3; i < 7; ++i)
            EXPECT_EQ(types[i], XVR_LINE);
        EXPECT_EQ(types[7], XVR_END);
        uint16_t pattern;
        std::memcpy(&pattern, static_cast<const uint8_t*>(ob.GetRecord(1)) + 4, 2);
        EXPECT_EQ(pattern, 0xFFFF);
        uint32_t colour;
        std::memcpy(&colour, static_cast<const uint8_t*>(ob.GetRecord(2)) + 4, 4);
        EXPECT_EQ(colour, 0xFF00FF00u);
        // The band has its upper-left corner at (2, 5) and is 4 by 1 units, so it spans 2..6 and
        // 4..5. The lines start at the lower-left corner, each begins where the last one ended,
        // and the fourth closes the rectangle.
        const double want[4][4] = {{2, 4, 6, 4}, {6, 4, 6, 5}, {6, 5, 2, 5}, {2, 5, 2, 4}};
        for (int i = 0; i < 4; ++i) {
            // Two end points of x, y and z each, with z staying 0.
            double p[6];
            std::memcpy(p, static_cast<const uint8_t*>(ob.GetRecord(3 + i)) + 4, sizeof(p));
            EXPECT_EQ(p[0], want[i][0]);
            EXPECT_EQ(p[1], want[i][1]);
            EXPECT_EQ(p[2], 0.0);
            EXPECT_EQ(p[3], want[i][2]);
            EXPECT_EQ(p[4], want[i][3]);
            EXPECT_EQ(p[5], 0.0);
        }
    }
}

}  // namespace
}  // namespace Veltrane::QOV::RS
