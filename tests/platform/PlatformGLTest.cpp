/*
 * Exercises the platform's GL context layer against a real display: creating, sharing, binding,
 * swapping and deleting contexts, and what becomes of them when their window is resized, moved to
 * another parent or destroyed. The fixture makes small windows whose messages go to one log, and a
 * test then binds a context to a window, draws, reads pixels back and swaps. Pixels are checked in
 * two places: in the back buffer through GL before the swap, and in the window as the display
 * shows it after the swap. What a thread has current is state that carries from one call to the
 * next, so the order of bind, release and delete is part of what is tested. Several tests add a
 * second thread, because a context can be current on one thread at a time.
 */
#include "platform/PlatformGL.h"

#include "platform/PlatformWindow.h"
#include "platform/gdi/PlatformGdiWindow.h"
#include "tests/platform/DisplayTestSupport.h"

#include <GL/glew.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace Veltrane::QOV::Platform {
namespace {

using Testing::XMessageLog;

// Divisible by four, so that the quarter points used for sampling are whole pixels: 16 and 48.
constexpr int32_t kSide = 64;

// Equality compares alpha too, so expected colours must carry 255, the value both pixel readers
// put there.
struct tagRgba {
    uint8_t r, g, b, a;
    bool operator==(const tagRgba&) const = default;
};

// Reads from the back buffer of the current context, so it must run before SwapGLBuffers, after
// which GL leaves that buffer's content undefined. Here y counts from the bottom, unlike window
// coordinates. Alpha is reported as 255 whatever the buffer holds, which keeps comparisons to the
// colour channels.
tagRgba ReadPixel(int x, int y) {
    std::array<uint8_t, 4> px{};
    glReadBuffer(GL_BACK);
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    return {px[0], px[1], px[2], 255};
}

class PlatformGL : public ::testing::Test {
protected:
    // A fatal assertion here keeps the test body from running, so the tests can rely on GL being
    // available.
    void SetUp() override {
        QOV_REQUIRE_DISPLAY();
        ASSERT_TRUE(IsGLAvailable()) << "no GLX framebuffer configuration with RGBA, double buffer, depth 24";
    }

    // Returns null if creation fails, and callers must check for that. Otherwise it waits for the
    // first WM_PAINT before handing the window out. Windows all sit at y = 20, so tests that need
    // two pass different x values: 20 and 120 leave 36 pixels between windows 64 wide.
    HWND NewWindow(int32_t x) {
        tagXWindowCreate create;
        create.x = x;
        create.y = 20;
        create.nWidth = kSide;
        create.nHeight = kSide;
        const HWND h = CreateWindow(create, m_log.Proc());
        if (h != nullptr)
            m_log.WaitFor(h, WM_PAINT);
        return h;
    }

