// Vincenty's direct and inverse problems beside GeographicLib's Geodesic on
// the same axes and the same pairs.

#include "coordref/XGeodesicHelpers.h"

#include <GeographicLib/Geodesic.hpp>
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using namespace Veltrane::QOV;

// Solves the same 1024 random geodesics with both libraries, the inverse problem from pairs of end
// points and the direct one from a start, an azimuth and a distance. The input arrays are built
// once, on the first call of Inputs(), which each benchmark makes before its timed loop. One
// iteration runs through all the pairs, so the item rate is in single solutions per second.
constexpr int kPairs = 1024;

struct Pairs {
    std::vector<double> lat1, lon1, lat2, lon2, az, s;
    Pairs()
    {
        std::mt19937_64 rng(3);
        // Distances stay below 15,000 km, short of half the Earth's circumference of about 20,000
        // km.
        std::uniform_real_distribution<double> lonD(-180, 180), zD(-1, 1), azD(0, 360), sD(0, 1.5e7);
        for (int i = 0; i < kPairs; ++i) {
            // The arcsine of a uniform z spreads the points evenly over a sphere's area, where
            // uniform degrees would crowd them at the poles; z = 0.5 gives 30 degrees. The factor
            // is 180/pi.
            lat1.push_back(std::asin(zD(rng)) * 57.29577951308232);
            lon1.push_back(lonD(rng));
            lat2.push_back(std::asin(zD(rng)) * 57.29577951308232);
            lon2.push_back(lonD(rng));
            az.push_back(azD(rng));
            s.push_back(sD(rng));
        }
    }
};

const Pairs& Inputs()
{
    static const Pairs pairs;
    return pairs;
}

const GeographicLib::Geodesic& Peer()
{
    // GeographicLib takes the flattening (a - b) / a rather than the second axis; these axes give
    // about 1/298.257.
    static const GeographicLib::Geodesic geod(6378137.0, (6378137.0 - 6356752.3142) / 6378137.0);
    return geod;
}

void BM_VincentyInverse(benchmark::State& state)
{
    const Pairs& p = Inputs();
    for (auto _ : state)
        for (int i = 0; i < kPairs; ++i) {
            double a1, a2;
            benchmark::DoNotOptimize(CC::VincentyInverse(p.lat1[i], p.lon1[i], p.lat2[i], p.lon2[i], &a1, &a2));
        }
    state.SetItemsProcessed(state.iterations() * kPairs);
}
BENCHMARK(BM_VincentyInverse);

void BM_GeodesicInverse(benchmark::State& state)
{
    const Pairs& p = Inputs();
    for (auto _ : state)
        for (int i = 0; i < kPairs; ++i) {
            double s, a1, a2;
            Peer().Inverse(p.lat1[i], p.lon1[i], p.lat2[i], p.lon2[i], s, a1, a2);
            benchmark::DoNotOptimize(s);
        }
    state.SetItemsProcessed(state.iterations() * kPairs);
}
BENCHMARK(BM_GeodesicInverse);

void BM_VincentyDirect(benchmark::State& state)
{
    const Pairs& p = Inputs();
    for (auto _ : state)
        for (int i = 0; i < kPairs; ++i) {
            double lat, lon;
            benchmark::DoNotOptimize(CC::VincentyDirect(p.lat1[i], p.lon1[i], p.az[i], p.s[i], &lat, &lon));
            benchmark::DoNotOptimize(lat);
        }
    state.SetItemsProcessed(state.iterations() * kPairs);
}
BENCHMARK(BM_VincentyDirect);

void BM_GeodesicDirect(benchmark::State& state)
{
    const Pairs& p = Inputs();
    for (auto _ : state)
        for (int i = 0; i < kPairs; ++i) {
            double lat, lon, az;
            Peer().Direct(p.lat1[i], p.lon1[i], p.az[i], p.s[i], lat, lon, az);
            benchmark::DoNotOptimize(lat);
        }
    state.SetItemsProcessed(state.iterations() * kPairs);
}
BENCHMARK(BM_GeodesicDirect);

}  // namespace
