// The render target's OpenGL state operations: viewport, clear values,
// matrices, projections and render states, on the thread whose context is
// current.
#include "Source/QOVgr/XRenderTarget.h"

#include "Source/QOVgr/XGLState.h"

#include <GL/glew.h>
#include <GL/glu.h>

namespace Veltrane::QOV::GR {

// Takes y as the distance from the window's top to the rectangle's top edge. In a window 600 high,
// y 100 and height 200 give yGL 300. The call also resets the model-view matrix, so transforms
// have to be issued after it.
bool XRenderTarget::SetViewport(int x, int y, int nWidth, int nHeight, int nWindowWidth, int nWindowHeight)
{
    (void)nWindowWidth;
    if (m_nGraphicMode != kGraphicModeOpenGL)
        return false;
    // OpenGL counts rows from the bottom of the window.
    const int yGL = nWindowHeight - nHeight - y;
    // The scissor test stays enabled on return. glClear ignores the viewport but obeys the scissor
    // box, so this is what confines a clear to the rectangle.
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

// m_dClearDepth keeps the value as given, whereas GL clamps its own copy to 0..1. In another
// graphic mode neither is changed.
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

// Saves the top of whichever matrix stack is current, so the matching PopMatrix must run with the
// same matrix mode selected. True means the call was issued; a full stack is reported through
// glGetError alone.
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

// Multiplies the current matrix from the right, as Rotate and Scale do, so the transform issued
// last is the first to reach a vertex. Translate followed by Rotate turns an object about its own
// origin and then moves it.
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

// The angle is in degrees, counter-clockwise when the axis (x, y, z) points at the viewer.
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
    // The perspective case overwrites both matrices without pushing them, so there is nothing to
    // pop afterwards, unlike the orthographic case.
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
        // Leaving the model-view matrix selected lets later Translate, Rotate and Scale calls act
        // on it and not on the projection.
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
    // gluLookAt multiplies the current matrix instead of replacing it. Load the identity first if
    // pOut is to receive the view alone; otherwise it receives the product with what was there.
    gluLookAt(eye.x, eye.y, eye.z, target.x, target.y, target.z, up.x, up.y, up.z);
    // A failed Alloc skips the copy but not the view, and the result is still true.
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
    // Both matrices are saved here for EndOrtho2D to restore, so the calls must be paired. GL
    // guarantees a projection stack only two deep, which leaves no assured room for nesting.
    glPushMatrix();
    glLoadIdentity();
    // For (0, 0) and 800 by 600, left is 0, right 800, bottom 600 and top 0, so y grows downwards.
    // Widening x and y to double before adding keeps the sum from overflowing int.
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
