/*
 * Checks camera orientation code: rotation matrices, the projection model with its derivatives,
 * the iterative and direct parameter fits, and polynomial fitting. Synthetic scenes are built from
 * known parameters, so a fit can be judged by whether it returns to them. Frame scenes get their
 * image points from OrientationModel itself, while scanner scenes are built by inverting the
 * projection by hand. Two tests instead compare with numpy or scipy through PeerReference and fail
 * when Python is not available. Random generators have fixed seeds, so a scene has the same points
 * on each run with the same library.
 */
#include "warp/XOrientation.h"

#include "PeerReference.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

namespace Veltrane::QOV::MT {
namespace {

XVec<double> Vec(const std::vector<double>& v)
{
    XVec<double> r(static_cast<int>(v.size()));
    for (size_t i = 0; i < v.size(); ++i) r[static_cast<int>(i)] = v[i];
    return r;
}

XVec<bool> Mask(int n, bool value)
{
    XVec<bool> m(n);
    for (int i = 0; i < n; ++i) m[i] = value;
    return m;
}

// The transposed builder is compared with exact equality, so both builders must produce
// bit-identical elements; only the product test allows rounding. A target that is not 3 by 3 must
// be refused with false.
TEST(XOrientation, RotationMatrices)
{
    XMat<double> r(3, 3), rt(3, 3);
    ASSERT_TRUE(GetRotationMatrix(r, 0, 0, 0));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(r(i, j), i == j ? 1.0 : 0.0);
    // A quarter turn in the second angle alone puts its sine, exactly 1.0 in doubles, at row 0,
    // column 2. This pins both the position and the sign of that term.
    ASSERT_TRUE(GetRotationMatrix(r, 0, M_PI / 2, 0));
    EXPECT_EQ(r(0, 2), 1.0);
    ASSERT_TRUE(GetRotationMatrix(r, 0.3, -0.2, 1.1));
    ASSERT_TRUE(GetRotationMatrixT(rt, 0.3, -0.2, 1.1));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(rt(i, j), r(j, i));
    // Orthonormal.
    const XMat<double> p = r * rt;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(p(i, j), i == j ? 1.0 : 0.0, 1e-15);
    XMat<double> wrong(2, 3);
    EXPECT_FALSE(GetRotationMatrix(wrong, 0, 0, 0));
}

// Parallel arrays: index i is one point in all five. X, Y, Z are ground coordinates and x, y the
// observations; in scanner scenes y holds the time t instead of an image coordinate.
struct Scene {
    std::vector<double> X, Y, Z, x, y;
};

// Order: f, x0, y0, then the centre X0, Y0, Z0, then the angles omega, phi, kappa. The tests index
// into this order directly, for instance kFrame[5] for Z0.
const std::vector<double> kFrame = {1000, 3, -2, 500, 300, 2000, 0.05, -0.03, 0.4};

Scene FrameScene(const std::vector<double>& p, int n, unsigned seed, double noise)
{
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0, 1000), h(0, 150), e(-noise, noise);
    XMat<double> pts(2 * n, 3);
    Scene s;
    const XVec<double> pv = Vec(p);
    XVec<double> d(9);
    for (int i = 0; i < n; ++i) {
        s.X.push_back(u(rng)), s.Y.push_back(u(rng)), s.Z.push_back(h(rng));
        // Each point fills two equal rows because the model is addressed by observation: row 2i
        // yields x and row 2i+1 yields y. Point 3 therefore owns rows 6 and 7.
        for (int e2 = 0; e2 < 2; ++e2) pts(2 * i + e2, 0) = s.X[i], pts(2 * i + e2, 1) = s.Y[i], pts(2 * i + e2, 2) = s.Z[i];
        double vx, vy;
        // EXPECT is used because gtest's ASSERT macros need a function returning void. The pointer
        // for times is null, which the nine-parameter model accepts.
        EXPECT_TRUE(OrientationModel(2 * i, pts, pv, vx, d, nullptr));
        EXPECT_TRUE(OrientationModel(2 * i + 1, pts, pv, vy, d, nullptr));
        s.x.push_back(vx + e(rng));
        s.y.push_back(vy + e(rng));
    }
    return s;
}

// f comes first, then six constant, six linear and six quadratic terms in t, each group being
// three centre coordinates followed by three angles.
const std::vector<double> kScanner = {5000, 100, 200, 3000, 0.01, -0.02, 0.3, 50, 400, -5, 0.002, 0.003, -0.01,
                                      2, -3, 1, 0.0005, -0.0004, 0.001};

/// Points cast as rays from the scanner at times t (V = 0) to random depths.
Scene ScannerScene(int n, unsigned seed)
{
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> ut(0, 1), ux(-400, 400), depth(2700, 3000);
    Scene s;
    for (int i = 0; i < n; ++i) {
        const double t = ut(rng), xi = ux(rng), t2 = t * t;
        double v[6];
        // Evaluates the pose at time t. For t = 0.5 the first centre coordinate is 100 + 50 * 0.5
        // + 2 * 0.25 = 125.5.
        for (int k = 0; k < 6; ++k) v[k] = kScanner[1 + k] + kScanner[7 + k] * t + kScanner[13 + k] * t2;
        XMat<double> rt(3, 3);
        GetRotationMatrixT(rt, v[3], v[4], v[5]);
        // Inverts x = -f * U / W at a chosen depth. With f = 5000, xi = 200 and W = -2800, U is
        // 112, and projecting that gives 200 again. The transposed rotation then turns the ray
        // into ground axes before the centre is added.
        const double W = -depth(rng), U = -xi * W / kScanner[0], V = 0;
        s.X.push_back(v[0] + rt(0, 0) * U + rt(0, 1) * V + rt(0, 2) * W);
        s.Y.push_back(v[1] + rt(1, 0) * U + rt(1, 1) * V + rt(1, 2) * W);
        s.Z.push_back(v[2] + rt(2, 0) * U + rt(2, 1) * V + rt(2, 2) * W);
        s.x.push_back(xi);
        s.y.push_back(t);
    }
    return s;
}

// Compares each analytic derivative with (v(p + h) - v(p - h)) / 2h, for the x and the y
// observation of one point and for both parameter counts. The time 0.6 is nonzero so that the
// linear and quadratic scanner terms have an effect.
TEST(XOrientation, DerivativesMatchCentralDifferences)
{
    for (int P : {kFrameCameraParams, kLineScannerParams}) {
        SCOPED_TRACE(P);
        const std::vector<double>& base = P == 9 ? kFrame : kScanner;
        XMat<double> pts(2, 3);
        for (int e = 0; e < 2; ++e) pts(e, 0) = 420, pts(e, 1) = 610, pts(e, 2) = 80;
        XVec<double> times(2);
        times[0] = times[1] = 0.6;
        for (int obs = 0; obs < 2; ++obs) {
            XVec<double> p = Vec(base), d(P), dd(P);
            double v;
            ASSERT_TRUE(OrientationModel(obs, pts, p, v, d, &times));
            for (int k = 0; k < P; ++k) {
                // The step follows the parameter's size: 1e-3 for f = 1000, but 1e-6 for an angle
                // of 0.4. A single fixed step would be lost in rounding for large values or too
                // coarse for small ones.
                const double h = 1e-6 * std::max(1.0, std::fabs(base[k]));
                XVec<double> pp = Vec(base), pm = Vec(base);
                pp[k] += h, pm[k] -= h;
                double vp, vm;
                ASSERT_TRUE(OrientationModel(obs, pts, pp, vp, dd, &times));
                ASSERT_TRUE(OrientationModel(obs, pts, pm, vm, dd, &times));
                const double num = (vp - vm) / (2 * h);
                EXPECT_NEAR(d[k], num, 1e-6 * std::max(1.0, std::fabs(num))) << "obs " << obs << " param " << k;
            }
        }
    }
}

// With exact observations the fit must get below the chi-square limit and return 0. The argument
// order is easy to get wrong: X comes first, then parameters and mask, and only then Y and Z.
TEST(XOrientation, FrameCameraRecoveredFromPerturbedStart)
{
    const Scene s = FrameScene(kFrame, 30, 1, 0);
    XVec<double> p = Vec({1010, 0, 0, 480, 330, 1900, 0.0, 0.0, 0.35});
    XVec<int> used(30);
    for (int i = 0; i < 30; ++i) used[i] = 1;
    const int r = FitOrientationLM(Vec(s.X), p, Mask(9, true), Vec(s.Y), Vec(s.Z), Vec(s.x), Vec(s.y), used, 1e-18, 200);
    EXPECT_EQ(r, 0);
    // Relative tolerance for large values, absolute below 1: Z0 = 2000 may be off by 2e-5, an
    // angle by 1e-8.
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(p[k], kFrame[k], 1e-8 * std::max(1.0, std::fabs(kFrame[k]))) << k;

    // With noise the chi-square stays above a zero limit: 1.
    const Scene noisy = FrameScene(kFrame, 30, 2, 0.5);
    XVec<double> q = Vec(kFrame);
    EXPECT_EQ(FitOrientationLM(Vec(noisy.X), q, Mask(9, true), Vec(noisy.Y), Vec(noisy.Z), Vec(noisy.x),
                               Vec(noisy.y), used, 0, 50),
              1);
    EXPECT_NEAR(q[5], kFrame[5], 100);  // f and Z0 trade off in a narrow field of view
}

TEST(XOrientation, NoisyFrameFitAgreesWithScipyLeastSquares)
{
    if (PeerReference::Python() == nullptr) GTEST_FAIL() << "numpy/scipy missing (python3-scipy)";
    const int n = 40;
    const Scene s = FrameScene(kFrame, n, 21, 0.5);
    const std::vector<double> start = {1010, 0, 0, 480, 330, 1900, 0.0, 0.0, 0.35};
    XVec<double> p = Vec(start);
    XVec<int> used(n);
    for (int i = 0; i < n; ++i) used[i] = 1;
    EXPECT_EQ(FitOrientationLM(Vec(s.X), p, Mask(9, true), Vec(s.Y), Vec(s.Z), Vec(s.x), Vec(s.y), used, 0, 20000), 1);
    std::vector<double> in;
    // The peer reads one flat list: X, Y, Z, x, y with n values each, then the nine start values,
    // 209 numbers for n = 40. The order has to match what the peer script unpacks.
    for (const std::vector<double>* v : {&s.X, &s.Y, &s.Z, &s.x, &s.y}) in.insert(in.end(), v->begin(), v->end());
    in.insert(in.end(), start.begin(), start.end());
    const auto ref = PeerReference::Run("frame_lm", in, std::to_string(n), 9);
    ASSERT_TRUE(ref.has_value()) << "scipy peer failed";
    XVec<double> rv(9);
    for (int k = 0; k < 9; ++k) rv[k] = (*ref)[k];

    // A narrow field of view leaves a flat valley (f against Z0, phi against
    // X0, omega against Y0): where along it a solver stops depends on the
    // machine's arithmetic. Compared is what the data determine: the
    // objective, the predicted image points and the parameters along the
    // well-determined directions of the column-scaled Jacobian.
    XMat<double> pts(2 * n, 3);
    for (int i = 0; i < n; ++i)
        for (int e = 0; e < 2; ++e) pts(2 * i + e, 0) = s.X[i], pts(2 * i + e, 1) = s.Y[i], pts(2 * i + e, 2) = s.Z[i];
    // Predicts all 2n observations for a parameter set and, when jac is given, fills its rows from
    // the same calls. The caller must already have sized jac to 2n by 9.
    auto predict = [&](const XVec<double>& q, Eigen::MatrixXd* jac) {
        Eigen::VectorXd v(2 * n);
        XVec<double> d(9);
        for (int i = 0; i < 2 * n; ++i) {
            EXPECT_TRUE(OrientationModel(i, pts, q, v[i], d, nullptr));
            if (jac != nullptr)
                for (int k = 0; k < 9; ++k) (*jac)(i, k) = d[k];
        }
        return v;
    };
    Eigen::VectorXd obs(2 * n);
    for (int i = 0; i < n; ++i) obs[2 * i] = s.x[i], obs[2 * i + 1] = s.y[i];
    Eigen::MatrixXd jac(2 * n, 9);
    const Eigen::VectorXd ours = predict(p, &jac), theirs = predict(rv, nullptr);
    const double chiOurs = (obs - ours).squaredNorm(), chiTheirs = (obs - theirs).squaredNorm();
    // One-sided on purpose: finding a lower minimum than scipy is fine, ending noticeably higher
    // is not.
    EXPECT_LE(chiOurs, chiTheirs * (1 + 1e-9));
    // Near a minimum the objective grows by the squared change of the image
    // points, so scipy stopping short allows that much; beyond it they agree.
    const double shortfall = std::max(0.0, chiTheirs - chiOurs);
    // Near the minimum the image change is about the square root of the objective's excess; the
    // factor 2 adds margin. A shortfall of 1e-6 allows a norm of about 1.4e-3.
    EXPECT_LE((ours - theirs).norm(), 1e-6 + std::sqrt(2 * shortfall)) << "predicted image points";

    // Four directions are well determined, five lie along the valley.
    const Eigen::VectorXd scale = jac.colwise().norm().transpose();
    const Eigen::JacobiSVD<Eigen::MatrixXd> svd(jac * scale.cwiseInverse().asDiagonal(), Eigen::ComputeThinV);
    Eigen::VectorXd delta(9);
    for (int k = 0; k < 9; ++k) delta[k] = (p[k] - rv[k]) * scale[k];
    const Eigen::VectorXd sv = svd.singularValues();
    int determined = 0;
    for (int k = 0; k < 9; ++k) {
        // Eigen sorts singular values in decreasing order, so sv[0] is the largest. Directions
        // below a tenth of it count as part of the valley and are not compared.
        if (sv[k] < 0.1 * sv[0]) continue;
        ++determined;
        // A scaled unit moves the image points by about a pixel.
        EXPECT_LE(std::fabs(svd.matrixV().col(k).dot(delta)), 1e-5)
            << "direction " << k << " (singular value " << sv[k] / sv[0] << ")";
    }
    // Guards the loop above: if the threshold or scene changed so that fewer directions qualified,
    // the comparison could otherwise pass while checking little.
    EXPECT_EQ(determined, 4);
}

TEST(XOrientation, LineScannerRecovered)
{
    const Scene s = ScannerScene(60, 3);
    XVec<double> p = Vec(kScanner);
    // Perturb the constant and linear terms; the t^2 terms stay fixed.
    for (int k = 1; k <= 12; ++k) p[k] += (k <= 3 || (k >= 7 && k <= 9)) ? 5.0 : 0.002;
    XVec<bool> mask = Mask(19, true);
    for (int k = 13; k < 19; ++k) mask[k] = false;
    // f is held too, leaving twelve free parameters. Held entries keep their true start values, so
    // the final loop over all 19 also proves that the fit did not touch them.
    mask[0] = false;
    XVec<int> used(60);
    for (int i = 0; i < 60; ++i) used[i] = 1;
    const int r = FitOrientationLM(Vec(s.X), p, mask, Vec(s.Y), Vec(s.Z), Vec(s.x), Vec(s.y), used, 1e-16, 300);
    EXPECT_EQ(r, 0);
    for (int k = 0; k < 19; ++k) EXPECT_NEAR(p[k], kScanner[k], 1e-6 * std::max(1.0, std::fabs(kScanner[k]))) << k;
}

// Drives LMStep directly with one free parameter, so the step and the variance can be worked out
// by hand. The same fit object, matrices, chi2 and lambda must go through both calls.
TEST(XOrientation, OnlyX0AdjustedAndItsCovariance)
{
    const Scene s = FrameScene(kFrame, 10, 4, 0);
    XVec<double> p = Vec(kFrame);
    p[1] += 4;
    XVec<bool> mask = Mask(9, false);
    mask[1] = true;
    XMat<double> pts(20, 3);
    XVec<double> obs(20), sig(20);
    for (int i = 0; i < 10; ++i) {
        for (int e = 0; e < 2; ++e) pts(2 * i + e, 0) = s.X[i], pts(2 * i + e, 1) = s.Y[i], pts(2 * i + e, 2) = s.Z[i];
        obs[2 * i] = s.x[i], obs[2 * i + 1] = s.y[i];
        sig[2 * i] = sig[2 * i + 1] = 1;
    }
    XOrientationFit fit;
    XMat<double> covar, alpha;
    // A negative lambda marks the first call of a fit. The second call passes zero, and the
    // covariance is read only after it.
    double chi2 = 0, lambda = -1;
    ASSERT_EQ(LMStep(fit, pts, obs, sig, p, mask, covar, alpha, chi2, lambda), 1);
    lambda = 0;
    ASSERT_EQ(LMStep(fit, pts, obs, sig, p, mask, covar, alpha, chi2, lambda), 1);
    for (int k = 0; k < 9; ++k) {
        if (k != 1) {
            EXPECT_EQ(p[k], kFrame[k]);
        }
    }
    // The start is 7 and the truth 3. A step damped with 0.001 covers 4 / 1.001 = 3.996, leaving
    // about 0.004, which is the tolerance here.
    EXPECT_NEAR(p[1], kFrame[1], 4 * 0.001 / 1.001 + 1e-9);  // one damped step: 4 / (1 + lambda)
    // x0 enters the x equations with derivative 1: variance 1 / 10.
    EXPECT_NEAR(covar(1, 1), 0.1, 1e-12);
    for (int i = 0; i < 9; ++i)
        for (int j = 0; j < 9; ++j) {
            if (i != 1 || j != 1) {
                EXPECT_EQ(covar(i, j), 0.0);
            }
        }
}

// The direct estimate must recover all nine parameters from exact points without a starting guess,
// which is why out is zeroed first.
TEST(XOrientation, DltCameras)
{
    struct Case {
        const char* label;
        std::vector<double> p;
    };
    const Case cases[] = {
        {"f = 1 at (0, 0, 10)", {1, 0, 0, 0, 0, 10, 0, 0, 0}},
        {"kappa -0.5", {1200, 2, -1, 100, 50, 3000, 0.2, -0.2, -0.5}},
        {"kappa 0.5, omega -0.2", {1200, -3, 4, -80, 20, 2500, -0.2, 0.2, 0.5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Sizes the ground area to the camera height: Z0 = 3000 gives X and Y within 1500 and Z
        // within 150 of zero. The spread in Z matters, because coplanar points make the solve
        // fail.
        const double scale = c.p[5] / 10;
        std::mt19937_64 rng(7);
        std::uniform_real_distribution<double> u(-5 * scale, 5 * scale), h(-0.5 * scale, 0.5 * scale);
        const int n = 12;
        XMat<double> pts(2 * n, 3);
        std::vector<double> X, Y, Z, x, y;
        XVec<double> pv = Vec(c.p), d(9);
        for (int i = 0; i < n; ++i) {
            X.push_back(u(rng)), Y.push_back(u(rng)), Z.push_back(h(rng));
            for (int e = 0; e < 2; ++e) pts(2 * i + e, 0) = X[i], pts(2 * i + e, 1) = Y[i], pts(2 * i + e, 2) = Z[i];
            double vx, vy;
            ASSERT_TRUE(OrientationModel(2 * i, pts, pv, vx, d, nullptr));
            ASSERT_TRUE(OrientationModel(2 * i + 1, pts, pv, vy, d, nullptr));
            x.push_back(vx), y.push_back(vy);
        }
        XVec<double> out(9);
        out.SetZero();
        ASSERT_EQ(EstimateOrientationDLT(out, Mask(9, true), Vec(X), Vec(Y), Vec(Z), Vec(x), Vec(y), Mask(n, true)), 1);
        for (int k = 0; k < 9; ++k) EXPECT_NEAR(out[k], c.p[k], 1e-6 * std::max(1.0, std::fabs(c.p[k]))) << k;
    }
}

// x in 1000..1100: the raw moment matrix lost 1e-5 at degree 3 and all
// digits at 5 to 7. Ours against the exact least-squares coefficients
// (rational arithmetic) and numpy.polynomial.polynomial.polyfit, which is
// accurate at low degrees and itself drifts by degree 7.
TEST(XOrientation, PolyFitAtLargeAbscissaeMatchesNumpy)
{
    if (PeerReference::Python() == nullptr) GTEST_FAIL() << "numpy missing (python3-numpy)";
    std::mt19937_64 rng(109);
    std::uniform_real_distribution<double> ux(1000, 1100), uc(-1, 1), noise(-1e-3, 1e-3);
    const int n = 40;
    for (int degree = 1; degree <= 7; ++degree) {
        SCOPED_TRACE(degree);
        std::vector<double> x(n), y(n), shape(degree + 1);
        for (double& c : shape) c = uc(rng);
        for (int i = 0; i < n; ++i) {
            x[i] = ux(rng);
            const double t = (x[i] - 1050) / 50;
            double v = 0;
            // Horner evaluation in t, which maps 1000..1100 onto -1..1. The shape coefficients
            // belong to t, whereas PolyFit returns coefficients of x itself, so the two cannot be
            // compared directly.
            for (int k = degree; k >= 0; --k) v = v * t + shape[k];
            y[i] = v + noise(rng);
        }
        XVec<double> c(degree + 1);
        ASSERT_TRUE(PolyFit(Vec(x), Vec(y), degree, c));
        std::vector<double> in = x;
        in.insert(in.end(), y.begin(), y.end());
        const auto ref = PeerReference::Run("polyfit", in, std::to_string(n) + " " + std::to_string(degree),
                                            2 * (degree + 1));
        ASSERT_TRUE(ref.has_value()) << "numpy peer failed";
        for (int k = 0; k <= degree; ++k) {
            // The peer returns numpy's coefficients first and the exact ones after them; for
            // degree 3, entries 0 to 3 and 4 to 7.
            const double np = (*ref)[k], exact = (*ref)[degree + 1 + k];
            const double scale = std::fabs(exact);
            EXPECT_LE(std::fabs(c[k] - exact), 1e-9 * scale) << "coefficient " << k;
            // Allows for numpy's own error: the distance to numpy may be as large as numpy's
            // distance to the exact value, plus our 1e-9 share.
            EXPECT_LE(std::fabs(c[k] - np), std::fabs(np - exact) + 1e-9 * scale) << "coefficient " << k;
        }
    }
}

TEST(XOrientation, PolyFitAndBadInputs)
{
    XVec<double> c(2);
    ASSERT_TRUE(PolyFit(Vec({0, 1, 2}), Vec({1, 3, 5}), 1, c));
    EXPECT_NEAR(c[0], 1, 1e-12);
    EXPECT_NEAR(c[1], 2, 1e-12);
    // Nine entries are enough for degree 8, so that call is not refused for a short output vector.
    XVec<double> big(9);
    EXPECT_FALSE(PolyFit(Vec({0, 1, 2}), Vec({1, 3, 5}), 8, big));
    EXPECT_FALSE(PolyFit(Vec({0, 1, 2}), Vec({1, 3, 5}), -1, big));
    XVec<double> shortC(1);
    EXPECT_FALSE(PolyFit(Vec({0, 1, 2}), Vec({1, 3, 5}), 1, shortC));
    EXPECT_FALSE(PolyFit(Vec({1, 1, 1}), Vec({1, 3, 5}), 1, c));  // singular

    const Scene s = FrameScene(kFrame, 10, 5, 0);
    XVec<int> used(10);
    for (int i = 0; i < 10; ++i) used[i] = 1;
    XVec<int> none(10);
    none.SetZero();
    XVec<double> p9 = Vec(kFrame), p10(10);
    p10.SetZero();
    const XVec<double> X = Vec(s.X), Y = Vec(s.Y), Z = Vec(s.Z), x = Vec(s.x), y = Vec(s.y);
    EXPECT_EQ(FitOrientationLM(X, p10, Mask(10, true), Y, Z, x, y, used, 0, 10), -1);      // P = 10
    EXPECT_EQ(FitOrientationLM(X, p9, Mask(9, false), Y, Z, x, y, used, 0, 10), -1);       // all masked
    EXPECT_EQ(FitOrientationLM(X, p9, Mask(9, true), Y, Z, x, y, none, 0, 10), -1);        // no point
    EXPECT_EQ(FitOrientationLM(X, p9, Mask(9, true), Y, Z, Vec({1}), y, used, 0, 10), -1);  // short

    // W = 0: a ground point at the centre's depth.
    XMat<double> pts(1, 3);
    // With zero angles, a point at Z = Z0 has no depth along the viewing axis, and the projection
    // would divide by zero.
    pts(0, 0) = 10, pts(0, 1) = 10, pts(0, 2) = kFrame[5];
    XVec<double> d(9), dShort(5);
    double v;
    XVec<double> noRot = Vec({1000, 0, 0, 0, 0, kFrame[5], 0, 0, 0});
    EXPECT_FALSE(OrientationModel(0, pts, noRot, v, d, nullptr));
    EXPECT_FALSE(OrientationModel(0, pts, Vec(kFrame), v, dShort, nullptr));
    XVec<double> p19 = Vec(kScanner), d19(19);
    EXPECT_FALSE(OrientationModel(0, pts, p19, v, d19, nullptr));  // no times

    // Coplanar DLT points (every Z 0 and X = Y): the solve fails, nothing written.
    XVec<double> out = Vec(kFrame);
    const XVec<double> line = Vec({0, 1, 2, 3, 4, 5, 6, 7});
    const XVec<double> zeros = Vec({0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(EstimateOrientationDLT(out, Mask(9, true), line, line, zeros, line, line, Mask(8, true)), -1);
    EXPECT_EQ(out[0], kFrame[0]);
}

// Runs two fits first in sequence and then in parallel, and requires bit-identical parameters.
// State shared between calls inside the solver could break this. The threads only read the scenes
// and the used flags, and each writes its own result.
TEST(XOrientation, TwoFitsAtOnce)
{
    const Scene a = FrameScene(kFrame, 25, 11, 0.3), b = FrameScene(kFrame, 25, 12, 0.3);
    XVec<int> used(25);
    for (int i = 0; i < 25; ++i) used[i] = 1;
    auto fit = [&](const Scene& s) {
        XVec<double> p = Vec({1010, 0, 0, 480, 330, 1900, 0.0, 0.0, 0.35});
        (void)FitOrientationLM(Vec(s.X), p, Mask(9, true), Vec(s.Y), Vec(s.Z), Vec(s.x), Vec(s.y), used, 0, 40);
        return std::vector<double>(p.GetData(), p.GetData() + 9);
    };
    const std::vector<double> ra = fit(a), rb = fit(b);
    std::vector<double> ta, tb;
    std::thread t1([&] { ta = fit(a); }), t2([&] { tb = fit(b); });
    // Both joins must come before ta and tb are read, since the threads write them by reference.
    t1.join();
    t2.join();
    EXPECT_EQ(ta, ra);
    EXPECT_EQ(tb, rb);
}

}  // namespace
}  // namespace Veltrane::QOV::MT
