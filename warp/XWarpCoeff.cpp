/*
 * Maps points through a pair of polynomials and fits their coefficients to control points. Both
 * Estimate overloads pack the used points into dense arrays for EstimateCore, which checks that
 * the points can determine the polynomial, solves for each axis, stores the result and measures
 * the residual by mapping the sources back through the warp. FillTerms, TermCount and the in-place
 * WarpPoint share one term order and must change together. The other mapping forms end in that
 * virtual WarpPoint, so a derived class changes them all, and the residuals too, by overriding it.
 */
#include "warp/XWarpCoeff.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

namespace Veltrane::QOV {

namespace {

constexpr double kDegToRad = 0.017453292519943295;
/// Width across the main axis, relative to the length along it, below which
/// a used point set counts as collinear.
constexpr double kCollinearRatio = 1e-10;

bool IsUsed(const uint8_t* mask, int i) noexcept
{
    return mask == nullptr || mask[i] != 0;
}

/// Whether the used source points can determine the method's polynomial:
/// finite, not all coincident, and (Affine and above) not collinear; Linear
/// needs two distinct x and two distinct y.
bool SourceIsRegular(eWarpMethod method, const double* xs, const double* ys, int n) noexcept
{
    // Checked first because one infinity or NaN would spoil the means and sums below.
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(xs[i]) || !std::isfinite(ys[i])) return false;
    // Linear solves each axis alone, so points on a diagonal such as (0,0) and (1,1) are enough. A
    // constant x, though, would make its column proportional to the constant term.
    if (method == eWarpMethod::Linear) {
        bool xDiffers = false, yDiffers = false;
        for (int i = 1; i < n; ++i) {
            xDiffers = xDiffers || xs[i] != xs[0];
            yDiffers = yDiffers || ys[i] != ys[0];
        }
        return xDiffers && yDiffers;
    }
    double mx = 0, my = 0;
    for (int i = 0; i < n; ++i) {
        mx += xs[i];
        my += ys[i];
    }
    mx /= n;
    my /= n;
    double sxx = 0, syy = 0, sxy = 0;
    for (int i = 0; i < n; ++i) {
        const double dx = xs[i] - mx, dy = ys[i] - my;
        sxx += dx * dx;
        syy += dy * dy;
        sxy += dx * dy;
    }
    // The main axis from the scatter matrix; the extents are then measured
    // by projecting the points themselves, which keeps them accurate far
    // below the square root of the rounding of the scatter sums.
    const double theta = 0.5 * std::atan2(2 * sxy, sxx - syy);
    // (ax, ay) is the unit vector of the main axis. For (0,0), (1,1), (2,2) the sums are all 2, so
    // theta is half of atan2(4, 0), or 45 degrees. The points then have no width across the axis
    // beyond rounding, and are refused.
    const double ax = std::cos(theta), ay = std::sin(theta);
    double along = 0, across = 0;
    for (int i = 0; i < n; ++i) {
        const double dx = xs[i] - mx, dy = ys[i] - my;
        // pa is the distance from the mean along the axis, pn the signed distance at right angles
        // to it.
        const double pa = dx * ax + dy * ay, pn = dy * ax - dx * ay;
        along += pa * pa;
        across += pn * pn;
    }
    // The negated test catches NaN as well as the zero length of coincident points.
    if (!(along > 0) || !std::isfinite(along) || !std::isfinite(across)) return false;
    // Roots are compared so that the tolerance is a ratio of lengths, not of squared lengths.
    return std::sqrt(across) >= kCollinearRatio * std::sqrt(along);
}

/// Row i of the design matrix for the method's terms (Linear: the x row; the
/// y row is built apart).
void FillTerms(eWarpMethod method, double x, double y, double* row) noexcept
{
    // The order of the terms fixes what each coefficient means: entry j here is multiplied by
    // coefficient j in WarpPoint. An unknown method leaves the row unwritten, so callers rule it
    // out through TermCount.
    switch (method) {
    case eWarpMethod::Linear:
        row[0] = x, row[1] = 1;
        break;
    case eWarpMethod::Affine:
        row[0] = x, row[1] = y, row[2] = 1;
        break;
    case eWarpMethod::PseudoAffine:
        row[0] = x, row[1] = y, row[2] = x * y, row[3] = 1;
        break;
    case eWarpMethod::SecondOrder:
        row[0] = x * x, row[1] = y * y, row[2] = x * y, row[3] = x, row[4] = y, row[5] = 1;
        break;
    case eWarpMethod::ThirdOrder:
        row[0] = x * x * x, row[1] = y * y * y, row[2] = x * x * y, row[3] = x * y * y;
        row[4] = x * x, row[5] = y * y, row[6] = x * y, row[7] = x, row[8] = y, row[9] = 1;
        break;
    default:
        break;
    }
}

/// Below this ratio of the smallest to the largest diagonal entry of R (QR
/// of the design matrix over centred and scaled sources) the terms are
/// taken to be dependent on the points.
constexpr double kRankTolerance = 1e-10;

/// Whether the method's terms are independent on the sources: points on two
/// lines or on a conic leave the second- and third-order systems (and the
/// pseudo-affine one on two axis lines) rank-deficient, and a solver would
/// return one arbitrary solution of many. Centring and scaling each axis
/// keeps the span of every term set, so the test is free of magnitudes.
bool TermsAreIndependent(eWarpMethod method, const double* xs, const double* ys, int n) noexcept
{
    const int k = XWarpCoeff::TermCount(method);
    // These cases are settled elsewhere: SourceIsRegular decides for Linear, and EstimateCore
    // refuses fewer points than terms.
    if (method == eWarpMethod::Linear || k < 1 || n < k) return true;
    double x0 = xs[0], x1 = xs[0], y0 = ys[0], y1 = ys[0];
    for (int i = 1; i < n; ++i) {
        x0 = std::min(x0, xs[i]), x1 = std::max(x1, xs[i]);
        y0 = std::min(y0, ys[i]), y1 = std::max(y1, ys[i]);
    }
    // Maps each axis to -1..1: x from 1000 to 3000 has centre 2000 and half-width 1000, so 3000
    // becomes 1. Unscaled, its cube of 2.7e10 would stand beside a constant 1. An axis without
    // extent is divided by 1 instead of 0.
    const double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    const double hx = x1 > x0 ? (x1 - x0) / 2 : 1, hy = y1 > y0 ? (y1 - y0) / 2 : 1;
    // Stored by column, so each reflection below walks contiguous memory.
    std::vector<double> a;  // column-major n x k
    try {
        a.resize(size_t(n) * size_t(k));
    } catch (const std::bad_alloc&) {
        return false;
    }
    double row[XWarpCoeff::kCoeffCount];
    for (int i = 0; i < n; ++i) {
        FillTerms(method, (xs[i] - cx) / hx, (ys[i] - cy) / hy, row);
        for (int j = 0; j < k; ++j) a[size_t(j) * n + i] = row[j];
    }
    // Householder QR, R's diagonal only.
    double largest = 0, smallest = HUGE_VAL;
    // Step j reflects column j so that its entries below row j become zero. The norm of what is
    // left in rows j and down is the size of R's diagonal entry: the part of this term that the
    // earlier terms cannot express.
    for (int j = 0; j < k; ++j) {
        double* col = &a[size_t(j) * n];
        double norm = 0;
        for (int i = j; i < n; ++i) norm += col[i] * col[i];
        norm = std::sqrt(norm);
        largest = std::max(largest, norm);
        smallest = std::min(smallest, norm);
        // A zero column has already set smallest to 0, which decides the final test. Skipping it
        // avoids a division by a zero vv.
        if (norm == 0) continue;
        // The sign is opposite to that of col[j], so v[0] adds two magnitudes and loses no digits
        // to cancellation.
        const double alpha = col[j] > 0 ? -norm : norm;
        std::vector<double> v(col + j, col + n);
        v[0] -= alpha;
        double vv = 0;
        for (double e : v) vv += e * e;
        if (vv == 0) continue;
        for (int c = j; c < k; ++c) {
            double* other = &a[size_t(c) * n];
            double dot = 0;
            for (int i = j; i < n; ++i) dot += v[size_t(i - j)] * other[i];
            // Applies the reflection I - 2vv'/(v'v) to the column without ever forming the matrix.
            const double f = 2 * dot / vv;
            for (int i = j; i < n; ++i) other[i] -= f * v[size_t(i - j)];
        }
    }
    // Pseudo-affine on (1,0), (-1,0), (0,1), (0,-1) fails here: x*y is 0 at all four points, so
    // smallest is 0.
    return largest > 0 && smallest > kRankTolerance * largest;
}

/// Solves the design system into coeff (k entries); false on failure or a
/// non-finite coefficient.
bool SolveInto(const XMat<double>& a, const XVec<double>& rhs, double* coeff) noexcept
{
    XVec<double> sol;
    // The size test keeps the copy within the k entries that coeff must have room for.
    if (!a.Solve(rhs, sol) || sol.GetSize() != a.GetCSize()) return false;
    for (int k = 0; k < sol.GetSize(); ++k) {
        // Earlier entries of coeff may already be written at this point, so callers pass scratch
        // arrays and not the warp's own.
        if (!std::isfinite(sol[k])) return false;
        coeff[k] = sol[k];
    }
    return true;
}

/// Accumulates squared residuals of one mapped point.
struct RmsSum {
    double sx = 0, sy = 0;
    int count = 0;
    // (ex, ey) is the expected position and (xo, yo) the mapped one.
    void Add(double ex, double ey, double xo, double yo) noexcept
    {
        sx += (ex - xo) * (ex - xo);
        sy += (ey - yo) * (ey - yo);
        ++count;
    }
    XVertex2<double> Result() const noexcept
    {
        // With nothing mapped the result is a huge value, since 0 would read as a perfect fit.
        if (count == 0) return {NAN_REAL64, NAN_REAL64};
        // Divides by the number of mapped points: x residuals of 3 and 4 give sqrt(25 / 2), about
        // 3.54.
        return {std::sqrt(sx / count), std::sqrt(sy / count)};
    }
};

}  // namespace

