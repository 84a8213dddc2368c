#pragma once
// Field access of display-list records, shared by the builder and both
// replays: records are unaligned byte blocks, so every field is copied.

#include "foundation/XStyle.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Veltrane::QOV::VertRecord {

template <class T>
void Put(void* rec, size_t off, T v) noexcept
{
    std::memcpy(static_cast<uint8_t*>(rec) + off, &v, sizeof v);
}

template <class T>
T Get(const void* rec, size_t off) noexcept
{
    T v;
    std::memcpy(&v, static_cast<const uint8_t*>(rec) + off, sizeof v);
    return v;
}

/// Truncation to int with the range saturated (NaN gives 0).
inline int TruncToInt(double v) noexcept
{
    if (std::isnan(v))
        return 0;
    if (v >= 2147483647.0)
        return INT32_MAX;
    if (v <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int>(v);
}

/// The style a line-style record carries.
inline XLineStyle GetLineStyle(const void* rec) noexcept
{
    return XLineStyle(Get<uint16_t>(rec, 4), Get<int32_t>(rec, 8), Get<int32_t>(rec, 12), Get<int32_t>(rec, 16));
}

/// The style a fill-style record carries: 128 stipple bytes, then the style.
inline XFillStyle GetFillStyle(const void* rec)
{
    XFillStyle fs;
    std::memcpy(fs.m_dwStipple, static_cast<const uint8_t*>(rec) + 4, 128);
    fs.m_nStyle = Get<int32_t>(rec, 132);
    return fs;
}

/// The style a text-style record carries: the alignment, then 60 font bytes.
inline XTextStyle GetTextStyle(const void* rec)
{
    XTextStyle ts;
    ts.m_nAlignment = Get<int32_t>(rec, 4);
    std::memcpy(&ts.m_lfFont, static_cast<const uint8_t*>(rec) + 8, 60);
    return ts;
}

}  // namespace Veltrane::QOV::VertRecord
