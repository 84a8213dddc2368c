// The grid layer drawn under the test display: its lines lie at the columns
// and rows the world-point formula gives, the red frame round the world, the
// GARS lines, label ink at the label anchors, the lines of a turned view at
// their turned positions, nothing for a hidden layer; and SetType and Show
// from another thread while frames are drawn.
#include "Source/QOVtacchart/XTacchartLayerGrid.h"

#include "Source/QOVgr/XTextPrinter.h"
#include "Source/QOVgr/XTextRasterCache.h"
#include "Source/QOVgr/XgrGlobal.h"
#include "Source/QOVtacchart/XTacchartDrawArgs.h"
#include "platform/PlatformDisplay.h"
#include "platform/PlatformGL.h"
#include "platform/PlatformWindow.h"
#include "tests/Source/QOVtacchart/TacchartTestSupport.h"
#include "tests/platform/DisplayTestSupport.h"
#include "tests/support/TestGLWindow.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

using namespace Veltrane::QOV;
using namespace Veltrane::QOV::TACCHART;
using Grid = XTacchartLayerGrid;

namespace {

constexpr int kW = 400, kH = 300;

using RGB = std::array<int, 3>;
constexpr RGB kBlack{0, 0, 0}, kGrey{178, 178, 178}, kYellow{255, 255, 0}, kRed{255, 0, 0};
constexpr RGB kLabelGrey{229, 229, 229};

bool Near(const RGB& a, const RGB& b, int tol = 3)
{
    for (int k = 0; k < 3; ++k)
        if (std::abs(a[k] - b[k]) > tol)
            return false;
    return true;
}

/// A window with a current GL context and the map pass's projection.
class XTacchartLayerGridGL : public testing::Test {
protected:
    void SetUp() override
    {
        QOV_REQUIRE_DISPLAY();
        ASSERT_TRUE(Platform::IsGLAvailable()) << "no GLX configuration";
        m_pGL = std::make_unique<QovTest::XTestGLWindow>(QovTest::XTestGLWindow::Sized(kW, kH, "qov grid layer test"));
        ASSERT_EQ(m_pGL->Error(), "");
        ASSERT_NE(GR::XgrGetGlobal(), nullptr) << "the registry library must sit beside the program";
    }
    void TearDown() override
    {
        m_pGL.reset();
    }

    /// Clears to black and sets the map pass's orthographic world projection.
    static void BeginFrame()
    {
        glViewport(0, 0, kW, kH);
        glClearColor(0, 0, 0, 1);
        glClearDepth(1.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_TEXTURE_2D);
        glEnable(GL_DEPTH_TEST);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-kW / 2.0, kW / 2.0, -kH / 2.0, kH / 2.0, -100, 100);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
    }
    /// Reads the frame back; Pixel then answers in screen pixels (y down).
    void ReadFrame()
    {
        glFinish();
        m_frame.assign(static_cast<size_t>(kW) * kH * 4, 0);
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, m_frame.data());
    }
    RGB Pixel(int x, int y) const
    {
        if (x < 0 || y < 0 || x >= kW || y >= kH)
            return {-1, -1, -1};
        const uint8_t* p = &m_frame[(static_cast<size_t>(kH - 1 - y) * kW + x) * 4];
        return {p[0], p[1], p[2]};
    }
    /// Whether a pixel of that colour lies within `r` pixels of (x, y).
    bool ColourNear(double x, double y, const RGB& c, int r = 1, int tol = 3) const
    {
        const int cx = static_cast<int>(std::lround(x)), cy = static_cast<int>(std::lround(y));
        for (int dy = -r; dy <= r; ++dy)
            for (int dx = -r; dx <= r; ++dx)
                if (Near(Pixel(cx + dx, cy + dy), c, tol))
                    return true;
        return false;
    }
    int CountColour(const RGB& c, int x0 = 0, int y0 = 0, int x1 = kW - 1, int y1 = kH - 1) const
    {
        int n = 0;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                n += Near(Pixel(x, y), c);
        return n;
    }

    std::unique_ptr<QovTest::XTestGLWindow> m_pGL;
    std::vector<uint8_t> m_frame;
};

