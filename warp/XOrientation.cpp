/*
 * Fits camera orientations to ground points and their image coordinates by iterative and by direct
 * least squares, and fits polynomials. FitOrientationLM lays out two rows per used point, x then
 * y, and drives LMStep by the sign of lambda: negative starts, positive iterates, zero finishes
 * with the covariance. LMStep takes its normal equations from LMCoefficients, which asks
 * OrientationModel for values and derivatives. What must survive between steps lives in
 * XOrientationFit, so one such object belongs to one run. EstimateOrientationDLT needs no start
 * values and rests on LinearLeastSquares.
 */
#include "warp/XOrientation.h"

#include <algorithm>
#include <cmath>

namespace Veltrane::QOV::MT {

namespace {

constexpr double kLambdaStart = 0.001;
// Lambda grows tenfold per rejected step, so reaching this from kLambdaStart takes about 54
// rejections with no success between them.
constexpr double kLambdaStop = 1e51;
// Also sets the size of the coefficient array on the stack in PolyFit.
constexpr int kMaxPolyDegree = 7;

int CountAdjusted(const XVec<bool>& mask) noexcept
{
    int m = 0;
    for (int j = 0; j < mask.GetSize(); ++j) m += mask[j] ? 1 : 0;
    return m;
}

// Row-major product Rx(omega) Ry(phi) Rz(kappa), angles in radians. With kappa = 90 degrees and
// the others 0 the rows are (0,-1,0), (1,0,0), (0,0,1). The derivatives in OrientationModel and
// the angle formulas in EstimateOrientationDLT are worked out for this order and must change with
// it.
void FillRotation(double* r, double omega, double phi, double kappa) noexcept
{
    const double co = std::cos(omega), so = std::sin(omega), cp = std::cos(phi), sp = std::sin(phi);
    const double ck = std::cos(kappa), sk = std::sin(kappa);
    r[0] = cp * ck, r[1] = -cp * sk, r[2] = sp;
    r[3] = co * sk + so * sp * ck, r[4] = co * ck - so * sp * sk, r[5] = -so * cp;
    r[6] = so * sk - co * sp * ck, r[7] = so * ck + co * sp * sk, r[8] = co * cp;
}

}  // namespace

// R must already be 3 x 3; it is not resized.
bool GetRotationMatrix(XMat<double>& R, double omega, double phi, double kappa) noexcept
{
    if (R.GetRSize() != 3 || R.GetCSize() != 3) return false;
    FillRotation(R.GetData(), omega, phi, kappa);
    return true;
}

// The transpose of a rotation is its inverse, so this matrix undoes the one from
// GetRotationMatrix.
bool GetRotationMatrixT(XMat<double>& R, double omega, double phi, double kappa) noexcept
{
    if (R.GetRSize() != 3 || R.GetCSize() != 3) return false;
    double r[9];
    FillRotation(r, omega, phi, kappa);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) R(i, j) = r[j * 3 + i];
    return true;
}

