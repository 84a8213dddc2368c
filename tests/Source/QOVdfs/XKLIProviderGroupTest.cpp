/*
 * Checks how a provider group picks, merges and cuts tiles from an ordered list of sources, and
 * how its revision number moves with the list. Two kinds of source feed it: an in-memory fake that
 * fills tiles with one known byte and counts calls, and small KLI files written to a temporary
 * folder. For the DXT5 files the expected pixels come from the raw stored blocks, decoded directly
 * with libsquish and flipped to bottom-up rows, and not from the group. Providers added as owned
 * are created with new and left to the group to delete. The last test reads one group from two
 * threads while a third reorders it.
 */
#include "Source/QOVdfs/XKLIProviderGroup.h"

#include "Source/QOVdfs/XKLIFile.h"
#include "Source/QOVdfs/XKLIProvider.h"
#include "Source/QOVgr/XTexture.h"
#include "tests/Source/QOVdfs/KLITestSupport.h"

#include <gtest/gtest.h>
#include <squish.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

using namespace Veltrane::QOV;

namespace {

// A provider holding given tiles, each a W x H picture of one format whose
// bytes are all `fill` (alpha bytes too, unless a hole is asked for);
// counts existence questions and reads.
class ProbeProvider : public DFS::XKLIProviderBase {
public:
    struct Tile {
        int level, row, col;
    };
    std::vector<Tile> tiles;
    int format = GR::kTextureRGBA;
    int side = 16;
    uint8_t fill = 0x40;
    bool lowerHalfHole = false;  ///< memory rows 0 .. side/2-1 get alpha 0
    // Atomic because the fake also sits in the group that several threads read at once. A read
    // raises both counters, since ReadTile calls IsTileExist itself.
    std::atomic<int> asked{0}, reads{0};
    bool released = false;
    // Points outside the object, as the object is gone when a test looks at the result. The flag
    // must outlive the provider.
    bool* releasedFlag = nullptr;

