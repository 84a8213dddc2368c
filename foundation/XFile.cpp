/*
 * Gives unbuffered access to a file through either a local descriptor or the hooks of the process
 * record, and adds status, rename, remove and path helpers. Open picks the route from the first
 * characters of the path and fills m_hFile or m_hRemote; position and transfer methods then test
 * IsRemoteOpen and otherwise pass m_hFile to the Platform layer. Where a failed Platform call
 * raises, the cause is errno, which therefore has to be read before other work can change it.
 * Close, Abort and the destructor use m_bCloseOnDelete and the two handles to settle what is still
 * to be closed.
 */
#include "foundation/XFile.h"

#include "foundation/XGlobal.h"
#include "foundation/XfnSystem.h"
#include "platform/PlatformFile.h"
#include "platform/PlatformSystem.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace Veltrane::QOV {

static_assert(XFILE_MAX_PATH == static_cast<int>(Platform::kMaxPath), "one path buffer size");

namespace {

// XFile::Open tells remote paths by the scheme word, XFile::Remove by the
// whole prefix.
constexpr char kRemoteScheme[] = "trnq";
// sizeof counts the terminating NUL, so 1 is taken off: 5 - 1 = 4 here. With the NUL included,
// HasPrefix would match only the bare word.
constexpr size_t kRemoteSchemeLength = sizeof kRemoteScheme - 1;
constexpr char kRemotePrefix[] = "trnq://";
constexpr size_t kRemotePrefixLength = sizeof kRemotePrefix - 1;

// The two low bits hold the access mode as a number, not as separate flags: 0x1001 & 0x3 is 1,
// modeWrite.
constexpr unsigned int kAccessMask = 0x3;
constexpr unsigned int kIgnoredFlags = XFile::typeBinary;
// The static status keeps the low seven attribute bits.
constexpr BYTE kStaticAttributeMask = 0x7F;

// Seconds from 1601-01-01 to 1970-01-01, and file-time ticks per second.
constexpr int64_t kFileTimeEpochOffset = 11644473600;
constexpr uint64_t kFileTicksPerSecond = 10000000;

/// Raises XFileException with errno and the name.
[[noreturn]] void ThrowErrnoFor(const char* pszName)
{
    // Building the XString may allocate and change errno, so errno is saved first.
    const int nError = errno;
    XThrowFileException(nError, XString(pszName));
}

bool HasPrefix(const char* psz, const char* pszPrefix, size_t n) noexcept
{
    // strncmp stops at a NUL, so a path shorter than the prefix simply compares unequal.
    return std::strncmp(psz, pszPrefix, n) == 0;
}

Platform::eFileAccess AccessOf(unsigned int nFlags) noexcept
{
    switch (nFlags & kAccessMask) {
        case XFile::modeRead: return Platform::FILE_ACCESS_READ;
        case XFile::modeWrite: return Platform::FILE_ACCESS_WRITE;
        case XFile::modeReadWrite: return Platform::FILE_ACCESS_READWRITE;
        default: return Platform::FILE_ACCESS_NONE;
    }
}

// modeCreateNew wins over the other two bits, and modeNoTruncate counts only together with
// modeCreate: 0x1000 gives FILE_CREATE_ALWAYS, 0x3000 FILE_OPEN_ALWAYS, 0x2000 alone
// FILE_OPEN_EXISTING.
Platform::eFileCreation CreationOf(unsigned int nFlags) noexcept
{
    if ((nFlags & XFile::modeCreateNew) != 0) {
        return Platform::FILE_CREATE_NEW;
    }
    if ((nFlags & XFile::modeCreate) == 0) {
        return Platform::FILE_OPEN_EXISTING;
    }
    return (nFlags & XFile::modeNoTruncate) != 0 ? Platform::FILE_OPEN_ALWAYS : Platform::FILE_CREATE_ALWAYS;
}

/// True when the last component of the path (trailing '/' ignored) starts with '.'.
bool IsHiddenName(const char* pszPath) noexcept
{
    size_t end = std::strlen(pszPath);
    // The limit of 1 keeps the path "/" intact. For "/home/.cfg/" end goes from 11 to 10 and start
    // stops at 6, the '.', so the name is hidden.
    while (end > 1 && pszPath[end - 1] == '/') {
        --end;
    }
    size_t start = end;
    while (start > 0 && pszPath[start - 1] != '/') {
        --start;
    }
    // An empty component, from "" or "/", is not hidden; "." and ".." are.
    return start < end && pszPath[start] == '.';
}

/// The attribute bits of a file: read-only = no owner write permission,
/// hidden = a name starting with '.', directory, archive = a regular file.
BYTE AttributesOf(const char* pszPath, const Platform::tagFileInfo& info) noexcept
{
    // The bits add up: a regular file ".x" that its owner may not write gives 0x01 | 0x02 | 0x20 =
    // 0x23.
    BYTE attribute = XFile::normal;
    if (!info.bOwnerWritable) {
        attribute |= XFile::readOnly;
    }
    if (IsHiddenName(pszPath)) {
        attribute |= XFile::hidden;
    }
    if (info.bDirectory) {
        attribute |= XFile::directory;
    }
    if (info.bRegular) {
        attribute |= XFile::archive;
    }
    return attribute;
}

/// Times of the status; an unknown creation or access time takes the
/// modification time.
void FillTimes(const Platform::tagFileInfo& info, XFileStatus& rStatus) noexcept
{
    // The modification time goes first because both fallbacks below copy it.
    rStatus.m_mtime = XTime(info.nModifyTime);
    rStatus.m_atime = XTime(info.nAccessTime);
    rStatus.m_ctime = info.bHasBirthTime ? XTime(info.nBirthTime) : XTime(0);
    if (rStatus.m_ctime.GetTime() == 0) {
        rStatus.m_ctime = rStatus.m_mtime;
    }
    if (rStatus.m_atime.GetTime() == 0) {
        rStatus.m_atime = rStatus.m_mtime;
    }
}

// Run first by both GetStatus methods, so an early false return leaves zero times, size and
// attribute rather than the caller's old data.
void ClearStatus(XFileStatus& rStatus) noexcept
{
    rStatus.m_ctime = XTime(0);
    rStatus.m_mtime = XTime(0);
    rStatus.m_atime = XTime(0);
    rStatus.m_size = 0;
    rStatus.m_attribute = 0;
    std::memset(rStatus.m_szFullName, 0, sizeof rStatus.m_szFullName);
}

/// Copies the text when it fits a full-name buffer; "" otherwise.
bool CopyIfFits(char* pszOut, const char* psz) noexcept
{
    const size_t n = std::strlen(psz);
    // The terminator needs a byte too: 4095 characters fit, 4096 do not.
    if (n >= static_cast<size_t>(XFILE_MAX_PATH)) {
        pszOut[0] = '\0';
        return false;
    }
    std::memcpy(pszOut, psz, n + 1);
    return true;
}

/// "." and ".." and empty components of an absolute path resolved in the
/// text; ".." at the root stays at the root. A trailing '/' is kept.
std::string ResolveLexically(const std::string& path)
{
    // A stack of kept components: "/a/./b//../c/" pushes a and b, pops b at "..", pushes c and
    // gives "/a/c/".
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) {
            j = path.size();
        }
        const std::string part = path.substr(i, j - i);
        if (part == "..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        // Steps over the '/'; after a last component without one, i becomes size() + 1, which ends
        // the loop.
        i = j + 1;
    }
    std::string result;
    for (const std::string& part : parts) {
        result += '/';
        result += part;
    }
    // No component was left. Returning here also keeps path.back() below away from an empty
    // string.
    if (result.empty()) {
        return "/";
    }
    if (path.back() == '/') {
        result += '/';
    }
    return result;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction.

XFile::XFile() noexcept
    : m_hFile(hFileNull), m_bCloseOnDelete(false), m_bRemote(false), m_hRemote(nullptr), m_pGlobal(nullptr)
{
}

// Delegating to XFile() completes the object, so the destructor runs even when this body throws;
// it then finds m_bCloseOnDelete false and closes nothing. The Open called from here is XFile's
// own, not an override in a derived class.
XFile::XFile(const char* pszFileName, unsigned int nOpenFlags)
    : XFile()
{
    XFileException error;
    if (!Open(pszFileName, nOpenFlags, &error)) {
        XThrowFileException(error.m_nCause, error.m_strFileName);
    }
}

XFile::~XFile()
{
    // Both conditions matter: after Abort the flag may still be set while m_hFile is already
    // hFileNull, and a handle whose flag is clear stays open.
    if (m_bCloseOnDelete && (m_hFile != hFileNull || IsRemoteOpen())) {
        try {
            XFile::Close();
        } catch (...) {
            // Only a remote hook or memory exhaustion can throw here; a
            // destructor must not.
        }
    }
    m_pGlobal = nullptr;
}

void XFile::ThrowErrno() const
{
    const int nError = errno;  // read before the name is copied
    XThrowFileException(nError, m_strFileName);
}

// ---------------------------------------------------------------------------
// Names.

XString XFile::GetFileName() const
{
    // Xfn:: picks the free function; the bare name would find this member, which takes no
    // argument.
    return Xfn::GetFileName(m_strFileName);
}

XString XFile::GetFileTitle() const
{
    return Xfn::GetFileTitle(m_strFileName);
}

XString XFile::GetFilePath() const
{
    return m_strFileName;
}

void XFile::SetFilePath(const char* pszNewName)
{
    // Changes only the stored text, not the open handle. Later exceptions name the new path, and
    // GetStatus looks up the attributes under it.
    m_strFileName = pszNewName != nullptr ? pszNewName : "";
}

// ---------------------------------------------------------------------------
// Open, duplicate, close.

bool XFile::Open(const char* pszFileName, unsigned int nOpenFlags, XFileException* pError)
{
    // An open object would otherwise leak its descriptor or remote handle.
    if (m_hFile != hFileNull || IsRemoteOpen()) {
        Close();
    }
    m_bCloseOnDelete = false;
    m_hFile = hFileNull;
    m_strFileName.Empty();
    nOpenFlags &= ~kIgnoredFlags;

    const char* const pszPath = pszFileName != nullptr ? pszFileName : "";
    // Stored before the attempt, so GetFilePath gives the path after a failed Open too.
    m_strFileName = pszPath;
    // Share modes have no meaning here and are ignored. The scheme test is a
    // byte comparison, so no locale is involved.
    m_bRemote = HasPrefix(pszPath, kRemoteScheme, kRemoteSchemeLength);

    if (!m_bRemote) {
        const int fd = Platform::OpenFile(pszPath, AccessOf(nOpenFlags), CreationOf(nOpenFlags),
                                          (nOpenFlags & modeNoInherit) == 0, true);
        if (fd == Platform::kInvalidFile) {
            // Taken before the assignments, since copying the path may change errno.
            const int nError = errno;
            if (pError != nullptr) {
                pError->m_nCause = nError;
                pError->m_strFileName = pszPath;
            }
            return false;
        }
        m_hFile = fd;
        m_bCloseOnDelete = true;
        return true;
    }

    // Later calls reach their hooks through this pointer, so the record must outlive the open
    // remote file.
    m_pGlobal = Xfn::GetGlobal();
    if (m_pGlobal == nullptr) {
        if (pError != nullptr) {
            pError->m_nCause = XFileException::rfQOVGlobalNotInited;
        }
        return false;
    }
    const tagQOVGlobal& g = *m_pGlobal;
    // All eight hooks must be present before anything is opened. The remove hook is not among
    // them; Remove tests it itself.
    if (g.m_pfnRemoteOpen == nullptr || g.m_pfnRemoteClose == nullptr || g.m_pfnRemoteSeek == nullptr ||
        g.m_pfnRemoteGetLength == nullptr || g.m_pfnRemoteSpare4 == nullptr || g.m_pfnRemoteRead == nullptr ||
        g.m_pfnRemoteWrite == nullptr || g.m_pfnRemoteGetPosition == nullptr) {
        if (pError != nullptr) {
            pError->m_nCause = XFileException::rfQOVnsGlobalNotInited;
        }
        return false;
    }
    const char* const pszMode = (nOpenFlags & modeWrite) != 0 ? "wb+" : "rb";
    void* const hRemote = g.m_pfnRemoteOpen(XString(pszPath), XString(pszMode), nullptr);
    if (hRemote == nullptr) {
        return false;
    }
    // Together with m_bRemote this makes IsRemoteOpen true. m_hFile stays hFileNull, which is why
    // Flush and StartWriteBack do nothing for remote files.
    m_hRemote = hRemote;
    m_bCloseOnDelete = true;
    return true;
}

XFile* XFile::Duplicate() const
{
    XFile* const pFile = new (std::nothrow) XFile;
    if (pFile == nullptr) {
        return nullptr;
    }
    const int fd = Platform::DuplicateFile(m_hFile);
    if (fd == Platform::kInvalidFile) {
        // Saved before delete, which may change errno; the object is freed before the throw so
        // that it does not leak.
        const int nError = errno;
        delete pFile;
        XThrowFileException(nError, m_strFileName);
    }
    pFile->m_hFile = fd;
    // Each object closes its own descriptor, so a copied flag causes no double close. The
    // duplicate is a local file: its m_bRemote keeps the initial false.
    pFile->m_bCloseOnDelete = m_bCloseOnDelete;
    return pFile;
}

void XFile::Close()
{
    if (IsRemoteOpen()) {
        const PFN_REMOTE_CLOSE pfnClose = m_pGlobal != nullptr ? m_pGlobal->m_pfnRemoteClose : nullptr;
        // A refused close keeps the file open, so the destructor tries again.
        if (pfnClose == nullptr || !pfnClose(m_hRemote, nullptr)) {
            return;
        }
        // m_bRemote stays set, but a null handle is enough to make IsRemoteOpen false.
        m_hRemote = nullptr;
        m_bCloseOnDelete = false;
        m_strFileName.Empty();
        return;
    }
    // No result is looked at, so a local close reports no error; a caller that must know the data
    // reached the device calls Flush first.
    Platform::CloseFile(m_hFile);
    m_hFile = hFileNull;
    m_bCloseOnDelete = false;
    m_strFileName.Empty();
}

// Deals with the descriptor only: m_hRemote and m_bCloseOnDelete stay, so the destructor still
// closes a remote file.
void XFile::Abort()
{
    Platform::CloseFile(m_hFile);
    m_hFile = hFileNull;
    m_strFileName.Empty();
}

// ---------------------------------------------------------------------------
// Positions and lengths.

uint64_t XFile::GetPosition() const
{
    if (IsRemoteOpen()) {
        // m_pGlobal needs no null test: Open sets it before it stores a remote handle.
        const PFN_REMOTE_GETPOSITION pfn = m_pGlobal->m_pfnRemoteGetPosition;
        return pfn != nullptr ? pfn(m_hRemote, nullptr) : 0;
    }
    uint64_t nPosition = 0;
    // Moving 0 bytes from the current position reports it without changing it.
    if (!Platform::SeekFile(m_hFile, 0, current, nPosition)) {
        ThrowErrno();
    }
    return nPosition;
}

uint64_t XFile::Seek(int64_t lOff, unsigned int nFrom)
{
    if (IsRemoteOpen()) {
        const PFN_REMOTE_SEEK pfnSeek = m_pGlobal->m_pfnRemoteSeek;
        const PFN_REMOTE_GETPOSITION pfnPosition = m_pGlobal->m_pfnRemoteGetPosition;
        // The seek hook only tells whether it worked, so the new position is asked of a second
        // hook. Callers must check the result here, while a local failure raises.
        if (pfnSeek == nullptr || pfnPosition == nullptr || !pfnSeek(m_hRemote, lOff, static_cast<int>(nFrom), nullptr)) {
            return UINT64_MAX;
        }
        return pfnPosition(m_hRemote, nullptr);
    }
    uint64_t nPosition = 0;
    if (!Platform::SeekFile(m_hFile, lOff, static_cast<int>(nFrom), nPosition)) {
        ThrowErrno();
    }
    return nPosition;
}

void XFile::SetLength(uint64_t dwNewLen)
{
    // The seek leaves the position at the new end: after SetLength(100) the next Write starts at
    // byte 100.
    Seek(static_cast<int64_t>(dwNewLen), begin);
    if (!Platform::TruncateFile(m_hFile, dwNewLen)) {
        ThrowErrno();
    }
}

uint64_t XFile::GetLength() const
{
    if (IsRemoteOpen()) {
        const PFN_REMOTE_GETLENGTH pfn = m_pGlobal->m_pfnRemoteGetLength;
        return pfn != nullptr ? pfn(m_hRemote, nullptr) : 0;
    }
    uint64_t nSize = 0;
    // A failure is not raised as in GetPosition, so 0 can mean an empty file or a size that could
    // not be read.
    return Platform::GetFileSize(m_hFile, nSize) ? nSize : 0;
}

// ---------------------------------------------------------------------------
// Transfers.

unsigned int XFile::Read(void* lpBuf, unsigned int nCount)
{
    // Returns before the handle is looked at, so even a closed file accepts an empty read.
    if (nCount == 0) {
        return 0;
    }
    if (IsRemoteOpen()) {
        const PFN_REMOTE_READ pfn = m_pGlobal->m_pfnRemoteRead;
        // The hook answers only yes or no for nCount elements of size 1, so a partial remote read
        // cannot be reported.
        return pfn != nullptr && pfn(lpBuf, 1, nCount, m_hRemote, nullptr) ? nCount : 0;
    }
    size_t nDone = 0;
    if (!Platform::ReadFull(m_hFile, lpBuf, nCount, nDone)) {
        ThrowErrno();
    }
    return static_cast<unsigned int>(nDone);
}

// Failure has two forms: false tells the caller to fall back to Seek and Read, an exception means
// the read itself went wrong. nDone is cleared first, so it is defined in both cases.
bool XFile::ReadAt(uint64_t nPosition, void* lpBuf, unsigned int nCount, unsigned int& nDone)
{
    nDone = 0;
    if (IsRemoteOpen() || m_hFile == hFileNull) {
        return false;
    }
    size_t nRead = 0;
    if (!Platform::ReadFullAt(m_hFile, lpBuf, nCount, nPosition, nRead)) {
        ThrowErrno();
    }
    nDone = static_cast<unsigned int>(nRead);
    return true;
}

void XFile::Write(const void* lpBuf, unsigned int nCount)
{
    if (nCount == 0) {
        return;
    }
    if (IsRemoteOpen()) {
        const PFN_REMOTE_WRITE pfn = m_pGlobal->m_pfnRemoteWrite;
        XString strError;
        // A refused remote write loses data like a short local one.
        if (pfn == nullptr || !pfn(lpBuf, 1, nCount, m_hRemote, &strError)) {
            XThrowFileException(XFileException::diskFull, m_strFileName);
        }
        return;
    }
    size_t nDone = 0;
    if (!Platform::WriteFull(m_hFile, lpBuf, nCount, nDone)) {
        // Read before m_strFileName is copied. With 40 of 100 bytes written the cause is 13
        // whatever errno says; with none written it is errno itself.
        const int nError = errno;
        // Part of the data went to the file before the rest was refused.
        XThrowFileException(nDone > 0 ? static_cast<int>(XFileException::diskFull) : nError, m_strFileName);
    }
}

void XFile::LockRange(uint32_t dwPos, uint32_t dwCount)
{
    if (dwCount == 0) {
        return;
    }
    // The last argument chooses: true locks, false, as in UnlockRange, releases.
    if (!Platform::LockFileRange(m_hFile, dwPos, dwCount, true)) {
        ThrowErrno();
    }
}

void XFile::UnlockRange(uint32_t dwPos, uint32_t dwCount)
{
    // Matches LockRange, where a count of 0 took no lock.
    if (dwCount == 0) {
        return;
    }
    if (!Platform::LockFileRange(m_hFile, dwPos, dwCount, false)) {
        ThrowErrno();
    }
}

void XFile::Flush()
{
    if (m_hFile == hFileNull) {
        return;
    }
    if (!Platform::SyncFile(m_hFile)) {
        ThrowErrno();
    }
}

void XFile::StartWriteBack(uint64_t offset, uint64_t count) noexcept
{
    if (m_hFile != hFileNull)
        (void)Platform::StartWriteBack(m_hFile, offset, count);
}

unsigned int XFile::GetBufferPtr(BufferCommand nCommand, uint32_t nCount, void** ppBufStart, void** ppBufMax)
{
    // ppBufStart and ppBufMax are left unwritten, so callers must look at the returned 0 before
    // using them.
    return 0;
}

// ---------------------------------------------------------------------------
// Status.

bool XFile::GetStatus(XFileStatus& rStatus) const
{
    ClearStatus(rStatus);
    if (!CopyIfFits(rStatus.m_szFullName, m_strFileName.c_str())) {
        return false;
    }
    // A closed or remote file still succeeds, with only the name filled in.
    if (m_hFile == hFileNull) {
        return true;
    }
    Platform::tagFileInfo info;
    if (!Platform::StatFile(m_hFile, info)) {
        return false;
    }
    rStatus.m_size = info.ullSize;
    Platform::tagFileInfo pathInfo;
    // Size and times come from the descriptor but attributes from the path, because hidden depends
    // on the name. If the path can no longer be queried, the attribute stays 0 and the call still
    // succeeds.
    if (!m_strFileName.IsEmpty() && Platform::StatPath(m_strFileName.c_str(), pathInfo)) {
        rStatus.m_attribute = AttributesOf(m_strFileName.c_str(), pathInfo);
    }
    FillTimes(info, rStatus);
    return true;
}

bool XFile::GetStatus(const char* pszFileName, XFileStatus& rStatus)
{
    ClearStatus(rStatus);
    if (!XFileFullPath(rStatus.m_szFullName, pszFileName)) {
        // XFileFullPath may leave the unresolved name in the buffer; clearing it means that a
        // non-empty full name is a resolved path.
        rStatus.m_szFullName[0] = '\0';
        return false;
    }
    Platform::tagFileInfo info;
    if (!Platform::StatPath(rStatus.m_szFullName, info)) {
        return false;
    }
    rStatus.m_attribute = AttributesOf(rStatus.m_szFullName, info) & kStaticAttributeMask;
    rStatus.m_size = info.ullSize;
    FillTimes(info, rStatus);
    return true;
}

// Steps are not undone: when a later one raises, an attribute or time already set stays changed.
void XFile::SetStatus(const char* pszFileName, const XFileStatus& status)
{
    const char* const pszName = pszFileName != nullptr ? pszFileName : "";
    Platform::tagFileInfo info;
    if (!Platform::StatPath(pszName, info)) {
        ThrowErrnoFor(pszName);
    }
    // Write permission is given before the times are set and taken away after them: going from
    // 0x21 to 0x20 uses the first SetOwnerWritable call, from 0x20 to 0x21 the second. The two
    // test opposite states of one bit, so at most one runs.
    const BYTE current = AttributesOf(pszName, info);
    const bool bChange = status.m_attribute != current;
    const bool bWritable = (status.m_attribute & readOnly) == 0;
    // Of the attributes only read-only can be set; the others follow from
    // the name and the kind of file.
    if (bChange && (current & readOnly) != 0 && !Platform::SetOwnerWritable(pszName, bWritable)) {
        ThrowErrnoFor(pszName);
    }
    // A modification time of 0 skips this whole step, the access time included.
    if (status.m_mtime.GetTime() != 0) {
        const int64_t nModify = status.m_mtime.GetTime();
        const int64_t nAccess = status.m_atime.GetTime();
        if (!Platform::SetPathTimes(pszName, nAccess != 0 ? &nAccess : nullptr, &nModify)) {
            ThrowErrnoFor(pszName);
        }
    }
    if (bChange && (current & readOnly) == 0 && !Platform::SetOwnerWritable(pszName, bWritable)) {
        ThrowErrnoFor(pszName);
    }
}

// ---------------------------------------------------------------------------
// Rename and remove.

void XFile::Rename(const char* pszOldName, const char* pszNewName)
{
    const char* const pszNew = pszNewName != nullptr ? pszNewName : "";
    if (!Platform::RenameNoReplace(pszOldName != nullptr ? pszOldName : "", pszNew)) {
        ThrowErrnoFor(pszNew);
    }
}

void XFile::Remove(const char* pszFileName)
{
    const char* const pszName = pszFileName != nullptr ? pszFileName : "";
    if (HasPrefix(pszName, kRemotePrefix, kRemotePrefixLength)) {
        // A static method has no m_pGlobal, so the record is fetched on each call.
        tagQOVGlobal* const pGlobal = Xfn::GetGlobal();
        if (pGlobal != nullptr && pGlobal->m_pfnRemoteRemove != nullptr) {
            (void)pGlobal->m_pfnRemoteRemove(XString(pszName), nullptr);
        }
        return;
    }
    if (!Platform::RemoveFile(pszName)) {
        ThrowErrnoFor(pszName);
    }
}

// ---------------------------------------------------------------------------
// Helpers.

bool XFileFullPath(char* pszOut, const char* pszName)
{
    if (pszOut == nullptr) {
        return false;
    }
    // Terminated at once, so each later return leaves a valid string, also for an empty name.
    pszOut[0] = '\0';
    if (pszName == nullptr || pszName[0] == '\0') {
        return false;
    }
    std::string path;
    if (pszName[0] == '/') {
        path = pszName;
    } else {
        std::string folder;
        if (!Platform::GetCurrentFolder(folder)) {
            CopyIfFits(pszOut, pszName);
            return false;
        }
        // "../x" in "/home/u" becomes "/home/u/../x" and resolves to "/home/x". When the folder is
        // "/", the doubled '/' vanishes as an empty component.
        path = folder + "/" + pszName;
    }
    const std::string full = ResolveLexically(path);
    // The resolved length counts, not the joined one, so a long path with many ".." may still fit.
    if (full.size() >= static_cast<size_t>(XFILE_MAX_PATH)) {
        CopyIfFits(pszOut, pszName);
        return false;
    }
    std::memcpy(pszOut, full.c_str(), full.size() + 1);
    return true;
}

bool XTimeToFileTime(const XTime& time, FILETIME* pFileTime) noexcept
{
    if (pFileTime == nullptr) {
        return false;
    }
    // Stored before the range test, so a false return leaves 0.
    pFileTime->dwLowDateTime = 0;
    pFileTime->dwHighDateTime = 0;
    const int64_t nSeconds = time.GetTime();
    // The largest time whose tick count still fits 64 bits: 1844674407370 - 11644473600 =
    // 1833029933770 seconds.
    constexpr int64_t kMaxSeconds = static_cast<int64_t>(UINT64_MAX / kFileTicksPerSecond) - kFileTimeEpochOffset;
    if (nSeconds < -kFileTimeEpochOffset || nSeconds > kMaxSeconds) {
        return false;
    }
    // The range test makes the sum non-negative, so the cast keeps its value. Time 0 gives
    // 116444736000000000 ticks, split into high 0x019DB1DE and low 0xD53E8000.
    const uint64_t nTicks = static_cast<uint64_t>(nSeconds + kFileTimeEpochOffset) * kFileTicksPerSecond;
    pFileTime->dwLowDateTime = static_cast<DWORD>(nTicks & 0xFFFFFFFFu);
    pFileTime->dwHighDateTime = static_cast<DWORD>(nTicks >> 32);
    return true;
}

namespace Xfn {

XString GetFullPath(XString strPath)
{
    // Needs no initial value: XFileFullPath writes at least a terminator into a non-null buffer,
    // even when it returns false.
    char szFull[XFILE_MAX_PATH];
    (void)XFileFullPath(szFull, strPath.c_str());
    return XString(szFull);
}

}  // namespace Xfn
}  // namespace Veltrane::QOV
