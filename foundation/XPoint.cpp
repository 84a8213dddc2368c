/*
 * Moves points and rectangles by an offset in wrapping 32-bit arithmetic. The point operators
 * widen to 64 bits, add or subtract, and let Wrap cut each result back. The rectangle operators
 * all go through Offset, which wraps the two deltas and leaves moving the edges to
 * Platform::OffsetRect.
 */
#include "foundation/XPoint.h"

namespace Veltrane::QOV {

namespace {

/// Sum of two coordinates with 32-bit wrap-around (no signed overflow).
constexpr int32_t Wrap(int64_t v) noexcept
{
    // Keeps the low 32 bits: 2147483647 + 1 arrives as 2147483648 and leaves as -2147483648.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

XRect Offset(const XRect& rc, int64_t dx, int64_t dy) noexcept
{
    XRect moved(rc);
    (void)Platform::OffsetRect(&moved, Wrap(dx), Wrap(dy));
    return moved;
}

}  // namespace

XPoint XPoint::operator+(const XPoint& offset) const noexcept
{
    return XPoint(Wrap(static_cast<int64_t>(x) + offset.x), Wrap(static_cast<int64_t>(y) + offset.y));
}

XPoint XPoint::operator+(const XSize& offset) const noexcept
{
    return XPoint(Wrap(static_cast<int64_t>(x) + offset.cx), Wrap(static_cast<int64_t>(y) + offset.cy));
}

XPoint XPoint::operator-(const XPoint& offset) const noexcept
{
    return XPoint(Wrap(static_cast<int64_t>(x) - offset.x), Wrap(static_cast<int64_t>(y) - offset.y));
}

XPoint XPoint::operator-(const XSize& offset) const noexcept
{
    return XPoint(Wrap(static_cast<int64_t>(x) - offset.cx), Wrap(static_cast<int64_t>(y) - offset.cy));
}

XRect::XRect(const Platform::RECT& rc) noexcept : Platform::RECT{0, 0, 0, 0}
{
    (void)Platform::CopyRect(this, &rc);
}

XRect XRect::operator+(const XPoint& offset) const noexcept
{
    return Offset(*this, offset.x, offset.y);
}

XRect XRect::operator+(const XSize& offset) const noexcept
{
    return Offset(*this, offset.cx, offset.cy);
}

XRect XRect::operator-(const XPoint& offset) const noexcept
{
    // Widened before negating, because -(-2147483648) does not fit in int32_t; Wrap then turns
    // 2147483648 back into -2147483648.
    return Offset(*this, -static_cast<int64_t>(offset.x), -static_cast<int64_t>(offset.y));
}

XRect XRect::operator-(const XSize& offset) const noexcept
{
    return Offset(*this, -static_cast<int64_t>(offset.cx), -static_cast<int64_t>(offset.cy));
}

}  // namespace Veltrane::QOV