    // One log serves several windows of a test, which is why waiting on it takes the handle as
    // well as the message.
    XMessageLog m_log;
};

TEST_F(PlatformGL, ConfigurationHasRgbaDoubleBufferDepthAndStencil) {
    tagXGLConfigInfo info;
    ASSERT_TRUE(GetGLConfigInfo(info));
    EXPECT_GE(info.nRedBits, 8);
    EXPECT_GE(info.nGreenBits, 8);
    EXPECT_GE(info.nBlueBits, 8);
    EXPECT_GE(info.nDepthBits, 24);
    EXPECT_GE(info.nStencilBits, 8) << "Mesa offers stencil; the no-stencil fallback is for displays without";
    EXPECT_TRUE(info.bDoubleBuffer);
    EXPECT_FALSE(info.bStereo);
    EXPECT_NE(info.nVisualId, 0u);
    // Stereo is optional on a display, so zero is a good answer and just a negative count fails.
    EXPECT_GE(CountStereoGLConfigs(), 0);
    EXPECT_NE(GetGLProcAddress("glGenBuffers"), nullptr);
    EXPECT_EQ(GetGLProcAddress(nullptr), nullptr);
}

// Uploads a texture through one context and draws it through a second one that shares with the
// first but belongs to another window. A third context without sharing is the counter-check.
TEST_F(PlatformGL, TextureMadeInOneWindowsContextDrawsInAnotherWindow) {
    const HWND hA = NewWindow(20);
    const HWND hB = NewWindow(120);
    ASSERT_NE(hA, nullptr);
    ASSERT_NE(hB, nullptr);
    const HGLRC hFirst = CreateGLContext(hA, nullptr);
    ASSERT_NE(hFirst, nullptr);
    const HGLRC hShared = CreateGLContext(hB, hFirst);
    ASSERT_NE(hShared, nullptr);
    // Made for the same window as hShared, so the missing share is the one difference between the
    // two when the texture is looked up later.
    const HGLRC hAlone = CreateGLContext(hB, nullptr);
    ASSERT_NE(hAlone, nullptr);

    // Texels bottom-up: red, green / blue, white.
    const uint8_t kTexels[] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    ASSERT_TRUE(MakeGLCurrent(hA, hFirst));
    EXPECT_EQ(GetCurrentGLContext(), hFirst);
    EXPECT_EQ(GetCurrentGLWindow(), hA);
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    // The default minifying filter expects mipmaps, and with level 0 alone the texture would be
    // incomplete and not be sampled. Nearest filtering also keeps the four texels from blending,
    // so exact colours can be compared.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, kTexels);
    // The upload has to be complete before another context uses the texture.
    glFinish();
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    ASSERT_TRUE(ReleaseGLCurrent());
    EXPECT_EQ(GetCurrentGLContext(), nullptr);

    ASSERT_TRUE(MakeGLCurrent(hB, hShared));
    // The name was generated and bound in hFirst; hShared can know it through the share alone.
    EXPECT_TRUE(glIsTexture(tex));
    glViewport(0, 0, kSide, kSide);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, tex);
    // Replace mode outputs the texel itself; the default would multiply it by the current colour.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    // With both matrices at identity, the corners at -1 and 1 cover the whole viewport, so each of
    // the 2 x 2 texels fills 32 x 32 pixels.
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex2f(-1, -1);
    glTexCoord2f(1, 0);
    glVertex2f(1, -1);
    glTexCoord2f(1, 1);
    glVertex2f(1, 1);
    glTexCoord2f(0, 1);
    glVertex2f(-1, 1);
    glEnd();
    glFinish();
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    struct Case {
        const char* label;
        int x, y;
        tagRgba expected;
    };
    // Each point is the middle of one texel's square. For (48, 16) the texture coordinate is about
    // 0.76 across and 0.26 up, which picks the second texel of the first row, green.
    const Case kCases[] = {
        {"bottom left", kSide / 4, kSide / 4, {255, 0, 0, 255}},
        {"bottom right", 3 * kSide / 4, kSide / 4, {0, 255, 0, 255}},
        {"top left", kSide / 4, 3 * kSide / 4, {0, 0, 255, 255}},
        {"top right", 3 * kSide / 4, 3 * kSide / 4, {255, 255, 255, 255}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        const tagRgba got = ReadPixel(c.x, c.y);
        EXPECT_EQ(got, c.expected) << int(got.r) << "," << int(got.g) << "," << int(got.b);
    }
    // The swap comes after the reads, since it gives up the back buffer they look at.
    EXPECT_TRUE(SwapGLBuffers(hB));

    // A context made without the share sees no such texture.
    ASSERT_TRUE(MakeGLCurrent(hB, hAlone));
    EXPECT_FALSE(glIsTexture(tex));
    ASSERT_TRUE(ReleaseGLCurrent());

    EXPECT_TRUE(DeleteGLContext(hAlone));
    EXPECT_TRUE(DeleteGLContext(hShared));
    EXPECT_TRUE(DeleteGLContext(hFirst));
    EXPECT_FALSE(DeleteGLContext(hFirst)) << "a second delete is refused";
    EXPECT_TRUE(DestroyWindow(hA));
    EXPECT_TRUE(DestroyWindow(hB));
}

// The two threads advance in lockstep through nStage: the worker binds and draws, this thread
// tries to take the context and fails, the worker releases, and this thread then succeeds.
TEST_F(PlatformGL, ContextHeldByOneThreadIsRefusedToAnotherUntilReleased) {
    const HWND h = NewWindow(220);
    ASSERT_NE(h, nullptr);
    const HGLRC hCtx = CreateGLContext(h, nullptr);
    ASSERT_NE(hCtx, nullptr);

    std::mutex mutex;
    std::condition_variable cv;
    int nStage = 0;  // 1: the worker holds the context, 2: it may release, 3: released
    // Returns false on timeout, so a stuck partner does not block the waiter for ever. Comparing
    // with >= lets a thread that arrives late pass a stage that has already gone by.
    auto waitStage = [&](int n) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, std::chrono::milliseconds(Testing::kWaitMs), [&] { return nStage >= n; });
    };
    // The stage changes under the mutex, so a waiter cannot miss the notification between testing
    // the stage and going to sleep.
    auto setStage = [&](int n) {
        std::lock_guard lock(mutex);
        nStage = n;
        cv.notify_all();
    };
    // The worker records its failures here and this thread checks the flag after the join.
    std::atomic<bool> bWorkerOk{true};
    std::thread worker([&] {
        if (!MakeGLCurrent(h, hCtx))
            bWorkerOk = false;
        glClearColor(0, 1, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glFinish();
        setStage(1);
        // Keeps the context current on the worker while the other thread makes its attempts to
        // bind and delete it.
        waitStage(2);
        if (!ReleaseGLCurrent() || GetCurrentGLContext() != nullptr)
            bWorkerOk = false;
        setStage(3);
    });
    ASSERT_TRUE(waitStage(1));
    // Timed because a refusal must come back at once; blocking until the worker lets go would also
    // be wrong, even if the call then failed.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(MakeGLCurrent(h, hCtx)) << "current on the worker";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << "refused at once";
    EXPECT_FALSE(DeleteGLContext(hCtx)) << "current on another thread";
    // The refused calls must not leave a half-made binding on this thread.
    EXPECT_EQ(GetCurrentGLContext(), nullptr);
    setStage(2);
    ASSERT_TRUE(waitStage(3));
    worker.join();
    EXPECT_TRUE(bWorkerOk);

    ASSERT_TRUE(MakeGLCurrent(h, hCtx));
    EXPECT_EQ(GetCurrentGLContext(), hCtx);
    // This thread has drawn nothing yet, so green at (32, 32) can come from the worker's clear
    // alone. The read must precede the red clear below.
    const tagRgba got = ReadPixel(kSide / 2, kSide / 2);
    EXPECT_EQ(got, (tagRgba{0, 255, 0, 255})) << "the worker's frame is in the shared back buffer";
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    EXPECT_EQ(ReadPixel(1, 1), (tagRgba{255, 0, 0, 255}));
    EXPECT_TRUE(SwapGLBuffers(h));
    EXPECT_TRUE(DeleteGLContext(hCtx)) << "current here: released and deleted";
    EXPECT_EQ(GetCurrentGLContext(), nullptr);
    EXPECT_TRUE(DestroyWindow(h));
}

