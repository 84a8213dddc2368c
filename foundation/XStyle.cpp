/*
 * Turns stored line, fill and text styles into GDI pens, brushes and fonts, which are returned
 * through a pointer and then belong to the caller. A line style is a 16-bit dash pattern with a
 * scale: known patterns at scale 1 map to named pen kinds, and the rest are cut into runs that
 * become dash lengths. A fill style pairs a code with a 32-row bit mask, which is drawn when the
 * code asks for a pattern brush. The XOR rectangle helper goes through the whole life of a pen,
 * from creation to deletion.
 */
#include "foundation/XStyle.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace Veltrane::QOV {

using namespace Platform;

namespace {

constexpr uint32_t kAllSet = 0xFFFFFFFFu;
constexpr uint32_t kColumn7 = 0x01010101u;   // the rightmost pixel of every 8
constexpr uint32_t kColumn0 = 0x80808080u;   // the leftmost pixel of every 8
constexpr uint32_t kDiagCross[8] = {0x81818181u, 0x42424242u, 0x24242424u, 0x18181818u,
                                    0x18181818u, 0x24242424u, 0x42424242u, 0x81818181u};

/// Hatch style of fill codes 2 to 7.
constexpr int kHatchOfCode[6] = {HS_BDIAGONAL, HS_CROSS, HS_DIAGCROSS, HS_FDIAGONAL, HS_HORIZONTAL, HS_VERTICAL};

/// Geometric, flat ends, user dashes: the flags of every dashed wide pen.
constexpr uint32_t kUserDashFlags = PS_GEOMETRIC | PS_ENDCAP_FLAT | PS_USERSTYLE;

constexpr int kPatternSide = 32;
constexpr size_t kPatternRowBytes = kPatternSide * 3;  // 24-bit pixels, already a multiple of 4

/// a * b limited to the largest dash length.
uint32_t DashLength(uint64_t a, uint64_t b) noexcept
{
    const uint64_t v = a * b;  // both at most 2^31: no wrap
    return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v);
}

/// The runs of set and clear bits of a pattern, set bits first, once the
/// pattern is shifted left so that it starts with a set bit. At most 16.
int PatternRuns(uint16_t wPattern, uint32_t runs[16]) noexcept
{
    // The pattern must not be 0, or this loop would never end; CreateGdiPen returns before that
    // case. Each clear bit shifted out on the left is matched by one entering on the right, so the
    // runs still add up to 16: 0x00F0 becomes 0xF000 and gives 4 and 12.
    uint32_t p = wPattern;
    while ((p & 0x8000u) == 0)
        p <<= 1;
    int n = 0;
    bool bSet = true;
    uint32_t len = 0;
    for (uint32_t bit = 0x8000u; bit != 0; bit >>= 1) {
        if (((p & bit) != 0) == bSet) {
            ++len;
        } else {
            runs[n++] = len;
            bSet = !bSet;
            len = 1;
        }
    }
    // The last run has no change of bit after it to close it. Alternating bits such as 0xAAAA give
    // 16 runs of 1, which fill the array exactly.
    runs[n++] = len;
    return n;
}

// The units are multiples of the pen width, dash and gap in turn: {3, 2, 1, 2} at width 4 becomes
// 12, 8, 4, 8. The list may hold at most six, the size of the array.
HPEN UserDashPen(uint32_t nJoin, uint32_t nWidth, const LOGBRUSH& lb, std::initializer_list<uint32_t> units)
{
    uint32_t lengths[6];
    uint32_t n = 0;
    for (uint32_t u : units)
        lengths[n++] = DashLength(u, nWidth);
    return ExtCreatePen(nJoin | kUserDashFlags, nWidth, &lb, n, lengths);
}

}  // namespace

// ---------------------------------------------------------------------------
// XLineStyle

int XLineStyle::GetPenStyle() const noexcept
{
    // With another scale, even the patterns 0xFFFF and 0 count as user-defined.
    if (m_nScale != 1)
        return ePenUserDefined;
    switch (m_wPattern) {
    case 0xFFFF:
        return ePenSolid;
    case 0xFFF0:
        return ePenDash;
    case 0xCCCC:
        return ePenDot;
    case 0xFC30:
        return ePenDashDot;
    case 0xFCCC:
        return ePenDashDotDot;
    case 0x0000:
        return ePenNull;
    default:
        return ePenUserDefined;
    }
}

