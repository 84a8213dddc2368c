/*
 * Drives the chart engine with real windows and OpenGL, mostly with its render thread running
 * beside the test thread. A typical case creates windows, adds a view for each, hands over layers
 * and a scale source, then pumps messages until something the render thread wrote shows the
 * expected state. The layers are the probes: they count frames, read pixels back or call the
 * engine from inside a frame, and pass results through atomics or under a mutex. Views own their
 * layers, so a layer pointer is good only until its view is destroyed. Scale sources and counters
 * are locals of the test body, so the views using them have to go before it ends.
 */
#include "Source/QOVtacchart/XTacchartEngine.h"

#include "Source/QOVtacchart/XImageProcessLayer.h"

#include "Source/QOVgr/XRenderTarget.h"
#include "Source/QOVgr/XgrGlobal.h"
#include "Source/QOVtacchart/XTacchartScaleSource.h"
#include "Source/QOVtacchart/XTacchartView.h"
#include "foundation/XGlobal.h"
#include "platform/PlatformDisplay.h"
#include "platform/PlatformGL.h"
#include "platform/PlatformWindow.h"
#include "platform/gdi/PlatformGdi.h"
#include "platform/gdi/PlatformGdiWindow.h"
#include "tests/Source/QOVtacchart/TacchartTestSupport.h"
#include "tests/platform/DisplayTestSupport.h"
#include "tests/support/TestProcess.h"
#include "tests/support/TestTemp.h"
#include "tests/support/TestWait.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include <unistd.h>

#if QOV_HUB_EXPECT

namespace Veltrane::QOV::TACCHART {
namespace {

using Testing::tagRGBA;
using Testing::XCountingLayer;
using Testing::XTestScale;

using QovTest::ThreadCount;

// Pumps the display until the condition holds or the time is up.
template <class F>
bool WaitUntil(F f)
{
    return QovTest::PumpUntil(f);
}

// Owns the engine and the windows of one test. A test that detaches the engine itself has to set
// m_pEngine to null, or TearDown would detach it a second time.
class XEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QOV_REQUIRE_DISPLAY();
        ASSERT_TRUE(Platform::IsGLAvailable());
        XString strError;
        m_pEngine = XTacchartEngine::Create(strError);
        ASSERT_NE(m_pEngine, nullptr) << static_cast<const char*>(strError);
    }
    void TearDown() override
    {
        // The pointer is null when SetUp stopped before creating an engine or when the test has
        // already detached it; gtest calls TearDown in both cases.
        if (m_pEngine != nullptr)
            m_pEngine->Detach();  // the render thread clears and deletes it
        // Windows go after the engine, because its views were created on these handles.
        for (HWND h : m_windows)
            Platform::DestroyWindow(h);
    }
    // Creates a window that TearDown will destroy. A null handle is not recorded but is still
    // returned, so the caller has to check it.
    HWND Window(int x, int y, int w, int h)
    {
        const HWND hWnd = Platform::Testing::CreateShownWindow(m_log, x, y, w, h);
        if (hWnd != nullptr)
            m_windows.push_back(hWnd);
        return hWnd;
    }
    // Handed to each window at creation. As a member it is still alive when TearDown destroys
    // them.
    Platform::Testing::XMessageLog m_log;
    std::vector<HWND> m_windows;
    XTacchartEngine* m_pEngine = nullptr;
};

