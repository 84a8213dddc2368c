#pragma once
// XImageRecord: a picture in memory as image loading produces it and the
// anti-aliased renderer draws it: width, height and straight-alpha 32-bit
// rows, top row first, no padding between rows.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Veltrane::QOV {

/// One picture. Each pixel is a 32-bit word 0xAARRGGBB (in memory: blue,
/// green, red, alpha), alpha not premultiplied; row y (0 the top row) starts
/// at pixels[y * nWidth]. A plain value.
struct XImageRecord {
    int32_t nWidth = 0;
    int32_t nHeight = 0;
    std::vector<uint32_t> pixels;

    /// Sides > 0 and exactly nWidth * nHeight pixels.
    bool IsValid() const noexcept
    {
        return nWidth > 0 && nHeight > 0 &&
               pixels.size() == static_cast<size_t>(nWidth) * static_cast<size_t>(nHeight);
    }
};

}  // namespace Veltrane::QOV
