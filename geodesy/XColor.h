#pragma once
// XColor: a colour of four floats.

#include "foundation/QOVDefs.h"

namespace Veltrane::QOV {

/// Red, green, blue and alpha as floats in 0..1 (not clamped). A plain value;
/// the default is opaque black (0, 0, 0, 1).
struct XColor {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 1.0f;

    constexpr XColor() noexcept = default;
    constexpr XColor(float r_, float g_, float b_, float a_ = 1.0f) noexcept : r(r_), g(g_), b(b_), a(a_) {}
    /// Doubles are narrowed to float.
    constexpr XColor(double r_, double g_, double b_, double a_ = 1.0) noexcept
        : r(static_cast<float>(r_)), g(static_cast<float>(g_)), b(static_cast<float>(b_)), a(static_cast<float>(a_)) {}
    /// Bytes 0..255, each divided by 255.0.
    constexpr XColor(BYTE r_, BYTE g_, BYTE b_, BYTE a_ = 255) noexcept
        : r(static_cast<float>(r_ / 255.0)), g(static_cast<float>(g_ / 255.0)), b(static_cast<float>(b_ / 255.0)),
          a(static_cast<float>(a_ / 255.0)) {}

    friend constexpr bool operator==(const XColor& x, const XColor& y) noexcept
    {
        return x.r == y.r && x.g == y.g && x.b == y.b && x.a == y.a;
    }
    friend constexpr bool operator!=(const XColor& x, const XColor& y) noexcept { return !(x == y); }
};

}  // namespace Veltrane::QOV
