#include "platform/PlatformGL.h"

#include "platform/PlatformWindow.h"
#include "platform/PlatformX11.h"

#include <GL/glx.h>

#include <mutex>
#include <thread>
#include <unordered_set>

namespace Veltrane::QOV {

// The context record behind an HGLRC.
struct XHGLRC__ {
    GLXContext ctx = nullptr;
    bool bOwned = false;  // current on (or being made current by) owner
    std::thread::id owner;
};

namespace Platform {
namespace {

using X11::tagXConnection;

// Live contexts and their owners. Never held while calling Xlib or GLX.
std::mutex s_contextMutex;
std::unordered_set<HGLRC> s_contexts;

thread_local HGLRC t_current = nullptr;
thread_local Window t_window = 0;

const tagXConnection* GlConnection() {
    const tagXConnection* c = X11::GetConnection();
    return c != nullptr && c->bGlx && c->pGl != nullptr ? c : nullptr;
}

Window ToXid(HWND h) { return static_cast<Window>(NativeWindowId(h)); }

int32_t Attrib(const tagXConnection& c, GLXFBConfig config, int nAttrib) {
    int value = 0;
    glXGetFBConfigAttrib(c.pGl, config, nAttrib, &value);
    return value;
}

void Disown(HGLRC h) {
    std::lock_guard lock(s_contextMutex);
    if (h != nullptr && s_contexts.count(h) != 0)
        h->bOwned = false;
}

}  // namespace

bool GetGLConfigInfo(tagXGLConfigInfo& out) noexcept {
    out = tagXGLConfigInfo{};
    const tagXConnection* c = GlConnection();
    if (c == nullptr)
        return false;
    out.nRedBits = Attrib(*c, c->config, GLX_RED_SIZE);
    out.nGreenBits = Attrib(*c, c->config, GLX_GREEN_SIZE);
    out.nBlueBits = Attrib(*c, c->config, GLX_BLUE_SIZE);
    out.nAlphaBits = Attrib(*c, c->config, GLX_ALPHA_SIZE);
    out.nDepthBits = Attrib(*c, c->config, GLX_DEPTH_SIZE);
    out.nStencilBits = Attrib(*c, c->config, GLX_STENCIL_SIZE);
    out.bDoubleBuffer = Attrib(*c, c->config, GLX_DOUBLEBUFFER) != 0;
    out.bStereo = Attrib(*c, c->config, GLX_STEREO) != 0;
    out.nVisualId = c->visualId;
    return true;
}

int32_t CountStereoGLConfigs() noexcept {
    const tagXConnection* c = GlConnection();
    if (c == nullptr)
        return 0;
    int nCount = 0;
    GLXFBConfig* pConfigs = glXGetFBConfigs(c->pGl, c->nScreen, &nCount);
    if (pConfigs == nullptr)
        return 0;
    int32_t nStereo = 0;
    for (int i = 0; i < nCount; ++i)
        if (Attrib(*c, pConfigs[i], GLX_STEREO) != 0)
            ++nStereo;
    XFree(pConfigs);
    return nStereo;
}

HGLRC CreateGLContext(HWND hWnd, HGLRC hShare) noexcept {
    const tagXConnection* c = GlConnection();
    if (c == nullptr || (hWnd != nullptr && !X11::IsLiveWindow(ToXid(hWnd))))
        return nullptr;
    GLXContext share = nullptr;
    if (hShare != nullptr) {
        std::lock_guard lock(s_contextMutex);
        if (s_contexts.count(hShare) == 0)
            return nullptr;
        share = hShare->ctx;
    }
    GLXContext ctx = glXCreateNewContext(c->pGl, c->config, GLX_RGBA_TYPE, share, True);
    if (ctx == nullptr)  // a display without direct rendering may still render indirectly
        ctx = glXCreateNewContext(c->pGl, c->config, GLX_RGBA_TYPE, share, False);
    if (ctx == nullptr)
        return nullptr;
    auto* h = new (std::nothrow) XHGLRC__;
    if (h == nullptr) {
        glXDestroyContext(c->pGl, ctx);
        return nullptr;
    }
    h->ctx = ctx;
    std::lock_guard lock(s_contextMutex);
    s_contexts.insert(h);
    return h;
}

bool DeleteGLContext(HGLRC hContext) noexcept {
    const tagXConnection* c = GlConnection();
    if (c == nullptr || hContext == nullptr)
        return false;
    {
        // Leaving the set first means no thread can claim it from here on.
        std::lock_guard lock(s_contextMutex);
        if (s_contexts.count(hContext) == 0)
            return false;
        if (hContext->bOwned && hContext->owner != std::this_thread::get_id())
            return false;
        s_contexts.erase(hContext);
    }
    if (t_current == hContext) {
        glXMakeCurrent(c->pGl, None, nullptr);
        t_current = nullptr;
        t_window = 0;
    }
    glXDestroyContext(c->pGl, hContext->ctx);
    delete hContext;
    return true;
}

bool MakeGLCurrent(HWND hWnd, HGLRC hContext) noexcept {
    const tagXConnection* c = GlConnection();
    const Window w = ToXid(hWnd);
    if (c == nullptr || w == 0 || hContext == nullptr || !X11::IsLiveWindow(w))
        return false;
    const std::thread::id me = std::this_thread::get_id();
    {
        std::lock_guard lock(s_contextMutex);
        if (s_contexts.count(hContext) == 0)
            return false;
        if (hContext->bOwned && hContext->owner != me)
            return false;
        hContext->bOwned = true;  // claimed: another thread's attempt now fails at once
        hContext->owner = me;
    }
    const HGLRC previous = t_current;
    if (!glXMakeCurrent(c->pGl, w, hContext->ctx)) {
        // The thread's previous binding stays, as GLX leaves it.
        if (previous != hContext)
            Disown(hContext);
        return false;
    }
    if (previous != nullptr && previous != hContext)
        Disown(previous);
    t_current = hContext;
    t_window = w;
    return true;
}

bool ReleaseGLCurrent() noexcept {
    const tagXConnection* c = GlConnection();
    if (c == nullptr)
        return false;
    if (!glXMakeCurrent(c->pGl, None, nullptr))
        return false;
    Disown(t_current);
    t_current = nullptr;
    t_window = 0;
    return true;
}

HGLRC GetCurrentGLContext() noexcept { return t_current; }

HWND GetCurrentGLWindow() noexcept { return WindowFromNativeId(t_window); }

bool SwapGLBuffers(HWND hWnd) noexcept {
    const tagXConnection* c = GlConnection();
    const Window w = ToXid(hWnd);
    if (c == nullptr || w == 0 || !X11::IsLiveWindow(w))
        return false;
    glXSwapBuffers(c->pGl, w);
    return true;
}

void* GetGLProcAddress(const char* pszName) noexcept {
    if (pszName == nullptr || GlConnection() == nullptr)
        return nullptr;
    return reinterpret_cast<void*>(glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(pszName)));
}

}  // namespace Platform
}  // namespace Veltrane::QOV