// The blocks build on one another: view ids count up from 0 over the whole test, and later checks
// rely on which views earlier blocks created or destroyed.
TEST_F(XEngineTest, EngineCases)
{
    ASSERT_TRUE(m_pEngine->Initialize());
    const HWND w1 = Window(10, 10, 120, 80), w2 = Window(150, 10, 120, 80), w3 = Window(290, 10, 120, 80);
    ASSERT_TRUE(w1 && w2 && w3);
    XSmartPtr<XTestScale> scale(new XTestScale(10.0, 0.5));
    XTacchartScaleSource source;
    source.AppendScale(scale);

    XTacchartView* v0 = m_pEngine->AddView(w1);
    XTacchartView* v1 = m_pEngine->AddView(w2);
    ASSERT_TRUE(v0 && v1);
    EXPECT_EQ(v0->GetDrawArgs()->m_nViewId, 0);
    EXPECT_EQ(v1->GetDrawArgs()->m_nViewId, 1);
    // Atomic because the layer is deleted on the render thread while this thread reads the count.
    std::atomic<int> nDeleted{0};
    v1->AddLayer(new XCountingLayer(true, &nDeleted));
    v1->SetScaleSource(&source);
    // No Invalidate is needed here: adding the layer and setting the source are enough to get the
    // view drawn. Waiting also proves that the render thread is at work before it is asked to
    // delete the view.
    ASSERT_TRUE(WaitUntil([&] { return v1->IsInitialized(); }));
    {
        SCOPED_TRACE("a known view comes back deleted by the render thread");
        EXPECT_TRUE(m_pEngine->DestoryView(v1));
        // Read without waiting, so DestoryView may return only after the render thread has
        // finished the deletion.
        EXPECT_EQ(nDeleted.load(), 1);
        EXPECT_NE(XCountingLayer::s_lastDeleter.load(), std::this_thread::get_id());
        EXPECT_EQ(m_pEngine->GetViewByID(1), nullptr);
        EXPECT_EQ(scale->GetCacheCount(), 0) << "its caches went with it";
    }
    {
        SCOPED_TRACE("an unknown view: false at once, nothing deleted");
        XTacchartView foreign(nullptr);
        EXPECT_FALSE(m_pEngine->DestoryView(&foreign));
        EXPECT_FALSE(m_pEngine->DestoryView(nullptr));
        // v1 now points at freed memory. The engine can only look the address up in its list;
        // reading through it before the lookup would be a use after free.
        EXPECT_FALSE(m_pEngine->DestoryView(v1)) << "already gone";
    }
    // The window can take a new view once its old one is gone. Id 1 stays empty and the new view
    // gets 2.
    XTacchartView* v2 = m_pEngine->AddView(w2);
    EXPECT_EQ(v2->GetDrawArgs()->m_nViewId, 2) << "ids are not reused";
    EXPECT_EQ(m_pEngine->GetViewByID(2), v2);
    EXPECT_EQ(m_pEngine->GetView(w1), v0);
    EXPECT_EQ(m_pEngine->GetView(w3), nullptr);
    {
        SCOPED_TRACE("a never-dirty view is never initialised");
        XTacchartView* v3 = m_pEngine->AddView(w3);
        // A negative check can only wait a while: a slow machine might hide a failure here but
        // cannot cause a false one.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(v3->IsInitialized());
        v3->Invalidate();
        EXPECT_TRUE(WaitUntil([&] { return v3->IsInitialized(); }));
    }
    {
        SCOPED_TRACE("messages");
        EXPECT_FALSE(m_pEngine->PreTranslateMessage(nullptr));
        MSG msg{};
        // A handle that belongs to none of the windows made here, so the search for a view has to
        // end without a match.
        msg.hwnd = reinterpret_cast<HWND>(0x7777);
        msg.message = WM_LBUTTONDOWN;
        EXPECT_FALSE(m_pEngine->PreTranslateMessage(&msg)) << "no view of that window";
        msg.hwnd = w1;
        EXPECT_TRUE(m_pEngine->PreTranslateMessage(&msg)) << "the view's answer";
    }
    std::atomic<int> nCleared{0};
    // Three views are alive at this point (v0, v2 and v3), but only two carry a counting layer,
    // hence the expected 2.
    v0->AddLayer(new XCountingLayer(true, &nCleared));
    v2->AddLayer(new XCountingLayer(true, &nCleared));
    // Has to happen inside the body, since the layers' destructors write to the local nCleared.
    // The count is read right afterwards, so Detach must not return before the views are deleted.
    m_pEngine->Detach();
    m_pEngine = nullptr;
    EXPECT_EQ(nCleared.load(), 2) << "Clear deleted every view";
}

TEST_F(XEngineTest, DestroyWithoutRunningRenderThreadDeletesHere)
{
    // The engine is registered but the render target may not run yet: the
    // call must come back either way.
    const HWND w = Window(10, 10, 100, 80);
    ASSERT_NE(w, nullptr);
    XTacchartView* v = m_pEngine->AddView(w);
    std::atomic<int> nDeleted{0};
    v->AddLayer(new XCountingLayer(true, &nDeleted));
    EXPECT_TRUE(m_pEngine->DestoryView(v));
    // The count is complete as soon as the call returns. Which thread did the deletion is not
    // checked, unlike in EngineCases.
    EXPECT_EQ(nDeleted.load(), 1);
}