void XLineStyle::CreateGdiPen(COLORREF crColor, int nWidth, HPEN* phPen) const
{
    if (phPen == nullptr)
        return;
    const LOGBRUSH lb{BS_SOLID, crColor, 0};
    // Only the bits of their own fields: stray bits would change the dash kind.
    const uint32_t join = static_cast<uint32_t>(m_nJoin) & PS_JOIN_MASK;
    // Used for solid pens; the dashed ones take flat ends, as round or square caps would reach
    // into the gaps.
    const uint32_t cap = static_cast<uint32_t>(m_nEndCap) & PS_ENDCAP_MASK;
    // Widths of 0 or less all become 0, which selects the thin CreatePen variants below.
    const uint32_t w = nWidth > 0 ? static_cast<uint32_t>(nWidth) : 0;
    const int iw = static_cast<int>(w);
    switch (GetPenStyle()) {
    case ePenSolid:
        *phPen = w == 0 ? CreatePen(static_cast<int>(join | cap | PS_GEOMETRIC), 0, crColor)
                        : ExtCreatePen(join | cap | PS_GEOMETRIC, w, &lb, 0, nullptr);
        return;
    case ePenDash:
        *phPen = w == 0 ? CreatePen(PS_DASH, 0, crColor) : UserDashPen(join, w, lb, {3, 1});
        return;
    case ePenDot:
        *phPen = w == 0 ? CreatePen(static_cast<int>(join | PS_ENDCAP_FLAT | PS_DOT), 0, crColor)
                        : UserDashPen(join, w, lb, {1, 1});
        return;
    case ePenDashDot:
        *phPen = w == 0 ? CreatePen(static_cast<int>(join | PS_ENDCAP_FLAT | PS_DASHDOT), 0, crColor)
                        : UserDashPen(join, w, lb, {3, 2, 1, 2});
        return;
    case ePenDashDotDot:
        *phPen = w == 0 ? CreatePen(static_cast<int>(join | PS_ENDCAP_FLAT | PS_DASHDOTDOT), 0, crColor)
                        : UserDashPen(join, w, lb, {3, 1, 1, 1, 1, 1});
        return;
    case ePenNull:
        *phPen = CreatePen(PS_NULL, iw, crColor);
        return;
    default:
        break;
    }
    // Reached when the pattern is 0 but the scale is not 1. PatternRuns cannot take a 0.
    if (m_wPattern == 0) {
        *phPen = CreatePen(PS_NULL, iw, crColor);
        return;
    }
    uint32_t runs[16];
    const int n = PatternRuns(m_wPattern, runs);
    // The scale comes from files: one of 0 or less would make every dash
    // empty (or huge), so it counts as 1.
    const uint32_t scale = m_nScale > 0 ? static_cast<uint32_t>(m_nScale) : 1;
    // Width 0 counts as 1 here so that the dashes are not empty. Pattern 0xF0F0 at scale 2 and
    // width 3 gives a factor of 6 and four lengths of 24.
    const uint32_t factor = DashLength(scale, w != 0 ? w : 1);
    for (int i = 0; i < n; ++i)
        runs[i] = DashLength(runs[i], factor);
    *phPen = ExtCreatePen(join | kUserDashFlags, w, &lb, static_cast<uint32_t>(n), runs);
}

// ---------------------------------------------------------------------------
// XFillStyle

XFillStyle::XFillStyle() noexcept : m_dwStipple{}, m_nStyle(eFillSolid)
{
    SetStipple(eFillSolid);
}

// Changes the mask alone, not m_nStyle. Bit 31 of a row is its leftmost pixel, and the 8-row motif
// repeats four times down the mask.
void XFillStyle::SetStipple(int nCode) noexcept
{
    for (int r = 0; r < 32; ++r) {
        const int phase = r % 8;
        uint32_t& row = m_dwStipple[r];
        switch (nCode) {
        case eFillSolid:
            row = kAllSet;
            break;
        case eFillHollow:
            row = 0;
            break;
        case eFillBDiagonal:
            // The set pixel moves one column left per row, from 0x01010101 at phase 0 to
            // 0x80808080 at phase 7, without crossing into the next byte.
            row = kColumn7 << phase;
            break;
        case eFillCross:
            row = phase == 1 ? kAllSet : kColumn7;
            break;
        case eFillDiagCross:
            row = kDiagCross[phase];
            break;
        case eFillFDiagonal:
            row = kColumn0 >> phase;
            break;
        case eFillHorizontal:
            row = phase == 1 ? kAllSet : 0;
            break;
        case eFillVertical:
            row = kColumn7;
            break;
        default:
            return;  // the caller's own mask stays
        }
    }
}

