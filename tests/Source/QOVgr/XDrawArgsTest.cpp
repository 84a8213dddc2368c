#include "Source/QOVgr/XDrawArgs.h"

#include "Source/QOVgr/XgrGlobal.h"
#include "foundation/XGlobal.h"
#include "foundation/XMap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace Veltrane::QOV::GR {
namespace {

using V3 = XVertex3<double>;

constexpr double kEyePerView = 1.207386363636364;

/// Each test with a fresh graphics record, dropped afterwards.
class XDrawArgsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(Xfn::GetGlobal(), nullptr) << "the foundation record needs the registry library beside the test";
        XgrShutdown();
    }
    void TearDown() override { XgrShutdown(); }
};

TEST_F(XDrawArgsTest, ConstructionDefaults)
{
    const XDrawArgs args;
    EXPECT_EQ(args.m_nKind, -1);
    ASSERT_NE(args.m_pGlobal, nullptr);
    EXPECT_EQ(args.m_pGlobal, XgrGetGlobal());
    EXPECT_EQ(args.GetRenderTarget(), args.m_pGlobal->m_pRenderTarget);
    EXPECT_NE(args.GetRenderTarget(), nullptr);
    EXPECT_EQ(args.m_nViewId, -1);
    EXPECT_EQ(args.m_pViewArea, nullptr);
    EXPECT_EQ(args.m_pCameraState, nullptr);
    EXPECT_EQ(args.m_projState.GetType(), XProjState::kUnset);
    ASSERT_EQ(args.m_projState.GetMatrix().GetRSize(), 4);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(args.m_projState.GetMatrix()(r, c), r == c ? 1.0 : 0.0);
    EXPECT_EQ(args.m_viewport, XViewport());
    EXPECT_EQ(args.m_nReserved, 0);
    EXPECT_EQ(args.m_frustum.GetProjState().GetType(), XProjState::kUnset);
    EXPECT_DOUBLE_EQ(args.m_fov.deg(), 45.0);
    EXPECT_TRUE(args.m_bFlag);
}

TEST_F(XDrawArgsTest, WorldAndWindowNeedACameraState)
{
    XDrawArgs args;
    args.m_projState.SetPerspective(XAngle::FromDegree(60.0), 4.0 / 3.0, 1.0, 1000.0);
    args.m_viewport = XViewport(0, 0, 800, 600, 800, 600);
    V3 out(3, 3, 3);
    EXPECT_FALSE(args.WorldToWindow(0, 0, 0, out));
    EXPECT_FALSE(args.WindowToWorld(400, 300, 0.5, out));
    EXPECT_EQ(out, V3(3, 3, 3));

    XCameraState camera(V3(10, 20, 300), V3(10, 20, 0), V3(0, 1, 0));
    args.m_pCameraState = &camera;
    V3 win, expected;
    ASSERT_TRUE(args.WorldToWindow(15, 25, 0, win));
    ASSERT_TRUE(XgrProject(args.m_projState.GetMatrix(), camera.GetViewMatrix(), args.m_viewport, V3(15, 25, 0),
                           expected));
    EXPECT_EQ(win, expected);
    EXPECT_GT(win.x, 400.0);  // right of the centre
    EXPECT_GT(win.y, 300.0);  // above it, in OpenGL's window rows
    V3 back;
    ASSERT_TRUE(args.WindowToWorld(win.x, win.y, win.z, back));
    EXPECT_NEAR(back.x, 15.0, 1e-8);
    EXPECT_NEAR(back.y, 25.0, 1e-8);
    EXPECT_NEAR(back.z, 0.0, 1e-8);
}

TEST_F(XDrawArgsTest, ViewAreaIsLookedUpAndCached)
{
    XDrawArgs args;
    args.m_nViewId = 7;
    EXPECT_EQ(args.GetViewArea(), nullptr) << "no registry";

    // The registry holds only pointers here: the view area type is opaque to the lookup.
    int dummy = 0;
    XViewArea* const pFake = reinterpret_cast<XViewArea*>(&dummy);
    XMap<int, XViewArea*> registry;
    args.m_pGlobal->m_pViewAreas = &registry;
    EXPECT_EQ(args.GetViewArea(), nullptr) << "not registered";
    registry.SetAt(7, pFake);
    EXPECT_EQ(args.GetViewArea(), pFake) << "a null result is looked up again";
    registry.RemoveKey(7);
    EXPECT_EQ(args.GetViewArea(), pFake) << "cached";
    args.m_pGlobal->m_pViewAreas = nullptr;
}

/// A view looking straight down on (ex, ey) from height ez.
struct tagPlaneView {
    XCameraState camera;
    XDrawArgs args;
    tagPlaneView(const V3& eye, const V3& up, const XViewport& vp, int nKind)
    {
        camera.SetLookAt(eye, V3(eye.x, eye.y, 0.0), up);
        args.m_pCameraState = &camera;
        args.m_viewport = vp;
        args.m_nKind = nKind;
    }
};

