// The raster tile provider over in-memory pyramid-backed bands: its level
// list, tiles of probe composites and of real ones against the numpy
// reference of the composite, and the provider in a group beside a KLI file.

#include "Source/QOVdfs/XDMProvider.h"

#include "Source/QOVdfs/XKLIFile.h"
#include "Source/QOVdfs/XKLIProviderGroup.h"
#include "Source/QOVgr/XTexture.h"
#include "Source/QOVgr/XTileGrid.h"
#include "coordref/XQOVccGlobal.h"
#include "foundation/XGlobal.h"
#include "raster/XDMCompManager.h"
#include "raster/XDMComposite.h"
#include "tests/raster/CompositeTestSupport.h"

#include <gtest/gtest.h>
#include <squish.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Veltrane::QOV::DFS {
namespace {

using CompositeTest::BandSpec;
using CompositeTest::TestBand;

/// A band of 1 x 1 degree at 0.001 degrees a pixel, from (120, 30) to (121, 31).
BandSpec DegreeSpec(uint32_t seed, double ulx = 120.0, double uly = 31.0)
{
    BandSpec s;
    // 1000 pixels of 0.001 degrees give the full degree on each axis. The callers' expected level
    // ranges and tile positions depend on this product, so a change to either number has to be
    // followed there.
    s.cols = s.rows = 1000;
    s.ulx = ulx, s.uly = uly, s.psx = s.psy = 0.001;
    s.seed = seed;
    return s;
}

/// Draws a fixed BGRA colour over the whole buffer and counts its draws;
/// fails on demand.
struct ProbeComposite : RS::XDMComposite {
    std::atomic<int> renders{0};
    std::atomic<bool> fail{false};
    uint8_t colour[4] = {0, 0, 0, 255};
    std::vector<int>* log = nullptr;
    int id = 0;
    bool Render(XBackBuffer* bb, double, double, double, double) override
    {
        // The draw is counted and logged before the failure switch is read, so a draw that fails
        // on demand still shows in both renders and log.
        ++renders;
        if (log)
            log->push_back(id);
        // Failing before the buffer is fetched leaves the pixels already in it untouched. The
        // manager tests rely on this to see what lies below a failed composite.
        if (fail)
            return false;
        BITMAPINFOHEADER h{};
        auto* bits = static_cast<uint8_t*>(bb->GetBitmapInfo(&h));
        if (!bits)
            return false;
        // The requested window is ignored and every pixel is overwritten, so the last probe to
        // draw a tile determines its whole colour.
        for (int i = 0; i < h.biWidth * h.biHeight; ++i)
            std::memcpy(bits + i * 4, colour, 4);
        return true;
    }
};

class XDMProviderTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the bodies can use both globals
    // without checking them again.
    void SetUp() override
    {
        ASSERT_NE(Xfn::GetGlobal(), nullptr);
        ASSERT_NE(CC::GetQOVccGlobal(), nullptr);
    }
};

// ---- level list ----

struct LevelCase {
    const char* label;
    double ps;
    int cols;
    bool ok;
    // The range is inclusive, so 3 to 9 means seven records. Refused sources use 0 and -1, which
    // is an empty range.
    int first, last;
};

TEST_F(XDMProviderTest, LevelListFollowsExtentAndResolution)
{
    // Tile sizes start at 18 degrees and halve with each level. At 0.001 degrees a pixel, level 7
    // is the first with pixels no larger (18 / 128 / 256 is about 0.00055), and the list runs two
    // levels further, to 9. For 1e-9 the same rule would give 29, but a level has 20 * 2^level
    // columns: 1342177280 at level 26 fits an int, 2684354560 at level 27 does not.
    const LevelCase cases[] = {
        {"1 x 1 degree at 0.001", 0.001, 1000, true, 3, 9},
        {"1e-6 degree at 1e-9: levels stop where the grid fits an int", 1e-9, 1000, true, 23, 26},
        {"NaN pixel size", NAN, 1000, false, 0, -1},
        {"zero pixel size", 0.0, 1000, false, 0, -1},
        {"infinite pixel size", INFINITY, 10, false, 0, -1},
    };
    for (const LevelCase& c : cases) {
        SCOPED_TRACE(c.label);
        BandSpec s = DegreeSpec(3);
        s.cols = s.rows = c.cols;
        s.psx = s.psy = c.ps;
        TestBand b = CompositeTest::MakeTestBand(s);
        ASSERT_TRUE(b.band);
        RS::XDMComposite comp;
        comp.SetBand(0, b.band.get());
        XDMProvider p;
        EXPECT_EQ(p.GetProviderType(), eProviderDM);
        ASSERT_EQ(p.SetComposite(&comp), c.ok);
        IO::XKLILevelSet* set = p.GetLevelSet();
        ASSERT_NE(set, nullptr);
        // These header values are checked before the refused cases leave the loop, because the
        // level set exists and carries them even when no source was accepted.
        EXPECT_EQ(set->m_dFirstValue, 1.0);
        EXPECT_EQ(set->m_dLevel0TileSize, 18.0);
        EXPECT_EQ(set->m_nHeaderSize, 51200);
        if (!c.ok) {
            EXPECT_EQ(set->GetCount(), 0);
            EXPECT_EQ(p.GetSourceType(), XDMProvider::XDMPROVIER_SRC_NONE);
            EXPECT_EQ(p.GetComposite(), nullptr);
            continue;
        }
        EXPECT_EQ(p.GetSourceType(), XDMProvider::XDMPROVIER_SRC_COMPOSITE);
        EXPECT_EQ(p.GetComposite(), &comp);
        ASSERT_EQ(set->GetCount(), c.last - c.first + 1);
        // ulx and uly are the north-west corner, so the east edge is found by adding and the south
        // edge by subtracting: 120 + 1 = 121 and 31 - 1 = 30.
        const double x1 = s.ulx + s.psx * s.cols, y0 = s.uly - s.psy * s.rows;
        for (int i = 0; i < set->GetCount(); ++i) {
            const IO::XKLILevelInfo* r = set->GetAt(i);
            const int level = c.first + i;
            int r0, c0, r1, c1;
            // Rows grow northwards and columns eastwards, so the south-west corner gives the
            // lower-left tile of the range and the north-east corner the upper-right one.
            ASSERT_TRUE(GR::XgrLonLatToTile(level, s.ulx, y0, r0, c0));
            ASSERT_TRUE(GR::XgrLonLatToTile(level, x1, s.uly, r1, c1));
            EXPECT_EQ(r->m_nLevel, level);
            EXPECT_EQ(r->m_nRowLL, r0);
            EXPECT_EQ(r->m_nColLL, c0);
            EXPECT_EQ(r->m_nRowUR, r1);
            EXPECT_EQ(r->m_nColUR, c1);
            EXPECT_EQ(r->m_nTileWidth, 256);
            EXPECT_EQ(r->m_nTileHeight, 256);
            EXPECT_EQ(r->m_nDxtType, 0);
            // Storage size and start position stay 0 because these tiles are drawn on request and
            // have no bytes in a file.
            EXPECT_EQ(r->m_nStorageSize, 0);
            EXPECT_EQ(r->m_nStartPos, 0);
        }
    }
}

