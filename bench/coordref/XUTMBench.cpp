// UTM forward and inverse: the library's series beside PROJ's tmerc through
// proj_trans_generic and GeographicLib's TransverseMercator, same points.

#include "coordref/XUTM.h"

#include <GeographicLib/TransverseMercator.hpp>
#include <benchmark/benchmark.h>
#include <proj.h>

#include <random>
#include <vector>

namespace {

using namespace Veltrane::QOV;

// Projects 4096 random points of one UTM zone forward and back with three implementations. The
// points are made once, and their eastings and northings come from the library's own forward
// series, so the inverse benchmarks all start from the same projected values. The peers differ in
// units and false easting, and each benchmark adapts the shared points to what its peer expects.
constexpr int kZone = 52;
// Central meridian of the zone in degrees: 6 * 52 - 183 = 129.
constexpr double kCentre = 6.0 * kZone - 183;
constexpr int kPoints = 4096;

struct Points {
    std::vector<double> lon, lat, e, n;
    Points()
    {
        std::mt19937_64 rng(1);
        // Offsets of up to 3 degrees either side of the central meridian keep the points inside
        // the 6-degree zone, and the latitudes span the UTM range of 80 S to 84 N.
        std::uniform_real_distribution<double> latD(-80, 84), offD(-3, 3);
        for (int i = 0; i < kPoints; ++i) {
            lon.push_back(kCentre + offD(rng));
            lat.push_back(latD(rng));
            double x, y;
            int z = kZone;
            CC::GeoToUTMInZone(CC::eUTMDegrees, lon.back(), lat.back(), &x, &y, &z, true);
            e.push_back(x);
            n.push_back(y);
        }
    }
};

const Points& Inputs()
{
    static const Points points;
    return points;
}

void BM_UTMForward(benchmark::State& state)
{
    const Points& p = Inputs();
    for (auto _ : state) {
        for (int i = 0; i < kPoints; ++i) {
            double x, y;
            // The zone goes in by address, so each call gets a fresh copy and nothing written to
            // it can reach the next point.
            int z = kZone;
            CC::GeoToUTMInZone(CC::eUTMDegrees, p.lon[i], p.lat[i], &x, &y, &z, true);
            benchmark::DoNotOptimize(x);
            benchmark::DoNotOptimize(y);
        }
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_UTMForward);

void BM_UTMInverse(benchmark::State& state)
{
    const Points& p = Inputs();
    for (auto _ : state) {
        for (int i = 0; i < kPoints; ++i) {
            double lon, lat;
            CC::UTMToGeo(kZone, p.e[i], p.n[i], &lon, &lat);
            benchmark::DoNotOptimize(lon);
            benchmark::DoNotOptimize(lat);
        }
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_UTMInverse);

void BM_GeographicLibForward(benchmark::State& state)
{
    const Points& p = Inputs();
    // This shared instance has the WGS 84 ellipsoid and the UTM scale of 0.9996, but adds no false
    // easting or northing.
    const auto& tm = GeographicLib::TransverseMercator::UTM();
    for (auto _ : state) {
        for (int i = 0; i < kPoints; ++i) {
            double x, y;
            tm.Forward(kCentre, p.lat[i], p.lon[i], x, y);
            benchmark::DoNotOptimize(x);
            benchmark::DoNotOptimize(y);
        }
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_GeographicLibForward);

void BM_GeographicLibInverse(benchmark::State& state)
{
    const Points& p = Inputs();
    const auto& tm = GeographicLib::TransverseMercator::UTM();
    for (auto _ : state) {
        for (int i = 0; i < kPoints; ++i) {
            double lat, lon;
            // The stored eastings include the false 500,000 m, which has to come off here: a point
            // on the central meridian is stored as 500000 and goes in as 0.
            tm.Reverse(kCentre, p.e[i] - 500000, p.n[i], lat, lon);
            benchmark::DoNotOptimize(lat);
            benchmark::DoNotOptimize(lon);
        }
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_GeographicLibInverse);

void ProjRun(benchmark::State& state, PJ_DIRECTION direction)
{
    const Points& p = Inputs();
    PJ_CONTEXT* ctx = proj_context_create();
    // The meridian is written out as 129, so a change of kZone must be carried into this string as
    // well.
    PJ* pj = proj_create(ctx, "+proj=tmerc +lon_0=129 +k=0.9996 +x_0=500000 +ellps=WGS84");
    std::vector<double> x(kPoints), y(kPoints);
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < kPoints; ++i) {
            // A bare projection made with proj_create takes radians going forward and metres going
            // back. The arrays are refilled before each pass because proj_trans_generic writes its
            // results over them.
            x[i] = direction == PJ_FWD ? proj_torad(p.lon[i]) : p.e[i];
            y[i] = direction == PJ_FWD ? proj_torad(p.lat[i]) : p.n[i];
        }
        state.ResumeTiming();
        proj_trans_generic(pj, direction, x.data(), sizeof(double), kPoints, y.data(),
                           sizeof(double), kPoints, nullptr, 0, 0, nullptr, 0, 0);
        benchmark::DoNotOptimize(x.data());
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
    proj_destroy(pj);
    proj_context_destroy(ctx);
}

void BM_ProjForward(benchmark::State& state) { ProjRun(state, PJ_FWD); }
BENCHMARK(BM_ProjForward);
void BM_ProjInverse(benchmark::State& state) { ProjRun(state, PJ_INV); }
BENCHMARK(BM_ProjInverse);

}  // namespace
