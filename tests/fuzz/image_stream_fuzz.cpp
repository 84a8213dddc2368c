// libFuzzer target over the picture decoding of a memory stream.
//
// Input: one byte whose low three bits pick the extension (BMP, JPG, JPEG,
// GIF, ICO, EMF, WMF, PNG) and whose next two bits set the mipmap option and
// the colour key, then the bytes of the picture file. A result must be an
// RGBA record whose byte size matches its sides.

#include "Source/QOVgr/XgrImageLoad.h"

#include "drawing/XMemStream.h"
#include "tests/fuzz/rpf_fuzz_support.h"

#include <cstdlib>

using namespace Veltrane::QOV;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    QovRpfFuzz::Initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const char* const kExt[] = {"BMP", "JPG", "JPEG", "GIF", "ICO", "EMF", "WMF", "PNG"};
    if (size < 1)
        return 0;
    XMemStream stream;
    if (size > 1 && !stream.Write(data + 1, static_cast<uint32_t>(size - 1)))
        return 0;
    const bool bMipmap = (data[0] >> 3) & 1;
    const bool bKey = (data[0] >> 4) & 1;
    GR::tagXTexture* t =
        GR::XgrLoadTextureFromStream(stream, XString(kExt[data[0] & 7]), bMipmap, 1, 0x812F, bKey, 1.0f, 0.0f, 1.0f, 1.0f);
    if (t != nullptr) {
        if (t->m_nFormat != GR::kTextureRGBA || t->m_nWidth < 1 || t->m_nHeight < 1 || t->m_nWidth > 4096 ||
            t->m_nHeight > 4096 || static_cast<int64_t>(t->m_nByteSize) != int64_t{t->m_nWidth} * t->m_nHeight * 4)
            std::abort();
        GR::XgrDeleteTexture(t);
    }
    return 0;
}
