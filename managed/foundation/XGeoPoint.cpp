/*
 * Holds longitude, latitude, height and two vectors as one consistent set, using a temporary
 * native point for the geodesy. Changes to an angle or the height go through llh, which recomputes
 * both vectors; SetEcr and SetEec go the other way, through Assign. In each case the parts the
 * caller gave are stored as given, and the others come from the native result.
 */
#include "managed/foundation/XGeoPoint.h"

#include "geodesy/XGeoPoint.h"

namespace Veltrane::NQOV {
namespace {

QOV::XVertex3<double> Native(const XVertex3d& v) noexcept { return {v.x, v.y, v.z}; }

}  // namespace

// Goes through llh because zero angles do not give a zero ECR: its x is the equatorial radius,
// 6378137.
XGeoPoint::XGeoPoint() noexcept { llh(XAngle(), XAngle(), 0.0); }

XGeoPoint::XGeoPoint(const QOV::XGeoPoint& native) noexcept { Assign(native); }

void XGeoPoint::Assign(const QOV::XGeoPoint& native) noexcept
{
    m_lon = XAngle(native.lon());
    m_lat = XAngle(native.lat());
    m_hgt = native.hgt();
    m_ecr = XVertex3d(native.ecr());
    m_eec = XVertex3d(native.eec());
}

void XGeoPoint::llh(const XAngle& lon, const XAngle& lat, double hgt) noexcept
{
    const QOV::XGeoPoint native = QOV::XGeoPoint::FromRadian(lon.rad, lat.rad, hgt);
    m_lon = lon;
    m_lat = lat;
    m_hgt = hgt;
    m_ecr = XVertex3d(native.ecr());
    m_eec = XVertex3d(native.eec());
}

void XGeoPoint::llhd(double lon, double lat, double hgt) noexcept
{
    llh(XAngle::FromDegree(lon), XAngle::FromDegree(lat), hgt);
}

void XGeoPoint::llhr(double lon, double lat, double hgt) noexcept { llh(XAngle(lon), XAngle(lat), hgt); }

void XGeoPoint::SetEcr(const XVertex3d& ecr) noexcept
{
    Assign(QOV::XGeoPoint::FromEcr(Native(ecr)));
    // Assign has just stored the native point's ECR; this puts the caller's exact vector back, so
    // rounding cannot upset IsEqual.
    m_ecr = ecr;
}

void XGeoPoint::SetEec(const XVertex3d& eec) noexcept
{
    Assign(QOV::XGeoPoint::FromEec(Native(eec)));
    m_eec = eec;
}

XGeoPoint XGeoPoint::FromAngle(const XAngle& lon, const XAngle& lat, double alt) noexcept
{
    XGeoPoint p;
    p.llh(lon, lat, alt);
    return p;
}

XGeoPoint XGeoPoint::FromRadian(double lon, double lat, double alt) noexcept
{
    return FromAngle(XAngle(lon), XAngle(lat), alt);
}

XGeoPoint XGeoPoint::FromDegree(double lon, double lat, double alt) noexcept
{
    return FromAngle(XAngle::FromDegree(lon), XAngle::FromDegree(lat), alt);
}

XGeoPoint XGeoPoint::FromEcr(double x, double y, double z) noexcept { return FromEcr(XVertex3d(x, y, z)); }

XGeoPoint XGeoPoint::FromEcr(const XVertex3d& pos) noexcept
{
    XGeoPoint p;
    p.SetEcr(pos);
    return p;
}

XGeoPoint XGeoPoint::FromEec(double x, double y, double z) noexcept { return FromEec(XVertex3d(x, y, z)); }

XGeoPoint XGeoPoint::FromEec(const XVertex3d& pos) noexcept
{
    XGeoPoint p;
    p.SetEec(pos);
    return p;
}

QOV::XGeoPoint* XGeoPoint::GetUnmanObj(QOV::XGeoPoint* pNative) const noexcept
{
    // Rebuilt from the angles and height, so the native ECR can differ by rounding from a vector
    // given to SetEcr.
    if (pNative != nullptr) *pNative = QOV::XGeoPoint::FromRadian(m_lon.rad, m_lat.rad, m_hgt);
    return pNative;
}

}  // namespace Veltrane::NQOV
