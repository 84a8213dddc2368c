#pragma once
// XEllipsoidEarth: the reference ellipsoid of revolution with its Earth-centred
// frames, and the process-wide WGS 84 instance Xfn::m_earth.
//
// Geodetic angles carried by plain doubles are degrees (longitude positive
// east, latitude positive north), heights metres along the normal. ECR is the
// Earth-centred rotating frame in metres (x toward longitude 0 on the equator,
// z toward the north pole); ECI is the same frame turned about z by the
// Greenwich mean sidereal time. Angles in XAngle are radians.

#include "foundation/QOVDefs.h"
#include "foundation/XString.h"
#include "geodesy/XAngle.h"
#include "geodesy/XMat.h"
#include "geodesy/XVertex.h"

#include <cstddef>
#include <cstdint>

namespace Veltrane::QOV {

/// Marker of a coordinate that does not exist (a missing intersection or
/// target): the foundation's no-value sentinel, compared with ==.
inline constexpr double XGEO_NO_VALUE = NAN_REAL64;

/// Earth's rotation rate in rad/s, used by the ECI/ECR velocity conversions.
inline constexpr double EARTH_ROTATION_RATE = 7.292115e-05;

/// How a platform frame's nadir axis is chosen (passed as a 32-bit integer).
enum _XEARTH_SENSOR_FRAME : int32_t {
    GeoDetic = 0,    ///< Z toward the geodetic nadir
    GeoCentric = 1,  ///< Z toward the Earth's centre
    VelX = 2,        ///< X against the velocity, Z toward the centre
};

/// Reference ellipsoid: name, two-letter code and EPSG ellipsoid code, the
/// axes a and b (metres) and the flattening and eccentricities derived from
/// them. A plain value with deep copies; nothing is locked, and every member
/// but the constructors and SetAxes leaves the object unchanged, so one
/// ellipsoid may be read from any number of threads. No operation throws.
class QOV_API XEllipsoidEarth {
public:
    /// WGS 84: "WGS 84", "WE", EPSG 7030, a 6378137.0, b 6356752.3142.
    XEllipsoidEarth();
    /// The table row of an EPSG ellipsoid code; an unknown code gives WGS 84.
    explicit XEllipsoidEarth(int nEPSG);
    /// The table row of a two-letter code (exact, case-sensitive); an unknown
    /// code gives WGS 84, code "WE" included.
    explicit XEllipsoidEarth(const XString& strCode);
    explicit XEllipsoidEarth(const char* pszCode) : XEllipsoidEarth(XString(pszCode)) {}
    /// A custom ellipsoid: empty name and code, EPSG 0. The axes are not checked.
    XEllipsoidEarth(double a, double b);

    /// The same as the (a, b) constructor on this object.
    void SetAxes(double a, double b);

    const XString& GetName() const noexcept { return m_name; }
    const XString& GetCode() const noexcept { return m_code; }
    int32_t GetEPSG() const noexcept { return m_epsg; }
    /// Semi-major and semi-minor axes in metres.
    double a() const noexcept { return m_a; }
    double b() const noexcept { return m_b; }
    /// Flattening (a - b) / a, first eccentricity and its square.
    double f() const noexcept { return m_f; }
    double e() const noexcept { return m_e; }
    double e2() const noexcept { return m_e2; }

    // ---- Geodetic, ECR and ECI ------------------------------------------------

    /// Geodetic (degrees, metres) to ECR metres.
    void GeoToEcr(double lo, double la, double ht, double& x, double& y, double& z) const noexcept;
    XVertex3<double> GeoToEcr(double lo, double la, double ht) const noexcept;
    /// ECR metres to geodetic: longitude in (-180, 180], latitude by at most 10
    /// rounds of iteration. A point on the polar axis gives latitude +-90 and
    /// height |z| - b; the centre gives (0, 0, -a).
    void EcrToGeo(double xr, double yr, double zr, double& lo, double& la, double& ht) const noexcept;

