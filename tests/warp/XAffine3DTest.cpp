/*
 * Checks the fitting and applying of a 3D affine transform whose twelve coefficients lie in three
 * rows of four, one row per output, each with the constant first and then the x, y and z factors.
 * Points are mapped through known coefficients, fitted again with Estimate, and compared with the
 * originals or with an Eigen least-squares solution. The last test covers validity, in-place use
 * and input that cannot be fitted.
 */
#include "warp/XAffine3D.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace Veltrane::QOV::MT {
namespace {

// With these rows x' = 1 + 0.9x - 0.2y + 0.1z, so the point (0, 2, 0) maps to (0.6, 0.2, 5.4).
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
    // The origin exposes the constants and each other point lies on its own axis. They are not
    // coplanar, so four points fix all twelve coefficients exactly.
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
    // The fixed seed repeats the same draws on each run, and braced lists evaluate left to right,
    // which keeps their order defined.
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> u(-100, 100), e(-0.01, 0.01);
    const XAffine3D t = Known();
    // Five points are one more than the minimum, giving 15 equations for 12 unknowns, so the noise
    // can no longer be fitted exactly.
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
        // Eigen's solution has one column per output, hence ref(j, k) against m_a[4 * k + j]. The
        // tolerance is relative for coefficients above 1 in size and absolute below.
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < 4; ++j)
                EXPECT_NEAR(fit.m_a[4 * k + j], ref(j, k), 1e-9 * std::max(1.0, std::fabs(ref(j, k))));
    }
}

// Exact Helmert data at Earth-centred magnitudes: raw normal equations lost
// 1.9 mm on a 10 km cluster and 12 cm on a 1 km one.
TEST(XAffine3D, GeocentricClustersFitToTheMicrometre)
{
    // Squares of these coordinates reach 1.6e13, while offsets within a 100 m cluster square to at
    // most 2500, so sums of raw products leave few digits for the shape of the cluster.
    const double centre[3] = {4e6, 1e6, 4.8e6};
    // Translation, scale and small rotations (radians) of a datum shift.
    const double t[3] = {120.5, -48.25, 31.125}, scale = 1 + 4.5e-6, rx = 2.4e-6, ry = -1.6e-6, rz = 3.9e-6;
    const double r[3][3] = {{1, -rz, ry}, {rz, 1, -rx}, {-ry, rx, 1}};
    for (const double extent : {10000.0, 1000.0, 100.0}) {
        SCOPED_TRACE(extent);
        // Seeding inside the loop gives each extent the same pattern of points, scaled to its
        // size.
        std::mt19937_64 rng(106);
        std::uniform_real_distribution<double> u(-extent / 2, extent / 2);
        const int n = 30;
        std::vector<XVertex3<double>> src(n), dst(n);
        Eigen::MatrixXd a(n, 4), b(n, 3);
        for (int i = 0; i < n; ++i) {
            const double p[3] = {centre[0] + u(rng), centre[1] + u(rng), centre[2] + u(rng)};
            double q[3];
            for (int k = 0; k < 3; ++k) q[k] = t[k] + scale * (r[k][0] * p[0] + r[k][1] * p[1] + r[k][2] * p[2]);
            src[i] = {p[0], p[1], p[2]};
            dst[i] = {q[0], q[1], q[2]};
            // Only the reference works on centred coordinates, so its constants refer to the
            // cluster centre and cannot be compared with those of the fit. Mapped points are
            // compared instead.
            a.row(i) << 1, p[0] - centre[0], p[1] - centre[1], p[2] - centre[2];
            b.row(i) << q[0], q[1], q[2];
        }
        XAffine3D fit;
        ASSERT_TRUE(fit.Estimate(src.data(), dst.data(), n));
        // Eigen's pivoted QR on coordinates about the cluster centre.
        const Eigen::MatrixXd ref = a.colPivHouseholderQr().solve(b);
        double worst = 0, worstRef = 0;
        for (int i = 0; i < n; ++i) {
            XVertex3<double> o;
            fit.Apply(src[i].x, src[i].y, src[i].z, o);
            const Eigen::RowVector3d e = a.row(i) * ref;
            const double mine[3] = {o.x, o.y, o.z}, want[3] = {dst[i].x, dst[i].y, dst[i].z};
            for (int k = 0; k < 3; ++k) {
                worst = std::max(worst, std::fabs(mine[k] - want[k]));
                worstRef = std::max(worstRef, std::fabs(e[k] - want[k]));
                EXPECT_NEAR(mine[k], e[k], 1e-6);
            }
        }
        EXPECT_LT(worst, 1e-6) << "worst residual (m)";
        char text[64];
        std::snprintf(text, sizeof text, "ours %.3g m, Eigen %.3g m", worst, worstRef);
        RecordProperty("worst_residual_" + std::to_string(static_cast<int>(extent)) + "_m", text);
        // The constants are left out because they extrapolate to the Earth's centre: a slope error
        // of 1e-9 over 4e6 m already shifts one by 4 mm.
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < 3; ++j) EXPECT_NEAR(fit.m_a[4 * k + 1 + j], scale * r[k][j], 1e-9) << k << j;
    }
}

TEST(XAffine3D, ValidityApplyAndFailures)
{
    XAffine3D t;
    EXPECT_FALSE(t.IsValid());
    // Index 1 is the x factor of the x row, 6 the y factor of the y row and 11 the z factor of the
    // z row.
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
    // Writing x before z' is computed would give z = 2 instead of 1.
    swap.Apply(x, y, z);
    EXPECT_EQ(x, 2);
    EXPECT_EQ(y, 3);
    EXPECT_EQ(z, 1);

    // Each output has four unknowns, so three points are too few. The five points below lie in one
    // plane, which leaves the factors without a unique solution.
    const XVertex3<double> three[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const XVertex3<double> plane[5] = {{0, 0, 1}, {1, 0, 2}, {0, 1, 3}, {1, 1, 4}, {2, 3, 9}};  // z = 1 + x + 2y
    // Starts from a valid transform so that the checks show a failed fit clearing the old
    // coefficients: m_a[0] goes from 1 to 0.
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
