/*
 * Checks two kernels and the bilinear, cubic and bicubic samplers against values worked out by
 * hand, in double and partly in float and complex form. The kernel tests pin down the weights, and
 * the cubic and bicubic expectations further down follow from those same weights. The tests share
 * no state, so their order does not matter.
 */
#include "rastergrid/XInterpolate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

using namespace Veltrane::QOV;

TEST(XInterpolate, CubicKernel)
{
    struct Case { double x, w; };
    // These are Catmull-Rom weights: 1.5|x|^3 - 2.5|x|^2 + 1 up to distance 1, -0.5|x|^3 +
    // 2.5|x|^2 - 4|x| + 2 up to 2, and 0 beyond. At 0.5 that is 0.1875 - 0.625 + 1 = 0.5625.
    constexpr Case kCases[] = {{0, 1}, {1, 0}, {0.5, 0.5625}, {1.5, -0.0625}, {-0.5, 0.5625},
                               {-1.5, -0.0625}, {2, 0}, {2.5, 0}, {-7, 0}, {0.25, 0.8671875}, {1.25, -0.0703125}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.x);
        EXPECT_DOUBLE_EQ(Xfn::CubicKernel(c.x), c.w);
        EXPECT_FLOAT_EQ(Xfn::CubicKernel(static_cast<float>(c.x)), static_cast<float>(c.w));
    }
    EXPECT_NEAR(Xfn::CubicKernel(std::sqrt(2.0)), 7 - 5 * std::sqrt(2.0), 1e-12);
}

TEST(XInterpolate, GaussianKernel)
{
    const double kTwoPi = 6.283185307179586;
    EXPECT_DOUBLE_EQ(Xfn::GaussianKernel(0.0, 0.0, 1.0), 1 / kTwoPi);
    EXPECT_DOUBLE_EQ(Xfn::GaussianKernel(1.0, 2.0, 2.0), std::exp(-5.0 / 8) / (kTwoPi * 4));
    EXPECT_FLOAT_EQ(Xfn::GaussianKernel(1.0f, 2.0f, 2.0f), static_cast<float>(std::exp(-5.0 / 8) / (kTwoPi * 4)));
}

TEST(XInterpolate, BilinearBlocksAreColumnMajor)
{
    // s0 = (r, c), s1 = (r + 1, c), s2 = (r, c + 1), s3 = (r + 1, c + 1)
    const double s[4] = {0, 10, 1, 11};
    // The samples equal 10 * row + column, so 10 * 0.5 + 0.25 = 5.25 proves that the first
    // fraction runs along the columns; swapped fractions would give 3.
    EXPECT_DOUBLE_EQ(Xfn::BilinearInterpolate(s, 0.25, 0.5), 5.25);
    EXPECT_DOUBLE_EQ(Xfn::BilinearInterpolate(s, 0, 0), 0);
    EXPECT_DOUBLE_EQ(Xfn::BilinearInterpolate(s, 1, 1), 11);
    const std::complex<double> cs[4] = {{0, 0}, {10, -10}, {1, -1}, {11, -11}};
    const std::complex<double> v = Xfn::BilinearInterpolateComplex(cs, 0.25, 0.5);
    EXPECT_DOUBLE_EQ(v.real(), 5.25);
    EXPECT_DOUBLE_EQ(v.imag(), -5.25);
}

TEST(XInterpolate, CubicInterpolate)
{
    const double p[4] = {1, 2, 4, 8};
    const float pf[4] = {1, 2, 4, 8};
    EXPECT_DOUBLE_EQ(Xfn::CubicInterpolate(p, 0.0), 2);
    EXPECT_FLOAT_EQ(Xfn::CubicInterpolate(pf, 0.0f), 2);
    // Weights at t = 0.5: -0.0625, 0.5625, 0.5625, -0.0625 (sum 1).
    const double half = -0.0625 * 1 + 0.5625 * 2 + 0.5625 * 4 - 0.0625 * 8;
    EXPECT_DOUBLE_EQ(Xfn::CubicInterpolate(p, 0.5), half);
    EXPECT_DOUBLE_EQ(Xfn::CubicInterpolate(1.0, 2.0, 4.0, 8.0, 0.5), half);
    EXPECT_FLOAT_EQ(Xfn::CubicInterpolate(1.0f, 2.0f, 4.0f, 8.0f, 0.5f), static_cast<float>(half));
    EXPECT_NEAR(Xfn::CubicInterpolate(p, 1.0), 4, 1e-12);
}

TEST(XInterpolate, BicubicNormalisesRadialWeights)
{
    double s[16] = {};
    float sf[16] = {};
    s[1 * 4 + 1] = 100;  // sample at offset (0, 0)
    sf[1 * 4 + 1] = 100;
    // Weights go by distance: the centre has 1, its four neighbours at distance 1 have 0, and the
    // four diagonals have 7 - 5 sqrt(2) each. Their sum, about 0.716, divides the 100 and lifts it
    // to about 139.7.
    const double peak = 100 / (29 - 20 * std::sqrt(2.0));
    EXPECT_NEAR(Xfn::BicubicInterpolate(s, 0.0, 0.0), peak, 1e-9);
    EXPECT_NEAR(Xfn::BicubicInterpolate(sf, 0.0f, 0.0f), peak, 1e-3);
    double flat[16];
    for (double& v : flat) v = 3.5;
    EXPECT_NEAR(Xfn::BicubicInterpolate(flat, 0.3, 0.8), 3.5, 1e-12);
    std::complex<double> cs[16];
    std::complex<float> cf[16];
    for (int i = 0; i < 16; ++i) {
        cs[i] = {s[i], -s[i]};
        cf[i] = {sf[i], -sf[i]};
    }
    const std::complex<double> v = Xfn::BicubicInterpolateComplex(cs, 0.0, 0.0);
    EXPECT_NEAR(v.real(), peak, 1e-9);
    EXPECT_NEAR(v.imag(), -peak, 1e-9);
    const std::complex<float> vf = Xfn::BicubicInterpolateComplex(cf, 0.0f, 0.0f);
    EXPECT_NEAR(vf.real(), peak, 1e-3);
}
