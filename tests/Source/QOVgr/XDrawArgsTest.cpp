#include "Source/QOVgr/XDrawArgs.h"

#include "Source/QOVgr/XgrGlobal.h"
#include "foundation/XGlobal.h"
#include "foundation/XMap.h"
#include "tests/Source/QOVgr/ViewAreaTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace Veltrane::QOV::GR {
namespace {

using V3 = XVertex3<double>;
using Testing::TestConversion;
using Testing::XRegistryScope;
using Testing::XTestView;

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

TEST_F(XDrawArgsTest, ViewAreaPositionComesFromTheRegistry)
{
    XDrawArgs args;
    args.m_nViewId = 3;
    V3 out(1, 2, 3);
    args.GetViewAreaPosition(out);
    EXPECT_EQ(out, V3()) << "no registry";

    XRegistryScope registry;
    XTestView view(3);
    view.SetPosition(V3(7, 8, 9));
    out = V3(1, 2, 3);
    args.GetViewAreaPosition(out);
    EXPECT_EQ(out, V3()) << "not registered";
    ASSERT_TRUE(registry.Register(view));
    args.GetViewAreaPosition(out);
    EXPECT_EQ(out, V3(7, 8, 9));
    // Asked through the base, as the map module's draw arguments are.
    view.SetPosition(V3(-1, 0.5, 2));
    const XDrawArgs& base = view.Args();
    base.GetViewAreaPosition(out);
    EXPECT_EQ(out, V3(-1, 0.5, 2)) << "read afresh every time";
}

/// Its conversions 2 to 6 echo their inputs, offset by 100 times their number,
/// and answer true for the even ones.
class XEchoView : public XTestView {
public:
    using XTestView::XTestView;
    using XTestView::ConvertCoordinate2;
    using XTestView::ConvertCoordinate3;
    using XTestView::ConvertCoordinate4;
    using XTestView::ConvertCoordinate5;
    using XTestView::ConvertCoordinate6;
    bool ConvertCoordinate2(double a, double b, double c, V3& out) override { return out = V3(a + 200, b, c), true; }
    bool ConvertCoordinate3(double a, double b, V3& out) override { return out = V3(a + 300, b, -1), false; }
    bool ConvertCoordinate4(double a, double b, double c, V3& out) override { return out = V3(a + 400, b, c), true; }
    bool ConvertCoordinate5(double a, double b, double c, V3& out) override { return out = V3(a + 500, b, c), false; }
    bool ConvertCoordinate6(double a, double b, double c, V3& out) override { return out = V3(a + 600, b, c), true; }
};

/// Conversion n (1..6) of the draw arguments, out form and by-value form.
bool Convert(XDrawArgs& args, int n, V3& out, V3& byValue)
{
    constexpr double a = 1.5, b = -2.0, c = 7.0;
    switch (n) {
    case 1: return byValue = args.ConvertCoordinate1(a, b), args.ConvertCoordinate1(a, b, out);
    case 2: return byValue = args.ConvertCoordinate2(a, b, c), args.ConvertCoordinate2(a, b, c, out);
    case 3: return byValue = args.ConvertCoordinate3(a, b), args.ConvertCoordinate3(a, b, out);
    case 4: return byValue = args.ConvertCoordinate4(a, b, c), args.ConvertCoordinate4(a, b, c, out);
    case 5: return byValue = args.ConvertCoordinate5(a, b, c), args.ConvertCoordinate5(a, b, c, out);
    case 6: return byValue = args.ConvertCoordinate6(a, b, c), args.ConvertCoordinate6(a, b, c, out);
    default: return false;
    }
}

TEST_F(XDrawArgsTest, ConversionsForwardToTheViewArea)
{
    struct Case { const char* label; int n; bool result; V3 expected; };
    const Case cases[] = {
        {"1", 1, true, TestConversion(1.5, -2.0)},
        {"2", 2, true, {201.5, -2, 7}},
        {"3 (two values)", 3, false, {301.5, -2, -1}},
        {"4", 4, true, {401.5, -2, 7}},
        {"5", 5, false, {501.5, -2, 7}},
        {"6", 6, true, {601.5, -2, 7}},
    };

    // Without a view area: false, out untouched, a zero vertex.
    XDrawArgs args;
    args.m_nViewId = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        V3 out(9, 9, 9), byValue(9, 9, 9);
        EXPECT_FALSE(Convert(args, c.n, out, byValue));
        EXPECT_EQ(out, V3(9, 9, 9));
        EXPECT_EQ(byValue, V3());
    }

