#pragma once
// The exceptions of the file and archive classes, and their throw helpers.

#include "foundation/QOVDefs.h"
#include "foundation/XString.h"

#include <cstdint>

namespace Veltrane::QOV {

/// Root of the library's exceptions: an integer cause (-1 = not set) and a
/// one-line text. Thrown by value through the helpers below, caught by
/// reference. Building the text never throws but for memory exhaustion.
class QOV_API XException {
public:
    XException() noexcept : m_nCause(-1) {}
    explicit XException(int nCause) noexcept : m_nCause(nCause) {}
    XException(const XException& other) = default;
    XException& operator=(const XException& other) = default;
    virtual ~XException();

    /// The text of the exception; the root's is empty.
    virtual XString GetErrorText() const;

    int GetCause() const noexcept { return m_nCause; }

    /// The cause; -1 means "not set". Raisers may fill it after construction.
    int32_t m_nCause;
};

/// A failed file operation: a cause from the table below, or the errno of a
/// failed operating-system call (the two share one number space), and the
/// file's path exactly as the raiser gave it.
class QOV_API XFileException : public XException {
public:
    enum Cause : int32_t {
        none = 0,
        genericException = 1,
        fileNotFound = 2,
        badPath = 3,
        tooManyOpenFiles = 4,
        accessDenied = 5,
        invalidFile = 6,
        removeCurrentDir = 7,
        directoryFull = 8,
        badSeek = 9,
        hardIO = 10,
        sharingViolation = 11,
        lockViolation = 12,
        diskFull = 13,
        endOfFile = 14,
        // Conditions of the outside remote-file provider ("trnq" paths).
        rfUserAreadyExists = 15,
        rfNoUserExist = 16,
        rfIncorrectPassword = 17,
        rfAccessDenied = 18,
        rfPathNotFound = 19,
        rfNetworkConnection = 20,
        rfOutOfMemory = 21,
        rfInvalidPubKeyLen = 22,
        rfBadDBConnection = 23,
        rfFileAlreadyExists = 24,
        rfFileDoesntExists = 25,
        rfRootDoesntExists = 26,
        rfGroupDoesntExists = 27,
        rfGroupAlreadyExists = 28,
        rfConnectionNotExists = 29,
        rfInvalidFileHandle = 30,
        rfInvalidFileParam = 31,
        rfMaxConnectionExceeded = 32,
        rfIPNotAuthorized = 33,
        rfInvalidPacketParam = 34,
        rfFailedIOContextAllocation = 35,
        rfFailedCreatingIODev = 36,
        rfVersionMismatch = 37,
        /// The process global record does not exist.
        rfQOVGlobalNotInited = 38,
        /// The process global record lacks a remote-file hook that is needed.
        rfQOVnsGlobalNotInited = 39,
    };

    XFileException() : XException(), m_strFileName() {}
    XFileException(int nCause, XString strFileName) : XException(nCause), m_strFileName(strFileName) {}
    XFileException(const XFileException& other) = default;
    XFileException& operator=(const XFileException& other) = default;
    ~XFileException() override;

    /// "title> cause-name": the file's title (no folder, no extension), "> "
    /// and the cause's name; "Unknown" for a cause outside the table.
    XString GetErrorText() const override;
    XString GetFileName() const { return m_strFileName; }

    /// Name of a cause as the error text shows it ("Unknown" outside 0..39).
    static const char* GetCauseName(int nCause) noexcept;

    XString m_strFileName;
};

/// A failed archive operation: cause 0..4 below and the archive's file name.
class QOV_API XArchiveException : public XException {
public:
    enum Cause : int32_t {
        none = 0,
        badSchema = 1,
        badIndex = 2,
        badClass = 3,
        endOfFile = 4,
    };

    XArchiveException(int nCause, XString strFileName) : XException(nCause), m_strFileName(strFileName) {}
    XArchiveException(const XArchiveException& other) = default;
    XArchiveException& operator=(const XArchiveException& other) = default;
    ~XArchiveException() override;

    /// "title> cause-name", as for file exceptions.
    XString GetErrorText() const override;
    XString GetFileName() const { return m_strFileName; }

    /// Name of a cause as the error text shows it ("Unknown" outside 0..4).
    static const char* GetCauseName(int nCause) noexcept;

    XString m_strFileName;
};

/// An object could not be created (memory or a failed creator); cause -1.
class QOV_API XMemoryException : public XException {
public:
    XMemoryException() noexcept : XException() {}
    XMemoryException(const XMemoryException& other) = default;
    XMemoryException& operator=(const XMemoryException& other) = default;
    ~XMemoryException() override;

    /// Always "Memory Exception".
    XString GetErrorText() const override;
};

/// Throw helpers: each builds the exception and throws it by value.
[[noreturn]] QOV_API void XThrowException(int nCause);
[[noreturn]] QOV_API void XThrowFileException(int nCause, XString strFileName);
[[noreturn]] QOV_API void XThrowArchiveException(int nCause, XString strFileName);
[[noreturn]] QOV_API void XThrowMemoryException();

}  // namespace Veltrane::QOV
