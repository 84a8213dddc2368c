// Delaunay triangulation of 1e4 and 1e5 uniform random points, and the share
// of the x-order index in it. scipy_delaunay.py beside this file times
// scipy.spatial.Delaunay on the same points (same generator).
#include "drawing/cg/XDelaunay.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

using namespace Veltrane::QOV;

// splitmix64 of i, as 53-bit fractions in [0, 1); the Python driver repeats it.
double Uniform(uint64_t i)
{
    uint64_t z = i * 0x9E3779B97F4A7C15ULL + 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) * (1.0 / 9007199254740992.0);
}

std::vector<XVertex3<double>> Points(int n)
{
    std::vector<XVertex3<double>> p(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        p[i] = {Uniform(2 * static_cast<uint64_t>(i)), Uniform(2 * static_cast<uint64_t>(i) + 1), 0};
    return p;
}

void BM_DelaunayTriangulate(benchmark::State& state)
{
    const auto p = Points(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        XArray<CG::tagXTriangle> tris;
        benchmark::DoNotOptimize(CG::XDelaunayTriangulate(p.data(), static_cast<int>(p.size()), tris));
        benchmark::DoNotOptimize(tris.GetData());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DelaunayTriangulate)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_SortIndexByX(benchmark::State& state)
{
    const auto p = Points(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        XArray<int> index;
        benchmark::DoNotOptimize(CG::XSortIndexByX(p.data(), static_cast<int>(p.size()), index));
        benchmark::DoNotOptimize(index.GetData());
    }
}
BENCHMARK(BM_SortIndexByX)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
