#pragma once
// A bitmap font for Korean text without any system font: the pieces of
// Hangul (initials, vowels and finals in the shapes they take inside a
// syllable), the conjoining jamo and printable ASCII lie in one 512 x 512
// alpha atlas read from "dotum.xhf" in the resource folder (262144 bytes, the
// first row is texture row t = 0). A syllable is drawn as up to three pieces
// overlaid in one cell; the composition picks the pieces.
//
// Atlas cells: 25 x 25 cells of 20 x 20 pixels; cell i lies in column i mod
// 25 and row i div 25, its pixels from (20 * column + 3, 20 * row + 3).
//
// Loading and drawing run on the render thread with its context current.

#include "foundation/QOVDefs.h"
#include "geodesy/XVertex.h"

#include <cstdint>

namespace Veltrane::QOV::GR {

/// Bytes of the atlas file.
inline constexpr int kHangulAtlasBytes = 512 * 512;
/// A slot that holds no glyph.
inline constexpr int kNoHangulGlyph = -1;

/// The glyph slots (initial, vowel, final; kNoHangulGlyph when empty) of one
/// UTF-16 code unit. No GL.
struct tagXHangulGlyphs {
    int nInitial = kNoHangulGlyph;
    int nVowel = kNoHangulGlyph;
    int nFinal = kNoHangulGlyph;
};
QOV_API tagXHangulGlyphs XgrComposeHangulGlyphs(uint16_t nCode) noexcept;

/// Texture coordinates of a cell's start; the cell is 20 / 512 wide and high.
QOV_API void XgrHangulCellOrigin(int nIndex, double& cu, double& cv) noexcept;

/// The text bytes in the drawing layer's code page as UTF-16 units (bytes
/// that do not convert give no unit). No GL.
QOV_API int XgrHangulTextUnits(const char* pText, int nBytes, uint16_t* pUnits, int nMaxUnits);

/// Loads the atlas once per process; the texture name on success. False
/// without the process record, when the file cannot be opened, is shorter
/// than the atlas or cannot be read (a later call tries again).
[[nodiscard]] QOV_API bool XgrLoadHangulFont(uint32_t& nTexture);
/// Forgets the loaded atlas (deleting its texture when a context is current),
/// so the next load reads the file again. For tests and shutdown.
QOV_API void XgrResetHangulFont();

/// Draws the text stretched along the edge P0 -> P3 of the area (P1 the
/// corner above P0; P2 unused; x and y only), one equal cell a unit.
QOV_API void XgrDrawHangulText(uint32_t nTexture, const char* pText, int nBytes, const XVertex3<double>& p0,
                               const XVertex3<double>& p1, const XVertex3<double>& p2,
                               const XVertex3<double>& p3);
/// Emits the quads of one unit in the cell A, B, C, D inside a glBegin(GL_QUADS)
/// block of the caller.
QOV_API void XgrDrawHangulGlyphs(uint16_t nCode, double ax, double ay, double bx, double by, double cx, double cy,
                                 double dx, double dy);

}  // namespace Veltrane::QOV::GR
