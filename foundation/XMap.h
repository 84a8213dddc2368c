#pragma once
// XMap: chained hash map with pooled associations and a fixed bucket count;
// HashKey for each key kind; the object maps XMapStringToOb and XMapWordToOb.

#include "foundation/XContainerDefs.h"
#include "foundation/XObject.h"
#include "foundation/XString.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

namespace Veltrane::QOV {

/// Start marker of a non-empty map's iteration (not an association).
inline const POSITION XBEFORE_START_POSITION = reinterpret_cast<POSITION>(static_cast<uintptr_t>(0x07FFFFFF));

/// One Park-Miller step (16807 × k mod 2^31 − 1, by Schrage's split) of a
/// signed 32-bit key.
constexpr uint32_t XParkMillerStep(int32_t k) noexcept
{
    const int64_t q = k / 127773;
    const int64_t r = k % 127773;
    int64_t h = 16807 * r - 2836 * q;
    if (h < 0)
        h += 2147483647;
    return static_cast<uint32_t>(h);
}

/// 32-bit FNV-1 over every (n / 10 + 1)-th byte, bytes sign-extended.
QOV_API uint32_t XSampledFnv1(const char* p, int n) noexcept;

/// Bucket hash of a key. Integers up to 32 bits: one Park-Miller step.
/// 64-bit integers and pointers (64-bit here): the step of the low half XOR
/// the step of the high half. Text: the sampled FNV-1.
template <class K>
uint32_t HashKey(K key) noexcept
{
    if constexpr (std::is_pointer_v<K>) {
        return HashKey(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key)));
    } else if constexpr (std::is_enum_v<K>) {
        return HashKey(static_cast<std::underlying_type_t<K>>(key));
    } else {
        static_assert(std::is_integral_v<K>, "no HashKey for this key type");
        if constexpr (sizeof(K) <= 4) {
            return XParkMillerStep(static_cast<int32_t>(key));
        } else {
            const uint64_t v = static_cast<uint64_t>(key);
            return XParkMillerStep(static_cast<int32_t>(static_cast<uint32_t>(v))) ^
                   XParkMillerStep(static_cast<int32_t>(static_cast<uint32_t>(v >> 32)));
        }
    }
}
inline uint32_t HashKey(const XString& key) noexcept { return XSampledFnv1(key, key.GetLength()); }
inline uint32_t HashKey(const char* key) noexcept
{
    return key ? XSampledFnv1(key, static_cast<int>(std::strlen(key))) : XSampledFnv1("", 0);
}
/// Wide text: the same rule over its units (32-bit wchar_t here), zero-extended.
QOV_API uint32_t HashKey(const wchar_t* key) noexcept;

namespace detail {
template <class K>
bool KeysEqual(const K& a, const K& b) noexcept
{
    if constexpr (std::is_same_v<K, const char*> || std::is_same_v<K, char*>)
        return std::strcmp(a ? a : "", b ? b : "") == 0;
    else
        return a == b;
}
}  // namespace detail

/// Hash map from K to V. The bucket count is fixed when the table is made
/// (17 unless InitHashTable chose another before the first insertion); a new
/// association goes to the head of its bucket. Iteration visits buckets in
/// ascending order, newest first within a bucket. No lock is taken.
template <class K, class V>
class XMap : public XObject {
public:
    struct Assoc {
        Assoc* pNext;
        uint32_t nHashValue;  ///< bucket index, recorded when linked
        K key;
        V value;
    };

    explicit XMap(int nBlockSize = 10) noexcept : m_nBlockSize(nBlockSize > 0 ? nBlockSize : 10) {}
    XMap(const XMap&) = delete;
    XMap& operator=(const XMap&) = delete;
    ~XMap() override { RemoveAll(); }

    int GetCount() const noexcept { return m_nCount; }
    int GetSize() const noexcept { return m_nCount; }
    bool IsEmpty() const noexcept { return m_nCount == 0; }
    uint32_t GetHashTableSize() const noexcept { return m_nHashTableSize; }
    bool HasHashTable() const noexcept { return m_pHashTable != nullptr; }

    /// Makes an empty table of nHashSize buckets. Refused (no change) while
    /// the map holds associations, so none is ever orphaned; a size of 0 or
    /// one whose byte count does not fit in 32 bits is refused too.
    bool InitHashTable(uint32_t nHashSize);
    bool Lookup(const K& key, V& rValue) const;
    /// The key's value, created (default value) when absent.
    V& operator[](const K& key);
    void SetAt(const K& key, const V& value);
    bool RemoveKey(const K& key);
    void RemoveAll() noexcept;

