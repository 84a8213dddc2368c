// Enhanced-metafile plays per second on both back-ends, beside the same
// shapes drawn with Cairo directly.
#include "platform/gdi/PlatformGdiBlit.h"
#include "platform/gdi/PlatformGdiMetafile.h"
#include "platform/gdi/PlatformGdiMetafileCairo.h"
#include "tests/support/XEmfTestWriter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

using namespace Veltrane::QOV::Platform;
using Veltrane::QOV::TestSupport::EmfRgb;
using Veltrane::QOV::TestSupport::XEmfTestWriter;

namespace {

// Side of the metafile frame and of the surfaces it is drawn on.
constexpr int kSize = 256;

// 40 rectangles, 40 ellipses, 40 triangles, a picture and a line of text on
// a 256 x 256 frame.
std::vector<uint8_t> Picture()
{
    std::string dir = QOV_BENCH_TMP;
    // The directory must exist before the writer is given it; -p makes an existing one no error.
    std::system(("mkdir -p '" + dir + "'").c_str());
    XEmfTestWriter w(dir, kSize, kSize);
    w.Pen(EmfRgb(0, 0, 0), 2);
    for (int i = 0; i < 40; ++i) {
        // Spreads the shapes over the frame without random numbers: i = 6 gives x = 222 % 220 = 2
        // and y = 318 % 220 = 98. Both stay at or below 219, so the largest reach, x + 35 = 254,
        // is still inside 256.
        const int x = (i * 37) % 220, y = (i * 53) % 220;
        // i * 6 is at most 39 * 6 = 234, so neither cast to uint8_t wraps.
        w.Brush(EmfRgb(static_cast<uint8_t>(i * 6), 100, static_cast<uint8_t>(255 - i * 6)));
        w.Rect(x, y, x + 30, y + 20);
        // x and y are swapped here, so the ellipses mostly fall in other places than the
        // rectangles. BM_SameShapesCairoDirect repeats the swap and must change along with it.
        w.Ellipse(y, x, y + 25, x + 35);
        w.Polygon({{x, y + 30}, {x + 30, y + 30}, {x + 15, y + 5}});
    }
    std::vector<uint32_t> px(16 * 16);
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = static_cast<uint32_t>(i * 0x010203);
    w.Picture(100, 100, 64, 64, 16, 16, px);
    w.Font(-16);
    w.Text(10, 230, "Metafile 123", EmfRgb(0, 0, 0));
    return w.Finish();
}

// Both play benchmarks share this one handle, made on the first call and kept until the process
// ends, so they must not delete it. Building the picture and loading it happen before their timed
// loops.
HENHMETAFILE Handle()
{
    static const std::vector<uint8_t> bytes = Picture();
    static const HENHMETAFILE h = SetEnhMetaFileBits(static_cast<uint32_t>(bytes.size()), bytes.data());
    return h;
}

void BM_PlayEnhMetaFileGdi(benchmark::State& state)
{
    const HENHMETAFILE h = Handle();
    HDC dc = CreateCompatibleDC(nullptr);
    BITMAPINFO bmi{};
    // The negative height asks for a top-down bitmap, with the first row at the top. 40 is the
    // size of the header in bytes and 32 the bits per pixel.
    bmi.bmiHeader = {40, kSize, -kSize, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP bm = CreateDIBSection(dc, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
    // The previous bitmap is kept so it can be selected back before DeleteObject, as GDI does not
    // delete a bitmap that is still selected into a device context.
    HGDIOBJ old = SelectObject(dc, bm);
    const RECT r{0, 0, kSize, kSize};
    for (auto _ : state)
        benchmark::DoNotOptimize(PlayEnhMetaFile(dc, h, &r));
    state.SetItemsProcessed(state.iterations());
    SelectObject(dc, old);
    DeleteObject(bm);
    DeleteDC(dc);
}
BENCHMARK(BM_PlayEnhMetaFileGdi)->Unit(benchmark::kMicrosecond);

void BM_PlayEnhMetaFileCairo(benchmark::State& state)
{
    const HENHMETAFILE h = Handle();
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSize, kSize);
    cairo_t* cr = cairo_create(s);
    for (auto _ : state)
        benchmark::DoNotOptimize(PlayEnhMetaFileCairo(cr, h, 0, 0, kSize, kSize));
    state.SetItemsProcessed(state.iterations());
    cairo_destroy(cr);
    cairo_surface_destroy(s);
}
BENCHMARK(BM_PlayEnhMetaFileCairo)->Unit(benchmark::kMicrosecond);

// The peer: the same shapes (without picture and text) straight through Cairo.
void BM_SameShapesCairoDirect(benchmark::State& state)
{
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSize, kSize);
    cairo_t* cr = cairo_create(s);
    for (auto _ : state) {
        cairo_set_line_width(cr, 2);
        for (int i = 0; i < 40; ++i) {
            const int x = (i * 37) % 220, y = (i * 53) % 220;
            // cairo_fill_preserve keeps the path so the same outline can be stroked in black, and
            // cairo_stroke then clears it, so the next shape starts with an empty path.
            auto fillStroke = [&] {
                cairo_set_source_rgb(cr, i * 6 / 255.0, 100 / 255.0, (255 - i * 6) / 255.0);
                cairo_fill_preserve(cr);
                cairo_set_source_rgb(cr, 0, 0, 0);
                cairo_stroke(cr);
            };
            cairo_rectangle(cr, x, y, 30, 20);
            fillStroke();
            // Draws a unit circle scaled to radii 12.5 and 17.5 around the centre of the box from
            // (y, x) to (y + 25, x + 35). The restore comes before the stroke because the scale
            // would also stretch the line width; the path itself survives cairo_restore.
            cairo_save(cr);
            cairo_translate(cr, y + 12.5, x + 17.5);
            cairo_scale(cr, 12.5, 17.5);
            cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
            cairo_restore(cr);
            fillStroke();
            cairo_move_to(cr, x, y + 30);
            cairo_line_to(cr, x + 30, y + 30);
            cairo_line_to(cr, x + 15, y + 5);
            cairo_close_path(cr);
            fillStroke();
        }
    }
    state.SetItemsProcessed(state.iterations());
    cairo_destroy(cr);
    cairo_surface_destroy(s);
}
BENCHMARK(BM_SameShapesCairoDirect)->Unit(benchmark::kMicrosecond);

void BM_SetEnhMetaFileBits(benchmark::State& state)
{
    static const std::vector<uint8_t> bytes = Picture();
    for (auto _ : state) {
        const HENHMETAFILE h = SetEnhMetaFileBits(static_cast<uint32_t>(bytes.size()), bytes.data());
        // Deleting inside the loop keeps handles from piling up, so the figure covers loading and
        // deletion together.
        DeleteEnhMetaFile(h);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_SetEnhMetaFileBits)->Unit(benchmark::kMicrosecond);

}  // namespace
