#pragma once
// XVec<T> and XMat<T>: dense vector and row-major matrix that own their buffer
// or look at memory owned elsewhere; XMat2x2/3x3/3x4/4x4 fixed-shape forms.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace Veltrane::QOV {

class XAlglibArray2D;  // 1-based real array of the ALGLIB adapter (warp/XAlglibArray.h)

namespace XMatDetail {

/// The most elements one buffer may hold: the count is a 32-bit signed int and
/// the byte size must fit in 32 bits.
template <class T>
constexpr int64_t MaxElements() noexcept
{
    return std::min<int64_t>(std::numeric_limits<int32_t>::max(),
                             static_cast<int64_t>(std::numeric_limits<uint32_t>::max() / sizeof(T)));
}

/// New buffer of n value-initialised elements, or null when n is beyond
/// MaxElements or memory runs out.
template <class T>
T* NewBuffer(int64_t n) noexcept
{
    if (n <= 0 || n > MaxElements<T>()) return nullptr;
    return new (std::nothrow) T[static_cast<size_t>(n)]();
}

/// Copies n elements; the ranges may overlap.
template <class T>
void CopyElements(T* dst, const T* src, int64_t n) noexcept
{
    if (n <= 0 || dst == src) return;
    if constexpr (std::is_trivially_copyable_v<T>) {
        std::memmove(static_cast<void*>(dst), static_cast<const void*>(src), static_cast<size_t>(n) * sizeof(T));
    } else if (dst < src) {
        std::copy(src, src + n, dst);
    } else {
        std::copy_backward(src, src + n, dst + n);
    }
}

template <class T>
using Real = std::conditional_t<std::is_floating_point_v<T>, T, double>;

}  // namespace XMatDetail

/// Dense vector of T: data, size, capacity (elements allocated; 0 = owns no
/// buffer). Capacity 0 with a positive size is a borrowed view: read and
/// written, never freed or grown. Not thread-safe; no bounds checks on access.
template <class T>
class XVec {
public:
    XVec() noexcept = default;
    /// Alloc(n); an empty vector when that fails. Elements are not meant to be read before set.
    explicit XVec(int n) noexcept { Alloc(n); }
    /// An owned copy of the source's elements (empty when allocation fails).
    XVec(const XVec& o) noexcept
    {
        if (Alloc(o.m_nSize)) XMatDetail::CopyElements(m_pData, o.m_pData, m_nSize);
    }
    /// Takes over the source's buffer or view; the source becomes empty.
    XVec(XVec&& o) noexcept
        : m_pData(std::exchange(o.m_pData, nullptr)), m_nSize(std::exchange(o.m_nSize, 0)),
          m_nCapacity(std::exchange(o.m_nCapacity, 0)) {}
    ~XVec() { Free(); }

    /// Alloc to the source's size, then copies its elements (into a borrowed
    /// view too, when it is large enough); self-assignment changes nothing.
    XVec& operator=(const XVec& o) noexcept
    {
        if (this != &o && Alloc(o.m_nSize)) XMatDetail::CopyElements(m_pData, o.m_pData, m_nSize);
        return *this;
    }
    /// Takes over the source's buffer, except into a borrowed view, which is
    /// written as by the copy assignment.
    XVec& operator=(XVec&& o) noexcept
    {
        if (IsBorrowed()) return *this = static_cast<const XVec&>(o);
        if (this != &o) {
            Free();
            m_pData = std::exchange(o.m_pData, nullptr);
            m_nSize = std::exchange(o.m_nSize, 0);
            m_nCapacity = std::exchange(o.m_nCapacity, 0);
        }
        return *this;
    }

    /// Releases an owned buffer (a borrowed one is only forgotten); all fields 0.
    void Free() noexcept
    {
        if (m_nCapacity > 0 && m_pData != nullptr) delete[] m_pData;
        m_pData = nullptr;
        m_nSize = 0;
        m_nCapacity = 0;
    }

    /// Gives the vector n elements. A borrowed view only shrinks or keeps its
    /// size (false when n exceeds it, nothing changed); an owned buffer is
    /// reused when its capacity suffices, otherwise it is freed and n new
    /// elements are allocated (false and empty when that fails). Old elements
    /// are not kept on reallocation. A negative n fails with nothing changed.
    bool Alloc(int n) noexcept
    {
        if (n < 0) return false;
        if (IsBorrowed()) {
            if (m_nSize < n) return false;
            m_nSize = n;
            return true;
        }
        if (m_nCapacity < n) {
            Free();
            T* p = XMatDetail::NewBuffer<T>(n);
            if (p == nullptr) return false;
            m_pData = p;
            m_nCapacity = n;
        }
        m_nSize = n;
        return true;
    }

