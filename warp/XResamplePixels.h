#pragma once
// MT::XResamplePixels: fills a target grid by sampling a source grid at
// positions from a coordinate map, a homography or a warp, rows shared out
// over the per-processor workers.

#include "foundation/QOVDefs.h"
#include "foundation/XParallelProcess.h"
#include "geodesy/XMat.h"
#include "geodesy/XVertex.h"
#include "rastergrid/XGrid.h"
#include "warp/XHomography.h"
#include "warp/XWarpCoeff.h"

namespace Veltrane::QOV::MT {

struct SeparableJob;

/// Per target pixel (column c, row r) the source position (x = column, y =
/// row) comes from map(r, c), or from (c, r) through a homography or a warp;
/// the source is sampled there with XGrid::GetInterpolatedValue (method 0
/// nearest, 1 bilinear, 2 bicubic). The target is first filled with the
/// no-data value; pixels at a 1.7e308 position, outside the source, or whose
/// homography sends them to infinity keep it. Worker i handles the rows r
/// with r mod workers == i. Grids, maps and transforms are borrowed and only
/// read during a call, except the target; one call at a time per object.
class QOV_API XResamplePixels : public XParallelProcess {
public:
    /// Starts one worker per processor.
    XResamplePixels();
    ~XResamplePixels() override;

    /// False, target untouched, for a null or empty grid, a null coordinate
    /// source or a map whose shape differs from the target's; otherwise the
    /// result of running the workers.
    bool ResampleByCoordMap(const XGrid* src, XGrid* dst, const XMat<XVertex2<double>>* map, int method,
                            double noData);
    bool ResampleByHomography(const XGrid* src, XGrid* dst, const XHomography* h, int method, double noData);
    /// Any derived warp, through its virtual in-place mapping; a failed
    /// mapping samples the pixel's own position.
    bool ResampleByWarp(const XGrid* src, XGrid* dst, const XWarpCoeff* warp, int method, double noData);

    /// The member forms on a pool made for this call (a static function
    /// cannot share the member forms' name and arguments).
    static bool ResampleByCoordMapOnce(const XGrid* src, XGrid* dst, const XMat<XVertex2<double>>* map, int method,
                                       double noData);
    static bool ResampleByHomographyOnce(const XGrid* src, XGrid* dst, const XHomography* h, int method,
                                         double noData);
    static bool ResampleByWarpOnce(const XGrid* src, XGrid* dst, const XWarpCoeff* warp, int method, double noData);
    /// Into a matrix on a pool made for this call: the matrix's storage is the
    /// target, a REAL64 grid of its shape.
    static bool ResampleByCoordMap(const XGrid* src, XMat<double>& dst, const XMat<XVertex2<double>>* map,
                                       int method, double noData);
    static bool ResampleByHomography(const XGrid* src, XMat<double>& dst, const XHomography* h, int method,
                                         double noData);
    static bool ResampleByWarp(const XGrid* src, XMat<double>& dst, const XWarpCoeff* warp, int method,
                                   double noData);

    /// The separable form of ResampleByCoordMap, where map(r, c) would be
    /// (columns[c], rows[r]): one source position per target column and one
    /// per target row (dst's column and row counts), nearest (0) or bilinear
    /// (1), between plain grids of one type (8- to 32-bit integers, REAL32,
    /// REAL64). The target is first filled with noData; each cell is the one
    /// the coordinate map of those positions gives, to the bit. Runs on the
    /// caller's thread. False, target untouched, for another method, type or
    /// grid kind, or a null argument: use the map form then.
    static bool ResampleSeparable(const XGrid* src, XGrid* dst, const double* columns, const double* rows,
                                  int method, double noData);
    /// The same, the rows of a large target shared out over the first few
    /// workers (a small one stays on the caller's thread); the same cells.
    bool ResampleSeparableShared(const XGrid* src, XGrid* dst, const double* columns, const double* rows,
                                 int method, double noData);

    void Process(int nIndex) override;

private:
    bool Start(const XGrid* src, XGrid* dst, int method, double noData);

    const XGrid* m_pSource = nullptr;
    XGrid* m_pTarget = nullptr;
    const XMat<XVertex2<double>>* m_pCoordMap = nullptr;
    const XHomography* m_pHomography = nullptr;
    const XWarpCoeff* m_pWarp = nullptr;
    const SeparableJob* m_pSeparable = nullptr;  ///< the separable rows in progress
    int m_nMethod = 0;
};

}  // namespace Veltrane::QOV::MT
