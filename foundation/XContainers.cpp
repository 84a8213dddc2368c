/*
 * Supplies pool blocks, string hashes and two hash maps, keyed by strings and by 16-bit words,
 * that hold object pointers. Both maps follow one path: the key is reduced to a bucket, that
 * bucket's chain is searched, and an insertion takes its node from a free list carved out of
 * malloc'ed blocks. Removed nodes return to that list; the table and blocks are freed together
 * once the map is empty. The mapped objects themselves are not deleted here.
 */
#include "foundation/XArray.h"
#include "foundation/XList.h"
#include "foundation/XMap.h"

#include <cstdlib>
#include <cwchar>

namespace Veltrane::QOV {

// ---------------------------------------------------------------------------
// Pool blocks

MemBlock* MemBlock::Create(MemBlock*& pHead, uint32_t nMax, uint32_t cbElement)
{
    // The product of two 32-bit values plus the header fits in 64 bits, so the size cannot wrap
    // before the limit below is tested.
    const uint64_t bytes = sizeof(MemBlock) + static_cast<uint64_t>(nMax) * cbElement;
    void* p = (bytes > SIZE_MAX / 2) ? nullptr : std::malloc(static_cast<size_t>(bytes));
    if (!p)
        throw std::bad_alloc();
    auto* block = static_cast<MemBlock*>(p);
    block->pNext = pHead;
    pHead = block;
    return block;
}

void MemBlock::FreeDataChain() noexcept
{
    MemBlock* p = this;
    while (p) {
        // The link lies inside the block, so it must be read before the block is freed.
        MemBlock* next = p->pNext;
        std::free(p);
        p = next;
    }
}

// ---------------------------------------------------------------------------
// Hashes

uint32_t XSampledFnv1(const char* p, int n) noexcept
{
    uint32_t h = 2166136261u;
    if (!p || n <= 0)
        return h;
    // At most ten characters are sampled, however long the key: n = 9 gives step 1 and reads all
    // nine, n = 25 gives step 3 and reads indices 0, 3, ... 24.
    const int step = n / 10 + 1;
    for (int i = 0; i < n; i += step) {
        h *= 16777619u;
        // Sign extension is explicit, so the hash does not depend on whether plain char is signed:
        // byte 0xE9 enters as 0xFFFFFFE9.
        h ^= static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(p[i])));
    }
    return h;
}

uint32_t HashKey(const wchar_t* key) noexcept
{
    uint32_t h = 2166136261u;
    if (!key)
        return h;
    const size_t n = std::wcslen(key);
    const size_t step = n / 10 + 1;
    for (size_t i = 0; i < n; i += step) {
        h *= 16777619u;
        h ^= static_cast<uint32_t>(key[i]);
    }
    return h;
}

// ---------------------------------------------------------------------------
// Object containers

XIMPLEMENT_DYNCREATE(XObArray, XObject)
XObArray::~XObArray() = default;

XIMPLEMENT_DYNCREATE(XObList, XObject)
XObList::~XObList() = default;

// ---------------------------------------------------------------------------
// XMapStringToOb

XIMPLEMENT_DYNCREATE(XMapStringToOb, XObject)

XMapStringToOb::XMapStringToOb(int nBlockSize) noexcept : m_nBlockSize(nBlockSize > 0 ? nBlockSize : 10) {}

XMapStringToOb::~XMapStringToOb() { RemoveAll(); }

// Unlike the sampled hashes, this reads every character: "ab" gives 97 * 33 + 98 = 3299. Null
// hashes like the empty string, to 0.
uint32_t XMapStringToOb::HashKey(const char* key) noexcept
{
    uint32_t h = 0;
    for (const char* p = key ? key : ""; *p; ++p)
        h = h * 33u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)));
    return h;
}

// Refused while associations exist, because they are chained by, and remember, a bucket computed
// from the current table size.
bool XMapStringToOb::InitHashTable(uint32_t nHashSize)
{
    return XMakeHashTable(m_pHashTable, m_nHashTableSize, m_nCount, nHashSize);
}

// Sets nBucket even when nothing is found or no table exists yet; operator[] relies on that to
// link the new association.
XMapStringToOb::Assoc* XMapStringToOb::GetAssocAt(const char* key, uint32_t& nBucket) const
{
    const char* k = key ? key : "";
    nBucket = HashKey(k) % m_nHashTableSize;
    return XFindAssoc(m_pHashTable, nBucket, [k](const Assoc& a) { return a.key == k; });
}

bool XMapStringToOb::Lookup(const char* key, XObject*& rValue) const
{
    uint32_t bucket;
    const Assoc* a = GetAssocAt(key, bucket);
    if (!a)
        return false;
    rValue = a->value;
    return true;
}

bool XMapStringToOb::LookupKey(const char* key, const char*& rKey) const
{
    uint32_t bucket;
    const Assoc* a = GetAssocAt(key, bucket);
    if (!a)
        return false;
    rKey = a->key;
    return true;
}

