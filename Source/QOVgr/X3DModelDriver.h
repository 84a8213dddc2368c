#pragma once
// GR::X3DModelDriver and GR::X3DModelDriverManager: the model formats are read
// by plug-in libraries, the "*.so" files of "ModelDrivers/" in the host
// executable's folder (the process record's module path). The folder is
// trusted like the executable's own. The manager loads them once, in name
// order, and offers each model file to the first plug-in that accepts its
// extension.

#include "Source/QOVgr/X3DModel.h"
#include "foundation/QOVDefs.h"
#include "foundation/XArray.h"
#include "foundation/XString.h"
#include "platform/PlatformLibrary.h"

namespace Veltrane::QOV::GR {

class QOVgrGlobal;

class QOV_API X3DModelDriver {
public:
    X3DModelDriver() = default;
    /// Unload.
    virtual ~X3DModelDriver();
    X3DModelDriver(const X3DModelDriver&) = delete;
    X3DModelDriver& operator=(const X3DModelDriver&) = delete;

    /// Loads the library and its six entry points; false (nothing kept) when
    /// it does not load or one is missing.
    [[nodiscard]] bool Load(XString strPath);
    /// Frees the library and clears the entry points. True.
    bool Unload();

    Platform::LibraryHandle m_hLibrary = nullptr;
    PFN_XGetManufacturer m_pfnGetManufacturer = nullptr;
    PFN_XGetDepenpenceLibary m_pfnGetDepenpenceLibary = nullptr;
    PFN_XGetDescription m_pfnGetDescription = nullptr;
    PFN_XGetExtensionList m_pfnGetExtensionList = nullptr;
    PFN_XIsExtensionSupported m_pfnIsExtensionSupported = nullptr;
    PFN_XLoad3DModel m_pfnLoad3DModel = nullptr;
};

/// Built once by Initialize on one thread, then only read.
class QOV_API X3DModelDriverManager {
public:
    X3DModelDriverManager() = default;
    /// UnloadDrivers.
    virtual ~X3DModelDriverManager();
    X3DModelDriverManager(const X3DModelDriverManager&) = delete;
    X3DModelDriverManager& operator=(const X3DModelDriverManager&) = delete;

    /// Takes the graphics record and loads every plug-in of the folder; a
    /// library that cannot be used is named in strError, one line each.
    /// False only without the process or graphics record.
    bool Initialize(XString& strError);
    bool LoadDriver(XString strPath);
    /// The first driver, in load order, that accepts the extension
    /// (lower-cased in ASCII); null for none.
    X3DModelDriver* FindDriver(XString strExt);
    /// The model the plug-in of the path's extension loads, or null with the
    /// reason in strError.
    X3DModel* Load3DModel(XString strPath, XString& strError, bool bWithoutMaterial);
    void UnloadDrivers();

    int GetDriverCount() const { return m_arrDrivers.GetSize(); }

    QOVgrGlobal* m_pGlobal = nullptr;
    XArray<X3DModelDriver*> m_arrDrivers;  ///< owned, in load order
};

}  // namespace Veltrane::QOV::GR
