/*
 * Checks the digest stamp kept as an EPOTCRYPTO element at the end of an XML header file: writing,
 * reading back, comparing and stripping it. The tests write small files into a temporary folder,
 * run the stamp functions on them and compare the resulting bytes. The expected digest comes from
 * the external rhash program, so the first test needs it installed. One test lowers the process's
 * file-size limit, and another changes the stamp text shared by the process; both put the old
 * value back before going on.
 */
#include "pyramid/XEPOTStamp.h"
#include "tests/support/TestTemp.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace Veltrane::QOV::EPOT {
namespace {

std::string TempDir()
{
    return QovTest::ProcessFolder("epots").string();
}

// Reads in binary mode so comparisons are byte for byte. A file that cannot be opened yields an
// empty string.
std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void Put(const std::string& path, const std::string& text)
{
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the caller goes on.
    std::ofstream(path, std::ios::binary) << text;
}

// Computes the HAS-160 digest of the text independently of the code under test, as 40 upper-case
// hex digits. The text goes through a file, so the shell never has to quote it. An empty result
// means that rhash could not be run or printed nothing.
std::string Rhash(const std::string& text)
{
    const std::string path = TempDir() + "/digest-input";
    Put(path, text);
    FILE* p = ::popen(("rhash --has160 --simple '" + path + "'").c_str(), "r");
    char line[256] = {};
    if (!p || !std::fgets(line, sizeof line, p)) {
        if (p)
            ::pclose(p);
        return "";
    }
    ::pclose(p);
    // The buffer is zeroed and longer than 40 bytes, so a short line of output cannot make this
    // read past its end.
    std::string hex(line, 40);
    for (char& c : hex)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return hex;
}

const char kHeader[] = "<?xml version=\"1.0\"?>\n<TMR_XDM version=\"1.0\"><Band/></TMR_XDM>";

TEST(XEPOTStampTest, StampsAreWrittenOnceAndReadBack)
{
    const std::string path = TempDir() + "/header.xhm";
    Put(path, kHeader);
    XString error;
    ASSERT_TRUE(WriteStamp("header text", path.c_str(), error)) << error.c_str();
    const std::string once = Slurp(path);
    // The two adjacent literals join into one string: the digest covers the caller's text followed
    // by the default stamp text.
    const std::string hex = Rhash("header text" "VeltraneQOV");
    ASSERT_EQ(hex.size(), 40u) << "rhash not found";
    // The size attribute counts digest bytes, not digits: 20 bytes are 40 hex digits. The element
    // must sit directly before the closing root tag.
    const std::string element = "<EPOTCRYPTO size=\"20\">" + hex + "</EPOTCRYPTO></TMR_XDM>";
    ASSERT_GE(once.size(), element.size());
    EXPECT_EQ(once.substr(once.size() - element.size()), element);
    // Stamping again with the same text must replace the old stamp, not add a second, so the file
    // stays identical.
    ASSERT_TRUE(WriteStamp("header text", path.c_str(), error));
    EXPECT_EQ(Slurp(path), once);

    const std::vector<uint8_t> stored = ReadStamp(path.c_str(), error);
    ASSERT_EQ(stored.size(), 20u);
    EXPECT_TRUE(CheckStamp("header text", stored));
    EXPECT_FALSE(CheckStamp("another text", stored));
    // A changed setting fails the old stamps.
    SetStampText("other-value");
    EXPECT_FALSE(CheckStamp("header text", stored));
    // The stamp text outlives the test, so without this reset later checks in the same process
    // would compare against the wrong digest.
    ResetStampText();
    EXPECT_TRUE(CheckStamp("header text", stored));
    // The first 19 bytes are correct, yet a stamp of the wrong length must not pass as a prefix
    // match.
    EXPECT_FALSE(CheckStamp("header text", std::vector<uint8_t>(stored.begin(), stored.begin() + 19)));
}

TEST(XEPOTStampTest, TwoStampsShrinkToOneAndTheFileEndsThere)
{
    const std::string path = TempDir() + "/two.xhm";
    const std::string stamp = "<EPOTCRYPTO size=\"20\">" + std::string(40, '0') + "</EPOTCRYPTO>";
    Put(path, std::string("<TMR_XDM>") + stamp + "</TMR_XDM>" + stamp + "</TMR_XDM>");
    XString error;
    ASSERT_TRUE(WriteStamp("t", path.c_str(), error));
    const std::string text = Slurp(path);
    // The closing root tag is 10 characters long. Its first and last occurrence both lie at the
    // very end, so there is one such tag and no leftover of the longer old text after it.
    EXPECT_EQ(text.find("</TMR_XDM>"), text.size() - 10);
    EXPECT_EQ(text.find("<EPOTCRYPTO"), text.rfind("<EPOTCRYPTO"));
    EXPECT_EQ(text.rfind("</TMR_XDM>"), text.size() - 10);
}

// The stamp was written over the header in place: a write that failed part
// of the way (here the process's file-size limit, as a full disk or a crash
// would) left a header of new and old bytes. It now replaces the header as a
// whole: the old header stays whole, no temporary file stays behind, and a
// stamped header keeps its permission bits.
TEST(XEPOTStampTest, AFailedStampWriteLeavesTheOldHeaderWhole)
{
    const std::string dir = TempDir() + "/replace";
    // The folder must start empty, because the test later counts its entries.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/header.xhm";
    const std::string stamp = "<EPOTCRYPTO size=\"20\">" + std::string(40, '0') + "</EPOTCRYPTO>";
    std::string body;
    for (int i = 0; i < 200; ++i) body += "<XRS_TAG_BAND><XRS_TAG_BAND_NX>" + std::to_string(i) + "</XRS_TAG_BAND_NX></XRS_TAG_BAND>";
    // An old stamp near the start: the stamped text shifts everything after it.
    const std::string old = "<TMR_XDM>" + stamp + body + "</TMR_XDM>";
    Put(path, old);
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                           std::filesystem::perms::group_read);
    XString error;
    {
        struct rlimit saved;
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        // Exceeding the limit raises SIGXFSZ, which ends the process by default. While it is
        // ignored, the write fails with an error instead, which is what WriteStamp must report.
        void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = saved;
        // Half the old size is too small for the new header. Lowering just the soft limit lets the
        // process raise it again without special rights.
        small.rlim_cur = rlim_t(old.size() / 2);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        const bool ok = WriteStamp("t", path.c_str(), error);
        // Limit and signal handler are restored before the checks, so test output sent to a file
        // is not cut by the limit.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
        EXPECT_FALSE(ok);
    }
    EXPECT_TRUE(Slurp(path) == old) << "the header was cut or mixed";
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1) << "a temporary file stayed behind";
    // With the limit lifted the same call must succeed, which shows that the failed try left the
    // header usable.
    ASSERT_TRUE(WriteStamp("t", path.c_str(), error)) << error.c_str();
    const std::string text = Slurp(path);
    // A stamp has the same length whatever its digest, so the one made of zeros gives the right
    // offset. As this is the first match, the old stamp near the start must be gone.
    EXPECT_EQ(text.find("<EPOTCRYPTO"), text.size() - 10 - stamp.size());
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read);
}

