/*
 * Pins down what a grid returns at fractional row and column positions for methods 0 (nearest), 1
 * (bilinear) and 2 (bicubic). The grids are small and follow a formula or hold simple constants,
 * so expected values can be worked out by hand. Later tests turn to channels a type lacks, no-data
 * samples, refused calls and magnitudes taken from blended channels.
 */
#include "rastergrid/XGrid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Veltrane::QOV;

namespace {

// An ordinary number rather than an IEEE NaN, which is why EXPECT_EQ can match it.
constexpr double N64 = NAN_REAL64;

// rows x cols REAL64 grid holding 10 x row + col.
XGrid Ramp(int rows, int cols)
{
    XGrid g(rows, cols, REAL64);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) g.SetValue(r, c, 10.0 * r + c);
    return g;
}

double Sample(const XGrid& g, int method, double row, double col, bool* ok = nullptr)
{
    // a starts at -1 because a refused call leaves its outputs alone; the case table expects that
    // -1 wherever ok is false.
    double a = -1, b, c, d;
    const bool res = g.GetInterpolatedValue(method, row, col, a, b, c, d);
    if (ok != nullptr) *ok = res;
    return a;
}

}  // namespace

TEST(XGridSampling, PositionsAndEdges)
{
    const XGrid g = Ramp(4, 4);
    struct Case { const char* label; int method; double row, col; bool ok; double value; };
    // Rows between -1 and 0 truncate to row 0, and bilinear then extrapolates: with dy = -0.5 in
    // column 1 it gives 1.5 * 1 - 0.5 * 11 = -4. Past the last row the lower neighbour is that row
    // again, so (3.5, 1.25) gives 30 + 1.25 = 31.25.
    const Case kCases[] = {
        {"nearest truncates", 0, 3.7, 1.2, true, 31},
        {"row 4.0 is outside", 0, 4.0, 0, false, -1},
        {"col 4.0 is outside", 1, 0, 4.0, false, -1},
        {"row -0.5 reads row 0", 0, -0.5, 2, true, 2},
        {"row -1.0 is outside", 0, -1.0, 2, false, -1},
        {"bilinear extrapolates with dy = -0.5", 1, -0.5, 1, true, -4},
        {"last row repeats: only the column fraction", 1, 3.5, 1.25, true, 31.25},
        {"last cell for any fractions", 1, 3.9, 3.9, true, 33},
        {"unknown method", 3, 1, 1, false, -1},
        {"negative method", -1, 1, 1, false, -1},
        {"NaN row", 1, std::numeric_limits<double>::quiet_NaN(), 1, false, -1},
        {"huge column", 2, 1, 1e300, false, -1},
        {"huge negative row", 2, -1e300, 1, false, -1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        bool ok = false;
        const double v = Sample(g, c.method, c.row, c.col, &ok);
        EXPECT_EQ(ok, c.ok);
        EXPECT_NEAR(v, c.value, 1e-9);
    }
    EXPECT_DOUBLE_EQ(Sample(Ramp(6, 6), 1, 2.5, 3.25), 28.25);
}

TEST(XGridSampling, ConstantGridsAndRamps)
{
    XGrid flat(5, 6, SINT16);
    flat.Fill(-321, N64, N64, N64);
    for (int method = 0; method <= 2; ++method) {
        // Equal cells blend to their own value only if the weights sum to 1, so the positions
        // include extrapolated ones and ones with neighbours outside the 5 x 6 grid.
        for (double row : {0.0, 0.3, 2.5, 4.99, -0.7}) {
            for (double col : {0.0, 0.5, 5.9, -0.2}) {
                SCOPED_TRACE(testing::Message() << method << " " << row << " " << col);
                EXPECT_NEAR(Sample(flat, method, row, col), -321, 1e-9);
            }
        }
    }
    // A linear ramp is reproduced at integer positions by the radial blend.
    const XGrid g = Ramp(6, 6);
    EXPECT_NEAR(Sample(g, 2, 2, 3), 23, 1e-12);
    EXPECT_NEAR(Sample(g, 1, 2, 3), 23, 1e-12);
}

TEST(XGridSampling, BicubicPeak)
{
    XGrid g(5, 5, REAL64);
    g.Fill(0, N64, N64, N64);
    g.SetValue(2, 2, 100);
    // The divisor 29 - 20 * sqrt(2) is about 0.716, so the result exceeds the peak of 100: at an
    // integer position this method need not return the cell itself.
    EXPECT_NEAR(Sample(g, 2, 2, 2), 100 / (29 - 20 * std::sqrt(2.0)), 1e-9);
    EXPECT_NEAR(Sample(g, 2, 2, 2), 139.72, 0.005);
}

TEST(XGridSampling, ChannelsAndNoData)
{
    XGrid u(3, 3, UINT08);
    u.Fill(10, N64, N64, N64);
    for (int method = 1; method <= 2; ++method) {
        double a, b, c, d;
        ASSERT_TRUE(u.GetInterpolatedValue(method, 1.5, 1.5, a, b, c, d));
        EXPECT_NEAR(a, 10, 1e-12);
        EXPECT_EQ(b, N64);
        EXPECT_EQ(c, N64);
        EXPECT_EQ(d, N64);
    }
    XGrid rgba(3, 3, RGBA);
    rgba.Fill(1, 2, 3, 4);
    for (int method = 1; method <= 2; ++method) {
        double a, b, c, d;
        ASSERT_TRUE(rgba.GetInterpolatedValue(method, 0.5, 0.5, a, b, c, d));
        EXPECT_NEAR(a, 1, 1e-12);
        EXPECT_NEAR(b, 2, 1e-12);
        EXPECT_NEAR(c, 3, 1e-12);
        EXPECT_NEAR(d, 4, 1e-12);
    }
    // A no-data sample in channel a gives no-data, as in the other channels.
    XGrid r(4, 4, REAL64);
    r.Fill(5, N64, N64, N64);
    r.SetValue(2, 2, N64);
    double a, b, c, d;
    // The call succeeds even though (2, 2) is one of the four cells around (1.5, 1.5); callers
    // have to compare the value with the sentinel as well as check the result.
    ASSERT_TRUE(r.GetInterpolatedValue(1, 1.5, 1.5, a, b, c, d));
    EXPECT_EQ(a, N64);
    ASSERT_TRUE(r.GetInterpolatedValue(2, 0.0, 0.0, a, b, c, d));  // 4 x 4 block reaches (2, 2)
    EXPECT_EQ(a, N64);
    ASSERT_TRUE(r.GetInterpolatedValue(1, 0.5, 0.5, a, b, c, d));
    EXPECT_EQ(a, 5);
    ASSERT_TRUE(r.GetInterpolatedValue(0, 2.5, 2.5, a, b, c, d));  // nearest returns the cell as it is
    EXPECT_EQ(a, N64);

    // Failure leaves the outputs untouched.
    a = b = c = d = 7;
    EXPECT_FALSE(r.GetInterpolatedValue(9, 1, 1, a, b, c, d));
    EXPECT_EQ(a, 7);
    EXPECT_EQ(d, 7);
    XGrid empty;
    EXPECT_FALSE(empty.GetInterpolatedValue(0, 0, 0, a, b, c, d));
}

TEST(XGridSampling, Magnitudes)
{
    XGrid cpx(1, 2, SINT16C);
    cpx.SetValue(0, 0, 3, 4, N64, N64);
    cpx.SetValue(0, 1, -3, -4, N64, N64);
    // The parts blend first: halfway the complex value is 0, not the mean magnitude 5.
    EXPECT_NEAR(cpx.GetInterpolatedMagnitude(1, 0, 0.5), 0, 1e-12);
    // Weights 0.75 and 0.25 give the parts 1.5 and 2, hence 2.5.
    EXPECT_NEAR(cpx.GetInterpolatedMagnitude(1, 0, 0.25), 2.5, 1e-12);
    EXPECT_EQ(cpx.GetInterpolatedMagnitude(0, 0, 0), 5);
    EXPECT_EQ(cpx.GetInterpolatedMagnitude(0, 1, 0), N64);
    XGrid argb(1, 1, ARGB);
    argb.SetValue(0, 0, 255, 3, 4, 0);
    // Channel a, 255 here, does not count: sqrt(3 * 3 + 4 * 4 + 0) = 5.
    EXPECT_NEAR(argb.GetInterpolatedMagnitude(2, 0.2, 0.7), 5, 1e-12);
}
