// Solvers, SVD, polynomial fits and warp mapping beside Eigen and GDAL.

#include "geodesy/XMat.h"
#include "warp/XWarp2D.h"
#include "warp/XWarpCoeff.h"

#include <Eigen/Dense>
#include <benchmark/benchmark.h>
#include <gdal_alg.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using namespace Veltrane::QOV;
using EMat = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// The fixed seed makes the matrix repeat from run to run, so a benchmark of XMat and its Eigen
// counterpart work on the same numbers. Entries are drawn row by row; changing the loop order
// would change every matrix.
EMat RandomE(int m, int n, unsigned seed)
{
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    EMat e(m, n);
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < n; ++j) e(i, j) = u(rng);
    return e;
}

// Builds a matrix that Cholesky can factor: a * a^T has no negative eigenvalue, and adding n times
// the identity lifts each to at least about n, here 10.
EMat Spd(int n)
{
    const EMat a = RandomE(n, n, 2);
    EMat s = a * a.transpose() + EMat::Identity(n, n) * n;
    // Averaging with the transpose makes the two triangles exactly equal, whatever rounding left
    // in the product.
    return 0.5 * (s + s.transpose());
}

XMat<double> ToX(const EMat& e)
{
    XMat<double> m(static_cast<int>(e.rows()), static_cast<int>(e.cols()));
    for (int i = 0; i < e.rows(); ++i)
        for (int j = 0; j < e.cols(); ++j) m(i, j) = e(i, j);
    return m;
}

// The right-hand side sin(1), sin(2), ... is the one BM_EigenSolve fills in by hand; change both
// together.
XVec<double> VecX(int n)
{
    XVec<double> v(n);
    for (int i = 0; i < n; ++i) v[i] = std::sin(i + 1.0);
    return v;
}

// The kind number is shared with ShapeName and with the choice of solver in BM_EigenSolve, so a
// new shape needs a case in all three.
EMat Shape(int kind)
{
    switch (kind) {
    case 0: return RandomE(256, 10, 1);
    case 1: return Spd(10);
    default: return RandomE(10, 10, 3);
    }
}

const char* ShapeName(int kind)
{
    return kind == 0 ? "256x10" : kind == 1 ? "10x10 SPD" : "10x10 general";
}

void BM_Solve(benchmark::State& state)
{
    const EMat e = Shape(static_cast<int>(state.range(0)));
    const XMat<double> a = ToX(e);
    const XVec<double> b = VecX(a.GetRSize());
    XVec<double> x;
    for (auto _ : state) {
        // Solve gets only the matrix and b, not the kind of system, whereas the Eigen benchmark
        // picks its factorization by kind.
        benchmark::DoNotOptimize(a.Solve(b, x));
        benchmark::DoNotOptimize(x.GetData());
    }
    state.SetLabel(ShapeName(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_Solve)->Arg(0)->Arg(1)->Arg(2);

void BM_EigenSolve(benchmark::State& state)
{
    const int kind = static_cast<int>(state.range(0));
    const EMat a = Shape(kind);
    Eigen::VectorXd b(a.rows());
    for (int i = 0; i < a.rows(); ++i) b(i) = std::sin(i + 1.0);
    for (auto _ : state) {
        Eigen::VectorXd x;
        // Each shape gets a fitting factorization: Householder QR gives the least-squares answer
        // for 256 equations in 10 unknowns, LLT needs the positive definite matrix, and partial
        // pivoting LU needs a square invertible one.
        if (kind == 0) x = a.householderQr().solve(b);
        else if (kind == 1) x = a.llt().solve(b);
        else x = a.partialPivLu().solve(b);
        benchmark::DoNotOptimize(x.data());
    }
    state.SetLabel(ShapeName(kind));
}
BENCHMARK(BM_EigenSolve)->Arg(0)->Arg(1)->Arg(2);

void BM_SVD(benchmark::State& state)
{
    // Seed 4 is also used in BM_EigenSVD, so both decompose the same matrix.
    const XMat<double> a = ToX(RandomE(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), 4));
    XMat<double> u, vt;
    XVec<double> w;
    for (auto _ : state) benchmark::DoNotOptimize(a.SVD(u, w, vt));
}
BENCHMARK(BM_SVD)->Args({9, 9})->Args({256, 10});

void BM_EigenSVD(benchmark::State& state)
{
    const EMat a = RandomE(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), 4);
    for (auto _ : state) {
        // Full bases are requested, so for the 256 x 10 input U is 256 x 256, not the thin 256 x
        // 10.
        Eigen::JacobiSVD<EMat> svd(a, Eigen::ComputeFullU | Eigen::ComputeFullV);
        benchmark::DoNotOptimize(svd.singularValues().data());
    }
}
BENCHMARK(BM_EigenSVD)->Args({9, 9})->Args({256, 10});

