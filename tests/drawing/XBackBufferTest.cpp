/*
 * Tests the back buffer as a whole: making and sizing surfaces, the view arithmetic between device
 * pixels and world coordinates, reading and writing pixels, saving to a file, zoom and pan
 * previews, and drawing to an attached window. Most tests create a buffer on the fixture's memory
 * context, then resize it, set a view and compare results with numbers worked out by hand. File
 * and zoom tests take the ImageMagick command line tools as an independent reference, and raw RGB
 * strings are the common form in which both sides are compared. The window test needs a display
 * and reads back what the window shows.
 */
#include "drawing/XBackBuffer.h"

#include "platform/gdi/PlatformGdiBlit.h"
#include "platform/gdi/PlatformGdiWindow.h"
#include "tests/platform/DisplayTestSupport.h"
#include "tests/support/TestTemp.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace Veltrane::QOV {
namespace {

using namespace Platform;

std::string TempPath(const std::string& name)
{
    return QovTest::UniquePath("bb_").string() + "_" + name;
}

// Binary mode keeps the bytes as they are on disk. A file that can't be opened gives an empty
// string, which the callers' size or text comparisons then report.
std::string ReadAll(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST(XBackBufferHelpers, Rounding)
{
    struct Case {
        const char* label;
        double x0, x1, y0, y1, x;
        int expected;
    };
    // The line through (x0, y0) and (x1, y1) is evaluated at x and rounded, halves away from zero.
    // In the second case x = -0.25 lies before the start and gives -2.5, so -3. With x0 equal to
    // x1 there is no slope to divide by and y0 counts: 2.5 becomes 3.
    const Case cases[] = {
        {"equal ends", 0, 0, 2.5, 9, 7, 3},
        {"extrapolated", 0, 10, 0, 100, -0.25, -3},
        {"half rounds up", 0, 2, 0, 1, 1, 1},
        {"negative half rounds away", 0, 2, 0, -1, 1, -1},
        {"saturates", 0, 1, 0, 1e300, 1, INT_MAX},
        {"saturates low", 0, 1, 0, -1e300, 1, INT_MIN},
        {"NaN", 0, 1, 0, NAN, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(XInterpolateRound(c.x0, c.x1, c.y0, c.y1, c.x), c.expected);
    }
    EXPECT_EQ(XRoundToInt(2.5), 3);
    EXPECT_EQ(XRoundToInt(-2.5), -3);
    EXPECT_EQ(XRoundToInt(-0.49), 0);
    // Values outside the int range stop at its ends and NaN gives 0, where a plain cast would be
    // undefined.
    EXPECT_EQ(XRoundToInt(1e20), INT_MAX);
    EXPECT_EQ(XRoundToInt(-INFINITY), INT_MIN);
    EXPECT_EQ(XRoundToInt(NAN), 0);
}

// Gives each test its own memory context to create surfaces from. Buffers local to a test body are
// destroyed before TearDown deletes the context.
class BackBuffer : public ::testing::Test {
protected:
    void SetUp() override { screen = CreateCompatibleDC(nullptr); }
    void TearDown() override { DeleteDC(screen); }
    HDC screen = nullptr;
};

TEST_F(BackBuffer, SurfaceModes)
{
    XBackBuffer bb;
    ASSERT_TRUE(bb.Create(screen, kBackBufferCompatible));
    // Until Resize the buffer reports the display's size although its bitmap is only a small
    // placeholder, so these numbers don't describe memory that can be drawn on.
    EXPECT_EQ(bb.GetWidth(), 1920);
    EXPECT_EQ(bb.GetHeight(), 1080);
    EXPECT_EQ(bb.GetBitsPerPixel(), 32);
    BITMAP bm{};
    ASSERT_GT(GetObjectA(bb.GetBitmap(), sizeof bm, &bm), 0);
    EXPECT_EQ(bm.bmWidth, 10) << "a placeholder until Resize";
    BITMAPINFOHEADER h{};
    // A compatible surface has no pixel memory to hand out, so the pointer is null; the DIB
    // surface below gives one.
    EXPECT_EQ(bb.GetBitmapInfo(&h), nullptr);
    EXPECT_TRUE(bb.Resize(screen, 64, 32));
    EXPECT_EQ(bb.GetRowBytes(), 256);
    HBITMAP before = bb.GetBitmap();
    EXPECT_TRUE(bb.Resize(screen, 64, 32));
    EXPECT_EQ(bb.GetBitmap(), before) << "same size: nothing done";
    EXPECT_FALSE(bb.Resize(screen, 0, 32));

    XBackBuffer dib(kBackBufferDIB);
    ASSERT_TRUE(dib.Create(screen, kBackBufferDIB));
    ASSERT_TRUE(dib.Resize(screen, 5, 3));
    void* bits = dib.GetBitmapInfo(&h);
    ASSERT_NE(bits, nullptr);
    EXPECT_EQ(h.biSize, 40u);
    EXPECT_EQ(h.biWidth, 5);
    EXPECT_EQ(h.biHeight, 3);
    EXPECT_EQ(h.biBitCount, 32);
    // Clear paints white and leaves 0 in every fourth byte.
    std::memset(bits, 0x55, 5 * 3 * 4);
    // The bytes were all set to 0x55 first, so both the white and the 0 in the fourth byte must
    // come from Clear.
    dib.Clear();
    const auto* p = static_cast<const uint8_t*>(bits);
    for (int i = 0; i < 15; ++i) {
        EXPECT_EQ(p[4 * i], 255);
        EXPECT_EQ(p[4 * i + 2], 255);
        EXPECT_EQ(p[4 * i + 3], 0);
    }
    // The right and bottom edges are exclusive, so exactly one pixel is filled. A COLORREF holds
    // red in its lowest byte, which makes the colour red with an extra 0xFF on top.
    dib.FillRect(0xFF0000FFu, {1, 1, 2, 2});
    EXPECT_EQ(GetPixel(dib.GetDC(), 1, 1), RGB(255, 0, 0));
    // Pixel (1, 1) is word 1 * 5 + 1 = 6. It lies in the middle of three rows, so its row number
    // is the same counted from the top or from the bottom.
    EXPECT_EQ(p[4 * (1 * 5 + 1) + 3], 0) << "the colour's top byte never reaches a pixel";
}

TEST_F(BackBuffer, ViewCases)
{
    XBackBuffer bb;
    ASSERT_TRUE(bb.Create(screen, kBackBufferCompatible));
    // Regression: SetExtent before Resize left an infinite resolution? Here
    // the size is the display's; with a zero-width view nothing changes.
    XBackBuffer none(7);
    none.SetExtent(10, 0, 30, 10);
    EXPECT_EQ(none.GetResolutionX(), 1);
    EXPECT_EQ(none.GetCenterX(), 0);

    ASSERT_TRUE(bb.Resize(screen, 100, 100));
    // The extent is 20 wide and 10 high on 100 x 100 pixels, which asks for 0.2 and 0.1. The
    // larger one is used for both axes so that the whole extent fits.
    bb.SetExtent(10, 0, 30, 10);
    EXPECT_DOUBLE_EQ(bb.GetResolutionX(), 0.2);
    EXPECT_DOUBLE_EQ(bb.GetResolutionY(), 0.2);
    EXPECT_DOUBLE_EQ(bb.GetCenterX(), 20);
    EXPECT_DOUBLE_EQ(bb.GetCenterY(), 5);
    // Factors of zero or less leave the view alone. A factor of 1 then divides the resolution by 1
    // + 1, from 0.2 to 0.1.
    bb.ZoomIn(0);
    bb.ZoomOut(-1);
    EXPECT_DOUBLE_EQ(bb.GetResolutionX(), 0.2);
    bb.ZoomIn(1);
    EXPECT_DOUBLE_EQ(bb.GetResolutionX(), 0.1);
    EXPECT_DOUBLE_EQ(bb.GetResolutionY(), 0.1);
    bb.SetResolution(0, 1);
    EXPECT_DOUBLE_EQ(bb.GetResolutionX(), 0.1) << "a zero resolution is refused";

    // The surface centre maps to the view centre, world y grows up.
    double x = 50, y = 50;
    bb.DeviceToWorld(x, y);
    EXPECT_DOUBLE_EQ(x, 20);
    EXPECT_DOUBLE_EQ(y, 5);
    // Device y grows downwards: row 40 is ten rows above the centre, so at 0.1 per pixel its world
    // y is near 6.
    x = 50, y = 40;
    bb.DeviceToWorld(x, y);
    EXPECT_GT(y, 5);

    XBackBuffer geo;
    ASSERT_TRUE(geo.Create(screen, kBackBufferCompatible));
    ASSERT_TRUE(geo.Resize(screen, 400, 400));
    geo.SetGeographic(true);
    // A geographic longitude past 180 has 360 taken off once: 190 becomes -170, and 530 becomes
    // 170.
    geo.SetCenter(190, 0);
    EXPECT_DOUBLE_EQ(geo.GetCenterX(), -170);
    geo.SetCenter(530, 0);
    EXPECT_DOUBLE_EQ(geo.GetCenterX(), 170) << "one wrap only";
    // The view may not be taller than 180 degrees: over 400 rows that allows 180 / 400 = 0.45 per
    // pixel, and x is reduced along with y.
    geo.SetResolution(1, 1);
    EXPECT_DOUBLE_EQ(geo.GetResolutionX(), 0.45);
    EXPECT_DOUBLE_EQ(geo.GetResolutionY(), 0.45);
    geo.SetResolution(0.05, 0.05);
    // At 0.05 the view is 20 degrees high. Its centre must stay 10 degrees from the pole, so 89 is
    // pulled back to 80.
    geo.SetCenter(0, 89);
    EXPECT_DOUBLE_EQ(geo.GetCenterY(), 80);
}

// The view operations against their rules, on a 200 x 100 surface:
// SetScale multiplies the unit resolution, SetView fits the smaller of the
// two resolutions, CenterAtDevicePoint centres on a pixel's world point at
// the smaller pixel size, PanByDevice moves the picture with the pointer.
TEST_F(BackBuffer, ViewSettersFollowTheirRules)
{
    XBackBuffer bb;
    ASSERT_TRUE(bb.Create(screen, kBackBufferCompatible));
    ASSERT_TRUE(bb.Resize(screen, 200, 100));
    bb.SetUnitResolution(0.5, 0.25);
    bb.SetScale(4, 2);
    EXPECT_DOUBLE_EQ(bb.GetResolutionX(), 2.0);
    EXPECT_DOUBLE_EQ(bb.GetResolutionY(), 0.5);

    struct ViewCase {
        const char* label;
        double cx, cy, w, h, res;
    };
    // The sizes are divided by the 200 x 100 surface and the smaller quotient is taken, unlike
    // SetExtent, which takes the larger. In the last case 400 / 200 = 2 is below 400 / 100 = 4.
    const ViewCase views[] = {{"width decides", 10, 20, 100, 300, 0.5},  // |100 / 200| < |300 / 100|
                              {"height decides", -3, 7, 1000, 50, 0.5},  // 50 / 100 < 1000 / 200
                              {"signs do not count", 0, 0, -400, -400, 2}};
    for (const ViewCase& v : views) {
        SCOPED_TRACE(v.label);
        bb.SetView(v.cx, v.cy, v.w, v.h);
        EXPECT_DOUBLE_EQ(bb.GetCenterX(), v.cx);
        EXPECT_DOUBLE_EQ(bb.GetCenterY(), v.cy);
        EXPECT_DOUBLE_EQ(bb.GetResolutionX(), v.res);
        EXPECT_DOUBLE_EQ(bb.GetResolutionY(), v.res);
    }

    // Centre on a pixel: its world point becomes the centre, the pixel
    // size the smaller of the two.
    bb.SetCenter(100, 50);
    bb.SetResolution(2, 3);
    // The expected point is worked out before the call, because centring changes the view it is
    // read from. Pixel (30, 80) is 70 left of and 30 below the middle, so the point is (100 - 140,
    // 50 - 90) = (-40, -40).
    double wx = 30, wy = 80;
    bb.DeviceToWorld(wx, wy);
    bb.CenterAtDevicePoint(30, 80);
    EXPECT_DOUBLE_EQ(bb.GetCenterX(), wx);
    EXPECT_DOUBLE_EQ(bb.GetCenterY(), wy);
    EXPECT_DOUBLE_EQ(bb.GetResolutionX(), 2);
    EXPECT_DOUBLE_EQ(bb.GetResolutionY(), 2);
    double cx = 100, cy = 50;
    bb.DeviceToWorld(cx, cy);
    EXPECT_DOUBLE_EQ(cx, wx) << "the surface centre shows the point";
    EXPECT_DOUBLE_EQ(cy, wy);

    // Panning by (dx, dy) pixels puts the world point that was at device
    // (x, y) at (x + dx, y + dy), on a straight and on a rotated view.
    for (const double angle : {0.0, 30.0}) {
        SCOPED_TRACE(angle);
        bb.SetRotation(angle);
        double px = 40, py = 60;
        // The pixel is turned into a world point under the old view and back into a pixel under
        // the panned one, so (40, 60) has to come out as (47, 55).
        bb.DeviceToWorld(px, py);
        bb.PanByDevice(7, -5);
        bb.WorldToDevice(px, py);
        EXPECT_NEAR(px, 47, 1e-9);
        EXPECT_NEAR(py, 55, 1e-9);
    }
}

// GetDIBRows and SetDIBRows move whole rows of the surface in its own
// layout (bottom-up, 32 bits), a range of rows at a time.
TEST_F(BackBuffer, DIBRowsReadAndWriteTheSurface)
{
    XBackBuffer bb(kBackBufferDIB);
    ASSERT_TRUE(bb.Create(screen, kBackBufferDIB));
    ASSERT_TRUE(bb.Resize(screen, 6, 5));
    bb.Clear();
    SetPixel(bb.GetDC(), 2, 4, RGB(10, 20, 30));  // the bottom row: DIB row 0
    SetPixel(bb.GetDC(), 5, 0, RGB(40, 50, 60));  // the top row: DIB row 4
    // The filler differs from every expected word, so words that were not read show up. The
    // comparisons mask off the top byte, which carries no colour.
    std::vector<uint32_t> rows(6 * 5, 0xDEADBEEF);
    EXPECT_EQ(bb.GetDIBRows(rows.data(), 0, 5), 5);
    EXPECT_EQ(rows[2] & 0xFFFFFF, 0x0A141Eu) << "blue first: 0x00RRGGBB";
    EXPECT_EQ(rows[4 * 6 + 5] & 0xFFFFFF, 0x28323Cu);
    EXPECT_EQ(rows[6] & 0xFFFFFF, 0xFFFFFFu);
    // Two rows written from row 1: device rows 3 and 2.
    std::vector<uint32_t> two(12);
    // Each word gets its own value up to 0x0C1824, and no byte overflows into the next, so a
    // shifted column or row is noticed.
    for (size_t i = 0; i < two.size(); ++i)
        two[i] = static_cast<uint32_t>(0x010203 * (i + 1));
    EXPECT_EQ(bb.SetDIBRows(two.data(), 1, 2), 2);
    EXPECT_EQ(GetPixel(bb.GetDC(), 0, 3), RGB(0x01, 0x02, 0x03)) << "word 0x010203 of DIB row 1";
    EXPECT_EQ(GetPixel(bb.GetDC(), 5, 2), RGB(0x0C, 0x18, 0x24)) << "word 0x0C1824 of DIB row 2";
    EXPECT_EQ(GetPixel(bb.GetDC(), 2, 4), RGB(10, 20, 30)) << "other rows untouched";
    std::vector<uint32_t> back(12, 0);
    EXPECT_EQ(bb.GetDIBRows(back.data(), 1, 2), 2);
    for (size_t i = 0; i < back.size(); ++i)
        EXPECT_EQ(back[i] & 0xFFFFFF, two[i]) << i;
}

TEST_F(BackBuffer, TransformsInvertOnRotatedViews)
{
    // The seed is fixed, so a failing view can be met again in the next run.
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> u(-1, 1);
    XBackBuffer bb;
    ASSERT_TRUE(bb.Create(screen, kBackBufferCompatible));
    ASSERT_TRUE(bb.Resize(screen, 640, 480));
    for (int round = 0; round < 200; ++round) {
        bb.SetCenter(u(rng) * 1000, u(rng) * 1000);
        // The two axes get separate resolutions between about 0.007 and 148, which combines the
        // rotation with pixels that are far from square.
        bb.SetResolution(std::exp(u(rng) * 5), std::exp(u(rng) * 5));
        bb.SetRotation(u(rng) * 360);
        for (int k = 0; k < 5; ++k) {
            const double px = (u(rng) + 1) * 320, py = (u(rng) + 1) * 240;
            double x = px, y = py;
            bb.DeviceToWorld(x, y);
            bb.WorldToDevice(x, y);
            EXPECT_NEAR(x, px, 1e-9);
            EXPECT_NEAR(y, py, 1e-9);
        }
    }
    bb.SetRotation(90);
    bb.SetResolution(2, 2);
    // Sizes are turned and scaled but not shifted: one pixel to the right at 90 degrees and 2
    // units per pixel becomes (0, 2).
    double w = 1, h = 0;
    bb.DeviceToWorldSize(w, h);
    EXPECT_NEAR(w, 0, 1e-12);
    EXPECT_NEAR(h, 2, 1e-12);
}

TEST_F(BackBuffer, GetImageChecksCapacity)
{
    XBackBuffer bb(kBackBufferDIB);
    ASSERT_TRUE(bb.Create(screen, kBackBufferDIB));
    ASSERT_TRUE(bb.Resize(screen, 8, 4));
    bb.Clear();
    SetPixel(bb.GetDC(), 2, 3, RGB(10, 20, 30));  // bottom row
    // These 256 bytes are the room an 8 x 8 header of 32 bits announces, the largest one used
    // below.
    std::vector<uint8_t> out(32 * 8, 0xEE);
    BITMAPINFOHEADER h{40, 4, 2, 1, 16, 0, 0, 0, 0, 0, 0};
    const BITMAPINFOHEADER before = h;
    // On input the header tells the room in the caller's buffer. Here 16 bits don't match the 24
    // asked for, and the refusal must leave the header as it was.
    EXPECT_FALSE(bb.GetImage24(out.data(), &h, 0, 0, 4, 2));
    EXPECT_EQ(std::memcmp(&h, &before, sizeof h), 0);
    h.biBitCount = 24;
    h.biWidth = 3;
    // The depth is right now, but a width of 3 can't take the 4 columns asked for.
    EXPECT_FALSE(bb.GetImage24(out.data(), &h, 0, 0, 4, 2));
    h.biWidth = 4;
    // The origin (1, 0) counts from the bottom row, so output row 0 starts at column 1 of device
    // row 3.
    ASSERT_TRUE(bb.GetImage24(out.data(), &h, 1, 0, 4, 2));
    EXPECT_EQ(h.biWidth, 4);
    EXPECT_EQ(h.biBitCount, 24);
    // Row 0 is the bottom row; column 2 is output column 1.
    EXPECT_EQ(out[3], 30);
    EXPECT_EQ(out[4], 20);
    EXPECT_EQ(out[5], 10);
    EXPECT_EQ(out[0], 255);

    // Mode 1 reads through GetDIBits, one row at a time.
    XBackBuffer c;
    ASSERT_TRUE(c.Create(screen, kBackBufferCompatible));
    ASSERT_TRUE(c.Resize(screen, 8, 4));
    c.Clear();
    SetPixel(c.GetDC(), 2, 3, RGB(10, 20, 30));
    h = {40, 8, 8, 1, 32, 0, 0, 0, 0, 0, 0};
    ASSERT_TRUE(c.GetImage32(out.data(), &h, 2, 0, 1, 1));
    EXPECT_EQ(out[0], 30);
    EXPECT_EQ(out[2], 10);
}

// Equal RGB strings, reported by the first differing pixel.
void ExpectSameRGB(const std::string& got, const std::string& want, int w)
{
    // A failed assertion only leaves this helper, so the calling test goes on. It also keeps the
    // loop from reading past the shorter string.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i] != want[i]) {
            // Three bytes make a pixel: byte 200 in a picture 37 wide belongs to pixel 66, at (29,
            // 1). Stopping there keeps one shifted row from filling the log.
            const size_t px = i / 3;
            ADD_FAILURE() << "first difference at pixel (" << px % w << ", " << px / w << ")";
            return;
        }
    }
}

bool HaveImageMagick()
{
    return std::system("convert -version >/dev/null 2>&1") == 0;
}

// A picture with a different colour in every pixel.
void Paint(XBackBuffer& bb)
{
    // The factors 7 and 5 are odd, so red doesn't repeat within 256 columns nor green within 256
    // rows, and any displaced pixel shows.
    for (int y = 0; y < bb.GetHeight(); ++y)
        for (int x = 0; x < bb.GetWidth(); ++x)
            SetPixel(bb.GetDC(), x, y, RGB(static_cast<uint8_t>(x * 7), static_cast<uint8_t>(y * 5),
                                           static_cast<uint8_t>(x ^ y)));
}

// Writes the pixels from the top row down, three bytes each without padding, which is the layout
// of ImageMagick's rgb: output.
std::string SurfaceRGB(HDC dc, int w, int h)
{
    std::string s;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const COLORREF c = GetPixel(dc, x, y);
            s += static_cast<char>(GetRValue(c));
            s += static_cast<char>(GetGValue(c));
            s += static_cast<char>(GetBValue(c));
        }
    return s;
}

