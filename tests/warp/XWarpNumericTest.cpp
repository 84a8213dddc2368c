/*
 * Checks the numeric helpers of the warp code in three ways: against small cases worked out by
 * hand, against a second computation done inside the test, and against numpy through
 * PeerReference. The second computations are np.interp's rule written out, Eigen's decomposition
 * and a scan over chords. Random inputs come from generators with fixed seeds, so a failing case
 * comes back on the next run. The tests share no state, only the V helper, and can run alone or in
 * any order.
 */
#include "warp/XWarpNumeric.h"

#include "PeerReference.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace Veltrane::QOV::MT {
namespace {

// Builds an XVec from a braced list so that tables can be written in place. The values are cast
// one by one from double, so the same literals serve float and double; the caller names T, as in
// V<float>({0, 1}).
template <class T>
XVec<T> V(std::initializer_list<double> v)
{
    XVec<T> r(static_cast<int>(v.size()));
    int k = 0;
    for (double x : v) r[k++] = static_cast<T>(x);
    return r;
}

TEST(XWarpNumeric, SequencesAndGrids)
{
    XVec<double> v;
    // Count, start and step give 1, 1.5, 2, 2.5, 3. These are exact in binary, so plain equality
    // is enough.
    ASSERT_TRUE(LinSpace(5, 1, 0.5, v));
    ASSERT_EQ(v.GetSize(), 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(v[i], 1 + 0.5 * i);
    XVec<double> X, Y;
    // Origins come first, then steps, then 3 columns by 2 rows. The column index runs fastest, so
    // the last X is 10 + 2 * 2 = 14 and Y changes only after three entries.
    ASSERT_TRUE(MeshGrid(10, 20, 2, 5, 3, 2, X, Y));
    const double ex[6] = {10, 12, 14, 10, 12, 14}, ey[6] = {20, 20, 20, 25, 25, 25};
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(X[k], ex[k]);
        EXPECT_EQ(Y[k], ey[k]);
    }
    // A negative count is refused, not treated as an empty grid.
    EXPECT_FALSE(MeshGrid(0, 0, 1, 1, -1, 2, X, Y));
}

TEST(XWarpNumeric, BracketSearchCases)
{
    const double vals[4] = {1, 2, 3, 4};
    struct Case {
        double value;
        int index;
        bool found;
    };
    // The index is the number of samples below the value: 2.5 has two below it, and so has 3,
    // which also counts as found. A value past the end gives 4, one beyond the last valid index,
    // so callers must check it before reading.
    for (const Case& c : {Case{2.5, 2, false}, Case{3, 2, true}, Case{0, 0, false}, Case{9, 4, false}}) {
        // Starts as true so that the misses prove the call clears the flag itself.
        bool found = true;
        EXPECT_EQ(BracketSearch(vals, 4, c.value, found), c.index) << c.value;
        EXPECT_EQ(found, c.found) << c.value;
        const float fv[4] = {1, 2, 3, 4};
        EXPECT_EQ(BracketSearch(fv, 4, float(c.value), found), c.index);
    }
    bool found = true;
    // With a count of zero the pointer may be null, and the flag must still be written.
    EXPECT_EQ(BracketSearch<double>(nullptr, 0, 1.0, found), 0);
    EXPECT_FALSE(found);
}

TEST(XWarpNumeric, Interp1LikeNumpyInterp)
{
    const XVec<double> x = V<double>({0, 1, 2}), y = V<double>({0, 10, 20});
    // Inside the table the result is linear (0.25 gives 2.5); outside it the end values are held,
    // so -3 gives 0 and 7 gives 20.
    EXPECT_EQ(Interp1(x, y, 2.0), 20);
    EXPECT_EQ(Interp1(x, y, 1.0), 10);
    EXPECT_EQ(Interp1(x, y, 0.25), 2.5);
    EXPECT_EQ(Interp1(x, y, -3.0), 0);
    EXPECT_EQ(Interp1(x, y, 7.0), 20);
    // An empty table and tables of unequal length both return the marker. EXPECT_EQ can match it
    // only because it is an ordinary value; an IEEE NaN would not equal itself.
    EXPECT_EQ(Interp1(XVec<double>(), XVec<double>(), 1.0), NAN_REAL64);
    EXPECT_EQ(Interp1(V<float>({0, 1}), V<float>({1}), 0.5f), NAN_REAL32);
    // Random sorted tables against np.interp's rule written out.
    std::mt19937_64 rng(2);
    std::uniform_real_distribution<double> u(0, 100);
    for (int t = 0; t < 20; ++t) {
        const int n = 2 + t * 3;
        std::vector<double> xs(n), ys(n);
        for (double& a : xs) a = u(rng);
        std::sort(xs.begin(), xs.end());
        for (double& a : ys) a = u(rng) - 50;
        XVec<double> xv(n), yv(n);
        for (int i = 0; i < n; ++i) xv[i] = xs[i], yv[i] = ys[i];
        for (int q = 0; q < 50; ++q) {
            // Queries run from -10 to 110 around a table within 0 to 100, so both held ends are
            // reached as well as the inside.
            const double xq = u(rng) * 1.2 - 10;
            double ref;
            if (xq <= xs[0]) ref = ys[0];
            else if (xq >= xs[n - 1]) ref = ys[n - 1];
            else {
                // The branches above leave xs[0] < xq < xs[n - 1], so i lies between 1 and n - 1
                // and both neighbours exist. upper_bound also gives xs[i] > xq >= xs[i - 1], which
                // keeps the divisor above zero.
                const int i = int(std::upper_bound(xs.begin(), xs.end(), xq) - xs.begin());
                ref = ys[i - 1] + (ys[i] - ys[i - 1]) * (xq - xs[i - 1]) / (xs[i] - xs[i - 1]);
            }
            EXPECT_NEAR(Interp1(xv, yv, xq), ref, 1e-12 * std::max(1.0, std::fabs(ref)));
        }
    }
}

// Against numpy.interp itself: random ascending tables of 1 to 64 samples, queries
// below, inside, at and beyond the samples, in double and in float.
TEST(XWarpNumeric, Interp1AgainstNumpyInterp)
{
    if (PeerReference::Python() == nullptr) GTEST_FAIL() << "numpy missing (python3-numpy)";
    std::mt19937_64 rng(35);
    std::uniform_real_distribution<double> u(-40, 60);
    for (const int n : {1, 2, 5, 17, 64}) {
        SCOPED_TRACE(n);
        std::vector<double> xs(n), ys(n);
        for (double& a : xs) a = std::round(u(rng) * 8) / 8;  // eighths: some repeat
        std::sort(xs.begin(), xs.end());
        // Removing repeats makes the table strictly ascending but may shorten it, so from here on
        // the length is m and ys is cut to match.
        xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
        const int m = int(xs.size());
        ys.resize(size_t(m));
        for (double& a : ys) a = u(rng);
        std::vector<double> q = {xs.front() - 5, xs.front(), xs.back(), xs.back() + 3};
        for (int i = 0; i < m; ++i) q.push_back(xs[size_t(i)]);
        for (int k = 0; k < 60; ++k) q.push_back(u(rng) * 1.2);
        std::vector<double> in = xs;
        in.insert(in.end(), ys.begin(), ys.end());
        in.insert(in.end(), q.begin(), q.end());
        // The peer gets one flat array of xs, ys and queries; the two counts in the text tell it
        // where to split. The last argument is the number of results, one for each query.
        const auto ref = PeerReference::Run("interp", in, std::to_string(m) + " " + std::to_string(q.size()), q.size());
        ASSERT_TRUE(ref.has_value()) << "numpy peer failed";
        XVec<double> xv(m), yv(m);
        XVec<float> xf(m), yf(m);
        for (int i = 0; i < m; ++i) xv[i] = xs[size_t(i)], yv[i] = ys[size_t(i)];
        // The xs are eighths no larger than 60, so the cast keeps them exact; rounding enters
        // through ys and the queries.
        for (int i = 0; i < m; ++i) xf[i] = float(xs[size_t(i)]), yf[i] = float(ys[size_t(i)]);
        for (size_t k = 0; k < q.size(); ++k) {
            const double want = (*ref)[k];
            EXPECT_NEAR(Interp1(xv, yv, q[k]), want, 1e-12 * std::max(1.0, std::fabs(want))) << "at " << q[k];
            // The table in float (eighths and these values are near-exact in float).
            EXPECT_NEAR(Interp1(xf, yf, float(q[k])), want, 2e-4 * std::max(1.0, std::fabs(want))) << "at " << q[k];
        }
    }
}

// The float form against numpy.linalg.pinv of the same float values.
TEST(XWarpNumeric, FloatPseudoInverseAgainstNumpyPinv)
{
    if (PeerReference::Python() == nullptr) GTEST_FAIL() << "numpy missing (python3-numpy)";
    std::mt19937_64 rng(58);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int m : {2, 3, 6, 8})
        for (int n : {1, 2, 5, 12}) {
            SCOPED_TRACE(testing::Message() << m << "x" << n);
            XMat<float> a(m, n);
            std::vector<double> in;
            for (int i = 0; i < m; ++i)
                for (int j = 0; j < n; ++j) {
                    a(i, j) = float(u(rng) + (i == j ? 2.0 : 0.0));  // well conditioned
                    in.push_back(double(a(i, j)));
                }
            // Input and result both travel row by row. The result is n x m, so element (i, j) sits
            // at i * m + j: for a 2x5 input, (3, 1) is at 7.
            const auto ref = PeerReference::Run("pinv", in, std::to_string(m) + " " + std::to_string(n), size_t(m) * n);
            ASSERT_TRUE(ref.has_value()) << "numpy peer failed";
            // The inverse replaces its input and swaps the dimensions, so the peer's copy has to
            // be taken before this call.
            ASSERT_TRUE(PseudoInverse(a));
            ASSERT_EQ(a.GetRSize(), n);
            ASSERT_EQ(a.GetCSize(), m);
            // The tolerance grows with the largest element of the reference and never drops below
            // 1e-5.
            double scale = 1;
            for (double v : *ref) scale = std::max(scale, std::fabs(v));
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < m; ++j) EXPECT_NEAR(a(i, j), (*ref)[size_t(i) * m + j], 1e-5 * scale) << i << "," << j;
        }
}

