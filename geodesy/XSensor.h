#pragma once
// Sensor pointing and platform attitude: the boresight and look directions of
// a sensor on a platform, the points of the Earth it sees, and the global
// attitude of a gimballed sensor. Points and vectors are ECR metres, angles
// radians; everything runs on Xfn::m_earth (the two ellipsoid members in
// XEllipsoidEarth.h run on their own ellipsoid). Pure computations: safe on
// any thread. Targets that cannot be found come back as XGEO_NO_VALUE in all
// three coordinates.

#include "foundation/QOVDefs.h"
#include "geodesy/XAngle.h"
#include "geodesy/XEllipsoidEarth.h"
#include "geodesy/XGeoPoint.h"
#include "geodesy/XVertex.h"

namespace Veltrane::QOV::Xfn {

/// The boresight vZsf turned by yaw about vZsf, pitch about vYsf and roll
/// about -vXsf (one quaternion, the yaw applied last).
QOV_API XVertex3<double> GetSensorPointingVector(const XVertex3<double>& vXsf, const XVertex3<double>& vYsf,
                                                 const XVertex3<double>& vZsf, XAngle yaw, XAngle pitch,
                                                 XAngle roll) noexcept;

/// The unit direction d at the look angle alpha from the nadir axis V3
/// (V3 . d = cos alpha) and squinted by beta toward -V2 ((-V2) . d = sin beta),
/// on the side of +V1 when bRightSide and on the other side otherwise; the
/// no-value marker when no such direction exists or the axes span no plane.
QOV_API XVertex3<double> GetSensorLookDirection(bool bRightSide, const XVertex3<double>& V1,
                                                const XVertex3<double>& V2, const XVertex3<double>& V3,
                                                XAngle alpha, XAngle beta) noexcept;

/// The point of the WGS 84 ellipsoid seen from vPos under the geocentric
/// incidence angle `incidence` (the angle at the target between the line of
/// sight and the target's radius), squinted by `squint`, right of the track
/// when bRightSide. False with the no-value marker when it is not found.
QOV_API bool GetSensorTargetByIncidence(XVertex3<double>& vTarget, bool bRightSide, const XVertex3<double>& vPos,
                                        const XVertex3<double>& vSide, const XVertex3<double>& vTrack,
                                        const XVertex3<double>& vNadir, XAngle incidence, XAngle squint) noexcept;

/// The incidence and squint angles under which vTarget is seen from vPos,
/// and whether it lies right of the track.
QOV_API void CalcSensorTargetAngles(XAngle& incidence, XAngle& squint, bool& bRightSide,
                                    const XVertex3<double>& vPos, const XVertex3<double>& vSide,
                                    const XVertex3<double>& vTrack, const XVertex3<double>& vNadir,
                                    const XVertex3<double>& vTarget) noexcept;

/// The target seen from a platform at Pos moving with Vel under the incidence
/// angle angIncidence (positive right of the track, negative left), in the
/// plane across the track; platform axes by SensorFrameType
/// (_XEARTH_SENSOR_FRAME). On success angIncidence becomes the (positive)
/// incidence at the target, and with bLLHOut Tar is (longitude, latitude in
/// degrees, height) instead of ECR. False, Tar the no-value marker and
/// angIncidence unchanged, when no target is found. `dist` is accepted and
/// not used: the incidence angle alone selects the target.
QOV_API bool GetSensorPointingTargetOnEarth(XVertex3<double> Pos, XVertex3<double> Vel, double dist,
                                            XVertex3<double>& Tar, XAngle& angIncidence, bool bLLHOut,
                                            int SensorFrameType) noexcept;

/// Global yaw, pitch and roll (against the local NED frame) of a sensor on a
/// gimbal given by azimuth and elevation, mounted turned by
/// angSensorTopToHeading about the platform's vertical; returns the sensor's
/// boresight (the turned down axis).
QOV_API XVertex3<double> CalcGlobalSensorAttitudeInPlatform(const XGeoPoint& ptPos, XAngle yawPlatform,
                                                            XAngle pitchPlatform, XAngle rollPlatform,
                                                            XAngle azimuth, XAngle elev,
                                                            XAngle angSensorTopToHeading, XAngle& yaw,
                                                            XAngle& pitch, XAngle& roll) noexcept;

/// The same for a gimbal given by relative azimuth, elevation and roll; the
/// sensor looks along the turned up axis and its down axis is the turned
/// forward axis. Returns the turned forward axis.
QOV_API XVertex3<double> CalcGlobalSensorAttitudeInPlatformUAS(const XGeoPoint& ptPos, XAngle yawPlatform,
                                                               XAngle pitchPlatform, XAngle rollPlatform,
                                                               XAngle azimuthRelative, XAngle elevRelative,
                                                               XAngle rollRelative, XAngle& yaw, XAngle& pitch,
                                                               XAngle& roll) noexcept;

}  // namespace Veltrane::QOV::Xfn
