#include "warp/XWarpCoeff.h"

#include <gtest/gtest.h>

#include <cmath>

namespace Veltrane::QOV {
namespace {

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
    EXPECT_FALSE(w.WarpPoint(x, y));
    EXPECT_EQ(x, 3);
    EXPECT_EQ(y, 4);
}

TEST(XWarpCoeff, EveryMethodMapsByItsPolynomial)
{
    const double x = 1.5, y = -2.25;
    struct Case {
        const char* label;
        XWarpCoeff w;
        double ex, ey;
    };
    const double xx = x * x, yy = y * y, xy = x * y;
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
        EXPECT_EQ(ox, px);
        EXPECT_EQ(oy, py);
        XVertex2<double> v;
        ASSERT_TRUE(c.w.WarpPoint(x, y, &v));
        EXPECT_EQ(v.x, px);
        XVertex2<double> v2(x, y);
        ASSERT_TRUE(c.w.WarpPoint(&v2));
        EXPECT_EQ(v2.y, py);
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
        EXPECT_TRUE(w.WarpPoints(pts, 0));
    }
}

TEST(XWarpCoeff, IsUnchangedBelowOne)
{
    for (int code = -1; code <= 5; ++code) {
        XWarpCoeff w;
        w.m_eMethod = static_cast<eWarpMethod>(code);
        EXPECT_EQ(w.IsUnchanged(), code < 1) << code;
    }
}

TEST(XWarpCoeff, LinearMapsAxesApart)
{
    XWarpCoeff w = Make(eWarpMethod::Linear, {2, 1}, {3, 0});
    double x1 = 1, y1 = 0, x2 = 1, y2 = 100;
    ASSERT_TRUE(w.WarpPoint(x1, y1));
    ASSERT_TRUE(w.WarpPoint(x2, y2));
    EXPECT_EQ(x1, x2);
}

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
    w.m_dRMSx = 9;
    w.CreateRotation(90, 0, 0);
    EXPECT_EQ(w.m_eMethod, eWarpMethod::Affine);
    EXPECT_EQ(w.m_dRMSx, 0.0);
    EXPECT_EQ(w.m_dRMSy, 0.0);
    double x = 1, y = 0;
    ASSERT_TRUE(w.WarpPoint(x, y));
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

}  // namespace
}  // namespace Veltrane::QOV
