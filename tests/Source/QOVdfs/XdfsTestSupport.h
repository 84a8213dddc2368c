#pragma once
// Support of the data-service plug-in tests: the host's plug-in folder, what
// the dynamic loader has mapped, colour files of the test plug-in, and
// temporary folders.

#include "Source/QOVdfs/XdfsDriver.h"
#include "platform/PlatformLibrary.h"
#include "tests/support/TestTemp.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace XdfsTest {

/// The plug-in folder beside this host program.
inline std::string PluginFolder() { return Veltrane::QOV::Platform::ExecutableFolder() + "DFSDrivers/"; }

inline std::string BaseName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

/// Whether a library of that file name is mapped into the process.
inline bool IsMapped(const std::string& fileName)
{
    struct Search {
        const std::string* name;
        bool found;
    } search{&fileName, false};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            if (info->dlpi_name != nullptr && BaseName(info->dlpi_name) == *s->name)
                s->found = true;
            return 0;
        },
        &search);
    return search.found;
}

/// The file name of the library a driver's import test lives in.
inline std::string DriverFile(const Veltrane::QOV::DFS::XdfsDriver& driver)
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(driver.m_pfnIsImportSupported), &info) || info.dli_fname == nullptr)
        return std::string();
    return BaseName(info.dli_fname);
}

/// An empty folder of its own below the test root.
inline std::string TempFolder(const std::string& name)
{
    return QovTest::FreshFolder("dfs_drivers_" + name).string() + "/";
}

/// A colour file of the test plug-in: one level rectangle of one colour.
inline std::string WriteColourFile(const std::string& folder, const std::string& name, int level, int rowLL,
                                   int colLL, int rowUR, int colUR, int r, int g, int b)
{
    const std::string path = folder + name;
    std::ofstream(path) << "XCT " << level << ' ' << rowLL << ' ' << colLL << ' ' << rowUR << ' ' << colUR << ' '
                        << r << ' ' << g << ' ' << b << '\n';
    return path;
}

}  // namespace XdfsTest
