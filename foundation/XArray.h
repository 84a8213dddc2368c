#pragma once
// XArray: growable array of values; XArraySort: the sorted form; XObArray:
// the object-pointer array with a class record.

#include "foundation/XContainerDefs.h"
#include "foundation/XObject.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

namespace Veltrane::QOV {

/// Growable array. Elements are relocated bytewise when the block grows, so
/// T must satisfy XIsRelocatable. Slot counts whose byte size does not fit
/// in 32 bits, or sizes beyond INT32_MAX, leave the array unchanged. No index
/// is checked and no lock is taken: owners guard shared arrays themselves.
template <class T>
class XArray : public XObject {
    static_assert(XIsRelocatable<T>::value,
                  "XArray moves its elements bytewise: T must tolerate that (see XIsRelocatable)");

public:
    XArray() noexcept = default;
    XArray(const XArray&) = delete;
    XArray& operator=(const XArray&) = delete;
    ~XArray() override { SetSize(0); }

    int GetSize() const noexcept { return m_nSize; }
    int GetCount() const noexcept { return m_nSize; }
    int GetUpperBound() const noexcept { return m_nSize - 1; }
    int GetAllocSize() const noexcept { return m_nMaxSize; }
    int GetGrowBy() const noexcept { return m_nGrowBy; }
    bool IsEmpty() const noexcept { return m_nSize == 0; }
    T* GetData() noexcept { return m_pData; }
    const T* GetData() const noexcept { return m_pData; }

    /// Resizes to nNewSize (0 frees the block). nGrowBy, unless -1, becomes
    /// the growth step; 0 picks size / 8 within 4..1024. New slots are zeroed
    /// and constructed. Returns false when the request was refused.
    bool SetSize(int nNewSize, int nGrowBy = -1);
    void RemoveAll() { SetSize(0); }
    void FreeExtra();

    T& GetAt(int i) noexcept { return m_pData[i]; }
    const T& GetAt(int i) const noexcept { return m_pData[i]; }
    T& ElementAt(int i) noexcept { return m_pData[i]; }
    T& operator[](int i) noexcept { return m_pData[i]; }
    const T& operator[](int i) const noexcept { return m_pData[i]; }
    void SetAt(int i, const T& x) { m_pData[i] = x; }
    /// Grows to i + 1 elements when needed, then stores x at i.
    void SetAtGrow(int i, const T& x);
    /// Appends x; returns its index (-1 when the array cannot grow).
    int Add(const T& x);
    /// Appends a copy of src's elements (src may be this array); returns the old size.
    int Append(const XArray& src);
    void Copy(const XArray& src);
    /// Inserts nCount copies of x at i (beyond the end: fills with fresh slots).
    void InsertAt(int i, const T& x, int nCount = 1);
    /// Inserts every element of pNew at iStart.
    void InsertAt(int iStart, const XArray* pNew);
    void RemoveAt(int i, int nCount = 1);

protected:
    /// Allocates a block for n slots after the 32-bit byte check; null when refused.
    static T* AllocSlots(int64_t n);

