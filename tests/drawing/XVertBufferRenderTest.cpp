/*
 * Replays draw lists onto small in-memory surfaces and judges the result by reading pixels back.
 * Each test records styles and shapes between Reset and End, renders the list, and then probes
 * single pixels or counts a colour over the surface. Expected values come from hand-worked
 * coordinates, from the same drawing done directly on a back buffer, or from a reference fill
 * computed in the test. A style must be recorded before the shapes that use it, since replay
 * follows the order of the list.
 */
#include "drawing/XVertBuffer.h"

#include "platform/gdi/PlatformGdiBlit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace Veltrane::QOV {
namespace {

using namespace Platform;

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);
constexpr COLORREF kGreen = RGB(0, 255, 0);

// A W x H DIB surface where world (x, y) is device (x, H - y) at resolution 1.
struct Surface {
    // A centre of -1 stands for the default, which puts world (0, 0) at the bottom-left corner. A
    // real centre coordinate of -1 can therefore not be asked for. The resolution is in world
    // units per pixel, so 40 pixels at 0.25 span 10 units.
    Surface(int w, int h, double res = 1, bool geographic = false, double cx = -1, double cy = -1)
    {
        screen = CreateCompatibleDC(nullptr);
        EXPECT_TRUE(bb.Create(screen, kBackBufferDIB));
        EXPECT_TRUE(bb.Resize(screen, w, h));
        bb.SetGeographic(geographic);
        bb.SetResolution(res, res);
        bb.SetCenter(cx == -1 ? w * res / 2 : cx, cy == -1 ? h * res / 2 : cy);
        bb.Clear();
    }
    ~Surface() { DeleteDC(screen); }
    COLORREF At(int x, int y) { return GetPixel(bb.GetDC(), x, y); }
    int Count(COLORREF c)
    {
        int n = 0;
        for (int y = 0; y < bb.GetHeight(); ++y)
            for (int x = 0; x < bb.GetWidth(); ++x)
                n += At(x, y) == c;
        return n;
    }
    // All pixels row by row from the top, so two surfaces of equal size can be compared in one
    // step.
    std::vector<COLORREF> Pixels()
    {
        std::vector<COLORREF> p;
        for (int y = 0; y < bb.GetHeight(); ++y)
            for (int x = 0; x < bb.GetWidth(); ++x)
                p.push_back(At(x, y));
        return p;
    }
    HDC screen = nullptr;
    XBackBuffer bb{kBackBufferDIB};
};

const XLineStyle kSolid;

TEST(VertBufferRender, ModeTwoDrawsNothing)
{
    Surface s(40, 40);
    XVertBuffer vb;  // mode 2
    vb.Reset();
    // A negative width is a number of pixels, here 3; a positive one is in world units.
    vb.SetLineStyle(&kSolid, kBlue, -3);
    vb.AddLine(0, 20, 40, 20);
    vb.End();
    vb.Render(&s.bb);
    EXPECT_EQ(s.Count(kWhite), 1600);
    // The same list in mode 1 does draw, which shows that the blank surface above comes from the
    // mode and not from the list.
    XVertBuffer gdi(1);
    gdi.Reset();
    gdi.SetLineStyle(&kSolid, kBlue, -3);
    gdi.AddLine(0, 20, 40, 20);
    gdi.End();
    gdi.Render(&s.bb);
    EXPECT_GT(s.Count(kBlue), 0);
}

