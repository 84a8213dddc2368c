/*
 * Answers questions about the process and the machine from /proc, the cgroup files and system
 * calls, and does basic work on folders and paths. For memory, whole text files are read and
 * searched by key, the machine's figures are lowered to the cgroup limits, and a cache lets one
 * thread refresh the result while others take the previous copy. The pointer checks read the
 * process's own memory map and follow adjoining regions from the address asked about, so their
 * answer is a snapshot that a later unmapping can outdate.
 */
#include "platform/PlatformSystem.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <vector>

namespace Veltrane::QOV::Platform {

namespace {

constexpr uint64_t kKiB = 1024;
// Limits at or above this mean "no limit": cgroup v1 reports the largest
// page-aligned signed 64-bit value, v2 the word "max".
constexpr uint64_t kNoCgroupLimit = uint64_t{1} << 60;
// The user half of the x86-64 address space with 4-level page tables.
constexpr uint64_t kUserAddressSpace = uint64_t{1} << 47;

/// Reads a whole (usually /proc or /sys) file; false when it cannot be opened.
bool ReadWholeFile(const std::string& path, std::string& out)
{
    out.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char buffer[4096];
    for (;;) {
        // Files under /proc commonly report a size of 0, so the end is found by reading until
        // nothing comes back rather than from fstat.
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // close may overwrite errno, and the caller should see why the read failed.
            const int saved = errno;
            ::close(fd);
            errno = saved;
            return false;
        }
        if (n == 0) {
            break;
        }
        out.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

/// Calls `fn(line)` for each line of `text`.
template <class Fn>
void ForEachLine(std::string_view text, Fn&& fn)
{
    // The callback returns true to go on and false to stop. A final newline adds no empty line:
    // "a\nb\n" gives "a" and "b".
    while (!text.empty()) {
        const size_t eol = text.find('\n');
        const std::string_view line = text.substr(0, eol);
        if (!fn(line)) {
            return;
        }
        if (eol == std::string_view::npos) {
            return;
        }
        text.remove_prefix(eol + 1);
    }
}

std::string_view TrimSpaces(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
        s.remove_suffix(1);
    }
    return s;
}

bool ParseUnsigned(std::string_view s, uint64_t& value)
{
    s = TrimSpaces(s);
    const char* first = s.data();
    const char* last = s.data() + s.size();
    // Parsing stops at the first character that is not a digit, so trailing text is accepted,
    // while "max", an empty string or a number too large for 64 bits gives false and leaves the
    // value as it was.
    const auto result = std::from_chars(first, last, value);
    return result.ec == std::errc() && result.ptr != first;
}

/// Value of "key value [unit]" or "key: value [unit]" lines.
bool FindKeyedValue(std::string_view text, std::string_view key, uint64_t& value)
{
    bool found = false;
    ForEachLine(text, [&](std::string_view line) {
        if (line.size() <= key.size() || line.compare(0, key.size(), key) != 0) {
            return true;
        }
        const char next = line[key.size()];
        // The character after the key must be a separator, or a longer key beginning with the same
        // letters would match.
        if (next != ':' && next != ' ' && next != '\t') {
            return true;
        }
        // For "MemTotal:   16 kB" the colon is skipped, trimming leaves "16 kB", and the cut at
        // the space leaves "16". The unit is dropped, so callers must scale the number themselves.
        std::string_view rest = TrimSpaces(line.substr(key.size() + (next == ':' ? 1 : 0)));
        const size_t space = rest.find(' ');
        found = ParseUnsigned(rest.substr(0, space), value);
        // The first line with the key ends the search even when its number does not parse; the
        // result is then false.
        return false;
    });
    return found;
}

/// Reads one number from a cgroup file; "max" and absurdly large values mean
/// no limit (false).
bool ReadCgroupNumber(const std::string& path, uint64_t& value)
{
    std::string text;
    if (!ReadWholeFile(path, text)) {
        return false;
    }
    std::string_view first = text;
    first = TrimSpaces(first.substr(0, first.find('\n')));
    return ParseUnsigned(first, value);
}

/// Undoes the octal escapes (\040 and the like) of /proc/self/mountinfo.
std::string UnescapeMountField(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        // A first digit of at most 3 keeps the value within one byte. "\040" gives 0 * 64 + 4 * 8
        // + 0 = 32, a space; a backslash without three such digits is copied unchanged.
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' &&
            s[i + 2] >= '0' && s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
            out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::vector<std::string_view> SplitFields(std::string_view line, char sep)
{
    std::vector<std::string_view> fields;
    size_t start = 0;
    for (;;) {
        const size_t pos = line.find(sep, start);
        // Adjacent separators give empty fields, and an empty line gives one empty field. The
        // fields are views into the line, so its text must outlive them.
        fields.push_back(line.substr(start, pos == std::string_view::npos ? pos : pos - start));
        if (pos == std::string_view::npos) {
            return fields;
        }
        start = pos + 1;
    }
}

// Compares whole items, so a controller whose name merely contains the token does not match.
bool HasToken(std::string_view list, std::string_view token)
{
    for (std::string_view item : SplitFields(list, ',')) {
        if (item == token) {
            return true;
        }
    }
    return false;
}

/// The folder of this process's cgroup below the mount of the hierarchy
/// (v2 when `bV2`, else the v1 memory controller), and that mount point.
bool FindCgroupFolder(bool bV2, std::string& folder, std::string& mountPoint)
{
    std::string cgroups;
    std::string mounts;
    if (!ReadWholeFile("/proc/self/cgroup", cgroups) || !ReadWholeFile("/proc/self/mountinfo", mounts)) {
        return false;
    }
    std::string cgroupPath;
    bool found = false;
    ForEachLine(cgroups, [&](std::string_view line) {
        // "hierarchy-id:controllers:path"; the path may itself hold ':'.
        const size_t a = line.find(':');
        // With no first colon, b becomes npos as well, so the one test below covers both missing
        // colons.
        const size_t b = a == std::string_view::npos ? a : line.find(':', a + 1);
        if (b == std::string_view::npos) {
            return true;
        }
        const std::string_view id = line.substr(0, a);
        const std::string_view controllers = line.substr(a + 1, b - a - 1);
        // The v2 entry has the form "0::/path", with an empty controller list; a v1 entry names
        // its controllers, as in "5:memory:/path".
        const bool match = bV2 ? (id == "0" && controllers.empty()) : HasToken(controllers, "memory");
        if (match) {
            cgroupPath = std::string(line.substr(b + 1));
            found = true;
            return false;
        }
        return true;
    });
    if (!found) {
        return false;
    }
    found = false;
    ForEachLine(mounts, [&](std::string_view line) {
        // "id parent major:minor root mount-point options [optional...] - type source super-options"
        const size_t dash = line.find(" - ");
        if (dash == std::string_view::npos) {
            return true;
        }
        const std::vector<std::string_view> head = SplitFields(line.substr(0, dash), ' ');
        const std::vector<std::string_view> tail = SplitFields(line.substr(dash + 3), ' ');
        if (head.size() < 5 || tail.size() < 3) {
            return true;
        }
        // A v1 mount names its controllers among the super-options, so the file system type alone
        // does not tell which hierarchy it is.
        const bool match = bV2 ? tail[0] == "cgroup2" : (tail[0] == "cgroup" && HasToken(tail[2], "memory"));
        if (!match) {
            return true;
        }
        const std::string root = UnescapeMountField(head[3]);
        mountPoint = UnescapeMountField(head[4]);
        std::string relative = cgroupPath;
        // The mount may show only a subtree. With root "/pod" and cgroup path "/pod/job", "/job"
        // remains and is appended to the mount point.
        if (root != "/" && relative.compare(0, root.size(), root) == 0) {
            relative.erase(0, root.size());
        } else if (root != "/") {
            relative.clear();  // our cgroup lies outside what this mount shows
        }
        folder = mountPoint + relative;
        // A cgroup path of "/" would leave a trailing slash; without it the folder equals the
        // mount point, which is where the upward walk ends.
        while (folder.size() > mountPoint.size() && folder.back() == '/') {
            folder.pop_back();
        }
        found = true;
        // The first matching mount is taken; later ones are not looked at.
        return false;
    });
    return found;
}

/// Tightest limit from `folder` up to `mountPoint`, with what is left of it.
bool ScanCgroupLimits(bool bV2, std::string folder, const std::string& mountPoint, tagCgroupMemory& out)
{
    const char* limitName = bV2 ? "/memory.max" : "/memory.limit_in_bytes";
    const char* usageName = bV2 ? "/memory.current" : "/memory.usage_in_bytes";
    const char* inactiveKey = bV2 ? "inactive_file" : "total_inactive_file";
    bool any = false;
    // A limit set on a parent cgroup binds its children too, so each level up to and including the
    // mount point is examined.
    for (;;) {
        uint64_t limit = 0;
        // "max" already fails to parse; the comparison drops the huge number v1 uses for the same
        // meaning. A level without a limit is passed over, and the walk goes on to its parent.
        if (ReadCgroupNumber(folder + limitName, limit) && limit < kNoCgroupLimit) {
            // Both figures stay 0 when their files cannot be read, so an unknown usage counts as
            // nothing used.
            uint64_t usage = 0;
            uint64_t inactive = 0;
            std::string stat;
            (void)ReadCgroupNumber(folder + usageName, usage);
            if (ReadWholeFile(folder + "/memory.stat", stat)) {
                (void)FindKeyedValue(stat, inactiveKey, inactive);
            }
            // Inactive file pages are reclaimable, as MemAvailable counts them.
            const uint64_t used = usage > inactive ? usage - inactive : 0;
            // With a limit of 1000, a usage of 700 and 200 inactive, used is 500 and available is
            // 500. Usage at or over the limit gives 0 instead of wrapping around.
            const uint64_t available = limit > used ? limit - used : 0;
            if (!any || limit < out.ullLimit) {
                out.ullLimit = limit;
            }
            // Kept apart from the limit because the level with the least room need not be the one
            // with the smallest limit: 1000 with 900 used leaves 100, while a child's 500 with 50
            // used leaves 450.
            if (!any || available < out.ullAvailable) {
                out.ullAvailable = available;
            }
            any = true;
        }
        if (folder.size() <= mountPoint.size()) {
            break;
        }
        const size_t slash = folder.rfind('/');
        // Never climbs above the mount point: below "/sys/fs/cgroup", "/sys/fs/cgroup/a/b" becomes
        // "/sys/fs/cgroup/a", then the mount point itself, which is scanned last.
        if (slash == std::string::npos || slash < mountPoint.size()) {
            folder = mountPoint;
        } else {
            folder.erase(slash);
        }
    }
    return any;
}

// One mapping of the address space; end is the first address after it.
struct tagMapRegion {
    uintptr_t start;
    uintptr_t end;
    bool bReadable;
    bool bWritable;
};

bool ReadMapRegions(std::vector<tagMapRegion>& regions)
{
    std::string text;
    if (!ReadWholeFile("/proc/self/maps", text)) {
        return false;
    }
    ForEachLine(text, [&](std::string_view line) {
        // "start-end perms offset dev inode path"
        const size_t dash = line.find('-');
        const size_t space = line.find(' ');
        // Ensures that the dash lies within the address range and that both permission characters
        // read below exist.
        if (dash == std::string_view::npos || space == std::string_view::npos || dash > space ||
            line.size() < space + 3) {
            return true;
        }
        uintptr_t start = 0;
        uintptr_t end = 0;
        const char* s = line.data();
        // The addresses are hexadecimal without a prefix. A line that does not parse is skipped
        // and does not fail the whole read.
        if (std::from_chars(s, s + dash, start, 16).ec != std::errc() ||
            std::from_chars(s + dash + 1, s + space, end, 16).ec != std::errc()) {
            return true;
        }
        regions.push_back({start, end, line[space + 1] == 'r', line[space + 2] == 'w'});
        return true;
    });
    return true;
}

/// End of the accessible run of regions that covers `address`, or 0.
uintptr_t AccessibleEnd(const std::vector<tagMapRegion>& regions, uintptr_t address, bool bWritable)
{
    uintptr_t cur = address;
    bool covered = false;
    // Relies on the regions being in ascending order, as the kernel lists them. For 0x1000-0x2000
    // followed by 0x2000-0x3000, address 0x1800 moves to 0x2000 and then 0x3000. A gap or a region
    // without the needed permission ends the run; if that happens before the address itself is
    // covered, the result is 0.
    for (const tagMapRegion& r : regions) {
        if (r.end <= cur) {
            continue;
        }
        if (r.start > cur || !r.bReadable || (bWritable && !r.bWritable)) {
            break;
        }
        cur = r.end;
        covered = true;
    }
    return covered ? cur : 0;
}

// Reads bytes that the maps say are readable; not instrumented, because a
// probe of a caller's string may run past the object the sanitizer knows.
__attribute__((no_sanitize("address", "undefined"))) bool IsZeroElement(uintptr_t address, size_t elementSize)
{
    // volatile makes the compiler carry out the reads byte by byte, so an element needs no
    // particular alignment.
    const volatile unsigned char* p = reinterpret_cast<const volatile unsigned char*>(address);
    for (size_t i = 0; i < elementSize; ++i) {
        if (p[i] != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool GetExecutablePath(std::string& out)
{
    out.clear();
    std::vector<char> buffer(PATH_MAX);
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) {
        return false;
    }
    // readlink adds no terminator and cuts a long result without an error, so a completely filled
    // buffer is treated as too long.
    if (static_cast<size_t>(n) >= buffer.size()) {
        errno = ENAMETOOLONG;
        return false;
    }
    out.assign(buffer.data(), static_cast<size_t>(n));
    return true;
}

bool MakeDirectoryPath(const char* path)
{
    if (path == nullptr) {
        errno = EINVAL;
        return false;
    }
    const std::string full(path);
    if (full.size() >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return false;
    }
    // Only what precedes the last "/" is made: "a/b/c" creates "a" and "a/b", while "a/b/c/"
    // creates "c" too. A bare name needs no folder and succeeds at once.
    const size_t last = full.rfind('/');
    if (last == std::string::npos) {
        return true;
    }
    for (size_t pos = full.find('/', 1); pos != std::string::npos && pos <= last; pos = full.find('/', pos + 1)) {
        if (full[pos - 1] == '/') {
            continue;  // doubled separator: the folder was made one step earlier
        }
        const std::string folder = full.substr(0, pos);
        if (::mkdir(folder.c_str(), 0777) == 0) {
            continue;
        }
        // mkdir can fail for a folder that is already there, and not only with EEXIST, so stat
        // decides. The first error is kept because stat may replace it. stat follows links, so a
        // link to a folder is accepted.
        const int saved = errno;
        struct stat st {};
        if (::stat(folder.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) {
                continue;
            }
            errno = ENOTDIR;
            return false;
        }
        errno = saved;
        return false;
    }
    return true;
}

bool RemoveDirectory(const char* path)
{
    if (path == nullptr) {
        errno = EINVAL;
        return false;
    }
    return ::rmdir(path) == 0;
}

bool PathExists(const char* path) noexcept
{
    if (path == nullptr) {
        errno = EINVAL;
        return false;
    }
    // access checks with the real user id, not the effective one, which matters in a process where
    // the two differ.
    return ::access(path, F_OK) == 0;
}

bool PathWritable(const char* path) noexcept
{
    if (path == nullptr) {
        errno = EINVAL;
        return false;
    }
    return ::access(path, W_OK) == 0;
}

bool GetCurrentFolder(std::string& out)
{
    out.clear();
    std::vector<char> buffer(PATH_MAX);
    if (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        return false;
    }
    out.assign(buffer.data());
    return true;
}

void* GetLoadedModule(const char* name)
{
    const char* target = (name == nullptr || name[0] == '\0') ? nullptr : name;
    // RTLD_NOLOAD finds only what is already in the process, and a null target means the main
    // program. As the reference is returned below, the handle stays valid only while something
    // else keeps the module loaded.
    void* handle = ::dlopen(target, RTLD_LAZY | RTLD_NOLOAD);
    if (handle != nullptr) {
        // RTLD_NOLOAD still counts a reference; give it back so that the
        // handle is a look-up only, as the caller expects.
        ::dlclose(handle);
    }
    return handle;
}

bool ParseMemInfo(std::string_view text, tagMemInfo& info)
{
    info = tagMemInfo{};
    uint64_t total = 0;
    // MemTotal is the one line that must be present; the others refine the result when they exist.
    if (!FindKeyedValue(text, "MemTotal", total)) {
        return false;
    }
    info.ullMemTotal = total * kKiB;
    uint64_t value = 0;
    if (FindKeyedValue(text, "MemAvailable", value)) {
        info.ullMemAvailable = value * kKiB;
        info.bHasMemAvailable = true;
    } else {
        // Without a MemAvailable line, free memory plus buffers and page cache serves as an
        // estimate; a missing part adds 0.
        uint64_t memFree = 0;
        uint64_t buffers = 0;
        uint64_t cached = 0;
        (void)FindKeyedValue(text, "MemFree", memFree);
        (void)FindKeyedValue(text, "Buffers", buffers);
        (void)FindKeyedValue(text, "Cached", cached);
        info.ullMemAvailable = (memFree + buffers + cached) * kKiB;
    }
    // Keeps available at or below the total, so that differences between the two cannot wrap
    // around.
    info.ullMemAvailable = std::min(info.ullMemAvailable, info.ullMemTotal);
    if (FindKeyedValue(text, "SwapTotal", value)) {
        info.ullSwapTotal = value * kKiB;
    }
    if (FindKeyedValue(text, "SwapFree", value)) {
        info.ullSwapFree = std::min(value * kKiB, info.ullSwapTotal);
    }
    return true;
}

bool ParseProcessPrivateMemory(std::string_view statusText, uint64_t& bytes)
{
    bytes = 0;
    uint64_t anon = 0;
    if (!FindKeyedValue(statusText, "RssAnon", anon)) {
        return false;
    }
    uint64_t swap = 0;
    (void)FindKeyedValue(statusText, "VmSwap", swap);
    // The lines are in KiB: 2048 resident and 512 swapped out give 2560 * 1024 = 2621440 bytes. A
    // missing VmSwap line counts as 0, whereas a missing RssAnon line fails the call.
    bytes = (anon + swap) * kKiB;
    return true;
}

bool QueryProcessPrivateMemory(uint64_t& bytes)
{
    std::string text;
    if (!ReadWholeFile("/proc/self/status", text)) {
        bytes = 0;
        return false;
    }
    return ParseProcessPrivateMemory(text, bytes);
}

bool QueryCgroupMemory(tagCgroupMemory& out)
{
    out = tagCgroupMemory{};
    // v2 goes first. v1 is tried when v2 has no folder or sets no limit, as on systems that mount
    // both. A scan that finds no limit writes nothing to out, so the second attempt starts clean.
    for (const bool bV2 : {true, false}) {
        std::string folder;
        std::string mountPoint;
        if (FindCgroupFolder(bV2, folder, mountPoint) && ScanCgroupLimits(bV2, folder, mountPoint, out)) {
            return true;
        }
    }
    return false;
}

bool QueryMemoryStatus(tagMemoryStatus& status)
{
    status = tagMemoryStatus{};
    std::string text;
    tagMemInfo info;
    if (!ReadWholeFile("/proc/meminfo", text) || !ParseMemInfo(text, info)) {
        return false;
    }
    uint64_t total = info.ullMemTotal;
    uint64_t avail = info.ullMemAvailable;
    tagCgroupMemory cgroup;
    // Inside a limited cgroup the process cannot use the whole machine, so the smaller figure wins
    // on each side; without a limit the machine's figures stand.
    if (QueryCgroupMemory(cgroup)) {
        total = std::min(total, cgroup.ullLimit);
        avail = std::min(avail, cgroup.ullAvailable);
    }
    avail = std::min(avail, total);
    status.ullTotalPhys = total;
    status.ullAvailPhys = avail;
    // Adding half the total rounds to the nearest percent: a total of 1000 with 333 available
    // gives (66700 + 500) / 1000 = 67. A total of 0 would divide by zero and yields 0 instead.
    status.dwMemoryLoad = total == 0 ? 0 : static_cast<uint32_t>(((total - avail) * 100 + total / 2) / total);
    // The page file figures are physical memory plus swap, not swap alone. The physical part is
    // already lowered to the cgroup, while the swap part is the machine's.
    status.ullTotalPageFile = total + info.ullSwapTotal;
    status.ullAvailPageFile = avail + info.ullSwapFree;

    uint64_t space = kUserAddressSpace;
    struct rlimit limit {};
    // An address space limit set on the process replaces the full range when it is smaller.
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        space = std::min<uint64_t>(space, limit.rlim_cur);
    }
    // Stays 0 if the status file or its VmSize line is missing, and the whole space then counts as
    // available.
    uint64_t vmSize = 0;
    if (ReadWholeFile("/proc/self/status", text)) {
        (void)FindKeyedValue(text, "VmSize", vmSize);
    }
    vmSize *= kKiB;
    status.ullTotalVirtual = space;
    status.ullAvailVirtual = space > vmSize ? space - vmSize : 0;
    return true;
}

// The caller must hold m_copy, as both uses in Get do. With a stamp of 50 and an interval of 100,
// time 149 is fresh and time 150 is not.
bool MemoryStatusCache::FreshAt(int64_t nNowNs) const noexcept
{
    // A copy stamped after nNowNs (another caller's later reading) is fresh too.
    return m_bValid && nNowNs - m_nStampNs < m_nIntervalNs;
}

// m_copy guards the stored result and is held only for short copies; m_refresh admits one reader
// at a time. The order is m_refresh before m_copy, and m_copy is never held while waiting for
// m_refresh; reversing that could deadlock.
bool MemoryStatusCache::Get(tagMemoryStatus& status, int64_t nNowNs)
{
    {
        const std::lock_guard<std::mutex> lock(m_copy);
        if (FreshAt(nNowNs)) {
            status = m_status;
            return m_bOk;
        }
    }
    std::unique_lock<std::mutex> refresh(m_refresh, std::try_to_lock);
    if (!refresh.owns_lock()) {
        {
            // Another caller is reading: the copy it replaces serves meanwhile.
            const std::lock_guard<std::mutex> lock(m_copy);
            if (m_bValid) {
                status = m_status;
                return m_bOk;
            }
        }
        // There is no earlier copy to hand out, so this caller waits for the first reading and
        // then looks again, which usually spares a second query.
        refresh.lock();
        const std::lock_guard<std::mutex> lock(m_copy);
        if (FreshAt(nNowNs)) {
            status = m_status;
            return m_bOk;
        }
    }
    tagMemoryStatus read;
    // Runs with m_refresh held but m_copy free, so a slow query does not stop others from taking
    // the old copy.
    const bool ok = m_query(read);
    const std::lock_guard<std::mutex> lock(m_copy);
    m_status = read;
    // A failure is stored like a success, so callers get it back until the interval has passed and
    // the query is not repeated on each call.
    m_bOk = ok;
    m_bValid = true;
    // The stamp is the time the caller passed in, taken before the query, so the time spent
    // querying counts towards the copy's age.
    m_nStampNs = nNowNs;
    status = read;
    return ok;
}

bool QueryMemoryStatusCached(tagMemoryStatus& status)
{
    // One cache for all callers; the language makes the first initialisation of a local static
    // thread-safe.
    static MemoryStatusCache s_cache(kMemoryStatusIntervalNs, &QueryMemoryStatus);
    // The steady clock does not jump when the system time is set, which would stretch or cut the
    // interval.
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    return s_cache.Get(status, now);
}

bool IsAccessibleRange(const void* p, size_t n, bool bWritable)
{
    if (p == nullptr) {
        return false;
    }
    // An empty range is accepted at any address but null, without reading the map.
    if (n == 0) {
        return true;
    }
    const uintptr_t start = reinterpret_cast<uintptr_t>(p);
    // Tests the last byte, start + n - 1, so a range ending exactly at the top of the address
    // space is allowed and one that would wrap is refused.
    if (n - 1 > UINTPTR_MAX - start) {
        return false;
    }
    std::vector<tagMapRegion> regions;
    if (!ReadMapRegions(regions)) {
        return false;
    }
    const uintptr_t end = AccessibleEnd(regions, start, bWritable);
    // A run may span several regions, so a block crossing from one mapping into the next still
    // passes if both allow the access.
    return end != 0 && end - start >= n;
}

bool IsReadableString(const void* p, size_t elementSize, size_t maxCount)
{
    if (p == nullptr || elementSize == 0) {
        return false;
    }
    if (maxCount == 0) {
        return true;
    }
    std::vector<tagMapRegion> regions;
    if (!ReadMapRegions(regions)) {
        return false;
    }
    uintptr_t cur = reinterpret_cast<uintptr_t>(p);
    // Worked out once for the whole string, so the map is not read again for each element.
    const uintptr_t limit = AccessibleEnd(regions, cur, false);
    for (size_t count = 0; count < maxCount; ++count, cur += elementSize) {
        // The entire element must fit before it is read: with 2-byte elements and 1 byte left the
        // answer is false. Testing cur > limit first keeps the subtraction from wrapping.
        if (limit == 0 || cur > limit || limit - cur < elementSize) {
            return false;
        }
        if (IsZeroElement(cur, elementSize)) {
            return true;
        }
    }
    // maxCount elements were readable without a terminator among them, which counts as success.
    return true;
}

void WriteDebugString(const char* text) noexcept
{
    if (text == nullptr) {
        return;
    }
    size_t left = std::strlen(text);
    while (left > 0) {
        // write may take only part of the text, so the pointer and the count advance by what was
        // accepted. Apart from an interruption, an error drops the rest silently, as there is no
        // result to report it through.
        const ssize_t n = ::write(STDERR_FILENO, text, left);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        text += n;
        left -= static_cast<size_t>(n);
    }
}

}  // namespace Veltrane::QOV::Platform