// Projects point row i and differentiates the result by the parameters. The parity of i picks the
// coordinate, x for even and y for odd, so rows have to stay in pairs. The number of parameters
// picks the camera: a frame camera has one orientation, a line scanner one that varies with time.
// deriv must already have one element per parameter.
bool OrientationModel(int i, const XMat<double>& pts, const XVec<double>& params, double& value, XVec<double>& deriv,
                      const XVec<double>* times) noexcept
{
    const int P = params.GetSize();
    if ((P != kFrameCameraParams && P != kLineScannerParams) || deriv.GetSize() != P) return false;
    if (i < 0 || i >= pts.GetRSize() || pts.GetCSize() < 3) return false;
    const double* a = params.GetData();
    const bool frame = P == kFrameCameraParams;
    double t = 0, f = a[0], x0 = 0, y0 = 0, X0, Y0, Z0, om, ph, ka;
    if (frame) {
        x0 = a[1], y0 = a[2], X0 = a[3], Y0 = a[4], Z0 = a[5], om = a[6], ph = a[7], ka = a[8];
    } else {
        // The scanner model needs a time for each row; a frame camera ignores times.
        if (times == nullptr || i >= times->GetSize()) return false;
        t = (*times)[i];
        const double t2 = t * t;
        double v[6];
        // Each orientation element is a quadratic in t, its three coefficients six places apart.
        // With a[1] = 100, a[7] = 2, a[13] = 0.5 and t = 4, X0 is 100 + 8 + 8 = 116.
        for (int k = 0; k < 6; ++k) v[k] = a[1 + k] + a[7 + k] * t + a[13 + k] * t2;
        X0 = v[0], Y0 = v[1], Z0 = v[2], om = v[3], ph = v[4], ka = v[5];
    }
    double r[9];
    FillRotation(r, om, ph, ka);
    const double dX = pts(i, 0) - X0, dY = pts(i, 1) - Y0, dZ = pts(i, 2) - Z0;
    // U, V, W are the ground point relative to the perspective centre, turned into the camera
    // axes.
    const double U = r[0] * dX + r[1] * dY + r[2] * dZ;
    const double V = r[3] * dX + r[4] * dY + r[5] * dZ;
    const double W = r[6] * dX + r[7] * dY + r[8] * dZ;
    if (W == 0.0) return false;  // the point lies in the perspective centre's plane
    const double W2 = W * W, co = std::cos(om), so = std::sin(om);
    // Derivatives of U, V and W by kappa. The third column of the rotation does not contain kappa,
    // so dZ is absent.
    const double Dx = r[1] * dX - r[0] * dY, Dy = r[4] * dX - r[3] * dY, Dz = r[7] * dX - r[6] * dY;
    const bool isX = i % 2 == 0;
    double g[7];  // f, X0, Y0, Z0, omega, phi, kappa
    if (isX) {
        value = (frame ? x0 : 0.0) - f * U / W;
        g[0] = -U / W;
        g[1] = -f * (r[6] * U - r[0] * W) / W2;
        g[2] = -f * (r[7] * U - r[1] * W) / W2;
        g[3] = -f * (r[8] * U - r[2] * W) / W2;
        // Quotient rule: a change of omega leaves U alone, changes V at the rate -W and W at the
        // rate V.
        g[4] = f * U * V / W2;
        // By phi, U changes at the rate co W - so V, V at so U and W at -co U; the y branch uses
        // the same three rates.
        g[5] = -f * (co * (U * U + W2) - so * V * W) / W2;
        g[6] = -f * (Dx * W - U * Dz) / W2;
    } else {
        value = (frame ? y0 : 0.0) - f * V / W;
        g[0] = -V / W;
        g[1] = -f * (r[6] * V - r[3] * W) / W2;
        g[2] = -f * (r[7] * V - r[4] * W) / W2;
        g[3] = -f * (r[8] * V - r[5] * W) / W2;
        g[4] = f * (V * V + W2) / W2;
        g[5] = -f * U * (co * V + so * W) / W2;
        g[6] = -f * (Dy * W - V * Dz) / W2;
    }
    if (frame) {
        deriv[0] = g[0];
        // The principal point shifts its own coordinate one for one and has no effect on the
        // other.
        deriv[1] = isX ? 1.0 : 0.0;
        deriv[2] = isX ? 0.0 : 1.0;
        for (int k = 1; k < 7; ++k) deriv[2 + k] = g[k];
    } else {
        deriv[0] = g[0];
        for (int k = 1; k < 7; ++k) {
            deriv[k] = g[k];
            // Chain rule for the quadratic in t: the linear and the squared coefficients see the
            // same derivative times t and times t squared.
            deriv[6 + k] = g[k] * t;
            deriv[12 + k] = g[k] * t * t;
        }
    }
    return true;
}

