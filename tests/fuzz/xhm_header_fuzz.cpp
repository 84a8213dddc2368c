// XDM raster header documents: the text applied to a three-band dataset (and,
// when that succeeds, the version check over the held text), then the same
// bytes as a header file through the size reader.

#include "raster/XDMBand.h"
#include "raster/XRSFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

using namespace Veltrane::QOV;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The document's own text; a NUL ends it as it would end the C string.
    const XString text(reinterpret_cast<const char*>(data), int(size));
    {
        RS::XRSFile ds;
        for (int i = 0; i < 3; ++i)
            ds.AddBand(new RS::XDMBand);
        XString message;
        if (ds.LoadHeaderText(text, &message))
            (void)ds.IsHeaderVersion("2");
    }
    static const std::string path = "/tmp/xhm_header_fuzz-" + std::to_string(::getpid()) + ".xhm";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
        int64_t total = 0;
        XString message;
        (void)RS::XRSFile::GetDataSizeFromHeader(path.c_str(), &total, &message);
    }
    return 0;
}
