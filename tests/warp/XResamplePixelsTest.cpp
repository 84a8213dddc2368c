/*
 * Resamples small random grids and compares the target, cell by cell, with values obtained another
 * way: a sampler written out here, the source grid's own interpolation, a scipy process, or the
 * coordinate map form of the same resampler. One fixture supplies a coordinate map, a homography
 * and a fitted warp, each leading from a target pixel to a source position. Small helpers turn a
 * choice among the three into either the expected position or the matching resampling call.
 * Further tests cover refused arguments, fill values, thread counts, two resamplers running at
 * once, and a separable form that must agree with the map form byte for byte.
 */
#include "warp/XResamplePixels.h"

#include "warp/XWarp2D.h"

#include "PeerReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace Veltrane::QOV::MT {
namespace {

// These are the grid's type codes. Later tests in the file write the same codes as bare numbers,
// so 3 there is this 16-bit type and 10 this REAL64.
constexpr int kUint08 = 1, kUint16 = 3, kReal64 = 10;

// A fixed seed makes the cells repeatable from run to run. Integer types get whole numbers, so
// storing them loses nothing, while REAL64 cells are shifted to run from -500 to 500 and bring in
// negative and fractional values.
XGrid RandomGrid(int rows, int cols, int type, unsigned seed)
{
    XGrid g(rows, cols, type);
    std::mt19937 rng(seed);
    const double top = type == kUint08 ? 255 : type == kUint16 ? 65535 : 1000;
    std::uniform_real_distribution<double> u(0, top);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) g.SetValue(r, c, type == kReal64 ? u(rng) - 500 : std::floor(u(rng)));
    return g;
}

/// The grid's sampling written out: nearest by truncation, bilinear over the
/// 2 x 2 cells with the last row and column repeated.
bool Reference(const XGrid& g, int method, double row, double col, double& v)
{
    // The accepted range begins just above -1 because truncation takes -0.5 to cell 0. The test is
    // written as a negated conjunction so that a NaN position, for which each comparison is false,
    // is rejected too.
    if (!(row > -1.0 && row < g.GetRSize() && col > -1.0 && col < g.GetCSize())) return false;
    // The casts must follow the range test, since converting a NaN or an out-of-range double to
    // int is undefined.
    const int r = static_cast<int>(row), c = static_cast<int>(col);
    if (method == 0) {
        v = g.GetAsREAL64(r, c);
        return true;
    }
    // On the last row or column the neighbour is the cell itself. With 37 rows, row 36.5 gives r =
    // 36 and r1 = 36, so the blend in that direction returns the one value.
    const int r1 = std::min(r + 1, g.GetRSize() - 1), c1 = std::min(c + 1, g.GetCSize() - 1);
    // Between -1 and 0 the weight is negative and the formula extrapolates: row -0.5 gives r = 0
    // and dy = -0.5, hence 1.5 times row 0 minus 0.5 times row 1. The resampler has to agree on
    // this.
    const double dy = row - r, dx = col - c;
    const double s00 = g.GetAsREAL64(r, c), s01 = g.GetAsREAL64(r, c1), s10 = g.GetAsREAL64(r1, c),
                 s11 = g.GetAsREAL64(r1, c1);
    v = (1 - dy) * ((1 - dx) * s00 + dx * s01) + dy * ((1 - dx) * s10 + dx * s11);
    return true;
}

// Three independent ways to get a source position for a target pixel. They need not agree with
// each other; a test picks one through Kind.
struct Sources {
    XMat<XVertex2<double>> map;
    XHomography h;
    XWarp2D warp;
};

