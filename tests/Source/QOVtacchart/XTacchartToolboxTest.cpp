/*
 * Checks the measuring toolbox from mouse messages to labels and pixels. Messages go through the
 * view's PreTranslateMessage; while a measurement is open the toolbox takes them and queues
 * clicks, and the next Draw converts those clicks to geographic points, draws the figure and
 * records its labels. Tests that look at points, areas or labels must therefore draw a frame
 * between clicking and checking. The first group needs no window, the second reads real frames
 * back, and GeographicLib supplies the expected lengths, azimuths and areas. The last test clicks
 * on one thread while another draws.
 */
#include "Source/QOVtacchart/XTacchartToolbox.h"

#include "Source/QOVgr/XRenderTarget.h"
#include "Source/QOVgr/XgrGlobal.h"
#include "Source/QOVtacchart/XTacchartView.h"
#include "platform/PlatformGL.h"
#include "platform/PlatformWindow.h"
#include "tests/Source/QOVtacchart/TacchartTestSupport.h"
#include "tests/platform/DisplayTestSupport.h"

#include <GL/glew.h>
#include <GeographicLib/Geodesic.hpp>
#include <GeographicLib/PolygonArea.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Veltrane::QOV::TACCHART {
namespace {

using Testing::XCountingLayer;
using Testing::XTestScale;
using TB = XTacchartToolbox;

// A non-null handle that no created window stands behind. It is enough for the tests that send
// messages straight to a view and never draw to a window.
const HWND kFakeWnd = reinterpret_cast<HWND>(0x1234);
constexpr int kW = 800, kH = 600;

const GeographicLib::Geodesic& Geod() { return GeographicLib::Geodesic::WGS84(); }

// The unit tables as the toolbox documents them, written out here again.
constexpr double kDist[] = {1, 0.001, 1.093613, 0.00054, 3.28084, 0.000621};
// Runs parallel to the factor table and is indexed by the same unit number, so the order of both
// must match eDistUnit. Unit 3 pairs 0.00054 with "nm", which makes 1,000,000 m print as 540 nm.
constexpr const char* kDistName[] = {"m", "km", "yd", "nm", "ft", "mile"};
constexpr double kArea[] = {1, 0.000001, 1.19599, 10.76391};
constexpr const char* kAreaName[] = {"m2", "km2", "yd2", "ft2"};

std::string Text(const char* fmt, double v, const char* unit)
{
    // The format must take a double and then a string. Labels without a unit, such as the azimuth,
    // still end in %s and pass an empty string.
    char buf[128];
    std::snprintf(buf, sizeof buf, fmt, v, unit);
    return buf;
}

// Whether v * scale lies clear of a rounding boundary of its last printed digit.
bool ClearOfRounding(double v, double scale)
{
    // Keeps the fraction left after the last printed digit and rejects values within 0.02 of one
    // half, where a tiny numeric difference flips the digit. The scale is 1 for no decimals, 10
    // for one and 100 for two: 12.349 at scale 10 gives 123.49, a fraction of 0.49, and is
    // skipped.
    const double f = v * scale - std::floor(v * scale);
    return std::fabs(f - 0.5) > 0.02;
}

MSG Msg(UINT message, int x = 0, int y = 0, HWND hWnd = kFakeWnd)
{
    MSG m{};
    m.hwnd = hWnd;
    m.message = message;
    // Both coordinates are packed into 16-bit words, so a negative position survives only if the
    // receiver reads the words as signed.
    m.lParam = MAKEPOINTLPARAM(x, y);
    return m;
}

// A view (no window, no render target) whose draw state shows pixel size p
// degrees around (lon, lat) in an 800 x 600 viewport.
struct tagScene {
    // Declared before the view, so it is built first and destroyed last; the constructor then
    // hands it to the view's draw state.
    XSmartPtr<XTestScale> scale;
    std::unique_ptr<XTacchartView> view;
    tagScene(double p, double lon, double lat) : scale(new XTestScale(10.0, p)), view(new XTacchartView(kFakeWnd))
    {
        Testing::SetUpArgs(*view->GetDrawArgs(), scale, kW, kH, lon, lat);
    }
    TB& tb() { return *view->GetToolbox(); }
    XTacchartDrawArgs& args() { return *view->GetDrawArgs(); }
    bool Send(const MSG& m)
    {
        // PreTranslateMessage takes a pointer to a mutable message, so it gets a copy and callers
        // can pass temporaries. A true result means that the message was consumed.
        MSG c = m;
        return view->PreTranslateMessage(&c);
    }
    void Click(int x, int y) { Send(Msg(WM_LBUTTONDOWN, x, y)); }
    void Move(int x, int y) { Send(Msg(WM_MOUSEMOVE, x, y)); }
    void DoubleClick(int x, int y)
    {
        // Windows reports a double click as a press, a release and then the double-click message.
        // The press already adds the point and the last message just finishes, so a double click
        // contributes one point, not two.
        Send(Msg(WM_LBUTTONDOWN, x, y));
        Send(Msg(WM_LBUTTONUP, x, y));
        Send(Msg(WM_LBUTTONDBLCLK, x, y));
    }
    // The draw state's formulas: screen pixel to geographic degrees and back
    // (an unturned view: world = (x - w/2, h - y - 1 - h/2)).
    XVertex2<double> Geo(int x, int y)
    {
        const auto c = args().GetCurrent();
        const XVertex3<double> o = args().m_vWorldOffset;
        // Screen y grows downwards and latitude upwards, hence the flip with kH - y - 1. At 0.01
        // degrees per pixel around (0, 0), pixel (300, 300) becomes longitude -1.0 and latitude
        // -0.01.
        return {(x - o.x) * c.pixelSize.x + c.center.x, (kH - y - 1.0 - o.y) * c.pixelSize.y + c.center.y};
    }
    XVertex2<int> Pixel(double lon, double lat)
    {
        const auto c = args().GetCurrent();
        const XVertex3<double> o = args().m_vWorldOffset;
        // Rounds to a whole pixel, as a mouse position must be. The result no longer stands for
        // the exact point passed in, so tests pass it back through Geo before they compute an
        // expected value.
        return {static_cast<int>(std::lround(o.x + (lon - c.center.x) / c.pixelSize.x)),
                static_cast<int>(std::lround(kH - 1.0 - o.y - (lat - c.center.y) / c.pixelSize.y))};
    }
    // World point (pixels from the centre, y up) of a geographic point.
    XVertex2<double> World(double lon, double lat)
    {
        const auto c = args().GetCurrent();
        // Leaves the world offset out, because world points are counted from the centre of the
        // view, as label anchors are.
        return {(lon - c.center.x) / c.pixelSize.x, (lat - c.center.y) / c.pixelSize.y};
    }
};

std::vector<std::string> Texts(const TB& tb)
{
    std::vector<std::string> out;
    // Keeps the order in which the labels were recorded; the tests below index into it.
    for (const TB::tagLabel& l : tb.GetLastLabels())
        out.emplace_back(static_cast<const char*>(l.text));
    return out;
}

// ---------------------------------------------------------------------------
// State, settings and routing (no drawing).

TEST(XTacchartToolbox, Defaults)
{
    XTacchartView view(kFakeWnd);
    TB& tb = *view.GetToolbox();
    EXPECT_EQ(tb.GetMode(), TB::None);
    EXPECT_EQ(tb.GetDistUnit(), TB::Meter);
    EXPECT_EQ(tb.GetAreaUnit(), TB::SquareMeter);
    EXPECT_EQ(tb.GetColor(), XColor(1.0f, 1.0f, 1.0f, 0.0f));
    EXPECT_EQ(tb.GetMainFontColor(), XColor(1.0f, 1.0f, 1.0f, 1.0f));
    EXPECT_EQ(tb.GetSubFontColor(), XColor(1.0f, 1.0f, 1.0f, 1.0f));
    EXPECT_EQ(tb.GetLineThick(), 1.0);
    EXPECT_EQ(tb.GetFontSize(), 12);
    EXPECT_FALSE(tb.IsFinished());
    EXPECT_EQ(tb.GetClickCount(), 0);
    EXPECT_TRUE(tb.Initialize(GR::XgrGetGlobal()));
}

TEST(XTacchartToolbox, SettersStoreWhatTheyAreGiven)
{
    XTacchartView view(kFakeWnd);
    TB& tb = *view.GetToolbox();
    tb.SetColor(1, 0, 0);
    EXPECT_EQ(tb.GetColor(), XColor(1.0f, 0.0f, 0.0f, 0.0f)) << "alpha is stored as 0";
    tb.SetMainFontColor(0, 1, 0);
    EXPECT_EQ(tb.GetMainFontColor(), XColor(0.0f, 1.0f, 0.0f, 0.0f));
    tb.SetSubFontColor(0, 0, 1);
    EXPECT_EQ(tb.GetSubFontColor(), XColor(0.0f, 0.0f, 1.0f, 0.0f));
    tb.SetFontSize(20);
    EXPECT_EQ(tb.GetFontSize(), 20);
    // A unit outside the table is stored as given and makes the formatter return an empty text.
    // Later tests use unit 9 to switch labels off.
    tb.SetDistUnit(static_cast<TB::eDistUnit>(9));
    EXPECT_EQ(tb.GetDistUnit(), 9) << "unchecked";
    tb.SetAreaUnit(TB::SquareFeet);
    EXPECT_EQ(tb.GetAreaUnit(), TB::SquareFeet);
    tb.SetLineThick(3.5);
    EXPECT_EQ(tb.GetLineThick(), 3.5);
    EXPECT_TRUE(tb.SetMode(static_cast<TB::eMode>(7)));
    EXPECT_EQ(tb.GetMode(), 7) << "stored unchecked";
}

TEST(XTacchartToolbox, ModeNoneLeavesMessagesToTheView)
{
    tagScene s(0.01, 0, 0);
    auto* layer = new XCountingLayer;
    s.view->AddLayer(layer);
    const MSG m = Msg(WM_LBUTTONDOWN, 10, 10);
    // Asks the toolbox directly first, then sends the same press through the view, so both the
    // refusal and the hand-over to the layers are checked.
    EXPECT_FALSE(s.tb().OnMessage(&m)) << "mode 0";
    EXPECT_EQ(s.tb().GetClickCount(), 0) << "nothing changed";
    s.Click(10, 10);
    EXPECT_EQ(layer->m_nMessages.load(), 1) << "the layers see it";
    EXPECT_EQ(s.tb().GetClickCount(), 0);
}

TEST(XTacchartToolbox, StateTableOnInjectedMessages)
{
    struct Step {
        enum Kind { Click, Double, Move, Other } kind;
        int x, y;
    };
    // The expected values are the clicks kept, the finished flag and the messages that got past
    // the toolbox. A finished measurement takes nothing more: in the third case the later move and
    // click both reach the layer and the click count stays at 2.
    struct Case {
        const char* label;
        TB::eMode mode;
        std::vector<Step> steps;
        int clicks;
        bool finished;
        int layerMessages;  // messages the layers saw
    };
    const Case kCases[] = {
        {"distance: one click collects", TB::DistanceMeasurer, {{Step::Click, 10, 10}, {Step::Move, 50, 50}}, 1, false, 0},
        {"distance: the second click finishes", TB::DistanceMeasurer, {{Step::Click, 10, 10}, {Step::Click, 60, 10}}, 2, true, 0},
        {"distance: after finishing the map sees the messages", TB::DistanceMeasurer,
         {{Step::Click, 10, 10}, {Step::Click, 60, 10}, {Step::Move, 70, 70}, {Step::Click, 80, 80}}, 2, true, 2},
        {"path: A, B, C and a double click at D", TB::PathMeasurer,
         {{Step::Click, 10, 10}, {Step::Click, 20, 10}, {Step::Click, 30, 20}, {Step::Double, 40, 40}}, 4, true, 0},
        {"distance: a double click first", TB::DistanceMeasurer, {{Step::Double, 10, 10}}, 1, true, 0},
        {"area: clicks never finish", TB::AreaMeasurer,
         {{Step::Click, 1, 1}, {Step::Click, 2, 1}, {Step::Click, 3, 3}, {Step::Click, 1, 5}}, 4, false, 0},
        {"circle: second click", TB::CircleMeasurer, {{Step::Click, 1, 1}, {Step::Click, 9, 9}}, 2, true, 0},
        {"angle: second click", TB::AngleMeasurer, {{Step::Click, 1, 1}, {Step::Click, 9, 9}}, 2, true, 0},
        {"other messages are consumed", TB::PathMeasurer,
         {{Step::Other, 0, 0}, {Step::Click, 1, 1}, {Step::Other, 0, 0}}, 1, false, 0},
        {"mode outside the table collects", static_cast<TB::eMode>(7),
         {{Step::Click, 1, 1}, {Step::Click, 2, 2}, {Step::Click, 3, 3}}, 3, false, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        tagScene s(0.01, 0, 0);
        auto* layer = new XCountingLayer;
        s.view->AddLayer(layer);
        s.tb().SetMode(c.mode);
        for (const Step& st : c.steps) {
            // Clears the flag before each step, so that a dirty view afterwards is the work of
            // this step and not of an earlier one.
            s.args().TakeDirty();
            switch (st.kind) {
            case Step::Click: s.Click(st.x, st.y); break;
            case Step::Double: s.DoubleClick(st.x, st.y); break;
            case Step::Move: s.Move(st.x, st.y); break;
            case Step::Other:
                EXPECT_TRUE(s.Send(Msg(WM_RBUTTONDOWN, 5, 5)));
                EXPECT_TRUE(s.Send(Msg(WM_MOUSEWHEEL, 5, 5)));
                // Continues the loop over the steps and so skips the dirty check: these messages
                // must be consumed but need not mark the view.
                continue;
            }
            // Once the layer has seen a message the measurement is finished and the toolbox no
            // longer handles the input, so the dirty mark is not expected from it.
            if (layer->m_nMessages.load() == 0)
                EXPECT_TRUE(s.args().TakeDirty()) << "a handled message marks the view dirty";
        }
        EXPECT_EQ(s.tb().GetClickCount(), c.clicks);
        EXPECT_EQ(s.tb().IsFinished(), c.finished);
        EXPECT_EQ(layer->m_nMessages.load(), c.layerMessages);
    }
}

TEST(XTacchartToolbox, SetModeEmptiesAndClearsFinished)
{
    tagScene s(0.01, 0, 0);
    s.tb().SetMode(TB::DistanceMeasurer);
    s.Click(1, 1);
    s.Click(5, 5);
    ASSERT_TRUE(s.tb().IsFinished());
    s.tb().SetMode(TB::DistanceMeasurer);
    EXPECT_EQ(s.tb().GetClickCount(), 0) << "the same mode again empties";
    EXPECT_FALSE(s.tb().IsFinished());
    EXPECT_TRUE(s.tb().IsMeasuring());
    s.tb().SetMode(TB::None);
    EXPECT_FALSE(s.tb().IsMeasuring());
}

TEST(XTacchartToolbox, PositionsAreSignedWords)
{
    tagScene s(0.01, 0, 0);
    s.tb().SetMode(TB::PathMeasurer);
    // Read as an unsigned word, -5 would arrive as 65531 and the point would land far to the right
    // of the window.
    s.Click(-5, 100);  // a captured mouse left of the window
    EXPECT_EQ(s.tb().GetMousePosition().x, -5.0);
    s.Move(20, -7);
    EXPECT_EQ(s.tb().GetMousePosition().y, -7.0);
}

TEST(XTacchartToolbox, LabelFormats)
{
    struct Case {
        const char* label;
        XString got;
        const char* expected;
    };
    // Legs and polygon areas print without decimals, radii and circle areas with one, azimuths
    // with two. So 1,499 m is 1.499 km, shown as 1 km for a leg and 1.5 km for a radius. Units
    // outside 0..5 for distances or 0..3 for areas give an empty text.
    const Case kCases[] = {
        {"1,499 m as a leg", TB::FormatLength(1499, TB::KiloMeter), "1 km"},
        {"1,499 m as a radius", TB::FormatRadius(1499, TB::KiloMeter), "1.5 km"},
        {"nautical miles use 0.00054", TB::FormatLength(1e6, TB::NauticalMile), "540 nm"},
        {"miles use 0.000621", TB::FormatLength(1e6, TB::Mile), "621 mile"},
        {"square yards", TB::FormatPolygonArea(1e6, TB::SquareYard), "1195990 yd2"},
        {"circle area in km2", TB::FormatCircleArea(2.5e6, TB::SquareKiloMeter), "2.5 km2"},
        {"distance unit 9", TB::FormatLength(1000, 9), ""},
        {"radius unit -1", TB::FormatRadius(1000, -1), ""},
        {"area unit 4", TB::FormatPolygonArea(1000, 4), ""},
        {"NaN prints 0", TB::FormatLength(NAN, 0), "0 m"},
        {"azimuth", TB::FormatAzimuth(359.994), "Azimuth: 359.99"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        EXPECT_STREQ(static_cast<const char*>(c.got), c.expected);
    }
}

// ---------------------------------------------------------------------------
// Drawing with a GL context current on the test thread.

class XTacchartToolboxDraw : public ::testing::Test {
protected:
    void SetUp() override
    {
        QOV_REQUIRE_DISPLAY();
        ASSERT_TRUE(Platform::IsGLAvailable());
        GR::QOVgrGlobal* g = GR::XgrGetGlobal();
        ASSERT_NE(g, nullptr);
        m_pTarget = g->m_pRenderTarget;
        ASSERT_NE(m_pTarget, nullptr);
        m_hWnd = Platform::Testing::CreateShownWindow(m_log, 10, 10, kW, kH);
        ASSERT_NE(m_hWnd, nullptr);
        m_pTarget->RegisterWindow(m_hWnd);
    }
    void TearDown() override
    {
        // SetUp can stop before the window exists, and TearDown still runs then. A non-null handle
        // also implies that m_pTarget was set, since SetUp checks the target first.
        if (m_hWnd != nullptr) {
            // The context goes before the window it was made for.
            m_pTarget->DestroyWindowContext(m_hWnd);
            Platform::DestroyWindow(m_hWnd);
        }
    }
    // One frame of the toolbox alone on black, read back. The projection is
    // the map pass's shifted by half a pixel, so world point (i, j) lands on
    // the centre of window pixel (i + w/2, j + h/2).
    bool Frame(tagScene& s)
    {
        EXPECT_TRUE(m_pTarget->MakeCurrent(m_hWnd, true));
        glViewport(0, 0, kW, kH);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-kW / 2.0 - 0.5, kW / 2.0 - 0.5, -kH / 2.0 - 0.5, kH / 2.0 - 0.5, -100.0, 100.0);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        // Fixes the state that the pixel checks rely on: hard line edges and no blending unless
        // the toolbox turns them on itself. The depth test is switched on so that the check after
        // Draw can tell whether the toolbox restored it.
        glDisable(GL_LINE_SMOOTH);
        glDisable(GL_BLEND);
        glEnable(GL_DEPTH_TEST);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        const bool bResult = s.tb().Draw(&s.args());
        m_bDepthAfter = glIsEnabled(GL_DEPTH_TEST) == GL_TRUE;
        glFinish();
        // Three bytes per pixel, rows from the bottom up. The first factor is widened to size_t so
        // that the product is computed in that type.
        m_px.assign(static_cast<size_t>(kW) * kH * 3, 0);
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, kW, kH, GL_RGB, GL_UNSIGNED_BYTE, m_px.data());
        // Gives the context back after the pixels and the GL state have been read, since both need
        // it current.
        m_pTarget->MakeCurrent(m_hWnd, false);
        // Every frame drawn through this helper also checks that no label shows a NaN.
        for (const std::string& t : Texts(s.tb()))
            EXPECT_EQ(t.find("nan"), std::string::npos) << t;
        return bResult;
    }
    // The pixel at window position (x, y), y down.
    const uint8_t* At(int x, int y) const
    {
        // Positions outside the window read as black, so searches near an edge may run over it
        // without reading past the buffer.
        static const uint8_t kNone[3] = {0, 0, 0};
        if (x < 0 || y < 0 || x >= kW || y >= kH)
            return kNone;
        // The buffer starts with the bottom row, so y is flipped: At(0, 599) is its first pixel.
        return &m_px[(static_cast<size_t>(kH - 1 - y) * kW + x) * 3];
    }
    // The pixel of world point w.
    const uint8_t* AtWorld(XVertex2<double> w) const
    {
        return At(static_cast<int>(std::lround(w.x + kW / 2.0)), static_cast<int>(std::lround(kH / 2.0 - 1.0 - w.y)));
    }
    // Whether some pixel within r of (x, y) satisfies pred.
    template <class Pred>
    bool Near(int x, int y, int r, Pred pred) const
    {
        // Searches a square of side 2r + 1, so r = 1 looks at nine pixels. This allows for a line
        // rasterised one pixel beside the computed position.
        for (int dy = -r; dy <= r; ++dy)
            for (int dx = -r; dx <= r; ++dx)
                if (pred(At(x + dx, y + dy)))
                    return true;
        return false;
    }
    Platform::Testing::XMessageLog m_log;
    GR::XRenderTarget* m_pTarget = nullptr;
    HWND m_hWnd = nullptr;
    std::vector<uint8_t> m_px;
    bool m_bDepthAfter = false;
};

bool IsBlack(const uint8_t* p) { return p[0] < 10 && p[1] < 10 && p[2] < 10; }
// Leaves a gap between red and black, so a blended or half-covered pixel counts as neither and
// cannot pass for a solid line or for the background.
bool IsRed(const uint8_t* p) { return p[0] > 200 && p[1] < 60 && p[2] < 60; }

TEST_F(XTacchartToolboxDraw, ClicksBecomePointsOnceAndInOrder)
{
    tagScene s(0.01, 10, 20);
    s.tb().SetMode(TB::PathMeasurer);
    const int kXs[] = {100, 200, 300, 400};
    s.Click(kXs[0], 100), s.Click(kXs[1], 110), s.Click(kXs[2], 120), s.DoubleClick(kXs[3], 130);
    // This frame converts the clicks with the view as it is now. It has to come before the pan, or
    // the clicks would be converted around the new centre.
    ASSERT_TRUE(Frame(s));
    ASSERT_EQ(s.tb().GetPointCount(), 4) << "A, B, C, D";
    for (int i = 0; i < 4; ++i) {
        const XVertex2<double> g = s.Geo(kXs[i], 100 + 10 * i), p = s.tb().GetPointDegrees(i);
        EXPECT_NEAR(p.x, g.x, 1e-9);
        EXPECT_NEAR(p.y, g.y, 1e-9);
    }
    // A later pan does not move the points: they were converted once.
    s.args().SetGeoToCenter({12.0, 20.0});
    s.args().Update();
    ASSERT_TRUE(Frame(s));
    // The pan moved the centre from 10 to 12 degrees, so the same pixel now lies 2 degrees further
    // east. Subtracting 2 gives the position the click had when it was converted.
    EXPECT_NEAR(s.tb().GetPointDegrees(0).x, s.Geo(kXs[0], 100).x - 2.0, 1e-9);
}

TEST_F(XTacchartToolboxDraw, PressLeftOfTheWindowIsLeftOfTheWindow)
{
    tagScene s(0.01, 0, 0);
    s.tb().SetMode(TB::DistanceMeasurer);
    s.Click(-5, 300);
    ASSERT_TRUE(Frame(s));
    ASSERT_EQ(s.tb().GetPointCount(), 1);
    EXPECT_LT(s.tb().GetPointDegrees(0).x, s.Geo(0, 300).x);
    // The press lies at (-5 - 400) * 0.01 = -4.05 degrees, left of the window's edge at -4.00.
    EXPECT_NEAR(s.tb().GetPointDegrees(0).x, s.Geo(-5, 300).x, 1e-9);
}

TEST_F(XTacchartToolboxDraw, UnconvertibleClicksAreDropped)
{
    tagScene s(0.01, 0, 0);
    s.tb().SetMode(TB::DistanceMeasurer);
    s.Click(10, 10);
    s.scale->m_dPixel = 0.0;  // the draw state can no longer convert
    // The click is still waiting as a screen position. Marking and updating the draw state makes
    // it take on the zero pixel size before the frame tries to convert that click.
    s.args().MarkRecompute();
    s.args().Update();
    EXPECT_TRUE(Frame(s)) << "the distance routine still runs";
    EXPECT_EQ(s.tb().GetClickCount(), 0) << "dropped for good";
    EXPECT_EQ(s.tb().GetPointCount(), 0);
    EXPECT_TRUE(Texts(s.tb()).empty()) << "nothing drawn at the origin";
    EXPECT_TRUE(IsBlack(At(kW / 2, kH / 2)));
}

TEST_F(XTacchartToolboxDraw, SetModeAreaZeroesTheArea)
{
    tagScene s(0.01, 0, 0);
    s.tb().SetMode(TB::CircleMeasurer);
    s.Click(400, 300), s.Click(450, 300);
    // The area is computed while drawing, so a frame is needed before it can be read.
    ASSERT_TRUE(Frame(s));
    EXPECT_GT(s.tb().GetArea(), 0.0);
    s.tb().SetMode(TB::PathMeasurer);
    EXPECT_GT(s.tb().GetArea(), 0.0) << "other modes leave it";
    s.tb().SetMode(TB::AreaMeasurer);
    EXPECT_EQ(s.tb().GetArea(), 0.0);
}

// Lengths, radii and azimuths against GeodSolve.
TEST_F(XTacchartToolboxDraw, LabelsAgainstGeodSolve)
{
    struct Pair {
        const char* label;
        double lat1, lon1, azi, s;  // degrees, metres
    };
    const Pair kPairs[] = {
        {"1 m", 10.0, 20.0, 30.0, 1.0},
        {"37 m", -33.9, 151.2, 200.0, 37.3},
        {"1.5 km", 45.0, 7.0, 80.0, 1499.0},
        {"120 km", 60.0, -40.0, 300.0, 120e3},
        {"2,000 km", 0.0, 0.0, 45.0, 2e6},
        {"10,000 km", 20.0, -100.0, 70.0, 1e7},
        {"across the antimeridian", -17.0, 179.8, 95.0, 60e3},
        {"near the north pole", 89.5, 30.0, 100.0, 30e3},
        {"near the south pole", -89.6, -60.0, 250.0, 20e3},
    };
    int nChecked = 0, nSkipped = 0;
    for (const Pair& c : kPairs) {
        SCOPED_TRACE(c.label);
        double lat2 = 0, lon2 = 0, lat3 = 0, lon3 = 0, az = 0;
        Geod().Direct(c.lat1, c.lon1, c.azi, c.s, lat2, lon2);
        // The third point leaves the second at a heading turned by 40 degrees and half the
        // distance, which gives the path a second leg of a different length.
        Geod().Direct(lat2, lon2, c.azi + 40.0, c.s / 2, lat3, lon3);
        // Brings the longitude to within half a turn of the start, so that pixel offsets stay
        // small across the antimeridian: from 179.8, a longitude of -179.6 becomes 180.4.
        lon2 = c.lon1 + std::remainder(lon2 - c.lon1, 360.0);
        lon3 = c.lon1 + std::remainder(lon3 - c.lon1, 360.0);
        const double span = std::max({std::fabs(lon2 - c.lon1), std::fabs(lat2 - c.lat1), std::fabs(lon3 - c.lon1),
                                      std::fabs(lat3 - c.lat1)});
        // Scales the view so that the farthest coordinate lies 250 pixels from the centre. That
        // fits the half height of 300 for a 1 m pair as well as for a 10,000 km one.
        tagScene s(span / 250.0, c.lon1, c.lat1);
        const XVertex2<int> A = s.Pixel(c.lon1, c.lat1), B = s.Pixel(lon2, lat2), C = s.Pixel(lon3, lat3);
        // Expected lengths start from the geographic position of the rounded pixels, not from the
        // ideal points. At large scales one pixel is worth kilometres, and the rounding alone
        // would otherwise break the comparison.
        const XVertex2<double> a = s.Geo(A.x, A.y), b = s.Geo(B.x, B.y), cc = s.Geo(C.x, C.y);
        double sAB = 0, sBC = 0, azi1 = 0, azi2 = 0;
        Geod().Inverse(a.y, a.x, b.y, b.x, sAB, azi1, azi2);
        Geod().Inverse(b.y, b.x, cc.y, cc.x, sBC, az, azi2);
        // Inverse returns azimuths from -180 to 180 while the label counts from 0 to 360, so -60
        // becomes 300.
        const double azimuth = azi1 < 0 ? azi1 + 360.0 : azi1;

        s.tb().SetMode(TB::DistanceMeasurer);
        s.Click(A.x, A.y), s.Click(B.x, B.y);
        for (int u = 0; u < 6; ++u) {
            // Changing the unit needs no new clicks. The converted points stay, and the next frame
            // formats the same length again.
            s.tb().SetDistUnit(static_cast<TB::eDistUnit>(u));
            ASSERT_TRUE(Frame(s));
            const std::vector<std::string> t = Texts(s.tb());
            ASSERT_EQ(t.size(), 1u);
            if (!ClearOfRounding(sAB * kDist[u], 1)) {
                ++nSkipped;
                continue;
            }
            EXPECT_EQ(t[0], Text("%.0f %s", sAB * kDist[u], kDistName[u]));
            ++nChecked;
        }
        s.tb().SetMode(TB::PathMeasurer);
        // The double click adds C and finishes the path, which replaces the open leg to the cursor
        // with a total at the last point.
        s.Click(A.x, A.y), s.Click(B.x, B.y), s.DoubleClick(C.x, C.y);
        for (int u = 0; u < 6; ++u) {
            s.tb().SetDistUnit(static_cast<TB::eDistUnit>(u));
            ASSERT_TRUE(Frame(s));
            const std::vector<std::string> t = Texts(s.tb());
            ASSERT_EQ(t.size(), 3u) << "two legs and the total";
            if (ClearOfRounding(sBC * kDist[u], 1))
                EXPECT_EQ(t[1], Text("%.0f %s", sBC * kDist[u], kDistName[u])), ++nChecked;
            if (ClearOfRounding((sAB + sBC) * kDist[u], 1))
                EXPECT_EQ(t[2], Text("%.0f %s", (sAB + sBC) * kDist[u], kDistName[u])), ++nChecked;
        }
        s.tb().SetMode(TB::CircleMeasurer);
        s.Click(A.x, A.y), s.Click(B.x, B.y);
        for (int u = 0; u < 6; ++u) {
            s.tb().SetDistUnit(static_cast<TB::eDistUnit>(u));
            ASSERT_TRUE(Frame(s));
            const std::vector<std::string> t = Texts(s.tb());
            ASSERT_EQ(t.size(), 2u) << "area and radius";
            // The radius prints with one decimal, so the rounding test looks at tenths.
            if (ClearOfRounding(sAB * kDist[u], 10))
                EXPECT_EQ(t[1], Text("%.1f %s", sAB * kDist[u], kDistName[u])), ++nChecked;
        }
        s.tb().SetMode(TB::AngleMeasurer);
        s.Click(A.x, A.y), s.Click(B.x, B.y);
        ASSERT_TRUE(Frame(s));
        const std::vector<std::string> t = Texts(s.tb());
        ASSERT_EQ(t.size(), 1u);
        // The azimuth prints with two decimals, so the rounding test looks at hundredths.
        if (ClearOfRounding(azimuth, 100))
            EXPECT_EQ(t[0], Text("Azimuth: %0.2f%s", azimuth, "")), ++nChecked;
        EXPECT_TRUE(m_bDepthAfter);
    }
    // Guards against a table that passes because its values were skipped: there must be more than
    // ten comparisons for each skipped distance label, and more than ten in any case.
    EXPECT_GT(nChecked, 10 * (nSkipped + 1)) << "few cases near a rounding boundary";
}

// Areas against Planimeter.
TEST_F(XTacchartToolboxDraw, PolygonAreasAgainstPlanimeter)
{
    struct Case {
        const char* label;
        std::vector<XVertex2<double>> lonLat;
    };
    const Case kCases[] = {
        {"convex pentagon", {{10.0, 45.2}, {10.19, 45.06}, {10.12, 44.84}, {9.88, 44.84}, {9.81, 45.06}}},
        {"concave L", {{-70.0, -30.0}, {-69.7, -30.0}, {-69.7, -29.9}, {-69.9, -29.9}, {-69.9, -29.7}, {-70.0, -29.7}}},
        {"across the antimeridian", {{179.8, 10.0}, {180.2, 10.0}, {180.2, 10.3}, {179.8, 10.3}}},
        {"triangle near the pole", {{0.0, 88.0}, {3.0, 88.0}, {1.5, 88.2}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        double lon0 = 0, lat0 = 0;
        for (const auto& p : c.lonLat)
            lon0 += p.x / c.lonLat.size(), lat0 += p.y / c.lonLat.size();
        // The window covers 1.6 x 1.2 degrees here. The triangle near the pole is 3 degrees wide,
        // or 1,500 pixels, so two of its corners are clicked outside the window and must still
        // count.
        tagScene s(0.002, lon0, lat0);
        s.tb().SetMode(TB::AreaMeasurer);
        GeographicLib::PolygonArea poly(Geod());
        for (size_t i = 0; i < c.lonLat.size(); ++i) {
            const XVertex2<int> px = s.Pixel(c.lonLat[i].x, c.lonLat[i].y);
            const XVertex2<double> g = s.Geo(px.x, px.y);
            // The reference polygon takes the clicked pixel's position, so both sides measure
            // exactly the same corners.
            poly.AddPoint(g.y, g.x);
            if (i + 1 < c.lonLat.size())
                s.Click(px.x, px.y);
            else
                s.DoubleClick(px.x, px.y);
        }
        double perimeter = 0, area = 0;
        // The second argument asks for a signed area, which is negative for a clockwise ring. The
        // comparison takes the absolute value, so the order of the corners does not matter.
        poly.Compute(false, true, perimeter, area);
        ASSERT_TRUE(Frame(s));
        EXPECT_NEAR(s.tb().GetArea() / std::fabs(area), 1.0, 1e-4);
        const std::vector<std::string> t = Texts(s.tb());
        ASSERT_EQ(t.size(), 1u);
        if (ClearOfRounding(s.tb().GetArea(), 1))
            EXPECT_EQ(t[0], Text("%.0f %s", s.tb().GetArea(), "m2"));
        s.tb().SetAreaUnit(TB::SquareKiloMeter);
        ASSERT_TRUE(Frame(s));
        EXPECT_EQ(Texts(s.tb())[0], Text("%.0f %s", s.tb().GetArea() * 1e-6, "km2"));
    }
}

TEST_F(XTacchartToolboxDraw, CirclesAgainstPlanimeterAndGeodSolve)
{
    const double kRadii[] = {500.0, 5e3, 50e3};
    for (const double r0 : kRadii) {
        SCOPED_TRACE(r0);
        double lat2 = 0, lon2 = 0;
        Geod().Direct(50.0, 5.0, 60.0, r0, lat2, lon2);
        // As with the pairs, the rim point lies at most 250 pixels from the centre on either axis,
        // whatever the radius.
        tagScene s(std::max(std::fabs(lon2 - 5.0), std::fabs(lat2 - 50.0)) / 250.0, 5.0, 50.0);
        const XVertex2<int> A = s.Pixel(5.0, 50.0), B = s.Pixel(lon2, lat2);
        const XVertex2<double> a = s.Geo(A.x, A.y), b = s.Geo(B.x, B.y);
        s.tb().SetMode(TB::CircleMeasurer);
        s.Click(A.x, A.y), s.Click(B.x, B.y);
        ASSERT_TRUE(Frame(s));
        double r = 0, azi1 = 0, azi2 = 0;
        Geod().Inverse(a.y, a.x, b.y, b.x, r, azi1, azi2);
        GeographicLib::PolygonArea poly(Geod());
        XVertex2<double> ring[361];
        // Calls the fan routine directly to get at its rim points; the area itself is checked
        // through the label and GetArea.
        TB::CircleFanArea(XGeoPoint::FromDegree(a.x, a.y, 0.0), r, ring);
        double worst = 0.0;
        for (int k = 0; k < 360; ++k) {
            double la = 0, lo = 0, d = 0;
            // Rim point k lies at azimuth -k, so the ring runs counter-clockwise from north. The
            // reference has to step the same way for ring[k] to be its partner.
            Geod().Direct(a.y, a.x, -static_cast<double>(k), r, la, lo);
            poly.AddPoint(la, lo);
            Geod().Inverse(la, lo, ring[k].y, ring[k].x, d);
            worst = std::max(worst, d);
        }
        // The distance is in metres, so the worst rim point may be off by less than a millimetre.
        EXPECT_LT(worst, 1e-3) << "the circle's points are GeodSolve's direct solutions";
        double perimeter = 0, area = 0;
        poly.Compute(false, true, perimeter, area);
        EXPECT_NEAR(s.tb().GetArea() / std::fabs(area), 1.0, 1e-4);
        const std::vector<std::string> t = Texts(s.tb());
        ASSERT_EQ(t.size(), 2u);
        if (ClearOfRounding(s.tb().GetArea(), 10))
            EXPECT_EQ(t[0], Text("%.1f %s", s.tb().GetArea(), "m2"));
    }
}

TEST_F(XTacchartToolboxDraw, CoincidentClicksGiveZero)
{
    tagScene s(0.001, 0, 0);
    s.tb().SetMode(TB::AreaMeasurer);
    // Three equal corners make a polygon of zero size, which must print as 0 and not as NaN or an
    // empty label.
    s.Click(300, 300), s.Click(300, 300), s.DoubleClick(300, 300);
    ASSERT_TRUE(Frame(s));
    EXPECT_EQ(Texts(s.tb()), std::vector<std::string>{"0 m2"});
    s.tb().SetMode(TB::CircleMeasurer);
    s.Click(300, 300), s.Click(300, 300);
    ASSERT_TRUE(Frame(s));
    EXPECT_EQ(Texts(s.tb()), (std::vector<std::string>{"0.0 m2", "0.0 m"}));
    s.tb().SetMode(TB::AngleMeasurer);
    s.Click(300, 300), s.Click(300, 300);
    ASSERT_TRUE(Frame(s));
    EXPECT_EQ(Texts(s.tb()), std::vector<std::string>{"Azimuth: 0.00"});
    s.tb().SetMode(TB::DistanceMeasurer);
    // One click leaves the leg to the cursor open, and the cursor still stands on the click, so
    // the leg has length zero but keeps its label.
    s.Click(300, 300);  // right after the first click, mouse not moved away
    ASSERT_TRUE(Frame(s));
    EXPECT_EQ(Texts(s.tb()), std::vector<std::string>{"0 m"});
}

// Which labels a measurement shows, where and in which colour.
TEST_F(XTacchartToolboxDraw, LabelRulesTable)
{
    // Both colours have alpha 1 although the setters store 0, because a recorded label is expected
    // to carry full alpha.
    const XColor kMain(1.0f, 1.0f, 0.0f, 1.0f), kSub(0.0f, 1.0f, 1.0f, 1.0f);
    // Mid01 and Mid12 are the middles of the fixed legs, Mid1C is the middle of the open leg from
    // the second click to the cursor, and P1, P2 and Cursor are the positions themselves.
    enum Anchor { Mid01, Mid12, Mid1C, P1, P2, Cursor };
    struct Want {
        Anchor anchor;
        bool main;
        bool empty;
    };
    struct Case {
        const char* label;
        TB::eMode mode;
        int clicks;   // at P0, P1, P2
        bool finish;  // double click on the last
        int distUnit, areaUnit;
        std::vector<Want> want;
    };
    // An open path of two points shows its fixed leg, the leg to the cursor and a running total at
    // the cursor. Finished with two points it shows the leg alone, since a total would repeat it.
    // A polygon needs three corners for its label, and while it is open the cursor counts as one
    // of them.
    const Case kCases[] = {
        {"path A, B, C finished", TB::PathMeasurer, 3, true, 0, 0, {{Mid01, true, false}, {Mid12, true, false}, {P2, false, false}}},
        {"path finished with two points: no total", TB::PathMeasurer, 2, true, 0, 0, {{Mid01, true, false}}},
        {"path open with two points", TB::PathMeasurer, 2, false, 0, 0,
         {{Mid01, true, false}, {Mid1C, true, false}, {Cursor, false, false}}},
        {"distance unit 9: empty legs", TB::PathMeasurer, 3, true, 9, 0, {{Mid01, true, true}, {Mid12, true, true}, {P2, false, true}}},
        {"polygon with one point", TB::AreaMeasurer, 1, false, 0, 0, {}},
        {"polygon with two points open", TB::AreaMeasurer, 2, false, 0, 0, {{Cursor, true, false}}},
        {"polygon finished with two points", TB::AreaMeasurer, 2, true, 0, 0, {}},
        {"polygon finished", TB::AreaMeasurer, 3, true, 0, 0, {{P2, true, false}}},
        {"circle, area unit 9", TB::CircleMeasurer, 2, false, 0, 9, {{Mid01, true, true}, {P1, false, false}}},
        {"circle, distance unit 9: the radius is empty", TB::CircleMeasurer, 2, false, 9, 0,
         {{Mid01, true, false}, {P1, false, true}}},
        {"mode 7 draws nothing", static_cast<TB::eMode>(7), 3, true, 0, 0, {}},
    };
    const XVertex2<int> P[] = {{300, 300}, {400, 250}, {450, 350}}, kCursor{350, 400};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        tagScene s(0.01, 0, 0);
        s.tb().SetMainFontColor(kMain.r, kMain.g, kMain.b);
        s.tb().SetSubFontColor(kSub.r, kSub.g, kSub.b);
        s.tb().SetDistUnit(static_cast<TB::eDistUnit>(c.distUnit));
        s.tb().SetAreaUnit(static_cast<TB::eAreaUnit>(c.areaUnit));
        s.tb().SetMode(c.mode);
        for (int i = 0; i < c.clicks; ++i)
            if (c.finish && i + 1 == c.clicks)
                s.DoubleClick(P[i].x, P[i].y);
            else
                s.Click(P[i].x, P[i].y);
        // Sent after the clicks, because each click also moves the stored mouse position. The open
        // legs must end at this cursor and not at the last click.
        s.Move(kCursor.x, kCursor.y);
        EXPECT_TRUE(Frame(s));
        const std::vector<TB::tagLabel> got = s.tb().GetLastLabels();
        ASSERT_EQ(got.size(), c.want.size());
        auto world = [&](XVertex2<int> p) {
            // Goes from pixel to degrees to world units, the same path a click takes, so the
            // expected anchor shares the one-pixel shift of the y flip.
            const XVertex2<double> g = s.Geo(p.x, p.y);
            return s.World(g.x, g.y);
        };
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            XVertex2<double> w;
            switch (c.want[i].anchor) {
            case Mid01: w = (world(P[0]) + world(P[1])) * 0.5; break;
            case Mid12: w = (world(P[1]) + world(P[2])) * 0.5; break;
            case Mid1C: w = (world(P[1]) + world(kCursor)) * 0.5; break;
            case P1: w = world(P[1]); break;
            case P2: w = world(P[2]); break;
            case Cursor: w = world(kCursor); break;
            }
            // Overrides the anchor given in the table for the first circle label.
            if (c.mode == TB::CircleMeasurer && i == 0)
                w = world(P[0]);  // the circle's area sits at its centre, 5 pixels below
            EXPECT_NEAR(got[i].anchor.x, w.x, 1e-6);
            EXPECT_NEAR(got[i].anchor.y, w.y, 1e-6);
            EXPECT_EQ(got[i].colour, c.want[i].main ? kMain : kSub);
            EXPECT_EQ(got[i].text.IsEmpty(), c.want[i].empty);
            // World y points up, so -5 moves the text down. The offset is kept apart from the
            // anchor, which stays exactly on the centre.
            EXPECT_EQ(got[i].offset.y, c.mode == TB::CircleMeasurer && i == 0 ? -5.0 : 0.0);
        }
        // A mode outside the table collects clicks but must leave the frame black where they were
        // made.
        if (c.mode == 7)
            EXPECT_TRUE(IsBlack(At(P[0].x, P[0].y)) && IsBlack(At(P[1].x, P[1].y))) << "no pixel drawn";
    }
}

// Pixels: line colour, fills, stipple, labels, depth test.
TEST_F(XTacchartToolboxDraw, LinesAtClicksAndLegMidpoints)
{
    tagScene s(0.01, 0, 0);
    s.tb().SetColor(1, 0, 0);
    s.tb().SetDistUnit(static_cast<TB::eDistUnit>(9));  // no labels over the midpoints
    s.tb().SetMode(TB::PathMeasurer);
    const XVertex2<int> P[] = {{100, 100}, {500, 140}, {600, 500}};
    s.Click(P[0].x, P[0].y), s.Click(P[1].x, P[1].y), s.DoubleClick(P[2].x, P[2].y);
    ASSERT_TRUE(Frame(s));
    EXPECT_TRUE(m_bDepthAfter);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // Straight legs are expected on screen: the first runs from (100, 100) to (500, 140), so
        // its middle is looked for around (300, 120).
        EXPECT_TRUE(Near(P[i].x, P[i].y, 1, IsRed)) << "the point";
        if (i < 2)
            EXPECT_TRUE(Near((P[i].x + P[i + 1].x) / 2, (P[i].y + P[i + 1].y) / 2, 1, IsRed)) << "the leg's midpoint";
    }
    EXPECT_TRUE(IsBlack(At(100, 500))) << "away from the path";
}

