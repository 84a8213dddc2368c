#pragma once
// File services: descriptors, whole-count transfers, positions, sizes, disk
// reservation, range locks, renaming, removal and status by descriptor or name.
// Every function that fails keeps errno as the system left it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Veltrane::QOV::Platform {

/// The descriptor value of "no file".
inline constexpr int kInvalidFile = -1;
/// Bytes of a path buffer, the terminator included (PATH_MAX).
inline constexpr size_t kMaxPath = 4096;

/// What a descriptor may do.
enum eFileAccess {
    FILE_ACCESS_READ,
    FILE_ACCESS_WRITE,
    FILE_ACCESS_READWRITE,
    /// Neither reading nor writing: status and the like only (O_PATH).
    FILE_ACCESS_NONE,
};

/// What an open does with an existing or missing file.
enum eFileCreation {
    FILE_OPEN_EXISTING,  ///< the file must exist
    FILE_CREATE_ALWAYS,  ///< create, or truncate an existing file to 0
    FILE_OPEN_ALWAYS,    ///< create when missing, keep an existing file
    FILE_CREATE_NEW,     ///< create; fails (EEXIST) when the file exists
};

/// Opens `path`. A new file gets mode 0666 before the umask. `bInheritable`
/// false sets close-on-exec; `bRandomAccess` tells the kernel not to read
/// ahead. kInvalidFile on failure. FILE_ACCESS_NONE ignores the creation
/// (the file must exist).
[[nodiscard]] int OpenFile(const char* path, eFileAccess access, eFileCreation creation, bool bInheritable,
                           bool bRandomAccess);
/// Closes a descriptor (kInvalidFile is ignored); the result is not reported,
/// the descriptor is gone either way.
void CloseFile(int fd) noexcept;
/// A new descriptor (close-on-exec) on the same open file: shared position
/// and locks. kInvalidFile on failure.
[[nodiscard]] int DuplicateFile(int fd) noexcept;

/// Reads until `count` bytes arrived or the end of the file, resuming after
/// interruptions and short reads. `done` receives the bytes read. False when
/// a read fails (`done` then holds what arrived before).
[[nodiscard]] bool ReadFull(int fd, void* buffer, size_t count, size_t& done) noexcept;
/// ReadFull at a byte offset, leaving the file position alone (several
/// threads may read one descriptor at once).
[[nodiscard]] bool ReadFullAt(int fd, void* buffer, size_t count, uint64_t offset, size_t& done) noexcept;
/// Writes all `count` bytes, resuming after interruptions and short writes.
/// `done` receives the bytes written. False when a write fails, or writes
/// nothing without an error (errno is then ENOSPC).
[[nodiscard]] bool WriteFull(int fd, const void* buffer, size_t count, size_t& done) noexcept;

/// Moves the position: origin 0 from the start, 1 from the current position,
/// 2 from the end; any other origin fails with EINVAL. `position` receives
/// the new position.
[[nodiscard]] bool SeekFile(int fd, int64_t offset, int origin, uint64_t& position) noexcept;
/// Cuts or extends the file to `length` bytes (an extension is a hole).
[[nodiscard]] bool TruncateFile(int fd, uint64_t length) noexcept;
/// Allocates disk space for [offset, offset + length), extending the file
/// when the range ends beyond it, so that later writes there cannot fail
/// for want of space. 0 bytes succeed.
[[nodiscard]] bool ReserveFile(int fd, uint64_t offset, uint64_t length) noexcept;
/// The size of the open file in bytes.
[[nodiscard]] bool GetFileSize(int fd, uint64_t& size) noexcept;
/// Writes the file's data and metadata to the device (fsync).
[[nodiscard]] bool SyncFile(int fd) noexcept;
/// Starts writing the dirty pages of [offset, offset + length) to the device
/// without waiting for them (sync_file_range, write only), so that a later
/// SyncFile has less left to wait for. A hint: nothing is promised to be on
/// the device; false (errno set) for a bad descriptor or range.
bool StartWriteBack(int fd, uint64_t offset, uint64_t length) noexcept;