// Finds or inserts; a new entry starts as null. Nodes do not move when the pool grows, so the
// reference holds until the association is removed.
XObject*& XMapStringToOb::operator[](const char* key)
{
    uint32_t bucket;
    if (Assoc* a = GetAssocAt(key, bucket))
        return a->value;
    if (!m_pHashTable)
        m_pHashTable = new Assoc*[m_nHashTableSize]();
    const XString copy(key);  // before anything moves: key may be a stored key
    Assoc* a = XPoolTake(m_pFreeList, m_pBlocks, m_nBlockSize);
    ::new (static_cast<void*>(&a->key)) XString(copy);
    a->value = nullptr;
    ++m_nCount;
    // Holds the bucket, already reduced by the table size, not the full hash; GetNextAssoc resumes
    // its scan from it.
    a->nHashValue = bucket;
    a->pNext = m_pHashTable[bucket];
    m_pHashTable[bucket] = a;
    return a->value;
}

bool XMapStringToOb::RemoveKey(const char* key)
{
    const char* k = key ? key : "";
    return XUnlinkAssoc(
        m_pHashTable, HashKey(k) % m_nHashTableSize, [k](const Assoc& a) { return a.key == k; },
        [this](Assoc* a) {
            // The node's memory goes back to the pool rather than to delete, so the key is
            // destroyed by hand.
            a->key.~XString();
            // Removing the last association frees the pool blocks, this node's included, so the
            // node must not be touched afterwards.
            if (XReturnAssoc(a, m_pFreeList, m_nCount))
                RemoveAll();
        });
}

// The table size is kept, so a later insertion recreates a table with as many buckets.
void XMapStringToOb::RemoveAll() noexcept
{
    XClearHashMap(m_pHashTable, m_nHashTableSize, m_nCount, m_pFreeList, m_pBlocks,
                  [](Assoc* a) { a->key.~XString(); });
}

// The position moves on before the pair is returned, so the reported key may be removed during the
// walk. With nothing to report, all three arguments stay unchanged.
void XMapStringToOb::GetNextAssoc(POSITION& pos, XString& rKey, XObject*& rValue) const
{
    const Assoc* a = XNextAssoc(m_pHashTable, m_nHashTableSize, pos, XBEFORE_START_POSITION,
                                [](const Assoc* x) { return x->nHashValue; });
    if (!a)
        return;
    rKey = a->key;
    rValue = a->value;
}

// ---------------------------------------------------------------------------
// XMapWordToOb

XIMPLEMENT_DYNCREATE(XMapWordToOb, XObject)

XMapWordToOb::XMapWordToOb(int nBlockSize) noexcept : m_nBlockSize(nBlockSize > 0 ? nBlockSize : 10) {}

XMapWordToOb::~XMapWordToOb() { RemoveAll(); }

bool XMapWordToOb::InitHashTable(uint32_t nHashSize)
{
    return XMakeHashTable(m_pHashTable, m_nHashTableSize, m_nCount, nHashSize);
}

XMapWordToOb::Assoc* XMapWordToOb::GetAssocAt(uint16_t key, uint32_t& nBucket) const
{
    nBucket = HashKey(key) % m_nHashTableSize;
    return XFindAssoc(m_pHashTable, nBucket, [key](const Assoc& a) { return a.key == key; });
}

bool XMapWordToOb::Lookup(uint16_t key, XObject*& rValue) const
{
    uint32_t bucket;
    const Assoc* a = GetAssocAt(key, bucket);
    if (!a)
        return false;
    rValue = a->value;
    return true;
}

XObject*& XMapWordToOb::operator[](uint16_t key)
{
    uint32_t bucket;
    if (Assoc* a = GetAssocAt(key, bucket))
        return a->value;
    if (!m_pHashTable)
        m_pHashTable = new Assoc*[m_nHashTableSize]();
    // The node comes as raw or reused memory, so each field is assigned here; this key type needs
    // no construction.
    Assoc* a = XPoolTake(m_pFreeList, m_pBlocks, m_nBlockSize);
    ++m_nCount;
    a->key = key;
    a->value = nullptr;
    a->pNext = m_pHashTable[bucket];
    m_pHashTable[bucket] = a;
    return a->value;
}

bool XMapWordToOb::RemoveKey(uint16_t key)
{
    return XUnlinkAssoc(
        m_pHashTable, HashKey(key) % m_nHashTableSize, [key](const Assoc& a) { return a.key == key; },
        [this](Assoc* a) {
            if (XReturnAssoc(a, m_pFreeList, m_nCount))
                RemoveAll();
        });
}

void XMapWordToOb::RemoveAll() noexcept
{
    XClearHashMap(m_pHashTable, m_nHashTableSize, m_nCount, m_pFreeList, m_pBlocks, [](Assoc*) {});
}

void XMapWordToOb::GetNextAssoc(POSITION& pos, uint16_t& rKey, XObject*& rValue) const
{
    // Associations store no bucket here, so the walk recomputes it from the key with the same
    // modulus that placed them.
    const uint32_t size = m_nHashTableSize;
    const Assoc* a = XNextAssoc(m_pHashTable, size, pos, XBEFORE_START_POSITION,
                                [size](const Assoc* x) { return HashKey(x->key) % size; });
    if (!a)
        return;
    rKey = a->key;
    rValue = a->value;
}

}  // namespace Veltrane::QOV
