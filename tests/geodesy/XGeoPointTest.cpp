/*
 * Checks that a geodetic point keeps its longitude, latitude and height consistent with two
 * derived forms, the earth-centred vector ecr and the scaled form eec. Points are built through
 * the factories and setters, then compared exactly where the same arithmetic is expected and with
 * a tolerance where a conversion is undone. GeographicLib and a hand-written parallel radius serve
 * as independent references. The last test holds the static Xfn calls against the process-wide
 * earth, which must exist before the static object defined here is built.
 */
#include "geodesy/XGeoPoint.h"

#include <GeographicLib/Geocentric.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace Veltrane::QOV {
namespace {

// Tests compare products such as 127 * kDeg with EXPECT_EQ, so this must be the very double that
// the degree conversion yields; a differently rounded constant would break them.
constexpr double kDeg = 0.017453292519943295;
constexpr double kWgsA = 6378137.0;
constexpr double kWgsB = 6356752.3142;

void ExpectNear(const XVertex3<double>& v, const XVertex3<double>& e, double tol)
{
    EXPECT_NEAR(v.x, e.x, tol);
    EXPECT_NEAR(v.y, e.y, tol);
    EXPECT_NEAR(v.z, e.z, tol);
}

// The surface point's distance from the axis, written out independently.
double ParallelRadius(double latDeg)
{
    const double e2 = (kWgsA * kWgsA - kWgsB * kWgsB) / (kWgsA * kWgsA);
    const double s = std::sin(latDeg * kDeg);
    const double N = kWgsA / std::sqrt(1 - e2 * s * s);
    // Height of the surface point above the equatorial plane. The ellipse equation r^2 / a^2 +
    // z0^2 / b^2 = 1 then gives r. At latitude 0, z0 is 0 and r is a; towards 90 degrees r shrinks
    // to 0.
    const double z0 = (1 - e2) * N * s;
    return std::sqrt(kWgsA * kWgsA * (1 - z0 * z0 / (kWgsB * kWgsB)));
}

// Built by another translation unit's static initialiser, which runs at the
// default priority: the process-wide Earth must already be there.
struct StaticUser {
    double a = Xfn::m_earth.a();
    XGeoPoint point = XGeoPoint::FromDegree(127.0, 37.5, 100.0);
};
const StaticUser g_staticUser;

TEST(XGeoPoint, ProcessWideEarthIsBuiltBeforeOtherStatics)
{
    // Compares the value captured during static initialisation, not a fresh read: an earth
    // constructed later would have left something other than the axis here.
    EXPECT_EQ(g_staticUser.a, kWgsA);
    EXPECT_TRUE(g_staticUser.point.IsEqualLLH(XGeoPoint::FromDegree(127.0, 37.5, 100.0)));
    EXPECT_TRUE(g_staticUser.point.IsEqualEcr(XGeoPoint::FromDegree(127.0, 37.5, 100.0)));
    EXPECT_EQ(Xfn::GetEarthR1(), kWgsA);
    EXPECT_EQ(Xfn::GetEarthR2(), kWgsB);
}

TEST(XGeoPoint, DefaultPoint)
{
    const XGeoPoint p;
    EXPECT_EQ(p.lonr(), 0.0);
    EXPECT_EQ(p.latr(), 0.0);
    EXPECT_EQ(p.hgt(), 0.0);
    EXPECT_EQ(p.ecr(), XVertex3<double>(kWgsA, 0, 0));
    EXPECT_EQ(p.eec(), XVertex3<double>(0, 0, 0));
}

TEST(XGeoPoint, FromDegreeCachesBothForms)
{
    const XGeoPoint p = XGeoPoint::FromDegree(127, 37.5, 100);
    EXPECT_EQ(p.lonr(), 127 * kDeg);
    EXPECT_EQ(p.latr(), 37.5 * kDeg);
    EXPECT_EQ(p.lon(), XAngle::FromDegree(127));
    EXPECT_DOUBLE_EQ(p.lond(), 127.0);
    EXPECT_DOUBLE_EQ(p.eec().x, kWgsA * (127 * kDeg));
    EXPECT_DOUBLE_EQ(p.eec().y, kWgsB * (37.5 * kDeg));
    // The height is scaled by the parallel radius over a, so eec().z depends on latitude as well
    // as height.
    EXPECT_DOUBLE_EQ(p.eec().z, 100 * ParallelRadius(37.5) / kWgsA);
    ExpectNear(p.ecr(), Xfn::GeoToEcr(127, 37.5, 100), 1e-8);

    // Against GeographicLib's forward conversion on the same axes.
    const GeographicLib::Geocentric ref(Xfn::m_earth.a(), Xfn::m_earth.f());
    double X = 0, Y = 0, Z = 0;
    // GeographicLib takes latitude first, while FromDegree takes longitude first.
    ref.Forward(37.5, 127, 100, X, Y, Z);
    ExpectNear(p.ecr(), XVertex3<double>(X, Y, Z), 1e-6);
}

TEST(XGeoPoint, ConstructorsAndSettersAgree)
{
    const XAngle lon = XAngle::FromDegree(-73.25), lat = XAngle::FromDegree(41.5);
    const double h = 321.0;
    const XGeoPoint ref(lon, lat, h);
    struct Case {
        const char* label;
        XGeoPoint p;
    };
    XGeoPoint setA, setR, setParts;
    setA.Set(lon, lat, h);
    setR.SetRadian(lon.rad, lat.rad, h);
    // One coordinate at a time: the cached forms after the last setter must equal, bit for bit,
    // those of a point built in one call.
    setParts.SetLon(lon);
    setParts.SetLat(lat);
    setParts.SetHgt(h);
    const Case kCases[] = {{"Set", setA},
                           {"SetRadian", setR},
                           {"parts", setParts},
                           {"FromRadian", XGeoPoint::FromRadian(lon.rad, lat.rad, h)},
                           {"copy", XGeoPoint(ref)}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        EXPECT_TRUE(c.p.IsEqualLLH(ref));
        EXPECT_TRUE(c.p.IsEqualEcr(ref));
        EXPECT_EQ(c.p.eec(), ref.eec());
    }

    XGeoPoint d;
    d.SetDegree(-73.25, 41.5, h);
    EXPECT_EQ(d.lonr(), lon.rad);
    EXPECT_EQ(d.ecr(), Xfn::GeoToEcr(-73.25, 41.5, h));  // from the degrees as given
    XGeoPoint dParts;
    dParts.SetLonDegree(-73.25);
    dParts.SetLatDegree(41.5);
    dParts.SetHgt(h);
    // Setting the degrees separately may round differently from converting all three at once,
    // hence a tolerance here and exact equality for the radian setters below.
    ExpectNear(dParts.ecr(), d.ecr(), 1e-8);
    XGeoPoint rParts;
    rParts.SetLonRadian(lon.rad);
    rParts.SetLatRadian(lat.rad);
    rParts.SetHgt(h);
    EXPECT_TRUE(rParts.IsEqualEcr(ref));
}

TEST(XGeoPoint, SetHgtMovesAlongTheNormal)
{
    XGeoPoint p = XGeoPoint::FromDegree(10, 60, 0);
    // Copies taken before SetHgt, since the call changes the cached forms in place. Only eec().z
    // may move: x and y depend on longitude and latitude alone.
    const XVertex3<double> e0 = p.eec(), r0 = p.ecr();
    p.SetHgt(1000);
    EXPECT_EQ(p.eec().x, e0.x);
    EXPECT_EQ(p.eec().y, e0.y);
    EXPECT_GT(p.eec().z, 0.0);
    XVertex3<double> n = p.ecr() - r0;
    // The length has to be read before Normalize, which rescales n in place.
    EXPECT_NEAR(n.norm(), 1000.0, 1e-6);
    n.Normalize();
    // The geodetic normal follows directly from the angles: for longitude 10 and latitude 60 it is
    // about (0.4924, 0.0868, 0.8660).
    ExpectNear(n, XVertex3<double>(std::cos(60 * kDeg) * std::cos(10 * kDeg),
                                   std::cos(60 * kDeg) * std::sin(10 * kDeg), std::sin(60 * kDeg)),
               1e-9);
}

TEST(XGeoPoint, FromEcrKeepsTheVectorGiven)
{
    const XGeoPoint o = XGeoPoint::FromEcr(XVertex3<double>(kWgsA, 0, 0));
    EXPECT_EQ(o.lonr(), 0.0);
    EXPECT_EQ(o.latr(), 0.0);
    EXPECT_EQ(o.hgt(), 0.0);

    const XVertex3<double> v(-2.7e6, 4.1e6, 3.9e6);
    const XGeoPoint p = XGeoPoint::FromEcr(v);
    // Exact, because the point must store the vector it was given instead of recomputing it from
    // the derived angles and height.
    EXPECT_EQ(p.ecr(), v);
    const XGeoPoint back = XGeoPoint::FromDegree(p.lond(), p.latd(), p.hgt());
    ExpectNear(back.ecr(), v, 1e-6);
    ExpectNear(back.eec(), p.eec(), 1e-6);
    // The round trip may differ in the last bits: the comparisons are exact.
    const XGeoPoint q = XGeoPoint::FromDegree(33.3, -12.7, 55.5);
    const XGeoPoint qq = XGeoPoint::FromEcr(q.ecr());
    EXPECT_TRUE(qq.IsEqualEcr(q));
    EXPECT_NEAR(qq.latd(), q.latd(), 1e-12);
}

TEST(XGeoPoint, FromEecInvertsTheEecForm)
{
    std::mt19937_64 rng(104);
    // Latitudes stop short of the poles, where the parallel radius that scales the height tends to
    // 0 and the separate polar rule applies.
    std::uniform_real_distribution<double> lonD(-180, 180), latD(-89.9, 89.9), hD(-1000, 36e6);
    for (int i = 0; i < 2000; ++i) {
        const XGeoPoint p = XGeoPoint::FromDegree(lonD(rng), latD(rng), hD(rng));
        const XGeoPoint q = XGeoPoint::FromEec(p.eec());
        EXPECT_EQ(q.eec(), p.eec());
        ASSERT_NEAR(q.lond(), p.lond(), 1e-10);
        ASSERT_NEAR(q.latd(), p.latd(), 1e-10);
        // The bound is 1e-6 m up to a height of 1000 km and grows in proportion above that: at
        // 36e6 m it is 3.6e-5 m.
        ASSERT_NEAR(q.hgt(), p.hgt(), 1e-6 * std::max(1.0, std::fabs(p.hgt()) * 1e-6));
        ASSERT_NEAR((q.ecr() - p.ecr()).norm(), 0.0, 1e-5);
    }
}

TEST(XGeoPoint, PolesUseUnitParallelRadius)
{
    for (double lat : {90.0, -90.0}) {
        SCOPED_TRACE(lat);
        const XGeoPoint p = XGeoPoint::FromDegree(0, lat, 500);
        // At a pole the parallel radius would be 0 and the height would be lost, so a radius of 1
        // stands in: z = 500 * 1 / a, about 7.84e-5.
        EXPECT_EQ(p.eec().z, 500 / kWgsA);
        const XGeoPoint q = XGeoPoint::FromEec(p.eec());
        EXPECT_NEAR(q.hgt(), 500.0, 1e-9);
        EXPECT_NEAR(q.latd(), lat, 1e-12);
        // la goes in as the latitude estimate and comes out as the result. Starting at the pole
        // selects the unit radius, so the height is z * a straight away.
        double la = lat, lo = 0, h = 0;
        XGeoPoint::EecToGeo(p.eec().x, p.eec().y, p.eec().z, la, lo, h);
        EXPECT_EQ(h, p.eec().z * kWgsA);
    }
}

TEST(XGeoPoint, EecRoundOfInverse)
{
    double x = 0, y = 0, z = 0;
    // z becomes 1000 times the parallel radius at 45 degrees over a, about 708.3. The first
    // inverse round therefore returns a height of about 708.3, and the second, starting from
    // latitude 45, returns 1000. Note that GeoToEec takes longitude first, while EecToGeo returns
    // latitude first.
    XGeoPoint::GeoToEec(20, 45, 1000, x, y, z);
    // The first round reads the estimate 0 (p0 = a); the second the true latitude.
    double lat = 0, lon = 0, h = 0;
    XGeoPoint::EecToGeo(x, y, z, lat, lon, h);
    EXPECT_NEAR(lat, 45.0, 1e-12);
    EXPECT_NEAR(lon, 20.0, 1e-12);
    EXPECT_NEAR(h, z, 1e-12);  // z * a / a
    XGeoPoint::EecToGeo(x, y, z, lat, lon, h);
    EXPECT_NEAR(h, 1000.0, 1e-9);
}

TEST(XGeoPoint, AnglesOutsideTheUsualRangesAreKept)
{
    // Neither angle is wrapped or clamped: 540 degrees stays 3 pi radians, and 100 degrees of
    // latitude stays beyond the pole.
    const XGeoPoint p = XGeoPoint::FromDegree(540, 100, 0);
    EXPECT_EQ(p.lonr(), 540 * kDeg);
    EXPECT_EQ(p.latr(), 100 * kDeg);
    EXPECT_DOUBLE_EQ(p.eec().x, kWgsA * 540 * kDeg);
    EXPECT_DOUBLE_EQ(p.eec().y, kWgsB * 100 * kDeg);
}

TEST(XGeoPoint, Forwarders)
{
    double x = 0, y = 0, z = 0;
    Xfn::GeoToEcr(127, 37.5, 100, x, y, z);
    EXPECT_EQ(XVertex3<double>(x, y, z), Xfn::m_earth.GeoToEcr(127, 37.5, 100));
    double lo = 0, la = 0, h = 0;
    Xfn::EcrToGeo(x, y, z, lo, la, h);
    // This overload packs longitude, latitude and height, in that order, into x, y and z.
    const XVertex3<double> llh = Xfn::EcrToGeo(x, y, z);
    EXPECT_EQ(llh, XVertex3<double>(lo, la, h));
    EXPECT_NEAR(la, 37.5, 1e-12);

    XVertex3<double> n1, e1, d1, n2, e2, d2, u;
    Xfn::GetFrameNED(XVertex3<double>(x, y, z), n1, e1, d1);
    // A separately built "KA" earth must reproduce the process-wide one exactly.
    XEllipsoidEarth("KA").GetFrameNED(XVertex3<double>(x, y, z), n2, e2, d2);
    EXPECT_EQ(n1, n2);
    EXPECT_EQ(d1, d2);
    // The outputs come in east, north, up order, so e2 and n2 are overwritten; the north
    // comparison has to be made before this call. Up must be the exact negative of down.
    Xfn::GetFrameENU(XVertex3<double>(x, y, z), e2, n2, u);
    EXPECT_EQ(u, -d1);

    XAngle az1, el1, az2, el2;
    const XVertex3<double> t = Xfn::GeoToEcr(127.1, 37.6, 0);
    Xfn::CalcAzimuthElevationOfTarget(XVertex3<double>(x, y, z), XAngle(0.3), XAngle(0.1), XAngle(0), t, az1, el1);
    Xfn::m_earth.CalcAzimuthElevationOfTarget(XVertex3<double>(x, y, z), XAngle(0.3), XAngle(0.1), XAngle(0), t, az2,
                                              el2);
    EXPECT_EQ(az1, az2);
    EXPECT_EQ(el1, el2);
}

}  // namespace
}  // namespace Veltrane::QOV
