#pragma once
// tagQOVGlobal: the one record every module of the process shares through the
// registry library, and the Xfn functions that build, tear down and read it.

#include "foundation/QOVDefs.h"
#include "foundation/XLock.h"
#include "foundation/XMap.h"
#include "foundation/XString.h"

#include <cstdint>

namespace Veltrane::QOV {

class XMemStream;

// Remote-file hooks, filled by a component outside this library to serve
// "trnq://" paths. `handle` is what the open hook returned; `pError` is an
// optional error-text output.
using PFN_REMOTE_OPEN = void* (*)(XString path, XString mode, XString* pError);
using PFN_REMOTE_CLOSE = bool (*)(void* handle, XString* pError);
using PFN_REMOTE_SEEK = bool (*)(void* handle, int64_t offset, int origin, XString* pError);
using PFN_REMOTE_GETLENGTH = uint64_t (*)(void* handle, XString* pError);
using PFN_REMOTE_READ = bool (*)(void* buffer, int elementSize, uint32_t count, void* handle, XString* pError);
using PFN_REMOTE_WRITE = bool (*)(const void* buffer, int elementSize, uint32_t count, void* handle,
                                  XString* pError);
using PFN_REMOTE_GETPOSITION = uint64_t (*)(void* handle, XString* pError);
using PFN_CONFIRM = bool (*)(XString text, XString caption);
using PFN_REMOTE_REMOVE = bool (*)(XString path, XString* pError);
using PFN_REMOTE_READALL = bool (*)(XString path, XMemStream* pStream, XString* pError, int chunkSize,
                                    int reserved1, int reserved2);
using PFN_REMOTE_SPARE = void* (*)();

/// A module's cleanup, called by Xfn::Uninitialize.
using PFN_SHUTDOWN = void (*)();
/// The log driver's "__Log" entry: level, source file, line, function, message.
using PFN_LOG = bool (*)(int* pLevel, XString* pFile, int* pLine, XString* pFunction, XString* pMessage);
/// The log driver's "__Destory" entry.
using PFN_LOGDESTROY = void (*)();

/// Shutdown slots of the modules of this system.
enum eShutdownSlot {
    QOV_SHUTDOWN_EPOT = 0,
    QOV_SHUTDOWN_CC = 1,
    QOV_SHUTDOWN_DFS = 4,
    QOV_SHUTDOWN_GR = 6,
    QOV_SHUTDOWN_SLOTS = 10,
};

/// The process-wide record. Field order is shared by every module that reads
/// it through the registry: append, never reorder.
struct tagQOVGlobal {
    XString m_strResourcePath;   ///< home + "Resource", no trailing separator
    XString m_strTempPath;       ///< home + "Temp", no trailing separator
    XString m_strConfigPath;     ///< home + "Config", no trailing separator
    XString m_strModulePath;     ///< the host executable's folder, trailing separator
    XMap<XString, void*> m_mapRuntimeClass;  ///< class name to owned XRuntimeClass

    PFN_REMOTE_OPEN m_pfnRemoteOpen;
    PFN_REMOTE_CLOSE m_pfnRemoteClose;
    PFN_REMOTE_SEEK m_pfnRemoteSeek;
    PFN_REMOTE_GETLENGTH m_pfnRemoteGetLength;
    PFN_REMOTE_SPARE m_pfnRemoteSpare4;
    PFN_REMOTE_READ m_pfnRemoteRead;
    PFN_REMOTE_WRITE m_pfnRemoteWrite;
    PFN_REMOTE_GETPOSITION m_pfnRemoteGetPosition;
    PFN_REMOTE_REMOVE m_pfnRemoteRemove;
    PFN_REMOTE_SPARE m_pfnRemoteSpare9;
    PFN_REMOTE_READALL m_pfnRemoteReadAll;
    PFN_REMOTE_SPARE m_pfnRemoteSpare11;
    PFN_REMOTE_SPARE m_pfnRemoteSpare12;

    PFN_SHUTDOWN m_pfnShutdown[QOV_SHUTDOWN_SLOTS];

