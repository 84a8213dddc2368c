#pragma once
// The 2-D drawing layer of our own that stands where GDI stood: pens,
// brushes and fonts behind handles, memory device contexts over 32-bit DIB
// sections with their selected objects, binary raster operations and
// cosmetic and geometric lines. Names, records and constants keep GDI's
// documented values, so the drawing code reads as it did; the pixels are
// drawn here, in software.
//
// Handles are pointers to objects that this layer owns from creation until
// DeleteObject or DeleteDC. Every entry point checks that a handle is live
// and answers a stale or foreign one with its failure result, never with a
// crash. Objects may be created and deleted from any thread; one device
// context, and the bitmap selected into it, is used by one thread at a time.

#include "platform/PlatformDefs.h"

#include <cstdint>
#include <vector>

namespace Veltrane::QOV::Platform {

// ---------------------------------------------------------------------------
// Records

/// Colour 0x00BBGGRR; the top byte is ignored when drawing.
using COLORREF = uint32_t;

constexpr COLORREF RGB(uint8_t r, uint8_t g, uint8_t b) noexcept
{
    return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) | (static_cast<COLORREF>(b) << 16);
}
constexpr uint8_t GetRValue(COLORREF c) noexcept { return static_cast<uint8_t>(c); }
constexpr uint8_t GetGValue(COLORREF c) noexcept { return static_cast<uint8_t>(c >> 8); }
constexpr uint8_t GetBValue(COLORREF c) noexcept { return static_cast<uint8_t>(c >> 16); }

/// The failure result of GetPixel and SetPixel.
inline constexpr COLORREF CLR_INVALID = 0xFFFFFFFFu;

struct POINT {
    int32_t x;
    int32_t y;
};

struct SIZE {
    int32_t cx;
    int32_t cy;
};

/// Edges in pixels; right and bottom are outside the rectangle.
struct RECT {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

inline constexpr int LF_FACESIZE = 32;

/// Font description, field for field as the system's LOGFONTA (60 bytes).
struct LOGFONTA {
    int32_t lfHeight;
    int32_t lfWidth;
    int32_t lfEscapement;   ///< tenths of a degree
    int32_t lfOrientation;  ///< tenths of a degree
    int32_t lfWeight;
    uint8_t lfItalic;
    uint8_t lfUnderline;
    uint8_t lfStrikeOut;
    uint8_t lfCharSet;
    uint8_t lfOutPrecision;
    uint8_t lfClipPrecision;
    uint8_t lfQuality;
    uint8_t lfPitchAndFamily;
    char lfFaceName[LF_FACESIZE];
};
static_assert(sizeof(LOGFONTA) == 60, "LOGFONTA keeps its 60-byte layout");

/// Brush description. lbHatch is the hatch style for BS_HATCHED and the
/// address of a packed DIB (BITMAPINFO, colours, pixels) for BS_DIBPATTERNPT.
struct LOGBRUSH {
    uint32_t lbStyle;
    COLORREF lbColor;
    uintptr_t lbHatch;
};

/// DIB header, 40 bytes as stored in bitmap files and packed DIBs.
struct BITMAPINFOHEADER {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;  ///< positive: bottom-up rows; negative: top-down
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40, "BITMAPINFOHEADER keeps its 40-byte layout");

struct RGBQUAD {
    uint8_t rgbBlue;
    uint8_t rgbGreen;
    uint8_t rgbRed;
    uint8_t rgbReserved;
};

struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};

// ---------------------------------------------------------------------------
// Constants (GDI's values)

// Pen styles: the dash kind (PS_STYLE_MASK), end cap, join and type.
inline constexpr uint32_t PS_SOLID = 0;
inline constexpr uint32_t PS_DASH = 1;
inline constexpr uint32_t PS_DOT = 2;
inline constexpr uint32_t PS_DASHDOT = 3;
inline constexpr uint32_t PS_DASHDOTDOT = 4;
inline constexpr uint32_t PS_NULL = 5;
inline constexpr uint32_t PS_INSIDEFRAME = 6;
inline constexpr uint32_t PS_USERSTYLE = 7;
inline constexpr uint32_t PS_ALTERNATE = 8;
inline constexpr uint32_t PS_STYLE_MASK = 0x0000000F;
inline constexpr uint32_t PS_ENDCAP_ROUND = 0x00000000;
inline constexpr uint32_t PS_ENDCAP_SQUARE = 0x00000100;
inline constexpr uint32_t PS_ENDCAP_FLAT = 0x00000200;
inline constexpr uint32_t PS_ENDCAP_MASK = 0x00000F00;
inline constexpr uint32_t PS_JOIN_ROUND = 0x00000000;
inline constexpr uint32_t PS_JOIN_BEVEL = 0x00001000;
inline constexpr uint32_t PS_JOIN_MITER = 0x00002000;
inline constexpr uint32_t PS_JOIN_MASK = 0x0000F000;
inline constexpr uint32_t PS_COSMETIC = 0x00000000;
inline constexpr uint32_t PS_GEOMETRIC = 0x00010000;
inline constexpr uint32_t PS_TYPE_MASK = 0x000F0000;

