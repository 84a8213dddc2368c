// The ALGLIB adapter: the 1-based array and the matrix members that decompose
// through ALGLIB (SVD, LQ). ALGLIB reports faults by exceptions; each becomes
// a false result here.

#include "warp/XAlglibArray.h"

#include "geodesy/XMat.h"

#include <ap.h>
#include <linalg.h>

namespace Veltrane::QOV {

// Carries matrices between XMat, which counts from 0, and ALGLIB, and runs two decompositions on
// them. SVD and LQDecompose copy the matrix with ToArray2D, let ALGLIB work on the copy through
// Native, and bring the factors back with FromArray2D. The array object is created here and lives
// as long as its wrapper, so Native has an object to refer to even before SetSize.
XAlglibArray2D::XAlglibArray2D() : m_pArray(std::make_unique<alglib::real_2d_array>()) {}

// Defined here because unique_ptr needs the complete real_2d_array to delete it, and the header
// just declares that type.
XAlglibArray2D::~XAlglibArray2D() = default;

bool XAlglibArray2D::SetSize(int rows, int cols) noexcept
{
    try {
        if (rows < 1 || cols < 1) {
            m_pArray->setlength(0, 0);
            return false;
        }
        m_pArray->setlength(rows, cols);
        return true;
    } catch (...) {
        return false;
    }
}

int XAlglibArray2D::GetRows() const noexcept
{
    return static_cast<int>(m_pArray->rows());
}

int XAlglibArray2D::GetCols() const noexcept
{
    return static_cast<int>(m_pArray->cols());
}

double& XAlglibArray2D::operator()(int i, int j) noexcept
{
    // Shifts to ALGLIB's 0-based indices: (1, 1) is [0][0].
    return (*m_pArray)[i - 1][j - 1];
}

double XAlglibArray2D::operator()(int i, int j) const noexcept
{
    return (*m_pArray)[i - 1][j - 1];
}

template <class T>
bool XMat<T>::FromArray2D(const XAlglibArray2D& a) noexcept
{
    const int m = a.GetRows(), n = a.GetCols();
    if (m < 1 || n < 1 || !Alloc(m, n)) return false;
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < n; ++j) (*this)(i, j) = static_cast<T>(a(i + 1, j + 1));
    return true;
}

template <class T>
bool XMat<T>::ToArray2D(XAlglibArray2D& a) const noexcept
{
    if (m_nRows < 1 || m_nCols < 1 || m_pData == nullptr || !a.SetSize(m_nRows, m_nCols)) return false;
    for (int i = 0; i < m_nRows; ++i)
        for (int j = 0; j < m_nCols; ++j) a(i + 1, j + 1) = static_cast<double>((*this)(i, j));
    return true;
}

template <class T>
bool XMat<T>::SVD(XMat& U, XVec<double>& W, XMat& VT) const noexcept
    requires std::is_same_v<T, double>
{
    XAlglibArray2D a, u, vt;
    if (!ToArray2D(a)) return false;
    try {
        alglib::real_1d_array w;
        // Full U (m x m) and VT (n x n), with extra memory for speed.
        if (!alglib::rmatrixsvd(a.Native(), m_nRows, m_nCols, 2, 2, 2, w, u.Native(), vt.Native())) return false;
        // There are min(rows, columns) singular values, in descending order: 8 for an 8 x 9
        // matrix.
        const int k = static_cast<int>(w.length());
        if (!W.Alloc(k)) return false;
        for (int i = 0; i < k; ++i) W[i] = w[i];
    } catch (...) {
        return false;
    }
    return U.FromArray2D(u) && VT.FromArray2D(vt);
}

template <class T>
bool XMat<T>::LQDecompose(XMat& L, XMat& Q) const noexcept
{
    XAlglibArray2D a, l, q;
    if (!ToArray2D(a)) return false;
    try {
        alglib::real_1d_array tau;
        // Overwrites the copy with L and the reflectors of Q packed together, with their factors
        // in tau. Both unpack calls read this form, so this step has to come first. For a 3 x 5
        // matrix L comes out 3 x 5 and Q 5 x 5, as m_nCols rows of Q are asked for.
        alglib::rmatrixlq(a.Native(), m_nRows, m_nCols, tau);
        alglib::rmatrixlqunpackl(a.Native(), m_nRows, m_nCols, l.Native());
        alglib::rmatrixlqunpackq(a.Native(), m_nRows, m_nCols, tau, m_nCols, q.Native());
    } catch (...) {
        return false;
    }
    return L.FromArray2D(l) && Q.FromArray2D(q);
}

// The templates are defined in this file, so other sources can link just the instantiations
// listed. SVD has no float one because its requires clause admits double alone.
template bool XMat<double>::SVD(XMat&, XVec<double>&, XMat&) const noexcept;
template bool XMat<double>::LQDecompose(XMat&, XMat&) const noexcept;
template bool XMat<float>::LQDecompose(XMat&, XMat&) const noexcept;
template bool XMat<double>::FromArray2D(const XAlglibArray2D&) noexcept;
template bool XMat<float>::FromArray2D(const XAlglibArray2D&) noexcept;
template bool XMat<double>::ToArray2D(XAlglibArray2D&) const noexcept;
template bool XMat<float>::ToArray2D(XAlglibArray2D&) const noexcept;

}  // namespace Veltrane::QOV
