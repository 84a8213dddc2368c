#include "foundation/XMMFile.h"

#include "foundation/XException.h"
#include "foundation/XFile.h"
#include "foundation/XGlobal.h"
#include "foundation/XfnSystem.h"
#include "platform/PlatformFile.h"
#include "platform/PlatformMap.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace Veltrane::QOV {

namespace {

constexpr char kErrorOpen[] = "Error encountered during file open.";
constexpr char kErrorZeroByte[] = "Cannot open zero byte file.";
constexpr char kErrorMapView[] = "Failed to map view of file.";
constexpr char kErrorCreate[] = "Failed to create file.";
constexpr char kErrorPointer[] = "The file pointer cannot be set to specified location.";
constexpr char kErrorEndOfFile[] = "Failed to set end of file.";
constexpr char kErrorOutside[] = "Seek request lies outside file boundary.";
constexpr char kTempPrefix[] = "XMMFileTemp";

constexpr unsigned int kWritableFlags = XFile::modeWrite | XFile::modeReadWrite;
constexpr uint64_t kMaxFileLength = static_cast<uint64_t>(INT64_MAX);
// A read that faults is tried this often, the file opened anew in between.
constexpr int kReadAttempts = 2;

}  // namespace

XMMFile::XMMFile()
    : m_hFile(kNoFile),
      m_pView(nullptr),
      m_nLength(0),
      m_nPosition(0),
      m_nViewOffset(0),
      m_nViewSize(Platform::kAllocationGranularity),
      m_nGranularity(Platform::kAllocationGranularity),
      m_bWritable(false),
      m_bViewReserved(false),
      m_nDiskLength(0),
      m_nLastError(0),
      m_nOpenFlags(0)
{
}

XMMFile::~XMMFile()
{
    try {
        Close();
    } catch (...) {
        // Only memory exhaustion can land here; a destructor must not throw.
    }
}

// ---------------------------------------------------------------------------
// Open, create, close.

bool XMMFile::Open(const char* pszFileName, unsigned int nFlags)
{
    Close();
    const char* const pszPath = pszFileName != nullptr ? pszFileName : "";
    const bool bWritable = (nFlags & kWritableFlags) != 0;
    // Only a writable open creates a missing file.
    const int fd = Platform::OpenFile(pszPath, bWritable ? Platform::FILE_ACCESS_READWRITE : Platform::FILE_ACCESS_READ,
                                      bWritable ? Platform::FILE_OPEN_ALWAYS : Platform::FILE_OPEN_EXISTING, false, true);
    if (fd == Platform::kInvalidFile) {
        m_nLastError = errno;
        m_strError = kErrorOpen;
        return false;
    }
    Platform::tagFileInfo info;
    // Folders and devices cannot be mapped: refused like a file that cannot be opened.
    const bool bStat = Platform::StatFile(fd, info);
    if (!bStat || !info.bRegular) {
        m_nLastError = bStat ? EINVAL : errno;
        Platform::CloseFile(fd);
        m_strError = kErrorOpen;
        return false;
    }
    if (info.ullSize == 0) {
        Platform::CloseFile(fd);
        m_strError = kErrorZeroByte;
        return false;
    }
    m_hFile = fd;
    m_bWritable = bWritable;
    m_nLength = info.ullSize;
    m_nDiskLength = info.ullSize;
    if (!MapViewAt(0)) {
        CloseHandles();
        m_nLength = 0;
        m_nDiskLength = 0;
        return false;
    }
    m_nPosition = 0;
    m_strFileName = pszPath;
    m_nOpenFlags = nFlags;
    return true;
}

