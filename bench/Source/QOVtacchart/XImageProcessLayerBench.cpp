// Update latency of the image-process layer in a 1920 x 1080 map view on the
// display's GL (llvmpipe under Xvfb): from RequestUpdate to the frame that
// draws the new texture, with one and with three one-band UINT08 composites in
// lon/lat; beside it the composites' own RenderRGBA of that window alone into
// a plain buffer of the same size. The ratio is what the hand-over, the
// upload and the frame cost. The hand-over alone (from RequestUpdate until
// the worker has put the picture into the texture record; the frame that
// uploads it runs untimed) is what the layer adds to its composites. Needs
// DISPLAY.
#include "Source/QOVgr/XgrGlobal.h"
#include "Source/QOVtacchart/XImageProcessLayer.h"
#include "Source/QOVtacchart/XTacchartScaleSource.h"
#include "Source/QOVtacchart/XTacchartView.h"
#include "coordref/XQOVccGlobal.h"
#include "platform/PlatformDisplay.h"
#include "platform/PlatformWindow.h"
#include "pyramid/XEPOT2D.h"
#include "raster/XDMBandEPOT.h"
#include "raster/XDMCompManager.h"
#include "raster/XDMComposite.h"
#include "rastergrid/XDataType.h"
#include "tests/Source/QOVtacchart/TacchartTestSupport.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

using namespace Veltrane::QOV;
using namespace Veltrane::QOV::TACCHART;

namespace {

constexpr int kW = 1920, kH = 1080;
constexpr double kPixel = 0.01;          // degrees a screen pixel
constexpr int kCols = 2400, kRows = 1400;  // band pixels of 0.01 degrees: 24 x 14 degrees

HWND MakeWindow(int w, int h)
{
    Platform::tagXWindowCreate create;
    create.nWidth = w;
    create.nHeight = h;
    create.pszTitle = "qov image layer bench";
    return Platform::CreateWindow(create, [](MSG&) -> LRESULT { return 0; });
}

/// A UINT08 band of 0.01 degrees from (-12, 7), pixels from a hash of the index.
std::unique_ptr<RS::XDMBandEPOT> MakeBand(uint32_t seed)
{
    std::vector<uint8_t> px(size_t(kCols) * kRows);
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = uint8_t(1 + ((uint64_t(i + seed) * 0x9E3779B97F4A7C15ull) >> 56) % 255);
    EPOT::XEPOT2D s;
    if (!s.Create(EPOT::XEPOT_CM_NONE, kCols, kRows, UINT08, 256, 256, 0) ||
        !s.WriteWindow(px.data(), 0, kCols - 1, 0, kRows - 1, true))
        return nullptr;
    std::vector<uint8_t> bytes(size_t(s.GetTotalSize()));
    for (int32_t n = 0; n < s.GetTileCount(); ++n) {
        int64_t off, size;
        EPOT::XEPOTtile t;
        s.GetTileOffset(n, off, size);
        s.LoadTile(n, &t, nullptr);
        std::memcpy(&bytes[size_t(off)], t.m_pBuffer, size_t(size));
    }
    auto* copy = new uint8_t[bytes.size()];
    std::memcpy(copy, bytes.data(), bytes.size());
    auto b = std::make_unique<RS::XDMBandEPOT>();
    if (!b->OpenBuffer(copy, int64_t(bytes.size()), kCols, kRows, UINT08, 256, 256, 0, EPOT::XEPOT_CM_NONE))
        return nullptr;
    b->SetUpperLeft(-12.0, 7.0);
    b->SetPixelSize(0.01, 0.01);
    b->GetSpatialReference().importFromEPSG(4326);
    return b;
}

RS::XDMComposite* MakeComposite(RS::XDMBand* pBand)
{
    auto* c = new RS::XDMComposite;
    c->m_nMode = RS::XDMCOMP_MODE_ONE_BAND;
    c->SetBand(0, pBand);
    c->SetRangeMethod(0, RS::XDMCOMP_RANGE_NONE);
    c->SetCutRange(0, 0, 255);
    return c;
}

/// One view with n composites, its first frame drawn.
struct Setup {
    HWND hWnd = nullptr;
    XSmartPtr<Testing::XTestScale> scale;
    XTacchartScaleSource source;
    std::unique_ptr<RS::XDMBandEPOT> bands[3];
    std::unique_ptr<XTacchartView> view;
    XImageProcessLayer* layer = nullptr;
    bool ok = false;

