#pragma once
// What the process holds, read from /proc/self: the mappings of a file, its
// threads, its open descriptors. Tests compare the counts before and after.

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace QovTest {

/// The number of mappings of the file whose path ends in `fileName`.
inline int MappedCount(const std::string& fileName)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    int n = 0;
    while (std::getline(maps, line))
        if (line.size() >= fileName.size() &&
            line.compare(line.size() - fileName.size(), fileName.size(), fileName) == 0)
            ++n;
    return n;
}

namespace Detail {
inline int CountEntries(const char* folder)
{
    int n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec))
        ++n;
    return n;
}
}  // namespace Detail

/// The number of threads of the process.
inline int ThreadCount() { return Detail::CountEntries("/proc/self/task"); }

/// The number of descriptors the process has open.
inline int CountOpenDescriptors() { return Detail::CountEntries("/proc/self/fd"); }

}  // namespace QovTest
