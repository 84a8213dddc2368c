#pragma once
// Temporary folders of the tests: below QOV_TEST_TMP (scripts/test gives each
// build its own) or the system's temporary folder. CTest runs programs in
// parallel, so a folder is named after its test and, where several
// processes may share the name, after the process.

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include <unistd.h>

namespace QovTest {

/// The root of every test's temporary files, created when missing.
inline std::filesystem::path TempRoot()
{
    const char* base = std::getenv("QOV_TEST_TMP");
    const std::filesystem::path root =
        base != nullptr && *base != '\0' ? std::filesystem::path(base) : std::filesystem::temp_directory_path();
    std::error_code ec;
    std::filesystem::create_directories(root, ec);
    return root;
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

/// A path below the root that no other call of this process and no other
/// running process gets: `prefix`<process id>-<serial>. Nothing is created.
inline std::filesystem::path UniquePath(const std::string& prefix)
{
    static std::atomic<unsigned> s_serial{0};
    return TempRoot() / (prefix + std::to_string(::getpid()) + "-" + std::to_string(++s_serial));
}

/// A fresh folder at a `UniquePath`.
inline std::filesystem::path UniqueFolder(const std::string& prefix)
{
    const std::filesystem::path p = UniquePath(prefix);
    std::error_code ec;
    std::filesystem::remove_all(p, ec);
    std::filesystem::create_directories(p);
    return p;
}

/// A folder removed with everything in it when the object goes.
class XScopedFolder {
public:
    explicit XScopedFolder(std::filesystem::path path) : m_path(std::move(path)) {}
    ~XScopedFolder()
    {
        std::error_code ec;
        // Read-only entries left by a test must not keep the folder alive.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m_path, ec))
            std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(m_path, ec);
    }
    XScopedFolder(const XScopedFolder&) = delete;
    XScopedFolder& operator=(const XScopedFolder&) = delete;

    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

}  // namespace QovTest
