/*
 * Cuts paths apart, locates the running program's folders, reports memory figures, reverses bytes
 * and does small numeric and bitmap sums, leaving contact with the system to the Platform layer.
 * Module folders are derived in steps: the executable path, then its folder, then the folder
 * above. Memory getters pass through one helper to a replaceable probe, and tracing goes through a
 * replaceable hook; both are atomic pointers read afresh at use, so a replacement takes effect
 * without further setup. Failures mostly come back as an empty, zero or false result rather than
 * an exception.
 */
#include "foundation/XfnSystem.h"

#include "platform/PlatformLocale.h"
#include "platform/PlatformSystem.h"

#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace Veltrane::QOV {

namespace {

// Neither pointer is ever null: both start at a default, and both setters put that default in
// place of null. Callers therefore call through them without a test.
std::atomic<PFN_XTRACE> g_pfnTrace{&XDefaultTrace};
std::atomic<Xfn::PFN_XMEMORYSTATUSPROBE> g_pfnMemoryProbe{&Xfn::QuerySystemMemoryStatus};

bool IsSeparator(char ch) noexcept
{
    return ch == '/' || ch == '\\';
}

/// GetFilePath, but a path whose only separator is a leading '/' is in the
/// root folder, which stands for a drive root: its folder is "/".
XString RootedFilePath(const XString& strPath)
{
    // For "/app" the last separator is at 0, which GetFilePath answers with an empty string, the
    // same as for no separator at all. Catching it first keeps "/" apart from "no folder".
    if (!strPath.IsEmpty() && strPath.GetAt(0) == '/' && Xfn::FindPathSeparator(strPath, true, 0) == 0) {
        return XString("/");
    }
    return Xfn::GetFilePath(strPath);
}

/// The path with every '\' turned into '/', the separator of this system.
std::string NativeSeparators(const XString& strPath)
{
    std::string path(strPath.c_str(), static_cast<size_t>(strPath.GetLength()));
    for (char& ch : path) {
        if (ch == '\\') {
            ch = '/';
        }
    }
    return path;
}

/// Reversed bytes of a value stored at pDest; memcpy keeps any alignment legal.
template <class T>
void StoreSwapped(void* pDest, T value) noexcept
{
    if (pDest == nullptr) {
        return;
    }
    // The swap works on raw bytes, so a reversed float or double is never held as a floating-point
    // value, where an odd bit pattern might be altered. The 16-bit value 0x1234 lies in memory as
    // 34 12 here and is stored as 12 34.
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    for (size_t i = 0; i < sizeof(T) / 2; ++i) {
        const unsigned char t = bytes[i];
        bytes[i] = bytes[sizeof(T) - 1 - i];
        bytes[sizeof(T) - 1 - i] = t;
    }
    std::memcpy(pDest, bytes, sizeof(T));
}

// Being noexcept, this ends the process if an installed probe throws, so a probe must report
// failure by returning false.
Xfn::tagXMemoryStatus QueryMemory() noexcept
{
    Xfn::tagXMemoryStatus status;
    const Xfn::PFN_XMEMORYSTATUSPROBE pfn = g_pfnMemoryProbe.load(std::memory_order_acquire);
    // A failing probe may have filled some fields already; the reset makes a failed query read as
    // 0 throughout.
    if (!pfn(&status)) {
        status = Xfn::tagXMemoryStatus{};
    }
    return status;
}

}  // namespace

// ---------------------------------------------------------------------------
// Trace hook.

void XSetTraceFunction(PFN_XTRACE pfnTrace) noexcept
{
    g_pfnTrace.store(pfnTrace != nullptr ? pfnTrace : &XDefaultTrace, std::memory_order_release);
}

PFN_XTRACE XGetTraceFunction() noexcept
{
    return g_pfnTrace.load(std::memory_order_acquire);
}

void XDefaultTrace(const char* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    // The try block sits between va_start and va_end so that va_end is reached even when
    // formatting throws.
    try {
        XString text;
        text.FormatV(pszFormat, args);
        Platform::WriteDebugString(text.c_str());
    } catch (...) {
        // A trace that cannot be formatted is dropped; tracing never fails its caller.
    }
    va_end(args);
}

