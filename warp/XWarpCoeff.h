#pragma once
// XWarpCoeff: a pair of plane polynomials (x, y) -> (x', y') chosen by a method
// code, fitted by least squares from control points or built as a rotation.

#include "geodesy/XMat.h"
#include "geodesy/XVertex.h"

#include <cstdint>

namespace Veltrane::QOV {

/// Polynomial order of a warp. Codes outside -1..5 may be stored; every
/// mapping through them fails.
enum class eWarpMethod : int32_t {
    Null = -1,         ///< no polynomial: every mapping fails
    NoChange = 0,      ///< identity
    Linear = 1,        ///< x' = c0*x + c1, y' = d0*y + d1
    Affine = 2,        ///< c0*x + c1*y + c2
    PseudoAffine = 3,  ///< c0*x + c1*y + c2*x*y + c3
    SecondOrder = 4,   ///< c0*x^2 + c1*y^2 + c2*x*y + c3*x + c4*y + c5
    ThirdOrder = 5,    ///< c0*x^3 + c1*y^3 + c2*x^2*y + c3*x*y^2 + c4*x^2 + c5*y^2 + c6*x*y + c7*x + c8*y + c9
};

/// Plane polynomial warp: a plain value with virtual mapping operations,
/// copied by assignment and embedded by value. The fields are public: callers
/// set the method and the affine coefficients directly. Not thread-safe for
/// writes; const mappings through the in-place form may run concurrently only
/// on separate copies.
class XWarpCoeff {
public:
    static constexpr int kCoeffCount = 10;

    /// Method Null, coefficients 0, RMS 0.
    XWarpCoeff() noexcept = default;
    XWarpCoeff(const XWarpCoeff& o) noexcept = default;
    XWarpCoeff& operator=(const XWarpCoeff& o) noexcept = default;
    /// Leaves the record reset to Null.
    virtual ~XWarpCoeff();

    /// Method Null and all twenty coefficients 0; the RMS fields are kept.
    virtual void Reset() noexcept;
    /// The vertex form on each point in turn (all attempted); true when every
    /// one succeeded, and for n < 1.
    virtual bool WarpPoints(XVertex2<double>* pts, int n) const noexcept;
    /// out = (x, y), then the in-place form on out. False when out is null.
    virtual bool WarpPoint(double x, double y, XVertex2<double>* out) const noexcept;
    /// The in-place form on the point; false when it is null.
    virtual bool WarpPoint(XVertex2<double>* pt) const noexcept;
    /// The in-place form on (xs[i], ys[i]) for each i; true when every one
    /// succeeded, and for n < 1.
    virtual bool WarpPoints(double* xs, double* ys, int n) const noexcept;
    /// The copying form: *xo = xi, *yo = yi, then the in-place form on them.
    virtual bool WarpPoint(double xi, double yi, double* xo, double* yo) const noexcept;
    /// The polynomial, in place. Null and unknown codes: false, point kept;
    /// NoChange: true, point kept; other codes map both coordinates from the
    /// inputs and return true.
    virtual bool WarpPoint(double& x, double& y) const noexcept;
    /// True when the method code is below 1 (Null or NoChange).
    virtual bool IsUnchanged() const noexcept;

    /// Rotation by angleDeg (degrees, counter-clockwise in a y-up frame) about
    /// (centerX, centerY): an Affine warp with RMS 0.
    void CreateRotation(double angleDeg, double centerX, double centerY) noexcept;

    /// Terms per axis of a method: 0, 2, 3, 4, 6, 10; 0 for Null, NoChange
    /// and unknown codes.
    static int TermCount(eWarpMethod method) noexcept;

    eWarpMethod m_eMethod = eWarpMethod::Null;
    double m_c[kCoeffCount] = {};  ///< x' coefficients, in the term order of the method
    double m_d[kCoeffCount] = {};  ///< y' coefficients
    double m_dRMSx = 0.0;          ///< root-mean-square residual in x' of the last fit
    double m_dRMSy = 0.0;          ///< root-mean-square residual in y' of the last fit
};

}  // namespace Veltrane::QOV
