#include "Source/QOVgr/XRenderTarget.h"

#include "Source/QOVgr/XRenderEngine.h"
#include "Source/QOVgr/XTexture.h"
#include "Source/QOVgr/XgrConfig.h"
#include "Source/QOVgr/XgrGlobal.h"
#include "foundation/XGlobal.h"
#include "foundation/XTime.h"
#include "platform/PlatformThread.h"
#include "platform/PlatformWindow.h"

#include <GL/glew.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <new>

namespace Veltrane::QOV::GR {
namespace {

constexpr const char* kLogFile = "XRenderTarget";
// The lines the log records of this file carry, as the log readers know them.
constexpr int kAddEngineLine = 102;
constexpr int kNoStereoLine = 947;
constexpr const char* kAddEngineFunction = "Veltrane::QOV::GR::XRenderTarget::AddRenderEngine";
constexpr const char* kBuildContextFunction = "Veltrane::QOV::GR::XRenderTarget::BuildContext";
constexpr const char* kProcessFunction = "Veltrane::QOV::GR::XRenderTarget::Process";

constexpr std::chrono::milliseconds kCyclePause{1};
constexpr std::chrono::milliseconds kRetryPause{1};

// GLEW and the capability report run once per process, at the first binding.
std::once_flag s_glLoaderOnce;
std::atomic<bool> s_bGlLoaderInitialized{false};
std::atomic<bool> s_bOpenGL30{false};

void InitializeGLLoader()
{
    glewExperimental = GL_TRUE;
    const GLenum nResult = glewInit();
    if (nResult != GLEW_OK) {
        XString strMessage;
        strMessage.Format("glewInit failed: %s",
                          reinterpret_cast<const char*>(glewGetErrorString(nResult)));
        Xfn::WriteLog(Xfn::kLogFailure, kLogFile, __LINE__, "Veltrane::QOV::GR::XRenderTarget::MakeCurrent",
                      strMessage);
    }
    s_bOpenGL30.store(nResult == GLEW_OK && GLEW_VERSION_3_0);
    s_bGlLoaderInitialized.store(true);
    QOVgrGlobal* pGlobal = XgrGetGlobal();
    if (pGlobal == nullptr || pGlobal->m_pConfig == nullptr)
        return;
    tagXgrGLCapabilities caps;
    glGetIntegerv(GL_MAJOR_VERSION, &caps.nMajorVersion);
    glGetIntegerv(GL_MINOR_VERSION, &caps.nMinorVersion);
    caps.pszShadingVersion = reinterpret_cast<const char*>(glGetString(GL_SHADING_LANGUAGE_VERSION));
    glGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS, &caps.nMaxTextureImageUnits);
    pGlobal->m_pConfig->LoadGraphicSettings(caps);
}

// An exception never leaves the render thread; an engine that throws is
// reported and the cycle goes on.
template <class Fn>
void Guarded(const char* pszWhat, Fn&& fn)
{
    try {
        fn();
    } catch (const std::exception& e) {
        XString strMessage;
        strMessage.Format("%s ended by an exception: %s", pszWhat, e.what());
        Xfn::WriteLog(Xfn::kLogFailure, kLogFile, __LINE__, kProcessFunction, strMessage);
    } catch (...) {
        XString strMessage;
        strMessage.Format("%s ended by an exception", pszWhat);
        Xfn::WriteLog(Xfn::kLogFailure, kLogFile, __LINE__, kProcessFunction, strMessage);
    }
}

// The GL contexts the render targets built and have not deleted, with their
// share groups: what a texture record's name may still belong to. Never
// destroyed, so that records freed at the process's end can still ask. A leaf lock.
std::mutex& LiveContextLock()
{
    static auto* s_lock = new std::mutex;
    return *s_lock;
}

std::map<HGLRC, uint64_t>& LiveContexts()
{
    static auto* s_live = new std::map<HGLRC, uint64_t>;
    return *s_live;
}

void NoteBuilt(HGLRC hRC, uint64_t nGroup)
{
    std::scoped_lock lock(LiveContextLock());
    LiveContexts()[hRC] = nGroup;
}

void NoteDeleted(HGLRC hRC)
{
    std::scoped_lock lock(LiveContextLock());
    LiveContexts().erase(hRC);
}

}  // namespace

