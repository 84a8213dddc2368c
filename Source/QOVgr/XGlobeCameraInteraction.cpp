// The pointer navigation of the globe camera: drag, zoom to a point, roll,
// look around and orbit. Every call starts again from the anchor pose and
// applies the whole movement since the press; the result goes through the
// working state to the current one.

#include "Source/QOVgr/XCameraEarth.h"
#include "Source/QOVgr/XViewLockOrder.h"
#include "geodesy/XQuaternion.h"

#include <cmath>

namespace Veltrane::QOV::GR {
namespace {

/// Lifts the ellipsoid h metres for the extent of a scope and puts it back
/// whole (axes, name, code and EPSG code) when the scope ends.
class XInflateScope {
public:
    // The copy is taken before the axes change. A height of 0 leaves the ellipsoid untouched and
    // makes the restore a no-op.
    XInflateScope(XEllipsoidEarth& ellipsoid, double h) : m_ellipsoid(ellipsoid), m_saved(ellipsoid), m_bOn(h != 0.0)
    {
        if (m_bOn)
            m_ellipsoid.SetAxes(m_saved.a() + h, m_saved.b() + h);
    }
    ~XInflateScope() { Restore(); }
    XInflateScope(const XInflateScope&) = delete;
    XInflateScope& operator=(const XInflateScope&) = delete;
    // Callers run this before Commit, so that the pose is committed against the true ellipsoid;
    // early returns rely on the destructor. Clearing the flag keeps the second call from assigning
    // again.
    void Restore()
    {
        if (m_bOn)
            m_ellipsoid = m_saved;
        m_bOn = false;
    }

private:
    XEllipsoidEarth& m_ellipsoid;
    const XEllipsoidEarth m_saved;
    bool m_bOn;
};

/// (axis sin(angle / 2), cos(angle / 2)) about a unit axis.
XQuaternion AxisAngle(const XVertex3<double>& axis, double angle)
{
    return XQuaternion::FromAxisAngle(axis, angle);
}

bool IsIdentity(const XQuaternion& q)
{
    return q.x == 0.0 && q.y == 0.0 && q.z == 0.0 && q.w == 1.0;
}

void ReadPose(const XCameraState& s, XVertex3<double>& E, XVertex3<double>& T, XVertex3<double>& W)
{
    // One lock spans the three reads, so eye, target and up belong to the same pose.
    XViewScopedLock lock(s.GetLock());
    E = s.GetEye();
    T = s.GetTarget();
    W = s.GetUp();
}

}  // namespace

// Overwrites the working state with the anchor, so each call measures its movement from the press
// and nothing accumulates between calls.
bool XCameraEarth::ResetPose(XVertex3<double>& E, XVertex3<double>& T, XVertex3<double>& W)
{
    if (m_pWorking == nullptr || m_pAnchor == nullptr)
        return false;
    m_pWorking->Assign(*m_pAnchor);
    ReadPose(*m_pWorking, E, T, W);
    return true;
}

// Accepts just intersections with a positive parameter, trying t1 before t2. If neither qualifies,
// out is left unwritten.
bool XCameraEarth::FirstHit(const XVertex3<double>& E, const XVertex3<double>& p, XVertex3<double>& out) const
{
    double t1 = 0.0, t2 = 0.0;
    XVertex3<double> p1, p2;
    if (!m_ellipsoid.IntersectLine(E, p, t1, t2, p1, p2))
        return false;
    if (t1 > 0.0)
        out = p1;
    else if (t2 > 0.0)
        out = p2;
    else
        return false;
    return true;
}

bool XCameraEarth::Commit(const XVertex3<double>& E, const XVertex3<double>& T, const XVertex3<double>& W,
                          bool bStoreDrag, double x, double y)
{
    // Leaves m_lastDrag alone as well, so it still names the last accepted position for Drag and
    // Orbit to fall back on.
    if (IsOutOfRange(E))
        return true;  // rejected: the working state keeps the anchor pose
    m_pWorking->SetLookAt(E, T, W);
    UpdateEarthState();
    ApplyState();
    if (bStoreDrag)
        m_lastDrag = XVertex2<double>(x, y);
    return true;
}

// Works on the working pose, whatever that is at the time: Orbit calls it once before ResetPose
// for the pose in force and once after it for the anchor pose.
bool XCameraEarth::PickSurfacePoint(double x, double y, XVertex3<double>& out) const
{
    if (!IsValid() || m_pWorking == nullptr)
        return false;
    XVertex3<double> E, T, W, p;
    ReadPose(*m_pWorking, E, T, W);
    if (!ScreenToTargetPlane(E, T, W, x, y, p))
        return false;
    return FirstHit(E, p, out);
}

bool XCameraEarth::Drag(double h, double x1, double y1, double x2, double y2)
{
    if (!IsValid())
        return false;
    XInflateScope inflate(m_ellipsoid, h);
    XVertex3<double> E, T, W;
    if (!ResetPose(E, T, W))
        return false;
    XVertex3<double> p1, p2, H1, H2;
    ScreenToTargetPlane(E, T, W, x1, y1, p1);
    ScreenToTargetPlane(E, T, W, x2, y2, p2);
    if (!FirstHit(E, p1, H1))
        return false;
    if (!FirstHit(E, p2, H2)) {
        // The end is in the sky: the last accepted position stands in.
        x2 = m_lastDrag.x;
        y2 = m_lastDrag.y;
        ScreenToTargetPlane(E, T, W, x2, y2, p2);
        if (!FirstHit(E, p2, H2))
            return false;
    }
    // The ray through the end position hits H2. Turning the camera by the rotation from H2 to H1
    // makes that ray hit H1, so the grabbed ground point follows the pointer.
    const XQuaternion q = XQuaternion::FromTwoVectors(H2, H1);
    if (!IsIdentity(q)) {
        // Eye, target and up turn together about the Earth's centre, which keeps the height and
        // the view relative to the ground.
        q.RotateVector(W);
        q.RotateVector(E);
        q.RotateVector(T);
    }
    inflate.Restore();
    return Commit(E, T, W, true, x2, y2);
}

bool XCameraEarth::ZoomToPoint(double h, double x, double y, double d)
{
    if (!IsValid())
        return false;
    XInflateScope inflate(m_ellipsoid, h);
    XVertex3<double> E, T, W;
    if (!ResetPose(E, T, W))
        return false;
    XVertex3<double> F = T - E;
    F.Normalize();
    XVertex3<double> p, HA, HB, unused;
    double t1 = 0.0, t2 = 0.0;
    ScreenToTargetPlane(E, T, W, x, y, p);
    if (!m_ellipsoid.IntersectLine(E, p, t1, t2, HA, unused))
        return false;
    // Eye and target move by the same vector, so the view direction holds; a negative d moves
    // backwards.
    E += F * d;
    T += F * d;
    ScreenToTargetPlane(E, T, W, x, y, p);
    if (!m_ellipsoid.IntersectLine(E, p, t1, t2, HB, unused))
        return false;
    if (HA.x != XGEO_NO_VALUE && HB.x != XGEO_NO_VALUE) {
        // HA lay under the pointer before the move and HB lies there after it. Turning HB onto HA
        // keeps the same ground point under the pointer.
        const XQuaternion q = XQuaternion::FromTwoVectors(HB, HA);
        q.RotateVector(W);
        q.RotateVector(E);
        q.RotateVector(T);
    }
    inflate.Restore();
    return Commit(E, T, W, false, 0.0, 0.0);
}

bool XCameraEarth::Roll(double x1, double /*y1*/, double x2, double y2)
{
    if (!IsValid())
        return false;
    // A full viewport width is one whole turn: 200 of 800 pixels give 90 degrees.
    const XAngle angle = XAngle::FromDegree((x2 - x1) / m_pViewport->m_nWidth * 360.0);
    if (angle.rad == 0.0)
        return true;
    XVertex3<double> E, T, W;
    if (!ResetPose(E, T, W))
        return false;
    XVertex3<double> axis = T - E;
    axis.Normalize();
    // Eye and target lie on the axis, so up is the only vector that changes.
    AxisAngle(axis, angle.rad).RotateVector(W);
    m_pWorking->SetLookAt(E, T, W);
    UpdateEarthState();
    ApplyState();
    m_lastDrag = XVertex2<double>(x2, y2);
    return true;
}

bool XCameraEarth::LookAround(double x1, double y1, double x2, double y2)
{
    if (!IsValid())
        return false;
    const XAngle yaw = XAngle::FromDegree((x2 - x1) / m_pViewport->m_nWidth * 360.0);
    const XAngle pitch = XAngle::FromDegree((y2 - y1) / m_pViewport->m_nHeight * 180.0);
    if (yaw.rad == 0.0 && pitch.rad == 0.0)
        return true;
    XVertex3<double> E, T, W;
    if (!ResetPose(E, T, W))
        return false;
    // The direction from the Earth's centre to the eye serves as the vertical for the yaw.
    XVertex3<double> A1 = E;
    A1.Normalize();
    XVertex3<double> V = T - E;
    XVertex3<double> A2 = Xfn::CrossProduct(V, W);
    A2.Normalize();
    // The pitch first, then the yaw.
    const XQuaternion q = AxisAngle(A1, yaw.rad) * AxisAngle(A2, pitch.rad);
    // The view vector is turned rather than the target point, so the eye stays in place.
    q.RotateVector(V);
    T = E + V;
    q.RotateVector(W);
    m_pWorking->SetLookAt(E, T, W);
    UpdateEarthState();
    ApplyState();
    m_lastDrag = XVertex2<double>(x2, y2);
    return true;
}

bool XCameraEarth::Orbit(double h, double x1, double y1, double x2, double y2)
{
    if (!IsValid() || m_pWorking == nullptr)
        return false;
    // The tilt limit, on the pose in force (the last accepted one).
    const double ly = m_lastDrag.y;
    // Either limit sets y2 back to the last accepted row, which stops the tilt there while the yaw
    // still follows x2.
    if (y2 < ly) {
        XVertex3<double> E, T, W;
        ReadPose(*m_pWorking, E, T, W);
        const XVertex3<double> V = T - E;
        const XVertex3<double> R = Xfn::CrossProduct(V, W);
        // The sign, taken about the view's right-hand axis R, tells on which side of the line to
        // the Earth's centre the view points.
        if (Xfn::GetSignedAngleBetween(-E, V, &R).rad < 0.0)
            y2 = ly;  // past the nadir
    } else if (y2 > ly) {
        XVertex3<double> P0, E, T, W;
        if (!PickSurfacePoint(x1, y1, P0))
            return false;
        ReadPose(*m_pWorking, E, T, W);
        // The angle at the picked point between its vertical and the direction to the eye, in
        // degrees; 0 means the eye is straight above.
        if (Xfn::GetAngleBetween(E - P0, P0).rad * 57.29577951308232 > kMaxOrbitTilt)
            y2 = ly;
    }
    const XAngle yaw = XAngle::FromDegree((x2 - x1) / m_pViewport->m_nWidth * 360.0);
    // Upward movement counts as positive: 100 of 600 pixels up give 30 degrees.
    const XAngle pitch = XAngle::FromDegree((y1 - y2) / m_pViewport->m_nHeight * 180.0);
    if (yaw.rad == 0.0 && pitch.rad == 0.0)
        return true;

    XInflateScope inflate(m_ellipsoid, h);
    XVertex3<double> E, T, W, P;
    // Must precede the pick, which reads the working pose and has to see the anchor.
    if (!ResetPose(E, T, W))
        return false;
    if (!PickSurfacePoint(x1, y1, P))
        return false;
    XVertex3<double> A1 = P;
    A1.Normalize();
    XVertex3<double> A2 = Xfn::CrossProduct(E - T, W);
    A2.Normalize();
    // Makes the picked point the origin, so the rotation circles it and keeps the eye's distance
    // from it. The up vector is a direction and needs no shift.
    E -= P;
    T -= P;
    const XQuaternion q = AxisAngle(A1, yaw.rad) * AxisAngle(A2, pitch.rad);
    q.RotateVector(E);
    q.RotateVector(T);
    q.RotateVector(W);
    E += P;
    T += P;
    inflate.Restore();
    // Stores y2 after limiting, so the next call compares with the row in force.
    return Commit(E, T, W, true, x2, y2);
}

}  // namespace Veltrane::QOV::GR
