#pragma once
// XGeoPoint: a geodetic point of the host API that keeps its Earth-centred
// forms in step on the process-wide WGS 84 Earth.

#include "managed/foundation/IDisposable.h"
#include "managed/foundation/XAngle.h"
#include "managed/foundation/XVertex.h"
#include "platform/PlatformDefs.h"

namespace Veltrane::QOV {
class XGeoPoint;
}

namespace Veltrane::NQOV {

/// Longitude and latitude (angles), height (metres), and the ECR
/// (Earth-centred rotating, metres) and EEC (equidistant-cylindrical)
/// vectors of that point, kept in step by every setter through the native
/// geodesy. A plain value: getters return copies and setters copy in, so an
/// angle or vector handed to a setter never changes with later updates of
/// the point. Disposal does nothing. One object is not synchronised.
class QOV_API XGeoPoint : public IDisposable {
public:
    /// (0, 0, 0): ECR (6378137, 0, 0), EEC (0, 0, 0).
    XGeoPoint() noexcept;
    /// All five parts as the native point holds them.
    explicit XGeoPoint(const ::Veltrane::QOV::XGeoPoint& native) noexcept;
    /// All five parts as `point` holds them. (Computing ECR and EEC again
    /// from the angles would move a point set from its ECR by rounding on
    /// every copy of the value.)
    XGeoPoint(const XGeoPoint& point) noexcept = default;
    XGeoPoint& operator=(const XGeoPoint& point) noexcept = default;
    ~XGeoPoint() override { Dispose(); }
    void Dispose() override {}

    XAngle GetLon() const noexcept { return m_lon; }
    XAngle GetLat() const noexcept { return m_lat; }
    void SetLon(const XAngle& lon) noexcept { llh(lon, m_lat, m_hgt); }
    void SetLat(const XAngle& lat) noexcept { llh(m_lon, lat, m_hgt); }
    /// Degrees.
    double GetLond() const noexcept { return m_lon.GetDeg(); }
    double GetLatd() const noexcept { return m_lat.GetDeg(); }
    void SetLond(double lon) noexcept { llh(XAngle::FromDegree(lon), m_lat, m_hgt); }
    void SetLatd(double lat) noexcept { llh(m_lon, XAngle::FromDegree(lat), m_hgt); }
    /// Radians.
    double GetLonr() const noexcept { return m_lon.rad; }
    double GetLatr() const noexcept { return m_lat.rad; }
    void SetLonr(double lon) noexcept { llh(XAngle(lon), m_lat, m_hgt); }
    void SetLatr(double lat) noexcept { llh(m_lon, XAngle(lat), m_hgt); }
    /// Metres.
    double GetHgt() const noexcept { return m_hgt; }
    void SetHgt(double hgt) noexcept { llh(m_lon, m_lat, hgt); }
    XVertex3d GetEcr() const noexcept { return m_ecr; }
    XVertex3d GetEec() const noexcept { return m_eec; }
    /// Stores the vector and derives longitude, latitude, height and EEC from it.
    void SetEcr(const XVertex3d& ecr) noexcept;
    /// Stores the vector and derives longitude, latitude, height and ECR from it.
    void SetEec(const XVertex3d& eec) noexcept;

    /// Stores the angles and the height, then recomputes ECR and EEC.
    void llh(const XAngle& lon, const XAngle& lat, double hgt) noexcept;
    void llhd(double lon, double lat, double hgt) noexcept;
    void llhr(double lon, double lat, double hgt) noexcept;
    /// (longitude, latitude, height) in degrees or radians.
    XVertex3d llhd() const noexcept { return {m_lon.GetDeg(), m_lat.GetDeg(), m_hgt}; }
    XVertex3d llhr() const noexcept { return {m_lon.rad, m_lat.rad, m_hgt}; }

    static XGeoPoint FromAngle(const XAngle& lon, const XAngle& lat, double alt) noexcept;
    static XGeoPoint FromRadian(double lon, double lat, double alt) noexcept;
    static XGeoPoint FromDegree(double lon, double lat, double alt) noexcept;
    static XGeoPoint FromEcr(double x, double y, double z) noexcept;
    static XGeoPoint FromEcr(const XVertex3d& pos) noexcept;
    static XGeoPoint FromEec(double x, double y, double z) noexcept;
    static XGeoPoint FromEec(const XVertex3d& pos) noexcept;

    /// Exact equality of the ECR vectors.
    bool IsEqual(const XGeoPoint& val) const noexcept { return m_ecr.IsEqual(val.m_ecr); }
    /// The native point of (lon, lat, hgt) in *pNative, returned (null: nothing, null).
    ::Veltrane::QOV::XGeoPoint* GetUnmanObj(::Veltrane::QOV::XGeoPoint* pNative) const noexcept;

private:
    void Assign(const ::Veltrane::QOV::XGeoPoint& native) noexcept;

    XAngle m_lon;
    XAngle m_lat;
    double m_hgt = 0.0;
    XVertex3d m_ecr;
    XVertex3d m_eec;
};

}  // namespace Veltrane::NQOV
