// The warp between reference systems per call beside the creation of its
// transformation alone; the projection-name list on its first call (pcs.csv
// read and parsed) and later; names by EPSG code from the driver's CSV tables
// beside PROJ's proj_create_from_database. The driver reads the tables from
// the resource folder of the build.

#include "coordref/XEPSGLookup.h"
#include "coordref/XSRSWarp.h"

#include "coordref/XCoordinateTransformation.h"
#include "coordref/XSpatialReference.h"

#include <benchmark/benchmark.h>
#include <proj.h>

#include <string>
#include <vector>

namespace {

using namespace Veltrane::QOV;

// A 50 km square of UTM zone 52N around (127 E, 37.5 N).
constexpr double kX0 = 475000.0, kY0 = 4175000.0, kX1 = 525000.0, kY1 = 4125000.0;

void BM_ProjectionNameListFirst(benchmark::State& state)
{
    for (auto _ : state) {
        XArray<XString> names;
        XArray<int> datums;
        CC::GetProjectionNameList(&names, &datums);
        benchmark::DoNotOptimize(names.GetData());
    }
}
// Registered first: its one iteration is the process's first CSV read.
BENCHMARK(BM_ProjectionNameListFirst)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ProjectionNameList(benchmark::State& state)
{
    for (auto _ : state) {
        XArray<XString> names;
        XArray<int> datums;
        CC::GetProjectionNameList(&names, &datums);
        benchmark::DoNotOptimize(names.GetData());
    }
}
BENCHMARK(BM_ProjectionNameList)->Unit(benchmark::kMillisecond);

void BM_CalcWarpBetweenSRS(benchmark::State& state)
{
    CC::XSpatialReference src, dst;
    src.importFromEPSG(32652);
    dst.importFromEPSG(4326);
    const bool inverse = state.range(0) != 0;
    for (auto _ : state) {
        MT::XWarp2D w = CC::CalcWarpBetweenSRS(&src, &dst, inverse, kX0, kY0, kX1, kY1);
        benchmark::DoNotOptimize(w.m_c);
    }
}
BENCHMARK(BM_CalcWarpBetweenSRS)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The creation of the warp's transformation alone (with its two copies).
void BM_WarpTransformationCreate(benchmark::State& state)
{
    CC::XSpatialReference src, dst;
    src.importFromEPSG(32652);
    dst.importFromEPSG(4326);
    for (auto _ : state) {
        CC::XCoordinateTransformation* ct = CC::CreateCoordinateTransformation(&src, &dst);
        benchmark::DoNotOptimize(ct);
        delete ct;
    }
}
BENCHMARK(BM_WarpTransformationCreate)->Unit(benchmark::kMicrosecond);

const std::vector<int>& Codes()
{
    static const std::vector<int> codes = [] {
        std::vector<int> v;
        for (int i = 2; i < CC::kProjectionCodeCount; ++i)
            if (const int e = CC::ProjectionCodeToEPSG(i); e != 0 && (e < 40000 || e > 40999))
                v.push_back(e);
        return v;
    }();
    return codes;
}

void BM_GetCRSNameByCode(benchmark::State& state)
{
    size_t i = 0;
    for (auto _ : state) {
        XString name = CC::GetCRSNameByCode(Codes()[i++ % Codes().size()]);
        benchmark::DoNotOptimize(name.c_str());
    }
}
BENCHMARK(BM_GetCRSNameByCode)->Unit(benchmark::kMicrosecond);

void BM_ProjCreateFromDatabase(benchmark::State& state)
{
    PJ_CONTEXT* ctx = proj_context_create();
    size_t i = 0;
    for (auto _ : state) {
        const std::string code = std::to_string(Codes()[i++ % Codes().size()]);
        PJ* pj = proj_create_from_database(ctx, "EPSG", code.c_str(), PJ_CATEGORY_CRS, 0, nullptr);
        std::string name = pj != nullptr && proj_get_name(pj) != nullptr ? proj_get_name(pj) : "";
        benchmark::DoNotOptimize(name.data());
        proj_destroy(pj);
    }
    proj_context_destroy(ctx);
}
BENCHMARK(BM_ProjCreateFromDatabase)->Unit(benchmark::kMicrosecond);

}  // namespace
