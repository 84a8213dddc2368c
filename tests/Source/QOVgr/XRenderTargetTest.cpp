/*
 * Checks the object that keeps one GL context per window and runs the registered engines on its
 * own render thread. The contexts share their textures, and a thread must take a window's context
 * with MakeCurrent, draw, swap and release it before another thread can have it. Initialize starts
 * the render thread; removing the last engine ends its loop and deletes the contexts, and adding
 * one later wakes it again. Probe engines note which thread called them in records that outlive
 * them. The last tests destroy windows while they are being drawn and expect the target to drop
 * just those.
 */
#include "Source/QOVgr/XRenderTarget.h"

#include "Source/QOVgr/XRenderEngine.h"
#include "foundation/XTime.h"
#include "platform/PlatformThread.h"
#include "tests/Source/QOVgr/GrTestSupport.h"

#include <GL/glew.h>
#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace Veltrane::QOV::GR {
namespace {

using Platform::Testing::XMessageLog;
using Testing::NewWindow;
using Testing::WaitUntil;
using namespace std::chrono_literals;

// Holds no alpha, so comparisons depend on the visible colour alone.
struct tagRgb {
    uint8_t r, g, b;
    bool operator==(const tagRgb&) const = default;
};

// Reads the back buffer, so call it with the context current and before SwapBuffers, after which
// the content of the back buffer is undefined.
tagRgb ReadBackPixel(int x, int y) {
    // Zeroed first, so a failed read gives black instead of leftover memory.
    std::array<uint8_t, 4> px{};
    glReadBuffer(GL_BACK);
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    return {px[0], px[1], px[2]};
}

/// What an engine did, kept beyond the engine's deletion. Declare probes (and
/// whatever their frames touch) before the target: the render thread may run a
/// frame, and the target deletes the engines, until the target itself is gone.
struct tagProbe {
    // Frames that ran to their end. A frame that throws is not counted. The fields are atomic
    // because the render thread writes them while the test reads them.
    std::atomic<int> nFrames{0};
    std::atomic<uint32_t> nFrameThread{0};
    std::atomic<uint32_t> nClearThread{0};
    std::atomic<uint32_t> nDeleteThread{0};
    std::atomic<bool> bCleared{false};
    std::atomic<bool> bDeleted{false};
    std::function<void(int nFrame)> onFrame;  ///< set before the engine is added
};

/// Counts its frames and records the threads of its calls.
class XProbeEngine : public XRenderEngine {
public:
    XProbeEngine(tagProbe& probe, XRenderTarget& target) : m_probe(probe), m_target(target) {}
    // The flag is set after the thread number, so a test that sees bDeleted also sees the thread
    // that did the deleting.
    ~XProbeEngine() override {
        m_probe.nDeleteThread = Platform::GetCurrentThreadId();
        m_probe.bDeleted = true;
    }
    // Passes onFrame the number of frames finished before this one, so the first gets 0. The count
    // goes up only after onFrame returns. That line still uses the engine, so a frame that
    // detaches its own engine relies on the target not deleting it until the frame is over.
    bool RenderFrame() override {
        m_probe.nFrameThread = Platform::GetCurrentThreadId();
        const int n = m_probe.nFrames.load();
        if (m_probe.onFrame)
            m_probe.onFrame(n);
        m_probe.nFrames = n + 1;
        return true;
    }
    // The target owns the engine and deletes it as part of the removal, so the caller's pointer
    // must not be used after this returns.
    bool Detach() override { return m_target.RemoveRenderEngine(this); }
    bool Clear() override {
        m_probe.nClearThread = Platform::GetCurrentThreadId();
        m_probe.bCleared = true;
        return true;
    }

private:
    tagProbe& m_probe;
    XRenderTarget& m_target;
};

/// One trivial frame in the window: clear to a colour, swap, release.
bool DrawFrame(XRenderTarget& target, HWND hWnd, float r, float g, float b) {
    // Fails without drawing when the window has no entry, has died, or its context stays with
    // another thread for too long.
    if (!target.MakeCurrent(hWnd, true))
        return false;
    glClearColor(r, g, b, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    const bool bSwapped = target.SwapBuffers();
    // The release stands first in the condition so that it also runs after a failed swap. The
    // other way round, short-circuiting would leave the context held by this thread.
    return target.MakeCurrent(hWnd, false) && bSwapped;
}

class XRenderTargetTest : public ::testing::Test {
protected:
    void SetUp() override { QOV_REQUIRE_GL(); }

    // Returns null on failure after recording it, because a fatal assertion cannot be used in a
    // function that returns a value. Tests check the handle themselves.
    HWND Window(int32_t x) {
        const HWND h = NewWindow(m_log, x);
        EXPECT_NE(h, nullptr);
        if (h != nullptr)
            m_windows.push_back(h);
        return h;
    }

    void TearDown() override {
        // Some tests destroy their windows themselves, hence the IsWindow check. The target is
        // local to the test body and is gone by now, so no render thread is still drawing here.
        for (HWND h : m_windows)
            if (Platform::IsWindow(h))
                Platform::DestroyWindow(h);
    }

    XMessageLog m_log;
    std::vector<HWND> m_windows;
};

TEST_F(XRenderTargetTest, WindowEntriesAreKeptOncePerWindow) {
    XRenderTarget target;
    const HWND hA = Window(20);
    const HWND hB = Window(100);
    ASSERT_TRUE(hA && hB);
    EXPECT_EQ(target.RegisterWindow(nullptr), nullptr);
    XRenderContext* pA = target.RegisterWindow(hA);
    ASSERT_NE(pA, nullptr);
    EXPECT_EQ(pA->m_hWnd, hA);
    EXPECT_EQ(pA->m_hDC, hA);
    // Registering only creates the entry. The GL context is built later, by Initialize or by the
    // first MakeCurrent.
    EXPECT_EQ(pA->m_hRC, nullptr);
    // A second registration returns the existing entry, so pointers to it stay valid and the
    // window is counted once.
    EXPECT_EQ(target.RegisterWindow(hA), pA);
    EXPECT_EQ(target.GetContext(hA), pA);
    EXPECT_EQ(target.GetContext(hB), nullptr);
    EXPECT_EQ(target.GetContext(nullptr), nullptr);
    EXPECT_EQ(target.GetWindowCount(), 1);

    XRenderContext* pB = target.AddContext(XRenderContext(hB));
    EXPECT_EQ(target.GetContext(hB), pB);
    EXPECT_EQ(target.GetWindowCount(), 2);

    EXPECT_FALSE(target.DestroyContext(nullptr));
    EXPECT_FALSE(target.DestroyWindowContext(nullptr));
    EXPECT_TRUE(target.DestroyWindowContext(hB));
    // The entry went with the first call, so the second finds nothing to destroy.
    EXPECT_FALSE(target.DestroyWindowContext(hB));
    EXPECT_EQ(target.GetWindowCount(), 1);

    // Equality is the GL context's.
    EXPECT_TRUE(XRenderContext(hA) == XRenderContext(hB));
    // Only the GL handles are compared: two windows without a context are equal, while the same
    // window with a different handle is not. The value 1 merely has to differ from null.
    EXPECT_FALSE(XRenderContext(hA, reinterpret_cast<HGLRC>(1)) == XRenderContext(hA));
}

TEST_F(XRenderTargetTest, TextureMadeInOneWindowsContextDrawsInAnother) {
    XRenderTarget target;
    const HWND hA = Window(20);
    const HWND hB = Window(100);
    ASSERT_TRUE(hA && hB);
    target.RegisterWindow(hA);
    target.RegisterWindow(hB);
    ASSERT_TRUE(target.Initialize());
    ASSERT_NE(target.GetContext(hA)->m_hRC, nullptr) << "Initialize builds the registered windows' contexts";
    ASSERT_NE(target.GetContext(hB)->m_hRC, nullptr);
    XRenderContext* pShared = target.GetSharedContext();
    EXPECT_TRUE(pShared == target.GetContext(hA) || pShared == target.GetContext(hB))
        << "the first context built (in map order) is the shared one";
    EXPECT_EQ(target.GetCurrentContext(), nullptr) << "Initialize makes nothing current";

    const uint8_t kRed[] = {255, 0, 0, 255};
    ASSERT_TRUE(target.MakeCurrent(hA, true));
    EXPECT_EQ(target.GetCurrentContext(), target.GetContext(hA));
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    // The default minifying filter needs mipmaps. With only level 0 uploaded the texture would be
    // incomplete and the quad would not show it.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, kRed);
    // Finishes the upload before another context uses the texture.
    glFinish();
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    // Window A is released before B is made current, so each context is taken and given back in
    // turn.
    ASSERT_TRUE(target.MakeCurrent(hA, false));
    EXPECT_EQ(target.GetCurrentContext(), nullptr);

    ASSERT_TRUE(target.MakeCurrent(hB, true));
    EXPECT_TRUE(glIsTexture(tex));
    glViewport(0, 0, 64, 64);
    // The background is blue, so a red pixel can only come from the texture.
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, tex);
    // The matrices are still the identity, so corners at -1 and 1 fill the whole 64 by 64 viewport
    // and the pixel at (32, 32) lies inside the quad.
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0), glVertex2f(-1, -1);
    glTexCoord2f(1, 0), glVertex2f(1, -1);
    glTexCoord2f(1, 1), glVertex2f(1, 1);
    glTexCoord2f(0, 1), glVertex2f(-1, 1);
    glEnd();
    glFinish();
    EXPECT_EQ(ReadBackPixel(32, 32), (tagRgb{255, 0, 0}));
    glDisable(GL_TEXTURE_2D);
    EXPECT_TRUE(target.SwapBuffers());

