/*
 * Exercises XKLICapabilities through its XML form and DownloadCapabilities through a real socket.
 * Level records are built in memory, added with AddEntry and saved, and the file is then parsed
 * with tinyxml2, compared as text or loaded back. Hand-written XML covers input that Save would
 * not produce. The download tests run against a one-connection HTTP server on its own thread,
 * which can answer in full, with an error, with half a body, or with half a body and then silence.
 * They check the return value, the saved file and what else is left in the folder.
 */
#include "Source/QOVdfs/XKLICapabilities.h"

#include "tests/Source/QOVdfs/KLITestSupport.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <filesystem>
#include <string>
#include <thread>

using namespace Veltrane::QOV;

namespace {

// Fills the rectangle, level, tile size and storage from the arguments and fixes the rest. The DXT
// type 1 and start position 51200 are set to nonzero values although the saved level element
// carries neither of them.
IO::XKLILevelInfo Level(int level, int rowLL, int colLL, int rowUR, int colUR, double size, int storage)
{
    IO::XKLILevelInfo r;
    r.m_nLevel = level;
    r.m_nRowLL = rowLL;
    r.m_nColLL = colLL;
    r.m_nRowUR = rowUR;
    r.m_nColUR = colUR;
    r.m_dTileSize = size;
    r.m_nTileWidth = 256;
    r.m_nTileHeight = 256;
    r.m_nStorageSize = storage;
    r.m_nDxtType = 1;
    r.m_nStartPos = 51200;
    return r;
}

// Returns the path so that a call can be nested directly inside Load.
std::string Write(const std::string& folder, const std::string& name, const std::string& text)
{
    const std::string path = folder + "/" + name;
    std::vector<uint8_t> bytes(text.begin(), text.end());
    KLITest::WriteFile(path, bytes);
    return path;
}

std::string ReadText(const std::string& path)
{
    const std::vector<uint8_t> b = KLITest::ReadFile(path);
    return std::string(b.begin(), b.end());
}

}  // namespace

TEST(XKLICapabilities, WritesOneFileElementPerEntry)
{
    const std::string folder = KLITest::TempFolder("caps_write");
    IO::XKLILevelInfo a = Level(0, 0, 0, 9, 19, 18.0, 32768);
    IO::XKLILevelInfo b = Level(3, 2, 5, 3, 7, 2.25, 32768);
    IO::XKLILevelInfo c = Level(4, 0, 0, 159, 319, 1.125, 65536);
    // The arrays hold addresses of the locals a, b and c, so those records must outlive every
    // AddEntry and Save below.
    XArray<IO::XKLILevelInfo*> three;
    three.Add(&a);
    three.Add(&b);
    three.Add(&c);
    XArray<IO::XKLILevelInfo*> one;
    one.Add(&b);
    XArray<IO::XKLILevelInfo*> none;

    // num is the expected value of the num attribute. levelsPerFile has one number per expected
    // File element, giving its count of level children.
    struct Case {
        const char* label;
        std::vector<XArray<IO::XKLILevelInfo*>*> entries;
        int num;
        std::vector<int> levelsPerFile;
    };
    // In the last case the empty list comes first, yet the following list must still become File1
    // and num must be 1. An empty list therefore takes up no number.
    const Case cases[] = {
        {"one file of three records", {&three}, 1, {3}},
        {"two providers", {&three, &one}, 2, {3, 1}},
        {"an empty list adds nothing", {&none, &one}, 1, {1}},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.label);
        DFS::XKLICapabilities caps;
        // Every entry of a case uses the same source path, so the File elements can be told apart
        // only by name and level count.
        for (XArray<IO::XKLILevelInfo*>* e : cs.entries)
            caps.AddEntry("/data/a.kli", e);
        const std::string path = folder + "/out.xml";
        ASSERT_TRUE(caps.Save(path.c_str()));
        tinyxml2::XMLDocument doc;
        ASSERT_EQ(doc.LoadFile(path.c_str()), tinyxml2::XML_SUCCESS);
        // The pointer checks use ASSERT because each element is dereferenced by the next step.
        const tinyxml2::XMLElement* root = doc.FirstChildElement("Root");
        ASSERT_NE(root, nullptr);
        const tinyxml2::XMLElement* kc = root->FirstChildElement("KLICapabilities");
        ASSERT_NE(kc, nullptr);
        EXPECT_EQ(kc->IntAttribute("num"), cs.num);
        int n = 0;
        // Walks all child elements whatever their name, so an unexpected extra element is noticed
        // too. n counts from 0 while the element names count from 1, so n = 0 must be File1.
        for (const tinyxml2::XMLElement* f = kc->FirstChildElement(); f != nullptr; f = f->NextSiblingElement(), ++n) {
            // Must come before levelsPerFile[n] is read, since a surplus element would index past
            // the end of the vector.
            ASSERT_LT(n, static_cast<int>(cs.levelsPerFile.size()));
            EXPECT_EQ(std::string(f->Name()), "File" + std::to_string(n + 1));
            EXPECT_STREQ(f->Attribute("Source"), "/data/a.kli");
            int levels = 0;
            for (const tinyxml2::XMLElement* l = f->FirstChildElement("level"); l; l = l->NextSiblingElement("level"))
                ++levels;
            EXPECT_EQ(levels, cs.levelsPerFile[n]);
        }
        // Catches the opposite error, too few File elements, which the loop alone would let pass.
        EXPECT_EQ(n, static_cast<int>(cs.levelsPerFile.size()));
    }
    // The attributes of one record, in order.
    DFS::XKLICapabilities caps;
    caps.AddEntry("s", &one);
    const std::string path = folder + "/one.xml";
    ASSERT_TRUE(caps.Save(path.c_str()));
    // The text is matched literally, so attribute order, spacing and number format all count: 2.25
    // must not become 2.250000.
    EXPECT_NE(ReadText(path).find("<level Level=\"3\" nRowLL=\"2\" nColLL=\"5\" nRowUR=\"3\" nColUR=\"7\" "
                                  "tileSize=\"2.25\" tileWidth=\"256\" tileHeight=\"256\" tileStorageSize=\"32768\"/>"),
              std::string::npos);
    DFS::XKLICapabilities empty;
    // With no entry added there is nothing to write, and Save reports that as a failure.
    EXPECT_FALSE(empty.Save(path.c_str())) << "no document";
}

