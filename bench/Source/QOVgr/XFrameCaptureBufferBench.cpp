// Reading a captured 1920 x 1080 frame back (three attachments into the
// double-buffered copies) against one bare glReadPixels of the same RGB frame.
#include "Source/QOVgr/XFrameCaptureBuffer.h"
#include "Source/QOVgr/XRenderTarget.h"
#include "platform/PlatformDisplay.h"
#include "platform/PlatformWindow.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace Veltrane::QOV;
using namespace Veltrane::QOV::GR;

// Two benchmarks clear an offscreen RGB target of this size and time only the read-back, one
// through XFrameCaptureBuffer and one through a plain framebuffer object. Each builds its own
// XBenchContext first, since the GL calls that follow need a current context, and skips when none
// is ready.
constexpr int kW = 1920;
constexpr int kH = 1080;

/// A window with the render target's context current on this thread.
class XBenchContext {
public:
    XBenchContext()
    {
        if (!Platform::InitWindowSystem() || !Platform::IsGLAvailable())
            return;
        Platform::tagXWindowCreate create;
        create.nWidth = 64;
        create.nHeight = 64;
        m_hWnd = Platform::CreateWindow(create, nullptr);
        m_target.RegisterWindow(m_hWnd);
        // The chain stops at a null window, and the version check comes last, once the context is
        // current.
        m_bReady = m_hWnd != nullptr && m_target.MakeCurrent(m_hWnd, true) && XRenderTarget::HasOpenGL30();
    }
    ~XBenchContext()
    {
        // Without a window the constructor never took a context, so there is nothing to give back.
        if (m_hWnd == nullptr)
            return;
        m_target.MakeCurrent(m_hWnd, false);
        m_target.DestroyWindowContext(m_hWnd);
        Platform::DestroyWindow(m_hWnd);
    }
    bool Ready(benchmark::State& state)
    {
        if (!m_bReady)
            state.SkipWithError("needs an X display with GLX and OpenGL 3.0 (run under Xvfb)");
        return m_bReady;
    }

private:
    HWND m_hWnd = nullptr;
    XRenderTarget m_target;
    bool m_bReady = false;
};

void BM_CaptureReadBack(benchmark::State& state)
{
    XBenchContext ctx;
    if (!ctx.Ready(state))
        return;
    // Declared after ctx, so it is destroyed first, while the context still exists.
    XFrameCaptureBuffer buffer(false, 16);
    buffer.SetSize(kW, kH);
    if (!buffer.BeginCapture(0, 0)) {
        state.SkipWithError("no framebuffer");
        return;
    }
    glViewport(0, 0, kW, kH);
    glClearColor(0.2f, 0.4f, 0.6f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    for (auto _ : state) {
        uint8_t* p = buffer.ReadBack();
        benchmark::DoNotOptimize(p);
    }
    buffer.EndCapture();
    buffer.ReleaseFramebuffer();
    // Only the RGB picture counts, 1920 * 1080 * 3 = 6,220,800 bytes an iteration, which keeps
    // both benchmarks' rates in the same unit.
    state.SetBytesProcessed(state.iterations() * int64_t(kW) * kH * 3);
}
BENCHMARK(BM_CaptureReadBack)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareReadPixelsRGB(benchmark::State& state)
{
    XBenchContext ctx;
    if (!ctx.Ready(state))
        return;
    // The same RGB attachment in a plain framebuffer object.
    GLuint fb = 0, tex = 0;
    glGenFramebuffers(1, &fb);
    glBindFramebuffer(GL_FRAMEBUFFER, fb);
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, kW, kH, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    glViewport(0, 0, kW, kH);
    glClearColor(0.2f, 0.4f, 0.6f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    std::vector<uint8_t> rgb(size_t(kW) * kH * 3);
    // Rows are packed without padding, as the vector's size assumes. At 1920 * 3 = 5760 bytes a
    // row the default alignment of 4 would add none either, but another kW could.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    for (auto _ : state) {
        // With client memory as the destination the call returns once the pixels have arrived, so
        // the loop needs no glFinish.
        glReadPixels(0, 0, kW, kH, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
        benchmark::DoNotOptimize(rgb.data());
    }
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteTextures(1, &tex);
    glDeleteFramebuffers(1, &fb);
    state.SetBytesProcessed(state.iterations() * int64_t(kW) * kH * 3);
}
BENCHMARK(BM_BareReadPixelsRGB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
