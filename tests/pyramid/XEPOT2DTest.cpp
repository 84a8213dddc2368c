/*
 * Checks XEPOT2D stores by building pixels in memory, serving them from a memory buffer, a file or
 * a created store, and comparing what comes back with values worked out separately. Refused
 * headers and size tables come first, then scrambling, region reads, pyramid rebuilding,
 * statistics, caching and streamed pyramids. Many tests write a source store, copy its tiles by
 * GetTileOffset and LoadTile into a buffer or file, and open that as the store under test.
 * Process-wide state, such as the tile factory, the temporary path and the memory probe, is shared
 * by the tests. A store opened over a file has to be closed before that file goes away.
 */
#include "pyramid/XEPOT2D.h"

#include "foundation/XFile.h"
#include "foundation/XGlobal.h"
#include "foundation/XfnSystem.h"
#include "foundation/XProcHub.h"
#include "geodesy/XHas160.h"
#include "pyramid/XTileFactory.h"
#include "rastergrid/XDataType.h"
#include "rastergrid/XGrid.h"
#include "tests/support/TestTemp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace Veltrane::QOV::EPOT {
namespace {

// The folder belongs to the process and not to one test, so the tests keep apart by the file names
// they append to it.
std::string TempDir()
{
    return QovTest::ProcessFolder("epot2d").string();
}

// The arguments of one OpenBuffer call that must fail, in the order the call takes them after the
// offset.
struct BadOpen {
    const char* label;
    int32_t w, h, type, tw, th, levels, mode;
};

TEST(XEPOT2DTest, HeadersThatDoNotOpen)
{
    // Most values in a row are ordinary ones, so that the labelled one stands out. For the levels
    // row, 64 halves six times down to 1, so a seventh level has nothing left to halve.
    const BadOpen cases[] = {
        {"mode 1", 64, 64, UINT08, 16, 16, 1, 1},
        {"mode 5", 64, 64, UINT08, 16, 16, 1, 5},
        {"levels above the image", 64, 64, UINT08, 16, 16, 7, 0},
        {"negative levels", 64, 64, UINT08, 16, 16, -1, 0},
        {"mode 2 of REAL32", 64, 64, REAL32, 16, 16, 1, 2},
        {"mode 4 of RGB", 64, 64, RGB, 16, 16, 1, 4},
        {"codec tile of 100", 300, 300, UINT08, 100, 100, 1, 2},
        {"DXT tile of 10", 300, 300, GRAY, 10, 10, 1, 4},
        {"type 34", 64, 64, 34, 16, 16, 1, 0},
        {"no tile width", 64, 64, UINT08, 0, 16, 1, 0},
        {"huge header", INT32_MAX, INT32_MAX, UINT08, 1, 1, 0, 0},
    };
    // Only the size of this vector is used. 65536 bytes is far more than the 64 x 64 headers need
    // (4096 cells of one byte, 16384 bytes as REAL32), so a lack of room cannot be what refuses
    // them.
    std::vector<uint8_t> bytes(1 << 16);
    for (const BadOpen& c : cases) {
        SCOPED_TRACE(c.label);
        XEPOT2D store;
        // Allocated anew for each case because a successful open would hand the buffer to the
        // store, and the delete below would then free it twice.
        auto* buffer = new uint8_t[bytes.size()]();
        EXPECT_FALSE(store.OpenBuffer(buffer, int64_t(bytes.size()), 0, c.w, c.h, c.type, c.tw, c.th, c.levels, c.mode));
        delete[] buffer;  // still ours after a refused open
    }
    XEPOT2D any;
    // REAL64C takes 16 bytes a cell, so this is exactly one 64 x 64 image. It opens with two
    // levels in mode 0, which shows that the coarser levels of that layout add no bytes. The
    // accepted buffer is not deleted here.
    auto* buffer = new uint8_t[64 * 64 * 16]();
    EXPECT_TRUE(any.OpenBuffer(buffer, 64 * 64 * 16, 0, 64, 64, REAL64C, 16, 16, 2, 0));
    XEPOT2D shortBuffer;
    // 64 x 64 cells of one byte need 4096 bytes and the buffer has 100, so the open is refused and
    // the buffer has to be freed here.
    auto* small = new uint8_t[100]();
    EXPECT_FALSE(shortBuffer.OpenBuffer(small, 100, 0, 64, 64, UINT08, 16, 16, 0, 100));
    delete[] small;
}

// Builds the head of a size-table store: four magic bytes, one 32-bit size per tile in the
// machine's byte order, then tail zero bytes in place of the tile records. Three sizes and a tail
// of 60 give 4 + 12 + 60 = 76 bytes. The magic must have at least four characters, as four are
// copied unchecked.
std::vector<uint8_t> SizeTable(const char* magic, const std::vector<int32_t>& sizes, int64_t tail)
{
    std::vector<uint8_t> b(4 + 4 * sizes.size() + size_t(tail), 0);
    std::memcpy(b.data(), magic, 4);
    for (size_t k = 0; k < sizes.size(); ++k)
        std::memcpy(&b[4 + 4 * k], &sizes[k], 4);
    return b;
}

TEST(XEPOT2DTest, PlainTileSizeTables)
{
    // 12 x 4 with tiles of 4 and one level: three tiles.
    std::vector<uint8_t> b = SizeTable("EBHU", {10, 20, 30}, 60);
    XEPOT2D store;
    auto* buffer = new uint8_t[b.size()];
    std::memcpy(buffer, b.data(), b.size());
    ASSERT_TRUE(store.OpenBuffer(buffer, int64_t(b.size()), 0, 12, 4, UINT08, 4, 4, 0, 2));
    // Records follow the table without gaps. The table ends at 4 + 3 * 4 = 16, so the tiles start
    // at 16, 16 + 10 = 26 and 26 + 20 = 46, and the last one ends at 46 + 30 = 76, the total size
    // checked below.
    const int64_t starts[3] = {16, 26, 46};
    for (int32_t n = 0; n < 3; ++n) {
        int64_t offset, size;
        ASSERT_TRUE(store.GetTileOffset(n, offset, size));
        EXPECT_EQ(offset, starts[n]);
    }
    EXPECT_EQ(store.GetTotalSize(), 76);

    struct Bad {
        const char* label;
        std::vector<uint8_t> bytes;
    };
    // Both EBHC cases start from a zeroed body and patch one place in it: 200 goes into bytes 4 to
    // 7, right behind the magic, and in the next case 31 goes into byte 8.
    std::vector<uint8_t> coded = SizeTable("EBHC", {0, 0, 0}, 60);
    const int32_t pastBlock = 200;
    std::memcpy(&coded[4], &pastBlock, 4);
    std::vector<uint8_t> topPlane = SizeTable("EBHC", {0, 0, 0}, 60);
    topPlane[8] = 31;
    // The limits are missed by little. Sizes 10 + 20 + 30 need 60 bytes of records and get 59; a
    // size of 4 is below the 5-byte head; 5 + 4 * 4 * 4 = 69 is the cap and 70 is given, with a
    // tail of 200 so that the sum of 120 still fits and the cap alone is broken. Nine bytes end
    // inside the second table entry.
    const Bad bad[] = {
        {"EBHX", SizeTable("EBHX", {10, 20, 30}, 60)},
        {"a record past the end", SizeTable("EBHU", {10, 20, 30}, 59)},
        {"a record under its head", SizeTable("EBHU", {4, 20, 30}, 60)},
        {"a record over 5 + 4 tw^2", SizeTable("EBHU", {70, 20, 30}, 200)},
        {"coded bits past the block", coded},
        {"top plane 31", topPlane},
        {"cut in the table", std::vector<uint8_t>(b.begin(), b.begin() + 9)},
    };
    for (const Bad& c : bad) {
        SCOPED_TRACE(c.label);
        XEPOT2D s;
        auto* p = new uint8_t[c.bytes.size()];
        std::memcpy(p, c.bytes.data(), c.bytes.size());
        EXPECT_FALSE(s.OpenBuffer(p, int64_t(c.bytes.size()), 0, 12, 4, UINT08, 4, 4, 0, 2));
        delete[] p;  // a refused buffer stays the caller's
    }
}

// Peak resident bytes since the last reset (/proc/self/status VmHWM); -1
// when unknown.
int64_t PeakResidentBytes(bool reset)
{
    // On Linux, writing 5 to clear_refs sets the peak resident size back to the current one.
    // Without this the peak of an earlier test would hide any growth here.
    if (reset) {
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5";
    }
    std::ifstream status("/proc/self/status");
    std::string key;
    // Each pass takes the first word of a line and skips the rest, until the VmHWM line gives its
    // number in kB. If the number cannot be read the stream has failed, the loop ends and -1 is
    // returned.
    while (status >> key) {
        int64_t kb = 0;
        if (key == "VmHWM:" && status >> kb)
            return kb * 1024;
        status.ignore(1 << 20, '\n');
    }
    return -1;
}

// The tile offset table (tile count + 1 zeroed entries) and the size lists
// were allocated from header values before the medium was seen to hold the
// size table: a 100-byte buffer claiming 16 million tiles zeroed 268 MB.
TEST(XEPOT2DTest, HugeHeadersOverAShortMediumAllocateNothing)
{
    // The baseline is taken before the small table is built, so everything the opens below
    // allocate counts as growth.
    const int64_t before = PeakResidentBytes(true);
    if (before < 0) GTEST_SKIP() << "no /proc/self/status";
    std::vector<uint8_t> b = SizeTable("EBHU", {10, 20, 30}, 60);
    for (const int32_t mode : {int32_t(XEPOT_CM_2), int32_t(XEPOT_CM_3)}) {
        SCOPED_TRACE(mode);
        XEPOT2D store;
        auto* buffer = new uint8_t[b.size()];
        std::memcpy(buffer, b.data(), b.size());
        // 32768 / 8 = 4096 tiles a side make 16,777,216 tiles at level 0. In the layout of
        // SizeTable their sizes alone would take over 64 MiB, against 76 bytes present, so the
        // open can fail by comparing lengths before it allocates for the tiles.
        EXPECT_FALSE(store.OpenBuffer(buffer, int64_t(b.size()), 0, 32768, 32768, UINT08, 8, 8, 0, mode));
        delete[] buffer;
        // The same header over a file of the same bytes.
        const std::string path = TempDir() + "/short-table.bin";
        {
            // The inner block closes the stream, and so flushes the bytes to disk, before XFile
            // opens the same path.
            std::ofstream f(path, std::ios::binary);
            f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
        }
        XFile file;
        ASSERT_TRUE(file.Open(path.c_str(), XFile::modeRead));
        EXPECT_FALSE(store.OpenFile(&file, 0, 32768, 32768, UINT08, 8, 8, 0, mode));
    }
    const int64_t grown = PeakResidentBytes(false) - before;
    // The 64 MiB leave room for ordinary noise in the process. One zeroed 8-byte offset per
    // claimed tile would already be 128 MiB and fail the check.
    EXPECT_LT(grown, int64_t(64) << 20) << "peak resident bytes grew by " << grown;
}

// Gets the HAS-160 digest from the external rhash program, so the expected key stream does not
// depend on the library's own hash. Returns 40 hex digits, or an empty string when the program
// prints nothing.
std::string RhashHas160(const std::string& text)
{
    const std::string path = TempDir() + "/key.txt";
    // Binary mode and no trailing newline, since each extra byte in the file would change the
    // digest.
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    FILE* p = ::popen(("rhash --has160 --simple '" + path + "'").c_str(), "r");
    char line[256] = {};
    // popen starts a shell and so succeeds even where rhash is not installed. The missing program
    // shows up only as a failed fgets.
    if (!p || !std::fgets(line, sizeof line, p)) {
        if (p)
            ::pclose(p);
        return "";
    }
    ::pclose(p);
    // The simple output puts the file name behind the digest. 20 bytes are 40 hex digits, so the
    // cut keeps the digest alone.
    return std::string(line).substr(0, 40);
}

TEST(XEPOT2DTest, ScrambledModeZeroTilesReadPlain)
{
    const std::string key = "tactical key text";
    const std::string hex = RhashHas160(key);
    ASSERT_EQ(hex.size(), 40u) << "rhash not found";
    // Two hex digits make one byte: k = 3 takes characters 6 and 7.
    uint8_t digest[20];
    for (int k = 0; k < 20; ++k)
        digest[k] = uint8_t(std::stoi(hex.substr(size_t(2 * k), 2), nullptr, 16));

    const int32_t w = 40, h = 24;
    std::vector<uint8_t> pixels(size_t(w) * h);
    // Neighbouring pixels differ and values wrap at 256: pixel 0 is 3, pixel 1 is 10, pixel 36 is
    // 255 and pixel 37 is 6. Misplaced cells within a row therefore show up as wrong values.
    for (size_t k = 0; k < pixels.size(); ++k)
        pixels[k] = uint8_t(k * 7 + 3);
    XEPOT2D store;
    const int64_t total = int64_t(pixels.size());
    // The pointer is kept after the open because the checks below look at the stored bytes through
    // it, past the store's own reads. It is valid while the store holds the buffer.
    auto* buffer = new uint8_t[size_t(total)]();
    ASSERT_TRUE(store.OpenBuffer(buffer, total, 0, w, h, UINT08, 8, 8, 0, 0));  // one subband: plain order
    // The key has to be set before the write, as the write is what puts the scrambled bytes into
    // the buffer.
    store.SetCryptKey(XString(key.c_str()));
    ASSERT_TRUE(store.WriteWindow(pixels.data(), 0, w - 1, 0, h - 1, false));
    // Tile n of a single-level store holds its rows at its offset; every byte
    // of a tile is XORed with digest byte (i mod 20) of its position in the tile.
    for (int32_t n = 0; n < store.GetTileCount(); ++n) {
        int64_t offset, size;
        ASSERT_TRUE(store.GetTileOffset(n, offset, size));
        int32_t x, y, tw, th, level;
        ASSERT_TRUE(GetTileInfoByIndexSubband(store.GetLayoutHeader(), n, x, y, tw, th, level));
        for (int64_t i = 0; i < size; ++i) {
            // The index i runs along the tile's rows and starts again at 0 in each tile, and so
            // does the digest. In a tile 8 wide, byte 21 is row 2, column 5 of the tile and is
            // XORed with digest byte 21 mod 20 = 1.
            const uint8_t plain = pixels[size_t(y + i / tw) * w + size_t(x + i % tw)];
            ASSERT_EQ(buffer[offset + i], plain ^ digest[i % 20]) << "tile " << n << " byte " << i;
        }
    }
    // Reading through the store that has the key undoes the XOR, so the window equals the pixels
    // written.
    XGrid grid;
    ASSERT_TRUE(store.ReadLevelWindow(&grid, 0, 0, w - 1, 0, h - 1));
    EXPECT_EQ(std::memcmp(grid.GetData(), pixels.data(), pixels.size()), 0);

    // A second store over the same bytes reads plain with the key and scrambled without.
    XEPOT2D again;
    // A copy, because the first store still holds its buffer and two stores must not own the same
    // one.
    auto* copy = new uint8_t[size_t(total)];
    std::memcpy(copy, buffer, size_t(total));
    ASSERT_TRUE(again.OpenBuffer(copy, total, 0, w, h, UINT08, 8, 8, 0, 0));
    ASSERT_TRUE(again.ReadLevelWindow(&grid, 0, 0, w - 1, 0, h - 1));
    EXPECT_NE(std::memcmp(grid.GetData(), pixels.data(), pixels.size()), 0);
    // The key arrives after the same tiles were read without it. Anything the store kept from that
    // read must not be served again, or the second comparison would still see scrambled cells.
    again.SetCryptKey(XString(key.c_str()));
    ASSERT_TRUE(again.ReadLevelWindow(&grid, 0, 0, w - 1, 0, h - 1));
    EXPECT_EQ(std::memcmp(grid.GetData(), pixels.data(), pixels.size()), 0);
}

// A memory probe that reports 1 MiB of physical memory with 1 KiB free. The 300 x 200 UINT16 image
// below needs 120,000 bytes for level 0 alone, so Create has to turn to a file.
bool LowMemory(Xfn::tagXMemoryStatus* s)
{
    *s = Xfn::tagXMemoryStatus{};
    s->ullTotalPhys = 1 << 20;
    s->ullAvailPhys = 1 << 10;
    return true;
}

TEST(XEPOT2DTest, CreateBeyondMemoryUsesAnExclusiveTemporaryFile)
{
    ASSERT_NE(Xfn::GetGlobal(), nullptr);
    const std::string dir = TempDir();
    // The temporary path and the probe are process-wide. Both old values are kept and put back
    // below, or stores created by later tests would go to files as well.
    const XString old = Xfn::GetTemporaryPath();
    Xfn::SetTemporaryPath(XString(dir.c_str()));
    const Xfn::PFN_XMEMORYSTATUSPROBE previous = Xfn::SetMemoryStatusProbe(&LowMemory);
    {
        // The inner block ends the store's life while the changed path and probe are still in
        // force.
        XEPOT2D store;
        ASSERT_TRUE(store.Create(XEPOT_CM_TIP, 300, 200, UINT16, 64, 64, 2));
        EXPECT_EQ(store.GetKind(), XEPOT2D::KIND_FILE);
        const std::string path = store.GetTemporaryPath().c_str();
        EXPECT_NE(path.find("$EPOT"), std::string::npos);
        EXPECT_TRUE(std::filesystem::exists(path));
        // One row goes through the temporary file and back. Checking the last cell, column 299,
        // shows that the whole row arrived and not just its first tile, which is 64 wide.
        std::vector<uint16_t> row(300, 1234);
        ASSERT_TRUE(store.WriteRow(row.data(), 7));
        XGrid grid;
        ASSERT_TRUE(store.ReadRow(&grid, 0, 7));
        EXPECT_EQ(reinterpret_cast<const uint16_t*>(grid.GetData())[299], 1234);
        store.Close();
        // The temporary file belongs to the store, and Close removes it.
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    Xfn::SetMemoryStatusProbe(previous);
    Xfn::SetTemporaryPath(old);
    // With the real probe back, the same size fits in memory, which shows that the file above came
    // from the probe's answer.
    XEPOT2D inMemory;
    ASSERT_TRUE(inMemory.Create(XEPOT_CM_NONE, 300, 200, UINT08, 64, 64, 2));
    EXPECT_EQ(inMemory.GetKind(), XEPOT2D::KIND_MEMORY);
    // Create does not make a store of a codec mode. The later tests get those from the
    // WritePyramid functions, which code a finished source store.
    EXPECT_FALSE(inMemory.Create(XEPOT_CM_2, 300, 200, UINT08, 64, 64, 2));
}

// ---- region reads against a reference built from the definitions ----

template <class T>
struct Image {
    // Cells lie row by row without padding, so v.data() can be handed to WriteWindow as it is. The
    // accessor does not check its range; Reduce tests the edges before it calls.
    int32_t w = 0, h = 0;
    std::vector<T> v;
    T at(int32_t x, int32_t y) const { return v[size_t(y) * w + x]; }
};

// The plain pyramid's level l: each sample the mean of the 2 x 2 block below
// it (cells past the edge skipped), truncated for integers, per level.
template <class T>
Image<T> Reduce(const Image<T>& in)
{
    Image<T> out;
    // Halves and rounds up, so a lone last column keeps a cell of its own: 5 gives 5 - 2 = 3, 4
    // gives 2, and 1 stays 1.
    out.w = in.w - (in.w >> 1);
    out.h = in.h - (in.h >> 1);
    out.v.resize(size_t(out.w) * out.h);
    for (int32_t y = 0; y < out.h; ++y)
        for (int32_t x = 0; x < out.w; ++x) {
            double sum = 0;
            int count = 0;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx)
                    if (2 * x + dx < in.w && 2 * y + dy < in.h) {
                        sum += double(in.at(2 * x + dx, 2 * y + dy));
                        ++count;
                    }
            // The count is at least 1, because the rounding up above never makes an output cell
            // whose top left source cell lies outside. An integer T drops the fraction: 1, 2, 2, 2
            // has the mean 1.75 and stores 1.
            out.v[size_t(y) * out.w + x] = T(sum / count);
        }
    return out;
}

// Compares 40 random windows at random levels with values taken from the image. The level, window
// and cell are printed on a mismatch, and a fixed seed in the caller makes a failure repeatable.
template <class T>
void CheckRandomWindows(XEPOT2D& store, const Image<T>& image, int32_t mode, std::mt19937& rng)
{
    // Each level is reduced from the one before it and not from the image, so the truncation adds
    // up from level to level just as in the stored pyramid.
    std::vector<Image<T>> levels{image};
    for (int32_t l = 1; l <= store.GetLevelCount(); ++l)
        levels.push_back(Reduce(levels.back()));
    for (int round = 0; round < 40; ++round) {
        const int32_t l = int32_t(rng() % uint32_t(store.GetLevelCount() + 1));
        // Both ends of a window are inclusive and drawn independently, then swapped into order. A
        // window one cell wide or high can therefore come up too.
        int32_t x0 = int32_t(rng() % uint32_t(image.w)), x1 = int32_t(rng() % uint32_t(image.w));
        int32_t y0 = int32_t(rng() % uint32_t(image.h)), y1 = int32_t(rng() % uint32_t(image.h));
        if (x0 > x1)
            std::swap(x0, x1);
        if (y0 > y1)
            std::swap(y0, y1);
        XGrid grid;
        ASSERT_TRUE(store.ReadLevelWindow(&grid, l, x0, x1, y0, y1));
        tagXEPOTWindow aligned;
        int32_t sw, sh;
        // Gives the window the read really covers, in level 0 pixels, with its size in cells, and
        // returns the level that was read. The expected cells must start from the aligned corner
        // and not from the one asked for.
        const int32_t read = store.CalcReadWindow(l, tagXEPOTWindow{x0, x1, y0, y1}, aligned, sw, sh);
        ASSERT_EQ(grid.GetCSize(), sw);
        ASSERT_EQ(grid.GetRSize(), sh);
        const T* got = reinterpret_cast<const T*>(grid.GetData());
        for (int32_t r = 0; r < sh; ++r)
            for (int32_t c = 0; c < sw; ++c) {
                // The two layouts hold different coarse cells. With read = 2, aligned.x0 = 8 and c
                // = 3, the subband layout gives image column 8 + (3 << 2) = 20 unchanged, while
                // the pyramid gives column (8 >> 2) + 3 = 5 of the averaged level 2.
                T want;
                if (mode == XEPOT_CM_NONE) {
                    // The chosen subband's decimation: image pixels on its lattice.
                    want = image.at(aligned.x0 + (c << read), aligned.y0 + (r << read));
                } else {
                    want = levels[size_t(read)].at((aligned.x0 >> read) + c, (aligned.y0 >> read) + r);
                }
                ASSERT_EQ(got[size_t(r) * sw + c], want)
                    << "level " << l << " window " << x0 << ".." << x1 << " x " << y0 << ".." << y1 << " at " << r
                    << "," << c;
            }
    }
}

template <class T>
Image<T> RandomImage(int32_t w, int32_t h, std::mt19937& rng)
{
    Image<T> im;
    im.w = w;
    im.h = h;
    im.v.resize(size_t(w) * h);
    // Integers take the low bits of the generator and so cover their whole range. Floating values
    // are sixteenths below 6250, which a float holds exactly, so the tests can compare for
    // equality.
    for (auto& x : im.v)
        x = std::is_floating_point_v<T> ? T(double(rng() % 100000) / 16.0) : T(rng());
    return im;
}

template <class T>
void StoreCase(int32_t type, int32_t mode, bool inFile, std::mt19937& rng)
{
    SCOPED_TRACE(testing::Message() << "type " << type << " mode " << mode << (inFile ? " file" : " memory"));
    const Image<T> image = RandomImage<T>(1000, 600, rng);
    const int32_t levels = 3, tile = 128;
    // Build in memory, then serve from the medium under test.
    XEPOT2D builder;
    // The builder makes the reference bytes in memory. The last argument of WriteWindow, true, has
    // it rebuild the coarser levels from the pixels written.
    ASSERT_TRUE(builder.Create(mode, image.w, image.h, type, tile, tile, levels));
    ASSERT_TRUE(builder.WriteWindow(image.v.data(), 0, image.w - 1, 0, image.h - 1, true));
    const int64_t total = builder.GetTotalSize();
    // The tiles are gathered one by one at the offsets the layout gives. The resulting block is
    // laid out as the store expects it on its medium.
    std::vector<uint8_t> bytes(static_cast<size_t>(total), 0);
    for (int32_t n = 0; n < builder.GetTileCount(); ++n) {
        int64_t offset, size;
        ASSERT_TRUE(builder.GetTileOffset(n, offset, size));
        XEPOTtile t;
        ASSERT_TRUE(builder.LoadTile(n, &t, nullptr));
        std::memcpy(&bytes[size_t(offset)], t.m_pBuffer, size_t(size));
    }
    XEPOT2D store;
    XFile file;
    if (inFile) {
        const std::string path = TempDir() + "/store-" + std::to_string(type) + "-" + std::to_string(mode) + ".bin";
        ASSERT_TRUE(file.Open(path.c_str(), XFile::modeCreate | XFile::modeReadWrite));
        // Filler of 333 bytes puts the store at an uneven place in the file. A read that forgets
        // the start offset passed to OpenFile would return 0xEE bytes or shifted tiles.
        const std::vector<uint8_t> lead(333, 0xEE);
        file.Write(lead.data(), unsigned(lead.size()));
        file.Write(bytes.data(), unsigned(bytes.size()));
        ASSERT_TRUE(store.OpenFile(&file, 333, image.w, image.h, type, tile, tile, levels, mode));
    } else {
        auto* buffer = new uint8_t[bytes.size()];
        std::memcpy(buffer, bytes.data(), bytes.size());
        ASSERT_TRUE(store.OpenBuffer(buffer, int64_t(bytes.size()), 0, image.w, image.h, type, tile, tile, levels, mode));
    }
    CheckRandomWindows(store, image, mode, rng);
    // The file was declared after the store and is destroyed before it, so the store is closed
    // here while its file still exists.
    store.Close();
}

TEST(XEPOT2DTest, RegionReadsOfRawStoresAtEveryLevel)
{
    // One generator runs through the 2 modes, 2 media and 3 cell types, so the 12 stores get
    // different pixels and windows, yet each run of the test repeats them.
    std::mt19937 rng(2026);
    for (int32_t mode : {int32_t(XEPOT_CM_NONE), int32_t(XEPOT_CM_TIP)})
        for (bool inFile : {false, true}) {
            StoreCase<uint8_t>(UINT08, mode, inFile, rng);
            StoreCase<uint16_t>(UINT16, mode, inFile, rng);
            StoreCase<float>(REAL32, mode, inFile, rng);
        }
}

TEST(XEPOT2DTest, ReadArgumentsAndLevelsAboveTheTop)
{
    XEPOT2D store;
    ASSERT_TRUE(store.Create(XEPOT_CM_TIP, 100, 80, UINT08, 16, 16, 2));
    XGrid grid;
    // Window ends are inclusive and must be in order and inside the image: 5..4 is reversed, and
    // column 100 is one past the last of 100 columns.
    EXPECT_FALSE(store.ReadLevelWindow(&grid, 0, 5, 4, 0, 0));
    EXPECT_FALSE(store.ReadLevelWindow(&grid, 0, 0, 100, 0, 0));
    ASSERT_TRUE(store.ReadLevelWindow(&grid, 9, 0, 99, 0, 79));  // reads level 2
    // Level 9 is brought down to the top level 2, where 100 / 4 = 25 and 80 / 4 = 20.
    EXPECT_EQ(grid.GetCSize(), 25);
    EXPECT_EQ(grid.GetRSize(), 20);
    XEPOT2D odd;
    ASSERT_TRUE(odd.Create(XEPOT_CM_TIP, 100, 80, UINT08, 15, 16, 2));
    std::vector<uint8_t> px(100, 1);
    EXPECT_FALSE(odd.WriteRow(px.data(), 3));  // odd tiles cannot rebuild the pyramid
    // The same row is accepted when no rebuild is asked for. The odd tile width stands in the way
    // of the coarser levels only, not of level 0.
    EXPECT_TRUE(odd.WriteWindow(px.data(), 0, 99, 3, 3, false));
}

TEST(XEPOT2DTest, NearestToMeanPyramid)
{
    std::mt19937 rng(4);
    const Image<uint8_t> image = RandomImage<uint8_t>(64, 48, rng);
    XEPOT2D store;
    ASSERT_TRUE(store.Create(XEPOT_CM_TIP, image.w, image.h, UINT08, 16, 16, 1));
    // Written without the rebuild, as the default rebuild would store means. The next call makes
    // level 1 by the other rule.
    ASSERT_TRUE(store.WriteWindow(image.v.data(), 0, image.w - 1, 0, image.h - 1, false));
    // The argument true picks the sample of each block nearest to the mean in place of the mean
    // itself. NAN_REAL64 means that no value is skipped as no-data.
    ASSERT_TRUE(store.UpdatePyramid(0, image.w - 1, 0, image.h - 1, true, NAN_REAL64));
    XGrid grid;
    ASSERT_TRUE(store.ReadLevelWindow(&grid, 1, 0, image.w - 1, 0, image.h - 1));
    for (int32_t y = 0; y < image.h / 2; ++y)
        for (int32_t x = 0; x < image.w / 2; ++x) {
            const int v[4] = {image.at(2 * x, 2 * y), image.at(2 * x + 1, 2 * y), image.at(2 * x, 2 * y + 1),
                              image.at(2 * x + 1, 2 * y + 1)};
            const double mean = (v[0] + v[1] + v[2] + v[3]) / 4.0;
            const int got = grid.GetData()[size_t(y) * grid.GetCSize() + x];
            // Distances are compared and not samples, since two samples can be equally near. For
            // 10, 20, 10, 20 the mean is 15 and both values lie 5 away, so either is a right
            // answer.
            double best = 1e9;
            for (int k = 0; k < 4; ++k)
                best = std::min(best, std::abs(v[k] - mean));
            ASSERT_EQ(std::abs(got - mean), best) << x << "," << y;
        }
}

TEST(XEPOT2DTest, StatisticsOfAStoreInStripes)
{
    std::mt19937 rng(8);
    // A tall, narrow image, 3000 rows in tiles of 64, so the statistics have to be put together
    // from many rows of tiles.
    const Image<uint8_t> image = RandomImage<uint8_t>(70, 3000, rng);
    XEPOT2D store;
    ASSERT_TRUE(store.Create(XEPOT_CM_TIP, image.w, image.h, UINT08, 64, 64, 0));
    ASSERT_TRUE(store.WriteWindow(image.v.data(), 0, image.w - 1, 0, image.h - 1, false));
    double mn, mx, mean, sd;
    std::vector<int64_t> hist(256);
    ASSERT_TRUE(CalcStatistics(&store, UINT08, mn, mx, mean, sd, hist.data(), NAN_REAL64));
    double sum = 0, sq = 0;
    std::vector<int64_t> want(256);
    for (uint8_t v : image.v) {
        sum += v;
        sq += double(v) * v;
        ++want[v];
    }
    const double n = double(image.v.size());
    EXPECT_NEAR(mean, sum / n, 1e-9);
    // The expected deviation is the sample one, with n - 1 below the line. For the values 1 and 3
    // the sums are 4 and 10, the mean is 2, and (10 - 2 * 4) / 1 = 2 gives the root 1.414.
    EXPECT_NEAR(sd, std::sqrt((sq - n * (sum / n) * (sum / n)) / (n - 1)), 1e-9);
    EXPECT_EQ(hist, want);
    // The type passed must be the store's own; UINT16 for a UINT08 store is refused. A null
    // histogram is allowed, as the calls below show.
    EXPECT_FALSE(CalcStatistics(&store, UINT16, mn, mx, mean, sd, nullptr, NAN_REAL64));

    // With a single pixel n - 1 is 0, so the deviation is defined as 0 and not divided out. The
    // pixel was never written and reads 0, so naming 0.0 as no-data leaves nothing to count and
    // the call fails.
    XEPOT2D one;
    ASSERT_TRUE(one.Create(XEPOT_CM_TIP, 1, 1, UINT08, 4, 4, 0));
    ASSERT_TRUE(CalcStatistics(&one, UINT08, mn, mx, mean, sd, nullptr, NAN_REAL64));
    EXPECT_EQ(sd, 0);
    EXPECT_FALSE(CalcStatistics(&one, UINT08, mn, mx, mean, sd, nullptr, 0.0));  // no pixel counted
}

}  // namespace
}  // namespace Veltrane::QOV::EPOT

