/*
 * Verifies XEllipsoidEarth: its table of reference ellipsoids, the conversions between geodetic,
 * Earth-fixed and inertial coordinates, and the geometry built on them, from curvature radii to
 * horizon points and attitudes. Geodetic arguments are longitude, latitude and height, in degrees
 * and metres, and times are Julian dates. Results are held against closed formulas, GeographicLib
 * or a sidereal time computed here, or a function is undone by its inverse. Many tests read the
 * process-wide Xfn::m_earth and count on its WGS 84 axes, so no test may change it.
 */
#include "geodesy/XEllipsoidEarth.h"

#include "geodesy/XQuaternion.h"
#include "foundation/QOVDefs.h"

#include <GeographicLib/Geocentric.hpp>
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <string_view>

namespace Veltrane::QOV {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kDeg = 0.017453292519943295;
constexpr double kWgsA = 6378137.0;
constexpr double kWgsB = 6356752.3142;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// What IntersectLine leaves in both points when the line misses.
const XVertex3<double> kNoValue(XGEO_NO_VALUE, XGEO_NO_VALUE, XGEO_NO_VALUE);
// Geodesy lies below the raster module but marks missing values alike.
static_assert(XGEO_NO_VALUE == NAN_REAL64);

// The tolerance bounds each component by itself, not the length of the difference.
void ExpectNear(const XVertex3<double>& v, const XVertex3<double>& e, double tol)
{
    EXPECT_NEAR(v.x, e.x, tol);
    EXPECT_NEAR(v.y, e.y, tol);
    EXPECT_NEAR(v.z, e.z, tol);
}

// The fallback must give the complete row, with name, code and EPSG number as well as the axes, so
// the tests for unknown codes share this check.
void ExpectWgs84(const XEllipsoidEarth& e)
{
    EXPECT_STREQ(e.GetName(), "WGS 84");
    EXPECT_STREQ(e.GetCode(), "WE");
    EXPECT_EQ(e.GetEPSG(), 7030);
    EXPECT_EQ(e.a(), kWgsA);
    EXPECT_EQ(e.b(), kWgsB);
    EXPECT_DOUBLE_EQ(e.f(), 0.0033528106718309896);
    EXPECT_DOUBLE_EQ(e.e2(), 0.006694380004260827);
    EXPECT_DOUBLE_EQ(e.e(), std::sqrt(kWgsA * kWgsA - kWgsB * kWgsB) / kWgsA);
}

// Independent IAU 1982 sidereal time (Aoki et al. 1982, as the Explanatory
// Supplement gives it): the mean sidereal time at 0 h UT1 plus the elapsed UT
// scaled by the full, century-dependent ratio of sidereal to solar time.
double Gmst1982(double jd)
{
    // Julian days begin at noon, so 0 h UT falls on a half. For 2460000.25 this gives 2459999.5,
    // and ut becomes 0.75 * 86400 = 64800 s.
    const double jd0 = std::floor(jd - 0.5) + 0.5;  // the preceding 0 h UT
    const double ut = (jd - jd0) * 86400.0;         // seconds since then
    // Julian centuries of 36525 days since J2000, taken at midnight and not at jd, because the
    // elapsed part of the day enters through ratio * ut.
    const double T0 = (jd0 - 2451545.0) / 36525.0;
    const double ratio = 1.002737909350795 + 5.9006e-11 * T0 - 5.9e-15 * T0 * T0;
    double s = 24110.54841 + 8640184.812866 * T0 + 0.093104 * T0 * T0 - 6.2e-6 * T0 * T0 * T0 + ratio * ut;
    s = std::fmod(s, 86400.0);
    // fmod keeps the sign of its argument, and dates well before 2000 give a negative sum. This
    // brings the seconds into one day before they are scaled to a full turn.
    if (s < 0.0) s += 86400.0;
    return s / 86400.0 * 2.0 * kPi;
}

std::string Sci(double v)
{
    char buf[32];
    // to_chars does not depend on the locale and writes no terminating zero, so the length comes
    // from r.ptr.
    const auto r = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::scientific, 3);
    return std::string(buf, r.ptr);
}

// The difference the short way round, within -pi to pi. For 0.1 and 2*pi - 0.1, fmod gives about
// -6.08, and adding a turn yields 0.2. A plain subtraction would report almost a full turn for two
// nearly equal angles on either side of zero.
double AngleDiff(double a, double b)
{
    double d = std::fmod(a - b, 2.0 * kPi);
    if (d > kPi) d -= 2.0 * kPi;
    if (d < -kPi) d += 2.0 * kPi;
    return d;
}

// ---------------------------------------------------------------------------
// The ellipsoid table

struct RowCase {
    const char* code;
    const char* name;
    // 0 marks a row without an EPSG number; such a row is reached by its letter code only.
    int epsg;
    double a, b;
};
// The expected values are written out a second time here, so a change to a row in the library has
// to be repeated in this table.
constexpr RowCase kTable[] = {
    {"AA", "Airy", 7001, 6377563.396, 6356256.909},
    {"AM", "Modified Airy", 7002, 6377340.189, 6356034.448},
    {"AN", "Australian National", 7003, 6378160.0, 6356774.719},
    {"BR", "Bessel 1841", 7004, 6377397.155, 6356078.963},
    {"BN", "Bessel 1841(Namibia)", 7006, 6377483.865, 6356165.383},
    {"CC", "Clarke 1866", 7008, 6378206.4, 6356583.8},
    {"CD", "Clarke 1880", 7012, 6378249.145, 6356514.87},
    {"CE", "Clarke 1880 (IGN)EPSG 7011", 7011, 6378249.2, 6356515.0},
    {"EA", "Everest", 7015, 6377276.345, 6356075.413},
    {"EB", "Everest (E. Malasia; Brunei)", 7016, 6377298.556, 6356097.55},
    {"EC", "Everest 1956 (India)", 7044, 6377301.243, 6356100.228},
    {"ED", "Everest 1969 (West Malasia)", 7056, 6377295.664, 6356094.668},
    {"EE", "Everest 1948(W.Mals. & Sing.)", 7018, 6377304.063, 6356103.039},
    {"RF", "GRS 80", 7019, 6378137.0, 6356752.3141},
    {"HE", "Helmert 1906", 7020, 6378200.0, 6356818.17},
    {"HO", "Hough", 7053, 6378270.0, 6356794.343},
    {"ID", "Indonesian 1974", 7021, 6378160.0, 6356774.504},
    {"IN", "International 1924", 7022, 6378388.0, 6356911.946},
    {"KA", "Krassovsky", 7024, 6378245.0, 6356863.019},
    {"SA", "South American 1969", 7003, 6378160.0, 6356774.719},
    {"WD", "WGS 72", 7043, 6378135.0, 6356750.52},
    {"WE", "WGS 84", 7030, 6378137.0, 6356752.3142},
    {"PV", "Popular Visualization Sphere", 7059, 6378137.0, 6378137.0},
    {"EF", "Everest (Pakistan)", 0, 6377309.613, 6356109.571},
    {"FA", "Mod. Fischer 1960(South Asia)", 0, 6378155.0, 6356773.32},
};

