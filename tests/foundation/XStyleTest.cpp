// The drawing styles and what the drawing layer makes of them.

#include "foundation/XStyle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace Veltrane::QOV;
using namespace Veltrane::QOV::Platform;

namespace {

/// 32 rows made of an 8-row tile repeated four times.
std::vector<uint32_t> Tiled(const uint32_t (&tile)[8])
{
    // Row r takes tile[r % 8], so rows 0, 8, 16 and 24 of a mask come from the same tile row.
    std::vector<uint32_t> rows;
    for (int r = 0; r < 32; ++r)
        rows.push_back(tile[r % 8]);
    return rows;
}

// Copies the mask out of the style, because EXPECT_EQ on two plain arrays would compare their
// addresses instead of their contents. The copy also serves as a snapshot that later calls on the
// style cannot change.
std::vector<uint32_t> Rows(const XFillStyle& f)
{
    return std::vector<uint32_t>(f.m_dwStipple, f.m_dwStipple + 32);
}

tagXPenInfo PenInfo(HPEN pen)
{
    tagXPenInfo info;
    // The check is EXPECT and not ASSERT, since a fatal gtest assertion can only be used in a
    // function that returns void. After a failure the caller still gets the info as it was
    // constructed.
    EXPECT_TRUE(GetPenInfo(pen, &info));
    return info;
}

/// A context over a 32-bit DIB section of w x h pixels.
struct Surface {
    Surface(int w, int h)
    {
        BITMAPINFO bmi{};
        bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        bmi.bmiHeader.biWidth = w;
        // A positive height makes the section bottom-up, with the lowest picture row first in
        // memory. Tests that compare Bytes() with an earlier Bytes() do not depend on that order.
        bmi.bmiHeader.biHeight = h;
        bmi.bmiHeader.biPlanes = 1;
        bmi.bmiHeader.biBitCount = 32;
        // The call stores the address of the pixel memory in bits. The bitmap owns that memory, so
        // bits is valid only until bm is deleted.
        bm = CreateDIBSection(nullptr, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
        dc = CreateCompatibleDC(nullptr);
        // The bitmap that the context came with is kept, because the destructor has to put it
        // back.
        old = SelectObject(dc, bm);
        // At four bytes a pixel the rows need no padding, so width times height times 4 is the
        // whole buffer: 40 x 30 gives 4800 bytes.
        bytes = static_cast<size_t>(w) * h * 4;
    }
    ~Surface()
    {
        // The order matters: GDI does not delete a bitmap that is still selected into a context,
        // so the old one goes back in first, and the context goes before the bitmap.
        SelectObject(dc, old);
        DeleteDC(dc);
        DeleteObject(bm);
    }
    // Returns a copy of the pixels, so a result taken before drawing stays as it was when the
    // context is drawn on later.
    std::vector<uint8_t> Bytes() const
    {
        const auto* p = static_cast<const uint8_t*>(bits);
        return std::vector<uint8_t>(p, p + bytes);
    }

    void* bits = nullptr;
    HBITMAP bm = nullptr;
    HDC dc = nullptr;
    HGDIOBJ old = nullptr;
    size_t bytes = 0;
};

}  // namespace

TEST(XStyle, Defaults)
{
    const XLineStyle line;
    EXPECT_EQ(line.m_wPattern, 0xFFFF);
    EXPECT_EQ(line.m_nScale, 1);
    EXPECT_EQ(line.GetJoinFlags(), 0);
    EXPECT_EQ(line.GetEndCapFlags(), 0);
    EXPECT_EQ(line.GetPenStyle(), ePenSolid);

    const XFillStyle fill;
    EXPECT_EQ(fill.GetStyle(), eFillSolid);
    // A new style has every mask bit set, which is the same mask that SetStipple(0) writes.
    EXPECT_EQ(Rows(fill), std::vector<uint32_t>(32, 0xFFFFFFFFu));

    const XTextStyle text;
    EXPECT_EQ(text.m_nAlignment, 9);
    const LOGFONTA& lf = text.m_lfFont;
    EXPECT_EQ(lf.lfHeight, 0);
    EXPECT_EQ(lf.lfWidth, 0);
    EXPECT_EQ(lf.lfEscapement, 0);
    EXPECT_EQ(lf.lfOrientation, 0);
    EXPECT_EQ(lf.lfWeight, 400);
    EXPECT_EQ(lf.lfItalic, 0);
    EXPECT_EQ(lf.lfUnderline, 0);
    EXPECT_EQ(lf.lfStrikeOut, 0);
    EXPECT_EQ(lf.lfCharSet, 1);
    EXPECT_EQ(lf.lfOutPrecision, 2);
    EXPECT_EQ(lf.lfClipPrecision, 1);
    EXPECT_EQ(lf.lfQuality, 0);
    EXPECT_EQ(lf.lfPitchAndFamily, 0);
    EXPECT_STREQ(lf.lfFaceName, "Courier New");
    // The rest of the face name is zero, so equal defaults are equal bytes.
    EXPECT_TRUE(XTextStyle() == text);
}

TEST(XStyle, CopiesKeepEveryField)
{
    // All four arguments differ from the defaults, so a field left out of the copy would show up
    // as a default value.
    XLineStyle line(0x1234, 3, int(PS_JOIN_MITER), int(PS_ENDCAP_FLAT));
    const XLineStyle lineCopy(line);
    EXPECT_TRUE(lineCopy == line);
    // The getters are read as well as operator==, so a flag field that both the copy and the
    // comparison ignored would still be noticed.
    EXPECT_EQ(lineCopy.GetJoinFlags(), int(PS_JOIN_MITER));
    EXPECT_EQ(lineCopy.GetEndCapFlags(), int(PS_ENDCAP_FLAT));

    XFillStyle fill;
    fill.m_nStyle = eFillPattern;
    // One changed row out of 32 is enough to tell a copied mask from a freshly built default one.
    fill.m_dwStipple[7] = 0x12345678;
    const XFillStyle fillCopy(fill);
    EXPECT_TRUE(fillCopy == fill);

    XTextStyle text;
    text.m_nAlignment = 34;
    text.m_lfFont.lfItalic = 1;
    std::strcpy(text.m_lfFont.lfFaceName, "Arial");
    XTextStyle textCopy(text);
    EXPECT_TRUE(textCopy == text);
    // Only the face name goes back to its default. The alignment 34 and the italic flag set above
    // have to survive the call.
    textCopy.SetDefaultFaceName();
    EXPECT_STREQ(textCopy.m_lfFont.lfFaceName, "Courier New");
    EXPECT_EQ(textCopy.m_nAlignment, 34);
    EXPECT_EQ(textCopy.m_lfFont.lfItalic, 1);
}

TEST(XStyle, StippleMaskOfEveryCode)
{
    const uint32_t kSolid[8] = {~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u};
    const uint32_t kHollow[8] = {};
    // The top bit of a word is the leftmost pixel, so 0x01010101 sets pixels 7, 15, 23 and 31.
    // Each following row moves them one pixel to the left, down to pixel 0 in row 7, which gives
    // lines rising to the right.
    const uint32_t kBDiagonal[8] = {0x01010101, 0x02020202, 0x04040404, 0x08080808,
                                    0x10101010, 0x20202020, 0x40404040, 0x80808080};
    const uint32_t kCross[8] = {0x01010101, ~0u, 0x01010101, 0x01010101,
                                0x01010101, 0x01010101, 0x01010101, 0x01010101};
    const uint32_t kDiagCross[8] = {0x81818181, 0x42424242, 0x24242424, 0x18181818,
                                    0x18181818, 0x24242424, 0x42424242, 0x81818181};
    const uint32_t kFDiagonal[8] = {0x80808080, 0x40404040, 0x20202020, 0x10101010,
                                    0x08080808, 0x04040404, 0x02020202, 0x01010101};
    // Only row 1 of the tile is set, the same row that is full in the cross.
    const uint32_t kHorizontal[8] = {0, ~0u, 0, 0, 0, 0, 0, 0};
    const uint32_t kVertical[8] = {0x01010101, 0x01010101, 0x01010101, 0x01010101,
                                   0x01010101, 0x01010101, 0x01010101, 0x01010101};
    struct Case {
        const char* label;
        int code;
        // A reference to the array keeps its length of 8 in the type, which Tiled needs for its
        // parameter. A pointer would not bind to it.
        const uint32_t (&tile)[8];
    };
    const Case kCases[] = {
        {"0 solid", 0, kSolid},          {"1 hollow", 1, kHollow},
        {"2 rising", 2, kBDiagonal},     {"3 cross", 3, kCross},
        {"4 diagonal cross", 4, kDiagCross}, {"5 falling", 5, kFDiagonal},
        {"6 horizontal", 6, kHorizontal}, {"7 vertical", 7, kVertical},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        XFillStyle f;
        // 1024 is none of the codes in the table, so SetStipple storing its argument in m_nStyle
        // would be seen in the check below.
        f.m_nStyle = 1024;
        f.SetStipple(c.code);
        EXPECT_EQ(Rows(f), Tiled(c.tile));
        EXPECT_EQ(f.GetStyle(), 1024);  // the code field is not touched
    }
    // Rows 1, 9, 17 and 25 of the cross are full lines.
    XFillStyle cross;
    cross.SetStipple(3);
    for (int r = 0; r < 32; ++r)
        EXPECT_EQ(cross.m_dwStipple[r], (r == 1 || r == 9 || r == 17 || r == 25) ? ~0u : 0x01010101u) << r;
    // Other codes keep the caller's mask.
    for (int code : {8, 1024, -1, 99}) {
        SCOPED_TRACE(code);
        XFillStyle f;
        // The default mask is all ones, so without this mark a call that wrongly wrote the solid
        // mask would go unnoticed.
        f.m_dwStipple[5] = 0xDEADBEEF;
        const std::vector<uint32_t> before = Rows(f);
        f.SetStipple(code);
        EXPECT_EQ(Rows(f), before);
    }
}

TEST(XStyle, StippleShowsThePictureOfItsHatchBrush)
{
    // Codes 0 and 1 are left out because they give a solid and a hollow brush, which have no hatch
    // to compare.
    for (int code = 2; code <= 7; ++code) {
        SCOPED_TRACE(code);
        XFillStyle f;
        f.m_nStyle = code;
        f.SetStipple(code);
        HBRUSH brush = nullptr;
        f.CreateGdiBrush(&brush, RGB(255, 0, 0), RGB(0, 0, 255));
        ASSERT_NE(brush, nullptr);
        tagXBrushInfo info;
        ASSERT_TRUE(GetBrushInfo(brush, &info));
        ASSERT_EQ(info.brush.lbStyle, BS_HATCHED);
        uint8_t rows[8];
        ASSERT_TRUE(GetHatchPattern(static_cast<int>(info.brush.lbHatch), rows));
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                // Both sides count pixels from the top bit, the mask in a 32-bit word and the
                // hatch in a byte that repeats. For x = 9 the mask bit is 22 and the hatch bit is
                // 6, the same place within its byte.
                const bool mask = (f.m_dwStipple[y] & (0x80000000u >> x)) != 0;
                const bool hatch = (rows[y % 8] & (0x80u >> (x % 8))) != 0;
                ASSERT_EQ(mask, hatch) << x << "," << y;
            }
        DeleteObject(brush);
    }
}