XRenderTarget::XRenderTarget() = default;

XRenderTarget::~XRenderTarget()
{
    // The thread's teardown clears the engines and deletes the contexts; what
    // a thread that never ran leaves behind is torn down here.
    Destroy();
    TearDown();
}

bool XRenderTarget::IsGLLoaderInitialized() noexcept { return s_bGlLoaderInitialized.load(); }

bool XRenderTarget::HasOpenGL30() noexcept { return s_bOpenGL30.load(); }

bool XRenderTarget::IsRenderThread() const noexcept
{
    return m_hThread != nullptr && GetThreadId() == Platform::GetCurrentThreadId();
}

// --- Windows and contexts ------------------------------------------------------

XRenderContext* XRenderTarget::RegisterWindow(HWND hWnd)
{
    if (hWnd == nullptr)
        return nullptr;
    XLock lock(&m_csContext);
    XRenderContext existing;
    if (!m_mapWindows.Lookup(hWnd, existing))
        m_mapWindows[hWnd] = XRenderContext(hWnd);
    return &m_mapWindows[hWnd];
}

XRenderContext* XRenderTarget::AddContext(const XRenderContext& context)
{
    XLock lock(&m_csContext);
    XRenderContext& stored = m_mapWindows[context.m_hWnd];
    const bool bWasShared = m_pShared == &stored;
    stored = context;
    if (bWasShared && stored.m_hRC == nullptr)
        m_pShared = nullptr;
    return &stored;
}

XRenderContext* XRenderTarget::GetContext(HWND hWnd)
{
    XLock lock(&m_csContext);
    XRenderContext existing;
    if (hWnd == nullptr || !m_mapWindows.Lookup(hWnd, existing))
        return nullptr;
    return &m_mapWindows[hWnd];
}

bool XRenderTarget::CopyContext(HWND hWnd, XRenderContext& out) const
{
    XLock lock(&m_csContext);
    return hWnd != nullptr && m_mapWindows.Lookup(hWnd, out);
}

bool XRenderTarget::SharesObjectsWith(const XRenderContext& context)
{
    if (context.m_hRC == nullptr)
        return false;
    std::scoped_lock lock(LiveContextLock());
    for (const auto& [hRC, nGroup] : LiveContexts()) {
        // A number names one share group for the process's life; a handle
        // alone may be a new context at a freed one's address.
        if (context.m_nShareGroup != 0 ? nGroup == context.m_nShareGroup : hRC == context.m_hRC)
            return true;
    }
    return false;
}

int XRenderTarget::GetWindowCount() const
{
    XLock lock(&m_csContext);
    return m_mapWindows.GetCount();
}

void XRenderTarget::RemoveEntry(HWND hWnd)
{
    XRenderContext existing;
    if (!m_mapWindows.Lookup(hWnd, existing))
        return;
    XRenderContext* pStored = &m_mapWindows[hWnd];
    const bool bShared = m_pShared == pStored;
    if (m_pCurrent == pStored) {
        // Nobody can hold a context that no longer exists.
        m_pCurrent = nullptr;
        m_owner = std::thread::id();
        m_bReleased = true;
        m_bReleaseRequest = false;
    }
    m_mapWindows.RemoveKey(hWnd);
    if (!bShared)
        return;
    m_pShared = nullptr;
    POSITION pos = m_mapWindows.GetStartPosition();
    if (pos != nullptr) {
        HWND hKey = nullptr;
        XRenderContext value;
        m_mapWindows.GetNextAssoc(pos, hKey, value);
        m_pShared = &m_mapWindows[hKey];
    }
}

bool XRenderTarget::DestroyContext(XRenderContext* pContext)
{
    if (pContext == nullptr)
        return false;
    XLock lock(&m_csContext);
    // The caller's record may be the stored one: keep what is needed first.
    const HWND hWnd = pContext->m_hWnd;
    XRenderContext stored;
    if (!m_mapWindows.Lookup(hWnd, stored))
        return false;
    if (stored.m_hRC != nullptr && !Platform::DeleteGLContext(stored.m_hRC))
        return false;  // current on another thread: it stays until that thread lets go
    if (stored.m_hRC != nullptr)
        NoteDeleted(stored.m_hRC);
    RemoveEntry(hWnd);
    return true;
}

