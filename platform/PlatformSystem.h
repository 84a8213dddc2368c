#pragma once
// Process and system services: the executable's path, folders, loaded
// modules, memory status, memory-range checks and the debug output.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace Veltrane::QOV::Platform {

/// Full path of the running executable (from /proc/self/exe). False, with
/// `out` emptied and errno kept, when the link cannot be read or the path
/// does not fit PATH_MAX.
[[nodiscard]] bool GetExecutablePath(std::string& out);

/// Creates every folder named before the last '/' of `path` (a loop of
/// mkdir, mode 0777 before the umask). A final component without a trailing
/// '/' is a file name and is not created. An existing folder is success; an
/// existing non-folder on the way fails with ENOTDIR. A path without '/' has
/// nothing to create and succeeds. On failure errno is kept.
[[nodiscard]] bool MakeDirectoryPath(const char* path);

/// rmdir: false with errno kept when the folder cannot be removed.
[[nodiscard]] bool RemoveDirectory(const char* path);

/// True when something exists at `path` (access with F_OK); false, errno
/// kept, otherwise. Null is false.
[[nodiscard]] bool PathExists(const char* path) noexcept;
/// True when the file at `path` exists and may be written (access with
/// W_OK); false, errno kept, otherwise. Null is false.
[[nodiscard]] bool PathWritable(const char* path) noexcept;

/// The current working folder, without a trailing '/'. False, with `out`
/// emptied and errno kept, when it cannot be read or does not fit PATH_MAX.
[[nodiscard]] bool GetCurrentFolder(std::string& out);

/// Handle of a shared object that is already loaded (dlopen with
/// RTLD_NOLOAD; no reference is kept), null when it is not loaded. A null or
/// empty name gives the handle of the main program.
void* GetLoadedModule(const char* name);

/// Memory figures of the machine as this process sees them, in bytes.
struct tagMemoryStatus {
    uint32_t dwMemoryLoad = 0;      ///< percent of physical memory in use
    uint64_t ullTotalPhys = 0;      ///< physical memory, capped by a cgroup limit
    uint64_t ullAvailPhys = 0;      ///< MemAvailable (reclaimable cache counts), capped likewise
    uint64_t ullTotalPageFile = 0;  ///< physical memory plus swap
    uint64_t ullAvailPageFile = 0;  ///< available physical memory plus free swap
    uint64_t ullTotalVirtual = 0;   ///< user address space (RLIMIT_AS when set)
    uint64_t ullAvailVirtual = 0;   ///< that space less the process's VmSize
};

/// The "kB" figures of /proc/meminfo that the status needs.
struct tagMemInfo {
    uint64_t ullMemTotal = 0;
    uint64_t ullMemAvailable = 0;
    uint64_t ullSwapTotal = 0;
    uint64_t ullSwapFree = 0;
    bool bHasMemAvailable = false;
};

/// Parses the text of /proc/meminfo (values in kB, returned in bytes).
/// False when MemTotal is missing. Without a MemAvailable line (very old
/// kernels) the available figure is MemFree + Buffers + Cached.
[[nodiscard]] bool ParseMemInfo(std::string_view text, tagMemInfo& info);

/// A cgroup memory limit and the usage charged against it, in bytes.
struct tagCgroupMemory {
    uint64_t ullLimit = 0;       ///< the tightest limit along the cgroup path
    uint64_t ullAvailable = 0;   ///< limit - (usage - inactive file cache), at that level
};

/// The memory limit of this process's cgroup (v2 "memory.max" or v1
/// "memory.limit_in_bytes", the tightest of the cgroup and its ancestors).
/// False when no limit is set or none can be read.
[[nodiscard]] bool QueryCgroupMemory(tagCgroupMemory& out);

/// Fresh memory status: /proc/meminfo, capped by the cgroup limit, and the
/// process's address space. False (status zeroed) when /proc/meminfo cannot
/// be read. Costs some hundred microseconds (several /proc and cgroup files).
[[nodiscard]] bool QueryMemoryStatus(tagMemoryStatus& status);

/// How old a memory status served from the cache may be (nanoseconds).
inline constexpr int64_t kMemoryStatusIntervalNs = 100'000'000;

/// A memory status read at most once per interval and served from its copy
/// in between (the failure of a read is kept as long as a figure would be).
/// Safe from any thread: one caller refreshes, and while it does the others
/// get the copy it replaces (the very first callers wait for it).
class MemoryStatusCache {
public:
    using QueryFn = bool (*)(tagMemoryStatus&);
    /// `query` makes a fresh reading (QueryMemoryStatus for the system).
    MemoryStatusCache(int64_t nIntervalNs, QueryFn query) noexcept : m_nIntervalNs(nIntervalNs), m_query(query) {}
    MemoryStatusCache(const MemoryStatusCache&) = delete;
    MemoryStatusCache& operator=(const MemoryStatusCache&) = delete;

    /// The status at monotonic time `nNowNs`: the copy when it was read less
    /// than the interval before, else a fresh reading. The query's result.
    [[nodiscard]] bool Get(tagMemoryStatus& status, int64_t nNowNs);

private:
    bool FreshAt(int64_t nNowNs) const noexcept;

    const int64_t m_nIntervalNs;
    const QueryFn m_query;
    std::mutex m_refresh;  ///< held by the one caller that reads afresh
    std::mutex m_copy;     ///< guards the fields below; a leaf, never held across a query
    tagMemoryStatus m_status;
    bool m_bOk = false;
    bool m_bValid = false;
    int64_t m_nStampNs = 0;
};

/// The process's memory status through one MemoryStatusCache over
/// QueryMemoryStatus and the monotonic clock: at most kMemoryStatusIntervalNs
/// old, a few tens of nanoseconds a call while the copy is fresh.
[[nodiscard]] bool QueryMemoryStatusCached(tagMemoryStatus& status);

/// The private memory of a process in bytes from the text of its
/// /proc/<pid>/status: RssAnon plus VmSwap (kB figures; a missing VmSwap
/// counts 0). False when RssAnon is missing.
[[nodiscard]] bool ParseProcessPrivateMemory(std::string_view statusText, uint64_t& bytes);
/// ParseProcessPrivateMemory of /proc/self/status; false (bytes 0) when it
/// cannot be read.
[[nodiscard]] bool QueryProcessPrivateMemory(uint64_t& bytes);

/// True when every byte of [p, p + n) lies in mapped memory with read
/// (and, when `bWritable`, write) permission, per /proc/self/maps. n = 0 is
/// true for any non-null p; null is false.
[[nodiscard]] bool IsAccessibleRange(const void* p, size_t n, bool bWritable);

/// True when a string of `elementSize`-byte characters starting at `p` is
/// readable up to its terminating zero or up to `maxCount` characters,
/// whichever comes first. Null is false.
[[nodiscard]] bool IsReadableString(const void* p, size_t elementSize, size_t maxCount);

/// Writes the text to standard error, unbuffered (the debug output).
void WriteDebugString(const char* text) noexcept;

}  // namespace Veltrane::QOV::Platform
