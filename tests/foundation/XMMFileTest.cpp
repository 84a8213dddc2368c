/*
 * Checks XMMFile, which reads and writes a file through one mapped view that moves with the
 * position, and the exceptions and error texts it gives on failure. Test files are filled with a
 * pattern computed from the byte offset, so any byte can be checked after any seek. Sizes are
 * chosen around the 64 KiB granule, because views begin and end there. Tests that need a limit on
 * file size or address space run in a child process, which reports the step that failed through
 * its exit status.
 */
#include "foundation/XMMFile.h"

#include "XFileTestSupport.h"
#include "foundation/XException.h"
#include "foundation/XFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace Veltrane::QOV;
using QovTest::XTempFolder;
using QovTest::XTestRecord;
namespace fs = std::filesystem;

namespace {

// A view starts at a multiple of this and is no longer than this, so expected view offsets are
// written as multiples of G and only the last view of a file may be shorter.
constexpr uint64_t G = 65536;  // the allocation granule

// Passes the length along, so a zero byte inside the text would not cut it short.
std::string Str(const XString& s) { return std::string(s.c_str(), s.GetLength()); }

/// Byte i of the test pattern: varies within and across granules.
char PatternAt(uint64_t i) { return static_cast<char>((i * 7 + i / G) & 0xFF); }

void WritePattern(const std::string& path, uint64_t size)
{
    std::string data(size, '\0');
    for (uint64_t i = 0; i < size; ++i) {
        // The term i * 7 repeats every 256 bytes and would make all granules alike. Adding i / G
        // shifts the values by one per granule: byte 0 is 0 and byte 65536 is 1, so data read
        // through a view at the wrong offset is noticed.
        data[i] = PatternAt(i);
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// These texts are compared letter for letter, so a change of wording in the class has to be made
// here too.
constexpr char kOutside[] = "Seek request lies outside file boundary.";
constexpr char kMapFailed[] = "Failed to map view of file.";
constexpr char kZeroByte[] = "Cannot open zero byte file.";
constexpr char kOpenFailed[] = "Error encountered during file open.";
constexpr char kEndOfFile[] = "Failed to set end of file.";

}  // namespace

TEST(XMMFile, NewObjectIsClosedWithOneGranuleOfView)
{
    XMMFile file;
    EXPECT_EQ(file.GetGranularity(), G);
    EXPECT_EQ(file.GetLength(), 0u);
    EXPECT_EQ(file.GetPosition(), 0u);
    EXPECT_EQ(file.GetViewSize(), 0u);
    char buffer[4];
    EXPECT_EQ(file.Read(buffer, 4), 0u);
    EXPECT_FALSE(file.Seek(0));
    EXPECT_FALSE(file.Flush());
    // Starts at 99 to show that a refused GetPointer writes 0 into it and does not leave it alone.
    unsigned int available = 99;
    EXPECT_EQ(file.GetPointer(0, &available), nullptr);
    EXPECT_EQ(available, 0u);
    // Write reports failure by an exception, whereas Read returns 0 and Seek returns false.
    EXPECT_THROW(file.Write("x", 1), XFileException);
    file.Close();
}

TEST(XMMFile, TenByteFile)
{
    XTempFolder folder("mm10");
    const std::string path = folder.File("ten.bin");
    std::ofstream(path, std::ios::binary) << "0123456789";
    XMMFile file;
    ASSERT_TRUE(file.Open(path.c_str(), XFile::modeRead));
    EXPECT_EQ(file.GetLength(), 10u);
    // The view ends with the file, so a file shorter than a granule has a view of its own length.
    EXPECT_EQ(file.GetViewSize(), 10u);
    ASSERT_TRUE(file.Seek(5));
    char buffer[20] = {};
    // Only 5 bytes lie between position 5 and the length 10; a short read is a normal result and
    // not an error.
    EXPECT_EQ(file.Read(buffer, 20), 5u);
    EXPECT_EQ(std::string(buffer, 5), "56789");
    // Reading may leave the position at the length itself, although Seek refuses that value.
    EXPECT_EQ(file.GetPosition(), 10u);
    EXPECT_EQ(file.Read(buffer, 20), 0u);
    EXPECT_EQ(Str(file.GetFileName()), path);
}

TEST(XMMFile, SeekBoundariesAndViewPlacement)
{
    XTempFolder folder("mmseek");
    const std::string path = folder.File("seek.bin");
    // Three and a half granules, so the last view starts at 3 * G and is only G / 2 long.
    const uint64_t length = 3 * G + G / 2;
    WritePattern(path, length);
    XMMFile file;
    ASSERT_TRUE(file.Open(path.c_str(), XFile::modeRead));
    struct Case { const char* label; int64_t position; bool ok; uint64_t viewOffset; uint32_t viewSize; };
    // The rows share one file and depend on their order: a refused seek must leave the view where
    // the row before put it, so both refusals expect the offset 3 * G.
    const Case kCases[] = {
        {"inside the first view", 100, true, 0, static_cast<uint32_t>(G)},
        {"between three and four granules", static_cast<int64_t>(3 * G + 1000), true, 3 * G,
         static_cast<uint32_t>(G / 2)},
        {"length - 1", static_cast<int64_t>(length - 1), true, 3 * G, static_cast<uint32_t>(G / 2)},
        {"the length itself", static_cast<int64_t>(length), false, 3 * G, static_cast<uint32_t>(G / 2)},
        {"below 0", -1, false, 3 * G, static_cast<uint32_t>(G / 2)},
        {"exactly one granule", static_cast<int64_t>(G), true, G, static_cast<uint32_t>(G)},
        {"back to the start", 0, true, 0, static_cast<uint32_t>(G)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        // Taken anew in each row, because the one-byte read at the end of a row has moved the
        // position past the place it sought.
        const uint64_t before = file.GetPosition();
        EXPECT_EQ(file.Seek(c.position), c.ok);
        EXPECT_EQ(file.GetPosition(), c.ok ? static_cast<uint64_t>(c.position) : before);
        EXPECT_EQ(file.GetViewOffset(), c.viewOffset);
        EXPECT_EQ(file.GetViewSize(), c.viewSize);
        if (!c.ok) {
            EXPECT_EQ(Str(file.GetErrorText()), kOutside);
        } else {
            char ch = 0;
            unsigned int available = 0;
            const char* p = static_cast<const char*>(file.GetPointer(c.position, &available));
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(*p, PatternAt(static_cast<uint64_t>(c.position)));
            // The bytes from the position to the end of the view: at 3 * G + 1000 these are 32768
            // - 1000 = 31768.
            EXPECT_EQ(available, c.viewOffset + c.viewSize - static_cast<uint64_t>(c.position));
            EXPECT_EQ(file.Read(&ch, 1), 1u);
            EXPECT_EQ(ch, PatternAt(static_cast<uint64_t>(c.position)));
        }
    }
    // The message stays after later successes.
    ASSERT_TRUE(file.Seek(10));
    EXPECT_EQ(Str(file.GetErrorText()), kOutside);
}

TEST(XMMFile, ReadAcrossTwoViewBoundaries)
{
    XTempFolder folder("mmacross");
    const std::string path = folder.File("across.bin");
    WritePattern(path, 4 * G);
    XMMFile file;
    ASSERT_TRUE(file.Open(path.c_str(), XFile::modeRead));
    struct Case { const char* label; uint64_t start; uint32_t count; uint32_t expected; };
    // The first row ends at 2 * G + 100: it takes 100 bytes from the first view, the whole second
    // view and 100 bytes from the third. The third row starts at 2 * G + 5 in a file of 4 * G, so
    // only 2 * G - 5 bytes are left of the 3 * G asked for.
    const Case kCases[] = {
        {"two boundaries", G - 100, static_cast<uint32_t>(G + 200), static_cast<uint32_t>(G + 200)},
        {"three whole views", 0, static_cast<uint32_t>(3 * G), static_cast<uint32_t>(3 * G)},
        {"to the end and past it", 2 * G + 5, static_cast<uint32_t>(3 * G), static_cast<uint32_t>(2 * G - 5)},
        {"ending on a boundary", G / 2, static_cast<uint32_t>(G / 2), static_cast<uint32_t>(G / 2)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(file.Seek(static_cast<int64_t>(c.start)));
        std::vector<char> buffer(c.count);
        ASSERT_EQ(file.Read(buffer.data(), c.count), c.expected);
        // Gathered into one flag, so a wrong buffer gives one failure and not one for every byte.
        bool same = true;
        for (uint32_t i = 0; i < c.expected && same; ++i) {
            same = buffer[i] == PatternAt(c.start + i);
        }
        EXPECT_TRUE(same);
        EXPECT_EQ(file.GetPosition(), c.start + c.expected);
    }
    // A read that ends on a view's end moves the view on.
    ASSERT_TRUE(file.Seek(static_cast<int64_t>(G / 2)));
    std::vector<char> buffer(G / 2);
    ASSERT_EQ(file.Read(buffer.data(), static_cast<unsigned>(G / 2)), G / 2);
    EXPECT_EQ(file.GetViewOffset(), G);
}

TEST(XMMFile, GrowthByAWriteAtLengthMinus5)
{
    XTempFolder folder("mmgrow");
    const std::string path = folder.File("grow.bin");
    // Lies between one and two granules, so the write happens in a second view that the end of the
    // file cuts short.
    const uint64_t length = 100000;
    WritePattern(path, length);
    {
        // The enclosing block ends the object's life, so the size check after it sees the file as
        // the destructor left it.
        XMMFile file;
        ASSERT_TRUE(file.Open(path.c_str(), XFile::modeReadWrite));
        ASSERT_TRUE(file.Seek(static_cast<int64_t>(length - 5)));
        // Five of the ten bytes replace old ones and five extend the file, from 100000 to 100005.
        file.Write("ABCDEFGHIJ", 10);
        EXPECT_EQ(file.GetLength(), length + 5);
        EXPECT_EQ(file.GetPosition(), length + 5);
        // The file on disk keeps one granule more while it is open.
        EXPECT_EQ(fs::file_size(path), length + 5 + G);
        ASSERT_TRUE(file.Seek(static_cast<int64_t>(length - 5)));
        char back[10] = {};
        EXPECT_EQ(file.Read(back, 10), 10u);
        EXPECT_EQ(std::string(back, 10), "ABCDEFGHIJ");
        EXPECT_TRUE(file.Flush());
    }
    // Closed: cut back to the logical length, so it reopens with it.
    EXPECT_EQ(fs::file_size(path), length + 5);
    XMMFile again;
    ASSERT_TRUE(again.Open(path.c_str(), XFile::modeRead));
    EXPECT_EQ(again.GetLength(), length + 5);
    const std::string text = ReadText(path);
    EXPECT_EQ(text.substr(length - 5), "ABCDEFGHIJ");
    // The byte just before the written range must still be the pattern, so growing has not
    // disturbed older data.
    EXPECT_EQ(text[length - 6], PatternAt(length - 6));
}

TEST(XMMFile, SetLengthGrowsAndCuts)
{
    XTempFolder folder("mmlen");
    const std::string path = folder.File("len.bin");
    XMMFile file;
    // Create makes the file exactly as long as asked; the extra granule appears on disk only after
    // a later change of length.
    ASSERT_TRUE(file.Create(3 * G, path.c_str()));
    EXPECT_EQ(fs::file_size(path), 3 * G);
    ASSERT_TRUE(file.Seek(static_cast<int64_t>(2 * G + 10)));
    ASSERT_TRUE(file.SetLength(G + 7));  // the view's granule is gone: it moves to the last one
    EXPECT_EQ(file.GetLength(), G + 7);
    EXPECT_EQ(file.GetViewOffset(), G);
    // The new length is G + 7, so the view that starts at G holds 7 bytes.
    EXPECT_EQ(file.GetViewSize(), 7u);
    // The extra granule is kept after a cut as well: G + 7 and one more G.
    EXPECT_EQ(fs::file_size(path), 2 * G + 7);
    char ch = 1;
    EXPECT_EQ(file.Read(&ch, 1), 0u);  // the position lies beyond the new length
    // Writing there grows the file again, zeros in between.
    file.Write("Z", 1);
    // The position stayed at 2 * G + 10 through the cut, so writing one byte there makes the
    // length 2 * G + 11.
    EXPECT_EQ(file.GetLength(), 2 * G + 11);
    ASSERT_TRUE(file.Seek(static_cast<int64_t>(2 * G)));
    // The first element starts as 1, so a read that copied nothing would be noticed.
    char zeros[10] = {1};
    EXPECT_EQ(file.Read(zeros, 10), 10u);
    EXPECT_EQ(std::string(zeros, 10), std::string(10, '\0'));
    ASSERT_TRUE(file.SetLength(0));
    EXPECT_EQ(file.GetLength(), 0u);
    // An empty file has nothing to map, so no view is left.
    EXPECT_EQ(file.GetViewSize(), 0u);
    file.Close();
    // Close removes the extra granule, and nothing remains.
    EXPECT_EQ(fs::file_size(path), 0u);
}

TEST(XMMFile, CreateMakesTheFileExactlyThatLong)
{
    XTempFolder folder("mmcreate");
    const std::string path = folder.File("c.bin");
    struct Case { const char* label; uint64_t before; uint64_t size; };
    // UINT64_MAX in the second field means that there is no file before Create.
    constexpr Case kCases[] = {
        {"new file", UINT64_MAX, 12345},
        {"existing longer file is cut", 5 * G, G + 1},
        {"existing shorter file grows", 100, 2 * G},
        {"low 32 bits all ones", UINT64_MAX, 0xFFFFFFFFull},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        // Clears away the file of the row before, so that only the field "before" decides what
        // Create finds.
        fs::remove(path);
        if (c.before != UINT64_MAX) {
            WritePattern(path, c.before);
        }
        XMMFile file;
        ASSERT_TRUE(file.Create(c.size, path.c_str()));
        EXPECT_EQ(file.GetLength(), c.size);
        EXPECT_EQ(fs::file_size(path), c.size);
        ASSERT_TRUE(file.Seek(static_cast<int64_t>(c.size - 1)));
        char last = 1;
        EXPECT_EQ(file.Read(&last, 1), 1u);
        // A cut file keeps its old bytes; new ones are zeros.
        EXPECT_EQ(last, c.size <= c.before && c.before != UINT64_MAX ? PatternAt(c.size - 1) : '\0');
        file.Close();
        EXPECT_EQ(fs::file_size(path), c.size);
        // A file made by Create is not a temporary one, so it has no name here and survives Close.
        EXPECT_TRUE(file.GetTempName().IsEmpty());
    }
    XMMFile file;
    EXPECT_FALSE(file.Create(10, folder.File("no/such/folder/c.bin").c_str()));
    EXPECT_EQ(Str(file.GetErrorText()), "Failed to create file.");
    // 2^63 is one more than a signed 64-bit file position can hold. It is refused with a text
    // different from that of a file that cannot be created.
    EXPECT_FALSE(file.Create(uint64_t{1} << 63, path.c_str()));
    EXPECT_EQ(Str(file.GetErrorText()), "The file pointer cannot be set to specified location.");
}

TEST(XMMFile, OpenRefusals)
{
    XTempFolder folder("mmopen");
    struct Case { const char* label; std::string path; unsigned flags; const char* message; bool existsAfter; };
    // Opening the stream creates the file, and nothing is written to it, so it has zero bytes.
    std::ofstream(folder.File("empty.bin"), std::ios::binary).flush();
    fs::create_directory(folder.File("dir"));
    const Case kCases[] = {
        {"missing, read only: not created", folder.File("missing1.bin"), XFile::modeRead, kOpenFailed, false},
        {"missing, writable: created and refused", folder.File("missing2.bin"), XFile::modeReadWrite, kZeroByte, true},
        {"missing, write bit: created and refused", folder.File("missing3.bin"), XFile::modeWrite, kZeroByte, true},
        {"empty file", folder.File("empty.bin"), XFile::modeRead, kZeroByte, true},
        {"a folder", folder.File("dir"), XFile::modeRead, kOpenFailed, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        // A new object for each row: an error text stays after later successes, so a shared object
        // could show the text of an earlier row.
        XMMFile file;
        EXPECT_FALSE(file.Open(c.path.c_str(), c.flags));
        EXPECT_EQ(Str(file.GetErrorText()), c.message);
        // Either write mode creates the file before its length is looked at, so the refusal leaves
        // an empty file behind.
        EXPECT_EQ(fs::exists(c.path), c.existsAfter);
        EXPECT_EQ(file.GetLength(), 0u);
        EXPECT_EQ(file.GetViewSize(), 0u);
    }
}

TEST(XMMFile, OpenOfAFileThatCannotBeMapped)
{
    // Attribute files of sysfs are regular and sized, but refuse mapping.
    const char* kPath = "/sys/kernel/mm/transparent_hugepage/enabled";
    // This attribute file depends on the kernel, so the test is skipped on systems that do not
    // have it.
    if (!fs::exists(kPath)) {
        GTEST_SKIP() << kPath << " is not there";
    }
    XMMFile file;
    EXPECT_FALSE(file.Open(kPath, XFile::modeRead));
    EXPECT_EQ(Str(file.GetErrorText()), kMapFailed);
    EXPECT_EQ(file.GetViewSize(), 0u);
}

TEST(XMMFile, OpenTempOfZeroBytesFailsAndCloseDeletesIt)
{
    XTempFolder folder("mmtemp0");
    // Sets the temporary folder that OpenTemp takes its name from, so the file lands inside the
    // test's own folder. It is declared after the folder and so goes before it.
    XTestRecord record(folder.Path());
    XMMFile file;
    EXPECT_FALSE(file.OpenTemp(0));
    EXPECT_EQ(Str(file.GetErrorText()), kZeroByte);
    // The name is kept although OpenTemp failed, since Close needs it to delete the file already
    // created.
    const std::string temp = Str(file.GetTempName());
    // Searching backwards from position 0 can match only at the start, so this is a test for the
    // prefix.
    EXPECT_EQ(temp.rfind(folder.Path() + "/XMMFileTemp", 0), 0u) << temp;
    EXPECT_EQ(temp.substr(temp.size() - 4), ".tmp");
    EXPECT_TRUE(fs::exists(temp));
    EXPECT_EQ(fs::file_size(temp), 0u);
    file.Close();
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_TRUE(file.GetTempName().IsEmpty());
}

TEST(XMMFile, TemporaryFileLivesUntilTheNextCloseOrOpen)
{
    XTempFolder folder("mmtemp");
    XTestRecord record(folder.Path());
    const std::string other = folder.File("other.bin");
    WritePattern(other, 100);
    XMMFile file;
    ASSERT_TRUE(file.OpenTemp(3 * G));
    const std::string temp = Str(file.GetTempName());
    EXPECT_EQ(fs::file_size(temp), 3 * G);
    std::vector<char> data(2 * G, 'q');
    ASSERT_TRUE(file.Seek(100));
    // Runs from 100 to 2 * G + 100 and so passes through three views: the rest of the first, the
    // whole second and 100 bytes of the third.
    file.Write(data.data(), static_cast<unsigned>(data.size()));
    ASSERT_TRUE(file.Seek(100));
    std::vector<char> back(2 * G);
    EXPECT_EQ(file.Read(back.data(), static_cast<unsigned>(back.size())), 2 * G);
    EXPECT_EQ(back, data);

    // A second temporary file gets a name of its own; opening any file
    // deletes the temporary file that was open.
    XMMFile second;
    ASSERT_TRUE(second.OpenTemp(10));
    EXPECT_NE(Str(second.GetTempName()), temp);
    // The earlier temporary file is closed as part of Open, and closing deletes it just as an
    // explicit Close does.
    ASSERT_TRUE(file.Open(other.c_str(), XFile::modeRead));
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_TRUE(file.GetTempName().IsEmpty());
    const std::string secondTemp = Str(second.GetTempName());
    EXPECT_TRUE(fs::exists(secondTemp));
    second.Close();
    EXPECT_FALSE(fs::exists(secondTemp));
}

TEST(XMMFile, DestructorDeletesATemporaryFile)
{
    XTempFolder folder("mmtempdtor");
    XTestRecord record(folder.Path());
    // Declared outside the block, so the name is still there when the object has gone.
    std::string temp;
    {
        XMMFile file;
        ASSERT_TRUE(file.OpenTemp(G));
        temp = Str(file.GetTempName());
        EXPECT_TRUE(fs::exists(temp));
    }
    EXPECT_FALSE(fs::exists(temp));
}

TEST(XMMFile, ReadOnlyFileRefusesGrowth)
{
    XTempFolder folder("mmro");
    const std::string path = folder.File("ro.bin");
    WritePattern(path, 1000);
    XMMFile file;
    ASSERT_TRUE(file.Open(path.c_str(), XFile::modeRead));
    ASSERT_TRUE(file.Seek(995));
    // Written out in place of EXPECT_THROW because the cause and the file name inside the
    // exception are checked too.
    try {
        // Would end at 1005 in a file of 1000 bytes, so it needs growth, which a file opened for
        // reading cannot give.
        file.Write("0123456789", 10);
        FAIL() << "no exception";
    } catch (const XFileException& e) {
        EXPECT_EQ(e.m_nCause, EBADF);
        EXPECT_EQ(Str(e.m_strFileName), path);
    }
    EXPECT_EQ(Str(file.GetErrorText()), kEndOfFile);
    // The refused write must not have changed the logical length.
    EXPECT_EQ(file.GetLength(), 1000u);
    // The view comes back on the next seek.
    ASSERT_TRUE(file.Seek(10));
    char ch = 0;
    EXPECT_EQ(file.Read(&ch, 1), 1u);
    EXPECT_EQ(ch, PatternAt(10));
    file.Close();
    EXPECT_EQ(fs::file_size(path), 1000u);
}

TEST(XMMFile, FullDiskFailsCleanlyInsteadOfABusError)
{
    XTempFolder folder("mmfull");
    const std::string path = folder.File("full.bin");
    // 80 KiB may be written: 32 KiB files fit, one more granule does not.
    constexpr uint64_t kLimit = 80 * 1024;
    // The limit applies to the child alone. Each step that can fail returns its own number from 10
    // to 15, so the status compared below tells which one it was.
    const int status = QovTest::RunWithFileSizeLimit(kLimit, [&] {
        XMMFile file;
        if (!file.Create(32 * 1024, path.c_str())) {
            return 10;
        }
        if (!file.Seek(32 * 1024 - 5)) {
            return 11;
        }
        try {
            // Growth would need 32773 bytes and the extra granule of 65536, together 98309, which
            // is above the limit of 81920. The refusal has to come as an exception here and not as
            // a signal when the view is touched.
            file.Write("0123456789", 10);
            return 12;
        } catch (const XFileException& e) {
            if (e.m_nCause != EFBIG || Str(file.GetErrorText()) != kEndOfFile) {
                return 13;
            }
        }
        if (file.GetLength() != 32 * 1024) {
            return 14;
        }
        file.Close();
        XMMFile big;
        // One byte above the limit is enough for Create to fail while setting the size.
        if (big.Create(kLimit + 1, path.c_str()) || Str(big.GetErrorText()) != kEndOfFile) {
            return 15;
        }
        return 0;
    });
    EXPECT_EQ(status, 0);
    // Neither the refused write nor the refused Create on the same path has changed the 32 KiB
    // file.
    EXPECT_EQ(fs::file_size(path), 32u * 1024);
}

TEST(XMMFile, FailedRemapLeavesNoViewAndNothingIsTouched)
{
    XTempFolder folder("mmremap");
    const std::string path = folder.File("remap.bin");
    WritePattern(path, 4 * G);
    const int status = QovTest::RunWithAddressSpaceLimit([&](const auto& fill, const auto& lift) {
        XMMFile file;
        // Ten bytes before the end of the first view, so the read below takes 10 bytes from a view
        // that is already mapped and then needs a new one.
        if (!file.Open(path.c_str(), XFile::modeReadWrite) || !file.Seek(static_cast<int64_t>(G - 10))) {
            return 10;
        }
        std::vector<char> buffer(20, 'x');
        // Made before fill(), because building the string may allocate, and an allocation that
        // needs new address space would fail under the limit.
        const std::string mapFailed = kMapFailed;
        fill();
        const unsigned got = file.Read(buffer.data(), 20);  // 10 from this view, none from the next
        const bool messageOk = Str(file.GetErrorText()) == mapFailed;
        // Passes null for the count, so GetPointer must also accept a caller that does not want
        // it.
        const bool noView = file.GetViewSize() == 0 && file.GetPointer(5, nullptr) == nullptr;
        const bool seekRefused = !file.Seek(5);
        bool writeRaised = false;
        try {
            file.Write("abc", 3);
        } catch (const XFileException&) {
            writeRaised = true;
        }
        const unsigned again = file.Read(buffer.data(), 20);
        // Lifted before the results are judged, so that the Seek further down can map a view
        // again.
        lift();
        if (got != 10 || !messageOk || !noView || !seekRefused || !writeRaised || again != 0) {
            // Adds one bit per failed check to 20: if only the view check failed, the status is 20
            // + 4 = 24. The last read has no bit, so a plain 20 points to it.
            return 20 + (got != 10) + 2 * !messageOk + 4 * !noView + 8 * !seekRefused + 16 * !writeRaised;
        }
        for (int i = 0; i < 10; ++i) {
            // The ten bytes obtained before the failure must be right, as the read reported them
            // as delivered.
            if (buffer[i] != PatternAt(G - 10 + i)) {
                return 11;
            }
        }
        // Mapping works again once there is room.
        char ch = 0;
        if (!file.Seek(5) || file.Read(&ch, 1) != 1 || ch != PatternAt(5)) {
            return 12;
        }
        return 0;
    });
    EXPECT_EQ(status, 0);
}

TEST(XMMFile, FileCutUnderTheViewGivesNoBusError)
{
    XTempFolder folder("mmcut");
    const std::string path = folder.File("cut.bin");
    WritePattern(path, 3 * G);
    {
        XMMFile reader;
        ASSERT_TRUE(reader.Open(path.c_str(), XFile::modeRead));
        ASSERT_TRUE(reader.Seek(static_cast<int64_t>(G + 10)));
        // Touching a mapped page that lies wholly past the end of its file raises a bus error, so
        // Read has to notice the cut before it copies. Position G + 10 is now far beyond the 1000
        // bytes left.
        fs::resize_file(path, 1000);  // someone else cuts the file
        char buffer[100];
        EXPECT_EQ(reader.Read(buffer, 100), 0u);
        // Opened anew: the file is shorter now.
        EXPECT_EQ(reader.GetLength(), 1000u);
        ASSERT_TRUE(reader.Seek(10));
        EXPECT_EQ(reader.Read(buffer, 1), 1u);
        EXPECT_EQ(buffer[0], PatternAt(10));
    }
    WritePattern(path, 3 * G);
    XMMFile writer;
    ASSERT_TRUE(writer.Open(path.c_str(), XFile::modeReadWrite));
    ASSERT_TRUE(writer.Seek(static_cast<int64_t>(2 * G + 10)));
    fs::resize_file(path, 1000);
    // The writing side cannot return a short count as Read does, so the lost view comes out as an
    // exception.
    EXPECT_THROW(writer.Write("abc", 3), XFileException);
    EXPECT_EQ(Str(writer.GetErrorText()), kMapFailed);
}

TEST(XMMFile, SparseFileBeyondFourGiB)
{
    XTempFolder folder("mmhuge");
    const std::string path = folder.File("huge.bin");
    constexpr uint64_t k4G = uint64_t{1} << 32;
    // The length does not fit in 32 bits, and neither do several positions below, so a position
    // cut to 32 bits would land near the start of the file.
    constexpr uint64_t kLength = k4G + 3 * G + 123;
    {
        // The block closes this file before it is opened again through a mapping.
        XFile file(path.c_str(), XFile::modeReadWrite | XFile::modeCreate);
        file.SetLength(kLength);  // a hole: no disk space taken
        EXPECT_EQ(file.GetLength(), kLength);
        EXPECT_EQ(file.Seek(static_cast<int64_t>(k4G - 3), XFile::begin), k4G - 3);
        file.Write("ACROSS", 6);  // across the 4 GiB mark
        EXPECT_EQ(file.GetPosition(), k4G + 3);
        EXPECT_EQ(file.Seek(-4, XFile::end), kLength - 4);
        file.Write("TAIL", 4);
    }
    {
        XMMFile mm;
        ASSERT_TRUE(mm.Open(path.c_str(), XFile::modeReadWrite));
        EXPECT_EQ(mm.GetLength(), kLength);
        char buffer[8] = {};
        ASSERT_TRUE(mm.Seek(static_cast<int64_t>(k4G - 3)));
        // The 4 GiB mark is a multiple of the granule, so a position 3 bytes below it belongs to
        // the view that starts one granule earlier.
        EXPECT_EQ(mm.GetViewOffset(), k4G - G);
        EXPECT_EQ(mm.Read(buffer, 6), 6u);
        EXPECT_EQ(std::string(buffer, 6), "ACROSS");
        // The read went 3 bytes past the mark, so the view has moved on to it.
        EXPECT_EQ(mm.GetViewOffset(), k4G);
        ASSERT_TRUE(mm.Seek(static_cast<int64_t>(kLength - 4)));
        EXPECT_EQ(mm.Read(buffer, 8), 4u);
        EXPECT_EQ(std::string(buffer, 4), "TAIL");
        // Two bytes before a granule boundary, so "MA" goes into one view and "PPED" into the
        // next.
        ASSERT_TRUE(mm.Seek(static_cast<int64_t>(k4G + 2 * G - 2)));
        mm.Write("MAPPED", 6);
        ASSERT_TRUE(mm.Seek(static_cast<int64_t>(k4G + G)));
        EXPECT_EQ(mm.Read(buffer, 1), 1u);
        // This byte is in the granule where the write above began but far from the bytes written,
        // so mapping and writing the view must have left it zero.
        EXPECT_EQ(buffer[0], '\0');  // still a hole
    }
    // Reads back through XFile, which shows that the mapped write reached the file itself.
    XFile file(path.c_str(), XFile::modeRead);
    EXPECT_EQ(file.GetLength(), kLength);
    char buffer[6] = {};
    file.Seek(static_cast<int64_t>(k4G + 2 * G - 2), XFile::begin);
    EXPECT_EQ(file.Read(buffer, 6), 6u);
    EXPECT_EQ(std::string(buffer, 6), "MAPPED");
    // The folder and the huge file go with `folder`.
}

TEST(XMMFile, ReadsARealTableOfContents)
{
    const std::string path = std::string(QOV_TEST_DATA_DIR) + "/rpf/gdal-rpftoc01/A.TOC";
    const std::string expected = ReadText(path);
    XMMFile file;
    ASSERT_TRUE(file.Open(path.c_str(), XFile::modeRead | XFile::shareDenyNone));
    EXPECT_EQ(file.GetLength(), expected.size());
    // Ten bytes longer than the file, so the read also has to stop at the end by itself.
    std::string got(expected.size() + 10, '\0');
    EXPECT_EQ(file.Read(got.data(), static_cast<unsigned>(got.size())), expected.size());
    got.resize(expected.size());
    EXPECT_EQ(got, expected);
}

namespace {

// Bytes of disk the file really takes (holes take none).
uint64_t DiskBytes(const std::string& path)
{
    struct stat st {};
    // st_blocks counts units of 512 bytes, whatever block size the file system uses. A failed stat
    // gives the largest value, so the checks for an upper bound fail and do not pass by accident.
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_blocks) * 512u : ~uint64_t{0};
}

}  // namespace

TEST(XMMFile, LargeTemporaryFileTakesDiskOnlyForTheViewsWritten)
{
    XTempFolder folder("mmlazy");
    XTestRecord record(folder.Path());
    constexpr uint64_t kLength = uint64_t{3} << 30;  // 3 GiB, beyond 2^31
    XMMFile file;
    ASSERT_TRUE(file.OpenTemp(kLength));
    const std::string temp = Str(file.GetTempName());
    EXPECT_EQ(fs::file_size(temp), kLength);
    // The bound leaves a few granules of room for what the file system allocates, yet is tiny
    // beside 3 GiB.
    EXPECT_LT(DiskBytes(temp), 4 * G);  // a hole, the first view mapped

    // Reading a hole takes nothing; the first write into a view reserves it.
    char buffer[4] = {1, 1, 1, 1};
    ASSERT_TRUE(file.Seek(static_cast<int64_t>(kLength / 2)));
    // Maps a second view, and disk use must stay under the same bound afterwards, so mapping for
    // reading alone reserves nothing.
    EXPECT_EQ(file.Read(buffer, 4), 4u);
    EXPECT_EQ(std::string(buffer, 4), std::string(4, '\0'));
    EXPECT_LT(DiskBytes(temp), 4 * G);
    ASSERT_TRUE(file.Seek(static_cast<int64_t>(kLength - 2)));
    file.Write("AB", 2);
    ASSERT_TRUE(file.Seek(static_cast<int64_t>(2 * G - 3)));
    file.Write("across", 6);  // two views
    // A pointer may be written through: its view is reserved as well.
    unsigned int nAvailable = 0;
    char* p = static_cast<char*>(file.GetPointer(static_cast<int64_t>(kLength / 4), &nAvailable));
    ASSERT_NE(p, nullptr);
    // A quarter of the length is 805306368, which is 12288 granules exactly, so the pointer is at
    // the start of a view and the whole granule is available.
    EXPECT_EQ(nAvailable, G);
    std::memcpy(p, "PTR", 3);
    const uint64_t used = DiskBytes(temp);
    // Four views were written or handed out by pointer: the last one, the two on either side of 2
    // * G and the one at a quarter of the length. Each is reserved whole, which gives at least 4 *
    // G.
    EXPECT_GE(used, 4 * G);
    EXPECT_LT(used, 16 * G);

    ASSERT_TRUE(file.Seek(static_cast<int64_t>(2 * G - 3)));
    char back[6] = {};
    EXPECT_EQ(file.Read(back, 6), 6u);
    EXPECT_EQ(std::string(back, 6), "across");
    ASSERT_TRUE(file.Seek(static_cast<int64_t>(kLength / 4)));
    EXPECT_EQ(file.Read(back, 3), 3u);
    EXPECT_EQ(std::string(back, 3), "PTR");
    ASSERT_TRUE(file.Seek(static_cast<int64_t>(kLength - 2)));
    EXPECT_EQ(file.Read(back, 2), 2u);
    EXPECT_EQ(std::string(back, 2), "AB");

    // Growth is a hole too.
    ASSERT_TRUE(file.SetLength(kLength + 100 * G));
    // The file grew by 100 granules, but disk use may rise by less than 4, so the added part was
    // not reserved.
    EXPECT_LT(DiskBytes(temp), used + 4 * G);
    file.Close();
    EXPECT_FALSE(fs::exists(temp));
}
