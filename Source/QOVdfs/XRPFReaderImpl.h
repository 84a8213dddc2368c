#pragma once
// Checked reads shared by the RPF readers of this folder (not installed):
// every read names its byte count and stays inside the file, and fields are
// taken from memory in the file's byte order.

#include "foundation/XString.h"

#include <cstddef>
#include <cstdint>

namespace Veltrane::QOV {
class XFile;
}

namespace Veltrane::QOV::IO::RPF::Impl {

/// Reads `n` bytes at `nPos` of a file of `nSize` bytes. False when the range
/// passes the end or the read comes short. Raises what the file layer raises.
bool ReadAt(XFile* pFile, uint64_t nSize, uint64_t nPos, void* pBuf, size_t n);
/// Reads what there is of `n` bytes at `nPos` (none past the end) and
/// returns the count read. Raises what the file layer raises.
size_t ReadSomeAt(XFile* pFile, uint64_t nSize, uint64_t nPos, void* pBuf, size_t n);

/// Whether [nOffset, nOffset + nCount x nRecord) lies inside a component of
/// `nLength` bytes (64-bit arithmetic, no overflow).
inline bool FitsIn(uint64_t nLength, uint64_t nOffset, uint64_t nCount, uint64_t nRecord) noexcept
{
    return nOffset <= nLength && (nRecord == 0 || nCount <= (nLength - nOffset) / nRecord);
}

/// Writes one failure record to the log: the function, the file and why.
void LogRefusal(int nLine, const char* pszFile, const char* pszFunction, const XString& strPath, const char* pszWhy);

/// A cursor over bytes in memory. A field past the end reads as zero and
/// clears Ok, so a caller reads a record and checks once.
class XRPFFields {
public:
    XRPFFields(const uint8_t* p, size_t n, bool bLittleEndian) noexcept : m_p(p), m_n(n), m_bLE(bLittleEndian) {}

    uint32_t UInt(int nBytes) noexcept;
    int32_t Int(int nBytes) noexcept;
    double Double() noexcept;
    /// `n` characters into `psz`, which holds n + 1 (NUL-terminated).
    void Text(char* psz, int n) noexcept;
    void Skip(size_t n) noexcept;
    bool Ok() const noexcept { return m_bOk; }
    size_t Position() const noexcept { return m_at; }

private:
    const uint8_t* Take(size_t n) noexcept;

    const uint8_t* m_p;
    size_t m_n;
    size_t m_at = 0;
    bool m_bLE;
    bool m_bOk = true;
};

}  // namespace Veltrane::QOV::IO::RPF::Impl