// One generator feeds the map first and the warp's control points afterwards, so a change in the
// target size also changes the fitted warp.
Sources MakeSources(int rows, int cols, int srcRows, int srcCols)
{
    Sources s;
    std::mt19937_64 rng(5);
    // The ranges overshoot the source on each side, so some positions must yield the fill. For 53
    // columns x runs from -3 to 55.
    std::uniform_real_distribution<double> ux(-3, srcCols + 2), uy(-3, srcRows + 2);
    s.map.Alloc(rows, cols);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) s.map(r, c) = {ux(rng), uy(rng)};
    // Only x carries the no-data marker here. One marked coordinate must be enough to leave the
    // cell unsampled.
    s.map(0, 0) = {NAN_REAL64, 3};
    // The matrix is in row order, so x' = (1.2x + 0.05y - 1.5) / (0.001x + 0.0005y + 1). Over a
    // target of 29 x 41 the divisor goes from 1 to 1.054 and never nears zero.
    const double hv[9] = {1.2, 0.05, -1.5, -0.03, 1.1, 0.7, 1e-3, 5e-4, 1};
    for (int k = 0; k < 9; ++k) s.h.m_matrix.GetData()[k] = hv[k];
    // A third-order warp with a 2 x 2 grid from target pixels into the source.
    std::vector<double> sx, sy, dx, dy;
    std::uniform_real_distribution<double> tx(0, cols), ty(0, rows);
    // A third-order polynomial has ten coefficients per axis. Eighty points over four cells
    // average twenty each, which leaves room for an uneven spread.
    for (int i = 0; i < 80; ++i) {
        const double x = tx(rng), y = ty(rng);
        sx.push_back(x);
        sy.push_back(y);
        // The sine keeps the field from being a cubic, so the fit is approximate. That is
        // harmless, because expected positions come from the fitted warp and not from this
        // formula.
        dx.push_back(0.8 * x + 0.1 * y + 2 + 3 * std::sin(x / 9));
        dy.push_back(-0.05 * x + 0.9 * y + 1 + 2 * std::cos(y / 7));
    }
    // EXPECT is used because an ASSERT returns without a value, which does not compile in a
    // function that returns one.
    EXPECT_TRUE(s.warp.Estimate(eWarpMethod::ThirdOrder, 80, sx.data(), sy.data(), dx.data(), dy.data(), nullptr, 2, 2));
    return s;
}

// Resample sends whatever is not Map or Homography to the warp form, so a further value needs its
// own branch both there and in PositionOf.
enum class Kind { Map, Homography, Warp };

// Gives the source position expected for target cell (r, c), with x along columns and y along
// rows. False means that the cell has no position and must keep the fill.
bool PositionOf(const Sources& s, Kind k, int r, int c, double& x, double& y)
{
    x = c, y = r;
    if (k == Kind::Map) x = s.map(r, c).x, y = s.map(r, c).y;
    if (k == Kind::Homography && !s.h.Transform(x, y)) return false;
    if (k == Kind::Warp) (void)s.warp.WarpPoint(x, y);
    // The marker is an ordinary number and can be compared with !=. A real NaN passes this line
    // and is turned away by the range test in Reference.
    return x != NAN_REAL64 && y != NAN_REAL64;
}

// Lets one test body drive the three entry points with the same source, target, method and fill.
bool Resample(XResamplePixels& rs, Kind k, const Sources& s, const XGrid& src, XGrid& dst, int method, double noData)
{
    switch (k) {
    case Kind::Map: return rs.ResampleByCoordMap(&src, &dst, &s.map, method, noData);
    case Kind::Homography: return rs.ResampleByHomography(&src, &dst, &s.h, method, noData);
    default: return rs.ResampleByWarp(&src, &dst, &s.warp, method, noData);
    }
}

