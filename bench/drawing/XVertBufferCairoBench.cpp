// Anti-aliased display-list replay (RenderGDIPlus) of 100,000 line and
// polygon records, on screen and culled, beside the same primitives drawn
// with Cairo directly on the same pixels.
#include "drawing/XBackBuffer.h"
#include "drawing/XVertBuffer.h"
#include "drawing/XVertBufferCairo.h"
#include "bench/drawing/XVertBufferBenchScene.h"
#include "platform/gdi/PlatformGdiBlit.h"

#include <benchmark/benchmark.h>

#include <cairo.h>

#include <utility>
#include <vector>

namespace {

using namespace VertBench;

// The scene recorded in this replay's colours.
void BuildList(XVertBuffer& vb, const Scene& s, int kind) { VertBench::BuildList(vb, s, kind, {0xFFFF0000, 0x800000FF, 0xFFFFFFFF, -1}); }

// Recording happens before the loop, so only RenderGDIPlus is timed. Each iteration counts as
// 100,000 items, which makes the rate comparable with DirectCairo.
void ReplayCairo(benchmark::State& state)
{
    const int kind = static_cast<int>(state.range(0));
    const bool culled = state.range(1) != 0;
    const Scene scene(culled ? 10 * kSide : 0);
    XVertBuffer vb(kVertRenderGDIPlus);
    BuildList(vb, scene, kind);
    Surface s;
    for (auto _ : state)
        vb.RenderGDIPlus(&s.bb);
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(ReplayCairo)->ArgNames({"polygon", "culled"})->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})->Unit(benchmark::kMillisecond);

// The same drawing with Cairo straight on the bitmap: device points from the
// back buffer's transform, one stroke (and fill) per primitive, no culling.
void DirectCairo(benchmark::State& state)
{
    const int kind = static_cast<int>(state.range(0));
    const bool culled = state.range(1) != 0;
    const Scene scene(culled ? 10 * kSide : 0);
    Surface s;
    BITMAPINFOHEADER h{};
    // The pixels belong to the back buffer and are only borrowed here, so s has to outlive every
    // Cairo surface made on them.
    auto* bits = static_cast<unsigned char*>(s.bb.GetBitmapInfo(&h));
    for (auto _ : state) {
        // Wraps the existing pixels without copying them; the stride is 4 bytes per ARGB32 pixel.
        // Surface and context are made anew in each iteration, so their setup is part of the
        // measured time.
        cairo_surface_t* surf =
            cairo_image_surface_create_for_data(bits, CAIRO_FORMAT_ARGB32, h.biWidth, h.biHeight, 4 * h.biWidth);
        cairo_t* cr = cairo_create(surf);
        cairo_matrix_t m;
        // Flips y and moves whole coordinates to pixel centres: x becomes x + 0.5 and y becomes
        // height - 0.5 - y. With a height of 256, y = 0 lands on 255.5 and y = 255 on 0.5.
        cairo_matrix_init(&m, 1, 0, 0, -1, 0.5, h.biHeight - 0.5);
        cairo_set_matrix(cr, &m);
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
        cairo_set_line_width(cr, 1);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        // Works on copies of x and y, since WorldToDevice overwrites its arguments.
        auto dev = [&](double x, double y) {
            s.bb.WorldToDevice(x, y);
            return std::pair{x, y};
        };
        for (int i = 0; i < kRecords; ++i) {
            if (kind == 0) {
                const auto a = dev(scene.x0[i], scene.y0[i]), b = dev(scene.x1[i], scene.y1[i]);
                cairo_move_to(cr, a.first, a.second);
                cairo_line_to(cr, b.first, b.second);
                cairo_set_source_rgba(cr, 0, 0, 1, 1);
                cairo_stroke(cr);
            } else {
                const auto a = dev(scene.x0[i], scene.y0[i]), b = dev(scene.x1[i], scene.y0[i]),
                           c = dev(scene.x0[i], scene.y1[i]);
                // Polygon corners are rounded to whole device units, which the matrix then puts on
                // pixel centres; the line branch keeps its fractions.
                cairo_move_to(cr, XRoundToInt(a.first), XRoundToInt(a.second));
                cairo_line_to(cr, XRoundToInt(b.first), XRoundToInt(b.second));
                cairo_line_to(cr, XRoundToInt(c.first), XRoundToInt(c.second));
                cairo_close_path(cr);
                // 128 / 255 is the alpha byte 0x80 of the fill colour 0x800000FF that BuildList
                // records.
                cairo_set_source_rgba(cr, 1, 0, 0, 128 / 255.0);
                // Keeps the path for the stroke below. cairo_stroke then clears it, so the next
                // primitive starts with an empty path.
                cairo_fill_preserve(cr);
                cairo_set_source_rgba(cr, 0, 0, 1, 1);
                cairo_stroke(cr);
            }
        }
        cairo_destroy(cr);
        // Completes any pending drawing into the borrowed pixels before the surface goes away.
        // Destroying the surface does not free them.
        cairo_surface_flush(surf);
        cairo_surface_destroy(surf);
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(DirectCairo)->ArgNames({"polygon", "culled"})->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})->Unit(benchmark::kMillisecond);

// The raster composite's use: a footprint outline (style, four segments)
// replayed once per tile.
void ReplayOutline(benchmark::State& state)
{
    const XLineStyle solid;
    XVertBuffer vb(kVertRenderGDIPlus);
    vb.Reset();
    vb.SetLineStyle(&solid, 0xFF00FF00, 1);
    // Each segment starts where the previous one ended, so the four close a square from 10 to 240,
    // inside the 256-pixel surface.
    vb.AddLine(10, 10, 240, 10);
    vb.AddLine(240, 10, 240, 240);
    vb.AddLine(240, 240, 10, 240);
    vb.AddLine(10, 240, 10, 10);
    vb.End();
    Surface s;
    for (auto _ : state)
        vb.RenderGDIPlus(&s.bb);
    // An item here is one replay of the whole outline, not one record.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ReplayOutline)->Unit(benchmark::kMicrosecond);

}  // namespace