namespace Veltrane::QOV::EPOT {
namespace {

// A store that outlives the process's factory (released by the foundation's
// shutdown hook) read and closed through the freed factory.
TEST(XEPOT2DTest, AStoreOutlivesTheReleasedFactory)
{
    std::mt19937 rng(11);
    const Image<uint16_t> a = RandomImage<uint16_t>(100, 80, rng);
    // Held by pointer so that the store can be destroyed at a chosen moment, after the old factory
    // is gone and before the new one is used.
    auto store = std::make_unique<XEPOT2D>();
    ASSERT_TRUE(store->Create(XEPOT_CM_TIP, 100, 80, UINT16, 16, 16, 2));
    ASSERT_TRUE(store->WriteWindow(a.v.data(), 0, 99, 0, 79, true));
    XGrid grid;
    // This read comes before the release on purpose: it ties the store to the factory that is
    // about to be freed.
    ASSERT_TRUE(store->ReadLevelWindow(&grid, 0, 0, 99, 0, 79));
    ReleaseTileFactory();
    ASSERT_EQ(GetGlobalEPOT(), nullptr);
    // The pixels still read (the store caches into a factory of its own),
    // and a new process factory is not touched by the old store.
    XTileFactory* fresh = GetTileFactory();
    ASSERT_NE(fresh, nullptr);
    ASSERT_TRUE(store->ReadLevelWindow(&grid, 0, 0, 99, 0, 79));
    EXPECT_EQ(std::memcmp(grid.GetData(), a.v.data(), a.v.size() * 2), 0);
    // The old store has just read its whole image, yet the new factory holds no tile, so the store
    // did not move over to it.
    EXPECT_EQ(fresh->GetTileCount(), 0);
    // Destroying the store must not reach into the freed factory. The next store shows that the
    // new one still works afterwards.
    store.reset();
    // A store made now uses the new factory.
    XEPOT2D next;
    ASSERT_TRUE(next.Create(XEPOT_CM_TIP, 100, 80, UINT16, 16, 16, 2));
    ASSERT_TRUE(next.WriteWindow(a.v.data(), 0, 99, 0, 79, true));
    ASSERT_TRUE(next.ReadLevelWindow(&grid, 0, 0, 99, 0, 79));
    EXPECT_GT(fresh->GetTileCount(), 0);
}

// Two stores read at once from two threads, with 1, 3 and all workers each;
// they share the process's tile factory through a small cache.
TEST(XEPOT2DTest, TwoStoresReadConcurrentlyWithAnyWorkerCount)
{
    std::mt19937 rng(77);
    const Image<uint16_t> a = RandomImage<uint16_t>(400, 300, rng), b = RandomImage<uint16_t>(400, 300, rng);
    // Here -1 asks for all workers. The stores are built again for each count, so no tiles read in
    // an earlier round are reused.
    for (int workers : {1, 3, -1}) {
        SCOPED_TRACE(workers);
        XEPOT2D sa, sb;
        ASSERT_TRUE(sa.Create(XEPOT_CM_TIP, 400, 300, UINT16, 32, 32, 3));
        ASSERT_TRUE(sb.Create(XEPOT_CM_NONE, 400, 300, UINT16, 32, 32, 3));
        ASSERT_TRUE(sa.WriteWindow(a.v.data(), 0, 399, 0, 299, true));
        ASSERT_TRUE(sb.WriteWindow(b.v.data(), 0, 399, 0, 299, true));
        sa.SetThreadCount(workers);
        sb.SetThreadCount(workers);
        // The readers only count their failures, and the test checks the count once both threads
        // have joined. It is atomic because both threads add to it.
        std::atomic<int> bad{0};
        auto reader = [&](XEPOT2D& s, const Image<uint16_t>& im) {
            XGrid grid;
            for (int k = 0; k < 20; ++k) {
                // The corner stays below 300 and 200, so a window of 100 x 100 always fits in 400
                // x 300. For k = 9, x0 is 333 mod 300 = 33 and y0 is 207 mod 200 = 7.
                const int32_t x0 = (k * 37) % 300, y0 = (k * 23) % 200;
                if (!s.ReadLevelWindow(&grid, 0, x0, x0 + 99, y0, y0 + 99))
                    ++bad;
                else if (reinterpret_cast<const uint16_t*>(grid.GetData())[0] != im.at(x0, y0))
                    ++bad;
            }
        };
        // Each thread has a store and a grid to itself. What the two have in common is the tile
        // factory, which is the thing under test.
        std::thread t1(reader, std::ref(sa), std::cref(a)), t2(reader, std::ref(sb), std::cref(b));
        t1.join();
        t2.join();
        EXPECT_EQ(bad, 0);
    }
}

}  // namespace
}  // namespace Veltrane::QOV::EPOT

