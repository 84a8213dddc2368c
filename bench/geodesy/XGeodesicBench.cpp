// Geodesic and Earth-centred conversions against GeographicLib in the same
// program: Vincenty inverse and direct against Geodesic::Inverse/Direct, and
// geodetic <-> ECR against Geocentric::Forward/Reverse, on the same axes and
// the same inputs. Items per second are the calls per second.

#include "geodesy/XGeodesic.h"
#include "geodesy/XGeoPoint.h"

#include <GeographicLib/Geocentric.hpp>
#include <GeographicLib/Geodesic.hpp>
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using namespace Veltrane::QOV;

// The loops index with i++ & (kInputs - 1), that is & 4095, so i = 4096 wraps to element 0. With a
// count that is not a power of two the mask would skip elements, and the input tables must hold at
// least this many.
constexpr int kInputs = 4096;  // a power of two: the index wraps with a mask
// Pi / 180. Multiplying gives the radians that std::sin and std::cos take, and dividing turns the
// result of std::asin back into degrees.
constexpr double kDeg = 0.017453292519943295;

struct tagPair {
    double lon1, lat1, lon2, lat2;  // degrees, at most 150 degrees of arc apart
    double azi, dist;               // degrees, metres (direct problem)
    double h;                       // metres (ECR conversions)
};

// The table is built on the first call, and each benchmark makes that call before its timed loop.
// The fixed seed repeats the same sequence on every run, so both libraries work through identical
// inputs in identical order.
const std::vector<tagPair>& Inputs()
{
    static const std::vector<tagPair> pairs = [] {
        std::mt19937_64 rng(7);
        // Latitude is drawn through z, its sine, since equal steps of z cover equal areas of a
        // sphere. Drawing degrees directly would crowd the points towards the poles. For example z
        // = 0.5 gives asin(0.5) / kDeg = 30 degrees.
        std::uniform_real_distribution<double> lon(-180, 180), z(-1, 1), az(-180, 180), s(0, 1.5e7), h(-1000, 36e6);
        std::vector<tagPair> v;
        // Only accepted pairs count, so the loop runs until exactly kInputs are stored, however
        // many are rejected. The masked index in the benchmarks relies on that size.
        while (v.size() < kInputs) {
            // Braced initialisation evaluates its elements left to right, so the draws happen in
            // field order and the sequence is reproducible. A rejected candidate still uses up its
            // seven draws.
            tagPair p{lon(rng), std::asin(z(rng)) / kDeg, lon(rng), std::asin(z(rng)) / kDeg, az(rng), s(rng), h(rng)};
            // Cosine of the arc between the two points by the spherical law of cosines. Two points
            // on the equator 90 degrees apart give 0 + 1 * cos(90) = 0.
            const double c = std::sin(p.lat1 * kDeg) * std::sin(p.lat2 * kDeg) +
                             std::cos(p.lat1 * kDeg) * std::cos(p.lat2 * kDeg) * std::cos((p.lon2 - p.lon1) * kDeg);
            // Cosine falls as the arc grows, so a smaller c means a wider arc. The limit is about
            // -0.866; a pair 160 degrees apart has c of about -0.940 and is dropped. Vincenty's
            // inverse iteration converges slowly or not at all near antipodal points, which would
            // distort the timing.
            if (c < std::cos(150 * kDeg)) continue;  // keep clear of the antipodes
            v.push_back(p);
        }
        return v;
    }();
    return pairs;
}

// Built once from the axis and flattening of Xfn::m_earth, before the timed loop, so the cost of
// the constructor stays out of the figures.
const GeographicLib::Geodesic& RefGeodesic()
{
    static const GeographicLib::Geodesic g(Xfn::m_earth.a(), Xfn::m_earth.f());
    return g;
}

const GeographicLib::Geocentric& RefGeocentric()
{
    static const GeographicLib::Geocentric g(Xfn::m_earth.a(), Xfn::m_earth.f());
    return g;
}

