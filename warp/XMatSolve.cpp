// Solvers and decompositions of XMat<float> and XMat<double>; the ALGLIB-backed
// members live in XAlglibArray.cpp.

#include "geodesy/XMat.h"

#include <cmath>
#include <limits>

namespace Veltrane::QOV {

namespace {

/// Smallest determinant magnitude the Cramer solves accept, above it.
template <class T>
constexpr T CramerMinDet() noexcept
{
    // Both limits sit just above the smallest normal value of their type (about 1.2e-38 and
    // 2.2e-308), so the test turns away zero and underflowing determinants; it does not measure
    // conditioning.
    if constexpr (std::is_same_v<T, float>) {
        return T(1e-37);
    } else {
        return T(1e-307);
    }
}

template <class T>
constexpr T Sqr(T x) noexcept
{
    return x * x;
}

// Last gate of the solvers: dividing by a tiny pivot can overflow to infinity without failing an
// earlier test.
template <class T>
bool AllFinite(const XVec<T>& x) noexcept
{
    for (int i = 0; i < x.GetSize(); ++i)
        if (!std::isfinite(x[i])) return false;
    return true;
}

// Compares with exact zero, so a pivot of 1e-30 passes and is left to AllFinite. The matrix needs
// at least n rows and n columns.
template <class T>
bool DiagonalHasZero(const XMat<T>& a, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        if (a(i, i) == T(0)) return true;
    return false;
}

template <class T>
T Det3(const T* m) noexcept
{
    return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
           m[2] * (m[3] * m[7] - m[4] * m[6]);
}

}  // namespace

// Takes the cheapest method the structure allows: one substitution for a triangular matrix,
// Cholesky for a symmetric positive definite one, pivoted LU for the other square ones. The
// structure tests compare exactly, so one rounded-off entry sends a nearly symmetric matrix to LU.
// When the final AllFinite test fails, x has already been overwritten.
template <class T>
bool XMat<T>::Solve(const XVec<T>& b, XVec<T>& x) const noexcept
{
    const int m = m_nRows, n = m_nCols;
    if (m < 1 || n < 1 || b.GetSize() < m) return false;
    if (m != n) return SolveLeastSquares(b, x);
    if (IsLowerTriangular()) {
        if (DiagonalHasZero(*this, n)) return false;
        return SolveLower(b, x) && AllFinite(x);
    }
    if (IsUpperTriangular()) {
        if (DiagonalHasZero(*this, n)) return false;
        return SolveUpper(b, x) && AllFinite(x);
    }
    // Symmetry does not promise a Cholesky factor: {{0,1},{1,0}} is symmetric, but its first pivot
    // is 0. Such a matrix falls through to LU, which swaps the rows and solves it.
    if (IsSymmetric()) {
        XMat l;
        if (Cholesky(l)) {
            XVec<T> y;
            // With A = L L^T this solves L y = b and then L^T x = y; l is transposed in place, so
            // the forward step has to come first.
            if (!l.SolveLower(b, y) || !l.Transpose()) return false;
            return l.SolveUpper(y, x) && AllFinite(x);
        }
    }
    XMat l, u;
    XVec<int> piv;
    if (!LUDecompose(l, u, piv)) return false;
    // LUDecompose also succeeds on a singular matrix and leaves a zero on U's diagonal, so
    // singularity has to be caught here, before the division.
    if (DiagonalHasZero(u, n)) return false;
    return l.LUSolve(u, piv, b, x) && AllFinite(x);
}

// x must already hold two elements and be a different vector from b, because x[0] is stored before
// b[0] is read again. Example: {{2,1},{1,3}} with b = (3,5) has det 5 and gives x = (4/5, 7/5).
template <class T>
bool XMat<T>::SolveCramer2x2(const XVec<T>& b, XVec<T>& x) const noexcept
{
    if (m_nRows != 2 || m_nCols != 2 || b.GetSize() < 2 || x.GetSize() < 2) return false;
    const XMat& a = *this;
    const T det = a(1, 1) * a(0, 0) - a(1, 0) * a(0, 1);
    // Written as a negated comparison so that a NaN determinant is refused as well.
    if (!(std::fabs(det) > CramerMinDet<T>())) return false;
    x[0] = (a(1, 1) * b[0] - a(0, 1) * b[1]) / det;
    x[1] = (a(0, 0) * b[1] - a(1, 0) * b[0]) / det;
    return true;
}

template <class T>
bool XMat<T>::SolveCramer3x3(const XVec<T>& b, XVec<T>& x) const noexcept
{
    if (m_nRows != 3 || m_nCols != 3 || b.GetSize() < 3 || x.GetSize() < 3) return false;
    const T det = Det3(m_pData);
    if (!(std::fabs(det) > CramerMinDet<T>())) return false;
    // The results are gathered in r and stored after the last read of b, so here x may be b
    // itself.
    T r[3];
    for (int k = 0; k < 3; ++k) {
        T s[9];
        for (int i = 0; i < 9; ++i) s[i] = m_pData[i];
        // Cramer's rule: column k of a fresh copy is replaced by b, and the ratio of the
        // determinants is x[k].
        for (int i = 0; i < 3; ++i) s[i * 3 + k] = b[i];
        r[k] = Det3(s) / det;
    }
    for (int k = 0; k < 3; ++k) x[k] = r[k];
    return true;
}

template <class T>
bool XMat<T>::IsUpperTriangular() const noexcept
{
    if (!IsSquare()) return false;
    for (int i = 1; i < m_nRows; ++i)
        for (int j = 0; j < i; ++j)
            if ((*this)(i, j) != T(0)) return false;
    return true;
}

template <class T>
bool XMat<T>::IsLowerTriangular() const noexcept
{
    if (!IsSquare()) return false;
    for (int i = 0; i < m_nRows; ++i)
        for (int j = i + 1; j < m_nCols; ++j)
            if ((*this)(i, j) != T(0)) return false;
    return true;
}

// Exact comparison; a NaN off the diagonal makes the matrix count as not symmetric.
template <class T>
bool XMat<T>::IsSymmetric() const noexcept
{
    if (!IsSquare()) return false;
    for (int i = 0; i < m_nRows; ++i)
        for (int j = i + 1; j < m_nCols; ++j)
            if ((*this)(i, j) != (*this)(j, i)) return false;
    return true;
}

// Forward substitution. Reads the diagonal and what lies below it, so the upper part may hold
// anything. A zero diagonal entry is not tested here but by the caller. b and x must differ
// because x is allocated before b is read.
template <class T>
bool XMat<T>::SolveLower(const XVec<T>& b, XVec<T>& x) const noexcept
{
    const int n = m_nCols;
    if (n < 1 || m_nRows < n || b.GetSize() < n || &b == &x || !x.Alloc(n)) return false;
    for (int i = 0; i < n; ++i) {
        T s = b[i];
        for (int j = 0; j < i; ++j) s -= (*this)(i, j) * x[j];
        x[i] = s / (*this)(i, i);
    }
    return true;
}

// Back substitution from the last unknown upwards, on the first n rows. Extra rows are ignored,
// which lets SolveLeastSquares pass its m x n factor directly.
template <class T>
bool XMat<T>::SolveUpper(const XVec<T>& b, XVec<T>& x) const noexcept
{
    const int n = m_nCols;
    if (n < 1 || m_nRows < n || b.GetSize() < n || &b == &x || !x.Alloc(n)) return false;
    for (int i = n - 1; i >= 0; --i) {
        T s = b[i];
        for (int j = i + 1; j < n; ++j) s -= (*this)(i, j) * x[j];
        x[i] = s / (*this)(i, i);
    }
    return true;
}

// Gauss-Jordan elimination with full pivoting, in place: on 1, a holds its inverse and b the
// solutions, one for each column. A b without columns asks for the inverse alone. On -1 both may
// be left half reduced, so callers pass copies they can lose.
template <class T>
int XMat<T>::GaussJordan(XMat& a, XMat& b) noexcept
{
    const int n = a.m_nRows;
    if (n < 1 || a.m_nCols != n || (b.m_nCols > 0 && b.m_nRows != n)) return -1;
    const int m = b.m_nRows == n ? b.m_nCols : 0;
    XVec<int> indxc(n), indxr(n), ipiv(n);
    if (indxc.GetSize() != n || indxr.GetSize() != n || ipiv.GetSize() != n) return -1;
    // ipiv[k] counts how often column k has served as pivot; a count of 1 takes that row and
    // column out of the search.
    ipiv.SetZero();
    for (int i = 0; i < n; ++i) {
        T big = T(0);
        int irow = -1, icol = -1;
        for (int j = 0; j < n; ++j) {
            if (ipiv[j] == 1) continue;
            for (int k = 0; k < n; ++k) {
                if (ipiv[k] == 0) {
                    // With >= an all-zero remainder still yields a position, and the zero pivot
                    // test below then reports the singular matrix. A NaN fails the comparison and
                    // is not chosen.
                    if (std::fabs(a(j, k)) >= big) {
                        big = std::fabs(a(j, k));
                        irow = j;
                        icol = k;
                    }
                } else if (ipiv[k] > 1) {
                    return -1;
                }
            }
        }
        if (irow < 0) return -1;  // only NaN candidates remain
        ++ipiv[icol];
        if (irow != icol) {
            for (int l = 0; l < n; ++l) std::swap(a(irow, l), a(icol, l));
            for (int l = 0; l < m; ++l) std::swap(b(irow, l), b(icol, l));
        }
        indxr[i] = irow;
        indxc[i] = icol;
        if (a(icol, icol) == T(0)) return -1;
        const T pivinv = T(1) / a(icol, icol);
        // The inverse is built in the storage of a: the pivot becomes 1 before the row is scaled,
        // so its place ends up holding 1 / pivot. A 1 x 1 matrix {4} becomes {0.25}.
        a(icol, icol) = T(1);
        for (int l = 0; l < n; ++l) a(icol, l) *= pivinv;
        for (int l = 0; l < m; ++l) b(icol, l) *= pivinv;
        for (int ll = 0; ll < n; ++ll) {
            if (ll == icol) continue;
            const T dum = a(ll, icol);
            // Same device as for the pivot: the cleared entry receives -dum times the scaled
            // pivot, which is this row's part of the inverse column.
            a(ll, icol) = T(0);
            for (int l = 0; l < n; ++l) a(ll, l) -= a(icol, l) * dum;
            for (int l = 0; l < m; ++l) b(ll, l) -= b(icol, l) * dum;
        }
    }
    // Row swaps made during the elimination reappear as column swaps of the inverse and must be
    // undone last to first. b needs no such step.
    for (int l = n - 1; l >= 0; --l) {
        if (indxr[l] == indxc[l]) continue;
        for (int k = 0; k < n; ++k) std::swap(a(k, indxr[l]), a(k, indxc[l]));
    }
    return 1;
}

// Factors A = L L^T from the upper triangle of the copied input; symmetry is the caller's duty.
// Example: {{4,2},{2,5}} gives p[0] = 2, L(1,0) = 2/2 = 1, then s = 5 - 1 = 4 and p[1] = 2. L is
// left partly filled on false.
template <class T>
bool XMat<T>::Cholesky(XMat& L) const noexcept
{
    const int n = m_nRows;
    if (!IsSquare() || n < 1 || &L == this) return false;
    XVec<T> p(n);
    if (p.GetSize() != n || !L.Copy(m_pData, n, n)) return false;
    for (int i = 0; i < n; ++i) {
        for (int j = i; j < n; ++j) {
            T s = L(i, j);
            for (int k = 0; k < i; ++k) s -= L(i, k) * L(j, k);
            if (i == j) {
                // Zero, negative or NaN means not positive definite; Solve uses this failure to
                // move on to LU.
                if (!(s > T(0))) return false;
                p[i] = std::sqrt(s);
            } else {
                L(j, i) = s / p[i];
            }
        }
    }
    // Up to here the diagonal and the upper part of L still hold input values, which the loop
    // above needed to read.
    for (int i = 0; i < n; ++i) {
        L(i, i) = p[i];
        for (int j = i + 1; j < n; ++j) L(i, j) = T(0);
    }
    return true;
}

// Row i of L U equals row pivots[i] of this matrix. Example: {{1,2},{4,6}} swaps its rows, so
// pivots = (1,0), the multiplier is 1/4, U = {{4,6},{0,0.5}}. A singular matrix also returns true.
template <class T>
bool XMat<T>::LUDecompose(XMat& L, XMat& U, XVec<int>& pivots) const noexcept
{
    const int n = m_nRows;
    if (!IsSquare() || n < 1 || &L == this || &U == this) return false;
    XMat w(*this);
    if (w.m_nRows != n || !L.Alloc(n, n) || !U.Alloc(n, n) || !pivots.Alloc(n)) return false;
    for (int i = 0; i < n; ++i) pivots[i] = i;
    for (int k = 0; k < n; ++k) {
        int p = k;
        T big = std::fabs(w(k, k));
        for (int i = k + 1; i < n; ++i) {
            if (std::fabs(w(i, k)) > big) {
                big = std::fabs(w(i, k));
                p = i;
            }
        }
        // The column is zero from the diagonal down, so there is nothing to eliminate and the
        // stored multipliers are already 0.
        if (big == T(0)) continue;
        if (p != k) {
            // Whole rows are swapped, including the multipliers left of column k, so that L stays
            // in step with pivots.
            for (int j = 0; j < n; ++j) std::swap(w(p, j), w(k, j));
            std::swap(pivots[p], pivots[k]);
        }
        const T piv = w(k, k);
        for (int i = k + 1; i < n; ++i) {
            const T f = w(i, k) / piv;
            w(i, k) = f;
            if (f == T(0)) continue;
            for (int j = k + 1; j < n; ++j) w(i, j) -= f * w(k, j);
        }
    }
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            L(i, j) = j < i ? w(i, j) : (i == j ? T(1) : T(0));
            U(i, j) = j >= i ? w(i, j) : T(0);
        }
    }
    return true;
}