XWarpCoeff::~XWarpCoeff()
{
    XWarpCoeff::Reset();
}

void XWarpCoeff::Reset() noexcept
{
    m_eMethod = eWarpMethod::Null;
    for (int i = 0; i < kCoeffCount; ++i) {
        m_c[i] = 0.0;
        m_d[i] = 0.0;
    }
}

bool XWarpCoeff::WarpPoints(XVertex2<double>* pts, int n) const noexcept
{
    if (n < 1) return true;
    if (pts == nullptr) return false;
    bool all = true;
    // The call stands left of the &&, so a failed point does not stop the later ones from being
    // mapped.
    for (int i = 0; i < n; ++i) all = WarpPoint(&pts[i]) && all;
    return all;
}

bool XWarpCoeff::WarpPoint(double x, double y, XVertex2<double>* out) const noexcept
{
    if (out == nullptr) return false;
    // Written before mapping, so on failure out holds the unmapped input.
    out->x = x;
    out->y = y;
    return WarpPoint(out->x, out->y);
}

bool XWarpCoeff::WarpPoint(XVertex2<double>* pt) const noexcept
{
    if (pt == nullptr) return false;
    return WarpPoint(pt->x, pt->y);
}

bool XWarpCoeff::WarpPoints(double* xs, double* ys, int n) const noexcept
{
    if (n < 1) return true;
    if (xs == nullptr || ys == nullptr) return false;
    bool all = true;
    for (int i = 0; i < n; ++i) all = WarpPoint(xs[i], ys[i]) && all;
    return all;
}

