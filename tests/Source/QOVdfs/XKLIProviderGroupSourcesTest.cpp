// The provider group's additions by source kind (plug-in sources, RPF tables
// of contents) and its capabilities export, in the plug-in host.

#include "Source/QOVdfs/XKLIProviderGroup.h"

#include "Source/QOVdfs/XKLICapabilities.h"
#include "Source/QOVdfs/XKLIFile.h"
#include "Source/QOVdfs/XKLILevelSet.h"
#include "Source/QOVdfs/XRPFProvider.h"
#include "Source/QOVgr/XTexture.h"
#include "tests/Source/QOVdfs/XdfsTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Veltrane::QOV;
using namespace Veltrane::QOV::DFS;
using namespace XdfsTest;

namespace {

// The macro must expand to a string literal, because the path is joined to it at compile time.
const std::string kToc = QOV_TEST_DATA_DIR "/rpf/gdal-rpftoc01/A.TOC";

/// A provider of the test's own with a level set of `levels` records
/// (0: an empty set, -1: none at all); counts its destructions.
class XLevelProvider : public XKLIProviderBase {
public:
    // Zero and -1 both add no records, but they differ in GetLevelSet: zero returns an empty set,
    // -1 a null pointer. Record i is for level 2 + i, so with two levels the set starts at level 2
    // and ends at level 3.
    XLevelProvider(const char* name, int levels, std::atomic<int>* pDeleted = nullptr)
        : m_strLabel(name), m_bHasSet(levels >= 0), m_pDeleted(pDeleted)
    {
        for (int i = 0; i < levels; ++i)
            m_levels.AddLevelAt(2 + i, 1, 2, 3 + i, 4 + i, 256, 256, 1, 32768, 0);
    }
    ~XLevelProvider() override
    {
        if (m_pDeleted != nullptr)
            ++*m_pDeleted;
    }
    // The pointer leads into this object, so it is valid only as long as the provider lives.
    IO::XKLILevelSet* GetLevelSet() override { return m_bHasSet ? &m_levels : nullptr; }
    XString GetName() override { return m_strLabel; }

private:
    XString m_strLabel;
    bool m_bHasSet;
    IO::XKLILevelSet m_levels;
    std::atomic<int>* m_pDeleted;
};

// Returns null both for a missing provider and for one of another kind. The type check has to come
// before the static_cast, which verifies nothing itself.
XRPFProvider* RpfAt(XKLIProviderGroup& group, int i)
{
    XKLIProviderBase* p = group.GetAt(i);
    return p != nullptr && p->GetProviderType() == eProviderRPF ? static_cast<XRPFProvider*>(p) : nullptr;
}

}  // namespace

TEST(XKLIProviderGroupSources, AddDriverProviderServesThePluginsTiles)
{
    const std::string folder = TempFolder("group-driver");
    // The file holds level 3 in the colour (10, 20, 30). Tile (2, 5) lies inside its range and row
    // 3 outside, which the two reads below rely on.
    const std::string colour = WriteColourFile(folder, "c.xct", 3, 1, 4, 2, 5, 10, 20, 30);
    XKLIProviderGroup group("g");
    ASSERT_TRUE(group.AddDriverProvider("c", colour.c_str(), true, "/cache/here"));
    ASSERT_EQ(group.GetCount(), 1);
    EXPECT_EQ(group.GetRevision(), 1);
    XKLIProviderBase* p = group.GetAt(0);
    EXPECT_STREQ(p->GetRegisteredName().c_str(), "c");
    EXPECT_TRUE(p->IsCacheEnabled());
    EXPECT_STREQ(p->GetCacheFolder().c_str(), "/cache/here");
    EXPECT_TRUE(group.IsAllEnabled());
    // The start value of -1 is no revision the group reports here, so the 1 found afterwards must
    // have been written by ReadTile.
    int revision = -1;
    const GR::XTexturePtr tile(group.ReadTile(3, 2, 5, &revision));
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(revision, 1);
    EXPECT_EQ(tile->m_nWidth, 8);
    EXPECT_EQ(tile->m_nFormat, GR::kTextureRGBA);
    EXPECT_EQ(tile->m_pPixels[0], 10);
    EXPECT_EQ(tile->m_pPixels[1], 20);
    EXPECT_EQ(tile->m_pPixels[2], 30);
    EXPECT_EQ(group.ReadTile(3, 3, 5, &revision), nullptr);

    struct Refused {
        const char* label;
        const char* name;
        std::string source;
    };
    // Each entry fails for a different reason. The first has a usable source and fails on the name
    // alone; the others have a free name and fail on the source. A refused addition must leave
    // both the count and the revision as they were.
    const Refused refused[] = {
        {"registered name", "c", colour},
        {"empty source", "d", ""},
        {"no plug-in takes it", "d", "/data/a.unknown"},
        {"the plug-in cannot open it", "d", folder + "missing.xct"},
        {"upper case for the lower-case plug-in", "d", "/data/MAP.XLC"},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.label);
        EXPECT_FALSE(group.AddDriverProvider(r.name, r.source.c_str(), false, ""));
        EXPECT_EQ(group.GetCount(), 1);
        EXPECT_EQ(group.GetRevision(), 1);
    }
}