    ~ProbeProvider() override
    {
        if (releasedFlag != nullptr)
            *releasedFlag = true;
    }
    bool IsTileExist(int l, int r, int c) override
    {
        ++asked;
        for (const Tile& t : tiles)
            if (t.level == l && t.row == r && t.col == c)
                return true;
        return false;
    }
    bool ReadTile(int l, int r, int c, GR::tagXTexture* tile) override
    {
        // Counted before the existence check, so a read of a tile the fake does not hold counts
        // too.
        ++reads;
        if (!IsTileExist(l, r, c))
            return false;
        // The size depends on the format: at 16 x 16, RGBA takes 1024 bytes and DXT1 takes 16
        // blocks of 8 bytes, 128 in all.
        const int bytes = GR::XgrGetTextureStorageSize(format, side, side);
        tile->m_nFormat = format;
        tile->m_nWidth = tile->m_nHeight = side;
        tile->m_nByteSize = bytes;
        // The fake keeps no pointer to this buffer; it leaves with the tile.
        tile->m_pPixels = new BYTE[bytes];
        std::memset(tile->m_pPixels, fill, static_cast<size_t>(bytes));
        // The offsets below assume 4 bytes per pixel, so a hole may be asked for only with a
        // 4-byte format. With DXT1 they would run past the 128-byte buffer.
        if (lowerHalfHole) {
            // ABGR keeps alpha in the first byte of a pixel, the other 4-byte layouts in the last.
            // Only alpha is cleared; the colour bytes keep the fill value.
            const int alpha = format == GR::kTextureABGR ? 0 : 3;
            for (int y = 0; y < side / 2; ++y)
                for (int x = 0; x < side; ++x)
                    tile->m_pPixels[(y * side + x) * 4 + alpha] = 0;
        }
        return true;
    }
};

// A KLI file of one DXT5 level record holding only tile (level, row, col),
// 16 x 16 pixels of a picture with varied colours; returns the path.
std::string MakeDxt5File(const std::string& folder, const std::string& name, int level, int row, int col)
{
    const std::string path = folder + "/" + name;
    IO::XKLIFile file(1.0, 18.0);
    // Both corners are the same tile, so the level record covers exactly one. The final 4 is the
    // DXT5 type that ReadTileRGBA later reports in m_nType.
    file.AddLevel(level, row, col, row, col, 16, 16, 4);
    file.Create(path.c_str());
    std::vector<uint8_t> px(16 * 16 * 4);
    // Red wraps modulo 256 (pixel 100 gives 300 - 256 = 44), green falls by one per pixel and blue
    // depends on the column alone. Alpha runs from 128 to 255, so no source pixel is itself
    // transparent, and a shifted or mirrored copy would not match.
    for (int i = 0; i < 256; ++i) {
        px[i * 4 + 0] = static_cast<uint8_t>(i * 3);
        px[i * 4 + 1] = static_cast<uint8_t>(255 - i);
        px[i * 4 + 2] = static_cast<uint8_t>((i % 16) * 16);
        px[i * 4 + 3] = static_cast<uint8_t>(128 + i / 2);
    }
    file.WriteTile(level, row, col, px.data(), GR::kTextureRGBA);
    return path;
}

// The tile's blocks decoded by libsquish in the order the format gives
// (first block row at the top), as bottom-up RGBA rows.
std::vector<uint8_t> DecodeStoredBottomUp(const std::string& path, int level, int row, int col)
{
    IO::XKLIFile file;
    file.Open(path.c_str(), IO::kRSFileRead);
    // Fetches the blocks as stored, so the expected picture already includes the loss from DXT5
    // compression and the tests can compare bytes exactly.
    IO::XKLIReadBuffer raw;
    file.ReadTileRaw(level, row, col, &raw);
    std::vector<uint8_t> topDown(16 * 16 * 4), out(16 * 16 * 4);
    squish::DecompressImage(topDown.data(), 16, 16, raw.m_pData, squish::kDxt5);
    // A row is 16 pixels of 4 bytes, 64 in all. Row 0 of the decoded picture goes to row 15 of the
    // result, row 15 to row 0.
    for (int y = 0; y < 16; ++y)
        std::memcpy(&out[(15 - y) * 64], &topDown[y * 64], 64);
    return out;
}

}  // namespace

