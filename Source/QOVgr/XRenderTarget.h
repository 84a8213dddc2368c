#pragma once
// XRenderTarget: the process's one link to OpenGL. It keeps a GL context for
// every window that shows a view (all sharing one set of textures and lists),
// hands the contexts from thread to thread, and runs the render thread that
// drives the registered render engines.

#include "Source/QOVgr/XViewState.h"
#include "foundation/QOVDefs.h"
#include "foundation/XArray.h"
#include "foundation/XLock.h"
#include "foundation/XMap.h"
#include "foundation/XThread.h"
#include "platform/PlatformGL.h"
#include "platform/WinMessages.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

namespace Veltrane::QOV::GR {

class XFrameCaptureBuffer;
class XRenderEngine;
struct tagXTexture;

/// A window and its OpenGL context. Copies are plain member copies; destroying
/// this object does not delete the GL context (the render target does).
class QOV_API XRenderContext {
public:
    XRenderContext() noexcept = default;
    XRenderContext(HWND hWnd, HGLRC hRC = nullptr) noexcept : m_hWnd(hWnd), m_hDC(hWnd), m_hRC(hRC) {}
    XRenderContext(const XRenderContext&) = default;
    XRenderContext& operator=(const XRenderContext&) = default;
    virtual ~XRenderContext() = default;

    /// Equal when the GL contexts are the same.
    bool operator==(const XRenderContext& o) const noexcept { return m_hRC == o.m_hRC; }
    bool operator!=(const XRenderContext& o) const noexcept { return m_hRC != o.m_hRC; }

    HWND m_hWnd = nullptr;
    /// The drawable GL draws into. X has no device context: it is the window itself.
    HWND m_hDC = nullptr;
    HGLRC m_hRC = nullptr;  ///< null until built
    /// Contexts of one number share their textures and lists: a number is
    /// given when a context is built with nothing to share with, and lives
    /// as long as one context of it does. 0: not built by a render target.
    uint64_t m_nShareGroup = 0;
};

/// The render target and its render thread (the XThread base). One per
/// process, owned by the graphics global.
///
/// Threads: windows, engines and contexts may be registered from any thread;
/// the render thread runs Process. Locks, always in this order: the engine
/// lock (engine lists, held for a whole render cycle), then the context lock
/// (current context, its owner and the flags, and the window map).
class QOV_API XRenderTarget : public XThread {
public:
    /// Graphic mode 0: OpenGL. Any other value turns the GL operations into no-ops.
    static constexpr int kGraphicModeOpenGL = 0;
    /// How long MakeCurrent waits for a context another thread holds, milliseconds.
    static constexpr int64_t kHandOverTimeoutMs = 1000;

    using XWindowMap = XMap<HWND, XRenderContext>;

    /// Stopped: no thread until Initialize.
    XRenderTarget();
    /// Ends the render thread (which clears and deletes every engine and
    /// deletes every GL context), then frees the lists and the map.
    ~XRenderTarget() override;

    /// The render-thread body: one RenderFrame of every engine per cycle with
    /// a 1 ms pause between cycles, until no engine is left or a stop is
    /// requested; then the teardown (engines cleared and deleted, contexts deleted).
    void Process() override;

    /// Once: graphic mode OpenGL, the calling thread as owner, clear colour
    /// (0, 0, 0, 1), clear depth 1.0; builds the GL context of every window
    /// already registered (on the calling thread, nothing made current);
    /// creates the render thread and wakes it when engines are registered.
    /// Later calls return true at once. False only when the thread cannot be
    /// created (a later call tries again).
    [[nodiscard]] bool Initialize();
    bool IsInitialized() const noexcept { return m_bInitialized.load(); }

    /// The window's entry, added (without a GL context) when it is new; null
    /// for a null window. The pointer stays valid until the entry is destroyed.
    XRenderContext* RegisterWindow(HWND hWnd);
    /// Stores a copy under its window (replacing an entry); the stored one.
    XRenderContext* AddContext(const XRenderContext& context);
    /// The window's entry, or null. The pointer is valid only while the entry
    /// lives: a thread that may race its destruction asks CopyContext.
    XRenderContext* GetContext(HWND hWnd);
    /// A copy of the window's entry, taken under the context lock; false (out
    /// unchanged) for a window that is not registered.
    [[nodiscard]] bool CopyContext(HWND hWnd, XRenderContext& out) const;
    /// True while a GL context of any render target holds the objects made
    /// in `context`: the context itself or one of its share group is alive
    /// (not yet deleted by DestroyContext or the render thread's end). Any thread.
    [[nodiscard]] static bool SharesObjectsWith(const XRenderContext& context);
    /// Deletes the entry's GL context and the entry; when it was the shared
    /// context another entry becomes the shared one. False for null, for a
    /// window that is not registered, and for a GL context that is current on
    /// another thread (the entry then stays).
    bool DestroyContext(XRenderContext* pContext);
    /// The same for a window; false when it is not registered.
    bool DestroyWindowContext(HWND hWnd);
    /// Creates the entry's GL context when it has none, sharing objects with
    /// the shared context; the first context built becomes the shared one.
    /// False when no context can be made (the entry stays without one).
    bool BuildContext(XRenderContext* pContext);

