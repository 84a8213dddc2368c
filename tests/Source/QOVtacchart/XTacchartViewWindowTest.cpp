// A map view in a real window of the test display: the window's messages go
// through the engine, the display's own input (XTest) drives them, the render
// thread draws meanwhile. Also the program ThreadSanitizer runs for the
// handlers on the window thread against the render and loader threads.
#include "Source/QOVtacchart/XTacchartEngine.h"

#include "Source/QOVtacchart/XTacchartScaleSource.h"
#include "Source/QOVtacchart/XTacchartView.h"
#include "platform/PlatformDisplay.h"
#include "platform/PlatformGL.h"
#include "platform/PlatformInput.h"
#include "platform/PlatformWindow.h"
#include "tests/Source/QOVtacchart/TacchartTestSupport.h"
#include "tests/support/TestWait.h"
#include "tests/platform/DisplayTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

namespace Veltrane::QOV::TACCHART {
namespace {

using Testing::XCountingLayer;
using Testing::XTestScale;

double Pixel(int i) { return 0.1 / std::pow(2.0, i); }

class XViewWindowTest : public ::testing::Test {
protected:
    static constexpr int kX = 40, kY = 40, kW = 400, kH = 300;

    void SetUp() override
    {
        QOV_REQUIRE_DISPLAY();
        ASSERT_TRUE(Platform::IsGLAvailable());
        XString strError;
        m_pEngine = XTacchartEngine::Create(strError);
        ASSERT_NE(m_pEngine, nullptr) << static_cast<const char*>(strError);
        ASSERT_TRUE(m_pEngine->Initialize());
        for (int i = 0; i < 6; ++i) {
            auto* s = new XTestScale(10.0, Pixel(i));
            s->m_nPixels = 4;
            m_source.AppendScale(s);
        }
        Platform::tagXWindowCreate create;
        create.x = kX, create.y = kY, create.nWidth = kW, create.nHeight = kH;
        create.pszTitle = "qov map view test";
        // Every message of the window goes through the engine, as the panel's procedure does.
        m_hWnd = Platform::CreateWindow(create, [this](MSG& msg) -> LRESULT {
            if (msg.message == WM_PAINT)
                m_nPaints++;
            if (m_pEngine != nullptr)
                m_pEngine->PreTranslateMessage(&msg);
            return 0;
        });
        ASSERT_NE(m_hWnd, nullptr);
        ASSERT_TRUE(PumpUntil([&] { return m_nPaints.load() > 0; }));
        m_pView = m_pEngine->AddView(m_hWnd);
        ASSERT_NE(m_pView, nullptr);
        m_pView->OnSize(0, kW, kH);
        ASSERT_TRUE(m_pView->SetScaleSource(&m_source));
        ASSERT_TRUE(m_pView->SetGeoToCenter(3, {10.0, 20.0}));
        ASSERT_TRUE(PumpUntil([&] { return Args().GetCurrent().pixelSize.x == Pixel(3); })) << "a first frame";
    }
    void TearDown() override
    {
        if (m_pEngine != nullptr && m_pView != nullptr) {
            EXPECT_TRUE(m_pEngine->DestoryView(m_pView));
        }
        if (m_hWnd != nullptr)
            Platform::DestroyWindow(m_hWnd);
        if (m_pEngine != nullptr)
            m_pEngine->Detach();  // the render thread clears and deletes it
        m_pEngine = nullptr;
    }
    static bool PumpUntil(const std::function<bool()>& done, int nMs = 20000)
    {
        return QovTest::PumpUntil(done, std::chrono::milliseconds(nMs));
    }
    XTacchartDrawArgs& Args() { return *m_pView->GetDrawArgs(); }

