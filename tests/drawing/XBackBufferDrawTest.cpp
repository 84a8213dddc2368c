#include "drawing/XBackBuffer.h"

#include "platform/gdi/PlatformGdiBlit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace Veltrane::QOV {
namespace {

using namespace Platform;

// A 20 x 20 surface where world (x, y) is device (x, 20 - y).
class BackBufferDraw : public ::testing::Test {
protected:
    void SetUp() override
    {
        screen = CreateCompatibleDC(nullptr);
        ASSERT_TRUE(bb.Create(screen, kBackBufferDIB));
        ASSERT_TRUE(bb.Resize(screen, 20, 20));
        bb.SetCenter(10, 10);
        bb.SetResolution(1, 1);
        bb.Clear();
        bb.SetLineStyle(XLineStyle(), false, 0, RGB(0, 0, 255));
    }
    void TearDown() override { DeleteDC(screen); }
    COLORREF At(int x, int y) { return GetPixel(bb.GetDC(), x, y); }
    int Count(COLORREF c)
    {
        int n = 0;
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x)
                n += At(x, y) == c;
        return n;
    }
    HDC screen = nullptr;
    XBackBuffer bb{kBackBufferDIB};
};

constexpr COLORREF kWhite = RGB(255, 255, 255);

TEST_F(BackBufferDraw, PointsAndLines)
{
    const double x[] = {3}, y[] = {5};
    bb.DrawPoints(x, y, 1);
    EXPECT_EQ(At(3, 15), RGB(0, 0, 255));
    EXPECT_EQ(Count(kWhite), 399) << "exactly that one pixel";
    bb.DrawLine(XVertex3<double>(0, 1, 7), XVertex3<double>(5, 1, 7));
    EXPECT_EQ(At(0, 19), RGB(0, 0, 255));
    EXPECT_EQ(At(4, 19), RGB(0, 0, 255));
}

// Pen widths and font sizes in world units were cast to int unchecked: a
// width of 10^12 pixels (a 10^-12 resolution) became INT_MIN and drew a
// hairline. They saturate now, as the display-list replays do.
TEST_F(BackBufferDraw, WorldSizesBeyondTheIntRangeSaturate)
{
    bb.SetResolution(1e-12, 1e-12);
    bb.SetCenter(0, 0);
    bb.SetLineStyle(XLineStyle(), true, 1.0, RGB(0, 0, 255));
    bb.DrawLine(XVertex3<double>(-2e-12, 0, 0), XVertex3<double>(2e-12, 0, 0));
    EXPECT_EQ(Count(RGB(0, 0, 255)), 400) << "a pen wider than the surface covers it";
    bb.Clear();
    bb.SetLineStyle(XLineStyle(), true, NAN, RGB(0, 0, 255));
    bb.DrawLine(XVertex3<double>(-5e-12, 0, 0), XVertex3<double>(5e-12, 0, 0));
    EXPECT_EQ(Count(RGB(0, 0, 255)), 10) << "no width: a hairline";
    XTextStyle style;
    bb.SetTextStyle(style, true, 1.0, RGB(0, 0, 255));
    bb.SetTextStyle(style, true, NAN, RGB(0, 0, 255));
    bb.SetTextStyle(style, true, -1e300, RGB(0, 0, 255));
}