    /// Alloc(n), then copies n elements from pData; false (nothing copied) when
    /// Alloc fails or pData is null with n > 0.
    bool Copy(const T* pData, int n) noexcept
    {
        if (pData == nullptr && n > 0) return false;
        if (!Alloc(n)) return false;
        XMatDetail::CopyElements(m_pData, pData, n);
        return true;
    }

    /// Makes the vector a view of n elements at pData, owned by the caller
    /// (after freeing an owned buffer). False, and empty, for a null pointer or
    /// n < 1.
    bool Borrow(T* pData, int n) noexcept
    {
        Free();
        if (pData == nullptr || n < 1) return false;
        m_pData = pData;
        m_nSize = n;
        return true;
    }

    int GetSize() const noexcept { return m_nSize; }
    int GetCapacity() const noexcept { return m_nCapacity; }
    T* GetData() noexcept { return m_pData; }
    const T* GetData() const noexcept { return m_pData; }
    bool IsBorrowed() const noexcept { return m_nCapacity == 0 && m_nSize > 0; }
    T& operator[](int i) noexcept { return m_pData[i]; }
    const T& operator[](int i) const noexcept { return m_pData[i]; }

    /// Every element T{} (0); nothing when there is no buffer.
    void SetZero() noexcept
    {
        if (m_pData != nullptr) std::fill(m_pData, m_pData + m_nSize, T{});
    }

    /// Square root of the sum of squares; 0 for an empty vector.
    XMatDetail::Real<T> Norm() const noexcept
    {
        XMatDetail::Real<T> sum = 0;
        for (int i = 0; i < m_nSize; ++i) sum += XMatDetail::Real<T>(m_pData[i]) * m_pData[i];
        return std::sqrt(sum);
    }

private:
    T* m_pData = nullptr;
    int32_t m_nSize = 0;
    int32_t m_nCapacity = 0;
};

/// Dense row-major matrix of T: element (i, j) is data[i * cols + j]. Fields:
/// data, rows, cols, capacity (elements allocated; 0 = owns no buffer).
/// Capacity 0 with rows and cols above 0 is a borrowed view: read and written,
/// never freed or grown. Not thread-safe; no bounds checks on element access.
template <class T>
class XMat {
public:
    XMat() noexcept = default;
    /// Alloc(nRSize, nCSize); an empty matrix when that fails.
    XMat(int nRSize, int nCSize) noexcept { Alloc(nRSize, nCSize); }
    /// An owned copy of the source's shape and elements (empty when allocation fails).
    XMat(const XMat& o) noexcept
    {
        if (Alloc(o.m_nRows, o.m_nCols)) XMatDetail::CopyElements(m_pData, o.m_pData, Count());
    }
    /// Takes over the source's buffer or view; the source becomes empty.
    XMat(XMat&& o) noexcept
        : m_pData(std::exchange(o.m_pData, nullptr)), m_nRows(std::exchange(o.m_nRows, 0)),
          m_nCols(std::exchange(o.m_nCols, 0)), m_nCapacity(std::exchange(o.m_nCapacity, 0)) {}
    ~XMat() { Free(); }

    /// Alloc to the source's shape, then copies its elements (into a borrowed
    /// view too, when it is large enough); self-assignment changes nothing.
    XMat& operator=(const XMat& o) noexcept
    {
        if (this != &o && Alloc(o.m_nRows, o.m_nCols)) XMatDetail::CopyElements(m_pData, o.m_pData, Count());
        return *this;
    }
    /// Takes over the source's buffer, except into a borrowed view, which is
    /// written as by the copy assignment.
    XMat& operator=(XMat&& o) noexcept
    {
        if (IsBorrowed()) return *this = static_cast<const XMat&>(o);
        if (this != &o) {
            Free();
            m_pData = std::exchange(o.m_pData, nullptr);
            m_nRows = std::exchange(o.m_nRows, 0);
            m_nCols = std::exchange(o.m_nCols, 0);
            m_nCapacity = std::exchange(o.m_nCapacity, 0);
        }
        return *this;
    }

    /// Releases an owned buffer (a borrowed one is only forgotten); all four fields 0.
    void Free() noexcept
    {
        if (m_nCapacity > 0 && m_pData != nullptr) delete[] m_pData;
        m_pData = nullptr;
        m_nRows = 0;
        m_nCols = 0;
        m_nCapacity = 0;
    }

