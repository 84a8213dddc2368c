#pragma once
// Temporary folders of the tests: below QOV_TEST_TMP (scripts/test gives each
// build its own) or the system's temporary folder. CTest runs programs in
// parallel, so a folder is named after its test and, where several
// processes may share the name, after the process.

#include <filesystem>
#include <string>

#include <unistd.h>

namespace QovTest {

inline std::filesystem::path TempRoot()
{
    const char* base = std::getenv("QOV_TEST_TMP");
    return base != nullptr && *base != '\0' ? std::filesystem::path(base) : std::filesystem::temp_directory_path();
}

/// `name` below the root, emptied: removed when it exists, then created.
inline std::filesystem::path FreshFolder(const std::string& name)
{
    const std::filesystem::path p = TempRoot() / name;
    std::error_code ec;
    std::filesystem::remove_all(p, ec);
    std::filesystem::create_directories(p);
    return p;
}

/// `name`-<process id> below the root, created when missing.
inline std::filesystem::path ProcessFolder(const std::string& name)
{
    const std::filesystem::path p = TempRoot() / (name + "-" + std::to_string(::getpid()));
    std::filesystem::create_directories(p);
    return p;
}

}  // namespace QovTest