/// Asks the engine to destroy its own view from the render thread, once.
class XSelfDestroyLayer : public GR::XRenderLayer {
public:
    // Keeps a reference to the test's own view variable, not a copy, so that variable has to
    // outlive the layer.
    XSelfDestroyLayer(XTacchartEngine* pEngine, XTacchartView*& pView) : m_pEngine(pEngine), m_pView(pView) {}
    bool Initialize() override
    {
        SetInitialized(true);
        return true;
    }
    bool Render(GR::XDrawArgs*) override
    {
        // -1 means not asked yet. The first frame stores 0 or 1, and as neither is below zero,
        // later frames do not ask again.
        if (m_nResult.load() < 0)
            m_nResult = m_pEngine->DestoryView(m_pView) ? 1 : 0;
        return true;
    }
    XTacchartEngine* m_pEngine;
    XTacchartView*& m_pView;
    std::atomic<int> m_nResult{-1};
};

TEST_F(XEngineTest, DestroyOnTheRenderThreadIsRefused)
{
    ASSERT_TRUE(m_pEngine->Initialize());
    const HWND w = Window(10, 10, 100, 80);
    ASSERT_NE(w, nullptr);
    XSmartPtr<XTestScale> scale(new XTestScale(10.0, 0.5));
    XTacchartScaleSource source;
    source.AppendScale(scale);
    XTacchartView* v = m_pEngine->AddView(w);
    auto* layer = new XSelfDestroyLayer(m_pEngine, v);
    // From here the view owns the layer. The test may read m_nResult through its pointer until the
    // view is destroyed below.
    v->AddLayer(layer);
    v->SetScaleSource(&source);
    ASSERT_TRUE(WaitUntil([&] { return layer->m_nResult.load() >= 0; }));
    EXPECT_EQ(layer->m_nResult.load(), 0) << "it would wait for itself";
    EXPECT_EQ(m_pEngine->GetViewByID(0), v) << "nothing was queued";
    // The same call succeeds from the test thread, so the refusal depended on the calling thread
    // and not on the view. It also removes the view before the local source goes out of scope.
    EXPECT_TRUE(m_pEngine->DestoryView(v));
}

/// Draws a quad in the screen pass: red into the window, green into a
/// capture buffer (a framebuffer object bound); counts both kinds of frame
/// and, once, asks for a capture from the render thread itself.
class XQuadLayer : public GR::XRenderLayer {
public:
    // The far edges are exclusive once drawn: the quad fills columns 20 to 59 and rows 30 to 69,
    // which is why the test samples kX1 - 1 and kY1 - 1.
    static constexpr int kX0 = 20, kY0 = 30, kX1 = 60, kY1 = 70;  // window pixels, y down
    XQuadLayer(XTacchartEngine* pEngine, XTacchartView*& pView) : m_pEngine(pEngine), m_pView(pView) {}
    bool Initialize() override
    {
        SetInitialized(true);
        return true;
    }
    bool RenderOrthoMode(GR::XDrawArgs*) override
    {
        // The window's own framebuffer has the name 0 in OpenGL, so any other binding means the
        // frame goes to a capture buffer. The layer needs no hint from the engine to tell the two
        // apart.
        GLint nFramebuffer = 0;
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &nFramebuffer);
        const bool bCapture = nFramebuffer != 0;
        ++(bCapture ? m_nCaptureFrames : m_nWindowFrames);
        if (m_bAskOnce.exchange(false))
            m_bRefused = m_pEngine->CaptureView(m_pView, nullptr, 100) == nullptr;
        glDisable(GL_TEXTURE_2D);
        glDisable(GL_DEPTH_TEST);
        glColor3ub(bCapture ? 0 : 255, bCapture ? 255 : 0, 0);
        glBegin(GL_QUADS);
        glVertex2i(kX0, kY0), glVertex2i(kX1, kY0), glVertex2i(kX1, kY1), glVertex2i(kX0, kY1);
        glEnd();
        // Colour and depth test are context state that outlasts this call. Without the reset,
        // later drawing in the same context would inherit the quad's colour and run without depth
        // testing.
        glColor3d(1.0, 1.0, 1.0);
        glEnable(GL_DEPTH_TEST);
        return true;
    }
    XTacchartEngine* m_pEngine;
    XTacchartView*& m_pView;
    // Written on whichever thread draws the frame and read by the test, hence atomic.
    std::atomic<int> m_nCaptureFrames{0}, m_nWindowFrames{0};
    std::atomic<bool> m_bAskOnce{false}, m_bRefused{false};
};

