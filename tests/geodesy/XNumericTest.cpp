/*
 * Checks scalar helpers through tables of inputs and expected results: powers of two, packed bits,
 * a normal distribution approximation, directions and interpolation. The tests share no state
 * beyond two constants and can run in any order. Many results are compared for exact equality, so
 * a change in rounding or in the order of operations can fail a test even when it looks harmless.
 * Much of the effort goes into limits such as zero, negative counts, INT32_MIN and not-a-number.
 */
#include "geodesy/XNumeric.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

using namespace Veltrane::QOV;

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

// The sign is ignored, so -5 gives 4. The large cases behave as if n passed through single
// precision, which holds 24 significant bits: 2^24 - 1 fits and floors to 2^23, but 2^25 - 1
// rounds up first, so the result can exceed the input. The unsigned return type is needed for
// 2^31.
TEST(XNumeric, FloorPow2)
{
    struct Case { const char* label; int32_t n; uint32_t expected; };
    constexpr Case kCases[] = {
        {"zero", 0, 0},
        {"one", 1, 1},
        {"five", 5, 4},
        {"minus five", -5, 4},
        {"exact power", 1024, 1024},
        {"just below an exact power", 1023, 512},
        {"2^24 - 1 is exact in single precision", (1 << 24) - 1, 1u << 23},
        {"2^25 - 1 rounds up to 2^25", (1 << 25) - 1, 1u << 25},
        {"2^31 - 1 rounds up to 2^31", INT32_MAX, 1u << 31},
        {"-2^31", INT32_MIN, 1u << 31},
        {"2^25 + 3 rounds down", (1 << 25) + 3, 1u << 25},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(Xfn::FloorPow2(c.n), c.expected);
    }
}

