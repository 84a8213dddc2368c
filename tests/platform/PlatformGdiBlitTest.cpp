/*
 * Checks the platform's GDI drawing calls pixel by pixel on bitmaps in memory, without a window.
 * Each test draws into one or more small surfaces and compares GetPixel with a result worked out
 * another way: a formula, a region, or the same drawing on a larger surface. The surfaces free
 * their own device context and bitmap, while brushes, pens and fonts belong to the test. A test
 * that deletes such an object first selects another in its place, because the surface's context is
 * still alive at that point.
 */
#include "platform/gdi/PlatformGdiBlit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace Veltrane::QOV::Platform {
namespace {

struct Surface {
    HDC dc = nullptr;
    HBITMAP bm = nullptr;
    Surface(int w, int h)
    {
        dc = CreateCompatibleDC(nullptr);
        bm = CreateCompatibleBitmap(dc, w, h);
        SelectObject(dc, bm);
    }
    // The context goes first, because GDI does not delete a bitmap that is still selected into
    // one.
    ~Surface()
    {
        DeleteDC(dc);
        DeleteObject(bm);
    }
};

TEST(PlatformGdiBlit, DeviceCaps)
{
    Surface s(2, 2);
    EXPECT_EQ(GetDeviceCaps(s.dc, BITSPIXEL), 32);
    EXPECT_EQ(GetDeviceCaps(s.dc, PLANES), 1);
    EXPECT_EQ(GetDeviceCaps(s.dc, LOGPIXELSX), 96);
    EXPECT_EQ(GetDeviceCaps(s.dc, HORZRES), 1920);
    EXPECT_EQ(GetDeviceCaps(s.dc, VERTRES), 1080);
    EXPECT_EQ(GetDeviceCaps(s.dc, RASTERCAPS) & RC_PALETTE, 0);
    // Starts at 7 so that a call which writes nothing would be noticed. The dimensions of a bitmap
    // are zero until a program sets them.
    SIZE d{7, 7};
    EXPECT_TRUE(GetBitmapDimensionEx(s.bm, &d));
    EXPECT_EQ(d.cx, 0);
}

TEST(PlatformGdiBlit, RasterOperationsByTruthTable)
{
    // The red bytes 0xF0 and 0xCC contain all four pairings of a source bit with a destination
    // bit, so one pixel tests the full table for those two. SRCAND, for example, must give 0xC0 in
    // red.
    const COLORREF src = RGB(0xF0, 0x0F, 0x55), dst = RGB(0xCC, 0x33, 0xAA), pat = RGB(0x12, 0x34, 0x56);
    struct Case {
        const char* label;
        uint32_t rop;
        uint32_t (*f)(uint32_t p, uint32_t s, uint32_t d);
    };
    const Case cases[] = {
        {"SRCCOPY", SRCCOPY, [](uint32_t, uint32_t s, uint32_t) { return s; }},
        {"SRCAND", SRCAND, [](uint32_t, uint32_t s, uint32_t d) { return s & d; }},
        {"SRCPAINT", SRCPAINT, [](uint32_t, uint32_t s, uint32_t d) { return s | d; }},
        {"SRCINVERT", SRCINVERT, [](uint32_t, uint32_t s, uint32_t d) { return s ^ d; }},
        {"NOTSRCCOPY", NOTSRCCOPY, [](uint32_t, uint32_t s, uint32_t) { return ~s; }},
        {"SRCERASE", SRCERASE, [](uint32_t, uint32_t s, uint32_t d) { return s & ~d; }},
        {"MERGECOPY", MERGECOPY, [](uint32_t p, uint32_t s, uint32_t) { return p & s; }},
        {"PATCOPY", PATCOPY, [](uint32_t p, uint32_t, uint32_t) { return p; }},
        {"PATINVERT", PATINVERT, [](uint32_t p, uint32_t, uint32_t d) { return p ^ d; }},
        {"DSTINVERT", DSTINVERT, [](uint32_t, uint32_t, uint32_t d) { return ~d; }},
        {"BLACKNESS", BLACKNESS, [](uint32_t, uint32_t, uint32_t) { return 0u; }},
        {"WHITENESS", WHITENESS, [](uint32_t, uint32_t, uint32_t) { return 0xFFFFFFu; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Surface a(3, 3), b(3, 3);
        SetPixel(a.dc, 1, 1, src);
        SetPixel(b.dc, 1, 1, dst);
        HBRUSH brush = CreateSolidBrush(pat);
        HGDIOBJ old = SelectObject(b.dc, brush);
        ASSERT_TRUE(BitBlt(b.dc, 1, 1, 1, 1, a.dc, 1, 1, c.rop));
        // The formulas work on all 32 bits at once, and an inversion also sets the top byte, which
        // holds no colour, so it is masked off.
        EXPECT_EQ(GetPixel(b.dc, 1, 1), c.f(pat, src, dst) & 0xFFFFFFu);
        SelectObject(b.dc, old);
        DeleteObject(brush);
    }
}

TEST(PlatformGdiBlit, StretchSamplesPixelCentres)
{
    Surface a(7, 1), b(10, 1);
    for (int x = 0; x < 7; ++x)
        SetPixel(a.dc, x, 0, RGB(static_cast<uint8_t>(x), 0, 0));
    ASSERT_TRUE(StretchBlt(b.dc, 0, 0, 10, 1, a.dc, 0, 0, 7, 1, SRCCOPY));
    // Source column x holds red value x, so the result names the column that was sampled. The
    // centre of target pixel i lies at (i + 0.5) * 7 / 10, which in whole numbers is (2 * i + 1) *
    // 7 / 20: 0 for i = 0, 3 for i = 4 and 6 for i = 9.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(GetRValue(GetPixel(b.dc, i, 0)), (2 * i + 1) * 7 / 20) << i;
    // Overlapping copy inside one bitmap reads the picture as it was.
    ASSERT_TRUE(BitBlt(a.dc, 1, 0, 6, 1, a.dc, 0, 0, SRCCOPY));
    for (int x = 1; x < 7; ++x)
        EXPECT_EQ(GetRValue(GetPixel(a.dc, x, 0)), x - 1);
}

TEST(PlatformGdiBlit, DibTransfers)
{
    Surface s(3, 2);
    // 8 bits with a colour table, bottom-up: memory row 0 is the bottom row.
    std::vector<uint8_t> packed(40 + 2 * 4);
    const BITMAPINFOHEADER h8{40, 3, 2, 1, 8, 0, 0, 0, 0, 2, 0};
    std::memcpy(packed.data(), &h8, 40);
    // An RGBQUAD is stored blue, green, red, so entry 0 is red and entry 1 is blue.
    const RGBQUAD table[2] = {{0, 0, 255, 0}, {255, 0, 0, 0}};
    std::memcpy(packed.data() + 40, table, 8);
    // Rows are padded to four bytes, so the fourth and eighth are filler. The first row, 0, 1, 7,
    // lands at y = 1 as red, blue and an index past the two entries of the table.
    const uint8_t bits8[8] = {0, 1, 7, 0, 1, 1, 0, 0};
    EXPECT_EQ(StretchDIBits(s.dc, 0, 0, 3, 2, 0, 0, 3, 2, bits8, reinterpret_cast<BITMAPINFO*>(packed.data()),
                            DIB_RGB_COLORS, SRCCOPY),
              2);
    EXPECT_EQ(GetPixel(s.dc, 0, 1), RGB(255, 0, 0));
    EXPECT_EQ(GetPixel(s.dc, 1, 1), RGB(0, 0, 255));
    EXPECT_EQ(GetPixel(s.dc, 2, 1), RGB(0, 0, 0)) << "an index beyond the table is black";
    EXPECT_EQ(GetPixel(s.dc, 0, 0), RGB(0, 0, 255));

    // 24-bit round trip through GetDIBits and SetDIBits.
    BITMAPINFO bi{};
    bi.bmiHeader = {40, 3, 2, 1, 24, 0, 0, 0, 0, 0, 0};
    // A row of three pixels takes 9 bytes, padded to 12. The 0xEE filling makes bytes that were
    // not written stand out.
    std::vector<uint8_t> rows(2 * 12, 0xEE);
    ASSERT_EQ(GetDIBits(s.dc, s.bm, 0, 2, rows.data(), &bi, DIB_RGB_COLORS), 2);
    EXPECT_EQ(rows[2], 255) << "bottom row first, red of (0, 1)";
    Surface t(3, 2);
    ASSERT_EQ(SetDIBits(t.dc, t.bm, 0, 2, rows.data(), &bi, DIB_RGB_COLORS), 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(GetPixel(t.dc, x, y), GetPixel(s.dc, x, y));
    // Sixteen bits per pixel is not supported by this call, which reports it by returning zero
    // lines.
    bi.bmiHeader.biBitCount = 16;
    EXPECT_EQ(GetDIBits(s.dc, s.bm, 0, 2, rows.data(), &bi, DIB_RGB_COLORS), 0);
}

TEST(PlatformGdiBlit, PolygonFillIsTheRegion)
{
    // A fixed seed gives the same polygons on each run, so a failure can be repeated. Seven random
    // points nearly always cross themselves, which is where the two fill modes differ.
    std::mt19937 rng(11);
    for (int round = 0; round < 20; ++round) {
        std::vector<POINT> pts(7);
        for (auto& p : pts)
            p = {static_cast<int32_t>(rng() % 30), static_cast<int32_t>(rng() % 30)};
        for (const int mode : {ALTERNATE, WINDING}) {
            Surface s(32, 32);
            HBRUSH brush = CreateSolidBrush(RGB(255, 0, 0));
            SelectObject(s.dc, brush);
            SelectObject(s.dc, GetStockObject(NULL_PEN));
            SetPolyFillMode(s.dc, mode);
            BeginPath(s.dc);
            // The line is left open at its last point; FillPath closes the figure, which makes it
            // the same polygon as the region built below.
            Polyline(s.dc, pts.data(), 7);
            EndPath(s.dc);
            ASSERT_TRUE(FillPath(s.dc));
            HRGN rgn = CreatePolygonRgn(pts.data(), 7, mode);
            for (int y = 0; y < 32; ++y)
                for (int x = 0; x < 32; ++x)
                    ASSERT_EQ(GetPixel(s.dc, x, y) == RGB(255, 0, 0), PtInRegion(rgn, x, y)) << x << "," << y;
            DeleteObject(rgn);
            SelectObject(s.dc, GetStockObject(WHITE_BRUSH));
            DeleteObject(brush);
        }
    }
}

TEST(PlatformGdiBlit, EllipseFillsPixelCentresInside)
{
    Surface s(20, 12);
    HBRUSH brush = CreateSolidBrush(RGB(0, 255, 0));
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
    SelectObject(s.dc, brush);
    SelectObject(s.dc, pen);
    ASSERT_TRUE(Ellipse(s.dc, 2, 1, 18, 11));
    int inside = 0;
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 20; ++x) {
            // The box from (2, 1) to (18, 11) has its centre at (10, 6) and radii 8 and 5. For
            // pixel (2, 5), u is -0.9375 and v is -0.1, the squares add up to about 0.89, and the
            // pixel is inside.
            const double u = (x + 0.5 - 10) / 8, v = (y + 0.5 - 6) / 5;
            const bool in = u * u + v * v < 1;
            // Outline and filling both count as drawn; what is left is the black of the new
            // bitmap.
            EXPECT_EQ(GetPixel(s.dc, x, y) != RGB(0, 0, 0), in) << x << "," << y;
            inside += in;
        }
    EXPECT_EQ(GetPixel(s.dc, 10, 6), RGB(0, 255, 0));
    EXPECT_EQ(GetPixel(s.dc, 2, 5), RGB(255, 0, 0));
    // The area is about 126 pixels, so this confirms that the comparison above covered a real
    // shape.
    EXPECT_GT(inside, 100);
    SelectObject(s.dc, GetStockObject(WHITE_BRUSH));
    SelectObject(s.dc, GetStockObject(BLACK_PEN));
    DeleteObject(brush);
    DeleteObject(pen);
}

TEST(PlatformGdiBlit, OpaqueTextRectangle)
{
    Surface s(4, 4);
    // The top byte is set on purpose: the colour read back must be plain green without it.
    SetBkColor(s.dc, 0xFF00FF00u);
    const RECT r{1, 1, 3, 3};
    // The character count is 0, so just the rectangle is filled. Its right and bottom edges are
    // exclusive, which leaves (3, 3) black.
    ASSERT_TRUE(ExtTextOutA(s.dc, 0, 0, ETO_OPAQUE, &r, "", 0, nullptr));
    EXPECT_EQ(GetPixel(s.dc, 1, 1), RGB(0, 255, 0));
    EXPECT_EQ(GetPixel(s.dc, 3, 3), RGB(0, 0, 0));
    RECT calc{5, 5, 5, 5};
    // DT_CALCRECT measures the text without drawing it and widens the rectangle, which starts out
    // empty at 5.
    EXPECT_GT(DrawTextA(s.dc, "abc", -1, &calc, DT_CALCRECT | DT_SINGLELINE), 0);
    EXPECT_GT(calc.right, 5);
}

// Glyphs hanging over every edge of a small surface leave on it the pixels
// a larger surface shows at the same place, turned or not: the glyph rows
// and columns off the surface are skipped, none on it.
TEST(PlatformGdiBlit, TextOverTheEdgesDrawsWhatALargerSurfaceShows)
{
    // The small surface corresponds to the part of the big one that starts at (120, 100). That
    // offset leaves room for text that begins left of or above the small surface, such as x = -60,
    // which becomes 60.
    constexpr int kBigW = 300, kBigH = 240, kW = 37, kH = 23, kDx = 120, kDy = 100;
    struct Case {
        const char* label;
        int height, escapement, x, y;
    };
    const Case cases[] = {
        {"over the left and top edges", 60, 0, -25, -30},
        {"over the right and bottom edges", 60, 0, 10, 5},
        {"larger than the surface", 140, 0, -60, -40},
        {"turned, over every edge", 90, 300, -20, 10},
        {"turned the other way", 90, -1100, 40, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        LOGFONTA lf{};
        lf.lfHeight = -c.height;
        // Angles are in tenths of a degree, so 300 is 30 degrees counterclockwise and -1100 is 110
        // degrees clockwise.
        lf.lfEscapement = lf.lfOrientation = c.escapement;
        lf.lfWeight = 400;
        std::memcpy(lf.lfFaceName, "DejaVu Sans", 12);
        HFONT font = CreateFontIndirectA(&lf);
        ASSERT_NE(font, nullptr);
        Surface big(kBigW, kBigH), small(kW, kH);
        for (Surface* s : {&big, &small}) {
            SelectObject(s->dc, font);
            SetBkMode(s->dc, TRANSPARENT);
            SetTextColor(s->dc, RGB(200, 30, 40));
            SetTextAlign(s->dc, TA_LEFT | TA_TOP);
        }
        ASSERT_TRUE(ExtTextOutA(big.dc, kDx + c.x, kDy + c.y, 0, nullptr, "Wg@M", 4, nullptr));
        ASSERT_TRUE(ExtTextOutA(small.dc, c.x, c.y, 0, nullptr, "Wg@M", 4, nullptr));
        int nBad = 0, nInk = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const COLORREF got = GetPixel(small.dc, x, y), want = GetPixel(big.dc, kDx + x, kDy + y);
                // Counts pixels in the full text colour on the big surface, so a case in which no
                // glyph reaches the compared area cannot pass.
                nInk += want == RGB(200, 30, 40);
                // Every mismatch is counted, but just the first five are printed.
                if (got != want && nBad++ < 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << got << " instead of " << want;
            }
        EXPECT_EQ(nBad, 0);
        EXPECT_GT(nInk, 0) << "some glyph lands on the small surface";
        SelectObject(big.dc, GetStockObject(SYSTEM_FONT));
        SelectObject(small.dc, GetStockObject(SYSTEM_FONT));
        DeleteObject(font);
    }
}

}  // namespace
}  // namespace Veltrane::QOV::Platform