TEST_F(XTacchartToolboxDraw, FillsBlendAtThreeTenths)
{
    // A pure green fill at 0.3 over black gives 0.3 * 255 = 76.5, hence 77 with a small tolerance.
    // Red and blue must stay near zero, which also rules out text and other colours.
    auto isFill = [](const uint8_t* p) { return p[0] < 10 && std::abs(p[1] - 77) <= 3 && p[2] < 10; };
    {
        SCOPED_TRACE("polygon");
        tagScene s(0.01, 0, 0);
        s.tb().SetColor(0, 1, 0);
        // An area unit outside the table leaves the label empty, so no text covers the sampled
        // fill.
        s.tb().SetAreaUnit(static_cast<TB::eAreaUnit>(9));
        s.tb().SetMode(TB::AreaMeasurer);
        s.Click(200, 100), s.Click(600, 100), s.Click(600, 500), s.DoubleClick(200, 500);
        ASSERT_TRUE(Frame(s));
        EXPECT_TRUE(isFill(At(400, 300))) << int(At(400, 300)[1]);
        EXPECT_TRUE(isFill(At(250, 450)));
        EXPECT_TRUE(IsBlack(At(150, 300))) << "outside";
        EXPECT_TRUE(IsBlack(At(650, 300)));
        EXPECT_TRUE(m_bDepthAfter);
    }
    {
        SCOPED_TRACE("circle");
        tagScene s(0.001, 0, 0);
        s.tb().SetColor(0, 1, 0);
        s.tb().SetAreaUnit(static_cast<TB::eAreaUnit>(9));
        s.tb().SetDistUnit(static_cast<TB::eDistUnit>(9));
        s.tb().SetMode(TB::CircleMeasurer);
        s.Click(400, 300), s.Click(400, 150);  // 150 pixels north
        ASSERT_TRUE(Frame(s));
        // The radius is 150 pixels. The two filled samples lie 100 pixels from the centre; the two
        // outside ones lie 180 and 220 pixels away.
        EXPECT_TRUE(isFill(At(300, 300)));
        EXPECT_TRUE(isFill(At(400, 400)));
        EXPECT_TRUE(IsBlack(At(400, 480))) << "outside";
        EXPECT_TRUE(IsBlack(At(180, 300)));
        EXPECT_TRUE(m_bDepthAfter);
    }
}