bool XMMFile::Create(uint64_t nSize, const char* pszFileName)
{
    Close();
    const char* const pszPath = pszFileName != nullptr ? pszFileName : "";
    const int fd = Platform::OpenFile(pszPath, Platform::FILE_ACCESS_READWRITE, Platform::FILE_OPEN_ALWAYS, false, true);
    if (fd == Platform::kInvalidFile) {
        m_nLastError = errno;
        m_strError = kErrorCreate;
        return false;
    }
    if (nSize > kMaxFileLength) {
        Platform::CloseFile(fd);
        m_nLastError = EFBIG;
        m_strError = kErrorPointer;
        return false;
    }
    uint64_t nOldSize = 0;
    bool bSized = Platform::GetFileSize(fd, nOldSize);
    if (bSized && nSize != nOldSize) {
        // Grown as a hole: disk space is reserved one view at a time, when
        // the view is first written (ReserveView), so a large file that is
        // mostly never written takes no room.
        bSized = Platform::TruncateFile(fd, nSize);
    }
    if (!bSized) {
        m_nLastError = errno;
        Platform::CloseFile(fd);
        m_strError = kErrorEndOfFile;
        return false;
    }
    Platform::CloseFile(fd);
    return Open(pszPath, XFile::modeReadWrite);
}

bool XMMFile::OpenTemp(uint64_t nSize)
{
    const XString strName = Xfn::GetTemporaryFileName(XString(kTempPrefix));
    const bool bCreated = Create(nSize, strName.c_str());
    m_strTempName = strName;
    return bCreated;
}

void XMMFile::Close()
{
    if (m_pView != nullptr) {
        (void)Platform::SyncView(m_pView, m_nViewSize, false);
    }
    // The granule kept beyond the logical length goes again, so that the
    // file reopens with its true length.
    if (IsOpen() && m_bWritable && m_strTempName.IsEmpty() && m_nDiskLength != m_nLength) {
        Platform::UnmapView(m_pView, m_nViewSize);
        m_pView = nullptr;
        (void)Platform::TruncateFile(m_hFile, m_nLength);
    }
    CloseHandles();
    if (!m_strTempName.IsEmpty()) {
        try {
            XFile::Remove(m_strTempName.c_str());
        } catch (const XFileException&) {
            // A temporary file that cannot be deleted is left behind.
        }
        m_strTempName.Empty();
    }
    m_nLength = 0;
    m_nPosition = 0;
    m_nViewOffset = 0;
    m_nViewSize = m_nGranularity;
    m_nDiskLength = 0;
}

void XMMFile::CloseHandles() noexcept
{
    if (m_pView != nullptr) {
        Platform::UnmapView(m_pView, m_nViewSize);
        m_pView = nullptr;
    }
    Platform::CloseFile(m_hFile);
    m_hFile = kNoFile;
}

bool XMMFile::Reopen(uint64_t nPosition)
{
    const XString strTemp = m_strTempName;
    const XString strName = m_strFileName;
    // The file may have been cut by someone else: nothing is written back.
    m_strTempName.Empty();
    CloseHandles();
    const bool bOpened = Open(strName.c_str(), m_nOpenFlags) && Seek(static_cast<int64_t>(nPosition));
    m_strTempName = strTemp;
    return bOpened;
}

// ---------------------------------------------------------------------------
// The view.

uint32_t XMMFile::ViewSizeAt(uint64_t nOffset) const noexcept
{
    if (nOffset >= m_nLength) {
        return 0;
    }
    return static_cast<uint32_t>(std::min<uint64_t>(m_nGranularity, m_nLength - nOffset));
}

bool XMMFile::MapViewAt(uint64_t nOffset)
{
    if (m_pView != nullptr) {
        Platform::UnmapView(m_pView, m_nViewSize);
        m_pView = nullptr;
    }
    m_nViewOffset = nOffset;
    m_nViewSize = ViewSizeAt(nOffset);
    void* const pView = m_nViewSize != 0 ? Platform::MapView(m_hFile, nOffset, m_nViewSize, m_bWritable) : nullptr;
    if (pView == nullptr) {
        m_nLastError = m_nViewSize != 0 ? errno : EINVAL;
        m_strError = kErrorMapView;
        return false;
    }
    m_pView = pView;
    m_bViewReserved = false;
    return true;
}

