#pragma once
// Photogrammetric space resection: rotation matrices, the collinearity model
// of a frame camera (9 parameters) and a line scanner (19), a
// Levenberg-Marquardt fit with a parameter mask, the DLT, linear least
// squares and a polynomial fit. Angles in radians.

#include "foundation/QOVDefs.h"
#include "geodesy/XMat.h"

namespace Veltrane::QOV::MT {

/// Parameter counts of the two sensor models.
inline constexpr int kFrameCameraParams = 9;   ///< f, x0, y0, X0, Y0, Z0, omega, phi, kappa
inline constexpr int kLineScannerParams = 19;  ///< f; X0, Y0, Z0, omega, phi, kappa; their t terms; their t^2 terms

/// State of one Levenberg-Marquardt fit, owned by the fit and passed to its
/// steps (so fits on different threads never share it), and the observation
/// times the line-scanner model reads.
struct QOV_API XOrientationFit {
    XVec<double> trial;      ///< trial parameters
    XVec<double> beta;       ///< right-hand vector at the accepted parameters
    XVec<double> times;      ///< t of every observation (line scanner)
    int nAdjusted = 0;       ///< parameters the mask adjusts
    double prevChi2 = 0.0;   ///< chi-square of the accepted parameters
};

/// R = Rx(omega) Ry(phi) Rz(kappa) into a 3 x 3 matrix; false when R is not 3 x 3.
QOV_API bool GetRotationMatrix(XMat<double>& R, double omega, double phi, double kappa) noexcept;
/// The transpose of that R.
QOV_API bool GetRotationMatrixT(XMat<double>& R, double omega, double phi, double kappa) noexcept;

/// Model value and partial derivatives of observation i (even: x, odd: y) of
/// ground point row i of pts (X, Y, Z). The parameter count (9 or 19)
/// selects the model; the line scanner reads t from times[i]. False for
/// another count, deriv not sized to it, a missing time, or a point at the
/// depth of the perspective centre (W = 0).
QOV_API bool OrientationModel(int i, const XMat<double>& pts, const XVec<double>& params, double& value,
                              XVec<double>& deriv, const XVec<double>* times) noexcept;

/// Normal equations at params over the adjusted parameters: alpha (P x P,
/// first nAdjusted rows and columns used), beta (P), chi2. False when the
/// model fails, a deviation is 0, or memory runs out.
QOV_API bool LMCoefficients(const XOrientationFit& fit, const XMat<double>& pts, const XVec<double>& obs,
                            const XVec<double>& sig, const XVec<double>& params, const XVec<bool>& mask,
                            XMat<double>& alpha, XVec<double>& beta, double& chi2) noexcept;

/// One Levenberg-Marquardt step. lambda < 0 starts a fit (lambda becomes
/// 0.001); lambda == 0 closes it, leaving the covariance (P x P, zero outside
/// the adjusted parameters) at the accepted parameters. 1, or -1 when the
/// augmented system is singular or the step cannot be computed.
QOV_API int LMStep(XOrientationFit& fit, const XMat<double>& pts, const XVec<double>& obs, const XVec<double>& sig,
                   XVec<double>& params, const XVec<bool>& mask, XMat<double>& covar, XMat<double>& alpha,
                   double& chi2, double& lambda) noexcept;

/// Spreads the leading nAdjusted x nAdjusted block of covar (P x P) to the
/// adjusted parameters' rows and columns; false when covar is not P x P.
QOV_API bool ExpandCovariance(XMat<double>& covar, const XVec<bool>& mask, int nAdjusted) noexcept;

/// Fits params (in/out; P = mask size, 9 or 19) to the used points
/// (pointMask non-zero). Line scanner: a point's y is its scan time and its
/// y observation 0. 0 converged (chi-square below chi2Limit before the
/// iteration limit), 1 stopped without converging, -1 failed (bad sizes,
/// no adjusted parameter or point, a singular system).
QOV_API int FitOrientationLM(const XVec<double>& X, XVec<double>& params, const XVec<bool>& mask,
                             const XVec<double>& Y, const XVec<double>& Z, const XVec<double>& x,
                             const XVec<double>& y, const XVec<int>& pointMask, double chi2Limit,
                             int iterLimit) noexcept;

/// Frame-camera parameters from the 11-coefficient DLT of the used points
/// (at least six); written only where outMask is set, later values computed
/// from the vector's current earlier ones. 1, or -1 (nothing written) for a
/// failed solve, a singular A, a negative value under f's root or bad sizes.
QOV_API int EstimateOrientationDLT(XVec<double>& params, const XVec<bool>& outMask, const XVec<double>& X,
                                   const XVec<double>& Y, const XVec<double>& Z, const XVec<double>& x,
                                   const XVec<double>& y, const XVec<bool>& pointMask) noexcept;

/// Weighted linear least squares: design (N x P), obs and sig (N); the
/// adjusted parameters (mask) are solved, the others kept; covar (P x P)
/// and chi2 out. 1; 0 when memory runs out; -1 when nothing is adjusted,
/// sizes differ, a deviation is 0 or the normal matrix is singular.
QOV_API int LinearLeastSquares(const XMat<double>& design, const XVec<double>& obs, const XVec<double>& sig,
                               XVec<double>& params, const XVec<bool>& mask, XMat<double>& covar,
                               double& chi2) noexcept;

/// Least-squares polynomial of degree n (0..7) through (x, y): coeffs[i] of
/// x^i, which must hold at least n + 1 entries. False otherwise, for sizes
/// that differ or a singular normal matrix.
QOV_API bool PolyFit(const XVec<double>& x, const XVec<double>& y, int n, XVec<double>& coeffs) noexcept;

}  // namespace Veltrane::QOV::MT