TEST_F(XTacchartToolboxDraw, AzimuthReferenceLineIsStippledFourOnFourOff)
{
    tagScene s(0.01, 0, 0);
    s.tb().SetColor(1, 0, 0);
    s.tb().SetMode(TB::AngleMeasurer);
    s.Click(300, 400), s.Click(500, 400);  // P1 straight to the right: R = 200
    ASSERT_TRUE(Frame(s));
    EXPECT_TRUE(m_bDepthAfter);
    // Up the screen from P0, clear of the arc (radius R/3) and the label.
    std::string runs;
    // Reads 96 pixels upwards, from 100 to 195 above P0, and writes # for red, a dot for black and
    // ? for anything else. A smoothed or blended line would show as ? and break the pattern.
    for (int y = 400 - 100; y > 400 - 196; --y)
        runs += IsRed(At(300, y)) ? '#' : (IsBlack(At(300, y)) ? '.' : '?');
    // Three runs of four with gaps of four must appear, wherever the pattern starts. The next two
    // checks rule out any run or gap of five or more.
    EXPECT_NE(runs.find("####....####....####"), std::string::npos) << runs;
    EXPECT_EQ(runs.find("#####"), std::string::npos) << runs;
    EXPECT_EQ(runs.find("....."), std::string::npos) << runs;
    EXPECT_TRUE(IsBlack(At(300, 400 - 210))) << "the line is R long";
    // The quarter arc: from straight up (300, 333) round to the right (367, 400).
    auto isReddish = [](const uint8_t* p) { return p[0] > 60 && p[1] < 30 && p[2] < 30; };  // smoothed
    // The arc's radius is 200 / 3, about 66.7 pixels, and at 45 degrees both offsets are 66.7 *
    // 0.707, about 47.
    EXPECT_TRUE(Near(300 + 47, 400 - 47, 1, isReddish)) << "45 degrees along the arc";
    EXPECT_FALSE(Near(300 - 47, 400 + 47, 2, isReddish)) << "no arc beyond the sweep";
    EXPECT_FALSE(Near(300 - 47, 400 - 47, 2, isReddish)) << "clockwise from straight up";
}