// Sums the weighted normal equations of the linearised model: alpha from products of derivatives,
// beta from derivatives times residuals. Adjusted parameters are packed to the front, so the
// leading block of alpha with one row per adjusted parameter is filled and the rest stays zero. On
// false, alpha and beta may already be overwritten, but chi2 is not.
bool LMCoefficients(const XOrientationFit& fit, const XMat<double>& pts, const XVec<double>& obs,
                    const XVec<double>& sig, const XVec<double>& params, const XVec<bool>& mask, XMat<double>& alpha,
                    XVec<double>& beta, double& chi2) noexcept
{
    const int P = params.GetSize(), N = obs.GetSize();
    if (mask.GetSize() != P || sig.GetSize() != N || pts.GetRSize() != N) return false;
    const int mfit = CountAdjusted(mask);
    XVec<double> g(P);
    if (g.GetSize() != P || !alpha.Alloc(P, P) || !beta.Alloc(P)) return false;
    alpha.SetZero();
    beta.SetZero();
    double sum = 0;
    for (int i = 0; i < N; ++i) {
        double v;
        if (!OrientationModel(i, pts, params, v, g, &fit.times)) return false;
        if (sig[i] == 0.0) return false;
        const double w = 1.0 / (sig[i] * sig[i]);
        const double r = obs[i] - v;
        // l runs over the full parameter list, lj over the adjusted ones. With entries 0 and 2 of
        // the mask set, parameter 2 lands in row 1.
        for (int l = 0, lj = 0; l < P; ++l) {
            if (!mask[l]) continue;
            const double t = g[l] * w;
            for (int m = 0, mj = 0; m <= l; ++m) {
                if (!mask[m]) continue;
                alpha(lj, mj) += t * g[m];
                ++mj;
            }
            beta[lj] += t * r;
            ++lj;
        }
        sum += r * r * w;
    }
    // The sums above filled the lower triangle; the elimination in LMStep needs the full block.
    for (int j = 1; j < mfit; ++j)
        for (int k = 0; k < j; ++k) alpha(k, j) = alpha(j, k);
    chi2 = sum;
    return true;
}

// Spreads the packed covariance to the full parameter order, with zero rows and columns for fixed
// parameters. Example: mask (1,0,1,0) with two adjusted swaps index 1 with 2 and leaves 0 in
// place.
bool ExpandCovariance(XMat<double>& covar, const XVec<bool>& mask, int nAdjusted) noexcept
{
    const int P = mask.GetSize();
    if (covar.GetRSize() != P || covar.GetCSize() != P || nAdjusted < 0 || nAdjusted > P) return false;
    // The tail is cleared first because the swaps below move these rows to the places of the fixed
    // parameters.
    for (int i = nAdjusted; i < P; ++i)
        for (int j = 0; j <= i; ++j) covar(i, j) = covar(j, i) = 0.0;
    int k = nAdjusted - 1;
    // Goes from the last parameter down, so a target place is free before a packed row moves
    // there. Columns and rows are both swapped, which keeps the matrix symmetric.
    for (int j = P - 1; j >= 0 && k >= 0; --j) {
        if (!mask[j]) continue;
        for (int i = 0; i < P; ++i) std::swap(covar(i, k), covar(i, j));
        for (int i = 0; i < P; ++i) std::swap(covar(k, i), covar(j, i));
        --k;
    }
    return true;
}

// One Levenberg-Marquardt step. Returns 1 for an accepted and for a rejected trial alike; the
// caller tells them apart by chi2 and lambda. -1 means bad sizes, no memory, a singular system or
// a point the model cannot project.
int LMStep(XOrientationFit& fit, const XMat<double>& pts, const XVec<double>& obs, const XVec<double>& sig,
           XVec<double>& params, const XVec<bool>& mask, XMat<double>& covar, XMat<double>& alpha, double& chi2,
           double& lambda) noexcept
{
    const int P = params.GetSize();
    if (mask.GetSize() != P) return -1;
    if (lambda < 0) {
        fit.nAdjusted = CountAdjusted(mask);
        if (fit.nAdjusted == 0 || !fit.trial.Copy(params.GetData(), P)) return -1;
        lambda = kLambdaStart;
        if (!LMCoefficients(fit, pts, obs, sig, params, mask, alpha, fit.beta, chi2)) return -1;
        // Later calls compare against this value, so the starting call has to come first for each
        // fit.
        fit.prevChi2 = chi2;
    }
    const int mfit = fit.nAdjusted;
    if (mfit < 1 || alpha.GetRSize() < mfit || fit.beta.GetSize() < mfit) return -1;
    XMat<double> aug(mfit, mfit), col(mfit, 1);
    if (aug.GetRSize() != mfit || col.GetRSize() != mfit) return -1;
    for (int j = 0; j < mfit; ++j) {
        for (int k = 0; k < mfit; ++k) aug(j, k) = alpha(j, k);
        // Damping scales the diagonal: at lambda 0.001 an entry of 200 becomes 200.2. A small
        // lambda gives nearly the Gauss-Newton step, a large one a short step down the gradient.
        aug(j, j) *= 1.0 + lambda;
        col(j, 0) = fit.beta[j];
    }
    if (XMat<double>::GaussJordan(aug, col) < 0) return -1;
    // Without damping, aug now holds the inverse of the normal matrix, which is the covariance.
    // The parameters are not moved in this call.
    if (lambda == 0.0) {
        if (!covar.Alloc(P, P)) return -1;
        covar.SetZero();
        for (int j = 0; j < mfit; ++j)
            for (int k = 0; k < mfit; ++k) covar(j, k) = aug(j, k);
        return ExpandCovariance(covar, mask, mfit) ? 1 : -1;
    }
    if (!fit.trial.Copy(params.GetData(), P)) return -1;
    for (int l = 0, j = 0; l < P; ++l)
        if (mask[l]) fit.trial[l] = params[l] + col(j++, 0);
    // The trial gets its own buffers, so a rejected step leaves alpha and beta belonging to
    // params, ready to be solved again with more damping.
    XMat<double> alphaTrial;
    XVec<double> betaTrial;
    double chi2Trial = 0;
    if (!LMCoefficients(fit, pts, obs, sig, fit.trial, mask, alphaTrial, betaTrial, chi2Trial)) return -1;
    // An equal or NaN chi-square counts as a rejection.
    if (chi2Trial < fit.prevChi2) {
        lambda *= 0.1;
        fit.prevChi2 = chi2Trial;
        alpha = std::move(alphaTrial);
        fit.beta = std::move(betaTrial);
        if (!params.Copy(fit.trial.GetData(), P)) return -1;
        chi2 = chi2Trial;
    } else {
        lambda *= 10.0;
        chi2 = fit.prevChi2;
    }
    return 1;
}

