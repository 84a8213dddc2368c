#pragma once
// XMemStream: a growable in-memory byte stream kept in equal-sized blocks, so
// that appending never moves stored bytes, with a contiguous copy built on
// demand.

#include "foundation/QOVDefs.h"
#include "foundation/XArray.h"
#include "foundation/XString.h"

#include <cstdint>

namespace Veltrane::QOV {

/// Chunked byte stream. One position serves reads and writes. Writes append
/// zero-filled blocks as needed (a fixed stream refuses to grow); reads go
/// through the flat copy, which every write drops. Sizes are 32-bit: nothing
/// past 4 GiB - 1 bytes is accepted. Not thread-safe: one thread at a time.
class QOV_API XMemStream {
public:
    /// Block size of a default stream: the allocation granularity, 64 KiB.
    static constexpr uint32_t kDefaultBlockSize = 65536;

    /// Empty growable stream with the default block size.
    XMemStream() noexcept;
    /// Fixed stream of nCapacity bytes in one zeroed block; writes beyond it
    /// are refused. A capacity of 0 or less gives a fixed stream that holds
    /// nothing (block size 1, no block).
    explicit XMemStream(int nCapacity);
    /// The whole local file in one block of the file's size. A missing file
    /// leaves the stream empty with the default block size; one that exists
    /// but cannot be read (not a regular file, no permission, short read)
    /// leaves it empty with the file's size as block size (at least 1).
    /// Files of 4 GiB or more are refused (empty, default block size).
    explicit XMemStream(const XString& strPath);
    ~XMemStream();

    XMemStream(const XMemStream&) = delete;
    XMemStream& operator=(const XMemStream&) = delete;

    /// Frees every block and the flat copy; counters and cursors become 0.
    /// The block size and the fixed limit stay.
    void Clear() noexcept;

    /// Copies n bytes in at the position and moves the position past them.
    /// The size becomes max(size, position + n). False, stream unchanged, when
    /// pData is null with n > 0, a fixed stream would have to grow, the end
    /// would pass 4 GiB - 1, or memory runs out.
    [[nodiscard]] bool Write(const BYTE* pData, uint32_t n);
    /// Copies n bytes from the position out and advances the position (the
    /// write cursor of GetCurrentPointer stays). False, nothing moved, when
    /// pOut is null, position + n > size, or the flat copy cannot be built.
    [[nodiscard]] bool Read(BYTE* pOut, uint32_t n);
    /// Advances the position (and the write cursor) by n; false when that
    /// passes the size.
    [[nodiscard]] bool Skip(uint32_t n) noexcept;

    /// The contents as one contiguous block owned by the stream, valid until
    /// the next Write or Clear; built when missing. Null when memory runs out.
    /// An empty stream gives a valid pointer to no bytes.
    const BYTE* GetBuffer();
    /// A new copy of the contents (nSize receives the length), to be given
    /// back with ReleaseBuffer; null (nSize 0) when memory runs out.
    BYTE* CopyBuffer(uint32_t& nSize);
    /// Frees a buffer from CopyBuffer: true for null and for such a buffer;
    /// false, nothing freed, for the stream's own flat copy.
    bool ReleaseBuffer(BYTE* p) noexcept;

    /// Writes the first n bytes (all when n is -1 or larger than the size) to
    /// a new or truncated local file. False when the file cannot be opened,
    /// the write or the close fails, or n is negative but not -1.
    [[nodiscard]] bool SaveToFile(const XString& strPath, int n);

    /// Where the next Write would store its first byte; null when the cursor
    /// lies past the last block (a full or empty stream).
    BYTE* GetCurrentPointer() noexcept;

    uint32_t GetSize() const noexcept { return m_nSize; }
    uint32_t GetPosition() const noexcept { return m_nPosition; }
    uint32_t GetBlockSize() const noexcept { return m_nBlockSize; }
    int GetBlockCount() const noexcept { return m_arrBlocks.GetSize(); }
    uint32_t GetCapacity() const noexcept { return m_nCapacity; }
    uint32_t GetLastBlock() const noexcept { return m_nLastBlock; }
    uint32_t GetLastOffset() const noexcept { return m_nLastOffset; }
    bool IsFixed() const noexcept { return m_bFixed; }
    int GetLimit() const noexcept { return m_nLimit; }

private:
    void SetCursor(uint32_t nPosition) noexcept;
    void DropFlatCopy() noexcept;
    bool CopyContents(BYTE* pDest) const noexcept;

    uint32_t m_nBlockSize;     ///< bytes per block, at least 1
    XArray<BYTE*> m_arrBlocks; ///< owned blocks of m_nBlockSize bytes each
    uint32_t m_nCapacity = 0;  ///< blocks x block size
    uint32_t m_nSize = 0;      ///< readable length
    uint32_t m_nLastBlock = 0;  ///< size div block size
    uint32_t m_nLastOffset = 0; ///< size mod block size
    uint32_t m_nCurBlock = 0;   ///< write cursor: position div block size
    uint32_t m_nCurOffset = 0;  ///< write cursor: position mod block size
    uint32_t m_nPosition = 0;   ///< read and write position
    BYTE* m_pFlat = nullptr;    ///< owned contiguous copy, null when dropped
    bool m_bFixed = false;
    int m_nLimit = -1;          ///< fixed capacity, -1 when growable
};

}  // namespace Veltrane::QOV