    explicit Setup(int n)
    {
        if (!Platform::InitWindowSystem() || GR::XgrGetGlobal() == nullptr || CC::GetQOVccGlobal() == nullptr)
            return;
        hWnd = MakeWindow(kW, kH);
        scale = new Testing::XTestScale(10.0, kPixel);
        scale->m_bDeclineKeys = true;  // no tiles: only the layer's work is timed
        source.AppendScale(scale);
        view = std::make_unique<XTacchartView>(hWnd);
        view->OnSize(0, kW, kH);
        view->ShowCross(false);
        view->SetScaleSource(&source);
        view->SetGeoToCenter(0, {0.0, 0.0});
        view->InitView(GR::XgrGetGlobal()->m_pRenderTarget);
        view->RenderProcess();
        layer = view->GetImageLayer();
        if (layer == nullptr || !layer->IsReady())
            return;
        for (int k = 0; k < n; ++k) {
            bands[k] = MakeBand(uint32_t(k * 7919));
            if (!bands[k] || !layer->AddComposite(MakeComposite(bands[k].get())))
                return;
        }
        // Each addition asks for a picture: the frames they make are drawn
        // until the layer has been idle a while, so that every timed request
        // ends in its own frame.
        uint64_t seen = ~uint64_t(0);
        for (int quiet = 0; quiet < 20;) {
            view->RenderProcess();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const uint64_t now = layer->GetFrameCount();
            quiet = now == seen && !layer->IsUpdateRequested() ? quiet + 1 : 0;
            seen = now;
        }
        ok = Update();
    }
    ~Setup()
    {
        view.reset();
        if (hWnd != nullptr)
            Platform::DestroyWindow(hWnd);
    }
    /// One request served and its texture drawn; the seconds from the
    /// request to the hand-over in pHandOver when given.
    bool Update(double* pHandOver = nullptr)
    {
        const uint64_t n = layer->GetFrameCount();
        const auto t0 = std::chrono::steady_clock::now();
        if (!layer->RequestUpdate())
            return false;
        while (layer->GetFrameCount() == n)
            std::this_thread::yield();
        if (pHandOver != nullptr)
            *pHandOver = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        view->RenderProcess();
        return layer->GetTextureState().bFrontUploaded;
    }
};

void BM_ImageLayerUpdate(benchmark::State& state)
{
    Setup s(static_cast<int>(state.range(0)));
    if (!s.ok) {
        state.SkipWithError("no display, no conversion driver or no layer");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(s.Update());
    int w = 0, h = 0;
    s.layer->GetBufferSize(w, h);
    state.SetLabel(std::to_string(w) + " x " + std::to_string(h));
}
BENCHMARK(BM_ImageLayerUpdate)->Arg(1)->Arg(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ImageLayerHandOver(benchmark::State& state)
{
    Setup s(static_cast<int>(state.range(0)));
    if (!s.ok) {
        state.SkipWithError("no display, no conversion driver or no layer");
        return;
    }
    for (auto _ : state) {
        double seconds = 0.0;
        benchmark::DoNotOptimize(s.Update(&seconds));
        state.SetIterationTime(seconds);
    }
    int w = 0, h = 0;
    s.layer->GetBufferSize(w, h);
    state.SetLabel(std::to_string(w) + " x " + std::to_string(h));
}
BENCHMARK(BM_ImageLayerHandOver)->Arg(1)->Arg(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// The view's frame with the layer's texture (uploaded already) drawn, arg 1,
// and with the layer hidden, arg 0: what the quad costs the GL.
void BM_ImageLayerFrame(benchmark::State& state)
{
    Setup s(1);
    if (!s.ok) {
        state.SkipWithError("no display, no conversion driver or no layer");
        return;
    }
    s.layer->SetVisible(state.range(0) != 0);
    for (auto _ : state)
        s.view->RenderProcess();
    s.layer->SetVisible(true);
}
BENCHMARK(BM_ImageLayerFrame)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ImageLayerCompositesRGBA(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    Setup s(n);
    if (!s.ok) {
        state.SkipWithError("no display, no conversion driver or no layer");
        return;
    }
    int w = 0, h = 0;
    s.layer->GetBufferSize(w, h);
    double x0, y0, x1, y1;
    s.layer->GetImageRect(x0, y0, x1, y1);
    std::vector<BYTE> rgba(size_t(w) * h * 4);
    RS::XDMCompManager* m = s.layer->GetXDMCompManager();
    for (auto _ : state)
        for (int i = 0; i < n; ++i)
            benchmark::DoNotOptimize(m->GetAt(i)->RenderRGBA(rgba.data(), w, h, x0, y0, x1, y1));
    state.SetLabel(std::to_string(w) + " x " + std::to_string(h));
}
BENCHMARK(BM_ImageLayerCompositesRGBA)->Arg(1)->Arg(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