// Refines params in place from the caller's start values; entries with a false mask stay fixed.
// Returns 0 when chi2 fell below chi2Limit before iterLimit was reached, 1 when the iteration
// ended otherwise and -1 on failure. With chi2Limit 0 the strict test below cannot hold, so a
// successful run returns 1.
int FitOrientationLM(const XVec<double>& X, XVec<double>& params, const XVec<bool>& mask, const XVec<double>& Y,
                     const XVec<double>& Z, const XVec<double>& x, const XVec<double>& y,
                     const XVec<int>& pointMask, double chi2Limit, int iterLimit) noexcept
{
    const int P = mask.GetSize(), n = X.GetSize();
    if ((P != kFrameCameraParams && P != kLineScannerParams) || params.GetSize() != P) return -1;
    if (Y.GetSize() != n || Z.GetSize() != n || x.GetSize() != n || y.GetSize() != n || pointMask.GetSize() != n)
        return -1;
    int m = 0;
    for (int i = 0; i < n; ++i) m += pointMask[i] != 0 ? 1 : 0;
    if (m == 0) return -1;
    const bool frame = P == kFrameCameraParams;
    XOrientationFit fit;
    XMat<double> pts(2 * m, 3);
    XVec<double> obs(2 * m), sig(2 * m);
    if (pts.GetRSize() != 2 * m || obs.GetSize() != 2 * m || sig.GetSize() != 2 * m) return -1;
    if (!frame && !fit.times.Alloc(2 * m)) return -1;
    for (int i = 0, k = 0; i < n; ++i) {
        if (pointMask[i] == 0) continue;
        for (int e = 0; e < 2; ++e) {
            pts(2 * k + e, 0) = X[i];
            pts(2 * k + e, 1) = Y[i];
            pts(2 * k + e, 2) = Z[i];
            // Unit weights make chi2 the plain sum of squared image residuals.
            sig[2 * k + e] = 1.0;
            // For a line scanner the measured y serves as the time at which the point was seen.
            if (!frame) fit.times[2 * k + e] = y[i];
        }
        obs[2 * k] = x[i];
        // A scanner point must lie in the plane of its scan line, so the modelled y has to come
        // out as 0 at that time.
        obs[2 * k + 1] = frame ? y[i] : 0.0;
        ++k;
    }
    XMat<double> covar, alpha;
    // The negative lambda makes the first LMStep call set up the fit and take its first step.
    double chi2 = 0, lambda = -1;
    if (LMStep(fit, pts, obs, sig, params, mask, covar, alpha, chi2, lambda) < 0) return -1;
    int iter = 1;
    // Rejected steps count as iterations too. An iterLimit of 1 or less leaves just the step
    // already taken.
    while (chi2 > chi2Limit) {
        if (lambda >= kLambdaStop || iter >= iterLimit) break;
        if (LMStep(fit, pts, obs, sig, params, mask, covar, alpha, chi2, lambda) < 0) return -1;
        ++iter;
    }
    // This call leaves params and chi2 as they are and its covariance is dropped on return, yet a
    // normal matrix that cannot be inverted still turns the result into -1.
    lambda = 0;
    if (LMStep(fit, pts, obs, sig, params, mask, covar, alpha, chi2, lambda) < 0) return -1;
    return chi2 < chi2Limit && iter < iterLimit ? 0 : 1;
}