    /// Gives the matrix the shape nRSize x nCSize. A borrowed view accepts any
    /// shape of at most its current element count (false otherwise, nothing
    /// changed). Otherwise a buffer whose capacity suffices is kept as it is (it
    /// never shrinks); a smaller one is freed and exactly nRSize * nCSize new
    /// elements are allocated, failing (false, matrix empty) when memory runs
    /// out or the count exceeds 2^31 - 1 elements or 2^32 - 1 bytes. Old
    /// elements are not kept on reallocation. Negative sizes fail, nothing changed.
    bool Alloc(int nRSize, int nCSize) noexcept
    {
        if (nRSize < 0 || nCSize < 0) return false;
        const int64_t n = static_cast<int64_t>(nRSize) * nCSize;  // cannot overflow in 64 bits
        if (IsBorrowed()) {
            if (Count() < n) return false;
        } else if (m_nCapacity < n) {
            Free();
            T* p = XMatDetail::NewBuffer<T>(n);
            if (p == nullptr) return false;
            m_pData = p;
            m_nCapacity = static_cast<int32_t>(n);
        }
        m_nRows = nRSize;
        m_nCols = nCSize;
        return true;
    }

    /// Alloc, then copies nRSize * nCSize elements from pData; false (nothing
    /// copied) when Alloc fails or pData is null with elements to copy.
    bool Copy(const T* pData, int nRSize, int nCSize) noexcept
    {
        if (pData == nullptr && nRSize > 0 && nCSize > 0) return false;
        if (!Alloc(nRSize, nCSize)) return false;
        XMatDetail::CopyElements(m_pData, pData, Count());
        return true;
    }

    /// Makes the matrix a view of nRSize x nCSize elements at pData, owned by
    /// the caller (after freeing an owned buffer). False, and empty, for a null
    /// pointer or a size below 1.
    bool Borrow(T* pData, int nRSize, int nCSize) noexcept
    {
        Free();
        if (pData == nullptr || nRSize < 1 || nCSize < 1) return false;
        m_pData = pData;
        m_nRows = nRSize;
        m_nCols = nCSize;
        return true;
    }

    /// Takes ownership of an array of n elements as a 1 x n matrix (an owned
    /// buffer is freed first). False, matrix empty, for a null array or n < 1.
    bool Attach(std::unique_ptr<T[]> pData, int n) noexcept
    {
        Free();
        if (!pData || n < 1) return false;
        m_pData = pData.release();
        m_nRows = 1;
        m_nCols = n;
        m_nCapacity = n;
        return true;
    }

    /// Changes the shape keeping the elements when nRSize * nCSize equals the
    /// current element count; false without data or when the counts differ.
    bool Reshape(int nRSize, int nCSize) noexcept
    {
        if (m_pData == nullptr) return false;
        if (nRSize == m_nRows && nCSize == m_nCols) return true;
        if (nRSize < 0 || nCSize < 0 || static_cast<int64_t>(nRSize) * nCSize != Count()) return false;
        m_nRows = nRSize;
        m_nCols = nCSize;
        return true;
    }

    int GetRSize() const noexcept { return m_nRows; }
    int GetCSize() const noexcept { return m_nCols; }
    int GetCapacity() const noexcept { return m_nCapacity; }
    T* GetData() noexcept { return m_pData; }
    const T* GetData() const noexcept { return m_pData; }
    /// Start of row i.
    T* GetRow(int i) noexcept { return m_pData + static_cast<int64_t>(i) * m_nCols; }
    const T* GetRow(int i) const noexcept { return m_pData + static_cast<int64_t>(i) * m_nCols; }
    T& operator()(int i, int j) noexcept { return m_pData[static_cast<int64_t>(i) * m_nCols + j]; }
    const T& operator()(int i, int j) const noexcept { return m_pData[static_cast<int64_t>(i) * m_nCols + j]; }
    bool IsSquare() const noexcept { return m_nRows == m_nCols; }
    bool IsBorrowed() const noexcept { return m_nCapacity == 0 && m_nRows > 0 && m_nCols > 0; }

    /// Every element T{} (0); nothing when there is no buffer.
    void SetZero() noexcept
    {
        if (m_pData != nullptr) std::fill(m_pData, m_pData + Count(), T{});
    }
    void Zero() noexcept { SetZero(); }

