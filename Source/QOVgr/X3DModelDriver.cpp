/*
 * Loads model-format plug-ins and hands each model file to the first one that accepts its
 * extension. Initialize must come first: it fetches the graphics record that is passed to the
 * plug-ins and fills the driver array from the folder. Load3DModel then lower-cases the extension,
 * asks FindDriver for a driver and calls its loader. LoadDriver adds a driver just when its six
 * entries were found, so the loader is called without a null test. UnloadDrivers unloads the
 * plug-ins' code, so their models have to be destroyed before it.
 */
#include "Source/QOVgr/X3DModelDriver.h"

#include "Source/QOVgr/XgrGlobal.h"
#include "foundation/XGlobal.h"
#include "foundation/XfnSystem.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace Veltrane::QOV::GR {

namespace {

// Lower-cased in ASCII: the process locale is the host's and stays as it is.
XString AsciiLower(XString s)
{
    std::string t(static_cast<const char*>(s));
    for (char& c : t)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return XString(t.c_str());
}

// F is deduced from the member passed as out, so the symbol gets that member's own function type;
// a missing name stores null.
template <class F>
bool Resolve(Platform::LibraryHandle h, const char* name, F& out)
{
    out = Platform::GetLibraryEntry<F>(h, name);
    return out != nullptr;
}

}  // namespace

X3DModelDriver::~X3DModelDriver()
{
    Unload();
}

bool X3DModelDriver::Load(XString strPath)
{
    Unload();
    m_hLibrary = Platform::LoadLibraryPath(static_cast<const char*>(strPath));
    if (m_hLibrary == nullptr)
        return false;
    // The chain stops at the first missing name; Unload then releases the library and clears the
    // pointers already found.
    if (!Resolve(m_hLibrary, "XGetManufacturer", m_pfnGetManufacturer) ||
        !Resolve(m_hLibrary, "XGetDepenpenceLibary", m_pfnGetDepenpenceLibary) ||
        !Resolve(m_hLibrary, "XGetDescription", m_pfnGetDescription) ||
        !Resolve(m_hLibrary, "XGetExtensionList", m_pfnGetExtensionList) ||
        !Resolve(m_hLibrary, "XIsExtensionSupported", m_pfnIsExtensionSupported) ||
        !Resolve(m_hLibrary, "XLoad3DModel", m_pfnLoad3DModel)) {
        Unload();
        return false;
    }
    return true;
}

bool X3DModelDriver::Unload()
{
    if (m_hLibrary != nullptr)
        Platform::FreeLibraryHandle(m_hLibrary);
    m_hLibrary = nullptr;
    m_pfnGetManufacturer = nullptr;
    m_pfnGetDepenpenceLibary = nullptr;
    m_pfnGetDescription = nullptr;
    m_pfnGetExtensionList = nullptr;
    m_pfnIsExtensionSupported = nullptr;
    m_pfnLoad3DModel = nullptr;
    return true;
}

X3DModelDriverManager::~X3DModelDriverManager()
{
    UnloadDrivers();
}

// Appends to the drivers already held, so UnloadDrivers has to come before a second call, or the
// plug-ins would be listed twice.
bool X3DModelDriverManager::Initialize(XString& strError)
{
    tagQOVGlobal* pProcess = Xfn::GetGlobal();
    if (pProcess == nullptr) {
        strError = "Error : Can't get QOVGlobal";
        return false;
    }
    m_pGlobal = XgrGetGlobal();
    if (m_pGlobal == nullptr) {
        strError = "Error : Can't get QOVgrGlobal";
        return false;
    }
    // The folder's "*.so" entries in byte order of their names (a directory
    // listing has no order, and the first driver that accepts a file wins);
    // dot names and folders are left alone.
    const std::filesystem::path folder =
        std::filesystem::path(static_cast<const char*>(pProcess->m_strModulePath)) / "ModelDrivers";
    std::vector<std::string> names;
    std::error_code ec;
    // With the error_code overloads a missing folder sets ec and yields no entries instead of
    // throwing, so the manager ends up without drivers and the result is still true.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The size test guards both the subtraction and the read of name[0].
        if (name.size() < 3 || name.compare(name.size() - 3, 3, ".so") != 0 || name[0] == '.')
            continue;
        // A separate code, so that a failed query on one entry does not set ec and end the scan;
        // such an entry stays in the list and is left to LoadDriver.
        std::error_code ed;
        if (it->is_directory(ed))
            continue;
        names.push_back(name);
    }
    // Byte order is not numeric order: "a10.so" comes before "a2.so" and so is asked first.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
        if (!LoadDriver((folder / name).string().c_str())) {
            XString line;
            line.Format("Error : Can't load X3DModelDriver : %s \n", name.c_str());
            strError += line;
        }
    return true;
}

bool X3DModelDriverManager::LoadDriver(XString strPath)
{
    auto* pDriver = new (std::nothrow) X3DModelDriver;
    if (pDriver == nullptr)
        return false;
    if (!pDriver->Load(strPath)) {
        delete pDriver;
        return false;
    }
    m_arrDrivers.Add(pDriver);
    return true;
}

X3DModelDriver* X3DModelDriverManager::FindDriver(XString strExt)
{
    const XString ext = AsciiLower(strExt);
    for (int i = 0; i < m_arrDrivers.GetSize(); ++i) {
        X3DModelDriver* p = m_arrDrivers.GetAt(i);
        if (p != nullptr && p->m_pfnIsExtensionSupported != nullptr && p->m_pfnIsExtensionSupported(ext))
            return p;
    }
    return nullptr;
}

X3DModel* X3DModelDriverManager::Load3DModel(XString strPath, XString& strError, bool bWithoutMaterial)
{
    // Null before a successful Initialize and again after UnloadDrivers.
    if (m_pGlobal == nullptr) {
        strError = "Error: Invalid XProcHubHandle param";
        return nullptr;
    }
    const XString ext = AsciiLower(Xfn::GetFileExt(strPath));
    X3DModelDriver* pDriver = FindDriver(ext);
    if (pDriver == nullptr) {
        strError.Format("Error : Can't find Driver for [%s] type \n", static_cast<const char*>(ext));
        return nullptr;
    }
    return pDriver->m_pfnLoad3DModel(m_pGlobal, strPath, strError, bWithoutMaterial);
}

void X3DModelDriverManager::UnloadDrivers()
{
    for (int i = 0; i < m_arrDrivers.GetSize(); ++i)
        delete m_arrDrivers.GetAt(i);
    m_arrDrivers.RemoveAll();
    // The graphics record is not owned here, so it is just forgotten; Load3DModel refuses files
    // until Initialize sets it again.
    m_pGlobal = nullptr;
}

}  // namespace Veltrane::QOV::GR
