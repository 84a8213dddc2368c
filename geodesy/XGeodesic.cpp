/*
 * Solves the two geodesic problems on an ellipsoid with Vincenty's formulae: distance and azimuths
 * between two points, and the end point for a start, bearing and distance. Both solvers replace
 * latitudes by reduced latitudes, work on an auxiliary sphere, and iterate until the unknown arc
 * or longitude difference settles. They share the series helpers, which turn the geodesic's
 * constant sin(alpha) into corrections for arc length and longitude. The Xfn functions run the
 * same solvers on the shared Earth.
 */
#include "geodesy/XGeodesic.h"

#include <cmath>

namespace Veltrane::QOV {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kThreePi = 9.42477796076938;
// Both iterations stop when the change falls below this (radians).
constexpr double kTolerance = 5e-14;
// Upper limit on rounds of the inverse iteration; reaching it is how that solver recognises points
// it can't handle.
constexpr int kInverseRounds = 1000;
// The direct iteration contracts (by about the factor B < 0.002 per round) and
// settles within a handful of rounds; the cap only guards against a rounding
// cycle between two neighbouring doubles for absurdly long distances.
constexpr int kDirectRounds = 1000;

double Sq(double v) noexcept { return v * v; }

// Vincenty's A and B of the reduced parameter u^2.
void SeriesAB(double cos2Alpha, double a, double bp, double& A, double& B) noexcept
{
    // u2 grows from 0 for a geodesic along the equator to its largest value along a meridian. At 0
    // the series give A = 1 and B = 0, so no arc correction remains; on a WGS 84 meridian u2 is
    // about 0.00674, A about 1.00168 and B about 0.00168.
    const double u2 = cos2Alpha * (a * a - bp * bp) / (bp * bp);
    A = 1.0 + u2 / 16384.0 * (4096.0 + u2 * (-768.0 + u2 * (320.0 - 175.0 * u2)));
    B = u2 / 1024.0 * (256.0 + u2 * (-128.0 + u2 * (74.0 - 47.0 * u2)));
}

// Difference between the arc on the auxiliary sphere and the plain quotient distance / (b * A).
// The inverse solver subtracts it to get a distance, the direct solver adds it to get the arc, so
// the sign must stay the same for both.
double DeltaSigma(double B, double sinSigma, double cosSigma, double cos2SigmaM) noexcept
{
    const double c2 = Sq(cos2SigmaM);
    return B * sinSigma *
           (cos2SigmaM + B / 4.0 *
                             (cosSigma * (-1.0 + 2.0 * c2) -
                              B / 6.0 * cos2SigmaM * (-3.0 + 4.0 * Sq(sinSigma)) * (-3.0 + 4.0 * c2)));
}

// Weight of the longitude correction: 0 along the equator, about 0.00084 along a WGS 84 meridian.
double SeriesC(double f, double cos2Alpha) noexcept
{
    return f / 16.0 * cos2Alpha * (4.0 + f * (4.0 - 3.0 * cos2Alpha));
}

// lambda - L (or L - lambda) of the auxiliary sphere.
double LongitudeTerm(double f, double C, double sinAlpha, double sigma, double sinSigma, double cosSigma,
                     double cos2SigmaM) noexcept
{
    // The factor sinAlpha makes the term vanish on a meridian, where the longitude differences on
    // sphere and ellipsoid agree.
    return (1.0 - C) * f * sinAlpha *
           (sigma + C * sinSigma * (cos2SigmaM + C * cosSigma * (-1.0 + 2.0 * Sq(cos2SigmaM))));
}

// One turn is enough because the callers pass an atan2 result, at most with pi added. The second
// test also catches a tiny negative angle that rounds to exactly 2 pi after the addition, which
// keeps the result below 2 pi.
double ToFullTurn(double az) noexcept
{
    if (az < 0.0) az += kTwoPi;
    if (az >= kTwoPi) az -= kTwoPi;
    return az;
}

}  // namespace

bool XEllipsoidEarth::CalArcDistAndAngle(XAngle lon1, XAngle lat1, XAngle lon2, XAngle lat2, double& dist,
                                         XAngle& fwdAz, XAngle& revAz) const noexcept
{
    const double f = m_f, a = m_a, bp = a * (1.0 - f);
    // L needs no wrapping, since lambda enters the geometry only through sine and cosine. From 179
    // to -179 degrees L is -358 degrees, which acts like 2 degrees and gives the short way east.
    const double L = lon2.rad - lon1.rad;
    const double U1 = std::atan((1.0 - f) * std::tan(lat1.rad));
    const double U2 = std::atan((1.0 - f) * std::tan(lat2.rad));
    const double sinU1 = std::sin(U1), cosU1 = std::cos(U1);
    const double sinU2 = std::sin(U2), cosU2 = std::cos(U2);

    double lambda = L;
    double sinLambda = 0.0, cosLambda = 0.0, sinSigma = 0.0, cosSigma = 0.0, sigma = 0.0;
    double cos2Alpha = 0.0, cos2SigmaM = 0.0;
    for (int left = kInverseRounds;;) {
        sinLambda = std::sin(lambda);
        cosLambda = std::cos(lambda);
        sinSigma = std::sqrt(Sq(cosU2 * sinLambda) + Sq(cosU1 * sinU2 - sinU1 * cosU2 * cosLambda));
        if (sinSigma == 0.0) return false;  // coincident (or exactly antipodal)
        cosSigma = sinU1 * sinU2 + cosU1 * cosU2 * cosLambda;
        if (cosSigma == 0.0) return false;
        sigma = std::atan2(sinSigma, cosSigma);
        // Dividing is possible only because a zero sinSigma has already returned above.
        const double sinAlpha = cosU1 * cosU2 * sinLambda / sinSigma;
        cos2Alpha = 1.0 - Sq(sinAlpha);
        // Along the equator cos^2(alpha) is 0 and the mid-point term vanishes.
        cos2SigmaM = cos2Alpha != 0.0 ? cosSigma - 2.0 * sinU1 * sinU2 / cos2Alpha : 0.0;
        const double C = SeriesC(f, cos2Alpha);
        // Fixed-point step for lambda. On the equator C is 0 and sigma equals lambda for a short
        // eastward path, so it settles at L / (1 - f); the distance bp * lambda is then a * L,
        // about 111319.5 m for one degree on WGS 84.
        const double next = L + LongitudeTerm(f, C, sinAlpha, sigma, sinSigma, cosSigma, cos2SigmaM);
        // A not-a-number never passes this test, so such input runs to the cap and returns false.
        if (std::fabs(next - lambda) < kTolerance) break;
        if (--left <= 0) return false;  // nearly antipodal points end here
        lambda = next;
    }

    double A = 0.0, B = 0.0;
    SeriesAB(cos2Alpha, a, bp, A, B);
    // The outputs are first written here, after every failing return, so a false result leaves
    // them as they were.
    dist = bp * A * (sigma - DeltaSigma(B, sinSigma, cosSigma, cos2SigmaM));
    fwdAz = XAngle(ToFullTurn(std::atan2(cosU2 * sinLambda, cosU1 * sinU2 - sinU1 * cosU2 * cosLambda)));
    // The atan2 gives the direction of travel at point 2; adding pi turns it back toward point 1.
    // Going due east along the equator, it is 90 degrees and revAz becomes 270.
    revAz = XAngle(ToFullTurn(std::atan2(cosU1 * sinLambda, cosU1 * sinU2 * cosLambda - sinU1 * cosU2) + kPi));
    return true;
}

