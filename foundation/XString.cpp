/*
 * Implements an owned byte string whose length and capacity sit in a header just before the
 * characters, so the member pointer itself serves as C text. Constructors, assignments and edits
 * end in a few block helpers that choose a capacity, copy the bytes, then set the length and
 * terminator together. When text is carried into a larger block, the new one is filled before the
 * old one is freed, because arguments may point into the string being changed. Copying goes by
 * stored length, while comparison, substring search and the emptiness test stop at the first NUL.
 */
#include "foundation/XString.h"

#include "foundation/XFormat.h"
#include "platform/PlatformLocale.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace Veltrane::QOV {
namespace {

// The capacity is length + 1 above 511, so the longest string must leave room
// for that in a signed 32-bit capacity.
constexpr int64_t kMaxLength = INT32_MAX - 1;

// Takes 64 bits so that callers can add two int lengths without wrapping. Negative input is not
// checked, so callers pass sums of non-negative lengths.
int CheckedLength(int64_t n)
{
    if (n > kMaxLength)
        throw std::bad_alloc();
    return static_cast<int>(n);
}

// Null counts as empty. A text over the limit is cut to kMaxLength rather than rejected.
int SafeLen(const char* psz) noexcept
{
    if (!psz)
        return 0;
    const size_t n = std::strlen(psz);
    return n > static_cast<size_t>(kMaxLength) ? static_cast<int>(kMaxLength) : static_cast<int>(n);
}

int Sign(int v) noexcept { return (v > 0) - (v < 0); }

}  // namespace

int XStrSearch(const char* text, const char* pattern) noexcept
{
    const size_t n = text ? std::strlen(text) : 0;
    const size_t m = pattern ? std::strlen(pattern) : 0;
    if (n < m)
        return -1;
    if (m == 0)
        return 0;
    // Two-way search (linear time); the first occurrence, as a right-to-left
    // shift search would find it, without its quadratic worst case.
    const void* hit = memmem(text, n, pattern, m);
    return hit ? static_cast<int>(static_cast<const char*>(hit) - text) : -1;
}

// ---------------------------------------------------------------------------
// Block management

int XString::CapacityFor(int n) noexcept
{
    // For a positive n the result is greater than n: 63 gives 64, 64 gives 128, 511 gives 512 and
    // 512 gives 513. Append and Insert keep the same strict margin when they test whether a text
    // fits in place.
    if (n <= 0)
        return 0;
    if (n < 64)
        return 64;
    if (n < 128)
        return 128;
    if (n < 256)
        return 256;
    if (n < 512)
        return 512;
    return n + 1;
}

// Points the string at a new empty block without freeing the previous one, so a caller that
// replaces a block saves the old pointer first and frees it afterwards. A failed malloc throws
// before m_pchData changes, which leaves the old text intact.
void XString::AllocBlock(int nCapacity)
{
    // The extra byte holds the terminator at index nCapacity: a capacity of 64 takes 8 + 64 + 1 =
    // 73 bytes, and an empty string still owns 9.
    void* block = std::malloc(sizeof(tagHeader) + static_cast<size_t>(nCapacity) + 1);
    if (!block)
        throw std::bad_alloc();
    auto* header = static_cast<tagHeader*>(block);
    header->nLength = 0;
    header->nAlloc = nCapacity;
    m_pchData = reinterpret_cast<char*>(header + 1);
    m_pchData[0] = '\0';
}

void XString::FreeBlock() noexcept { std::free(Header()); }

bool XString::AllocBuffer(int n)
{
    if (n < 0)
        return false;
    // Growth is decided by the capacity class, not by n itself: 64 characters do not stay in a
    // block of capacity 64 but get one of 128. When the block is kept, its old bytes stay in place
    // until the caller overwrites them.
    const int cap = CapacityFor(n);
    if (cap > GetAllocLength()) {
        char* old = m_pchData;
        AllocBlock(cap);
        std::free(reinterpret_cast<tagHeader*>(old) - 1);
    }
    Header()->nLength = n;
    m_pchData[n] = '\0';
    return true;
}

// pch is not read when n is 0, so a null pointer may come with a zero length.
void XString::AssignCopy(const char* pch, int n)
{
    const int cap = CapacityFor(n);
    if (cap > GetAllocLength()) {
        char* old = m_pchData;
        AllocBlock(cap);
        if (n > 0)
            std::memcpy(m_pchData, pch, static_cast<size_t>(n));
        std::free(reinterpret_cast<tagHeader*>(old) - 1);
    } else if (n > 0) {
        std::memmove(m_pchData, pch, static_cast<size_t>(n));  // pch may lie inside this string
    }
    Header()->nLength = n;
    m_pchData[n] = '\0';
}