TEST(XEllipsoidEarth, EveryRowByCode)
{
    for (const RowCase& c : kTable) {
        SCOPED_TRACE(c.code);
        const XEllipsoidEarth e{XString(c.code)};
        EXPECT_STREQ(e.GetCode(), c.code);
        EXPECT_STREQ(e.GetName(), c.name);
        EXPECT_EQ(e.GetEPSG(), c.epsg);
        EXPECT_EQ(e.a(), c.a);
        EXPECT_EQ(e.b(), c.b);
        // Exact comparison: the derived values must come from the axes by these very expressions,
        // since another order of operations could change the last bit.
        EXPECT_EQ(e.f(), (c.a - c.b) / c.a);
        EXPECT_EQ(e.e2(), (c.a * c.a - c.b * c.b) / (c.a * c.a));
    }
}

TEST(XEllipsoidEarth, EveryEpsgCodeGivesItsFirstRow)
{
    int known = 0;
    for (const RowCase& c : kTable) {
        // The number 0 selects WGS 84 and not a row that holds 0, so these rows cannot be found
        // this way.
        if (c.epsg == 0) continue;
        SCOPED_TRACE(c.code);
        const XEllipsoidEarth e(c.epsg);
        EXPECT_EQ(e.GetEPSG(), c.epsg);
        // 7003 is shared by "AN" and "SA": the earlier row wins.
        const char* code = std::string_view(c.code) == "SA" ? "AN" : c.code;
        EXPECT_STREQ(e.GetCode(), code);
        EXPECT_EQ(e.a(), c.a);
        EXPECT_EQ(e.b(), c.b);
        ++known;
    }
    EXPECT_EQ(known, 23);  // 22 distinct codes, 7003 twice
}

TEST(XEllipsoidEarth, OddRows)
{
    const XEllipsoidEarth sa("SA");
    EXPECT_EQ(sa.GetEPSG(), 7003);
    EXPECT_STREQ(sa.GetName(), "South American 1969");
    const XEllipsoidEarth an(7003);
    EXPECT_STREQ(an.GetName(), "Australian National");
    EXPECT_STREQ(an.GetCode(), "AN");
    const XEllipsoidEarth ce("CE");
    EXPECT_STREQ(ce.GetName(), "Clarke 1880 (IGN)EPSG 7011");
    EXPECT_EQ(ce.GetEPSG(), 7011);
    EXPECT_EQ(XEllipsoidEarth("EF").GetEPSG(), 0);
    EXPECT_EQ(XEllipsoidEarth("FA").GetEPSG(), 0);

    const XEllipsoidEarth pv("PV");
    // With equal axes a - b is exactly 0, so no rounding can leave a small flattening.
    EXPECT_EQ(pv.f(), 0.0);
    EXPECT_EQ(pv.e(), 0.0);
    EXPECT_EQ(pv.e2(), 0.0);
}

TEST(XEllipsoidEarth, UnknownCodesFallBackToWgs84)
{
    struct Case {
        const char* label;
        const char* code;
    };
    // A code matches only in full and in the same case: "we", "W" and "WEE" are all unknown.
    constexpr Case kCodes[] = {{"unknown letters", "XX"}, {"empty", ""},       {"lower case", "we"},
                               {"three letters", "WEE"},  {"null", nullptr},    {"one letter", "W"}};
    for (const Case& c : kCodes) {
        SCOPED_TRACE(c.label);
        ExpectWgs84(XEllipsoidEarth(XString(c.code)));
    }
    // 0 must not find the "EF" or "FA" row, although both hold that number. 7030 is the one value
    // here that has a row of its own, and it is the same ellipsoid.
    for (int epsg : {0, 9999, -1, 7005, 7030}) {
        SCOPED_TRACE(epsg);
        ExpectWgs84(XEllipsoidEarth(epsg));
    }
    ExpectWgs84(XEllipsoidEarth());
    ExpectWgs84(Xfn::m_earth);
}

TEST(XEllipsoidEarth, CustomAxes)
{
    XEllipsoidEarth e(6000000.0, 5900000.0);
    EXPECT_TRUE(e.GetName().IsEmpty());
    EXPECT_TRUE(e.GetCode().IsEmpty());
    EXPECT_EQ(e.GetEPSG(), 0);
    EXPECT_EQ(e.f(), 100000.0 / 6000000.0);

    XEllipsoidEarth w("WE");
    // New axes no longer belong to a named ellipsoid, so the name, code and EPSG number must go,
    // and f and e2 must be worked out again.
    w.SetAxes(kWgsA + 1000.0, kWgsB + 1000.0);
    EXPECT_TRUE(w.GetName().IsEmpty());
    EXPECT_TRUE(w.GetCode().IsEmpty());
    EXPECT_EQ(w.GetEPSG(), 0);
    EXPECT_EQ(w.a(), kWgsA + 1000.0);
    EXPECT_EQ(w.f(), (w.a() - w.b()) / w.a());
    EXPECT_EQ(w.e2(), (w.a() * w.a() - w.b() * w.b()) / (w.a() * w.a()));

    // Copies are deep and independent.
    XEllipsoidEarth copy(XEllipsoidEarth("CE"));
    // This clears the copy's name and replaces its axes. A fresh "CE" must still find its own name
    // in the table.
    copy.SetAxes(1.0, 1.0);
    EXPECT_STREQ(XEllipsoidEarth("CE").GetName(), "Clarke 1880 (IGN)EPSG 7011");
}