namespace Xfn {

// ---------------------------------------------------------------------------
// Paths.

int FindPathSeparator(const XString& strPath, bool bReverse, int nStart) noexcept
{
    const int n = strPath.GetLength();
    // An empty path also ends here, since even a start of 0 is not below a length of 0.
    if (nStart < 0 || nStart >= n) {
        return -1;
    }
    if (bReverse) {
        // For "C:\a\b.txt" (length 10), nStart 0 begins at index 9 and finds 4; nStart 6 begins at
        // index 3 and finds 2. The result is always an index from the front.
        for (int i = n - 1 - nStart; i >= 0; --i) {
            if (IsSeparator(strPath.GetAt(i))) {
                return i;
            }
        }
    } else {
        for (int i = nStart; i < n; ++i) {
            if (IsSeparator(strPath.GetAt(i))) {
                return i;
            }
        }
    }
    return -1;
}

XString GetFileFolder(const XString& strPath)
{
    const int pos = FindPathSeparator(strPath, false, 0);
    // The test pos > 0 folds "none" (-1) and "first character" (0) into one empty result; the
    // functions below use the same test.
    return pos > 0 ? strPath.Left(pos) : XString();
}

XString GetFilePath(const XString& strPath)
{
    const int pos = FindPathSeparator(strPath, true, 0);
    return pos > 0 ? strPath.Left(pos + 1) : XString();
}

XString GetFileName(const XString& strPath)
{
    const int pos = FindPathSeparator(strPath, true, 0);
    return pos > 0 ? strPath.Mid(pos + 1) : XString();
}

XString GetFileTitle(const XString& strPath)
{
    // Because the name comes from GetFileName, a bare "b.txt" without a folder has an empty title
    // too.
    const XString name = GetFileName(strPath);
    const int dot = name.ReverseFind('.');
    return dot > 0 ? name.Left(dot) : XString();
}

XString GetFileExt(const XString& strPath)
{
    // The search covers folders as well: "/a.b/c" gives "b/c".
    const int dot = strPath.ReverseFind('.');
    return dot > 0 ? strPath.Mid(dot + 1) : XString();
}

// ---------------------------------------------------------------------------
// Module and folders.

XString GetModuleFileName()
{
    std::string path;
    if (!Platform::GetExecutablePath(path)) {
        return XString();
    }
    return XString(path.c_str());
}

XString GetModulePath()
{
    return RootedFilePath(GetModuleFileName());
}

XString GetModuleParentPath()
{
    const XString folder = GetModulePath();
    if (folder.IsEmpty()) {
        return XString();
    }
    // Dropping the trailing '/' makes the last separator the one before the folder's own name:
    // "/opt/app/bin/" becomes "/opt/app/bin", whose folder is "/opt/app/". For "/" nothing
    // remains, and the result is empty.
    return RootedFilePath(folder.Left(folder.GetLength() - 1));
}

void* GetModuleHandle(const XString& strModuleName)
{
    return Platform::GetLoadedModule(strModuleName.c_str());
}

bool CreateDirectory(const XString& strPath)
{
    // The converted temporary lives until the end of the full expression, so its c_str() stays
    // valid throughout the call.
    return Platform::MakeDirectoryPath(NativeSeparators(strPath).c_str());
}

bool RemoveDirectory(const XString& strPath)
{
    return Platform::RemoveDirectory(NativeSeparators(strPath).c_str());
}

// ---------------------------------------------------------------------------
// Memory status.

bool QuerySystemMemoryStatus(tagXMemoryStatus* pStatus) noexcept
{
    if (pStatus == nullptr) {
        return false;
    }
    Platform::tagMemoryStatus st;
    bool ok = false;
    try {
        ok = Platform::QueryMemoryStatusCached(st);
    } catch (...) {
        ok = false;  // only memory exhaustion while reading /proc can land here
    }
    *pStatus = tagXMemoryStatus{};
    // The output has been zeroed by now, so a failure leaves zeros and not the caller's earlier
    // figures.
    if (!ok) {
        return false;
    }
    pStatus->dwMemoryLoad = st.dwMemoryLoad;
    pStatus->ullTotalPhys = st.ullTotalPhys;
    pStatus->ullAvailPhys = st.ullAvailPhys;
    pStatus->ullTotalPageFile = st.ullTotalPageFile;
    pStatus->ullAvailPageFile = st.ullAvailPageFile;
    pStatus->ullTotalVirtual = st.ullTotalVirtual;
    pStatus->ullAvailVirtual = st.ullAvailVirtual;
    return true;
}

PFN_XMEMORYSTATUSPROBE SetMemoryStatusProbe(PFN_XMEMORYSTATUSPROBE pfnProbe) noexcept
{
    // The exchange swaps and returns the old probe in one atomic step; passing that result back
    // later restores it.
    return g_pfnMemoryProbe.exchange(pfnProbe != nullptr ? pfnProbe : &QuerySystemMemoryStatus,
                                     std::memory_order_acq_rel);
}

// Each getter runs its own query, so figures from two getters may belong to different readings.
uint32_t GetMemoryLoad() noexcept { return QueryMemory().dwMemoryLoad; }
uint64_t GetTotalPhysMemory() noexcept { return QueryMemory().ullTotalPhys; }
uint64_t GetAvailPhysMemory() noexcept { return QueryMemory().ullAvailPhys; }
uint64_t GetTotalPageFile() noexcept { return QueryMemory().ullTotalPageFile; }
uint64_t GetAvailPageFile() noexcept { return QueryMemory().ullAvailPageFile; }
uint64_t GetTotalVirtualMemory() noexcept { return QueryMemory().ullTotalVirtual; }
uint64_t GetAvailVirtualMemory() noexcept { return QueryMemory().ullAvailVirtual; }

double GetAvailPhysMemoryPercent() noexcept
{
    const double avail = static_cast<double>(GetAvailPhysMemory());
    const double total = static_cast<double>(GetTotalPhysMemory());
    // No figures at all must not turn into a NaN that every "<= 20" test
    // passes over.
    return total > 0.0 ? avail * 100.0 / total : 0.0;
}

// ---------------------------------------------------------------------------
// Byte order.

void ReverseBytes(void* pBuffer, int n) noexcept
{
    if (pBuffer == nullptr || n < 2) {
        return;
    }
    unsigned char* p = static_cast<unsigned char*>(pBuffer);
    // The indexes move inward until they meet; with an odd n the middle byte stays where it is.
    for (int i = 0, j = n - 1; i < j; ++i, --j) {
        const unsigned char t = p[i];
        p[i] = p[j];
        p[j] = t;
    }
}

void SwapBytes(void* pBuffer, int nElementSize, int nCount) noexcept
{
    if (pBuffer == nullptr || nCount <= 0) {
        return;
    }
    if (nElementSize != 2 && nElementSize != 4 && nElementSize != 8) {
        return;
    }
    unsigned char* p = static_cast<unsigned char*>(pBuffer);
    // The buffer must hold nCount * nElementSize bytes. With size 4, the bytes 01 02 03 04 05 06
    // 07 08 become 04 03 02 01 08 07 06 05.
    for (int i = 0; i < nCount; ++i, p += nElementSize) {
        ReverseBytes(p, nElementSize);
    }
}

// The argument's type alone decides how many bytes are written: a plain int literal picks the
// 32-bit form and writes four. Cast when the field at pDest has another width.
void SwapValue(void* pDest, uint16_t value) noexcept { StoreSwapped(pDest, value); }
void SwapValue(void* pDest, int16_t value) noexcept { StoreSwapped(pDest, value); }
void SwapValue(void* pDest, int32_t value) noexcept { StoreSwapped(pDest, value); }
void SwapValue(void* pDest, uint32_t value) noexcept { StoreSwapped(pDest, value); }
void SwapValue(void* pDest, float value) noexcept { StoreSwapped(pDest, value); }
void SwapValue(void* pDest, double value) noexcept { StoreSwapped(pDest, value); }
void SwapValue(void* pDest, int64_t value) noexcept { StoreSwapped(pDest, value); }
void SwapValue(void* pDest, uint64_t value) noexcept { StoreSwapped(pDest, value); }

// ---------------------------------------------------------------------------
// Validity and conversion.

bool IsValidString(const char* psz, size_t nMaxLength) noexcept
{
    if (psz == nullptr) {
        return false;
    }
    // An exception must not leave a noexcept function, so a check that cannot be completed counts
    // as "not valid". The two checks below do the same.
    try {
        return Platform::IsReadableString(psz, sizeof(char), nMaxLength);
    } catch (...) {
        return false;
    }
}

bool IsValidString(const wchar_t* pwsz, size_t nMaxLength) noexcept
{
    if (pwsz == nullptr) {
        return false;
    }
    try {
        return Platform::IsReadableString(pwsz, sizeof(wchar_t), nMaxLength);
    } catch (...) {
        return false;
    }
}

bool IsValidAddress(const void* p, size_t nBytes, bool bWritable) noexcept
{
    if (p == nullptr) {
        return false;
    }
    try {
        return Platform::IsAccessibleRange(p, nBytes, bWritable);
    } catch (...) {
        return false;
    }
}

int MultiByteToWide(const char* pszSource, wchar_t* pwszDest, int nDestSize)
{
    if (pszSource == nullptr || pwszDest == nullptr || nDestSize < 1) {
        return 0;
    }
    // The first pass only measures, without the terminator, so nothing is written before the fit
    // is known. With nDestSize 4, "abc" (3) fits and returns 4, while "abcd" (4) is refused
    // because no room is left for the terminator.
    const size_t length = Platform::MultiByteToWideUser(nullptr, pszSource, 0);
    if (length == static_cast<size_t>(-1) || length >= static_cast<size_t>(nDestSize)) {
        pwszDest[0] = L'\0';
        return 0;
    }
    const size_t written = Platform::MultiByteToWideUser(pwszDest, pszSource, static_cast<size_t>(nDestSize));
    // A count that differs from the measured one means the passes disagree; the destination is
    // emptied rather than left with partial text.
    if (written != length) {
        pwszDest[0] = L'\0';
        return 0;
    }
    pwszDest[length] = L'\0';
    return static_cast<int>(length) + 1;
}

// ---------------------------------------------------------------------------
// Numeric and bitmap helpers.

void GetScaleFactor(double a, double b, double A, double B, double& sf0, double& sf1) noexcept
{
    // Equal inputs would divide by zero below, so the map becomes the constant A and B is ignored.
    if (a == b) {
        sf0 = A;
        sf1 = 0.0;
        return;
    }
    // Sending 0 to 32 and 100 to 212 gives sf1 = -180 / -100 = 1.8 and sf0 = -3200 / -100 = 32.
    sf1 = (A - B) / (a - b);
    sf0 = (a * B - b * A) / (a - b);
}

void GetScaleFactor(float a, float b, float A, float B, float& sf0, float& sf1) noexcept
{
    if (a == b) {
        sf0 = A;
        sf1 = 0.0f;
        return;
    }
    // Widening first keeps the products and differences from being rounded to float before they
    // partly cancel; only the final results are narrowed.
    const long double la = a;
    const long double lb = b;
    const long double lA = A;
    const long double lB = B;
    sf1 = static_cast<float>((lA - lB) / (la - lb));
    sf0 = static_cast<float>((la * lB - lb * lA) / (la - lb));
}

int GetDIBWidthBytes(int nBitCount, int nWidth) noexcept
{
    if (nBitCount < 0 || nWidth < 0) {
        return 0;
    }
    // The sum is kept in 64 bits so that an overlong line can be detected at the end instead of
    // overflowing.
    int64_t bytes = 0;
    if (nBitCount == 1) {
        bytes = (int64_t{nWidth} + 7) / 8;
    } else if (nBitCount == 4) {
        bytes = (int64_t{nWidth} + 1) / 2;
    } else {
        bytes = int64_t{nBitCount / 8} * nWidth;
    }
    // Rounds up to a multiple of 4: 10 pixels of 1 bit need 2 bytes and give 4; 5 pixels of 24
    // bits need 15 and give 16.
    bytes = (bytes + 3) / 4 * 4;
    return bytes > std::numeric_limits<int32_t>::max() ? 0 : static_cast<int>(bytes);
}

int GetDIBNumColors(const void* pBitmapInfoHeader) noexcept
{
    if (pBitmapInfoHeader == nullptr) {
        return 0;
    }
    // BITMAPINFOHEADER: biBitCount (WORD) at 14, biClrUsed (DWORD) at 32.
    constexpr size_t kBitCountOffset = 14;
    constexpr size_t kClrUsedOffset = 32;
    const unsigned char* p = static_cast<const unsigned char*>(pBitmapInfoHeader);
    uint16_t bitCount = 0;
    uint32_t clrUsed = 0;
    // memcpy allows a header at any alignment. The caller must supply at least 36 readable bytes,
    // as nothing here checks the size.
    std::memcpy(&bitCount, p + kBitCountOffset, sizeof bitCount);
    std::memcpy(&clrUsed, p + kClrUsedOffset, sizeof clrUsed);
    // A stated count takes precedence over the bit depth: an 8-bit header with 16 used colours
    // gives 16, not 256.
    if (clrUsed != 0) {
        return static_cast<int>(clrUsed & 0xFFFFu);
    }
    switch (bitCount) {
        case 1: return 2;
        case 4: return 16;
        case 8: return 256;
        default: return 0;
    }
}

double RoundToPowerOfTen(double x, int n) noexcept
{
    const double p = std::pow(10.0, static_cast<double>(n) + 1.0);
    // A very negative n makes p underflow to 0 and a large n makes it infinite; either would spoil
    // the division below, so x is returned as it is.
    if (!std::isfinite(x) || !(p > 0.0) || !std::isfinite(p) || std::fabs(x) < p) {
        return x;
    }
    // In double, halves away from zero: no 32-bit overflow, and -x rounds to
    // the negative of what x rounds to.
    const double rounded = std::floor(std::fabs(x) / p + 0.5) * p;
    // The sign is put back after rounding the magnitude. With n = 1, p is 100: 1250 gives
    // floor(12.5 + 0.5) * 100 = 1300, and -1250 gives -1300.
    return x < 0.0 ? -rounded : rounded;
}

int GetRandom(int nLow, int nHigh) noexcept
{
    if (nHigh < nLow) {
        return nLow;
    }
    // The full int range spans 2^32 values, which an int cannot hold. For 5 to 10 the span is 6,
    // so a rand() of 20 leaves 2 and yields 7.
    const int64_t span = int64_t{nHigh} - nLow + 1;
    return static_cast<int>(nLow + std::rand() % span);
}

}  // namespace Xfn
}  // namespace Veltrane::QOV
