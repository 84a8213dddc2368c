/*
 * Runs render target calls against a live GL context and checks them by reading the GL state back,
 * so an expectation rests on what GL holds and not only on what the target reports. The fixture
 * supplies the context and the target, and a final error check closes each of its tests. Two
 * groups need no fixture: the code translation tables, and a check of starting values that runs in
 * a child process. Many tables are sequences whose rows inherit the state left by the row before,
 * so reordering or removing a row can change what later rows should expect.
 */
#include "Source/QOVgr/XGLState.h"

#include "Source/QOVgr/XRenderTarget.h"
#include "tests/Source/QOVgr/GLContextSupport.h"

#include <GL/glew.h>
#include <GL/glu.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>

namespace Veltrane::QOV::GR {
namespace {

using Testing::MatricesNear;
using Testing::ReadGLMatrix;
using Testing::XTestGLContext;
using V3 = XVertex3<double>;

// Close to 2^-23 (about 1.19e-7), the gap between 1 and the next single-precision number.
// Comparisons that use it set a matrix computed in double against one GL has rounded to float.
constexpr double kFloatTol = 1.2e-7;  // Mesa's matrix stacks are single precision
constexpr int kW = XTestGLContext::kWidth;
constexpr int kH = XTestGLContext::kHeight;

/// A render target whose graphic mode the test can change.
class XTestTarget : public XRenderTarget {
public:
    // The last test switches to mode 1 through this. The other tests keep the mode the base class
    // starts with, in which the GL operations act.
    void SetGraphicMode(int n) { m_nGraphicMode = n; }
};

// The first value of a query. Room for 16, since queries such as
// GL_COLOR_CLEAR_VALUE write four (a one-value buffer overran the stack).
GLint GetInt(GLenum pname)
{
    GLint v[16] = {};
    glGetIntegerv(pname, v);
    return v[0];
}

// Holds four values and no more, so it suits queries such as the viewport and scissor box. One
// that writes more, such as a matrix, would run past the array.
std::array<GLint, 4> GetInt4(GLenum pname)
{
    std::array<GLint, 4> v{};
    glGetIntegerv(pname, v.data());
    return v;
}

// Has the same 16-value room as GetInt, because it is also used for GL_COLOR_CLEAR_VALUE, of which
// only the red component is returned.
GLfloat GetFloat(GLenum pname)
{
    GLfloat v[16] = {};
    glGetFloatv(pname, v);
    return v[0];
}

// Compares exactly, without a tolerance: a freshly loaded identity holds exact zeros and ones, so
// any leftover from an earlier transform shows up.
bool IsIdentity(const XMat<double>& m)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (m(r, c) != (r == c ? 1.0 : 0.0))
                return false;
    return true;
}

// Google Test builds a new fixture object for each test, so the target's stored values start
// afresh. Values the render state code keeps for the whole process do not, and tests that touch
// them must allow for what ran earlier.
class XGLState : public ::testing::Test {
protected:
    void SetUp() override
    {
        QOV_REQUIRE_GL_CONTEXT(m_ctx);
        glViewport(0, 0, kW, kH);
    }
    // GL keeps an error flag until it is queried, so this one check covers calls made anywhere in
    // the test. It needs a current context, which a test that releases the context must restore
    // first.
    void TearDown() override { EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)); }

    // Declared before the target, so it is destroyed after it: the context object outlives the
    // target.
    std::unique_ptr<XTestGLContext> m_ctx;
    XTestTarget m_target;
};

// ---------------------------------------------------------------------------
// Viewport, clear values, matrices