// The window's pixel as the display shows it (0x00BBGGRR).
Platform::COLORREF WindowPixel(HWND hWnd, int x, int y)
{
    // Reads what has really reached the window, not the GL back buffer. When no device context can
    // be had the result is CLR_INVALID, which a polling caller takes as "not red yet".
    Platform::HDC dc = Platform::GetDC(hWnd);
    if (dc == nullptr)
        return Platform::CLR_INVALID;
    const Platform::COLORREF c = Platform::GetPixel(dc, x, y);
    Platform::ReleaseDC(hWnd, dc);
    return c;
}

// Tiles of 10 degrees at 0.1 degrees a pixel, so a tile is 100 pixels wide at ratio 1. The scale
// is declared before the source and is therefore destroyed after it.
struct tagCaptureSetup {
    XSmartPtr<XTestScale> scale{new XTestScale(10.0, 0.1)};
    XTacchartScaleSource source;
    tagCaptureSetup() { source.AppendScale(scale); }
};

TEST_F(XEngineTest, CaptureIsServedByTheRenderThreadAndLeavesTheWindowAlone)
{
    ASSERT_TRUE(m_pEngine->Initialize());
    constexpr int kW = 200, kH = 150;
    const HWND w = Window(10, 100, kW, kH);
    ASSERT_NE(w, nullptr);
    tagCaptureSetup setup;
    XTacchartView* v = m_pEngine->AddView(w);
    // The window got its size before the view existed, so the view is told here. The capture is
    // later expected to have exactly this size.
    v->OnSize(0, kW, kH);
    auto* layer = new XQuadLayer(m_pEngine, v);
    v->AddLayer(layer);
    ASSERT_TRUE(v->SetScaleSource(&setup.source));
    constexpr Platform::COLORREF kRed = 0x000000FF;
    // (40, 50) is the middle of the quad, well away from its edges.
    ASSERT_TRUE(WaitUntil([&] { return WindowPixel(w, 40, 50) == kRed; })) << "the window shows the red quad";

    // Taken before the capture, so the later wait for a higher count can only end with a further
    // window frame.
    const int nWindowFrames = layer->m_nWindowFrames.load();
    std::shared_ptr<const tagXTacchartCapture> c = m_pEngine->CaptureView(v, nullptr, 5000);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(c->bDrawn);
    EXPECT_EQ(layer->m_nCaptureFrames.load(), 1);
    ASSERT_EQ(c->nWidth, kW);
    ASSERT_EQ(c->nHeight, kH);
    // Four bytes a pixel in the order blue, green, red, alpha, with no padding between rows. Pixel
    // (40, 50) starts at (50 * 200 + 40) * 4 = 40160.
    const auto at = [&](int x, int y) { return &c->bgra[(static_cast<size_t>(y) * kW + x) * 4]; };
    // Two opposite corner pixels and the middle. A picture upside down would have the quad in rows
    // 80 to 119 and miss all three; a shift by one pixel would lose at least one corner.
    for (const auto& [x, y] : {std::pair{XQuadLayer::kX0, XQuadLayer::kY0}, std::pair{XQuadLayer::kX1 - 1, XQuadLayer::kY1 - 1},
                              std::pair{40, 50}}) {
        SCOPED_TRACE(testing::Message() << x << ", " << y);
        EXPECT_EQ(at(x, y)[0], 0);
        EXPECT_EQ(at(x, y)[1], 255) << "rows top-down, the quad where the window has it";
        EXPECT_EQ(at(x, y)[2], 0);
        EXPECT_EQ(at(x, y)[3], 255);
    }
    EXPECT_NE(at(XQuadLayer::kX1 + 1, XQuadLayer::kY1 + 1)[1], 255) << "outside the quad";
    // The window's next frame follows (the capture marked the view dirty),
    // and the capture's own picture never reached the window.
    ASSERT_TRUE(WaitUntil([&] { return layer->m_nWindowFrames.load() > nWindowFrames; }));
    EXPECT_EQ(WindowPixel(w, 40, 50), kRed);

    // A view that is not dirty is served too.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Two equal counts 50 ms apart show that the view is idle, so the next capture cannot merely
    // ride along with a window frame that was due anyway.
    const int nFramesBefore = layer->m_nWindowFrames.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(layer->m_nWindowFrames.load(), nFramesBefore) << "idle";
    EXPECT_NE(m_pEngine->CaptureView(v, nullptr, 5000), nullptr);
    EXPECT_EQ(layer->m_nCaptureFrames.load(), 2);

    // Refused: null view, a view not listed, and on the render thread (it would wait for itself).
    EXPECT_EQ(m_pEngine->CaptureView(nullptr, nullptr, 100), nullptr);
    XTacchartView foreign(nullptr);
    EXPECT_EQ(m_pEngine->CaptureView(&foreign, nullptr, 100), nullptr);
    layer->m_bAskOnce = true;
    // An idle view draws no frames, so without this the layer would never get to see the request.
    v->Invalidate();
    ASSERT_TRUE(WaitUntil([&] { return !layer->m_bAskOnce.load(); }));
    EXPECT_TRUE(layer->m_bRefused.load());
    EXPECT_TRUE(m_pEngine->DestoryView(v));
}

