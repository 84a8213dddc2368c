/*
 * Fits warps over a grid of cells and checks which polynomial answers for a given point: that of
 * the cell the point falls in, or the global one where the cell has no fit. Most tests share a
 * seven-point set whose bottom cells can be fitted while the top ones cannot. A larger smooth
 * field is checked against a reference that rebuilds the cells and solves each with Eigen. The
 * remaining tests cover copying, failed and degenerate fits, points far outside the box and values
 * that are not finite.
 */
#include "warp/XWarp2D.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace Veltrane::QOV::MT {
namespace {

/// The bottom row of a 2 x 2 grid over [0, 2] x [0, 2]: each bottom cell has
/// two points of its own and shares m = (1, 0.5) on the vertical mid-line; the
/// top cells hold one point each.
struct MidLineSet {
    std::vector<double> sx{0, 0.2, 1, 2, 1.8, 0, 2};
    std::vector<double> sy{0, 0.8, 0.5, 0, 0.9, 2, 2};
    // No single affine map passes through these targets, so a cell's answer can be told from the
    // global one.
    std::vector<double> dx{10, 11, 13, 12, 18, 5, 7};
    std::vector<double> dy{-1, 2, 4, 0, 3, 9, 6};
    int Size() const { return static_cast<int>(sx.size()); }
};

// Fits an affine warp to the seven points, by default on 2 x 2 cells. EXPECT is used because the
// function returns a value.
XWarp2D FitMidLine(int cols = 2, int rows = 2)
{
    MidLineSet p;
    XWarp2D w;
    EXPECT_TRUE(w.Estimate(eWarpMethod::Affine, p.Size(), p.sx.data(), p.sy.data(), p.dx.data(), p.dy.data(),
                           nullptr, cols, rows));
    return w;
}

TEST(XWarp2D, DefaultIsResetAndUnchanged)
{
    XWarp2D w;
    EXPECT_EQ(w.m_eMethod, eWarpMethod::Null);
    EXPECT_FALSE(w.GetCells().IsValid());
    // An unfitted warp has a box open on all sides, from minus the marker to plus the marker. This
    // is the reverse of the inverted box that a search for point bounds returns when it finds no
    // points.
    EXPECT_EQ(w.m_dMinX, -NAN_REAL64);
    EXPECT_EQ(w.m_dMaxY, NAN_REAL64);
    EXPECT_TRUE(w.IsUnchanged());
    double x = 1, y = 2;
    EXPECT_FALSE(w.WarpPoint(x, y));
}

TEST(XWarp2D, OneByOneGridIsTheGlobalPolynomial)
{
    MidLineSet p;
    XWarpCoeff global;
    ASSERT_TRUE(XWarpCoeff::Estimate(&global, eWarpMethod::Affine, p.Size(), p.sx.data(), p.sy.data(), p.dx.data(),
                                     p.dy.data(), nullptr));
    // A zero on either axis behaves like 1 x 1: no cells are made, whatever the other count is.
    for (const auto& grid : {std::pair{1, 1}, std::pair{1, 0}, std::pair{0, 5}}) {
        const XWarp2D w = FitMidLine(grid.first, grid.second);
        EXPECT_FALSE(w.GetCells().IsValid());
        // Exact equality is intended, since both results should come from the same global fit.
        EXPECT_EQ(w.m_dRMSx, global.m_dRMSx);
        EXPECT_EQ(w.m_dRMSy, global.m_dRMSy);
        for (int k = 0; k < XWarpCoeff::kCoeffCount; ++k) EXPECT_EQ(w.m_c[k], global.m_c[k]);
        // The box stays open as after a reset, because it is only needed to place cells.
        EXPECT_EQ(w.m_dMinX, -NAN_REAL64);
    }
}

TEST(XWarp2D, MidLinePointServesBothCells)
{
    const XWarp2D w = FitMidLine();
    ASSERT_TRUE(w.GetCells().IsValid());
    EXPECT_EQ(w.m_dMinX, 0);
    EXPECT_EQ(w.m_dMaxX, 2);
    const XWarpCellGrid& g = w.GetCells();
    // Three points each, the shared one included: both bottom cells fit exactly.
    ASSERT_EQ(g(0, 0).m_eMethod, eWarpMethod::Affine);
    ASSERT_EQ(g(0, 1).m_eMethod, eWarpMethod::Affine);
    // One point cannot determine an affine map, so the top cells stay Null and leave their area to
    // the global polynomial.
    EXPECT_EQ(g(1, 0).m_eMethod, eWarpMethod::Null);
    EXPECT_EQ(g(1, 1).m_eMethod, eWarpMethod::Null);
    // The right and left polynomials differ but must both send (1, 0.5) to (13, 4).
    for (int c = 0; c < 2; ++c) {
        double x = 1, y = 0.5;
        ASSERT_TRUE(g(0, c).WarpPoint(x, y));
        EXPECT_NEAR(x, 13, 1e-12) << c;
        EXPECT_NEAR(y, 4, 1e-12) << c;
    }
    // The cells reproduce their points, so the RMS over the bottom points is 0
    // and only the top points (global polynomial) leave residuals.
    double x = 0.2, y = 0.8;
    ASSERT_TRUE(w.WarpPoint(x, y));
    EXPECT_NEAR(x, 11, 1e-12);
    EXPECT_FALSE(w.IsUnchanged());
}

// Points outside the box take the nearest edge cell. At (100, 0.5) the column is limited to 1 and
// the row is 0, so cell (0, 1) answers; at (300, 300) the limited cell is empty and the global
// polynomial takes over.
TEST(XWarp2D, FarPointUsesEdgeCellAndEmptyCellUsesGlobal)
{
    const XWarp2D w = FitMidLine();
    const XWarpCellGrid& g = w.GetCells();
    struct Case {
        const char* label;
        double x, y;
        const XWarpCoeff* expect;
    };
    // Copying into the base type slices off the cells, so a call on this object evaluates the
    // global polynomial.
    XWarpCoeff global = w;  // the base part alone
    const Case cases[] = {
        {"far right, bottom row", 100, 0.5, &g(0, 1)},
        {"far left below", -50, -70, &g(0, 0)},
        {"empty top-left cell", 0.5, 1.5, &global},
        {"far above, empty top-right", 300, 300, &global},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        double ex = c.x, ey = c.y, x = c.x, y = c.y;
        ASSERT_TRUE(c.expect->WarpPoint(ex, ey));
        ASSERT_TRUE(w.WarpPoint(x, y));
        EXPECT_EQ(x, ex);
        EXPECT_EQ(y, ey);
        XVertex2<double> v;  // the other forms reach the override
        ASSERT_TRUE(w.WarpPoint(c.x, c.y, &v));
        EXPECT_EQ(v.x, ex);
    }
}

TEST(XWarp2D, CopyIsDeep)
{
    XWarp2D w = FitMidLine();
    XWarp2D copy(w);
    XWarp2D assigned;
    assigned = w;
    // If a copy shared its cells with the original, these resets would empty the original as well,
    // which the checks below would notice.
    copy.Reset();
    assigned.Reset();
    EXPECT_FALSE(copy.GetCells().IsValid());
    ASSERT_TRUE(w.GetCells().IsValid());
    EXPECT_EQ(w.GetCells()(0, 1).m_eMethod, eWarpMethod::Affine);
    double x = 0.2, y = 0.8;
    ASSERT_TRUE(w.WarpPoint(x, y));
    EXPECT_NEAR(x, 11, 1e-12);
    XWarp2D again;
    again = w;
    EXPECT_EQ(again.GetCells()(0, 0).m_c[0], w.GetCells()(0, 0).m_c[0]);
    // Equal coefficients at different addresses show that the cells were duplicated, not
    // referenced.
    EXPECT_NE(&again.GetCells()(0, 0), &w.GetCells()(0, 0));
}

TEST(XWarp2D, AllZeroMaskFailsAndResets)
{
    MidLineSet p;
    // Starting from a fitted warp shows that a failed fit clears the old cells and box instead of
    // leaving them in use.
    XWarp2D w = FitMidLine();
    const std::vector<uint8_t> none(p.Size(), 0);
    EXPECT_FALSE(w.Estimate(eWarpMethod::Affine, p.Size(), p.sx.data(), p.sy.data(), p.dx.data(), p.dy.data(),
                            none.data(), 2, 2));
    EXPECT_EQ(w.m_eMethod, eWarpMethod::Null);
    EXPECT_FALSE(w.GetCells().IsValid());
    EXPECT_EQ(w.m_dMinX, -NAN_REAL64);
}

TEST(XWarp2D, DegenerateBoxGivesGlobalOnly)
{
    // NoChange fits nothing but succeeds; a flat box then has no cells.
    const double xs[4] = {3, 3, 3, 3}, ys[4] = {0, 1, 2, 3};
    XWarp2D w;
    ASSERT_TRUE(w.Estimate(eWarpMethod::NoChange, 4, xs, ys, xs, ys, nullptr, 4, 4));
    EXPECT_FALSE(w.GetCells().IsValid());
    EXPECT_TRUE(w.IsUnchanged());
}

TEST(XWarp2D, IsUnchangedFollowsGlobalAndCells)
{
    XWarp2D w = FitMidLine();
    EXPECT_FALSE(w.IsUnchanged());
    // Only the global method is altered; the fitted bottom cells still move points, so the warp
    // counts as changed.
    w.m_eMethod = eWarpMethod::NoChange;
    EXPECT_FALSE(w.IsUnchanged());  // cells still fitted
    XWarp2D bare;
    bare.m_eMethod = eWarpMethod::NoChange;
    EXPECT_TRUE(bare.IsUnchanged());
    bare.m_eMethod = eWarpMethod::PseudoAffine;
    EXPECT_FALSE(bare.IsUnchanged());
}

TEST(XWarp2D, OddPointsMapSafely)
{
    const XWarp2D w = FitMidLine();
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    const double odd[] = {nan, 1e300, -1e300, inf, -inf, 1.7e308, -1.7e308};
    for (double a : odd) {
        // Pairs each odd value once with an ordinary y and once with itself, so one or both
        // coordinates are out of range.
        for (double b : {0.5, a}) {
            double x = a, y = b;
            (void)w.WarpPoint(x, y);  // any result, no undefined behaviour
            // Infinite and huge coordinates still find a cell. Only a NaN in either coordinate
            // gives none.
            EXPECT_EQ(w.FindCell(a, b) == nullptr, std::isnan(a) || std::isnan(b));
        }
    }
}

/// Reference: the same grid and membership, each cell fitted by Eigen.
Eigen::VectorXd FitEigen(const std::vector<int>& idx, const std::vector<double>& sx, const std::vector<double>& sy,
                         const std::vector<double>& d)
{
    Eigen::MatrixXd a(idx.size(), 4);
    Eigen::VectorXd b(idx.size());
    for (size_t k = 0; k < idx.size(); ++k) {
        const int i = idx[k];
        // The column order x, y, xy, 1 is that of the PseudoAffine coefficients, so solution and
        // warp can be compared term by term.
        a.row(k) << sx[i], sy[i], sx[i] * sy[i], 1;
        b(k) = d[i];
    }
    return a.colPivHouseholderQr().solve(b);
}

// Rebuilds the cell layout outside the class and compares results at 2000 points. The two agree
// only if box, cell membership, minimum count and fallback follow the same rules.
TEST(XWarp2D, SmoothFieldMatchesEigenReference)
{
    std::mt19937_64 rng(21);
    std::uniform_real_distribution<double> ux(0, 1000), uy(0, 800);
    // Sixteen cells share 256 points, about sixteen each against a minimum of four.
    const int n = 256, cols = 4, rows = 4;
    std::vector<double> sx, sy, dx, dy;
    for (int i = 0; i < n; ++i) {
        const double x = ux(rng), y = uy(rng);
        sx.push_back(x);
        sy.push_back(y);
        dx.push_back(100 + 0.01 * x + 5 * std::sin(x / 300) + 2 * std::cos(y / 200));
        dy.push_back(50 - 0.01 * y + 3 * std::sin((x + y) / 400));
    }
    XWarp2D w;
    ASSERT_TRUE(w.Estimate(eWarpMethod::PseudoAffine, n, sx.data(), sy.data(), dx.data(), dy.data(), nullptr, cols, rows));

    std::vector<int> all(n);
    for (int i = 0; i < n; ++i) all[i] = i;
    const Eigen::VectorXd gx = FitEigen(all, sx, sy, dx), gy = FitEigen(all, sx, sy, dy);
    const double mnx = *std::min_element(sx.begin(), sx.end()), mxx = *std::max_element(sx.begin(), sx.end());
    const double mny = *std::min_element(sy.begin(), sy.end()), mxy = *std::max_element(sy.begin(), sy.end());
    const double cw = (mxx - mnx) / cols, ch = (mxy - mny) / rows;
    Eigen::VectorXd cx[rows][cols], cy[rows][cols];
    bool has[rows][cols];
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            std::vector<int> idx;
            for (int i = 0; i < n; ++i) {
                const double x0 = mnx + c * cw, y0 = mny + r * ch;
                // Both ends are closed, so a point on a shared edge belongs to the cells on either
                // side. A half-open test would give such cells other points than the warp uses.
                if (x0 <= sx[i] && sx[i] <= x0 + cw && y0 <= sy[i] && sy[i] <= y0 + ch) idx.push_back(i);
            }
            // PseudoAffine has four coefficients per axis. Below four points the cell has no fit
            // and the global one is used.
            has[r][c] = idx.size() >= 4;
            if (has[r][c]) cx[r][c] = FitEigen(idx, sx, sy, dx), cy[r][c] = FitEigen(idx, sx, sy, dy);
            EXPECT_EQ(w.GetCells()(r, c).m_eMethod == eWarpMethod::PseudoAffine, has[r][c]);
        }
    }
    auto eval = [](const Eigen::VectorXd& k, double x, double y) { return k(0) * x + k(1) * y + k(2) * x * y + k(3); };
    std::uniform_real_distribution<double> px(-200, 1200), py(-200, 1000);
    for (int t = 0; t < 2000; ++t) {
        const double x = px(rng), y = py(rng);
        // With cells about 250 wide, x = 1150 gives index 4, which is limited to 3, and x = -200
        // truncates to 0. The test points reach 200 beyond the field so that this happens often.
        const int c = std::clamp(static_cast<int>(std::trunc((x - mnx) / cw)), 0, cols - 1);
        const int r = std::clamp(static_cast<int>(std::trunc((y - mny) / ch)), 0, rows - 1);
        const double ex = has[r][c] ? eval(cx[r][c], x, y) : eval(gx, x, y);
        const double ey = has[r][c] ? eval(cy[r][c], x, y) : eval(gy, x, y);
        double ox = x, oy = y;
        ASSERT_TRUE(w.WarpPoint(ox, oy));
        EXPECT_NEAR(ox, ex, 1e-9 * std::max(1.0, std::fabs(ex)));
        EXPECT_NEAR(oy, ey, 1e-9 * std::max(1.0, std::fabs(ey)));
    }
    // The RMS runs through the cells: smaller than the global fit's.
    XWarpCoeff global;
    ASSERT_TRUE(XWarpCoeff::Estimate(&global, eWarpMethod::PseudoAffine, n, sx.data(), sy.data(), dx.data(),
                                     dy.data(), nullptr));
    // The stored RMS measures residuals after the cells are applied, so following the sines
    // locally must bring it below the global fit's.
    EXPECT_LT(w.m_dRMSx, global.m_dRMSx);

    // The vertex form gives the same warp.
    std::vector<XVertex2<double>> src(n), dst(n);
    for (int i = 0; i < n; ++i) src[i] = {sx[i], sy[i]}, dst[i] = {dx[i], dy[i]};
    XWarp2D wv;
    ASSERT_TRUE(wv.Estimate(eWarpMethod::PseudoAffine, n, src.data(), dst.data(), nullptr, cols, rows));
    // Both forms receive the same numbers in the same order, so the results are compared exactly.
    EXPECT_EQ(wv.m_dRMSx, w.m_dRMSx);
    EXPECT_EQ(wv.GetCells()(2, 3).m_c[1], w.GetCells()(2, 3).m_c[1]);
}

}  // namespace
}  // namespace Veltrane::QOV::MT