TEST_F(XDMProviderTest, NullAndBandlessSourcesAreRefused)
{
    XDMProvider p;
    RS::XDMComposite bandless;
    EXPECT_FALSE(p.SetComposite(nullptr));
    EXPECT_FALSE(p.SetComposite(&bandless));
    EXPECT_FALSE(p.SetCompManager(nullptr));
    EXPECT_EQ(p.GetSourceType(), XDMProvider::XDMPROVIER_SRC_NONE);
    EXPECT_EQ(p.GetName(), "");
    // The descriptor starts without pixels and a refused read must leave it so, which is why
    // nothing is freed at the end of this test.
    GR::tagXTexture tile;
    EXPECT_FALSE(p.ReadTile(5, 0, 0, &tile));
    EXPECT_EQ(tile.m_pPixels, nullptr);
    EXPECT_EQ(p.ReadTileDecoded(5, 0, 0, nullptr, nullptr), nullptr);
}

TEST_F(XDMProviderTest, ASecondCompositeKeepsTheFirstsRecords)
{
    TestBand a = CompositeTest::MakeTestBand(DegreeSpec(1));
    // This band has the same size and resolution as the first but lies at 10 to 11 east and 21 to
    // 20 south. It therefore adds the same number of records without covering the tile checked
    // below.
    TestBand b = CompositeTest::MakeTestBand(DegreeSpec(2, 10.0, -20.0));
    RS::XDMComposite ca, cb;
    ca.SetBand(0, a.band.get());
    ca.SetName("first");
    cb.SetBand(0, b.band.get());
    cb.SetName("second");
    XDMProvider p;
    ASSERT_TRUE(p.SetComposite(&ca));
    EXPECT_EQ(p.GetName(), "first");
    const int first = p.GetLevelSet()->GetCount();
    int row, col;
    ASSERT_TRUE(GR::XgrLonLatToTile(9, 120.5, 30.5, row, col));
    EXPECT_TRUE(p.IsTileExist(9, row, col));
    ASSERT_TRUE(p.SetComposite(&cb));
    EXPECT_EQ(p.GetName(), "second");
    // A second SetComposite replaces the source and the name but appends to the level list, hence
    // twice the count.
    EXPECT_EQ(p.GetLevelSet()->GetCount(), 2 * first);
    EXPECT_TRUE(p.IsTileExist(9, row, col)) << "the first composite's records stay";
}

// ---- probe composites ----

TEST_F(XDMProviderTest, TileOutsideTheLevelListIsNotDrawn)
{
    TestBand a = CompositeTest::MakeTestBand(DegreeSpec(1));
    ProbeComposite probe;
    probe.SetBand(0, a.band.get());
    XDMProvider p;
    ASSERT_TRUE(p.SetComposite(&probe));
    int row, col;
    ASSERT_TRUE(GR::XgrLonLatToTile(5, 120.5, 30.5, row, col));
    struct Ask {
        int level, row, col;
        bool exists;
    };
    // At level 5 a tile is 0.5625 degrees wide, so the band spans columns 533 to 535 and rows 213
    // to 215, and the point falls in column 534, row 214. Row 217 and column 532 are then just off
    // the range. Shifting by 3 and 5 bits gives tiles over the same area at levels 2 and 10, on
    // either side of the listed 3 to 9, so only the level can be the reason for refusal.
    const Ask asks[] = {
        {2, row >> 3, col >> 3, false}, {10, row << 5, col << 5, false}, {5, row + 3, col, false},
        {5, row, col - 2, false},       {5, row, col, true},
    };
    for (const Ask& a : asks) {
        SCOPED_TRACE(testing::Message() << a.level << "/" << a.row << "/" << a.col);
        // The probe's counter runs on through all the asks, so each one is judged by the
        // difference.
        const int before = probe.renders;
        GR::tagXTexture tile;
        EXPECT_EQ(p.IsTileExist(a.level, a.row, a.col), a.exists);
        EXPECT_EQ(p.ReadTile(a.level, a.row, a.col, &tile), a.exists);
        EXPECT_EQ(probe.renders - before, a.exists ? 1 : 0);
        // A refused tile has no pixels, and delete[] on null does nothing, so both outcomes share
        // this line.
        delete[] tile.m_pPixels;
    }
}

