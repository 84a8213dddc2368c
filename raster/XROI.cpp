#include "raster/XROI.h"

#include "drawing/XBackBuffer.h"
#include "drawing/cg/XRgn.h"
#include "foundation/XThread.h"
#include "raster/XDMBand.h"
#include "rastergrid/XGrid.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

namespace Veltrane::QOV::RS {

namespace {

/// Most pixels read in one window: a rectangle's rows are read in chunks of
/// at most this many pixels, so a large region needs no large grid.
constexpr int64_t kChunkPixels = 65536;

/// The region's pixels in the geometry of one band: vertices mapped to the
/// band's pixel grid (half away from zero, unclamped), then the region by type.
/// False when the work arrays cannot be had; an empty region otherwise.
bool BuildRegion(const XDMBand& band, const XROI& roi, CG::XRgn& rgn)
{
    const int n = roi.GetVertexCount();
    if (n < 1 || roi.GetType() == XROI_TYPE_NULL)
        return true;
    std::unique_ptr<int[]> xs(new (std::nothrow) int[size_t(n)]);
    std::unique_ptr<int[]> ys(new (std::nothrow) int[size_t(n)]);
    if (!xs || !ys)
        return false;
    double minX, maxX, minY, maxY;
    band.GetExtent(minX, maxX, minY, maxY);
    const double lastC = double(band.GetColumns()) - 1.0;
    const double lastR = double(band.GetRows()) - 1.0;
    for (int k = 0; k < n; ++k) {
        const XVertex3<double>* v = roi.GetVertexPointer(k);
        xs[size_t(k)] = XInterpolateRound(minX, maxX, 0.0, lastC, v->x);
        ys[size_t(k)] = XInterpolateRound(maxY, minY, 0.0, lastR, v->y);
    }
    // A region the layer cannot make (too few vertices, out of its range)
    // covers no pixel.
    switch (roi.GetType()) {
    case XROI_TYPE_POINT: rgn.CreateFromPoints(xs.get(), ys.get(), n); break;
    case XROI_TYPE_POLYLINE: rgn.CreateFromPolyline(xs.get(), ys.get(), n); break;
    case XROI_TYPE_POLYGON: rgn.CreateFromPolygon(xs.get(), ys.get(), n); break;
    default: break;
    }
    return true;
}

double FirstChannel(const XGrid& g, int row, int col)
{
    double a;
    return g.GetValue(row, col, a) ? a : NAN_REAL64;
}

/// XInterpolateRound(x0, x1, 0, 255, x) with its usual case worked here: the
/// same operations in the same order, rounded half away from zero.
inline int HistogramBin(double x0, double x1, double x) noexcept
{
    if (x0 == x1)
        return XInterpolateRound(x0, x1, 0.0, 255.0, x);
    const double t = 0.0 + (255.0 - 0.0) * (x - x0) / (x1 - x0);
    if (t > -1e9 && t < 1e9)
        return int(t >= 0 ? t + 0.5 : t - 0.5);
    return XRoundToInt(t);  // saturation and NaN as the rounding helper has them
}

/// Reads one pixel of a band at level 0; false when the read fails.
bool ReadPixel(XDMBand* band, int x, int y, double& v)
{
    return band->ReadPixelValue(x, y, v);
}

/// One window of a walk: rows y0..y1 of the rectangles [first, first + count).
struct Span {
    const Platform::RECT* first;
    int count;
    int y0, y1;
};

/// Spans of at most kChunkPixels pixels in their bounding window: runs of
/// consecutive rectangles, a large rectangle cut into row chunks.
template <class Fn>
void ForEachSpan(const Platform::RECT* rects, int nRects, Fn&& fn)
{
    for (int i = 0; i < nRects;) {
        const Platform::RECT& rc = rects[i];
        const int64_t width = int64_t(rc.right) - rc.left;
        if (width <= 0 || rc.bottom <= rc.top) {
            ++i;
            continue;
        }
        if (width * (int64_t(rc.bottom) - rc.top) > kChunkPixels) {
            const int rowsPerChunk = int(std::max<int64_t>(1, kChunkPixels / width));
            for (int y0 = rc.top; y0 < rc.bottom;) {
                const int y1 = int(std::min<int64_t>(int64_t(y0) + rowsPerChunk, rc.bottom)) - 1;
                fn(Span{&rc, 1, y0, y1});
                y0 = y1 + 1;
            }
            ++i;
            continue;
        }
        int64_t left = rc.left, right = rc.right, bottom = rc.bottom;
        int j = i + 1;
        for (; j < nRects; ++j) {
            const Platform::RECT& nx = rects[j];
            const int64_t l = std::min<int64_t>(left, nx.left), r = std::max<int64_t>(right, nx.right);
            const int64_t b = std::max<int64_t>(bottom, nx.bottom);
            if ((r - l) * (b - rc.top) > kChunkPixels)
                break;
            left = l, right = r, bottom = b;
        }
        fn(Span{&rc, j - i, rc.top, int(bottom) - 1});
        i = j;
    }
}

/// Visits the region's pixels in index order (rectangle by rectangle, row by
/// row, left to right), handing visit(values, n) runs of n pixels that every
/// band could read, values[b] holding band b's n values. Runs of rectangles are read as one window per
/// band, clipped to the band; a pixel outside the clip, or of a window that
/// failed, is read on its own, so the visited pixels and their order are those
/// of single-pixel reads.
template <int N, class Visit>
bool WalkRegion(XDMBand* geometry, XDMBand* const (&bands)[N], const XROI& roi, Visit&& visit)
{
    CG::XRgn rgn;
    if (!BuildRegion(*geometry, roi, rgn))
        return false;
    const Platform::RECT* rects = nullptr;
    const int nRects = rgn.GetRects(rects);
    XGrid work[N];
    bool windowOK[N];
    int cx0[N], cx1[N], cy0[N], cy1[N];
    int lo[N], hi[N];
    std::vector<double> rows[N];
    double v[N];
    const double* one[N];
    const double* run[N];
    for (int b = 0; b < N; ++b)
        one[b] = &v[b];
    ForEachSpan(rects, nRects, [&](const Span& span) {
        int left = INT32_MAX, right = INT32_MIN;
        for (int k = 0; k < span.count; ++k) {
            left = std::min(left, span.first[k].left);
            right = std::max(right, span.first[k].right - 1);
        }
        for (int b = 0; b < N; ++b) {
            cx0[b] = std::max(left, 0);
            cx1[b] = std::min(right, bands[b]->GetColumns() - 1);
            cy0[b] = std::max(span.y0, 0);
            cy1[b] = std::min(span.y1, bands[b]->GetRows() - 1);
            windowOK[b] = cx0[b] <= cx1[b] && cy0[b] <= cy1[b] &&
                          bands[b]->ReadSubset(&work[b], 0, cx0[b], cx1[b], cy0[b], cy1[b]);
        }
        for (int k = 0; k < span.count; ++k) {
            const Platform::RECT& rc = span.first[k];
            const int ya = std::max(rc.top, span.y0), yb = std::min(rc.bottom - 1, span.y1);
            for (int y = ya; y <= yb; ++y) {
                // Each band's part of the row inside its window, decoded at once.
                for (int b = 0; b < N; ++b) {
                    lo[b] = 1, hi[b] = 0;
                    if (!windowOK[b] || y < cy0[b] || y > cy1[b])
                        continue;
                    const int xa = std::max(rc.left, cx0[b]), xb = std::min(rc.right - 1, cx1[b]);
                    if (xa > xb)
                        continue;
                    if (rows[b].size() < size_t(xb - xa + 1))
                        rows[b].resize(size_t(xb - xa + 1));
                    lo[b] = xa, hi[b] = xb;
                    if (!work[b].GetRowValues(y - cy0[b], xa - cx0[b], xb - xa + 1, rows[b].data()))
                        for (int x = xa; x <= xb; ++x)  // a grid of another size than asked for
                            rows[b][size_t(x - xa)] = FirstChannel(work[b], y - cy0[b], x - cx0[b]);
                }
                bool whole = true;
                for (int b = 0; b < N; ++b)
                    whole = whole && lo[b] == rc.left && hi[b] == rc.right - 1;
                if (whole) {
                    // The usual row: every band's values at hand, visited as one run.
                    for (int b = 0; b < N; ++b)
                        run[b] = rows[b].data();
                    visit(run, rc.right - rc.left);
                    continue;
                }
                for (int x = rc.left; x < rc.right; ++x) {
                    bool ok = true;
                    for (int b = 0; b < N && ok; ++b) {
                        if (x >= lo[b] && x <= hi[b])
                            v[b] = rows[b][size_t(x - lo[b])];
                        else
                            ok = ReadPixel(bands[b], x, y, v[b]);
                    }
                    if (ok)
                        visit(one, 1);
                }
            }
        }
    });
    return true;
}

}  // namespace

// ---- kernels ----

bool ROIBandStatistics(XDMBand* pBand, const XROI* pROI, double* pSum, double* pSumOfSquares, double* pMin,
                       double* pMax, int* pCount, double ignore)
{
    if (!pBand || !pROI || !pSum || !pSumOfSquares || !pMin || !pMax || !pCount)
        return false;
    const double noData = pBand->GetNoDataValue();
    XDMBand* const bands[1] = {pBand};
    // Sums in locals (the same additions in the same order), stored at the end.
    double mn = *pMin, mx = *pMax, sum = *pSum, sq = *pSumOfSquares;
    int count = *pCount;
    const bool ok = WalkRegion(pBand, bands, *pROI, [&](const double* const* v, int n) {
        double lmn = mn, lmx = mx, lsum = sum, lsq = sq;
        int lcount = count;
        for (int i = 0; i < n; ++i) {
            const double x = v[0][i];
            if (x == ignore || x == noData)
                continue;
            lmn = std::min(lmn, x);
            lmx = std::max(lmx, x);
            lsum += x;
            lsq += x * x;
            lcount += 1;
        }
        mn = lmn, mx = lmx, sum = lsum, sq = lsq, count = lcount;
    });
    *pMin = mn, *pMax = mx, *pSum = sum, *pSumOfSquares = sq, *pCount = count;
    return ok;
}

bool ROIBandCrossProduct(XDMBand* pBandA, XDMBand* pBandB, const XROI* pROI, double* pCrossSum, int* pCount,
                         double ignoreA, double ignoreB, double* pSumA, double* pSumB)
{
    if (!pBandA || !pBandB || !pROI || !pCrossSum || !pCount)
        return false;
    const double noDataA = pBandA->GetNoDataValue();
    const double noDataB = pBandB->GetNoDataValue();
    XDMBand* const bands[2] = {pBandA, pBandB};
    double cross = *pCrossSum, sumA = pSumA ? *pSumA : 0.0, sumB = pSumB ? *pSumB : 0.0;
    int count = *pCount;
    const bool ok = WalkRegion(pBandA, bands, *pROI, [&](const double* const* v, int n) {
        double lcross = cross, lsumA = sumA, lsumB = sumB;
        int lcount = count;
        for (int i = 0; i < n; ++i) {
            const double a = v[0][i], b = v[1][i];
            if (a == ignoreA || a == noDataA || b == ignoreB || b == noDataB)
                continue;
            lcross += a * b;
            lcount += 1;
            lsumA += a;
            lsumB += b;
        }
        cross = lcross, sumA = lsumA, sumB = lsumB, count = lcount;
    });
    *pCrossSum = cross;
    *pCount = count;
    if (pSumA)
        *pSumA = sumA;
    if (pSumB)
        *pSumB = sumB;
    return ok;
}

bool ROIBandHistogram(XDMBand* pBand, const XROI* pROI, int64_t* pCounts, double ignore)
{
    if (!pBand || !pROI || !pCounts || pROI->GetVertexCount() < 1)
        return false;
    const double noData = pBand->GetNoDataValue();
    double bandMin, bandMax, mean, sd;
    pBand->GetStatistics(bandMin, bandMax, mean, sd);
    XDMBand* const bands[1] = {pBand};
    return WalkRegion(pBand, bands, *pROI, [&](const double* const* v, int n) {
        for (int i = 0; i < n; ++i) {
            const double x = v[0][i];
            if (x == noData || x == ignore)
                continue;
            // Values outside the band's stored range go to the end bins.
            ++pCounts[std::clamp(HistogramBin(bandMin, bandMax, x), 0, kROIHistogramBins - 1)];
        }
    });
}

// ---- XROI ----

XROI::XROI() = default;

XROI::XROI(const XROI& other)
{
    CopyFrom(other);
}

XROI& XROI::operator=(const XROI& other)
{
    if (this != &other)
        CopyFrom(other);
    return *this;
}

XROI::~XROI()
{
    RemoveAllVertices();
    FreeStatistics();
}

void XROI::CopyFrom(const XROI& o)
{
    RemoveAllVertices();
    for (int k = 0; k < o.GetVertexCount(); ++k)
        AddVertex(*o.GetVertexPointer(k));
    m_nType = o.m_nType;
    m_strName = o.m_strName;
    m_strComment = o.m_strComment;
    m_nColor = o.m_nColor;
    m_bValid = o.m_bValid;
    m_nBands = o.m_nBands;
    m_nPixels = o.m_nPixels;
    m_dIgnore = o.m_dIgnore;
    if (o.m_nBands < 1) {
        FreeStatistics();
        m_nBands = o.m_nBands;
        return;
    }
    const int n = o.m_nBands;
    bool ok = m_vMin.Copy(o.m_vMin.GetData(), n) && m_vMax.Copy(o.m_vMax.GetData(), n) &&
              m_vSum.Copy(o.m_vSum.GetData(), n) && m_vSumSq.Copy(o.m_vSumSq.GetData(), n) &&
              m_mCross.Copy(o.m_mCross.GetData(), n, n) &&
              m_mHist.Copy(o.m_mHist.GetData(), n, kROIHistogramBins) &&
              m_vCount.Copy(o.m_vCount.GetData(), n) && m_mPairCount.Copy(o.m_mPairCount.GetData(), n, n) &&
              m_mPairSumI.Copy(o.m_mPairSumI.GetData(), n, n) && m_mPairSumJ.Copy(o.m_mPairSumJ.GetData(), n, n);
    if (!ok) {
        // Getters must never read storage that is not there.
        FreeStatistics();
        m_bValid = 0;
    }
}

void XROI::FreeStatistics() noexcept
{
    m_vMin.Free();
    m_vMax.Free();
    m_vSum.Free();
    m_vSumSq.Free();
    m_mCross.Free();
    m_mHist.Free();
    m_vCount.Free();
    m_mPairCount.Free();
    m_mPairSumI.Free();
    m_mPairSumJ.Free();
    m_nBands = 0;
}

// ---- vertices ----

void XROI::AddVertex(const XVertex3<double>& v)
{
    auto* p = new (std::nothrow) XVertex3<double>(v);
    if (p && m_vertices.Add(p) < 0)
        delete p;
}

void XROI::AddVertex(double x, double y, double z)
{
    AddVertex(XVertex3<double>(x, y, z));
}

void XROI::InsertVertex(int pos, const XVertex3<double>& v)
{
    // Beyond the count the array would fill the gap with null entries.
    if (pos < 0 || pos > m_vertices.GetSize())
        return;
    auto* p = new (std::nothrow) XVertex3<double>(v);
    if (!p)
        return;
    const int before = m_vertices.GetSize();
    m_vertices.InsertAt(pos, p);
    if (m_vertices.GetSize() != before + 1)
        delete p;
}

void XROI::SetVertex(int pos, const XVertex3<double>& v) noexcept
{
    if (XVertex3<double>* p = GetVertexPointer(pos))
        *p = v;
}

void XROI::SetVertex(int pos, double x, double y, double z) noexcept
{
    SetVertex(pos, XVertex3<double>(x, y, z));
}

bool XROI::GetVertex(int pos, double* x, double* y, double* z) const noexcept
{
    const XVertex3<double>* p = GetVertexPointer(pos);
    if (x)
        *x = p ? p->x : NAN_REAL64;
    if (y)
        *y = p ? p->y : NAN_REAL64;
    if (z)
        *z = p ? p->z : NAN_REAL64;
    return p != nullptr;
}

XVertex3<double>* XROI::GetVertexPointer(int pos) const noexcept
{
    if (pos < 0 || pos >= m_vertices.GetSize())
        return nullptr;
    return static_cast<XVertex3<double>*>(m_vertices[pos]);
}

void XROI::RemoveVertex(int pos)
{
    XVertex3<double>* p = GetVertexPointer(pos);
    if (!p)
        return;
    delete p;
    m_vertices.RemoveAt(pos);
}

void XROI::RemoveAllVertices()
{
    for (int k = 0; k < m_vertices.GetSize(); ++k)
        delete static_cast<XVertex3<double>*>(m_vertices[k]);
    m_vertices.RemoveAll();
}

void XROI::GetBoundingBox(double* minX, double* minY, double* maxX, double* maxY) const noexcept
{
    double x0 = NAN_REAL64, y0 = NAN_REAL64, x1 = -NAN_REAL64, y1 = -NAN_REAL64;
    for (int k = 0; k < m_vertices.GetSize(); ++k) {
        const XVertex3<double>* p = GetVertexPointer(k);
        x0 = std::min(x0, p->x);
        y0 = std::min(y0, p->y);
        x1 = std::max(x1, p->x);
        y1 = std::max(y1, p->y);
    }
    if (minX)
        *minX = x0;
    if (minY)
        *minY = y0;
    if (maxX)
        *maxX = x1;
    if (maxY)
        *maxY = y1;
}

// ---- statistics ----

bool XROI::ComputeStatistics(const XArray<XDMBand*>& bands, XThread* pProgress)
{
    const int n = bands.GetSize();
    if (n < 1)
        return false;
    const bool allocated = m_vMin.Alloc(n) && m_vMax.Alloc(n) && m_vSum.Alloc(n) && m_vSumSq.Alloc(n) &&
                           m_mCross.Alloc(n, n) && m_mHist.Alloc(n, kROIHistogramBins) && m_vCount.Alloc(n) &&
                           m_mPairCount.Alloc(n, n) && m_mPairSumI.Alloc(n, n) && m_mPairSumJ.Alloc(n, n);
    if (!allocated) {
        FreeStatistics();
        return false;
    }
    m_nBands = n;

    for (int b = 0; b < n; ++b) {
        if (pProgress) {
            if (pProgress->IsStopRequested())
                return false;
            pProgress->OnMessagePercent(int(b * 50.0 / n));
        }
        double mn = NAN_REAL64, mx = -NAN_REAL64, sum = 0.0, sumSq = 0.0;
        int count = 0;
        ROIBandStatistics(bands[b], this, &sum, &sumSq, &mn, &mx, &count, m_dIgnore);
        m_vMin[b] = mn;
        m_vMax[b] = mx;
        m_vSum[b] = sum;
        m_vSumSq[b] = sumSq;
        m_vCount[b] = count;
        int64_t* row = m_mHist.GetRow(b);
        std::fill(row, row + kROIHistogramBins, int64_t(0));
        ROIBandHistogram(bands[b], this, row, m_dIgnore);
    }

    m_nPixels = m_vCount[n - 1];

    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            if (pProgress) {
                if (pProgress->IsStopRequested())
                    return false;
                pProgress->OnMessagePercent(int((double(n) * i + j) * 50.0 / (double(n) * n) + 50.0));
            }
            double cross = 0.0, sumI = 0.0, sumJ = 0.0;
            int count = 0;
            ROIBandCrossProduct(bands[i], bands[j], this, &cross, &count, m_dIgnore, NAN_REAL64, &sumI, &sumJ);
            m_mCross(j, i) = cross;
            m_mPairCount(j, i) = count;
            m_mPairSumI(j, i) = sumI;
            m_mPairSumJ(j, i) = sumJ;
        }
    }
    m_bValid = 1;
    return true;
}