// ---------------------------------------------------------------------------
// Geodetic and ECR

TEST(XEllipsoidEarth, GeoToEcrFixedPoints)
{
    const XEllipsoidEarth& e = Xfn::m_earth;
    const XVertex3<double> o = e.GeoToEcr(0, 0, 0);
    // Exact, because cos 0 is 1 and the height is 0, so x is the semi-major axis itself.
    EXPECT_EQ(o.x, kWgsA);
    EXPECT_EQ(o.y, 0.0);
    EXPECT_EQ(o.z, 0.0);
    const XVertex3<double> pole = e.GeoToEcr(0, 90, 0);
    EXPECT_NEAR(pole.z, kWgsB, 1e-8);
    // The cosine of 90 degrees is about 6e-17 in double and not 0, which leaves a tiny x once
    // multiplied by the radius.
    EXPECT_NEAR(pole.x, 0.0, 1e-6);
    const XVertex3<double> east = e.GeoToEcr(90, 0, 100);
    EXPECT_NEAR(east.x, 0.0, 1e-6);
    EXPECT_EQ(east.y, kWgsA + 100);
}

TEST(XEllipsoidEarth, EcrToGeoSpecialPlaces)
{
    const XEllipsoidEarth& e = Xfn::m_earth;
    struct Case {
        const char* label;
        double x, y, z;
        double lon, lat, h;
    };
    // "equator inside" uses a 3-4-5 triangle: p is 5000000, so the height is 5000000 - 6378137 =
    // -1378137. The centre has no direction at all and must come out as latitude 0 and height -a.
    const Case kCases[] = {
        // z = 0: the equatorial branch, latitude exactly 0 and height p - a.
        {"equator at 0", kWgsA + 10.0, 0.0, 0.0, 0.0, 0.0, 10.0},
        {"equator inside", 3000000.0, 4000000.0, 0.0, std::atan2(4.0, 3.0) / kDeg, 0.0, 5000000.0 - kWgsA},
        {"equator at 180", -kWgsA, 0.0, 0.0, 180.0, 0.0, 0.0},
        // The polar axis: a pole at |z| - b instead of a division by zero.
        {"north pole", 0.0, 0.0, kWgsB + 500.0, 0.0, 90.0, 500.0},
        {"south pole", 0.0, 0.0, -kWgsB - 500.0, 0.0, -90.0, 500.0},
        {"inside on the axis", 0.0, 0.0, 1000.0, 0.0, 90.0, 1000.0 - kWgsB},
        {"centre", 0.0, 0.0, 0.0, 0.0, 0.0, -kWgsA},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        // NaN fails every comparison, so an output the call does not write cannot pass.
        double lon = kNaN, lat = kNaN, h = kNaN;
        e.EcrToGeo(c.x, c.y, c.z, lon, lat, h);
        EXPECT_NEAR(lon, c.lon, 1e-12);
        // Latitude is compared exactly: in these places it has to be set by a branch, not
        // approached by calculation.
        EXPECT_EQ(lat, c.lat);
        EXPECT_NEAR(h, c.h, 1e-8);
    }
    double lon = 0, lat = 0, h = 0;
    e.EcrToGeo(kWgsA + 10.0, 0.0, 0.0, lon, lat, h);
    EXPECT_EQ(h, 10.0);  // exactly p - a
}

TEST(XEllipsoidEarth, SphereReducesToSphericalFormulas)
{
    const XEllipsoidEarth pv("PV");
    const double R = 6378137.0;
    for (double lat : {-60.0, -10.0, 0.0, 33.0, 80.0}) {
        for (double lon : {-170.0, 0.0, 45.0}) {
            SCOPED_TRACE(lat);
            const XVertex3<double> v = pv.GeoToEcr(lon, lat, 250.0);
            const XVertex3<double> s((R + 250.0) * std::cos(lat * kDeg) * std::cos(lon * kDeg),
                                     (R + 250.0) * std::cos(lat * kDeg) * std::sin(lon * kDeg),
                                     (R + 250.0) * std::sin(lat * kDeg));
            ExpectNear(v, s, 1e-8);
            double lo = 0, la = 0, h = 0;
            pv.EcrToGeo(s.x, s.y, s.z, lo, la, h);
            // On a sphere the geodetic latitude equals the geocentric one, so a plain atan2 is the
            // full answer.
            EXPECT_NEAR(la, std::atan2(s.z, std::hypot(s.x, s.y)) / kDeg, 1e-12);
            EXPECT_NEAR(h, s.norm() - R, 1e-8);
        }
    }
}

TEST(XEllipsoidEarth, RoundTripKeepsTheInput)
{
    // A fixed seed gives the same points on each run, so a failure can be repeated.
    std::mt19937_64 rng(10);
    // Latitudes stop just short of the poles, where longitude has no meaning and could not be
    // recovered.
    std::uniform_real_distribution<double> lonD(-180.0, 180.0), latD(-89.999, 89.999), hD(-1000.0, 36.0e6);
    double worstAngle = 0, worstH = 0;
    for (int i = 0; i < 10000; ++i) {
        const double lon = lonD(rng), lat = latD(rng), h = hD(rng);
        const XVertex3<double> v = Xfn::m_earth.GeoToEcr(lon, lat, h);
        double lo = 0, la = 0, hh = 0;
        Xfn::m_earth.EcrToGeo(v.x, v.y, v.z, lo, la, hh);
        worstAngle = std::max({worstAngle, std::fabs(lo - lon), std::fabs(la - lat)});
        worstH = std::max(worstH, std::fabs(hh - h));
    }
    // 1e-9 degree is about 0.1 mm on the ground.
    EXPECT_LT(worstAngle, 1e-9);
    EXPECT_LT(worstH, 1e-7);
}