TEST_F(BackBuffer, SaveBitmapFileReadsBackInImageMagick)
{
    ASSERT_TRUE(HaveImageMagick()) << "ImageMagick (convert) is part of the setup";
    XBackBuffer bb;
    ASSERT_TRUE(bb.Create(screen, kBackBufferCompatible));
    ASSERT_TRUE(bb.Resize(screen, 37, 23));
    Paint(bb);
    const std::string bmp = TempPath("save.bmp"), rgb = TempPath("save.rgb"), info = TempPath("save.txt");
    ASSERT_TRUE(bb.SaveBitmapFile(bmp.c_str()));
    const std::string file = ReadAll(bmp);
    // A file header of 14 bytes and an info header of 40 come before the pixels. The colour count
    // read next sits 32 bytes into the second one.
    ASSERT_GE(file.size(), 54u);
    uint32_t used = 1;
    std::memcpy(&used, file.data() + 14 + 32, 4);
    EXPECT_EQ(used, 0u) << "regression: the header announced 256 colours but had no table";
    ASSERT_EQ(std::system(("identify -format '%w %h %[bit-depth] %[channels]' '" + bmp + "' > '" + info + "'").c_str()), 0);
    // Only width, height and depth are compared; the channel text behind them is left out.
    EXPECT_EQ(ReadAll(info).substr(0, 8), "37 23 8 ");
    ASSERT_EQ(std::system(("convert '" + bmp + "' -depth 8 rgb:'" + rgb + "'").c_str()), 0);
    ExpectSameRGB(SurfaceRGB(bb.GetDC(), 37, 23), ReadAll(rgb), 37);
    std::remove(bmp.c_str());
    std::remove(rgb.c_str());
    std::remove(info.c_str());
}

