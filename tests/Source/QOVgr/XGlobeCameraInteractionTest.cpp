// The globe camera's pointer navigation, on a spherical Earth set into the
// camera (where the grabbed point must come back exactly) and on WGS 84.

#include "Source/QOVgr/XCameraEarth.h"

#include "Source/QOVgr/XgrGlobal.h"
#include "geodesy/XVertex.h"
#include "tests/Source/QOVgr/CameraTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace Veltrane::QOV::GR {
namespace {

using Testing::Dist;
using Testing::kH;
using Testing::kW;
using V3 = XVertex3<double>;

constexpr double kR = 6371000.0;  // metres, the spherical Earth

/// A camera over its own ellipsoid (a sphere of kR unless bWgs84), the eye
/// h metres over (lon, lat) looking straight down, north up, applied.
void Place(XCameraEarth& cam, double lon, double lat, double h, bool bWgs84 = false)
{
    if (!bWgs84)
        cam.GetEllipsoid().SetAxes(kR, kR);
    cam.SetViewport(0, 0, kW, kH, kW, kH, false);
    cam.SetPerspective(XAngle::FromDegree(45.0), static_cast<double>(kW) / kH, 1.0, 1e8, false);
    const XEllipsoidEarth& e = cam.GetEllipsoid();
    const V3 E = e.GeoToEcr(lon, lat, h), T = e.GeoToEcr(lon, lat, 0.0);
    V3 vE, vN, vU;
    Xfn::m_earth.GetFrameENU(T, vE, vN, vU);
    cam.SetLookAt(E, T, vN, true);
}

struct tagPose {
    V3 E, T, W;
};

tagPose Current(const XCameraEarth& cam)
{
    const XCameraState& s = *cam.GetCurrentState();
    return {s.GetEye(), s.GetTarget(), s.GetUp()};
}

bool SamePose(const tagPose& a, const tagPose& b, double tol)
{
    return Dist(a.E, b.E) <= tol && Dist(a.T, b.T) <= tol && Dist(a.W, b.W) <= tol / kR;
}

bool Identical(const tagPose& a, const tagPose& b) { return a.E == b.E && a.T == b.T && a.W == b.W; }

/// Tilt at the pivot: degrees between the pivot's radial and the line to the eye.
double Tilt(const V3& E, const V3& P) { return Xfn::GetAngleBetween(E - P, P).deg(); }

// --- Drag ---------------------------------------------------------------------------------

TEST(XGlobeCamera, DragBringsTheGrabbedPointUnderThePointer)
{
    const struct {
        double x1, y1, x2, y2;
    } drags[] = {{400, 300, 450, 340}, {100, 80, 700, 500}, {400, 300, 400, 100}, {650, 450, 150, 120}};
    for (const bool bWgs84 : {false, true}) {
        for (const auto& d : drags) {
            SCOPED_TRACE(std::string(bWgs84 ? "WGS 84 " : "sphere ") + std::to_string(d.x1) + "," +
                         std::to_string(d.y1) + " -> " + std::to_string(d.x2) + "," + std::to_string(d.y2));
            XCameraEarth cam;
            Place(cam, 127.0, 37.0, 3.0e6, bWgs84);
            V3 H1, H2;
            ASSERT_TRUE(cam.PickSurfacePoint(d.x1, d.y1, H1));
            ASSERT_TRUE(cam.PickSurfacePoint(d.x2, d.y2, H2));
            cam.BeginInteraction();
            ASSERT_TRUE(cam.Drag(d.x1, d.y1, d.x2, d.y2));
            EXPECT_EQ(cam.GetLastDragPosition(), XVertex2<double>(d.x2, d.y2));
            EXPECT_TRUE(*cam.GetCurrentState() == *cam.GetWorkingState());
            V3 now;
            ASSERT_TRUE(cam.PickSurfacePoint(d.x2, d.y2, now));
            if (!bWgs84) {
                EXPECT_LT(Dist(now, H1), 1e-9 * kR);
            } else {
                // The rotation carries H2 onto H1's direction at H2's radius:
                // off the surface by the radii's difference, which the ray
                // turns into at most that over the cosine of its incidence.
                const XEllipsoidEarth& e = cam.GetEllipsoid();
                V3 n(H1.x / (e.a() * e.a()), H1.y / (e.a() * e.a()), H1.z / (e.b() * e.b()));
                n.Normalize();
                V3 ray = H1 - cam.GetCurrentState()->GetEye();
                ray.Normalize();
                const double cosi = std::fabs(Xfn::DotProduct(ray, n));
                const double bound = std::fabs(H1.norm() - H2.norm()) / cosi + 1e-3;
                EXPECT_LT(Dist(now, H1), bound) << "radii differ by " << std::fabs(H1.norm() - H2.norm());
            }
        }
    }
}

// Picking mapped pixels linearly to angles while the perspective frame maps
// them to tangents: the point picked missed the one drawn under the pointer
// by about 4 % of its distance from the centre (18 pixels at the corners of
// an 800-pixel view at fovy 45). The picked point projected through the
// view's own matrices lands on the pixel within half a pixel.
TEST(XGlobeCamera, PickedPointsProjectBackOntoTheirPixel)
{
    const struct {
        const char* label;
        double lon, lat, h;
    } poses[] = {{"straight down from 3000 km", 127.0, 37.0, 3.0e6}, {"low over the pole", 0.0, 89.0, 1.0e6}};
    for (const auto& pose : poses) {
        SCOPED_TRACE(pose.label);
        XCameraEarth cam;
        Place(cam, pose.lon, pose.lat, pose.h);
        const double corners[][2] = {{1, 1}, {kW - 1, 1}, {1, kH - 1}, {kW - 1, kH - 1}, {kW / 2.0, kH / 2.0},
                                     {kW * 0.8, kH * 0.3}};
        for (const auto& c : corners) {
            SCOPED_TRACE(std::to_string(c[0]) + "," + std::to_string(c[1]));
            V3 P, win;
            ASSERT_TRUE(cam.PickSurfacePoint(c[0], c[1], P));
            ASSERT_TRUE(cam.Project(P, win));
            // The frame's window rows count up from the viewport's foot.
            EXPECT_NEAR(win.x, c[0], 0.5);
            EXPECT_NEAR(win.y, kH - c[1], 0.5);
        }
    }
}

// The attitude's composition pinned on an oblique pose against rotations
// written out here (Rodrigues' formula): yaw about the local down axis, then
// pitch about the east axis as the yaw turned it, then roll about the view,
// that is R(down, yaw) R(east, pitch) R(north, roll) on the fixed axes.
TEST(XGlobeCamera, AttitudeTurnsYawThenPitchThenRoll)
{
    auto rotate = [](const V3& v, const V3& k, double a) {
        return v * std::cos(a) + Xfn::CrossProduct(k, v) * std::sin(a) +
               k * (Xfn::DotProduct(k, v) * (1 - std::cos(a)));
    };
    const double kDeg = M_PI / 180;
    const struct {
        double yaw, pitch, roll;
    } cases[] = {{40, -25, 10}, {-120, 30, -35}, {170, -60, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.yaw) + " " + std::to_string(c.pitch) + " " + std::to_string(c.roll));
        XCameraEarth cam;
        Place(cam, 127.0, 37.0, 5.0e5, true);
        const V3 E = cam.GetWorkingState()->GetEye();
        const double dist = (cam.GetWorkingState()->GetTarget() - E).norm();
        cam.SetAttitude(c.yaw * kDeg, c.pitch * kDeg, c.roll * kDeg, 1, false);
        V3 N, Ea, D;
        Xfn::m_earth.GetFrameNED(E, N, Ea, D);
        auto body = [&](const V3& axis) {
            return rotate(rotate(rotate(axis, N, c.roll * kDeg), Ea, c.pitch * kDeg), D, c.yaw * kDeg);
        };
        const V3 X = body(N), Z = body(D);
        const V3 T = cam.GetWorkingState()->GetTarget(), W = cam.GetWorkingState()->GetUp();
        EXPECT_LT(Dist(T, E + X * dist), 1e-6 * dist) << "the view along the turned north";
        V3 up = W;
        up.Normalize();
        EXPECT_LT(Dist(up, -Z), 1e-9) << "up is the turned up";
        // Pitching the nose up lifts the view above the horizon.
        EXPECT_NEAR(Xfn::DotProduct(X, -D), std::sin(c.pitch * kDeg), 1e-12);
    }
}