TEST_F(XDMProviderTest, TileDescriptorAndDecodedSwap)
{
    TestBand a = CompositeTest::MakeTestBand(DegreeSpec(1));
    ProbeComposite probe;
    probe.SetBand(0, a.band.get());
    // Four different values, with an alpha other than 255, make a swapped channel or an
    // overwritten alpha visible.
    const uint8_t bgra[4] = {11, 22, 33, 200};
    std::memcpy(probe.colour, bgra, 4);
    XDMProvider p;
    ASSERT_TRUE(p.SetComposite(&probe));
    int row, col;
    ASSERT_TRUE(GR::XgrLonLatToTile(7, 120.5, 30.5, row, col));
    const GR::XTexturePtr tile(new GR::tagXTexture);
    ASSERT_TRUE(p.ReadTile(7, row, col, tile.get()));
    EXPECT_EQ(tile->m_nWidth, 256);
    EXPECT_EQ(tile->m_nHeight, 256);
    EXPECT_EQ(tile->m_nByteSize, 256 * 256 * 4);
    EXPECT_EQ(tile->m_nFormat, GR::kTextureBGRA);
    EXPECT_EQ(tile->m_nFilterType, 1);
    EXPECT_EQ(tile->m_nWrapMode, 0x812F);
    EXPECT_FALSE(tile->m_bUploaded);
    ASSERT_NE(tile->m_pPixels, nullptr);
    for (int i = 0; i < 256 * 256; ++i)
        ASSERT_EQ(std::memcmp(tile->m_pPixels + i * 4, bgra, 4), 0) << i;
    int w = 0, h = 0;
    // The decoded pixels come back as an array the caller owns, so the array form of unique_ptr is
    // needed to free them with delete[].
    std::unique_ptr<unsigned char[]> rgba(p.ReadTileDecoded(7, row, col, &w, &h));
    ASSERT_NE(rgba, nullptr);
    EXPECT_EQ(w, 256);
    EXPECT_EQ(h, 256);
    for (int i = 0; i < w * h; ++i) {
        const unsigned char* px = &rgba[size_t(i) * 4];
        // ReadTile keeps the buffer's byte order while the decoded form is RGBA, so bytes 0 and 2
        // change places: 11, 22, 33, 200 becomes 33, 22, 11, 200.
        ASSERT_TRUE(px[0] == 33 && px[1] == 22 && px[2] == 11 && px[3] == 200) << i;
    }
    EXPECT_EQ(p.ReadTileDecoded(2, 0, 0, &w, &h), nullptr);
    // A failed draw reads false.
    probe.fail = true;
    GR::tagXTexture failed;
    EXPECT_FALSE(p.ReadTile(7, row, col, &failed));
    delete[] failed.m_pPixels;
}

/// A manager that does not own its probes, over the bands given.
struct ProbeManager {
    RS::XDMCompManager manager;
    std::vector<std::unique_ptr<ProbeComposite>> probes;
    std::vector<int> log;
    // The unique_ptrs in probes already own the composites. A manager that also freed them would
    // delete each one twice.
    ProbeManager() { manager.SetOwnComposites(false); }
    ProbeComposite* Add(RS::XDMBand* band, uint8_t b, uint8_t g, uint8_t r, int id)
    {
        auto probe = std::make_unique<ProbeComposite>();
        // Without a band the probe still takes a position in the manager, which lets a test put a
        // bandless entry between banded ones.
        if (band)
            probe->SetBand(0, band);
        probe->colour[0] = b, probe->colour[1] = g, probe->colour[2] = r, probe->colour[3] = 255;
        // All probes of one manager share this log, so it records the order of draws across them.
        // They keep its address, so the ProbeManager must stay where it was built.
        probe->log = &log;
        probe->id = id;
        // Each Add goes to the end of the manager, so the position equals the number of earlier
        // calls. The tests pass ids that match it.
        manager.AddXDMCompositeTail(probe.get());
        probes.push_back(std::move(probe));
        // The local pointer is null after the move, so the result is taken from the vector. The
        // returned address stays good when the vector grows, as only the unique_ptrs move.
        return probes.back().get();
    }
};

