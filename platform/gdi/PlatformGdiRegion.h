#pragma once
// Regions of the drawing layer: sets of pixels held as rectangles in GDI's
// canonical y-x band form, made from rectangles, polygons and rectangle
// lists, combined by the five CombineRgn modes and read back as RGNDATA.
//
// The area rule, used by the polygon regions here and by every polygon fill
// of the layer: pixel row y is sampled on the line y + 1/2 (which never
// passes through an integer vertex); pixel x of the row is inside when
// x + 1/2 lies in a half-open span [left crossing, right crossing), spans
// paired by ALTERNATE (even-odd) or WINDING (nonzero) over the crossings of
// the polygon edges with the line. Crossings are compared in exact integers;
// vertices must lie within +-2^27 so that 64 bits suffice (a polygon outside
// that range gives no region).
//
// Canonical form: rectangles sorted in bands from top to bottom; a band is a
// run of rows with the same spans, its rectangles share top and bottom and go
// left to right; touching spans are merged and equal adjacent bands
// coalesced. So a pixel set has exactly one rectangle list.
//
// Regions are handles like the other objects: DeleteObject frees them, and
// they may be used from any thread.

#include "platform/gdi/PlatformGdi.h"

#include <cstdint>

namespace Veltrane::QOV::Platform {

struct tagGdiRgn : tagGdiObject {
protected:
    tagGdiRgn() noexcept = default;
};
using HRGN = tagGdiRgn*;

inline constexpr uint32_t OBJ_REGION = 8;

// Polygon fill modes.
inline constexpr int ALTERNATE = 1;
inline constexpr int WINDING = 2;

// CombineRgn modes and region types.
inline constexpr int RGN_AND = 1;
inline constexpr int RGN_OR = 2;
inline constexpr int RGN_XOR = 3;
inline constexpr int RGN_DIFF = 4;
inline constexpr int RGN_COPY = 5;
inline constexpr int RGN_ERROR = 0;
inline constexpr int NULLREGION = 1;
inline constexpr int SIMPLEREGION = 2;
inline constexpr int COMPLEXREGION = 3;

inline constexpr uint32_t RDH_RECTANGLES = 1;

/// GDI's region data header (32 bytes), followed in RGNDATA by nCount RECTs.
struct RGNDATAHEADER {
    uint32_t dwSize;    ///< 32
    uint32_t iType;     ///< RDH_RECTANGLES
    uint32_t nCount;    ///< rectangles that follow
    uint32_t nRgnSize;  ///< their bytes
    RECT rcBound;       ///< bounding rectangle (all 0 when empty)
};
static_assert(sizeof(RGNDATAHEADER) == 32, "RGNDATAHEADER keeps its 32-byte layout");

struct RGNDATA {
    RGNDATAHEADER rdh;
    char Buffer[1];
};

/// Largest coordinate magnitude of a polygon vertex (2^27).
inline constexpr int32_t kRegionCoordLimit = 1 << 27;

/// The rectangle (corners in any order); empty when a side is 0.
QOV_API HRGN CreateRectRgn(int left, int top, int right, int bottom);
/// The pixels of the closed polygon by the area rule. n < 2 or a bad mode
/// give null; so do vertices beyond kRegionCoordLimit.
QOV_API HRGN CreatePolygonRgn(const POINT* pts, int n, int nFillMode);
/// The pixels of several closed polygons taken together (their crossings
/// pooled on each row, so the fill rule applies across them).
QOV_API HRGN CreatePolyPolygonRgn(const POINT* pts, const int* counts, int nPolygons, int nFillMode);
/// The same region cut to the rectangle `rc`: only the rectangle's rows are
/// scanned, so the cost follows the rectangle, not the polygons' extent, and
/// any 32-bit vertex is taken (no kRegionCoordLimit). For fills of a surface.
QOV_API HRGN CreatePolyPolygonRgnInRect(const POINT* pts, const int* counts, int nPolygons, int nFillMode,
                                        const RECT& rc);
/// The union of the data's rectangles (any order, overlaps allowed; empty
/// ones ignored). `pXform` must be null (no transforms). Null when the data
/// is shorter than its header says.
QOV_API HRGN ExtCreateRegion(const void* pXform, uint32_t nCount, const RGNDATA* pData);
/// hDst = src1 op src2 (RGN_COPY: src1; src2 unused). hDst may be a source.
/// Returns the region type of the result, RGN_ERROR for a bad handle or mode
/// (hDst then unchanged).
QOV_API int CombineRgn(HRGN hDst, HRGN hSrc1, HRGN hSrc2, int nMode);
/// With pData null: the bytes the data needs (32 + 16 per rectangle).
/// Otherwise fills pData when nCount is at least that and returns nCount;
/// 0 when nCount is too small or the handle is bad.
QOV_API uint32_t GetRegionData(HRGN hRgn, uint32_t nCount, RGNDATA* pData);
/// Whether pixel (x, y) belongs to the region.
QOV_API bool PtInRegion(HRGN hRgn, int x, int y);
/// The bounding rectangle and the region type (RGN_ERROR for a bad handle).
QOV_API int GetRgnBox(HRGN hRgn, RECT* pRect);

}  // namespace Veltrane::QOV::Platform