    /// A square matrix becomes the identity; any other is left unchanged.
    void SetIdentity() noexcept
    {
        if (!IsSquare() || m_pData == nullptr) return;
        SetZero();
        for (int i = 0; i < m_nRows; ++i) (*this)(i, i) = T(1);
    }

    /// A new matrix of the same shape with every element negated (empty when
    /// allocation fails).
    XMat operator-() const noexcept
    {
        XMat r;
        if (!r.Alloc(m_nRows, m_nCols)) return XMat();
        for (int64_t k = 0; k < Count(); ++k) r.m_pData[k] = -m_pData[k];
        return r;
    }

    /// The matrix becomes its transpose (cols x rows), in its own buffer.
    /// False, nothing changed, when the working copy cannot be allocated.
    bool Transpose() noexcept
    {
        if (m_nRows == m_nCols) {
            for (int i = 0; i < m_nRows; ++i)
                for (int j = i + 1; j < m_nCols; ++j) std::swap((*this)(i, j), (*this)(j, i));
            return true;
        }
        XMat t = TransposedCopy();
        if (t.Count() != Count()) return false;
        XMatDetail::CopyElements(m_pData, t.m_pData, Count());
        std::swap(m_nRows, m_nCols);
        return true;
    }

    /// A new matrix holding the transpose (empty when allocation fails).
    XMat TransposedCopy() const noexcept
    {
        XMat t;
        if (!t.Alloc(m_nCols, m_nRows)) return XMat();
        for (int i = 0; i < m_nRows; ++i)
            for (int j = 0; j < m_nCols; ++j) t(j, i) = (*this)(i, j);
        return t;
    }

    /// Matrix product, rows of this x cols of b, summed in increasing k. Empty
    /// when the inner sizes differ or allocation fails.
    XMat operator*(const XMat& b) const noexcept
    {
        XMat r;
        if (m_nCols != b.m_nRows || !r.Alloc(m_nRows, b.m_nCols)) return XMat();
        for (int i = 0; i < m_nRows; ++i) {
            for (int j = 0; j < b.m_nCols; ++j) {
                T sum = T(0);
                for (int k = 0; k < m_nCols; ++k) sum += (*this)(i, k) * b(k, j);
                r(i, j) = sum;
            }
        }
        return r;
    }

    /// Matrix times column vector, rows elements summed in increasing j. Empty
    /// when cols differs from the vector's size or allocation fails.
    XVec<T> operator*(const XVec<T>& v) const noexcept
    {
        XVec<T> r;
        if (m_nCols != v.GetSize() || !r.Alloc(m_nRows)) return XVec<T>();
        for (int i = 0; i < m_nRows; ++i) {
            T sum = T(0);
            for (int j = 0; j < m_nCols; ++j) sum += (*this)(i, j) * v[j];
            r[i] = sum;
        }
        return r;
    }

    /// Replaces a square matrix by its inverse (Gauss-Jordan elimination after
    /// a pivot repair pass that adds rows, pivot threshold 1e-15) and returns
    /// the determinant. Returns 0 with the matrix unchanged when it is not
    /// square, numerically singular, or working memory runs out; a 0 x 0
    /// matrix gives 1.
    double Inverse() noexcept
        requires std::is_floating_point_v<T>;

    // Linear algebra of float and double matrices. Declared here, defined and
    // instantiated (T = float, double) in the warp module, which alone sees
    // ALGLIB. None keeps state; any thread. Output matrices and vectors are
    // (re)allocated with Alloc; a failure leaves outputs already written.

