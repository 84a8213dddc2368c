#pragma once
// RS::XROI, a region of interest over a raster dataset: a point set, a
// polyline or a polygon of world-coordinate vertices with a name, a comment
// and a display colour, and the statistics of the pixels it covers in a list
// of bands (per band minimum, maximum, sums and a 256-bin histogram, per band
// pair the cross products), from which means, deviations, covariances,
// correlations and the inverse covariance are derived on request. The three
// statistics kernels that walk the covered pixels of one band go with it.
//
// Threads: no lock of its own; one thread at a time per region. The kernels
// and ComputeStatistics read bands through their locked window reads.
// Failures return false (getters NAN_REAL64, the histogram getter -1);
// nothing is logged.

#include "foundation/QOVDefs.h"
#include "foundation/XArray.h"
#include "foundation/XString.h"
#include "geodesy/XMat.h"
#include "geodesy/XVertex.h"

#include <cstdint>

namespace Veltrane::QOV {

class XThread;

namespace RS {

class XDMBand;

/// Geometry of a region.
enum _XROITYPE : int32_t {
    XROI_TYPE_NULL = 0,      ///< covers no pixel
    XROI_TYPE_POINT = 1,     ///< the pixels at the vertices
    XROI_TYPE_POLYLINE = 2,  ///< the pixels on the segments between consecutive vertices
    XROI_TYPE_POLYGON = 3,   ///< the pixels inside the polygon (even-odd rule)
};

/// Bins of a region histogram.
inline constexpr int kROIHistogramBins = 256;

/// Matrix of 64-bit counts (rows x columns, row-major). Alloc reuses a
/// borrowed buffer (capacity 0) when it is large enough and fails otherwise;
/// an owned buffer is reallocated, old contents dropped, only when its
/// capacity is below rows x columns.
using XROICountMatrix = XMat<int64_t>;

/// Region of interest. Owns its vertex blocks and statistics; copies are deep.
class QOV_API XROI {
public:
    XROI();
    /// A deep copy: the fields start empty, then assignment.
    XROI(const XROI& other);
    /// Frees this region's vertices, then copies every vertex, the type, name,
    /// comment, colour, valid flag, band count, pixel count and ignore value;
    /// with a band count of at least 1 also the statistics vectors and
    /// matrices. Self-assignment changes nothing.
    XROI& operator=(const XROI& other);
    virtual ~XROI();

    // ---- geometry ----
    _XROITYPE GetType() const noexcept { return m_nType; }
    void SetType(_XROITYPE type) noexcept { m_nType = type; }

    /// Appends a new vertex (world coordinates).
    void AddVertex(const XVertex3<double>& v);
    void AddVertex(double x, double y, double z);
    /// A new vertex at pos, the tail moving up; pos = count appends. A
    /// position outside 0..count changes nothing.
    void InsertVertex(int pos, const XVertex3<double>& v);
    /// Overwrites vertex pos; nothing for a position outside 0..count-1.
    void SetVertex(int pos, const XVertex3<double>& v) noexcept;
    void SetVertex(int pos, double x, double y, double z) noexcept;
    /// The vertex at pos; outside 0..count-1 all three are NAN_REAL64 and the
    /// result is false. A null output is skipped.
    bool GetVertex(int pos, double* x, double* y, double* z) const noexcept;
    /// The vertex block at pos (owned by the region); null outside 0..count-1.
    XVertex3<double>* GetVertexPointer(int pos) const noexcept;
    int GetVertexCount() const noexcept { return m_vertices.GetSize(); }
    /// Frees vertex pos, the later ones moving down; nothing outside 0..count-1.
    void RemoveVertex(int pos);
    /// Frees every vertex and the array storage.
    void RemoveAllVertices();
    /// Extent of the vertices (z ignored); without vertices the minimums are
    /// NAN_REAL64 and the maximums -NAN_REAL64. Null outputs are skipped.
    void GetBoundingBox(double* minX, double* minY, double* maxX, double* maxY) const noexcept;

    // ---- description ----
    XString GetName() const { return m_strName; }
    void SetName(const XString& s) { m_strName = s; }
    XString GetComment() const { return m_strComment; }
    void SetComment(const XString& s) { m_strComment = s; }
    /// Display colour: red in the lowest byte, then green, then blue (0 for a
    /// new region).
    uint32_t GetColor() const noexcept { return m_nColor; }
    void SetColor(uint32_t c) noexcept { m_nColor = c; }
    /// The value the statistics skip (NAN_REAL64 for a new region).
    double GetIgnoreValue() const noexcept { return m_dIgnore; }
    void SetIgnoreValue(double v) noexcept { m_dIgnore = v; }

