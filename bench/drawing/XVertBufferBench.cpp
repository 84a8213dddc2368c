// Display-list replay (RenderGDI) of 100,000 line and polygon records, on
// screen and culled, beside the same primitives drawn directly through the
// drawing layer; XBigAlloc/XBigFree on the heap and mapped.
#include "drawing/XBackBuffer.h"
#include "drawing/XBigAlloc.h"
#include "drawing/XVertBuffer.h"
#include "foundation/XfnSystem.h"
#include "bench/drawing/XVertBufferBenchScene.h"
#include "platform/gdi/PlatformGdiBlit.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

using namespace VertBench;

// The scene recorded in this replay's colours.
void BuildList(XVertBuffer& vb, const Scene& s, int kind) { VertBench::BuildList(vb, s, kind, {RGB(0, 0, 255), RGB(255, 0, 0), RGB(255, 255, 255), 0}); }

// The list is recorded once, before the timed loop, so an iteration measures RenderGDI alone.
void Replay(benchmark::State& state)
{
    const int kind = static_cast<int>(state.range(0));
    const bool culled = state.range(1) != 0;
    // The culled case shifts the scene by 10 * 256 = 2560 in x. Its x values then run from 2560 to
    // about 2822, while the surface, 256 pixels wide and centred on 128 at resolution 1, covers 0
    // to 256.
    const Scene scene(culled ? 10 * kSide : 0);
    XVertBuffer vb(1);
    BuildList(vb, scene, kind);
    Surface s;
    for (auto _ : state)
        vb.RenderGDI(&s.bb);
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(Replay)->ArgNames({"polygon", "culled"})->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})->Unit(benchmark::kMillisecond);

// The same primitives straight through the drawing layer (device points
// computed with the back buffer's transform, no culling).
void Direct(benchmark::State& state)
{
    const int kind = static_cast<int>(state.range(0));
    const bool culled = state.range(1) != 0;
    const Scene scene(culled ? 10 * kSide : 0);
    Surface s;
    HDC dc = s.bb.GetDC();
    HPEN pen = CreatePen(PS_SOLID, 0, RGB(0, 0, 255));
    HBRUSH brush = CreateSolidBrush(RGB(255, 0, 0));
    // The DC's previous pen and brush are kept so that they can be put back before the new ones
    // are deleted.
    HGDIOBJ oldPen = SelectObject(dc, pen), oldBrush = SelectObject(dc, brush);
    // x and y are taken by value because WorldToDevice converts them in place; the scene keeps its
    // world coordinates for the next iteration.
    auto dev = [&](double x, double y) {
        s.bb.WorldToDevice(x, y);
        return POINT{XRoundToInt(x), XRoundToInt(y)};
    };
    for (auto _ : state) {
        for (int i = 0; i < kRecords; ++i) {
            if (kind == 0) {
                const POINT a = dev(scene.x0[i], scene.y0[i]), b = dev(scene.x1[i], scene.y1[i]);
                MoveToEx(dc, a.x, a.y, nullptr);
                LineTo(dc, b.x, b.y);
            } else {
                // A right triangle closed by repeating its first corner, hence four points for
                // three sides.
                const POINT p[4] = {dev(scene.x0[i], scene.y0[i]), dev(scene.x1[i], scene.y0[i]),
                                    dev(scene.x0[i], scene.y1[i]), dev(scene.x0[i], scene.y0[i])};
                // Between BeginPath and EndPath the Polyline only adds to the path. FillPath uses
                // the path up, so the outline needs a second Polyline, which draws it over the
                // fill.
                BeginPath(dc);
                Polyline(dc, p, 4);
                EndPath(dc);
                FillPath(dc);
                Polyline(dc, p, 4);
            }
        }
    }
    // GDI objects must be out of the DC before they are deleted, so the old pair is selected
    // first.
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    DeleteObject(pen);
    DeleteObject(brush);
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(Direct)->ArgNames({"polygon", "culled"})->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})->Unit(benchmark::kMillisecond);

// Memory probe that reports success with a value-initialised status; BigAlloc installs it for its
// mapped case.
bool NoMemory(Xfn::tagXMemoryStatus* s)
{
    *s = Xfn::tagXMemoryStatus{};
    return true;
}

void BigAlloc(benchmark::State& state)
{
    const bool mapped = state.range(0) != 0;
    const auto size = static_cast<uint64_t>(state.range(1));
    // The replaced probe is kept and restored after the loop, so that later benchmarks do not run
    // with NoMemory.
    const Xfn::PFN_XMEMORYSTATUSPROBE old = mapped ? Xfn::SetMemoryStatusProbe(NoMemory) : nullptr;
    for (auto _ : state) {
        void* p = XBigAlloc(size);
        benchmark::DoNotOptimize(p);
        XBigFree(p);
    }
    if (mapped)
        Xfn::SetMemoryStatusProbe(old);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BigAlloc)->ArgNames({"mapped", "bytes"})->Args({0, 4096})->Args({0, 1 << 20})->Args({1, 4096})->Args({1, 1 << 20});

}  // namespace
