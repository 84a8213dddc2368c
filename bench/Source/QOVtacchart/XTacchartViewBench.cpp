// Frames of map views on the display's GL (llvmpipe under Xvfb): one frame of
// a 1024 x 768 view with 48 tiles; the whole map frame the demo draws (the 48
// tiles, the degree grid with its labels, place names and a path measurement
// open) against the same 48 tiles alone; and render cycles per second of the
// engine with 1 and 4 views kept dirty (with tiles, and empty in windows of
// the trivial frame's size). Needs DISPLAY.
#include "Source/QOVgr/XRenderLayer.h"
#include "Source/QOVgr/XgrGlobal.h"
#include "Source/QOVtacchart/XTacchartEngine.h"
#include "Source/QOVtacchart/XTacchartLayerGrid.h"
#include "Source/QOVtacchart/XTacchartScaleKLP.h"
#include "Source/QOVtacchart/XTacchartScaleSource.h"
#include "Source/QOVtacchart/XTacchartToolbox.h"
#include "Source/QOVtacchart/XTacchartView.h"
#include "platform/PlatformDisplay.h"
#include "platform/PlatformWindow.h"
#include "tests/Source/QOVtacchart/TacchartTestSupport.h"
#include "tests/support/TestTemp.h"
#include "tools/pname/XPNameWriter.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using namespace Veltrane::QOV;
using namespace Veltrane::QOV::TACCHART;

