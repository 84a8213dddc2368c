#include "geodesy/XNumeric.h"

#include <cmath>

namespace Veltrane::QOV::Xfn {
namespace {

// ACM Algorithm 209: series in w = y^2 for y < 1 ...
constexpr double kCdfA[] = {0.000124818987,  -0.001075204047, 0.005198775019,
                            -0.019198292004, 0.059054035642,  -0.151968751364,
                            0.319152932694,  -0.531923007300, 0.797884560593};
// ... and in t = y - 2 for 1 <= y < 3.
constexpr double kCdfB[] = {-0.000045255659, 0.000152529290,  -0.000019538132, -0.000676904986,
                            0.001390604284,  -0.000794620820, -0.002034254874, 0.006549791214,
                            -0.010557625006, 0.011630447319,  -0.009279453341, 0.005353579108,
                            -0.002141268741, 0.000535310849,  0.999936657524};

template <size_t N>
double Horner(const double (&c)[N], double x) noexcept
{
    double p = c[0];
    for (size_t i = 1; i < N; ++i)
        p = p * x + c[i];
    return p;
}

double BilerpCore(double p00, double p10, double p01, double p11, double u, double v) noexcept
{
    const double a = p00 + (p10 - p00) * u;
    const double b = a + (p01 - p00) * v;
    return b + (((p00 - p10) - p01) + p11) * (u * v);
}

}  // namespace

uint32_t FloorPow2(int32_t n) noexcept
{
    if (n == 0)
        return 0;
    // The power comes from the exponent of the single-precision value, so large
    // inputs round to 24 significant bits first, as callers have always seen.
    int e = 0;
    std::frexp(static_cast<float>(n), &e);
    return 1u << (e - 1);
}

int32_t FloorLog2(int32_t n) noexcept
{
    int32_t low = 0, high = 32;
    while (low <= high) {
        const int32_t mid = (low + high) / 2;
        const int32_t s = n >> mid;  // arithmetic: negative n never reaches 1
        if (s > 1)
            low = mid + 1;
        else if (s < 1)
            high = mid - 1;
        else
            return mid;
    }
    return -1;
}

double DivideByPow2(int32_t n, double x) noexcept
{
    if (n < 1)
        return x;
    // Wider exponent range than double: intermediate values below the double
    // range still count, and the result rounds once.
    long double r = x;
    constexpr long double kEighth = 1.0L / 256.0L;
    int32_t left = n;
    // Zero, infinity and not-a-number no longer change: stop early instead of
    // looping up to 2^31 times.
    for (; left >= 8 && r != 0 && std::isfinite(r); left -= 8)
        r *= kEighth;
    for (; left > 0 && r != 0 && std::isfinite(r); --left)
        r *= 0.5L;
    return static_cast<double>(r);
}

void SetBit(BYTE* bits, int32_t index, int32_t value) noexcept
{
    if (bits == nullptr || index < 0)
        return;
    const BYTE mask = static_cast<BYTE>(0x80u >> (index % 8));
    if (value != 0)
        bits[index / 8] = static_cast<BYTE>(bits[index / 8] | mask);
    else
        bits[index / 8] = static_cast<BYTE>(bits[index / 8] & ~mask);
}

int32_t GetBit(int32_t index, const BYTE* bits) noexcept
{
    if (bits == nullptr || index < 0)
        return 0;
    return (bits[index / 8] & (0x80u >> (index % 8))) != 0 ? 1 : 0;
}

double NormalCDF(double x) noexcept
{
    double p = 0.0;
    if (x != 0.0) {
        const double y = std::fabs(x) / 2.0;
        if (!(y < 3.0))  // also catches not-a-number
            p = 1.0;
        else if (y < 1.0)
            p = Horner(kCdfA, y * y) * y * 2.0;
        else
            p = Horner(kCdfB, y - 2.0);
    }
    return x < 0.0 ? (1.0 - p) / 2.0 : (1.0 + p) / 2.0;
}

XAngle GetDirectionAngle(double dx, double dy) noexcept
{
    return XAngle::FromRadian(GetDirection(dx, dy, false));
}

double GetDirection(double dx, double dy, bool bDegrees) noexcept
{
    double r = std::atan2(dy, dx);
    if (r < 0.0)
        r += ONE_TURN_RAD;
    return bDegrees ? r * DEG_PER_RAD : r;
}

float Lerp(float a, float b, float t) noexcept
{
    return static_cast<float>(Lerp(static_cast<double>(a), static_cast<double>(b), static_cast<double>(t)));
}

double Lerp(double a, double b, double t) noexcept
{
    return (1.0 - t) * a + t * b;
}

float Bilerp(float p00, float p10, float p01, float p11, float u, float v) noexcept
{
    return static_cast<float>(BilerpCore(p00, p10, p01, p11, u, v));
}

double Bilerp(double p00, double p10, double p01, double p11, double u, double v) noexcept
{
    return BilerpCore(p00, p10, p01, p11, u, v);
}

float BilerpQuad(const float q[4], float u, float v) noexcept
{
    // q[1] is the corner (0, 1) and q[2] the corner (1, 0).
    return static_cast<float>(BilerpCore(q[0], q[2], q[1], q[3], u, v));
}

void BilerpQuad2(float out[2], const float q[4][2], float u, float v) noexcept
{
    for (int c = 0; c < 2; ++c)
        out[c] = static_cast<float>(BilerpCore(q[0][c], q[2][c], q[1][c], q[3][c], u, v));
}

}  // namespace Veltrane::QOV::Xfn
