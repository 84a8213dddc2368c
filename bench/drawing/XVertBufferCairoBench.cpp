// Anti-aliased display-list replay (RenderGDIPlus) of 100,000 line and
// polygon records, on screen and culled, beside the same primitives drawn
// with Cairo directly on the same pixels.
#include "drawing/XBackBuffer.h"
#include "drawing/XVertBuffer.h"
#include "drawing/XVertBufferCairo.h"
#include "platform/gdi/PlatformGdiBlit.h"

#include <benchmark/benchmark.h>

#include <cairo.h>

#include <utility>
#include <vector>

namespace {

using namespace Veltrane::QOV;
using namespace Veltrane::QOV::Platform;

constexpr int kRecords = 100000;
constexpr int kSide = 256;

struct Scene {
    std::vector<double> x0, y0, x1, y1;
    explicit Scene(double offset)
    {
        for (int i = 0; i < kRecords; ++i) {
            const double a = (i * 2654435761u % 1000) / 1000.0 * kSide, b = (i * 40503u % 1000) / 1000.0 * kSide;
            x0.push_back(a + offset);
            y0.push_back(b);
            x1.push_back(a + offset + 6);
            y1.push_back(b + 4);
        }
    }
};

struct Surface {
    Surface()
    {
        screen = CreateCompatibleDC(nullptr);
        bb.Create(screen, kBackBufferDIB);
        bb.Resize(screen, kSide, kSide);
        bb.SetCenter(kSide / 2.0, kSide / 2.0);
        bb.SetResolution(1, 1);
    }
    ~Surface() { DeleteDC(screen); }
    HDC screen;
    XBackBuffer bb{kBackBufferDIB};
};

// kind 0 lines, 1 polygons (triangles); colours 0xAABBGGRR.
void BuildList(XVertBuffer& vb, const Scene& s, int kind)
{
    const XLineStyle solid;
    const XFillStyle fill;
    vb.Reset();
    vb.SetLineStyle(&solid, 0xFFFF0000, -1);
    vb.SetFillStyle(&fill, 0x800000FF, 0xFFFFFFFF, 1.0);
    for (int i = 0; i < kRecords; ++i) {
        if (kind == 0) {
            vb.AddLine(s.x0[i], s.y0[i], s.x1[i], s.y1[i]);
        } else {
            const double xs[3] = {s.x0[i], s.x1[i], s.x0[i]}, ys[3] = {s.y0[i], s.y0[i], s.y1[i]};
            const double box[4] = {s.x0[i], s.y0[i], s.x1[i], s.y1[i]};
            vb.AddPolygon(xs, ys, 3, box);
        }
    }
    vb.End();
}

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
    auto* bits = static_cast<unsigned char*>(s.bb.GetBitmapInfo(&h));
    for (auto _ : state) {
        cairo_surface_t* surf =
            cairo_image_surface_create_for_data(bits, CAIRO_FORMAT_ARGB32, h.biWidth, h.biHeight, 4 * h.biWidth);
        cairo_t* cr = cairo_create(surf);
        cairo_matrix_t m;
        cairo_matrix_init(&m, 1, 0, 0, -1, 0.5, h.biHeight - 0.5);
        cairo_set_matrix(cr, &m);
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
        cairo_set_line_width(cr, 1);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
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
                cairo_move_to(cr, XRoundToInt(a.first), XRoundToInt(a.second));
                cairo_line_to(cr, XRoundToInt(b.first), XRoundToInt(b.second));
                cairo_line_to(cr, XRoundToInt(c.first), XRoundToInt(c.second));
                cairo_close_path(cr);
                cairo_set_source_rgba(cr, 1, 0, 0, 128 / 255.0);
                cairo_fill_preserve(cr);
                cairo_set_source_rgba(cr, 0, 0, 1, 1);
                cairo_stroke(cr);
            }
        }
        cairo_destroy(cr);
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
    vb.AddLine(10, 10, 240, 10);
    vb.AddLine(240, 10, 240, 240);
    vb.AddLine(240, 240, 10, 240);
    vb.AddLine(10, 240, 10, 10);
    vb.End();
    Surface s;
    for (auto _ : state)
        vb.RenderGDIPlus(&s.bb);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ReplayOutline)->Unit(benchmark::kMicrosecond);

}  // namespace