    XRegistryScope registry;
    XEchoView view(5);
    ASSERT_TRUE(registry.Register(view));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        V3 out(9, 9, 9), byValue(9, 9, 9);
        EXPECT_EQ(Convert(args, c.n, out, byValue), c.result) << "the view area's answer";
        EXPECT_EQ(out, c.expected);
        EXPECT_EQ(byValue, c.expected) << "whatever the view area answered";
    }
    EXPECT_EQ(args.m_pViewArea, &view) << "found once, then cached";
    EXPECT_EQ(view.m_nConversions.load(), 2);
}

/// A registered view looking straight down on (ex, ey) from height ez, with
/// its own draw arguments.
struct tagPlaneView {
    XCameraState camera;
    XTestView view;
    tagPlaneView(XRegistryScope& registry, int nView, const V3& eye, const V3& up, const XViewport& vp, int nKind)
        : view(nView)
    {
        camera.SetLookAt(eye, V3(eye.x, eye.y, 0.0), up);
        view.SetCameraState(&camera);
        view.SetViewport(vp.m_nX, vp.m_nY, vp.m_nWidth, vp.m_nHeight, vp.m_nWindowWidth, vp.m_nWindowHeight);
        view.Args().m_nKind = nKind;
        registry.Register(view);
    }
    XDrawArgs& args() { return view.Args(); }
};