bool XWarpCoeff::WarpPoint(double xi, double yi, double* xo, double* yo) const noexcept
{
    // The targets must be two different doubles: were they one, yi would overwrite xi before the
    // mapping reads it.
    if (xo == nullptr || yo == nullptr) return false;
    *xo = xi;
    *yo = yi;
    return WarpPoint(*xo, *yo);
}

bool XWarpCoeff::WarpPoint(double& x, double& y) const noexcept
{
    const double* c = m_c;
    const double* d = m_d;
    const double px = x, py = y;
    // Results gather here and reach x and y only after the switch, so a failing code keeps the
    // point.
    double xo = 0.0, yo = 0.0;
    switch (m_eMethod) {
    case eWarpMethod::NoChange:
        return true;
    case eWarpMethod::Linear:
        xo = c[0] * px + c[1];
        yo = d[0] * py + d[1];
        break;
    case eWarpMethod::Affine:
        xo = c[0] * px + c[1] * py + c[2];
        yo = d[0] * px + d[1] * py + d[2];
        break;
    case eWarpMethod::PseudoAffine: {
        const double xy = px * py;
        xo = c[0] * px + c[1] * py + c[2] * xy + c[3];
        yo = d[0] * px + d[1] * py + d[2] * xy + d[3];
        break;
    }
    case eWarpMethod::SecondOrder: {
        const double xx = px * px, yy = py * py, xy = px * py;
        xo = c[0] * xx + c[1] * yy + c[2] * xy + c[3] * px + c[4] * py + c[5];
        yo = d[0] * xx + d[1] * yy + d[2] * xy + d[3] * px + d[4] * py + d[5];
        break;
    }
    case eWarpMethod::ThirdOrder: {
        const double xx = px * px, yy = py * py, xy = px * py;
        // Same order as the ThirdOrder row of FillTerms. Swapping two entries here alone would
        // pair fitted coefficients with the wrong powers.
        const double t[10] = {xx * px, yy * py, xx * py, px * yy, xx, yy, xy, px, py, 1.0};
        for (int k = 0; k < 10; ++k) {
            xo += c[k] * t[k];
            yo += d[k] * t[k];
        }
        break;
    }
    default:  // Null and unknown codes
        return false;
    }
    x = xo;
    y = yo;
    return true;
}