    PFN_LOG m_pfnLog;
    PFN_LOGDESTROY m_pfnLogDestroy;
    void* m_hLogDriver;
    // Fields added after this line are not part of the shared layout of older modules.

    /// Serialises the class map's lookup-or-insert (first uses of a class
    /// happen on several threads) and the issue of temporary file names.
    XCriticalSection m_csRecord;
    int64_t m_nTempNameTime;    ///< UTC milliseconds of the last temporary name
    uint32_t m_nTempNameSerial; ///< names already issued for that millisecond
    /// A host's yes/no question (text, caption): true for "Yes"; null: "No".
    PFN_CONFIRM m_pfnConfirm;
};

namespace Xfn {

/// The published record, built on first use; null when the registry library
/// is unavailable or incomplete (each call then tries again). Once a record
/// is published this is lock-free; building it takes this library's own lock,
/// so concurrent first uses within one library build one record.
QOV_API tagQOVGlobal* GetGlobal();
/// Builds and publishes a fresh record (called by GetGlobal), tearing down a
/// published one first; always true. Home: QOV_HOME, else VELTRANEQOV_1_1,
/// accepted when it holds "Config/QOVConfiguration.xml", else the parent of
/// the executable's folder. Loads the log writer beside the executable.
QOV_API bool Initialize();
/// Tears the record down: class records, shutdown hooks in the slot order
/// 3, 2, 7, 9, 4, 5, 8, 6, 1, 0 (the record stays published while they run),
/// the log writer, the record, the registry binding. Harmless without a
/// record, and when a shutdown hook calls it again. Not while other threads
/// use the record.
QOV_API void Uninitialize();

/// Log level of a failure record.
inline constexpr int kLogFailure = 0;
/// Log level of a progress record.
inline constexpr int kLogProgress = 1;

/// Hands one record (level kLogFailure or kLogProgress; the caller's relative
/// source path, line and qualified function) to the log writer on the
/// caller's thread and returns its result; false without a record or "__Log".
QOV_API bool WriteLog(int nLevel, XString strFile, int nLine, XString strFunction, XString strMessage);
/// The same with the message "ID : %5d, Name : %s\t %s".
QOV_API bool WriteLog(int nLevel, XString strFile, int nLine, XString strFunction, int nID, XString strName,
                      XString strText);

/// The temporary folder followed by a separator, created on disk (a folder
/// stored with a trailing separator comes back with a doubled one); "" without
/// a record or when the folder is empty.
QOV_API XString GetTemporaryPath();
/// Stores the folder unchanged; nothing without a record. Set folders before
/// other threads read them.
QOV_API void SetTemporaryPath(XString strPath);
/// The resource folder with exactly one trailing separator, so callers append
/// file names directly; "" without a record or when the folder is empty.
QOV_API XString GetResourcePath();
/// Stores the folder unchanged; nothing without a record.
QOV_API void SetResourcePath(XString strPath);
/// The configuration folder as stored; "" without a record.
QOV_API XString GetConfigPath();
/// Stores the folder unchanged; nothing without a record.
QOV_API void SetConfigPath(XString strPath);
/// temporary folder + prefix + "%02d%02d%02d%02d%03d.tmp" (day, hour, minute,
/// second, milliseconds, UTC); the current folder when there is no temporary
/// folder. Never the same name twice in one process: a name already issued for
/// that millisecond, or one whose file exists, gets "_<n>" before ".tmp". The
/// file is not created: creators open it exclusively and retry on a clash.
QOV_API XString GetTemporaryFileName(XString strPrefix);

/// The clock of GetTemporaryFileName: milliseconds since 1970-01-01 00:00:00 UTC.
using PFN_XUTCCLOCK = int64_t (*)();
/// Replaces that clock (tests fix the time with it); null restores the system
/// clock. Returns the clock in force before. Set it before other threads ask
/// for names.
QOV_API PFN_XUTCCLOCK SetUtcClock(PFN_XUTCCLOCK pfnClock) noexcept;

}  // namespace Xfn
}  // namespace Veltrane::QOV
