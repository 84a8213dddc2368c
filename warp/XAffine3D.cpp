/*
 * Fits a 3-D affine map to point pairs and applies it to points. Estimate clears the twelve
 * coefficients, has SpansSpace reject sources without volume, then solves one least-squares system
 * per output axis with the same matrix. The results gather in a local array and reach m_a after
 * the third axis has succeeded, so a failed fit leaves the map cleared. The Apply overloads end in
 * the six-argument one, which reads m_a row by row.
 */
#include "warp/XAffine3D.h"

#include "geodesy/XMat.h"

#include <algorithm>
#include <cmath>

namespace Veltrane::QOV::MT {

namespace {

/// Extent across the flattest direction, relative to the widest, below which
/// the source points count as coplanar.
constexpr double kCoplanarRatio = 1e-10;

// Takes the principal axes of the scatter about the centroid and compares the spread along the
// widest and the flattest. Both are root sums over the same n points, so n cancels in the ratio:
// with a wide value of 1e4 m the flat one must reach 1e-6 m.
bool SpansSpace(const XVertex3<double>* p, int n) noexcept
{
    double m[3] = {0, 0, 0};
    for (int i = 0; i < n; ++i) {
        m[0] += p[i].x;
        m[1] += p[i].y;
        m[2] += p[i].z;
    }
    for (double& v : m) v /= n;
    XMat<double> s(3, 3);
    if (s.GetRSize() != 3) return false;
    s.SetZero();
    for (int i = 0; i < n; ++i) {
        const double d[3] = {p[i].x - m[0], p[i].y - m[1], p[i].z - m[2]};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) s(r, c) += d[r] * d[c];
    }
    XVec<double> ev;
    XMat<double> vec;
    if (s.JacobiEigen(ev, vec) < 0) return false;
    XMat<double>::SortEigen(ev, vec);
    // Extents along the widest and the flattest direction, by projecting the
    // points themselves (the eigenvalues alone carry the sums' rounding).
    double wide = 0, flat = 0;
    for (int i = 0; i < n; ++i) {
        const double d[3] = {p[i].x - m[0], p[i].y - m[1], p[i].z - m[2]};
        const double pw = d[0] * vec(0, 0) + d[1] * vec(1, 0) + d[2] * vec(2, 0);
        const double pf = d[0] * vec(0, 2) + d[1] * vec(1, 2) + d[2] * vec(2, 2);
        wide += pw * pw;
        flat += pf * pf;
    }
    // The negated test also rejects a NaN, besides points that all coincide and give 0.
    if (!(wide > 0) || !std::isfinite(wide) || !std::isfinite(flat)) return false;
    return std::sqrt(flat) >= kCoplanarRatio * std::sqrt(wide);
}

}  // namespace

void XAffine3D::Clear() noexcept
{
    for (double& a : m_a) a = 0.0;
}

bool XAffine3D::IsValid() const noexcept
{
    // The tests are exact, so a row holding just its constant term counts as set.
    for (int row = 0; row < 3; ++row) {
        const double* r = m_a + 4 * row;
        if (r[0] == 0.0 && r[1] == 0.0 && r[2] == 0.0 && r[3] == 0.0) return false;
    }
    return true;
}

void XAffine3D::Apply(double x, double y, double z, double& xo, double& yo, double& zo) const noexcept
{
    const double* a = m_a;
    const double rx = a[0] + a[1] * x + a[2] * y + a[3] * z;
    const double ry = a[4] + a[5] * x + a[6] * y + a[7] * z;
    const double rz = a[8] + a[9] * x + a[10] * y + a[11] * z;
    xo = rx;
    yo = ry;
    zo = rz;
}

void XAffine3D::Apply(double& x, double& y, double& z) const noexcept
{
    // The inputs travel by value, so naming the same variables as outputs does not disturb the
    // calculation.
    Apply(x, y, z, x, y, z);
}

void XAffine3D::Apply(double x, double y, double z, XVertex3<double>& out) const noexcept
{
    Apply(x, y, z, out.x, out.y, out.z);
}

void XAffine3D::Apply(XVertex3<double>& p) const noexcept
{
    Apply(p.x, p.y, p.z, p.x, p.y, p.z);
}

bool XAffine3D::Estimate(const XVertex3<double>* src, const XVertex3<double>* dst, int n) noexcept
{
    Clear();
    if (src == nullptr || dst == nullptr || n < 4 || !SpansSpace(src, n)) return false;
    // Solved by QR on coordinates relative to the centroids: normal equations
    // of raw Earth-centred coordinates (millions of metres) lose millimetres
    // on a 10 km cluster. The centroids are folded back into a0, a4 and a8.
    double ms[3] = {0, 0, 0}, md[3] = {0, 0, 0};
    for (int i = 0; i < n; ++i) {
        ms[0] += src[i].x, ms[1] += src[i].y, ms[2] += src[i].z;
        md[0] += dst[i].x, md[1] += dst[i].y, md[2] += dst[i].z;
    }
    for (int k = 0; k < 3; ++k) ms[k] /= n, md[k] /= n;
    XMat<double> a(n, 4);
    if (a.GetRSize() != n) return false;
    for (int i = 0; i < n; ++i) {
        a(i, 0) = 1;
        a(i, 1) = src[i].x - ms[0];
        a(i, 2) = src[i].y - ms[1];
        a(i, 3) = src[i].z - ms[2];
    }
    double c[12];
    XVec<double> b(n), s;
    if (b.GetSize() != n) return false;
    for (int k = 0; k < 3; ++k) {
        for (int i = 0; i < n; ++i) b[i] = (k == 0 ? dst[i].x : k == 1 ? dst[i].y : dst[i].z) - md[k];
        if (!a.Solve(b, s) || s.GetSize() != 4) return false;
        // Undoes the shift to the centroids. With ms = (10, 0, 0), md[0] = 25 and s = (0, 2, 0,
        // 0), c[0] becomes 25 - 20 = 5, and x = 10 maps to 5 + 2 * 10 = 25.
        c[4 * k] = md[k] + s[0] - (s[1] * ms[0] + s[2] * ms[1] + s[3] * ms[2]);
        for (int j = 1; j < 4; ++j) c[4 * k + j] = s[j];
        for (int j = 0; j < 4; ++j)
            if (!std::isfinite(c[4 * k + j])) return false;
    }
    for (int k = 0; k < 12; ++k) m_a[k] = c[k];
    return true;
}

}  // namespace Veltrane::QOV::MT
