/*
 * Converts a geodetic position between three forms (longitude/latitude/height, ECR and EEC) and
 * stores all of them in one object, so that reading any form needs no further conversion. Each
 * setter takes one form as its input and derives the other two through Xfn::m_earth and the EEC
 * helpers; constructors and factories go through those setters. Changing one form alone would make
 * the getters disagree. The Xfn functions at the end pass their arguments on to the same shared
 * Earth.
 */
#include "geodesy/XGeoPoint.h"

#include <cmath>

namespace Veltrane::QOV {

namespace {

// Distance from the polar axis of the surface point at latitude lat
// (degrees). At the poles the sine rounds to 1 and the distance to 0 (or a
// not-a-number from a tiny negative square): 1 keeps the EEC height finite
// and invertible there.
double ParallelRadius(double lat) noexcept
{
    const XEllipsoidEarth& earth = Xfn::m_earth;
    const double a = earth.a(), b = earth.b(), e2 = earth.e2();
    const double s = std::sin(lat * RAD_PER_DEG);
    const double N = a / std::sqrt(1.0 - e2 * s * s);
    // z0 is the surface point's distance from the equatorial plane, and p0 follows from the
    // ellipse equation p0^2/a^2 + z0^2/b^2 = 1. At latitude 0, z0 is 0 and p0 equals a; at 45
    // degrees on WGS 84, p0 is about 4517591 m.
    const double z0 = (1.0 - e2) * N * s;
    const double p0 = std::sqrt(a * a * (1.0 - z0 * z0 / (b * b)));
    return p0 > 0.0 ? p0 : 1.0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction

XGeoPoint::XGeoPoint() noexcept { Set(XAngle(0.0), XAngle(0.0), 0.0); }

XGeoPoint::XGeoPoint(XAngle lon, XAngle lat, double hgt) noexcept : XGeoPoint() { Set(lon, lat, hgt); }

XGeoPoint XGeoPoint::FromRadian(double lon, double lat, double hgt) noexcept
{
    XGeoPoint pt;
    pt.Set(XAngle::FromRadian(lon), XAngle::FromRadian(lat), hgt);
    return pt;
}

XGeoPoint XGeoPoint::FromDegree(double lon, double lat, double hgt) noexcept
{
    XGeoPoint pt;
    pt.Set(XAngle::FromDegree(lon), XAngle::FromDegree(lat), hgt);
    return pt;
}

XGeoPoint XGeoPoint::FromEcr(const XVertex3<double>& ecr) noexcept
{
    XGeoPoint pt;
    pt.SetEcr(ecr);
    return pt;
}

XGeoPoint XGeoPoint::FromEec(const XVertex3<double>& eec) noexcept
{
    XGeoPoint pt;
    pt.SetEec(eec);
    return pt;
}

// ---------------------------------------------------------------------------
// Setters

void XGeoPoint::Set(XAngle lon, XAngle lat, double hgt) noexcept
{
    m_lon = lon;
    m_lat = lat;
    m_hgt = hgt;
    // Both conversions below take degrees, so the stored radians are converted once and the same
    // pair feeds both forms.
    const double lo = lon.deg(), la = lat.deg();
    Xfn::m_earth.GeoToEcr(lo, la, hgt, m_ecr.x, m_ecr.y, m_ecr.z);
    GeoToEec(lo, la, hgt, m_eec.x, m_eec.y, m_eec.z);
}

void XGeoPoint::SetDegree(double lon, double lat, double hgt) noexcept
{
    m_lon = XAngle::FromDegree(lon);
    m_lat = XAngle::FromDegree(lat);
    m_hgt = hgt;
    // The caller's degrees go straight into the conversions; through Set they would first be
    // rounded to radians and back.
    Xfn::m_earth.GeoToEcr(lon, lat, hgt, m_ecr.x, m_ecr.y, m_ecr.z);
    GeoToEec(lon, lat, hgt, m_eec.x, m_eec.y, m_eec.z);
}

void XGeoPoint::SetRadian(double lon, double lat, double hgt) noexcept
{
    Set(XAngle::FromRadian(lon), XAngle::FromRadian(lat), hgt);
}

void XGeoPoint::SetEcr(const XVertex3<double>& ecr) noexcept
{
    m_ecr = ecr;
    double lo = 0.0, la = 0.0, ht = 0.0;
    Xfn::m_earth.EcrToGeo(ecr.x, ecr.y, ecr.z, lo, la, ht);
    m_lon = XAngle::FromDegree(lo);
    m_lat = XAngle::FromDegree(la);
    m_hgt = ht;
    GeoToEec(lo, la, ht, m_eec.x, m_eec.y, m_eec.z);
}

void XGeoPoint::SetEec(const XVertex3<double>& eec) noexcept
{
    m_eec = eec;
    // The first round scales the height with the equator's radius; the second
    // with the radius of the latitude it found.
    double lat = 0.0, lon = 0.0, hgt = 0.0;
    // lat must enter the first round as 0, where the parallel's radius is a and hgt comes out
    // equal to z. For a point at 45 degrees and 1000 m, z is about 708.3: round one yields lat 45
    // and hgt 708.3, round two 708.3 * a / p0 = 1000. A third round would change nothing, because
    // lat depends on y alone.
    EecToGeo(eec.x, eec.y, eec.z, lat, lon, hgt);
    EecToGeo(eec.x, eec.y, eec.z, lat, lon, hgt);
    m_lon = XAngle::FromDegree(lon);
    m_lat = XAngle::FromDegree(lat);
    m_hgt = hgt;
    Xfn::m_earth.GeoToEcr(lon, lat, hgt, m_ecr.x, m_ecr.y, m_ecr.z);
}

// ---------------------------------------------------------------------------
// EEC

void XGeoPoint::GeoToEec(double lon, double lat, double hgt, double& x, double& y, double& z) noexcept
{
    const XEllipsoidEarth& earth = Xfn::m_earth;
    x = earth.a() * (lon * RAD_PER_DEG);
    y = earth.b() * (lat * RAD_PER_DEG);
    // On the equator the factor p0 / a is 1 and z equals the height; toward the poles the same
    // height gives an ever smaller z.
    z = hgt * ParallelRadius(lat) / earth.a();
}

void XGeoPoint::EecToGeo(double x, double y, double z, double& lat, double& lon, double& hgt) noexcept
{
    const XEllipsoidEarth& earth = Xfn::m_earth;
    // This must come before lat is overwritten below, since it uses the caller's estimate. The
    // outputs run lat, lon, whereas GeoToEec takes lon, lat.
    const double p0 = ParallelRadius(lat);
    lon = x / (earth.a() * RAD_PER_DEG);
    lat = y / (earth.b() * RAD_PER_DEG);
    hgt = z * earth.a() / p0;
}

// ---------------------------------------------------------------------------
// Forwarders to the process-wide Earth

namespace Xfn {

double GetEarthR1() noexcept { return m_earth.a(); }
double GetEarthR2() noexcept { return m_earth.b(); }

XVertex3<double> GeoToEcr(double lo, double la, double ht) noexcept { return m_earth.GeoToEcr(lo, la, ht); }

void GeoToEcr(double lo, double la, double ht, double& x, double& y, double& z) noexcept
{
    m_earth.GeoToEcr(lo, la, ht, x, y, z);
}

void EcrToGeo(double xr, double yr, double zr, double& lo, double& la, double& ht) noexcept
{
    m_earth.EcrToGeo(xr, yr, zr, lo, la, ht);
}

XVertex3<double> EcrToGeo(double xr, double yr, double zr) noexcept
{
    XVertex3<double> llh;
    // The x member receives the longitude and y the latitude, both in degrees.
    m_earth.EcrToGeo(xr, yr, zr, llh.x, llh.y, llh.z);
    return llh;
}

void GetFrameNED(XVertex3<double> vPos, XVertex3<double>& vN, XVertex3<double>& vE, XVertex3<double>& vD) noexcept
{
    m_earth.GetFrameNED(vPos, vN, vE, vD);
}

void GetFrameENU(XVertex3<double> vPos, XVertex3<double>& vE, XVertex3<double>& vN, XVertex3<double>& vU) noexcept
{
    m_earth.GetFrameENU(vPos, vE, vN, vU);
}

void CalcAzimuthElevationOfTarget(XVertex3<double> vPos, XAngle yaw, XAngle pitch, XAngle roll,
                                  XVertex3<double> vTarget, XAngle& azimuth, XAngle& elev) noexcept
{
    m_earth.CalcAzimuthElevationOfTarget(vPos, yaw, pitch, roll, vTarget, azimuth, elev);
}

}  // namespace Xfn

}  // namespace Veltrane::QOV
