#pragma once
// XVertex2d, XVertex2i, XVertex3d, XVertex4d: the vectors of the host API.

#include "managed/foundation/XAngle.h"
#include "platform/PlatformDefs.h"

#include <cmath>
#include <cstdint>

namespace Veltrane::QOV {
template <class T>
struct XVertex2;
template <class T>
struct XVertex3;
template <class T>
struct XVertex4;
}  // namespace Veltrane::QOV

namespace Veltrane::NQOV {

// Vectors are plain values: copying copies, getters of other classes hand
// out copies and setters copy in. The components are public fields.

/// A plane vector of doubles.
class QOV_API XVertex2d {
public:
    double x = 0.0;
    double y = 0.0;

    constexpr XVertex2d() noexcept = default;
    constexpr XVertex2d(double x_, double y_) noexcept : x(x_), y(y_) {}
    explicit XVertex2d(const ::Veltrane::QOV::XVertex2<double>& native) noexcept;

    friend constexpr XVertex2d operator+(const XVertex2d& a, const XVertex2d& b) noexcept { return {a.x + b.x, a.y + b.y}; }
    friend constexpr XVertex2d operator-(const XVertex2d& a, const XVertex2d& b) noexcept { return {a.x - b.x, a.y - b.y}; }
    friend constexpr XVertex2d operator*(const XVertex2d& a, double s) noexcept { return {a.x * s, a.y * s}; }
    friend constexpr XVertex2d operator*(double s, const XVertex2d& a) noexcept { return {s * a.x, s * a.y}; }
    friend constexpr XVertex2d operator/(const XVertex2d& a, double s) noexcept { return {a.x / s, a.y / s}; }
    constexpr XVertex2d operator-() const noexcept { return {-x, -y}; }

    /// Exact equality of every component.
    constexpr bool IsEqual(const XVertex2d& val) const noexcept { return x == val.x && y == val.y; }
    constexpr double dotProduct(const XVertex2d& v) const noexcept { return x * v.x + y * v.y; }
    static constexpr double dotProduct(const XVertex2d& a, const XVertex2d& b) noexcept { return a.dotProduct(b); }
    constexpr double norm2() const noexcept { return x * x + y * y; }
    double norm() const noexcept { return std::sqrt(norm2()); }
    /// The Euclidean length (the read-only Length).
    double GetLength() const noexcept { return norm(); }
    /// Divides by the length in place; a zero vector gives NaN components.
    void Normalize() noexcept;
    XVertex2d GetNormalize() const noexcept;
    /// Writes the components into *pNative and returns it (null: nothing, null).
    ::Veltrane::QOV::XVertex2<double>* GetUnmanObj(::Veltrane::QOV::XVertex2<double>* pNative) const noexcept;
};

/// A plane vector of 32-bit integers. Addition, subtraction and negation wrap
/// (two's complement, no undefined overflow). Scaling computes in double:
/// vector * s and vector / s add 0.5 and truncate toward zero, s * vector
/// truncates without adding 0.5; a result that is not a number or lies
/// outside the int32 range becomes INT32_MIN, as the x86 conversion gives.
class QOV_API XVertex2i {
public:
    int32_t x = 0;
    int32_t y = 0;

    constexpr XVertex2i() noexcept = default;
    constexpr XVertex2i(int32_t x_, int32_t y_) noexcept : x(x_), y(y_) {}
    explicit XVertex2i(const ::Veltrane::QOV::XVertex2<int>& native) noexcept;

    /// Truncation toward zero; NaN and values outside the int32 range give INT32_MIN.
    static constexpr int32_t ToInt32(double v) noexcept
    {
        return (v > -2147483649.0 && v < 2147483648.0) ? static_cast<int32_t>(v) : INT32_MIN;
    }
    static constexpr int32_t Wrap(int64_t v) noexcept { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

    friend constexpr XVertex2i operator+(const XVertex2i& a, const XVertex2i& b) noexcept
    {
        return {Wrap(int64_t{a.x} + b.x), Wrap(int64_t{a.y} + b.y)};
    }
    friend constexpr XVertex2i operator-(const XVertex2i& a, const XVertex2i& b) noexcept
    {
        return {Wrap(int64_t{a.x} - b.x), Wrap(int64_t{a.y} - b.y)};
    }
    friend constexpr XVertex2i operator*(const XVertex2i& a, double s) noexcept
    {
        return {ToInt32(a.x * s + 0.5), ToInt32(a.y * s + 0.5)};
    }
    friend constexpr XVertex2i operator*(double s, const XVertex2i& a) noexcept
    {
        return {ToInt32(s * a.x), ToInt32(s * a.y)};
    }
    friend constexpr XVertex2i operator/(const XVertex2i& a, double s) noexcept
    {
        return {ToInt32(a.x / s + 0.5), ToInt32(a.y / s + 0.5)};
    }
    constexpr XVertex2i operator-() const noexcept { return {Wrap(-int64_t{x}), Wrap(-int64_t{y})}; }

    constexpr bool IsEqual(const XVertex2i& val) const noexcept { return x == val.x && y == val.y; }
    constexpr double dotProduct(const XVertex2i& v) const noexcept
    {
        return static_cast<double>(x) * v.x + static_cast<double>(y) * v.y;
    }
    static constexpr double dotProduct(const XVertex2i& a, const XVertex2i& b) noexcept { return a.dotProduct(b); }
    constexpr double norm2() const noexcept { return dotProduct(*this); }
    double norm() const noexcept { return std::sqrt(norm2()); }
    double GetLength() const noexcept { return norm(); }
    /// Divides by the length in double and truncates, so each component
    /// becomes -1, 0 or 1; a zero vector stays (0, 0).
    void Normalize() noexcept;
    XVertex2i GetNormalize() const noexcept;
    ::Veltrane::QOV::XVertex2<int>* GetUnmanObj(::Veltrane::QOV::XVertex2<int>* pNative) const noexcept;
};

/// A space vector of doubles.
class QOV_API XVertex3d {
public:
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;

