// The measuring toolbox's circle frame: 720 Vincenty destination solutions
// and 360 flat ECEF triangle areas (what every frame of an open circle
// computes; the GL emission is not included), beside GeographicLib's direct
// solutions and Geocentric conversion for the same fan with the same areas.
#include "Source/QOVtacchart/XTacchartToolbox.h"
#include "drawing/cg/XGeometry.h"

#include <GeographicLib/Geocentric.hpp>
#include <GeographicLib/Geodesic.hpp>
#include <benchmark/benchmark.h>

using namespace Veltrane::QOV;

namespace {

constexpr double kLon = 127.0, kLat = 37.5, kRadius = 25e3;  // degrees, metres

void BM_ToolboxCircleFrame(benchmark::State& state)
{
    const XGeoPoint centre = XGeoPoint::FromDegree(kLon, kLat, 0.0);
    XVertex2<double> ring[361];
    for (auto _ : state) {
        const double a = TACCHART::XTacchartToolbox::CircleFanArea(centre, kRadius, ring);
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(ring);
    }
}
BENCHMARK(BM_ToolboxCircleFrame);

void BM_GeographicLibCircleFan(benchmark::State& state)
{
    const GeographicLib::Geodesic& geod = GeographicLib::Geodesic::WGS84();
    const GeographicLib::Geocentric& earth = GeographicLib::Geocentric::WGS84();
    XVertex3<double> c;
    earth.Forward(kLat, kLon, 0.0, c.x, c.y, c.z);
    auto boundary = [&](int k) {
        double lat = 0, lon = 0;
        geod.Direct(kLat, kLon, -static_cast<double>(k), kRadius, lat, lon);
        XVertex3<double> p;
        earth.Forward(lat, lon, 0.0, p.x, p.y, p.z);
        return p;
    };
    for (auto _ : state) {
        double area = 0.0;
        for (int k = 0; k < 360; ++k)
            area += CG::XTriangleArea(c, boundary(k + 1), boundary(k));
        benchmark::DoNotOptimize(area);
    }
}
BENCHMARK(BM_GeographicLibCircleFan);

}  // namespace
