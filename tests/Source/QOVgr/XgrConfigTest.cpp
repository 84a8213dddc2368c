/*
 * Checks the configuration record: its defaults and copies, its way to an XML document and back,
 * its group operations and its capability report. Most tests start from one of three makers: a
 * record with something in each data set, a small valid document that is edited by text
 * replacement, or an old record whose values differ from that document. Loading is treated as a
 * fixed series of stages that writes into the record as it goes, so a failed load leaves the
 * earlier stages applied. Messages are read back through the lists of logs and traces that the
 * fixture's support code provides.
 */
#include "Source/QOVgr/XgrConfig.h"

#include "Source/QOVtacchart/XXmlDocument.h"
#include "drawing/XMemStream.h"
#include "tests/Source/QOVgr/XgrTestSupport.h"
#include "tests/support/XRemoteTestProvider.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace Veltrane::QOV::GR {
namespace {

namespace fs = std::filesystem;
using TestSupport::Logs;
using TestSupport::ReadText;
using TestSupport::Traces;
using TestSupport::WriteText;
using TestSupport::XgrFixture;

class XgrConfigTest : public XgrFixture {};

// ---------------------------------------------------------------------------
// Helpers

void ExpectSameRecord(const XgrConfig& a, const XgrConfig& b)
{
    // Compares the settings, the three data sets, the tile layout and the texture unit count. The
    // reserved fields and the default eye are not looked at.
    EXPECT_EQ(a.GraphicMode, b.GraphicMode);
    EXPECT_EQ(a.MaxTileCount, b.MaxTileCount);
    EXPECT_STREQ(a.BlueMarble, b.BlueMarble);
    EXPECT_STREQ(a.KLIDefaultDataset, b.KLIDefaultDataset);
    EXPECT_STREQ(a.KLEDefaultDataset, b.KLEDefaultDataset);
    EXPECT_STREQ(a.KLPDefaultDataset, b.KLPDefaultDataset);
    const std::pair<const XKLTDataGroupArray*, const XKLTDataGroupArray*> sets[] = {
        {&a.KLI, &b.KLI}, {&a.KLE, &b.KLE}, {&a.KLP, &b.KLP}};
    for (const auto& [x, y] : sets) {
        // Equal sizes are required before the loop indexes both arrays. A failure leaves only this
        // helper, and the calling test goes on.
        ASSERT_EQ(x->GetSize(), y->GetSize());
        for (int i = 0; i < x->GetSize(); ++i)
            EXPECT_TRUE((*x)[i] == (*y)[i]) << "group " << i;
    }
    EXPECT_EQ(a.m_dTileSize0, b.m_dTileSize0);
    EXPECT_EQ(a.m_nTileRows0, b.m_nTileRows0);
    EXPECT_EQ(a.m_nTileCols0, b.m_nTileCols0);
    EXPECT_EQ(a.m_nMaxTextureImageUnits, b.m_nMaxTextureImageUnits);
}

XKLTDataSourceProtocol Source(int type, const std::string& location)
{
    XKLTDataSourceProtocol s;
    s.Type = type;
    s.Location = location.c_str();
    return s;
}

// Every data set and every source kind, in the forms the document can carry
// back: capability fields only where they are read (KLI, before the first
// XNS or RPF source), caching folders only with caching on.
XgrConfig FullRecord(const fs::path& dir)
{
    XgrConfig c;
    // Mode 1 is written as DirectX and mode 0 as OpenGL, as the document tests below show.
    c.GraphicMode = 1;
    c.MaxTileCount = 4096;
    EXPECT_TRUE(c.SetBlueMarble("/data/earth/blue marble & night.kli"));
    std::strcpy(c.KLIDefaultDataset, "World imagery");
    std::strcpy(c.KLEDefaultDataset, "Elevation");
    std::strcpy(c.KLPDefaultDataset, "Names");

    XKLTDataGroupProtocol base;
    base.ID = 1;
    // Holds the characters that XML must escape inside an attribute, so the round trip also tests
    // the escaping.
    base.Name = "Base <imagery> & \"more\"";
    base.MinLevel = 2;
    base.MaxLevel = 11;
    base.FontSize = 10;
    base.Sources.Add(Source(KLT_SOURCE_LOCAL, "/data/base level.kli"));
    XKLTDataSourceProtocol socket = Source(KLT_SOURCE_SOCKET, "127.0.0.1:9000");
    socket.EnableCaching = true;
    // The folder need not exist yet. It lies under the test's own directory, because loading the
    // saved document creates it.
    socket.CachingFolder = (dir / "cache" / "socket/").c_str();
    socket.CapType = KLT_CAP_LOCAL;
    socket.CapAddress = "/data/caps/socket.xml";
    base.Sources.Add(socket);
    XKLTDataSourceProtocol http = Source(KLT_SOURCE_HTTP, "http://127.0.0.1/tiles?x=1&y=2");
    http.CapType = KLT_CAP_XNS;
    http.CapAddress = "http://127.0.0.1/caps";
    base.Sources.Add(http);
    XKLTDataSourceProtocol sql = Source(KLT_SOURCE_SQLSERVER, "127.0.0.1\\SQL");
    sql.EnableCaching = true;
    sql.CachingFolder = (dir / "cache" / "sql/").c_str();
    sql.CapType = KLT_CAP_LOCAL;
    sql.CapAddress = "/data/caps/sql.xml";
    sql.Database = "Tiles";
    sql.UserID = "reader";
    sql.Password = "pa55&<w0rd>";
    base.Sources.Add(sql);
    // From this source on the reader asks for no capability in this group. That is why the sources
    // before it carry a capability type and address and the RPF source after it carries none.
    base.Sources.Add(Source(KLT_SOURCE_XNS, "xns://127.0.0.1/world"));
    XKLTDataSourceProtocol rpf = Source(KLT_SOURCE_RPF, "/data/rpf/A.TOC");
    rpf.EnableCaching = true;
    rpf.CachingFolder = (dir / "cache" / "rpf/").c_str();
    base.Sources.Add(rpf);
    c.KLI.Add(base);
    // Sets just an ID and one source, so the default name, levels and font size go through the
    // round trip as well.
    XKLTDataGroupProtocol second;
    second.ID = 2;
    second.Sources.Add(Source(KLT_SOURCE_LOCAL, "/data/second.kli"));
    c.KLI.Add(second);

    XKLTDataGroupProtocol plain;
    plain.ID = 5;
    plain.Name = "Plain";
    plain.Sources.Add(Source(KLT_SOURCE_HTTP, "http://127.0.0.1/kle"));
    // No capability fields here, unlike the SqlServer source above, because the KLE set is read
    // without them.
    XKLTDataSourceProtocol sql2 = Source(KLT_SOURCE_SQLSERVER, "db.local");
    sql2.Database = "Kle";
    sql2.UserID = "u";
    sql2.Password = "another pass";
    plain.Sources.Add(sql2);
    c.KLE.Add(plain);

    XKLTDataGroupProtocol labels;
    labels.ID = 7;
    labels.Name = "Places";
    // The writer keeps one decimal, so the colours have no more than that. A value such as 0.26
    // would come back as 0.3 and break the comparison.
    labels.Color[0] = 1.0;
    labels.Color[1] = 0.5;
    labels.Color[2] = 0.3;
    labels.FontSize = 16;
    labels.MinLevel = 3;
    labels.MaxLevel = 12;
    labels.Sources.Add(Source(KLT_SOURCE_LOCAL, "/data/names.klp"));
    labels.Sources.Add(Source(KLT_SOURCE_XNS, "xns://127.0.0.1/names"));
    c.KLP.Add(labels);
    return c;
}

// The smallest document the tests need for a successful load. It has no KLE and no KLP element,
// which a document may leave out. The edits below search for pieces of this text, so a change here
// can break them.
const char kValidDocument[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<QOV Version=\"1.2\">\n"
    "  <Global>\n"
    "    <GraphicMode>OpenGL</GraphicMode>\n"
    "    <MaxTileCount>500</MaxTileCount>\n"
    "    <BlueMarble>/data/bluemarble.kli</BlueMarble>\n"
    "  </Global>\n"
    "  <KLI DefaultDataset=\"World\">\n"
    "    <Group ID=\"1\" Name=\"Base\"><Source Type=\"Local\">/data/base.kli</Source></Group>\n"
    "  </KLI>\n"
    "</QOV>\n";

// Applies the edits in order, each to the first match in the text left by the one before. To
// rename an element, its opening and its closing tag are therefore two edits.
std::string Edited(std::vector<std::pair<std::string, std::string>> edits)
{
    std::string text = kValidDocument;
    for (const auto& [from, to] : edits) {
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        // A text that is not found has already failed the expectation above. Calling replace at
        // npos would throw as well.
        if (at != std::string::npos)
            text.replace(at, from.size(), to);
    }
    return text;
}

// A record with something in every field the loader may touch.
XgrConfig Initial()
{
    // The values differ from those in kValidDocument (mode 1 against 0, 7 tiles against 500), so a
    // field shows whether the loader has written it.
    XgrConfig c;
    c.GraphicMode = 1;
    c.MaxTileCount = 7;
    EXPECT_TRUE(c.SetBlueMarble("old/marble.kli"));
    std::strcpy(c.KLEDefaultDataset, "old");
    XKLTDataGroupProtocol g;
    // An ID that the document does not use, so a group that was left in place can be told from one
    // that was loaded.
    g.ID = 99;
    c.KLE.Add(g);
    c.KLI.Add(g);
    return c;
}

// ---------------------------------------------------------------------------
// The record

TEST_F(XgrConfigTest, FreshRecordHoldsTheDefaults)
{
    const XgrConfig c;
    EXPECT_EQ(c.GraphicMode, 0);
    EXPECT_EQ(c.m_dTileSize0, 18.0);
    EXPECT_EQ(c.m_dReserved0, 256.0);
    EXPECT_EQ(c.m_nTileRows0, 10);
    EXPECT_EQ(c.m_nTileCols0, 20);
    EXPECT_EQ(c.m_nReserved1, 30);
    EXPECT_FALSE(c.m_bReserved[0]);
    EXPECT_FALSE(c.m_bReserved[1]);
    EXPECT_TRUE(c.m_bReserved[2]);
    EXPECT_FALSE(c.m_bReserved[3]);
    EXPECT_EQ(c.m_nReserved2, 0);
    EXPECT_EQ(c.MaxTileCount, 0);
    EXPECT_STREQ(c.BlueMarble, "");
    EXPECT_EQ(c.KLI.GetSize(), 0);
    EXPECT_EQ(c.KLE.GetSize(), 0);
    EXPECT_EQ(c.KLP.GetSize(), 0);
    EXPECT_STREQ(c.KLIDefaultDataset, "");
    EXPECT_STREQ(c.KLEDefaultDataset, "");
    EXPECT_STREQ(c.KLPDefaultDataset, "");
    // 31 times the earth radius, 197722247, along the first axis and 0 on the other two.
    EXPECT_EQ(c.m_dDefaultEye[0], 31.0 * 6378137.0);
    EXPECT_EQ(c.m_dDefaultEye[1], 0.0);
    EXPECT_EQ(c.m_dDefaultEye[2], 0.0);
    EXPECT_EQ(c.m_nReserved3[0], 1);
    EXPECT_EQ(c.m_nReserved3[1], 2);
    // Stays -1 until LoadGraphicSettings stores the number the context reported.
    EXPECT_EQ(c.m_nMaxTextureImageUnits, -1);
    EXPECT_EQ(XgrGetEarthRadius(), 6378137.0);
}

TEST_F(XgrConfigTest, CopiesAreDeep)
{
    const XgrConfig full = FullRecord(m_dir);
    XgrConfig copy(full);
    ExpectSameRecord(copy, full);
    // Changes a source inside a group inside the array. If the copy shared storage at any of these
    // levels, the original would change with it.
    copy.KLI[0].Sources[1].Location = "changed";
    EXPECT_STREQ(full.KLI[0].Sources[1].Location, "127.0.0.1:9000");
    // Assignment is a separate path from the copy constructor, so it is compared as well.
    XgrConfig assigned;
    assigned = full;
    ExpectSameRecord(assigned, full);
}

TEST_F(XgrConfigTest, FixedFieldsRefuseWhatDoesNotFit)
{
    XgrConfig c;
    // 255 characters and the closing zero make 256, the most the field takes. One more is refused,
    // and the path already stored must survive the refusal.
    const std::string fits(255, 'm'), tooLong(256, 'm');
    EXPECT_TRUE(c.SetBlueMarble(fits.c_str()));
    EXPECT_FALSE(c.SetBlueMarble(tooLong.c_str()));
    EXPECT_EQ(std::string(c.BlueMarble), fits);
    EXPECT_FALSE(c.SetBlueMarble(nullptr));
}

// ---------------------------------------------------------------------------
// The document

TEST_F(XgrConfigTest, FullDocumentRoundTripsAndIsWellFormed)
{
    const XgrConfig full = FullRecord(m_dir);
    const std::string path = PathOf("full.xml");
    ASSERT_TRUE(full.Save(path.c_str()));
    XgrConfig loaded;
    ASSERT_TRUE(loaded.Load(path.c_str()));
    ExpectSameRecord(loaded, full);
    // A load that succeeds leaves no trace message.
    EXPECT_TRUE(Traces().empty());

    const std::string text = ReadText(path);
    // Searching backwards from position 0 can only match at the very start, so this asks whether
    // the text begins with the declaration.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
    EXPECT_NE(text.find("<QOV Version=\"1.2\">"), std::string::npos);
    EXPECT_NE(text.find("<GraphicMode>DirectX</GraphicMode>"), std::string::npos);
    EXPECT_NE(text.find("Color=\"1.0,0.5,0.3\""), std::string::npos);
    // Caching folders were made as the reader met them.
    EXPECT_TRUE(fs::is_directory(m_dir / "cache" / "socket"));
    EXPECT_TRUE(fs::is_directory(m_dir / "cache" / "sql"));

    // Only the check by the outside tool is skipped. The round trip above has been tested by then.
    if (std::system("command -v xmllint >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xmllint is missing (libxml2-utils)";
    EXPECT_EQ(std::system(("xmllint --noout '" + path + "'").c_str()), 0);
}

TEST_F(XgrConfigTest, PasswordsAreStoredProtectedAndPlainOnesAreAccepted)
{
    const XgrConfig full = FullRecord(m_dir);
    const std::string path = PathOf("protected.xml");
    ASSERT_TRUE(full.Save(path.c_str()));
    const std::string text = ReadText(path);
    // Looks for a fragment without special characters. The full password contains & and <, which
    // would be escaped in the file, so searching for all of it could miss a plain copy.
    EXPECT_EQ(text.find("pa55"), std::string::npos);
    EXPECT_EQ(text.find("another pass"), std::string::npos);
    // The prefix marks a stored password as protected, while a value without it, as in the
    // document below, is taken as plain text.
    EXPECT_NE(text.find(std::string("Password=\"") + kXgrProtectedPasswordPrefix), std::string::npos);

    XgrConfig loaded;
    ASSERT_TRUE(loaded.Load(path.c_str()));
    EXPECT_STREQ(loaded.KLI[0].Sources[3].Password, "pa55&<w0rd>");
    EXPECT_STREQ(loaded.KLE[0].Sources[1].Password, "another pass");

    // The replaced source sits in the KLI set, so it has to bring a capability type and address.
    // Caching is off and needs no folder. The type names are in lower case to show that case does
    // not matter.
    const std::string plainDoc = Edited({{"<Source Type=\"Local\">/data/base.kli</Source>",
                                          "<Source Type=\"sqlserver\" EnableCaching=\"false\" CapType=\"xns\" "
                                          "CapAddress=\"c\" Database=\"D\" UserID=\"U\" Password=\"plain pw\">db</Source>"}});
    WriteText(PathOf("plain.xml"), plainDoc);
    XgrConfig plain;
    ASSERT_TRUE(plain.Load(PathOf("plain.xml").c_str()));
    ASSERT_EQ(plain.KLI[0].Sources.GetSize(), 1);
    const XKLTDataSourceProtocol& s = plain.KLI[0].Sources[0];
    EXPECT_EQ(s.Type, KLT_SOURCE_SQLSERVER);
    EXPECT_STREQ(s.Password, "plain pw");
    EXPECT_STREQ(s.Database, "D");
    EXPECT_STREQ(s.UserID, "U");
    EXPECT_EQ(s.CapType, KLT_CAP_XNS);

    EXPECT_TRUE(NothingCarries("pa55"));
    EXPECT_TRUE(NothingCarries("another pass"));
    EXPECT_TRUE(NothingCarries("plain pw"));
}

TEST_F(XgrConfigTest, ForeignProtectedPasswordLoadsEmptyAndIsLogged)
{
    const std::string path = PathOf("foreign.xml");
    ASSERT_TRUE(FullRecord(m_dir).Save(path.c_str()));
    // The key changes between saving and loading, so the stored password can no longer be opened.
    // The load still succeeds: the password is empty, the user name beside it is kept, and the
    // last log entry has level 0.
    XgrSetPasswordKeyFile((m_dir / "someone else" / "password.key").c_str());
    XgrConfig loaded;
    ASSERT_TRUE(loaded.Load(path.c_str()));
    EXPECT_TRUE(loaded.KLI[0].Sources[3].Password.IsEmpty());
    EXPECT_STREQ(loaded.KLI[0].Sources[3].UserID, "reader");
    ASSERT_FALSE(Logs().empty());
    EXPECT_EQ(Logs().back().nLevel, 0);
    EXPECT_TRUE(NothingCarries("pa55"));
}

TEST_F(XgrConfigTest, SaveRefusesToWriteAPasswordItCannotProtect)
{
    const std::string keyDir = PathOf("keys");
    fs::create_directories(keyDir);
    WriteText(fs::path(keyDir) / "password.key", std::string(32, 'k'));  // 0644: refused
    // Read permission for others is added by hand, because a strict umask could have created the
    // file without it and the key would not be refused.
    fs::permissions(fs::path(keyDir) / "password.key", fs::perms::others_read, fs::perm_options::add);
    const std::string path = PathOf("refused.xml");
    EXPECT_FALSE(FullRecord(m_dir).Save(path.c_str()));
    // The refusal must come before anything is written, so not even a partial file may exist.
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(NothingCarries("pa55"));
}

TEST_F(XgrConfigTest, NumbersIgnoreADecimalCommaLocale)
{
    const XgrConfig full = FullRecord(m_dir);
    const std::string cPath = PathOf("c.xml"), commaPath = PathOf("comma.xml");
    ASSERT_TRUE(full.Save(cPath.c_str()));
    XgrConfig cLoaded;
    ASSERT_TRUE(cLoaded.Load(cPath.c_str()));

    // The locale belongs to the whole process. Between this line and the reset below, results are
    // only stored in flags, because an ASSERT that failed in between would leave the test and keep
    // the comma locale for later ones.
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "de_DE.UTF-8 is missing: scripts/setup generates it";
    const bool saved = full.Save(commaPath.c_str());
    XgrConfig commaLoaded;
    // Under the comma locale both files are read: the one written before the switch and the one
    // written under it.
    const bool loaded = commaLoaded.Load(cPath.c_str());
    XgrConfig fromComma;
    const bool loadedComma = fromComma.Load(commaPath.c_str());
    std::setlocale(LC_ALL, "C");

    ASSERT_TRUE(saved);
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(loadedComma);
    ExpectSameRecord(commaLoaded, cLoaded);
    ExpectSameRecord(fromComma, cLoaded);
    // The same bytes but for the passwords' random nonces.
    const std::string a = ReadText(cPath), b = ReadText(commaPath);
    // With a decimal comma the list would read 1,0,0,5,0,3 and its three numbers could not be told
    // apart.
    EXPECT_NE(b.find("Color=\"1.0,0.5,0.3\""), std::string::npos);
    EXPECT_NE(b.find("Version=\"1.2\""), std::string::npos);
    // Empties the password values before the comparison. The searched text is 10 characters long,
    // so at + 10 is the first character of the value and the erase stops at the closing quote.
    // Password="abc" becomes Password="".
    auto strip = [](std::string s) {
        for (size_t at = s.find("Password=\""); at != std::string::npos; at = s.find("Password=\"", at + 1)) {
            const size_t end = s.find('"', at + 10);
            s.erase(at + 10, end - (at + 10));
        }
        return s;
    };
    EXPECT_EQ(strip(a), strip(b));
}

// How far a failed load of an edited kValidDocument got: each stage holds
// what the ones before it applied.
enum class Reached {
    // The order matters: AppliedUpTo compares stages with >=, so the values must follow the order
    // in which the loader works.
    kNothing,        // root and version: the record is untouched
    kMarbleCleared,  // Global, GraphicMode: the BlueMarble path is cleared
    kGlobalRead,     // BlueMarble: mode 0 and 500 tiles applied
    kKLIEmptied,     // KLI: the path is copied, the KLI groups emptied
    kKLIRead,        // KLE: the KLI data set is read, the KLE groups emptied
    kKLERead,        // KLP: no KLE in the document, the KLP groups emptied
};

// Initial() with the steps before a failure at `reached` applied; `pszSet`
// is the DefaultDataset the failing KLE or KLP data set had copied.
XgrConfig AppliedUpTo(Reached reached, const char* pszSet, const XgrConfig& valid)
{
    // Replays the loader's effects one stage at a time. For kKLIEmptied the result has the cleared
    // path, mode 0 and 500 tiles, then the new path and no KLI groups, while the KLE groups are
    // still the old ones.
    XgrConfig c = Initial();
    if (reached >= Reached::kMarbleCleared)
        c.BlueMarble[0] = '\0';
    if (reached >= Reached::kGlobalRead) {
        c.GraphicMode = 0;
        c.MaxTileCount = 500;
    }
    if (reached >= Reached::kKLIEmptied) {
        // The path was cleared two stages earlier and is filled in only here, after its length has
        // been accepted.
        EXPECT_TRUE(c.SetBlueMarble("/data/bluemarble.kli"));
        c.KLI.RemoveAll();
    }
    if (reached >= Reached::kKLIRead) {
        c.KLI.Copy(valid.KLI);
        std::strcpy(c.KLIDefaultDataset, valid.KLIDefaultDataset);
        c.KLE.RemoveAll();
    }
    // Tests for this stage alone, unlike the steps above. The name comes from the data set that
    // failed, which copies its DefaultDataset before it reads its groups. A document that fails
    // later, at KLP, has no KLE element, so the old name remains.
    if (reached == Reached::kKLIRead && pszSet)
        std::strcpy(c.KLEDefaultDataset, pszSet);
    if (reached >= Reached::kKLERead)
        c.KLP.RemoveAll();
    if (reached == Reached::kKLERead && pszSet)
        std::strcpy(c.KLPDefaultDataset, pszSet);
    return c;
}

TEST_F(XgrConfigTest, EachInvalidDocumentGivesItsReportAndKeepsWhatWasAppliedBeforeIt)
{
    // Loaded from the unedited document. Its KLI groups and default name are what a load that
    // fails later must already hold.
    XgrConfig valid = Initial();
    {
        const std::string path = PathOf("valid.xml");
        WriteText(path, kValidDocument);
        ASSERT_TRUE(valid.Load(path.c_str()));
        ASSERT_EQ(valid.KLI.GetSize(), 1);
    }
    // Two pairs around the limits: a path of 255 characters fits and 300 do not, a data set name
    // of 127 fits and 128 do not.
    const std::string longMarble(300, 'p'), fitMarble(255, 'p');
    const std::string longDefault(128, 'd'), fitDefault(127, 'd');
    // Stands for a value the case does not check. It must differ from the modes and tile counts
    // that the cases expect.
    constexpr int kAny = -100;
    struct Case {
        const char* label;
        std::string text;
        const char* report;  // null: the load succeeds
        int mode = kAny, tiles = kAny;
        Reached reached = Reached::kNothing;  // for a failing load
        const char* set = nullptr;            // DefaultDataset of the failing KLE or KLP
    };
    // The version is compared as a number, so 1.20 passes as 1.2 and 1.21 does not. An unknown or
    // empty mode keeps the old one, but an unusable tile count becomes 1000 and does not keep the
    // old 7. Element names are matched by case, the mode text is not.
    const Case cases[] = {
        {"valid", kValidDocument, nullptr, 0, 500},
        {"version 1.20 is 1.2", Edited({{"\"1.2\"", "\"1.20\""}}), nullptr},
        {"version 1.21", Edited({{"\"1.2\"", "\"1.21\""}}), "[Invalid config] QOV version must be in the file!", kAny, kAny, Reached::kNothing},
        {"no version", Edited({{" Version=\"1.2\"", ""}}), "[Invalid config] QOV version must be in the file!", kAny, kAny, Reached::kNothing},
        {"version not a number", Edited({{"\"1.2\"", "\"one\""}}), "[Invalid config] QOV version must be in the file!", kAny, kAny, Reached::kNothing},
        {"root in lower case", Edited({{"<QOV ", "<qov "}, {"</QOV>", "</qov>"}}),
         "[Invalid config] QOV Root must be [QOV]!", kAny, kAny, Reached::kNothing},
        {"no root element", "<?xml version=\"1.0\"?><!-- nothing -->", "[Invalid config] No root!", kAny, kAny, Reached::kNothing},
        {"no Global", Edited({{"<Global>", "<Globe>"}, {"</Global>", "</Globe>"}}),
         "[Invalid config] [QOV]-[Global] must be in the file!", kAny, kAny, Reached::kMarbleCleared},
        {"no GraphicMode", Edited({{"<GraphicMode>OpenGL</GraphicMode>", ""}}),
         "[Invalid config] [QOV]-[Global]-[GraphicMode] must be in the file!", kAny, kAny, Reached::kMarbleCleared},
        {"directx in lower case", Edited({{">OpenGL<", ">directx<"}}), nullptr, 1},
        {"unknown mode keeps the old one", Edited({{">OpenGL<", ">Vulkan<"}}), nullptr, 1},
        {"empty mode keeps the old one", Edited({{"<GraphicMode>OpenGL</GraphicMode>", "<GraphicMode/>"}}), nullptr, 1},
        {"tile count 0", Edited({{">500<", ">0<"}}), nullptr, kAny, 1000},
        {"tile count negative", Edited({{">500<", ">-5<"}}), nullptr, kAny, 1000},
        {"tile count not a number", Edited({{">500<", ">many<"}}), nullptr, kAny, 1000},
        {"tile count empty", Edited({{"<MaxTileCount>500</MaxTileCount>", "<MaxTileCount/>"}}), nullptr, kAny, 1000},
        {"tile count missing", Edited({{"<MaxTileCount>500</MaxTileCount>", ""}}), nullptr, kAny, 1000},
        {"tile count 250", Edited({{">500<", ">250<"}}), nullptr, kAny, 250},
        {"no BlueMarble", Edited({{"<BlueMarble>/data/bluemarble.kli</BlueMarble>", ""}}),
         "[Invalid config] [QOV]-[Global]-[BlueMarble] must be in the file!", kAny, kAny, Reached::kGlobalRead},
        {"empty BlueMarble", Edited({{"<BlueMarble>/data/bluemarble.kli</BlueMarble>", "<BlueMarble></BlueMarble>"}}),
         "[Invalid config] [QOV]-[Global]-[BlueMarble] must have a valid file path!", kAny, kAny, Reached::kGlobalRead},
        {"BlueMarble too long", Edited({{"/data/bluemarble.kli", longMarble}}),
         "[Invalid config] [QOV]-[Global]-[BlueMarble] path is too long!", kAny, kAny, Reached::kGlobalRead},
        {"BlueMarble of 255 characters", Edited({{"/data/bluemarble.kli", fitMarble}}), nullptr},
        {"no KLI", Edited({{"<KLI ", "<KLX "}, {"</KLI>", "</KLX>"}}),
         "[Invalid config] [QOV]-[KLI] group must be in the file!", kAny, kAny, Reached::kKLIEmptied},
        {"KLI without DefaultDataset", Edited({{" DefaultDataset=\"World\"", ""}}),
         "[Invalid config] [QOV]-[KLI] data set does not fill the config info!", kAny, kAny, Reached::kKLIEmptied},
        {"KLI DefaultDataset too long", Edited({{"\"World\"", "\"" + longDefault + "\""}}),
         "[Invalid config] [QOV]-[KLI] data set does not fill the config info!", kAny, kAny, Reached::kKLIEmptied},
        {"KLI DefaultDataset of 127 characters", Edited({{"\"World\"", "\"" + fitDefault + "\""}}), nullptr},
        {"bad KLE", Edited({{"</QOV>", "<KLE DefaultDataset=\"e\"><Group Name=\"no id\"/></KLE></QOV>"}}),
         "[Invalid config] [QOV]-[KLE] data set does not fill the config info!", kAny, kAny, Reached::kKLIRead, "e"},
        {"bad KLP colour", Edited({{"</QOV>", "<KLP DefaultDataset=\"p\"><Group ID=\"3\" Color=\"1,2\"/></KLP></QOV>"}}),
         "[Invalid config] [QOV]-[KLP] data set does not fill the config info!", kAny, kAny, Reached::kKLERead, "p"},
        {"KLP colour too long",
         Edited({{"</QOV>", "<KLP DefaultDataset=\"p\"><Group ID=\"3\" Color=\"1,2,3" + std::string(300, '0') +
                                "\"/></KLP></QOV>"}}),
         "[Invalid config] [QOV]-[KLP] data set does not fill the config info!", kAny, kAny, Reached::kKLERead, "p"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = PathOf("case.xml");
        WriteText(path, c.text);
        // Each case starts from a fresh old record and an empty trace list, so nothing carries
        // over from the case before.
        XgrConfig config = Initial();
        Traces().clear();
        const bool ok = config.Load(path.c_str());
        if (c.report) {
            EXPECT_FALSE(ok);
            // A failed load gives one report and stops. A second message would mean that it went
            // on after the first fault.
            ASSERT_EQ(Traces().size(), 1u);
            EXPECT_EQ(Traces()[0], c.report);
            // Compares the whole record, so a change made beyond the expected stage is noticed
            // too.
            ExpectSameRecord(config, AppliedUpTo(c.reached, c.set, valid));
            continue;
        }
        EXPECT_TRUE(ok);
        EXPECT_TRUE(Traces().empty());
        if (c.mode != kAny) {
            EXPECT_EQ(config.GraphicMode, c.mode);
        }
        if (c.tiles != kAny) {
            EXPECT_EQ(config.MaxTileCount, c.tiles);
        }
        // One group, not two: the group already in the record is replaced and not added to.
        ASSERT_EQ(config.KLI.GetSize(), 1);
        EXPECT_EQ(config.KLE.GetSize(), 0);  // emptied: the document has none
        EXPECT_EQ(config.KLP.GetSize(), 0);
        // The default name is written only when the element is there. Without it the groups are
        // emptied but the old name stays.
        EXPECT_STREQ(config.KLEDefaultDataset, "old");
    }
}

TEST_F(XgrConfigTest, DocumentWithoutKLIFailsAfterTheGlobalSettingsWereApplied)
{
    const std::string path = PathOf("no-kli.xml");
    // Renaming both KLI tags keeps the document well formed, so the load gets as far as looking
    // for the data set.
    WriteText(path, Edited({{">OpenGL<", ">DirectX<"}, {">500<", ">250<"},
                            {"<KLI ", "<KLX "}, {"</KLI>", "</KLX>"}}));
    XgrConfig config = Initial();
    // The old record already has mode 1, the same as the document's DirectX. Starting from 0 makes
    // the change visible.
    config.GraphicMode = 0;
    Traces().clear();
    EXPECT_FALSE(config.Load(path.c_str()));
    ASSERT_EQ(Traces().size(), 1u);
    EXPECT_EQ(Traces()[0], "[Invalid config] [QOV]-[KLI] group must be in the file!");
    // Nothing is rolled back on failure, so a caller must not take the record as unchanged when
    // Load returns false.
    EXPECT_EQ(config.GraphicMode, 1);
    EXPECT_EQ(config.MaxTileCount, 250);
    EXPECT_STREQ(config.BlueMarble, "/data/bluemarble.kli");
    EXPECT_EQ(config.KLI.GetSize(), 0) << "emptied before the data set was looked for";
    EXPECT_EQ(config.KLE.GetSize(), 1) << "not reached";
    EXPECT_STREQ(config.KLEDefaultDataset, "old");
}

TEST_F(XgrConfigTest, SavedDefaultRecordFailsToLoadAtBlueMarble)
{
    const std::string path = PathOf("default.xml");
    // A fresh record can be saved, but its empty path is written as an empty element, which the
    // reader refuses. BlueMarble has to be set before a saved file can be loaded again.
    ASSERT_TRUE(XgrConfig().Save(path.c_str()));
    const std::string text = ReadText(path);
    EXPECT_NE(text.find("<GraphicMode>OpenGL</GraphicMode>"), std::string::npos);
    EXPECT_NE(text.find("<MaxTileCount>0</MaxTileCount>"), std::string::npos);
    EXPECT_NE(text.find("<BlueMarble/>"), std::string::npos);
    EXPECT_NE(text.find("<KLI DefaultDataset=\"\"/>"), std::string::npos);
    EXPECT_NE(text.find("<KLE DefaultDataset=\"\"/>"), std::string::npos);
    EXPECT_NE(text.find("<KLP DefaultDataset=\"\"/>"), std::string::npos);
    XgrConfig back;
    EXPECT_FALSE(back.Load(path.c_str()));
    ASSERT_EQ(Traces().size(), 1u);
    EXPECT_EQ(Traces()[0], "[Invalid config] [QOV]-[Global]-[BlueMarble] must have a valid file path!");
}

TEST_F(XgrConfigTest, SaveReportsAFailedWrite)
{
    const XgrConfig full = FullRecord(m_dir);
    EXPECT_FALSE(full.Save(PathOf("no/such/folder/c.xml").c_str()));
    EXPECT_FALSE(full.Save(nullptr));
    // This Linux device can be opened but fails each write for lack of space. Save must therefore
    // notice errors after the open has succeeded.
    if (fs::exists("/dev/full")) {
        EXPECT_FALSE(full.Save("/dev/full"));
    }
}

TEST_F(XgrConfigTest, LoadsRemoteDocumentsAndReportsUnreadableFiles)
{
    TestRemote::Install(m_pGlobal);
    // Puts the document under a remote address. Load gets the same kind of string as for a local
    // path and has to tell the two apart itself.
    TestRemote::Files()["trnq://config/QOV.xml"] = kValidDocument;
    XgrConfig c;
    ASSERT_TRUE(c.Load("trnq://config/QOV.xml"));
    EXPECT_EQ(c.MaxTileCount, 500);
    EXPECT_STREQ(c.BlueMarble, "/data/bluemarble.kli");

    // A snapshot for the three failures below. These documents cannot be read or parsed, so the
    // stages that write into the record are not reached and it must stay equal.
    const XgrConfig before = c;
    EXPECT_FALSE(c.Load("trnq://config/missing.xml"));
    ASSERT_EQ(Traces().size(), 1u);
    EXPECT_EQ(Traces()[0], "Invalid QOV config file[trnq://config/missing.xml]\nPlease check QOV config XDM file!");
    EXPECT_FALSE(c.Load(PathOf("missing.xml").c_str()));
    ASSERT_EQ(Traces().size(), 2u);
    // The elements are not closed, so the file can be read but not parsed. It is reported like a
    // missing one, and the traces add up to three.
    WriteText(PathOf("broken.xml"), "<QOV Version=\"1.2\"><Global>");
    EXPECT_FALSE(c.Load(PathOf("broken.xml").c_str()));
    EXPECT_EQ(Traces().size(), 3u);
    ExpectSameRecord(c, before);
    // Takes the remote reader out of the global object again, so it does not stay behind after
    // this test.
    m_pGlobal->m_pfnRemoteReadAll = nullptr;
}

TEST_F(XgrConfigTest, LoadsFromAStream)
{
    XMemStream good;
    // Leaves out the zero that ends the C string, which is not part of the document.
    ASSERT_TRUE(good.Write(reinterpret_cast<const BYTE*>(kValidDocument), sizeof(kValidDocument) - 1));
    XgrConfig c;
    ASSERT_TRUE(c.LoadFromStream(good));
    EXPECT_EQ(c.MaxTileCount, 500);

    XMemStream broken, empty;
    const char text[] = "<QOV><Global>";
    ASSERT_TRUE(broken.Write(reinterpret_cast<const BYTE*>(text), sizeof(text) - 1));
    const XgrConfig before = c;
    EXPECT_FALSE(c.LoadFromStream(broken));
    EXPECT_FALSE(c.LoadFromStream(empty));
    EXPECT_TRUE(Traces().empty());  // a stream that does not parse is no report
    ExpectSameRecord(c, before);

    XMemStream invalid;
    const std::string bad = Edited({{"\"1.2\"", "\"1.3\""}});
    // Well formed, but with version 1.3. In contrast to the streams above it gets past the parser,
    // so the loader does report why it refuses the document.
    ASSERT_TRUE(invalid.Write(reinterpret_cast<const BYTE*>(bad.data()), static_cast<uint32_t>(bad.size())));
    EXPECT_FALSE(c.LoadFromStream(invalid));
    ASSERT_EQ(Traces().size(), 1u);
    EXPECT_EQ(Traces()[0], "[Invalid config] QOV version must be in the file!");
}

// ---------------------------------------------------------------------------
// Data sets

TEST_F(XgrConfigTest, DataSetReadingRules)
{
    using Check = void (*)(const XKLTDataGroupArray&);
    struct Case {
        const char* label;
        std::string xml;
        // The first two flags go to ReadDataSet: capability makes it ask for capability fields, as
        // for KLI, and label_form makes it read colours, as for KLP. Both false is the plain form.
        bool capability, label_form, ok;
        // The number of groups left in the array, which is checked for failing cases too.
        int groups;
        // Null where the result and the group count say enough. The lambdas in the table capture
        // nothing, or they would not convert to this plain function pointer.
        Check check;
    };
    // Three nested folders that do not exist yet, with a trailing slash, so the reader has to
    // create the parents as well.
    const std::string cache = (m_dir / "made" / "by" / "reader/").string();
    const Case cases[] = {
        {"no DefaultDataset and no group", "<S/>", true, false, false, 0, nullptr},
        {"only other children", "<S DefaultDataset=\"d\"><Other/><Groups ID=\"1\"/></S>", true, false, true, 0, nullptr},
        {"group without ID", "<S DefaultDataset=\"d\"><Group Name=\"x\"/></S>", true, false, false, 0, nullptr},
        {"ID only gives the defaults", "<S DefaultDataset=\"d\"><Group ID=\"4\"/></S>", false, true, true, 1,
         [](const XKLTDataGroupArray& g) {
             EXPECT_EQ(g[0].ID, 4);
             EXPECT_TRUE(g[0].Name.IsEmpty());
             EXPECT_EQ(g[0].Color[0], 0.0);
             EXPECT_EQ(g[0].Color[1], 0.0);
             EXPECT_EQ(g[0].Color[2], 0.0);
             // What a group gets when the attribute is missing: font size 12 and -1 for both
             // levels.
             EXPECT_EQ(g[0].FontSize, 12);
             EXPECT_EQ(g[0].MinLevel, -1);
             EXPECT_EQ(g[0].MaxLevel, -1);
             EXPECT_TRUE(g[0].Show);
         }},
        {"ID that is no number reads 0", "<S DefaultDataset=\"d\"><Group ID=\"abc\" FontSize=\"x\"/></S>", false,
         false, true, 1,
         [](const XKLTDataGroupArray& g) {
             EXPECT_EQ(g[0].ID, 0);
             // The default of 12 applies only to a missing attribute. One that is present but is
             // no number reads as 0, as the ID does.
             EXPECT_EQ(g[0].FontSize, 0);
         }},
        {"levels read in every form", "<S DefaultDataset=\"d\"><Group ID=\"1\" MinLevel=\"2\" MaxLevel=\"9\"/></S>",
         true, false, true, 1,
         [](const XKLTDataGroupArray& g) {
             EXPECT_EQ(g[0].MinLevel, 2);
             EXPECT_EQ(g[0].MaxLevel, 9);
         }},
        {"colour of two numbers", "<S DefaultDataset=\"d\"><Group ID=\"1\" Color=\"1,0.5\"/></S>", false, true,
         false, 0, nullptr},
        {"colour of four numbers", "<S DefaultDataset=\"d\"><Group ID=\"1\" Color=\"1,0.5,0.25,9\"/></S>", false,
         true, true, 1,
         [](const XKLTDataGroupArray& g) {
             // The first three numbers are used and the fourth is ignored, while fewer than three
             // make the whole read fail.
             EXPECT_EQ(g[0].Color[0], 1.0);
             EXPECT_EQ(g[0].Color[1], 0.5);
             EXPECT_EQ(g[0].Color[2], 0.25);
         }},
        {"colour not read in the base-image form", "<S DefaultDataset=\"d\"><Group ID=\"1\" Color=\"1\"/></S>", true,
         false, true, 1, nullptr},
        {"unknown type is Local", "<S DefaultDataset=\"d\"><Group ID=\"1\"><Source Type=\"Gopher\">/x</Source></Group></S>",
         true, false, true, 1,
         [](const XKLTDataGroupArray& g) {
             ASSERT_EQ(g[0].Sources.GetSize(), 1);
             // An unknown type falls back to Local, but a source with no type at all is an error,
             // as the next case shows.
             EXPECT_EQ(g[0].Sources[0].Type, KLT_SOURCE_LOCAL);
             EXPECT_STREQ(g[0].Sources[0].Location, "/x");
         }},
        {"source without type", "<S DefaultDataset=\"d\"><Group ID=\"1\"><Source>/x</Source></Group></S>", true,
         false, false, 0, nullptr},
        {"HTTP after XNS needs no capability",
         "<S DefaultDataset=\"d\"><Group ID=\"1\"><Source Type=\"XNS\" EnableCaching=\"false\">x</Source>"
         "<Source Type=\"HTTP\" EnableCaching=\"false\">h</Source></Group></S>",
         true, false, true, 1,
         [](const XKLTDataGroupArray& g) {
             // The order of the sources decides: after an XNS source the HTTP source may lack a
             // capability, while the same source standing alone is refused in this form.
             ASSERT_EQ(g[0].Sources.GetSize(), 2);
             EXPECT_EQ(g[0].Sources[1].Type, KLT_SOURCE_HTTP);
             EXPECT_TRUE(g[0].Sources[1].CapAddress.IsEmpty());
         }},
        {"HTTP without capability in the base-image form",
         "<S DefaultDataset=\"d\"><Group ID=\"1\"><Source Type=\"HTTP\" EnableCaching=\"false\">h</Source></Group></S>",
         true, false, false, 0, nullptr},
        {"HTTP without capability in the plain form",
         "<S DefaultDataset=\"d\"><Group ID=\"1\"><Source Type=\"HTTP\" EnableCaching=\"false\">h</Source></Group></S>",
         false, false, true, 1, nullptr},
        {"capability type other than Local or XNS",
         "<S DefaultDataset=\"d\"><Group ID=\"1\"><Source Type=\"HTTP\" EnableCaching=\"false\" CapType=\"FTP\" "
         "CapAddress=\"a\">h</Source></Group></S>",
         true, false, false, 0, nullptr},
        {"capability type local in lower case",
         "<S DefaultDataset=\"d\"><Group ID=\"1\"><Source Type=\"HTTP\" EnableCaching=\"false\" CapType=\"local\" "
         "CapAddress=\"a\">h</Source></Group></S>",
         true, false, true, 1, [](const XKLTDataGroupArray& g) { EXPECT_EQ(g[0].Sources[0].CapType, KLT_CAP_LOCAL); }},
        {"empty source element", "<S DefaultDataset=\"d\"><Group ID=\"1\"><Source Type=\"Local\"/></Group></S>", true,
         false, false, 0, nullptr},
        {"source text after a comment",
         "<S DefaultDataset=\"d\"><Group ID=\"1\"><Source Type=\"Local\"><!--c-->/x</Source></Group></S>", true, false,
         false, 0, nullptr},
        {"HTTP without EnableCaching", "<S DefaultDataset=\"d\"><Group ID=\"1\"><Source Type=\"HTTP\">h</Source></Group></S>",
         false, false, false, 0, nullptr},
        {"TRUE without a folder",
         "<S DefaultDataset=\"d\"><Group ID=\"1\"><Source Type=\"HTTP\" EnableCaching=\"TRUE\">h</Source></Group></S>",
         false, false, false, 0, nullptr},
        {"TRUE with a folder",
         "<S DefaultDataset=\"d\"><Group ID=\"1\"><Source Type=\"HTTP\" EnableCaching=\"TRUE\" CachingFolder=\"" + cache +
             "\">h</Source></Group></S>",
         false, false, true, 1, [](const XKLTDataGroupArray& g) { EXPECT_TRUE(g[0].Sources[0].EnableCaching); }},
        {"yes switches caching off",
         "<S DefaultDataset=\"d\"><Group ID=\"1\"><Source Type=\"HTTP\" EnableCaching=\"yes\" CachingFolder=\"/f\">h"
         "</Source></Group></S>",
         false, false, true, 1,
         [](const XKLTDataGroupArray& g) {
             // Only the word true, in either case, switches caching on. Any other text, such as
             // yes, counts as off, and the folder given beside it is not taken over.
             EXPECT_FALSE(g[0].Sources[0].EnableCaching);
             EXPECT_TRUE(g[0].Sources[0].CachingFolder.IsEmpty());
         }},
        {"SqlServer without a password",
         "<S DefaultDataset=\"d\"><Group ID=\"1\"><Source Type=\"SqlServer\" EnableCaching=\"false\" Database=\"D\" "
         "UserID=\"U\">s</Source></Group></S>",
         false, false, false, 0, nullptr},
        {"groups before a failure stay",
         "<S DefaultDataset=\"d\"><Group ID=\"1\"/><Group ID=\"2\"/><Group/></S>", false, false, false, 2, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        XML::XMLDocument doc;
        // The fragments use S as their root name, because ReadDataSet works on the element it is
        // given whatever that is called.
        ASSERT_EQ(doc.Parse(c.xml.c_str()), tinyxml2::XML_SUCCESS);
        XKLTDataGroupArray groups;
        // Sized by the record's own constant, the same size as its default name fields, and zeroed
        // so that it is a valid string even if the reader does not fill it.
        char name[XgrConfig::kDefaultDatasetSize] = {};
        EXPECT_EQ(XgrConfig::ReadDataSet(doc.RootElement(), groups, name, c.capability, c.label_form), c.ok);
        // Groups read before a failure remain: the last case fails at its third group and leaves
        // two.
        ASSERT_EQ(groups.GetSize(), c.groups);
        if (c.ok) {
            EXPECT_STREQ(name, "d");
        }
        if (c.check)
            c.check(groups);
    }
    // Made by the case that has caching on and a folder. Reading a data set thus changes the disk
    // as well as the array.
    EXPECT_TRUE(fs::is_directory(m_dir / "made" / "by" / "reader"));
}

TEST_F(XgrConfigTest, ColourIsWrittenWithOneDecimal)
{
    XKLTDataGroupArray groups;
    XKLTDataGroupProtocol g;
    g.ID = 1;
    // Rounded to one decimal, 0.26 becomes 0.3, 0.04 becomes 0.0 and 1 is written as 1.0.
    g.Color[0] = 0.26;
    g.Color[1] = 0.04;
    g.Color[2] = 1.0;
    groups.Add(g);
    XML::XMLDocument doc;
    // The last two arguments are the same flags that ReadDataSet takes. Writer and reader must be
    // given the same pair, or fields are written that are not read back.
    XML::XMLElement* set = XgrConfig::WriteDataSet("KLP", groups, doc, "names", false, true);
    ASSERT_NE(set, nullptr);
    // The new element is made by doc but is not part of its tree until the caller inserts it.
    doc.InsertEndChild(set);
    const XML::XMLElement* group = set->FirstChildElement("Group");
    ASSERT_NE(group, nullptr);
    EXPECT_STREQ(group->Attribute("Color"), "0.3,0.0,1.0");
    XKLTDataGroupArray back;
    char name[XgrConfig::kDefaultDatasetSize] = {};
    ASSERT_TRUE(XgrConfig::ReadDataSet(set, back, name, false, true));
    // Exact comparison works because the text 0.3 and the literal 0.3 are read as the same double.
    // The original 0.26 is gone.
    EXPECT_EQ(back[0].Color[0], 0.3);
    EXPECT_EQ(back[0].Color[1], 0.0);
    EXPECT_STREQ(name, "names");
    // The base-image form carries no colour.
    XML::XMLElement* plain = XgrConfig::WriteDataSet("KLI", groups, doc, "", true, false);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->FirstChildElement("Group")->Attribute("Color"), nullptr);
}

// ---------------------------------------------------------------------------
// Group operations and the capability report

TEST_F(XgrConfigTest, AddAndRemoveKLIGroups)
{
    XgrConfig c;
    XKLTDataGroupProtocol g;
    g.ID = 3;
    g.Name = "first";
    ASSERT_TRUE(c.AddKLIGroup(g));
    ASSERT_EQ(Logs().size(), 1u);
    EXPECT_EQ(Logs()[0].nLevel, 1);
    EXPECT_EQ(Logs()[0].file, "XgrConfig");
    EXPECT_EQ(Logs()[0].function, "Veltrane::QOV::GR::XgrConfig::AddKLIGroup");
    EXPECT_EQ(Logs()[0].message, "KLI Group Add : 3");
    ASSERT_EQ(Traces().size(), 1u);
    EXPECT_EQ(Traces()[0], "KLI Group Add : 3");

    g.Name = "duplicate";
    // The ID is the key. A second group with ID 3 is refused although its name differs, the first
    // one stays as it was, and nothing is logged.
    EXPECT_FALSE(c.AddKLIGroup(g));
    EXPECT_EQ(c.KLI.GetSize(), 1);
    EXPECT_STREQ(c.KLI[0].Name, "first");
    EXPECT_EQ(Logs().size(), 1u);

    // The name is still the one refused above. A new ID is enough for the group to be accepted.
    g.ID = 4;
    ASSERT_TRUE(c.AddKLIGroup(g));
    ASSERT_TRUE(c.RemoveKLIGroup(3));
    ASSERT_EQ(c.KLI.GetSize(), 1);
    EXPECT_EQ(c.KLI[0].ID, 4);
    EXPECT_EQ(Logs().back().message, "KLI Group Remove : 3");
    EXPECT_EQ(Logs().back().function, "Veltrane::QOV::GR::XgrConfig::RemoveKLIGroup");
    EXPECT_EQ(Traces().size(), 2u);  // removal is logged, not traced
    // The group is already gone, so a second removal reports false.
    EXPECT_FALSE(c.RemoveKLIGroup(3));
}

void ExpectCapabilityReport(const std::vector<std::string>& texts)
{
    // Wants exactly three entries in each list, so the caller must clear both lists before the
    // load it checks.
    ASSERT_EQ(Logs().size(), 3u);
    ASSERT_EQ(Traces().size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(Logs()[i].nLevel, 1);
        EXPECT_EQ(Logs()[i].file, "XgrConfig");
        EXPECT_EQ(Logs()[i].function, "Veltrane::QOV::GR::XgrConfig::LoadGraphicSettings");
        EXPECT_EQ(Logs()[i].message, texts[i]);
        EXPECT_EQ(Traces()[i], texts[i]);
    }
}

TEST_F(XgrConfigTest, CapabilityReportFromGivenValues)
{
    struct Case {
        const char* label;
        tagXgrGLCapabilities caps;
        std::vector<std::string> texts;
    };
    // The second case has no shading version, which is written as UNKNOWN, and 16 units, fewer
    // than the 32 its own message asks for. The load still returns true: it reports the shortage
    // and does not refuse it.
    const Case cases[] = {
        {"full",
         {4, 5, "4.50", 32},
         {"### This OpenGL version: 4.5\r\n", "### This shading version: 4.50\r\n",
          "### Maximum supported texture image units : 32 [It must be equal or greater than 32]\r\n"}},
        {"no shading version, few units",
         {2, 1, nullptr, 16},
         {"### This OpenGL version: 2.1\r\n", "### This shading version: UNKNOWN\r\n",
          "### Maximum supported texture image units : 16 [It must be equal or greater than 32]\r\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Both lists keep growing during a test, and without clearing them the second case would
        // find six entries.
        Logs().clear();
        Traces().clear();
        XgrConfig config;
        EXPECT_TRUE(config.LoadGraphicSettings(c.caps));
        EXPECT_EQ(config.m_nMaxTextureImageUnits, c.caps.nMaxTextureImageUnits);
        ExpectCapabilityReport(c.texts);
    }
}

}  // namespace
}  // namespace Veltrane::QOV::GR