// Unlike FloorPow2 this is exact up to the top, giving 30 for 2^31 - 1, and it does not take the
// magnitude: zero and negative input give -1.
TEST(XNumeric, FloorLog2)
{
    struct Case { const char* label; int32_t n; int32_t expected; };
    constexpr Case kCases[] = {
        {"one", 1, 0},           {"two", 2, 1},           {"three", 3, 1},
        {"1024", 1024, 10},      {"1025", 1025, 10},      {"2^30", 1 << 30, 30},
        {"2^31 - 1", INT32_MAX, 30}, {"zero", 0, -1},     {"minus eight", -8, -1},
        {"minus one", -1, -1},   {"-2^31", INT32_MIN, -1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(Xfn::FloorLog2(c.n), c.expected);
    }
}

TEST(XNumeric, DivideByPow2)
{
    struct Case { const char* label; int32_t n; double x, expected; };
    // A count of zero or less returns x unchanged. For 2000 the factor 2^2000 is beyond the range
    // of a double, although the result, near 2^-976, is an ordinary number; the scaling therefore
    // cannot rely on one factor. Comparison is exact, so an extra rounding among the subnormals
    // would show.
    const Case kCases[] = {
        {"three halvings", 3, 100.0, 12.5},
        {"no halving", 0, 100.0, 100.0},
        {"negative count", -2, 100.0, 100.0},
        {"twenty halvings", 20, 1048576.0, 1.0},
        {"nine (eight and one)", 9, 512.0, 1.0},
        {"into the subnormal range", 1074, 1.0, std::ldexp(1.0, -1074)},
        {"a subnormal rounded once", 1075, 3.0, std::ldexp(1.0, -1073)},  // 1.5 x 2^-1074 rounds to even
        {"underflows to zero", 1076, 1.0, 0.0},
        {"from the largest double", 2000, 1.7e308, std::ldexp(1.7e308, -2000)},
        {"the largest count ends", INT32_MAX, 1.0, 0.0},
        {"negative value", 4, -48.0, -3.0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(Xfn::DivideByPow2(c.n, c.x), c.expected);
    }
    // Halving never turns these two into zero, so a loop that stops early only at zero would run
    // through the whole count.
    EXPECT_TRUE(std::isnan(Xfn::DivideByPow2(INT32_MAX, kNaN)));
    EXPECT_EQ(Xfn::DivideByPow2(INT32_MAX, INFINITY), INFINITY);
}

TEST(XNumeric, BitArray)
{
    BYTE bits[2] = {0, 0};
    // Index 9 is byte 9 / 8 = 1 and, counting from the top, bit 9 % 8 = 1, whose mask is 0x80 >> 1
    // = 0x40.
    Xfn::SetBit(bits, 9, 1);
    EXPECT_EQ(bits[0], 0x00);
    EXPECT_EQ(bits[1], 0x40);
    struct Case { int32_t index; int32_t expected; };
    constexpr Case kCases[] = {{8, 0}, {9, 1}, {10, 0}, {0, 0}, {15, 0}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(Xfn::GetBit(c.index, bits), c.expected);
    }
    Xfn::SetBit(bits, 9, 0);
    EXPECT_EQ(bits[0], 0x00);
    EXPECT_EQ(bits[1], 0x00);

    // Bit 0 is the most significant bit of byte 0, bit 7 its least; any
    // non-zero value sets; only the one bit changes.
    BYTE row[3] = {0, 0, 0};
    Xfn::SetBit(row, 0, 1);
    Xfn::SetBit(row, 7, -3);
    // 0x100 has an empty low byte, so the value must be tested before any narrowing to a byte.
    Xfn::SetBit(row, 16, 0x100);
    EXPECT_EQ(row[0], 0x81);
    EXPECT_EQ(row[1], 0x00);
    EXPECT_EQ(row[2], 0x80);
    BYTE full[1] = {0xFF};
    Xfn::SetBit(full, 3, 0);
    EXPECT_EQ(full[0], 0xEF);
    EXPECT_EQ(Xfn::GetBit(3, full), 0);
    EXPECT_EQ(Xfn::GetBit(4, full), 1);

    // A negative index reaches nothing before the array.
    BYTE guard[2] = {0x00, 0xFF};
    // Division that truncates would map -1 to byte 0 and clear a bit of 0xFF; a shift would map -8
    // to the byte before and set a bit of 0x00. The two guard values reveal either mistake.
    Xfn::SetBit(guard + 1, -1, 0);
    Xfn::SetBit(guard + 1, -8, 1);
    EXPECT_EQ(guard[0], 0x00);
    EXPECT_EQ(guard[1], 0xFF);
    EXPECT_EQ(Xfn::GetBit(-1, guard + 1), 0);
}

TEST(XNumeric, NormalCDF)
{
    // The approximation's values start with the given digits: lo <= value < lo + digit.
    struct Case { const char* label; double x, lo, digit; };
    // The exact value at 1 is 0.84134474607, just below the first band, so these rows pin the
    // approximation itself and a more accurate formula would fail them.
    const Case kCases[] = {
        {"one", 1.0, 0.8413447461, 1e-10},
        {"two", 2.0, 0.9772498670, 1e-10},
        {"minus one", -1.0, 0.1586552538, 1e-10},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        EXPECT_GE(Xfn::NormalCDF(c.x), c.lo);
        EXPECT_LT(Xfn::NormalCDF(c.x), c.lo + c.digit);
    }
    struct Exact { const char* label; double x, expected; };
    // The labels use y = x / 2, so from |x| = 6 outwards the result is exactly 0 or 1.
    constexpr Exact kExact[] = {{"zero", 0.0, 0.5},       {"negative zero", -0.0, 0.5}, {"y = 3", 6.0, 1.0},
                                {"y = -3", -6.0, 0.0},     {"far out", 40.0, 1.0},      {"far below", -1e300, 0.0}};
    for (const Exact& c : kExact) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(Xfn::NormalCDF(c.x), c.expected);
    }
    EXPECT_EQ(Xfn::NormalCDF(kNaN), 1.0);
    // Symmetric, monotone and close to the exact distribution.
    for (double x = -5.9; x < 6.0; x += 0.1) {
        SCOPED_TRACE(x);
        EXPECT_NEAR(Xfn::NormalCDF(x) + Xfn::NormalCDF(-x), 1.0, 1e-15);
        EXPECT_NEAR(Xfn::NormalCDF(x), 0.5 * std::erfc(-x / std::sqrt(2.0)), 1e-8);
        // The last step reaches about 6, so this also covers the join between the approximation
        // and the constant 1.
        EXPECT_LE(Xfn::NormalCDF(x), Xfn::NormalCDF(x + 0.1));
    }
}

TEST(XNumeric, Direction)
{
    struct Case { const char* label; double dx, dy, rad, deg; };
    const Case kCases[] = {
        {"east", 1, 0, 0.0, 0.0},
        {"north", 0, 1, kPi / 2, 90.0},
        {"west", -1, 0, kPi, 180.0},
        {"south", 0, -1, 4.71238898038469, 270.0},
        {"south-east", 1, -1, 7 * kPi / 4, 315.0},
        {"north-west", -1, 1, 3 * kPi / 4, 135.0},
    };
    // Angles run counter-clockwise from east, and negative ones gain a full turn: south is -90 +
    // 360 = 270 degrees.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        EXPECT_DOUBLE_EQ(Xfn::GetDirection(c.dx, c.dy, false), c.rad);
        EXPECT_DOUBLE_EQ(Xfn::GetDirection(c.dx, c.dy, true), c.deg);
        EXPECT_EQ(Xfn::GetDirectionAngle(c.dx, c.dy).rad, Xfn::GetDirection(c.dx, c.dy, false));
    }
    // A negative angle too small to move one turn gives exactly one turn.
    EXPECT_EQ(Xfn::GetDirection(1.0, -1e-300, false), 6.283185307179586);
    // Zero, negative zero and not-a-number pass through.
    EXPECT_EQ(Xfn::GetDirection(0.0, 0.0, false), 0.0);
    // Negative zero equals zero under EXPECT_EQ, so the sign bit has to be read directly.
    EXPECT_TRUE(std::signbit(Xfn::GetDirection(1.0, -0.0, false)));
    EXPECT_TRUE(std::isnan(Xfn::GetDirection(kNaN, 1.0, true)));
}