bool XWarpCoeff::IsUnchanged() const noexcept
{
    // Compares the code alone: an Affine warp holding identity coefficients still counts as
    // changed.
    return static_cast<int32_t>(m_eMethod) < 1;
}

void XWarpCoeff::CreateRotation(double angleDeg, double centerX, double centerY) noexcept
{
    // The call is virtual: on an XWarp2D it also frees the cells, which would otherwise take
    // precedence over the rotation.
    Reset();
    const double a = angleDeg * kDegToRad;
    const double s = std::sin(a), c = std::cos(a);
    m_eMethod = eWarpMethod::Affine;
    m_c[0] = c;
    m_c[1] = -s;
    // The constant terms keep the centre fixed. For 90 degrees about (1, 0), x' = 1 - y and y' = x
    // - 1 up to rounding, so (2, 0) goes to (1, 1) and (1, 0) stays.
    m_c[2] = centerX - c * centerX + s * centerY;
    m_d[0] = s;
    m_d[1] = c;
    m_d[2] = centerY - s * centerX - c * centerY;
    m_dRMSx = 0.0;
    m_dRMSy = 0.0;
}

int XWarpCoeff::TermCount(eWarpMethod method) noexcept
{
    // Also the least number of used points a fit accepts, so ThirdOrder needs 10. No count may
    // exceed kCoeffCount, which sizes the coefficient and row buffers.
    switch (method) {
    case eWarpMethod::Linear: return 2;
    case eWarpMethod::Affine: return 3;
    case eWarpMethod::PseudoAffine: return 4;
    case eWarpMethod::SecondOrder: return 6;
    case eWarpMethod::ThirdOrder: return 10;
    default: return 0;
    }
}