void XFillStyle::CreateGdiBrush(HBRUSH* phBrush, COLORREF crFore, COLORREF crBack) const
{
    if (phBrush == nullptr)
        return;
    // This solid brush in crFore remains the result for codes that no branch below handles.
    LOGBRUSH lb{BS_SOLID, crFore, 0};
    // Declared at this level because lb will hold a bare pointer to these bytes, which must stay
    // valid until CreateBrushIndirect has run.
    std::vector<uint8_t> dib;
    if (m_nStyle == eFillHollow) {
        lb.lbStyle = BS_HOLLOW;
    } else if (m_nStyle >= eFillBDiagonal && m_nStyle <= eFillVertical) {
        lb.lbStyle = BS_HATCHED;
        // The table is indexed by code, so its order and that of the codes from eFillBDiagonal to
        // eFillVertical have to change together.
        lb.lbHatch = static_cast<uintptr_t>(kHatchOfCode[m_nStyle - eFillBDiagonal]);
    } else if (m_nStyle == eFillPattern) {
        try {
            dib.resize(sizeof(BITMAPINFOHEADER) + kPatternRowBytes * kPatternSide);
        } catch (const std::bad_alloc&) {
            dib.clear();  // a solid brush then
        }
        if (!dib.empty()) {
            BITMAPINFOHEADER h{};
            h.biSize = sizeof(BITMAPINFOHEADER);
            h.biWidth = kPatternSide;
            // A positive height makes the bitmap bottom-up, which is why the mask rows are read
            // from 31 down to 0.
            h.biHeight = kPatternSide;
            h.biPlanes = 1;
            h.biBitCount = 24;
            h.biCompression = BI_RGB;
            std::memcpy(dib.data(), &h, sizeof h);
            // Bottom row first: mask row 31 is the first row of pixels.
            uint8_t* px = dib.data() + sizeof h;
            for (int j = 0; j < kPatternSide; ++j) {
                const uint32_t row = m_dwStipple[kPatternSide - 1 - j];
                for (int x = 0; x < kPatternSide; ++x) {
                    // x = 0 tests bit 31, so a row of 0x80808080 gives pixels 0, 8, 16 and 24 the
                    // colour crFore.
                    const COLORREF c = (row & (0x80000000u >> x)) != 0 ? crFore : crBack;
                    *px++ = GetBValue(c);
                    *px++ = GetGValue(c);
                    *px++ = GetRValue(c);
                }
            }
            lb = LOGBRUSH{BS_DIBPATTERNPT, DIB_RGB_COLORS, reinterpret_cast<uintptr_t>(dib.data())};
        }
    }
    *phBrush = CreateBrushIndirect(&lb);
}

bool operator==(const XFillStyle& a, const XFillStyle& b) noexcept
{
    // The masks count even for codes that draw without them, so two solid fills with different
    // masks are unequal.
    return a.m_nStyle == b.m_nStyle && std::memcmp(a.m_dwStipple, b.m_dwStipple, sizeof a.m_dwStipple) == 0;
}

// ---------------------------------------------------------------------------
// XTextStyle

XTextStyle::XTextStyle() noexcept : m_nAlignment(9), m_lfFont{}
{
    m_lfFont.lfWeight = 400;
    m_lfFont.lfCharSet = 1;        // DEFAULT_CHARSET
    m_lfFont.lfOutPrecision = 2;   // OUT_CHARACTER_PRECIS
    m_lfFont.lfClipPrecision = 1;  // CLIP_CHARACTER_PRECIS
    SetDefaultFaceName();
}

void XTextStyle::SetDefaultFaceName() noexcept
{
    // strncpy fills the rest of the array with zeros, which the bytewise operator== depends on:
    // left-over characters after the NUL would make equal names differ.
    std::strncpy(m_lfFont.lfFaceName, "Courier New", LF_FACESIZE);
}

void XTextStyle::CreateGdiFont(int nHeight, HFONT* phFont)
{
    // GDI reads a height of 0 as a request for its default size, so 1 is used instead. Height and
    // escapement are written into the stored font and so take part in later comparisons.
    m_lfFont.lfHeight = nHeight != 0 ? nHeight : 1;
    m_lfFont.lfEscapement = m_lfFont.lfOrientation;
    HFONT h = CreateFontIndirectA(&m_lfFont);
    if (phFont != nullptr)
        *phFont = h;
    else if (h != nullptr)
        (void)DeleteObject(h);
}

bool operator==(const XTextStyle& a, const XTextStyle& b) noexcept
{
    return std::memcmp(&a, &b, sizeof(XTextStyle)) == 0;
}

// ---------------------------------------------------------------------------
// Helpers

void XDrawXorRectangle(HDC hdc, const XLineStyle* pStyle, COLORREF crColor, int x1, int y1, int x2, int y2,
                       int nWidth)
{
    const int oldMode = GetROP2(hdc);
    if (oldMode == 0)
        return;  // not a device context
    (void)SetROP2(hdc, R2_XORPEN);
    HPEN pen = nullptr;
    // Without a style the pen is thin and dotted, and nWidth is ignored.
    if (pStyle == nullptr)
        pen = CreatePen(PS_DOT, 0, crColor);
    else
        pStyle->CreateGdiPen(crColor, nWidth, &pen);
    if (pen != nullptr) {
        // Drawing the same rectangle again in XOR mode removes it. LineTo leaves out its end
        // point, so with a thin solid pen a corner is not drawn twice, which would cancel it.
        HGDIOBJ oldPen = SelectObject(hdc, pen);
        (void)MoveToEx(hdc, x1, y1, nullptr);
        (void)LineTo(hdc, x2, y1);
        (void)LineTo(hdc, x2, y2);
        (void)LineTo(hdc, x1, y2);
        (void)LineTo(hdc, x1, y1);
        // GDI does not delete a pen that is still selected into a device context, so the old one
        // goes back first.
        if (oldPen != nullptr)
            (void)SelectObject(hdc, oldPen);
        (void)DeleteObject(pen);
    }
    (void)SetROP2(hdc, oldMode);
}

}  // namespace Veltrane::QOV