#include "pyramid/XEPOTWriters.h"

namespace Veltrane::QOV::EPOT {
namespace {

/// A store that counts its workers' shares of region reads.
class CountingStore : public XEPOT2D {
public:
    // The workers have to stop here and not in the base destructor. By then m_nShares would be
    // gone and a virtual call would no longer reach this Process.
    ~CountingStore() override { StopAll(); }
    void Process(int nIndex) override
    {
        // Counted before the work is passed on, so a share is already in the count while it is
        // being done.
        ++m_nShares;
        XEPOT2D::Process(nIndex);
    }
    // Atomic because several workers run Process at the same time.
    std::atomic<int> m_nShares{0};
};

// A window whose tiles are all cached is copied on the caller's thread, the
// same samples as the workers' read; single cells come straight from the
// cached tile.
TEST(XEPOT2DTest, CachedWindowsAndCellsOnTheCallersThread)
{
    std::mt19937 rng(11);
    const int32_t w = 300, h = 200, tile = 64, levels = 2;
    const Image<uint16_t> image = RandomImage<uint16_t>(w, h, rng);
    // DXT is tested on GRAY, so it gets the low byte of each sample: 0x1234 becomes 0x34.
    std::vector<uint8_t> gray(size_t(w) * h);
    for (size_t i = 0; i < gray.size(); ++i)
        gray[i] = uint8_t(image.v[i]);
    struct Case {
        const char* label;
        int32_t mode, type;
    };
    const Case kCases[] = {{"plain subbands", XEPOT_CM_NONE, UINT16}, {"plain pyramid", XEPOT_CM_TIP, UINT16},
                           {"wavelet", XEPOT_CM_2, UINT16},          {"progressive", XEPOT_CM_3, UINT16},
                           {"DXT1", XEPOT_CM_4, GRAY}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        const void* px = c.type == GRAY ? static_cast<const void*>(gray.data()) : image.v.data();
        const int32_t bpp = DATASIZE[c.type];
        XEPOT2D source;
        // The codec writers need level 0 in plain order, which a subband store with no levels
        // above 0 gives. Hence the level count of 0 whenever the raw mode is XEPOT_CM_NONE.
        const int32_t rawMode = c.mode == XEPOT_CM_TIP ? c.mode : int32_t(XEPOT_CM_NONE);
        ASSERT_TRUE(source.Create(rawMode, w, h, c.type, tile, tile, rawMode == XEPOT_CM_NONE ? 0 : levels));
        ASSERT_TRUE(source.WriteWindow(px, 0, w - 1, 0, h - 1, true));
        XFile file;
        const std::string path = TempDir() + "/cached-" + std::to_string(c.mode) + ".bin";
        ASSERT_TRUE(file.Open(path.c_str(), XFile::modeCreate | XFile::modeReadWrite));
        int64_t bytes = 0;
        // Each codec has a writer of its own that reads the source store and returns a byte count
        // above 0 on success. The 9 asks for more levels than an image of this size gets.
        if (c.mode == XEPOT_CM_2)
            bytes = WritePyramidWaveletFromStore(&source, &file, 0, tile, 9, 1.0, nullptr);
        else if (c.mode == XEPOT_CM_3)
            bytes = WritePyramidProgressiveFromStore(&source, &file, 0, tile, 9, 1.0, nullptr);
        else if (c.mode == XEPOT_CM_4)
            bytes = WritePyramidDXTFromStore(&source, &file, 0, tile, 9, nullptr);
        // The codec layouts of this size reach one level above level 0.
        const bool raw = c.mode == XEPOT_CM_NONE || c.mode == XEPOT_CM_TIP;
        const int32_t storeLevels = raw ? levels : 1;
        CountingStore store;
        if (raw) {
            // Raw layouts have no writer here: a store with the full level count is filled and its
            // tiles are copied to the file. Seeking to each offset puts a tile in its place
            // whatever the order of the copies.
            XEPOT2D levelled;
            ASSERT_TRUE(levelled.Create(c.mode, w, h, c.type, tile, tile, levels));
            ASSERT_TRUE(levelled.WriteWindow(px, 0, w - 1, 0, h - 1, true));
            for (int32_t n = 0; n < levelled.GetTileCount(); ++n) {
                int64_t offset, size;
                XEPOTtile t;
                ASSERT_TRUE(levelled.GetTileOffset(n, offset, size));
                ASSERT_TRUE(levelled.LoadTile(n, &t, nullptr));
                file.Seek(offset, XFile::begin);
                file.Write(t.m_pBuffer, unsigned(size));
            }
        } else {
            ASSERT_GT(bytes, 0);
        }
        ASSERT_TRUE(store.OpenFile(&file, 0, w, h, c.type, tile, tile, storeLevels, c.mode));

        uint8_t cell[8];
        EXPECT_FALSE(store.ReadCachedCell(70, 70, cell));  // nothing cached yet
        // From the top down, so each level's first read finds its tiles uncached.
        for (int32_t l = storeLevels; l >= 0; --l) {
            SCOPED_TRACE(l);
            const int32_t x0 = 40, x1 = 170, y0 = 30, y1 = 140;
            XGrid cold, warm;
            // The share count is taken before and after each read. A cold read of tiles that need
            // work must raise it, and the warm read of the same window must leave it unchanged.
            const int before = store.m_nShares;
            ASSERT_TRUE(store.ReadLevelWindow(&cold, l, x0, x1, y0, y1));
            // Raw tiles of a small window are loaded on the caller's thread too.
            if (c.mode != XEPOT_CM_TIP)
                EXPECT_GT(store.m_nShares, before);
            const int after = store.m_nShares;
            ASSERT_TRUE(store.ReadLevelWindow(&warm, l, x0, x1, y0, y1));
            EXPECT_EQ(store.m_nShares, after);  // no worker woken
            ASSERT_EQ(warm.GetCSize(), cold.GetCSize());
            ASSERT_EQ(warm.GetRSize(), cold.GetRSize());
            EXPECT_EQ(std::memcmp(warm.GetData(), cold.GetData(),
                                  size_t(cold.GetCSize()) * size_t(cold.GetRSize()) * size_t(bpp)),
                      0);
            if (l != 0)
                continue;
            // Steps of 7 and 5 check 16 x 27 = 432 cells of the window, across the borders of the
            // 64-wide tiles.
            for (int32_t y = y0; y <= y1; y += 7)
                for (int32_t x = x0; x <= x1; x += 5) {
                    if (c.mode == XEPOT_CM_NONE) {
                        // In the subband layout a full-resolution window is put together from
                        // several subbands, so one cached tile cannot answer for a cell and the
                        // call refuses.
                        ASSERT_FALSE(store.ReadCachedCell(x, y, cell));  // level 0 is every subband's
                        continue;
                    }
                    ASSERT_TRUE(store.ReadCachedCell(x, y, cell)) << x << "," << y;
                    // At level 0 the cold grid starts exactly at (x0, y0) and is 170 - 40 + 1 =
                    // 131 cells wide. The cell at x = 45, y = 37 is therefore number 7 * 131 + 5 =
                    // 922.
                    ASSERT_EQ(std::memcmp(cell, cold.GetData() + (size_t(y - y0) * cold.GetCSize() + (x - x0)) * bpp,
                                          size_t(bpp)),
                              0)
                        << x << "," << y;
                    XGrid one;
                    ASSERT_TRUE(store.ReadPixel(&one, x, y));
                    ASSERT_EQ(one.GetCSize(), 1);
                    ASSERT_EQ(one.GetRSize(), 1);
                    ASSERT_EQ(std::memcmp(one.GetData(), cell, size_t(bpp)), 0);
                }
        }
        // Column w is one past the end, -1 lies before the start, and a null target is refused
        // even for a valid cell.
        EXPECT_FALSE(store.ReadCachedCell(w, 0, cell));
        EXPECT_FALSE(store.ReadCachedCell(0, -1, cell));
        EXPECT_FALSE(store.ReadCachedCell(0, 0, nullptr));
        // The order matters: the store lets go of the file, the file is closed, and then the path
        // is removed.
        store.Close();
        file.Close();
        std::filesystem::remove(path);
    }
}

}  // namespace
}  // namespace Veltrane::QOV::EPOT

