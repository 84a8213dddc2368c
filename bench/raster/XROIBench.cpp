// Region statistics of an octagon (512 and 64 pixels across) over three 1024 x 1024 UINT16
// pyramid-backed bands, read as row windows and as single-pixel reads, in
// region pixels per second (numpy_roi_stats.py measures numpy's masked
// statistics of the same pixels); terrain line of sight in targets per second
// with the height cache of 17 buckets and the sized one (numpy_line_of_sight.py
// marches one vectorised ray a target over the same terrain).
#include "foundation/XfnSystem.h"
#include "pyramid/XEPOT2D.h"
#include "raster/XDMBandEPOT.h"
#include "raster/XROI.h"
#include "raster/XRasterUtils.h"
#include "rastergrid/XDataType.h"
#include "rastergrid/XGrid.h"
#include "tests/pyramid/EPOTStoreBytes.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

using namespace Veltrane::QOV;
using namespace Veltrane::QOV::EPOT;

namespace {

constexpr int32_t kSide = 1024, kTile = 256;
constexpr double kULX = 500000, kULY = 4000000, kPixel = 10;

// The generator numpy_roi_stats.py repeats: 16 bits of a Fibonacci hash per band.
std::vector<uint16_t> Pixels(int band)
{
    std::vector<uint16_t> p(size_t(kSide) * kSide);
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = uint16_t(((uint64_t(i) + uint64_t(band) * 7919u) * 0x9E3779B97F4A7C15ull) >> 48);
    return p;
}

std::vector<uint8_t> StoreBytes(const void* px, int32_t type)
{
    XEPOT2D s;
    s.Create(XEPOT_CM_TIP, kSide, kSide, type, kTile, kTile, 0);
    s.WriteWindow(px, 0, kSide - 1, 0, kSide - 1, false);
    return QovTest::StoreBytes(s);
}

/// A pyramid-backed band that refuses windows of more than one pixel, so
/// every covered pixel is read through its own 1 x 1 read.
class SinglePixelBand : public RS::XDMBandEPOT {
public:
    bool ReadLevel0Subset(XGrid* pOut, int32_t x0, int32_t x1, int32_t y0, int32_t y1) override
    {
        if (x0 != x1 || y0 != y1)
            return false;
        return RS::XDMBandEPOT::ReadLevel0Subset(pOut, x0, x1, y0, y1);
    }
};

bool Open(RS::XDMBandEPOT& band, const std::vector<uint8_t>& bytes, int32_t type)
{
    auto* copy = new uint8_t[bytes.size()];
    std::memcpy(copy, bytes.data(), bytes.size());
    if (!band.OpenBuffer(copy, int64_t(bytes.size()), kSide, kSide, type, kTile, kTile, 0, XEPOT_CM_TIP))
        return false;
    band.SetUpperLeft(kULX, kULY);
    band.SetPixelSize(kPixel, kPixel);
    return true;
}

/// The octagon inscribed in the side x side pixel square centred on the band.
RS::XROI Octagon(int side)
{
    RS::XROI roi;
    const double half = side / 2.0;
    for (int k = 0; k < 8; ++k) {
        const double t = (k + 0.5) * M_PI / 4;
        const double c = 512 + half / std::cos(M_PI / 8) * std::cos(t), r = 512 + half / std::cos(M_PI / 8) * std::sin(t);
        roi.AddVertex(kULX + c * kPixel, kULY - r * kPixel, 0);
    }
    return roi;
}

// Args: spans (1 row windows, 0 single-pixel reads), octagon side in pixels
// (single-pixel reads take minutes for the 512 side on a loaded machine).
void BM_ROIStatistics(benchmark::State& state)
{
    const bool spans = state.range(0) != 0;
    const int side = int(state.range(1));
    std::unique_ptr<RS::XDMBandEPOT> bands[3];
    XArray<RS::XDMBand*> list;
    for (int b = 0; b < 3; ++b) {
        bands[b] = spans ? std::make_unique<RS::XDMBandEPOT>() : std::make_unique<SinglePixelBand>();
        const std::vector<uint16_t> px = Pixels(b);
        if (!Open(*bands[b], StoreBytes(px.data(), UINT16), UINT16)) {
            state.SkipWithError("open");
            return;
        }
        bands[b]->SetStatistics(0, 65535, NAN_REAL64, NAN_REAL64);
        list.Add(bands[b].get());
    }
    RS::XROI roi = Octagon(side);
    int pixels = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(roi.ComputeStatistics(list, nullptr));
        pixels = roi.GetPixelCount();
    }
    state.counters["pixels"] = pixels;
    state.SetItemsProcessed(int64_t(state.iterations()) * pixels);
}

void Quiet(const char*, ...) {}

// Args: cache buckets (0: the sized table).
void BM_LineOfSight(benchmark::State& state)
{
    XSetTraceFunction(&Quiet);  // one hit/miss line per call
    std::vector<float> terrain(size_t(kSide) * kSide);
    for (int r = 0; r < kSide; ++r)
        for (int c = 0; c < kSide; ++c)
            terrain[size_t(r) * kSide + c] = float(300 + 200 * std::sin(c / 37.0) * std::cos(r / 53.0));
    RS::XDMBandEPOT band;
    if (!Open(band, StoreBytes(terrain.data(), REAL32), REAL32)) {
        state.SkipWithError("open");
        return;
    }
    std::mt19937 rng(3);
    std::uniform_real_distribution<> pos(0, kSide), height(0, 900);
    XArray<XVertex4<double>> targets;
    for (int i = 0; i < 4000; ++i)
        targets.Add({kULX + pos(rng) * kPixel, kULY - pos(rng) * kPixel, height(rng), 0});
    const uint32_t buckets = uint32_t(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(RS::ComputeLineOfSightWithBuckets(&band, targets, kULX + 512.3 * kPixel,
                                                                   kULY - 511.8 * kPixel, 800, false, NAN_REAL64,
                                                                   nullptr, buckets));
    state.SetItemsProcessed(int64_t(state.iterations()) * targets.GetSize());
}

}  // namespace

BENCHMARK(BM_ROIStatistics)->ArgNames({"spans", "side"})->Args({1, 512})->Args({1, 64})->Args({0, 64})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LineOfSight)->ArgName("buckets")->Arg(17)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