// The same control points twice: as parallel coordinate arrays for the warp classes and as GCP
// records for GDAL. Index i means the same point in all five.
struct Points {
    std::vector<double> sx, sy, dx, dy;
    std::vector<GDAL_GCP> gcps;
};

const Points& ControlPoints()
{
    static const Points p = [] {
        Points q;
        std::mt19937_64 rng(8);
        std::uniform_real_distribution<double> ux(0, 4000), uy(0, 3000);
        for (int i = 0; i < 256; ++i) {
            const double x = ux(rng), y = uy(rng);
            q.sx.push_back(x);
            q.sy.push_back(y);
            // The sine term is no polynomial, so a cubic fit leaves residuals. At (900, 0) the
            // target x is 127 + 0.225 + 0 + 3 * sin(1), about 129.749.
            q.dx.push_back(127 + 2.5e-4 * x + 1e-9 * x * y + 3 * std::sin(x / 900));
            q.dy.push_back(37 - 2.5e-4 * y + 4e-5 * x + 2 * std::cos(y / 700));
        }
        for (int i = 0; i < 256; ++i)
            q.gcps.push_back(GDAL_GCP{const_cast<char*>(""), const_cast<char*>(""), q.sx[i], q.sy[i], q.dx[i], q.dy[i], 0});
        return q;
    }();
    return p;
}

void BM_EstimateThirdOrder(benchmark::State& state)
{
    const Points& p = ControlPoints();
    XWarpCoeff w;
    for (auto _ : state)
        benchmark::DoNotOptimize(XWarpCoeff::Estimate(&w, eWarpMethod::ThirdOrder, 256, p.sx.data(), p.sy.data(),
                                                      p.dx.data(), p.dy.data(), nullptr));
}
BENCHMARK(BM_EstimateThirdOrder);

void BM_GdalCreateGCPTransformer3(benchmark::State& state)
{
    const Points& p = ControlPoints();
    for (auto _ : state) {
        // A full cubic in x and y has 10 terms per axis, so 256 points give the 256 x 10 shape of
        // the solver benchmarks. The transformer is destroyed inside the loop because each pass
        // creates a new one.
        void* t = GDALCreateGCPTransformer(256, p.gcps.data(), 3, FALSE);
        benchmark::DoNotOptimize(t);
        GDALDestroyGCPTransformer(t);
    }
}
BENCHMARK(BM_GdalCreateGCPTransformer3);

void BM_Warp2DEstimate(benchmark::State& state)
{
    const Points& p = ControlPoints();
    MT::XWarp2D w;
    for (auto _ : state)
        benchmark::DoNotOptimize(w.Estimate(eWarpMethod::PseudoAffine, 256, p.sx.data(), p.sy.data(), p.dx.data(),
                                            p.dy.data(), nullptr, 4, 4));
}
BENCHMARK(BM_Warp2DEstimate);

constexpr int kMapPoints = 4096;

// Gives one coordinate of a 64 x 64 lattice; 64 * 64 must stay equal to kMapPoints. Point 70 is
// column 6, row 1, so x = 375 and y = 46.9. The largest values, 3937.5 and 2954.7, stay within the
// 4000 x 3000 area the control points are drawn from.
std::vector<double> Grid(bool wantX)
{
    std::vector<double> v(kMapPoints);
    for (int i = 0; i < kMapPoints; ++i) v[i] = wantX ? (i % 64) * 62.5 : (i / 64) * 46.9;
    return v;
}

