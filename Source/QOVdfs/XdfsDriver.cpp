#include "Source/QOVdfs/XdfsDriver.h"

#include "platform/PlatformFile.h"
#include "platform/PlatformLibrary.h"

namespace Veltrane::QOV::DFS {

namespace {

template <class T>
T Resolve(void* hModule, const char* name)
{
    return reinterpret_cast<T>(Platform::GetLibrarySymbol(hModule, name));
}

// Only a regular file that no one outside the owner and the group may write
// is mapped: loading runs its initialisers with the host's rights.
bool IsLoadableFile(const char* path)
{
    Platform::tagFileInfo info;
    return Platform::StatPath(path, info) && info.bRegular && !info.bOthersWritable;
}

}  // namespace

XdfsDriver::~XdfsDriver() { Unload(); }

bool XdfsDriver::Load(XString strPath)
{
    Unload();
    if (!IsLoadableFile(strPath.c_str()))
        return false;
    m_hModule = Platform::LoadLibraryPath(strPath.c_str());
    if (m_hModule == nullptr)
        return false;
    // The required entries, in the order they are looked up; the first
    // missing one refuses the library.
    struct tagRequired {
        PFN_XDFS_GENERIC* pGeneric;
        PFN_XDFS_ISIMPORTSUPPORTED* pImport;
        const char* name;
    };
    const tagRequired required[] = {
        {&m_pfnGetManufacturer, nullptr, "XGetManufacturer"},
        {&m_pfnGetDepenpenceLibary, nullptr, "XGetDepenpenceLibary"},
        {&m_pfnGetDescription, nullptr, "XGetDescription"},
        {&m_pfnGetImportExtensionList, nullptr, "XGetImportExtensionList"},
        {&m_pfnGetExportExtensionList, nullptr, "XGetExportExtensionList"},
        {nullptr, &m_pfnIsImportSupported, "XIsImportSupported"},
        {&m_pfnIsExportSupported, nullptr, "XIsExportSupported"},
        {&m_pfnGetDriverKey, nullptr, "XGetDriverKey"},
    };
    for (const tagRequired& r : required) {
        bool found = false;
        if (r.pGeneric != nullptr)
            found = (*r.pGeneric = Resolve<PFN_XDFS_GENERIC>(m_hModule, r.name)) != nullptr;
        else
            found = (*r.pImport = Resolve<PFN_XDFS_ISIMPORTSUPPORTED>(m_hModule, r.name)) != nullptr;
        if (!found) {
            Unload();
            return false;
        }
    }
    m_pfnOpenKLIProvider = Resolve<PFN_XDFS_OPENKLIPROVIDER>(m_hModule, "XOpenKLIProvider");
    m_pfnOpenKLEProvider = Resolve<PFN_XDFS_OPENKLEPROVIDER>(m_hModule, "XOpenKLEProvider");
    if (m_pfnOpenKLIProvider == nullptr && m_pfnOpenKLEProvider == nullptr) {
        Unload();
        return false;
    }
    return true;
}

bool XdfsDriver::Unload()
{
    if (m_hModule != nullptr)
        Platform::FreeLibraryHandle(m_hModule);
    m_hModule = nullptr;
    m_pfnGetManufacturer = nullptr;
    m_pfnGetDepenpenceLibary = nullptr;
    m_pfnGetDescription = nullptr;
    m_pfnGetDriverKey = nullptr;
    m_pfnGetImportExtensionList = nullptr;
    m_pfnGetExportExtensionList = nullptr;
    m_pfnIsImportSupported = nullptr;
    m_pfnIsExportSupported = nullptr;
    m_pfnOpenKLIProvider = nullptr;
    m_pfnOpenKLEProvider = nullptr;
    return true;
}

}  // namespace Veltrane::QOV::DFS
