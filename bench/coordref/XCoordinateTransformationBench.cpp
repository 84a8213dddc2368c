// Transformation creation and 1, 256 and 10^6-point transforms (WGS 84 to UTM
// zone 52) through the conversion driver, beside GDAL's OCT functions and
// PROJ's proj_trans_generic on the same points.

#include "coordref/XCoordinateTransformation.h"

#include "coordref/XSpatialReference.h"

#include <benchmark/benchmark.h>
#include <ogr_spatialref.h>
#include <proj.h>

#include <random>
#include <vector>

namespace {

using namespace Veltrane::QOV;

// Times three routes from longitude and latitude in degrees to projected metres, with creation and
// point passes measured apart. The creation benchmarks build and destroy a transformation in each
// iteration; the transform benchmarks build theirs once before the loop, so its cost stays out of
// the reading. A fixed seed here gives the routes identical points for a given n, with longitude
// in x and latitude in y, and each route has to be set up to accept that order.
void Points(int n, std::vector<double>& x, std::vector<double>& y)
{
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> lon(126, 132), lat(0, 80);
    x.resize(n);
    y.resize(n);
    for (int i = 0; i < n; ++i) {
        x[i] = lon(rng);
        y[i] = lat(rng);
    }
}

void BM_DriverCreate(benchmark::State& state)
{
    CC::XSpatialReference src, dst;
    src.importFromEPSG(4326);
    dst.importFromEPSG(32652);
    for (auto _ : state) {
        CC::XCoordinateTransformation* ct = CC::CreateCoordinateTransformation(&src, &dst);
        benchmark::DoNotOptimize(ct);
        delete ct;
    }
}
BENCHMARK(BM_DriverCreate);

void BM_OCTCreate(benchmark::State& state)
{
    OGRSpatialReference src, dst;
    src.importFromEPSG(4326);
    dst.importFromEPSG(32652);
    // EPSG:4326 defines latitude as its first axis, and GDAL 3 follows that unless told otherwise.
    // The traditional order makes x the longitude; BM_OCTTransform sets it the same way, so
    // creation is timed for the setup that is later used.
    src.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    dst.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    for (auto _ : state) {
        OGRCoordinateTransformationH ct = OCTNewCoordinateTransformation(&src, &dst);
        benchmark::DoNotOptimize(ct);
        OCTDestroyCoordinateTransformation(ct);
    }
}
BENCHMARK(BM_OCTCreate);

void BM_ProjCreate(benchmark::State& state)
{
    PJ_CONTEXT* ctx = proj_context_create();
    for (auto _ : state) {
        PJ* raw = proj_create_crs_to_crs(ctx, "EPSG:4326", "EPSG:32652", nullptr);
        // Normalizing returns a second PJ that takes longitude before latitude and leaves raw with
        // the caller, so both are destroyed, and the context they were made in goes last.
        PJ* pj = proj_normalize_for_visualization(ctx, raw);
        benchmark::DoNotOptimize(pj);
        proj_destroy(raw);
        proj_destroy(pj);
    }
    proj_context_destroy(ctx);
}
BENCHMARK(BM_ProjCreate);

void BM_DriverTransform(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    CC::XSpatialReference src, dst;
    src.importFromEPSG(4326);
    dst.importFromEPSG(32652);
    CC::XCoordinateTransformation* ct = CC::CreateCoordinateTransformation(&src, &dst);
    std::vector<double> x0, y0, x, y;
    Points(n, x0, y0);
    for (auto _ : state) {
        state.PauseTiming();
        // The transform overwrites its input, so without a fresh copy the second pass would take
        // metres for degrees. The copy falls in the pause; at n = 1 the pause and resume calls
        // themselves still weigh on the reading.
        x = x0;
        y = y0;
        state.ResumeTiming();
        benchmark::DoNotOptimize(ct->Transform(n, x.data(), y.data(), nullptr));
    }
    state.SetItemsProcessed(state.iterations() * n);
    delete ct;
}
BENCHMARK(BM_DriverTransform)->Arg(1)->Arg(256)->Arg(1000000);

void BM_OCTTransform(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    OGRSpatialReference src, dst;
    src.importFromEPSG(4326);
    dst.importFromEPSG(32652);
    src.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    dst.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    OGRCoordinateTransformationH ct = OCTNewCoordinateTransformation(&src, &dst);
    std::vector<double> x0, y0, x, y;
    Points(n, x0, y0);
    for (auto _ : state) {
        state.PauseTiming();
        x = x0;
        y = y0;
        state.ResumeTiming();
        benchmark::DoNotOptimize(OCTTransform(ct, n, x.data(), y.data(), nullptr));
    }
    state.SetItemsProcessed(state.iterations() * n);
    OCTDestroyCoordinateTransformation(ct);
}
BENCHMARK(BM_OCTTransform)->Arg(1)->Arg(256)->Arg(1000000);

void BM_ProjTransform(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    PJ_CONTEXT* ctx = proj_context_create();
    PJ* raw = proj_create_crs_to_crs(ctx, "EPSG:4326", "EPSG:32652", nullptr);
    PJ* pj = proj_normalize_for_visualization(ctx, raw);
    std::vector<double> x0, y0, x, y;
    Points(n, x0, y0);
    for (auto _ : state) {
        state.PauseTiming();
        x = x0;
        y = y0;
        state.ResumeTiming();
        // Strides are in bytes and each array has its own count. Null z and t with zero stride and
        // count mean that those coordinates are absent.
        proj_trans_generic(pj, PJ_FWD, x.data(), sizeof(double), n, y.data(), sizeof(double), n, nullptr, 0, 0,
                           nullptr, 0, 0);
        benchmark::DoNotOptimize(x.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
    proj_destroy(raw);
    proj_destroy(pj);
    proj_context_destroy(ctx);
}
BENCHMARK(BM_ProjTransform)->Arg(1)->Arg(256)->Arg(1000000);

}  // namespace
