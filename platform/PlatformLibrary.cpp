/*
 * Wraps the dynamic linker: one loader takes a path as given, the other tries two folders in turn
 * before leaving the bare name to dlopen. The folder functions return prefixes that keep their
 * trailing "/", so a file name can be appended directly, or an empty string when the place is
 * unknown, which the by-name loader skips.
 */
#include "platform/PlatformLibrary.h"

#include "platform/PlatformSystem.h"

#include <climits>
#include <dlfcn.h>
#include <unistd.h>

namespace Veltrane::QOV::Platform {
namespace {

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

LibraryHandle LoadLibraryPath(const char* path) noexcept
{
    if (!path || !*path)
        return nullptr;
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

LibraryHandle LoadLibraryByName(const char* fileName) noexcept
{
    if (!fileName || !*fileName)
        return nullptr;
    try {
        // The address of this very function makes dladdr name the object this code is linked into,
        // which may be a shared library.
        for (const std::string& folder : {ExecutableFolder(), ModuleFolderOf(reinterpret_cast<const void*>(&LoadLibraryByName))}) {
            if (folder.empty())
                continue;
            const std::string path = folder + fileName;
            // A file that exists but fails to load does not end the search; the next place is
            // still tried.
            if (access(path.c_str(), F_OK) == 0)
                if (LibraryHandle h = LoadLibraryPath(path.c_str()))
                    return h;
        }
    } catch (...) {
        // out of memory while building a path: fall through to the linker's search
    }
    return dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
}

void* GetLibrarySymbol(LibraryHandle handle, const char* name) noexcept
{
    return (handle && name) ? dlsym(handle, name) : nullptr;
}

void FreeLibraryHandle(LibraryHandle handle) noexcept
{
    if (handle)
        dlclose(handle);
}

std::string ExecutableFolder()
{
    std::string path;
    if (!GetExecutablePath(path) || path.empty())
        return std::string();
    return FolderOf(path);
}

std::string ModuleFolderOf(const void* address)
{
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fname || !*info.dli_fname)
        return std::string();
    const std::string name = info.dli_fname;
    if (name.find('/') == std::string::npos)
        return ExecutableFolder();  // the main program reports its bare name
    char resolved[PATH_MAX];
    // Links are resolved first, so the folder is the one holding the real file; if that fails, the
    // name as reported has to do.
    if (!realpath(name.c_str(), resolved))
        return FolderOf(name);
    return FolderOf(resolved);
}

}  // namespace Veltrane::QOV::Platform
