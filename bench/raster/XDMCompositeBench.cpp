// RS::XDMComposite::RenderRGBA of a 1920 x 1080 window in Mpixel/s: UINT08,
// UINT16 and REAL32 bands, direct and warped rows, nearest and bilinear,
// blend off and on, one worker and one per processor. The band's window read
// alone gives the read's share. numpy_composite.py runs a numpy LUT pipeline
// on the same pixels (the peer).
#include "foundation/XParallelProcess.h"
#include "pyramid/XEPOT2D.h"
#include "raster/XDMBandEPOT.h"
#include "raster/XDMComposite.h"
#include "rastergrid/XDataType.h"
#include "rastergrid/XGrid.h"
#include "tests/pyramid/EPOTStoreBytes.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

using namespace Veltrane::QOV;
using namespace Veltrane::QOV::EPOT;

namespace {

constexpr int32_t kW = 1920, kH = 1080, kTile = 256;

// The generator numpy_composite.py repeats: a Fibonacci hash of the index.
std::vector<uint8_t> Pixels(int32_t type)
{
    const size_t n = size_t(kW) * kH;
    std::vector<uint8_t> p(n * size_t(Xfn::GetDataSize(type)));
    for (size_t i = 0; i < n; ++i) {
        const uint64_t h = uint64_t(i) * 0x9E3779B97F4A7C15ull;
        if (type == UINT08) {
            p[i] = uint8_t(h >> 56);
        } else if (type == UINT16) {
            const uint16_t v = uint16_t(h >> 48);
            std::memcpy(&p[2 * i], &v, 2);
        } else {
            const float v = float(uint32_t(h >> 40)) / 16777216.0f * 2000.0f - 1000.0f;
            std::memcpy(&p[4 * i], &v, 4);
        }
    }
    return p;
}

/// A band of the type over the pixels, kept for the process.
RS::XDMBandEPOT* Band(int32_t type)
{
    static std::map<int32_t, std::unique_ptr<RS::XDMBandEPOT>> bands;
    auto& b = bands[type];
    if (b)
        return b.get();
    const std::vector<uint8_t> px = Pixels(type);
    XEPOT2D s;
    if (!s.Create(XEPOT_CM_TIP, kW, kH, type, kTile, kTile, 0) || !s.WriteWindow(px.data(), 0, kW - 1, 0, kH - 1, true))
        return nullptr;
    const std::vector<uint8_t> bytes = QovTest::StoreBytes(s);
    auto* copy = new uint8_t[bytes.size()];
    std::memcpy(copy, bytes.data(), bytes.size());
    b = std::make_unique<RS::XDMBandEPOT>();
    if (!b->OpenBuffer(copy, int64_t(bytes.size()), kW, kH, type, kTile, kTile, 0, XEPOT_CM_TIP)) {
        b.reset();
        return nullptr;
    }
    b->SetUpperLeft(0, kH);
    b->SetPixelSize(1, 1);
    return b.get();
}

double CutHigh(int32_t type)
{
    return type == UINT08 ? 230.0 : type == UINT16 ? 60000.0 : 900.0;
}

MT::XWarp2D Shift(double d)
{
    MT::XWarp2D w;
    w.m_eMethod = eWarpMethod::Affine;
    w.m_c[0] = 1, w.m_c[2] = d;
    w.m_d[1] = 1, w.m_d[2] = d;
    return w;
}

// Args: type, warped, bilinear, blend, workers (0: one per processor).
void BM_CompositeRenderRGBA(benchmark::State& state)
{
    const int32_t type = int32_t(state.range(0));
    RS::XDMBandEPOT* band = Band(type);
    if (!band) {
        state.SkipWithError("band");
        return;
    }
    RS::XDMComposite c;
    if (state.range(4) > 0)
        c.SetThreadCount(int(state.range(4)));
    c.SetBand(0, band);
    c.SetRangeMethod(0, 0);
    c.SetCutRange(0, 10.0, CutHigh(type));
    c.SetContrast(20);
    c.SetBrightness(-10);
    c.SetBilinear(state.range(2) != 0);
    c.SetOpacity(state.range(3) ? 200 : 255);
    if (state.range(1)) {
        c.SetOutToBandWarp(0, Shift(0.0));
        c.SetBandToOutWarp(0, Shift(0.0));
    }
    std::vector<uint8_t> buf(size_t(kW) * kH * 4);
    for (auto _ : state)
        benchmark::DoNotOptimize(c.RenderRGBA(buf.data(), kW, kH, 0.25, 0.25, kW + 0.25, kH + 0.25));
    state.counters["Mpixel/s"] =
        benchmark::Counter(double(state.iterations()) * kW * kH / 1e6, benchmark::Counter::kIsRate);
    state.SetLabel(std::to_string(c.GetThreadCount()) + " workers");
}

// The window read of a render alone (what RenderRGBA spends on ReadSubset).
void BM_CompositeWindowRead(benchmark::State& state)
{
    const int32_t type = int32_t(state.range(0));
    RS::XDMBandEPOT* band = Band(type);
    if (!band) {
        state.SkipWithError("band");
        return;
    }
    XGrid g;
    for (auto _ : state)
        benchmark::DoNotOptimize(band->ReadSubset(&g, 0, 0, kW - 1, 0, kH - 1));
    state.counters["Mpixel/s"] =
        benchmark::Counter(double(state.iterations()) * kW * kH / 1e6, benchmark::Counter::kIsRate);
}

void Matrix(benchmark::internal::Benchmark* b)
{
    const int n = XParallelProcess::GetNumberOfProcessors();
    for (int type : {int(UINT08), int(UINT16), int(REAL32)})
        for (int warped : {0, 1})
            for (int bil : {0, 1})
                for (int blend : {0, 1})
                    for (int workers : {1, n})
                        b->Args({type, warped, bil, blend, workers});
    b->ArgNames({"type", "warped", "bilinear", "blend", "workers"});
}

}  // namespace

BENCHMARK(BM_CompositeRenderRGBA)->Apply(Matrix)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CompositeWindowRead)->Arg(UINT08)->Arg(UINT16)->Arg(REAL32)->Unit(benchmark::kMillisecond)->UseRealTime();