TEST(XStyle, PenStyleOfEveryPattern)
{
    struct Case {
        const char* label;
        uint16_t pattern;
        int32_t scale;
        int expected;
    };
    // A named style needs both its exact pattern and scale 1. 0xCCCC is ePenDot at scale 1 and
    // ePenUserDefined at scale 2, and even pattern 0 stops being ePenNull when the scale is 0.
    const Case kCases[] = {
        {"solid", 0xFFFF, 1, ePenSolid},
        {"dash", 0xFFF0, 1, ePenDash},
        {"dot", 0xCCCC, 1, ePenDot},
        {"dash-dot", 0xFC30, 1, ePenDashDot},
        {"dash-dot-dot", 0xFCCC, 1, ePenDashDotDot},
        {"null", 0x0000, 1, ePenNull},
        {"other pattern", 0xF0F0, 1, ePenUserDefined},
        {"solid at scale 2", 0xFFFF, 2, ePenUserDefined},
        {"dot at scale 2", 0xCCCC, 2, ePenUserDefined},
        {"null at scale 0", 0x0000, 0, ePenUserDefined},
        {"dash at scale -1", 0xFFF0, -1, ePenUserDefined},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(XLineStyle(c.pattern, c.scale).GetPenStyle(), c.expected);
    }
}