// Called on L. b is first reordered into pb, so pivots (1,0) turn b = (3,7) into (7,3); the copy
// also allows x to be b. U's diagonal must have been checked for zeros.
template <class T>
bool XMat<T>::LUSolve(const XMat& U, const XVec<int>& pivots, const XVec<T>& b, XVec<T>& x) const noexcept
{
    const int n = m_nRows;
    if (!IsSquare() || n < 1 || U.m_nRows != n || U.m_nCols != n || pivots.GetSize() != n || b.GetSize() < n)
        return false;
    XVec<T> pb(n), y;
    if (pb.GetSize() != n) return false;
    for (int i = 0; i < n; ++i) {
        if (pivots[i] < 0 || pivots[i] >= n) return false;
        pb[i] = b[pivots[i]];
    }
    return SolveLower(pb, y) && U.SolveUpper(y, x);
}

// Full QR for m >= n: Q is m x m, R is m x n. Q starts as the identity and collects the
// reflections from the right while Reflect applies them to R from the left. Below its diagonal R
// may keep rounding residue instead of exact zeros.
template <class T>
bool XMat<T>::QRDecompose(XMat& Q, XMat& R) const noexcept
{
    const int m = m_nRows, n = m_nCols;
    if (m < 1 || n < 1 || n > m || &Q == this || &R == this) return false;
    if (!Q.Alloc(m, m) || !R.Copy(m_pData, m, n)) return false;
    Q.SetIdentity();
    XVec<T> v(m), w(m > n ? m : n);
    if (v.GetSize() != m || w.GetSize() < m) return false;
    for (int j = 0; j < n; ++j) {
        T tau;
        // No reflection was made because the column is already zero from the diagonal down; Q
        // stays as it is.
        if (!Reflect(R, j, v, w, tau)) continue;
        const int len = m - j;
        // Q columns j..m-1: Q -= tau * (Q v) v^T.
        for (int r = 0; r < m; ++r) {
            T s = T(0);
            for (int i = 0; i < len; ++i) s += Q(r, j + i) * v[i];
            w[r] = s;
        }
        for (int r = 0; r < m; ++r)
            for (int i = 0; i < len; ++i) Q(r, j + i) -= tau * w[r] * v[i];
    }
    return true;
}