TEST_F(XDrawArgsTest, ScreenToMapPlane)
{
    XRegistryScope registry;
    const XViewport vp(20, 10, 400, 300, 640, 480);
    const double ez = 0.05 * kEyePerView * 300;  // 0.05 map units per pixel
    struct Case { const char* label; V3 up; double x, y; bool clamped; V3 expected; };
    const Case cases[] = {
        {"centre", {0, 1, 0}, 220, 160, false, {5, 6, 0}},
        {"centre of a turned view", {0.6, 0.8, 0}, 220, 160, false, {5, 6, 0}},
        // North up: right is east (+x), down is south (-y).
        {"north up, right", {0, 1, 0}, 230, 160, false, {5.5, 6, 0}},
        {"north up, down", {0, 1, 0}, 220, 180, false, {5, 5, 0}},
        {"north up, fraction truncated", {0, 1, 0}, 230.9, 160.7, false, {5.5, 6, 0}},
        {"north up, left of the window", {0, 1, 0}, -5, 160, true, {5 - 0.05 * 220, 6, 0}},
        {"north up, past the right edge", {0, 1, 0}, 1000, 160, true, {5 + 0.05 * 199, 6, 0}},
        {"north up, past the bottom", {0, 1, 0}, 220, 999, true, {5, 6 - 0.05 * 149, 0}},
        // South up: right is west, down is north.
        {"south up, right", {0, -1, 0}, 230, 160, false, {4.5, 6, 0}},
        {"south up, down", {0, -1, 0}, 220, 180, false, {5, 7, 0}},
        // East (+x) up: right is south, down is west.
        {"east up, right", {1, 0, 0}, 230, 160, false, {5, 5.5, 0}},
        {"east up, down", {1, 0, 0}, 220, 180, false, {4, 6, 0}},
        // West up: right is north.
        {"west up, right", {-1, 0, 0}, 230, 160, false, {5, 6.5, 0}},
        // Only the up vector's direction in the plane counts.
        {"north up, long and tilted up vector", {0, 5, 3}, 230, 180, false, {5.5, 5, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        tagPlaneView view(registry, 3, V3(5, 6, ez), c.up, vp, XDrawArgs::TYPE_MAP);
        bool bClamped = !c.clamped;
        const V3 p = XgrScreenToMapPlane(view.args(), c.x, c.y, bClamped);
        EXPECT_EQ(bClamped, c.clamped);
        EXPECT_NEAR(p.x, c.expected.x, 1e-12);
        EXPECT_NEAR(p.y, c.expected.y, 1e-12);
        EXPECT_EQ(p.z, 0.0);
        // The registry answers the same for the view.
        bool bRegClamped = !c.clamped;
        EXPECT_EQ(registry.Global()->ScreenToMapPlane(3, c.x, c.y, bRegClamped), p);
        EXPECT_EQ(bRegClamped, c.clamped);
        // MapPlaneToScreen undoes it for whole pixels inside the viewport.
        if (!c.clamped && c.x == std::trunc(c.x) && c.y == std::trunc(c.y)) {
            const XVertex2<double> s = XgrMapPlaneToScreen(view.args(), p.x, p.y);
            EXPECT_NEAR(s.x, c.x, 1e-9);
            EXPECT_NEAR(s.y, c.y, 1e-9);
        }
    }

    // The inverse of points between the pixels, for a turned view.
    tagPlaneView turned(registry, 4, V3(-3, 2, ez), V3(0.6, 0.8, 0), vp, XDrawArgs::TYPE_MAP);
    const XVertex2<double> c = XgrMapPlaneToScreen(turned.args(), -3, 2);
    EXPECT_NEAR(c.x, 220.0, 1e-9);
    EXPECT_NEAR(c.y, 160.0, 1e-9);
    bool bClamped = true;
    const V3 q = XgrScreenToMapPlane(turned.args(), 300, 40, bClamped);
    const XVertex2<double> s = XgrMapPlaneToScreen(turned.args(), q.x, q.y);
    EXPECT_NEAR(s.x, 300.0, 1e-9);
    EXPECT_NEAR(s.y, 40.0, 1e-9);

    // Without a camera state or viewport: zero.
    XDrawArgs bare;
    bare.m_viewport = vp;
    EXPECT_EQ(XgrScreenToMapPlane(bare, 220, 160, bClamped), V3());
    tagPlaneView empty(registry, 5, V3(5, 6, ez), V3(0, 1, 0), XViewport(0, 0, 0, 300, 640, 480), XDrawArgs::TYPE_MAP);
    EXPECT_EQ(XgrScreenToMapPlane(empty.args(), 220, 160, bClamped), V3());
    EXPECT_EQ(XgrMapPlaneToScreen(empty.args(), 1, 1), XVertex2<double>());
    tagPlaneView ground(registry, 6, V3(5, 6, 0), V3(0, 1, 0), vp, XDrawArgs::TYPE_MAP);
    EXPECT_EQ(XgrMapPlaneToScreen(ground.args(), 1, 1), XVertex2<double>());
}

TEST_F(XDrawArgsTest, ScreenToMapPlaneFollowsTheCamera)
{
    // The plane point under a pixel, projected by the camera itself with the
    // 45-degree field of view the pixel size stands for, lands on that pixel
    // again, whichever way the view is turned. Window rows count from the
    // top, OpenGL's from the bottom. The pixel size of the mapping is the
    // camera's to 3e-4, so 0.1 pixel covers the widest offsets here.
    XRegistryScope registry;
    constexpr int w = 400, h = 300;
    const XViewport vp(0, 0, w, h, w, h);
    std::mt19937 rng(20240607);
    std::uniform_real_distribution<double> angle(0.0, 2.0 * std::numbers::pi);
    std::vector<V3> ups = {{0, 1, 0}, {1, 0, 0}, {0, -1, 0}, {-1, 0, 0}, {0.6, 0.8, 0}};
    for (int i = 0; i < 20; ++i) {
        const double t = angle(rng);
        ups.emplace_back(std::cos(t), std::sin(t), 0.0);
    }
    const V3 eye(12.5, -40, 250);
    XProjState proj(XAngle::FromDegree(45.0), static_cast<double>(w) / h, 1.0, 1000.0);
    for (const V3& up : ups) {
        SCOPED_TRACE(testing::Message() << "up (" << up.x << ", " << up.y << ")");
        tagPlaneView view(registry, 3, eye, up, vp, XDrawArgs::TYPE_MAP);
        for (int y = 0; y < h; y += 37) {
            for (int x = 0; x < w; x += 53) {
                bool bClamped = true;
                const V3 p = XgrScreenToMapPlane(view.args(), x, y, bClamped);
                V3 win;
                ASSERT_TRUE(XgrProject(proj.GetMatrix(), view.camera.GetViewMatrix(), vp, p, win));
                EXPECT_NEAR(win.x, x, 0.1) << "pixel (" << x << ", " << y << ")";
                EXPECT_NEAR(h - win.y, y, 0.1) << "pixel (" << x << ", " << y << ")";
            }
        }
    }
}

TEST_F(XDrawArgsTest, PixelSize)
{
    XRegistryScope registry;
    const XViewport vp(0, 0, 400, 300, 400, 300);
    const V3 centre(200, 150, 0);
    // 20 pixels spanning 0.5 degrees: 0.025 per pixel.
    const double ezMap = 0.025 * kEyePerView * 300;
    constexpr double kA = 6378137.0;
    // EEC metres of 0.025 degrees per pixel.
    const double ezEec = 0.025 * RAD_PER_DEG * kA * kEyePerView * 300;
    // ECR metres on the equator at longitude 0; with +x at the top of the
    // view its rows run along the ECR y axis, east and west.
    const double pEcr = 1000.0;
    const double ezEcr = pEcr * kEyePerView * 300;
    const double ecrExpected = 2.0 * std::atan2(10 * pEcr, kA) * DEG_PER_RAD / 20.0;

    struct Case { const char* label; V3 eye, up; int nKind; bool bGeo; double expected; };
    const Case cases[] = {
        {"kind 4, north up", {120, 35, ezMap}, {0, 1, 0}, 4, true, 0.025},
        {"kind 4, south up", {120, 35, ezMap}, {0, -1, 0}, 4, true, 0.025},
        {"kind 4, east up: a row runs north-south", {120, 35, ezMap}, {1, 0, 0}, 4, true, 0.0},
        // North turned 60 degrees to the west: a row runs at half speed east.
        {"kind 4, turned by 60 degrees", {120, 35, ezMap}, {-std::sqrt(0.75), 0.5, 0}, 4, true, 0.025 * 0.5},
        {"kind 1 (EEC), north up", {0, 0, ezEec}, {0, 1, 0}, 1, true, 0.025},
        {"kind 2 (ECR)", {kA, 0, ezEcr}, {1, 0, 0}, 2, true, ecrExpected},
        {"kind 3 geographic", {120, 35, ezMap}, {0, 1, 0}, 3, true, 1.7e308},
        {"unset kind geographic", {120, 35, ezMap}, {0, 1, 0}, -1, true, 1.7e308},
        // Map-plane units per pixel: the 20-pixel span, not the viewport width.
        {"kind 3 plane units", {120, 35, ezMap}, {0, 1, 0}, 3, false, 0.025},
        {"kind 4 plane units", {120, 35, 2 * ezMap}, {0, 1, 0}, 4, false, 0.05},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        tagPlaneView view(registry, 3, c.eye, c.up, vp, c.nKind);
        EXPECT_NEAR(view.args().GetPixelSize(centre, c.bGeo), c.expected, 1e-12 * std::max(1.0, c.expected));
    }

    // The points come from the view registered under the identifier, not
    // from the asking draw arguments' own state.
    tagPlaneView view(registry, 8, V3(120, 35, ezMap), V3(0, 1, 0), vp, 4);
    XDrawArgs asker;
    asker.m_nKind = 4;
    asker.m_nViewId = 8;
    EXPECT_NEAR(asker.GetPixelSize(centre, true), 0.025, 1e-12);
    asker.m_nViewId = 9;
    XCameraState own(V3(120, 35, ezMap), V3(120, 35, 0), V3(0, 1, 0));
    asker.m_pCameraState = &own;
    asker.m_viewport = vp;
    EXPECT_EQ(asker.GetPixelSize(centre, true), 0.0) << "not registered: both points are zero";
    EXPECT_EQ(asker.GetPixelSize(centre, false), 0.0);

    // Without a camera state the map-plane points coincide.
    view.view.SetCameraState(nullptr);
    EXPECT_EQ(view.args().GetPixelSize(centre, true), 0.0);
    EXPECT_EQ(view.args().GetPixelSize(centre, false), 0.0);
}

}  // namespace
}  // namespace Veltrane::QOV::GR
