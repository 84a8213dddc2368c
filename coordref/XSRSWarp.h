#pragma once
// A polynomial warp that stands for the transformation between two spatial
// references over a rectangle, fitted to transformed samples of it.

#include "coordref/XSpatialReference.h"
#include "foundation/QOVDefs.h"
#include "warp/XWarp2D.h"

namespace Veltrane::QOV::CC {

/// Samples the rectangle (x0, y0)-(x1, y1) of the source system (corners in
/// any order) on 4 x 4 cells of 4 x 4 points each (256 samples, cell borders
/// repeated), transforms them once and fits a pseudo-affine global-plus-4x4
/// warp: source to target, or target to source with bInverse.
/// The fit uses the samples that convert (a band near a projection's domain
/// edge keeps the part that has a position). NoChange when either reference
/// has no definition (or there is no driver) or both are the same system;
/// Null when a reference is null, no transformation can be made, or fewer
/// than kSRSWarpMinSamples samples convert.
QOV_API MT::XWarp2D CalcWarpBetweenSRS(const XSpatialReference* pSource, const XSpatialReference* pTarget,
                                       bool bInverse, double x0, double y0, double x1, double y1);

/// The 256 sample positions of CalcWarpBetweenSRS, in its order.
QOV_API void CalcWarpSamples(double x0, double y0, double x1, double y1, double* xs, double* ys) noexcept;

inline constexpr int kSRSWarpSamples = 256;
/// Converted samples a warp needs: one cell's grid of 4 x 4.
inline constexpr int kSRSWarpMinSamples = 16;

}  // namespace Veltrane::QOV::CC
