/*
 * Moves typed values, strings, styles and whole object graphs between memory and an XFile through
 * one byte buffer, in a single direction fixed at construction. Storing encodes into the buffer
 * and flushes it when room runs out, while loading decodes from it and refills it on demand.
 * Objects travel as tagged records: the first meeting writes the class and the contents, and later
 * ones write just an index. Both directions number classes and objects with the same counter in
 * the same order, so each change to a writer needs the matching change in its reader. A failed
 * object load releases the objects that call created before the exception goes on.
 */
#include "foundation/XArchive.h"

#include "foundation/XException.h"
#include "foundation/XFile.h"
#include "foundation/XList.h"
#include "foundation/XObject.h"
#include "foundation/XfnSystem.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <vector>

namespace Veltrane::QOV {

namespace {

// PutScalar and GetScalar rely on the buffer holding at least one whole value of up to 8 bytes;
// this floor guarantees it.
constexpr int kMinBufSize = 128;
constexpr int kStoreBlockSize = 16;   // associations per block of the storing map
constexpr int kStoreHashSize = 137;   // buckets of the storing map
constexpr int kLoadGrowSize = 64;     // grow-by of the loading index
constexpr int kSchemaBlockSize = 10;
/// The index counter must stay below this.
constexpr int32_t kMaxMapCount = 0x7FFFFFF1;

// Object record tags.
constexpr uint8_t kTagNull = 0x00;
// ReadObject accepts this tag, with a single class entry behind it; WriteObject does not produce
// it.
constexpr uint8_t kTagNewClassEntry = 0x01;
constexpr uint8_t kTagOldClass = 0x02;
constexpr uint8_t kTagOldObject = 0x03;
// Followed by a full WriteClass record: the class mark, a count, and that many entries.
constexpr uint8_t kTagNewClass = 0x04;

// String length prefixes.
constexpr uint8_t kLength16 = 0xFF;
// The two top 16-bit values are markers, so 0xFFFD is the longest length the 16-bit form can
// carry.
constexpr uint16_t kLengthWide = 0xFFFE;
constexpr uint16_t kLength32 = 0xFFFF;

/// Class names of 64 characters or more are refused on loading.
constexpr unsigned kMaxClassName = 64;

/// The bytes of a value in storage order: most significant first when
/// swapping, least significant first otherwise, whatever the machine is.
template <class U>
void EncodeBytes(U u, bool bSwap, uint8_t* out) noexcept
{
    for (size_t i = 0; i < sizeof(U); ++i) {
        // For the 16-bit value 0x1234, swapping gives shifts 8 then 0 and bytes 12 34; otherwise
        // the shifts are 0 then 8 and the bytes 34 12.
        const size_t shift = 8 * (bSwap ? sizeof(U) - 1 - i : i);
        out[i] = static_cast<uint8_t>(u >> shift);
    }
}

template <class U>
U DecodeBytes(const uint8_t* in, bool bSwap) noexcept
{
    U u = 0;
    for (size_t i = 0; i < sizeof(U); ++i) {
        const size_t shift = 8 * (bSwap ? sizeof(U) - 1 - i : i);
        // Each byte is widened to U before the shift, since an 8-byte value needs shifts up to 56;
        // the outer cast undoes the promotion to int for the narrow types.
        u = static_cast<U>(u | (static_cast<U>(in[i]) << shift));
    }
    return u;
}

// Chooses the unsigned type of the same size as a value. The general template has no body, so a
// type of any other size fails to compile.
template <size_t N>
struct UnsignedOf;
template <>
struct UnsignedOf<1> {
    using type = uint8_t;
};
template <>
struct UnsignedOf<2> {
    using type = uint16_t;
};
template <>
struct UnsignedOf<4> {
    using type = uint32_t;
};
template <>
struct UnsignedOf<8> {
    using type = uint64_t;
};

/// Copies of 32-bit words in x86 memory order (least significant byte
/// first), never reordered by the archive's mode.
void WordsToBytes(const uint32_t* words, size_t n, uint8_t* out) noexcept
{
    for (size_t i = 0; i < n; ++i)
        EncodeBytes<uint32_t>(words[i], false, out + 4 * i);
}

void BytesToWords(const uint8_t* in, size_t n, uint32_t* words) noexcept
{
    for (size_t i = 0; i < n; ++i)
        words[i] = DecodeBytes<uint32_t>(in + 4 * i, false);
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and life

XArchive::XArchive(XFile* pFile, unsigned int nMode, int nBufSize, void* lpBuf)
    : m_bDirectBuffer(false),
      m_strFileName(pFile != nullptr ? pFile->GetFilePath() : XString()),
      m_nMode(nMode),
      m_bUserBuf(true),
      m_nBufSize(nBufSize),
      m_pFile(pFile),
      m_lpBufCur(nullptr),
      m_lpBufMax(nullptr),
      m_lpBufStart(nullptr),
      m_pStoreMap(nullptr),
      m_pLoadArray(nullptr),
      m_nGrowSize(IsLoading() ? kLoadGrowSize : kStoreBlockSize),
      m_nHashSize(kStoreHashSize),
      m_nMapCount(1),
      m_pSchemaMap(nullptr),
      m_pCreated(nullptr),
      m_nDepth(0)
{
    // A caller's buffer below the minimum cannot be used at the raised size, so it is ignored and
    // one is allocated instead. The caller still owns the ignored memory.
    if (m_nBufSize < kMinBufSize) {
        m_nBufSize = kMinBufSize;
        lpBuf = nullptr;
    }
    // No file class of the library supplies its own buffer (GetBufferPtr's
    // check answers 0): the archive always reads and writes through its own.
    m_bDirectBuffer = false;
    if (lpBuf == nullptr) {
        m_lpBufStart = new uint8_t[static_cast<size_t>(m_nBufSize)];
        // Marks the buffer as the archive's own. This flag alone decides whether Abort deletes it.
        m_bUserBuf = false;
    } else {
        m_lpBufStart = static_cast<uint8_t*>(lpBuf);
    }
    m_lpBufMax = m_lpBufStart + m_nBufSize;
    // A loading archive starts with nothing unread, so the first read goes to the file; a storing
    // one starts with the whole buffer free.
    m_lpBufCur = IsLoading() ? m_lpBufMax : m_lpBufStart;
    // The destructor does not run when a constructor throws, so an allocated buffer has to be
    // freed here.
    try {
        CreateObjectMap();
    } catch (...) {
        if (!m_bUserBuf)
            delete[] m_lpBufStart;
        throw;
    }
}

// After Close or Abort the file pointer is already null and no flush is tried. Abort then frees
// the buffer and the maps in every case.
XArchive::~XArchive()
{
    if (m_pFile != nullptr && (m_nMode & bNoFlushOnDelete) == 0) {
        // A destructor cannot raise: a failed final flush is reported only.
        try {
            Flush();
        } catch (const XException& e) {
            XTrace("XArchive: the final flush of '%s' failed (cause %d).\n", m_strFileName.c_str(), e.GetCause());
        } catch (...) {
            XTrace("XArchive: the final flush of '%s' failed.\n", m_strFileName.c_str());
        }
    }
    m_pFile = nullptr;
    Abort();
}

// Writes out or gives back what is buffered and then lets go of the file; a second call does
// nothing. If Flush raises, the file stays attached. The buffer and maps live on until Abort or
// the destructor.
void XArchive::Close()
{
    if (m_pFile == nullptr)
        return;
    Flush();
    m_pFile = nullptr;
}

// Drops everything without writing it. The XFile is neither closed nor deleted, just forgotten.
void XArchive::Abort() noexcept
{
    m_pFile = nullptr;
    if (!m_bUserBuf)
        delete[] m_lpBufStart;
    m_lpBufStart = m_lpBufCur = m_lpBufMax = nullptr;
    // Together with the null pointers this makes a second Abort harmless, which matters because
    // the destructor calls it too.
    m_bUserBuf = true;
    delete m_pSchemaMap;
    m_pSchemaMap = nullptr;
    delete m_pStoreMap;
    m_pStoreMap = nullptr;
    delete m_pLoadArray;
    m_pLoadArray = nullptr;
    delete m_pCreated;
    m_pCreated = nullptr;
}

void XArchive::Flush()
{
    if (m_pFile == nullptr || m_lpBufStart == nullptr)
        return;
    if (IsLoading()) {
        // The buffer reads ahead of the consumer, so the file is moved back to the first byte not
        // yet used. With 128 bytes buffered and 28 consumed, it seeks back by 100.
        const int64_t unread = m_lpBufMax - m_lpBufCur;
        if (unread > 0)
            (void)m_pFile->Seek(-unread, 1);
        m_lpBufCur = m_lpBufMax;
    } else {
        const unsigned int n = static_cast<unsigned int>(m_lpBufCur - m_lpBufStart);
        m_lpBufCur = m_lpBufStart;  // the bytes are gone even when the write raises
        if (n != 0)
            m_pFile->Write(m_lpBufStart, n);
    }
}

void XArchive::Raise(int nCause) const
{
    XThrowArchiveException(nCause, m_strFileName);
}

// Using the archive in the wrong direction raises the cause "none", which keeps it apart from
// damaged data and end of file.
void XArchive::CheckLoading() const
{
    if (!IsLoading())
        Raise(XArchiveException::none);
}

void XArchive::CheckStoring() const
{
    if (IsLoading())
        Raise(XArchiveException::none);
}

// ---------------------------------------------------------------------------
// Raw transfer

unsigned int XArchive::Read(void* lpBuf, unsigned int nCount)
{
    // Raises nothing for a storing or aborted archive; the answer is simply 0. A caller that needs
    // an exception goes through ReadRaw.
    if (nCount == 0 || lpBuf == nullptr || m_lpBufStart == nullptr || !IsLoading())
        return 0;
    auto* dst = static_cast<uint8_t*>(lpBuf);
    const unsigned int inBuffer = static_cast<unsigned int>(std::min<int64_t>(m_lpBufMax - m_lpBufCur, nCount));
    std::memcpy(dst, m_lpBufCur, inBuffer);
    m_lpBufCur += inBuffer;
    dst += inBuffer;
    unsigned int remaining = nCount - inBuffer;
    if (remaining == 0 || m_pFile == nullptr)
        return nCount - remaining;

    // Whole buffers straight into the caller's memory.
    const unsigned int bulk = remaining - remaining % static_cast<unsigned int>(m_nBufSize);
    // With a 128-byte buffer, 300 bytes wanted and 20 buffered, 280 remain: 256 go directly to the
    // caller and 24 come through the buffer.
    unsigned int got = 0;
    // The file may deliver less than asked, so the loop goes on until it answers 0, which is taken
    // as the end.
    while (got < bulk) {
        const unsigned int r = m_pFile->Read(dst + got, bulk - got);
        if (r == 0)
            break;
        got += r;
    }
    dst += got;
    remaining -= got;
    if (got < bulk || remaining == 0)
        return nCount - remaining;

    // The rest through a refilled buffer.
    unsigned int filled = 0;
    // Asks for as much as the buffer holds but stops once the caller's remainder is covered, so a
    // file that delivers slowly is not asked again for mere read-ahead.
    while (filled < static_cast<unsigned int>(m_nBufSize) && filled < remaining) {
        const unsigned int r = m_pFile->Read(m_lpBufStart + filled, static_cast<unsigned int>(m_nBufSize) - filled);
        if (r == 0)
            break;
        filled += r;
    }
    m_lpBufCur = m_lpBufStart;
    // While loading, the end pointer marks the end of valid data, not the end of the allocation.
    m_lpBufMax = m_lpBufStart + filled;
    const unsigned int tail = std::min(remaining, filled);
    std::memcpy(dst, m_lpBufCur, tail);
    m_lpBufCur += tail;
    remaining -= tail;
    return nCount - remaining;
}

void XArchive::Write(const void* lpBuf, unsigned int nCount)
{
    // An empty or null write, or one after Abort, returns before the direction is checked.
    if (nCount == 0 || lpBuf == nullptr || m_lpBufStart == nullptr)
        return;
    CheckStoring();
    const auto* src = static_cast<const uint8_t*>(lpBuf);
    const unsigned int room = static_cast<unsigned int>(std::min<int64_t>(m_lpBufMax - m_lpBufCur, nCount));
    std::memcpy(m_lpBufCur, src, room);
    m_lpBufCur += room;
    src += room;
    unsigned int remaining = nCount - room;
    if (remaining == 0)
        return;
    // Bytes remain only when the buffer has been filled to its end, so it must be emptied before
    // anything else goes in, which also keeps the file in order.
    Flush();
    // On a closed archive Flush did nothing and the buffer is still full, so the copy below would
    // run past its end.
    if (m_pFile == nullptr)
        return;
    const unsigned int bulk = remaining - remaining % static_cast<unsigned int>(m_nBufSize);
    if (bulk != 0) {
        m_pFile->Write(src, bulk);
        src += bulk;
        remaining -= bulk;
    }
    // The remainder is smaller than the buffer, which Flush has just emptied, so it fits.
    std::memcpy(m_lpBufCur, src, remaining);
    m_lpBufCur += remaining;
}

// Makes nBytesNeeded more bytes available behind the unread ones. It answers false when the file
// ends first, keeping what did arrive, or when the total cannot fit the buffer. Pointers taken
// into the buffer before the call may be stale after it.
bool XArchive::Refill(unsigned int nBytesNeeded)
{
    if (m_lpBufStart == nullptr || m_pFile == nullptr || !IsLoading())
        return false;
    const int64_t unused = m_lpBufMax - m_lpBufCur;
    // The argument counts missing bytes only. For an 8-byte value with 3 bytes unread it is 5,
    // which makes a total of 8.
    const int64_t total = unused + nBytesNeeded;
    if (total > m_nBufSize)
        return false;
    // Keep the unread bytes at the start and read behind them for as long as
    // the file delivers and more is needed.
    if (m_lpBufCur > m_lpBufStart) {
        // The old and new positions can overlap, which memcpy does not allow.
        std::memmove(m_lpBufStart, m_lpBufCur, static_cast<size_t>(unused));
        m_lpBufCur = m_lpBufStart;
        m_lpBufMax = m_lpBufStart + unused;
    }
    int64_t have = unused;
    while (have < total && have < m_nBufSize) {
        const unsigned int r =
            m_pFile->Read(m_lpBufStart + have, static_cast<unsigned int>(m_nBufSize - have));
        if (r == 0)
            break;
        have += r;
    }
    m_lpBufCur = m_lpBufStart;
    m_lpBufMax = m_lpBufStart + have;
    return have >= total;
}

void XArchive::FillBuffer(unsigned int nBytesNeeded)
{
    if (!Refill(nBytesNeeded))
        XThrowArchiveException(XArchiveException::endOfFile, XString());
}

void XArchive::WriteRaw(const void* p, unsigned int n)
{
    Write(p, n);
}

// All or nothing for the caller: a short read raises, although the destination may already hold
// the bytes that came. Checking the direction first keeps a storing archive from being reported as
// end of file.
void XArchive::ReadRaw(void* p, unsigned int n)
{
    CheckLoading();
    if (Read(p, n) != n)
        XThrowArchiveException(XArchiveException::endOfFile, XString());
}

// Writes the bare characters, with neither length nor terminator, so the result is not readable as
// an XString record. A null pointer writes nothing.
void XArchive::WriteString(const char* psz)
{
    if (psz != nullptr)
        Write(psz, static_cast<unsigned int>(std::strlen(psz)));
}

// The result tells whether any byte was consumed. An empty line gives true with an empty string,
// while the end of the file gives false with an empty string.
bool XArchive::ReadString(XString& rLine)
{
    CheckLoading();
    std::vector<char> line;
    bool bAny = false;
    for (;;) {
        // Refill is used in place of FillBuffer because the end of the file is an ordinary end of
        // line here, not an error.
        if (m_lpBufCur == m_lpBufMax && !Refill(1))
            break;
        const char c = static_cast<char>(*m_lpBufCur++);
        bAny = true;
        if (c == '\n')
            break;
        if (c == '\r') {
            // The character after a carriage return takes its place and ends
            // the line; a line feed there is the usual line end and dropped.
            if (m_lpBufCur == m_lpBufMax && !Refill(1))
                break;
            const char next = static_cast<char>(*m_lpBufCur++);
            if (next != '\n' && next != '\r')
                line.push_back(next);
            break;
        }
        line.push_back(c);
    }
    if (line.size() > static_cast<size_t>(INT32_MAX))
        XThrowArchiveException(XArchiveException::endOfFile, XString());
    rLine = XString(line.data(), static_cast<int>(line.size()));
    return bAny;
}

// ---------------------------------------------------------------------------
// Typed values

template <class T>
void XArchive::PutScalar(T v)
{
    using U = typename UnsignedOf<sizeof(T)>::type;
    CheckStoring();
    if (m_lpBufStart == nullptr)
        return;  // aborted: nothing is written any more
    // A value is not split over two flushes. With 125 of 128 bytes used, a 4-byte value first
    // sends out the 125 and then starts at the front.
    if (m_lpBufMax - m_lpBufCur < static_cast<int64_t>(sizeof(T)))
        Flush();
    if (m_lpBufMax - m_lpBufCur < static_cast<int64_t>(sizeof(T)))
        return;  // closed: the buffer is not emptied any more
    // bit_cast keeps the exact bit pattern, so one shift routine serves signed, unsigned and
    // floating types alike.
    EncodeBytes<U>(std::bit_cast<U>(v), IsByteSwapping(), m_lpBufCur);
    m_lpBufCur += sizeof(T);
}

template <class T>
T XArchive::GetScalar()
{
    using U = typename UnsignedOf<sizeof(T)>::type;
    CheckLoading();
    // Just the missing bytes are requested. FillBuffer may move the unread ones to the front, so
    // m_lpBufCur is read again afterwards.
    if (m_lpBufMax - m_lpBufCur < static_cast<int64_t>(sizeof(T)))
        FillBuffer(static_cast<unsigned int>(sizeof(T) - static_cast<size_t>(m_lpBufMax - m_lpBufCur)));
    const U u = DecodeBytes<U>(m_lpBufCur, IsByteSwapping());
    m_lpBufCur += sizeof(T);
    return std::bit_cast<T>(u);
}

// The overload picked by the argument's type fixes how many bytes are stored, so changing the type
// of a stored field changes the format.
XArchive& XArchive::operator<<(int8_t v) { PutScalar(v); return *this; }
XArchive& XArchive::operator<<(uint8_t v) { PutScalar(v); return *this; }
XArchive& XArchive::operator<<(char v) { PutScalar(v); return *this; }
XArchive& XArchive::operator<<(int16_t v) { PutScalar(v); return *this; }
XArchive& XArchive::operator<<(uint16_t v) { PutScalar(v); return *this; }
XArchive& XArchive::operator<<(int32_t v) { PutScalar(v); return *this; }
XArchive& XArchive::operator<<(uint32_t v) { PutScalar(v); return *this; }
XArchive& XArchive::operator<<(int64_t v) { PutScalar(v); return *this; }
XArchive& XArchive::operator<<(uint64_t v) { PutScalar(v); return *this; }
XArchive& XArchive::operator<<(float v) { PutScalar(v); return *this; }
XArchive& XArchive::operator<<(double v) { PutScalar(v); return *this; }
// The value is assigned only after GetScalar returns, so a failed read leaves the caller's
// variable as it was.
XArchive& XArchive::operator>>(int8_t& v) { v = GetScalar<int8_t>(); return *this; }
XArchive& XArchive::operator>>(uint8_t& v) { v = GetScalar<uint8_t>(); return *this; }
XArchive& XArchive::operator>>(char& v) { v = GetScalar<char>(); return *this; }
XArchive& XArchive::operator>>(int16_t& v) { v = GetScalar<int16_t>(); return *this; }
XArchive& XArchive::operator>>(uint16_t& v) { v = GetScalar<uint16_t>(); return *this; }
XArchive& XArchive::operator>>(int32_t& v) { v = GetScalar<int32_t>(); return *this; }
XArchive& XArchive::operator>>(uint32_t& v) { v = GetScalar<uint32_t>(); return *this; }
XArchive& XArchive::operator>>(int64_t& v) { v = GetScalar<int64_t>(); return *this; }
XArchive& XArchive::operator>>(uint64_t& v) { v = GetScalar<uint64_t>(); return *this; }
XArchive& XArchive::operator>>(float& v) { v = GetScalar<float>(); return *this; }
XArchive& XArchive::operator>>(double& v) { v = GetScalar<double>(); return *this; }

// ---------------------------------------------------------------------------
// Strings

XArchive& XArchive::operator<<(const XString& str)
{
    const uint32_t n = static_cast<uint32_t>(str.GetLength());
    // The prefix grows with the length: 200 takes one byte, 300 takes 0xFF and a 16-bit length,
    // and 70000 takes 0xFF, 0xFFFF and a 32-bit length. A length of exactly 255 needs the second
    // form because 0xFF is the escape.
    if (n < kLength16) {
        *this << static_cast<uint8_t>(n);
    } else if (n < kLengthWide) {
        *this << kLength16 << static_cast<uint16_t>(n);
    } else {
        *this << kLength16 << kLength32 << n;
    }
    Write(str.c_str(), n);
    return *this;
}

// Undoes the prefix written by the string operator and also understands the 16-bit character mark,
// which that operator does not write. Unswapped, the bytes FF FE FF 05 mean five 16-bit units.
uint32_t XArchive::ReadStringLength(bool& bWide)
{
    bWide = false;
    for (;;) {
        const uint8_t b = GetScalar<uint8_t>();
        if (b < kLength16)
            return b;
        const uint16_t w = GetScalar<uint16_t>();
        if (w == kLengthWide) {
            bWide = true;  // a second prefix follows
            continue;
        }
        if (w == kLength32)
            return GetScalar<uint32_t>();
        return w;
    }
}

XArchive& XArchive::operator>>(XString& str)
{
    bool bWide = false;
    const uint32_t n = ReadStringLength(bWide);
    const uint32_t unitBytes = bWide ? 2 : 1;
    // The length is checked against the bytes left before any memory is reserved, so a damaged
    // prefix cannot ask for a huge block when the file size is known.
    CheckLoadCount(n, unitBytes);
    if (!bWide) {
        if (n == 0) {
            str.Empty();
            return *this;
        }
        // The text is read into a local first; if the data ends early, the caller's string is
        // unchanged.
        XString text;
        char* p = text.GetBuffer(static_cast<int>(n));
        ReadRaw(p, n);
        text.SetLength(static_cast<int>(n));
        str = text;
        return *this;
    }
    // 16-bit units in x86 order; pairs of surrogates make one character.
    std::vector<uint8_t> bytes(static_cast<size_t>(n) * 2);
    if (n != 0)
        ReadRaw(bytes.data(), static_cast<unsigned int>(bytes.size()));
    std::vector<wchar_t> wide;
    wide.reserve(static_cast<size_t>(n) + 1);
    for (size_t i = 0; i < n; ++i) {
        uint32_t u = DecodeBytes<uint16_t>(&bytes[2 * i], false);
        // The units D83D DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A half without its
        // partner, including one at the very end, is passed on as it is.
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < n) {
            const uint32_t lo = DecodeBytes<uint16_t>(&bytes[2 * i + 2], false);
            if (lo >= 0xDC00 && lo < 0xE000) {
                u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
                ++i;
            }
        }
        wide.push_back(static_cast<wchar_t>(u));
    }
    // The assignment below gets a pointer without a length, so the terminator has to mark the end.
    wide.push_back(L'\0');
    str = wide.data();
    return *this;
}

// ---------------------------------------------------------------------------
// Geometry and styles

XArchive& XArchive::operator<<(const XPoint& pt) { return *this << pt.x << pt.y; }
// Coordinates are read straight into the caller's object, so a failure between them leaves the
// first one changed.
XArchive& XArchive::operator>>(XPoint& pt) { return *this >> pt.x >> pt.y; }
XArchive& XArchive::operator<<(const XSize& sz) { return *this << sz.cx << sz.cy; }
XArchive& XArchive::operator>>(XSize& sz) { return *this >> sz.cx >> sz.cy; }
XArchive& XArchive::operator<<(const XRect& rc) { return *this << rc.left << rc.top << rc.right << rc.bottom; }
XArchive& XArchive::operator>>(XRect& rc) { return *this >> rc.left >> rc.top >> rc.right >> rc.bottom; }

XArchive& XArchive::operator<<(const XLineStyle& style)
{
    return *this << style.m_wPattern << style.m_nScale;
}

XArchive& XArchive::operator>>(XLineStyle& style)
{
    // Both values go through locals, so the style changes completely or not at all.
    uint16_t pattern = 0;
    int32_t scale = 0;
    *this >> pattern >> scale;
    style.m_wPattern = pattern;
    style.m_nScale = scale;
    return *this;
}

XArchive& XArchive::operator<<(const XFillStyle& style)
{
    uint8_t mask[sizeof style.m_dwStipple];
    WordsToBytes(style.m_dwStipple, 32, mask);
    // After Abort, Write returns before its own direction check, so the check is made here.
    CheckStoring();
    Write(mask, sizeof mask);
    return *this << style.m_nStyle;
}

XArchive& XArchive::operator>>(XFillStyle& style)
{
    uint8_t mask[sizeof style.m_dwStipple];
    ReadRaw(mask, sizeof mask);
    int32_t code = 0;
    *this >> code;
    // The mask is converted only after the style code has also been read, which keeps the caller's
    // style whole on a short record.
    BytesToWords(mask, 32, style.m_dwStipple);
    style.m_nStyle = code;
    return *this;
}

XArchive& XArchive::operator<<(const XTextStyle& style)
{
    // The sequence below is the record layout and must match the reader field by field, including
    // lfOutPrecision, which stands twice in both. Dropping one of the two would shift all that
    // follows.
    const Platform::LOGFONTA& lf = style.m_lfFont;
    *this << style.m_nAlignment << lf.lfCharSet << lf.lfClipPrecision << lf.lfEscapement << lf.lfHeight
          << lf.lfItalic << lf.lfOrientation << lf.lfOutPrecision << lf.lfOutPrecision << lf.lfPitchAndFamily
          << lf.lfQuality << lf.lfStrikeOut << lf.lfUnderline << lf.lfWeight << lf.lfWidth;
    CheckStoring();
    Write(lf.lfFaceName, sizeof lf.lfFaceName);
    return *this;
}

XArchive& XArchive::operator>>(XTextStyle& style)
{
    // Read into a copy: a record cut short leaves the caller's style whole.
    XTextStyle t(style);
    Platform::LOGFONTA& lf = t.m_lfFont;
    *this >> t.m_nAlignment >> lf.lfCharSet >> lf.lfClipPrecision >> lf.lfEscapement >> lf.lfHeight >>
        lf.lfItalic >> lf.lfOrientation >> lf.lfOutPrecision >> lf.lfOutPrecision >> lf.lfPitchAndFamily >>
        lf.lfQuality >> lf.lfStrikeOut >> lf.lfUnderline >> lf.lfWeight >> lf.lfWidth;
    ReadRaw(lf.lfFaceName, sizeof lf.lfFaceName);
    style = t;
    return *this;
}

// ---------------------------------------------------------------------------
// Classes and objects

void XArchive::CreateObjectMap()
{
    // Called by the constructor and again before each class or object transfer, so it creates only
    // what is absent. After Abort the maps start afresh, with numbering back at 1.
    if (IsLoading()) {
        if (m_pLoadArray == nullptr) {
            auto* array = new XArray<tagXArchiveEntry>;
            array->SetSize(0, m_nGrowSize);
            // Index 0 stands for null in both directions: here as a first entry, in the storing
            // map as the value of the null key. That frees 0 to mean "not stored yet" in the
            // lookups.
            if (array->Add(tagXArchiveEntry{nullptr, eEntryNull}) < 0) {
                delete array;
                throw std::bad_alloc();
            }
            m_pLoadArray = array;
            // From here the counter equals the size of the array, because each later Add goes with
            // one increment. Stored indices are positions in this array.
            m_nMapCount = 1;
        }
        if (m_pCreated == nullptr)
            m_pCreated = new XArray<tagXArchiveCreated>;
    } else if (m_pStoreMap == nullptr) {
        auto* map = new XMap<const void*, int32_t>(kStoreBlockSize);
        (void)map->InitHashTable(static_cast<uint32_t>(m_nHashSize));
        (*map)[nullptr] = 0;
        m_pStoreMap = map;
        m_nMapCount = 1;
    }
}

void XArchive::CheckIndex()
{
    if (m_nMapCount >= kMaxMapCount)
        Raise(XArchiveException::badIndex);
}

void XArchive::WriteClass(const XRuntimeClass* pClassRef)
{
    CheckStoring();
    CreateObjectMap();
    // The reader needs the number of entries before the entries, so the base chain is walked
    // twice: once to count and once to store. If a class and its base are new but the root is
    // known, the count is 2.
    uint32_t nNew = 0;
    for (const XRuntimeClass* p = pClassRef; p != nullptr; p = p->m_pBaseClass)
        if ((*m_pStoreMap)[p] == 0)
            ++nNew;
    *this << kClassTag << nNew;
    if (nNew == 0)
        return;
    for (const XRuntimeClass* p = pClassRef; p != nullptr; p = p->m_pBaseClass) {
        if ((*m_pStoreMap)[p] != 0)
            continue;
        CheckIndex();
        // Entries go out from the derived class towards the root and are numbered in that order;
        // ReadClass relies on the first one being the most derived.
        p->Store(*this);
        (*m_pStoreMap)[p] = m_nMapCount++;
    }
}

void XArchive::WriteObject(const XObject* pOb)
{
    CheckStoring();
    CreateObjectMap();
    if (pOb == nullptr) {
        *this << kTagNull;
        return;
    }
    // Objects are recognised by address, so they must stay alive until storing is finished; a new
    // object at a reused address would be taken for the old one.
    const int32_t nStored = (*m_pStoreMap)[pOb];
    if (nStored != 0) {
        *this << kTagOldObject << nStored;
        return;
    }
    const XRuntimeClass* pClass = pOb->GetRuntimeClass();
    // The first object of a class with one base, in a fresh archive, gives the class 1, the base 2
    // and the object 3. A second object of that class is written as kTagOldClass with index 1.
    const int32_t nClass = (*m_pStoreMap)[pClass];
    if (nClass != 0) {
        *this << kTagOldClass << nClass;
    } else {
        *this << kTagNewClass;
        WriteClass(pClass);
    }
    // The object gets its number before its contents are stored. A reference back to it from
    // inside Serialize then becomes kTagOldObject; otherwise a cycle would recurse without end.
    CheckIndex();
    (*m_pStoreMap)[pOb] = m_nMapCount++;
    const_cast<XObject*>(pOb)->Serialize(*this);
}

// Reads one class entry, gives it the next index and remembers its stored schema for
// GetLoadedSchema. Raises badClass when Load finds no class.
const XRuntimeClass* XArchive::LoadClassEntry()
{
    uint32_t nSchema = 0;
    const XRuntimeClass* pClass = XRuntimeClass::Load(*this, &nSchema);
    if (pClass == nullptr)
        Raise(XArchiveException::badClass);
    // Data of an older schema is accepted and newer data refused. With a class at schema 3, stored
    // values 1 to 3 pass, while 0 and 4 raise.
    if (nSchema == 0 || nSchema > pClass->m_wSchema)
        Raise(XArchiveException::badSchema);
    CheckIndex();
    if (m_pLoadArray->Add(tagXArchiveEntry{const_cast<XRuntimeClass*>(pClass), eEntryClass}) < 0)
        throw std::bad_alloc();
    ++m_nMapCount;
    if (m_pSchemaMap == nullptr)
        m_pSchemaMap = new XMap<const void*, uint32_t>(kSchemaBlockSize);
    (*m_pSchemaMap)[pClass] = nSchema;
    return pClass;
}

// Reads the record of WriteClass and returns its first class. A count of zero means all classes in
// the chain were already known, and a negative count gives null, which ReadObject turns into an
// exception.
const XRuntimeClass* XArchive::ReadClass(const XRuntimeClass* pClassRefRequested)
{
    CheckLoading();
    CreateObjectMap();
    if (m_pSchemaMap == nullptr)
        m_pSchemaMap = new XMap<const void*, uint32_t>(kSchemaBlockSize);
    const uint32_t tag = GetScalar<uint32_t>();
    if (tag != kClassTag) {
        // Without the class mark there is no class record, so the bytes are handed back for the
        // caller to read as its own data.
        m_lpBufCur -= sizeof tag;  // the four bytes are still in the buffer
        return pClassRefRequested;
    }
    const int32_t nCount = GetScalar<int32_t>();
    if (nCount == 0)
        return pClassRefRequested;
    if (nCount < 0)
        return nullptr;
    const XRuntimeClass* pFirst = nullptr;
    // The base classes are not returned, but they must be loaded so that the indices stay in step
    // with the writer and their schemas are known.
    for (int32_t i = 0; i < nCount; ++i) {
        const XRuntimeClass* p = LoadClassEntry();
        if (pFirst == nullptr)
            pFirst = p;
    }
    return pFirst;
}

XObject* XArchive::ReadObject(const XRuntimeClass* pClassRefRequested)
{
    CheckLoading();
    CreateObjectMap();
    // Counts nested ReadObject calls; the destructor lowers the count on returns and exceptions
    // alike.
    struct tagDepth {
        int& n;
        explicit tagDepth(int& r) : n(r) { ++n; }
        ~tagDepth() { --n; }
    } depth(m_nDepth);

    // Objects created from this position on belong to this call or to calls nested in it, and are
    // the ones released if it fails.
    const int nMark = m_pCreated->GetSize();
    try {
        const uint8_t tag = GetScalar<uint8_t>();
        const XRuntimeClass* pClass = nullptr;
        switch (tag) {
        case kTagNull:
            return nullptr;
        case kTagNewClassEntry:
            pClass = LoadClassEntry();
            break;
        case kTagNewClass:
            pClass = ReadClass(pClassRefRequested);
            break;
        case kTagOldClass: {
            const uint32_t nIndex = GetScalar<uint32_t>();
            // The index was written as a signed value; read as unsigned, a negative one becomes
            // huge and fails this test as well.
            if (nIndex >= static_cast<uint32_t>(m_pLoadArray->GetSize()))
                Raise(XArchiveException::badIndex);
            const tagXArchiveEntry& e = (*m_pLoadArray)[static_cast<int>(nIndex)];
            if (e.nKind == eEntryNull)
                return nullptr;
            if (e.nKind != eEntryClass)  // an object where a class belongs
                Raise(XArchiveException::badIndex);
            pClass = static_cast<const XRuntimeClass*>(e.pValue);
            break;
        }
        case kTagOldObject: {
            const uint32_t nIndex = GetScalar<uint32_t>();
            if (nIndex >= static_cast<uint32_t>(m_pLoadArray->GetSize()))
                Raise(XArchiveException::badIndex);
            const tagXArchiveEntry& e = (*m_pLoadArray)[static_cast<int>(nIndex)];
            if (e.nKind == eEntryNull)
                return nullptr;
            if (e.nKind != eEntryObject)  // a class, or an object released after a failure
                Raise(XArchiveException::badIndex);
            XObject* pOb = static_cast<XObject*>(e.pValue);
            if (pClassRefRequested != nullptr && !pOb->IsKindOf(pClassRefRequested))
                Raise(XArchiveException::badClass);
            // No reference is taken here. In a cycle the object may still be in the middle of its
            // own Serialize, so the receiver can keep the pointer but should not count on its
            // contents yet.
            return pOb;
        }
        default:
            Raise(XArchiveException::badClass);
        }

        // The class is checked before an object is made, so a record of the wrong kind creates
        // nothing.
        if (pClass == nullptr ||
            (pClassRefRequested != nullptr && !pClass->IsDerivedFrom(pClassRefRequested)))
            Raise(XArchiveException::badIndex);
        // Objects nested deeper would exhaust the stack of the reading thread.
        if (m_nDepth > kMaxLoadDepth)
            Raise(XArchiveException::badClass);
        XObject* pOb = pClass->CreateObject();
        if (pOb == nullptr)
            XThrowMemoryException();
        const int32_t nIndex = m_nMapCount;
        // The object is listed before anything else can throw, as the handler below releases only
        // listed objects. If the listing itself fails, it has to be released on the spot.
        if (m_pCreated->Add(tagXArchiveCreated{pOb, nIndex}) < 0) {
            pOb->Release();
            throw std::bad_alloc();
        }
        CheckIndex();
        // The slot is filled before Serialize so that references back to this object resolve,
        // matching the point at which WriteObject assigns the number.
        if (m_pLoadArray->Add(tagXArchiveEntry{pOb, eEntryObject}) < 0)
            throw std::bad_alloc();
        ++m_nMapCount;
        pOb->Serialize(*this);
        // Depth 1 is the outermost call, so the whole graph is complete. Emptying the list keeps a
        // later failure from releasing objects already handed over.
        if (m_nDepth == 1)
            m_pCreated->RemoveAll();  // the objects are the caller's now
        return pOb;
    } catch (...) {
        // Each level undoes its own share. If an outer object has mark 0 and a nested one mark 1,
        // the nested call releases entry 1 and the outer call then releases entry 0.
        ReleaseCreatedSince(nMark);
        throw;
    }
}

void XArchive::ReleaseCreatedSince(int nMark) noexcept
{
    if (m_pCreated == nullptr)
        return;
    const int n = m_pCreated->GetSize();
    if (n <= nMark)
        return;
    // Every object takes a reference first, so that one which holds another
    // (and releases it when it goes) cannot delete it under our feet.
    for (int i = nMark; i < n; ++i) {
        const tagXArchiveCreated& c = (*m_pCreated)[i];
        c.pObject->Ref();
        // The slot is kept, so other indices do not move, but is marked released; a later
        // reference to it raises badIndex instead of returning a dead pointer. An object whose Add
        // to the array failed has no slot, hence the range test.
        if (m_pLoadArray != nullptr && c.nIndex > 0 && c.nIndex < m_pLoadArray->GetSize())
            (*m_pLoadArray)[c.nIndex] = tagXArchiveEntry{nullptr, eEntryReleased};
    }
    for (int i = n - 1; i >= nMark; --i)
        (*m_pCreated)[i].pObject->Release();
    // Entries below the mark belong to enclosing calls and stay listed for them.
    m_pCreated->SetSize(nMark);
}

// Answers how many bytes can still be read, or -1 when that is unknown.
int64_t XArchive::BytesLeft()
{
    if (m_pFile == nullptr)
        return m_lpBufMax - m_lpBufCur;
    // Remote files (paths that begin "trnq", as XFile::Open tells them) do
    // not promise a length.
    if (m_strFileName.GetLength() >= 4 && std::strncmp(m_strFileName.c_str(), "trnq", 4) == 0)
        return -1;
    try {
        const uint64_t length = m_pFile->GetLength();
        const uint64_t position = m_pFile->GetPosition();
        // A position past the end counts as nothing left, and the cap at half the range keeps the
        // sum below from overflowing. Buffered bytes are added because the file has already moved
        // past them: length 1000, position 256 and 56 unread give 744 + 56 = 800.
        const int64_t inFile = length > position ? static_cast<int64_t>(std::min<uint64_t>(length - position, INT64_MAX / 2)) : 0;
        return inFile + (m_lpBufMax - m_lpBufCur);
    } catch (const XException&) {
        return -1;  // a file that cannot tell: only the fixed limits apply
    }
}

// Refuses an element count that the remaining data cannot hold, before a caller allocates or loops
// for it. A million elements of at least 2 bytes with 500 bytes left raises. When BytesLeft
// answers -1, only the INT32_MAX limit applies.
void XArchive::CheckLoadCount(uint64_t nCount, uint32_t nMinBytesEach)
{
    if (nCount > static_cast<uint64_t>(INT32_MAX))
        XThrowArchiveException(XArchiveException::endOfFile, XString());
    // A count below 2^31 times a 32-bit size stays within 64 bits, so the product cannot wrap.
    const uint64_t need = nCount * nMinBytesEach;
    if (need <= static_cast<uint64_t>(m_lpBufMax - m_lpBufCur))
        return;  // in the buffer already: no need to ask the file
    const int64_t left = BytesLeft();
    if (left >= 0 && need > static_cast<uint64_t>(left))
        XThrowArchiveException(XArchiveException::endOfFile, XString());
}

// The wider signed result leaves room for -1, meaning that no entry of this class was loaded,
// beside all 32-bit schema values.
int64_t XArchive::GetLoadedSchema(const XRuntimeClass* pClassRef) const
{
    uint32_t nSchema = 0;
    if (m_pSchemaMap == nullptr || !m_pSchemaMap->Lookup(pClassRef, nSchema))
        return -1;
    return nSchema;
}

// ---------------------------------------------------------------------------
// Class entries and the object model

void XRuntimeClass::Store(XArchive& ar) const
{
    const size_t len = std::strlen(m_lpszClassName);
    // The name is written without a terminator, so this length is the reader's only guide to where
    // it ends.
    const uint16_t n = static_cast<uint16_t>(len);  // cut to 16 bits
    ar << m_wSchema << n;
    ar.Write(m_lpszClassName, n);
}

// Reads the schema, the name length and the name, then looks the class up by name. The schema is
// handed out before the name is checked, so it is set even when null comes back.
XRuntimeClass* XRuntimeClass::Load(XArchive& ar, uint32_t* pwSchemaNum)
{
    uint32_t nSchema = 0;
    uint16_t nLen = 0;
    ar >> nSchema >> nLen;
    if (pwSchemaNum != nullptr)
        *pwSchemaNum = nSchema;
    if (nLen >= kMaxClassName)
        return nullptr;
    // The limit test above leaves at most 63 characters, so the terminator fits.
    char name[kMaxClassName] = {};
    // Read is used, not ReadRaw, so a name cut short gives null and reaches the loader's caller as
    // badClass, not as endOfFile.
    if (ar.Read(name, nLen) != nLen)
        return nullptr;
    name[nLen] = '\0';
    if (XGetClassRegistry() == nullptr)
        return nullptr;
    return FromName(name);
}

// Writes or consumes the class record at the head of an object's contents. For an object that came
// through WriteObject all its classes are numbered by then, so the record is just the mark and a
// zero count.
void XObject::Serialize(XArchive& ar)
{
    if (ar.IsStoring())
        ar.WriteClass(GetRuntimeClass());
    else
        (void)ar.ReadClass(GetRuntimeClass());
}

XArchive& operator<<(XArchive& ar, const XObject* pOb)
{
    ar.WriteObject(pOb);
    return ar;
}

// Any object derived from XObject is accepted, and null is a valid result. The pointer is assigned
// only if reading succeeds.
XArchive& operator>>(XArchive& ar, XObject*& pOb)
{
    pOb = ar.ReadObject(XObject::GetThisClass());
    return ar;
}

XArchive& operator>>(XArchive& ar, const XObject*& pOb)
{
    pOb = ar.ReadObject(XObject::GetThisClass());
    return ar;
}

namespace {

/// Loads an object that must be a T; the class record check is repeated by
/// the language, so no object of another kind reaches a T pointer.
template <class T>
T* ReadTyped(XArchive& ar)
{
    XObject* pOb = ar.ReadObject(T::GetThisClass());
    if (pOb == nullptr)
        return nullptr;
    // A null object has already been returned above, so null here can only mean an object of
    // another type.
    T* p = dynamic_cast<T*>(pOb);
    if (p == nullptr)
        XThrowArchiveException(XArchiveException::badClass, ar.GetFileName());
    return p;
}

}  // namespace

XArchive& operator>>(XArchive& ar, XObArray*& pOb)
{
    pOb = ReadTyped<XObArray>(ar);
    return ar;
}

XArchive& operator>>(XArchive& ar, XObList*& pOb)
{
    pOb = ReadTyped<XObList>(ar);
    return ar;
}

XArchive& operator>>(XArchive& ar, XMapStringToOb*& pOb)
{
    pOb = ReadTyped<XMapStringToOb>(ar);
    return ar;
}

XArchive& operator>>(XArchive& ar, XMapWordToOb*& pOb)
{
    pOb = ReadTyped<XMapWordToOb>(ar);
    return ar;
}

// ---------------------------------------------------------------------------
// Container records

void XObArray::Serialize(XArchive& ar)
{
    // The base record comes first in both directions; reading the count before it would take the
    // class mark for a length.
    XObject::Serialize(ar);
    if (ar.IsStoring()) {
        ar << static_cast<uint32_t>(GetSize());
        for (int i = 0; i < GetSize(); ++i)
            ar.WriteObject(GetAt(i));
        return;
    }
    uint32_t n = 0;
    ar >> n;
    ar.CheckLoadCount(n, 1);  // every element takes at least its tag byte
    // The slots must exist before SetAt fills them. The cast is within range because
    // CheckLoadCount refuses counts above INT32_MAX.
    if (!SetSize(static_cast<int>(n)))
        XThrowMemoryException();
    for (uint32_t i = 0; i < n; ++i)
        SetAt(static_cast<int>(i), ar.ReadObject(XObject::GetThisClass()));
}

void XObList::Serialize(XArchive& ar)
{
    XObject::Serialize(ar);
    if (ar.IsStoring()) {
        ar << static_cast<uint32_t>(GetCount());
        for (POSITION pos = GetHeadPosition(); pos != nullptr;)
            ar.WriteObject(GetNext(pos));
        return;
    }
    uint32_t n = 0;
    ar >> n;
    ar.CheckLoadCount(n, 1);
    // Appending keeps the stored order, behind whatever the list already holds.
    for (uint32_t i = 0; i < n; ++i)
        AddTail(ar.ReadObject(XObject::GetThisClass()));
}

void XMapStringToOb::Serialize(XArchive& ar)
{
    XObject::Serialize(ar);
    if (ar.IsStoring()) {
        ar << static_cast<uint32_t>(GetCount());
        // Pairs are stored in the map's own walking order, which does not matter on loading
        // because each is entered by its key.
        for (POSITION pos = GetStartPosition(); pos != nullptr;) {
            XString key;
            XObject* value = nullptr;
            GetNextAssoc(pos, key, value);
            ar << key;
            ar.WriteObject(value);
        }
        return;
    }
    uint32_t n = 0;
    ar >> n;
    ar.CheckLoadCount(n, 2);  // a key of one length byte and a tag byte at least
    for (uint32_t i = 0; i < n; ++i) {
        XString key;
        ar >> key;
        // The value is read before the key is entered, so a failed read adds no association
        // without a value. A repeated key ends up with the later value.
        XObject* value = ar.ReadObject(XObject::GetThisClass());
        (*this)[key] = value;
    }
}

void XMapWordToOb::Serialize(XArchive& ar)
{
    XObject::Serialize(ar);
    if (ar.IsStoring()) {
        ar << static_cast<uint32_t>(GetCount());
        for (POSITION pos = GetStartPosition(); pos != nullptr;) {
            uint16_t key = 0;
            XObject* value = nullptr;
            GetNextAssoc(pos, key, value);
            ar << key;
            ar.WriteObject(value);
        }
        return;
    }
    uint32_t n = 0;
    ar >> n;
    // Two bytes of key and one tag byte are the least a pair can take, so 100 pairs need at least
    // 300 bytes.
    ar.CheckLoadCount(n, 3);
    for (uint32_t i = 0; i < n; ++i) {
        // The key passes through the scalar operators and so follows the archive's byte order,
        // unlike the stipple words and wide characters above.
        uint16_t key = 0;
        ar >> key;
        XObject* value = ar.ReadObject(XObject::GetThisClass());
        (*this)[key] = value;
    }
}

}  // namespace Veltrane::QOV