TEST(XKLICapabilities, LoadCases)
{
    const std::string folder = KLITest::TempFolder("caps_load");
    // A complete level element as Save writes it, used by several cases below.
    const std::string lvl = "<level Level=\"3\" nRowLL=\"2\" nColLL=\"5\" nRowUR=\"3\" nColUR=\"7\" tileSize=\"2.25\" "
                            "tileWidth=\"256\" tileHeight=\"256\" tileStorageSize=\"32768\"/>";
    // 300 characters, well over the 127 named in the last check of this test.
    const std::string longSource(300, 's');
    // result is what Load must return on a new object, and entries is the entry count afterwards.
    struct Case {
        const char* label;
        std::string text;
        bool result;
        int entries;
    };
    // A gap in the numbering does not end the search: with File1 and File3 present, two entries
    // are loaded. A num of 2147483647 with one file must still finish and give one entry, so num
    // cannot be relied on as the number of files. Without num nothing is loaded, even though File1
    // exists. A File element nested below another element is found as well. Later checks pick
    // texts by index (0, 1 and 6), so new cases belong at the end.
    const Case cases[] = {
        {"num 3 without File2",
         "<Root><KLICapabilities num=\"3\"><File1 Source=\"a\">" + lvl + "</File1><File3 Source=\"c\">" + lvl +
             "</File3></KLICapabilities></Root>",
         true, 2},
        {"no KLICapabilities", "<Root><Other num=\"1\"><File1/></Other></Root>", false, 0},
        {"num 2^31 - 1 with one file",
         "<Root><KLICapabilities num=\"2147483647\"><File1 Source=\"a\">" + lvl + "</File1></KLICapabilities></Root>",
         true, 1},
        {"num absent", "<Root><KLICapabilities><File1 Source=\"a\"/></KLICapabilities></Root>", false, 0},
        {"deeper File element",
         "<Root><KLICapabilities num=\"1\"><x><File1 Source=\"deep\">" + lvl + "</File1></x></KLICapabilities></Root>",
         true, 1},
        {"not XML", "<Root><KLICapabilities", false, 0},
        {"long source", "<Root><KLICapabilities num=\"1\"><File1 Source=\"" + longSource + "\"/></KLICapabilities></Root>",
         true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = Write(folder, "in.xml", c.text);
        DFS::XKLICapabilities caps;
        EXPECT_EQ(caps.Load(path.c_str()), c.result);
        EXPECT_EQ(caps.GetEntryCount(), c.entries);
    }
    EXPECT_FALSE(DFS::XKLICapabilities().Load((folder + "/missing.xml").c_str()));

    // Entry contents, and loading appending.
    DFS::XKLICapabilities caps;
    // Entries are stored without gaps, so index 1 is File3, whose source is c.
    ASSERT_TRUE(caps.Load(Write(folder, "a.xml", cases[0].text).c_str()));
    const DFS::_SKLIInfoXML* e = caps.GetEntry(1);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->m_strSource, "c");
    ASSERT_EQ(e->m_levels.GetCount(), 1);
    // The entry is reached through a pointer to const, and the cast allows GetHead to be called on
    // its list.
    const IO::XKLILevelInfo* r = const_cast<XList<IO::XKLILevelInfo*>&>(e->m_levels).GetHead();
    EXPECT_EQ(r->m_nLevel, 3);
    EXPECT_EQ(r->m_nRowUR, 3);
    EXPECT_EQ(r->m_nColUR, 7);
    EXPECT_EQ(r->m_nStorageSize, 32768);
    // The XML has no attribute for the DXT type or the start position, so both come back as 0.
    EXPECT_EQ(r->m_nDxtType, 0);
    EXPECT_EQ(r->m_nStartPos, 0);
    // The same text made Load return false on an empty object. Here the two entries from a.xml are
    // still held, so the result is true and the count stays 2.
    EXPECT_TRUE(caps.Load(Write(folder, "b.xml", cases[1].text).c_str())) << "earlier entries count";
    EXPECT_EQ(caps.GetEntryCount(), 2);

    DFS::XKLICapabilities longCaps;
    ASSERT_TRUE(longCaps.Load(Write(folder, "l.xml", cases[6].text).c_str()));
    EXPECT_STREQ(longCaps.GetEntry(0)->m_strSource, longSource.c_str()) << "kept whole, not cut at 127";
}

