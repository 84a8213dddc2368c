// The dataset's band covariance over three 4096 x 4096 UINT16 pyramid bands
// held in memory, in MB/s of the three bands (numpy_covariance.py measures
// numpy.cov on the same pixels; scripts/bench's table shows both).
#include "pyramid/XEPOT2D.h"
#include "raster/XDMBandEPOT.h"
#include "raster/XRSFile.h"
#include "rastergrid/XDataType.h"
#include "tests/pyramid/EPOTStoreBytes.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

using namespace Veltrane::QOV;

namespace {

constexpr int32_t kSide = 4096, kTile = 256;

// The generator numpy_covariance.py repeats: 16 bits of a Fibonacci hash,
// band b starting at element b * 7919.
std::vector<uint8_t> StoreBytes(int b)
{
    std::vector<uint16_t> px(size_t(kSide) * kSide);
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = uint16_t(((uint64_t(i) + uint64_t(b) * 7919) * 0x9E3779B97F4A7C15ull) >> 48);
    EPOT::XEPOT2D s;
    s.Create(EPOT::XEPOT_CM_NONE, kSide, kSide, UINT16, kTile, kTile, 0);
    s.WriteWindow(px.data(), 0, kSide - 1, 0, kSide - 1, false);
    return QovTest::StoreBytes(s);
}

RS::XRSFile& Dataset()
{
    static RS::XRSFile* ds = [] {
        auto* d = new RS::XRSFile;
        for (int b = 0; b < 3; ++b) {
            const std::vector<uint8_t> bytes = StoreBytes(b);
            auto* p = new uint8_t[bytes.size()];
            std::memcpy(p, bytes.data(), bytes.size());
            auto* band = new RS::XDMBandEPOT;
            band->OpenBuffer(p, int64_t(bytes.size()), kSide, kSide, UINT16, kTile, kTile, 0, 0);
            band->SetStatistics(0, 65535, 32767.5, 18918.6);
            d->AddBand(band);
        }
        return d;
    }();
    return *ds;
}

void BM_ComputeCovariance3x4096UINT16(benchmark::State& state)
{
    RS::XRSFile& ds = Dataset();
    const int32_t mb = int32_t(state.range(0));
    for (auto _ : state) {
        const bool ok = ds.ComputeCovariance(mb, true, nullptr);
        benchmark::DoNotOptimize(ok);
        if (!ok)
            state.SkipWithError("covariance failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 3 * kSide * kSide * 2);
    state.counters["cov01"] = ds.GetCovariance()(0, 1);
}

}  // namespace

BENCHMARK(BM_ComputeCovariance3x4096UINT16)->ArgName("memoryMB")->Arg(8)->Arg(64)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
