// Log writer: appends one line per record to a plain text file.
//
// The file is $XTRACESINK_LOG when set, else XTraceSink.log in $TMPDIR (or /tmp).
// A line is: UTC time, level, source file:line, function, message, separated by
// tabs; line ends inside the texts are escaped so a record never splits.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

// The caller's string type holds one pointer to NUL-terminated characters.
struct tagCallerString {
    const char* psz;
};

const char* Text(const void* p)
{
    const auto* s = static_cast<const tagCallerString*>(p);
    return (s && s->psz) ? s->psz : "";
}

void AppendEscaped(std::string& out, const char* text)
{
    for (const char* c = text; *c; ++c) {
        switch (*c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\\': out += "\\\\"; break;
        default: out += *c; break;
        }
    }
}

std::string LogPath()
{
    if (const char* p = std::getenv("XTRACESINK_LOG"); p && *p)
        return p;
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = (tmp && *tmp) ? tmp : "/tmp";
    if (dir.back() != '/')
        dir += '/';
    return dir + "XTraceSink.log";
}

std::mutex g_mutex;
int g_fd = -1;

bool WriteAll(int fd, const std::string& line)
{
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Builds the line; may throw std::bad_alloc, which the export turns into false.
bool WriteRecord(int* pLevel, void* pFile, int* pLine, void* pFunction, void* pMessage)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm utc{};
    gmtime_r(&now.tv_sec, &utc);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  now.tv_nsec / 1000000L);

    std::string line = stamp;
    line += '\t';
    line += std::to_string(pLevel ? *pLevel : 0);
    line += '\t';
    AppendEscaped(line, Text(pFile));
    line += ':';
    line += std::to_string(pLine ? *pLine : 0);
    line += '\t';
    AppendEscaped(line, Text(pFunction));
    line += '\t';
    AppendEscaped(line, Text(pMessage));
    line += '\n';

    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_fd < 0)
        g_fd = ::open(LogPath().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    return g_fd >= 0 && WriteAll(g_fd, line);
}

// A host that unloads the writer without "__Destory" must not leave the file open.
__attribute__((destructor)) void CloseOnUnload()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_fd >= 0) {
        ::close(g_fd);
        g_fd = -1;
    }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) bool __Log(int* pLevel, void* pFile, int* pLine,
                                                             void* pFunction, void* pMessage)
{
    try {
        return WriteRecord(pLevel, pFile, pLine, pFunction, pMessage);
    } catch (...) {
        return false;  // nothing crosses the C boundary
    }
}

#ifndef XTRACESINK_WITHOUT_DESTROY
extern "C" __attribute__((visibility("default"))) void __Destory()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_fd >= 0) {
        ::close(g_fd);
        g_fd = -1;
    }
}
#endif
