/*
 * Keeps a growing run of bytes in equal-sized heap blocks, with one position shared by reading,
 * writing and skipping. Writing fills the blocks directly and adds more when the end passes the
 * capacity, unless the stream is fixed. Reading goes through a contiguous copy of the contents,
 * built on demand and dropped by the next successful write. The block and offset pairs for the
 * cursor and for the end are derived from position and size by dividing by the block size, which
 * must therefore stay above zero.
 */
#include "drawing/XMemStream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>

namespace Veltrane::QOV {

namespace {

constexpr uint64_t kMaxStreamBytes = UINT32_MAX;

// A stream always has a block byte to point at for an empty flat copy.
BYTE g_emptyFlat[1] = {0};

// The trailing parentheses zero the block. Running out of memory gives null, which callers must
// test.
BYTE* NewZeroedBlock(uint32_t nBytes) noexcept
{
    return new (std::nothrow) BYTE[nBytes]();
}

}  // namespace

XMemStream::XMemStream() noexcept : m_nBlockSize(kDefaultBlockSize) {}

// A fixed stream lives in a single block. A capacity of zero or less still sets a block size of 1,
// because SetCursor divides by it.
XMemStream::XMemStream(int nCapacity)
    : m_nBlockSize(nCapacity > 0 ? static_cast<uint32_t>(nCapacity) : 1u),
      m_bFixed(true),
      m_nLimit(std::max(nCapacity, 0))
{
    if (nCapacity <= 0)
        return;
    BYTE* p = NewZeroedBlock(m_nBlockSize);
    if (!p || m_arrBlocks.Add(p) < 0) {
        delete[] p;
        return;  // a fixed stream without its block refuses every write
    }
    m_nCapacity = m_nBlockSize;
}

XMemStream::XMemStream(const XString& strPath) : m_nBlockSize(kDefaultBlockSize)
{
    std::error_code ec;
    const std::filesystem::path path(strPath.c_str());
    const std::filesystem::file_status st = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(st))
        return;
    uint64_t nFileSize = 0;
    if (std::filesystem::is_regular_file(st)) {
        nFileSize = std::filesystem::file_size(path, ec);
        if (ec)
            return;
    }
    if (nFileSize > kMaxStreamBytes)
        return;  // sizes are 32-bit
    const uint32_t nSize = static_cast<uint32_t>(nFileSize);
    // The whole file becomes one block; an empty file still needs a nonzero divisor.
    m_nBlockSize = std::max<uint32_t>(nSize, 1);
    if (!std::filesystem::is_regular_file(st))
        return;  // a folder or device is not a file to read whole

    std::FILE* fp = std::fopen(strPath.c_str(), "rb");
    if (!fp)
        return;
    BYTE* pBlock = nSize ? NewZeroedBlock(nSize) : nullptr;
    bool bOk = nSize == 0 || pBlock != nullptr;
    if (bOk && nSize)
        bOk = std::fread(pBlock, 1, nSize, fp) == nSize;
    std::fclose(fp);
    if (!bOk || (pBlock && m_arrBlocks.Add(pBlock) < 0)) {
        delete[] pBlock;  // short read: the file changed under us
        return;
    }
    m_nCapacity = m_nSize = nSize;
    // For a 100-byte file this gives last block 1, offset 0: one full block and no partial one
    // after it.
    m_nLastBlock = nSize / m_nBlockSize;
    m_nLastOffset = nSize - m_nLastBlock * m_nBlockSize;
}

XMemStream::~XMemStream()
{
    Clear();
}

// Block size and the fixed flag survive, but pointers obtained from GetBuffer or GetCurrentPointer
// become invalid.
void XMemStream::Clear() noexcept
{
    for (int i = 0; i < m_arrBlocks.GetSize(); ++i)
        delete[] m_arrBlocks[i];
    m_arrBlocks.RemoveAll();
    DropFlatCopy();
    m_nCapacity = m_nSize = 0;
    m_nLastBlock = m_nLastOffset = 0;
    m_nCurBlock = m_nCurOffset = 0;
    m_nPosition = 0;
}

