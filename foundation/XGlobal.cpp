#include "foundation/XGlobal.h"

#include "foundation/XObject.h"
#include "foundation/XProcHub.h"
#include "foundation/XfnSystem.h"
#include "platform/PlatformLibrary.h"
#include "platform/PlatformSystem.h"
#include "platform/PlatformTime.h"

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <new>
#include <string>

// Referenced by the link options of every program that links the foundation
// archive, so that the process class registry below is always installed.
extern "C" __attribute__((visibility("hidden"))) const int QOV_GlobalRecordAnchor = 1;

namespace Veltrane::QOV {
namespace {

constexpr const char* kLogDriverName = "libXTraceSink.so";
constexpr const char* kConfigProbe = "Config/QOVConfiguration.xml";
// Slots in the order their modules must go: data services before graphics,
// graphics before the conversion drivers, those before the tile factory.
constexpr int kShutdownOrder[QOV_SHUTDOWN_SLOTS] = {3, 2, 7, 9, 4, 5, 8, 6, 1, 0};
// Bound on the "_<n>" suffixes tried when issued names exist on disk.
constexpr uint32_t kMaxTempNameTries = 100000;

// An object made on first use in this module's static storage and never
// destroyed: a teardown at process exit still finds it, and nothing of it is
// left on the heap when the library is unloaded.
template <class T>
T& Immortal()
{
    alignas(T) static unsigned char storage[sizeof(T)];
    static T* const p = new (storage) T;
    return *p;
}

// This module's lock around building and tearing down the record. Re-entrant:
// Initialize tears down a record it finds, and shutdown hooks call back into
// GetGlobal.
XCriticalSection& ModuleLock()
{
    return Immortal<XCriticalSection>();
}

// Set while Uninitialize runs (under ModuleLock): a hook that calls it again
// must not free the record under the running teardown.
bool g_bTearingDown = false;

// Temporary-name state of this module for when there is no process record.
struct tagTempNameState {
    XCriticalSection cs;
    int64_t nTime = INT64_MIN;
    uint32_t nSerial = 0;
};

tagTempNameState& FallbackTempNameState()
{
    return Immortal<tagTempNameState>();
}

int64_t SystemUtcClock()
{
    int64_t nSeconds = 0;
    int32_t nNanoseconds = 0;
    if (!Platform::GetRealTime(nSeconds, nNanoseconds))
        return 0;
    return nSeconds * 1000 + nNanoseconds / 1000000;
}

std::atomic<Xfn::PFN_XUTCCLOCK> g_pfnUtcClock{&SystemUtcClock};

tagQOVGlobal* PublishedRecord()
{
    return static_cast<tagQOVGlobal*>(GetGlobalQOV());
}

bool EndsWithSeparator(const XString& str)
{
    const int n = str.GetLength();
    return n > 0 && (str.GetAt(n - 1) == '/' || str.GetAt(n - 1) == '\\');
}

// Plain deletion of every class record (names are the records' own copies).
void DeleteClassRecords(tagQOVGlobal* pRecord)
{
    XLock lock(&pRecord->m_csRecord);
    XMap<XString, void*>& map = pRecord->m_mapRuntimeClass;
    POSITION pos = map.GetStartPosition();
    while (pos != nullptr) {
        XString strName;
        void* pValue = nullptr;
        map.GetNextAssoc(pos, strName, pValue);
        delete static_cast<XRuntimeClass*>(pValue);
    }
    map.RemoveAll();
}

void FreeLogDriver(tagQOVGlobal* pRecord)
{
    if (pRecord->m_hLogDriver == nullptr)
        return;
    if (pRecord->m_pfnLogDestroy != nullptr)
        pRecord->m_pfnLogDestroy();
    Platform::FreeLibraryHandle(pRecord->m_hLogDriver);
    pRecord->m_pfnLog = nullptr;
    pRecord->m_pfnLogDestroy = nullptr;
    pRecord->m_hLogDriver = nullptr;
}

// The last steps of a teardown: driver, withdrawal, the record itself. Class
// records that shutdown hooks registered after the first sweep go as well.
void DestroyRecord(tagQOVGlobal* pRecord, bool bPublished)
{
    FreeLogDriver(pRecord);
    if (bPublished)
        SetGlobalQOV(nullptr);
    DeleteClassRecords(pRecord);
    delete pRecord;
}

XString ChooseHomeFolder()
{
    XString strHome;
    if (const char* psz = std::getenv("VELTRANEQOV_1_1"))
        strHome = psz;
    if (const char* psz = std::getenv("QOV_HOME"))
        strHome = psz;  // present but empty counts too
    if (strHome.IsEmpty())
        return Xfn::GetModuleParentPath();
    // Always appended, so a value with its own trailing separator doubles it.
    strHome += '/';
    if (!Platform::PathExists((strHome + kConfigProbe).c_str()))
        return Xfn::GetModuleParentPath();
    return strHome;
}

void LoadLogDriver(tagQOVGlobal* pRecord)
{
    if (pRecord->m_strModulePath.IsEmpty())
        return;  // a bare name would send the loader down the linker's search
    const XString strPath = pRecord->m_strModulePath + kLogDriverName;
    if (!Platform::PathExists(strPath.c_str()))
        return;
    Platform::LibraryHandle h = Platform::LoadLibraryPath(strPath.c_str());
    if (h == nullptr)
        return;
    pRecord->m_hLogDriver = h;
    pRecord->m_pfnLog = reinterpret_cast<PFN_LOG>(Platform::GetLibrarySymbol(h, "__Log"));
    pRecord->m_pfnLogDestroy = reinterpret_cast<PFN_LOGDESTROY>(Platform::GetLibrarySymbol(h, "__Destory"));
}

// prefix + day, hour, minute, second, milliseconds (UTC) [+ "_<n>"] + ".tmp".
XString TempFileName(const XString& strFolder, const XString& strPrefix, int64_t nMilliseconds, uint32_t nSerial)
{
    int64_t nSeconds = nMilliseconds / 1000;
    int nMillis = static_cast<int>(nMilliseconds % 1000);
    if (nMillis < 0) {
        nMillis += 1000;
        --nSeconds;
    }
    std::tm utc{};
    if (!Platform::ToUtcTime(nSeconds, utc))
        utc = std::tm{};
    XString strName;
    strName.Format("%02d%02d%02d%02d%03d", utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, nMillis);
    if (nSerial != 0) {
        XString strSerial;
        strSerial.Format("_%u", nSerial);
        strName += strSerial;
    }
    return strFolder + strPrefix + strName + ".tmp";
}

// The process's class registry: the record's class map, every operation
// under the record's lock, so that first uses on several threads (and from
// both libraries) register one record per name.
class XProcessClassRegistry final : public XClassRegistry {
public:
    XRuntimeClass* Lookup(const char* pszClassName) override
    {
        tagQOVGlobal* pRecord = Xfn::GetGlobal();
        if (pRecord == nullptr || pszClassName == nullptr)
            return nullptr;
        const XString strName(pszClassName);
        XLock lock(&pRecord->m_csRecord);
        void* pValue = nullptr;
        return pRecord->m_mapRuntimeClass.Lookup(strName, pValue) ? static_cast<XRuntimeClass*>(pValue) : nullptr;
    }

