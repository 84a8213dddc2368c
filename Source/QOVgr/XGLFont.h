#pragma once
// Outline fonts: a TrueType face turned into 256 OpenGL display lists, one
// per character code 0 .. 254 (code 255 stays empty), so that text can be
// drawn as filled polygons in 3-D space. One font serves every size: its
// units are ems. Fonts are built on the render thread with a context current
// and shared through the process-wide font map, keyed by face name, weight
// and the italic, underline and strike-out flags ("Arial-400-0-0-0").
//
// The lists are made by XgrUseFontOutlines, which stands where the system's
// outline-font call stood: FreeType's unscaled outlines (em = font units /
// units per em), curves flattened to 1/1000 em and tessellated by GLU with
// the nonzero rule; each list fills its glyph at z = 0 and then translates
// by the glyph's cell increment. Codes are Windows-1252; a code without a
// glyph takes the face's missing-glyph outline.

#include "foundation/QOVDefs.h"
#include "foundation/XMap.h"
#include "foundation/XString.h"
#include "foundation/XStyle.h"
#include "platform/gdi/PlatformGdi.h"

#include <cstdint>

namespace Veltrane::QOV::GR {

struct POINTFLOAT {
    float x;
    float y;
};

/// Metrics of one glyph in ems: black box (the outline's control box), its
/// upper-left corner relative to the origin, and the cell increment.
struct GLYPHMETRICSFLOAT {
    float gmfBlackBoxX;
    float gmfBlackBoxY;
    POINTFLOAT gmfptGlyphOrigin;
    float gmfCellIncX;
    float gmfCellIncY;
};

/// One outline font: the first of 256 display-list names and the metrics of
/// codes 0 .. 254 (entry 255 is zero).
struct tagXGLFont {
    uint32_t m_nListBase = 0;
    GLYPHMETRICSFLOAT m_metrics[256] = {};
};

/// The process-wide font map: key -> font record, which it owns (its
/// clean-up frees the records, not their display lists). Render thread only.
class QOV_API XMapStringToGLFont {
public:
    XMapStringToGLFont() = default;
    ~XMapStringToGLFont();
    XMapStringToGLFont(const XMapStringToGLFont&) = delete;
    XMapStringToGLFont& operator=(const XMapStringToGLFont&) = delete;

    /// The one instance.
    static XMapStringToGLFont& Get();

    tagXGLFont* Find(const XString& key) const;
    /// Takes the record; replaces (and frees) one filed under the key.
    void Insert(const XString& key, tagXGLFont* pFont);
    /// Frees every record.
    void RemoveAll();
    int GetCount() const { return m_map.GetCount(); }

    /// The key of a style.
    static XString MakeKey(const XTextStyle& style);

private:
    XMap<XString, tagXGLFont*> m_map;
};

/// Display lists nListBase + i (i below nCount) for codes nFirst + i of the
/// font selected into the context, and their metrics (ems). Needs a current
/// GL context. False (lists left empty) when the face cannot be had.
QOV_API bool XgrUseFontOutlines(Platform::HDC hdc, uint32_t nFirst, uint32_t nCount, uint32_t nListBase,
                                GLYPHMETRICSFLOAT* pMetrics);

/// Builds the style's font once (escapement, orientation and character set
/// are ignored, the style reads the same afterwards). A failed creation
/// gives its display lists back and files nothing.
QOV_API void XgrCreateGLFont(Platform::HDC hdc, XTextStyle& style);
/// The list base of the style's font, 0xFFFFFFFF without one.
QOV_API uint32_t XgrGetGLFontListBase(XTextStyle& style);
/// The 256 metrics of the style's font, null without one.
QOV_API const GLYPHMETRICSFLOAT* XgrGetGLFontMetrics(XTextStyle& style);
/// Width (sum of cell increments; bytes above 254 count as "A") and height
/// (the tallest black box of the font) in ems; false without a font.
[[nodiscard]] QOV_API bool XgrGetGLTextExtent(const XString& strText, XTextStyle& style, double& dWidth, double& dHeight);

}  // namespace Veltrane::QOV::GR
