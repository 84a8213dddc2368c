#pragma once
// The row kernels of the back buffer's raster paths on 32-bit surface words
// (0x00RRGGBB), in a plain form and processor-specific vector forms that give
// the same words. For XBackBufferDraw.cpp and for the tests that hold every
// form to the plain one. Not part of the API.

#include "platform/gdi/PlatformGdi.h"

#include <cstddef>
#include <cstdint>

namespace Veltrane::QOV::BackBufferRaster {

/// n rounded up to a multiple of 4: the bytes of a picture's row of n bytes.
constexpr size_t Ceil4(size_t n) noexcept
{
    return (n + 3) & ~size_t(3);
}

/// Forms of the row kernels, the widest first.
enum class eRasterForm { Best, AVX512, AVX2, Plain };

/// Makes the kernels use `form`, or the widest the processor has below it;
/// Best (the default) takes the widest the processor has. Set it while no
/// other thread draws.
void SetRasterForm(eRasterForm form) noexcept;
/// The form the kernels run now (never Best).
eRasterForm GetRasterForm() noexcept;

/// Blends `n` source words over `dst` in place. A source word is
/// 0xMMRRGGBB: the picture's colour under its mask byte m (255 - alpha).
/// Each channel becomes trunc(trunc(v a) + d (1 - a)) in double precision,
/// a = (255 - m) / 255; the written word's top byte is 0.
void BlendWords(uint32_t* dst, const uint32_t* src, int n) noexcept;
/// The same for n consecutive pixels of a 24-bit row (blue, green, red) and
/// their n mask bytes.
void BlendRun24(uint32_t* dst, const uint8_t* src, const uint8_t* mask, int n) noexcept;

/// A picture (24 bits, or 8 with its colour table) laid on a turned view:
/// every device pixel maps through the device-to-world transform to a world
/// point, and from there to a source position between the world corners.
struct tagTurnedPicture {
    const uint8_t* pImage = nullptr;
    const Platform::BITMAPINFOHEADER* pHeader = nullptr;  ///< the colour table follows an 8-bit one
    size_t nStride = 0;                                   ///< bytes per memory row of the picture
    const uint8_t* pMask = nullptr;                       ///< 255 - alpha; read for bBinary or bBlend only
    size_t nMaskStride = 0;
    int nSrcW = 0, nSrcH = 0;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;  ///< world corners, top-left and bottom-right
    double c[3]{1, 0, 0}, d[3]{0, 1, 0};    ///< X = c0 x + c1 y + c2, Y = d0 x + d1 y + d2
    bool bBinary = false;                    ///< a mask byte other than 0 leaves the pixel out
    bool bBlend = false;                     ///< blended by the mask byte; else written opaque
};

/// The turned picture on one pixel whose word is `dst`: false when the pixel
/// is left as it is, else true with the new word in `out`.
bool TurnedPixel(const tagTurnedPicture& p, int x, int y, uint32_t dst, uint32_t& out) noexcept;

/// The turned picture on pixels [xBegin, xEnd) of device row y, whose words
/// start at `row` (word x is row[x]).
void TurnedRow(const tagTurnedPicture& p, int y, uint32_t* row, int xBegin, int xEnd) noexcept;

/// Narrows [xBegin, xEnd) of device row y to a span outside which no pixel
/// falls on the picture (every pixel of it is still tested).
void TurnedSpan(const tagTurnedPicture& p, int y, int& xBegin, int& xEnd) noexcept;

}  // namespace Veltrane::QOV::BackBufferRaster