namespace Veltrane::QOV::EPOT {
namespace {

// Copies the cells into a vector so that two grids can be compared with one EXPECT_EQ. Rows are
// taken to follow each other without padding, as in Cut.
std::vector<uint8_t> GridBytes(const XGrid& g)
{
    const uint8_t* p = g.GetData();
    return std::vector<uint8_t>(p, p + size_t(g.GetCSize()) * size_t(g.GetRSize()) * size_t(g.GetDataSize()));
}

// The cells of a level window from a whole-level grid read before.
std::vector<uint8_t> Cut(const XGrid& whole, int32_t c0, int32_t r0, int32_t cols, int32_t rows)
{
    std::vector<uint8_t> out;
    const size_t px = size_t(whole.GetDataSize());
    for (int32_t r = r0; r < r0 + rows; ++r) {
        // The start of a row is its cell number times the cell size: in a one-byte grid 700 wide,
        // r = 70 and c0 = 130 start at byte 70 * 700 + 130 = 49130.
        const uint8_t* row = whole.GetData() + (size_t(r) * size_t(whole.GetCSize()) + size_t(c0)) * px;
        out.insert(out.end(), row, row + size_t(cols) * px);
    }
    return out;
}

// Reads served from cached tiles, from the medium and from a mix of both give
// the same cells with any worker count, into a fresh grid or one that held
// other cells before.
TEST(XEPOT2DTest, RegionReadsAgreeColdWarmAndPartlyCached)
{
    std::mt19937 rng(74);
    const Image<uint8_t> image = RandomImage<uint8_t>(700, 520, rng);
    XEPOT2D source;
    ASSERT_TRUE(source.Create(XEPOT_CM_TIP, image.w, image.h, UINT08, 64, 64, 2));
    ASSERT_TRUE(source.WriteWindow(image.v.data(), 0, image.w - 1, 0, image.h - 1, true));
    for (int32_t mode : {int32_t(XEPOT_CM_TIP), int32_t(XEPOT_CM_2), int32_t(XEPOT_CM_4)}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        const std::string path = TempDir() + "/mixed-" + std::to_string(mode) + ".epot";
        XFile file;
        ASSERT_TRUE(file.Open(path.c_str(), XFile::modeCreate | XFile::modeReadWrite));
        // UINT08 and GRAY both take one byte a cell, so the one UINT08 source serves the DXT file
        // too, which is then opened as GRAY.
        const int32_t type = mode == XEPOT_CM_4 ? int32_t(GRAY) : int32_t(UINT08);
        if (mode == XEPOT_CM_TIP) {
            for (int32_t n = 0; n < source.GetTileCount(); ++n) {
                int64_t offset, size;
                ASSERT_TRUE(source.GetTileOffset(n, offset, size));
                XEPOTtile t;
                ASSERT_TRUE(source.LoadTile(n, &t, nullptr));
                file.Seek(offset, XFile::begin);
                file.Write(t.m_pBuffer, unsigned(size));
            }
        } else if (mode == XEPOT_CM_2) {
            ASSERT_GT(WritePyramidWaveletFromStore(&source, &file, 0, 64, 2, 1.0, nullptr), 0);
        } else {
            ASSERT_GT(WritePyramidDXTFromStore(&source, &file, 0, 64, 2, nullptr), 0);
        }
        for (int32_t level : {0, 1, 2}) {
            SCOPED_TRACE(testing::Message() << "level " << level);
            // The reference reads the whole level from the same file, without workers. Comparing
            // read with read keeps any loss in the coding out of the result. It is made anew for
            // each level, so it starts with nothing of its own cached.
            XEPOT2D reference;
            reference.SetThreadCount(0);
            ASSERT_TRUE(reference.OpenFile(&file, 0, image.w, image.h, type, 64, 64, 2, mode));
            XGrid whole;
            ASSERT_TRUE(reference.ReadLevelWindow(&whole, level, 0, image.w - 1, 0, image.h - 1));
            reference.Close();
            for (int workers : {1, 3, -1}) {
                SCOPED_TRACE(testing::Message() << workers << " workers");
                // One store serves the four windows in turn, so that what the first leaves in the
                // cache is met by the next ones.
                XEPOT2D store;
                store.SetThreadCount(workers);
                ASSERT_TRUE(store.OpenFile(&file, 0, image.w, image.h, type, 64, 64, 2, mode));
                XGrid grid;
                // Filled with other cells: every cell of the next reads must be written.
                ASSERT_TRUE(grid.Alloc(image.h, image.w, type));
                std::memset(grid.GetData(), 0xA5, size_t(image.w) * size_t(image.h));
                struct Window {
                    int32_t x0, x1, y0, y1;
                };
                // A corner (cold), the whole image (partly cached), then again (warm).
                for (const Window& w : {Window{130, 401, 70, 333}, Window{0, image.w - 1, 0, image.h - 1},
                                        Window{0, image.w - 1, 0, image.h - 1}, Window{5, 600, 260, 519}}) {
                    ASSERT_TRUE(store.ReadLevelWindow(&grid, level, w.x0, w.x1, w.y0, w.y1));
                    tagXEPOTWindow aligned;
                    int32_t sw, sh;
                    store.CalcReadWindow(level, tagXEPOTWindow{w.x0, w.x1, w.y0, w.y1}, aligned, sw, sh);
                    ASSERT_EQ(grid.GetCSize(), sw);
                    ASSERT_EQ(grid.GetRSize(), sh);
                    // The aligned corner is in level 0 pixels and is shifted down to find its cell
                    // in the whole-level grid. An aligned.x0 of 128 at level 2 is column 32.
                    EXPECT_EQ(GridBytes(grid), Cut(whole, aligned.x0 >> level, aligned.y0 >> level, sw, sh))
                        << w.x0 << ".." << w.x1 << " x " << w.y0 << ".." << w.y1;
                }
                store.Close();
            }
        }
    }
}

// Windows of several MiB wholly in cached tiles, whose copy is shared among
// the workers: every cell as one thread's read gives it, for any window
// (tile-aligned or not) and worker count.
TEST(XEPOT2DTest, LargeCachedWindowsCopiedByTheWorkers)
{
    std::mt19937 rng(7676);
    const Image<int32_t> image = RandomImage<int32_t>(1500, 1100, rng);  // 6.6 MB
    for (int32_t mode : {int32_t(XEPOT_CM_TIP), int32_t(XEPOT_CM_2)}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        XEPOT2D source;
        // The source is a plain pyramid in both modes. It is copied tile by tile for the first and
        // coded by the wavelet writer for the second.
        ASSERT_TRUE(source.Create(XEPOT_CM_TIP, image.w, image.h, SINT32, 128, 128, 1));
        ASSERT_TRUE(source.WriteWindow(image.v.data(), 0, image.w - 1, 0, image.h - 1, true));
        const std::string path = TempDir() + "/large-" + std::to_string(mode) + ".epot";
        XFile file;
        ASSERT_TRUE(file.Open(path.c_str(), XFile::modeCreate | XFile::modeReadWrite));
        if (mode == XEPOT_CM_TIP) {
            for (int32_t n = 0; n < source.GetTileCount(); ++n) {
                int64_t offset, size;
                ASSERT_TRUE(source.GetTileOffset(n, offset, size));
                XEPOTtile t;
                ASSERT_TRUE(source.LoadTile(n, &t, nullptr));
                file.Seek(offset, XFile::begin);
                file.Write(t.m_pBuffer, unsigned(size));
            }
        } else {
            // Random samples do not code in a 128-sample tile's bound: smooth ones do.
            std::vector<int32_t> smooth(image.v.size());
            // A slope with noise of 0 to 6 on top: neighbours differ by little, so the tiles can
            // be coded, while the noise still tells cells apart.
            for (int32_t y = 0; y < image.h; ++y)
                for (int32_t x = 0; x < image.w; ++x)
                    smooth[size_t(y) * size_t(image.w) + size_t(x)] = x * 3 - y * 2 + int32_t(rng() % 7);
            ASSERT_TRUE(source.WriteWindow(smooth.data(), 0, image.w - 1, 0, image.h - 1, true));
            ASSERT_GT(WritePyramidWaveletFromStore(&source, &file, 0, 128, 1, 1.0, nullptr), 0);
        }
        for (int32_t level : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "level " << level);
            XEPOT2D reference;
            reference.SetThreadCount(0);
            ASSERT_TRUE(reference.OpenFile(&file, 0, image.w, image.h, SINT32, 128, 128, 1, mode));
            XGrid whole;
            ASSERT_TRUE(reference.ReadLevelWindow(&whole, level, 0, image.w - 1, 0, image.h - 1));
            reference.Close();
            for (int workers : {2, 5, -1}) {
                SCOPED_TRACE(testing::Message() << workers << " workers");
                XEPOT2D store;
                store.SetThreadCount(workers);
                ASSERT_TRUE(store.OpenFile(&file, 0, image.w, image.h, SINT32, 128, 128, 1, mode));
                XGrid grid;
                // Loads the level's tiles, so that the reads below find them cached. It also gives
                // the grid the size that the first memset relies on.
                ASSERT_TRUE(store.ReadLevelWindow(&grid, level, 0, image.w - 1, 0, image.h - 1));  // loads
                struct Window {
                    int32_t x0, x1, y0, y1;
                };
                // The whole image, a window that fits no tile border, and one that fits them
                // exactly: 128..1407 is 10 tiles of 128 across and 0..1023 is 8 tiles down.
                for (const Window& w : {Window{0, image.w - 1, 0, image.h - 1}, Window{3, 1490, 77, 1099},
                                        Window{128, 1407, 0, 1023}}) {
                    // Overwrites the cells of the read before. Without it, a part the workers
                    // failed to copy could still hold the right values from last time.
                    std::memset(grid.GetData(), 0xA5, size_t(grid.GetCSize()) * size_t(grid.GetRSize()) * 4);
                    ASSERT_TRUE(store.ReadLevelWindow(&grid, level, w.x0, w.x1, w.y0, w.y1));
                    tagXEPOTWindow aligned;
                    int32_t sw, sh;
                    store.CalcReadWindow(level, tagXEPOTWindow{w.x0, w.x1, w.y0, w.y1}, aligned, sw, sh);
                    ASSERT_EQ(grid.GetCSize(), sw);
                    ASSERT_EQ(grid.GetRSize(), sh);
                    EXPECT_EQ(GridBytes(grid), Cut(whole, aligned.x0 >> level, aligned.y0 >> level, sw, sh))
                        << w.x0 << ".." << w.x1 << " x " << w.y0 << ".." << w.y1;
                }
                store.Close();
            }
        }
    }
}

// A tile that cannot be read leaves zeros in its part of the grid, even in a
// grid that held other cells, and the other tiles' cells are read.
TEST(XEPOT2DTest, ATileThatFailsLeavesZerosInAUsedGrid)
{
    std::mt19937 rng(7);
    // 256 x 256 in tiles of 64 is 4 x 4 tiles of 4096 bytes each, 65536 in total, so each tile is
    // full and the edges need no special care.
    const Image<uint8_t> image = RandomImage<uint8_t>(256, 256, rng);
    XEPOT2D source;
    ASSERT_TRUE(source.Create(XEPOT_CM_TIP, image.w, image.h, UINT08, 64, 64, 0));
    ASSERT_TRUE(source.WriteWindow(image.v.data(), 0, image.w - 1, 0, image.h - 1, false));
    // The file stops inside the last tile of the level.
    const int64_t total = source.GetTotalSize();
    std::vector<uint8_t> bytes(static_cast<size_t>(total));
    for (int32_t n = 0; n < source.GetTileCount(); ++n) {
        int64_t offset, size;
        ASSERT_TRUE(source.GetTileOffset(n, offset, size));
        XEPOTtile t;
        ASSERT_TRUE(source.LoadTile(n, &t, nullptr));
        std::memcpy(&bytes[size_t(offset)], t.m_pBuffer, size_t(size));
    }
    const std::string path = TempDir() + "/cut.epot";
    XFile file;
    ASSERT_TRUE(file.Open(path.c_str(), XFile::modeCreate | XFile::modeReadWrite));
    // Leaves out the last 100 bytes. The first 15 tiles are whole and the last has 3996 of its
    // 4096 bytes, which is not enough to load it.
    file.Write(bytes.data(), unsigned(total - 100));
    for (int workers : {1, -1}) {
        XEPOT2D store;
        store.SetThreadCount(workers);
        ASSERT_TRUE(store.OpenFile(&file, 0, image.w, image.h, UINT08, 64, 64, 0, XEPOT_CM_TIP));
        XGrid grid;
        ASSERT_TRUE(grid.Alloc(image.h, image.w, UINT08));
        std::memset(grid.GetData(), 0xA5, size_t(image.w) * size_t(image.h));
        // The read still returns true with a tile missing. A caller cannot tell from the result
        // that part of the grid is zeros.
        ASSERT_TRUE(store.ReadLevelWindow(&grid, 0, 0, image.w - 1, 0, image.h - 1));
        for (int32_t y = 0; y < image.h; ++y)
            for (int32_t x = 0; x < image.w; ++x) {
                // The last tile covers columns and rows 192 to 255, the bottom right corner. Its
                // cells must be 0 and not the 0xA5 from before, and the whole tile is lost, not
                // just the cells past the cut.
                const bool lost = x >= 192 && y >= 192;
                ASSERT_EQ(grid.GetData()[size_t(y) * image.w + x], lost ? 0 : image.at(x, y)) << x << "," << y;
            }
        store.Close();
    }
}

}  // namespace
}  // namespace Veltrane::QOV::EPOT

