/*
 * Tests the base camera: who owns its projection and viewport, which setters carry the working
 * state over to the current one, and how pixels and world points map to each other. Setters change
 * the working state or the lens, and the current state follows only when asked, except with
 * SetState. BeginInteraction then takes the current state as the anchor.
 */
#include "Source/QOVgr/XCamera.h"

#include "Source/QOVgr/XCameraEarth.h"
#include "tests/Source/QOVgr/CameraTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace Veltrane::QOV::GR {
namespace {

using Testing::Dist;
using Testing::kH;
using Testing::kW;
using Testing::LookDown;
using Testing::SetUpProjection;
using V3 = XVertex3<double>;

// --- XCamera -------------------------------------------------------------------------

TEST(XCamera, OwnsWhatItCreates)
{
    // A camera built without arguments makes its own projection and viewport, but the default
    // viewport leaves it invalid.
    XCamera own;
    EXPECT_NE(own.GetProjection(), nullptr);
    ASSERT_NE(own.GetViewport(), nullptr);
    EXPECT_TRUE(*own.GetViewport() == XViewport());
    EXPECT_FALSE(own.IsValid());
    // Declared outside the inner block so that both outlive the camera that borrows them and can
    // be read after it is gone.
    XProjState proj(XAngle::FromDegree(30.0), 2.0, 1.0, 10.0);
    XViewport vp(0, 0, 20, 10, 20, 10);
    {
        XCamera shared(&proj, &vp);
        EXPECT_EQ(shared.GetProjection(), &proj);
        EXPECT_EQ(shared.GetViewport(), &vp);
        EXPECT_TRUE(shared.IsValid());
        EXPECT_NEAR(shared.GetFovx().deg(), 60.0, 1e-12);
        // Even unapplied, a new viewport writes its aspect into the borrowed projection: 40 / 10
        // replaces 2.0 with 4.0.
        shared.SetViewport(0, 0, 40, 10, 40, 10, false);
    }
    EXPECT_EQ(vp.m_nWidth, 40) << "not deleted, written through";
    EXPECT_DOUBLE_EQ(proj.GetAspect(), 4.0);
}

TEST(XCamera, OnlySetStateAlwaysApplies)
{
    const V3 E(10, 0, 0), T(0, 0, 0), W(0, 0, 1);
    using Op = void (*)(XCamera&, bool);
    const struct {
        const char* pszName;
        Op op;
    } ops[] = {
        {"SetLookAt", [](XCamera& c, bool b) { c.SetLookAt(V3(10, 0, 0), V3(0, 0, 0), V3(0, 0, 1), b); }},
        {"SetViewport", [](XCamera& c, bool b) { c.SetViewport(0, 0, 10, 10, 10, 10, b); }},
        {"SetProjection", [](XCamera& c, bool b) { c.SetProjection(XProjState(XAngle(1.0), 1, 1, 2), b); }},
        {"SetPerspective", [](XCamera& c, bool b) { c.SetPerspective(XAngle(1.0), 1, 1, 2, b); }},
        {"SetOrtho", [](XCamera& c, bool b) { c.SetOrtho(-1, 1, -1, 1, 1, 2, b); }},
        {"SetOrtho2D", [](XCamera& c, bool b) { c.SetOrtho2D(-1, 1, -1, 1, b); }},
    };
    for (const auto& o : ops) {
        for (const bool bApply : {false, true}) {
            SCOPED_TRACE(std::string(o.pszName) + (bApply ? " applied" : " not applied"));
            XCamera cam;
            // Moving the working state first makes it differ from the current one. Without that, a
            // setter that only touches the lens would leave the two equal whether it applied or
            // not.
            cam.GetWorkingState()->SetLookAt(E, T, W);
            o.op(cam, bApply);
            EXPECT_EQ(*cam.GetCurrentState() == *cam.GetWorkingState(), bApply);
        }
    }
    XCamera cam;
    XCameraState s(E, T, W);
    // Takes no flag: both states receive the pose.
    cam.SetState(s);
    EXPECT_TRUE(*cam.GetCurrentState() == s);
    EXPECT_TRUE(*cam.GetWorkingState() == s);
    cam.SetLookAt(V3(0, 10, 0), T, W, true);
    cam.BeginInteraction();
    EXPECT_TRUE(*cam.GetAnchorState() == *cam.GetCurrentState());
    EXPECT_EQ(cam.GetAnchorState()->GetEye(), V3(0, 10, 0));
}

TEST(XCamera, TargetPlaneAndProjection)
{
    XCameraEarth cam;
    // The sevens, like the -1 values below, show that a failed call leaves its outputs untouched.
    V3 out(7, 7, 7);
    EXPECT_FALSE(cam.ScreenToTargetPlane(V3(1, 0, 0), V3(), V3(0, 0, 1), 1, 1, out)) << "no viewport";
    EXPECT_EQ(out, V3(7, 7, 7));
    double x = -1, y = -1;
    EXPECT_FALSE(cam.WorldToScreen(V3(), x, y));
    EXPECT_EQ(x, -1);
    SetUpProjection(cam);
    LookDown(cam, 127.0, 37.5, 2.0e6);
    const XCameraState& s = *cam.GetWorkingState();
    ASSERT_TRUE(cam.ScreenToTargetPlane(s.GetEye(), s.GetTarget(), s.GetUp(), kW / 2.0, kH / 2.0, out));
    EXPECT_LT(Dist(out, s.GetTarget()), 1e-6) << "the centre looks at the target";
    ASSERT_TRUE(cam.WorldToScreen(s.GetTarget(), x, y));
    EXPECT_NEAR(x, kW / 2.0, 1e-9);
    EXPECT_NEAR(y, kH / 2.0, 1e-9);
    // A pixel right and down of the centre lies east and south on the plane,
    // and WorldToScreen of a point straight above on the plane goes upward.
    ASSERT_TRUE(cam.ScreenToTargetPlane(s.GetEye(), s.GetTarget(), s.GetUp(), kW / 2.0 + 100, kH / 2.0 + 50, out));
    // East and north are taken at the target, where the plane lies. Screen y grows downward and
    // north is up, so 50 pixels below the centre must fall to the south.
    V3 vE, vN, vU;
    Xfn::m_earth.GetFrameENU(s.GetTarget(), vE, vN, vU);
    EXPECT_GT(Xfn::DotProduct(out - s.GetTarget(), vE), 0.0);
    EXPECT_LT(Xfn::DotProduct(out - s.GetTarget(), vN), 0.0);
    // The reverse direction: 1000 m north of the target keeps the centre column and gets a smaller
    // y.
    ASSERT_TRUE(cam.WorldToScreen(s.GetTarget() + vN * 1000.0, x, y));
    EXPECT_LT(y, kH / 2.0);
    EXPECT_NEAR(x, kW / 2.0, 1e-6);
}

}  // namespace
}  // namespace Veltrane::QOV::GR
