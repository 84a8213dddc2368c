// One tile quarter's names out of 10^6: the sampled query through the x and y
// order indexes against a brute-force scan that finds the nearest name to each
// sample line by looking at every name (the same answer).
#include "Source/QOVdfs/XPNameFile.h"

#include "Source/QOVgr/XTileGrid.h"
#include "tools/pname/XPNameWriter.h"
#include "tests/support/TestTemp.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <vector>

namespace {

using namespace Veltrane::QOV;
using namespace Veltrane::QOV::IO;

// Both cases query the same million pseudo-random points, which are generated once and kept for
// the whole run. File() serialises them to a temporary file and opens it, and BM_GetTileNames
// queries that file. BM_BruteForceTileNames works on the in-memory list instead and rebuilds the
// sample lines itself, so its line spacing and quarter numbering must stay in step with the query
// it imitates. Level 4 is the one level both cases run, and so the one to compare.
std::vector<PName::tagEntry>& Names()
{
    static std::vector<PName::tagEntry> names = [] {
        std::vector<PName::tagEntry> v;
        std::mt19937_64 rng(5);
        std::uniform_real_distribution<double> lon(-180, 180), lat(-90, 90);
        for (int i = 0; i < 1000000; ++i)
            v.push_back({lon(rng), lat(rng), "name"});
        return v;
    }();
    return names;
}

XPNameFile& File()
{
    static std::unique_ptr<XPNameFile> file = [] {
        const std::string path = (QovTest::TempRoot() / "qov-bench-names.klp").string();
        const std::vector<uint8_t> bytes = PName::BuildFile(Names());
        // The stream is a temporary that is flushed and closed at the end of this statement, so
        // the file is complete before XPNameFile opens it.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return std::make_unique<XPNameFile>(path.c_str(), 0);
    }();
    return *file;
}

void BM_GetTileNames(benchmark::State& state)
{
    XPNameFile& f = File();
    const int level = int(state.range(0));
    std::mt19937 rng(1);
    int rows = 0, cols = 0;
    if (!GR::XgrGetGridSize(level, rows, cols)) {
        state.SkipWithError("no such level");  // the draws below divide by the grid size
        return;
    }
    XArray<tagPName> names;
    for (auto _ : state) {
        // The array is reused between queries; clearing it keeps one query's names out of the next
        // result.
        names.RemoveAll();
        benchmark::DoNotOptimize(f.GetTileNames(level, int(rng() % unsigned(rows)), int(rng() % unsigned(cols)),
                                                int(rng() % 4), names));
    }
}
BENCHMARK(BM_GetTileNames)->Arg(0)->Arg(4)->Arg(8)->Unit(benchmark::kMicrosecond);

// The same answer by scanning every name for each sample line.
void BM_BruteForceTileNames(benchmark::State& state)
{
    const auto& pts = Names();
    const int level = int(state.range(0));
    std::mt19937 rng(1);
    int rows = 0, cols = 0;
    if (!GR::XgrGetGridSize(level, rows, cols)) {
        state.SkipWithError("no such level");  // the draws below divide by the grid size
        return;
    }
    // Sample lines are counted from the smallest coordinates in the data, not from the tile's
    // edge, so neighbouring quarters share one set of lines.
    double minX = 1e9, minY = 1e9;
    for (const auto& p : pts) {
        minX = std::min(minX, p.x);
        minY = std::min(minY, p.y);
    }
    for (auto _ : state) {
        const int row = int(rng() % unsigned(rows)), col = int(rng() % unsigned(cols)), q = int(rng() % 4);
        const double S = GR::XgrGetTileSize(level);
        double x0 = col * S - 180.0, y0 = row * S - 90.0;
        // Quarters 1 and 3 are the eastern half and 2 and 3 the northern half, so 0 is south-west
        // and 3 is north-east.
        if (q == 1 || q == 3)
            x0 += S / 2;
        if (q >= 2)
            y0 += S / 2;
        // The factor is 1/512, so a step is 15/512 of a tile and a quarter's side of 256/512 spans
        // about 17 steps.
        const double step = S * 0.001953125 * 15.0;
        std::set<size_t> chosen;
        for (int axis = 0; axis < 2; ++axis) {
            const double m = axis ? minY : minX, a0 = axis ? y0 : x0;
            const int64_t k0 = int64_t((a0 - m) / step), k1 = int64_t((a0 + S / 2 - m) / step) + 1;
            for (int64_t k = k0; k <= k1; ++k) {
                const double key = m + double(k) * step;
                size_t best = 0;
                double bestD = 1e300;
                for (size_t i = 0; i < pts.size(); ++i) {
                    const double d = std::fabs((axis ? pts[i].y : pts[i].x) - key);
                    // The strict comparison keeps the lowest index when two names are equally
                    // near.
                    if (d < bestD)
                        bestD = d, best = i;
                }
                const auto& p = pts[best];
                // The nearest name was chosen on one axis only, so it may lie far outside the
                // quarter on the other. The set then merges names picked by several lines or by
                // both axes.
                if (x0 <= p.x && p.x <= x0 + S / 2 && y0 <= p.y && p.y <= y0 + S / 2)
                    chosen.insert(best);
            }
        }
        benchmark::DoNotOptimize(chosen.size());
    }
}
// The iteration count is fixed because one pass looks at a million names for some 19 or 20 lines
// on each axis, close to 40 million distances.
BENCHMARK(BM_BruteForceTileNames)->Arg(4)->Unit(benchmark::kMicrosecond)->Iterations(3);

}  // namespace
