/*
 * Checks quaternion arithmetic, Euler and matrix conversions, interpolation and axis-frame helpers
 * against Eigen, exact numbers and their own inverses. Results pass through the ToEigen overloads
 * and Applied, which turns the in-place RotateVector into a 3x3 matrix comparable with EigenYpr.
 * Two conventions run through the tests: a quaternion is written x, y, z, w, and ToMatrix yields
 * the transpose of the rotation that RotateVector applies. Functions take radians, so tables in
 * degrees are multiplied by kDeg first. Where several quaternions or angle triples can mean one
 * rotation, rotations or absolute dot products are compared instead of components.
 */
#include "geodesy/XQuaternion.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace Veltrane::QOV {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kDeg = 0.017453292519943295;

// Eigen's constructor takes w first while XQuaternion lists x, y, z, w. Both are four doubles, so
// a wrong order would still compile and spoil the comparisons silently.
Eigen::Quaterniond ToEigen(const XQuaternion& q) { return Eigen::Quaterniond(q.w, q.x, q.y, q.z); }
Eigen::Vector3d ToEigen(const XVertex3<double>& v) { return {v.x, v.y, v.z}; }
XVertex3<double> FromEigen(const Eigen::Vector3d& v) { return {v.x(), v.y(), v.z()}; }

// Active rotation Rz(yaw) Ry(pitch) Rx(roll), built independently by Eigen.
Eigen::Matrix3d EigenYpr(double yaw, double pitch, double roll)
{
    return (Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()) * Eigen::AngleAxisd(pitch, Eigen::Vector3d::UnitY()) *
            Eigen::AngleAxisd(roll, Eigen::Vector3d::UnitX()))
        .toRotationMatrix();
}

// R(q) as RotateVector applies it, one basis vector per column.
Eigen::Matrix3d Applied(const XQuaternion& q)
{
    Eigen::Matrix3d r;
    for (int j = 0; j < 3; ++j) {
        // A default vertex is zero, so setting one component gives basis vector j. RotateVector
        // overwrites it with the turned vector, which is column j of the matrix.
        XVertex3<double> e;
        e[j] = 1.0;
        q.RotateVector(e);
        r.col(j) = ToEigen(e);
    }
    return r;
}

Eigen::Matrix3d ToEigen(const XMat<double>& m)
{
    // Copies without transposing, so a frame matrix has to be compared with the transposed Eigen
    // rotation. The input needs at least three rows and three columns.
    Eigen::Matrix3d e;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) e(i, j) = m(i, j);
    return e;
}

// Compares component by component, so q and -q count as different although they turn vectors
// alike. A tolerance of 0.0 asks for equal values.
void ExpectNearQ(const XQuaternion& q, const XQuaternion& e, double tol)
{
    EXPECT_NEAR(q.x, e.x, tol);
    EXPECT_NEAR(q.y, e.y, tol);
    EXPECT_NEAR(q.z, e.z, tol);
    EXPECT_NEAR(q.w, e.w, tol);
}

TEST(XQuaternion, DefaultAndAxisAngle)
{
    const XQuaternion id;
    EXPECT_EQ(id.x, 0.0);
    EXPECT_EQ(id.w, 1.0);

    const XQuaternion q = XQuaternion::FromAxisAngle({0, 0, 1}, kPi / 2);
    XVertex3<double> v(1, 0, 0);
    q.RotateVector(v);
    // The exact comparison pins the rounding residue of 2^-52 rather than 0. Reordering the
    // arithmetic can fail here even if the new form is just as accurate.
    EXPECT_EQ(v.x, 2.220446049250313e-16);
    EXPECT_EQ(v.y, 1.0);
    EXPECT_EQ(v.z, 0.0);

    // The axis is used as given, not normalised.
    const XQuaternion longAxis = XQuaternion::FromAxisAngle({0, 0, 2}, kPi);
    // The half angle is kPi / 2 with sine 1, so z is 2 * 1 = 2. A caller that needs a unit
    // quaternion has to pass a unit axis.
    EXPECT_DOUBLE_EQ(longAxis.z, 2.0);
}