    // Destroying the shared context hands the role on; the texture lives on.
    ASSERT_TRUE(target.MakeCurrent(hB, false));
    // Taken now because the entry behind pShared goes away with DestroyWindowContext.
    const HWND hSharedWindow = pShared->m_hWnd;
    // Which window was built first depends on the map order, so the survivor is worked out instead
    // of assumed.
    const HWND hRest = hSharedWindow == hA ? hB : hA;
    ASSERT_TRUE(target.DestroyWindowContext(hSharedWindow));
    EXPECT_EQ(target.GetContext(hSharedWindow), nullptr);
    EXPECT_EQ(target.GetSharedContext(), target.GetContext(hRest));
    ASSERT_TRUE(target.MakeCurrent(hRest, true));
    // Shared objects live as long as any context of their share group, so the texture outlasts the
    // context that went.
    EXPECT_TRUE(glIsTexture(tex));
    glDeleteTextures(1, &tex);
    EXPECT_TRUE(target.MakeCurrent(hRest, false));
    EXPECT_TRUE(target.Initialize()) << "a second Initialize returns at once";
}

TEST_F(XRenderTargetTest, ContextOfAWindowRegisteredLaterSharesToo) {
    XRenderTarget target;
    const HWND hA = Window(20);
    const HWND hB = Window(100);
    ASSERT_TRUE(hA && hB);
    target.RegisterWindow(hA);
    // Only A is registered here, so Initialize builds just its context.
    ASSERT_TRUE(target.Initialize());
    ASSERT_TRUE(target.MakeCurrent(hA, true));
    GLuint tex = 0;
    glGenTextures(1, &tex);
    // A name from glGenTextures becomes a texture with its first bind. Without this line
    // glIsTexture would be false in every context.
    glBindTexture(GL_TEXTURE_2D, tex);
    ASSERT_TRUE(target.MakeCurrent(hA, false));
    target.RegisterWindow(hB);
    ASSERT_TRUE(target.MakeCurrent(hB, true)) << "the hand-over builds the missing context";
    EXPECT_NE(target.GetContext(hB)->m_hRC, nullptr);
    EXPECT_TRUE(glIsTexture(tex));
    glDeleteTextures(1, &tex);
    EXPECT_TRUE(target.MakeCurrent(hB, false));
}