TEST_F(XDMProviderTest, ManagerDrawsPositionZeroOnTop)
{
    TestBand a = CompositeTest::MakeTestBand(DegreeSpec(1));
    // The second band is shifted by a quarter degree each way. The two overlap from 120.25 to 121
    // east and 30.25 to 31 north, and each keeps a strip of its own.
    TestBand b = CompositeTest::MakeTestBand(DegreeSpec(2, 120.25, 31.25));
    ProbeManager pm;
    pm.Add(a.band.get(), 1, 2, 3, 0);
    pm.Add(b.band.get(), 4, 5, 6, 1);
    XDMProvider p;
    ASSERT_TRUE(p.SetCompManager(&pm.manager));
    EXPECT_EQ(p.GetSourceType(), XDMProvider::XDMPROVIER_SRC_COMPMANAGER);
    EXPECT_EQ(p.GetComposite(), nullptr);
    EXPECT_EQ(p.GetName(), "");
    int row, col;
    ASSERT_TRUE(GR::XgrLonLatToTile(9, 120.6, 30.6, row, col));
    GR::tagXTexture tile;
    ASSERT_TRUE(p.ReadTile(9, row, col, &tile));
    EXPECT_EQ(pm.log, (std::vector<int>{1, 0})) << "the last position first";
    // Probe 0 is drawn last and overwrites the buffer, leaving its 1 and 3. In the opposite order
    // the bytes would be 4 and 6.
    EXPECT_EQ(tile.m_pPixels[0], 1);
    EXPECT_EQ(tile.m_pPixels[2], 3);
    delete[] tile.m_pPixels;
    // A tile only the second covers draws only it.
    pm.log.clear();
    // Level 9 tiles are about 0.035 degrees wide. The one holding this point begins near 121.18
    // east and 31.18 north, past the first band's edges at 121 and 31.
    ASSERT_TRUE(GR::XgrLonLatToTile(9, 121.2, 31.2, row, col));
    GR::tagXTexture second;
    ASSERT_TRUE(p.ReadTile(9, row, col, &second));
    EXPECT_EQ(pm.log, (std::vector<int>{1}));
    EXPECT_EQ(second.m_pPixels[0], 4);
    delete[] second.m_pPixels;
}

TEST_F(XDMProviderTest, BandlessCompositeInTheMiddleKeepsEntriesAligned)
{
    TestBand a = CompositeTest::MakeTestBand(DegreeSpec(1));
    TestBand c = CompositeTest::MakeTestBand(DegreeSpec(3, 10.0, -20.0));
    ProbeManager pm;
    ProbeComposite* first = pm.Add(a.band.get(), 1, 1, 1, 0);
    // Position 1 has no extent and no levels. If the provider left it out of its per-composite
    // entries, the extent of position 2 would be matched with the wrong composite.
    ProbeComposite* middle = pm.Add(nullptr, 2, 2, 2, 1);
    ProbeComposite* last = pm.Add(c.band.get(), 3, 3, 3, 2);
    // A degenerate extent behind them: an entry that covers nothing, no levels.
    BandSpec flat = DegreeSpec(5, 60.0, 10.0);
    // A NaN pixel size makes the extent NaN as well, so this composite has a band but can cover no
    // tile.
    flat.psx = NAN;
    TestBand f = CompositeTest::MakeTestBand(flat);
    ProbeComposite* degenerate = pm.Add(f.band.get(), 4, 4, 4, 3);
    ASSERT_EQ(pm.manager.GetCount(), 4);
    XDMProvider p;
    ASSERT_TRUE(p.SetCompManager(&pm.manager));
    EXPECT_EQ(p.GetLevelSet()->GetCount(), 2 * 7) << "levels 3..9 of the two banded ones";
    struct Ask {
        double lon, lat;
        ProbeComposite* drawn;
        uint8_t value;
    };
    const Ask asks[] = {{120.5, 30.5, first, 1}, {10.5, -20.5, last, 3}};
    for (const Ask& ask : asks) {
        SCOPED_TRACE(int(ask.value));
        int row, col;
        ASSERT_TRUE(GR::XgrLonLatToTile(8, ask.lon, ask.lat, row, col));
        // The log is emptied before each tile so that it holds the draws of that tile alone.
        pm.log.clear();
        GR::tagXTexture tile;
        ASSERT_TRUE(p.ReadTile(8, row, col, &tile));
        EXPECT_EQ(pm.log, (std::vector<int>{ask.drawn->id}));
        EXPECT_EQ(tile.m_pPixels[0], ask.value);
        delete[] tile.m_pPixels;
    }
    EXPECT_EQ(middle->renders, 0);
    EXPECT_EQ(degenerate->renders, 0);
    // A draw failing on demand skips its composite for the tile and keeps it.
    TestBand b = CompositeTest::MakeTestBand(DegreeSpec(4));
    ProbeManager two;
    ProbeComposite* top = two.Add(b.band.get(), 9, 9, 9, 0);
    // Both bands cover the same degree, so the lower probe is drawn first and the top one would
    // normally hide its 7 behind a 9.
    ProbeComposite* below = two.Add(a.band.get(), 7, 7, 7, 1);
    XDMProvider q;
    ASSERT_TRUE(q.SetCompManager(&two.manager));
    top->fail = true;
    int row, col;
    ASSERT_TRUE(GR::XgrLonLatToTile(8, 120.5, 30.5, row, col));
    GR::tagXTexture tile;
    ASSERT_TRUE(q.ReadTile(8, row, col, &tile));
    EXPECT_EQ(tile.m_pPixels[0], 7) << "the others' pixels stay";
    delete[] tile.m_pPixels;
    EXPECT_EQ(two.manager.GetCount(), 2);
    EXPECT_EQ(two.manager.GetAt(0), top);
    below->fail = true;
    GR::tagXTexture none;
    // With both probes failing no composite has drawn, and only then does the whole read fail. One
    // success among them is enough for true.
    EXPECT_FALSE(q.ReadTile(8, row, col, &none)) << "nothing drawn";
    delete[] none.m_pPixels;
    top->fail = false;
    GR::tagXTexture again;
    ASSERT_TRUE(q.ReadTile(8, row, col, &again)) << "tried again on the next tile";
    // The lower probe is still failing here, so the 9 can only come from a new draw of the top
    // one. An earlier failure is not remembered.
    EXPECT_EQ(again.m_pPixels[0], 9);
    delete[] again.m_pPixels;
}

