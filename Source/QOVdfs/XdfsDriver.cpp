/*
 * Binds a shared library on disk to a set of typed function pointers that callers then use
 * directly. Load drops whatever the object held, checks the file, opens it and looks the entries
 * up by name. A failure part-way goes back through Unload, so a refused library leaves the handle
 * and the pointers null. After success one of the two Open pointers may still be null, so callers
 * test the one they need before calling it.
 */
#include "Source/QOVdfs/XdfsDriver.h"

#include "platform/PlatformFile.h"
#include "platform/PlatformLibrary.h"

#include <iterator>

namespace Veltrane::QOV::DFS {

namespace {

using Platform::GetLibraryEntry;

// Only a regular file that no one outside its owner and group may write is
// mapped: loading runs its initialisers with the host's rights. (A fifo
// would also block the loader.)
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
    // The required entries in lookup order; the first missing one refuses
    // the library.
    PFN_XDFS_GENERIC* const generic[] = {&m_pfnGetManufacturer, &m_pfnGetDepenpenceLibary, &m_pfnGetDescription,
                                         &m_pfnGetImportExtensionList, &m_pfnGetExportExtensionList};
    // Parallel to generic: index 3 pairs XGetImportExtensionList with m_pfnGetImportExtensionList,
    // so a new entry has to go into both arrays at the same position.
    const char* const genericNames[] = {"XGetManufacturer", "XGetDepenpenceLibary", "XGetDescription",
                                        "XGetImportExtensionList", "XGetExportExtensionList"};
    bool complete = true;
    for (size_t i = 0; complete && i < std::size(generic); ++i)
        complete = (*generic[i] = GetLibraryEntry<PFN_XDFS_GENERIC>(m_hModule, genericNames[i])) != nullptr;
    if (complete)
        complete = (m_pfnIsImportSupported =
                        GetLibraryEntry<PFN_XDFS_ISIMPORTSUPPORTED>(m_hModule, "XIsImportSupported")) != nullptr;
    if (complete)
        complete =
            (m_pfnIsExportSupported = GetLibraryEntry<PFN_XDFS_GENERIC>(m_hModule, "XIsExportSupported")) != nullptr;
    if (complete)
        complete = (m_pfnGetDriverKey = GetLibraryEntry<PFN_XDFS_GENERIC>(m_hModule, "XGetDriverKey")) != nullptr;
    if (complete) {
        m_pfnOpenKLIProvider = GetLibraryEntry<PFN_XDFS_OPENKLIPROVIDER>(m_hModule, "XOpenKLIProvider");
        m_pfnOpenKLEProvider = GetLibraryEntry<PFN_XDFS_OPENKLEPROVIDER>(m_hModule, "XOpenKLEProvider");
        // One opener is enough: with XOpenKLIProvider found and XOpenKLEProvider missing the test
        // is true, and the null pointer stays as the mark of what the plug-in cannot open.
        complete = m_pfnOpenKLIProvider != nullptr || m_pfnOpenKLEProvider != nullptr;
    }
    if (!complete) {
        Unload();
        return false;
    }
    return true;
}

bool XdfsDriver::Unload()
{
    // Null on a fresh object and after an earlier Unload, so a repeated call frees nothing twice.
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