// Brush styles.
inline constexpr uint32_t BS_SOLID = 0;
inline constexpr uint32_t BS_NULL = 1;
inline constexpr uint32_t BS_HOLLOW = BS_NULL;
inline constexpr uint32_t BS_HATCHED = 2;
inline constexpr uint32_t BS_PATTERN = 3;
inline constexpr uint32_t BS_DIBPATTERN = 5;
inline constexpr uint32_t BS_DIBPATTERNPT = 6;

// Hatch styles.
inline constexpr int HS_HORIZONTAL = 0;
inline constexpr int HS_VERTICAL = 1;
inline constexpr int HS_FDIAGONAL = 2;
inline constexpr int HS_BDIAGONAL = 3;
inline constexpr int HS_CROSS = 4;
inline constexpr int HS_DIAGCROSS = 5;

// DIB colour usage and compression.
inline constexpr uint32_t DIB_RGB_COLORS = 0;
inline constexpr uint32_t BI_RGB = 0;

// Binary raster operations (SetROP2).
inline constexpr int R2_BLACK = 1;
inline constexpr int R2_NOTMERGEPEN = 2;
inline constexpr int R2_MASKNOTPEN = 3;
inline constexpr int R2_NOTCOPYPEN = 4;
inline constexpr int R2_MASKPENNOT = 5;
inline constexpr int R2_NOT = 6;
inline constexpr int R2_XORPEN = 7;
inline constexpr int R2_NOTMASKPEN = 8;
inline constexpr int R2_MASKPEN = 9;
inline constexpr int R2_NOTXORPEN = 10;
inline constexpr int R2_NOP = 11;
inline constexpr int R2_MERGENOTPEN = 12;
inline constexpr int R2_COPYPEN = 13;
inline constexpr int R2_MERGEPENNOT = 14;
inline constexpr int R2_MERGEPEN = 15;
inline constexpr int R2_WHITE = 16;

// Background modes.
inline constexpr int TRANSPARENT = 1;
inline constexpr int OPAQUE = 2;

// Stock objects.
inline constexpr int WHITE_BRUSH = 0;
inline constexpr int LTGRAY_BRUSH = 1;
inline constexpr int GRAY_BRUSH = 2;
inline constexpr int DKGRAY_BRUSH = 3;
inline constexpr int BLACK_BRUSH = 4;
inline constexpr int NULL_BRUSH = 5;
inline constexpr int HOLLOW_BRUSH = NULL_BRUSH;
inline constexpr int WHITE_PEN = 6;
inline constexpr int BLACK_PEN = 7;
inline constexpr int NULL_PEN = 8;
inline constexpr int SYSTEM_FONT = 13;

// Object types (GetObjectType, GetCurrentObject).
inline constexpr uint32_t OBJ_PEN = 1;
inline constexpr uint32_t OBJ_BRUSH = 2;
inline constexpr uint32_t OBJ_DC = 3;
inline constexpr uint32_t OBJ_FONT = 6;
inline constexpr uint32_t OBJ_BITMAP = 7;
inline constexpr uint32_t OBJ_MEMDC = 10;
inline constexpr uint32_t OBJ_EXTPEN = 11;

// ---------------------------------------------------------------------------
// Handles