// Attributes are read independently of each other: a tile size is kept when the storage size is
// absent, missing numbers become 0, and a missing Source becomes an empty string.
TEST(XKLICapabilities, TileSizeWithoutStorageSize)
{
    const std::string folder = KLITest::TempFolder("caps_size");
    DFS::XKLICapabilities caps;
    ASSERT_TRUE(caps.Load(Write(folder, "t.xml", "<Root><KLICapabilities num=\"1\"><File1><level Level=\"3\" "
                                                 "tileSize=\"2.25\"/></File1></KLICapabilities></Root>")
                              .c_str()));
    const IO::XKLILevelInfo* r = const_cast<XList<IO::XKLILevelInfo*>&>(caps.GetEntry(0)->m_levels).GetHead();
    EXPECT_DOUBLE_EQ(r->m_dTileSize, 2.25);
    EXPECT_EQ(r->m_nStorageSize, 0);
    EXPECT_EQ(r->m_nTileWidth, 0);
    EXPECT_STREQ(caps.GetEntry(0)->m_strSource, "");
}

TEST(XKLICapabilities, IsTileExistBoundsInclusive)
{
    const std::string folder = KLITest::TempFolder("caps_tiles");
    DFS::XKLICapabilities caps;
    // Asked before anything is loaded, so the lookup must cope with an empty object.
    EXPECT_FALSE(caps.IsTileExist(3, 3, 7)) << "no entries";
    IO::XKLILevelInfo b = Level(3, 2, 5, 3, 7, 2.25, 32768);
    XArray<IO::XKLILevelInfo*> one;
    one.Add(&b);
    // Writing and loading use separate objects, so the lookups below work on what went through the
    // file.
    DFS::XKLICapabilities writer;
    writer.AddEntry("a", &one);
    const std::string path = folder + "/c.xml";
    ASSERT_TRUE(writer.Save(path.c_str()));
    ASSERT_TRUE(caps.Load(path.c_str()));
    struct Case {
        int level, row, col;
        bool expected;
    };
    // The record covers level 3, rows 2 to 3 and columns 5 to 7. The first two cases are its
    // opposite corners and must be found. The next three step one row or column outside, and the
    // last keeps a valid row and column but asks for level 2.
    const Case cases[] = {{3, 3, 7, true}, {3, 2, 5, true}, {3, 4, 7, false}, {3, 3, 8, false},
                          {3, 1, 5, false}, {2, 3, 7, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.level << " " << c.row << " " << c.col);
        EXPECT_EQ(caps.IsTileExist(c.level, c.row, c.col), c.expected);
    }
}