// Against GeographicLib's Geocentric on the same axes.
TEST(XEllipsoidEarth, AgreesWithGeographicLibGeocentric)
{
    const XEllipsoidEarth& e = Xfn::m_earth;
    const GeographicLib::Geocentric ref(e.a(), e.f());
    std::mt19937_64 rng(2024);
    std::uniform_real_distribution<double> lonD(-180.0, 180.0), sinLatD(-1.0, 1.0), hD(-1000.0, 36.0e6);
    double worstFwd = 0, worstRev = 0;
    for (int i = 0; i < 10000; ++i) {
        // The arcsine of an even spread of sines covers the sphere evenly by area; evenly spread
        // latitudes would crowd the points at the poles.
        const double lon = lonD(rng), lat = std::asin(sinLatD(rng)) / kDeg, h = hD(rng);
        double X = 0, Y = 0, Z = 0;
        // GeographicLib takes latitude first, while the methods here take longitude first.
        ref.Forward(lat, lon, h, X, Y, Z);
        const XVertex3<double> v = e.GeoToEcr(lon, lat, h);
        worstFwd = std::max(worstFwd, (v - XVertex3<double>(X, Y, Z)).norm());

        double rlat = 0, rlon = 0, rh = 0, lo = 0, la = 0, hh = 0;
        ref.Reverse(X, Y, Z, rlat, rlon, rh);
        // Starts from the reference's X, Y, Z, so an error in GeoToEcr cannot hide or add to one
        // in EcrToGeo.
        e.EcrToGeo(X, Y, Z, lo, la, hh);
        // The geodetic difference measured in metres on the ground.
        const double r = std::hypot(X, Y, Z);
        const double dNorth = (la - rlat) * kDeg * r;
        // Scaled by the distance from the axis, so a longitude difference close to a pole counts
        // only for the ground it covers. AngleDiff keeps +180 and -180 from looking a turn apart.
        const double dEast = AngleDiff(lo * kDeg, rlon * kDeg) * std::hypot(X, Y);
        worstRev = std::max({worstRev, std::fabs(dNorth), std::fabs(dEast), std::fabs(hh - rh)});
    }
    EXPECT_LT(worstFwd, 1e-6);
    EXPECT_LT(worstRev, 1e-6);
    // Stored in the test report, so that a slow loss of accuracy shows before the one-micrometre
    // limit is reached.
    RecordProperty("worst_forward_m", Sci(worstFwd));
    RecordProperty("worst_reverse_m", Sci(worstRev));
}

// ---------------------------------------------------------------------------
// Sidereal time and the inertial frame

TEST(XEllipsoidEarth, GmstOfJ2000)
{
    EXPECT_NEAR(XEllipsoidEarth::CalcGMST(2451545.0), 4.894961212789146, 1e-15);
    EXPECT_NEAR(XEllipsoidEarth::CalcGMST(2451545.0) / kDeg, 280.4606, 1e-4);
}

TEST(XEllipsoidEarth, GmstAgreesWithTheIau1982Formula)
{
    std::mt19937_64 rng(1982);
    // 1950 to 2100.
    std::uniform_real_distribution<double> jdD(2433282.5, 2488069.5);
    for (int i = 0; i < 2000; ++i) {
        const double jd = jdD(rng);
        const double g = XEllipsoidEarth::CalcGMST(jd);
        ASSERT_GE(g, 0.0);
        // The range is half open: a full turn has to be returned as 0.
        ASSERT_LT(g, 2.0 * kPi);
        // Compared as angles, because the two values may lie on either side of the jump from 2*pi
        // to 0.
        ASSERT_NEAR(AngleDiff(g, Gmst1982(jd)), 0.0, 1e-9) << "jd " << jd;
    }
}

TEST(XEllipsoidEarth, InertialFrameTurnsByGmst)
{
    const XEllipsoidEarth& e = Xfn::m_earth;
    const double jd = 2460000.25;
    const XVertex3<double> eci(7000e3, -1200e3, 3000e3);
    double X = 0, Y = 0, Z = 0;
    XEllipsoidEarth::EciToEcr(jd, eci.x, eci.y, eci.z, X, Y, Z);
    // Against the independent sidereal time, to its 1e-9 rad agreement.
    XVertex3<double> expect = eci;
    // The Earth-fixed axes are turned forward by the sidereal angle, so the coordinates of a fixed
    // point turn back by it.
    expect.RotateZ(-Gmst1982(jd));
    // An angle error of 1e-9 rad moves a point 7.7e6 m from the centre by about 8 mm, so the
    // tolerance grows with the distance.
    ExpectNear(XVertex3<double>(X, Y, Z), expect, 1e-9 * eci.norm());
    // The rest is the exact rotation by the library's own sidereal time.
    const double th = XEllipsoidEarth::CalcGMST(jd);
    expect = eci;
    expect.RotateZ(-th);
    ExpectNear(XVertex3<double>(X, Y, Z), expect, 1e-6);

    // This overload reads and writes the same three variables, hence the copies that keep X, Y and
    // Z.
    double x = X, y = Y, z = Z;
    XEllipsoidEarth::EcrToEci(jd, x, y, z);
    ExpectNear(XVertex3<double>(x, y, z), eci, 1e-6);

    // Position and velocity: the velocity loses the Earth's rotation.
    XVertex3<double> pos = eci, vel(1000.0, 7000.0, 500.0);
    XEllipsoidEarth::EciToEcr(jd, pos, vel);
    XVertex3<double> vr(1000.0, 7000.0, 500.0);
    vr.RotateZ(-th);
    // The order matters: pos already holds the Earth-fixed position from the call above, and the
    // cross product has to be taken in that frame, after the velocity itself has been rotated.
    vr -= Xfn::CrossProduct(XVertex3<double>(0, 0, EARTH_ROTATION_RATE), pos);
    ExpectNear(vel, vr, 1e-9);
    XEllipsoidEarth::EcrToEci(jd, pos, vel);
    ExpectNear(pos, eci, 1e-6);
    ExpectNear(vel, XVertex3<double>(1000.0, 7000.0, 500.0), 1e-9);

    // GeoToEci is GeoToEcr turned by +GMST; EciToGeo undoes it.
    for (double lat : {-70.0, -5.0, 0.0, 37.5, 89.0}) {
        SCOPED_TRACE(lat);
        const double lon = 127.0, h = 820e3;
        double gx = 0, gy = 0, gz = 0;
        e.GeoToEci(jd, lon, lat, h, gx, gy, gz);
        XVertex3<double> ecr = e.GeoToEcr(lon, lat, h);
        ecr.RotateZ(th);
        ExpectNear(XVertex3<double>(gx, gy, gz), ecr, 1e-5);
        double lo = 0, la = 0, hh = 0;
        e.EciToGeo(jd, gx, gy, gz, lo, la, hh);
        EXPECT_NEAR(lo, lon, 1e-9);
        EXPECT_NEAR(la, lat, 1e-9);
        // The latitude settles to 1e-10 rad, which leaves millimetres of height.
        EXPECT_NEAR(hh, h, 1e-3);
        // From here gx, gy and gz hold longitude, latitude and height, no longer metres along the
        // axes.
        e.EciToGeo(jd, gx, gy, gz);  // in place
        EXPECT_NEAR(gx, lon, 1e-9);
        double ix = lon, iy = lat, iz = h;
        e.GeoToEci(jd, ix, iy, iz);
        e.EciToGeo(jd, ix, iy, iz);
        EXPECT_NEAR(iy, lat, 1e-9);
    }
}

