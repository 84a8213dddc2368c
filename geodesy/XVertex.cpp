/*
 * Computes dot and cross products, angles between vectors, and rotations of plane and space
 * points. The angle functions normalise copies of their inputs and pass the clamped cosine to
 * acos. Plane rotations share one template that takes the cosine and sine ready made, while space
 * rotations of both precisions go through a single double-precision routine. Rotation about a line
 * is reduced to rotation about an axis by shifting the centre to the origin and back. No state is
 * kept between calls.
 */
#include "geodesy/XVertex.h"

#include <algorithm>
#include <cmath>

namespace Veltrane::QOV {

namespace {

// A copy divided by its length, unless the length is exactly 0.
XVertex3<double> Unit(XVertex3<double> v) noexcept
{
    v.Normalize();
    return v;
}

// acos of a cosine that rounding may have pushed just outside [-1, 1]: parallel
// vectors give 0 and opposite ones pi instead of not-a-number. NaN passes through.
double SafeAcos(double c) noexcept
{
    return std::acos(c > 1.0 ? 1.0 : (c < -1.0 ? -1.0 : c));
}

template <class T>
void RotatePointT(const XVertex2<T>& src, T c, T s, const XVertex2<T>* centre, XVertex2<T>& out) noexcept
{
    const XVertex2<T> p = src;  // out may alias src
    if (centre == nullptr) {
        out.x = p.x * c - p.y * s;
        out.y = p.x * s + p.y * c;
    } else {
        // Both offsets are taken before out is written. With c = 0 and s = 1, the point (3, 1)
        // about (2, 1) has offsets (1, 0) and lands on (2, 2).
        const T dx = p.x - centre->x, dy = p.y - centre->y;
        out.x = dx * c - dy * s + centre->x;
        out.y = dx * s + dy * c + centre->y;
    }
}

// Rotation about an axis of any length through the origin, in double.
XVertex3<double> RotateAroundAxisD(const XVertex3<double>& p, const XVertex3<double>& u, double angle) noexcept
{
    const double l2 = u.norm2();
    if (l2 == 0.0) return p;  // no direction to turn about
    const double l = std::sqrt(l2);
    const double d = Xfn::DotProduct(u, p);
    const double c = std::cos(angle), s = std::sin(angle);
    const XVertex3<double> uxp = Xfn::CrossProduct(u, p);
    XVertex3<double> r;
    // Rodrigues' formula multiplied through by l2, so the axis need not be normalised: u * d is
    // the part along the axis, l2 * p - u * d the part across it, and the extra l brings the cross
    // product to the same scale. For u = (0, 0, 2), p = (1, 0, 0) and a quarter turn, l2 = 4 and
    // uxp = (0, 2, 0), so y = 2 * 2 / 4 = 1.
    for (int i = 0; i < 3; ++i) r[i] = (u[i] * d + (l2 * p[i] - u[i] * d) * c + l * uxp[i] * s) / l2;
    return r;
}

XVertex3<double> ToD(const XVertex3<float>& v) noexcept { return {v.x, v.y, v.z}; }
XVertex3<float> ToF(const XVertex3<double>& v) noexcept
{
    return {static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)};
}

}  // namespace

