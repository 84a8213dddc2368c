// Summed-area tables against numpy's cumsum over both axes, box sums, levels
// and Haar responses against brute-force sums, and the windowed correlation
// against np.corrcoef; the same table for any worker count.
#include "Source/QOVgr/XIntegralImage.h"

#include "rastergrid/XDataType.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>
#include "tests/support/TestTemp.h"

namespace Veltrane::QOV::IP {
namespace {

// Each candidate is run once with an import of numpy, and the static local keeps the answer, so
// later tests start no more shells. The result is null when neither works; callers must assert on
// it before building a std::string from it.
const char* Python()
{
    static const char* python = [] {
        for (const char* p : {"/usr/bin/python3", "python3"})
            if (std::system((std::string(p) + " -c \"import numpy\" >/dev/null 2>&1").c_str()) == 0)
                return p;
        // The cast gives this return the same type as the one in the loop; a bare nullptr would
        // make the lambda's deduced return types disagree.
        return static_cast<const char*>(nullptr);
    }();
    return python;
}

std::string Temp(const std::string& name)
{
    return (QovTest::ProcessFolder("integral") / name).string();
}

// A failed open sets the stream's fail state, so the write does nothing and the conversion at the
// end returns false, as it does for a failed write.
bool WriteFile(const std::string& path, const void* data, size_t bytes)
{
    std::ofstream f(path, std::ios::binary);
    f.write(static_cast<const char*>(data), static_cast<std::streamsize>(bytes));
    return static_cast<bool>(f);
}

std::vector<double> ReadDoubles(const std::string& path, size_t n)
{
    // Starts as NaN so that a missing or short reference file fails the comparisons: NaN is equal
    // to nothing and near nothing, while zeros could pass by chance.
    std::vector<double> v(n, NAN);
    std::ifstream f(path, std::ios::binary);
    f.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(n * sizeof(double)));
    return v;
}

// A grid of `type` filled with random bytes of each value's own range.
template <class T>
void Fill(XGrid& g, int rows, int cols, int type, int channels, double lo, double hi, uint32_t seed)
{
    // ASSERT macros need a void function, which is why the grid comes back through a reference.
    ASSERT_TRUE(g.Alloc(rows, cols, type));
    std::mt19937 rng(seed);
    // The upper bound is exclusive. With the floor below, 1 and 256 give bytes 1 to 255, and -128
    // and 128 give -128 to 127, so the cast to T stays in range.
    std::uniform_real_distribution<double> d(lo, hi);
    // Values go straight into the raw buffer, so T must have the width and format that `type`
    // stands for, and `channels` must be the number of T values in a pixel.
    T* p = reinterpret_cast<T*>(g.GetData());
    for (int64_t i = 0; i < static_cast<int64_t>(rows) * cols * channels; ++i)
        p[i] = static_cast<T>(std::is_integral_v<T> ? std::floor(d(rng)) : d(rng));
}

// One source type with its range. `dtype` and `mode` are handed to the Python script as they are,
// and `exact` picks equality for integer sums or a scaled tolerance for real ones.
struct tagTableCase {
    const char* label;
    int type;
    const char* dtype;
    int channels;
    const char* mode;
    // `hi` is exclusive, as in Fill.
    double lo, hi;
    bool exact;
};

class IntegralTables : public ::testing::TestWithParam<tagTableCase> {};

// The raw bytes of one random grid go both to the Python script and to Create, and each cell of
// the two tables is compared.
TEST_P(IntegralTables, EqualNumpyCumsumOverBothAxes)
{
    const tagTableCase& c = GetParam();
    ASSERT_NE(Python(), nullptr) << "python3 with numpy (python3-numpy) is a test peer";
    // The two sizes differ, so a table with rows and columns swapped cannot pass.
    constexpr int R = 37, C = 53;
    XGrid g;
    // Pairs each type code with the element type Fill writes. A new entry in the parameter list
    // needs its type here too, or the default branch fails the test.
    switch (c.type) {
    case UINT08: case RGB: Fill<uint8_t>(g, R, C, c.type, c.channels, c.lo, c.hi, 1); break;
    case SINT08: Fill<int8_t>(g, R, C, c.type, c.channels, c.lo, c.hi, 2); break;
    case UINT16: Fill<uint16_t>(g, R, C, c.type, c.channels, c.lo, c.hi, 3); break;
    case SINT16: Fill<int16_t>(g, R, C, c.type, c.channels, c.lo, c.hi, 4); break;
    case SINT32: Fill<int32_t>(g, R, C, c.type, c.channels, c.lo, c.hi, 5); break;
    case REAL32: Fill<float>(g, R, C, c.type, c.channels, c.lo, c.hi, 6); break;
    case REAL64: case REAL64C: Fill<double>(g, R, C, c.type, c.channels, c.lo, c.hi, 7); break;
    default: FAIL() << c.type;
    }
    const std::string src = Temp(std::string(c.label) + ".src"), out = Temp(std::string(c.label) + ".out");
    ASSERT_TRUE(WriteFile(src, g.GetData(), static_cast<size_t>(g.GetAllocSize())));
    const std::string cmd = std::string(Python()) + " " QOV_SOURCE_DIR "/tests/Source/QOVgr/integral_reference.py table " +
                            src + " " + c.dtype + " " + std::to_string(R) + " " + std::to_string(C) + " " + c.mode +
                            " " + out;
    // The script's exit status is checked before its output is read, so a failure there shows the
    // whole command instead of a list of NaN mismatches.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const std::vector<double> ref = ReadDoubles(out, static_cast<size_t>(R) * C);
    XIntegralImage t;
    // The two flags ask for normalising and squaring; both are off, so the table holds plain sums.
    ASSERT_TRUE(t.Create(g, false, false));
    if (c.exact) {
        // Compares type codes by their order, so it relies on the integer types being numbered up
        // to SINT64 and the real ones after it.
        EXPECT_LE(t.GetDataType(), SINT64) << "an integer table";
    }
    // The last cell is the sum of the whole grid, which sets the size of the allowed error. Adding
    // 1 keeps the tolerance above zero when positive and negative values cancel.
    const double scale = std::abs(ref.back()) + 1.0;
    for (int r = 0; r < R; ++r)
        for (int col = 0; col < C; ++col) {
            const double want = ref[static_cast<size_t>(r) * C + col];
            if (c.exact) {
                ASSERT_EQ(t.GetSum(r, col), want) << r << ", " << col;
            } else {
                ASSERT_NEAR(t.GetSum(r, col), want, 1e-5 * scale) << r << ", " << col;
            }
        }
    std::remove(src.c_str());
    std::remove(out.c_str());
}

// The labels become test names and file names, so they must be unique and made of letters, digits
// or underscores. "u8" starts at 1 and "u8zero" at 0 because a zero pixel changes the table type.
// The largest integer sum possible is 1961 cells times 2e9, about 3.9e12, which a double holds
// exactly.
INSTANTIATE_TEST_SUITE_P(
    SourceTypes, IntegralTables,
    ::testing::Values(tagTableCase{"u8", UINT08, "uint8", 1, "plain", 1, 256, true},
                      tagTableCase{"u8zero", UINT08, "uint8", 1, "plain", 0, 256, true},
                      tagTableCase{"s8", SINT08, "int8", 1, "plain", -128, 128, true},
                      tagTableCase{"u16", UINT16, "uint16", 1, "plain", 0, 65536, true},
                      tagTableCase{"s16", SINT16, "int16", 1, "plain", -32768, 32768, true},
                      tagTableCase{"s32", SINT32, "int32", 1, "plain", -2e9, 2e9, true},
                      tagTableCase{"f32", REAL32, "float32", 1, "plain", -1000, 1000, false},
                      tagTableCase{"f64", REAL64, "float64", 1, "plain", -1, 1, false},
                      tagTableCase{"rgb", RGB, "uint8", 3, "magnitude3", 0, 256, true},
                      tagTableCase{"c64", REAL64C, "float64", 2, "complex", -10, 10, false}),
    [](const ::testing::TestParamInfo<tagTableCase>& i) { return std::string(i.param.label); });

// Fills every cell with `v`, which need not be 1: callers also ask for 7 and 3.
XGrid Ones(int rows, int cols, int type, double v)
{
    XGrid g;
    g.Alloc(rows, cols, type);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            g.SetValue(r, c, v);
    return g;
}

TEST(XIntegralImage, TableTypesAndThePartsCases)
{
    XIntegralImage t;
    const XGrid ones = Ones(3, 3, UINT08, 1);
    ASSERT_TRUE(t.Create(ones, false, false));
    // The total of 9 fits the narrowest unsigned type, and no value is zero.
    EXPECT_EQ(t.GetDataType(), UINT08);
    EXPECT_EQ(t.GetSum(2, 2), 9);
    // Arguments are x, y, width and height, so this box covers rows and columns 1 and 2: four
    // ones.
    EXPECT_EQ(t.GetBoxSum(1, 1, 2, 2), 4);
    EXPECT_EQ(t.GetBoxSum(0, 0, 10, 10), 9) << "clipped";
    EXPECT_EQ(t.GetBoxSum(-5, -5, 3, 3), 0) << "wholly outside";

    // A zero pixel: unsigned types need every value above 0.
    XGrid zero = Ones(3, 3, UINT08, 1);
    zero.SetValue(1, 1, 0.0);
    ASSERT_TRUE(t.Create(zero, false, false));
    EXPECT_EQ(t.GetDataType(), SINT08);
    EXPECT_EQ(t.GetSum(2, 2), 8);

    // A constant image normalised keeps its raw values.
    const XGrid constant = Ones(4, 4, UINT16, 7);
    // Here the maximum equals the minimum, so scaling by their difference would divide by zero.
    // The raw sevens are summed instead, 7 times 16 cells, though the table is still double.
    ASSERT_TRUE(t.Create(constant, true, false));
    EXPECT_EQ(t.GetDataType(), REAL64) << "a normalised table is double";
    EXPECT_EQ(t.GetSum(3, 3), 7 * 16);
    // Normalised first, then squared.
    XGrid ramp;
    ramp.Alloc(1, 3, UINT08);
    ramp.SetValue(0, 0, 10.0), ramp.SetValue(0, 1, 20.0), ramp.SetValue(0, 2, 30.0);
    ASSERT_TRUE(t.Create(ramp, true, true));
    // With minimum 10 and maximum 30 the pixels become 0, 0.5 and 1, and their squares 0, 0.25 and
    // 1. Squaring before normalising would give other numbers.
    EXPECT_DOUBLE_EQ(t.GetSum(0, 2), 0.0 + 0.25 + 1.0);
    ASSERT_TRUE(t.Create(ramp, false, true));
    EXPECT_EQ(t.GetSum(0, 2), 100 + 400 + 900);
    // The squares add up to 1400, beyond 8 bits, although the pixels themselves and their sum of
    // 60 fit.
    EXPECT_EQ(t.GetDataType(), UINT16) << "typed by the squares";

    // Mixed signs whose partial sums pass the total's type: 100 + 100 is
    // beyond SINT08 although the total, minimum and maximum are not.
    XGrid mixed;
    mixed.Alloc(2, 4, SINT08);
    // Both rows hold the same four values. The sum grows to 200 at the second column of row 0 and
    // to 400 in row 1, then falls back to 0 at the last column.
    const double v[8] = {100, 100, -100, -100, 100, 100, -100, -100};
    for (int i = 0; i < 8; ++i)
        mixed.SetValue(i / 4, i % 4, v[i]);
    ASSERT_TRUE(t.Create(mixed, false, false));
    EXPECT_EQ(t.GetDataType(), SINT16);
    EXPECT_EQ(t.GetSum(0, 1), 200);
    EXPECT_EQ(t.GetSum(1, 1), 400);
    EXPECT_EQ(t.GetSum(1, 3), 0);

    // Never allocated, so Create must refuse it.
    XGrid invalid;
    EXPECT_FALSE(t.Create(invalid, false, false));
    XGrid other = Ones(3, 4, UINT08, 1);
    EXPECT_FALSE(t.CreateProduct(ones, other, false, 0, 0)) << "different sizes";
    EXPECT_FALSE(t.CreateProduct(ones, Ones(3, 3, UINT16, 1), false, 0, 0)) << "different types";
}

TEST(XIntegralImage, BoxSumsLevelsAndHaarEqualBruteForce)
{
    constexpr int R = 41, C = 67;
    XGrid g;
    Fill<int16_t>(g, R, C, SINT16, 1, -500, 500, 11);
    XIntegralImage t;
    ASSERT_TRUE(t.Create(g, false, false));
    // Clips the rectangle to the grid before adding, so a box past the right or bottom edge gives
    // the sum of the part inside, and one with no width or height gives 0.
    auto brute = [&](int x, int y, int w, int h) {
        double s = 0;
        for (int r = std::max(0, y); r < std::min(R, y + h); ++r)
            for (int c = std::max(0, x); c < std::min(C, x + w); ++c)
                s += g.GetAsREAL64(r, c);
        return s;
    };
    std::mt19937 rng(5);
    // Starts may lie up to 5 cells past the far edges and sizes may be 0, so clipped and empty
    // boxes come up among the ordinary ones.
    std::uniform_int_distribution<int> px(-10, C + 5), py(-10, R + 5), size(0, 30);
    for (int i = 0; i < 2000; ++i) {
        const int x = px(rng), y = py(rng), w = size(rng), h = size(rng);
        // Rectangles that start before the table count only from its edge.
        if (x < 0 || y < 0)
            continue;
        ASSERT_EQ(t.GetBoxSum(x, y, w, h), brute(x, y, w, h)) << x << " " << y << " " << w << " " << h;
    }
    int lw = 0, lh = 0;
    t.GetLevelSize(2, lw, lh);
    // Each level halves both sides and drops the remainder: 67 by 41 becomes 16 by 10 at level 2.
    EXPECT_EQ(lw, C >> 2);
    EXPECT_EQ(lh, R >> 2);
    // Level calls take the column first, while the grid takes the row first, hence the swapped 5
    // and 7.
    EXPECT_EQ(t.GetLevelValue(5, 7, 0), g.GetAsREAL64(7, 5));
    // A level 1 pixel is the mean of a 2 x 2 block: (3, 4) covers columns 6 and 7 and rows 8 and
    // 9.
    EXPECT_EQ(t.GetLevelValue(3, 4, 1), brute(6, 8, 2, 2) / 4);
    for (int size : {4, 5, 8}) {
        // Half the size rounded down. For size 5 it is 2, so the X response compares columns x and
        // x + 1 with x - 2 and x - 1, over the five rows from y - 2.
        const int h = size / 2;
        // One point well inside, one whose boxes begin exactly at cell (0, 0), and one in the far
        // corner where they are cut off by the border.
        for (const auto& [x, y] : {std::pair{20, 20}, std::pair{h, h}, std::pair{C - 1, R - 1}}) {
            EXPECT_EQ(t.GetHaarX(x, y, size), brute(x, y - h, h, size) - brute(x - h, y - h, h, size));
            EXPECT_EQ(t.GetHaarY(x, y, size), brute(x - h, y, size, h) - brute(x - h, y - h, size, h));
        }
    }
}

// Single-precision tables lost whole units far from the origin: 3 x 3 sums
// of a 1000 m elevation grid over 2048 x 2048 came out hundreds off near the
// far corner (float spacing there is 256). Every non-integer table is double.
TEST(XIntegralImage, BoxSumsFarFromTheOriginKeepTheirFractions)
{
    constexpr int N = 2048;
    XGrid g;
    Fill<float>(g, N, N, REAL32, 1, 0, 1000, 77);
    XIntegralImage t;
    ASSERT_TRUE(t.Create(g, false, false));
    EXPECT_EQ(t.GetDataType(), REAL64);
    XIntegralImage n;
    ASSERT_TRUE(n.Create(g, true, true));
    EXPECT_EQ(n.GetDataType(), REAL64) << "normalised and squared";
    // The normalised table scales by the grid's own minimum and maximum, so the reference needs
    // both before it can scale a single cell.
    double lo = INFINITY, hi = -INFINITY;
    for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c) {
            lo = std::min(lo, g.GetAsREAL64(r, c));
            hi = std::max(hi, g.GetAsREAL64(r, c));
        }
    // From N - 3 the 17 x 17 box is clipped to 3 x 3, while from N - 20 it still fits, ending at
    // 2044. The loops below clip in the same way.
    for (const int at : {N - 3, N - 20, N - 700}) {
        for (const int size : {1, 3, 17}) {
            SCOPED_TRACE(testing::Message() << "at " << at << ", " << size << " x " << size);
            double want = 0, wantSq = 0;
            for (int r = at; r < std::min(N, at + size); ++r)
                for (int c = at; c < std::min(N, at + size); ++c) {
                    const double v = g.GetAsREAL64(r, c), u = (v - lo) / (hi - lo);
                    want += v;
                    wantSq += u * u;
                }
            // The allowance is per cell. Sums near the far corner are about 2e9, where doubles are
            // less than 1e-6 apart, so rounding stays well below it.
            EXPECT_NEAR(t.GetBoxSum(at, at, size, size), want, 1e-5 * size * size);
            // Squares of normalised values are at most 1, so the sums are far smaller than the raw
            // ones and the tolerance can be tighter.
            EXPECT_NEAR(n.GetBoxSum(at, at, size, size), wantSq, 1e-8 * size * size);
        }
    }
}