TEST(XEPOTStampTest, StoredStampsOfOddShapes)
{
    struct Case {
        const char* label;
        std::string body;
        size_t bytes;
        const char* error;
    };
    const std::string lower = "<EPOTCRYPTO size=\"20\">" + std::string("ab") + std::string(38, 'f') + "</EPOTCRYPTO>";
    // The size attribute does not extend the result: 30 with 40 digits still yields 20 bytes. A
    // size of -1 yields none and reports no error, unlike a missing attribute or tags in the wrong
    // order.
    const Case cases[] = {
        {"lower-case digits", lower, 20, ""},
        {"size 30 with 40 digits", "<EPOTCRYPTO size=\"30\">" + std::string(40, 'A') + "</EPOTCRYPTO>", 20, ""},
        {"size -1", "<EPOTCRYPTO size=\"-1\">" + std::string(40, 'A') + "</EPOTCRYPTO>", 0, ""},
        {"reversed tags", "</EPOTCRYPTO><EPOTCRYPTO size=\"20\">", 0, "EPOTCRYPTO section not found."},
        {"no attribute", "<EPOTCRYPTO>AB</EPOTCRYPTO>", 0, "EPOTCRYPTO section corrupted."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = TempDir() + "/odd.xhm";
        Put(path, "<TMR_XDM>" + c.body + "</TMR_XDM>");
        XString error;
        const std::vector<uint8_t> stored = ReadStamp(path.c_str(), error);
        EXPECT_EQ(stored.size(), c.bytes);
        EXPECT_STREQ(error.c_str(), c.error);
        if (std::string(c.label) == "lower-case digits") {
            EXPECT_EQ(stored[0], 0xAB);
            EXPECT_EQ(stored[1], 0xFF);
        }
    }
    // A character that is no hex digit counts as 0 instead of raising an error.
    EXPECT_EQ(HexDigitValue('g'), 0);
    XString error;
    EXPECT_TRUE(ReadStamp((TempDir() + "/missing.xhm").c_str(), error).empty());
    // Searching backwards from position 0 can match just at the start, so this tests the prefix
    // and leaves the rest of the message open.
    EXPECT_EQ(std::string(error.c_str()).rfind("Failed to open file: ", 0), 0u);
}

TEST(XEPOTStampTest, StripStampKeepsUnpairedTags)
{
    XString plain("<TMR_XDM>nothing</TMR_XDM>");
    StripStamp(plain);
    EXPECT_STREQ(plain.c_str(), "<TMR_XDM>nothing</TMR_XDM>");
    // Both pairs go, along with attributes and content, while the text around them closes up.
    XString two("a<EPOTCRYPTO x>1</EPOTCRYPTO>b<EPOTCRYPTO y>2</EPOTCRYPTO>c");
    StripStamp(two);
    EXPECT_STREQ(two.c_str(), "abc");
    XString open("a<EPOTCRYPTO no end");
    StripStamp(open);
    EXPECT_STREQ(open.c_str(), "a<EPOTCRYPTO no end");
    // Both tags are present, but the closing one comes first, so they form no pair and nothing may
    // be cut.
    XString reversed("</EPOTCRYPTO>x<EPOTCRYPTO");
    StripStamp(reversed);
    EXPECT_STREQ(reversed.c_str(), "</EPOTCRYPTO>x<EPOTCRYPTO");
}

}  // namespace
}  // namespace Veltrane::QOV::EPOT