void BM_WarpPoints(benchmark::State& state)
{
    const Points& p = ControlPoints();
    MT::XWarp2D w;
    const int cells = state.range(0) == 0 ? 1 : 4;
    // The fit is set up outside the timed loop. After SkipWithError the loop body does not run, so
    // no failed fit is timed.
    if (!w.Estimate(eWarpMethod::ThirdOrder, 256, p.sx.data(), p.sy.data(), p.dx.data(), p.dy.data(), nullptr, cells,
                    cells))
        state.SkipWithError("fit failed");
    const std::vector<double> gx = Grid(true), gy = Grid(false);
    std::vector<double> x(kMapPoints), y(kMapPoints);
    for (auto _ : state) {
        // The points are warped in place, so both arrays are refilled first; otherwise each pass
        // would warp the previous result. The copies are timed here and in BM_GdalGCPTransform
        // alike.
        x = gx;
        y = gy;
        benchmark::DoNotOptimize(w.WarpPoints(x.data(), y.data(), kMapPoints));
    }
    state.SetItemsProcessed(state.iterations() * kMapPoints);
    state.SetLabel(cells == 1 ? "third order, global" : "third order, 4x4 cells");
}
BENCHMARK(BM_WarpPoints)->Arg(0)->Arg(1);

void BM_GdalGCPTransform(benchmark::State& state)
{
    const Points& p = ControlPoints();
    void* t = GDALCreateGCPTransformer(256, p.gcps.data(), 3, FALSE);
    const std::vector<double> gx = Grid(true), gy = Grid(false);
    std::vector<double> x(kMapPoints), y(kMapPoints), z(kMapPoints);
    std::vector<int> ok(kMapPoints);
    for (auto _ : state) {
        x = gx;
        y = gy;
        // FALSE asks for source to target, the direction WarpPoints is fitted for.
        benchmark::DoNotOptimize(GDALGCPTransform(t, FALSE, kMapPoints, x.data(), y.data(), z.data(), ok.data()));
    }
    GDALDestroyGCPTransformer(t);
    state.SetItemsProcessed(state.iterations() * kMapPoints);
}
BENCHMARK(BM_GdalGCPTransform);

}  // namespace

#include "rastergrid/XGrid.h"
#include "warp/XConvolve2D.h"
#include "warp/XHomography.h"
#include "warp/XResamplePixels.h"

