// Text printer, text element, printer manager and the resource manager
// template: rasterising and its cache, the bitmap layout and the pixels
// glBitmap puts on the screen, the halo against scipy's dilation, the label
// texture, and sharing of printers.

#include "Source/QOVgr/XRenderElement.h"
#include "Source/QOVgr/XResourceManager.h"
#include "Source/QOVgr/XTextPrinter.h"
#include "Source/QOVgr/XTextPrinterResourceManager.h"
#include "Source/QOVgr/XTexture.h"
#include "Source/QOVgr/XgrGlobal.h"
#include "platform/gdi/PlatformGdiText.h"
#include "tests/Source/QOVgr/GLContextSupport.h"
#include "tests/support/TestTemp.h"

#include <GL/glew.h>
#include <GL/glu.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace Veltrane::QOV::GR {
namespace {

using Testing::XTestGLContext;

constexpr int kW = XTestGLContext::kWidth;
constexpr int kH = XTestGLContext::kHeight;

// Rows are packed with the leftmost pixel in the highest bit, and the stride is in bytes. For x =
// 10 this reads byte 1 with the mask 0x80 >> 2 = 0x20.
bool Bit(const BYTE* bits, int stride, int x, int y)
{
    return (bits[static_cast<size_t>(y) * stride + (x >> 3)] & (0x80u >> (x & 7))) != 0;
}

// A copy of one of the printer's bitmaps with its origin. The width is the padded one, a multiple
// of 8, so Stride is exact. At does not check its range, so callers must keep x and y inside. mx
// and my start at -1 to let the layout test see that the printer has written its zeros.
struct Bitmap {
    int w = 0, h = 0;
    float ox = 0, oy = 0, mx = -1, my = -1;
    std::vector<BYTE> bits;
    int Stride() const { return w / 8; }
    bool At(int x, int y) const { return Bit(bits.data(), Stride(), x, y); }
    int Ink() const
    {
        int n = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                n += At(x, y);
        return n;
    }
};

// The printer hands out a malloc'ed block, which is copied and freed here. After a null the bits
// stay empty, and At must not be called on the result.
Bitmap TextBitmap(const XTextPrinter& p, bool bOutline = false)
{
    Bitmap b;
    BYTE* raw = bOutline ? p.GetOutlineBitmap(b.w, b.h, b.ox, b.oy, b.mx, b.my)
                         : p.GetTextBitmap(b.w, b.h, b.ox, b.oy, b.mx, b.my);
    if (raw != nullptr) {
        b.bits.assign(raw, raw + static_cast<size_t>(b.w / 8) * b.h);
        std::free(raw);
    }
    return b;
}

// A pixel-exact orthographic setup: one unit a pixel, origin bottom left.
void PixelProjection(bool bDepth)
{
    glViewport(0, 0, kW, kH);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, kW, 0, kH, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClearColor(0, 0, 0, 1);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (bDepth) {
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LESS);
    } else {
        glDisable(GL_DEPTH_TEST);
    }
}

std::vector<BYTE> ReadRGBA()
{
    std::vector<BYTE> px(static_cast<size_t>(kW) * kH * 4);
    glFinish();
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    return px;
}

// Row 0 is the bottom of the window, as glReadPixels delivers it, and so matches the row order of
// the bitmaps. The pointer is good only as long as the vector lives.
const BYTE* PixelAt(const std::vector<BYTE>& px, int x, int y) { return &px[(static_cast<size_t>(y) * kW + x) * 4]; }

// Tries runs of 0 to 11 m, n and i, up to 1728 mixtures, until one measures 100 x 16 pixels in the
// font the tests draw with. The widths are measured and not assumed, so a different build of the
// font may find another text; an empty result means that none fits, and callers have to assert on
// it.
std::string Text100x16()
{
    std::string text;
    {
        Platform::LOGFONTA lf{};
        lf.lfHeight = 16;
        lf.lfWeight = 400;
        std::strcpy(lf.lfFaceName, "Liberation Sans");
        Platform::HDC dc = Platform::CreateCompatibleDC(nullptr);
        Platform::HFONT f = Platform::CreateFontIndirectA(&lf);
        Platform::SelectObject(dc, f);
        bool found = false;
        for (int m = 0; m < 12 && !found; ++m)
            for (int n = 0; n < 12 && !found; ++n)
                for (int i = 0; i < 12 && !found; ++i) {
                    const std::string t = std::string(static_cast<size_t>(m), 'm') +
                                          std::string(static_cast<size_t>(n), 'n') +
                                          std::string(static_cast<size_t>(i), 'i');
                    Platform::SIZE e{0, 0};
                    if (!t.empty() && Platform::GetTextExtentPoint32A(dc, t.c_str(), static_cast<int>(t.size()), &e) &&
                        e.cx == 100 && e.cy == 16) {
                        text = t;
                        found = true;
                    }
                }
        // The DC goes first because the font is still selected into it, and GDI does not want a
        // selected object deleted.
        Platform::DeleteDC(dc);
        Platform::DeleteObject(f);
    }
    return text;
}

