/*
 * Pyramid writers are checked by writing a file and reading it back. A generated picture goes into
 * an uncompressed in-memory store, a writer codes that store into an open file, and a second store
 * opened on the same file returns levels to compare with the source pixels, with a level computed
 * here by the codec, or with a fixture. The reader is told the size, type, tile side, level count,
 * mode and start offset again, so these must agree with what the writer was given or settled on.
 * Several tests write more than once at offset 0, so a store has to be read before the next write
 * replaces its bytes.
 */
#include "pyramid/XEPOTWriters.h"

#include "foundation/XFile.h"
#include "foundation/XProcHub.h"
#include "foundation/XThread.h"
#include "pyramid/XEPOT2D.h"
#include "pyramid/XImageCodec.h"
#include "pyramid/XTileFactory.h"
#include "rastergrid/XDataType.h"
#include "rastergrid/XGrid.h"
#include "tests/support/TestTemp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace Veltrane::QOV::EPOT {
namespace {

// NewOutput puts its files in the same folder that the tests pass to CountTemporaries; if the two
// differed, a leftover file would go unnoticed.
std::string TempDir()
{
    return QovTest::ProcessFolder("epotw").string();
}

// Looks for the marker anywhere in the name and does not descend into subfolders.
int CountTemporaries(const std::string& dir)
{
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string().find(".$TMP") != std::string::npos)
            ++n;
    return n;
}

// A smooth picture with texture: wavelets code it well, DXT keeps it close.
std::vector<uint8_t> Picture(int32_t w, int32_t h, int32_t bpp, uint32_t seed)
{
    // One draw is taken per byte in row order, so a picture repeats exactly for the same size, bpp
    // and seed, while another width gives other noise.
    std::mt19937 rng(seed);
    std::vector<uint8_t> p(size_t(w) * h * bpp);
    // Sums wrap at 256 on large pictures: for k = 0, x = 999 and y = 599 give 2197 / 4 = 549,
    // stored as 37 before noise. For two-byte types k = 0 and k = 1 fill the two bytes of one
    // sample.
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            for (int32_t k = 0; k < bpp; ++k)
                p[(size_t(y) * w + x) * bpp + k] = uint8_t((x + 2 * y + 40 * k) / 4 + rng() % 7);
    return p;
}

// Level 0 only, in tiles of 64 whatever tile side the writer is later asked for, so a writer with
// tiles of 16, 32 or 256 has to regroup the cells. Window bounds are inclusive, hence w - 1 and h
// - 1. Null means the store could not be made or filled.
std::unique_ptr<XEPOT2D> Source(const std::vector<uint8_t>& pixels, int32_t w, int32_t h, int32_t type)
{
    auto s = std::make_unique<XEPOT2D>();
    if (!s->Create(XEPOT_CM_NONE, w, h, type, 64, 64, 0) ||
        !s->WriteWindow(pixels.data(), 0, w - 1, 0, h - 1, false))
        return nullptr;
    return s;
}

// Keeps the file open while a store reads through its address. Declare the store after the Output,
// as the tests do, so that the store is destroyed first.
struct Output {
    XFile file;
    std::string path;
};

// The file is opened for both reading and writing because the tests read the pyramid back through
// the same handle. Returns null when the open fails.
std::unique_ptr<Output> NewOutput(const std::string& name)
{
    auto o = std::make_unique<Output>();
    o->path = TempDir() + "/" + name;
    if (!o->file.Open(o->path.c_str(), XFile::modeCreate | XFile::modeReadWrite))
        return nullptr;
    return o;
}

// Progress receiver that is handed to a writer and not started as a thread. It counts the reports
// and by default asks for a stop from inside the first one, which lets a test see whether the
// writer goes on afterwards.
class StopAfterFirstTile : public XThread {
public:
    void Process() override {}
    void OnMessagePercent(int nPercent) override
    {
        ++m_nReports;
        m_nLast = nPercent;
        if (m_bStop)
            Stop();
    }
    // Tests that want to follow a write to its end clear this before the call.
    bool m_bStop = true;
    // The -1 in m_nLast tells a writer that made no report from one that reported 0 percent.
    int m_nReports = 0, m_nLast = -1;
};

