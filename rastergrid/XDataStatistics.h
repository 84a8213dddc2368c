#pragma once
// Block-by-block statistics and 256-bin histogram accumulation by data type.

#include "foundation/QOVDefs.h"
#include "rastergrid/XDataType.h"

#include <cstdint>

namespace Veltrane::QOV {

/// Running statistics of one value stream and, optionally, of a second stream
/// fed element for element beside it. Owned by the caller; start it with
/// count 0 (the first accumulation call with a block sets the other fields).
struct QOV_API XDataStatistics {
    uint64_t m_nCount = 0;       ///< accepted elements (pairs with a second stream)
    double m_dMin = NAN_REAL64;  ///< smallest accepted value
    double m_dMax = -NAN_REAL64;
    double m_dSum = 0;
    double m_dSumSq = 0;
    double m_dMin2 = NAN_REAL64;  ///< second stream
    double m_dMax2 = -NAN_REAL64;
    double m_dSum2 = 0;
    double m_dSumSq2 = 0;
    double m_dSumProd = 0;  ///< sum of value x second value

    /// Sets fields 2 to 10 to their initial values (count untouched).
    void ResetFields() noexcept;
    /// min, max, mean and sample standard deviation (divisor n - 1). With no
    /// value all four are NAN_REAL64; with one value the deviation is 0; a
    /// variance that rounds below 0 counts as 0.
    void GetMeanStdDev(double& dMin, double& dMax, double& dMean, double& dStdDev) const noexcept;
    /// Sample covariance of the two streams; NAN_REAL64 with no pair, 0 with one.
    double GetCovariance() const noexcept;
    /// Correlation of the two streams; 0 when either variance is not above 0
    /// or fewer than two pairs were fed.
    double GetCorrelation() const noexcept;
};

/// 256 bins over a value range that widens (re-binning the counts) when a
/// later block reaches beyond it. Start it with total 0.
struct QOV_API XDataHistogram {
    uint64_t m_nTotal = 0;      ///< counted elements, always the sum of the bins
    uint64_t m_nBins[256] = {};
    double m_dMin = 0;          ///< value at the low end of bin 0
    double m_dMax = 0;          ///< value at the high end of bin 255
};

namespace Xfn {

/// Adds every element of a width x height block of nDataType (row-major, no
/// padding) to rStats, skipping elements equal to ignore (complex elements by
/// magnitude). Codes 1-6, 9-16, 19-21 are handled; any other code, or a null
/// block, leaves rStats untouched.
QOV_API void AccumulateStatistics(XDataStatistics& rStats, const void* pBlock, int nDataType, int nWidth,
                                  int nHeight, double ignore) noexcept;

/// Adds columns nFirst..nLast (clamped to the row) of one row; with pRow2, the
/// elements of both rows form pairs (a pair is skipped when either equals ignore).
QOV_API void AccumulateRowStatistics(XDataStatistics& rStats, const void* pRow, const void* pRow2,
                                     int nDataType, int nWidth, int nFirst, int nLast,
                                     double ignore) noexcept;

/// Adds every element of the block to the 256 bins. With the range not given
/// (either bound NAN_REAL64, or high below low) the 8-bit codes use [0, 255]
/// (UINT08, UINT08C, GRAY) or [-128, 127] (SINT08, SINT08C) and every other
/// code the block's own minimum and maximum. Same codes as the statistics.
QOV_API void AccumulateHistogram(XDataHistogram& rHist, const void* pBlock, int nDataType, int nWidth,
                                 int nHeight, double ignore, double dRangeLow = NAN_REAL64,
                                 double dRangeHigh = NAN_REAL64) noexcept;

/// Adds columns nFirst..nLast (clamped) of one row; a range not given is taken
/// from those columns. Only those columns are counted.
QOV_API void AccumulateRowHistogram(XDataHistogram& rHist, const void* pRow, int nDataType, int nWidth,
                                    int nFirst, int nLast, double ignore, double dRangeLow = NAN_REAL64,
                                    double dRangeHigh = NAN_REAL64) noexcept;

// Per-type routines behind the accumulation calls, one instance per element type
// T (for the complex forms, the component type): uint8_t, int8_t, uint16_t,
// int16_t, uint32_t, int32_t, float, double. The window (inclusive rows
// nR0..nR1, columns nC0..nC1) is clamped to the block.

/// Statistics of the window of a real block; pBlock2 (or null) is the second stream.
template <class T>
QOV_API void StatisticsKernel(XDataStatistics& rStats, const void* pBlock, const void* pBlock2, int nWidth,
                              int nHeight, int nR0, int nR1, int nC0, int nC1, double ignore) noexcept;
/// The same on complex elements (pairs of T), by magnitude.
template <class T>
QOV_API void ComplexStatisticsKernel(XDataStatistics& rStats, const void* pBlock, const void* pBlock2,
                                     int nWidth, int nHeight, int nR0, int nR1, int nC0, int nC1,
                                     double ignore) noexcept;
/// Histogram of the window of a real block over [dLow, dHigh] (taken from the
/// window's values when low is not below high or either is NAN_REAL64).
template <class T>
QOV_API void HistogramKernel(XDataHistogram& rHist, const void* pBlock, int nWidth, int nHeight, int nR0,
                             int nR1, int nC0, int nC1, double ignore, double dLow, double dHigh) noexcept;
template <class T>
QOV_API void ComplexHistogramKernel(XDataHistogram& rHist, const void* pBlock, int nWidth, int nHeight,
                                    int nR0, int nR1, int nC0, int nC1, double ignore, double dLow,
                                    double dHigh) noexcept;
/// Magnitude sqrt(re^2 + im^2) of one complex element of component type T.
template <class T>
QOV_API double ComplexMagnitude(const void* pElement) noexcept;

}  // namespace Xfn

}  // namespace Veltrane::QOV
