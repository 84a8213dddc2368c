#pragma once
// Small numeric helpers of the graphics engine: a matrix times a homogeneous
// 4-vector (what project and unproject use), and the turn of a point about
// the local frame of a position on the globe.

#include "foundation/QOVDefs.h"
#include "geodesy/XAngle.h"
#include "geodesy/XMat.h"
#include "geodesy/XVertex.h"

namespace Veltrane::QOV {

/// M x v for a matrix of 4 columns: M's row count of elements, element i =
/// ((M(i,1) v.y + M(i,0) v.x) + M(i,2) v.z) + M(i,3) v.w, summed in that
/// order. An empty vector when M does not have 4 columns or memory runs out.
QOV_API XVec<double> operator*(const XMat<double>& M, const XVertex4<double>& v) noexcept;

namespace GR {

/// Turns P about the local frame of the position C on the globe (Earth-centred
/// coordinates): `a` about the local horizontal y axis, then `b` about the
/// local vertical through C (radians). a = b = 0 gives P back (to rounding).
/// A centre at the origin has no latitude; it is taken as latitude 0.
QOV_API XVertex3<double> XgrRotateAboutLocalFrame(const XVertex3<double>& P, const XVertex3<double>& C, XAngle a,
                                                  XAngle b) noexcept;

}  // namespace GR
}  // namespace Veltrane::QOV
