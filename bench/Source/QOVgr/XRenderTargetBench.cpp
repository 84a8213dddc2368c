// The render target's context hand-over between threads and its render cycle
// rate with trivial frames (clear and swap) in one and in four windows.
#include "Source/QOVgr/XRenderEngine.h"
#include "Source/QOVgr/XRenderTarget.h"
#include "platform/PlatformDisplay.h"
#include "platform/PlatformWindow.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace Veltrane::QOV;
using namespace Veltrane::QOV::GR;

constexpr int32_t kSide = 64;

bool NeedDisplay(benchmark::State& state) {
    if (Platform::InitWindowSystem() && Platform::IsGLAvailable())
        return true;
    state.SkipWithError("needs an X display with GLX (run under Xvfb)");
    return false;
}

HWND NewWindow(int32_t x) {
    Platform::tagXWindowCreate create;
    create.x = x;
    create.nWidth = kSide;
    create.nHeight = kSide;
    return Platform::CreateWindow(create, nullptr);
}

bool TrivialFrame(XRenderTarget& target, HWND hWnd) {
    if (!target.MakeCurrent(hWnd, true))
        return false;
    glClearColor(0.f, 0.5f, 1.f, 1.f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    target.SwapBuffers();
    return target.MakeCurrent(hWnd, false);
}

/// Runs `frame` once per render cycle and counts the cycles.
class XFrameEngine : public XRenderEngine {
public:
    XFrameEngine(std::atomic<int64_t>& nCycles, std::function<void()> frame)
        : m_nCycles(nCycles), m_frame(std::move(frame)) {}
    bool RenderFrame() override {
        m_frame();
        m_nCycles.fetch_add(1, std::memory_order_release);
        return true;
    }
    bool Detach() override { return false; }
    bool Clear() override { return true; }

private:
    std::atomic<int64_t>& m_nCycles;
    std::function<void()> m_frame;
};

// One iteration: this thread takes the context and gives it up, then the
// worker does the same; two uncontended hand-overs through the render target.
void BM_RenderTargetHandOverPingPong(benchmark::State& state) {
    if (!NeedDisplay(state))
        return;
    const HWND h = NewWindow(0);
    {
        XRenderTarget target;
        target.RegisterWindow(h);
        if (!target.Initialize()) {
            state.SkipWithError("the render thread did not start");
            return;
        }
        std::atomic<int> turn{0};  // 0 main, 1 worker, 2 stop
        std::thread worker([&] {
            for (;;) {
                int t;
                while ((t = turn.load(std::memory_order_acquire)) == 0)
                    std::this_thread::yield();
                if (t == 2)
                    return;
                const bool ok = target.MakeCurrent(h, true) && target.MakeCurrent(h, false);
                benchmark::DoNotOptimize(ok);
                turn.store(0, std::memory_order_release);
            }
        });
        for (auto _ : state) {
            const bool ok = target.MakeCurrent(h, true) && target.MakeCurrent(h, false);
            benchmark::DoNotOptimize(ok);
            turn.store(1, std::memory_order_release);
            while (turn.load(std::memory_order_acquire) != 0)
                std::this_thread::yield();
        }
        turn.store(2, std::memory_order_release);
        worker.join();
        state.SetItemsProcessed(state.iterations() * 2);
    }
    Platform::DestroyWindow(h);
}
BENCHMARK(BM_RenderTargetHandOverPingPong)->UseRealTime();

// One iteration: while the render thread draws trivial frames into the window
// every cycle, this thread asks for the window's context (waiting for the
// frame in progress to end), draws nothing and gives it back. The time is the
// latency of getting the context from the render thread.
void BM_RenderTargetHandOverFromRenderThread(benchmark::State& state) {
    if (!NeedDisplay(state))
        return;
    const HWND h = NewWindow(0);
    {
        XRenderTarget target;
        target.RegisterWindow(h);
        if (!target.Initialize()) {
            state.SkipWithError("the render thread did not start");
            return;
        }
        std::atomic<int64_t> nCycles{0};
        const bool bAdded =
            target.AddRenderEngine(std::make_unique<XFrameEngine>(nCycles, [&] { TrivialFrame(target, h); }));
        if (!bAdded)
            state.SkipWithError("the engine was not registered");  // the loop below then runs no iteration
        while (bAdded && nCycles.load() < 3)
            std::this_thread::yield();
        int64_t nFailed = 0;
        for (auto _ : state) {
            const auto start = std::chrono::steady_clock::now();
            const bool ok = target.MakeCurrent(h, true);
            const auto got = std::chrono::steady_clock::now();
            state.SetIterationTime(std::chrono::duration<double>(got - start).count());
            nFailed += ok ? 0 : 1;
            target.MakeCurrent(h, false);
            // Let the render thread draw a frame before asking again.
            const int64_t n = nCycles.load();
            while (nCycles.load() == n)
                std::this_thread::yield();
        }
        state.counters["failed"] = static_cast<double>(nFailed);
    }
    Platform::DestroyWindow(h);
}
BENCHMARK(BM_RenderTargetHandOverFromRenderThread)->UseManualTime();

// One iteration: one render cycle of the render thread, every window drawing a
// trivial frame (the thread pauses 1 ms between cycles).
void BM_RenderCycles(benchmark::State& state) {
    if (!NeedDisplay(state))
        return;
    const int nWindows = static_cast<int>(state.range(0));
    std::vector<HWND> windows;
    for (int i = 0; i < nWindows; ++i)
        windows.push_back(NewWindow(i * (kSide + 4)));
    {
        XRenderTarget target;
        for (HWND h : windows)
            target.RegisterWindow(h);
        if (!target.Initialize()) {
            state.SkipWithError("the render thread did not start");
            return;
        }
        std::atomic<int64_t> nCycles{0};
        const bool bAdded = target.AddRenderEngine(std::make_unique<XFrameEngine>(nCycles, [&] {
            for (HWND h : windows)
                TrivialFrame(target, h);
        }));
        if (!bAdded)
            state.SkipWithError("the engine was not registered");
        while (bAdded && nCycles.load() < 3)
            std::this_thread::yield();
        const int64_t nStart = nCycles.load();
        for (auto _ : state) {
            const int64_t n = nCycles.load(std::memory_order_acquire);
            while (nCycles.load(std::memory_order_acquire) == n)
                std::this_thread::yield();
        }
        const double dCycles = static_cast<double>(nCycles.load() - nStart);
        state.counters["cycles/s"] = benchmark::Counter(dCycles, benchmark::Counter::kIsRate);
        state.counters["frames/s"] = benchmark::Counter(dCycles * nWindows, benchmark::Counter::kIsRate);
    }
    for (HWND h : windows)
        Platform::DestroyWindow(h);
}
BENCHMARK(BM_RenderCycles)->Arg(1)->Arg(4)->UseRealTime();

}  // namespace
