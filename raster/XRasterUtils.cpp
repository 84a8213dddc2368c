/*
 * Answers raster questions for callers that hold a store, grid, band or composite: statistics, row
 * counts that fit in memory, terrain visibility and re-binned histograms. Visibility takes two
 * passes: the first marks the targets within the radius and sizes shared line buffers, the second
 * walks each marked target's pixel line against heights from a block cache that lives for that one
 * call. The composite histogram picks a source and its value span, then hands both to the
 * re-binning function, which turns the window into bin numbers. Nothing is carried over between
 * calls.
 */
#include "raster/XRasterUtils.h"

#include "drawing/cg/XGeometry.h"
#include "foundation/XThread.h"
#include "foundation/XfnSystem.h"
#include "pyramid/XEPOT2D.h"
#include "raster/XDMBand.h"
#include "rastergrid/XDataType.h"
#include "rastergrid/XGrid.h"

#include "raster/XDMComposite.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>

namespace Veltrane::QOV::RS {

namespace {

/// Side of the square blocks the line of sight reads terrain in (pixels).
constexpr int kHeightBlockShift = 6;
constexpr int kHeightBlockSide = 1 << kHeightBlockShift;

/// v truncated toward zero, saturated to the int range; false for NaN.
bool TruncToInt(double v, int& out) noexcept
{
    if (std::isnan(v))
        return false;
    // Values outside are refused, not clamped. The lower bound is one below INT_MIN because
    // truncation still brings -2147483648.9 to INT_MIN.
    if (v >= 2147483648.0 || v <= -2147483649.0)
        return false;
    out = int(v);
    return true;
}

/// Saturating conversion of a bin position (NaN is refused by the callers).
int SaturateBin(double v) noexcept
{
    if (v >= double(INT_MAX))
        return INT_MAX;
    if (v <= double(INT_MIN))
        return INT_MIN;
    return int(v);
}

// NAN_REAL64 is a huge ordinary number that compares equal to itself, so an IEEE NaN needs its own
// test.
bool IsUnset(double v) noexcept
{
    return v == NAN_REAL64 || v == -NAN_REAL64 || std::isnan(v);
}

/// Terrain heights of a band for one line-of-sight call, read in square
/// blocks (one window each) and held until the budget is spent. A height is
/// the pixel's first channel times the scale, NAN_REAL64 where the pixel
/// cannot be read: the value a single-pixel read gives.
class HeightBlocks {
public:
    HeightBlocks(XDMBand& band, double scale) : m_band(band), m_scale(scale) {}

    /// Height of a pixel inside the band; false when memory runs out.
    bool At(int c, int r, double& h)
    {
        // Block column in the high half, block row in the low half: pixel (130, 70) lies in block
        // (2, 1), key 0x200000001.
        const uint64_t key = (uint64_t(uint32_t(c >> kHeightBlockShift)) << 32) | uint32_t(r >> kHeightBlockShift);
        // Neighbouring line pixels mostly share a block, so the map is searched only when the
        // block changes. The null test covers the first call, when no block is held yet.
        if (key != m_lastKey || !m_pLast) {
            auto it = m_blocks.find(key);
            if (it != m_blocks.end()) {
                m_pLast = it->second.get();
            } else {
                if (!Load(c >> kHeightBlockShift, r >> kHeightBlockShift, key))
                    return false;
                --m_nHits;  // the pixel that made the read is no hit
            }
            m_lastKey = key;
        }
        ++m_nHits;
        // Row-major within the block: pixel (130, 70) has offsets 2 and 6, so index 6 * 64 + 2 =
        // 386.
        h = m_pLast[size_t(r & (kHeightBlockSide - 1)) * kHeightBlockSide + size_t(c & (kHeightBlockSide - 1))];
        return true;
    }

