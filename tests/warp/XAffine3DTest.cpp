#include "warp/XAffine3D.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace Veltrane::QOV::MT {
namespace {

XAffine3D Known()
{
    XAffine3D t;
    const double a[12] = {1, 0.9, -0.2, 0.1, -2, 0.3, 1.1, -0.4, 5, 0.05, 0.2, 0.8};
    for (int k = 0; k < 12; ++k) t.m_a[k] = a[k];
    return t;
}

TEST(XAffine3D, FourPointsGiveBackTheTransform)
{
    const XAffine3D t = Known();
    const XVertex3<double> src[4] = {{0, 0, 0}, {1, 0, 0}, {0, 2, 0}, {0, 0, 3}};
    XVertex3<double> dst[4];
    for (int i = 0; i < 4; ++i) t.Apply(src[i].x, src[i].y, src[i].z, dst[i]);
    XAffine3D fit;
    ASSERT_TRUE(fit.Estimate(src, dst, 4));
    for (int k = 0; k < 12; ++k) EXPECT_NEAR(fit.m_a[k], t.m_a[k], 1e-12) << k;
    XVertex3<double> p = src[2];
    fit.Apply(p);
    EXPECT_NEAR(p.y, dst[2].y, 1e-12);
}

TEST(XAffine3D, NoisyPointsMatchEigenLeastSquares)
{
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> u(-100, 100), e(-0.01, 0.01);
    const XAffine3D t = Known();
    for (int n : {5, 20, 200}) {
        std::vector<XVertex3<double>> src(n), dst(n);
        Eigen::MatrixXd a(n, 4);
        Eigen::MatrixXd b(n, 3);
        for (int i = 0; i < n; ++i) {
            src[i] = {u(rng), u(rng), u(rng)};
            t.Apply(src[i].x, src[i].y, src[i].z, dst[i]);
            dst[i].x += e(rng), dst[i].y += e(rng), dst[i].z += e(rng);
            a.row(i) << 1, src[i].x, src[i].y, src[i].z;
            b.row(i) << dst[i].x, dst[i].y, dst[i].z;
        }
        const Eigen::MatrixXd ref = a.colPivHouseholderQr().solve(b);
        XAffine3D fit;
        ASSERT_TRUE(fit.Estimate(src.data(), dst.data(), n));
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < 4; ++j)
                EXPECT_NEAR(fit.m_a[4 * k + j], ref(j, k), 1e-9 * std::max(1.0, std::fabs(ref(j, k))));
    }
}

TEST(XAffine3D, ValidityApplyAndFailures)
{
    XAffine3D t;
    EXPECT_FALSE(t.IsValid());
    t.m_a[1] = 1;
    t.m_a[6] = 1;
    EXPECT_FALSE(t.IsValid());  // z row all 0
    t.m_a[11] = 1;
    EXPECT_TRUE(t.IsValid());

    // In place uses the inputs for all three outputs: a cyclic swap.
    XAffine3D swap;
    swap.m_a[2] = 1;  // x' = y
    swap.m_a[7] = 1;  // y' = z
    swap.m_a[9] = 1;  // z' = x
    double x = 1, y = 2, z = 3;
    swap.Apply(x, y, z);
    EXPECT_EQ(x, 2);
    EXPECT_EQ(y, 3);
    EXPECT_EQ(z, 1);

    const XVertex3<double> three[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const XVertex3<double> plane[5] = {{0, 0, 1}, {1, 0, 2}, {0, 1, 3}, {1, 1, 4}, {2, 3, 9}};  // z = 1 + x + 2y
    XAffine3D f = Known();
    EXPECT_FALSE(f.Estimate(three, three, 3));
    EXPECT_FALSE(f.IsValid());
    f = Known();
    EXPECT_FALSE(f.Estimate(plane, plane, 5));
    EXPECT_EQ(f.m_a[0], 0);
    EXPECT_FALSE(f.Estimate(nullptr, plane, 5));
}

}  // namespace
}  // namespace Veltrane::QOV::MT