TEST_F(XDrawArgsTest, ScreenToMapPlane)
{
    const XViewport vp(20, 10, 400, 300, 640, 480);
    const double ez = 0.05 * kEyePerView * 300;  // 0.05 map units per pixel
    tagPlaneView view(V3(5, 6, ez), V3(1, 0, 0), vp, XDrawArgs::TYPE_MAP);
    bool bClamped = true;
    const V3 centre = XgrScreenToMapPlane(view.args, 220, 160, bClamped);
    EXPECT_FALSE(bClamped);
    EXPECT_NEAR(centre.x, 5.0, 1e-12);
    EXPECT_NEAR(centre.y, 6.0, 1e-12);
    EXPECT_EQ(centre.z, 0.0);

    struct Case { const char* label; double x, y; bool clamped; V3 expected; };
    const Case cases[] = {
        {"right", 230, 160, false, {5.5, 6, 0}},
        {"down", 220, 180, false, {5, 7, 0}},
        {"fraction truncated", 230.9, 160, false, {5.5, 6, 0}},
        {"left of the window", -5, 160, true, {5 - 0.05 * 220, 6, 0}},
        {"past the right edge", 1000, 160, true, {5 + 0.05 * 199, 6, 0}},
        {"past the bottom", 220, 999, true, {5, 6 + 0.05 * 149, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const V3 p = XgrScreenToMapPlane(view.args, c.x, c.y, bClamped);
        EXPECT_EQ(bClamped, c.clamped);
        EXPECT_NEAR(p.x, c.expected.x, 1e-12);
        EXPECT_NEAR(p.y, c.expected.y, 1e-12);
    }

    // MapPlaneToScreen undoes it, also for a turned view.
    tagPlaneView turned(V3(-3, 2, ez), V3(0.6, 0.8, 0), vp, XDrawArgs::TYPE_MAP);
    const V3 q = XgrScreenToMapPlane(turned.args, 300, 40, bClamped);
    const XVertex2<double> s = XgrMapPlaneToScreen(turned.args, q.x, q.y);
    EXPECT_NEAR(s.x, 300.0, 1e-9);
    EXPECT_NEAR(s.y, 40.0, 1e-9);
    const XVertex2<double> c = XgrMapPlaneToScreen(turned.args, -3, 2);
    EXPECT_NEAR(c.x, 220.0, 1e-9);
    EXPECT_NEAR(c.y, 160.0, 1e-9);

    // Without a camera state or viewport: zero.
    XDrawArgs bare;
    bare.m_viewport = vp;
    EXPECT_EQ(XgrScreenToMapPlane(bare, 220, 160, bClamped), V3());
    tagPlaneView empty(V3(5, 6, ez), V3(1, 0, 0), XViewport(0, 0, 0, 300, 640, 480), XDrawArgs::TYPE_MAP);
    EXPECT_EQ(XgrScreenToMapPlane(empty.args, 220, 160, bClamped), V3());
    EXPECT_EQ(XgrMapPlaneToScreen(empty.args, 1, 1), XVertex2<double>());
    tagPlaneView ground(V3(5, 6, 0), V3(1, 0, 0), vp, XDrawArgs::TYPE_MAP);
    EXPECT_EQ(XgrMapPlaneToScreen(ground.args, 1, 1), XVertex2<double>());
}

TEST_F(XDrawArgsTest, PixelSize)
{
    const XViewport vp(0, 0, 400, 300, 400, 300);
    const V3 centre(200, 150, 0);
    // 20 pixels spanning 0.5 degrees: 0.025 per pixel.
    const double ezMap = 0.025 * kEyePerView * 300;
    constexpr double kA = 6378137.0;
    // EEC metres of 0.025 degrees per pixel.
    const double ezEec = 0.025 * RAD_PER_DEG * kA * kEyePerView * 300;
    // ECR metres on the equator at longitude 0, the map plane's x axis pointing at the Earth's centre side.
    const double pEcr = 1000.0;
    const double ezEcr = pEcr * kEyePerView * 300;
    const double ecrExpected = 2.0 * std::atan2(10 * pEcr, kA) * DEG_PER_RAD / 20.0;

    struct Case { const char* label; V3 eye, up; int nKind; bool bGeo; double expected; };
    const Case cases[] = {
        {"kind 4", {120, 35, ezMap}, {1, 0, 0}, 4, true, 0.025},
        {"kind 4 turned half", {120, 35, ezMap}, {-1, 0, 0}, 4, true, 0.025},
        {"kind 1 (EEC)", {0, 0, ezEec}, {1, 0, 0}, 1, true, 0.025},
        {"kind 2 (ECR)", {kA, 0, ezEcr}, {0, 1, 0}, 2, true, ecrExpected},
        {"kind 3 geographic", {120, 35, ezMap}, {1, 0, 0}, 3, true, 1.7e308},
        {"unset kind geographic", {120, 35, ezMap}, {1, 0, 0}, -1, true, 1.7e308},
        // Map-plane units per pixel: the 20-pixel span, not the viewport width.
        {"kind 3 plane units", {120, 35, ezMap}, {1, 0, 0}, 3, false, 0.025},
        {"kind 4 plane units", {120, 35, 2 * ezMap}, {1, 0, 0}, 4, false, 0.05},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        tagPlaneView view(c.eye, c.up, vp, c.nKind);
        EXPECT_NEAR(view.args.GetPixelSize(centre, c.bGeo), c.expected, 1e-12 * std::max(1.0, c.expected));
    }

    // Without a camera state the map-plane points coincide.
    XDrawArgs bare;
    bare.m_nKind = 4;
    bare.m_viewport = vp;
    EXPECT_EQ(bare.GetPixelSize(centre, true), 0.0);
    EXPECT_EQ(bare.GetPixelSize(centre, false), 0.0);
}

}  // namespace
}  // namespace Veltrane::QOV::GR