bool XWarpCoeff::Estimate(XWarpCoeff* warp, eWarpMethod method, int n, const double* srcX, const double* srcY,
                          const double* dstX, const double* dstY, const uint8_t* useMask) noexcept
{
    if (warp == nullptr) return false;
    // Null arrays are accepted when n is 0, as nothing is read from them.
    if (n < 0 || (n > 0 && (srcX == nullptr || srcY == nullptr || dstX == nullptr || dstY == nullptr))) {
        warp->Reset();
        return false;
    }
    int m = 0;
    for (int i = 0; i < n; ++i) m += IsUsed(useMask, i) ? 1 : 0;
    XVec<double> sx, sy, dx, dy;
    if (m > 0 && (!sx.Alloc(m) || !sy.Alloc(m) || !dx.Alloc(m) || !dy.Alloc(m))) return false;
    // Packs the used points in order: with mask {1, 0, 1}, points 0 and 2 land in slots 0 and 1.
    for (int i = 0, k = 0; i < n; ++i) {
        if (!IsUsed(useMask, i)) continue;
        sx[k] = srcX[i], sy[k] = srcY[i], dx[k] = dstX[i], dy[k] = dstY[i];
        ++k;
    }
    return EstimateCore(warp, method, sx, sy, dx, dy);
}

bool XWarpCoeff::Estimate(XWarpCoeff* warp, eWarpMethod method, int n, const XVertex2<double>* src,
                          const XVertex2<double>* dst, const uint8_t* useMask) noexcept
{
    if (warp == nullptr) return false;
    if (n < 0 || (n > 0 && (src == nullptr || dst == nullptr))) {
        warp->Reset();
        return false;
    }
    int m = 0;
    for (int i = 0; i < n; ++i) m += IsUsed(useMask, i) ? 1 : 0;
    XVec<double> sx, sy, dx, dy;
    if (m > 0 && (!sx.Alloc(m) || !sy.Alloc(m) || !dx.Alloc(m) || !dy.Alloc(m))) return false;
    // Splits the vertices into one array per coordinate while dropping unused points, so both
    // overloads share the same core.
    for (int i = 0, k = 0; i < n; ++i) {
        if (!IsUsed(useMask, i)) continue;
        sx[k] = src[i].x, sy[k] = src[i].y, dx[k] = dst[i].x, dy[k] = dst[i].y;
        ++k;
    }
    return EstimateCore(warp, method, sx, sy, dx, dy);
}

bool XWarpCoeff::EstimateCore(XWarpCoeff* warp, eWarpMethod method, const XVec<double>& srcX,
                              const XVec<double>& srcY, const XVec<double>& dstX, const XVec<double>& dstY) noexcept
{
    if (warp == nullptr) return false;
    // Virtual, so an XWarp2D drops its cells too, and the residual measured below is that of the
    // global polynomial alone.
    warp->Reset();
    // These methods have no coefficients to fit and succeed with the warp as Reset left it, even
    // without points.
    if (method == eWarpMethod::Null || method == eWarpMethod::NoChange) return true;
    const int k = TermCount(method);
    const int n = dstX.GetSize();
    if (k == 0 || n < k || srcX.GetSize() < n || srcY.GetSize() < n || dstY.GetSize() < n) return false;
    // The order matters: the second test takes minima and maxima and scales by them, which needs
    // the finite values the first one ensures.
    if (!SourceIsRegular(method, srcX.GetData(), srcY.GetData(), n) ||
        !TermsAreIndependent(method, srcX.GetData(), srcY.GetData(), n))
        return false;

    XMat<double> a(n, k);
    // The row loop below writes n rows, so a matrix that did not get them ends the fit.
    if (a.GetRSize() != n) return false;
    for (int i = 0; i < n; ++i) FillTerms(method, srcX[i], srcY[i], a.GetRow(i));
    // Solved into local arrays so that a failure on either axis leaves the warp reset, not half
    // filled. Entries beyond the method's terms stay 0.
    double c[kCoeffCount] = {}, d[kCoeffCount] = {};
    if (!SolveInto(a, dstX, c)) return false;
    // Only Linear has different terms per axis. The y values go in as FillTerms' x argument to
    // give rows (y, 1); other methods reuse the same matrix for both axes.
    if (method == eWarpMethod::Linear)
        for (int i = 0; i < n; ++i) FillTerms(method, srcY[i], 0.0, a.GetRow(i));
    if (!SolveInto(a, dstY, d)) return false;
    for (int i = 0; i < kCoeffCount; ++i) {
        warp->m_c[i] = c[i];
        warp->m_d[i] = d[i];
    }
    // Set before the residual loop, because WarpPoint picks its polynomial by this code and would
    // fail on Null.
    warp->m_eMethod = method;

    RmsSum sum;
    for (int i = 0; i < n; ++i) {
        double xo = 0, yo = 0;
        if (warp->WarpPoint(srcX[i], srcY[i], &xo, &yo)) sum.Add(dstX[i], dstY[i], xo, yo);
    }
    const XVertex2<double> rms = sum.Result();
    warp->m_dRMSx = rms.x;
    warp->m_dRMSy = rms.y;
    return true;
}

