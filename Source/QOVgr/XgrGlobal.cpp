#include "Source/QOVgr/XgrGlobal.h"

#include "Source/QOVgr/X3DModelResourceManager.h"
#include "Source/QOVgr/XRenderTarget.h"
#include "Source/QOVgr/XTextPrinterResourceManager.h"
#include "Source/QOVgr/XTextureResourceManager.h"
#include "Source/QOVgr/XgrConfig.h"
#include "foundation/XGlobal.h"
#include "foundation/XProcHub.h"

#include <mutex>
#include <new>

namespace Veltrane::QOV::GR {
namespace {

// Serialises the building and the tearing down of the record within this
// library, so that two first calls never build two records. (The registry
// offers only get and set, so another library of the process that carries
// this module has a guard of its own.)
std::mutex s_globalMutex;

// Module statics, in the order the module creates them.
XCriticalSection s_csRelease;
XArray<tagXTexture*> s_arrRelease;
XCriticalSection s_csFree;
XArray<tagXTexture*> s_arrFree;

QOVgrGlobal* Published()
{
    return static_cast<QOVgrGlobal*>(GetGlobalGR());
}

}  // namespace

void tagXgrStatistics::SetCounter(int i, int32_t nValue) noexcept
{
    if (i < 0 || i >= kCounters)
        return;
    m_counters[i].nValue = nValue;
    if (nValue > m_counters[i].nPeak)
        m_counters[i].nPeak = nValue;
}

QOVgrGlobal::QOVgrGlobal()
    : m_pConfig(new (std::nothrow) XgrConfig),
      m_pRenderTarget(new (std::nothrow) XRenderTarget),
      m_p3DModelManager(new (std::nothrow) X3DModelResourceManager),
      m_pTextureManager(new (std::nothrow) XTextureResourceManager),
      m_pTextPrinterManager(new (std::nothrow) XTextPrinterResourceManager),
      m_pStatistics(new (std::nothrow) tagXgrStatistics)
{
}

QOVgrGlobal::~QOVgrGlobal()
{
    // The render target goes first: its thread's teardown clears the engines,
    // which may still use the rest of the record.
    delete m_pRenderTarget;
    m_pRenderTarget = nullptr;
    delete m_p3DModelManager;  // its models go before the plug-ins that made them
    m_p3DModelManager = nullptr;
    delete m_pTextureManager;
    m_pTextureManager = nullptr;
    delete m_pTextPrinterManager;
    m_pTextPrinterManager = nullptr;
    delete m_pConfig;
    m_pConfig = nullptr;
    delete m_pStatistics;
    m_pStatistics = nullptr;
}

double QOVgrGlobal::GetTerrainHeight(double a, double b) const
{
    return m_pfnTerrainHeight != nullptr ? m_pfnTerrainHeight(a, b) : kNoTerrainHeight;
}

bool XgrCreateGlobal(XString& strError)
{
    tagQOVGlobal* pFoundation = Xfn::GetGlobal();
    if (pFoundation == nullptr) {
        strError = "Failed to get QOVGlobal";
        return false;
    }
    pFoundation->m_pfnShutdown[QOV_SHUTDOWN_GR] = &XgrShutdown;
    auto* pGlobal = new (std::nothrow) QOVgrGlobal;
    if (pGlobal == nullptr) {
        strError = "Failed to new QOVGlobal";
        return false;
    }
    if (!LoadProcHubLibrary()) {
        // Nobody could ever reach an unpublished record: do not keep it.
        delete pGlobal;
        strError = "Failed to publish QOVgrGlobal";
        return false;
    }
    SetGlobalGR(pGlobal);
    return true;
}

QOVgrGlobal* XgrGetGlobal()
{
    LoadProcHubLibrary();
    if (QOVgrGlobal* p = Published())
        return p;
    // The foundation record first, outside our lock: Xfn::Uninitialize holds
    // the foundation's lock while it runs our shutdown hook, which takes ours,
    // so ours is never held while the foundation's is being taken.
    Xfn::GetGlobal();
    {
        std::lock_guard lock(s_globalMutex);
        if (Published() == nullptr) {
            XString strError;
            XgrCreateGlobal(strError);
        }
    }
    LoadProcHubLibrary();
    return Published();
}

void XgrShutdown()
{
    {
        // Looked up without XgrGetGlobal: shutting down must not build a record.
        std::lock_guard lock(s_globalMutex);
        LoadProcHubLibrary();
        if (QOVgrGlobal* p = Published()) {
            delete p;
            SetGlobalGR(nullptr);
        }
    }
    // Read through the registry, not Xfn::GetGlobal, which would build a
    // foundation record while the foundation is being torn down.
    if (auto* pFoundation = static_cast<tagQOVGlobal*>(GetGlobalQOV()))
        pFoundation->m_pfnShutdown[QOV_SHUTDOWN_GR] = nullptr;
}

XCriticalSection& XgrGetReleaseLock() noexcept { return s_csRelease; }
XArray<tagXTexture*>& XgrGetReleaseList() noexcept { return s_arrRelease; }
XCriticalSection& XgrGetFreeLock() noexcept { return s_csFree; }
XArray<tagXTexture*>& XgrGetFreeList() noexcept { return s_arrFree; }

}  // namespace Veltrane::QOV::GR