// Text is yellow and halo blue, which have no channel in common: red or green means ink, blue
// means halo. The tests can tell the two apart from one pixel.
const XColor kYellow(1.0f, 1.0f, 0.0f, 1.0f);
const XColor kBlue(0.0f, 0.0f, 1.0f, 1.0f);

class TextPrinterGL : public ::testing::Test {
protected:
    void SetUp() override
    {
        QOV_REQUIRE_GL_CONTEXT(m_ctx);
        // Set before glewInit so that GLEW also loads entry points the driver does not announce in
        // the classic way. glewInit can leave an error in GL's queue, so the loop below empties it
        // and later checks start clean of it.
        glewExperimental = GL_TRUE;
        ASSERT_EQ(glewInit(), static_cast<GLenum>(GLEW_OK));
        while (glGetError() != GL_NO_ERROR) {
        }
    }
    std::unique_ptr<XTestGLContext> m_ctx;
};

// ---------------------------------------------------------------------------
// Rasterising and its cache

TEST_F(TextPrinterGL, RasterisesOnlyWhenWhatItShowsChanges)
{
    XTextPrinter p(nullptr, "Liberation Sans", 16, 400, false, false, false);
    EXPECT_EQ(p.GetCachedText(), " ");
    PixelProjection(false);
    struct Step {
        const char* text;
        bool outline;
        bool border;
        int count;  // rasterisations so far
    };
    // The printer remembers just its last drawing. Drawing A, B, A rasterises three times, though
    // A was seen before, while a plain repeat costs nothing. Turning the halo or the border on or
    // off counts as a change too, which brings the total to 7.
    const Step steps[] = {
        {"A", false, false, 1}, {"A", false, false, 1}, {"B", false, false, 2}, {"A", false, false, 3},
        {"A", true, false, 4},  {"A", true, false, 4},  {"A", true, true, 5},   {"A", true, true, 5},
        {"A", false, true, 6},  {"A", false, false, 7},
    };
    XTextBorderSetting border;
    border.bShown = true;
    border.color = XColor(1.0f, 1.0f, 1.0f);
    for (const Step& s : steps) {
        EXPECT_TRUE(p.DrawText(s.text, s.outline, s.border ? &border : nullptr, 10, 10, 0, 0, 0, 0, 0, kYellow, kBlue));
        EXPECT_EQ(p.GetRasterizeCount(), s.count) << s.text << " outline " << s.outline << " border " << s.border;
    }
    // A change of the border colour alone shows in the bitmap too.
    border.color = XColor(0.0f, 0.0f, 0.0f);
    p.DrawText("A", false, &border, 10, 10, 0, 0, 0, 0, 0, kYellow, kBlue);
    EXPECT_EQ(p.GetRasterizeCount(), 8);
}

TEST_F(TextPrinterGL, EmptyTextDrawsNothingAndCachesASpace)
{
    XTextPrinter p(nullptr, "Liberation Sans", 16, 400, false, false, false);
    PixelProjection(false);
    // An earlier "A" fills the printer first. If the empty text fell back to the bitmap still
    // held, the A would show up in the frame cleared after it.
    p.DrawText("A", false, nullptr, 10, 10, 0, 0, 0, 0, 0, kYellow, kBlue);
    PixelProjection(false);
    EXPECT_TRUE(p.DrawText("", true, nullptr, 10, 10, 0, 0, 0, 0, 0, kYellow, kBlue));
    EXPECT_EQ(p.GetCachedText(), " ");
    const std::vector<BYTE> px = ReadRGBA();
    for (size_t i = 0; i < px.size(); i += 4)
        ASSERT_TRUE(px[i] == 0 && px[i + 1] == 0 && px[i + 2] == 0) << "pixel " << i / 4;
}

TEST_F(TextPrinterGL, DrawTextAlignedRejectsUnknownAlignment)
{
    XTextPrinter p(nullptr, "Liberation Sans", 16, 400, false, false, false);
    PixelProjection(false);
    // The values on either side of 0 to 2 are refused before any rasterising, so the count must
    // still be 0.
    EXPECT_FALSE(p.DrawTextAligned("A", false, nullptr, 3, 10, 10, 0, kYellow, kBlue));
    EXPECT_FALSE(p.DrawTextAligned("A", false, nullptr, -1, 10, 10, 0, kYellow, kBlue));
    EXPECT_EQ(p.GetRasterizeCount(), 0);
    const struct {
        int align;
        double fx;
    } cases[] = {{0, 0.5}, {1, 0.0}, {2, 1.0}};
    // Alignment 0 centres, 1 puts the left edge at the anchor and 2 the right edge. The origin is
    // the distance from the bitmap's left side to the anchor, so a text 60 wide gives 30, 0 and
    // 60.
    for (const auto& c : cases) {
        EXPECT_TRUE(p.DrawTextAligned("Wide text", false, nullptr, c.align, 10, 10, 0, kYellow, kBlue));
        const Bitmap b = TextBitmap(p);
        EXPECT_FLOAT_EQ(b.ox, static_cast<float>(p.GetExtent().cx * c.fx));
        EXPECT_FLOAT_EQ(b.oy, 0.0f);
    }
}

