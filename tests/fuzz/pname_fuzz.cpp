// Point-name files of any bytes, read from a temporary file and queried over
// a few tiles, levels and quarters (the first byte picks them).
#include "Source/QOVdfs/XPNameFile.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

using namespace Veltrane::QOV;
using namespace Veltrane::QOV::IO;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static const std::string path = "/tmp/pname_fuzz_" + std::to_string(::getpid()) + ".klp";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
    XPNameFile file(path.c_str(), 0);
    const int level = data[0] % 12;
    XArray<tagPName> names;
    for (int q = 0; q < 5; ++q)
        file.GetTileNames(level, (data[0] >> 3) % 4, (data[0] >> 5) % 8, q, names);
    file.GetTileNames(60, 0, 0, 0, names);
    return 0;
}