TEST(XQuaternion, NormalizeZeroGivesIdentity)
{
    XQuaternion z(0, 0, 0, 0);
    // Dividing by a length of 0 would give not-a-number; the zero quaternion has to become the
    // identity instead.
    z.Normalize();
    EXPECT_EQ(z.x, 0.0);
    EXPECT_EQ(z.y, 0.0);
    EXPECT_EQ(z.z, 0.0);
    EXPECT_EQ(z.w, 1.0);
    XQuaternion q(0, 3, 0, 4);
    q.Normalize();
    // The length is sqrt(9 + 16) = 5, hence 3 / 5 = 0.6 and 4 / 5 = 0.8.
    ExpectNearQ(q, {0, 0.6, 0, 0.8}, 1e-16);
}

TEST(XQuaternion, ProductAgreesWithEigen)
{
    // The fixed seed makes the generator repeat its sequence, so a failure can be reproduced.
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int i = 0; i < 200; ++i) {
        XQuaternion a(u(rng), u(rng), u(rng), u(rng)), b(u(rng), u(rng), u(rng), u(rng));
        // The product is compared on the raw random values, since it is defined for quaternions of
        // any length. The rotation checks further down need unit length and so come after
        // normalising.
        const XQuaternion p = a * b;
        const Eigen::Quaterniond e = ToEigen(a) * ToEigen(b);
        ExpectNearQ(p, {e.x(), e.y(), e.z(), e.w()}, 1e-15);

        // Rotating by a * b turns by b first, then by a.
        a.Normalize();
        b.Normalize();
        XVertex3<double> v1(u(rng), u(rng), u(rng)), v2 = v1;
        (a * b).RotateVector(v1);
        b.RotateVector(v2);
        a.RotateVector(v2);
        EXPECT_NEAR(v1.x, v2.x, 1e-14);
        EXPECT_NEAR(v1.y, v2.y, 1e-14);
        EXPECT_NEAR(v1.z, v2.z, 1e-14);
        EXPECT_TRUE(Applied(a).isApprox(ToEigen(a).toRotationMatrix(), 1e-14));
    }
}

TEST(XQuaternion, EulerRoundTrip)
{
    const XQuaternion q = XQuaternion::FromEulerAngle(30 * kDeg, 10 * kDeg, 5 * kDeg);
    double yaw, pitch, roll;
    q.ToEulerAngle(yaw, pitch, roll);
    EXPECT_NEAR(yaw / kDeg, 30.0, 1e-12);
    EXPECT_NEAR(pitch / kDeg, 10.0, 1e-12);
    EXPECT_NEAR(roll / kDeg, 5.0, 1e-12);
    double y2, p2, r2;
    // MatrixToEulerAngle reads the frame matrix that ToMatrix returns, not its transpose. Passing
    // the plain rotation would describe the inverse turn.
    ASSERT_TRUE(Xfn::MatrixToEulerAngle(q.ToMatrix(), y2, p2, r2));
    EXPECT_NEAR(y2 / kDeg, 30.0, 1e-12);
    EXPECT_NEAR(p2 / kDeg, 10.0, 1e-12);
    EXPECT_NEAR(r2 / kDeg, 5.0, 1e-12);

    const XEulerAngle e = q.ToEulerAngle();
    EXPECT_EQ(e.yaw.rad, yaw);
    const XQuaternion again = XQuaternion::FromEulerAngle(e);
    // The comparison is sign-sensitive: rebuilding from the angles must return q itself and not
    // -q.
    ExpectNearQ(again, q, 1e-15);
}

TEST(XQuaternion, PitchAtTheLimitIsNotNaN)
{
    struct Case {
        const char* label;
        double pitch;
    };
    const Case cases[] = {{"up", 90 * kDeg}, {"down", -90 * kDeg}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        for (double yaw : {0.0, 0.7, -2.0}) {
            const XQuaternion q = XQuaternion::FromEulerAngle(yaw, c.pitch, 0.3);
            double y, p, r;
            q.ToEulerAngle(y, p, r);
            EXPECT_FALSE(std::isnan(p));
            // Near a right angle the sine is flat: an error of 1.1e-16 in it moves the angle by
            // sqrt(2 * 1.1e-16), about 1.5e-8. Hence 2e-8 here. Yaw and roll are not checked,
            // because at this pitch they turn about the same line and cannot be told apart.
            EXPECT_NEAR(p, c.pitch, 2e-8);
            double my, mp, mr;
            ASSERT_TRUE(Xfn::MatrixToEulerAngle(q.ToMatrix(), my, mp, mr));
            EXPECT_FALSE(std::isnan(mp));
            EXPECT_NEAR(mp, c.pitch, 2e-8);
        }
    }
    // 2 w y of the half-turn pitch quaternion rounds above 1.
    XQuaternion q(0, std::sin(kPi / 4), 0, std::cos(kPi / 4));
    double y, p, r;
    q.ToEulerAngle(y, p, r);
    // The arcsine of a value above 1 is not-a-number, so this exact result needs the argument
    // limited to 1 first.
    EXPECT_EQ(p, kPi / 2);
}

