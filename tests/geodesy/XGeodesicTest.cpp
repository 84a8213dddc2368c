#include "geodesy/XGeodesic.h"

#include <GeographicLib/Geodesic.hpp>
#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <random>
#include <string>

namespace Veltrane::QOV {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kDeg = 0.017453292519943295;
constexpr double kWgsA = 6378137.0;

XAngle Deg(double d) { return XAngle::FromDegree(d); }

// Difference of two angles in degrees, brought into (-180, 180].
double DegDiff(double a, double b)
{
    double d = std::fmod(a - b, 360.0);
    if (d > 180.0) d -= 360.0;
    if (d <= -180.0) d += 360.0;
    return d;
}

std::string Sci(double v)
{
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::scientific, 3);
    return std::string(buf, r.ptr);
}

// A point uniformly distributed on the sphere (degrees).
void RandomPoint(std::mt19937_64& rng, double& lon, double& lat)
{
    std::uniform_real_distribution<double> lonD(-180.0, 180.0), zD(-1.0, 1.0);
    lon = lonD(rng);
    lat = std::asin(zD(rng)) / kDeg;
}

// Spherical angle between two points (degrees).
double CentralAngle(double lon1, double lat1, double lon2, double lat2)
{
    const double c = std::sin(lat1 * kDeg) * std::sin(lat2 * kDeg) +
                     std::cos(lat1 * kDeg) * std::cos(lat2 * kDeg) * std::cos((lon2 - lon1) * kDeg);
    return std::acos(std::fmax(-1.0, std::fmin(1.0, c))) / kDeg;
}

// ---------------------------------------------------------------------------
// Inverse

TEST(XGeodesic, CoincidentPointsFailWithOutputsUntouched)
{
    double dist = -1;
    XAngle fwd(7), rev(8);
    EXPECT_FALSE(Xfn::CalArcDistAndAngle(Deg(10), Deg(20), Deg(10), Deg(20), dist, fwd, rev));
    EXPECT_EQ(dist, -1);
    EXPECT_EQ(fwd.rad, 7);
    EXPECT_EQ(rev.rad, 8);
}

TEST(XGeodesic, InverseFixedCases)
{
    struct Case {
        const char* label;
        double lon1, lat1, lon2, lat2;
        double dist, fwd, rev;  // metres, radians
        double distTol;
    };
    const Case kCases[] = {
        {"meridian one degree", 0, 0, 0, 1, 110574.0, 0.0, kPi, 1.0},
        // cos^2(alpha) = 0: the mid-point term is 0 and lambda settles at L / (1 - f).
        {"equator quarter", 0, 0, 90, 0, kWgsA * kPi / 2, kPi / 2, 3 * kPi / 2, 1e-6},
        {"equator westward", 10, 0, -20, 0, kWgsA * 30 * kDeg, 3 * kPi / 2, kPi / 2, 1e-6},
        {"due south", 5, 40, 5, -30, 0, kPi, 0.0, -1},
    };
    const GeographicLib::Geodesic ref(Xfn::m_earth.a(), Xfn::m_earth.f());
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        double dist = 0;
        XAngle fwd, rev;
        ASSERT_TRUE(Xfn::CalArcDistAndAngle(Deg(c.lon1), Deg(c.lat1), Deg(c.lon2), Deg(c.lat2), dist, fwd, rev));
        double s12 = 0, azi1 = 0, azi2 = 0;
        ref.Inverse(c.lat1, c.lon1, c.lat2, c.lon2, s12, azi1, azi2);
        EXPECT_NEAR(dist, s12, 1e-4);
        if (c.distTol > 0) {
            EXPECT_NEAR(dist, c.dist, c.distTol);
        }
        EXPECT_NEAR(fwd.rad, c.fwd, 1e-12);
        EXPECT_NEAR(rev.rad, c.rev, 1e-12);
        EXPECT_GE(fwd.rad, 0.0);
        EXPECT_LT(fwd.rad, 2 * kPi);
        EXPECT_GE(rev.rad, 0.0);
        EXPECT_LT(rev.rad, 2 * kPi);
    }
}

