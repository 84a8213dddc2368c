/*
 * Converts the host vectors from and to their native counterparts, normalizes them and measures
 * the angle between space vectors. Each GetNormalize runs the in-place Normalize on a copy, so
 * both give the same result for zero vectors and rounding. GetUnmanObj fills storage supplied by
 * the caller and allocates nothing.
 */
#include "managed/foundation/XVertex.h"

#include "geodesy/XVertex.h"

#include <algorithm>
#include <cmath>

namespace Veltrane::NQOV {

XVertex2d::XVertex2d(const QOV::XVertex2<double>& native) noexcept : x(native.x), y(native.y) {}

void XVertex2d::Normalize() noexcept
{
    // The length is taken once, before x changes: (3, 4) has length 5 and becomes (0.6, 0.8).
    const double len = norm();
    x /= len;
    y /= len;
}

XVertex2d XVertex2d::GetNormalize() const noexcept
{
    XVertex2d v(*this);
    v.Normalize();
    return v;
}

QOV::XVertex2<double>* XVertex2d::GetUnmanObj(QOV::XVertex2<double>* pNative) const noexcept
{
    if (pNative != nullptr) *pNative = QOV::XVertex2<double>(x, y);
    return pNative;
}

XVertex2i::XVertex2i(const QOV::XVertex2<int>& native) noexcept : x(native.x), y(native.y) {}

void XVertex2i::Normalize() noexcept
{
    const double len = norm();
    // 0 / 0 would be NaN, which converts to INT32_MIN: a zero vector has no
    // direction and stays zero.
    if (len == 0.0) return;
    // (5, 0) gives (1, 0), but (3, 4) gives 0.6 and 0.8, which truncate to (0, 0).
    x = ToInt32(x / len);
    y = ToInt32(y / len);
}

XVertex2i XVertex2i::GetNormalize() const noexcept
{
    XVertex2i v(*this);
    v.Normalize();
    return v;
}

QOV::XVertex2<int>* XVertex2i::GetUnmanObj(QOV::XVertex2<int>* pNative) const noexcept
{
    if (pNative != nullptr) *pNative = QOV::XVertex2<int>(x, y);
    return pNative;
}

XVertex3d::XVertex3d(const QOV::XVertex3<double>& native) noexcept : x(native.x), y(native.y), z(native.z) {}

XAngle XVertex3d::GetAngle(const XVertex3d& a, const XVertex3d& b) noexcept
{
    // (1, 0, 0) and (0, 2, 0) give 0 / (1 * 2) = 0, an angle of pi / 2.
    const double c = a.dotProduct(b) / (a.norm() * b.norm());
    // std::clamp keeps NaN (zero vectors) as it is.
    return XAngle(std::acos(std::isnan(c) ? c : std::clamp(c, -1.0, 1.0)));
}

void XVertex3d::Normalize() noexcept
{
    const double len = norm();
    x /= len;
    y /= len;
    z /= len;
}

XVertex3d XVertex3d::GetNormalize() const noexcept
{
    XVertex3d v(*this);
    v.Normalize();
    return v;
}

QOV::XVertex3<double>* XVertex3d::GetUnmanObj(QOV::XVertex3<double>* pNative) const noexcept
{
    if (pNative != nullptr) *pNative = QOV::XVertex3<double>(x, y, z);
    return pNative;
}

XVertex4d::XVertex4d(const QOV::XVertex4<double>& native) noexcept
    : x(native.x), y(native.y), z(native.z), w(native.w) {}

void XVertex4d::Normalize() noexcept
{
    // w counts toward the length like the other components, so (0, 0, 3, 4) becomes (0, 0, 0.6,
    // 0.8). A zero vector gives four NaN components.
    const double len = norm();
    x /= len;
    y /= len;
    z /= len;
    w /= len;
}

XVertex4d XVertex4d::GetNormalize() const noexcept
{
    XVertex4d v(*this);
    v.Normalize();
    return v;
}

QOV::XVertex4<double>* XVertex4d::GetUnmanObj(QOV::XVertex4<double>* pNative) const noexcept
{
    if (pNative != nullptr) *pNative = QOV::XVertex4<double>(x, y, z, w);
    return pNative;
}

}  // namespace Veltrane::NQOV