// With blocks of 1000 bytes, position 2500 is block 2, offset 500. A position on a block boundary
// maps to the start of the next block, which may not be allocated yet.
void XMemStream::SetCursor(uint32_t nPosition) noexcept
{
    m_nPosition = nPosition;
    m_nCurBlock = nPosition / m_nBlockSize;
    m_nCurOffset = nPosition - m_nCurBlock * m_nBlockSize;
}

void XMemStream::DropFlatCopy() noexcept
{
    // The shared empty buffer is static storage and must not reach delete[].
    if (m_pFlat != g_emptyFlat)
        delete[] m_pFlat;
    m_pFlat = nullptr;
}

bool XMemStream::Write(const BYTE* pData, uint32_t n)
{
    if (n > 0 && !pData)
        return false;
    const uint64_t nEnd = static_cast<uint64_t>(m_nPosition) + n;
    if (nEnd > kMaxStreamBytes)
        return false;
    if (nEnd > m_nCapacity) {
        if (m_bFixed)
            return false;
        // Allocate every missing block before anything changes, so running
        // out of memory leaves the stream as it was.
        const uint64_t nMissing = nEnd - m_nCapacity;
        // Rounds up: with 4096-byte blocks, capacity 4096 and an end at 10000, 5904 bytes are
        // missing, so 2 blocks are added.
        const uint64_t nBlocks = (nMissing + m_nBlockSize - 1) / m_nBlockSize;
        if (static_cast<uint64_t>(m_nCapacity) + nBlocks * m_nBlockSize > kMaxStreamBytes + 1 ||
            static_cast<uint64_t>(m_arrBlocks.GetSize()) + nBlocks > INT32_MAX)
            return false;
        const int nOld = m_arrBlocks.GetSize();
        if (!m_arrBlocks.SetSize(nOld + static_cast<int>(nBlocks)))
            return false;
        for (int i = nOld; i < m_arrBlocks.GetSize(); ++i) {
            m_arrBlocks[i] = NewZeroedBlock(m_nBlockSize);
            if (!m_arrBlocks[i]) {
                for (int k = nOld; k < i; ++k)
                    delete[] m_arrBlocks[k];
                m_arrBlocks.SetSize(nOld);
                return false;
            }
        }
        // The capacity is a 32-bit count: a last block reaching past 4 GiB is
        // counted only up to the largest size a stream can hold.
        m_nCapacity = static_cast<uint32_t>(
            std::min<uint64_t>(static_cast<uint64_t>(m_nCapacity) + nBlocks * m_nBlockSize, kMaxStreamBytes));
    }

    // Writes land at the position even after a Read moved it past the cursor.
    SetCursor(m_nPosition);
    m_nSize = std::max(m_nSize, static_cast<uint32_t>(nEnd));
    uint32_t nLeft = n;
    while (nLeft > 0) {
        // A piece stops at the block's end: 200 bytes at offset 4000 of a 4096-byte block go as
        // 96, then 104.
        const uint32_t nPiece = std::min(nLeft, m_nBlockSize - m_nCurOffset);
        std::memcpy(m_arrBlocks[static_cast<int>(m_nCurBlock)] + m_nCurOffset, pData, nPiece);
        pData += nPiece;
        nLeft -= nPiece;
        SetCursor(m_nPosition + nPiece);
    }
    // Taken from the size, not the position, since overwriting in the middle must not shorten the
    // contents.
    m_nLastBlock = m_nSize / m_nBlockSize;
    m_nLastOffset = m_nSize - m_nLastBlock * m_nBlockSize;
    // Dropped after the copying, so pData may itself point into the flat copy.
    DropFlatCopy();
    return true;
}

