// Warm window reads of a plain pyramid (2048 x 2048 UINT08, 256-pixel tiles,
// every tile cached) by window side, in bytes per second: windows up to the
// store's caller-thread size are copied on the calling thread, larger ones by
// the workers, so the sweep shows where the pool pays. A single cached cell
// through the store and through the band; the memory status as the band reads
// ask for it beside one sysinfo(2) call.
#include "foundation/XfnSystem.h"
#include "pyramid/XEPOT2D.h"
#include "raster/XDMBandEPOT.h"
#include "rastergrid/XDataType.h"
#include "rastergrid/XGrid.h"
#include "tests/pyramid/EPOTStoreBytes.h"

#include <benchmark/benchmark.h>

#include <sys/sysinfo.h>

#include <cstring>
#include <vector>

using namespace Veltrane::QOV;
using namespace Veltrane::QOV::EPOT;

namespace {

constexpr int32_t kSide = 2048, kTile = 256;

const std::vector<uint8_t>& Bytes()
{
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> px(size_t(kSide) * kSide);
        for (size_t i = 0; i < px.size(); ++i)
            px[i] = uint8_t((uint64_t(i) * 0x9E3779B97F4A7C15ull) >> 56);
        XEPOT2D s;
        s.Create(XEPOT_CM_TIP, kSide, kSide, UINT08, kTile, kTile, 0);
        s.WriteWindow(px.data(), 0, kSide - 1, 0, kSide - 1, false);
        return QovTest::StoreBytes(s);
    }();
    return bytes;
}

uint8_t* Copy(const std::vector<uint8_t>& b)
{
    auto* p = new uint8_t[b.size()];
    std::memcpy(p, b.data(), b.size());
    return p;
}

// Arg: window side (pixels); the window sits across tile borders.
void BM_CachedWindowRead(benchmark::State& state)
{
    const int32_t side = int32_t(state.range(0));
    XEPOT2D store;
    const std::vector<uint8_t>& b = Bytes();
    if (!store.OpenBuffer(Copy(b), int64_t(b.size()), 0, kSide, kSide, UINT08, kTile, kTile, 0, XEPOT_CM_TIP)) {
        state.SkipWithError("open");
        return;
    }
    XGrid g;
    const int32_t x0 = side >= kSide ? 0 : 100, y0 = side >= kSide ? 0 : 100;
    const int32_t x1 = std::min(kSide - 1, x0 + side - 1), y1 = std::min(kSide - 1, y0 + side - 1);
    store.ReadLevelWindow(&g, 0, x0, x1, y0, y1);  // caches the tiles
    for (auto _ : state)
        benchmark::DoNotOptimize(store.ReadLevelWindow(&g, 0, x0, x1, y0, y1));
    state.SetBytesProcessed(int64_t(state.iterations()) * (x1 - x0 + 1) * (y1 - y0 + 1));
}
BENCHMARK(BM_CachedWindowRead)->Arg(16)->Arg(64)->Arg(256)->Arg(512)->Arg(724)->Arg(1024)->Arg(1025)->Arg(1448)->Arg(2048)->UseRealTime();

// A cached cell: the store's own single-cell read and the band's pixel value.
void BM_CachedCell(benchmark::State& state)
{
    XEPOT2D store;
    const std::vector<uint8_t>& b = Bytes();
    store.OpenBuffer(Copy(b), int64_t(b.size()), 0, kSide, kSide, UINT08, kTile, kTile, 0, XEPOT_CM_TIP);
    XGrid g;
    store.ReadLevelWindow(&g, 0, 0, kSide - 1, 0, kSide - 1);
    uint8_t cell = 0;
    int32_t x = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.ReadCachedCell(x, x, &cell));
        x = (x + 97) % kSide;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_CachedCell)->UseRealTime();

void BM_BandCachedPixelValue(benchmark::State& state)
{
    RS::XDMBandEPOT band;
    const std::vector<uint8_t>& b = Bytes();
    band.OpenBuffer(Copy(b), int64_t(b.size()), kSide, kSide, UINT08, kTile, kTile, 0, XEPOT_CM_TIP);
    XGrid g;
    band.ReadSubset(&g, 0, 0, kSide - 1, 0, kSide - 1);
    int32_t x = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(band.GetPixelValue(x, x));
        x = (x + 97) % kSide;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_BandCachedPixelValue)->UseRealTime();

// The figure the band reads ask for, and one sysinfo(2) call beside it.
void BM_AvailPhysMemory(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(Xfn::GetAvailPhysMemory());
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_AvailPhysMemory)->UseRealTime();

void BM_Sysinfo(benchmark::State& state)
{
    struct sysinfo info {};
    for (auto _ : state) {
        benchmark::DoNotOptimize(::sysinfo(&info));
        benchmark::DoNotOptimize(info.freeram);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_Sysinfo)->UseRealTime();

}  // namespace
