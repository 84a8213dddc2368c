// Frames of map views on the display's GL (llvmpipe under Xvfb): one frame of
// a 1024 x 768 view with 48 tiles, and render cycles per second of the engine
// with 1 and 4 views kept dirty. Needs DISPLAY.
#include "Source/QOVgr/XRenderLayer.h"
#include "Source/QOVgr/XgrGlobal.h"
#include "Source/QOVtacchart/XTacchartEngine.h"
#include "Source/QOVtacchart/XTacchartScaleSource.h"
#include "Source/QOVtacchart/XTacchartView.h"
#include "platform/PlatformDisplay.h"
#include "platform/PlatformWindow.h"
#include "tests/Source/QOVtacchart/TacchartTestSupport.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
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

// arg 0: views; one iteration is one render cycle that draws every view.
void BM_RenderCycles(benchmark::State& state)
{
    if (!Platform::InitWindowSystem() || GR::XgrGetGlobal() == nullptr) {
        state.SkipWithError("no display or no graphics global");
        return;
    }
    const int nViews = static_cast<int>(state.range(0));
    XString strError;
    XTacchartEngine* pEngine = XTacchartEngine::Create(strError);
    auto* pScale = new Testing::XTestScale(10.0, 0.1);
    XTacchartScaleSource source;
    source.AppendScale(pScale);
    std::vector<HWND> windows;
    std::atomic<int> nFrames{0};
    for (int i = 0; i < nViews; ++i) {
        windows.push_back(MakeWindow(10 + 260 * i, 256, 256));
        XTacchartView* v = pEngine->AddView(windows.back());
        v->OnSize(0, 256, 256);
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
BENCHMARK(BM_RenderCycles)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
