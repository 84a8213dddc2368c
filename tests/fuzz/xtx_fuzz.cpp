// libFuzzer target over the .xtx tile cache file reader.
//
// Input: the bytes of a cache file. A file the reader accepts is written
// back and read again, and must come back the same.

#include "Source/QOVdfs/XTextureCacher.h"

#include "Source/QOVgr/XTexture.h"
#include "tests/fuzz/rpf_fuzz_support.h"

#include <cstdlib>
#include <cstring>

using namespace Veltrane::QOV;
using namespace Veltrane::QOV::DFS;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    QovRpfFuzz::Initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = QovRpfFuzz::WriteInput("xtx_fuzz", data, size);
    GR::tagXTexture* t = new GR::tagXTexture;
    if (XtxReadFile(path.c_str(), t) && t->m_nFormat >= GR::kTextureDXT1) {
        const std::string again = path + ".again.xtx";
        if (XtxWriteFile("", again.c_str(), *t)) {
            GR::tagXTexture* u = new GR::tagXTexture;
            if (!XtxReadFile(again.c_str(), u) || u->m_nByteSize != t->m_nByteSize ||
                std::memcmp(u->m_pPixels, t->m_pPixels, static_cast<size_t>(t->m_nByteSize)) != 0)
                std::abort();
            GR::XgrFreeTexture(u);
        }
    }
    GR::XgrFreeTexture(t);
    return 0;
}