TEST(XEPOTWritersTest, WaveletStoresReadBackExactlyAtLevelZero)
{
    // Neither side is a multiple of 64: the 5 x 4 tiles of level 0 end in a column 44 cells wide
    // (300 - 256) and a row 8 cells high (200 - 192), so partly filled tiles are covered.
    const int32_t w = 300, h = 200;
    for (int32_t mode : {int32_t(XEPOT_CM_2), int32_t(XEPOT_CM_3)})
        for (int32_t type : {int32_t(UINT08), int32_t(UINT16)}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " type " << type);
            const int32_t bpp = DATASIZE[type];
            const std::vector<uint8_t> pixels = Picture(w, h, bpp, 3);
            auto src = Source(pixels, w, h, type);
            ASSERT_TRUE(src);
            auto out = NewOutput("wavelet.bin");
            ASSERT_TRUE(out);
            // A start inside the file shows that the pyramid's positions are relative to it;
            // OpenFile must get the same offset. The 9 levels asked for below are more than this
            // size gives, and the store is opened with 1.
            const int64_t offset = 100;
            const int64_t bytes = mode == XEPOT_CM_2
                                      ? WritePyramidWaveletFromStore(src.get(), &out->file, offset, 64, 9, 1.0, nullptr)
                                      : WritePyramidProgressiveFromStore(src.get(), &out->file, offset, 64, 9, 1.0, nullptr);
            ASSERT_GT(bytes, 0);
            EXPECT_EQ(CountTemporaries(TempDir()), 0);
            XEPOT2D store;
            ASSERT_TRUE(store.OpenFile(&out->file, offset, w, h, type, 64, 64, 1, mode));
            // Ties the writer's return value to the reader's own idea of the layout; a different
            // level count on either side would make the sizes disagree.
            EXPECT_EQ(store.GetTotalSize(), bytes);
            XGrid grid;
            ASSERT_TRUE(store.ReadLevelWindow(&grid, 0, 0, w - 1, 0, h - 1));
            // Comparing the whole buffer at once relies on grid rows lying w * bpp bytes apart
            // with no padding.
            ASSERT_EQ(std::memcmp(grid.GetData(), pixels.data(), pixels.size()), 0);
            // A window inside, at an odd place.
            ASSERT_TRUE(store.ReadLevelWindow(&grid, 0, 77, 201, 13, 150));
            // Columns 77 to 201 are 125 cells and rows 13 to 150 are 138. The window crosses tile
            // borders at column 128 and at rows 64 and 128.
            for (int32_t y = 13; y <= 150; ++y)
                ASSERT_EQ(std::memcmp(grid.GetData() + size_t(y - 13) * 125 * bpp, &pixels[(size_t(y) * w + 77) * bpp],
                                      125 * size_t(bpp)), 0);
            // Level 1 of mode 2 is the codec's reduction of each level-0 tile.
            if (mode == XEPOT_CM_2) {
                XImageCodec codec;
                ASSERT_TRUE(codec.Init(64, XCODEC_WAVELET));
                std::vector<uint8_t> tile(64 * 64 * bpp);
                // The tile at the origin lies wholly inside the picture, so the expected reduction
                // does not depend on how edge tiles are filled.
                for (int32_t r = 0; r < 64; ++r)
                    for (int32_t c = 0; c < 64; ++c)
                        std::memcpy(&tile[(size_t(r) * 64 + c) * bpp], &pixels[(size_t(r) * w + c) * bpp], size_t(bpp));
                const uint8_t* reduced = static_cast<const uint8_t*>(codec.ReduceTile(tile.data(), type, 32, 32));
                ASSERT_NE(reduced, nullptr);
                // Windows are given in level-0 cells at every level: 0 to 63 covers one source
                // tile and comes back as 32 x 32 cells at level 1.
                ASSERT_TRUE(store.ReadLevelWindow(&grid, 1, 0, 63, 0, 63));
                ASSERT_EQ(grid.GetCSize(), 32);
                EXPECT_EQ(std::memcmp(grid.GetData(), reduced, 32 * 32 * size_t(bpp)), 0);
            }
        }
}

