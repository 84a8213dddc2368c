#pragma once
// DFS::XdfsGlobal: the process's data-service record (its driver manager),
// made on first use and shared with every module through the registry
// library's data-service slot; its shutdown hook ends it with the process
// record.

#include "Source/QOVdfs/XdfsDriverManager.h"
#include "foundation/QOVDefs.h"
#include "foundation/XString.h"

namespace Veltrane::QOV::DFS {

class QOV_API XdfsGlobal {
public:
    XdfsGlobal() = default;
    /// Deletes the manager (unloading every plug-in).
    virtual ~XdfsGlobal();
    XdfsGlobal(const XdfsGlobal&) = delete;
    XdfsGlobal& operator=(const XdfsGlobal&) = delete;

    /// Replaces the manager by a new one that scans the plug-in folder; a
    /// manager whose scan fails is deleted and none is kept. Always true.
    bool LoadDrivers(XString& strError);
    /// The manager; null when none could scan.
    XdfsDriverManager* GetDriverManager() const noexcept { return m_pManager; }

    XdfsDriverManager* m_pManager = nullptr;
};

namespace Xdfs {

/// Makes the global, scans the plug-ins and publishes it; installs the
/// data-service shutdown hook. False with "Failed to get QOVGlobal" (also
/// logged) without the process record, or "Failed to new XdfsGlobal". Under
/// this library's lock: with a global already published nothing new is made
/// and the result is true.
QOV_API bool Initialize(XString& strError);

}  // namespace Xdfs

/// The published global, made on the first call (concurrent first callers
/// get one global and one scan); null without the registry library or the
/// process record.
QOV_API XdfsGlobal* XdfsGetGlobal();
/// Shutdown hook: deletes the published global (never makes one), ends the
/// texture cacher, publishes null and clears the hook's slot.
QOV_API void XdfsReleaseGlobal();

}  // namespace Veltrane::QOV::DFS
