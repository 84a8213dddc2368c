/*
 * Exercises the provider base class, first through its defaults and then through a fake subclass
 * that overrides just the existence and read calls. The inherited ancestor search runs on the
 * first override. ReadTileRGBA runs on the second: it takes the texture that ReadTile filled and
 * adopts, decodes or converts its pixels into the caller's buffer. The fake records what it was
 * asked and which block it handed out, so the tests can check the search path and the handover of
 * memory as well as the results.
 */
#include "Source/QOVdfs/XKLIProviderBase.h"

#include "Source/QOVgr/XTexture.h"
#include "drawing/XDXT1.h"
#include "tests/Source/QOVdfs/KLITestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <tuple>
#include <vector>

using namespace Veltrane::QOV;

namespace {

// A provider whose tiles exist where `exists` says and whose ReadTile hands
// out a copy of `tile`, recording every existence question.
class FakeProvider : public DFS::XKLIProviderBase {
public:
    std::function<bool(int, int, int)> exists = [](int, int, int) { return false; };
    std::vector<std::tuple<int, int, int>> asked;
    // The declared byteSize is kept apart from the bytes themselves, and a format of 0 makes
    // ReadTile fail.
    int format = 0, width = 0, height = 0, byteSize = 0;
    std::vector<uint8_t> bytes;
    BYTE* lastHanded = nullptr;
    bool withPixels = true;

    bool IsTileExist(int l, int r, int c) override
    {
        asked.emplace_back(l, r, c);
        return exists(l, r, c);
    }
    bool ReadTile(int, int, int, GR::tagXTexture* tile) override
    {
        if (format == 0)
            return false;
        tile->m_nFormat = format;
        tile->m_nWidth = width;
        tile->m_nHeight = height;
        tile->m_nByteSize = byteSize;
        if (withPixels) {
            // A fresh array for each read lets the receiver take the block over without touching
            // the fake's own bytes.
            tile->m_pPixels = new BYTE[bytes.size()];
            std::memcpy(tile->m_pPixels, bytes.data(), bytes.size());
        }
        // Only the address is kept, for comparison; the fake never frees or reads through it.
        lastHanded = tile->m_pPixels;
        return true;
    }
};

}  // namespace

TEST(XKLIProviderBase, BaseDefaults)
{
    DFS::XKLIProviderBase base;
    EXPECT_EQ(base.GetProviderType(), DFS::eProviderBase);
    EXPECT_EQ(base.GetLevelSet(), nullptr);
    EXPECT_STREQ(base.GetName(), "Unknown XKLIProvider");
    EXPECT_STREQ(base.GetInfoText(), "");
    EXPECT_STREQ(base.GetRegisteredName(), "");
    EXPECT_FALSE(base.IsCacheEnabled());
    base.SetRegisteredName("a");
    base.SetCaching(true, "/cache");
    EXPECT_STREQ(base.GetRegisteredName(), "a");
    EXPECT_TRUE(base.IsCacheEnabled());
    EXPECT_STREQ(base.GetCacheFolder(), "/cache");
    // With no subclass to supply pixels, the four read calls report failure, by false or by a null
    // pointer.
    GR::tagXTexture tile;
    EXPECT_FALSE(base.ReadTile(0, 0, 0, &tile));
    int w = 0, h = 0;
    EXPECT_EQ(base.ReadTileDecoded(0, 0, 0, &w, &h), nullptr);
    IO::XKLIReadBuffer buffer;
    EXPECT_FALSE(base.ReadTileRaw(0, 0, 0, &buffer));
    EXPECT_FALSE(base.ReadTileRGBA(0, 0, 0, &buffer));
}