TEST(VertBufferRender, AlphaZeroPenFillsWithoutOutline)
{
    const XVertex2<double> sq[] = {{5, 5}, {30, 5}, {30, 30}, {5, 30}};
    const double box[] = {5, 5, 30, 30};
    const XFillStyle solid;
    // In mode 1 the colour 0xFF000000 is the mark for no colour, so the pen must leave no outline.
    // Blue is the counter-check with the same shape.
    for (COLORREF pen : {COLORREF(0xFF000000), kBlue}) {
        Surface s(40, 40);
        XVertBuffer vb(1);
        vb.Reset();
        vb.SetFillStyle(&solid, kRed, kWhite, 1.0);
        vb.SetLineStyle(&kSolid, pen, 0);
        vb.AddPolygon(sq, 4, box);
        vb.End();
        vb.RenderGDI(&s.bb);
        EXPECT_EQ(s.At(17, 22), kRed) << "filled";
        // The square's lower edge is at world y = 5, which is device row 40 - 5 = 35. In the other
        // case black is counted too, as it is what 0xFF000000 gives once its top byte is dropped.
        if (pen == kBlue)
            EXPECT_EQ(s.At(17, 35), kBlue) << "outlined";
        else
            EXPECT_EQ(s.Count(kBlue) + s.Count(RGB(0, 0, 0)), 0) << "not outlined";
    }
}

TEST(VertBufferRender, ShiftedCopiesOnAGeographicSurface)
{
    // 360 x 180 pixels over -180..180 x -90..90.
    Surface geo(360, 180, 1, true, 0, 0);
    XVertBuffer vb(1);
    vb.Reset();
    vb.SetLineStyle(&kSolid, kBlue, 0);
    vb.AddLine(-190, 0, -181, 0);  // only its +360 copy, 170..179, is on the surface
    vb.End();
    // World (x, y) is device (x + 180, 90 - y) here, so the copy from 170 to 179 starts at column
    // 350. GDI leaves out the last point of a line, so columns 350 to 358 are painted, nine in
    // all.
    vb.RenderGDI(&geo.bb);
    for (int x = 350; x < 359; ++x)
        EXPECT_EQ(geo.At(x, 90), kBlue) << x;
    EXPECT_EQ(geo.Count(kBlue), 9);
    double e[4];
    // The extent is that of the surface just rendered to. Its right side is 179, the world
    // position of the last column, and not 180.
    vb.GetVisibleExtent(e);
    EXPECT_DOUBLE_EQ(e[0], -180);
    EXPECT_DOUBLE_EQ(e[1], 179);
    EXPECT_TRUE(vb.IsVisible(170, 0, 179, 0));
    // IsVisible tests the box exactly as given and shifts nothing; trying the copies 360 degrees
    // away is left to the replay.
    EXPECT_FALSE(vb.IsVisible(-190, 0, -181, 0)) << "the copies of (170, 0)-(179, 0) are culled";
    EXPECT_FALSE(vb.IsVisible(530, 0, 539, 0));
    Surface flat(360, 180, 1, false, 0, 0);
    // Replay leaves the list intact, so the same one can be drawn again on another surface, with
    // the extent worked out anew.
    vb.RenderGDI(&flat.bb);
    EXPECT_EQ(flat.Count(kBlue), 0) << "no copies on a plain surface";
}

TEST(VertBufferRender, LineWidths)
{
    // A width of -3 stays 3 pixels at either resolution. A width of 0.5 world units at 0.1 per
    // pixel is 5 pixels, and 0 gives the thinnest line, one pixel.
    const struct {
        double width, res;
        int pixels;
    } cases[] = {{-3, 1, 3}, {-3, 0.25, 3}, {0.5, 0.1, 5}, {0, 1, 1}};
    for (const auto& c : cases) {
        Surface s(40, 40, c.res);
        XVertBuffer vb(1);
        vb.Reset();
        vb.SetLineStyle(&kSolid, kBlue, c.width);
        // The coordinates grow with the resolution, so the line crosses the middle of the surface
        // in every case.
        vb.AddLine(0, 20 * c.res, 40 * c.res, 20 * c.res);
        vb.End();
        vb.RenderGDI(&s.bb);
        int n = 0;
        // Going down column 20, away from the line's ends, the number of blue pixels is the line's
        // thickness.
        for (int y = 0; y < 40; ++y)
            n += s.At(20, y) == kBlue;
        EXPECT_EQ(n, c.pixels) << c.width << " at " << c.res;
    }
}

