/*
 * Opens an RPF file and reads its component table, the part from which components are later found
 * by id. LocateHeader finds the RPF header inside a NITF wrapper or at byte 0, ReadHeaderSection
 * takes the byte order and the location section's offset from it, and ReadLocationSection fills
 * m_components; each step needs the results of the one before. File access goes through the
 * bounded reads in Impl, and fields are decoded by XRPFFields over a buffer already read. Both
 * Open methods first reset the object and turn read errors and lack of memory into a logged false.
 */
#include "Source/QOVdfs/XRPFbase.h"

#include "Source/QOVdfs/XRPFReaderImpl.h"
#include "foundation/XException.h"
#include "foundation/XFile.h"
#include "foundation/XGlobal.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace Veltrane::QOV::IO::RPF {

namespace {

constexpr const char* kLogFile = "Source/QOVdfs/XRPFbase.cpp";
constexpr const char* kFnOpen = "Veltrane::QOV::IO::RPF::XRPFbase::Open";

// The sum of the fields ReadHeaderSection takes: 1 + 2 + 12 + 1 + 15 + 8 + 1 + 2 + 2 + 4.
constexpr int kHeaderSectionBytes = 48;
// Length 2, table offset 4, record count 2, record length 2 and aggregate length 4.
constexpr int kLocationSectionBytes = 14;
// Id 2, length 4 and location 4; a file may store longer records, whose extra bytes are passed
// over.
constexpr int kLocationRecordBytes = 10;

// The NITF file header fields that lead to the user-defined header data: the
// header length sits at 394 (NITF 2.0 with a downgrade event) or at 354, the
// six segment groups follow it, each a 3-digit count and per item one entry
// of these lengths (image, graphic, label, text, data and reserved extension).
constexpr int64_t kNitfHeaderLengthAt[] = {394, 354};
constexpr int64_t kNitfGroupEntry[] = {16, 10, 7, 9, 13, 11};
// From the header length field to the RPF header: 6 digits of length, then
// after the groups 5 digits of user-defined length, 3 of overflow, the 6-byte
// tag and its 5-digit length.
constexpr int64_t kNitfTagFromGroups = 5 + 3;
constexpr int64_t kNitfDataFromGroups = 5 + 3 + 6 + 5;
constexpr char kRpfHeaderTag[] = "RPFHDR";

/// atoi of a field of n digits (leading blanks, a sign, digits).
int64_t FieldNumber(const char* p, int n) noexcept
{
    // Parsing stops at the first character that is not a digit, so " 12x" gives 12 and a field
    // without digits gives 0. The callers pass at most 6 digits, far from overflowing the result.
    int i = 0;
    while (i < n && (p[i] == ' ' || p[i] == '\t' || p[i] == '\n' || p[i] == '\r' || p[i] == '\v' || p[i] == '\f'))
        ++i;
    bool bNegative = false;
    if (i < n && (p[i] == '+' || p[i] == '-')) {
        bNegative = p[i] == '-';
        ++i;
    }
    int64_t v = 0;
    for (; i < n && p[i] >= '0' && p[i] <= '9'; ++i)
        v = v * 10 + (p[i] - '0');
    return bNegative ? -v : v;
}

/// Reads an n-digit NITF number at nPos; false outside the file.
bool ReadNitfNumber(XFile* pFile, uint64_t nSize, int64_t nPos, int n, int64_t& nValue)
{
    // The buffer limits n to 8. A negative position is refused before the cast, which would turn
    // it into a huge offset.
    char buf[8] = {};
    if (nPos < 0 || !Impl::ReadAt(pFile, nSize, static_cast<uint64_t>(nPos), buf, static_cast<size_t>(n)))
        return false;
    nValue = FieldNumber(buf, n);
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Field readers

uint32_t RPFReadUInt(int n, const uint8_t* pBytes, bool bLittleEndian) noexcept
{
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
        // Takes the most significant byte first in either order: bytes 01 02 give 258 as
        // big-endian and 513 as little-endian.
        const int k = bLittleEndian ? n - 1 - i : i;
        v = (v << 8) | pBytes[k];
    }
    return v;
}

int32_t RPFReadInt(int n, const uint8_t* pBytes, bool bLittleEndian) noexcept
{
    const uint32_t v = RPFReadUInt(n, pBytes, bLittleEndian);
    // Extends the sign of short fields: the two bytes FF FE become 0xFFFFFFFE, that is -2.
    // Four-byte values are left out because they need no extension and a shift by 32 bits is
    // undefined.
    if (n > 0 && n < 4 && (v & (1u << (8 * n - 1))) != 0)
        return static_cast<int32_t>(v | (~0u << (8 * n)));
    return static_cast<int32_t>(v);
}

double RPFReadDouble(const uint8_t* pBytes, bool bLittleEndian) noexcept
{
    // The bits are gathered in an integer and copied over, so the result does not depend on the
    // host's byte order or on the alignment of pBytes.
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) {
        const int k = bLittleEndian ? 7 - i : i;
        bits = (bits << 8) | pBytes[k];
    }
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// ---------------------------------------------------------------------------
// Checked reads

namespace Impl {

// Reads up to n bytes, cut at the end of the file, and returns how many arrived. The first check
// keeps nSize - nPos from wrapping below zero. Reads go in pieces of at most 1 GiB because
// XFile::Read takes an unsigned int, and a short piece ends the loop.
size_t ReadSomeAt(XFile* pFile, uint64_t nSize, uint64_t nPos, void* pBuf, size_t n)
{
    if (nPos >= nSize || n == 0)
        return 0;
    const uint64_t nAvail = std::min<uint64_t>(n, nSize - nPos);
    if (pFile->Seek(static_cast<int64_t>(nPos), XFile::begin) != nPos)
        return 0;
    auto* p = static_cast<uint8_t*>(pBuf);
    uint64_t nDone = 0;
    constexpr uint64_t kChunk = 1u << 30;
    while (nDone < nAvail) {
        const auto nWant = static_cast<unsigned int>(std::min(kChunk, nAvail - nDone));
        const unsigned int nGot = pFile->Read(p + nDone, nWant);
        nDone += nGot;
        if (nGot < nWant)
            break;
    }
    return static_cast<size_t>(nDone);
}

bool ReadAt(XFile* pFile, uint64_t nSize, uint64_t nPos, void* pBuf, size_t n)
{
    // Written as a subtraction so that a huge n cannot overflow the sum: in a file of 100 bytes,
    // 14 bytes at 90 are refused because 14 > 10. Unlike ReadSomeAt this is all or nothing.
    if (nPos > nSize || n > nSize - nPos)
        return false;
    return n == 0 || ReadSomeAt(pFile, nSize, nPos, pBuf, n) == n;
}

void LogRefusal(int nLine, const char* pszFile, const char* pszFunction, const XString& strPath, const char* pszWhy)
{
    // The message is built inside the try as well, since joining strings may run out of memory.
    try {
        Xfn::WriteLog(Xfn::kLogFailure, pszFile, nLine, pszFunction, XString(pszWhy) + ": " + strPath);
    } catch (...) {
        // Logging never turns a refusal into an escape.
    }
}

// One failed take makes the reader fail for good, and later fields come back as zero or empty
// text. A caller can therefore read a whole record and test Ok() once. m_at does not pass m_n, so
// the subtraction cannot wrap.
const uint8_t* XRPFFields::Take(size_t n) noexcept
{
    if (!m_bOk || n > m_n - m_at) {
        m_bOk = false;
        return nullptr;
    }
    const uint8_t* p = m_p + m_at;
    m_at += n;
    return p;
}

uint32_t XRPFFields::UInt(int nBytes) noexcept
{
    const uint8_t* p = Take(static_cast<size_t>(nBytes));
    return p ? RPFReadUInt(nBytes, p, m_bLE) : 0;
}

int32_t XRPFFields::Int(int nBytes) noexcept
{
    const uint8_t* p = Take(static_cast<size_t>(nBytes));
    return p ? RPFReadInt(nBytes, p, m_bLE) : 0;
}

double XRPFFields::Double() noexcept
{
    const uint8_t* p = Take(8);
    return p ? RPFReadDouble(p, m_bLE) : 0.0;
}

// psz needs room for n + 1 characters. Padding blanks from the file are kept.
void XRPFFields::Text(char* psz, int n) noexcept
{
    const uint8_t* p = Take(static_cast<size_t>(n));
    if (p)
        std::memcpy(psz, p, static_cast<size_t>(n));
    else
        std::memset(psz, 0, static_cast<size_t>(n));
    psz[n] = '\0';
}

void XRPFFields::Skip(size_t n) noexcept
{
    (void)Take(n);
}

}  // namespace Impl

// ---------------------------------------------------------------------------
// XRPFbase

XRPFbase::XRPFbase() = default;

XRPFbase::~XRPFbase() = default;

void XRPFbase::AddRef()
{
    XLock lock(&m_csRef);
    ++m_nRefCount;
}

void XRPFbase::Release()
{
    bool bDelete;
    {
        XLock lock(&m_csRef);
        bDelete = --m_nRefCount <= 0;
    }
    // The lock is a member, so it has to be released before the object goes.
    if (bDelete)
        delete this;
}

// Returns the object to its unopened state, so that nothing of an earlier file survives a failed
// Open. The file name is not touched here; both Open methods set it afterwards.
void XRPFbase::Reset()
{
    m_nHeaderPos = -1;
    m_nLocationPos = -1;
    m_bLittleEndian = false;
    m_header = tagRPFHeader{};
    m_components.clear();
    m_components.shrink_to_fit();
    m_nFileSize = 0;
}

bool XRPFbase::Open(XString strPath)
{
    Reset();
    try {
        m_strFileName = strPath;
        XFile file;
        if (!file.Open(strPath, XFile::modeRead | XFile::shareDenyNone)) {
            Impl::LogRefusal(__LINE__, kLogFile, kFnOpen, strPath, "cannot open the file");
            return false;
        }
        const bool bOk = ReadSections(&file);
        file.Close();
        return bOk;
    } catch (const XException&) {
        Impl::LogRefusal(__LINE__, kLogFile, kFnOpen, strPath, "the file cannot be read");
    } catch (const std::bad_alloc&) {
        Impl::LogRefusal(__LINE__, kLogFile, kFnOpen, strPath, "out of memory");
    }
    return false;
}

// Works on a file the caller has opened and leaves it open. A null pointer still empties the
// object.
bool XRPFbase::Open(XFile* pFile)
{
    Reset();
    if (pFile == nullptr)
        return false;
    try {
        m_strFileName = pFile->GetFilePath();
        return ReadSections(pFile);
    } catch (const XException&) {
        Impl::LogRefusal(__LINE__, kLogFile, kFnOpen, m_strFileName, "the file cannot be read");
    } catch (const std::bad_alloc&) {
        Impl::LogRefusal(__LINE__, kLogFile, kFnOpen, m_strFileName, "out of memory");
    }
    return false;
}

// Only the start of the component is checked against the file size, not its length, so readers
// must bound their own reads. The pointer leads into m_components and is valid until the next
// Open.
const tagRPFLocation* XRPFbase::FindComponent(int nId) const noexcept
{
    for (const tagRPFLocation& c : m_components) {
        if (c.m_nId != nId)
            continue;
        // The first record of an id decides, also when it says "absent".
        if (c.m_nLocation == kRPFNoOffset || c.m_nLocation > m_nFileSize)
            return nullptr;
        return &c;
    }
    return nullptr;
}

bool XRPFbase::ReadSections(XFile* pFile)
{
    m_nFileSize = pFile->GetLength();
    return LocateHeader(pFile, m_nFileSize) && ReadHeaderSection(pFile, m_nFileSize) &&
           ReadLocationSection(pFile, m_nFileSize);
}

// Tries both places of the header length field and takes the first where the tag confirms the
// computed position. With no segments the six counts take 18 bytes, so from 354 the tag lies at
// 386 and the RPF header at 397; one image entry moves both 16 bytes on.
bool XRPFbase::LocateHeader(XFile* pFile, uint64_t nSize)
{
    for (const int64_t nAt : kNitfHeaderLengthAt) {
        int64_t nHeaderLength = 0;
        if (!ReadNitfNumber(pFile, nSize, nAt, 6, nHeaderLength))
            continue;
        int64_t nPos = nAt + 6;
        int64_t nGroups = 0;
        bool bRead = true;
        // Each count tells how many entries to step over to reach the next count, so a group that
        // cannot be read ends this candidate.
        for (size_t g = 0; g < std::size(kNitfGroupEntry) && bRead; ++g) {
            int64_t nCount = 0;
            bRead = ReadNitfNumber(pFile, nSize, nPos, 3, nCount);
            if (g + 1 == std::size(kNitfGroupEntry) && nCount < 0)
                nCount = 0;
            nPos += 3 + nCount * kNitfGroupEntry[g];
            nGroups += 3 + nCount * kNitfGroupEntry[g];
        }
        int64_t nUserLength = 0;
        int64_t nExtendedLength = 0;
        if (!bRead || !ReadNitfNumber(pFile, nSize, nPos, 5, nUserLength) ||
            !ReadNitfNumber(pFile, nSize, nPos + 5 + nUserLength, 5, nExtendedLength))
            continue;
        // The arithmetic only proposes a place; the tag there confirms it.
        const int64_t nData = nAt + 6 + nGroups + kNitfDataFromGroups;
        char tag[sizeof kRpfHeaderTag] = {};
        const int64_t nTag = nAt + 6 + nGroups + kNitfTagFromGroups;
        // The upper limit is there because m_nHeaderPos is an int.
        if (nTag < 0 || nData > INT32_MAX || !Impl::ReadAt(pFile, nSize, static_cast<uint64_t>(nTag), tag, 6) ||
            std::memcmp(tag, kRpfHeaderTag, 6) != 0)
            continue;
        // The header length is counted from byte 0. Without segments, with 67 bytes of user data
        // and no extended data, the sum is 354 + 6 + 18 + 72 + 5 = 455. A mismatch is only logged,
        // as the tag has already settled the position.
        if (nAt + 6 + nGroups + (5 + nUserLength) + (5 + nExtendedLength) != nHeaderLength)
            Impl::LogRefusal(__LINE__, kLogFile, kFnOpen, m_strFileName,
                             "NITF header length disagrees with its fields; RPFHDR found and used");
        m_nHeaderPos = static_cast<int>(nData);
        return true;
    }
    // Reached for any file without the tag, so success here does not mean the file is RPF; the
    // next two steps must still find their sections.
    m_nHeaderPos = 0;  // a bare RPF file
    return true;
}

bool XRPFbase::ReadHeaderSection(XFile* pFile, uint64_t nSize)
{
    uint8_t buf[kHeaderSectionBytes];
    if (!Impl::ReadAt(pFile, nSize, static_cast<uint64_t>(m_nHeaderPos), buf, sizeof buf)) {
        Impl::LogRefusal(__LINE__, kLogFile, kFnOpen, m_strFileName, "no RPF header section");
        return false;
    }
    // The first byte sets the order for every later number, so it is read before the field reader
    // is made. Any value but 0xFF means big-endian.
    m_bLittleEndian = buf[0] == 0xFF;
    m_header.m_bLittleEndian = m_bLittleEndian;
    Impl::XRPFFields f(buf + 1, sizeof buf - 1, m_bLittleEndian);
    m_header.m_nHeaderLength = static_cast<int32_t>(f.UInt(2));
    f.Text(m_header.m_szFileName, 12);
    m_header.m_nNewRepUpdIndicator = static_cast<int32_t>(f.UInt(1));
    f.Text(m_header.m_szGovStdNumber, 15);
    f.Text(m_header.m_szGovStdDate, 8);
    f.Text(m_header.m_szSecurityClass, 1);
    f.Text(m_header.m_szSecurityCountry, 2);
    f.Text(m_header.m_szSecurityRelease, 2);
    m_header.m_nLocationSection = f.UInt(4);
    return f.Ok();
}

bool XRPFbase::ReadLocationSection(XFile* pFile, uint64_t nSize)
{
    const uint32_t nLocation = m_header.m_nLocationSection;
    uint8_t head[kLocationSectionBytes];
    // The offset counts from the start of the file, not from the RPF header, and must fit the int
    // m_nLocationPos.
    if (nLocation == kRPFNoOffset || nLocation > INT32_MAX ||
        !Impl::ReadAt(pFile, nSize, nLocation, head, sizeof head)) {
        Impl::LogRefusal(__LINE__, kLogFile, kFnOpen, m_strFileName, "no location section");
        return false;
    }
    m_nLocationPos = static_cast<int>(nLocation);
    Impl::XRPFFields f(head, sizeof head, m_bLittleEndian);
    f.Skip(2);  // section length
    const uint32_t nTableOffset = f.UInt(4);
    const uint32_t nRecords = f.UInt(2);
    const uint32_t nRecordLength = f.UInt(2);
    const uint32_t nAggregate = f.UInt(4);
    if (nRecords == 0 || nRecordLength < kLocationRecordBytes) {
        Impl::LogRefusal(__LINE__, kLogFile, kFnOpen, m_strFileName,
                         "location section without components or with short records");
        return false;
    }
    // The table offset is relative to the location section. The 64-bit sum cannot wrap back into
    // the file.
    const uint64_t nTable = static_cast<uint64_t>(nLocation) + nTableOffset;
    const uint64_t nBytes = static_cast<uint64_t>(nRecords) * nRecordLength;
    std::vector<uint8_t> table;
    // Checked before the resize, so that a wrong count or record length cannot ask for more memory
    // than the file has bytes.
    if (nTable > nSize || nBytes > nSize - nTable) {
        Impl::LogRefusal(__LINE__, kLogFile, kFnOpen, m_strFileName, "component table passes the end of the file");
        return false;
    }
    table.resize(static_cast<size_t>(nBytes));
    if (!Impl::ReadAt(pFile, nSize, nTable, table.data(), table.size())) {
        Impl::LogRefusal(__LINE__, kLogFile, kFnOpen, m_strFileName, "component table cannot be read");
        return false;
    }
    m_components.resize(nRecords);
    uint64_t nSum = 0;
    for (uint32_t i = 0; i < nRecords; ++i) {
        // Steps by the stored record length, not by 10: with records of 12 bytes, record 3 starts
        // at byte 36.
        Impl::XRPFFields r(table.data() + static_cast<size_t>(i) * nRecordLength, nRecordLength, m_bLittleEndian);
        tagRPFLocation& c = m_components[i];
        c.m_nId = static_cast<int32_t>(r.UInt(2));
        c.m_nLength = r.UInt(4);
        c.m_nLocation = r.UInt(4);
        nSum += c.m_nLength;
    }
    // A mismatch is fatal only when m_bAggregateMustMatch is set; the table is then emptied so
    // that FindComponent finds nothing. Otherwise the components stay usable and the difference is
    // logged.
    if (nSum != nAggregate) {
        if (m_bAggregateMustMatch) {
            Impl::LogRefusal(__LINE__, kLogFile, kFnOpen, m_strFileName,
                             "component aggregate length differs from the sum of the component lengths");
            m_components.clear();
            return false;
        }
        Impl::LogRefusal(__LINE__, kLogFile, kFnOpen, m_strFileName,
                         "component aggregate length differs from the sum of the component lengths; read on");
    }
    return true;
}

}  // namespace Veltrane::QOV::IO::RPF
