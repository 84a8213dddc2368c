#pragma once
// MT::XHomography: a plane projective transform estimated by the normalised
// direct linear transform.

#include "foundation/QOVDefs.h"
#include "geodesy/XMat.h"
#include "geodesy/XVertex.h"

namespace Veltrane::QOV::MT {

/// H (3 x 3, row-major) maps (x, y) to (p0 / w, p1 / w) with (p0, p1, w) =
/// H (x, y, 1). A plain value; every Transform only reads it, so one
/// homography may serve several threads at once.
class QOV_API XHomography {
public:
    /// The zero matrix (every Transform fails); residuals 1.7e308.
    XHomography() noexcept;
    XHomography(const XHomography& o) noexcept = default;
    XHomography& operator=(const XHomography& o) noexcept = default;

    /// Copies the leading 3 x 3 block of m into H (residuals kept); false when
    /// m is smaller.
    bool SetMatrix(const XMat<double>& m) noexcept;
    const XMat<double>& GetMatrix() const noexcept { return m_matrix; }

    /// Fits H mapping src[i] onto dst[i] over the used points (mask entry
    /// true; null mask: all). srcNorm and dstNorm: centre x, centre y and
    /// scale of each set (see CalcNormalization). H is kept at the scale of
    /// the null vector. False, nothing changed, for sizes that differ, fewer
    /// than four used points, a zero scale, points that do not fix H
    /// (coincident or collinear), a non-finite H or no memory.
    [[nodiscard]] bool Estimate(const XVec<XVertex2<double>>& src, const XVec<XVertex2<double>>& dst,
                                const double srcNorm[3], const double dstNorm[3], const XVec<bool>* useMask) noexcept;

    // Transform forms: false, point unchanged, where w is exactly 0; the array
    // forms treat every point and are true when none failed.
    bool Transform(float& x, float& y) const noexcept;
    bool Transform(float x, float y, float* xo, float* yo) const noexcept;
    bool Transform(float* xs, float* ys, int n) const noexcept;
    bool Transform(XVertex2<float>* pt) const noexcept;
    bool Transform(float x, float y, XVertex2<float>* out) const noexcept;
    bool Transform(XVertex2<float>* pts, int n) const noexcept;
    bool Transform(double& x, double& y) const noexcept;
    bool Transform(double x, double y, double* xo, double* yo) const noexcept;
    bool Transform(double* xs, double* ys, int n) const noexcept;
    /// Rounds each coordinate to float precision.
    bool Transform(XVertex2<double>* pt) const noexcept;
    /// Rounds each coordinate to float precision.
    bool Transform(double x, double y, XVertex2<double>* out) const noexcept;
    /// Full precision.
    bool Transform(XVertex2<double>* pts, int n) const noexcept;

    /// Centre = mean of the used points (mask entry true; null: all); scale =
    /// targetDistance / their mean distance from it. False when no point is
    /// used, the mean distance is 0 or the mask is shorter than the points.
    template <class T>
    static bool CalcNormalization(XVec<XVertex2<T>> points, const XVec<bool>* useMask, T targetDistance,
                                  XVertex2<T>& centre, T& scale) noexcept;

    XMat<double> m_matrix;             ///< H, 3 x 3
    double m_dResidualX = NAN_REAL64;  ///< mean squared residual in x' of the last estimate
    double m_dResidualY = NAN_REAL64;  ///< mean squared residual in y'

private:
    bool Map(double x, double y, double& xo, double& yo) const noexcept;
};

}  // namespace Veltrane::QOV::MT
