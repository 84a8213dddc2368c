// One frame of a view's tile cache (request, lookups, the memory bound) with
// 300 keys in view and 3000 tiles cached, by bucket count of the cache maps;
// and the draw state's conversions.
#include "Source/QOVgr/XTexture.h"
#include "Source/QOVtacchart/XTacchartDrawArgs.h"
#include "Source/QOVtacchart/XTacchartScale.h"
#include "Source/QOVtacchart/XTacchartTile.h"

#include <benchmark/benchmark.h>

#include <cmath>

using namespace Veltrane::QOV;
using namespace Veltrane::QOV::TACCHART;

namespace {

constexpr int kKeysInView = 300;  // 20 x 15 tiles of 1 degree
constexpr int kCached = 3000;
constexpr int kTileBytes = 40 << 10;  // 3000 of them: 117 MiB, above the bound

// Keys "row_col" of 1-degree tiles over the extent; every cached tile lies in
// view, so the memory bound walks all of them and drops none (a steady frame).
class XBenchScale : public XTacchartScale {
public:
    XBenchScale() : XTacchartScale(TYPE_KLI) {}
    XVertex2<double> GetPixelSize(XVertex2<double>) override { return {0.01, 0.01}; }
    bool GetTileKeys(XTacchartDrawArgs* pArgs, XMap<XString, XString>& keys) override
    {
        XVertex2<double> mn, mx;
        pArgs->GetExtent(mn, mx);
        for (int r = static_cast<int>(std::floor(mn.y)); r < static_cast<int>(std::floor(mn.y)) + 15; ++r)
            for (int c = static_cast<int>(std::floor(mn.x)); c < static_cast<int>(std::floor(mn.x)) + 20; ++c)
                keys.SetAt(Key(r, c), "");
        return true;
    }
    XString GetTileKey(XVertex2<double> p) override { return Key(static_cast<int>(p.y), static_cast<int>(p.x)); }
    XSmartPtr<XTacchartTile> LoadTile(const XString&) override { return {}; }
    bool IsTileExist(XString) override { return true; }
    static XString Key(int r, int c)
    {
        XString s;
        s.Format("%d_%d", r, c);
        return s;
    }
};

struct tagSetup {
    XSmartPtr<XBenchScale> scale{new XBenchScale};
    XTacchartDrawArgs args;

    explicit tagSetup(uint32_t nHashSize)
    {
        scale->m_nCacheHashSize = nHashSize;
        args.m_nViewId = 1;
        args.SetScale(scale, 0);
        args.SetViewport(GR::XViewport(2000, 1500));  // 20 x 15 degrees
        args.SetGeoToCenter({10.0, 7.5});
        args.Update();
        scale->RequestTiles(&args);
        XMap<XString, XString> keys;
        scale->GetTileKeys(&args, keys);
        POSITION pos = keys.GetStartPosition();
        int n = 0;
        while (pos != nullptr) {
            XString key, v;
            keys.GetNextAssoc(pos, key, v);
            Insert(key, n++);
        }
        for (; n < kCached; ++n) {
            XString key;
            key.Format("x%d", n);  // cached, not listed
            Insert(key, n);
        }
    }
    void Insert(const XString& key, int n)
    {
        XSmartPtr<XTacchartTile> t(new XTacchartTile);
        t->m_dWest = 1.0 + (n % 17), t->m_dEast = t->m_dWest + 0.5;
        t->m_dSouth = 1.0 + (n % 13), t->m_dNorth = t->m_dSouth + 0.5;
        t->m_pTexture = new GR::tagXTexture;
        t->m_pTexture->m_nFormat = GR::kTextureRGBA;
        t->m_pTexture->m_nByteSize = kTileBytes;
        scale->InsertTile(&args, key, t);
    }
};

// arg 0: the cache maps' bucket count (0: the 17-bucket default).
void BM_CacheFrame(benchmark::State& state)
{
    tagSetup s(static_cast<uint32_t>(state.range(0)));
    XTacchartScaleCache* c = s.scale->GetCache(&s.args);
    for (auto _ : state) {
        s.scale->RequestTiles(&s.args);
        int nFound = 0;
        POSITION pos = c->m_mapKeys.GetStartPosition();
        while (pos != nullptr) {
            XTacchartTileKey key, v;
            c->m_mapKeys.GetNextAssoc(pos, key, v);
            nFound += s.scale->GetTile(&s.args, key) ? 1 : 0;
        }
        s.scale->EvictTiles(&s.args, XTacchartScale::kMemoryLimitMiB);
        benchmark::DoNotOptimize(nFound);
    }
    state.counters["tiles"] = static_cast<double>(c->m_mapTiles.GetCount());
}
BENCHMARK(BM_CacheFrame)->Arg(0)->Arg(XTacchartScale::kCacheHashSize)->Arg(4093)->Unit(benchmark::kMicrosecond);

void BM_ScreenToGeographicAndBack(benchmark::State& state)
{
    tagSetup s(0);
    s.args.SetAzimuth(XAngle::FromDegree(30));
    s.args.Update();
    double x = 0.0;
    for (auto _ : state) {
        XVertex2<double> g, back;
        s.args.ScreenToGeographic({x, 100.0}, g);
        s.args.GeographicToScreen(g, back);
        benchmark::DoNotOptimize(back);
        x = x > 1999.0 ? 0.0 : x + 1.0;
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_ScreenToGeographicAndBack);

}  // namespace