// Householder step: R becomes (I - tau v v^T) R for rows j and below, with v[0] = 1. Example: the
// column (3,4) has alpha 5, u = 8, tau = 1.6, v = (1, 0.5) and becomes (-5, 0). v needs m elements
// and w needs n.
template <class T>
bool XMat<T>::Reflect(XMat& R, int j, XVec<T>& v, XVec<T>& w, T& tau) noexcept
{
    const int m = R.m_nRows, n = R.m_nCols, len = m - j;
    T alpha2 = T(0);
    for (int i = 0; i < len; ++i) alpha2 += Sqr(R(j + i, j));
    const T alpha = std::sqrt(alpha2);
    if (!(alpha > T(0))) return false;
    const T x0 = R(j, j);
    // alpha takes the sign of x0, so the sum cannot cancel and u is nonzero for the division
    // below.
    const T u = x0 >= T(0) ? x0 + alpha : x0 - alpha;
    tau = std::fabs(u) / alpha;
    v[0] = T(1);
    for (int i = 1; i < len; ++i) v[i] = R(j + i, j) / u;
    // R block from (j, j): R -= tau * v * (v^T R).
    for (int c = j; c < n; ++c) {
        T s = T(0);
        for (int i = 0; i < len; ++i) s += v[i] * R(j + i, c);
        w[c] = s;
    }
    // w was completed in the loop above because these writes change the rows it is summed from.
    for (int i = 0; i < len; ++i)
        for (int c = j; c < n; ++c) R(j + i, c) -= tau * v[i] * w[c];
    return true;
}

