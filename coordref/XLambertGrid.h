#pragma once
// A regular grid on a Lambert conformal conic projection of a sphere of
// radius 6371.00877 km; the projection origin lies on grid cell (43, 109).

#include "foundation/QOVDefs.h"

namespace Veltrane::QOV::CC {

/// Latitude and longitude (degrees) to grid x and y. g: grid spacing (km per
/// grid unit); phi0, lambda0: origin (degrees; the sign of phi0 selects the
/// hemisphere); phi1: standard parallel (degrees); k: cone constant.
/// Longitude differences are folded into [-180, 180].
QOV_API void GeoToLambertGrid(double g, double phi0, double lambda0, double phi1, double k,
                              double latitude, double longitude, double* x, double* y) noexcept;

/// Grid x and y back to latitude and longitude (degrees) with the parameters
/// of GeoToLambertGrid, in the hemisphere of phi0. The cone's apex gives the
/// pole (+-90, lambda0).
QOV_API void LambertGridToGeo(double g, double phi0, double lambda0, double phi1, double k,
                              double x, double y, double* latitude, double* longitude) noexcept;

}  // namespace Veltrane::QOV::CC
