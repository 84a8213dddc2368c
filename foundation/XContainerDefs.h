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