// Codecs were made for the worker count at the open: after SetThreadCount
// raised it, the tiles dealt to the extra workers were skipped and the read
// still returned true with those cells zero.
TEST(XEPOTWritersTest, CodecStoresFollowARaisedWorkerCount)
{
    const int32_t w = 300, h = 200;
    for (int32_t mode : {int32_t(XEPOT_CM_2), int32_t(XEPOT_CM_3), int32_t(XEPOT_CM_4)}) {
        SCOPED_TRACE(mode);
        // Both types take one byte a sample, so pixels.size() is the byte size of the full window
        // in all three modes.
        const int32_t type = mode == XEPOT_CM_4 ? int32_t(GRAY) : int32_t(UINT08);
        const std::vector<uint8_t> pixels = Picture(w, h, 1, 5);
        auto src = Source(pixels, w, h, type);
        ASSERT_TRUE(src);
        auto out = NewOutput("workers.bin");
        ASSERT_TRUE(out);
        const int64_t bytes =
            mode == XEPOT_CM_2   ? WritePyramidWaveletFromStore(src.get(), &out->file, 0, 64, 9, 1.0, nullptr)
            : mode == XEPOT_CM_3 ? WritePyramidProgressiveFromStore(src.get(), &out->file, 0, 64, 9, 1.0, nullptr)
                                 : WritePyramidDXTFromStore(src.get(), &out->file, 0, 64, 9, nullptr);
        ASSERT_GT(bytes, 0);
        XEPOT2D store;
        // The count is set before the open so that the store starts with a single worker; the
        // changes below then happen on a store that is already open.
        store.SetThreadCount(1);
        ASSERT_TRUE(store.OpenFile(&out->file, 0, w, h, type, 64, 64, 1, mode));
        XGrid one;
        ASSERT_TRUE(store.ReadLevelWindow(&one, 0, 0, w - 1, 0, h - 1));
        // DXT loses detail, so for mode 4 the read with one worker is itself the reference.
        if (mode != XEPOT_CM_4) {
            ASSERT_EQ(std::memcmp(one.GetData(), pixels.data(), pixels.size()), 0);
        }
        // Goes up, down and up again past the first peak on one open store, so both growing and
        // shrinking the worker count are met.
        for (int workers : {6, 3, 11}) {
            SCOPED_TRACE(workers);
            store.SetThreadCount(workers);
            // A fresh grid for each count, so cells from an earlier read cannot stand in for a
            // skipped tile.
            XGrid grid;
            ASSERT_TRUE(store.ReadLevelWindow(&grid, 0, 0, w - 1, 0, h - 1));
            EXPECT_EQ(std::memcmp(grid.GetData(), one.GetData(), pixels.size()), 0);
        }
    }
}