    bool Insert(XRuntimeClass* pClass) override
    {
        tagQOVGlobal* pRecord = Xfn::GetGlobal();
        if (pRecord == nullptr || pClass == nullptr)
            return false;
        const XString strName(pClass->GetClassName());
        XLock lock(&pRecord->m_csRecord);
        void* pValue = nullptr;
        if (pRecord->m_mapRuntimeClass.Lookup(strName, pValue))
            return false;
        pRecord->m_mapRuntimeClass.SetAt(strName, pClass);
        return true;
    }
};

XProcessClassRegistry g_classRegistry;

XClassRegistry* ProcessClassRegistry()
{
    return Xfn::GetGlobal() != nullptr ? &g_classRegistry : nullptr;
}

struct XInstallClassRegistry {
    XInstallClassRegistry() noexcept { XSetClassRegistryProvider(&ProcessClassRegistry); }
} g_installClassRegistry;

}  // namespace

namespace Xfn {

tagQOVGlobal* GetGlobal()
{
    // Fast path, lock-free once the record is published.
    if (PublishedRecord() != nullptr)
        return PublishedRecord();
    XLock lock(&ModuleLock());
    if (PublishedRecord() == nullptr)
        Initialize();
    return PublishedRecord();
}

bool Initialize()
{
    XLock lock(&ModuleLock());
    LoadProcHubLibrary();
    if (PublishedRecord() != nullptr)
        Uninitialize();

    tagQOVGlobal* pRecord = nullptr;
    try {
        pRecord = new tagQOVGlobal();  // value-initialised: every hook, log and handle field null
        pRecord->m_nTempNameTime = INT64_MIN;
        const XString strHome = ChooseHomeFolder();
        pRecord->m_strResourcePath = strHome + "Resource";
        pRecord->m_strTempPath = strHome + "Temp";
        pRecord->m_strConfigPath = strHome + "Config";
        pRecord->m_strModulePath = GetModulePath();
        LoadLogDriver(pRecord);
    } catch (const std::bad_alloc&) {
        if (pRecord != nullptr)
            DestroyRecord(pRecord, false);
        return true;  // nothing published; GetGlobal reports null
    }

    // Without the registry nobody could find the record: drop it at once, so
    // that repeated attempts keep neither records nor driver loads.
    if (!LoadProcHubLibrary()) {
        DestroyRecord(pRecord, false);
        return true;
    }
    SetGlobalQOV(pRecord);
    return true;
}

void Uninitialize()
{
    XLock lock(&ModuleLock());
    if (g_bTearingDown)
        return;
    LoadProcHubLibrary();
    tagQOVGlobal* pRecord = PublishedRecord();
    if (pRecord == nullptr)
        return;
    g_bTearingDown = true;

    DeleteClassRecords(pRecord);
    // The record stays published while the hooks run: they clear their
    // slots through GetGlobal.
    for (int nSlot : kShutdownOrder) {
        if (PFN_SHUTDOWN pfn = pRecord->m_pfnShutdown[nSlot]) {
            try {
                pfn();
            } catch (...) {
                XTrace("Xfn::Uninitialize: the shutdown hook of slot %d failed.\n", nSlot);
            }
        }
    }
    for (PFN_SHUTDOWN& pfn : pRecord->m_pfnShutdown)
        pfn = nullptr;

    DestroyRecord(pRecord, true);
    FreeProcHubLibrary();
    g_bTearingDown = false;
}

bool WriteLog(int nLevel, XString strFile, int nLine, XString strFunction, XString strMessage)
{
    tagQOVGlobal* pRecord = GetGlobal();
    if (pRecord == nullptr || pRecord->m_pfnLog == nullptr)
        return false;
    return pRecord->m_pfnLog(&nLevel, &strFile, &nLine, &strFunction, &strMessage);
}

bool WriteLog(int nLevel, XString strFile, int nLine, XString strFunction, int nID, XString strName,
              XString strText)
{
    XString strMessage;
    try {
        strMessage.Format("ID : %5d, Name : %s\t %s", nID, strName.c_str(), strText.c_str());
    } catch (const std::bad_alloc&) {
        return false;
    }
    return WriteLog(nLevel, strFile, nLine, strFunction, strMessage);
}

XString GetTemporaryPath()
{
    tagQOVGlobal* pRecord = GetGlobal();
    if (pRecord == nullptr || pRecord->m_strTempPath.IsEmpty())
        return XString();
    // A bare folder name gets its separator too, so that file names are
    // appended inside the folder rather than glued to its name.
    const XString strFolder = pRecord->m_strTempPath + "/";
    (void)CreateDirectory(strFolder);
    return strFolder;
}

void SetTemporaryPath(XString strPath)
{
    if (tagQOVGlobal* pRecord = GetGlobal())
        pRecord->m_strTempPath = strPath;
}

XString GetResourcePath()
{
    tagQOVGlobal* pRecord = GetGlobal();
    if (pRecord == nullptr || pRecord->m_strResourcePath.IsEmpty())
        return XString();
    if (EndsWithSeparator(pRecord->m_strResourcePath))
        return pRecord->m_strResourcePath;
    return pRecord->m_strResourcePath + "/";
}

void SetResourcePath(XString strPath)
{
    if (tagQOVGlobal* pRecord = GetGlobal())
        pRecord->m_strResourcePath = strPath;
}

XString GetConfigPath()
{
    tagQOVGlobal* pRecord = GetGlobal();
    return pRecord != nullptr ? pRecord->m_strConfigPath : XString();
}

void SetConfigPath(XString strPath)
{
    if (tagQOVGlobal* pRecord = GetGlobal())
        pRecord->m_strConfigPath = strPath;
}

XString GetTemporaryFileName(XString strPrefix)
{
    int64_t nNow = g_pfnUtcClock.load(std::memory_order_acquire)();
    XString strFolder = GetTemporaryPath();
    if (strFolder.IsEmpty()) {
        std::string cwd;
        if (Platform::GetCurrentFolder(cwd)) {
            strFolder = cwd.c_str();
            if (!EndsWithSeparator(strFolder))
                strFolder += '/';
        }
    }

    // Names are issued under one lock per process (the record's), so two
    // callers in the same millisecond, or a clock stepping back, still get
    // different names.
    tagQOVGlobal* pRecord = GetGlobal();
    tagTempNameState& fallback = FallbackTempNameState();
    XCriticalSection* pLock = pRecord != nullptr ? &pRecord->m_csRecord : &fallback.cs;
    int64_t& nLastTime = pRecord != nullptr ? pRecord->m_nTempNameTime : fallback.nTime;
    uint32_t& nSerial = pRecord != nullptr ? pRecord->m_nTempNameSerial : fallback.nSerial;

    XLock lock(pLock);
    if (nNow > nLastTime) {
        nLastTime = nNow;
        nSerial = 0;
    } else {
        nNow = nLastTime;
        ++nSerial;
    }
    XString strName = TempFileName(strFolder, strPrefix, nNow, nSerial);
    for (uint32_t nTry = 0; nTry < kMaxTempNameTries && Platform::PathExists(strName.c_str()); ++nTry)
        strName = TempFileName(strFolder, strPrefix, nNow, ++nSerial);
    return strName;
}

PFN_XUTCCLOCK SetUtcClock(PFN_XUTCCLOCK pfnClock) noexcept
{
    return g_pfnUtcClock.exchange(pfnClock != nullptr ? pfnClock : &SystemUtcClock, std::memory_order_acq_rel);
}

}  // namespace Xfn
}  // namespace Veltrane::QOV
