// XStdioFile: stdio streams on the descriptors of XFile.
#include "drawing/XStdioFile.h"

#include "platform/PlatformFile.h"

#include <cerrno>
#include <cstring>

namespace Veltrane::QOV {

// Runs file access through a C stdio stream laid over the descriptor that the base class opens.
// Open gets the descriptor first and then attaches a stream with a mode from ModeString; reads,
// writes, seeks and the line calls then work on m_pStream alone. Close and Abort both drop stream
// and handle together, Close reporting a failed fclose and Abort staying silent. Failures are
// raised through XThrowFileException, except in Open, which returns false and fills pError, and in
// ReadAt, which refuses.
XStdioFile::XStdioFile() noexcept : XFile(), m_pStream(nullptr) {}

XStdioFile::XStdioFile(FILE* pOpenStream) noexcept : XFile(), m_pStream(pOpenStream)
{
    m_hFile = pOpenStream != nullptr ? fileno(pOpenStream) : hFileNull;
}

// Delegates to the default constructor first, so when a failed Open makes this body throw, the
// object already counts as built and its destructor runs, finding no stream to close.
XStdioFile::XStdioFile(const char* pszFileName, unsigned int nOpenFlags) : XStdioFile()
{
    XFileException error;
    if (!Open(pszFileName, nOpenFlags, &error))
        XThrowFileException(error.m_nCause, error.m_strFileName);
}

XStdioFile::~XStdioFile()
{
    if (m_pStream != nullptr && m_bCloseOnDelete) {
        try {
            Close();
        } catch (...) {
            // A failed final flush cannot be reported from a destructor.
        }
    }
}

XString XStdioFile::ModeString(unsigned int nOpenFlags)
{
    XString mode;
    const bool write = (nOpenFlags & modeWrite) != 0;
    // modeCreate is tested first and decides alone between "a" and "w"; without modeWrite a '+'
    // adds reading. For example modeCreate with modeNoTruncate and typeBinary, but no modeWrite,
    // gives "a+b".
    if (nOpenFlags & modeCreate) {
        mode = (nOpenFlags & modeNoTruncate) ? "a" : "w";
        if (!write)
            mode += '+';
    } else if (write) {
        mode = "a";
    } else if (nOpenFlags & modeReadWrite) {
        mode = "r+";
    } else {
        mode = "r";
    }
    mode += (nOpenFlags & typeBinary) ? 'b' : 't';  // glibc ignores 't'
    return mode;
}

bool XStdioFile::Open(const char* pszFileName, unsigned int nOpenFlags, XFileException* pError)
{
    // Reopening drops the earlier stream without reporting errors. A stream whose close-on-delete
    // flag is off stays open for its owner.
    if (m_pStream != nullptr)
        Abort();
    m_pStream = nullptr;
    if (!XFile::Open(pszFileName, nOpenFlags & ~static_cast<unsigned int>(typeText), pError))
        return false;
    if (m_hFile != hFileNull)
        m_pStream = fdopen(m_hFile, ModeString(nOpenFlags).c_str());
    if (m_pStream == nullptr) {
        // errno is saved before CloseFile, which could overwrite it.
        const int nError = errno;
        if (m_hFile != hFileNull)
            Platform::CloseFile(m_hFile);
        m_hFile = hFileNull;
        m_strFileName.Empty();
        if (pError != nullptr) {
            pError->m_nCause = nError != 0 ? nError : XFileException::genericException;
            pError->m_strFileName = pszFileName != nullptr ? pszFileName : "";
        }
        return false;
    }
    return true;
}

uint64_t XStdioFile::GetPosition() const
{
    const long pos = m_pStream != nullptr ? ftell(m_pStream) : -1;
    if (pos == -1)
        XThrowFileException(XFileException::invalidFile, m_strFileName);
    return static_cast<uint64_t>(pos);
}

XFile* XStdioFile::Duplicate() const
{
    return nullptr;
}

uint64_t XStdioFile::Seek(int64_t lOff, unsigned int nFrom)
{
    // An origin other than begin, current or end maps to -1 and is refused before fseeko runs.
    const int whence = nFrom == begin ? SEEK_SET : nFrom == current ? SEEK_CUR : nFrom == end ? SEEK_END : -1;
    if (m_pStream == nullptr || whence < 0 || fseeko(m_pStream, static_cast<off_t>(lOff), whence) != 0)
        XThrowFileException(XFileException::badSeek, m_strFileName);
    return static_cast<uint64_t>(ftello(m_pStream));
}

bool XStdioFile::ReadAt(uint64_t nPosition, void* lpBuf, unsigned int nCount, unsigned int& nDone)
{
    (void)nPosition;
    (void)lpBuf;
    (void)nCount;
    nDone = 0;
    return false;
}

unsigned int XStdioFile::Read(void* lpBuf, unsigned int nCount)
{
    if (nCount == 0)
        return 0;
    if (m_pStream == nullptr || lpBuf == nullptr)
        XThrowFileException(XFileException::genericException, m_strFileName);
    const size_t n = fread(lpBuf, 1, nCount, m_pStream);
    // A count of zero is normal only at the end of the file. The flag is cleared before raising,
    // so that a later call does not fail on the old error.
    if (n == 0 && !feof(m_pStream)) {
        clearerr(m_pStream);
        XThrowFileException(XFileException::genericException, m_strFileName);
    }
    // Catches an error after some bytes had arrived: the call raises although lpBuf already holds
    // part of the data.
    if (ferror(m_pStream)) {
        clearerr(m_pStream);
        XThrowFileException(XFileException::genericException, m_strFileName);
    }
    return static_cast<unsigned int>(n);
}

void XStdioFile::Write(const void* lpBuf, unsigned int nCount)
{
    // A null buffer is accepted for a count of zero, but a missing stream raises even then.
    if (m_pStream == nullptr || (lpBuf == nullptr && nCount != 0))
        XThrowFileException(XFileException::genericException, m_strFileName);
    if (nCount != 0 && fwrite(lpBuf, 1, nCount, m_pStream) != nCount)
        XThrowFileException(XFileException::genericException, m_strFileName);
}

void XStdioFile::LockRange(uint32_t, uint32_t) {}

void XStdioFile::UnlockRange(uint32_t, uint32_t) {}

void XStdioFile::Abort()
{
    if (m_pStream != nullptr && m_bCloseOnDelete)
        fclose(m_pStream);  // errors are not reported
    m_hFile = hFileNull;
    m_pStream = nullptr;
    m_bCloseOnDelete = false;
}

void XStdioFile::Flush()
{
    if (m_pStream != nullptr && fflush(m_pStream) != 0)
        XThrowFileException(XFileException::diskFull, m_strFileName);
}

void XStdioFile::Close()
{
    // The members are reset before the failure is raised, because fclose ends the stream even when
    // it fails; a later Close or the destructor then cannot close it twice.
    int result = 0;
    if (m_pStream != nullptr)
        result = fclose(m_pStream);
    m_hFile = hFileNull;
    m_bCloseOnDelete = false;
    m_pStream = nullptr;
    if (result != 0)
        XThrowFileException(XFileException::diskFull, m_strFileName);
}

void XStdioFile::WriteString(const char* pszText)
{
    if (m_pStream == nullptr || pszText == nullptr || fputs(pszText, m_pStream) == EOF)
        XThrowFileException(XFileException::diskFull, m_strFileName);
}

char* XStdioFile::ReadString(char* pszBuffer, unsigned int nMax)
{
    // fgets takes an int, so larger counts are refused before the cast could turn them negative.
    if (m_pStream == nullptr || pszBuffer == nullptr || nMax == 0 || nMax > INT32_MAX)
        XThrowFileException(XFileException::genericException, m_strFileName);
    char* const p = fgets(pszBuffer, static_cast<int>(nMax), m_pStream);
    if (p == nullptr && !feof(m_pStream)) {
        clearerr(m_pStream);
        XThrowFileException(XFileException::genericException, m_strFileName);
    }
    return p;
}

bool XStdioFile::ReadString(XString& rString)
{
    constexpr int kPiece = 128;
    rString.Empty();
    if (m_pStream == nullptr)
        XThrowFileException(XFileException::genericException, m_strFileName);
    char piece[kPiece + 1];
    bool bAny = false;
    for (;;) {
        if (fgets(piece, kPiece + 1, m_pStream) == nullptr) {
            if (!feof(m_pStream)) {
                clearerr(m_pStream);
                XThrowFileException(XFileException::genericException, m_strFileName);
            }
            break;
        }
        const size_t n = std::strlen(piece);
        bAny = bAny || n != 0;
        rString += piece;
        // A full piece without a line feed means the line goes on. A line of 127 characters plus
        // its line feed fills one piece and ends here; one of 128 characters needs a second piece
        // holding just the line feed.
        if (n < static_cast<size_t>(kPiece) || piece[n - 1] == '\n')
            break;
    }
    int len = rString.GetLength();
    // The CR is looked at only behind a removed line feed, so a last line ending in a bare CR
    // keeps it.
    if (len > 0 && rString.GetAt(len - 1) == '\n') {
        --len;
        if (len > 0 && rString.GetAt(len - 1) == '\r')
            --len;
        rString.SetLength(len);
    }
    // Whatever was read counts, also a last line of exactly 128 * k characters.
    return bAny;
}

}  // namespace Veltrane::QOV