void XString::AssignFill(char ch, int n)
{
    if (!AllocBuffer(n))
        return;
    std::memset(m_pchData, ch, static_cast<size_t>(n));
}

// AllocBuffer may free the current block before a and b are read, so neither may point into this
// string. The operator+ overloads meet this by calling it on a fresh local result.
void XString::ConcatInto(const char* a, int na, const char* b, int nb)
{
    const int n = CheckedLength(static_cast<int64_t>(na) + nb);
    AllocBuffer(n);
    if (na > 0)
        std::memcpy(m_pchData, a, static_cast<size_t>(na));
    if (nb > 0)
        std::memcpy(m_pchData + na, b, static_cast<size_t>(nb));
}

void XString::Append(const char* pch, int n)
{
    if (n <= 0)
        return;
    const int len = GetLength();
    const int newLen = CheckedLength(static_cast<int64_t>(len) + n);
    // The strict test agrees with CapacityFor: 60 + 4 = 64 characters leave a block of capacity 64
    // for one of 128. Since CapacityFor(newLen) exceeds newLen, a new block is also larger than
    // the old one.
    if (newLen < GetAllocLength()) {
        std::memmove(m_pchData + len, pch, static_cast<size_t>(n));
    } else {
        // Build in a new block: the appended text may be this string itself.
        char* old = m_pchData;
        AllocBlock(CapacityFor(newLen));
        std::memcpy(m_pchData, old, static_cast<size_t>(len));
        std::memcpy(m_pchData + len, pch, static_cast<size_t>(n));
        std::free(reinterpret_cast<tagHeader*>(old) - 1);
    }
    Header()->nLength = newLen;
    m_pchData[newLen] = '\0';
}

// ---------------------------------------------------------------------------
// Construction and assignment

XString::XString() { AllocBlock(0); }

// Meant for constructors: there is no earlier block to compare with or free. Called on a live
// string, it would lose the block already held.
void XString::AllocCopy(const char* pch, int n)
{
    // The capacity AssignCopy would pick for an empty string's block.
    AllocBlock(CapacityFor(n));
    if (n > 0)
        std::memcpy(m_pchData, pch, static_cast<size_t>(n));
    Header()->nLength = n;
    m_pchData[n] = '\0';
}

XString::XString(const XString& other) { AllocCopy(other.m_pchData, other.GetLength()); }

XString::XString(const char* psz)
{
    // The empty block has to exist first, because AssignCopy reads the current capacity and frees
    // the block it replaces.
    AllocBlock(0);
    AssignCopy(psz, SafeLen(psz));
}

XString::XString(char ch)
{
    AllocBlock(0);
    AssignFill(ch, 1);
}

XString::XString(const char* pch, int nLength) { AllocCopy(pch, pch && nLength > 0 ? nLength : 0); }

XString::XString(const wchar_t* pwsz)
{
    // The assignment returns early on rejected text, and this block is then the empty result.
    AllocBlock(0);
    *this = pwsz;
}

XString::~XString() { FreeBlock(); }

XString& XString::operator=(const XString& other)
{
    if (this != &other)
        AssignCopy(other.m_pchData, other.GetLength());
    return *this;
}

XString& XString::operator=(const char* psz)
{
    AssignCopy(psz, SafeLen(psz));
    return *this;
}

XString& XString::operator=(char ch)
{
    AssignFill(ch, 1);
    return *this;
}

XString& XString::operator=(const wchar_t* pwsz)
{
    if (!pwsz) {
        Empty();
        return *this;
    }
    // The first call has no destination and yields the byte count without the terminator; the
    // second gets n + 1 bytes so that the NUL fits too. Converting into a temporary keeps the old
    // text if the second call fails.
    const size_t need = Platform::WideToMultiByteUser(nullptr, pwsz, 0);
    if (need == static_cast<size_t>(-1))
        return *this;  // rejected: keep the old text
    const int n = CheckedLength(static_cast<int64_t>(need));
    XString tmp;
    tmp.AllocBuffer(n);
    if (Platform::WideToMultiByteUser(tmp.m_pchData, pwsz, static_cast<size_t>(n) + 1) ==
        static_cast<size_t>(-1))
        return *this;
    tmp.m_pchData[n] = '\0';
    AssignCopy(tmp.m_pchData, n);
    return *this;
}