// Numbers never follow the process locale: de_DE writes a decimal comma.
TEST(XKLICapabilities, SameBytesUnderADecimalCommaLocale)
{
    const std::string folder = KLITest::TempFolder("caps_locale");
    IO::XKLILevelInfo b = Level(3, 2, 5, 3, 7, 2.25, 32768);
    XArray<IO::XKLILevelInfo*> one;
    one.Add(&b);
    // Each call saves the same record from a new object, so the two files can differ only through
    // the locale in force.
    auto save = [&](const std::string& name) {
        DFS::XKLICapabilities caps;
        caps.AddEntry("a", &one);
        const std::string path = folder + "/" + name;
        EXPECT_TRUE(caps.Save(path.c_str()));
        return path;
    };
    const std::string plain = save("c.xml");
    // setlocale changes the whole process and returns null when the locale is not installed, in
    // which case the old locale stays in force.
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "scripts/setup generates de_DE.UTF-8";
    const std::string comma = save("de.xml");
    DFS::XKLICapabilities caps;
    // Loading also runs under the comma locale, where a locale-aware parser would stop at the
    // point and read 2.25 as 2.
    const bool loaded = caps.Load(comma.c_str());
    // Restored before the assertions, because a failing ASSERT leaves the test at once and later
    // tests would inherit the comma locale.
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(ReadText(plain), ReadText(comma));
    ASSERT_TRUE(loaded);
    EXPECT_DOUBLE_EQ(const_cast<XList<IO::XKLILevelInfo*>&>(caps.GetEntry(0)->m_levels).GetHead()->m_dTileSize, 2.25);
}

// ---------------------------------------------------------------------------
// Download from a server thread on 127.0.0.1

namespace {

// Short and Stall both send half the body under a 200 status. Short then closes the connection,
// while Stall keeps it open.
enum class Reply { Ok, NotFound, ServerError, Short, Stall };

// Accepts a single connection and gives it one fixed reply, so each download needs its own server
// object. The constructor returns with the port already listening, and the destructor joins the
// thread.
class TestServer {
public:
    explicit TestServer(Reply reply, std::string body) : m_reply(reply), m_body(std::move(body))
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system choose a free port, which getsockname then reads back. Parallel
        // test runs thus do not compete for a fixed number.
        addr.sin_port = 0;
        bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        // Listening starts before the thread does, so a client that connects right after
        // construction is queued even if Serve has not reached accept yet.
        listen(m_fd, 4);
        m_thread = std::thread([this] { Serve(); });
    }
    ~TestServer()
    {
        m_stop = true;
        // On Linux this wakes a thread still blocked in accept, which would otherwise keep join
        // waiting when no client ever connected.
        shutdown(m_fd, SHUT_RDWR);
        close(m_fd);
        // A std::thread that is still joinable when destroyed ends the process, so the join is
        // required on every path.
        m_thread.join();
    }
    std::string Host() const { return "127.0.0.1:" + std::to_string(m_port); }
    std::string Request() const { return m_request; }

private:
    void Serve()
    {
        const int c = accept(m_fd, nullptr, nullptr);
        if (c < 0)
            return;
        char buf[4096];
        std::string req;
        // A request may arrive in several pieces, so reading goes on until the blank line that
        // ends the HTTP headers, or until the peer closes or an error occurs.
        while (req.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = recv(c, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            req.append(buf, static_cast<size_t>(n));
        }
        // Stored before the reply is sent.
        m_request = req;
        std::string head;
        std::string body = m_body;
        switch (m_reply) {
        case Reply::Ok: head = "HTTP/1.1 200 OK\r\n"; break;
        case Reply::NotFound: head = "HTTP/1.1 404 Not Found\r\n"; break;
        case Reply::ServerError: head = "HTTP/1.1 500 Internal Server Error\r\n"; break;
        case Reply::Short:
        case Reply::Stall: head = "HTTP/1.1 200 OK\r\n"; break;
        }
        // The length announced is always that of the full body, even when only half is sent. For a
        // 100-byte body, Short and Stall announce 100 and send 50, which is how the client can
        // tell that something is missing.
        head += "Content-Length: " + std::to_string(m_body.size()) + "\r\nConnection: close\r\n\r\n";
        if (m_reply == Reply::Short || m_reply == Reply::Stall)
            body = m_body.substr(0, m_body.size() / 2);
        const std::string all = head + body;
        // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
        // SIGPIPE, which would end the test process.
        send(c, all.data(), all.size(), MSG_NOSIGNAL);
        // The recv in this loop blocks while the client waits and returns 0 once the client
        // closes, which ends the loop.
        if (m_reply == Reply::Stall) {
            // Keep the connection open without sending until the client gives up.
            while (!m_stop && recv(c, buf, sizeof buf, 0) > 0) {
            }
        }
        close(c);
    }

    Reply m_reply;
    std::string m_body;
    int m_fd = -1;
    int m_port = 0;
    // Atomic because the destructor sets it while the server thread may be reading it.
    std::atomic<bool> m_stop{false};
    std::string m_request;
    std::thread m_thread;
};

}  // namespace