    int64_t Hits() const noexcept { return m_nHits; }
    int64_t Reads() const noexcept { return m_nReads; }

private:
    bool Load(int bc, int br, uint64_t key)
    {
        const int x0 = bc << kHeightBlockShift, y0 = br << kHeightBlockShift;
        // Blocks at the right and bottom edges are cut to the band: with 100 columns, block column
        // 1 covers 64..99, so w is 36.
        const int x1 = std::min(x0 + kHeightBlockSide, m_band.GetColumns()) - 1;
        const int y1 = std::min(y0 + kHeightBlockSide, m_band.GetRows()) - 1;
        const int64_t cells = int64_t(kHeightBlockSide) * kHeightBlockSide;
        // A block holds 4096 heights, so 2048 blocks fill the budget and the next one drops them
        // all. That also frees the block behind m_pLast, which is set again once the new block is
        // filled.
        if (m_nHeld + cells > kLineOfSightHeightBudget) {
            m_blocks.clear();
            m_nHeld = 0;
        }
        // Edge blocks get the full size too, so that the row stride At() uses is the same for
        // every block.
        std::unique_ptr<double[]> block(new (std::nothrow) double[size_t(cells)]);
        if (!block)
            return false;
        const int w = x1 - x0 + 1, h = y1 - y0 + 1;
        const bool window = m_band.ReadSubset(&m_grid, 0, x0, x1, y0, y1) && m_grid.GetCSize() == w &&
                            m_grid.GetRSize() == h;
        for (int r = 0; r < h; ++r) {
            double* row = block.get() + size_t(r) * kHeightBlockSide;
            if (window) {
                m_grid.GetRowValues(r, 0, w, row);
            } else {
                // A window the band refuses: each pixel on its own, as before.
                for (int c = 0; c < w; ++c)
                    row[c] = m_band.GetPixelValue(x0 + c, y0 + r);
            }
            // The unreadable marker must stay unscaled, or the line of sight would no longer
            // recognise it and would take it for a height.
            for (int c = 0; c < w; ++c)
                if (row[c] != NAN_REAL64)
                    row[c] *= m_scale;
        }
        // Reads count the pixels really inside the band, while the budget counts the full
        // allocation.
        m_nReads += int64_t(w) * h;
        m_nHeld += cells;
        // Taken before the move: handing the unique_ptr to the map leaves the array at the same
        // address.
        m_pLast = block.get();
        try {
            m_blocks.emplace(key, std::move(block));
        } catch (...) {
            // The map did not keep the block, so the pointer must not outlive it.
            m_pLast = nullptr;
            return false;
        }
        return true;
    }

