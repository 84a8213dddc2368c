/*
 * Exercises free helper functions for paths, folders, memory status, byte order, address checks,
 * text conversion, bitmaps, rounding, random numbers and tracing. Many tests loop over a table of
 * inputs and expected results; the folder and memory tests compare with what the file system and
 * /proc/meminfo report. The memory probe and the trace function are settings of the whole process,
 * so the tests that replace them pass null at the end to bring the defaults back for later tests.
 * Known filler bytes around several buffers reveal writes outside the permitted range.
 */
#include "foundation/XfnSystem.h"

#include "platform/PlatformSystem.h"
#include "tests/support/TestTemp.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

using namespace Veltrane::QOV;
namespace fs = std::filesystem;

namespace {

// Takes the length from the string itself, so characters after an embedded zero would take part in
// a comparison too.
std::string Str(const XString& s) { return std::string(s.c_str(), s.GetLength()); }

/// A fresh folder of its own, removed with its contents.
class TempFolder {
public:
    explicit TempFolder(const char* tag) : m_folder(QovTest::UniqueFolder(std::string("xfn_") + tag + "_")) {}
    std::string Path() const { return m_folder.Path().string(); }

private:
    QovTest::XScopedFolder m_folder;
};

uint64_t MemInfoBytes(const std::string& key) {
    std::ifstream in("/proc/meminfo");
    std::string line;
    while (std::getline(in, line)) {
        // The colon is part of the comparison, so a key that is only the beginning of a longer
        // name does not match.
        if (line.compare(0, key.size() + 1, key + ":") == 0) {
            // The file gives kilobytes. stoull skips the leading blanks and stops before the unit,
            // so "MemTotal:   16384 kB" yields 16384 * 1024 = 16777216. A key that is not found
            // yields 0.
            return std::stoull(line.substr(key.size() + 1)) * 1024;
        }
    }
    return 0;
}

// The trace hook is a plain function pointer with no context argument, so the captured text has to
// be kept in a global.
std::string g_lastTrace;
void CaptureTrace(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    XString text;
    // Formats through XString, so the %hs that the trace test passes is read by the library's own
    // formatter. va_end must follow before the function returns.
    text.FormatV(fmt, args);
    va_end(args);
    g_lastTrace = text.c_str();
}

}  // namespace

// ---------------------------------------------------------------------------
// Paths.

