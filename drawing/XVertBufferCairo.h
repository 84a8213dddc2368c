#pragma once
// The drawing objects of the anti-aliased display-list replay
// (XVertBuffer::RenderGDIPlus), made from the list's styles the way the
// renderer makes them, and the Cairo context it draws with. Cairo's user
// space here is the device space of the target: x right, y down, pixel
// centres on whole numbers (pixel (i, j) covers i +- 0.5, j +- 0.5).

#include "drawing/XImageRecord.h"
#include "foundation/QOVDefs.h"
#include "foundation/XStyle.h"
#include "platform/gdi/PlatformGdi.h"

#include <cstdint>
#include <string>
#include <vector>

// Cairo's handle types, declared as cairo.h declares them (this header
// needs no Cairo headers of its users).
typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;
typedef struct _cairo_pattern cairo_pattern_t;
typedef struct _cairo_font_face cairo_font_face_t;

namespace Veltrane::QOV {

/// The 0xAARRGGBB colour of a colour record's value (byte 0 red, 1 green,
/// 2 blue, 3 alpha).
constexpr uint32_t XArgbFromRecordColour(uint32_t v) noexcept
{
    return (v & 0xFF000000u) | ((v & 0xFFu) << 16) | (v & 0xFF00u) | ((v >> 16) & 0xFFu);
}

/// A pen: colour, width and dashes as the replay keeps them.
struct XCairoPen {
    uint32_t argb = 0xFF000000;  ///< 0xAARRGGBB, not premultiplied
    double width = 1;            ///< device pixels; 0 draws one pixel wide
    /// On, off, ... lengths in pen widths; empty: solid.
    std::vector<double> dashes;
    /// The line style draws nothing (no-line style, zero pattern): the pen
    /// stays transparent whatever colour it takes later.
    bool bInvisible = false;

    /// Takes a colour (a no-line pen stays transparent).
    void SetColour(uint32_t c) noexcept { argb = bInvisible ? 0 : c; }
    /// Whether a stroke would paint anything.
    bool Paints() const noexcept { return (argb >> 24) != 0; }
    /// Sets colour, width (0: 1 pixel), round caps and the dashes in lengths
    /// (each dash times the width, at least 1) on the context.
    void Apply(cairo_t* cr) const;
    /// The same without the colour: width, caps, joins and dashes.
    void ApplyStroke(cairo_t* cr) const;
};

/// Replaces `pen` with one for the style: solid, the four stock dash styles
/// (3-1, 1-1, 3-1-1-1, 3-1-1-1-1-1), none (transparent), or the runs of a
/// user pattern (from its top set bit, set bits first) times
/// scale * width, or the scale when the width is 0.
QOV_API void XCreateCairoPen(const XLineStyle& style, uint32_t argb, double width, XCairoPen& pen);

/// A brush: a Cairo source, or nothing (a hatch number the drawing layer has
/// no picture for leaves fills without effect). Owns its pattern.
class QOV_API XCairoBrush {
public:
    XCairoBrush() = default;
    ~XCairoBrush();
    XCairoBrush(const XCairoBrush&) = delete;
    XCairoBrush& operator=(const XCairoBrush&) = delete;

    /// Whether the brush is a plain colour (it takes fill colours in place).
    bool IsSolid() const noexcept { return m_bSolid; }
    /// Whether it is a hatch or a texture (back colours re-create it).
    bool IsPatterned() const noexcept { return !m_bSolid; }
    /// Makes it solid in the colour.
    void SetSolid(uint32_t argb);
    /// Replaces the pattern (taken over; null: no effect).
    void SetPattern(cairo_pattern_t* p, bool bSolid) noexcept;
    /// Sets it as the context's source; false (source untouched) when the
    /// brush has no effect.
    bool Apply(cairo_t* cr) const;
    cairo_pattern_t* GetPattern() const noexcept { return m_pattern; }

private:
    cairo_pattern_t* m_pattern = nullptr;
    bool m_bSolid = true;
};

/// Replaces `brush` with one for the fill style: 0 solid fore; 1 solid
/// transparent; 2 to 7 the drawing layer's hatches 3, 4, 5, 2, 0, 1 and any
/// other number that hatch itself (set bits fore, gaps back, anchored at the
/// device origin); 8 the 32 x 32 stipple (bit 31 - x of row y: fore, else
/// transparent); 1024 the same with back for clear bits. Patterns repeat
/// and are sampled nearest.
QOV_API void XCreateCairoBrush(const XFillStyle& style, uint32_t fore, uint32_t back, XCairoBrush& brush);

/// A font: the face of the drawing layer's fontconfig match for the
/// description (and its fallback face), at an em size in pixels. Owns its
/// faces.
class QOV_API XCairoFont {
public:
    XCairoFont() = default;
    ~XCairoFont();
    XCairoFont(const XCairoFont&) = delete;
    XCairoFont& operator=(const XCairoFont&) = delete;