bool XMMFile::ReserveView()
{
    if (m_bViewReserved || !m_bWritable || m_pView == nullptr) {
        return true;
    }
    // The file grows as a hole; the view's disk space is taken before the
    // first byte goes through it, so a full disk is a failure here and never
    // a bus error in the copy. Only up to the file's present end: a file cut
    // by someone else is not grown back (the copy then faults, guarded).
    uint64_t nSize = 0;
    bool bReserved = Platform::GetFileSize(m_hFile, nSize);
    if (bReserved && nSize > m_nViewOffset) {
        const uint64_t nEnd = std::min<uint64_t>(nSize, m_nViewOffset + m_nViewSize);
        bReserved = Platform::ReserveFile(m_hFile, m_nViewOffset, nEnd - m_nViewOffset);
    }
    if (!bReserved) {
        m_nLastError = errno;
        m_strError = kErrorEndOfFile;
        return false;
    }
    m_bViewReserved = true;
    return true;
}

bool XMMFile::Seek(int64_t nPosition)
{
    if (nPosition < 0 || static_cast<uint64_t>(nPosition) >= m_nLength) {
        m_strError = kErrorOutside;
        return false;
    }
    const uint64_t nPos = static_cast<uint64_t>(nPosition);
    if (m_pView != nullptr && nPos >= m_nViewOffset && nPos < m_nViewOffset + m_nViewSize) {
        m_nPosition = nPos;
        return true;
    }
    if (!IsOpen()) {
        XTrace("Remapping has not occurred!\n");
        m_nPosition = nPos;
        return true;
    }
    if (!MapViewAt(nPos / m_nGranularity * m_nGranularity)) {
        return false;
    }
    m_nPosition = nPos;
    return true;
}

void* XMMFile::GetPointer(int64_t nPosition, unsigned int* pnAvailable)
{
    if (pnAvailable != nullptr) {
        *pnAvailable = 0;
    }
    const bool bInside = m_pView != nullptr && nPosition >= 0 && static_cast<uint64_t>(nPosition) >= m_nViewOffset &&
                         static_cast<uint64_t>(nPosition) < m_nViewOffset + m_nViewSize;
    if (!bInside && !Seek(nPosition)) {
        return nullptr;
    }
    // The caller may write through the pointer.
    if (m_pView == nullptr || !ReserveView()) {
        return nullptr;
    }
    const uint64_t nOffset = static_cast<uint64_t>(nPosition) - m_nViewOffset;
    if (pnAvailable != nullptr) {
        *pnAvailable = static_cast<unsigned int>(m_nViewSize - nOffset);
    }
    return static_cast<char*>(m_pView) + nOffset;
}

bool XMMFile::Flush()
{
    return m_pView != nullptr && Platform::SyncView(m_pView, m_nViewSize, true);
}

// ---------------------------------------------------------------------------
// Length.

bool XMMFile::ResizeDisk(uint64_t nDiskLength)
{
    bool bDone = true;
    if (nDiskLength != m_nDiskLength && !m_bWritable) {
        m_nLastError = EBADF;  // a read-only descriptor cannot be resized
        bDone = false;
    } else if (nDiskLength != m_nDiskLength) {
        // Growth is a hole, reserved view by view as it is written.
        bDone = Platform::TruncateFile(m_hFile, nDiskLength);
        if (!bDone) {
            m_nLastError = errno;
        }
    }
    if (bDone) {
        m_nDiskLength = nDiskLength;
    }
    return bDone;
}

