/*
 * Checks the view mathematics: viewport values, the matrix builder functions, and the projection
 * and camera states that keep a matrix beside the inputs it was built from. The early tests use
 * small numbers that can be worked by hand. The state tests then take the builders as their
 * reference and compare with zero tolerance, so a fault in a builder shows in the builder tests
 * first. The last group runs on an OpenGL context and compares the same builders, and the project
 * and unproject functions, with GL and GLU.
 */
#include "Source/QOVgr/XViewState.h"

#include "tests/Source/QOVgr/GLContextSupport.h"

#include <GL/glew.h>
#include <GL/glu.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <thread>

namespace Veltrane::QOV::GR {
namespace {

using Testing::MatricesNear;
using Testing::ReadGLMatrix;
using Testing::ToColumnMajor;
using Testing::XTestGLContext;

using V3 = XVertex3<double>;

// Returned by value, so a caller may edit its own copy. The look-at test below does so when it
// sets element (2, 3).
XMat<double> Identity4()
{
    XMat<double> m(4, 4);
    m.SetIdentity();
    return m;
}

// ---------------------------------------------------------------------------
// XViewport

TEST(XViewport, ConstructorsCompareAndFlip)
{
    // Being constexpr, this line also requires the default constructor to work at compile time.
    constexpr XViewport zero;
    EXPECT_EQ(zero, XViewport(0, 0, 0, 0, 0, 0));
    // The two-number form puts the origin at 0, 0 and uses the same size for the viewport and for
    // the window.
    EXPECT_EQ(XViewport(800, 600), XViewport(0, 0, 800, 600, 800, 600));

    struct Case { const char* label; XViewport other; };
    const XViewport base(1, 2, 3, 4, 5, 6);
    // Each case differs from base in one field, set to 9, so a comparison that forgets a field
    // fails under that field's label.
    const Case cases[] = {
        {"x", {9, 2, 3, 4, 5, 6}},      {"y", {1, 9, 3, 4, 5, 6}},     {"width", {1, 2, 9, 4, 5, 6}},
        {"height", {1, 2, 3, 9, 5, 6}}, {"window w", {1, 2, 3, 4, 9, 6}}, {"window h", {1, 2, 3, 4, 5, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Both operators are asked, because != could be written apart from == and disagree with
        // it.
        EXPECT_NE(base, c.other);
        EXPECT_FALSE(base == c.other);
    }
    EXPECT_EQ(base, XViewport(1, 2, 3, 4, 5, 6));

    // FlipY mirrors a continuous coordinate: 300 - 10 = 290. FlipPixelY mirrors a row index in
    // 0..299, which is one less: 300 - 1 - 10 = 289, and row 0 becomes row 299.
    EXPECT_EQ(XViewport::FlipY(10.0, 300.0), 290.0);
    EXPECT_EQ(XViewport::FlipPixelY(10.0, 300.0), 289.0);
    EXPECT_EQ(XViewport::FlipPixelY(0.0, 300.0), 299.0);
}

// ---------------------------------------------------------------------------
// Matrix builders

TEST(XViewState, LookAtFromTheZAxisIsATranslation)
{
    XMat<double> m;
    // Seen from +z with y up, the view axes are the world axes, so the rotation part is the
    // identity. Only the shift by -10 remains: the target at the origin lands at z = -10, in front
    // of an eye that looks down -z.
    ASSERT_TRUE(XgrBuildLookAtMatrix(V3(0, 0, 10), V3(0, 0, 0), V3(0, 1, 0), m));
    XMat<double> expected = Identity4();
    expected(2, 3) = -10.0;
    EXPECT_TRUE(MatricesNear(m, expected, 0.0));
}

// Normalising a vector of length zero by plain division gives NaN. The builder has to accept such
// poses, return true and still fill the matrix with finite numbers.
TEST(XViewState, LookAtWithZeroDirectionsStaysFinite)
{
    struct Case { const char* label; V3 eye, target, up; };
    // The first case makes target minus eye zero. In the second, up is parallel to the view
    // direction, so their cross product is zero. In the third the up vector itself is zero.
    const Case cases[] = {
        {"eye on target", {1, 2, 3}, {1, 2, 3}, {0, 1, 0}},
        {"up along the view", {0, 0, 5}, {0, 0, 0}, {0, 0, 1}},
        {"zero up", {0, 0, 5}, {0, 0, 0}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        XMat<double> m;
        ASSERT_TRUE(XgrBuildLookAtMatrix(c.eye, c.target, c.up, m));
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k)
                EXPECT_TRUE(std::isfinite(m(r, k))) << r << ", " << k;
        EXPECT_EQ(m(3, 3), 1.0);
    }
}

TEST(XViewState, PerspectiveElements)
{
    XMat<double> m;
    // With a field of 90 degrees the scale is 1 / tan(45) = 1. For near 1 and far 3 the depth
    // terms are (3 + 1) / (1 - 3) = -2 and 2 * 3 * 1 / (1 - 3) = -3.
    ASSERT_TRUE(XgrBuildPerspectiveMatrix(XAngle::FromDegree(90.0).rad, 1.0, 1.0, 3.0, m));
    // The two scales pass through a tangent and may be off by a few last bits, hence
    // EXPECT_DOUBLE_EQ. The depth terms come out exact and are compared with EXPECT_EQ.
    EXPECT_DOUBLE_EQ(m(0, 0), 1.0);
    EXPECT_DOUBLE_EQ(m(1, 1), 1.0);
    EXPECT_EQ(m(2, 2), -2.0);
    EXPECT_EQ(m(2, 3), -3.0);
    // The -1 here and the 0 beside it make w equal to -z, which is what the perspective division
    // divides by.
    EXPECT_EQ(m(3, 2), -1.0);
    EXPECT_EQ(m(3, 3), 0.0);
    EXPECT_EQ(m(0, 1), 0.0);

    // Aspect 2 halves the x scale.
    ASSERT_TRUE(XgrBuildPerspectiveMatrix(XAngle::FromDegree(90.0).rad, 2.0, 1.0, 3.0, m));
    EXPECT_DOUBLE_EQ(m(0, 0), 0.5);
}

TEST(XViewState, OrthoMapsNearToMinusOneAndFarToPlusOne)
{
    struct Case { const char* label; double l, r, b, t, n, f; };
    // The window case has bottom 300 above top 0 in value, as with a y axis that points down. The
    // matrix must then flip y: 300 goes to -1 and 0 goes to +1.
    const Case cases[] = {
        {"unit", -1, 1, -1, 1, -1, 1},
        {"window", 0, 400, 300, 0, 0.5, 100},
        {"offset", 10, 30, -5, 15, 2, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        XMat<double> m;
        ASSERT_TRUE(XgrBuildOrthoMatrix(c.l, c.r, c.b, c.t, c.n, c.f, m));
        // Near and far are distances along -z, so the planes lie at z = -n and z = -f. In the
        // window case z = -0.5 must give -1 and z = -100 must give +1.
        const V3 corners[2] = {{c.l, c.b, -c.n}, {c.r, c.t, -c.f}};
        for (int i = 0; i < 2; ++i) {
            const V3& p = corners[i];
            const double s = i == 0 ? -1.0 : 1.0;
            // Each axis is computed from its diagonal element and the last column alone, which is
            // enough for a matrix that only scales and shifts.
            EXPECT_NEAR(m(0, 0) * p.x + m(0, 3), s, 1e-12);
            EXPECT_NEAR(m(1, 1) * p.y + m(1, 3), s, 1e-12);
            EXPECT_NEAR(m(2, 2) * p.z + m(2, 3), s, 1e-12);
        }

        // The flat form must share the x and y rows with the full one, while its depth row is
        // zero, so any z ends up at depth 0.
        XMat<double> flat;
        ASSERT_TRUE(XgrBuildFlatOrthoMatrix(c.l, c.r, c.b, c.t, flat));
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(flat(0, k), m(0, k));
            EXPECT_EQ(flat(1, k), m(1, k));
            EXPECT_EQ(flat(2, k), 0.0);
            EXPECT_EQ(flat(3, k), k == 3 ? 1.0 : 0.0);
        }
    }

    // The centred form is the orthographic matrix of a rectangle about the axis.
    XMat<double> centred, ortho;
    // The first two arguments are the full width and height: 8 gives -4 to 4 and 4 gives -2 to 2.
    ASSERT_TRUE(XgrBuildCentredOrthoMatrix(8.0, 4.0, 1.0, 5.0, centred));
    ASSERT_TRUE(XgrBuildOrthoMatrix(-4.0, 4.0, -2.0, 2.0, 1.0, 5.0, ortho));
    EXPECT_TRUE(MatricesNear(centred, ortho, 0.0));
}

TEST(XViewState, ProjectThenUnprojectReturnsThePoint)
{
    XMat<double> P, V;
    ASSERT_TRUE(XgrBuildPerspectiveMatrix(XAngle::FromDegree(60.0).rad, 4.0 / 3.0, 0.5, 500.0, P));
    ASSERT_TRUE(XgrBuildLookAtMatrix(V3(3, -2, 40), V3(0, 0, 0), V3(0, 1, 0), V));
    // The viewport starts off the origin and is smaller than the window, so a mapping that drops
    // the offset or takes the window size gives wrong pixels.
    const XViewport vp(10, 20, 400, 300, 640, 480);
    struct Case { const char* label; V3 p; };
    // The point near the eye lies about 2 units in front of it, still beyond the near plane at
    // 0.5, so the depth limits checked below hold for it too.
    const Case cases[] = {{"target", {0, 0, 0}}, {"off axis", {5, 3, -7}}, {"near the eye", {2.9, -2, 38}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        V3 win, ndc, back;
        ASSERT_TRUE(XgrProject(P, V, vp, c.p, win, &ndc));
        // Maps -1..1 onto the viewport's columns: ndc 0 gives 0.5 * 400 + 10 = 210, and ndc 1
        // gives 410.
        EXPECT_NEAR(win.x, (ndc.x + 1) * 0.5 * 400 + 10, 1e-9);
        EXPECT_GT(win.z, 0.0);
        EXPECT_LT(win.z, 1.0);
        ASSERT_TRUE(XgrUnproject(P, V, vp, win, back));
        EXPECT_NEAR(back.x, c.p.x, 1e-9);
        EXPECT_NEAR(back.y, c.p.y, 1e-9);
        EXPECT_NEAR(back.z, c.p.z, 1e-9);
    }
    // The viewport centre at depth 0 lies on the near plane, on the view axis.
    V3 centre;
    // The centre is 10 + 400 / 2 = 210 and 20 + 300 / 2 = 170. The expected point is therefore the
    // eye moved by the near distance 0.5 along the unit view direction.
    ASSERT_TRUE(XgrUnproject(P, V, vp, V3(210, 170, 0), centre));
    const V3 dir = (V3(0, 0, 0) - V3(3, -2, 40)) / (V3(0, 0, 0) - V3(3, -2, 40)).norm();
    const V3 expected = V3(3, -2, 40) + dir * 0.5;
    EXPECT_NEAR(centre.x, expected.x, 1e-9);
    EXPECT_NEAR(centre.y, expected.y, 1e-9);
    EXPECT_NEAR(centre.z, expected.z, 1e-9);
}

TEST(XViewState, ProjectAndUnprojectRefuseWhatCannotBeDone)
{
    XMat<double> P, V = Identity4();
    ASSERT_TRUE(XgrBuildPerspectiveMatrix(1.0, 1.0, 1.0, 10.0, P));
    const XViewport vp(100, 100);
    // A marker value that the refused calls must leave alone. It is checked after the first
    // refusal and again at the end, so a function that writes its output before it returns false
    // is caught.
    V3 out(7, 7, 7);
    // A point in the eye's plane has w = 0.
    EXPECT_FALSE(XgrProject(P, V, vp, V3(1, 1, 0), out));
    EXPECT_EQ(out, V3(7, 7, 7));
    // Matrices of the wrong shape.
    const XMat<double> wrong(3, 4);
    // The wrong shape is tried in the projection and in the view position, and the third call
    // passes a matrix with no elements at all.
    EXPECT_FALSE(XgrProject(wrong, V, vp, V3(0, 0, -5), out));
    EXPECT_FALSE(XgrUnproject(P, wrong, vp, V3(0, 0, 0.5), out));
    EXPECT_FALSE(XgrProject(P, XMat<double>(), vp, V3(0, 0, -5), out));
    // A singular product.
    XMat<double> zero(4, 4);
    // A zero view matrix makes the product of P and V zero, and that has no inverse to unproject
    // with.
    zero.SetZero();
    EXPECT_FALSE(XgrUnproject(P, zero, vp, V3(1, 1, 0.5), out));
    // An empty viewport has no pixel to come from.
    EXPECT_FALSE(XgrUnproject(P, V, XViewport(0, 50), V3(0, 0, 0.5), out));
    // Width and height are each zero once, since the way back from pixels divides by both.
    EXPECT_FALSE(XgrUnproject(P, V, XViewport(50, 0), V3(0, 0, 0.5), out));
    EXPECT_EQ(out, V3(7, 7, 7));
}

// ---------------------------------------------------------------------------
// XProjState

TEST(XProjState, ConstructorsSetTypeValuesAndMatrix)
{
    // Without arguments the state has no projection type, yet its matrix is usable: it is the
    // identity.
    const XProjState unset;
    EXPECT_EQ(unset.GetType(), XProjState::kUnset);
    EXPECT_TRUE(MatricesNear(unset.GetMatrix(), Identity4(), 0.0));
    EXPECT_EQ(unset.GetNear(), 0.0);

    const XProjState persp(XAngle::FromDegree(90.0), 1.5, 1.0, 3.0);
    EXPECT_EQ(persp.GetType(), XProjState::kPerspective);
    EXPECT_EQ(persp.GetAspect(), 1.5);
    EXPECT_EQ(persp.GetLeft(), 0.0);
    XMat<double> m;
    // The expected matrix comes from the builder with the same arguments, so the state has to
    // match it to the last bit.
    XgrBuildPerspectiveMatrix(XAngle::FromDegree(90.0).rad, 1.5, 1.0, 3.0, m);
    EXPECT_TRUE(MatricesNear(persp.GetMatrix(), m, 0.0));

    const XProjState ortho(-2, 2, -1, 1, 0.5, 8);
    EXPECT_EQ(ortho.GetType(), XProjState::kOrtho);
    // Values that belong to another projection type stay 0: no angle or aspect here, no rectangle
    // in the perspective state above.
    EXPECT_EQ(ortho.GetFovy().rad, 0.0);
    EXPECT_EQ(ortho.GetAspect(), 0.0);
    XgrBuildOrthoMatrix(-2, 2, -1, 1, 0.5, 8, m);
    EXPECT_TRUE(MatricesNear(ortho.GetMatrix(), m, 0.0));

    // Four plain numbers choose the flat form, six choose the form with near and far, and an
    // XAngle in front chooses perspective.
    const XProjState flat(0, 640, 480, 0);
    EXPECT_EQ(flat.GetType(), XProjState::kFlatOrtho);
    EXPECT_EQ(flat.GetNear(), 0.0);
    EXPECT_EQ(flat.GetFar(), 0.0);
    XgrBuildFlatOrthoMatrix(0, 640, 480, 0, m);
    EXPECT_TRUE(MatricesNear(flat.GetMatrix(), m, 0.0));
}

TEST(XProjState, SettersKeepTheOtherValuesAndRebuild)
{
    // Starts as an orthographic state, so that the switch to perspective has a rectangle to
    // preserve.
    XProjState s(-2, 2, -1, 1, 0.5, 8);
    s.SetPerspective(XAngle::FromDegree(45.0), 2.0, 1.0, 100.0);
    EXPECT_EQ(s.GetType(), XProjState::kPerspective);
    EXPECT_EQ(s.GetLeft(), -2.0);  // the rectangle stays
    EXPECT_EQ(s.GetTop(), 1.0);

    // The state keeps its type and rebuilds from the mixed values: 45 degrees and aspect 2 from
    // before, near 2 and far 50 from this call. The next setter changes the aspect on top of
    // these.
    s.SetNearFar(2.0, 50.0);
    XMat<double> m;
    XgrBuildPerspectiveMatrix(XAngle::FromDegree(45.0).rad, 2.0, 2.0, 50.0, m);
    EXPECT_TRUE(MatricesNear(s.GetMatrix(), m, 0.0));
    s.SetAspect(1.0);
    XgrBuildPerspectiveMatrix(XAngle::FromDegree(45.0).rad, 1.0, 2.0, 50.0, m);
    EXPECT_TRUE(MatricesNear(s.GetMatrix(), m, 0.0));

    s.SetOrtho2D(0, 10, 0, 10);
    EXPECT_EQ(s.GetType(), XProjState::kFlatOrtho);
    EXPECT_EQ(s.GetNear(), 2.0);  // near and far stay
    EXPECT_EQ(s.GetAspect(), 1.0);

    // An unset state keeps its identity matrix through Update.
    XProjState unset;
    // The distances are stored although there is no projection to build, so the matrix remains the
    // identity while GetFar reports 2.
    unset.SetNearFar(1.0, 2.0);
    EXPECT_TRUE(MatricesNear(unset.GetMatrix(), Identity4(), 0.0));
    EXPECT_EQ(unset.GetFar(), 2.0);
}

TEST(XProjState, EqualityIgnoresTheMatrixAndCopiesCarryIt)
{
    XProjState a(XAngle::FromDegree(60.0), 1.0, 1.0, 10.0);
    XProjState b(XAngle::FromDegree(60.0), 1.0, 1.0, 10.0);
    // Marks the stored matrix with a value its inputs would not give: 60 degrees at aspect 1 gives
    // about 1.732 here. Equality must overlook the mark, and the copies below must carry it, which
    // shows they do not rebuild the matrix.
    XMat<double>& hacked = const_cast<XMat<double>&>(b.GetMatrix());
    hacked(0, 0) = 42.0;
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a != b);

    struct Case { const char* label; XProjState other; };
    const Case cases[] = {
        {"type", XProjState(-1, 1, -1, 1, 1.0, 10.0)},
        {"fovy", XProjState(XAngle::FromDegree(61.0), 1.0, 1.0, 10.0)},
        {"aspect", XProjState(XAngle::FromDegree(60.0), 1.5, 1.0, 10.0)},
        {"near", XProjState(XAngle::FromDegree(60.0), 1.0, 2.0, 10.0)},
        {"far", XProjState(XAngle::FromDegree(60.0), 1.0, 1.0, 11.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_TRUE(a != c.other);
    }
    // The perspective cases leave the rectangle at its defaults, so the rectangle needs a pair of
    // its own. These two differ in the top value alone.
    XProjState rect1(1, 2, 3, 4), rect2(1, 2, 3, 5);
    EXPECT_TRUE(rect1 != rect2);

    XProjState copy;
    copy = b;
    EXPECT_TRUE(copy == b);
    EXPECT_EQ(copy.GetMatrix()(0, 0), 42.0);
    const XProjState constructed(b);
    EXPECT_EQ(constructed.GetMatrix()(0, 0), 42.0);
    // Assigning a state to itself must not lose or rebuild the marked matrix.
    copy = copy;
    EXPECT_EQ(copy.GetMatrix()(0, 0), 42.0);
}

TEST(XProjState, FovxIsALinearRatio)
{
    // The angle itself is scaled by width over height: 30 * 400 / 200 = 60 degrees. The geometric
    // horizontal field, 2 * atan(2 * tan(15)), would be about 56.4, so the two must not be mixed
    // up. A height of 0 gives 0 instead of a division by zero.
    const XProjState s(XAngle::FromDegree(30.0), 2.0, 1.0, 10.0);
    EXPECT_DOUBLE_EQ(s.GetFovx(XViewport(400, 200)).deg(), 60.0);
    EXPECT_EQ(s.GetFovx(XViewport(400, 0)).rad, 0.0);
}

// ---------------------------------------------------------------------------
// XCameraState

TEST(XCameraState, LookAtStoresThePoseAndItsMatrix)
{
    const XCameraState none;
    EXPECT_EQ(none.GetEye(), V3());
    EXPECT_TRUE(MatricesNear(none.GetViewMatrix(), Identity4(), 0.0));

    const V3 eye(1, 2, 3), target(-4, 0, 2), up(0, 0, 1);
    XCameraState s(eye, target, up);
    XMat<double> m;
    XgrBuildLookAtMatrix(eye, target, up, m);
    EXPECT_EQ(s.GetEye(), eye);
    EXPECT_EQ(s.GetTarget(), target);
    EXPECT_EQ(s.GetUp(), up);
    EXPECT_TRUE(MatricesNear(s.GetViewMatrix(), m, 0.0));

    // Wipes the stored matrix behind the state's back. UpdateMatrix must restore it from the eye,
    // target and up vectors alone.
    XMat<double>& view = const_cast<XMat<double>&>(s.GetViewMatrix());
    view.SetZero();
    s.UpdateMatrix();
    EXPECT_TRUE(MatricesNear(s.GetViewMatrix(), m, 0.0));
}

TEST(XCameraState, CopiesAndEquality)
{
    const XCameraState src(V3(0, 0, 10), V3(0, 0, 0), V3(0, 1, 0));
    XCameraState a, b, c;
    // Three routes to the same result: pull from a source, push into a destination, and Assign.
    // The loop below asks each copy for the pose and for the matrix.
    a.CopyFrom(src);
    src.CopyTo(b);
    c.Assign(src);
    for (const XCameraState* s : {&a, &b, &c}) {
        EXPECT_TRUE(*s == src);
        EXPECT_TRUE(MatricesNear(s->GetViewMatrix(), src.GetViewMatrix(), 0.0));
    }
    // Source and destination are one object here, so a copy that locked both without looking could
    // wait for itself.
    a.CopyFrom(a);
    EXPECT_TRUE(a == src);

    // The matrix is not compared.
    XMat<double>& view = const_cast<XMat<double>&>(a.GetViewMatrix());
    view(0, 0) = 5.0;
    EXPECT_TRUE(a == src);

    struct Case { const char* label; V3 eye, target, up; };
    // Each case changes one of the three vectors, so an equality that leaves one out fails under
    // its label.
    const Case cases[] = {
        {"eye", {0, 0, 11}, {0, 0, 0}, {0, 1, 0}},
        {"target", {0, 0, 10}, {0, 0, 1}, {0, 1, 0}},
        {"up", {0, 0, 10}, {0, 0, 0}, {1, 0, 0}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        EXPECT_TRUE(XCameraState(k.eye, k.target, k.up) != src);
    }
}

// Regression guard: two states copied into each other from two threads at
// once must not deadlock (each copy holds the source's lock and then takes
// the destination's).
TEST(XCameraState, CrossCopiesFromTwoThreadsFinish)
{
    XCameraState a(V3(0, 0, 10), V3(0, 0, 0), V3(0, 1, 0));
    XCameraState b(V3(5, 0, 0), V3(0, 0, 0), V3(0, 0, 1));
    // Many rounds make it likely that the two threads really meet inside a copy.
    constexpr int kRounds = 20000;
    // The two threads copy in opposite directions, so they want the same two states in opposite
    // order. A deadlock would not fail an expectation: the join would simply not return.
    std::thread t1([&] { for (int i = 0; i < kRounds; ++i) a.CopyTo(b); });
    std::thread t2([&] { for (int i = 0; i < kRounds; ++i) b.CopyTo(a); });
    t1.join();
    t2.join();
    // Holds only if a copy moves the whole pose as one step. The copy that finishes last then
    // leaves both states alike, with either of the two starting poses.
    EXPECT_TRUE(a == b);
}

// ---------------------------------------------------------------------------
// Against OpenGL and GLU on a real context

class XViewStateGL : public ::testing::Test {
protected:
    void SetUp() override { QOV_REQUIRE_GL_CONTEXT(m_ctx); }
    // Owned by the fixture, and gtest makes a new fixture object for each test, so matrix state
    // does not pass from one GL test to the next.
    std::unique_ptr<XTestGLContext> m_ctx;
};

// Mesa keeps its matrix stacks in single precision (glOrtho is even built in
// float, and GLU's gluLookAt computes its rotation in float), so what
// glGetDoublev reads back can only match ours to float rounding: one float
// epsilon relative. The comparison in double precision, 1e-12 relative, is
// against gluProject/gluUnProject below, which compute in double.
constexpr double kFloatTol = 1.2e-7;

TEST_F(XViewStateGL, PerspectiveEqualsGluPerspective)
{
    struct Case { const char* label; double fovyDeg, aspect, n, f; };
    const Case cases[] = {
        {"square 90", 90, 1, 1, 3}, {"wide", 45, 16.0 / 9.0, 0.1, 1000}, {"narrow", 10, 0.5, 5, 6},
        {"globe", 30, 1.25, 1000, 4.0e7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        glMatrixMode(GL_PROJECTION);
        // gluPerspective multiplies onto the current matrix, so without this reset the cases would
        // pile up.
        glLoadIdentity();
        gluPerspective(c.fovyDeg, c.aspect, c.n, c.f);
        XMat<double> ours;
        // GLU takes the angle in degrees and our builder takes radians, hence the conversion on
        // this side only.
        ASSERT_TRUE(XgrBuildPerspectiveMatrix(c.fovyDeg * RAD_PER_DEG, c.aspect, c.n, c.f, ours));
        EXPECT_TRUE(MatricesNear(ReadGLMatrix(GL_PROJECTION_MATRIX), ours, kFloatTol));
    }
    // OpenGL holds an error until it is asked for, so one question after the loop covers the calls
    // of all the cases.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(XViewStateGL, OrthoEqualsGlOrtho)
{
    struct Case { const char* label; double l, r, b, t, n, f; };
    // The last case puts both planes behind the eye. With near -10 and far -2 the depth scale is
    // -2 / 8 = -0.25 and the shift is 12 / 8 = 1.5, so z = 10 still maps to -1.
    const Case cases[] = {
        {"unit", -1, 1, -1, 1, -1, 1},   {"window", 0, 400, 300, 0, -1, 1},
        {"deep", -50, 70, -20, 30, 1, 5000}, {"negative near", 5, 6, 7, 8, -10, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(c.l, c.r, c.b, c.t, c.n, c.f);
        XMat<double> ours;
        ASSERT_TRUE(XgrBuildOrthoMatrix(c.l, c.r, c.b, c.t, c.n, c.f, ours));
        EXPECT_TRUE(MatricesNear(ReadGLMatrix(GL_PROJECTION_MATRIX), ours, kFloatTol));
    }
}

TEST_F(XViewStateGL, LookAtEqualsGluLookAt)
{
    // A fixed seed gives the same poses on each run of a build, so a failing index in the trace
    // can be reproduced.
    std::mt19937_64 rng(1407);
    std::uniform_real_distribution<double> coord(-100.0, 100.0);
    glMatrixMode(GL_MODELVIEW);
    for (int i = 0; i < 50; ++i) {
        SCOPED_TRACE(i);
        const V3 eye(coord(rng), coord(rng), coord(rng)), target(coord(rng), coord(rng), coord(rng));
        const V3 up(coord(rng), coord(rng), coord(rng));
        glLoadIdentity();
        gluLookAt(eye.x, eye.y, eye.z, target.x, target.y, target.z, up.x, up.y, up.z);
        XMat<double> ours;
        ASSERT_TRUE(XgrBuildLookAtMatrix(eye, target, up, ours));
        const XMat<double> gl = ReadGLMatrix(GL_MODELVIEW_MATRIX);
        // The translation column is a sum of products of the size of |eye|;
        // its float rounding is relative to that, not to the (possibly small) sum.
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k) {
                // An eye 150 units from the origin allows 1.2e-7 * 150 * 4 = 7.2e-5 in the last
                // column, against 4.8e-7 in the rotation. The lower bound of 1 keeps an eye near
                // the origin from shrinking the tolerance to nothing.
                const double scale = k == 3 ? std::max(eye.norm(), 1.0) : 1.0;
                EXPECT_NEAR(gl(r, k), ours(r, k), kFloatTol * scale * 4) << r << ", " << k;
            }
    }
}

TEST_F(XViewStateGL, ProjectAndUnprojectEqualGlu)
{
    std::mt19937_64 rng(20140);
    std::uniform_real_distribution<double> coord(-50.0, 50.0), unit(0.0, 1.0);
    constexpr double kRel = 1e-12;
    int nCompared = 0;
    for (int i = 0; i < 200; ++i) {
        SCOPED_TRACE(i);
        XMat<double> P, V;
        const double fovy = 20.0 + 100.0 * unit(rng);
        ASSERT_TRUE(XgrBuildPerspectiveMatrix(fovy * RAD_PER_DEG, 0.5 + 2.0 * unit(rng), 0.5, 500.0, P));
        // The eye's z lies between 70 and 170 while the world points stay within 50, so no point
        // coincides with the eye.
        const V3 eye(coord(rng), coord(rng), coord(rng) + 120.0);
        ASSERT_TRUE(XgrBuildLookAtMatrix(eye, V3(coord(rng), coord(rng), 0.0), V3(0, 1, 0), V));
        // The size starts at 200 by 150, so the viewport is never empty and the unproject below is
        // not refused for that reason.
        const XViewport vp(static_cast<int>(100 * unit(rng)), static_cast<int>(100 * unit(rng)),
                           200 + static_cast<int>(600 * unit(rng)), 150 + static_cast<int>(450 * unit(rng)), 1024, 768);
        // GLU reads flat arrays column by column, while our matrices are addressed by row and
        // column.
        double p[16], v[16];
        ToColumnMajor(P, p);
        ToColumnMajor(V, v);
        const GLint viewport[4] = {vp.m_nX, vp.m_nY, vp.m_nWidth, vp.m_nHeight};

        const V3 world(coord(rng), coord(rng), coord(rng));
        V3 ours;
        ASSERT_TRUE(XgrProject(P, V, vp, world, ours));
        double gx = 0, gy = 0, gz = 0;
        // GLU expects the modelview matrix before the projection, the reverse of the order in
        // XgrProject. Swapping v and p would still compile.
        ASSERT_EQ(gluProject(world.x, world.y, world.z, v, p, viewport, &gx, &gy, &gz), GL_TRUE);
        EXPECT_NEAR(ours.x, gx, kRel * std::max(1.0, std::fabs(gx)));
        EXPECT_NEAR(ours.y, gy, kRel * std::max(1.0, std::fabs(gy)));
        EXPECT_NEAR(ours.z, gz, kRel * std::max(1.0, std::fabs(gz)));

        // A fresh window point with a depth from 0 to 1, not the projected one, so an error in the
        // projection cannot cancel out here.
        const V3 win(vp.m_nX + vp.m_nWidth * unit(rng), vp.m_nY + vp.m_nHeight * unit(rng), unit(rng));
        V3 back;
        ASSERT_TRUE(XgrUnproject(P, V, vp, win, back));
        double ux = 0, uy = 0, uz = 0;
        ASSERT_EQ(gluUnProject(win.x, win.y, win.z, v, p, viewport, &ux, &uy, &uz), GL_TRUE);
        // Depths near 1 lie far away and amplify the rounding of the inverse;
        // the tolerance follows the size of the point.
        const double scale = std::max({1.0, std::fabs(ux), std::fabs(uy), std::fabs(uz)});
        EXPECT_NEAR(back.x, ux, 1e-12 * scale);
        EXPECT_NEAR(back.y, uy, 1e-12 * scale);
        EXPECT_NEAR(back.z, uz, 1e-12 * scale);
        ++nCompared;
    }
    // Shows that all the rounds reached their end. A skip added to the loop later would be noticed
    // here.
    EXPECT_EQ(nCompared, 200);
}

}  // namespace
}  // namespace Veltrane::QOV::GR
