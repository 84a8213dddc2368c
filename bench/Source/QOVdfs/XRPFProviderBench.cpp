// RPF tile provider: a tile of the real chart composed from its frame (the
// frame kept by the frame loader, and a fresh provider that decodes it)
// against the same tile read back from its .xtx tile cache file, which is
// what the cache spares a new provider.

#include "Source/QOVdfs/XRPFProvider.h"
#include "Source/QOVdfs/XTextureCacher.h"
#include "Source/QOVgr/XTexture.h"
#include "tests/support/TestTemp.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

using namespace Veltrane::QOV;
using namespace Veltrane::QOV::DFS;

namespace {

// The three cases time a read of the same tile and differ in what survives between iterations: the
// provider itself, nothing held by the case, or a folder of cached tiles. InnerTile picks the tile
// from the first zone and ReadOnce reads and frees it. The cache case has to fill its folder
// first, in a fixed order: read the tile, wait for the cacher, then confirm that the tile is
// there.
const char* const kToc = QOV_BENCH_SOURCE_DIR "/data/charts/cadrg-zc013/A.TOC";

struct tagTileKey {
    int nLevel = 0, nRow = 0, nCol = 0;
};

// A tile wholly inside the chart's zone (complete tiles are the cached ones).
bool InnerTile(XRPFProvider& p, tagTileKey& k)
{
    if (p.GetZoneCount() < 1)
        return false;
    const XRPFZone* z = p.GetZone(0);
    k.nLevel = z->GetLevel();
    // The integer mean stays between the corners: rows 10 and 13 give 11, and a zone one tile high
    // gives that tile.
    k.nRow = (z->GetSWTileRow() + z->GetNETileRow()) / 2;
    k.nCol = (z->GetSWTileCol() + z->GetNETileCol()) / 2;
    return true;
}

bool ReadOnce(XRPFProvider& p, const tagTileKey& k, int64_t& nBytes)
{
    auto* t = new GR::tagXTexture;
    const bool bRead = p.ReadTile(k.nLevel, k.nRow, k.nCol, t);
    nBytes = bRead ? static_cast<int64_t>(t->m_nWidth) * t->m_nHeight : 0;
    // The texture is freed whether or not the read succeeded, so callers only look at the result.
    GR::XgrFreeTexture(t);
    return bRead;
}

void BM_ComposeFrameKept(benchmark::State& state)
{
    XRPFProvider p;
    tagTileKey k;
    if (!p.AddToc(kToc) || !InnerTile(p, k)) {
        state.SkipWithError("the chart does not open");
        return;
    }
    int64_t n = 0;
    // The provider outlives the loop, so opening the chart is not timed and later reads can use
    // the frame that the first one loaded.
    for (auto _ : state)
        if (!ReadOnce(p, k, n)) {
            state.SkipWithError("no tile");
            break;
        }
    state.counters["tiles/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ComposeFrameKept)->Unit(benchmark::kMicrosecond);

void BM_ComposeNewProvider(benchmark::State& state)
{
    int64_t n = 0;
    for (auto _ : state) {
        // Construction, opening the chart and destruction all fall inside the timed loop, along
        // with the read.
        XRPFProvider p;
        tagTileKey k;
        if (!p.AddToc(kToc) || !InnerTile(p, k) || !ReadOnce(p, k, n)) {
            state.SkipWithError("no tile");
            break;
        }
    }
    state.counters["tiles/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ComposeNewProvider)->Unit(benchmark::kMicrosecond);

void BM_CacheReadNewProvider(benchmark::State& state)
{
    const std::string cache = (QovTest::TempRoot() / "qov-bench-xtx").string();
    // Starting without the folder ensures that a tile found later was cached by this run, even if
    // an earlier one returned before its cleanup.
    std::filesystem::remove_all(cache);
    {
        XRPFProvider p;
        p.SetCaching(true, cache.c_str());
        tagTileKey k;
        int64_t n = 0;
        if (!p.AddToc(kToc) || !InnerTile(p, k) || !ReadOnce(p, k, n)) {
            state.SkipWithError("no tile");
            return;
        }
        // The instance may be null, hence the test. Waiting lets pending cache work finish before
        // IsCachedTile looks for the tile.
        if (XTextureCacher* cacher = XTextureCacher::GetInstance())
            cacher->WaitIdle();
        // Without this check the loop could compose the tile and report that time as a cache read.
        if (!p.IsCachedTile(k.nLevel, k.nRow, k.nCol)) {
            state.SkipWithError("the tile was not cached");
            return;
        }
    }
    int64_t n = 0;
    for (auto _ : state) {
        // The setup matches BM_ComposeNewProvider apart from SetCaching, so the two rates differ
        // by how the tile is obtained.
        XRPFProvider p;
        p.SetCaching(true, cache.c_str());
        tagTileKey k;
        if (!p.AddToc(kToc) || !InnerTile(p, k) || !ReadOnce(p, k, n)) {
            state.SkipWithError("no tile");
            break;
        }
    }
    state.counters["tiles/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    std::filesystem::remove_all(cache);
}
BENCHMARK(BM_CacheReadNewProvider)->Unit(benchmark::kMicrosecond);

}  // namespace