/// A draw state centred on (lon, lat) with pixel size p (degrees) in the test viewport.
struct tagView {
    XSmartPtr<Testing::XTestScale> scale;
    XTacchartDrawArgs args;
    double lon, lat, p, azimuth;

    tagView(double lon_, double lat_, double p_, double azimuthDeg = 0.0)
        : scale(new Testing::XTestScale(10.0, p_)), lon(lon_), lat(lat_), p(p_), azimuth(azimuthDeg * M_PI / 180.0)
    {
        if (azimuthDeg != 0.0)
            args.SetAzimuth(XAngle(azimuth));
        Testing::SetUpArgs(args, scale.Get(), kW, kH, lon, lat);
    }
    /// The screen pixel (x right, y down) of a geographic point by the world-point
    /// formula: ((lon - cLon) / p, (lat - cLat) / p) turned by the azimuth,
    /// the world origin at the viewport centre.
    XVertex2<double> Screen(double dLon, double dLat) const
    {
        const double x = (dLon - lon) / p, y = (dLat - lat) / p;
        const double wx = x * std::cos(azimuth) - y * std::sin(azimuth);
        const double wy = x * std::sin(azimuth) + y * std::cos(azimuth);
        return {kW / 2.0 + wx - 0.5, kH / 2.0 - wy - 0.5};
    }
};

}  // namespace

TEST_F(XTacchartLayerGridGL, DegreeLinesLieAtTheirColumnsAndRows)
{
    // 10-degree interval; the view spans about -5..15 E and -5.5..9.5 N.
    tagView v(5, 2, 0.05);
    Grid grid;
    ASSERT_TRUE(grid.Initialize());
    ASSERT_NE(grid.GetTextPrinter(), nullptr);
    grid.SetType(Grid::TYPE_DEGREES);
    BeginFrame();
    ASSERT_TRUE(grid.Render(&v.args));
    ReadFrame();
    // Meridians -10 (off screen), 0 (yellow), 10 (grey), sampled between the parallels.
    for (double lat : {-3.0, 4.0, 7.0}) {
        SCOPED_TRACE(lat);
        const XVertex2<double> m0 = v.Screen(0, lat), m10 = v.Screen(10, lat);
        EXPECT_TRUE(ColourNear(m0.x, m0.y, kYellow)) << m0.x << ", " << m0.y;
        EXPECT_TRUE(ColourNear(m10.x, m10.y, kGrey)) << m10.x << ", " << m10.y;
        EXPECT_TRUE(Near(Pixel(static_cast<int>(m10.x) + 6, static_cast<int>(m10.y)), kBlack));
        EXPECT_TRUE(Near(Pixel(static_cast<int>(m0.x) - 6, static_cast<int>(m0.y)), kBlack));
    }
    // The equator yellow, 2 pixels wide; the parallel -10 is off screen.
    for (double lon : {-2.0, 4.0, 7.0}) {
        SCOPED_TRACE(lon);
        const XVertex2<double> e = v.Screen(lon, 0);
        EXPECT_TRUE(ColourNear(e.x, e.y, kYellow));
        EXPECT_TRUE(Near(Pixel(static_cast<int>(e.x), static_cast<int>(e.y) + 6), kBlack));
    }
    int nYellowRows = 0;
    const XVertex2<double> e = v.Screen(4.0, 0);
    for (int dy = -3; dy <= 3; ++dy)
        nYellowRows += Near(Pixel(static_cast<int>(e.x), static_cast<int>(std::lround(e.y)) + dy), kYellow);
    EXPECT_EQ(nYellowRows, 2) << "width 2.0";
    EXPECT_EQ(CountColour(kRed), 0) << "the world frame lies outside";
}