TEST(XKLIProviderBase, AncestorSearch)
{
    struct Case {
        const char* label;
        int level, row, col;
        bool expected;
    };
    DFS::XKLIProviderBase base;
    // The plain base class answers true for the levels tried from 0 up and false for a negative
    // one.
    const Case baseCases[] = {{"level 0", 0, 0, 0, true}, {"level 7", 7, 100, 200, true}, {"level -1", -1, 0, 0, false}};
    for (const Case& c : baseCases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(base.IsTileOrAncestorExist(c.level, c.row, c.col), c.expected);
    }

    FakeProvider only3;
    // Each step to the parent halves row and column, rounding down: (13, 22) at level 5 becomes
    // (6, 11) at level 4 and (3, 5) at level 3. The search asks for the tile itself first and
    // stops at the first hit, so levels 2 to 0 are not asked.
    only3.exists = [](int l, int r, int c) { return l == 3 && r == 3 && c == 5; };
    EXPECT_TRUE(only3.IsTileOrAncestorExist(5, 13, 22));
    const std::vector<std::tuple<int, int, int>> path = {{5, 13, 22}, {4, 6, 11}, {3, 3, 5}};
    EXPECT_EQ(only3.asked, path);
    only3.asked.clear();
    // A search without a hit ends after level 0, and starting above level 3 it never meets the one
    // existing tile.
    EXPECT_FALSE(only3.IsTileOrAncestorExist(2, 1, 2));
    EXPECT_EQ(only3.asked.size(), 3u) << "levels 2, 1 and 0";
}

TEST(XKLIProviderBase, ReadTileRGBAAdoptsFourBytePixels)
{
    for (int format : {GR::kTextureRGBA, GR::kTextureBGRA}) {
        SCOPED_TRACE(format);
        FakeProvider p;
        p.format = format;
        p.width = 4;
        p.height = 2;
        p.byteSize = 32;
        for (int i = 0; i < 32; ++i)
            p.bytes.push_back(static_cast<uint8_t>(i));
        IO::XKLIReadBuffer buffer;
        // The buffer already holds a block that would be large enough for the 4 * 2 * 4 = 32
        // bytes. The capacity of 32 afterwards shows that this block was replaced, not filled.
        ASSERT_TRUE(buffer.Reserve(1000));
        ASSERT_TRUE(p.ReadTileRGBA(0, 0, 0, &buffer));
        EXPECT_EQ(buffer.m_pData, p.lastHanded) << "the tile's own block, not a copy";
        EXPECT_EQ(buffer.m_nCapacity, 32);
        EXPECT_EQ(buffer.m_nType, 0);
        EXPECT_EQ(buffer.m_nWidth, 4);
        EXPECT_EQ(buffer.m_nHeight, 2);
        EXPECT_EQ(0, std::memcmp(buffer.m_pData, p.bytes.data(), 32)) << "bytes unchanged, BGRA stays BGRA";
    }
}

TEST(XKLIProviderBase, ReadTileRGBADecodesDxt1AndReusesTheBlock)
{
    FakeProvider p;
    p.format = GR::kTextureDXT1;
    p.width = p.height = 256;
    const std::vector<uint8_t> px = KLITest::MarkerPicture(256, 256);
    p.bytes.resize(32768);
    XDXT1CompressImage(4, px.data(), 256, 256, p.bytes.data());
    p.byteSize = 32768;
    IO::XKLIReadBuffer buffer;
    ASSERT_TRUE(p.ReadTileRGBA(0, 0, 0, &buffer));
    EXPECT_EQ(buffer.m_nCapacity, 262144);
    // Type 1 marks pixels that came from DXT1; the adopted four-byte tiles report 0.
    EXPECT_EQ(buffer.m_nType, 1);
    // The expected pixels come from decoding the same blocks directly, not from the source
    // picture, because DXT1 is lossy. Four bytes a pixel make 256 * 256 * 4 = 262144.
    std::vector<uint8_t> expected(262144);
    XDXT1DecompressImage(p.bytes.data(), 256, 256, 4, expected.data());
    EXPECT_EQ(0, std::memcmp(buffer.m_pData, expected.data(), expected.size()));

    BYTE* const block = buffer.m_pData;
    // A 64 x 64 tile needs 16 * 16 blocks of 8 bytes, 2048 in all. The first 2048 bytes of the old
    // tile serve as its blocks, since any DXT1 block decodes. After the read m_nSize tells how
    // much of the block is valid, 16384 bytes, while m_nCapacity stays at the allocated size.
    p.width = p.height = 64;
    p.byteSize = 2048;
    p.bytes.resize(2048);
    ASSERT_TRUE(p.ReadTileRGBA(0, 0, 0, &buffer));
    EXPECT_EQ(buffer.m_pData, block) << "the larger block is reused";
    EXPECT_EQ(buffer.m_nCapacity, 262144);
    EXPECT_EQ(buffer.m_nWidth, 64);
    EXPECT_EQ(buffer.m_nSize, 64 * 64 * 4);
}