TEST_F(XEngineTest, CaptureWithoutRenderThreadIsDrawnByTheCaller)
{
    // The engine is never initialised: no render thread comes.
    constexpr int kW = 120, kH = 90;
    const HWND w = Window(10, 100, kW, kH);
    ASSERT_NE(w, nullptr);
    tagCaptureSetup setup;
    XTacchartView* v = m_pEngine->AddView(w);
    v->OnSize(0, kW, kH);
    auto* layer = new XQuadLayer(m_pEngine, v);
    v->AddLayer(layer);
    {
        SCOPED_TRACE("no map scale yet: served, nothing drawn");
        // A capture has two levels of outcome: a null pointer means it was not served, while
        // bDrawn false means it was served but the view had nothing to draw. Without a scale the
        // layer is not even called.
        std::shared_ptr<const tagXTacchartCapture> c = m_pEngine->CaptureView(v, nullptr, 1000);
        ASSERT_NE(c, nullptr);
        EXPECT_FALSE(c->bDrawn);
        EXPECT_EQ(layer->m_nCaptureFrames.load(), 0);
    }
    ASSERT_TRUE(v->SetScaleSource(&setup.source));
    std::shared_ptr<const tagXTacchartCapture> c = m_pEngine->CaptureView(v, nullptr, 1000);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(c->bDrawn);
    EXPECT_EQ(layer->m_nCaptureFrames.load(), 1);
    EXPECT_EQ(layer->m_nWindowFrames.load(), 0) << "only the capture's frame";
    // The green byte of pixel (30, 40), inside the quad: (40 * 120 + 30) * 4 + 1 = 19321.
    EXPECT_EQ(c->bgra[(static_cast<size_t>(40) * kW + 30) * 4 + 1], 255);
    EXPECT_TRUE(m_pEngine->DestoryView(v));
}

// Uses no fixture, because SetUp would create an engine before the log is redirected to the test's
// file.
TEST(XEngineLog, BothLogLinesReachTheLogFile)
{
    QOV_REQUIRE_DISPLAY();
    // The process id keeps test processes running at the same time out of each other's file.
    const std::string strLog = (QovTest::TempRoot() / ("tacchart_engine_" + std::to_string(::getpid()) + ".log")).string();
    // A file left by an earlier process with the same id could already hold the expected lines and
    // let the test pass without any logging.
    std::remove(strLog.c_str());
    ::setenv("XTRACESINK_LOG", strLog.c_str(), 1);
    Xfn::Uninitialize();  // the next record loads the log writer afresh, writing to that file
    XString strError;
    XTacchartEngine* pEngine = XTacchartEngine::Create(strError);
    ASSERT_NE(pEngine, nullptr);
    ASSERT_TRUE(pEngine->Initialize());
    // The file is closed right after this, so the line from Clear has to be written before Detach
    // returns.
    pEngine->Detach();
    Xfn::Uninitialize();  // closes the file
    ::unsetenv("XTRACESINK_LOG");
    std::ifstream in(strLog);
    std::string line, text;
    while (std::getline(in, line))
        text += line + "\n";
    // The search text takes in the record's number, tabs and function name, so a change to any of
    // these in the log fails the test even if the message stays the same.
    EXPECT_NE(text.find("XTacchartEngine:57\tVeltrane::QOV::TACCHART::XTacchartEngine::Initialize\t"
                        "XTacchartEngine::Initialize OK"), std::string::npos) << text;
    EXPECT_NE(text.find("XTacchartEngine:148\tVeltrane::QOV::TACCHART::XTacchartEngine::Clear\t"
                        "XTacchartEngine::Clear OK"), std::string::npos) << text;
    std::remove(strLog.c_str());
}

