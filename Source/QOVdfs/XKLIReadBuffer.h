#pragma once
// IO::XKLIReadBuffer: the caller-owned buffer of the tile reads that hand out
// plain pixel memory (stored blocks or decoded 4-byte pixels).

#include "foundation/QOVDefs.h"

#include <cstdint>

namespace Veltrane::QOV::IO {

/// Heap block (new[]) owned by the buffer plus what the last read put in it.
/// The reads replace the block when it is too small and reuse it otherwise.
/// One thread at a time.
struct QOV_API XKLIReadBuffer {
    XKLIReadBuffer() = default;
    ~XKLIReadBuffer() { delete[] m_pData; }
    XKLIReadBuffer(const XKLIReadBuffer&) = delete;
    XKLIReadBuffer& operator=(const XKLIReadBuffer&) = delete;

    /// Makes room for `nBytes`: the block is kept when it holds that many,
    /// else freed and replaced (capacity = nBytes). False, with the buffer
    /// emptied, for a negative size or when memory runs out.
    bool Reserve(int32_t nBytes);
    /// Takes ownership of a new[] block of `nBytes`, freeing the old one.
    void Adopt(BYTE* pBlock, int32_t nBytes) noexcept;

    BYTE* m_pData = nullptr;  ///< owned block
    int32_t m_nCapacity = 0;  ///< bytes allocated at m_pData
    int32_t m_nSize = 0;      ///< bytes valid
    int32_t m_nType = 0;      ///< what the bytes came from (per read)
    int32_t m_nWidth = 0;     ///< tile width, pixels
    int32_t m_nHeight = 0;    ///< tile height, pixels
};

}  // namespace Veltrane::QOV::IO