// Solves the weighted normal equations for the adjusted parameters in one pass, as the model is
// linear. Returns 1 on success, 0 when an allocation at the start fails and -1 for bad sizes, a
// zero sigma or a singular system. params changes only after the system has been solved.
int LinearLeastSquares(const XMat<double>& design, const XVec<double>& obs, const XVec<double>& sig,
                       XVec<double>& params, const XVec<bool>& mask, XMat<double>& covar, double& chi2) noexcept
{
    const int P = params.GetSize(), N = obs.GetSize();
    if (mask.GetSize() != P || design.GetCSize() != P || design.GetRSize() != N || sig.GetSize() != N) return -1;
    const int mfit = CountAdjusted(mask);
    if (mfit == 0) return -1;
    if (!covar.Alloc(P, P)) return 0;
    XMat<double> normal(mfit, mfit), right(mfit, 1);
    if (normal.GetRSize() != mfit || right.GetRSize() != mfit) return 0;
    normal.SetZero();
    right.SetZero();
    for (int i = 0; i < N; ++i) {
        if (sig[i] == 0.0) return -1;
        double r = obs[i];
        // Fixed parameters move to the right side: with an observation of 13, a fixed value of 5
        // and a design entry of 2, the rest has to explain 3.
        for (int j = 0; j < P; ++j)
            if (!mask[j]) r -= params[j] * design(i, j);
        const double w = 1.0 / (sig[i] * sig[i]);
        for (int l = 0, lj = 0; l < P; ++l) {
            if (!mask[l]) continue;
            const double t = design(i, l) * w;
            for (int mm = 0, mj = 0; mm <= l; ++mm) {
                if (!mask[mm]) continue;
                normal(lj, mj) += t * design(i, mm);
                ++mj;
            }
            right(lj, 0) += t * r;
            ++lj;
        }
    }
    for (int j = 1; j < mfit; ++j)
        for (int k = 0; k < j; ++k) normal(k, j) = normal(j, k);
    if (XMat<double>::GaussJordan(normal, right) < 0) return -1;
    for (int l = 0, j = 0; l < P; ++l)
        if (mask[l]) params[l] = right(j++, 0);
    // The residuals use the full parameter list, fixed ones included, against the original
    // observations.
    double sum = 0;
    for (int i = 0; i < N; ++i) {
        double v = 0;
        for (int j = 0; j < P; ++j) v += params[j] * design(i, j);
        const double d = (obs[i] - v) / sig[i];
        sum += d * d;
    }
    chi2 = sum;
    covar.SetZero();
    for (int j = 0; j < mfit; ++j)
        for (int k = 0; k < mfit; ++k) covar(j, k) = normal(j, k);
    return ExpandCovariance(covar, mask, mfit) ? 1 : -1;
}

