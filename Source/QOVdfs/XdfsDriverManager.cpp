/*
 * Fills an array with a driver for each plug-in library that loads, and picks among them for a
 * given path. The order of the array is the priority: the scan sorts the names, and the choice
 * stops at the first match from the front. Opening goes through Choose, which first asks whether a
 * driver accepts the lower-cased path, then looks for one that has the wanted entry and accepts
 * the path as given. Deleting a driver unloads its library, so providers made by a plug-in have to
 * be deleted before RemoveAll.
 */
#include "Source/QOVdfs/XdfsDriverManager.h"

#include "foundation/XGlobal.h"
#include "platform/PlatformFile.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace Veltrane::QOV::DFS {

namespace {

constexpr char kErrNoGlobal[] = "Error : Can't get QOVGlobal";
constexpr char kErrLoad[] = "Error : Can't load XRSFileDriver : %s \n";
constexpr char kErrUnsupported[] = "Error: Can't support this import file by this driver";
constexpr char kErrNoDriver[] = "Error : Can't find Driver for [%s] type \n";
constexpr char kErrWrongHandle[] = "Error : Wrong load handle \n";
constexpr char kPluginSuffix[] = ".so";

bool EndsWith(const std::string& s, const char* suffix)
{
    // The length test comes first because s.size() - n is unsigned and would wrap for a short
    // name; "a.so" has 4 characters and n is 3, so the compare starts at 1.
    const size_t n = std::char_traits<char>::length(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// The process locale is never touched: only the ASCII letters change.
XString LowerAscii(const XString& s)
{
    XString out(s);
    for (int i = 0; i < out.GetLength(); ++i) {
        const char ch = out.GetAt(i);
        // 'Q' is 81, so 81 - 65 + 97 gives 113, 'q'; bytes outside A..Z, such as those of UTF-8
        // letters beyond ASCII, pass through unchanged.
        if (ch >= 'A' && ch <= 'Z')
            out.SetAt(i, static_cast<char>(ch - 'A' + 'a'));
    }
    return out;
}

}  // namespace

XdfsDriverManager::~XdfsDriverManager() { RemoveAll(); }

XdfsDriver* XdfsDriverManager::GetDriver(int nIndex) const noexcept
{
    return nIndex >= 0 && nIndex < m_drivers.GetSize() ? m_drivers[nIndex] : nullptr;
}

bool XdfsDriverManager::LoadDrivers(XString& strError)
{
    tagQOVGlobal* pQOV = Xfn::GetGlobal();
    if (pQOV == nullptr) {
        strError = kErrNoGlobal;
        return false;
    }
    try {
        // Plain joining: the module path has to end in its own separator, while kXdfsDriverFolder
        // brings the one before the file name.
        const XString folder = pQOV->m_strModulePath + kXdfsDriverFolder;
        std::vector<std::string> names;
        if (!Platform::ListFolder(folder.c_str(), names))
            return true;  // no folder: no plug-ins
        // Byte order of the names decides which plug-in wins a path that
        // several accept, the same on every file system.
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            if (name.empty() || name[0] == '.' || !EndsWith(name, kPluginSuffix))
                continue;
            const XString path = folder + name.c_str();
            Platform::tagFileInfo info;
            // An entry that cannot be examined is not skipped here but goes on to LoadDriver, so
            // that its failure is named in strError.
            if (Platform::StatPath(path.c_str(), info) && info.bDirectory)
                continue;
            if (!LoadDriver(path)) {
                XString line;
                line.Format(kErrLoad, name.c_str());
                strError += line;
            }
        }
    } catch (...) {
        // out of memory: the plug-ins loaded so far stay
    }
    return true;
}

bool XdfsDriverManager::LoadDriver(XString strPath)
{
    // The unique_ptr owns the driver until the array has taken it: if Add throws, the driver is
    // deleted and its library unloaded. Calling release after Add leaves the array as the one
    // owner.
    std::unique_ptr<XdfsDriver> pDriver(new (std::nothrow) XdfsDriver);
    if (!pDriver || !pDriver->Load(strPath))
        return false;
    try {
        m_drivers.Add(pDriver.get());
    } catch (...) {
        return false;
    }
    pDriver.release();
    return true;
}

bool XdfsDriverManager::RemoveAll()
{
    for (int i = 0; i < m_drivers.GetSize(); ++i)
        delete m_drivers[i];
    m_drivers.RemoveAll();
    return true;
}

bool XdfsDriverManager::IsImportSupported(XString strPath)
{
    const XString lower = LowerAscii(strPath);
    for (int i = 0; i < m_drivers.GetSize(); ++i) {
        XdfsDriver* pDriver = m_drivers[i];
        if (pDriver != nullptr && pDriver->m_pfnIsImportSupported != nullptr && pDriver->m_pfnIsImportSupported(lower))
            return true;
    }
    return false;
}

template <class Pick>
XdfsDriver* XdfsDriverManager::Choose(XString strPath, XString& strError, Pick pick)
{
    if (!IsImportSupported(strPath)) {
        strError = kErrUnsupported;
        return nullptr;
    }
    for (int i = 0; i < m_drivers.GetSize(); ++i) {
        XdfsDriver* pDriver = m_drivers[i];
        // A plug-in lacking the wanted opener is passed over even if it would accept the path, so
        // a later one can still serve it.
        if (pDriver == nullptr || pick(*pDriver) == nullptr)
            continue;
        // Called without a null test because XdfsDriver::Load refuses a library that lacks this
        // entry.
        if (pDriver->m_pfnIsImportSupported(strPath))
            return pDriver;
    }
    strError.Format(kErrNoDriver, strPath.c_str());
    return nullptr;
}

XKLIProviderBase* XdfsDriverManager::OpenKLIProvider(XString strPath, XString& strError)
{
    // C++ exceptions from string copies or from the plug-in end here as a null result; strError
    // then keeps whatever it held.
    try {
        XdfsDriver* pDriver = Choose(strPath, strError, [](const XdfsDriver& d) { return d.m_pfnOpenKLIProvider; });
        if (pDriver == nullptr)
            return nullptr;
        if (pDriver->m_pfnOpenKLIProvider == nullptr) {
            strError = kErrWrongHandle;
            return nullptr;
        }
        return pDriver->m_pfnOpenKLIProvider(strPath);
    } catch (...) {
        return nullptr;
    }
}

XKLEProviderBase* XdfsDriverManager::OpenKLEProvider(XString strPath, XString& strError)
{
    try {
        XdfsDriver* pDriver = Choose(strPath, strError, [](const XdfsDriver& d) { return d.m_pfnOpenKLEProvider; });
        if (pDriver == nullptr)
            return nullptr;
        if (pDriver->m_pfnOpenKLEProvider == nullptr) {
            strError = kErrWrongHandle;
            return nullptr;
        }
        return pDriver->m_pfnOpenKLEProvider(strPath);
    } catch (...) {
        return nullptr;
    }
}

}  // namespace Veltrane::QOV::DFS