    /// Greenwich mean sidereal time (IAU 1982) of a Julian date (UT days), in
    /// radians in [0, 2 pi).
    static double CalcGMST(double jd) noexcept;
    /// ECI to ECR (rotation by -GMST about z) and back.
    static void EciToEcr(double jd, double x, double y, double z, double& X, double& Y, double& Z) noexcept;
    static void EciToEcr(double jd, double& x, double& y, double& z) noexcept;
    static void EcrToEci(double jd, double x, double y, double z, double& X, double& Y, double& Z) noexcept;
    static void EcrToEci(double jd, double& x, double& y, double& z) noexcept;
    /// Position (m) and velocity (m/s) in place, the velocity corrected for the
    /// Earth's rotation.
    static void EciToEcr(double jd, XVertex3<double>& pos, XVertex3<double>& vel) noexcept;
    static void EcrToEci(double jd, XVertex3<double>& pos, XVertex3<double>& vel) noexcept;
    /// ECI metres to geodetic (degrees, metres), longitude in [-180, 180); at
    /// most 100 rounds. Within 1e-8 m of the polar axis the latitude is +-90
    /// and the height |z| - b (the centre gives latitude 0, height -a).
    void EciToGeo(double jd, double x, double y, double z, double& lo, double& la, double& ht) const noexcept;
    /// In place: x, y, z become longitude, latitude, height.
    void EciToGeo(double jd, double& x, double& y, double& z) const noexcept;
    /// Geodetic (degrees, metres) to ECI metres.
    void GeoToEci(double jd, double lo, double la, double ht, double& x, double& y, double& z) const noexcept;
    /// In place: longitude, latitude, height become x, y, z.
    void GeoToEci(double jd, double& lo, double& la, double& ht) const noexcept;

    // ---- Radii, Jacobians, tests ----------------------------------------------

    /// Meridian radius M and prime-vertical radius N at the geodetic latitude
    /// of an ECR point (metres).
    void GetRadiiOfCurvature(const XVertex3<double>& ecr, double& M, double& N) const noexcept;
    /// d(lon, lat, h)/d(x, y, z) at an ECR point (angles in radians), into a
    /// 3 x 3 matrix; false when the matrix cannot hold 3 x 3.
    bool GetJacobianGeoFromEcr(const XVertex3<double>& ecr, XMat<double>& J) const noexcept;
    /// d(x, y, z)/d(lon, lat, h) at an ECR point; false as above.
    bool GetJacobianEcrFromGeo(const XVertex3<double>& ecr, XMat<double>& J) const noexcept;
    /// (x^2 + y^2)/a^2 + z^2/b^2 below 1, above 1, exactly 1.
    bool IsInside(double x, double y, double z) const noexcept;
    bool IsOutside(double x, double y, double z) const noexcept;
    bool IsOnSurface(double x, double y, double z) const noexcept;

    // ---- Frames, intersections, viewing ---------------------------------------
    // The local frames are always those of Xfn::m_earth, whatever ellipsoid the
    // call is made on; everything else uses this ellipsoid's axes.

    /// Unit north, east and down vectors at an ECR point.
    void GetFrameNED(const XVertex3<double>& vPos, XVertex3<double>& vN, XVertex3<double>& vE,
                     XVertex3<double>& vD) const noexcept;
    /// Unit east, north and up vectors at an ECR point.
    void GetFrameENU(const XVertex3<double>& vPos, XVertex3<double>& vE, XVertex3<double>& vN,
                     XVertex3<double>& vU) const noexcept;
    /// Platform axes for a position and velocity (_XEARTH_SENSOR_FRAME): Z to
    /// the nadir, Y = Z x V to the right of the track, X = Z x Y backward along
    /// it. An unknown frame type writes nothing.
    void GetPlatformFrame(int nFrameType, const XVertex3<double>& vPos, const XVertex3<double>& vVel,
                          XVertex3<double>& vX, XVertex3<double>& vY, XVertex3<double>& vZ) const noexcept;
    /// Intersections of the line P1 + t (P2 - P1) with the ellipsoid: t1 <= t2
    /// and their points. False for P1 == P2 or a line that misses; the outputs
    /// are preset to XGEO_NO_VALUE either way.
    bool IntersectLine(const XVertex3<double>& P1, const XVertex3<double>& P2, double& t1, double& t2,
                       XVertex3<double>& pt1, XVertex3<double>& pt2) const noexcept;
    /// Where the ray from the centre in direction v leaves the ellipsoid;
    /// false (out untouched) for a zero direction.
    bool GetSurfacePointInDirection(const XVertex3<double>& v, XVertex3<double>& out) const noexcept;
    /// The horizon point in the plane through the centre, the eye and the view
    /// ray toward vRay: of the two tangent points the one closer in direction
    /// to the ray. False (out untouched) for a zero ray, a ray through the
    /// centre or when no tangent exists.
    bool GetHorizonPoint(const XVertex3<double>& vEye, const XVertex3<double>& vRay,
                         XVertex3<double>& out) const noexcept;
    /// The local frame at vEye turned by the attitude: bForward gives
    /// target = eye + dist * forward and up = -down; otherwise target = eye +
    /// dist * down and up = forward.
    void CalcLookAtByAttitude(XAngle yaw, XAngle pitch, XAngle roll, const XVertex3<double>& vEye, double dDist,
                              XVertex3<double>& vTarget, XVertex3<double>& vUp, bool bForward) const noexcept;
    /// The inverse of CalcLookAtByAttitude for the same bForward; within about
    /// 5 degrees of the vertical the roll is 0.
    void CalcAttitudeByLookAt(const XVertex3<double>& vEye, const XVertex3<double>& vTarget,
                              const XVertex3<double>& vUp, bool bForward, XAngle& yaw, XAngle& pitch,
                              XAngle& roll) const noexcept;
    /// The same for a forward view (bForward true).
    void CalcAttitudeByLookAt(const XVertex3<double>& vEye, const XVertex3<double>& vTarget,
                              const XVertex3<double>& vUp, XAngle& yaw, XAngle& pitch, XAngle& roll) const noexcept
    {
        CalcAttitudeByLookAt(vEye, vTarget, vUp, true, yaw, pitch, roll);
    }
    /// Azimuth in [0, 2 pi) (positive toward the body's right) and elevation in
    /// [-pi, pi] (positive up) of a target seen from vPos with that attitude.
    void CalcAzimuthElevationOfTarget(const XVertex3<double>& vPos, XAngle yaw, XAngle pitch, XAngle roll,
                                      const XVertex3<double>& vTarget, XAngle& azimuth,
                                      XAngle& elev) const noexcept;