XAngle XEllipsoidEarth::CalcPosByBearingAndDist(XAngle lon1, XAngle lat1, XAngle bearing, double dist,
                                                XAngle& lon2, XAngle& lat2) const noexcept
{
    const double f = m_f, a = m_a, bp = a * (1.0 - f);
    const double sinAlpha1 = std::sin(bearing.rad), cosAlpha1 = std::cos(bearing.rad);
    const double tanU1 = (1.0 - f) * std::tan(lat1.rad);
    // Cosine and sine of the reduced latitude come from its tangent alone; the cosine is positive,
    // as a latitude requires.
    const double cosU1 = 1.0 / std::sqrt(1.0 + Sq(tanU1));
    const double sinU1 = tanU1 * cosU1;
    const double sigma1 = std::atan2(tanU1, cosAlpha1);
    const double sinAlpha = cosU1 * sinAlpha1;
    const double cos2Alpha = 1.0 - Sq(sinAlpha);
    double A = 0.0, B = 0.0;
    SeriesAB(cos2Alpha, a, bp, A, B);

    // First estimate of the arc, without the correction. For a distance of 0 it stays 0, and the
    // start point and its bearing come back, up to rounding.
    const double sigma0 = dist / (bp * A);
    double sigma = sigma0, prev = kTwoPi;
    double cos2SigmaM = 0.0, sinSigma = 0.0, cosSigma = 0.0;
    // A not-a-number difference ends the loop as well.
    for (int round = 0; round < kDirectRounds && std::fabs(sigma - prev) > kTolerance; ++round) {
        cos2SigmaM = std::cos(2.0 * sigma1 + sigma);
        sinSigma = std::sin(sigma);
        cosSigma = std::cos(sigma);
        prev = sigma;
        sigma = sigma0 + DeltaSigma(B, sinSigma, cosSigma, cos2SigmaM);
    }

    // Used twice: its square goes into the latitude, its negative into the final azimuth.
    const double tmp = sinU1 * sinSigma - cosU1 * cosSigma * cosAlpha1;
    lat2 = XAngle(std::atan2(sinU1 * cosSigma + cosU1 * sinSigma * cosAlpha1,
                             (1.0 - f) * std::sqrt(Sq(sinAlpha) + Sq(tmp))));
    const double lambda = std::atan2(sinSigma * sinAlpha1, cosU1 * cosSigma - sinU1 * sinSigma * cosAlpha1);
    const double C = SeriesC(f, cos2Alpha);
    const double L = lambda - LongitudeTerm(f, C, sinAlpha, sigma, sinSigma, cosSigma, cos2SigmaM);
    // Into [-pi, pi): floor, not truncation, so that start longitudes far
    // below -pi wrap as well.
    const double x = lon1.rad + L + kThreePi;
    // For lon1 + L = 3.5, x is about 12.925, which holds two full turns; removing them and pi
    // leaves about -2.783, the same meridian as 3.5.
    lon2 = XAngle(x - kTwoPi * std::floor(x / kTwoPi) - kPi);
    // This azimuth lies between -pi and pi, unlike those of the inverse solver: due west is -pi/2
    // here and 3 pi/2 there.
    return XAngle(std::atan2(sinAlpha, -tmp));
}

namespace Xfn {

bool CalArcDistAndAngle(XAngle lon1, XAngle lat1, XAngle lon2, XAngle lat2, double& dist, XAngle& fwdAz,
                        XAngle& revAz) noexcept
{
    return m_earth.CalArcDistAndAngle(lon1, lat1, lon2, lat2, dist, fwdAz, revAz);
}

XAngle CalcPosByBearingAndDist(XAngle lon1, XAngle lat1, XAngle bearing, double dist, XAngle& lon2,
                               XAngle& lat2) noexcept
{
    return m_earth.CalcPosByBearingAndDist(lon1, lat1, bearing, dist, lon2, lat2);
}

}  // namespace Xfn

}  // namespace Veltrane::QOV
