#pragma once
// Transverse Mercator on WGS 84 by the series of the DMA technical manual for
// the universal grids (forward terms T1-T9, inverse T10-T17), the UTM zone
// rule and small helpers. Northings south of the equator are negative: no
// false northing is added. No Norway or Svalbard zone exceptions.

#include "foundation/QOVDefs.h"
#include "foundation/XString.h"

namespace Veltrane::QOV::CC {

/// Angle input modes of the forward functions.
enum eUTMAngleMode : int {
    eUTMRadians = 1,
    eUTMDegrees = 2,
    eUTMPackedDMS = 3,  ///< DDD.MMSSss: 37.3015 is 37 degrees 30 minutes 15 seconds
};

/// Longitude and latitude (mode 1 radians or 2 degrees; any other mode
/// converts the point (0, 0)) to easting and northing (m) in the zone of the
/// zone rule, trunc(lon / 6 + 31) clamped to 1..60, written to *zone. True.
QOV_API bool GeoToUTM(int mode, double lon, double lat, double* easting, double* northing,
                      int* zone) noexcept;

/// As GeoToUTM for modes 1, 2 and 3; with useGivenZone the zone in *zone is
/// used (false, nothing written, when it is not 1..60), else the zone rule's
/// zone is written back.
QOV_API bool GeoToUTMInZone(int mode, double lon, double lat, double* easting, double* northing,
                            int* zone, bool useGivenZone) noexcept;

/// GeoToUTMInZone with the zone rule (modes 1, 2, 3), plus the latitude band
/// letter of GetUTMBandLetter as a one-letter text. True.
QOV_API bool GeoToUTMWithBand(double lon, double lat, int mode, double* easting, double* northing,
                              int* zone, XString* band);

/// Easting and northing (m) in a zone to longitude and latitude (degrees). A
/// positive northing is northern, zero or negative southern. True.
QOV_API bool UTMToGeo(int zone, double easting, double northing, double* lon, double* lat) noexcept;

/// The zone number of a longitude (degrees), unclamped, as two digits.
QOV_API XString GetUTMZoneText(double lon);

/// Latitude band letter of a latitude (degrees): C from -80 in steps of 8 (no
/// I, O), X from 72, Z from 84, A below -80; taken from floor(latitude).
QOV_API XString GetUTMBandLetter(double lat);

/// |degrees| + |minutes| / 60 + |seconds| / 3600, negative when any part is.
QOV_API double DMSToDegrees(int degrees, int minutes, double seconds) noexcept;

/// 1 above zero, -1 below, 0 for zero and NaN.
QOV_API int SignOf(double value) noexcept;

/// Meridian arc (m) from the equator to latitude phi (radians) on WGS 84.
QOV_API double UTMMeridianArc(double phi) noexcept;

}  // namespace Veltrane::QOV::CC
