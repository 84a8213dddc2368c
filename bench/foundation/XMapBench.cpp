// Text-keyed lookups of tile keys ("%d_%d"): the fixed 17-bucket map, the
// same map with a table sized for its keys, and std::unordered_map.
#include "foundation/XMap.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

using namespace Veltrane::QOV;

namespace {

// Makes n distinct keys, 150 to a row: i = 0 gives "1000_2000", i = 149 gives "1000_2149" and i =
// 150 gives "1001_2000".
std::vector<std::string> TileKeys(int n)
{
    std::vector<std::string> keys;
    keys.reserve(static_cast<size_t>(n));
    for (int i = 0; keys.size() < static_cast<size_t>(n); ++i) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%d_%d", 1000 + i / 150, 2000 + i % 150);
        keys.emplace_back(buf);
    }
    return keys;
}

// With buckets at 0 the map keeps its default table; otherwise the table is sized before the first
// insertion.
void XMapLookup(benchmark::State& state, uint32_t buckets)
{
    const auto keys = TileKeys(static_cast<int>(state.range(0)));
    XMap<XString, int> map;
    if (buckets)
        map.InitHashTable(buckets);
    // The probe strings are built ahead, so the timed loop constructs no XString.
    std::vector<XString> probes;
    for (size_t i = 0; i < keys.size(); ++i) {
        map[XString(keys[i].c_str())] = static_cast<int>(i);
        probes.emplace_back(keys[i].c_str());
    }
    size_t i = 0;
    for (auto _ : state) {
        int v = 0;
        benchmark::DoNotOptimize(map.Lookup(probes[i], v));
        benchmark::DoNotOptimize(v);
        // Cycles through the keys in insertion order, so every lookup is a hit.
        if (++i == probes.size())
            i = 0;
    }
}

void BM_XMap17Buckets(benchmark::State& state) { XMapLookup(state, 0); }
// For 20,000 keys, 40009 buckets hold about 0.5 keys each on average, against about 1176 with 17
// buckets.
void BM_XMapLargeTable(benchmark::State& state) { XMapLookup(state, 40009); }

// Uses the same keys and probe order as XMapLookup.
void BM_StdUnorderedMap(benchmark::State& state)
{
    const auto keys = TileKeys(static_cast<int>(state.range(0)));
    std::unordered_map<std::string, int> map;
    for (size_t i = 0; i < keys.size(); ++i)
        map[keys[i]] = static_cast<int>(i);
    size_t i = 0;
    for (auto _ : state) {
        auto it = map.find(keys[i]);
        benchmark::DoNotOptimize(it);
        if (++i == keys.size())
            i = 0;
    }
}

}  // namespace

BENCHMARK(BM_XMap17Buckets)->Arg(10)->Arg(1000)->Arg(20000);
BENCHMARK(BM_XMapLargeTable)->Arg(10)->Arg(1000)->Arg(20000);
BENCHMARK(BM_StdUnorderedMap)->Arg(10)->Arg(1000)->Arg(20000);
