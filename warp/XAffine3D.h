#pragma once
// MT::XAffine3D: a 3-D affine map fitted by least squares.

#include "foundation/QOVDefs.h"
#include "geodesy/XVertex.h"

namespace Veltrane::QOV::MT {

/// x' = a0 + a1 x + a2 y + a3 z, y' = a4 + a5 x + a6 y + a7 z,
/// z' = a8 + a9 x + a10 y + a11 z. A plain record; all 0 when empty.
class QOV_API XAffine3D {
public:
    XAffine3D() noexcept { Clear(); }

    /// All twelve coefficients 0.
    void Clear() noexcept;
    /// False when any of the three rows is entirely 0.
    bool IsValid() const noexcept;

    /// All three outputs are computed from the inputs before any is written.
    void Apply(double x, double y, double z, double& xo, double& yo, double& zo) const noexcept;
    void Apply(double& x, double& y, double& z) const noexcept;
    void Apply(double x, double y, double z, XVertex3<double>& out) const noexcept;
    void Apply(XVertex3<double>& p) const noexcept;

    /// Least-squares fit mapping src[i] onto dst[i] by the normal equations.
    /// False, coefficients cleared, for a null array, fewer than four points,
    /// coplanar sources (a singular normal matrix) or a non-finite result.
    [[nodiscard]] bool Estimate(const XVertex3<double>* src, const XVertex3<double>* dst, int n) noexcept;

    double m_a[12];
};

}  // namespace Veltrane::QOV::MT