TEST_F(XRenderTargetTest, EngineRunsOnTheRenderThread) {
    tagProbe probe;
    XRenderTarget target;
    ASSERT_TRUE(target.Initialize());
    // Created with plain new: the target takes ownership when the engine is added and deletes it
    // when it is detached below.
    auto* pEngine = new XProbeEngine(probe, target);
    EXPECT_FALSE(target.AddRenderEngine(nullptr));
    ASSERT_TRUE(target.AddRenderEngine(pEngine));
    EXPECT_FALSE(target.AddRenderEngine(pEngine)) << "an engine is registered once";
    EXPECT_EQ(target.GetRenderEngineCount(), 1);
    // Three frames show that the engine is called again and again and not just once on being
    // added.
    ASSERT_TRUE(WaitUntil([&] { return probe.nFrames >= 3; }));
    EXPECT_NE(target.GetThreadId(), 0u);
    EXPECT_EQ(probe.nFrameThread.load(), target.GetThreadId());
    EXPECT_NE(probe.nFrameThread.load(), Platform::GetCurrentThreadId());

    EXPECT_FALSE(target.RemoveRenderEngine(nullptr));
    EXPECT_TRUE(pEngine->Detach());
    // The engine no longer exists here, so only the probe can be asked.
    EXPECT_TRUE(probe.bDeleted);
    EXPECT_EQ(target.GetRenderEngineCount(), 0);
}

TEST_F(XRenderTargetTest, AnEngineHandedOverIsOwnedOnce) {
    tagProbe probe;
    XRenderTarget target;
    // An empty pointer is refused, like the null engine in the raw pointer form.
    EXPECT_FALSE(target.AddRenderEngine(std::unique_ptr<XRenderEngine>()));
    auto engine = std::make_unique<XProbeEngine>(probe, target);
    XProbeEngine* pEngine = engine.get();
    ASSERT_TRUE(target.AddRenderEngine(std::move(engine)));
    // A second owner for an engine the list already owns. The refused call must let go of the
    // pointer without deleting it, otherwise bDeleted would be set here and the list would keep a
    // dead engine.
    EXPECT_FALSE(target.AddRenderEngine(std::unique_ptr<XRenderEngine>(pEngine)))
        << "an engine registered already is refused and left to the list";
    EXPECT_FALSE(probe.bDeleted);
    EXPECT_EQ(target.GetRenderEngineCount(), 1);
    EXPECT_TRUE(target.RemoveRenderEngine(pEngine));
    EXPECT_TRUE(probe.bDeleted);
    EXPECT_EQ(target.GetRenderEngineCount(), 0);
}