// Vincenty's iteration does not settle between nearly antipodal points: the
// call must give up after its 1000 rounds, untouched outputs and no hang.
TEST(XGeodesic, NearlyAntipodalPairsFailCleanly)
{
    struct Case {
        const char* label;
        double lon1, lat1, lon2, lat2;
    };
    constexpr Case kCases[] = {
        {"equator", 0, 0, 179.7, 0.3},
        {"equator closer", 0, 0, 179.9, 0.05},
        {"mid latitude", 20, 30, -160.2, -29.9},
        {"exactly antipodal on the equator", 0, 0, 180, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        double dist = -1;
        XAngle fwd(7), rev(8);
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = Xfn::CalArcDistAndAngle(Deg(c.lon1), Deg(c.lat1), Deg(c.lon2), Deg(c.lat2), dist, fwd, rev);
        const auto spent = std::chrono::steady_clock::now() - t0;
        EXPECT_FALSE(ok);
        EXPECT_EQ(dist, -1);
        EXPECT_EQ(fwd.rad, 7);
        EXPECT_EQ(rev.rad, 8);
        EXPECT_LT(spent, std::chrono::seconds(5));  // 1000 rounds, not forever
    }
}

// How far an azimuth may move (degrees) at a point of latitude lat when the
// point itself is off by `metres`: the meridians converge toward the poles.
double PoleAllowance(double metres, double lat) { return metres / (kWgsA * std::cos(lat * kDeg)) / kDeg; }

// Against GeographicLib's Geodesic on the same axes. Vincenty's series are
// truncated in the flattening: their azimuth error grows toward the antipode
// (about 5e-10 degrees at 150 degrees of arc, 2e-9 at 165, 4e-8 at 179), so
// the 1e-9 degree bound is held up to 155 degrees of arc and a looser one
// beyond; distances stay within 0.1 mm throughout.
TEST(XGeodesic, InverseAgreesWithGeographicLib)
{
    const GeographicLib::Geodesic ref(Xfn::m_earth.a(), Xfn::m_earth.f());
    struct Band {
        const char* label;
        double minArc, maxArc;  // degrees of arc, spherical
        double azTol;           // degrees
    };
    constexpr Band kBands[] = {{"up to 155 degrees", 0.0, 155.0, 1e-9}, {"155 to 179 degrees", 155.0, 179.0, 1e-7}};
    std::mt19937_64 rng(105);
    for (const Band& band : kBands) {
        SCOPED_TRACE(band.label);
        double worstDist = 0, worstAz = 0;
        for (int pairs = 0; pairs < 10000;) {
            double lon1 = 0, lat1 = 0, lon2 = 0, lat2 = 0;
            RandomPoint(rng, lon1, lat1);
            RandomPoint(rng, lon2, lat2);
            const double arc = CentralAngle(lon1, lat1, lon2, lat2);
            if (arc < band.minArc || arc > band.maxArc) continue;
            ++pairs;
            double dist = 0;
            XAngle fwd, rev;
            ASSERT_TRUE(Xfn::CalArcDistAndAngle(Deg(lon1), Deg(lat1), Deg(lon2), Deg(lat2), dist, fwd, rev))
                << lon1 << " " << lat1 << " " << lon2 << " " << lat2;
            double s12 = 0, azi1 = 0, azi2 = 0;
            ref.Inverse(lat1, lon1, lat2, lon2, s12, azi1, azi2);
            const double dd = std::fabs(dist - s12);
            worstDist = std::max(worstDist, dd);
            worstAz = std::max({worstAz, std::fabs(DegDiff(fwd.deg(), azi1)) - PoleAllowance(dd, lat1),
                                std::fabs(DegDiff(rev.deg(), azi2 + 180.0)) - PoleAllowance(dd, lat2)});
        }
        EXPECT_LT(worstDist, 1e-4);
        EXPECT_LT(worstAz, band.azTol);
        RecordProperty(std::string("worst_distance_m ") + band.label, Sci(worstDist));
        RecordProperty(std::string("worst_azimuth_deg ") + band.label, Sci(worstAz));
    }
}

// ---------------------------------------------------------------------------
// Direct

TEST(XGeodesic, DirectOfZeroDistanceIsTheStart)
{
    struct Case {
        const char* label;
        double lon, lat, bearing;  // degrees
        double lonOut, bearingOut;
    };
    constexpr Case kCases[] = {
        {"plain", 127, 37.5, 45, 127, 45},
        {"west", -100, -20, 300, -100, -60},
        {"lon 180 wraps to -180", 180, 10, 90, -180, 90},
        {"bearing 180", 0, 0, 180, 0, 180},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        XAngle lon2, lat2;
        const XAngle az = Xfn::CalcPosByBearingAndDist(Deg(c.lon), Deg(c.lat), Deg(c.bearing), 0.0, lon2, lat2);
        EXPECT_NEAR(lon2.deg(), c.lonOut, 1e-12);
        EXPECT_NEAR(lat2.deg(), c.lat, 1e-12);
        EXPECT_NEAR(az.deg(), c.bearingOut, 1e-12);
        EXPECT_GE(lon2.rad, -kPi);
        EXPECT_LT(lon2.rad, kPi);
    }
}

// The longitude is wrapped with floor: start longitudes below -2 pi (stored
// unnormalised) land in [-pi, pi) as well; for the rest nothing changes.
TEST(XGeodesic, DirectWrapsAnyStartLongitude)
{
    struct Case {
        const char* label;
        double lon;  // degrees
        double expect;
    };
    constexpr Case kCases[] = {
        {"near +180 going east", 179.9, -179.9},
        {"ordinary", 10.0, 10.2},
        {"one turn up", 370.0, 10.2},
        {"one turn down", -350.0, 10.2},
        {"below -2 pi", -710.0, 10.2},
        {"far below", -3610.0, 0.2 - 10.0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        XAngle lon2, lat2;
        // About 0.2 degrees of longitude due east along the equator.
        Xfn::CalcPosByBearingAndDist(Deg(c.lon), Deg(0), Deg(90), kWgsA * 0.2 * kDeg, lon2, lat2);
        EXPECT_GE(lon2.rad, -kPi);
        EXPECT_LT(lon2.rad, kPi);
        EXPECT_NEAR(DegDiff(lon2.deg(), c.expect), 0.0, 1e-3);
        EXPECT_NEAR(lon2.deg(), c.expect, 1e-3);
    }
}

TEST(XGeodesic, DirectThenInverseGivesTheInputBack)
{
    struct Case {
        const char* label;
        double lon, lat, bearing, dist;
    };
    constexpr Case kCases[] = {
        {"short north east", 127, 37.5, 30, 1000},
        {"long south west", -70, 40, 225, 8.0e6},
        {"across the pole", 0, 80, 10, 3.0e6},
        {"half way round", 20, -10, 100, 1.5e7},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        XAngle lon2, lat2;
        const XAngle az2 = Xfn::CalcPosByBearingAndDist(Deg(c.lon), Deg(c.lat), Deg(c.bearing), c.dist, lon2, lat2);
        double dist = 0;
        XAngle fwd, rev;
        ASSERT_TRUE(Xfn::CalArcDistAndAngle(Deg(c.lon), Deg(c.lat), lon2, lat2, dist, fwd, rev));
        EXPECT_NEAR(dist, c.dist, 1e-6);
        EXPECT_NEAR(DegDiff(fwd.deg(), c.bearing), 0.0, 1e-9);
        EXPECT_NEAR(DegDiff(rev.deg(), az2.deg() + 180.0), 0.0, 1e-9);
        EXPECT_GT(az2.rad, -kPi);
        EXPECT_LE(az2.rad, kPi);
    }
}

TEST(XGeodesic, DirectAgreesWithGeographicLib)
{
    const GeographicLib::Geodesic ref(Xfn::m_earth.a(), Xfn::m_earth.f());
    std::mt19937_64 rng(2105);
    // Up to about 179 degrees of arc: short of the antipodes.
    std::uniform_real_distribution<double> azD(-180.0, 180.0), sD(0.0, 1.99e7);
    double worstPos = 0, worstAngle = 0;
    for (int i = 0; i < 10000; ++i) {
        double lon1 = 0, lat1 = 0;
        RandomPoint(rng, lon1, lat1);
        const double azi1 = azD(rng), s = sD(rng);
        XAngle lon2, lat2;
        const XAngle az2 = Xfn::CalcPosByBearingAndDist(Deg(lon1), Deg(lat1), Deg(azi1), s, lon2, lat2);
        double rlat2 = 0, rlon2 = 0, razi2 = 0;
        ref.Direct(lat1, lon1, azi1, s, rlat2, rlon2, razi2);
        const double dLat = lat2.deg() - rlat2, dLon = DegDiff(lon2.deg(), rlon2);
        const double dNorth = dLat * kDeg * kWgsA, dEast = dLon * kDeg * kWgsA * std::cos(rlat2 * kDeg);
        const double dPos = std::hypot(dNorth, dEast);
        worstPos = std::max(worstPos, dPos);
        // Longitudes are compared along the parallel; the azimuth near a pole
        // moves with the position as the meridians converge.
        worstAngle = std::max({worstAngle, std::fabs(dLat), std::fabs(dLon) * std::cos(rlat2 * kDeg),
                               std::fabs(DegDiff(az2.deg(), razi2)) - PoleAllowance(dPos, rlat2)});
    }
    EXPECT_LT(worstPos, 1e-4);
    EXPECT_LT(worstAngle, 1e-9);
    RecordProperty("worst_position_m", Sci(worstPos));
    RecordProperty("worst_angle_deg", Sci(worstAngle));
}

TEST(XGeodesic, MembersRunOnTheirOwnEllipsoid)
{
    const XEllipsoidEarth sphere("PV");
    double dist = 0;
    XAngle fwd, rev;
    ASSERT_TRUE(sphere.CalArcDistAndAngle(Deg(0), Deg(0), Deg(0), Deg(1), dist, fwd, rev));
    EXPECT_NEAR(dist, 6378137.0 * kDeg, 1e-6);
    const GeographicLib::Geodesic ref(XEllipsoidEarth("IN").a(), XEllipsoidEarth("IN").f());
    double s12 = 0, a1 = 0, a2 = 0;
    ref.Inverse(10, 20, -30, 50, s12, a1, a2);
    ASSERT_TRUE(XEllipsoidEarth("IN").CalArcDistAndAngle(Deg(20), Deg(10), Deg(50), Deg(-30), dist, fwd, rev));
    EXPECT_NEAR(dist, s12, 1e-4);
}

}  // namespace
}  // namespace Veltrane::QOV
