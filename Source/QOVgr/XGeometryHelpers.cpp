/*
 * Multiplies a four-column matrix by a homogeneous vector, and turns a point about a globe
 * position by chaining rotations around the coordinate axes; the two are independent and keep no
 * state.
 */
#include "Source/QOVgr/XGeometryHelpers.h"

#include <cmath>
#include <numbers>

namespace Veltrane::QOV {

XVec<double> operator*(const XMat<double>& M, const XVertex4<double>& v) noexcept
{
    constexpr int kColumns = 4;
    if (M.GetCSize() != kColumns || M.GetData() == nullptr)
        return XVec<double>();
    const int nRows = M.GetRSize();
    XVec<double> tmp(nRows);
    // A size that differs from the request is treated as a failed allocation.
    if (tmp.GetSize() != nRows)
        return XVec<double>();
    for (int i = 0; i < nRows; ++i)
        tmp[i] = ((M(i, 1) * v.y + M(i, 0) * v.x) + M(i, 2) * v.z) + M(i, 3) * v.w;
    return tmp;
}

namespace GR {

XVertex3<double> XgrRotateAboutLocalFrame(const XVertex3<double>& P, const XVertex3<double>& C, XAngle a,
                                          XAngle b) noexcept
{
    const double lon = std::atan2(C.y, C.x);
    const double len = std::sqrt(C.y * C.y + C.x * C.x + C.z * C.z);
    // Avoids 0 / 0 for a centre at the origin.
    const double lat = len > 0.0 ? std::asin(C.z / len) : 0.0;
    const double colat = std::numbers::pi / 2.0 - lat;

    // The first two turns bring C's direction onto +z; the last two undo them.
    XVertex3<double> d = P - C;
    // For C on the +x axis, lon and lat are 0 and colat is 90 degrees.
    d.RotateZ(-lon);
    d.RotateY(-colat);
    d.RotateY(a.rad);
    d.RotateZ(b.rad);
    d.RotateY(colat);
    d.RotateZ(lon);
    return d + C;
}

}  // namespace GR
}  // namespace Veltrane::QOV