// ---------------------------------------------------------------------------
// Layout and placement

TEST_F(TextPrinterGL, BitmapLayoutAndOrigin)
{
    XTextPrinter p(nullptr, "Liberation Sans", 16, 400, false, false, false);
    PixelProjection(false);
    // A text 100 pixels wide in this font (measured with the drawing layer):
    // the (50, 8) case.
    const std::string text = Text100x16();
    ASSERT_FALSE(text.empty()) << "no 100 x 16 text in this font";
    p.DrawText(text.c_str(), false, nullptr, 0, 0, 0, 0, 0, 0.5, 0.5, kYellow, kBlue);
    const Platform::SIZE ext = p.GetExtent();
    const Bitmap b = TextBitmap(p);
    // Rows are rounded up to whole bytes and then to 4 bytes. For cx = 100: (100 + 7) / 8 = 13
    // bytes, padded to 16, so the bitmap is 128 pixels wide. The origin below still comes from the
    // 100 and not from the padded width.
    EXPECT_EQ(p.GetBitmapStride(), ((ext.cx + 7) / 8 + 3) / 4 * 4);
    EXPECT_EQ(b.w, 8 * p.GetBitmapStride());
    EXPECT_EQ(b.h, ext.cy);
    EXPECT_FLOAT_EQ(b.ox, ext.cx * 0.5f);
    EXPECT_FLOAT_EQ(b.oy, ext.cy * 0.5f);
    EXPECT_EQ(b.mx, 0.0f);
    EXPECT_EQ(b.my, 0.0f);
    if (ext.cx == 100 && ext.cy == 16) {
        EXPECT_EQ(b.w, 128);
        EXPECT_FLOAT_EQ(b.ox, 50.0f);
        EXPECT_FLOAT_EQ(b.oy, 8.0f);
    }
    // Offsets move the origin the other way; a border adds 4 to each side.
    XTextBorderSetting border;
    border.bShown = true;
    border.color = XColor(1.0f, 1.0f, 1.0f);
    // The fraction applies to the bordered size: x is (cx + 4) * 1.0 - 3, so cx + 1, and y is 0 -
    // (-2) = 2.
    p.DrawText("AB", false, &border, 0, 0, 0, 3, -2, 1.0, 0.0, kYellow, kBlue);
    const Bitmap bb = TextBitmap(p);
    const Platform::SIZE e2 = p.GetExtent();
    EXPECT_EQ(bb.h, e2.cy + 4);
    // The border's 4 columns go in before the rounding. A text 22 wide becomes 26, which needs 4
    // bytes and gives a width of 32; at 30 it becomes 34 and the width jumps to 64.
    EXPECT_EQ(bb.w, 8 * (((e2.cx + 4 + 7) / 8 + 3) / 4 * 4));
    EXPECT_FLOAT_EQ(bb.ox, e2.cx + 4.0f - 3.0f);
    EXPECT_FLOAT_EQ(bb.oy, 2.0f);
    // The rectangle: bitmap row cy + 1 is its top edge, row 1 its bottom edge,
    // columns 0 and cx + 3 its sides.
    EXPECT_TRUE(bb.At(0, e2.cy / 2));
    EXPECT_TRUE(bb.At(e2.cx + 3, e2.cy / 2));
    for (int x = 0; x < e2.cx + 4; ++x) {
        EXPECT_TRUE(bb.At(x, e2.cy + 1)) << x;
        EXPECT_TRUE(bb.At(x, 1)) << x;
        EXPECT_FALSE(bb.At(x, 0)) << x;
    }
    // The halo bitmap leaves the border out: it has cy rows, and its origin is taken from cx
    // alone, 4 less than that of the bordered text.
    const Bitmap halo = TextBitmap(p, true);
    EXPECT_EQ(halo.h, e2.cy);
    EXPECT_FLOAT_EQ(halo.ox, e2.cx - 3.0f);
}

