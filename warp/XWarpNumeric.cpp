/*
 * Fills sample sequences and grids, interpolates tables, inverts matrices through their singular
 * values, and traces the upper hull of a curve or the vertex of a parabola. The functions share no
 * state; results go to return values or caller-owned arguments, and most report bad sizes or
 * failed allocation by returning false. Interpolation rests on the bisection search, the float
 * pseudo-inverse on the double one, and the vector envelope on the pointer one. Table and curve
 * abscissas must already ascend, since nothing here sorts or checks them.
 */
#include "warp/XWarpNumeric.h"

#include <algorithm>
#include <cmath>

namespace Veltrane::QOV::MT {

namespace {

/// Singular values at or below this count as 0 in the pseudo-inverse.
constexpr double kPinvTolerance = 1e-10;

template <class T>
constexpr T NoValue() noexcept
{
    if constexpr (std::is_same_v<T, float>) return NAN_REAL32;
    else return NAN_REAL64;
}

}  // namespace

bool LinSpace(int n, double start, double step, XVec<double>& out) noexcept
{
    if (!out.Alloc(n)) return false;
    // Each sample is computed from its index, not from the previous sample, so rounding errors
    // don't build up along the sequence.
    for (int i = 0; i < n; ++i) out[i] = start + i * step;
    return true;
}

bool MeshGrid(double x0, double y0, double dx, double dy, int cols, int rows, XVec<double>& X,
              XVec<double>& Y) noexcept
{
    if (cols < 0 || rows < 0) return false;
    // The product is formed in 64 bits because two valid ints can overflow 32: 50000 x 50000 is
    // 2.5e9. Once it passes the limit below, the int index r * cols + c is in range too.
    const int64_t n = static_cast<int64_t>(cols) * rows;
    if (n > INT32_MAX || !X.Alloc(static_cast<int>(n)) || !Y.Alloc(static_cast<int>(n))) return false;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            X[r * cols + c] = x0 + c * dx;
            Y[r * cols + c] = y0 + r * dy;
        }
    }
    return true;
}

// Everything before lo is smaller than value and everything after hi is greater, so when they
// cross lo is the insertion index. In {1, 3, 5}, searching 4 moves lo to 2, then hi to 1, and
// returns 2. Among duplicates, whichever equal element the bisection meets first is returned.
template <class T>
int BracketSearch(const T* values, int n, T value, bool& found) noexcept
{
    found = false;
    if (n < 1 || values == nullptr) return 0;
    int lo = 0, hi = n - 1;
    while (lo <= hi) {
        const int mid = lo + (hi - lo) / 2;
        if (values[mid] < value) {
            lo = mid + 1;
        } else if (values[mid] > value) {
            hi = mid - 1;
        } else {
            found = true;
            return mid;
        }
    }
    return lo;
}

template <class T>
T Interp1(const XVec<T>& x, const XVec<T>& y, T xq) noexcept
{
    const int n = x.GetSize();
    if (n < 1 || y.GetSize() != n) return NoValue<T>();
    bool found = false;
    const int i = BracketSearch(x.GetData(), n, xq, found);
    if (found) return y[i];
    if (i <= 0) return y[0];
    if (i >= n) return y[n - 1];
    const T x0 = x[i - 1], x1 = x[i];
    if (x0 == x1) return y[i];
    // Here 0 < i < n, so both neighbours exist. With x {0, 10}, y {2, 4} and xq 5, this gives 2 +
    // 2 * 5 / 10 = 3.
    return y[i - 1] + (y[i] - y[i - 1]) * (xq - x0) / (x1 - x0);
}

bool PseudoInverse(XMat<double>& a) noexcept
{
    const int m = a.GetRSize(), n = a.GetCSize();
    if (m < 1 || n < 1 || a.GetData() == nullptr) return false;
    // The scalar case bypasses the tolerance: 1e-12 is inverted to 1e12, not treated as 0.
    if (m == 1 && n == 1) {
        if (a(0, 0) == 0.0) return false;
        a(0, 0) = 1.0 / a(0, 0);
        return true;
    }
    XMat<double> u, vt;
    XVec<double> w;
    if (!a.SVD(u, w, vt)) return false;
    bool any = false;
    for (int i = 0; i < w.GetSize(); ++i) any = any || w[i] != 0.0;
    if (!any) return false;
    XMat<double> sp(n, m);
    if (sp.GetRSize() != n) return false;
    sp.SetZero();
    for (int i = 0; i < w.GetSize(); ++i)
        if (std::fabs(w[i]) > kPinvTolerance) sp(i, i) = 1.0 / w[i];
    const XMat<double> v = vt.TransposedCopy(), ut = u.TransposedCopy();
    // The product is built apart from a and moved in only after its shape proves to be n x m.
    XMat<double> r = v * (sp * ut);
    if (r.GetRSize() != n || r.GetCSize() != m) return false;
    a = std::move(r);
    return true;
}