// ---- real composites against the numpy reference ----

/// The reference's RGBA output of the composite for the tile's square, from
/// an initial buffer of one BGRA value.
std::vector<uint8_t> ReferenceTile(const std::string& dir, const std::string& channels, int mode, double west,
                                   double south, double ts, uint32_t init)
{
    std::vector<uint8_t> buf(size_t(256) * 256 * 4);
    // The value is copied as it lies in memory. On a little-endian machine 0x00FFFFFF becomes the
    // bytes 255, 255, 255, 0, which is white with alpha 0.
    for (size_t i = 0; i < buf.size(); i += 4)
        std::memcpy(&buf[i], &init, 4);
    {
        std::ofstream f(dir + "/init.bin", std::ios::binary);
        f.write(reinterpret_cast<const char*>(buf.data()), std::streamsize(buf.size()));
    }
    using CompositeTest::Num;
    // The window is written as west, south, east, north in degrees, and the initial buffer is
    // named relative to dir.
    const std::string json = "{\"width\": 256, \"height\": 256, \"window\": [" + Num(west) + ", " + Num(south) +
                             ", " + Num(west + ts) + ", " + Num(south + ts) +
                             "], \"initial\": \"init.bin\", \"mode\": " + std::to_string(mode) +
                             ", \"channels\": [" + channels + "]}";
    return CompositeTest::RunReference(dir, "render", json);
}

TEST_F(XDMProviderTest, TilesEqualTheCompositeReference)
{
    // Missing numpy fails the test instead of skipping it, so a machine without it cannot pass by
    // comparing nothing.
    if (!RasterTest::NumpyPython())
        GTEST_FAIL() << "python3 with numpy and scipy is required";
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        const std::string dir = CompositeTest::NewDir("dmtile");
        TestBand bands[3];
        RS::XDMComposite comp;
        comp.m_nMode = mode;
        std::string chans[3] = {"null", "null", "null"};
        // These settings must agree with the SetRangeMethod and SetCutRange calls below. If one
        // side changes alone, the two renderers stretch the values differently.
        const std::string extra = "\"range\": 0, \"window_stats\": 0, \"stretch\": 1, \"cut\": [0, 255]";
        // Mode 1 uses three bands and mode 0 only the first. The channels not filled here stay
        // "null" for the reference too.
        for (int k = 0; k < (mode == 1 ? 3 : 1); ++k) {
            bands[k] = CompositeTest::MakeTestBand(DegreeSpec(uint32_t(11 + k)));
            ASSERT_TRUE(bands[k].band);
            ASSERT_TRUE(bands[k].band->ComputeStatistics(true));
            comp.SetBand(k, bands[k].band.get());
            comp.SetRangeMethod(k, 0);
            comp.SetCutRange(k, 0, 255);
            chans[k] = CompositeTest::ChannelJson(bands[k], dir, "band" + std::to_string(k) + ".bin", extra);
        }
        XDMProvider p;
        ASSERT_TRUE(p.SetComposite(&comp));
        // A tile inside the band, one over its north-east corner, one at the coarsest level.
        const double points[][3] = {{9, 120.43, 30.61}, {5, 120.99, 30.99}, {3, 120.5, 30.5}, {7, 120.0, 30.0}};
        // The fourth point is the band's south-west corner. Its level 7 tile runs from about
        // 119.953 to 120.094 east, so that one is only partly covered as well.
        for (const auto& pt : points) {
            const int level = int(pt[0]);
            SCOPED_TRACE(level);
            int row, col;
            ASSERT_TRUE(GR::XgrLonLatToTile(level, pt[1], pt[2], row, col));
            const double ts = GR::XgrGetTileSize(level);
            // This turns the tile index back into its south-west corner. For level 5 column 535 it
            // gives 535 * 0.5625 - 180 = 120.9375, so the reference draws exactly the tile's
            // square.
            const double west = col * ts - 180.0, south = row * ts - 90.0;
            GR::tagXTexture tile;
            ASSERT_TRUE(p.ReadTile(level, row, col, &tile));
            const std::string all = chans[0] + ", " + chans[1] + ", " + chans[2];
            const std::vector<uint8_t> white = ReferenceTile(dir, all, mode, west, south, ts, 0x00FFFFFFu);
            // The reference runs twice, over a white and a black start. A pixel that comes out the
            // same in both was drawn; one that differs still shows the start value, so coverage is
            // found without trusting the alpha.
            const std::vector<uint8_t> black = ReferenceTile(dir, all, mode, west, south, ts, 0u);
            ASSERT_EQ(white.size(), size_t(256) * 256 * 4);
            ASSERT_EQ(black.size(), white.size());
            int bad = 0, covered = 0;
            for (size_t i = 0; i < white.size() && bad < 8; i += 4) {
                const uint8_t* t = &tile.m_pPixels[i];
                const bool drawn = std::memcmp(&white[i], &black[i], 4) == 0;
                covered += drawn;
                // The reference gives RGBA and the tile is BGRA, so bytes 0 and 2 are exchanged.
                // Alpha is not taken from the reference: it must be 255 where something was drawn
                // and 0 elsewhere, with the white start still in the colour bytes.
                const uint8_t want[4] = {white[i + 2], white[i + 1], white[i], uint8_t(drawn ? 255 : 0)};
                if (std::memcmp(t, want, 4) != 0) {
                    ++bad;
                    ADD_FAILURE() << "pixel " << i / 4 % 256 << "," << i / 4 / 256 << ": ours " << int(t[0]) << " "
                                  << int(t[1]) << " " << int(t[2]) << " " << int(t[3]) << " numpy " << int(want[0])
                                  << " " << int(want[1]) << " " << int(want[2]) << " " << int(want[3]);
                }
            }
            // Without this a tile that nothing touched could match the reference and pass.
            EXPECT_GT(covered, 0);
            delete[] tile.m_pPixels;
        }
    }
}

