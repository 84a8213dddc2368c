/*
 * Checks the two-, three- and four-element vertex templates and the Xfn functions that measure
 * angles and rotate points, using small cases worked out by hand. Results expected to the last bit
 * are compared with EXPECT_EQ or memcmp, while most of those that pass through sine, cosine or
 * arccosine get an absolute tolerance. The larger groups run a table of cases under SCOPED_TRACE,
 * so a failure names its row. The tests share only constants and ExpectNear, so they can run in
 * any order.
 */
#include "geodesy/XVertex.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace Veltrane::QOV {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The tolerance is absolute and applies to each element separately. A NaN element fails, because
// no comparison with NaN holds. Callers with float results widen the three fields into a temporary
// double vertex.
void ExpectNear(const XVertex3<double>& v, const XVertex3<double>& e, double tol)
{
    EXPECT_NEAR(v.x, e.x, tol);
    EXPECT_NEAR(v.y, e.y, tol);
    EXPECT_NEAR(v.z, e.z, tol);
}

TEST(XVertex, LayoutAndIndexing)
{
    XVertex3<double> v(1, 2, 3);
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(v[1], 2);
    EXPECT_EQ(v[2], 3);
    v[1] = 5;
    EXPECT_EQ(v.y, 5);
    // The fields lie in order, as an array of three elements.
    double raw[3];
    // Copying the raw bytes, instead of reading the fields by name, would expose padding or a
    // changed field order. The second element is 5 because v[1] was written above.
    std::memcpy(raw, &v, sizeof(raw));
    EXPECT_EQ(raw[0], 1);
    EXPECT_EQ(raw[1], 5);
    EXPECT_EQ(raw[2], 3);

    const XVertex4<double> h(1, 2, 3, 4);
    EXPECT_EQ(h[3], 4);
    const XVertex2<int> edge(7, 9);
    EXPECT_EQ(edge[0], 7);
    EXPECT_EQ(edge[1], 9);
    EXPECT_EQ(XVertex2<float>().x, 0.0f);
    EXPECT_EQ(XVertex3<float>(), XVertex3<float>(0, 0, 0));
}

TEST(XVertex, Arithmetic)
{
    const XVertex3<double> a(1, 2, 3), b(4, -5, 6);
    EXPECT_EQ(a + b, XVertex3<double>(5, -3, 9));
    EXPECT_EQ(a - b, XVertex3<double>(-3, 7, -3));
    EXPECT_EQ(-a, XVertex3<double>(-1, -2, -3));
    EXPECT_EQ(a * 2.0, XVertex3<double>(2, 4, 6));
    EXPECT_EQ(b / 2.0, XVertex3<double>(2, -2.5, 3));
    XVertex3<double> c = a;
    c += b;
    EXPECT_EQ(c, a + b);
    EXPECT_EQ(a.norm2(), 14.0);
    EXPECT_EQ(a.norm(), std::sqrt(14.0));

    // != is true when any single element differs.
    EXPECT_TRUE(a != XVertex3<double>(1, 2, std::nextafter(3.0, 4.0)));
    EXPECT_FALSE(a != XVertex3<double>(1, 2, 3));
    // NaN is unequal even to itself, so two identical NaN vertices differ, while 0.0 and -0.0
    // compare equal. Tests that care about those bits need memcmp or signbit.
    EXPECT_TRUE(XVertex3<double>(kNaN, 0, 0) != XVertex3<double>(kNaN, 0, 0));
    EXPECT_FALSE(XVertex3<double>(0.0, 0, 0) != XVertex3<double>(-0.0, 0, 0));

    XVertex2<float> f(1.5f, 2.5f);
    f += XVertex2<float>(0.5f, 0.5f);
    EXPECT_EQ(f, XVertex2<float>(2.0f, 3.0f));
    f /= 2.0f;
    EXPECT_EQ(f, XVertex2<float>(1.0f, 1.5f));
    EXPECT_EQ(XVertex2<float>(3, 4).norm(), 5.0f);
    EXPECT_EQ(XVertex2<int>(3, 4).norm(), 5.0);
    XVertex2<double> z(3, 4);
    z.Zero();
    EXPECT_EQ(z, XVertex2<double>());
}