    XTacchartScaleSource m_source;  // outlives the view
    XTacchartEngine* m_pEngine = nullptr;
    XTacchartView* m_pView = nullptr;
    HWND m_hWnd = nullptr;
    std::atomic<int> m_nPaints{0};
};

TEST_F(XViewWindowTest, HostSettersAndCapturesRaceTheRenderThread)
{
    // What the host writes from its window thread (colours, flags, layer
    // visibility) while the render thread draws frames and captures.
    auto* layer = new XCountingLayer;
    m_pView->AddLayer(layer);
    int nCaptures = 0;
    for (int i = 0; i < 200; ++i) {
        const float f = static_cast<float>(i % 10) / 10.0f;
        Args().SetBackground(f, 1.0f - f, 0.5f, 1.0f);
        Args().SetContrast(1.0f + f);
        Args().SetSaturation(1.0f - f);
        Args().SetRotatable(i % 2 == 0);
        layer->SetVisible(i % 3 != 0);
        m_pView->ShowPlaceName(i % 2 == 1);
        if (i % 20 == 0) {
            const float fBrightness = f;
            const auto c = m_pEngine->CaptureView(m_pView, &fBrightness, 5000);
            ASSERT_NE(c, nullptr);
            nCaptures += c->bDrawn ? 1 : 0;
        }
        Platform::PumpMessages(1);
    }
    EXPECT_EQ(nCaptures, 10);
    EXPECT_GT(layer->m_nRender.load(), 0);
}

TEST_F(XViewWindowTest, DragWheelAndResizeFromTheDisplaysInput)
{
    ASSERT_TRUE(Platform::IsInputSynthesisAvailable()) << "the test display has XTEST";
    int sx = 200, sy = 150;
    ASSERT_TRUE(Platform::ClientToScreen(m_hWnd, sx, sy));
    const double px = Pixel(3);

    // A drag of (+60, -20) pixels from the press point.
    ASSERT_TRUE(Platform::SendMouseMove(sx, sy));
    Platform::PumpMessages(20);
    ASSERT_TRUE(Platform::SendMouseButton(Platform::eXMouseButton::Left, true));
    for (int i = 1; i <= 6; ++i)
        ASSERT_TRUE(Platform::SendMouseMove(sx + 10 * i, sy - 20 * i / 6));
    const XVertex2<double> expected(10.0 - 60 * px, 20.0 - 20 * px);
    EXPECT_TRUE(PumpUntil([&] {
        const XVertex2<double> c = Args().GetQueuedCenter();
        return std::fabs(c.x - expected.x) < 1e-9 && std::fabs(c.y - expected.y) < 1e-9;
    })) << "queued centre " << Args().GetQueuedCenter().x << ", " << Args().GetQueuedCenter().y;
    ASSERT_TRUE(Platform::SendMouseButton(Platform::eXMouseButton::Left, false));
    PumpUntil([] { return false; }, 100);

    // One notch forward: the next coarser scale.
    ASSERT_TRUE(Platform::SendMouseWheel(WHEEL_DELTA));
    EXPECT_TRUE(PumpUntil([&] { return Args().GetScaleIndex() == 2; })) << Args().GetScaleIndex();
    EXPECT_TRUE(PumpUntil([&] { return Args().GetCurrent().pixelSize.x == Pixel(2); }));

    // A resize reaches the next frame's viewport.
    ASSERT_TRUE(Platform::SetClientSize(m_hWnd, 320, 200));
    EXPECT_TRUE(PumpUntil([&] {
        const GR::XViewport vp = Args().GetViewport();
        return vp.m_nWidth == 320 && vp.m_nHeight == 200;
    }));
    int w = 0, h = 0;
    m_pView->GetWindowSize(w, h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 200);
}

// Handlers on the window thread while the render thread draws and the loader
// loads: through the engine (under its lock) and straight into the view's
// message entry (its layer lock and the draw state's locks alone).
TEST_F(XViewWindowTest, HandlersWhileTheRenderThreadDraws)
{
    m_pView->AddLayer(new XCountingLayer);
    m_pView->SetRenderCycleOn(true);
    Args().SetRotatable(true);
    std::mt19937 rng(36);
    std::uniform_int_distribution<int> pos(0, kW - 1), pick(0, 9);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    int n = 0;
    while (std::chrono::steady_clock::now() < end) {
        MSG msg{};
        msg.hwnd = m_hWnd;
        const int x = pos(rng), y = pos(rng) * kH / kW;
        msg.lParam = MAKELPARAM(x, y);
        switch (pick(rng)) {
        case 0: msg.message = WM_LBUTTONDOWN, msg.wParam = MK_LBUTTON; break;
        case 1: msg.message = WM_RBUTTONDOWN, msg.wParam = MK_RBUTTON; break;
        case 2:
        case 3: msg.message = WM_MOUSEMOVE, msg.wParam = MK_LBUTTON; break;
        case 4: msg.message = WM_MOUSEMOVE, msg.wParam = MK_RBUTTON; break;
        case 5:
            msg.message = WM_MOUSEWHEEL;
            msg.wParam = static_cast<WPARAM>((n % 3 == 0 ? MK_CONTROL : 0) |
                                             (static_cast<uint32_t>(static_cast<uint16_t>(n % 2 ? 120 : -120)) << 16));
            m_pView->SetWheelZoomAction(n % 4 < 2 ? XTacchartView::WHEELZOOM_BY_ZOOM_FACTOR
                                                  : XTacchartView::WHEELZOOM_BY_SCALE_INDEX);
            m_pView->SetZoomType(n % 5 < 2 ? XTacchartView::ZOOM_MOUSE_POSITION : XTacchartView::ZOOM_VIEW_CENTER);
            break;
        case 6: msg.message = WM_SIZE, msg.lParam = MAKELPARAM(200 + x / 2, 100 + y / 2); break;
        default: msg.message = WM_MOUSEMOVE, msg.wParam = 0; break;
        }
        if (n++ % 2 == 0)
            m_pEngine->PreTranslateMessage(&msg);
        else
            m_pView->PreTranslateMessage(&msg);
        if (n % 8 == 0)
            Platform::PumpMessages(1);
    }
    EXPECT_GT(n, 100);
    const double lon = Args().GetQueuedCenter().x;
    EXPECT_GE(lon, -180.0);
    EXPECT_LE(lon, 180.0);
    const int k = Args().GetScaleIndex();
    EXPECT_GE(k, 0);
    EXPECT_LT(k, m_source.GetNumofScale());
    const double r = m_pView->GetRatio();
    EXPECT_TRUE(std::isfinite(r) && r >= 0.0) << r;
}

}  // namespace
}  // namespace Veltrane::QOV::TACCHART