TEST(XGlobeCamera, DragFromOrIntoTheSky)
{
    XCameraEarth cam;
    Place(cam, 0.0, 0.0, 2.0e7);  // the globe fills the middle only
    V3 p;
    ASSERT_FALSE(cam.PickSurfacePoint(0, 0, p)) << "the corner is sky";
    const tagPose before = Current(cam);
    cam.BeginInteraction();
    EXPECT_FALSE(cam.Drag(0, 0, 400, 300)) << "from the sky";
    EXPECT_TRUE(Identical(Current(cam), before));

    // An end in the sky falls back to the last drag position.
    XCameraEarth ref;
    Place(ref, 0.0, 0.0, 2.0e7);
    ref.BeginInteraction();
    ASSERT_TRUE(ref.Drag(400, 300, 420, 310));
    cam.SetLastDragPosition(420, 310);
    ASSERT_TRUE(cam.Drag(400, 300, 0, 0));
    EXPECT_TRUE(Identical(Current(cam), Current(ref)));
    EXPECT_EQ(cam.GetLastDragPosition(), XVertex2<double>(420, 310));

    cam.SetLastDragPosition(5, 5);
    cam.BeginInteraction();
    const tagPose kept = Current(cam);
    EXPECT_FALSE(cam.Drag(400, 300, 0, 0)) << "the last position is sky too";
    EXPECT_TRUE(Identical(Current(cam), kept));
}