// The 32-bit drawing surface once took the 1-bit rows' width (8 cx + 160)
// as pixels: 64 cx cy bytes a printer, all cleared on every rasterise. It is
// cx + 160 pixels wide; the bitmaps are what the layout test above checks.
TEST_F(TextPrinterGL, TheDrawingSurfaceFitsTheText)
{
    XTextPrinter p(nullptr, "Liberation Sans", 16, 400, false, false, false);
    PixelProjection(false);
    const std::string text(60, 'W');
    XTextBorderSetting border;
    border.bShown = true;
    border.color = XColor(1.0f, 1.0f, 1.0f);
    p.DrawText(text.c_str(), true, &border, 0, 0, 0, 0, 0, 0.5, 0.5, kYellow, kBlue);
    const Platform::SIZE ext = p.GetExtent();
    // The text must be really wide for this test to say anything, since on a short one the fixed
    // margin of 160 would outweigh the text.
    ASSERT_GT(ext.cx, 400);
    int w = 0, h = 0;
    p.GetSurfaceSize(w, h);
    // The width grows by one pixel for each pixel of text: a text 900 wide needs 1060. The height
    // holds two text heights and 40 rows, so cy = 18 gives 76.
    EXPECT_EQ(w, ext.cx + 160);
    EXPECT_EQ(h, 2 * ext.cy + 40);
    // The whole bordered text and its halo are in the bitmaps.
    const Bitmap b = TextBitmap(p);
    EXPECT_TRUE(b.At(ext.cx + 3, ext.cy / 2)) << "the border's right side";
    int nInk = 0;
    for (int x = ext.cx - 20; x < ext.cx + 2; ++x)
        for (int y = 0; y < b.h; ++y)
            nInk += b.At(x, y);
    EXPECT_GT(nInk, 0) << "the last letter";
}

// Read-back pixels equal the bitmap placed at the raster position minus the origin.
TEST_F(TextPrinterGL, ScreenPixelsEqualTheBitmapAtTheRasterPosition)
{
    XTextPrinter p(nullptr, "Liberation Sans", 18, 700, false, false, false);
    // The cases go through the three things that move a bitmap: no shift at all, an offset with a
    // centred origin, and a border with the right edge at the anchor.
    const struct {
        const char* text;
        double x, y, dx, dy, fx, fy;
        bool border;
    } cases[] = {
        {"Hg", 20, 30, 0, 0, 0, 0, false},
        {"Map 1:50000", 80, 60, 2, -3, 0.5, 0.5, false},
        {"N37", 40, 70, 0, 0, 1.0, 0.0, true},
    };
    XTextBorderSetting border;
    border.bShown = true;
    border.color = XColor(1.0f, 1.0f, 1.0f);
    for (const auto& c : cases) {
        PixelProjection(false);
        p.DrawText(c.text, false, c.border ? &border : nullptr, c.x, c.y, 0, c.dx, c.dy, c.fx, c.fy, kYellow, kBlue);
        const std::vector<BYTE> px = ReadRGBA();
        const Bitmap b = TextBitmap(p);
        ASSERT_GT(b.Ink(), 0) << c.text;
        // Integral corners here: the origins are whole (even sizes or fractions 0/1).
        const double cx0 = c.x - b.ox, cy0 = c.y - b.oy;
        // Adding a half before floor rounds to the nearest pixel and also works left of or below
        // the window, where a plain cast would round towards zero.
        const int x0 = static_cast<int>(std::floor(cx0 + 0.5)), y0 = static_cast<int>(std::floor(cy0 + 0.5));
        int mismatches = 0, inkSeen = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const int bx = x - x0, by = y - y0;
                // The range is checked first because At does not do it. Pixels outside the bitmap
                // are expected black, so stray ink anywhere in the window counts as a mismatch as
                // well.
                const bool expect = bx >= 0 && by >= 0 && bx < b.w && by < b.h && b.At(bx, by);
                const BYTE* q = PixelAt(px, x, y);
                const bool lit = q[0] != 0 || q[1] != 0 || q[2] != 0;
                mismatches += expect != lit;
                if (lit) {
                    ++inkSeen;
                    EXPECT_TRUE(q[0] == 255 && q[1] == 255 && q[2] == 0);
                }
            }
        EXPECT_EQ(mismatches, 0) << c.text;
        // Equal counts show that the whole bitmap was inside the window. Ink cut off at the edge
        // would not appear as a mismatch, because the loop visits only pixels of the window.
        EXPECT_EQ(inkSeen, b.Ink()) << c.text;
    }
}

