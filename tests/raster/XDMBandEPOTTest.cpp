/*
 * Checks the pyramid-backed band against independent references: a plain XEPOT2D over the same
 * bytes for pixels and bounds, numpy for statistics, and the store-based writers for the
 * band-based ones. Most tests make a Picture, turn it into store bytes, open those bytes in a band
 * and compare its answers with the reference. The write tests put a band in a dataset whose file
 * holds a region at an offset, and then read that region back through its own layout. The last
 * test runs reads, statistics and cache releases on one band from eight threads.
 */
#include "raster/XDMBandEPOT.h"

#include "foundation/XFile.h"
#include "pyramid/XEPOTLayout.h"
#include "raster/XEPOTBandWriters.h"
#include "raster/XRSFile.h"
#include "RasterTestSupport.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Veltrane::QOV::RS {
namespace {

using namespace RasterTest;
using EPOT::XEPOT2D;

// Shape and type are compared first, because they fix the byte count that memcmp may read from
// both grids. The comparison is bitwise, with no tolerance even for codec layouts: both sides
// decode the same bytes.
bool SameGrid(const XGrid& a, const XGrid& b)
{
    return a.GetRSize() == b.GetRSize() && a.GetCSize() == b.GetCSize() && a.GetDataType() == b.GetDataType() &&
           std::memcmp(a.GetData(), b.GetData(), size_t(a.GetRSize()) * a.GetCSize() * a.GetDataSize()) == 0;
}

// A band and a second store over the same bytes, in memory or in a file.
struct Pair {
    XDMBandEPOT band;
    XEPOT2D store;
    // Stays closed in the memory form; in the file form band and store read through this one
    // object.
    XFile file;
    int32_t levels = 0;
};

// Opens both readers with the same geometry, or returns null if either refuses. The level count
// must be the one StoreBytes left behind, which can be lower than the count first asked for.
std::unique_ptr<Pair> OpenPair(int32_t mode, bool inFile, const std::vector<uint8_t>& bytes, int32_t w, int32_t h,
                               int32_t type, int32_t tile, int32_t levels)
{
    auto p = std::make_unique<Pair>();
    p->levels = levels;
    if (inFile) {
        const std::string path = TempDir() + "/pair-" + std::to_string(mode) + ".bin";
        if (!p->file.Open(path.c_str(), XFile::modeCreate | XFile::modeReadWrite))
            return nullptr;
        // The region starts 77 bytes into the file, so a reader that ignored its base offset would
        // pick up the 0xAB filler and fail the comparisons.
        const std::vector<uint8_t> lead(77, 0xAB);
        p->file.Write(lead.data(), unsigned(lead.size()));
        p->file.Write(bytes.data(), unsigned(bytes.size()));
        if (!p->band.OpenFile(&p->file, 77, w, h, type, tile, tile, levels, mode) ||
            !p->store.OpenFile(&p->file, 77, w, h, type, tile, tile, levels, mode))
            return nullptr;
    } else {
        // Two copies are made because each OpenBuffer takes over the buffer it is given.
        if (!p->band.OpenBuffer(NewCopy(bytes), int64_t(bytes.size()), w, h, type, tile, tile, levels, mode) ||
            !p->store.OpenBuffer(NewCopy(bytes), int64_t(bytes.size()), 0, w, h, type, tile, tile, levels, mode))
            return nullptr;
    }
    return p;
}

// The type counts for the raw modes alone. The codec path derives its own from the mode, so
// callers must pass GRAY for mode 4 and UINT08 for 2 and 3 to open the bytes as they were written.
// The codec path may also lower levels; the raw path leaves it as it was.
std::vector<uint8_t> StoreBytes(int32_t mode, const std::vector<uint8_t>& px, int32_t w, int32_t h, int32_t type,
                                int32_t tile, int32_t& levels)
{
    if (mode == 0 || mode == 100)
        return RawStoreBytes(mode, px, w, h, type, tile, levels);
    return CodecStoreBytes(mode, px, w, h, tile, levels);
}

// Goes through the raw and codec layouts, in memory and in a file, and holds the band to what the
// bare store answers for the same bytes.
TEST(XDMBandEPOTTest, ReadsLevelsBoundsAndStatisticsFollowEachLayout)
{
    // Neither side is a multiple of the tile: 700 is 10 tiles and 60 pixels, 500 is 7 tiles and 52
    // pixels. The windows can therefore reach partly filled edge tiles.
    const int32_t w = 700, h = 500, tile = 64;
    const std::vector<uint8_t> px = Picture(w, h, UINT08, 5);
    // One generator serves the whole loop, so the windows differ from layout to layout but repeat
    // from run to run.
    std::mt19937 rng(11);
    for (int32_t mode : {0, 100, 2, 3, 4})
        for (bool inFile : {false, true}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << (inFile ? " file" : " memory"));
            int32_t levels = 3;
            const int32_t type = mode == 4 ? int32_t(GRAY) : int32_t(UINT08);
            const std::vector<uint8_t> bytes = StoreBytes(mode, px, w, h, type, tile, levels);
            ASSERT_FALSE(bytes.empty());
            auto p = OpenPair(mode, inFile, bytes, w, h, type, tile, levels);
            ASSERT_NE(p, nullptr);
            XDMBandEPOT& b = p->band;
            EXPECT_EQ(b.GetColumns(), w);
            EXPECT_EQ(b.GetRows(), h);
            EXPECT_EQ(b.GetLevelCount(), levels);
            EXPECT_EQ(b.GetEPOT().GetKind(), inFile ? XEPOT2D::KIND_FILE : XEPOT2D::KIND_MEMORY);
            EXPECT_EQ(b.GetEPOT().GetBaseOffset(), inFile ? 77 : 0);
            EXPECT_EQ(b.GetEPOT().GetBuffer() != nullptr, !inFile);
            for (int k = 0; k < 6; ++k) {
                // The start lies inside the band, so the divisor for the end is at least 1 and the
                // end stays inside as well: x0 = 699 leaves 700 - 699 = 1 and gives x1 = 699.
                const int32_t x0 = int32_t(rng() % w), y0 = int32_t(rng() % h);
                const int32_t x1 = x0 + int32_t(rng() % (w - x0)), y1 = y0 + int32_t(rng() % (h - y0));
                const EPOT::tagXEPOTWindow win{x0, x1, y0, y1};
                // The bound is inclusive: levels counts the reduced levels, and level 0 comes on
                // top of them.
                for (int32_t l = 0; l <= levels; ++l) {
                    XGrid a, e;
                    ASSERT_TRUE(b.ReadSubset(&a, l, x0, x1, y0, y1));
                    ASSERT_TRUE(p->store.ReadLevelWindow(&e, l, x0, x1, y0, y1));
                    EXPECT_TRUE(SameGrid(a, e)) << "level " << l << " " << x0 << ".." << x1 << " " << y0 << ".." << y1;
                    int32_t bx0, bx1, by0, by1;
                    EXPECT_EQ(b.GetLevelSubsetBounds(l, x0, x1, y0, y1, bx0, bx1, by0, by1), l);
                    // In mode 100 the window is expected back unchanged, which is why al starts as
                    // win. The other modes expect the window as the store aligns it for that
                    // level.
                    EPOT::tagXEPOTWindow al = win;
                    if (mode != 100)
                        p->store.AlignLevelWindow(l, win, al);
                    EXPECT_EQ(bx0, al.x0);
                    EXPECT_EQ(bx1, al.x1);
                    EXPECT_EQ(by0, al.y0);
                    EXPECT_EQ(by1, al.y1);
                }
                // The level for an output size comes from a different rule in mode 100 than in the
                // other modes, so the expected value is chosen by mode.
                const EPOT::tagXEPOTHeader hd = p->store.GetLayoutHeader();
                for (int32_t out : {16, 50, 128}) {
                    const int32_t want = mode == 100 ? EPOT::FindLevelForOutputSizeTIP(hd, win, out, out)
                                                     : EPOT::FindLevelForOutputSize(hd, win, out, out);
                    EXPECT_EQ(b.GetLevelForWindow(x0, x1, y0, y1, out, out), want);
                }
            }
            // Whole-band statistics against numpy over the store's own level-0 read.
            XGrid all;
            ASSERT_TRUE(p->store.ReadLevelWindow(&all, 0, 0, w - 1, 0, h - 1));
            NumpyStats np;
            // The reference uses the decoded pixels, not the original picture, so the loss of a
            // codec does not show up as a statistics error.
            ASSERT_TRUE(RunNumpy(all.GetData(), size_t(w) * h, type, NAN_REAL64, np));
            ASSERT_TRUE(b.ComputeStatistics(true));
            double mn, mx, mean, sd;
            b.GetStatistics(mn, mx, mean, sd);
            EXPECT_EQ(mn, np.mn);
            EXPECT_EQ(mx, np.mx);
            // Minimum, maximum and bins must match exactly. Mean and deviation get a small
            // tolerance, because the order of the additions can change their last digits.
            ExpectRel(mean, np.mean, 1e-9, "mean");
            ExpectRel(sd, np.sd, 1e-9, "deviation");
            for (int k = 0; k < 256; ++k)
                EXPECT_EQ(b.GetHistogram()[k], np.bins[size_t(k)]) << "bin " << k;
        }
}