TEST(XKLIProviderBase, ReadTileRGBAConvertsOtherLayouts)
{
    // One pixel with R = 10, G = 20, B = 30, A = 40 in each layout.
    struct Case {
        int format;
        std::vector<uint8_t> pixel;
        std::vector<uint8_t> rgba;
    };
    // Layouts without an alpha channel come out opaque, with alpha 255, and grey is repeated in
    // the three colours.
    const Case cases[] = {
        {GR::kTextureGrey, {10}, {10, 10, 10, 255}},
        {GR::kTextureRGB, {10, 20, 30}, {10, 20, 30, 255}},
        {GR::kTextureBGR, {30, 20, 10}, {10, 20, 30, 255}},
        {GR::kTextureARGB, {40, 10, 20, 30}, {10, 20, 30, 40}},
        {GR::kTextureABGR, {40, 30, 20, 10}, {10, 20, 30, 40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        FakeProvider p;
        p.format = c.format;
        p.width = 2;
        p.height = 1;
        p.bytes = c.pixel;
        // The pixel is stored twice, so the second one comes out right only if the converter steps
        // by the source's pixel size when reading and by four when writing.
        p.bytes.insert(p.bytes.end(), c.pixel.begin(), c.pixel.end());
        p.byteSize = static_cast<int>(p.bytes.size());
        IO::XKLIReadBuffer buffer;
        ASSERT_TRUE(p.ReadTileRGBA(0, 0, 0, &buffer));
        EXPECT_EQ(buffer.m_nType, 0);
        ASSERT_EQ(buffer.m_nSize, 8);
        EXPECT_EQ(std::vector<uint8_t>(buffer.m_pData, buffer.m_pData + 4), c.rgba);
        EXPECT_EQ(std::vector<uint8_t>(buffer.m_pData + 4, buffer.m_pData + 8), c.rgba);
    }
}

// A tile without pixels, or with fewer bytes than its format needs, used to
// be reported as read over an unfilled or short buffer.
TEST(XKLIProviderBase, ReadTileRGBARefusesShortOrEmptyTiles)
{
    struct Case {
        const char* label;
        int format, byteSize;
        bool withPixels;
    };
    // The tiles are 2 x 2, so the short cases are one byte under the need: 16 for RGBA, 8 for a
    // DXT1 block, 12 for RGB and 16 for a DXT5 block. Format 8 is refused although 64 bytes would
    // be plenty, so there the format decides and not the size.
    const Case cases[] = {
        {"RGBA short", GR::kTextureRGBA, 15, true},  {"DXT1 short", GR::kTextureDXT1, 7, true},
        {"RGB short", GR::kTextureRGB, 11, true},    {"no pixels", GR::kTextureBGRA, 16, false},
        {"format 8", 8, 64, true},                   {"DXT5 short", GR::kTextureDXT5, 15, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FakeProvider p;
        p.format = c.format;
        p.width = p.height = 2;
        p.byteSize = c.byteSize;
        // The array is as long as the declared size, so the fake's own copy stays within bounds
        // even in the short cases.
        p.bytes.assign(static_cast<size_t>(c.byteSize), 0x55);
        p.withPixels = c.withPixels;
        IO::XKLIReadBuffer buffer;
        EXPECT_FALSE(p.ReadTileRGBA(0, 0, 0, &buffer));
    }
}