    T* m_pData = nullptr;
    int32_t m_nSize = 0;
    int32_t m_nMaxSize = 0;
    int32_t m_nGrowBy = 0;
};

template <class T>
T* XArray<T>::AllocSlots(int64_t n)
{
    const uint64_t bytes = static_cast<uint64_t>(n) * sizeof(T);
    if (n <= 0 || n > INT32_MAX || bytes > UINT32_MAX)
        return nullptr;
    return static_cast<T*>(::operator new(static_cast<size_t>(bytes)));
}

template <class T>
bool XArray<T>::SetSize(int nNewSize, int nGrowBy)
{
    if (nGrowBy != -1)
        m_nGrowBy = nGrowBy;
    if (nNewSize < 0)
        return false;
    if (nNewSize == 0) {
        DestructObjects(m_pData, static_cast<uint32_t>(m_nSize));
        ::operator delete(static_cast<void*>(m_pData));
        m_pData = nullptr;
        m_nSize = m_nMaxSize = 0;
        return true;
    }
    if (!m_pData) {
        T* p = AllocSlots(nNewSize);
        if (!p)
            return false;
        ConstructObjects(p, static_cast<uint32_t>(nNewSize));
        m_pData = p;
        m_nSize = m_nMaxSize = nNewSize;
        return true;
    }
    if (nNewSize <= m_nMaxSize) {
        if (nNewSize > m_nSize)
            ConstructObjects(m_pData + m_nSize, static_cast<uint32_t>(nNewSize - m_nSize));
        else if (nNewSize < m_nSize)
            DestructObjects(m_pData + nNewSize, static_cast<uint32_t>(m_nSize - nNewSize));
        m_nSize = nNewSize;
        return true;
    }
    int64_t step = m_nGrowBy;
    if (step == 0)
        step = std::clamp<int64_t>(m_nSize / 8, 4, 1024);
    const int64_t newMax = std::max<int64_t>(static_cast<int64_t>(m_nMaxSize) + step, nNewSize);
    T* p = AllocSlots(newMax);
    if (!p)
        return false;
    std::memcpy(static_cast<void*>(p), static_cast<const void*>(m_pData), static_cast<size_t>(m_nSize) * sizeof(T));
    ConstructObjects(p + m_nSize, static_cast<uint32_t>(nNewSize - m_nSize));
    ::operator delete(static_cast<void*>(m_pData));
    m_pData = p;
    m_nSize = nNewSize;
    m_nMaxSize = static_cast<int32_t>(newMax);
    return true;
}

template <class T>
void XArray<T>::FreeExtra()
{
    if (m_nSize == m_nMaxSize)
        return;
    T* p = m_nSize ? AllocSlots(m_nSize) : nullptr;
    if (m_nSize && !p)
        return;
    if (p)
        std::memcpy(static_cast<void*>(p), static_cast<const void*>(m_pData), static_cast<size_t>(m_nSize) * sizeof(T));
    ::operator delete(static_cast<void*>(m_pData));
    m_pData = p;
    m_nMaxSize = m_nSize;
}

template <class T>
void XArray<T>::SetAtGrow(int i, const T& x)
{
    if (i < 0)
        return;
    if (i >= m_nSize) {
        const T copy(x);  // x may live in the block that grows
        if (i == INT32_MAX || !SetSize(i + 1))
            return;
        m_pData[i] = copy;
        return;
    }
    m_pData[i] = x;
}

template <class T>
int XArray<T>::Add(const T& x)
{
    const int i = m_nSize;
    if (i == INT32_MAX)
        return -1;
    const T copy(x);
    if (!SetSize(i + 1))
        return -1;
    m_pData[i] = copy;
    return i;
}

template <class T>
int XArray<T>::Append(const XArray& src)
{
    const int old = m_nSize;
    const int n = src.m_nSize;
    if (static_cast<int64_t>(old) + n > INT32_MAX || !SetSize(old + n))
        return old;
    CopyObjects(m_pData + old, src.m_pData, static_cast<uint32_t>(n));  // src may be *this
    return old;
}

template <class T>
void XArray<T>::Copy(const XArray& src)
{
    if (this == &src)
        return;
    if (SetSize(src.m_nSize))
        CopyObjects(m_pData, src.m_pData, static_cast<uint32_t>(src.m_nSize));
}

template <class T>
void XArray<T>::InsertAt(int i, const T& x, int nCount)
{
    if (i < 0 || nCount <= 0)
        return;
    const T copy(x);
    if (i >= m_nSize) {
        if (static_cast<int64_t>(i) + nCount > INT32_MAX || !SetSize(i + nCount))
            return;
    } else {
        const int old = m_nSize;
        if (static_cast<int64_t>(old) + nCount > INT32_MAX || !SetSize(old + nCount))
            return;
        // The slots opened at the end were constructed by SetSize: destroy
        // them before their bytes are overwritten by the move.
        DestructObjects(m_pData + old, static_cast<uint32_t>(nCount));
        std::memmove(static_cast<void*>(m_pData + i + nCount), static_cast<const void*>(m_pData + i),
                     static_cast<size_t>(old - i) * sizeof(T));
        ConstructObjects(m_pData + i, static_cast<uint32_t>(nCount));
    }
    for (int k = 0; k < nCount; ++k)
        m_pData[i + k] = copy;
}

template <class T>
void XArray<T>::InsertAt(int iStart, const XArray* pNew)
{
    if (!pNew || pNew->m_nSize == 0 || pNew == this)
        return;
    InsertAt(iStart, pNew->m_pData[0], pNew->m_nSize);
    if (iStart >= 0 && static_cast<int64_t>(iStart) + pNew->m_nSize <= m_nSize)
        CopyObjects(m_pData + iStart, pNew->m_pData, static_cast<uint32_t>(pNew->m_nSize));
}

template <class T>
void XArray<T>::RemoveAt(int i, int nCount)
{
    if (i < 0 || nCount <= 0 || static_cast<int64_t>(i) + nCount > m_nSize)
        return;
    DestructObjects(m_pData + i, static_cast<uint32_t>(nCount));
    const int tail = m_nSize - (i + nCount);
    if (tail > 0)
        std::memmove(static_cast<void*>(m_pData + i), static_cast<const void*>(m_pData + i + nCount),
                     static_cast<size_t>(tail) * sizeof(T));
    m_nSize -= nCount;
}

/// An array kept in order by a three-way comparison (1 greater, -1 smaller,
/// 0 equal; null: the element type's own < and >). It offers two insertions:
/// one that goes in front of an equal element (a stable "insert before equal"
/// the triangulation and the render lists rely on) and one that overwrites an
/// equal element (a set). Plain appends are not offered.
template <class T>
class XArraySort : public XArray<T> {
public:
    using PFNCOMPARE = int (*)(const T& a, const T& b);