TEST_F(XGLState, ViewportAndScissorCountRowsFromTheTop)
{
    struct Case { const char* label; XViewport vp; std::array<GLint, 4> expected; };
    const Case cases[] = {
        {"small view in a larger window", {0, 0, 100, 50, 400, 300}, {0, 250, 100, 50}},
        {"inset", {10, 20, 30, 40, kW, kH}, {10, 60, 30, 40}},
        {"whole window", {0, 0, kW, kH, kW, kH}, {0, 0, kW, kH}},
        {"bottom strip", {5, 100, 50, 20, kW, kH}, {5, 0, 50, 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case first undoes what the call should establish: the scissor test goes off and the
        // model view is moved away from identity. Otherwise the checks below could pass on state
        // left by the previous case.
        glDisable(GL_SCISSOR_TEST);
        glMatrixMode(GL_MODELVIEW);
        glTranslated(1, 2, 3);
        EXPECT_TRUE(m_target.SetViewport(c.vp.m_nX, c.vp.m_nY, c.vp.m_nWidth, c.vp.m_nHeight, c.vp.m_nWindowWidth,
                                          c.vp.m_nWindowHeight));
        EXPECT_EQ(GetInt4(GL_VIEWPORT), c.expected);
        EXPECT_EQ(GetInt4(GL_SCISSOR_BOX), c.expected);
        EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
        EXPECT_EQ(GetInt(GL_MATRIX_MODE), GL_MODELVIEW);
        EXPECT_TRUE(IsIdentity(ReadGLMatrix(GL_MODELVIEW_MATRIX)));

        // Spoils the viewport so that the overload taking an XViewport has to set it again;
        // without this the first overload's result would satisfy the check.
        glViewport(0, 0, 1, 1);
        EXPECT_TRUE(m_target.SetViewport(c.vp));
        EXPECT_EQ(GetInt4(GL_VIEWPORT), c.expected);
    }
}

// The colours and depths are binary fractions such as 0.625 = 5/8, which float holds exactly, so
// plain equality works even after a double has been passed through GL as a float.
TEST_F(XGLState, ClearColourAndDepthAreStoredAndSet)
{
    m_target.SetClearColor(0.25f, 0.5f, 0.75f, 1.0f);
    std::array<GLfloat, 4> c{};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, c.data());
    EXPECT_EQ(c, (std::array<GLfloat, 4>{0.25f, 0.5f, 0.75f, 1.0f}));
    EXPECT_EQ(m_target.GetClearColor()[0], 0.25f);
    EXPECT_EQ(m_target.GetClearColor()[3], 1.0f);

    m_target.SetClearDepth(0.625);
    EXPECT_EQ(GetFloat(GL_DEPTH_CLEAR_VALUE), 0.625f);
    EXPECT_EQ(m_target.GetClearDepth(), 0.625);
}

TEST_F(XGLState, MatrixOperationsAreTheGLCalls)
{
    // The reference is built with direct GL calls, doubles first and then floats. The target
    // repeats the same sequence through its double and float overloads and must match with zero
    // tolerance, so the order, the arguments and the precision of each call all matter.
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslated(1.5, -2, 3);
    glRotated(30, 0, 0, 1);
    glScaled(2, 3, 4);
    glTranslatef(0.5f, 0.25f, 0);
    glRotatef(-45, 1, 0, 0);
    glScalef(0.5f, 0.5f, 2);
    const XMat<double> reference = ReadGLMatrix(GL_MODELVIEW_MATRIX);

    // Moves the matrix away from the reference, so the identity check proves that LoadIdentity
    // really reset it.
    glTranslated(9, 9, 9);
    m_target.LoadIdentity();
    EXPECT_TRUE(IsIdentity(ReadGLMatrix(GL_MODELVIEW_MATRIX)));
    m_target.Translate(1.5, -2.0, 3.0);
    m_target.Rotate(30.0, 0.0, 0.0, 1.0);
    m_target.Scale(2.0, 3.0, 4.0);
    m_target.Translate(0.5f, 0.25f, 0.0f);
    m_target.Rotate(-45.0f, 1.0f, 0.0f, 0.0f);
    m_target.Scale(0.5f, 0.5f, 2.0f);
    EXPECT_TRUE(MatricesNear(ReadGLMatrix(GL_MODELVIEW_MATRIX), reference, 0.0));

    // Stack depths are compared with a value taken beforehand, so the test does not depend on the
    // depth it starts from.
    const GLint depth = GetInt(GL_MODELVIEW_STACK_DEPTH);
    EXPECT_TRUE(m_target.PushMatrix());
    EXPECT_EQ(GetInt(GL_MODELVIEW_STACK_DEPTH), depth + 1);
    // Overwrites the pushed copy. If PopMatrix failed to restore the saved matrix, the comparison
    // with the reference would then see an identity.
    m_target.LoadIdentity();
    EXPECT_TRUE(m_target.PopMatrix());
    EXPECT_EQ(GetInt(GL_MODELVIEW_STACK_DEPTH), depth);
    EXPECT_TRUE(MatricesNear(ReadGLMatrix(GL_MODELVIEW_MATRIX), reference, 0.0));
}

TEST_F(XGLState, PerspectiveProjectionEqualsOurs)
{
    const XProjState proj(XAngle::FromDegree(50.0), 1.6, 0.5, 800.0);
    glMatrixMode(GL_MODELVIEW);
    // A stray translation and a current model view matrix give SetProjection something to clean
    // up: it must load the projection, reset the model view to identity and leave model view mode
    // current.
    glTranslated(1, 1, 1);
    const GLint depth = GetInt(GL_PROJECTION_STACK_DEPTH);
    EXPECT_TRUE(m_target.SetProjection(proj));
    EXPECT_TRUE(MatricesNear(ReadGLMatrix(GL_PROJECTION_MATRIX), proj.GetMatrix(), kFloatTol));
    EXPECT_EQ(GetInt(GL_PROJECTION_STACK_DEPTH), depth) << "type 0 does not push";
    EXPECT_EQ(GetInt(GL_MATRIX_MODE), GL_MODELVIEW);
    EXPECT_TRUE(IsIdentity(ReadGLMatrix(GL_MODELVIEW_MATRIX)));
}

TEST_F(XGLState, OrthographicProjectionPushesBothMatrices)
{
    // Unlike the perspective case, this six-value state pushes one level on both stacks before
    // loading, so every successful call leaves two matrices for the caller to pop.
    const XProjState proj(-3.0, 5.0, -2.0, 4.0, 0.5, 20.0);
    const GLint pDepth = GetInt(GL_PROJECTION_STACK_DEPTH), mDepth = GetInt(GL_MODELVIEW_STACK_DEPTH);
    EXPECT_TRUE(m_target.SetProjection(proj));
    EXPECT_TRUE(MatricesNear(ReadGLMatrix(GL_PROJECTION_MATRIX), proj.GetMatrix(), kFloatTol));
    EXPECT_EQ(GetInt(GL_PROJECTION_STACK_DEPTH), pDepth + 1);
    EXPECT_EQ(GetInt(GL_MODELVIEW_STACK_DEPTH), mDepth + 1);
    EXPECT_EQ(GetInt(GL_MATRIX_MODE), GL_MODELVIEW);
    EXPECT_TRUE(IsIdentity(ReadGLMatrix(GL_MODELVIEW_MATRIX)));
    // The caller pops both.
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);

    // Flat orthographic and unset states change nothing, and still answer true.
    glMatrixMode(GL_PROJECTION);
    // A known identity projection and a translated model view make any write by the next calls
    // visible. Both the four-value state and the default one must leave matrices and stack depth
    // alone, so a true result does not mean that a projection was loaded.
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glTranslated(4, 5, 6);
    const XMat<double> before = ReadGLMatrix(GL_MODELVIEW_MATRIX);
    for (const XProjState& s : {XProjState(0.0, 1.0, 0.0, 1.0), XProjState()}) {
        EXPECT_TRUE(m_target.SetProjection(s));
        EXPECT_TRUE(IsIdentity(ReadGLMatrix(GL_PROJECTION_MATRIX)));
        EXPECT_TRUE(MatricesNear(ReadGLMatrix(GL_MODELVIEW_MATRIX), before, 0.0));
        EXPECT_EQ(GetInt(GL_PROJECTION_STACK_DEPTH), pDepth);
    }
}

