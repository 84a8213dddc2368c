#pragma once
// Views of files mapped into memory, and copies that survive a fault in them.

#include <cstddef>
#include <cstdint>

namespace Veltrane::QOV::Platform {

/// The allocation granule of mapped views: view offsets are multiples of it.
/// 64 KiB, a multiple of every page size in use, so views and file growth
/// keep the figures of the Windows original.
inline constexpr uint32_t kAllocationGranularity = 65536;

/// Maps `size` bytes of the file from `offset` (a multiple of the page size)
/// as a shared view, readable, and writable when asked. Null on failure, with
/// errno kept.
[[nodiscard]] void* MapView(int fd, uint64_t offset, size_t size, bool bWritable) noexcept;
/// Unmaps a view made by MapView.
bool UnmapView(void* pView, size_t size) noexcept;
/// Writes the view's changed pages to the file: waits for the writes when
/// `bWait` is set, else only schedules them.
[[nodiscard]] bool SyncView(void* pView, size_t size, bool bWait) noexcept;

/// Copies between a mapped view and ordinary memory. False, instead of the
/// bus error that would kill the process, when the mapped side faults (the
/// file was cut below the view by someone else, an I/O error, a full disk
/// under a hole): the copy may then be partly done. Either pointer may be the
/// view. Safe on any thread; the fault handler is installed on first use and
/// hands every other bus error on to the handler that was there before.
[[nodiscard]] bool GuardedCopy(void* pDest, const void* pSource, size_t count) noexcept;

}  // namespace Veltrane::QOV::Platform
