#include "platform/PlatformSystem.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

using namespace Veltrane::QOV::Platform;

TEST(PlatformSystem, ParseMemInfo)
{
    struct Case {
        const char* label;
        const char* text;
        bool ok;
        uint64_t total, avail, swapTotal, swapFree;
        bool hasAvailable;
    };
    const Case kCases[] = {
        {"usual", "MemTotal:       16000 kB\nMemFree:         1000 kB\nMemAvailable:    9000 kB\n"
                  "Buffers:          100 kB\nCached:          5000 kB\nSwapTotal:       2048 kB\nSwapFree:        1024 kB\n",
         true, 16000 * 1024ull, 9000 * 1024ull, 2048 * 1024ull, 1024 * 1024ull, true},
        {"old kernel without MemAvailable", "MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 20 kB\nCached: 300 kB\n",
         true, 1000 * 1024ull, 420 * 1024ull, 0, 0, false},
        {"no MemTotal", "MemFree: 100 kB\n", false, 0, 0, 0, 0, false},
        {"garbage", "MemTotal: lots\n", false, 0, 0, 0, 0, false},
        {"empty", "", false, 0, 0, 0, 0, false},
        {"prefix keys do not match", "MemTotalX: 5 kB\nMemTotal: 10 kB\nMemAvailable: 20 kB\n",
         true, 10 * 1024ull, 10 * 1024ull, 0, 0, true},  // available capped at total
        {"no trailing newline", "MemTotal: 64 kB\nMemAvailable: 32 kB", true, 64 * 1024ull, 32 * 1024ull, 0, 0, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        tagMemInfo info;
        ASSERT_EQ(ParseMemInfo(c.text, info), c.ok);
        if (!c.ok) {
            continue;
        }
        EXPECT_EQ(info.ullMemTotal, c.total);
        EXPECT_EQ(info.ullMemAvailable, c.avail);
        EXPECT_EQ(info.ullSwapTotal, c.swapTotal);
        EXPECT_EQ(info.ullSwapFree, c.swapFree);
        EXPECT_EQ(info.bHasMemAvailable, c.hasAvailable);
    }
}

TEST(PlatformSystem, MemoryStatusIsConsistent)
{
    tagMemoryStatus st;
    ASSERT_TRUE(QueryMemoryStatus(st));
    EXPECT_GT(st.ullTotalPhys, 0u);
    EXPECT_LE(st.ullAvailPhys, st.ullTotalPhys);
    EXPECT_LE(st.dwMemoryLoad, 100u);
    EXPECT_EQ(st.ullTotalPageFile >= st.ullTotalPhys, true);
    EXPECT_LE(st.ullAvailVirtual, st.ullTotalVirtual);
    tagCgroupMemory cg;
    if (QueryCgroupMemory(cg)) {
        EXPECT_LE(st.ullTotalPhys, cg.ullLimit);
        EXPECT_LE(cg.ullAvailable, cg.ullLimit);
    }
}

TEST(PlatformSystem, ExecutablePath)
{
    std::string path;
    ASSERT_TRUE(GetExecutablePath(path));
    EXPECT_EQ(path, std::filesystem::canonical("/proc/self/exe").string());
}

TEST(PlatformSystem, PathExistsAndCurrentFolder)
{
    std::string path;
    ASSERT_TRUE(GetExecutablePath(path));
    EXPECT_TRUE(PathExists(path.c_str()));
    EXPECT_TRUE(PathExists("/"));
    errno = 0;
    EXPECT_FALSE(PathExists((path + ".missing").c_str()));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(PathExists(nullptr));

    std::string cwd;
    ASSERT_TRUE(GetCurrentFolder(cwd));
    EXPECT_EQ(cwd, std::filesystem::current_path().string());
}

TEST(PlatformSystem, BadArguments)
{
    errno = 0;
    EXPECT_FALSE(MakeDirectoryPath(nullptr));
    EXPECT_EQ(errno, EINVAL);
    EXPECT_FALSE(RemoveDirectory(nullptr));
    EXPECT_FALSE(IsAccessibleRange(nullptr, 1, false));
    EXPECT_FALSE(IsReadableString(nullptr, 1, 4));
    errno = 0;
    EXPECT_FALSE(MakeDirectoryPath((std::string(5000, 'a') + "/").c_str()));
    EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST(PlatformSystem, DebugStringGoesToStandardError)
{
    ::testing::internal::CaptureStderr();
    WriteDebugString("to stderr\n");
    WriteDebugString(nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "to stderr\n");
}

TEST(PlatformSystem, ParseProcessPrivateMemory)
{
    struct Case {
        const char* label;
        const char* text;
        bool ok;
        uint64_t bytes;
    };
    const Case kCases[] = {
        {"anonymous and swapped", "Name:\tx\nVmRSS:\t 900 kB\nRssAnon:\t 512 kB\nRssFile:\t 388 kB\nVmSwap:\t 64 kB\n",
         true, 576 * 1024ull},
        {"no swap line", "RssAnon: 10 kB\n", true, 10 * 1024ull},
        {"no RssAnon", "VmRSS: 10 kB\nVmSwap: 5 kB\n", false, 0},
        {"garbage figure", "RssAnon: many kB\n", false, 0},
        {"empty", "", false, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        uint64_t bytes = 99;
        EXPECT_EQ(ParseProcessPrivateMemory(c.text, bytes), c.ok);
        EXPECT_EQ(bytes, c.bytes);
    }
    uint64_t own = 0;
    ASSERT_TRUE(QueryProcessPrivateMemory(own));
    EXPECT_GT(own, 0u);
}
