#pragma once
// MT::Convolve2D: correlation of a typed raster grid with a rectangular kernel
// into a grid of the kernel's element type.

#include "foundation/QOVDefs.h"
#include "geodesy/XMat.h"
#include "rastergrid/XGrid.h"

#include <cstdint>

namespace Veltrane::QOV::MT {

/// Border mode that repeats the nearest edge sample; every other mode leaves
/// window positions outside the source out of the sum.
inline constexpr int kConvolveBorderReplicate = 1;

/// out(y, x) = sum over j < KR, i < KC of src(y - KR/2 + j, x - KC/2 + i) *
/// kernel(j, i) (not mirrored). T is int8_t, int16_t, int32_t, int64_t, float
/// or double. Integer outputs wrap modulo 2^bits; real products into integer
/// kernels are truncated toward zero, saturating at the 64-bit range (NaN
/// gives 0); REAL32 sums round to float after each addition.
/// Sources: UINT08, SINT08, UINT16, SINT16, UINT32, SINT32 (raw samples),
/// REAL32, REAL64. The output is allocated H x W of T's type code (default
/// georeference). False when that allocation fails, or, after it, for
/// another source type.
template <class T>
bool Convolve2D(const XGrid& source, const XMat<T>& kernel, XGrid& output, int borderMode);

/// The kernel proper over raw samples: W x H source of S, KC x KR kernel,
/// W x H output of T.
template <class S, class T>
void Convolve2DTyped(const S* src, int W, int H, const T* kernel, int KC, int KR, T* out, int borderMode) noexcept;

}  // namespace Veltrane::QOV::MT