TEST(XKLIProviderGroupSources, AddRPFProviderSplitsTheList)
{
    struct Case {
        const char* label;
        std::string list;
        bool added;
        int tocs;
    };
    // The list is split at each bar and empty pieces are dropped. What decides is whether a piece
    // remains, not whether it opens: the missing table still gives a provider, with no tables in
    // it, while a list of bars alone gives none. The same path twice counts as two tables, so
    // duplicates are kept.
    const Case cases[] = {
        {"two joined", kToc + "|" + kToc, true, 2},
        {"one", kToc, true, 1},
        {"trailing separator", kToc + "|", true, 1},
        {"leading separator", "|" + kToc, true, 1},
        {"empty piece between", kToc + "||" + kToc, true, 2},
        {"a table that does not open", "/no/such/A.TOC", true, 0},
        {"empty", "", false, 0},
        {"separator alone", "|", false, 0},
        {"separators alone", "||", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        XKLIProviderGroup group("g");
        EXPECT_EQ(group.AddRPFProvider("rpf", c.list.c_str(), true, "/cache"), c.added);
        EXPECT_EQ(group.GetCount(), c.added ? 1 : 0);
        EXPECT_EQ(group.GetRevision(), c.added ? 1 : 0);
        // A refused list leaves no provider to look at, so the checks below are for the added
        // ones.
        if (!c.added)
            continue;
        XRPFProvider* p = RpfAt(group, 0);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->GetTocCount(), c.tocs);
        EXPECT_STREQ(p->GetRegisteredName().c_str(), "rpf");
        EXPECT_TRUE(p->IsCacheEnabled());
        EXPECT_STREQ(p->GetCacheFolder().c_str(), "/cache");
        // The source is good here, so the refusal comes from the name. The first provider and the
        // revision stay untouched.
        EXPECT_FALSE(group.AddRPFProvider("rpf", kToc.c_str(), false, "")) << "the name is registered";
        EXPECT_EQ(group.GetCount(), 1);
        EXPECT_EQ(group.GetRevision(), 1);
    }
}

// Nothing orders providers by kind: an RPF provider may come before a KLI
// file and after one, and each answers from its place.
TEST(XKLIProviderGroupSources, RpfProviderBeforeAndAfterAKliFile)
{
    const std::string folder = TempFolder("group-order");
    const std::string kli = folder + "a.kli";
    {
        // The block ends the writer's life before the group opens the same path. The level is
        // declared before Create, and the tile is written after it.
        IO::XKLIFile file(1.0, 18.0);
        ASSERT_TRUE(file.AddLevel(1, 0, 0, 0, 0, 16, 16, 4));
        ASSERT_TRUE(file.Create(kli.c_str()));
        std::vector<uint8_t> px(16 * 16 * 4, 200);
        ASSERT_TRUE(file.WriteTile(1, 0, 0, px.data(), GR::kTextureRGBA));
    }
    XKLIProviderGroup group("g");
    ASSERT_TRUE(group.AddRPFProvider("rpf", kToc.c_str(), false, ""));
    ASSERT_TRUE(group.AddFile("kli", kli.c_str()));
    ASSERT_TRUE(group.AddRPFProvider("rpf2", kToc.c_str(), false, ""));
    ASSERT_EQ(group.GetCount(), 3);
    EXPECT_EQ(group.GetAt(0)->GetProviderType(), eProviderRPF);
    EXPECT_EQ(group.GetAt(1)->GetProviderType(), eProviderKLI);
    EXPECT_EQ(group.GetAt(2)->GetProviderType(), eProviderRPF);
    // Three additions give revision 2, because only the two RPF ones count. A caller that watches
    // the revision will not notice a file added by AddFile.
    EXPECT_EQ(group.GetRevision(), 2) << "AddFile leaves the revision";
    EXPECT_TRUE(group.IsTileExist(1, 0, 0)) << "the KLI file behind the RPF provider";
    int revision = -1;
    // The RPF provider in front has no such tile, so the read must go on to the next provider
    // instead of stopping at the first miss.
    const GR::XTexturePtr tile(group.ReadTile(1, 0, 0, &revision));
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(revision, 2);
}

