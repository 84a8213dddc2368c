/*
 * Checks a single KLI provider in its two ways of working: mode 1 reads tiles from an opened file,
 * mode 2 only answers existence questions from a capabilities document. Mode 0 means that nothing
 * is open. A provider holds one source at a time, so a second open of either kind is refused until
 * Close returns it to mode 0. The tests write their own small file or document first and then
 * compare the answers with the rectangle of tiles it declares.
 */
#include "Source/QOVdfs/XKLIProvider.h"

#include "Source/QOVdfs/XKLICapabilities.h"
#include "Source/QOVdfs/XKLIFile.h"
#include "Source/QOVgr/XTexture.h"
#include "tests/Source/QOVdfs/KLITestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Veltrane::QOV;

namespace {

// A KLI file with level 3 covering LL (2, 5) .. UR (3, 7), DXT1 8 x 8.
std::string MakeFile(const std::string& folder)
{
    const std::string path = folder + "/p.kli";
    IO::XKLIFile file(1.0, 18.0);
    // The corners are inclusive, so the record covers two rows and three columns. The loops below
    // write all six tiles, which leaves no declared tile without data.
    file.AddLevel(3, 2, 5, 3, 7, 8, 8, 1);
    file.Create(path.c_str());
    const std::vector<uint8_t> px = KLITest::MarkerPicture(8, 8);
    for (int r = 2; r <= 3; ++r)
        for (int c = 5; c <= 7; ++c)
            file.WriteTile(3, r, c, px.data(), GR::kTextureRGBA);
    return path;
}

}  // namespace