// Direct linear transform: fits x = (L1 X + L2 Y + L3 Z + L4) / (L9 X + L10 Y + L11 Z + 1), and y
// likewise with L5 to L8, then reads the camera parameters from the eleven coefficients. Entries
// with a false outMask keep the caller's value, which the later formulas use. The used points must
// not all lie in one plane, which would leave the coefficients undetermined.
int EstimateOrientationDLT(XVec<double>& params, const XVec<bool>& outMask, const XVec<double>& X,
                           const XVec<double>& Y, const XVec<double>& Z, const XVec<double>& x, const XVec<double>& y,
                           const XVec<bool>& pointMask) noexcept
{
    const int n = X.GetSize();
    if (params.GetSize() != kFrameCameraParams || outMask.GetSize() != kFrameCameraParams) return -1;
    if (Y.GetSize() != n || Z.GetSize() != n || x.GetSize() != n || y.GetSize() != n || pointMask.GetSize() != n)
        return -1;
    int m = 0;
    for (int i = 0; i < n; ++i) m += pointMask[i] ? 1 : 0;
    if (m < 6) return -1;  // eleven coefficients need six points
    XMat<double> design(2 * m, 11), covar;
    XVec<double> obs(2 * m), sig(2 * m), L(11);
    XVec<bool> all(11);
    if (design.GetRSize() != 2 * m || obs.GetSize() != 2 * m || sig.GetSize() != 2 * m || L.GetSize() != 11 ||
        all.GetSize() != 11)
        return -1;
    design.SetZero();
    L.SetZero();
    for (int j = 0; j < 11; ++j) all[j] = true;
    for (int i = 0, k = 0; i < n; ++i) {
        if (!pointMask[i]) continue;
        double* r0 = design.GetRow(2 * k);
        double* r1 = design.GetRow(2 * k + 1);
        // The equation multiplied by its denominator is linear in the coefficients; the terms with
        // -x[i] and -y[i] come from that denominator.
        r0[0] = X[i], r0[1] = Y[i], r0[2] = Z[i], r0[3] = 1;
        r0[8] = -x[i] * X[i], r0[9] = -x[i] * Y[i], r0[10] = -x[i] * Z[i];
        r1[4] = X[i], r1[5] = Y[i], r1[6] = Z[i], r1[7] = 1;
        r1[8] = -y[i] * X[i], r1[9] = -y[i] * Y[i], r1[10] = -y[i] * Z[i];
        obs[2 * k] = x[i];
        obs[2 * k + 1] = y[i];
        sig[2 * k] = sig[2 * k + 1] = 1.0;
        ++k;
    }
    double chi2 = 0;
    if (LinearLeastSquares(design, obs, sig, L, all, covar, chi2) != 1) return -1;
    const double L1 = L[0], L2 = L[1], L3 = L[2], L4 = L[3], L5 = L[4], L6 = L[5], L7 = L[6], L8 = L[7], L9 = L[8],
                 L10 = L[9], L11 = L[10];
    XMat<double> A(3, 3), zero(3, 1);
    if (A.GetRSize() != 3 || zero.GetRSize() != 3) return -1;
    const double av[9] = {L1, L2, L3, L5, L6, L7, L9, L10, L11};
    for (int k = 0; k < 9; ++k) A.GetData()[k] = av[k];
    zero.SetZero();
    // The zero column is a mere placeholder on the right side; the call is made to replace A by
    // its inverse.
    if (XMat<double>::GaussJordan(A, zero) < 0) return -1;
    // The third row of a rotation has unit length, which fixes the common scale. The negative root
    // stands for W < 0 at the ground origin, in the terms of OrientationModel.
    const double Lk = -1.0 / std::sqrt(L9 * L9 + L10 * L10 + L11 * L11);
    const double Lk2 = Lk * Lk;

    // Work on a copy: outputs are written only when every formula succeeded.
    XVec<double> o(params);
    if (o.GetSize() != kFrameCameraParams) return -1;
    if (outMask[1]) o[1] = (L1 * L9 + L2 * L10 + L3 * L11) * Lk2;
    if (outMask[2]) o[2] = (L5 * L9 + L6 * L10 + L7 * L11) * Lk2;
    // Order matters from here: the focal length needs the principal point, the angles need both,
    // and kappa also needs phi.
    const double x0 = o[1], y0 = o[2];
    if (outMask[0]) {
        // Each of the first two coefficient rows yields a squared focal length once its principal
        // point term is removed; this is their mean. Noisy input can make it negative, which is
        // refused along with NaN.
        const double rad = 0.5 * (Lk2 * (L1 * L1 + L2 * L2 + L3 * L3 + L5 * L5 + L6 * L6 + L7 * L7) - x0 * x0 - y0 * y0);
        if (!(rad >= 0)) return -1;
        o[0] = std::sqrt(rad);
    }
    const double f = o[0];
    for (int k = 0; k < 3; ++k) {
        if (!outMask[3 + k]) continue;
        // The centre is the point where both numerators and the denominator vanish, so it is the
        // inverse of A applied to -(L4, L8, 1).
        o[3 + k] = -(A(k, 0) * L4 + A(k, 1) * L8 + A(k, 2) * 1.0);
    }
    // The plain arctangent keeps omega within 90 degrees either side of zero; phi has the same
    // range through asin, while kappa covers the full circle.
    if (outMask[6]) o[6] = std::atan((L7 - y0 * L11) / (f * L11));
    // Rounding can push the sine slightly past 1, where asin would give NaN.
    if (outMask[7]) o[7] = std::asin(std::clamp((x0 * L11 - L3) * Lk / f, -1.0, 1.0));
    const double cphi = std::cos(o[7]);
    if (outMask[8]) o[8] = std::atan2(-(x0 * L10 - L2) * Lk / (f * cphi), (x0 * L9 - L1) * Lk / (f * cphi));
    for (int k = 0; k < kFrameCameraParams; ++k)
        if (!std::isfinite(o[k]) && outMask[k]) return -1;
    params = o;
    return 1;
}