TEST_F(XRenderTargetTest, EngineAddedBeforeInitializeRunsFromInitialize) {
    tagProbe probe;
    XRenderTarget target;
    ASSERT_TRUE(target.AddRenderEngine(std::make_unique<XProbeEngine>(probe, target)));
    // Gives a render thread that should not exist time to draw a frame.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(probe.nFrames.load(), 0) << "no render thread before Initialize";
    ASSERT_TRUE(target.Initialize());
    EXPECT_TRUE(WaitUntil([&] { return probe.nFrames >= 1; }));
}

TEST_F(XRenderTargetTest, RemoveReturnsAfterClearAndDeletionRanOnTheRenderThread) {
    tagProbe first;
    tagProbe second;
    XRenderTarget target;
    ASSERT_TRUE(target.Initialize());
    // Slow frames, so that the removal surely meets a cycle in progress.
    first.onFrame = [](int) { std::this_thread::sleep_for(5ms); };
    auto pOwnedFirst = std::make_unique<XProbeEngine>(first, target);
    // The raw pointer is kept for the removal because the unique_ptr is empty after the move.
    XProbeEngine* pFirst = pOwnedFirst.get();
    ASSERT_TRUE(target.AddRenderEngine(std::move(pOwnedFirst)));
    ASSERT_TRUE(target.AddRenderEngine(std::make_unique<XProbeEngine>(second, target)));
    // Both engines must be rendering before one is taken out of the running loop.
    ASSERT_TRUE(WaitUntil([&] { return first.nFrames >= 2 && second.nFrames >= 2; }));
    const uint32_t nRenderThread = target.GetThreadId();

    // Blocks until the render thread has cleared and deleted the engine, which is why the flags
    // below are read without waiting.
    EXPECT_TRUE(target.RemoveRenderEngine(pFirst));
    EXPECT_TRUE(first.bCleared);
    EXPECT_TRUE(first.bDeleted);
    EXPECT_EQ(first.nClearThread.load(), nRenderThread);
    EXPECT_EQ(first.nDeleteThread.load(), nRenderThread);
    EXPECT_FALSE(second.bDeleted);
    // Taken after the removal, so the frames counted from here on were drawn without the first
    // engine.
    const int nSecond = second.nFrames;
    EXPECT_TRUE(WaitUntil([&] { return second.nFrames > nSecond + 2; })) << "the other engine renders on";

    tagProbe stranger;
    // The target refuses this engine and never owns it, so the test's unique_ptr deletes it.
    const auto pStranger = std::make_unique<XProbeEngine>(stranger, target);
    EXPECT_FALSE(target.RemoveRenderEngine(pStranger.get())) << "an engine never added is not registered";
    EXPECT_FALSE(stranger.bCleared);
}

TEST_F(XRenderTargetTest, RemovingTheLastEngineEndsTheLoopAndDeletesEveryContext) {
    const HWND hA = Window(20);
    const HWND hB = Window(100);
    ASSERT_TRUE(hA && hB);
    tagProbe probe;
    std::atomic<int> nDrawn{0};
    tagProbe again;
    std::atomic<int> nDrawnAgain{0};
    XRenderTarget target;
    target.RegisterWindow(hA);
    target.RegisterWindow(hB);
    ASSERT_TRUE(target.Initialize());
    probe.onFrame = [&](int) {
        // Each successful window adds one, so a full cycle adds two and the six awaited below are
        // three cycles.
        nDrawn += DrawFrame(target, hA, 1, 0, 0) ? 1 : 0;
        nDrawn += DrawFrame(target, hB, 0, 1, 0) ? 1 : 0;
    };
    auto pOwned = std::make_unique<XProbeEngine>(probe, target);
    XProbeEngine* pEngine = pOwned.get();
    ASSERT_TRUE(target.AddRenderEngine(std::move(pOwned)));
    ASSERT_TRUE(WaitUntil([&] { return nDrawn >= 6; }));
    // The handle is remembered by value, since the entry will be gone when it is tried again
    // below.
    const HGLRC hRCA = target.GetContext(hA)->m_hRC;
    ASSERT_NE(hRCA, nullptr);

    ASSERT_TRUE(target.RemoveRenderEngine(pEngine));
    EXPECT_TRUE(probe.bDeleted);
    EXPECT_EQ(probe.nDeleteThread.load(), target.GetThreadId());
    // Polled, because the removal may return before the render thread has deleted the contexts.
    EXPECT_TRUE(WaitUntil([&] { return target.GetWindowCount() == 0; })) << "every context is deleted";
    EXPECT_EQ(target.GetSharedContext(), nullptr);
    EXPECT_EQ(target.GetCurrentContext(), nullptr);
    EXPECT_FALSE(Platform::MakeGLCurrent(hA, hRCA)) << "the GL context itself is gone";
    // With no engine left the frame count must stand still over the next 30 ms.
    const int nFrames = probe.nFrames;
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(probe.nFrames.load(), nFrames);

    // A new first engine wakes the thread again; the windows are registered anew.
    target.RegisterWindow(hA);
    // The contexts went with the last engine, so this window gets a new one when the frame makes
    // it current.
    again.onFrame = [&](int) { nDrawnAgain += DrawFrame(target, hA, 0, 0, 1) ? 1 : 0; };
    ASSERT_TRUE(target.AddRenderEngine(std::make_unique<XProbeEngine>(again, target)));
    EXPECT_TRUE(WaitUntil([&] { return nDrawnAgain >= 2; }));
    EXPECT_EQ(again.nFrameThread.load(), target.GetThreadId());
}

