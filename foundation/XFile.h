#pragma once
// XFile, the unbuffered binary file over a descriptor or, for "trnq" paths,
// over the remote-file hooks of the process record; its status record and the
// full-path helpers.

#include "foundation/QOVDefs.h"
#include "foundation/XException.h"
#include "foundation/XObject.h"
#include "foundation/XString.h"
#include "foundation/XTime.h"

#include <cstdint>

namespace Veltrane::QOV {

struct tagQOVGlobal;

/// Bytes of the full-name buffers of this file (PATH_MAX, terminator
/// included). A path that does not fit fails; none is cut.
inline constexpr int XFILE_MAX_PATH = 4096;

/// Status of a file by name or of an open file.
struct tagXFileStatus {
    XTime m_ctime;      ///< creation; 0 when unknown (then the modification time)
    XTime m_mtime;      ///< last write; 0 when unknown
    XTime m_atime;      ///< last access; 0 when unknown (then the modification time)
    uint64_t m_size;    ///< bytes
    BYTE m_attribute;   ///< XFile::Attribute bits
    char m_szFullName[XFILE_MAX_PATH];  ///< NUL-terminated path
};
using XFileStatus = tagXFileStatus;

/// An unbuffered binary file. A path whose first four characters are "trnq"
/// is served by the remote-file hooks of the process record; any other path is
/// a local file. Failed operating-system calls raise XFileException with errno
/// as the cause and the path as the name. No lock: one thread at a time.
class QOV_API XFile : public XObject {
public:
    /// Open flags, a bit set.
    enum OpenFlags : unsigned int {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        shareCompat = 0x0000,     ///< share modes are accepted and ignored
        shareExclusive = 0x0010,
        shareDenyWrite = 0x0020,
        shareDenyRead = 0x0030,
        shareDenyNone = 0x0040,
        modeNoInherit = 0x0080,   ///< not inherited by programs this process starts
        modeCreate = 0x1000,      ///< create; an existing file is cut to 0
        modeNoTruncate = 0x2000,  ///< with modeCreate: keep an existing file
        typeText = 0x4000,        ///< no meaning here
        typeBinary = 0x8000,      ///< no meaning here
        modeCreateNew = 0x10000,  ///< create a new file; fails when one exists (no truncation, no race)
    };

    /// Status attribute bits.
    enum Attribute : BYTE {
        normal = 0x00,
        readOnly = 0x01,   ///< the owner may not write
        hidden = 0x02,     ///< the name starts with '.'
        system = 0x04,
        volume = 0x08,
        directory = 0x10,
        archive = 0x20,    ///< a regular file
    };

    /// Origins of Seek.
    enum SeekPosition : unsigned int { begin = 0, current = 1, end = 2 };

    /// Commands of GetBufferPtr.
    enum BufferCommand : unsigned int { bufferRead = 0, bufferWrite = 1, bufferCommit = 2, bufferCheck = 3 };

    /// The descriptor value of a file without a local handle.
    static constexpr int hFileNull = -1;

    /// A closed file.
    XFile() noexcept;
    /// Opens the file; raises the XFileException that Open reported (cause -1
    /// when a remote open hook refused without a cause).
    XFile(const char* pszFileName, unsigned int nOpenFlags);
    /// Closes an open file when close-on-delete is set.
    ~XFile() override;
    XFile(const XFile&) = delete;
    XFile& operator=(const XFile&) = delete;

    /// The position: the descriptor's, or the remote position hook's.
    virtual uint64_t GetPosition() const;
    /// Name part of the path ("" for a path without a folder).
    virtual XString GetFileName() const;
    /// Name part without its extension.
    virtual XString GetFileTitle() const;
    /// The path as given to Open or SetFilePath.
    virtual XString GetFilePath() const;
    /// Stores the path (null stores "").
    virtual void SetFilePath(const char* pszNewName);