using CompositeTest::Cs2cs;

TEST_F(XDMProviderTest, WarpedTilesFollowCs2cs)
{
    // A 200 x 200 band of 250 m pixels in UTM 52N centred at 127E, 37.5N.
    const auto centre = Cs2cs("EPSG:4326", "EPSG:32652", {{37.5, 127.0}});
    ASSERT_EQ(centre.size(), 1u);
    const int n = 200;
    // Half the band is 200 * 250 / 2 = 25000 m, so the upper-left corner lies that far west and
    // north of the projected centre.
    const double ps = 250.0, ulx = centre[0].first - n * ps / 2, uly = centre[0].second + n * ps / 2;
    // The sum wraps at 256, and a step of one column changes it by 7 and one row by 13. The nine
    // cells around a position therefore hold nine different values, and a misplaced pixel is
    // likely to show.
    auto value = [](int c, int r) { return uint8_t(c * 7 + r * 13); };
    std::vector<uint8_t> px(size_t(n) * n);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            px[size_t(r) * n + c] = value(c, r);
    BandSpec s;
    s.cols = s.rows = n, s.ulx = ulx, s.uly = uly, s.psx = s.psy = ps;
    auto band = CompositeTest::MakeBand(s, px);
    ASSERT_TRUE(band);
    // The band's numbers are metres, so the reference has to be set before SetComposite, which
    // derives the level list in degrees from the extent.
    band->GetSpatialReference().importFromEPSG(32652);
    RS::XDMComposite comp;
    comp.SetBand(0, band.get());
    comp.SetRangeMethod(0, 0);
    // With range method 0 and a cut of 0 to 255 the cell values reach the tile unchanged, which
    // allows the direct comparison with value() below.
    comp.SetCutRange(0, 0, 255);
    XDMProvider p;
    ASSERT_TRUE(p.SetComposite(&comp));
    const int level = 7;  // the finest: two below the first pixel not larger than the band's
    // 250 m is about 0.00225 degrees of latitude. A level 5 pixel, 18 / 32 / 256 or about 0.0022,
    // is the first not larger, and two levels further is 7.
    ASSERT_EQ(p.GetLevelSet()->GetAt(p.GetLevelSet()->GetCount() - 1)->m_nLevel, level);
    int row, col;
    ASSERT_TRUE(GR::XgrLonLatToTile(level, 127.0, 37.5, row, col));
    const double ts = GR::XgrGetTileSize(level), west = col * ts - 180.0, south = row * ts - 90.0;
    GR::tagXTexture tile;
    ASSERT_TRUE(p.ReadTile(level, row, col, &tile));
    std::vector<std::pair<double, double>> ll;  // latitude, longitude of sampled pixel centres
    std::vector<int> at;
    for (int y = 2; y < 256; y += 9)
        for (int x = 3; x < 256; x += 9) {
            // Half a pixel is added to sample centres, and y counts up from the south edge because
            // the tile is stored bottom row first. Latitude goes first, the axis order cs2cs uses
            // for EPSG:4326.
            ll.emplace_back(south + (y + 0.5) * ts / 256, west + (x + 0.5) * ts / 256);
            at.push_back(y * 256 + x);
        }
    const auto utm = Cs2cs("EPSG:4326", "EPSG:32652", ll);
    ASSERT_EQ(utm.size(), ll.size());
    int checked = 0, bad = 0;
    for (size_t i = 0; i < utm.size() && bad < 8; ++i) {
        // The column is measured east from the left edge, but band rows run down from the north,
        // so the row uses uly minus the northing.
        const int c = int(std::floor((utm[i].first - ulx) / ps)), r = int(std::floor((uly - utm[i].second) / ps));
        const uint8_t* t = &tile.m_pPixels[size_t(at[i]) * 4];
        if (c < 1 || r < 1 || c > n - 2 || r > n - 2)
            continue;  // near the band's edge a neighbour cell may lie off it
        ++checked;
        // A single band is drawn as grey, so the three colour bytes must be equal and the pixel
        // opaque. If not, the search below is skipped and the pixel is reported as bad.
        bool near = t[3] == 255 && t[0] == t[1] && t[1] == t[2];
        bool found = false;
        // A one-cell tolerance in each direction allows for small differences between the warp and
        // cs2cs at cell borders.
        for (int dr = -1; dr <= 1 && near && !found; ++dr)
            for (int dc = -1; dc <= 1 && !found; ++dc)
                found = t[0] == value(c + dc, r + dr);
        if (!found) {
            ++bad;
            ADD_FAILURE() << "pixel " << at[i] % 256 << "," << at[i] / 256 << ": " << int(t[0]) << " alpha "
                          << int(t[3]) << ", cs2cs cell " << c << "," << r << " value " << int(value(c, r));
        }
    }
    // The steps of 9 give 29 * 29 = 841 samples. Requiring more than 500 keeps the edge rule from
    // skipping most of them unnoticed.
    EXPECT_GT(checked, 500);
    delete[] tile.m_pPixels;
}

