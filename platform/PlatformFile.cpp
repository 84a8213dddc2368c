/*
 * Wraps Linux file system calls in functions that return failure as a value and leave the reason
 * in errno. Descriptors come from OpenFile, DuplicateFile or CreateExclusiveSizedFile; the caller
 * passes them to the read, write, seek, lock and sync functions and closes them with CloseFile.
 * Calls interrupted by a signal are repeated where data or space is at stake, and unsigned 64-bit
 * offsets are checked before they become off_t. ReplaceFileContents combines WriteFull, a rename
 * and SyncFolderOf to swap in new contents.
 */
#include "platform/PlatformFile.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

namespace Veltrane::QOV::Platform {

static_assert(kMaxPath == PATH_MAX, "path buffers hold PATH_MAX bytes");
// SeekFile hands its origin straight to lseek, and its range check relies on the three values
// being consecutive.
static_assert(SEEK_SET == 0 && SEEK_CUR == 1 && SEEK_END == 2, "seek origins keep their numbers");

namespace {

constexpr uint64_t kMaxOffset = static_cast<uint64_t>(std::numeric_limits<off_t>::max());
// The process umask still removes bits: with umask 022 a new file gets 0644.
constexpr mode_t kNewFileMode = 0666;

void FillInfo(const struct statx& st, tagFileInfo& info) noexcept
{
    info = tagFileInfo{};
    info.ullSize = st.stx_size;
    info.nModifyTime = st.stx_mtime.tv_sec;
    info.nAccessTime = st.stx_atime.tv_sec;
    // Not every file system records a birth time; the returned mask tells whether the field was
    // filled in. Without it nBirthTime is 0, so test the flag before using the value.
    info.bHasBirthTime = (st.stx_mask & STATX_BTIME) != 0;
    info.nBirthTime = info.bHasBirthTime ? st.stx_btime.tv_sec : 0;
    info.bDirectory = S_ISDIR(st.stx_mode);
    info.bRegular = S_ISREG(st.stx_mode);
    info.bOwnerWritable = (st.stx_mode & S_IWUSR) != 0;
    info.bOthersWritable = (st.stx_mode & S_IWOTH) != 0;
    // Drops the file type bits but keeps set-user-ID, set-group-ID and sticky: 0100644 becomes
    // 0644.
    info.nPermissions = st.stx_mode & 07777;
}

constexpr unsigned kStatxMask = STATX_BASIC_STATS | STATX_BTIME;

}  // namespace

int OpenFile(const char* path, eFileAccess access, eFileCreation creation, bool bInheritable, bool bRandomAccess)
{
    if (path == nullptr) {
        errno = EFAULT;
        return kInvalidFile;
    }
    // Setting close-on-exec in the open call itself leaves no gap in which another thread could
    // fork and exec with the descriptor inherited.
    int flags = bInheritable ? 0 : O_CLOEXEC;
    switch (access) {
        case FILE_ACCESS_READ: flags |= O_RDONLY; break;
        case FILE_ACCESS_WRITE: flags |= O_WRONLY; break;
        case FILE_ACCESS_READWRITE: flags |= O_RDWR; break;
        // O_PATH yields a descriptor that identifies the file without opening its contents:
        // StatFile works on it, read and write fail. Creation flags have no use with it, so the
        // block below is skipped.
        case FILE_ACCESS_NONE: flags |= O_PATH; break;
    }
    if (access != FILE_ACCESS_NONE) {
        // A creation value not matched here adds no flag, so the file must already exist.
        if (creation == FILE_CREATE_ALWAYS) {
            flags |= O_CREAT | O_TRUNC;
        } else if (creation == FILE_OPEN_ALWAYS) {
            flags |= O_CREAT;
        } else if (creation == FILE_CREATE_NEW) {
            flags |= O_CREAT | O_EXCL;
        }
    }
    int fd;
    do {
        fd = ::open(path, flags, kNewFileMode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return kInvalidFile;
    }
    if (bRandomAccess && access != FILE_ACCESS_NONE) {
        // Only a hint: a refusal (pipes, some file systems) changes nothing.
        (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
    }
    return fd;
}

void CloseFile(int fd) noexcept
{
    if (fd != kInvalidFile) {
        // Linux releases the descriptor even when close reports EINTR: never retry.
        (void)::close(fd);
    }
}

int DuplicateFile(int fd) noexcept
{
    // The copy shares the file position and open-file-description locks with the original, and is
    // close-on-exec even when the original is inheritable.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    return copy < 0 ? kInvalidFile : copy;
}

namespace {

// Reads until count bytes, end of file or an error, retrying interrupted
// calls; part(at, n) reads n bytes into the buffer at byte at.
template <class Part>
bool ReadUntilDone(size_t count, size_t& done, Part part) noexcept
{
    // With count 100, pieces of 60, an EINTR and 40 give done 60, a retry, then 100. End of file
    // is a success with done below count, so callers must look at done too. After an error done
    // still holds the bytes read before it.
    done = 0;
    while (done < count) {
        const ssize_t n = part(done, count - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (n == 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool ReadFull(int fd, void* buffer, size_t count, size_t& done) noexcept
{
    char* p = static_cast<char*>(buffer);
    return ReadUntilDone(count, done, [&](size_t at, size_t n) { return ::read(fd, p + at, n); });
}

// Leaves the descriptor's file position alone, unlike ReadFull, which advances it.
bool ReadFullAt(int fd, void* buffer, size_t count, uint64_t offset, size_t& done) noexcept
{
    char* p = static_cast<char*>(buffer);
    return ReadUntilDone(count, done, [&](size_t at, size_t n) -> ssize_t {
        // Checked for each piece before the cast, which could otherwise turn the offset negative.
        if (offset + at > uint64_t(INT64_MAX)) {
            errno = EINVAL;
            return -1;
        }
        return ::pread(fd, p + at, n, static_cast<off_t>(offset + at));
    });
}

bool WriteFull(int fd, const void* buffer, size_t count, size_t& done) noexcept
{
    done = 0;
    const char* p = static_cast<const char*>(buffer);
    while (done < count) {
        const ssize_t n = ::write(fd, p + done, count - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // Without this exit, a write that keeps accepting nothing would loop forever.
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// position is written only on success.
bool SeekFile(int fd, int64_t offset, int origin, uint64_t& position) noexcept
{
    // lseek would take 3 and 4 as SEEK_DATA and SEEK_HOLE.
    if (origin < SEEK_SET || origin > SEEK_END) {
        errno = EINVAL;
        return false;
    }
    const off_t result = ::lseek(fd, static_cast<off_t>(offset), origin);
    if (result < 0) {
        return false;
    }
    position = static_cast<uint64_t>(result);
    return true;
}

bool TruncateFile(int fd, uint64_t length) noexcept
{
    if (length > kMaxOffset) {
        errno = EFBIG;
        return false;
    }
    int rc;
    do {
        rc = ::ftruncate(fd, static_cast<off_t>(length));
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

bool ReserveFile(int fd, uint64_t offset, uint64_t length) noexcept
{
    // posix_fallocate rejects a zero length, whereas reserving nothing counts as success here.
    if (length == 0) {
        return true;
    }
    // Subtracting avoids the wrap that offset + length could suffer. With offset 10 below the
    // limit, length 10 passes and length 11 is refused.
    if (offset > kMaxOffset || length > kMaxOffset - offset) {
        errno = EFBIG;
        return false;
    }
    int rc;
    do {
        rc = ::posix_fallocate(fd, static_cast<off_t>(offset), static_cast<off_t>(length));
    } while (rc == EINTR);
    if (rc != 0) {
        errno = rc;  // posix_fallocate returns its error instead of setting errno
        return false;
    }
    return true;
}

bool GetFileSize(int fd, uint64_t& size) noexcept
{
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        return false;
    }
    size = static_cast<uint64_t>(st.st_size);
    return true;
}

bool SyncFile(int fd) noexcept
{
    return ::fsync(fd) == 0;
}

bool StartWriteBack(int fd, uint64_t offset, uint64_t length) noexcept
{
    if (offset > kMaxOffset || length > kMaxOffset - offset) {
        errno = EINVAL;
        return false;
    }
    // Starts writing dirty pages without waiting for them to finish and without flushing metadata,
    // so it does not replace SyncFile. A length of 0 means through to the end of the file.
    return ::sync_file_range(fd, off64_t(offset), off64_t(length), SYNC_FILE_RANGE_WRITE) == 0;
}

// Never blocks: a conflicting lock makes the call fail at once. The lock belongs to the open file
// description, so descriptors made by DuplicateFile share it instead of conflicting.
bool LockFileRange(int fd, uint64_t position, uint64_t count, bool bLock) noexcept
{
    // l_len 0 would mean "to the end of the file and beyond".
    if (count == 0 || position > kMaxOffset || count > kMaxOffset - position) {
        errno = EINVAL;
        return false;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) {
        return false;
    }
    struct flock lock;
    std::memset(&lock, 0, sizeof lock);  // open-file-description locks need l_pid 0
    // A write lock needs a descriptor that may write; a read-only one shares.
    lock.l_type = !bLock ? F_UNLCK : ((flags & O_ACCMODE) == O_RDONLY ? F_RDLCK : F_WRLCK);
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(position);
    lock.l_len = static_cast<off_t>(count);
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

int CreateExclusiveSizedFile(const char* path, uint64_t length) noexcept
{
    if (length > kMaxOffset) {
        errno = EFBIG;
        return kInvalidFile;
    }
    // O_EXCL ensures that the file unlinked after a failed reservation is one this call created.
    const int fd = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return kInvalidFile;
    }
    if (!ReserveFile(fd, 0, length)) {
        // close and unlink may overwrite errno, so the reservation's error is kept across them.
        const int saved = errno;
        ::close(fd);
        (void)::unlink(path);
        errno = saved;
        return kInvalidFile;
    }
    return fd;
}

bool RenameNoReplace(const char* from, const char* to) noexcept
{
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) {
        return true;
    }
    // Only these two codes lead to the fallback; any other, such as EEXIST, is the final answer.
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    // A file system without the flag: a hard link refuses an existing target
    // atomically; folders (no hard links) fall back to test and rename.
    if (::link(from, to) == 0) {
        // Both names now refer to the same file, and removing the old one completes the move. If
        // that fails, the new name is withdrawn so the starting state returns.
        if (::unlink(from) == 0) {
            return true;
        }
        const int saved = errno;
        (void)::unlink(to);
        errno = saved;
        return false;
    }
    if (errno == EEXIST) {
        return false;
    }
    struct stat st;
    // lstat does not follow links, so a dangling symbolic link at the target also counts as
    // existing.
    if (::lstat(to, &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from, to) == 0;
}

// The new contents go to a temporary file in the same folder, which keeps the final rename within
// one file system and therefore atomic. Until that rename the old file stays untouched, and a
// failure removes the temporary file.
bool ReplaceFileContents(const char* path, const void* data, size_t size) noexcept
{
    if (path == nullptr || (data == nullptr && size > 0)) {
        errno = EFAULT;
        return false;
    }
    // The process id separates processes and the counter separates calls within one. Path a.cfg,
    // process 42 and serial 7 give a.cfg.$42.7$.tmp.
    static std::atomic<unsigned> serial{0};
    std::string temp;
    int fd = kInvalidFile;
    try {
        // Only a name already taken leads to another attempt; after 100 of them errno is still
        // EEXIST.
        for (int attempt = 0; attempt < 100 && fd == kInvalidFile; ++attempt) {
            temp = std::string(path) + ".$" + std::to_string(::getpid()) + "." + std::to_string(serial.fetch_add(1)) +
                   "$.tmp";
            fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0 && errno != EEXIST) {
                return false;
            }
        }
    } catch (...) {
        errno = ENOMEM;
        return false;
    }
    if (fd < 0) {
        return false;
    }
    bool ok = true;
    int err = 0;
    // Keeps the first error only, so a later failing close cannot hide the cause.
    auto fail = [&] {
        if (ok) {
            ok = false;
            err = errno;
        }
    };
    struct stat old;
    // The rename brings in a new inode, so the old file's permission bits are copied over first.
    // When path does not exist yet, the mode from open stands.
    if (::stat(path, &old) == 0 && ::fchmod(fd, old.st_mode & 07777) != 0) {
        fail();
    }
    size_t done = 0;
    if (ok && !WriteFull(fd, data, size, done)) {
        fail();
    }
    // The data must reach the disk before the rename; otherwise a crash could leave the name
    // pointing at incomplete contents.
    if (ok && ::fsync(fd) != 0) {
        fail();
    }
    // Runs even after an earlier failure so the descriptor is not leaked, and its own error also
    // prevents the rename.
    if (::close(fd) != 0) {
        fail();
    }
    if (ok && ::rename(temp.c_str(), path) != 0) {
        fail();
    }
    if (!ok) {
        (void)::unlink(temp.c_str());
        errno = err;
        return false;
    }
    (void)SyncFolderOf(path);
    // The replacement has already happened, so a failed folder sync does not change the result.
    return true;
}

bool RemoveFile(const char* path) noexcept
{
    return ::unlink(path) == 0;
}

bool StatPath(const char* path, tagFileInfo& info) noexcept
{
    struct statx st;
    if (::statx(AT_FDCWD, path, 0, kStatxMask, &st) != 0) {
        return false;
    }
    FillInfo(st, info);
    return true;
}

bool StatFile(int fd, tagFileInfo& info) noexcept
{
    struct statx st;
    // AT_EMPTY_PATH makes statx describe the descriptor itself.
    if (::statx(fd, "", AT_EMPTY_PATH, kStatxMask, &st) != 0) {
        return false;
    }
    FillInfo(st, info);
    return true;
}

bool ListFolder(const char* path, std::vector<std::string>& names)
{
    names.clear();
    struct DirClose {
        void operator()(DIR* d) const noexcept { ::closedir(d); }
    };
    // The directory is closed on every exit, including an exception while names grows.
    const std::unique_ptr<DIR, DirClose> dir(::opendir(path));
    if (!dir)
        return false;
    for (;;) {
        // readdir returns null both at the end and on an error; clearing errno first tells them
        // apart. After an error names keeps the entries read so far.
        errno = 0;
        const struct dirent* entry = ::readdir(dir.get());
        if (entry == nullptr)
            return errno == 0;
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
            names.emplace_back(name);
    }
}

// A null pointer leaves that time unchanged through UTIME_OMIT; a given time is set in whole
// seconds.
bool SetPathTimes(const char* path, const int64_t* pAccessTime, const int64_t* pModifyTime) noexcept
{
    struct timespec times[2];
    times[0].tv_sec = pAccessTime != nullptr ? static_cast<time_t>(*pAccessTime) : 0;
    times[0].tv_nsec = pAccessTime != nullptr ? 0 : UTIME_OMIT;
    times[1].tv_sec = pModifyTime != nullptr ? static_cast<time_t>(*pModifyTime) : 0;
    times[1].tv_nsec = pModifyTime != nullptr ? 0 : UTIME_OMIT;
    return ::utimensat(AT_FDCWD, path, times, 0) == 0;
}

bool SetOwnerWritable(const char* path, bool bWritable) noexcept
{
    struct stat st;
    if (::stat(path, &st) != 0) {
        return false;
    }
    // Touches the owner's bit alone: clearing turns 0666 into 0466, setting turns 0444 into 0644.
    const mode_t mode = bWritable ? (st.st_mode | S_IWUSR) : (st.st_mode & ~static_cast<mode_t>(S_IWUSR));
    return ::chmod(path, mode & 07777) == 0;
}

bool SetFilePermissions(int fd, uint32_t permissions) noexcept
{
    return ::fchmod(fd, static_cast<mode_t>(permissions & 07777)) == 0;
}

bool SyncFolderOf(const char* path) noexcept
{
    if (path == nullptr) {
        errno = EFAULT;
        return false;
    }
    // The folder is a for a/b.txt, the root for /b.txt, and the current folder for b.txt.
    const char* slash = std::strrchr(path, '/');
    const std::string folder = slash == nullptr ? std::string(".") : slash == path ? std::string("/")
                                                                                  : std::string(path, slash);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // Syncing the folder makes a created or renamed entry durable, which syncing the file alone
    // does not guarantee.
    const bool ok = ::fsync(fd) == 0;
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return ok;
}

}  // namespace Veltrane::QOV::Platform
