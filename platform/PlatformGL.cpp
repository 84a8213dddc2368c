#include "platform/PlatformGL.h"

#include "platform/PlatformGLModules.h"
#include "platform/PlatformWindow.h"
#include "platform/PlatformX11.h"

#include <GL/glx.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Veltrane::QOV {

// The context record behind an HGLRC.
struct XHGLRC__ {
    GLXContext ctx = nullptr;
    bool bOwned = false;  // current on (or being made current by) owner
    std::thread::id owner;
    uint64_t nShareGroup = 0;  // the share group's number, never reused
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

// What GL draws into for one window: a pixmap of ours of the window's size
// and the GLX pixmap on it. Mesa's software loader asks the server for the
// geometry of its drawable and uses the answer even when the request fails:
// on a window that another client destroyed that gives it an uninitialised
// size, and the next flush renders a frame of millions of pixels out of
// bounds. The window therefore never becomes a GL drawable; a frame reaches
// it by a copy on the GL connection, and a copy to a window that is gone is
// only an X error report, which marks the window gone.
struct tagSurface {
    Pixmap pixmap = 0;
    GLXPixmap glx = 0;
    GC gc = nullptr;
    int32_t nWidth = 0;
    int32_t nHeight = 0;
    int nPins = 0;  // threads that have it current or are using it; freed once 0 when retired
};
using XSurfacePtr = std::shared_ptr<tagSurface>;

// Surfaces by window and those waiting to be freed. The mutex is never held
// while calling Xlib or GLX, and is taken after the window table's lock where
// both are held. Never destroyed: thread exits and late static destructors
// still unpin surfaces, and a surface record freed without its GC would leak it.
struct tagSurfaceTable {
    std::mutex mutex;
    std::unordered_map<Window, XSurfacePtr> surfaces;
    std::vector<XSurfacePtr> retired;
};
tagSurfaceTable& Surfaces() {
    static auto* s_pTable = new tagSurfaceTable;
    return *s_pTable;
}

void FreeSurface(const tagXConnection& c, tagSurface& s) {
    if (s.gc != nullptr)
        XFreeGC(c.pGl, s.gc);
    if (s.glx != 0)
        glXDestroyPixmap(c.pGl, s.glx);
    if (s.pixmap != 0)
        XFreePixmap(c.pGl, s.pixmap);
    s = tagSurface{};
}

// Frees the retired surfaces nobody uses any more.
void SweepRetired(const tagXConnection& c) {
    std::vector<XSurfacePtr> done;
    {
        std::lock_guard lock(Surfaces().mutex);
        std::erase_if(Surfaces().retired, [&done](const XSurfacePtr& p) {
            if (p->nPins > 0)
                return false;
            done.push_back(p);
            return true;
        });
    }
    for (const XSurfacePtr& p : done)
        FreeSurface(c, *p);
    if (!done.empty())
        XFlush(c.pGl);
}

void Unpin(const XSurfacePtr& p) {
    if (p == nullptr)
        return;
    std::lock_guard lock(Surfaces().mutex);
    --p->nPins;
}

// The surface the thread's context draws into, pinned; a thread that ends
// with a context current gives its pin back.
struct tagThreadSurface {
    XSurfacePtr p;
    tagThreadSurface() = default;
    tagThreadSurface(const tagThreadSurface&) = delete;
    tagThreadSurface& operator=(const tagThreadSurface&) = delete;
    ~tagThreadSurface() { Unpin(p); }
};
thread_local tagThreadSurface t_surface;

// Makes a surface of nWidth x nHeight; null when the server refuses.
XSurfacePtr MakeSurface(const tagXConnection& c, int32_t nWidth, int32_t nHeight) {
    auto p = std::make_shared<tagSurface>();
    p->nWidth = nWidth;
    p->nHeight = nHeight;
    // Under the display lock every error since nFirst is ours; the pixmap is
    // known to exist before GLX is told about it (the root window, unlike
    // the target window, cannot go away).
    XLockDisplay(c.pGl);
    const unsigned long nFirst = NextRequest(c.pGl);
    p->pixmap = XCreatePixmap(c.pGl, RootWindow(c.pGl, c.nScreen), static_cast<unsigned>(nWidth),
                              static_cast<unsigned>(nHeight), static_cast<unsigned>(c.nDepth));
    XSync(c.pGl, False);
    bool bFailed = p->pixmap == 0 || X11::ErrorSince(c.pGl, nFirst, 0);
    if (!bFailed) {
        p->glx = glXCreatePixmap(c.pGl, c.config, p->pixmap, nullptr);
        XGCValues values{};
        values.graphics_exposures = False;  // no NoExpose event per copy: nobody reads the GL connection
        p->gc = XCreateGC(c.pGl, p->pixmap, GCGraphicsExposures, &values);
        XSync(c.pGl, False);
        bFailed = p->glx == 0 || p->gc == nullptr || X11::ErrorSince(c.pGl, nFirst, 0);
    }
    XUnlockDisplay(c.pGl);
    if (bFailed) {
        FreeSurface(c, *p);
        XFlush(c.pGl);
        return nullptr;
    }
    return p;
}

// The window's surface at its current size, pinned; a surface of another
// size is retired and replaced. Null when the window is not ours or the
// surface cannot be made.
XSurfacePtr PinSurface(const tagXConnection& c, HWND hWnd, bool bMake) {
    const Window w = ToXid(hWnd);
    int32_t nWidth = 0, nHeight = 0;
    if (!GetClientSize(hWnd, nWidth, nHeight) || nWidth < 1 || nHeight < 1)
        return nullptr;
    {
        std::lock_guard lock(Surfaces().mutex);
        auto it = Surfaces().surfaces.find(w);
        if (it != Surfaces().surfaces.end() && (!bMake || (it->second->nWidth == nWidth && it->second->nHeight == nHeight))) {
            ++it->second->nPins;
            return it->second;
        }
    }
    if (!bMake)
        return nullptr;
    XSurfacePtr p = MakeSurface(c, nWidth, nHeight);
    if (p == nullptr)
        return nullptr;
    {
        std::lock_guard lock(Surfaces().mutex);
        XSurfacePtr& slot = Surfaces().surfaces[w];
        if (slot != nullptr)
            Surfaces().retired.push_back(slot);
        slot = p;
        ++p->nPins;
    }
    // A window record that went while the surface was made has dropped
    // nothing or the old surface: drop the new one too (the window table's
    // lock comes before the surfaces' lock, so not under it).
    if (!X11::IsLiveWindow(w))
        X11::DropGLSurface(w);
    return p;
}

// The thread now draws into `p` (pinned by the caller), or into nothing.
void SetThreadSurface(XSurfacePtr p) {
    Unpin(t_surface.p);
    t_surface.p = std::move(p);
}

}  // namespace