TEST_F(BackBufferDraw, PolygonFills)
{
    const XVertex2<double> square[] = {{2, 2}, {12, 2}, {12, 12}, {2, 12}};
    const double extent[4] = {2, 2, 12, 12};
    XFillStyle hollow;
    hollow.m_nStyle = 1;
    bb.SetFillStyle(hollow, RGB(255, 0, 0), RGB(0, 255, 0));
    bb.DrawPolygon(square, 4, extent);
    EXPECT_EQ(Count(RGB(255, 0, 0)), 0) << "hollow: outline only";
    EXPECT_EQ(At(2, 13), RGB(0, 0, 255));
    EXPECT_EQ(At(6, 18), RGB(0, 0, 255));
    EXPECT_EQ(At(6, 8), RGB(0, 0, 255));
    EXPECT_EQ(At(6, 12), kWhite);

    bb.Clear();
    XFillStyle stipple;
    stipple.m_nStyle = 8;
    for (uint32_t& row : stipple.m_dwStipple)
        row = 0xAAAAAAAAu;  // bytes 0xAA: bit 7 - (x mod 8) set for even x
    bb.SetFillStyle(stipple, RGB(255, 0, 0), RGB(0, 255, 0));
    bb.DrawPolygon(square, 4, extent);
    int red = 0;
    for (int y = 9; y < 18; ++y)
        for (int x = 3; x < 12; ++x) {
            const COLORREF c = At(x, y);
            if (x % 2 == 0)
                EXPECT_EQ(c, RGB(255, 0, 0)) << x << "," << y;
            else
                EXPECT_EQ(c, kWhite) << x << "," << y;
            red += c == RGB(255, 0, 0);
        }
    EXPECT_GT(red, 0);

    bb.Clear();
    XFillStyle solid;
    bb.SetFillStyle(solid, RGB(255, 0, 0), RGB(0, 255, 0));
    const XVertex3<double> two[] = {{2, 2, 0}, {6, 2, 0}, {6, 6, 0}, {2, 6, 0}, {10, 10, 0}, {14, 10, 0}, {14, 14, 0}, {10, 14, 0}};
    const int counts[] = {4, 4};
    bb.DrawPolyPolygon(two, counts, 2, extent);
    EXPECT_EQ(At(4, 16), RGB(255, 0, 0));
    EXPECT_EQ(At(12, 8), RGB(255, 0, 0));
    EXPECT_EQ(At(8, 12), kWhite);
}

TEST_F(BackBufferDraw, TextStyleOfLessThanAPixel)
{
    XTextStyle style;
    bb.SetTextStyle(style, false, 0.3, RGB(0, 0, 0));
    EXPECT_EQ(style.m_lfFont.lfHeight, 1);
    style.m_lfFont.lfOrientation = 450;
    bb.SetTextStyle(style, true, 4, RGB(0, 0, 0));
    EXPECT_EQ(style.m_lfFont.lfHeight, 4);
    EXPECT_EQ(style.m_lfFont.lfEscapement, 450);
}

std::vector<uint8_t> Dib(int w, int h, int bpp, const std::vector<uint32_t>& pixels, std::vector<RGBQUAD> table = {})
{
    const size_t stride = ((static_cast<size_t>(w) * bpp + 31) / 32) * 4;
    std::vector<uint8_t> out(sizeof(BITMAPINFOHEADER) + table.size() * 4 + stride * h);
    const BITMAPINFOHEADER hd{40, w, h, 1, static_cast<uint16_t>(bpp), 0, 0, 0, 0, static_cast<uint32_t>(table.size()), 0};
    std::memcpy(out.data(), &hd, 40);
    if (!table.empty())
        std::memcpy(out.data() + 40, table.data(), table.size() * 4);
    uint8_t* bits = out.data() + 40 + table.size() * 4;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t v = pixels[static_cast<size_t>(y) * w + x];  // memory row y (bottom first)
            uint8_t* p = bits + y * stride + x * (bpp / 8);
            if (bpp == 8)
                p[0] = static_cast<uint8_t>(v);
            else {
                p[0] = static_cast<uint8_t>(v);        // blue
                p[1] = static_cast<uint8_t>(v >> 8);   // green
                p[2] = static_cast<uint8_t>(v >> 16);  // red
            }
        }
    return out;
}

