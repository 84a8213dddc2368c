#pragma once
// DFS::XdfsDriverManager: the data-service plug-ins of the process, loaded
// from the folder "DFSDrivers/" beside the executable, and the choice of the
// plug-in that opens a given file.

#include "Source/QOVdfs/XKLIProviderBase.h"
#include "Source/QOVdfs/XdfsDriver.h"
#include "foundation/QOVDefs.h"
#include "foundation/XArray.h"
#include "foundation/XString.h"

namespace Veltrane::QOV::DFS {

/// The plug-in folder below the executable's folder.
inline constexpr char kXdfsDriverFolder[] = "DFSDrivers/";

/// Owns its drivers, in load order. Takes no lock: it is built while the
/// data-service global is made and then only read (the provider group asks it
/// under its own lock). Reports failures through an error text; never throws.
class QOV_API XdfsDriverManager {
public:
    XdfsDriverManager() = default;
    /// RemoveAll.
    virtual ~XdfsDriverManager();
    XdfsDriverManager(const XdfsDriverManager&) = delete;
    XdfsDriverManager& operator=(const XdfsDriverManager&) = delete;

    /// Loads every entry of the plug-in folder whose name ends in ".so", in
    /// byte order of the names; names starting with "." and folders are
    /// skipped. Each failed load appends "Error : Can't load XRSFileDriver :
    /// <name> \n" to `strError`. True also for a missing or empty folder;
    /// false, with "Error : Can't get QOVGlobal", without the process record.
    bool LoadDrivers(XString& strError);
    /// Loads the plug-in at `strPath` and appends it; false when it does not load.
    bool LoadDriver(XString strPath);
    /// Deletes (and so unloads) every driver; true.
    bool RemoveAll();
    /// Whether a driver accepts the path lower-cased (ASCII letters only).
    bool IsImportSupported(XString strPath);
    /// A new provider, owned by the caller, from the first driver with a KLI
    /// entry that accepts the path as given; null with the error text set
    /// when none does (a driver's own null result comes back without one).
    XKLIProviderBase* OpenKLIProvider(XString strPath, XString& strError);
    /// The same with the drivers' KLE entry.
    XKLEProviderBase* OpenKLEProvider(XString strPath, XString& strError);

    int GetDriverCount() const noexcept { return m_drivers.GetSize(); }
    /// Driver `nIndex` in load order, or null outside 0..count-1.
    XdfsDriver* GetDriver(int nIndex) const noexcept;

private:
    /// The driver chosen for the path by the entry `pick` (null: none).
    template <class Pick>
    XdfsDriver* Choose(XString strPath, XString& strError, Pick pick);

    XArray<XdfsDriver*> m_drivers;
};

}  // namespace Veltrane::QOV::DFS