TEST_F(XGLState, LookAtReadsTheModelViewBackRowMajor)
{
    struct Case { const char* label; V3 eye, target, up; };
    const Case cases[] = {
        {"down the z axis", {0, 0, 10}, {0, 0, 0}, {0, 1, 0}},
        {"oblique", {3, -4, 12}, {1, 2, -1}, {0, 0, 1}},
        {"globe", {6.4e6, 1.0e5, 2.0e5}, {6.378e6, 0, 0}, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        glMatrixMode(GL_MODELVIEW);
        // Starting from identity makes the matrix read back the view transform alone, which is
        // what the separately built matrix is compared with.
        glLoadIdentity();
        XMat<double> out;
        EXPECT_TRUE(m_target.SetLookAt(c.eye, c.target, c.up, &out));
        ASSERT_EQ(out.GetRSize(), 4);
        ASSERT_EQ(out.GetCSize(), 4);
        // The matrix handed out must be exactly what GL holds, hence zero tolerance. The
        // comparison with XgrBuildLookAtMatrix further down allows for rounding instead.
        EXPECT_TRUE(MatricesNear(out, ReadGLMatrix(GL_MODELVIEW_MATRIX), 0.0));
        XMat<double> ours;
        XgrBuildLookAtMatrix(c.eye, c.target, c.up, ours);
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k) {
                // Column 3 is the translation, whose rounding error grows with the eye's distance
                // from the origin. For the globe case the norm is about 6.4e6, so the tolerance
                // there is 4 * 1.2e-7 * 6.4e6, or roughly 3 units, while the rotation entries keep
                // 4.8e-7.
                const double scale = k == 3 ? std::max(1.0, c.eye.norm()) : 1.0;
                EXPECT_NEAR(out(r, k), ours(r, k), 4 * kFloatTol * scale) << r << ", " << k;
            }
    }
    // The output matrix may be left out. With the eye at z = 10 looking at the origin, the view
    // moves the scene by -10 along z, which is row 2, column 3.
    glLoadIdentity();
    EXPECT_TRUE(m_target.SetLookAt(V3(0, 0, 10), V3(0, 0, 0), V3(0, 1, 0)));
    EXPECT_EQ(ReadGLMatrix(GL_MODELVIEW_MATRIX)(2, 3), -10.0);
}