namespace Veltrane::QOV::EPOT {
namespace {

// The coarser levels skip the no-data value in each 2 x 2 block; a block of
// nothing else gets the marker, which an integer store limits to its top;
// a lone edge column or row averages what it has.
TEST(XEPOT2DTest, PyramidMeansSkipTheNoDataValue)
{
    XEPOT2D store;
    ASSERT_TRUE(store.Create(XEPOT_CM_TIP, 5, 4, UINT16, 4, 4, 1));
    const uint16_t px[20] = {7, 7, 10, 21, 100,  //
                             7, 7, 7, 30, 200,   //
                             1, 2, 3, 4, 5,      //
                             7, 9, 8, 8, 6};
    // Written without the rebuild, because the no-data value is given only to UpdatePyramid.
    ASSERT_TRUE(store.WriteWindow(px, 0, 4, 0, 3, false));
    ASSERT_TRUE(store.UpdatePyramid(0, 4, 0, 3, false, 7.0));
    XGrid grid;
    ASSERT_TRUE(store.ReadLevelWindow(&grid, 1, 0, 4, 0, 3));
    ASSERT_EQ(grid.GetCSize(), 3);
    ASSERT_EQ(grid.GetRSize(), 2);
    const auto* got = reinterpret_cast<const uint16_t*>(grid.GetData());
    // By blocks: four sevens leave nothing and give 65535; 10, 21, 30 give 61 / 3 = 20; the lone
    // column 100, 200 gives 150. Below, 1, 2, 9 give 4; 3, 4, 8, 8 give 5.75, stored as 5; and 5,
    // 6 give 5.5, stored as 5.
    const uint16_t want[6] = {65535, 20, 150, 4, 5, 5};
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(got[k], want[k]) << k;
}

}  // namespace
}  // namespace Veltrane::QOV::EPOT