    /// Takes the render thread's ownership of `pEngine`. False for null and
    /// for an engine already registered. The first engine wakes the render
    /// thread of an initialised target. Waits for a render cycle in progress.
    [[nodiscard]] bool AddRenderEngine(XRenderEngine* pEngine);
    /// The same for an engine handed over by its owner: when it is refused
    /// (null or memory runs out) it is deleted here, so nothing leaks. An
    /// engine already registered is owned here already and is left alone.
    [[nodiscard]] bool AddRenderEngine(std::unique_ptr<XRenderEngine> pEngine);
    /// Removes the engine and returns once its Clear and deletion have run:
    /// on the render thread when it runs, else on the caller (no frame is
    /// rendered then). Called on the render thread itself (from RenderFrame)
    /// it returns at once and the removal happens at the end of the cycle.
    /// True when the engine was registered; false for null.
    bool RemoveRenderEngine(XRenderEngine* pEngine);
    /// Number of registered engines.
    int GetRenderEngineCount() const;
    /// True when called on the render thread.
    bool IsRenderThread() const noexcept;

    /// bMake true: makes the window's GL context current on the calling
    /// thread, waiting (1 ms steps) up to kHandOverTimeoutMs for a thread that
    /// holds it to give it up; bMake false: releases the thread's context.
    /// False at once for a window never registered, and for a registered
    /// window that no longer exists (its entry and GL context are dropped).
    bool MakeCurrent(HWND hWnd, bool bMake);
    /// Presents the current context's back buffer; false without a current
    /// context or when its window is gone.
    bool SwapBuffers();

    /// Uploads the record on the calling thread's current GL context
    /// (XgrUploadTexture: texture name, pixels given to OpenGL and freed,
    /// uploaded flag) and keeps a copy of this target's current context in
    /// it (published under the records' context lock, XgrSetTextureContext). False, with the record and its pixels unchanged, whenever
    /// XgrUploadTexture fails.
    [[nodiscard]] bool CreateTexture(tagXTexture* pTexture);
    /// When uploaded: deletes the GL texture (name back to none, uploaded
    /// false). Always drops the context copy; keeps the record and its
    /// pixels. False for null (XgrReleaseTexture).
    bool ReleaseTexture(tagXTexture* pTexture);

    XRenderContext* GetCurrentContext();
    /// The context every other one shares its objects with; null before the first is built.
    XRenderContext* GetSharedContext();
    uint32_t TestFlags(uint32_t nMask) const noexcept { return m_dwFlags.load() & nMask; }
    int GetGraphicMode() const noexcept { return m_nGraphicMode; }
    double GetClearDepth() const noexcept { return m_dClearDepth; }
    /// Number of registered windows.
    int GetWindowCount() const;

    /// True once GLEW was initialised after the first successful MakeCurrent
    /// of the process; then HasOpenGL30 says whether OpenGL 3.0 is available.
    static bool IsGLLoaderInitialized() noexcept;
    static bool HasOpenGL30() noexcept;

    // OpenGL state, on the thread that has a context current (XRenderTargetState.cpp).
    // While the graphic mode is not OpenGL these do nothing and return false,
    // except SetProjection, SetRenderState, ReadDepth and EndOrtho2D, which
    // always act. Window coordinates have their origin top left, y down.

