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
/// row, left to right), handing visit(values, n, readable) runs of n pixels,
/// values[b] holding band b's n values. Runs of rectangles are read as one
/// window per band, clipped to the band; a pixel outside the clip, or of a
/// window that failed, is read on its own, so the visited pixels and their
/// order are those of single-pixel reads. A run of several pixels was read by
/// every band (readable is null); a lone pixel comes with readable[b], whether
/// band b read it. With bEvery a pixel that some band cannot read is not
/// visited (and the bands after that one are not asked).
template <class Visit>
bool WalkRegion(XDMBand* geometry, XDMBand* const* bands, int N, const XROI& roi, bool bEvery, Visit&& visit)
{
    CG::XRgn rgn;
    if (!BuildRegion(*geometry, roi, rgn))
        return false;
    const Platform::RECT* rects = nullptr;
    const int nRects = rgn.GetRects(rects);
    const auto nb = static_cast<size_t>(N);
    std::vector<XGrid> work(nb);
    std::vector<std::vector<double>> rows(nb);
    std::vector<int> cx0(nb), cx1(nb), cy0(nb), cy1(nb), lo(nb), hi(nb);
    std::vector<double> v(nb);
    std::vector<const double*> one(nb), run(nb);
    std::unique_ptr<bool[]> windowOK(new bool[nb]), readable(new bool[nb]);
    for (int b = 0; b < N; ++b)
        one[size_t(b)] = &v[size_t(b)];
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
                        run[size_t(b)] = rows[b].data();
                    visit(run.data(), rc.right - rc.left, static_cast<const bool*>(nullptr));
                    continue;
                }
                for (int x = rc.left; x < rc.right; ++x) {
                    bool every = true;
                    for (int b = 0; b < N && (every || !bEvery); ++b) {
                        if (x >= lo[b] && x <= hi[b]) {
                            v[size_t(b)] = rows[b][size_t(x - lo[b])];
                            readable[b] = true;
                        } else {
                            readable[b] = ReadPixel(bands[b], x, y, v[size_t(b)]);
                        }
                        every = every && readable[b];
                    }
                    if (every)
                        visit(one.data(), 1, static_cast<const bool*>(nullptr));
                    else if (!bEvery)
                        visit(one.data(), 1, static_cast<const bool*>(readable.get()));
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
    const bool ok = WalkRegion(pBand, bands, 1, *pROI, true, [&](const double* const* v, int n, const bool*) {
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
    const bool ok = WalkRegion(pBandA, bands, 2, *pROI, true, [&](const double* const* v, int n, const bool*) {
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
    return WalkRegion(pBand, bands, 1, *pROI, true, [&](const double* const* v, int n, const bool*) {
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

namespace {

/// True when every band maps the region to the same pixels as the first: the
/// same size and extent, so one walk serves every band and every pair.
bool ShareGeometry(const XArray<XDMBand*>& bands)
{
    XDMBand* first = bands[0];
    if (!first)
        return false;
    double x0, x1, y0, y1;
    first->GetExtent(x0, x1, y0, y1);
    for (int b = 1; b < bands.GetSize(); ++b) {
        XDMBand* o = bands[b];
        if (!o || o->GetColumns() != first->GetColumns() || o->GetRows() != first->GetRows())
            return false;
        double a0, a1, b0, b1;
        o->GetExtent(a0, a1, b0, b1);
        if (a0 != x0 || a1 != x1 || b0 != y0 || b1 != y1)
            return false;
    }
    return true;
}

/// Every band's sums and histogram and every ordered pair's cross products
/// in one walk of the region: each value goes through each sum in the order
/// the kernels of one band or one pair add it.
struct FusedStatistics {
    struct Band {
        double mn = NAN_REAL64, mx = -NAN_REAL64, sum = 0.0, sumSq = 0.0;
        int count = 0;
        double noData = NAN_REAL64, histMin = 0, histMax = 0;
        int64_t* hist = nullptr;
    };
    struct Pair {
        double cross = 0.0, sumI = 0.0, sumJ = 0.0;
        int count = 0;
    };
    int n = 0;
    double ignore = NAN_REAL64;
    std::vector<Band> bands;
    std::vector<Pair> pairs;  ///< (i, j) at i * n + j

    /// A run (readable null) or a lone pixel with the bands that read it.
    void Add(const double* const* v, int count, const bool* readable)
    {
        if (!readable && count > 1 && EveryValueCounts(v, count)) {
            switch (n) {
            case 1: AddWhole<1>(v, count); return;
            case 2: AddWhole<2>(v, count); return;
            case 3: AddWhole<3>(v, count); return;
            case 4: AddWhole<4>(v, count); return;
            default: break;
            }
        }
        AddBands(v, count, readable);
        AddPairs(v, count, readable);
    }

private:
    /// True when no value of the run is skipped by a band or a pair: none is
    /// the ignore value, the marker or its band's no-data value.
    bool EveryValueCounts(const double* const* v, int count) const noexcept
    {
        for (int b = 0; b < n; ++b) {
            const double* p = v[b];
            const double noData = bands[size_t(b)].noData;
            bool skip = false;
            for (int i = 0; i < count; ++i)
                skip |= (p[i] == ignore) | (p[i] == noData) | (p[i] == NAN_REAL64);
            if (skip)
                return false;
        }
        return true;
    }

    /// The histogram of a run whose every value counts: the bin's quotient for
    /// pairs of values at once (each the division HistogramBin makes), then
    /// its rounding and the count.
    void AddHistogram(Band& s, const double* p, int count)
    {
        if (s.histMin == s.histMax) {
            for (int i = 0; i < count; ++i)
                ++s.hist[std::clamp(HistogramBin(s.histMin, s.histMax, p[i]), 0, kROIHistogramBins - 1)];
            return;
        }
        constexpr int kBlock = 256;
        double t[kBlock];
        const double x0 = s.histMin, span = s.histMax - s.histMin;
        for (int i0 = 0; i0 < count; i0 += kBlock) {
            const int m = std::min(kBlock, count - i0);
            for (int i = 0; i < m; ++i)
                t[i] = 0.0 + (255.0 - 0.0) * (p[i0 + i] - x0) / span;
            for (int i = 0; i < m; ++i) {
                const double y = t[i];
                const int bin = y > -1e9 && y < 1e9 ? int(y >= 0 ? y + 0.5 : y - 0.5) : XRoundToInt(y);
                ++s.hist[std::clamp(bin, 0, kROIHistogramBins - 1)];
            }
        }
    }

    /// A run of NB bands whose every value counts: every band's and every
    /// pair's sums advanced together, each in pixel order.
    template <int NB>
    void AddWhole(const double* const* v, int count)
    {
        for (int b = 0; b < NB; ++b) {
            Band& s = bands[size_t(b)];
            const double* p = v[b];
            double lmn = s.mn, lmx = s.mx, lsum = s.sum, lsq = s.sumSq;
            for (int i = 0; i < count; ++i) {
                const double x = p[i];
                lmn = std::min(lmn, x);
                lmx = std::max(lmx, x);
                lsum += x;
                lsq += x * x;
            }
            s.mn = lmn, s.mx = lmx, s.sum = lsum, s.sumSq = lsq, s.count += count;
            AddHistogram(s, p, count);
        }
        for (int i = 0; i < NB; ++i) {
            const double* pa = v[i];
            double cross[NB], sumA[NB], sumB[NB];
            const double* pb[NB];
            for (int j = 0; j < NB; ++j) {
                const Pair& q = pairs[size_t(i) * NB + size_t(j)];
                cross[j] = q.cross, sumA[j] = q.sumI, sumB[j] = q.sumJ, pb[j] = v[j];
            }
            for (int k = 0; k < count; ++k) {
                const double a = pa[k];
                for (int j = 0; j < NB; ++j) {
                    const double b = pb[j][k];
                    cross[j] += a * b;
                    sumA[j] += a;
                    sumB[j] += b;
                }
            }
            for (int j = 0; j < NB; ++j) {
                Pair& q = pairs[size_t(i) * NB + size_t(j)];
                q.cross = cross[j], q.sumI = sumA[j], q.sumJ = sumB[j], q.count += count;
            }
        }
    }

    void AddBands(const double* const* v, int count, const bool* readable) noexcept
    {
        for (int b = 0; b < n; ++b) {
            if (readable && !readable[b])
                continue;
            Band& s = bands[size_t(b)];
            const double* p = v[b];
            double lmn = s.mn, lmx = s.mx, lsum = s.sum, lsq = s.sumSq;
            int lcount = s.count;
            for (int i = 0; i < count; ++i) {
                const double x = p[i];
                if (x == ignore || x == s.noData)
                    continue;
                lmn = std::min(lmn, x);
                lmx = std::max(lmx, x);
                lsum += x;
                lsq += x * x;
                lcount += 1;
                ++s.hist[std::clamp(HistogramBin(s.histMin, s.histMax, x), 0, kROIHistogramBins - 1)];
            }
            s.mn = lmn, s.mx = lmx, s.sum = lsum, s.sumSq = lsq, s.count = lcount;
        }
    }
    void AddPairs(const double* const* v, int count, const bool* readable) noexcept
    {
        for (int i = 0; i < n; ++i) {
            if (readable && !readable[i])
                continue;
            const double noDataA = bands[size_t(i)].noData;
            for (int j = 0; j < n; ++j) {
                if (readable && !readable[j])
                    continue;
                const double noDataB = bands[size_t(j)].noData;
                Pair& q = pairs[size_t(i) * size_t(n) + size_t(j)];
                const double *pa = v[i], *pb = v[j];
                double lcross = q.cross, lsumA = q.sumI, lsumB = q.sumJ;
                int lcount = q.count;
                // The pair's second band skips the marker, not the region's ignore value.
                for (int k = 0; k < count; ++k) {
                    const double a = pa[k], b = pb[k];
                    if (a == ignore || a == noDataA || b == NAN_REAL64 || b == noDataB)
                        continue;
                    lcross += a * b;
                    lcount += 1;
                    lsumA += a;
                    lsumB += b;
                }
                q.cross = lcross, q.sumI = lsumA, q.sumJ = lsumB, q.count = lcount;
            }
        }
    }
};

}  // namespace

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

    // Bands of one geometry: one walk for everything, its results then stored
    // band by band and pair by pair as the kernels would store them.
    FusedStatistics fused;
    std::vector<int64_t> hist;
    const bool bFused = ShareGeometry(bands);
    if (bFused) {
        if (pProgress && pProgress->IsStopRequested())
            return false;
        try {
            fused.bands.resize(size_t(n));
            fused.pairs.resize(size_t(n) * size_t(n));
            hist.assign(size_t(n) * kROIHistogramBins, 0);
        } catch (const std::bad_alloc&) {
            return false;
        }
        fused.n = n;
        fused.ignore = m_dIgnore;
        for (int b = 0; b < n; ++b) {
            FusedStatistics::Band& s = fused.bands[size_t(b)];
            s.noData = bands[b]->GetNoDataValue();
            double mean, sd;
            bands[b]->GetStatistics(s.histMin, s.histMax, mean, sd);
            s.hist = hist.data() + size_t(b) * kROIHistogramBins;
        }
        std::vector<XDMBand*> list(static_cast<size_t>(n));
        for (int b = 0; b < n; ++b)
            list[size_t(b)] = bands[b];
        WalkRegion(list[0], list.data(), n, *this, false, [&](const double* const* v, int count, const bool* ok) {
            fused.Add(v, count, ok);
        });
    }

    for (int b = 0; b < n; ++b) {
        if (pProgress) {
            if (pProgress->IsStopRequested())
                return false;
            pProgress->OnMessagePercent(int(b * 50.0 / n));
        }
        double mn = NAN_REAL64, mx = -NAN_REAL64, sum = 0.0, sumSq = 0.0;
        int count = 0;
        if (bFused) {
            const FusedStatistics::Band& s = fused.bands[size_t(b)];
            mn = s.mn, mx = s.mx, sum = s.sum, sumSq = s.sumSq, count = s.count;
        } else {
            ROIBandStatistics(bands[b], this, &sum, &sumSq, &mn, &mx, &count, m_dIgnore);
        }
        m_vMin[b] = mn;
        m_vMax[b] = mx;
        m_vSum[b] = sum;
        m_vSumSq[b] = sumSq;
        m_vCount[b] = count;
        int64_t* row = m_mHist.GetRow(b);
        if (bFused) {
            std::copy_n(fused.bands[size_t(b)].hist, kROIHistogramBins, row);
        } else {
            std::fill(row, row + kROIHistogramBins, int64_t(0));
            ROIBandHistogram(bands[b], this, row, m_dIgnore);
        }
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
            if (bFused) {
                const FusedStatistics::Pair& q = fused.pairs[size_t(i) * size_t(n) + size_t(j)];
                cross = q.cross, sumI = q.sumI, sumJ = q.sumJ, count = q.count;
            } else {
                ROIBandCrossProduct(bands[i], bands[j], this, &cross, &count, m_dIgnore, NAN_REAL64, &sumI, &sumJ);
            }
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