TEST(VertBufferRender, StippleFillPaintsTheSetBits)
{
    Surface s(40, 40);
    XFillStyle st;
    st.m_nStyle = 8;
    for (uint32_t& row : st.m_dwStipple)
        row = 0xAAAAAAAAu;  // bit 7 - (x mod 8) of every byte: even x
    const XVertex2<double> sq[] = {{4, 4}, {24, 4}, {24, 24}, {4, 24}};
    const double box[] = {4, 4, 24, 24};
    XVertBuffer vb(1);
    vb.Reset();
    vb.SetFillStyle(&st, kRed, kGreen, 1.0);
    // Without an outline, the pattern is the only thing painted.
    vb.SetColor(0xFF000000, 1.0);  // no outline
    vb.AddPolygon(sq, 4, box);
    vb.End();
    vb.RenderGDI(&s.bb);
    // The square covers device columns 4 to 24 and rows 16 to 36; the scan stays inside so that
    // edge rounding does not matter. Clear bits must leave the white surface showing, and the
    // green back colour is not used for them.
    for (int y = 18; y < 34; ++y)
        for (int x = 6; x < 22; ++x)
            EXPECT_EQ(s.At(x, y), x % 2 == 0 ? kRed : kWhite) << x << "," << y;
    EXPECT_EQ(s.Count(kGreen), 0);
}

TEST(VertBufferRender, HatchAfterABackColourIsTransparent)
{
    Surface s(40, 40);
    XFillStyle horizontal, vertical;
    horizontal.m_nStyle = 6;
    vertical.m_nStyle = 7;
    const XVertex2<double> left[] = {{2, 2}, {18, 2}, {18, 38}, {2, 38}};
    const XVertex2<double> right[] = {{22, 2}, {38, 2}, {38, 38}, {22, 38}};
    XVertBuffer vb(1);
    vb.Reset();
    vb.SetColor(0xFF000000, 1.0);
    vb.SetFillStyle(&horizontal, kRed, kGreen, 1.0);  // back colour recorded after the style: opaque
    vb.AddPolygon(left, 4, nullptr);
    vb.SetFillStyle(&vertical, kRed, kGreen, 1.0);  // a new style after it: transparent
    vb.AddPolygon(right, 4, nullptr);
    vb.End();
    vb.RenderGDI(&s.bb);
    int greenLeft = 0, greenRight = 0, redRight = 0;
    // The scan skips the outer rim. The polygons are separated by columns 18 to 22, so splitting
    // at column 20 gives each pixel to the right one.
    for (int y = 5; y < 35; ++y)
        for (int x = 5; x < 35; ++x) {
            const COLORREF c = s.At(x, y);
            (x < 20 ? greenLeft : greenRight) += c == kGreen;
            redRight += x > 20 && c == kRed;
        }
    EXPECT_GT(greenLeft, 0) << "gaps in the back colour";
    EXPECT_EQ(greenRight, 0) << "gaps left as they were";
    // Red on the right proves that the second hatch was drawn at all; otherwise the missing green
    // would say nothing about its gaps.
    EXPECT_GT(redRight, 0);
}