// Runs one group through adding, reordering and removing, and follows the revision at each point.
// AddFile leaves the revision alone, while AddProvider raises it by one.
TEST(XKLIProviderGroup, AddingAndTheRevision)
{
    const std::string folder = KLITest::TempFolder("group_add");
    const std::string a = MakeDxt5File(folder, "a.kli", 0, 1, 2);
    DFS::XKLIProviderGroup group("Unknown");
    EXPECT_STREQ(group.GetName(), "Unknown");
    EXPECT_EQ(group.GetRevision(), 0);
    EXPECT_TRUE(group.AddFile(a.c_str(), a.c_str()));
    EXPECT_FALSE(group.AddFile(a.c_str(), a.c_str())) << "a second AddFile of the name";
    // A file that cannot be opened must not leave an entry behind; the count of 1 below shows
    // that.
    EXPECT_FALSE(group.AddFile("missing", (folder + "/none.kli").c_str()));
    EXPECT_EQ(group.GetCount(), 1);
    EXPECT_EQ(group.GetRevision(), 0) << "AddFile leaves the revision";
    EXPECT_FALSE(group.AddProvider("null", nullptr, true, true));
    auto* p = new ProbeProvider;
    EXPECT_TRUE(group.AddProvider("TacchartKLIProvider", p, true, true));
    EXPECT_EQ(group.GetRevision(), 1);
    EXPECT_STREQ(p->GetRegisteredName(), "TacchartKLIProvider");
    // Lives on the stack and is passed as not owned, so the group must never delete it, whether or
    // not it accepts the name.
    ProbeProvider twin;
    EXPECT_FALSE(group.AddProvider("TacchartKLIProvider", &twin, false, true)) << "a registered name";
    EXPECT_FALSE(group.AddProviderStub("TacchartKLIProvider", "", "", ""));
    // The stub is accepted, yet the count below stays at 2: the file and the fake. Stubs are not
    // part of GetCount.
    EXPECT_TRUE(group.AddProviderStub("other", "", "", ""));
    EXPECT_EQ(group.GetCount(), 2);
    EXPECT_EQ(group.GetByName("TacchartKLIProvider"), p);
    EXPECT_EQ(group.IndexOfName(a.c_str()), 0);
    EXPECT_EQ(group.IndexOfName("tacchartKLIProvider"), -1) << "names compare case-sensitively";
    EXPECT_EQ(group.GetAt(2), nullptr);
    EXPECT_FALSE(group.IsProviderType5(0));
    EXPECT_FALSE(group.IsProviderType5("nobody"));

    // One operation with its expected return value and the group's revision after it. The steps
    // share one group, so each builds on the order the earlier ones left, and they cannot be
    // rearranged.
    struct Step {
        const char* label;
        bool (*op)(DFS::XKLIProviderGroup&);
        bool result;
        int revision;
    };
    // With a for the file and p for the fake, the list starts as a, p. MoveDown (0) gives p, a;
    // MoveUp (1) gives a, p; MoveToTop (1) gives p, a; MoveToBottom of p gives a, p again. A step
    // that returns false leaves the revision as it was, and so do the enable switches, which
    // change neither membership nor order.
    const Step steps[] = {
        {"Swap (0, 1)", [](DFS::XKLIProviderGroup& g) { return g.Swap(0, 1); }, false, 1},
        {"MoveDown (0)", [](DFS::XKLIProviderGroup& g) { return g.MoveDown(0); }, true, 2},
        {"MoveDown (1) of two", [](DFS::XKLIProviderGroup& g) { return g.MoveDown(1); }, false, 2},
        {"MoveUp (1)", [](DFS::XKLIProviderGroup& g) { return g.MoveUp(1); }, true, 3},
        {"MoveUp (0)", [](DFS::XKLIProviderGroup& g) { return g.MoveUp(0); }, false, 3},
        {"MoveToTop (1)", [](DFS::XKLIProviderGroup& g) { return g.MoveToTop(1); }, true, 4},
        {"MoveToBottom by name", [](DFS::XKLIProviderGroup& g) { return g.MoveToBottom("TacchartKLIProvider"); }, true, 5},
        {"Swap (1, 1)", [](DFS::XKLIProviderGroup& g) { return g.Swap(1, 1); }, true, 6},
        {"SetEnabled leaves it", [](DFS::XKLIProviderGroup& g) { g.SetEnabled(0, false); return !g.IsAllEnabled(); }, true, 6},
        {"SetAllEnabled", [](DFS::XKLIProviderGroup& g) { g.SetAllEnabled(true); return g.IsAllEnabled(); }, true, 6},
        {"RemoveByName unknown", [](DFS::XKLIProviderGroup& g) { return g.RemoveByName("nobody"); }, false, 6},
        {"RemoveAt (5)", [](DFS::XKLIProviderGroup& g) { return g.RemoveAt(5); }, false, 6},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.label);
        EXPECT_EQ(s.op(group), s.result);
        EXPECT_EQ(group.GetRevision(), s.revision);
    }
    EXPECT_EQ(group.GetAt(1), p) << "MoveToTop, then MoveToBottom of it";
    // Removing an entry counts as a change too, so the revision goes from 6 to 7.
    EXPECT_TRUE(group.RemoveByName(a.c_str()));
    EXPECT_EQ(group.GetRevision(), 7);
    EXPECT_EQ(group.GetCount(), 1);
}

