// Back-buffer raster drawing (blended, rotated) beside pixman compositing the
// same picture through the same mask, and pixel regions: a 2000 x 2000
// polygon with its full GetPixel walk, and a polyline of 10,000 pixels.
#include "drawing/XBackBuffer.h"
#include "drawing/XBackBufferRasterImpl.h"
#include "drawing/cg/XRgn.h"
#include "platform/gdi/PlatformGdiBlit.h"

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cmath>
#include <vector>

namespace {

using namespace Veltrane::QOV;
using namespace Veltrane::QOV::Platform;

// Measures blended drawing of a 512 x 512 picture, upright and turned by 30 degrees, and the
// building and walking of pixel regions. RasterBench and PixmanBench each fill a Picture by the
// same formulas, so both compositors start from equal image and mask bytes. FormBench wraps
// RasterBench after choosing a row kernel, a setting that lives outside the back buffer and has to
// be put back afterwards. The region benchmarks share nothing with the raster ones and report
// their pixel count as a counter.
constexpr int kSide = 512;

struct Picture {
    std::vector<uint8_t> image, mask;  // 24-bit rows and 8-bit mask rows, bottom-up
    // The positive height marks the rows as bottom-up. DIB rows are padded to 4 bytes; at 512
    // pixels a row takes 1536 bytes and needs no padding, which the size of image relies on. A
    // side that is no multiple of 4 would break that.
    BITMAPINFOHEADER header{40, kSide, kSide, 1, 24, 0, 0, 0, 0, 0, 0};
    Picture() : image(static_cast<size_t>(kSide) * kSide * 3), mask(static_cast<size_t>(kSide) * kSide)
    {
        // Multiplicative hashing gives bytes without a simple run: indices 0, 1 and 2 yield 0, 158
        // and 60.
        for (size_t i = 0; i < image.size(); ++i)
            image[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
        // Values run from 0 to 250. As 512 % 251 is 10, each row starts 10 steps further on than
        // the row before, so the mask varies down the columns too.
        for (size_t i = 0; i < mask.size(); ++i)
            mask[i] = static_cast<uint8_t>(i % 251);
    }
};

void RasterBench(benchmark::State& state, double rotation)
{
    static Picture pic;
    HDC screen = CreateCompatibleDC(nullptr);
    XBackBuffer bb(kBackBufferDIB);
    bb.Create(screen, kBackBufferDIB);
    bb.Resize(screen, kSide, kSide);
    bb.SetCenter(kSide / 2.0, kSide / 2.0);
    bb.SetResolution(1, 1);
    bb.SetRotation(rotation);
    bb.Clear();
    for (auto _ : state) {
        bb.DrawRaster(pic.image.data(), pic.mask.data(), &pic.header, 1, 0, kSide, kSide, 0);
        benchmark::ClobberMemory();
    }
    // The rate counts the picture's own 262,144 pixels per pass, for the rotated run as well.
    state.counters["MPix/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kSide * kSide / 1e6,
                                                  benchmark::Counter::kIsRate);
    DeleteDC(screen);
}
void BM_DrawRasterBlended(benchmark::State& state) { RasterBench(state, 0); }
void BM_DrawRasterRotated(benchmark::State& state) { RasterBench(state, 30); }
BENCHMARK(BM_DrawRasterBlended)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawRasterRotated)->Unit(benchmark::kMillisecond);

// The same through a narrower form of the row kernels (0 AVX2, 1 plain),
// where the processor has it.
void FormBench(benchmark::State& state, double rotation)
{
    using BackBufferRaster::eRasterForm;
    const eRasterForm form = state.range(0) == 0 ? eRasterForm::AVX2 : eRasterForm::Plain;
    BackBufferRaster::SetRasterForm(form);
    // The form is read back after the request; if another one is in force, the run is skipped
    // rather than reported under the wrong name.
    if (BackBufferRaster::GetRasterForm() != form)
        state.SkipWithError("not on this processor");
    else
        RasterBench(state, rotation);
    // The form outlives this benchmark, so without the reset later raster runs would keep the
    // narrower kernels.
    BackBufferRaster::SetRasterForm(eRasterForm::Best);
}
void BM_DrawRasterBlendedForm(benchmark::State& state) { FormBench(state, 0); }
void BM_DrawRasterRotatedForm(benchmark::State& state) { FormBench(state, 30); }
BENCHMARK(BM_DrawRasterBlendedForm)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawRasterRotatedForm)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void PixmanBench(benchmark::State& state, double rotation)
{
    static Picture pic;
    // pixman's picture: 32-bit words; its mask: alpha = 255 - mask byte.
    std::vector<uint32_t> src(static_cast<size_t>(kSide) * kSide), dst(src.size(), 0xFFFFFFFFu);
    std::vector<uint8_t> alpha(src.size());
    for (size_t i = 0; i < src.size(); ++i) {
        const uint8_t* p = pic.image.data() + 3 * i;
        // The 24-bit pixels are stored blue, green, red: bytes 0, 158, 60 become 0xFF3C9E00.
        src[i] = 0xFF000000u | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
        alpha[i] = static_cast<uint8_t>(255 - pic.mask[i]);
    }
    pixman_image_t* s = pixman_image_create_bits(PIXMAN_a8r8g8b8, kSide, kSide, src.data(), kSide * 4);
    // Strides are in bytes and must be a multiple of 4 for pixman, which 512 one-byte pixels
    // satisfy.
    pixman_image_t* m = pixman_image_create_bits(PIXMAN_a8, kSide, kSide, reinterpret_cast<uint32_t*>(alpha.data()), kSide);
    pixman_image_t* d = pixman_image_create_bits(PIXMAN_x8r8g8b8, kSide, kSide, dst.data(), kSide * 4);
    if (rotation != 0) {
        pixman_transform_t t;
        pixman_transform_init_identity(&t);
        // The three steps apply in call order and map destination pixels to source pixels. The
        // centre (256, 256) moves to the origin, is left there by the rotation and returns to
        // (256, 256), so the picture turns about its middle.
        pixman_transform_translate(&t, nullptr, pixman_int_to_fixed(-kSide / 2), pixman_int_to_fixed(-kSide / 2));
        pixman_transform_rotate(&t, nullptr, pixman_double_to_fixed(std::cos(rotation * M_PI / 180)),
                                pixman_double_to_fixed(std::sin(rotation * M_PI / 180)));
        pixman_transform_translate(&t, nullptr, pixman_int_to_fixed(kSide / 2), pixman_int_to_fixed(kSide / 2));
        // Picture and mask get the same transform, otherwise the alpha would no longer belong to
        // the pixel it covers.
        for (pixman_image_t* img : {s, m}) {
            pixman_image_set_transform(img, &t);
            pixman_image_set_filter(img, PIXMAN_FILTER_BILINEAR, nullptr, 0);
        }
    }
    for (auto _ : state) {
        // The destination is not cleared between passes, so each one blends over the result of the
        // last.
        pixman_image_composite32(PIXMAN_OP_OVER, s, m, d, 0, 0, 0, 0, 0, 0, kSide, kSide);
        benchmark::ClobberMemory();
    }
    state.counters["MPix/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kSide * kSide / 1e6,
                                                  benchmark::Counter::kIsRate);
    pixman_image_unref(s);
    pixman_image_unref(m);
    pixman_image_unref(d);
}
void BM_PixmanBlended(benchmark::State& state) { PixmanBench(state, 0); }
void BM_PixmanRotated(benchmark::State& state) { PixmanBench(state, 30); }
BENCHMARK(BM_PixmanBlended)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PixmanRotated)->Unit(benchmark::kMillisecond);