    XDMBand& m_band;
    const double m_scale;
    XGrid m_grid;
    std::unordered_map<uint64_t, std::unique_ptr<double[]>> m_blocks;
    uint64_t m_lastKey = UINT64_MAX;
    const double* m_pLast = nullptr;
    int64_t m_nHeld = 0;
    int64_t m_nHits = 0;
    int64_t m_nReads = 0;
};

/// Pixel of a world position: + 0.5, truncated; false beyond the int range.
bool TargetPixel(const XDMBand& band, double x, double y, int& c, int& r) noexcept
{
    double px = x, py = y;
    band.WorldToPixel(px, py);
    // Truncation is toward zero, so 10.4 gives 10 and 10.5 gives 11, but positions down to just
    // above -1.5 also land on pixel 0.
    return TruncToInt(px + 0.5, c) && TruncToInt(py + 0.5, r);
}

}  // namespace

// ---- statistics ----

bool GetStoreStatistics(EPOT::XEPOT2D* pStore, int32_t type, double* pMin, double* pMax, double* pMean,
                        double* pStdDev, int64_t* pHistogram, double noData)
{
    if (!pMin || !pMax || !pMean || !pStdDev)
        return false;
    return EPOT::CalcStatistics(pStore, type, *pMin, *pMax, *pMean, *pStdDev, pHistogram, noData);
}

bool GetGridStatistics(const XGrid* pGrid, double* pMin, double* pMax, double* pMean, double* pStdDev,
                       int64_t* pHistogram, double skip)
{
    if (!pGrid)
        return false;
    // Results go to locals first, so null outputs are allowed and the four values stay untouched
    // on failure.
    double mn, mx, mean, sd;
    uint64_t count = 0;
    static_assert(sizeof(int64_t) == sizeof(uint64_t));
    // Signed and unsigned forms of one integer type may alias, so the counts go straight into the
    // caller's bins.
    const bool ok = XGrid::CalcStatistics(mn, mx, pGrid, count, mean, sd, reinterpret_cast<uint64_t*>(pHistogram),
                                          INT_MIN, INT_MAX, INT_MIN, INT_MAX, skip);
    if (!ok)
        return false;
    if (pMin)
        *pMin = mn;
    if (pMax)
        *pMax = mx;
    if (pMean)
        *pMean = mean;
    if (pStdDev)
        *pStdDev = sd;
    return true;
}

// ---- memory ----

int GetMemoryLineCount(int a, int b, int limit1, int limit2)
{
    const uint64_t avail = Xfn::GetAvailPhysMemory();
    if (avail < 2)
        return 1;
    // Multiplied as doubles because the product of two ints can overflow int.
    const double rowBytes = double(a) * double(b);
    if (!(rowBytes > 0.0) || !std::isfinite(rowBytes))
        return 1;
    const double rows = double(avail) * 0.5 / rowBytes;
    // Compared before the cast, since converting a double beyond the int range is undefined. With
    // 1 MiB available and 4000-byte rows, 524288 / 4000 gives 131.
    int n = rows >= double(INT_MAX) ? INT_MAX : int(rows);
    n = std::max(n, 1);
    n = std::min(n, limit1);
    return std::min(n, limit2);
}

int GetBandMemoryLineCount(XDMBand* pBand, int rowLimit)
{
    if (!pBand)
        return 1;
    const uint64_t avail = Xfn::GetAvailPhysMemory();
    if (avail < 2)
        return 1;
    const int64_t block = pBand->GetRowBlockSize();
    if (block <= 0)
        return 1;
    const int64_t available = avail > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(avail);
    int64_t n = available / block;
    // The floor of 1 comes before the caps, so a rowLimit of 0 still returns 0.
    n = std::max<int64_t>(n, 1);
    n = std::min<int64_t>(n, rowLimit);
    n = std::min<int64_t>(n, pBand->GetRows());
    return int(n);
}

// ---- line of sight ----

bool ComputeLineOfSight(XDMBand* pBand, XArray<XVertex4<double>>& targets, double observerX, double observerY,
                        double observerZ, bool geographic, double radius, XThread* pProgress)
{
    return ComputeLineOfSightWithBuckets(pBand, targets, observerX, observerY, observerZ, geographic, radius,
                                         pProgress, 0);
}

bool ComputeLineOfSightWithBuckets(XDMBand* pBand, XArray<XVertex4<double>>& targets, double observerX,
                                   double observerY, double observerZ, bool geographic, double radius,
                                   XThread* pProgress, uint32_t cacheBuckets)
{
    const int count = targets.GetSize();
    if (!pBand || count < 1)
        return false;
    // Brings heights and the radius into the unit of x and y, so that the distances and slopes
    // below mix like with like: 1080 m becomes 0.01 degrees.
    const double scale = geographic ? kMetresToDegrees : 1.0;
    const double oz = observerZ * scale;
    // The no-limit value is kept as it is; being a huge number and not an IEEE NaN, it lets the
    // comparison in the first pass succeed.
    const double r2 = radius == NAN_REAL64 ? NAN_REAL64 : (radius * scale) * (radius * scale);

    int oc, orow;
    if (!TargetPixel(*pBand, observerX, observerY, oc, orow))
        return false;

    // First pass: the radius test, and the longest line.
    int64_t longest = 1;
    for (int i = 0; i < count; ++i) {
        XVertex4<double>& t = targets[i];
        const double dx = t.x - observerX, dy = t.y - observerY, dz = t.z * scale - oz;
        // Here w is a work flag: 1.0 means the second pass must trace the line. A NaN distance
        // fails the comparison and counts as too far.
        t.w = dx * dx + dy * dy + dz * dz <= r2 ? 1.0 : 0.0;
        int tc, tr;
        if (!TargetPixel(*pBand, t.x, t.y, tc, tr)) {
            t.w = 0.0;  // no line to such a pixel
            continue;
        }
        // The longer axis plus one, both ends included: from (10, 10) to (13, 5) is 6 pixels. It
        // is 64-bit because the difference of two ints may not fit in an int.
        const int64_t len = std::max(std::llabs(int64_t(tc) - oc), std::llabs(int64_t(tr) - orow)) + 1;
        if (t.w == 1.0)
            longest = std::max(longest, len);
    }
    if (longest > INT32_MAX)
        return false;
    std::unique_ptr<int[]> xs(new (std::nothrow) int[size_t(longest)]);
    std::unique_ptr<int[]> ys(new (std::nothrow) int[size_t(longest)]);
    if (!xs || !ys)
        return false;

    (void)cacheBuckets;  // the blocks need no table
    HeightBlocks heights(*pBand, scale);
    const int columns = pBand->GetColumns(), rows = pBand->GetRows();
    for (int i = 0; i < count; ++i) {
        XVertex4<double>& t = targets[i];
        if (t.w == 1.0) {
            const double dx = t.x - observerX, dy = t.y - observerY;
            const double d = std::sqrt(dx * dx + dy * dy);
            int tc = 0, tr = 0;
            // Cannot fail here: targets whose pixel was refused had w cleared in the first pass,
            // and x and y have not changed since.
            TargetPixel(*pBand, t.x, t.y, tc, tr);
            // A target straight above or below the observer has no slope: nothing lies between.
            const int n = d > 0.0 ? CG::XRasterizeLine(tc, tr, oc, orow, xs.get(), ys.get()) : 0;
            // Rise per horizontal unit from the observer. From height 100 to a target at 200, 1000
            // units away, it is 0.1, so halfway the sight line is at 150.
            const double slope = d > 0.0 ? (t.z * scale - oz) / d : 0.0;
            for (int k = 0; k < n; ++k) {
                const int c = xs[size_t(k)], r = ys[size_t(k)];
                // Pixels outside the band keep this 0, which still hides the target where the
                // sight line runs below 0.
                double h = 0.0;
                if (c >= 0 && c < columns && r >= 0 && r < rows && !heights.At(c, r, h))
                    return false;
                // An unreadable pixel hides nothing.
                bool hidden = false;
                if (h != NAN_REAL64) {
                    const double px = pBand->PixelToWorldX(double(c)) - observerX;
                    const double py = pBand->PixelToWorldY(double(r)) - observerY;
                    // Strict comparison: terrain that just touches the sight line does not hide
                    // the target.
                    hidden = std::sqrt(px * px + py * py) * slope + oz < h;
                }
                // After a stop, targets not yet traced still hold the radius flag of the first
                // pass, so w is final only when the call returns true.
                if (pProgress && pProgress->IsStopRequested())
                    return false;
                if (hidden) {
                    t.w = 0.0;
                    break;
                }
            }
        }
        if (pProgress)
            pProgress->OnMessagePercent(int((i + 1) * 100.0 / count));
    }
    const int hits = int(std::min<int64_t>(heights.Hits(), INT_MAX));
    const int misses = int(std::min<int64_t>(heights.Reads(), INT_MAX));
    XTrace("Hit Cache> Hit: %d, Out: %d\n", hits, misses);
    return true;
}

// ---- channel window histogram ----

bool RebinWindowHistogram(const int64_t* pSource, double spanMin, double spanMax, double low, double high,
                          int64_t* pOut)
{
    if (pOut)
        std::fill(pOut, pOut + kRasterHistogramBins, int64_t(0));
    if (IsUnset(low) || IsUnset(high) || IsUnset(spanMin) || IsUnset(spanMax) || spanMax == spanMin)
        return false;
    // Real arithmetic, then saturation before the conversion.
    const double f0 = (low - spanMin) / (spanMax - spanMin) * 255.0 + 0.5;
    // With span 0..100 and window 20..80, f0 is 51.5 and f1 is 204.5, giving bins 51 and 204.
    const double f1 = (high - spanMin) / (spanMax - spanMin) * 255.0 + 0.5;
    if (std::isnan(f0) || std::isnan(f1))
        return false;
    // Each end is clamped on one side only, so a window lying wholly above the bins, or far enough
    // below them, ends with b0 > b1 and is refused, as is a reversed one.
    const int b0 = std::max(SaturateBin(f0), 0);
    const int b1 = std::min(SaturateBin(f1), kRasterHistogramBins - 1);
    if (b0 > b1)
        return false;
    if (!pOut)
        return true;
    if (!pSource)
        return false;
    if (b0 == 0 && b1 == kRasterHistogramBins - 1) {
        std::memcpy(pOut, pSource, sizeof(int64_t) * kRasterHistogramBins);
        return true;
    }
    // A one-bin window would divide by zero in the general formula. It acts as a threshold
    // instead: lower bins go to 0, this bin and higher ones to 255.
    if (b0 == b1) {
        for (int k = 0; k < b0; ++k)
            pOut[0] += pSource[k];
        for (int k = b0; k < kRasterHistogramBins; ++k)
            pOut[kRasterHistogramBins - 1] += pSource[k];
        return true;
    }
    // For bins 51..204, bin 51 goes to 0, bin 52 to int(255 / 153 + 0.5) = 2 and bin 204 to 255.
    // Output bins skipped by the spreading stay 0.
    for (int k = b0; k <= b1; ++k)
        pOut[int(double(k - b0) * 255.0 / double(b1 - b0) + 0.5)] += pSource[k];
    // Adding both tails keeps the total count equal to the source's.
    for (int k = 0; k < b0; ++k)
        pOut[0] += pSource[k];
    for (int k = b1 + 1; k < kRasterHistogramBins; ++k)
        pOut[kRasterHistogramBins - 1] += pSource[k];
    return true;
}

bool GetChannelWindowHistogram(XDMComposite* pComposite, int channel, double low, double high, int64_t* pHistogram)
{
    if (!pComposite || channel < 0 || channel > 2)
        return false;
    // Cleared before the later checks, so a failure from here on leaves zeros and not old counts.
    if (pHistogram)
        std::fill(pHistogram, pHistogram + kRasterHistogramBins, int64_t(0));
    XDMComposite& comp = *pComposite;
    XDMBand* band = comp.GetBand(channel);
    double mn = NAN_REAL64, mx = NAN_REAL64;
    int64_t source[kRasterHistogramBins];
    if (comp.GetWindowStatisticsSwitch(channel) == 1) {
        // Recomputed over the window of the last render, under the composite's lock.
        uint64_t hist[kRasterHistogramBins] = {};
        comp.GetWindowStatistics(channel, &mn, &mx, nullptr, nullptr, hist, nullptr);
        for (int k = 0; k < kRasterHistogramBins; ++k)
            source[k] = int64_t(hist[k]);
    } else {
        if (!band)
            return false;
        double mean, sd;
        band->GetStatistics(mn, mx, mean, sd);
        std::memcpy(source, band->GetHistogram(), sizeof source);
    }
    if (IsUnset(mn) || IsUnset(mx) || mn == mx)
        return false;
    // The histograms of 8-bit data span the type's range, not the data's.
    double spanMin = mn, spanMax = mx;
    // Without a band the type is 0 and the span stays mn..mx. For UINT08 data of 10..20, a low of
    // 10 must select bin 10; over the data's own span it would select bin 0.
    const int32_t type = band ? band->GetDataType() : 0;
    if (type == UINT08)
        spanMin = 0.0, spanMax = 255.0;
    else if (type == SINT08)
        spanMin = -128.0, spanMax = 127.0;
    return RebinWindowHistogram(source, spanMin, spanMax, low, high, pHistogram);
}

}  // namespace Veltrane::QOV::RS