TEST(XGlobeCamera, RejectedPoseKeepsTheCurrentState)
{
    XCameraEarth cam;
    Place(cam, 0.0, 0.0, 1.0e6);
    cam.SetLongitudeRange(-1.0, 1.0);
    cam.SetLastDragPosition(11, 12);
    const tagPose before = Current(cam);
    cam.BeginInteraction();
    ASSERT_TRUE(cam.Drag(600, 300, 100, 300)) << "out of range is still true";
    EXPECT_TRUE(Identical(Current(cam), before));
    EXPECT_TRUE(*cam.GetWorkingState() == *cam.GetAnchorState()) << "the working state holds the anchor";
    EXPECT_EQ(cam.GetLastDragPosition(), XVertex2<double>(11, 12));
    ASSERT_TRUE(cam.ZoomToPoint(400, 300, 2.0e6)) << "into the ground";
    EXPECT_TRUE(Identical(Current(cam), before));
}

TEST(XGlobeCamera, InvalidCameraDoesNothing)
{
    XCameraEarth cam;  // no viewport, no field of view
    V3 p(1, 2, 3);
    EXPECT_FALSE(cam.Drag(1, 1, 2, 2));
    EXPECT_FALSE(cam.ZoomToPoint(1, 1, 5));
    EXPECT_FALSE(cam.Roll(1, 1, 2, 2));
    EXPECT_FALSE(cam.LookAround(1, 1, 2, 2));
    EXPECT_FALSE(cam.Orbit(1, 1, 2, 2));
    EXPECT_FALSE(cam.PickSurfacePoint(1, 1, p));
    EXPECT_EQ(p, V3(1, 2, 3));
}

// --- Zoom -----------------------------------------------------------------------------------

