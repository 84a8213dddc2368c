// Summed-area tables: a 4096 x 4096 UINT08 table built on the worker pool
// (1 worker and all) against a plain serial two-pass loop over the same
// pixels into 32-bit sums, in Mpixel/s (numpy_integral.py times numpy's
// cumsum over both axes of the same grid); NCC windows per second, direct on
// the pixels and on the tables at level 1.

#include "Source/QOVgr/XIntegralImage.h"

#include "rastergrid/XDataType.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace Veltrane::QOV;
using namespace Veltrane::QOV::IP;

namespace {

constexpr int kSide = 4096;

// The generator numpy_integral.py repeats: 8 bits of a Fibonacci hash.
const XGrid& Source()
{
    static XGrid g = [] {
        XGrid s;
        s.Alloc(kSide, kSide, UINT08);
        uint8_t* p = s.GetData();
        for (uint64_t i = 0; i < uint64_t(kSide) * kSide; ++i)
            p[i] = uint8_t((i * 0x9E3779B97F4A7C15ull) >> 56);
        return s;
    }();
    return g;
}

void BM_IntegralImageBuild(benchmark::State& state)
{
    const XGrid& g = Source();
    const int workers = int(state.range(0));
    XIntegralImage t;  // as the loop's sums, the table's pages are reused
    for (auto _ : state) {
        if (!t.Create(g, false, false, workers)) {
            state.SkipWithError("no table");
            break;
        }
        benchmark::DoNotOptimize(t.GetData());
    }
    state.counters["Mpx/s"] = benchmark::Counter(double(state.iterations()) * kSide * kSide / 1e6,
                                                 benchmark::Counter::kIsRate);
}
BENCHMARK(BM_IntegralImageBuild)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// Where the pool pays: square UINT08 tables of a side (the top-left corner of
// the source), on one worker and on all.
void BM_IntegralImageSide(benchmark::State& state)
{
    const int side = int(state.range(0)), workers = int(state.range(1));
    XGrid g;
    g.Alloc(side, side, UINT08);
    for (int r = 0; r < side; ++r)
        std::memcpy(g.GetData() + size_t(r) * side, Source().GetData() + size_t(r) * kSide, size_t(side));
    XIntegralImage t;
    for (auto _ : state) {
        if (!t.Create(g, false, false, workers)) {
            state.SkipWithError("no table");
            break;
        }
        benchmark::DoNotOptimize(t.GetData());
    }
    state.counters["Mpx/s"] = benchmark::Counter(double(state.iterations()) * side * side / 1e6,
                                                 benchmark::Counter::kIsRate);
}
BENCHMARK(BM_IntegralImageSide)->ArgNames({"side", "workers"})->ArgsProduct({{256, 512, 1024, 2048, 4096}, {1, 0}})->UseRealTime();

void BM_SerialTwoPassLoop(benchmark::State& state)
{
    const XGrid& g = Source();
    std::vector<uint32_t> s(size_t(kSide) * kSide);
    for (auto _ : state) {
        const uint8_t* p = g.GetData();
        for (int r = 0; r < kSide; ++r) {
            uint32_t* row = &s[size_t(r) * kSide];
            const uint8_t* in = p + size_t(r) * kSide;
            row[0] = in[0];
            for (int c = 1; c < kSide; ++c)
                row[c] = row[c - 1] + in[c];
        }
        for (int r = 1; r < kSide; ++r) {
            const uint32_t* above = &s[size_t(r - 1) * kSide];
            uint32_t* row = &s[size_t(r) * kSide];
            for (int c = 0; c < kSide; ++c)
                row[c] += above[c];
        }
        benchmark::DoNotOptimize(s.data());
    }
    state.counters["Mpx/s"] = benchmark::Counter(double(state.iterations()) * kSide * kSide / 1e6,
                                                 benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SerialTwoPassLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NCCWindow(benchmark::State& state)
{
    static XGrid a = [] {
        XGrid s;
        s.Alloc(512, 512, REAL64);
        for (int r = 0; r < 512; ++r)
            for (int c = 0; c < 512; ++c)
                s.SetValue(r, c, double(((r * 512 + c) * 0x9E3779B9u) >> 24));
        return s;
    }();
    const bool integral = state.range(0) != 0;
    static XIntegralImage t = [] {
        XIntegralImage s;
        if (!s.Create(a, false, false))
            std::abort();  // a grid this bench made itself; nothing to measure without it
        return s;
    }();
    int64_t n = 0;
    for (auto _ : state) {
        const int c = 20 + int(n % 200), r = 20 + int((n / 200) % 200);
        benchmark::DoNotOptimize(integral ? XNCCWindowIntegral(t, t, 1, c / 2, r / 2, c / 2 + 1, r / 2, 11, 11, false,
                                                               NAN_REAL64, NAN_REAL64, NAN_REAL64, NAN_REAL64)
                                          : XNCCWindow(a, a, c, r, c + 1, r, 11, 11, false, NAN_REAL64, NAN_REAL64,
                                                       NAN_REAL64, NAN_REAL64));
        ++n;
    }
    state.counters["windows/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel(integral ? "integral, level 1" : "direct");
}
BENCHMARK(BM_NCCWindow)->Arg(0)->Arg(1);

}  // namespace
