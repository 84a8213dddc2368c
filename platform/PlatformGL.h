#pragma once
// OpenGL contexts for our windows (GLX on Mesa): what the renderer needs of WGL.
// Every window made by Platform::CreateWindow has the visual of one framebuffer
// configuration (RGBA 8-8-8, double buffered, depth >= 24, stencil >= 8, or no
// stencil when the display has none), so any context can draw into any window.
// GL calls address the window itself: X has no separate device context.

#include "platform/PlatformDefs.h"
#include "platform/WinMessages.h"

#include <cstdint>

namespace Veltrane::QOV {

/// Opaque OpenGL context handle; null is "no context".
struct XHGLRC__;
using HGLRC = XHGLRC__*;

namespace Platform {

/// The framebuffer configuration every window and context uses.
struct tagXGLConfigInfo {
    int32_t nRedBits = 0;
    int32_t nGreenBits = 0;
    int32_t nBlueBits = 0;
    int32_t nAlphaBits = 0;
    int32_t nDepthBits = 0;
    int32_t nStencilBits = 0;
    bool bDoubleBuffer = false;
    bool bStereo = false;
    uint64_t nVisualId = 0;  ///< the window visual
};

/// The chosen configuration; false without GL (see Platform::IsGLAvailable).
[[nodiscard]] QOV_API bool GetGLConfigInfo(tagXGLConfigInfo& out) noexcept;

/// Number of the display's framebuffer configurations with stereo buffers (0 without GL).
QOV_API int32_t CountStereoGLConfigs() noexcept;

/// Creates a context for drawing into `hWnd` (a live window of ours; null is
/// accepted: a GLX context needs no window until it is made current). With
/// `hShare`, the new context shares display lists, textures and buffers with
/// it and with everything that already shares with it; sharing can only be
/// set here, never later. Null on failure (no GL, unknown window or share context).
/// Any thread; nothing is made current.
[[nodiscard]] QOV_API HGLRC CreateGLContext(HWND hWnd, HGLRC hShare) noexcept;

/// Deletes a context; when current on the calling thread it is released first.
/// False for an unknown context or one that is current on another thread (it stays).
QOV_API bool DeleteGLContext(HGLRC hContext) noexcept;

/// Makes `hContext` current on the calling thread, drawing into `hWnd`, in place
/// of the thread's previous context. False at once when the window is not a
/// live window of ours, the context is unknown, or it is current on another
/// thread (a context is current on at most one thread); then the thread's
/// previous context stays current.
[[nodiscard]] QOV_API bool MakeGLCurrent(HWND hWnd, HGLRC hContext) noexcept;

/// Releases the calling thread's current context (none current is success).
QOV_API bool ReleaseGLCurrent() noexcept;

/// The calling thread's current context and its window; null when none.
QOV_API HGLRC GetCurrentGLContext() noexcept;
QOV_API HWND GetCurrentGLWindow() noexcept;

/// A number naming the share group of the calling thread's current context
/// (the objects it shares with other contexts), unique for the process's
/// life: a new context at a deleted one's address never gets an old number.
/// 0 when no context is current.
QOV_API uint64_t GetCurrentGLShareGroup() noexcept;
/// Whether a context of the share group still exists. Any thread.
QOV_API bool IsGLShareGroupLive(uint64_t nGroup) noexcept;

/// Presents the back buffer of `hWnd`. False for a window that is not live
/// (destroyed, or reported gone by the display); never ends the process.
QOV_API bool SwapGLBuffers(HWND hWnd) noexcept;

/// Entry point of a GL function or extension, null when unknown.
QOV_API void* GetGLProcAddress(const char* pszName) noexcept;

}  // namespace Platform
}  // namespace Veltrane::QOV
