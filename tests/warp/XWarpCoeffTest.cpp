/*
 * Checks a polynomial warp in two parts: evaluating given coefficients, and fitting them to
 * control points. Evaluation is compared with formulas written out by hand and repeated through
 * each calling form. Fits are compared with GDAL's control point transformer for the first three
 * orders and with Eigen least squares for the rest. Point sets that cannot determine the
 * coefficients must be refused and leave the warp Null. The last tests pin down the marker values
 * returned when there is nothing to measure.
 */
#include "warp/XWarpCoeff.h"

#include <Eigen/Dense>
#include <gdal_alg.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace Veltrane::QOV {
namespace {

// Fills the coefficients from index 0; those not listed keep their initial zero. The lists must
// not be longer than kCoeffCount, as the loops do not check.
XWarpCoeff Make(eWarpMethod m, std::initializer_list<double> c, std::initializer_list<double> d)
{
    XWarpCoeff w;
    w.m_eMethod = m;
    int i = 0;
    for (double v : c) w.m_c[i++] = v;
    i = 0;
    for (double v : d) w.m_d[i++] = v;
    return w;
}

TEST(XWarpCoeff, DefaultIsNullAndZero)
{
    XWarpCoeff w;
    EXPECT_EQ(w.m_eMethod, eWarpMethod::Null);
    for (int i = 0; i < XWarpCoeff::kCoeffCount; ++i) {
        EXPECT_EQ(w.m_c[i], 0.0);
        EXPECT_EQ(w.m_d[i], 0.0);
    }
    EXPECT_EQ(w.m_dRMSx, 0.0);
    EXPECT_EQ(w.m_dRMSy, 0.0);
    EXPECT_TRUE(w.IsUnchanged());
    double x = 3, y = 4;
    // A Null warp reports failure and leaves the point as it was, so a caller who ignores the
    // result keeps the unwarped position.
    EXPECT_FALSE(w.WarpPoint(x, y));
    EXPECT_EQ(x, 3);
    EXPECT_EQ(y, 4);
}

TEST(XWarpCoeff, EveryMethodMapsByItsPolynomial)
{
    // Both values are exact in binary, and they differ in size and sign, so swapped coordinates
    // would give another result.
    const double x = 1.5, y = -2.25;
    struct Case {
        const char* label;
        XWarpCoeff w;
        double ex, ey;
    };
    const double xx = x * x, yy = y * y, xy = x * y;
    // These rows fix the order of the coefficients: higher powers first, the constant last. For
    // the linear case x' = 2 * 1.5 + 1 = 4 and y' = 3 * -2.25 - 1 = -7.75. The 9s in the first row
    // must have no effect.
    const Case cases[] = {
        {"nochange", Make(eWarpMethod::NoChange, {9}, {9}), x, y},
        {"linear", Make(eWarpMethod::Linear, {2, 1}, {3, -1}), 2 * x + 1, 3 * y - 1},
        {"affine", Make(eWarpMethod::Affine, {1, 2, 3}, {4, 5, 6}), x + 2 * y + 3, 4 * x + 5 * y + 6},
        {"pseudo", Make(eWarpMethod::PseudoAffine, {1, 2, 3, 4}, {5, 6, 7, 8}), x + 2 * y + 3 * xy + 4,
         5 * x + 6 * y + 7 * xy + 8},
        {"second", Make(eWarpMethod::SecondOrder, {1, 2, 3, 4, 5, 6}, {6, 5, 4, 3, 2, 1}),
         xx + 2 * yy + 3 * xy + 4 * x + 5 * y + 6, 6 * xx + 5 * yy + 4 * xy + 3 * x + 2 * y + 1},
        {"third", Make(eWarpMethod::ThirdOrder, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {10, 9, 8, 7, 6, 5, 4, 3, 2, 1}),
         xx * x + 2 * yy * y + 3 * xx * y + 4 * x * yy + 5 * xx + 6 * yy + 7 * xy + 8 * x + 9 * y + 10,
         10 * xx * x + 9 * yy * y + 8 * xx * y + 7 * x * yy + 6 * xx + 5 * yy + 4 * xy + 3 * x + 2 * y + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        double px = x, py = y;
        ASSERT_TRUE(c.w.WarpPoint(px, py));
        EXPECT_NEAR(px, c.ex, 1e-12);
        EXPECT_NEAR(py, c.ey, 1e-12);
        // Every other form reaches the same result.
        double ox = 0, oy = 0;
        ASSERT_TRUE(c.w.WarpPoint(x, y, &ox, &oy));
        // The other forms are compared exactly with the first, since they should go through the
        // same evaluation.
        EXPECT_EQ(ox, px);
        EXPECT_EQ(oy, py);
        XVertex2<double> v;
        ASSERT_TRUE(c.w.WarpPoint(x, y, &v));
        EXPECT_EQ(v.x, px);
        XVertex2<double> v2(x, y);
        ASSERT_TRUE(c.w.WarpPoint(&v2));
        EXPECT_EQ(v2.y, py);
        // The point is given twice and the second copy is checked, so the loop has to advance past
        // the first element.
        double xs[2] = {x, x}, ys[2] = {y, y};
        ASSERT_TRUE(c.w.WarpPoints(xs, ys, 2));
        EXPECT_EQ(xs[1], px);
        XVertex2<double> vs[1] = {{x, y}};
        ASSERT_TRUE(c.w.WarpPoints(vs, 1));
        EXPECT_EQ(vs[0].y, py);
    }
}

TEST(XWarpCoeff, UnknownCodesFailAndKeepPoints)
{
    // These codes lie on either side of the methods that map, which are 0 to 5.
    for (int code : {-2, -1, 6, 100}) {
        SCOPED_TRACE(code);
        XWarpCoeff w = Make(static_cast<eWarpMethod>(code), {1, 1, 1}, {1, 1, 1});
        double x = 7, y = 8;
        EXPECT_FALSE(w.WarpPoint(x, y));
        EXPECT_EQ(x, 7);
        EXPECT_EQ(y, 8);
        XVertex2<double> pts[2] = {{1, 2}, {3, 4}};
        EXPECT_FALSE(w.WarpPoints(pts, 2));
        EXPECT_EQ(pts[1].x, 3);
        // With no points nothing can fail, so the call succeeds even for a method that cannot map.
        EXPECT_TRUE(w.WarpPoints(pts, 0));
    }
}

TEST(XWarpCoeff, IsUnchangedBelowOne)
{
    for (int code = -1; code <= 5; ++code) {
        XWarpCoeff w;
        w.m_eMethod = static_cast<eWarpMethod>(code);
        // The answer depends on the method alone. From code 1 upwards the warp counts as changed,
        // even though all its coefficients are zero here.
        EXPECT_EQ(w.IsUnchanged(), code < 1) << code;
    }
}

TEST(XWarpCoeff, LinearMapsAxesApart)
{
    XWarpCoeff w = Make(eWarpMethod::Linear, {2, 1}, {3, 0});
    // The two points differ only in y. Both must give x' = 2 * 1 + 1 = 3, as Linear has no cross
    // term.
    double x1 = 1, y1 = 0, x2 = 1, y2 = 100;
    ASSERT_TRUE(w.WarpPoint(x1, y1));
    ASSERT_TRUE(w.WarpPoint(x2, y2));
    EXPECT_EQ(x1, x2);
}

// Reset clears the method and the coefficients but leaves the RMS values standing. Code that reads
// the RMS after a reset sees the figures of the earlier fit.
TEST(XWarpCoeff, ResetKeepsRmsAndCopyIsWhole)
{
    XWarpCoeff w = Make(eWarpMethod::Affine, {1, 2, 3}, {4, 5, 6});
    w.m_dRMSx = 0.5;
    w.m_dRMSy = 0.25;
    XWarpCoeff copy(w);
    EXPECT_EQ(copy.m_eMethod, eWarpMethod::Affine);
    EXPECT_EQ(copy.m_d[2], 6);
    EXPECT_EQ(copy.m_dRMSy, 0.25);
    w.Reset();
    EXPECT_EQ(w.m_eMethod, eWarpMethod::Null);
    EXPECT_EQ(w.m_c[1], 0.0);
    EXPECT_EQ(w.m_dRMSx, 0.5);
    XWarpCoeff assigned;
    assigned = copy;
    EXPECT_EQ(assigned.m_c[2], 3);
}

TEST(XWarpCoeff, RotationByNinetyDegrees)
{
    XWarpCoeff w;
    // A stale RMS is planted to show that creating a rotation clears it, which a reset does not
    // do.
    w.m_dRMSx = 9;
    w.CreateRotation(90, 0, 0);
    EXPECT_EQ(w.m_eMethod, eWarpMethod::Affine);
    EXPECT_EQ(w.m_dRMSx, 0.0);
    EXPECT_EQ(w.m_dRMSy, 0.0);
    double x = 1, y = 0;
    ASSERT_TRUE(w.WarpPoint(x, y));
    // The cosine of 90 degrees does not come out as exactly zero in floating point, hence the
    // tolerance.
    EXPECT_NEAR(x, 0, 1e-15);
    EXPECT_NEAR(y, 1, 1e-15);
    x = 0, y = 1;
    ASSERT_TRUE(w.WarpPoint(x, y));
    EXPECT_NEAR(x, -1, 1e-15);
    EXPECT_NEAR(y, 0, 1e-15);
    // About a centre: the centre stays.
    w.CreateRotation(37, 10, -5);
    x = 10, y = -5;
    ASSERT_TRUE(w.WarpPoint(x, y));
    EXPECT_NEAR(x, 10, 1e-12);
    EXPECT_NEAR(y, -5, 1e-12);
}

// Four parallel vectors: index i across them is one control point, source first and target second.
struct PointSet {
    std::vector<double> sx, sy, dx, dy;
    int Size() const { return static_cast<int>(sx.size()); }
};

/// n control points over an image of 4000 x 3000 pixels mapped by a smooth,
/// slightly curved field to degrees, with noise so the fit is least squares.
PointSet ImagePoints(std::mt19937_64& rng, int n, double noise)
{
    // With noise 0 the interval shrinks to a single value and e returns 0, which gives points
    // exactly on the field.
    std::uniform_real_distribution<double> ux(0, 4000), uy(0, 3000), e(-noise, noise);
    PointSet p;
    for (int i = 0; i < n; ++i) {
        const double x = ux(rng), y = uy(rng);
        p.sx.push_back(x);
        p.sy.push_back(y);
        // The cubic term reaches 0.128 degrees at x = 4000. It can be reproduced by the
        // third-order fit but leaves residuals in the lower ones.
        p.dx.push_back(127.0 + 2.5e-4 * x - 3e-5 * y + 1e-9 * x * y + 2e-12 * x * x * x + e(rng));
        p.dy.push_back(37.5 - 2.5e-4 * y + 4e-5 * x - 3e-9 * x * x + 1e-12 * y * y * x + e(rng));
    }
    return p;
}

// Width of the values, used to scale tolerances. The vector must not be empty, as both iterators
// are dereferenced.
double Range(const std::vector<double>& v)
{
    return *std::max_element(v.begin(), v.end()) - *std::min_element(v.begin(), v.end());
}

// Two independent fits of the same points must give the same surface, so the mapped positions are
// compared and not the coefficients, which the other library does not expose here.
TEST(XWarpCoeffFit, PolynomialsMatchGdalGcpTransformer)
{
    std::mt19937_64 rng(42);
    const struct {
        eWarpMethod method;
        int order;
    } methods[] = {{eWarpMethod::Affine, 1}, {eWarpMethod::SecondOrder, 2}, {eWarpMethod::ThirdOrder, 3}};
    for (const auto& m : methods) {
        // Ten points are the fewest that determine a third-order polynomial; there the fit passes
        // through the points. Larger sets are true least squares.
        for (int n : {10, 25, 100, 300}) {
            SCOPED_TRACE(testing::Message() << "order " << m.order << " n=" << n);
            const PointSet p = ImagePoints(rng, n, 1e-5);
            XWarpCoeff w;
            ASSERT_TRUE(XWarpCoeff::Estimate(&w, m.method, n, p.sx.data(), p.sy.data(), p.dx.data(), p.dy.data(),
                                             nullptr));
            EXPECT_EQ(w.m_eMethod, m.method);

            std::vector<GDAL_GCP> gcps(n);
            for (int i = 0; i < n; ++i) {
                // The source goes in as pixel and line, the target as X and Y. The casts are
                // needed because the struct's text fields are not const.
                gcps[i] = GDAL_GCP{const_cast<char*>(""), const_cast<char*>(""), p.sx[i], p.sy[i], p.dx[i], p.dy[i], 0};
            }
            void* t = GDALCreateGCPTransformer(n, gcps.data(), m.order, FALSE);
            ASSERT_NE(t, nullptr);
            // The control points and 1,000 others.
            PointSet q = ImagePoints(rng, 1000, 0);
            q.sx.insert(q.sx.end(), p.sx.begin(), p.sx.end());
            q.sy.insert(q.sy.end(), p.sy.begin(), p.sy.end());
            const int nq = q.Size();
            // The transformer overwrites its arguments, so it gets copies and q keeps the source
            // positions for the warp.
            std::vector<double> gx = q.sx, gy = q.sy, gz(nq, 0);
            std::vector<int> ok(nq, 0);
            GDALGCPTransform(t, FALSE, nq, gx.data(), gy.data(), gz.data(), ok.data());
            // Released before the checks below, because a failing ASSERT leaves the function at
            // once.
            GDALDestroyGCPTransformer(t);
            // One millionth of the spread of the targets: a span near one degree allows about 1e-6
            // degrees.
            const double tolX = 1e-6 * Range(p.dx), tolY = 1e-6 * Range(p.dy);
            double worst = 0;
            for (int i = 0; i < nq; ++i) {
                ASSERT_TRUE(ok[i]);
                double x = q.sx[i], y = q.sy[i];
                ASSERT_TRUE(w.WarpPoint(x, y));
                EXPECT_NEAR(x, gx[i], tolX) << i;
                EXPECT_NEAR(y, gy[i], tolY) << i;
                worst = std::max(worst, std::fabs(x - gx[i]) / tolX);
            }
            RecordProperty("worst_in_tolerance_units", std::to_string(worst));
            // The fit's RMS is that of its residuals.
            const XVertex2<double> rms =
                XWarpCoeff::CalcRMS(&w, n, p.sx.data(), p.sy.data(), p.dx.data(), p.dy.data(), nullptr);
            EXPECT_DOUBLE_EQ(rms.x, w.m_dRMSx);
            EXPECT_DOUBLE_EQ(rms.y, w.m_dRMSy);
            if (m.order == 3) {
                // Noise spread evenly over plus and minus 1e-5 has an RMS of about 5.8e-6, so the
                // limit leaves room but would catch a missing cubic term.
                EXPECT_LT(w.m_dRMSx, 1e-5);  // the field is cubic: only noise stays
            }
        }
    }
}

TEST(XWarpCoeffFit, LinearAndPseudoAffineMatchEigenLeastSquares)
{
    std::mt19937_64 rng(9);
    // Four points equal the number of PseudoAffine coefficients, so the first round is an exact
    // solution; the others are overdetermined.
    for (int n : {4, 30, 300}) {
        SCOPED_TRACE(n);
        const PointSet p = ImagePoints(rng, n, 1e-3);
        // PseudoAffine: columns x, y, xy, 1.
        Eigen::MatrixXd a(n, 4);
        Eigen::VectorXd bx(n), by(n);
        for (int i = 0; i < n; ++i) {
            a.row(i) << p.sx[i], p.sy[i], p.sx[i] * p.sy[i], 1;
            bx(i) = p.dx[i];
            by(i) = p.dy[i];
        }
        // A rank-revealing QR works on the matrix directly and avoids squaring its condition,
        // which matters with columns as different in size as xy and 1.
        const Eigen::VectorXd cx = a.colPivHouseholderQr().solve(bx), cy = a.colPivHouseholderQr().solve(by);
        XWarpCoeff w;
        ASSERT_TRUE(XWarpCoeff::Estimate(&w, eWarpMethod::PseudoAffine, n, p.sx.data(), p.sy.data(), p.dx.data(),
                                         p.dy.data(), nullptr));
        for (int k = 0; k < 4; ++k) {
            // Large coefficients are compared relatively, small ones within 1e-9. The terms in x
            // are tiny here, so for them the limit is absolute.
            EXPECT_NEAR(w.m_c[k], cx(k), 1e-9 * std::max(1.0, std::fabs(cx(k)))) << k;
            EXPECT_NEAR(w.m_d[k], cy(k), 1e-9 * std::max(1.0, std::fabs(cy(k)))) << k;
        }
        // Linear: x' from x alone, y' from y alone.
        Eigen::MatrixXd lx(n, 2), ly(n, 2);
        for (int i = 0; i < n; ++i) {
            lx.row(i) << p.sx[i], 1;
            ly.row(i) << p.sy[i], 1;
        }
        const Eigen::VectorXd ex = lx.colPivHouseholderQr().solve(bx), ey = ly.colPivHouseholderQr().solve(by);
        ASSERT_TRUE(XWarpCoeff::Estimate(&w, eWarpMethod::Linear, n, p.sx.data(), p.sy.data(), p.dx.data(),
                                         p.dy.data(), nullptr));
        for (int k = 0; k < 2; ++k) {
            EXPECT_NEAR(w.m_c[k], ex(k), 1e-9 * std::max(1.0, std::fabs(ex(k)))) << k;
            EXPECT_NEAR(w.m_d[k], ey(k), 1e-9 * std::max(1.0, std::fabs(ey(k)))) << k;
        }
        // The same object held a PseudoAffine fit a moment ago. A zero here shows that a new fit
        // clears coefficients it does not use.
        EXPECT_EQ(w.m_c[2], 0.0);
    }
}

TEST(XWarpCoeffFit, ThreePointAffineIsExact)
{
    const XVertex2<double> src[3] = {{0, 0}, {10, 0}, {0, 20}};
    // The exact solution is x' = 2x - 0.2y + 5 and y' = 0.3x + 2y + 5. For (0, 20) this gives 1
    // and 45.
    const XVertex2<double> dst[3] = {{5, 5}, {25, 8}, {1, 45}};
    XWarpCoeff w;
    ASSERT_TRUE(XWarpCoeff::Estimate(&w, eWarpMethod::Affine, 3, src, dst, nullptr));
    EXPECT_NEAR(w.m_dRMSx, 0, 1e-12);
    EXPECT_NEAR(w.m_dRMSy, 0, 1e-12);
    for (int i = 0; i < 3; ++i) {
        XVertex2<double> o;
        ASSERT_TRUE(w.WarpPoint(src[i].x, src[i].y, &o));
        EXPECT_NEAR(o.x, dst[i].x, 1e-12);
        EXPECT_NEAR(o.y, dst[i].y, 1e-12);
    }
    const XVertex2<double> rms = XWarpCoeff::CalcRMS(&w, 3, src, dst, nullptr);
    EXPECT_NEAR(rms.x, 0, 1e-12);
}

TEST(XWarpCoeffFit, FailuresLeaveTheWarpNull)
{
    std::mt19937_64 rng(1);
    const PointSet twelve = ImagePoints(rng, 12, 0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A nonzero byte keeps a point. Nine remain, one fewer than the ten coefficients of the third
    // order, although twelve are passed in.
    uint8_t nineOfTwelve[12] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0};
    struct Case {
        const char* label;
        eWarpMethod method;
        std::vector<double> sx, sy;
        const uint8_t* mask;
    };
    std::vector<double> nineX(twelve.sx.begin(), twelve.sx.begin() + 9), nineY(twelve.sy.begin(), twelve.sy.begin() + 9);
    // The cases fail for different reasons: too few points, points that leave the system singular
    // or nearly so, a NaN, and values whose products overflow a double. Linear fits its axes
    // separately, so a single distinct value on either one is enough to fail.
    const Case cases[] = {
        {"third order, nine points", eWarpMethod::ThirdOrder, nineX, nineY, nullptr},
        {"third order, mask leaves nine", eWarpMethod::ThirdOrder, twelve.sx, twelve.sy, nineOfTwelve},
        {"affine collinear", eWarpMethod::Affine, {0, 1, 2, 3, 4}, {0, 2, 4, 6, 8}, nullptr},
        {"affine nearly collinear", eWarpMethod::Affine, {0, 1000, 2000, 3000}, {0, 1000, 2000, 3000 + 1e-8}, nullptr},
        {"second order collinear", eWarpMethod::SecondOrder, {0, 1, 2, 3, 4, 5, 6}, {1, 1, 1, 1, 1, 1, 1}, nullptr},
        {"pseudo coincident", eWarpMethod::PseudoAffine, {3, 3, 3, 3, 3}, {4, 4, 4, 4, 4}, nullptr},
        {"linear one x", eWarpMethod::Linear, {3, 3, 3}, {1, 2, 3}, nullptr},
        {"linear one y", eWarpMethod::Linear, {1, 2, 3}, {5, 5, 5}, nullptr},
        {"affine nan", eWarpMethod::Affine, {0, 1, nan, 3}, {0, 5, 2, 1}, nullptr},
        {"affine huge", eWarpMethod::Affine, {0, 1e300, -1e300, 3}, {0, 5e299, 2, -1e300}, nullptr},
        {"too few linear", eWarpMethod::Linear, {1}, {2}, nullptr},
        {"unknown method", static_cast<eWarpMethod>(9), {0, 1, 0, 1}, {0, 0, 1, 1}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const int n = static_cast<int>(c.sx.size());
        std::vector<double> dx(n), dy(n);
        for (int i = 0; i < n; ++i) dx[i] = 2 * i + 1, dy[i] = i * i;
        XWarpCoeff w;
        // Starts from a usable rotation, so finding Null afterwards proves that the failed fit
        // cleared it.
        w.CreateRotation(30, 0, 0);
        EXPECT_FALSE(XWarpCoeff::Estimate(&w, c.method, n, c.sx.data(), c.sy.data(), dx.data(), dy.data(), c.mask));
        EXPECT_EQ(w.m_eMethod, eWarpMethod::Null);
        double x = 1, y = 1;
        EXPECT_FALSE(w.WarpPoint(x, y));
    }
}

// Points on two lines or on a conic leave the higher-order systems
// rank-deficient: they "succeeded" with an arbitrary solution. The same
// sets a little off the curves, at image and at map magnitudes, still fit.
TEST(XWarpCoeffFit, RankDeficientSourcesAreRefused)
{
    struct Case {
        const char* label;
        eWarpMethod method;
        std::vector<double> sx, sy;
    };
    std::vector<double> circleX, circleY, ellipseX, ellipseY, crossX, crossY, parabolaX, parabolaY;
    for (int i = 0; i < 14; ++i) {
        // Fourteen steps of 0.45 end at 5.85 radians, short of a full turn, so the points are
        // distinct and the count itself is sufficient.
        const double t = 0.45 * i;
        // On the unit circle x² + y² = 1, which ties the columns x², y² and 1 together. The
        // coefficients are then not unique, however many points there are.
        circleX.push_back(std::cos(t)), circleY.push_back(std::sin(t));
        // An ellipse at UTM magnitudes.
        ellipseX.push_back(500000 + 3000 * std::cos(t)), ellipseY.push_back(4150000 + 1200 * std::sin(t));
        parabolaX.push_back(i - 7.0), parabolaY.push_back(0.25 * (i - 7.0) * (i - 7.0));
    }
    for (int i = 1; i <= 6; ++i) {
        // Both lines satisfy (x - 300)(y - 200) = 0, a relation among xy, x, y and 1, so even
        // PseudoAffine is undetermined. The crossing point occurs twice, at i = 3 and at i = 5.
        crossX.push_back(100.0 * i), crossY.push_back(200);  // y = 200
        crossX.push_back(300), crossY.push_back(40.0 * i);   // x = 300
    }
    const Case degenerate[] = {
        {"second order on a circle", eWarpMethod::SecondOrder, circleX, circleY},
        {"second order on an ellipse far from the origin", eWarpMethod::SecondOrder, ellipseX, ellipseY},
        {"second order on a parabola", eWarpMethod::SecondOrder, parabolaX, parabolaY},
        {"second order on two lines", eWarpMethod::SecondOrder, crossX, crossY},
        {"third order on a circle", eWarpMethod::ThirdOrder, circleX, circleY},
        {"third order on two lines", eWarpMethod::ThirdOrder, crossX, crossY},
        {"pseudo-affine on two axis lines", eWarpMethod::PseudoAffine, crossX, crossY},
    };
    for (const Case& c : degenerate) {
        SCOPED_TRACE(c.label);
        const int n = static_cast<int>(c.sx.size());
        std::vector<double> dx(n), dy(n);
        // The targets are a plain linear function of the sources, so a perfect solution exists.
        // The refusal must therefore come from the rank and not from a large residual.
        for (int i = 0; i < n; ++i) dx[i] = 2 * c.sx[i] + 1, dy[i] = c.sy[i] - c.sx[i];
        XWarpCoeff w;
        EXPECT_FALSE(XWarpCoeff::Estimate(&w, c.method, n, c.sx.data(), c.sy.data(), dx.data(), dy.data(), nullptr));
        EXPECT_EQ(w.m_eMethod, eWarpMethod::Null);
        // Moved off the curve by a hundredth of its size, the set determines the fit.
        std::vector<double> sx = c.sx, sy = c.sy;
        double spanX = 0, spanY = 0;
        // The span is the greatest distance from the first point. It sets the scale of the shifts,
        // so the unit circle and the ellipse of several thousand units are disturbed alike.
        for (int i = 0; i < n; ++i)
            spanX = std::max(spanX, std::fabs(sx[i] - sx[0])), spanY = std::max(spanY, std::fabs(sy[i] - sy[0]));
        // The remainders give shifts of -2 to 2 hundredths of the span, in a different pattern for
        // x and y. Point 1, for instance, keeps its x and moves by one hundredth in y.
        for (int i = 0; i < n; ++i) sx[i] += ((i * 7) % 5 - 2) * 0.01 * spanX, sy[i] += ((i * 3) % 5 - 2) * 0.01 * spanY;
        EXPECT_TRUE(XWarpCoeff::Estimate(&w, c.method, n, sx.data(), sy.data(), dx.data(), dy.data(), nullptr));
    }
}

TEST(XWarpCoeffFit, NoChangeAndNullFitNothing)
{
    const double xs[2] = {0, 1}, ys[2] = {0, 1};
    for (eWarpMethod m : {eWarpMethod::NoChange, eWarpMethod::Null}) {
        XWarpCoeff w;
        w.CreateRotation(10, 0, 0);
        // Success here does not mean the warp can be used: there was nothing to fit, the method
        // ends as Null even when NoChange was asked for, and mapping a point then fails.
        ASSERT_TRUE(XWarpCoeff::Estimate(&w, m, 2, xs, ys, xs, ys, nullptr));
        EXPECT_EQ(w.m_eMethod, eWarpMethod::Null);
        EXPECT_TRUE(w.IsUnchanged());
        double x = 1, y = 2, ox, oy;
        EXPECT_FALSE(w.WarpPoint(x, y));
        EXPECT_FALSE(w.WarpPoint(x, y, &ox, &oy));
        XVertex2<double> v{1, 2};
        EXPECT_FALSE(w.WarpPoint(&v));
        EXPECT_FALSE(w.WarpPoints(&v, 1));
    }
}

TEST(XWarpCoeffFit, SentinelsOfRmsAndBounds)
{
    XWarpCoeff nullWarp;
    const double xs[3] = {1, 2, 3}, ys[3] = {4, 5, 6};
    // A warp that cannot map has no residuals, so the marker is returned. A zero would read as a
    // perfect fit.
    XVertex2<double> rms = XWarpCoeff::CalcRMS(&nullWarp, 3, xs, ys, xs, ys, nullptr);
    EXPECT_EQ(rms.x, NAN_REAL64);
    EXPECT_EQ(rms.y, NAN_REAL64);
    rms = XWarpCoeff::CalcRMS(&nullWarp, 0, xs, ys, xs, ys, nullptr);
    EXPECT_EQ(rms.x, NAN_REAL64);

    const uint8_t none[3] = {0, 0, 0};
    XVertex2<double> mn, mx;
    EXPECT_FALSE(XWarpCoeff::GetPointBounds(3, xs, ys, none, mn, mx));
    // With no point accepted the minimum stays at plus the marker and the maximum at minus the
    // marker, an inverted box. Callers must test the return value before using it as a range.
    EXPECT_EQ(mn.x, NAN_REAL64);
    EXPECT_EQ(mn.y, NAN_REAL64);
    EXPECT_EQ(mx.x, -NAN_REAL64);
    EXPECT_EQ(mx.y, -NAN_REAL64);
    // The first point is masked out, so the smallest x is 2 and not 1.
    const uint8_t some[3] = {0, 1, 1};
    ASSERT_TRUE(XWarpCoeff::GetPointBounds(3, xs, ys, some, mn, mx));
    EXPECT_EQ(mn.x, 2);
    EXPECT_EQ(mx.y, 6);
    const XVertex2<double> pts[2] = {{-1, 3}, {4, -2}};
    // A null mask means that each point counts.
    ASSERT_TRUE(XWarpCoeff::GetPointBounds(2, pts, nullptr, mn, mx));
    EXPECT_EQ(mn.y, -2);
    EXPECT_EQ(mx.x, 4);

    // Every mask byte 0: the fit has no point.
    XWarpCoeff w;
    // The count passed is 3, enough for an affine fit, so the refusal shows that points are
    // counted after the mask is applied.
    EXPECT_FALSE(XWarpCoeff::Estimate(&w, eWarpMethod::Affine, 3, xs, ys, xs, ys, none));
    EXPECT_EQ(w.m_eMethod, eWarpMethod::Null);
}

}  // namespace
}  // namespace Veltrane::QOV