TEST_F(XTacchartLayerGridGL, RedFrameRoundTheWorld)
{
    // Centred 5 degrees inside the north-east corner of the world.
    tagView v(175, 85, 0.05);
    Grid grid;
    ASSERT_TRUE(grid.Initialize());
    grid.SetType(Grid::TYPE_DEGREES);
    BeginFrame();
    ASSERT_TRUE(grid.Render(&v.args));
    ReadFrame();
    for (double lat : {82.0, 84.0, 88.0}) {
        const XVertex2<double> s = v.Screen(180, lat);
        EXPECT_TRUE(ColourNear(s.x, s.y, kRed)) << "lon 180 at lat " << lat;
    }
    for (double lon : {172.0, 176.0, 178.0}) {
        const XVertex2<double> s = v.Screen(lon, 90);
        EXPECT_TRUE(ColourNear(s.x, s.y, kRed)) << "lat 90 at lon " << lon;
    }
    // And the south-west corner.
    tagView sw(-175, -85, 0.05);
    BeginFrame();
    ASSERT_TRUE(grid.Render(&sw.args));
    ReadFrame();
    const XVertex2<double> w = sw.Screen(-180, -87), s = sw.Screen(-177, -90);
    EXPECT_TRUE(ColourNear(w.x, w.y, kRed));
    EXPECT_TRUE(ColourNear(s.x, s.y, kRed));
    grid.Clear();
    EXPECT_EQ(grid.GetTextPrinter(), nullptr);
}

TEST_F(XTacchartLayerGridGL, GARSLinesLieAtTheirColumnsAndRows)
{
    // 30-minute cells without names (1/256 degrees a pixel): 128 pixels a cell.
    tagView v(0.1, 0.2, 0.00390625);
    Grid grid;
    ASSERT_TRUE(grid.Initialize());
    grid.SetType(Grid::TYPE_GARS);
    BeginFrame();
    ASSERT_TRUE(grid.Render(&v.args));
    ReadFrame();
    for (double lat : {-0.2, 0.3, 0.7}) {
        SCOPED_TRACE(lat);
        const XVertex2<double> m0 = v.Screen(0, lat), m5 = v.Screen(0.5, lat);
        EXPECT_TRUE(ColourNear(m0.x, m0.y, kYellow));
        EXPECT_TRUE(ColourNear(m5.x, m5.y, kGrey));
    }
    for (double lon : {-0.3, 0.2, 0.6}) {
        SCOPED_TRACE(lon);
        const XVertex2<double> e = v.Screen(lon, 0), p5 = v.Screen(lon, 0.5);
        EXPECT_TRUE(ColourNear(e.x, e.y, kYellow));
        EXPECT_TRUE(ColourNear(p5.x, p5.y, kGrey));
    }
    EXPECT_EQ(CountColour(kLabelGrey), 0) << "no names at this zoom";
    EXPECT_EQ(CountColour(kRed), 0) << "the GARS grid has no frame";
}

TEST_F(XTacchartLayerGridGL, LabelInkAtTheAnchors)
{
    tagView v(5, 2, 0.05);
    Grid grid;
    ASSERT_TRUE(grid.Initialize());
    grid.SetType(Grid::TYPE_DEGREES);
    BeginFrame();
    ASSERT_TRUE(grid.Render(&v.args));
    ReadFrame();
    Grid::tagPlan plan;
    Grid::PlanDegrees(v.args, plan);
    ASSERT_FALSE(plan.labels.empty());
    int nOnScreen = 0;
    for (const Grid::tagLabel& l : plan.labels) {
        SCOPED_TRACE(l.text.c_str());
        // The text box's lower-left corner lies at anchor - fractions * box.
        XVertex2<double> s;
        ASSERT_TRUE(v.args.WorldToScreen(l.anchor, s));
        if (s.x < 0 || s.y < 0 || s.x >= kW || s.y >= kH)
            continue;  // an anchor off the viewport has no raster position: not drawn
        ++nOnScreen;
        const bool bYellow = l.colour.b == 0.0f;
        const RGB ink = bYellow ? kYellow : kLabelGrey;
        // Look in the quadrant of the anchor the fractions open.
        const int x0 = static_cast<int>(l.align.x == 1.0 ? s.x - 60 : l.align.x == 0.5 ? s.x - 30 : s.x);
        const int y0 = static_cast<int>(l.align.y == 0.0 ? s.y - 24 : l.align.y == 0.5 ? s.y - 12 : s.y);
        const int nInk = CountColour(ink, std::max(0, x0), std::max(0, y0), std::min(kW - 1, x0 + 60),
                                     std::min(kH - 1, y0 + 24));
        EXPECT_GT(nInk, 4) << "at " << s.x << ", " << s.y;
    }
    EXPECT_GE(nOnScreen, 5);
    // Label grey appears nowhere far from the labels: not in the view's middle.
    EXPECT_EQ(CountColour(kLabelGrey, 120, 100, 280, 200), 0);
    // The printer left its colour white and the lines' width 1 stands.
    GLfloat width = 0;
    glGetFloatv(GL_LINE_WIDTH, &width);
    EXPECT_EQ(width, 1.0f);
}