// ---------------------------------------------------------------------------
// Length and buffer

int XString::SetLength(int n)
{
    if (n < 0)
        return GetLength();
    const int cap = GetAllocLength();
    // Unlike AllocBuffer, this compares n with the capacity itself, so a length equal to the
    // capacity stays in the block, whose spare byte takes the terminator. Bytes between the old
    // length and a larger n are zeroed on growth alone, not when the block is kept.
    if (n > cap) {
        const int len = GetLength();
        char* old = m_pchData;
        AllocBlock(CapacityFor(n));
        std::memcpy(m_pchData, old, static_cast<size_t>(len));
        std::memset(m_pchData + len, 0, static_cast<size_t>(n - len));
        std::free(reinterpret_cast<tagHeader*>(old) - 1);
    }
    Header()->nLength = n;
    m_pchData[n] = '\0';
    return n;
}

char* XString::GetBuffer(int n)
{
    if (n < 1)
        return m_pchData;
    // When the block is kept, the length becomes n but no terminator is written there, so the
    // caller has to follow up with SetLength before the text is read as a C string.
    if (n > GetAllocLength())
        AllocBuffer(n);
    else
        Header()->nLength = n;
    return m_pchData;
}

// ---------------------------------------------------------------------------
// Concatenation

XString& XString::operator+=(const XString& other)
{
    Append(other.m_pchData, other.GetLength());
    return *this;
}

XString& XString::operator+=(const char* psz)
{
    Append(psz, SafeLen(psz));
    return *this;
}

XString& XString::operator+=(char ch)
{
    // Append goes by length, so ch needs no terminator, and a NUL character is added and counted
    // like any other.
    Append(&ch, 1);
    return *this;
}

XString operator+(const XString& a, const XString& b)
{
    XString r;
    r.ConcatInto(a, a.GetLength(), b, b.GetLength());
    return r;
}

XString operator+(const XString& a, const char* b)
{
    XString r;
    r.ConcatInto(a, a.GetLength(), b, SafeLen(b));
    return r;
}

XString operator+(const char* a, const XString& b)
{
    XString r;
    r.ConcatInto(a, SafeLen(a), b, b.GetLength());
    return r;
}

XString operator+(const XString& a, char b)
{
    XString r;
    r.ConcatInto(a, a.GetLength(), &b, 1);
    return r;
}

XString operator+(char a, const XString& b)
{
    XString r;
    r.ConcatInto(&a, 1, b, b.GetLength());
    return r;
}

// ---------------------------------------------------------------------------
// Comparison

int XString::Compare(const char* psz) const noexcept
{
    // strcmp may return any signed value, which Sign reduces to -1, 0 or 1.
    return Sign(std::strcmp(m_pchData, psz ? psz : ""));  // strcmp compares unsigned bytes
}

int XString::CompareNoCase(const char* psz) const noexcept
{
    return Platform::CompareNoCaseUser(m_pchData, psz);
}

int XString::Collate(const char* psz) const noexcept { return Platform::CollateUser(m_pchData, psz); }

int XString::CollateNoCase(const char* psz) const noexcept
{
    return Platform::CollateNoCaseUser(m_pchData, psz);
}

namespace {
// Serves all the relational operators below, with XString operands arriving through their
// conversion to const char*. As strcmp stops at the first NUL, two strings of different stored
// length can compare equal.
int Cmp(const char* a, const char* b) noexcept { return std::strcmp(a ? a : "", b ? b : ""); }
}  // namespace

bool operator==(const XString& a, const XString& b) noexcept { return Cmp(a, b) == 0; }
bool operator==(const XString& a, const char* b) noexcept { return Cmp(a, b) == 0; }
bool operator==(const char* a, const XString& b) noexcept { return Cmp(a, b) == 0; }
bool operator!=(const XString& a, const XString& b) noexcept { return Cmp(a, b) != 0; }
bool operator!=(const XString& a, const char* b) noexcept { return Cmp(a, b) != 0; }
bool operator!=(const char* a, const XString& b) noexcept { return Cmp(a, b) != 0; }
bool operator<(const XString& a, const XString& b) noexcept { return Cmp(a, b) < 0; }
bool operator<(const XString& a, const char* b) noexcept { return Cmp(a, b) < 0; }
bool operator<(const char* a, const XString& b) noexcept { return Cmp(a, b) < 0; }
bool operator>(const XString& a, const XString& b) noexcept { return Cmp(a, b) > 0; }
bool operator>(const XString& a, const char* b) noexcept { return Cmp(a, b) > 0; }
bool operator>(const char* a, const XString& b) noexcept { return Cmp(a, b) > 0; }
bool operator<=(const XString& a, const XString& b) noexcept { return Cmp(a, b) <= 0; }
bool operator<=(const XString& a, const char* b) noexcept { return Cmp(a, b) <= 0; }
bool operator<=(const char* a, const XString& b) noexcept { return Cmp(a, b) <= 0; }
bool operator>=(const XString& a, const XString& b) noexcept { return Cmp(a, b) >= 0; }
bool operator>=(const XString& a, const char* b) noexcept { return Cmp(a, b) >= 0; }
bool operator>=(const char* a, const XString& b) noexcept { return Cmp(a, b) >= 0; }

