#pragma once
// DFS::XdfsDriver: one data-service plug-in, a shared library that opens data
// of its own formats and hands back tile providers. The library is found by
// the driver manager; its entry points are resolved by name:
//
//   required, in this order: XGetManufacturer, XGetDepenpenceLibary,
//   XGetDescription, XGetImportExtensionList, XGetExportExtensionList,
//   XIsImportSupported, XIsExportSupported, XGetDriverKey;
//   then XOpenKLIProvider and XOpenKLEProvider, at least one of them.
//
// Called forms (C linkage):
//   bool XIsImportSupported(XString path);
//   DFS::XKLIProviderBase* XOpenKLIProvider(XString path);  // new, the caller owns it
//   DFS::XKLEProviderBase* XOpenKLEProvider(XString path);
// A plug-in links the foundation and the provider interface statically; the
// strings it receives and returns live on the process heap, so either side
// may free them. The plug-in folder is trusted like the executable's own.

#include "Source/QOVdfs/XKLIProviderBase.h"
#include "foundation/QOVDefs.h"
#include "foundation/XString.h"

namespace Veltrane::QOV::DFS {

/// Interface of the providers that the plug-ins' KLE entry makes. Nothing in
/// this system calls them; the caller deletes what it receives.
class QOV_API XKLEProviderBase {
public:
    virtual ~XKLEProviderBase() = default;
};

using PFN_XDFS_GENERIC = void* (*)();
using PFN_XDFS_ISIMPORTSUPPORTED = bool (*)(XString);
using PFN_XDFS_OPENKLIPROVIDER = XKLIProviderBase* (*)(XString);
using PFN_XDFS_OPENKLEPROVIDER = XKLEProviderBase* (*)(XString);

/// A loaded plug-in: its library handle and the ten entry points (null until
/// resolved). Loaded and used by one thread at a time (the driver manager).
class QOV_API XdfsDriver {
public:
    XdfsDriver() = default;
    /// Unload.
    virtual ~XdfsDriver();
    XdfsDriver(const XdfsDriver&) = delete;
    XdfsDriver& operator=(const XdfsDriver&) = delete;

    /// Loads the library at `strPath` (every symbol bound now, kept local)
    /// and resolves the entry points. False, nothing kept, when the path is
    /// not a regular file (links followed), users outside its owner and group
    /// may write it, it does not load, a required entry is missing, or both
    /// Open entries are.
    bool Load(XString strPath);
    /// Frees the library when one is loaded, clears the handle and the
    /// entries; always true.
    bool Unload();
    bool IsLoaded() const noexcept { return m_hModule != nullptr; }

    void* m_hModule = nullptr;
    PFN_XDFS_GENERIC m_pfnGetManufacturer = nullptr;
    PFN_XDFS_GENERIC m_pfnGetDepenpenceLibary = nullptr;
    PFN_XDFS_GENERIC m_pfnGetDescription = nullptr;
    PFN_XDFS_GENERIC m_pfnGetDriverKey = nullptr;
    PFN_XDFS_GENERIC m_pfnGetImportExtensionList = nullptr;
    PFN_XDFS_GENERIC m_pfnGetExportExtensionList = nullptr;
    PFN_XDFS_ISIMPORTSUPPORTED m_pfnIsImportSupported = nullptr;
    PFN_XDFS_GENERIC m_pfnIsExportSupported = nullptr;
    PFN_XDFS_OPENKLIPROVIDER m_pfnOpenKLIProvider = nullptr;
    PFN_XDFS_OPENKLEPROVIDER m_pfnOpenKLEProvider = nullptr;
};

}  // namespace Veltrane::QOV::DFS