// The halo is scipy's 3 x 3 binary dilation of the ink in the scanned range.
TEST_F(TextPrinterGL, HaloEqualsScipyDilation)
{
    XTextPrinter p(nullptr, "Liberation Serif", 20, 400, false, false, false);
    PixelProjection(false);
    p.DrawText("Quartz 42", true, nullptr, 10, 10, 0, 0, 0, 0, 0, kYellow, kBlue);
    const Bitmap t = TextBitmap(p), h = TextBitmap(p, true);
    const Platform::SIZE e = p.GetExtent();
    ASSERT_EQ(t.h, h.h);
    // A unique stem keeps test runs side by side from overwriting each other's files.
    const std::string stem = QovTest::UniquePath("halo_").string();
    {
        std::ofstream f(stem + ".in");
        // The header gives rows and columns, then the bounds 1 to cy - 2 and 1 to cx - 2 of the
        // scanned range. After it comes one line of 0 and 1 for each bitmap row, in the bitmap's
        // own order. The stream closes with its block, so the data is on disk before python
        // starts.
        f << t.h << " " << t.w << " 1 " << e.cy - 2 << " 1 " << e.cx - 2 << "\n";
        for (int y = 0; y < t.h; ++y) {
            for (int x = 0; x < t.w; ++x)
                f << (t.At(x, y) ? '1' : '0');
            f << "\n";
        }
    }
    const std::string cmd = "/usr/bin/python3 '" QOV_SOURCE_DIR "/tests/Source/QOVgr/text_reference.py' '" + stem +
                            ".in' > '" + stem + ".out'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << "python3-scipy missing? " << cmd;
    std::ifstream r(stem + ".out");
    int y = 0, diff = 0, haloInk = 0;
    for (std::string line; std::getline(r, line); ++y)
        for (int x = 0; x < static_cast<int>(line.size()); ++x) {
            // The halo bitmap includes the ink itself: a lone dot inside the range becomes a block
            // of 3 x 3. That is why the reference has to hold more set pixels than the text.
            diff += (line[static_cast<size_t>(x)] == '1') != h.At(x, y);
            haloInk += line[static_cast<size_t>(x)] == '1';
        }
    std::remove((stem + ".in").c_str());
    std::remove((stem + ".out").c_str());
    // The script must return one line for each row. Without this check, short or empty output
    // would compare few pixels and still show no difference.
    EXPECT_EQ(y, t.h);
    EXPECT_GT(haloInk, t.Ink());
    EXPECT_EQ(diff, 0);
}

// Ink shows the text colour and halo-only pixels the outline colour, with the
// depth test on or off.
TEST_F(TextPrinterGL, InkOverHaloWithAndWithoutDepthTest)
{
    XTextPrinter p(nullptr, "Liberation Sans", 18, 700, false, false, false);
    for (const bool bDepth : {false, true}) {
        PixelProjection(bDepth);
        p.DrawText("WAVE", true, nullptr, 30, 40, 0, 0, 0, 0, 0, kYellow, kBlue);
        EXPECT_EQ(static_cast<bool>(glIsEnabled(GL_DEPTH_TEST)), bDepth);
        const std::vector<BYTE> px = ReadRGBA();
        const Bitmap t = TextBitmap(p), h = TextBitmap(p, true);
        int ink = 0, halo = 0;
        for (int y = 0; y < t.h; ++y)
            for (int x = 0; x < t.w; ++x) {
                // Offsets and fractions are 0, so bitmap pixel (x, y) lies at window pixel (30 +
                // x, 40 + y).
                const BYTE* q = PixelAt(px, 30 + x, 40 + y);
                if (t.At(x, y)) {
                    ++ink;
                    EXPECT_TRUE(q[0] == 255 && q[1] == 255 && q[2] == 0) << x << "," << y << " depth " << bDepth;
                } else if (h.At(x, y)) {
                    ++halo;
                    EXPECT_TRUE(q[0] == 0 && q[1] == 0 && q[2] == 255) << x << "," << y << " depth " << bDepth;
                }
            }
        EXPECT_GT(ink, 0);
        EXPECT_GT(halo, 0);
        GLfloat colour[4];
        glGetFloatv(GL_CURRENT_COLOR, colour);
        // The current colour has been white since the context was made. Left-over ink colour would
        // show as blue 0 and left-over halo colour as red 0, so these two channels catch either.
        EXPECT_EQ(colour[0], 1.0f);
        EXPECT_EQ(colour[2], 1.0f);
        glDisable(GL_DEPTH_TEST);
    }
}

TEST_F(TextPrinterGL, StateIsRestored)
{
    XTextPrinter p(nullptr, "Liberation Sans", 16, 400, false, false, false);
    PixelProjection(false);
    // Each of these differs from GL's default (lighting off, texturing off, alignment 4), so a
    // printer that only reset to the defaults would fail.
    glEnable(GL_LIGHTING);
    glEnable(GL_TEXTURE_2D);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    p.DrawText("x", true, nullptr, 5, 5, 0, 0, 0, 0, 0, kYellow, kBlue);
    EXPECT_TRUE(glIsEnabled(GL_LIGHTING));
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    GLint a = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &a);
    EXPECT_EQ(a, 1);
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