namespace X11 {
void DropGLSurface(XID window) noexcept {
    tagSurfaceTable& table = Surfaces();
    std::lock_guard lock(table.mutex);
    auto it = table.surfaces.find(window);
    if (it == table.surfaces.end())
        return;
    table.retired.push_back(it->second);
    table.surfaces.erase(it);
}
}  // namespace X11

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
    uint64_t nGroup = 0;
    if (hShare != nullptr) {
        std::lock_guard lock(s_contextMutex);
        if (s_contexts.count(hShare) == 0)
            return nullptr;
        share = hShare->ctx;
        nGroup = hShare->nShareGroup;
    }
    GLXContext ctx = glXCreateNewContext(c->pGl, c->config, GLX_RGBA_TYPE, share, True);
    if (ctx == nullptr)  // a display without direct rendering may still render indirectly
        ctx = glXCreateNewContext(c->pGl, c->config, GLX_RGBA_TYPE, share, False);
    if (ctx == nullptr)
        return nullptr;
    // The driver modules now loaded keep records for the process's life:
    // pinned, they are not unloaded at exit ahead of a leak checker, which
    // would then see those records unreachable, whatever program runs us.
    static std::once_flag s_pinned;
    std::call_once(s_pinned, [] { KeepGLDriverModulesLoaded(); });
    auto* h = new (std::nothrow) XHGLRC__;
    if (h == nullptr) {
        glXDestroyContext(c->pGl, ctx);
        return nullptr;
    }
    h->ctx = ctx;
    static std::atomic<uint64_t> s_nLastGroup{0};
    h->nShareGroup = nGroup != 0 ? nGroup : ++s_nLastGroup;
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
        glXMakeContextCurrent(c->pGl, None, None, nullptr);
        t_current = nullptr;
        t_window = 0;
        SetThreadSurface(nullptr);
    }
    glXDestroyContext(c->pGl, hContext->ctx);
    delete hContext;
    SweepRetired(*c);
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
    XSurfacePtr pSurface = PinSurface(*c, hWnd, true);
    if (pSurface == nullptr || !glXMakeContextCurrent(c->pGl, pSurface->glx, pSurface->glx, hContext->ctx)) {
        // The thread's previous binding stays, as GLX leaves it.
        Unpin(pSurface);
        if (previous != hContext)
            Disown(hContext);
        SweepRetired(*c);
        return false;
    }
    if (previous != nullptr && previous != hContext)
        Disown(previous);
    t_current = hContext;
    t_window = w;
    SetThreadSurface(std::move(pSurface));
    SweepRetired(*c);
    return true;
}

