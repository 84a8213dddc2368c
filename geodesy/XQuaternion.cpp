/*
 * Converts rotations between quaternion, 3 x 3 frame matrix and yaw, pitch, roll, and turns
 * vectors and frames by them. Axis and angle pairs enter through FromAxisAngle and are chained by
 * operator*; FromThreeRotations normalises the product, and both the Euler construction and
 * RotateFrame go through it. ToMatrix followed by MatrixToEulerAngle leads back to the angles.
 * RotateVector applies the transpose of what ToMatrix returns, so the signs of the matrix, Euler
 * and vector formulas depend on each other and must change together. ToEulerAngle, RotateVector
 * and Slerp expect unit quaternions and do not normalise them.
 */
#include "geodesy/XQuaternion.h"

#include <cmath>

namespace Veltrane::QOV {

namespace {

const XVertex3<double> kAxisX{1.0, 0.0, 0.0};
const XVertex3<double> kAxisY{0.0, 1.0, 0.0};
const XVertex3<double> kAxisZ{0.0, 0.0, 1.0};

// Rounding can push a cosine or sine just past 1 in magnitude; acos and asin
// would then give not-a-number for what is really 0 or a right angle.
double Clamp1(double v) noexcept { return v > 1.0 ? 1.0 : (v < -1.0 ? -1.0 : v); }

XVertex3<double> Unit(XVertex3<double> v) noexcept
{
    v.Normalize();
    return v;
}

// A unit vector perpendicular to u (u not zero): u crossed with the coordinate
// axis along which u is shortest.
XVertex3<double> Perpendicular(const XVertex3<double>& u) noexcept
{
    // Crossing with the axis of the smallest component keeps the product well away from zero
    // length. For u = (0, 0, 1) both ax and ay are 0, so the x axis is taken and the result is (0,
    // 1, 0).
    const double ax = std::fabs(u.x), ay = std::fabs(u.y), az = std::fabs(u.z);
    const XVertex3<double>& e = (ax <= ay && ax <= az) ? kAxisX : (ay <= az ? kAxisY : kAxisZ);
    return Unit(Xfn::CrossProduct(u, e));
}

// Signed angle between two plane directions given as (x, y, 0): positive from
// a toward b, negative when the turn is clockwise or undefined.
double SignedPlaneAngle(XVertex3<double> a, XVertex3<double> b) noexcept
{
    a.Normalize();
    b.Normalize();
    const double angle = std::acos(Clamp1(Xfn::DotProduct(a, b)));
    // acos yields only 0 to pi, so the sign comes from the z component of a x b. For a = (1, 0)
    // and b = (0, -1) the angle is pi/2 and turn is -1, giving -pi/2; exactly opposite directions
    // have turn 0 and give +pi.
    const double turn = a.x * b.y - a.y * b.x;
    return (turn < 0.0 || std::isnan(turn)) ? -angle : angle;
}

}  // namespace

// The axis must have unit length for the angle to hold. An axis of length 2 with a 90 degree angle
// has the half-angle ratio 2 : 1, which after normalising is a turn of about 127 degrees.
XQuaternion XQuaternion::FromAxisAngle(const XVertex3<double>& axis, double angle) noexcept
{
    const double s = std::sin(angle / 2.0);
    return {axis.x * s, axis.y * s, axis.z * s, std::cos(angle / 2.0)};
}

XQuaternion XQuaternion::FromTwoVectors(const XVertex3<double>& u, const XVertex3<double>& v) noexcept
{
    const double c = Xfn::DotProduct(u, v) / u.norm() / v.norm();
    const double a = std::acos(Clamp1(c));
    XVertex3<double> axis = Xfn::CrossProduct(u, v);
    const double len = axis.norm();
    // For equal directions the axis stays zero and a is 0, which FromAxisAngle turns into (0, 0,
    // 0, 1) without a division by zero.
    if (len != 0.0) axis /= len;
    // Opposite directions span no plane: any axis perpendicular to u turns u
    // onto v by a half turn.
    else if (c < 0.0) axis = Perpendicular(u);
    return FromAxisAngle(axis, a);
}

XQuaternion XQuaternion::FromThreeRotations(const XVertex3<double>& axis1, double angle1,
                                            const XVertex3<double>& axis2, double angle2,
                                            const XVertex3<double>& axis3, double angle3) noexcept
{
    // The rightmost factor acts first, with all three axes as given. This equals turning about
    // axis1 first and then about axis2 and axis3 as carried along by the earlier turns.
    XQuaternion q = FromAxisAngle(axis1, angle1) * FromAxisAngle(axis2, angle2) * FromAxisAngle(axis3, angle3);
    q.Normalize();
    return q;
}

XQuaternion XQuaternion::FromEulerAngle(double yaw, double pitch, double roll) noexcept
{
    return FromThreeRotations(kAxisZ, yaw, kAxisY, pitch, kAxisX, roll);
}

XQuaternion XQuaternion::FromMatrix(const XMat<double>& mat) noexcept
{
    if (mat.GetRSize() < 3 || mat.GetCSize() < 3) return XQuaternion();
    const auto m = [&mat](int i, int j) { return mat(i, j); };
    XQuaternion q;
    const double t = m(0, 0) + m(1, 1) + m(2, 2);
    if (t > 0.0) {
        // For a unit quaternion the trace is 4w^2 - 1, so s is 2w. Each difference of mirrored
        // elements is 4w times one component, and dividing by 2s = 4w leaves that component.
        const double s = std::sqrt(t + 1.0);
        q.w = s / 2.0;
        q.x = (m(1, 2) - m(2, 1)) / (2.0 * s);
        q.y = (m(2, 0) - m(0, 2)) / (2.0 * s);
        q.z = (m(0, 1) - m(1, 0)) / (2.0 * s);
        return q;
    }
    // With the trace at or below 0, w may be near 0, so the largest diagonal element picks the
    // component to divide by. For a rotation matrix s is then at least 1; the zero test matters
    // only for other matrices. A half turn about z has the diagonal (-1, -1, 1), takes the z
    // branch with s = 2 and gives z = 1, w = 0.
    const auto factor = [](double s) { return s == 0.0 ? 0.0 : 0.5 / s; };
    if (m(0, 0) < m(1, 1) && m(2, 2) < m(1, 1)) {
        const double s = std::sqrt(m(1, 1) - m(0, 0) - m(2, 2) + 1.0);
        const double f = factor(s);
        q.y = s / 2.0;
        q.w = (m(2, 0) - m(0, 2)) * f;
        q.x = (m(0, 1) + m(1, 0)) * f;
        q.z = (m(1, 2) + m(2, 1)) * f;
    } else if (m(0, 0) < m(2, 2)) {
        const double s = std::sqrt(m(2, 2) - m(0, 0) - m(1, 1) + 1.0);
        const double f = factor(s);
        q.z = s / 2.0;
        q.w = (m(0, 1) - m(1, 0)) * f;
        q.x = (m(0, 2) + m(2, 0)) * f;
        q.y = (m(1, 2) + m(2, 1)) * f;
    } else {
        const double s = std::sqrt(m(0, 0) - m(1, 1) - m(2, 2) + 1.0);
        const double f = factor(s);
        q.x = s / 2.0;
        q.w = (m(1, 2) - m(2, 1)) * f;
        q.y = (m(0, 1) + m(1, 0)) * f;
        q.z = (m(0, 2) + m(2, 0)) * f;
    }
    return q;
}

XMat<double> XQuaternion::ToMatrix() const noexcept
{
    XMat<double> m(3, 3);
    if (m.GetRSize() != 3) return XMat<double>();
    XQuaternion q = *this;
    // The diagonal terms below grow with the squared length, so they give a rotation only for a
    // unit quaternion; the copy leaves this object unchanged.
    q.Normalize();
    const double x = q.x, y = q.y, z = q.z, w = q.w;
    m(0, 0) = w * w + x * x - y * y - z * z;
    m(0, 1) = 2.0 * (x * y + w * z);
    m(0, 2) = 2.0 * (x * z - w * y);
    m(1, 0) = 2.0 * (x * y - w * z);
    m(1, 1) = w * w - x * x + y * y - z * z;
    m(1, 2) = 2.0 * (y * z + w * x);
    m(2, 0) = 2.0 * (x * z + w * y);
    m(2, 1) = 2.0 * (y * z - w * x);
    m(2, 2) = w * w - x * x - y * y + z * z;
    return m;
}

void XQuaternion::ToEulerAngle(double& yaw, double& pitch, double& roll) const noexcept
{
    // These are elements (0, 1), (0, 0), (0, 2), (1, 2) and (2, 2) of ToMatrix written out. A
    // common scale cancels in the two atan2 calls but not in asin, so pitch needs unit length.
    yaw = std::atan2(2.0 * (x * y + w * z), w * w + x * x - y * y - z * z);
    pitch = std::asin(Clamp1(-2.0 * (x * z - w * y)));
    roll = std::atan2(2.0 * (y * z + w * x), w * w - x * x - y * y + z * z);
}

XEulerAngle XQuaternion::ToEulerAngle() const noexcept
{
    XEulerAngle e;
    ToEulerAngle(e.yaw.rad, e.pitch.rad, e.roll.rad);
    return e;
}

void XQuaternion::Normalize() noexcept
{
    const double len = std::sqrt(x * x + y * y + z * z + w * w);
    if (len == 0.0) {
        *this = XQuaternion();
        return;
    }
    x /= len;
    y /= len;
    z /= len;
    w /= len;
}

void XQuaternion::RotateVector(XVertex3<double>& v) const noexcept
{
    const double r00 = 1.0 - 2.0 * (y * y + z * z), r01 = 2.0 * (x * y - w * z), r02 = 2.0 * (x * z + w * y);
    const double r10 = 2.0 * (x * y + w * z), r11 = 1.0 - 2.0 * (x * x + z * z), r12 = 2.0 * (y * z - w * x);
    const double r20 = 2.0 * (x * z - w * y), r21 = 2.0 * (y * z + w * x), r22 = 1.0 - 2.0 * (x * x + y * y);
    // Each output row reads all three old components, so they are copied before v is overwritten.
    const XVertex3<double> p = v;
    v.x = r00 * p.x + r01 * p.y + r02 * p.z;
    v.y = r10 * p.x + r11 * p.y + r12 * p.z;
    v.z = r20 * p.x + r21 * p.y + r22 * p.z;
}

XQuaternion XQuaternion::operator*(const XQuaternion& b) const noexcept
{
    const XQuaternion& a = *this;
    // Vector part a.w b + b.w a + a x b, scalar part a.w b.w - a . b. The cross product makes the
    // order of the factors matter.
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w,
            a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

XQuaternion XQuaternion::Slerp(const XQuaternion& q1, const XQuaternion& q2, double t) noexcept
{
    const double d = q1.w * q2.w + q1.x * q2.x + q1.y * q2.y + q1.z * q2.z;
    // For unit inputs this means q2 is q1 or its negative, which is the same rotation. It also
    // keeps acos and the square root below within their domains.
    if (std::fabs(d) >= 1.0) return q1;
    const double a = std::acos(d);
    const double s = std::sqrt(1.0 - d * d);
    double k1 = 0.5, k2 = 0.5;  // nearly equal (or opposite): the plain mean
    if (std::fabs(s) >= 0.001) {
        // s is sin(a), so the weights are 1 and 0 at t = 0. For d = 0 and t = 0.5 both are
        // sin(pi/4) = 0.7071, which keeps the result at unit length.
        k1 = std::sin((1.0 - t) * a) / s;
        k2 = std::sin(t * a) / s;
    }
    return {k1 * q1.x + k2 * q2.x, k1 * q1.y + k2 * q2.y, k1 * q1.z + k2 * q2.z, k1 * q1.w + k2 * q2.w};
}

namespace Xfn {

XMat<double> MatrixFromAxes(const XVertex3<double>& a, const XVertex3<double>& b, const XVertex3<double>& c) noexcept
{
    XMat<double> m(3, 3);
    if (m.GetRSize() != 3) return XMat<double>();
    const XVertex3<double> rows[3] = {Unit(a), Unit(b), Unit(c)};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m(i, j) = rows[i][j];
    return m;
}

bool MatrixToEulerAngle(const XMat<double>& m, double& yaw, double& pitch, double& roll) noexcept
{
    if (m.GetRSize() < 3 || m.GetCSize() < 3) return false;
    yaw = std::atan2(m(0, 1), m(0, 0));
    // Element (0, 2) is -sin(pitch), so -0.5 gives a pitch of 30 degrees.
    pitch = -std::asin(Clamp1(m(0, 2)));
    roll = std::atan2(m(1, 2), m(2, 2));
    return true;
}

XMat<double> EulerAngleToMatrix(double yaw, double pitch, double roll) noexcept
{
    return XQuaternion::FromEulerAngle(yaw, pitch, roll).ToMatrix();
}

void RotateFrame(XVertex3<double>& e1, double a1, XVertex3<double>& e2, double a2, XVertex3<double>& e3,
                 double a3) noexcept
{
    // The quaternion is complete before any axis is written, so all three turn by the same
    // rotation. A following call starts from the turned axes and so adds its rotation in the moved
    // frame.
    const XQuaternion q = XQuaternion::FromThreeRotations(e1, a1, e2, a2, e3, a3);
    q.RotateVector(e1);
    q.RotateVector(e2);
    q.RotateVector(e3);
}

XMat<double> GetFrameRotationMatrix(const XVertex3<double>& a, const XVertex3<double>& b, const XVertex3<double>& c,
                                    const XVertex3<double>& d, const XVertex3<double>& e,
                                    const XVertex3<double>& f) noexcept
{
    // Row i holds the components of the i-th axis of frame 2 along a, b and c. With a, b, c
    // orthonormal and d = b the first row is (0, 1, 0), which reads as a yaw of 90 degrees.
    const XVertex3<double> rows[3] = {
        Unit({DotProduct(a, d), DotProduct(b, d), DotProduct(c, d)}),
        Unit({DotProduct(a, e), DotProduct(b, e), DotProduct(c, e)}),
        Unit({DotProduct(a, f), DotProduct(b, f), DotProduct(c, f)}),
    };
    XMat<double> m(3, 3);
    if (m.GetRSize() != 3) return XMat<double>();
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m(i, j) = rows[i][j];
    return m;
}

void GetFrameEulerAngle(const XVertex3<double>& a, const XVertex3<double>& b, const XVertex3<double>& c,
                        const XVertex3<double>& d, const XVertex3<double>& e, const XVertex3<double>& f,
                        double& yaw, double& pitch, double& roll) noexcept
{
    // Only an allocation failure makes the matrix empty; the angles are 0 then.
    yaw = pitch = roll = 0.0;
    (void)MatrixToEulerAngle(GetFrameRotationMatrix(a, b, c, d, e, f), yaw, pitch, roll);
}

void GetPlaneAngles(const XVertex3<double>& p, const XVertex3<double>& q, const XVertex3<double>& r,
                    const XVertex3<double>& s, const XVertex3<double>& t, double& first, double& second) noexcept
{
    // The dot products are in-plane coordinates, and the part of s and t along the third axis is
    // dropped. The order of the pair sets the sign: s = p, t = q gives first = +pi/2, and s = r, t
    // = p gives second = +pi/2 in an orthonormal frame.
    first = SignedPlaneAngle({DotProduct(p, s), DotProduct(q, s), 0.0}, {DotProduct(p, t), DotProduct(q, t), 0.0});
    second = SignedPlaneAngle({DotProduct(r, s), DotProduct(p, s), 0.0}, {DotProduct(r, t), DotProduct(p, t), 0.0});
}

}  // namespace Xfn

}  // namespace Veltrane::QOV
