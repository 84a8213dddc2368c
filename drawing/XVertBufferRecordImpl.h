#pragma once
// Field access of display-list records, shared by the builder and both
// replays: records are unaligned byte blocks, so every field is copied.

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

}  // namespace Veltrane::QOV::VertRecord