bool ReleaseGLCurrent() noexcept {
    const tagXConnection* c = GlConnection();
    if (c == nullptr)
        return false;
    if (!glXMakeContextCurrent(c->pGl, None, None, nullptr))
        return false;
    Disown(t_current);
    t_current = nullptr;
    t_window = 0;
    SetThreadSurface(nullptr);
    SweepRetired(*c);
    return true;
}

HGLRC GetCurrentGLContext() noexcept { return t_current; }

HWND GetCurrentGLWindow() noexcept { return WindowFromNativeId(t_window); }

// The current context cannot be deleted by another thread (it is owned), so
// its record is read without the lock.
uint64_t GetCurrentGLShareGroup() noexcept { return t_current != nullptr ? t_current->nShareGroup : 0; }

bool IsGLShareGroupLive(uint64_t nGroup) noexcept {
    if (nGroup == 0)
        return false;
    std::lock_guard lock(s_contextMutex);
    for (const HGLRC h : s_contexts)
        if (h->nShareGroup == nGroup)
            return true;
    return false;
}

bool SwapGLBuffers(HWND hWnd) noexcept {
    const tagXConnection* c = GlConnection();
    const Window w = ToXid(hWnd);
    if (c == nullptr || w == 0 || !X11::IsLiveWindow(w))
        return false;
    // What this thread drew into when the window is its current one (the
    // window's surface may have been replaced for a new size meanwhile).
    XSurfacePtr pSurface;
    if (t_window == w && t_surface.p != nullptr) {
        std::lock_guard lock(Surfaces().mutex);
        pSurface = t_surface.p;
        ++pSurface->nPins;
    } else {
        pSurface = PinSurface(*c, hWnd, false);
    }
    if (pSurface == nullptr)
        return false;  // nothing was drawn for it
    glXSwapBuffers(c->pGl, pSurface->glx);
    // A window destroyed meanwhile makes this a BadDrawable report, no more.
    XCopyArea(c->pGl, pSurface->pixmap, w, pSurface->gc, 0, 0, static_cast<unsigned>(pSurface->nWidth),
              static_cast<unsigned>(pSurface->nHeight), 0, 0);
    XFlush(c->pGl);
    Unpin(pSurface);
    return true;
}

void* GetGLProcAddress(const char* pszName) noexcept {
    if (pszName == nullptr || GlConnection() == nullptr)
        return nullptr;
    return reinterpret_cast<void*>(glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(pszName)));
}

}  // namespace Platform
}  // namespace Veltrane::QOV