TEST(XNumeric, Lerp)
{
    struct Case { const char* label; double a, b, t, expected; };
    constexpr Case kCases[] = {{"start", 2, 10, 0, 2},      {"end", 2, 10, 1, 10},  {"middle", 2, 10, 0.5, 6},
                               {"beyond", 2, 10, 1.5, 14},  {"before", 2, 10, -1, -6}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(Xfn::Lerp(c.a, c.b, c.t), c.expected);
        EXPECT_EQ(Xfn::Lerp(static_cast<float>(c.a), static_cast<float>(c.b), static_cast<float>(c.t)),
                  static_cast<float>(c.expected));
    }
    // The float form is evaluated in double and rounded once.
    const float a = 16777216.0f, b = 16777218.0f, t = 0.25f;
    // In double the sum is 16777216.5. Floats are 2 apart at this size, so the single rounding
    // gives 16777216.
    EXPECT_EQ(Xfn::Lerp(a, b, t), static_cast<float>((1.0 - t) * a + static_cast<double>(t) * b));
}

TEST(XNumeric, Bilerp)
{
    const double p00 = 1, p10 = 2, p01 = 3, p11 = 7;
    struct Case { const char* label; double u, v, expected; };
    constexpr Case kCases[] = {{"(0, 0)", 0, 0, 1}, {"(1, 0)", 1, 0, 2},      {"(0, 1)", 0, 1, 3},
                               {"(1, 1)", 1, 1, 7}, {"centre", 0.5, 0.5, 3.25}, {"edge", 0.5, 0, 1.5}};
    // At the centre the corners weigh a quarter each, (1 + 2 + 3 + 7) / 4 = 3.25; on the edge v =
    // 0 just the first two count, giving 1.5.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        EXPECT_DOUBLE_EQ(Xfn::Bilerp(p00, p10, p01, p11, c.u, c.v), c.expected);
        EXPECT_FLOAT_EQ(Xfn::Bilerp(1.0f, 2.0f, 3.0f, 7.0f, static_cast<float>(c.u), static_cast<float>(c.v)),
                        static_cast<float>(c.expected));
        // BilerpQuad holds the corners as (0, 0), (0, 1), (1, 0), (1, 1).
        const float q[4] = {1.0f, 3.0f, 2.0f, 7.0f};
        EXPECT_FLOAT_EQ(Xfn::BilerpQuad(q, static_cast<float>(c.u), static_cast<float>(c.v)),
                        static_cast<float>(c.expected));
        // The second channel is the negated first, so mixing the channels would show in both
        // outputs.
        const float q2[4][2] = {{1.0f, -1.0f}, {3.0f, -3.0f}, {2.0f, -2.0f}, {7.0f, -7.0f}};
        float out[2] = {0, 0};
        Xfn::BilerpQuad2(out, q2, static_cast<float>(c.u), static_cast<float>(c.v));
        EXPECT_FLOAT_EQ(out[0], static_cast<float>(c.expected));
        EXPECT_FLOAT_EQ(out[1], -static_cast<float>(c.expected));
    }
    const float q[4] = {10.0f, 20.0f, 30.0f, 40.0f};
    // The corner (u, v) sits at index 2 * u + v, so u = 1 alone selects q[2]. Passing corners in
    // the p00, p10, p01, p11 order of Bilerp would swap the axes.
    EXPECT_EQ(Xfn::BilerpQuad(q, 1.0f, 0.0f), q[2]);
    EXPECT_EQ(Xfn::BilerpQuad(q, 0.0f, 1.0f), q[1]);
}
