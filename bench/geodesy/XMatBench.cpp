/*
 * Times matrix inversion at several sizes, a 4 x 4 product, and building a quaternion from Euler
 * angles and rotating a vector with it. The matrix benchmarks share one generator with a fixed
 * seed, so every run sees the same numbers. Setup stays outside the timed loops, and results go to
 * DoNotOptimize so the work is not removed.
 */
#include "geodesy/XMat.h"
#include "geodesy/XQuaternion.h"

#include <benchmark/benchmark.h>

#include <random>

namespace Veltrane::QOV {
namespace {

// Each diagonal element outweighs the rest of its row, so the matrix can be inverted at any n. For
// n = 3 the diagonal is at least 4 - 1 = 3, while the other two elements add up to at most 2 in
// magnitude.
XMat<double> WellConditioned(int n)
{
    std::mt19937_64 rng(1);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    XMat<double> m(n, n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) m(i, j) = u(rng) + (i == j ? n + 1.0 : 0.0);
    return m;
}

void BM_Inverse(benchmark::State& state)
{
    const XMat<double> src = WellConditioned(static_cast<int>(state.range(0)));
    XMat<double> m(src);
    for (auto _ : state) {
        // Restores the same starting matrix before each Inverse; the copy is part of the measured
        // time.
        m = src;  // reuses the buffer
        benchmark::DoNotOptimize(m.Inverse());
    }
}
BENCHMARK(BM_Inverse)->Arg(3)->Arg(4)->Arg(8)->Arg(32);

void BM_Product4x4(benchmark::State& state)
{
    const XMat<double> a = WellConditioned(4), b = WellConditioned(4);
    for (auto _ : state) {
        XMat<double> p = a * b;
        benchmark::DoNotOptimize(p.GetData());
    }
}
BENCHMARK(BM_Product4x4);

void BM_EulerToQuaternionAndRotate(benchmark::State& state)
{
    XVertex3<double> v(1.0, 2.0, 3.0);
    double yaw = 0.1;
    for (auto _ : state) {
        const XQuaternion q = XQuaternion::FromEulerAngle(yaw, 0.2, 0.3);
        q.RotateVector(v);
        benchmark::DoNotOptimize(v);
        // A slightly different angle on each pass keeps the compiler from computing the quaternion
        // once and moving it out of the loop.
        yaw += 1e-9;
    }
}
BENCHMARK(BM_EulerToQuaternionAndRotate);

}  // namespace
}  // namespace Veltrane::QOV
