/*
 * Checks the estimation of a homography from point pairs and the overloads that map points through
 * it. A point set is first reduced to a centre and a scale by CalcNormalization; Estimate takes
 * both sets with those numbers and fills the matrix and residuals, which Transform then relies on.
 * Random maps are compared with two separate solutions of the same linear equations, one from
 * Eigen and one from numpy. A homography is fixed only up to a factor, so matrices are brought to
 * a common scale and sign before they are compared. Further tests pin down what stays unchanged
 * when a call fails.
 */
#include "warp/XHomography.h"

#include "PeerReference.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace Veltrane::QOV::MT {
namespace {

XVec<XVertex2<double>> Vec(const std::vector<XVertex2<double>>& v)
{
    XVec<XVertex2<double>> r(static_cast<int>(v.size()));
    for (size_t i = 0; i < v.size(); ++i) r[static_cast<int>(i)] = v[i];
    return r;
}

/// Centre and sqrt(2) / mean distance of a set, through CalcNormalization.
void Norm(const XVec<XVertex2<double>>& p, double out[3])
{
    XVertex2<double> c;
    double s = 0;
    // A failed ASSERT returns from this helper alone and leaves out unset, so the calling test
    // carries on after the failure is recorded.
    ASSERT_TRUE(XHomography::CalcNormalization<double>(p, nullptr, std::sqrt(2.0), c, s));
    // Centre x, centre y, scale is the order in which Estimate takes its ns and nd arguments.
    out[0] = c.x, out[1] = c.y, out[2] = s;
}

// Writes the values row by row straight into m_matrix, so the list must hold nine numbers. The
// residuals keep their initial NAN_REAL64.
XHomography FromRows(std::initializer_list<double> v)
{
    XHomography h;
    int k = 0;
    for (double x : v) h.m_matrix.GetData()[k++] = x;
    return h;
}

TEST(XHomography, TranslationFromFourPoints)
{
    const auto src = Vec({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
    const auto dst = Vec({{5, -3}, {15, -3}, {15, 7}, {5, 7}});
    double ns[3], nd[3];
    Norm(src, ns);
    Norm(dst, nd);
    // The corners of the 10 x 10 square lie sqrt(50) from its centre (5, 5), so the scale is
    // sqrt(2) / sqrt(50) = 0.2.
    EXPECT_DOUBLE_EQ(ns[0], 5);
    EXPECT_DOUBLE_EQ(ns[2], std::sqrt(2.0) / std::sqrt(50.0));
    XHomography h;
    ASSERT_TRUE(h.Estimate(src, dst, ns, nd, nullptr));
    EXPECT_LT(h.m_dResidualX, 1e-24);
    EXPECT_LT(h.m_dResidualY, 1e-24);
    double x = 3, y = 4;
    ASSERT_TRUE(h.Transform(x, y));
    // The target square is the source moved by (5, -3), so (3, 4) must land on (8, 1).
    EXPECT_NEAR(x, 8, 1e-12);
    EXPECT_NEAR(y, 1, 1e-12);
}

// Goes through the overloads on a matrix that was never set: each must return false and leave its
// arguments alone. The values 7 in xo and yo are markers that would reveal a write.
TEST(XHomography, NewHomographyFailsEveryForm)
{
    const XHomography h;
    // An IEEE NaN never equals itself, so this check works only because NAN_REAL64 is an ordinary
    // marker value.
    EXPECT_EQ(h.m_dResidualX, NAN_REAL64);
    float fx = 1, fy = 2, fo = 0, go = 0;
    EXPECT_FALSE(h.Transform(fx, fy));
    EXPECT_FALSE(h.Transform(1.f, 2.f, &fo, &go));
    float fxs[1] = {1}, fys[1] = {2};
    EXPECT_FALSE(h.Transform(fxs, fys, 1));
    XVertex2<float> fv{1, 2};
    EXPECT_FALSE(h.Transform(&fv));
    EXPECT_FALSE(h.Transform(1.f, 2.f, &fv));
    EXPECT_FALSE(h.Transform(&fv, 1));
    double x = 1, y = 2, xo = 7, yo = 7;
    EXPECT_FALSE(h.Transform(x, y));
    EXPECT_FALSE(h.Transform(1.0, 2.0, &xo, &yo));
    double xs[1] = {1}, ys[1] = {2};
    EXPECT_FALSE(h.Transform(xs, ys, 1));
    XVertex2<double> v{1, 2};
    EXPECT_FALSE(h.Transform(&v));
    EXPECT_FALSE(h.Transform(1.0, 2.0, &v));
    EXPECT_FALSE(h.Transform(&v, 1));
    EXPECT_EQ(x, 1);
    EXPECT_EQ(xo, 7);
    EXPECT_EQ(fv.x, 1);
    EXPECT_EQ(v.y, 2);
    EXPECT_EQ(xs[0], 1);
    // With a count of 0 no point can fail, so the array form succeeds even on an unset matrix.
    EXPECT_TRUE(h.Transform(xs, ys, 0));
}

TEST(XHomography, PointAtInfinityInArrays)
{
    // w = x - 1: the point x = 1 goes to infinity.
    const XHomography h = FromRows({1, 0, 0, 0, 1, 0, 1, 0, -1});
    // The three points have w = 1, 0 and 2. The middle one cannot be divided and stays as it was.
    double xs[3] = {2, 1, 3}, ys[3] = {4, 5, 6};
    EXPECT_FALSE(h.Transform(xs, ys, 3));
    EXPECT_EQ(xs[0], 2);
    EXPECT_EQ(ys[0], 4);
    EXPECT_EQ(xs[1], 1);
    EXPECT_EQ(ys[1], 5);
    // x = 3 becomes 3 / 2 = 1.5, which shows that the loop goes on after a failed point. The false
    // result therefore means that some points failed, not that none were mapped.
    EXPECT_EQ(xs[2], 1.5);
    XVertex2<float> fv[2] = {{1, 1}, {2, 2}};
    EXPECT_FALSE(h.Transform(fv, 2));
    EXPECT_EQ(fv[0].x, 1);
    EXPECT_EQ(fv[1].x, 2);
}

// The forms that take or fill one XVertex2<double> give results rounded to float, while the
// reference form and the array form keep full double precision. Callers who need the extra digits
// must use one of the latter.
TEST(XHomography, SingleVertexFormsRoundToFloat)
{
    const XHomography h = FromRows({1.1, 0.3, 0.7, -0.2, 0.9, 1.3, 0.001, 0.002, 1});
    // The coordinates have more digits than a float can hold, so the two kinds of result differ
    // and can be told apart.
    const double x0 = 123.456789, y0 = 98.7654321;
    double x = x0, y = y0;
    ASSERT_TRUE(h.Transform(x, y));
    XVertex2<double> v{x0, y0}, o;
    ASSERT_TRUE(h.Transform(&v));
    ASSERT_TRUE(h.Transform(x0, y0, &o));
    EXPECT_EQ(v.x, double(float(x)));
    EXPECT_EQ(v.y, double(float(y)));
    EXPECT_EQ(o.x, double(float(x)));
    XVertex2<double> arr[1] = {{x0, y0}};
    ASSERT_TRUE(h.Transform(arr, 1));
    EXPECT_EQ(arr[0].x, x);
    EXPECT_EQ(arr[0].y, y);
    float fx = float(x0), fy = float(y0);
    ASSERT_TRUE(h.Transform(fx, fy));
    // Here the input is rounded to float before mapping, so the result is only close to the double
    // one.
    EXPECT_NEAR(fx, x, 1e-4);
}

TEST(XHomography, CalcNormalizationCases)
{
    XVertex2<double> c;
    double s;
    XVec<XVertex2<double>> one(1);
    one[0] = {3, 4};
    // A single point is its own centre, so its mean distance is 0 and no finite scale exists.
    EXPECT_FALSE(XHomography::CalcNormalization<double>(one, nullptr, 1.0, c, s));
    XVec<XVertex2<double>> two(2);
    two[0] = {0, 0};
    two[1] = {2, 0};
    // The centre of (0, 0) and (2, 0) is (1, 0) and the mean distance is 1, so the scale equals
    // the requested sqrt(2).
    ASSERT_TRUE(XHomography::CalcNormalization<double>(two, nullptr, std::sqrt(2.0), c, s));
    EXPECT_EQ(c.x, 1);
    EXPECT_EQ(c.y, 0);
    EXPECT_DOUBLE_EQ(s, std::sqrt(2.0));
    XVec<XVertex2<float>> twof(2);
    twof[0] = {0, 0};
    twof[1] = {2, 0};
    XVertex2<float> cf;
    float sf;
    ASSERT_TRUE(XHomography::CalcNormalization<float>(twof, nullptr, std::sqrt(2.0f), cf, sf));
    EXPECT_FLOAT_EQ(sf, std::sqrt(2.0f));
    XVec<bool> mask(2);
    mask[0] = true;
    mask[1] = false;
    EXPECT_FALSE(XHomography::CalcNormalization<double>(two, &mask, 1.0, c, s));  // one point left
    XVec<bool> none(2);
    none[0] = none[1] = false;
    EXPECT_FALSE(XHomography::CalcNormalization<double>(two, &none, 1.0, c, s));
}

/// Eigen's SVD of the same DLT rows as the reference.
Eigen::Matrix3d ReferenceDlt(const XVec<XVertex2<double>>& src, const XVec<XVertex2<double>>& dst,
                             const double ns[3], const double nd[3])
{
    const int m = src.GetSize();
    Eigen::MatrixXd a(2 * m, 9);
    for (int i = 0; i < m; ++i) {
        // Both sets are normalised before the equations are built, which keeps the columns of
        // similar size and the solution well conditioned.
        const double u = (src[i].x - ns[0]) * ns[2], v = (src[i].y - ns[1]) * ns[2];
        const double up = (dst[i].x - nd[0]) * nd[2], vp = (dst[i].y - nd[1]) * nd[2];
        // Each pair gives two equations that are linear in the nine entries of H. This one is h0 u
        // + h1 v + h2 = up (h6 u + h7 v + h8) with everything moved to one side.
        a.row(2 * i) << u, v, 1, 0, 0, 0, -up * u, -up * v, -up;
        a.row(2 * i + 1) << 0, 0, 0, u, v, 1, -vp * u, -vp * v, -vp;
    }
    // Full V is required: four points give an 8 x 9 matrix, whose thin V would have eight columns
    // and no column 8.
    Eigen::JacobiSVD<Eigen::MatrixXd> svd(a, Eigen::ComputeFullV);
    // Singular values come in descending order, so the last column is the unit vector that makes
    // |A h| smallest.
    const Eigen::VectorXd h = svd.matrixV().col(8);
    Eigen::Matrix3d hn, ts, td;
    hn << h(0), h(1), h(2), h(3), h(4), h(5), h(6), h(7), h(8);
    ts << ns[2], 0, -ns[2] * ns[0], 0, ns[2], -ns[2] * ns[1], 0, 0, 1;
    td << nd[2], 0, -nd[2] * nd[0], 0, nd[2], -nd[2] * nd[1], 0, 0, 1;
    // ts takes raw source points to normalised ones, hn maps between the normalised sets, and the
    // inverse of td leads back to raw target coordinates.
    return td.inverse() * hn * ts;
}

// H and -2H describe the same map, so the norm is set to 1 and the sign is chosen by the last
// entry. This needs a last entry clearly away from 0, which holds for the map used here.
Eigen::Matrix3d UnitH8Positive(Eigen::Matrix3d h)
{
    h /= h.norm();
    if (h(2, 2) < 0) h = -h;
    return h;
}

TEST(XHomography, RandomProjectiveMapsMatchReference)
{
    std::mt19937_64 rng(17);
    std::uniform_real_distribution<double> u(0, 1000), e(-0.5, 0.5);
    for (int m : {4, 5, 10, 50, 200}) {
        for (double noise : {0.0, 1.0}) {
            SCOPED_TRACE(testing::Message() << m << " points, noise " << noise);
            // For points in 0 to 1000 the divisor 1 + 1e-4 x - 2e-4 y stays between 0.8 and 1.1,
            // so no source point comes near infinity.
            const XHomography truth = FromRows({0.9, 0.1, 20, -0.05, 1.1, -30, 1e-4, -2e-4, 1});
            XVec<XVertex2<double>> src(m), dst(m);
            for (int i = 0; i < m; ++i) {
                src[i] = {u(rng), u(rng)};
                // Transform overwrites its arguments, so copies are passed and src keeps the
                // original point.
                double x = src[i].x, y = src[i].y;
                ASSERT_TRUE(truth.Transform(x, y));
                dst[i] = {x + noise * e(rng), y + noise * e(rng)};
            }
            double ns[3], nd[3];
            Norm(src, ns);
            Norm(dst, nd);
            XHomography h;
            ASSERT_TRUE(h.Estimate(src, dst, ns, nd, nullptr));
            Eigen::Matrix3d mine;
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) mine(i, j) = h.m_matrix(i, j);
            const Eigen::Matrix3d ref = UnitH8Positive(ReferenceDlt(src, dst, ns, nd));
            EXPECT_LT((UnitH8Positive(mine) - ref).norm(), 1e-9);
            // numpy's SVD of the same rows.
            std::vector<double> rows;
            for (int i = 0; i < m; ++i) {
                const double u0 = (src[i].x - ns[0]) * ns[2], v0 = (src[i].y - ns[1]) * ns[2];
                const double up = (dst[i].x - nd[0]) * nd[2], vp = (dst[i].y - nd[1]) * nd[2];
                // Each point adds 18 numbers, its two rows of nine one after the other, so 200
                // points make 3600.
                for (double v : {u0, v0, 1.0, 0.0, 0.0, 0.0, -up * u0, -up * v0, -up}) rows.push_back(v);
                for (double v : {0.0, 0.0, 0.0, u0, v0, 1.0, -vp * u0, -vp * v0, -vp}) rows.push_back(v);
            }
            const auto np = PeerReference::Run("dlt", rows, std::to_string(m), 9);
            ASSERT_TRUE(np.has_value()) << "numpy peer failed";
            Eigen::Matrix3d hn, ts, td;
            hn << (*np)[0], (*np)[1], (*np)[2], (*np)[3], (*np)[4], (*np)[5], (*np)[6], (*np)[7], (*np)[8];
            ts << ns[2], 0, -ns[2] * ns[0], 0, ns[2], -ns[2] * ns[1], 0, 0, 1;
            td << nd[2], 0, -nd[2] * nd[0], 0, nd[2], -nd[2] * nd[1], 0, 0, 1;
            EXPECT_LT((UnitH8Positive(mine) - UnitH8Positive(td.inverse() * hn * ts)).norm(), 1e-9);
            // With noise and more than four points no map fits exactly, so the residual and point
            // checks apply to clean data alone. The bound of 1e-6 is 1e-9 relative to coordinates
            // of up to 1000.
            if (noise == 0.0) {
                EXPECT_LT(std::sqrt(h.m_dResidualX), 1e-9 * 1000);
                for (int i = 0; i < m; ++i) {
                    double x = src[i].x, y = src[i].y;
                    ASSERT_TRUE(h.Transform(x, y));
                    EXPECT_NEAR(x, dst[i].x, 1e-9 * 1000);
                    EXPECT_NEAR(y, dst[i].y, 1e-9 * 1000);
                }
            }
        }
    }
}

// Three points give six equations for eight degrees of freedom, and repeated or collinear points
// give too few independent ones. Estimate must refuse them and leave the matrix and residuals as
// they were.
TEST(XHomography, UndeterminedSetsFailAndKeepH)
{
    const XHomography before = FromRows({1, 0, 0, 0, 1, 0, 0, 0, 1});
    struct Case {
        const char* label;
        std::vector<XVertex2<double>> src;
    };
    const Case cases[] = {
        {"three points", {{0, 0}, {1, 0}, {0, 1}}},
        {"coincident", {{2, 2}, {2, 2}, {2, 2}, {2, 2}, {1, 1}}},
        {"collinear", {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto src = Vec(c.src);
        std::vector<XVertex2<double>> d;
        // The targets come from a valid affine map, so a refusal must be due to how the source
        // points lie.
        for (const auto& p : c.src) d.push_back({p.x * 2 + 1, p.y - 3});
        const auto dst = Vec(d);
        // Fixed non-zero scales are passed so that the zero-scale check further down cannot be
        // what makes these cases fail.
        const double ns[3] = {1, 1, 0.7}, nd[3] = {3, -2, 0.35};
        XHomography h = before;
        EXPECT_FALSE(h.Estimate(src, dst, ns, nd, nullptr));
        EXPECT_EQ(h.m_matrix(0, 0), 1);
        EXPECT_EQ(h.m_matrix(2, 2), 1);
        EXPECT_EQ(h.m_dResidualX, NAN_REAL64);
    }
    // Zero scale, differing sizes, a mask leaving three.
    const auto src = Vec({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
    const double zero[3] = {0, 0, 0}, ok[3] = {5, 5, 0.2};
    XHomography h;
    EXPECT_FALSE(h.Estimate(src, src, zero, ok, nullptr));
    EXPECT_FALSE(h.Estimate(src, Vec({{0, 0}}), ok, ok, nullptr));
    XVec<bool> mask(4);
    mask[0] = mask[1] = mask[2] = true;
    mask[3] = false;
    EXPECT_FALSE(h.Estimate(src, src, ok, ok, &mask));
    // Restoring the fourth point turns the same call into a success, which shows that the mask
    // caused the failure above.
    mask[3] = true;
    EXPECT_TRUE(h.Estimate(src, src, ok, ok, &mask));
}

}  // namespace
}  // namespace Veltrane::QOV::MT
