/*
 * Exercises the big-block allocator on its two kinds of block, plain heap memory and memory mapped
 * to a file in the temporary folder. Most tests hold a ForceMapping guard, which swaps the memory
 * status probe so that blocks become mapped. They count matching files before allocating and again
 * after freeing, so files already in the folder do not disturb the result. The probe, the clock
 * and the next mapping id are set through global functions, and the tests put the probe and the
 * clock back.
 */
#include "drawing/XBigAlloc.h"

#include "XDrawingTestSupport.h"
#include "foundation/XException.h"
#include "foundation/XfnSystem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include "foundation/XGlobal.h"
#include <fstream>
#include <thread>
#include <vector>

namespace Veltrane::QOV {
namespace {

using QovDrawingTest::CountFiles;
using QovDrawingTest::TempFolder;

// Reports success with an empty status, so the allocator sees a valid answer that shows no memory
// to spare.
bool NoMemory(Xfn::tagXMemoryStatus* s)
{
    *s = Xfn::tagXMemoryStatus{};
    return true;
}

// Forces mapped blocks while alive.
struct ForceMapping {
    // The setter hands back the previous probe, which the destructor reinstates even when a failed
    // ASSERT leaves the test early.
    ForceMapping() : old(Xfn::SetMemoryStatusProbe(NoMemory)) { TempFolder(); }
    ~ForceMapping() { Xfn::SetMemoryStatusProbe(old); }
    Xfn::PFN_XMEMORYSTATUSPROBE old;
};

TEST(BigAlloc, HeapForeignAndNullBlocks)
{
    void* p = XBigAlloc(1000);
    ASSERT_NE(p, nullptr);
    // Id 0 marks a block without a mapping; the mapped blocks below have ids above 0.
    EXPECT_EQ(XBigGetMappingId(p), 0);
    std::memset(p, 1, 1000);
    EXPECT_TRUE(XBigFree(p));
    // False here does not mean the pointer is still owned by the caller: the block has been
    // released and must not be freed again.
    EXPECT_FALSE(XBigFree(std::malloc(10))) << "a foreign heap block is released as such";
    EXPECT_FALSE(XBigFree(nullptr));
}

TEST(BigAlloc, MappedBlockFileLivesUntilFree)
{
    ForceMapping force;
    const int before = CountFiles(TempFolder(), "$XMEMORY_TEMP$");
    auto* p = static_cast<uint8_t*>(XBigAlloc(1 << 20));
    ASSERT_NE(p, nullptr);
    const int32_t id = XBigGetMappingId(p);
    EXPECT_GT(id, 0);
    // The path is copied out now, because p can no longer be asked for it after the free.
    const std::string path = XBigGetMappingPath(p).c_str();
    EXPECT_EQ(std::filesystem::path(path).filename().string(), std::string(XBigMappingFileName(id).c_str()));
    EXPECT_EQ(std::filesystem::file_size(path), 1u << 20);
    // Writing the first and last byte shows that the whole 1 MiB range is mapped and writable.
    p[0] = 7;
    p[(1 << 20) - 1] = 9;
    EXPECT_EQ(CountFiles(TempFolder(), "$XMEMORY_TEMP$"), before + 1) << "the temporary name was moved, not copied";
    EXPECT_TRUE(XBigFree(p));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(CountFiles(TempFolder(), "$XMEMORY_TEMP$"), before);
}

TEST(BigAlloc, FileNames)
{
    EXPECT_STREQ(XBigMappingFileName(420).c_str(), "$XMEMORY_TEMP$.420");
    EXPECT_STREQ(XBigMappingFileName(-5).c_str(), "$XMEMORY_TEMP$.-5");
}

TEST(BigAlloc, NameHeldElsewhereMovesToTheNextId)
{
    ForceMapping force;
    const std::string held = TempFolder() + XBigMappingFileName(420).c_str();
    // A leftover 421 would push the allocation on to a later id and fail the test, so both names
    // are cleared.
    for (int32_t id : {420, 421})  // left by an earlier run
        std::filesystem::remove(TempFolder() + XBigMappingFileName(id).c_str());
    {
        std::ofstream f(held);
        f << "another process";
    }
    // The search starts at the held name, so the allocator has to pass over 420 and settle on 421.
    XBigSetNextMappingId(420);
    void* p = XBigAlloc(4096);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(XBigGetMappingId(p), 421);
    EXPECT_EQ(std::filesystem::file_size(held), 15u) << "the other file is untouched";
    EXPECT_TRUE(XBigFree(p));
    EXPECT_TRUE(std::filesystem::exists(held));
    std::filesystem::remove(held);
}

int64_t FixedClock()
{
    return 1767225600123;  // 2026-01-01 00:00:00.123 UTC
}

TEST(BigAlloc, AnotherFileOfTheSameTemporaryNameIsNeverCut)
{
    ForceMapping force;
    // With the clock standing still, both allocations start from the same temporary name and
    // cannot rely on time passing to find a free one.
    const Xfn::PFN_XUTCCLOCK old = Xfn::SetUtcClock(FixedClock);
    // The names the clock gives, all taken by files of "another process".
    std::vector<std::string> taken;
    for (const char* suffix : {"01000000123.tmp", "01000000123_1.tmp"}) {
        taken.push_back(TempFolder() + "$XMEMORY_TEMP$" + suffix);
        // The unnamed stream closes at the end of the statement, so the 4 bytes are in the file
        // before the allocator meets it.
        std::ofstream(taken.back()) << "held";
    }
    void* p = XBigAlloc(8192);
    void* q = XBigAlloc(8192);
    // Restored ahead of the assertions, since a failing ASSERT returns at once and would leave
    // later tests with the fixed clock.
    Xfn::SetUtcClock(old);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(q, nullptr);
    EXPECT_NE(XBigGetMappingPath(p), XBigGetMappingPath(q));
    for (const std::string& t : taken) {
        EXPECT_EQ(std::filesystem::file_size(t), 4u);
        std::filesystem::remove(t);
    }
    EXPECT_TRUE(XBigFree(p));
    EXPECT_TRUE(XBigFree(q));
}

TEST(BigAlloc, FailedReservationGivesNullAndNoFile)
{
    ForceMapping force;
    const std::string folder = TempFolder();
    const int before = CountFiles(folder, "$XMEMORY_TEMP$");
    // The backing file would need 1 MiB but may not grow past 4096 bytes. The lambda turns the
    // expected null into 0, which comes back as rc.
    const int rc = QovDrawingTest::RunWithFileSizeLimit(4096, [] { return XBigAlloc(1 << 20) == nullptr ? 0 : 1; });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(CountFiles(folder, "$XMEMORY_TEMP$"), before);
}

TEST(BigAlloc, ThreadsShareNoFileAndLeaveNone)
{
    ForceMapping force;
    const std::string folder = TempFolder();
    const int before = CountFiles(folder, "$XMEMORY_TEMP$");
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &failures] {
            struct Block { uint8_t* p; size_t n; uint8_t v; };
            std::vector<Block> blocks;
            for (int i = 0; i < 100; ++i) {
                // Sizes run from 1 to 20000: thread 1 at step 3 gets 23788 % 20000 + 1 = 3789
                // bytes.
                const size_t size = 1 + static_cast<size_t>((i * 7919 + t * 31) % 20000);
                auto* p = static_cast<uint8_t*>(XBigAlloc(size));
                if (!p) {
                    ++failures;
                    continue;
                }
                // The fill depends on thread and step, cut to 8 bits (thread 7, step 99: 316
                // becomes 60), so two blocks sharing a file would very likely show a foreign byte.
                const auto v = static_cast<uint8_t>(t * 31 + i);
                std::memset(p, v, size);
                blocks.push_back({p, size, v});
                if (i % 3 == 0) {  // mixed lifetimes
                    // Copied before the erase, which shifts the other entries down. The push just
                    // above ensures that there is a front block.
                    const Block b = blocks.front();
                    blocks.erase(blocks.begin());
                    failures += b.p[0] != b.v || b.p[b.n - 1] != b.v;
                    XBigFree(b.p);
                }
            }
            for (const Block& b : blocks) {
                // Samples every 997th byte, and the last byte separately, since the stride rarely
                // lands on it: in 20000 bytes it stops at 19940.
                for (size_t k = 0; k < b.n; k += 997)
                    failures += b.p[k] != b.v;
                failures += b.p[b.n - 1] != b.v;
                XBigFree(b.p);
            }
        });
    }
    for (auto& th : threads)
        th.join();
    // Read after the joins, when the threads have freed their remaining blocks; only then can the
    // file count be back at its starting value.
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(CountFiles(folder, "$XMEMORY_TEMP$"), before);
}

}  // namespace
}  // namespace Veltrane::QOV
