/*
 * Converts positions between geodetic, Earth-fixed and inertial coordinates on a reference
 * ellipsoid, and derives local frames, line intersections, horizon points and viewing angles from
 * them. An object first gets its two semi-axes, from the table or the caller, and UpdateDerived
 * then computes the flattening and eccentricity that the conversions read. GetFrameNED feeds the
 * viewing methods, which turn or compare its axes. The local frames go through the shared WGS 84
 * object, while intersections and the horizon use the object's own axes. Geodetic angles pass as
 * degrees, Julian dates select the Earth's rotation angle, and lengths are in metres like the
 * table.
 */
#include "geodesy/XEllipsoidEarth.h"

#include "geodesy/XQuaternion.h"

#include <cmath>
#include <cstring>
#include <iterator>

namespace Veltrane::QOV {

// Constructed before the program's or library's ordinary static initialisers
// (which run at the default priority 65535) and destroyed after them, so any
// static XGeoPoint or frame computation elsewhere finds it built. Its
// constructor only allocates the two strings and depends on no other static.
__attribute__((init_priority(101))) const XEllipsoidEarth Xfn::m_earth;

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kSecondsPerDay = 86400.0;
constexpr double kJ2000 = 2451545.0;
constexpr double kDaysPerCentury = 36525.0;
// The step north used to find the local north axis: 1/30 arc-second.
constexpr double kNorthStepDeg = 9.259259259259259e-6;
// Cosine margin of the vertical cone (about 5 degrees) in which the attitude
// of a look-at is taken without roll.
constexpr double kVerticalCone = 0.00380528;

// One table row: a is the equatorial and b the polar semi-axis in metres. An epsg of 0 marks a row
// that the EPSG lookup skips.
struct tagEllipsoidRow {
    const char* code;
    const char* name;
    int32_t epsg;
    double a;
    double b;
};

// In lookup order: a code or EPSG code takes the first row that matches.
constexpr tagEllipsoidRow kRows[] = {
    {"AA", "Airy", 7001, 6377563.396, 6356256.909},
    {"AM", "Modified Airy", 7002, 6377340.189, 6356034.448},
    {"AN", "Australian National", 7003, 6378160.0, 6356774.719},
    {"BR", "Bessel 1841", 7004, 6377397.155, 6356078.963},
    {"BN", "Bessel 1841(Namibia)", 7006, 6377483.865, 6356165.383},
    {"CC", "Clarke 1866", 7008, 6378206.4, 6356583.8},
    {"CD", "Clarke 1880", 7012, 6378249.145, 6356514.87},
    {"CE", "Clarke 1880 (IGN)EPSG 7011", 7011, 6378249.2, 6356515.0},
    {"EA", "Everest", 7015, 6377276.345, 6356075.413},
    {"EB", "Everest (E. Malasia; Brunei)", 7016, 6377298.556, 6356097.55},
    {"EC", "Everest 1956 (India)", 7044, 6377301.243, 6356100.228},
    {"ED", "Everest 1969 (West Malasia)", 7056, 6377295.664, 6356094.668},
    {"EE", "Everest 1948(W.Mals. & Sing.)", 7018, 6377304.063, 6356103.039},
    {"RF", "GRS 80", 7019, 6378137.0, 6356752.3141},
    {"HE", "Helmert 1906", 7020, 6378200.0, 6356818.17},
    {"HO", "Hough", 7053, 6378270.0, 6356794.343},
    {"ID", "Indonesian 1974", 7021, 6378160.0, 6356774.504},
    {"IN", "International 1924", 7022, 6378388.0, 6356911.946},
    {"KA", "Krassovsky", 7024, 6378245.0, 6356863.019},
    {"SA", "South American 1969", 7003, 6378160.0, 6356774.719},
    {"WD", "WGS 72", 7043, 6378135.0, 6356750.52},
    {"WE", "WGS 84", 7030, 6378137.0, 6356752.3142},
    {"PV", "Popular Visualization Sphere", 7059, 6378137.0, 6378137.0},
    {"EF", "Everest (Pakistan)", 0, 6377309.613, 6356109.571},
    {"FA", "Mod. Fischer 1960(South Asia)", 0, 6378155.0, 6356773.32},
};
// Zero-based index of the "WE" row. It must be changed when rows are inserted above that one,
// because the default constructor and both lookups fall back to it.
constexpr size_t kWgs84Row = 21;

/// The first row of an EPSG ellipsoid code; WGS 84's for an unknown code.
size_t RowOfEPSG(int nEPSG)
{
    // 7003 stands in two rows, so it gives "AN" at index 2; the "SA" row at index 19 is reached by
    // its letters.
    for (size_t i = 0; i < std::size(kRows); ++i)
        // Rows without an EPSG code are reachable by their two letters only.
        if (kRows[i].epsg != 0 && kRows[i].epsg == nEPSG)
            return i;
    return kWgs84Row;
}

/// The first row of a two-letter code; WGS 84's for an unknown code. A plain
/// byte comparison: the lookup must not depend on, or change, the process locale.
size_t RowOfCode(const char* pszCode)
{
    // Case counts: "AA" finds Airy, while "aa" matches no row and gives WGS 84.
    for (size_t i = 0; i < std::size(kRows); ++i)
        if (std::strcmp(pszCode, kRows[i].code) == 0)
            return i;
    return kWgs84Row;
}

double Dot(const XVertex3<double>& a, const XVertex3<double>& b) noexcept { return Xfn::DotProduct(a, b); }
XVertex3<double> Cross(const XVertex3<double>& a, const XVertex3<double>& b) noexcept
{
    return Xfn::CrossProduct(a, b);
}
// Takes a copy, so the caller's vector keeps its length.
XVertex3<double> Unit(XVertex3<double> v) noexcept
{
    v.Normalize();
    return v;
}
// Rounding can push the cosine of two unit vectors just past 1, where acos would return NaN. A NaN
// argument fails both tests and passes through.
double Clamp1(double c) noexcept { return c > 1.0 ? 1.0 : (c < -1.0 ? -1.0 : c); }

// The body axes of an attitude: the NED frame at vPos turned by yaw about
// down, pitch about east and roll about north.
void BodyAxes(const XEllipsoidEarth& earth, const XVertex3<double>& vPos, XAngle yaw, XAngle pitch, XAngle roll,
              XVertex3<double>& X, XVertex3<double>& Y, XVertex3<double>& Z) noexcept
{
    // X, Y and Z start as north, east and down and are turned in place, so zero angles leave X
    // north and Z down.
    earth.GetFrameNED(vPos, X, Y, Z);
    Xfn::RotateFrame(Z, yaw.rad, Y, pitch.rad, X, roll.rad);
}

// Angle from the plane direction (1, 0) to (u, v), in [0, pi]; a zero
// projection is used as it is (giving pi/2).
double PlaneAngleFromFirstAxis(double u, double v) noexcept
{
    // The sign of v is lost in the length, so the caller has to restore the side: (3, 4) and (3,
    // -4) both give acos(0.6), about 0.927.
    const double len = std::sqrt(u * u + v * v);
    if (len != 0.0) u /= len;
    return std::acos(Clamp1(u));
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction

XEllipsoidEarth::XEllipsoidEarth()
{
    SetRow(kWgs84Row);
    UpdateDerived();
}

XEllipsoidEarth::XEllipsoidEarth(int nEPSG)
{
    // An unknown code does not fail: the object becomes WGS 84 and stores 7030 instead of the
    // number asked for.
    SetRow(RowOfEPSG(nEPSG));
    UpdateDerived();
}

XEllipsoidEarth::XEllipsoidEarth(const XString& strCode)
{
    SetRow(RowOfCode(strCode.c_str()));
    UpdateDerived();
}

XEllipsoidEarth::XEllipsoidEarth(double a, double b) : m_a(a), m_b(b) { UpdateDerived(); }

void XEllipsoidEarth::SetAxes(double a, double b)
{
    // Free axes belong to no table row, so the identity of the former row is dropped with its
    // axes.
    m_name.Empty();
    m_code.Empty();
    m_epsg = 0;
    m_a = a;
    m_b = b;
    UpdateDerived();
}

// nRow must be a valid index of kRows, as the lookups and kWgs84Row provide. The derived values
// stay stale until UpdateDerived runs.
void XEllipsoidEarth::SetRow(size_t nRow)
{
    const tagEllipsoidRow& row = kRows[nRow];
    m_code = row.code;
    m_name = row.name;
    m_epsg = row.epsg;
    m_a = row.a;
    m_b = row.b;
}

void XEllipsoidEarth::UpdateDerived() noexcept
{
    m_f = (m_a - m_b) / m_a;
    m_e = std::sqrt(m_a * m_a - m_b * m_b) / m_a;
    m_e2 = (m_a * m_a - m_b * m_b) / (m_a * m_a);
}

// ---------------------------------------------------------------------------
// Geodetic and ECR

void XEllipsoidEarth::GeoToEcr(double lo, double la, double ht, double& x, double& y, double& z) const noexcept
{
    const double lam = lo * RAD_PER_DEG, phi = la * RAD_PER_DEG;
    const double s = std::sin(phi), c = std::cos(phi);
    // N is the distance along the surface normal to the polar axis. At the equator it equals a, so
    // longitude 0 and height 0 give (a, 0, 0). At a pole it is a*a/b, which the factor 1 - e2
    // below reduces to b for z.
    const double N = m_a / std::sqrt(1.0 - m_e2 * s * s);
    x = (N + ht) * c * std::cos(lam);
    y = (N + ht) * c * std::sin(lam);
    z = ((1.0 - m_e2) * N + ht) * s;
}

XVertex3<double> XEllipsoidEarth::GeoToEcr(double lo, double la, double ht) const noexcept
{
    XVertex3<double> v;
    GeoToEcr(lo, la, ht, v.x, v.y, v.z);
    return v;
}

void XEllipsoidEarth::EcrToGeo(double xr, double yr, double zr, double& lo, double& la, double& ht) const noexcept
{
    const double p = std::sqrt(xr * xr + yr * yr);
    // atan2 is defined for (0, 0) as well, so the longitude can be set before the axis test. It
    // lies in -180..180 degrees.
    lo = std::atan2(yr, xr) * DEG_PER_RAD;
    if (p == 0.0) {
        // On the polar axis the iteration would divide by p = 0. The geodetic
        // answer is a pole at |z| - b; the centre has no direction at all and
        // is reported as the equator point at depth a.
        la = zr == 0.0 ? 0.0 : (zr > 0.0 ? 90.0 : -90.0);
        ht = zr == 0.0 ? -m_a : std::fabs(zr) - m_b;
        return;
    }
    double phi = 0.0, h = 0.0;
    // For a point on the ellipsoid this is already the tangent of the geodetic latitude; a height
    // other than 0 is what makes the rounds below necessary.
    const double t = zr / (p * (1.0 - m_e2));
    if (std::fabs(t) <= 1e-16) {
        // On or next to the equatorial plane atan(t) is t itself.
        phi = t;
        const double s = std::sin(t);
        h = p / std::cos(t) - m_a / std::sqrt(1.0 - m_e2 * s * s);
    } else {
        phi = std::atan(t);
        // Each round takes N and h from the previous latitude and then corrects the latitude, so h
        // lags one step behind phi. Above roughly 4 degrees of latitude 1e-17 is less than the
        // spacing of doubles, so the stop asks for two equal values, and the limit of ten rounds
        // ends an alternation in the last bit.
        for (int round = 0; round < 10; ++round) {
            const double prev = phi;
            const double s = std::sin(prev);
            const double N = m_a / std::sqrt(1.0 - m_e2 * s * s);
            h = p / std::cos(prev) - N;
            phi = std::atan((zr + N * m_e2 * s) / p);
            if (std::fabs(phi - prev) <= 1e-17) break;
        }
    }
    la = phi * DEG_PER_RAD;
    ht = h;
}

// ---------------------------------------------------------------------------
// Sidereal time and the inertial frame

double XEllipsoidEarth::CalcGMST(double jd) noexcept
{
    // Julian days begin at noon, hence the half day: 2451545.0 is noon and gives 0.5. T below is
    // then counted to the preceding midnight.
    const double frac = std::fmod(jd + 0.5, 1.0);  // of the day since 0 h UT
    const double T = (jd - frac - kJ2000) / kDaysPerCentury;
    // The polynomial gives the sidereal time at midnight in seconds, and the last term adds the
    // elapsed part of the day at the sidereal rate. For 2451545.0 the sum is about 67310.55 s,
    // which is 280.46 degrees.
    double g = T * (8640184.812866 + T * (0.093104 - 6.2e-6 * T)) + 24110.54841 + frac * 86636.555366976;
    g = std::fmod(g, kSecondsPerDay);
    // fmod keeps the sign of its argument, and dates before the epoch can make the sum negative:
    // -100 s becomes 86300 s. The returned angle is therefore not negative.
    if (g < 0.0) g += kSecondsPerDay;
    return g * kTwoPi / kSecondsPerDay;
}

void XEllipsoidEarth::EciToEcr(double jd, double x, double y, double z, double& X, double& Y, double& Z) noexcept
{
    const double th = CalcGMST(jd);
    const double c = std::cos(th), s = std::sin(th);
    // Expresses the vector in axes turned by th about z. With th at 90 degrees the inertial (1, 0,
    // 0) becomes (0, -1, 0).
    X = x * c + y * s;
    Y = -x * s + y * c;
    Z = z;
}

void XEllipsoidEarth::EciToEcr(double jd, double& x, double& y, double& z) noexcept
{
    // Input and output may be the same variables because the called overload takes its inputs by
    // value; writing X cannot disturb the x still needed for Y.
    EciToEcr(jd, x, y, z, x, y, z);
}

void XEllipsoidEarth::EcrToEci(double jd, double x, double y, double z, double& X, double& Y, double& Z) noexcept
{
    const double th = CalcGMST(jd);
    const double c = std::cos(th), s = std::sin(th);
    // The opposite rotation to EciToEcr, with the signs of the sine terms swapped, so the two undo
    // each other for the same jd.
    X = x * c - y * s;
    Y = x * s + y * c;
    Z = z;
}

void XEllipsoidEarth::EcrToEci(double jd, double& x, double& y, double& z) noexcept
{
    EcrToEci(jd, x, y, z, x, y, z);
}

void XEllipsoidEarth::EciToEcr(double jd, XVertex3<double>& pos, XVertex3<double>& vel) noexcept
{
    EciToEcr(jd, pos.x, pos.y, pos.z);
    EciToEcr(jd, vel.x, vel.y, vel.z);
    const XVertex3<double> w(0.0, 0.0, EARTH_ROTATION_RATE);
    // Turning the axes is not enough for a velocity: the motion of the rotating frame has to be
    // taken off. pos is already Earth-fixed here, so the cross product is in the same axes as vel.
    // A point at rest on the ground comes out with velocity zero.
    vel -= Cross(w, pos);
}

void XEllipsoidEarth::EcrToEci(double jd, XVertex3<double>& pos, XVertex3<double>& vel) noexcept
{
    EcrToEci(jd, pos.x, pos.y, pos.z);
    EcrToEci(jd, vel.x, vel.y, vel.z);
    const XVertex3<double> w(0.0, 0.0, EARTH_ROTATION_RATE);
    // Adds the frame's motion back, using the position already turned to inertial axes. Turning
    // pos after this line would mix two frames.
    vel += Cross(w, pos);
}

void XEllipsoidEarth::EciToGeo(double jd, double x, double y, double z, double& lo, double& la,
                               double& ht) const noexcept
{
    const double th = CalcGMST(jd);
    const double r = std::sqrt(x * x + y * y);
    const double ra = r < 1e-8 ? (z > 0.0 ? kPi / 2.0 : -kPi / 2.0) : std::atan2(y, x);
    double lam = ra - th;
    // ra lies in -pi..pi and th in 0..2 pi, so one turn is enough to bring the difference back to
    // -pi..pi. For example, 10 - 350 = -340 degrees becomes 20.
    if (lam >= kPi) lam -= kTwoPi;
    if (lam < -kPi) lam += kTwoPi;

    lo = lam * DEG_PER_RAD;
    if (r < 1e-8) {
        // Next to the axis r / cos(phi) means nothing: report the pole (or,
        // at the centre, the equator at depth a) as EcrToGeo does.
        la = z == 0.0 ? 0.0 : (z > 0.0 ? 90.0 : -90.0);
        ht = z == 0.0 ? -m_a : std::fabs(z) - m_a * (1.0 - m_f);
        return;
    }
    // Equal to the squared eccentricity, written with the flattening. The start value below is the
    // geocentric latitude, which the rounds shift to the geodetic one; m_a * C plays the part of N
    // in GeoToEcr.
    const double e2p = (2.0 - m_f) * m_f;
    double phi = std::atan(z / r);
    double C = 1.0;
    // The iteration contracts; the round limit only guards against inputs
    // for which it cannot settle (a NaN difference ends it at once).
    for (int round = 0; round < 100; ++round) {
        const double prev = phi;
        const double s = std::sin(prev);
        C = 1.0 / std::sqrt(1.0 - e2p * s * s);
        phi = std::atan((m_a * C * e2p * s + z) / r);
        // A step of 1e-10 rad is about 0.6 mm along the surface.
        if (!(std::fabs(phi - prev) >= 1e-10)) break;
    }
    la = phi * DEG_PER_RAD;
    ht = r / std::cos(phi) - m_a * C;
}

void XEllipsoidEarth::EciToGeo(double jd, double& x, double& y, double& z) const noexcept
{
    // On return x, y and z hold longitude and latitude in degrees and the height, not coordinates.
    EciToGeo(jd, x, y, z, x, y, z);
}

void XEllipsoidEarth::GeoToEci(double jd, double lo, double la, double ht, double& x, double& y,
                               double& z) const noexcept
{
    const double th = CalcGMST(jd);
    const double phi = la * RAD_PER_DEG;
    const double s = std::sin(phi);
    const double C = 1.0 / std::sqrt(1.0 - m_e2 * s * s);
    // Turning about the polar axis just adds the sidereal angle to the longitude, so this one step
    // equals GeoToEcr followed by EcrToEci.
    const double angle = th + lo * RAD_PER_DEG;
    const double cp = std::cos(phi);
    const double one_f = 1.0 - m_f;
    x = std::cos(angle) * (m_a * C + ht) * cp;
    y = std::sin(angle) * (m_a * C + ht) * cp;
    z = (m_a * one_f * one_f * C + ht) * s;
}

void XEllipsoidEarth::GeoToEci(double jd, double& lo, double& la, double& ht) const noexcept
{
    // On return lo, la and ht hold the inertial x, y and z.
    GeoToEci(jd, lo, la, ht, lo, la, ht);
}

// ---------------------------------------------------------------------------
// Radii, Jacobians, tests

void XEllipsoidEarth::GetRadiiOfCurvature(const XVertex3<double>& ecr, double& M, double& N) const noexcept
{
    double lo = 0.0, la = 0.0, ht = 0.0;
    EcrToGeo(ecr.x, ecr.y, ecr.z, lo, la, ht);
    const double s = std::sin(la * RAD_PER_DEG);
    const double w = 1.0 - m_e2 * s * s;
    // M is the radius of curvature along the meridian and N the one across it; neither includes
    // the height. For WGS 84 they are about 6335439 and 6378137 at the equator, and both are about
    // 6399594 at the poles.
    M = m_a * (1.0 - m_e2) / std::sqrt(w * w * w);
    N = m_a / std::sqrt(w);
}

bool XEllipsoidEarth::GetJacobianGeoFromEcr(const XVertex3<double>& ecr, XMat<double>& J) const noexcept
{
    if (!J.Alloc(3, 3)) return false;
    double lo = 0.0, la = 0.0, h = 0.0, M = 0.0, N = 0.0;
    EcrToGeo(ecr.x, ecr.y, ecr.z, lo, la, h);
    GetRadiiOfCurvature(ecr, M, N);
    const double lam = lo * RAD_PER_DEG, phi = la * RAD_PER_DEG;
    const double sl = std::sin(lam), cl = std::cos(lam), sp = std::sin(phi), cp = std::cos(phi);
    // Rows are longitude, latitude and height, columns x, y and z; angles are in radians, unlike
    // the degrees of EcrToGeo. This row grows without bound towards the poles, where cp approaches
    // 0.
    J(0, 0) = -sl / ((N + h) * cp);
    J(0, 1) = cl / ((N + h) * cp);
    J(0, 2) = 0.0;
    J(1, 0) = -sp * cl / (M + h);
    J(1, 1) = -sp * sl / (M + h);
    J(1, 2) = cp / (M + h);
    J(2, 0) = cp * cl;
    J(2, 1) = cp * sl;
    J(2, 2) = sp;
    return true;
}

bool XEllipsoidEarth::GetJacobianEcrFromGeo(const XVertex3<double>& ecr, XMat<double>& J) const noexcept
{
    if (!J.Alloc(3, 3)) return false;
    double lo = 0.0, la = 0.0, h = 0.0, M = 0.0, N = 0.0;
    EcrToGeo(ecr.x, ecr.y, ecr.z, lo, la, h);
    GetRadiiOfCurvature(ecr, M, N);
    const double lam = lo * RAD_PER_DEG, phi = la * RAD_PER_DEG;
    const double sl = std::sin(lam), cl = std::cos(lam), sp = std::sin(phi), cp = std::cos(phi);
    // The inverse of GetJacobianGeoFromEcr at the same point: columns are longitude, latitude and
    // height, with the angles in radians.
    J(0, 0) = -(N + h) * cp * sl;
    J(0, 1) = -(M + h) * sp * cl;
    J(0, 2) = cp * cl;
    J(1, 0) = (N + h) * cp * cl;
    J(1, 1) = -(M + h) * sp * sl;
    J(1, 2) = cp * sl;
    J(2, 0) = 0.0;
    J(2, 1) = (M + h) * cp;
    J(2, 2) = sp;
    return true;
}

bool XEllipsoidEarth::IsInside(double x, double y, double z) const noexcept
{
    // The sum is 1 on the surface. IsInside, IsOutside and IsOnSurface exclude one another, and a
    // NaN coordinate makes the three of them false.
    return (x * x + y * y) / (m_a * m_a) + z * z / (m_b * m_b) < 1.0;
}

bool XEllipsoidEarth::IsOutside(double x, double y, double z) const noexcept
{
    return (x * x + y * y) / (m_a * m_a) + z * z / (m_b * m_b) > 1.0;
}

bool XEllipsoidEarth::IsOnSurface(double x, double y, double z) const noexcept
{
    // Compares exactly, without tolerance: (a, 0, 0) passes, but a computed surface point may miss
    // by one rounding.
    return (x * x + y * y) / (m_a * m_a) + z * z / (m_b * m_b) == 1.0;
}

// ---------------------------------------------------------------------------
// Frames

void XEllipsoidEarth::GetFrameNED(const XVertex3<double>& vPos, XVertex3<double>& vN, XVertex3<double>& vE,
                                  XVertex3<double>& vD) const noexcept
{
    // The shared WGS 84 object is used here, so the frame at a position does not depend on this
    // object's axes.
    const XEllipsoidEarth& earth = Xfn::m_earth;
    double lo = 0.0, la = 0.0, h = 0.0;
    earth.EcrToGeo(vPos.x, vPos.y, vPos.z, lo, la, h);
    // Down is the direction to the point one metre lower on the same normal.
    const XVertex3<double> d = Unit(earth.GeoToEcr(lo, la, h - 1.0) - vPos);
    // The step is about one metre on the ground. At latitude 90 it runs over the pole, so north
    // there points away from the meridian lo.
    XVertex3<double> n = Unit(earth.GeoToEcr(lo, la + kNorthStepDeg, h) - vPos);
    const XVertex3<double> e = Unit(Cross(d, n));
    // The stepped north is a short chord and not quite square to d. Crossing again makes the three
    // axes perpendicular and right-handed, with down cross north giving east.
    n = Unit(Cross(e, d));
    vN = n;
    vE = e;
    vD = d;
}

void XEllipsoidEarth::GetFrameENU(const XVertex3<double>& vPos, XVertex3<double>& vE, XVertex3<double>& vN,
                                  XVertex3<double>& vU) const noexcept
{
    XVertex3<double> n, e, d;
    GetFrameNED(vPos, n, e, d);
    vE = e;
    vN = n;
    vU = -d;
}

void XEllipsoidEarth::GetPlatformFrame(int nFrameType, const XVertex3<double>& vPos, const XVertex3<double>& vVel,
                                       XVertex3<double>& vX, XVertex3<double>& vY,
                                       XVertex3<double>& vZ) const noexcept
{
    const XEllipsoidEarth& earth = Xfn::m_earth;
    XVertex3<double> X, Y, Z;
    switch (nFrameType) {
    case GeoDetic: {
        double lo = 0.0, la = 0.0, h = 0.0;
        earth.EcrToGeo(vPos.x, vPos.y, vPos.z, lo, la, h);
        // The vector to the foot point at height 0 points down for a position above the WGS 84
        // surface and up for one below it.
        Z = Unit(earth.GeoToEcr(lo, la, 0.0) - vPos);
        Y = Unit(Cross(Z, vVel));
        // Crossing with Z twice leaves the velocity's part square to Z with its sign reversed, so
        // X points backwards, as in VelX.
        X = Unit(Cross(Z, Y));
        break;
    }
    case GeoCentric:
        Z = Unit(-vPos);
        Y = Unit(Cross(Z, vVel));
        X = Unit(Cross(Z, Y));
        break;
    case VelX:
        // Here X keeps the exact reversed velocity and Z gives way: it is rebuilt from Y and X to
        // be the nearest direction to the centre that is square to X.
        X = Unit(-vVel);
        Z = Unit(-vPos);
        Y = Unit(Cross(X, Z));
        Z = Unit(Cross(Y, X));
        break;
    // The outputs are written after the switch, so an unknown type leaves them as they were.
    default:
        return;
    }
    vX = X;
    vY = Y;
    vZ = Z;
}

// ---------------------------------------------------------------------------
// Intersections and horizon

bool XEllipsoidEarth::IntersectLine(const XVertex3<double>& P1, const XVertex3<double>& P2, double& t1,
                                    double& t2, XVertex3<double>& pt1, XVertex3<double>& pt2) const noexcept
{
    const XVertex3<double> p = P1;  // outputs may alias the inputs
    const XVertex3<double> d = P2 - P1;
    // Set before the tests, so a return of false leaves these marks instead of old results.
    t1 = t2 = XGEO_NO_VALUE;
    pt1 = pt2 = XVertex3<double>(XGEO_NO_VALUE, XGEO_NO_VALUE, XGEO_NO_VALUE);

    const double a2 = m_a * m_a, b2 = m_b * m_b;
    // A, B and C come from putting p + t * d into the ellipsoid equation multiplied by a2 * b2. A
    // is 0 when the two points coincide and there is no line.
    const double A = b2 * (d.x * d.x + d.y * d.y) + a2 * d.z * d.z;
    if (A == 0.0) return false;
    const double B = 2.0 * (b2 * (p.x * d.x + p.y * d.y) + a2 * p.z * d.z);
    const double C = b2 * (p.x * p.x + p.y * p.y) + a2 * p.z * p.z - a2 * b2;
    const double D = B * B - 4.0 * A * C;
    if (D < 0.0) return false;
    const double sq = std::sqrt(D);
    // A is positive, so t1 is not greater than t2. The line is unbounded, with t = 0 at P1 and t =
    // 1 at P2: from (2a, 0, 0) to the centre the results are 0.5 at (a, 0, 0) and 1.5 at (-a, 0,
    // 0). Callers wanting the segment have to test t.
    t1 = (-B - sq) / (2.0 * A);
    t2 = (-B + sq) / (2.0 * A);
    pt1 = p + d * t1;
    pt2 = p + d * t2;
    return true;
}

bool XEllipsoidEarth::GetSurfacePointInDirection(const XVertex3<double>& v, XVertex3<double>& out) const noexcept
{
    double t1 = 0.0, t2 = 0.0;
    XVertex3<double> pt1, pt2;
    // Seen from the centre the two roots are opposite, so t2 is the one along v. v need not have
    // unit length; a zero v gives false and leaves out unchanged.
    if (!IntersectLine(XVertex3<double>(), v, t1, t2, pt1, pt2) || t2 < 0.0) return false;
    out = pt2;
    return true;
}

bool XEllipsoidEarth::GetHorizonPoint(const XVertex3<double>& vEye, const XVertex3<double>& vRay,
                                      XVertex3<double>& out) const noexcept
{
    // vRay is a point on the line of sight, not a direction.
    XVertex3<double> u = vRay - vEye;
    const double ulen = u.norm();
    if (ulen == 0.0) return false;
    u /= ulen;
    // Normal of the plane through the eye, the line of sight and the Earth's centre, in which the
    // horizon point is sought. Looking straight along the line to the centre fixes no such plane,
    // hence the false below.
    XVertex3<double> n = Cross(u, vEye);
    const double nlen = n.norm();
    if (nlen == 0.0) return false;
    n /= nlen;

    const double a2 = m_a * m_a, b2 = m_b * m_b;
    // Polar plane of the eye: q . X = 1 holds every point where a line from
    // the eye touches the ellipsoid.
    const XVertex3<double> q(vEye.x / a2, vEye.y / a2, vEye.z / b2);
    const XVertex3<double> dir = Cross(q, n);

    // The line {n . X = 0, q . X = 1} parametrised by the first coordinate i
    // along which it runs; the two others (j, k cyclic) follow linearly.
    int i = -1;
    for (int c = 0; c < 3; ++c) {
        if (dir[c] != 0.0) {
            i = c;
            break;
        }
    }
    if (i < 0) return false;  // both candidates would be the centre
    const int j = (i + 1) % 3, k = (i + 2) % 3;
    // Equal to minus dir[i], so choosing an i with a non-zero component keeps the divisions below
    // away from zero.
    const double det = n[j] * q[k] - n[k] * q[j];
    // X_j = j0 + j1 t, X_k = k0 + k1 t, X_i = t.
    const double j0 = -n[k] / det, j1 = (n[k] * q[i] - n[i] * q[k]) / det;
    const double k0 = n[j] / det, k1 = (n[i] * q[j] - n[j] * q[i]) / det;
    XVertex3<double> c0, c1, w(b2, b2, a2);
    c0[i] = 0.0;
    c1[i] = 1.0;
    c0[j] = j0;
    c1[j] = j1;
    c0[k] = k0;
    c1[k] = k1;
    double A = 0.0, B = 0.0, C = -a2 * b2;
    // Collects the quadratic in t for the line within b2 * (x*x + y*y) + a2 * z*z = a2 * b2, the
    // same scaled equation as in IntersectLine.
    for (int c = 0; c < 3; ++c) {
        A += w[c] * c1[c] * c1[c];
        B += 2.0 * w[c] * c0[c] * c1[c];
        C += w[c] * c0[c] * c0[c];
    }
    const double D = B * B - 4.0 * A * C;
    // An eye inside the ellipsoid has a polar plane that misses the surface, so no tangent point
    // exists.
    if (D < 0.0) return false;
    const double sq = std::sqrt(D);
    const XVertex3<double> T1 = c0 + c1 * ((-B + sq) / (2.0 * A));
    const XVertex3<double> T2 = c0 + c1 * ((-B - sq) / (2.0 * A));
    const double l1 = T1.norm(), l2 = T2.norm();
    if (l1 == 0.0 || l2 == 0.0) return false;
    // Of the two tangent points, the one whose direction from the centre agrees better with the
    // line of sight wins. On a sphere of radius a, an eye at (2a, 0, 0) looking along +y has
    // candidates (0.5a, 0.866a, 0) and (0.5a, -0.866a, 0), and gets the first.
    out = Dot(T2 / l2, u) >= Dot(T1 / l1, u) ? T2 : T1;
    return true;
}

// ---------------------------------------------------------------------------
// Viewing

void XEllipsoidEarth::CalcLookAtByAttitude(XAngle yaw, XAngle pitch, XAngle roll, const XVertex3<double>& vEye,
                                           double dDist, XVertex3<double>& vTarget, XVertex3<double>& vUp,
                                           bool bForward) const noexcept
{
    XVertex3<double> X, Y, Z;
    BodyAxes(*this, vEye, yaw, pitch, roll, X, Y, Z);
    // Forward looks along body X with minus Z up; otherwise the view goes along body Z with X up.
    // CalcAttitudeByLookAt needs the same flag to recover the attitude.
    if (bForward) {
        vTarget = vEye + X * dDist;
        vUp = -Z;
    } else {
        vTarget = vEye + Z * dDist;
        vUp = X;
    }
}

void XEllipsoidEarth::CalcAttitudeByLookAt(const XVertex3<double>& vEye, const XVertex3<double>& vTarget,
                                           const XVertex3<double>& vUp, bool bForward, XAngle& yaw,
                                           XAngle& pitch, XAngle& roll) const noexcept
{
    XVertex3<double> N, E, D;
    GetFrameNED(vEye, N, E, D);
    const XVertex3<double> L = vTarget - vEye;
    XVertex3<double> X, Y, Z;
    if (bForward) {
        X = Unit(L);
        // vUp need not be square to the view, since the crosses drop its part along it, but it
        // must not be parallel to the view.
        Y = Unit(Cross(X, vUp));
        Z = Unit(Cross(X, Y));
    } else {
        Z = Unit(L);
        Y = Unit(Cross(Z, vUp));
        X = Unit(Cross(Y, Z));
    }
    const double c = Clamp1(Dot(X, D));
    if (std::fabs(1.0 - std::fabs(c)) < kVerticalCone) {
        // Near the vertical roll and yaw cannot be told apart: take the yaw
        // from the body's vertical axis and no roll.
        const XVertex3<double> W = c > 0.0 ? -Z : Z;
        // A dive from a northern heading turns X down and Z south, so minus Z still shows the
        // heading and the yaw is 0.
        yaw = XAngle(std::atan2(Dot(W, E), Dot(W, N)));
        roll = XAngle(0.0);
        // Straight down (c = 1) gives a pitch of -pi/2, straight up (c = -1) gives pi/2.
        pitch = XAngle(std::acos(c) - kPi / 2.0);
        return;
    }
    double y = 0.0, p = 0.0, r = 0.0;
    Xfn::GetFrameEulerAngle(N, E, D, X, Y, Z, y, p, r);
    yaw = XAngle(y);
    pitch = XAngle(p);
    roll = XAngle(r);
}

void XEllipsoidEarth::CalcAzimuthElevationOfTarget(const XVertex3<double>& vPos, XAngle yaw, XAngle pitch,
                                                   XAngle roll, const XVertex3<double>& vTarget, XAngle& azimuth,
                                                   XAngle& elev) const noexcept
{
    XVertex3<double> X, Y, Z;
    BodyAxes(*this, vPos, yaw, pitch, roll, X, Y, Z);
    const XVertex3<double> L = vTarget - vPos;
    const double xl = Dot(X, L), yl = Dot(Y, L), zl = Dot(Z, L);

    // Azimuth runs from body X towards body Y in 0..2 pi: a target at xl = 0, yl = -1 has 90
    // degrees, negated and then raised to 270.
    double az = PlaneAngleFromFirstAxis(xl, yl);
    if (yl < 0.0) az = -az;
    if (az < 0.0) az += kTwoPi;
    // Elevation is measured in the body X-Z plane, not from the horizontal, so a target behind
    // exceeds a right angle: xl = -1, zl = -1 gives 135 degrees. Z points down, so a positive zl
    // makes it negative.
    double el = PlaneAngleFromFirstAxis(xl, zl);
    if (zl > 0.0) el = -el;
    azimuth = XAngle(az);
    elev = XAngle(el);
}

}  // namespace Veltrane::QOV
