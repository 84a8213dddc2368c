// libFuzzer target over the readers of the kernel's status texts: any bytes
// as /proc/self/status and as /proc/meminfo. A refusal leaves the figures 0;
// an accepted private-memory figure is a whole number of KiB.

#include "platform/PlatformSystem.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace Veltrane::QOV::Platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    uint64_t bytes = 1;
    if (ParseProcessPrivateMemory(text, bytes)) {
        if (bytes % 1024 != 0) std::abort();
    } else if (bytes != 0) {
        std::abort();
    }
    tagMemInfo info;
    if (ParseMemInfo(text, info) && info.ullMemAvailable > info.ullMemTotal) std::abort();
    return 0;
}