namespace Xfn {

double DotProduct(const XVertex3<double>& a, const XVertex3<double>& b) noexcept
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

double DotProduct(const XVertex2<double>& a, const XVertex2<double>& b) noexcept { return a.x * b.x + a.y * b.y; }

float DotProduct(const XVertex2<float>& a, const XVertex2<float>& b) noexcept { return a.x * b.x + a.y * b.y; }

float DotProduct(const XVertex3<float>& a, const XVertex3<float>& b) noexcept
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

XVertex3<double> CrossProduct(const XVertex3<double>& a, const XVertex3<double>& b) noexcept
{
    // The operand order fixes the sign: x cross y is +z, and swapping a and b negates the result,
    // which GetSignedAngleBetween depends on.
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

XVertex3<float> CrossProduct(const XVertex3<float>& a, const XVertex3<float>& b) noexcept
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

XAngle GetAngleBetween(const XVertex3<double>& a, const XVertex3<double>& b) noexcept
{
    return XAngle::FromRadian(SafeAcos(DotProduct(Unit(a), Unit(b))));
}

XAngle GetAngleAtVertex(const XVertex3<double>& p0, const XVertex3<double>& p1, const XVertex3<double>& p2) noexcept
{
    // If p1 or p2 coincides with p0, its difference is the zero vector and the result is pi/2.
    return GetAngleBetween(p1 - p0, p2 - p0);
}

XAngle GetSignedAngleBetween(const XVertex3<double>& a, const XVertex3<double>& b,
                             const XVertex3<double>* axis) noexcept
{
    const XVertex3<double> ua = Unit(a), ub = Unit(b);
    const XAngle angle = XAngle::FromRadian(SafeAcos(DotProduct(ua, ub)));
    // Only the sign of the product matters, so the axis may have any length. For a = x, b = y and
    // axis = -z the product is -1 and the angle becomes -pi/2; a product of exactly 0 keeps it
    // positive.
    if (axis != nullptr && DotProduct(CrossProduct(ua, ub), *axis) < 0.0) return -angle;
    return angle;
}

void RotatePoint(const XVertex2<double>& src, double angle, const XVertex2<double>* centre,
                 XVertex2<double>& out) noexcept
{
    RotatePointT(src, std::cos(angle), std::sin(angle), centre, out);
}

void RotatePoint(const XVertex2<float>& src, double angle, const XVertex2<float>* centre,
                 XVertex2<float>& out) noexcept
{
    // The cosine and sine are evaluated in double and then narrowed, so the rotation itself runs
    // in float.
    RotatePointT(src, static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle)), centre, out);
}

void RotatePoint(XVertex2<double>& p, double angle, const XVertex2<double>* centre) noexcept
{
    // Passes p as both source and destination, which relies on the copy RotatePointT makes first.
    RotatePoint(p, angle, centre, p);
}

void RotatePoint(XVertex2<float>& p, double angle, const XVertex2<float>* centre) noexcept
{
    RotatePoint(p, angle, centre, p);
}

void RotateAroundAxis(const XVertex3<double>& p, const XVertex3<double>& axis, double angle,
                      XVertex3<double>& out) noexcept
{
    out = RotateAroundAxisD(p, axis, angle);
}

void RotateAroundAxis(const XVertex3<float>& p, const XVertex3<float>& axis, double angle,
                      XVertex3<float>& out) noexcept
{
    // Widening to double and narrowing once at the end means the result is rounded to float only
    // once.
    out = ToF(RotateAroundAxisD(ToD(p), ToD(axis), angle));
}

void RotateAroundAxis(XVertex3<double>& p, const XVertex3<double>& axis, double angle) noexcept
{
    p = RotateAroundAxisD(p, axis, angle);
}

void RotateAroundAxis(XVertex3<float>& p, const XVertex3<float>& axis, double angle) noexcept
{
    p = ToF(RotateAroundAxisD(ToD(p), ToD(axis), angle));
}

void RotateAroundLine(const XVertex3<double>& p, const XVertex3<double>& centre, const XVertex3<double>& axisPoint,
                      double angle, XVertex3<double>& out) noexcept
{
    const XVertex3<double> c = centre;
    // An axisPoint equal to centre gives a zero axis, so the point is merely shifted there and
    // back.
    out = RotateAroundAxisD(p - c, axisPoint - c, angle) + c;
}

void RotateAroundLine(const XVertex3<float>& p, const XVertex3<float>& centre, const XVertex3<float>& axisPoint,
                      double angle, XVertex3<float>& out) noexcept
{
    const XVertex3<float> c = centre;
    XVertex3<float> r;
    // Only the turn runs in double; the shifts before and after it are float arithmetic. The local
    // r keeps out unwritten until every input has been read.
    RotateAroundAxis(p - c, axisPoint - c, angle, r);
    out = r + c;
}

}  // namespace Xfn

}  // namespace Veltrane::QOV