// Covers refused opens, the values a band takes over from its store, reads outside the rules, and
// a band that was never opened.
TEST(XDMBandEPOTTest, OpenMirrorsTheStoreAndRefusesTooManyLevels)
{
    const std::vector<uint8_t> px = Picture(256, 128, UINT08, 1);
    int32_t levels = 2;
    const std::vector<uint8_t> bytes = RawStoreBytes(100, px, 256, 128, UINT08, 32, levels);
    XDMBandEPOT b;
    // FloorLog2(128) = 7 levels at most.
    EXPECT_FALSE(b.OpenBuffer(nullptr, 0, 256, 128, UINT08, 32, 32, 2, 100));
    // The same copy is offered twice: the refused open must leave the buffer with the caller, or
    // the second open would work on freed memory.
    uint8_t* copy = NewCopy(bytes);
    EXPECT_FALSE(b.OpenBuffer(copy, int64_t(bytes.size()), 256, 128, UINT08, 32, 32, 8, 100));
    EXPECT_EQ(b.GetColumns(), 0);  // the store kept nothing
    EXPECT_EQ(b.GetTileWidth(), 32);
    ASSERT_TRUE(b.OpenBuffer(copy, int64_t(bytes.size()), 256, 128, UINT08, 32, 32, 2, 100));
    EXPECT_EQ(b.GetColumns(), 256);
    EXPECT_EQ(b.GetRows(), 128);
    EXPECT_EQ(b.GetLevelCount(), 2);
    EXPECT_NE(b.GetEPOT().GetThreadCount(), -1);
    XGrid g;
    EXPECT_TRUE(b.ReadSubset(&g, -1, 0, 9, 0, 9));  // level -1 reads level 0
    EXPECT_EQ(g.GetCSize(), 10);
    // Rows are stored one after another, so column 3 of row 2 is byte 2 * 256 + 3 = 515.
    EXPECT_EQ(b.GetPixelValue(3, 2), double(px[2 * 256 + 3]));
    // Columns end at 255. Equality can hold here because NAN_REAL64 is an ordinary marker number;
    // a real NaN would not equal itself.
    EXPECT_EQ(b.GetPixelValue(256, 0), NAN_REAL64);
    // The first column, 9, lies after the last, 0; a reversed window is refused, not swapped.
    EXPECT_FALSE(b.ReadSubset(&g, 0, 9, 0, 0, 9));
    XDMBandEPOT closed;
    EXPECT_FALSE(closed.ReadSubset(&g, 0, 0, 0, 0, 0));
    EXPECT_EQ(closed.GetLevelCount(), 0);
    // CopyFrom leaves the store alone.
    XDMBandEPOT other;
    // Gives the other band a size that differs from the store's, so that the checks below can tell
    // the band's description from the store's own width.
    other.SetSize(5, 5);
    b.CopyFrom(other);
    EXPECT_EQ(b.GetColumns(), 5);
    EXPECT_EQ(b.GetEPOT().GetWidth(), 256);
}

