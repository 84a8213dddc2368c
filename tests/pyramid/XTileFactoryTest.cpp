/*
 * Checks a pinned, shared tile cache with a fake store whose pixels can be recomputed from the
 * store serial and tile number. A miss in GetTile leads to LoadTile of the store, and the pinned
 * tile goes back to the test, which compares the pixels and calls ReleaseTile. The first tests run
 * on one thread and cover pinning, eviction order, failed loads and removal; later ones overlap
 * two misses, race the creation of the registry's factory and mix random operations across
 * threads. A store draws its serial from the factory, so the factory must exist first.
 */
#include "pyramid/XTileFactory.h"

#include "foundation/XGlobal.h"
#include "foundation/XProcHub.h"
#include "rastergrid/XDataType.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace Veltrane::QOV::EPOT {
namespace {

// A store as the factory sees it: a plain pyramid of 8-bit samples whose tile
// n is filled with a pattern of (serial, n); it counts loads, can fail them,
// and can hold them until released to force concurrent misses.
class TestStore : public XEPOTTileSource {
public:
    // The defaults give 64 / 4 = 16 tiles a side, 256 in all; a side of 128 gives 32 * 32 = 1024.
    explicit TestStore(XTileFactory& factory, int32_t side = 64, int32_t tile = 4)
        : m_nSerial(factory.IssueStoreSerial())
    {
        m_header.m_nWidth = side;
        m_header.m_nHeight = side;
        m_header.m_nDataType = UINT08;
        m_header.m_nLevels = 0;
        m_header.m_nTileWidth = tile;
        m_header.m_nTileHeight = tile;
        m_header.m_nCompression = XEPOT_CM_TIP;
    }
    tagXEPOTHeader GetLayoutHeader() const override { return m_header; }
    uint32_t GetTileSerial() const override { return m_nSerial; }
    bool LoadTile(int32_t n, XEPOTtile* pTile, XImageCodec*) override
    {
        ++m_nLoads;
        if (m_bBlock) {
            std::unique_lock<std::mutex> lock(m_mutex);
            ++m_nWaiting;
            m_cv.notify_all();
            // Waiting gives up m_mutex, which lets a second loader enter and be counted while the
            // first is still held.
            m_cv.wait(lock, [&] { return !m_bBlock; });
        }
        if (m_bFail)
            return false;
        std::memset(pTile->m_pBuffer, Pattern(n), size_t(pTile->m_nCapacity));
        return true;
    }
    // The sum wraps to one byte. As 7 is odd, 256 consecutive tiles of a store get 256 different
    // values; tile 256 repeats the value of tile 0.
    uint8_t Pattern(int32_t n) const { return uint8_t(n * 7 + m_nSerial * 31 + 1); }
    int32_t TileCount() const { return GetTileCount(m_header); }

    void Block()
    {
        m_bBlock = true;
    }
    // Returns once n loads in total have arrived at the hold; m_nWaiting is not reduced on
    // release, so it counts arrivals, not loads still held.
    void WaitForWaiters(int n)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [&] { return m_nWaiting >= n; });
    }
    void Unblock()
    {
        // The flag changes under the mutex, so a loader can't test it, miss the notify and then
        // sleep for good.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bBlock = false;
        m_cv.notify_all();
    }

    std::atomic<int> m_nLoads{0};
    std::atomic<bool> m_bFail{false};

private:
    tagXEPOTHeader m_header;
    uint32_t m_nSerial;
    std::atomic<bool> m_bBlock{false};
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_nWaiting = 0;
};

bool HoldsPattern(const XEPOTtile* t, uint8_t v)
{
    for (int32_t k = 0; k < t->m_nCapacity; ++k)
        if (t->m_pBuffer[k] != v)
            return false;
    return true;
}

TEST(XTileFactoryTest, TheSameKeyTwiceLoadsOnce)
{
    XTileFactory f;
    TestStore s(f);
    XEPOTtile* a = f.GetTile(&s, 5, nullptr, false);
    XEPOTtile* b = f.GetTile(&s, 5, nullptr, false);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(s.m_nLoads, 1);
    // Two GetTile calls for one key share the tile but take a pin apiece, so it takes two releases
    // to free it.
    EXPECT_EQ(a->m_nPinned, 2);
    EXPECT_EQ(a->m_nTile, 5);
    int32_t w, h;
    a->GetSize(w, h);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 4);
    EXPECT_TRUE(HoldsPattern(a, s.Pattern(5)));
    EXPECT_EQ(f.GetTile(&s, -1, nullptr, false), nullptr);
    EXPECT_EQ(f.GetTile(&s, s.TileCount(), nullptr, false), nullptr);
}