TEST_F(PlatformGL, SwitchingContextsFreesThePreviousOneForOtherThreads) {
    const HWND hA = NewWindow(20);
    const HWND hB = NewWindow(120);
    ASSERT_NE(hA, nullptr);
    ASSERT_NE(hB, nullptr);
    const HGLRC hCtxA = CreateGLContext(hA, nullptr);
    const HGLRC hCtxB = CreateGLContext(hB, hCtxA);
    ASSERT_NE(hCtxA, nullptr);
    ASSERT_NE(hCtxB, nullptr);
    ASSERT_TRUE(MakeGLCurrent(hA, hCtxA));
    // There is no release in between: binding hCtxB has to let go of hCtxA by itself, which the
    // other thread then proves by taking hCtxA.
    ASSERT_TRUE(MakeGLCurrent(hB, hCtxB));
    EXPECT_EQ(GetCurrentGLContext(), hCtxB);
    bool bOther = false;
    // The thread is joined within the same statement, so a plain bool is enough for its result.
    // The && releases the context just when binding it worked.
    std::thread([&] {
        bOther = MakeGLCurrent(hA, hCtxA) && ReleaseGLCurrent();
    }).join();
    EXPECT_TRUE(bOther);
    // One context may draw into another window too.
    ASSERT_TRUE(MakeGLCurrent(hA, hCtxB));
    EXPECT_EQ(GetCurrentGLWindow(), hA);
    ASSERT_TRUE(ReleaseGLCurrent());
    EXPECT_TRUE(ReleaseGLCurrent()) << "nothing current is success";
    EXPECT_TRUE(DeleteGLContext(hCtxB));
    EXPECT_TRUE(DeleteGLContext(hCtxA));
    EXPECT_TRUE(DestroyWindow(hA));
    EXPECT_TRUE(DestroyWindow(hB));
}

// GLEW looks up its entry points through the current context, so the context must be bound before
// glewInit.
TEST_F(PlatformGL, ExtensionLoaderInitialisesOnACurrentContext) {
    const HWND h = NewWindow(20);
    ASSERT_NE(h, nullptr);
    const HGLRC hCtx = CreateGLContext(h, nullptr);
    ASSERT_TRUE(MakeGLCurrent(h, hCtx));
    // Must be set before glewInit. It makes GLEW load entry points even for extensions the driver
    // does not list.
    glewExperimental = GL_TRUE;
    const GLenum nInit = glewInit();
    EXPECT_EQ(nInit, static_cast<GLenum>(GLEW_OK)) << glewGetErrorString(nInit);
    EXPECT_TRUE(GLEW_VERSION_2_0);
    // These names are function pointers that GLEW fills in, so they are null until initialisation
    // has found them.
    EXPECT_NE(glGenBuffers, nullptr);
    EXPECT_NE(glCreateShader, nullptr);
    EXPECT_NE(glGenFramebuffers, nullptr);
    EXPECT_TRUE(DeleteGLContext(hCtx));
    EXPECT_TRUE(DestroyWindow(h));
}