TEST_F(XTacchartToolboxDraw, LabelPixelsAtTheirAnchorsAndNoneOutsideTheView)
{
    // The lines in this test are blue, so they can never count as yellow; the thresholds still
    // accept the softened edges of the text.
    auto isYellow = [](const uint8_t* p) { return p[0] > 150 && p[1] > 150 && p[2] < 80; };
    {
        SCOPED_TRACE("inside");
        tagScene s(0.01, 0, 0);
        s.tb().SetColor(0, 0, 1);
        s.tb().SetMainFontColor(1, 1, 0);
        s.tb().SetMode(TB::DistanceMeasurer);
        s.Click(200, 300), s.Click(600, 300);
        ASSERT_TRUE(Frame(s));
        EXPECT_TRUE(Near(400, 300, 12, isYellow)) << "ink about the leg's midpoint";
        // The same search 100 pixels higher finds nothing, so the hit above comes from the label
        // and not from stray pixels.
        EXPECT_FALSE(Near(400, 200, 12, isYellow));
    }
    {
        SCOPED_TRACE("anchor outside");
        tagScene s(0.01, 0, 0);
        s.tb().SetColor(0, 0, 1);
        s.tb().SetMainFontColor(1, 1, 0);
        s.tb().SetMode(TB::AngleMeasurer);
        // The label sits 30 % of the way from P0 to P1: P0 at the centre (world
        // x 0), P1 at world x 1347, so the anchor is 4 pixels past the right edge.
        s.Click(kW / 2, 300), s.Click(kW / 2 + 1347, 300);
        ASSERT_TRUE(Frame(s));
        ASSERT_EQ(s.tb().GetLastLabels().size(), 1u);
        // Anchors count from the centre, so the right edge is at 400, and 0.3 * 1347 = 404.1 lies
        // just beyond it. The label is still recorded; just its pixels must be missing.
        EXPECT_GT(s.tb().GetLastLabels()[0].anchor.x, kW / 2.0);
        // Covers columns 781 to 799, the strip where a text centred past the edge would reach back
        // into the window.
        EXPECT_FALSE(Near(kW - 10, 300, 9, isYellow)) << "nothing of the text shows";
    }
}