// All or nothing: asking for more than remains fails without moving. Alternating reads and writes
// costs a full copy of the stream each time round.
bool XMemStream::Read(BYTE* pOut, uint32_t n)
{
    if (!pOut || static_cast<uint64_t>(m_nPosition) + n > m_nSize)
        return false;
    if (n == 0)
        return true;
    const BYTE* pFlat = GetBuffer();
    if (!pFlat)
        return false;
    std::memcpy(pOut, pFlat + m_nPosition, n);
    // The block cursor stays behind here; the next Write or Skip brings it back in line.
    m_nPosition += n;
    return true;
}

bool XMemStream::Skip(uint32_t n) noexcept
{
    if (static_cast<uint64_t>(m_nPosition) + n > m_nSize)
        return false;
    SetCursor(m_nPosition + n);
    return true;
}

// pDest must have room for m_nSize bytes.
bool XMemStream::CopyContents(BYTE* pDest) const noexcept
{
    // Whole blocks first, then the used part of the last one.
    for (uint32_t i = 0; i < m_nLastBlock; ++i)
        std::memcpy(pDest + static_cast<size_t>(i) * m_nBlockSize, m_arrBlocks[static_cast<int>(i)], m_nBlockSize);
    if (m_nLastOffset > 0)
        std::memcpy(pDest + static_cast<size_t>(m_nLastBlock) * m_nBlockSize,
                    m_arrBlocks[static_cast<int>(m_nLastBlock)], m_nLastOffset);
    return true;
}

// The stream owns the result, which stays valid until a successful Write, Clear or destruction. A
// refused Write leaves it intact.
const BYTE* XMemStream::GetBuffer()
{
    if (m_pFlat)
        return m_pFlat;
    if (m_nSize == 0) {
        m_pFlat = g_emptyFlat;
        return m_pFlat;
    }
    BYTE* p = new (std::nothrow) BYTE[m_nSize];
    if (!p)
        return nullptr;
    CopyContents(p);
    m_pFlat = p;
    return m_pFlat;
}

// The caller owns the result. A size of 0 can mean empty or out of memory; the null pointer tells
// them apart.
BYTE* XMemStream::CopyBuffer(uint32_t& nSize)
{
    nSize = 0;
    // One byte at least, so that an empty copy is still a buffer to give back.
    BYTE* p = new (std::nothrow) BYTE[std::max<uint32_t>(m_nSize, 1)];
    if (!p)
        return nullptr;
    CopyContents(p);
    nSize = m_nSize;
    return p;
}

// Refuses the stream's own flat copy, which DropFlatCopy will free later.
bool XMemStream::ReleaseBuffer(BYTE* p) noexcept
{
    if (!p)
        return true;
    if (p == m_pFlat || p == g_emptyFlat)
        return false;
    delete[] p;
    return true;
}

// Saves from the first byte whatever the position; -1 or an n beyond the size means everything.
// Writing block by block avoids building the flat copy.
bool XMemStream::SaveToFile(const XString& strPath, int n)
{
    if (n < -1)
        return false;
    const uint32_t nBytes = (n == -1 || static_cast<uint32_t>(n) > m_nSize) ? m_nSize : static_cast<uint32_t>(n);
    std::FILE* fp = std::fopen(strPath.c_str(), "wb+");
    if (!fp)
        return false;
    bool bOk = true;
    uint32_t nLeft = nBytes;
    for (int i = 0; bOk && nLeft > 0; ++i) {
        const uint32_t nPiece = std::min(nLeft, m_nBlockSize);
        bOk = std::fwrite(m_arrBlocks[i], 1, nPiece, fp) == nPiece;
        nLeft -= nPiece;
    }
    // Closing flushes buffered data, so a write error may first show up here.
    if (std::fclose(fp) != 0)
        bOk = false;
    return bOk;
}

BYTE* XMemStream::GetCurrentPointer() noexcept
{
    // A cursor at the end of completely filled blocks has no block to point into.
    if (m_nCurBlock >= static_cast<uint32_t>(m_arrBlocks.GetSize()))
        return nullptr;
    return m_arrBlocks[static_cast<int>(m_nCurBlock)] + m_nCurOffset;
}

}  // namespace Veltrane::QOV
