#pragma once
// Free-standing raster operations: statistics of a whole pyramid store or
// grid, row counts that fit in the free physical memory, terrain line of
// sight from an observer to a list of targets over an elevation band, and a
// composite channel's histogram re-binned into a display window.
//
// Threads: none keeps state between calls; each runs on its caller's thread
// without locks of its own (band reads take the band lock). Failures return
// false; nothing is logged (the line of sight writes one trace line on
// success).

#include "foundation/QOVDefs.h"
#include "foundation/XArray.h"
#include "geodesy/XVertex.h"

#include <cstdint>

namespace Veltrane::QOV {

class XGrid;
class XThread;

namespace EPOT {
class XEPOT2D;
}

namespace RS {

class XDMBand;
class XDMComposite;

/// Bins of the histograms here.
inline constexpr int kRasterHistogramBins = 256;
/// Heights and radii in metres become degrees on a geographic band.
inline constexpr double kMetresToDegrees = 1.0 / 108000.0;
/// Terrain heights the line of sight keeps at least, once read, in one call.
inline constexpr int kLineOfSightCacheLimit = 65536;
/// Most terrain heights it holds at once (64 MiB of doubles): past this the
/// blocks read so far are dropped and read again when a line needs them.
inline constexpr int64_t kLineOfSightHeightBudget = int64_t(1) << 23;

/// Statistics of the store's whole level 0, skipping noData: min, max, mean,
/// sample deviation and, when pHistogram is given, its 256 bins. False for a
/// null output, and as the store statistics report.
QOV_API bool GetStoreStatistics(EPOT::XEPOT2D* pStore, int32_t type, double* pMin, double* pMax, double* pMean,
                                double* pStdDev, int64_t* pHistogram, double noData);

/// Statistics of the whole grid, skipping the value skip: min, max, mean,
/// sample deviation and, when pHistogram is given, its 256 bins (8-bit types
/// over their fixed range). Null outputs are not written. False for a null
/// grid and when the grid statistics fail.
QOV_API bool GetGridStatistics(const XGrid* pGrid, double* pMin, double* pMax, double* pMean, double* pStdDev,
                               int64_t* pHistogram, double skip);

/// Rows of a x b bytes that fit in half the available physical memory, at
/// least 1, then at most limit1 and at most limit2. 1 when the memory is below
/// 2 bytes or a x b is not a positive size.
QOV_API int GetMemoryLineCount(int a, int b, int limit1, int limit2);

/// Ten-row blocks of the band that fit in the available physical memory, at
/// least 1, at most rowLimit and at most the band's rows. 1 for a null band,
/// below 2 bytes of memory or a band whose ten-row block has no bytes.
QOV_API int GetBandMemoryLineCount(XDMBand* pBand, int rowLimit);

/// Terrain line of sight. Targets are (x, y, z, w) in the band's world
/// coordinates; on return w is 1.0 for a visible target and 0.0 for a hidden
/// one (farther than the radius, terrain above the sight line, or a pixel
/// beyond the int range). Geographic: the band is in degrees while heights and
/// the radius are in metres. radius NAN_REAL64: no limit. Terrain outside the
/// band is 0; an unreadable terrain pixel is no obstacle; a target at the
/// observer's horizontal position is visible. Progress: whole percents after
/// every target, the stop flag polled after every line pixel. False for a
/// null band, no target, an observer pixel beyond the int range, no memory,
/// or a stop. On success the trace line "Hit Cache> Hit: %d, Out: %d\n":
/// line pixels whose height was held already, and heights read from the band.
/// Heights are read in square blocks of 64 pixels, one window each (a block
/// whose window fails is read pixel by pixel), and held for the whole call.
QOV_API bool ComputeLineOfSight(XDMBand* pBand, XArray<XVertex4<double>>& targets, double observerX,
                                double observerY, double observerZ, bool geographic, double radius,
                                XThread* pProgress);
/// ComputeLineOfSight as it was called with a height cache of the given
/// bucket count; the blocks need no table, so neither the results nor the
/// counts depend on it any more.
QOV_API bool ComputeLineOfSightWithBuckets(XDMBand* pBand, XArray<XVertex4<double>>& targets, double observerX,
                                           double observerY, double observerZ, bool geographic, double radius,
                                           XThread* pProgress, uint32_t cacheBuckets);

/// Re-bins a 256-bin source histogram over the value span spanMin..spanMax
/// into the display window low..high: the window's bins spread over all 256
/// output bins, the counts below it added to bin 0 and above it to bin 255.
/// False when low, high, spanMin or spanMax is NAN_REAL64 (either sign), when
/// spanMin equals spanMax, or when the window's first bin lies after its last.
/// pOut may be null (only the test); otherwise it is zeroed first.
QOV_API bool RebinWindowHistogram(const int64_t* pSource, double spanMin, double spanMax, double low, double high,
                                  int64_t* pOut);

/// Histogram of channel 0..2 of the composite re-binned into the window
/// low..high (RebinWindowHistogram): the source is the channel's window
/// statistics when it uses them, else its band's stored statistics; for
/// UINT08 and SINT08 channels the span is the type's range. False for a null
/// composite or channel outside 0..2 (output untouched), a channel without a
/// band, and as RebinWindowHistogram.
QOV_API bool GetChannelWindowHistogram(XDMComposite* pComposite, int channel, double low, double high,
                                       int64_t* pHistogram);

}  // namespace RS
}  // namespace Veltrane::QOV
