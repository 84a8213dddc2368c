#pragma once
// Military Grid Reference System texts on WGS 84 at 1 m precision: two-digit
// zone, band letter, two 100 km square letters, five easting and five
// northing digits (15 characters). Two writers and one reader over XUTM.

#include <cstdint>

#include "foundation/QOVDefs.h"
#include "foundation/XString.h"

namespace Veltrane::QOV::CC {

/// Size of the buffer UTMToMGRSString writes into.
inline constexpr int kMGRSBufferSize = 30;

/// Longitude and latitude (degrees) to a text. Band X positions between 0 and
/// 42 E take the Svalbard zones 31, 33, 35, 37. False, text unchanged, for
/// latitudes at or beyond -80.5 and 84.5.
QOV_API bool GeoToMGRS(double lon, double lat, XString* text);

/// Zone (1..60), easting and northing (m, southern values negative) to a text.
/// False, text unchanged, when the position has no band letter, its easting
/// rounds outside 100,000..899,999, or band X falls in zone 32, 34 or 36.
QOV_API bool UTMToMGRS(int zone, double easting, double northing, XString* text);

/// Writes the text for zone, latitude (radians), easting and northing (m,
/// 10,000,000 added in the south) into buffer (kMGRSBufferSize bytes).
/// 0 on success; 1, buffer untouched, for the refusals of UTMToMGRS.
QOV_API int UTMToMGRSString(int zone, double latitude, double easting, double northing,
                            char* buffer) noexcept;

/// Reads a text (at least 15 characters, the rest ignored, ASCII case-blind):
/// easting and northing (m, southern values negative) and zone. Any character
/// outside the grammar (zone 01-60, band C-X, the zone's column letters, rows
/// A-V, never I or O, ten digits) or band X in zone 32, 34, 36 gives false,
/// *error 1 and zero outputs; else true and *error 0.
QOV_API bool MGRSToUTM(const XString& text, double* easting, double* northing, int* zone,
                       int* error);

/// MGRSToUTM then UTMToGeo: longitude and latitude (degrees) of the square's
/// south-west corner. False, outputs untouched, when the text is refused.
QOV_API bool MGRSToGeo(const XString& text, double* lon, double* lat);

/// Second writer: the band from the latitude (radians); easting and northing
/// (m, southern values negative) rounded halves away from zero. False, text
/// unchanged, for the refusals of UTMToMGRS.
QOV_API bool UTMToMGRSWithLatitude(XString* text, double latitude, double easting,
                                   double northing, int zone);

/// First and last column letters of a zone's set and the row offset (m) under
/// the current ellipsoid code.
QOV_API void GetMGRSGridValues(int zone, char* firstColumn, char* lastColumn,
                               double* rowOffset) noexcept;

/// As GetMGRSGridValues with the fixed row offsets 0 / 1,500,000 m; *error 0.
QOV_API void GetMGRSGridSet(int zone, char* firstColumn, char* lastColumn, double* rowOffset,
                            int* error) noexcept;

/// Band letter of a latitude (radians): 0, else 1 (letter untouched) at or
/// beyond -80.5 and 84.5 degrees.
QOV_API int GetMGRSLatitudeLetter(double latitude, char* letter) noexcept;

/// Band box: a band letter of 0 is replaced by the band of latitude (radians);
/// southern and northern latitude limits and eastern and western longitude
/// limits of the band in the zone, all radians.
QOV_API void GetMGRSBandBox(double latitude, char* band, int zone, double* south, double* north,
                            double* east, double* west) noexcept;

/// Nearest integer, halves to even for positive values; clamped to int32.
QOV_API int32_t RoundMGRS(double value) noexcept;

/// Writes zone (two digits, two spaces for 0), the three letters, then easting
/// and northing mod 100,000 as five digits each; buffer of kMGRSBufferSize.
QOV_API void MakeMGRSString(char* buffer, int zone, const char letters[3], double easting,
                            double northing) noexcept;

/// The two-letter MGRS ellipsoid code ("WE" by default); "CC", "CD", "BR" and
/// "BN" select the older row offsets. Not synchronised: set it before use.
QOV_API void SetMGRSEllipsoidCode(const char* code) noexcept;
QOV_API const char* GetMGRSEllipsoidCode() noexcept;

}  // namespace Veltrane::QOV::CC