// Window statistics of a plain pyramid band against numpy on the same level window.
void StatisticsCase(int32_t mode, int32_t type, double noData, uint32_t seed)
{
    // Partly filled tiles again: with tiles of 32, 300 leaves 12 columns over and 260 leaves 4
    // rows.
    const int32_t w = 300, h = 260;
    std::vector<uint8_t> px = Picture(w, h, type, seed);
    const int32_t bpp = Xfn::GetDataSize(type);
    // Put the no-data value in a few places.
    for (size_t i = 0; i < size_t(w) * h; i += 97) {
        // A step of 97 shares no factor with the width of 300, so the marked pixels move through
        // the columns instead of lining up. The value must be exact in the pixel type, as 3, 1234
        // and 2.5 are, or numpy's comparison would miss it.
        if (type == UINT08)
            px[i] = uint8_t(noData);
        else if (type == UINT16) {
            const uint16_t v = uint16_t(noData);
            std::memcpy(&px[i * 2], &v, 2);
        } else {
            const float v = float(noData);
            std::memcpy(&px[i * 4], &v, 4);
        }
    }
    int32_t levels = 2;
    // Built after the no-data pixels are in place, so the reduced level is made from them too.
    const std::vector<uint8_t> bytes = RawStoreBytes(mode, px, w, h, type, 32, levels);
    ASSERT_FALSE(bytes.empty());
    XDMBandEPOT b;
    ASSERT_TRUE(b.OpenBuffer(NewCopy(bytes), int64_t(bytes.size()), w, h, type, 32, 32, levels, mode));
    b.SetNoDataValue(noData);
    // A store of its own supplies the reference windows, so they do not pass through the band
    // under test.
    XEPOT2D ref;
    ASSERT_TRUE(ref.OpenBuffer(NewCopy(bytes), int64_t(bytes.size()), 0, w, h, type, 32, 32, levels, mode));
    struct Memory {
        const char* what;
        uint64_t total, avail;  ///< 0: three level rows a chunk
    } memories[] = {
        {"plenty", uint64_t(8) << 30, uint64_t(4) << 30},
        {"three-row chunks", 0, 0},
        {"20 per cent free", uint64_t(8) << 30, (uint64_t(8) << 30) / 5},
    };
    // The whole band, a window off the tile borders, and one of two pixels, which can end up with
    // very few counted values.
    struct Window { int32_t x0, x1, y0, y1; } windows[] = {{0, w - 1, 0, h - 1}, {13, 250, 7, 199}, {1, 2, 3, 3}};
    for (int32_t level : {0, 1})
        for (const Window& win : windows)
            for (const Memory& m : memories) {
                SCOPED_TRACE(testing::Message() << "mode " << mode << " " << Xfn::GetDataTypeName(type) << " level " << level << " "
                                                << m.what << " window " << win.x0 << ".." << win.x1 << " x "
                                                << win.y0 << ".." << win.y1);
                int32_t ox, oy, lw, lh;
                // Only the level width lw is used below, to size the memory for the three-row
                // case.
                b.GetLevelSubsetSize(level, win.x0, win.x1, win.y0, win.y1, ox, oy, lw, lh);
                uint64_t total = m.total, avail = m.avail;
                if (total == 0) {
                    // Three tile rows of 32 lines at the window's level width. With lw = 300 and
                    // 2-byte pixels that is 3 * 32 * 2 * 300 = 57600 bytes free out of 288000. The
                    // total is an exact multiple, so the reported load is 80.
                    avail = uint64_t(3) * 32 * uint64_t(bpp) * uint64_t(lw);
                    total = avail * 5;  // also at 20 per cent
                }
                // Lives for one pass of the loop, so the earlier probe is back before the next
                // case, also when the pass ends through continue.
                ProbeScope probe(total, avail);
                XGrid e;
                ASSERT_TRUE(ref.ReadLevelWindow(&e, level, win.x0, win.x1, win.y0, win.y1));
                NumpyStats np;
                ASSERT_TRUE(RunNumpy(e.GetData(), size_t(e.GetRSize()) * e.GetCSize() * bpp, type, noData, np));
                double mn, mx, mean, sd;
                int64_t hist[256];
                // A histogram is asked for with 8-bit pixels alone; the other types pass null,
                // which the call has to accept.
                const bool ok = b.ComputeSubsetStatistics(level, win.x0, win.x1, win.y0, win.y1, mn, mx, mean, sd,
                                                          type == UINT08 ? hist : nullptr);
                // With nothing but no-data values there is no minimum or mean to give, so the band
                // must report failure, and the outputs are not looked at.
                if (np.n == 0) {
                    EXPECT_FALSE(ok);
                    continue;
                }
                ASSERT_TRUE(ok);
                EXPECT_EQ(mn, np.mn);
                EXPECT_EQ(mx, np.mx);
                ExpectRel(mean, np.mean, 1e-9, "mean");
                ExpectRel(sd, np.sd, 1e-9, "deviation");
                if (type == UINT08) {
                    for (int k = 0; k < 256; ++k)
                        EXPECT_EQ(hist[k], np.bins[size_t(k)]) << "bin " << k;
                }
            }
}

// The result must not depend on how the work is cut up: the same windows are computed under three
// memory situations and compared with one reference.
TEST(XDMBandEPOTTest, WindowStatisticsEqualNumpy)
{
    // Without numpy the test fails instead of being skipped, so a machine lacking it cannot pass
    // unnoticed.
    ASSERT_NE(NumpyPython(), nullptr) << "numpy is the reference (python3-numpy)";
    for (int32_t mode : {100, 0}) {
        StatisticsCase(mode, UINT08, 3.0, 1);
        StatisticsCase(mode, UINT16, 1234.0, 2);
        StatisticsCase(mode, REAL32, 2.5, 3);
    }
}