// The shift is given as columns, then rows: with 2 and -1, cell (r, c) of the first grid is
// multiplied by (r - 1, c + 2) of the second. Pairs whose partner lies outside add nothing.
TEST(XIntegralImage, ProductTableShiftsTheSecondGrid)
{
    XGrid a, b;
    Fill<uint8_t>(a, 9, 11, UINT08, 1, 1, 50, 21);
    Fill<uint8_t>(b, 9, 11, UINT08, 1, 1, 50, 22);
    XIntegralImage t;
    ASSERT_TRUE(t.CreateProduct(a, b, false, 2, -1));
    double s = 0;
    for (int r = 0; r < 9; ++r)
        for (int c = 0; c < 11; ++c) {
            const int rb = r - 1, cb = c + 2;
            // Only two borders can be crossed with this shift: r - 1 is at most 7, and c + 2 is
            // never below 2.
            if (rb >= 0 && cb < 11)
                s += a.GetAsREAL64(r, c) * b.GetAsREAL64(rb, cb);
        }
    EXPECT_EQ(t.GetSum(8, 10), s);
}

TEST(XIntegralImage, SameTableForAnyWorkerCount)
{
    XGrid g;
    Fill<uint16_t>(g, 300, 517, UINT16, 1, 1, 60000, 31);
    XIntegralImage one, four, all;
    ASSERT_TRUE(one.Create(g, false, false, 1));
    ASSERT_TRUE(four.Create(g, false, false, 4));
    ASSERT_TRUE(all.Create(g, false, false));
    // memcmp reads the byte count of one table from the other's buffer too, so the sizes are
    // compared first.
    ASSERT_EQ(one.GetAllocSize(), all.GetAllocSize());
    EXPECT_EQ(std::memcmp(one.GetData(), four.GetData(), static_cast<size_t>(one.GetAllocSize())), 0);
    EXPECT_EQ(std::memcmp(one.GetData(), all.GetData(), static_cast<size_t>(one.GetAllocSize())), 0);
    // Floating-point addition depends on its order, so equal bytes here mean that the worker count
    // does not change how the cells are rounded.
    XGrid f;
    Fill<float>(f, 200, 333, REAL32, 1, -3, 3, 32);
    ASSERT_TRUE(one.Create(f, true, true, 1));
    ASSERT_TRUE(all.Create(f, true, true));
    EXPECT_EQ(std::memcmp(one.GetData(), all.GetData(), static_cast<size_t>(one.GetAllocSize())), 0);
}