TEST(XStyle, PensOfTheStockPatterns)
{
    const int join = int(PS_JOIN_BEVEL);
    // Square caps are asked for in every case, but only the solid pens are expected to keep them.
    // On a wide dashed pen they would close the gaps: at width 4 each end grows by 2, which fills
    // a gap of 4.
    const int cap = int(PS_ENDCAP_SQUARE);
    const COLORREF colour = RGB(10, 20, 30);
    struct Case {
        const char* label;
        uint16_t pattern;
        int width;
        bool extended;
        uint32_t style;
        // The width found in the finished pen. It is kept apart from the requested width because
        // -2 is expected to read back as 0.
        uint32_t widthRead;
        std::vector<uint32_t> entries;
    };
    // The style word shared by the wide dashed pens. The next test spells out the same flags by
    // name, there with a miter join.
    const uint32_t user = PS_JOIN_BEVEL | 0x10207;
    // Width decides the kind of pen: at 0 the stock patterns give plain pens without entries,
    // above 0 all but the null pattern give extended ones. The entries are not the bit runs
    // multiplied by the width. 0xFFF0 has runs of 12 and 4, which the rule for user-defined pens
    // would turn into 48 and 16 at width 4, while 12 and 4 are expected here.
    const Case kCases[] = {
        {"solid, width 0", 0xFFFF, 0, false, PS_JOIN_BEVEL | PS_ENDCAP_SQUARE | PS_GEOMETRIC, 0, {}},
        {"solid, width 4", 0xFFFF, 4, true, PS_JOIN_BEVEL | PS_ENDCAP_SQUARE | PS_GEOMETRIC, 4, {}},
        {"dash, width 0", 0xFFF0, 0, false, PS_DASH, 0, {}},
        {"dash, width 4", 0xFFF0, 4, true, user, 4, {12, 4}},
        {"dot, width 0", 0xCCCC, 0, false, PS_JOIN_BEVEL | PS_ENDCAP_FLAT | PS_DOT, 0, {}},
        {"dot, width 4", 0xCCCC, 4, true, user, 4, {4, 4}},
        {"dash-dot, width 0", 0xFC30, 0, false, PS_JOIN_BEVEL | PS_ENDCAP_FLAT | PS_DASHDOT, 0, {}},
        {"dash-dot, width 4", 0xFC30, 4, true, user, 4, {12, 8, 4, 8}},
        {"dash-dot-dot, width 0", 0xFCCC, 0, false, PS_JOIN_BEVEL | PS_ENDCAP_FLAT | PS_DASHDOTDOT, 0, {}},
        {"dash-dot-dot, width 4", 0xFCCC, 4, true, user, 4, {12, 4, 4, 4, 4, 4}},
        {"null, width 0", 0x0000, 0, false, PS_NULL, 0, {}},
        {"null, width 4", 0x0000, 4, false, PS_NULL, 4, {}},
        {"negative width counts as 0", 0xFFF0, -2, false, PS_DASH, 0, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        const XLineStyle style(c.pattern, 1, join, cap);
        HPEN pen = nullptr;
        style.CreateGdiPen(colour, c.width, &pen);
        ASSERT_NE(pen, nullptr);
        const tagXPenInfo info = PenInfo(pen);
        EXPECT_EQ(info.bExtended, c.extended);
        EXPECT_EQ(info.dwStyle, c.style);
        EXPECT_EQ(info.dwWidth, c.widthRead);
        EXPECT_EQ(info.brush.lbStyle, BS_SOLID);
        // The colour is checked for the null pens too, although they draw nothing.
        EXPECT_EQ(info.brush.lbColor, colour);
        EXPECT_EQ(info.styleEntries, c.entries);
        DeleteObject(pen);
    }
}

TEST(XStyle, UserDefinedPensFromTheRunsOfThePattern)
{
    struct Case {
        const char* label;
        uint16_t pattern;
        int32_t scale;
        int width;
        std::vector<uint32_t> lengths;
    };
    // Each length is a run of equal bits times the scale times the width, where a width of 0 and a
    // scale below 1 count as 1. 0xF0F0 at scale 2 and width 3 gives 4 * 2 * 3 = 24 for each run.
    // The pattern is first shifted until its top bit is set, because the entries of a pen start
    // with a dash and not with a gap. In the last case 16 * INT32_MAX * 1000 does not fit in 32
    // bits, so the length stays at the maximum.
    const Case kCases[] = {
        {"0xF0F0, scale 2, width 3", 0xF0F0, 2, 3, {24, 24, 24, 24}},
        {"0x0F0F shifts to 0xF0F0", 0x0F0F, 1, 0, {4, 4, 4, 4}},
        {"0x8000 is 1 and 15", 0x8000, 1, 0, {1, 15}},
        {"solid at scale 2", 0xFFFF, 2, 5, {160}},
        {"width 0 uses the scale alone", 0xCCCC, 3, 0, {6, 6, 6, 6, 6, 6, 6, 6}},
        {"0x0001 shifts to 0x8000", 0x0001, 2, 1, {2, 30}},
        {"alternating bits give 16 runs", 0xAAAA, 1, 0,
         {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
        // A scale read from a file may be 0 or negative: it counts as 1.
        {"scale 0 counts as 1", 0xF0F0, 0, 2, {8, 8, 8, 8}},
        {"negative scale counts as 1", 0xFF00, -7, 1, {8, 8}},
        {"huge lengths stop at the largest", 0xFFFF, INT32_MAX, 1000, {0xFFFFFFFFu}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        const XLineStyle style(c.pattern, c.scale, int(PS_JOIN_MITER), int(PS_ENDCAP_SQUARE));
        // Guards the table: a row with a stock pattern at scale 1 would take the other path of
        // CreateGdiPen and test nothing about runs.
        ASSERT_EQ(style.GetPenStyle(), ePenUserDefined);
        HPEN pen = nullptr;
        style.CreateGdiPen(RGB(1, 2, 3), c.width, &pen);
        ASSERT_NE(pen, nullptr);
        const tagXPenInfo info = PenInfo(pen);
        // Unlike the stock patterns, a user-defined pattern gives an extended pen even at width 0,
        // since only such a pen can carry the entries.
        EXPECT_TRUE(info.bExtended);
        // The style was built with square caps, and the pen is still expected to have flat ones.
        // The join is kept as given.
        EXPECT_EQ(info.dwStyle, PS_JOIN_MITER | PS_GEOMETRIC | PS_ENDCAP_FLAT | PS_USERSTYLE);
        EXPECT_EQ(info.dwWidth, static_cast<uint32_t>(c.width));
        EXPECT_EQ(info.styleEntries, c.lengths);
        DeleteObject(pen);
    }
    // Pattern 0 at a scale other than 1 is a null pen of the width.
    HPEN none = nullptr;
    // Pattern 0 has no set bit that could be shifted to the front, so there is no dash to start
    // the entries with.
    XLineStyle(0, 2).CreateGdiPen(RGB(1, 2, 3), 6, &none);
    ASSERT_NE(none, nullptr);
    const tagXPenInfo info = PenInfo(none);
    EXPECT_EQ(info.dwStyle, PS_NULL);
    EXPECT_EQ(info.dwWidth, 6u);
    DeleteObject(none);
}

TEST(XStyle, BrushesOfEveryCode)
{
    struct Case {
        const char* label;
        int code;
        uint32_t brushStyle;
        int hatch;
    };
    // The codes are not the Windows hatch numbers: code 6 has to become HS_HORIZONTAL, which is 0.
    // Codes without a brush of their own, such as 8 and 77, fall back to a solid brush.
    const Case kCases[] = {
        {"solid", 0, BS_SOLID, 0},
        {"hollow", 1, BS_HOLLOW, 0},
        {"2 backward diagonal", 2, BS_HATCHED, HS_BDIAGONAL},
        {"3 cross", 3, BS_HATCHED, HS_CROSS},
        {"4 diagonal cross", 4, BS_HATCHED, HS_DIAGCROSS},
        {"5 forward diagonal", 5, BS_HATCHED, HS_FDIAGONAL},
        {"6 horizontal", 6, BS_HATCHED, HS_HORIZONTAL},
        {"7 vertical", 7, BS_HATCHED, HS_VERTICAL},
        {"8 transparent stipple", 8, BS_SOLID, 0},
        {"unknown", 77, BS_SOLID, 0},
        {"pattern", 1024, BS_DIBPATTERNPT, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        XFillStyle f;
        // Only the code is set and SetStipple is not called, so the kind of brush has to follow
        // from m_nStyle alone.
        f.m_nStyle = c.code;
        HBRUSH brush = nullptr;
        f.CreateGdiBrush(&brush, RGB(200, 100, 50), RGB(1, 2, 3));
        ASSERT_NE(brush, nullptr);
        tagXBrushInfo info;
        ASSERT_TRUE(GetBrushInfo(brush, &info));
        EXPECT_EQ(info.brush.lbStyle, c.brushStyle);
        if (c.brushStyle == BS_HATCHED) {
            EXPECT_EQ(info.brush.lbHatch, static_cast<uintptr_t>(c.hatch));
        }
        // Hollow and pattern brushes are skipped, because lbColor holds no foreground colour
        // there. The next test reads the value that a pattern brush keeps in it.
        if (c.brushStyle == BS_SOLID || c.brushStyle == BS_HATCHED) {
            EXPECT_EQ(info.brush.lbColor, RGB(200, 100, 50));
        }
        DeleteObject(brush);
    }
}

TEST(XStyle, PatternBrushIsAPacked24BitDib)
{
    XFillStyle f;
    f.m_nStyle = eFillPattern;
    // The default mask is all ones, so it is cleared first. The two opposite corners set
    // afterwards would reveal a picture flipped in either direction.
    for (int r = 0; r < 32; ++r)
        f.m_dwStipple[r] = 0;
    f.m_dwStipple[0] = 0x80000000u;   // top-left pixel
    f.m_dwStipple[31] = 0x00000001u;  // bottom-right pixel
    const COLORREF fore = RGB(0x10, 0x20, 0x30);
    const COLORREF back = RGB(0xA0, 0xB0, 0xC0);
    HBRUSH brush = nullptr;
    f.CreateGdiBrush(&brush, fore, back);
    ASSERT_NE(brush, nullptr);
    tagXBrushInfo info;
    ASSERT_TRUE(GetBrushInfo(brush, &info));
    EXPECT_EQ(info.brush.lbColor, DIB_RGB_COLORS);
    // A 40-byte header is followed by 32 rows of 32 pixels at 3 bytes each. A row of 96 bytes is
    // already a multiple of four, so there is no padding, and the total is 3112.
    ASSERT_EQ(info.packedDib.size(), 40u + 32u * 96u);
    BITMAPINFOHEADER h;
    // The header is copied out because packedDib is a plain byte buffer, which should not be read
    // through a pointer to a structure.
    std::memcpy(&h, info.packedDib.data(), sizeof h);
    EXPECT_EQ(h.biSize, 40u);
    EXPECT_EQ(h.biWidth, 32);
    EXPECT_EQ(h.biHeight, 32);
    EXPECT_EQ(h.biPlanes, 1);
    EXPECT_EQ(h.biBitCount, 24);
    EXPECT_EQ(h.biCompression, BI_RGB);
    EXPECT_EQ(h.biSizeImage, 0u);
    EXPECT_EQ(h.biXPelsPerMeter, 0);
    EXPECT_EQ(h.biClrUsed, 0u);
    // First stored row is mask row 31: its last pixel is the fore colour.
    const uint8_t* firstRow = info.packedDib.data() + 40;
    EXPECT_EQ(firstRow[0], 0xC0);  // blue of the back colour
    EXPECT_EQ(firstRow[1], 0xB0);
    EXPECT_EQ(firstRow[2], 0xA0);
    // Pixel 31 starts at byte 31 * 3 = 93. The bytes of a pixel are stored blue, green, red, so
    // RGB(0x10, 0x20, 0x30) reads as 0x30, 0x20, 0x10.
    EXPECT_EQ(firstRow[93], 0x30);
    EXPECT_EQ(firstRow[94], 0x20);
    EXPECT_EQ(firstRow[95], 0x10);
    // The last stored row begins 31 * 96 = 2976 bytes after the header. It is mask row 0, whose
    // first pixel is set.
    const uint8_t* lastRow = info.packedDib.data() + 40 + 31 * 96;
    EXPECT_EQ(lastRow[0], 0x30);
    EXPECT_EQ(lastRow[2], 0x10);
    // Decoded: row y of the pattern is mask row y, bit 31 - x is pixel x.
    ASSERT_EQ(info.pattern.size(), 1024u);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const bool set = (f.m_dwStipple[y] & (0x80000000u >> x)) != 0;
            ASSERT_EQ(info.pattern[y * 32 + x], set ? fore : back) << x << "," << y;
        }
    DeleteObject(brush);

    // An all-clear mask paints the back colour only.
    XFillStyle clear;
    clear.m_nStyle = eFillPattern;
    // Only the mask is emptied. The code stays eFillPattern, so the brush is still built from the
    // mask instead of becoming a hollow one.
    clear.SetStipple(eFillHollow);
    clear.CreateGdiBrush(&brush, fore, back);
    ASSERT_TRUE(GetBrushInfo(brush, &info));
    EXPECT_EQ(info.pattern, std::vector<COLORREF>(1024, back));
    DeleteObject(brush);
}

TEST(XStyle, FontConversionWritesHeightAndEscapement)
{
    struct Case {
        const char* label;
        int height;
        int32_t expected;
    };
    // Height 0 is replaced because GDI reads an lfHeight of 0 as a request for its default size.
    // Negative heights pass through with their sign.
    const Case kCases[] = {{"0 becomes 1", 0, 1}, {"positive", 24, 24}, {"negative", -13, -13}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        XTextStyle text;
        // Orientation and escapement start out different, so the 450 expected below can only have
        // been copied from the orientation over the 10.
        text.m_lfFont.lfOrientation = 450;
        text.m_lfFont.lfEscapement = 10;
        text.m_lfFont.lfWeight = 700;
        HFONT font = nullptr;
        text.CreateGdiFont(c.height, &font);
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(text.m_lfFont.lfHeight, c.expected);  // the style keeps it
        EXPECT_EQ(text.m_lfFont.lfEscapement, 450);
        LOGFONTA lf{};
        ASSERT_TRUE(GetFontInfo(font, &lf));
        // All bytes are compared, including those after the end of the face name, so the font must
        // have been made from the style's structure as it stands after the call.
        EXPECT_EQ(std::memcmp(&lf, &text.m_lfFont, sizeof lf), 0);
        DeleteObject(font);
    }
}

TEST(XStyle, XorRectangleTwiceRestoresTheDib)
{
    struct Case {
        const char* label;
        bool useStyle;
        XLineStyle style;
        int width;
    };
    const Case kCases[] = {
        {"no style: dotted", false, XLineStyle(), 0},
        {"solid, width 0", true, XLineStyle(), 0},
        {"solid, width 3", true, XLineStyle(0xFFFF, 1, 0, int(PS_ENDCAP_SQUARE)), 3},
        {"dash-dot, width 2", true, XLineStyle(0xFC30, 1), 2},
        {"user pattern, width 0", true, XLineStyle(0xF0F0, 2), 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        Surface s(40, 30);
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x)
                SetPixel(s.dc, x, y, RGB(x * 5, y * 7, 99));
        // A mode that is not the default one, so that a function leaving its own mode or resetting
        // to the default would be caught.
        SetROP2(s.dc, R2_MERGEPEN);
        HGDIOBJ pen = GetCurrentObject(s.dc, OBJ_PEN);
        const std::vector<uint8_t> before = s.Bytes();
        const XLineStyle* style = c.useStyle ? &c.style : nullptr;
        XDrawXorRectangle(s.dc, style, RGB(0xFF, 0x80, 0x01), 5, 4, 33, 25, c.width);
        // Without this check a call that drew nothing would pass the restore test below.
        EXPECT_NE(s.Bytes(), before);
        EXPECT_EQ(GetROP2(s.dc), R2_MERGEPEN);
        EXPECT_EQ(GetCurrentObject(s.dc, OBJ_PEN), pen);
        // XOR undoes itself only if the second call touches the same pixels the same number of
        // times, so all arguments have to be repeated exactly.
        XDrawXorRectangle(s.dc, style, RGB(0xFF, 0x80, 0x01), 5, 4, 33, 25, c.width);
        EXPECT_EQ(s.Bytes(), before);
    }
}

TEST(XStyle, XorRectangleOutlineIsClosed)
{
    // A solid one-pixel outline: every edge pixel once, corners included,
    // nothing inside.
    Surface s(12, 10);
    XLineStyle solid;
    // The section starts out black, so one XOR with white leaves a pixel white and a second one
    // turns it black again. A corner drawn by two sides would therefore fail.
    XDrawXorRectangle(s.dc, &solid, RGB(255, 255, 255), 2, 1, 9, 7, 0);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 12; ++x) {
            // The right and bottom coordinates belong to the outline: columns 2 to 9 and rows 1 to
            // 7 make 2 * 8 + 2 * 5 = 26 edge pixels.
            const bool edge = (x >= 2 && x <= 9 && (y == 1 || y == 7)) || (y >= 1 && y <= 7 && (x == 2 || x == 9));
            ASSERT_EQ(GetPixel(s.dc, x, y), edge ? RGB(255, 255, 255) : RGB(0, 0, 0)) << x << "," << y;
        }
    XDrawXorRectangle(nullptr, &solid, 0, 0, 0, 1, 1, 0);  // no context: nothing happens
}