// Covers the smallest counts, where the n - 1 divisor of the deviation would be zero or negative.
TEST(XDMBandEPOTTest, StatisticsOfOneOrNoCountedValue)
{
    std::vector<uint8_t> px(64 * 64, 7);
    // Column 9 of row 5 is the one pixel that differs from the no-data value 7 set below.
    px[5 * 64 + 9] = 200;
    int32_t levels = 0;
    const std::vector<uint8_t> bytes = RawStoreBytes(100, px, 64, 64, UINT08, 32, levels);
    XDMBandEPOT b;
    ASSERT_TRUE(b.OpenBuffer(NewCopy(bytes), int64_t(bytes.size()), 64, 64, UINT08, 32, 32, 0, 100));
    b.SetNoDataValue(7);
    double mn = -1, mx = -1, mean = -1, sd = -1;
    EXPECT_FALSE(b.ComputeSubsetStatistics(0, 0, 3, 0, 3, mn, mx, mean, sd, nullptr));  // nothing counted
    // Columns and rows 0 to 20 take in pixel (9, 5), so exactly one value is counted: minimum,
    // maximum and mean are all 200, and the deviation must be 0 and not the result of 0 / 0.
    ASSERT_TRUE(b.ComputeSubsetStatistics(0, 0, 20, 0, 20, mn, mx, mean, sd, nullptr));
    EXPECT_EQ(mn, 200.0);
    EXPECT_EQ(mx, 200.0);
    EXPECT_EQ(mean, 200.0);
    EXPECT_EQ(sd, 0.0);
    // The next three windows are refused: columns in reverse order, column 64 where the last is
    // 63, and a negative column.
    EXPECT_FALSE(b.ComputeSubsetStatistics(0, 20, 0, 0, 20, mn, mx, mean, sd, nullptr));
    EXPECT_FALSE(b.ComputeSubsetStatistics(0, 0, 64, 0, 20, mn, mx, mean, sd, nullptr));
    EXPECT_FALSE(b.ComputeSubsetStatistics(0, -1, 3, 0, 3, mn, mx, mean, sd, nullptr));
    EXPECT_TRUE(b.ComputeSubsetStatistics(-1, 0, 20, 0, 20, mn, mx, mean, sd, nullptr));  // level 0
}

// Setting a key must not change the process-wide C locale, neither for good nor by restoring a
// wrong one. A locale other than the default is needed, or a reset to the default would go unseen.
TEST(XDMBandEPOTTest, SetKeyLeavesTheLocaleAlone)
{
    // Copied into a string because the pointer setlocale returns may be overwritten by the next
    // call.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    const char* de = std::setlocale(LC_ALL, "de_DE.UTF-8");
    if (!de)
        de = std::setlocale(LC_ALL, "de_DE.utf8");
    ASSERT_NE(de, nullptr) << "de_DE.UTF-8 is installed on the test machines";
    const std::string german = de;
    XDMBandEPOT b;
    EXPECT_TRUE(b.SetKey(XString("")));
    EXPECT_EQ(german, std::setlocale(LC_ALL, nullptr));
    EXPECT_TRUE(b.SetKey(XString("secret")));
    EXPECT_EQ(german, std::setlocale(LC_ALL, nullptr));
    // The locale belongs to the whole process, so it is put back for the tests that follow.
    std::setlocale(LC_ALL, before.c_str());
}

// Rebuilds each profile sample from a small window read of a second store and expects the same
// cell value.
TEST(XDMBandEPOTTest, ProfilesAreTheNearestCellsOfTheSameReads)
{
    const int32_t w = 400, h = 300;
    const std::vector<uint8_t> px = Picture(w, h, UINT08, 9);
    int32_t levels = 2;
    const std::vector<uint8_t> bytes = RawStoreBytes(100, px, w, h, UINT08, 32, levels);
    XDMBandEPOT b;
    ASSERT_TRUE(b.OpenBuffer(NewCopy(bytes), int64_t(bytes.size()), w, h, UINT08, 32, 32, levels, 100));
    XEPOT2D ref;
    ASSERT_TRUE(ref.OpenBuffer(NewCopy(bytes), int64_t(bytes.size()), 0, w, h, UINT08, 32, 32, levels, 100));
    // The level is written out for each line instead of being computed, so the table also pins
    // down which level GetProfile picks. The last line runs backwards in x, with steps of about
    // -3.2 columns and 2.4 rows.
    struct Line { int32_t x0, y0, x1, y1, n, level; } lines[] = {
        {0, 0, 399, 299, 400, 0},   // steps under one pixel: level 0 (FloorLog2(1) = 0)
        {10, 20, 10, 20, 5, 0},     // zero steps: FloorLog2(0) = -1 reads level 0
        {0, 150, 399, 150, 201, 1}, // two-pixel steps: level 1
        {390, 10, 5, 290, 120, 1},
    };
    for (const Line& L : lines) {
        SCOPED_TRACE(testing::Message() << L.x0 << "," << L.y0 << " - " << L.x1 << "," << L.y1 << " n " << L.n);
        XGrid prof;
        ASSERT_TRUE(b.GetProfile(&prof, L.x0, L.y0, L.x1, L.y1, L.n, true));
        ASSERT_EQ(prof.GetCSize(), L.n);
        // Dividing by n - 1 puts the first and the last sample on the two end points.
        const double dx = (double(L.x1) - L.x0) / (L.n - 1), dy = (double(L.y1) - L.y0) / (L.n - 1);
        const int32_t hx = int32_t(std::fabs(dx)) / 2, hy = int32_t(std::fabs(dy)) / 2;
        for (int32_t i = 0; i < L.n; ++i) {
            const double pxf = L.x0 + i * dx, pyf = L.y0 + i * dy;
            const int32_t cx = int32_t(pxf), cy = int32_t(pyf);
            const int32_t wx0 = std::clamp(cx - hx, 0, w - 1), wx1 = std::clamp(cx + hx, 0, w - 1);
            const int32_t wy0 = std::clamp(cy - hy, 0, h - 1), wy1 = std::clamp(cy + hy, 0, h - 1);
            XGrid g;
            ASSERT_TRUE(ref.ReadLevelWindow(&g, L.level, wx0, wx1, wy0, wy1));
            // Maps the position inside the pixel window to a grid column. For pixels 9 to 11, a
            // grid of 2 columns and pxf = 10.6 this is 1 * 1.6 / 2 = 0.8, so column 0. A window
            // one pixel wide would divide by zero and takes 0 directly.
            const double fx = wx1 == wx0 ? 0 : (g.GetCSize() - 1) * (pxf - wx0) / (wx1 - wx0);
            const double fy = wy1 == wy0 ? 0 : (g.GetRSize() - 1) * (pyf - wy0) / (wy1 - wy0);
            const int r = std::min(int(fy), g.GetRSize() - 1), c = std::min(int(fx), g.GetCSize() - 1);
            EXPECT_EQ(prof.GetAsREAL64(0, i), g.GetAsREAL64(r, c)) << "sample " << i;
        }
    }
    XGrid prof;
    // One sample has no step, since n - 1 would be 0, so it is refused, as is a null grid.
    EXPECT_FALSE(b.GetProfile(&prof, 0, 0, 10, 10, 1, true));
    EXPECT_FALSE(b.GetProfile(nullptr, 0, 0, 10, 10, 4, true));
}

