/*
 * Checks how a sensor on a moving platform is aimed: look directions from angles, the points where
 * they meet the ellipsoid, and the sensor's attitude when platform and gimbal turns are combined.
 * Platform builds a position, a northward velocity and the axes X, Y, Z, which are then passed to
 * the functions tested. Targets are verified by putting them back into the conditions that define
 * them (surface, range, squint, side) rather than by repeating the search. Functions that find no
 * answer are expected to yield kNoValue, and the attitude tests compose the same turns with Eigen.
 */
#include "geodesy/XSensor.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace Veltrane::QOV {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kDeg = 0.017453292519943295;
// The marker expected in place of a direction or target when there is none. It is compared
// exactly, so it must not pass through any arithmetic or unit conversion first.
const XVertex3<double> kNoValue(XGEO_NO_VALUE, XGEO_NO_VALUE, XGEO_NO_VALUE);

void ExpectNear(const XVertex3<double>& v, const XVertex3<double>& e, double tol)
{
    EXPECT_NEAR(v.x, e.x, tol);
    EXPECT_NEAR(v.y, e.y, tol);
    EXPECT_NEAR(v.z, e.z, tol);
}

double Dot(const XVertex3<double>& a, const XVertex3<double>& b) { return Xfn::DotProduct(a, b); }
XVertex3<double> Cross(const XVertex3<double>& a, const XVertex3<double>& b) { return Xfn::CrossProduct(a, b); }

// Leaves 0 on the surface, a positive value outside and a negative one inside. The value has no
// unit: near the surface it is about 2 * height / a, so 1e-12 on the Earth stands for a few
// micrometres.
double OnEllipsoid(const XEllipsoidEarth& e, const XVertex3<double>& t)
{
    return (t.x * t.x + t.y * t.y) / (e.a() * e.a()) + t.z * t.z / (e.b() * e.b()) - 1.0;
}

// A platform `hgt` metres above (lon, lat) moving due north at 7.5 km/s.
struct Platform {
    // As the tests use them, -X points forward along the track, Y to its right and Z down toward
    // the Earth.
    XVertex3<double> pos, vel, X, Y, Z;
    Platform(double lon, double lat, double hgt, int frame = GeoDetic)
    {
        pos = Xfn::GeoToEcr(lon, lat, hgt);
        XVertex3<double> n, e, d;
        // The order matters: the local north comes from the position, the velocity from north, and
        // the platform axes from both position and velocity.
        Xfn::GetFrameNED(pos, n, e, d);
        vel = n * 7500.0;
        Xfn::m_earth.GetPlatformFrame(frame, pos, vel, X, Y, Z);
    }
};

// ---------------------------------------------------------------------------
// Pointing and look directions

TEST(XSensor, PointingVector)
{
    const Platform p(30, 20, 700e3);
    ExpectNear(Xfn::GetSensorPointingVector(p.X, p.Y, p.Z, XAngle(0), XAngle(0), XAngle(0)), p.Z, 1e-15);
    // Right-hand turns: pitch about Y, roll about the forward axis -X.
    ExpectNear(Xfn::GetSensorPointingVector(p.X, p.Y, p.Z, XAngle(0), XAngle(kPi / 2), XAngle(0)), Cross(p.Y, p.Z),
               1e-12);
    // A right-hand quarter turn about an axis k perpendicular to Z carries Z to k x Z, which is
    // why cross products serve as the expected values.
    ExpectNear(Xfn::GetSensorPointingVector(p.X, p.Y, p.Z, XAngle(0), XAngle(0), XAngle(kPi / 2)), Cross(-p.X, p.Z),
               1e-12);
    // Yaw about the boresight itself leaves it where it is.
    ExpectNear(Xfn::GetSensorPointingVector(p.X, p.Y, p.Z, XAngle(1.0), XAngle(0), XAngle(0)), p.Z, 1e-12);
    // A pitch of 10 degrees tilts the boresight by 10 degrees toward -X x Z.
    const XVertex3<double> v = Xfn::GetSensorPointingVector(p.X, p.Y, p.Z, XAngle(0), XAngle(10 * kDeg), XAngle(0));
    EXPECT_NEAR(Dot(v, p.Z), std::cos(10 * kDeg), 1e-12);
}