// Runs 27 combinations of cell type, position source and method. Nearest and method 2 must match
// exactly; bilinear gets a small tolerance, as the order of its arithmetic may differ from the
// reference.
TEST(XResamplePixels, MatchesReferenceSampling)
{
    const int rows = 29, cols = 41;
    // The four sizes 29, 41, 37 and 53 all differ, so rows and columns swapped anywhere would show
    // up as wrong cells.
    const Sources s = MakeSources(rows, cols, 37, 53);
    XResamplePixels rs;
    for (int type : {kUint08, kUint16, kReal64}) {
        const XGrid src = RandomGrid(37, 53, type, 100 + type);
        for (Kind k : {Kind::Map, Kind::Homography, Kind::Warp}) {
            for (int method : {0, 1, 2}) {
                SCOPED_TRACE(testing::Message() << "type " << type << " kind " << int(k) << " method " << method);
                // Nearest into the source type, interpolations into REAL64.
                XGrid dst(rows, cols, method == 0 ? type : kReal64);
                // Nearest writes into the source type, so the fill must fit a byte; 7 does. For
                // reals -9999 lies well outside the source values and cannot be mistaken for a
                // sample.
                const double noData = type == kReal64 ? -9999 : 7;
                ASSERT_TRUE(Resample(rs, k, s, src, dst, method, noData));
                int sampled = 0;
                for (int r = 0; r < rows; ++r) {
                    for (int c = 0; c < cols; ++c) {
                        // Starting from the fill makes it the expected value whenever no branch
                        // below produces a sample.
                        double x, y, expect = noData;
                        if (PositionOf(s, k, r, c, x, y)) {
                            if (method == 2) {
                                double a, b, cc, d;
                                // The grid takes the row first, hence y before x. Of the four
                                // outputs only the first is compared.
                                if (src.GetInterpolatedValue(2, y, x, a, b, cc, d)) expect = a, ++sampled;
                            } else if (Reference(src, method, y, x, expect)) {
                                ++sampled;
                            }
                        }
                        const double got = dst.GetAsREAL64(r, c);
                        if (method == 1) {
                            // The tolerance is relative, but never tighter than for a value of 1:
                            // an expected 500 allows 5e-10, an expected 0.01 allows 1e-12.
                            ASSERT_NEAR(got, expect, 1e-12 * std::max(1.0, std::fabs(expect))) << r << "," << c;
                        } else {
                            ASSERT_EQ(got, expect) << r << "," << c;
                        }
                    }
                }
                // Guards against a run that agrees merely because nearly everything is fill. With
                // 29 x 41 = 1189 cells, more than 396 must have been sampled.
                EXPECT_GT(sampled, rows * cols / 3);
            }
        }
    }
}

// Compares with an implementation that shares no code with the grid. Only positions between the
// first and last cell centres are used, so the treatment of edges plays no part.
TEST(XResamplePixels, BilinearAgreesWithScipyInsideTheGrid)
{
    // A missing Python fails the test instead of skipping it, so the comparison cannot drop out
    // unnoticed.
    if (PeerReference::Python() == nullptr) GTEST_FAIL() << "numpy/scipy missing (python3-scipy)";
    const int rows = 29, cols = 41, sr = 37, sc = 53;
    const Sources s = MakeSources(rows, cols, sr, sc);
    for (int type : {kUint08, kUint16, kReal64}) {
        SCOPED_TRACE(type);
        const XGrid src = RandomGrid(sr, sc, type, 500 + type);
        XGrid dst(rows, cols, kReal64);
        XResamplePixels rs;
        ASSERT_TRUE(rs.ResampleByCoordMap(&src, &dst, &s.map, 1, -1));
        // The peer gets one flat list: the source cells row by row, then a row and column pair for
        // each position. The argument string carries the sizes needed to split it.
        std::vector<double> in;
        for (int r = 0; r < sr; ++r)
            for (int c = 0; c < sc; ++c) in.push_back(src.GetAsREAL64(r, c));
        // Remembers which target cell each position came from. Entries are added in step with the
        // pairs in the list, so result k belongs to cells[k].
        std::vector<std::pair<int, int>> cells;
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < cols; ++c) {
                const XVertex2<double> p = s.map(r, c);
                // This also drops the marked cell (0, 0), whose x is far beyond the last column.
                if (p.x >= 0 && p.x <= sc - 1 && p.y >= 0 && p.y <= sr - 1) {
                    cells.push_back({r, c});
                    in.push_back(p.y);
                    in.push_back(p.x);
                }
            }
        }
        // About three quarters of the 1189 positions should fall inside, so 100 is a loose floor
        // that catches an emptied selection.
        ASSERT_GT(cells.size(), 100u);
        const auto ref = PeerReference::Run("bilinear", in,
                                            std::to_string(sr) + " " + std::to_string(sc) + " " +
                                                std::to_string(cells.size()),
                                            cells.size());
        ASSERT_TRUE(ref.has_value()) << "scipy peer failed";
        for (size_t k = 0; k < cells.size(); ++k) {
            const double got = dst.GetAsREAL64(cells[k].first, cells[k].second);
            EXPECT_NEAR(got, (*ref)[k], 1e-9 * std::max(1.0, std::fabs((*ref)[k]))) << k;
        }
    }
}