TEST_F(BackBufferDraw, BitmapsOpaqueBlendedAndKeyed)
{
    // 2 x 2 picture on the world rectangle (2, 18)-(3, 17): device (2, 2)-(3, 3).
    const auto dib = Dib(2, 2, 24, {0x0000FF, 0x00FF00, 0xFF0000, 0x808080});
    const auto* info = reinterpret_cast<const BITMAPINFO*>(dib.data());
    const void* bits = dib.data() + 40;
    ASSERT_TRUE(bb.DrawBitmap(bits, info, 2, 18, 3, 17, 1.0, 0));
    EXPECT_EQ(At(2, 3), RGB(0, 0, 255)) << "memory row 0 is the bottom row";
    EXPECT_EQ(At(2, 2), RGB(255, 0, 0));
    EXPECT_EQ(At(3, 2), RGB(128, 128, 128));

    struct Case {
        const char* label;
        double opacity;
        int alpha;
    };
    const Case cases[] = {{"half", 0.5, 127}, {"1.5 keeps the low 8 bits", 1.5, 126}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        bb.Clear();
        ASSERT_TRUE(bb.DrawBitmap(bits, info, 2, 18, 3, 17, c.opacity, 0));
        const double a = c.alpha / 255.0;
        const int blue = static_cast<int>(std::fmod(std::trunc(255 * a), 256) + 255 * (1 - a));
        const int other = static_cast<int>(255 * (1 - a));
        EXPECT_EQ(At(2, 3), RGB(static_cast<uint8_t>(other), static_cast<uint8_t>(other), static_cast<uint8_t>(blue)));
    }
    // A key that matches pure green: that pixel keeps the destination.
    bb.Clear();
    bb.FillRect(RGB(7, 7, 7), {3, 3, 4, 4});
    ASSERT_TRUE(bb.DrawBitmap(bits, info, 2, 18, 3, 17, 1.0, 0x00FF0001u));
    EXPECT_EQ(At(3, 3), RGB(7, 7, 7));
    EXPECT_EQ(At(2, 3), RGB(0, 0, 255));

    // Bad input: no drawing.
    auto bad = dib;
    reinterpret_cast<BITMAPINFOHEADER*>(bad.data())->biBitCount = 4;
    EXPECT_FALSE(bb.DrawBitmap(bad.data() + 40, reinterpret_cast<const BITMAPINFO*>(bad.data()), 0, 0, 1, 1, 1, 0));
    reinterpret_cast<BITMAPINFOHEADER*>(bad.data())->biBitCount = 24;
    reinterpret_cast<BITMAPINFOHEADER*>(bad.data())->biWidth = 0;
    EXPECT_FALSE(bb.DrawBitmap(bad.data() + 40, reinterpret_cast<const BITMAPINFO*>(bad.data()), 0, 0, 1, 1, 1, 0));

    // 8 bits: an index beyond the table is black.
    const auto pal = Dib(2, 1, 8, {0, 5}, {{0, 0, 255, 0}, {0, 255, 0, 0}});
    ASSERT_TRUE(bb.DrawBitmap(pal.data() + 48, reinterpret_cast<const BITMAPINFO*>(pal.data()), 10, 10, 11, 10, 1, 0));
    EXPECT_EQ(At(10, 10), RGB(255, 0, 0));
    EXPECT_EQ(At(11, 10), RGB(0, 0, 0));
}

TEST_F(BackBufferDraw, BlendedSamplingOnAnUnrotatedView)
{
    // 2 x 2 picture on 3 x 3 pixels: destination columns take 0, 1, 1.
    const auto dib = Dib(2, 2, 24, {0x000000, 0xFFFFFF, 0x000000, 0xFFFFFF});
    std::vector<uint8_t> mask(8, 0);  // opaque, rows of 4 bytes
    bb.DrawRaster(dib.data() + 40, mask.data(), reinterpret_cast<const BITMAPINFOHEADER*>(dib.data()), 1, 5, 15, 7,
                  13);
    EXPECT_EQ(At(5, 5), RGB(0, 0, 0));
    EXPECT_EQ(At(6, 5), RGB(255, 255, 255));
    EXPECT_EQ(At(7, 5), RGB(255, 255, 255));
}

TEST_F(BackBufferDraw, RotatedRasterStaysInsideTheSource)
{
    const auto dib = Dib(4, 4, 24, std::vector<uint32_t>(16, 0x112233));
    bb.SetRotation(30);
    bb.DrawRaster(dib.data() + 40, nullptr, reinterpret_cast<const BITMAPINFOHEADER*>(dib.data()), -1, 6, 14, 14, 6);
    int drawn = Count(RGB(0x11, 0x22, 0x33));
    // The 8 x 8 world square turned by 30 degrees covers about 64 pixels.
    EXPECT_GT(drawn, 50);
    EXPECT_LT(drawn, 100);
}

}  // namespace
}  // namespace Veltrane::QOV
