#pragma once
// Colour components between the native drawing state (floats in 0..1) and
// the host API's Color (bytes), one rule for every class that converts them.

#include <cstdint>

namespace Veltrane::NQOV::NXTacchart::Detail {

inline constexpr double kByteScale = 255.0;

/// A colour component of 0..1 as a byte: the product with 255 truncated and
/// kept in 0..255 (NaN as 0), so that Color always accepts it.
inline int ComponentByte(float f) noexcept
{
    const double v = static_cast<double>(f) * kByteScale;
    if (!(v > 0.0))
        return 0;
    if (v >= kByteScale)
        return 255;
    return static_cast<int>(v);
}

}  // namespace Veltrane::NQOV::NXTacchart::Detail
