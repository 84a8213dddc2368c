#pragma once
// The drawing styles XLineStyle, XFillStyle and XTextStyle, their conversion
// into the drawing layer's pens, brushes and fonts, the stipple masks of the
// fill codes and the XOR rectangle of rubber-band feedback.

#include "foundation/QOVDefs.h"
#include "platform/gdi/PlatformGdi.h"

#include <cstdint>

namespace Veltrane::QOV {

/// Pen styles of a line style (XLineStyle::GetPenStyle).
enum ePenStyle : int {
    ePenSolid = 0,
    ePenDash = 1,
    ePenDot = 2,
    ePenDashDot = 3,
    ePenDashDotDot = 4,
    ePenNull = 5,
    ePenUserDefined = 1024,
};

/// Style codes of a fill style.
enum eFillStyle : int {
    eFillSolid = 0,
    eFillHollow = 1,
    eFillBDiagonal = 2,   ///< lines rising to the right
    eFillCross = 3,
    eFillDiagCross = 4,
    eFillFDiagonal = 5,   ///< lines falling to the right
    eFillHorizontal = 6,
    eFillVertical = 7,
    eFillStipple = 8,     ///< transparent stipple: only the set bits are painted
    eFillPattern = 1024,  ///< opaque 32 x 32 pattern painted from the mask
};

/// How lines are drawn: a 16-bit dash pattern (one bit per unit of length,
/// most significant bit first, 0xFFFF solid), the length of one pattern bit,
/// and the join and end-cap bits (PS_JOIN_*, PS_ENDCAP_*) that pens receive.
/// A plain value; its layout (pattern, 2 bytes of padding, three 32-bit
/// fields) is what display lists copy.
class QOV_API XLineStyle {
public:
    /// Solid (0xFFFF), scale 1, round joins and caps (0).
    XLineStyle() noexcept : m_wPattern(0xFFFF), m_nScale(1), m_nJoin(0), m_nEndCap(0) {}
    XLineStyle(uint16_t wPattern, int32_t nScale, int32_t nJoin = 0, int32_t nEndCap = 0) noexcept
        : m_wPattern(wPattern), m_nScale(nScale), m_nJoin(nJoin), m_nEndCap(nEndCap)
    {
    }

    /// ePenSolid .. ePenNull for the six stock patterns at scale 1 exactly,
    /// ePenUserDefined for any other pattern or scale.
    int GetPenStyle() const noexcept;
    int GetJoinFlags() const noexcept { return m_nJoin; }
    int GetEndCapFlags() const noexcept { return m_nEndCap; }

    /// A new pen of the style in `crColor`, `nWidth` pixels wide (0: the
    /// thinnest cosmetic pen; negative counts as 0), into `*phPen` (null
    /// when the drawing layer refuses). The caller deletes it. User-defined
    /// patterns become dash lengths from the runs of the pattern, times the
    /// scale (a scale of 0 or less counts as 1) and, unless 0, the width.
    void CreateGdiPen(Platform::COLORREF crColor, int nWidth, Platform::HPEN* phPen) const;

    friend bool operator==(const XLineStyle& a, const XLineStyle& b) noexcept
    {
        return a.m_wPattern == b.m_wPattern && a.m_nScale == b.m_nScale && a.m_nJoin == b.m_nJoin &&
               a.m_nEndCap == b.m_nEndCap;
    }

    uint16_t m_wPattern;  ///< dash pattern, bit 15 first
    int32_t m_nScale;     ///< units per pattern bit; 1 keeps the stock pen styles
    int32_t m_nJoin;      ///< PS_JOIN_* bits OR-ed into geometric pens
    int32_t m_nEndCap;    ///< PS_ENDCAP_* bits OR-ed into solid geometric pens
};

/// How areas are filled: a 32 x 32 stipple mask (row 0 at the top, bit 31
/// the leftmost pixel, a set bit painted) and a style code (eFillStyle).
class QOV_API XFillStyle {
public:
    /// Solid: code 0 and every mask bit set.
    XFillStyle() noexcept;

    /// Writes the mask that shows the picture of hatch code `nCode` (0 all
    /// set, 1 all clear, 2 to 7 the hatches); other codes leave the mask as
    /// it is. The style code is not changed.
    void SetStipple(int nCode) noexcept;
    int GetStyle() const noexcept { return m_nStyle; }

    /// A new brush for the style into `*phBrush` (null when refused): hollow,
    /// hatched in `crFore`, a 32 x 32 pattern of the mask (set bits `crFore`,
    /// clear bits `crBack`), or solid in `crFore`. The caller deletes it.
    void CreateGdiBrush(Platform::HBRUSH* phBrush, Platform::COLORREF crFore, Platform::COLORREF crBack) const;

    friend bool operator==(const XFillStyle& a, const XFillStyle& b) noexcept;

    uint32_t m_dwStipple[32];  ///< mask rows, top first
    int32_t m_nStyle;          ///< eFillStyle code
};

/// How text is drawn: anchor flags (horizontal 1 left, 2 centre, 4 right;
/// vertical 8 bottom, 16 middle, 32 top) and the font description.
class QOV_API XTextStyle {
public:
    /// Anchor 9 (left, bottom); height, width, escapement, orientation 0,
    /// weight 400, no italic, underline or strike-out, character set 1,
    /// output precision 2, clip precision 1, quality 0, pitch and family 0,
    /// face "Courier New".
    XTextStyle() noexcept;

    /// Sets the face name, and only it, to "Courier New".
    void SetDefaultFaceName() noexcept;

    /// Writes `nHeight` (0 becomes 1) into the font description and makes the
    /// escapement equal to the orientation, then creates the font into
    /// `*phFont` (null when refused). The style keeps both changes; the caller
    /// deletes the font.
    void CreateGdiFont(int nHeight, Platform::HFONT* phFont);

    /// All 64 bytes equal, the face name's bytes after its terminator included.
    friend bool operator==(const XTextStyle& a, const XTextStyle& b) noexcept;

    int32_t m_nAlignment;        ///< anchor flags; 9 by default
    Platform::LOGFONTA m_lfFont; ///< font description
};

static_assert(sizeof(XLineStyle) == 16 && sizeof(XFillStyle) == 132 && sizeof(XTextStyle) == 64,
              "the style records keep the layout that display lists copy");

/// Draws the outline of the rectangle (x1, y1)-(x2, y2) in XOR mode with the
/// line style (null: a dotted cosmetic pen) in `crColor`, `nWidth` pixels
/// wide, and restores the context's pen and drawing mode. Drawing the same
/// rectangle again restores the pixels.
QOV_API void XDrawXorRectangle(Platform::HDC hdc, const XLineStyle* pStyle, Platform::COLORREF crColor, int x1,
                               int y1, int x2, int y2, int nWidth);

}  // namespace Veltrane::QOV
