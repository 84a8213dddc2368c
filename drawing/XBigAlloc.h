#pragma once
// Large blocks: from the heap while the machine has the physical memory for
// them, otherwise shared mappings of temporary files.

#include "foundation/QOVDefs.h"
#include "foundation/XString.h"

#include <cstdint>

namespace Veltrane::QOV {

/// A block of at least nSize bytes, or null. When the available physical
/// memory (Xfn::GetAvailPhysMemory) is at least nSize and nSize fits 32 bits,
/// a heap block; otherwise a read-write shared mapping of a file in the
/// temporary folder named XBigMappingFileName(id), its whole length reserved
/// on disk first (a full disk gives null and no file, never a later fault).
/// A failure to move the file to that name raises XFileException (the
/// operating-system error and the name). Thread-safe.
QOV_API void* XBigAlloc(uint64_t nSize);

/// Releases a block of XBigAlloc, or a plain heap block (null is allowed).
/// True when XBigAlloc made it. A mapped block's file is deleted; when that
/// fails XFileException is raised (the block is released all the same).
QOV_API bool XBigFree(void* pBlock);

/// XBigFree that never raises: a failure is logged (level 0) instead. For
/// destructors and bulk releases.
QOV_API bool XBigFreeNoThrow(void* pBlock) noexcept;

/// "$XMEMORY_TEMP$.<id>", the name (without folder) of a mapped block's file.
QOV_API XString XBigMappingFileName(int32_t nId);

/// The mapping id of a registered block: 0 for a heap block, -1 when not
/// registered.
QOV_API int32_t XBigGetMappingId(const void* pBlock);

/// The full path of a mapped block's file; "" for other blocks.
QOV_API XString XBigGetMappingPath(const void* pBlock);

/// The next id tried for a mapped block (ids taken by live blocks, or whose
/// name exists, are skipped). For tests.
QOV_API void XBigSetNextMappingId(int32_t nId);

}  // namespace Veltrane::QOV