TEST(XSensor, LookDirectionMeetsBothAngles)
{
    const Platform p(30, 20, 700e3);
    struct Case {
        const char* label;
        double alpha, beta;  // degrees
        bool right;
    };
    // With d.Z = cos(alpha) and d.(-X) = sin(beta), unit length leaves 1 - cos^2(alpha) -
    // sin^2(beta) for the square of the Y part. For 40 and 10 degrees that is 1 - 0.587 - 0.030 =
    // 0.383, so Y is plus or minus 0.619 and the side flag picks the sign. For 5 and 30 degrees it
    // is 1 - 0.992 - 0.25, below 0, and no direction exists.
    constexpr Case kCases[] = {
        {"right 30", 30, 0, true},      {"left 30", 30, 0, false},     {"right squint", 40, 10, true},
        {"left squint back", 25, -15, false}, {"nadir", 0, 0, true},   {"wide", 80, 5, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        // The axes go in as Y, X, Z here but as X, Y, Z in the pointing functions. They share one
        // type, so a mix-up would compile.
        const XVertex3<double> d =
            Xfn::GetSensorLookDirection(c.right, p.Y, p.X, p.Z, XAngle::FromDegree(c.alpha), XAngle::FromDegree(c.beta));
        ASSERT_NE(d, kNoValue);
        EXPECT_NEAR(d.norm(), 1.0, 1e-12);
        EXPECT_NEAR(Dot(d, p.Z), std::cos(c.alpha * kDeg), 1e-12);
        EXPECT_NEAR(Dot(d, -p.X), std::sin(c.beta * kDeg), 1e-12);
        // At nadir the Y part is 0, so neither side applies and its sign would be rounding noise.
        if (c.alpha > 0) {
            EXPECT_EQ(Dot(d, p.Y) > 0, c.right);
        }
    }
    // Asking for more squint than the look angle allows has no direction.
    EXPECT_EQ(Xfn::GetSensorLookDirection(true, p.Y, p.X, p.Z, XAngle::FromDegree(5), XAngle::FromDegree(30)),
              kNoValue);
    // Axes that span no plane have none either.
    const XVertex3<double> zero;
    EXPECT_EQ(Xfn::GetSensorLookDirection(true, zero, zero, zero, XAngle(0.5), XAngle(0)), kNoValue);
    // X and Z are the same vector here, so the two angle conditions are parallel planes and do not
    // meet in a line.
    EXPECT_EQ(Xfn::GetSensorLookDirection(true, p.Y, p.Z, p.Z, XAngle(0.5), XAngle(0)), kNoValue);
}

// Over longitude 0 on the equator with a north-south track the determinant
// with x free is exactly 0; another free coordinate gives the same two
// candidates and the same side rule.
TEST(XSensor, LookDirectionWhereXCannotBeFree)
{
    struct Case {
        const char* label;
        double lon, lat;
    };
    // The determinant with a given coordinate free is that component of X x Z, which lies along
    // the east-west axis. At longitude 0 that axis is (0, 1, 0), so x gives 0 and y works; at
    // longitude 90 it is (-1, 0, 0) and only x works. At 1e-12 degrees the x component is about
    // 1.7e-14: not zero, but too small to divide by accurately.
    constexpr Case kCases[] = {{"lon 0 on the equator", 0, 0},
                               {"lon 90 on the equator", 90, 0},
                               {"nearly lon 0", 1e-12, 0},
                               {"ordinary", 30, 20}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        const Platform p(c.lon, c.lat, 700e3);
        for (bool right : {true, false}) {
            const XVertex3<double> d =
                Xfn::GetSensorLookDirection(right, p.Y, p.X, p.Z, XAngle::FromDegree(30), XAngle::FromDegree(5));
            ASSERT_NE(d, kNoValue);
            EXPECT_NEAR(d.norm(), 1.0, 1e-12);
            EXPECT_NEAR(Dot(d, p.Z), std::cos(30 * kDeg), 1e-12);
            EXPECT_NEAR(Dot(d, -p.X), std::sin(5 * kDeg), 1e-12);
            EXPECT_EQ(Dot(d, p.Y) > 0, right);
        }
    }
}

// ---------------------------------------------------------------------------
// Targets on the ellipsoid

TEST(XSensor, PointingTarget)
{
    const XEllipsoidEarth& e = Xfn::m_earth;
    const Platform p(30, 20, 700e3);
    XVertex3<double> t;
    ASSERT_TRUE(e.GetSensorPointingTarget(t, p.pos, p.X, p.Y, p.Z, XAngle(0), XAngle(0), XAngle(0)));
    // Straight down along the geodetic nadir: the point below the platform.
    ExpectNear(t, Xfn::GeoToEcr(30, 20, 0), 1e-5);
    // The geodetic nadir is perpendicular to the surface, so the distance to the hit is the height
    // itself.
    EXPECT_NEAR((t - p.pos).norm(), 700e3, 1e-5);

    ASSERT_TRUE(e.GetSensorPointingTarget(t, p.pos, p.X, p.Y, p.Z, XAngle(0), XAngle(0), XAngle(20 * kDeg)));
    EXPECT_NEAR(OnEllipsoid(e, t), 0.0, 1e-12);
    // A right-hand turn about the forward axis swings the boresight to -Y.
    EXPECT_LT(Dot(t - p.pos, p.Y), 0.0);
    XVertex3<double> look = t - p.pos;
    look.Normalize();
    EXPECT_NEAR(Dot(look, p.Z), std::cos(20 * kDeg), 1e-12);

    // Looking up misses; a platform inside the ellipsoid has t1 < 0.
    EXPECT_FALSE(e.GetSensorPointingTarget(t, p.pos, p.X, p.Y, p.Z, XAngle(0), XAngle(kPi), XAngle(0)));
    // t still held the previous hit, so this shows that a miss overwrites the output and does not
    // leave an old target behind.
    EXPECT_EQ(t, kNoValue);
    // From 1000 m below the surface the line still crosses the ellipsoid, but one crossing lies
    // behind the sensor, and that counts as no target.
    const Platform inside(30, 20, -1000);
    EXPECT_FALSE(e.GetSensorPointingTarget(t, inside.pos, inside.X, inside.Y, inside.Z, XAngle(0), XAngle(0),
                                           XAngle(0)));
    EXPECT_EQ(t, kNoValue);
}

TEST(XSensor, TargetByRange)
{
    const XEllipsoidEarth& e = Xfn::m_earth;
    const Platform p(30, 20, 700e3);
    struct Case {
        const char* label;
        double range, squint;  // metres, degrees
        bool right;
    };
    constexpr Case kCases[] = {{"right 800 km", 800e3, 0, true},
                               {"left 900 km", 900e3, 0, false},
                               {"right squinted", 1000e3, 5, true},
                               {"left squinted back", 750e3, -3, false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        XVertex3<double> t;
        ASSERT_TRUE(e.GetSensorTargetByRange(t, p.pos, p.Y, p.X, p.Z, c.range, XAngle::FromDegree(c.squint), c.right));
        const XVertex3<double> u = t - p.pos;
        // These four checks restate the problem: distance, surface, squint and side. For 1000 km
        // and 5 degrees the forward part must be 1000 km * sin(5 degrees), about 87.2 km.
        EXPECT_NEAR(u.norm(), c.range, 1e-6);
        EXPECT_NEAR(OnEllipsoid(e, t), 0.0, 1e-12);
        EXPECT_NEAR(Dot(-p.X, u), c.range * std::sin(c.squint * kDeg), 1e-6);
        EXPECT_EQ(Dot(u, p.Y) > 0, c.right);
    }
    // Shorter than the height: no point of the ellipsoid is that close.
    XVertex3<double> t;
    // The platform is 700 km up, so a 500 km sphere around it does not reach the ground.
    EXPECT_FALSE(e.GetSensorTargetByRange(t, p.pos, p.Y, p.X, p.Z, 500e3, XAngle(0), true));
    EXPECT_EQ(t, kNoValue);
}

TEST(XSensor, TargetByIncidenceAndItsAngles)
{
    const Platform p(-100, -35, 600e3);
    for (double inc : {15.0, 30.0, 45.0}) {
        for (bool right : {true, false}) {
            SCOPED_TRACE(inc);
            SCOPED_TRACE(right);
            XVertex3<double> t;
            ASSERT_TRUE(Xfn::GetSensorTargetByIncidence(t, right, p.pos, p.Y, p.X, p.Z, XAngle::FromDegree(inc),
                                                        XAngle::FromDegree(2.0)));
            EXPECT_NEAR(OnEllipsoid(Xfn::m_earth, t), 0.0, 1e-12);
            XAngle incidence, squint;
            // Starts as the wrong side, so the check below passes only if the function really
            // writes it.
            bool side = !right;
            // Runs the calculation backwards: the angles derived from the found target must be the
            // ones that were asked for.
            Xfn::CalcSensorTargetAngles(incidence, squint, side, p.pos, p.Y, p.X, p.Z, t);
            EXPECT_NEAR(incidence.deg(), inc, 1e-7);
            EXPECT_NEAR(squint.deg(), 2.0, 1e-7);
            EXPECT_EQ(side, right);
        }
    }
}

// ---------------------------------------------------------------------------
// The incidence target of a moving platform

TEST(XSensor, PointingTargetOnEarthOf700kmPlatform)
{
    struct Case {
        const char* label;
        int frame;
        double incidence;  // degrees
        double lon, lat;   // expected, degrees
        double tol;
    };
    // The expected longitude can be checked on a sphere. An incidence of 30 degrees from 700 km
    // gives a look angle of asin(0.5 * 6378 / 7078), about 26.78 degrees, so the arc at the
    // Earth's centre is 30 - 26.78 = 3.22 degrees. At latitude 20 this spans 3.22 / cos(20
    // degrees) = 3.43 degrees of longitude, hence 33.43 to the right and 26.57 to the left. A
    // negative incidence selects the left.
    constexpr Case kCases[] = {
        {"geodetic right", GeoDetic, 30, 33.43, 19.97, 0.01},
        {"geodetic left", GeoDetic, -30, 26.57, 19.97, 0.01},
        {"geocentric right", GeoCentric, 30, 33.43, 19.97, 0.02},
        {"geocentric left", GeoCentric, -30, 26.57, 19.97, 0.02},
        {"velocity right", VelX, 30, 33.43, 19.97, 0.02},
        {"velocity left", VelX, -30, 26.57, 19.97, 0.02},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        const Platform p(30, 20, 700e3);
        XVertex3<double> tar;
        XAngle inc = XAngle::FromDegree(c.incidence);
        ASSERT_TRUE(Xfn::GetSensorPointingTargetOnEarth(p.pos, p.vel, 123.0, tar, inc, false, c.frame));
        // The angle is both input and output: its sign chooses the side going in, and the attained
        // incidence comes back positive. The second call below therefore starts from a fresh
        // angle, since reusing this one would turn a left case into a right one.
        EXPECT_NEAR(inc.deg(), 30.0, 1e-6);
        XVertex3<double> llh = Xfn::EcrToGeo(tar.x, tar.y, tar.z);
        EXPECT_NEAR(llh.x, c.lon, c.tol);
        EXPECT_NEAR(llh.y, c.lat, c.tol);
        EXPECT_NEAR(llh.z, 0.0, 1e-4);

        // The same call with geodetic output.
        XAngle inc2 = XAngle::FromDegree(c.incidence);
        XVertex3<double> out;
        ASSERT_TRUE(Xfn::GetSensorPointingTargetOnEarth(p.pos, p.vel, 0.0, out, inc2, true, c.frame));
        // The first call passed 123.0 as its third argument and this one 0.0, yet the targets must
        // agree.
        EXPECT_NEAR(out.x, llh.x, 1e-9);
        EXPECT_NEAR(out.y, llh.y, 1e-9);
        EXPECT_NEAR(out.z, 0.0, 1e-4);
    }
}

TEST(XSensor, PointingTargetOnEarthFailures)
{
    const Platform p(30, 20, 700e3);
    // Starts with ordinary values so that finding kNoValue afterwards proves that the failing call
    // wrote it.
    XVertex3<double> tar(1, 2, 3);
    // An unknown frame type leaves the axes zero: no start direction.
    XAngle inc = XAngle::FromDegree(30);
    EXPECT_FALSE(Xfn::GetSensorPointingTargetOnEarth(p.pos, p.vel, 0.0, tar, inc, false, 7));
    EXPECT_EQ(tar, kNoValue);
    // On failure the angle keeps the value it was given, unlike on success, where it is replaced.
    EXPECT_EQ(inc.deg(), XAngle::FromDegree(30).deg());

    // Beyond the horizon there is no such incidence.
    inc = XAngle::FromDegree(89.99);
    tar = XVertex3<double>(1, 2, 3);
    EXPECT_FALSE(Xfn::GetSensorPointingTargetOnEarth(p.pos, p.vel, 0.0, tar, inc, true, GeoDetic));
    // Geodetic output was requested, but the marker must arrive as it is and not converted as
    // though it were a position.
    EXPECT_EQ(tar, kNoValue);
    EXPECT_EQ(inc, XAngle::FromDegree(89.99));
}

// Over the equator or the prime meridian with a due-north track the start
// meets the along-track condition exactly and the axes have exact zeros;
// the search still finds the target (it once stopped on a "singular"
// Jacobian there and returned its unrefined start as the answer).
TEST(XSensor, TargetsOverTheEquatorAndThePrimeMeridian)
{
    struct Case {
        const char* label;
        double lon, lat;
    };
    constexpr Case kCases[] = {{"lon 0 lat 0", 0, 0}, {"lon 0 lat 20", 0, 20}, {"lon 90 lat 0", 90, 0},
                               {"lon 180 lat -40", 180, -40}};
    for (const Case& c : kCases) {
        for (int frame : {GeoDetic, GeoCentric, VelX}) {
            for (double incDeg : {30.0, -20.0}) {
                SCOPED_TRACE(c.label);
                SCOPED_TRACE(frame);
                SCOPED_TRACE(incDeg);
                // Built with the same frame type as the search, so that p.X and p.Y are the axes
                // the target is judged by.
                const Platform p(c.lon, c.lat, 700e3, frame);
                XVertex3<double> tar;
                XAngle inc = XAngle::FromDegree(incDeg);
                ASSERT_TRUE(Xfn::GetSensorPointingTargetOnEarth(p.pos, p.vel, 0.0, tar, inc, false, frame));
                EXPECT_NEAR(inc.deg(), std::fabs(incDeg), 1e-6);
                EXPECT_NEAR(OnEllipsoid(Xfn::m_earth, tar), 0.0, 1e-12);
                // No squint is asked for, so the target has to lie in the plane through the
                // platform perpendicular to X, here to within a millimetre.
                EXPECT_NEAR(Dot(tar - p.pos, p.X), 0.0, 1e-3);  // across the track
                EXPECT_EQ(Dot(tar - p.pos, p.Y) > 0, incDeg > 0);
            }
        }
    }
}

TEST(XSensor, SingularOrBadInputIsNoTarget)
{
    // From the centre of a sphere every point lies at the same range: the
    // range and surface equations coincide and the Jacobian is singular.
    const XEllipsoidEarth sphere(1000.0, 1000.0);
    XVertex3<double> t(1, 2, 3);
    // With radius 1000 and range 1000, both conditions hold on the whole sphere. Their gradients
    // are parallel, so there is no unique solution to step toward.
    EXPECT_FALSE(sphere.GetSensorTargetByRange(t, XVertex3<double>(), XVertex3<double>(0, 1, 0),
                                               XVertex3<double>(-1, 0, 0), XVertex3<double>(0, 0, 1), 1000.0,
                                               XAngle(0), true));
    EXPECT_EQ(t, kNoValue);

    // Not-a-number positions end the searches at once.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Comparisons with not-a-number are false, so a test for convergence alone would not notice
    // it. One bad coordinate is enough, as it spreads through the dot products.
    const XVertex3<double> bad(nan, 0, 7e6);
    XAngle inc = XAngle::FromDegree(30);
    t = XVertex3<double>(1, 2, 3);
    EXPECT_FALSE(Xfn::GetSensorPointingTargetOnEarth(bad, XVertex3<double>(0, 0, 7500), 0.0, t, inc, false, 0));
    EXPECT_EQ(t, kNoValue);
    EXPECT_EQ(inc, XAngle::FromDegree(30));
    const Platform p(30, 20, 700e3);
    // The axes and range are valid ones, so the position alone must cause the failure.
    EXPECT_FALSE(Xfn::m_earth.GetSensorTargetByRange(t, bad, p.Y, p.X, p.Z, 800e3, XAngle(0), true));
    EXPECT_EQ(t, kNoValue);
}

TEST(XSensor, IncidenceZeroIsTheGeocentricNadir)
{
    const Platform p(30, 20, 700e3);
    XVertex3<double> t, s;
    ASSERT_TRUE(Xfn::GetSensorTargetByIncidence(t, true, p.pos, p.Y, p.X, p.Z, XAngle(0), XAngle(0)));
    ASSERT_TRUE(Xfn::m_earth.GetSurfacePointInDirection(p.pos, s));
    // Compared exactly: at zero incidence the target has to be the very point where the line from
    // the Earth's centre to the platform crosses the surface.
    EXPECT_EQ(t, s);
    XAngle inc(0.0);
    XVertex3<double> tar;
    ASSERT_TRUE(Xfn::GetSensorPointingTargetOnEarth(p.pos, p.vel, 0.0, tar, inc, false, GeoDetic));
    EXPECT_EQ(tar, s);
    // An angle recovered from a cosine near 1 is only good to about 1e-8, hence the loose limit.
    EXPECT_NEAR(inc.rad, 0.0, 1e-7);
    // A squint cannot be had looking along the radius.
    EXPECT_FALSE(Xfn::GetSensorTargetByIncidence(t, true, p.pos, p.Y, p.X, p.Z, XAngle(0), XAngle(0.1)));
}

// ---------------------------------------------------------------------------
// Global sensor attitude

Eigen::Matrix3d Ypr(double yaw, double pitch, double roll)
{
    // The columns of this matrix are the turned x, y and z axes, given in the frame the angles
    // start from. The attitude tests rely on that when they take a single column as the boresight.
    return (Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()) * Eigen::AngleAxisd(pitch, Eigen::Vector3d::UnitY()) *
            Eigen::AngleAxisd(roll, Eigen::Vector3d::UnitX()))
        .toRotationMatrix();
}

// A direction given in local NED coordinates, in ECR.
XVertex3<double> FromNed(const Eigen::Vector3d& v, const XVertex3<double>& N, const XVertex3<double>& E,
                         const XVertex3<double>& D)
{
    return N * v.x() + E * v.y() + D * v.z();
}

TEST(XSensor, GlobalSensorAttitudeInPlatform)
{
    const XGeoPoint pt = XGeoPoint::FromDegree(127, 37.5, 3000);
    XVertex3<double> N, E, D;
    Xfn::GetFrameNED(pt.ecr(), N, E, D);
    struct Case {
        const char* label;
        double yawP, pitchP, rollP, az, el, top;  // degrees
    };
    constexpr Case kCases[] = {
        {"gimbal at rest", 40, 5, -3, 0, 0, 0},
        {"elevation only, level wings", 40, 5, 0, 0, -30, 0},
        {"elevation with roll", 40, 5, 8, 0, -30, 0},
        {"full gimbal", 120, -4, 6, 35, -50, 0},
        {"mounted turned", -60, 2, 1, 10, -20, 90},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        XAngle yaw, pitch, roll;
        // The pointing direction is the return value, while the attitude comes back through the
        // last three arguments.
        const XVertex3<double> v = Xfn::CalcGlobalSensorAttitudeInPlatform(
            pt, XAngle::FromDegree(c.yawP), XAngle::FromDegree(c.pitchP), XAngle::FromDegree(c.rollP),
            XAngle::FromDegree(c.az), XAngle::FromDegree(c.el), XAngle::FromDegree(c.top), yaw, pitch, roll);
        // Platform, mounting and gimbal compose about the axes as turned.
        const Eigen::Matrix3d R = Ypr(c.yawP * kDeg, c.pitchP * kDeg, c.rollP * kDeg) * Ypr(c.top * kDeg, 0, 0) *
                                  Ypr(c.az * kDeg, c.el * kDeg, 0);
        // Column 2 is the turned z axis, which is the boresight of this mounting.
        ExpectNear(v, FromNed(R.col(2), N, E, D), 1e-9);
        // Compared as rotations, because different angle triples can describe one attitude.
        EXPECT_TRUE(Ypr(yaw.rad, pitch.rad, roll.rad).isApprox(R, 1e-9));
    }
    XAngle yaw, pitch, roll;
    Xfn::CalcGlobalSensorAttitudeInPlatform(pt, XAngle(0.7), XAngle(0.1), XAngle(-0.05), XAngle(0), XAngle(0),
                                            XAngle(0), yaw, pitch, roll);
    // With the gimbal at rest the platform angles must come back unchanged to the last bit,
    // without a detour through sines and cosines.
    EXPECT_EQ(yaw, XAngle(0.7));
    EXPECT_EQ(pitch, XAngle(0.1));
    EXPECT_EQ(roll, XAngle(-0.05));
    Xfn::CalcGlobalSensorAttitudeInPlatform(pt, XAngle(0.7), XAngle(0.1), XAngle(0), XAngle(0), XAngle(-0.4),
                                            XAngle(0), yaw, pitch, roll);
    // With level wings, elevation turns about the same axis as pitch, so the two simply add. The
    // sum is written out because in doubles it is -0.30000000000000004, which the literal -0.3
    // would not match.
    EXPECT_EQ(pitch.rad, 0.1 + -0.4);
    EXPECT_EQ(roll.rad, 0.0);
}

TEST(XSensor, GlobalSensorAttitudeInPlatformUas)
{
    const XGeoPoint pt = XGeoPoint::FromDegree(-3, 51, 200);
    XVertex3<double> N, E, D;
    Xfn::GetFrameNED(pt.ecr(), N, E, D);
    struct Case {
        const char* label;
        double yawP, pitchP, rollP, az, el, rl;  // degrees
    };
    constexpr Case kCases[] = {
        {"relative zero", 30, 4, -2, 0, 0, 0},
        {"gimbal turned", 30, 4, -2, 20, -15, 5},
        {"looking back", -150, 0, 10, 180, 30, 0},
    };
    // The sensor's frame is (-Z, Y, X) of the turned frame.
    Eigen::Matrix3d swap;
    // Multiplying by this on the right picks columns: -Z first, then Y, then X. It equals a pitch
    // of +90 degrees, so a level sensor looking straight ahead is reported with a pitch of 90.
    swap << 0, 0, 1, 0, 1, 0, -1, 0, 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        XAngle yaw, pitch, roll;
        const XVertex3<double> v = Xfn::CalcGlobalSensorAttitudeInPlatformUAS(
            pt, XAngle::FromDegree(c.yawP), XAngle::FromDegree(c.pitchP), XAngle::FromDegree(c.rollP),
            XAngle::FromDegree(c.az), XAngle::FromDegree(c.el), XAngle::FromDegree(c.rl), yaw, pitch, roll);
        const Eigen::Matrix3d R =
            Ypr(c.yawP * kDeg, c.pitchP * kDeg, c.rollP * kDeg) * Ypr(c.az * kDeg, c.el * kDeg, c.rl * kDeg);
        // Here the boresight is column 0, the turned forward axis. In R * swap it becomes the
        // third column, so the reported attitude again has the boresight on its z axis.
        ExpectNear(v, FromNed(R.col(0), N, E, D), 1e-9);
        EXPECT_TRUE(Ypr(yaw.rad, pitch.rad, roll.rad).isApprox(R * swap, 1e-9));
    }
}

}  // namespace
}  // namespace Veltrane::QOV
