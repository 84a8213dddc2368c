/*
 * Checks XKLIFile against files built byte by byte and against files it wrote itself. One group of
 * tests edits header fields or cuts the file short and checks which records and tiles remain
 * readable. Another writes pictures as DXT levels and compares every read method with blocks and
 * pixels produced by separate encoders and decoders. The remaining tests cover refused writes and
 * several threads reading through one open file. Pictures are held bottom-up, while libsquish
 * works top-down, so the helpers flip rows around its calls.
 */
#include "Source/QOVdfs/XKLIFile.h"

#include "Source/QOVdfs/XKLICodec.h"
#include "Source/QOVgr/XTexture.h"
#include "drawing/XDXT1.h"
#include "tests/Source/QOVdfs/KLITestSupport.h"

#include <gtest/gtest.h>
#include <squish.h>

#include <atomic>
#include <climits>
#include <memory>
#include <thread>
#include <vector>

using namespace Veltrane::QOV;
using KLITest::Header;
using KLITest::Record;

namespace {

// Offset of the first tile in the hand-made files. WriteKLI appends tile bytes directly after the
// header, so this must equal the number of bytes MakeHeader returns.
constexpr int64_t kStart = 51200;

// Derives the two dependent fields. The tile size halves with each level, so level 3 gives 18 / 8
// = 2.25. The storage is the size of one compressed tile: 8 bytes for a 4 x 4 DXT1 tile and 32 for
// an 8 x 8 one.
Record DxtRecord(int level, int rowLL, int colLL, int rowUR, int colUR, int w, int h, int type, int64_t start)
{
    Record r;
    r.level = level;
    r.rowLL = rowLL;
    r.colLL = colLL;
    r.rowUR = rowUR;
    r.colUR = colUR;
    r.tileSize = 18.0 / (1 << level);
    r.width = w;
    r.height = h;
    r.storage = IO::XKLIGetStorageSize(w, h, type);
    r.dxtType = type;
    r.start = start;
    return r;
}

// A file of the header followed by `tileBytes` bytes of a counting pattern.
std::string WriteKLI(const std::string& folder, const std::string& name, const Header& h, size_t tileBytes)
{
    std::vector<uint8_t> bytes = KLITest::MakeHeader(h);
    // The i / 256 term keeps the pattern from repeating every 256 bytes: byte 256 is (1792 + 1) &
    // 255 = 1, while byte 0 is 0. A read from the wrong tile therefore shows up as different
    // bytes.
    for (size_t i = 0; i < tileBytes; ++i)
        bytes.push_back(static_cast<uint8_t>((i * 7 + i / 256) & 0xFF));
    const std::string path = folder + "/" + name;
    KLITest::WriteFile(path, bytes);
    return path;
}

// libsquish's decode of a block stream, handed to it as the format says
// (first block row = top of the picture), turned into bottom-up rows.
std::vector<uint8_t> SquishDecodeBottomUp(const uint8_t* blocks, int w, int h, int flags)
{
    // The cast makes the whole product size_t, so it is not computed in int.
    std::vector<uint8_t> topDown(static_cast<size_t>(w) * h * 4);
    squish::DecompressImage(topDown.data(), w, h, blocks, flags);
    std::vector<uint8_t> out(topDown.size());
    const size_t row = static_cast<size_t>(w) * 4;
    // Row y moves to row h - 1 - y, so with h = 24 row 0 becomes row 23.
    for (int y = 0; y < h; ++y)
        std::memcpy(&out[row * (h - 1 - y)], &topDown[row * y], row);
    return out;
}

// The blocks a level of that type holds for a bottom-up RGBA picture, made
// without the code under test.
std::vector<uint8_t> ReferenceBlocks(const std::vector<uint8_t>& px, int w, int h, int type)
{
    // XDXT1CompressImage takes the bottom-up picture as it is, while the other types go through
    // libsquish and need the rows flipped first. The type can be passed as the libsquish flag
    // because 2 and 4 are its values for DXT3 and DXT5.
    std::vector<uint8_t> blocks(static_cast<size_t>(IO::XKLIGetStorageSize(w, h, type)));
    if (type == 1) {
        XDXT1CompressImage(4, px.data(), w, h, blocks.data());
        return blocks;
    }
    std::vector<uint8_t> topDown(px.size());
    const size_t row = static_cast<size_t>(w) * 4;
    for (int y = 0; y < h; ++y)
        std::memcpy(&topDown[row * (h - 1 - y)], &px[row * y], row);
    squish::CompressImage(topDown.data(), w, h, blocks.data(), type);
    return blocks;
}

}  // namespace