    /// Opens a local or remote file; an open file is closed first. Never
    /// raises: false, with the cause (errno, or 38 without a process record,
    /// 39 when a remote hook is missing) and, for local files, the path stored
    /// in `pError` when given. A remote open that the hook refuses stores
    /// nothing. The remote mode is "wb+" when bit 0x1 is set, else "rb".
    [[nodiscard]] virtual bool Open(const char* pszFileName, unsigned int nOpenFlags, XFileException* pError = nullptr);
    /// A new object (close-on-delete copied, no path) on a duplicate
    /// descriptor sharing position and locks; null when memory is exhausted.
    /// Raises when the descriptor cannot be duplicated (also for remote and
    /// closed files). The caller owns the result.
    virtual XFile* Duplicate() const;
    /// Moves the position (`nFrom` a SeekPosition) and returns the new one.
    /// Remote: the position after the seek hook succeeded, or UINT64_MAX when
    /// it failed.
    virtual uint64_t Seek(int64_t lOff, unsigned int nFrom);
    /// Cuts or extends a local file (a remote file raises).
    virtual void SetLength(uint64_t dwNewLen);
    /// The length in bytes; 0 when it cannot be had.
    virtual uint64_t GetLength() const;
    /// Reads up to `nCount` bytes; fewer only at the end of the file. Remote:
    /// `nCount` when the read hook succeeded, else 0.
    virtual unsigned int Read(void* lpBuf, unsigned int nCount);
    /// Reads up to `nCount` bytes at byte `nPosition` into `nDone` bytes
    /// (fewer only at the end of the file) without moving the position, so
    /// that several threads may read one file at once. False, nothing read,
    /// when this file cannot read at a position (a remote or closed file, or
    /// one that buffers its own data): then Seek and Read under a lock of the
    /// caller's. A failed read raises as Read does.
    virtual bool ReadAt(uint64_t nPosition, void* lpBuf, unsigned int nCount, unsigned int& nDone);
    /// Writes all `nCount` bytes. A write cut short (disk full, size limit),
    /// or a remote write that the hook refuses, raises cause 13 (diskFull).
    virtual void Write(const void* lpBuf, unsigned int nCount);
    /// Locks [dwPos, dwPos + dwCount) against other open files (this process
    /// included): exclusive on a writable file, shared on a read-only one.
    /// Raises when the range is held elsewhere (EAGAIN). A count of 0 locks
    /// nothing.
    virtual void LockRange(uint32_t dwPos, uint32_t dwCount);
    virtual void UnlockRange(uint32_t dwPos, uint32_t dwCount);
    /// Closes the local descriptor without raising; close-on-delete stays.
    virtual void Abort();
    /// Writes the file's data to the device (local files; remote: nothing).
    virtual void Flush();
    /// Starts writing [offset, offset + count) to the device without waiting
    /// (local files; remote: nothing): a later Flush finds less to do. Never
    /// raises; promises nothing about the device.
    void StartWriteBack(uint64_t offset, uint64_t count) noexcept;
    /// Closes the file; never raises. A remote close that the hook refuses
    /// leaves the file open.
    virtual void Close();
    /// 0: this file has no buffer of its own.
    virtual unsigned int GetBufferPtr(BufferCommand nCommand, uint32_t nCount = 0, void** ppBufStart = nullptr,
                                      void** ppBufMax = nullptr);

    /// Status of the open file: the path in the full name and, for a local
    /// file, times, size and attribute. False when the path does not fit the
    /// full-name buffer or the descriptor cannot be queried.
    bool GetStatus(XFileStatus& rStatus) const;

    /// Renames, refusing an existing target; raises with the new name.
    static void Rename(const char* pszOldName, const char* pszNewName);
    /// Removes a file. A name beginning "trnq://" goes to the remote remove
    /// hook (when there is one; nothing is raised); a local failure raises.
    static void Remove(const char* pszFileName);
    /// Status of a file by name; false when the name has no full path or the
    /// file cannot be found.
    static bool GetStatus(const char* pszFileName, XFileStatus& rStatus);
    /// Sets the modification and access times where they are not 0, and the
    /// read-only attribute; raises on failure. The creation time cannot be
    /// set on this system and is ignored, as are the attributes that follow
    /// from the name or the kind of file.
    static void SetStatus(const char* pszFileName, const XFileStatus& status);

    /// The descriptor of a local file; hFileNull when none.
    int m_hFile;

protected:
    /// True when the file is served by the remote hooks and has a handle.
    bool IsRemoteOpen() const noexcept { return m_bRemote && m_hRemote != nullptr; }
    /// Raises XFileException with errno and the path.
    [[noreturn]] void ThrowErrno() const;

    bool m_bCloseOnDelete;
    XString m_strFileName;
    bool m_bRemote;
    void* m_hRemote;
    tagQOVGlobal* m_pGlobal;
};

/// The full path of `pszName` into `pszOut` (XFILE_MAX_PATH bytes): the
/// current folder before a relative name, "." and ".." and repeated '/'
/// resolved in the text alone (links are not followed, the file need not
/// exist). False when the name is null or empty, the current folder cannot be
/// read, or the result does not fit; `pszOut` then holds the name when that
/// fits, else "".
[[nodiscard]] QOV_API bool XFileFullPath(char* pszOut, const char* pszName);

/// A UTC file time (100 ns since 1601) of the time, whole seconds. False,
/// and 0 stored, for a time before 1601.
[[nodiscard]] QOV_API bool XTimeToFileTime(const XTime& time, FILETIME* pFileTime) noexcept;

namespace Xfn {

/// What XFileFullPath leaves in its buffer for the path.
QOV_API XString GetFullPath(XString strPath);

}  // namespace Xfn
}  // namespace Veltrane::QOV