/// The drawing objects behind the handles belong to the layer: callers hold
/// and pass handles only. The handle types derive from one base, so each
/// converts to HGDIOBJ as GDI's handles do.
struct tagGdiObject {
    tagGdiObject(const tagGdiObject&) = delete;
    tagGdiObject& operator=(const tagGdiObject&) = delete;
    virtual ~tagGdiObject() = default;

protected:
    tagGdiObject() noexcept = default;
};
struct tagGdiPen : tagGdiObject {
protected:
    tagGdiPen() noexcept = default;
};
struct tagGdiBrush : tagGdiObject {
protected:
    tagGdiBrush() noexcept = default;
};
struct tagGdiFont : tagGdiObject {
protected:
    tagGdiFont() noexcept = default;
};
struct tagGdiBitmap : tagGdiObject {
protected:
    tagGdiBitmap() noexcept = default;
};
struct tagGdiDC : tagGdiObject {
protected:
    tagGdiDC() noexcept = default;
};

using HGDIOBJ = tagGdiObject*;
using HPEN = tagGdiPen*;
using HBRUSH = tagGdiBrush*;
using HFONT = tagGdiFont*;
using HBITMAP = tagGdiBitmap*;
using HDC = tagGdiDC*;

// ---------------------------------------------------------------------------
// Objects

/// A pen: CreatePen with style PS_SOLID .. PS_INSIDEFRAME (other bits are
/// kept as given); a width of 0 or 1 draws one-pixel lines. Null when the
/// dash kind is unknown.
QOV_API HPEN CreatePen(int nStyle, int nWidth, COLORREF crColor);
/// A pen with type, dash kind, end cap and join in `dwStyle`. Cosmetic pens
/// need width 1 and a solid brush; geometric pens take the brush's colour.
/// PS_USERSTYLE takes 1 to 16 dash lengths (on, off, on, ...; pixels) that
/// are not all 0; other styles take none. Null when these rules are broken.
QOV_API HPEN ExtCreatePen(uint32_t dwStyle, uint32_t dwWidth, const LOGBRUSH* plb, uint32_t dwStyleCount,
                          const uint32_t* pStyle);
/// A brush: solid, hollow, hatched (HS_HORIZONTAL .. HS_DIAGCROSS) or a DIB
/// pattern (BS_DIBPATTERNPT, DIB_RGB_COLORS; lbHatch points to a packed DIB
/// of 24 or 32 bits per pixel, uncompressed, which the brush copies). Null
/// for anything else.
QOV_API HBRUSH CreateBrushIndirect(const LOGBRUSH* plb);
QOV_API HBRUSH CreateSolidBrush(COLORREF crColor);
QOV_API HBRUSH CreateHatchBrush(int nHatch, COLORREF crColor);
/// A font object carrying a copy of the description (the face name is cut
/// to 31 characters and terminated). No glyphs are made yet.
QOV_API HFONT CreateFontIndirectA(const LOGFONTA* plf);
/// A stock object; stock objects are never deleted. Null for other indices.
QOV_API HGDIOBJ GetStockObject(int nIndex);
/// Deletes a pen, brush, font or bitmap. Stock objects: true, nothing
/// happens. False for a handle that is not live, a device context, or an
/// object selected into a device context now (it is not deleted then).
QOV_API bool DeleteObject(HGDIOBJ hObject);
/// OBJ_PEN, OBJ_EXTPEN, OBJ_BRUSH, OBJ_FONT, OBJ_BITMAP, OBJ_MEMDC; 0 for a
/// handle that is not live.
QOV_API uint32_t GetObjectType(HGDIOBJ hObject);

/// What a pen was made with.
struct tagXPenInfo {
    uint32_t dwStyle = 0;      ///< style bits as given at creation
    uint32_t dwWidth = 0;      ///< width as given (negative CreatePen widths read 0)
    bool bExtended = false;    ///< made by ExtCreatePen
    LOGBRUSH brush{};          ///< ExtCreatePen's brush; CreatePen: BS_SOLID in the pen's colour
    std::vector<uint32_t> styleEntries;  ///< PS_USERSTYLE lengths
};
/// What a brush was made with. For a DIB pattern: its size and its pixels,
/// top row first (row y is the pattern row painted at y mod height).
struct tagXBrushInfo {
    LOGBRUSH brush{};          ///< lbHatch: the hatch style; 0 for a DIB pattern
    int32_t nPatternWidth = 0;
    int32_t nPatternHeight = 0;
    std::vector<COLORREF> pattern;
    std::vector<uint8_t> packedDib;  ///< the packed DIB as the caller handed it
};
/// False (out untouched) for a handle that is not live or not of the kind.
QOV_API bool GetPenInfo(HPEN hPen, tagXPenInfo* pInfo);
QOV_API bool GetBrushInfo(HBRUSH hBrush, tagXBrushInfo* pInfo);
QOV_API bool GetFontInfo(HFONT hFont, LOGFONTA* pFont);

