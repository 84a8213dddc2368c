#pragma once
// XRgn: a set of raster pixels held as a region of the drawing layer plus a
// copy of its rectangle list, its bounds and its pixel count, so that point,
// row and index queries need no call into the layer. Its main user walks
// every pixel of a region of interest by index.

#include "foundation/QOVDefs.h"
#include "platform/gdi/PlatformGdiRegion.h"

#include <cstdint>

namespace Veltrane::QOV::CG {

using Platform::HRGN;
using Platform::RECT;

/// Pixel region. Rectangles follow the canonical band order of the drawing
/// layer (top to bottom, left to right), so pixel k is the same for equal
/// pixel sets. Owns its handle and block; not copyable. One thread at a time.
class QOV_API XRgn {
public:
    XRgn() noexcept = default;
    ~XRgn();
    XRgn(const XRgn&) = delete;
    XRgn& operator=(const XRgn&) = delete;

    /// Frees the block and the handle; back to the empty state.
    void Clear() noexcept;
    /// Clear, then true.
    bool Reset() noexcept;

    /// The rectangle [left, right) x [top, bottom). False when the layer fails
    /// (the object is then empty).
    bool CreateRect(int left, int top, int right, int bottom);
    /// The pixels of the triangle by the layer's ALTERNATE area rule.
    bool CreateTriangle(int x0, int y0, int x1, int y1, int x2, int y2);
    /// The pixels of the polygon (ALTERNATE). n < 3: false, object unchanged.
    bool CreateFromPolygon(const int* xs, const int* ys, int n);
    /// The Bresenham pixels of the n - 1 segments. n < 2: false, unchanged.
    bool CreateFromPolyline(const int* xs, const int* ys, int n);
    /// The n single pixels. n < 1: false, unchanged.
    bool CreateFromPoints(const int* xs, const int* ys, int n);
    /// this = this op other (RGN_AND .. RGN_COPY). Returns the region type,
    /// 0 for a null other, a failed combination or a failed refresh.
    int Combine(const XRgn* pOther, int nMode);

    /// Pixel (x, y) inside one cached rectangle.
    bool PtInRegion(int x, int y) const noexcept;
    /// Row y meets one cached rectangle.
    bool RowInRegion(int y) const noexcept;
    /// The k-th pixel, rectangle by rectangle and row by row inside each; false
    /// unless 0 <= k < pixel count. Walking k upwards is linear overall.
    bool GetPixel(int k, int& x, int& y) const noexcept;
    /// The rectangle count and the cached rectangles; 0 and null without any.
    int GetRects(const RECT*& pRects) const noexcept;
    HRGN GetHandle() const noexcept { return m_hRgn; }
    /// True when the rectangle (right and bottom exclusive) and the bounds
    /// (inclusive) share a pixel.
    bool BoundsOverlap(const RECT& rect) const noexcept;

    int GetPixelCount() const noexcept { return m_nPixels; }
    int GetMinX() const noexcept { return m_nMinX; }
    int GetMaxX() const noexcept { return m_nMaxX; }
    int GetMinY() const noexcept { return m_nMinY; }
    int GetMaxY() const noexcept { return m_nMaxY; }

private:
    /// Re-reads the rectangles of the handle; false when the block cannot be
    /// had or the count passes INT32_MAX pixels (the object is then cleared).
    bool Refresh();
    bool Adopt(HRGN h);
    const RECT* Rects() const noexcept;
    int RectCount() const noexcept;

    HRGN m_hRgn = nullptr;
    uint8_t* m_pRgnData = nullptr;
    int32_t m_nRgnDataSize = 0;
    int32_t m_nMinX = INT32_MAX;
    int32_t m_nMaxX = INT32_MIN;
    int32_t m_nMinY = INT32_MAX;
    int32_t m_nMaxY = INT32_MIN;
    int32_t m_nPixels = 0;
    // GetPixel cursor: the rectangle last used and the pixels before it.
    mutable int32_t m_nCursorRect = 0;
    mutable int64_t m_nCursorStart = 0;
};

}  // namespace Veltrane::QOV::CG