    /// Enables the scissor test; scissor and viewport become (x, wh - h - y,
    /// w, h) in OpenGL's bottom-left origin; the model-view matrix becomes the
    /// identity. True.
    bool SetViewport(int x, int y, int nWidth, int nHeight, int nWindowWidth, int nWindowHeight);
    bool SetViewport(const XViewport& viewport);
    /// Stores the colour and passes it to glClearColor.
    void SetClearColor(float r, float g, float b, float a);
    /// Stores the depth and passes it to glClearDepth.
    void SetClearDepth(double dDepth);
    /// The stored clear colour (r, g, b, a).
    const float* GetClearColor() const noexcept { return m_fClearColor; }
    /// glLoadIdentity, glPushMatrix, glPopMatrix on the current matrix.
    void LoadIdentity();
    bool PushMatrix();
    bool PopMatrix();
    void Translate(float x, float y, float z);
    void Translate(double x, double y, double z);
    /// Angles in degrees about the axis (x, y, z).
    void Rotate(float fAngle, float x, float y, float z);
    void Rotate(double dAngle, double x, double y, double z);
    void Scale(float x, float y, float z);
    void Scale(double x, double y, double z);
    /// Type 0: projection identity, gluPerspective, model-view identity.
    /// Type 1: projection pushed and set to glOrtho, model-view pushed and
    /// identity (the caller pops both). Other types: nothing. True.
    bool SetProjection(const XProjState& proj);
    /// gluLookAt on the current matrix; pOut, when given, receives the
    /// model-view matrix read back and made row-major. True.
    bool SetLookAt(const XVertex3<double>& eye, const XVertex3<double>& target, const XVertex3<double>& up,
                   XMat<double>* pOut = nullptr);
    /// A render state in the system's state and value codes (XgrSetRenderState).
    void SetRenderState(int nState, int nValue);
    /// Pixel overlay: projection pushed and set to glOrtho(x, x + w, y + h, y,
    /// zNear, zFar) so that (x, y) is the top-left corner and y grows
    /// downwards; model-view pushed and identity.
    void BeginOrtho2D(int x, int y, int nWidth, int nHeight, int nWindowWidth, int nWindowHeight, double dNear,
                      double dFar);
    /// Pops the model-view and the projection matrix; the model-view matrix
    /// is current afterwards.
    void EndOrtho2D();
    /// Depth of the back buffer at (x, y) in OpenGL window coordinates
    /// (bottom-left origin); 0 when nothing was read.
    float ReadDepth(int x, int y);

    // Frame captures (XRenderTargetCapture.cpp); nothing while the graphic
    // mode is not OpenGL.

    /// Opens a capture into the buffer with the frame tag (the buffer's
    /// BeginCapture); false without a buffer.
    bool BeginCapture(XFrameCaptureBuffer* pBuffer, int nTagA, int nTagB);
    /// Reads the frame back first when bFinish, closes the capture, and with
    /// bDraw draws the picture: over the whole buffer size without a
    /// viewport, else fitted into the viewport keeping its aspect, centred.
    void PresentCaptureBuffer(const XViewport* pViewport, XFrameCaptureBuffer* pBuffer, bool bFinish, bool bDraw);

protected:
    enum class eTry { Failed, Succeeded, Gone };
    /// One attempt of the hand-over, under the context lock.
    eTry TryMakeCurrent(HWND hWnd, bool bMake, std::thread::id caller);
    /// Builds when needed and binds `pContext` on the calling thread (context lock held).
    bool BindContext(XRenderContext* pContext, std::thread::id caller);
    /// Removes an entry (context lock held) after its GL context is gone.
    void RemoveEntry(HWND hWnd);
    enum class eAdd { Added, Duplicate, Failed };
    /// The registration behind both AddRenderEngine forms (engine not null).
    eAdd InsertEngine(XRenderEngine* pEngine);
    /// Clear and delete every engine of `list`, then empty it (engine lock held).
    static void ClearAndDelete(XArray<XRenderEngine*>& list);
    /// Ends the render loop's state: engines cleared and deleted, contexts deleted.
    void TearDown();
    /// Signals the thread for one more run of Process (engine lock held).
    void WakeRenderThread();

    std::atomic<bool> m_bInitialized{false};
    XCriticalSection m_csInit;
    int m_nGraphicMode = kGraphicModeOpenGL;
    float m_fClearColor[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    double m_dClearDepth = 0.0;
    std::atomic<uint32_t> m_dwFlags{0};
    bool m_bReleased = false;        ///< no thread holds the current context
    bool m_bReleaseRequest = false;  ///< a thread waits for the context another holds
    mutable XCriticalSection m_csContext;
    std::thread::id m_owner;         ///< holder of the current context; none after a release
    XRenderContext* m_pCurrent = nullptr;
    XRenderContext* m_pShared = nullptr;  ///< the first context built; later ones share with it
    XWindowMap m_mapWindows;
    XArray<XRenderEngine*> m_arrEngines;
    XArray<XRenderEngine*> m_arrPending;
    mutable XCriticalSection m_csEngine;
    std::atomic<bool> m_bRunPending{false};  ///< woken, Process not yet entered
};

}  // namespace Veltrane::QOV::GR
