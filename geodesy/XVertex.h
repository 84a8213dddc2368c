#pragma once
// Vertex templates XVertex2<T>, XVertex3<T>, XVertex4<T> and the vector helpers of Xfn.

#include "foundation/QOVDefs.h"
#include "geodesy/XAngle.h"
#include "geodesy/XMat.h"

#include <cmath>
#include <type_traits>

namespace Veltrane::QOV {

/// The real type that lengths of vertices of T are given in: T itself for
/// floating-point T, double for integer T.
template <class T>
using XVertexReal = std::conditional_t<std::is_floating_point_v<T>, T, double>;

/// Plane vertex (x, y). A plain value of two T, in this order; element i is
/// also reachable as v[i] (0 = x, 1 = y; no bounds check). XVertex2<int> also
/// serves as a pair of indices.
template <class T>
struct XVertex2 {
    T x{};
    T y{};

    constexpr XVertex2() noexcept = default;
    constexpr XVertex2(T x_, T y_) noexcept : x(x_), y(y_) {}

    constexpr T& operator[](int i) noexcept { return i == 0 ? x : y; }
    constexpr const T& operator[](int i) const noexcept { return i == 0 ? x : y; }

    constexpr void Zero() noexcept { x = T{}; y = T{}; }

    constexpr XVertex2& operator+=(const XVertex2& o) noexcept { x += o.x; y += o.y; return *this; }
    constexpr XVertex2& operator-=(const XVertex2& o) noexcept { x -= o.x; y -= o.y; return *this; }
    constexpr XVertex2& operator*=(T s) noexcept { x *= s; y *= s; return *this; }
    constexpr XVertex2& operator/=(T s) noexcept { x /= s; y /= s; return *this; }

    friend constexpr XVertex2 operator+(XVertex2 a, const XVertex2& b) noexcept { return a += b; }
    friend constexpr XVertex2 operator-(XVertex2 a, const XVertex2& b) noexcept { return a -= b; }
    friend constexpr XVertex2 operator*(XVertex2 a, T s) noexcept { return a *= s; }
    friend constexpr XVertex2 operator/(XVertex2 a, T s) noexcept { return a /= s; }
    constexpr XVertex2 operator-() const noexcept { return XVertex2(-x, -y); }

    /// Exact element-wise comparison.
    friend constexpr bool operator==(const XVertex2& a, const XVertex2& b) noexcept { return a.x == b.x && a.y == b.y; }
    friend constexpr bool operator!=(const XVertex2& a, const XVertex2& b) noexcept { return !(a == b); }

    /// x*x + y*y and its square root.
    XVertexReal<T> norm2() const noexcept { return XVertexReal<T>(x) * x + XVertexReal<T>(y) * y; }
    XVertexReal<T> norm() const noexcept { return std::sqrt(norm2()); }
};

/// Space vertex (x, y, z). A plain value of three T, in this order; element i
/// is also reachable as v[i] (0 = x, 1 = y, 2 = z; no bounds check).
template <class T>
struct XVertex3 {
    T x{};
    T y{};
    T z{};

    constexpr XVertex3() noexcept = default;
    constexpr XVertex3(T x_, T y_, T z_) noexcept : x(x_), y(y_), z(z_) {}

    constexpr T& operator[](int i) noexcept { return i == 0 ? x : (i == 1 ? y : z); }
    constexpr const T& operator[](int i) const noexcept { return i == 0 ? x : (i == 1 ? y : z); }

    constexpr void Zero() noexcept { x = T{}; y = T{}; z = T{}; }

    constexpr XVertex3& operator+=(const XVertex3& o) noexcept { x += o.x; y += o.y; z += o.z; return *this; }
    constexpr XVertex3& operator-=(const XVertex3& o) noexcept { x -= o.x; y -= o.y; z -= o.z; return *this; }
    constexpr XVertex3& operator*=(T s) noexcept { x *= s; y *= s; z *= s; return *this; }
    constexpr XVertex3& operator/=(T s) noexcept { x /= s; y /= s; z /= s; return *this; }