/// Reads the frame back in the screen pass (before the cross) with the draw
/// state it was drawn with, once the view's cache holds every listed tile.
class XCaptureLayer : public GR::XRenderLayer {
public:
    explicit XCaptureLayer(XTestScale& scale) : m_scale(scale) {}
    bool Initialize() override
    {
        SetInitialized(true);
        return true;
    }
    bool RenderOrthoMode(GR::XDrawArgs* pBase) override
    {
        auto* pArgs = static_cast<XTacchartDrawArgs*>(pBase);
        const XTacchartScaleCache* c = m_scale.GetCache(pArgs);
        // Complete means that this view has a cache, no request is outstanding and at least as
        // many tiles are held as keys are listed. The last condition rules out an empty list, for
        // which 0 >= 0 would pass.
        const bool bComplete = c != nullptr && m_scale.GetRequestCount(pArgs) == 0 &&
                               m_scale.GetTileCount(pArgs) >= c->m_mapKeys.GetCount() && c->m_mapKeys.GetCount() > 0;
        const GR::XViewport vp = pArgs->GetViewport();
        std::vector<uint8_t> px(static_cast<size_t>(vp.m_nWidth) * vp.m_nHeight * 3);
        glReadBuffer(GL_BACK);
        // Packs rows without gaps to match the size of px. With the default alignment of 4, a
        // width whose three bytes a pixel do not add up to a multiple of 4 would get padded rows
        // and overrun the buffer.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, vp.m_nWidth, vp.m_nHeight, GL_RGB, GL_UNSIGNED_BYTE, px.data());
        const XTacchartDrawArgs::tagCurrent current = pArgs->GetCurrent();
        // Locked only after the slow read-back, so the test thread is not held up by it. The
        // fields the test polls change together under this lock.
        std::scoped_lock lock(m_mutex);
        // Tiles can arrive between this frame's tile pass and this read: the
        // picture is whole only when the previous frame, of the same state,
        // already found every tile.
        const bool bSettled = bComplete && m_bWasComplete && SameState(current, m_current);
        // Has to follow the computation of bSettled, which still needs the previous frame's
        // values. If frame 1 lacks tiles and frames 2 and 3 have them all in the same state, only
        // frame 3 counts as settled.
        m_bWasComplete = bComplete;
        m_px = std::move(px);
        m_current = current;
        m_vp = vp;
        m_bComplete = bSettled;
        ++m_nFrames;
        // A view draws only when dirty, so an unsettled picture has to ask for the next frame
        // itself. Once settled it stops asking and the view can go idle.
        if (!bSettled)
            pArgs->Invalidate();
        return true;
    }
    static bool SameState(const XTacchartDrawArgs::tagCurrent& a, const XTacchartDrawArgs::tagCurrent& b)
    {
        // Exact comparison is intended: the slightest move between two frames means that their
        // pictures may need different tiles.
        return a.center.x == b.center.x && a.center.y == b.center.y && a.pixelSize.x == b.pixelSize.x &&
               a.pixelSize.y == b.pixelSize.y && a.azimuth.rad == b.azimuth.rad;
    }
    XTestScale& m_scale;
    std::mutex m_mutex;
    // Three bytes a pixel, bottom row first, as glReadPixels delivers them.
    std::vector<uint8_t> m_px;
    XTacchartDrawArgs::tagCurrent m_current;
    GR::XViewport m_vp;
    bool m_bComplete = false;
    bool m_bWasComplete = false;
    int m_nFrames = 0;
};