// The way rows are split over workers must not affect a cell, so the results are compared for
// equality and not within a tolerance. One resampler is given a new thread count between runs,
// which also covers reuse after such a change.
TEST(XResamplePixels, OneWorkerGivesTheSameResult)
{
    const int rows = 23, cols = 31;
    const Sources s = MakeSources(rows, cols, 37, 53);
    const XGrid src = RandomGrid(37, 53, kUint16, 9);
    XResamplePixels all, one;
    // The return value is the count in force, so this confirms that the comparison side really
    // runs with one worker.
    ASSERT_EQ(one.SetThreadCount(1), 1);
    for (int n = 1; n <= std::min(4, all.GetMaxThreadCount()); ++n) {
        all.SetThreadCount(n);
        XGrid a(rows, cols, kReal64), b(rows, cols, kReal64);
        ASSERT_TRUE(all.ResampleByWarp(&src, &a, &s.warp, 1, 0));
        ASSERT_TRUE(one.ResampleByWarp(&src, &b, &s.warp, 1, 0));
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) ASSERT_EQ(a.GetAsREAL64(r, c), b.GetAsREAL64(r, c));
    }
}

// Exercises the static entry points, including those that write to a matrix instead of a grid, on
// cases small enough to work out by hand.
TEST(XResamplePixels, PartCases)
{
    const XGrid src = RandomGrid(10, 12, kUint08, 3);
    // All positions no-data: the fill stays.
    XMat<XVertex2<double>> nodata(6, 7);
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 7; ++c) nodata(r, c) = {NAN_REAL64, NAN_REAL64};
    XGrid dst(6, 7, kUint08);
    ASSERT_TRUE(XResamplePixels::ResampleByCoordMapOnce(&src, &dst, &nodata, 0, 42));
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 7; ++c) EXPECT_EQ(dst.GetAsREAL64(r, c), 42);

    // Null and NoChange warps copy in place; cells beyond the source keep the fill.
    for (eWarpMethod m : {eWarpMethod::Null, eWarpMethod::NoChange}) {
        // Only the method is set. WarpPoint reports failure for a Null warp, yet resampling with
        // one is expected to copy the source.
        XWarpCoeff w;
        w.m_eMethod = m;
        // Two rows and two columns more than the 10 x 12 source, so the copy has cells with
        // nothing to read.
        XGrid copy(12, 14, kUint08);
        ASSERT_TRUE(XResamplePixels::ResampleByWarpOnce(&src, &copy, &w, 0, 5));
        for (int r = 0; r < 12; ++r)
            for (int c = 0; c < 14; ++c)
                EXPECT_EQ(copy.GetAsREAL64(r, c), r < 10 && c < 12 ? src.GetAsREAL64(r, c) : 5.0);
    }

    // No-data 0 on a REAL64 matrix zeroes it; sampled cells hold the source.
    XMat<double> m(4, 15);
    // A value unlike either expected result shows whether the call wrote each checked cell. The
    // count 60 is the matrix's 4 x 15.
    for (int k = 0; k < 60; ++k) m.GetData()[k] = 123;
    XWarpCoeff id;
    id.m_eMethod = eWarpMethod::NoChange;
    ASSERT_TRUE(XResamplePixels::ResampleByWarp(&src, m, &id, 0, 0));
    EXPECT_EQ(m(2, 3), src.GetAsREAL64(2, 3));
    EXPECT_EQ(m(2, 13), 0.0);
    XHomography shift;
    // Maps x to x + 1 and leaves y alone. Target (1, 0) then reads source column 1, and target
    // column 11 asks for column 12 of a source that ends at 11.
    const double hv[9] = {1, 0, 1, 0, 1, 0, 0, 0, 1};
    for (int k = 0; k < 9; ++k) shift.m_matrix.GetData()[k] = hv[k];
    ASSERT_TRUE(XResamplePixels::ResampleByHomography(&src, m, &shift, 0, -1));
    EXPECT_EQ(m(1, 0), src.GetAsREAL64(1, 1));
    EXPECT_EQ(m(1, 11), -1.0);
    XMat<XVertex2<double>> cm(4, 15);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 15; ++c) cm(r, c) = {double(c) / 2, double(r) * 2};
    ASSERT_TRUE(XResamplePixels::ResampleByCoordMap(&src, m, &cm, 0, -1));
    // Cell (3, 5) holds x = 2.5 and y = 6. Nearest truncates, so it reads column 2 and not 3.
    EXPECT_EQ(m(3, 5), src.GetAsREAL64(6, 2));
}

