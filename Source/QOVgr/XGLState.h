#pragma once
// Render states in the system's own codes and the two tables that turn them
// into OpenGL enumerants; the depth read-back for callers without a render
// target. The render target's state operations (XRenderTarget.h) use these.

#include "foundation/QOVDefs.h"

#include <cstdint>

namespace Veltrane::QOV::GR {

/// State codes of SetRenderState. Codes not listed are ignored.
enum _XRENDERSTATE : int {
    XRS_POLYGONMODE_FRONT = 0,           ///< polygon mode of front faces
    XRS_POLYGONMODE_BACK = 1,            ///< polygon mode of back faces
    XRS_POLYGONMODE_FRONT_AND_BACK = 2,  ///< polygon mode of both
    XRS_TEXTURE_2D = 3,                  ///< texturing on (any non-zero value) or off
    XRS_DEPTH_TEST = 7,                  ///< on (XRSV_TRUE) or off (XRSV_FALSE)
    XRS_ALPHA_TEST = 15,                 ///< on or off
    XRS_BLEND_SRC = 19,                  ///< blend source factor
    XRS_BLEND_DST = 20,                  ///< blend destination factor
    XRS_CULL_FACE = 22,                  ///< XRSV_CULL_NONE, or the front face winding
    XRS_DEPTH_FUNC = 23,                 ///< depth comparison
    XRS_ALPHA_REF = 24,                  ///< alpha reference, 0..255 (a number, not a code)
    XRS_ALPHA_FUNC = 25,                 ///< alpha comparison (applied with the next reference)
    XRS_BLEND = 27,                      ///< blending on or off
};

/// Value codes of SetRenderState. Codes not listed translate to 0.
enum _XRENDERSTATEVALUE : int {
    XRSV_FALSE = 0,
    XRSV_TRUE = 1,
    XRSV_NEVER = 0x200,
    XRSV_LESS = 0x201,
    XRSV_EQUAL = 0x202,
    XRSV_LEQUAL = 0x203,
    XRSV_GREATER = 0x204,
    XRSV_NOTEQUAL = 0x205,
    XRSV_GEQUAL = 0x206,
    XRSV_ALWAYS = 0x207,
    XRSV_SRC_COLOR = 0x300,
    XRSV_ONE_MINUS_SRC_COLOR = 0x301,
    XRSV_SRC_ALPHA = 0x302,
    XRSV_ONE_MINUS_SRC_ALPHA = 0x303,
    XRSV_DST_ALPHA = 0x304,
    XRSV_ONE_MINUS_DST_ALPHA = 0x305,
    XRSV_ZERO = 0x306,  ///< GL_ZERO
    XRSV_ONE = 0x307,   ///< GL_ONE
    XRSV_CW = 0x900,
    XRSV_CCW = 0x901,
    XRSV_CULL_NONE = 0x903,  ///< culling off
    XRSV_POINT = 0x1B00,
    XRSV_LINE = 0x1B01,
    XRSV_FILL = 0x1B02,
};

/// The OpenGL state a state code stands for; 0 for codes that are ignored.
QOV_API uint32_t XgrTranslateRenderState(int nState) noexcept;
/// The OpenGL value a value code stands for; 0 for unknown codes.
QOV_API uint32_t XgrTranslateRenderStateValue(int nValue) noexcept;

/// Applies a render state on the calling thread's current context. The last
/// blend factors (source GL_ONE, destination GL_ZERO at first) and the alpha
/// comparison (GL_ALWAYS at first) are remembered for the whole process,
/// shared by every render target and context, and never reset: setting one
/// blend factor passes the other remembered one along, and the alpha
/// comparison takes effect with the next alpha reference.
QOV_API void XgrSetRenderState(int nState, int nValue) noexcept;

/// Depth of the back buffer of the current context at (x, y), OpenGL window
/// coordinates (bottom-left origin); 0 when nothing was read.
QOV_API float XgrReadDepth(int x, int y) noexcept;

}  // namespace Veltrane::QOV::GR
