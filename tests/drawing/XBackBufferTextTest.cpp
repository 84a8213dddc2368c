/*
 * Checks the back buffer's text work against independent evidence: advances summed directly
 * through FreeType, known decodings of CP949 bytes, and pixels read back after drawing. The
 * fixture gives each of its tests a fresh 200 by 100 buffer; a test sets a text style, draws, then
 * scans the result with InkBox, which counts whatever is not white, so a Clear has to come before
 * each drawing that is judged alone. MeasureText needs no buffer, only a style and a DC. The
 * thread test stands outside the fixture and builds its own DC and buffer in each thread.
 */
#include "drawing/XBackBuffer.h"

#include "platform/gdi/PlatformGdiBlit.h"
#include "platform/gdi/PlatformGdiText.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace Veltrane::QOV {
namespace {

using namespace Platform;

// FreeType's own sum of the 1-bit hinted advances of the code points in the
// face file, at the em size that gives the cell height from the OS/2 metrics.
int FreeTypeAdvanceSum(const std::string& file, int cellHeight, const std::u32string& text, int& cell)
{
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    EXPECT_EQ(FT_Init_FreeType(&lib), 0);
    EXPECT_EQ(FT_New_Face(lib, file.c_str(), 0, &face), 0);
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    // With Windows ascent and descent adding up to 2400 over 2048 units, the ratio is 1.171875, so
    // a cell height of 20 gives an em of about 17.07, and the cell computed back from it rounds to
    // 20 again.
    const double cellPerEm = (os2->usWinAscent + os2->usWinDescent) / double(face->units_per_EM);
    const double em = cellHeight / cellPerEm;
    cell = static_cast<int>(std::lround(em * cellPerEm));
    // At 72 dpi one point is one pixel, so the 26.6 size is the em in pixels: 17.07 becomes 1092
    // sixty-fourths. A width of 0 takes the height's value.
    FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(std::lround(em * 64)), 72, 72);
    int sum = 0;
    for (const char32_t c : text) {
        EXPECT_EQ(FT_Load_Glyph(face, FT_Get_Char_Index(face, c), FT_LOAD_TARGET_MONO), 0);
        // Each advance is rounded to whole pixels before it is added: 650 sixty-fourths give 10,
        // 672 give 11. Rounding only the total could differ by several pixels.
        sum += static_cast<int>((face->glyph->advance.x + 32) >> 6);
    }
    // The face goes first, as FT_Done_FreeType also destroys faces still open in the library.
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    return sum;
}