// A progressive store read at every level equals the writer's own lifting of
// the source: level l + 1 is the low quarter of one forward level of each
// tile of level l (EncodeDetail), the top level is coded whole. Once with the
// process's cache, once with a cache of 4 tiles so that every parent is
// evicted and loaded again while its children complete.
TEST(XEPOTWritersTest, ProgressiveLevelsEqualTheWritersLifting)
{
    // Levels 0 to 3 have 16 x 16, 8 x 8, 4 x 4 and 2 x 2 tiles, which are all full.
    const int32_t side = 1024, tw = 64, levels = 3;
    std::mt19937 rng(104);
    std::vector<uint8_t> pixels(size_t(side) * side * 2);
    std::vector<int32_t> level(size_t(side) * side);
    for (int32_t y = 0; y < side; ++y)
        for (int32_t x = 0; x < side; ++x) {
            // Values stay between 10793 and 35740, so the source itself does not wrap in 16 bits.
            const uint16_t v = uint16_t(20000 + 15 * x - 9 * y + (x * y) % 97 + rng() % 300);
            std::memcpy(&pixels[(size_t(y) * side + x) * 2], &v, 2);
            level[size_t(y) * side + x] = v;
        }
    // The expected images of levels 0..L.
    std::vector<std::vector<int32_t>> expected{level};
    XImageCodec codec;
    ASSERT_TRUE(codec.Init(tw, XCODEC_WAVELET));
    // Each pass turns level l into level l + 1: size runs 1024, 512, 256 and next runs 512, 256,
    // 128. expected.back() is still level l until the push at the end of the pass.
    for (int32_t l = 0, size = side; l < levels; ++l, size /= 2) {
        const int32_t half = tw / 2, next = size / 2;
        std::vector<int32_t> up(size_t(next) * next);
        std::vector<int32_t> plane(size_t(tw) * tw);
        for (int32_t r = 0; r < size / tw; ++r)
            for (int32_t c = 0; c < size / tw; ++c) {
                for (int32_t y = 0; y < tw; ++y)
                    std::memcpy(&plane[size_t(y) * tw], &expected.back()[size_t(r * tw + y) * size + c * tw], tw * 4);
                uint8_t* out = nullptr;
                int32_t bits = 0;
                int8_t top = 0;
                // Used for its side effect: the plane is lifted in place and its low band is left
                // in the top left half x half corner. The coded bits are ignored here.
                ASSERT_TRUE(codec.EncodeDetail(plane.data(), &out, bits, top));
                // Low bands are packed side by side, so tile (1, 2) fills rows 32 to 63 and
                // columns 64 to 95 of the next level.
                for (int32_t y = 0; y < half; ++y)
                    std::memcpy(&up[size_t(r * half + y) * next + c * half], &plane[size_t(y) * tw], half * 4);
            }
        expected.push_back(std::move(up));
    }
    auto src = Source(pixels, side, side, UINT16);
    ASSERT_TRUE(src);
    auto out = NewOutput("progressive-levels.bin");
    ASSERT_TRUE(out);
    ASSERT_GT(WritePyramidProgressiveFromStore(src.get(), &out->file, 0, tw, levels, 1.0, nullptr), 0);

    for (const bool smallCache : {false, true}) {
        SCOPED_TRACE(smallCache ? "a cache of 4 tiles" : "the process's cache");
        if (smallCache) {
            // The old factory is released before the small one is installed, and the store below
            // is created after both, so its tiles go through the small cache.
            ReleaseTileFactory();
            SetGlobalEPOT(new XTileFactory(4));
        }
        XEPOT2D store;
        if (smallCache) store.SetThreadCount(1);  // one tile and its three parents held at once
        ASSERT_TRUE(store.OpenFile(&out->file, 0, side, side, UINT16, tw, tw, levels, XEPOT_CM_3));
        for (int32_t l = levels; l >= 0; --l) {
            SCOPED_TRACE(l);
            XGrid grid;
            ASSERT_TRUE(store.ReadLevelWindow(&grid, l, 0, side - 1, 0, side - 1));
            // The window stays 1024 cells wide in level-0 terms while the grid shrinks; at level 3
            // it is 1024 >> 3 = 128 cells a side.
            const int32_t size = side >> l;
            ASSERT_EQ(grid.GetCSize(), size);
            ASSERT_EQ(grid.GetRSize(), size);
            const auto* got = reinterpret_cast<const uint16_t*>(grid.GetData());
            int64_t wrong = 0;
            // Lifted values are kept as int32 from level to level and clamped only for this
            // comparison, because the next level is built from the unclamped ones. Counting the
            // mismatches gives one failure instead of one per cell.
            for (size_t k = 0; k < size_t(size) * size; ++k)
                wrong += got[k] != uint16_t(std::clamp(expected[size_t(l)][k], 0, 65535));
            EXPECT_EQ(wrong, 0);
        }
        if (smallCache) {
            // The store is closed while the factory it read through still exists. The release
            // after it keeps the cache of 4 tiles from reaching later tests.
            store.Close();
            ReleaseTileFactory();
        }
    }
}