    // ---- statistics ----
    /// Statistics of the covered pixels of every band (first pass: per band
    /// sums, extremes and histogram; second pass: every ordered band pair).
    /// Progress: whole percents 0..99 through OnMessagePercent(int), the stop
    /// flag polled before every band and every pair. False with no band, when
    /// storage cannot be had, or on a stop (what was stored stays, the valid
    /// flag keeps its old value).
    bool ComputeStatistics(const XArray<XDMBand*>& bands, XThread* pProgress);

    /// Set by a completed ComputeStatistics.
    bool IsStatisticsValid() const noexcept { return m_bValid != 0; }
    /// Bands of the last statistics.
    int GetBandCount() const noexcept { return m_nBands; }
    /// Pixels counted in the last band of the last statistics.
    int GetPixelCount() const noexcept { return m_nPixels; }
    /// Pixels counted in band b; -1 outside 0..n-1.
    int GetBandPixelCount(int b) const noexcept;
    /// Pixels counted for the ordered pair (i, j); -1 outside 0..n-1.
    int GetPairPixelCount(int i, int j) const noexcept;

    // Band getters: NAN_REAL64 when a band index is outside 0..n-1.
    double GetMin(int b) const noexcept;
    double GetMax(int b) const noexcept;
    double GetSum(int b) const noexcept;
    double GetSumOfSquares(int b) const noexcept;
    /// sum / band b's count; NAN_REAL64 without counted pixels.
    double GetMean(int b) const noexcept;
    /// Sample standard deviation of band b; 0 below two counted pixels.
    double GetStdDev(int b) const noexcept;
    /// Sum of value_i x value_j over the pair's pixels.
    double GetCrossProduct(int i, int j) const noexcept;
    /// Sample covariance over the pair's pixels (their count and own sums);
    /// 0 below two.
    double GetCovariance(int i, int j) const noexcept;
    /// GetCovariance(i, j) / (GetStdDev(i) x GetStdDev(j)); 0 when that
    /// product is exactly 0.
    double GetCorrelation(int i, int j) const noexcept;
    /// Element (i, j) of the inverse of the covariance matrix; NAN_REAL64 for
    /// a singular matrix or no memory.
    double GetInverseCovariance(int i, int j) const noexcept;
    /// Count of the bin of band b's histogram; -1 outside 0..n-1 or 0..255.
    int64_t GetHistogramCount(int b, int bin) const noexcept;

private:
    void CopyFrom(const XROI& other);
    bool BandOK(int b) const noexcept { return m_nBands >= 1 && b >= 0 && b < m_nBands; }
    void FreeStatistics() noexcept;

    _XROITYPE m_nType = XROI_TYPE_POLYGON;
    XArray<void*> m_vertices;  ///< XVertex3<double>* blocks owned by the region
    XString m_strName;
    XString m_strComment;
    uint32_t m_nColor = 0;
    uint8_t m_bValid = 0;
    int32_t m_nBands = 0;
    int32_t m_nPixels = 0;
    XVec<double> m_vMin;
    XVec<double> m_vMax;
    XVec<double> m_vSum;
    XVec<double> m_vSumSq;
    XMat<double> m_mCross;  ///< (row j, column i): sum of value_i x value_j
    XROICountMatrix m_mHist;  ///< row b: the histogram of band b
    double m_dIgnore = NAN_REAL64;
    // Per band and per pair counts, and the pair's own sums of band i and of
    // band j, all at (row j, column i), so that pairs with skipped pixels
    // derive their covariance from their own pixels.
    XVec<int32_t> m_vCount;
    XMat<int32_t> m_mPairCount;
    XMat<double> m_mPairSumI;
    XMat<double> m_mPairSumJ;
};

// ---- kernels ----
// Each walks the region's pixels in one band (the cross-product kernel in the
// geometry of band a for both) and adds to the caller's preset outputs. A
// value counts when it differs from the ignore value and from the band's
// no-data value; a pixel that cannot be read is skipped. False only when the
// kernel cannot start (missing argument, histogram: region without vertex,
// all: no work memory).

/// Sum, sum of squares, minimum, maximum and count of the region's values.
QOV_API bool ROIBandStatistics(XDMBand* pBand, const XROI* pROI, double* pSum, double* pSumOfSquares,
                               double* pMin, double* pMax, int* pCount, double ignore);
/// Sum of a x b and the count over the pixels where both count; with pSumA /
/// pSumB also the sums of a and of b over those same pixels.
QOV_API bool ROIBandCrossProduct(XDMBand* pBandA, XDMBand* pBandB, const XROI* pROI, double* pCrossSum,
                                 int* pCount, double ignoreA, double ignoreB, double* pSumA = nullptr,
                                 double* pSumB = nullptr);
/// The 256 bins over the band's stored minimum..maximum (bin of v:
/// round((v - min) x 255 / (max - min)) half away from zero, held to 0..255).
QOV_API bool ROIBandHistogram(XDMBand* pBand, const XROI* pROI, int64_t* pCounts, double ignore);

}  // namespace RS
}  // namespace Veltrane::QOV
