// The grid layer on the display's GL (llvmpipe under Xvfb): a 1024 x 768
// frame of the GARS grid full of 5-minute cell names against the same frame
// with its lines only, and the degree graticule with its labels; the GARS
// name of a cell beside GeographicLib's. The frames need DISPLAY.
#include "Source/QOVtacchart/XTacchartLayerGrid.h"

#include "Source/QOVgr/XgrGlobal.h"
#include "Source/QOVtacchart/XTacchartDrawArgs.h"
#include "platform/PlatformDisplay.h"
#include "platform/PlatformGL.h"
#include "platform/PlatformWindow.h"
#include "tests/Source/QOVtacchart/TacchartTestSupport.h"

#include <GL/glew.h>
#include <GeographicLib/GARS.hpp>
#include <benchmark/benchmark.h>

#include <string>

using namespace Veltrane::QOV;
using namespace Veltrane::QOV::TACCHART;

namespace {

constexpr int kW = 1024, kH = 768;

/// Opens up the plan drawing for the lines-only frame.
class XBenchGrid : public XTacchartLayerGrid {
public:
    using XTacchartLayerGrid::DrawPlan;
};

/// A window, its current GL context and the map pass's projection.
struct tagGLWindow {
    HWND hWnd = nullptr;
    HGLRC hRC = nullptr;
    bool bOk = false;

    tagGLWindow()
    {
        if (!Platform::InitWindowSystem() || !Platform::IsGLAvailable())
            return;
        Platform::tagXWindowCreate create;
        create.nWidth = kW;
        create.nHeight = kH;
        create.pszTitle = "qov grid bench";
        hWnd = Platform::CreateWindow(create, [](MSG&) -> LRESULT { return 0; });
        if (hWnd == nullptr || (hRC = Platform::CreateGLContext(hWnd, nullptr)) == nullptr ||
            !Platform::MakeGLCurrent(hWnd, hRC))
            return;
        glewExperimental = GL_TRUE;
        bOk = glewInit() == GLEW_OK;
        glViewport(0, 0, kW, kH);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-kW / 2.0, kW / 2.0, -kH / 2.0, kH / 2.0, -100, 100);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
    }
    ~tagGLWindow()
    {
        if (hRC != nullptr) {
            Platform::ReleaseGLCurrent();
            Platform::DeleteGLContext(hRC);
        }
        if (hWnd != nullptr)
            Platform::DestroyWindow(hWnd);
    }
};

/// A draw state over the 1024 x 768 viewport centred on (lon, lat), p degrees a pixel.
struct tagView {
    XSmartPtr<Testing::XTestScale> scale;
    XTacchartDrawArgs args;
    tagView(double lon, double lat, double p) : scale(new Testing::XTestScale(10.0, p))
    {
        Testing::SetUpArgs(args, scale.Get(), kW, kH, lon, lat);
    }
};

// 0.0009 degrees a pixel: 5-minute cells of about 93 pixels, 12 x 10 names.
constexpr double kGARS5Pixel = 0.0009;

void BM_GARSFrameWithNames(benchmark::State& state)
{
    tagGLWindow gl;
    if (!gl.bOk) {
        state.SkipWithError("needs an X display with GLX (run under Xvfb)");
        return;
    }
    tagView v(127.0, 37.5, kGARS5Pixel);
    XBenchGrid grid;
    grid.Initialize();
    grid.SetType(XTacchartLayerGrid::TYPE_GARS);
    XTacchartLayerGrid::tagPlan plan;
    XTacchartLayerGrid::PlanGARS(v.args, plan);
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        benchmark::DoNotOptimize(grid.Render(&v.args));
        glFinish();
    }
    state.counters["names"] = static_cast<double>(plan.labels.size());
    state.counters["lines"] = static_cast<double>(plan.lines.size());
    grid.Clear();
}
BENCHMARK(BM_GARSFrameWithNames)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GARSFrameLinesOnly(benchmark::State& state)
{
    tagGLWindow gl;
    if (!gl.bOk) {
        state.SkipWithError("needs an X display with GLX (run under Xvfb)");
        return;
    }
    tagView v(127.0, 37.5, kGARS5Pixel);
    XBenchGrid grid;
    grid.Initialize();
    XTacchartLayerGrid::tagPlan plan;
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        // The same work as a frame with names, less the names.
        XTacchartLayerGrid::PlanGARS(v.args, plan);
        plan.labels.clear();
        grid.DrawPlan(plan);
        glFinish();
    }
    state.counters["lines"] = static_cast<double>(plan.lines.size());
    grid.Clear();
}
BENCHMARK(BM_GARSFrameLinesOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DegreeFrameWithLabels(benchmark::State& state)
{
    tagGLWindow gl;
    if (!gl.bOk) {
        state.SkipWithError("needs an X display with GLX (run under Xvfb)");
        return;
    }
    tagView v(127.0, 37.5, 0.01);
    XBenchGrid grid;
    grid.Initialize();
    grid.SetType(XTacchartLayerGrid::TYPE_DEGREES);
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        benchmark::DoNotOptimize(grid.Render(&v.args));
        glFinish();
    }
    grid.Clear();
}
BENCHMARK(BM_DegreeFrameWithLabels)->Unit(benchmark::kMillisecond)->UseRealTime();

// The names of 5-minute cells along a band, ours and GeographicLib's.
constexpr double kCell5 = 1.0 / 12.0;
constexpr int kNames = 4320;

void BM_GetGARSName(benchmark::State& state)
{
    for (auto _ : state)
        for (int c = 0; c < kNames; ++c)
            benchmark::DoNotOptimize(XTacchartLayerGrid::GetGARSName(c * kCell5 - 180.0, 37.5, kCell5));
    state.SetItemsProcessed(state.iterations() * kNames);
}
BENCHMARK(BM_GetGARSName);

void BM_GeographicLibGARSForward(benchmark::State& state)
{
    std::string gars;
    for (auto _ : state)
        for (int c = 0; c < kNames; ++c) {
            GeographicLib::GARS::Forward(37.5 + kCell5 / 2, c * kCell5 - 180.0 + kCell5 / 2, 2, gars);
            benchmark::DoNotOptimize(gars.data());
        }
    state.SetItemsProcessed(state.iterations() * kNames);
}
BENCHMARK(BM_GeographicLibGARSForward);

}  // namespace
