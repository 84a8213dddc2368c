#include "Source/QOVdfs/XdfsGlobal.h"

#include "Source/QOVdfs/XTextureCacher.h"
#include "foundation/XGlobal.h"
#include "foundation/XProcHub.h"

#include <mutex>
#include <new>

namespace Veltrane::QOV::DFS {

namespace {

constexpr char kErrNoGlobal[] = "Failed to get QOVGlobal";
constexpr char kErrNoMemory[] = "Failed to new XdfsGlobal";
constexpr char kLogSource[] = "Source/QOVdfs/QOVdfs";
constexpr int kLogLine = 26;
constexpr char kLogFunction[] = "Veltrane::QOV::DFS::Xdfs::Initialize";

// Guards making, publishing and releasing the global: concurrent first
// callers get one global and one plug-in scan. Taken after the process
// record's lock, never before it. Re-entrant, so that a plug-in's
// initialiser asking for the global cannot deadlock.
std::recursive_mutex g_lock;

XdfsGlobal* Published()
{
    LoadProcHubLibrary();
    return static_cast<XdfsGlobal*>(GetGlobalDFS());
}

}  // namespace

XdfsGlobal::~XdfsGlobal() { delete m_pManager; }

bool XdfsGlobal::LoadDrivers(XString& strError)
{
    delete m_pManager;
    m_pManager = new (std::nothrow) XdfsDriverManager;
    if (m_pManager != nullptr && !m_pManager->LoadDrivers(strError)) {
        delete m_pManager;
        m_pManager = nullptr;
    }
    return true;
}

bool Xdfs::Initialize(XString& strError)
{
    // The process record first, outside this library's lock: its teardown
    // holds the record's lock while it calls the release hook below.
    tagQOVGlobal* pQOV = Xfn::GetGlobal();
    if (pQOV == nullptr) {
        strError = kErrNoGlobal;
        Xfn::WriteLog(Xfn::kLogFailure, kLogSource, kLogLine, kLogFunction, strError);
        return false;
    }
    std::scoped_lock lock(g_lock);
    if (Published() != nullptr)
        return true;  // one global per process; a second would be leaked
    pQOV->m_pfnShutdown[QOV_SHUTDOWN_DFS] = &XdfsReleaseGlobal;
    XdfsGlobal* pGlobal = new (std::nothrow) XdfsGlobal;
    if (pGlobal == nullptr) {
        strError = kErrNoMemory;
        return false;
    }
    pGlobal->LoadDrivers(strError);
    SetGlobalDFS(pGlobal);
    return true;
}

XdfsGlobal* XdfsGetGlobal()
{
    if (XdfsGlobal* pGlobal = Published())
        return pGlobal;
    XString scratch;
    Xdfs::Initialize(scratch);  // makes one only when none is published yet
    return Published();
}

void XdfsReleaseGlobal()
{
    {
        std::scoped_lock lock(g_lock);
        if (XdfsGlobal* pGlobal = Published()) {
            SetGlobalDFS(nullptr);
            delete pGlobal;
        }
        // Only an existing record: asking Xfn::GetGlobal here would build one.
        if (auto* pQOV = static_cast<tagQOVGlobal*>(GetGlobalQOV()))
            pQOV->m_pfnShutdown[QOV_SHUTDOWN_DFS] = nullptr;
    }
    // The cacher writes tiles of the data services: it ends with them.
    XTextureCacher::Shutdown();
}

}  // namespace Veltrane::QOV::DFS