TEST(VertBufferRender, CullingTest)
{
    XVertBuffer vb(1);
    Surface s(40, 40);
    // Row 0 is world y = 40 and row 39 is y = 1, so the extent runs over pixel positions and not
    // over the full 0 to 40 range.
    vb.UpdateVisibleExtent(&s.bb);  // 0..39 x 1..40
    // Boxes are compared with their borders included: one that only touches (0, 1) or (39, 40) is
    // visible, and one that ends 0.001 short is not. A box of no size counts as a point, and one
    // wider than the view still counts though no corner lies in it.
    const struct {
        double x0, y0, x1, y1;
        bool visible;
    } cases[] = {
        {-10, -10, 0, 1, true},      // one corner point
        {-10, -10, -0.001, 1, false},
        {39, 40, 50, 50, true},
        {5, 5, 5, 5, true},          // a point inside
        {40, 5, 40, 5, false},       // a point outside
        {-100, 10, 100, 12, true},   // spanning
        {10, 41, 12, 60, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vb.IsVisible(c.x0, c.y0, c.x1, c.y1), c.visible) << c.x0 << "," << c.y0;
    // A null surface removes the limit, so even a point at 1e300 passes.
    vb.UpdateVisibleExtent(nullptr);
    EXPECT_TRUE(vb.IsVisible(1e300, 1e300, 1e300, 1e300));
    // A polyline whose box touches the view in one point is drawn.
    vb.Reset();
    vb.SetLineStyle(&kSolid, kBlue, 0);
    const double xs[] = {-10, 10}, ys[] = {-10, 10}, box[] = {-10, -10, 0, 1};  // the box as the caller gives it
    vb.AddPolyline(xs, ys, 2, box);
    vb.End();
    vb.RenderGDI(&s.bb);
    EXPECT_GT(s.Count(kBlue), 0);
    // The points are the same and their line still crosses the view, but this box ends at x =
    // -0.5. Culling reads only the box, so a caller who gives one too small loses the shape.
    const double outside[] = {-10, -10, -0.5, 1};
    vb.Reset();
    vb.SetLineStyle(&kSolid, kBlue, 0);
    vb.AddPolyline(xs, ys, 2, outside);
    vb.End();
    Surface t(40, 40);
    vb.RenderGDI(&t.bb);
    EXPECT_EQ(t.Count(kBlue), 0) << "culled by the record's box";
}

TEST(VertBufferRender, TextIsCulledByItsUnrotatedBox)
{
    XTextStyle font;
    // GDI counts orientation in tenths of a degree, so 900 is a quarter turn.
    font.m_lfFont.lfOrientation = 900;
    const struct {
        // x = 20 is in the middle of the surface, while x = 44 lies beyond the last column, 39.
        double x;
        bool drawn;
    } cases[] = {{20, true}, {44, false}};
    for (const auto& c : cases) {
        Surface s(40, 40);
        XVertBuffer vb(1);
        // Set before the style is recorded, so the 16 below is a height in pixels and not in world
        // units.
        vb.SetTextHeightInPixels(true);
        EXPECT_TRUE(vb.IsTextHeightInPixels());
        vb.Reset();
        vb.SetTextStyle(&font, 16, kBlue, kWhite, 1.0);
        vb.AddText("WWWW", c.x, 20, 0);
        vb.End();
        vb.RenderGDI(&s.bb);
        // Any pixel that is not white counts as drawn, so smoothed glyph edges in mixed colours do
        // not disturb the test.
        EXPECT_EQ(s.Count(kWhite) < 1600, c.drawn) << c.x;
    }
}

TEST(VertBufferRender, ReplayEqualsDirectDrawing)
{
    Surface listed(40, 40), direct(40, 40);
    XFillStyle fill;
    XLineStyle dashed(0xF0F0, 1);
    const XVertex2<double> poly[] = {{3, 3}, {20, 5}, {12, 18}};
    const double polyBox[] = {3, 3, 20, 18};
    const double lx[] = {1, 10, 30, 38}, ly[] = {35, 25, 37, 22};
    const XVertex3<double> dots[] = {{5, 30, 0}, {7, 31, 0}, {36, 3, 0}};
    XVertBuffer vb(1);
    vb.Reset();
    vb.SetFillStyle(&fill, kRed, kWhite, 1.0);
    vb.SetLineStyle(&dashed, kBlue, -2);
    vb.AddPolygon(poly, 3, polyBox);
    vb.AddPolyline(lx, ly, 4, nullptr);
    vb.SetLineStyle(&kSolid, kGreen, 0);
    vb.AddPoints(dots, 3, nullptr);
    vb.AddLine(25, 5, 38, 15);
    vb.AddEllipse(28.0, 28.0, 5.0, 3.0);
    vb.End();
    vb.RenderGDI(&listed.bb);

    // The direct calls must keep the list's order, because the shapes overlap and later ones cover
    // earlier ones. The list's width of -2 is given here as 2 with the flag false, which also
    // means pixels.
    XBackBuffer& b = direct.bb;
    b.SetFillStyle(fill, kRed, kWhite);
    b.SetLineStyle(dashed, false, 2, kBlue);
    b.DrawPolygon(poly, 3, polyBox);
    b.DrawPolyline(lx, ly, 4);
    b.SetLineStyle(kSolid, false, 0, kGreen);
    b.DrawPoints(dots, 3);
    b.DrawLine(25, 5, 38, 15);
    // GDI draws this with whatever pen and brush the buffer has left selected, so it has to follow
    // the green line style and the red fill style.
    Ellipse(b.GetDC(), 23, 9, 33, 15);  // (28 -+ 5, 40 - (28 +- 3))
    EXPECT_EQ(listed.Pixels(), direct.Pixels());
    // Two blank surfaces would also be equal, so these counts make sure that something was drawn.
    EXPECT_GT(listed.Count(kBlue), 0);
    EXPECT_GT(listed.Count(kRed), 0);
}

TEST(VertBufferRender, RenderToDCMapsWorldExactly)
{
    HDC dc = CreateCompatibleDC(nullptr);
    BITMAPINFOHEADER h{40, 1000, 20, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&h), DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(bmp, nullptr);
    HGDIOBJ old = SelectObject(dc, bmp);
    // Every byte 0xFF makes all 1000 x 20 pixels white, at 4 bytes each.
    std::memset(bits, 0xFF, 1000 * 20 * 4);
    XVertBuffer vb(1);
    vb.Reset();
    vb.SetLineStyle(&kSolid, kBlue, -1);
    vb.AddLine(900, 0, 900, 10);
    vb.End();
    // Each axis takes an offset and then a scale: 900 x 0.99 + 0.3 = 891.3. A scale rounded to 1
    // would land nine pixels further right, which is why the line stands so far out. World y is
    // not turned over here and grows downwards.
    vb.RenderToDC(dc, 0.3, 0.99, 2, 1);  // x -> 891.3, y 0..10 -> 2..12
    EXPECT_EQ(GetPixel(dc, 891, 6), kBlue);
    EXPECT_NE(GetPixel(dc, 890, 6), kBlue);
    EXPECT_NE(GetPixel(dc, 892, 6), kBlue);
    EXPECT_EQ(GetPixel(dc, 891, 1), kWhite);
    EXPECT_EQ(GetPixel(dc, 891, 2), kBlue);
    // GDI does not delete a bitmap that is still selected, so the old one goes back first.
    SelectObject(dc, old);
    DeleteObject(bmp);
    DeleteDC(dc);
}

}  // namespace
}  // namespace Veltrane::QOV