// An owned provider is deleted with the group's entry, a foreign one is only forgotten. RemoveAll
// also sets the revision back to 0 where RemoveByName raises it.
TEST(XKLIProviderGroup, RemoveAllReleasesOnlyOwnedProviders)
{
    // Declared before the providers, so both flags still exist when the destructors write to them.
    bool ownedGone = false, foreignGone = false;
    auto* owned = new ProbeProvider;
    owned->releasedFlag = &ownedGone;
    ProbeProvider foreign;
    foreign.releasedFlag = &foreignGone;
    {
        // The inner scope ends the group's life before the flags are read, so the foreign provider
        // has to survive both RemoveAll and the group's destructor.
        DFS::XKLIProviderGroup group("g");
        group.AddProvider("owned", owned, true, true);
        group.AddProvider("foreign", &foreign, false, true);
        EXPECT_EQ(group.GetRevision(), 2);
        group.RemoveAll();
        EXPECT_EQ(group.GetRevision(), 0);
        EXPECT_EQ(group.GetCount(), 0);
        EXPECT_TRUE(group.IsAllEnabled()) << "an empty group";
    }
    EXPECT_TRUE(ownedGone);
    EXPECT_FALSE(foreignGone);
    // The foreign fake is destroyed at the end of the test; with the pointer cleared, its
    // destructor no longer writes the flag.
    foreign.releasedFlag = nullptr;
}

// Each fake fills its tiles with a different byte, so the first byte of a result names its source.
// Those bytes are also the alpha values and are not zero, so these tiles have no holes and nothing
// is merged from later providers.
TEST(XKLIProviderGroup, ReadTileFromTheFirstProviderThatDelivers)
{
    DFS::XKLIProviderGroup group("g");
    // Starts at a value that cannot be the answer, to show that a failed read writes -1 and does
    // not leave the variable alone.
    int revision = 7;
    EXPECT_EQ(group.ReadTile(1, 0, 0, &revision), nullptr);
    EXPECT_EQ(revision, -1);

    auto* first = new ProbeProvider;
    first->tiles = {{1, 0, 0}};
    first->fill = 0x11;
    auto* second = new ProbeProvider;
    second->tiles = {{1, 0, 0}, {1, 0, 1}};
    second->fill = 0x22;
    auto* third = new ProbeProvider;
    third->tiles = {{1, 0, 0}, {1, 0, 1}};
    third->fill = 0x33;
    group.AddProvider("first", first, true, true);
    // Added disabled although it holds both tiles. If the switch were ignored, the read of column
    // 1 would return 0x22 instead of 0x33.
    group.AddProvider("second", second, true, false);
    group.AddProvider("third", third, true, true);

    EXPECT_EQ(group.ReadTile(1, 5, 5, &revision), nullptr);
    EXPECT_EQ(revision, -1);
    struct Case {
        const char* label;
        bool firstEnabled;
        int col;
        uint8_t fill;
    };
    const Case cases[] = {
        {"first holds it", true, 0, 0x11},
        {"only the third (second disabled)", true, 1, 0x33},
        {"first disabled", false, 0, 0x33},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Enabling does not touch the revision, so it stays at 3, one for each AddProvider call,
        // through all the cases.
        group.SetEnabled("first", c.firstEnabled);
        GR::XTexturePtr tile(group.ReadTile(1, 0, c.col, &revision));
        ASSERT_NE(tile, nullptr);
        EXPECT_EQ(tile->m_pPixels[0], c.fill);
        // ProbeProvider::ReadTile sets neither the filter nor the wrap mode, so these values do
        // not come from the provider.
        EXPECT_EQ(tile->m_nFilterType, 1);
        EXPECT_EQ(tile->m_nWrapMode, 0x812F);
        EXPECT_EQ(revision, 3);
    }
    EXPECT_EQ(second->asked.load(), 0) << "a disabled provider is never asked";
    EXPECT_EQ(second->reads.load(), 0);
}

