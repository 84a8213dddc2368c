// DXT1 encode and decode speed, ours against libsquish, on ImageMagick's
// built-in pictures. Counters: Mpixel/s. libsquish runs its image loops on
// OpenMP threads; OMP_NUM_THREADS=1 compares one core with one core.
#include "drawing/XDXT1.h"

#include "tests/drawing/XDXT1Pictures.h"

#include <benchmark/benchmark.h>
#include <squish.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Veltrane::QOV;
using TestPictures::Bytes;
using TestPictures::Picture;

// Times two DXT1 codecs over a shared list of pictures that is loaded once, on the first call
// here. Each benchmark first asks Pick for the picture its range argument selects and leaves at
// once if there is none. Buffers, row flips and the blocks for decoding are prepared before the
// timed loop, so only the coding counts. SetRate then labels the run and turns pixels per
// iteration into a rate. The idle variants go through AfterIdle, which does its own timing.
const std::vector<Picture>& Pictures() {
    static const std::vector<Picture> pics =
        TestPictures::LoadPictures(QOV_PICTURE_DIR, QOV_PICTURE_NAMES);
    return pics;
}

void SetRate(benchmark::State& state, const Picture& pic) {
    state.SetLabel(pic.name + " " + std::to_string(pic.w) + "x" + std::to_string(pic.h));
    state.counters["Mpixel/s"] = benchmark::Counter(
        double(pic.w) * pic.h * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

// The pointer refers to an element of the static list and stays valid for the whole run. On null
// the run is already marked as skipped, and the caller must return before using the picture.
const Picture* Pick(benchmark::State& state) {
    const auto& pics = Pictures();
    const size_t i = static_cast<size_t>(state.range(0));
    if (i >= pics.size()) {
        state.SkipWithError("picture missing (ImageMagick's convert not found at configure time?)");
        return nullptr;
    }
    return &pics[i];
}

void BM_OursEncode(benchmark::State& state) {
    const Picture* pic = Pick(state);
    if (pic == nullptr) return;
    // Our encoder is handed the rows bottom-up, while squish reads the picture as loaded; the flip
    // stays outside the timing.
    const Bytes bottomUp = TestPictures::FlipRows(pic->rgba, pic->w, pic->h, 4);
    Bytes blocks(XDXT1GetStorageSize(pic->w, pic->h));
    for (auto _ : state) {
        benchmark::DoNotOptimize(XDXT1CompressImage(4, bottomUp.data(), pic->w, pic->h, blocks.data()));
        benchmark::ClobberMemory();
    }
    SetRate(state, *pic);
}

void SquishEncode(benchmark::State& state, int fit) {
    const Picture* pic = Pick(state);
    if (pic == nullptr) return;
    // DXT1 takes 8 bytes for each block of 4 x 4 pixels, with partial blocks rounded up: 70 x 46
    // pixels need 18 x 12 blocks, or 1728 bytes.
    Bytes blocks(static_cast<size_t>(squish::GetStorageRequirements(pic->w, pic->h, squish::kDxt1)));
    for (auto _ : state) {
        // The fit flag picks the colour search: range fit is the quick one, cluster fit the slower
        // and more accurate one.
        squish::CompressImage(pic->rgba.data(), pic->w, pic->h, blocks.data(), squish::kDxt1 | fit);
        benchmark::DoNotOptimize(blocks.data());
        benchmark::ClobberMemory();
    }
    SetRate(state, *pic);
}
void BM_SquishRangeFitEncode(benchmark::State& state) { SquishEncode(state, squish::kColourRangeFit); }
void BM_SquishClusterFitEncode(benchmark::State& state) { SquishEncode(state, squish::kColourClusterFit); }

// Both decoders read the same blocks (squish's cluster fit).
Bytes ClusterBlocks(const Picture& pic) {
    Bytes blocks(static_cast<size_t>(squish::GetStorageRequirements(pic.w, pic.h, squish::kDxt1)));
    squish::CompressImage(pic.rgba.data(), pic.w, pic.h, blocks.data(), squish::kDxt1 | squish::kColourClusterFit);
    return blocks;
}

void BM_OursDecode(benchmark::State& state) {
    const Picture* pic = Pick(state);
    if (pic == nullptr) return;
    const Bytes blocks = ClusterBlocks(*pic);
    // Sized as the RGBA source, four bytes per pixel, which matches the 4 passed to the decoder.
    Bytes out(pic->rgba.size());
    for (auto _ : state) {
        XDXT1DecompressImage(blocks.data(), pic->w, pic->h, 4, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    SetRate(state, *pic);
}

void BM_SquishDecode(benchmark::State& state) {
    const Picture* pic = Pick(state);
    if (pic == nullptr) return;
    const Bytes blocks = ClusterBlocks(*pic);
    Bytes out(pic->rgba.size());
    for (auto _ : state) {
        squish::DecompressImage(out.data(), pic->w, pic->h, blocks.data(), squish::kDxt1);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    SetRate(state, *pic);
}

// One image coded once after a pause of 2 ms, as a tile is when it comes into
// view: a pool that codes it pays its workers' wake-up from sleep, which back
// to back runs hide. Manual time covers the coding only.
template <typename CodeFn>
void AfterIdle(benchmark::State& state, const Picture& pic, CodeFn&& code) {
    for (auto _ : state) {
        // The sleep must come before the clock is read, or its 2 ms would swamp the coding time.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const auto start = std::chrono::steady_clock::now();
        code();
        benchmark::ClobberMemory();
        // This time is used only if the benchmark is registered with UseManualTime, as both
        // callers are.
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    SetRate(state, pic);
}

void BM_OursEncodeAfterIdle(benchmark::State& state) {
    const Picture* pic = Pick(state);
    if (pic == nullptr) return;
    const Bytes bottomUp = TestPictures::FlipRows(pic->rgba, pic->w, pic->h, 4);
    Bytes blocks(XDXT1GetStorageSize(pic->w, pic->h));
    AfterIdle(state, *pic, [&] {
        benchmark::DoNotOptimize(XDXT1CompressImage(4, bottomUp.data(), pic->w, pic->h, blocks.data()));
    });
}

void BM_OursDecodeAfterIdle(benchmark::State& state) {
    const Picture* pic = Pick(state);
    if (pic == nullptr) return;
    const Bytes blocks = ClusterBlocks(*pic);
    Bytes out(pic->rgba.size());
    AfterIdle(state, *pic, [&] {
        XDXT1DecompressImage(blocks.data(), pic->w, pic->h, 4, out.data());
        benchmark::DoNotOptimize(out.data());
    });
}

// Pictures 0..4: rose, logo, wizard, granite, netscape.
#define QOV_PICTURE_ARGS DenseRange(0, 4)->Unit(benchmark::kMillisecond)
// DenseRange includes both ends, so there are five runs, each with its picture's index in
// state.range(0).
BENCHMARK(BM_OursEncode)->QOV_PICTURE_ARGS;
BENCHMARK(BM_SquishRangeFitEncode)->QOV_PICTURE_ARGS;
BENCHMARK(BM_SquishClusterFitEncode)->QOV_PICTURE_ARGS;
BENCHMARK(BM_OursDecode)->QOV_PICTURE_ARGS;
BENCHMARK(BM_SquishDecode)->QOV_PICTURE_ARGS;
// The fixed count bounds the sleeping to about 0.6 s per picture. Left to itself, the library
// would repeat until the manual time added up: at 20 microseconds a coding, half a second takes
// 25,000 iterations and 50 s of sleep.
BENCHMARK(BM_OursEncodeAfterIdle)->QOV_PICTURE_ARGS->UseManualTime()->Iterations(300);
BENCHMARK(BM_OursDecodeAfterIdle)->QOV_PICTURE_ARGS->UseManualTime()->Iterations(300);

}  // namespace