// ---------------------------------------------------------------------------
// Search

int XString::Find(char ch, int nStart) const noexcept
{
    const int len = GetLength();
    // IsEmpty looks at the first byte, so a text that starts with NUL finds nothing whatever its
    // length. Past this test the search runs by stored length and can find characters behind a
    // later NUL.
    if (IsEmpty() || nStart < 0 || nStart >= len)
        return -1;
    const void* hit = std::memchr(m_pchData + nStart, ch, static_cast<size_t>(len - nStart));
    return hit ? static_cast<int>(static_cast<const char*>(hit) - m_pchData) : -1;
}

int XString::Find(const char* psz, int nStart) const noexcept
{
    const int len = GetLength();
    // An empty pattern is turned away here, because XStrSearch would report a match at 0.
    if (IsEmpty() || nStart < 0 || nStart >= len || !psz || !*psz)
        return -1;
    if (std::strlen(psz) > static_cast<size_t>(len))
        return -1;
    // The hit is relative to nStart, which is added back: in "abcabc" from 2 the search sees
    // "cabc", finds "bc" at 2 and returns 4.
    const int at = XStrSearch(m_pchData + nStart, psz);
    return at < 0 ? -1 : at + nStart;
}

// nSkip is the number of trailing characters left out, not a start index: for '.' in "a.b.c" with
// nSkip 2, the scan starts at index 2 and returns 1. A skip of the whole length or more gives -1.
int XString::ReverseFind(char ch, int nSkip) const noexcept
{
    if (nSkip < 0)
        nSkip = 0;
    for (int i = GetLength() - 1 - nSkip; i >= 0; --i)
        if (m_pchData[i] == ch)
            return i;
    return -1;
}

int XString::FindOneOf(const char* pszSet) const noexcept
{
    if (IsEmpty() || !pszSet || !*pszSet)
        return -1;
    const char* hit = std::strpbrk(m_pchData, pszSet);
    return hit ? static_cast<int>(hit - m_pchData) : -1;
}

// ---------------------------------------------------------------------------
// Extraction

XString XString::Mid(int nFirst, int nCount) const
{
    const int len = GetLength();
    if (len == 0)
        return XString();
    if (nFirst == 0 && nCount == len)
        return *this;
    if (nFirst < 0)
        nFirst = 0;
    if (nCount < 0)
        nCount = 0;
    // A start beyond the end moves back to the last character: for "hello", Mid(9, 2) becomes
    // start 4 and count 1, and returns "o".
    if (nFirst > len - 1)
        nFirst = len - 1;
    // Added in 64 bits, as a count near INT32_MAX would overflow an int.
    if (static_cast<int64_t>(nFirst) + nCount > len)
        nCount = len - nFirst;
    return XString(m_pchData + nFirst, nCount);
}

XString XString::Mid(int nFirst) const
{
    // A negative nFirst makes the count larger than the text, and the other overload trims it:
    // Mid(-2) of "hello" goes from start -2, count 7 to start 0, count 5. A start past the end
    // makes the count negative, which gives an empty result.
    const int64_t count = static_cast<int64_t>(GetLength()) - nFirst;
    return Mid(nFirst, count > INT32_MAX ? INT32_MAX : static_cast<int>(count));
}

XString XString::Left(int nCount) const
{
    if (nCount < 0)
        nCount = 0;
    if (nCount >= GetLength())
        return *this;
    return XString(m_pchData, nCount);
}

XString XString::Right(int nCount) const
{
    if (nCount < 0)
        return XString();
    const int len = GetLength();
    if (nCount >= len)
        return *this;
    return XString(m_pchData + len - nCount, nCount);
}

// ---------------------------------------------------------------------------
// Modification

void XString::MakeUpper() { Platform::ToUpperUser(m_pchData); }