TEST_F(BackBuffer, ZoomPreviewsEqualImageMagickSample)
{
    ASSERT_TRUE(HaveImageMagick());
    constexpr int W = 61, H = 43;
    XBackBuffer bb;
    ASSERT_TRUE(bb.Create(screen, kBackBufferCompatible));
    ASSERT_TRUE(bb.Resize(screen, W, H));
    Paint(bb);
    const std::string bmp = TempPath("zoom.bmp"), rgb = TempPath("zoom.rgb");
    ASSERT_TRUE(bb.SaveBitmapFile(bmp.c_str()));
    XBackBuffer target;
    ASSERT_TRUE(target.Create(screen, kBackBufferCompatible));
    ASSERT_TRUE(target.Resize(screen, W, H));
    // ImageMagick samples at (i + 1/2 - epsilon) * src / dst: on an exact
    // tie it takes the pixel before the one of floor((i + 1/2) * src / dst).
    // Only tie-free sizes compare, and enough of them must.
    auto tieFree = [](int src, int dst) {
        // A tie means that (i + 1/2) * src / dst is a whole number. Two pixels reduced to one
        // sample at exactly 1.0, the border between them. From 56 to 61 there is a tie at i = 30,
        // as 61 * 56 = 28 * 122, while an odd source size can't have one.
        for (int i = 0; i < dst; ++i)
            if ((2 * i + 1) * src % (2 * dst) == 0)
                return false;
        return true;
    };
    int compared = 0;
    // Factors are tried until four have been compared; the check after the loop makes sure that
    // the filter didn't leave too few.
    for (int step = 1; step < 60 && compared < 4; ++step) {
        const double f = step * 0.07;
        SCOPED_TRACE(f);
        const double s = 1 / (f + 1);
        // Zooming in shows a centred part of the source, zooming out a shrunk whole. With f = 0.14
        // both are 53 x 37, since 61 / 1.14 = 53.5 and 43 / 1.14 = 37.7 are cut down.
        const int sw = static_cast<int>(W * s), sh = static_cast<int>(H * s);
        const int zw = static_cast<int>(W / (f + 1)), zh = static_cast<int>(H / (f + 1));
        if (!tieFree(sw, W) || !tieFree(sh, H) || !tieFree(W, zw) || !tieFree(H, zh))
            continue;
        ++compared;
        // Clearing removes the picture of the round before, which could otherwise hide a preview
        // that drew nothing.
        target.Clear();
        bb.PresentZoomIn(target.GetDC(), f, SRCCOPY);
        // The crop starts at 30 - 26 = 4 and 21 - 18 = 3 for a 53 x 37 part, each half cut down on
        // its own. The +repage drops the crop's offset, and the exclamation mark forces the exact
        // size regardless of proportions.
        const std::string cmd = "convert '" + bmp + "' -crop " + std::to_string(sw) + "x" + std::to_string(sh) + "+" +
                                std::to_string(W / 2 - sw / 2) + "+" + std::to_string(H / 2 - sh / 2) +
                                " +repage -sample " + std::to_string(W) + "x" + std::to_string(H) + "! -depth 8 rgb:'" + rgb + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        ExpectSameRGB(SurfaceRGB(target.GetDC(), W, H), ReadAll(rgb), W);

        target.Clear();
        bb.PresentZoomOut(target.GetDC(), f, RGB(1, 2, 3), SRCCOPY);
        const std::string cmd2 = "convert '" + bmp + "' -sample " + std::to_string(zw) + "x" + std::to_string(zh) +
                                 "! -depth 8 rgb:'" + rgb + "'";
        ASSERT_EQ(std::system(cmd2.c_str()), 0);
        const std::string small = ReadAll(rgb);
        // The shrunk picture is centred by the same halving, and only that rectangle is compared
        // with the sample.
        const int left = W / 2 - zw / 2, top = H / 2 - zh / 2;
        std::string got;
        for (int y = top; y < top + zh; ++y)
            for (int x = left; x < left + zw; ++x) {
                const COLORREF c = GetPixel(target.GetDC(), x, y);
                got += {static_cast<char>(GetRValue(c)), static_cast<char>(GetGValue(c)), static_cast<char>(GetBValue(c))};
            }
        ExpectSameRGB(got, small, zw);
        EXPECT_EQ(GetPixel(target.GetDC(), 0, 0), RGB(1, 2, 3)) << "margins take the background";
    }
    EXPECT_GE(compared, 2);
    // f <= 0 draws nothing.
    target.Clear();
    bb.PresentZoomIn(target.GetDC(), 0, SRCCOPY);
    EXPECT_EQ(GetPixel(target.GetDC(), 30, 20), RGB(255, 255, 255));
    // Pan: shifted copy with the uncovered bands painted.
    bb.PresentPan(target.GetDC(), 5, -3, RGB(9, 9, 9), SRCCOPY);
    // A shift of 5 right and 3 up uncovers columns 0 to 4 and the last three rows, and target (15,
    // 10) shows source (10, 13).
    EXPECT_EQ(GetPixel(target.GetDC(), 4, 10), RGB(9, 9, 9));
    EXPECT_EQ(GetPixel(target.GetDC(), 30, H - 2), RGB(9, 9, 9));
    EXPECT_EQ(GetPixel(target.GetDC(), 15, 10), GetPixel(bb.GetDC(), 10, 13));
    std::remove(bmp.c_str());
    std::remove(rgb.c_str());
}

}  // namespace
}  // namespace Veltrane::QOV