    /// Replaces the font: bold when the weight is exactly 700, italic,
    /// underline and strike-out from their bytes, the face name matched as
    /// the drawing layer matches it (unknown faces fall back to sans-serif),
    /// em size `pixels` (outside 1/64 .. 100000: no font, text draws nothing).
    void Create(const Platform::LOGFONTA& lf, double pixels);
    bool IsValid() const noexcept { return m_face != nullptr && m_dEm > 0; }
    double GetEmSize() const noexcept { return m_dEm; }
    /// The face file that was matched (empty without one).
    const std::string& GetFile() const noexcept { return m_strFile; }
    bool IsUnderline() const noexcept { return m_bUnderline; }
    bool IsStrikeOut() const noexcept { return m_bStrikeOut; }

    /// Glyphs of the text laid out from (0, 0) on the baseline, the advance
    /// sum and the line height (ascent + descent) in pixels. False when the
    /// font is not valid.
    struct Glyph {
        unsigned long index;  ///< in its face
        double x, y;          ///< origin on the baseline, pixels
    };
    struct Layout {
        std::vector<Glyph> primary;   ///< glyphs of the matched face
        std::vector<Glyph> fallback;  ///< glyphs only the fallback face has
        double advance = 0;
        double ascent = 0;
        double descent = 0;
    };
    bool LayOut(cairo_t* cr, const std::u32string& text, Layout& out) const;
    /// Draws a laid-out text with its baseline origin at (x, y) in the
    /// context's source, underline and strike-out as filled bars.
    void Draw(cairo_t* cr, const Layout& layout, double x, double y) const;

private:
    void Release() noexcept;
    void Select(cairo_t* cr, cairo_font_face_t* face) const;

    cairo_font_face_t* m_face = nullptr;
    cairo_font_face_t* m_fallback = nullptr;
    double m_dEm = 0;
    bool m_bUnderline = false;
    bool m_bStrikeOut = false;
    std::string m_strFile;
};

/// A Cairo context on the pixels of the bitmap selected into a device
/// context, user space in device pixels (see above; bottom-up bitmaps are
/// flipped by the matrix). The bitmap must stay selected and unused by
/// other drawing while the target lives.
class QOV_API XCairoTarget {
public:
    XCairoTarget() = default;
    ~XCairoTarget();
    XCairoTarget(const XCairoTarget&) = delete;
    XCairoTarget& operator=(const XCairoTarget&) = delete;

    /// False (no context) when the context has no bitmap with pixels.
    bool Open(Platform::HDC hdc);
    /// Flushes the drawing into the pixels and drops the context.
    void Close() noexcept;
    cairo_t* Get() const noexcept { return m_cr; }
    int GetWidth() const noexcept { return m_nWidth; }
    int GetHeight() const noexcept { return m_nHeight; }

private:
    cairo_surface_t* m_surface = nullptr;
    cairo_t* m_cr = nullptr;
    int m_nWidth = 0;
    int m_nHeight = 0;
};

/// Draws straight-alpha 0xAARRGGBB pixels (w x h, rows top first, `stride`
/// bytes apart) onto the device rectangle (x, y, dw, dh) (negative sides
/// mirror), filtered with CAIRO_FILTER_GOOD, edges padded. Nothing for sides
/// of 0 or non-finite values.
QOV_API void XDrawImagePixels(cairo_t* cr, const void* pPixels, int w, int h, size_t stride, double x, double y,
                              double dw, double dh);
QOV_API void XDrawImageRecord(cairo_t* cr, const XImageRecord& image, double x, double y, double dw, double dh);

}  // namespace Veltrane::QOV
