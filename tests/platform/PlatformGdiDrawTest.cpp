// Pixels of the drawing layer: raster operations, lines and fills.

#include "platform/gdi/PlatformGdi.h"
#include "platform/gdi/PlatformGdiBlit.h"
#include "platform/gdi/PlatformGdiRegion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace Veltrane::QOV::Platform;

namespace {

/// A memory context over a fresh 32-bit DIB section.
class Surface {
public:
    // The positive height makes the rows run bottom-up in memory. The drawing tests address pixels
    // through GetPixel and SetPixel, where y = 0 is the top row, so only Bytes exposes that order.
    // The new section starts as zeroes, which is why tests can treat colour 0 as "not drawn".
    Surface(int w, int h) : m_w(w), m_h(h)
    {
        BITMAPINFO bmi{};
        bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        bmi.bmiHeader.biWidth = w;
        bmi.bmiHeader.biHeight = h;
        bmi.bmiHeader.biPlanes = 1;
        bmi.bmiHeader.biBitCount = 32;
        m_bm = CreateDIBSection(nullptr, &bmi, DIB_RGB_COLORS, &m_bits, nullptr, 0);
        m_dc = CreateCompatibleDC(nullptr);
        // SelectObject hands back the bitmap the context came with; the destructor needs it to
        // free m_bm from the context.
        m_old = SelectObject(m_dc, m_bm);
    }
    ~Surface()
    {
        // A bitmap must not be deleted while a context still holds it, so the old one goes back in
        // first, then the context goes, then the bitmap.
        SelectObject(m_dc, m_old);
        DeleteDC(m_dc);
        DeleteObject(m_bm);
    }
    // The class owns its context and bitmap; a copy would delete the same handles a second time.
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    HDC dc() const { return m_dc; }
    // A snapshot of the raw memory, so it stays as it was while drawing goes on. At 32 bits a row
    // has no padding, so w * h * 4 is the exact size. The fourth byte of each pixel is included,
    // which GetPixel does not show.
    std::vector<uint8_t> Bytes() const
    {
        const auto* p = static_cast<const uint8_t*>(m_bits);
        return std::vector<uint8_t>(p, p + static_cast<size_t>(m_w) * m_h * 4);
    }
    /// Pixels that differ from `c`.
    std::set<std::pair<int, int>> Except(COLORREF c) const
    {
        std::set<std::pair<int, int>> out;
        // On an untouched surface Except(0) is empty, so after drawing it gives the set of lit
        // pixels. Drawing in black on such a surface would not be noticed.
        for (int y = 0; y < m_h; ++y)
            for (int x = 0; x < m_w; ++x)
                if (GetPixel(m_dc, x, y) != c)
                    out.insert({x, y});
        return out;
    }
    void Fill(COLORREF c)
    {
        for (int y = 0; y < m_h; ++y)
            for (int x = 0; x < m_w; ++x)
                SetPixel(m_dc, x, y, c);
    }
    /// One line in a pen of its own.
    void Line(HPEN pen, int x1, int y1, int x2, int y2)
    {
        // The pen is selected for this one line and the former one is put back, so the caller may
        // delete its pen right after the call. Selecting it anew for each line also means that a
        // dash pattern carried between lines needs separate LineTo calls instead.
        HGDIOBJ old = SelectObject(m_dc, pen);
        MoveToEx(m_dc, x1, y1, nullptr);
        LineTo(m_dc, x2, y2);
        SelectObject(m_dc, old);
    }

private:
    int m_w, m_h;
    void* m_bits = nullptr;
    HBITMAP m_bm = nullptr;
    HDC m_dc = nullptr;
    HGDIOBJ m_old = nullptr;
};

using Pixels = std::set<std::pair<int, int>>;

}  // namespace