int XROI::GetBandPixelCount(int b) const noexcept
{
    return BandOK(b) ? m_vCount[b] : -1;
}

int XROI::GetPairPixelCount(int i, int j) const noexcept
{
    return BandOK(i) && BandOK(j) ? m_mPairCount(j, i) : -1;
}

double XROI::GetMin(int b) const noexcept
{
    return BandOK(b) ? m_vMin[b] : NAN_REAL64;
}

double XROI::GetMax(int b) const noexcept
{
    return BandOK(b) ? m_vMax[b] : NAN_REAL64;
}

double XROI::GetSum(int b) const noexcept
{
    return BandOK(b) ? m_vSum[b] : NAN_REAL64;
}

double XROI::GetSumOfSquares(int b) const noexcept
{
    return BandOK(b) ? m_vSumSq[b] : NAN_REAL64;
}

double XROI::GetMean(int b) const noexcept
{
    if (!BandOK(b) || m_vCount[b] < 1)
        return NAN_REAL64;
    return m_vSum[b] / m_vCount[b];
}

double XROI::GetStdDev(int b) const noexcept
{
    if (!BandOK(b))
        return NAN_REAL64;
    const double count = m_vCount[b];
    if (count < 2)
        return 0.0;
    const double m = m_vSum[b] / count;
    return std::sqrt((m_vSumSq[b] - m * m * count) / (count - 1.0));
}