// ---- in a group ----

/// A KLI file holding one 256 x 256 DXT5 tile of a picture; its decoded
/// bottom-up RGBA pixels in `decoded`.
std::string MakeKliTile(const std::string& path, int level, int row, int col, std::vector<uint8_t>& decoded)
{
    IO::XKLIFile file(1.0, 18.0);
    // Lower-left and upper-right are the same tile, so the level holds exactly one.
    file.AddLevel(level, row, col, row, col, 256, 256, 4);
    file.Create(path.c_str());
    std::vector<uint8_t> px(size_t(256) * 256 * 4);
    // Red follows the column and green the row, so a flip or a shift of the tile changes the
    // pixels.
    for (int i = 0; i < 256 * 256; ++i) {
        px[size_t(i) * 4 + 0] = uint8_t(i % 256);
        px[size_t(i) * 4 + 1] = uint8_t(i / 256);
        px[size_t(i) * 4 + 2] = uint8_t(77);
        px[size_t(i) * 4 + 3] = 255;
    }
    file.WriteTile(level, row, col, px.data(), GR::kTextureRGBA);
    // The file is closed before it is opened again for reading, so that the reader finds it
    // complete.
    file.Close();
    IO::XKLIFile in;
    in.Open(path.c_str(), IO::kRSFileRead);
    IO::XKLIReadBuffer raw;
    in.ReadTileRaw(level, row, col, &raw);
    std::vector<uint8_t> topDown(px.size());
    // DXT5 loses detail, so the expected pixels are decoded from the stored blocks. Comparing with
    // px itself would fail on compression error.
    squish::DecompressImage(topDown.data(), 256, 256, raw.m_pData, squish::kDxt5);
    decoded.resize(px.size());
    // squish delivers the top row first. A row is 256 * 4 = 1024 bytes, and row 0 goes to row 255
    // to give the bottom-up order of the tiles.
    for (int y = 0; y < 256; ++y)
        std::memcpy(&decoded[size_t(255 - y) * 1024], &topDown[size_t(y) * 1024], 1024);
    return path;
}

TEST_F(XDMProviderTest, GroupFillsUncoveredPixelsFromAKliFileBehind)
{
    TestBand a = CompositeTest::MakeTestBand(DegreeSpec(1));
    RS::XDMComposite comp;
    comp.SetBand(0, a.band.get());
    comp.SetRangeMethod(0, 0);
    comp.SetCutRange(0, 0, 255);
    int row, col;
    // This tile starts at 120.9375 east and 30.9375 north and is 0.5625 wide, so the band, which
    // ends at 121 and 31, covers about a ninth of each side.
    ASSERT_TRUE(GR::XgrLonLatToTile(5, 120.99, 30.99, row, col));  // the band covers a corner of it
    std::vector<uint8_t> kli;
    const std::string path =
        MakeKliTile(CompositeTest::NewDir("dmgroup") + "/behind.kli", 5, row, col, kli);
    XDMProvider alone;
    ASSERT_TRUE(alone.SetComposite(&comp));
    GR::tagXTexture own;
    // The tile read without the group serves as the mask: alpha 0 marks the pixels the file behind
    // has to fill.
    ASSERT_TRUE(alone.ReadTile(5, row, col, &own));

    XKLIProviderGroup group("g");
    // The order of adding sets the order of drawing: the raster comes first and stays in front,
    // the file only fills its holes.
    ASSERT_TRUE(group.AddXDMProvider("raster", &comp, true));
    ASSERT_TRUE(group.AddFile("kli", path.c_str()));
    EXPECT_EQ(group.GetAt(0)->GetProviderType(), eProviderDM);
    int revision = -1;
    GR::XTexturePtr tile(group.ReadTile(5, row, col, &revision));
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(revision, 1);
    ASSERT_EQ(tile->m_nFormat, GR::kTextureBGRA);
    int holes = 0, drawn = 0;
    for (size_t i = 0; i < kli.size(); i += 4) {
        const uint8_t* t = &tile->m_pPixels[i];
        if (own.m_pPixels[i + 3] == 0) {
            ++holes;
            // The decoded file is RGBA, while the merged tile keeps the raster's BGRA, so red and
            // blue are exchanged before comparing.
            const uint8_t want[4] = {kli[i + 2], kli[i + 1], kli[i], kli[i + 3]};
            ASSERT_EQ(std::memcmp(t, want, 4), 0) << "hole " << i / 4;
        } else {
            ++drawn;
            ASSERT_EQ(std::memcmp(t, &own.m_pPixels[i], 4), 0) << "drawn " << i / 4;
        }
    }
    // Both kinds of pixel must occur, otherwise one branch of the loop would never have been
    // checked.
    EXPECT_GT(holes, 0);
    EXPECT_GT(drawn, 0);
    delete[] own.m_pPixels;
}

