/*
 * Draws points, lines, polygons, text styles, bitmaps and rasters on a small back buffer and reads
 * the pixels back through its device context. The fixture sets up a view of one world unit per
 * pixel with y upwards, so expected pixels can be worked out by hand. Dib builds the pictures in
 * memory for the bitmap and raster tests. The last test computes rotated rasters a second time in
 * plain arithmetic and compares the whole surface with that.
 */
#include "drawing/XBackBuffer.h"

#include "platform/gdi/PlatformGdiBlit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace Veltrane::QOV {
namespace {

using namespace Platform;

// A 20 x 20 surface where world (x, y) is device (x, 20 - y).
class BackBufferDraw : public ::testing::Test {
protected:
    // Runs before each test on a new fixture, so a rotation or resolution set in one test does not
    // reach the next. The surface needs its size before it can be cleared. The blue line style set
    // last is also the outline colour of the polygon tests.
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
    // Counts over all 400 pixels, which also catches drawing outside the place a test looks at.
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
    // World (3, 5) is device (3, 20 - 5).
    EXPECT_EQ(At(3, 15), RGB(0, 0, 255));
    EXPECT_EQ(Count(kWhite), 399) << "exactly that one pixel";
    // The z of 7 has no effect on the position: y = 1 still lands on row 19. The pixel at x = 5 is
    // not asserted, since a GDI line leaves out its end point.
    bb.DrawLine(XVertex3<double>(0, 1, 7), XVertex3<double>(5, 1, 7));
    EXPECT_EQ(At(0, 19), RGB(0, 0, 255));
    EXPECT_EQ(At(4, 19), RGB(0, 0, 255));
}

// Pen widths and font sizes in world units were cast to int unchecked: a
// width of 10^12 pixels (a 10^-12 resolution) became INT_MIN and drew a
// hairline. They saturate now, as the display-list replays do.
TEST_F(BackBufferDraw, WorldSizesBeyondTheIntRangeSaturate)
{
    // One pixel is now 1e-12 world units, so a pen of 1.0 world unit is 10^12 pixels wide. The
    // centre at (0, 0) puts the world origin at device (10, 10).
    bb.SetResolution(1e-12, 1e-12);
    bb.SetCenter(0, 0);
    bb.SetLineStyle(XLineStyle(), true, 1.0, RGB(0, 0, 255));
    bb.DrawLine(XVertex3<double>(-2e-12, 0, 0), XVertex3<double>(2e-12, 0, 0));
    EXPECT_EQ(Count(RGB(0, 0, 255)), 400) << "a pen wider than the surface covers it";
    bb.Clear();
    bb.SetLineStyle(XLineStyle(), true, NAN, RGB(0, 0, 255));
    // From -5e-12 to 5e-12 is device x 5 to 15; without the end point that makes 10 pixels.
    bb.DrawLine(XVertex3<double>(-5e-12, 0, 0), XVertex3<double>(5e-12, 0, 0));
    EXPECT_EQ(Count(RGB(0, 0, 255)), 10) << "no width: a hairline";
    XTextStyle style;
    // Nothing is read back for these three sizes; the calls just have to return for a huge, a NaN
    // and a hugely negative height.
    bb.SetTextStyle(style, true, 1.0, RGB(0, 0, 255));
    bb.SetTextStyle(style, true, NAN, RGB(0, 0, 255));
    bb.SetTextStyle(style, true, -1e300, RGB(0, 0, 255));
}

TEST_F(BackBufferDraw, PolygonFills)
{
    // On the device the square spans x 2 to 12 and y 8 to 18, so the pixels tested below lie on
    // its left, bottom and top edges and in its middle.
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
    // These bounds leave out the blue outline on columns 2 and 12 and rows 8 and 18.
    for (int y = 9; y < 18; ++y)
        for (int x = 3; x < 12; ++x) {
            // The gaps of the pattern stay white, not green: the second colour of the fill style
            // is not painted there.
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
    // Both rings lie one after the other in one array, and counts splits it into 4 and 4 vertices.
    // World (8, 8), device (8, 12), lies between them and must stay white, so the rings are not
    // joined.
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
    // SetTextStyle writes the computed height back into the caller's style. A height of 0.3 pixels
    // becomes 1 instead of 0, which GDI would take as a request for its default height.
    bb.SetTextStyle(style, false, 0.3, RGB(0, 0, 0));
    EXPECT_EQ(style.m_lfFont.lfHeight, 1);
    // The orientation, in tenths of a degree, is copied to the escapement, so the line of text
    // turns together with its letters.
    style.m_lfFont.lfOrientation = 450;
    bb.SetTextStyle(style, true, 4, RGB(0, 0, 0));
    EXPECT_EQ(style.m_lfFont.lfHeight, 4);
    EXPECT_EQ(style.m_lfFont.lfEscapement, 450);
}

// Returns a packed DIB: a 40-byte header, the colour table, then the rows from the bottom up.
// Pixels are written as 0xRRGGBB for 24 bits and as table indices for 8 bits; other depths are not
// handled. The caller must pass at least w * h pixels.
std::vector<uint8_t> Dib(int w, int h, int bpp, const std::vector<uint32_t>& pixels, std::vector<RGBQUAD> table = {})
{
    // Rows are padded to a multiple of 4 bytes: 2 pixels of 24 bits take 6 bytes and get 8.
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
    // There is no colour table at 24 bits, so the pixels follow the 40-byte header directly.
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
    // The opacity is scaled by 255 and truncated: 0.5 gives 127, and 1.5 gives 382, whose low 8
    // bits are 382 - 256 = 126.
    const Case cases[] = {{"half", 0.5, 127}, {"1.5 keeps the low 8 bits", 1.5, 126}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        bb.Clear();
        ASSERT_TRUE(bb.DrawBitmap(bits, info, 2, 18, 3, 17, c.opacity, 0));
        const double a = c.alpha / 255.0;
        // The source pixel is pure blue on white. Blue gets a share from both, with the source
        // share truncated first; red and green get just the white's share, 255 * (1 - a).
        const int blue = static_cast<int>(std::fmod(std::trunc(255 * a), 256) + 255 * (1 - a));
        const int other = static_cast<int>(255 * (1 - a));
        EXPECT_EQ(At(2, 3), RGB(static_cast<uint8_t>(other), static_cast<uint8_t>(other), static_cast<uint8_t>(blue)));
    }
    // A key that matches pure green: that pixel keeps the destination.
    bb.Clear();
    // The rectangle leaves out its right and bottom edges, so it colours device (3, 3) alone, the
    // place where the green pixel would go.
    bb.FillRect(RGB(7, 7, 7), {3, 3, 4, 4});
    ASSERT_TRUE(bb.DrawBitmap(bits, info, 2, 18, 3, 17, 1.0, 0x00FF0001u));
    EXPECT_EQ(At(3, 3), RGB(7, 7, 7));
    EXPECT_EQ(At(2, 3), RGB(0, 0, 255));

    // Bad input: no drawing.
    auto bad = dib;
    reinterpret_cast<BITMAPINFOHEADER*>(bad.data())->biBitCount = 4;
    EXPECT_FALSE(bb.DrawBitmap(bad.data() + 40, reinterpret_cast<const BITMAPINFO*>(bad.data()), 0, 0, 1, 1, 1, 0));
    // The depth is restored before the width is spoiled, so each call has a single reason to fail.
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
    // The mask holds transparency, so 0 lets the source through in full.
    std::vector<uint8_t> mask(8, 0);  // opaque, rows of 4 bytes
    // World (5, 15)-(7, 13) is device (5, 5)-(7, 7), both corners included. The middle column
    // falls at source 0.5 and takes column 1 whole, with no mixing of black and white.
    bb.DrawRaster(dib.data() + 40, mask.data(), reinterpret_cast<const BITMAPINFOHEADER*>(dib.data()), 1, 5, 15, 7,
                  13);
    EXPECT_EQ(At(5, 5), RGB(0, 0, 0));
    EXPECT_EQ(At(6, 5), RGB(255, 255, 255));
    EXPECT_EQ(At(7, 5), RGB(255, 255, 255));
}

TEST_F(BackBufferDraw, RotatedRasterStaysInsideTheSource)
{
    // With one colour throughout, mixing neighbouring cells gives that same colour, so a pixel
    // that took in bytes from outside the picture would drop out of the count.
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

namespace Veltrane::QOV {
namespace {

// The rotated raster path against the rule written out here: the area is
// the rounded corners' bounding box; each pixel's world point maps to a
// source position, bilinear between the four cells around it, masked by
// the cell it falls in, blended over what the pixel held.
TEST_F(BackBufferDraw, RotatedRasterEqualsTheRuleForEveryMode)
{
    constexpr int kSrcW = 5, kSrcH = 4;
    std::vector<uint32_t> px(kSrcW * kSrcH);
    uint32_t seed = 12345;
    // A small generator with a fixed seed: it advances the seed, then returns 24 of its upper
    // bits, so the picture and masks are the same in every run.
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xFFFFFF; };
    for (uint32_t& v : px)
        v = next();
    const auto dib = Dib(kSrcW, kSrcH, 24, px);
    const auto* hd = reinterpret_cast<const BITMAPINFOHEADER*>(dib.data());
    const uint8_t* bits = dib.data() + 40;
    const size_t stride = ((kSrcW * 24 + 31) / 32) * 4, maskStride = (kSrcW + 3) / 4 * 4;
    // Mode -1 ignores the mask, 0 uses it as a switch and 1 as a degree of transparency.
    struct Case {
        const char* label;
        int mode;
        bool mask;
        double angle;
    };
    const Case cases[] = {{"opaque", -1, false, 30}, {"binary mask", 0, true, 30}, {"blended", 1, true, 30},
                          {"blended, turned the other way", 1, true, -115}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // For mode 0 a value of 255 hides every cell whose row plus column is a multiple of 3.
        // Otherwise the values are random; the opaque case fills the mask too but passes null to
        // DrawRaster.
        std::vector<uint8_t> mask(maskStride * kSrcH, 0);
        for (int r = 0; r < kSrcH; ++r)
            for (int i = 0; i < kSrcW; ++i)
                mask[r * maskStride + i] = c.mode == 0 ? ((r + i) % 3 == 0 ? 255 : 0) : static_cast<uint8_t>(next());
        bb.SetRotation(c.angle);
        // A background of many colours, so that blending shows.
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x)
                SetPixel(bb.GetDC(), x, y, RGB(x * 12, y * 12, (x * y) % 256));
        // Taken before the raster is drawn, since both the blending and the untouched pixels of
        // the reference need the old colours.
        std::vector<COLORREF> before(400);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x)
                before[y * 20 + x] = At(x, y);
        const double x0 = 5, y0 = 15, x1 = 15, y1 = 6;  // top-left, bottom-right
        bb.DrawRaster(bits, c.mask ? mask.data() : nullptr, hd, c.mode, x0, y0, x1, y1);

        // The reference.
        std::vector<COLORREF> want = before;
        // All four corners are needed: once the view is turned, two opposite corners no longer
        // bound the area.
        int left = INT32_MAX, top = INT32_MAX, right = INT32_MIN, bottom = INT32_MIN;
        for (const auto& [wx, wy] : {std::pair{x0, y0}, std::pair{x1, y0}, std::pair{x1, y1}, std::pair{x0, y1}}) {
            double dx = wx, dy = wy;
            bb.WorldToDevice(dx, dy);
            left = std::min(left, XRoundToInt(dx));
            right = std::max(right, XRoundToInt(dx));
            top = std::min(top, XRoundToInt(dy));
            bottom = std::max(bottom, XRoundToInt(dy));
        }
        // Limits the box to the surface, which also keeps the indices into before and want valid.
        left = std::max(left, 0), top = std::max(top, 0), right = std::min(right, 19), bottom = std::min(bottom, 19);
        auto cell = [&](int ix, int iy, int ch) { return double(bits[iy * stride + ix * 3 + ch]); };
        int nDrawn = 0;
        for (int y = top; y <= bottom; ++y)
            for (int x = left; x <= right; ++x) {
                double X = x, Y = y;
                // Converts in place, which is why the pixel position is copied into X and Y first.
                bb.DeviceToWorld(X, Y);
                // The corners map to the first and last cells, not to outer edges: X = 5, 10, 15
                // give sx = 0, 2, 4. Y = 6, the lower edge, gives sy = 0, because memory row 0 is
                // the bottom row.
                const double sx = (kSrcW - 1) * (X - x0) / (x1 - x0), sy = (kSrcH - 1) * (Y - y1) / (y0 - y1);
                // Positions between the last cell and kSrcW still count, so the picture reaches
                // somewhat past x1 and y0.
                if (!(sx >= 0 && sx < kSrcW && sy >= 0 && sy < kSrcH))
                    continue;
                // Both positions are at least 0 here, so the cast rounds down.
                const int ix = static_cast<int>(sx), iy = static_cast<int>(sy);
                const uint8_t m = mask[iy * maskStride + ix];
                if (c.mode == 0 && m != 0)
                    continue;
                // In the last column or row the neighbour is the cell itself, which keeps the
                // reads inside the picture.
                const int ix1 = std::min(ix + 1, kSrcW - 1), iy1 = std::min(iy + 1, kSrcH - 1);
                const double fx = sx - ix, fy = sy - iy;
                int out[3];
                const COLORREF d = before[y * 20 + x];
                // Channels run blue, green, red as in the DIB bytes, and are turned round again
                // when want is stored.
                const int dst[3] = {GetBValue(d), GetGValue(d), GetRValue(d)};
                for (int ch = 0; ch < 3; ++ch) {
                    const double c00 = cell(ix, iy, ch), c10 = cell(ix1, iy, ch), c01 = cell(ix, iy1, ch),
                                 c11 = cell(ix1, iy1, ch);
                    // At the ends of fx and fy this gives the cells themselves; at fx = fy = 0.5
                    // it is the mean of all four.
                    const double v = c00 + (c10 - c00) * fx + (c01 - c00) * fy + (c11 - c01 - c10 + c00) * fx * fy;
                    if (c.mode == 1) {
                        // A mask of 0 gives the source alone, 255 the old pixel alone. The source
                        // share is truncated before the sum: v = 100, m = 128 and an old value of
                        // 200 give 49 + 100.39, so 149, where a single truncation at the end would
                        // give 150.
                        const double a = (255 - m) / 255.0;
                        out[ch] = static_cast<int>(std::fmod(
                            std::trunc(std::fmod(std::trunc(v * a), 256.0) + dst[ch] * (1 - a)), 256.0));
                    } else {
                        out[ch] = static_cast<int>(std::fmod(std::trunc(v), 256.0));
                    }
                }
                want[y * 20 + x] = RGB(out[2], out[1], out[0]);
                ++nDrawn;
            }
        // Guards against an empty reference, with which an undrawn raster would pass.
        ASSERT_GT(nDrawn, 40);
        int nBad = 0;
        // Compares the whole surface, so pixels outside the raster must have kept their
        // background. Every mismatch is counted, but just the first five are printed.
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x)
                if (At(x, y) != want[y * 20 + x] && nBad++ < 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << At(x, y) << " instead of "
                                  << want[y * 20 + x];
        EXPECT_EQ(nBad, 0);
    }
}

}  // namespace
}  // namespace Veltrane::QOV