    /// Solves A x = b (b: rows entries). rows > cols: least squares by QR;
    /// rows < cols: false. Square: triangular substitution, then Cholesky for
    /// a symmetric matrix, else LU with partial pivoting. False as well for a
    /// zero pivot or diagonal, a non-finite component of x, or no memory.
    [[nodiscard]] bool Solve(const XVec<T>& b, XVec<T>& x) const noexcept;
    /// 2 x 2 by Cramer's rule into x, which must already hold 2 entries; false
    /// (x untouched) when |det| <= 1e-307 (float: 1e-37) or shapes differ.
    [[nodiscard]] bool SolveCramer2x2(const XVec<T>& b, XVec<T>& x) const noexcept;
    /// 3 x 3 by Cramer's rule; as SolveCramer2x2.
    [[nodiscard]] bool SolveCramer3x3(const XVec<T>& b, XVec<T>& x) const noexcept;
    /// Square and every element below the diagonal exactly 0.
    bool IsUpperTriangular() const noexcept;
    /// Square and every element above the diagonal exactly 0.
    bool IsLowerTriangular() const noexcept;
    /// Square and a(i, j) == a(j, i) exactly.
    bool IsSymmetric() const noexcept;
    /// Forward substitution over the leading cols x cols block (no test of
    /// the diagonal); x gets cols entries. False when b is shorter or x
    /// cannot be allocated.
    bool SolveLower(const XVec<T>& b, XVec<T>& x) const noexcept;
    /// Back substitution over the leading cols x cols block; only the first
    /// cols entries of b are read. As SolveLower.
    bool SolveUpper(const XVec<T>& b, XVec<T>& x) const noexcept;
    /// Gauss-Jordan elimination with full pivoting: a (n x n) becomes its
    /// inverse and b (n x m) the solutions of a X = b. 1 on success, -1 when
    /// singular or the shapes do not fit.
    static int GaussJordan(XMat& a, XMat& b) noexcept;
    /// A = L L^T from the upper triangle of A; L lower triangular. False when
    /// not square, not positive definite, or no memory.
    [[nodiscard]] bool Cholesky(XMat& L) const noexcept;
    /// P A = L U (Doolittle, partial pivoting, the first largest |a| wins);
    /// pivots[i] is the original row at position i. A zero column is skipped.
    /// False when not square or no memory.
    [[nodiscard]] bool LUDecompose(XMat& L, XMat& U, XVec<int>& pivots) const noexcept;
    /// Called on L: solves L U x = P b with the pivots of LUDecompose.
    bool LUSolve(const XMat& U, const XVec<int>& pivots, const XVec<T>& b, XVec<T>& x) const noexcept;
    /// Householder A = Q R: Q rows x rows orthogonal, R rows x cols upper
    /// triangular. False when cols > rows or no memory.
    [[nodiscard]] bool QRDecompose(XMat& Q, XMat& R) const noexcept;
    /// New row i = old row pivots[i], when the pivot count equals the row
    /// count (and every pivot is a row index); otherwise nothing changes.
    void PermuteRows(const XVec<int>& pivots) noexcept;
    /// A = U diag(W) VT through ALGLIB: U rows x rows, W min(rows, cols)
    /// singular values descending, VT cols x cols. False when ALGLIB or a copy fails.
    [[nodiscard]] bool SVD(XMat& U, XVec<double>& W, XMat& VT) const noexcept
        requires std::is_same_v<T, double>;
    /// The last row of VT of the SVD: the right singular vector of the
    /// smallest singular value (unit length). False when the SVD fails, and
    /// for every element type but double.
    [[nodiscard]] bool NullVector(XVec<double>& x) const noexcept;
    /// A = L Q through ALGLIB: L rows x cols lower trapezoidal, Q cols x cols
    /// orthogonal. False when ALGLIB or a copy fails.
    [[nodiscard]] bool LQDecompose(XMat& L, XMat& Q) const noexcept;
    /// Cyclic Jacobi on a symmetric A: d its eigenvalues, V the eigenvectors
    /// in columns. Destroys the elements above the diagonal. Returns the
    /// number of rotations (also when 100 sweeps run out); -1 when not square
    /// or no memory.
    int JacobiEigen(XVec<T>& d, XMat& V) noexcept;
    /// Sorts eigenvalues descending (a later equal value wins) and swaps the
    /// columns of V along.
    static void SortEigen(XVec<T>& d, XMat& V) noexcept;
    /// Frobenius norm; 0 for an empty matrix.
    T Norm() const noexcept;
    /// Copy of rows r0..r1 and columns c0..c1, inclusive; negative starts
    /// become 0, ends past the matrix its last row or column, swapped bounds
    /// are exchanged. Empty for an empty matrix or no memory.
    XMat SubMatrix(int r0, int r1, int c0, int c1) const noexcept;
    /// Every element times s (empty when no memory).
    XMat Scale(T s) const noexcept;
    /// Element-wise difference; empty when the shapes differ or no memory.
    XMat operator-(const XMat& b) const noexcept;
    /// Alloc to the array's shape and copy it (float narrows); false when
    /// that fails.
    bool FromArray2D(const XAlglibArray2D& a) noexcept;
    /// The array takes this matrix's shape and elements; false when it cannot.
    bool ToArray2D(XAlglibArray2D& a) const noexcept;

private:
    int64_t Count() const noexcept { return static_cast<int64_t>(m_nRows) * m_nCols; }
    /// One Householder step of QRDecompose on column j of R (v, w scratch);
    /// false when the column below j is zero.
    static bool Reflect(XMat& R, int j, XVec<T>& v, XVec<T>& w, T& tau) noexcept;
    /// Least squares for rows > cols by the reflections of QRDecompose.
    bool SolveLeastSquares(const XVec<T>& b, XVec<T>& x) const noexcept;

