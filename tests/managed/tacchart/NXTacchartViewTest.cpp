// The map panel: captures of its frame, its values without a native view,
// design mode with its placeholder, and draw arguments.
#include "managed/tacchart/NXTacchartView.h"

#include "Source/QOVtacchart/XTacchartDrawArgs.h"
#include "Source/QOVtacchart/XTacchartView.h"
#include "tests/managed/tacchart/HostTestSupport.h"

#include <GL/glew.h>

#include <cmath>
#include <limits>

namespace Veltrane::NQOV::NXTacchart {
namespace {

namespace Platform = ::Veltrane::QOV::Platform;

using Testing::tagPixel;
using Testing::XHostTest;

/// Quads of known colours in the screen pass, in window pixels (y down).
struct tagQuad {
    // The right and bottom edges are exclusive: a quad from 20 to 60 covers pixels 20 to 59.
    int x0, y0, x1, y1;
    uint8_t r, g, b;
};
// The quads do not overlap. They cover 40 x 30, 50 x 50 and 10 x 10 pixels, 3800 in all, which is
// what the lower bound of 3000 in the capture test rests on.
constexpr tagQuad kQuads[] = {{20, 20, 60, 50, 255, 0, 0}, {100, 70, 150, 120, 0, 0, 255}, {0, 0, 10, 10, 255, 255, 0}};

std::shared_ptr<NXTacchartLayer> QuadLayer()
{
    // The quads are drawn in OnOrthoRender, where coordinates are window pixels, so the same table
    // serves for drawing and for checking captures.
    auto layer = std::make_shared<NXTacchartLayer>();
    layer->OnOrthoRender.Add([](NXTacchartLayer&, NXTacchartDrawArgs& e) {
        auto* g = static_cast<XTacchartGraphics*>(e.Graphics.get());
        // Texturing would mix a bound texture into the colours, and the depth test could hide the
        // quads behind what is already drawn. The tests compare exact bytes, so both are off.
        glDisable(GL_TEXTURE_2D);
        glDisable(GL_DEPTH_TEST);
        for (const tagQuad& q : kQuads) {
            glColor3ub(q.r, q.g, q.b);
            glBegin(GL_QUADS);
            g->xglVertex3d(q.x0, q.y0, 0.0);
            // One corner goes through the XVertex3d overload and the other three through the plain
            // doubles. If the two disagreed, the quad would lose its shape and the pixel checks
            // would fail.
            g->xglVertex3d(XVertex3d(q.x1, q.y0, 0.0));
            g->xglVertex3d(q.x1, q.y1, 0.0);
            g->xglVertex3d(q.x0, q.y1, 0.0);
            glEnd();
        }
        // OpenGL state outlives the handler: without this the last quad's yellow would stay the
        // current colour for whatever is drawn next.
        glColor3d(1.0, 1.0, 1.0);
        glEnable(GL_DEPTH_TEST);
        return true;
    });
    return layer;
}

// The expected colour at a panel pixel: the last quad that covers it, else none.
const tagQuad* QuadAt(int x, int y)
{
    // The loop does not stop at the first hit, because with the depth test off a later quad paints
    // over an earlier one.
    const tagQuad* hit = nullptr;
    for (const tagQuad& q : kQuads)
        if (x >= q.x0 && x < q.x1 && y >= q.y0 && y < q.y1)
            hit = &q;
    return hit;
}

tagPixel PixelOf(const Bitmap& b, int x, int y)
{
    // Four bytes a pixel in the order blue, green, red, alpha, with rows from the top and no
    // padding. In a bitmap 60 wide, pixel (2, 1) starts at byte (60 + 2) * 4 = 248. Nothing is
    // checked here, so x and y must lie inside the bitmap.
    const uint8_t* p = b.Bits() + (static_cast<size_t>(y) * b.Width() + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// Alpha is left out of the comparison; tests that care about it check for 255 themselves.
bool SamePixel(tagPixel a, tagPixel b) { return a.b == b.b && a.g == b.g && a.r == b.r; }

class XCaptureTest : public XHostTest {
protected:
    void SetUp() override
    {
        XHostTest::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function. Without this check
        // the code below would go on with a fixture that is not set up.
        if (HasFatalFailure())
            return;
        MakePanels();
        m_p1->ShowCross(false);  // it would cross the second quad
        ASSERT_TRUE(m_p1->AddRenderLayer(QuadLayer()));
        ASSERT_TRUE(m_p1->SetGeoToCenter(0, XVertex2d(9.0, 9.0)));
        // Until the window shows the quads and the tiles are in.
        ASSERT_TRUE(Pump([&] {
            // Pixel (30, 30) lies inside the first quad, so pure red there means the layer has
            // reached the window.
            const tagPixel p = Testing::WindowPixel(m_p1->GetHandle(), 30, 30);
            return p.r == 255 && p.g == 0 && p.b == 0;
        }));
        // The red pixel says nothing about the tiles, so they get extra time. The tests compare
        // separate captures with each other and need a picture that no longer changes.
        PumpFor(300);
    }
};

TEST_F(XCaptureTest, CaptureIsTheFrameWithItsQuadsWhateverCoversTheWindow)
{
    // A window over the panel: the screen would show it, the capture does not.
    Platform::tagXWindowCreate create;
    const Point origin = ScreenOf(*m_p1, {0, 0});
    // The cover spans panel pixels 15 to 134 across and 15 to 94 down: all of the first quad and
    // the upper left part of the second.
    create.x = origin.X + 15, create.y = origin.Y + 15, create.nWidth = 120, create.nHeight = 80;
    // Declared before the window is made and alive until after it is destroyed, since the window's
    // procedure comes from it.
    Platform::Testing::XMessageLog log;
    const HWND cover = Platform::CreateWindow(create, log.Proc());
    ASSERT_NE(cover, nullptr);
    PumpFor(100);
    const std::shared_ptr<Bitmap> b = m_p1->CaptureScreen();
    // Destroyed before the assertions, as a failing ASSERT would return early and leave the window
    // on the screen.
    Platform::DestroyWindow(cover);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->Width(), kPanelW);
    ASSERT_EQ(b->Height(), kPanelH);
    int nChecked = 0;
    for (int y = 0; y < kPanelH; ++y)
        for (int x = 0; x < kPanelW; ++x)
            if (const tagQuad* q = QuadAt(x, y)) {
                const tagPixel p = PixelOf(*b, x, y);
                // Alpha must be 255 as well: the capture is opaque.
                ASSERT_TRUE(p.r == q->r && p.g == q->g && p.b == q->b && p.a == 255)
                    << x << ", " << y << ": " << int(p.r) << " " << int(p.g) << " " << int(p.b);
                ++nChecked;
            }
    EXPECT_GT(nChecked, 3000);
}

TEST_F(XCaptureTest, RectanglesGiveSubsetsOrNull)
{
    // The reference for every rectangle below. It comes from a different capture than the subsets,
    // so the comparison holds only while the scene stands still.
    const std::shared_ptr<Bitmap> whole = m_p1->CaptureScreen();
    ASSERT_NE(whole, nullptr);
    struct Case {
        const char* label;
        int left, top, width, height;
        bool bNull;
    };
    // The edges are not treated alike: a rectangle past the right or bottom edge gives null, while
    // one that begins left of or above the panel gives a bitmap with black in the part outside.
    const Case kCases[] = {
        {"inside", 15, 18, 60, 40, false},
        {"a quarter", kPanelW / 2, kPanelH / 2, kPanelW / 2, kPanelH / 2, false},
        {"the whole panel", 0, 0, kPanelW, kPanelH, false},
        {"leaving right", kPanelW - 10, 0, 20, 10, true},
        {"leaving bottom", 0, kPanelH - 5, 10, 6, true},
        {"negative left and top", -5, -7, 30, 30, false},
        {"empty width", 0, 0, 0, 10, true},
        {"empty height", 0, 0, 10, 0, true},
        {"negative width", 10, 10, -5, 10, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        const std::shared_ptr<Bitmap> b = m_p1->CaptureScreen(c.left, c.top, c.width, c.height, false);
        if (c.bNull) {
            EXPECT_EQ(b, nullptr);
            continue;
        }
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(b->Width(), c.width);
        ASSERT_EQ(b->Height(), c.height);
        int nWrong = 0;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                // Bitmap pixel to panel pixel. For the rectangle at (-5, -7), bitmap pixel (0, 0)
                // lies outside the panel and (5, 7) is panel pixel (0, 0).
                const int px = c.left + x, py = c.top + y;
                const tagPixel got = PixelOf(*b, x, y);
                const bool bInside = px >= 0 && py >= 0 && px < kPanelW && py < kPanelH;
                const tagPixel want = bInside ? PixelOf(*whole, px, py) : tagPixel{0, 0, 0, 255};
                // Counted instead of asserted, so that a wrong rectangle gives one message and not
                // one for each pixel.
                nWrong += !SamePixel(got, want) || got.a != 255;
            }
        EXPECT_EQ(nWrong, 0) << "the subset of the frame, black outside the panel";
    }
}

TEST_F(XCaptureTest, OnlyCompositeDarkensTheTilesOfTheCaptureAlone)
{
    const std::shared_ptr<NXTacchartDrawArgs> args = m_p1->GetDrawArgs();
    ASSERT_NE(args, nullptr);
    args->SetBrightness(0.8f);
    // Time for the window to be drawn again at the new brightness before its pixel is taken as the
    // reference.
    PumpFor(200);
    // A tile pixel clear of the quads: the globe's colour (0, 100, 0) at level 0, times 0.8.
    constexpr int kX = 180, kY = 140;
    ASSERT_EQ(QuadAt(kX, kY), nullptr);
    const tagPixel bright = Testing::WindowPixel(m_p1->GetHandle(), kX, kY);
    // 100 * 0.8 gives a green of about 80, so 40 tells a loaded tile from a dark background with
    // room to spare.
    ASSERT_GT(bright.g, 40) << "a tile there";
    // The last argument asks for the composite alone: the tiles go dark in this one picture, while
    // the layers keep their colours.
    const std::shared_ptr<Bitmap> b = m_p1->CaptureScreen(0, 0, kPanelW, kPanelH, true);
    ASSERT_NE(b, nullptr);
    EXPECT_FLOAT_EQ(args->GetBrightness(), 0.8f) << "the draw state keeps its brightness";
    const tagPixel dark = PixelOf(*b, kX, kY);
    EXPECT_LE(dark.r + dark.g + dark.b, 3) << "tiles at brightness 0 in the capture";
    const tagPixel quad = PixelOf(*b, 30, 30);
    EXPECT_EQ(quad.r, 255) << "layers as they are";
    // The next frames of the window are bright again.
    m_p1->RefreshScreen();
    PumpFor(200);
    const tagPixel after = Testing::WindowPixel(m_p1->GetHandle(), kX, kY);
    // Had the capture left its brightness of 0 behind, the window's tile would now be dark.
    EXPECT_NEAR(after.g, bright.g, 2);
}

TEST_F(XHostTest, WithoutCatalogueTheCaptureIsTheWindowsPixels)
{
    MakePanels(false);
    PumpFor(200);
    const std::shared_ptr<Bitmap> b = m_p1->CaptureScreen();
    ASSERT_NE(b, nullptr);
    Platform::tagXWindowPixels px;
    // A second, independent reading of the same window. The two are taken one after the other, so
    // they agree only because nothing in the panel moves.
    ASSERT_TRUE(Platform::ReadWindowPixels(m_p1->GetHandle(), Platform::RECT{0, 0, kPanelW, kPanelH}, px));
    ASSERT_EQ(px.bgra.size(), static_cast<size_t>(kPanelW) * kPanelH * 4);
    int nWrong = 0;
    for (int y = 0; y < kPanelH; ++y)
        for (int x = 0; x < kPanelW; ++x) {
            // Same layout as in PixelOf: packed rows of blue, green, red, alpha.
            const uint8_t* w = &px.bgra[(static_cast<size_t>(y) * kPanelW + x) * 4];
            nWrong += !SamePixel(PixelOf(*b, x, y), {w[0], w[1], w[2], w[3]});
        }
    EXPECT_EQ(nWrong, 0);
    // Null although the rectangle is valid: a plain capture can fall back on the window's pixels,
    // the composite cannot.
    EXPECT_EQ(m_p1->CaptureScreen(0, 0, 10, 10, true), nullptr) << "no frame to take the composite from";
}

TEST_F(XHostTest, PanelValuesAndDrawArguments)
{
    MakePanels();
    NXTacchartView& v = *m_p1;
    EXPECT_EQ(v.Name(), "NXTacchartView");
    EXPECT_EQ(v.BackColor(), SystemColors::Control);
    EXPECT_EQ(v.ForeColor(), SystemColors::ControlText);
    EXPECT_EQ(v.GetZoomType(), NXTacchartView::eZoomType::ViewCenter);
    EXPECT_TRUE(v.GetShowPlaceName()) << "the native default";
    EXPECT_EQ(v.GetGridType(), NXTacchartView::eGridType::GridNone);
    v.SetGridType(NXTacchartView::eGridType::GridGARS);
    EXPECT_EQ(v.GetGridType(), NXTacchartView::eGridType::GridGARS);
    v.SetToolboxMode(NXTacchartView::eToolboxMode::AreaMeasurer);
    EXPECT_EQ(v.GetToolboxMode(), NXTacchartView::eToolboxMode::AreaMeasurer);
    v.SetToolboxMode(NXTacchartView::eToolboxMode::None);
    v.SetToolboxDistUnit(NXTacchartView::eToolboxDistUnit::NauticalMile);
    EXPECT_EQ(v.GetToolboxDistUnit(), NXTacchartView::eToolboxDistUnit::NauticalMile);
    EXPECT_EQ(v.SearchScale("level 1"), 1);
    EXPECT_EQ(v.SearchName(2), std::optional<std::string>("level 2"));
    EXPECT_TRUE(v.IsExistScale(0));
    EXPECT_TRUE(v.CheckTacchartData(XVertex2d(10.0, 10.0), 0));
    EXPECT_FALSE(v.SetGeoToCenter(9, XVertex2d(0.0, 0.0)));
    EXPECT_GT(v.CalculateScale(), 0);

    const std::shared_ptr<NXTacchartDrawArgs> args = v.GetDrawArgs();
    ASSERT_NE(args, nullptr);
    // Refers to an object owned by the native view. It must not be used after v.Dispose() below;
    // args may be, because it answers with defaults once the view is gone.
    QOV::TACCHART::XTacchartDrawArgs& native = *v.GetNativeView()->GetDrawArgs();
    EXPECT_EQ(args->GetScaleIndex(), native.GetScaleIndex());
    EXPECT_EQ(args->GetScaleName(), std::optional<std::string>("level 0"));
    {
        SCOPED_TRACE("BackColor: the native default, clamping, NaN");
        EXPECT_EQ(args->GetBackColor(), Color::FromArgb(255, 76, 76, 76));
        native.SetBackground(1.5f, -0.2f, std::numeric_limits<float>::quiet_NaN(), 2.0f);
        // 1.5 is clamped to 255, -0.2 and NaN become 0, and the alpha of 2.0 becomes 255.
        EXPECT_EQ(args->GetBackColor(), Color::FromArgb(255, 255, 0, 0));
        args->SetBackColor(Color::FromArgb(128, 255, 0, 51));
        float f[4];
        native.GetBackground(f);
        EXPECT_FLOAT_EQ(f[0], 1.0f);
        // 51 / 255 = 0.2. Unlike the toolbox colours, the background passes its alpha on, as the
        // next check shows.
        EXPECT_FLOAT_EQ(f[2], 0.2f);
        EXPECT_FLOAT_EQ(f[3], 128 / 255.0f);
    }
    {
        SCOPED_TRACE("DrawingRatio refuses 0, negatives, NaN");
        args->SetDrawingRatio(2.0);
        EXPECT_EQ(args->GetDrawingRatio(), 2.0);
        // Infinity is refused too. A refused value leaves the ratio at the 2.0 set before; it does
        // not go back to 1.0.
        for (double bad : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
            args->SetDrawingRatio(bad);
            EXPECT_EQ(args->GetDrawingRatio(), 2.0) << bad;
        }
    }
    {
        SCOPED_TRACE("conversions");
        // The conversions need a pixel size, which is not there at once after the panel is made,
        // so the test waits for it to be above 0.
        ASSERT_TRUE(Pump([&] { return args->GetPixelSizeCur().x > 0.0; }));
        const auto w = args->ScreenToWorld(XVertex2d(10.0, 20.0));
        ASSERT_TRUE(w.has_value());
        const auto s5 = args->WorldToScreen(XVertex3d(w->x, w->y, 5.0));
        ASSERT_TRUE(s5.has_value());
        EXPECT_NEAR(s5->x, 10.0, 1e-9) << "z is taken as 0";
        EXPECT_NEAR(s5->y, 20.0, 1e-9);
        const auto g = args->ScreenToGeographic(XVertex2d(10.0, 20.0));
        ASSERT_TRUE(g.has_value());
        const auto back = args->GeographicToScreen(*g);
        ASSERT_TRUE(back.has_value());
        EXPECT_NEAR(back->x, 10.0, 1e-9);
        EXPECT_TRUE(args->GetLLGeo().has_value());
        EXPECT_TRUE(args->GetAzimuthAng().has_value());
    }
    args->SetRotatable(true);
    EXPECT_TRUE(native.GetRotatable());
    // The arguments outlive the native view: defaults from then on.
    v.Dispose();
    // args still exists but no longer finds a native state, so it gives the same answers as
    // arguments that never had one.
    EXPECT_EQ(args->GetScaleIndex(), -1);
    EXPECT_EQ(args->GetDrawingRatio(), 1.0);
    EXPECT_EQ(args->GetBackColor(), Color::Black);
    EXPECT_FALSE(args->ScreenToWorld(XVertex2d(1.0, 1.0)).has_value());
    EXPECT_EQ(args->GetScaleName(), std::nullopt);
    EXPECT_EQ(v.GetDrawArgs(), nullptr);
    EXPECT_FALSE(v.RefreshScreen());
    EXPECT_EQ(v.CalculateScale(), -1);
    EXPECT_EQ(v.SearchScale("level 1"), -1);
    EXPECT_EQ(v.SearchName(0), std::nullopt);
    EXPECT_FALSE(v.GetShowPlaceName());
    EXPECT_FALSE(v.AddRenderLayer(std::make_shared<NXTacchartLayer>()));
}

TEST(NXTacchartDrawArgsAlone, DefaultsWithoutANativeState)
{
    // A negative id, the smallest valid-looking one and one far out of range must all behave
    // alike; 0 in particular must not pick up some first panel.
    for (int id : {-1, 0, 12345}) {
        SCOPED_TRACE(id);
        NXTacchartDrawArgs e(id);  // no engine, no panel: nothing matches
        EXPECT_EQ(e.GetDrawingRatio(), 1.0);
        EXPECT_EQ(e.GetScaleIndex(), -1);
        EXPECT_TRUE(e.GetCenterPos().IsEqual(XVertex2d(0.0, 0.0)));
        EXPECT_TRUE(e.GetPixelSizeOrg().IsEqual(XVertex2d(0.0, 0.0)));
        EXPECT_FALSE(e.GetLLGeo().has_value());
        EXPECT_FALSE(e.GetULGeo().has_value());
        EXPECT_FALSE(e.GetAzimuthAng().has_value());
        EXPECT_EQ(e.GetBackColor(), Color::Black);
        EXPECT_EQ(e.GetContrast(), 1.0f);
        EXPECT_EQ(e.GetBrightness(), 1.0f);
        EXPECT_EQ(e.GetSaturation(), 1.0f);
        EXPECT_FALSE(e.GetRotatable());
        EXPECT_EQ(e.GetScaleName(), std::nullopt);
        EXPECT_FALSE(e.ScreenToWorld(XVertex2d(1.0, 2.0)).has_value());
        EXPECT_FALSE(e.WorldToScreen(XVertex3d(1.0, 2.0, 0.0)).has_value());
        EXPECT_FALSE(e.GeographicToWorld(XVertex2d(1.0, 2.0)).has_value());
        EXPECT_FALSE(e.WorldToGeographic(XVertex3d(1.0, 2.0, 0.0)).has_value());
        EXPECT_FALSE(e.ScreenToGeographic(XVertex2d(1.0, 2.0)).has_value());
        EXPECT_FALSE(e.GeographicToScreen(XVertex2d(1.0, 2.0)).has_value());
        EXPECT_EQ(e.Graphics, nullptr);
        // The setters have nothing to write to and keep nothing themselves: the ratio read back
        // below is still 1.0, not 3.0.
        e.SetDrawingRatio(3.0);
        e.SetBackColor(Color::Red);
        e.Invalidate();
        EXPECT_EQ(e.GetDrawingRatio(), 1.0);
    }
    // Without a current context the vertex calls make no GL call (no crash).
    QOV::TACCHART::XTacchartDrawArgs native;
    NXTacchartDrawArgs e;
    // SetPtr ties the arguments to a native state directly, without an id, and with it Graphics is
    // no longer null. The state is declared before e, so it outlives the pointer that e holds.
    e.SetPtr(&native);
    ASSERT_NE(e.Graphics, nullptr);
    static_cast<XTacchartGraphics*>(e.Graphics.get())->xglVertex3d(1.0, 2.0, 3.0);
    EXPECT_EQ(e.GetBackColor(), Color::FromArgb(255, 76, 76, 76));
}

TEST(NXTacchartViewDesign, DesignModeMakesNoEngineAndPaintsThePlaceholder)
{
    QOV_REQUIRE_DISPLAY();
    // The flag is global and has to be set before the panel is constructed for the panel to come
    // up without an engine.
    Xfn::SetDesignMode(true);
    XForm form;
    form.SetLocation({40, 40});
    form.SetSize({500, 400});
    NXTacchartView v(&form);
    form.Show();
    EXPECT_EQ(NXTacchartView::GetMapEngine(), nullptr);
    EXPECT_TRUE(v.IsDesignMode());
    EXPECT_EQ(v.GetNativeView(), nullptr);
    EXPECT_FALSE(v.RefreshScreen());
    EXPECT_EQ(v.CalculateScale(), -1);
    EXPECT_EQ(v.GetZoomType(), NXTacchartView::eZoomType::ViewCenter);
    EXPECT_EQ(v.GetWheelZoomAction(), NXTacchartView::eWheelZoomAction::ByScaleIndex);
    EXPECT_EQ(v.GetGridType(), NXTacchartView::eGridType::GridNone);
    EXPECT_EQ(v.GetToolboxMode(), NXTacchartView::eToolboxMode::None);
    EXPECT_FALSE(v.GetRenderCycleOn());
    EXPECT_EQ(v.GetDrawArgs(), nullptr);
    EXPECT_FALSE(v.AddRenderLayer(std::make_shared<NXTacchartLayer>()));
    EXPECT_EQ(v.Size(), (Size{476, 341}));
    // The grey bar from y 5 to 25 across the panel.
    EXPECT_TRUE(QovTest::PumpUntil([&] {
        // x = 300 is to the right of the text area, which ends at 210, so the pixel shows the bare
        // bar and never a letter.
        const tagPixel p = Testing::WindowPixel(v.GetHandle(), 300, 20);
        return p.r == 0xD3 && p.g == 0xD3 && p.b == 0xD3;
    }));
    const tagPixel below = Testing::WindowPixel(v.GetHandle(), 300, 100);
    EXPECT_EQ(below.r, 0xF0) << "the control colour elsewhere";
    // Some text pixels inside the text box, darker than the bar.
    Platform::tagXWindowPixels px;
    // The rectangle stays inside the bar, from y 10 to 24 within 5 to 25, so a dark pixel in it
    // can only belong to the text.
    ASSERT_TRUE(Platform::ReadWindowPixels(v.GetHandle(), Platform::RECT{10, 10, 210, 24}, px));
    int nDark = 0;
    for (size_t i = 0; i + 3 < px.bgra.size(); i += 4)
        nDark += px.bgra[i + 2] < 0x80;
    EXPECT_GT(nDark, 20) << "\"QOV Tacchart\" in the panel's font";
    v.Dispose();
    // Put back once the panel is gone; left on, it would make the panels of later tests in this
    // process come up without a native view.
    Xfn::SetDesignMode(false);
}

}  // namespace
}  // namespace Veltrane::NQOV::NXTacchart
