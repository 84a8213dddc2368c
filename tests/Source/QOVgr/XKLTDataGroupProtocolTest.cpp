/*
 * Checks the default values, copying and array storage of the group and source records, and the
 * conversion between source type names and codes. A group holds its sources in a growable array,
 * so most cases change one copy and look at the other, or move groups about and look at their
 * sources. Every test builds its own records, so they can run in any order.
 */
#include "Source/QOVgr/XKLTDataGroupProtocol.h"

#include <gtest/gtest.h>

#include <string>

namespace Veltrane::QOV::GR {
namespace {

TEST(XKLTDataGroupProtocol, Defaults)
{
    const XKLTDataSourceProtocol s;
    EXPECT_EQ(s.Type, KLT_SOURCE_LOCAL);
    EXPECT_TRUE(s.Location.IsEmpty());
    EXPECT_EQ(s.CapType, 0);
    EXPECT_FALSE(s.EnableCaching);
    EXPECT_TRUE(s.Password.IsEmpty());
    EXPECT_EQ(s.m_nReserved, 0);

    const XKLTDataGroupProtocol g;
    EXPECT_EQ(g.ID, -1);
    EXPECT_TRUE(g.Name.IsEmpty());
    EXPECT_EQ(g.Color[0], 0.0);
    EXPECT_EQ(g.Color[1], 0.0);
    EXPECT_EQ(g.Color[2], 0.0);
    EXPECT_TRUE(g.Show);
    EXPECT_EQ(g.Sources.GetSize(), 0);
    EXPECT_EQ(g.FontSize, 12);
    EXPECT_EQ(g.MinLevel, -1);
    EXPECT_EQ(g.MaxLevel, -1);
}

TEST(XKLTDataGroupProtocol, CopiesAreDeep)
{
    XKLTDataGroupProtocol a;
    a.ID = 4;
    a.Name = "Imagery";
    for (int i = 0; i < 3; ++i) {
        XKLTDataSourceProtocol s;
        s.Type = KLT_SOURCE_HTTP;
        s.Location.Format("http://127.0.0.1/%d", i);
        a.Sources.Add(s);
    }
    XKLTDataGroupProtocol b(a);
    EXPECT_EQ(a, b);
    // Changes one source and the name in the copy only; if the two shared storage, the checks on
    // `a` would see it.
    b.Sources[1].Location = "changed";
    b.Name = "other";
    EXPECT_STREQ(a.Sources[1].Location, "http://127.0.0.1/1");
    EXPECT_STREQ(a.Name, "Imagery");

    XKLTDataGroupProtocol c;
    // Starts with more sources than `a` has, so the assignment must shrink the array as well as
    // overwrite it.
    for (int i = 0; i < 5; ++i)
        c.Sources.Add(XKLTDataSourceProtocol());
    c = a;  // resized to the source's count, each element assigned
    EXPECT_EQ(c.Sources.GetSize(), 3);
    EXPECT_EQ(c, a);
    c = c;
    EXPECT_EQ(c, a);
}

TEST(XKLTDataGroupProtocol, ArraysOfGroupsKeepTheirSourcesWhileGrowing)
{
    XArray<XKLTDataGroupProtocol> groups;
    for (int i = 0; i < 200; ++i) {
        XKLTDataGroupProtocol g;
        g.ID = i;
        XKLTDataSourceProtocol s;
        s.Location.Format("/data/%d.kli", i);
        g.Sources.Add(s);
        ASSERT_EQ(groups.Add(g), i);
    }
    // Later groups move down by one, so index 10 holds ID 11 and index 198 the group made with
    // 199.
    groups.RemoveAt(10);
    ASSERT_EQ(groups.GetSize(), 199);
    EXPECT_EQ(groups[10].ID, 11);
    EXPECT_STREQ(groups[198].Sources[0].Location, "/data/199.kli");
}

TEST(XKLTDataGroupProtocol, SourceTypeNames)
{
    struct Case {
        const char* name;
        int type;
    };
    // Case does not matter, and an unknown or empty name gives 0, the same code as "Local".
    const Case cases[] = {
        {"Local", 0}, {"Socket", 1}, {"HTTP", 2}, {"SqlServer", 3}, {"XNS", 4}, {"RPF", 5},
        {"http", 2},  {"sqlSERVER", 3}, {"Ftp", 0}, {"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(XgrParseKLTSourceType(c.name), c.type);
    }
    EXPECT_EQ(XgrParseKLTSourceType(nullptr), 0);
    for (int t = 0; t <= 5; ++t)
        EXPECT_EQ(XgrParseKLTSourceType(XgrGetKLTSourceTypeName(t)), t);
    EXPECT_EQ(XgrGetKLTSourceTypeName(6), nullptr);
    EXPECT_EQ(XgrGetKLTSourceTypeName(-1), nullptr);
}

}  // namespace
}  // namespace Veltrane::QOV::GR
