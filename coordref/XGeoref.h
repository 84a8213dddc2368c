#pragma once
// World Geographic Reference System (GEOREF) texts: four letters for the
// 15-degree quadrangle and the 1-degree square, then longitude and latitude
// minutes at 4, 6 or 8 digits (whole, tenths, hundredths of minutes).

#include "foundation/QOVDefs.h"
#include "foundation/XString.h"

namespace Veltrane::QOV::CC {

/// Longitude and latitude (degrees) to a text at *precision digits (4, 6 or 8;
/// any other value is replaced by 4 and written back). Minutes are truncated.
/// False, text unchanged, for longitudes outside [-180, 180), latitudes
/// outside [-90, 90) and NaN.
QOV_API bool GeoToGEOREF(int* precision, double lon, double lat, XString* text);

/// Text (ASCII case-blind) to the latitude and longitude (degrees) of its
/// south-west corner. False, outputs untouched, for a bad length, letter or
/// digit; false with the computed position written when it falls outside
/// [-180, 180) x [-90, 90).
QOV_API bool GEOREFToGeo(double* lat, const XString& text, double* lon);

}  // namespace Veltrane::QOV::CC