// The view's map pass draws the toolbox while a mode is set.
TEST_F(XTacchartToolboxDraw, MapPassDrawsTheToolbox)
{
    XSmartPtr<XTestScale> scale(new XTestScale(10.0, 0.01));
    XTacchartView view(m_hWnd);
    view.OnSize(0, kW, kH);
    Testing::SetUpArgs(*view.GetDrawArgs(), scale, kW, kH, 0.0, 0.0);
    view.InitView(m_pTarget);
    TB& tb = *view.GetToolbox();
    MSG m = Msg(WM_LBUTTONDOWN, 100, 100, m_hWnd);
    // In mode None this press passes the toolbox by and is not kept for later. The same message is
    // sent again once a mode is set.
    view.PreTranslateMessage(&m);
    view.RenderProcess();
    EXPECT_EQ(tb.GetPointCount(), 0) << "mode None: neither taken nor drawn";
    tb.SetMode(TB::DistanceMeasurer);
    view.PreTranslateMessage(&m);
    view.RenderProcess();
    EXPECT_EQ(tb.GetPointCount(), 1) << "the frame converted the click";
    // The frame that converts the click also draws the open leg. The cursor has not moved since
    // the press, so its length is 0.
    EXPECT_EQ(Texts(tb), std::vector<std::string>{"0 m"});
}