TEST(PlatformGdiDraw, EveryRasterOperation)
{
    // Destination 0b1100 pattern against pen 0b1010 in the low bits of red.
    struct Case {
        const char* label;
        int rop;
        // Worked out bit by bit: for masknotpen, the inverted pen 0x55 and the destination 0xCC
        // give 0x44; for mergepennot, the pen 0xAA or the inverted destination 0x33 gives 0xBB.
        uint8_t expected;  // result on (pen 0xAA, destination 0xCC)
    };
    // The two operands hold all four pairings of a pen bit and a destination bit in each nibble,
    // so the sixteen operations give sixteen different results and no two can be mistaken for each
    // other.
    const Case kCases[] = {
        {"black", R2_BLACK, 0x00},          {"notmergepen", R2_NOTMERGEPEN, 0x11},
        {"masknotpen", R2_MASKNOTPEN, 0x44}, {"notcopypen", R2_NOTCOPYPEN, 0x55},
        {"maskpennot", R2_MASKPENNOT, 0x22}, {"not", R2_NOT, 0x33},
        {"xorpen", R2_XORPEN, 0x66},         {"notmaskpen", R2_NOTMASKPEN, 0x77},
        {"maskpen", R2_MASKPEN, 0x88},       {"notxorpen", R2_NOTXORPEN, 0x99},
        {"nop", R2_NOP, 0xCC},               {"mergenotpen", R2_MERGENOTPEN, 0xDD},
        {"copypen", R2_COPYPEN, 0xAA},       {"mergepennot", R2_MERGEPENNOT, 0xBB},
        {"mergepen", R2_MERGEPEN, 0xEE},     {"white", R2_WHITE, 0xFF},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        Surface s(2, 1);
        // Red, green and blue hold the same value here and in the pen, so the result does not
        // hinge on the order of the channels.
        s.Fill(RGB(0xCC, 0xCC, 0xCC));
        HPEN pen = CreatePen(PS_SOLID, 0, RGB(0xAA, 0xAA, 0xAA));
        SetROP2(s.dc(), c.rop);
        s.Line(pen, 0, 0, 1, 0);  // one pixel: the end is left out
        EXPECT_EQ(GetPixel(s.dc(), 0, 0), RGB(c.expected, c.expected, c.expected));
        // The second pixel is the line's end point and must keep the destination colour whatever
        // the operation, even for black and white.
        EXPECT_EQ(GetPixel(s.dc(), 1, 0), RGB(0xCC, 0xCC, 0xCC));
        DeleteObject(pen);
    }
}

TEST(PlatformGdiDraw, ThinLinesLeaveOutTheirEndPoint)
{
    struct Case {
        const char* label;
        int x1, y1, x2, y2;
        Pixels expected;
    };
    // In the shallow case y moves half a pixel per column, so (0,0) to (4,2) rounds to rows 0, 0,
    // 1, 1. Walked from (4,2) the same ties favour row 2 first, giving rows 2, 2, 1, 1: the two
    // directions light different pixels. In the steep case the x offsets 0, 1/3 and 2/3 round to
    // 0, 0 and 1.
    const Case kCases[] = {
        {"horizontal", 1, 1, 4, 1, {{1, 1}, {2, 1}, {3, 1}}},
        {"leftwards", 4, 1, 1, 1, {{4, 1}, {3, 1}, {2, 1}}},
        {"vertical", 2, 0, 2, 3, {{2, 0}, {2, 1}, {2, 2}}},
        {"diagonal", 0, 0, 3, 3, {{0, 0}, {1, 1}, {2, 2}}},
        {"anti-diagonal", 3, 0, 0, 3, {{3, 0}, {2, 1}, {1, 2}}},
        // Offsets 0, 0.5, 1, 1.5: ties go to the pixel nearer the start.
        {"shallow with ties", 0, 0, 4, 2, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
        {"shallow with ties backwards", 4, 2, 0, 0, {{4, 2}, {3, 2}, {2, 1}, {1, 1}}},
        {"steep", 0, 0, 1, 3, {{0, 0}, {0, 1}, {1, 2}}},
        {"a point draws nothing", 2, 2, 2, 2, {}},
        {"partly outside", -2, 1, 2, 1, {{0, 1}, {1, 1}}},
    };
    HPEN pen = CreatePen(PS_SOLID, 0, RGB(255, 0, 0));
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        // A new surface for each case, so that Except sees the pixels of one line alone.
        Surface s(6, 6);
        s.Line(pen, c.x1, c.y1, c.x2, c.y2);
        EXPECT_EQ(s.Except(0), c.expected);
    }
    DeleteObject(pen);
}

TEST(PlatformGdiDraw, HugeCoordinatesAreClippedNotWalked)
{
    // A line across the whole 32-bit range lights the same pixels as its
    // visible part and returns at once (the steps outside are never visited).
    HPEN pen = CreatePen(PS_SOLID, 0, RGB(0, 0, 255));
    Surface s(16, 16);
    // The span is 4294967295 columns, more than a signed 32-bit difference can hold, so the
    // clipping has to compute in a wider type.
    s.Line(pen, INT32_MIN, 5, INT32_MAX, 5);
    Pixels row;
    for (int x = 0; x < 16; ++x)
        row.insert({x, 5});
    EXPECT_EQ(s.Except(0), row);

    Surface t(16, 16);
    // Each difference is 2000000000, which still fits in 32 bits, but doubling it does not. The
    // slope is exactly 1, so clipping must enter the surface at (0,0) without any rounding drift.
    t.Line(pen, -1000000000, -1000000000, 1000000000, 1000000000);
    Pixels diagonal;
    for (int i = 0; i < 16; ++i)
        diagonal.insert({i, i});
    EXPECT_EQ(t.Except(0), diagonal);
    DeleteObject(pen);
}

