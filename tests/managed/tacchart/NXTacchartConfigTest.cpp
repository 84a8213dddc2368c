// The scale catalogue classes: the entries' defaults and texts, the list's
// index rules, the document Load reads, and Save's bytes against TinyXML-2's
// own printing, its escaping (xmllint checks the files), its empty file and
// its failures, in the "C" locale and a decimal-comma one.

#include "managed/tacchart/NXTacchartConfig.h"

#include "tests/support/TestTemp.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace Veltrane::NQOV::NXTacchart {
namespace {

namespace fs = std::filesystem;

// The tests that count directory entries rely on this folder starting out empty. Each test passes
// a name of its own, so no two of them share files.
fs::path Folder(const char* name) { return QovTest::FreshFolder(std::string("nxconfig_") + name); }

// Binary mode keeps the bytes as they lie on disk, which the comparisons with printed text need. A
// file that cannot be opened reads as an empty string, so it shows up as a difference from the
// expected text.
std::string ReadAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream is a temporary: it truncates an older file, and closes at the end of the statement,
// so a Load or ReadAll on the next line sees the whole text.
void WriteAll(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

std::shared_ptr<RPFScale> Rpf(std::string name, std::vector<std::string> sources)
{
    auto s = std::make_shared<RPFScale>();
    s->strName = std::move(name);
    s->arrDataSrc = std::move(sources);
    return s;
}

// The result converts to a pointer to RPFScale, so both kinds can stand in one list;
// ExpectSameEntries tells them apart again with a cast.
std::shared_ptr<KLIScale> Kli(std::string name, int level, std::vector<std::string> sources)
{
    auto s = std::make_shared<KLIScale>();
    s->strName = std::move(name);
    s->nLevel = level;
    s->arrDataSrc = std::move(sources);
    return s;
}

/// What TinyXML-2's indented printer writes for a text once parsed with
/// entities processed and white space preserved.
std::string PrintedByTinyXml(const std::string& text, const fs::path& scratch)
{
    // True turns entity processing on. PRESERVE_WHITESPACE keeps the blanks around a source such
    // as " /a b/c ", which the collapsing mode would trim.
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    doc.Parse(text.c_str(), text.size());
    // False asks for the indented form rather than the compact one; the expected files have one
    // element per line because of it.
    EXPECT_EQ(doc.SaveFile(scratch.c_str(), false), tinyxml2::XML_SUCCESS);
    return ReadAll(scratch);
}

bool XmllintAccepts(const fs::path& p)
{
    // The single quotes keep a path with blanks one argument for the shell. A missing xmllint also
    // gives a status other than 0, so the tests that call this need the tool installed.
    const std::string cmd = "xmllint --noout '" + p.string() + "' 2>/dev/null";
    return std::system(cmd.c_str()) == 0;
}

/// Entry by entry: kind, name, level, sources.
void ExpectSameEntries(const NXTacchartConfig& got, const std::vector<std::shared_ptr<RPFScale>>& want)
{
    // The count comes first because the loop indexes want with got's positions. A failed ASSERT
    // leaves only this helper, not the test that called it.
    ASSERT_EQ(got.GetCount(), static_cast<int>(want.size()));
    for (int i = 0; i < got.GetCount(); ++i) {
        SCOPED_TRACE(i);
        const std::shared_ptr<RPFScale> g = got.Get(i);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->GetTypeName(), want[size_t(i)]->GetTypeName());
        EXPECT_EQ(g->strName, want[size_t(i)]->strName);
        EXPECT_EQ(g->arrDataSrc, want[size_t(i)]->arrDataSrc);
        // Both casts give null for an RPF entry and both succeed for a KLI one. The ASSERT on
        // their agreement must stay ahead of the level check, which tests gk alone and then reads
        // through wk as well.
        const auto* gk = dynamic_cast<const KLIScale*>(g.get());
        const auto* wk = dynamic_cast<const KLIScale*>(want[size_t(i)].get());
        ASSERT_EQ(gk != nullptr, wk != nullptr);
        if (gk != nullptr) {
            EXPECT_EQ(gk->nLevel, wk->nLevel);
        }
    }
}

// ---------------------------------------------------------------------------
// Entries and the list

TEST(RPFScale, DefaultsAndTexts)
{
    RPFScale rpf;
    EXPECT_EQ(rpf.strName, "RPF");
    EXPECT_TRUE(rpf.arrDataSrc.empty());
    EXPECT_EQ(rpf.GetTypeName(), "RPFScale");
    EXPECT_EQ(rpf.GetXMLString(), "") << "no data source: nothing";
    rpf.arrDataSrc = {"/charts/a", "/charts/b"};
    EXPECT_EQ(rpf.GetXMLString(),
              "<Scale Type=\"RPF\" Name=\"RPF\"><DataSource>/charts/a</DataSource><DataSource>/charts/b</DataSource>"
              "</Scale>");

    KLIScale kli;
    EXPECT_EQ(kli.strName, "KLI");
    EXPECT_EQ(kli.nLevel, -1);
    EXPECT_EQ(kli.GetTypeName(), "KLIScale");
    // A reference to the same object, so the changes made to kli below are seen through it, and
    // the later text check also goes through the base class.
    const RPFScale& asBase = kli;
    EXPECT_EQ(asBase.GetTypeName(), "KLIScale") << "virtual";
    EXPECT_EQ(kli.GetXMLString(), "");
    kli.nLevel = 3;
    kli.strName = "earth";
    kli.arrDataSrc = {"/earth.kli"};
    EXPECT_EQ(asBase.GetXMLString(), "<Scale Type=\"KLI\" Name=\"earth\" Level=\"3\"><DataSource>/earth.kli</DataSource></Scale>")
        << "Type, Name, Level in that order, the level as the digit 3";

    // The entry's own text inserts names as they are: a double quote breaks it.
    kli.strName = "a\"b";
    // With the name a"b the attribute value ends after the a, and the stray b" makes the tag
    // malformed. Save therefore cannot get its file by parsing this text; it has to escape names
    // and paths itself.
    tinyxml2::XMLDocument doc;
    EXPECT_NE(doc.Parse(kli.GetXMLString().c_str()), tinyxml2::XML_SUCCESS);
}

// The list works by identity: an entry may stand in it several times, and lookups compare
// pointers, not contents. The steps share one list, so each expected index depends on the steps
// before it.
TEST(NXTacchartConfig, IndexRulesAndIdentity)
{
    NXTacchartConfig config;
    EXPECT_EQ(config.GetCount(), 0);
    EXPECT_FALSE(config.Add(nullptr));
    const std::shared_ptr<RPFScale> a = Rpf("a", {}), b = Rpf("b", {}), c = Kli("c", 1, {});
    // Same name and same empty sources as a, but another object; GetIdx must not take one for the
    // other.
    const auto twinOfA = Rpf("a", {});
    EXPECT_TRUE(config.Add(a));
    EXPECT_TRUE(config.Add(a)) << "the same entry twice";
    EXPECT_EQ(config.GetCount(), 2);

    struct Case {
        const char* label;
        int index;
        bool ok;
    };
    // The cases run in this order on one list. The two refused indexes leave a a, so Count is
    // still 2 when index 2 appends to give a a b; index 0 then puts b in front.
    for (const Case& k : {Case{"below", -1, false}, Case{"past Count", 3, false}, Case{"at Count", 2, true},
                          Case{"at the head", 0, true}}) {
        SCOPED_TRACE(k.label);
        EXPECT_EQ(config.InsertOf(k.index, b), k.ok);
    }
    EXPECT_FALSE(config.InsertOf(0, nullptr));
    // b a a b
    ASSERT_EQ(config.GetCount(), 4);
    EXPECT_EQ(config.Get(0), b);
    EXPECT_EQ(config.Get(3), b);
    // Reading outside 0 to Count - 1 gives null, not an exception; with four entries, 4 is the
    // first index past the end.
    EXPECT_EQ(config.Get(-1), nullptr);
    EXPECT_EQ(config.Get(4), nullptr);
    EXPECT_EQ(config.GetIdx(a), 1) << "the first occurrence";
    EXPECT_EQ(config.GetIdx(twinOfA), -1) << "equal contents are not the entry";
    EXPECT_EQ(config.GetIdx(nullptr), -1);

    EXPECT_FALSE(config.Remove(nullptr));
    EXPECT_TRUE(config.Remove(c)) << "absent: nothing removed, still true";
    EXPECT_EQ(config.GetCount(), 4);
    // Removing by entry takes the first match: b a a b becomes a a b, so the other b is now at
    // index 2.
    EXPECT_TRUE(config.Remove(b));
    EXPECT_EQ(config.Get(0), a) << "only the first b went";
    EXPECT_EQ(config.Get(2), b);
    // Removing by index is stricter than inserting: with three entries, 3 is refused here, while
    // InsertOf accepts an index equal to Count.
    EXPECT_FALSE(config.Remove(-1));
    EXPECT_FALSE(config.Remove(3));
    // This takes the last b and leaves a a, which is why GetIdx no longer finds b.
    EXPECT_TRUE(config.Remove(2));
    EXPECT_EQ(config.GetCount(), 2);
    EXPECT_EQ(config.GetIdx(b), -1);
}

// ---------------------------------------------------------------------------
// Save

// For names and paths without markup characters the file holds exactly what
// TinyXML-2's indented printer writes for the catalogue text once parsed.
TEST(NXTacchartConfig, SaveWritesWhatTinyXmlPrintsForTheCatalogueText)
{
    const fs::path dir = Folder("bytes");
    struct Case {
        const char* label;
        std::vector<std::shared_ptr<RPFScale>> entries;
    };
    // Names and sources here are free of markup characters, since the expected bytes come from
    // parsing the unescaped catalogue text. The cases vary what a printer could treat differently:
    // blanks, UTF-8, empty texts, tabs and line feeds.
    const Case kCases[] = {
        {"one RPF scale", {Rpf("1:250K", {"/data/charts/a"})}},
        {"RPF and KLI, several sources", {Rpf("JNC", {"/x/a", "/x/b"}), Kli("Earth", 5, {"/r/earth.kli"})}},
        {"spaces and UTF-8", {Rpf("  Zürich  東京 ", {" /a b/c ", "/ü/ñ"}), Kli("Ölmühle", 0, {"e"})}},
        {"an entry without sources is left out", {Rpf("none", {}), Kli("k", 2, {"/k"})}},
        {"only entries without sources", {Rpf("none", {}), Kli("k", 2, {})}},
        {"an empty path", {Rpf("e", {""}), Rpf("f", {"/f"})}},
        {"white space only", {Rpf(" ", {" ", "\t"})}},
        {"tabs and line feeds", {Rpf("a\tb", {"/x\ny"})}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        NXTacchartConfig config;
        for (const auto& e : c.entries)
            ASSERT_TRUE(config.Add(e));
        // Every case saves over the same file, some with a shorter text than the case before, so
        // leftovers of a longer catalogue would show in the comparison.
        const fs::path file = dir / "catalogue.xml";
        ASSERT_TRUE(config.Save(file.string()));
        const std::string want = PrintedByTinyXml(config.GetXMLString(), dir / "printed.xml");
        EXPECT_EQ(ReadAll(file), want);
        // This holds for the case whose entries all lack sources too: its file still has a root
        // element, unlike the file of a list with no entries at all, which is empty.
        EXPECT_TRUE(XmllintAccepts(file));
    }
    // What that printing is, spelled out once.
    NXTacchartConfig config;
    config.Add(Rpf("r", {"/a"}));
    config.Add(Kli("k", 3, {"/b"}));
    // An entry without sources, there to show that it leaves no Scale element in the text below.
    config.Add(Rpf("n", {}));
    ASSERT_TRUE(config.Save((dir / "spelled.xml").string()));
    EXPECT_EQ(ReadAll(dir / "spelled.xml"),
              "<?xml version=\"1.0\"?>\n"
              "<XTacchart Version=\"1.2\">\n"
              "    <Scales>\n"
              "        <Scale Type=\"RPF\" Name=\"r\">\n"
              "            <DataSource>/a</DataSource>\n"
              "        </Scale>\n"
              "        <Scale Type=\"KLI\" Name=\"k\" Level=\"3\">\n"
              "            <DataSource>/b</DataSource>\n"
              "        </Scale>\n"
              "    </Scales>\n"
              "</XTacchart>\n");
}

// Markup characters are escaped: the file is well-formed and loads back equal.
TEST(NXTacchartConfig, NamesAndPathsWithMarkupComeBackEqual)
{
    const fs::path dir = Folder("markup");
    // The source "&amp; stays text" guards against escaping too little: its ampersand must be
    // written as &amp;amp; so that decoding once gives the five characters &amp; back, not a bare
    // ampersand. The single-character entries put each markup character alone in a value.
    const std::vector<std::shared_ptr<RPFScale>> entries = {
        Rpf("quote \" amp & lt < gt > apos '", {"/p\"a&t<h>'s", " lead and trail "}),
        Kli("<KLI & \"friends\">", 7, {"&amp; stays text", "ü < 東京 > '"}),
        Rpf("'", {"\"", "&", "<", ">"}),
    };
    NXTacchartConfig config;
    for (const auto& e : entries)
        config.Add(e);
    // The raw catalogue text of these names does not even parse.
    tinyxml2::XMLDocument raw;
    EXPECT_NE(raw.Parse(config.GetXMLString().c_str()), tinyxml2::XML_SUCCESS);

    const fs::path file = dir / "markup.xml";
    ASSERT_TRUE(config.Save(file.string()));
    // xmllint is a second opinion: a fault shared by Save and Load could still come back equal,
    // but the file would not be well-formed.
    EXPECT_TRUE(XmllintAccepts(file)) << ReadAll(file);
    NXTacchartConfig back;
    ASSERT_TRUE(back.Load(file.string()));
    ExpectSameEntries(back, entries);
}

// A list with no entries is a successful save of zero bytes, not a failure, yet Load refuses the
// result. A caller cannot take a true from Save as a promise that the file loads.
TEST(NXTacchartConfig, AnEmptyListWritesAnEmptyFile)
{
    const fs::path dir = Folder("empty");
    const fs::path file = dir / "empty.xml";
    // Older contents make the size check meaningful: zero bytes afterwards shows that Save
    // replaced the file instead of leaving it alone.
    WriteAll(file, "an older catalogue");
    NXTacchartConfig config;
    ASSERT_TRUE(config.Save(file.string()));
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(fs::file_size(file), 0u);
    EXPECT_FALSE(config.Load(file.string())) << "an empty file is no catalogue";
    // The distance between the iterators is the number of directory entries; the one expected is
    // the catalogue itself.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "no temporary file left";
}

// Failures are reported, and the file that was there stays whole.
TEST(NXTacchartConfig, FailedSavesReportFalseAndKeepTheOldFile)
{
    const fs::path dir = Folder("failures");
    const fs::path file = dir / "catalogue.xml";
    // A known text that is compared after each failed save over it. Both lists used for those
    // saves would write something else, so a partial or completed write is noticed.
    const std::string old = "<?xml version=\"1.0\"?>\n<XTacchart Version=\"1.2\"><Scales/></XTacchart>\n";
    NXTacchartConfig config;
    config.Add(Rpf("r", {"/a"}));

    // No such folder.
    EXPECT_FALSE(config.Save((dir / "missing" / "c.xml").string()));
    // A file where the folder should be.
    WriteAll(dir / "plain", "x");
    EXPECT_FALSE(config.Save((dir / "plain" / "c.xml").string()));

    // Writes that fail half-way: the file-size limit stops them (root too).
    NXTacchartConfig big;
    // One source of 65536 bytes, well above the 4096 byte limit set below, so the save cannot fit
    // whatever the rest of the document takes.
    big.Add(Rpf("big", {std::string(64 * 1024, 'p')}));
    WriteAll(file, old);
    struct rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Passing the limit raises SIGXFSZ, whose default action ends the process. With the signal
    // ignored, the write fails with an error that Save can report.
    void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit goes down. The hard limit stays as it was, so a process without
    // privileges may raise the soft one again afterwards.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and checked once the limit and the signal handler are back, so that test
    // output going to a file is not cut by the same limit.
    const bool bBig = big.Save(file.string());
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(bBig);
    EXPECT_EQ(ReadAll(file), old);

    // A folder only its owner could write to, when the tests do not run as root.
    if (geteuid() != 0) {
        // Without write permission on the folder no file can be created, renamed or deleted in it,
        // though the catalogue can still be read. Root passes such checks, hence the condition
        // around this block.
        fs::permissions(dir, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
        EXPECT_FALSE(config.Save(file.string()));
        // The owner's permission must return before the cases below; otherwise their saves would
        // fail because of the folder, and the tests of bad text would prove nothing.
        fs::permissions(dir, fs::perms::owner_write, fs::perm_options::add);
        EXPECT_EQ(ReadAll(file), old);
    }

    // Text XML cannot carry: a control character, broken UTF-8, a carriage return.
    for (const std::string& name : {std::string("bell\a"), std::string("\xC3("), std::string("a\rb"),
                                    std::string("\xED\xA0\x80"), std::string("\xC0\xAF")}) {
        // The last two names have the outer shape of UTF-8: ED A0 80 encodes a surrogate and C0 AF
        // is an overlong form, so a check of lead and continuation bytes alone would pass them.
        // The bad entry comes second, after one that can be written, and the text is tried both as
        // a name and as part of a path.
        NXTacchartConfig bad;
        bad.Add(Rpf("fine", {"/a"}));
        bad.Add(Kli(name, 1, {"/b"}));
        EXPECT_FALSE(bad.Save(file.string())) << name;
        NXTacchartConfig badPath;
        badPath.Add(Rpf("fine", {"/a" + name}));
        EXPECT_FALSE(badPath.Save(file.string())) << name;
        EXPECT_EQ(ReadAll(file), old);
    }
    // The two are catalogue.xml and plain; the folder "missing" must not have been created by the
    // first failed save.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2) << "no temporary file left";
}

// ---------------------------------------------------------------------------
// Load

TEST(NXTacchartConfig, LoadReadsTheCatalogueDocument)
{
    const fs::path dir = Folder("load");
    const std::string rpf = "<Scale Type=\"RPF\" Name=\"r\"><DataSource>/a</DataSource></Scale>";
    // The version argument is the whole attribute with its leading blank, so that an empty string
    // gives a root without one.
    auto doc = [](const std::string& version, const std::string& scales) {
        return "<?xml version=\"1.0\"?><XTacchart" + version + "><Scales>" + scales + "</Scales></XTacchart>";
    };
    struct Case {
        const char* label;
        std::string text;
        bool ok;
        int count;  ///< entries afterwards
    };
    // The good entry before or after the tested scale shows how far Load got. With a faulty scale
    // between two good ones the count is 1: the first is kept, and the one behind the fault is not
    // read. A skipped element leaves the load running, but a load that finds no entry at all
    // reports false.
    const Case kCases[] = {
        {"version 1.2", doc(" Version=\"1.2\"", rpf), true, 1},
        {"version 1.20", doc(" Version=\"1.20\"", rpf), true, 1},
        {"version 1.21", doc(" Version=\"1.21\"", rpf), false, 0},
        {"version 1,2", doc(" Version=\"1,2\"", rpf), false, 0},
        {"no version", doc("", rpf), false, 0},
        {"another root", "<Tacchart Version=\"1.2\"><Scales>" + rpf + "</Scales></Tacchart>", false, 0},
        {"no Scales", "<XTacchart Version=\"1.2\">" + rpf + "</XTacchart>", false, 0},
        {"not XML", "<XTacchart Version=\"1.2\"><Scales>", false, 0},
        {"a KLP label scale is skipped",
         doc(" Version=\"1.2\"", "<Scale Type=\"KLP\" Name=\"names\" MinLevel=\"2\" MaxLevel=\"9\" FontSize=\"12\">"
                                 "<DataSource>/z.klp</DataSource></Scale>" + rpf),
         true, 1},
        {"rpf in lower case", doc(" Version=\"1.2\"", "<Scale Type=\"rpf\" Name=\"r\"><DataSource>/a</DataSource></Scale>"),
         true, 1},
        {"RPF and a space is another type",
         doc(" Version=\"1.2\"", "<Scale Type=\"RPF \" Name=\"r\"><DataSource>/a</DataSource></Scale>"), false, 0},
        {"kli with its level", doc(" Version=\"1.2\"", "<Scale Type=\"kLi\" Name=\"k\" Level=\"4\"><DataSource>/e</DataSource></Scale>"),
         true, 1},
        {"KLI without a level ends the load, earlier entries kept",
         doc(" Version=\"1.2\"", rpf + "<Scale Type=\"KLI\" Name=\"k\"><DataSource>/e</DataSource></Scale>" + rpf), false, 1},
        {"KLI of a negative level", doc(" Version=\"1.2\"", "<Scale Type=\"KLI\" Name=\"k\" Level=\"-1\"/>"), false, 0},
        {"KLI of a level that is no number", doc(" Version=\"1.2\"", "<Scale Type=\"KLI\" Name=\"k\" Level=\"x\"/>"), false, 0},
        {"a Scale without Name ends the load", doc(" Version=\"1.2\"", rpf + "<Scale Type=\"RPF\"/>" + rpf), false, 1},
        {"a Scale without Type ends the load", doc(" Version=\"1.2\"", "<Scale Name=\"n\"/>" + rpf), false, 0},
        {"other elements are skipped", doc(" Version=\"1.2\"", "<Other Type=\"RPF\" Name=\"o\"/>" + rpf + "<!-- c -->"),
         true, 1},
        {"an entry without sources loads", doc(" Version=\"1.2\"", "<Scale Type=\"RPF\" Name=\"e\"/>"), true, 1},
        {"only skipped scales", doc(" Version=\"1.2\"", "<Scale Type=\"KLP\" Name=\"n\"/>"), false, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        const fs::path file = dir / "c.xml";
        WriteAll(file, c.text);
        // A new list for each case, because Load appends and the counts would otherwise add up.
        NXTacchartConfig config;
        EXPECT_EQ(config.Load(file.string()), c.ok);
        EXPECT_EQ(config.GetCount(), c.count);
    }
    NXTacchartConfig config;
    EXPECT_FALSE(config.Load((dir / "missing.xml").string()));
    EXPECT_EQ(config.GetCount(), 0);
}

TEST(NXTacchartConfig, LoadReadsSourcesAndNamesAndAppends)
{
    const fs::path dir = Folder("append");
    const fs::path file = dir / "c.xml";
    // The first scale has five children, of which two become sources: the empty one, the Note and
    // the one holding just a comment are dropped, while " /b " keeps its blanks. The level " 5" is
    // read as 5 despite the leading blank.
    WriteAll(file,
             "<?xml version=\"1.0\"?><XTacchart Version=\"1.2\"><Scales>"
             "<Scale Type=\"RPF\" Name=\"charts\"><DataSource>/a</DataSource><DataSource></DataSource>"
             "<Note>x</Note><DataSource> /b </DataSource><DataSource><!--c--></DataSource></Scale>"
             "<Scale Type=\"KLP\" Name=\"names\" MinLevel=\"2\" MaxLevel=\"9\" FontSize=\"12\"><DataSource>/z.klp</DataSource></Scale>"
             "<Scale Type=\"KLI\" Name=\"earth\" Level=\" 5\"><DataSource>/e.kli</DataSource></Scale>"
             "</Scales></XTacchart>");
    NXTacchartConfig config;
    ASSERT_TRUE(config.Load(file.string()));
    const std::vector<std::shared_ptr<RPFScale>> once = {Rpf("charts", {"/a", " /b "}), Kli("earth", 5, {"/e.kli"})};
    ExpectSameEntries(config, once);
    ASSERT_TRUE(config.Load(file.string())) << "loading twice";
    // The second load adds its entries behind the first two instead of replacing them, so the
    // order is charts, earth, charts, earth.
    ExpectSameEntries(config, {once[0], once[1], once[0], once[1]});

    // Saved back, the label scale is gone.
    ASSERT_TRUE(config.Save(file.string()));
    const std::string text = ReadAll(file);
    EXPECT_EQ(text.find("KLP"), std::string::npos);
    NXTacchartConfig back;
    ASSERT_TRUE(back.Load(file.string()));
    ExpectSameEntries(back, {once[0], once[1], once[0], once[1]});
}

// Numbers in the document never follow the process locale.
TEST(NXTacchartConfig, ADecimalCommaLocaleChangesNothing)
{
    const fs::path dir = Folder("locale");
    const std::vector<std::shared_ptr<RPFScale>> entries = {Kli("k", 12, {"/e"}), Rpf("r", {"/a"})};
    NXTacchartConfig config;
    for (const auto& e : entries)
        config.Add(e);
    ASSERT_TRUE(config.Save((dir / "c.xml").string()));
    const std::string inC = ReadAll(dir / "c.xml");

    // Copied into a string because the pointer setlocale returns may be overwritten by the next
    // call, and the name is needed to restore the locale.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "de_DE.UTF-8 is not installed (scripts/setup makes it)";
    // Proof that the new locale is in force: 1.5 must print as 1,5. Without it the test could pass
    // while still running with a decimal point.
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%.1f", 1.5);
    EXPECT_STREQ(buffer, "1,5") << "the locale writes a decimal comma";
    ASSERT_TRUE(config.Save((dir / "de.xml").string()));
    NXTacchartConfig back;
    // Both results are stored and checked after the old locale is back. Loading the file written
    // before the switch as well separates a reading problem from a writing one.
    const bool bLoaded = back.Load((dir / "de.xml").string());
    NXTacchartConfig fromC;
    const bool bLoadedC = fromC.Load((dir / "c.xml").string());
    std::setlocale(LC_ALL, previous.c_str());

    EXPECT_EQ(ReadAll(dir / "de.xml"), inC);
    EXPECT_NE(inC.find("Version=\"1.2\""), std::string::npos);
    ASSERT_TRUE(bLoaded) << "Version 1.2 read as 1.2, not 1";
    ASSERT_TRUE(bLoadedC);
    ExpectSameEntries(back, entries);
    ExpectSameEntries(fromC, entries);
}

}  // namespace
}  // namespace Veltrane::NQOV::NXTacchart
