// Statistics and 256-bin histograms of 64 MiB blocks, against memcpy of the
// same bytes (the memory-bandwidth ceiling). numpy_reference.py measures numpy
// on the same data.

#include "rastergrid/XDataStatistics.h"
#include "rastergrid/XGrid.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace Veltrane::QOV {
namespace {

constexpr int64_t kBytes = int64_t(64) << 20;
constexpr int kWidth = 8192;

// The sample generator numpy_reference.py repeats: 24 bits of a Fibonacci hash.
uint32_t Sample(uint64_t i) { return static_cast<uint32_t>((i * 0x9E3779B97F4A7C15ull) >> 40); }

constexpr int kUint16Of12Bits = 0;  // key of a UINT16 block holding 12-bit values (0..4095)

const std::vector<uint8_t>& Block(int type)
{
    static std::vector<uint8_t> blocks[11];
    std::vector<uint8_t>& b = blocks[type];
    if (!b.empty()) return b;
    b.resize(kBytes);
    const int64_t n = kBytes / Xfn::GetDataSize(type == kUint16Of12Bits ? UINT16 : type);
    for (int64_t i = 0; i < n; ++i) {
        const uint32_t s = Sample(static_cast<uint64_t>(i));
        if (type == UINT08) {
            b[i] = static_cast<uint8_t>(s);
        } else if (type == UINT16 || type == kUint16Of12Bits) {
            const uint16_t v = static_cast<uint16_t>(type == UINT16 ? s : s & 0xFFF);
            std::memcpy(&b[i * 2], &v, 2);
        } else {
            const float v = static_cast<float>(s) / 16777216.0f * 2000.0f - 1000.0f;
            std::memcpy(&b[i * 4], &v, 4);
        }
    }
    return b;
}

int Height(int type) { return static_cast<int>(kBytes / (int64_t(kWidth) * Xfn::GetDataSize(type))); }

void SetBytes(benchmark::State& state) { state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes); }

void BM_Memcpy(benchmark::State& state)
{
    const std::vector<uint8_t>& src = Block(UINT08);
    std::vector<uint8_t> dst(kBytes, 1);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), kBytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    SetBytes(state);
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

// range(0): data type; range(1): 1 when an ignore value (0) can occur in the data.
void BM_Statistics(benchmark::State& state)
{
    const int type = static_cast<int>(state.range(0));
    const double ignore = state.range(1) != 0 ? 0.0 : NAN_REAL64;
    const std::vector<uint8_t>& b = Block(type);
    for (auto _ : state) {
        XDataStatistics s;
        Xfn::AccumulateStatistics(s, b.data(), type, kWidth, Height(type), ignore);
        benchmark::DoNotOptimize(s);
    }
    SetBytes(state);
}
BENCHMARK(BM_Statistics)
    ->ArgNames({"type", "ignore"})
    ->Args({UINT08, 0})->Args({UINT08, 1})
    ->Args({UINT16, 0})->Args({UINT16, 1})
    ->Args({REAL32, 0})->Args({REAL32, 1})
    ->Unit(benchmark::kMillisecond);

void BM_Histogram(benchmark::State& state)
{
    const int type = static_cast<int>(state.range(0));
    const double ignore = state.range(1) != 0 ? 0.0 : NAN_REAL64;
    const std::vector<uint8_t>& b = Block(type);
    for (auto _ : state) {
        XDataHistogram h;
        Xfn::AccumulateHistogram(h, b.data(), type, kWidth, Height(type), ignore);
        benchmark::DoNotOptimize(h);
    }
    SetBytes(state);
}
BENCHMARK(BM_Histogram)
    ->ArgNames({"type", "ignore"})
    ->Args({UINT08, 0})->Args({UINT08, 1})
    ->Args({UINT16, 0})->Args({UINT16, 1})
    ->Args({REAL32, 0})->Args({REAL32, 1})
    ->Unit(benchmark::kMillisecond);

// UINT16 imagery rarely fills 16 bits: the same histogram over 12-bit values.
void BM_Histogram12Bit(benchmark::State& state)
{
    const std::vector<uint8_t>& b = Block(kUint16Of12Bits);
    for (auto _ : state) {
        XDataHistogram h;
        Xfn::AccumulateHistogram(h, b.data(), UINT16, kWidth, Height(UINT16), NAN_REAL64);
        benchmark::DoNotOptimize(h);
    }
    SetBytes(state);
}
BENCHMARK(BM_Histogram12Bit)->Unit(benchmark::kMillisecond);

// The floor of any histogram that counts each element with one increment of a
// counter in memory: a plain eight-table count of a 64 MiB UINT08 block that
// holds a ramp (0, 1 .. 255, 0 ...), so no two close increments hit one
// counter and nothing waits on a store. Not vectorised: a histogram cannot be.
__attribute__((optimize("no-tree-vectorize"))) void CountRamp(const uint8_t* r, int64_t n, uint32_t (*t)[256])
{
    for (int64_t j = 0; j + 8 <= n; j += 8)
        for (int k = 0; k < 8; ++k) ++t[k][r[j + k]];
}

void BM_CounterIncrementFloor(benchmark::State& state)
{
    std::vector<uint8_t> ramp(kBytes);
    for (int64_t i = 0; i < kBytes; ++i) ramp[i] = static_cast<uint8_t>(i);
    static uint32_t t[8][256];
    for (auto _ : state) {
        CountRamp(ramp.data(), kBytes, t);
        benchmark::DoNotOptimize(t);
        benchmark::ClobberMemory();
    }
    SetBytes(state);
}
BENCHMARK(BM_CounterIncrementFloor)->Unit(benchmark::kMillisecond);

// The grid form: one accumulation call per row, with or without the histogram.
void BM_GridCalcStatistics(benchmark::State& state)
{
    const int type = static_cast<int>(state.range(0));
    const bool withHistogram = state.range(1) != 0;
    std::vector<uint8_t>& b = const_cast<std::vector<uint8_t>&>(Block(type));
    XGrid g(b.data(), Height(type), kWidth, type, false);
    uint64_t hist[256];
    for (auto _ : state) {
        uint64_t n;
        double mn, mx, mean, sd;
        XGrid::CalcStatistics(mn, mx, &g, n, mean, sd, withHistogram ? hist : nullptr, 0, -1, 0, -1, NAN_REAL64);
        benchmark::DoNotOptimize(mean);
    }
    SetBytes(state);
}
BENCHMARK(BM_GridCalcStatistics)
    ->ArgNames({"type", "hist"})
    ->Args({UINT08, 0})->Args({UINT08, 1})
    ->Args({UINT16, 0})->Args({UINT16, 1})
    ->Args({REAL32, 0})->Args({REAL32, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace Veltrane::QOV