/// The 8 x 8 picture of a hatch style, top row first, bit 7 leftmost: rows
/// repeat every 8 pixels from the device origin. False for unknown styles.
QOV_API bool GetHatchPattern(int nHatch, uint8_t rows[8]);

// ---------------------------------------------------------------------------
// Bitmaps and device contexts

/// A DIB section of 32 bits per pixel, uncompressed, zero-filled; rows are
/// 4 * width bytes, bottom row first when biHeight > 0, top row first when
/// negative. `*ppvBits` receives the pixels (each 0x00RRGGBB in a 32-bit
/// word, that is blue, green, red, reserved in memory). Null (and *ppvBits
/// null) for other formats, sizes of 0, or more than 2^31 bytes.
QOV_API HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* pbmi, uint32_t nUsage, void** ppvBits,
                                 void* hSection, uint32_t dwOffset);
/// A memory device context with the default objects selected: the black
/// pen, the white brush, the system font and a stock 1 x 1 bitmap (drawing
/// does nothing until a DIB section is selected). Copy mode R2_COPYPEN, opaque
/// background in white, current position (0, 0). `hdc` is ignored.
QOV_API HDC CreateCompatibleDC(HDC hdc);
/// Deletes the context; the objects selected into it stay alive and are
/// free to be selected elsewhere or deleted.
QOV_API bool DeleteDC(HDC hdc);
/// Selects a pen, brush, font or bitmap and returns the one it replaces;
/// null when a handle is not live or the bitmap is selected into another
/// context.
QOV_API HGDIOBJ SelectObject(HDC hdc, HGDIOBJ hObject);
/// The selected object of a type (OBJ_PEN, OBJ_BRUSH, OBJ_FONT, OBJ_BITMAP).
QOV_API HGDIOBJ GetCurrentObject(HDC hdc, uint32_t nObjectType);

/// Sets the binary raster operation (R2_BLACK .. R2_WHITE); returns the
/// previous one, 0 for a bad context or operation.
QOV_API int SetROP2(HDC hdc, int nDrawMode);
QOV_API int GetROP2(HDC hdc);
/// Background mode (TRANSPARENT, OPAQUE) and colour: the gaps of dashed
/// cosmetic lines and of hatches are painted in it when opaque.
QOV_API int SetBkMode(HDC hdc, int nMode);
QOV_API int GetBkMode(HDC hdc);
QOV_API COLORREF SetBkColor(HDC hdc, COLORREF crColor);
QOV_API COLORREF GetBkColor(HDC hdc);

/// Moves the current position; the old one goes to `pOld` when given.
QOV_API bool MoveToEx(HDC hdc, int x, int y, POINT* pOld);
/// Draws from the current position to (x, y) with the selected pen and raster
/// operation, and makes (x, y) the current position. Lines of one pixel
/// (cosmetic pens, and any pen of width 0 or 1) light the pixels of the
/// Bresenham line from the start up to but not including (x, y), a tie
/// going to the pixel nearer the start; dashes run on from the previous line
/// until the next MoveToEx. Wider geometric pens paint every pixel whose
/// centre lies within the stroke, once per call. Pixels outside the bitmap
/// are left out.
QOV_API bool LineTo(HDC hdc, int x, int y);
/// Fills the rectangle with a brush, copying its colours (the raster
/// operation is not used). Hollow brushes paint nothing.
QOV_API bool FillRect(HDC hdc, const RECT* pRect, HBRUSH hBrush);
/// Pixel access on the selected bitmap: the colour, or CLR_INVALID outside
/// it or without one. SetPixel returns the colour written.
QOV_API COLORREF GetPixel(HDC hdc, int x, int y);
QOV_API COLORREF SetPixel(HDC hdc, int x, int y, COLORREF crColor);

// ---------------------------------------------------------------------------
// Rectangles

QOV_API bool CopyRect(RECT* pDst, const RECT* pSrc);
/// Moves every edge; coordinates wrap around in 32 bits as GDI's do.
QOV_API bool OffsetRect(RECT* pRect, int dx, int dy);

}  // namespace Veltrane::QOV::Platform