TEST(XEllipsoidEarth, EciToGeoOnTheAxisAndBadInput)
{
    const XEllipsoidEarth& e = Xfn::m_earth;
    double lo = 0, la = 0, h = 0;
    e.EciToGeo(2451545.0, 0.0, 0.0, kWgsB + 300.0, lo, la, h);
    EXPECT_EQ(la, 90.0);
    EXPECT_NEAR(h, 300.0, 1e-6);
    // A nanometre off the axis still counts as on it, and the latitude must be exactly -90.
    e.EciToGeo(2451545.0, 1e-9, 0.0, -kWgsB - 300.0, lo, la, h);
    EXPECT_EQ(la, -90.0);
    EXPECT_NEAR(h, 300.0, 1e-6);
    // Not-a-number ends the latitude iteration instead of looping.
    e.EciToGeo(2451545.0, kNaN, 1.0, 1.0, lo, la, h);
    EXPECT_TRUE(std::isnan(la));
    // No value is checked for infinite input; the test asks only that the call returns.
    e.EciToGeo(2451545.0, std::numeric_limits<double>::infinity(), 1.0, 1e300, lo, la, h);
    SUCCEED();
}

// ---------------------------------------------------------------------------
// Radii and Jacobians

TEST(XEllipsoidEarth, RadiiOfCurvature)
{
    const XEllipsoidEarth& e = Xfn::m_earth;
    double M = 0, N = 0;
    // On the equator N is a, and the meridian radius is the smaller a(1 - e2), about 6335439 m.
    e.GetRadiiOfCurvature(e.GeoToEcr(10, 0, 0), M, N);
    EXPECT_NEAR(N, kWgsA, 1e-6);
    EXPECT_NEAR(M, kWgsA * (1 - e.e2()), 1e-6);
    // At the pole both radii meet at a*a/b, about 6399594 m. The point lies on the axis, so a
    // formula that divides by the distance from it would fail here.
    e.GetRadiiOfCurvature(XVertex3<double>(0, 0, kWgsB), M, N);
    EXPECT_NEAR(N, kWgsA * kWgsA / kWgsB, 1e-6);
    EXPECT_NEAR(M, kWgsA * kWgsA / kWgsB, 1e-6);
}

TEST(XEllipsoidEarth, JacobiansInvertEachOtherAndMatchDifferences)
{
    const XEllipsoidEarth& e = Xfn::m_earth;
    struct Case {
        const char* label;
        double lon, lat, h;
    };
    constexpr Case kCases[] = {{"Seoul", 127.0, 37.5, 100.0}, {"south west", -70.0, -45.0, 5000.0},
                               {"high orbit", 10.0, 80.0, 2.0e7}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        const XVertex3<double> p = e.GeoToEcr(c.lon, c.lat, c.h);
        XMat<double> G, R;
        ASSERT_TRUE(e.GetJacobianGeoFromEcr(p, G));
        ASSERT_TRUE(e.GetJacobianEcrFromGeo(p, R));
        // G is d(lon, lat, h)/d(x, y, z) and R its inverse, so the product must be the unit
        // matrix. This alone would not notice an error made in both, which is why R is also
        // compared with differences below.
        const XMat<double> I = G * R;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) EXPECT_NEAR(I(i, j), i == j ? 1.0 : 0.0, 1e-8);
        // Column j of d(x, y, z)/d(lon, lat, h) by central differences.
        const double step[3] = {1e-7, 1e-7, 1.0};
        for (int j = 0; j < 3; ++j) {
            double lp[3] = {c.lon * kDeg, c.lat * kDeg, c.h}, lm[3] = {lp[0], lp[1], lp[2]};
            lp[j] += step[j];
            lm[j] -= step[j];
            const XVertex3<double> d = (e.GeoToEcr(lp[0] / kDeg, lp[1] / kDeg, lp[2]) -
                                        e.GeoToEcr(lm[0] / kDeg, lm[1] / kDeg, lm[2])) /
                                       (2 * step[j]);
            // Entries range from about 1 to millions of metres per radian, so the tolerance is
            // relative, with a floor for the small ones.
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(R(i, j), d[i], 1e-4 * std::max(1.0, std::fabs(d[i])));
        }
    }
    // A borrowed 2 x 2 buffer cannot become 3 x 3.
    double buf[4];
    XMat<double> small;
    // The matrix works on the caller's array and cannot grow. The call must report this by
    // returning false instead of writing nine values into four.
    ASSERT_TRUE(small.Borrow(buf, 2, 2));
    EXPECT_FALSE(e.GetJacobianGeoFromEcr(e.GeoToEcr(0, 0, 0), small));
}

TEST(XEllipsoidEarth, InsideOutsideOnSurface)
{
    // Axes that are powers of two keep the sums exact: (1, 1, 1) gives 1/16 + 1/16 + 1/4 = 0.375,
    // inside, and (0, 0, 2) gives exactly 1, on the surface and thus not inside.
    const XEllipsoidEarth e(4.0, 2.0);
    EXPECT_TRUE(e.IsInside(1, 1, 1));
    EXPECT_FALSE(e.IsOutside(1, 1, 1));
    EXPECT_TRUE(e.IsOnSurface(4, 0, 0));
    EXPECT_TRUE(e.IsOnSurface(0, 0, -2));
    EXPECT_FALSE(e.IsInside(0, 0, 2));
    EXPECT_TRUE(e.IsOutside(0, 0, 2.5));
}