bool XMMFile::SetLength(uint64_t nLength)
{
    if (m_pView != nullptr) {
        Platform::UnmapView(m_pView, m_nViewSize);
        m_pView = nullptr;
    }
    if (!IsOpen() || nLength > kMaxFileLength - m_nGranularity) {
        m_nLastError = IsOpen() ? EFBIG : EBADF;
        m_strError = kErrorPointer;
        return false;
    }
    // The file on disk keeps one granule more than the logical length.
    if (!ResizeDisk(nLength + m_nGranularity)) {
        m_strError = kErrorEndOfFile;
        return false;
    }
    m_nLength = nLength;
    if (nLength == 0) {
        m_nViewOffset = 0;
        return true;
    }
    if (m_nViewOffset >= nLength) {
        m_nViewOffset = (nLength - 1) / m_nGranularity * m_nGranularity;
    }
    return MapViewAt(m_nViewOffset);
}

// ---------------------------------------------------------------------------
// Transfers.

unsigned int XMMFile::Read(void* lpBuf, unsigned int nCount)
{
    if (nCount == 0 || m_nPosition >= m_nLength) {
        return 0;
    }
    char* const pDest = static_cast<char*>(lpBuf);
    uint64_t nWanted = std::min<uint64_t>(nCount, m_nLength - m_nPosition);
    uint64_t nCopied = 0;
    int nFailures = 0;
    while (nCopied < nWanted) {
        if (!Seek(static_cast<int64_t>(m_nPosition)) || m_pView == nullptr) {
            break;  // no view: what was copied so far
        }
        const uint64_t nViewEnd = m_nViewOffset + m_nViewSize;
        const size_t nChunk = static_cast<size_t>(std::min(nViewEnd, m_nPosition + (nWanted - nCopied)) - m_nPosition);
        const char* const pSource = static_cast<const char*>(m_pView) + (m_nPosition - m_nViewOffset);
        if (!Platform::GuardedCopy(pDest + nCopied, pSource, nChunk)) {
            // The file faulted under the view: open it anew and try once more.
            if (++nFailures >= kReadAttempts || !Reopen(m_nPosition)) {
                return 0;
            }
            nWanted = std::min(nWanted, nCopied + (m_nLength - m_nPosition));
            continue;
        }
        nCopied += nChunk;
        m_nPosition += nChunk;
    }
    // A read that ends at the view's end moves the view on; at the end of
    // the file that seek fails and leaves its message.
    if (m_pView != nullptr && m_nPosition == m_nViewOffset + m_nViewSize) {
        (void)Seek(static_cast<int64_t>(m_nPosition));
    }
    return static_cast<unsigned int>(nCopied);
}

void XMMFile::Write(const void* lpBuf, unsigned int nCount)
{
    if (nCount == 0) {
        return;
    }
    const uint64_t nEnd = m_nPosition + nCount;
    if (nEnd > m_nLength && !SetLength(nEnd)) {
        ThrowWriteFailure();
    }
    const char* const pSource = static_cast<const char*>(lpBuf);
    uint64_t nWritten = 0;
    while (nWritten < nCount) {
        if (!Seek(static_cast<int64_t>(m_nPosition)) || m_pView == nullptr || !ReserveView()) {
            ThrowWriteFailure();
        }
        const uint64_t nViewEnd = m_nViewOffset + m_nViewSize;
        const size_t nChunk = static_cast<size_t>(std::min(nViewEnd, m_nPosition + (nCount - nWritten)) - m_nPosition);
        char* const pTarget = static_cast<char*>(m_pView) + (m_nPosition - m_nViewOffset);
        if (!Platform::GuardedCopy(pTarget, pSource + nWritten, nChunk)) {
            m_nLastError = EIO;
            m_strError = kErrorMapView;
            ThrowWriteFailure();
        }
        nWritten += nChunk;
        m_nPosition += nChunk;
    }
}

void XMMFile::ThrowWriteFailure() const
{
    XThrowFileException(m_nLastError != 0 ? m_nLastError : static_cast<int>(XFileException::genericException),
                        m_strFileName);
}

}  // namespace Veltrane::QOV
