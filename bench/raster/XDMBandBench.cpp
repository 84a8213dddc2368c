// Pyramid-backed band reads beside the store's own reads of the same windows
// (the band adds its lock, window checks and the cache release with its
// memory query), single-pixel reads with the memory query alone beside them,
// and window statistics in MB/s (numpy_band_stats.py measures numpy on the
// same window).
#include "foundation/XFile.h"
#include "foundation/XfnSystem.h"
#include "pyramid/XEPOT2D.h"
#include "pyramid/XEPOTWriters.h"
#include "raster/XDMBandEPOT.h"
#include "rastergrid/XDataType.h"
#include "rastergrid/XGrid.h"
#include "tests/support/TestTemp.h"
#include "tests/pyramid/EPOTStoreBytes.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Veltrane::QOV;
using namespace Veltrane::QOV::EPOT;

namespace {

// Packs one synthetic image into pyramids held in memory, then times repeated reads of them. Bytes
// builds each pyramid form once per process, Copy hands every band or store a buffer of its own,
// and only then does the timed loop run. The window readers take 2048 x 2048 pixels from the tile
// corner at (256, 256), while the single-pixel readers walk the diagonal.
constexpr int32_t kSide = 2560, kTile = 256, kLevels = 3;

// The generator numpy_band_stats.py repeats: 8 bits of a Fibonacci hash.
std::vector<uint8_t> Pixels()
{
    std::vector<uint8_t> p(size_t(kSide) * kSide);
    // The product wraps modulo 2^64 and its top byte is kept: index 1 gives 0x9E = 158, index 2
    // gives 0x3C = 60.
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = uint8_t((uint64_t(i) * 0x9E3779B97F4A7C15ull) >> 56);
    return p;
}

// Store bytes of a mode (100 raw, 2 wavelet), kept for the process.
const std::vector<uint8_t>& Bytes(int32_t mode)
{
    static std::vector<uint8_t> bytes[2];
    // Every mode other than 100 lands in the second slot, so a third mode would need a slot of its
    // own.
    std::vector<uint8_t>& b = bytes[mode == 100 ? 0 : 1];
    // Empty means not built yet, so a build that failed to open its file is tried again on the
    // next call.
    if (!b.empty())
        return b;
    const std::vector<uint8_t> px = Pixels();
    if (mode == 100) {
        XEPOT2D s;
        s.Create(XEPOT_CM_TIP, kSide, kSide, UINT08, kTile, kTile, kLevels);
        s.WriteWindow(px.data(), 0, kSide - 1, 0, kSide - 1, true);
        b = QovTest::StoreBytes(s);
        return b;
    }
    XEPOT2D src;
    // The source is created with no reduced levels; the writer below is given kLevels and makes
    // the pyramid from this store.
    src.Create(XEPOT_CM_NONE, kSide, kSide, UINT08, kTile, kTile, 0);
    src.WriteWindow(px.data(), 0, kSide - 1, 0, kSide - 1, false);
    const std::string path = QovTest::UniquePath("bench_raster_").string() + ".bin";
    XFile f;
    if (!f.Open(path.c_str(), XFile::modeCreate | XFile::modeReadWrite))
        return b;  // no bytes: the benchmark reads nothing
    const int64_t n = WritePyramidWaveletFromStore(&src, &f, 0, kTile, kLevels, 1.0, nullptr);
    b.resize(size_t(n));
    // Writing has moved the file position, so it goes back to the start before the n bytes are
    // read.
    f.Seek(0, XFile::begin);
    f.Read(b.data(), unsigned(n));
    f.Close();
    std::filesystem::remove(path);
    return b;
}

// The static bytes serve later benchmarks, so each OpenBuffer call gets a new[] block, which the
// callers here do not delete.
uint8_t* Copy(const std::vector<uint8_t>& b)
{
    auto* p = new uint8_t[b.size()];
    std::memcpy(p, b.data(), b.size());
    return p;
}

// Args: mode, level.
void BM_BandReadSubset(benchmark::State& state)
{
    const int32_t mode = int32_t(state.range(0)), level = int32_t(state.range(1));
    const std::vector<uint8_t>& b = Bytes(mode);
    RS::XDMBandEPOT band;
    if (!band.OpenBuffer(Copy(b), int64_t(b.size()), kSide, kSide, UINT08, kTile, kTile, kLevels, mode)) {
        state.SkipWithError("open");
        return;
    }
    XGrid g;
    for (auto _ : state)
        benchmark::DoNotOptimize(band.ReadSubset(&g, level, 256, 256 + 2047, 256, 256 + 2047));
    // The window is given in level 0 pixels at every level: at level 2 its 2048 pixels a side
    // shrink to 512, so 512 x 512 one-byte pixels are counted.
    state.SetBytesProcessed(int64_t(state.iterations()) * (2048 >> level) * (2048 >> level));
}

void BM_StoreReadLevelWindow(benchmark::State& state)
{
    const int32_t mode = int32_t(state.range(0)), level = int32_t(state.range(1));
    const std::vector<uint8_t>& b = Bytes(mode);
    XEPOT2D store;
    if (!store.OpenBuffer(Copy(b), int64_t(b.size()), 0, kSide, kSide, UINT08, kTile, kTile, kLevels, mode)) {
        state.SkipWithError("open");
        return;
    }
    XGrid g;
    // At level 0, 256 to 2303 inclusive is tiles 1 to 8 of the 0 to 9 on each axis, so no tile is
    // read in part.
    for (auto _ : state)
        benchmark::DoNotOptimize(store.ReadLevelWindow(&g, level, 256, 256 + 2047, 256, 256 + 2047));
    state.SetBytesProcessed(int64_t(state.iterations()) * (2048 >> level) * (2048 >> level));
}

void BM_BandGetPixelValue(benchmark::State& state)
{
    const std::vector<uint8_t>& b = Bytes(100);
    RS::XDMBandEPOT band;
    band.OpenBuffer(Copy(b), int64_t(b.size()), kSide, kSide, UINT08, kTile, kTile, kLevels, 100);
    int32_t x = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(band.GetPixelValue(x, x));
        // 97 shares no factor with 2560, so x visits all 2560 diagonal cells before repeating;
        // 2522 + 97 = 2619 wraps to 59.
        x = (x + 97) % kSide;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

// The memory query every successful read makes (its share of a pixel read).
void BM_MemoryQuery(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(Xfn::GetAvailPhysMemoryPercent());
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_StoreReadPixel(benchmark::State& state)
{
    const std::vector<uint8_t>& b = Bytes(100);
    XEPOT2D store;
    store.OpenBuffer(Copy(b), int64_t(b.size()), 0, kSide, kSide, UINT08, kTile, kTile, kLevels, 100);
    XGrid g;
    int32_t x = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.ReadPixel(&g, x, x));
        // Same steps as in BM_BandGetPixelValue, so both read the same cells in the same order.
        x = (x + 97) % kSide;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

// Window statistics with histogram, 2048 x 2048 at level 0 (bytes of the window per second).
void BM_BandWindowStatistics(benchmark::State& state)
{
    const std::vector<uint8_t>& b = Bytes(100);
    RS::XDMBandEPOT band;
    band.OpenBuffer(Copy(b), int64_t(b.size()), kSide, kSide, UINT08, kTile, kTile, kLevels, 100);
    double mn, mx, mean, sd;
    int64_t hist[256];
    for (auto _ : state)
        benchmark::DoNotOptimize(
            band.ComputeSubsetStatistics(0, 256, 256 + 2047, 256, 256 + 2047, mn, mx, mean, sd, hist));
    state.SetBytesProcessed(int64_t(state.iterations()) * 2048 * 2048);
}

}  // namespace

// Wall-clock time also covers work done on other threads, which the CPU time of the calling thread
// would miss.
BENCHMARK(BM_BandReadSubset)->ArgNames({"mode", "level"})->Args({100, 0})->Args({100, 2})->Args({2, 0})->Args({2, 2})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StoreReadLevelWindow)->ArgNames({"mode", "level"})->Args({100, 0})->Args({100, 2})->Args({2, 0})->Args({2, 2})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BandGetPixelValue)->UseRealTime();
BENCHMARK(BM_StoreReadPixel)->UseRealTime();
BENCHMARK(BM_MemoryQuery)->UseRealTime();
BENCHMARK(BM_BandWindowStatistics)->Unit(benchmark::kMillisecond)->UseRealTime();