bool PseudoInverse(XMat<float>& a) noexcept
{
    const int m = a.GetRSize(), n = a.GetCSize();
    if (m < 1 || n < 1 || a.GetData() == nullptr) return false;
    XMat<double> d(m, n);
    if (d.GetRSize() != m) return false;
    for (int64_t k = 0; k < static_cast<int64_t>(m) * n; ++k) d.GetData()[k] = a.GetData()[k];
    // The inversion runs on d before a is reshaped, so a failed decomposition leaves a as it was.
    // Afterwards both are n x m and share one flat index.
    if (!PseudoInverse(d) || !a.Reshape(n, m)) return false;
    for (int64_t k = 0; k < static_cast<int64_t>(m) * n; ++k) a.GetData()[k] = static_cast<float>(d.GetData()[k]);
    return true;
}

template <class T>
bool UpperEnvelope(const T* y, T* out, int n, const T* x, T maxGap) noexcept
{
    if (n < 2 || y == nullptr || out == nullptr || x == nullptr) return false;
    int i = 0;
    out[0] = y[0];
    while (i < n - 1) {
        int k = -1;
        T best = -static_cast<T>(NoValue<T>());
        int j = i + 1;
        for (; j < n; ++j) {
            const T dx = x[j] - x[i];
            if (dx != T(0)) {
                const T slope = (y[j] - y[i]) / dx;
                // The strict comparison keeps the nearest point when slopes tie.
                if (k < 0 || slope > best) {
                    best = slope;
                    k = j;
                }
            }
            // Tested after the slope, so the first point at or beyond maxGap is still a candidate
            // and a wide gap in x can be crossed.
            if (dx >= maxGap) break;
        }
        if (k < 0) k = std::min(j, n - 1);  // only points at x[i]: move on regardless
        // With x {0, 1, 2, 3}, y {0, 1, 0, 3} and maxGap 2, the hull goes from index 0 to 1, then
        // to 3, and point 2 is lifted to (1 * 1 + 1 * 3) / 2 = 2.
        for (int m = i + 1; m < k; ++m) {
            const T span = x[k] - x[i];
            out[m] = span != T(0) ? ((x[k] - x[m]) * y[i] + (x[m] - x[i]) * y[k]) / span : y[m];
        }
        out[k] = y[k];
        i = k;
    }
    return true;
}

template <class T>
bool UpperEnvelope(const XVec<T>& y, XVec<T>& out, const XVec<T>& x, T maxGap) noexcept
{
    const int n = x.GetSize();
    // out is allocated before the inputs are read, so it must be a separate object from both.
    if (y.GetSize() < n || &out == &x || &out == &y || !out.Alloc(n)) return false;
    return UpperEnvelope(y.GetData(), out.GetData(), n, x.GetData(), maxGap);
}

double ParabolicPeak(double yPrev, double y0, double yNext, double& peak) noexcept
{
    const double a = (yPrev - 2 * y0 + yNext) * 0.5;
    if (a == 0.0) {
        peak = y0;
        return 0.0;
    }
    // For samples 0, 3, 2, a is -2, the offset is -2 / -8 = 0.25 and the peak 3 + 2 * 0.0625 =
    // 3.125. A positive a yields a minimum instead, and the offset isn't clamped to the sampled
    // range.
    const double d = (yPrev - yNext) / (4 * a);
    peak = y0 - a * d * d;
    return d;
}

// The template bodies live in this source file, so other files can link only to the types
// instantiated here; a new element type needs its own lines.
template QOV_API int BracketSearch<float>(const float*, int, float, bool&) noexcept;
template QOV_API int BracketSearch<double>(const double*, int, double, bool&) noexcept;
template QOV_API float Interp1<float>(const XVec<float>&, const XVec<float>&, float) noexcept;
template QOV_API double Interp1<double>(const XVec<double>&, const XVec<double>&, double) noexcept;
template QOV_API bool UpperEnvelope<float>(const float*, float*, int, const float*, float) noexcept;
template QOV_API bool UpperEnvelope<double>(const double*, double*, int, const double*, double) noexcept;
template QOV_API bool UpperEnvelope<float>(const XVec<float>&, XVec<float>&, const XVec<float>&, float) noexcept;
template QOV_API bool UpperEnvelope<double>(const XVec<double>&, XVec<double>&, const XVec<double>&,
                                            double) noexcept;

}  // namespace Veltrane::QOV::MT
