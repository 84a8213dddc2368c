/*
 * Checks providers of place names, alone and combined in a group. A query appends the names of one
 * quarter of a tile to a shared array and adds one draw record per provider, which marks that
 * provider's share of the array and carries its colour. The level limits decide whether a provider
 * takes part at all. The name files are built by the project's own writer, so the tests need no
 * stored data.
 */
#include "Source/QOVdfs/XKLPProvider.h"

#include "tools/pname/XPNameWriter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include "tests/support/TestTemp.h"

namespace Veltrane::QOV::DFS {
namespace {

std::string NamesFile(const std::string& name, const std::vector<PName::tagEntry>& entries)
{
    const std::string path = (QovTest::ProcessFolder("klp") / name).string();
    std::string error;
    // A non-fatal check, because the fatal form cannot be used in a function that returns a value.
    EXPECT_TRUE(PName::WriteFile(path, entries, error)) << error;
    return path;
}

// Two names in the south-west quarter of level-0 tile (7, 17): 126..135 E, 36..45 N.
const std::vector<PName::tagEntry> kSeoul = {{126.98, 37.57, "Seoul"}, {129.5, 38.2, "Sokcho"}};

// A level range and one level to try it on. Both ends are inclusive, and -1 leaves an end open.
struct Range {
    int lo, hi, level;
    bool accepted;
};

TEST(XKLPProviderTest, LevelRangesAndOutputs)
{
    const std::string path = NamesFile("korea.klp", kSeoul);
    const Range cases[] = {{-1, -1, 9, true}, {5, -1, 0, true}, {-1, 5, 9, true},
                           {5, 8, 4, false}, {5, 8, 5, true}, {5, 8, 8, true}, {5, 8, 9, false}};
    for (const Range& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lo << ".." << c.hi << " at " << c.level);
        XKLPProvider p;
        ASSERT_TRUE(p.Open(path.c_str(), 14, c.lo, c.hi, 0.2, 0.4, 0.6));
        XArray<IO::tagPName> names;
        XArray<IO::tagPNameDrawArgs> draws;
        // The outputs start at values the provider would not give, so a refused level can be seen
        // to leave them alone.
        double r = -1, g = -1, b = -1;
        int size = -1;
        GR::XTextPrinter* font = nullptr;
        // Tile (0, 0) is in the far south-west, away from both names. The call still succeeds,
        // because the answer depends on the level and not on finding a name.
        EXPECT_EQ(p.GetNames(c.level, 0, 0, 0, &names, &draws, &r, &g, &b, &size, &font), c.accepted);
        EXPECT_EQ(draws.GetSize(), c.accepted ? 1 : 0);
        EXPECT_EQ(size, c.accepted ? 14 : -1);
        if (c.accepted) {
            EXPECT_EQ(r, 0.2);
            EXPECT_EQ(draws[0].nFirst, draws[0].nEnd) << "an empty quarter still gets its record";
        }
    }
}

// Shows how two providers share the output arrays: the names are appended in the order the files
// were added.
TEST(XKLPProviderTest, TwoProvidersInAGroup)
{
    const std::string a = NamesFile("a.klp", kSeoul);
    const std::string b = NamesFile("b.klp", {{127.5, 37.0, "Cheonan"}});
    XKLPProviderGroup group;
    ASSERT_TRUE(group.AddFile(a.c_str(), 1, 0, 0, 10, -1, -1));
    ASSERT_TRUE(group.AddFile(b.c_str(), 0, 1, 0, 20, -1, -1));
    EXPECT_FALSE(group.AddFile("/nonexistent/c.klp", 0, 0, 1, 30, -1, -1));
    EXPECT_FALSE(group.AddProvider(nullptr));
    EXPECT_EQ(group.GetCount(), 2);
    EXPECT_EQ(group.GetProvider(-1), nullptr);
    EXPECT_EQ(group.GetProvider(2), nullptr);
    // Level 0, tile (7, 17), the south-west quarter holds all three names.
    XArray<IO::tagPName> names;
    XArray<IO::tagPNameDrawArgs> draws;
    double r = 0, g = 0, bl = 0;
    int size = 0;
    GR::XTextPrinter* font = nullptr;
    // The single colour and size outputs are overwritten by each provider in turn, so the last
    // one's values remain. The draw records keep both colours.
    EXPECT_TRUE(group.GetNames(0, 7, 17, 0, &names, &draws, &r, &g, &bl, &size, &font));
    ASSERT_EQ(draws.GetSize(), 2);
    EXPECT_EQ(size, 20);  // the last provider's
    EXPECT_EQ(g, 1.0);
    EXPECT_EQ(draws[0].r, 1.0);
    // nEnd is one past the last name: 0 to 2 covers Seoul and Sokcho, 2 to 3 covers Cheonan alone.
    EXPECT_EQ(draws[0].nFirst, 0);
    EXPECT_EQ(draws[0].nEnd, 2);
    EXPECT_EQ(draws[1].g, 1.0);
    EXPECT_EQ(draws[1].nFirst, 2);
    EXPECT_EQ(draws[1].nEnd, 3);
    ASSERT_EQ(names.GetSize(), 3);
    EXPECT_STREQ(names[2].szName, "Cheonan");
}

TEST(XKLPProviderTest, OpenTwiceAndClose)
{
    const std::string a = NamesFile("once.klp", kSeoul);
    XKLPProvider p;
    EXPECT_FALSE(p.Open("/nonexistent.klp", 12, -1, -1, 1, 1, 1));
    ASSERT_TRUE(p.Open(a.c_str(), 12, -1, -1, 1, 1, 1));
    // The refused call asks for size 18; the size of 12 below shows that the first Open still
    // holds.
    EXPECT_FALSE(p.Open(a.c_str(), 18, -1, -1, 1, 1, 1));
    EXPECT_EQ(p.GetFontSize(), 12);
    EXPECT_STREQ(p.GetPathName().c_str(), a.c_str());
    EXPECT_EQ(p.GetProviderType(), 1);
    // Both level limits are open, so even level 30 counts as existing, whether or not a name lies
    // there.
    EXPECT_TRUE(p.IsTileExist(30, 1, 2));
    p.Close();
    XArray<IO::tagPName> names;
    XArray<IO::tagPNameDrawArgs> draws;
    EXPECT_FALSE(p.GetNames(0, 7, 17, 0, &names, &draws, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_STREQ(p.GetPathName().c_str(), "");
}

}  // namespace
}  // namespace Veltrane::QOV::DFS
