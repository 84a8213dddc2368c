#pragma once
// XPoint, XSize and XRect: pixel positions, extents and rectangles with the
// layout of the drawing layer's POINT, SIZE and RECT, so they pass to it as is.

#include "foundation/QOVDefs.h"
#include "platform/gdi/PlatformGdi.h"

#include <cstdint>

namespace Veltrane::QOV {

struct XSize;

/// A pixel position (x, y), signed 32-bit each. Sums and differences wrap
/// around in 32 bits, as the drawing layer's coordinates do.
struct QOV_API XPoint : public Platform::POINT {
    constexpr XPoint() noexcept : Platform::POINT{0, 0} {}
    constexpr XPoint(int32_t nX, int32_t nY) noexcept : Platform::POINT{nX, nY} {}
    constexpr XPoint(const Platform::POINT& pt) noexcept : Platform::POINT(pt) {}

    /// (x + dx, y + dy) and (x - dx, y - dy).
    XPoint operator+(const XPoint& offset) const noexcept;
    XPoint operator+(const XSize& offset) const noexcept;
    XPoint operator-(const XPoint& offset) const noexcept;
    XPoint operator-(const XSize& offset) const noexcept;

    friend constexpr bool operator==(const XPoint& a, const XPoint& b) noexcept { return a.x == b.x && a.y == b.y; }
};

/// An extent (cx, cy), signed 32-bit each.
struct QOV_API XSize : public Platform::SIZE {
    constexpr XSize() noexcept : Platform::SIZE{0, 0} {}
    constexpr XSize(int32_t nCx, int32_t nCy) noexcept : Platform::SIZE{nCx, nCy} {}
    constexpr XSize(const Platform::SIZE& sz) noexcept : Platform::SIZE(sz) {}

    friend constexpr bool operator==(const XSize& a, const XSize& b) noexcept { return a.cx == b.cx && a.cy == b.cy; }
};

/// A rectangle (left, top, right, bottom), signed 32-bit each; right and
/// bottom lie outside it.
struct QOV_API XRect : public Platform::RECT {
    constexpr XRect() noexcept : Platform::RECT{0, 0, 0, 0} {}
    constexpr XRect(int32_t nLeft, int32_t nTop, int32_t nRight, int32_t nBottom) noexcept
        : Platform::RECT{nLeft, nTop, nRight, nBottom}
    {
    }
    /// A copy of `rc` (CopyRect).
    XRect(const Platform::RECT& rc) noexcept;

    int32_t Width() const noexcept { return static_cast<int32_t>(static_cast<uint32_t>(right) - static_cast<uint32_t>(left)); }
    int32_t Height() const noexcept { return static_cast<int32_t>(static_cast<uint32_t>(bottom) - static_cast<uint32_t>(top)); }

    /// A copy moved by (dx, dy) or by (-dx, -dy) (OffsetRect).
    XRect operator+(const XPoint& offset) const noexcept;
    XRect operator+(const XSize& offset) const noexcept;
    XRect operator-(const XPoint& offset) const noexcept;
    XRect operator-(const XSize& offset) const noexcept;

    friend constexpr bool operator==(const XRect& a, const XRect& b) noexcept
    {
        return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
    }
};

static_assert(sizeof(XPoint) == 8 && sizeof(XSize) == 8 && sizeof(XRect) == 16,
              "the geometry types keep the POINT, SIZE and RECT layouts");

}  // namespace Veltrane::QOV