TEST_F(XRenderTargetTest, WithoutARunningRenderThreadRemovalClearsOnTheCallerAndRendersNothing) {
    // Never initialised: no render thread exists.
    tagProbe first;
    tagProbe second;
    XRenderTarget target;
    auto pOwnedFirst = std::make_unique<XProbeEngine>(first, target);
    XProbeEngine* pFirst = pOwnedFirst.get();
    ASSERT_TRUE(target.AddRenderEngine(std::move(pOwnedFirst)));
    ASSERT_TRUE(target.AddRenderEngine(std::make_unique<XProbeEngine>(second, target)));

    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(target.RemoveRenderEngine(pFirst));
    // The bound is generous because it only has to rule out a removal that waits for a render
    // thread that does not exist.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "the removal ends without a render thread";
    EXPECT_TRUE(first.bDeleted);
    // With no render thread to do it, the caller's thread has to clear the engine.
    EXPECT_EQ(first.nClearThread.load(), Platform::GetCurrentThreadId());
    EXPECT_EQ(first.nFrames.load(), 0) << "the caller renders no frame";
    EXPECT_EQ(second.nFrames.load(), 0);
    EXPECT_FALSE(second.bDeleted);
    EXPECT_EQ(target.GetRenderEngineCount(), 1);
}

TEST_F(XRenderTargetTest, EngineMayDetachItselfFromItsFrame) {
    tagProbe probe;
    // Filled in before the engine is added, so the frame that detaches it finds a valid pointer.
    XProbeEngine* pEngine = nullptr;
    std::atomic<bool> bDetachAnswer{false};
    XRenderTarget target;
    ASSERT_TRUE(target.Initialize());
    // Detaches in the third frame, the one with n equal to 2. That frame still finishes and is
    // counted, hence exactly 3 frames below. A removal that waited for the running cycle would
    // block forever here, since the caller is that cycle.
    probe.onFrame = [&](int n) {
        if (n == 2)
            bDetachAnswer = pEngine->Detach();
    };
    auto pOwned = std::make_unique<XProbeEngine>(probe, target);
    pEngine = pOwned.get();
    ASSERT_TRUE(target.AddRenderEngine(std::move(pOwned)));
    // Polled, because the deletion happens after the frame has returned.
    EXPECT_TRUE(WaitUntil([&] { return probe.bDeleted.load(); }));
    EXPECT_TRUE(bDetachAnswer);
    EXPECT_EQ(probe.nFrames.load(), 3);
    EXPECT_EQ(probe.nDeleteThread.load(), target.GetThreadId());
}

TEST_F(XRenderTargetTest, ThrowingEngineDoesNotEndTheRenderThread) {
    tagProbe probe;
    std::atomic<int> nCalls{0};
    XRenderTarget target;
    ASSERT_TRUE(target.Initialize());
    probe.onFrame = [&](int) {
        // Calls 1, 3 and 5 throw while 2 and 4 complete, so five calls leave at least two counted
        // frames.
        if (++nCalls % 2 == 1)
            throw std::runtime_error("frame failed");
    };
    ASSERT_TRUE(target.AddRenderEngine(std::make_unique<XProbeEngine>(probe, target)));
    EXPECT_TRUE(WaitUntil([&] { return nCalls >= 5; })) << "the thread renders on after a throw";
    EXPECT_GE(probe.nFrames.load(), 2) << "every other frame completes";
}