    POSITION GetStartPosition() const noexcept { return m_nCount ? XBEFORE_START_POSITION : nullptr; }
    /// Moves pos to the next association and returns the current one's key
    /// and value; a null pos, or a map without a table, changes nothing.
    void GetNextAssoc(POSITION& pos, K& rKey, V& rValue) const;

protected:
    Assoc* GetAssocAt(const K& key, uint32_t& nBucket) const;
    Assoc* NewAssoc(const K& key, const V* pValue = nullptr);  ///< copies of the key and the value (or a default one)
    void FreeAssoc(Assoc* a) noexcept;

    Assoc** m_pHashTable = nullptr;
    uint32_t m_nHashTableSize = 17;
    int32_t m_nCount = 0;
    Assoc* m_pFreeList = nullptr;
    MemBlock* m_pBlocks = nullptr;
    int32_t m_nBlockSize;
};

template <class K, class V>
bool XMap<K, V>::InitHashTable(uint32_t nHashSize)
{
    return XMakeHashTable(m_pHashTable, m_nHashTableSize, m_nCount, nHashSize);
}

template <class K, class V>
typename XMap<K, V>::Assoc* XMap<K, V>::GetAssocAt(const K& key, uint32_t& nBucket) const
{
    nBucket = HashKey(key) % m_nHashTableSize;
    return XFindAssoc(m_pHashTable, nBucket, [&key](const Assoc& a) { return detail::KeysEqual(a.key, key); });
}

template <class K, class V>
typename XMap<K, V>::Assoc* XMap<K, V>::NewAssoc(const K& key, const V* pValue)
{
    Assoc* a = XPoolTake(m_pFreeList, m_pBlocks, m_nBlockSize);
    std::memset(static_cast<void*>(&a->key), 0, sizeof(K));
    ::new (static_cast<void*>(&a->key)) K(key);
    if (pValue != nullptr) {
        std::memset(static_cast<void*>(&a->value), 0, sizeof(V));
        ::new (static_cast<void*>(&a->value)) V(*pValue);
    } else {
        ConstructObjects(&a->value, 1);
    }
    ++m_nCount;
    return a;
}

template <class K, class V>
void XMap<K, V>::FreeAssoc(Assoc* a) noexcept
{
    DestructObjects(&a->key, 1);
    DestructObjects(&a->value, 1);
    if (XReturnAssoc(a, m_pFreeList, m_nCount))
        RemoveAll();
}

template <class K, class V>
bool XMap<K, V>::Lookup(const K& key, V& rValue) const
{
    uint32_t bucket;
    const Assoc* a = GetAssocAt(key, bucket);
    if (!a)
        return false;
    rValue = a->value;
    return true;
}

template <class K, class V>
V& XMap<K, V>::operator[](const K& key)
{
    uint32_t bucket;
    if (Assoc* a = GetAssocAt(key, bucket))
        return a->value;
    if (!m_pHashTable) {
        m_pHashTable = new Assoc*[m_nHashTableSize]();
    }
    // Copied straight into the new association: the key may be a reference
    // into this map, whose associations never move.
    Assoc* a = NewAssoc(key);
    a->nHashValue = bucket;
    a->pNext = m_pHashTable[bucket];
    m_pHashTable[bucket] = a;
    return a->value;
}

template <class K, class V>
void XMap<K, V>::SetAt(const K& key, const V& value)
{
    uint32_t bucket;
    if (Assoc* a = GetAssocAt(key, bucket)) {
        a->value = value;
        return;
    }
    if (!m_pHashTable) {
        m_pHashTable = new Assoc*[m_nHashTableSize]();
    }
    // Key and value copied straight into the new association (either may
    // be a reference into this map, whose associations never move).
    Assoc* a = NewAssoc(key, &value);
    a->nHashValue = bucket;
    a->pNext = m_pHashTable[bucket];
    m_pHashTable[bucket] = a;
}

template <class K, class V>
bool XMap<K, V>::RemoveKey(const K& key)
{
    return XUnlinkAssoc(
        m_pHashTable, HashKey(key) % m_nHashTableSize,
        [&key](const Assoc& a) { return detail::KeysEqual(a.key, key); }, [this](Assoc* a) { FreeAssoc(a); });
}

template <class K, class V>
void XMap<K, V>::RemoveAll() noexcept
{
    XClearHashMap(m_pHashTable, m_nHashTableSize, m_nCount, m_pFreeList, m_pBlocks, [](Assoc* a) {
        DestructObjects(&a->key, 1);
        DestructObjects(&a->value, 1);
    });
}