TEST_F(XEngineTest, TwoViewsDrawTheirOwnPictures)
{
    ASSERT_TRUE(m_pEngine->Initialize());
    constexpr int kW = 240, kH = 160;
    const HWND w1 = Window(10, 100, kW, kH), w2 = Window(300, 100, kW, kH), w0 = Window(600, 100, 50, 50);
    ASSERT_TRUE(w1 && w2 && w0);
    {
        // A first view brings up GL, whose driver starts threads of its own.
        XTacchartView* pWarm = m_pEngine->AddView(w0);
        pWarm->Invalidate();
        ASSERT_TRUE(WaitUntil([&] { return pWarm->IsInitialized(); }));
        ASSERT_TRUE(m_pEngine->DestoryView(pWarm));
    }
    // Counted after the warm-up view was drawn, so the render thread and the driver's threads are
    // already included. What comes on top belongs to the two views below.
    const int nThreads0 = ThreadCount();
    XSmartPtr<XTestScale> scale(new XTestScale(10.0, 0.1));
    XTacchartScaleSource source;
    source.AppendScale(scale);
    // Both views share one scale but differ in centre, zoom and rotation. The first shows 24 x 16
    // degrees at 0.1 degrees a pixel, the second 12 x 8 degrees at 0.05, turned by 30.
    struct tagSetup {
        HWND hWnd;
        XVertex2<double> centre;
        double ratio, azimuthDeg;
        XTacchartView* pView = nullptr;
        XCaptureLayer* pCapture = nullptr;
    } setups[] = {{w1, {5.0, 5.0}, 1.0, 0.0}, {w2, {-20.0, 10.0}, 2.0, 30.0}};
    for (tagSetup& s : setups) {
        s.pView = m_pEngine->AddView(s.hWnd);
        s.pView->OnSize(0, kW, kH);
        s.pCapture = new XCaptureLayer(*scale);
        s.pView->AddLayer(s.pCapture);
        ASSERT_TRUE(s.pView->SetScaleSource(&source));
        s.pView->SetRatio(s.ratio);
        s.pView->GetDrawArgs()->SetAzimuth(XAngle::FromDegree(s.azimuthDeg));
        ASSERT_TRUE(s.pView->SetGeoToCenter(0, s.centre));
    }
    for (tagSetup& s : setups)
        ASSERT_TRUE(WaitUntil([&] {
            XImageProcessLayer* p = s.pView->GetImageLayer();
            return p != nullptr && p->IsInitialized();
        }));
    // A layer is marked initialised just before it starts its worker.
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == nThreads0 + 4; }))
        << ThreadCount() - nThreads0 << " new threads; want a loader thread and an image-layer worker a view";
    for (tagSetup& s : setups) {
        SCOPED_TRACE(s.azimuthDeg);
        // A settled picture alone is not enough, as it could date from before the view was moved;
        // centre and azimuth have to match as well. The azimuth gets a tolerance because it is
        // converted to radians and back.
        ASSERT_TRUE(WaitUntil([&] {
            std::scoped_lock lock(s.pCapture->m_mutex);
            return s.pCapture->m_bComplete && s.pCapture->m_current.center.x == s.centre.x &&
                   std::fabs(s.pCapture->m_current.azimuth.deg() - s.azimuthDeg) < 1e-9;
        })) << "the view's tiles never all arrived";
    }
    EXPECT_EQ(ThreadCount(), nThreads0 + 4) << "still one loader and one worker a view after the first frames";
    int64_t nTiles = 0;
    for (tagSetup& s : setups) {
        SCOPED_TRACE(s.azimuthDeg);
        std::scoped_lock lock(s.pCapture->m_mutex);
        const XTacchartDrawArgs::tagCurrent& c = s.pCapture->m_current;
        const double p = 0.1 / s.ratio, a = XAngle::FromDegree(s.azimuthDeg).rad;
        ASSERT_NEAR(c.pixelSize.x, p, 1e-15);
        ASSERT_EQ(s.pCapture->m_vp.m_nWidth, kW);
        int nCompared = 0, nWrong = 0;
        // Every fifth pixel in both directions gives 48 * 32 = 1536 samples, of which more than
        // 500 have to remain after those near tile edges are dropped.
        for (int sy = 1; sy < kH; sy += 5)
            for (int sx = 1; sx < kW; sx += 5) {
                // The test's own screen -> geographic formula.
                const double wx = sx - kW / 2.0, wy = (kH - sy - 1.0) - kH / 2.0;
                const double gx = wx * std::cos(-a) - wy * std::sin(-a), gy = wx * std::sin(-a) + wy * std::cos(-a);
                const double lon = gx * p + s.centre.x, lat = gy * p + s.centre.y;
                // Fractional tile column and row, counted from -180 and -90 degrees. The first
                // view's centre (5, 5) gives 18.5 and 9.5, that is column 18, row 9.
                const double fc = (lon + 180.0) / 10.0, fr = (lat + 90.0) / 10.0;
                // Distance to the nearest tile edge in screen pixels: the smallest fraction times
                // 10 degrees, divided by the pixel size. A fraction of 0.5 at 0.1 degrees a pixel
                // is 50 pixels; a point exactly on an edge gives 0 and is skipped.
                const double edge = std::min({fc - std::floor(fc), std::ceil(fc) - fc, fr - std::floor(fr),
                                              std::ceil(fr) - fr}) * 10.0 / p;
                if (edge < 2.0)
                    continue;  // clear of tile edges
                const tagRGBA want = XTestScale::ColorOf(static_cast<int>(std::floor(fr)), static_cast<int>(std::floor(fc)));
                // sy counts from the top while the rows are stored from the bottom, so sy = 1 is
                // read from row 158.
                const uint8_t* got = &s.pCapture->m_px[(static_cast<size_t>(kH - 1 - sy) * kW + sx) * 3];
                ++nCompared;
                if (std::abs(got[0] - want.r) > 3 || std::abs(got[1] - want.g) > 3 || std::abs(got[2] - want.b) > 3)
                    ++nWrong;
            }
        EXPECT_GT(nCompared, 500);
        EXPECT_EQ(nWrong, 0) << "of " << nCompared;
        ASSERT_GT(scale->GetTileCount(s.pView->GetDrawArgs()), 0);
        // A tile that both views need counts twice, once in each cache. Equality with the load
        // count therefore rules out repeated loads as well as tiles dropped after loading.
        nTiles += scale->GetTileCount(s.pView->GetDrawArgs());
    }
    EXPECT_EQ(scale->GetCacheCount(), 2) << "one cache a view";
    EXPECT_EQ(scale->m_nLoads.load(), nTiles) << "every tile loaded once, into its own view's cache";
    for (tagSetup& s : setups)
        EXPECT_TRUE(m_pEngine->DestoryView(s.pView));
    EXPECT_EQ(scale->GetCacheCount(), 0);
    EXPECT_EQ(scale->GetMemoryBytes(), 0);
}