XVertex2<double> XWarpCoeff::CalcRMS(const XWarpCoeff* warp, int n, const double* srcX, const double* srcY,
                                     const double* dstX, const double* dstY, const uint8_t* useMask) noexcept
{
    RmsSum sum;
    if (warp != nullptr && srcX != nullptr && srcY != nullptr && dstX != nullptr && dstY != nullptr) {
        for (int i = 0; i < n; ++i) {
            double xo = 0, yo = 0;
            // Points that are masked out or fail to map are left out of the average as well as the
            // sum.
            if (IsUsed(useMask, i) && warp->WarpPoint(srcX[i], srcY[i], &xo, &yo)) sum.Add(dstX[i], dstY[i], xo, yo);
        }
    }
    return sum.Result();
}

XVertex2<double> XWarpCoeff::CalcRMS(const XWarpCoeff* warp, int n, const XVertex2<double>* src,
                                     const XVertex2<double>* dst, const uint8_t* useMask) noexcept
{
    RmsSum sum;
    if (warp != nullptr && src != nullptr && dst != nullptr) {
        for (int i = 0; i < n; ++i) {
            XVertex2<double> o;
            // Maps through the virtual vertex form, so an XWarp2D is measured through its cells.
            if (IsUsed(useMask, i) && warp->WarpPoint(src[i].x, src[i].y, &o)) sum.Add(dst[i].x, dst[i].y, o.x, o.y);
        }
    }
    return sum.Result();
}

bool XWarpCoeff::GetPointBounds(int n, const double* xs, const double* ys, const uint8_t* useMask,
                                XVertex2<double>& min, XVertex2<double>& max) noexcept
{
    // Starts from an inverted box, so the first used point sets both corners: (2, 5) then (4, 1)
    // give (2, 1) and (4, 5).
    min = {NAN_REAL64, NAN_REAL64};
    max = {-NAN_REAL64, -NAN_REAL64};
    if (xs == nullptr || ys == nullptr) return false;
    for (int i = 0; i < n; ++i) {
        if (!IsUsed(useMask, i)) continue;
        // The running value stands first because std::min and std::max return their first argument
        // when the comparison is false, so a NaN coordinate is passed over.
        min.x = std::min(min.x, xs[i]);
        min.y = std::min(min.y, ys[i]);
        max.x = std::max(max.x, xs[i]);
        max.y = std::max(max.y, ys[i]);
    }
    // Still inverted when no point was used, hence false. A single point gives a box of zero size
    // and true.
    return max.x >= min.x && max.y >= min.y;
}

bool XWarpCoeff::GetPointBounds(int n, const XVertex2<double>* pts, const uint8_t* useMask, XVertex2<double>& min,
                                XVertex2<double>& max) noexcept
{
    min = {NAN_REAL64, NAN_REAL64};
    max = {-NAN_REAL64, -NAN_REAL64};
    if (pts == nullptr) return false;
    for (int i = 0; i < n; ++i) {
        if (!IsUsed(useMask, i)) continue;
        min.x = std::min(min.x, pts[i].x);
        min.y = std::min(min.y, pts[i].y);
        max.x = std::max(max.x, pts[i].x);
        max.y = std::max(max.y, pts[i].y);
    }
    // Equal corners pass, so callers that divide by the extent must test it themselves.
    return max.x >= min.x && max.y >= min.y;
}

}  // namespace Veltrane::QOV
