/*
 * Checks how a tile scale moves tiles from request to memory and out again, using a test double
 * that builds its tiles on demand. SetUpArgs puts a viewport, a centre and a view id into the draw
 * args; RequestTiles then creates that view's cache and queues the keys in view, LoadNextTile
 * turns queued keys into cached tiles, and EvictTiles or DropCache gives the memory back. That
 * order matters, because loading or inserting before the first request finds no cache and fails.
 * The last test runs loaders, a render loop and a window loop at once, then compares the byte
 * total with the cached tiles.
 */
#include "Source/QOVtacchart/XTacchartScale.h"

#include "Source/QOVtacchart/XTacchartGeometry.h"
#include "tests/Source/QOVtacchart/TacchartTestSupport.h"
#include "tests/Source/QOVtacchart/TileKeyListings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

namespace Veltrane::QOV::TACCHART {
namespace {

using Testing::XTestScale;

// Runs the loader until no request is left; the number of steps.
int DrainRequests(XTacchartScale& scale, XTacchartDrawArgs& args)
{
    int n = 0;
    // LoadNextTile returns false on an empty request map, which ends the loop. The count is
    // therefore the number of loads that succeeded.
    while (scale.LoadNextTile(&args))
        ++n;
    return n;
}

TEST(XTacchartScale, BaseFields)
{
    XSmartPtr<XTestScale> scale(new XTestScale);
    EXPECT_EQ(scale->GetType(), XTacchartScale::TYPE_KLI);
    EXPECT_EQ(scale->GetIndex(), -1);
    EXPECT_EQ(scale->GetMemorySize(), 0.0);
    scale->SetName("Unknown XTacchart scale");
    EXPECT_STREQ(scale->GetName(), "Unknown XTacchart scale");
    EXPECT_TRUE(scale->CheckTacchartData(5, 5));
    EXPECT_FALSE(scale->CheckTacchartData(5, 95)) << "no tile north of the pole";
}

TEST(XTacchartScale, OneCachePerViewAndKeysLoadOnce)
{
    XSmartPtr<XTestScale> scale(new XTestScale(10.0, 0.1));
    XTacchartDrawArgs a, b;
    Testing::SetUpArgs(a, scale, 100, 100, 0.0, 0.0, 3);  // 10 x 10 degrees: 2 x 2 tiles
    Testing::SetUpArgs(b, scale, 100, 100, 0.0, 0.0, 4);
    EXPECT_EQ(scale->GetCache(&a), nullptr);
    EXPECT_EQ(scale->LoadNextTile(&a), false) << "no cache yet";
    ASSERT_TRUE(scale->RequestTiles(&a));
    ASSERT_NE(scale->GetCache(&a), nullptr);
    EXPECT_EQ(scale->GetCache(&a)->m_nViewId, 3);
    EXPECT_EQ(scale->GetCacheCount(), 1);
    // The view spans -5..5 degrees on both axes, so 10-degree tiles meet at 0 in its middle and
    // four keys are needed. Key (9, 18) is the tile from (0, 0) to (10, 10): row (0 + 90) / 10,
    // column (0 + 180) / 10.
    const int nKeys = scale->GetCache(&a)->m_mapKeys.GetCount();
    EXPECT_EQ(nKeys, 4);
    EXPECT_EQ(scale->GetRequestCount(&a), nKeys);
    ASSERT_TRUE(scale->RequestTiles(&a)) << "a key requested twice before the loader takes it";
    EXPECT_EQ(scale->GetRequestCount(&a), nKeys);
    // Clears whatever the set-up and the requests left in the flag, so the true result after
    // draining can come from the loads alone.
    a.TakeDirty();
    EXPECT_EQ(DrainRequests(*scale, a), nKeys);
    EXPECT_TRUE(a.TakeDirty()) << "a loaded tile dirties the view";
    EXPECT_EQ(scale->m_nLoads.load(), nKeys);
    EXPECT_EQ(scale->LoadsOf(9, 18), 1);
    EXPECT_FALSE(scale->LoadNextTile(&a)) << "empty request map";
    EXPECT_FALSE(a.TakeDirty()) << "and nothing dirtied";
    ASSERT_TRUE(scale->RequestTiles(&a));
    EXPECT_EQ(scale->GetRequestCount(&a), 0) << "loaded keys are not requested again";

    ASSERT_TRUE(scale->RequestTiles(&b));
    EXPECT_EQ(scale->GetCacheCount(), 2);
    EXPECT_FALSE(scale->GetTile(&b, XTestScale::Key(9, 18))) << "caches never share tiles";
    DrainRequests(*scale, b);
    EXPECT_EQ(scale->LoadsOf(9, 18), 2);
    EXPECT_NE(scale->GetTile(&a, XTestScale::Key(9, 18)).Get(), scale->GetTile(&b, XTestScale::Key(9, 18)).Get());

    // With the key listing refused, RequestTiles must report failure even though view a already
    // has a filled cache.
    scale->m_bDeclineKeys = true;
    EXPECT_FALSE(scale->RequestTiles(&a));
    EXPECT_FALSE(scale->RequestTiles(nullptr));
    EXPECT_FALSE(scale->DrawTiles(nullptr));
}

// A scale that lists text keys only (and sizes the caller's table first).
class XSizingScale : public XTestScale {
public:
    using XTestScale::XTestScale;
    bool GetTileKeys(XTacchartDrawArgs* pArgs, XMap<XString, XString>& keys) override
    {
        // Sizing has to come before the keys go in: the bucket count decides the iteration order,
        // and the test compares that order between the text listing and the cache.
        SizeKeyMap(keys, m_nSizeFor);
        return XTestScale::GetTileKeys(pArgs, keys);
    }
    int64_t m_nSizeFor = 0;
};

TEST(XTacchartScale, TextKeysOfASubclassGoToTheCacheInTheirOrder)
{
    XSmartPtr<XSizingScale> scale(new XSizingScale(1.0, 0.1));
    XTacchartDrawArgs a;
    Testing::SetUpArgs(a, scale, 1000, 800, 20.0, 10.0, 3);  // 100 x 80 tiles
    // The view lists 8,000 keys. The size hint is tried at 0 and well above that count, each with
    // a small and with the cache's own bucket count.
    for (const int64_t nSizeFor : {int64_t{0}, int64_t{20000}}) {
        SCOPED_TRACE(nSizeFor);
        scale->m_nSizeFor = nSizeFor;
        for (const uint32_t buckets : {17u, XTacchartScale::kCacheHashSize})
            EXPECT_TRUE(Testing::ExpectListingsAgree(*scale, &a, buckets));
    }
    ASSERT_TRUE(scale->RequestTiles(&a));
    XMap<XString, XString> text;
    // The text map gets the cache's bucket count before it is filled; with another count the same
    // keys could iterate in a different order and the comparison would mean nothing.
    text.InitHashTable(XTacchartScale::kCacheHashSize);
    scale->GetTileKeys(&a, text);
    EXPECT_EQ(Testing::InMapOrder(scale->GetCache(&a)->m_mapKeys), Testing::InMapOrder(text));
    scale->m_bDeclineKeys = true;
    EXPECT_FALSE(Testing::ExpectListingsAgree(*scale, &a, 17u));
}

TEST(XTacchartScale, DxtTileCountsItsStorage)
{
    struct Case {
        const char* label;
        int side;
        int64_t bytes;
    };
    // DXT1 stores each 4 x 4 block in 8 bytes and rounds partial blocks up. Side 256 gives 64 x 64
    // x 8 = 32768 bytes, side 30 gives 8 x 8 blocks and 512 bytes, and side 2 still takes one
    // whole block.
    const Case kCases[] = {{"256 x 256", 256, 32768}, {"a side not a multiple of 4", 30, 8 * 8 * 8}, {"2 x 2", 2, 8}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        XSmartPtr<XTestScale> scale(new XTestScale);
        scale->m_bDXT1 = true;
        scale->m_nPixels = c.side;
        XTacchartDrawArgs args;
        Testing::SetUpArgs(args, scale, 10, 10, 5.0, 5.0);
        ASSERT_TRUE(scale->RequestTiles(&args));
        XSmartPtr<XTacchartTile> t = scale->MakeTile(9, 18);
        const int nRecordBytes = t->m_pTexture->m_nByteSize;
        ASSERT_TRUE(scale->InsertTile(&args, "9_18", t));
        EXPECT_EQ(scale->GetMemoryBytes(), c.bytes);
        EXPECT_EQ(t->m_pTexture->m_nByteSize, nRecordBytes) << "the record's size is not rewritten";
        if (c.side == 256) {
            // GetMemorySize counts in MiB: 32768 / 1048576 = 0.03125.
            EXPECT_EQ(scale->GetMemorySize(), 0.03125);
        }
        ASSERT_TRUE(scale->InsertTile(&args, "9_18", scale->MakeTile(9, 18)));
        EXPECT_EQ(scale->GetMemoryBytes(), c.bytes) << "a replaced tile gives its bytes back";
    }
}

TEST(XTacchartScale, InsertWithoutCacheDropsTheTile)
{
    XSmartPtr<XTestScale> scale(new XTestScale);
    XTacchartDrawArgs args;
    Testing::SetUpArgs(args, scale, 10, 10, 5.0, 5.0);
    XSmartPtr<XTacchartTile> t = scale->MakeTile(9, 18);
    EXPECT_FALSE(scale->InsertTile(&args, "9_18", t));
    // A count of 1 means that the local pointer is the sole owner, so the failed insert kept no
    // reference behind.
    EXPECT_EQ(t->GetRefCount(), 1);
    EXPECT_EQ(scale->GetMemoryBytes(), 0);
}

TEST(XTacchartScale, EvictionKeepsTilesInViewAndCopies)
{
    // A view over longitudes 175..185 and latitudes -5..5; 1 MiB tiles of 1 degree.
    XSmartPtr<XTestScale> scale(new XTestScale(1.0, 0.05));
    scale->m_eContent = XTestScale::eContent::Virtual;
    XTacchartDrawArgs args;
    Testing::SetUpArgs(args, scale, 200, 200, 180.0, 0.0);
    ASSERT_TRUE(scale->RequestTiles(&args));
    struct Case {
        const char* label;
        int nOut;      // tiles out of view
        int nInView;   // tiles in view, half of them only through a copy one turn away
        bool bTrimmed; // the memory ends below 70 MiB
    };
    // With 1 MiB per tile and a bound of 100, the cases start at 90, 150 and 110 MiB. Eviction
    // aims below 70: the second case can reach 69 by dropping tiles out of view, while the third
    // runs out of such tiles at 100 and has to stop there.
    const Case kCases[] = {
        {"below the bound: nothing goes", 60, 30, false},
        {"above: out-of-view tiles go", 120, 30, true},
        {"in view above the bound: they stay", 10, 100, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        XTacchartScaleCache* cache = scale->GetCache(&args);
        std::vector<XString> out, in;
        for (int i = 0; i < c.nOut; ++i) {
            // Rows far south of the view.
            XSmartPtr<XTacchartTile> t = scale->MakeTile(i / 360, i % 360);
            out.push_back(t->m_strKey);
            scale->InsertTile(&args, t->m_strKey, t);
        }
        for (int i = 0; i < c.nInView; ++i) {
            // Columns 355..359 (175..180) and 0..4 (-180..-175, in view through their +360 copy),
            // rows 85..94 (-5..5).
            const int col = i % 2 == 0 ? 355 + (i / 2) % 5 : (i / 2) % 5;
            // Ten consecutive values of i fill one row with ten different columns, so no key
            // repeats and no insert replaces an earlier tile. For i = 13 the tile is row 86,
            // column 1.
            XSmartPtr<XTacchartTile> t = scale->MakeTile(85 + i / 10, col);
            in.push_back(t->m_strKey);
            scale->InsertTile(&args, t->m_strKey, t);
        }
        const int64_t nBefore = scale->GetMemoryBytes();
        // Shifting by 20 turns the tile count into bytes at 1 MiB each. A repeated key would
        // replace a tile and make this total fall short.
        ASSERT_EQ(nBefore, static_cast<int64_t>(c.nOut + c.nInView) << 20);
        ASSERT_TRUE(scale->EvictTiles(&args, 100.0));
        for (const XString& k : in)
            EXPECT_TRUE(scale->GetTile(&args, k)) << static_cast<const char*>(k);
        const double mib = scale->GetMemorySize();
        if (nBefore < (100 << 20)) {
            EXPECT_EQ(scale->GetMemoryBytes(), nBefore);
        } else if (c.bTrimmed) {
            EXPECT_LT(mib, 70.0);
            EXPECT_GE(mib, 69.0) << "stops as soon as below 70";
        } else {
            EXPECT_EQ(mib, c.nInView) << "every out-of-view tile went, the rest stays";
        }
        EXPECT_EQ(scale->GetMemoryBytes(), scale->SumCachedTileBytes());
        // Empty the cache for the next case.
        ASSERT_TRUE(scale->DropCache(args.m_nViewId));
        EXPECT_EQ(scale->GetMemoryBytes(), 0);
        (void)cache;
        // DropCache removed the cache itself, and InsertTile refuses a view without one, so the
        // next case needs a new request first.
        ASSERT_TRUE(scale->RequestTiles(&args));
    }
    EXPECT_FALSE(scale->DropCache(99));
}

TEST(XTacchartScale, ConcurrentLoadersRenderAndWindowThreads)
{
    XSmartPtr<XTestScale> scale(new XTestScale(2.0, 0.02));
    scale->m_nLoadSleepUs = 50;
    XTacchartDrawArgs a, b;
    Testing::SetUpArgs(a, scale, 200, 200, 0.0, 0.0, 1);
    Testing::SetUpArgs(b, scale, 200, 200, 0.0, 0.0, 2);
    std::atomic<bool> bStop{false};
    auto loader = [&](XTacchartDrawArgs* p) {
        while (!bStop) {
            // The loader holds its own smart pointer for the length of the call, which keeps the
            // scale alive while the tile loads.
            XSmartPtr<XTacchartScale> s = p->GetScale();
            if (s)
                s->LoadNextTile(p);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    };
    std::atomic<int> nFrames{0};
    auto render = [&] {
        while (!bStop) {
            for (XTacchartDrawArgs* p : {&a, &b}) {
                p->TakeDirty();
                p->Update();
                // Tiles are requested just when Update has brought a changed view, whereas
                // eviction runs on every pass for both views.
                if (p->TakeViewChanged())
                    scale->RequestTiles(p);
                scale->EvictTiles(p, 0.05);  // a tiny bound keeps eviction busy
            }
            ++nFrames;
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    };
    auto window = [&] {
        std::mt19937 rng(3);
        std::uniform_real_distribution<double> d(-60.0, 60.0);
        while (!bStop) {
            for (XTacchartDrawArgs* p : {&a, &b}) {
                // The random value lies in -60..60, so latitudes stay within -30..30, and the
                // ratio two lines down runs from 0.5 to 2.5.
                p->SetGeoToCenter({d(rng), d(rng) / 2});
                p->SetAzimuth(XAngle::FromDegree(d(rng)));
                p->SetRatio(0.5 + (d(rng) + 60.0) / 60.0);
                XVertex2<double> g, s;
                if (p->ScreenToGeographic({10, 20}, g))
                    p->GeographicToScreen(g, s);
                p->IsRectInView(0, 0, 1, 1);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    };
    std::vector<std::thread> threads;
    threads.emplace_back(loader, &a);
    threads.emplace_back(loader, &b);
    threads.emplace_back(render);
    threads.emplace_back(window);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    bStop = true;
    for (std::thread& t : threads)
        t.join();
    EXPECT_GT(nFrames.load(), 10);
    EXPECT_GT(scale->m_nLoads.load(), 10);
    // Compared after the joins, when no thread can change a cache any more. A load, replacement or
    // eviction that miscounted its bytes would leave the running total different from the sum.
    EXPECT_EQ(scale->GetMemoryBytes(), scale->SumCachedTileBytes());
}

}  // namespace
}  // namespace Veltrane::QOV::TACCHART