TEST(XWarpNumeric, PseudoInverseCasesAndEigen)
{
    XMat<double> a(2, 2);
    // A singular matrix still succeeds: the zero singular value is dropped instead of inverted, so
    // diag(2, 0) becomes diag(0.5, 0).
    a(0, 0) = 2, a(0, 1) = 0, a(1, 0) = 0, a(1, 1) = 0;
    ASSERT_TRUE(PseudoInverse(a));
    EXPECT_NEAR(a(0, 0), 0.5, 1e-15);
    EXPECT_NEAR(a(1, 1), 0, 1e-15);
    EXPECT_NEAR(a(0, 1), 0, 1e-15);
    // With nothing but zeros the call reports failure, for one element as for a 2x3 matrix.
    XMat<double> z(1, 1);
    z(0, 0) = 0;
    EXPECT_FALSE(PseudoInverse(z));
    XMat<double> zeros(2, 3);
    zeros.SetZero();
    EXPECT_FALSE(PseudoInverse(zeros));

    std::mt19937_64 rng(6);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int m = 1; m <= 8; ++m) {
        for (int n : {1, 3, 8, 12}) {
            // Full rank and one less, but at least 1: an 8x3 matrix is tried with ranks 3 and 2.
            // When the smaller side is 1, both passes use rank 1 with different random values.
            for (int rank : {std::min(m, n), std::max(1, std::min(m, n) - 1)}) {
                SCOPED_TRACE(testing::Message() << m << "x" << n << " rank " << rank);
                Eigen::MatrixXd l(m, rank), r(rank, n);
                for (int i = 0; i < l.size(); ++i) l.data()[i] = u(rng);
                for (int i = 0; i < r.size(); ++i) r.data()[i] = u(rng);
                // A product of m x rank and rank x n factors cannot exceed that rank, which is how
                // the deficient cases are made.
                const Eigen::MatrixXd e = l * r;
                XMat<double> x(m, n);
                XMat<float> xf(m, n);
                for (int i = 0; i < m; ++i)
                    for (int j = 0; j < n; ++j) x(i, j) = e(i, j), xf(i, j) = float(e(i, j));
                ASSERT_TRUE(PseudoInverse(x));
                ASSERT_EQ(x.GetRSize(), n);
                ASSERT_EQ(x.GetCSize(), m);
                const Eigen::MatrixXd ref = e.completeOrthogonalDecomposition().pseudoInverse();
                double err = 0;
                for (int i = 0; i < n; ++i)
                    for (int j = 0; j < m; ++j) err = std::max(err, std::fabs(x(i, j) - ref(i, j)));
                EXPECT_LT(err, 1e-10 * std::max(1.0, ref.cwiseAbs().maxCoeff()));
                // For float only success and shape are checked here. Rounding the product to float
                // can lift a deficient rank, so its inverse need not resemble ref.
                if (m == 1 && n == 1) continue;
                ASSERT_TRUE(PseudoInverse(xf));
                EXPECT_EQ(xf.GetRSize(), n);
                EXPECT_EQ(xf.GetCSize(), m);
            }
        }
    }
}

