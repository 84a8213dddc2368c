/*
 * Checks XStdioFile against real files in the shared temporary folder: how open flags turn into a
 * stdio mode, how text and bytes are read back, where lines end, and what happens on failure.
 * Content is written first and then inspected through the class or the file system. The short
 * write runs in a child process so that its size limit does not touch the other tests.
 */
#include "drawing/XStdioFile.h"

#include "XDrawingTestSupport.h"
#include "foundation/XException.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace Veltrane::QOV {
namespace {

std::string Path(const char* name)
{
    return QovDrawingTest::TempFolder() + name;
}

void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream f(path, std::ios::binary);
    f << bytes;
}

TEST(StdioFile, ModeStrings)
{
    // modeCreate gives w, or a together with modeNoTruncate. Without it, plain writing gives a,
    // reading r and read-write r+; modeRead with modeCreate needs w+ to be able to read. No type
    // flag means text.
    const struct {
        unsigned flags;
        const char* mode;
    } cases[] = {
        {XFile::modeReadWrite | XFile::modeCreate | XFile::typeBinary, "w+b"},
        {XFile::modeReadWrite | XFile::typeText, "r+t"},
        {XFile::modeReadWrite, "r+t"},
        {XFile::modeRead, "rt"},
        {XFile::modeRead | XFile::typeBinary, "rb"},
        {XFile::modeWrite, "at"},
        {XFile::modeWrite | XFile::modeCreate, "wt"},
        {XFile::modeWrite | XFile::modeCreate | XFile::typeBinary, "wb"},
        {XFile::modeRead | XFile::modeCreate, "w+t"},
        {XFile::modeWrite | XFile::modeCreate | XFile::modeNoTruncate, "at"},
        {XFile::modeReadWrite | XFile::modeCreate | XFile::modeNoTruncate | XFile::typeBinary, "a+b"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(XStdioFile::ModeString(c.flags).c_str(), c.mode) << std::hex << c.flags;
}

TEST(StdioFile, OpenWriteReadBack)
{
    const std::string path = Path("stdio_rw.txt");
    {
        XStdioFile f(path.c_str(), XFile::modeReadWrite | XFile::modeCreate | XFile::typeBinary);
        f.WriteString("alpha\nbeta\n");
        f.Write("xyz", 3);
        // 11 bytes of text plus 3 raw ones. The first line takes 6 of them, which leaves exactly
        // the 8 bytes read below.
        EXPECT_EQ(f.GetPosition(), 14u);
        EXPECT_EQ(f.Seek(0, XFile::begin), 0u);
        XString line;
        EXPECT_TRUE(f.ReadString(line));
        EXPECT_STREQ(line.c_str(), "alpha");
        char buf[8];
        EXPECT_EQ(f.Read(buf, 8), 8u);
        EXPECT_EQ(std::string(buf, 8), "beta\nxyz");
        EXPECT_EQ(f.Read(buf, 8), 0u) << "end of file";
        EXPECT_EQ(f.Duplicate(), nullptr);
        // The stream's buffer is read through Seek and Read only.
        unsigned done = 5;
        EXPECT_FALSE(f.ReadAt(0, buf, 4, done));
        EXPECT_EQ(done, 0u);
        f.LockRange(0, 10);
        f.UnlockRange(0, 10);
    }
    EXPECT_EQ(std::filesystem::file_size(path), 14u);
    // Opening in text mode keeps the bytes as they are.
    XStdioFile t(path.c_str(), XFile::modeRead | XFile::typeText);
    char buf[16];
    // This form keeps the line feed, while the XString form above drops it.
    EXPECT_EQ(t.ReadString(buf, 16), buf);
    EXPECT_STREQ(buf, "alpha\n");
    XFileException error;
    XStdioFile missing;
    EXPECT_FALSE(missing.Open(Path("none/none.txt").c_str(), XFile::modeRead, &error));
    EXPECT_EQ(missing.m_pStream, nullptr);
    EXPECT_EQ(missing.m_hFile, XFile::hFileNull);
}

TEST(StdioFile, ReadStringTable)
{
    const std::string a128(128, 'a'), b256(256, 'b'), c300(300, 'c');
    // A line feed ends a line and a CR directly before it is dropped; a CR elsewhere stays. A last
    // line without a line feed still counts, but a final line feed starts no further line.
    const struct {
        const char* name;
        std::string content;
        std::vector<std::string> lines;
    } cases[] = {
        {"300 characters", c300 + "\nnext\n", {c300, "next"}},
        {"last line without a line feed", "one\ntwo", {"one", "two"}},
        {"CRLF lines", "a\r\nb\r\n\r\n", {"a", "b", ""}},
        {"128 characters at the end", "x\n" + a128, {"x", a128}},
        {"256 characters at the end", b256, {b256}},
        {"128 characters and a line feed", a128 + "\n", {a128}},
        {"empty file", "", {}},
        {"lone CR kept", "a\rb\n", {"a\rb"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Path("stdio_lines.txt");
        WriteBytes(path, c.content);
        XStdioFile f(path.c_str(), XFile::modeRead | XFile::typeText);
        XString line;
        for (const std::string& want : c.lines) {
            ASSERT_TRUE(f.ReadString(line));
            EXPECT_EQ(std::string(line.c_str()), want);
        }
        // The old text shows that a failed read also clears the string.
        line = "stale";
        EXPECT_FALSE(f.ReadString(line)) << "end of file";
        EXPECT_STREQ(line.c_str(), "");
    }
}

TEST(StdioFile, ShortWriteRaisesGeneric)
{
    // Taken before the fork, so that a first TempFolder call creates the folder in the parent,
    // which removes it at the end.
    const std::string path = Path("stdio_short.bin");
    // Of the 10 bytes only 5 fit under the limit. The exit status tells the outcomes apart: 0 for
    // the expected cause, 2 for another cause, 3 for no exception.
    const int rc = QovDrawingTest::RunWithFileSizeLimit(5, [&] {
        XStdioFile f(path.c_str(), XFile::modeWrite | XFile::modeCreate | XFile::typeBinary);
        setvbuf(f.m_pStream, nullptr, _IONBF, 0);  // the short write shows at once
        try {
            f.Write("0123456789", 10);
        } catch (const XFileException& e) {
            return e.GetCause() == XFileException::genericException ? 0 : 2;
        }
        return 3;
    });
    EXPECT_EQ(rc, 0);
}

TEST(StdioFile, CloseAfterAbortAndFlush)
{
    const std::string path = Path("stdio_abort.txt");
    XStdioFile f(path.c_str(), XFile::modeWrite | XFile::modeCreate);
    f.WriteString("kept");
    // Flushing first puts the 4 bytes into the file, so its size no longer depends on what Abort
    // does with buffered data.
    f.Flush();
    f.Abort();
    EXPECT_EQ(f.m_pStream, nullptr);
    EXPECT_EQ(f.m_hFile, XFile::hFileNull);
    EXPECT_NO_THROW(f.Close());
    EXPECT_NO_THROW(f.Flush());
    EXPECT_EQ(std::filesystem::file_size(path), 4u);
    EXPECT_THROW(f.GetPosition(), XFileException);
    try {
        f.Seek(0, XFile::begin);
        ADD_FAILURE();
    } catch (const XFileException& e) {
        EXPECT_EQ(e.GetCause(), XFileException::badSeek);
    }
}

}  // namespace
}  // namespace Veltrane::QOV