namespace {

HWND MakeWindow(int x, int w, int h)
{
    Platform::tagXWindowCreate create;
    create.x = x;
    create.nWidth = w;
    create.nHeight = h;
    create.pszTitle = "qov view bench";
    return Platform::CreateWindow(create, [](MSG&) -> LRESULT { return 0; });
}

void BM_FrameOf48Tiles(benchmark::State& state)
{
    if (!Platform::InitWindowSystem() || GR::XgrGetGlobal() == nullptr) {
        state.SkipWithError("no display or no graphics global");
        return;
    }
    constexpr int kW = 1024, kH = 768;
    const HWND hWnd = MakeWindow(0, kW, kH);
    // Tiles of 10 degrees, 0.078125 degrees a pixel: 8 x 6 tiles around (0, 0).
    auto* pScale = new Testing::XTestScale(10.0, 80.0 / kW);
    pScale->m_nPixels = 256;
    XTacchartScaleSource source;
    source.AppendScale(pScale);
    {
        XTacchartView view(hWnd);
        view.OnSize(0, kW, kH);
        view.SetScaleSource(&source);
        view.InitView(GR::XgrGetGlobal()->m_pRenderTarget);
        view.RenderProcess();  // lists the tiles; the loader brings them
        while (pScale->GetRequestCount(view.GetDrawArgs()) != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        view.RenderProcess();  // uploads them
        for (auto _ : state) {
            view.Invalidate();
            view.RenderProcess();
        }
        state.counters["tiles"] = pScale->GetTileCount(view.GetDrawArgs());
    }
    Platform::DestroyWindow(hWnd);
}
BENCHMARK(BM_FrameOf48Tiles)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole map frame: 1-degree tiles of 128 pixels (8 x 6 in view around
// (0, 0)), the degree grid, a label scale of levels 3 to 4 with a place name every
// 0.4 degrees, and a path measurement of three clicks with the mouse beyond
// the last. arg 0: the 48 tiles alone; 1: everything.
void BM_WholeMapFrame(benchmark::State& state)
{
    if (!Platform::InitWindowSystem() || GR::XgrGetGlobal() == nullptr) {
        state.SkipWithError("no display or no graphics global");
        return;
    }
    const bool bWhole = state.range(0) != 0;
    constexpr int kW = 1024, kH = 768;
    const HWND hWnd = MakeWindow(0, kW, kH);
    auto* pScale = new Testing::XTestScale(1.0, 8.0 / kW);
    pScale->m_nPixels = 256;
    XTacchartScaleSource source;
    source.AppendScale(pScale);
    if (bWhole) {
        std::vector<PName::tagEntry> names;
        for (int i = -12; i <= 12; ++i)
            for (int j = -9; j <= 9; ++j) {
                char text[32];
                std::snprintf(text, sizeof text, "Place %d %d", i, j);
                names.push_back({0.4 * i + 0.05, 0.4 * j + 0.05, text});
            }
        const std::string path = (QovTest::ProcessFolder("bench-whole-frame") / "NAMES.KLP").string();
        std::string error;
        auto* pNames = new XTacchartScaleKLP;
        if (!PName::WriteFile(path, names, error) || !pNames->AddDataSource(path.c_str(), 1, 1, 1, 12, 3, 4) ||
            !source.AppendLabelScale(pNames, 3, 4)) {
            state.SkipWithError("no place names");
            Platform::DestroyWindow(hWnd);
            return;
        }
    }
    {
        XTacchartView view(hWnd);
        view.OnSize(0, kW, kH);
        view.SetScaleSource(&source);
        if (bWhole) {
            auto* pGrid = new XTacchartLayerGrid;
            pGrid->SetType(XTacchartLayerGrid::TYPE_DEGREES);
            view.AddLayer(pGrid);
        }
        view.InitView(GR::XgrGetGlobal()->m_pRenderTarget);
        if (bWhole) {
            XTacchartToolbox* pTools = view.GetToolbox();
            pTools->SetMode(XTacchartToolbox::PathMeasurer);
            pTools->OnLButtonDown(200, 300);
            pTools->OnLButtonDown(500, 250);
            pTools->OnLButtonDown(700, 500);
            pTools->OnMouseMove(850, 420);
        }
        view.RenderProcess();  // lists the tiles; the loader brings them
        while (pScale->GetRequestCount(view.GetDrawArgs()) != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        view.RenderProcess();  // uploads them
        view.Invalidate();
        view.RenderProcess();  // the first frame of the names fills the text cache
        for (auto _ : state) {
            view.Invalidate();
            view.RenderProcess();
        }
        state.counters["tiles"] = pScale->GetTileCount(view.GetDrawArgs());
        if (bWhole) {
            int nNames = 0;
            auto* pNames = static_cast<XTacchartScaleKLP*>(source.GetLabelScaleAt(0).Get());
            for (int k = 0; k < 4; ++k)
                nNames += static_cast<int>(pNames->GetNames(k, view.GetDrawArgs()->m_nViewId).size());
            state.counters["names"] = nNames;
            state.counters["measure_labels"] = static_cast<double>(view.GetToolbox()->GetLastLabels().size());
        }
    }
    Platform::DestroyWindow(hWnd);
}
BENCHMARK(BM_WholeMapFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

/// Keeps its view dirty and counts its frames.
class XDirtyLayer : public GR::XRenderLayer {
public:
    explicit XDirtyLayer(std::atomic<int>& n) : m_n(n) {}
    bool Initialize() override
    {
        SetInitialized(true);
        return true;
    }
    bool Render(GR::XDrawArgs* p) override
    {
        ++m_n;
        static_cast<XTacchartDrawArgs*>(p)->Invalidate();
        return true;
    }
    std::atomic<int>& m_n;
};

// Render cycles of the engine with nViews views kept dirty, each in a window
// of nSide x nSide pixels; with bEmpty, the views' scale lists no tile.
void RunRenderCycles(benchmark::State& state, int nViews, int nSide, bool bEmpty)
{
    if (!Platform::InitWindowSystem() || GR::XgrGetGlobal() == nullptr) {
        state.SkipWithError("no display or no graphics global");
        return;
    }
    XString strError;
    XTacchartEngine* pEngine = XTacchartEngine::Create(strError);
    auto* pScale = new Testing::XTestScale(10.0, 0.1);
    pScale->m_bDeclineKeys = bEmpty;
    XTacchartScaleSource source;
    source.AppendScale(pScale);
    std::vector<HWND> windows;
    std::atomic<int> nFrames{0};
    for (int i = 0; i < nViews; ++i) {
        windows.push_back(MakeWindow(10 + (nSide + 4) * i, nSide, nSide));
        XTacchartView* v = pEngine->AddView(windows.back());
        v->OnSize(0, nSide, nSide);
        v->AddLayer(new XDirtyLayer(nFrames));
        v->SetScaleSource(&source);
    }
    pEngine->Initialize();
    while (nFrames.load() < 10 * nViews)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (auto _ : state) {
        const int nTarget = nFrames.load() + nViews;
        while (nFrames.load() < nTarget)
            std::this_thread::yield();
    }
    state.counters["cycles_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                        benchmark::Counter::kIsRate);
    pEngine->Detach();
    for (HWND h : windows)
        Platform::DestroyWindow(h);
}

// arg 0: views of 256 x 256 pixels with tiles; one iteration is one render
// cycle that draws every view.
void BM_RenderCycles(benchmark::State& state)
{
    RunRenderCycles(state, static_cast<int>(state.range(0)), 256, false);
}
BENCHMARK(BM_RenderCycles)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// arg 0: empty views in windows of the trivial frame's 64 x 64 pixels (bench
// platform's BM_TrivialFrameCycle): what a cycle costs beyond clear and swap.
void BM_EmptyViewCycles(benchmark::State& state)
{
    RunRenderCycles(state, static_cast<int>(state.range(0)), 64, true);
}
BENCHMARK(BM_EmptyViewCycles)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
