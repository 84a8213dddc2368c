#pragma once
// What the container templates share: positions, pooled blocks, the element
// helpers and the rule for which element types an array may relocate bytewise.

#include "foundation/QOVDefs.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

namespace Veltrane::QOV {

class XString;
template <class T> class XSmartPtr;

/// Opaque position inside a list or a map; null stands for no element.
struct __POS {};
using POSITION = __POS*;

/// A heap block of a pool: one link to the next block, then the payload.
/// Chains are pushed at the front and freed as a whole.
struct QOV_API MemBlock {
    MemBlock* pNext;

    void* data() noexcept { return this + 1; }
    /// Allocates a block for nMax elements of cbElement bytes, links it in
    /// front of `pHead` and makes it the new head. Throws std::bad_alloc.
    static MemBlock* Create(MemBlock*& pHead, uint32_t nMax, uint32_t cbElement);
    /// Frees this block and every block after it; a null chain frees nothing.
    void FreeDataChain() noexcept;
};

/// Takes a node from a pool's free list, first refilling it with a new block
/// of nBlockSize nodes pushed from the last to the first, so that a block's
/// first node is handed out first. Node has a pNext link. Throws std::bad_alloc.
template <class Node>
Node* XPoolTake(Node*& pFree, MemBlock*& pBlocks, int nBlockSize)
{
    if (!pFree) {
        MemBlock* b = MemBlock::Create(pBlocks, static_cast<uint32_t>(nBlockSize), sizeof(Node));
        Node* nodes = static_cast<Node*>(b->data());
        for (int i = nBlockSize - 1; i >= 0; --i) {
            nodes[i].pNext = pFree;
            pFree = &nodes[i];
        }
    }
    Node* n = pFree;
    pFree = n->pNext;
    return n;
}

/// Replaces an empty hash table by a zeroed one of nHashSize buckets. Refused
/// (false) while associations exist, for 0 buckets, or when the table's bytes
/// do not fit in 32 bits.
template <class Assoc>
bool XMakeHashTable(Assoc**& pTable, uint32_t& nTableSize, int nCount, uint32_t nHashSize)
{
    if (nCount > 0 || nHashSize == 0 || static_cast<uint64_t>(nHashSize) * sizeof(Assoc*) > UINT32_MAX)
        return false;
    delete[] pTable;
    pTable = nullptr;
    pTable = new Assoc*[nHashSize]();
    nTableSize = nHashSize;
    return true;
}

/// The first association of bucket nBucket that `matches`; null when the
/// table is missing or nothing matches.
template <class Assoc, class Matches>
Assoc* XFindAssoc(Assoc* const* pTable, uint32_t nBucket, Matches matches)
{
    if (!pTable)
        return nullptr;
    for (Assoc* a = pTable[nBucket]; a; a = a->pNext)
        if (matches(*a))
            return a;
    return nullptr;
}

/// Unlinks the first association of bucket nBucket that `matches` and hands
/// it to `release`; false when the table is missing or nothing matches.
template <class Assoc, class Matches, class Release>
bool XUnlinkAssoc(Assoc** pTable, uint32_t nBucket, Matches matches, Release release)
{
    if (!pTable)
        return false;
    for (Assoc** link = &pTable[nBucket]; *link; link = &(*link)->pNext) {
        if (matches(**link)) {
            Assoc* a = *link;
            *link = a->pNext;
            release(a);
            return true;
        }
    }
    return false;
}

/// Puts an unlinked association on the pool's free list and counts it out;
/// true when it was the last one, so the map is emptied next.
template <class Assoc>
bool XReturnAssoc(Assoc* a, Assoc*& pFree, int32_t& nCount) noexcept
{
    a->pNext = pFree;
    pFree = a;
    return --nCount == 0;
}

/// Empties a pooled hash map: `destroy` on every linked association, then
/// the table and the pool's blocks freed.
template <class Assoc, class Destroy>
void XClearHashMap(Assoc**& pTable, uint32_t nTableSize, int32_t& nCount, Assoc*& pFree, MemBlock*& pBlocks,
                   Destroy destroy) noexcept
{
    if (pTable) {
        for (uint32_t b = 0; b < nTableSize; ++b)
            for (Assoc* a = pTable[b]; a; a = a->pNext)
                destroy(a);
        delete[] pTable;
        pTable = nullptr;
    }
    nCount = 0;
    pFree = nullptr;
    if (pBlocks)
        pBlocks->FreeDataChain();
    pBlocks = nullptr;
}

/// One step of a hash map's iteration: from pos (the start marker or an
/// association), the association to report and, in pos, the next one: its
/// chain successor, else the head of the next non-empty bucket after it
/// (bucketOf gives an association's bucket). A null pos or table changes nothing
/// and gives null.
template <class Assoc, class BucketOf>
Assoc* XNextAssoc(Assoc* const* pTable, uint32_t nTableSize, POSITION& pos, POSITION startMarker, BucketOf bucketOf)
{
    if (!pTable || !pos)
        return nullptr;
    Assoc* a = reinterpret_cast<Assoc*>(pos);
    if (pos == startMarker) {
        a = nullptr;
        for (uint32_t b = 0; b < nTableSize && !a; ++b)
            a = pTable[b];
        if (!a)
            return nullptr;
    }
    Assoc* next = a->pNext;
    for (uint32_t b = bucketOf(a) + 1; !next && b < nTableSize; ++b)
        next = pTable[b];
    pos = reinterpret_cast<POSITION>(next);
    return a;
}

/// Element types that survive being moved by copying their bytes. Arrays
/// relocate their elements that way, so they accept only these: trivially
/// copyable types, XString and XSmartPtr (one pointer each, nothing points
/// into them). A record whose members are all such types opts in by
/// specialising this trait.
template <class T>
struct XIsRelocatable : std::bool_constant<std::is_trivially_copyable_v<T>> {};
template <>
struct XIsRelocatable<XString> : std::true_type {};
template <class T>
struct XIsRelocatable<XSmartPtr<T>> : std::true_type {};

/// Zeroes the bytes of n elements, then constructs each in place.
template <class T>
void ConstructObjects(T* p, uint32_t n)
{
    if (n == 0)
        return;
    std::memset(static_cast<void*>(p), 0, static_cast<size_t>(n) * sizeof(T));
    for (uint32_t i = 0; i < n; ++i)
        ::new (static_cast<void*>(p + i)) T();
}

/// Destroys n elements in order.
template <class T>
void DestructObjects(T* p, uint32_t n) noexcept
{
    if constexpr (!std::is_trivially_destructible_v<T>)
        for (uint32_t i = 0; i < n; ++i)
            p[i].~T();
}

/// Assigns src[i] to dst[i] for i from 0 to n - 1.
template <class T>
void CopyObjects(T* dst, const T* src, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        dst[i] = src[i];
}

}  // namespace Veltrane::QOV