// Tables large enough for the workers' strips (above 2^20 cells), of every
// integer table width, with rows that do not begin cache lines: each strip's
// first and last rows are shared with its neighbours cell by cell, and every
// sum is exact.
TEST(XIntegralImage, StripsOfManyWorkersEqualExactSums)
{
    // `table` is the type the sums must be stored in; `hi` is exclusive, as in Fill.
    struct Case {
        const char* label;
        int type, rows, cols;
        double lo, hi;
        int table;
    };
    // Each grid has just over 1048576 cells; 1031 x 1019, for example, is 1050589. Full bytes then
    // add up to at most about 2.7e8, within 32 bits, while values of magnitude 32768 could reach
    // about 3.4e10, beyond them.
    const Case kCases[] = {
        {"UINT08 above 0 into 32 bits", UINT08, 1031, 1019, 1, 256, UINT32},
        {"SINT16 with negative values into 64 bits", SINT16, 1013, 1039, -32768, 32768, SINT64},
        {"UINT32 into 64 bits", UINT32, 1019, 1031, 1, 4294967296.0, UINT64},
        {"SINT08 narrow rows", SINT08, 30011, 37, -128, 128, SINT32},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        XGrid g;
        switch (c.type) {
        case UINT08: Fill<uint8_t>(g, c.rows, c.cols, c.type, 1, c.lo, c.hi, 5); break;
        case SINT08: Fill<int8_t>(g, c.rows, c.cols, c.type, 1, c.lo, c.hi, 6); break;
        case SINT16: Fill<int16_t>(g, c.rows, c.cols, c.type, 1, c.lo, c.hi, 7); break;
        default: Fill<uint32_t>(g, c.rows, c.cols, c.type, 1, c.lo, c.hi, 8); break;
        }
        // The reference is kept in 128-bit integers, so it cannot overflow or round whatever type
        // the table picks.
        std::vector<__int128> want(static_cast<size_t>(c.rows) * c.cols);
        for (int r = 0; r < c.rows; ++r) {
            __int128 row = 0;
            for (int col = 0; col < c.cols; ++col) {
                double v;
                ASSERT_TRUE(g.GetValue(r, col, v));
                row += static_cast<__int128>(v);
                // The sum of this row up to here plus the finished cell above gives the whole
                // rectangle, so one pass is enough.
                want[static_cast<size_t>(r) * c.cols + col] =
                    row + (r > 0 ? want[static_cast<size_t>(r - 1) * c.cols + col] : 0);
            }
        }
        // Neither 3 nor 7 divides any of the row counts, so the rows cannot be shared out evenly.
        for (int workers : {1, 3, 7, -1}) {
            SCOPED_TRACE(workers);
            XIntegralImage t;
            ASSERT_TRUE(t.Create(g, false, false, workers));
            ASSERT_EQ(t.GetDataType(), c.table);
            // Wrong cells are counted instead of asserted one by one, which keeps a broken table
            // to one message instead of a million. Comparing as double loses nothing: the largest
            // possible total, about 4.5e15, is below 2^53.
            size_t bad = 0;
            for (int r = 0; r < c.rows; ++r)
                for (int col = 0; col < c.cols; ++col)
                    bad += t.GetSum(r, col) != static_cast<double>(want[static_cast<size_t>(r) * c.cols + col]);
            EXPECT_EQ(bad, 0u);
        }
    }
}

