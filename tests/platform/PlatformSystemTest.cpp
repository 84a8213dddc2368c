/*
 * Checks queries about memory, paths and the running process. Parsers are fed fixed text, so old
 * kernels and damaged input can be tried on any machine, while live queries are checked for
 * relations that hold everywhere. The cache tests pass their own clock and a counting query that
 * shares two global atomics with them; a test must reset these before it starts.
 */
#include "platform/PlatformSystem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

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
    // Figures in kB become bytes. Without MemAvailable the value is estimated from free, buffers
    // and cached memory: 100 + 20 + 300 = 420 kB. Missing swap lines count as 0, whereas a missing
    // or unreadable MemTotal fails the whole parse.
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
    // Runs only where a memory limit can be read. The total reported must then not exceed that
    // limit, even if the machine has more memory.
    if (QueryCgroupMemory(cg)) {
        EXPECT_LE(st.ullTotalPhys, cg.ullLimit);
        EXPECT_LE(cg.ullAvailable, cg.ullLimit);
    }
}

namespace {

// Global because CountingQuery receives nothing but the status to fill. Atomic because the
// threaded test may run it while other threads are active.
std::atomic<int> g_reads{0};
std::atomic<bool> g_readOk{true};

// A reading whose available figure counts the readings made so far.
bool CountingQuery(tagMemoryStatus& st)
{
    st = tagMemoryStatus{};
    st.ullTotalPhys = 1000;
    // fetch_add returns the old count, so the first reading yields 1. The available figure thus
    // tells which reading a caller was given, and 0 means none. It is filled in even when the
    // query reports failure.
    st.ullAvailPhys = uint64_t(g_reads.fetch_add(1) + 1);
    return g_readOk.load();
}

}  // namespace

// The figure is read at most once per interval and served from the copy in between.
TEST(MemoryStatusCache, ReadsOncePerInterval)
{
    g_reads = 0;
    g_readOk = true;
    constexpr int64_t kInterval = 1000;
    MemoryStatusCache cache(kInterval, &CountingQuery);
    struct Step {
        const char* label;
        int64_t now;
        bool ok;       // what the query answers from this step on
        int reads;     // readings made after the step
        uint64_t avail;
        bool result;
    };
    // The interval is 1000 and excludes its end: a reading at 5000 serves 5999 but not 6000. The
    // call at 5500 is older than the copy from 6000 and must not cause a new reading. The failure
    // at 7000 is held until 8000 just like a success.
    const Step kSteps[] = {
        {"first call reads", 5000, true, 1, 1, true},
        {"inside the interval: the copy", 5999, true, 1, 1, true},
        {"at the interval's end: read again", 6000, true, 2, 2, true},
        {"a caller with an earlier clock: the newer copy", 5500, true, 2, 2, true},
        {"a failed reading is kept as well", 7000, false, 3, 3, false},
        {"and served while fresh", 7999, true, 3, 3, false},
        {"then read again", 8000, true, 4, 4, true},
    };
    for (const Step& step : kSteps) {
        SCOPED_TRACE(step.label);
        g_readOk = step.ok;
        // A new status for each step, so the figures checked below come from this call and not
        // from the one before.
        tagMemoryStatus st;
        EXPECT_EQ(cache.Get(st, step.now), step.result);
        EXPECT_EQ(g_reads.load(), step.reads);
        EXPECT_EQ(st.ullAvailPhys, step.avail);
        EXPECT_EQ(st.ullTotalPhys, 1000u);
    }
}

// Many callers at once: a few readings, every caller a whole status.
TEST(MemoryStatusCache, ManyThreads)
{
    g_reads = 0;
    g_readOk = true;
    MemoryStatusCache cache(50, &CountingQuery);
    std::atomic<int64_t> clock{0};
    std::atomic<int> torn{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                tagMemoryStatus st;
                // Each call moves the clock by one tick, so 8 threads with 2000 calls make 16000
                // ticks. A failed call, a wrong total or an available figure of 0 would mean a
                // caller saw an unfilled or half-written status.
                if (!cache.Get(st, clock.fetch_add(1)) || st.ullTotalPhys != 1000 || st.ullAvailPhys == 0)
                    torn.fetch_add(1);
            }
        });
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GE(g_reads.load(), 1);
    // Each thread's clock reading may arrive late, so intervals overlap a little.
    EXPECT_LE(g_reads.load(), 2 * 16000 / 50);
}

TEST(PlatformSystem, CachedMemoryStatusMatchesAFreshOne)
{
    tagMemoryStatus cached, fresh;
    ASSERT_TRUE(QueryMemoryStatusCached(cached));
    ASSERT_TRUE(QueryMemoryStatus(fresh));
    // Totals are compared exactly because they stay put between the two calls, unlike the
    // available figure below.
    EXPECT_EQ(cached.ullTotalPhys, fresh.ullTotalPhys);
    EXPECT_EQ(cached.ullTotalPageFile, fresh.ullTotalPageFile);
    EXPECT_EQ(cached.ullTotalVirtual, fresh.ullTotalVirtual);
    // Available memory moves while other programs run: a generous band.
    const double slack = double(fresh.ullTotalPhys) * 0.10;
    EXPECT_NEAR(double(cached.ullAvailPhys), double(fresh.ullAvailPhys), slack);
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
    // Cleared so that ENOENT below must come from the failed lookup.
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
    // 5000 characters in a single name exceed what Linux allows, so the call must fail with
    // ENAMETOOLONG and not shorten the path.
    EXPECT_FALSE(MakeDirectoryPath((std::string(5000, 'a') + "/").c_str()));
    EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST(PlatformSystem, DebugStringGoesToStandardError)
{
    ::testing::internal::CaptureStderr();
    WriteDebugString("to stderr\n");
    // A null string must add nothing, which is why the captured text is exactly the first message.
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
    // Private memory is anonymous plus swapped memory: 512 + 64 = 576 kB. File-backed pages are
    // left out, a missing swap line counts as 0, and without RssAnon there is no result.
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
        // Starts at 99 so that the 0 expected in failing rows proves the output was reset and not
        // left alone.
        uint64_t bytes = 99;
        EXPECT_EQ(ParseProcessPrivateMemory(c.text, bytes), c.ok);
        EXPECT_EQ(bytes, c.bytes);
    }
    uint64_t own = 0;
    ASSERT_TRUE(QueryProcessPrivateMemory(own));
    EXPECT_GT(own, 0u);
}
