/*
 * Keeps the process-wide table of driver functions, from creation to shutdown. GetQOVccGlobal
 * returns the table in the registry slot and, if there is none, has InitQOVccGlobal create, load
 * and publish one under a lock. ReleaseQOVccGlobal, installed as the shutdown hook, unloads and
 * frees it. A failed load still publishes an empty table, so m_bLoaded tells whether the entries
 * can be called.
 */
#include "coordref/XQOVccGlobal.h"

#include "foundation/XGlobal.h"
#include "foundation/XProcHub.h"
#include "platform/PlatformLibrary.h"

#include <mutex>
#include <new>

namespace Veltrane::QOV::CC {

namespace {

// Guards the first creation: concurrent first callers get one table.
std::mutex g_createLock;

QOVccGlobal* Published()
{
    LoadProcHubLibrary();
    return static_cast<QOVccGlobal*>(GetGlobalCC());
}

}  // namespace

void QOVccGlobal::Clear() noexcept
{
    m_hModule = nullptr;  // the library stays mapped until the process ends
#define QOVCC_CLEAR(result, name, params) name = nullptr;
    QOVCC_ALL_ENTRIES(QOVCC_CLEAR)
#undef QOVCC_CLEAR
    m_bLoaded = false;
}

bool QOVccGlobal::LoadDriver(XString* pError)
{
    if (m_bLoaded) {
        *pError = "QOVccHandle had been Initialized";
        return false;
    }
    Clear();
    tagQOVGlobal* pQOV = Xfn::GetGlobal();
    if (pQOV == nullptr) {
        *pError = "Error : Can't get QOVGlobal";
        return false;
    }
    const XString path = pQOV->m_strModulePath + kQOVccDriverFolder + kQOVccDriverFile;
    void* hModule = Platform::LoadLibraryPath(path.c_str());
    if (hModule == nullptr)
        return false;
    m_hModule = hModule;
    bool complete = true;
// Each entry is looked up under its own member name, so the names in the entry list must match the
// driver's exports. After the first miss the remaining lookups are skipped.
#define QOVCC_BIND(result, name, params)                                                \
    if (complete) {                                                                     \
        name = Platform::GetLibraryEntry<PFN_##name>(hModule, #name);                   \
        complete = name != nullptr;                                                     \
    }
    QOVCC_ALL_ENTRIES(QOVCC_BIND)
#undef QOVCC_BIND
    if (!complete) {
        // Drops the entries bound before the miss, so no caller finds a half-filled table.
        Clear();
        return false;
    }
    eQOVccHandleInitialize(pQOV->m_strResourcePath, pError);
    m_bLoaded = true;
    return true;
}

void QOVccGlobal::UnloadDriver()
{
    if (!m_bLoaded)
        return;
    // Has to run before Clear, which nulls this very entry.
    eQOVccHandleUnInitialize();
    Clear();
}

bool InitQOVccGlobal(XString* pError)
{
    tagQOVGlobal* pQOV = Xfn::GetGlobal();
    if (pQOV == nullptr) {
        *pError = "Failed to get QOVGlobal";
        return false;
    }
    pQOV->m_pfnShutdown[QOV_SHUTDOWN_CC] = &ReleaseQOVccGlobal;
    QOVccGlobal* pGlobal = new (std::nothrow) QOVccGlobal();
    if (pGlobal == nullptr) {
        *pError = "Failed to new QOVccGlobal";
        return false;
    }
    pGlobal->LoadDriver(pError);  // an empty table is published too
    LoadProcHubLibrary();
    SetGlobalCC(pGlobal);
    return true;
}

QOVccGlobal* GetQOVccGlobal()
{
    if (QOVccGlobal* pGlobal = Published())
        return pGlobal;
    std::scoped_lock lock(g_createLock);
    // Checked again because another thread may have published a table while this one waited for
    // the lock.
    if (QOVccGlobal* pGlobal = Published())
        return pGlobal;
    XString error;
    // The error text is dropped here; callers see a failed load only through the table's state.
    InitQOVccGlobal(&error);
    return Published();
}

void DeleteQOVccGlobal(QOVccGlobal* pGlobal)
{
    if (pGlobal == nullptr)
        return;
    pGlobal->UnloadDriver();
    delete pGlobal;
}

void ReleaseQOVccGlobal()
{
    if (QOVccGlobal* pGlobal = Published()) {
        DeleteQOVccGlobal(pGlobal);
        SetGlobalCC(nullptr);
    }
    if (tagQOVGlobal* pQOV = Xfn::GetGlobal())
        pQOV->m_pfnShutdown[QOV_SHUTDOWN_CC] = nullptr;
}

}  // namespace Veltrane::QOV::CC