// A DXT1 base tile has no alpha byte per pixel to search for holes, so the group hands it out
// without looking further.
TEST(XKLIProviderGroup, CompressedBaseTileComesBackUnchanged)
{
    DFS::XKLIProviderGroup group("g");
    auto* base = new ProbeProvider;
    base->format = GR::kTextureDXT1;
    base->tiles = {{2, 1, 1}};
    // Holds the same tile as RGBA. Had the group merged the two, the format or the byte size would
    // differ from the DXT1 values expected below.
    auto* later = new ProbeProvider;
    later->tiles = {{2, 1, 1}};
    group.AddProvider("base", base, true, true);
    group.AddProvider("later", later, true, true);
    int revision = 0;
    GR::XTexturePtr tile(group.ReadTile(2, 1, 1, &revision));
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->m_nFormat, GR::kTextureDXT1);
    EXPECT_EQ(tile->m_nByteSize, 128);
    EXPECT_EQ(later->reads.load(), 0) << "the later provider is not read";
}

// Holes of a 4-byte base tile are filled from a later provider: from the part
// of the parent that covers the tile (enlarged by nearest pixel), or from the
// tile itself at the wanted level (a DXT tile, converted first), in the base
// tile's own layout.
TEST(XKLIProviderGroup, HolesFilledInTheBaseLayout)
{
    const std::string folder = KLITest::TempFolder("group_fill");
    // Tile (1, 3, 5): its parent (0, 1, 2); column odd = east half, row odd =
    // north half, i.e. memory rows 8..15 of the bottom-up parent.
    const std::string parentFile = MakeDxt5File(folder, "parent.kli", 0, 1, 2);
    // Holds the wanted tile itself, where the parent file holds only the tile one level up: row 3
    // / 2 = 1 and column 5 / 2 = 2.
    const std::string sameFile = MakeDxt5File(folder, "same.kli", 1, 3, 5);
    const std::vector<uint8_t> parent = DecodeStoredBottomUp(parentFile, 0, 1, 2);
    const std::vector<uint8_t> same = DecodeStoredBottomUp(sameFile, 1, 3, 5);

    struct Case {
        const char* label;
        int format;
        bool fromParent;
        int r, g, b, a;  ///< byte positions of the channels in the base layout
    };
    // The expected pictures are RGBA, so each case says where those four channels land. In BGRA,
    // for example, red is byte 2 of a pixel and blue is byte 0.
    const Case cases[] = {
        {"BGRA base, parent", GR::kTextureBGRA, true, 2, 1, 0, 3},
        {"RGBA base, parent", GR::kTextureRGBA, true, 0, 1, 2, 3},
        {"ABGR base, parent", GR::kTextureABGR, true, 3, 2, 1, 0},
        {"BGRA base, DXT5 tile at the level", GR::kTextureBGRA, false, 2, 1, 0, 3},
        {"ABGR base, DXT5 tile at the level", GR::kTextureABGR, false, 3, 2, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        DFS::XKLIProviderGroup group("g");
        auto* base = new ProbeProvider;
        base->format = c.format;
        base->tiles = {{1, 3, 5}};
        base->lowerHalfHole = true;
        base->fill = 0x5A;
        // Added first, which makes it the base tile; the file comes second and is used only to
        // fill the holes.
        group.AddProvider("base", base, true, true);
        const std::string& path = c.fromParent ? parentFile : sameFile;
        ASSERT_TRUE(group.AddFile(path.c_str(), path.c_str()));
        int revision = 0;
        GR::XTexturePtr tile(group.ReadTile(1, 3, 5, &revision));
        ASSERT_NE(tile, nullptr);
        // One for AddProvider and nothing for AddFile.
        EXPECT_EQ(revision, 1);
        EXPECT_EQ(tile->m_nFormat, c.format);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const uint8_t* d = &tile->m_pPixels[(y * 16 + x) * 4];
                // The fake cleared alpha in rows 0 to 7 only. Rows 8 to 15 are opaque in the base
                // and must keep its bytes, even though the later provider has pixels for them.
                if (y >= 8) {
                    ASSERT_EQ(d[0], 0x5A) << "upper half untouched at " << x << "," << y;
                    ASSERT_EQ(d[c.a], 0x5A);
                    continue;
                }
                // Tile (3, 5) is the north-east quarter of its parent, which begins at row 8,
                // column 8. One parent pixel fills a 2 x 2 block: x = 9, y = 5 reads parent column
                // 8 + 4 = 12 and row 8 + 2 = 10. A tile of the wanted level is copied pixel for
                // pixel.
                const uint8_t* s = c.fromParent ? &parent[((8 + y / 2) * 16 + 8 + x / 2) * 4] : &same[(y * 16 + x) * 4];
                ASSERT_EQ(d[c.r], s[0]) << x << "," << y;
                ASSERT_EQ(d[c.g], s[1]) << x << "," << y;
                ASSERT_EQ(d[c.b], s[2]) << x << "," << y;
                ASSERT_EQ(d[c.a], s[3]) << x << "," << y;
            }
    }
}