TEST_F(XTacchartLayerGridGL, GARSNamesAtTheCellCentres)
{
    // 5-minute cells (about 93 pixels at 0.0009 degrees a pixel).
    tagView v(0.1, 0.1, 0.0009);
    Grid grid;
    ASSERT_TRUE(grid.Initialize());
    grid.SetType(Grid::TYPE_GARS);
    BeginFrame();
    ASSERT_TRUE(grid.Render(&v.args));
    ReadFrame();
    const double s = 1.0 / 12.0;
    // The cell south-west of (1/12, 1/12) touches both axes: yellow; the one
    // at (1/12, 1/12) grey. Ink lies right of and above centre + (-20, -9).
    struct Case {
        double lon0, lat0;
        RGB ink;
    };
    const Case cases[] = {{0.0, 0.0, kYellow}, {s, s, kLabelGrey}, {s, 0.0, kYellow}, {-s, s, kLabelGrey}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lon0 << ", " << c.lat0);
        const XVertex2<double> centre = v.Screen(c.lon0 + s / 2, c.lat0 + s / 2);
        const int x0 = static_cast<int>(centre.x) - 20, yBottom = static_cast<int>(centre.y) + 9;
        EXPECT_GT(CountColour(c.ink, x0, yBottom - 20, x0 + 50, yBottom), 10);
        // Nothing of the name left of its box or well below it.
        EXPECT_EQ(CountColour(c.ink, x0 - 15, yBottom - 20, x0 - 3, yBottom), 0);
    }
}

