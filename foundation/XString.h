#pragma once
// XString: the library's owned, deep-copied 8-bit string, and XStrSearch.

#include "foundation/QOVDefs.h"

#include <cstdarg>
#include <cstddef>

namespace Veltrane::QOV {

template <class T> class XArray;

/// Index of the first occurrence of `pattern` in `text`, -1 when none.
/// Null arguments count as empty; an empty pattern gives 0. Allocates nothing.
QOV_API int XStrSearch(const char* text, const char* pattern) noexcept;

/// Byte string in the process's multibyte code page. The one member points at
/// the first character of a heap block that starts 8 bytes earlier with the
/// length and the capacity (both signed 32-bit); the block holds capacity + 1
/// character bytes. Every string owns its block, also when empty; copies are
/// deep. Capacity never shrinks. Lengths beyond INT32_MAX throw std::bad_alloc.
/// Not thread-safe: one string must not be changed from two threads at once.
class QOV_API XString {
public:
    XString();
    XString(const XString& other);
    XString(const char* psz);                  ///< null gives the empty string
    XString(char ch);
    XString(const wchar_t* pwsz);              ///< wide-to-multibyte in the user's locale; rejected text gives ""
    /// First `nLength` bytes of `pch` (null or negative length gives "").
    XString(const char* pch, int nLength);
    ~XString();

    XString& operator=(const XString& other);
    XString& operator=(const char* psz);
    XString& operator=(char ch);
    XString& operator=(const wchar_t* pwsz);   ///< a rejected conversion keeps the old text

    // Length and buffer access.
    int GetLength() const noexcept { return Header()->nLength; }
    int GetAllocLength() const noexcept { return Header()->nAlloc; }
    bool IsEmpty() const noexcept { return m_pchData[0] == '\0'; }
    operator const char*() const noexcept { return m_pchData; }
    const char* c_str() const noexcept { return m_pchData; }
    char GetAt(int i) const noexcept { return m_pchData[i]; }
    void SetAt(int i, char ch) noexcept { m_pchData[i] = ch; }
    void Empty() { SetLength(0); }
    /// n <= capacity: length n, NUL at n. n > capacity: grows by the class rule,
    /// keeping the old characters and zero-filling up to n. Negative n: no change.
    /// Returns the new length.
    int SetLength(int n);
    /// n < 1: returns the characters unchanged. Otherwise reserves room for n
    /// (old text lost when the block grows), sets the length to n and returns the
    /// characters; the caller then fixes the length with SetLength.
    char* GetBuffer(int n);
    /// Makes room for n characters, discarding the text; length n, NUL at n.
    /// False for a negative n (string unchanged).
    bool AllocBuffer(int n);

    // Concatenation.
    XString& operator+=(const XString& other);
    XString& operator+=(const char* psz);
    XString& operator+=(char ch);
    friend QOV_API XString operator+(const XString& a, const XString& b);
    friend QOV_API XString operator+(const XString& a, const char* b);
    friend QOV_API XString operator+(const char* a, const XString& b);
    friend QOV_API XString operator+(const XString& a, char b);
    friend QOV_API XString operator+(char a, const XString& b);

    // Comparison; a null argument counts as "".
    int Compare(const char* psz) const noexcept;         ///< unsigned bytes: -1, 0, 1
    int CompareNoCase(const char* psz) const noexcept;   ///< user locale
    int Collate(const char* psz) const noexcept;         ///< user locale collation
    int CollateNoCase(const char* psz) const noexcept;

    // Search; -1 when nothing is found.
    int Find(char ch, int nStart = 0) const noexcept;
    int Find(const char* psz, int nStart = 0) const noexcept;
    int ReverseFind(char ch, int nSkip = 0) const noexcept;
    int FindOneOf(const char* pszSet) const noexcept;

    // Extraction.
    XString Mid(int nFirst, int nCount) const;
    XString Mid(int nFirst) const;
    XString Left(int nCount) const;
    XString Right(int nCount) const;

    // Modification in place.
    void MakeUpper();
    void MakeLower();
    void MakeReverse();
    void TrimLeft();                  ///< leading 0x20 only
    void TrimRight();                 ///< trailing 0x20 only
    void TrimLeft(char ch);
    void TrimRight(char ch);
    void TrimLeft(const char* psz);   ///< longest common prefix with psz
    void TrimRight(const char* psz);  ///< longest common suffix with psz
    int Replace(char chOld, char chNew);
    int Replace(const char* pszOld, const char* pszNew);
    int Remove(char ch);
    int Insert(int nIndex, char ch);
    int Insert(int nIndex, const char* psz);
    int Delete(int nIndex, int nCount = 1);

    /// printf-style formatting (Windows dialect accepted: %I64d, %S, %hs, %C)
    /// in the process's current C locale; replaces the text.
    void Format(const char* fmt, ...);
    void FormatV(const char* fmt, va_list args);

    /// Cuts the string around ch into pArray (emptied first): k delimiters give
    /// k + 1 pieces; a non-empty text without the delimiter gives one piece, the
    /// whole text; an empty text gives none. A null array does nothing.
    void Split(char ch, XArray<XString>* pArray) const;
    /// The same around a delimiter text, found left to right without overlap.
    void Split(const char* pszDelim, XArray<XString>* pArray) const;

    /// Capacity class of a requested length: 0, 64, 128, 256, 512 or n + 1.
    static int CapacityFor(int n) noexcept;

private:
    struct tagHeader {
        int32_t nLength;
        int32_t nAlloc;
    };
    tagHeader* Header() const noexcept { return reinterpret_cast<tagHeader*>(m_pchData) - 1; }
    void AllocBlock(int nCapacity);
    /// A first block holding the n characters (n >= 0): one allocation.
    void AllocCopy(const char* pch, int n);
    void FreeBlock() noexcept;
    void AssignCopy(const char* pch, int n);
    void AssignFill(char ch, int n);
    void Append(const char* pch, int n);
    void ConcatInto(const char* a, int na, const char* b, int nb);

    char* m_pchData;
};

QOV_API bool operator==(const XString& a, const XString& b) noexcept;
QOV_API bool operator==(const XString& a, const char* b) noexcept;
QOV_API bool operator==(const char* a, const XString& b) noexcept;
QOV_API bool operator!=(const XString& a, const XString& b) noexcept;
QOV_API bool operator!=(const XString& a, const char* b) noexcept;
QOV_API bool operator!=(const char* a, const XString& b) noexcept;
QOV_API bool operator<(const XString& a, const XString& b) noexcept;
QOV_API bool operator<(const XString& a, const char* b) noexcept;
QOV_API bool operator<(const char* a, const XString& b) noexcept;
QOV_API bool operator>(const XString& a, const XString& b) noexcept;
QOV_API bool operator>(const XString& a, const char* b) noexcept;
QOV_API bool operator>(const char* a, const XString& b) noexcept;
QOV_API bool operator<=(const XString& a, const XString& b) noexcept;
QOV_API bool operator<=(const XString& a, const char* b) noexcept;
QOV_API bool operator<=(const char* a, const XString& b) noexcept;
QOV_API bool operator>=(const XString& a, const XString& b) noexcept;
QOV_API bool operator>=(const XString& a, const char* b) noexcept;
QOV_API bool operator>=(const char* a, const XString& b) noexcept;

}  // namespace Veltrane::QOV