TEST_F(XGLState, Ortho2DPutsTheOriginTopLeftWithYDown)
{
    // The overlay covers the whole window, so window coordinates from gluProject and pixel
    // positions from glReadPixels can be used without an offset.
    ASSERT_TRUE(m_target.SetViewport(0, 0, kW, kH, kW, kH));
    const GLint pDepth = GetInt(GL_PROJECTION_STACK_DEPTH), mDepth = GetInt(GL_MODELVIEW_STACK_DEPTH);
    glMatrixMode(GL_MODELVIEW);
    // Gives the caller's model view a recognisable value, which must come back unchanged after
    // EndOrtho2D.
    glTranslated(7, 8, 9);
    const XMat<double> before = ReadGLMatrix(GL_MODELVIEW_MATRIX);

    m_target.BeginOrtho2D(20, 30, kW, kH, kW, kH, -1.0, 1.0);
    EXPECT_EQ(GetInt(GL_PROJECTION_STACK_DEPTH), pDepth + 1);
    EXPECT_EQ(GetInt(GL_MODELVIEW_STACK_DEPTH), mDepth + 1);
    EXPECT_EQ(GetInt(GL_MATRIX_MODE), GL_MODELVIEW);
    // (20, 30) is the top-left corner; one pixel down is one row lower in GL.
    double proj[16], model[16];
    // Read straight into arrays in GL's own column-major order, which is what gluProject expects,
    // and not through ReadGLMatrix.
    glGetDoublev(GL_PROJECTION_MATRIX, proj);
    glGetDoublev(GL_MODELVIEW_MATRIX, model);
    const GLint viewport[4] = {0, 0, kW, kH};
    struct Case { const char* label; double x, y, wx, wy; };
    const Case cases[] = {
        {"top left", 20, 30, 0, kH}, {"one down", 20, 31, 0, kH - 1}, {"bottom right", 20 + kW, 30 + kH, kW, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        double wx = 0, wy = 0, wz = 0;
        ASSERT_EQ(gluProject(c.x, c.y, 0, model, proj, viewport, &wx, &wy, &wz), GL_TRUE);
        EXPECT_NEAR(wx, c.wx, 1e-4);
        EXPECT_NEAR(wy, c.wy, 1e-4);
    }

    // A pixel drawn at overlay row 5 lands on GL row kH - 1 - 5.
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glColor3f(1, 0, 0);
    // With the corner at (20, 30) this covers overlay column 10 and row 5, exactly one pixel. In
    // GL it spans y from kH - 6 to kH - 5, which is row kH - 6 = kH - 1 - 5.
    glRectf(20 + 10, 30 + 5, 20 + 11, 30 + 6);
    glFinish();
    // Reads from the back buffer, where the rectangle was drawn, as no swap has taken place. The
    // wide thresholds ask only whether the pixel is clearly red, not for exact channel values.
    auto red = [](int x, int y) {
        std::array<uint8_t, 4> px{};
        glReadBuffer(GL_BACK);
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        return px[0] > 200 && px[1] < 50;
    };
    EXPECT_TRUE(red(10, kH - 1 - 5));
    // Row 5 counted from the bottom must stay black; a red pixel here would mean the y axis was
    // not flipped.
    EXPECT_FALSE(red(10, 5));

    m_target.EndOrtho2D();
    EXPECT_EQ(GetInt(GL_PROJECTION_STACK_DEPTH), pDepth);
    EXPECT_EQ(GetInt(GL_MODELVIEW_STACK_DEPTH), mDepth);
    EXPECT_EQ(GetInt(GL_MATRIX_MODE), GL_MODELVIEW);
    EXPECT_TRUE(MatricesNear(ReadGLMatrix(GL_MODELVIEW_MATRIX), before, 0.0));
}

TEST_F(XGLState, EndOrtho2DPopsTheModelViewEvenWhenTheProjectionIsCurrent)
{
    const GLint pDepth = GetInt(GL_PROJECTION_STACK_DEPTH), mDepth = GetInt(GL_MODELVIEW_STACK_DEPTH);
    m_target.BeginOrtho2D(0, 0, kW, kH, kW, kH, -1.0, 1.0);
    // Leaves the wrong matrix mode current on purpose. If EndOrtho2D popped whichever stack was
    // current first and assumed it was the model view, the depths would come out wrong.
    glMatrixMode(GL_PROJECTION);
    m_target.EndOrtho2D();
    EXPECT_EQ(GetInt(GL_PROJECTION_STACK_DEPTH), pDepth);
    EXPECT_EQ(GetInt(GL_MODELVIEW_STACK_DEPTH), mDepth);
    EXPECT_EQ(GetInt(GL_MATRIX_MODE), GL_MODELVIEW);
}

// Reads depth through both the target's method and the free function. The tolerance of 1e-6 needs
// a depth buffer finer than 16 bits: there 0.25 would be stored as 16384/65535, which is already
// about 3.8e-6 off.
TEST_F(XGLState, DepthReadBack)
{
    m_target.SetClearDepth(0.25);
    glClear(GL_DEPTH_BUFFER_BIT);
    EXPECT_NEAR(m_target.ReadDepth(5, 5), 0.25f, 1e-6f);
    EXPECT_NEAR(XgrReadDepth(kW - 1, kH - 1), 0.25f, 1e-6f);

    glClearDepth(1.0);
    glClear(GL_DEPTH_BUFFER_BIT);
    EXPECT_NEAR(m_target.ReadDepth(0, 0), 1.0f, 1e-6f);

    // Nothing to read from without a current context.
    Platform::ReleaseGLCurrent();
    EXPECT_EQ(XgrReadDepth(5, 5), 0.0f);
    // TearDown queries the GL error flag, so the context has to be current again before the test
    // ends.
    ASSERT_TRUE(m_ctx->MakeCurrent());
}

// ---------------------------------------------------------------------------
// Render states

TEST(XGLStateTables, StateAndValueCodes)
{
    struct Case { const char* label; int code; uint32_t gl; };
    const Case states[] = {
        {"front", 0, GL_FRONT},         {"back", 1, GL_BACK},           {"both", 2, GL_FRONT_AND_BACK},
        {"texture", 3, GL_TEXTURE_2D},  {"depth", 7, GL_DEPTH_TEST},    {"alpha", 15, GL_ALPHA_TEST},
        {"src", 19, GL_BLEND_SRC},      {"dst", 20, GL_BLEND_DST},      {"cull", 22, GL_CULL_FACE},
        {"depth func", 23, GL_DEPTH_FUNC}, {"alpha ref", 24, GL_ALPHA_TEST_REF},
        {"alpha func", 25, GL_ALPHA_TEST_FUNC}, {"blend", 27, GL_BLEND},
        {"4", 4, 0}, {"6", 6, 0}, {"8", 8, 0}, {"21", 21, 0}, {"26", 26, 0}, {"28", 28, 0}, {"-1", -1, 0},
    };
    for (const Case& c : states) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(XgrTranslateRenderState(c.code), c.gl);
    }
    // Most codes equal the GL constant they stand for, but 0x306 and 0x307 do not: GL uses those
    // numbers for destination colour factors, while here they mean zero and one, so codes must not
    // be passed to GL untranslated. A result of 0 is ambiguous, since false, GL_ZERO and an
    // unknown code all give it.
    const Case values[] = {
        {"false", 0, 0},
        {"true", 1, 1},
        {"never", 0x200, GL_NEVER},
        {"always", 0x207, GL_ALWAYS},
        {"src colour", 0x300, GL_SRC_COLOR},
        {"1 - src alpha", 0x303, GL_ONE_MINUS_SRC_ALPHA},
        {"dst alpha (not the GL_BLEND_DST query)", 0x304, GL_DST_ALPHA},
        {"1 - dst alpha", 0x305, GL_ONE_MINUS_DST_ALPHA},
        {"zero", 0x306, GL_ZERO},
        {"one", 0x307, GL_ONE},
        {"cw", 0x900, GL_CW},
        {"ccw", 0x901, GL_CCW},
        {"no culling", 0x903, 0x903},
        {"point", 0x1B00, GL_POINT},
        {"fill", 0x1B02, GL_FILL},
        {"2", 2, 0}, {"0x208", 0x208, 0}, {"0x308", 0x308, 0}, {"0x902", 0x902, 0}, {"0x1B03", 0x1B03, 0},
        {"128", 128, 0},
    };
    for (const Case& c : values) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(XgrTranslateRenderStateValue(c.code), c.gl);
    }
}

