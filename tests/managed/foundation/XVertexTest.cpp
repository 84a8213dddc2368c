/*
 * Checks the integer and floating-point vector types: arithmetic, lengths, products, angles and
 * exchange with the native vectors. The integer tests pin down how scaling rounds and what
 * overflow gives, since these results differ between operators. The floating-point tests cover
 * zero vectors, which give NaN, and nearly parallel ones, which must not.
 */
#include "managed/foundation/XVertex.h"

#include "geodesy/XVertex.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Veltrane::NQOV;

TEST(HostXVertex2i, RoundingOfScaling)
{
    struct Case {
        const char* label;
        XVertex2i got, expected;
    };
    // The vector on the left adds 0.5 and then truncates: 3 * 0.5 + 0.5 = 2, and 4 * 0.5 + 0.5 =
    // 2.5 gives 2. With the factor on the left nothing is added, so 1.5 gives 1. For negatives, -4
    // * 0.5 + 0.5 = -1.5 truncates to -1. Normalising (3, 4) yields 0.6 and 0.8, which both become
    // 0.
    const Case cases[] = {
        {"vector x 0.5 adds 0.5", XVertex2i(3, 4) * 0.5, {2, 2}},
        {"0.5 x vector truncates", 0.5 * XVertex2i(3, 4), {1, 2}},
        {"vector / 2 adds 0.5", XVertex2i(3, 5) / 2.0, {2, 3}},
        {"negative truncates toward zero", XVertex2i(-3, -4) * 0.5, {-1, -1}},
        {"normalise gives -1, 0 or 1", XVertex2i(3, 4).GetNormalize(), {0, 0}},
        {"normalise of an axis", XVertex2i(0, -7).GetNormalize(), {0, -1}},
        {"normal of zero stays zero", XVertex2i(0, 0).GetNormalize(), {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.got.x, c.expected.x);
        EXPECT_EQ(c.got.y, c.expected.y);
    }
}

// Overflow wraps and out-of-range conversions give INT32_MIN, as x86 does;
// nothing here is undefined (the sanitizer build checks that).
TEST(HostXVertex2i, OverflowAndConversions)
{
    const XVertex2i big(INT32_MAX, INT32_MIN);
    // Both components step over the edge of the range: the maximum plus 1 becomes the minimum, and
    // the minimum minus 1 the maximum.
    const XVertex2i sum = big + XVertex2i(1, -1);
    EXPECT_EQ(sum.x, INT32_MIN);
    EXPECT_EQ(sum.y, INT32_MAX);
    const XVertex2i diff = big - XVertex2i(-1, 1);
    EXPECT_EQ(diff.x, INT32_MIN);
    EXPECT_EQ(diff.y, INT32_MAX);
    EXPECT_EQ((-big).y, INT32_MIN) << "-INT32_MIN wraps to itself";
    EXPECT_EQ((-big).x, -INT32_MAX);
    const XVertex2i scaled = big * 4.0;
    // A scaled value that is too large does not wrap or saturate; even the positive one becomes
    // INT32_MIN.
    EXPECT_EQ(scaled.x, INT32_MIN);
    EXPECT_EQ(scaled.y, INT32_MIN);
    const XVertex2i nan = XVertex2i(1, 2) * std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(nan.x, INT32_MIN);
    EXPECT_EQ(nan.y, INT32_MIN);
    // 1 / 0.0 is infinity, which takes the same out-of-range path.
    const XVertex2i byZero = XVertex2i(1, 0) / 0.0;
    EXPECT_EQ(byZero.x, INT32_MIN);
    // Truncation comes before the range matters: -2147483648.9 becomes -2147483648, which still
    // fits, and 2147483647.9 becomes INT32_MAX.
    EXPECT_EQ(XVertex2i::ToInt32(-2147483648.9), INT32_MIN);
    EXPECT_EQ(XVertex2i::ToInt32(2147483647.9), INT32_MAX);
    EXPECT_EQ(XVertex2i::ToInt32(-2147483649.0), INT32_MIN);
    // The result 3 * INT32_MAX + 4 * INT32_MAX exceeds 32 bits, so the products have to be formed
    // in double.
    EXPECT_EQ(XVertex2i(3, 4).dotProduct(XVertex2i(INT32_MAX, INT32_MAX)), 7.0 * INT32_MAX);
    EXPECT_EQ(XVertex2i(3, 4).norm(), 5.0);
}

TEST(HostXVertex, LengthsAndNormals)
{
    EXPECT_EQ(XVertex2d(3, 4).GetLength(), 5.0);
    EXPECT_EQ(XVertex2d(3, 4).norm2(), 25.0);
    const XVertex2d n = XVertex2d(3, 4).GetNormalize();
    EXPECT_DOUBLE_EQ(n.x, 0.6);
    EXPECT_DOUBLE_EQ(n.y, 0.8);
    XVertex2d zero;
    zero.Normalize();
    // 0 / 0 is not caught here, unlike in the integer vector, where zero stays zero.
    EXPECT_TRUE(std::isnan(zero.x) && std::isnan(zero.y)) << "a zero vector gives NaN components";
    // The squares 4 + 9 + 36 add up to 49.
    EXPECT_EQ(XVertex3d(2, 3, 6).norm(), 7.0);
    EXPECT_TRUE(std::isnan(XVertex3d().GetNormalize().z));
    EXPECT_EQ(XVertex4d(1, 1, 1, 1).GetLength(), 2.0);
    EXPECT_DOUBLE_EQ(XVertex4d(1, 1, 1, 1).GetNormalize().w, 0.5);
}

TEST(HostXVertex, Products)
{
    const XVertex3d x(1, 0, 0), y(0, 1, 0);
    EXPECT_EQ(XVertex3d::GetAngle(x, y).rad, 3.141592653589793 / 2);
    const XVertex3d z = x.crossProduct(y);
    EXPECT_TRUE(z.IsEqual(XVertex3d(0, 0, 1)));
    // Swapping the operands flips the sign of the cross product.
    EXPECT_TRUE(XVertex3d::crossProduct(y, x).IsEqual(XVertex3d(0, 0, -1)));
    EXPECT_EQ(XVertex3d::dotProduct(XVertex3d(1, 2, 3), XVertex3d(4, 5, 6)), 32.0);
    EXPECT_EQ(XVertex2d(1, 2).dotProduct(XVertex2d(3, 4)), 11.0);
    // Parallel vectors whose ratio rounds above 1 still give 0, not NaN.
    const XVertex3d p(0.1, 0.2, 0.3);
    for (const double k : {3.0, 7.0, 1e-3}) {
        const double angle = XVertex3d::GetAngle(p, p * k).rad;
        EXPECT_FALSE(std::isnan(angle));
        // The arc cosine is steep near 1: a ratio short of 1 by about 1e-16 already gives an angle
        // near 1.5e-8, so an exact 0 cannot be expected.
        EXPECT_NEAR(angle, 0.0, 1e-7);
    }
    // A zero vector has no direction; its zero length makes the ratio 0 / 0, and that NaN must
    // come through.
    EXPECT_TRUE(std::isnan(XVertex3d::GetAngle(XVertex3d(), x).rad));
}

TEST(HostXVertex, ArithmeticAndCopies)
{
    XVertex3d a(1, 2, 3);
    XVertex3d b = a;  // a value: the copy does not follow the original
    a.x = 10;
    EXPECT_EQ(b.x, 1.0);
    // a is now (10, 2, 3) and b still (1, 2, 3).
    EXPECT_TRUE((a + b).IsEqual(XVertex3d(11, 4, 6)));
    EXPECT_TRUE((a - b).IsEqual(XVertex3d(9, 0, 0)));
    EXPECT_TRUE((2.0 * b).IsEqual(XVertex3d(2, 4, 6)));
    EXPECT_TRUE((b / 2.0).IsEqual(XVertex3d(0.5, 1, 1.5)));
    EXPECT_TRUE((-b).IsEqual(XVertex3d(-1, -2, -3)));
    EXPECT_TRUE((-XVertex2d(1, -2)).IsEqual(XVertex2d(-1, 2)));
    EXPECT_TRUE((XVertex4d(1, 2, 3, 4) * 2.0).IsEqual(XVertex4d(2, 4, 6, 8)));
    // One differing component is enough to make vectors unequal.
    EXPECT_FALSE(XVertex2d(1, 2).IsEqual(XVertex2d(1, 3)));
}

TEST(HostXVertex, NativeValues)
{
    Veltrane::QOV::XVertex3<double> n3;
    XVertex3d(1, 2, 3).GetUnmanObj(&n3);
    // The native vector has its own comparison, so the export is checked without relying on the
    // conversion back.
    EXPECT_EQ(n3, Veltrane::QOV::XVertex3<double>(1, 2, 3));
    EXPECT_TRUE(XVertex3d(n3).IsEqual(XVertex3d(1, 2, 3)));
    Veltrane::QOV::XVertex2<int> n2i;
    EXPECT_EQ(XVertex2i(5, -6).GetUnmanObj(&n2i), &n2i);
    EXPECT_EQ(XVertex2i(n2i).y, -6);
    Veltrane::QOV::XVertex2<double> n2;
    XVertex2d(0.5, 1.5).GetUnmanObj(&n2);
    EXPECT_EQ(XVertex2d(n2).y, 1.5);
    Veltrane::QOV::XVertex4<double> n4;
    XVertex4d(1, 2, 3, 4).GetUnmanObj(&n4);
    EXPECT_EQ(XVertex4d(n4).w, 4.0);
    EXPECT_EQ(XVertex2d().GetUnmanObj(nullptr), nullptr);
}