template <class T>
bool XMat<T>::SolveLeastSquares(const XVec<T>& b, XVec<T>& x) const noexcept
{
    // The reflections of QRDecompose, applied to b instead of being gathered
    // into Q: c = Q^T b without the m x m matrix.
    const int m = m_nRows, n = m_nCols;
    // A wide system has no unique solution and is refused.
    if (n > m) return false;
    XMat r;
    XVec<T> c, v(m), w(m > n ? m : n);
    if (!r.Copy(m_pData, m, n) || !c.Copy(b.GetData(), m) || v.GetSize() != m || w.GetSize() < m) return false;
    for (int j = 0; j < n; ++j) {
        T tau;
        if (!Reflect(r, j, v, w, tau)) continue;
        T s = T(0);
        for (int i = 0; i < m - j; ++i) s += v[i] * c[j + i];
        for (int i = 0; i < m - j; ++i) c[j + i] -= tau * v[i] * s;
    }
    if (DiagonalHasZero(r, n)) return false;
    // The first n elements of c fix x; the rest hold the residual. Example: A = (3,4)^T, b =
    // (5,10) gives c = (-11, 2) and r = -5, so x = 2.2 with residual length 2.
    return r.SolveUpper(c, x) && AllFinite(x);
}

// Row i receives the old row pivots[i], the convention of LUDecompose. An index out of range
// leaves the matrix unchanged without notice, and a repeated index duplicates a row.
template <class T>
void XMat<T>::PermuteRows(const XVec<int>& pivots) noexcept
{
    const int m = m_nRows;
    if (pivots.GetSize() != m || m < 1) return;
    for (int i = 0; i < m; ++i)
        if (pivots[i] < 0 || pivots[i] >= m) return;
    XMat c(*this);
    if (c.m_nRows != m) return;
    for (int i = 0; i < m; ++i) XMatDetail::CopyElements(GetRow(i), c.GetRow(pivots[i]), m_nCols);
}