TEST_F(TextPrinterGL, HangulTextHasInk)
{
    // The bytes below mean Hangul only in this code page, in which each syllable takes two of
    // them. Under another one they would be measured as different characters.
    ASSERT_EQ(Platform::GetAnsiCodePage(), "CP949");
    XTextPrinter p(nullptr, "Liberation Sans", 20, 400, false, false, false);
    PixelProjection(false);
    // "한글" in CP949.
    const char hangul[] = "\xc7\xd1\xb1\xdb";
    p.DrawText(hangul, false, nullptr, 10, 10, 0, 0, 0, 0, 0, kYellow, kBlue);
    const Bitmap b = TextBitmap(p);
    EXPECT_GT(p.GetExtent().cx, 20);
    EXPECT_GT(b.Ink(), 40);
}

TEST_F(TextPrinterGL, TemporaryFontRasterisesEveryTime)
{
    XTextPrinter p(nullptr, "Liberation Sans", 12, 400, false, false, false);
    PixelProjection(false);
    p.DrawText("A", false, nullptr, 5, 5, 0, 0, 0, 0, 0, kYellow, kBlue);
    const int small = p.GetExtent().cy;
    // The text stays "A", so the printer may not go by the text alone: a reused bitmap would still
    // have the old height.
    p.SetFont("Liberation Sans", 30, 400, false, false, false);
    p.DrawText("A", false, nullptr, 5, 5, 0, 0, 0, 0, 0, kYellow, kBlue);
    p.DrawText("A", false, nullptr, 5, 5, 0, 0, 0, 0, 0, kYellow, kBlue);
    // One drawing before and two after SetFont. The second repeats the same text and still counts,
    // so the last bitmap is not reused while a temporary font is set.
    EXPECT_EQ(p.GetRasterizeCount(), 3);
    EXPECT_GT(p.GetExtent().cy, small);
    p.RestoreFont();
    p.DrawText("A", false, nullptr, 5, 5, 0, 0, 0, 0, 0, kYellow, kBlue);
    EXPECT_EQ(p.GetExtent().cy, small);
}

// ---------------------------------------------------------------------------
// Text element

TEST_F(TextPrinterGL, TextElementTextureAndCoordinates)
{
    XTextPrinter p(nullptr, "Liberation Sans", 16, 400, false, false, false);
    const std::string text = Text100x16();
    ASSERT_FALSE(text.empty());
    // The caller owns the element; the unique_ptr deletes it.
    std::unique_ptr<XElementText> e(
        p.CreateTextElement(text.c_str(), {0, 0, 0}, 0, 0, 0, 0, 0, kYellow, false, kBlue, nullptr));
    ASSERT_NE(e, nullptr);
    const Platform::SIZE ext = p.GetExtent();
    XRenderElement* r = e->GetRenderElement();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->GetPrimitiveType(), 4);
    EXPECT_EQ(r->GetVertexFormat(), 0x51);
    ASSERT_EQ(r->GetVertexCount(), 4);
    tagXTexture* t = r->GetTextureSet()->GetUnit(0)->GetPending();
    ASSERT_NE(t, nullptr);
    // The texture's sides are the smallest powers of two that hold the text: 100 becomes 128, and
    // 16 stays 16. The coordinates stop where the text ends, 100 / 128 = 0.78125, so the padding
    // is not drawn.
    int W = 1, H = 1;
    while (W < ext.cx)
        W <<= 1;
    while (H < ext.cy)
        H <<= 1;
    EXPECT_EQ(t->m_nWidth, W);
    EXPECT_EQ(t->m_nHeight, H);
    EXPECT_EQ(t->m_nFormat, kTextureRGBA);
    const XVertex2<float>* tc = r->GetTexCoords();
    EXPECT_FLOAT_EQ(tc[3].x, static_cast<float>(ext.cx) / W);
    EXPECT_FLOAT_EQ(tc[3].y, static_cast<float>(ext.cy) / H);
    if (ext.cx == 100 && ext.cy == 16) {
        EXPECT_EQ(W, 128);
        EXPECT_EQ(H, 16);
        EXPECT_FLOAT_EQ(tc[3].x, 0.78125f);
        EXPECT_FLOAT_EQ(tc[3].y, 1.0f);
    }
    const XVertex3<float>* v = r->GetVertices();
    // The quad has the size of the text and not of the padded texture, which keeps one texel to a
    // pixel under a pixel projection.
    EXPECT_EQ(v[3].x, static_cast<float>(ext.cx));
    EXPECT_EQ(v[3].y, static_cast<float>(ext.cy));
    // The vertex colour is white although the text was asked for in yellow, so the yellow does not
    // come from the vertices.
    EXPECT_EQ(r->GetCurrentColor(), XColor(1.0f, 1.0f, 1.0f, 1.0f));

    // An empty text: a 1 x 1 texture and coordinates 0.
    std::unique_ptr<XElementText> empty(p.CreateTextElement("", {0, 0, 0}, 0, 0, 0, 0, 0, kYellow, false, kBlue, nullptr));
    ASSERT_NE(empty, nullptr);
    tagXTexture* t0 = empty->GetRenderElement()->GetTextureSet()->GetUnit(0)->GetPending();
    EXPECT_EQ(t0->m_nWidth, 1);
    EXPECT_EQ(t0->m_nHeight, 1);
    const XVertex2<float>* tc0 = empty->GetRenderElement()->GetTexCoords();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(tc0[i].x, 0.0f);
        EXPECT_EQ(tc0[i].y, 0.0f);
    }
}

