/*
 * Weights and blends sample blocks for interpolation at a fractional position. The cubic kernel
 * underlies both cubic forms: the one-dimensional blend weighs four samples by their distance
 * along a line, the 4 x 4 blend weighs sixteen by straight-line distance. Both divide by the sum
 * of their weights. Real and complex, single and double variants of the 4 x 4 blend share one
 * template, while complex bilinear runs the real blend once per part. No state is kept between
 * calls.
 */
#include "rastergrid/XInterpolate.h"

#include <cmath>

namespace Veltrane::QOV::Xfn {

namespace {

constexpr double kTwoPi = 6.283185307179586;

}  // namespace

double CubicKernel(double x) noexcept
{
    // The kernel is even, so only the distance matters. At 0.5 the first branch gives (0.75 - 2.5)
    // x 0.25 + 1 = 0.5625, at 1.5 the second gives -0.0625. Both branches tend to 0 at 1, so the
    // curve has no jump there. NaN fails both tests and gets weight 0.
    x = std::fabs(x);
    if (x < 1) return (1.5 * x - 2.5) * x * x + 1;
    if (x < 2) return ((-0.5 * x + 2.5) * x - 4) * x + 2;
    return 0;
}

float CubicKernel(float x) noexcept { return static_cast<float>(CubicKernel(static_cast<double>(std::fabs(x)))); }

double GaussianKernel(double x, double y, double sigma) noexcept
{
    // sigma must not be 0: s2 would be 0 and the result NaN. Its sign drops out in the square.
    const double s2 = sigma * sigma;
    return std::exp(-(x * x + y * y) / (2 * s2)) / (kTwoPi * s2);
}

float GaussianKernel(float x, float y, float sigma) noexcept
{
    // Squares are formed in double, so large float inputs do not overflow before the division.
    const double dx = x, dy = y, s2 = static_cast<double>(sigma) * sigma;
    const float arg = static_cast<float>(-(dx * dx + dy * dy) / (2 * s2));
    return static_cast<float>(std::exp(static_cast<double>(arg)) / (kTwoPi * s2));
}

double BilinearInterpolate(const double* s, double dx, double dy) noexcept
{
    return BilinearBlend(s[0], s[1], s[2], s[3], dx, dy);
}

std::complex<double> BilinearInterpolateComplex(const std::complex<double>* s, double dx, double dy) noexcept
{
    const double re[4] = {s[0].real(), s[1].real(), s[2].real(), s[3].real()};
    const double im[4] = {s[0].imag(), s[1].imag(), s[2].imag(), s[3].imag()};
    return {BilinearInterpolate(re, dx, dy), BilinearInterpolate(im, dx, dy)};
}

double CubicInterpolate(double p0, double p1, double p2, double p3, double t) noexcept
{
    // For t in 0..1 these are the distances to p0..p3. At t = 0.5 the weights are -0.0625, 0.5625,
    // 0.5625 and -0.0625, which add up to 1.
    const double w0 = CubicKernel(t + 1), w1 = CubicKernel(t), w2 = CubicKernel(1 - t), w3 = CubicKernel(2 - t);
    return (p0 * w0 + p1 * w1 + p2 * w2 + p3 * w3) / (w0 + w1 + w2 + w3);
}

float CubicInterpolate(float p0, float p1, float p2, float p3, float t) noexcept
{
    const float w0 = CubicKernel(t + 1.0f), w1 = CubicKernel(t), w2 = CubicKernel(1.0f - t), w3 = CubicKernel(2.0f - t);
    return (p0 * w0 + p1 * w1 + p2 * w2 + p3 * w3) / (w0 + w1 + w2 + w3);
}

double CubicInterpolate(const double* p, double t) noexcept { return CubicInterpolate(p[0], p[1], p[2], p[3], t); }

float CubicInterpolate(const float* p, float t) noexcept { return CubicInterpolate(p[0], p[1], p[2], p[3], t); }

namespace {

// The 16 radial weights of the bicubic blend (square roots recomputed per call).
template <class R>
void BicubicWeights(R dx, R dy, R* w) noexcept
{
    for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < 4; ++i) {
            // Sample (1, 1), element 5, is the origin, so ox and oy run from dx + 1 down to dx - 2
            // and likewise for dy.
            const R ox = dx - static_cast<R>(j - 1), oy = dy - static_cast<R>(i - 1);
            w[j * 4 + i] = CubicKernel(static_cast<R>(std::sqrt(ox * ox + oy * oy)));
        }
    }
}

template <class R, class V>
V BicubicBlend(const V* s, R dx, R dy) noexcept
{
    R w[16];
    BicubicWeights(dx, dy, w);
    V sum{};
    R wsum = 0;
    for (int k = 0; k < 16; ++k) {
        sum += s[k] * w[k];
        wsum += w[k];
    }
    // Radial weights do not add up to 1 by themselves. At dx = dy = 0 element 5 weighs 1 and its
    // four diagonal neighbours about -0.071 each, a sum near 0.716, so a constant block keeps its
    // value only through this division.
    return sum / wsum;
}

}  // namespace

double BicubicInterpolate(const double* s, double dx, double dy) noexcept { return BicubicBlend<double>(s, dx, dy); }

float BicubicInterpolate(const float* s, float dx, float dy) noexcept { return BicubicBlend<float>(s, dx, dy); }

std::complex<double> BicubicInterpolateComplex(const std::complex<double>* s, double dx, double dy) noexcept
{
    return BicubicBlend<double>(s, dx, dy);
}

std::complex<float> BicubicInterpolateComplex(const std::complex<float>* s, float dx, float dy) noexcept
{
    return BicubicBlend<float>(s, dx, dy);
}

}  // namespace Veltrane::QOV::Xfn