TEST(XNCCWindow, EqualsNumpyCorrcoefAndThePartsCases)
{
    ASSERT_NE(Python(), nullptr) << "python3 with numpy (python3-numpy) is a test peer";
    constexpr int R = 40, C = 50;
    XGrid a, b;
    Fill<double>(a, R, C, REAL64, 1, 0, 1, 41);
    Fill<double>(b, R, C, REAL64, 1, 0, 1, 42);
    // b partly follows a, so the correlations are not all near 0.
    for (int r = 0; r < R; ++r)
        for (int c = 0; c < C; ++c)
            b.SetValue(r, c, 0.6 * a.GetAsREAL64(r, c) + 0.4 * b.GetAsREAL64(r, c));
    // The centre column and row in each grid, the window size, and whether only the middle row and
    // column count. The order is the one written to the windows file and passed to XNCCWindow.
    struct W {
        int ca, ra, cb, rb, w, h;
        bool cross;
    };
    const std::vector<W> windows = {{10, 10, 10, 10, 5, 5, false}, {10, 10, 12, 11, 5, 5, false},
                                    {20, 15, 20, 15, 4, 6, false}, {30, 20, 29, 21, 7, 3, false},
                                    {25, 25, 25, 25, 5, 5, true},  {8, 9, 10, 9, 6, 4, true}};
    const std::string fa = Temp("ncc-a"), fb = Temp("ncc-b"), fw = Temp("ncc-w"), out = Temp("ncc-out");
    ASSERT_TRUE(WriteFile(fa, a.GetData(), static_cast<size_t>(a.GetAllocSize())));
    ASSERT_TRUE(WriteFile(fb, b.GetData(), static_cast<size_t>(b.GetAllocSize())));
    {
        // The enclosing block closes the stream, so all lines are on disk before the script opens
        // the file.
        std::ofstream f(fw);
        for (const W& w : windows)
            f << w.ca << ' ' << w.ra << ' ' << w.cb << ' ' << w.rb << ' ' << w.w << ' ' << w.h << ' ' << w.cross << '\n';
    }
    const std::string cmd = std::string(Python()) + " " QOV_SOURCE_DIR "/tests/Source/QOVgr/integral_reference.py ncc " +
                            fa + " " + fb + " " + std::to_string(R) + " " + std::to_string(C) + " " + fw + " " + out;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    // One value per window, in the order they were written.
    const std::vector<double> ref = ReadDoubles(out, windows.size());
    for (size_t i = 0; i < windows.size(); ++i) {
        const W& w = windows[i];
        // NaN in the last four arguments means that no sum is given and the function works it out
        // itself.
        EXPECT_NEAR(XNCCWindow(a, b, w.ca, w.ra, w.cb, w.rb, w.w, w.h, w.cross, NAN_REAL64, NAN_REAL64, NAN_REAL64,
                               NAN_REAL64), ref[i], 1e-10) << i;
    }
    // Itself: 1; a constant window: -1; a window over the border: -1.
    EXPECT_NEAR(XNCCWindow(a, a, 10, 10, 10, 10, 5, 5, false, NAN_REAL64, NAN_REAL64, NAN_REAL64, NAN_REAL64), 1.0, 1e-12);
    const XGrid flat = Ones(R, C, REAL64, 3);
    // A flat window has no variance to divide by, so -1 is returned as a marker and not as a
    // correlation.
    EXPECT_EQ(XNCCWindow(a, flat, 10, 10, 10, 10, 5, 5, false, NAN_REAL64, NAN_REAL64, NAN_REAL64, NAN_REAL64), -1.0);
    // A width of 5 around column 1 would need column -1.
    EXPECT_EQ(XNCCWindow(a, b, 1, 10, 10, 10, 5, 5, false, NAN_REAL64, NAN_REAL64, NAN_REAL64, NAN_REAL64), -1.0);
    // Row 38 with a height of 5 would need row 40, while the last one is 39.
    EXPECT_EQ(XNCCWindow(a, b, 10, 10, 10, R - 2, 5, 5, false, NAN_REAL64, NAN_REAL64, NAN_REAL64, NAN_REAL64), -1.0);
    // Given sums are used as they are: the cross window of 5 x 5 has 9 samples.
    double sA = 0, sqA = 0;
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
            if (dx == 0 || dy == 0) {
                // The middle row and column have 5 samples each and share the centre. Only these 9
                // may enter the sums, or the two calls below would disagree.
                const double p = a.GetAsREAL64(10 + dy, 10 + dx);
                sA += p, sqA += p * p;
            }
    EXPECT_NEAR(XNCCWindow(a, b, 10, 10, 10, 10, 5, 5, true, sA, sqA, NAN_REAL64, NAN_REAL64),
                XNCCWindow(a, b, 10, 10, 10, 10, 5, 5, true, NAN_REAL64, NAN_REAL64, NAN_REAL64, NAN_REAL64), 1e-12);
    for (const std::string& f : {fa, fb, fw, out})
        std::remove(f.c_str());
}

