#pragma once
// Numeric helpers of the warping toolkit: sample sequences and grids, table
// interpolation, the pseudo-inverse, the upper envelope and the parabolic peak.

#include "foundation/QOVDefs.h"
#include "geodesy/XMat.h"

namespace Veltrane::QOV::MT {

/// out[i] = start + i * step, i < n; false when out cannot hold n.
QOV_API bool LinSpace(int n, double start, double step, XVec<double>& out) noexcept;

/// X[r * cols + c] = x0 + c * dx, Y[r * cols + c] = y0 + r * dy; false when
/// either cannot be allocated or a size is negative.
QOV_API bool MeshGrid(double x0, double y0, double dx, double dy, int cols, int rows, XVec<double>& X,
                      XVec<double>& Y) noexcept;

/// Bisection in ascending values: the index of an equal value (found true),
/// else the index of the first greater one (0 below the first, n above the
/// last; found false). 0 for n < 1 or null values.
template <class T>
int BracketSearch(const T* values, int n, T value, bool& found) noexcept;

/// Linear interpolation of the table (x ascending, y as long) at xq, on the
/// interval [x(i-1), x(i)] that holds it; y[0] below the first sample and
/// y[n-1] beyond the last. NAN_REAL64 (float: NAN_REAL32) for an empty table
/// or sizes that differ.
template <class T>
T Interp1(const XVec<T>& x, const XVec<T>& y, T xq) noexcept;

/// A (m x n) becomes its n x m pseudo-inverse V S+ U^T; singular values at or
/// below 1e-10 count as 0. A 1 x 1 matrix a becomes 1 / a. False, A
/// unchanged, for a 1 x 1 zero, all singular values 0, an empty matrix or a
/// failed decomposition. The float form works on a double copy.
QOV_API bool PseudoInverse(XMat<double>& a) noexcept;
QOV_API bool PseudoInverse(XMat<float>& a) noexcept;

/// Upper hull of the curve (x ascending) in windows of maxGap: from each hull
/// point the next is the point of steepest chord among those up to the first
/// at least maxGap away; points between are lifted onto the chord. Points
/// sharing the window start's x take no part in the choice. False for n < 2
/// or a null array.
template <class T>
bool UpperEnvelope(const T* y, T* out, int n, const T* x, T maxGap) noexcept;
/// The same on vectors, n from x; out is allocated to n. False also when y
/// is shorter than x.
template <class T>
bool UpperEnvelope(const XVec<T>& y, XVec<T>& out, const XVec<T>& x, T maxGap) noexcept;

/// Vertex of the parabola through (-1, yPrev), (0, y0), (1, yNext): returns
/// its offset and writes its value to peak. Three samples on a line (no
/// curvature) give offset 0 and peak y0.
QOV_API double ParabolicPeak(double yPrev, double y0, double yNext, double& peak) noexcept;

}  // namespace Veltrane::QOV::MT
