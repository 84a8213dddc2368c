#include "raster/XRasterUtils.h"

#include "drawing/cg/XGeometry.h"
#include "foundation/XMap.h"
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

namespace Veltrane::QOV::RS {

namespace {

/// Buckets of the sized height cache: a prime well above the entry limit, so
/// chains stay short.
constexpr uint32_t kSizedCacheBuckets = 98317;

/// v truncated toward zero, saturated to the int range; false for NaN.
bool TruncToInt(double v, int& out) noexcept
{
    if (std::isnan(v))
        return false;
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

bool IsUnset(double v) noexcept
{
    return v == NAN_REAL64 || v == -NAN_REAL64 || std::isnan(v);
}

/// Height cache keyed by (column << 32) | row. When full, the first entry of
/// the map's iteration order goes; the lowest bucket that may hold one is
/// remembered so that finding it does not rescan the table from bucket 0.
class HeightCache : public XMap<uint64_t, double> {
public:
    explicit HeightCache(uint32_t buckets)
    {
        if (buckets > 0)
            InitHashTable(buckets);
    }

    static uint64_t Key(int column, int row) noexcept
    {
        return (uint64_t(uint32_t(column)) << 32) | uint32_t(row);
    }

    void Store(uint64_t key, double h)
    {
        if (GetCount() >= kLineOfSightCacheLimit)
            RemoveFirst();
        uint32_t bucket;
        GetAssocAt(key, bucket);
        (*this)[key] = h;
        m_nLowest = std::min(m_nLowest, bucket);
    }

private:
    void RemoveFirst()
    {
        if (!m_pHashTable)
            return;
        for (uint32_t b = m_nLowest; b < m_nHashTableSize; ++b) {
            if (m_pHashTable[b]) {
                m_nLowest = b;
                RemoveKey(m_pHashTable[b]->key);
                return;
            }
        }
    }

    uint32_t m_nLowest = UINT32_MAX;
};

/// Pixel of a world position: + 0.5, truncated; false beyond the int range.
bool TargetPixel(const XDMBand& band, double x, double y, int& c, int& r) noexcept
{
    double px = x, py = y;
    band.WorldToPixel(px, py);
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
    double mn, mx, mean, sd;
    uint64_t count = 0;
    static_assert(sizeof(int64_t) == sizeof(uint64_t));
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
    const double rowBytes = double(a) * double(b);
    if (!(rowBytes > 0.0) || !std::isfinite(rowBytes))
        return 1;
    const double rows = double(avail) * 0.5 / rowBytes;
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
    const double scale = geographic ? kMetresToDegrees : 1.0;
    const double oz = observerZ * scale;
    const double r2 = radius == NAN_REAL64 ? NAN_REAL64 : (radius * scale) * (radius * scale);

    int oc, orow;
    if (!TargetPixel(*pBand, observerX, observerY, oc, orow))
        return false;

    // First pass: the radius test, and the longest line.
    int64_t longest = 1;
    for (int i = 0; i < count; ++i) {
        XVertex4<double>& t = targets[i];
        const double dx = t.x - observerX, dy = t.y - observerY, dz = t.z * scale - oz;
        t.w = dx * dx + dy * dy + dz * dz <= r2 ? 1.0 : 0.0;
        int tc, tr;
        if (!TargetPixel(*pBand, t.x, t.y, tc, tr)) {
            t.w = 0.0;  // no line to such a pixel
            continue;
        }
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

    HeightCache cache(cacheBuckets > 0 ? cacheBuckets : kSizedCacheBuckets);
    const int columns = pBand->GetColumns(), rows = pBand->GetRows();
    int hits = 0, misses = 0;
    for (int i = 0; i < count; ++i) {
        XVertex4<double>& t = targets[i];
        if (t.w == 1.0) {
            const double dx = t.x - observerX, dy = t.y - observerY;
            const double d = std::sqrt(dx * dx + dy * dy);
            int tc = 0, tr = 0;
            TargetPixel(*pBand, t.x, t.y, tc, tr);
            // A target straight above or below the observer has no slope: nothing lies between.
            const int n = d > 0.0 ? CG::XRasterizeLine(tc, tr, oc, orow, xs.get(), ys.get()) : 0;
            const double slope = d > 0.0 ? (t.z * scale - oz) / d : 0.0;
            for (int k = 0; k < n; ++k) {
                const int c = xs[size_t(k)], r = ys[size_t(k)];
                double h = 0.0;
                if (c >= 0 && c < columns && r >= 0 && r < rows) {
                    const uint64_t key = HeightCache::Key(c, r);
                    if (cache.Lookup(key, h)) {
                        ++hits;
                    } else {
                        ++misses;
                        h = pBand->GetPixelValue(c, r);
                        if (h != NAN_REAL64)
                            h *= scale;
                        cache.Store(key, h);
                    }
                }
                // An unreadable pixel hides nothing.
                bool hidden = false;
                if (h != NAN_REAL64) {
                    const double px = pBand->PixelToWorldX(double(c)) - observerX;
                    const double py = pBand->PixelToWorldY(double(r)) - observerY;
                    hidden = std::sqrt(px * px + py * py) * slope + oz < h;
                }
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
    const double f1 = (high - spanMin) / (spanMax - spanMin) * 255.0 + 0.5;
    if (std::isnan(f0) || std::isnan(f1))
        return false;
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
    if (b0 == b1) {
        for (int k = 0; k < b0; ++k)
            pOut[0] += pSource[k];
        for (int k = b0; k < kRasterHistogramBins; ++k)
            pOut[kRasterHistogramBins - 1] += pSource[k];
        return true;
    }
    for (int k = b0; k <= b1; ++k)
        pOut[int(double(k - b0) * 255.0 / double(b1 - b0) + 0.5)] += pSource[k];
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
    const int32_t type = band ? band->GetDataType() : 0;
    if (type == UINT08)
        spanMin = 0.0, spanMax = 255.0;
    else if (type == SINT08)
        spanMin = -128.0, spanMax = 127.0;
    return RebinWindowHistogram(source, spanMin, spanMax, low, high, pHistogram);
}

}  // namespace Veltrane::QOV::RS