// The box of the pixels that are not white.
RECT InkBox(HDC dc, int w, int h)
{
    // The box starts inside out. If no pixel is inked it is returned that way, so loops over it
    // run zero times and its right edge is below zero.
    RECT r{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (GetPixel(dc, x, y) != RGB(255, 255, 255)) {
                r.left = std::min(r.left, x);
                r.top = std::min(r.top, y);
                // Right and bottom lie one past the last inked pixel: a single dot at (3, 4) gives
                // the box 3, 4, 4, 5.
                r.right = std::max(r.right, x + 1);
                r.bottom = std::max(r.bottom, y + 1);
            }
    return r;
}

class BackBufferText : public ::testing::Test {
protected:
    void SetUp() override
    {
        screen = CreateCompatibleDC(nullptr);
        ASSERT_TRUE(bb.Create(screen, kBackBufferDIB));
        ASSERT_TRUE(bb.Resize(screen, 200, 100));
        // Half of 200 by 100. World y 50 falls on device y 50, which lets the tests compare ink
        // positions with the drawing point directly.
        bb.SetCenter(100, 50);
        bb.SetResolution(1, 1);  // world (x, y) is device (x, 100 - y)
        bb.Clear();
    }
    void TearDown() override { DeleteDC(screen); }
    HDC screen = nullptr;
    XBackBuffer bb{kBackBufferDIB};
};

TEST_F(BackBufferText, MeasureTextIsTheFreeTypeAdvanceSum)
{
    XTextStyle style;
    style.m_lfFont.lfHeight = 20;
    HDC mem = CreateCompatibleDC(nullptr);
    HFONT font = CreateFontIndirectA(&style.m_lfFont);
    // The metrics are read from the DC, so the font must be selected first; the file they name is
    // then the one FreeType opens for the expected sums.
    SelectObject(mem, font);
    tagXFontMetrics m;
    ASSERT_TRUE(GetFontMetricsOf(mem, &m));
    EXPECT_NE(m.strFile.find("LiberationMono"), std::string::npos) << m.strFile;
    for (const char* text : {"Hello, world", "W", "iiii", ""}) {
        SCOPED_TRACE(text);
        // Starting at -1 exposes a result that was not written. The empty text must set both:
        // width 0, yet still the full height of 20.
        double w = -1, h = -1;
        ASSERT_TRUE(XBackBuffer::MeasureText(style, screen, text, w, h));
        int cell = 0;
        // Widening char by char gives the right code points only for ASCII, so texts added to this
        // list must stay in that range.
        const std::u32string u(text, text + std::strlen(text));
        EXPECT_EQ(w, FreeTypeAdvanceSum(m.strFile, 20, u, cell));
        EXPECT_EQ(h, cell);
        EXPECT_EQ(h, 20);
    }
    // Deleting the DC first means the font is no longer selected anywhere when it is deleted.
    DeleteDC(mem);
    DeleteObject(font);
}

// CP949's converter reports the bad pair at the end after taking it whole:
// the step over a bad byte wrapped the count left below zero and the
// converter read on past the text.
TEST_F(BackBufferText, BadSequenceAtTheEndStopsTheDecode)
{
    ASSERT_EQ(GetAnsiCodePage(), "CP949");
    // The explicit length covers one '@', five control bytes and the final pair. That pair yields
    // nothing, while the six characters before it are kept.
    const std::string text("\x40\x17\x17\x17\x17\x17\xa2\xe8", 8);
    EXPECT_EQ(DecodeAnsiText(text.data(), static_cast<int>(text.size())), U"@\x17\x17\x17\x17\x17");
    // A lead byte with no trail byte is dropped too, whether it stands alone or follows good text.
    EXPECT_EQ(DecodeAnsiText("\xa2", 1), U"");
    EXPECT_EQ(DecodeAnsiText("A\xC7", 2), U"A");
}

TEST_F(BackBufferText, HangulComesFromNanumAndBadBytesFromNothing)
{
    ASSERT_EQ(GetAnsiCodePage(), "CP949");
    const std::u32string han = DecodeAnsiText("\xC7\xD1\xB1\xDB", 4);
    EXPECT_EQ(han, U"\uD55C\uAE00");
    EXPECT_TRUE(DecodeAnsiText("\xFF\xFF", 2).empty());
    XTextStyle style;
    style.m_lfFont.lfHeight = 24;
    double w = 0, h = 0;
    ASSERT_TRUE(XBackBuffer::MeasureText(style, screen, "\xFF\xFF", w, h));
    EXPECT_EQ(w, 0) << "bytes that do not convert measure nothing";
    ASSERT_TRUE(XBackBuffer::MeasureText(style, screen, "\xC7\xD1", w, h));
    EXPECT_GT(w, 10);
    // The glyph drawn is Nanum's: at one em size (a negative height) its
    // ink has the shape of the glyph drawn in NanumGothic itself.
    auto shape = [&](const char* face) {
        XTextStyle st;
        st.m_lfFont.lfHeight = -24;
        std::strcpy(st.m_lfFont.lfFaceName, face);
        // The lambda runs twice on the same buffer; without this the second shape would include
        // the first glyph.
        bb.Clear();
        bb.SetTextStyle(st, false, -24, RGB(0, 0, 0));
        bb.DrawText("\xC7\xD1", 10, 50);
        const RECT ink = InkBox(bb.GetDC(), 200, 100);
        // Dots are held relative to the ink's own corner and in row order, so a glyph placed at
        // another height in the cell still compares equal.
        std::vector<std::pair<int, int>> dots;
        for (int y = ink.top; y < ink.bottom; ++y)
            for (int x = ink.left; x < ink.right; ++x)
                if (GetPixel(bb.GetDC(), x, y) != RGB(255, 255, 255))
                    dots.push_back({x - ink.left, y - ink.top});
        return dots;
    };
    const auto viaFallback = shape("Courier New");
    // Two empty drawings would also be equal, so the comparison below means something only once
    // real ink is proved.
    EXPECT_GT(viaFallback.size(), 20u) << "Hangul drew nothing";
    EXPECT_EQ(viaFallback, shape("NanumGothic"));
}

TEST_F(BackBufferText, AlignmentAnchorsTheTextCell)
{
    XTextStyle style;
    bb.SetTextStyle(style, false, 20, RGB(0, 0, 0));
    double w = 0, h = 0;
    ASSERT_TRUE(XBackBuffer::MeasureText(style, screen, "MMMM", w, h));
    // Alignment 9: the cell's bottom-left corner at the point.
    bb.DrawText("MMMM", 50, 50);
    RECT ink = InkBox(bb.GetDC(), 200, 100);
    EXPECT_GE(ink.left, 50);
    EXPECT_LE(ink.right, 50 + w);
    EXPECT_GE(ink.top, 50 - h);
    EXPECT_LE(ink.bottom, 50);
    // Alignment 18: centred on the point.
    bb.Clear();
    // The style is read when it is set on the buffer, so the new alignment is followed by another
    // SetTextStyle.
    style.m_nAlignment = 18;
    bb.SetTextStyle(style, false, 20, RGB(0, 0, 0));
    bb.DrawText("MMMM", 100, 50);
    ink = InkBox(bb.GetDC(), 200, 100);
    EXPECT_NEAR((ink.left + ink.right) / 2.0, 100, 2.5);
    // The vertical tolerance is wider because capitals have no descenders, which puts the middle
    // of their ink above the middle of the cell.
    EXPECT_NEAR((ink.top + ink.bottom) / 2.0, 50, 4);
}

TEST(BackBufferTextThreads, TwoThreadsOwnBuffers)
{
    // No assertions run inside the threads: a failed Create or Resize leaves the flag at 0, and
    // the main thread reports it.
    auto work = [](int seed, int* inked) {
        HDC screen = CreateCompatibleDC(nullptr);
        XBackBuffer bb(kBackBufferDIB);
        if (bb.Create(screen, kBackBufferDIB) && bb.Resize(screen, 120, 40)) {
            bb.SetCenter(60, 20);
            bb.SetResolution(1, 1);
            XTextStyle style;
            style.m_lfFont.lfHeight = 12 + seed;
            for (int i = 0; i < 30; ++i) {
                bb.Clear();
                // Seed 0 asks for heights 12 to 16 and seed 3 for 15 to 19, so both threads use 15
                // and 16 while the rest differ.
                bb.SetTextStyle(style, false, 12 + seed + i % 5, RGB(0, 0, 0));
                bb.DrawText(i % 2 ? "abc \xC7\xD1" : "Text 123", 5, 35);
            }
            *inked = InkBox(bb.GetDC(), 120, 40).right > 0;
        }
        DeleteDC(screen);
    };
    int a = 0, b = 0;
    std::thread t1(work, 0, &a), t2(work, 3, &b);
    // Both joins must come before the flags are read, as the threads write to these locals.
    t1.join();
    t2.join();
    EXPECT_TRUE(a);
    EXPECT_TRUE(b);
}

}  // namespace
}  // namespace Veltrane::QOV