TEST(XKLIFile, HeaderCases)
{
    const std::string folder = KLITest::TempFolder("header");
    struct Case {
        const char* label;
        Header header;
        size_t tileBytes;
        bool isOpen;
        int records;
    };
    // One record at level 3 with rows 2 to 3 and columns 5 to 7, which makes 6 tiles of 8 bytes.
    // That is the 48 tile bytes used by every case.
    Header base;
    base.records = {DxtRecord(3, 2, 5, 3, 7, 4, 4, 1, kStart)};
    Header kri = base;
    kri.magic[1] = 'R';
    Header thirdByte = base;
    thirdByte.magic[2] = 'X';
    Header firstByte = base;
    firstByte.magic[0] = 'Q';
    // These two fields are changed to show that the reader does not depend on them: the tile size
    // and the total size must come out the same as for the base header.
    Header zeros = base;
    zeros.totalSize = 0;
    zeros.records[0].tileSize = 0.0;
    Header odd = base;
    odd.totalSize = 123456789;
    odd.records[0].tileSize = -5.0;
    const Case cases[] = {
        {"KLI", base, 48, true, 1},
        {"KRI opens like KLI", kri, 48, true, 1},
        {"another third byte", thirdByte, 48, false, 0},
        {"another first byte", firstByte, 48, false, 0},
        {"zeros at offset 23 and record offset 20", zeros, 48, true, 1},
        {"other values there", odd, 48, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = WriteKLI(folder, "h.kli", c.header, c.tileBytes);
        IO::XKLIFile file;
        // Open returns true even when the magic is wrong. Whether the header was accepted shows
        // only in IsOpen, so callers have to check both.
        EXPECT_TRUE(file.Open(path.c_str(), IO::kRSFileRead));
        EXPECT_EQ(file.IsOpen(), c.isOpen);
        if (!c.isOpen) {
            EXPECT_EQ(file.GetLevelSet(), nullptr);
            continue;
        }
        const IO::XKLILevelSet* set = file.GetLevelSet();
        ASSERT_EQ(set->GetCount(), c.records);
        // The stored values 0.0 and -5.0 must also end up as 18 / 8 = 2.25.
        EXPECT_DOUBLE_EQ(set->GetAt(0)->m_dTileSize, 2.25) << "recomputed from s0";
        // 51200 + 48 = 51248 in every case, including the header that claims 123456789.
        EXPECT_EQ(set->m_nTotalSize, kStart + 6 * 8) << "from the records, not offset 23";
        int nSize = 0;
        // The caller owns the returned array and must release it with delete[], which unique_ptr
        // does here.
        std::unique_ptr<uint8_t[]> raw(file.ReadTileRawAlloc(3, 3, 6, &nSize));
        ASSERT_NE(raw, nullptr);
        EXPECT_EQ(nSize, 8);
        const std::vector<uint8_t> bytes = KLITest::ReadFile(path);
        // Tiles are stored row by row from the lower left corner. With three columns, (3, 6) has
        // index (3 - 2) * 3 + (6 - 5) = 4, so its data starts 4 * 8 = 32 bytes after the first
        // tile.
        EXPECT_EQ(0, std::memcmp(raw.get(), &bytes[kStart + 4 * 8], 8)) << "(3, 6) is the fifth tile";
        EXPECT_EQ(file.ReadTileRawAlloc(3, 4, 6, &nSize), nullptr) << "(4, 6) is absent";
        // The origin is the lower left corner of the rectangle in degrees: 5 * 2.25 - 180 =
        // -168.75 and 2 * 2.25 - 90 = -85.5. One pixel of a 4-pixel tile spans 0.5625.
        EXPECT_DOUBLE_EQ(file.GetOriginX(), 5 * 2.25 - 180.0);
        EXPECT_DOUBLE_EQ(file.GetOriginY(), 2 * 2.25 - 90.0);
        EXPECT_DOUBLE_EQ(file.GetPixelSizeX(), 2.25 / 4);
    }
}

// A path that cannot be opened gives false, unlike a file with a bad header, for which Open
// returns true. Asking for write access does not make the call succeed either.
TEST(XKLIFile, OpenAccessTests)
{
    IO::XKLIFile file;
    EXPECT_FALSE(file.Open("/nonexistent/x.kli", IO::kRSFileRead));
    EXPECT_FALSE(file.Open("/nonexistent/x.kli", IO::kRSFileReadWrite));
    EXPECT_FALSE(file.IsOpen());
}

TEST(XKLIFile, SecondRecordOfALevelReadWithTheFirstRecordsStorage)
{
    const std::string folder = KLITest::TempFolder("second");
    Header h;
    // The second rectangle claims a larger storage size; reads take the first's.
    Record second = DxtRecord(3, 10, 10, 10, 11, 4, 4, 1, kStart + 6 * 8);
    second.storage = 16;
    h.records = {DxtRecord(3, 2, 5, 3, 7, 4, 4, 1, kStart), second};
    // Six tiles of 8 bytes for the first record are followed by two of 16 for the second.
    const std::string path = WriteKLI(folder, "s.kli", h, 6 * 8 + 2 * 16);
    IO::XKLIFile file;
    ASSERT_TRUE(file.Open(path.c_str(), IO::kRSFileRead));
    ASSERT_TRUE(file.IsOpen());
    IO::XKLIReadBuffer buffer;
    ASSERT_TRUE(file.ReadTileRaw(3, 10, 11, &buffer));
    EXPECT_EQ(buffer.m_nSize, 8);
    const std::vector<uint8_t> bytes = KLITest::ReadFile(path);
    // The second record's own storage still sets the distance between its tiles. Tile (10, 11) is
    // its second one, at 51200 + 48 + 16 = 51264, yet only 8 bytes are returned from there.
    EXPECT_EQ(0, std::memcmp(buffer.m_pData, &bytes[kStart + 6 * 8 + 16], 8));
    // The first argument is an index into the record list, not a level number: index 1 is the
    // second level 3 record with its two tiles. The same holds for GetLevelRange, which fills the
    // column bounds before the row bounds. An index outside the list gives false there and -1 from
    // GetTileCount.
    EXPECT_EQ(file.GetTileCount(1, 0, 0), 2);
    int c0 = 0, c1 = 0, r0 = 0, r1 = 0;
    EXPECT_TRUE(file.GetLevelRange(1, &c0, &c1, &r0, &r1));
    EXPECT_EQ(c0, 10);
    EXPECT_EQ(c1, 11);
    EXPECT_EQ(r0, 10);
    EXPECT_EQ(r1, 10);
    EXPECT_FALSE(file.GetLevelRange(2, &c0, &c1, &r0, &r1));
    EXPECT_EQ(file.GetTileCount(-1, 0, 0), -1);
}

// Levels of each DXT type written through the file from bottom-up pictures
// with asymmetric markers, and read back every way.
TEST(XKLIFile, WrittenLevelsReadBackEveryWay)
{
    const std::string folder = KLITest::TempFolder("roundtrip");
    const std::string path = folder + "/rt.kli";
    // Width and height differ so that swapping them anywhere changes the result. Both are
    // multiples of 4, so the picture divides into whole DXT blocks.
    constexpr int kW = 32;
    constexpr int kH = 24;
    const int types[] = {1, 2, 4};
    {
        // The inner scope destroys the writing object before the file is read back. The second
        // argument is the tile size at level 0, as the sizes checked further down show.
        IO::XKLIFile file(1.0, 18.0);
        // Each level has rows 1 to 2 and columns 2 to 3, so four tiles, of which only the last,
        // (2, 3), is written. Levels are added before Create and tiles written after it.
        for (int t = 0; t < 3; ++t)
            ASSERT_TRUE(file.AddLevel(t, 1, 2, 2, 3, kW, kH, types[t]));
        ASSERT_TRUE(file.Create(path.c_str()));
        for (int t = 0; t < 3; ++t) {
            const std::vector<uint8_t> px = KLITest::MarkerPicture(kW, kH);
            EXPECT_TRUE(file.WriteTile(t, 2, 3, px.data(), GR::kTextureRGBA));
        }
    }
    const std::vector<uint8_t> bytes = KLITest::ReadFile(path);
    const std::vector<Record> records = KLITest::ReadRecords(bytes);
    ASSERT_EQ(records.size(), 3u);
    // A file written by this class has its real length at offset 23, although the reader does not
    // rely on that field.
    EXPECT_EQ(KLITest::Get<int64_t>(bytes, 23), static_cast<int64_t>(bytes.size()));

    IO::XKLIFile file;
    ASSERT_TRUE(file.Open(path.c_str(), IO::kRSFileRead));
    ASSERT_TRUE(file.IsOpen());
    const std::vector<uint8_t> px = KLITest::MarkerPicture(kW, kH);
    for (int t = 0; t < 3; ++t) {
        SCOPED_TRACE(testing::Message() << "DXT type " << types[t]);
        const Record& r = records[t];
        EXPECT_EQ(r.dxtType, types[t]);
        // 32 x 24 pixels are 8 * 6 = 48 blocks, so a tile takes 384 bytes for type 1 and 768 for
        // types 2 and 4.
        EXPECT_EQ(r.storage, IO::XKLIGetStorageSize(kW, kH, types[t]));
        // Gives 18, 9 and 4.5 for the three levels.
        EXPECT_DOUBLE_EQ(r.tileSize, 18.0 / (1 << t));

        // Raw reads: the written blocks, where the format table puts them.
        const std::vector<uint8_t> ref = ReferenceBlocks(px, kW, kH, types[t]);
        IO::XKLIReadBuffer raw;
        ASSERT_TRUE(file.ReadTileRaw(t, 2, 3, &raw));
        EXPECT_EQ(raw.m_nType, types[t]);
        EXPECT_EQ(raw.m_nWidth, kW);
        EXPECT_EQ(raw.m_nHeight, kH);
        ASSERT_EQ(raw.m_nSize, r.storage);
        EXPECT_EQ(0, std::memcmp(raw.m_pData, ref.data(), ref.size()));
        // (2, 3) is the fourth tile of its level, so its blocks start three tile sizes after the
        // level's start position. For type 1 that is 3 * 384 = 1152 bytes.
        EXPECT_EQ(0, std::memcmp(raw.m_pData, &bytes[KLITest::PositionOf(r, 2, 3)], ref.size()));

        // ReadTile: the blocks in a descriptor.
        const GR::XTexturePtr tile(new GR::tagXTexture);
        ASSERT_TRUE(file.ReadTile(t, 2, 3, tile.get()));
        // DXT types 1, 2 and 4 map to formats 14, 15 and 16. The type is a bit value and the
        // format a running number, so one cannot simply be added to the other.
        EXPECT_EQ(tile->m_nFormat, 13 + (t == 0 ? 1 : t == 1 ? 2 : 3));
        EXPECT_EQ(tile->m_nByteSize, r.storage);
        EXPECT_EQ(tile->m_nWrapMode, 0x2900);
        EXPECT_EQ(tile->m_nFilterType, 0);
        EXPECT_EQ(0, std::memcmp(tile->m_pPixels, ref.data(), ref.size()));

        // Decoded reads equal the reference decoders on those blocks.
        std::vector<uint8_t> expected(static_cast<size_t>(kW) * kH * 4);
        if (types[t] == 1)
            XDXT1DecompressImage(ref.data(), kW, kH, 4, expected.data());
        else
            expected = SquishDecodeBottomUp(ref.data(), kW, kH, types[t]);
        int w = 0, h = 0;
        std::unique_ptr<uint8_t[]> decoded(file.ReadTileDecoded(t, 2, 3, &w, &h));
        ASSERT_NE(decoded, nullptr);
        EXPECT_EQ(w, kW);
        EXPECT_EQ(h, kH);
        EXPECT_EQ(0, std::memcmp(decoded.get(), expected.data(), expected.size()));
        IO::XKLIReadBuffer into;
        ASSERT_TRUE(file.ReadTileDecodedInto(t, 2, 3, &into));
        // Type 5 marks decoded pixels in the read buffer, whose size is then 32 * 24 * 4 = 3072
        // bytes instead of the block size.
        EXPECT_EQ(into.m_nType, 5);
        EXPECT_EQ(into.m_nSize, kW * kH * 4);
        EXPECT_EQ(0, std::memcmp(into.m_pData, expected.data(), expected.size()));

        // The markers in place: red low left, blue high right; BGRA swaps.
        auto at = [&](const uint8_t* p, int x, int y) { return p + (static_cast<size_t>(y) * kW + x) * 4; };
        // Compression loses some colour precision, so the markers are checked against wide limits
        // instead of exact values.
        EXPECT_GT(at(decoded.get(), 6, 5)[0], 200);
        EXPECT_LT(at(decoded.get(), 6, 5)[2], 60);
        EXPECT_GT(at(decoded.get(), kW - 8, kH - 6)[2], 200);
        EXPECT_LT(at(decoded.get(), kW - 8, kH - 6)[0], 60);
        const GR::XTexturePtr bgra(new GR::tagXTexture);
        ASSERT_TRUE(file.ReadTileBGRA(t, 2, 3, bgra.get()));
        EXPECT_EQ(bgra->m_nFormat, 5);
        EXPECT_EQ(bgra->m_nByteSize, kW * kH * 4);
        // BGRA must differ from the RGBA reference only by swapped first and third bytes. ASSERT
        // stops at the first wrong pixel instead of reporting up to 768 of them.
        for (int i = 0; i < kW * kH; ++i) {
            ASSERT_EQ(bgra->m_pPixels[i * 4 + 0], expected[i * 4 + 2]) << "pixel " << i;
            ASSERT_EQ(bgra->m_pPixels[i * 4 + 1], expected[i * 4 + 1]);
            ASSERT_EQ(bgra->m_pPixels[i * 4 + 2], expected[i * 4 + 0]);
            ASSERT_EQ(bgra->m_pPixels[i * 4 + 3], expected[i * 4 + 3]);
        }
    }
    // Tiles written nowhere read as zero blocks; tiles outside are absent.
    IO::XKLIReadBuffer buffer;
    // (1, 2) lies inside the level but was never written, and the read still succeeds. Row 3 is
    // above the last row, 2, so that read fails.
    EXPECT_TRUE(file.ReadTileRaw(0, 1, 2, &buffer));
    EXPECT_FALSE(file.ReadTileRaw(0, 3, 2, &buffer));
}

TEST(XKLIFile, WriteRefusesWhatTheLevelCannotHold)
{
    const std::string folder = KLITest::TempFolder("write");
    IO::XKLIFile file(1.0, 18.0);
    // A refused AddLevel must leave nothing behind that blocks the valid level 0 added afterwards.
    EXPECT_FALSE(file.AddLevel(0, 0, 0, 0, 0, 4, 4, 3)) << "DXT type 3";
    EXPECT_FALSE(file.AddLevel(0, 0, 0, 0, 0, 0, 4, 1)) << "side 0";
    EXPECT_FALSE(file.AddLevel(0, 1, 0, 0, 0, 4, 4, 1)) << "LL beyond UR";
    // Level 0 is DXT1 and level 1 is DXT5, each with the single tile (0, 0).
    ASSERT_TRUE(file.AddLevel(0, 0, 0, 0, 0, 8, 8, 1));
    ASSERT_TRUE(file.AddLevel(1, 0, 0, 0, 0, 8, 8, 4));
    ASSERT_TRUE(file.Create((folder + "/w.kli").c_str()));
    // The 256 bytes of an 8 x 8 RGBA picture serve as input for every format in the table. The
    // accepted grey and stored block formats need fewer, at most 64 bytes, and only the return
    // value is checked.
    const std::vector<uint8_t> px = KLITest::MarkerPicture(8, 8);
    struct Case {
        const char* label;
        int level, row, format;
        bool ok;
    };
    // Which formats are accepted depends on the level. Formats 14 and 16 are blocks that are
    // already compressed, so each fits only the level of its own type. Uncompressed input is
    // converted, but the DXT5 level refuses BGRA.
    const Case cases[] = {
        {"DXT1 from RGBA", 0, 0, 4, true},     {"DXT1 from grey", 0, 0, 1, true},
        {"DXT1 from ABGR", 0, 0, 7, true},     {"DXT1 stored", 0, 0, 14, true},
        {"DXT1 from DXT5", 0, 0, 16, false},   {"DXT1 format 8", 0, 0, 8, false},
        {"DXT5 from RGBA", 1, 0, 4, true},     {"DXT5 from BGRA", 1, 0, 5, false},
        {"DXT5 stored", 1, 0, 16, true},       {"tile outside", 0, 1, 4, false},
        {"level without record", 2, 0, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(file.WriteTile(c.level, c.row, 0, px.data(), c.format), c.ok);
    }
    // The same tile and format succeeded above, so the null picture alone causes the refusal.
    EXPECT_FALSE(file.WriteTile(0, 0, 0, nullptr, 4));
}

// Bad files give the failure results, never a read outside the mapping.
TEST(XKLIFile, BadInputIsRefusedSafely)
{
    const std::string folder = KLITest::TempFolder("bad");
    // A 2 x 2 level with 32-byte tiles, so tile (1, 1) is the last one, at offset 96 from the
    // start.
    const Record good = DxtRecord(0, 0, 0, 1, 1, 8, 8, 1, kStart);
    // Returns a new header holding the good record after one edit, so every case differs from a
    // valid file in just the named point.
    auto with = [&](auto edit) {
        Header h;
        h.records = {good};
        edit(h);
        return h;
    };
    struct Case {
        const char* label;
        Header header;
        size_t tileBytes;
        size_t cutAt;  ///< file cut to this many bytes; 0: whole
        bool isOpen;
        // Records left after loading. An unusable record is dropped without closing the file, so
        // isOpen can be true while this is 0.
        int records;
        bool tileRead;  ///< tile (0, 0, 0) can be read
        bool lastRead;  ///< tile (0, 1, 1) can be read
    };
    const size_t kTiles = 4 * 32;
    // A count of 983 is accepted and 984 refused. With 983, the 982 records left at zero are
    // dropped and the good one stays. A negative count opens with no records. Storage 31 is one
    // byte less than an 8 x 8 DXT1 tile needs. The cut at kStart + 3 * 32 + 5 leaves three whole
    // tiles and 5 bytes of the last. The largest rectangle has 32768 * 65536 = 2^31 tiles, one
    // more than an int can count, so tile (1, 1) has index 65537 and lies far beyond the 128 bytes
    // present.
    const Case cases[] = {
        {"whole", with([](Header&) {}), kTiles, 0, true, 1, true, true},
        {"bad magic", with([](Header& h) { h.magic[0] = 'X'; }), kTiles, 0, false, 0, false, false},
        {"n = 984", with([](Header& h) { h.count = 984; }), kTiles, 0, false, 0, false, false},
        {"n = 2^31 - 1", with([](Header& h) { h.count = INT_MAX; }), kTiles, 0, false, 0, false, false},
        {"n = 2^31 (negative)", with([](Header& h) { h.count = INT_MIN; }), kTiles, 0, true, 0, false, false},
        {"n = 983 of zeros", with([](Header& h) { h.count = 983; }), kTiles, 0, true, 1, true, true},
        {"LL beyond UR", with([](Header& h) { h.records[0].rowLL = 2; }), kTiles, 0, true, 0, false, false},
        {"side 0", with([](Header& h) { h.records[0].height = 0; }), kTiles, 0, true, 0, false, false},
        {"short storage", with([](Header& h) { h.records[0].storage = 31; }), kTiles, 0, true, 0, false, false},
        {"DXT type 3", with([](Header& h) { h.records[0].dxtType = 3; }), kTiles, 0, true, 0, false, false},
        {"start beyond the end", with([](Header& h) { h.records[0].start = 1 << 30; }), kTiles, 0, true, 1, false,
         false},
        {"negative start", with([](Header& h) { h.records[0].start = -64; }), kTiles, 0, true, 1, false, false},
        {"start 0 (header bytes)", with([](Header& h) { h.records[0].start = 0; }), kTiles, 0, true, 1, false, true},
        {"cut in the header", with([](Header&) {}), kTiles, 40, false, 0, false, false},
        {"cut at the header's end", with([](Header&) {}), kTiles, KLITest::kHeaderSize - 1, false, 0, false, false},
        {"cut mid-tile", with([](Header&) {}), kTiles, kStart + 3 * 32 + 5, true, 1, true, false},
        {"a level of 2^31 tiles",
         with([](Header& h) { h.records[0].rowUR = 32767; h.records[0].colUR = 65535; }), kTiles, 0, true, 1, true,
         false},
        {"one byte", with([](Header&) {}), 0, 1, false, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<uint8_t> bytes = KLITest::MakeHeader(c.header);
        for (size_t i = 0; i < c.tileBytes; ++i)
            bytes.push_back(static_cast<uint8_t>(i));
        // Cutting comes last, so it can remove tile bytes or reach back into the header.
        if (c.cutAt != 0)
            bytes.resize(c.cutAt);
        const std::string path = folder + "/bad.kli";
        KLITest::WriteFile(path, bytes);
        IO::XKLIFile file;
        // True for every case, even for a file of one byte, because the file itself can be opened.
        EXPECT_TRUE(file.Open(path.c_str(), IO::kRSFileRead));
        EXPECT_EQ(file.IsOpen(), c.isOpen);
        // There is no level set to look at when the header was refused.
        if (!file.IsOpen())
            continue;
        EXPECT_EQ(file.GetLevelSet()->GetCount(), c.records);
        // The first and the last tile of the good record. With start 0 the first would sit at
        // offset 0 and is refused, while the last lies at 96 and is read. With start -64 the last
        // would be at 32, inside the file, but is refused as well.
        const std::pair<int, int> tiles[] = {{0, 0}, {1, 1}};
        for (int k = 0; k < 2; ++k) {
            const auto [row, col] = tiles[k];
            const bool ok = k == 0 ? c.tileRead : c.lastRead;
            SCOPED_TRACE(testing::Message() << "tile " << row << ", " << col);
            IO::XKLIReadBuffer buffer;
            // All read methods and IsTileInFile must agree on the same tile, so a check that is
            // present in one path but missing in another shows up here.
            EXPECT_EQ(file.ReadTileRaw(0, row, col, &buffer), ok);
            EXPECT_EQ(file.ReadTileDecodedInto(0, row, col, &buffer), ok);
            int w = 0, h = 0;
            std::unique_ptr<uint8_t[]> px(file.ReadTileDecoded(0, row, col, &w, &h));
            EXPECT_EQ(px != nullptr, ok);
            const GR::XTexturePtr tile(new GR::tagXTexture);
            EXPECT_EQ(file.ReadTile(0, row, col, tile.get()), ok);
            EXPECT_EQ(file.ReadTileBGRA(0, row, col, tile.get()), ok);
            EXPECT_EQ(file.IsTileInFile(0, row, col), ok);
        }
    }
}

// Several loader threads read one file at once.
TEST(XKLIFile, ConcurrentReadsAgree)
{
    const std::string folder = KLITest::TempFolder("threads");
    const std::string path = folder + "/t.kli";
    {
        IO::XKLIFile file(1.0, 18.0);
        // 64 tiles of 16 x 16 pixels, each 128 bytes as DXT1, which is the size of the blocks
        // buffer.
        ASSERT_TRUE(file.AddLevel(2, 0, 0, 7, 7, 16, 16, 1));
        ASSERT_TRUE(file.Create(path.c_str()));
        std::vector<uint8_t> blocks(128);
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) {
                // Every byte of a tile holds its number, 0 to 63, so a reader can tell from the
                // content which tile it received.
                std::fill(blocks.begin(), blocks.end(), static_cast<uint8_t>(r * 8 + c));
                ASSERT_TRUE(file.WriteTileRaw(2, r, c, blocks.data()));
            }
    }
    // One file object is shared by all threads, while each thread reads into a buffer of its own.
    IO::XKLIFile file;
    ASSERT_TRUE(file.Open(path.c_str(), IO::kRSFileRead));
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            IO::XKLIReadBuffer buffer;
            for (int i = 0; i < 400; ++i) {
                // Each thread cycles through 8 tiles, 50 times over, and the four sets do not
                // overlap. Thread 0 begins with (0, 0), (1, 3), (2, 6), while thread 1 begins with
                // (1, 1), (2, 4), (3, 7).
                const int r = (i + t) % 8, c = (i * 3 + t) % 8;
                // Checking the first and the last byte also catches a buffer that mixes two tiles.
                // A failed read counts as an error too, and is tested first so that the buffer is
                // not looked at.
                if (!file.ReadTileRaw(2, r, c, &buffer) || buffer.m_pData[0] != r * 8 + c ||
                    buffer.m_pData[127] != r * 8 + c)
                    ++bad;
            }
        });
    // All threads must have finished before the total is read and before the file they refer to
    // goes out of scope.
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(bad.load(), 0);
}