TEST(PlatformGdiDraw, CosmeticDotsAndOpaqueGaps)
{
    // A dot is three pixels on and three off, a period of six: over twelve pixels that lights 0 to
    // 2 and 6 to 8.
    HPEN dot = CreatePen(PS_DOT, 0, RGB(255, 0, 0));
    {
        Surface s(12, 1);
        SetBkMode(s.dc(), TRANSPARENT);
        s.Line(dot, 0, 0, 12, 0);
        EXPECT_EQ(s.Except(0), (Pixels{{0, 0}, {1, 0}, {2, 0}, {6, 0}, {7, 0}, {8, 0}}));
    }
    {
        Surface s(12, 1);
        // The background mode is left at its default, opaque, so only the colour is set here.
        SetBkColor(s.dc(), RGB(0, 255, 0));
        s.Line(dot, 0, 0, 12, 0);  // opaque: the gaps take the background colour
        for (int x = 0; x < 12; ++x)
            EXPECT_EQ(GetPixel(s.dc(), x, 0), (x % 6) < 3 ? RGB(255, 0, 0) : RGB(0, 255, 0)) << x;
    }
    {
        // The dashes run on from one line to the next.
        Surface s(12, 1);
        SetBkMode(s.dc(), TRANSPARENT);
        // The pen stays selected over both LineTo calls and the position is not set again. The
        // first line uses two pixels of the dash, so the second begins with its third at x = 2.
        // Had the pattern started over there, pixels 2 to 4 and 8 to 10 would be lit.
        HGDIOBJ old = SelectObject(s.dc(), dot);
        MoveToEx(s.dc(), 0, 0, nullptr);
        LineTo(s.dc(), 2, 0);
        LineTo(s.dc(), 12, 0);
        SelectObject(s.dc(), old);
        EXPECT_EQ(s.Except(0), (Pixels{{0, 0}, {1, 0}, {2, 0}, {6, 0}, {7, 0}, {8, 0}}));
    }
    DeleteObject(dot);
}

TEST(PlatformGdiDraw, UserDashesOfAThinGeometricPen)
{
    const LOGBRUSH lb{BS_SOLID, RGB(255, 255, 255), 0};
    // Lengths alternate between dash and gap: two on, one off, one on, three off. The period is 7,
    // so the 14 pixels hold it twice, lighting 0, 1, 3 and then 7, 8, 10.
    const uint32_t runs[] = {2, 1, 1, 3};
    HPEN pen = ExtCreatePen(PS_GEOMETRIC | PS_ENDCAP_FLAT | PS_USERSTYLE, 0, &lb, 4, runs);
    ASSERT_NE(pen, nullptr);
    Surface s(14, 1);
    s.Line(pen, 0, 0, 14, 0);  // geometric gaps stay untouched, even when opaque
    EXPECT_EQ(s.Except(0), (Pixels{{0, 0}, {1, 0}, {3, 0}, {7, 0}, {8, 0}, {10, 0}}));
    DeleteObject(pen);
}

TEST(PlatformGdiDraw, WideLinesAndTheirCaps)
{
    const LOGBRUSH lb{BS_SOLID, RGB(255, 255, 255), 0};
    struct Case {
        const char* label;
        uint32_t cap;
        int minX, maxX;
    };
    // Width 3 reaches 1.5 to either side of y = 4, which is rows 3 to 5. Flat ends light columns 4
    // to 9, the end column 10 left out. Square ends add 1.5 at both ends, from 2.5 to 11.5, which
    // is columns 3 to 11.
    const Case kCases[] = {
        {"flat", PS_ENDCAP_FLAT, 4, 9},
        {"square", PS_ENDCAP_SQUARE, 3, 11},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        HPEN pen = ExtCreatePen(PS_GEOMETRIC | c.cap, 3, &lb, 0, nullptr);
        ASSERT_NE(pen, nullptr);
        Surface s(14, 9);
        s.Line(pen, 4, 4, 10, 4);
        Pixels expected;
        for (int y = 3; y <= 5; ++y)
            for (int x = c.minX; x <= c.maxX; ++x)
                expected.insert({x, y});
        EXPECT_EQ(s.Except(0), expected);
        DeleteObject(pen);
    }
    // Round caps reach half the width beyond both ends on the axis only.
    HPEN round = ExtCreatePen(PS_GEOMETRIC | PS_ENDCAP_ROUND, 5, &lb, 0, nullptr);
    Surface s(20, 9);
    s.Line(round, 6, 4, 12, 4);
    const Pixels lit = s.Except(0);
    // Half the width is 2.5, so the caps run from 3.5 to 14.5 on the axis: column 4 is lit and
    // column 3 is not. The pixel (4,2) is about 2.83 away from the end (6,4), so the rounding
    // leaves it out, where a square cap would have covered it.
    EXPECT_TRUE(lit.count({4, 4}));
    EXPECT_TRUE(lit.count({14, 4}));
    EXPECT_FALSE(lit.count({4, 2}));
    EXPECT_FALSE(lit.count({3, 4}));
    EXPECT_TRUE(lit.count({9, 2}));
    EXPECT_FALSE(lit.count({9, 1}));
    DeleteObject(round);
}