TEST(XQuaternion, RotationsAgreeWithEigenOverAGrid)
{
    std::vector<double> pitches;
    for (double p = -80; p <= 80; p += 20) pitches.push_back(p);
    for (double p : {-90.0, -89.999, -89.9, 89.9, 89.999, 90.0}) pitches.push_back(p);
    // 13 yaws, 15 pitches and 9 rolls give 1755 attitudes. ASSERT is used inside the loops so that
    // the first failure ends the test instead of flooding the log.
    for (double yawDeg = -180; yawDeg <= 180; yawDeg += 30) {
        for (double pitchDeg : pitches) {
            for (double rollDeg = -180; rollDeg <= 180; rollDeg += 45) {
                SCOPED_TRACE(testing::Message() << yawDeg << " " << pitchDeg << " " << rollDeg);
                const double yaw = yawDeg * kDeg, pitch = pitchDeg * kDeg, roll = rollDeg * kDeg;
                const Eigen::Matrix3d ref = EigenYpr(yaw, pitch, roll);
                const XQuaternion q = XQuaternion::FromEulerAngle(yaw, pitch, roll);
                ASSERT_NEAR(ToEigen(q).norm(), 1.0, 1e-15);
                ASSERT_TRUE(Applied(q).isApprox(ref, 1e-14));

                // The frame matrix is the transpose of the rotation.
                const XMat<double> frame = q.ToMatrix();
                ASSERT_TRUE(ToEigen(frame).isApprox(ref.transpose(), 1e-14));
                ASSERT_TRUE(ToEigen(Xfn::EulerAngleToMatrix(yaw, pitch, roll)).isApprox(ref.transpose(), 1e-14));

                // Matrix back to a quaternion: the same rotation (up to sign).
                const XQuaternion back = XQuaternion::FromMatrix(frame);
                // The absolute value accepts back = -q, which is the same rotation. For unit
                // quaternions the dot product reaches 1 in size only when they agree up to sign.
                ASSERT_NEAR(std::fabs(ToEigen(back).normalized().dot(ToEigen(q))), 1.0, 1e-14);

                // Back to angles: the same rotation, and pitch within its range.
                double y, p, r;
                q.ToEulerAngle(y, p, r);
                ASSERT_FALSE(std::isnan(y) || std::isnan(p) || std::isnan(r));
                ASSERT_LE(std::fabs(p), kPi / 2);
                double my, mp, mr;
                ASSERT_TRUE(Xfn::MatrixToEulerAngle(frame, my, mp, mr));
                // Each route can be off by about 1.5e-8 next to the pitch limit, so the two are
                // held together only to 1e-7.
                ASSERT_NEAR(mp, p, 1e-7);
                if (std::fabs(pitchDeg) < 90) {
                    // Comparing rebuilt rotations avoids false failures where the angles differ
                    // but the attitude does not, as with a yaw of -180 and 180 degrees.
                    ASSERT_TRUE(EigenYpr(y, p, r).isApprox(ref, 1e-9));
                    ASSERT_TRUE(EigenYpr(my, mp, mr).isApprox(ref, 1e-9));
                } else {
                    ASSERT_NEAR(p, pitch, 2e-8);
                }
            }
        }
    }
}

