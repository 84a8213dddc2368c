#pragma once
// XStdioFile: an XFile whose data goes through a C stdio stream opened on the
// file's own descriptor, with line-oriented string reading and writing.

#include "foundation/QOVDefs.h"
#include "foundation/XFile.h"
#include "foundation/XString.h"

#include <cstdio>

namespace Veltrane::QOV {

/// Buffered file over a FILE stream. The stream owns the descriptor once it
/// is open (Close is fclose; the handle is then hFileNull). Nothing
/// translates line ends: ReadString drops a CR before the line feed, writes
/// go out as given. Remote ("trnq") paths have no descriptor and cannot be
/// opened here. One thread at a time.
class QOV_API XStdioFile : public XFile {
public:
    /// A closed file without a stream.
    XStdioFile() noexcept;
    /// Wraps an open stream (not closed on delete); the handle is its
    /// descriptor.
    explicit XStdioFile(FILE* pOpenStream) noexcept;
    /// Opens the file; raises the cause Open reported, with the name.
    XStdioFile(const char* pszFileName, unsigned int nOpenFlags);
    /// Closes an open stream when close-on-delete is set; never raises.
    ~XStdioFile() override;

    /// ftell; -1 raises cause 6 (invalidFile).
    uint64_t GetPosition() const override;
    /// Opens the descriptor (the text bit 0x4000 dropped) and a stream on it
    /// with the mode string of the flags (ModeString). Without a stream the
    /// handle is closed, the path emptied and the result false.
    bool Open(const char* pszFileName, unsigned int nOpenFlags, XFileException* pError = nullptr) override;
    /// Not supported: null.
    XFile* Duplicate() const override;
    /// fseek on the stream; failure raises cause 9 (badSeek). The new position.
    uint64_t Seek(int64_t lOff, unsigned int nFrom) override;
    /// fread; nothing read before the end of the file, or an error flag,
    /// raises cause 1 (the flag cleared). Fewer than asked at the end.
    unsigned int Read(void* lpBuf, unsigned int nCount) override;
    /// False: the stream's buffer is read through Seek and Read only.
    bool ReadAt(uint64_t nPosition, void* lpBuf, unsigned int nCount, unsigned int& nDone) override;
    /// fwrite; fewer bytes written than asked raises cause 1.
    void Write(const void* lpBuf, unsigned int nCount) override;
    /// Do nothing.
    void LockRange(uint32_t dwPos, uint32_t dwCount) override;
    void UnlockRange(uint32_t dwPos, uint32_t dwCount) override;
    /// Closes the stream (when close-on-delete is set) without reporting;
    /// handle hFileNull, no stream, close-on-delete false.
    void Abort() override;
    /// fflush of an open stream; failure raises cause 13 (diskFull).
    void Flush() override;
    /// fclose of an open stream, then handle hFileNull, close-on-delete false,
    /// no stream; a failed fclose then raises cause 13. Nothing without a
    /// stream.
    void Close() override;

    /// fputs; EOF raises cause 13.
    virtual void WriteString(const char* pszText);
    /// The next line without its line feed (and a CR before it). True when
    /// any character was read; false, and an empty line, at the end of the
    /// file. A read error raises cause 1.
    virtual bool ReadString(XString& rString);
    /// fgets of at most nMax - 1 characters; null at the end of the file; a
    /// read error raises cause 1 (the flag cleared).
    virtual char* ReadString(char* pszBuffer, unsigned int nMax);

    /// The fdopen mode of open flags: "w"/"w+", "a"/"a+", "a", "r+", "r",
    /// then "b" or "t".
    static XString ModeString(unsigned int nOpenFlags);

    FILE* m_pStream;
};

}  // namespace Veltrane::QOV