TEST(XVertex, Normalize)
{
    XVertex3<double> v(3, 0, 4);
    v.Normalize();
    // The length is 5, and the exact match needs x to be 3 / 5 correctly rounded. Multiplying by a
    // rounded 1 / 5 would give 0.6000000000000001 and fail.
    EXPECT_EQ(v, XVertex3<double>(0.6, 0, 0.8));
    XVertex3<double> zero;
    zero.Normalize();
    EXPECT_EQ(zero, XVertex3<double>());
    // Equality cannot tell -0.0 from 0.0, so the sign bit is checked separately.
    EXPECT_FALSE(std::signbit(zero.x));
}

TEST(XVertex, AxisRotations)
{
    XVertex3<double> v(1, 0, 0);
    v.RotateZ(kPi / 2);
    // kPi lies slightly below the true pi, so the cosine of kPi / 2 is this small residue and not
    // 0. The exact match means the rotation must not snap it to 0.
    EXPECT_EQ(v.x, 6.123233995736766e-17);
    EXPECT_EQ(v.y, 1.0);
    EXPECT_EQ(v.z, 0.0);

    // An angle of exactly 0 leaves every bit alone, even a negative zero.
    XVertex3<double> w(-0.0, kNaN, 1.0 / 3.0);
    XVertex3<double> before = w;
    w.RotateX(0.0);
    // The bytes are compared because NaN would fail an equality check and -0.0 would pass as 0.0.
    // Working through the rotation with sine 0 would also spoil z, since NaN * 0 is NaN and would
    // be added to it.
    EXPECT_EQ(std::memcmp(&w, &before, sizeof(w)), 0);

    struct Case {
        const char* label;
        char axis;
        XVertex3<double> in, expected;
    };
    // Positive angles follow the right-hand rule: x to y about z, y to z about x, and z to x about
    // y. That is why a turn about y sends x to -z.
    const Case cases[] = {
        {"x turns y into z", 'x', {0, 1, 0}, {0, 0, 1}},
        {"y turns z into x", 'y', {0, 0, 1}, {1, 0, 0}},
        {"y turns x into -z", 'y', {1, 0, 0}, {0, 0, -1}},
        {"z turns x into y", 'z', {1, 0, 0}, {0, 1, 0}},
        {"z keeps z", 'z', {0, 0, 2}, {0, 0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        XVertex3<double> p = c.in;
        if (c.axis == 'x') p.RotateX(kPi / 2);
        if (c.axis == 'y') p.RotateY(kPi / 2);
        if (c.axis == 'z') p.RotateZ(kPi / 2);
        ExpectNear(p, c.expected, 1e-15);
        // The float form agrees to single precision.
        XVertex3<float> q(float(c.in.x), float(c.in.y), float(c.in.z));
        if (c.axis == 'x') q.RotateX(kPi / 2);
        if (c.axis == 'y') q.RotateY(kPi / 2);
        if (c.axis == 'z') q.RotateZ(kPi / 2);
        ExpectNear({q.x, q.y, q.z}, c.expected, 1e-7);
    }
}

TEST(XVertex, DotAndCross)
{
    const XVertex3<double> a(1, 2, 3), b(4, 5, 6);
    EXPECT_EQ(Xfn::DotProduct(a, b), 32.0);
    // Worked out: (2*6 - 3*5, 3*4 - 1*6, 1*5 - 2*4) = (-3, 6, -3). Swapping the arguments would
    // flip every sign.
    EXPECT_EQ(Xfn::CrossProduct(a, b), XVertex3<double>(-3, 6, -3));
    EXPECT_EQ(Xfn::CrossProduct(XVertex3<float>(1, 0, 0), XVertex3<float>(0, 1, 0)), XVertex3<float>(0, 0, 1));
    EXPECT_EQ(Xfn::DotProduct(XVertex2<double>(1, 2), XVertex2<double>(3, 4)), 11.0);
    EXPECT_EQ(Xfn::DotProduct(XVertex2<float>(1, 2), XVertex2<float>(3, 4)), 11.0f);
    EXPECT_EQ(Xfn::DotProduct(XVertex3<float>(1, 2, 3), XVertex3<float>(4, 5, 6)), 32.0f);
}

TEST(XVertex, AnglesBetween)
{
    struct Case {
        const char* label;
        XVertex3<double> a, b;
        double expected;
    };
    // A zero vector has no direction. Left as it is, it gives a dot product of 0, and the
    // arccosine of 0 is the expected kPi / 2.
    const Case cases[] = {
        {"zero vector is not normalised", {1, 0, 0}, {0, 0, 0}, kPi / 2},
        {"right angle", {2, 0, 0}, {0, 3, 0}, kPi / 2},
        {"opposite", {1, 0, 0}, {-5, 0, 0}, kPi},
        {"equal", {1, 1, 1}, {1, 1, 1}, 0.0},
        // Normalised, these give a dot product a rounding step above 1: the
        // clamped cosine gives 0 instead of not-a-number.
        {"parallel with rounding", {0.1, 0.2, 0.3}, {0.3, 0.6, 0.9}, 0.0},
        {"antiparallel with rounding", {0.1, 0.2, 0.3}, {-0.3, -0.6, -0.9}, kPi},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const XAngle angle = Xfn::GetAngleBetween(c.a, c.b);
        EXPECT_FALSE(std::isnan(angle.rad));
        // Arccosine is very steep near 1 and -1. A cosine just 1.1e-16 below 1 already gives an
        // angle of about 1.5e-8, so a tolerance near double precision would fail here.
        EXPECT_NEAR(angle.rad, c.expected, 2e-8);
    }
    // The vertex is the first argument. From (1, 1, 1) the arms are (1, 0, 0) and (0, 0, 4), which
    // meet at a right angle; neither of the other two points would give one.
    EXPECT_DOUBLE_EQ(Xfn::GetAngleAtVertex({1, 1, 1}, {2, 1, 1}, {1, 1, 5}).rad, kPi / 2);
    // Clamping the cosine must not hide bad input: a NaN element has to come out as NaN, not as
    // the angle of a clamp limit.
    EXPECT_TRUE(std::isnan(Xfn::GetAngleBetween({kNaN, 0, 0}, {1, 0, 0}).rad));
}

TEST(XVertex, ClampedCosineOfNearlyParallelVectors)
{
    // Many nearly parallel pairs: none may give not-a-number.
    for (int i = 1; i < 2000; ++i) {
        const XVertex3<double> a(0.001 * i, 1.0 / i, std::sqrt(double(i)));
        // Scaling by 3.7 rounds each element separately, so b is only nearly parallel to a and the
        // computed cosine can land on either side of 1.
        const XVertex3<double> b = a * 3.7;
        ASSERT_FALSE(std::isnan(Xfn::GetAngleBetween(a, b).rad)) << i;
        ASSERT_FALSE(std::isnan(Xfn::GetSignedAngleBetween(a, b, nullptr).rad)) << i;
        ASSERT_NEAR(Xfn::GetAngleBetween(a, -b).rad, kPi, 1e-7) << i;
    }
}

TEST(XVertex, SignedAngle)
{
    const XVertex3<double> x(1, 0, 0), y(0, 1, 0), up(0, 0, 1), down(0, 0, -1);
    EXPECT_DOUBLE_EQ(Xfn::GetSignedAngleBetween(x, y, &up).rad, kPi / 2);
    // The sign comes from the triple product of x, y and the reference vector. The cross product
    // of x and y is (0, 0, 1), so its dot product with up is 1 and with down is -1, which makes
    // the angle negative. Without a reference the angle stays positive.
    EXPECT_DOUBLE_EQ(Xfn::GetSignedAngleBetween(x, y, &down).rad, -kPi / 2);
    EXPECT_DOUBLE_EQ(Xfn::GetSignedAngleBetween(x, y, nullptr).rad, kPi / 2);
    EXPECT_DOUBLE_EQ(Xfn::GetSignedAngleBetween(x, y).rad, kPi / 2);
    // A triple product of exactly 0 keeps the angle positive.
    const XVertex3<double> inPlane(1, 1, 0);
    EXPECT_DOUBLE_EQ(Xfn::GetSignedAngleBetween(x, y, &inPlane).rad, kPi / 2);
}

TEST(XVertex, RotatePoint)
{
    const XVertex2<double> centre(1, 1);
    XVertex2<double> out;
    // Relative to the centre the point is (1, 0). Half a turn makes it (-1, 0), and adding the
    // centre back gives (0, 1).
    Xfn::RotatePoint(XVertex2<double>(2, 1), kPi, &centre, out);
    EXPECT_NEAR(out.x, 0.0, 1e-15);
    EXPECT_NEAR(out.y, 1.0, 1e-15);

    XVertex2<double> p(1, 0);
    Xfn::RotatePoint(p, kPi / 2);  // in place, counter-clockwise
    EXPECT_NEAR(p.x, 0.0, 1e-16);
    EXPECT_EQ(p.y, 1.0);

    XVertex2<double> alias(3, 4);
    // Input and output are the same object, so both results must be computed from the old values.
    // If x were overwritten first, y would be computed from -4 and come out near -4 instead of 3.
    Xfn::RotatePoint(alias, kPi / 2, nullptr, alias);
    EXPECT_NEAR(alias.x, -4.0, 1e-15);
    EXPECT_NEAR(alias.y, 3.0, 1e-15);

    // The float form rounds cos and sin to single precision first.
    const double a = 0.3;
    const float c = float(std::cos(a)), s = float(std::sin(a));
    XVertex2<float> f(2.0f, 3.0f);
    const XVertex2<float> fc(0.5f, -1.0f);
    Xfn::RotatePoint(f, a, &fc);
    // The expected value repeats the calculation in float, with the centre subtracted first and
    // added last. The match is exact, so a change in the order of operations or in precision can
    // break it.
    EXPECT_EQ(f.x, (2.0f - 0.5f) * c - (3.0f + 1.0f) * s + 0.5f);
    EXPECT_EQ(f.y, (2.0f - 0.5f) * s + (3.0f + 1.0f) * c - 1.0f);
}

TEST(XVertex, RotateAroundAxis)
{
    struct Case {
        const char* label;
        XVertex3<double> p, axis;
        double angle;
        XVertex3<double> expected;
    };
    // The axis need not have unit length, but its direction sets the sense of the turn. A third of
    // a turn about (1, 1, 1) moves x to y, y to z and z to x.
    const Case cases[] = {
        {"about z, unit axis", {1, 0, 0}, {0, 0, 1}, kPi / 2, {0, 1, 0}},
        {"about z, long axis", {1, 0, 0}, {0, 0, 7}, kPi / 2, {0, 1, 0}},
        {"about -z turns the other way", {1, 0, 0}, {0, 0, -1}, kPi / 2, {0, -1, 0}},
        {"about the diagonal a third turn", {1, 0, 0}, {1, 1, 1}, 2 * kPi / 3, {0, 1, 0}},
        {"point on the axis stays", {2, 2, 2}, {1, 1, 1}, 1.0, {2, 2, 2}},
        {"zero axis leaves the point", {1, 2, 3}, {0, 0, 0}, 1.0, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        XVertex3<double> out;
        Xfn::RotateAroundAxis(c.p, c.axis, c.angle, out);
        ExpectNear(out, c.expected, 1e-15);
        XVertex3<double> inPlace = c.p;
        Xfn::RotateAroundAxis(inPlace, c.axis, c.angle);
        // Both forms must agree exactly, not just within the tolerance.
        EXPECT_EQ(inPlace, out);
        XVertex3<float> f(float(c.p.x), float(c.p.y), float(c.p.z));
        Xfn::RotateAroundAxis(f, XVertex3<float>(float(c.axis.x), float(c.axis.y), float(c.axis.z)), c.angle);
        ExpectNear({f.x, f.y, f.z}, c.expected, 1e-6);
    }
    // The zero axis gives the point itself, bit for bit.
    XVertex3<double> p(0.1, -0.0, 1e300), out;
    // With a zero axis, Rodrigues' rotation formula would reduce to p * cos(0.5), shrinking the
    // point to about 0.88 of its size. The point must therefore be passed through unchanged,
    // including the sign of -0.0.
    Xfn::RotateAroundAxis(p, XVertex3<double>(), 0.5, out);
    EXPECT_EQ(std::memcmp(&p, &out, sizeof(p)), 0);
}

TEST(XVertex, RotateAroundLine)
{
    // A quarter turn about the vertical line through (1, 1, 0).
    XVertex3<double> out;
    // The line runs from the second argument to the third, and that order sets the sense of the
    // turn. Relative to (1, 1, 0) the point is (1, 0, 5), which turns to (0, 1, 5) and moves back
    // to (1, 2, 5).
    Xfn::RotateAroundLine({2, 1, 5}, {1, 1, 0}, {1, 1, 3}, kPi / 2, out);
    ExpectNear(out, {1, 2, 5}, 1e-15);
    XVertex3<float> f;
    Xfn::RotateAroundLine(XVertex3<float>(2, 1, 5), XVertex3<float>(1, 1, 0), XVertex3<float>(1, 1, 3), kPi / 2, f);
    ExpectNear({f.x, f.y, f.z}, {1, 2, 5}, 1e-6);
    // The output may be the point itself.
    XVertex3<double> p(2, 1, 5);
    Xfn::RotateAroundLine(p, {1, 1, 0}, {1, 1, 3}, kPi / 2, p);
    ExpectNear(p, {1, 2, 5}, 1e-15);
}

TEST(XVertex, FourVectorFromAVector)
{
    // Five elements, one more than needed: the first four are taken and the fifth is ignored.
    XVec<double> v(5);
    for (int i = 0; i < 5; ++i)
        v[i] = i + 1.0;
    EXPECT_EQ(XVertex4<double>(std::move(v)), XVertex4<double>(1, 2, 3, 4));

    // A borrowed view is read, not freed.
    double raw[4] = {9, 8, 7, 6};
    XVec<double> view;
    ASSERT_TRUE(view.Borrow(raw, 4));
    EXPECT_EQ(XVertex4<double>(view), XVertex4<double>(9, 8, 7, 6));
    EXPECT_EQ(raw[0], 9);

    // Fewer than four elements give zeros, never a read past the end.
    struct Case { const char* label; int n; };
    // A short vector is not padded: three elements of 5 give (0, 0, 0, 0), not (5, 5, 5, 0).
    const Case shortOnes[] = {{"empty", 0}, {"one", 1}, {"three", 3}};
    for (const Case& c : shortOnes) {
        SCOPED_TRACE(c.label);
        XVec<double> s(c.n);
        for (int i = 0; i < c.n; ++i)
            s[i] = 5.0;
        EXPECT_EQ(XVertex4<double>(std::move(s)), XVertex4<double>(0, 0, 0, 0));
    }
    EXPECT_EQ(XVertex4<double>(), XVertex4<double>(0, 0, 0, 0));
}

}  // namespace
}  // namespace Veltrane::QOV