TEST(XGlobeCamera, ZoomKeepsThePointUnderThePointer)
{
    const struct {
        double x, y, d;
    } zooms[] = {{400, 300, 1.0e6}, {100, 500, 1.5e6}, {700, 80, -2.0e6}, {250, 250, 2.0e5}};
    for (const bool bWgs84 : {false, true}) {
        for (const auto& z : zooms) {
            SCOPED_TRACE(std::string(bWgs84 ? "WGS 84 " : "sphere ") + std::to_string(z.x) + "," +
                         std::to_string(z.y) + " by " + std::to_string(z.d));
            XCameraEarth cam;
            Place(cam, -70.0, -33.0, 3.0e6, bWgs84);
            V3 before;
            ASSERT_TRUE(cam.PickSurfacePoint(z.x, z.y, before));
            const double h0 = Current(cam).E.norm();
            cam.SetLastDragPosition(3, 4);
            cam.BeginInteraction();
            ASSERT_TRUE(cam.ZoomToPoint(z.x, z.y, z.d));
            EXPECT_EQ(cam.GetLastDragPosition(), XVertex2<double>(3, 4)) << "zoom leaves it";
            EXPECT_NE(Current(cam).E.norm(), h0);
            V3 after;
            ASSERT_TRUE(cam.PickSurfacePoint(z.x, z.y, after));
            if (!bWgs84) {
                EXPECT_LT(Dist(after, before), 1e-9 * kR);
                continue;
            }
            // On WGS 84 the rotation about the centre carries the moved hit
            // HB onto the direction of HA at HB's radius: the ray then meets
            // the surface within the radii's difference over the cosine of
            // its incidence.
            const tagPose anchor{cam.GetAnchorState()->GetEye(), cam.GetAnchorState()->GetTarget(),
                                 cam.GetAnchorState()->GetUp()};
            V3 F = anchor.T - anchor.E;
            F.Normalize();
            XCameraEarth moved;
            Place(moved, 0, 0, 1, true);
            moved.SetLookAt(anchor.E + F * z.d, anchor.T + F * z.d, anchor.W, true);
            V3 HB;
            ASSERT_TRUE(moved.PickSurfacePoint(z.x, z.y, HB));
            const XEllipsoidEarth& e = cam.GetEllipsoid();
            V3 n(before.x / (e.a() * e.a()), before.y / (e.a() * e.a()), before.z / (e.b() * e.b()));
            n.Normalize();
            V3 ray = before - Current(cam).E;
            ray.Normalize();
            const double bound = std::fabs(before.norm() - HB.norm()) / std::fabs(Xfn::DotProduct(ray, n)) + 1e-3;
            EXPECT_LT(Dist(after, before), bound);
        }
    }
}

TEST(XGlobeCamera, StillMovesKeepThePose)
{
    for (const bool bWgs84 : {false, true}) {
        SCOPED_TRACE(bWgs84 ? "WGS 84" : "sphere");
        XCameraEarth cam;
        Place(cam, 45.0, 10.0, 5.0e6, bWgs84);
        const tagPose before = Current(cam);
        cam.SetLastDragPosition(7, 8);
        cam.BeginInteraction();
        ASSERT_TRUE(cam.ZoomToPoint(300, 200, 0.0));
        EXPECT_TRUE(SamePose(Current(cam), before, 1e-6)) << "d = 0";

        cam.BeginInteraction();
        ASSERT_TRUE(cam.Roll(100, 50, 100 + kW, 50));
        EXPECT_TRUE(SamePose(Current(cam), before, 1e-6)) << "a full turn";
        EXPECT_EQ(cam.GetLastDragPosition(), XVertex2<double>(100 + kW, 50)) << "committed";

        // Pointers that did not move change nothing, not the last position.
        cam.SetLastDragPosition(7, 200);
        const tagPose now = Current(cam);
        cam.BeginInteraction();
        EXPECT_TRUE(cam.LookAround(300, 200, 300, 200));
        EXPECT_TRUE(cam.Roll(300, 200, 300, 250)) << "only the horizontal movement rolls";
        EXPECT_TRUE(cam.Orbit(300, 200, 300, 200));
        EXPECT_TRUE(Identical(Current(cam), now));
        EXPECT_EQ(cam.GetLastDragPosition(), XVertex2<double>(7, 200));
    }
}

// --- Roll, look, orbit ---------------------------------------------------------------------

TEST(XGlobeCamera, RollTurnsTheUpVectorAboutTheLineOfSight)
{
    XCameraEarth cam;
    Place(cam, 0.0, 0.0, 1.0e6);
    const tagPose before = Current(cam);
    cam.BeginInteraction();
    ASSERT_TRUE(cam.Roll(0, 0, kW / 4.0, 10));
    const tagPose after = Current(cam);
    EXPECT_EQ(after.E, before.E);
    EXPECT_EQ(after.T, before.T);
    EXPECT_NEAR(Xfn::GetAngleBetween(after.W, before.W).deg(), 90.0, 1e-9);
    EXPECT_NEAR(Xfn::DotProduct(after.W, after.T - after.E), 0.0, 1e-6);
    EXPECT_EQ(cam.GetLastDragPosition(), XVertex2<double>(kW / 4.0, 10));
}

