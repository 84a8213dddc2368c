/*
 * Gives a tile source default answers, so that a derived class overrides just what it supports,
 * and builds two services on top of its virtual methods. IsTileOrAncestorExist repeats IsTileExist
 * up the tile pyramid. ReadTileRGBA calls ReadTile and brings the result to 4-byte pixels by
 * adopting, decoding or rearranging it, so a class that implements ReadTile gets it without
 * further work.
 */
#include "Source/QOVdfs/XKLIProviderBase.h"

#include "Source/QOVdfs/XKLICodec.h"
#include "Source/QOVgr/XTexture.h"

#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace Veltrane::QOV::DFS {

namespace {

constexpr int kPixelBytes = 4;

// Source byte of R, G, B and A in a pixel of formats 1 to 7 (-1: none; grey
// repeats byte 0), and the pixel's bytes.
struct tagChannels {
    int nBytes;
    int r, g, b, a;
};

// RGBA and BGRA are absent because ReadTileRGBA hands them over without conversion. On false, ch
// is left as it was.
bool ChannelsOf(int nFormat, tagChannels& ch) noexcept
{
    switch (nFormat) {
    case GR::kTextureGrey: ch = {1, 0, 0, 0, -1}; return true;
    case GR::kTextureRGB: ch = {3, 0, 1, 2, -1}; return true;
    case GR::kTextureBGR: ch = {3, 2, 1, 0, -1}; return true;
    case GR::kTextureARGB: ch = {4, 1, 2, 3, 0}; return true;
    case GR::kTextureABGR: ch = {4, 3, 2, 1, 0}; return true;
    default: return false;
    }
}

void ConvertToRGBA(const BYTE* pSrc, size_t nPixels, const tagChannels& ch, BYTE* pDst) noexcept
{
    for (size_t i = 0; i < nPixels; ++i, pSrc += ch.nBytes, pDst += kPixelBytes) {
        pDst[0] = pSrc[ch.r];
        pDst[1] = pSrc[ch.g];
        pDst[2] = pSrc[ch.b];
        // A source without alpha becomes opaque: BGR bytes 10, 20, 30 turn into 30, 20, 10, 255.
        pDst[3] = ch.a >= 0 ? pSrc[ch.a] : 0xFF;
    }
}

// 0 means not block-compressed, and ReadTileRGBA uses it to choose between decoding and channel
// conversion.
int DxtTypeOfFormat(int nFormat) noexcept
{
    switch (nFormat) {
    case GR::kTextureDXT1: return IO::kKLIDxt1;
    case GR::kTextureDXT3: return IO::kKLIDxt3;
    case GR::kTextureDXT5: return IO::kKLIDxt5;
    default: return 0;
    }
}

}  // namespace

XKLIProviderBase::XKLIProviderBase() : m_bCacheEnabled(false) {}

XKLIProviderBase::~XKLIProviderBase() = default;

void XKLIProviderBase::Release() { delete this; }

eProviderType XKLIProviderBase::GetProviderType() { return eProviderBase; }

IO::XKLILevelSet* XKLIProviderBase::GetLevelSet() { return nullptr; }

XString XKLIProviderBase::GetName() { return "Unknown XKLIProvider"; }

XString XKLIProviderBase::GetInfoText() { return ""; }

bool XKLIProviderBase::IsTileExist(int, int, int) { return true; }

bool XKLIProviderBase::IsTileOrAncestorExist(int nLevel, int nRow, int nCol)
{
    // Halving row and column gives the parent: (3, 5, 6) leads to (2, 2, 3), (1, 1, 1) and (0, 0,
    // 0).
    for (; nLevel >= 0; --nLevel, nRow /= 2, nCol /= 2)
        if (IsTileExist(nLevel, nRow, nCol))
            return true;
    return false;
}

bool XKLIProviderBase::ReadTile(int, int, int, GR::tagXTexture*) { return false; }

bool XKLIProviderBase::ReadTileRGBA(int nLevel, int nRow, int nCol, IO::XKLIReadBuffer* pBuffer)
{
    if (pBuffer == nullptr)
        return false;
    const GR::XTexturePtr pTile(new (std::nothrow) GR::tagXTexture);
    if (pTile == nullptr || !ReadTile(nLevel, nRow, nCol, pTile.get()))
        return false;
    const int nWidth = pTile->m_nWidth;
    const int nHeight = pTile->m_nHeight;
    const int nFormat = pTile->m_nFormat;
    // The tile must hold as many bytes as its format needs: a short buffer
    // would be read past its end, an empty one has nothing to give.
    const int nNeed = GR::XgrGetTextureStorageSize(nFormat, nWidth, nHeight);
    // Computed in 64 bits because 32768 x 16384 pixels already need 2^31 bytes, one more than the
    // int32_t size field can take.
    const int64_t n = int64_t{nWidth} * nHeight * kPixelBytes;
    BYTE* pPixels = pTile->m_pPixels;
    // These tests run while the texture still owns its pixels, so a refusal here leaves nothing to
    // hand back.
    if (pPixels == nullptr || nNeed <= 0 || pTile->m_nByteSize < nNeed || n > std::numeric_limits<int32_t>::max())
        return false;
    // Clearing the pointer prevents a double free: from here on the block belongs either to the
    // buffer or to the local owner below.
    pTile->m_pPixels = nullptr;  // taken over below; the record itself goes on return
    const int32_t nBytes = static_cast<int32_t>(n);

    // BGRA keeps its blue-first byte order, so type 0 alone does not tell a reader which channel
    // comes first.
    if (nFormat == GR::kTextureRGBA || nFormat == GR::kTextureBGRA) {
        pBuffer->Adopt(pPixels, nBytes);
        pBuffer->m_nType = 0;
    } else {
        // Frees the source block on every way out of this branch, including the two early returns.
        const std::unique_ptr<BYTE[]> owned(pPixels);
        tagChannels ch{};
        const int nDxtType = DxtTypeOfFormat(nFormat);
        if (nDxtType == 0 && !ChannelsOf(nFormat, ch))
            return false;
        if (!pBuffer->Reserve(nBytes))
            return false;
        if (nDxtType != 0) {
            IO::XKLIDecodeBlocks(pPixels, nWidth, nHeight, nDxtType, GR::kTextureRGBA, pBuffer->m_pData);
            pBuffer->m_nType = nDxtType;
        } else {
            ConvertToRGBA(pPixels, static_cast<size_t>(nWidth) * static_cast<size_t>(nHeight), ch,
                          pBuffer->m_pData);
            pBuffer->m_nType = 0;
        }
    }
    // Set last, for both branches, so these fields describe a tile that was delivered in full.
    pBuffer->m_nWidth = nWidth;
    pBuffer->m_nHeight = nHeight;
    pBuffer->m_nSize = nBytes;
    return true;
}

unsigned char* XKLIProviderBase::ReadTileDecoded(int, int, int, int*, int*) { return nullptr; }

bool XKLIProviderBase::ReadTileRaw(int, int, int, IO::XKLIReadBuffer*) { return false; }

}  // namespace Veltrane::QOV::DFS