// Works on the buffer in place and leaves the stored length alone, so it depends on the conversion
// keeping the number of bytes.
void XString::MakeLower() { Platform::ToLowerUser(m_pchData); }

// Fills a scratch copy from its end, since writing in place would overwrite bytes not yet read.
// For the bytes 61 81 40 62, the pair at i = 1 goes to 4 - 1 - 2 = 1, giving 62 81 40 61. A high
// byte in last position has no partner and moves alone.
void XString::MakeReverse()
{
    const int len = GetLength();
    if (len < 2)
        return;
    XString tmp;
    tmp.AllocBuffer(len);
    int i = 0;
    while (i < len) {
        // A lead byte and the byte after it move together as one character.
        const int step = (static_cast<unsigned char>(m_pchData[i]) >= 0x80 && i + 1 < len) ? 2 : 1;
        std::memcpy(tmp.m_pchData + len - i - step, m_pchData + i, static_cast<size_t>(step));
        i += step;
    }
    std::memcpy(m_pchData, tmp.m_pchData, static_cast<size_t>(len));
}

void XString::TrimLeft() { TrimLeft(' '); }

void XString::TrimRight() { TrimRight(' '); }

void XString::TrimLeft(char ch)
{
    const int len = GetLength();
    int k = 0;
    while (k < len && m_pchData[k] == ch)
        ++k;
    Delete(0, k);
}

void XString::TrimRight(char ch)
{
    int len = GetLength();
    while (len > 0 && m_pchData[len - 1] == ch)
        --len;
    // len is at most the old length, so SetLength stays within the block and just moves the
    // terminator.
    SetLength(len);
}

// psz is matched in order from the front, not used as a set of characters: trimming "abx" from
// "abcd" removes "ab".
void XString::TrimLeft(const char* psz)
{
    if (!psz || !*psz)
        return;
    const int len = GetLength();
    int k = 0;
    while (k < len && psz[k] && m_pchData[k] == psz[k])
        ++k;
    Delete(0, k);
}

// Both texts are walked back from their ends: trimming "a.txt" from "report.txt" removes ".txt"
// and stops where 'a' meets 't'.
void XString::TrimRight(const char* psz)
{
    if (!psz || !*psz)
        return;
    const int len = GetLength();
    const int plen = SafeLen(psz);
    int k = 0;
    while (k < len && k < plen && m_pchData[len - 1 - k] == psz[plen - 1 - k])
        ++k;
    SetLength(len - k);
}

// The length does not change, so a chNew of NUL leaves a NUL inside the counted text.
int XString::Replace(char chOld, char chNew)
{
    int count = 0;
    const int len = GetLength();
    for (int i = 0; i < len; ++i) {
        if (m_pchData[i] == chOld) {
            m_pchData[i] = chNew;
            ++count;
        }
    }
    return count;
}

// Builds the outcome in a separate string and assigns it at the end, so either argument may point
// into this one. Scanning resumes after the matched text and does not look at inserted text:
// replacing "aa" with "b" in "aaa" gives "ba" and a count of 1.
int XString::Replace(const char* pszOld, const char* pszNew)
{
    const int len = GetLength();
    if (len == 0 || !pszOld || !*pszOld)
        return 0;
    const int nOld = SafeLen(pszOld);
    const int nNew = SafeLen(pszNew);
    XString result;
    int count = 0;
    int p = 0;
    while (p < len) {
        const int at = XStrSearch(m_pchData + p, pszOld);
        if (at < 0)
            break;
        result.Append(m_pchData + p, at);
        result.Append(pszNew, nNew);
        ++count;
        p += at + nOld;
    }
    if (count == 0)
        return 0;
    if (p < len)
        result.Append(m_pchData + p, len - p);
    *this = result;
    return count;
}

int XString::Remove(char ch)
{
    const int len = GetLength();
    int out = 0;
    // out never runs ahead of i, so a kept byte lands on a place already read.
    for (int i = 0; i < len; ++i)
        if (m_pchData[i] != ch)
            m_pchData[out++] = m_pchData[i];
    const int removed = len - out;
    if (removed > 0)
        SetLength(out);
    return removed;
}

int XString::Insert(int nIndex, char ch)
{
    const char s[2] = {ch, '\0'};
    if (ch == '\0') {
        // A NUL character cannot travel as a C string; insert it by length.
        const int len = GetLength();
        nIndex = nIndex < 0 ? 0 : (nIndex > len ? len : nIndex);
        XString tmp(m_pchData, nIndex);
        tmp.Append(s, 1);
        tmp.Append(m_pchData + nIndex, len - nIndex);
        *this = tmp;
        return GetLength();
    }
    return Insert(nIndex, s);
}