TEST(XTileFactoryTest, AllPinnedGivesNullAndOneReleaseFreesExactlyThatTile)
{
    XTileFactory f;
    TestStore s(f, 128, 4);  // 1024 tiles exactly
    ASSERT_EQ(s.TileCount(), 1024);
    TestStore other(f);
    std::vector<XEPOTtile*> held;
    for (int32_t n = 0; n < 1024; ++n)
        held.push_back(f.GetTile(&s, n, nullptr, false));
    EXPECT_EQ(f.GetTileCount(), 1024);
    // With 1024 tiles pinned nothing may be evicted, so the miss gets null instead of a 1025th
    // tile.
    EXPECT_EQ(f.GetTile(&other, 0, nullptr, false), nullptr);
    f.ReleaseTile(held[300]);
    XEPOTtile* reused = f.GetTile(&other, 0, nullptr, false);
    EXPECT_EQ(reused, held[300]);
    EXPECT_TRUE(HoldsPattern(reused, other.Pattern(0)));
    EXPECT_EQ(f.FindTile(&s, 300), nullptr);
}

TEST(XTileFactoryTest, TheVictimIsTheLeastRecentlyAskedUnheldTile)
{
    XTileFactory f;
    TestStore s(f, 128, 4);
    TestStore other(f);
    for (int32_t n = 0; n < 1024; ++n)
        f.ReleaseTile(f.GetTile(&s, n, nullptr, false));
    f.ReleaseTile(f.FindTile(&s, 0));  // tile 0 becomes the most recent
    // The factory is full, so this miss evicts. The order of last requests is now 1, 2, ..., 1023,
    // 0, which puts tile 1 first in line.
    XEPOTtile* t = f.GetTile(&other, 1, nullptr, false);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(f.FindTile(&s, 0), nullptr);
    EXPECT_EQ(f.FindTile(&s, 1), nullptr);  // the oldest went
}

TEST(XTileFactoryTest, TwoHoldersKeepTheirPixelsUnderEviction)
{
    XTileFactory f;
    TestStore s(f, 128, 4);
    TestStore other(f, 128, 4);
    XEPOTtile* t = f.GetTile(&s, 0, nullptr, false);
    ASSERT_EQ(f.GetTile(&s, 0, nullptr, false), t);
    f.ReleaseTile(t);  // one holder is done, the other still copies
    for (int32_t n = 1; n < 1024; ++n)
        f.ReleaseTile(f.GetTile(&s, n, nullptr, false));
    // The 1023 unpinned tiles of s have to make room for 1024 of the other store, while the
    // remaining pin protects t.
    for (int32_t n = 0; n < 1024; ++n)
        f.ReleaseTile(f.GetTile(&other, n, nullptr, false));
    EXPECT_TRUE(HoldsPattern(t, s.Pattern(0)));
    EXPECT_EQ(t->m_pOwner, &s);
    f.ReleaseTile(t);
}

TEST(XTileFactoryTest, FailedLoadsAndRemovals)
{
    XTileFactory f;
    TestStore a(f), b(f);
    a.m_bFail = true;
    EXPECT_EQ(f.GetTile(&a, 3, nullptr, false), nullptr);
    EXPECT_EQ(f.FindTile(&a, 3), nullptr);
    // With true as the last argument a failed load still yields a tile, zero-filled and pinned, in
    // place of null.
    XEPOTtile* kept = f.GetTile(&a, 3, nullptr, true);
    ASSERT_NE(kept, nullptr);
    EXPECT_TRUE(HoldsPattern(kept, 0));
    f.ReleaseTile(kept);
    a.m_bFail = false;

    f.ReleaseTile(f.GetTile(&a, 4, nullptr, false));
    f.ReleaseTile(f.GetTile(&b, 4, nullptr, false));
    // Removal goes by store: tile 4 of b survives although a had a tile of the same number, and
    // the zero-filled tile 3 goes too.
    f.RemoveTiles(&a);
    EXPECT_EQ(f.FindTile(&a, 3), nullptr);
    EXPECT_EQ(f.FindTile(&a, 4), nullptr);
    XEPOTtile* t = f.FindTile(&b, 4);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(HoldsPattern(t, b.Pattern(4)));
    f.ReleaseTile(t);
    EXPECT_EQ(f.GetTileCount(), 1);
}

TEST(XTileFactoryTest, StoresNeverShareKeys)
{
    XTileFactory f;
    TestStore a(f), b(f);
    EXPECT_NE(a.GetTileSerial(), b.GetTileSerial());
    XEPOTtile* ta = f.GetTile(&a, 2, nullptr, false);
    XEPOTtile* tb = f.GetTile(&b, 2, nullptr, false);
    EXPECT_NE(ta, tb);
    EXPECT_TRUE(HoldsPattern(ta, a.Pattern(2)));
    EXPECT_TRUE(HoldsPattern(tb, b.Pattern(2)));
}

