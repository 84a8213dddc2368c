// The cache of rasterised texts: least recently used entries go first once
// the bytes pass the budget, a replaced key counts once, an entry larger than
// the budget is not kept, and a smaller budget evicts at once.
#include "Source/QOVgr/XTextRasterCache.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Veltrane::QOV::GR {
namespace {

std::shared_ptr<const tagTextRaster> Raster(int nStride, int nRows, BYTE fill)
{
    auto p = std::make_shared<tagTextRaster>();
    p->nStride = nStride;
    p->nRows = nRows;
    p->text.assign(static_cast<size_t>(nStride) * nRows, fill);
    return p;
}

std::string Key(int i)
{
    std::string key = std::to_string(i);
    key.insert(key.begin(), 'k');
    return key;
}

size_t Cost(const std::string& key, int nStride, int nRows)
{
    return XTextRasterCache::CostOf(key, *Raster(nStride, nRows, 0));
}

TEST(XTextRasterCache, EvictsTheLeastRecentlyUsedPastItsBudget)
{
    const size_t one = Cost("k0", 4, 16);
    XTextRasterCache cache(3 * one);
    for (int i = 0; i < 3; ++i)
        cache.Insert(Key(i), Raster(4, 16, static_cast<BYTE>(i)));
    EXPECT_EQ(cache.GetCount(), 3u);
    EXPECT_EQ(cache.GetBytes(), 3 * one);
    ASSERT_NE(cache.Find("k0"), nullptr);  // k1 is now the oldest
    cache.Insert("k3", Raster(4, 16, 3));
    EXPECT_EQ(cache.GetCount(), 3u);
    EXPECT_EQ(cache.Find("k1"), nullptr);
    const auto p0 = cache.Find("k0");
    ASSERT_NE(p0, nullptr);
    EXPECT_EQ(p0->text[0], 0);
    EXPECT_NE(cache.Find("k2"), nullptr);
    EXPECT_NE(cache.Find("k3"), nullptr);
    EXPECT_EQ(cache.GetHits(), 4u);
    EXPECT_EQ(cache.GetMisses(), 1u);
    EXPECT_LE(cache.GetBytes(), cache.GetBudget());
}

TEST(XTextRasterCache, ReplacedKeyCountsOnceAndOversizedEntriesAreNotKept)
{
    const size_t one = Cost("a", 4, 16);
    XTextRasterCache cache(4 * one);
    cache.Insert("a", Raster(4, 16, 1));
    cache.Insert("a", Raster(4, 16, 2));
    EXPECT_EQ(cache.GetCount(), 1u);
    EXPECT_EQ(cache.GetBytes(), one);
    EXPECT_EQ(cache.Find("a")->text[0], 2);
    // Larger than the whole budget: not kept, and it evicts nothing.
    cache.Insert("big", Raster(64, 64, 0));
    EXPECT_EQ(cache.Find("big"), nullptr);
    EXPECT_NE(cache.Find("a"), nullptr);
    // A replacement too large for the budget drops the old entry as well.
    cache.Insert("a", Raster(64, 64, 3));
    EXPECT_EQ(cache.Find("a"), nullptr);
    EXPECT_EQ(cache.GetBytes(), 0u);
    cache.Insert(std::string(), nullptr);
    EXPECT_EQ(cache.GetCount(), 0u);
}

TEST(XTextRasterCache, SmallerBudgetEvictsAtOnceAndZeroKeepsNothing)
{
    const size_t one = Cost("k0", 4, 16);
    XTextRasterCache cache(10 * one);
    for (int i = 0; i < 10; ++i)
        cache.Insert(Key(i), Raster(4, 16, 0));
    cache.SetBudget(2 * one);
    EXPECT_EQ(cache.GetCount(), 2u);
    EXPECT_NE(cache.Find("k9"), nullptr);
    EXPECT_NE(cache.Find("k8"), nullptr);
    cache.SetBudget(0);
    EXPECT_EQ(cache.GetCount(), 0u);
    cache.Insert("k0", Raster(4, 16, 0));
    EXPECT_EQ(cache.GetCount(), 0u);
    EXPECT_EQ(cache.GetBytes(), 0u);
}

// Printers of several threads share the cache: finds, filings and
// evictions race, and what a thread holds stays whole after its eviction.
TEST(XTextRasterCacheThreads, FindsAndFilingsFromManyThreads)
{
    const size_t one = Cost("k0", 4, 16);
    XTextRasterCache cache(20 * one);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&cache, t] {
            for (int i = 0; i < 3000; ++i) {
                const std::string key = Key((i * 7 + t) % 50);
                if (const auto p = cache.Find(key)) {
                    EXPECT_EQ(p->text.size(), 64u);
                    EXPECT_EQ(p->text[0], p->text[63]);
                } else {
                    cache.Insert(key, Raster(4, 16, static_cast<BYTE>(i)));
                }
            }
        });
    for (std::thread& th : threads)
        th.join();
    EXPECT_LE(cache.GetBytes(), cache.GetBudget());
    EXPECT_LE(cache.GetCount(), 20u);
    EXPECT_EQ(cache.GetHits() + cache.GetMisses(), 4u * 3000u);
}

}  // namespace
}  // namespace Veltrane::QOV::GR