TEST_F(XTacchartLayerGridGL, FramesFromTheTextCacheEqualFramesRasterisedAnew)
{
    // Every label drawn anew (a cache that keeps nothing), then the same
    // frames twice with the cache: filled, then drawn from it.
    GR::XTextRasterCache& cache = GR::XTextRasterCache::Shared();
    const size_t nBudget = cache.GetBudget();
    struct Case {
        const char* label;
        Grid::Type type;
        double lon, lat, p, azimuth;
    };
    const Case cases[] = {
        {"GARS names", Grid::TYPE_GARS, 0.1, 0.1, 0.0009, 0.0},
        {"degree labels", Grid::TYPE_DEGREES, 10.0, 20.0, 0.05, 0.0},
        {"degree labels, turned", Grid::TYPE_DEGREES, 10.0, 20.0, 0.05, 30.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        tagView v(c.lon, c.lat, c.p, c.azimuth);
        std::vector<std::vector<uint8_t>> frames;
        for (int pass = 0; pass < 3; ++pass) {
            cache.Clear();
            cache.SetBudget(pass == 0 ? 0 : nBudget);
            Grid grid;
            ASSERT_TRUE(grid.Initialize());
            grid.SetType(c.type);
            if (pass == 2) {
                // Fill the cache with a first frame.
                BeginFrame();
                ASSERT_TRUE(grid.Render(&v.args));
                ASSERT_GT(cache.GetCount(), 0u);
            }
            const uint64_t nMisses = cache.GetMisses();
            BeginFrame();
            ASSERT_TRUE(grid.Render(&v.args));
            ReadFrame();
            if (pass == 2) {
                EXPECT_EQ(cache.GetMisses(), nMisses) << "every label from the cache";
            }
            frames.push_back(m_frame);
        }
        EXPECT_GT(CountColour(kLabelGrey) + CountColour(kYellow), 50) << "labels drawn";
        EXPECT_TRUE(frames[0] == frames[1]) << "first frame with the cache";
        EXPECT_TRUE(frames[0] == frames[2]) << "frame from the cache";
    }
    cache.SetBudget(nBudget);
}

TEST_F(XTacchartLayerGridGL, TurnedViewHasItsLinesAtTheTurnedPositions)
{
    tagView v(0.5, 0.5, 0.05, 30.0);
    Grid grid;
    ASSERT_TRUE(grid.Initialize());
    grid.SetType(Grid::TYPE_DEGREES);
    BeginFrame();
    ASSERT_TRUE(grid.Render(&v.args));
    ReadFrame();
    for (double t : {-3.0, -1.5, 2.0, 3.5}) {
        SCOPED_TRACE(t);
        const XVertex2<double> m = v.Screen(0, t), e = v.Screen(t, 0);
        EXPECT_TRUE(ColourNear(m.x, m.y, kYellow)) << "prime meridian at " << m.x << ", " << m.y;
        EXPECT_TRUE(ColourNear(e.x, e.y, kYellow)) << "equator at " << e.x << ", " << e.y;
        // Where the unturned lines would lie there is nothing.
        const double ux = kW / 2.0 + (0 - v.lon) / v.p - 0.5, uy = kH / 2.0 - (t - v.lat) / v.p - 0.5;
        EXPECT_FALSE(ColourNear(ux, uy, kYellow, 0)) << "unturned position";
    }
}

TEST_F(XTacchartLayerGridGL, HiddenLayerDrawsNothing)
{
    tagView v(5, 2, 0.05);
    Grid grid;
    ASSERT_TRUE(grid.Initialize());
    for (Grid::Type t : {Grid::TYPE_DEGREES, Grid::TYPE_GARS}) {
        grid.SetType(t);
        grid.Show(false);
        BeginFrame();
        EXPECT_TRUE(grid.Render(&v.args));
        ReadFrame();
        EXPECT_EQ(CountColour(kBlack), kW * kH) << t;
        grid.Show(true);
        BeginFrame();
        EXPECT_TRUE(grid.Render(&v.args));
        ReadFrame();
        EXPECT_LT(CountColour(kBlack), kW * kH) << t;
    }
    // A type of none draws nothing and Render is false.
    grid.SetType(Grid::TYPE_NONE);
    BeginFrame();
    EXPECT_FALSE(grid.Render(&v.args));
    ReadFrame();
    EXPECT_EQ(CountColour(kBlack), kW * kH);
}

// Degenerate views finish their frame without drawing.
TEST_F(XTacchartLayerGridGL, DegenerateViewsDrawNothing)
{
    Grid grid;
    ASSERT_TRUE(grid.Initialize());
    struct Case {
        const char* label;
        double px;
        double ratio;
    };
    const Case cases[] = {{"zero", 0.0, 1.0}, {"negative", -1.0, 1.0}, {"NaN", std::nan(""), 1.0},
                          {"ratio 1e-9", 0.01, 1e-9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        tagView v(5, 2, 0.01);
        if (c.ratio != 1.0) {
            v.args.SetRatio(c.ratio);
            v.args.Update();
        } else {
            v.args.m_vPixelSize = {c.px, c.px};
        }
        for (Grid::Type t : {Grid::TYPE_DEGREES, Grid::TYPE_GARS}) {
            grid.SetType(t);
            BeginFrame();
            EXPECT_TRUE(grid.Render(&v.args));
            ReadFrame();
            EXPECT_EQ(CountColour(kBlack), kW * kH) << t;
        }
    }
}

// The window thread switches the grid while the render thread draws.
TEST_F(XTacchartLayerGridGL, SetTypeAndShowFromAnotherThreadWhileDrawing)
{
    tagView v(0.1, 0.1, 0.0009);
    Grid grid;
    ASSERT_TRUE(grid.Initialize());
    std::atomic<bool> bStop{false};
    std::atomic<int> nSwitches{0};
    std::thread ui([&] {
        int k = 0;
        while (!bStop.load()) {
            grid.SetType(static_cast<Grid::Type>(k % 3 - 1));
            grid.Show(k % 5 != 0);
            (void)grid.GetType();
            (void)grid.IsShow();
            ++k;
            nSwitches.store(k);
            std::this_thread::yield();
        }
    });
    while (nSwitches.load() == 0)
        std::this_thread::yield();  // the frames overlap the switching
    const int nBefore = nSwitches.load();
    int nFrames = 0;
    // At least 40 frames, and on until the other thread switched meanwhile.
    for (; nFrames < 40 || (nSwitches.load() == nBefore && nFrames < 4000); ++nFrames) {
        BeginFrame();
        grid.Render(&v.args);
    }
    glFinish();
    bStop.store(true);
    ui.join();
    EXPECT_GT(nSwitches.load(), nBefore) << nFrames << " frames";
}