TEST(Xfn, FindPathSeparator)
{
    struct Case { const char* label; const char* path; bool reverse; int start; int expected; };
    // Forward, start is an index; in reverse it counts characters skipped from the end. In the
    // five characters of a/b\c the separators are at 1 and 3. Skipping one in reverse begins at
    // index 3 and finds it, skipping two begins at index 2 and finds 1. The result is an index
    // from the front in both directions, or -1 for a start that is negative or leaves nothing to
    // search.
    constexpr Case kCases[] = {
        {"mixed reverse", "a/b\\c", true, 0, 3},
        {"mixed forward", "a/b\\c", false, 0, 1},
        {"reverse skips one from the end", "a/b\\c", true, 1, 3},
        {"reverse skips past the backslash", "a/b\\c", true, 2, 1},
        {"forward from the middle", "a/b\\c", false, 2, 3},
        {"forward after the last", "a/b\\c", false, 4, -1},
        {"other order reverse", "a\\b/c", true, 0, 3},
        {"other order forward", "a\\b/c", false, 0, 1},
        {"none reverse", "abc", true, 0, -1},
        {"none forward", "abc", false, 0, -1},
        {"forward start at length", "a/b", false, 3, -1},
        {"reverse start at length", "a/b", true, 3, -1},
        {"negative start", "a/b", false, -1, -1},
        {"negative reverse start", "a/b", true, -1, -1},
        {"empty reverse", "", true, 0, -1},
        {"empty forward", "", false, 0, -1},
        {"leading separator", "/x", false, 0, 0},
        {"trailing separator", "x/", true, 0, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(Xfn::FindPathSeparator(c.path, c.reverse, c.start), c.expected);
    }
}

TEST(Xfn, PathParts)
{
    struct Case {
        const char* label;
        const char* path;
        const char* folder;
        const char* filePath;
        const char* name;
        const char* title;
        const char* ext;
    };
    // The folder is the text before the first separator, the file path runs through the last one,
    // and the name follows it. A last separator at index 0, or none, gives an empty path and name.
    // The extension follows the last dot of the whole path, so a dot in a folder name counts, but
    // a dot at index 0 does not. The title ends at the last dot of the name and is empty if there
    // is none.
    constexpr Case kCases[] = {
        {"windows path", "C:\\dir\\file.txt", "C:", "C:\\dir\\", "file.txt", "file", "txt"},
        {"posix path", "/home/u/file.tar.gz", "", "/home/u/", "file.tar.gz", "file.tar", "gz"},
        {"relative posix", "maps/cadrg/a.toc", "maps", "maps/cadrg/", "a.toc", "a", "toc"},
        {"bare name", "file.txt", "", "", "", "", "txt"},
        {"no extension", "C:\\dir\\readme", "C:", "C:\\dir\\", "readme", "", ""},
        {"dot in a folder only", "C:\\dir.old\\readme", "C:", "C:\\dir.old\\", "readme", "", "old\\readme"},
        {"separator first", "/file.txt", "", "", "", "", "txt"},
        {"hidden name", "a/.hidden", "a", "a/", ".hidden", "", "hidden"},
        {"dot first", ".profile", "", "", "", "", ""},
        {"empty", "", "", "", "", "", ""},
        {"folder only", "a/b/", "a", "a/b/", "", "", ""},
        {"mixed separators", "C:/dir\\sub/x.y", "C:", "C:/dir\\sub/", "x.y", "x", "y"},
        {"trailing dot", "a/b.", "a", "a/", "b.", "b", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(Str(Xfn::GetFileFolder(c.path)), c.folder);
        EXPECT_EQ(Str(Xfn::GetFilePath(c.path)), c.filePath);
        EXPECT_EQ(Str(Xfn::GetFileName(c.path)), c.name);
        EXPECT_EQ(Str(Xfn::GetFileTitle(c.path)), c.title);
        EXPECT_EQ(Str(Xfn::GetFileExt(c.path)), c.ext);
    }
}

// ---------------------------------------------------------------------------
// Module and folders.

TEST(Xfn, ModuleFolders)
{
    // The link is resolved first, so the expected path is the real location of the running program
    // even when it was started through a symbolic link.
    const fs::path exe = fs::canonical("/proc/self/exe");
    EXPECT_EQ(Str(Xfn::GetModuleFileName()), exe.string());
    const std::string folder = exe.parent_path().string() + "/";
    EXPECT_EQ(Str(Xfn::GetModulePath()), folder);
    const std::string parent = exe.parent_path().parent_path().string();
    // The root already ends in a slash, so adding another would expect two. Other parents get one,
    // as folder results end in a separator.
    EXPECT_EQ(Str(Xfn::GetModuleParentPath()), parent == "/" ? "/" : parent + "/");
}

TEST(Xfn, ModuleHandle)
{
    EXPECT_NE(Xfn::GetModuleHandle(""), nullptr);  // the main program
    // The C library is already loaded in this process and is found by its name. The next name
    // belongs to no loaded library, and the lookup reports that with null.
    EXPECT_NE(Xfn::GetModuleHandle("libc.so.6"), nullptr);
    EXPECT_EQ(Xfn::GetModuleHandle("libqov-never-loaded.so"), nullptr);
}

TEST(Xfn, CreateDirectory)
{
    TempFolder tmp("mkdir");
    const std::string base = tmp.Path();

    struct Case { const char* label; std::string path; std::vector<std::string> made; std::vector<std::string> absent; };
    // Only the part up to the last separator is created; what follows is taken as a file name,
    // which is why solo and file.txt must not appear. The rows share one base folder, and the
    // existing-folder row relies on the first row having made /a/b, so their order matters.
    const std::vector<Case> kCases = {
        {"nested with trailing separator", base + "/a/b/c/", {"/a", "/a/b", "/a/b/c"}, {}},
        {"last component is a file name", base + "/x/y/file.txt", {"/x", "/x/y"}, {"/x/y/file.txt"}},
        {"existing folder", base + "/a/b/", {"/a/b"}, {}},
        {"backslash separators", base + "\\p\\q\\", {"/p", "/p/q"}, {}},
        {"doubled separator", base + "/d//e/", {"/d", "/d/e"}, {}},
        {"single name", base + "/solo", {}, {"/solo"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        EXPECT_TRUE(Xfn::CreateDirectory(c.path.c_str()));
        for (const std::string& m : c.made) {
            EXPECT_TRUE(fs::is_directory(base + m)) << m;
        }
        for (const std::string& m : c.absent) {
            EXPECT_FALSE(fs::exists(base + m)) << m;
        }
    }
    // With no separator there is no folder to create. That counts as success, and nothing may
    // appear in the working directory.
    EXPECT_TRUE(Xfn::CreateDirectory("no-separator-here"));
    EXPECT_FALSE(fs::exists("no-separator-here"));

    // A file in the way fails, and the failure keeps errno.
    std::ofstream(base + "/plainfile") << "x";
    // Cleared so that a code left by an earlier call cannot pass for this one. Creating a folder
    // beneath a plain file fails with ENOTDIR, and the function must not overwrite that code while
    // it cleans up.
    errno = 0;
    EXPECT_FALSE(Xfn::CreateDirectory((base + "/plainfile/sub/").c_str()));
    EXPECT_EQ(errno, ENOTDIR);

    // Only an empty folder is removed. With c gone, /a still contains b, so the next call must
    // fail and leave it alone. This depends on the folders made by the first row above.
    EXPECT_TRUE(Xfn::RemoveDirectory((base + "/a/b/c").c_str()));
    EXPECT_FALSE(fs::exists(base + "/a/b/c"));
    EXPECT_FALSE(Xfn::RemoveDirectory((base + "/a").c_str()));  // not empty
    EXPECT_FALSE(Xfn::RemoveDirectory((base + "/missing").c_str()));
}

// ---------------------------------------------------------------------------
// Memory status.

TEST(Xfn, MemoryStatusAgainstProcMeminfo)
{
    uint64_t total = MemInfoBytes("MemTotal");
    uint64_t avail = MemInfoBytes("MemAvailable");
    // Stops the test if the figure could not be read. The percentage further down divides by it.
    ASSERT_GT(total, 0u);
    Platform::tagCgroupMemory cgroup;
    if (Platform::QueryCgroupMemory(cgroup)) {
        // Inside a container the control group may allow less than the machine has, so the smaller
        // figure counts. With 16 GB installed and a limit of 4 GB, the expected total is 4 GB.
        total = std::min(total, cgroup.ullLimit);
        avail = std::min(avail, cgroup.ullAvailable);
    }
    // Free memory cannot exceed the total, even if the two figures came from different sources.
    avail = std::min(avail, total);

    // The total does not change while the test runs, so it is compared exactly, while available
    // memory gets a tolerance of a tenth of the total.
    EXPECT_EQ(Xfn::GetTotalPhysMemory(), total);
    // Available memory moves while other programs run: a generous band.
    const double slack = static_cast<double>(total) * 0.10;
    EXPECT_NEAR(static_cast<double>(Xfn::GetAvailPhysMemory()), static_cast<double>(avail), slack);
    const double percent = Xfn::GetAvailPhysMemoryPercent();
    EXPECT_GT(percent, 0.0);
    EXPECT_LE(percent, 100.0);
    EXPECT_NEAR(percent, 100.0 * static_cast<double>(avail) / static_cast<double>(total), 10.0);
    EXPECT_LE(Xfn::GetMemoryLoad(), 100u);
    EXPECT_GE(Xfn::GetTotalPageFile(), Xfn::GetTotalPhysMemory());
    EXPECT_GT(Xfn::GetTotalVirtualMemory(), 0u);
    EXPECT_LE(Xfn::GetAvailVirtualMemory(), Xfn::GetTotalVirtualMemory());
}

namespace {
// Reports 1200 of 8000 bytes as available, which is 15 percent, and a load of 85, figures a test
// can check exactly.
bool LowMemoryProbe(Xfn::tagXMemoryStatus* p) {
    *p = Xfn::tagXMemoryStatus{};
    p->ullTotalPhys = 8000;
    p->ullAvailPhys = 1200;
    p->dwMemoryLoad = 85;
    return true;
}
// Writes a field and then fails, to show that the caller looks at the return value before it uses
// the record.
bool FailingProbe(Xfn::tagXMemoryStatus* p) {
    p->ullTotalPhys = 77;  // must not leak out of a failed probe
    return false;
}
}  // namespace

TEST(Xfn, MemoryProbeIsReplaceable)
{
    // The setter returns the probe that was active before, here the system one. The checks are
    // EXPECT and not ASSERT, so a mismatch does not keep the test from reaching the line that
    // restores the default.
    const Xfn::PFN_XMEMORYSTATUSPROBE old = Xfn::SetMemoryStatusProbe(&LowMemoryProbe);
    EXPECT_EQ(old, &Xfn::QuerySystemMemoryStatus);
    EXPECT_DOUBLE_EQ(Xfn::GetAvailPhysMemoryPercent(), 15.0);
    EXPECT_EQ(Xfn::GetMemoryLoad(), 85u);
    EXPECT_EQ(Xfn::GetTotalPhysMemory(), 8000u);

    Xfn::SetMemoryStatusProbe(&FailingProbe);
    EXPECT_EQ(Xfn::GetTotalPhysMemory(), 0u);
    // A failed probe leaves a total of 0. The percentage must then be 0 and not the NaN that 0 / 0
    // would give.
    EXPECT_DOUBLE_EQ(Xfn::GetAvailPhysMemoryPercent(), 0.0);

    // Null selects the system probe again. The next line confirms it by reading a real, positive
    // total.
    EXPECT_EQ(Xfn::SetMemoryStatusProbe(nullptr), &FailingProbe);
    EXPECT_GT(Xfn::GetTotalPhysMemory(), 0u);
}

// ---------------------------------------------------------------------------
// Byte order.

TEST(Xfn, SwapBytesEveryWidth)
{
    struct Case { int size; std::vector<uint8_t> in; std::vector<uint8_t> out; };
    // The count is in elements, not bytes, and each row holds two elements. Bytes are reversed
    // within an element, while the elements keep their places.
    const Case kCases[] = {
        {2, {0x01, 0x02, 0xA1, 0xB2}, {0x02, 0x01, 0xB2, 0xA1}},
        {4, {0x01, 0x02, 0x03, 0x04, 0x11, 0x22, 0x33, 0x44}, {0x04, 0x03, 0x02, 0x01, 0x44, 0x33, 0x22, 0x11}},
        {8, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, {8, 7, 6, 5, 4, 3, 2, 1, 16, 15, 14, 13, 12, 11, 10, 9}},
    };
    // Filler that does not occur in the test data, so a swap that runs past the last element shows
    // up as a changed byte.
    constexpr uint8_t kGuard = 0xEE;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.size);
        std::vector<uint8_t> buf(c.in);
        buf.push_back(kGuard);  // one element past the count must stay untouched
        for (int i = 0; i < c.size; ++i) {
            buf.push_back(kGuard);
        }
        const int count = static_cast<int>(c.in.size()) / c.size;
        Xfn::SwapBytes(buf.data(), c.size, count);
        EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + c.in.size()), c.out);
        for (size_t i = c.in.size(); i < buf.size(); ++i) {
            EXPECT_EQ(buf[i], kGuard);
        }
        std::vector<uint8_t> same(c.in);
        // A count of zero or less must leave the data as it was. Used as an unsigned number, -3
        // would become a huge count.
        Xfn::SwapBytes(same.data(), c.size, 0);
        Xfn::SwapBytes(same.data(), c.size, -3);
        EXPECT_EQ(same, c.in);
    }
    std::vector<uint8_t> odd = {1, 2, 3, 4, 5, 6};
    // Only the widths 2, 4 and 8 are swapped, others are ignored. The buffer has 6 bytes, so two
    // elements of 16 would also reach far beyond its end.
    for (int size : {0, 1, 3, 5, 16, -2}) {
        SCOPED_TRACE(size);
        Xfn::SwapBytes(odd.data(), size, 2);
        EXPECT_EQ(odd, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
    }
    Xfn::SwapBytes(nullptr, 4, 10);  // nothing, no crash
}

TEST(Xfn, ReverseBytes)
{
    struct Case { int n; std::vector<uint8_t> out; };
    // With an odd length the middle byte stays in place: 1 2 3 4 5 becomes 5 4 3 2 1. Bytes from
    // index n on are not touched, and lengths of 1, 0 or less change nothing.
    const Case kCases[] = {
        {5, {5, 4, 3, 2, 1, 6, 7}}, {4, {4, 3, 2, 1, 5, 6, 7}}, {2, {2, 1, 3, 4, 5, 6, 7}},
        {1, {1, 2, 3, 4, 5, 6, 7}}, {0, {1, 2, 3, 4, 5, 6, 7}}, {-4, {1, 2, 3, 4, 5, 6, 7}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.n);
        std::vector<uint8_t> buf = {1, 2, 3, 4, 5, 6, 7};
        Xfn::ReverseBytes(buf.data(), c.n);
        EXPECT_EQ(buf, c.out);
    }
    Xfn::ReverseBytes(nullptr, 8);
}

TEST(Xfn, SwapValueStoresReversedAtAnyAlignment)
{
    unsigned char buf[16];
    // The type of the value picks the overload, and the expected list gives its width. One filler
    // byte before and one after show that exactly that many bytes are written; the widest case
    // uses 10 of the 16 bytes.
    auto check = [&](auto value, std::vector<uint8_t> expected) {
        std::memset(buf, 0xEE, sizeof buf);
        Xfn::SwapValue(buf + 1, value);  // deliberately unaligned
        EXPECT_EQ(buf[0], 0xEE);
        EXPECT_EQ(std::vector<uint8_t>(buf + 1, buf + 1 + expected.size()), expected);
        EXPECT_EQ(buf[1 + expected.size()], 0xEE);
    };
    // The lists show the highest byte first. On a little-endian machine 0x1234 lies in memory as
    // 34 12, so storing it reversed gives 12 34.
    check(uint16_t{0x1234}, {0x12, 0x34});
    check(int16_t{-2}, {0xFF, 0xFE});
    check(int32_t{0x01020304}, {1, 2, 3, 4});
    check(uint32_t{0xA1B2C3D4u}, {0xA1, 0xB2, 0xC3, 0xD4});
    check(int64_t{0x0102030405060708}, {1, 2, 3, 4, 5, 6, 7, 8});
    check(uint64_t{0xF1F2F3F4F5F6F7F8ull}, {0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8});
    // Floating-point values are reversed by their bit patterns: 1.0f is 0x3F800000, 1.0 begins
    // with 0x3FF0 and -2.5 with 0xC004.
    check(1.0f, {0x3F, 0x80, 0x00, 0x00});
    check(1.0, {0x3F, 0xF0, 0, 0, 0, 0, 0, 0});
    check(-2.5, {0xC0, 0x04, 0, 0, 0, 0, 0, 0});
    Xfn::SwapValue(nullptr, uint32_t{1});
}

// ---------------------------------------------------------------------------
// Validity and conversion.

TEST(Xfn, ValidityChecks)
{
    static const char kLiteral[] = "read-only text";
    std::vector<char> heap(64, 'a');
    char stack[32] = "stack";

    EXPECT_FALSE(Xfn::IsValidAddress(nullptr, 4, false));
    EXPECT_TRUE(Xfn::IsValidAddress(heap.data(), heap.size(), true));
    EXPECT_TRUE(Xfn::IsValidAddress(stack, sizeof stack, true));
    EXPECT_TRUE(Xfn::IsValidAddress(kLiteral, sizeof kLiteral, false));
    EXPECT_FALSE(Xfn::IsValidAddress(kLiteral, sizeof kLiteral, true));  // .rodata
    // An empty range is valid at a usable address, even when write access is asked for.
    EXPECT_TRUE(Xfn::IsValidAddress(heap.data(), 0, true));
    // Address 16 lies in the lowest page, which is normally not mapped. It shows that the check
    // asks about the memory itself and does not merely compare with null.
    EXPECT_FALSE(Xfn::IsValidAddress(reinterpret_cast<const void*>(uintptr_t{16}), 4, false));
    EXPECT_FALSE(Xfn::IsValidAddress(heap.data(), SIZE_MAX, false));  // wraps around

    // The cast picks the overload, since a bare null pointer would fit both the char and the
    // wchar_t version.
    EXPECT_FALSE(Xfn::IsValidString(static_cast<const char*>(nullptr)));
    EXPECT_TRUE(Xfn::IsValidString(kLiteral));
    EXPECT_TRUE(Xfn::IsValidString(heap.data(), heap.size()));  // unterminated, but within the limit
    EXPECT_TRUE(Xfn::IsValidString(L"wide"));
    EXPECT_FALSE(Xfn::IsValidString(reinterpret_cast<const char*>(uintptr_t{16}), 8));
    EXPECT_FALSE(Xfn::IsValidString(static_cast<const wchar_t*>(nullptr), 8));
}

TEST(Xfn, MultiByteToWideNeverPassesTheSize)
{
    wchar_t dest[8];
    std::fill(std::begin(dest), std::end(dest), L'#');
    // The size and the result count characters with the terminator, so three letters need 4 and
    // return 4. The mark at index 4 shows that nothing is written past the size.
    EXPECT_EQ(Xfn::MultiByteToWide("abc", dest, 4), 4);
    EXPECT_EQ(std::wstring(dest), L"abc");
    EXPECT_EQ(dest[4], L'#');

    std::fill(std::begin(dest), std::end(dest), L'#');
    // Text that does not fit is not cut: the result is 0 and the destination becomes an empty
    // string, so a caller that ignores the result still finds a terminator.
    EXPECT_EQ(Xfn::MultiByteToWide("abcdef", dest, 4), 0);  // needs 7
    EXPECT_EQ(dest[0], L'\0');
    EXPECT_EQ(dest[4], L'#');

    // Empty text returns 1 for its terminator, which keeps it apart from the 0 of a failure.
    EXPECT_EQ(Xfn::MultiByteToWide("", dest, 1), 1);
    EXPECT_EQ(dest[0], L'\0');
    EXPECT_EQ(Xfn::MultiByteToWide(nullptr, dest, 8), 0);
    EXPECT_EQ(Xfn::MultiByteToWide("abc", nullptr, 8), 0);
    EXPECT_EQ(Xfn::MultiByteToWide("abc", dest, 0), 0);
    EXPECT_EQ(Xfn::MultiByteToWide("abc", dest, -5), 0);
}

// ---------------------------------------------------------------------------
// Numeric and bitmap helpers.

TEST(Xfn, GetScaleFactor)
{
    struct Case { const char* label; double a, b, A, B, sf0, sf1; };
    // The line is sf0 + sf1 * x, with sf1 = (B - A) / (b - a) and sf0 = A - sf1 * a. For the last
    // row sf1 is 1 / 100 = 0.01 and sf0 is 0 - 0.01 * 100 = -1. Equal ends would divide by zero,
    // so the slope is 0 and the result A.
    constexpr Case kCases[] = {
        {"byte stretch", 0, 10, 0, 255, 0, 25.5},
        {"equal ends", 3, 3, 7, 9, 7, 0},
        {"inverse", 0, 1, 1, 0, 1, -1},
        {"offset", 100, 200, 0, 1, -1, 0.01},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        double sf0 = -99, sf1 = -99;
        Xfn::GetScaleFactor(c.a, c.b, c.A, c.B, sf0, sf1);
        EXPECT_NEAR(sf0, c.sf0, 1e-12);
        EXPECT_NEAR(sf1, c.sf1, 1e-12);
        EXPECT_NEAR(sf0 + sf1 * c.a, c.A, 1e-9);
        // When both ends are equal, one input cannot map to two outputs, so only A is reached and
        // the second end is not checked.
        if (c.a != c.b) {
            EXPECT_NEAR(sf0 + sf1 * c.b, c.B, 1e-9);
        }
        float f0 = -99, f1 = -99;
        Xfn::GetScaleFactor(float(c.a), float(c.b), float(c.A), float(c.B), f0, f1);
        EXPECT_NEAR(f0, c.sf0, 1e-5);
        EXPECT_NEAR(f1, c.sf1, 1e-5);
    }
}

TEST(Xfn, GetDIBWidthBytes)
{
    struct Case { int bits, width, expected; };
    // A row is rounded up to a multiple of 4 bytes: 3 pixels of 24 bits are 72 bits or 9 bytes,
    // stored as 12. An unsupported depth, a negative value or a product that overflows, as in the
    // last row, gives 0.
    constexpr Case kCases[] = {
        {24, 3, 12}, {1, 9, 4}, {4, 3, 4}, {8, 5, 8}, {32, 7, 28}, {16, 3, 8}, {1, 32, 4},
        {1, 33, 8}, {4, 8, 4}, {4, 9, 8}, {8, 0, 0}, {2, 100, 0}, {24, -1, 0}, {-8, 4, 0},
        {32, INT32_MAX, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits x " + std::to_string(c.width));
        EXPECT_EQ(Xfn::GetDIBWidthBytes(c.bits, c.width), c.expected);
        EXPECT_EQ(Xfn::GetDIBWidthBytes(Xfn::XDIBBitCount(c.bits), Xfn::XDIBWidth(c.width)), c.expected);
        EXPECT_EQ(Xfn::GetDIBWidthBytes(Xfn::XDIBWidth(c.width), Xfn::XDIBBitCount(c.bits)), c.expected);
    }
}

// The named forms exist so that a swapped call does not compile: a plain int
// does not become either name, and two arguments of one name are refused.
template <class A, class B>
concept DIBWidthBytesAccepts = requires(A a, B b) { Xfn::GetDIBWidthBytes(a, b); };
// The concept turns a call that does not compile into false, so refused calls can be checked here
// without breaking the build. Both orders of the two names are accepted, but a name next to a
// plain int is not.
static_assert(!std::is_convertible_v<int, Xfn::XDIBBitCount>);
static_assert(!std::is_convertible_v<int, Xfn::XDIBWidth>);
static_assert(DIBWidthBytesAccepts<Xfn::XDIBBitCount, Xfn::XDIBWidth>);
static_assert(DIBWidthBytesAccepts<Xfn::XDIBWidth, Xfn::XDIBBitCount>);
static_assert(!DIBWidthBytesAccepts<Xfn::XDIBWidth, Xfn::XDIBWidth>);
static_assert(!DIBWidthBytesAccepts<Xfn::XDIBBitCount, Xfn::XDIBBitCount>);
static_assert(!DIBWidthBytesAccepts<Xfn::XDIBWidth, int>);
static_assert(!DIBWidthBytesAccepts<int, Xfn::XDIBBitCount>);

TEST(Xfn, GetDIBNumColors)
{
    struct Case { uint16_t bits; uint32_t used; int expected; };
    // A stated number of used colours wins over the depth, so 8 bits with 17 used gives 17. With 0
    // the depth decides: 2, 16 or 256 up to 8 bits, none above. Only the low 16 bits of the field
    // count, so 0x12345 becomes 0x2345.
    constexpr Case kCases[] = {{1, 0, 2}, {4, 0, 16}, {8, 0, 256}, {24, 0, 0}, {8, 17, 17},
                               {24, 0x12345, 0x2345}, {32, 0, 0}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.bits);
        unsigned char header[40] = {};
        header[0] = 40;
        // In a 40-byte bitmap header the depth is at offset 14 and the number of used colours at
        // 32. memcpy is used because the byte array need not be aligned for these types.
        std::memcpy(header + 14, &c.bits, 2);
        std::memcpy(header + 32, &c.used, 4);
        EXPECT_EQ(Xfn::GetDIBNumColors(header), c.expected);
    }
    EXPECT_EQ(Xfn::GetDIBNumColors(nullptr), 0);
}

TEST(Xfn, RoundToPowerOfTen)
{
    struct Case { double x; int n; double expected; };
    // The unit is 10 to the power n + 1, so n = 1 rounds to hundreds: 1234 becomes 1200. Halves go
    // away from zero, 1250 to 1300 and -1250 to -1300. A magnitude below the unit comes back
    // unchanged, as 56 and 99.9 do, instead of becoming 0 or 100.
    constexpr Case kCases[] = {
        {1234, 1, 1200}, {56, 1, 56}, {2.5, -1, 3}, {1250, 1, 1300}, {1249, 1, 1200},
        {-1234, 1, -1200}, {-1250, 1, -1300}, {-56, 1, -56}, {-2.5, -1, -3},
        {0, 0, 0}, {99.9, 1, 99.9}, {100, 1, 100}, {5e12, 2, 5e12}, {-7.77e15, 9, -7.77e15},
        {123456789012.0, 3, 123456790000.0}, {0.0049, -3, 0.0049}, {0.0149, -3, 0.01}, {0.0151, -3, 0.02},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.x) + " at " + std::to_string(c.n));
        EXPECT_DOUBLE_EQ(Xfn::RoundToPowerOfTen(c.x, c.n), c.expected);
        EXPECT_DOUBLE_EQ(Xfn::RoundToPowerOfTen(-c.x, c.n), -c.expected);  // symmetric
    }
    EXPECT_TRUE(std::isnan(Xfn::RoundToPowerOfTen(std::nan(""), 1)));
    EXPECT_EQ(Xfn::RoundToPowerOfTen(3e300, 400), 3e300);  // P overflows: x is below it
}