TEST(DownloadCapabilities, OnlyAWholeOkBodyIsSaved)
{
    // The XML part is under 100 bytes and the padding 5000, so even half the body contains the
    // complete Root element. A truncated download cannot be recognised by looking for the end of
    // the XML, only by its length.
    const std::string body = "<Root><KLICapabilities num=\"1\"><File1 Source=\"x\"/></KLICapabilities></Root>\n" +
                             std::string(5000, 'z');
    struct Case {
        const char* label;
        Reply reply;
        bool ok;
    };
    const Case cases[] = {
        {"200", Reply::Ok, true},           {"404", Reply::NotFound, false}, {"500", Reply::ServerError, false},
        {"short body", Reply::Short, false}, {"stalled", Reply::Stall, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The file count below relies on this folder being empty when each case starts.
        const std::string folder = KLITest::TempFolder("download");
        const std::string target = folder + "/KLICapabilities_7.xml";
        TestServer server(c.reply, body);
        DFS::tagKLIDownloadLimits limits;
        limits.nConnectMs = 5000;
        // Keeps the stalled case short: the client must give up by itself, as the server does not
        // close first.
        limits.nStallSeconds = 1;
        EXPECT_EQ(DFS::DownloadCapabilities(folder.c_str(), server.Host().c_str(), 7, limits), c.ok);
        // The target file must exist exactly when the call reported success.
        EXPECT_EQ(std::filesystem::exists(target), c.ok);
        if (c.ok)
            EXPECT_EQ(ReadText(target), body);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()),
                  c.ok ? 1 : 0)
            << "no temporary file is left";
        // rfind with position 0 matches only at the start of the request. The number 7 appears
        // both in this request line and in the name of the saved file.
        EXPECT_EQ(server.Request().rfind("GET /GetCapabilities?KLI_7.xml HTTP/1.1\r\n", 0), 0u) << server.Request();
        EXPECT_NE(server.Request().find("Pragma: no-cache\r\n"), std::string::npos);
    }
}

// The reply announces 100 bytes and delivers 50. Since the old content must survive, the target
// may be replaced only after a complete body has arrived.
TEST(DownloadCapabilities, AFailureLeavesAnEarlierFileUntouched)
{
    const std::string folder = KLITest::TempFolder("download_keep");
    const std::string target = folder + "/KLICapabilities_3.xml";
    Write(folder, "KLICapabilities_3.xml", "earlier");
    TestServer server(Reply::Short, std::string(100, 'n'));
    DFS::tagKLIDownloadLimits limits;
    limits.nStallSeconds = 1;
    EXPECT_FALSE(DFS::DownloadCapabilities(folder.c_str(), server.Host().c_str(), 3, limits));
    EXPECT_EQ(ReadText(target), "earlier");
}

// Each call must fail by its return value alone. The 600-character host is by itself longer than
// the 511-character limit for the whole URL.
TEST(DownloadCapabilities, BadArguments)
{
    const std::string folder = KLITest::TempFolder("download_args");
    EXPECT_FALSE(DFS::DownloadCapabilities(nullptr, "127.0.0.1", 1));
    EXPECT_FALSE(DFS::DownloadCapabilities(folder.c_str(), nullptr, 1));
    EXPECT_FALSE(DFS::DownloadCapabilities(folder.c_str(), std::string(600, 'h').c_str(), 1)) << "URL over 511";
    EXPECT_FALSE(DFS::DownloadCapabilities("/nonexistent-folder", "127.0.0.1:1", 1));
}
