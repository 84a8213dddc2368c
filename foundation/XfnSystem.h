#pragma once
// Xfn path, module, folder, memory, byte-order, validity and numeric helpers,
// and the module's debug trace hook.

#include "foundation/QOVDefs.h"
#include "foundation/XString.h"

#include <cstddef>
#include <cstdint>

namespace Veltrane::QOV {

// ---------------------------------------------------------------------------
// Debug trace hook. Each module (each deliverable) keeps its own pointer; it
// starts as XDefaultTrace and lasts until replaced. Set it before other
// threads trace; reads and writes are atomic, so a late change is safe but
// may not be seen at once.

/// A trace function: printf-style format (Windows dialect accepted) and its arguments.
using PFN_XTRACE = void (*)(const char* pszFormat, ...);

/// Replaces this module's trace function; null restores XDefaultTrace.
QOV_API void XSetTraceFunction(PFN_XTRACE pfnTrace) noexcept;
/// This module's current trace function (never null).
QOV_API PFN_XTRACE XGetTraceFunction() noexcept;
/// The initial trace function: formats like XString::Format and writes the
/// text to standard error (the debug output).
QOV_API void XDefaultTrace(const char* pszFormat, ...);

/// Calls this module's trace function with the format and the arguments.
template <class... Args>
void XTrace(const char* pszFormat, Args... args) {
    XGetTraceFunction()(pszFormat, args...);
}

namespace Xfn {

// ---------------------------------------------------------------------------
// Path helpers. A separator is '/' or '\'; positions are zero-based.

/// reverse: the last separator at or before index length - 1 - nStart
/// (nStart counts characters skipped from the end); forward: the first at or
/// after nStart. -1 when there is none, for an empty path, and for a start
/// outside 0 .. length - 1.
QOV_API int FindPathSeparator(const XString& strPath, bool bReverse, int nStart) noexcept;
/// The text before the first separator ("C:" of "C:\a\b.txt"); empty when
/// there is none or it is the first character.
QOV_API XString GetFileFolder(const XString& strPath);
/// The text up to and including the last separator; empty when there is
/// none or it is the first character.
QOV_API XString GetFilePath(const XString& strPath);
/// The text after the last separator; empty when there is none or it is the
/// first character (so a bare name gives "").
QOV_API XString GetFileName(const XString& strPath);
/// GetFileName cut before its last '.'; empty when the name is empty, has
/// no '.', or starts with its last '.'.
QOV_API XString GetFileTitle(const XString& strPath);
/// The text after the last '.' of the whole path (not only of the name),
/// without the dot; empty when there is none or it is the first character.
QOV_API XString GetFileExt(const XString& strPath);

// ---------------------------------------------------------------------------
// Module and folder helpers.

/// Full path of the host executable (/proc/self/exe); empty when it cannot
/// be read or does not fit PATH_MAX.
QOV_API XString GetModuleFileName();
/// The executable's folder with its trailing '/'. An executable in the root
/// folder gives "/", the root standing for a drive root.
QOV_API XString GetModulePath();
/// The parent of the executable's folder with a trailing '/': "/opt/" for
/// "/opt/app/bin/"; "/" for a folder just below the root; empty for an
/// executable in the root itself.
QOV_API XString GetModuleParentPath();
/// Handle of an already loaded shared object of that name (no reference is
/// taken); empty name: the main program; null when it is not loaded.
QOV_API void* GetModuleHandle(const XString& strModuleName);
/// Creates every folder along the path up to its last separator ('\' counts
/// as '/'); a last component without a trailing separator is a file name
/// and is not created. True when all exist afterwards (an existing folder is
/// success); false, errno kept, when one cannot be made.
QOV_API bool CreateDirectory(const XString& strPath);
/// Removes an empty folder ('\' counts as '/'); false when it cannot.
QOV_API bool RemoveDirectory(const XString& strPath);

// ---------------------------------------------------------------------------
// Memory status: every function makes a fresh query of the probe. The system
// probe serves a reading at most Platform::kMemoryStatusIntervalNs (100 ms)
// old, so the band reads, cache releases and allocations that ask after every
// step cost nanoseconds, not the hundreds of microseconds of a reading.

/// Memory figures in bytes, as a probe delivers them.
struct tagXMemoryStatus {
    uint32_t dwMemoryLoad = 0;      ///< percent of physical memory in use
    uint64_t ullTotalPhys = 0;      ///< physical memory (capped by a cgroup limit)
    uint64_t ullAvailPhys = 0;      ///< available physical memory, reclaimable cache included
    uint64_t ullTotalPageFile = 0;  ///< physical memory plus swap
    uint64_t ullAvailPageFile = 0;
    uint64_t ullTotalVirtual = 0;   ///< user address space
    uint64_t ullAvailVirtual = 0;
};

/// Fills the status; false when it cannot be had (the figures read as 0).
using PFN_XMEMORYSTATUSPROBE = bool (*)(tagXMemoryStatus* pStatus);

/// Replaces the probe (tests simulate memory pressure with it); null restores
/// the system probe (/proc/meminfo capped by the cgroup limit). Returns the
/// probe in force before. Set it before other threads query.
QOV_API PFN_XMEMORYSTATUSPROBE SetMemoryStatusProbe(PFN_XMEMORYSTATUSPROBE pfnProbe) noexcept;
/// The system probe (/proc/meminfo capped by the cgroup limits, read at most
/// once per 100 ms and served from that reading in between).
[[nodiscard]] QOV_API bool QuerySystemMemoryStatus(tagXMemoryStatus* pStatus) noexcept;

QOV_API uint32_t GetMemoryLoad() noexcept;
QOV_API uint64_t GetTotalPhysMemory() noexcept;
QOV_API uint64_t GetAvailPhysMemory() noexcept;
/// Available times 100.0 over total physical memory (two queries); 0 when
/// the total cannot be read.
QOV_API double GetAvailPhysMemoryPercent() noexcept;
QOV_API uint64_t GetTotalPageFile() noexcept;
QOV_API uint64_t GetAvailPageFile() noexcept;
QOV_API uint64_t GetTotalVirtualMemory() noexcept;
QOV_API uint64_t GetAvailVirtualMemory() noexcept;

// ---------------------------------------------------------------------------
// Byte order, for big-endian data on this little-endian machine. A null
// buffer or a count below what the operation needs does nothing; nothing is
// read or written past the counts given.

/// Reverses the first n bytes in place (nothing for n < 2).
QOV_API void ReverseBytes(void* pBuffer, int n) noexcept;
/// Reverses the bytes of each of nCount elements of size 2, 4 or 8 in place;
/// any other size, or nCount <= 0, leaves the buffer unchanged.
QOV_API void SwapBytes(void* pBuffer, int nElementSize, int nCount) noexcept;
/// Stores the value at pDest (any alignment) with its bytes reversed.
QOV_API void SwapValue(void* pDest, uint16_t value) noexcept;
QOV_API void SwapValue(void* pDest, int16_t value) noexcept;
QOV_API void SwapValue(void* pDest, int32_t value) noexcept;
QOV_API void SwapValue(void* pDest, uint32_t value) noexcept;
QOV_API void SwapValue(void* pDest, float value) noexcept;
QOV_API void SwapValue(void* pDest, double value) noexcept;
QOV_API void SwapValue(void* pDest, int64_t value) noexcept;
QOV_API void SwapValue(void* pDest, uint64_t value) noexcept;

// ---------------------------------------------------------------------------
// Validity and conversion.

/// False for null; else true when the string is readable up to its
/// terminator or nMaxLength characters, whichever comes first.
QOV_API bool IsValidString(const char* psz, size_t nMaxLength = SIZE_MAX) noexcept;
QOV_API bool IsValidString(const wchar_t* pwsz, size_t nMaxLength = SIZE_MAX) noexcept;
/// False for null or when [p, p + nBytes) is not all readable (and, with
/// bWritable, writable) mapped memory; true otherwise (also for 0 bytes).
QOV_API bool IsValidAddress(const void* p, size_t nBytes, bool bWritable = true) noexcept;
/// Converts the whole zero-terminated multibyte text (user's locale) into
/// pwszDest, which holds nDestSize wide characters. Returns the characters
/// written, terminator included; 0 when a pointer is null, nDestSize < 1,
/// the text is rejected, or the result would not fit (then pwszDest holds
/// the empty string). Never writes past nDestSize.
QOV_API int MultiByteToWide(const char* pszSource, wchar_t* pwszDest, int nDestSize);

// ---------------------------------------------------------------------------
// Numeric and bitmap helpers.

/// The linear map y = sf0 + sf1 x sending a to A and b to B; a == b gives
/// sf0 = A, sf1 = 0. The float form computes in extended precision.
QOV_API void GetScaleFactor(double a, double b, double A, double B, double& sf0, double& sf1) noexcept;
QOV_API void GetScaleFactor(float a, float b, float A, float B, float& sf0, float& sf1) noexcept;
/// Bytes per scan line of a device-independent bitmap, a multiple of 4:
/// 1 bit: ceil(width / 8); 4 bits: ceil(width / 2); else (bits / 8) * width.
/// 0 for a negative argument or a line longer than INT32_MAX bytes.
QOV_API int GetDIBWidthBytes(int nBitCount, int nWidth) noexcept;

/// Bits per pixel of a DIB, as a named argument of GetDIBWidthBytes.
struct XDIBBitCount {
    constexpr explicit XDIBBitCount(int nBits) noexcept : m_nBits(nBits) {}
    int m_nBits;
};
/// Width of a DIB in pixels, as a named argument of GetDIBWidthBytes.
struct XDIBWidth {
    constexpr explicit XDIBWidth(int nPixels) noexcept : m_nPixels(nPixels) {}
    int m_nPixels;
};
/// GetDIBWidthBytes with named arguments, in either order. Drawing code
/// uses these forms: both plain arguments are int, and callers write them
/// in the order (width, bit count) as often as (bit count, width), so a
/// swapped plain call would compile and answer wrongly.
inline int GetDIBWidthBytes(XDIBBitCount bits, XDIBWidth width) noexcept
{
    return GetDIBWidthBytes(bits.m_nBits, width.m_nPixels);
}
inline int GetDIBWidthBytes(XDIBWidth width, XDIBBitCount bits) noexcept
{
    return GetDIBWidthBytes(bits.m_nBits, width.m_nPixels);
}
/// Colour-table length of a Windows BITMAPINFOHEADER (40 bytes, little
/// endian: bit count at byte 14, used colours at byte 32): the low 16 bits of
/// the used colours when not 0; else 2, 16, 256 for 1, 4, 8 bits; else 0.
/// Null gives 0.
QOV_API int GetDIBNumColors(const void* pBitmapInfoHeader) noexcept;
/// With P = 10^(n + 1): x when |x| < P; else x rounded to a multiple of P,
/// halves away from zero (symmetric for negative x), in double.
QOV_API double RoundToPowerOfTen(double x, int n) noexcept;
/// nLow + rand() modulo (nHigh - nLow + 1), the span taken in 64 bits;
/// nLow when nHigh < nLow.
QOV_API int GetRandom(int nLow, int nHigh) noexcept;

}  // namespace Xfn
}  // namespace Veltrane::QOV
