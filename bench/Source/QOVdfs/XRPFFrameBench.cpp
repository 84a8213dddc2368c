// Frames decoded per second: XRPFFrame::Open with the whole-frame decode
// against GDAL's GDALOpen + RasterIO of the whole frame + GDALClose, on the
// same CADRG frame (QOV_BENCH_RPF_FRAME overrides the file).

#include "Source/QOVdfs/XRPFFrame.h"

#include "foundation/XSmartPtr.h"

#include <benchmark/benchmark.h>
#include <gdal.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace Veltrane::QOV;
using namespace Veltrane::QOV::IO::RPF;

namespace {

// Both cases resolve the same path once, before timing, and then open, decode and release the
// whole frame in every iteration. An unset or empty environment variable selects the frame in the
// benchmark data folder. A frame that cannot be read ends the case with an error instead of a
// rate.
std::string FramePath()
{
    const char* p = std::getenv("QOV_BENCH_RPF_FRAME");
    return p != nullptr && *p != '\0' ? p : QOV_BENCH_DATA_DIR "/rpf/frames/001zc013.on1";
}

void BM_QovOpenDecode(benchmark::State& state)
{
    const XString path(FramePath().c_str());
    for (auto _ : state) {
        XSmartPtr<XRPFFrame> f(new XRPFFrame);
        if (!f->Open(path, true)) {
            state.SkipWithError("the frame does not open");
            break;
        }
        // Row and column 1535 are the last of a 1536 x 1536 CADRG frame; using that pixel keeps
        // the decoded result observable to the optimizer.
        benchmark::DoNotOptimize(f->GetRow(1535)[1535]);
    }
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_QovOpenDecode)->Unit(benchmark::kMillisecond);

void BM_GdalOpenRasterIO(benchmark::State& state)
{
    GDALAllRegister();
    const std::string path = FramePath();
    // Allocated once outside the loop, at one byte per pixel, so the buffer's allocation is not
    // timed.
    std::vector<uint8_t> pixels(static_cast<size_t>(kRPFFrameSize) * kRPFFrameSize);
    for (auto _ : state) {
        GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
        // The null test must come first, as the band is taken from the dataset. Window and buffer
        // have equal sizes, so GDAL does no resampling.
        if (ds == nullptr ||
            GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Read, 0, 0, kRPFFrameSize, kRPFFrameSize, pixels.data(),
                         kRPFFrameSize, kRPFFrameSize, GDT_Byte, 0, 0) != CE_None) {
            if (ds != nullptr)
                GDALClose(ds);
            state.SkipWithError("GDAL cannot read the frame");
            break;
        }
        GDALClose(ds);
        benchmark::DoNotOptimize(pixels.back());
    }
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GdalOpenRasterIO)->Unit(benchmark::kMillisecond);

}  // namespace