// A window thread clicking while a render thread draws.
TEST_F(XTacchartToolboxDraw, ClicksWhileTheRenderThreadDraws)
{
    tagScene s(0.01, 0, 0);
    s.tb().SetMode(TB::PathMeasurer);
    std::atomic<bool> bStop{false};
    std::atomic<int> nFrames{0};
    std::thread render([&] {
        // A GL context is current on one thread at a time, so the render thread takes it here for
        // the whole loop and no GL call is made on the test thread meanwhile.
        ASSERT_TRUE(m_pTarget->MakeCurrent(m_hWnd, true));
        while (!bStop) {
            s.tb().Draw(&s.args());
            s.tb().GetLastLabels();
            ++nFrames;
        }
        // Must happen before the thread ends, so that TearDown can destroy the context from the
        // test thread.
        m_pTarget->MakeCurrent(m_hWnd, false);
    });
    const TB::eMode kModes[] = {TB::PathMeasurer, TB::AreaMeasurer, TB::CircleMeasurer, TB::AngleMeasurer};
    for (int round = 0; round < 40; ++round) {
        s.tb().SetMode(kModes[round % 4]);
        for (int i = 0; i < 6; ++i) {
            s.Move(100 + 10 * i, 200 + round);
            // Circle and angle finish at their second click, so the later clicks of such a round
            // go past the toolbox to the view. This exercises both routes while frames are being
            // drawn.
            s.Click(100 + 37 * i, 100 + 23 * i);
        }
        s.tb().SetColor(round % 2, 1, 0);
        s.tb().SetDistUnit(static_cast<TB::eDistUnit>(round % 6));
        // Finishes whatever measurement is still open, so the renderer also meets finished paths
        // and polygons before the next SetMode empties them.
        s.Send(Msg(WM_LBUTTONDBLCLK, 5, 5));
        if (round % 10 == 0)
            s.tb().SetFontSize(10 + round / 10);
    }
    // The 40 rounds may be over before the renderer has drawn much, so the test waits for 20
    // frames before it stops the thread.
    while (nFrames.load() < 20)
        std::this_thread::yield();
    bStop = true;
    render.join();
    EXPECT_GE(nFrames.load(), 20);
}

}  // namespace
}  // namespace Veltrane::QOV::TACCHART