// Draws into a window that is never shown, which can work as a render target just if its surface
// exists without the window being on screen.
TEST_F(PlatformGL, HiddenWindowServesAsOffScreenTarget) {
    tagXWindowCreate create;
    create.nWidth = 32;
    create.nHeight = 16;
    create.bVisible = false;
    const HWND h = CreateWindow(create, m_log.Proc());
    ASSERT_NE(h, nullptr);
    const HGLRC hCtx = CreateGLContext(h, nullptr);
    ASSERT_TRUE(MakeGLCurrent(h, hCtx));
    glViewport(0, 0, 32, 16);
    glClearColor(1, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glFinish();
    // The last pixel of the 32 x 16 area, so the surface must have its full size although the
    // window is hidden.
    EXPECT_EQ(ReadPixel(31, 15), (tagRgba{255, 255, 0, 255}));
    EXPECT_TRUE(DeleteGLContext(hCtx));
    EXPECT_TRUE(DestroyWindow(h));
}

// A share group's number names it for the process's life: contexts made to
// share have their first one's, a new context never has an old number, and
// the group lives while one of its contexts does.
TEST_F(PlatformGL, ShareGroupNumbersFollowSharingAndNeverReturn) {
    const HWND h = NewWindow(20);
    ASSERT_NE(h, nullptr);
    // Zero stands for no group, which is why the numbers of real groups are checked against it
    // below.
    EXPECT_EQ(GetCurrentGLShareGroup(), 0u) << "no context current";
    const HGLRC hFirst = CreateGLContext(h, nullptr);
    const HGLRC hShared = CreateGLContext(h, hFirst);
    const HGLRC hOther = CreateGLContext(h, nullptr);
    ASSERT_TRUE(hFirst != nullptr && hShared != nullptr && hOther != nullptr);
    // The group is read from whichever context is current, so each one is bound first. The last
    // one stays bound afterwards, and the caller releases it before deleting contexts.
    auto groupOf = [&](HGLRC hRC) {
        EXPECT_TRUE(MakeGLCurrent(h, hRC));
        return GetCurrentGLShareGroup();
    };
    const uint64_t nFirst = groupOf(hFirst), nShared = groupOf(hShared), nOther = groupOf(hOther);
    EXPECT_NE(nFirst, 0u);
    EXPECT_EQ(nShared, nFirst);
    EXPECT_NE(nOther, nFirst);
    EXPECT_TRUE(ReleaseGLCurrent());
    // The context that founded the group goes first, to show that the group's life does not hang
    // on it.
    EXPECT_TRUE(DeleteGLContext(hFirst));
    EXPECT_TRUE(IsGLShareGroupLive(nFirst)) << "its second context lives";
    EXPECT_TRUE(DeleteGLContext(hShared));
    EXPECT_FALSE(IsGLShareGroupLive(nFirst));
    EXPECT_TRUE(IsGLShareGroupLive(nOther));
    EXPECT_FALSE(IsGLShareGroupLive(0));
    // Created after the first group has ended, so a number that was handed out again would show up
    // in the comparisons that follow.
    const HGLRC hNew = CreateGLContext(h, nullptr);
    ASSERT_NE(hNew, nullptr);
    const uint64_t nNew = groupOf(hNew);
    EXPECT_NE(nNew, nFirst);
    EXPECT_NE(nNew, nOther);
    EXPECT_TRUE(ReleaseGLCurrent());
    EXPECT_TRUE(DeleteGLContext(hNew));
    EXPECT_TRUE(DeleteGLContext(hOther));
    EXPECT_TRUE(DestroyWindow(h));
}

TEST_F(PlatformGL, BadArgumentsFailWithoutTouchingGL) {
    const HWND h = NewWindow(20);
    ASSERT_NE(h, nullptr);
    const HGLRC hCtx = CreateGLContext(h, nullptr);
    ASSERT_NE(hCtx, nullptr);
    // Gives hBogus an address that is real but was not returned by CreateGLContext, so the calls
    // must recognise a context by other means than following the pointer.
    int nNotAContext = 0;
    const HGLRC hBogus = reinterpret_cast<HGLRC>(&nNotAContext);  // never dereferenced
    const HWND hNoWindow = WindowFromNativeId(0x7FFFFFF0);
    EXPECT_FALSE(MakeGLCurrent(nullptr, hCtx));
    EXPECT_FALSE(MakeGLCurrent(h, nullptr));
    EXPECT_FALSE(MakeGLCurrent(h, hBogus));
    EXPECT_FALSE(MakeGLCurrent(hNoWindow, hCtx));
    EXPECT_EQ(CreateGLContext(h, hBogus), nullptr);
    // A handle that names no window is refused here, while a null window is accepted further down:
    // null means no window yet.
    EXPECT_EQ(CreateGLContext(hNoWindow, nullptr), nullptr);
    EXPECT_FALSE(SwapGLBuffers(nullptr));
    EXPECT_FALSE(SwapGLBuffers(hNoWindow));
    EXPECT_FALSE(DeleteGLContext(nullptr));
    EXPECT_FALSE(DeleteGLContext(hBogus));
    // None of the refused calls may have bound anything on this thread.
    EXPECT_EQ(GetCurrentGLContext(), nullptr);
    const HGLRC hNoWindowYet = CreateGLContext(nullptr, hCtx);
    EXPECT_NE(hNoWindowYet, nullptr) << "a context needs no window until it is made current";
    EXPECT_TRUE(DeleteGLContext(hNoWindowYet));
    EXPECT_TRUE(DeleteGLContext(hCtx));
    EXPECT_TRUE(DestroyWindow(h));
}

// Destroys the window through the platform while its context is current, then goes on using that
// context up to its release and deletion.
TEST_F(PlatformGL, WindowDestroyedUnderACurrentContextDoesNotEndTheProcess) {
    const HWND h = NewWindow(20);
    ASSERT_NE(h, nullptr);
    const HGLRC hCtx = CreateGLContext(h, nullptr);
    ASSERT_NE(hCtx, nullptr);
    ASSERT_TRUE(MakeGLCurrent(h, hCtx));
    glClear(GL_COLOR_BUFFER_BIT);
    ASSERT_TRUE(SwapGLBuffers(h));

    ASSERT_TRUE(DestroyWindow(h));
    ASSERT_TRUE(SyncWindowSystem());
    // The context still names the dead window: drawing must not take the process down.
    glClear(GL_COLOR_BUFFER_BIT);
    glFinish();
    // Swapping and binding need the live window and must fail, yet the release below still has to
    // work, since it is the way to let go of the context.
    EXPECT_FALSE(SwapGLBuffers(h));
    EXPECT_FALSE(MakeGLCurrent(h, hCtx));
    EXPECT_EQ(GetCurrentGLContext(), hCtx) << "a failed make-current leaves the old binding";
    EXPECT_TRUE(ReleaseGLCurrent());
    EXPECT_TRUE(SyncWindowSystem());
    EXPECT_TRUE(DeleteGLContext(hCtx));

    // The context can go on with a new window.
    const HWND h2 = NewWindow(20);
    ASSERT_NE(h2, nullptr);
    // hCtx was deleted above, so this part runs on a new context as well as a new window.
    const HGLRC hCtx2 = CreateGLContext(h2, nullptr);
    ASSERT_TRUE(MakeGLCurrent(h2, hCtx2));
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    EXPECT_EQ(ReadPixel(2, 2), (tagRgba{0, 0, 255, 255}));
    EXPECT_TRUE(DeleteGLContext(hCtx2));
    EXPECT_TRUE(DestroyWindow(h2));
}

// What the display shows at (x, y) of the window, read by another client.
bool WindowPixel(HWND hWnd, int x, int y, tagRgba& out) {
    // Opens a connection of its own, so what it reads is what the display server holds and not
    // state kept in this process. Coordinates count from the window's top left corner.
    Display* pDisplay = XOpenDisplay(nullptr);
    if (pDisplay == nullptr)
        return false;
    XImage* pImage = XGetImage(pDisplay, static_cast<::Window>(NativeWindowId(hWnd)), x, y, 1, 1, AllPlanes, ZPixmap);
    if (pImage != nullptr) {
        // The pixel is taken as red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7, so
        // 0x00FF00 becomes {0, 255, 0, 255}.
        const unsigned long px = XGetPixel(pImage, 0, 0);
        out = {static_cast<uint8_t>((px >> 16) & 0xFF), static_cast<uint8_t>((px >> 8) & 0xFF),
               static_cast<uint8_t>(px & 0xFF), 255};
        XDestroyImage(pImage);
    }
    XCloseDisplay(pDisplay);
    return pImage != nullptr;
}

// GL draws into a surface of the platform's own; the swap is what shows the
// frame in the window, at whatever size the window has at the time.
TEST_F(PlatformGL, SwapShowsTheFrameInTheWindowAtEverySize) {
    const HWND h = NewWindow(20);
    ASSERT_NE(h, nullptr);
    const HGLRC hCtx = CreateGLContext(h, nullptr);
    ASSERT_NE(hCtx, nullptr);
    struct Case {
        const char* label;
        int32_t w, h;
        tagRgba colour;
    };
    // The sizes are 64 x 64, 128 x 96, 32 x 16 and 32 x 16 again. Each round has its own colour,
    // so a frame left over from the round before cannot pass for the new one.
    const Case cases[] = {
        {"first size", kSide, kSide, {255, 0, 0, 255}},
        {"grown", 2 * kSide, 3 * kSide / 2, {0, 255, 0, 255}},
        {"shrunk", kSide / 2, kSide / 4, {0, 0, 255, 255}},
        {"the same size again", kSide / 2, kSide / 4, {255, 255, 0, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(SetClientSize(h, c.w, c.h));
        ASSERT_TRUE(SyncWindowSystem());
        // Bound after the resize and released at the end of the round, so every round starts a new
        // binding at the window's current size.
        ASSERT_TRUE(MakeGLCurrent(h, hCtx));
        glViewport(0, 0, c.w, c.h);
        glClearColor(c.colour.r / 255.0f, c.colour.g / 255.0f, c.colour.b / 255.0f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        // For the grown window this is (127, 95), a pixel that a surface still 64 x 64 would not
        // have.
        EXPECT_EQ(ReadPixel(c.w - 1, c.h - 1), c.colour) << "the far corner exists at the new size";
        ASSERT_TRUE(SwapGLBuffers(h));
        // X keeps requests in order within one connection but not between two, and WindowPixel
        // reads over another one, so the swap has to be through first.
        ASSERT_TRUE(SyncWindowSystem());
        // Opposite corners together show that the frame covers the whole window. The colour is
        // uniform, so the different direction of y in GL and in the window does not matter.
        for (const auto& [x, y] : {std::pair{0, 0}, std::pair{c.w - 1, c.h - 1}}) {
            tagRgba shown{};
            ASSERT_TRUE(WindowPixel(h, x, y, shown));
            EXPECT_EQ(shown, c.colour) << "at " << x << ", " << y;
        }
        EXPECT_TRUE(ReleaseGLCurrent());
    }
    EXPECT_TRUE(DeleteGLContext(hCtx));
    EXPECT_TRUE(DestroyWindow(h));
}

TEST_F(PlatformGL, WindowDestroyedByAnotherClientUnderACurrentContextIsDropped) {
    const HWND h = NewWindow(20);
    ASSERT_NE(h, nullptr);
    const HGLRC hCtx = CreateGLContext(h, nullptr);
    ASSERT_TRUE(MakeGLCurrent(h, hCtx));
    glClear(GL_COLOR_BUFFER_BIT);
    ASSERT_TRUE(SwapGLBuffers(h));
    // Taken before the window goes, so the later comparison counts just the errors that arise from
    // here on.
    const uint64_t nErrorsBefore = GetWindowSystemErrorCount();

    ASSERT_TRUE(Testing::DestroyFromAnotherClient(h));
    // Nothing is pumped: drawing on goes through the dead window until the
    // display's error reports mark it gone, and none of that ends the process.
    bool bRefused = false;
    const auto start = std::chrono::steady_clock::now();
    // The refusal may take several rounds to arrive. The ten second limit turns a refusal that
    // never comes into a failed expectation instead of a hang.
    while (!bRefused && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
        glClear(GL_COLOR_BUFFER_BIT);
        bRefused = !SwapGLBuffers(h);
        SyncWindowSystem();
    }
    EXPECT_TRUE(bRefused);
    EXPECT_GT(GetWindowSystemErrorCount(), nErrorsBefore);
    EXPECT_FALSE(IsWindow(h));
    EXPECT_FALSE(MakeGLCurrent(h, hCtx));
    // This client did not destroy the window, yet its procedure must still be told of the end.
    // There is no DestroyWindow call in this test for the same reason.
    EXPECT_TRUE(m_log.WaitFor(h, WM_NCDESTROY));
    EXPECT_TRUE(ReleaseGLCurrent());
    EXPECT_TRUE(DeleteGLContext(hCtx));
    EXPECT_TRUE(SyncWindowSystem());
}

TEST_F(PlatformGL, RenderThreadSurvivesItsWindowsBeingDestroyedWhileItDraws) {
    // Each round: a render thread draws and swaps as fast as it can while this
    // thread destroys the window; the thread sees the swap fail and cleans up.
    constexpr int kRounds = 8;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        // The x positions run 20, 90, 160, 230 and then repeat, so windows of successive rounds,
        // 64 wide, do not overlap.
        const HWND h = NewWindow(20 + 70 * (round % 4));
        ASSERT_NE(h, nullptr);
        const HGLRC hCtx = CreateGLContext(h, nullptr);
        ASSERT_NE(hCtx, nullptr);
        std::atomic<int> nFrames{0};
        std::atomic<bool> bCleanEnd{false};
        // The loop has one way out, a failed swap, so the join below depends on the swap being
        // refused once the window is destroyed. If binding fails, the thread returns and bCleanEnd
        // stays false.
        std::thread render([&] {
            if (!MakeGLCurrent(h, hCtx))
                return;
            for (;;) {
                glClearColor(float(nFrames % 2), 0, 0, 1);
                glClear(GL_COLOR_BUFFER_BIT);
                if (!SwapGLBuffers(h))
                    break;
                ++nFrames;
            }
            // Cleaning up happens on the thread that holds the context; deleting is tried just
            // after a successful release.
            bCleanEnd = ReleaseGLCurrent() && DeleteGLContext(hCtx);
        });
        const auto start = std::chrono::steady_clock::now();
        // Three frames prove that the thread is in the middle of drawing when the window is
        // destroyed. If it never gets that far, the time limit ends the wait and the frame count
        // below fails.
        while (nFrames < 3 && std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(DestroyWindow(h));
        render.join();
        EXPECT_GE(nFrames.load(), 3);
        EXPECT_TRUE(bCleanEnd);
    }
    EXPECT_TRUE(SyncWindowSystem());
}

// The pixel at (x, y) of the window as the display shows it, or nothing.
std::optional<std::array<uint8_t, 4>> ShownPixel(HWND h, int32_t x, int32_t y) {
    // Asks for a rectangle of one pixel. A rectangle clipped away counts as success with no bytes,
    // so the size is tested too before indexing. The order is blue, green, red, alpha: a red pixel
    // comes back as {0, 0, 255, 255}.
    tagXWindowPixels px;
    if (!ReadWindowPixels(h, RECT{x, y, x + 1, y + 1}, px) || px.bgra.size() != 4)
        return std::nullopt;
    return std::array<uint8_t, 4>{px.bgra[0], px.bgra[1], px.bgra[2], px.bgra[3]};
}

// Clears the current context's window to a colour and swaps.
void DrawAndSwap(HWND h, float r, float g, float b) {
    // The clear goes to whatever context is current and h is used for the swap alone, so the
    // caller must have bound a context to h.
    glClearColor(r, g, b, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    SwapGLBuffers(h);
}

TEST_F(PlatformGL, WindowPixelsAreWhatGLSwappedClippedToTheWindow) {
    const HWND h = NewWindow(20);
    ASSERT_NE(h, nullptr);
    const HGLRC hCtx = CreateGLContext(h, nullptr);
    ASSERT_TRUE(MakeGLCurrent(h, hCtx));
    // Left half red, right half blue.
    glViewport(0, 0, kSide, kSide);
    // glClear ignores the viewport but obeys the scissor rectangle, so this is what confines each
    // colour to its half.
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, kSide / 2, kSide);
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glScissor(kSide / 2, 0, kSide / 2, kSide);
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    ASSERT_TRUE(SwapGLBuffers(h));

    tagXWindowPixels px;
    // A rectangle over the right edge and the bottom is cut to the window.
    ASSERT_TRUE(ReadWindowPixels(h, RECT{kSide / 2 - 2, kSide - 3, kSide + 40, kSide + 40}, px));
    // The request was (30, 61) to (104, 104). Cut to the 64 x 64 window it leaves 34 columns by 3
    // rows, or 408 bytes at four bytes a pixel.
    EXPECT_EQ(px.rect.left, kSide / 2 - 2);
    EXPECT_EQ(px.rect.top, kSide - 3);
    EXPECT_EQ(px.rect.right, kSide);
    EXPECT_EQ(px.rect.bottom, kSide);
    const int32_t w = px.rect.right - px.rect.left;
    ASSERT_EQ(px.bgra.size(), static_cast<size_t>(w * 3 * 4));
    for (int32_t row = 0; row < 3; ++row)
        for (int32_t col = 0; col < w; ++col) {
            SCOPED_TRACE(testing::Message() << row << "," << col);
            const uint8_t* p = &px.bgra[(static_cast<size_t>(row) * w + col) * 4];
            // Column 0 of the result is x = 30 in the window, so columns 0 and 1 are the last red
            // ones and column 2, at x = 32, is the first blue one.
            const bool bRed = col < 2;
            EXPECT_EQ(p[0], bRed ? 0 : 255);  // blue
            EXPECT_EQ(p[1], 0);
            EXPECT_EQ(p[2], bRed ? 255 : 0);  // red
            EXPECT_EQ(p[3], 255);
        }
    // The screen shows the same at the window's place.
    int32_t sx = kSide / 2 - 2, sy = kSide - 3;
    // Converts sx and sy in place from window to screen coordinates.
    ASSERT_TRUE(ClientToScreen(h, sx, sy));
    tagXWindowPixels screen;
    ASSERT_TRUE(ReadScreenPixels(RECT{sx, sy, sx + w, sy + 3}, screen));
    EXPECT_EQ(screen.bgra, px.bgra);
    ASSERT_TRUE(ReadScreenPixels(RECT{-10, -10, 2, 1}, screen));
    EXPECT_EQ(screen.rect.left, 0) << "clipped to the screen";
    // Of the rectangle from (-10, -10) to (2, 1), two pixels in one row lie on the screen.
    EXPECT_EQ(screen.bgra.size(), 2u * 1 * 4);
    // Outside the window: empty, not a failure.
    ASSERT_TRUE(ReadWindowPixels(h, RECT{kSide + 1, 0, kSide + 9, 8}, px));
    EXPECT_TRUE(px.bgra.empty());
    // A hidden window has no pixels to read.
    ASSERT_TRUE(ShowWindow(h, false));
    EXPECT_FALSE(ReadWindowPixels(h, RECT{0, 0, 4, 4}, px));
    EXPECT_FALSE(ReadWindowPixels(nullptr, RECT{0, 0, 4, 4}, px));
    ReleaseGLCurrent();
    DeleteGLContext(hCtx);
    DestroyWindow(h);
}

TEST_F(PlatformGL, ReparentedWindowKeepsDrawingWithItsCurrentContext) {
    const HWND hFormA = NewWindow(20);
    const HWND hFormB = NewWindow(120);
    ASSERT_NE(hFormA, nullptr);
    ASSERT_NE(hFormB, nullptr);
    tagXWindowCreate create;
    // The panel starts as a child of the parking window, so it can have a context and a first
    // frame before it belongs to a form.
    create.hParent = GetParkingWindow();  // made before it is placed
    create.x = 8;
    create.y = 8;
    create.nWidth = 32;
    create.nHeight = 32;
    const HWND hPanel = CreateWindow(create, m_log.Proc());
    ASSERT_NE(hPanel, nullptr);
    const HGLRC hCtx = CreateGLContext(hPanel, nullptr);
    ASSERT_TRUE(MakeGLCurrent(hPanel, hCtx));
    DrawAndSwap(hPanel, 1, 0, 0);  // drawn while parked: nothing to see yet
    EXPECT_FALSE(ShownPixel(hPanel, 4, 4).has_value());

    struct tagStep {
        const char* label;
        HWND hParent;
        float r, g, b;
        std::array<uint8_t, 4> before, after;  // BGRA before the new frame (the old one), after it
    };
    // Each step's before colour is the after colour of the step above it; the first one is the red
    // drawn while parked. The bytes are in BGRA order, so yellow is {0, 255, 255, 255}.
    const std::vector<tagStep> kSteps = {
        {"placed on form A", hFormA, 0, 1, 0, {0, 0, 255, 255}, {0, 255, 0, 255}},
        {"moved to form B", hFormB, 0, 0, 1, {0, 255, 0, 255}, {255, 0, 0, 255}},
        {"back to A", hFormA, 1, 1, 0, {255, 0, 0, 255}, {0, 255, 255, 255}},
    };
    for (const tagStep& step : kSteps) {
        SCOPED_TRACE(step.label);
        ASSERT_TRUE(SetParent(hPanel, step.hParent));
        m_log.PumpFor(10);
        // The context stays current and its surface is the same: a swap shows the last frame again.
        EXPECT_EQ(GetCurrentGLContext(), hCtx);
        EXPECT_EQ(GetCurrentGLWindow(), hPanel);
        // Nothing has been drawn since the move, so this shows whether the surface came through
        // the change of parent with its picture.
        ASSERT_TRUE(SwapGLBuffers(hPanel));
        const auto before = ShownPixel(hPanel, 4, 4);
        ASSERT_TRUE(before.has_value());
        EXPECT_EQ(*before, step.before);
        DrawAndSwap(hPanel, step.r, step.g, step.b);
        const auto after = ShownPixel(hPanel, 4, 4);
        ASSERT_TRUE(after.has_value());
        EXPECT_EQ(*after, step.after);
        int32_t x = 0, y = 0;
        // Both origins are converted to screen coordinates; their difference must stay at the (8,
        // 8) given at creation, so a new parent does not shift the panel.
        ASSERT_TRUE(ClientToScreen(hPanel, x, y));
        int32_t px = 0, py = 0;
        ASSERT_TRUE(ClientToScreen(step.hParent, px, py));
        EXPECT_EQ(x - px, 8);
        EXPECT_EQ(y - py, 8);
    }
    ReleaseGLCurrent();
    DeleteGLContext(hCtx);
    // The last step left the panel on form A, so destroying the form has to take the panel with
    // it. The check below relies on that.
    DestroyWindow(hFormA);
    DestroyWindow(hFormB);
    EXPECT_FALSE(IsWindow(hPanel));
}

TEST_F(PlatformGL, RenderThreadDrawsIntoAPanelMovedBetweenFormsWhileThePumpFilters) {
    // The UI thread pumps through a filter and moves the panel between two
    // forms; a render thread draws and swaps into the panel all the while.
    const HWND hFormA = NewWindow(20);
    const HWND hFormB = NewWindow(120);
    ASSERT_NE(hFormA, nullptr);
    ASSERT_NE(hFormB, nullptr);
    tagXWindowCreate create;
    create.hParent = hFormA;
    create.x = 4;
    create.y = 4;
    create.nWidth = 40;
    create.nHeight = 40;
    std::atomic<int> nDispatched{0};
    const HWND hPanel = CreateWindow(create, [&](MSG& m) -> LRESULT {
        if (m.message == WM_APP)
            ++nDispatched;
        return 0;
    });
    ASSERT_NE(hPanel, nullptr);
    std::atomic<int> nFiltered{0};
    // Counts the message and returns false, which lets it go on to the window procedure; the two
    // counters can match just because of this.
    const uint64_t nFilter = AddMessageFilter([&](MSG& m) {
        if (m.message == WM_APP)
            ++nFiltered;
        return false;
    });
    const HGLRC hCtx = CreateGLContext(hPanel, nullptr);
    ASSERT_NE(hCtx, nullptr);
    std::atomic<bool> bStop{false};
    std::atomic<int> nFrames{0};
    std::thread render([&] {
        if (!MakeGLCurrent(hPanel, hCtx))
            return;
        while (!bStop) {
            glClearColor(float(nFrames % 2), 0.5f, 0, 1);
            glClear(GL_COLOR_BUFFER_BIT);
            // A failed swap does not end the loop, it merely is not counted. The message is posted
            // in either case, which keeps the pump busy during the moves.
            if (SwapGLBuffers(hPanel))
                ++nFrames;
            PostMessage(hPanel, WM_APP, 0, 0);
        }
        ReleaseGLCurrent();
    });
    // At least 20 moves, each after new frames were drawn into the panel where it was.
    const auto start = std::chrono::steady_clock::now();
    // Each pass waits for two more frames before it moves the panel, so 20 passes mean at least 40
    // frames, the number expected below. Both loops share one 20 second limit.
    for (int i = 0; i < 20 && std::chrono::steady_clock::now() - start < std::chrono::seconds(20); ++i) {
        const int nBefore = nFrames;
        while (nFrames < nBefore + 2 && std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
            PumpMessages(1);
        // Even passes go to form B and odd ones to form A. The panel was created on A, so each
        // call is a real change of parent.
        ASSERT_TRUE(SetParent(hPanel, i % 2 == 0 ? hFormB : hFormA));
    }
    const int nAtStop = nFrames;
    bStop = true;
    render.join();
    // The render thread has ended, so no more messages are posted. The queue is emptied before the
    // counters are compared, as a message still waiting would be missing from them.
    while (PumpMessages(20) > 0) {
    }
    EXPECT_GE(nAtStop, 40);
    EXPECT_GT(nDispatched.load(), 0);
    EXPECT_EQ(nFiltered.load(), nDispatched.load());
    EXPECT_TRUE(RemoveMessageFilter(nFilter));
    EXPECT_TRUE(DeleteGLContext(hCtx));
    DestroyWindow(hFormA);
    DestroyWindow(hFormB);
    EXPECT_TRUE(SyncWindowSystem());
}

}  // namespace
}  // namespace Veltrane::QOV::Platform
