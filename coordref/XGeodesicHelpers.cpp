/*
 * Works out distances on the Earth ellipsoid and finds where two geodesics cross.
 * GetEllipsoidDistance chooses between a parallel, a meridian series and an iteration for the
 * ellipsoid passed in, while VincentyDirect and VincentyInverse are tied to the WGS 84 constants
 * below. The crossing is built in layers: IntersectGeodesicLines turns point pairs into courses,
 * and IntersectCourses takes a spherical estimate and refines it by stepping with the direct
 * problem and measuring the miss with the inverse. VincentyInverse leaves the azimuths alone
 * unless it converges, so the callers here preset them.
 */
#include "coordref/XGeodesicHelpers.h"

#include <cmath>

namespace Veltrane::QOV::CC {

namespace {

constexpr double kA = 6378137.0;                  // WGS 84 semi-major axis (m)
constexpr double kB = 6356752.3142;               // semi-minor axis of the Vincenty pair (m)
constexpr double kF = 0.0033528106718309896;      // (a - b) / a
constexpr double kOneMinusF = 0.996647189328169;  // 1 - f
constexpr double kEp2 = 272331606681.9453 / 40408299984087.055;  // (a^2 - b^2) / b^2
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kDegToRadShort = 0.01745329252;  // the distance and chord routines' factor
constexpr double kRadToDeg = 57.29577951308232;
constexpr double kPi = 3.141592653589793;
constexpr double kSphereRadius = 6367435.679716;  // sphere of the intersection estimate (m)
// Both limits are angles in radians: on the Earth's radius 5e-14 is about 0.3 micrometres and
// 5e-12 about 0.03 mm.
constexpr double kVincentyEps = 5e-14;
constexpr double kDistanceEps = 5e-12;
constexpr int kMaxPasses = 1000;
constexpr int kMaxSecantPasses = 100000;
constexpr double kSmallestNormal = 2.2250738585072014e-308;
// Slack for acos arguments that leave [-1, 1] by rounding only.
constexpr double kAcosSlack = 1e-12;
// A settled crossing must lie on Q's course (radians) and on P's first circuit
// (m, half a meridian): the secant can rest on a stalled step or run onto
// later circuits, where the point lies on neither line.
constexpr double kOnCourse = 1e-10;
constexpr double kHalfCircuit = 20003931.0;

// Both ends are included; a NaN fails its comparisons and so counts as out of range.
bool InRange(double lat, double lon) noexcept
{
    return lat >= -90.0 && lat <= 90.0 && lon >= -180.0 && lon <= 180.0;
}

// acos of a cosine that rounding may have pushed just outside [-1, 1];
// false for arguments beyond that or not finite.
bool SafeAcos(double c, double* angle) noexcept
{
    // The negated test refuses a NaN as well. A cosine of 1 + 1e-13 is taken as 1 and gives the
    // angle 0, while 1.1 is refused.
    if (!(c >= -1.0 - kAcosSlack && c <= 1.0 + kAcosSlack))
        return false;
    *angle = std::acos(c > 1.0 ? 1.0 : (c < -1.0 ? -1.0 : c));
    return true;
}

// Meridian arc from phi1 to phi2 (radians), the series to e^10.
double MeridianArc(double phi1, double phi2, double a, double e2) noexcept
{
    // The meridian's radius of curvature is expanded into cosines of even multiples of the
    // latitude and integrated term by term, which gives the sines of 2 to 10 times phi in S. The
    // result takes its sign from phi2 - phi1, so swapping the arguments flips it.
    const double e4 = e2 * e2, e6 = e4 * e2, e8 = e6 * e2, e10 = e8 * e2;
    const double k2 = 3.0 / 4.0 * e2, k4 = 15.0 / 64.0 * e4, k6 = 35.0 / 512.0 * e6;
    const double k8 = 315.0 / 16384.0 * e8, k10 = 693.0 / 131072.0 * e10;
    const double A = 1 + k2 + 3 * k4 + 10 * k6 + 35 * k8 + 126 * k10;
    const double B = k2 + 4 * k4 + 15 * k6 + 56 * k8 + 210 * k10;
    const double C = k4 + 6 * k6 + 28 * k8 + 120 * k10;
    const double D = k6 + 8 * k8 + 45 * k10;
    const double E = k8 + 10 * k10;
    const double F = k10;
    const double halfPi = std::acos(-1.0) / 2;
    double S = 0;
    // Equator to pole: the sines vanish, skip their rounding noise.
    if (!(std::fabs(phi1) <= 1e-16 && std::fabs(std::fabs(phi2) - halfPi) < 1e-16)) {
        S = -B / 2 * (std::sin(2 * phi2) - std::sin(2 * phi1)) +
            C / 4 * (std::sin(4 * phi2) - std::sin(4 * phi1)) -
            D / 6 * (std::sin(6 * phi2) - std::sin(6 * phi1)) +
            E / 8 * (std::sin(8 * phi2) - std::sin(8 * phi1)) -
            F / 10 * (std::sin(10 * phi2) - std::sin(10 * phi1));
    }
    return a * (1 - e2) * (A * (phi2 - phi1) + S);
}

// Vincenty's inverse in the form of the NGS routine, any ellipsoid.
double GeneralDistance(double lat1, double lon1, double lat2, double lon2, double a,
                       double f) noexcept
{
    const double R = 1 - f;
    const double phi1 = lat1 * kDegToRadShort, phi2 = lat2 * kDegToRadShort;
    const double lam1 = lon1 * kDegToRadShort, lam2 = lon2 * kDegToRadShort;
    double c1 = std::cos(phi1), c2 = std::cos(phi2);
    if (c1 == 0) c1 = 1e-10;
    if (c2 == 0) c2 = 1e-10;
    // Tangents of the reduced latitudes; their cosines and sines follow algebraically. The 1e-10
    // above keeps these quotients finite when a cosine is exactly 0.
    const double t1 = R * std::sin(phi1) / c1, t2 = R * std::sin(phi2) / c2;
    const double cu1 = 1 / std::sqrt(t1 * t1 + 1), su1 = cu1 * t1;
    const double cu2 = 1 / std::sqrt(t2 * t2 + 1);
    double s = cu1 * cu2;
    const double baz = s * t2, faz = baz * t1;
    double x = lam2 - lam1;
    double sy = 0, cy = 0, y = 0, c2a = 0, cz = 0, e = 0, c = 0, d = 0;
    int pass = 0;
    do {
        // The loop test is negated, so a NaN in x counts as unsettled and the iteration ends here
        // rather than passing a NaN on.
        if (++pass > kMaxPasses)
            return kGeodesicFailure;
        const double sx = std::sin(x), cx = std::cos(x);
        const double u1 = cu2 * sx, u2 = baz - su1 * cu2 * cx;
        sy = std::sqrt(u1 * u1 + u2 * u2);
        cy = s * cx + faz;
        y = std::atan2(sy, cy);
        const double sa = s * sx / sy;
        c2a = 1 - sa * sa;
        cz = 2 * faz;
        // On an equatorial line c2a is 0 and the division has to be skipped.
        if (c2a > 0) cz = cy - cz / c2a;
        e = 2 * cz * cz - 1;
        c = ((4 - 3 * c2a) * f + 4) * c2a * f / 16;
        d = x;
        x = (1 - c) * f * sa * ((e * cy * c + cz) * sy * c + y) + lam2 - lam1;
    } while (!(std::fabs(d - x) <= kDistanceEps));
    // From here the variables are reused with new meanings: x becomes (w - 1) / (w + 1) with w =
    // sqrt(1 + u^2), c the series factor A, d the negative of B, and later x and s hold parts of
    // the final sum. The loop's values of c, d, x and s are gone after these lines.
    x = std::sqrt((1 / (R * R) - 1) * c2a + 1) + 1;
    x = (x - 2) / x;
    c = (x * x / 4 + 1) / (1 - x);
    d = (0.375 * x * x - 1) * x;
    x = e * cy;
    s = 1 - 2 * e;
    return ((((sy * sy * 4 - 3) * s * cz * d / 6 - x) * d / 4 + cz) * sy * d + y) * c * a * R;
}

// A and B of Vincenty's series for u^2.
void VincentyAB(double u2, double* A, double* B) noexcept
{
    *A = 1 + u2 / 16384 * (4096 + u2 * (-768 + u2 * (320 - 175 * u2)));
    *B = u2 / 1024 * (256 + u2 * (-128 + u2 * (74 - 47 * u2)));
}

// Correction to the angular distance sigma, shared by both Vincenty problems: the direct one adds
// it in each pass, the inverse one subtracts it once at the end.
double DeltaSigma(double B, double sinS, double cosS, double cos2Sm) noexcept
{
    return B * sinS *
           (cos2Sm + B / 4 * (cosS * (2 * cos2Sm * cos2Sm - 1) -
                              B / 6 * cos2Sm * (4 * sinS * sinS - 3) * (4 * cos2Sm * cos2Sm - 3)));
}

}  // namespace

double GetEllipsoidDistance(double lat1, double lon1, double lat2, double lon2, double a,
                            double f) noexcept
{
    if (!InRange(lat1, lon1) || !InRange(lat2, lon2))
        return 0;
    if (lat1 == lat2 && lon1 == lon2)
        return 0;
    const double e2 = 2 * f - f * f;
    const double pi = std::acos(-1.0);
    // Only exactly equal latitudes come here. The length along a parallel generally exceeds the
    // geodesic away from the equator, so a slight change of latitude can alter the result visibly.
    if (lat1 == lat2) {
        const double phi = lat1 / 180 * pi;
        const double sinPhi = std::sin(phi);
        const double circumference = 2 * pi * a * std::cos(phi) / std::sqrt(1 - e2 * sinPhi * sinPhi);
        const double D = std::fabs(lon1 - lon2);
        // Takes the shorter way round: longitudes 170 and -170 give D = 340 and 20/360 of the
        // circle, and -180 against 180 gives 0.
        return D >= 180 ? (360 - D) / 360 * circumference : D / 360 * circumference;
    }
    if (lon1 == lon2)
        return MeridianArc(lat1 / 180 * pi, lat2 / 180 * pi, a, e2);
    return GeneralDistance(lat1, lon1, lat2, lon2, a, f);
}

double GetChordDistance(double lat1, double lon1, double h1, double lat2, double lon2, double h2,
                        double a, double f) noexcept
{
    const double e2 = 2 * f - f * f;
    auto ecef = [&](double lat, double lon, double h, double* xyz) {
        const double phi = lat * kDegToRadShort, lam = lon * kDegToRadShort;
        const double sinPhi = std::sin(phi), cosPhi = std::cos(phi);
        const double N = a / std::sqrt(1 - e2 * sinPhi * sinPhi);
        xyz[0] = (N + h) * cosPhi * std::cos(lam);
        xyz[1] = (N + h) * cosPhi * std::sin(lam);
        // N is the radius of curvature across the meridian; the factor 1 - e2 shortens it along
        // the polar axis, but the height is added unscaled.
        xyz[2] = (N * (1 - e2) + h) * sinPhi;
    };
    double p[3], q[3];
    ecef(lat1, lon1, h1, p);
    ecef(lat2, lon2, h2, q);
    const double dx = p[0] - q[0], dy = p[1] - q[1], dz = p[2] - q[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

double VincentyDirect(double lat1, double lon1, double azimuth, double distance, double* lat2,
                      double* lon2) noexcept
{
    const double phi1 = lat1 * kDegToRad, lam1 = lon1 * kDegToRad, alpha1 = azimuth * kDegToRad;
    const double sinA1 = std::sin(alpha1), cosA1 = std::cos(alpha1);
    const double tanU1 = kOneMinusF * std::tan(phi1);
    const double cosU1 = 1 / std::sqrt(1 + tanU1 * tanU1), sinU1 = tanU1 * cosU1;
    const double sigma1 = std::atan2(tanU1, cosA1);
    // Sine of the azimuth where the geodesic crosses the equator. It is constant along the line,
    // so it serves the series, the end latitude and the end azimuth alike.
    const double sinAlpha = cosU1 * sinA1;
    const double cos2Alpha = 1 - sinAlpha * sinAlpha;
    const double u2 = cos2Alpha * kEp2;
    double A = 0, B = 0;
    VincentyAB(u2, &A, &B);

    // First angular distance on the auxiliary sphere; each pass adds a fresh correction to this
    // fixed value, not to the previous sigma.
    const double sigma0 = distance / (kB * A);
    double sigma = sigma0;
    double sinS = 0, cosS = 0, cos2Sm = 0;
    // At least one pass (a first sigma near 2 pi used to skip the loop and
    // evaluate with zero sines); at most 1000 (a NaN distance never settles).
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        cos2Sm = std::cos(2 * sigma1 + sigma);
        sinS = std::sin(sigma);
        cosS = std::cos(sigma);
        const double previous = sigma;
        sigma = sigma0 + DeltaSigma(B, sinS, cosS, cos2Sm);
        if (std::fabs(sigma - previous) <= kVincentyEps)
            break;
    }

    const double x = sinU1 * sinS - cosU1 * cosS * cosA1;
    const double phi2 = std::atan2(sinU1 * cosS + cosU1 * sinS * cosA1,
                                   kOneMinusF * std::sqrt(sinAlpha * sinAlpha + x * x));
    const double lambda = std::atan2(sinS * sinA1, cosU1 * cosS - sinU1 * sinS * cosA1);
    const double C = kF / 16 * cos2Alpha * (4 + kF * (4 - 3 * cos2Alpha));
    // Turns the longitude difference on the auxiliary sphere, lambda, into the one on the
    // ellipsoid.
    const double L = lambda - (1 - C) * kF * sinAlpha *
                                  (sigma + C * sinS * (cos2Sm + C * cosS * (2 * cos2Sm * cos2Sm - 1)));
    // Wraps the longitude: 190 degrees becomes 730, less 720 is 10, less 180 is -170. trunc rounds
    // toward zero, so the sum must be positive, which the added 3 pi provides for.
    const double shifted = lam1 + L + 3 * kPi;
    const double lam2 = shifted - 2 * kPi * std::trunc(shifted / (2 * kPi)) - kPi;
    *lat2 = phi2 * kRadToDeg;
    *lon2 = lam2 * kRadToDeg;
    // This azimuth points onward along the line, whereas azimuth21 of VincentyInverse points back
    // to the start.
    return std::atan2(sinAlpha, -x) * kRadToDeg;
}

double VincentyInverse(double lat1, double lon1, double lat2, double lon2, double* azimuth12,
                       double* azimuth21) noexcept
{
    const double L = (lon2 - lon1) * kDegToRad;
    const double U1 = std::atan(kOneMinusF * std::tan(lat1 * kDegToRad));
    const double U2 = std::atan(kOneMinusF * std::tan(lat2 * kDegToRad));
    const double sinU1 = std::sin(U1), cosU1 = std::cos(U1);
    const double sinU2 = std::sin(U2), cosU2 = std::cos(U2);
    double lambda = L;
    double sinL = 0, cosL = 0, sinS = 0, cosS = 0, sigma = 0, cos2Alpha = 0, cos2Sm = 0;
    bool converged = false;
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        sinL = std::sin(lambda);
        cosL = std::cos(lambda);
        const double p = cosU2 * sinL, q = cosU1 * sinU2 - sinU1 * cosU2 * cosL;
        sinS = std::sqrt(p * p + q * q);
        // Must come before the division by sinS below.
        if (sinS == 0)
            return 0;
        cosS = sinU1 * sinU2 + cosU1 * cosU2 * cosL;
        sigma = std::atan2(sinS, cosS);
        const double sinAlpha = cosU1 * cosU2 * sinL / sinS;
        cos2Alpha = 1 - sinAlpha * sinAlpha;
        // Along the equator both sines and cos2Alpha are 0, and 0/0 gives the NaN caught next.
        cos2Sm = cosS - 2 * sinU1 * sinU2 / cos2Alpha;
        if (std::isnan(cos2Sm))
            cos2Sm = 0;  // a line along the equator
        const double C = kF / 16 * cos2Alpha * (4 + kF * (4 - 3 * cos2Alpha));
        const double previous = lambda;
        lambda = L + (1 - C) * kF * sinAlpha *
                         (sigma + C * sinS * (cos2Sm + C * cosS * (2 * cos2Sm * cos2Sm - 1)));
        if (std::fabs(lambda - previous) <= kVincentyEps) {
            converged = true;
            break;
        }
    }
    if (!converged)
        return kGeodesicFailure;

    const double u2 = cos2Alpha * kEp2;
    double A = 0, B = 0;
    VincentyAB(u2, &A, &B);
    const double s = kB * A * (sigma - DeltaSigma(B, sinS, cosS, cos2Sm));

    auto toDegrees = [](double angle) {
        if (angle < 0) angle += 2 * kPi;
        double deg = angle * kRadToDeg;
        // Needed for azimuth21, where the added pi can bring the angle to a full 360 degrees,
        // which becomes 0.
        if (deg >= 360) deg -= 360;
        return deg;
    };
    *azimuth12 = toDegrees(std::atan2(cosU2 * sinL, cosU1 * sinU2 - sinU1 * cosU2 * cosL));
    *azimuth21 = toDegrees(std::atan2(cosU1 * sinL, cosU1 * sinU2 * cosL - sinU1 * cosU2) + kPi);
    return s;
}

double FindLinearRoot(double x0, double x1, double y0, double y1) noexcept
{
    if (x1 == x0)
        return kSmallestNormal;
    // For example (1, 3) and (2, 1) give 1 - 1 * 3 / (1 - 3) = 2.5.
    if (y1 != y0)
        return x0 - (x1 - x0) * y0 / (y1 - y0);
    return y0 * y1 == 0 ? x0 : kSmallestNormal;
}

double ModPositive(double x, double m) noexcept
{
    const double r = std::fmod(x, m);
    return r < 0 ? r + m : r;
}

double SignedAzimuthDifference(double a, double b) noexcept
{
    // Shifting by half a turn before fmod and back afterwards picks the short way across north:
    // 350 against 10 degrees gives 340 + 180 = 520, then 160, then -20. The crossing search relies
    // on this sign.
    double r = std::fmod(a - b + kPi, 2 * kPi);
    if (r < 0) r += 2 * kPi;
    return r - kPi;
}

bool EstimateCourseIntersection(double lat1, double lon1, double lat2, double lon2,
                                double course1, double course2, double* lat,
                                double* lon) noexcept
{
    double az12 = 0, az21 = 0;
    const double d = VincentyInverse(lat1, lon1, lat2, lon2, &az12, &az21);
    if (d == kGeodesicFailure)
        return false;
    const double A = std::fabs(az12 - course1) * kDegToRad;
    const double B = std::fabs(az21 - course2) * kDegToRad;
    const double c = d / kSphereRadius;
    double C = 0;
    // Triangle of point 1, point 2 and the crossing: A and B are the angles at the points, c the
    // side between them. The cosine rule for angles gives C at the crossing, then the side b from
    // point 1. With A = B = 90 degrees, C equals c and b is 90 degrees.
    if (!SafeAcos(std::sin(A) * std::sin(B) * std::cos(c) - std::cos(A) * std::cos(B), &C))
        return false;
    double cosb = 0;
    if (std::sin(A) != 0 && std::sin(C) != 0)
        cosb = (std::cos(B) + std::cos(A) * std::cos(C)) / (std::sin(A) * std::sin(C));
    double b = 0;
    if (!SafeAcos(cosb, &b))
        return false;
    // Kept in locals so that lat and lon stay untouched when the result is not finite.
    double outLat = 0, outLon = 0;
    VincentyDirect(lat1, lon1, course1, b * kSphereRadius, &outLat, &outLon);
    if (!std::isfinite(outLat) || !std::isfinite(outLon))
        return false;
    *lat = outLat;
    *lon = outLon;
    return true;
}

bool IntersectCourses(double lat1, double lon1, double course13, double lat2, double lon2,
                      double course23, double* courseA, double* distance13, double* courseB,
                      double* distance23, double tolerance, double* lat3, double* lon3) noexcept
{
    double az12 = 0, az21 = 0;
    VincentyInverse(lat1, lon1, lat2, lon2, &az12, &az21);
    const double angle1 = std::fabs(course13 - az12) * kDegToRad;
    const double angle2 = std::fabs(course23 - az21) * kDegToRad;
    // Here tolerance is compared with an angle in radians; in the loop below it is a length in
    // metres.
    if (std::sin(angle1) * std::sin(angle2) >= 0 && angle2 < tolerance)
        return false;

    if (!EstimateCourseIntersection(lat1, lon1, lat2, lon2, course13, course23, lat3, lon3))
        return false;
    double unused = 0;
    *distance13 = VincentyInverse(lat1, lon1, *lat3, *lon3, &unused, &unused);
    *distance23 = VincentyInverse(lat2, lon2, *lat3, *lon3, &unused, &unused);
    *courseA = course13;
    *courseB = course23;

    // P is the point nearer to the estimate and its distance is the unknown; Q is the one the
    // azimuth error is measured from. After an exchange distance13 holds P's distance, although P
    // is point 2, until the swap after the loop restores the order.
    const bool exchanged = *distance13 > *distance23;
    double latP = lat1, lonP = lon1, courseP = course13;
    double latQ = lat2, lonQ = lon2, courseQ = course23;
    if (exchanged) {
        latP = lat2, lonP = lon2, courseP = course23;
        latQ = lat1, lonQ = lon1, courseQ = course13;
        *distance13 = *distance23;
    }

    // Error of a distance t along P's course: how far Q's course misses the point.
    auto error = [&](double t) {
        double lat = 0, lon = 0;
        VincentyDirect(latP, lonP, courseP, t, &lat, &lon);
        // Preset because VincentyInverse writes no azimuth when the point coincides with Q; the
        // error is then 0, as Q lies on its own course.
        double azQ = courseQ, back = 0;
        VincentyInverse(latQ, lonQ, lat, lon, &azQ, &back);
        return SignedAzimuthDifference(azQ * kDegToRad, courseQ * kDegToRad);
    };
    // The secant needs two starting distances, so the second lies 1 percent further on: 100000 m
    // and 101000 m.
    double t0 = *distance13, t1 = 1.01 * t0;
    double e0 = error(t0), e1 = error(t1);
    bool settled = false;
    for (int pass = 0; pass < kMaxSecantPasses; ++pass) {
        const double t = FindLinearRoot(t0, t1, e0, e1);
        if (t != kGeodesicFailure)
            *distance13 = t;
        double lat = 0, lon = 0;
        VincentyDirect(latP, lonP, courseP, *distance13, &lat, &lon);
        if (!std::isfinite(lat) || !std::isfinite(lon))
            return false;
        *distance23 = VincentyInverse(latQ, lonQ, lat, lon, &unused, &unused);
        // Ground distance moved in this pass; in the first pass lat3 and lon3 still hold the
        // spherical estimate.
        const double m = VincentyInverse(lat, lon, *lat3, *lon3, &unused, &unused);
        t0 = t1;
        t1 = *distance13;
        e0 = e1;
        e1 = error(*distance13);
        *lat3 = lat;
        *lon3 = lon;
        // A failed inverse between two successive points is no sign of rest.
        if (m != kGeodesicFailure && m <= tolerance) {
            settled = true;
            break;
        }
    }
    if (exchanged) {
        const double t = *distance13;
        *distance13 = *distance23;
        *distance23 = t;
    }
    // e1 and t1 belong to the last point tried, and t1 remains P's distance whatever the swap did.
    // A negative t1, a crossing behind P, is allowed within the same bound. The negated
    // comparisons also refuse a NaN.
    if (!settled || !(std::fabs(e1) <= kOnCourse) || !(std::fabs(t1) <= kHalfCircuit))
        return false;
    return *lat3 >= -90.0 && *lat3 <= 90.0 && *lon3 >= -180.0 && *lon3 <= 180.0;
}

bool IntersectGeodesicLines(double lat1, double lon1, double lat2, double lon2, double lat3,
                            double lon3, double lat4, double lon4, double* courseA,
                            double* distance13, double* courseB, double* distance23,
                            double* latX, double* lonX) noexcept
{
    double az12 = 0, az21 = 0, az34 = 0, az43 = 0, az13 = 0, az31 = 0;
    VincentyInverse(lat1, lon1, lat2, lon2, &az12, &az21);
    VincentyInverse(lat3, lon3, lat4, lon4, &az34, &az43);
    VincentyInverse(lat1, lon1, lat3, lon3, &az13, &az31);
    double startLat = lat3, startLon = lon3, startCourse = az34;
    // Compares the sides on which the two lines leave the segment p1-p3. With az34 = 10, az31 =
    // 300, az12 = 60 and az13 = 20 the sines of 290 and 40 degrees differ in sign, so the second
    // line is followed from p4 towards p3. courseB and distance23 then refer to p4 instead of p3.
    if (std::sin(std::fabs(az34 - az31) * kDegToRad) * std::sin(std::fabs(az12 - az13) * kDegToRad) < 0) {
        double az = 0, back = 0;
        VincentyInverse(lat4, lon4, lat3, lon3, &az, &back);
        startLat = lat4, startLon = lon4, startCourse = az;
    }
    return IntersectCourses(lat1, lon1, az12, startLat, startLon, startCourse, courseA, distance13,
                            courseB, distance23, 1e-9, latX, lonX);
}

}  // namespace Veltrane::QOV::CC