// An asymmetric label ("L" in a corner of its box) reads upright on the screen.
TEST_F(TextPrinterGL, TextElementReadsUpright)
{
    XTextPrinter p(nullptr, "Liberation Sans", 40, 700, false, false, false);
    PixelProjection(false);
    std::unique_ptr<XElementText> e(
        p.CreateTextElement("L", {80, 60, 0}, 0, 0, 0.5, 0.5, 0, kYellow, false, kBlue, nullptr));
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(e->Render());
    glDisable(GL_TEXTURE_2D);
    const std::vector<BYTE> px = ReadRGBA();
    // The reference: the same text through glBitmap (upright by construction).
    std::vector<bool> label(static_cast<size_t>(kW) * kH);
    int lit = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            // Red alone decides, as the text is yellow on black. The threshold of 127 turns each
            // pixel into lit or not, so the texture path and glBitmap can be compared bit by bit.
            label[static_cast<size_t>(y) * kW + x] = PixelAt(px, x, y)[0] > 127;
            lit += label[static_cast<size_t>(y) * kW + x];
        }
    ASSERT_GT(lit, 50);
    PixelProjection(false);
    p.DrawText("L", false, nullptr, 80, 60, 0, 0, 0, 0.5, 0.5, kYellow, kBlue);
    const std::vector<BYTE> ref = ReadRGBA();
    // y0 and y1 start out crossed. If the reference had no lit pixel they would stay so, and the
    // assertion further down stops the test before width is called with row kH, which is outside
    // the window.
    int diff = 0, y0 = kH, y1 = -1;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const bool r = PixelAt(ref, x, y)[0] > 127;
            diff += r != label[static_cast<size_t>(y) * kW + x];
            if (r) {
                y0 = std::min(y0, y);
                y1 = std::max(y1, y);
            }
        }
    EXPECT_EQ(diff, 0);
    // The foot of the L is its lowest row on the screen (rows count upwards).
    auto width = [&](int y) {
        int n = 0;
        for (int x = 0; x < kW; ++x)
            n += label[static_cast<size_t>(y) * kW + x];
        return n;
    };
    ASSERT_GE(y1, y0);
    // Agreement with glBitmap would not notice both being upside down. The lowest row holds the
    // foot of the L and the highest only its stem, so the foot must be more than twice as wide.
    EXPECT_GT(width(y0), 2 * width(y1));
}

// ---------------------------------------------------------------------------
// Printer manager

TEST(TextPrinterManager, SharesOneDescriptionAcrossOwners)
{
    // The owner is not part of the description: the second request gets the first printer, and its
    // owner stays &a. Each Get needs its own Release, so the printer remains filed after the first
    // one and leaves the manager with the second.
    XTextPrinterResourceManager m;
    int a = 0, b = 0;
    XTextPrinter* p1 = m.GetTextPrinter(&a, "Arial", 12, 400, false, false, false);
    XTextPrinter* p2 = m.GetTextPrinter(&b, "Arial", 12, 400, false, false, false);
    ASSERT_NE(p1, nullptr);
    EXPECT_EQ(p1, p2);
    EXPECT_EQ(p1->GetOwner(), &a);
    EXPECT_EQ(m.GetCount(), 1);
    EXPECT_TRUE(m.ReleaseTextPrinter(p1));
    EXPECT_EQ(m.GetCount(), 1);
    EXPECT_TRUE(m.ReleaseTextPrinter(p2));
    EXPECT_EQ(m.GetCount(), 0);
}