    // ---- Geodesics (Vincenty), XGeodesic.cpp ------------------------------------

    /// Inverse problem: distance (metres) and the azimuths at point 1 toward 2
    /// and at point 2 toward 1, clockwise from north in [0, 2 pi). False, the
    /// outputs untouched, for coincident points, cos(sigma) exactly 0, or no
    /// convergence within 1000 rounds (nearly antipodal points).
    bool CalArcDistAndAngle(XAngle lon1, XAngle lat1, XAngle lon2, XAngle lat2, double& dist, XAngle& fwdAz,
                            XAngle& revAz) const noexcept;
    /// Direct problem: the point reached from (lon1, lat1) along `bearing` over
    /// `dist` metres, lon2 in [-pi, pi), lat2 in [-pi/2, pi/2]; returns the
    /// geodesic's azimuth at the destination in the direction of travel, in
    /// (-pi, pi].
    XAngle CalcPosByBearingAndDist(XAngle lon1, XAngle lat1, XAngle bearing, double dist, XAngle& lon2,
                                   XAngle& lat2) const noexcept;

    // ---- Sensor targets, XSensor.cpp --------------------------------------------

    /// The first point of this ellipsoid along the boresight of the sensor
    /// axes turned by (yaw, pitch, roll) from vPos; false with the target set
    /// to the no-value marker when the boresight misses or the platform is inside.
    bool GetSensorPointingTarget(XVertex3<double>& vTarget, const XVertex3<double>& vPos,
                                 const XVertex3<double>& vXsf, const XVertex3<double>& vYsf,
                                 const XVertex3<double>& vZsf, XAngle yaw, XAngle pitch,
                                 XAngle roll) const noexcept;
    /// The point of this ellipsoid at slant `range` metres from vPos, squinted
    /// by `squint` toward the forward axis (-vTrack), on the right of the track
    /// when bRightSide. False with the no-value marker when not found.
    bool GetSensorTargetByRange(XVertex3<double>& vTarget, const XVertex3<double>& vPos,
                                const XVertex3<double>& vSide, const XVertex3<double>& vTrack,
                                const XVertex3<double>& vNadir, double range, XAngle squint,
                                bool bRightSide) const noexcept;

private:
    /// Name, code, EPSG code and axes from row nRow of the ellipsoid table.
    void SetRow(size_t nRow);
    void UpdateDerived() noexcept;

    XString m_name;
    XString m_code;
    int32_t m_epsg = 0;
    double m_a = 0.0;
    double m_b = 0.0;
    double m_f = 0.0;
    double m_e = 0.0;
    double m_e2 = 0.0;
};

namespace Xfn {

/// The process-wide WGS 84 Earth. It is constructed at load time before every
/// ordinary static initialiser of the library or program that contains it
/// (GCC init priority 101), so other static objects may use it in their
/// constructors, and destroyed after them. Constant afterwards: read it from
/// any thread without a lock.
extern QOV_API const XEllipsoidEarth m_earth;

}  // namespace Xfn

}  // namespace Veltrane::QOV
