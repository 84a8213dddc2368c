#pragma once
// What both RPF fuzz targets share: the input goes to a file of its own (the
// readers open paths), and refusals log to nowhere through the registry.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace QovRpfFuzz {

inline void Initialize()
{
    ::setenv("XTRACESINK_LOG", "/dev/null", 0);
}

/// Writes the input to this process's scratch file and returns its path.
inline std::string WriteInput(const char* pszTarget, const uint8_t* data, size_t size)
{
    static const std::string path = [pszTarget] {
        const char* dir = std::getenv("TMPDIR");
        return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/" + pszTarget + "." +
               std::to_string(::getpid()) + ".in";
    }();
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size > 0)
            (void)std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    return path;
}

}  // namespace QovRpfFuzz