// Least squares polynomial of degree n; coeffs[k] belongs to x to the power k, and elements past n
// are left alone.
bool PolyFit(const XVec<double>& x, const XVec<double>& y, int n, XVec<double>& coeffs) noexcept
{
    if (n < 0 || n > kMaxPolyDegree || x.GetSize() != y.GetSize() || coeffs.GetSize() < n + 1) return false;
    const int N = x.GetSize();
    if (N < 1) return false;
    // The normal matrix of raw moments is singular exactly when fewer than
    // n + 1 distinct abscissae are given.
    double lo = x[0], hi = x[0];
    for (int i = 0; i < N; ++i) {
        if (!std::isfinite(x[i]) || !std::isfinite(y[i])) return false;
        lo = std::min(lo, x[i]), hi = std::max(hi, x[i]);
    }
    int distinct = 0;
    {
        XVec<double> sorted(N);
        if (sorted.GetSize() != N) return false;
        for (int i = 0; i < N; ++i) sorted[i] = x[i];
        std::sort(&sorted[0], &sorted[0] + N);
        // Equal abscissae are adjacent after sorting. Counting stops at n + 1, which is all the
        // test below needs.
        for (int i = 0; i < N && distinct <= n; ++i)
            if (i == 0 || sorted[i] != sorted[i - 1]) ++distinct;
    }
    if (distinct < n + 1) return false;

    // Least squares by QR on t = (x - c) / h in [-1, 1]: the moment matrix of
    // raw x (x in 1000..1100, say) loses all digits by degree 5. The
    // polynomial in t is then composed back into powers of x.
    const double c = (lo + hi) / 2, h = hi > lo ? (hi - lo) / 2 : 1;
    XMat<double> v(N, n + 1);
    XVec<double> b(N), t;
    if (v.GetRSize() != N || b.GetSize() != N) return false;
    for (int i = 0; i < N; ++i) {
        // For x from 1000 to 1100, c is 1050 and h is 50, so 1100 maps to 1. When the abscissae
        // are all equal h is 1, which avoids a division by zero.
        const double u = (x[i] - c) / h;
        double p = 1;
        for (int k = 0; k <= n; ++k) v(i, k) = p, p *= u;
        b[i] = y[i];
    }
    // With exactly n + 1 points the matrix is square, so Solve takes one of its square methods and
    // the curve passes through the points up to rounding.
    if (!v.Solve(b, t) || t.GetSize() != n + 1) return false;
    // Horner in t = x / h - c / h over monomials of x.
    double a[kMaxPolyDegree + 1] = {};
    a[0] = t[n];
    for (int j = n - 1; j >= 0; --j) {
        // Multiplies the polynomial so far by (x - c) / h. i runs downwards because a[i - 1] must
        // still be the old value. With t = (1,2), c = 3 and h = 2 the result is a = (-2, 1); at x
        // = 5 both forms give 3.
        for (int i = n - j; i >= 1; --i) a[i] = a[i - 1] / h - a[i] * c / h;
        a[0] = -a[0] * c / h + t[j];
    }
    for (int i = 0; i <= n; ++i) {
        if (!std::isfinite(a[i])) return false;
        coeffs[i] = a[i];
    }
    return true;
}

}  // namespace Veltrane::QOV::MT
