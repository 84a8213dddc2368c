#pragma once
// Free geodesic functions on the Earth ellipsoid: Vincenty's direct and inverse
// problems on WGS 84, a distance on any ellipsoid with parallel and meridian
// cases, the chord between two positions with heights, and the intersection of
// two geodesics. Angles in degrees, distances in metres unless said otherwise.
// No state: every function is reentrant.

#include "foundation/QOVDefs.h"

namespace Veltrane::QOV::CC {

/// Value returned by the inverse problem and the intersection when they fail.
inline constexpr double kGeodesicFailure = -1.7e+308;

/// Distance (m) between two points on the ellipsoid (a in m, flattening f).
/// Points on one parallel give the length along that parallel; points on one
/// meridian the meridian arc, negative when point 2 lies south of point 1.
/// 0 for a latitude outside [-90, 90], a longitude outside [-180, 180], a NaN,
/// or two equal points; kGeodesicFailure when the general case does not settle
/// within 1000 passes (nearly antipodal points).
QOV_API double GetEllipsoidDistance(double lat1, double lon1, double lat2, double lon2,
                                    double a, double f) noexcept;

/// Straight-line distance (m) between two positions (degrees, heights in m)
/// through their Earth-centred coordinates on the ellipsoid (a in m, f).
QOV_API double GetChordDistance(double lat1, double lon1, double h1, double lat2, double lon2,
                                double h2, double a, double f) noexcept;

/// Vincenty's direct problem on WGS 84: from (lat1, lon1) along azimuth
/// (degrees clockwise from north) over distance (m). Always writes lat2 and
/// lon2 (lon2 in [-180, 180)); returns the azimuth at the end point (degrees,
/// -180 to 180). Iterates at least once and at most 1000 times.
QOV_API double VincentyDirect(double lat1, double lon1, double azimuth, double distance,
                              double* lat2, double* lon2) noexcept;

/// Vincenty's inverse problem on WGS 84: the distance (m) from point 1 to
/// point 2. On a converged result writes azimuth12 (at point 1 towards 2) and
/// azimuth21 (at point 2 towards 1), both in [0, 360). Coincident points give 0
/// and 1000 passes without convergence kGeodesicFailure, azimuths untouched.
QOV_API double VincentyInverse(double lat1, double lon1, double lat2, double lon2,
                               double* azimuth12, double* azimuth21) noexcept;

/// Zero of the line through (x0, y0) and (x1, y1); the smallest normal double
/// when the line is vertical or horizontal off the axis; x0 on a zero line.
QOV_API double FindLinearRoot(double x0, double x1, double y0, double y1) noexcept;

/// fmod(x, m), plus m when negative.
QOV_API double ModPositive(double x, double m) noexcept;

/// a - b (radians) brought into [-pi, pi).
QOV_API double SignedAzimuthDifference(double a, double b) noexcept;

/// Spherical first estimate of the crossing of the course course1 from point 1
/// with course2 from point 2 (degrees). False, outputs untouched, when the
/// spherical triangle has no solution or the inverse problem fails.
QOV_API bool EstimateCourseIntersection(double lat1, double lon1, double lat2, double lon2,
                                        double course1, double course2, double* lat,
                                        double* lon) noexcept;

/// Crossing (lat3, lon3) of the geodesic from point 1 with course13 and the one
/// from point 2 with course23 (degrees), refined by a secant iteration until a
/// step moves less than tolerance (m). distance13 and distance23 receive the
/// distances (m) from each point; courseA and courseB receive course13 and
/// course23. False when course23 runs from point 2 straight at point 1, when
/// the estimate fails or does not settle, or for a result out of range.
QOV_API bool IntersectCourses(double lat1, double lon1, double course13, double lat2,
                              double lon2, double course23, double* courseA, double* distance13,
                              double* courseB, double* distance23, double tolerance,
                              double* lat3, double* lon3) noexcept;

/// Crossing of the geodesic line p1-p2 with the line p3-p4 (degrees), through
/// IntersectCourses with the tolerance 1e-9 m.
QOV_API bool IntersectGeodesicLines(double lat1, double lon1, double lat2, double lon2,
                                    double lat3, double lon3, double lat4, double lon4,
                                    double* courseA, double* distance13, double* courseB,
                                    double* distance23, double* latX, double* lonX) noexcept;

}  // namespace Veltrane::QOV::CC
