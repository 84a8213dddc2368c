/*
 * Checks how shared libraries are found, opened and searched for symbols, and how the folder of
 * the program or of a loaded module is determined. Expected paths come from /proc/self/exe and
 * from the dynamic linker itself, so no install location is written into the tests. Handles
 * obtained by a load are given back with FreeLibraryHandle.
 */
#include "platform/PlatformLibrary.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <gnu/libc-version.h>

#include <cstring>
#include <filesystem>
#include <string>

using namespace Veltrane::QOV::Platform;

namespace {

// The trailing slash is part of the expected form, which lets callers append a file name directly.
std::string FolderOf(const std::filesystem::path& file) { return file.parent_path().string() + "/"; }

// The file the dynamic linker loaded for the object that holds `address`.
std::string FileOf(const void* address)
{
    Dl_info info{};
    // dladdr returns 0 when no loaded object contains the address. The path it reports may be a
    // symbolic link, so it is resolved before being compared.
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr)
        return {};
    return std::filesystem::canonical(info.dli_fname).string();
}

TEST(PlatformLibrary, ExecutableAndModuleFolders)
{
    const std::string exe = FolderOf(std::filesystem::canonical("/proc/self/exe"));
    EXPECT_EQ(ExecutableFolder(), exe);
    EXPECT_EQ(ModuleFolderOf(reinterpret_cast<const void*>(&ExecutableFolder)), exe)
        << "the platform layer is linked into the program";
    const void* libc = reinterpret_cast<const void*>(&gnu_get_libc_version);
    EXPECT_EQ(ModuleFolderOf(libc), FolderOf(FileOf(libc)));
    // An address in no module gives an empty string rather than the program's folder.
    EXPECT_EQ(ModuleFolderOf(nullptr), "");
}

TEST(PlatformLibrary, LoadsLooksUpAndFrees)
{
    const LibraryHandle h = LoadLibraryByName("libc.so.6");
    ASSERT_NE(h, nullptr) << "the dynamic linker's own search";
    using PFN_VERSION = const char* (*)();
    const auto pfnVersion = reinterpret_cast<PFN_VERSION>(GetLibrarySymbol(h, "gnu_get_libc_version"));
    ASSERT_NE(pfnVersion, nullptr);
    // The function found by name must report the same version as the one linked in, which shows
    // that the pointer is usable and not merely non-null.
    EXPECT_STREQ(pfnVersion(), gnu_get_libc_version());
    EXPECT_EQ(GetLibrarySymbol(h, "qov_no_such_symbol"), nullptr);
    FreeLibraryHandle(h);
    FreeLibraryHandle(nullptr);
}

TEST(PlatformLibrary, RefusalsGiveNull)
{
    EXPECT_EQ(LoadLibraryPath("/nonexistent/libqov_none.so"), nullptr);
    // This file exists, so it covers a different failure from the missing path above.
    EXPECT_EQ(LoadLibraryPath(QOV_SOURCE_DIR "/README.md"), nullptr) << "not a library";
    EXPECT_EQ(LoadLibraryByName("libqov_none.so"), nullptr);
}

TEST(PlatformLibrary, ByNameTheExecutablesFolderComesFirst)
{
    // The registry library sits beside the test program (bin/).
    const LibraryHandle h = LoadLibraryByName("libXProcHub.so");
    ASSERT_NE(h, nullptr);
    const LibraryHandle byPath = LoadLibraryPath((ExecutableFolder() + "libXProcHub.so").c_str());
    // Opening an object that is already loaded gives the same handle again. Both loads still
    // count, so the handle is freed twice below.
    EXPECT_EQ(byPath, h) << "the same object as the one beside the program";
    FreeLibraryHandle(byPath);
    FreeLibraryHandle(h);
}

}  // namespace
