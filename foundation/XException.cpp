/*
 * Turns failure causes into short texts and raises the exceptions that carry them. A throw helper
 * puts the cause and, for files and archives, the path into an exception object; the text is built
 * later, when a handler calls GetErrorText. For those two kinds the call looks the number up in a
 * constant table through CauseName and joins it to the file's title in TitledText.
 */
#include "foundation/XException.h"

#include "foundation/XfnSystem.h"

#include <iterator>

namespace Veltrane::QOV {

namespace {

constexpr const char* kUnknownCause = "Unknown";

// Indexed by cause value, so the order must match XFileException::Cause: 13 gives "diskFull", 38
// gives "rf-QOVGlobalNotInited".
constexpr const char* kFileCauseNames[] = {
    "none",
    "genericException",
    "fileNotFound",
    "badPath",
    "tooManyOpenFiles",
    "accessDenied",
    "invalidFile",
    "removeCurrentDir",
    "directoryFull",
    "badSeek",
    "hardIO",
    "sharingViolation",
    "lockViolation",
    "diskFull",
    "endOfFile",
    "rf-UserAreadyExists",
    "rf-NoUserExist",
    "rf-IncorrectPassword",
    "rf-AccessDenied",
    "rf-PathNotFound",
    "rf-NetworkConnection",
    "rf-OutOfMemory",
    "rf-InvalidPubKeyLen",
    "rf-BadDBConnection",
    "rf-FileAlreadyExists",
    "rf-FileDoesntExists",
    "rf-RootDoesntExists",
    "rf-GroupDoesntExists",
    "rf-GroupAlreadyExists",
    "rf-ConnectionNotExists",
    "rf-InvalidFileHandle",
    "rf-InvalidFileParam",
    "rf-MaxConnectionExceeded",
    "rf-IPNotAuthorized",
    "rf-InvalidPacketParam",
    "rf-FailedIOContextAllocation",
    "rf-FailedCreatingIODev",
    "rf-VersionMismatch",
    "rf-QOVGlobalNotInited",
    "rf-QOVnsGlobalNotInited",
};
// Catches a name added or dropped, but not two names swapped.
static_assert(std::size(kFileCauseNames) == 40);

constexpr const char* kArchiveCauseNames[] = {"none", "badSchema", "badIndex", "badClass", "endOfFile"};

template <size_t N>
const char* CauseName(const char* const (&names)[N], int nCause) noexcept
{
    // Causes are not limited to the table: -1 (not set) or, for files, an errno of 40 or more
    // yields "Unknown" instead of an index outside the array.
    return (nCause >= 0 && static_cast<size_t>(nCause) < N) ? names[nCause] : kUnknownCause;
}

/// "title> cause-name": folder and extension of the name never show.
XString TitledText(const XString& strFileName, const char* pszCause)
{
    // "/tmp/a.txt" with cause 13 reads "a> diskFull".
    return Xfn::GetFileTitle(strFileName) + "> " + pszCause;
}

}  // namespace

// Defined out of line so that, under the Itanium C++ ABI, the vtable is emitted with this
// definition alone.
XException::~XException() = default;

XString XException::GetErrorText() const
{
    return XString();
}

XFileException::~XFileException() = default;

const char* XFileException::GetCauseName(int nCause) noexcept
{
    return CauseName(kFileCauseNames, nCause);
}

XString XFileException::GetErrorText() const
{
    return TitledText(m_strFileName, GetCauseName(m_nCause));
}

XArchiveException::~XArchiveException() = default;

const char* XArchiveException::GetCauseName(int nCause) noexcept
{
    return CauseName(kArchiveCauseNames, nCause);
}

XString XArchiveException::GetErrorText() const
{
    return TitledText(m_strFileName, GetCauseName(m_nCause));
}

XMemoryException::~XMemoryException() = default;

XString XMemoryException::GetErrorText() const
{
    return XString("Memory Exception");
}

void XThrowException(int nCause)
{
    throw XException(nCause);
}

void XThrowFileException(int nCause, XString strFileName)
{
    throw XFileException(nCause, strFileName);
}

void XThrowArchiveException(int nCause, XString strFileName)
{
    throw XArchiveException(nCause, strFileName);
}

void XThrowMemoryException()
{
    throw XMemoryException();
}

}  // namespace Veltrane::QOV