TEST_F(XRenderTargetTest, SecondThreadGetsTheContextOnceTheFrameEnds) {
    const HWND h = Window(20);
    ASSERT_NE(h, nullptr);
    std::atomic<bool> bDrawing{false};
    std::atomic<bool> bFrameEnded{false};
    std::atomic<int64_t> nFrameEndMs{0};
    tagProbe probe;
    XRenderTarget target;
    target.RegisterWindow(h);
    ASSERT_TRUE(target.Initialize());
    probe.onFrame = [&](int n) {
        if (n != 0)
            return;  // one long frame; later cycles leave the context alone
        // A failed assertion in this lambda only leaves the lambda. The test itself then fails at
        // the wait for bDrawing.
        ASSERT_TRUE(target.MakeCurrent(h, true));
        bDrawing = true;
        glClear(GL_COLOR_BUFFER_BIT);
        // Long enough for the second thread to ask during the frame, and well within the second or
        // so that MakeCurrent waits.
        std::this_thread::sleep_for(200ms);
        target.SwapBuffers();
        // Set before the context is released. Set afterwards, the second thread could already hold
        // the context and still read false.
        bFrameEnded = true;
        nFrameEndMs = Xfn::GetHighResolutionTime();
        target.MakeCurrent(h, false);
    };
    ASSERT_TRUE(target.AddRenderEngine(std::make_unique<XProbeEngine>(probe, target)));
    // The second thread starts only once the frame holds the context, so its request surely meets
    // a taken one.
    ASSERT_TRUE(WaitUntil([&] { return bDrawing.load(); }));

    std::atomic<bool> bGot{false};
    std::atomic<bool> bEndedWhenGot{false};
    std::atomic<int64_t> nGotMs{0};
    std::thread asker([&] {
        bGot = target.MakeCurrent(h, true);
        nGotMs = Xfn::GetHighResolutionTime();
        bEndedWhenGot = bFrameEnded.load();
        if (bGot) {
            // The context is used briefly and then released by the thread that took it.
            glClear(GL_COLOR_BUFFER_BIT);
            target.MakeCurrent(h, false);
        }
    });
    asker.join();
    EXPECT_TRUE(bGot);
    EXPECT_TRUE(bEndedWhenGot) << "the context was handed over only after the frame";
    EXPECT_GE(nGotMs.load(), nFrameEndMs.load());
}

TEST_F(XRenderTargetTest, ContextHeldByAnotherThreadMakesMakeCurrentGiveUpAfterASecond) {
    XRenderTarget target;
    const HWND h = Window(20);
    ASSERT_NE(h, nullptr);
    target.RegisterWindow(h);
    ASSERT_TRUE(target.Initialize());
    std::atomic<bool> bHeld{false};
    std::atomic<bool> bLetGo{false};
    std::thread holder([&] {
        // Taken on a second thread that keeps it until told otherwise, so the call below cannot
        // succeed.
        bHeld = target.MakeCurrent(h, true);
        while (!bLetGo)
            std::this_thread::sleep_for(1ms);
        if (bHeld)
            target.MakeCurrent(h, false);
    });
    ASSERT_TRUE(WaitUntil([&] { return bHeld.load(); }));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(target.MakeCurrent(h, true));
    const auto waited = std::chrono::steady_clock::now() - start;
    // The holder is let go and joined before the results are checked, so the context is free for
    // the last two calls.
    bLetGo = true;
    holder.join();
    // MakeCurrent gives up after about one second. The 10 ms below that allow for timer rounding.
    EXPECT_GE(waited, 990ms);
    EXPECT_LT(waited, 5s);
    // Once let go, the context is free again.
    EXPECT_TRUE(target.MakeCurrent(h, true));
    EXPECT_TRUE(target.MakeCurrent(h, false));
}

TEST_F(XRenderTargetTest, UnregisteredWindowFailsAtOnce) {
    XRenderTarget target;
    const HWND h = Window(20);
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(target.Initialize());
    struct Case {
        const char* label;
        HWND hWnd;
        bool bMake;
    };
    const Case cases[] = {
        {"unregistered window, make", h, true},
        {"unregistered window, release", h, false},
        {"null window", nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(target.MakeCurrent(c.hWnd, c.bMake));
        // Well below the second spent waiting for a held context: with no entry for the window
        // there is nothing to wait for.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
    }
    EXPECT_FALSE(target.SwapBuffers()) << "no current context";
}

TEST_F(XRenderTargetTest, WindowDestroyedWhileRegisteredIsDropped) {
    XRenderTarget target;
    const HWND h = Window(20);
    ASSERT_NE(h, nullptr);
    target.RegisterWindow(h);
    ASSERT_TRUE(target.Initialize());
    // Proves that the context worked before the window died, so the failure below comes from the
    // destruction.
    ASSERT_TRUE(DrawFrame(target, h, 1, 0, 0));
    ASSERT_TRUE(Platform::DestroyWindow(h));
    const auto start = std::chrono::steady_clock::now();
    // This failing call is also what drops the entry, as the two checks after it show.
    EXPECT_FALSE(target.MakeCurrent(h, true));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms) << "a dead window is not waited for";
    EXPECT_EQ(target.GetContext(h), nullptr);
    // The dead window was the only one, so no other context could take over the shared role.
    EXPECT_EQ(target.GetSharedContext(), nullptr);
}