TEST(XTileFactoryTest, ConcurrentMissesOfOneKeyLeaveOneEntry)
{
    XTileFactory f;
    TestStore s(f);
    s.Block();
    XEPOTtile* got[2] = {};
    std::thread t0([&] { got[0] = f.GetTile(&s, 9, nullptr, false); });
    std::thread t1([&] { got[1] = f.GetTile(&s, 9, nullptr, false); });
    // Both threads must be inside LoadTile before the release. If the factory let only one miss
    // per key load at a time, this wait would never end.
    s.WaitForWaiters(2);
    s.Unblock();
    t0.join();
    t1.join();
    EXPECT_EQ(s.m_nLoads, 2);
    ASSERT_NE(got[0], nullptr);
    EXPECT_EQ(got[0], got[1]);
    EXPECT_EQ(f.GetTileCount(), 1);
    EXPECT_EQ(got[0]->m_nPinned, 2);
}

TEST(XTileFactoryTest, OneFactoryThroughTheRegistryFreedByTheHook)
{
    XTileFactory* p = GetTileFactory();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(GetTileFactory(), p);
    EXPECT_EQ(GetGlobalEPOT(), p);
    ASSERT_NE(Xfn::GetGlobal(), nullptr);
    EXPECT_EQ(Xfn::GetGlobal()->m_pfnShutdown[QOV_SHUTDOWN_EPOT], &ReleaseTileFactory);
    // Uninitialize runs the shutdown hook, so p dangles from here on. Comparing the next factory
    // with p would prove nothing, as the allocator may hand out the same address again.
    Xfn::Uninitialize();
    EXPECT_EQ(GetGlobalEPOT(), nullptr);
    XTileFactory* again = GetTileFactory();
    EXPECT_NE(again, nullptr);
    ReleaseTileFactory();
    EXPECT_EQ(GetGlobalEPOT(), nullptr);
}

// The first creation was check-then-publish without a lock: first callers
// racing on an empty registry could each make and publish a factory, and the
// stores of all but one cached into factories nobody else saw.
TEST(XTileFactoryTest, ConcurrentFirstCallersShareOneFactory)
{
    const unsigned threads = std::max(8u, std::thread::hardware_concurrency());
    for (int round = 0; round < 40; ++round) {
        ReleaseTileFactory();
        ASSERT_EQ(GetGlobalEPOT(), nullptr);
        std::atomic<bool> go{false};
        std::atomic<unsigned> ready{0};
        std::vector<XTileFactory*> got(threads, nullptr);
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < threads; ++t)
            pool.emplace_back([&, t] {
                ++ready;
                while (!go.load()) {
                }
                got[t] = GetTileFactory();
            });
        // Opening the gate only when the whole pool has reported in makes the first calls fall
        // close together; thread start-up would otherwise spread them out.
        while (ready.load() < threads) {
        }
        go = true;
        for (std::thread& t : pool) t.join();
        for (unsigned t = 0; t < threads; ++t) ASSERT_EQ(got[t], GetGlobalEPOT()) << "round " << round << " thread " << t;
    }
    ReleaseTileFactory();
}

// Processor-count threads over several stores: random hits, misses, releases
// and removals; every holder checks its tile's pattern while it holds it.
TEST(XTileFactoryTest, StressOfManyThreadsAndStores)
{
    // A limit of 64 against 4 * 256 = 1024 possible keys keeps eviction busy.
    XTileFactory f(64);
    std::vector<std::unique_ptr<TestStore>> stores;
    for (int k = 0; k < 4; ++k)
        stores.push_back(std::make_unique<TestStore>(f, 64, 4));
    const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
    std::atomic<int> bad{0};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            std::mt19937 rng(t + 1);
            std::vector<std::pair<XEPOTtile*, uint8_t>> held;
            for (int op = 0; op < 3000; ++op) {
                TestStore& s = *stores[rng() % stores.size()];
                const int32_t n = int32_t(rng() % uint32_t(s.TileCount()));
                // Two draws in three take a tile while fewer than four are held; otherwise the
                // newest held one is checked and released. One request in four uses FindTile,
                // which gives null for a key that isn't cached.
                if (held.size() < 4 && rng() % 3) {
                    XEPOTtile* tile = rng() % 4 ? f.GetTile(&s, n, nullptr, false) : f.FindTile(&s, n);
                    if (tile)
                        held.emplace_back(tile, s.Pattern(n));
                } else if (!held.empty()) {
                    auto [tile, v] = held.back();
                    held.pop_back();
                    if (!HoldsPattern(tile, v))
                        ++bad;
                    f.ReleaseTile(tile);
                }
            }
            for (auto& [tile, v] : held) {
                if (!HoldsPattern(tile, v))
                    ++bad;
                f.ReleaseTile(tile);
            }
        });
    for (auto& th : pool)
        th.join();
    EXPECT_EQ(bad, 0);
    EXPECT_LE(f.GetTileCount(), 64 + int32_t(threads));
}

}  // namespace
}  // namespace Veltrane::QOV::EPOT
