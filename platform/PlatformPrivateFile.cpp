/*
 * Locates the user's configuration folder and reads or creates small files meant for their owner
 * alone. Creation completes the bytes under a temporary name and only then gives them the target
 * name, so the target is never opened for writing. Reading checks the opened descriptor, not the
 * path, so the checks and the bytes concern the same file.
 */
#include "platform/PlatformPrivateFile.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Veltrane::QOV::Platform {

namespace {

constexpr mode_t kPrivateFolderMode = 0700;
constexpr mode_t kPrivateFileMode = 0600;
constexpr mode_t kGroupOtherBits = 077;
constexpr size_t kPasswdBufferSize = 16384;

// mkdir along the path up to its last '/', each new folder private.
bool MakePrivateFolders(const std::string& path)
{
    // Starting at index 1 skips the root's own "/": "/a/b/key" makes "/a", then "/a/b", and leaves
    // "key" alone.
    for (size_t i = path.find('/', 1); i != std::string::npos; i = path.find('/', i + 1)) {
        const std::string folder = path.substr(0, i);
        if (::mkdir(folder.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

bool WriteAll(int fd, const void* p, size_t n)
{
    const char* q = static_cast<const char*>(p);
    while (n > 0) {
        const ssize_t w = ::write(fd, q, n);
        if (w < 0 && errno == EINTR)
            continue;
        // A short write just continues the loop; a result of 0 counts as failure, so the loop
        // cannot spin without progress.
        if (w <= 0)
            return false;
        q += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool ReadAll(int fd, void* p, size_t n)
{
    char* q = static_cast<char*>(p);
    while (n > 0) {
        const ssize_t r = ::read(fd, q, n);
        if (r < 0 && errno == EINTR)
            continue;
        // Here 0 means the file ended before n bytes, as when it shrank after its size was
        // checked.
        if (r <= 0)
            return false;
        q += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

}  // namespace

bool GetUserConfigFolder(std::string& out)
{
    out.clear();
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') {
        out = xdg;
    } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
        out = std::string(home) + "/.config";
    } else {
        // getpwuid_r puts the strings pw points to in this buffer, so pw_dir must be copied out
        // before the buffer goes.
        std::vector<char> buffer(kPasswdBufferSize);
        passwd pw{};
        passwd* found = nullptr;
        if (::getpwuid_r(::geteuid(), &pw, buffer.data(), buffer.size(), &found) != 0 || !found || !pw.pw_dir ||
            pw.pw_dir[0] != '/')
            return false;
        out = std::string(pw.pw_dir) + "/.config";
    }
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return true;
}

ePrivateFileResult ReadPrivateFile(const char* path, void* p, size_t n) noexcept
{
    if (!path || (!p && n))
        return ePrivateFileResult::Failed;
    // O_NOFOLLOW turns a link at the end of the path into ELOOP, reported as Insecure below.
    // O_NONBLOCK keeps open from waiting on a FIFO without a writer, so that fstat gets to reject
    // it.
    const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT)
            return ePrivateFileResult::Missing;
        return errno == ELOOP ? ePrivateFileResult::Insecure : ePrivateFileResult::Failed;
    }
    struct stat st {};
    ePrivateFileResult result = ePrivateFileResult::Ok;
    if (::fstat(fd, &st) != 0) {
        result = ePrivateFileResult::Failed;
    } else if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & kGroupOtherBits) != 0 ||
               static_cast<uint64_t>(st.st_size) != n) {
        result = ePrivateFileResult::Insecure;
    } else if (!ReadAll(fd, p, n)) {
        result = ePrivateFileResult::Failed;
    }
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return result;
}

ePrivateFileResult CreatePrivateFile(const char* path, const void* p, size_t n) noexcept
{
    if (!path || !*path || (!p && n))
        return ePrivateFileResult::Failed;
    try {
        const std::string target(path);
        if (!MakePrivateFolders(target))
            return ePrivateFileResult::Failed;
        const size_t slash = target.rfind('/');
        // The temporary file must share the target's folder because link() cannot cross file
        // systems.
        std::string temp = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + ".tmpXXXXXX";
        const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
        if (fd < 0)
            return ePrivateFileResult::Failed;
        // fchmod sets the mode whatever the umask is, and fsync comes before the link so that the
        // final name never precedes its flushed contents.
        bool ok = ::fchmod(fd, kPrivateFileMode) == 0 && WriteAll(fd, p, n) && ::fsync(fd) == 0;
        // close stands first in the expression so that it runs even when an earlier step failed.
        ok = (::close(fd) == 0) && ok;
        ePrivateFileResult result = ePrivateFileResult::Failed;
        if (ok) {
            // link() refuses an existing target: the first process to get
            // here wins and every other one reads its file.
            if (::link(temp.c_str(), target.c_str()) == 0)
                result = ePrivateFileResult::Ok;
            else if (errno == EEXIST)
                result = ePrivateFileResult::Exists;
        }
        // After a successful link this removes only the second name; otherwise it removes the file
        // itself.
        const int saved = errno;
        ::unlink(temp.c_str());
        errno = saved;
        return result;
    } catch (...) {
        errno = ENOMEM;
        return ePrivateFileResult::Failed;
    }
}

}  // namespace Veltrane::QOV::Platform