template <class K, class V>
void XMap<K, V>::GetNextAssoc(POSITION& pos, K& rKey, V& rValue) const
{
    const Assoc* a = XNextAssoc(m_pHashTable, m_nHashTableSize, pos, XBEFORE_START_POSITION,
                                [](const Assoc* x) { return x->nHashValue; });
    if (!a)
        return;
    rKey = a->key;
    rValue = a->value;
}

/// Text-keyed map of object pointers with the class record "XMapStringToOb".
/// Hash: h = h × 33 + byte (signed). A null key counts as the empty key.
/// Holds the pointers only.
class QOV_API XMapStringToOb : public XObject {
    XDECLARE_DYNCREATE(XMapStringToOb)
public:
    struct Assoc {
        Assoc* pNext;
        uint32_t nHashValue;
        XString key;
        XObject* value;
    };

    explicit XMapStringToOb(int nBlockSize = 10) noexcept;
    XMapStringToOb(const XMapStringToOb&) = delete;
    XMapStringToOb& operator=(const XMapStringToOb&) = delete;
    ~XMapStringToOb() override;

    /// Class record, association count (32 bits), then key (string) and value
    /// (object record) of each association in iteration order. Loading adds
    /// to the associations already held.
    void Serialize(XArchive& ar) override;

    int GetCount() const noexcept { return m_nCount; }
    bool IsEmpty() const noexcept { return m_nCount == 0; }
    uint32_t GetHashTableSize() const noexcept { return m_nHashTableSize; }
    bool InitHashTable(uint32_t nHashSize);
    bool Lookup(const char* key, XObject*& rValue) const;
    /// The stored key's characters for `key`.
    bool LookupKey(const char* key, const char*& rKey) const;
    XObject*& operator[](const char* key);
    void SetAt(const char* key, XObject* value) { (*this)[key] = value; }
    bool RemoveKey(const char* key);
    void RemoveAll() noexcept;
    POSITION GetStartPosition() const noexcept { return m_nCount ? XBEFORE_START_POSITION : nullptr; }
    void GetNextAssoc(POSITION& pos, XString& rKey, XObject*& rValue) const;

    static uint32_t HashKey(const char* key) noexcept;

private:
    Assoc* GetAssocAt(const char* key, uint32_t& nBucket) const;

    Assoc** m_pHashTable = nullptr;
    uint32_t m_nHashTableSize = 17;
    int32_t m_nCount = 0;
    Assoc* m_pFreeList = nullptr;
    MemBlock* m_pBlocks = nullptr;
    int32_t m_nBlockSize;
};

/// 16-bit-keyed map of object pointers with the class record "XMapWordToOb".
/// Hash: the key shifted right by 4. Holds the pointers only.
class QOV_API XMapWordToOb : public XObject {
    XDECLARE_DYNCREATE(XMapWordToOb)
public:
    struct Assoc {
        Assoc* pNext;
        uint16_t key;
        XObject* value;
    };

    explicit XMapWordToOb(int nBlockSize = 10) noexcept;
    XMapWordToOb(const XMapWordToOb&) = delete;
    XMapWordToOb& operator=(const XMapWordToOb&) = delete;
    ~XMapWordToOb() override;

    /// As XMapStringToOb's, with each key as a 16-bit integer.
    void Serialize(XArchive& ar) override;

    int GetCount() const noexcept { return m_nCount; }
    bool IsEmpty() const noexcept { return m_nCount == 0; }
    uint32_t GetHashTableSize() const noexcept { return m_nHashTableSize; }
    bool InitHashTable(uint32_t nHashSize);
    bool Lookup(uint16_t key, XObject*& rValue) const;
    XObject*& operator[](uint16_t key);
    void SetAt(uint16_t key, XObject* value) { (*this)[key] = value; }
    bool RemoveKey(uint16_t key);
    void RemoveAll() noexcept;
    POSITION GetStartPosition() const noexcept { return m_nCount ? XBEFORE_START_POSITION : nullptr; }
    void GetNextAssoc(POSITION& pos, uint16_t& rKey, XObject*& rValue) const;

    static uint32_t HashKey(uint16_t key) noexcept { return static_cast<uint32_t>(key) >> 4; }

private:
    Assoc* GetAssocAt(uint16_t key, uint32_t& nBucket) const;

    Assoc** m_pHashTable = nullptr;
    uint32_t m_nHashTableSize = 17;
    int32_t m_nCount = 0;
    Assoc* m_pFreeList = nullptr;
    MemBlock* m_pBlocks = nullptr;
    int32_t m_nBlockSize;
};

}  // namespace Veltrane::QOV
