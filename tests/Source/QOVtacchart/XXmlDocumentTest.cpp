/*
 * Checks how XMLDocument::LoadFile sends a path either to the remote read hook in the process
 * record or to the local file system, and which tree, error code and file name the document holds
 * afterwards. With QOV_HUB_EXPECT defined as 0 the single test for a missing process record is
 * compiled, otherwise the fixture and its tests. The fixture installs the hook before each test
 * and takes it out again afterwards. Remote contents come from TestRemote::Files(), keyed by the
 * full path, and TestRemote::Calls() shows which reads reached the hook.
 */
#include "Source/QOVtacchart/XXmlDocument.h"

#include "tests/support/XRemoteTestProvider.h"
#include "tests/support/TestTemp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace Veltrane::QOV {
namespace {

namespace fs = std::filesystem;
using XML::XMLDocument;

#if defined(QOV_HUB_EXPECT) && QOV_HUB_EXPECT == 0

// This copy of the program lies in a folder without the registry library:
// there is no process record, so no remote path can be read.
TEST(XMLDocumentWithoutRecord, RemotePathFailsAndKeepsTheDocument)
{
    ASSERT_EQ(Xfn::GetGlobal(), nullptr);
    XMLDocument doc;
    ASSERT_EQ(doc.Parse("<Before/>"), tinyxml2::XML_SUCCESS);
    // A failed remote load treats the document's parts differently: the tree and the success code
    // left by Parse stay, but the file name already becomes the path that failed.
    EXPECT_EQ(doc.LoadFile("trnq://server/a.xml"), tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED);
    EXPECT_STREQ(doc.RootElement()->Name(), "Before");
    EXPECT_EQ(doc.ErrorID(), tinyxml2::XML_SUCCESS);
    EXPECT_STREQ(doc.GetFileName(), "trnq://server/a.xml");
}

#else

class XMLDocumentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = QovTest::FreshFolder(std::string("xmldoc_") +
                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
        m_pGlobal = Xfn::GetGlobal();
        ASSERT_NE(m_pGlobal, nullptr) << "no process record: libXProcHub.so beside the test program?";
        TestRemote::Install(m_pGlobal);
    }
    // The record belongs to the process and outlives the test, so the hook must not stay behind in
    // it. The null check matters because TearDown also runs after a fatal failure in SetUp.
    void TearDown() override
    {
        if (m_pGlobal)
            m_pGlobal->m_pfnRemoteReadAll = nullptr;
        fs::remove_all(m_dir);
    }
    std::string Write(const char* name, const std::string& text) const
    {
        const std::string path = (m_dir / name).string();
        // The temporary stream is closed at the end of this statement, so the content is on disk
        // before the caller gets the path. Binary mode keeps the bytes as given.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    fs::path m_dir;
    // Borrowed from Xfn::GetGlobal, not released here.
    tagQOVGlobal* m_pGlobal = nullptr;
};

// Gives an empty string for a document without a root, so a failed load shows up as a failed
// comparison and not as a null dereference. The name belongs to the document and is valid only
// while its tree is.
const char* RootName(const XMLDocument& doc)
{
    const XML::XMLElement* root = doc.FirstChildElement();
    return root ? root->Name() : "";
}

TEST_F(XMLDocumentTest, RemotePathGoesThroughTheHook)
{
    TestRemote::Files()["trnq://server/a.xml"] = "<Remote Kind=\"yes\"><Child/></Remote>";
    XMLDocument doc;
    EXPECT_EQ(doc.LoadFile("trnq://server/a.xml"), 0);
    EXPECT_STREQ(RootName(doc), "Remote");
    EXPECT_STREQ(doc.GetFileName(), "trnq://server/a.xml");
    // The assertion guards the index below. One entry also means that the whole read took a single
    // hook call.
    ASSERT_EQ(TestRemote::Calls().size(), 1u);
    const TestRemote::tagCall& call = TestRemote::Calls()[0];
    EXPECT_EQ(call.path, "trnq://server/a.xml");
    EXPECT_EQ(call.nChunkSize, 204800);
    EXPECT_EQ(call.nReserved1, 0);
    EXPECT_EQ(call.nReserved2, 0);
}

TEST_F(XMLDocumentTest, LargeRemoteDocumentSpansStreamBlocks)
{
    std::string text = "<Big>";
    for (int i = 0; i < 5000; ++i)
        text += "<Item Index=\"" + std::to_string(i) + "\">some text of the item</Item>";
    text += "</Big>";
    // An item takes 43 characters plus its index digits, so the text comes to 233901 bytes, above
    // 3 * 65536 = 196608 and also above the 204800 passed to the hook as chunk size.
    ASSERT_GT(text.size(), 3u * 65536u);
    TestRemote::Files()["trnq://server/big.xml"] = text;
    XMLDocument doc;
    ASSERT_EQ(doc.LoadFile("trnq://server/big.xml"), 0);
    int count = 0, last = -1;
    for (const XML::XMLElement* e = doc.RootElement()->FirstChildElement("Item"); e;
         e = e->NextSiblingElement("Item")) {
        ++count;
        // The fallback -1 cannot be mistaken for a real index. The count together with the last
        // index 4999 shows that the end of the text arrived too.
        last = e->IntAttribute("Index", -1);
    }
    EXPECT_EQ(count, 5000);
    EXPECT_EQ(last, 4999);
}

TEST_F(XMLDocumentTest, OnlyTheLowerCaseSchemeIsRemote)
{
    // These names are registered so that a path wrongly taken as remote would load successfully
    // and fail the test, instead of giving an error that could pass for a missing local file.
    TestRemote::Files()["TRNQ://server/a.xml"] = "<Remote/>";
    TestRemote::Files()["Trnq://server/a.xml"] = "<Remote/>";
    TestRemote::Files()["trn"] = "<Remote/>";
    struct Case {
        const char* label;
        const char* path;
    };
    const Case cases[] = {
        {"upper case", "TRNQ://server/a.xml"},
        {"mixed case", "Trnq://server/a.xml"},
        {"shorter than the scheme", "trn"},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        XMLDocument doc;
        EXPECT_EQ(doc.LoadFile(c.path), tinyxml2::XML_ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(doc.ErrorID(), tinyxml2::XML_ERROR_FILE_NOT_FOUND);
        EXPECT_NE(std::strstr(doc.ErrorStr(), c.path), nullptr);  // recorded with the path
        EXPECT_STREQ(doc.GetFileName(), c.path);
    }
    EXPECT_TRUE(TestRemote::Calls().empty());
}

TEST_F(XMLDocumentTest, FailedRemoteLoadLeavesTheDocumentUnchanged)
{
    const std::string local = Write("before.xml", "<Before Value=\"1\"/>");
    struct Case {
        const char* label;
        const char* path;
        bool removeHook;
    };
    const Case cases[] = {
        {"hook fails", "trnq://server/missing.xml", false},
        {"hook throws", TestRemote::kThrowingPath, false},
        {"no hook", "trnq://server/missing.xml", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Installed anew in each round because the last case removes the hook; the cases then do
        // not depend on their order.
        TestRemote::Install(m_pGlobal);
        if (c.removeHook)
            m_pGlobal->m_pfnRemoteReadAll = nullptr;
        XMLDocument doc;
        // The local load gives the document a tree, a success code and a file name of its own, so
        // the checks below can tell what the failed load keeps (tree and code) from what it
        // replaces (the name).
        ASSERT_EQ(doc.LoadFile(local.c_str()), 0);
        EXPECT_EQ(doc.LoadFile(c.path), tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED);
        EXPECT_STREQ(RootName(doc), "Before");
        EXPECT_EQ(doc.RootElement()->IntAttribute("Value"), 1);
        EXPECT_EQ(doc.ErrorID(), tinyxml2::XML_SUCCESS);  // nothing recorded
        EXPECT_STREQ(doc.GetFileName(), c.path);
    }
}

TEST_F(XMLDocumentTest, ParserCodesComeBackAsTheyAre)
{
    TestRemote::Files()["trnq://server/empty.xml"] = "";
    TestRemote::Files()["trnq://server/broken.xml"] = "<A><B></A>";
    struct Case {
        const char* label;
        // A std::string, unlike in the other tables, because Write returns a temporary whose
        // characters would be gone once the table is built.
        std::string path;
        int expected;
    };
    const Case cases[] = {
        {"empty local file", Write("empty.xml", ""), tinyxml2::XML_ERROR_EMPTY_DOCUMENT},
        {"empty remote file", "trnq://server/empty.xml", tinyxml2::XML_ERROR_EMPTY_DOCUMENT},
        {"mismatched local", Write("broken.xml", "<A><B></A>"), tinyxml2::XML_ERROR_MISMATCHED_ELEMENT},
        {"mismatched remote", "trnq://server/broken.xml", tinyxml2::XML_ERROR_MISMATCHED_ELEMENT},
        {"well-formed local", Write("good.xml", "<?xml version=\"1.0\"?><Good/>"), tinyxml2::XML_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        XMLDocument doc;
        EXPECT_EQ(doc.LoadFile(c.path.c_str()), c.expected);
        // Parser errors are recorded in the document whether the text was local or remote, unlike
        // a failing hook, which leaves ErrorID at success.
        EXPECT_EQ(doc.ErrorID(), c.expected);
    }
}

TEST_F(XMLDocumentTest, LocalLoadReplacesTheContent)
{
    const std::string first = Write("first.xml", "<First/>");
    const std::string second = Write("second.xml", "<Second/>");
    XMLDocument doc;
    ASSERT_EQ(doc.LoadFile(first.c_str()), 0);
    ASSERT_EQ(doc.LoadFile(second.c_str()), 0);
    EXPECT_STREQ(RootName(doc), "Second");
    // Without a sibling the second load has replaced the first tree and not added to it.
    EXPECT_EQ(doc.RootElement()->NextSiblingElement(), nullptr);
    EXPECT_STREQ(doc.GetFileName(), second.c_str());
}

TEST_F(XMLDocumentTest, PathTooLongForTheNameMemberStillLoads)
{
    XMLDocument doc;
    EXPECT_STREQ(doc.GetFileName(), "");
    // The path is kFileNameSize + 15 characters long: the slash, the run of letters and the
    // extension. The load still tries it and reports a missing file; only the name is not stored.
    const std::string longPath = "/" + std::string(XMLDocument::kFileNameSize + 10, 'a') + ".xml";
    EXPECT_EQ(doc.LoadFile(longPath.c_str()), tinyxml2::XML_ERROR_FILE_NOT_FOUND);
    EXPECT_STREQ(doc.GetFileName(), "");  // refused, never cut
    // The longest text that fits kFileNameSize characters with its terminating null. The load
    // result is ignored, since only the stored name matters here.
    const std::string fits(XMLDocument::kFileNameSize - 1, 'b');
    doc.LoadFile(fits.c_str());
    EXPECT_EQ(std::string(doc.GetFileName()), fits);
}

TEST_F(XMLDocumentTest, NullPathIsAMissingLocalFile)
{
    XMLDocument doc;
    // Null takes the local route: the code is file-not-found, not the could-not-be-opened of a
    // failed remote read.
    EXPECT_EQ(doc.LoadFile(static_cast<const char*>(nullptr)), tinyxml2::XML_ERROR_FILE_NOT_FOUND);
    EXPECT_STREQ(doc.GetFileName(), "");
}

#endif  // QOV_HUB_EXPECT

}  // namespace
}  // namespace Veltrane::QOV