bool XRenderTarget::DestroyWindowContext(HWND hWnd)
{
    XLock lock(&m_csContext);
    XRenderContext* p = GetContext(hWnd);
    return p != nullptr && DestroyContext(p);
}

bool XRenderTarget::BuildContext(XRenderContext* pContext)
{
    if (pContext == nullptr)
        return false;
    XLock lock(&m_csContext);
    if (pContext->m_hRC == nullptr) {
        if (Platform::CountStereoGLConfigs() == 0)
            Xfn::WriteLog(Xfn::kLogProgress, kLogFile, kNoStereoLine, kBuildContextFunction, "Not Support STEREO Monitor");
        // GLX shares objects only when a context is created, so the share is
        // given here rather than added afterwards.
        const HGLRC hShare = m_pShared != nullptr ? m_pShared->m_hRC : nullptr;
        pContext->m_hRC = Platform::CreateGLContext(pContext->m_hWnd, hShare);
        if (pContext->m_hRC == nullptr)
            return false;
        // Numbers are unique in the process, whichever target gives them.
        static std::atomic<uint64_t> s_nLastShareGroup{0};
        pContext->m_nShareGroup = hShare != nullptr ? m_pShared->m_nShareGroup : ++s_nLastShareGroup;
        NoteBuilt(pContext->m_hRC, pContext->m_nShareGroup);
    }
    if (m_pShared == nullptr) {
        // Only a stored entry can be the shared one: the pointer outlives the call.
        m_pShared = GetContext(pContext->m_hWnd);
        if (m_pShared != nullptr && m_pShared->m_hRC != pContext->m_hRC)
            m_pShared = nullptr;
    }
    return true;
}

int XRenderTarget::GetRenderEngineCount() const
{
    XLock lock(&m_csEngine);
    return m_arrEngines.GetSize();
}

// --- Start-up and the render thread -------------------------------------------

bool XRenderTarget::Initialize()
{
    XLock initLock(&m_csInit);
    if (m_bInitialized.load())
        return true;
    {
        XLock lock(&m_csContext);
        m_nGraphicMode = kGraphicModeOpenGL;
        m_owner = std::this_thread::get_id();
        m_pCurrent = nullptr;
        m_fClearColor[0] = m_fClearColor[1] = m_fClearColor[2] = 0.0f;
        m_fClearColor[3] = 1.0f;
        m_dClearDepth = 1.0;
        m_bReleased = true;
        m_bReleaseRequest = false;
        m_dwFlags.store(0);
        POSITION pos = m_mapWindows.GetStartPosition();
        while (pos != nullptr) {
            HWND hWnd = nullptr;
            XRenderContext value;
            m_mapWindows.GetNextAssoc(pos, hWnd, value);
            BuildContext(&m_mapWindows[hWnd]);
        }
    }
    if (!Create(true, 0))
        return false;
    // Under the engine lock, so that an engine added meanwhile either sees the
    // flag or is seen here: the thread is woken exactly when engines exist.
    XLock engineLock(&m_csEngine);
    if (!m_arrEngines.IsEmpty())
        WakeRenderThread();
    m_bInitialized.store(true);
    return true;
}

void XRenderTarget::WakeRenderThread()
{
    m_bRunPending.store(true);
    if (!Run())
        m_bRunPending.store(false);
}

XRenderTarget::eAdd XRenderTarget::InsertEngine(XRenderEngine* pEngine)
{
    XLock lock(&m_csEngine);
    for (int i = 0; i < m_arrEngines.GetSize(); ++i)
        if (m_arrEngines[i] == pEngine)
            return eAdd::Duplicate;
    if (m_arrEngines.Add(pEngine) < 0)
        return eAdd::Failed;
    if (m_arrEngines.GetSize() == 1 && m_bInitialized.load() && IsValid())
        WakeRenderThread();
    Xfn::WriteLog(Xfn::kLogProgress, kLogFile, kAddEngineLine, kAddEngineFunction, "New RenderEngine Added.");
    return eAdd::Added;
}

