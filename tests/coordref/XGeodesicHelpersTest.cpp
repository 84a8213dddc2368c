/*
 * Checks ellipsoid distances, chords, Vincenty's two problems and course intersections against
 * GeographicLib and a few hand-computed cases. Random points come from generators with fixed
 * seeds, so a failing case can be repeated. The reference object must be built on the ellipsoid of
 * the function under test: kPartF for distances and chords, kVincentyF for Vincenty and the
 * intersections. Angles are compared through AngleDiff, and near the poles PoleAllowance widens
 * the limit. Failures have a contract of their own, a marker value or false, which the edge case
 * tests check together with outputs that must stay untouched.
 */
#include "coordref/XGeodesicHelpers.h"

#include <GeographicLib/Geocentric.hpp>
#include <GeographicLib/Geodesic.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace Veltrane::QOV::CC {
namespace {

constexpr double kA = 6378137.0;
constexpr double kPartF = 0.003352810665;  // the flattening the unit helpers pass
// Passed to GeographicLib alone: the Vincenty and intersection functions take no ellipsoid
// argument, so this value has to follow the one they use internally.
constexpr double kVincentyF = (6378137.0 - 6356752.3142) / 6378137.0;
constexpr double kPi = 3.141592653589793;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Signed difference in degrees, brought into the range above -180 up to and including 180.
// Directions of 359 and 1 differ by -2 this way and not by 358.
double AngleDiff(double a, double b)
{
    // fmod keeps the sign of its first operand, so the remainder can lie on either side of zero
    // and both corrections below are needed.
    double d = std::fmod(a - b, 360.0);
    if (d > 180) d -= 360;
    if (d <= -180) d += 360;
    return d;
}

// Spreads points evenly over the sphere by drawing the sine of the latitude; drawing the latitude
// itself would crowd them at the poles. A draw of 0.5 gives latitude 30.
void RandomPoint(std::mt19937_64& rng, double& lat, double& lon)
{
    std::uniform_real_distribution<double> lonD(-180.0, 180.0), zD(-1.0, 1.0);
    lon = lonD(rng);
    lat = std::asin(zD(rng)) * 180 / kPi;
}

TEST(GeodesicHelpers, EllipsoidDistanceEdgeCases)
{
    const double equator = 2 * std::acos(-1.0) * kA;
    // A tolerance of 0 demands the exact value, which suits the refused inputs: out of range and
    // NaN return 0, just like equal points. On the equator from -100 to 100 the shorter way round
    // counts, 160 degrees and not 200.
    struct Case { const char* label; double lat1, lon1, lat2, lon2, expected, tol; };
    const Case cases[] = {
        {"latitude 91", 91, 0, 0, 1, 0, 0},
        {"longitude 181", 0, 181, 0, 1, 0, 0},
        {"NaN", kNaN, 0, 0, 1, 0, 0},
        {"equal points", 12, 34, 12, 34, 0, 0},
        {"equator 10 degrees", 0, 0, 0, 10, equator * 10 / 360, 1e-6},
        {"equator 200 degrees", 0, -100, 0, 100, equator * 160 / 360, 1e-6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_NEAR(GetEllipsoidDistance(c.lat1, c.lon1, c.lat2, c.lon2, kA, kPartF), c.expected,
                    c.tol);
    }
    // Along a meridian the sign follows the direction.
    EXPECT_LT(GetEllipsoidDistance(10, 5, 0, 5, kA, kPartF), 0);
    EXPECT_GT(GetEllipsoidDistance(0, 5, 90, 5, kA, kPartF), 0);
}

TEST(GeodesicHelpers, EllipsoidDistanceMatchesGeographicLib)
{
    const GeographicLib::Geodesic geod(kA, kPartF);
    std::mt19937_64 rng(44);
    double worst = 0, worstArc = 0;
    for (int i = 0; i < 10000; ++i) {
        double lat1, lon1, lat2, lon2;
        RandomPoint(rng, lat1, lon1);
        RandomPoint(rng, lat2, lon2);
        // Close to the antipode the iteration may not converge, so such pairs are left to
        // EllipsoidDistanceEndsOnAntipodes.
        if (std::fabs(AngleDiff(lon2, lon1)) > 170) continue;  // nearly antipodal: no settling
        double s12 = 0;
        geod.Inverse(lat1, lon1, lat2, lon2, s12);
        worst = std::max(worst, std::fabs(GetEllipsoidDistance(lat1, lon1, lat2, lon2, kA, kPartF) - s12));
        // Meridian arcs, signed.
        geod.Inverse(lat1, lon1, lat2, lon1, s12);
        const double arc = GetEllipsoidDistance(lat1, lon1, lat2, lon1, kA, kPartF);
        // GeographicLib returns lengths without a sign, so the magnitude is compared here and the
        // sign separately below: negative when point 2 lies south of point 1.
        worstArc = std::max(worstArc, std::fabs(std::fabs(arc) - s12));
        EXPECT_EQ(arc < 0, lat2 < lat1);
    }
    // One millimetre for general pairs, a hundredth of that for arcs along a meridian.
    EXPECT_LT(worst, 1e-3);
    EXPECT_LT(worstArc, 1e-5);
    RecordProperty("worst_general_m", std::to_string(worst));
    RecordProperty("worst_meridian_m", std::to_string(worstArc));
}

TEST(GeodesicHelpers, EllipsoidDistanceEndsOnAntipodes)
{
    const double d = GetEllipsoidDistance(0.5, 0, -0.5, 179.7, kA, kPartF);
    // For nearly opposite points either outcome is accepted. What counts is that the call returns
    // and does not hand out NaN.
    EXPECT_TRUE(d == kGeodesicFailure || std::isfinite(d));
}

TEST(GeodesicHelpers, ChordMatchesGeocentric)
{
    const GeographicLib::Geocentric earth(kA, kPartF);
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> hD(-500.0, 9000.0);
    double worst = 0;
    for (int i = 0; i < 10000; ++i) {
        double lat1, lon1, lat2, lon2;
        RandomPoint(rng, lat1, lon1);
        RandomPoint(rng, lat2, lon2);
        const double h1 = hD(rng), h2 = hD(rng);
        // The chord converts angles with 0.01745329252; feed the peer the same angles.
        const double s = 0.01745329252 / (kPi / 180);
        double x1, y1, z1, x2, y2, z2;
        earth.Forward(lat1 * s, lon1 * s, h1, x1, y1, z1);
        earth.Forward(lat2 * s, lon2 * s, h2, x2, y2, z2);
        const double ref = std::hypot(x1 - x2, y1 - y2, z1 - z2);
        worst = std::max(worst, std::fabs(GetChordDistance(lat1, lon1, h1, lat2, lon2, h2, kA, kPartF) - ref));
    }
    EXPECT_LT(worst, 1e-4);
}

// How far an azimuth or a longitude may move (degrees) at latitude lat when a
// point is off by `metres`: the meridians converge toward the poles.
double PoleAllowance(double metres, double lat)
{
    // Metres divided by the radius of the parallel at that latitude. One metre is about 9e-6
    // degrees on the equator and twice that at latitude 60, where the parallel is half as long.
    return metres / (kA * std::cos(lat * kPi / 180)) * 180 / kPi;
}

// Vincenty's series are truncated in the flattening: the azimuth error grows
// toward the antipode, so 1e-9 degrees holds up to 155 degrees of arc and
// 1e-7 beyond; distances stay within 0.1 mm.
TEST(GeodesicHelpers, VincentyMatchesGeographicLib)
{
    const GeographicLib::Geodesic geod(kA, kVincentyF);
    std::mt19937_64 rng(2026);
    // 19000 km stays short of half the way round the globe, about 20004 km, so the direct problem
    // does not run past the antipode.
    std::uniform_real_distribution<double> azD(-180.0, 180.0), sD(0.0, 19000000.0);
    double worstS = 0, worstAz = 0, worstPos = 0;
    int compared = 0;
    for (int i = 0; i < 10000; ++i) {
        double lat1, lon1, lat2, lon2;
        RandomPoint(rng, lat1, lon1);
        RandomPoint(rng, lat2, lon2);
        double s12, azi1, azi2;
        // The return value is the length of the arc in degrees. It tells how near the pair is to
        // being antipodal, and the tolerances below depend on it.
        const double a12 = geod.Inverse(lat1, lon1, lat2, lon2, s12, azi1, azi2);
        double az12 = -1, az21 = -1;
        const double s = VincentyInverse(lat1, lon1, lat2, lon2, &az12, &az21);
        if (s == kGeodesicFailure) {
            EXPECT_GT(a12, 170) << "only nearly antipodal pairs may fail";
            // The start value of -1 is no possible azimuth, so finding it again proves that a
            // failure does not write the outputs.
            EXPECT_EQ(az12, -1);
            continue;
        }
        ++compared;
        const double ds = std::fabs(s - s12);
        worstS = std::max(worstS, ds);
        EXPECT_GE(az12, 0);
        EXPECT_LT(az12, 360);
        EXPECT_GE(az21, 0);
        EXPECT_LT(az21, 360);
        const double azTol = a12 > 155 ? 1e-7 : 1e-9;
        // The part of the azimuth error that the distance error explains is taken off first, so a
        // point close to a pole is not judged by the equator's standard. The result may be
        // negative, which simply passes.
        const double err1 = std::fabs(AngleDiff(az12, azi1)) - PoleAllowance(ds, lat1);
        // The azimuth at point 2 back to point 1 is GeographicLib's forward azimuth plus 180.
        const double err2 = std::fabs(AngleDiff(az21, azi2 + 180)) - PoleAllowance(ds, lat2);
        EXPECT_LT(err1, azTol) << lat1 << " " << lon1 << " " << lat2 << " " << lon2;
        EXPECT_LT(err2, azTol) << lat1 << " " << lon1 << " " << lat2 << " " << lon2;
        if (a12 <= 155) worstAz = std::max({worstAz, err1, err2});

        const double az = azD(rng), dist = sD(rng);
        double latG, lonG, aziG;
        const double arc = geod.Direct(lat1, lon1, az, dist, latG, lonG, aziG);
        double latV = 0, lonV = 0;
        const double endAz = VincentyDirect(lat1, lon1, az, dist, &latV, &lonV);
        const double posTol = arc > 155 ? 1e-7 : 1e-9;
        // Latitude needs no pole allowance, since a degree along a meridian keeps nearly the same
        // length everywhere. Longitude and end azimuth get one for 0.1 mm.
        EXPECT_NEAR(latV, latG, posTol);
        EXPECT_LT(std::fabs(AngleDiff(lonV, lonG)) - PoleAllowance(1e-4, latG), posTol);
        EXPECT_GE(lonV, -180);
        EXPECT_LT(lonV, 180);
        EXPECT_LT(std::fabs(AngleDiff(endAz, aziG)) - PoleAllowance(1e-4, latG), posTol * 10);
        if (arc <= 155) worstPos = std::max(worstPos, std::fabs(latV - latG));
    }
    // Limits how many pairs may be skipped as failures, fewer than 100 of the 10000.
    EXPECT_GT(compared, 9900);
    EXPECT_LT(worstS, 1e-4);
    RecordProperty("worst_inverse_m", std::to_string(worstS));
    RecordProperty("worst_azimuth_deg", std::to_string(worstAz));
    RecordProperty("worst_direct_lat_deg", std::to_string(worstPos));
}

TEST(GeodesicHelpers, VincentyEdgeCases)
{
    double az1 = -7, az2 = -7;
    // Equal points have no direction: the distance is 0, a success, and the azimuths keep their
    // old values. Callers must not read them after a 0.
    EXPECT_EQ(VincentyInverse(0, 0, 0, 0, &az1, &az2), 0);
    EXPECT_EQ(az1, -7);
    EXPECT_EQ(az2, -7);

    double lat = 0, lon = 0;
    const double end = VincentyDirect(0, 179.9, 90, 50000, &lat, &lon);
    EXPECT_NEAR(lat, 0, 1e-12);
    // 50 km along the equator is 0.4492 degrees, so 179.9 becomes 180.3492, which has to wrap to
    // -179.6508.
    EXPECT_NEAR(lon, -179.6508, 5e-5);
    EXPECT_NEAR(end, 90, 1e-9);

    // A full circuit along a meridian iterates and comes back to the start.
    const double circuit = 2 * kPi * 6356752.3142 * 1.0016767;  // about the first sigma 2 pi
    VincentyDirect(10, 20, 0, circuit, &lat, &lon);
    EXPECT_TRUE(std::isfinite(lat) && std::isfinite(lon));

    // NaN in every argument ends cleanly.
    const double args[4] = {10, 20, 30, 1000};
    for (int i = 0; i < 4; ++i) {
        // One argument at a time is replaced, so each has to be handled by itself. The direct
        // solution merely has to return, the inverse must report failure without touching the
        // azimuth, and the distance gives 0.
        double a[4] = {args[0], args[1], args[2], args[3]};
        a[i] = kNaN;
        VincentyDirect(a[0], a[1], a[2], a[3], &lat, &lon);
        double b[4] = {10, 20, 30, 40};
        b[i] = kNaN;
        az1 = -7;
        EXPECT_EQ(VincentyInverse(b[0], b[1], b[2], b[3], &az1, &az2), kGeodesicFailure);
        EXPECT_EQ(az1, -7);
        EXPECT_EQ(GetEllipsoidDistance(b[0], b[1], b[2], b[3], kA, kPartF), 0);
    }
    // Antipodal pair.
    az1 = -7;
    const double s = VincentyInverse(0, 0, 0.0000001, 179.9999, &az1, &az2);
    EXPECT_TRUE(s == kGeodesicFailure || s > 2e7);
}

TEST(GeodesicHelpers, SmallHelpers)
{
    // The smallest positive normal double, which FindLinearRoot returns when there is no root:
    // equal x values or a flat line away from zero.
    const double tiny = 2.2250738585072014e-308;
    EXPECT_EQ(FindLinearRoot(1, 1, 2, 3), tiny);
    // A line that is zero throughout has a root everywhere; the first x is returned.
    EXPECT_EQ(FindLinearRoot(1, 2, 0, 0), 1);
    EXPECT_EQ(FindLinearRoot(1, 2, 1, 1), tiny);
    // The x values come first, then the y values: the line through (0, -1) and (2, 1) crosses zero
    // at 1.
    EXPECT_DOUBLE_EQ(FindLinearRoot(0, 2, -1, 1), 1);
    EXPECT_NEAR(SignedAzimuthDifference(0.1, 2 * kPi - 0.1), 0.2, 1e-12);
    // Half a turn comes out negative here, the opposite of AngleDiff above, which keeps +180.
    EXPECT_NEAR(SignedAzimuthDifference(kPi, 0), -kPi, 1e-12);
    EXPECT_DOUBLE_EQ(ModPositive(-1, 360), 359);
    EXPECT_DOUBLE_EQ(ModPositive(725, 360), 5);
}

// Does (lat, lon) lie on the geodesic from (lat0, lon0) with azimuth course?
double OffCourse(const GeographicLib::Geodesic& geod, double lat0, double lon0, double course,
                 double lat, double lon)
{
    double s, azi1, azi2;
    geod.Inverse(lat0, lon0, lat, lon, s, azi1, azi2);
    // Below a micrometre the azimuth between the points is meaningless, so the point counts as
    // lying on the course.
    return s < 1e-6 ? 0 : std::fabs(AngleDiff(azi1, course));
}

TEST(GeodesicHelpers, IntersectCourses)
{
    const GeographicLib::Geodesic geod(kA, kVincentyF);
    struct Case { const char* label; double lat1, lon1, c1, lat2, lon2, c2, lat, lon; };
    // A geodesic that starts due west at latitude 10 bends toward the equator, so it meets the
    // zero meridian at 9.8501 and not at 10. The diagonals mirror each other, which puts their
    // crossing halfway, at longitude 5.
    const Case cases[] = {
        {"meridian and westward", 0, 0, 0, 10, 10, 270, 9.8501, 0},
        {"two diagonals", 0, 0, 45, 0, 10, 315, 5.0144, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        double cA = -1, d13 = 0, cB = -1, d23 = 0, lat = 0, lon = 0;
        ASSERT_TRUE(IntersectCourses(c.lat1, c.lon1, c.c1, c.lat2, c.lon2, c.c2, &cA, &d13, &cB,
                                     &d23, 1e-9, &lat, &lon));
        EXPECT_NEAR(lat, c.lat, 1e-4);
        EXPECT_NEAR(lon, c.lon, 1e-4);
        EXPECT_EQ(cA, c.c1);
        EXPECT_EQ(cB, c.c2);
        EXPECT_LT(OffCourse(geod, c.lat1, c.lon1, c.c1, lat, lon), 1e-8);
        EXPECT_LT(OffCourse(geod, c.lat2, c.lon2, c.c2, lat, lon), 1e-8);
        double s;
        geod.Inverse(c.lat1, c.lon1, lat, lon, s);
        EXPECT_NEAR(d13, s, 1e-3);
        geod.Inverse(c.lat2, c.lon2, lat, lon, s);
        EXPECT_NEAR(d23, s, 1e-3);
    }
    // Course 2 straight back at point 1.
    double cA, d13, cB, d23, lat = -1, lon = -1;
    double az12, az21;
    VincentyInverse(0, 0, 10, 10, &az12, &az21);
    // The course back to point 1 is taken from the inverse solution, so the second course runs
    // exactly through the start of the first. That is refused, and the position stays as it was.
    EXPECT_FALSE(IntersectCourses(0, 0, 0, 10, 10, az21, &cA, &d13, &cB, &d23, 1e-9, &lat, &lon));
    EXPECT_EQ(lat, -1);
    // Parallel courses on the equator: no spherical triangle.
    EXPECT_FALSE(IntersectCourses(0, 0, 90, 0, 10, 90, &cA, &d13, &cB, &d23, 1e-9, &lat, &lon));
    // NaN ends cleanly with false.
    EXPECT_FALSE(IntersectCourses(kNaN, 0, 0, 10, 10, 270, &cA, &d13, &cB, &d23, 1e-9, &lat, &lon));
    EXPECT_FALSE(IntersectCourses(0, 0, kNaN, 10, 10, 270, &cA, &d13, &cB, &d23, 1e-9, &lat, &lon));
}

TEST(GeodesicHelpers, EstimateEndsCleanly)
{
    double lat = 123, lon = 456;
    EXPECT_FALSE(EstimateCourseIntersection(0, 0, 10, 10, kNaN, 270, &lat, &lon));
    EXPECT_FALSE(EstimateCourseIntersection(0, 0, kNaN, 10, 0, 270, &lat, &lon));
    EXPECT_EQ(lat, 123);
    EXPECT_EQ(lon, 456);
    EXPECT_TRUE(EstimateCourseIntersection(0, 0, 10, 10, 0, 270, &lat, &lon));
    // A wide tolerance, since this is a first estimate; IntersectCourses is held to 1e-4 degrees
    // for the same crossing.
    EXPECT_NEAR(lat, 9.85, 0.2);
    // Any courses: false, or a finite point.
    for (double c1 = 0; c1 < 360; c1 += 7.5)
        for (double c2 = 0; c2 < 360; c2 += 7.5)
            if (EstimateCourseIntersection(5, 5, 20, -30, c1, c2, &lat, &lon))
                EXPECT_TRUE(std::isfinite(lat) && std::isfinite(lon));
}

TEST(GeodesicHelpers, IntersectionsOfRandomLinesLieOnBoth)
{
    const GeographicLib::Geodesic geod(kA, kVincentyF);
    std::mt19937_64 rng(99);
    // Offsets of at most 8 degrees keep the four points close together, and the latitudes stay
    // within 66 degrees, well away from the poles.
    std::uniform_real_distribution<double> latD(-50, 50), lonD(-60, 60), offD(-8, 8);
    int found = 0;
    for (int i = 0; i < 300; ++i) {
        const double lat1 = latD(rng), lon1 = lonD(rng);
        const double lat2 = lat1 + offD(rng), lon2 = lon1 + offD(rng);
        const double lat3 = lat1 + offD(rng), lon3 = lon1 + offD(rng);
        const double lat4 = lat3 + offD(rng), lon4 = lon3 + offD(rng);
        double cA, d13, cB, d23, lat, lon;
        if (!IntersectGeodesicLines(lat1, lon1, lat2, lon2, lat3, lon3, lat4, lon4, &cA, &d13, &cB,
                                    &d23, &lat, &lon))
            continue;
        double az12, az21, az34, az43;
        // The courses are computed afresh from the end points, so the check does not rely on the
        // cA and cB returned by the function under test.
        VincentyInverse(lat1, lon1, lat2, lon2, &az12, &az21);
        VincentyInverse(lat3, lon3, lat4, lon4, &az34, &az43);
        double s, a1, a2;
        geod.Inverse(lat1, lon1, lat, lon, s, a1, a2);
        if (s > 1e7) continue;  // the far crossing: courses meet again across the globe
        ++found;
        // The lines are treated as running on in both directions. A crossing behind point 1 is
        // seen at the opposite azimuth, so a deviation of 180 degrees counts as 0.
        const double off1 = std::min(OffCourse(geod, lat1, lon1, az12, lat, lon),
                                     std::fabs(180 - OffCourse(geod, lat1, lon1, az12, lat, lon)));
        const double off3 = std::min(OffCourse(geod, lat3, lon3, az34, lat, lon),
                                     std::fabs(180 - OffCourse(geod, lat3, lon3, az34, lat, lon)));
        const double off4 = std::min(OffCourse(geod, lat4, lon4, az43, lat, lon),
                                     std::fabs(180 - OffCourse(geod, lat4, lon4, az43, lat, lon)));
        EXPECT_LT(off1, 1e-8) << i;
        // The second line is checked from both of its ends and the better result counts: with a
        // crossing very near one end, a tiny offset already turns the azimuth from there by far
        // more than 1e-8 degrees.
        EXPECT_LT(std::min(off3, off4), 1e-8) << i;
    }
    // Lines without a crossing and far crossings are skipped, so a minimum is needed to show that
    // enough pairs were really checked.
    EXPECT_GT(found, 100);
}

}  // namespace
}  // namespace Veltrane::QOV::CC
