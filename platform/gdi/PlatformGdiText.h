#pragma once
// Text of the drawing layer: fonts described by LOGFONTA are matched through
// fontconfig and drawn with FreeType as 1-bit glyphs. A positive height is
// the cell height (ascent + descent, from the face's Windows metrics), a
// negative one the em size; the escapement (tenths of a degree,
// counter-clockwise) turns the baseline. Glyphs the matched face lacks come
// from the Nanum fallback face when it has them.
//
// Text bytes are read in one process-wide ANSI code page (default "CP949",
// converted with iconv) on every text path; bytes that do not convert draw
// and measure nothing. Text calls may run on any thread (the font machinery
// is shared under one lock); one device context belongs to one thread.

#include "platform/gdi/PlatformGdi.h"

#include <cstdint>
#include <string>

namespace Veltrane::QOV::Platform {

// Text alignment (SetTextAlign).
inline constexpr uint32_t TA_LEFT = 0;
inline constexpr uint32_t TA_RIGHT = 2;
inline constexpr uint32_t TA_CENTER = 6;
inline constexpr uint32_t TA_TOP = 0;
inline constexpr uint32_t TA_BOTTOM = 8;
inline constexpr uint32_t TA_BASELINE = 24;

// DrawTextA formats (only these are honoured; others are ignored).
inline constexpr uint32_t DT_TOP = 0x0000;
inline constexpr uint32_t DT_LEFT = 0x0000;
inline constexpr uint32_t DT_SINGLELINE = 0x0020;
inline constexpr uint32_t DT_NOCLIP = 0x0100;
inline constexpr uint32_t DT_CALCRECT = 0x0400;

/// Sets the ANSI code page of every text path (an iconv name such as
/// "CP949", "CP1252"); false, setting kept, when iconv does not know it.
QOV_API bool SetAnsiCodePage(const char* pszCodePage);
QOV_API std::string GetAnsiCodePage();

/// The code points of the bytes in the ANSI code page (bytes that do not
/// convert are left out).
QOV_API std::u32string DecodeAnsiText(const char* pText, int n);

/// Metrics of the context's font in pixels: cell height, ascent, and the
/// face file that was matched (empty when none).
struct tagXFontMetrics {
    int nHeight = 0;
    int nAscent = 0;
    std::string strFile;
    double dEmPixels = 0;  ///< the em size the glyphs are made at
};
QOV_API bool GetFontMetricsOf(HDC hdc, tagXFontMetrics* pMetrics);

/// Draws the text at (x, y) by the text alignment in the text colour (an
/// opaque background mode fills the text cell first, unrotated text only);
/// ETO_OPAQUE fills pRect with the background colour before. `pDx` is
/// ignored (advances come from the font).
QOV_API bool ExtTextOutA(HDC hdc, int x, int y, uint32_t nOptions, const RECT* pRect, const char* pText,
                         uint32_t n, const int* pDx);
QOV_API bool TextOutA(HDC hdc, int x, int y, const char* pText, int n);
/// Advance sum (cx) and cell height (cy) of the first n bytes in the
/// context's font; false for a bad context, text or size.
QOV_API bool GetTextExtentPoint32A(HDC hdc, const char* pText, int n, SIZE* pSize);
/// Single-line text at the rectangle's top-left. DT_CALCRECT draws nothing
/// and sets right = left + the advance sum, bottom = top + the cell height.
/// n < 0: up to the NUL. Returns the text height, 0 on error.
QOV_API int DrawTextA(HDC hdc, const char* pText, int n, RECT* pRect, uint32_t nFormat);

}  // namespace Veltrane::QOV::Platform
