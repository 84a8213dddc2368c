#pragma once
// Automatic contrast-stretch cuts from a finished 256-bin histogram.

#include "foundation/QOVDefs.h"

#include <cstdint>

namespace Veltrane::QOV::Xfn {

/// Low and high cuts keeping 95 % of each half of the counts in bins 1..254
/// around their median bin (positions interpolated between bins; position x
/// stands for dMin + (dMax - dMin) x / 255), then pulled in to at most
/// mean -/+ 2 standard deviations. pBins points to 256 counts; a null pBins
/// counts as an empty histogram (the cuts are then dMin and dMax before the
/// deviation limits). Both outputs are always written.
QOV_API void CalcStretchRange95(const uint64_t* pBins, double& dLow, double& dHigh, double dMin, double dMax,
                                double dMean, double dStdDev) noexcept;
/// The same with 98 % and 3 standard deviations.
QOV_API void CalcStretchRange98(const uint64_t* pBins, double& dLow, double& dHigh, double dMin, double dMax,
                                double dMean, double dStdDev) noexcept;

}  // namespace Veltrane::QOV::Xfn
