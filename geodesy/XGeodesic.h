#pragma once
// Geodesic distance and bearing on the process-wide WGS 84 Earth. The solvers
// themselves (Vincenty's inverse and direct formulae) are members of
// XEllipsoidEarth and run on any ellipsoid.

#include "foundation/QOVDefs.h"
#include "geodesy/XAngle.h"
#include "geodesy/XEllipsoidEarth.h"

namespace Veltrane::QOV::Xfn {

/// XEllipsoidEarth::CalArcDistAndAngle on Xfn::m_earth: the distance (metres)
/// and the azimuths at point 1 toward 2 and at point 2 toward 1, in [0, 2 pi).
/// False, outputs untouched, for coincident or nearly antipodal points.
QOV_API bool CalArcDistAndAngle(XAngle lon1, XAngle lat1, XAngle lon2, XAngle lat2, double& dist, XAngle& fwdAz,
                                XAngle& revAz) noexcept;
/// XEllipsoidEarth::CalcPosByBearingAndDist on Xfn::m_earth: the destination
/// from a start point, a bearing clockwise from north and a distance in
/// metres; returns the azimuth at the destination in the direction of travel.
QOV_API XAngle CalcPosByBearingAndDist(XAngle lon1, XAngle lat1, XAngle bearing, double dist, XAngle& lon2,
                                       XAngle& lat2) noexcept;

}  // namespace Veltrane::QOV::Xfn