/// Locks (or unlocks) the byte range [position, position + count) for this
/// open file description (F_OFD_SETLK, never waiting): exclusive when the
/// descriptor may write, shared when it may only read. A range held by
/// another open file fails with EAGAIN. `count` 0 fails with EINVAL rather
/// than meaning "to the end of the file".
[[nodiscard]] bool LockFileRange(int fd, uint64_t position, uint64_t count, bool bLock) noexcept;

/// Creates a new file of `length` bytes for the owner alone (mode 0600,
/// close-on-exec), its disk space reserved so that writes through a mapping
/// of it cannot fault for want of space. Refuses an existing name (EEXIST),
/// so another process's file is never cut. kInvalidFile on failure, with
/// nothing left behind and errno kept.
[[nodiscard]] int CreateExclusiveSizedFile(const char* path, uint64_t length) noexcept;

/// Renames, refusing an existing target (EEXIST): publishes a finished file
/// under its final name without ever replacing one. Where the file system
/// lacks the atomic flag, a hard link stands in; where it has no hard links
/// either (FAT and exFAT media, many network shares), the target is checked
/// for and then renamed. The caller syncs the file first (SyncFile) and the
/// folder after (SyncFolderOf) when the name must survive a power loss.
[[nodiscard]] bool RenameNoReplace(const char* from, const char* to) noexcept;
/// Replaces the file at `path` (or creates it) with `size` bytes in one step:
/// the bytes go to a new file of an exclusive name beside it, are synced,
/// take the old file's permission bits and are renamed over it; then the
/// folder is synced. A crash or a failure at any point leaves either the
/// old file or the new one whole under the name, and no temporary file
/// after a failure. False with errno kept on failure.
[[nodiscard]] bool ReplaceFileContents(const char* path, const void* data, size_t size) noexcept;
/// Removes a file (not a folder).
[[nodiscard]] bool RemoveFile(const char* path) noexcept;

/// Status of a file. Times are seconds since 1970-01-01 UTC.
struct tagFileInfo {
    uint64_t ullSize = 0;
    int64_t nModifyTime = 0;
    int64_t nAccessTime = 0;
    int64_t nBirthTime = 0;
    bool bHasBirthTime = false;  ///< the file system records creation times
    bool bDirectory = false;
    bool bRegular = false;
    bool bOwnerWritable = false;
    bool bOthersWritable = false;  ///< users outside the owner's group may write (S_IWOTH)
    uint32_t nPermissions = 0;     ///< the permission bits (07777 of the mode)
};

/// Status of the file a path names (links followed).
[[nodiscard]] bool StatPath(const char* path, tagFileInfo& info) noexcept;
/// Status of an open file.
[[nodiscard]] bool StatFile(int fd, tagFileInfo& info) noexcept;
/// The names of a folder's entries ("." and ".." left out) in the order the
/// file system yields them. False, errno kept, when the folder cannot be read.
[[nodiscard]] bool ListFolder(const char* path, std::vector<std::string>& names);
/// Sets the access and modification times (seconds since 1970 UTC); a null
/// pointer leaves that time as it is.
[[nodiscard]] bool SetPathTimes(const char* path, const int64_t* pAccessTime, const int64_t* pModifyTime) noexcept;
/// Grants or withdraws the owner's write permission, keeping the other bits.
[[nodiscard]] bool SetOwnerWritable(const char* path, bool bWritable) noexcept;
/// Sets an open file's permission bits (07777); false, errno kept, otherwise.
[[nodiscard]] bool SetFilePermissions(int fd, uint32_t permissions) noexcept;
/// Makes the folder entries under which `path` is named durable (fsync of
/// the folder holding it), so that a name published just before a power
/// loss survives it. False, errno kept, when the folder cannot be synced.
[[nodiscard]] bool SyncFolderOf(const char* path) noexcept;

}  // namespace Veltrane::QOV::Platform