TEST(TextPrinterManager, DifferentDescriptionsGiveDifferentPrinters)
{
    XTextPrinterResourceManager m;
    // Held until the end of the test. Each other printer is compared while both are alive, so a
    // reused address cannot make two of them look the same.
    XTextPrinter* base = m.GetTextPrinter(nullptr, "Arial", 12, 400, false, false, false);
    const struct {
        const char* face;
        int height, weight;
        bool i, u, s;
    } cases[] = {
        {"Arial", 12, 400, true, false, false}, {"Arial", 12, 400, false, true, false},
        {"Arial", 12, 400, false, false, true}, {"Arial", 12, 700, false, false, false},
        {"Arial", 13, 400, false, false, false}, {"arial", 12, 400, false, false, false},
        {"Arial1", 2, 400, false, false, false},  // shares Arial12's bytes without separators
    };
    for (const auto& c : cases) {
        XTextPrinter* q = m.GetTextPrinter(nullptr, c.face, c.height, c.weight, c.i, c.u, c.s);
        EXPECT_NE(q, base) << c.face << " " << c.height;
        m.ReleaseTextPrinter(q);
    }
    EXPECT_NE(XTextPrinterResourceManager::MakeKey("Arial1", 2, 400, false, false, false),
              XTextPrinterResourceManager::MakeKey("Arial", 12, 400, false, false, false));
    m.ReleaseTextPrinter(base);
}

TEST(TextPrinterManager, ReleaseOfUnfiledAndNull)
{
    XTextPrinterResourceManager m;
    EXPECT_FALSE(m.ReleaseTextPrinter(nullptr));
    // Deleted at once (the leak checker of the sanitizer build sees it otherwise).
    EXPECT_TRUE(m.ReleaseTextPrinter(new XTextPrinter(nullptr, "Arial", 10, 400, false, false, false)));
    // Printers still filed go with the manager.
    m.GetTextPrinter(nullptr, "Arial", 10, 400, false, false, false);
    m.GetTextPrinter(nullptr, "Arial", 10, 400, false, false, false);
}

TEST(TextPrinterManager, TheGraphicsRecordHoldsOne)
{
    QOVgrGlobal* g = XgrGetGlobal();
    ASSERT_NE(g, nullptr);
    ASSERT_NE(g->m_pTextPrinterManager, nullptr);
    XTextPrinter* p = g->m_pTextPrinterManager->GetTextPrinter(nullptr, "Arial", 11, 400, false, false, false);
    EXPECT_NE(p, nullptr);
    // The global record is shared by the whole process, so the printer is given back and the
    // manager left as it was found.
    EXPECT_TRUE(g->m_pTextPrinterManager->ReleaseTextPrinter(p));
}

// ---------------------------------------------------------------------------
// The resource manager template

struct Counted {
    static int s_live;
    Counted() { ++s_live; }
    ~Counted() { --s_live; }
};
int Counted::s_live = 0;

}  // namespace
}  // namespace Veltrane::QOV::GR

namespace Veltrane::QOV {
// The specialisation must stand in the namespace of its template and come before the manager is
// first used with Counted. That is why the unnamed namespace is closed above and opened again
// below.
template <>
struct XResourceDestroy<GR::Counted> {
    static void Destroy(GR::Counted* p) { delete p; }
};
}  // namespace Veltrane::QOV

namespace Veltrane::QOV::GR {
namespace {

TEST(ResourceManager, CountsAndReleases)
{
    XResourceManager<XString, Counted> m;
    EXPECT_EQ(m.Get("none"), nullptr);
    EXPECT_EQ(m.GetCount(), 0);
    Counted* a = new Counted;
    // Add files the entry with a count of 1, and the two Gets raise it to 3. The releases by name
    // and by pointer bring it down to 1 with the object still alive; the next one destroys it, and
    // a fourth finds no entry.
    EXPECT_TRUE(m.Add("a", a));
    EXPECT_EQ(m.Get("a"), a);
    EXPECT_EQ(m.Get("a"), a);
    EXPECT_TRUE(m.Release("a"));
    EXPECT_TRUE(m.Release(a));  // by pointer and by name on one entry
    EXPECT_EQ(Counted::s_live, 1);
    EXPECT_TRUE(m.Release("a"));
    EXPECT_EQ(Counted::s_live, 0);
    EXPECT_FALSE(m.Release("a"));
    // This one lives on the stack, so a manager that destroyed what it does not know would delete
    // memory that was not allocated with new.
    Counted stranger;
    EXPECT_FALSE(m.Release(&stranger));
    // Add over a name with count 1 destroys the first resource.
    Counted* b = new Counted;
    Counted* c = new Counted;
    m.Add("n", b);
    m.Add("n", c);
    EXPECT_EQ(Counted::s_live, 2);  // c and the stranger
    EXPECT_EQ(m.Get("n"), c);
    // b was destroyed when c took its name. The pointer serves only as a value to look up and must
    // not be followed.
    EXPECT_FALSE(m.Release(b));
    // Destroys c although its count is 2 after the Get above, so pointers handed out before this
    // call are dead. Only the stranger is left alive.
    m.RemoveAll();
    EXPECT_EQ(Counted::s_live, 1);
    EXPECT_EQ(m.Get("n"), nullptr);
    EXPECT_FALSE(m.Release(c));
}

}  // namespace
}  // namespace Veltrane::QOV::GR
