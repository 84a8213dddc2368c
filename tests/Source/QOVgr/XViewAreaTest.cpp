/*
 * Exercises a view area from its plain state up to live rendering. The first tests use a view
 * alone: its layer list, viewport, frame tags, flags and projection queries. The next ones cover
 * what it is linked to, namely a capture buffer with a pointer back to the view, a camera state it
 * points at, and a registry that finds views by number. The last group needs a real window and a
 * render thread, where layers are initialised and drawn on that thread while messages and list
 * changes come from others. Lifetimes matter throughout, so the order of declarations in a test is
 * part of what it checks.
 */
#include "Source/QOVgr/XViewArea.h"
#include "Source/QOVgr/XCameraEarth.h"
#include "Source/QOVgr/XFrameCaptureBuffer.h"

#include "platform/PlatformInput.h"
#include "tests/Source/QOVgr/CameraTestSupport.h"
#include "tests/Source/QOVgr/GrTestSupport.h"
#include "tests/Source/QOVgr/ViewAreaTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace Veltrane::QOV::GR {
namespace {

using Testing::TestConversion;
using Testing::XRegistryScope;
using Testing::XTestView;
using namespace std::chrono_literals;

// Copies the identifiers into a standard vector, which gtest can compare and print as a whole.
std::vector<int64_t> Order(XViewArea& view) {
    XArray<int64_t> ids;
    view.GetLayerOrder(ids);
    return std::vector<int64_t>(ids.GetData(), ids.GetData() + ids.GetSize());
}

// Fills the caller's array and returns it, so the call can stand directly in an argument. The
// array is emptied first, which lets one array serve several calls.
XArray<int64_t>& Ids(XArray<int64_t>& out, std::initializer_list<const XRenderLayer*> layers) {
    out.RemoveAll();
    for (const XRenderLayer* p : layers)
        out.Add(p->GetLayerID());
    return out;
}

// Gives the expected side of a comparison with Order, in the order the layers are named.
std::vector<int64_t> IdsOf(std::initializer_list<const XRenderLayer*> layers) {
    std::vector<int64_t> v;
    for (const XRenderLayer* p : layers)
        v.push_back(p->GetLayerID());
    return v;
}

// Turns the out parameter into a return value for use inside a comparison.
XViewport ViewportOf(XViewArea& view) {
    XViewport vp;
    view.GetViewport(vp);
    return vp;
}

/// A camera state with the given eye and up (target below the eye).
class XTestCameraState : public XCameraState {
public:
    // The state looks straight down, so the up vector has to have a part in the xy plane to fix
    // the rotation. An eye at z = 0 coincides with its target, which a later test uses as a
    // degenerate view.
    XTestCameraState(const XVertex3<double>& eye, const XVertex3<double>& up) {
        SetLookAt(eye, XVertex3<double>(eye.x, eye.y, 0.0), up);
    }
};

// A fresh view has a relative viewport, no size, no flags raised and bounds of -10000 to 10000 in
// both angles, far wider than any real longitude or latitude.
TEST(XViewAreaTest, NewViewDefaults) {
    XTestView view(1);
    EXPECT_TRUE(view.IsRelativeViewport());
    EXPECT_EQ(view.GetWindowWidth(), 0);
    EXPECT_EQ(view.GetWindowHeight(), 0);
    EXPECT_EQ(view.GetPosition(), XVertex3<double>());
    EXPECT_TRUE(view.LowerBound().IsEqualLLH(XGeoPoint(XAngle(-10000.0), XAngle(-10000.0), 0.0)));
    EXPECT_TRUE(view.UpperBound().IsEqualLLH(XGeoPoint(XAngle(10000.0), XAngle(10000.0), 0.0)));
    EXPECT_EQ(view.LowerBound().lonr(), -10000.0);
    EXPECT_EQ(view.UpperBound().latr(), 10000.0);
    EXPECT_EQ(view.UpperBound().hgt(), 0.0);
    EXPECT_TRUE(view.UpperBound().IsEqualEcr(XGeoPoint(XAngle(10000.0), XAngle(10000.0), 0.0)))
        << "a geo point in step with its angles";
    EXPECT_EQ(view.GetCaptureBuffer(), nullptr);
    EXPECT_FALSE(view.TestAndClearRedraw());
    EXPECT_FALSE(view.TestAndClearNotificationA());
    EXPECT_FALSE(view.TestAndClearNotificationB());
    // The pair (-1, -1) stands for no tag.
    EXPECT_EQ(view.TakeFrameTag(), XVertex2<int>(-1, -1));
    EXPECT_TRUE(Order(view).empty());
    XArray<int64_t> ids;
    // An empty list is reported by the return value as well as by the empty array.
    EXPECT_FALSE(view.GetLayerOrder(ids));
}

TEST(XViewAreaTest, ConvenienceConversionsReturnWhatThePureFormsWrite) {
    XTestView view(1);
    // The test view's conversions write recognisable values. In the forms below x equals the
    // number in the method's name, so a by-value form that forwards to the wrong pure form shows
    // up at once.
    EXPECT_EQ(view.ConvertCoordinate1(2, 3), TestConversion(2, 3));
    // The by-value forms ignore the answer (false here) and return the vertex.
    EXPECT_EQ(view.ConvertCoordinate2(0, 0, 0).x, 2);
    EXPECT_EQ(view.ConvertCoordinate3(0, 0).x, 3);
    EXPECT_EQ(view.ConvertCoordinate4(0, 0, 0).x, 4);
    EXPECT_EQ(view.ConvertCoordinate5(0, 0, 0).x, 5);
    EXPECT_EQ(view.ConvertCoordinate6(0, 0, 0).x, 6);
}

// The list holds each layer once and keeps a gap where one was removed. After a, b, c loses b, the
// new layer d fills the gap and gives a, d, c. With no gap left, b is then appended at the end.
TEST(XViewAreaTest, AddAndRemoveLayers) {
    XTestView view(1);
    XRenderLayer a, b, c, d;
    EXPECT_FALSE(view.AddLayer(nullptr));
    EXPECT_TRUE(view.AddLayer(&a));
    EXPECT_EQ(a.GetViewArea(), &view) << "added layers are told their view";
    EXPECT_FALSE(view.AddLayer(&a)) << "a layer is in the list once";
    EXPECT_TRUE(view.AddLayer(&b));
    EXPECT_TRUE(view.AddLayer(&c));
    EXPECT_EQ(Order(view), IdsOf({&a, &b, &c}));

    EXPECT_FALSE(view.RemoveLayer(nullptr));
    EXPECT_FALSE(view.RemoveLayer(&d));
    EXPECT_TRUE(view.RemoveLayer(&b));
    EXPECT_FALSE(view.RemoveLayer(&b));
    EXPECT_EQ(b.GetViewArea(), &view) << "removal does not detach";
    EXPECT_EQ(Order(view), IdsOf({&a, &c}));
    EXPECT_TRUE(view.AddLayer(&d));
    EXPECT_EQ(Order(view), IdsOf({&a, &d, &c})) << "the next layer takes the removed one's place";
    EXPECT_TRUE(view.AddLayer(&b));
    EXPECT_EQ(Order(view), IdsOf({&a, &d, &c, &b}));
}

// An order is accepted when it has as many identifiers as the view has layers. Layers are then
// placed in the order named, and those not named follow at the end, so no layer is lost through a
// bad list.
TEST(XViewAreaTest, SetLayerOrder) {
    XTestView view(1);
    XArray<int64_t> ids;
    XRenderLayer a, b, c;
    EXPECT_FALSE(view.SetLayerOrder(Ids(ids, {}))) << "no layers";
    view.AddLayer(&a);
    view.AddLayer(&b);
    view.AddLayer(&c);

    struct Case {
        const char* label;
        std::initializer_list<const XRenderLayer*> order;
        bool expected;
        std::vector<int64_t> after;
    };
    // The cases build on each other, since the view is not reset between them. Refused orders have
    // to leave a, b, c in place, and the final case starts from b, a, c.
    const Case cases[] = {
        {"too short", {&c, &a}, false, IdsOf({&a, &b, &c})},
        {"too long", {&c, &b, &a, &a}, false, IdsOf({&a, &b, &c})},
        {"reversed", {&c, &b, &a}, true, IdsOf({&c, &b, &a})},
        {"rotated", {&b, &a, &c}, true, IdsOf({&b, &a, &c})},
        {"a layer named twice loses none", {&a, &a, &c}, true, IdsOf({&a, &c, &b})},
    };
    for (const Case& c0 : cases) {
        SCOPED_TRACE(c0.label);
        EXPECT_EQ(view.SetLayerOrder(Ids(ids, c0.order)), c0.expected);
        EXPECT_EQ(Order(view), c0.after);
    }

    // An unknown identifier adds nothing and drops nothing.
    ids.RemoveAll();
    // The count of three matches, but only b and a are found, so c is kept and moves to the end.
    // The test relies on no layer having 12345 as its identifier.
    ids.Add(12345);
    ids.Add(b.GetLayerID());
    ids.Add(a.GetLayerID());
    EXPECT_TRUE(view.SetLayerOrder(ids));
    EXPECT_EQ(Order(view), IdsOf({&b, &a, &c}));

    // With a hole the order of the remaining layers can be set; the hole goes.
    view.RemoveLayer(&a);
    // Two identifiers are enough here because the gap left by a does not count as a layer.
    EXPECT_TRUE(view.SetLayerOrder(Ids(ids, {&c, &b})));
    EXPECT_EQ(Order(view), IdsOf({&c, &b}));
    XRenderLayer d;
    // The new layer goes to the end: had the gap survived the reordering, d could have landed in
    // it.
    view.AddLayer(&d);
    EXPECT_EQ(Order(view), IdsOf({&c, &b, &d}));
}

TEST(XViewAreaTest, ViewportFollowsTheWindowSize) {
    struct Case {
        const char* label;
        bool bRelative;
        float rel[4];
        int fixed[4];
        int cx, cy;
        XViewport expected;
    };
    const Case cases[] = {
        {"whole window", true, {0, 0, 1, 1}, {}, 800, 600, XViewport(0, 0, 800, 600, 800, 600)},
        {"right half", true, {0.5f, 0, 0.5f, 1}, {}, 801, 600, XViewport(400, 0, 400, 600, 801, 600)},
        {"quarter, truncated", true, {0.25f, 0.25f, 0.5f, 0.5f}, {}, 99, 51, XViewport(24, 12, 49, 25, 99, 51)},
        {"nothing set yet", true, {0, 0, 0, 0}, {}, 320, 200, XViewport(0, 0, 0, 0, 320, 200)},
        {"fixed, fits", false, {}, {0, 0, 640, 480}, 640, 480, XViewport(0, 0, 640, 480, 640, 480)},
        {"fixed, window grew", false, {}, {0, 0, 640, 480}, 800, 600, XViewport(0, 0, 800, 600, 800, 600)},
        {"fixed off the origin, fits", false, {}, {10, 20, 650, 500}, 640, 480, XViewport(10, 20, 640, 480, 640, 480)},
        {"fixed off the origin, resized", false, {}, {10, 20, 650, 500}, 300, 200, XViewport(10, 20, 300, 200, 300, 200)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A new view for each case keeps the mode and size of the previous one from leaking in.
        XTestView view(1);
        if (c.bRelative)
            EXPECT_TRUE(view.SetRelativeViewport(c.rel[0], c.rel[1], c.rel[2], c.rel[3]));
        else
            EXPECT_TRUE(view.SetFixedViewport(c.fixed[0], c.fixed[1], c.fixed[2], c.fixed[3]));
        EXPECT_EQ(view.IsRelativeViewport(), c.bRelative);
        view.OnSize(0, c.cx, c.cy);
        EXPECT_EQ(view.GetWindowWidth(), c.cx);
        EXPECT_EQ(view.GetWindowHeight(), c.cy);
        EXPECT_TRUE(ViewportOf(view) == c.expected);
    }
}

// Both ends count as inside: x runs from 10 to 10 + 100 = 110 and y from 20 to 20 + 50 = 70, which
// is one pixel more each way than the width and height.
TEST(XViewAreaTest, PointInViewportIncludesTheBorders) {
    XTestView view(1);
    view.SetViewport(10, 20, 100, 50, 200, 100);
    struct Case {
        int x, y;
        bool expected;
    };
    const Case cases[] = {{10, 20, true}, {110, 70, true}, {60, 40, true}, {9, 40, false},
                          {111, 40, false}, {60, 19, false}, {60, 71, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
        EXPECT_EQ(view.IsPointInViewport(c.x, c.y), c.expected);
    }
}

// Two slots hold the tags. Taking one returns the newest pair and empties its slot, so two posts
// without a take between them come back newest first, followed by (-1, -1).
TEST(XViewAreaTest, FrameTagsPassThroughTheDoubleBuffer) {
    XTestView view(1);
    EXPECT_EQ(view.TakeFrameTag(), XVertex2<int>(-1, -1)) << "none at first";
    view.PostFrameTag(5, 6);
    EXPECT_TRUE(view.TestAndClearRedraw()) << "a posted tag asks for a frame";
    EXPECT_EQ(view.TakeFrameTag(), XVertex2<int>(5, 6));
    EXPECT_EQ(view.TakeFrameTag(), XVertex2<int>(-1, -1)) << "the earlier pair";
    view.PostFrameTag(1, 2);
    view.PostFrameTag(3, 4);
    EXPECT_EQ(view.TakeFrameTag(), XVertex2<int>(3, 4));
    EXPECT_EQ(view.TakeFrameTag(), XVertex2<int>(1, 2));
    EXPECT_EQ(view.TakeFrameTag(), XVertex2<int>(-1, -1));
}

// The three flags are independent. The redraw flag raised at the start has to survive the tests of
// the two notifications, and each test clears no flag but its own.
TEST(XViewAreaTest, FlagsAreReportedOnce) {
    XTestView view(1);
    view.SetNotificationA();
    view.SetRedraw();
    EXPECT_TRUE(view.TestAndClearNotificationA());
    EXPECT_FALSE(view.TestAndClearNotificationA());
    EXPECT_FALSE(view.TestAndClearNotificationB());
    view.SetNotificationB();
    EXPECT_TRUE(view.TestAndClearNotificationB());
    EXPECT_TRUE(view.TestAndClearRedraw());
    EXPECT_FALSE(view.TestAndClearRedraw());
}

TEST(XViewAreaTest, ProjectionQueriesGoThroughTheDrawArguments) {
    XTestView view(1);
    // Near and far come from the frustum in the draw arguments, separately from the projection
    // state that is set further down.
    view.Frustum().SetNearFar(2.5, 900);
    double zNear = 0, zFar = 0;
    view.GetNearFar(zNear, zFar);
    EXPECT_EQ(zNear, 2.5);
    EXPECT_EQ(zFar, 900);

    view.Args().m_projState.SetPerspective(XAngle::FromDegree(60), 1.5, 1, 100);
    XProjState proj;
    ASSERT_TRUE(view.GetProjState(proj));
    EXPECT_TRUE(proj == view.Args().m_projState);
    EXPECT_EQ(proj.GetType(), 0);

    // Without a camera state nothing projects; with one, the draw arguments answer.
    XVertex3<double> out(7, 7, 7);
    EXPECT_FALSE(view.WorldToWindow(0, 0, -10, out));
    EXPECT_FALSE(view.WindowToWorld(10, 10, 0.5, out));
    // The eye is at height 10, so the point (1, 2, 3) lies 7 in front of it, between the near
    // plane at 1 and the far plane at 100.
    XTestCameraState state(XVertex3<double>(0, 0, 10), XVertex3<double>(0, 1, 0));
    view.SetCameraState(&state);
    view.SetViewport(0, 0, 300, 200, 300, 200);
    XVertex3<double> expected, window, world;
    ASSERT_TRUE(view.Args().WorldToWindow(1, 2, 3, expected));
    ASSERT_TRUE(view.WorldToWindow(1, 2, 3, window));
    EXPECT_EQ(window, expected);
    // Feeding the window position back, depth included, has to return the starting point. The
    // tolerance covers the rounding of the two transformations.
    ASSERT_TRUE(view.WindowToWorld(window.x, window.y, window.z, world));
    EXPECT_NEAR(world.x, 1, 1e-6);
    EXPECT_NEAR(world.y, 2, 1e-6);
    EXPECT_NEAR(world.z, 3, 1e-6);
    // The state was declared after the view and is destroyed before it, so the view has to let go
    // of the pointer first.
    view.SetCameraState(nullptr);
}

// --- Capture buffer binding ----------------------------------------------------

TEST(XViewAreaCaptureTest, BindingResizingAndUnbinding) {
    // The buffers are declared outside the inner block so that they outlive the view, and the last
    // check can read the back-pointer after the view has gone.
    XFrameCaptureBuffer first(false, 16), second(false, 16);
    {
        XTestView view(1);
        view.ResizeCapture(10, 10);
        int w = -1, h = -1;
        first.GetRequestedSize(w, h);
        EXPECT_EQ(w, 0) << "nothing bound, nothing resized";

        view.AttachCaptureBuffer(&first);
        EXPECT_EQ(view.GetCaptureBuffer(), &first);
        EXPECT_EQ(first.GetViewArea(), &view);
        view.SetViewport(5, 6, 100, 50, 300, 200);
        // One call updates two places: the size requested of the buffer, and the width and height
        // of the view's viewport.
        view.ResizeCapture(64, 32);
        first.GetRequestedSize(w, h);
        EXPECT_EQ(w, 64);
        EXPECT_EQ(h, 32);
        EXPECT_TRUE(ViewportOf(view) == XViewport(5, 6, 64, 32, 300, 200)) << "origin and window size kept";

        // Attaching has to clear the old buffer's pointer as well as set the new one, or two
        // buffers would claim the same view.
        view.AttachCaptureBuffer(&second);
        EXPECT_EQ(first.GetViewArea(), nullptr) << "the replaced buffer is unbound";
        EXPECT_EQ(second.GetViewArea(), &view);
        EXPECT_EQ(view.DetachCaptureBuffer(), &second);
        EXPECT_EQ(second.GetViewArea(), nullptr);
        EXPECT_EQ(view.GetCaptureBuffer(), nullptr);
        EXPECT_EQ(view.DetachCaptureBuffer(), nullptr);
        // Bound again so that the destructor at the end of the block has a link to clear.
        view.AttachCaptureBuffer(&first);
    }
    EXPECT_EQ(first.GetViewArea(), nullptr) << "the view's destructor clears the back-pointer";
}

// This is the opposite lifetime to the previous test: the view outlives the buffer and must not
// keep a pointer to it.
TEST(XViewAreaCaptureTest, DestroyingTheBufferUnbindsIt) {
    XTestView view(1);
    {
        XFrameCaptureBuffer buffer(false, 4);
        view.AttachCaptureBuffer(&buffer);
        EXPECT_TRUE(view.GetCaptureBuffer() == &buffer);
    }
    EXPECT_EQ(view.GetCaptureBuffer(), nullptr);
    auto buffer = std::make_unique<XFrameCaptureBuffer>(false, 4);
    view.AttachCaptureBuffer(buffer.get());
    // Freeing the storage breaks the link on both sides even though the buffer object itself lives
    // on.
    buffer->FreeBuffers();
    EXPECT_EQ(view.GetCaptureBuffer(), nullptr);
    EXPECT_EQ(buffer->GetViewArea(), nullptr);
}

// --- Camera state ------------------------------------------------------------------

/// A test view whose camera is a globe camera.
class XCameraView : public XTestView {
public:
    // The camera, its 4:3 projection and the view all use the same 400 by 300 size, so the
    // camera's target should land at (200, 150). The projection is copied into the draw arguments
    // once, here; this class does not carry over later changes.
    explicit XCameraView(int nView) : XTestView(nView)
    {
        m_camera.SetViewport(0, 0, 400, 300, 400, 300, false);
        m_camera.SetPerspective(XAngle::FromDegree(45.0), 4.0 / 3.0, 1.0, 1e8, false);
        Args().m_projState = *m_camera.GetProjection();
        SetViewport(0, 0, 400, 300, 400, 300);
    }
    // While the base class is being constructed or destroyed, a virtual call does not reach this
    // override, so m_camera is not handed out before it exists or after it is gone.
    XCamera* GetCamera() override { return &m_camera; }
    XCameraEarth m_camera;
};

using Testing::LookDown;

// A view without a camera keeps a null state. With one, the view points at the camera's current
// state, and the target of that state has to project to the middle of the viewport, wherever on
// the globe the camera looks.
TEST(XViewAreaCameraTest, WorldToWindowFollowsTheCamera) {
    XTestView noCamera(1);
    noCamera.UpdateCameraState();
    EXPECT_EQ(noCamera.Args().m_pCameraState, nullptr) << "no camera, nothing pointed at";

    XCameraView view(2);
    // Called once, before the camera moves. The conversions in the loop still have to follow each
    // new position, so the view must see the live state and not a copy taken here.
    view.UpdateCameraState();
    EXPECT_EQ(view.Args().m_pCameraState, view.m_camera.GetCurrentState());
    const struct {
        double lon, lat;
    } places[] = {{127.0, 37.5}, {-3.0, 40.0}, {170.0, -45.0}};
    for (const auto& p : places) {
        LookDown(view.m_camera, p.lon, p.lat, 1.0e6);
        XVertex3<double> w;
        const XVertex3<double> T = view.m_camera.GetCurrentState()->GetTarget();
        ASSERT_TRUE(view.WorldToWindow(T.x, T.y, T.z, w));
        EXPECT_NEAR(w.x, 200.0, 1e-6) << p.lon;
        EXPECT_NEAR(w.y, 150.0, 1e-6);
    }
}

// One thread converts points through the camera state while this one keeps changing it. The
// converted values are not compared, because they depend on timing; the test shows that both can
// run together and that conversions do succeed.
TEST(XViewAreaCameraTest, CameraDrivenWhileAnotherThreadConverts) {
    XCameraView view(3);
    LookDown(view.m_camera, 10.0, 20.0, 2.0e6);
    view.UpdateCameraState();
    std::atomic<bool> bStop{false};
    std::atomic<int> nConverted{0};
    std::thread render([&] {
        while (!bStop) {
            XVertex3<double> w;
            if (view.WorldToWindow(6378137.0, 0.0, 0.0, w))
                ++nConverted;
        }
    });
    XCameraEarth& cam = view.m_camera;
    // Drag ends vary by 0 to 19 pixels across and 0 to 6 down, and the zoom changes sign on every
    // step so that the camera does not travel steadily one way.
    for (int i = 0; i < 200; ++i) {
        cam.BeginInteraction();
        cam.Drag(200, 150, 200 + i % 20, 150 + i % 7);
        cam.BeginInteraction();
        cam.Roll(0, 0, 3, 0);
        cam.ZoomToPoint(200, 150, (i % 2 == 0 ? 1.0 : -1.0) * 1000.0);
    }
    // On a busy machine the 200 steps can finish before the other thread converts anything, so the
    // stop waits for the first success.
    while (nConverted.load() == 0)
        std::this_thread::yield();
    bStop = true;
    render.join();
    EXPECT_GT(nConverted.load(), 0);
}

// --- The registry --------------------------------------------------------------

TEST(XViewAreaRegistryTest, AbsentViewsGiveTheDefaults) {
    // A missing registry and an empty one have to look the same to callers: null pointers, default
    // values and false.
    for (const bool bWithRegistry : {false, true}) {
        SCOPED_TRACE(bWithRegistry ? "empty registry" : "no registry");
        QOVgrGlobal* pGlobal = XgrGetGlobal();
        ASSERT_NE(pGlobal, nullptr);
        std::unique_ptr<XRegistryScope> scope;
        if (bWithRegistry)
            scope = std::make_unique<XRegistryScope>();
        else {
            // The pointer is read under the registry's lock. The block ends before the calls
            // below, so they do not run while this thread holds it.
            std::scoped_lock lock(pGlobal->m_csRegistry);
            ASSERT_EQ(pGlobal->m_pViewAreas, nullptr) << "nothing in this library installs one";
        }
        bool bClamped = true;
        EXPECT_EQ(pGlobal->GetViewArea(3), nullptr);
        // An absent view reports kind 0, whereas a registered view whose kind was not set reports
        // -1, as the next test shows.
        EXPECT_EQ(pGlobal->GetViewKind(3), 0);
        EXPECT_EQ(pGlobal->GetViewCamera(3), nullptr);
        EXPECT_EQ(pGlobal->GetViewReservedObject(3), nullptr);
        EXPECT_TRUE(pGlobal->GetViewViewport(3) == XViewport());
        EXPECT_EQ(pGlobal->GetViewPosition(3), XVertex3<double>());
        EXPECT_EQ(pGlobal->ScreenToMapPlane(3, 1, 1, bClamped), XVertex3<double>());
        EXPECT_EQ(pGlobal->MapPlaneToScreen(3, 1, 1), XVertex2<double>());
        EXPECT_FALSE(pGlobal->SetViewNotificationA(3));
        EXPECT_FALSE(pGlobal->TestViewNotificationA(3));
        EXPECT_FALSE(pGlobal->SetViewNotificationB(3));
        EXPECT_FALSE(pGlobal->TestViewNotificationB(3));
        EXPECT_FALSE(pGlobal->SetViewRedraw(3));
        EXPECT_FALSE(pGlobal->TestViewRedraw(3));
        pGlobal->SetAllViewsRedraw();
        XTestView view(3);
        // Registration succeeds only while a registry is installed, and a null view is refused
        // either way. Unregistering answers whether an entry was removed.
        EXPECT_EQ(pGlobal->RegisterViewArea(3, &view), bWithRegistry);
        EXPECT_EQ(pGlobal->RegisterViewArea(4, nullptr), false);
        EXPECT_EQ(pGlobal->UnregisterViewArea(&view), bWithRegistry);
    }
}

// Each operation takes a view's number and acts on that view. Two views are registered so that a
// flag raised on one can be seen not to appear on the other.
TEST(XViewAreaRegistryTest, OperationsReachTheRegisteredView) {
    XRegistryScope registry;
    QOVgrGlobal* pGlobal = registry.Global();
    ASSERT_NE(pGlobal, nullptr);
    XTestView view(3), other(4);
    ASSERT_TRUE(registry.Register(view));
    ASSERT_TRUE(registry.Register(other));
    view.Args().m_nKind = 4;
    view.SetViewport(1, 2, 30, 40, 50, 60);
    view.SetPosition(XVertex3<double>(7, 8, 9));

    EXPECT_EQ(pGlobal->GetViewArea(3), &view);
    EXPECT_EQ(pGlobal->GetViewKind(3), 4);
    EXPECT_EQ(pGlobal->GetViewKind(4), -1);
    EXPECT_EQ(pGlobal->GetViewReservedObject(3), &view.m_nReservedObject);
    EXPECT_TRUE(pGlobal->GetViewViewport(3) == XViewport(1, 2, 30, 40, 50, 60));
    EXPECT_EQ(pGlobal->GetViewPosition(3), XVertex3<double>(7, 8, 9));

    EXPECT_TRUE(pGlobal->SetViewNotificationA(3));
    EXPECT_TRUE(pGlobal->TestViewNotificationA(3));
    EXPECT_FALSE(pGlobal->TestViewNotificationA(3));
    EXPECT_TRUE(pGlobal->SetViewNotificationB(3));
    EXPECT_FALSE(pGlobal->TestViewNotificationB(4));
    EXPECT_TRUE(pGlobal->TestViewNotificationB(3));
    EXPECT_TRUE(pGlobal->SetViewRedraw(4));
    EXPECT_FALSE(pGlobal->TestViewRedraw(3));
    EXPECT_TRUE(pGlobal->TestViewRedraw(4));
    EXPECT_FALSE(pGlobal->TestViewRedraw(4));
    // Reaches both views, although neither is named.
    pGlobal->SetAllViewsRedraw();
    EXPECT_TRUE(view.TestAndClearRedraw());
    EXPECT_TRUE(other.TestAndClearRedraw());

    // One view under two identifiers: unregistering removes both.
    ASSERT_TRUE(pGlobal->RegisterViewArea(5, &view));
    EXPECT_TRUE(pGlobal->UnregisterViewArea(&view));
    EXPECT_EQ(pGlobal->GetViewArea(3), nullptr);
    EXPECT_EQ(pGlobal->GetViewArea(5), nullptr);
    EXPECT_EQ(pGlobal->GetViewArea(4), &other);
}

TEST(XViewAreaRegistryTest, DestroyedViewLeavesTheRegistry) {
    // Declared before the view so that the registry still exists when the view's destructor takes
    // itself out of it.
    XRegistryScope registry;
    QOVgrGlobal* pGlobal = registry.Global();
    ASSERT_NE(pGlobal, nullptr);
    {
        XTestView view(3);
        ASSERT_TRUE(registry.Register(view));
    }
    EXPECT_EQ(pGlobal->GetViewArea(3), nullptr);
}

// Screen pixels are mapped to the plane z = 0 by their distance from the viewport centre, scaled
// by the eye's height and turned by the up vector. Screen y grows downwards, so with north up a
// larger y gives a smaller map y.
TEST(XViewAreaRegistryTest, ScreenToMapPlaneAndBack) {
    XRegistryScope registry;
    QOVgrGlobal* pGlobal = registry.Global();
    ASSERT_NE(pGlobal, nullptr);
    XTestView view(3);
    ASSERT_TRUE(registry.Register(view));
    view.SetViewport(0, 0, 800, 600, 800, 600);

    bool bClamped = true;
    EXPECT_EQ(pGlobal->ScreenToMapPlane(3, 400, 300, bClamped), XVertex3<double>())
        << "no camera state: nothing to map with";

    // At this height pixel offsets read directly as map units: x = 410 is 10 right of the centre
    // at 400, which gives 100 + 10 = 110.
    const double ez = 1.207386363636364 * 600;  // one map unit per pixel
    struct Case {
        const char* label;
        XVertex3<double> up;
        double x, y;
        XVertex3<double> expected;
        bool bClamped;
    };
    // Positions are cut to whole pixels and held inside the window. An x of 800 becomes 799, which
    // gives 100 + 399 = 499, and y = 1000 becomes 599, which gives 200 - 299 = -99. The flag
    // reports the clamping but not the truncation.
    const Case cases[] = {
        {"centre", {0, 1, 0}, 400, 300, {100, 200, 0}, false},
        {"centre, turned view", {1, 1, 0}, 400, 300, {100, 200, 0}, false},
        {"north up: right is +x", {0, 1, 0}, 410, 300, {110, 200, 0}, false},
        {"north up: down is -y", {0, 1, 0}, 400, 310, {100, 190, 0}, false},
        {"fraction truncated", {0, 1, 0}, 410.7, 301.9, {110, 199, 0}, false},
        {"up along +x: right is -y", {1, 0, 0}, 410, 300, {100, 190, 0}, false},
        {"up along +x: down is -x", {1, 0, 0}, 400, 301, {99, 200, 0}, false},
        {"left of the window", {0, 1, 0}, -5, 300, {-300, 200, 0}, true},
        {"past the right edge", {0, 1, 0}, 800, 300, {499, 200, 0}, true},
        {"below the bottom edge", {0, 1, 0}, 400, 1000, {100, -99, 0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        XTestCameraState state(XVertex3<double>(100, 200, ez), c.up);
        view.SetCameraState(&state);
        const XVertex3<double> p = pGlobal->ScreenToMapPlane(3, c.x, c.y, bClamped);
        EXPECT_NEAR(p.x, c.expected.x, 1e-9);
        EXPECT_NEAR(p.y, c.expected.y, 1e-9);
        EXPECT_EQ(p.z, 0.0);
        EXPECT_EQ(bClamped, c.bClamped);
        // Clamped and fractional positions lose information on the way, so only whole pixels
        // inside the window can be expected to come back unchanged.
        if (!c.bClamped && c.x == std::trunc(c.x) && c.y == std::trunc(c.y)) {
            const XVertex2<double> s = pGlobal->MapPlaneToScreen(3, p.x, p.y);
            EXPECT_NEAR(s.x, c.x, 1e-6) << "the inverse";
            EXPECT_NEAR(s.y, c.y, 1e-6);
        }
        // The state lives for one pass of the loop, so the view must drop it before the pass ends.
        view.SetCameraState(nullptr);
    }

    // Degenerate views map nothing.
    XTestCameraState flat(XVertex3<double>(100, 200, 0), XVertex3<double>(0, 1, 0));
    view.SetCameraState(&flat);
    EXPECT_EQ(pGlobal->MapPlaneToScreen(3, 1, 1), XVertex2<double>()) << "eye at height 0";
    // A width of 0 leaves no pixels to map, so both directions return the default vertex.
    view.SetViewport(0, 0, 0, 600, 800, 600);
    EXPECT_EQ(pGlobal->ScreenToMapPlane(3, 1, 1, bClamped), XVertex3<double>()) << "empty viewport";
    EXPECT_EQ(pGlobal->MapPlaneToScreen(3, 1, 1), XVertex2<double>());
    view.SetCameraState(nullptr);
}

TEST(XViewAreaRegistryTest, ViewRemovedMeanwhileIsNeverUsed) {
    // Readers hammer the registry while views come and go; the sanitizers
    // catch any use of a freed view.
    XRegistryScope registry;
    QOVgrGlobal* pGlobal = registry.Global();
    ASSERT_NE(pGlobal, nullptr);
    std::atomic<bool> bStop{false};
    std::atomic<int64_t> nCalls{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        // View 9 may be present or absent at each of these calls, and both outcomes are valid.
        // Every reader has its own bClamped, so the output flag is not shared between threads.
        readers.emplace_back([&] {
            bool bClamped = false;
            while (!bStop) {
                pGlobal->SetViewRedraw(9);
                pGlobal->GetViewViewport(9);
                pGlobal->GetViewPosition(9);
                pGlobal->ScreenToMapPlane(9, 1, 1, bClamped);
                pGlobal->SetAllViewsRedraw();
                ++nCalls;
            }
        });
    }
    // Declared outside the loop so that it outlives every view that points at it.
    XTestCameraState state(XVertex3<double>(0, 0, 100), XVertex3<double>(0, 1, 0));
    // The readers are running before the views come and go (on a loaded
    // machine the 300 views could otherwise be gone before a reader starts).
    for (int i = 0; i < 10000 && nCalls.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (int i = 0; i < 300; ++i) {
        // A view is fully set up before it is registered, because readers can reach it from that
        // moment on.
        auto pView = std::make_unique<XTestView>(9);
        pView->SetViewport(0, 0, 10, 10, 10, 10);
        pView->SetCameraState(&state);
        ASSERT_TRUE(registry.Register(*pView));
        std::this_thread::yield();
        // A reader may be in the middle of a call on this view, so leaving the registry has to
        // wait for that call before the memory is released.
        pView.reset();  // unregisters itself first
    }
    bStop = true;
    for (std::thread& r : readers)
        r.join();
    EXPECT_GT(nCalls.load(), 0);
}

// --- With the display and the render thread ---------------------------------------

class XViewAreaDisplayTest : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so the tests can use the window and the
    // render target without checking them again.
    void SetUp() override {
        QOV_REQUIRE_GL();
        m_pGlobal = XgrGetGlobal();
        ASSERT_NE(m_pGlobal, nullptr);
        ASSERT_NE(m_pGlobal->m_pRenderTarget, nullptr);
        m_hWnd = Testing::NewWindow(m_log, 60, 96);
        ASSERT_NE(m_hWnd, nullptr);
    }
    // This runs even when SetUp stopped early, so the handle may still be null, and a test may
    // have destroyed the window itself.
    void TearDown() override {
        if (m_hWnd != nullptr && Platform::IsWindow(m_hWnd))
            Platform::DestroyWindow(m_hWnd);
    }
    XRenderTarget& Target() { return *m_pGlobal->m_pRenderTarget; }
    /// Hands every message the window got since the last call to the view.
    void Feed(XViewArea& view) {
        // The log keeps its old records, so m_nFed remembers where the last call ended and no
        // message is handed over twice.
        for (size_t i = m_nFed; i < m_log.m_records.size(); ++i)
            view.PreTranslateMessage(&m_log.m_records[i]);
        m_nFed = m_log.m_records.size();
    }

    QOVgrGlobal* m_pGlobal = nullptr;
    Platform::Testing::XMessageLog m_log;
    size_t m_nFed = 0;
    HWND m_hWnd = nullptr;
    Testing::tagEngineProbe m_probe;
};

// The view learns its size from messages, so changing the window is not enough: the test has to
// pump the queue and feed the log to the view until the new size arrives.
TEST_F(XViewAreaDisplayTest, WindowMessagesSizeTheViewport) {
    XTestView view(1, m_hWnd);
    ASSERT_TRUE(view.SetRelativeViewport(0, 0, 1, 1));
    EXPECT_FALSE(view.IsVisible()) << "no size seen yet";
    ASSERT_TRUE(Platform::SetClientSize(m_hWnd, 200, 120));
    ASSERT_TRUE(m_log.PumpUntil([&] {
        Feed(view);
        return view.GetWindowWidth() == 200 && view.GetWindowHeight() == 120;
    }));
    EXPECT_TRUE(ViewportOf(view) == XViewport(0, 0, 200, 120, 200, 120));
    EXPECT_TRUE(view.IsVisible());
    Platform::ShowWindow(m_hWnd, false);
    // Nothing is fed to the view here, so IsVisible has to ask the window itself to notice that it
    // was hidden.
    EXPECT_TRUE(m_log.PumpUntil([&] { return !view.IsVisible(); }));

    // Without a window size the client size the concrete view keeps decides.
    XTestView client(2, m_hWnd);
    EXPECT_FALSE(client.IsVisible());
    client.SetClientSize(10, 10);
    Platform::ShowWindow(m_hWnd, true);
    EXPECT_TRUE(m_log.PumpUntil([&] { return client.IsVisible(); }));

    XTestView windowless(3);
    // A client size alone does not make a view visible; it also needs a window.
    windowless.SetClientSize(10, 10);
    EXPECT_FALSE(windowless.IsVisible());
}

/// Takes the left button, and converts the clicked point through its view
/// while it handles the message on the window thread.
class XClickLayer : public Testing::XThreadProbeLayer {
public:
    explicit XClickLayer(bool bTake) : m_bTake(bTake) {}
    bool PreTranslateMessage(MSG* pMsg) override {
        // Other messages are declined before they are counted, so m_nOffered counts button presses
        // alone.
        if (pMsg->message != WM_LBUTTONDOWN)
            return false;
        ++m_nOffered;
        if (m_bTake) {
            // The answer comes from the next frame on the render thread, and this thread waits for
            // it inside the message handler. The view is named by number, so m_nView has to be set
            // before the click.
            m_bConverted = ConvertPoint(m_nView, GET_X_LPARAM(pMsg->lParam), GET_Y_LPARAM(pMsg->lParam), m_vResult, -1);
            m_nClickThread = Platform::GetCurrentThreadId();
        }
        return m_bTake;
    }
    // A layer that does not take the message still counts the offer, which is how the test tells
    // being passed over from declining.
    bool m_bTake;
    int m_nView = 0;
    int m_nOffered = 0;
    bool m_bConverted = false;
    uint32_t m_nClickThread = 0;
    XVertex3<double> m_vResult;
};

// The window thread sends a click through the layers while the render thread runs. The layer that
// takes it asks for a conversion and can only go on once a frame has been drawn, so the test would
// also show the two threads blocking each other.
TEST_F(XViewAreaDisplayTest, ClickIsDispatchedToLayersAndConvertedByTheNextFrame) {
    XRegistryScope registry;
    XTestView view(31, m_hWnd);
    view.Args().m_pViewArea = &view;
    ASSERT_TRUE(registry.Register(view));
    // The order of adding is the order of dispatch: the hidden layer is skipped, the second
    // declines, the third takes the click and the fourth should not see it.
    XClickLayer hidden(true), passes(false), takes(true), after(true);
    hidden.SetVisible(false);
    takes.m_nView = 31;
    for (XRenderLayer* p : {static_cast<XRenderLayer*>(&hidden), static_cast<XRenderLayer*>(&passes),
                            static_cast<XRenderLayer*>(&takes), static_cast<XRenderLayer*>(&after)})
        ASSERT_TRUE(view.AddLayer(p));
    // Declared after the layers and the view, so it is destroyed first and drawing ends before the
    // objects being drawn go away.
    Testing::XEngineRun run(Target(), m_probe, m_hWnd, {&view});
    ASSERT_TRUE(run.IsRunning());

    MSG msg;
    msg.hwnd = m_hWnd;
    msg.message = WM_LBUTTONDOWN;
    // The low word holds x and the high word y, so the layer should convert the point (17, 23).
    msg.lParam = MAKELPARAM(17, 23);
    EXPECT_FALSE(view.PreTranslateLayerMessage(nullptr));
    EXPECT_TRUE(view.PreTranslateLayerMessage(&msg));
    EXPECT_EQ(hidden.m_nOffered, 0) << "hidden layers are not offered messages";
    EXPECT_EQ(passes.m_nOffered, 1);
    EXPECT_EQ(takes.m_nOffered, 1);
    EXPECT_EQ(after.m_nOffered, 0) << "the first taker ends the dispatch";
    EXPECT_TRUE(takes.m_bConverted) << "the render thread drew while the window thread waited";
    EXPECT_EQ(takes.m_vResult, TestConversion(17, 23));
    EXPECT_EQ(takes.m_nClickThread, Platform::GetCurrentThreadId());
    // The conversion was served in the frame's first pass; let the frame end.
    ASSERT_TRUE(Testing::WaitUntil([&] { return after.m_nOrtho.load() >= 1; }));
    const uint32_t nRender = Target().GetThreadId();
    // Hidden or not, every layer is initialised once, and its calls come from the render thread
    // alone.
    for (const Testing::XThreadProbeLayer* p : {&hidden, &passes, &takes, &after}) {
        EXPECT_TRUE(p->OnlyOn(nRender));
        EXPECT_EQ(p->m_nInitialize.load(), 1);
    }
    EXPECT_EQ(hidden.m_nRender.load(), 0) << "hidden layers are initialised but not drawn";
    EXPECT_GE(takes.m_nRender.load(), 1);
    EXPECT_GE(takes.m_nOrtho.load(), 1);

    // Nobody takes a move.
    msg.message = WM_MOUSEMOVE;
    EXPECT_FALSE(view.PreTranslateLayerMessage(&msg));
}

/// Fails its initialisation.
class XFailingLayer : public Testing::XThreadProbeLayer {
public:
    // The comma runs the base version for its counting, drops its result and answers false.
    bool Initialize() override { return XThreadProbeLayer::Initialize(), false; }
};

// Covers the layer list under load: one layer stays, one fails to start, and a second thread keeps
// adding, reordering and removing others while frames are drawn.
TEST_F(XViewAreaDisplayTest, LayersInitialiseAndDrawOnTheRenderThreadWhileOthersComeAndGo) {
    XRegistryScope registry;
    XTestView view(32, m_hWnd);
    view.Args().m_pViewArea = &view;
    ASSERT_TRUE(registry.Register(view));
    Testing::XThreadProbeLayer steady;
    XFailingLayer failing;
    ASSERT_TRUE(view.AddLayer(&steady));
    ASSERT_TRUE(view.AddLayer(&failing));
    Testing::XEngineRun run(Target(), m_probe, m_hWnd, {&view}, true);
    ASSERT_TRUE(run.IsRunning());
    // Three frames give the view time to try the failing layer again, so the count of one shows
    // that a failed layer is dropped and not retried.
    ASSERT_TRUE(Testing::WaitUntil([&] { return steady.m_nRender.load() >= 3; }));
    EXPECT_EQ(failing.m_nInitialize.load(), 1);
    EXPECT_EQ(failing.m_nRender.load(), 0);
    EXPECT_EQ(failing.GetViewArea(), nullptr) << "a layer that failed to initialise is detached";
    EXPECT_EQ(Order(view), IdsOf({&steady})) << "and leaves the list";

    // Another thread adds and removes layers while the render thread draws;
    // a layer is deleted as soon as RemoveLayer returns.
    std::atomic<int> nBad{0}, nDrawn{0};
    const uint32_t nRender = Target().GetThreadId();
    // The thread counts problems in atomics, and the assertions follow after the join on the
    // test's own thread.
    std::thread churn([&] {
        for (int i = 0; i < 60; ++i) {
            auto pLayer = std::make_unique<Testing::XThreadProbeLayer>();
            if (!view.AddLayer(pLayer.get())) {
                ++nBad;
                continue;
            }
            // No message pumping here: this is not the window's thread.
            const auto start = std::chrono::steady_clock::now();
            // A layer that is not drawn within two seconds is not an error in itself, since a
            // loaded machine may be slow. It just does not add to nDrawn, of which one is enough.
            while (pLayer->m_nRender.load() < 1 && std::chrono::steady_clock::now() - start < 2s)
                std::this_thread::sleep_for(1ms);
            // Every third round, 20 of the 60, swaps the first and last layers. No other thread
            // changes the list at this point, so the count still matches and the new order has to
            // be accepted.
            if (i % 3 == 0) {
                XArray<int64_t> ids;
                view.GetLayerOrder(ids);
                if (ids.GetSize() > 1)
                    std::swap(ids[0], ids[ids.GetSize() - 1]);
                if (!view.SetLayerOrder(ids))
                    ++nBad;
            }
            // The layer is freed at the end of this round, so the call may not return while the
            // render thread is still using it.
            if (!view.RemoveLayer(pLayer.get()))
                ++nBad;
            // Read after the removal, when the render thread no longer touches the layer's
            // records.
            if (!pLayer->OnlyOn(nRender))
                ++nBad;
            nDrawn += pLayer->m_nRender.load() >= 1 ? 1 : 0;
        }
    });
    churn.join();
    EXPECT_EQ(nBad.load(), 0);
    EXPECT_GT(nDrawn.load(), 0);
    // Reordering and the coming and going of other layers must not start a layer a second time.
    EXPECT_EQ(steady.m_nInitialize.load(), 1) << "initialised once";
    EXPECT_TRUE(steady.OnlyOn(nRender));
    EXPECT_TRUE(failing.OnlyOn(nRender));
    EXPECT_FALSE(m_probe.bFailed.load());
}

}  // namespace
}  // namespace Veltrane::QOV::GR