    friend constexpr XVertex3 operator+(XVertex3 a, const XVertex3& b) noexcept { return a += b; }
    friend constexpr XVertex3 operator-(XVertex3 a, const XVertex3& b) noexcept { return a -= b; }
    friend constexpr XVertex3 operator*(XVertex3 a, T s) noexcept { return a *= s; }
    friend constexpr XVertex3 operator/(XVertex3 a, T s) noexcept { return a /= s; }
    constexpr XVertex3 operator-() const noexcept { return XVertex3(-x, -y, -z); }

    /// Exact element-wise comparison; != is true when any element differs.
    friend constexpr bool operator==(const XVertex3& a, const XVertex3& b) noexcept
    {
        return a.x == b.x && a.y == b.y && a.z == b.z;
    }
    friend constexpr bool operator!=(const XVertex3& a, const XVertex3& b) noexcept { return !(a == b); }

    /// x*x + y*y + z*z and its square root.
    XVertexReal<T> norm2() const noexcept
    {
        return XVertexReal<T>(x) * x + XVertexReal<T>(y) * y + XVertexReal<T>(z) * z;
    }
    XVertexReal<T> norm() const noexcept { return std::sqrt(norm2()); }

    /// Divides every element by norm() in place; a vertex of length exactly 0
    /// stays as it is.
    void Normalize() noexcept
        requires std::is_floating_point_v<T>
    {
        const T len = norm();
        if (len == T(0)) return;
        x /= len;
        y /= len;
        z /= len;
    }

    /// Right-handed rotation in place about the x, y or z axis by `angle`
    /// radians. An angle of exactly 0 leaves the vertex untouched (bit for bit).
    void RotateX(double angle) noexcept
        requires std::is_floating_point_v<T>
    {
        if (angle == 0.0) return;
        const double c = std::cos(angle), s = std::sin(angle);
        const double ny = y * c - z * s, nz = y * s + z * c;
        y = T(ny);
        z = T(nz);
    }
    void RotateY(double angle) noexcept
        requires std::is_floating_point_v<T>
    {
        if (angle == 0.0) return;
        const double c = std::cos(angle), s = std::sin(angle);
        const double nx = x * c + z * s, nz = z * c - x * s;
        x = T(nx);
        z = T(nz);
    }
    void RotateZ(double angle) noexcept
        requires std::is_floating_point_v<T>
    {
        if (angle == 0.0) return;
        const double c = std::cos(angle), s = std::sin(angle);
        const double nx = x * c - y * s, ny = x * s + y * c;
        x = T(nx);
        y = T(ny);
    }
};

/// Homogeneous vertex (x, y, z, w). A plain value of four T, in this order;
/// element i is also reachable as v[i] (no bounds check).
template <class T>
struct XVertex4 {
    T x{};
    T y{};
    T z{};
    T w{};

    constexpr XVertex4() noexcept = default;
    constexpr XVertex4(T x_, T y_, T z_, T w_) noexcept : x(x_), y(y_), z(z_), w(w_) {}
    /// Elements 0 to 3 of `v` as x, y, z, w; a vector of fewer than four
    /// elements gives (0, 0, 0, 0). The vector is consumed: its buffer is freed.
    explicit XVertex4(XVec<T> v) noexcept
    {
        if (v.GetSize() >= 4) {
            x = v[0];
            y = v[1];
            z = v[2];
            w = v[3];
        }
        v.Free();
    }

    constexpr T& operator[](int i) noexcept { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }
    constexpr const T& operator[](int i) const noexcept { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }

    friend constexpr bool operator==(const XVertex4& a, const XVertex4& b) noexcept
    {
        return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
    }
    friend constexpr bool operator!=(const XVertex4& a, const XVertex4& b) noexcept { return !(a == b); }
};

static_assert(sizeof(XVertex2<double>) == 16 && sizeof(XVertex3<double>) == 24 && sizeof(XVertex4<double>) == 32);
static_assert(sizeof(XVertex2<float>) == 8 && sizeof(XVertex3<float>) == 12 && sizeof(XVertex2<int>) == 8);
static_assert(std::is_trivially_copyable_v<XVertex3<double>> && std::is_standard_layout_v<XVertex3<double>>);

using XVertex2d = XVertex2<double>;
using XVertex2f = XVertex2<float>;
using XVertex2i = XVertex2<int>;
using XVertex3d = XVertex3<double>;
using XVertex3f = XVertex3<float>;
using XVertex4d = XVertex4<double>;

namespace Xfn {

QOV_API double DotProduct(const XVertex3<double>& a, const XVertex3<double>& b) noexcept;
QOV_API double DotProduct(const XVertex2<double>& a, const XVertex2<double>& b) noexcept;
QOV_API float DotProduct(const XVertex2<float>& a, const XVertex2<float>& b) noexcept;
QOV_API float DotProduct(const XVertex3<float>& a, const XVertex3<float>& b) noexcept;

/// a x b = (ay bz - az by, az bx - ax bz, ax by - ay bx).
QOV_API XVertex3<double> CrossProduct(const XVertex3<double>& a, const XVertex3<double>& b) noexcept;
QOV_API XVertex3<float> CrossProduct(const XVertex3<float>& a, const XVertex3<float>& b) noexcept;

/// Angle in [0, pi] between the directions of a and b; a zero vector is not
/// normalised (so it gives pi/2). Parallel vectors give 0 and opposite ones pi.
QOV_API XAngle GetAngleBetween(const XVertex3<double>& a, const XVertex3<double>& b) noexcept;
/// Angle at p0 between p1 - p0 and p2 - p0.
QOV_API XAngle GetAngleAtVertex(const XVertex3<double>& p0, const XVertex3<double>& p1,
                                const XVertex3<double>& p2) noexcept;
/// GetAngleBetween, negated when (a x b) . axis < 0 (normalised a and b);
/// a null axis gives the unsigned angle.
QOV_API XAngle GetSignedAngleBetween(const XVertex3<double>& a, const XVertex3<double>& b,
                                     const XVertex3<double>* axis = nullptr) noexcept;

/// Rotates a plane point counter-clockwise by `angle` radians about the origin
/// or about *centre (may be null). `out` may be `src`.
QOV_API void RotatePoint(const XVertex2<double>& src, double angle, const XVertex2<double>* centre,
                         XVertex2<double>& out) noexcept;
QOV_API void RotatePoint(const XVertex2<float>& src, double angle, const XVertex2<float>* centre,
                         XVertex2<float>& out) noexcept;
QOV_API void RotatePoint(XVertex2<double>& p, double angle, const XVertex2<double>* centre = nullptr) noexcept;
QOV_API void RotatePoint(XVertex2<float>& p, double angle, const XVertex2<float>* centre = nullptr) noexcept;

/// Right-handed rotation of p by `angle` radians about the direction `axis`
/// through the origin (any length). A zero axis leaves the point unchanged.
/// `out` may be `p`.
QOV_API void RotateAroundAxis(const XVertex3<double>& p, const XVertex3<double>& axis, double angle,
                              XVertex3<double>& out) noexcept;
QOV_API void RotateAroundAxis(const XVertex3<float>& p, const XVertex3<float>& axis, double angle,
                              XVertex3<float>& out) noexcept;
QOV_API void RotateAroundAxis(XVertex3<double>& p, const XVertex3<double>& axis, double angle) noexcept;
QOV_API void RotateAroundAxis(XVertex3<float>& p, const XVertex3<float>& axis, double angle) noexcept;

/// Rotation of p by `angle` radians about the line through `centre` and
/// `axisPoint` (right-handed about axisPoint - centre). `out` may alias any input.
QOV_API void RotateAroundLine(const XVertex3<double>& p, const XVertex3<double>& centre,
                              const XVertex3<double>& axisPoint, double angle, XVertex3<double>& out) noexcept;
QOV_API void RotateAroundLine(const XVertex3<float>& p, const XVertex3<float>& centre,
                              const XVertex3<float>& axisPoint, double angle, XVertex3<float>& out) noexcept;

}  // namespace Xfn

}  // namespace Veltrane::QOV