double XROI::GetCrossProduct(int i, int j) const noexcept
{
    return BandOK(i) && BandOK(j) ? m_mCross(j, i) : NAN_REAL64;
}

double XROI::GetCovariance(int i, int j) const noexcept
{
    if (!BandOK(i) || !BandOK(j))
        return NAN_REAL64;
    const double count = m_mPairCount(j, i);
    if (count < 2)
        return 0.0;
    return (m_mCross(j, i) - m_mPairSumI(j, i) * m_mPairSumJ(j, i) / count) / (count - 1.0);
}

double XROI::GetCorrelation(int i, int j) const noexcept
{
    if (!BandOK(i) || !BandOK(j))
        return NAN_REAL64;
    const double p = GetStdDev(i) * GetStdDev(j);
    if (p == 0.0)
        return 0.0;
    return GetCovariance(i, j) / p;
}

double XROI::GetInverseCovariance(int i, int j) const noexcept
{
    if (!BandOK(i) || !BandOK(j))
        return NAN_REAL64;
    XMat<double> c;
    if (!c.Alloc(m_nBands, m_nBands))
        return NAN_REAL64;
    for (int r = 0; r < m_nBands; ++r)
        for (int k = 0; k < m_nBands; ++k)
            c(r, k) = GetCovariance(k, r);
    if (c.Inverse() == 0.0)
        return NAN_REAL64;
    return c(j, i);
}

int64_t XROI::GetHistogramCount(int b, int bin) const noexcept
{
    if (!BandOK(b) || bin < 0 || bin >= kROIHistogramBins)
        return -1;
    return m_mHist(b, bin);
}

}  // namespace Veltrane::QOV::RS