namespace {

constexpr int kSide = 4096;

const XGrid& BigUint16()
{
    static const XGrid g = [] {
        XGrid s(kSide, kSide, 3);
        uint16_t* p = reinterpret_cast<uint16_t*>(s.GetData());
        // Keeps bits 16 to 31 of the product as a repeatable noise pattern: k = 1 gives 0x9E3779B1
        // >> 16 = 0x9E37. The 64-bit k keeps the product from overflowing.
        for (int64_t k = 0; k < int64_t(kSide) * kSide; ++k) p[k] = static_cast<uint16_t>(k * 2654435761u >> 16);
        return s;
    }();
    return g;
}

/// Arg 0: map, 1: homography, 2: gridded warp; arg 1: workers (0 = all).
void BM_Resample4096(benchmark::State& state)
{
    const XGrid& src = BigUint16();
    static XMat<XVertex2<double>> map;
    // The static map is filled on the first call only, its row count serving as the mark that it
    // is built.
    if (map.GetRSize() != kSide) {
        map.Alloc(kSide, kSide);
        for (int r = 0; r < kSide; ++r)
            for (int c = 0; c < kSide; ++c) map(r, c) = {c * 0.999 + 1.3, r * 0.998 + 2.1};
    }
    MT::XHomography h;
    // Read row by row, the last row gives a divisor of 1 + 1e-8 x + 2e-8 y, about 1.00012 at
    // (4095, 4095), so the mapping is just off affine.
    const double hv[9] = {0.999, 0.001, 1.5, -0.001, 0.998, 2.5, 1e-8, 2e-8, 1};
    for (int k = 0; k < 9; ++k) h.m_matrix.GetData()[k] = hv[k];
    MT::XWarp2D w;
    {
        std::vector<double> sx, sy, dx, dy;
        for (int i = 0; i < 256; ++i) {
            // A 16 x 16 lattice with step 273 ends at 15 * 273 = 4095, so the control points reach
            // the image's last row and column.
            const double x = (i % 16) * 273.0, y = (i / 16) * 273.0;
            sx.push_back(x), sy.push_back(y);
            dx.push_back(x * 0.999 + 3 * std::sin(y / 900)), dy.push_back(y * 0.998 + 2 * std::cos(x / 800));
        }
        (void)w.Estimate(eWarpMethod::ThirdOrder, 256, sx.data(), sy.data(), dx.data(), dy.data(), nullptr, 4, 4);
    }
    XGrid dst(kSide, kSide, 3);
    static MT::XResamplePixels rs;
    // The resampler is static and outlives a run, so the count is set every time; argument 0 is
    // passed on as -1.
    rs.SetThreadCount(state.range(1) == 0 ? -1 : static_cast<int>(state.range(1)));
    for (auto _ : state) {
        switch (state.range(0)) {
        case 0: benchmark::DoNotOptimize(rs.ResampleByCoordMap(&src, &dst, &map, 1, 0)); break;
        case 1: benchmark::DoNotOptimize(rs.ResampleByHomography(&src, &dst, &h, 1, 0)); break;
        default: benchmark::DoNotOptimize(rs.ResampleByWarp(&src, &dst, &w, 1, 0)); break;
        }
    }
    state.counters["Mpix/s"] =
        benchmark::Counter(double(kSide) * kSide * state.iterations() / 1e6, benchmark::Counter::kIsRate);
    state.SetLabel(std::string(state.range(0) == 0 ? "map" : state.range(0) == 1 ? "homography" : "4x4 warp") +
                   (state.range(1) == 0 ? ", all workers" : ", one worker"));
}
// Six runs, three mappings by two worker settings. Wall-clock time matters here, since work done
// on other threads is missing from the main thread's CPU time and would inflate Mpix/s.
BENCHMARK(BM_Resample4096)
    ->ArgsProduct({{0, 1, 2}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

void BM_ResampleStatic64(benchmark::State& state)
{
    // With only 4096 pixels, the fixed cost of a call weighs far more than in BM_Resample4096.
    XGrid src(64, 64, 3), dst(64, 64, 3);
    src.Fill(7, NAN_REAL64, NAN_REAL64, NAN_REAL64);
    XWarpCoeff w;
    w.CreateRotation(3, 32, 32);
    for (auto _ : state) benchmark::DoNotOptimize(MT::XResamplePixels::ResampleByWarpOnce(&src, &dst, &w, 1, 0));
}
BENCHMARK(BM_ResampleStatic64)->Unit(benchmark::kMicrosecond)->UseRealTime();

/// Arg 0: kernel side; arg 1: 0 UINT08 -> SINT16, 1 UINT08 -> REAL32, 2 REAL32 -> REAL32.
void BM_Convolve4096(benchmark::State& state)
{
    const int k = static_cast<int>(state.range(0));
    const int pair = static_cast<int>(state.range(1));
    XGrid src(kSide, kSide, pair == 2 ? 9 : 1);
    src.Fill(3, NAN_REAL64, NAN_REAL64, NAN_REAL64);
    XGrid out;
    for (auto _ : state) {
        // The kernel's element type selects the output type; pairs 1 and 2 differ only in the
        // source.
        if (pair == 0) {
            XMat<int16_t> kern(k, k);
            // Over a source filled with 3, the 7 x 7 kernel of ones sums to 49 * 3 = 147, well
            // within int16_t.
            for (int i = 0; i < k * k; ++i) kern.GetData()[i] = 1;
            benchmark::DoNotOptimize(MT::Convolve2D<int16_t>(src, kern, out, 1));
        } else {
            XMat<float> kern(k, k);
            // The weights add up to about 1, so the mean stays near 3. The float numerator is
            // needed: integer 1 / 9 would be 0.
            for (int i = 0; i < k * k; ++i) kern.GetData()[i] = 1.0f / (k * k);
            benchmark::DoNotOptimize(MT::Convolve2D<float>(src, kern, out, 1));
        }
    }
    state.counters["Mpix/s"] =
        benchmark::Counter(double(kSide) * kSide * state.iterations() / 1e6, benchmark::Counter::kIsRate);
    state.SetLabel(pair == 0 ? "UINT08->SINT16" : pair == 1 ? "UINT08->REAL32" : "REAL32->REAL32");
}
// Without UseRealTime the Mpix/s rate divides by CPU time, unlike that of BM_Resample4096.
BENCHMARK(BM_Convolve4096)->ArgsProduct({{3, 7}, {0, 1, 2}})->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