TEST(XGlobeCamera, LookAroundKeepsTheEye)
{
    XCameraEarth cam;
    Place(cam, 0.0, 0.0, 1.0e6);
    const tagPose before = Current(cam);
    cam.BeginInteraction();
    ASSERT_TRUE(cam.LookAround(0, 0, kW / 8.0, kH / 6.0));
    const tagPose after = Current(cam);
    EXPECT_EQ(after.E, before.E);
    EXPECT_NEAR(Dist(after.T, after.E), Dist(before.T, before.E), 1e-6);
    // 45 degrees of yaw about the radial and 30 of pitch: the view leaves the nadir by 30.
    EXPECT_NEAR(Xfn::GetAngleBetween(after.T - after.E, before.T - before.E).deg(), 30.0, 1e-6);
    EXPECT_EQ(cam.GetLastDragPosition(), XVertex2<double>(kW / 8.0, kH / 6.0));
}

TEST(XGlobeCamera, OrbitKeepsThePivotAndTheTiltLimit)
{
    XCameraEarth cam;
    Place(cam, 10.0, 50.0, 2.0e5);
    const double x1 = 400, y1 = 300;
    V3 P;
    ASSERT_TRUE(cam.PickSurfacePoint(x1, y1, P));
    cam.SetLastDragPosition(x1, y1);
    cam.BeginInteraction();
    const double step = 6.0;  // pixels a call
    const double stepDeg = step / kH * 180.0;
    double maxTilt = 0.0;
    for (int k = 1; k <= 150; ++k) {
        const double y2 = y1 + k * step;  // pointer moving down tilts the view
        ASSERT_TRUE(cam.Orbit(x1, y1, x1, y2));
        const tagPose now = Current(cam);
        V3 pivot;
        ASSERT_TRUE(cam.PickSurfacePoint(x1, y1, pivot));
        EXPECT_LT(Dist(pivot, P), 1e-3) << "the pivot stays under the pointer";
        maxTilt = std::max(maxTilt, Tilt(now.E, P));
    }
    EXPECT_GT(maxTilt, 70.0) << "the sweep tilts";
    EXPECT_LE(maxTilt, 80.0 + stepDeg) << "never past 80 by more than a step";
    // And back up past the nadir: the vertical movement freezes there.
    double minSigned = 1e9;
    for (int k = 1; k <= 300; ++k) {
        const double y2 = y1 + 150 * step - k * step;
        ASSERT_TRUE(cam.Orbit(x1, y1, x1, y2));
        const tagPose now = Current(cam);
        const V3 V = now.T - now.E, R = Xfn::CrossProduct(V, now.W);
        minSigned = std::min(minSigned, Xfn::GetSignedAngleBetween(-now.E, V, &R).deg());
    }
    EXPECT_GE(minSigned, -stepDeg - 1e-6) << "never past the nadir by more than a step";
}

TEST(XGlobeCamera, HeightLiftsTheSurfaceForTheCallOnly)
{
    XCameraEarth cam;
    Place(cam, 0.0, 0.0, 1.0e6, true);
    const XEllipsoidEarth before = cam.GetEllipsoid();
    cam.BeginInteraction();
    ASSERT_TRUE(cam.Drag(5000.0, 400, 300, 420, 330));
    ASSERT_TRUE(cam.ZoomToPoint(5000.0, 400, 300, 1000.0));
    ASSERT_TRUE(cam.Orbit(5000.0, 400, 300, 430, 280));
    const XEllipsoidEarth& after = cam.GetEllipsoid();
    EXPECT_EQ(after.a(), before.a());
    EXPECT_EQ(after.b(), before.b());
    EXPECT_EQ(after.GetName(), before.GetName()) << "restored whole";
    EXPECT_EQ(after.GetCode(), before.GetCode());
    EXPECT_EQ(after.GetEPSG(), 7030);

    // With h the grabbed surface lies h higher: the point under (x1, y1)
    // on the lifted sphere comes under (x2, y2).
    XCameraEarth sphere;
    Place(sphere, 0.0, 0.0, 1.0e6);
    XCameraEarth lifted;
    Place(lifted, 0.0, 0.0, 1.0e6);
    lifted.GetEllipsoid().SetAxes(kR + 5000.0, kR + 5000.0);
    sphere.BeginInteraction();
    ASSERT_TRUE(sphere.Drag(5000.0, 400, 300, 500, 350));
    lifted.BeginInteraction();
    ASSERT_TRUE(lifted.Drag(400, 300, 500, 350));
    EXPECT_TRUE(SamePose(Current(sphere), Current(lifted), 1e-6));
    EXPECT_EQ(sphere.GetEllipsoid().a(), kR);
}

}  // namespace
}  // namespace Veltrane::QOV::GR