TEST_F(XDMProviderTest, GroupAdditions)
{
    TestBand a = CompositeTest::MakeTestBand(DegreeSpec(1));
    RS::XDMComposite comp, bandless;
    comp.SetBand(0, a.band.get());
    RS::XDMCompManager manager;
    manager.SetOwnComposites(false);
    XKLIProviderGroup group("g");
    // AddXDMProvider is overloaded for both source types, so a bare nullptr would be ambiguous.
    // The casts choose each overload in turn.
    EXPECT_FALSE(group.AddXDMProvider("n", static_cast<RS::XDMComposite*>(nullptr), true));
    EXPECT_FALSE(group.AddXDMProvider("n", static_cast<RS::XDMCompManager*>(nullptr), true));
    EXPECT_FALSE(group.AddXDMProvider("bandless", &bandless, true));
    EXPECT_EQ(group.GetCount(), 0);
    // Refused additions change neither the count nor the revision; each accepted one below raises
    // both by one.
    EXPECT_EQ(group.GetRevision(), 0);
    ASSERT_TRUE(group.AddXDMProvider("one", &comp, false));
    EXPECT_FALSE(group.IsEnabled(0));
    EXPECT_EQ(group.GetRevision(), 1);
    EXPECT_FALSE(group.AddXDMProvider("one", &manager, true)) << "a registered name";
    // The manager is still empty and yet accepted, while a composite without a band is refused.
    ASSERT_TRUE(group.AddXDMProvider("all", &manager, true));
    EXPECT_TRUE(group.IsEnabled(1));
    EXPECT_EQ(group.GetCount(), 2);
    EXPECT_EQ(group.GetRevision(), 2);
    auto* p = dynamic_cast<XDMProvider*>(group.GetByName("all"));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->GetSourceType(), XDMProvider::XDMPROVIER_SRC_COMPMANAGER);
}

// ---- threads ----

TEST(XDMProviderThreadsTest, TwoLoadersAndAnExistenceReader)
{
    ASSERT_NE(Xfn::GetGlobal(), nullptr);
    ASSERT_NE(CC::GetQOVccGlobal(), nullptr);
    BandSpec s = DegreeSpec(1);
    // 250 pixels of 0.004 degrees cover the same degree with a sixteenth of the pixels, which
    // keeps the repeated draws short. The finest level is then 7, the one read below.
    s.cols = s.rows = 250;
    s.psx = s.psy = 0.004;
    TestBand a = CompositeTest::MakeTestBand(s);
    BandSpec s2 = s;
    // The second band starts half a degree further east and north, so tiles around 120.6, 30.6
    // need both composites.
    s2.ulx = 120.5, s2.uly = 31.5, s2.seed = 2;
    TestBand b = CompositeTest::MakeTestBand(s2);
    RS::XDMCompManager manager;
    manager.SetOwnComposites(false);
    RS::XDMComposite ca, cb;
    ca.SetBand(0, a.band.get());
    cb.SetBand(0, b.band.get());
    // Bands without a reference: listed, though the union extent fails.
    (void)manager.AddXDMComposite(&ca);
    (void)manager.AddXDMComposite(&cb);
    ASSERT_EQ(manager.GetCount(), 2);
    XKLIProviderGroup group("g");
    ASSERT_TRUE(group.AddXDMProvider("raster", &manager, true));
    int row, col;
    ASSERT_TRUE(GR::XgrLonLatToTile(7, 120.6, 30.6, row, col));
    std::atomic<bool> stop{false};
    std::atomic<int> tiles{0};
    auto loader = [&](int shift) {
        for (int i = 0; i < 12; ++i) {
            int rev = 0;
            // Rows alternate and columns cycle through three, so 12 rounds visit six tiles twice.
            // With shifts 0 and 1 the loaders ask for neighbouring rows in the same round.
            GR::XTexturePtr t(group.ReadTile(7, row + (i + shift) % 2, col + i % 3, &rev));
            if (t)
                ++tiles;
        }
    };
    std::thread one(loader, 0), two(loader, 1);
    std::thread asker([&] {
        int n = 0;
        while (!stop) {
            n += group.IsTileExist(7, row, col) ? 1 : 0;
            std::this_thread::yield();
        }
        EXPECT_GT(n, 0);
    });
    one.join();
    two.join();
    // The flag is set only after both loaders have ended, so existence queries keep running beside
    // the draws. It must come before the join of the asker, whose loop ends on nothing else.
    stop = true;
    asker.join();
    EXPECT_GT(tiles.load(), 0);
}

}  // namespace
}  // namespace Veltrane::QOV::DFS