TEST_F(XRenderTargetTest, WindowDestroyedByAnotherClientWhileTheRenderThreadDrawsIsDropped) {
    const HWND hDying = Window(20);
    const HWND hLiving = Window(100);
    ASSERT_TRUE(hDying && hLiving);
    std::atomic<int> nLivingFrames{0};
    tagProbe probe;
    XRenderTarget target;
    target.RegisterWindow(hDying);
    target.RegisterWindow(hLiving);
    ASSERT_TRUE(target.Initialize());
    probe.onFrame = [&](int) {
        // The result is ignored because this is expected to fail once the window is gone.
        DrawFrame(target, hDying, 1, 0, 0);
        nLivingFrames += DrawFrame(target, hLiving, 0, 1, 0) ? 1 : 0;
        // Waits for the window system in each frame, so that the news of the destroyed window
        // reaches this process while the test only polls.
        Platform::SyncWindowSystem();
    };
    ASSERT_TRUE(target.AddRenderEngine(std::make_unique<XProbeEngine>(probe, target)));
    ASSERT_TRUE(WaitUntil([&] { return nLivingFrames >= 3; }));

    ASSERT_TRUE(Platform::Testing::DestroyFromAnotherClient(hDying));
    EXPECT_TRUE(WaitUntil([&] { return target.GetContext(hDying) == nullptr; }))
        << "the render target drops the dead window";
    // Counted after the drop, so the frames awaited next are drawn without the dead window's
    // entry.
    const int nFrames = nLivingFrames;
    EXPECT_TRUE(WaitUntil([&] { return nLivingFrames > nFrames + 3; })) << "the other window draws on";
    EXPECT_NE(target.GetContext(hLiving), nullptr);
}

// Another X client (its own display connection) that destroys windows of
// this process when the test says so.
class XWindowKiller {
public:
    // Opens the default display. The result is null if that fails, so check IsOpen before calling
    // Destroy or Sync.
    XWindowKiller() : m_pDisplay(XOpenDisplay(nullptr)) {}
    ~XWindowKiller() {
        if (m_pDisplay != nullptr)
            XCloseDisplay(m_pDisplay);
    }
    // Not copyable, because two owners would close the same connection twice.
    XWindowKiller(const XWindowKiller&) = delete;
    XWindowKiller& operator=(const XWindowKiller&) = delete;

    bool IsOpen() const { return m_pDisplay != nullptr; }
    void Destroy(HWND hWnd) {
        // Window is the Xlib type here, not the fixture's helper of that name. The call only
        // queues the request.
        XDestroyWindow(m_pDisplay, static_cast<Window>(Platform::NativeWindowId(hWnd)));
        // Sends the queued request now. Otherwise it could sit in the buffer and the random timing
        // would be lost.
        XFlush(m_pDisplay);
    }
    // Waits until the server has handled everything sent so far. False keeps events that have
    // already arrived.
    void Sync() { XSync(m_pDisplay, False); }

private:
    Display* m_pDisplay;
};

