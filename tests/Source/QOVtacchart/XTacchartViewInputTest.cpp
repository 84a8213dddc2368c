// The view's input handling: window messages injected through its message
// entry, the expected centre, ratio and scale index computed here from the
// handlers' formulas. Frames are simulated by Update on the test thread.
#include "Source/QOVtacchart/XTacchartToolbox.h"
#include "Source/QOVtacchart/XTacchartView.h"

#include "Source/QOVtacchart/XTacchartScaleSource.h"
#include "tests/Source/QOVtacchart/TacchartTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace Veltrane::QOV::TACCHART {
namespace {

using Testing::XCountingLayer;
using Testing::XTestScale;

const HWND kWnd = reinterpret_cast<HWND>(0x4321);

// n scales with data everywhere, pixel sizes 0.1 / 2^i degrees.
struct tagCatalogue {
    XTacchartScaleSource source;
    // Neighbouring scales differ by a factor of two and a higher index is finer: 0.1, 0.05, 0.025
    // and 0.0125 degrees a pixel for indices 0 to 3. The expected values in the tests rest on this
    // spacing.
    explicit tagCatalogue(int n)
    {
        for (int i = 0; i < n; ++i)
            source.AppendScale(new XTestScale(10.0, Pixel(i)));
    }
    static double Pixel(int i) { return 0.1 / std::pow(2.0, i); }
};

// The casts keep the low 16 bits of a negative coordinate, so -100 travels as 0xFF9C, as in a real
// lParam. The antimeridian test needs this, because its drag runs on to x = -3850.
LPARAM Pos(int x, int y) { return static_cast<LPARAM>(MAKELPARAM(static_cast<uint16_t>(x), static_cast<uint16_t>(y))); }

// Flags go in the low word and the signed delta in the high word. Going through unsigned types
// keeps the shift well defined for a negative delta: -120 becomes 0xFF88 and, without flags, the
// result is 0xFF880000.
WPARAM Wheel(int flags, int delta)
{
    return static_cast<WPARAM>(static_cast<uint32_t>(flags) | (static_cast<uint32_t>(static_cast<uint16_t>(delta)) << 16));
}

class XViewInputTest : public ::testing::Test {
protected:
    static constexpr int kW = 800, kH = 400;
    // Builds a fresh view, so zoom type, wheel action and the inverse flags are back at their
    // defaults; a test sets them after this call. The closing Frame makes the queued centre and
    // scale current, which the pixel size and the screen conversion depend on.
    void Make(int nScales, int nIndex, double lon = 10.0, double lat = 20.0)
    {
        m_view.reset();  // before its catalogue: it drops its caches from the scales
        m_cat = std::make_unique<tagCatalogue>(nScales);
        m_view = std::make_unique<XTacchartView>(kWnd);
        ASSERT_TRUE(m_view->SetScaleSource(&m_cat->source));
        Args().SetViewport(GR::XViewport(kW, kH));
        ASSERT_TRUE(m_view->SetGeoToCenter(nIndex, {lon, lat}));
        Frame();
    }
    void TearDown() override
    {
        m_view.reset();
        m_cat.reset();
    }
    XTacchartDrawArgs& Args() { return *m_view->GetDrawArgs(); }
    // Calls Update directly in place of a render thread. Scale index, ratio and queued centre can
    // be checked straight after a message, but the current pixel size and azimuth follow only
    // after this call.
    void Frame() { Args().Update(); }
    // Uses the same entry as real window messages, so the window check, the toolbox and the layers
    // take part before the view's own handlers.
    bool Send(UINT message, WPARAM w, LPARAM l)
    {
        MSG msg{};
        msg.hwnd = kWnd;
        msg.message = message;
        msg.wParam = w;
        msg.lParam = l;
        return m_view->PreTranslateMessage(&msg);
    }
    XVertex2<double> Queued() { return Args().GetQueuedCenter(); }
    double Pixel() { return Args().GetCurrent().pixelSize.x; }
    // Declared before the view so that it is destroyed after it, the same order that Make and
    // TearDown keep.
    std::unique_ptr<tagCatalogue> m_cat;
    std::unique_ptr<XTacchartView> m_view;
};

TEST_F(XViewInputTest, WheelByScaleIndexAboutTheCentre)
{
    struct Case {
        const char* label;
        int start;
        int delta;
        bool inverse;
        int expected;
    };
    // Only the sign of the delta counts, not its size: 60 and -1 each move a whole index. In the
    // last row the inverse wheel negates -32768, whose opposite 32768 does not fit in 16 bits and
    // wraps back to -32768, so the wheel still counts as backward and goes to index 4.
    const Case kCases[] = {
        {"forward notch: coarser", 3, 120, false, 2},
        {"backward notch: finer", 3, -120, false, 4},
        {"forward at index 0: nothing", 0, 120, false, 0},
        {"backward at the last: nothing", 5, -120, false, 5},
        {"half a notch forward is forward", 3, 60, false, 2},
        {"one unit backward", 3, -1, false, 4},
        {"delta 0: nothing", 3, 0, false, 3},
        {"inverse wheel: a forward notch zooms in", 3, 120, true, 4},
        {"inverse wheel: a backward notch zooms out", 3, -120, true, 2},
        {"inverse wheel of -32768 stays -32768 in 16 bits", 3, -32768, true, 4},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        Make(6, c.start);
        m_view->SetZoomType(XTacchartView::ZOOM_VIEW_CENTER);
        m_view->SetInverseMouseWheel(c.inverse);
        // The pointer sits far from the centre at (5, 5) on purpose: in this zoom type the
        // position must have no influence on the new centre.
        EXPECT_TRUE(Send(WM_MOUSEWHEEL, Wheel(0, c.delta), Pos(5, 5)));
        EXPECT_EQ(Args().GetScaleIndex(), c.expected);
        EXPECT_DOUBLE_EQ(Queued().x, 10.0) << "about the same centre";
        EXPECT_DOUBLE_EQ(Queued().y, 20.0);
        EXPECT_EQ(m_view->GetRatio(), 1.0) << "the ratio is not changed";
    }
}

TEST_F(XViewInputTest, WheelByScaleIndexKeepsTheMousePoint)
{
    for (int delta : {120, -120}) {
        SCOPED_TRACE(delta);
        Make(6, 3, 170.0, -10.0);
        m_view->SetZoomType(XTacchartView::ZOOM_MOUSE_POSITION);
        const int ax = 700, ay = 100;
        Send(WM_MOUSEMOVE, 0, Pos(ax, ay));  // no button: records the position
        const double p0 = tagCatalogue::Pixel(3), p1 = tagCatalogue::Pixel(delta > 0 ? 2 : 4);
        // Offsets from the view centre in pixels, with y counted upward from the bottom row. For
        // (700, 100) they are vx = 300 and vy = 400 - 100 - 1 - 200 = 99.
        const double vx = ax - kW / 2.0, vy = (kH - ay - 1.0) - kH / 2.0;
        // The wheel message carries position 0, so the anchor can only come from the WM_MOUSEMOVE
        // sent before it.
        Send(WM_MOUSEWHEEL, Wheel(0, delta), 0);
        EXPECT_EQ(Args().GetScaleIndex(), delta > 0 ? 2 : 4);
        // The anchor's longitude is centre + vx * pixel size both before and after, which gives
        // the new centre as 170 + vx * (p0 - p1). Forward: 170 + 300 * (0.0125 - 0.025) = 166.25.
        // Backward: 170 + 300 * 0.00625 = 171.875.
        double lon = 170.0 + vx * (p0 - p1);
        lon -= lon > 180.0 ? 360.0 : 0.0;
        EXPECT_NEAR(Queued().x, lon, 1e-9);
        EXPECT_NEAR(Queued().y, -10.0 + vy * (p0 - p1), 1e-9);
        // The conversion works on the current state, so the zoom has to be taken over by a frame
        // before the point under the mouse is checked.
        Frame();
        XVertex2<double> g;
        ASSERT_TRUE(Args().ScreenToGeographic({double(ax), double(ay)}, g));
        double expectedLon = 170.0 + vx * p0;
        expectedLon -= expectedLon > 180.0 ? 360.0 : 0.0;
        // The remainder drops whole turns, so a longitude given as -180 in one place and 180 in
        // the other still compares equal.
        EXPECT_NEAR(std::remainder(g.x - expectedLon, 360.0), 0.0, 1e-9) << "the point stays under the mouse";
        EXPECT_NEAR(g.y, -10.0 + vy * p0, 1e-9);
    }
}

TEST_F(XViewInputTest, CtrlWheelStepsTheRatio)
{
    struct Case {
        const char* label;
        double ratio;
        int delta;
        double expected;
    };
    // One message changes the ratio by 0.1, down for forward and up for backward, and the result
    // is held within 0.1 to 5.0: 0.15 - 0.1 = 0.05 becomes 0.1, and 4.95 + 0.1 = 5.05 becomes 5.0.
    const Case kCases[] = {
        {"forward at 0.15 clamps to 0.1", 0.15, 120, 0.1},
        {"backward at 4.95 clamps to 5.0", 4.95, -120, 5.0},
        {"forward at 1.0", 1.0, 120, 0.9},
        {"backward at 1.0", 1.0, -120, 1.1},
        {"delta 0", 1.0, 0, 1.0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        Make(6, 3);
        ASSERT_TRUE(m_view->SetRatio(c.ratio));
        Send(WM_MOUSEWHEEL, Wheel(MK_CONTROL, c.delta), 0);
        EXPECT_NEAR(m_view->GetRatio(), c.expected, 1e-12);
        EXPECT_EQ(Args().GetScaleIndex(), 3) << "the ratio step does not zoom";
    }
    Make(6, 3);
    m_view->SetEnableControlRatio(false);
    Send(WM_MOUSEWHEEL, Wheel(MK_CONTROL, 120), 0);
    EXPECT_EQ(m_view->GetRatio(), 1.0);
    EXPECT_EQ(Args().GetScaleIndex(), 2) << "without the option Ctrl + wheel zooms";
}

TEST_F(XViewInputTest, WheelByZoomFactor)
{
    struct Case {
        const char* label;
        int delta;
        double factor;  // asked pixel size / present
        int best;
    };
    // n = max(10, trunc(400 / 10)) = 40 pixels on every side of an 800-pixel view.
    const Case kCases[] = {
        {"forward asks for 880 / 800", 120, 1.1, 0},
        {"backward asks for 720 / 800", -120, 0.9, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        Make(6, 1, 30.0, 40.0);
        m_view->SetWheelZoomAction(XTacchartView::WHEELZOOM_BY_ZOOM_FACTOR);
        m_view->SetZoomType(XTacchartView::ZOOM_MOUSE_POSITION);
        const int ax = 150, ay = 320;
        Send(WM_MOUSEMOVE, 0, Pos(ax, ay));
        XVertex2<double> g;
        ASSERT_TRUE(Args().ScreenToGeographic({double(ax), double(ay)}, g));
        // Forward asks for 0.05 * 1.1 = 0.055, and only scale 0 (0.1) is coarser, so the ratio is
        // 0.1 / 0.055, about 1.82. Backward asks for 0.045; scale 1 (0.05) is the finest still
        // coarser, with ratio 0.05 / 0.045, about 1.11.
        const double P = tagCatalogue::Pixel(1) * c.factor;
        Send(WM_MOUSEWHEEL, Wheel(0, c.delta), 0);
        EXPECT_EQ(Args().GetScaleIndex(), c.best) << "the finest scale still coarser than asked";
        EXPECT_NEAR(m_view->GetRatio(), tagCatalogue::Pixel(c.best) / P, 1e-9);
        Frame();
        // The pixel size on screen is the scale's own size divided by the ratio, so the asked size
        // is met exactly although the catalogue has no such scale.
        EXPECT_NEAR(Pixel(), P, 1e-12);
        XVertex2<double> g2;
        ASSERT_TRUE(Args().ScreenToGeographic({double(ax), double(ay)}, g2));
        EXPECT_NEAR(g2.x, g.x, 1e-9) << "the anchor's point stays under it";
        EXPECT_NEAR(g2.y, g.y, 1e-9);
    }
}

// This wheel action derives the new pixel size from the longitudes of two screen points. When the
// second does not lie east of the first, or no conversion exists yet, the message must leave
// ratio, centre and index as they were.
TEST_F(XViewInputTest, ZoomFactorDoesNothingWithoutAPositiveWidth)
{
    Make(6, 1);
    m_view->SetWheelZoomAction(XTacchartView::WHEELZOOM_BY_ZOOM_FACTOR);
    Args().SetRotatable(true);
    Args().SetAzimuth(XAngle::FromDegree(120.0));  // the longitudes of the two points swap
    Frame();
    const XVertex2<double> before = Queued();
    Send(WM_MOUSEWHEEL, Wheel(0, 120), 0);
    EXPECT_EQ(m_view->GetRatio(), 1.0);
    EXPECT_EQ(Queued().x, before.x);
    EXPECT_EQ(Args().GetScaleIndex(), 1);
    // No frame yet: no pixel size, no conversion.
    XTacchartView fresh(kWnd);
    // A scale is present but Update has not run, so this view fails for want of a frame and not
    // for want of a catalogue.
    ASSERT_TRUE(fresh.SetScaleSource(&m_cat->source));
    fresh.SetWheelZoomAction(XTacchartView::WHEELZOOM_BY_ZOOM_FACTOR);
    MSG msg{};
    msg.hwnd = kWnd, msg.message = WM_MOUSEWHEEL, msg.wParam = Wheel(0, 120);
    fresh.PreTranslateMessage(&msg);
    EXPECT_EQ(fresh.GetRatio(), 1.0);
}

TEST_F(XViewInputTest, DragPansAndRotates)
{
    Make(6, 1, 30.0, 40.0);
    const double px = Pixel();
    Send(WM_LBUTTONDOWN, MK_LBUTTON, Pos(400, 200));
    Send(WM_MOUSEMOVE, MK_LBUTTON, Pos(450, 180));
    // The map follows the mouse, so the centre moves the other way. At 0.05 degrees a pixel, 50
    // pixels right gives 30 - 2.5 = 27.5, and 20 pixels up gives 40 - 1 = 39.
    EXPECT_NEAR(Queued().x, 30.0 - 50 * px, 1e-12);
    EXPECT_NEAR(Queued().y, 40.0 - 20 * px, 1e-12);
    Send(WM_MOUSEMOVE, MK_LBUTTON, Pos(380, 230));  // still from the press position
    EXPECT_NEAR(Queued().x, 30.0 + 20 * px, 1e-12);
    EXPECT_NEAR(Queued().y, 40.0 + 30 * px, 1e-12);

    // A turned view pans along its turned axes.
    Make(6, 1, 30.0, 40.0);
    Args().SetAzimuth(XAngle::FromDegree(90.0));
    Frame();
    Send(WM_LBUTTONDOWN, MK_LBUTTON, Pos(400, 200));
    Send(WM_MOUSEMOVE, MK_LBUTTON, Pos(410, 200));
    EXPECT_NEAR(Queued().x, 30.0, 1e-9);
    EXPECT_NEAR(Queued().y, 40.0 + 10 * px, 1e-9);

    // Rotation only when rotatable: one degree a pixel.
    Make(6, 1);
    Send(WM_RBUTTONDOWN, MK_RBUTTON, Pos(400, 200));
    // The 50 pixels of vertical movement are there to be ignored: only dx = 30 turns the view, by
    // 30 degrees in the rotatable case below.
    Send(WM_MOUSEMOVE, MK_RBUTTON, Pos(430, 250));
    Frame();
    EXPECT_EQ(Args().GetCurrent().azimuth.rad, 0.0) << "not rotatable";
    Args().SetRotatable(true);
    Send(WM_RBUTTONDOWN, MK_RBUTTON, Pos(400, 200));
    Send(WM_MOUSEMOVE, MK_RBUTTON, Pos(430, 250));
    Frame();
    EXPECT_NEAR(Args().GetCurrent().azimuth.deg(), 30.0, 1e-9);
    Send(WM_RBUTTONDOWN, MK_RBUTTON, Pos(400, 200));
    Send(WM_MOUSEMOVE, MK_RBUTTON, Pos(390, 200));
    Frame();
    EXPECT_NEAR(Args().GetCurrent().azimuth.deg(), 20.0, 1e-9) << "from the press azimuth";
}

TEST_F(XViewInputTest, DragAcrossTheAntimeridian)
{
    Make(6, 0, 178.0, 0.0);  // 0.1 degrees a pixel
    Send(WM_LBUTTONDOWN, MK_LBUTTON, Pos(400, 200));
    Send(WM_MOUSEMOVE, MK_LBUTTON, Pos(350, 200));  // 5 degrees east: 183 -> -177
    EXPECT_NEAR(Queued().x, -177.0, 1e-9);
    Send(WM_MOUSEMOVE, MK_LBUTTON, Pos(340, 200));  // the press centre moved by -360: -176
    EXPECT_NEAR(Queued().x, -176.0, 1e-9);
    Send(WM_MOUSEMOVE, MK_LBUTTON, Pos(420, 200));  // back west over the line: 176
    EXPECT_NEAR(Queued().x, 176.0, 1e-9);
    // By x = -3850 the drag is 4250 pixels from the press, or 425 degrees, more than a full turn.
    // The centre must stay within -180 to 180 at each step on the way, not only at the end.
    for (int x = 400; x >= -4000; x -= 250) {
        Send(WM_MOUSEMOVE, MK_LBUTTON, Pos(x, 200));
        EXPECT_GE(Queued().x, -180.0);
        EXPECT_LE(Queued().x, 180.0);
    }
}

TEST_F(XViewInputTest, HugePixelSizesWrapInOneStep)
{
    Make(6, 0, 10.0, 0.0);
    // SetRatio accepts values far below 0.1, because the lower limit belongs to the Ctrl + wheel
    // step. The drag of 100 pixels below then covers 1e13 degrees; taking off 360 at a time would
    // need about 2.8e10 rounds. Rounding at that size makes an exact longitude meaningless, so
    // only the range is checked.
    ASSERT_TRUE(m_view->SetRatio(1e-12));  // 1e11 degrees a pixel
    Frame();
    Send(WM_LBUTTONDOWN, MK_LBUTTON, Pos(400, 200));
    Send(WM_MOUSEMOVE, MK_LBUTTON, Pos(300, 200));
    EXPECT_GE(Queued().x, -180.0);
    EXPECT_LE(Queued().x, 180.0);
    m_view->SetZoomType(XTacchartView::ZOOM_MOUSE_POSITION);
    Send(WM_MOUSEMOVE, 0, Pos(799, 199));  // the row of the centre: the latitude stays
    Send(WM_MOUSEWHEEL, Wheel(0, -120), 0);
    EXPECT_EQ(Args().GetScaleIndex(), 1);
    EXPECT_GE(Queued().x, -180.0);
    EXPECT_LE(Queued().x, 180.0);
}

TEST_F(XViewInputTest, InverseButtonAndBothButtons)
{
    Make(6, 1, 30.0, 40.0);
    const double px = Pixel();
    m_view->SetInverseMouseButton(true);
    Args().SetRotatable(true);
    Send(WM_LBUTTONDOWN, MK_LBUTTON, Pos(400, 200));
    Send(WM_MOUSEMOVE, MK_LBUTTON, Pos(415, 200));
    EXPECT_DOUBLE_EQ(Queued().x, 30.0) << "the left button rotates";
    Frame();
    EXPECT_NEAR(Args().GetCurrent().azimuth.deg(), 15.0, 1e-9);
    Args().SetAzimuth(XAngle());
    Frame();
    Send(WM_RBUTTONDOWN, MK_RBUTTON, Pos(400, 200));
    Send(WM_MOUSEMOVE, MK_RBUTTON, Pos(410, 200));
    EXPECT_NEAR(Queued().x, 30.0 - 10 * px, 1e-12) << "the right button pans";

    // Both buttons (or a button with Shift) only record the position.
    m_view->SetInverseMouseButton(false);
    Make(6, 1, 30.0, 40.0);
    Send(WM_LBUTTONDOWN, MK_LBUTTON, Pos(400, 200));
    Send(WM_MOUSEMOVE, MK_LBUTTON | MK_RBUTTON, Pos(500, 200));
    EXPECT_DOUBLE_EQ(Queued().x, 30.0);
    Send(WM_MOUSEMOVE, MK_LBUTTON | MK_SHIFT, Pos(520, 200));
    EXPECT_DOUBLE_EQ(Queued().x, 30.0);
    Send(WM_MOUSEMOVE, MK_LBUTTON, Pos(530, 200));
    // The moves with both buttons and with Shift shift the reference to 500 and then 520, so this
    // one pans by 10 pixels to 29.5. Measured from the press at 400 it would jump by 130 pixels.
    EXPECT_NEAR(Queued().x, 30.0 - 10 * px, 1e-12) << "dx from the recorded position";
}

TEST_F(XViewInputTest, EveryLayerSeesEveryMessage)
{
    Make(6, 3);
    // The view takes ownership of added layers, so the test keeps plain pointers for reading the
    // counters and deletes nothing.
    auto* a = new XCountingLayer;  // answers true to everything
    auto* b = new XCountingLayer;
    ASSERT_TRUE(m_view->AddLayer(a));
    ASSERT_TRUE(m_view->AddLayer(b));
    // The view's toolbox is idle (mode 0), so the layers see every message.
    ASSERT_NE(m_view->GetToolbox(), nullptr);
    EXPECT_FALSE(m_view->GetToolbox()->IsMeasuring());
    EXPECT_TRUE(Send(WM_MOUSEWHEEL, Wheel(0, 120), 0));
    EXPECT_EQ(a->m_nMessages.load(), 1);
    EXPECT_EQ(b->m_nMessages.load(), 1);
    EXPECT_EQ(Args().GetScaleIndex(), 2) << "the view's handler ran after the layers";
    Send(WM_SIZE, 0, Pos(640, 480));
    EXPECT_EQ(a->m_nMessages.load(), 2);
    EXPECT_EQ(b->m_nMessages.load(), 2);
    int w = 0, h = 0;
    m_view->GetWindowSize(w, h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    MSG other{};
    other.hwnd = reinterpret_cast<HWND>(0x9999);
    other.message = WM_MOUSEWHEEL;
    other.wParam = Wheel(0, 120);
    EXPECT_FALSE(m_view->PreTranslateMessage(&other)) << "another window's message";
    EXPECT_EQ(Args().GetScaleIndex(), 2);
}

// An open measurement took every message, WM_SIZE included: the view kept
// its old viewport until the next resize after the measurement.
TEST_F(XViewInputTest, ResizeReachesTheViewWhileMeasuring)
{
    Make(6, 3);
    auto* a = new XCountingLayer;
    ASSERT_TRUE(m_view->AddLayer(a));
    XTacchartToolbox* tb = m_view->GetToolbox();
    ASSERT_TRUE(tb->SetMode(XTacchartToolbox::DistanceMeasurer));
    ASSERT_TRUE(tb->IsMeasuring());
    // While a measurement is open the wheel reaches neither the layers nor the view's zoom.
    // WM_SIZE and WM_DESTROY below go through all the same, since the view must keep its window
    // size right.
    Send(WM_MOUSEWHEEL, Wheel(0, 120), 0);
    EXPECT_EQ(a->m_nMessages.load(), 0) << "the measurement takes input";
    EXPECT_EQ(Args().GetScaleIndex(), 3);
    Send(WM_SIZE, 0, Pos(640, 480));
    int w = 0, h = 0;
    m_view->GetWindowSize(w, h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    EXPECT_EQ(a->m_nMessages.load(), 1) << "the layers see the resize";
    Send(WM_DESTROY, 0, 0);
    EXPECT_EQ(a->m_nMessages.load(), 2) << "and the window's end";
    EXPECT_TRUE(tb->IsMeasuring()) << "the measurement stays open";
}

TEST_F(XViewInputTest, WithoutACatalogue)
{
    XTacchartView view(kWnd);
    MSG msg{};
    msg.hwnd = kWnd;
    // The order matters: the press is followed by a move with the left button down, so the pan
    // path also runs without a scale. The handlers must do nothing, while the answer stays true
    // because the message belongs to this view's window.
    for (UINT m : {WM_LBUTTONDOWN, WM_MOUSEMOVE, WM_MOUSEWHEEL, WM_RBUTTONDOWN}) {
        msg.message = m;
        msg.wParam = m == WM_MOUSEWHEEL ? Wheel(0, -120) : MK_LBUTTON;
        EXPECT_TRUE(view.PreTranslateMessage(&msg));
    }
    EXPECT_EQ(view.GetDrawArgs()->GetScaleIndex(), -1);
}

}  // namespace
}  // namespace Veltrane::QOV::TACCHART