TEST(Xfn, GetRandom)
{
    for (int i = 0; i < 2000; ++i) {
        // Both bounds belong to the range, so -3 and 4 are allowed results.
        const int r = Xfn::GetRandom(-3, 4);
        ASSERT_GE(r, -3);
        ASSERT_LE(r, 4);
    }
    EXPECT_EQ(Xfn::GetRandom(7, 7), 7);
    EXPECT_EQ(Xfn::GetRandom(9, 2), 9);  // inverted: the lower bound
    for (int i = 0; i < 100; ++i) {
        // The number of possible values, 2^32, does not fit in 32 bits. Any int is a correct
        // answer, so there is nothing to compare.
        const int r = Xfn::GetRandom(INT_MIN, INT_MAX);  // span 2^32: no overflow
        (void)r;
        const int s = Xfn::GetRandom(INT_MAX - 1, INT_MAX);
        // Only the lower bound is checked, since no int can exceed INT_MAX.
        ASSERT_GE(s, INT_MAX - 1);
    }
}

// ---------------------------------------------------------------------------
// Trace hook.

TEST(Xfn, TraceHook)
{
    EXPECT_EQ(XGetTraceFunction(), &XDefaultTrace);
    ::testing::internal::CaptureStderr();
    // %hs and %I64d are Microsoft format forms for a narrow string and a 64-bit integer, which the
    // default trace must understand on this platform too. The shift gives 2^40 = 1099511627776,
    // more than 32 bits can hold.
    XTrace("trace %d %hs %I64d\n", 7, "ok", int64_t{1} << 40);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "trace 7 ok 1099511627776\n");

    XSetTraceFunction(&CaptureTrace);
    EXPECT_EQ(XGetTraceFunction(), &CaptureTrace);
    XTrace("class %hs.", "XThing");
    // The text arrives fully formatted, so the arguments were passed on to the installed function.
    EXPECT_EQ(g_lastTrace, "class XThing.");
    XSetTraceFunction(nullptr);  // back to the default
    EXPECT_EQ(XGetTraceFunction(), &XDefaultTrace);
}