TEST(XKLIProviderGroupSources, SaveCapabilitiesWritesOneEntryPerLevelSet)
{
    const std::string folder = TempFolder("group-save");
    const std::string colour = WriteColourFile(folder, "c.xct", 3, 1, 4, 2, 5, 10, 20, 30);
    XKLIProviderGroup group("g");
    // Five providers go in and three entries are expected, in the order of addition. The one
    // without a set and the one with an empty set are placed between the others, so skipping them
    // must not end the export early.
    ASSERT_TRUE(group.AddProvider("two", new XLevelProvider("Two levels", 2), true, true));
    ASSERT_TRUE(group.AddProvider("none", new XLevelProvider("No set", -1), true, true));
    ASSERT_TRUE(group.AddProvider("empty", new XLevelProvider("Empty set", 0), true, true));
    ASSERT_TRUE(group.AddRPFProvider("rpf", kToc.c_str(), false, ""));
    ASSERT_TRUE(group.AddDriverProvider("plug", colour.c_str(), false, ""));
    const std::string path = folder + "caps.xml";
    EXPECT_TRUE(group.SaveCapabilities(path.c_str()));

    XKLICapabilities back;
    ASSERT_TRUE(back.Load(path.c_str()));
    struct Entry {
        std::string source;
        int levels;
        int firstLevel;
    };
    // The source text of an entry is the provider's name, so the RPF provider appears under the
    // base class's default. A first level of -1 means that it is not checked.
    const Entry expected[] = {{"Two levels", 2, 2}, {"Unknown XKLIProvider", 1, -1}, {"Colour:" + colour, 1, 3}};
    ASSERT_EQ(back.GetEntryCount(), 3) << "providers without a level set, or with an empty one, make none";
    for (int i = 0; i < 3; ++i) {
        const Entry& e = expected[i];
        SCOPED_TRACE(e.source);
        const _SKLIInfoXML* pEntry = back.GetEntry(i);
        ASSERT_NE(pEntry, nullptr);
        EXPECT_EQ(std::string(pEntry->m_strSource.c_str()), e.source);
        ASSERT_EQ(pEntry->m_levels.GetCount(), e.levels);
        if (e.firstLevel >= 0) {
            // The const_cast is there to reach GetHead through a const entry; the list is only
            // read.
            EXPECT_EQ(const_cast<_SKLIInfoXML*>(pEntry)->m_levels.GetHead()->m_nLevel, e.firstLevel);
        }
    }
    // The test fails, rather than being skipped, on a machine without xmllint. The file was
    // already read back by Load above; this second opinion confirms that an independent parser
    // finds it well formed.
    ASSERT_EQ(std::system("command -v xmllint >/dev/null 2>&1"), 0) << "xmllint is missing (libxml2-utils)";
    EXPECT_EQ(std::system(("xmllint --noout '" + path + "'").c_str()), 0);

    struct Case {
        const char* label;
        bool withLevels;
        std::string path;
        bool result;
        bool written;
    };
    // With nothing to export the call succeeds and creates no file. An empty path fails even then,
    // so it is refused whether or not there are entries.
    const Case cases[] = {
        {"no level set: no file, true", false, folder + "none.xml", true, false},
        {"unwritable path", true, folder + "no/such/folder/caps.xml", false, false},
        {"empty path", true, "", false, false},
        {"empty path without entries", false, "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        XKLIProviderGroup g("g");
        ASSERT_TRUE(g.AddProvider("a", new XLevelProvider("A", c.withLevels ? 1 : -1), true, true));
        // The second provider has an empty set in each case, so it never adds an entry and the
        // result depends on the first one.
        ASSERT_TRUE(g.AddProvider("b", new XLevelProvider("B", 0), true, true));
        EXPECT_EQ(g.SaveCapabilities(c.path.c_str()), c.result);
        // An empty path names no file to look for, so just the return value is checked there.
        if (!c.path.empty()) {
            EXPECT_EQ(std::filesystem::exists(c.path), c.written);
        }
    }
    XKLIProviderGroup empty("empty");
    EXPECT_TRUE(empty.SaveCapabilities((folder + "empty.xml").c_str()));
    EXPECT_FALSE(std::filesystem::exists(folder + "empty.xml"));
}

// Looking up the name and adding the provider must act as one step. If both threads could pass the
// lookup before either added, both would succeed and the count would be 2.
TEST(XKLIProviderGroupSourcesThreads, OneNameFromTwoThreadsLandsOnce)
{
    const std::string folder = TempFolder("group-threads");
    const std::string colour = WriteColourFile(folder, "c.xct", 3, 1, 4, 2, 5, 10, 20, 30);
    for (int kind = 0; kind < 2; ++kind) {
        SCOPED_TRACE(kind == 0 ? "AddDriverProvider" : "AddRPFProvider");
        for (int round = 0; round < 20; ++round) {
            XKLIProviderGroup group("g");
            // The latch releases both threads together, which makes the two calls likely to
            // overlap. It can be used only once, so each round builds its own, along with a fresh
            // group in which the name is free again.
            std::latch start(2);
            std::atomic<int> added{0};
            auto add = [&] {
                start.arrive_and_wait();
                const bool ok = kind == 0 ? group.AddDriverProvider("same", colour.c_str(), false, "")
                                          : group.AddRPFProvider("same", kToc.c_str(), false, "");
                added += ok ? 1 : 0;
            };
            std::thread a(add), b(add);
            a.join();
            b.join();
            // Both threads are joined by now, so the values are final. Exactly one call wins, and
            // the loser must not raise the revision either.
            EXPECT_EQ(added.load(), 1);
            EXPECT_EQ(group.GetCount(), 1);
            EXPECT_EQ(group.GetRevision(), 1);
        }
    }
}
