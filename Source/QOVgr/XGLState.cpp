#include "Source/QOVgr/XGLState.h"

#include "Source/QOVgr/XRenderTarget.h"

#include <GL/glew.h>
#include <GL/glu.h>

#include <atomic>

namespace Veltrane::QOV::GR {
namespace {

// Remembered for the whole process (every render target and context): the
// blend factor not being set is passed along with the one being set, and the
// alpha comparison waits for the next reference.
std::atomic<uint32_t> s_nBlendSrc{GL_ONE};
std::atomic<uint32_t> s_nBlendDst{GL_ZERO};
std::atomic<uint32_t> s_nAlphaFunc{GL_ALWAYS};

constexpr float kAlphaRefScale = 255.0f;

void EnableIf(GLenum cap, uint32_t v)
{
    if (v == 1)
        glEnable(cap);
    else if (v == 0)
        glDisable(cap);
}

}  // namespace

uint32_t XgrTranslateRenderState(int nState) noexcept
{
    switch (nState) {
    case XRS_POLYGONMODE_FRONT: return GL_FRONT;
    case XRS_POLYGONMODE_BACK: return GL_BACK;
    case XRS_POLYGONMODE_FRONT_AND_BACK: return GL_FRONT_AND_BACK;
    case XRS_TEXTURE_2D: return GL_TEXTURE_2D;
    case XRS_DEPTH_TEST: return GL_DEPTH_TEST;
    case XRS_ALPHA_TEST: return GL_ALPHA_TEST;
    case XRS_BLEND_SRC: return GL_BLEND_SRC;
    case XRS_BLEND_DST: return GL_BLEND_DST;
    case XRS_CULL_FACE: return GL_CULL_FACE;
    case XRS_DEPTH_FUNC: return GL_DEPTH_FUNC;
    case XRS_ALPHA_REF: return GL_ALPHA_TEST_REF;
    case XRS_ALPHA_FUNC: return GL_ALPHA_TEST_FUNC;
    case XRS_BLEND: return GL_BLEND;
    default: return 0;
    }
}

uint32_t XgrTranslateRenderStateValue(int nValue) noexcept
{
    switch (nValue) {
    case XRSV_FALSE: return GL_FALSE;
    case XRSV_TRUE: return GL_TRUE;
    case XRSV_NEVER: case XRSV_LESS: case XRSV_EQUAL: case XRSV_LEQUAL:
    case XRSV_GREATER: case XRSV_NOTEQUAL: case XRSV_GEQUAL: case XRSV_ALWAYS:
        return static_cast<uint32_t>(nValue);  // GL_NEVER .. GL_ALWAYS
    case XRSV_SRC_COLOR: case XRSV_ONE_MINUS_SRC_COLOR: case XRSV_SRC_ALPHA:
    case XRSV_ONE_MINUS_SRC_ALPHA: case XRSV_DST_ALPHA: case XRSV_ONE_MINUS_DST_ALPHA:
        return static_cast<uint32_t>(nValue);  // GL_SRC_COLOR .. GL_ONE_MINUS_DST_ALPHA
    case XRSV_ZERO: return GL_ZERO;
    case XRSV_ONE: return GL_ONE;
    case XRSV_CW: case XRSV_CCW: case XRSV_CULL_NONE:
        return static_cast<uint32_t>(nValue);
    case XRSV_POINT: case XRSV_LINE: case XRSV_FILL:
        return static_cast<uint32_t>(nValue);  // GL_POINT, GL_LINE, GL_FILL
    default: return 0;
    }
}

void XgrSetRenderState(int nState, int nValue) noexcept
{
    const uint32_t state = XgrTranslateRenderState(nState);
    if (state == 0)
        return;
    const uint32_t v = XgrTranslateRenderStateValue(nValue);
    switch (state) {
    case GL_FRONT:
    case GL_BACK:
    case GL_FRONT_AND_BACK:
        glPolygonMode(state, v);
        break;
    case GL_BLEND:
    case GL_DEPTH_TEST:
    case GL_ALPHA_TEST:
        EnableIf(state, v);
        break;
    case GL_TEXTURE_2D:
        if (v != 0)
            glEnable(GL_TEXTURE_2D);
        else
            glDisable(GL_TEXTURE_2D);
        break;
    case GL_DEPTH_FUNC:
        glDepthFunc(v);
        break;
    case GL_CULL_FACE:
        if (v == XRSV_CULL_NONE) {
            glDisable(GL_CULL_FACE);
        } else {
            glEnable(GL_CULL_FACE);
            if (v == GL_CW || v == GL_CCW)
                glFrontFace(v);
        }
        break;
    case GL_BLEND_SRC:
        s_nBlendSrc = v;
        glBlendFunc(v, s_nBlendDst.load());
        break;
    case GL_BLEND_DST:
        s_nBlendDst = v;
        glBlendFunc(s_nBlendSrc.load(), v);
        break;
    case GL_ALPHA_TEST_FUNC:
        s_nAlphaFunc = v;
        break;
    case GL_ALPHA_TEST_REF:
        // The reference is a number 0..255, not a value code: the value table
        // would turn every reference but 0 and 1 into 0.
        glAlphaFunc(s_nAlphaFunc.load(), static_cast<float>(static_cast<uint32_t>(nValue) / kAlphaRefScale));
        break;
    default:
        break;
    }
}

float XgrReadDepth(int x, int y) noexcept
{
    float fDepth = 0.0f;
    glReadBuffer(GL_BACK);
    glReadPixels(x, y, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &fDepth);
    return fDepth;
}

// ---------------------------------------------------------------------------
// The render target's state operations

bool XRenderTarget::SetViewport(int x, int y, int nWidth, int nHeight, int nWindowWidth, int nWindowHeight)
{
    (void)nWindowWidth;
    if (m_nGraphicMode != kGraphicModeOpenGL)
        return false;
    // OpenGL counts rows from the bottom of the window.
    const int yGL = nWindowHeight - nHeight - y;
    glEnable(GL_SCISSOR_TEST);
    glScissor(x, yGL, nWidth, nHeight);
    glViewport(x, yGL, nWidth, nHeight);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    return true;
}

bool XRenderTarget::SetViewport(const XViewport& vp)
{
    return SetViewport(vp.m_nX, vp.m_nY, vp.m_nWidth, vp.m_nHeight, vp.m_nWindowWidth, vp.m_nWindowHeight);
}

void XRenderTarget::SetClearColor(float r, float g, float b, float a)
{
    if (m_nGraphicMode != kGraphicModeOpenGL)
        return;
    m_fClearColor[0] = r;
    m_fClearColor[1] = g;
    m_fClearColor[2] = b;
    m_fClearColor[3] = a;
    glClearColor(r, g, b, a);
}

void XRenderTarget::SetClearDepth(double dDepth)
{
    if (m_nGraphicMode != kGraphicModeOpenGL)
        return;
    m_dClearDepth = dDepth;
    glClearDepth(dDepth);
}

void XRenderTarget::LoadIdentity()
{
    if (m_nGraphicMode == kGraphicModeOpenGL)
        glLoadIdentity();
}

bool XRenderTarget::PushMatrix()
{
    if (m_nGraphicMode != kGraphicModeOpenGL)
        return false;
    glPushMatrix();
    return true;
}

bool XRenderTarget::PopMatrix()
{
    if (m_nGraphicMode != kGraphicModeOpenGL)
        return false;
    glPopMatrix();
    return true;
}

void XRenderTarget::Translate(float x, float y, float z)
{
    if (m_nGraphicMode == kGraphicModeOpenGL)
        glTranslatef(x, y, z);
}

void XRenderTarget::Translate(double x, double y, double z)
{
    if (m_nGraphicMode == kGraphicModeOpenGL)
        glTranslated(x, y, z);
}

void XRenderTarget::Rotate(float fAngle, float x, float y, float z)
{
    if (m_nGraphicMode == kGraphicModeOpenGL)
        glRotatef(fAngle, x, y, z);
}

void XRenderTarget::Rotate(double dAngle, double x, double y, double z)
{
    if (m_nGraphicMode == kGraphicModeOpenGL)
        glRotated(dAngle, x, y, z);
}

void XRenderTarget::Scale(float x, float y, float z)
{
    if (m_nGraphicMode == kGraphicModeOpenGL)
        glScalef(x, y, z);
}

void XRenderTarget::Scale(double x, double y, double z)
{
    if (m_nGraphicMode == kGraphicModeOpenGL)
        glScaled(x, y, z);
}

bool XRenderTarget::SetProjection(const XProjState& proj)
{
    switch (proj.GetType()) {
    case XProjState::kPerspective:
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        gluPerspective(proj.GetFovy().deg(), proj.GetAspect(), proj.GetNear(), proj.GetFar());
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        break;
    case XProjState::kOrtho:
        // Pushed: the caller pops both matrices when done.
        glMatrixMode(GL_PROJECTION);
        glPushMatrix();
        glLoadIdentity();
        glOrtho(proj.GetLeft(), proj.GetRight(), proj.GetBottom(), proj.GetTop(), proj.GetNear(), proj.GetFar());
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
        glLoadIdentity();
        break;
    default:
        break;
    }
    return true;
}

bool XRenderTarget::SetLookAt(const XVertex3<double>& eye, const XVertex3<double>& target,
                              const XVertex3<double>& up, XMat<double>* pOut)
{
    if (m_nGraphicMode != kGraphicModeOpenGL)
        return false;
    gluLookAt(eye.x, eye.y, eye.z, target.x, target.y, target.z, up.x, up.y, up.z);
    if (pOut != nullptr && pOut->Alloc(4, 4)) {
        // OpenGL hands matrices out column by column.
        glGetDoublev(GL_MODELVIEW_MATRIX, pOut->GetData());
        pOut->Transpose();
    }
    return true;
}

void XRenderTarget::SetRenderState(int nState, int nValue)
{
    XgrSetRenderState(nState, nValue);
}

void XRenderTarget::BeginOrtho2D(int x, int y, int nWidth, int nHeight, int nWindowWidth, int nWindowHeight,
                                 double dNear, double dFar)
{
    (void)nWindowWidth;
    (void)nWindowHeight;
    if (m_nGraphicMode != kGraphicModeOpenGL)
        return;
    // Bottom and top swapped: pixel rows count downwards from (x, y).
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(x, static_cast<double>(x) + nWidth, static_cast<double>(y) + nHeight, y, dNear, dFar);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
}

void XRenderTarget::EndOrtho2D()
{
    // The model-view matrix is selected first, so that a caller who left the
    // projection matrix current does not pop it twice.
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
}

float XRenderTarget::ReadDepth(int x, int y)
{
    return XgrReadDepth(x, y);
}

}  // namespace Veltrane::QOV::GR
