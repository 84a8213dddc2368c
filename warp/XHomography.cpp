/*
 * Maps points through a 3 x 3 projective matrix and fits such a matrix to point pairs. The
 * Transform overloads adapt floats, doubles, vertices and arrays to Map, which does the division.
 * Estimate solves in normalised coordinates, whose centre and scale have the form
 * CalcNormalization delivers, then converts the result back and stores it with the residuals. It
 * works on a copy, so the object keeps its former matrix when a fit fails.
 */
#include "warp/XHomography.h"

#include <cmath>

namespace Veltrane::QOV::MT {

namespace {

/// Singular value, relative to the largest, below which a direction counts as
/// part of the null space of the DLT rows.
constexpr double kRankTolerance = 1e-10;

// A null mask means that each point counts.
bool Used(const XVec<bool>* mask, int i) noexcept
{
    return mask == nullptr || (*mask)[i];
}

/// x rounded to the nearest float. Kept out of line: g++ 12's SLP vectoriser
/// drops a paired double -> float -> double round trip written in place.
[[gnu::noinline]] double ToFloatPrecision(double x) noexcept
{
    return static_cast<double>(static_cast<float>(x));
}

}  // namespace

// With all entries 0 the denominator is 0, so Map fails for finite points until a matrix is set.
XHomography::XHomography() noexcept : m_matrix(3, 3)
{
    m_matrix.SetZero();
}

// Takes the upper-left 3 x 3 block, so a larger matrix is accepted and its other entries are
// ignored.
bool XHomography::SetMatrix(const XMat<double>& m) noexcept
{
    if (m.GetRSize() < 3 || m.GetCSize() < 3 || !m_matrix.Alloc(3, 3)) return false;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m_matrix(i, j) = m(i, j);
    return true;
}

bool XHomography::Map(double x, double y, double& xo, double& yo) const noexcept
{
    // These start values make the map the identity when the matrix does not have the expected
    // shape.
    double p0 = x, p1 = y, w = 1.0;
    if (m_matrix.GetCSize() == 3 && m_matrix.GetRSize() >= 3) {
        const XMat<double>& h = m_matrix;
        p0 = h(0, 0) * x + h(0, 1) * y + h(0, 2);
        p1 = h(1, 0) * x + h(1, 1) * y + h(1, 2);
        w = h(2, 0) * x + h(2, 1) * y + h(2, 2);
    }
    // With a last row of (1, 0, -2), x = 2 gives w = 0: the point maps to infinity and the outputs
    // keep their values.
    if (w == 0.0) return false;
    xo = p0 / w;
    yo = p1 / w;
    return true;
}

bool XHomography::Transform(float& x, float& y) const noexcept
{
    // Map writes doubles, so it gets locals, and x and y are replaced by the narrowed results on
    // success.
    double xo, yo;
    if (!Map(x, y, xo, yo)) return false;
    x = static_cast<float>(xo);
    y = static_cast<float>(yo);
    return true;
}

bool XHomography::Transform(float x, float y, float* xo, float* yo) const noexcept
{
    if (xo == nullptr || yo == nullptr) return false;
    double a, b;
    if (!Map(x, y, a, b)) return false;
    *xo = static_cast<float>(a);
    *yo = static_cast<float>(b);
    return true;
}

bool XHomography::Transform(float* xs, float* ys, int n) const noexcept
{
    if (n < 1) return true;
    if (xs == nullptr || ys == nullptr) return false;
    bool all = true;
    // The call stands before && so that it runs for each point; with the operands swapped, the
    // points after the first failure would be skipped.
    for (int i = 0; i < n; ++i) all = Transform(xs[i], ys[i]) && all;
    return all;
}

bool XHomography::Transform(XVertex2<float>* pt) const noexcept
{
    return pt != nullptr && Transform(pt->x, pt->y);
}

bool XHomography::Transform(float x, float y, XVertex2<float>* out) const noexcept
{
    return out != nullptr && Transform(x, y, &out->x, &out->y);
}

bool XHomography::Transform(XVertex2<float>* pts, int n) const noexcept
{
    if (n < 1) return true;
    if (pts == nullptr) return false;
    bool all = true;
    for (int i = 0; i < n; ++i) all = Transform(pts[i].x, pts[i].y) && all;
    return all;
}

bool XHomography::Transform(double& x, double& y) const noexcept
{
    return Map(x, y, x, y);
}

bool XHomography::Transform(double x, double y, double* xo, double* yo) const noexcept
{
    if (xo == nullptr || yo == nullptr) return false;
    return Map(x, y, *xo, *yo);
}

bool XHomography::Transform(double* xs, double* ys, int n) const noexcept
{
    if (n < 1) return true;
    if (xs == nullptr || ys == nullptr) return false;
    bool all = true;
    for (int i = 0; i < n; ++i) all = Map(xs[i], ys[i], xs[i], ys[i]) && all;
    return all;
}

bool XHomography::Transform(XVertex2<double>* pt) const noexcept
{
    // Goes through the overload with an output vertex and so takes on its float rounding.
    return pt != nullptr && Transform(pt->x, pt->y, pt);
}

// The stored doubles carry float precision: 16777217 becomes 16777216. The overloads for separate
// double coordinates and for double arrays keep the full value.
bool XHomography::Transform(double x, double y, XVertex2<double>* out) const noexcept
{
    double a, b;
    if (out == nullptr || !Map(x, y, a, b)) return false;
    out->x = ToFloatPrecision(a);
    out->y = ToFloatPrecision(b);
    return true;
}

bool XHomography::Transform(XVertex2<double>* pts, int n) const noexcept
{
    if (n < 1) return true;
    if (pts == nullptr) return false;
    bool all = true;
    for (int i = 0; i < n; ++i) all = Map(pts[i].x, pts[i].y, pts[i].x, pts[i].y) && all;
    return all;
}

bool XHomography::Estimate(const XVec<XVertex2<double>>& src, const XVec<XVertex2<double>>& dst,
                           const double srcNorm[3], const double dstNorm[3], const XVec<bool>* useMask) noexcept
{
    const int n = src.GetSize();
    if (srcNorm == nullptr || dstNorm == nullptr || dst.GetSize() != n) return false;
    if (useMask != nullptr && useMask->GetSize() < n) return false;
    int m = 0;
    for (int i = 0; i < n; ++i) m += Used(useMask, i) ? 1 : 0;
    if (m < 4) return false;  // four correspondences fix the eight degrees of freedom
    const double cxs = srcNorm[0], cys = srcNorm[1], ss = srcNorm[2];
    const double cxd = dstNorm[0], cyd = dstNorm[1], sd = dstNorm[2];
    if (ss == 0.0 || sd == 0.0) return false;

    XMat<double> a(2 * m, 9);
    if (a.GetRSize() != 2 * m) return false;
    for (int i = 0, r = 0; i < n; ++i) {
        if (!Used(useMask, i)) continue;
        const double u = (src[i].x - cxs) * ss, v = (src[i].y - cys) * ss;
        const double up = (dst[i].x - cxd) * sd, vp = (dst[i].y - cyd) * sd;
        // Multiplying up = (h0 u + h1 v + h2) / (h6 u + h7 v + h8) by its denominator gives this
        // row, linear in the nine unknowns; r1 does the same for vp.
        const double r0[9] = {u, v, 1, 0, 0, 0, -up * u, -up * v, -up};
        const double r1[9] = {0, 0, 0, u, v, 1, -vp * u, -vp * v, -vp};
        for (int k = 0; k < 9; ++k) {
            a(r, k) = r0[k];
            a(r + 1, k) = r1[k];
        }
        r += 2;
    }
    XMat<double> uu, vt;
    XVec<double> w;
    // Four pairs give an 8 x 9 matrix and so eight singular values, w[0] the largest. The test
    // that follows is relative: with w[0] = 5, w[7] must exceed 5e-10.
    if (!a.SVD(uu, w, vt) || w.GetSize() < 8) return false;
    // Rank 8 leaves one null direction; a smaller rank leaves H undetermined.
    if (!(w[7] > kRankTolerance * w[0])) return false;
    // The last row of the full 9 x 9 VT is the unit vector with the smallest residual: the null
    // vector for four pairs, the least-squares answer for more.
    const double* h = vt.GetRow(8);

    XMat<double> hn(3, 3), ts(3, 3), tdInv(3, 3);
    if (hn.GetRSize() != 3 || ts.GetRSize() != 3 || tdInv.GetRSize() != 3) return false;
    for (int k = 0; k < 9; ++k) hn.GetData()[k] = h[k];
    // Each matrix maps a coordinate to scale * (value - centre): with centre 100 and scale 0.1,
    // 110 becomes 1.
    const double tsv[9] = {ss, 0, -ss * cxs, 0, ss, -ss * cys, 0, 0, 1};
    const double tdv[9] = {sd, 0, -sd * cxd, 0, sd, -sd * cyd, 0, 0, 1};
    for (int k = 0; k < 9; ++k) {
        ts.GetData()[k] = tsv[k];
        tdInv.GetData()[k] = tdv[k];
    }
    // Until this call tdInv holds the forward normalisation of the destination; a return of 0 is
    // taken as singular.
    if (tdInv.Inverse() == 0.0) return false;
    XHomography work(*this);
    // Read from right to left: normalise the source, apply the fitted map, undo the destination's
    // normalisation. The overall factor of the product is left as it comes, since Map divides it
    // out.
    const XMat<double> hm = tdInv * (hn * ts);
    if (hm.GetRSize() != 3 || !work.SetMatrix(hm)) return false;
    for (int k = 0; k < 9; ++k)
        if (!std::isfinite(hm.GetData()[k])) return false;

    double sx = 0, sy = 0;
    for (int i = 0; i < n; ++i) {
        if (!Used(useMask, i)) continue;
        double x = src[i].x, y = src[i].y;
        (void)work.Transform(x, y);  // a point at infinity stays untransformed
        sx += (x - dst[i].x) * (x - dst[i].x);
        sy += (y - dst[i].y) * (y - dst[i].y);
    }
    // The residuals are mean squared differences in the destination's own units: offsets of 1 and
    // 3 over two points give (1 + 9) / 2 = 5.
    work.m_dResidualX = sx / m;
    work.m_dResidualY = sy / m;
    *this = work;
    return true;
}

// The centre is the centroid of the used points, and the scale brings their mean distance from it
// to targetDistance. For (0, 0) and (6, 0) with target 1.5 the centre is (3, 0), the mean distance
// 3 and the scale 0.5. Both outputs stay untouched on failure.
template <class T>
bool XHomography::CalcNormalization(XVec<XVertex2<T>> points, const XVec<bool>* useMask, T targetDistance,
                                    XVertex2<T>& centre, T& scale) noexcept
{
    const int n = points.GetSize();
    if (useMask != nullptr && useMask->GetSize() < n) return false;
    T cx = 0, cy = 0;
    int m = 0;
    for (int i = 0; i < n; ++i) {
        if (!Used(useMask, i)) continue;
        cx += points[i].x;
        cy += points[i].y;
        ++m;
    }
    if (m == 0) return false;
    cx /= m;
    cy /= m;
    T d = 0;
    for (int i = 0; i < n; ++i)
        if (Used(useMask, i)) d += std::sqrt((points[i].x - cx) * (points[i].x - cx) + (points[i].y - cy) * (points[i].y - cy));
    d /= m;
    // Coinciding points have no spread, and the scale below would divide by 0.
    if (d == T(0)) return false;
    centre = {cx, cy};
    scale = targetDistance / d;
    return true;
}

template bool XHomography::CalcNormalization<float>(XVec<XVertex2<float>>, const XVec<bool>*, float,
                                                   XVertex2<float>&, float&) noexcept;
template bool XHomography::CalcNormalization<double>(XVec<XVertex2<double>>, const XVec<bool>*, double,
                                                    XVertex2<double>&, double&) noexcept;

}  // namespace Veltrane::QOV::MT
