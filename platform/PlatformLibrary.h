#pragma once
// Dynamic libraries: load, look up, free. Handles are opaque.

#include <string>

namespace Veltrane::QOV::Platform {

using LibraryHandle = void*;

/// Loads a library by full path; null on failure.
LibraryHandle LoadLibraryPath(const char* path) noexcept;
/// Loads a library by bare file name the way a host expects a sibling to be
/// found: the host executable's folder first, then the folder of the library
/// that asks (the one holding this code), then the dynamic linker's own search.
LibraryHandle LoadLibraryByName(const char* fileName) noexcept;
/// The address of an exported symbol, or null.
void* GetLibrarySymbol(LibraryHandle handle, const char* name) noexcept;
/// An exported function as its pointer type F, or null: the one cast every
/// loader of a library's entry table needs.
template <class F>
F GetLibraryEntry(LibraryHandle handle, const char* name) noexcept
{
    return reinterpret_cast<F>(GetLibrarySymbol(handle, name));
}
/// Frees a handle from one of the loaders; null is ignored.
void FreeLibraryHandle(LibraryHandle handle) noexcept;

/// The folder of the running executable with a trailing "/", or "" when unknown.
std::string ExecutableFolder();
/// The folder of the loaded object (executable or shared library) that holds
/// `address`, with a trailing "/", or "" when unknown.
std::string ModuleFolderOf(const void* address);

}  // namespace Veltrane::QOV::Platform