// The conversions from degrees to XAngle sit inside the timed loop and are part of this figure,
// while the GeographicLib calls take degrees as they are.
void BM_VincentyInverse(benchmark::State& state)
{
    const auto& in = Inputs();
    size_t i = 0;
    for (auto _ : state) {
        const tagPair& p = in[i++ & (kInputs - 1)];
        double dist = 0;
        XAngle fwd, rev;
        // Passing the result to DoNotOptimize, and the outputs below, keeps the compiler from
        // dropping a call whose results nobody reads.
        benchmark::DoNotOptimize(Xfn::CalArcDistAndAngle(XAngle::FromDegree(p.lon1), XAngle::FromDegree(p.lat1),
                                                         XAngle::FromDegree(p.lon2), XAngle::FromDegree(p.lat2), dist,
                                                         fwd, rev));
        benchmark::DoNotOptimize(dist);
        benchmark::DoNotOptimize(rev);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VincentyInverse);

void BM_GeographicLibInverse(benchmark::State& state)
{
    const auto& in = Inputs();
    const auto& g = RefGeodesic();
    size_t i = 0;
    for (auto _ : state) {
        const tagPair& p = in[i++ & (kInputs - 1)];
        double s12 = 0, azi1 = 0, azi2 = 0;
        // GeographicLib takes latitude before longitude, the reverse of the Xfn calls. The return
        // value is the arc length in degrees; the distance in metres arrives in s12.
        benchmark::DoNotOptimize(g.Inverse(p.lat1, p.lon1, p.lat2, p.lon2, s12, azi1, azi2));
        benchmark::DoNotOptimize(s12);
        benchmark::DoNotOptimize(azi2);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GeographicLibInverse);

// The direct problem starts at the first point and uses azi and dist. The second point of the pair
// plays no part, and lon2 and lat2 here are outputs.
void BM_VincentyDirect(benchmark::State& state)
{
    const auto& in = Inputs();
    size_t i = 0;
    for (auto _ : state) {
        const tagPair& p = in[i++ & (kInputs - 1)];
        XAngle lon2, lat2;
        benchmark::DoNotOptimize(Xfn::CalcPosByBearingAndDist(XAngle::FromDegree(p.lon1), XAngle::FromDegree(p.lat1),
                                                              XAngle::FromDegree(p.azi), p.dist, lon2, lat2));
        benchmark::DoNotOptimize(lon2);
        benchmark::DoNotOptimize(lat2);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VincentyDirect);

void BM_GeographicLibDirect(benchmark::State& state)
{
    const auto& in = Inputs();
    const auto& g = RefGeodesic();
    size_t i = 0;
    for (auto _ : state) {
        const tagPair& p = in[i++ & (kInputs - 1)];
        double lat2 = 0, lon2 = 0, azi2 = 0;
        benchmark::DoNotOptimize(g.Direct(p.lat1, p.lon1, p.azi, p.dist, lat2, lon2, azi2));
        benchmark::DoNotOptimize(lat2);
        benchmark::DoNotOptimize(lon2);
        benchmark::DoNotOptimize(azi2);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GeographicLibDirect);

void BM_GeoToEcr(benchmark::State& state)
{
    const auto& in = Inputs();
    size_t i = 0;
    for (auto _ : state) {
        const tagPair& p = in[i++ & (kInputs - 1)];
        double x = 0, y = 0, z = 0;
        // The results come back through x, y and z alone, so the three sinks below are what keep
        // the conversion in the loop.
        Xfn::GeoToEcr(p.lon1, p.lat1, p.h, x, y, z);
        benchmark::DoNotOptimize(x);
        benchmark::DoNotOptimize(y);
        benchmark::DoNotOptimize(z);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GeoToEcr);

void BM_GeocentricForward(benchmark::State& state)
{
    const auto& in = Inputs();
    const auto& g = RefGeocentric();
    size_t i = 0;
    for (auto _ : state) {
        const tagPair& p = in[i++ & (kInputs - 1)];
        double x = 0, y = 0, z = 0;
        g.Forward(p.lat1, p.lon1, p.h, x, y, z);
        benchmark::DoNotOptimize(x);
        benchmark::DoNotOptimize(y);
        benchmark::DoNotOptimize(z);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GeocentricForward);

// ECR inputs for the reverse conversions, made once outside the timed loops.
const std::vector<XVertex3<double>>& EcrInputs()
{
    // Converts the table entry by entry, so it has the same 4096 elements in the same order and
    // the same index mask fits. Calling Inputs() inside the initialiser makes sure that table
    // exists first.
    static const std::vector<XVertex3<double>> v = [] {
        std::vector<XVertex3<double>> out;
        for (const tagPair& p : Inputs()) out.push_back(Xfn::GeoToEcr(p.lon1, p.lat1, p.h));
        return out;
    }();
    return v;
}

void BM_EcrToGeo(benchmark::State& state)
{
    const auto& in = EcrInputs();
    size_t i = 0;
    for (auto _ : state) {
        const XVertex3<double>& v = in[i++ & (kInputs - 1)];
        double lo = 0, la = 0, h = 0;
        Xfn::EcrToGeo(v.x, v.y, v.z, lo, la, h);
        benchmark::DoNotOptimize(lo);
        benchmark::DoNotOptimize(la);
        benchmark::DoNotOptimize(h);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EcrToGeo);

void BM_GeocentricReverse(benchmark::State& state)
{
    const auto& in = EcrInputs();
    const auto& g = RefGeocentric();
    size_t i = 0;
    for (auto _ : state) {
        const XVertex3<double>& v = in[i++ & (kInputs - 1)];
        double lat = 0, lon = 0, h = 0;
        // Both reverse benchmarks start from coordinates made by Xfn::GeoToEcr, so neither side
        // gets inputs of its own making. The outputs come latitude first here.
        g.Reverse(v.x, v.y, v.z, lat, lon, h);
        benchmark::DoNotOptimize(lat);
        benchmark::DoNotOptimize(lon);
        benchmark::DoNotOptimize(h);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GeocentricReverse);

}  // namespace