namespace Veltrane::QOV {
namespace {

TEST(BackBufferWindow, AttachedWindowIsTheDefaultTarget)
{
    QOV_REQUIRE_DISPLAY();
    Platform::Testing::XMessageLog log;
    Platform::tagXWindowCreate create;
    // Apart from the other tests' windows, so that nothing covers it.
    create.x = 1180;
    create.y = 950;
    create.nWidth = 32;
    create.nHeight = 24;
    HWND w = Platform::CreateWindow(create, log.Proc());
    ASSERT_NE(w, nullptr);
    // Pixels are drawn and read only after the window was asked to paint, which tells that it has
    // come up.
    ASSERT_TRUE(log.WaitFor(w, WM_PAINT));
    {
        // The inner scope ends the buffer's life before the window it is attached to is destroyed.
        XBackBuffer bb;
        ASSERT_TRUE(bb.Attach(w, kBackBufferCompatible));
        ASSERT_TRUE(bb.Resize(nullptr, 32, 24));
        bb.Clear();
        bb.FillRect(RGB(200, 10, 20), {4, 4, 8, 8});
        // With no target given, the picture goes to the attached window. The fill covers 4 to 7 on
        // both axes, so (5, 5) has its colour and (20, 20) stays white.
        bb.Present(nullptr, SRCCOPY);
        HDC back = Platform::GetDC(w);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(GetPixel(back, 5, 5), RGB(200, 10, 20));
        EXPECT_EQ(GetPixel(back, 20, 20), RGB(255, 255, 255));
        Platform::ReleaseDC(w, back);

        // The buffer's own context as the target: nothing happens. It once
        // fell through to the attached window.
        bb.FillRect(RGB(0, 90, 0), {0, 0, 32, 24});
        bb.ApplyZoomIn(bb.GetDC(), 1.0, SRCCOPY);
        bb.ApplyZoomOut(bb.GetDC(), 1.0, RGB(1, 2, 3), SRCCOPY);
        bb.ApplyPan(bb.GetDC(), 3, 2, RGB(1, 2, 3), SRCCOPY);
        back = Platform::GetDC(w);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(GetPixel(back, 5, 5), RGB(200, 10, 20)) << "the window shows what it showed";
        EXPECT_EQ(GetPixel(back, 20, 20), RGB(255, 255, 255));
        Platform::ReleaseDC(w, back);
        EXPECT_EQ(GetPixel(bb.GetDC(), 0, 0), RGB(0, 90, 0)) << "and the buffer keeps its pixels";
        EXPECT_EQ(GetPixel(bb.GetDC(), 31, 23), RGB(0, 90, 0));
    }
    EXPECT_TRUE(Platform::DestroyWindow(w));
}

}  // namespace
}  // namespace Veltrane::QOV