TEST(PlatformGdiDraw, XorTwiceRestoresEveryPen)
{
    const LOGBRUSH lb{BS_SOLID, RGB(0x5A, 0xA5, 0x3C), 0};
    const uint32_t runs[] = {5, 3};
    // The pens take different ways through the drawing: thin, dotted, wide with square or round
    // caps, and wide with dashes. Restoring works only if both passes touch the same pixels the
    // same number of times.
    std::vector<HPEN> pens = {
        CreatePen(PS_SOLID, 0, RGB(0x5A, 0xA5, 0x3C)),
        CreatePen(PS_DOT, 0, RGB(0x5A, 0xA5, 0x3C)),
        ExtCreatePen(PS_GEOMETRIC | PS_ENDCAP_SQUARE, 4, &lb, 0, nullptr),
        ExtCreatePen(PS_GEOMETRIC | PS_ENDCAP_ROUND, 5, &lb, 0, nullptr),
        ExtCreatePen(PS_GEOMETRIC | PS_ENDCAP_FLAT | PS_USERSTYLE, 3, &lb, 2, runs),
    };
    for (size_t i = 0; i < pens.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_NE(pens[i], nullptr);
        Surface s(40, 30);
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x)
                SetPixel(s.dc(), x, y, RGB(x * 6, y * 8, (x ^ y) * 4));
        // The multipliers keep each channel within a byte: 39 * 6 is 234, 29 * 8 is 232, and x ^ y
        // is at most 63, so 252. The varied background makes a misplaced pixel show up in the byte
        // comparison.
        const std::vector<uint8_t> before = s.Bytes();
        SetROP2(s.dc(), R2_XORPEN);
        for (int pass = 0; pass < 2; ++pass) {
            // Selecting the pen and moving to the start again gives both passes the same starting
            // state, which matters for the dashed pens.
            HGDIOBJ old = SelectObject(s.dc(), pens[i]);
            MoveToEx(s.dc(), 3, 4, nullptr);
            LineTo(s.dc(), 35, 9);
            LineTo(s.dc(), 20, 27);
            LineTo(s.dc(), 3, 4);
            SelectObject(s.dc(), old);
            // Without this check a pen that draws nothing would pass, since the surface would also
            // be unchanged after the second pass.
            if (pass == 0) {
                EXPECT_NE(s.Bytes(), before);
            }
        }
        EXPECT_EQ(s.Bytes(), before);
        DeleteObject(pens[i]);
    }
}

TEST(PlatformGdiDraw, FillRectWithHatchesAndPatterns)
{
    for (int hatch = HS_HORIZONTAL; hatch <= HS_DIAGCROSS; ++hatch) {
        SCOPED_TRACE(hatch);
        uint8_t rows[8];
        ASSERT_TRUE(GetHatchPattern(hatch, rows));
        HBRUSH b = CreateHatchBrush(hatch, RGB(255, 0, 0));
        Surface s(16, 16);
        SetBkColor(s.dc(), RGB(0, 0, 255));
        const RECT r{0, 0, 16, 16};
        ASSERT_TRUE(FillRect(s.dc(), &r, b));
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                // One byte per row, the highest bit being the leftmost pixel, repeated every eight
                // pixels both ways: x = 9 tests the mask 0x40. Gaps are blue because the
                // background mode is still opaque.
                const bool on = (rows[y % 8] & (0x80 >> (x % 8))) != 0;
                ASSERT_EQ(GetPixel(s.dc(), x, y), on ? RGB(255, 0, 0) : RGB(0, 0, 255)) << x << "," << y;
            }
        DeleteObject(b);
    }
    // A transparent background keeps what lies between the hatch lines.
    HBRUSH b = CreateHatchBrush(HS_HORIZONTAL, RGB(255, 0, 0));
    Surface s(8, 8);
    SetBkMode(s.dc(), TRANSPARENT);
    // The rectangle starts at -5 yet the line is expected in row 1. A pattern that began at the
    // rectangle's own corner would put it in row 4, so this also pins the pattern to the surface's
    // origin.
    const RECT r{-5, -5, 100, 100};  // clipped to the surface
    ASSERT_TRUE(FillRect(s.dc(), &r, b));
    Pixels row1;
    for (int x = 0; x < 8; ++x)
        row1.insert({x, 1});
    EXPECT_EQ(s.Except(0), row1);
    DeleteObject(b);
    // 6 is one above HS_DIAGCROSS, so the number must be refused before the null output is written
    // to.
    EXPECT_FALSE(GetHatchPattern(6, nullptr));
}