// A base tile whose byte size is too small for its width, height and format must not be scanned
// for holes, since the scan would read past the stated size.
TEST(XKLIProviderGroup, ShortBaseTileIsReturnedAsItIs)
{
    class ShortProvider : public ProbeProvider {
    public:
        bool ReadTile(int l, int r, int c, GR::tagXTexture* tile) override
        {
            // The full 1024-byte buffer is still allocated and filled; only the stated size is
            // lowered afterwards.
            const bool ok = ProbeProvider::ReadTile(l, r, c, tile);
            if (ok)
                tile->m_nByteSize = 16;  // fewer than 16 x 16 x 4
            return ok;
        }
    };
    DFS::XKLIProviderGroup group("g");
    auto* base = new ShortProvider;
    base->tiles = {{0, 0, 0}};
    // Gives the group a reason to read the later provider, so zero reads there show that the size
    // check came first.
    base->lowerHalfHole = true;
    auto* later = new ProbeProvider;
    later->tiles = {{0, 0, 0}};
    group.AddProvider("base", base, true, true);
    group.AddProvider("later", later, true, true);
    int revision = 0;
    GR::XTexturePtr tile(group.ReadTile(0, 0, 0, &revision));
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(later->reads.load(), 0);
}

// Unlike the hole filling in ReadTile, this lookup may answer from a higher tile alone, and it
// returns the covering part at its own size without enlarging it.
TEST(XKLIProviderGroup, ReadTileOrAncestorCutsTheCoveringPart)
{
    const std::string folder = KLITest::TempFolder("group_ancestor");
    const std::string parentFile = MakeDxt5File(folder, "parent.kli", 0, 1, 2);
    const std::vector<uint8_t> parent = DecodeStoredBottomUp(parentFile, 0, 1, 2);
    DFS::XKLIProviderGroup group("g");
    ASSERT_TRUE(group.AddFile("p", parentFile.c_str()));
    int revision = 5;
    // The parent of (1, 0, 0) is (0, 0, 0), which the file does not hold, so there is no ancestor
    // to cut from.
    EXPECT_EQ(group.ReadTileOrAncestor(1, 0, 0, &revision), nullptr);
    EXPECT_EQ(revision, -1);
    GR::XTexturePtr tile(group.ReadTileOrAncestor(1, 3, 5, &revision));
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(revision, 0);
    EXPECT_EQ(tile->m_nFormat, GR::kTextureRGBA);
    // One level up, a tile covers a quarter of a 16 x 16 picture, hence 8 x 8. Two levels up it
    // would be 4 x 4.
    ASSERT_EQ(tile->m_nWidth, 8);
    ASSERT_EQ(tile->m_nHeight, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            ASSERT_EQ(0, std::memcmp(&tile->m_pPixels[(y * 8 + x) * 4], &parent[((8 + y) * 16 + 8 + x) * 4], 4));
    // When the tile itself exists, nothing is cut and the whole 16 x 16 picture comes back.
    GR::XTexturePtr whole(group.ReadTileOrAncestor(0, 1, 2, &revision));
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(0, std::memcmp(whole->m_pPixels, parent.data(), parent.size()));

    int w = 0, h = 0;
    // The pixels come as an array the caller has to free, hence the array form of unique_ptr.
    std::unique_ptr<uint8_t[]> px(group.ReadTileDecoded(0, 1, 2, &w, &h));
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(0, std::memcmp(px.get(), parent.data(), parent.size()));
    // Decoded and RGBA reads answer for the exact tile only; the parent that served
    // ReadTileOrAncestor does not count here.
    EXPECT_EQ(group.ReadTileDecoded(1, 3, 5, &w, &h), nullptr);
    IO::XKLIReadBuffer buffer;
    EXPECT_TRUE(group.ReadTileRGBA(0, 1, 2, &buffer));
    EXPECT_EQ(buffer.m_nType, 4);
    EXPECT_FALSE(group.ReadTileRGBA(1, 3, 5, &buffer));
    EXPECT_TRUE(group.IsTileOrAncestorExist(1, 3, 5));
    EXPECT_FALSE(group.IsTileExist(1, 3, 5));
    EXPECT_FALSE(group.IsTileExist(-1, 0, 0));
}

// Loader threads read one group while another thread reorders it and toggles
// a provider: each tile comes from the provider that was first under the
// revision it reports.
TEST(XKLIProviderGroup, ConcurrentReadsSeeTheRevisionTheyWereComposedUnder)
{
    const std::string folder = KLITest::TempFolder("group_threads");
    // Writes a file whose sixteen tiles all consist of one repeated byte. An 8 x 8 DXT1 tile is 4
    // blocks of 8 bytes, 32 in all, and WriteTileRaw stores them as given, so the first byte of a
    // tile read back tells which file it came from.
    auto make = [&](const std::string& name, uint8_t value) {
        const std::string path = folder + "/" + name;
        IO::XKLIFile file(1.0, 18.0);
        file.AddLevel(2, 0, 0, 3, 3, 8, 8, 1);
        file.Create(path.c_str());
        std::vector<uint8_t> blocks(32, value);
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                file.WriteTileRaw(2, r, c, blocks.data());
        return path;
    };
    DFS::XKLIProviderGroup group("g");
    ASSERT_TRUE(group.AddFile("A", make("a.kli", 0xAA).c_str()));
    ASSERT_TRUE(group.AddFile("B", make("b.kli", 0xBB).c_str()));
    auto* idle = new ProbeProvider;  // holds nothing; toggled on and off
    group.AddProvider("idle", idle, true, true);
    ASSERT_EQ(group.GetRevision(), 1);
    // MoveDown (0) swaps A and B: at odd revisions A is first, at even B.
    std::atomic<bool> stop{false};
    // The readers only count and the main thread asserts after the joins, so no assertion runs
    // inside a worker thread.
    std::atomic<int> wrong{0}, tiles{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 2; ++t)
        readers.emplace_back([&, t] {
            // A reader makes at least 50 reads even if the mutator finishes first, and the break
            // ends it after 2002 reads if the mutator is slow.
            for (int i = 0; !stop || i < 50; ++i) {
                int revision = -1;
                // Both coordinates stay within 0 to 3, where both files have every tile, so a null
                // result is an error and not a gap in the data.
                const GR::XTexturePtr tile(group.ReadTile(2, i % 4, (i + t) % 4, &revision));
                // Tile and revision must belong together: if the group were reordered between
                // choosing the source and reporting the revision, the parity would not fit the
                // byte.
                if (tile == nullptr || revision < 1 || tile->m_pPixels[0] != (revision % 2 == 1 ? 0xAA : 0xBB))
                    ++wrong;
                ++tiles;
                if (i > 2000)
                    break;
            }
        });
    std::thread mutator([&] {
        for (int i = 0; i < 300; ++i) {
            // Each call raises the revision by one and exchanges A and B, which keeps the parity
            // rule true. The enable switch below leaves the revision alone and so cannot disturb
            // it.
            group.MoveDown(0);
            group.SetEnabled("idle", i % 2 == 0);
            group.IsAllEnabled();
        }
        stop = true;
    });
    mutator.join();
    for (std::thread& th : readers)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
    // Without any reads the check for wrong tiles would pass while proving nothing.
    EXPECT_GT(tiles.load(), 0);
}
