/*
 * Converts longitude and latitude to UTM easting and northing on WGS 84 and back. The forward
 * functions share one path: InputRadians turns the input of a mode into radians plus a longitude
 * in degrees, ZoneOfDegrees picks the zone unless the caller gives one, and Forward sums the
 * series. UTMToGeo goes the other way: it finds a first latitude from the northing by iteration,
 * then corrects it for the distance from the central meridian. Both directions rest on
 * UTMMeridianArc, so a change there moves both. No state is kept between calls.
 */
#include "coordref/XUTM.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace Veltrane::QOV::CC {

namespace {

// The ratios below follow from these two semi-axes, as do the literals in UTMMeridianArc, so
// another ellipsoid means changing them together.
constexpr double kA = 6378137.0;
constexpr double kB = 6356752.314245179;  // inverse only
constexpr double kN = 0.0016792203863837205;          // (a - b) / (a + b)
constexpr double kOneMinusN = 0.9983207796136163;
constexpr double kE2 = 0.006694379990141316;          // forward e^2
constexpr double kEp2 = 0.006739496742276434;         // forward e'^2
constexpr double kK0 = 0.9996;
constexpr double kFalseEasting = 500000.0;
constexpr double kPi = 3.141592653589793;

// Truncation to int that cannot overflow: NaN gives 0, huge values clamp.
int TruncToInt(double v) noexcept
{
    // NaN is the one value that differs from itself. The three tests must come before the cast,
    // which is undefined for values an int cannot hold.
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<int>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

int ZoneOfDegrees(double lonDeg) noexcept
{
    // Zones are 6 degrees wide, counted from -180: -180 gives 1, 0 gives 31, and 180 gives 61,
    // which is brought back to 60 below.
    const double z = std::trunc(lonDeg / 6 + 31);
    if (!(z >= 1)) return 1;  // also NaN
    if (z > 60) return 60;
    return static_cast<int>(z);
}

double ToRadians(double deg) noexcept { return deg / 180 * kPi; }

// DDD.MMSSss read from the digits the value is written with (its shortest
// round-trip decimal form): truncating f x 100 of the binary double cuts
// whole minutes one short (-131.29 would read as 131 deg 28 min 59.99 sec).
double UnpackDMS(double v) noexcept
{
    constexpr double kLargestPacked = 1e9;  // beyond: degrees overflow an int
    // The NaN passes on through InputRadians and Forward: easting and northing become NaN while
    // the public function still returns true.
    if (!std::isfinite(v) || std::fabs(v) >= kLargestPacked)
        return std::numeric_limits<double>::quiet_NaN();
    char text[400];  // the longest fixed form of a double below 1e9
    // The fixed format has no exponent and uses a point in any locale, which the search for the
    // point and the digit loops rely on.
    const auto [end, ec] = std::to_chars(text, text + sizeof text, std::fabs(v), std::chars_format::fixed);
    if (ec != std::errc()) return std::numeric_limits<double>::quiet_NaN();
    *end = '\0';
    const char* point = std::strchr(text, '.');
    const char* fraction = point == nullptr ? end : point + 1;
    int degrees = 0;
    for (const char* c = text; c != (point == nullptr ? end : point); ++c) degrees = degrees * 10 + (*c - '0');
    // Two digits of minutes, then seconds with their decimals (missing digits are 0).
    char digits[2] = {'0', '0'};
    // For 37.3015 the fraction is "3015": 30 becomes the minutes and "15" is left for the seconds.
    // For 12.3 the second digit is missing and stays 0, so the minutes are 30.
    const char* rest = fraction;
    for (char& d : digits)
        if (*rest != '\0') d = *rest++;
    const int minutes = (digits[0] - '0') * 10 + (digits[1] - '0');
    char secondsText[sizeof text] = "0";
    if (*rest != '\0') {
        // SSss... is SS.ss...
        const size_t n = std::strlen(rest);
        // The first two digits left are whole seconds and the others decimals: "1525" becomes
        // "15.25", and a lone "5" becomes "50.".
        secondsText[0] = rest[0];
        secondsText[1] = n > 1 ? rest[1] : '0';
        secondsText[2] = '.';
        std::memcpy(secondsText + 3, rest + std::min<size_t>(n, 2), n - std::min<size_t>(n, 2) + 1);
    }
    double seconds = 0;
    std::from_chars(secondsText, secondsText + std::strlen(secondsText), seconds);
    // The sign goes on all three parts because an integer 0 cannot carry it: -0.3 has 0 degrees
    // and is recognised as negative by its -30 minutes, giving -0.5.
    const int sign = v < 0 ? -1 : 1;
    return DMSToDegrees(sign * degrees, sign * minutes, sign * seconds);
}

// Both angles in radians for a mode, and the longitude in degrees as given
// (the zone rule reads it: a round trip through radians moves -156 to
// -156.00000000000003, into the next zone); false for an unknown mode.
bool InputRadians(int mode, double lon, double lat, double* lonRad, double* latRad, double* lonDeg,
                  bool packedAllowed) noexcept
{
    switch (mode) {
    case eUTMRadians:
        *lonRad = lon, *latRad = lat, *lonDeg = lon / kPi * 180;
        return true;
    case eUTMDegrees:
        *lonRad = ToRadians(lon), *latRad = ToRadians(lat), *lonDeg = lon;
        return true;
    case eUTMPackedDMS:
        // Refused packed input leaves the switch and gets the same zeros as an unknown mode.
        if (!packedAllowed) break;
        *lonDeg = UnpackDMS(lon);
        *lonRad = ToRadians(*lonDeg);
        *latRad = ToRadians(UnpackDMS(lat));
        return true;
    default: break;
    }
    *lonRad = 0, *latRad = 0, *lonDeg = 0;
    return false;
}

// Sums the forward series for a point in radians. It checks neither zone nor angles, so the
// callers must settle the zone first. The series runs in powers of the distance from the central
// meridian, so accuracy falls as a given zone lies further from the point.
void Forward(double lam, double phi, int zone, double* easting, double* northing) noexcept
{
    // Central meridian of the zone: zone 31 gives 6 * 31 - 183 = 3 degrees.
    const double lam0 = ToRadians(6.0 * zone - 183);
    const double p = lam - lam0;
    const double s = std::sin(phi), c = std::cos(phi), t = s / c;
    const double eta2 = kEp2 * c * c;
    const double nu = kA / std::sqrt(1 - kE2 * s * s);
    const double t2 = t * t, t4 = t2 * t2, t6 = t4 * t2;
    const double c2 = c * c, c3 = c2 * c, c5 = c3 * c2, c7 = c5 * c2;
    const double e4 = eta2 * eta2, e6 = e4 * eta2, e8 = e4 * e4;

    // The scaled arc from the equator is the whole northing on the central meridian, where p is 0;
    // the easting there is exactly the false easting.
    const double T1 = UTMMeridianArc(phi) * kK0;
    const double T2 = nu * s * c * kK0 / 2;
    const double T3 = nu * s * c3 * kK0 / 24 * (5 - t2 + 9 * eta2 + 4 * e4);
    const double T4 = nu * s * c5 * kK0 / 720 *
                      (61 - 58 * t2 + t4 + 270 * eta2 - 330 * t2 * eta2 + 445 * e4 + 324 * e6 -
                       680 * t2 * e4 + 88 * e8 - 600 * t2 * e6 - 192 * t2 * e8);
    const double T5 = nu * s * c7 * kK0 / 40320 * (1385 - 3111 * t2 + 543 * t4 - t6);
    const double T6 = nu * c * kK0;
    const double T7 = nu * c3 * kK0 / 6 * (1 - t2 + eta2);
    const double T8 = nu * c5 * kK0 / 120 *
                      (5 - 18 * t2 + t4 + 14 * eta2 - 58 * t2 * eta2 + 13 * e4 + 4 * e6 -
                       64 * t2 * e4 - 24 * t2 * e6);
    const double T9 = nu * c7 * kK0 / 5040 * (61 - 479 * t2 + 179 * t4 - t6);

    // Northing takes the even powers of p and easting the odd ones, so points mirrored about the
    // central meridian share a northing and lie equally far from 500000.
    const double p2 = p * p, p3 = p2 * p, p4 = p2 * p2, p5 = p4 * p, p6 = p4 * p2, p7 = p6 * p,
                 p8 = p4 * p4;
    *northing = T1 + p2 * T2 + p4 * T3 + p6 * T4 + p8 * T5;
    *easting = kFalseEasting + p * T6 + p3 * T7 + p5 * T8 + p7 * T9;
}

}  // namespace

// Series in n, the third flattening. The result is odd in phi, so southern latitudes give negative
// arcs and Forward needs no hemisphere test.
double UTMMeridianArc(double phi) noexcept
{
    const double n2 = kN * kN, n3 = n2 * kN, n4 = n2 * n2, n5 = n4 * kN;
    // 3a, 15a, 35a and 315a stand as literals.
    const double A = kA * (kOneMinusN + 5.0 / 4.0 * (n2 - n3) + 81.0 / 64.0 * (n4 - n5));
    // The factors of B, C, D and E are 3a/2, 15a/16, 35a/48 and 315a/512 with a multiplied in, so
    // they do not follow a change of kA.
    const double B = 19134411.0 / 2 * (kN - n2 + 7.0 / 8.0 * (n3 - n4) + 55.0 / 64.0 * n5);
    const double C = 95672055.0 / 16 * (n2 - n3 + 3.0 / 4.0 * (n4 - n5));
    const double D = 223234795.0 / 48 * (n3 - n4 + 11.0 / 16.0 * n5);
    const double E = 2009113155.0 / 512 * (n4 - n5);
    return A * phi - B * std::sin(2 * phi) + C * std::sin(4 * phi) - D * std::sin(6 * phi) +
           E * std::sin(8 * phi);
}

bool GeoToUTM(int mode, double lon, double lat, double* easting, double* northing,
              int* zone) noexcept
{
    double lam = 0, phi = 0, lonDeg = 0;
    // The result is not checked: an unknown mode, or packed input here, goes on with the point (0,
    // 0), which lies in zone 31.
    InputRadians(mode, lon, lat, &lam, &phi, &lonDeg, false);
    *zone = ZoneOfDegrees(lonDeg);
    Forward(lam, phi, *zone, easting, northing);
    return true;
}

bool GeoToUTMInZone(int mode, double lon, double lat, double* easting, double* northing, int* zone,
                    bool useGivenZone) noexcept
{
    // Tested before anything is written, so a refused call leaves the caller's outputs as they
    // were.
    if (useGivenZone && (*zone < 1 || *zone > 60))
        return false;
    double lam = 0, phi = 0, lonDeg = 0;
    InputRadians(mode, lon, lat, &lam, &phi, &lonDeg, true);
    if (!useGivenZone)
        *zone = ZoneOfDegrees(lonDeg);
    Forward(lam, phi, *zone, easting, northing);
    return true;
}

bool GeoToUTMWithBand(double lon, double lat, int mode, double* easting, double* northing,
                      int* zone, XString* band)
{
    double lam = 0, phi = 0, lonDeg = 0;
    // Note the parameter order of this function: mode comes third, after the two angles.
    InputRadians(mode, lon, lat, &lam, &phi, &lonDeg, true);
    *zone = ZoneOfDegrees(lonDeg);
    Forward(lam, phi, *zone, easting, northing);
    *band = GetUTMBandLetter(phi / kPi * 180);
    return true;
}

bool UTMToGeo(int zone, double easting, double northing, double* lon, double* lat) noexcept
{
    const double e2 = (kA * kA - kB * kB) / (kA * kA);
    const double ep2 = (kA * kA - kB * kB) / (kB * kB);
    const double degPerRad = 1 / (std::atan(1.0) / 45);
    // The work is done on the absolute northing and the sign put back at the end. Zero and NaN
    // count as southern.
    const bool south = !(northing > 0);
    const double M = std::fabs(northing) / kK0;
    auto rho = [&](double phi) {
        const double s = std::sin(phi);
        const double w = 1 - e2 * s * s;
        return kA * (1 - e2) / (w * std::sqrt(w));  // w^1.5
    };
    // Newton's method for the latitude whose arc is M. The start divides by the meridian radius at
    // the equator, and each round divides the remaining arc error by rho, the derivative of the
    // arc. The five rounds are fixed, with no convergence test.
    double phi1 = M / (kA * (1 - e2));
    for (int i = 0; i < 5; ++i)
        phi1 = phi1 + (M - UTMMeridianArc(phi1)) / rho(phi1);

    const double s = std::sin(phi1), c = std::cos(phi1), t = s / c;
    const double eta2 = ep2 * c * c;
    const double nu = kA / std::sqrt(1 - e2 * s * s);
    const double r = rho(phi1);
    // Signed distance from the central meridian, still scaled by kK0. Each power of Q below is
    // therefore paired with the same power of kK0 in its term's divisor.
    const double Q = easting - kFalseEasting;
    const double t2 = t * t, t4 = t2 * t2, t6 = t4 * t2;
    const double e4 = eta2 * eta2, e6 = e4 * eta2, e8 = e4 * e4;
    const double nu3 = nu * nu * nu, nu5 = nu3 * nu * nu, nu7 = nu5 * nu * nu;
    const double k2 = kK0 * kK0, k3 = k2 * kK0, k4 = k2 * k2, k5 = k4 * kK0, k6 = k4 * k2,
                 k7 = k6 * kK0, k8 = k4 * k4;

    const double T10 = t / (2 * r * nu * k2);
    const double T11 = t / (24 * r * nu3 * k4) * (5 + 3 * t2 + eta2 - 4 * e4 - 9 * t2 * eta2);
    const double T12 = t / (720 * r * nu5 * k6) *
                       (61 + 90 * t2 + 46 * eta2 + 45 * t4 - 252 * t2 * eta2 - 3 * e4 + 100 * e6 -
                        66 * t2 * e4 - 90 * t4 * eta2 + 88 * e8 + 225 * t4 * e4 + 84 * t2 * e6 -
                        192 * t2 * e8);
    const double T13 = t / (40320 * r * nu7 * k8) * (1385 + 3633 * t2 + 4095 * t4 + 1575 * t6);
    const double Q2 = Q * Q, Q3 = Q2 * Q, Q4 = Q2 * Q2, Q5 = Q4 * Q, Q6 = Q4 * Q2, Q7 = Q6 * Q,
                 Q8 = Q4 * Q4;
    // Q enters in even powers here, so east and west of the meridian give the same latitude; the
    // longitude below uses the odd powers.
    const double phi = phi1 - Q2 * T10 + Q4 * T11 - Q6 * T12 + Q8 * T13;

    const double T14 = 1 / (nu * c * kK0);
    const double T15 = (1 + 2 * t2 + eta2) / (6 * nu3 * c * k3);
    const double T16 = (5 + 6 * eta2 + 28 * t2 - 3 * e4 + 8 * t2 * eta2 + 24 * t4 - 4 * e6 +
                        4 * t2 * e4 + 24 * t2 * e6) /
                       (120 * nu5 * c * k5);
    const double T17 = (61 + 662 * t2 + 1320 * t4 + 720 * t6) / (5040 * nu7 * c * k7);
    *lon = (6.0 * zone - 183) + (Q * T14 - Q3 * T15 + Q5 * T16 - Q7 * T17) * degPerRad;
    const double latDeg = phi * degPerRad;
    *lat = south ? -latDeg : latDeg;
    return true;
}

XString GetUTMZoneText(double lon)
{
    // Truncation goes towards zero, so negative longitudes are first shifted by 180: -156 gives 24
    // / 6 + 1 = 5. Unlike ZoneOfDegrees nothing is clamped, so 180 gives "61" and NaN gives "00".
    const int zone = lon < 0 ? TruncToInt((lon + 180) / 6) + 1 : TruncToInt(lon / 6 + 31);
    XString text;
    text.Format("%02d", zone);
    return text;
}

XString GetUTMBandLetter(double lat)
{
    static constexpr char kBands[] = "CDEFGHJKLMNPQRSTUVWX";
    const double i = std::floor(lat);
    if (!(i >= -80)) return XString("A");  // the polar letter, also for NaN
    if (i >= 84) return XString("Z");
    // X is 12 degrees tall. Without this test 80 to 83 would give index 20, past the last of the
    // 20 letters.
    if (i >= 72) return XString("X");
    // Here i is -80 to 71, so the index is 0 to 18: 0 gives 80 / 8 = 10, which is N, and -0.5 has
    // floor -1 and gives 9, which is M.
    return XString(kBands[static_cast<int>(i + 80) / 8]);
}

// Signs mark the whole angle and are not summed part by part: (-3, 30, 0) gives -3.5, not -2.5.
double DMSToDegrees(int degrees, int minutes, double seconds) noexcept
{
    // Converting to double before taking the absolute value keeps the smallest int from
    // overflowing.
    const double value = std::fabs(static_cast<double>(degrees)) +
                         std::fabs(static_cast<double>(minutes)) / 60 + std::fabs(seconds) / 3600;
    return (degrees < 0 || minutes < 0 || seconds < 0) ? -value : value;
}

int SignOf(double value) noexcept
{
    // NaN fails both comparisons and ends up with zero.
    if (value > 0) return 1;
    if (value < 0) return -1;
    return 0;
}

}  // namespace Veltrane::QOV::CC