// A regression test for a crash: Mesa's software loader trusted the size of
// a window that another client had destroyed (an uninitialised answer to a
// failed geometry request) and rendered a frame of millions of pixels. Here
// three of four windows die at random moments of the render thread's frames
// (binding, drawing, swapping, releasing); each costs only itself.
TEST_F(XRenderTargetTest, WindowsDestroyedByAnotherClientAtRandomMomentsCostOnlyThemselves) {
    constexpr int kRounds = 8;
    constexpr int kWindows = 4;
    constexpr int kMaxPauseUs = 20000;  // between two destructions
    // A new seed for each run. The trace below puts it into failure messages so the same choices
    // can be repeated, though thread timing still differs.
    const unsigned nSeed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(nSeed));
    std::mt19937 random(nSeed);
    XWindowKiller killer;
    ASSERT_TRUE(killer.IsOpen());

    std::mutex drawnMutex;
    std::vector<HWND> drawn;  // what the render thread draws, under drawnMutex
    std::mutex countMutex;
    std::vector<std::pair<HWND, int>> frames;  // windows and their frames, under countMutex
    // Returns the number of frames drawn in the window, or 0 for one that is not in this round's
    // list.
    auto framesOf = [&](HWND h) {
        std::scoped_lock lock(countMutex);
        for (const auto& [w, n] : frames)
            if (w == h)
                return n;
        return 0;
    };
    tagProbe probe;
    XRenderTarget target;
    ASSERT_TRUE(target.Initialize());
    probe.onFrame = [&](int) {
        std::vector<HWND> windows;
        {
            // Copies the list and lets go of the lock before drawing, so the test can change the
            // list without waiting for a whole frame.
            std::scoped_lock lock(drawnMutex);
            windows = drawn;
        }
        for (HWND h : windows) {
            // A failed frame is skipped and not counted, so the counts show windows that were
            // really drawn.
            if (!DrawFrame(target, h, 0, 0.5f, 1))
                continue;
            std::scoped_lock lock(countMutex);
            for (auto& [w, n] : frames)
                if (w == h)
                    ++n;
        }
    };
    ASSERT_TRUE(target.AddRenderEngine(std::make_unique<XProbeEngine>(probe, target)));

    for (int nRound = 0; nRound < kRounds; ++nRound) {
        SCOPED_TRACE("round " + std::to_string(nRound));
        std::vector<HWND> windows;
        for (int i = 0; i < kWindows; ++i) {
            // The windows go to x = 20, 100, 180 and 260.
            windows.push_back(Window(20 + 80 * i));
            ASSERT_NE(windows.back(), nullptr);
            ASSERT_NE(target.RegisterWindow(windows.back()), nullptr);
        }
        {
            // The counters are set up before the windows are handed to the render thread, because
            // frames of a window that is not listed would not be counted.
            std::scoped_lock lock(countMutex);
            frames.clear();
            for (HWND h : windows)
                frames.emplace_back(h, 0);
        }
        {
            std::scoped_lock lock(drawnMutex);
            drawn = windows;
        }
        // Every window must have been drawn twice, so that each victim has a working context when
        // it dies.
        ASSERT_TRUE(WaitUntil([&] {
            for (HWND h : windows)
                if (framesOf(h) < 2)
                    return false;
            return true;
        })) << "every window draws";

        // Both ends are included, so this picks an index from 0 to 3. The other three windows
        // become the victims.
        const size_t nSurvivor = std::uniform_int_distribution<size_t>(0, kWindows - 1)(random);
        std::vector<HWND> victims;
        for (size_t i = 0; i < windows.size(); ++i)
            if (i != nSurvivor)
                victims.push_back(windows[i]);
        std::shuffle(victims.begin(), victims.end(), random);
        std::vector<int> pauses;
        // The pauses are drawn here and not in the killing thread, since the generator must not be
        // shared between threads. Three pauses of at most 20 ms add up to at most 60 ms.
        for (size_t i = 0; i < victims.size(); ++i)
            pauses.push_back(std::uniform_int_distribution<int>(0, kMaxPauseUs)(random));
        std::atomic<bool> bDone{false};
        std::thread killing([&] {
            for (size_t i = 0; i < victims.size(); ++i) {
                std::this_thread::sleep_for(std::chrono::microseconds(pauses[i]));
                killer.Destroy(victims[i]);
            }
            // After this the server has carried out all three destructions, so none is still on
            // its way when the thread ends.
            killer.Sync();
            bDone = true;
        });
        // Nothing is pumped meanwhile: the render thread goes on with windows
        // that are gone until the display's reports say so.
        killing.join();
        ASSERT_TRUE(bDone.load());
        // Two more frames must complete while the dead windows are still in the drawn list, which
        // shows that the render thread survives working on them.
        const int nDeadFrames = probe.nFrames.load();
        while (probe.nFrames.load() < nDeadFrames + 2)
            std::this_thread::sleep_for(1ms);

        const HWND hSurvivor = windows[nSurvivor];
        EXPECT_TRUE(WaitUntil([&] {
            for (HWND h : victims)
                if (target.GetContext(h) != nullptr)
                    return false;
            return true;
        })) << "each destroyed window leaves the render target";
        // Read after the victims have left the target, so the frames awaited next come from a
        // target that holds the survivor alone.
        const int nBefore = framesOf(hSurvivor);
        EXPECT_TRUE(WaitUntil([&] { return framesOf(hSurvivor) > nBefore + 3; })) << "the survivor draws on";
        EXPECT_NE(target.GetContext(hSurvivor), nullptr);

        // The survivor goes the ordinary way, while it is drawn.
        EXPECT_TRUE(Platform::DestroyWindow(hSurvivor));
        EXPECT_TRUE(WaitUntil([&] { return target.GetContext(hSurvivor) == nullptr; }));
        {
            // Empties the list before the next round, so its frames do not try this round's
            // windows again.
            std::scoped_lock lock(drawnMutex);
            drawn.clear();
        }
    }
    EXPECT_GT(probe.nFrames.load(), kRounds);
}

}  // namespace
}  // namespace Veltrane::QOV::GR
