// libFuzzer target over the PNG path loader.
//
// Input: the bytes of a PNG file, written to a scratch file named ".png" and
// loaded by path. A result must be an RGBA record whose byte size matches
// its sides.

#include "Source/QOVgr/XgrImageLoad.h"

#include "tests/fuzz/rpf_fuzz_support.h"

#include <cstdio>
#include <cstdlib>

using namespace Veltrane::QOV;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    QovRpfFuzz::Initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The scratch file "<tmp>/image_png_fuzz.<pid>.in", renamed to end in ".png".
    const std::string in = QovRpfFuzz::WriteInput("image_png_fuzz", data, size);
    const std::string path = in + ".png";
    if (std::rename(in.c_str(), path.c_str()) != 0)
        return 0;
    GR::tagXTexture* t = GR::XgrLoadTexture(XString(path.c_str()), true);
    if (t != nullptr) {
        if (t->m_nFormat != GR::kTextureRGBA || t->m_nWidth < 1 || t->m_nHeight < 1 ||
            static_cast<int64_t>(t->m_nByteSize) != int64_t{t->m_nWidth} * t->m_nHeight * 4)
            std::abort();
        GR::XgrDeleteTexture(t);
    }
    return 0;
}