TEST(XWarpNumeric, UpperEnvelopeAndPeak)
{
    // The chord from (0, 0) to (2, 0) passes above the dip at x = 1, so the middle is raised from
    // -1 to 0.
    const double x[3] = {0, 1, 2}, y[3] = {0, -1, 0};
    double out[3];
    ASSERT_TRUE(UpperEnvelope(y, out, 3, x, 100.0));
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 0);
    // One sample is too few to form a chord and is refused.
    EXPECT_FALSE(UpperEnvelope(y, out, 1, x, 100.0));
    // Equal x with the window start: skipped, the scan still ends.
    const double xe[4] = {0, 0, 1, 1}, ye[4] = {1, 5, 2, 0};
    double oe[4];
    ASSERT_TRUE(UpperEnvelope(ye, oe, 4, xe, 100.0));
    EXPECT_EQ(oe[3], 0);

    // Against a brute-force upper hull with a gap beyond the x range.
    std::mt19937_64 rng(8);
    std::uniform_real_distribution<double> u(0, 10);
    for (int t = 0; t < 10; ++t) {
        const int n = 5 + 7 * t;
        XVec<double> xs(n), ys(n), env;
        // The jitter stays below 0.5, so x is strictly ascending and no chord divides by zero.
        for (int i = 0; i < n; ++i) xs[i] = i + 0.5 * u(rng) / 10, ys[i] = u(rng);
        ASSERT_TRUE(UpperEnvelope(ys, env, xs, 1e9));
        for (int m = 0; m < n; ++m) {
            // Hull value at x[m]: the largest chord value over pairs straddling it.
            double hull = ys[m];
            for (int a = 0; a <= m; ++a)
                for (int b = m; b < n; ++b)
                    if (a != b) hull = std::max(hull, ((xs[b] - xs[m]) * ys[a] + (xs[m] - xs[a]) * ys[b]) / (xs[b] - xs[a]));
            EXPECT_NEAR(env[m], hull, 1e-12) << m;
        }
    }
    XVec<float> fx = V<float>({0, 1, 2}), fy = V<float>({0, -1, 0}), fo;
    ASSERT_TRUE(UpperEnvelope(fy, fo, fx, 10.0f));
    EXPECT_EQ(fo[1], 0.0f);

    double peak = 0;
    // Returns the offset of the vertex from the middle sample, in sample steps, and puts its
    // height in peak.
    EXPECT_EQ(ParabolicPeak(1, 2, 1, peak), 0);
    EXPECT_EQ(peak, 2);
    // Through 0, 1, 0.5 the parabola is 1 + 0.25t - 0.75t², with its vertex at 0.25 / 1.5 = 1/6
    // and a height of 1 + 0.75 / 36.
    EXPECT_NEAR(ParabolicPeak(0, 1, 0.5, peak), 1.0 / 6.0, 1e-15);
    EXPECT_NEAR(peak, 1.0 + 0.75 / 36.0, 1e-15);
    // Equal samples have no curvature to divide by; the middle sample is returned with offset 0.
    EXPECT_EQ(ParabolicPeak(3, 3, 3, peak), 0);
    EXPECT_EQ(peak, 3);
}

}  // namespace
}  // namespace Veltrane::QOV::MT