// ---------------------------------------------------------------------------
// Intersections and horizon

TEST(XEllipsoidEarth, IntersectLine)
{
    const XEllipsoidEarth& e = Xfn::m_earth;
    double t1 = 0, t2 = 0;
    XVertex3<double> p1, p2;

    const XVertex3<double> P(7e6, 1e6, 2e6);
    // Two equal points define no line. The call returns false and still overwrites all four
    // outputs with the marker value.
    EXPECT_FALSE(e.IntersectLine(P, P, t1, t2, p1, p2));
    EXPECT_EQ(t1, XGEO_NO_VALUE);
    EXPECT_EQ(t2, XGEO_NO_VALUE);
    EXPECT_EQ(p1, kNoValue);
    EXPECT_EQ(p2, kNoValue);

    // A line that passes beside the Earth.
    EXPECT_FALSE(e.IntersectLine(XVertex3<double>(7e6, 0, 0), XVertex3<double>(7e6, 1, 0), t1, t2, p1, p2));
    EXPECT_EQ(p1, kNoValue);

    // From the centre: one intersection behind, one ahead.
    ASSERT_TRUE(e.IntersectLine(XVertex3<double>(), XVertex3<double>(1, 0, 0), t1, t2, p1, p2));
    EXPECT_LT(t1, 0.0);
    EXPECT_GT(t2, 0.0);
    // t counts in units of the distance between the two given points. That distance is 1 here, so
    // t2 equals the radius in metres; p1 belongs to the smaller t.
    EXPECT_NEAR(t2, kWgsA, 1e-6);
    ExpectNear(p1, XVertex3<double>(-kWgsA, 0, 0), 1e-6);

    // From outside along the axis toward the centre.
    ASSERT_TRUE(e.IntersectLine(XVertex3<double>(0, 0, 2 * kWgsB), XVertex3<double>(0, 0, kWgsB), t1, t2, p1, p2));
    // Each unit of t moves down by b from a start at 2b, so the line enters at the north pole at t
    // = 1 and leaves at the south pole at t = 3.
    EXPECT_NEAR(t1, 1.0, 1e-12);
    EXPECT_NEAR(t2, 3.0, 1e-12);
    ExpectNear(p1, XVertex3<double>(0, 0, kWgsB), 1e-6);

    // A tangent line touches once: D is exactly 0 on these small axes.
    const XEllipsoidEarth small(4.0, 2.0);
    ASSERT_TRUE(small.IntersectLine(XVertex3<double>(-1, 0, 2), XVertex3<double>(1, 0, 2), t1, t2, p1, p2));
    EXPECT_EQ(t1, t2);
    // The line runs from x = -1 to x = 1 at z = 2 and touches the top at x = 0, halfway along.
    EXPECT_EQ(t1, 0.5);
    EXPECT_EQ(p1, XVertex3<double>(0, 0, 2));
}

TEST(XEllipsoidEarth, SurfacePointInDirection)
{
    const XEllipsoidEarth& e = Xfn::m_earth;
    XVertex3<double> out(9, 9, 9);
    // A zero vector has no direction. Unlike IntersectLine, this call leaves its output as it was
    // when it fails.
    EXPECT_FALSE(e.GetSurfacePointInDirection(XVertex3<double>(), out));
    EXPECT_EQ(out, XVertex3<double>(9, 9, 9));
    ASSERT_TRUE(e.GetSurfacePointInDirection(XVertex3<double>(0, 0, -5), out));
    // Only the direction counts, not the length: a vector of 5 m reaches the south pole.
    ExpectNear(out, XVertex3<double>(0, 0, -kWgsB), 1e-6);
    ASSERT_TRUE(e.GetSurfacePointInDirection(XVertex3<double>(1, 1, 0), out));
    ExpectNear(out, XVertex3<double>(kWgsA / std::sqrt(2.0), kWgsA / std::sqrt(2.0), 0), 1e-6);
}