// Rewrites mode-0 store bytes scrambled with the key.
bool Scramble(std::vector<uint8_t>& bytes, const std::vector<uint8_t>& px, int32_t w, int32_t h, int32_t tile,
              int32_t levels, const char* key)
{
    // The store works on a copy of its own. The key has to be set before the pixels are written,
    // because it is the write that puts them into the buffer in scrambled form.
    XEPOT2D scr;
    if (!scr.OpenBuffer(NewCopy(bytes), int64_t(bytes.size()), 0, w, h, UINT08, tile, tile, levels, 0))
        return false;
    scr.SetCryptKey(XString(key));
    if (!scr.WriteWindow(px.data(), 0, w - 1, 0, h - 1, true))
        return false;
    // The buffer is the copy made above and has the same length; it must be read before scr goes
    // out of scope.
    std::memcpy(bytes.data(), scr.GetBuffer(), bytes.size());
    return true;
}

// A dataset whose data file holds the band's region at an offset.
struct Dataset {
    XRSFile ds;
    // Nothing here deletes the file: the tests hand it to ds through SetDataFile.
    XFile* file = new XFile;
    std::string path;
};

// The layout in memory and the layout in the file can differ. A write must reach both, each in its
// own form, and must leave the bytes before the region alone.
TEST(XDMBandEPOTTest, WriteThroughUsesTheRegionsLayout)
{
    const int32_t w = 256, h = 192, tile = 32, offset = 1000;
    const std::vector<uint8_t> px = Picture(w, h, UINT08, 4);
    // 40 columns by 30 rows, the size of the windows 100..139 by 50..79 written below.
    std::vector<uint8_t> patch(40 * 30);
    for (size_t i = 0; i < patch.size(); ++i)
        patch[i] = uint8_t(i * 7);
    // memMode is the layout the band is opened with, regionMode the one of the bytes in the file.
    // Two of the cases mix them.
    struct Case { const char* what; int32_t memMode, regionMode; const char* key; } cases[] = {
        {"mode 0 keyed", 0, 0, "region key"},
        {"mode 0 plain", 100, 0, ""},
        {"mode 100", 100, 100, ""},
        {"mode 100 from a mode-0 memory band", 0, 100, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        int32_t levels = 2;
        std::vector<uint8_t> memBytes = RawStoreBytes(k.memMode, px, w, h, UINT08, tile, levels);
        std::vector<uint8_t> regionBytes = RawStoreBytes(k.regionMode, px, w, h, UINT08, tile, levels);
        // The memory bytes are scrambled only in the keyed mode 0 case, as the band is given the
        // same key after it is opened.
        if (*k.key && k.memMode == 0) {
            ASSERT_TRUE(Scramble(memBytes, px, w, h, tile, levels, k.key));
        }
        Dataset d;
        d.path = TempDir() + "/through-" + std::to_string(k.regionMode) + ".bin";
        ASSERT_TRUE(d.file->Open(d.path.c_str(), XFile::modeCreate | XFile::modeReadWrite));
        std::vector<uint8_t> lead(offset, 0x5A);
        d.file->Write(lead.data(), unsigned(lead.size()));
        if (*k.key) {
            ASSERT_TRUE(Scramble(regionBytes, px, w, h, tile, levels, k.key));  // stored scrambled
        }
        d.file->Write(regionBytes.data(), unsigned(regionBytes.size()));
        d.ds.SetDataFile(d.file, true);
        auto* band = new XDMBandEPOT;
        d.ds.AddBand(band);
        EXPECT_EQ(band->m_pRSFile, &d.ds);
        ASSERT_TRUE(band->OpenBuffer(NewCopy(memBytes), int64_t(memBytes.size()), w, h, UINT08, tile, tile, levels,
                                     k.memMode));
        ASSERT_TRUE(band->SetKey(XString(k.key)));
        // From here the band's compression names the layout of the file region, while its memory
        // store stays as it was opened with k.memMode.
        band->SetCompression(k.regionMode);
        band->SetDataOffset(offset);
        // The second write lies one column further right, so it overlaps the first and shows that
        // a repeated write also reaches the file.
        for (int rep = 0; rep < 2; ++rep)
            ASSERT_TRUE(band->WriteBuffer(patch.data(), 100 + rep, 139 + rep, 50, 79));
        // The region read back through its own layout (and key) equals the band.
        XEPOT2D region;
        ASSERT_TRUE(region.OpenFile(d.file, offset, w, h, UINT08, tile, tile, levels, k.regionMode));
        if (*k.key)
            region.SetCryptKey(XString(k.key));
        // Level 0 must agree in every case. The reduced levels are compared only where both sides
        // are mode 100; for the other pairs just the reads have to succeed.
        for (int32_t l = 0; l <= levels; ++l) {
            XGrid a, e;
            ASSERT_TRUE(band->ReadSubset(&a, l, 0, w - 1, 0, h - 1));
            ASSERT_TRUE(region.ReadLevelWindow(&e, l, 0, w - 1, 0, h - 1));
            if (l == 0 || (k.memMode == 100 && k.regionMode == 100)) {
                EXPECT_TRUE(SameGrid(a, e)) << "level " << l;
            }
        }
        XGrid g;
        // Pixel (101, 50) is the upper-left corner of the second write. The first write left
        // patch[1] = 7 there, so finding patch[0] = 0 proves that the later one is in the file.
        ASSERT_TRUE(region.ReadLevelWindow(&g, 0, 101, 101, 50, 50));
        EXPECT_EQ(g.GetAsREAL64(0, 0), double(patch[0]));
        XGrid lead2;
        // The file object is shared with the band and the region store, so its position is set
        // before the direct read.
        d.file->Seek(0, XFile::begin);
        std::vector<uint8_t> head(offset);
        d.file->Read(head.data(), offset);
        EXPECT_EQ(head, lead);  // nothing before the region
    }
}

// A write into a band whose file region has one of these modes must still succeed in memory while
// the file keeps its bytes and its length.
TEST(XDMBandEPOTTest, ACodecRegionStaysAsItWasAndNoDatasetWritesTwice)
{
    const int32_t w = 256, h = 192, tile = 32, offset = 64;
    const std::vector<uint8_t> px = Picture(w, h, UINT08, 6);
    std::vector<uint8_t> patch(16 * 16, 250);
    int32_t levels = 1;
    const std::vector<uint8_t> memBytes = RawStoreBytes(100, px, w, h, UINT08, tile, levels);
    for (int32_t regionMode : {2, 3, 4, 1, 55}) {
        SCOPED_TRACE(regionMode);
        Dataset d;
        d.path = TempDir() + "/codec-region.bin";
        ASSERT_TRUE(d.file->Open(d.path.c_str(), XFile::modeCreate | XFile::modeReadWrite));
        // A repeating pattern stands in for the region. It does not have to be a valid pyramid,
        // since the write is expected to leave it untouched.
        std::vector<uint8_t> content(offset + 5000);
        for (size_t i = 0; i < content.size(); ++i)
            content[i] = uint8_t(i * 13);
        d.file->Write(content.data(), unsigned(content.size()));
        d.ds.SetDataFile(d.file, true);
        auto* band = new XDMBandEPOT;
        d.ds.AddBand(band);
        ASSERT_TRUE(band->OpenBuffer(NewCopy(memBytes), int64_t(memBytes.size()), w, h, UINT08, tile, tile, levels,
                                     100));
        band->SetCompression(regionMode);
        band->SetDataOffset(offset);
        // The call reports success although the file is not written; the next check shows that the
        // memory store did take the patch.
        ASSERT_TRUE(band->WriteBuffer(patch.data(), 0, 15, 0, 15));
        EXPECT_EQ(band->GetPixelValue(3, 3), 250.0);
        std::vector<uint8_t> back(content.size());
        // The length is checked as well, because bytes appended at the end would not show in the
        // comparison of the first content.size() bytes.
        EXPECT_EQ(d.file->GetLength(), int64_t(content.size()));
        d.file->Seek(0, XFile::begin);
        d.file->Read(back.data(), unsigned(back.size()));
        EXPECT_EQ(back, content);
    }
    // No dataset: twice into memory, the second result returned.
    XDMBandEPOT alone;
    ASSERT_TRUE(alone.OpenBuffer(NewCopy(memBytes), int64_t(memBytes.size()), w, h, UINT08, tile, tile, levels, 100));
    alone.SetDataOffset(0);
    ASSERT_TRUE(alone.WriteBuffer(patch.data(), 16, 31, 16, 31));
    EXPECT_EQ(alone.GetPixelValue(20, 20), 250.0);
    XGrid top;
    ASSERT_TRUE(alone.ReadSubset(&top, 1, 16, 31, 16, 31));
    // The cell lies inside the patch, away from its edge, so no pixel from outside is mixed into
    // the reduced value.
    EXPECT_EQ(top.GetAsREAL64(2, 2), 250.0);  // the pyramid was updated
    // Refused in turn: a window whose last column 265 lies beyond 255, a null buffer, and columns
    // in reverse order.
    EXPECT_FALSE(alone.WriteBuffer(patch.data(), 250, 265, 0, 15));
    EXPECT_FALSE(alone.WriteBuffer(nullptr, 0, 15, 0, 15));
    EXPECT_FALSE(alone.WriteBuffer(patch.data(), 15, 0, 0, 15));
    // A file-held band writes once, into its file.
    Dataset d;
    d.path = TempDir() + "/file-band.bin";
    ASSERT_TRUE(d.file->Open(d.path.c_str(), XFile::modeCreate | XFile::modeReadWrite));
    d.file->Write(memBytes.data(), unsigned(memBytes.size()));
    d.ds.SetDataFile(d.file, true);
    // Declared after d and not added to the dataset, so it is destroyed first, while the file it
    // reads from still exists.
    XDMBandEPOT inFile;
    ASSERT_TRUE(inFile.OpenFile(d.file, 0, w, h, UINT08, tile, tile, levels, 100));
    ASSERT_TRUE(inFile.WriteBuffer(patch.data(), 0, 15, 0, 15));
    EXPECT_EQ(inFile.GetPixelValue(0, 0), 250.0);
}

// Feeds the same pixels to the store-based and the band-based writers and expects identical files.
// The sources are laid out differently, 64-pixel tiles without levels against 32-pixel tiles with
// one level, so the output must depend on the pixels alone.
TEST(XDMBandEPOTTest, BandFormsWriteTheStoreFormsBytes)
{
    const int32_t w = 300, h = 200;
    const std::vector<uint8_t> px = Picture(w, h, UINT08, 8);
    const std::vector<uint8_t> px2 = Picture(w, h, UINT08, 9), px3 = Picture(w, h, UINT08, 10);
    // EXPECT is used in these lambdas because ASSERT returns without a value and would not compile
    // in a function that returns one.
    auto storeOf = [&](const std::vector<uint8_t>& p) {
        auto s = std::make_unique<XEPOT2D>();
        EXPECT_TRUE(s->Create(EPOT::XEPOT_CM_NONE, w, h, UINT08, 64, 64, 0));
        EXPECT_TRUE(s->WriteWindow(p.data(), 0, w - 1, 0, h - 1, false));
        return s;
    };
    auto bandOf = [&](const std::vector<uint8_t>& p) {
        int32_t levels = 1;
        const std::vector<uint8_t> bytes = RawStoreBytes(100, p, w, h, UINT08, 32, levels);
        auto b = std::make_unique<XDMBandEPOT>();
        EXPECT_TRUE(b->OpenBuffer(NewCopy(bytes), int64_t(bytes.size()), w, h, UINT08, 32, 32, 1, 100));
        return b;
    };
    auto s1 = storeOf(px), s2 = storeOf(px2), s3 = storeOf(px3);
    auto b1 = bandOf(px), b2 = bandOf(px2), b3 = bandOf(px3);
    // A failed writer gives a negative count, which is raised to 0 here so that the vector is not
    // asked for a huge size.
    auto bytesOf = [](XFile& f, int64_t n) {
        std::vector<uint8_t> v(size_t(std::max<int64_t>(n, 0)));
        f.Seek(0, XFile::begin);
        f.Read(v.data(), unsigned(v.size()));
        return v;
    };
    for (int writer = 0; writer < 5; ++writer) {
        SCOPED_TRACE(writer);
        XFile fs, fb;
        ASSERT_TRUE(fs.Open((TempDir() + "/form-store.bin").c_str(), XFile::modeCreate | XFile::modeReadWrite));
        ASSERT_TRUE(fb.Open((TempDir() + "/form-band.bin").c_str(), XFile::modeCreate | XFile::modeReadWrite));
        // The two start values differ, so a writer number without a case could not pass as a
        // match.
        int64_t ns = -1, nb = -2;
        switch (writer) {
        case 0:
            ns = EPOT::WritePyramidWaveletFromStore(s1.get(), &fs, 0, 64, 2, 1.0, nullptr);
            nb = EPOT::WritePyramidWaveletFromBand(b1.get(), &fb, 0, 64, 2, 1.0, nullptr);
            break;
        case 1:
            // The same writer as in case 0 with 3.0 in place of 1.0, to show that the band form
            // passes this argument on.
            ns = EPOT::WritePyramidWaveletFromStore(s1.get(), &fs, 0, 64, 2, 3.0, nullptr);
            nb = EPOT::WritePyramidWaveletFromBand(b1.get(), &fb, 0, 64, 2, 3.0, nullptr);
            break;
        case 2:
            ns = EPOT::WritePyramidProgressiveFromStore(s1.get(), &fs, 0, 64, 2, 2.0, nullptr);
            nb = EPOT::WritePyramidProgressiveFromBand(b1.get(), &fb, 0, 64, 2, 2.0, nullptr);
            break;
        case 3:
            ns = EPOT::WritePyramidDXTFromStore(s1.get(), &fs, 0, 64, 2, nullptr);
            nb = EPOT::WritePyramidDXTFromBand(b1.get(), &fb, 0, 64, 2, nullptr);
            break;
        case 4:
            ns = EPOT::WritePyramidDXTChannelsFromStore(s1.get(), s2.get(), s3.get(), nullptr, &fs, 0, 64, 2, nullptr);
            nb = EPOT::WritePyramidDXTChannelsFromBand(b1.get(), b2.get(), b3.get(), nullptr, &fb, 0, 64, 2, nullptr);
            break;
        }
        // Checked first, since two writers failing alike would otherwise count as equal.
        ASSERT_GT(ns, 0);
        EXPECT_EQ(nb, ns);
        EXPECT_EQ(bytesOf(fb, nb), bytesOf(fs, ns));
    }
    XFile f;
    ASSERT_TRUE(f.Open((TempDir() + "/form-bad.bin").c_str(), XFile::modeCreate | XFile::modeReadWrite));
    XDMBandEPOT closed;
    // Unusable sources give -1: a null band, a band that was never opened, and one closed band
    // among good channels.
    EXPECT_EQ(EPOT::WritePyramidWaveletFromBand(nullptr, &f, 0, 64, 1, 1.0, nullptr), -1);
    EXPECT_EQ(EPOT::WritePyramidDXTFromBand(&closed, &f, 0, 64, 1, nullptr), -1);
    EXPECT_EQ(EPOT::WritePyramidDXTChannelsFromBand(b1.get(), &closed, b3.get(), nullptr, &f, 0, 64, 1, nullptr), -1);
    closed.SetSize(300, 200);  // described but without pixels: the read fails
    EXPECT_EQ(EPOT::WritePyramidProgressiveFromBand(&closed, &f, 0, 64, 1, 1.0, nullptr), -1);
}

/// A band kind that reads its pixels otherwise: every pixel reads 7.
class SevenBand : public XDMBandEPOT {
public:
    bool ReadLevel0Subset(XGrid* pOut, int32_t x0, int32_t x1, int32_t y0, int32_t y1) override
    {
        if (!pOut->Alloc(y1 - y0 + 1, x1 - x0 + 1, m_nDataType))
            return false;
        // Fills bytes, not values, so a pixel reads as 7 for one-byte types, such as the UINT08
        // used below.
        std::memset(pOut->GetData(), 7, size_t(y1 - y0 + 1) * size_t(x1 - x0 + 1) * size_t(pOut->GetDataSize()));
        return true;
    }
};

// A single pixel of a cached tile comes from its cell, the value a 1 x 1
// window read gives, in every layout, before and after its tile is cached.
TEST(XDMBandEPOTTest, SinglePixelsEqualWindowReadsInEveryLayout)
{
    const int32_t w = 300, h = 200, tile = 64;
    const std::vector<uint8_t> px = Picture(w, h, UINT08, 9);
    for (int32_t mode : {0, 100, 2, 3, 4}) {
        SCOPED_TRACE(mode);
        int32_t levels = 2;
        const int32_t type = mode == 4 ? int32_t(GRAY) : int32_t(UINT08);
        const std::vector<uint8_t> bytes = StoreBytes(mode, px, w, h, type, tile, levels);
        ASSERT_FALSE(bytes.empty());
        auto p = OpenPair(mode, false, bytes, w, h, type, tile, levels);
        ASSERT_NE(p, nullptr);
        // Read through the separate store, so the band's own tiles are still uncached when the
        // first pass begins.
        XGrid whole;
        ASSERT_TRUE(p->store.ReadLevelWindow(&whole, 0, 0, w - 1, 0, h - 1));
        // The second pass meets the tiles the first one touched. Steps of 11 and 13 are shorter
        // than the tile side of 64, so no tile is skipped: 28 columns by 16 rows make 448 pixels a
        // pass.
        for (int pass = 0; pass < 2; ++pass)
            for (int32_t y = 0; y < h; y += 13)
                for (int32_t x = 0; x < w; x += 11) {
                    // Direct indexing works because both UINT08 and GRAY take one byte a pixel
                    // here.
                    const double want = whole.GetData()[size_t(y) * w + x];
                    ASSERT_EQ(p->band.GetPixelValue(x, y), want) << x << "," << y << " pass " << pass;
                    double v = -1;
                    ASSERT_TRUE(p->band.ReadPixelValue(x, y, v));
                    ASSERT_EQ(v, want);
                }
        double v = -1;
        // Outside the band the two calls differ: ReadPixelValue returns false, while GetPixelValue
        // has just its result to use and gives NAN_REAL64.
        EXPECT_FALSE(p->band.ReadPixelValue(w, 0, v));
        EXPECT_EQ(p->band.GetPixelValue(0, h), NAN_REAL64);
    }
    // A derived kind's own reads are kept, cached tiles or not.
    int32_t levels = 0;
    const std::vector<uint8_t> bytes = StoreBytes(100, px, w, h, UINT08, tile, levels);
    SevenBand seven;
    ASSERT_TRUE(seven.OpenBuffer(NewCopy(bytes), int64_t(bytes.size()), w, h, UINT08, tile, tile, levels, 100));
    XGrid g;
    ASSERT_TRUE(seven.GetEPOT().ReadLevelWindow(&g, 0, 0, w - 1, 0, h - 1));  // every tile cached
    EXPECT_EQ(seven.GetPixelValue(5, 5), 7.0);
    double seen = 0;
    // Picture puts a value from 100 to 106 at this pixel, (100 + 2 * 150) / 4 plus noise of 0 to
    // 6, so a 7 can only come from the override and not from a cached tile.
    ASSERT_TRUE(seven.ReadPixelValue(100, 150, seen));
    EXPECT_EQ(seen, 7.0);
}

// Mixes window reads, pixel reads, statistics and cache releases on one band, so tiles may be
// dropped by one thread while others are using them.
TEST(XDMBandEPOTThreadsTest, EightThreadsReadOneBand)
{
    const int32_t w = 512, h = 384;
    const std::vector<uint8_t> px = Picture(w, h, UINT08, 12);
    int32_t levels = 2;
    const std::vector<uint8_t> bytes = RawStoreBytes(100, px, w, h, UINT08, 32, levels);
    XDMBandEPOT b;
    ASSERT_TRUE(b.OpenBuffer(NewCopy(bytes), int64_t(bytes.size()), w, h, UINT08, 32, 32, levels, 100));
    ProbeScope probe(uint64_t(1) << 30, (uint64_t(1) << 30) / 5);  // 20 per cent: every read releases
    double emn, emx, emean, esd;
    // The expected statistics are computed before any thread starts.
    ASSERT_TRUE(b.ComputeSubsetStatistics(1, 10, 400, 20, 300, emn, emx, emean, esd, nullptr));
    // The threads count their failures here, and the main thread makes the one check after joining
    // them.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            std::mt19937 rng{uint32_t(t)};
            for (int i = 0; i < 30; ++i) {
                XGrid g;
                // Leaves room for a 40-pixel window: x is at most 471, so x + 39 is at most 510 in
                // a band of 512 columns.
                const int32_t x = int32_t(rng() % (w - 40)), y = int32_t(rng() % (h - 40));
                if (!b.ReadSubset(&g, int32_t(rng() % 3), x, x + 39, y, y + 39))
                    ++failures;
                if (b.GetPixelValue(x, y) != double(px[size_t(y) * w + x]))
                    ++failures;
                double mn, mx, mean, sd;
                // Exact comparison is intended: the same window must add up the same way whatever
                // the cache holds at that moment.
                if (!b.ComputeSubsetStatistics(1, 10, 400, 20, 300, mn, mx, mean, sd, nullptr) || mn != emn ||
                    mx != emx || mean != emean || sd != esd)
                    ++failures;
                // Happens at i = 0, 10 and 20, so the eight threads force 24 releases in total.
                if (i % 10 == 0)
                    b.ReleaseCache(true);
            }
        });
    // All threads must end before the counter is read and before the band and the probe go out of
    // scope.
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace Veltrane::QOV::RS