    constexpr XVertex3d() noexcept = default;
    constexpr XVertex3d(double x_, double y_, double z_) noexcept : x(x_), y(y_), z(z_) {}
    explicit XVertex3d(const ::Veltrane::QOV::XVertex3<double>& native) noexcept;

    friend constexpr XVertex3d operator+(const XVertex3d& a, const XVertex3d& b) noexcept
    {
        return {a.x + b.x, a.y + b.y, a.z + b.z};
    }
    friend constexpr XVertex3d operator-(const XVertex3d& a, const XVertex3d& b) noexcept
    {
        return {a.x - b.x, a.y - b.y, a.z - b.z};
    }
    friend constexpr XVertex3d operator*(const XVertex3d& a, double s) noexcept { return {a.x * s, a.y * s, a.z * s}; }
    friend constexpr XVertex3d operator*(double s, const XVertex3d& a) noexcept { return {s * a.x, s * a.y, s * a.z}; }
    friend constexpr XVertex3d operator/(const XVertex3d& a, double s) noexcept { return {a.x / s, a.y / s, a.z / s}; }
    constexpr XVertex3d operator-() const noexcept { return {-x, -y, -z}; }

    constexpr bool IsEqual(const XVertex3d& val) const noexcept { return x == val.x && y == val.y && z == val.z; }
    constexpr double dotProduct(const XVertex3d& v) const noexcept { return x * v.x + y * v.y + z * v.z; }
    static constexpr double dotProduct(const XVertex3d& a, const XVertex3d& b) noexcept { return a.dotProduct(b); }
    /// this x v.
    constexpr XVertex3d crossProduct(const XVertex3d& v) const noexcept
    {
        return {y * v.z - z * v.y, z * v.x - x * v.z, x * v.y - y * v.x};
    }
    static constexpr XVertex3d crossProduct(const XVertex3d& a, const XVertex3d& b) noexcept
    {
        return a.crossProduct(b);
    }
    /// acos(a . b / (|a| |b|)), the ratio held to [-1, 1] so that rounding
    /// never turns parallel vectors into NaN; NaN when either is zero.
    static XAngle GetAngle(const XVertex3d& a, const XVertex3d& b) noexcept;
    constexpr double norm2() const noexcept { return x * x + y * y + z * z; }
    double norm() const noexcept { return std::sqrt(norm2()); }
    double GetLength() const noexcept { return norm(); }
    /// Divides by the length in place; a zero vector gives NaN components.
    void Normalize() noexcept;
    XVertex3d GetNormalize() const noexcept;
    ::Veltrane::QOV::XVertex3<double>* GetUnmanObj(::Veltrane::QOV::XVertex3<double>* pNative) const noexcept;
};

/// A homogeneous vector of doubles (no negation, no dot product).
class QOV_API XVertex4d {
public:
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    double w = 0.0;

    constexpr XVertex4d() noexcept = default;
    constexpr XVertex4d(double x_, double y_, double z_, double w_) noexcept : x(x_), y(y_), z(z_), w(w_) {}
    explicit XVertex4d(const ::Veltrane::QOV::XVertex4<double>& native) noexcept;

    friend constexpr XVertex4d operator+(const XVertex4d& a, const XVertex4d& b) noexcept
    {
        return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w};
    }
    friend constexpr XVertex4d operator-(const XVertex4d& a, const XVertex4d& b) noexcept
    {
        return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w};
    }
    friend constexpr XVertex4d operator*(const XVertex4d& a, double s) noexcept
    {
        return {a.x * s, a.y * s, a.z * s, a.w * s};
    }
    friend constexpr XVertex4d operator*(double s, const XVertex4d& a) noexcept
    {
        return {s * a.x, s * a.y, s * a.z, s * a.w};
    }
    friend constexpr XVertex4d operator/(const XVertex4d& a, double s) noexcept
    {
        return {a.x / s, a.y / s, a.z / s, a.w / s};
    }

    constexpr bool IsEqual(const XVertex4d& val) const noexcept
    {
        return x == val.x && y == val.y && z == val.z && w == val.w;
    }
    constexpr double norm2() const noexcept { return x * x + y * y + z * z + w * w; }
    double norm() const noexcept { return std::sqrt(norm2()); }
    double GetLength() const noexcept { return norm(); }
    void Normalize() noexcept;
    XVertex4d GetNormalize() const noexcept;
    ::Veltrane::QOV::XVertex4<double>* GetUnmanObj(::Veltrane::QOV::XVertex4<double>* pNative) const noexcept;
};

}  // namespace Veltrane::NQOV