// tests/data/pyramid/mode2_32x32_t16.epot was made by wavelet_reference.py
// from the coding rules (see its README): the store reads it back as the
// picture, and the writer codes the same picture into the same records.
TEST(XEPOTWritersTest, WaveletStoreFixtureOfTheCodingRules)
{
    const int32_t side = 32, tw = 16;
    std::vector<uint8_t> pixels(size_t(side) * side);
    // Must stay the formula the fixture was made from. At x = 31, y = 31 it is 217 + 403 + 4 =
    // 624, stored as 112.
    for (int32_t y = 0; y < side; ++y)
        for (int32_t x = 0; x < side; ++x) pixels[size_t(y) * side + x] = uint8_t((7 * x + 13 * y + (x * y) % 11) & 255);
    std::ifstream f(std::string(QOV_SOURCE_DIR) + "/tests/data/pyramid/mode2_32x32_t16.epot", std::ios::binary);
    const std::vector<uint8_t> fixture((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // A file that cannot be opened gives an empty vector and stops the test here, before the
    // buffer is parsed.
    ASSERT_EQ(fixture.size(), 1180u);
    // The reference store gets its own copy, while `fixture` stays available for the comparison of
    // records below.
    auto* buffer = new uint8_t[fixture.size()];
    std::memcpy(buffer, fixture.data(), fixture.size());
    XEPOT2D reference;
    ASSERT_TRUE(reference.OpenBuffer(buffer, int64_t(fixture.size()), 0, side, side, UINT08, tw, tw, 1, XEPOT_CM_2));
    XGrid grid;
    ASSERT_TRUE(reference.ReadLevelWindow(&grid, 0, 0, side - 1, 0, side - 1));
    EXPECT_EQ(std::memcmp(grid.GetData(), pixels.data(), pixels.size()), 0);

    auto src = Source(pixels, side, side, UINT08);
    ASSERT_TRUE(src);
    auto out = NewOutput("fixture.bin");
    ASSERT_TRUE(out);
    ASSERT_GT(WritePyramidWaveletFromStore(src.get(), &out->file, 0, tw, 1, 1.0, nullptr), 0);
    XEPOT2D ours;
    ASSERT_TRUE(ours.OpenFile(&out->file, 0, side, side, UINT08, tw, tw, 1, XEPOT_CM_2));
    ASSERT_EQ(ours.GetTileCount(), reference.GetTileCount());
    XGrid top, refTop;
    ASSERT_TRUE(ours.ReadLevelWindow(&top, 1, 0, side - 1, 0, side - 1));
    ASSERT_TRUE(reference.ReadLevelWindow(&refTop, 1, 0, side - 1, 0, side - 1));
    EXPECT_EQ(std::memcmp(top.GetData(), refTop.GetData(), 16 * 16), 0);
    for (int32_t n = 0; n < ours.GetTileCount(); ++n) {
        SCOPED_TRACE(n);
        int64_t offset = 0, size = 0, refOffset = 0, refSize = 0;
        ASSERT_TRUE(ours.GetTileOffset(n, offset, size));
        ASSERT_TRUE(reference.GetTileOffset(n, refOffset, refSize));
        ASSERT_EQ(size, refSize);
        std::vector<uint8_t> rec(static_cast<size_t>(size));
        // The pyramid starts at 0 in both the file and the fixture, so tile offsets serve directly
        // as a file position and as an index.
        out->file.Seek(offset, XFile::begin);
        ASSERT_EQ(out->file.Read(rec.data(), unsigned(size)), unsigned(size));
        const uint8_t* want = fixture.data() + refOffset;
        ASSERT_EQ(std::memcmp(rec.data(), want, 5), 0) << "bit count and top plane";
        int32_t bits = 0;
        std::memcpy(&bits, want, 4);
        // Bits run from the high end of each byte, after the 5 header bytes: bit 9 is mask 0x40 of
        // byte 6. Only the counted bits are compared, so with 13 bits the last 3 of the second
        // byte are free to differ.
        for (int32_t k = 0; k < bits; ++k)
            ASSERT_EQ((rec[5 + k / 8] ^ want[5 + k / 8]) & (0x80 >> (k % 8)), 0) << "bit " << k;
    }
}

TEST(XEPOTWritersTest, DxtStoresOfTheWorkedSizes)
{
    const int32_t w = 1000, h = 600;
    const std::vector<uint8_t> pixels = Picture(w, h, 1, 5);
    auto src = Source(pixels, w, h, GRAY);
    ASSERT_TRUE(src);
    auto out = NewOutput("dxt.bin");
    ASSERT_TRUE(out);
    // A 256 x 256 tile takes 32768 bytes. Level 0 has 4 x 3 tiles and level 1 has 2 x 2, so 16
    // tiles make 524288 bytes and level 0 alone 393216. Asking for 5 levels gives the same size as
    // asking for 1.
    EXPECT_EQ(WritePyramidDXTFromStore(src.get(), &out->file, 0, 256, 5, nullptr), 524288);
    EXPECT_EQ(WritePyramidDXTFromStore(src.get(), &out->file, 0, 256, 0, nullptr), 393216);
    ASSERT_EQ(WritePyramidDXTFromStore(src.get(), &out->file, 0, 256, 1, nullptr), 524288);
    XEPOT2D store;
    ASSERT_TRUE(store.OpenFile(&out->file, 0, w, h, GRAY, 256, 256, 1, XEPOT_CM_4));
    // Level 1 is our DXT1 coding of the 2 x 2 floor mean of level 0.
    XImageCodec codec;
    ASSERT_TRUE(codec.Init(256, XCODEC_OTHER));
    std::vector<uint8_t> level1(256 * 256);
    for (int32_t y = 0; y < 256; ++y)
        for (int32_t x = 0; x < 256; ++x) {
            // Returning unsigned lets four samples add up to 1020 before the shift; rounding is
            // down.
            auto at = [&](int32_t xx, int32_t yy) { return unsigned(pixels[size_t(yy) * w + xx]); };
            level1[size_t(y) * 256 + x] =
                uint8_t((at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) + at(2 * x + 1, 2 * y + 1)) >> 2);
        }
    uint8_t* blocks = nullptr;
    // DXT is lossy, so the expected level has to go through the same coding and decoding before it
    // can match byte for byte.
    ASSERT_TRUE(codec.EncodeTileDXT(level1.data(), GRAY, &blocks));
    uint8_t* want = nullptr;
    ASSERT_TRUE(codec.DecodeTileDXT(blocks, GRAY, &want));
    XGrid grid;
    // In level-0 cells this is 512 x 512, exactly the first tile of level 1.
    ASSERT_TRUE(store.ReadLevelWindow(&grid, 1, 0, 511, 0, 511));
    ASSERT_EQ(grid.GetCSize(), 256);
    EXPECT_EQ(std::memcmp(grid.GetData(), want, 256 * 256), 0);

    // Three 8-bit sources interleave into BGR tiles.
    const std::vector<uint8_t> g = Picture(w, h, 1, 6), r = Picture(w, h, 1, 7);
    auto sg = Source(g, w, h, UINT08), sr = Source(r, w, h, UINT08), sb = Source(pixels, w, h, UINT08);
    // Colour does not change the size, since a DXT1 block is 8 bytes for 4 x 4 pixels whatever the
    // channels hold.
    EXPECT_EQ(WritePyramidDXTChannelsFromStore(sb.get(), sg.get(), sr.get(), nullptr, &out->file, 0, 256, 1, nullptr),
              524288);
    EXPECT_EQ(WritePyramidDXTChannelsFromStore(sb.get(), sg.get(), src.get(), nullptr, &out->file, 0, 256, 1, nullptr),
              -1);  // GRAY beside UINT08
}

TEST(XEPOTWritersTest, RatiosCutTheStreams)
{
    const int32_t w = 256, h = 256;
    const std::vector<uint8_t> pixels = Picture(w, h, 1, 9);
    auto src = Source(pixels, w, h, UINT08);
    ASSERT_TRUE(src);
    auto out = NewOutput("ratio.bin");
    ASSERT_TRUE(out);
    const int64_t lossless = WritePyramidWaveletFromStore(src.get(), &out->file, 0, 64, 2, 1.0, nullptr);
    ASSERT_GT(lossless, 0);
    // Overwrites the lossless pyramid at the same offset, so the store opened below reads the cut
    // one.
    const int64_t cut = WritePyramidWaveletFromStore(src.get(), &out->file, 0, 64, 2, 4.0, nullptr);
    ASSERT_GT(cut, 0);
    // 65536 bytes of samples at ratio 4 aim at 16384 bytes; the check allows 15 percent, about
    // 2458 bytes, either way.
    const double target = double(w) * h / 4.0;
    EXPECT_LT(cut, lossless);
    EXPECT_NEAR(double(cut), target, 0.15 * target);
    EXPECT_EQ(CountTemporaries(TempDir()), 0);
    XEPOT2D store;
    ASSERT_TRUE(store.OpenFile(&out->file, 0, w, h, UINT08, 64, 64, 2, XEPOT_CM_2));
    XGrid grid;
    ASSERT_TRUE(store.ReadLevelWindow(&grid, 0, 0, w - 1, 0, h - 1));
    // Mean absolute error over the samples, in grey levels.
    double err = 0;
    for (size_t k = 0; k < pixels.size(); ++k)
        err += std::abs(double(grid.GetData()[k]) - pixels[k]);
    EXPECT_LT(err / double(pixels.size()), 6.0) << "a quarter of the bits still looks like the picture";

    // This writes over the bytes the open store refers to, so it must come after the last read.
    // Only an upper bound is checked, 19660 bytes.
    const int64_t progressive = WritePyramidProgressiveFromStore(src.get(), &out->file, 0, 64, 2, 4.0, nullptr);
    ASSERT_GT(progressive, 0);
    EXPECT_LE(progressive, int64_t(target * 1.2));
}

TEST(XEPOTWritersTest, AStopAfterTheFirstTileLeavesNothingBehind)
{
    const std::vector<uint8_t> pixels = Picture(300, 200, 1, 1);
    auto src = Source(pixels, 300, 200, UINT08);
    ASSERT_TRUE(src);
    auto out = NewOutput("stop.bin");
    ASSERT_TRUE(out);
    StopAfterFirstTile progress;
    // The stop is expected to end the write with -1, with no second report and no temporary left
    // in the folder.
    EXPECT_EQ(WritePyramidWaveletFromStore(src.get(), &out->file, 0, 64, 1, 4.0, &progress), -1);
    EXPECT_EQ(progress.m_nReports, 1);
    EXPECT_EQ(CountTemporaries(TempDir()), 0);
    StopAfterFirstTile counting;
    counting.m_bStop = false;
    // The same file is written again after the stopped run, this time to the end.
    EXPECT_GT(WritePyramidDXTFromStore(src.get(), &out->file, 0, 64, 1, &counting), 0);
    EXPECT_EQ(counting.m_nLast, 100);
    // One tile reports 100 % too.
    auto one = Source(pixels, 64, 64, UINT08);
    // The 64 x 64 source takes the first 4096 bytes of the wider picture, which scrambles the
    // image; that does not matter because only the progress is checked.
    StopAfterFirstTile single;
    single.m_bStop = false;
    EXPECT_GT(WritePyramidWaveletFromStore(one.get(), &out->file, 0, 64, 0, 1.0, &single), 0);
    EXPECT_EQ(single.m_nLast, 100);
}

TEST(XEPOTWritersTest, CodedSizeTablesAndBadInputs)
{
    // With tiles of 32, levels 0 to 3 hold 1024, 256, 64 and 16 tiles, far more than in the other
    // tests.
    const int32_t w = 1024, h = 1024;
    const std::vector<uint8_t> pixels = Picture(w, h, 1, 2);
    auto src = Source(pixels, w, h, UINT08);
    ASSERT_TRUE(src);
    auto out = NewOutput("table.bin");
    ASSERT_TRUE(out);
    ASSERT_GT(WritePyramidWaveletFromStore(src.get(), &out->file, 0, 32, 3, 1.0, nullptr), 0);
    char magic[4];
    out->file.Seek(0, XFile::begin);
    ASSERT_EQ(out->file.Read(magic, 4), 4u);
    // The four characters have no terminator, so the length is passed explicitly. The tag is
    // expected at the very start of the pyramid.
    EXPECT_EQ(std::string(magic, 4), "EBHC");
    XEPOT2D store;
    ASSERT_TRUE(store.OpenFile(&out->file, 0, w, h, UINT08, 32, 32, 3, XEPOT_CM_2));
    XGrid grid;
    // The window crosses the tile border at 512; its first cell is source cell (500, 500).
    ASSERT_TRUE(store.ReadLevelWindow(&grid, 0, 500, 540, 500, 540));
    EXPECT_EQ(grid.GetData()[0], pixels[size_t(500) * w + 500]);

    EXPECT_EQ(WritePyramidWaveletFromStore(src.get(), &out->file, 0, 100, 1, 1.0, nullptr), -1);  // not a power of two
    EXPECT_EQ(WritePyramidDXTFromStore(src.get(), &out->file, 0, 30, 1, nullptr), -1);
    EXPECT_EQ(WritePyramidWaveletFromStore(nullptr, &out->file, 0, 64, 1, 1.0, nullptr), -1);
    // Floating-point samples are refused by the wavelet writer, even though the store itself can
    // be created with them.
    XEPOT2D real;
    ASSERT_TRUE(real.Create(XEPOT_CM_NONE, 64, 64, REAL32, 64, 64, 0));
    EXPECT_EQ(WritePyramidWaveletFromStore(&real, &out->file, 0, 64, 1, 1.0, nullptr), -1);
}

}  // namespace
}  // namespace Veltrane::QOV::EPOT
