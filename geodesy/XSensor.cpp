#include "geodesy/XSensor.h"

#include "geodesy/XQuaternion.h"

#include <cmath>

namespace Veltrane::QOV {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr int kNewtonSteps = 200;
// A Newton step shorter than this (metres) ends the target search.
constexpr double kStepDone = 1e-8;
// The start of the range search looks this far from the nadir.
constexpr double kRangeStartLook = kPi / 4.0;
// With x free the look direction is solved through the determinant of the
// two other coordinates; below this share of the best one it carries too few
// digits and another coordinate is taken as the free one.
constexpr double kFreeCoordinateShare = 1e-6;

// Determinant of the scaled Jacobian below which it counts as singular.
constexpr double kSingularDet = 1e-15;
// Share of the discriminant's terms below which a negative discriminant is
// rounding noise of a double root.
constexpr double kDiscRounding = 1e-12;

const XVertex3<double> kNoValue(XGEO_NO_VALUE, XGEO_NO_VALUE, XGEO_NO_VALUE);

double Dot(const XVertex3<double>& a, const XVertex3<double>& b) noexcept { return Xfn::DotProduct(a, b); }
XVertex3<double> Cross(const XVertex3<double>& a, const XVertex3<double>& b) noexcept
{
    return Xfn::CrossProduct(a, b);
}
double Clamp1(double c) noexcept { return c > 1.0 ? 1.0 : (c < -1.0 ? -1.0 : c); }
bool IsNoValue(const XVertex3<double>& v) noexcept { return v.x == XGEO_NO_VALUE; }

// Three equations in the line of sight u: residual f[i] and its gradient
// (row i of the Jacobian dF/du).
struct tagSightSystem {
    XVertex3<double> row[3];
    double f[3] = {0.0, 0.0, 0.0};
};

// T = P + u on the ellipsoid (a, b): (Tx^2 + Ty^2)/a^2 + Tz^2/b^2 - 1.
void SurfaceEquation(double a, double b, const XVertex3<double>& T, tagSightSystem& sys) noexcept
{
    const double a2 = a * a, b2 = b * b;
    sys.f[2] = (T.x * T.x + T.y * T.y) / a2 + T.z * T.z / b2 - 1.0;
    sys.row[2] = XVertex3<double>(2.0 * T.x / a2, 2.0 * T.y / a2, 2.0 * T.z / b2);
}

// Slant range and squint: the residuals F(u) and their Jacobian dF/du.
struct tagRangeEquations {
    XVertex3<double> P, Fwd;
    double range, sinBeta, a, b;
    void Eval(const XVertex3<double>& u, tagSightSystem& sys) const noexcept
    {
        sys.f[0] = u.norm2() - range * range;
        sys.row[0] = u * 2.0;
        sys.f[1] = Dot(Fwd, u) - Fwd.norm() * range * sinBeta;
        sys.row[1] = Fwd;
        SurfaceEquation(a, b, P + u, sys);
    }
};

// Incidence at the target, squared so that it holds on both sides of the
// track, and squint. The squint equation is kept linear, F . u = |F| |u|
// sin(beta): squared, its root would be double (zero gradient) for the
// common squint 0, and the Jacobian singular wherever the start already
// meets it exactly (a platform over the equator or the prime meridian).
struct tagIncidenceEquations {
    XVertex3<double> P, Fwd;
    double cos2Theta, sinBeta, a, b;
    void Eval(const XVertex3<double>& u, tagSightSystem& sys) const noexcept
    {
        const XVertex3<double> T = P + u;
        const double ut = Dot(u, T), uu = u.norm2(), tt = T.norm2();
        sys.f[0] = ut * ut - cos2Theta * uu * tt;
        sys.row[0] = (T + u) * (2.0 * ut) - (u * (2.0 * tt) + T * (2.0 * uu)) * cos2Theta;
        const double ul = std::sqrt(uu), fl = Fwd.norm();
        sys.f[1] = Dot(Fwd, u) - fl * ul * sinBeta;
        sys.row[1] = Fwd - u * (ul > 0.0 ? fl * sinBeta / ul : 0.0);
        SurfaceEquation(a, b, T, sys);
    }
};

// The start of a target search: the look direction at alpha0, carried to the
// ellipsoid (or, when it misses, stretched to about the platform's height).
// False when there is no look direction to start from.
bool StartLineOfSight(const XEllipsoidEarth& earth, bool bRightSide, const XVertex3<double>& P,
                      const XVertex3<double>& vSide, const XVertex3<double>& vTrack,
                      const XVertex3<double>& vNadir, XAngle alpha0, XAngle beta, XVertex3<double>& u) noexcept
{
    const XVertex3<double> d = Xfn::GetSensorLookDirection(bRightSide, vSide, vTrack, vNadir, alpha0, beta);
    if (IsNoValue(d)) return false;
    double t1 = 0.0, t2 = 0.0;
    XVertex3<double> pt1, pt2;
    if (earth.IntersectLine(P, P + d, t1, t2, pt1, pt2)) {
        u = pt1 - P;
    } else {
        XVertex3<double> S;
        (void)earth.GetSurfacePointInDirection(P, S);
        u = d * ((P - S).norm() / std::cos(alpha0.rad));
    }
    return true;
}

// The Newton step -J^-1 F by the adjugate of J, each equation first scaled
// so that its largest derivative is 1: the step is the same, but the rows
// of the incidence search differ by some 26 orders of magnitude, and the
// determinant of the scaled rows tells a singular system from a badly
// scaled one. False when the system is singular (or not a number).
bool NewtonStep(tagSightSystem sys, XVertex3<double>& step) noexcept
{
    for (int r = 0; r < 3; ++r) {
        const XVertex3<double>& g = sys.row[r];
        const double m = std::fmax(std::fabs(g.x), std::fmax(std::fabs(g.y), std::fabs(g.z)));
        if (!(m > 0.0) || !std::isfinite(m)) return false;
        sys.row[r] /= m;
        sys.f[r] /= m;
    }
    const XVertex3<double> c0 = Cross(sys.row[1], sys.row[2]);
    const XVertex3<double> c1 = Cross(sys.row[2], sys.row[0]);
    const XVertex3<double> c2 = Cross(sys.row[0], sys.row[1]);
    const double det = Dot(sys.row[0], c0);
    if (!(std::fabs(det) >= kSingularDet)) return false;
    step = -(c0 * sys.f[0] + c1 * sys.f[1] + c2 * sys.f[2]) / det;
    return true;
}

// Newton's method on the three equations from the start u. A singular
// Jacobian means the step cannot be solved for: the estimate is no answer.
template <class Equations>
bool SolveLineOfSight(const Equations& eq, const XVertex3<double>& P, XVertex3<double> u,
                      XVertex3<double>& vTarget) noexcept
{
    for (int n = 0; n < kNewtonSteps; ++n) {
        tagSightSystem sys;
        eq.Eval(u, sys);
        XVertex3<double> du;
        if (!NewtonStep(sys, du)) break;
        if (du.norm() < kStepDone) {
            vTarget = P + u;
            return true;
        }
        u += du;
    }
    vTarget = kNoValue;
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Ellipsoid members

bool XEllipsoidEarth::GetSensorPointingTarget(XVertex3<double>& vTarget, const XVertex3<double>& vPos,
                                              const XVertex3<double>& vXsf, const XVertex3<double>& vYsf,
                                              const XVertex3<double>& vZsf, XAngle yaw, XAngle pitch,
                                              XAngle roll) const noexcept
{
    const XVertex3<double> P = vPos;  // vTarget may alias an input
    const XVertex3<double> v = Xfn::GetSensorPointingVector(vXsf, vYsf, vZsf, yaw, pitch, roll);
    // Far enough along the boresight to cross the whole ellipsoid.
    const XVertex3<double> P2 = P + v * (P.norm() + 2.0 * m_a);
    double t1 = 0.0, t2 = 0.0;
    XVertex3<double> pt1, pt2;
    if (IntersectLine(P, P2, t1, t2, pt1, pt2) && t1 >= 0.0) {
        vTarget = pt1;
        return true;
    }
    vTarget = kNoValue;
    return false;
}

bool XEllipsoidEarth::GetSensorTargetByRange(XVertex3<double>& vTarget, const XVertex3<double>& vPos,
                                             const XVertex3<double>& vSide, const XVertex3<double>& vTrack,
                                             const XVertex3<double>& vNadir, double range, XAngle squint,
                                             bool bRightSide) const noexcept
{
    tagRangeEquations eq;
    eq.P = vPos;
    eq.Fwd = -vTrack;
    eq.range = range;
    eq.sinBeta = std::sin(squint.rad);
    eq.a = m_a;
    eq.b = m_b;
    XVertex3<double> u;
    if (!StartLineOfSight(*this, bRightSide, eq.P, vSide, vTrack, vNadir, XAngle(kRangeStartLook), squint, u)) {
        vTarget = kNoValue;
        return false;
    }
    return SolveLineOfSight(eq, eq.P, u, vTarget);
}

namespace Xfn {

XVertex3<double> GetSensorPointingVector(const XVertex3<double>& vXsf, const XVertex3<double>& vYsf,
                                         const XVertex3<double>& vZsf, XAngle yaw, XAngle pitch,
                                         XAngle roll) noexcept
{
    XQuaternion q = XQuaternion::FromAxisAngle(vZsf, yaw.rad) * XQuaternion::FromAxisAngle(vYsf, pitch.rad) *
                    XQuaternion::FromAxisAngle(-vXsf, roll.rad);
    q.Normalize();
    XVertex3<double> v = vZsf;
    q.RotateVector(v);
    return v;
}

XVertex3<double> GetSensorLookDirection(bool bRightSide, const XVertex3<double>& V1, const XVertex3<double>& V2,
                                        const XVertex3<double>& V3, XAngle alpha, XAngle beta) noexcept
{
    const XVertex3<double> n = -V2;
    // d_i is the free coordinate, d_j and d_k (cyclic) follow from the two
    // plane equations through the determinant of their coefficients.
    double det[3];
    for (int i = 0; i < 3; ++i) {
        const int j = (i + 1) % 3, k = (i + 2) % 3;
        det[i] = n[j] * V3[k] - n[k] * V3[j];
    }
    int i = 0;
    const double best = std::fmax(std::fabs(det[0]), std::fmax(std::fabs(det[1]), std::fabs(det[2])));
    if (std::fabs(det[0]) <= kFreeCoordinateShare * best) i = std::fabs(det[1]) >= std::fabs(det[2]) ? 1 : 2;
    const double D = det[i];
    if (!(std::fabs(D) > 0.0)) return kNoValue;  // the two axes span no plane

    const int j = (i + 1) % 3, k = (i + 2) % 3;
    const double sb = std::sin(beta.rad), ca = std::cos(alpha.rad);
    const double kj = (V3[i] * n[k] - V3[k] * n[i]) / D;
    const double mj = (V3[k] * sb - n[k] * ca) / D;
    const double kk = (n[i] * V3[j] - V3[i] * n[j]) / D;
    const double mk = (n[j] * ca - V3[j] * sb) / D;
    const double A = 1.0 + kj * kj + kk * kk;
    const double B = 2.0 * (kj * mj + kk * mk);
    const double C = mj * mj + mk * mk - 1.0;
    double disc = B * B - 4.0 * A * C;
    // Looking straight along the nadir axis the two candidates meet and the
    // discriminant is 0 but for rounding, which may leave it just below.
    if (disc < 0.0 && disc >= -kDiscRounding * (B * B + std::fabs(4.0 * A * C))) disc = 0.0;
    if (!(disc >= 0.0)) return kNoValue;
    const double sq = std::sqrt(disc);

    auto candidate = [&](double di) {
        XVertex3<double> d;
        d[i] = di;
        d[j] = mj + kj * di;
        d[k] = mk + kk * di;
        return d;
    };
    const XVertex3<double> da = candidate((-B - sq) / (2.0 * A));
    if ((Dot(V1, da) > 0.0) == bRightSide) return da;
    return candidate((-B + sq) / (2.0 * A));
}

bool GetSensorTargetByIncidence(XVertex3<double>& vTarget, bool bRightSide, const XVertex3<double>& vPos,
                                const XVertex3<double>& vSide, const XVertex3<double>& vTrack,
                                const XVertex3<double>& vNadir, XAngle incidence, XAngle squint) noexcept
{
    const double ct = std::cos(incidence.rad), sb = std::sin(squint.rad);
    tagIncidenceEquations eq;
    eq.P = vPos;
    eq.Fwd = -vTrack;
    eq.cos2Theta = ct * ct;
    eq.sinBeta = sb;
    eq.a = m_earth.a();
    eq.b = m_earth.b();
    if (eq.cos2Theta == 1.0) {
        // Incidence 0 is the minimum of the incidence, where its equation has
        // no gradient: the line of sight runs along the radius to the centre.
        XVertex3<double> S;
        if (sb == 0.0 && m_earth.IsOutside(eq.P.x, eq.P.y, eq.P.z) && m_earth.GetSurfacePointInDirection(eq.P, S)) {
            vTarget = S;
            return true;
        }
        vTarget = kNoValue;
        return false;
    }
    XVertex3<double> u;
    if (!StartLineOfSight(m_earth, bRightSide, eq.P, vSide, vTrack, vNadir, incidence, squint, u)) {
        vTarget = kNoValue;
        return false;
    }
    return SolveLineOfSight(eq, eq.P, u, vTarget);
}

void CalcSensorTargetAngles(XAngle& incidence, XAngle& squint, bool& bRightSide, const XVertex3<double>& vPos,
                            const XVertex3<double>& vSide, const XVertex3<double>& vTrack,
                            const XVertex3<double>& vNadir, const XVertex3<double>& vTarget) noexcept
{
    const XVertex3<double> P = vPos, T = vTarget;
    const XVertex3<double> u = T - P, F = -vTrack;
    const XVertex3<double> back = P - T;
    incidence = XAngle(std::acos(Clamp1(Dot(back, T) / (T.norm() * back.norm()))));
    squint = XAngle(kPi / 2.0 - std::acos(Clamp1(Dot(u, F) / (u.norm() * F.norm()))));
    bRightSide = Dot(F, Cross(u, vNadir)) > 0.0;
}

bool GetSensorPointingTargetOnEarth(XVertex3<double> Pos, XVertex3<double> Vel, double dist,
                                    XVertex3<double>& Tar, XAngle& angIncidence, bool bLLHOut,
                                    int SensorFrameType) noexcept
{
    XVertex3<double> X, Y, Z;  // stay zero for an unknown frame type
    m_earth.GetPlatformFrame(SensorFrameType, Pos, Vel, X, Y, Z);
    const bool bRightSide = angIncidence.rad > 0.0;
    XVertex3<double> T;
    if (!GetSensorTargetByIncidence(T, bRightSide, Pos, Y, X, Z, angIncidence, XAngle(0.0))) {
        Tar = kNoValue;
        return false;
    }
    XAngle incidence, squint;
    bool side = false;
    CalcSensorTargetAngles(incidence, squint, side, Pos, Y, X, Z, T);
    angIncidence = incidence;
    if (bLLHOut)
        m_earth.EcrToGeo(T.x, T.y, T.z, Tar.x, Tar.y, Tar.z);
    else
        Tar = T;
    return true;
}

XVertex3<double> CalcGlobalSensorAttitudeInPlatform(const XGeoPoint& ptPos, XAngle yawPlatform,
                                                    XAngle pitchPlatform, XAngle rollPlatform, XAngle azimuth,
                                                    XAngle elev, XAngle angSensorTopToHeading, XAngle& yaw,
                                                    XAngle& pitch, XAngle& roll) noexcept
{
    XVertex3<double> N, E, D;
    GetFrameNED(ptPos.ecr(), N, E, D);
    XVertex3<double> X = N, Y = E, Z = D;
    const bool noTop = angSensorTopToHeading.rad == 0.0, noAz = azimuth.rad == 0.0;
    if (noAz && noTop && (elev.rad == 0.0 || rollPlatform.rad == 0.0)) {
        // The sensor looks along the platform's down axis, tilted only in pitch.
        yaw = yawPlatform;
        pitch = elev.rad == 0.0 ? pitchPlatform : XAngle(pitchPlatform.rad + elev.rad);
        roll = rollPlatform;
        RotateFrame(Z, yaw.rad, Y, pitch.rad, X, roll.rad);
        return Z;
    }
    RotateFrame(Z, yawPlatform.rad, Y, pitchPlatform.rad, X, rollPlatform.rad);
    if (!noTop) RotateFrame(Z, angSensorTopToHeading.rad, Y, 0.0, X, 0.0);
    RotateFrame(Z, azimuth.rad, Y, elev.rad, X, 0.0);
    double y = 0.0, p = 0.0, r = 0.0;
    GetFrameEulerAngle(N, E, D, X, Y, Z, y, p, r);
    yaw = XAngle(y);
    pitch = XAngle(p);
    roll = XAngle(r);
    return Z;
}

XVertex3<double> CalcGlobalSensorAttitudeInPlatformUAS(const XGeoPoint& ptPos, XAngle yawPlatform,
                                                       XAngle pitchPlatform, XAngle rollPlatform,
                                                       XAngle azimuthRelative, XAngle elevRelative,
                                                       XAngle rollRelative, XAngle& yaw, XAngle& pitch,
                                                       XAngle& roll) noexcept
{
    XVertex3<double> N, E, D;
    GetFrameNED(ptPos.ecr(), N, E, D);
    XVertex3<double> X = N, Y = E, Z = D;
    RotateFrame(Z, yawPlatform.rad, Y, pitchPlatform.rad, X, rollPlatform.rad);
    if (azimuthRelative.rad != 0.0 || elevRelative.rad != 0.0 || rollRelative.rad != 0.0)
        RotateFrame(Z, azimuthRelative.rad, Y, elevRelative.rad, X, rollRelative.rad);
    // The sensor looks along the turned up axis; its down axis is the turned
    // forward axis.
    double y = 0.0, p = 0.0, r = 0.0;
    GetFrameEulerAngle(N, E, D, -Z, Y, X, y, p, r);
    yaw = XAngle(y);
    pitch = XAngle(p);
    roll = XAngle(r);
    return X;
}

}  // namespace Xfn

}  // namespace Veltrane::QOV