namespace Veltrane::QOV::EPOT {
namespace {

// One image to be streamed. A noData of NAN_REAL64 means that no value is skipped.
struct StreamCase {
    const char* label;
    int32_t w, h, type, tw, th;
    double noData;
    int32_t chunk;  ///< rows a call hands to the stream
};

/// Level-0 cells of any plain type from a seed: wide and negative values,
/// some equal to the integer no-data value of the cases that have one.
std::vector<uint8_t> StreamPixels(const StreamCase& c)
{
    XGrid g;
    EXPECT_TRUE(g.Alloc(c.h, c.w, c.type));
    // The seed comes from the size and type, so each case has pixels of its own that are the same
    // in each run.
    std::mt19937 rng(uint32_t(c.w * 31 + c.h * 7 + c.type));
    for (int32_t r = 0; r < c.h; ++r)
        for (int32_t x = 0; x < c.w; ++x) {
            const uint32_t u = rng();
            // Gives -2000 to 67999, which goes beyond the range of the 8-bit and 16-bit types.
            // Both stores of a case receive the same finished bytes, so the comparison does not
            // depend on how SetValue converts such values.
            double v = double(int32_t(u % 70000u) - 2000);
            if (c.type == REAL32 || c.type == REAL64)
                v = v / 7.0 + (u % 3 == 0 ? 1e6 : 0);
            if (u % 17 == 0)
                v = 7;  // the no-data value of the cases that skip one
            g.SetValue(r, x, v);
        }
    const auto n = size_t(c.w) * size_t(c.h) * size_t(Xfn::GetDataSize(c.type));
    return std::vector<uint8_t>(g.GetData(), g.GetData() + n);
}

// A pyramid streamed from its level-0 rows holds the bytes of one written
// as a window and rebuilt tile by tile after, and each coarser cell is the
// grid's mean of its 2 x 2 block of the level below.
TEST(XEPOT2DTest, StreamedPyramidMatchesTheRebuiltOne)
{
    // The chunks vary on purpose: single rows, sizes that do not match the tile height, and whole
    // images at once. Odd sides and the one-cell and one-column images bring in blocks with cells
    // missing.
    const StreamCase cases[] = {
        {"u8 square", 256, 256, UINT08, 64, 64, NAN_REAL64, 200},
        {"u8 odd sides", 301, 173, UINT08, 64, 32, NAN_REAL64, 7},
        {"s8 one row at a time", 97, 66, SINT08, 16, 16, NAN_REAL64, 1},
        {"u16 wide tiles", 515, 130, UINT16, 128, 16, NAN_REAL64, 64},
        {"u16 skips seven", 131, 77, UINT16, 32, 32, 7.0, 33},
        {"s16", 200, 201, SINT16, 32, 64, NAN_REAL64, 200},
        {"u32", 67, 129, UINT32, 16, 8, NAN_REAL64, 50},
        {"s32 skips seven", 90, 45, SINT32, 16, 16, 7.0, 45},
        {"u64", 33, 35, UINT64, 8, 8, NAN_REAL64, 9},
        {"s64", 41, 19, SINT64, 8, 8, 7.0, 19},
        {"real32", 123, 99, REAL32, 32, 32, NAN_REAL64, 10},
        {"real64 skips seven", 77, 88, REAL64, 16, 32, 7.0, 88},
        {"one cell", 1, 1, UINT08, 2, 2, NAN_REAL64, 1},
        {"one column", 1, 70, UINT16, 4, 4, NAN_REAL64, 3},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.label);
        const std::vector<uint8_t> px = StreamPixels(c);
        const int32_t levels = CalcLevelCount(c.w, c.h, c.tw, c.th);
        XEPOT2D rebuilt, streamed;
        ASSERT_TRUE(rebuilt.Create(XEPOT_CM_TIP, c.w, c.h, c.type, c.tw, c.th, levels));
        ASSERT_TRUE(streamed.Create(XEPOT_CM_TIP, c.w, c.h, c.type, c.tw, c.th, levels));
        // The comparison below reads both stores through GetBuffer, so they have to lie in memory
        // and not in a temporary file.
        ASSERT_EQ(rebuilt.GetKind(), XEPOT2D::KIND_MEMORY);
        ASSERT_TRUE(rebuilt.WriteWindow(px.data(), 0, c.w - 1, 0, c.h - 1, false));
        ASSERT_TRUE(rebuilt.UpdatePyramid(0, c.w - 1, 0, c.h - 1, false, c.noData));

        XEPOTPyramidStream stream;
        // Begin comes first and binds the stream to an empty store of the right layout. AddRows
        // then takes the rows from top to bottom, with no row number passed.
        ASSERT_TRUE(stream.Begin(&streamed, c.noData));
        const size_t rowBytes = size_t(c.w) * size_t(Xfn::GetDataSize(c.type));
        for (int32_t y = 0; y < c.h; y += c.chunk) {
            EXPECT_FALSE(stream.IsComplete());
            // The last call is cut to the rows left: 256 rows in chunks of 200 go in as 200 and
            // 56.
            ASSERT_TRUE(stream.AddRows(px.data() + size_t(y) * rowBytes, std::min(c.chunk, c.h - y)));
        }
        EXPECT_TRUE(stream.IsComplete());
        // A full stream refuses more rows, so the finished store cannot be overwritten by one call
        // too many.
        EXPECT_FALSE(stream.AddRows(px.data(), 1)) << "no row beyond the last";

        const int64_t size = rebuilt.GetTotalSize();
        ASSERT_EQ(streamed.GetTotalSize(), size);
        // The whole store is compared, coarser levels included, so the stream has to place its
        // tiles as the rebuild does and not just give the same means.
        EXPECT_EQ(std::memcmp(rebuilt.GetBuffer(), streamed.GetBuffer(), size_t(size)), 0);

        // Each coarser level against the grid's own 2 x 2 mean of the level below.
        for (int32_t l = 1; l <= levels; ++l) {
            SCOPED_TRACE(l);
            XGrid below, level;
            ASSERT_TRUE(streamed.ReadLevelWindow(&below, l - 1, 0, c.w - 1, 0, c.h - 1));
            ASSERT_TRUE(streamed.ReadLevelWindow(&level, l, 0, c.w - 1, 0, c.h - 1));
            XGrid want;
            ASSERT_TRUE(want.Alloc(level.GetRSize(), level.GetCSize(), c.type));
            for (int r = 0; r < level.GetRSize(); ++r)
                for (int x = 0; x < level.GetCSize(); ++x) {
                    double a, b, cc, d;
                    // Row and column ranges are inclusive and stop at the edge. With 301 columns
                    // below, the last cell, x = 150, takes column 300 alone, since min(301, 300)
                    // is 300. The four results go to SetValue unchanged, which converts them to
                    // the cell type.
                    below.GetMeanValue(2 * r, std::min(2 * r + 1, below.GetRSize() - 1), 2 * x,
                                       std::min(2 * x + 1, below.GetCSize() - 1), c.noData, a, b, cc, d);
                    want.SetValue(r, x, a, b, cc, d);
                }
            const size_t n = size_t(level.GetRSize()) * size_t(level.GetCSize()) * size_t(Xfn::GetDataSize(c.type));
            EXPECT_EQ(std::memcmp(level.GetData(), want.GetData(), n), 0);
        }
    }
}

// The stream takes only what it can make as the rebuild does.
TEST(XEPOT2DTest, StreamRefusesOtherStores)
{
    XEPOTPyramidStream stream;
    EXPECT_FALSE(stream.Begin(nullptr, NAN_REAL64));
    XEPOT2D odd, subband, colour;
    // With tiles 15 wide, columns 14 and 15 form one 2 x 2 block but lie in two tiles, so a
    // coarser cell could not be made from one tile.
    ASSERT_TRUE(odd.Create(XEPOT_CM_TIP, 64, 64, UINT08, 15, 16, 1));
    EXPECT_FALSE(stream.Begin(&odd, NAN_REAL64)) << "odd tile side";
    ASSERT_TRUE(subband.Create(XEPOT_CM_NONE, 64, 64, UINT08, 16, 16, 1));
    EXPECT_FALSE(stream.Begin(&subband, NAN_REAL64)) << "subband layout";
    ASSERT_TRUE(colour.Create(XEPOT_CM_TIP, 64, 64, RGB, 16, 16, 1));
    EXPECT_FALSE(stream.Begin(&colour, NAN_REAL64)) << "no typed mean";
    // After the refused calls the stream is bound to no store: it takes no rows and does not
    // report itself complete.
    EXPECT_FALSE(stream.AddRows(nullptr, 1));
    EXPECT_FALSE(stream.IsComplete());
}

}  // namespace
}  // namespace Veltrane::QOV::EPOT