int XString::Insert(int nIndex, const char* psz)
{
    const int len = GetLength();
    const int n = SafeLen(psz);
    if (n == 0)
        return len;
    if (nIndex < 0)
        nIndex = 0;
    if (nIndex > len)
        nIndex = len;
    const int newLen = CheckedLength(static_cast<int64_t>(len) + n);
    // In place, shifting the tail would move or overwrite a psz that points into this string
    // before it is copied. The other branch builds the result in a temporary while the source is
    // still intact.
    if (newLen < GetAllocLength() && (psz < m_pchData || psz > m_pchData + len)) {
        // The tail moves first to open the gap: inserting "bc" at 1 in "ad" takes "d" from 1 to 3,
        // then fills 1 and 2.
        std::memmove(m_pchData + nIndex + n, m_pchData + nIndex, static_cast<size_t>(len - nIndex));
        std::memcpy(m_pchData + nIndex, psz, static_cast<size_t>(n));
        Header()->nLength = newLen;
        m_pchData[newLen] = '\0';
    } else {
        XString tmp;
        tmp.AllocBuffer(newLen);
        std::memcpy(tmp.m_pchData, m_pchData, static_cast<size_t>(nIndex));
        std::memcpy(tmp.m_pchData + nIndex, psz, static_cast<size_t>(n));
        std::memcpy(tmp.m_pchData + nIndex + n, m_pchData + nIndex, static_cast<size_t>(len - nIndex));
        AssignCopy(tmp.m_pchData, newLen);
    }
    return newLen;
}

int XString::Delete(int nIndex, int nCount)
{
    const int len = GetLength();
    if (nIndex < 0)
        nIndex = 0;
    if (nIndex > len)
        nIndex = len;
    if (nCount <= 0)
        return len;
    // Comparing with the remaining length avoids the sum nIndex + nCount, which could overflow for
    // a large count.
    if (nCount > len - nIndex)
        nCount = len - nIndex;
    // The moved range leaves out the terminator, which is rewritten below: deleting 2 at 1 from
    // "hello" moves "lo" down to 1 and sets the length to 3.
    std::memmove(m_pchData + nIndex, m_pchData + nIndex + nCount,
                 static_cast<size_t>(len - nIndex - nCount));
    const int newLen = len - nCount;
    Header()->nLength = newLen;
    m_pchData[newLen] = '\0';
    return newLen;
}

// ---------------------------------------------------------------------------
// Formatting

void XString::Format(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    // FormatV can throw std::bad_alloc, and va_end must be reached on that path too.
    try {
        FormatV(fmt, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
}

void XString::FormatV(const char* fmt, va_list args)
{
    if (!fmt) {
        Empty();
        return;
    }
    // Format into a stack buffer first; a longer text is measured and then
    // formatted into a fresh block. Either way an argument may be this very
    // string, and nothing is written past the room reserved.
    char small[256];
    // Formatting uses up a va_list, and args is needed again for a long text, so the first pass
    // works on a copy.
    va_list first;
    va_copy(first, args);
    const int need = XVsnprintf(small, sizeof small, fmt, first);
    va_end(first);
    if (need < 0) {
        if (errno == EOVERFLOW)
            throw std::bad_alloc();
        return;  // encoding error: the text stays as it was
    }
    const int n = CheckedLength(need);
    if (static_cast<size_t>(n) < sizeof small) {
        // Measured again rather than taken from n, so that a formatted NUL character ends a short
        // text just as it ends a long one below.
        AssignCopy(small, static_cast<int>(std::strlen(small)));
        return;
    }
    // Keeps the capacity from shrinking: with 1000 reserved and 300 characters formatted, the
    // class would be 512, so 1000 is used again.
    int cap = CapacityFor(n);
    if (cap < GetAllocLength())
        cap = GetAllocLength();
    // The second pass reads the arguments again, so the old block has to live until it is done.
    char* old = m_pchData;
    AllocBlock(cap);
    XVsnprintf(m_pchData, static_cast<size_t>(n) + 1, fmt, args);
    std::free(reinterpret_cast<tagHeader*>(old) - 1);
    m_pchData[n] = '\0';
    // Like the C-string view of the result: the length stops at the first NUL.
    Header()->nLength = static_cast<int>(std::strlen(m_pchData));
}

}  // namespace Veltrane::QOV