TEST(XQuaternion, FromMatrixBranches)
{
    // Frame matrix of a rotation by 170 degrees about x: the trace is below 0.
    const double c = std::cos(170 * kDeg), s = std::sin(170 * kDeg);
    XMat<double> m(3, 3);
    const double frame[9] = {1, 0, 0, 0, c, s, 0, -s, c};
    m.Copy(frame, 3, 3);
    const XQuaternion q = XQuaternion::FromMatrix(m);
    // The half angle is 85 degrees: x is its sine and w its cosine. Reading the matrix as its
    // transpose would flip the sign of one of them.
    EXPECT_EQ(q.x, 0.9961946980917455);
    EXPECT_EQ(q.y, 0.0);
    EXPECT_EQ(q.z, 0.0);
    EXPECT_EQ(q.w, 0.08715574274765814);

    struct Case {
        const char* label;
        XVertex3<double> axis;
    };
    // For any unit axis the trace is 1 + 2 cos(170 degrees), about -0.97, so each case avoids the
    // positive-trace route. A single-axis case has its largest diagonal element, 1, on that axis.
    // The mixed axis becomes (1, 2, -2) / 3 and has non-zero off-diagonal elements as well.
    const Case cases[] = {{"y branch", {0, 1, 0}}, {"z branch", {0, 0, 1}}, {"x branch", {1, 0, 0}},
                          {"mixed axis", {1, 2, -2}}};
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.label);
        XVertex3<double> axis = cs.axis;
        axis.Normalize();
        const XQuaternion r = XQuaternion::FromAxisAngle(axis, 170 * kDeg);
        const XQuaternion back = XQuaternion::FromMatrix(r.ToMatrix());
        ASSERT_NEAR(std::fabs(ToEigen(back).dot(ToEigen(r))), 1.0, 1e-14);
    }

    // A unit quaternion with w > 0 and a positive trace comes back as it is.
    XQuaternion u(0.1, -0.2, 0.3, 0.9);
    u.Normalize();
    // The trace is 4 w^2 - 1 = 4 * 0.81 / 0.95 - 1, about 2.41. Here the sign must survive too, so
    // there is no absolute value.
    ExpectNearQ(XQuaternion::FromMatrix(u.ToMatrix()), u, 1e-15);

    // A matrix too small to be a frame gives the identity.
    const XQuaternion bad = XQuaternion::FromMatrix(XMat<double>(2, 2));
    EXPECT_EQ(bad.w, 1.0);
    double y = 7, p = 7, r = 7;
    EXPECT_FALSE(Xfn::MatrixToEulerAngle(XMat<double>(2, 3), y, p, r));
    // The 7 put in beforehand shows that a rejected matrix leaves the output alone.
    EXPECT_EQ(y, 7.0);
}