    explicit XArraySort(PFNCOMPARE pfnCompare = nullptr) noexcept : m_pfnCompare(pfnCompare) {}

    int Add(const T&) = delete;
    int Append(const XArray<T>&) = delete;

    /// Inserts x at its binary-search position: in front of the equal element
    /// the search meets, else at the lower bound. Returns the position.
    int AddBeforeEqual(const T& x)
    {
        bool found = false;
        const int pos = Find(x, found);
        this->InsertAt(pos, x);
        return pos;
    }
    /// Inserts x at its binary-search position, or overwrites the equal
    /// element found there. Returns the position.
    int AddReplacingEqual(const T& x)
    {
        bool found = false;
        const int pos = Find(x, found);
        if (found)
            this->m_pData[pos] = x;
        else
            this->InsertAt(pos, x);
        return pos;
    }
    /// The position of an element equal to x (found true), else the position
    /// where x would be inserted (found false).
    int Find(const T& x, bool& found) const
    {
        int lo = 0, hi = this->m_nSize - 1;
        while (lo <= hi) {
            const int mid = lo + (hi - lo) / 2;
            const int c = Compare(x, this->m_pData[mid]);
            if (c > 0) {
                lo = mid + 1;
            } else if (c < 0) {
                hi = mid - 1;
            } else {
                found = true;
                return mid;
            }
        }
        found = false;
        return lo;
    }

private:
    int Compare(const T& a, const T& b) const
    {
        if (m_pfnCompare)
            return m_pfnCompare(a, b);
        if constexpr (requires { a < b; })
            return (b < a) ? 1 : ((a < b) ? -1 : 0);
        else
            return 0;  // no natural order: a comparison function is required
    }

    PFNCOMPARE m_pfnCompare;
};

/// Array of object pointers with the class record "XObArray". Holds the
/// pointers only: never adds or releases references, never deletes.
class QOV_API XObArray : public XArray<XObject*> {
    XDECLARE_DYNCREATE(XObArray)
public:
    XObArray() noexcept = default;
    ~XObArray() override;

    /// Class record, element count (32 bits), then each element as an object
    /// record. Loading resizes to the count and overwrites the slots (the old
    /// pointers are not released).
    void Serialize(XArchive& ar) override;
};

}  // namespace Veltrane::QOV