bool XRenderTarget::AddRenderEngine(XRenderEngine* pEngine)
{
    return pEngine != nullptr && InsertEngine(pEngine) == eAdd::Added;
}

bool XRenderTarget::AddRenderEngine(std::unique_ptr<XRenderEngine> pEngine)
{
    if (!pEngine)
        return false;
    const eAdd result = InsertEngine(pEngine.get());
    // Added or already listed: the list owns it. Failed: it dies here.
    if (result != eAdd::Failed)
        (void)pEngine.release();
    return result == eAdd::Added;
}

bool XRenderTarget::CreateTexture(tagXTexture* pTexture)
{
    if (!XgrUploadTexture(pTexture))
        return false;
    XRenderContext current;
    {
        std::scoped_lock lock(m_csContext);
        if (m_pCurrent == nullptr || m_pCurrent->m_hRC == nullptr)
            return true;
        current = *m_pCurrent;
    }
    // Other threads read the copy (the manager's stale test): it is published
    // under the records' own lock, outside the context lock.
    XgrSetTextureContext(pTexture, &current);
    return true;
}

bool XRenderTarget::ReleaseTexture(tagXTexture* pTexture)
{
    return XgrReleaseTexture(pTexture);
}

bool XRenderTarget::RemoveRenderEngine(XRenderEngine* pEngine)
{
    if (pEngine == nullptr)
        return false;
    bool bFound = false;
    {
        XLock lock(&m_csEngine);
        for (int i = 0; i < m_arrEngines.GetSize();) {
            if (m_arrEngines[i] == pEngine) {
                m_arrPending.Add(pEngine);
                m_arrEngines.RemoveAt(i);
                bFound = true;
            } else {
                ++i;
            }
        }
    }
    // From inside a cycle the removal runs when the cycle's frames are done;
    // waiting here would wait for ourselves.
    if (IsRenderThread())
        return bFound;
    for (;;) {
        {
            XLock lock(&m_csEngine);
            if (m_arrPending.IsEmpty())
                break;
        }
        bool bBusy = false;
        {
            XLock lock(&m_lock);
            bBusy = m_bBusy;
        }
        if (bBusy || (IsValid() && m_bRunPending.load())) {
            std::this_thread::sleep_for(kRetryPause);
            continue;
        }
        // No render thread runs: finish the removals here, without rendering.
        XLock lock(&m_csEngine);
        ClearAndDelete(m_arrPending);
    }
    return bFound;
}

void XRenderTarget::ClearAndDelete(XArray<XRenderEngine*>& list)
{
    for (int i = 0; i < list.GetSize(); ++i) {
        XRenderEngine* p = list[i];
        if (p == nullptr)
            continue;
        Guarded("XRenderEngine::Clear", [p] { p->Clear(); });
        Guarded("XRenderEngine destructor", [p] { delete p; });
    }
    list.RemoveAll();
}

void XRenderTarget::Process()
{
    m_bRunPending.store(false);
    // The pause between cycles is 1 ms; the default timer slack would add a
    // twentieth to every one of them.
    (void)Platform::SetCurrentThreadPreciseSleep();
    while (!IsStopRequested()) {
        {
            XLock lock(&m_csEngine);
            for (int i = 0; i < m_arrEngines.GetSize(); ++i) {
                XRenderEngine* p = m_arrEngines[i];
                if (p != nullptr)
                    Guarded("XRenderEngine::RenderFrame", [p] { p->RenderFrame(); });
            }
            if (!m_arrPending.IsEmpty())
                ClearAndDelete(m_arrPending);
            // Still under the lock: an engine added after this check wakes a
            // new run instead of being torn down with this one.
            if (m_arrEngines.IsEmpty()) {
                TearDown();
                return;
            }
        }
        std::this_thread::sleep_for(kCyclePause);
    }
    TearDown();
}