// Blend and depth react only to true and false in these rows, and another value leaves the switch
// as it was. Texture instead follows the translated value: any non-zero one enables, and the
// unknown code 77 translates to 0 and so disables. The rows that keep a state rely on the row
// above having turned it on.
TEST_F(XGLState, SwitchesReadBack)
{
    struct Case { const char* label; int state, value; GLenum cap; bool expected; };
    const Case cases[] = {
        {"blend on", XRS_BLEND, XRSV_TRUE, GL_BLEND, true},
        {"blend: other values keep it", XRS_BLEND, XRSV_CW, GL_BLEND, true},
        {"blend off", XRS_BLEND, XRSV_FALSE, GL_BLEND, false},
        {"depth on", XRS_DEPTH_TEST, XRSV_TRUE, GL_DEPTH_TEST, true},
        {"depth: unknown value keeps it", XRS_DEPTH_TEST, 0x1B00, GL_DEPTH_TEST, true},
        {"depth off", XRS_DEPTH_TEST, XRSV_FALSE, GL_DEPTH_TEST, false},
        {"alpha on", XRS_ALPHA_TEST, XRSV_TRUE, GL_ALPHA_TEST, true},
        {"alpha off", XRS_ALPHA_TEST, XRSV_FALSE, GL_ALPHA_TEST, false},
        {"texture on", XRS_TEXTURE_2D, XRSV_TRUE, GL_TEXTURE_2D, true},
        {"texture off", XRS_TEXTURE_2D, XRSV_FALSE, GL_TEXTURE_2D, false},
        {"texture: any non-zero value enables", XRS_TEXTURE_2D, XRSV_LINE, GL_TEXTURE_2D, true},
        {"texture: an unknown code is 0", XRS_TEXTURE_2D, 77, GL_TEXTURE_2D, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        m_target.SetRenderState(c.state, c.value);
        EXPECT_EQ(glIsEnabled(c.cap) == GL_TRUE, c.expected);
    }
}

TEST_F(XGLState, DepthFunctionsReadBack)
{
    // The loop relies on the comparison codes being consecutive and equal to GL's own constants,
    // which is why v serves both as input and as expected result.
    for (int v = XRSV_NEVER; v <= XRSV_ALWAYS; ++v) {
        SCOPED_TRACE(v);
        m_target.SetRenderState(XRS_DEPTH_FUNC, v);
        EXPECT_EQ(GetInt(GL_DEPTH_FUNC), v);
    }
}

// Only a winding value changes the front face; the other values switch culling and keep the last
// winding. The second 'none' row turns culling off so that the last row can show that false,
// perhaps unexpectedly, turns it on.
TEST_F(XGLState, CullingReadsBack)
{
    struct Case { const char* label; int value; bool enabled; GLint frontFace; };
    const Case cases[] = {
        {"ccw", XRSV_CCW, true, GL_CCW},
        {"none", XRSV_CULL_NONE, false, GL_CCW},
        {"cw", XRSV_CW, true, GL_CW},
        {"true keeps the winding", XRSV_TRUE, true, GL_CW},
        {"none again", XRSV_CULL_NONE, false, GL_CW},
        {"false enables too", XRSV_FALSE, true, GL_CW},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        m_target.SetRenderState(XRS_CULL_FACE, c.value);
        EXPECT_EQ(glIsEnabled(GL_CULL_FACE) == GL_TRUE, c.enabled);
        EXPECT_EQ(GetInt(GL_FRONT_FACE), c.frontFace);
    }
}

// GL takes both blend factors in one call, but a render state names only one, so the other has to
// come from the remembered pair. Each row therefore expects its own factor plus the one last set:
// after 'src one' the destination is still GL_DST_ALPHA from two rows earlier.
TEST_F(XGLState, BlendFactorsReadBack)
{
    struct Case { const char* label; int state, value; GLint src, dst; };
    const Case cases[] = {
        {"src alpha", XRS_BLEND_SRC, XRSV_SRC_ALPHA, GL_SRC_ALPHA, -1},
        {"dst 1 - src alpha", XRS_BLEND_DST, XRSV_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA},
        {"dst alpha", XRS_BLEND_DST, XRSV_DST_ALPHA, GL_SRC_ALPHA, GL_DST_ALPHA},
        {"src dst alpha", XRS_BLEND_SRC, XRSV_DST_ALPHA, GL_DST_ALPHA, GL_DST_ALPHA},
        {"src one", XRS_BLEND_SRC, XRSV_ONE, GL_ONE, GL_DST_ALPHA},
        {"dst zero", XRS_BLEND_DST, XRSV_ZERO, GL_ONE, GL_ZERO},
        {"src colour", XRS_BLEND_SRC, XRSV_SRC_COLOR, GL_SRC_COLOR, GL_ZERO},
        {"dst 1 - dst alpha", XRS_BLEND_DST, XRSV_ONE_MINUS_DST_ALPHA, GL_SRC_COLOR, GL_ONE_MINUS_DST_ALPHA},
        {"dst 1 - src colour", XRS_BLEND_DST, XRSV_ONE_MINUS_SRC_COLOR, GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        m_target.SetRenderState(c.state, c.value);
        EXPECT_EQ(GetInt(GL_BLEND_SRC), c.src);
        if (c.dst >= 0) {  // the first destination is what earlier tests of this process left
            EXPECT_EQ(GetInt(GL_BLEND_DST), c.dst);
        }
    }
}

// Setting the comparison alone leaves GL unchanged; it is sent together with the next reference.
// Callers must therefore set the function first and the reference second, even when the reference
// stays the same.
TEST_F(XGLState, AlphaTestReadsBack)
{
    // The comparison waits for the next reference.
    m_target.SetRenderState(XRS_ALPHA_FUNC, XRSV_ALWAYS);
    m_target.SetRenderState(XRS_ALPHA_REF, 0);
    EXPECT_EQ(GetInt(GL_ALPHA_TEST_FUNC), GL_ALWAYS);
    m_target.SetRenderState(XRS_ALPHA_FUNC, XRSV_GREATER);
    EXPECT_EQ(GetInt(GL_ALPHA_TEST_FUNC), GL_ALWAYS);
    struct Case { const char* label; int ref; GLfloat expected; };
    // References are bytes scaled to GL's 0 to 1 range by dividing by 255, so 128 becomes about
    // 0.502 and not 0.5.
    const Case cases[] = {
        {"zero", 0, 0.0f}, {"one", 1, 1.0f / 255.0f}, {"half", 128, 128.0f / 255.0f}, {"full", 255, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        m_target.SetRenderState(XRS_ALPHA_REF, c.ref);
        EXPECT_EQ(GetInt(GL_ALPHA_TEST_FUNC), GL_GREATER);
        EXPECT_FLOAT_EQ(GetFloat(GL_ALPHA_TEST_REF), c.expected);
    }
    m_target.SetRenderState(XRS_ALPHA_FUNC, XRSV_LEQUAL);
    m_target.SetRenderState(XRS_ALPHA_REF, 64);
    EXPECT_EQ(GetInt(GL_ALPHA_TEST_FUNC), GL_LEQUAL);
    EXPECT_FLOAT_EQ(GetFloat(GL_ALPHA_TEST_REF), 64.0f / 255.0f);
}

TEST_F(XGLState, PolygonModesReadBack)
{
    // GL_POLYGON_MODE returns the front mode and then the back mode. The second row expects lines
    // at the front because setting the back must keep what the first row set.
    struct Case { const char* label; int state, value; std::array<GLint, 2> expected; };
    const Case cases[] = {
        {"front lines", XRS_POLYGONMODE_FRONT, XRSV_LINE, {GL_LINE, GL_FILL}},
        {"back points", XRS_POLYGONMODE_BACK, XRSV_POINT, {GL_LINE, GL_POINT}},
        {"both filled", XRS_POLYGONMODE_FRONT_AND_BACK, XRSV_FILL, {GL_FILL, GL_FILL}},
        {"both lines", XRS_POLYGONMODE_FRONT_AND_BACK, XRSV_LINE, {GL_LINE, GL_LINE}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        m_target.SetRenderState(c.state, c.value);
        std::array<GLint, 2> mode{};
        glGetIntegerv(GL_POLYGON_MODE, mode.data());
        EXPECT_EQ(mode, c.expected);
    }
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
}

TEST_F(XGLState, IgnoredStatesChangeNothing)
{
    // Gathers the GL state that the supported render states can reach, plus scissor and line
    // width. Comparing member by member avoids the padding bytes, which a raw memory comparison
    // would include. A newly supported state needs a field here and a term in the comparison.
    struct tagSnapshot {
        GLboolean blend, depth, alpha, cull, texture, scissor;
        GLint src, dst, depthFunc, frontFace, alphaFunc, mode[2];
        GLfloat alphaRef, lineWidth;
        bool operator==(const tagSnapshot& o) const
        {
            return blend == o.blend && depth == o.depth && alpha == o.alpha && cull == o.cull &&
                   texture == o.texture && scissor == o.scissor && src == o.src && dst == o.dst &&
                   depthFunc == o.depthFunc && frontFace == o.frontFace && alphaFunc == o.alphaFunc &&
                   mode[0] == o.mode[0] && mode[1] == o.mode[1] && alphaRef == o.alphaRef &&
                   lineWidth == o.lineWidth;
        }
    };
    auto snapshot = [] {
        tagSnapshot s{};
        s.blend = glIsEnabled(GL_BLEND);
        s.depth = glIsEnabled(GL_DEPTH_TEST);
        s.alpha = glIsEnabled(GL_ALPHA_TEST);
        s.cull = glIsEnabled(GL_CULL_FACE);
        s.texture = glIsEnabled(GL_TEXTURE_2D);
        s.scissor = glIsEnabled(GL_SCISSOR_TEST);
        s.src = GetInt(GL_BLEND_SRC);
        s.dst = GetInt(GL_BLEND_DST);
        s.depthFunc = GetInt(GL_DEPTH_FUNC);
        s.frontFace = GetInt(GL_FRONT_FACE);
        s.alphaFunc = GetInt(GL_ALPHA_TEST_FUNC);
        glGetIntegerv(GL_POLYGON_MODE, s.mode);
        s.alphaRef = GetFloat(GL_ALPHA_TEST_REF);
        s.lineWidth = GetFloat(GL_LINE_WIDTH);
        return s;
    };
    const tagSnapshot before = snapshot();
    // These codes have no effect, and each is tried with values that do mean something to other
    // states. All are compared with the one snapshot taken before the loop, so a code that changed
    // something makes the later ones fail too; the first failure is the one to look at.
    for (int state : {4, 5, 6, 8, 14, 16, 21, 26, 28, -1, 1000}) {
        SCOPED_TRACE(state);
        for (int value : {int(XRSV_TRUE), int(XRSV_FALSE), int(XRSV_LINE), int(XRSV_CCW), int(XRSV_CULL_NONE), 128})
            m_target.SetRenderState(state, value);
        EXPECT_TRUE(snapshot() == before);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
}

// The remembered blend factors and alpha comparison are process-wide and are
// never reset, so their starting values are checked in a fresh process.
TEST(XGLStateFirstUse, BlendAndAlphaStartFromOneZeroAndAlways)
{
    QOV_REQUIRE_DISPLAY();
    // The threadsafe style starts the test program anew for the child, so its process-wide values
    // are unset. The fast style would only fork and inherit whatever earlier tests had left.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reports by exit code: 0 when both checks hold, 1 when one does not and 2 without a
    // context. It first gives GL a different blend function and alpha comparison, so GL_ONE and
    // GL_ALWAYS can only come from the remembered starting values. The reference 51 gives 51/255 =
    // 0.2. Leaving through _Exit skips destructors and exit handlers.
    EXPECT_EXIT(
        {
            XTestGLContext ctx;
            if (!ctx.IsCurrent())
                std::_Exit(2);
            XTestTarget target;
            glBlendFunc(GL_SRC_COLOR, GL_SRC_COLOR);
            glAlphaFunc(GL_NEVER, 0.5f);
            target.SetRenderState(XRS_BLEND_DST, XRSV_ONE_MINUS_SRC_ALPHA);
            const bool bBlend = GetInt(GL_BLEND_SRC) == GL_ONE && GetInt(GL_BLEND_DST) == GL_ONE_MINUS_SRC_ALPHA;
            target.SetRenderState(XRS_ALPHA_REF, 51);
            const bool bAlpha = GetInt(GL_ALPHA_TEST_FUNC) == GL_ALWAYS && GetFloat(GL_ALPHA_TEST_REF) == 0.2f;
            std::_Exit(bBlend && bAlpha ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// ---------------------------------------------------------------------------
// Graphic modes other than OpenGL

TEST_F(XGLState, OnlyFourOperationsActOutsideTheOpenGLMode)
{
    // Distinct values in the viewport, scissor switch and model view make any call that still
    // reaches GL in the other mode show up below.
    glViewport(1, 2, 3, 4);
    glDisable(GL_SCISSOR_TEST);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslated(1, 2, 3);
    const XMat<double> model = ReadGLMatrix(GL_MODELVIEW_MATRIX);
    const GLint mDepth = GetInt(GL_MODELVIEW_STACK_DEPTH), pDepth = GetInt(GL_PROJECTION_STACK_DEPTH);
    m_target.SetGraphicMode(1);

    EXPECT_FALSE(m_target.SetViewport(0, 0, 100, 50, 400, 300));
    EXPECT_EQ(GetInt4(GL_VIEWPORT), (std::array<GLint, 4>{1, 2, 3, 4}));
    EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
    m_target.SetClearColor(1, 1, 1, 1);
    // The target's own copy stays at zero as well: outside the OpenGL mode the colour is neither
    // stored nor sent.
    EXPECT_EQ(m_target.GetClearColor()[0], 0.0f);
    EXPECT_EQ(GetFloat(GL_COLOR_CLEAR_VALUE), 0.0f);
    m_target.SetClearDepth(0.5);
    EXPECT_EQ(GetFloat(GL_DEPTH_CLEAR_VALUE), 1.0f);
    EXPECT_FALSE(m_target.PushMatrix());
    EXPECT_FALSE(m_target.PopMatrix());
    m_target.LoadIdentity();
    m_target.Translate(5.0, 5.0, 5.0);
    m_target.Rotate(10.0f, 0.0f, 0.0f, 1.0f);
    m_target.Scale(2.0, 2.0, 2.0);
    EXPECT_FALSE(m_target.SetLookAt(V3(0, 0, 1), V3(0, 0, 0), V3(0, 1, 0)));
    // Pushes nothing in this mode, as the two depth checks below confirm.
    m_target.BeginOrtho2D(0, 0, 10, 10, 10, 10, -1, 1);
    EXPECT_EQ(GetInt(GL_MODELVIEW_STACK_DEPTH), mDepth);
    EXPECT_EQ(GetInt(GL_PROJECTION_STACK_DEPTH), pDepth);
    EXPECT_TRUE(MatricesNear(ReadGLMatrix(GL_MODELVIEW_MATRIX), model, 0.0));

    // These four act whatever the mode.
    const XProjState proj(XAngle::FromDegree(40.0), 1.0, 1.0, 10.0);
    EXPECT_TRUE(m_target.SetProjection(proj));
    EXPECT_TRUE(MatricesNear(ReadGLMatrix(GL_PROJECTION_MATRIX), proj.GetMatrix(), kFloatTol));
    m_target.SetRenderState(XRS_BLEND, XRSV_TRUE);
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    glClearDepth(0.75);
    glClear(GL_DEPTH_BUFFER_BIT);
    EXPECT_NEAR(m_target.ReadDepth(2, 2), 0.75f, 1e-6f);
    // EndOrtho2D pops in every mode whereas BeginOrtho2D pushes only in the OpenGL one, so the
    // test pushes both matrices by hand to give it something to pop. The depths must then return
    // to their starting values.
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    m_target.EndOrtho2D();
    EXPECT_EQ(GetInt(GL_MODELVIEW_STACK_DEPTH), mDepth);
    EXPECT_EQ(GetInt(GL_PROJECTION_STACK_DEPTH), pDepth);
    m_target.SetRenderState(XRS_BLEND, XRSV_FALSE);
}

}  // namespace
}  // namespace Veltrane::QOV::GR