// Double only, tested inside rather than by a constraint: clang 14
// instantiates constrained members in the explicit instantiation of
// XMat<float> below.
template <class T>
bool XMat<T>::NullVector(XVec<double>& x) const noexcept
{
    if constexpr (std::is_same_v<T, double>) {
        XMat u, vt;
        XVec<double> w;
        if (!SVD(u, w, vt)) return false;
        // Relies on SVD returning a complete vt whose last row belongs to the smallest singular
        // value.
        return x.Copy(vt.GetRow(vt.m_nRows - 1), vt.m_nCols);
    } else {
        return false;
    }
}

// Cyclic Jacobi for a symmetric matrix. It reads and destroys the part above the diagonal. d
// receives the eigenvalues unsorted and the columns of V the eigenvectors; SortEigen orders them.
// Returns the number of rotations, also when kMaxSweeps ends the loop, or -1 for bad input.
template <class T>
int XMat<T>::JacobiEigen(XVec<T>& d, XMat& V) noexcept
{
    constexpr int kMaxSweeps = 100;
    const int n = m_nRows;
    if (!IsSquare() || n < 1 || &V == this) return -1;
    XVec<T> b(n), z(n);
    if (b.GetSize() != n || z.GetSize() != n || !d.Alloc(n) || !V.Alloc(n, n)) return -1;
    XMat& a = *this;
    V.SetIdentity();
    for (int p = 0; p < n; ++p) {
        // b keeps the diagonal as of the start of the sweep and z sums its changes, so that d can
        // be rebuilt once a sweep with less accumulated rounding.
        b[p] = d[p] = a(p, p);
        z[p] = T(0);
    }
    int nrot = 0;
    auto rotate = [](XMat& m, int i, int j, int k, int l, T s, T tau) {
        const T g = m(i, j), h = m(k, l);
        m(i, j) = g - s * (h + g * tau);
        m(k, l) = h + s * (g - h * tau);
    };
    for (int sweep = 1; sweep <= kMaxSweeps; ++sweep) {
        T sm = T(0);
        for (int p = 0; p < n - 1; ++p)
            for (int q = p + 1; q < n; ++q) sm += std::fabs(a(p, q));
        if (sm == T(0)) return nrot;
        // The first three sweeps skip small elements and spend rotations on the large ones; later
        // sweeps take any nonzero element.
        const T tresh = sweep < 4 ? T(0.2) * sm / T(n * n) : T(0);
        for (int p = 0; p < n - 1; ++p) {
            for (int q = p + 1; q < n; ++q) {
                const T g = T(100) * std::fabs(a(p, q));
                // After four sweeps an element that would not alter either diagonal value even at
                // 100 times its size is dropped without a rotation.
                if (sweep > 4 && std::fabs(d[p]) + g == std::fabs(d[p]) && std::fabs(d[q]) + g == std::fabs(d[q])) {
                    a(p, q) = T(0);
                } else if (std::fabs(a(p, q)) > tresh) {
                    T h = d[q] - d[p];
                    T t;
                    if (std::fabs(h) + g == std::fabs(h)) {
                        t = a(p, q) / h;
                    } else {
                        const T theta = T(0.5) * h / a(p, q);
                        // Tangent of the smaller rotation angle, at most 45 degrees. Example:
                        // {{2,1},{1,2}} has theta 0 and t 1, which moves d from (2,2) to (1,3).
                        // The branch above avoids squaring a huge theta.
                        t = T(1) / (std::fabs(theta) + std::sqrt(T(1) + theta * theta));
                        if (theta < T(0)) t = -t;
                    }
                    const T c = T(1) / std::sqrt(T(1) + t * t), s = t * c, tau = s / (T(1) + c);
                    h = t * a(p, q);
                    z[p] -= h;
                    z[q] += h;
                    d[p] -= h;
                    d[q] += h;
                    a(p, q) = T(0);
                    // Three loops, for j before p, between p and q, and after q, keep the indices
                    // above the diagonal.
                    for (int j = 0; j < p; ++j) rotate(a, j, p, j, q, s, tau);
                    for (int j = p + 1; j < q; ++j) rotate(a, p, j, j, q, s, tau);
                    for (int j = q + 1; j < n; ++j) rotate(a, p, j, q, j, s, tau);
                    for (int j = 0; j < n; ++j) rotate(V, j, p, j, q, s, tau);
                    ++nrot;
                }
            }
        }
        for (int p = 0; p < n; ++p) {
            b[p] += z[p];
            d[p] = b[p];
            z[p] = T(0);
        }
    }
    return nrot;
}