// Separates two outcomes: unusable arguments return false and leave the target alone, while
// unusable positions or methods return true and leave the fill.
TEST(XResamplePixels, BadInputs)
{
    const XGrid src = RandomGrid(8, 8, kUint08, 1);
    XGrid dst(5, 5, kUint08);
    // A known content makes any write by a refused call visible.
    dst.Fill(9, NAN_REAL64, NAN_REAL64, NAN_REAL64);
    // The map must have exactly the target's size: one row too few and one column too many are
    // both refused.
    XMat<XVertex2<double>> ok(5, 5), small(4, 5), wide(5, 6);
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c) ok(r, c) = {double(c), double(r)};
    const XHomography h;
    const XWarpCoeff w;
    XGrid empty;
    XResamplePixels rs;
    struct Case {
        const char* label;
        bool result;
    };
    // The calls run while this array is being built, ahead of the loop that checks them. The later
    // look at the target therefore covers them together.
    const Case cases[] = {
        {"null source", rs.ResampleByCoordMap(nullptr, &dst, &ok, 0, 0)},
        {"null target", rs.ResampleByCoordMap(&src, nullptr, &ok, 0, 0)},
        {"null map", rs.ResampleByCoordMap(&src, &dst, nullptr, 0, 0)},
        {"smaller map", rs.ResampleByCoordMap(&src, &dst, &small, 0, 0)},
        {"wider map", rs.ResampleByCoordMap(&src, &dst, &wide, 0, 0)},
        {"null homography", rs.ResampleByHomography(&src, &dst, nullptr, 0, 0)},
        {"null warp", rs.ResampleByWarp(&src, &dst, nullptr, 0, 0)},
        {"empty source", rs.ResampleByWarp(&empty, &dst, &w, 0, 0)},
        {"empty target", rs.ResampleByWarp(&src, &empty, &w, 0, 0)},
        {"static null", XResamplePixels::ResampleByHomographyOnce(&src, nullptr, &h, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_FALSE(c.result);
    }
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c) EXPECT_EQ(dst.GetAsREAL64(r, c), 9);  // untouched
    XMat<double> noMatrix;
    EXPECT_FALSE(XResamplePixels::ResampleByWarp(&src, noMatrix, &w, 0, 0));

    // NaN and infinite positions, a bad method, and w = 0 along a row keep the fill.
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    XMat<XVertex2<double>> odd(5, 5);
    // Even columns get infinity and odd ones NaN for x; even rows get 1e300 and odd ones minus
    // infinity for y. No cell has a usable position.
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c) odd(r, c) = {c % 2 ? nan : inf, r % 2 ? -inf : 1e300};
    ASSERT_TRUE(rs.ResampleByCoordMap(&src, &dst, &odd, 1, 3));
    // Method 7 is not refused: the call succeeds and the target shows the fill, although the
    // positions are good.
    ASSERT_TRUE(rs.ResampleByCoordMap(&src, &dst, &ok, 7, 3));
    // w = y - 2: the target row 2 goes to infinity and keeps the fill.
    XHomography atRow2;
    // Row 3 has w = 1 and stays at y = 3; row 4 has w = 2 and moves to y = 2. In row 2 the divisor
    // is zero, so there is no position.
    const double hv[9] = {1, 0, 0, 0, 1, 0, 0, 1, -2};
    for (int k = 0; k < 9; ++k) atRow2.m_matrix.GetData()[k] = hv[k];
    XGrid wz(5, 5, kReal64);
    ASSERT_TRUE(rs.ResampleByHomography(&src, &wz, &atRow2, 0, -5));
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c) EXPECT_EQ(dst.GetAsREAL64(r, c), 3);
    for (int c = 0; c < 5; ++c) EXPECT_EQ(wz.GetAsREAL64(2, c), -5);
}

