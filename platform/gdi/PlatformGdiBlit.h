#pragma once
// Blits, DIB transfers, polygon fills, paths and device capabilities of the
// drawing layer (text: PlatformGdiText.h). Polygon fills follow
// the area rule stated in PlatformGdiRegion.h.
//
// The display is fixed: 32 bits per pixel, 1 plane, 96 dots per inch, no
// palette, 1920 x 1080 pixels.

#include "platform/gdi/PlatformGdi.h"
#include "platform/gdi/PlatformGdiRegion.h"
#include "platform/gdi/PlatformGdiText.h"

#include <cstdint>

namespace Veltrane::QOV::Platform {

// GetDeviceCaps indices and values.
inline constexpr int HORZRES = 8;
inline constexpr int VERTRES = 10;
inline constexpr int BITSPIXEL = 12;
inline constexpr int PLANES = 14;
inline constexpr int NUMCOLORS = 24;
inline constexpr int RASTERCAPS = 38;
inline constexpr int LOGPIXELSX = 88;
inline constexpr int LOGPIXELSY = 90;
inline constexpr int SIZEPALETTE = 104;
inline constexpr int RC_BITBLT = 0x0001;
inline constexpr int RC_PALETTE = 0x0100;
inline constexpr int RC_DI_BITMAP = 0x0080;
inline constexpr int RC_DIBTODEV = 0x0200;
inline constexpr int RC_STRETCHBLT = 0x0800;
inline constexpr int RC_STRETCHDIB = 0x2000;
inline constexpr int kDisplayWidth = 1920;
inline constexpr int kDisplayHeight = 1080;

// Ternary raster operations: the high word's low byte is the truth table,
// bit (4 pattern + 2 source + destination).
inline constexpr uint32_t SRCCOPY = 0x00CC0020;
inline constexpr uint32_t SRCPAINT = 0x00EE0086;
inline constexpr uint32_t SRCAND = 0x008800C6;
inline constexpr uint32_t SRCINVERT = 0x00660046;
inline constexpr uint32_t SRCERASE = 0x00440328;
inline constexpr uint32_t NOTSRCCOPY = 0x00330008;
inline constexpr uint32_t MERGECOPY = 0x00C000CA;
inline constexpr uint32_t PATCOPY = 0x00F00021;
inline constexpr uint32_t PATINVERT = 0x005A0049;
inline constexpr uint32_t DSTINVERT = 0x00550009;
inline constexpr uint32_t BLACKNESS = 0x00000042;
inline constexpr uint32_t WHITENESS = 0x00FF0062;

// Stretch modes.
inline constexpr int BLACKONWHITE = 1;
inline constexpr int WHITEONBLACK = 2;
inline constexpr int COLORONCOLOR = 3;
inline constexpr int HALFTONE = 4;

// ExtTextOutA options.
inline constexpr uint32_t ETO_OPAQUE = 0x0002;
inline constexpr uint32_t ETO_CLIPPED = 0x0004;

/// The bitmap description of GetObjectA.
struct BITMAP {
    int32_t bmType;
    int32_t bmWidth;
    int32_t bmHeight;
    int32_t bmWidthBytes;
    uint16_t bmPlanes;
    uint16_t bmBitsPixel;
    void* bmBits;
};

/// The fixed display's capabilities (see above); 0 for other indices and for
/// a context that is not live.
QOV_API int GetDeviceCaps(HDC hdc, int nIndex);
/// A 32-bit bitmap of cx x cy pixels (zero-filled); null for sizes <= 0.
QOV_API HBITMAP CreateCompatibleBitmap(HDC hdc, int cx, int cy);
/// The dimension set for the bitmap (0.1 mm units): always (0, 0) here, as
/// no one sets it. False for a bad handle.
QOV_API bool GetBitmapDimensionEx(HBITMAP hbm, SIZE* pSize);
/// Fills a BITMAP for a bitmap handle (bits only for DIB sections); returns
/// the bytes written, 0 for anything else.
QOV_API int GetObjectA(HGDIOBJ h, int nBytes, void* pOut);
/// Whether the bitmap's rows are stored bottom row first (compatible
/// bitmaps, DIB sections of a positive height); false for a top-down one and
/// for a handle that is not a live bitmap.
QOV_API bool IsBottomUpBitmap(HBITMAP hbm);

/// Copies w x h pixels from (sx, sy) of hSrc to (x, y) of hDst by the raster
/// operation (the pattern is the destination's brush colour). Overlapping
/// copies within one bitmap are made as if through a copy. Pixels outside
/// either bitmap are left out. hSrc may be null for operations without a
/// source.
QOV_API bool BitBlt(HDC hDst, int x, int y, int w, int h, HDC hSrc, int sx, int sy, uint32_t rop);
/// As BitBlt, scaled: destination pixel i takes source pixel
/// floor((i + 1/2) * sw / w) of the source rectangle (all modes sample so).
/// Sizes must be positive.
QOV_API bool StretchBlt(HDC hDst, int x, int y, int w, int h, HDC hSrc, int sx, int sy, int sw, int sh,
                        uint32_t rop);
QOV_API int SetStretchBltMode(HDC hdc, int nMode);
QOV_API int GetStretchBltMode(HDC hdc);
/// A packed-DIB source (8 bits with its colour table, 24 or 32 bits,
/// uncompressed; rows bottom-up for a positive height) scaled onto the
/// destination rectangle by the sampling rule of StretchBlt. The source
/// rectangle's y is counted from the bottom row for a bottom-up DIB. Returns
/// the source rows used, 0 on a bad argument.
QOV_API int StretchDIBits(HDC hdc, int x, int y, int w, int h, int sx, int sy, int sw, int sh, const void* pBits,
                          const BITMAPINFO* pbmi, uint32_t nUsage, uint32_t rop);
/// Rows [start, start + lines) of the bitmap (counted from the bottom for a
/// positive biHeight, from the top otherwise) as 24- or 32-bit DIB rows
/// (4-byte aligned; the fourth byte 0). pBits null: fills biSizeImage and
/// returns the bitmap's height. Returns the rows copied, 0 on error. The
/// bitmap must not be selected into hdc's... any context except hdc.
QOV_API int GetDIBits(HDC hdc, HBITMAP hbm, uint32_t start, uint32_t lines, void* pBits, BITMAPINFO* pbmi,
                      uint32_t nUsage);
/// The reverse: 24- or 32-bit DIB rows into the bitmap.
QOV_API int SetDIBits(HDC hdc, HBITMAP hbm, uint32_t start, uint32_t lines, const void* pBits,
                      const BITMAPINFO* pbmi, uint32_t nUsage);

/// Polygon fill rule of the context (ALTERNATE, WINDING); 0 for bad input.
QOV_API int SetPolyFillMode(HDC hdc, int nMode);
QOV_API int GetPolyFillMode(HDC hdc);
/// Connects the points with the pen (the last point's pixel, as with LineTo,
/// is not lit). In a path the points become one figure instead. The current
/// position is kept.
QOV_API bool Polyline(HDC hdc, const POINT* pts, int n);
/// Fills the closed polygon with the brush by the fill rule, then outlines it.
QOV_API bool Polygon(HDC hdc, const POINT* pts, int n);
/// The rectangle [left, right) x [top, bottom): filled with the brush, its
/// edge pixels (columns left and right - 1, rows top and bottom - 1) outlined
/// with the pen. False for a bad context or an empty rectangle.
QOV_API bool Rectangle(HDC hdc, int left, int top, int right, int bottom);
/// The same for several polygons: one fill over all, then each outline.
QOV_API bool PolyPolygon(HDC hdc, const POINT* pts, const int* counts, int nPolygons);
/// The ellipse inscribed in [left, right) x [top, bottom): the pixels whose
/// centres lie strictly inside it are filled with the brush, and those of
/// them next to a pixel outside (4-neighbourhood) take the pen's colour
/// (no outline with the null pen).
QOV_API bool Ellipse(HDC hdc, int left, int top, int right, int bottom);
/// Fills the region with the brush.
QOV_API bool FillRgn(HDC hdc, HRGN hRgn, HBRUSH hBrush);
/// Paths: figures recorded by Polyline between BeginPath and EndPath;
/// FillPath fills them together by the fill rule with the brush and ends the
/// path.
QOV_API bool BeginPath(HDC hdc);
QOV_API bool EndPath(HDC hdc);
QOV_API bool FillPath(HDC hdc);

/// Text colour and alignment of the context; return the previous value.
QOV_API COLORREF SetTextColor(HDC hdc, COLORREF crColor);
QOV_API COLORREF GetTextColor(HDC hdc);
QOV_API uint32_t SetTextAlign(HDC hdc, uint32_t nAlign);
}  // namespace Veltrane::QOV::Platform