TEST(XKLIProvider, OpenCases)
{
    const std::string folder = KLITest::TempFolder("provider");
    const std::string good = MakeFile(folder);
    std::vector<uint8_t> bytes = KLITest::ReadFile(good);
    // Only the first byte changes, so a refusal can come only from the file's magic and not from
    // damage further on.
    bytes[0] = 'X';
    const std::string badMagic = folder + "/bad.kli";
    KLITest::WriteFile(badMagic, bytes);
    struct Case {
        const char* label;
        std::string path;
        bool ok;
    };
    const Case cases[] = {
        {"missing path", folder + "/missing.kli", false},
        {"wrong magic", badMagic, false},
        {"a KLI file", good, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        DFS::XKLIProvider provider;
        EXPECT_EQ(provider.Open(c.path.c_str()), c.ok);
        // A failed Open must leave the provider as if it had never been tried: mode 0, an empty
        // name and no level set.
        EXPECT_EQ(provider.GetMode(), c.ok ? 1 : 0);
        EXPECT_STREQ(provider.GetName(), c.ok ? c.path.c_str() : "");
        EXPECT_EQ(provider.GetLevelSet() != nullptr, c.ok);
        if (c.ok)
            EXPECT_FALSE(provider.Open(c.path.c_str())) << "a second Open";
    }
}

// Asks the same four places through every read method, so that existence and reading cannot
// disagree about the covered rectangle.
TEST(XKLIProvider, ReadsInModeOneOnly)
{
    const std::string folder = KLITest::TempFolder("provider_reads");
    const std::string path = MakeFile(folder);
    DFS::XKLIProvider provider;
    EXPECT_EQ(provider.GetProviderType(), DFS::eProviderKLI);
    ASSERT_TRUE(provider.Open(path.c_str()));
    struct Case {
        const char* label;
        int level, row, col;
        bool exists;
    };
    // Rows 2 to 3 and columns 5 to 7 of level 3 exist. Row 4 is one past the upper edge, and level
    // 2 has no record at all.
    const Case cases[] = {{"inside", 3, 3, 6, true}, {"corner", 3, 2, 5, true}, {"row above", 3, 4, 6, false},
                          {"other level", 2, 3, 6, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(provider.IsTileExist(c.level, c.row, c.col), c.exists);
        const GR::XTexturePtr tile(new GR::tagXTexture);
        EXPECT_EQ(provider.ReadTile(c.level, c.row, c.col, tile.get()), c.exists);
        if (c.exists)
            EXPECT_EQ(tile->m_nFormat, GR::kTextureDXT1);
        int w = 0, h = 0;
        std::unique_ptr<uint8_t[]> px(provider.ReadTileDecoded(c.level, c.row, c.col, &w, &h));
        EXPECT_EQ(px != nullptr, c.exists);
        IO::XKLIReadBuffer buffer;
        EXPECT_EQ(provider.ReadTileRaw(c.level, c.row, c.col, &buffer), c.exists);
        EXPECT_EQ(provider.ReadTileRGBA(c.level, c.row, c.col, &buffer), c.exists);
        // The buffer reports the type of the level record, 1 for DXT1, even after ReadTileRGBA.
        if (c.exists)
            EXPECT_EQ(buffer.m_nType, 1);
        // Two levels down, rows and columns are four times as large, so (5, 12, 24) leads back to
        // (3, 3, 6). The case of level 2 becomes (4, 12, 24), whose level-3 ancestor (6, 12) lies
        // outside the rectangle, so it stays false.
        EXPECT_EQ(provider.IsTileOrAncestorExist(c.level + 2, c.row * 4, c.col * 4), c.exists);
    }
    provider.Close();
    EXPECT_EQ(provider.GetMode(), 0);
    EXPECT_EQ(provider.GetLevelSet(), nullptr);
    EXPECT_FALSE(provider.IsTileExist(3, 3, 6));
    EXPECT_STREQ(provider.GetName(), "");
    EXPECT_TRUE(provider.Open(path.c_str())) << "reusable after Close";
}

// A capabilities document lists level rectangles but carries no tile data, so existence can be
// answered while every kind of read fails.
TEST(XKLIProvider, ModeTwoAnswersFromACapabilitiesDocument)
{
    const std::string folder = KLITest::TempFolder("provider_caps");
    IO::XKLILevelInfo r;
    r.m_nLevel = 3;
    r.m_nRowLL = 2;
    r.m_nColLL = 5;
    r.m_nRowUR = 3;
    r.m_nColUR = 7;
    XArray<IO::XKLILevelInfo*> levels;
    // The array holds a pointer to the local record, which therefore has to stay alive until the
    // document is saved.
    levels.Add(&r);
    DFS::XKLICapabilities writer;
    writer.AddEntry("remote set", &levels);
    const std::string doc = folder + "/caps.xml";
    ASSERT_TRUE(writer.Save(doc.c_str()));

    DFS::XKLIProvider provider;
    EXPECT_FALSE(provider.OpenCapabilities(doc.c_str(), 1)) << "only modes 2 and 3";
    EXPECT_FALSE(provider.OpenCapabilities((folder + "/none.xml").c_str()));
    // Without a second argument the document is opened in mode 2. The two refused calls before it
    // must not have left the provider occupied.
    ASSERT_TRUE(provider.OpenCapabilities(doc.c_str()));
    EXPECT_EQ(provider.GetMode(), 2);
    EXPECT_TRUE(provider.IsTileExist(3, 3, 7));
    EXPECT_FALSE(provider.IsTileExist(3, 4, 7));
    EXPECT_EQ(provider.GetLevelSet(), nullptr);
    const GR::XTexturePtr tile(new GR::tagXTexture);
    EXPECT_FALSE(provider.ReadTile(3, 3, 7, tile.get())) << "reads fail in mode 2";
    int w = 0, h = 0;
    EXPECT_EQ(provider.ReadTileDecoded(3, 3, 7, &w, &h), nullptr);
    IO::XKLIReadBuffer buffer;
    EXPECT_FALSE(provider.ReadTileRaw(3, 3, 7, &buffer));
    // A valid file is refused only because the document is still open; the OpenCases test shows
    // that such a file opens in a fresh provider.
    EXPECT_FALSE(provider.Open(MakeFile(folder).c_str())) << "a document is held";
    provider.Close();
    EXPECT_FALSE(provider.IsTileExist(3, 3, 7));
}