TEST(XEllipsoidEarth, HorizonPoint)
{
    const XEllipsoidEarth sphere(1000.0, 1000.0);
    XVertex3<double> out(9, 9, 9);
    const XVertex3<double> eye(2000.0, 0.0, 0.0);
    EXPECT_FALSE(sphere.GetHorizonPoint(eye, eye, out));                        // no ray
    // A ray straight through the centre leans to no side, so neither tangent point can be
    // preferred.
    EXPECT_FALSE(sphere.GetHorizonPoint(eye, XVertex3<double>(-5, 0, 0), out));  // at the centre
    EXPECT_EQ(out, XVertex3<double>(9, 9, 9));

    // The tangent points from (2R, 0, 0) lie 60 degrees round; the one on the
    // side the ray leans to is chosen. In the x-y plane y is the free
    // coordinate, in the x-z plane z.
    const double h = 1000.0 * std::sqrt(3.0) / 2.0;
    struct Case {
        const char* label;
        // ray is a second point on the line of sight, not a direction.
        XVertex3<double> ray, expect;
    };
    const Case kCases[] = {
        {"toward +y", XVertex3<double>(0, 1000, 0), XVertex3<double>(500, h, 0)},
        {"toward -y", XVertex3<double>(0, -1000, 0), XVertex3<double>(500, -h, 0)},
        {"toward +z", XVertex3<double>(0, 0, 1000), XVertex3<double>(500, 0, h)},
        {"toward -z", XVertex3<double>(1000, 0, -1000), XVertex3<double>(500, 0, -h)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(sphere.GetHorizonPoint(eye, c.ray, out));
        ExpectNear(out, c.expect, 1e-9);
    }

    // A general eye above the WGS 84 ellipsoid (x free): the point is on the
    // surface and the line from the eye touches it there.
    const XEllipsoidEarth& e = Xfn::m_earth;
    const XVertex3<double> geye = e.GeoToEcr(127.0, 37.5, 500e3);
    ASSERT_TRUE(e.GetHorizonPoint(geye, e.GeoToEcr(128.0, 38.0, 0.0), out));
    // The left side of the ellipsoid equation, which is 1 exactly on the surface.
    const double s = (out.x * out.x + out.y * out.y) / (kWgsA * kWgsA) + out.z * out.z / (kWgsB * kWgsB);
    EXPECT_NEAR(s, 1.0, 1e-12);
    // Half the gradient of that equation, which points along the surface normal. A line that
    // touches the surface is at right angles to it.
    const XVertex3<double> normal(out.x / (kWgsA * kWgsA), out.y / (kWgsA * kWgsA), out.z / (kWgsB * kWgsB));
    XVertex3<double> toEye = geye - out;
    toEye.Normalize();
    EXPECT_NEAR(Xfn::DotProduct(toEye, normal) / normal.norm(), 0.0, 1e-9);
    // About 2500 km away for a 500 km eye.
    EXPECT_NEAR((out - geye).norm(), 2.6e6, 2e5);
}

// ---------------------------------------------------------------------------
// Frames and viewing

TEST(XEllipsoidEarth, FrameNed)
{
    const XEllipsoidEarth& e = Xfn::m_earth;
    XVertex3<double> N, E, D;
    e.GetFrameNED(e.GeoToEcr(0, 0, 0), N, E, D);
    ExpectNear(N, XVertex3<double>(0, 0, 1), 1e-9);
    ExpectNear(E, XVertex3<double>(0, 1, 0), 1e-9);
    ExpectNear(D, XVertex3<double>(-1, 0, 0), 1e-9);

    const XVertex3<double> p = e.GeoToEcr(127.0, 37.5, 100.0);
    e.GetFrameNED(p, N, E, D);
    EXPECT_NEAR(Xfn::DotProduct(N, E), 0.0, 1e-12);
    EXPECT_NEAR(Xfn::DotProduct(N, D), 0.0, 1e-12);
    // North, east and down form a right-handed set; swapping two of them would flip this sign.
    ExpectNear(Xfn::CrossProduct(N, E), D, 1e-12);
    // Down is the negative ellipsoid normal.
    const double la = 37.5 * kDeg, lo = 127.0 * kDeg;
    ExpectNear(D, XVertex3<double>(-std::cos(la) * std::cos(lo), -std::cos(la) * std::sin(lo), -std::sin(la)), 1e-9);

    // Any ellipsoid gives the frame of the process-wide one.
    XVertex3<double> N2, E2, D2, U;
    XEllipsoidEarth("PV").GetFrameNED(p, N2, E2, D2);
    EXPECT_EQ(N2, N);
    EXPECT_EQ(E2, E);
    EXPECT_EQ(D2, D);
    // East comes first in this call and north second, the reverse of GetFrameNED, so the variables
    // are passed in that order.
    XEllipsoidEarth("AA").GetFrameENU(p, E2, N2, U);
    EXPECT_EQ(E2, E);
    EXPECT_EQ(N2, N);
    EXPECT_EQ(U, -D);
}

TEST(XEllipsoidEarth, PlatformFrames)
{
    const XEllipsoidEarth& e = Xfn::m_earth;
    const XVertex3<double> P = e.GeoToEcr(30.0, 20.0, 700e3);
    XVertex3<double> n, east, d;
    e.GetFrameNED(P, n, east, d);
    // Flying due north makes the expected axes easy to name: X is south, Y east and Z down.
    const XVertex3<double> V = n * 7500.0;
    for (int type : {0, 1, 2}) {
        SCOPED_TRACE(type);
        XVertex3<double> X, Y, Z;
        e.GetPlatformFrame(type, P, V, X, Y, Z);
        // X x Y gives -Z, so unlike the NED frame this set is left-handed.
        ExpectNear(Xfn::CrossProduct(X, Y), -Z, 1e-12);
        EXPECT_NEAR(X.norm(), 1.0, 1e-12);
        // Backward along the track, right of it, down.
        EXPECT_LT(Xfn::DotProduct(X, n), -0.99);
        // 0.99 allows about 8 degrees, because the three types need not agree exactly on where
        // their axes point.
        EXPECT_GT(Xfn::DotProduct(Y, east), 0.99);
        EXPECT_GT(Xfn::DotProduct(Z, d), 0.99);
    }
    XVertex3<double> X(1, 2, 3), Y(4, 5, 6), Z(7, 8, 9);
    // An unknown type must leave the three vectors alone, which the odd starting values make
    // visible.
    e.GetPlatformFrame(3, P, V, X, Y, Z);
    EXPECT_EQ(X, XVertex3<double>(1, 2, 3));
    EXPECT_EQ(Z, XVertex3<double>(7, 8, 9));
    e.GetPlatformFrame(GeoDetic, P, V, X, Y, Z);
    ExpectNear(Z, d, 1e-9);  // the geodetic nadir is the local down
}

TEST(XEllipsoidEarth, LookAtOfLevelAttitude)
{
    const XEllipsoidEarth& e = Xfn::m_earth;
    const XVertex3<double> eye = e.GeoToEcr(127.0, 37.5, 1000.0);
    XVertex3<double> N, E, D, target, up;
    e.GetFrameNED(eye, N, E, D);
    // With the last argument true the view runs along the body X axis and up is -Z; with false it
    // runs along Z, straight down when level, and X becomes the up vector.
    e.CalcLookAtByAttitude(XAngle(0), XAngle(0), XAngle(0), eye, 500.0, target, up, true);
    ExpectNear(target, eye + N * 500.0, 1e-6);
    ExpectNear(up, -D, 1e-12);
    e.CalcLookAtByAttitude(XAngle(0), XAngle(0), XAngle(0), eye, 500.0, target, up, false);
    ExpectNear(target, eye + D * 500.0, 1e-6);
    ExpectNear(up, N, 1e-12);
    // Yaw 90 degrees looks east.
    e.CalcLookAtByAttitude(XAngle(kPi / 2), XAngle(0), XAngle(0), eye, 1000.0, target, up, true);
    // Yaw is positive clockwise as seen from above, from north to east.
    ExpectNear((target - eye) / 1000.0, E, 1e-10);
}

TEST(XEllipsoidEarth, AttitudeByLookAtInvertsLookAt)
{
    const XEllipsoidEarth& e = Xfn::m_earth;
    const XVertex3<double> eye = e.GeoToEcr(-45.0, 60.0, 3000.0);
    struct Case {
        const char* label;
        double yaw, pitch, roll;  // degrees
    };
    // The steep row looks 10 degrees from the vertical and must still give back all three angles.
    // The -88 degree case further down lies inside the cone where they can no longer be told
    // apart.
    constexpr Case kCases[] = {{"level", 0, 0, 0},           {"turned", 120, 10, -20}, {"climbing", -60, 45, 30},
                               {"banked", 179, -30, 170},    {"steep", 10, -80, 5}};
    for (bool forward : {true, false}) {
        for (const Case& c : kCases) {
            SCOPED_TRACE(c.label);
            SCOPED_TRACE(forward);
            XVertex3<double> target, up;
            e.CalcLookAtByAttitude(XAngle::FromDegree(c.yaw), XAngle::FromDegree(c.pitch),
                                   XAngle::FromDegree(c.roll), eye, 1000.0, target, up, forward);
            XAngle y, p, r;
            e.CalcAttitudeByLookAt(eye, target, up, forward, y, p, r);
            // With bForward false the X axis is the up vector and is never
            // near the vertical for these attitudes but the steep one.
            EXPECT_NEAR(AngleDiff(y.rad, c.yaw * kDeg), 0.0, 1e-9);
            EXPECT_NEAR(p.deg(), c.pitch, 1e-7);
            EXPECT_NEAR(AngleDiff(r.rad, c.roll * kDeg), 0.0, 1e-9);
        }
    }
    // Inside the vertical cone: no roll, pitch from the view axis.
    XVertex3<double> target, up;
    e.CalcLookAtByAttitude(XAngle::FromDegree(30), XAngle::FromDegree(-88), XAngle::FromDegree(15), eye, 1000.0,
                           target, up, true);
    XAngle y, p, r;
    e.CalcAttitudeByLookAt(eye, target, up, true, y, p, r);
    // So close to the vertical, yaw and roll turn about almost the same axis, so roll is fixed at
    // 0. Yaw is left unchecked, because it no longer has to equal the 30 degrees put in.
    EXPECT_EQ(r.rad, 0.0);
    XVertex3<double> N, E, D;
    e.GetFrameNED(eye, N, E, D);
    XVertex3<double> X = target - eye;
    X.Normalize();
    // Pitch is the angle between the view and down, less 90 degrees: 2 - 90 = -88 here, and 0 for
    // a level view.
    EXPECT_NEAR(p.rad, std::acos(Xfn::DotProduct(X, D)) - kPi / 2, 1e-12);
    EXPECT_NEAR(p.deg(), -88.0, 1e-7);

    // The short form is the forward view.
    e.CalcLookAtByAttitude(XAngle(0.4), XAngle(0.2), XAngle(-0.1), eye, 1000.0, target, up, true);
    XAngle y2, p2, r2;
    e.CalcAttitudeByLookAt(eye, target, up, true, y, p, r);
    e.CalcAttitudeByLookAt(eye, target, up, y2, p2, r2);
    EXPECT_EQ(y, y2);
    EXPECT_EQ(p, p2);
    EXPECT_EQ(r, r2);
}

TEST(XEllipsoidEarth, AzimuthElevationOfTarget)
{
    const XEllipsoidEarth& e = Xfn::m_earth;
    const XVertex3<double> pos = e.GeoToEcr(10.0, 50.0, 2000.0);
    const XAngle yaw = XAngle::FromDegree(40), pitch = XAngle::FromDegree(5), roll = XAngle::FromDegree(-3);
    XVertex3<double> N, E, D;
    e.GetFrameNED(pos, N, E, D);
    XVertex3<double> X = N, Y = E, Z = D;
    // Turns the local north, east and down axes in place by the same angles the method receives.
    // From here X is ahead, Y right and Z below, which the rows use as directions.
    Xfn::RotateFrame(Z, yaw.rad, Y, pitch.rad, X, roll.rad);
    // NaN: the projection for that angle is only rounding noise, so the angle
    // carries no meaning and is not checked.
    struct Case {
        const char* label;
        XVertex3<double> dir;
        // Azimuth runs from ahead toward the right over a full turn; elevation runs from ahead
        // toward above and is negative below.
        double az, el;
    };
    // Elevation is measured in the X-Z plane and passes beyond the vertical, so a target behind
    // has pi and not 0. "right and behind" also gives pi, because only its -X part lies in that
    // plane.
    const Case kCases[] = {
        {"ahead", X, 0.0, 0.0},
        {"right", Y, kPi / 2, kNaN},
        {"left", -Y, 3 * kPi / 2, kNaN},
        {"above", -Z, kNaN, kPi / 2},
        {"below", Z, kNaN, -kPi / 2},
        {"behind", -X, kPi, kPi},
        {"ahead and up", X + (-Z), 0.0, kPi / 4},
        {"ahead and down", X + Z, 0.0, -kPi / 4},
        {"right and behind", Y - X, 3 * kPi / 4, kPi},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        XAngle az, el;
        Xfn::m_earth.CalcAzimuthElevationOfTarget(pos, yaw, pitch, roll, pos + c.dir * 100.0, az, el);
        EXPECT_GE(az.rad, 0.0);
        EXPECT_LT(az.rad, 2 * kPi);
        EXPECT_LE(std::fabs(el.rad), kPi);
        if (!std::isnan(c.az)) {
            // An azimuth of 0 may come back as a value just below 2*pi, which is equally right.
            EXPECT_NEAR(AngleDiff(az.rad, c.az), 0.0, 1e-9);
        }
        if (!std::isnan(c.el)) {
            EXPECT_NEAR(AngleDiff(el.rad, c.el), 0.0, 1e-9);
        }
    }
    // A projection of length exactly 0 is used as it is: acos(0).
    XAngle az, el;
    // The target is the position itself, so the direction is zero and both angles come out as
    // acos(0) = pi/2 instead of NaN from a division by zero.
    Xfn::m_earth.CalcAzimuthElevationOfTarget(pos, yaw, pitch, roll, pos, az, el);
    EXPECT_EQ(az.rad, kPi / 2);
    EXPECT_EQ(el.rad, kPi / 2);
}

}  // namespace
}  // namespace Veltrane::QOV
