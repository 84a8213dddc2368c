#pragma once
// XMMFile: byte access to a file of any size through one movable mapped view
// of one allocation granule.

#include "foundation/QOVDefs.h"
#include "foundation/XString.h"

#include <cstdint>

namespace Veltrane::QOV {

/// A memory-mapped file with a single view of at most one allocation granule
/// (64 KiB) that reads, writes and seeks move along the file, so the address
/// space used stays constant whatever the length. Failures of open, create,
/// seek and set-length return false and leave a message in the error text;
/// reads report by their count; a write that cannot be done whole raises
/// XFileException (cause errno, or 1, and the file name). Memory outside a
/// mapped view is never touched. Growth leaves a hole: a writable view's
/// disk space is reserved when it is first written, so a large file costs
/// only the views written and a full disk fails the write, never the copy.
/// No lock: one thread at a time.
class QOV_API XMMFile {
public:
    /// A closed file; view size one granule.
    XMMFile();
    /// Closes the file (a temporary file is deleted).
    virtual ~XMMFile();
    XMMFile(const XMMFile&) = delete;
    XMMFile& operator=(const XMMFile&) = delete;

    /// Closes what was open, opens the file (read and write when `nFlags`
    /// has 0x1 or 0x2, creating a missing file; else read only, a missing
    /// file failing) and maps the first view. A file of 0 bytes is refused
    /// ("Cannot open zero byte file.").
    [[nodiscard]] bool Open(const char* pszFileName, unsigned int nFlags);
    /// Closes what was open, makes the file exactly `nSize` bytes long (new
    /// bytes a hole, reading as zeros), then opens it for reading and writing.
    [[nodiscard]] bool Create(uint64_t nSize, const char* pszFileName);
    /// Create on a new temporary file ("XMMFileTemp" prefix) that Close
    /// deletes, whether or not creating it succeeded.
    [[nodiscard]] bool OpenTemp(uint64_t nSize);
    /// Flushes and unmaps the view and closes the file; a writable ordinary
    /// file is cut back to its logical length; a temporary file is deleted.
    void Close();

    /// Copies up to `nCount` bytes from the position on, moving the view as
    /// needed; fewer at the end of the file or when a view cannot be mapped;
    /// 0 when the file keeps faulting after being opened anew.
    unsigned int Read(void* lpBuf, unsigned int nCount);
    /// Copies `nCount` bytes to the position on, growing the file first when
    /// they reach beyond its length. Raises XFileException when the file
    /// cannot grow, a view cannot be mapped or its disk space cannot be
    /// reserved (the message says which).
    void Write(const void* lpBuf, unsigned int nCount);
    /// Moves the position (and the view when the position leaves it). False
    /// for a position below 0 or at or beyond the length ("Seek request lies
    /// outside file boundary."), or when the view cannot be mapped ("Failed
    /// to map view of file.", no view remains).
    [[nodiscard]] bool Seek(int64_t nPosition);
    /// Grows or cuts the logical length; the disk file keeps one granule
    /// more while open, its new space a hole. False with a message when the
    /// file cannot be resized or the view mapped again.
    [[nodiscard]] bool SetLength(uint64_t nLength);
    /// Writes the view's changed bytes to the file and waits for them.
    bool Flush();

    uint64_t GetPosition() const noexcept { return m_nPosition; }
    uint64_t GetLength() const noexcept { return m_nLength; }
    /// Pointer into the view at `nPosition`, moving the view there first
    /// when the position lies outside it; `pnAvailable` (may be null) receives
    /// the bytes from there to the view's end. A writable view's disk space is
    /// reserved first, since the caller may write through it. Null (and 0)
    /// when that seek or the reservation fails or there is no view.
    void* GetPointer(int64_t nPosition, unsigned int* pnAvailable);

    /// The message of the last failure; not cleared by later successes.
    XString GetErrorText() const { return m_strError; }
    /// The path given to Open (or Create).
    XString GetFileName() const { return m_strFileName; }
    /// The temporary file that Close deletes; "" for ordinary files.
    XString GetTempName() const { return m_strTempName; }
    /// The allocation granule in bytes.
    uint32_t GetGranularity() const noexcept { return m_nGranularity; }
    /// File offset and size of the current view (offset 0, size 0 without one).
    uint64_t GetViewOffset() const noexcept { return m_nViewOffset; }
    uint32_t GetViewSize() const noexcept { return m_pView != nullptr ? m_nViewSize : 0; }

private:
    bool IsOpen() const noexcept { return m_hFile != kNoFile; }
    /// Unmaps the view and closes the descriptor, without any deletion or cut.
    void CloseHandles() noexcept;
    /// Granule-aligned view size at the stored offset for the current length.
    uint32_t ViewSizeAt(uint64_t nOffset) const noexcept;
    /// Maps the view at `nOffset`; on failure no view and the mapping message.
    bool MapViewAt(uint64_t nOffset);
    /// Makes the file on disk `nDiskLength` bytes (growth is a hole).
    bool ResizeDisk(uint64_t nDiskLength);
    /// Takes the disk space of a writable view before it is first written;
    /// false with a message when the disk has no room.
    bool ReserveView();
    /// Opens the file anew after a fault, keeping a temporary name; false
    /// when that fails.
    bool Reopen(uint64_t nPosition);
    /// Raises the XFileException of a write that cannot be done whole.
    [[noreturn]] void ThrowWriteFailure() const;

    static constexpr int kNoFile = -1;

    int m_hFile;
    void* m_pView;
    uint64_t m_nLength;
    uint64_t m_nPosition;
    uint64_t m_nViewOffset;
    uint32_t m_nViewSize;
    uint32_t m_nGranularity;
    bool m_bWritable;
    bool m_bViewReserved;    ///< the view's disk space is taken
    uint64_t m_nDiskLength;  ///< bytes of the file on disk while open
    int m_nLastError;        ///< errno of the last failed system call, 0 if none
    XString m_strError;
    XString m_strTempName;
    XString m_strFileName;
    unsigned int m_nOpenFlags;
};

}  // namespace Veltrane::QOV