TEST(XQuaternion, FromTwoVectors)
{
    const XQuaternion same = XQuaternion::FromTwoVectors({1, 2, 3}, {2, 4, 6});
    // The vectors differ only in length, which must cancel completely: the tolerance is 0.
    ExpectNearQ(same, XQuaternion(), 0.0);

    const XQuaternion quarter = XQuaternion::FromTwoVectors({1, 0, 0}, {0, 1, 0});
    EXPECT_EQ(quarter.x, 0.0);
    EXPECT_EQ(quarter.y, 0.0);
    EXPECT_EQ(quarter.z, 0.7071067811865475);
    EXPECT_EQ(quarter.w, 0.7071067811865476);

    struct Case {
        const char* label;
        XVertex3<double> u, v;
    };
    // For opposite vectors the cross product is zero and gives no axis, so some perpendicular one
    // must be chosen. Trying each coordinate axis and a diagonal catches a choice that happens to
    // be parallel to u.
    const Case cases[] = {
        {"opposite along x", {1, 0, 0}, {-1, 0, 0}},
        {"opposite along y, other length", {0, 1, 0}, {0, -3, 0}},
        {"opposite along z", {0, 0, 2}, {0, 0, -2}},
        {"opposite diagonal", {1, 2, 3}, {-2, -4, -6}},
        {"general", {1, 2, 3}, {-3, 0.5, 2}},
        {"nearly opposite", {1, 0, 0}, {-1, 1e-9, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const XQuaternion q = XQuaternion::FromTwoVectors(c.u, c.v);
        EXPECT_NEAR(ToEigen(q).norm(), 1.0, 1e-15);
        XVertex3<double> turned = c.u;
        q.RotateVector(turned);
        XVertex3<double> want = c.v;
        want.Normalize();
        // Turning keeps the length of u, so both vectors are normalised and only directions are
        // compared.
        turned.Normalize();
        EXPECT_NEAR(turned.x, want.x, 1e-9);
        EXPECT_NEAR(turned.y, want.y, 1e-9);
        EXPECT_NEAR(turned.z, want.z, 1e-9);
        // Eigen's own construction turns u the same way.
        const Eigen::Quaterniond e = Eigen::Quaterniond::FromTwoVectors(ToEigen(c.u), ToEigen(c.v));
        EXPECT_TRUE(FromEigen(e * ToEigen(c.u)).norm() > 0);
        // With opposite vectors many half turns are valid, so the place where u ends up is
        // compared, not the quaternion.
        EXPECT_NEAR((e * ToEigen(c.u)).normalized().dot(ToEigen(turned)), 1.0, 1e-9);
    }

    const XQuaternion zero = XQuaternion::FromTwoVectors({0, 0, 0}, {1, 0, 0});
    // A zero vector has no direction, and the result carries not-a-number rather than the
    // identity. Callers have to rule out zero lengths themselves.
    EXPECT_TRUE(std::isnan(zero.w));
}

TEST(XQuaternion, Slerp)
{
    XQuaternion q1 = XQuaternion::FromEulerAngle(0.3, -0.2, 0.1);
    XQuaternion q2 = XQuaternion::FromEulerAngle(-1.0, 0.5, 0.8);
    ExpectNearQ(XQuaternion::Slerp(q1, q2, 0.0), q1, 1e-15);
    ExpectNearQ(XQuaternion::Slerp(q1, q2, 1.0), q2, 1e-15);
    const XQuaternion same = XQuaternion::Slerp(q1, q1, 0.4);
    ExpectNearQ(same, q1, 1e-15);

    // Between the two (same hemisphere) Eigen's slerp is the same arc.
    ASSERT_GT(ToEigen(q1).dot(ToEigen(q2)), 0.0);
    for (double t : {0.1, 0.25, 0.5, 0.9}) {
        SCOPED_TRACE(t);
        const XQuaternion s = XQuaternion::Slerp(q1, q2, t);
        const Eigen::Quaterniond e = ToEigen(q1).slerp(t, ToEigen(q2));
        ExpectNearQ(s, {e.x(), e.y(), e.z(), e.w()}, 1e-14);
    }

    // Nearly equal quaternions give the element-wise mean.
    const XQuaternion a = XQuaternion::FromAxisAngle({0, 0, 1}, 0.0002);
    const XQuaternion b = XQuaternion::FromAxisAngle({0, 0, 1}, 0.0006);
    // The half angles 0.0001 and 0.0003 give a dot product of cos(0.0002), about 1 - 2e-8. The
    // expected weights are 0.5 each although t is 0.9, and the mean is not normalised afterwards.
    const XQuaternion mean = XQuaternion::Slerp(a, b, 0.9);
    ExpectNearQ(mean, {0, 0, 0.5 * a.z + 0.5 * b.z, 0.5 * a.w + 0.5 * b.w}, 0.0);
    // Not unit, with a dot product above 1: the first is returned.
    const XQuaternion big(0, 0, 0.1, 1);
    ExpectNearQ(XQuaternion::Slerp(big, XQuaternion(), 0.5), big, 0.0);
}

TEST(XQuaternion, FrameHelpers)
{
    const XMat<double> axes = Xfn::MatrixFromAxes({3, 0, 4}, {0, 0, 0}, {0, 2, 0});
    // Each axis becomes one row, scaled to unit length: (3, 0, 4) / 5 = (0.6, 0, 0.8). The zero
    // axis stays a zero row.
    const double want[9] = {0.6, 0, 0.8, 0, 0, 0, 0, 1, 0};
    for (int k = 0; k < 9; ++k) EXPECT_EQ(axes.GetData()[k], want[k]) << k;

    const XVertex3<double> north(1, 0, 0), east(0, 1, 0), down(0, 0, 1);
    for (double yawDeg : {-170.0, -30.0, 0.0, 45.0, 120.0}) {
        for (double pitchDeg : {-89.0, -20.0, 0.0, 35.0, 89.0}) {
            for (double rollDeg : {-150.0, 0.0, 10.0, 90.0}) {
                SCOPED_TRACE(testing::Message() << yawDeg << " " << pitchDeg << " " << rollDeg);
                const double yaw = yawDeg * kDeg, pitch = pitchDeg * kDeg, roll = rollDeg * kDeg;
                XVertex3<double> n = north, e = east, d = down;
                // The vectors are turned in place, about down, then the turned east, then the
                // twice-turned north. That order is what makes the result equal Rz Ry Rx.
                Xfn::RotateFrame(d, yaw, e, pitch, n, roll);
                // The frame turned as Eigen turns it.
                const Eigen::Matrix3d r = EigenYpr(yaw, pitch, roll);
                EXPECT_TRUE(ToEigen(n).isApprox(r * ToEigen(north), 1e-14));
                EXPECT_TRUE(ToEigen(e).isApprox(r * ToEigen(east), 1e-14));
                EXPECT_TRUE(ToEigen(d).isApprox(r * ToEigen(down), 1e-14));

                double y, p, rl;
                Xfn::GetFrameEulerAngle(north, east, down, n, e, d, y, p, rl);
                EXPECT_NEAR(y, yaw, 1e-12);
                EXPECT_NEAR(p, pitch, 1e-12);
                EXPECT_NEAR(rl, roll, 1e-12);
            }
        }
    }
}

TEST(XQuaternion, FrameHelpersInATiltedFrame)
{
    // A north-east-down frame that is not the coordinate axes, as at a point
    // on the Earth: the attitude is recovered relative to it.
    const Eigen::Matrix3d tilt = EigenYpr(0.4, -0.9, 2.1);
    // The columns of a rotation matrix are orthonormal and right-handed, so they serve as a valid
    // reference frame.
    const XVertex3<double> north = FromEigen(tilt.col(0)), east = FromEigen(tilt.col(1)),
                           down = FromEigen(tilt.col(2));
    XVertex3<double> n = north, e = east, d = down;
    Xfn::RotateFrame(d, 1.2, e, -0.4, n, 0.25);
    double y, p, r;
    Xfn::GetFrameEulerAngle(north, east, down, n, e, d, y, p, r);
    EXPECT_NEAR(y, 1.2, 1e-12);
    EXPECT_NEAR(p, -0.4, 1e-12);
    EXPECT_NEAR(r, 0.25, 1e-12);

    // A zero axis gives a zero row, not not-a-number.
    const XMat<double> m = Xfn::GetFrameRotationMatrix(north, east, down, {0, 0, 0}, east, down);
    EXPECT_EQ(m(0, 0), 0.0);
    EXPECT_EQ(m(0, 2), 0.0);
}

TEST(XQuaternion, PlaneAngles)
{
    const XVertex3<double> north(1, 0, 0), east(0, 1, 0), down(0, 0, 1);
    XVertex3<double> t(1, 1, -0.5);
    t.Normalize();
    double first = 0, second = 0;
    Xfn::GetPlaneAngles(north, east, down, north, t, first, second);
    EXPECT_NEAR(XAngle(first).deg(), 45.0, 1e-13);
    // Seen in the north-down plane the target is (1, -0.5), and atan(0.5) is 26.565 degrees;
    // turning upward counts as positive.
    EXPECT_EQ(XAngle(second).deg(), 26.565051177077994);

    struct Case {
        const char* label;
        XVertex3<double> s, t;
        double first, second;
    };
    const Case cases[] = {
        // Equal directions: a cosine that rounds above 1 must still give 0.
        {"same direction", {0.1, 0.2, 0.3}, {0.1, 0.2, 0.3}, 0.0, 0.0},
        {"turn toward west is negative", north, {1, -1, 0}, -45.0, 0.0},
        {"toward east and down", north, {0, 1, 1}, 90.0, -90.0},
        // No component in the first plane: the zero projection is not
        // normalised and the angle is a positive right angle.
        {"from down toward north", down, north, 90.0, 90.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Xfn::GetPlaneAngles(north, east, down, c.s, c.t, first, second);
        EXPECT_FALSE(std::isnan(first) || std::isnan(second));
        // A cosine rounded by 1.1e-16 near 1 shifts the angle by about 1.5e-8 radians, or 8.5e-7
        // degrees, just inside this limit.
        EXPECT_NEAR(first / kDeg, c.first, 1e-6);
        EXPECT_NEAR(second / kDeg, c.second, 1e-6);
    }
}

}  // namespace
}  // namespace Veltrane::QOV
