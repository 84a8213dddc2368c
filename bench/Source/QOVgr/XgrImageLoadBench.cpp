// Image loading for textures beside the bare decoders: PNG (libpng's
// simplified API) and JPEG (libjpeg-turbo, RGB scanlines) decode the same
// files the loader reads; BMP has no peer here. Counter "Mpx/s": megapixels
// of the picture per second, file read included on both sides.

#include "Source/QOVgr/XgrImageLoad.h"

#include "tests/Source/QOVgr/ImageFixtures.h"

#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <png.h>

#include <string>
#include <vector>

using namespace Veltrane::QOV;
using namespace Veltrane::QOV::GR;

namespace {

// Times decoding one square picture of this side from disk, through XgrLoadTexture and straight
// through libpng and libjpeg. The benchmarks share the pictures that Files() writes on first use,
// and Rate() turns their iterations into the same megapixel counter.
constexpr int kSide = 1024;

struct tagFiles {
    std::string png, jpg, bmp;
};

const tagFiles& Files()
{
    // Built once, on the first call. Callers fetch their path before their timed loop starts, so
    // writing the pictures is not measured.
    static const tagFiles files = [] {
        tagFiles f;
        const std::string dir = Testing::FreshDir("bench");
        f.png = dir + "/b.png";
        f.jpg = dir + "/b.jpg";
        f.bmp = dir + "/b.bmp";
        Testing::WritePng(f.png, kSide, kSide, Testing::tagPngSpec{PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false});
        // The JPEG is made from the PNG, which must therefore be written first; alpha is dropped
        // because JPEG cannot hold it.
        Testing::Convert("'" + f.png + "' -alpha off -quality 90 '" + f.jpg + "'");
        Testing::WriteFile(f.bmp, Testing::MakeBmp(kSide, kSide, Testing::tagBmpSpec{24, 0, false, false, false}));
        return f;
    }();
    return files;
}

void Rate(benchmark::State& state)
{
    // One iteration is 1024 * 1024 / 1e6 = 1.048576 megapixels; kIsRate divides the total by the
    // measured time.
    state.counters["Mpx/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kSide * kSide / 1e6,
                                                 benchmark::Counter::kIsRate);
}

void BM_LoadTexture(benchmark::State& state, const std::string& path)
{
    for (auto _ : state) {
        tagXTexture* t = XgrLoadTexture(XString(path.c_str()));
        benchmark::DoNotOptimize(t);
        XgrDeleteTexture(t);
    }
    Rate(state);
}

void BM_LoadPng(benchmark::State& state) { BM_LoadTexture(state, Files().png); }
void BM_LoadJpeg(benchmark::State& state) { BM_LoadTexture(state, Files().jpg); }
void BM_LoadBmp(benchmark::State& state) { BM_LoadTexture(state, Files().bmp); }

void BM_BareLibpng(benchmark::State& state)
{
    const std::string& path = Files().png;
    std::vector<uint8_t> out(static_cast<size_t>(kSide) * kSide * 4);
    for (auto _ : state) {
        // Read again in each iteration, because the loader's time includes the file read too.
        const std::vector<uint8_t> bytes = Testing::ReadFile(path);
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        png_image_begin_read_from_memory(&image, bytes.data(), bytes.size());
        // Set between the two calls, since the first fills in the file's own format and the second
        // converts to the one found here.
        image.format = PNG_FORMAT_RGBA;
        // A row stride of 0 means tightly packed rows, 4 bytes a pixel as out is sized; the call
        // also frees libpng's read state.
        png_image_finish_read(&image, nullptr, out.data(), 0, nullptr);
        benchmark::DoNotOptimize(out.data());
    }
    Rate(state);
}

void BM_BareLibjpeg(benchmark::State& state)
{
    const std::string& path = Files().jpg;
    std::vector<uint8_t> out(static_cast<size_t>(kSide) * kSide * 3);
    for (auto _ : state) {
        const std::vector<uint8_t> bytes = Testing::ReadFile(path);
        jpeg_decompress_struct cinfo{};
        jpeg_error_mgr err{};
        // The error handler must be in place before the decompressor is created, as creation can
        // already report through it.
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, bytes.data(), bytes.size());
        jpeg_read_header(&cinfo, TRUE);
        jpeg_start_decompress(&cinfo);
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW row = out.data() + static_cast<size_t>(cinfo.output_scanline) * cinfo.output_width * 3;
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        benchmark::DoNotOptimize(out.data());
    }
    Rate(state);
}

}  // namespace

BENCHMARK(BM_LoadPng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareLibpng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareLibjpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadBmp)->Unit(benchmark::kMillisecond);