    T* m_pData = nullptr;
    int32_t m_nRows = 0;
    int32_t m_nCols = 0;
    int32_t m_nCapacity = 0;
};

template <class T>
double XMat<T>::Inverse() noexcept
    requires std::is_floating_point_v<T>
{
    constexpr T kPivotMin = T(1e-15);
    if (m_nRows != m_nCols) return 0.0;
    const int n = m_nRows;
    if (n == 0) return 1.0;

    XMat a(*this), inv(n, n);
    if (a.GetRSize() != n || inv.GetRSize() != n) return 0.0;
    inv.SetIdentity();

    // Rows are added into a missing pivot, never exchanged, so the determinant
    // is just the product of the pivots below.
    for (int k = 0; k < n; ++k) {
        if (std::fabs(a(k, k)) < kPivotMin) {
            for (int r = 0; r < n; ++r) {
                if (std::fabs(a(r, k)) > kPivotMin) {
                    for (int j = 0; j < n; ++j) {
                        a(k, j) += a(r, j);
                        inv(k, j) += inv(r, j);
                    }
                    break;
                }
            }
            if (std::fabs(a(k, k)) < kPivotMin) return 0.0;
        }
    }

    double det = 1.0;
    for (int k = 0; k < n; ++k) {
        // Elimination can empty a pivot the repair pass had filled; a later row
        // (zero left of column k) added in keeps the determinant, so a regular
        // matrix is never reported singular.
        if (std::fabs(a(k, k)) < kPivotMin) {
            for (int r = k + 1; r < n; ++r) {
                if (std::fabs(a(r, k)) > kPivotMin) {
                    for (int j = 0; j < n; ++j) {
                        a(k, j) += a(r, j);
                        inv(k, j) += inv(r, j);
                    }
                    break;
                }
            }
        }
        const T p = a(k, k);
        if (std::fabs(p) < kPivotMin) return 0.0;
        if (p != T(1)) {
            det *= p;
            for (int j = 0; j < n; ++j) {
                a(k, j) /= p;
                inv(k, j) /= p;
            }
        }
        for (int i = 0; i < n; ++i) {
            if (i == k) continue;
            const T f = a(i, k);
            if (f == T(0)) continue;
            for (int j = 0; j < n; ++j) {
                a(i, j) -= f * a(k, j);
                inv(i, j) -= f * inv(k, j);
            }
        }
    }

    XMatDetail::CopyElements(m_pData, inv.m_pData, Count());
    return det;
}

/// Fixed-shape forms: the default constructor allocates the shape (elements
/// not meant to be read before set); otherwise exactly an XMat<T>.
template <class T>
class XMat2x2 : public XMat<T> {
public:
    XMat2x2() noexcept : XMat<T>(2, 2) {}
    XMat2x2(const XMat<T>& m) noexcept : XMat<T>(m) {}
    XMat2x2(XMat<T>&& m) noexcept : XMat<T>(std::move(m)) {}
    using XMat<T>::operator=;
};

template <class T>
class XMat3x3 : public XMat<T> {
public:
    XMat3x3() noexcept : XMat<T>(3, 3) {}
    XMat3x3(const XMat<T>& m) noexcept : XMat<T>(m) {}
    XMat3x3(XMat<T>&& m) noexcept : XMat<T>(std::move(m)) {}
    using XMat<T>::operator=;
};

template <class T>
class XMat3x4 : public XMat<T> {
public:
    XMat3x4() noexcept : XMat<T>(3, 4) {}
    XMat3x4(const XMat<T>& m) noexcept : XMat<T>(m) {}
    XMat3x4(XMat<T>&& m) noexcept : XMat<T>(std::move(m)) {}
    using XMat<T>::operator=;
};

template <class T>
class XMat4x4 : public XMat<T> {
public:
    XMat4x4() noexcept : XMat<T>(4, 4) {}
    XMat4x4(const XMat<T>& m) noexcept : XMat<T>(m) {}
    XMat4x4(XMat<T>&& m) noexcept : XMat<T>(std::move(m)) {}
    using XMat<T>::operator=;
};

static_assert(sizeof(XMat3x3<double>) == sizeof(XMat<double>));

}  // namespace Veltrane::QOV
