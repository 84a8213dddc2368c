#pragma once
// XQuaternion and XEulerAngle: attitude arithmetic, and the Xfn frame helpers.
//
// Rotations are active and right-handed. RotateVector turns v into R(q) v with
// the standard rotation matrix of q. The "frame matrix" that ToMatrix,
// FromMatrix and the Xfn matrix helpers use is the transpose of R(q): its rows
// are the turned frame axes. Yaw, pitch and roll compose as
// Rz(yaw) * Ry(pitch) * Rx(roll); all angles are radians.

#include "foundation/QOVDefs.h"
#include "geodesy/XAngle.h"
#include "geodesy/XMat.h"
#include "geodesy/XVertex.h"

namespace Veltrane::QOV {

/// Yaw, pitch and roll as three angles (0 by default).
struct XEulerAngle {
    XAngle yaw;
    XAngle pitch;
    XAngle roll;
};

/// Quaternion (x, y, z, w): vector part first, scalar part last. A rotation by
/// a about the unit axis n is (n sin(a/2), cos(a/2)). A plain value.
class QOV_API XQuaternion {
public:
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    double w = 1.0;

    /// The identity (0, 0, 0, 1).
    constexpr XQuaternion() noexcept = default;
    constexpr XQuaternion(double x_, double y_, double z_, double w_) noexcept : x(x_), y(y_), z(z_), w(w_) {}

    /// (axis sin(angle/2), cos(angle/2)); the axis is used as given, not normalised.
    static XQuaternion FromAxisAngle(const XVertex3<double>& axis, double angle) noexcept;
    /// The rotation that turns the direction of u into that of v, about u x v.
    /// Equal directions give the identity; opposite directions a half turn about
    /// an axis perpendicular to u. A zero-length input gives not-a-number values.
    static XQuaternion FromTwoVectors(const XVertex3<double>& u, const XVertex3<double>& v) noexcept;
    /// Normalize(q1 * q2 * q3), qi = FromAxisAngle(axis i, angle i).
    static XQuaternion FromThreeRotations(const XVertex3<double>& axis1, double angle1,
                                          const XVertex3<double>& axis2, double angle2,
                                          const XVertex3<double>& axis3, double angle3) noexcept;
    /// Normalize(Rz(yaw) * Ry(pitch) * Rx(roll)).
    static XQuaternion FromEulerAngle(double yaw, double pitch, double roll) noexcept;
    static XQuaternion FromEulerAngle(const XEulerAngle& e) noexcept
    {
        return FromEulerAngle(e.yaw.rad, e.pitch.rad, e.roll.rad);
    }
    /// The quaternion of a 3 x 3 frame matrix (not normalised); a larger matrix
    /// is read by its leading 3 x 3 block, a smaller one gives the identity.
    static XQuaternion FromMatrix(const XMat<double>& m) noexcept;

    /// The 3 x 3 frame matrix of the normalised quaternion (empty when
    /// allocation fails).
    XMat<double> ToMatrix() const noexcept;
    /// Yaw, pitch and roll of the quaternion; pitch in [-pi/2, pi/2].
    void ToEulerAngle(double& yaw, double& pitch, double& roll) const noexcept;
    XEulerAngle ToEulerAngle() const noexcept;

    /// Divides the four elements by the length; a zero quaternion becomes the identity.
    void Normalize() noexcept;
    /// v becomes R(q) v; q is used as given (callers normalise).
    void RotateVector(XVertex3<double>& v) const noexcept;

    /// Hamilton product this * b: rotating by it turns by b first, then by this.
    XQuaternion operator*(const XQuaternion& b) const noexcept;

    /// Spherical interpolation from q1 (t = 0) to q2 (t = 1) along the arc
    /// through their 4-D angle (no shorter-arc flip, not renormalised).
    static XQuaternion Slerp(const XQuaternion& q1, const XQuaternion& q2, double t) noexcept;
};

namespace Xfn {

/// A 3 x 3 matrix whose row i is axis i divided by its length (a zero vector
/// is copied as it is).
QOV_API XMat<double> MatrixFromAxes(const XVertex3<double>& a, const XVertex3<double>& b,
                                    const XVertex3<double>& c) noexcept;
/// Yaw, pitch and roll of a frame matrix: atan2(m01, m00), -asin(m02),
/// atan2(m12, m22), read from the leading 3 x 3 block. False, outputs
/// untouched, when the matrix is smaller than 3 x 3.
QOV_API bool MatrixToEulerAngle(const XMat<double>& m, double& yaw, double& pitch, double& roll) noexcept;
/// XQuaternion::FromEulerAngle(yaw, pitch, roll).ToMatrix().
QOV_API XMat<double> EulerAngleToMatrix(double yaw, double pitch, double roll) noexcept;
/// Turns the frame (e1, e2, e3) in place by the rotations (e1, a1), (e2, a2),
/// (e3, a3) about the axes as they are on entry, composed as one quaternion.
/// With (down, yaw), (east, pitch), (north, roll) a north-east-down frame is
/// turned by that attitude.
QOV_API void RotateFrame(XVertex3<double>& e1, double a1, XVertex3<double>& e2, double a2,
                         XVertex3<double>& e3, double a3) noexcept;
/// The frame matrix that turns frame 1 (a, b, c) into frame 2 (d, e, f): rows
/// (a.d, b.d, c.d), (a.e, b.e, c.e), (a.f, b.f, c.f), each normalised unless 0.
QOV_API XMat<double> GetFrameRotationMatrix(const XVertex3<double>& a, const XVertex3<double>& b,
                                            const XVertex3<double>& c, const XVertex3<double>& d,
                                            const XVertex3<double>& e, const XVertex3<double>& f) noexcept;
/// Yaw, pitch and roll that turn frame 1 (a, b, c) into frame 2 (d, e, f).
QOV_API void GetFrameEulerAngle(const XVertex3<double>& a, const XVertex3<double>& b, const XVertex3<double>& c,
                                const XVertex3<double>& d, const XVertex3<double>& e, const XVertex3<double>& f,
                                double& yaw, double& pitch, double& roll) noexcept;
/// The two signed angles (radians) from direction s to direction t within the
/// frame (p, q, r): first projected onto the p-q plane, positive from p toward
/// q; second onto the r-p plane, positive from r toward p.
QOV_API void GetPlaneAngles(const XVertex3<double>& p, const XVertex3<double>& q, const XVertex3<double>& r,
                            const XVertex3<double>& s, const XVertex3<double>& t, double& first,
                            double& second) noexcept;

}  // namespace Xfn

}  // namespace Veltrane::QOV