// Selection sort into descending order; the columns of V move along when V has n columns,
// otherwise d alone is sorted.
template <class T>
void XMat<T>::SortEigen(XVec<T>& d, XMat& V) noexcept
{
    const int n = d.GetSize();
    const bool withV = V.m_nCols == n && V.m_nRows > 0;
    for (int i = 0; i < n - 1; ++i) {
        int k = i;
        T p = d[i];
        for (int j = i + 1; j < n; ++j) {
            if (d[j] >= p) {
                k = j;
                p = d[j];
            }
        }
        if (k == i) continue;
        d[k] = d[i];
        d[i] = p;
        if (withV)
            for (int r = 0; r < V.m_nRows; ++r) std::swap(V(r, i), V(r, k));
    }
}

template <class T>
T XMat<T>::Norm() const noexcept
{
    T s = T(0);
    for (int64_t k = 0; k < Count(); ++k) s += Sqr(m_pData[k]);
    return std::sqrt(s);
}

// Bounds are inclusive, may come in either order and are clipped to the matrix. On a 4 x 4 matrix,
// rows 5 and 2 become 2..3. A range wholly outside gives an empty matrix.
template <class T>
XMat<T> XMat<T>::SubMatrix(int r0, int r1, int c0, int c1) const noexcept
{
    if (m_nRows < 1 || m_nCols < 1 || m_pData == nullptr) return XMat();
    if (r0 > r1) std::swap(r0, r1);
    if (c0 > c1) std::swap(c0, c1);
    r0 = std::max(r0, 0);
    c0 = std::max(c0, 0);
    r1 = std::min(r1, m_nRows - 1);
    c1 = std::min(c1, m_nCols - 1);
    XMat s;
    if (r0 > r1 || c0 > c1 || !s.Alloc(r1 - r0 + 1, c1 - c0 + 1)) return XMat();
    for (int i = r0; i <= r1; ++i) XMatDetail::CopyElements(s.GetRow(i - r0), GetRow(i) + c0, c1 - c0 + 1);
    return s;
}

template <class T>
XMat<T> XMat<T>::Scale(T s) const noexcept
{
    XMat r;
    if (!r.Alloc(m_nRows, m_nCols)) return XMat();
    for (int64_t k = 0; k < Count(); ++k) r.m_pData[k] = m_pData[k] * s;
    return r;
}

// Differing shapes or no memory give an empty matrix, so callers have to check the size of the
// result.
template <class T>
XMat<T> XMat<T>::operator-(const XMat& b) const noexcept
{
    XMat r;
    if (m_nRows != b.m_nRows || m_nCols != b.m_nCols || !r.Alloc(m_nRows, m_nCols)) return XMat();
    for (int64_t k = 0; k < Count(); ++k) r.m_pData[k] = m_pData[k] - b.m_pData[k];
    return r;
}

// The bodies above are defined in this source file, so another element type would need its own
// line here to use them.
template class XMat<float>;
template class XMat<double>;

}  // namespace Veltrane::QOV