namespace {

// Even-odd inside test of a pixel centre, in long double: the reference of
// the fills below, independent of the region scan.
bool CentreInside(const std::vector<POINT>& pts, const std::vector<int>& counts, int x, int y)
{
    // Vertices are whole numbers and centres end in .5, so no centre is ever level with a vertex
    // and the edge test below has no ties.
    const long double px = x + 0.5L, py = y + 0.5L;
    bool in = false;
    size_t at = 0;
    for (const int n : counts) {
        for (int i = 0; i < n; ++i) {
            const POINT& a = pts[at + static_cast<size_t>(i)];
            const POINT& b = pts[at + static_cast<size_t>((i + 1) % n)];
            // Skips edges that do not cross the row of the centre. Horizontal edges are among
            // them, so the division below never has a zero divisor.
            if ((a.y > py) == (b.y > py))
                continue;
            // The vertices are widened before the subtraction: between INT32_MIN and INT32_MAX the
            // difference would overflow an int.
            const long double cx =
                a.x + (py - a.y) * (static_cast<long double>(b.x) - a.x) / (static_cast<long double>(b.y) - a.y);
            // Each crossing at or left of the centre flips the state, so a centre exactly on an
            // edge counts as right of it.
            if (px >= cx)
                in = !in;
        }
        // Moves on to the next ring while the parity is kept. A point inside both an outer ring
        // and a hole is flipped twice and ends up outside.
        at += static_cast<size_t>(n);
    }
    return in;
}

}  // namespace

// Fills once scanned every row of a figure (seconds and hundreds of MB for a
// triangle 10^7 rows tall), and vertices beyond 2^27 gave no fill at all:
// only the surface's rows are scanned now, any 32-bit vertex exactly.
TEST(PlatformGdiDraw, FillsOfHugeFiguresCoverTheirVisiblePixelsOnly)
{
    struct Case {
        const char* label;
        std::vector<POINT> pts;
        std::vector<int> counts;
    };
    const Case cases[] = {
        {"ten million rows", {{2, -5000003}, {61, 5000001}, {-41, 4999999}}, {3}},
        {"beyond 2^27", {{-300000001, 10}, {300000003, 21}, {5, 400000007}}, {3}},
        {"the 32-bit range", {{INT32_MIN, -5}, {INT32_MAX, 3}, {7, INT32_MAX}}, {3}},
        {"a far ring and a near hole", {{-900000001, -900000003}, {900000007, -900000001}, {900000003, 900000009},
                                        {-900000005, 900000001}, {10, 10}, {50, 12}, {30, 40}}, {4, 3}},
    };
    HBRUSH brush = CreateSolidBrush(RGB(255, 0, 0));
    // The figure is drawn without an outline, which would otherwise light pixels that the inside
    // test does not expect.
    HPEN none = CreatePen(PS_NULL, 0, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Surface s(64, 48);
        HGDIOBJ oldBrush = SelectObject(s.dc(), brush);
        HGDIOBJ oldPen = SelectObject(s.dc(), none);
        // The even-odd mode, to match CentreInside; with the winding mode the hole could be
        // filled, depending on its direction.
        SetPolyFillMode(s.dc(), ALTERNATE);
        ASSERT_TRUE(PolyPolygon(s.dc(), c.pts.data(), c.counts.data(), static_cast<int>(c.counts.size())));
        SelectObject(s.dc(), oldBrush);
        SelectObject(s.dc(), oldPen);
        Pixels want;
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x)
                if (CentreInside(c.pts, c.counts, x, y))
                    want.insert({x, y});
        // Two empty sets would compare equal, so a case that misses the surface altogether must
        // not pass.
        ASSERT_FALSE(want.empty());
        EXPECT_EQ(s.Except(0), want);
    }
    DeleteObject(none);
    DeleteObject(brush);
}