// Each thread has its own resampler and target, and shares only the constant source and warp. This
// checks that separate resamplers do not disturb each other through common state.
TEST(XResamplePixels, TwoResamplersAtOnce)
{
    const int rows = 40, cols = 40;
    const Sources s = MakeSources(rows, cols, 37, 53);
    const XGrid src = RandomGrid(37, 53, kReal64, 4);
    XGrid expect(rows, cols, kReal64);
    ASSERT_TRUE(XResamplePixels::ResampleByWarpOnce(&src, &expect, &s.warp, 1, 0));
    // Both targets exist before the threads start, so the vector never reallocates and the
    // addresses passed to the workers stay valid.
    std::vector<XGrid> out(2, XGrid(rows, cols, kReal64));
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        // The index is captured by value, as the loop goes on changing its own copy while the
        // thread runs.
        threads.emplace_back([&, t] {
            XResamplePixels rs;
            for (int k = 0; k < 3; ++k) (void)rs.ResampleByWarp(&src, &out[t], &s.warp, 1, 0);
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < 2; ++t)
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) ASSERT_EQ(out[t].GetAsREAL64(r, c), expect.GetAsREAL64(r, c));
}

}  // namespace
}  // namespace Veltrane::QOV::MT

namespace Veltrane::QOV::MT {
namespace {

/// Source cells of any plain type: wide values, and for REAL64 a few at the
/// 1.7e308 marker and a negative zero.
XGrid TypedGrid(int rows, int cols, int type, unsigned seed)
{
    XGrid g(rows, cols, type);
    std::mt19937 rng(seed);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const uint32_t u = rng();
            // The step through int64_t matters: subtracting from an unsigned remainder would wrap.
            // Values run from -1000000 to 3999999, and the division by 3 gives real types
            // fractions.
            double v = double(int64_t(u % 5000000u) - 1000000) / (type >= 9 ? 3.0 : 1.0);
            if (type == 10 && u % 23 == 0) v = NAN_REAL64;
            // Negative zero equals zero under ==, so only a comparison of bytes can tell whether
            // its sign survived. It comes after the marker and wins where both apply.
            if (type >= 9 && u % 29 == 0) v = -0.0;
            g.SetValue(r, c, v);
        }
    return g;
}

// The separable form writes the cells of a coordinate map of the same
// positions, to the bit: whole, evenly spaced, fractional, edge and outside
// positions, both methods, every plain type.
TEST(XResamplePixels, SeparableMatchesTheCoordinateMap)
{
    const int srcRows = 37, srcCols = 53;
    // The position of target cell (r, c) is x = cols[c] and y = rows[r], which is what makes the
    // sampling separable.
    struct Axis {
        const char* label;
        std::vector<double> cols, rows;
    };
    std::vector<Axis> axes;
    {
        Axis whole{"whole, step 2", {}, {}};
        for (int c = 0; c < 26; ++c) whole.cols.push_back(2.0 * c);
        for (int r = 0; r < 18; ++r) whole.rows.push_back(2.0 * r + 1);
        axes.push_back(whole);
        Axis mixed{"whole columns, fractional rows", whole.cols, {}};
        // Starts at -0.5, inside the accepted band below zero, and ends at 34.01.
        for (int r = 0; r < 18; ++r) mixed.rows.push_back(r * 2.03 - 0.5);
        axes.push_back(mixed);
        Axis near{"just below whole positions", {}, {}};
        // The double just below 2 truncates to 1, not 2. Code that took such a position for a
        // whole one would read the wrong column under nearest.
        for (int c = 0; c < 26; ++c) near.cols.push_back(std::nextafter(2.0 * c, -1.0));
        for (int r = 0; r < 18; ++r) near.rows.push_back(r % 3 == 0 ? 2.0 * r : std::nextafter(2.0 * r, 99.0));
        axes.push_back(near);
        // The limits are tried from both sides: -1 is outside and -0.999 inside; for 53 columns
        // 52.75 is inside and 53 outside. The marker appears on each axis.
        Axis edges{"edges and outside",
                   {-1.0, -0.999, -0.25, 0, 0.5, 51.5, 52, 52.75, 53, 53.5, NAN_REAL64, 7},
                   {-2, -1.0, -0.5, 0, 35.9, 36, 36.5, 37, NAN_REAL64, 3.25}};
        axes.push_back(edges);
        Axis back{"whole, backwards", {}, {}};
        // Columns run from 40 down to 2, an even step that is negative.
        for (int c = 0; c < 20; ++c) back.cols.push_back(40.0 - 2 * c);
        back.rows = whole.rows;
        axes.push_back(back);
    }
    // Code 7 is left out because the separable form refuses it, as the next test shows.
    const int types[] = {1, 2, 3, 4, 5, 6, 9, 10};
    for (const Axis& a : axes)
        for (int type : types)
            for (int method = 0; method <= 1; ++method) {
                SCOPED_TRACE(std::string(a.label) + " type " + std::to_string(type) + " method " +
                             std::to_string(method));
                const XGrid src = TypedGrid(srcRows, srcCols, type, unsigned(type * 3 + method));
                const int rows = int(a.rows.size()), cols = int(a.cols.size());
                XMat<XVertex2<double>> map;
                ASSERT_TRUE(map.Alloc(rows, cols));
                for (int r = 0; r < rows; ++r)
                    for (int c = 0; c < cols; ++c) map(r, c) = XVertex2<double>(a.cols[size_t(c)], a.rows[size_t(r)]);
                XGrid byMap(rows, cols, type), separable(rows, cols, type);
                ASSERT_TRUE(XResamplePixels::ResampleByCoordMapOnce(&src, &byMap, &map, method, -3.0));
                ASSERT_TRUE(XResamplePixels::ResampleSeparable(&src, &separable, a.cols.data(), a.rows.data(),
                                                               method, -3.0));
                const size_t bytes = size_t(rows) * size_t(cols) * size_t(byMap.GetDataSize());
                // Bytes are compared, not values, so a zero with the wrong sign counts as a
                // difference. The length assumes cells stored row after row without padding.
                EXPECT_EQ(std::memcmp(byMap.GetData(), separable.GetData(), bytes), 0);
            }
}

// A false return tells the caller that this form cannot serve the request. The positions used are
// whole and inside the source, so each refusal comes from the argument under test.
TEST(XResamplePixels, SeparableRefusesWhatItDoesNotTake)
{
    const XGrid src = TypedGrid(8, 8, 3, 1);
    XGrid dst(4, 4, 3), other(4, 4, 1);
    const double pos[4] = {0, 1, 2, 3};
    EXPECT_FALSE(XResamplePixels::ResampleSeparable(&src, &dst, pos, pos, 2, 0)) << "bicubic";
    EXPECT_FALSE(XResamplePixels::ResampleSeparable(&src, &other, pos, pos, 1, 0)) << "two types";
    EXPECT_FALSE(XResamplePixels::ResampleSeparable(&src, &dst, nullptr, pos, 1, 0));
    EXPECT_FALSE(XResamplePixels::ResampleSeparable(nullptr, &dst, pos, pos, 1, 0));
    const XGrid wide = TypedGrid(8, 8, 7, 1);  // 64-bit integers go through the map form
    XGrid wideDst(4, 4, 7);
    EXPECT_FALSE(XResamplePixels::ResampleSeparable(&wide, &wideDst, pos, pos, 1, 0));
}

}  // namespace
}  // namespace Veltrane::QOV::MT