void XRenderTarget::TearDown()
{
    XLock engineLock(&m_csEngine);
    ClearAndDelete(m_arrPending);
    ClearAndDelete(m_arrEngines);
    if (m_nGraphicMode != kGraphicModeOpenGL)
        return;
    XLock lock(&m_csContext);
    POSITION pos = m_mapWindows.GetStartPosition();
    XArray<HWND> arrGone;
    while (pos != nullptr) {
        HWND hWnd = nullptr;
        XRenderContext value;
        m_mapWindows.GetNextAssoc(pos, hWnd, value);
        // A context still current on another thread cannot be deleted; its
        // entry stays so that a later DestroyContext can.
        if (value.m_hRC == nullptr || Platform::DeleteGLContext(value.m_hRC)) {
            if (value.m_hRC != nullptr)
                NoteDeleted(value.m_hRC);
            arrGone.Add(hWnd);
        }
    }
    for (int i = 0; i < arrGone.GetSize(); ++i)
        RemoveEntry(arrGone[i]);
}

// --- Context hand-over ---------------------------------------------------------

bool XRenderTarget::BindContext(XRenderContext* pContext, std::thread::id caller)
{
    if (pContext->m_hRC == nullptr && !BuildContext(pContext))
        return false;
    if (!Platform::MakeGLCurrent(pContext->m_hWnd, pContext->m_hRC))
        return false;
    m_owner = caller;
    m_pCurrent = pContext;
    m_bReleased = false;
    // Waiters ask again on every attempt; the request they made is answered.
    m_bReleaseRequest = false;
    return true;
}

XRenderTarget::eTry XRenderTarget::TryMakeCurrent(HWND hWnd, bool bMake, std::thread::id caller)
{
    XLock lock(&m_csContext);
    XRenderContext* pContext = GetContext(hWnd);
    if (pContext == nullptr)
        return eTry::Gone;
    if (!bMake) {
        if (m_owner != std::thread::id() && !Platform::ReleaseGLCurrent())
            return eTry::Failed;
        m_owner = std::thread::id();
        m_pCurrent = nullptr;
        m_bReleased = true;
        m_bReleaseRequest = false;
        return eTry::Succeeded;
    }
    if (!Platform::IsWindow(hWnd)) {
        // The window died while registered: drop it instead of waiting on it.
        DestroyContext(pContext);
        return eTry::Gone;
    }
    if (m_owner == caller && m_pCurrent == pContext) {
        if (m_bReleaseRequest) {
            // Another thread waits: give the context up for now.
            if (!m_bReleased && Platform::ReleaseGLCurrent())
                m_bReleased = true;
            return eTry::Failed;
        }
        if (m_bReleased)
            return BindContext(pContext, caller) ? eTry::Succeeded : eTry::Failed;
        return eTry::Succeeded;
    }
    if (!m_bReleased && m_pCurrent == pContext) {
        m_bReleaseRequest = true;
        return eTry::Failed;
    }
    if (m_owner == caller)
        Platform::ReleaseGLCurrent();
    return BindContext(pContext, caller) ? eTry::Succeeded : eTry::Failed;
}

bool XRenderTarget::MakeCurrent(HWND hWnd, bool bMake)
{
    if (m_nGraphicMode != kGraphicModeOpenGL)
        return false;
    const std::thread::id caller = std::this_thread::get_id();
    const int64_t nStart = Xfn::GetHighResolutionTime();
    for (;;) {
        const eTry result = TryMakeCurrent(hWnd, bMake, caller);
        if (result == eTry::Gone)
            return false;
        if (result == eTry::Succeeded)
            break;
        if (Xfn::GetHighResolutionTime() - nStart > kHandOverTimeoutMs)
            return false;
        std::this_thread::sleep_for(kRetryPause);
    }
    if (bMake)
        std::call_once(s_glLoaderOnce, InitializeGLLoader);
    return true;
}

bool XRenderTarget::SwapBuffers()
{
    HWND hDrawable = nullptr;
    {
        XLock lock(&m_csContext);
        if (m_pCurrent == nullptr)
            return false;
        hDrawable = m_pCurrent->m_hDC;
    }
    if (m_nGraphicMode != kGraphicModeOpenGL)
        return true;
    return Platform::SwapGLBuffers(hDrawable);
}

XRenderContext* XRenderTarget::GetCurrentContext()
{
    XLock lock(&m_csContext);
    return m_pCurrent;
}

XRenderContext* XRenderTarget::GetSharedContext()
{
    XLock lock(&m_csContext);
    return m_pShared;
}

}  // namespace Veltrane::QOV::GR
