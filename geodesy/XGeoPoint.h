#pragma once
// XGeoPoint: a geodetic point that keeps its ECR and EEC forms in step on the
// process-wide WGS 84 Earth, and the Xfn forwarders to that Earth.
//
// EEC is the flat three-dimensional form of a geodetic point: x = a * lon,
// y = b * lat (radians), z = height * p0 / a, p0 being the distance of the
// latitude's surface point from the polar axis.

#include "foundation/QOVDefs.h"
#include "geodesy/XAngle.h"
#include "geodesy/XEllipsoidEarth.h"
#include "geodesy/XVertex.h"

namespace Veltrane::QOV {

/// Geodetic point: longitude and latitude (radians, stored as given, not
/// normalised), height (metres), and the ECR and EEC coordinates of those on
/// Xfn::m_earth, which every constructor and setter keeps in step. A plain
/// value; one object is not synchronised (concurrent setters need the
/// caller's lock), distinct objects may be used on any thread.
class QOV_API XGeoPoint {
public:
    /// (0, 0, 0): ecr (6378137, 0, 0), eec (0, 0, 0).
    XGeoPoint() noexcept;
    XGeoPoint(XAngle lon, XAngle lat, double hgt) noexcept;
    XGeoPoint(const XGeoPoint&) noexcept = default;
    XGeoPoint& operator=(const XGeoPoint&) noexcept = default;

    static XGeoPoint FromRadian(double lon, double lat, double hgt) noexcept;
    static XGeoPoint FromDegree(double lon, double lat, double hgt) noexcept;
    /// From ECR metres; the ECR form keeps the exact vector given.
    static XGeoPoint FromEcr(const XVertex3<double>& ecr) noexcept;
    static XGeoPoint FromEec(const XVertex3<double>& eec) noexcept;

    void Set(XAngle lon, XAngle lat, double hgt) noexcept;
    void SetDegree(double lon, double lat, double hgt) noexcept;
    void SetRadian(double lon, double lat, double hgt) noexcept;
    void SetLon(XAngle lon) noexcept { Set(lon, m_lat, m_hgt); }
    void SetLat(XAngle lat) noexcept { Set(m_lon, lat, m_hgt); }
    void SetLonDegree(double lon) noexcept { SetDegree(lon, m_lat.deg(), m_hgt); }
    void SetLatDegree(double lat) noexcept { SetDegree(m_lon.deg(), lat, m_hgt); }
    void SetLonRadian(double lon) noexcept { SetRadian(lon, m_lat.rad, m_hgt); }
    void SetLatRadian(double lat) noexcept { SetRadian(m_lon.rad, lat, m_hgt); }
    void SetHgt(double hgt) noexcept { Set(m_lon, m_lat, hgt); }
    /// Stores the ECR vector as given and derives the rest from it.
    void SetEcr(const XVertex3<double>& ecr) noexcept;
    /// Stores the EEC vector as given and derives the rest from it.
    void SetEec(const XVertex3<double>& eec) noexcept;

    XAngle lon() const noexcept { return m_lon; }
    XAngle lat() const noexcept { return m_lat; }
    double lonr() const noexcept { return m_lon.rad; }
    double latr() const noexcept { return m_lat.rad; }
    double lond() const noexcept { return m_lon.deg(); }
    double latd() const noexcept { return m_lat.deg(); }
    double hgt() const noexcept { return m_hgt; }
    XVertex3<double> ecr() const noexcept { return m_ecr; }
    XVertex3<double> eec() const noexcept { return m_eec; }

    /// Exact comparison of (lon, lat, hgt), respectively of the ECR vector.
    bool IsEqualLLH(const XGeoPoint& o) const noexcept
    {
        return m_lon.rad == o.m_lon.rad && m_lat.rad == o.m_lat.rad && m_hgt == o.m_hgt;
    }
    bool IsEqualEcr(const XGeoPoint& o) const noexcept { return m_ecr == o.m_ecr; }

    /// Geodetic (degrees, metres) to EEC on Xfn::m_earth.
    static void GeoToEec(double lon, double lat, double hgt, double& x, double& y, double& z) noexcept;
    /// One round of the EEC inverse: lat is read as the latitude estimate
    /// (degrees) that scales the height and replaced by the exact latitude.
    static void EecToGeo(double x, double y, double z, double& lat, double& lon, double& hgt) noexcept;

private:
    XAngle m_lon;
    XAngle m_lat;
    double m_hgt = 0.0;
    XVertex3<double> m_ecr;
    XVertex3<double> m_eec;
};

namespace Xfn {

/// Semi-major and semi-minor axes of Xfn::m_earth (metres).
QOV_API double GetEarthR1() noexcept;
QOV_API double GetEarthR2() noexcept;
/// Geodetic (degrees, metres) to ECR metres on Xfn::m_earth.
QOV_API XVertex3<double> GeoToEcr(double lo, double la, double ht) noexcept;
QOV_API void GeoToEcr(double lo, double la, double ht, double& x, double& y, double& z) noexcept;
/// ECR metres to geodetic on Xfn::m_earth; the vector form returns
/// (longitude, latitude, height).
QOV_API void EcrToGeo(double xr, double yr, double zr, double& lo, double& la, double& ht) noexcept;
QOV_API XVertex3<double> EcrToGeo(double xr, double yr, double zr) noexcept;
/// Local frames of Xfn::m_earth at an ECR point.
QOV_API void GetFrameNED(XVertex3<double> vPos, XVertex3<double>& vN, XVertex3<double>& vE,
                         XVertex3<double>& vD) noexcept;
QOV_API void GetFrameENU(XVertex3<double> vPos, XVertex3<double>& vE, XVertex3<double>& vN,
                         XVertex3<double>& vU) noexcept;
/// XEllipsoidEarth::CalcAzimuthElevationOfTarget on Xfn::m_earth.
QOV_API void CalcAzimuthElevationOfTarget(XVertex3<double> vPos, XAngle yaw, XAngle pitch, XAngle roll,
                                          XVertex3<double> vTarget, XAngle& azimuth, XAngle& elev) noexcept;

}  // namespace Xfn

}  // namespace Veltrane::QOV