namespace Veltrane::QOV::MT {
namespace {

// A large target shares its rows out over the workers and still gets the
// coordinate map's cells; so does one that stays on the caller's thread.
TEST(XResamplePixels, SharedSeparableRowsMatchTheCoordinateMap)
{
    // Position k on either axis is offset + k * step. The first three cases have between 150000
    // and 268800 target cells, the last only 600.
    struct Case {
        const char* label;
        int type, method, rows, cols;
        double step, offset;
    } cases[] = {
        {"whole, every second cell", 3, 1, 420, 640, 2.0, 0.0},
        {"fractional", 1, 1, 300, 500, 1.37, -0.4},
        {"nearest, reals", 10, 0, 256, 700, 0.93, 0.25},
        {"small: the caller's thread", 9, 1, 20, 30, 1.5, 0.5},
    };
    // One resampler serves the whole list, so its workers are reused from case to case, ending
    // with the small one.
    XResamplePixels pool;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The margin of 3 keeps the last position inside: 420 rows at step 2 give a source of 843
        // rows, and the last position is 838.
        const XGrid src = TypedGrid(int(c.rows * c.step) + 3, int(c.cols * c.step) + 3, c.type, 9);
        std::vector<double> cols(size_t(c.cols)), rows(size_t(c.rows));
        for (int k = 0; k < c.cols; ++k) cols[size_t(k)] = c.offset + k * c.step;
        for (int k = 0; k < c.rows; ++k) rows[size_t(k)] = c.offset + k * c.step;
        XMat<XVertex2<double>> map;
        ASSERT_TRUE(map.Alloc(c.rows, c.cols));
        for (int r = 0; r < c.rows; ++r)
            for (int k = 0; k < c.cols; ++k) map(r, k) = XVertex2<double>(cols[size_t(k)], rows[size_t(r)]);
        XGrid byMap(c.rows, c.cols, c.type), shared(c.rows, c.cols, c.type);
        ASSERT_TRUE(XResamplePixels::ResampleByCoordMapOnce(&src, &byMap, &map, c.method, 0.0));
        ASSERT_TRUE(pool.ResampleSeparableShared(&src, &shared, cols.data(), rows.data(), c.method, 0.0));
        const size_t bytes = size_t(c.rows) * size_t(c.cols) * size_t(byMap.GetDataSize());
        EXPECT_EQ(std::memcmp(byMap.GetData(), shared.GetData(), bytes), 0);
    }
}

}  // namespace
}  // namespace Veltrane::QOV::MT
