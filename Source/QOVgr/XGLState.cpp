/*
 * Applies render states given in the engine's own codes to the current OpenGL context.
 * XgrSetRenderState sends state and value through the two translation tables, drops states it does
 * not know and switches on the resulting enumerant. Blend factors and the alpha comparison are
 * kept in process-wide atomics, because OpenGL takes them in pairs while callers set them one by
 * one. XgrReadDepth is independent of this.
 */
#include "Source/QOVgr/XGLState.h"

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

// Maps the 0..255 reference to OpenGL's 0..1: 255 gives 1.0, 51 gives 0.2.
constexpr float kAlphaRefScale = 255.0f;

// Acts on exactly 0 and 1; a different value leaves the capability as it was.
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
    // 0 can mean "ignored" because none of the enumerants above is 0.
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
    // These two need real translation: OpenGL uses 0x306 and 0x307 for other blend factors.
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
        // Compared with the engine's own code, which the value table passes through unchanged.
        if (v == XRSV_CULL_NONE) {
            glDisable(GL_CULL_FACE);
        } else {
            glEnable(GL_CULL_FACE);
            // Sets which winding counts as front; which side is culled stays as glCullFace left
            // it.
            if (v == GL_CW || v == GL_CCW)
                glFrontFace(v);
        }
        break;
    case GL_BLEND_SRC:
        // Starting from the initial factors, setting the source to GL_SRC_ALPHA issues
        // (GL_SRC_ALPHA, GL_ZERO) until a destination is set.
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
    // Stays 0 if glReadPixels fails, as it then writes nothing.
    float fDepth = 0.0f;
    // This selection persists in the context after the call.
    glReadBuffer(GL_BACK);
    glReadPixels(x, y, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &fDepth);
    return fDepth;
}

}  // namespace Veltrane::QOV::GR