// A stress test: this thread moves, turns, zooms and resizes two views as fast as it can while
// their tiles load and frames are drawn. It checks for survival and clean release, not for
// pictures.
TEST_F(XEngineTest, NavigatingWhileLoadersAndRenderThreadRun)
{
    ASSERT_TRUE(m_pEngine->Initialize());
    const HWND w1 = Window(10, 300, 200, 150), w2 = Window(250, 300, 200, 150);
    ASSERT_TRUE(w1 && w2);
    XSmartPtr<XTestScale> scale(new XTestScale(5.0, 0.05));
    scale->m_nLoadSleepUs = 2000;  // so that views are destroyed mid-load
    XTacchartScaleSource source;
    source.AppendScale(scale);
    XTacchartView* views[2] = {m_pEngine->AddView(w1), m_pEngine->AddView(w2)};
    for (XTacchartView* v : views) {
        v->OnSize(0, 200, 150);
        v->AddLayer(new XCountingLayer);
        ASSERT_TRUE(v->SetScaleSource(&source));
        v->SetRenderCycleOn(true);
    }
    std::mt19937 rng(25);
    std::uniform_real_distribution<double> d(-179.0, 179.0);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int n = 0;
    while (std::chrono::steady_clock::now() < end) {
        XTacchartView* v = views[n++ % 2];
        // Halving the second number keeps the latitude within 89.5 degrees of the equator.
        v->SetGeoToCenter(0, {d(rng), d(rng) / 2.0});
        v->GetDrawArgs()->SetAzimuth(XAngle::FromDegree(d(rng)));
        // The factor runs from about 0.51 to 2.49, so both zooming out and zooming in occur; a
        // draw of 0 gives 1.5.
        v->Zoom(0, 0.5 + (d(rng) + 180.0) / 180.0);
        MSG msg{};
        msg.hwnd = v->GetWindowHandle();
        msg.message = WM_SIZE;
        // WM_SIZE carries the width in the low word and the height in the high word: here 150 to
        // 199 by 120. The window itself keeps its size; only the view is told.
        msg.lParam = (150 + n % 50) | (120 << 16);
        m_pEngine->PreTranslateMessage(&msg);
        XVertex2<double> g;
        v->GetDrawArgs()->ScreenToGeographic({10, 10}, g);
        v->CalculateScale();
        Platform::PumpMessages(1);
    }
    // Had nothing been loaded, the run would have proved nothing about loaders racing with
    // navigation.
    EXPECT_GT(scale->m_nLoads.load(), 0);
    for (XTacchartView* v : views)
        EXPECT_TRUE(m_pEngine->DestoryView(v)) << "destroyed mid-load without deadlock";
    // A load still under way when its view was destroyed must not leave its tile accounted for
    // afterwards.
    EXPECT_EQ(scale->GetMemoryBytes(), 0);
}

}  // namespace
}  // namespace Veltrane::QOV::TACCHART

#else  // the registry library is absent

namespace Veltrane::QOV::TACCHART {
namespace {

// In this build Create has to fail softly: it returns null and puts the reason into the string,
// which callers can show.
TEST(XTacchartEngineWithoutRegistry, CreateSaysWhy)
{
    XString strError;
    EXPECT_EQ(XTacchartEngine::Create(strError), nullptr);
    EXPECT_STREQ(strError, "Failed to create XTacchartEngine instance. libXProcHub.so may be missing.");
}

}  // namespace
}  // namespace Veltrane::QOV::TACCHART

#endif
