#pragma once
// Pixel colour-space conversions: an integer luma and colour-difference form
// (8- and 16-bit, planar or interleaved, in place), HSV bytes and HSI.

#include "foundation/QOVDefs.h"

#include <cstdint>

namespace Veltrane::QOV::Xfn {

// Luma and colour-difference form, 8-bit: Y = (R + 2G + B) / 4,
// Cr = (R - Y) / 2 + 128, Cb = (B - Y) / 2 + 128, each rounded half up; Cr and
// Cb stay within 32..224. In place: the place of R receives Y, the place of G
// Cr, the place of B Cb. The inverse limits its results to 0..255.
//
// 16-bit form (signed elements), exact and without offset: the place of R
// receives 8Y = 2R + 4G + 2B, of G 4(R - Y) = 3R - 2G - B, of B
// 4(B - Y) = 3B - 2G - R. The inverse restores the input exactly; inputs must
// be small enough that 2R + 4G + 2B fits 16 bits (8-bit values do).
//
// Planar functions take three planes of nCount elements. Interleaved ones take
// nCount pixels, pixel k starting at element k * nStride (bytes for 8-bit data,
// 16-bit elements for 16-bit data); only its first three elements are touched.
// A count of 0 or less, or a stride below 3, does nothing.

QOV_API void RGBToYCrCbPlanar(BYTE* pR, BYTE* pG, BYTE* pB, int32_t nCount) noexcept;
QOV_API void YCrCbToRGBPlanar(BYTE* pR, BYTE* pG, BYTE* pB, int32_t nCount) noexcept;
QOV_API void RGBToYCrCbPlanar16(int16_t* pR, int16_t* pG, int16_t* pB, int32_t nCount) noexcept;
QOV_API void YCrCbToRGBPlanar16(int16_t* pR, int16_t* pG, int16_t* pB, int32_t nCount) noexcept;

/// Interleaved bytes in R, G, B order.
QOV_API void RGBToYCrCbPixels(BYTE* pPixels, int32_t nCount, int32_t nStride) noexcept;
QOV_API void YCrCbToRGBPixels(BYTE* pPixels, int32_t nCount, int32_t nStride) noexcept;
/// Interleaved bytes in B, G, R order (so Cb lands in byte 0 and Y in byte 2).
QOV_API void BGRToYCrCbPixels(BYTE* pPixels, int32_t nCount, int32_t nStride) noexcept;
QOV_API void YCrCbToBGRPixels(BYTE* pPixels, int32_t nCount, int32_t nStride) noexcept;
/// Interleaved 16-bit elements in R, G, B order.
QOV_API void RGBToYCrCbPixels16(int16_t* pPixels, int32_t nCount, int32_t nStride) noexcept;
QOV_API void YCrCbToRGBPixels16(int16_t* pPixels, int32_t nCount, int32_t nStride) noexcept;

/// HSV bytes (H 0..255 standing for 0..360 degrees, S and V 0..255) to RGB bytes.
QOV_API void HSVToRGB(BYTE H, BYTE S, BYTE V, BYTE& R, BYTE& G, BYTE& B) noexcept;

/// HSI to RGB: H in degrees (a negative H gets 360 added once), S in 0..1,
/// I the mean of R, G and B in their units. The float form rounds every stored
/// intermediate to single precision.
QOV_API void HSIToRGB(float H, float S, float I, float& R, float& G, float& B) noexcept;
QOV_API void HSIToRGB(double H, double S, double I, double& R, double& G, double& B) noexcept;

/// RGB to HSI: H in degrees (0 <= H < 360), S in 0..1, I = (R + G + B) / 3. A grey
/// pixel gives H = S = 0. The float form rounds every stored intermediate to
/// single precision.
QOV_API void RGBToHSI(float R, float G, float B, float& H, float& S, float& I) noexcept;
QOV_API void RGBToHSI(double R, double G, double B, double& H, double& S, double& I) noexcept;

}  // namespace Veltrane::QOV::Xfn
