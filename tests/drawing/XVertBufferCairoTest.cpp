#include "drawing/XVertBufferCairo.h"

#include "drawing/XVertBuffer.h"
#include "platform/gdi/PlatformGdiBlit.h"
#include "platform/gdi/PlatformGdiMetafile.h"
#include "platform/gdi/PlatformGdiText.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define QOV_TEST_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QOV_TEST_LEAK_CHECK 1
#endif
#endif
#ifdef QOV_TEST_LEAK_CHECK
#include <sanitizer/lsan_interface.h>

// fontconfig loses a few blocks while it parses its configuration, once per
// process; the leak check below is after the replay's own blocks.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so.1\n";
}
#endif

namespace Veltrane::QOV {
namespace {

using namespace Platform;

// Colour records of an anti-aliased list: 0xAABBGGRR (red in the low byte).
constexpr uint32_t kOpaqueRed = 0xFF0000FF;
constexpr uint32_t kOpaqueGreen = 0xFF00FF00;
constexpr uint32_t kOpaqueBlue = 0xFFFF0000;
constexpr uint32_t kNoPen = 0x00000000;
constexpr COLORREF kWhite = RGB(255, 255, 255);

// A W x H DIB surface where world (x, y) is device (x, H - y) at resolution 1.
struct Surface {
    Surface(int w, int h, double res = 1)
    {
        screen = CreateCompatibleDC(nullptr);
        EXPECT_TRUE(bb.Create(screen, kBackBufferDIB));
        EXPECT_TRUE(bb.Resize(screen, w, h));
        bb.SetResolution(res, res);
        bb.SetCenter(w * res / 2, h * res / 2);
        bb.Clear();
    }
    ~Surface() { DeleteDC(screen); }
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;
    // The stored word of device pixel (x, y): rows are bottom-up.
    uint32_t& Raw(int x, int y)
    {
        BITMAPINFOHEADER h{};
        auto* bits = static_cast<uint32_t*>(bb.GetBitmapInfo(&h));
        return bits[static_cast<size_t>(h.biHeight - 1 - y) * h.biWidth + x];
    }
    COLORREF At(int x, int y) { return GetPixel(bb.GetDC(), x, y); }
    std::vector<uint32_t> Words()
    {
        std::vector<uint32_t> v;
        for (int y = 0; y < bb.GetHeight(); ++y)
            for (int x = 0; x < bb.GetWidth(); ++x)
                v.push_back(Raw(x, y));
        return v;
    }
    HDC screen = nullptr;
    XBackBuffer bb{kBackBufferDIB};
};

bool Near(COLORREF c, int r, int g, int b, int tol = 1)
{
    return std::abs(GetRValue(c) - r) <= tol && std::abs(GetGValue(c) - g) <= tol && std::abs(GetBValue(c) - b) <= tol;
}

const XLineStyle kSolid;
const XFillStyle kSolidFill;

XFillStyle FillOf(int style, uint32_t row = 0xFFFFFFFF)
{
    XFillStyle f;
    f.m_nStyle = style;
    for (uint32_t& r : f.m_dwStipple)
        r = row;
    return f;
}

// A mode-3 list: one polygon in the given fill and pen.
void PolygonList(XVertBuffer& vb, const XVertex2<double>* pts, int n, const XFillStyle& fill, uint32_t fillColour,
                 uint32_t back, uint32_t pen)
{
    vb.Reset();
    vb.SetFillStyle(&fill, fillColour, back, 1.0);
    vb.SetLineStyle(&kSolid, pen, -1);
    vb.AddPolygon(pts, n, nullptr);
    vb.End();
}

TEST(VertBufferCairo, ColourRecordsAreStraightArgb)
{
    EXPECT_EQ(XArgbFromRecordColour(0x800000FF), 0x80FF0000u) << "half-transparent red";
    EXPECT_EQ(XArgbFromRecordColour(0xFF00FF00), 0xFF00FF00u);
    EXPECT_EQ(XArgbFromRecordColour(0x12345678), 0x12785634u);

    Surface s(40, 40);
    const XVertex2<double> sq[] = {{5, 5}, {35, 5}, {35, 35}, {5, 35}};
    XVertBuffer vb(kVertRenderGDIPlus);
    PolygonList(vb, sq, 4, kSolidFill, 0x800000FF, 0xFFFFFFFF, kNoPen);
    vb.Render(&s.bb);
    for (const auto& p : {std::pair{20, 20}, std::pair{8, 31}, std::pair{31, 8}})
        EXPECT_TRUE(Near(s.At(p.first, p.second), 255, 127, 127)) << std::hex << s.At(p.first, p.second);
}

TEST(VertBufferCairo, PolygonFillAndOutlineRules)
{
    const XVertex2<double> sq[] = {{10, 10}, {30, 10}, {30, 30}, {10, 30}};
    struct Case {
        const char* label;
        int fillStyle;
        uint32_t pen;
        bool filled, outlined;
    } cases[] = {
        {"fill style 1: only outlined", 1, kOpaqueBlue, false, true},
        {"pen alpha 0: only filled", 0, kNoPen, true, false},
        {"both", 0, kOpaqueBlue, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Surface s(40, 40);
        XVertBuffer vb(kVertRenderGDIPlus);
        PolygonList(vb, sq, 4, FillOf(c.fillStyle), kOpaqueRed, 0xFFFFFFFF, c.pen);
        vb.Render(&s.bb);
        EXPECT_EQ(s.At(20, 20), c.filled ? RGB(255, 0, 0) : kWhite);
        EXPECT_EQ(s.At(20, 11), c.filled ? RGB(255, 0, 0) : kWhite) << "inside the top edge";
        // The edges run through pixel centres: a fill alone covers half.
        for (const auto& [x, y] : {std::pair{20, 10}, std::pair{30, 20}}) {
            const COLORREF e = s.At(x, y);
            if (c.outlined)
                EXPECT_EQ(e, RGB(0, 0, 255)) << x << "," << y;
            else
                EXPECT_TRUE(Near(e, 255, 127, 127)) << std::hex << e;
        }
        EXPECT_EQ(s.At(20, 8), kWhite) << "outside";
    }
}

TEST(VertBufferCairo, DashArrayOfAUserPattern)
{
    // 0xCCCC: eight runs of two bits; at scale 2 each is 2 x 2 x width.
    for (double width : {1.0, 3.0, 0.0}) {
        SCOPED_TRACE(width);
        XCairoPen pen;
        XCreateCairoPen(XLineStyle(0xCCCC, 2), 0xFF000000, width, pen);
        const double f = width == 0 ? 2 : 2 * width;
        ASSERT_EQ(pen.dashes.size(), 8u);
        for (double d : pen.dashes)
            EXPECT_DOUBLE_EQ(d, 2 * f);
        // Cairo's dashes are lengths: pen widths times the width (at least 1).
        cairo_surface_t* surf = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 4, 4);
        cairo_t* cr = cairo_create(surf);
        pen.Apply(cr);
        ASSERT_EQ(cairo_get_dash_count(cr), 8);
        double lengths[8], offset = 0;
        cairo_get_dash(cr, lengths, &offset);
        for (double d : lengths)
            EXPECT_DOUBLE_EQ(d, 2 * f * std::max(width, 1.0));
        EXPECT_DOUBLE_EQ(cairo_get_line_width(cr), width == 0 ? 1 : width) << "width 0 draws one pixel wide";
        cairo_destroy(cr);
        cairo_surface_destroy(surf);
    }
    XCairoPen pen;
    XCreateCairoPen(XLineStyle(0xF0F0, 1), 0xFF000000, 2, pen);  // runs 4, 4, 4, 4 at scale 1
    EXPECT_EQ(pen.dashes, (std::vector<double>{8, 8, 8, 8}));
    XCreateCairoPen(XLineStyle(0x0F00, 1), 0xFF000000, 1, pen);  // shifted to 0xF000: runs 4, 12
    EXPECT_EQ(pen.dashes, (std::vector<double>{4, 12}));
    XCreateCairoPen(XLineStyle(0xFFF0, 1), 0xFF000000, 1, pen);  // the stock dash
    EXPECT_EQ(pen.dashes, (std::vector<double>{3, 1}));
}

TEST(VertBufferCairo, NoLineStylesStayInvisible)
{
    // A pen colour recorded after the style must not bring the line back.
    for (uint16_t pattern : {uint16_t(0x0000)}) {
        for (int scale : {1, 3}) {
            Surface s(40, 40);
            const std::vector<uint32_t> before = s.Words();
            XVertBuffer vb(kVertRenderGDIPlus);
            const XLineStyle none(pattern, scale);
            vb.Reset();
            vb.SetLineStyle(&none, kOpaqueBlue, -3);
            vb.AddLine(0, 20, 40, 20);
            vb.End();
            vb.Render(&s.bb);
            EXPECT_EQ(s.Words(), before) << scale;
        }
    }
}

TEST(VertBufferCairo, DashedLineHasGaps)
{
    Surface s(64, 20);
    XVertBuffer vb(kVertRenderGDIPlus);
    const XLineStyle dashed(0xFF00, 2);  // runs 8, 8 times 2 x width 1: 16 on, 16 off
    vb.Reset();
    vb.SetLineStyle(&dashed, kOpaqueBlue, -1);
    vb.AddLine(0, 10, 64, 10);
    vb.End();
    vb.Render(&s.bb);
    // Round caps grow each dash by half a pixel at both ends.
    for (int x = 2; x < 14; ++x)
        EXPECT_EQ(s.At(x, 10), RGB(0, 0, 255)) << x;
    for (int x = 18; x < 30; ++x)
        EXPECT_EQ(s.At(x, 10), kWhite) << x;
    for (int x = 34; x < 46; ++x)
        EXPECT_EQ(s.At(x, 10), RGB(0, 0, 255)) << x;
}

TEST(VertBufferCairo, StippleAndPatternFills)
{
    // 0xAAAAAAAA: bit 31 - x set for even x.
    const XVertex2<double> sq[] = {{4, 4}, {36, 4}, {36, 36}, {4, 36}};
    for (int style : {8, 1024}) {
        SCOPED_TRACE(style);
        Surface s(40, 40);
        XVertBuffer vb(kVertRenderGDIPlus);
        PolygonList(vb, sq, 4, FillOf(style, 0xAAAAAAAA), kOpaqueRed, kOpaqueGreen, kNoPen);
        vb.Render(&s.bb);
        for (int y = 7; y < 34; ++y)
            for (int x = 7; x < 34; ++x) {
                const COLORREF want = x % 2 == 0 ? RGB(255, 0, 0) : style == 8 ? kWhite : RGB(0, 255, 0);
                ASSERT_EQ(s.At(x, y), want) << x << "," << y;
            }
        EXPECT_EQ(s.At(1, 20), kWhite);
    }
}

TEST(VertBufferCairo, HatchesAreTheDrawingLayersPictures)
{
    // Style 6 is the layer's horizontal hatch, anchored at the device origin.
    uint8_t rows[8];
    ASSERT_TRUE(GetHatchPattern(HS_HORIZONTAL, rows));
    const XVertex2<double> sq[] = {{0, 0}, {40, 0}, {40, 40}, {0, 40}};
    Surface s(40, 40);
    XVertBuffer vb(kVertRenderGDIPlus);
    PolygonList(vb, sq, 4, FillOf(6), kOpaqueRed, kOpaqueGreen, kNoPen);
    vb.Render(&s.bb);
    for (int y = 2; y < 38; ++y)
        for (int x = 2; x < 38; ++x)
            ASSERT_EQ(s.At(x, y), (rows[y % 8] >> (7 - x % 8)) & 1 ? RGB(255, 0, 0) : RGB(0, 255, 0)) << x << "," << y;
    // A hatch number without a picture leaves the fill without effect.
    Surface t(40, 40);
    const std::vector<uint32_t> before = t.Words();
    PolygonList(vb, sq, 4, FillOf(77), kOpaqueRed, kOpaqueGreen, kNoPen);
    vb.Render(&t.bb);
    EXPECT_EQ(t.Words(), before);
}

TEST(VertBufferCairo, CompositeOutlineIsOpaqueAndAlone)
{
    // The raster composite's footprint: solid, width 1, opaque green, four
    // segments, an end record; one world unit per pixel.
    Surface s(64, 48);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            s.Raw(x, y) = 0x00FFFFFF;  // white, fourth byte 0 as the tiles start
    XVertBuffer vb(kVertRenderGDIPlus);
    vb.Reset();
    vb.SetLineStyle(&kSolid, kOpaqueGreen, 1);
    const double x0 = 10, y0 = 8, x1 = 50, y1 = 40;
    vb.AddLine(x0, y0, x1, y0);
    vb.AddLine(x1, y0, x1, y1);
    vb.AddLine(x1, y1, x0, y1);
    vb.AddLine(x0, y1, x0, y0);
    vb.End();
    vb.Render(&s.bb);
    // Device box: x 10..50, y 48 - 40 = 8 .. 48 - 8 = 40.
    auto onOutline = [&](int x, int y) {
        const bool vertical = (std::abs(x - 10) <= 1 || std::abs(x - 50) <= 1) && y >= 7 && y <= 41;
        const bool horizontal = (std::abs(y - 8) <= 1 || std::abs(y - 40) <= 1) && x >= 9 && x <= 51;
        return vertical || horizontal;
    };
    int green = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            const uint32_t w = s.Raw(x, y);
            if (!onOutline(x, y)) {
                ASSERT_EQ(w, 0x00FFFFFFu) << "untouched at " << x << "," << y;
                continue;
            }
            if (w == 0xFF00FF00u)
                ++green;
        }
    // Every pixel of the box's edges is opaque green, fourth byte included.
    for (int x = 10; x <= 50; ++x) {
        EXPECT_EQ(s.Raw(x, 8), 0xFF00FF00u) << x;
        EXPECT_EQ(s.Raw(x, 40), 0xFF00FF00u) << x;
    }
    for (int y = 8; y <= 40; ++y) {
        EXPECT_EQ(s.Raw(10, y), 0xFF00FF00u) << y;
        EXPECT_EQ(s.Raw(50, y), 0xFF00FF00u) << y;
    }
    EXPECT_EQ(green, 2 * 41 + 2 * 31);
}

TEST(VertBufferCairo, SegmentsCompositeOnePerRecordUnlessJoined)
{
    // Two crossing half-transparent segments each paint the crossing; a
    // segment that continues the last one is one stroke, its joint painted once.
    Surface s(40, 40);
    XVertBuffer vb(kVertRenderGDIPlus);
    vb.Reset();
    vb.SetLineStyle(&kSolid, 0x80FF0000, 1);
    vb.AddLine(0, 30, 20, 30);   // crossing at device (10, 10)
    vb.AddLine(10, 20, 10, 39);
    vb.AddLine(25, 35, 25, 20);  // a chain with a corner at device (25, 20)
    vb.AddLine(25, 20, 38, 20);
    vb.End();
    vb.Render(&s.bb);
    const COLORREF once = s.At(5, 10), crossing = s.At(10, 10), joint = s.At(25, 20);
    EXPECT_TRUE(Near(once, 127, 127, 255)) << std::hex << once;
    EXPECT_TRUE(Near(crossing, 63, 63, 255)) << std::hex << crossing;
    EXPECT_TRUE(Near(joint, 127, 127, 255)) << std::hex << joint;
}

TEST(VertBufferCairo, ExtremeValuesDoNotStopTheReplay)
{
    // Each would put a Cairo context into its error state for good; the
    // records after them must still be drawn.
    Surface s(40, 40);
    const XLineStyle dashed(0xF0F0, 1 << 30);
    XTextStyle style;
    XVertBuffer vb(kVertRenderGDIPlus);
    vb.SetTextHeightInPixels(true);
    vb.Reset();
    vb.SetLineStyle(&dashed, kOpaqueBlue, -1e300);
    vb.AddLine(0, 5, 40, 5);
    vb.SetTextStyle(&style, 1e300, kOpaqueBlue, 0xFFFFFFFF, 1.0);
    vb.AddText("huge", 10, 10, 0);
    vb.SetTextStyle(&style, 1e-300, kOpaqueBlue, 0xFFFFFFFF, 1.0);
    vb.AddText("tiny", 10, 10, 0);
    std::vector<uint8_t> dib(16, 0xFF);
    BITMAPINFO bi{};
    bi.bmiHeader = {40, 2, 2, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    vb.AddImage(dib.data(), &bi, 10, 20, 10 + 1e-300, 20 - 1e-300, 0, 1.0, 0);
    vb.AddImage(dib.data(), &bi, -1e300, 1e300, 1e300, -1e300, 0, 1.0, 0);
    vb.AddEllipse(20, 20, 1e-300, 1e300);
    const XVertex2<double> sq[] = {{10, 10}, {30, 10}, {30, 30}, {10, 30}};
    vb.SetFillStyle(&kSolidFill, kOpaqueRed, 0xFFFFFFFF, 1.0);
    vb.SetLineStyle(&kSolid, kNoPen, -1);
    vb.AddPolygon(sq, 4, nullptr);
    vb.End();
    vb.Render(&s.bb);
    EXPECT_EQ(s.At(20, 20), RGB(255, 0, 0)) << "the last polygon";
}

TEST(VertBufferCairo, ClipKeepsTheWholeSurface)
{
    // The clip is the device box of the visible extent with both corner
    // pixels in it: the last column and row are drawn too.
    Surface s(30, 20);
    XVertBuffer vb(kVertRenderGDIPlus);
    vb.Reset();
    vb.SetLineStyle(&kSolid, kOpaqueBlue, -1);
    vb.AddLine(0, 1, 29, 1);    // device row 19, the last
    vb.AddLine(29, 1, 29, 20);  // device column 29, the last
    vb.AddLine(0, 20, 0, 1);    // device column 0
    vb.End();
    vb.Render(&s.bb);
    for (int x = 1; x < 29; ++x)
        EXPECT_EQ(s.At(x, 19), RGB(0, 0, 255)) << x;
    for (int y = 1; y < 19; ++y) {
        EXPECT_EQ(s.At(29, y), RGB(0, 0, 255)) << y;
        EXPECT_EQ(s.At(0, y), RGB(0, 0, 255)) << y;
    }
}

TEST(VertBufferCairo, FilledShapesKeepInsideAndOutside)
{
    struct Case {
        const char* label;
        bool ellipse;
        std::vector<XVertex2<double>> pts;
        // Signed distance of a device pixel centre to the shape's edge
        // (negative inside).
        double (*distance)(double x, double y);
    };
    const Case cases[] = {
        {"square", false, {{10, 10}, {30, 10}, {30, 30}, {10, 30}},
         [](double x, double y) { return std::max(std::abs(x - 20), std::abs(y - 20)) - 10; }},
        {"diamond", false, {{20, 6}, {34, 20}, {20, 34}, {6, 20}},
         [](double x, double y) { return (std::abs(x - 20) + std::abs(y - 20) - 14) / std::sqrt(2.0); }},
        {"triangle", false, {{8, 8}, {32, 8}, {8, 32}},
         [](double x, double y) {
             // device y = 40 - world y: the legs lie on x = 8 and y = 32
             return std::max({8 - x, y - 32, (x + (40 - y) - 40) / std::sqrt(2.0)});
         }},
        {"ellipse", true, {},
         [](double x, double y) {
             // Semi-axes 12 and 7 about (20, 20); a conservative radial measure.
             const double r = std::hypot((x - 20) / 12, (y - 20) / 7);
             return (r - 1) * 7;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Surface s(40, 40);
        XVertBuffer vb(kVertRenderGDIPlus);
        vb.Reset();
        vb.SetFillStyle(&kSolidFill, 0xFF336699, 0xFFFFFFFF, 1.0);
        vb.SetLineStyle(&kSolid, kNoPen, -1);
        if (c.ellipse)
            vb.AddEllipse(20, 20, 12, 7);
        else
            vb.AddPolygon(c.pts.data(), static_cast<int>(c.pts.size()), nullptr);
        vb.End();
        vb.Render(&s.bb);
        int inside = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x) {
                const double d = c.distance(x, y);
                if (d < -1.5) {
                    ++inside;
                    ASSERT_EQ(s.Raw(x, y), 0xFF996633u) << x << "," << y;
                } else if (d > 1.5) {
                    ASSERT_EQ(s.At(x, y), kWhite) << x << "," << y;
                    ASSERT_EQ(s.Raw(x, y) >> 24, 0u) << "fourth byte kept";
                }
            }
        EXPECT_GT(inside, 50);
    }
}

TEST(VertBufferCairo, UnpaintedPixelsKeepTheirFourthByte)
{
    Surface s(20, 20);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            s.Raw(x, y) = 0x5A123456;
    XVertBuffer vb(kVertRenderGDIPlus);
    vb.Reset();
    vb.SetLineStyle(&kSolid, 0x80FF0000, -1);  // half-transparent blue
    vb.AddLine(0, 10, 20, 10);
    vb.End();
    vb.Render(&s.bb);
    EXPECT_EQ(s.Raw(5, 3), 0x5A123456u);
    // Painted: a + d (1 - a) with a = 128/255, d = 0x5A.
    const uint32_t w = s.Raw(5, 10);
    EXPECT_NEAR(static_cast<int>(w >> 24), 128 + 0x5A * 127 / 255, 1);
    // Colour: 50 % blue over (0x12, 0x34, 0x56), not premultiplied inputs.
    EXPECT_NEAR(static_cast<int>(w & 0xFF), (0x56 * 127 + 255 * 128) / 255, 1);
    EXPECT_NEAR(static_cast<int>((w >> 16) & 0xFF), 0x12 * 127 / 255, 1);
}

TEST(VertBufferCairo, ImageRecordIsDrawnUpright)
{
    // A 2 x 2 picture: top row red, green; bottom row blue, white.
    Surface s(40, 40);
    std::vector<uint8_t> dib(16);
    const uint32_t bottomUp[4] = {0x000000FF, 0x00FFFFFF, 0x00FF0000, 0x0000FF00};  // blue, white; red, green
    std::memcpy(dib.data(), bottomUp, 16);
    BITMAPINFO bi{};
    bi.bmiHeader = {40, 2, 2, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    XVertBuffer vb(kVertRenderGDIPlus);
    vb.Reset();
    vb.AddImage(dib.data(), &bi, 0, 40, 40, 0, 0, 1.0, 0);
    vb.End();
    vb.Render(&s.bb);
    EXPECT_EQ(s.At(5, 5), RGB(255, 0, 0));
    EXPECT_EQ(s.At(34, 5), RGB(0, 255, 0));
    EXPECT_EQ(s.At(5, 34), RGB(0, 0, 255));
    EXPECT_EQ(s.At(34, 34), kWhite);

    // The image record of our own draws the same way.
    XImageRecord rec{2, 1, {0xFFFF0000, 0x800000FF}};
    Surface t(20, 10);
    XCairoTarget target;
    ASSERT_TRUE(target.Open(t.bb.GetDC()));
    XDrawImageRecord(target.Get(), rec, -0.5, -0.5, 20, 10);
    target.Close();
    EXPECT_EQ(t.At(2, 5), RGB(255, 0, 0));
    EXPECT_TRUE(Near(t.At(17, 5), 127, 127, 255));
}

TEST(VertBufferCairo, TextThroughTheLayersFontMatch)
{
    XTextStyle style;
    style.m_nAlignment = 1 | 32;  // left, top
    // The face is the drawing layer's fontconfig match of the description.
    XCairoFont font;
    font.Create(style.m_lfFont, 20);
    ASSERT_TRUE(font.IsValid());
    HDC dc = CreateCompatibleDC(nullptr);
    LOGFONTA lf = style.m_lfFont;
    lf.lfHeight = -20;
    HFONT hf = CreateFontIndirectA(&lf);
    SelectObject(dc, hf);
    tagXFontMetrics m;
    ASSERT_TRUE(GetFontMetricsOf(dc, &m));
    EXPECT_EQ(font.GetFile(), m.strFile);
    SIZE ext{};
    ASSERT_TRUE(GetTextExtentPoint32A(dc, "HHHH", 4, &ext));
    DeleteDC(dc);
    DeleteObject(hf);

    Surface s(120, 60);
    XVertBuffer vb(kVertRenderGDIPlus);
    vb.SetTextHeightInPixels(true);
    vb.Reset();
    vb.SetTextStyle(&style, 20, kOpaqueBlue, 0xFFFFFFFF, 1.0);
    vb.AddText("HHHH", 10, 50, 0);  // device (10, 10), its top-left corner
    vb.End();
    vb.Render(&s.bb);
    int minX = 999, maxX = -1, minY = 999, maxY = -1, blue = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 120; ++x) {
            const COLORREF c = s.At(x, y);
            if (c == kWhite)
                continue;
            EXPECT_GT(GetBValue(c), GetRValue(c)) << "text in the pen colour";
            blue += c == RGB(0, 0, 255);
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
            minY = std::min(minY, y);
            maxY = std::max(maxY, y);
        }
    ASSERT_GT(blue, 20) << "solid glyph stems";
    EXPECT_GE(minX, 9);
    EXPECT_GE(minY, 9);
    EXPECT_LE(maxX, 10 + ext.cx + 1);
    EXPECT_LE(maxY, 10 + 20 * 1.3);
    EXPECT_NEAR(maxX - minX, ext.cx, 0.25 * ext.cx) << "advance near the layer's";

    // Underline adds a bar under the glyphs across the advance.
    Surface u(120, 60);
    XTextStyle under = style;
    under.m_lfFont.lfUnderline = 1;
    vb.Reset();
    vb.SetTextStyle(&under, 20, kOpaqueBlue, 0xFFFFFFFF, 1.0);
    vb.AddText("H H", 10, 50, 0);
    vb.End();
    vb.Render(&u.bb);
    int barRow = -1;
    for (int y = 20; y < 40 && barRow < 0; ++y) {
        int n = 0;
        for (int x = 10; x < 10 + ext.cx * 3 / 4 - 2; ++x)
            n += u.At(x, y) != kWhite;
        if (n >= ext.cx * 3 / 4 - 4)
            barRow = y;
    }
    EXPECT_GT(barRow, 0) << "an underline row";
}

TEST(VertBufferCairo, TextOutsideTheViewIsCulled)
{
    Surface s(60, 40);
    const std::vector<uint32_t> before = s.Words();
    XTextStyle style;
    XVertBuffer vb(kVertRenderGDIPlus);
    vb.SetTextHeightInPixels(true);
    vb.Reset();
    vb.SetTextStyle(&style, 14, kOpaqueBlue, 0xFFFFFFFF, 1.0);
    vb.AddText("far away", 500, 500, 0);
    vb.AddText("", 10, 10, 0);
    vb.End();
    vb.Render(&s.bb);
    EXPECT_EQ(s.Words(), before);
}

// FreeType takes at most 65535 pixels per em; Cairo loses the scaled font it
// was making for a larger size, so the replay never asks for one.
TEST(VertBufferCairo, EmSizesBeyondFreeTypeAreNotLaidOut)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 32, 24);
    cairo_t* cr = cairo_create(surface);
    XTextStyle style;
    std::memcpy(style.m_lfFont.lfFaceName, "Courier New", 12);
    const struct {
        double em, deviceScale;
        bool laidOut;
    } cases[] = {{20, 1, true}, {65535, 1, true}, {65536, 1, false}, {86016, 1, false}, {20, 4000, false}};
    for (const auto& c : cases) {
        XCairoFont font;
        font.Create(style.m_lfFont, c.em);
        cairo_identity_matrix(cr);
        cairo_scale(cr, c.deviceScale, -c.deviceScale);
        XCairoFont::Layout layout;
        EXPECT_EQ(font.LayOut(cr, U"Hi", layout), c.laidOut) << c.em << " px at scale " << c.deviceScale;
        font.Draw(cr, layout, 1, 1);
        EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);

    // A list found by fuzzing with text at 86016 pixels per em, replayed as
    // vertbuffer_fuzz does (its first byte holds the options).
    std::ifstream in(QOV_TEST_DATA_DIR "/vertbuffer/text-em-beyond-freetype.bin", std::ios::binary);
    const std::vector<uint8_t> data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_GT(data.size(), 1u);
    XVertBuffer vb((data[0] & 1) ? 1 : (data[0] & 8) ? 3 : 2);
    vb.SetTextHeightInPixels((data[0] & 4) != 0);
    ASSERT_GT(vb.LoadRecords(data.data() + 1, data.size() - 1), 0);
    {
        Surface s(32, 24, 0.5);
        s.bb.SetGeographic((data[0] & 2) != 0);
        s.bb.SetCenter(4, 4);
        vb.RenderGDI(&s.bb);
        vb.RenderGDIPlus(&s.bb);
        vb.RenderGDIPlus(&s.bb);
    }
#ifdef QOV_TEST_LEAK_CHECK
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "the replay lost blocks";
#endif
}

TEST(VertBufferCairo, RenderToDCAndModes)
{
    const XVertex2<double> sq[] = {{2, 2}, {8, 2}, {8, 8}, {2, 8}};
    XVertBuffer vb(kVertRenderGDIPlus);
    PolygonList(vb, sq, 4, kSolidFill, kOpaqueRed, 0xFFFFFFFF, kNoPen);
    Surface s(40, 40);
    vb.RenderToDC(s.bb.GetDC(), 0, 4, 0, 4);  // device = 4 x world
    EXPECT_EQ(s.At(20, 20), RGB(255, 0, 0));
    EXPECT_EQ(s.At(4, 4), kWhite);
    Surface t(40, 40);
    const std::vector<uint32_t> before = t.Words();
    vb.SetRenderMode(kVertRenderNone);
    vb.Render(&t.bb);
    EXPECT_EQ(t.Words(), before) << "mode 2 draws nothing";
    vb.RenderGDIPlus(nullptr);
    XBackBuffer bare;
    vb.RenderGDIPlus(&bare);  // no context: nothing
}

// Cairo holds coordinates in 24.8 fixed point, which wraps beyond about
// 8.4 million pixels: a line to 10^7 painted 6 pixels of a 40-pixel surface
// (the composite's footprint outline at deep zoom is such segments). Lines,
// polylines and polygons are cut to the clip in double precision first.
TEST(VertBufferCairo, FarCoordinatesAreCutBeforeCairo)
{
    constexpr double kFar = 1e7;
    auto blueRun = [](Surface& s, int y, int x0, int x1) {
        int n = 0;
        for (int x = x0; x <= x1; ++x)
            n += s.At(x, y) == RGB(0, 0, 255);
        return n;
    };
    {
        SCOPED_TRACE("line");
        Surface s(40, 40);
        XVertBuffer vb(kVertRenderGDIPlus);
        vb.Reset();
        vb.SetLineStyle(&kSolid, kOpaqueBlue, -1);
        vb.AddLine(5, 20, kFar, 20);
        vb.AddLine(-kFar, 10, kFar, 10);
        vb.End();
        vb.Render(&s.bb);
        EXPECT_EQ(blueRun(s, 20, 6, 39), 34);
        EXPECT_EQ(blueRun(s, 30, 0, 39), 40) << "both ends far";
        EXPECT_EQ(s.At(2, 20), kWhite);
    }
    {
        SCOPED_TRACE("dashed line");
        Surface s(40, 40);
        const XLineStyle dashed(0xFF00, 1);
        XVertBuffer vb(kVertRenderGDIPlus);
        vb.Reset();
        vb.SetLineStyle(&dashed, kOpaqueBlue, -1);
        vb.AddLine(-kFar, 20, kFar, 20);
        vb.End();
        vb.Render(&s.bb);
        const int n = blueRun(s, 20, 0, 39);
        EXPECT_GT(n, 10);
        EXPECT_LT(n, 30) << "dashes, not a solid line";
    }
    {
        SCOPED_TRACE("polyline");
        Surface s(40, 40);
        XVertBuffer vb(kVertRenderGDIPlus);
        vb.Reset();
        vb.SetLineStyle(&kSolid, kOpaqueBlue, -1);
        const XVertex2<double> line[] = {{5, 20}, {kFar, 20}, {kFar, 30}, {5, 30}};
        vb.AddPolyline(line, 4, nullptr);
        vb.End();
        vb.Render(&s.bb);
        EXPECT_EQ(blueRun(s, 20, 6, 39), 34);
        EXPECT_EQ(blueRun(s, 10, 6, 39), 34);
    }
    {
        SCOPED_TRACE("polygon and poly-polygon");
        for (const bool bRings : {false, true}) {
            Surface s(40, 40);
            XVertBuffer vb(kVertRenderGDIPlus);
            vb.Reset();
            vb.SetFillStyle(&kSolidFill, kOpaqueRed, 0xFFFFFFFF, 1.0);
            vb.SetLineStyle(&kSolid, kOpaqueBlue, -1);
            // Device rows 5..35 from x = 5 on; the hole is 15..25 square.
            const XVertex2<double> rings[] = {{5, 5}, {kFar, 5}, {kFar, 35}, {5, 35},
                                              {15, 15}, {25, 15}, {25, 25}, {15, 25}};
            const int counts[] = {4, 4};
            if (bRings)
                vb.AddPolyPolygon(rings, counts, 2, nullptr);
            else
                vb.AddPolygon(rings, 4, nullptr);
            vb.End();
            vb.Render(&s.bb);
            EXPECT_EQ(s.At(10, 20), RGB(255, 0, 0));
            EXPECT_EQ(s.At(38, 10), RGB(255, 0, 0));
            EXPECT_EQ(s.At(38, 30), RGB(255, 0, 0));
            EXPECT_EQ(s.At(20, 20), bRings ? kWhite : RGB(255, 0, 0)) << "the hole";
            EXPECT_EQ(s.At(2, 20), kWhite);
            EXPECT_EQ(blueRun(s, 5, 6, 39), 34) << "the outline's top edge";
            EXPECT_EQ(blueRun(s, 35, 6, 39), 34) << "the outline's bottom edge";
            EXPECT_EQ(s.At(39, 2), kWhite);
        }
    }
}

TEST(VertBufferCairo, PointsPolylinesAndPolyPolygons)
{
    Surface s(40, 40);
    XVertBuffer vb(kVertRenderGDIPlus);
    vb.Reset();
    vb.SetLineStyle(&kSolid, kOpaqueBlue, -1);
    const XVertex2<double> line[] = {{2, 38}, {38, 38}};
    vb.AddPolyline(line, 2, nullptr);
    const XVertex2<double> pts[] = {{5, 30}, {100, 100}};
    vb.AddPoints(pts, 2, nullptr);
    vb.SetFillStyle(&kSolidFill, kOpaqueRed, 0xFFFFFFFF, 1.0);
    vb.SetColor(kNoPen, 1.0);
    // A square with a square hole: even-odd.
    const XVertex2<double> rings[] = {{10, 5}, {30, 5}, {30, 25}, {10, 25}, {15, 10}, {25, 10}, {25, 20}, {15, 20}};
    const int counts[] = {4, 4};
    vb.AddPolyPolygon(rings, counts, 2, nullptr);
    vb.End();
    vb.Render(&s.bb);
    EXPECT_EQ(s.At(20, 2), RGB(0, 0, 255)) << "polyline";
    EXPECT_NE(s.At(5, 10), kWhite) << "point";
    EXPECT_EQ(s.At(12, 25), RGB(255, 0, 0)) << "ring";
    EXPECT_EQ(s.At(20, 25), kWhite) << "hole";
}

// One list of shapes whose pens, widths, dashes and brushes change, come
// back and repeat draws what the same shapes draw as lists of their own, each
// starting from fresh state: the replay's kept source and stroke never leak
// from one record to another.
TEST(VertBufferCairo, StylesKeptAcrossRecordsDrawAsFreshLists)
{
    struct tagShape {
        XLineStyle line;
        uint32_t pen;
        double width;
        XFillStyle fill;
        uint32_t fore, back;
        int kind;  // 0 polygon, 1 polyline, 2 ellipse, 3 points, 4 line
        double x, y;
    };
    const XLineStyle dashed(0xFF00, 1), dotted(0xCCCC, 1);
    const uint32_t halfRed = 0x800000FF;
    std::vector<tagShape> shapes;
    int i = 0;
    for (const XLineStyle& line : {kSolid, dashed, kSolid, dotted, dashed})
        for (uint32_t pen : {kOpaqueBlue, kNoPen, halfRed, kOpaqueBlue})
            for (double width : {-1.0, -3.0, -1.0})
                for (const XFillStyle& fill : {kSolidFill, FillOf(6), kSolidFill, FillOf(8, 0xAAAAAAAA)}) {
                    const uint32_t fore = i % 3 == 0 ? kOpaqueGreen : halfRed;
                    shapes.push_back({line, pen, width, fill, fore, kOpaqueRed, i % 5, 6.0 + (i * 7) % 180,
                                      6.0 + (i * 13) % 110});
                    ++i;
                }
    auto add = [](XVertBuffer& vb, const tagShape& sh) {
        vb.SetFillStyle(&sh.fill, sh.fore, sh.back, 1.0);
        vb.SetLineStyle(&sh.line, sh.pen, sh.width);
        // Every other polygon reaches far beyond the surface: it is cut
        // before Cairo, the others go to Cairo as they are.
        const double far = static_cast<int>(sh.x) % 2 == 0 ? 5e6 : 12;
        const XVertex2<double> sq[] = {{sh.x, sh.y}, {sh.x + 14, sh.y + 2}, {sh.x + far, sh.y + 15}, {sh.x, sh.y + 12}};
        switch (sh.kind) {
        case 0:
            vb.AddPolygon(sq, 4, nullptr);
            break;
        case 1:
            vb.AddPolyline(sq, 4, nullptr);
            break;
        case 2:
            vb.AddEllipse(sh.x + 6, sh.y + 6, 7, 5);
            break;
        case 3:
            vb.AddPoints(sq, 4, nullptr);
            break;
        default:
            vb.AddLine(sh.x, sh.y, sh.x + 15, sh.y + 9);
            break;
        }
    };
    Surface together(200, 130), apart(200, 130);
    XVertBuffer vb(kVertRenderGDIPlus);
    vb.Reset();
    for (const tagShape& sh : shapes)
        add(vb, sh);
    vb.End();
    vb.Render(&together.bb);
    for (const tagShape& sh : shapes) {
        XVertBuffer one(kVertRenderGDIPlus);
        one.Reset();
        add(one, sh);
        one.End();
        one.Render(&apart.bb);
    }
    const std::vector<uint32_t> a = together.Words(), b = apart.Words();
    ASSERT_EQ(a.size(), b.size());
    size_t nDiffer = 0, nPainted = 0;
    for (size_t k = 0; k < a.size(); ++k) {
        nDiffer += a[k] != b[k];
        nPainted += (a[k] & 0xFFFFFF) != 0xFFFFFF;
    }
    EXPECT_EQ(nDiffer, 0u);
    EXPECT_GT(nPainted, a.size() / 4);  // the shapes cover much of the surface
}

// A picture of nothing: an EMF header of 88 bytes and the end record.
std::vector<uint8_t> EmptyEmf()
{
    std::vector<uint8_t> b(108, 0);
    auto put = [&](size_t off, uint32_t v) { std::memcpy(b.data() + off, &v, 4); };
    put(0, 1);
    put(4, 88);
    put(24, 0);
    put(28, 0);
    put(32, 1000);
    put(36, 1000);  // frame 10 x 10 mm
    put(40, 0x464D4520);
    put(44, 0x10000);
    put(48, 108);
    put(52, 2);
    put(56, 1);
    put(72, 96 * 100);
    put(76, 96 * 100);
    put(80, 2540);
    put(84, 2540);  // 100 inch device: 96 dpi
    put(88, 14);   // EMR_EOF
    put(92, 20);
    put(100, 16);  // offPalEntries
    put(104, 20);
    return b;
}

TEST(VertBufferCairo, OneCharacterLabelIsNotDrawn)
{
    const std::vector<uint8_t> emf = EmptyEmf();
    XTextStyle style;
    for (const char* label : {"A", "AB"}) {
        SCOPED_TRACE(label);
        Surface s(80, 80);
        const std::vector<uint32_t> before = s.Words();
        XVertBuffer vb(kVertRenderGDIPlus);
        vb.SetTextHeightInPixels(true);
        vb.Reset();
        vb.SetTextStyle(&style, 14, kOpaqueBlue, 0xFFFFFFFF, 1.0);
        vb.AddSymbol(20, 60, 1, 16, 16, false, static_cast<int>(emf.size()), emf.data(), label);
        vb.End();
        vb.Render(&s.bb);
        if (std::strlen(label) == 1)
            EXPECT_EQ(s.Words(), before);
        else
            EXPECT_NE(s.Words(), before);
    }
}

// A metafile box leaves its half-transparent white film brush current: the
// next fill without a fill-style or colour record uses it.
TEST(VertBufferCairo, AfterAMetafileBoxTheNextFillIsHalfTransparentWhite)
{
    const std::vector<uint8_t> emf = EmptyEmf();
    const Platform::HENHMETAFILE h = Platform::SetEnhMetaFileBits(static_cast<uint32_t>(emf.size()), emf.data());
    ASSERT_NE(h, 0u);
    Surface s(60, 60);
    const XVertex2<double> all[] = {{0, 0}, {60, 0}, {60, 60}, {0, 60}};
    const XVertex2<double> inner[] = {{10, 10}, {30, 10}, {30, 30}, {10, 30}};
    XVertBuffer vb(kVertRenderGDIPlus);
    vb.Reset();
    vb.SetFillStyle(&kSolidFill, 0xFFFF0000, 0xFFFFFFFF, 1.0);  // opaque blue (record colours are ABGR)
    vb.SetLineStyle(&kSolid, kNoPen, -1);
    vb.AddPolygon(all, 4, nullptr);
    vb.AddMetafileBox(40, 58, 58, 40, 1.0, h);
    vb.AddPolygon(inner, 4, nullptr);
    vb.End();
    vb.Render(&s.bb);
    // World y grows north: the inner square covers device rows 30..50.
    EXPECT_TRUE(Near(s.At(20, 40), 127, 127, 255)) << std::hex << s.At(20, 40);
    EXPECT_EQ(s.At(5, 5), RGB(0, 0, 255)) << "outside every later shape";
    Platform::DeleteEnhMetaFile(h);
}

TEST(VertBufferCairo, ThreadsReplayTheirOwnLists)
{
    auto build = [](XVertBuffer& vb, int seed) {
        XTextStyle style;
        vb.SetTextHeightInPixels(true);
        vb.Reset();
        vb.SetTextStyle(&style, 12, kOpaqueBlue, 0xFFFFFFFF, 1.0);
        vb.SetFillStyle(&kSolidFill, 0x800000FF, 0xFFFFFFFF, 1.0);
        vb.SetLineStyle(&kSolid, kOpaqueGreen, 1.5);
        for (int i = 0; i < 40; ++i) {
            const double x = (i * 37 + seed) % 90, y = (i * 53 + seed) % 90;
            const XVertex2<double> tri[] = {{x, y}, {x + 12, y}, {x, y + 9}};
            vb.AddPolygon(tri, 3, nullptr);
            vb.AddEllipse(y, x, 5, 3);
            vb.AddLine(x, y, y, x);
            vb.AddText("ab", x, y, 0);
        }
        vb.End();
    };
    std::vector<uint32_t> expected[2];
    for (int t = 0; t < 2; ++t) {
        Surface s(100, 100);
        XVertBuffer vb(kVertRenderGDIPlus);
        build(vb, t * 11);
        vb.Render(&s.bb);
        expected[t] = s.Words();
    }
    std::vector<uint32_t> got[2];
    std::thread threads[2];
    for (int t = 0; t < 2; ++t)
        threads[t] = std::thread([&, t] {
            Surface s(100, 100);
            XVertBuffer vb(kVertRenderGDIPlus);
            build(vb, t * 11);
            for (int round = 0; round < 5; ++round) {
                s.bb.Clear();
                vb.Render(&s.bb);
            }
            got[t] = s.Words();
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(got[0], expected[0]);
    EXPECT_EQ(got[1], expected[1]);
}

}  // namespace
}  // namespace Veltrane::QOV
