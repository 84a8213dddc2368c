#pragma once
// XWarpCoeff: a pair of plane polynomials (x, y) -> (x', y') chosen by a method
// code, fitted by least squares from control points or built as a rotation.

#include "foundation/QOVDefs.h"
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
class QOV_API XWarpCoeff {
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

    /// Fits warp with the method so that it maps (srcX[i], srcY[i]) to
    /// (dstX[i], dstY[i]) by least squares (exactly with as many points as
    /// terms). useMask: n bytes, point i used when non-zero; null uses all.
    /// False, method Null, for too few used points (2, 3, 4, 6, 10 for Linear
    /// to ThirdOrder), a degenerate point set, a non-finite coefficient, a null
    /// array or no memory. Null and NoChange fit nothing: true, method Null.
    [[nodiscard]] static bool Estimate(XWarpCoeff* warp, eWarpMethod method, int n, const double* srcX,
                                       const double* srcY, const double* dstX, const double* dstY,
                                       const uint8_t* useMask) noexcept;
    /// The same on vertex arrays.
    [[nodiscard]] static bool Estimate(XWarpCoeff* warp, eWarpMethod method, int n, const XVertex2<double>* src,
                                       const XVertex2<double>* dst, const uint8_t* useMask) noexcept;
    /// The fit proper over vectors of the used points only (N = dstX's size;
    /// the others must be as long). Sets RMS x and y over the N points
    /// (1.7e308 when none maps).
    [[nodiscard]] static bool EstimateCore(XWarpCoeff* warp, eWarpMethod method, const XVec<double>& srcX,
                                           const XVec<double>& srcY, const XVec<double>& dstX,
                                           const XVec<double>& dstY) noexcept;
    /// (RMS x, RMS y) of warp over the used points, mapped through its
    /// virtual copying form; (1.7e308, 1.7e308) when none maps or n < 1.
    static XVertex2<double> CalcRMS(const XWarpCoeff* warp, int n, const double* srcX, const double* srcY,
                                    const double* dstX, const double* dstY, const uint8_t* useMask) noexcept;
    /// The same on vertex arrays, through the vertex-output form.
    static XVertex2<double> CalcRMS(const XWarpCoeff* warp, int n, const XVertex2<double>* src,
                                    const XVertex2<double>* dst, const uint8_t* useMask) noexcept;
    /// Bounding box of the used points; min starts (1.7e308, 1.7e308) and max
    /// (-1.7e308, -1.7e308). True when at least one point was used.
    static bool GetPointBounds(int n, const double* xs, const double* ys, const uint8_t* useMask,
                               XVertex2<double>& min, XVertex2<double>& max) noexcept;
    /// The same on one vertex array.
    static bool GetPointBounds(int n, const XVertex2<double>* pts, const uint8_t* useMask, XVertex2<double>& min,
                               XVertex2<double>& max) noexcept;

    eWarpMethod m_eMethod = eWarpMethod::Null;
    double m_c[kCoeffCount] = {};  ///< x' coefficients, in the term order of the method
    double m_d[kCoeffCount] = {};  ///< y' coefficients
    double m_dRMSx = 0.0;          ///< root-mean-square residual in x' of the last fit
    double m_dRMSy = 0.0;          ///< root-mean-square residual in y' of the last fit
};

}  // namespace Veltrane::QOV
