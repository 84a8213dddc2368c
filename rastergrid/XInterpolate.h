#pragma once
// Interpolation kernels: cubic convolution (a = -0.5), Gaussian weight, and
// bilinear, bicubic and one-dimensional cubic blends of sample blocks.
//
// Sample blocks are column-major: in an n x n block, element j x n + i is the
// sample at row offset i and column offset j (in a 2 x 2 block element 1 is
// the next row, element 2 the next column). All functions are pure.

#include "foundation/QOVDefs.h"

#include <complex>

namespace Veltrane::QOV::Xfn {

/// Cubic convolution weight W(x): 1.5|x|^3 - 2.5|x|^2 + 1 below 1,
/// -0.5|x|^3 + 2.5|x|^2 - 4|x| + 2 below 2, else 0.
QOV_API double CubicKernel(double x) noexcept;
/// The same with |x| and the result rounded to single precision.
QOV_API float CubicKernel(float x) noexcept;

/// exp(-(x^2 + y^2) / (2 sigma^2)) / (2 pi sigma^2).
QOV_API double GaussianKernel(double x, double y, double sigma) noexcept;
/// The same with the exponent argument and the result rounded to single precision.
QOV_API float GaussianKernel(float x, float y, float sigma) noexcept;

/// Bilinear blend of a 2 x 2 block at fractions dx (columns) and dy (rows).
QOV_API double BilinearInterpolate(const double* pBlock, double dx, double dy) noexcept;
/// The same blend on the block's four samples (s1 the next row, s2 the next
/// column), inline for typed loops; every caller gets the same operations in
/// the same order, so the same result to the bit.
inline double BilinearBlend(double s0, double s1, double s2, double s3, double dx, double dy) noexcept
{
    return s0 + (s2 - s0) * dx + (s1 - s0) * dy + (s0 - s2 - s1 + s3) * dx * dy;
}
/// The same on the real and imaginary parts.
QOV_API std::complex<double> BilinearInterpolateComplex(const std::complex<double>* pBlock, double dx,
                                                        double dy) noexcept;

/// Cubic blend of p0..p3 at offsets -1, 0, 1, 2, at fraction t beyond p1,
/// normalised by the weight sum.
QOV_API double CubicInterpolate(const double* p, double t) noexcept;
QOV_API float CubicInterpolate(const float* p, float t) noexcept;
QOV_API double CubicInterpolate(double p0, double p1, double p2, double p3, double t) noexcept;
QOV_API float CubicInterpolate(float p0, float p1, float p2, float p3, float t) noexcept;

/// Radial cubic convolution over a 4 x 4 block whose sample (i, j) lies at
/// row offset i - 1 and column offset j - 1, divided by the weight sum.
QOV_API double BicubicInterpolate(const double* pBlock, double dx, double dy) noexcept;
QOV_API float BicubicInterpolate(const float* pBlock, float dx, float dy) noexcept;
QOV_API std::complex<double> BicubicInterpolateComplex(const std::complex<double>* pBlock, double dx,
                                                       double dy) noexcept;
QOV_API std::complex<float> BicubicInterpolateComplex(const std::complex<float>* pBlock, float dx,
                                                      float dy) noexcept;

}  // namespace Veltrane::QOV::Xfn
