// Floors for the renderer's figures: what the GL layer itself costs for a
// context hand-over between two threads and for a trivial frame per window.
#include "platform/PlatformDisplay.h"
#include "platform/PlatformGL.h"
#include "platform/PlatformWindow.h"

#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using namespace Veltrane::QOV;
using namespace Veltrane::QOV::Platform;

constexpr int32_t kSide = 64;

HWND NewWindow(int32_t x) {
    tagXWindowCreate create;
    create.x = x;
    create.nWidth = kSide;
    create.nHeight = kSide;
    return CreateWindow(create, nullptr);
}

// Marks the benchmark as skipped when it returns false; callers must then return before creating
// windows or contexts.
bool NeedDisplay(benchmark::State& state) {
    if (InitWindowSystem() && IsGLAvailable())
        return true;
    state.SkipWithError("needs an X display with GLX (run under Xvfb)");
    return false;
}

// One iteration: this thread takes the context and gives it up, then the
// worker does the same; two hand-overs.
void BM_ContextHandOverBetweenTwoThreads(benchmark::State& state) {
    if (!NeedDisplay(state))
        return;
    const HWND h = NewWindow(0);
    const HGLRC ctx = CreateGLContext(h, nullptr);
    // Hands the context back and forth. The main thread writes 1 and 2, the worker writes 0, and
    // each touches the context only on its own turn, since a GL context can be current in only one
    // thread at a time.
    std::atomic<int> turn{0};  // 0 main, 1 worker, 2 stop
    std::thread worker([&] {
        for (;;) {
            int t;
            while ((t = turn.load(std::memory_order_acquire)) == 0)
                std::this_thread::yield();
            if (t == 2)
                return;
            const bool ok = MakeGLCurrent(h, ctx) && ReleaseGLCurrent();
            benchmark::DoNotOptimize(ok);
            // Stored after the context has been released. The release store pairs with the acquire
            // load in the main thread's wait, so the main thread sees the context as free before
            // it takes it.
            turn.store(0, std::memory_order_release);
        }
    });
    for (auto _ : state) {
        const bool ok = MakeGLCurrent(h, ctx) && ReleaseGLCurrent();
        benchmark::DoNotOptimize(ok);
        turn.store(1, std::memory_order_release);
        // Waiting for the worker ends the pass, so the time covers both hand-overs and the turn is
        // back at 0 for the next one.
        while (turn.load(std::memory_order_acquire) != 0)
            std::this_thread::yield();
    }
    // The last pass left the turn at 0, so the worker is waiting and holds no context. It reads 2
    // and returns, and the join makes sure of that before the context and window are destroyed.
    turn.store(2, std::memory_order_release);
    worker.join();
    state.SetItemsProcessed(state.iterations() * 2);
    DeleteGLContext(ctx);
    DestroyWindow(h);
}
BENCHMARK(BM_ContextHandOverBetweenTwoThreads)->UseRealTime();

// One iteration: every window made current, cleared, swapped and released.
void BM_TrivialFrameCycle(benchmark::State& state) {
    if (!NeedDisplay(state))
        return;
    const int nWindows = static_cast<int>(state.range(0));
    std::vector<HWND> windows;
    std::vector<HGLRC> contexts;
    for (int i = 0; i < nWindows; ++i) {
        // Windows are 68 pixels apart, at x = 0, 68, 136 and 204 for four of them, so the 64-pixel
        // squares do not overlap.
        windows.push_back(NewWindow(i * (kSide + 4)));
        // The first context is created with null, and the later ones are given the first context.
        contexts.push_back(CreateGLContext(windows.back(), contexts.empty() ? nullptr : contexts.front()));
    }
    for (auto _ : state) {
        for (int i = 0; i < nWindows; ++i) {
            if (!MakeGLCurrent(windows[i], contexts[i])) {
                state.SkipWithError("make-current failed");
                break;
            }
            glClearColor(0.f, 0.5f, 1.f, 1.f);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            SwapGLBuffers(windows[i]);
            ReleaseGLCurrent();
        }
    }
    // kIsRate divides by the elapsed time. A cycle covers all the windows, so with four windows
    // the frame rate is four times this figure.
    state.counters["cycles/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    for (int i = 0; i < nWindows; ++i) {
        DeleteGLContext(contexts[i]);
        DestroyWindow(windows[i]);
    }
}
BENCHMARK(BM_TrivialFrameCycle)->Arg(1)->Arg(4)->UseRealTime();

}  // namespace
