#include "Source/QOVdfs/XKLICodec.h"

#include "Source/QOVgr/XTexture.h"
#include "drawing/XDXT1.h"

#include <squish.h>

#include <cstddef>
#include <utility>

namespace Veltrane::QOV::IO {

namespace {

constexpr int kPixelBytes = 4;

}  // namespace

bool XKLIIsDxtType(int nDxtType) noexcept
{
    return nDxtType == kKLIDxt1 || nDxtType == kKLIDxt3 || nDxtType == kKLIDxt5;
}

int XKLIGetStorageSize(int nWidth, int nHeight, int nDxtType) noexcept
{
    switch (nDxtType) {
    case kKLIDxt1: return GR::XgrGetTextureStorageSize(GR::kTextureDXT1, nWidth, nHeight);
    case kKLIDxt3: return GR::XgrGetTextureStorageSize(GR::kTextureDXT3, nWidth, nHeight);
    case kKLIDxt5: return GR::XgrGetTextureStorageSize(GR::kTextureDXT5, nWidth, nHeight);
    default: return 0;
    }
}

int XKLIFormatOfDxtType(int nDxtType) noexcept
{
    switch (nDxtType) {
    case kKLIDxt1: return GR::kTextureDXT1;
    case kKLIDxt3: return GR::kTextureDXT3;
    case kKLIDxt5: return GR::kTextureDXT5;
    default: return 0;
    }
}

bool XKLIDecodeBlocks(const BYTE* pBlocks, int nWidth, int nHeight, int nDxtType, int nLayout,
                      BYTE* pOut) noexcept
{
    if (pBlocks == nullptr || pOut == nullptr || nWidth < 1 || nHeight < 1)
        return false;
    if (nLayout != GR::kTextureRGBA && nLayout != GR::kTextureBGRA)
        return false;
    if (nDxtType == kKLIDxt1) {
        XDXT1DecompressImage(pBlocks, nWidth, nHeight, nLayout, pOut);
        return true;
    }
    if (nDxtType != kKLIDxt3 && nDxtType != kKLIDxt5)
        return false;
    // libsquish walks its rows from the top of the picture: start it at the
    // last (top) memory row and step backwards.
    const ptrdiff_t nRow = static_cast<ptrdiff_t>(nWidth) * kPixelBytes;
    BYTE* pTop = pOut + nRow * (nHeight - 1);
    squish::DecompressImage(pTop, nWidth, nHeight, static_cast<int>(-nRow), pBlocks, nDxtType);
    if (nLayout == GR::kTextureBGRA) {
        const size_t nBytes = static_cast<size_t>(nRow) * static_cast<size_t>(nHeight);
        for (size_t i = 0; i < nBytes; i += kPixelBytes)
            std::swap(pOut[i], pOut[i + 2]);
    }
    return true;
}

bool XKLIEncodeRGBA(const BYTE* pPixels, int nWidth, int nHeight, int nDxtType, BYTE* pBlocks) noexcept
{
    if (pPixels == nullptr || pBlocks == nullptr || nWidth < 1 || nHeight < 1)
        return false;
    if (nDxtType != kKLIDxt3 && nDxtType != kKLIDxt5)
        return false;
    const ptrdiff_t nRow = static_cast<ptrdiff_t>(nWidth) * kPixelBytes;
    const BYTE* pTop = pPixels + nRow * (nHeight - 1);
    squish::CompressImage(pTop, nWidth, nHeight, static_cast<int>(-nRow), pBlocks, nDxtType);
    return true;
}

}  // namespace Veltrane::QOV::IO
