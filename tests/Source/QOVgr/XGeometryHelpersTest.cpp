/*
 * Checks the product of a 3 x 4 matrix with a homogeneous point, and the rotation of a point about
 * the local frame at a centre. The rotation cases go from zero angles, through a centre on the x
 * axis that can be worked by hand, to random centres compared with two successive line rotations.
 * The last case puts the centre at the origin, where no vertical is defined.
 */
#include "Source/QOVgr/XGeometryHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace Veltrane::QOV::GR {
namespace {

using V3 = XVertex3<double>;

// Entries count up from 1 row by row, so they all differ and a transposed index changes the sums:
// for 3 x 4, m(1, 0) is 1 + 1 * 4 + 0 = 5.
XMat<double> Filled(int rows, int cols)
{
    XMat<double> m(rows, cols);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            m(r, c) = 1.0 + r * cols + c;
    return m;
}

TEST(XGeometryHelpers, MatrixTimesFourVector)
{
    const XVec<double> three = Filled(3, 4) * XVertex4<double>(1, 2, 3, 1);
    ASSERT_EQ(three.GetSize(), 3);
    // Small integers are exact in double, so plain equality holds; the rows give 18, 46 and 74.
    EXPECT_EQ(three[0], 1 * 1 + 2 * 2 + 3 * 3 + 4 * 1);
    EXPECT_EQ(three[1], 5 * 1 + 6 * 2 + 7 * 3 + 8 * 1);
    EXPECT_EQ(three[2], 9 * 1 + 10 * 2 + 11 * 3 + 12 * 1);

    struct Case { const char* label; int rows, cols; };
    // A shape other than 3 x 4 must give an empty vector, not a partial product.
    const Case wrong[] = {{"4 x 3", 4, 3}, {"4 x 5", 4, 5}, {"empty", 0, 0}};
    for (const Case& c : wrong) {
        SCOPED_TRACE(c.label);
        const XVec<double> v = Filled(c.rows, c.cols) * XVertex4<double>(1, 2, 3, 1);
        EXPECT_EQ(v.GetSize(), 0);
    }
    EXPECT_EQ((XMat<double>() * XVertex4<double>(1, 1, 1, 1)).GetSize(), 0);
}

TEST(XGeometryHelpers, RotationWithoutAnglesGivesThePointBack)
{
    struct Case { const char* label; V3 P, C; };
    const Case cases[] = {
        {"on the equator", {6378137.0 + 10, 5, -3}, {6378137.0, 0, 0}},
        {"northern", {1.0e6, 2.0e6, 6.0e6}, {1.1e6, 2.1e6, 5.9e6}},
        {"southern west", {-3.0e6, -1.0e6, -5.0e6}, {-3.1e6, -1.2e6, -5.1e6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const V3 r = XgrRotateAboutLocalFrame(c.P, c.C, XAngle(0.0), XAngle(0.0));
        EXPECT_NEAR(r.x, c.P.x, 1e-6);
        EXPECT_NEAR(r.y, c.P.y, 1e-6);
        EXPECT_NEAR(r.z, c.P.z, 1e-6);
    }
}

TEST(XGeometryHelpers, OnTheXAxisTheVerticalIsTheWorldXAxis)
{
    const V3 C(100.0, 0.0, 0.0);
    const V3 P(100.0, 1.0, 0.0);  // one unit east of C
    // b turns about the world x axis through C: east (+y) goes to north (+z).
    const V3 r = XgrRotateAboutLocalFrame(P, C, XAngle(0.0), XAngle(std::numbers::pi / 2));
    EXPECT_NEAR(r.x, 100.0, 1e-12);
    EXPECT_NEAR(r.y, 0.0, 1e-12);
    EXPECT_NEAR(r.z, 1.0, 1e-12);
    // a turns about the local east axis (world y): north (+z) goes to up (+x).
    const V3 r2 = XgrRotateAboutLocalFrame(V3(100.0, 0.0, 1.0), C, XAngle(std::numbers::pi / 2), XAngle(0.0));
    EXPECT_NEAR(r2.x, 101.0, 1e-12);
    EXPECT_NEAR(r2.y, 0.0, 1e-12);
    EXPECT_NEAR(r2.z, 0.0, 1e-12);
}

TEST(XGeometryHelpers, RotationEqualsTurnsAboutTheLocalEastAndVerticalAxes)
{
    // Reference: turn about the east axis through C by a, then about the
    // vertical through C by b (right-handed, geodesy's line rotation).
    std::mt19937_64 rng(135);
    // Latitudes stop at 1.5, short of pi / 2, so no centre lies on the polar axis, where its
    // position would no longer fix a longitude.
    std::uniform_real_distribution<double> lonDist(-3.1, 3.1), latDist(-1.5, 1.5), ang(-3.0, 3.0), off(-500.0, 500.0);
    for (int i = 0; i < 200; ++i) {
        SCOPED_TRACE(i);
        const double lon = lonDist(rng), lat = latDist(rng);
        const V3 up(std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat));
        const V3 east(-std::sin(lon), std::cos(lon), 0.0);
        const V3 C = up * 6.4e6;
        const V3 P = C + V3(off(rng), off(rng), off(rng));
        const double a = ang(rng), b = ang(rng);
        V3 ref;
        // The vertical turn takes the result of the east turn as its input. The two do not
        // commute, so swapping them gives another point.
        Xfn::RotateAroundLine(P, C, C + east, a, ref);
        Xfn::RotateAroundLine(ref, C, C + up, b, ref);
        const V3 r = XgrRotateAboutLocalFrame(P, C, XAngle(a), XAngle(b));
        EXPECT_NEAR(r.x, ref.x, 1e-6);
        EXPECT_NEAR(r.y, ref.y, 1e-6);
        EXPECT_NEAR(r.z, ref.z, 1e-6);
    }
}

TEST(XGeometryHelpers, CentreAtTheOriginStaysFinite)
{
    // A centre of zero length gives no direction for up, so only a finite result and the kept
    // distance from the centre are required.
    const V3 r = XgrRotateAboutLocalFrame(V3(1, 2, 3), V3(0, 0, 0), XAngle(0.5), XAngle(0.25));
    EXPECT_TRUE(std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.z));
    EXPECT_NEAR(r.norm(), V3(1, 2, 3).norm(), 1e-12);
}

}  // namespace
}  // namespace Veltrane::QOV::GR