void BM_PolygonRegionWalk(benchmark::State& state)
{
    // A 64-gon of 2000 x 2000 pixels.
    std::vector<int> xs, ys;
    // Vertices lie on a circle of radius 1000 about (1000, 1000): i = 0 gives (2000, 1000) and i =
    // 32 gives (0, 1000).
    for (int i = 0; i < 64; ++i) {
        xs.push_back(static_cast<int>(1000 + 1000 * std::cos(i * 2 * M_PI / 64)));
        ys.push_back(static_cast<int>(1000 + 1000 * std::sin(i * 2 * M_PI / 64)));
    }
    int64_t pixels = 0;
    for (auto _ : state) {
        CG::XRgn r;
        r.CreateFromPolygon(xs.data(), ys.data(), 64);
        int64_t sum = 0;
        // Building the region and fetching each pixel by index are timed together; the sum uses
        // every coordinate so that the walk cannot be optimised away.
        for (int k = 0; k < r.GetPixelCount(); ++k) {
            int x = 0, y = 0;
            r.GetPixel(k, x, y);
            sum += x + y;
        }
        benchmark::DoNotOptimize(sum);
        pixels = r.GetPixelCount();
    }
    state.counters["pixels"] = static_cast<double>(pixels);
}
BENCHMARK(BM_PolygonRegionWalk)->Unit(benchmark::kMillisecond);

void BM_PolylineRegion(benchmark::State& state)
{
    // A zig-zag whose segments rasterise to 10,000 pixels in all.
    std::vector<int> xs, ys;
    // 101 vertices make 100 segments, each 37 pixels across and 100 down. The longer axis sets the
    // pixel count, so each segment adds about 100.
    for (int i = 0; i <= 100; ++i) {
        xs.push_back(i * 37);
        ys.push_back(i % 2 ? 100 : 0);
    }
    int pixels = 0;
    for (auto _ : state) {
        CG::XRgn r;
        r.CreateFromPolyline(xs.data(), ys.data(), static_cast<int>(xs.size()));
        pixels = r.GetPixelCount();
        benchmark::DoNotOptimize(pixels);
    }
    state.counters["pixels"] = pixels;
}
BENCHMARK(BM_PolylineRegion)->Unit(benchmark::kMillisecond);

}  // namespace