// Each level is written out as an ordinary grid through GetLevelValue, so the direct correlation
// on that grid can check the one taken from the tables.
TEST(XNCCWindow, IntegralFormEqualsTheDirectOneOnLevelImages)
{
    constexpr int R = 64, C = 96;
    XGrid a, b;
    Fill<uint8_t>(a, R, C, UINT08, 1, 1, 256, 51);
    Fill<uint8_t>(b, R, C, UINT08, 1, 1, 256, 52);
    XIntegralImage ta, tb;
    ASSERT_TRUE(ta.Create(a, false, false));
    ASSERT_TRUE(tb.Create(b, false, false));
    for (int level : {0, 1, 2}) {
        int w = 0, h = 0;
        ta.GetLevelSize(level, w, h);
        XGrid la, lb;
        // Alloc takes rows first, so the height leads, although GetLevelSize returns the width
        // first.
        la.Alloc(h, w, REAL64);
        lb.Alloc(h, w, REAL64);
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c)
                la.SetValue(r, c, ta.GetLevelValue(c, r, level)), lb.SetValue(r, c, tb.GetLevelValue(c, r, level));
        // The last position puts the right side of a window 5 wide exactly on the last column, w -
        // 1.
        for (bool cross : {false, true})
            for (const auto& [col, row] : {std::pair{4, 4}, std::pair{w / 2, h / 2}, std::pair{w - 3, h - 3}}) {
                SCOPED_TRACE(testing::Message() << "level " << level << " cross " << cross << " at " << col << ", " << row);
                // Positions and window size are in pixels of the level, not of the full image, so
                // both calls take the same numbers.
                EXPECT_NEAR(XNCCWindowIntegral(ta, tb, level, col, row, col, row, 5, 4, cross, NAN_REAL64, NAN_REAL64,
                                               NAN_REAL64, NAN_REAL64),
                            XNCCWindow(la, lb, col, row, col, row, 5, 4, cross, NAN_REAL64, NAN_REAL64, NAN_REAL64,
                                       NAN_REAL64), 1e-12);
            }
    }
}

}  // namespace
}  // namespace Veltrane::QOV::IP
