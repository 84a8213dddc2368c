#pragma once
// Small numeric helpers of Xfn: powers of two, bit arrays, the normal
// distribution, plane directions and linear/bilinear interpolation.
// All are pure and take no lock; only SetBit writes (one byte of the caller's array).

#include "foundation/QOVDefs.h"
#include "geodesy/XAngle.h"

#include <cstdint>

namespace Veltrane::QOV::Xfn {

/// Largest power of two not above |n| taken in single precision (so values
/// above 2^24 round to 24 significant bits first: 2^25 - 1 gives 2^25).
/// 0 gives 0; -2^31 gives 2^31.
QOV_API uint32_t FloorPow2(int32_t n) noexcept;
/// floor(log2 n) for n >= 1 (0 .. 30); -1 for n <= 0.
QOV_API int32_t FloorLog2(int32_t n) noexcept;
/// x halved n times (x * 2^-n, rounded once); x unchanged when n < 1.
QOV_API double DivideByPow2(int32_t n, double x) noexcept;

/// Sets (value != 0) or clears (value == 0) bit `index` of `bits`: byte index / 8,
/// mask 0x80 >> (index % 8), so bit 0 is the most significant bit of byte 0.
/// The caller keeps index below 8 x the array length; a negative index writes nothing.
QOV_API void SetBit(BYTE* bits, int32_t index, int32_t value) noexcept;
/// 1 when bit `index` of `bits` is set, else 0 (same layout as SetBit); a
/// negative index reads nothing and gives 0.
QOV_API int32_t GetBit(int32_t index, const BYTE* bits) noexcept;

/// Standard normal distribution function by the polynomial approximation of
/// ACM Algorithm 209, in [0, 1]: 0 gives 0.5, |x| >= 6 gives exactly 0 or 1,
/// not-a-number gives 1.
QOV_API double NormalCDF(double x) noexcept;

/// Direction of the plane vector (dx, dy) in radians, counter-clockwise from +x,
/// in [0, 2*pi] (atan2 with negative results moved up by one turn); zero,
/// negative zero and not-a-number pass through unchanged.
QOV_API XAngle GetDirectionAngle(double dx, double dy) noexcept;
/// The same direction as a plain double: radians, or degrees when bDegrees is set.
QOV_API double GetDirection(double dx, double dy, bool bDegrees) noexcept;

/// (1 - t) a + t b; t outside [0, 1] extrapolates. The float form is evaluated
/// in double and rounded once.
QOV_API float Lerp(float a, float b, float t) noexcept;
QOV_API double Lerp(double a, double b, double t) noexcept;
/// Bilinear value at (u, v) from the corner values pUV: p00 at (0, 0), p10 at
/// (1, 0), p01 at (0, 1), p11 at (1, 1).
QOV_API float Bilerp(float p00, float p10, float p01, float p11, float u, float v) noexcept;
QOV_API double Bilerp(double p00, double p10, double p01, double p11, double u, double v) noexcept;
/// Bilinear value with the corners in array order q[0] = (0, 0), q[1] = (0, 1),
/// q[2] = (1, 0), q[3] = (1, 1) (note: not the argument order of Bilerp).
QOV_API float BilerpQuad(const float q[4], float u, float v) noexcept;
/// BilerpQuad of each component of four pairs: out[0] from q[i][0], out[1] from q[i][1].
QOV_API void BilerpQuad2(float out[2], const float q[4][2], float u, float v) noexcept;

}  // namespace Veltrane::QOV::Xfn