namespace Veltrane::QOV {
namespace {

TEST(VertBufferRender, ImagesFarBeyondTheSurfaceDrawOnlyItsPixels)
{
    // A 2 x 2 picture stretched over a world rectangle of two million pixels each way:
    // only the surface's pixels are visited (opaque and blended).
    const BITMAPINFOHEADER h24{40, 2, 2, 1, 24, 0, 0, 0, 0, 0, 0};
    // Each row is two red pixels in blue, green, red order and two padding bytes. As the whole
    // picture is red, any pixel it reaches stops being white, even when blended at half opacity.
    const uint8_t bits[16] = {0, 0, 255, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 255, 0, 0};
    for (double opacity : {1.0, 0.5}) {
        Surface s(40, 40);
        XVertBuffer vb(1);
        vb.Reset();
        vb.AddImage(bits, reinterpret_cast<const BITMAPINFO*>(&h24), -1e6, 1e6, 1e6, -1e6, 0, opacity, 0);
        vb.End();
        vb.RenderGDI(&s.bb);
        EXPECT_EQ(s.Count(kWhite), 0) << opacity;
    }
}

}  // namespace
}  // namespace Veltrane::QOV

namespace Veltrane::QOV {
namespace {

// Even-odd inside test of a device pixel's centre against rings given in
// world coordinates (device y = H - world y): the fill reference below.
bool CentreInside(const std::vector<std::vector<XVertex2<double>>>& rings, int x, int y, int h)
{
    // Samples at the centre of the pixel, turned back into world coordinates. With whole-number
    // corners, py always lies halfway between them, so a ray never passes exactly through one.
    const double px = x + 0.5, py = h - (y + 0.5);
    bool in = false;
    for (const auto& ring : rings)
        for (size_t i = 0; i < ring.size(); ++i) {
            const XVertex2<double>& a = ring[i];
            const XVertex2<double>& b = ring[(i + 1) % ring.size()];
            // Only edges with one end above the ray and the other not above it are counted. This
            // also skips level edges, so the division below cannot be by zero.
            if ((a.y > py) == (b.y > py))
                continue;
            // Each edge crossed at or to the left of the centre flips the state. Pixel (20, 20) of
            // the test below has its centre at (20.5, 19.5) and crosses x = 4 and x = 12: two
            // flips, so it is in the hole.
            if (px >= a.x + (py - a.y) * (b.x - a.x) / (b.y - a.y))
                in = !in;
        }
    return in;
}

// The drawing-layer replay of a poly-polygon record: one even-odd fill of
// all its rings together (a hole, and an overlap that cancels), then each
// ring's outline.
TEST(VertBufferRender, PolyPolygonsFillAsOneEvenOddFigure)
{
    // An outer square, a square hole within it, and a triangle that reaches over the outer
    // square's right side. Where the triangle and the outer square overlap, as at world (33, 30),
    // two rings cover the point and it stays unfilled.
    const std::vector<std::vector<XVertex2<double>>> rings = {
        {{4, 4}, {34, 4}, {34, 34}, {4, 34}}, {{12, 12}, {26, 12}, {26, 26}, {12, 26}}, {{30, 30}, {39, 20}, {39, 39}}};
    std::vector<XVertex2<double>> pts;
    std::vector<int> counts;
    for (const auto& r : rings) {
        // All points go into one array with a count for each ring, the form that AddPolyPolygon
        // takes.
        pts.insert(pts.end(), r.begin(), r.end());
        counts.push_back(static_cast<int>(r.size()));
    }
    const double box[] = {4, 4, 39, 39};
    const XFillStyle solid;
    const XLineStyle noLine(0x0000, 1);
    for (const bool bOutline : {false, true}) {
        SCOPED_TRACE(bOutline ? "outlined" : "filled only");
        Surface s(40, 40);
        XVertBuffer vb(1);
        vb.Reset();
        vb.SetFillStyle(&solid, kRed, kWhite, 1.0);
        // The fill and the outlines are one PolyPolygon call: only a pen
        // without ink leaves the outlines out.
        vb.SetLineStyle(bOutline ? &kSolid : &noLine, kBlue, 0);
        vb.AddPolyPolygon(pts.data(), counts.data(), 3, box);
        vb.End();
        vb.RenderGDI(&s.bb);
        int nBad = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x) {
                const COLORREF got = s.At(x, y);
                // Outline pixels cover the border of the fill, where the reference has no say, so
                // they are skipped. In the pass without outlines, blue is an error like any other
                // wrong colour.
                if (bOutline && got == kBlue)
                    continue;
                const COLORREF want = CentreInside(rings, x, y, 40) ? kRed : kWhite;
                // Every wrong pixel is counted, but only the first five are printed, so a shifted
                // figure does not flood the log.
                if (got != want && nBad++ < 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << got;
            }
        EXPECT_EQ(nBad, 0);
        if (bOutline) {
            EXPECT_EQ(s.At(20, 36), kBlue) << "the outer ring's bottom edge (world y 4)";
            EXPECT_EQ(s.At(20, 28), kBlue) << "the hole's edge (world y 12)";
            // The outer square alone has a border of 4 x 30 = 120 pixels, so a lower count means
            // that outlines are missing.
            EXPECT_GT(s.Count(kBlue), 100);
        } else {
            EXPECT_EQ(s.Count(kBlue), 0);
        }
    }
}

// The drawing-layer replay of image records: a 2 x 2 picture on 4 x 4
// pixels, opaque, blended at opacity 0.5 over white (a = 127 / 255 of the
// picture, the rest of the white), and keyed (the key colour keeps white).
TEST(VertBufferRender, ImageRecordsPaintTheirPixelValues)
{
    // Memory rows bottom first: bottom red, green; top blue, grey.
    const BITMAPINFOHEADER h24{40, 2, 2, 1, 24, 0, 0, 0, 0, 0, 0};
    const uint8_t bits[16] = {0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 80, 80, 80, 0, 0};
    const COLORREF bottomLeft = RGB(255, 0, 0), bottomRight = RGB(0, 255, 0), topLeft = RGB(0, 0, 255),
                   topRight = RGB(80, 80, 80);
    auto blend = [](COLORREF c) {
        // Follows the order of the blend: the picture's share is cut to a whole number before the
        // white's share is added, and the sum is cut again. For 80, 80 x 127 / 255 = 39.8 becomes
        // 39 first. Adding before cutting could differ by one and break the exact comparison.
        auto ch = [](int v) { return static_cast<int>(std::fmod(std::trunc(std::fmod(std::trunc(v * 127 / 255.0), 256.0) +
                                                                         255 * (1 - 127 / 255.0)), 256.0)); };
        return RGB(ch(GetRValue(c)), ch(GetGValue(c)), ch(GetBValue(c)));
    };
    const struct {
        const char* label;
        double opacity;
        // Zero means that no colour is keyed out.
        uint32_t key;
    } cases[] = {{"opaque", 1.0, 0}, {"blended", 0.5, 0}, {"keyed on green", 1.0, 0x00FF0001}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Surface s(40, 40);
        XVertBuffer vb(1);
        vb.Reset();
        vb.AddImage(bits, reinterpret_cast<const BITMAPINFO*>(&h24), 10, 30, 13, 27, 0, c.opacity, c.key);
        vb.End();
        vb.RenderGDI(&s.bb);
        auto want = [&](COLORREF v) {
            // The keyed pixels are not painted, so they keep the white of the cleared surface.
            if (c.key != 0 && v == bottomRight)
                return kWhite;
            return c.opacity < 1 ? blend(v) : v;
        };
        // World (10, 30)-(13, 27) is device columns 10..13, rows 10..13, both corners in.
        for (int dy = 0; dy < 4; ++dy)
            for (int dx = 0; dx < 4; ++dx) {
                // Each picture pixel covers a block of 2 x 2. Device rows run downwards, so the
                // upper two rows show the picture's top row, which comes last in memory: dx = 3,
                // dy = 0 is the grey pixel.
                const COLORREF v = dy < 2 ? (dx < 2 ? topLeft : topRight) : (dx < 2 ? bottomLeft : bottomRight);
                EXPECT_EQ(s.At(10 + dx, 10 + dy), want(v)) << dx << "," << dy;
            }
        EXPECT_EQ(s.At(9, 11), kWhite);
        EXPECT_EQ(s.At(14, 11), kWhite);
        // The picture covers 16 of the 1600 pixels. With the key, one block of four stays white,
        // which gives 1588. The exact count also shows that nothing was painted outside the
        // rectangle.
        EXPECT_EQ(s.Count(kWhite), 1600 - 16 + (c.key != 0 ? 4 : 0));
    }
}

}  // namespace
}  // namespace Veltrane::QOV
