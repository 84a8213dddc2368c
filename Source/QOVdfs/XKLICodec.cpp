/*
 * Converts between the DXT blocks of a KLI tile and plain 4-byte pixels, and maps a DXT type to
 * its storage size and texture format. Decoding hands type 1 to the DXT1 codec and unpacks types 2
 * and 4 block by block through libsquish; encoding covers types 2 and 4 alone. No state is kept
 * between calls, and the caller supplies output buffers that are already large enough.
 */
#include "Source/QOVdfs/XKLICodec.h"

#include "Source/QOVgr/XTexture.h"
#include "drawing/XDXT1.h"

#include <squish.h>

#include <cstddef>
#include <cstring>

namespace Veltrane::QOV::IO {

namespace {

constexpr int kPixelBytes = 4;
constexpr int kBlockSide = 4;
constexpr int kBlockPixels = 16;
constexpr int kDxt35BlockBytes = 16;

// Byte offset of memory row `nRow` of a 4-byte-pixel picture.
size_t RowOffset(int nWidth, int nRow) noexcept
{
    // Widening before the multiplication keeps large offsets out of int range trouble: in a 64-bit
    // build, row 30000 of a picture 20000 pixels wide starts at byte 2,400,000,000.
    return static_cast<size_t>(nRow) * static_cast<size_t>(nWidth) * kPixelBytes;
}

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
    // Tested ahead of the DXT type, so DXT1 tiles are held to the same two layouts.
    if (nLayout != GR::kTextureRGBA && nLayout != GR::kTextureBGRA)
        return false;
    if (nDxtType == kKLIDxt1) {
        XDXT1DecompressImage(pBlocks, nWidth, nHeight, nLayout, pOut);
        return true;
    }
    if (nDxtType != kKLIDxt3 && nDxtType != kKLIDxt5)
        return false;
    // Block by block on the calling thread: libsquish's image functions run
    // an OpenMP team per call, which on a busy machine costs many times the
    // decoding itself. Block row 0 is the top of the picture.
    const int nRed = nLayout == GR::kTextureRGBA ? 0 : 2;
    // Red and blue trade places while green and alpha stay put: RGBA gives nRed 0 and nBlue 2,
    // BGRA gives 2 and 0.
    const int nBlue = 2 - nRed;
    const BYTE* pBlock = pBlocks;
    for (int by = 0; by < nHeight; by += kBlockSide) {
        // The pointer advances for partial edge blocks too: a 6 x 6 picture consumes 2 x 2 blocks,
        // 64 bytes.
        for (int bx = 0; bx < nWidth; bx += kBlockSide, pBlock += kDxt35BlockBytes) {
            BYTE rgba[kBlockPixels * kPixelBytes];
            squish::Decompress(rgba, pBlock, nDxtType);
            // The bounds drop the part of an edge block outside the picture; without them the
            // flipped row number below would turn negative.
            for (int py = 0; py < kBlockSide && by + py < nHeight; ++py) {
                // Flips the picture: at height 8, picture row 0 lands in memory row 7 and row 5 in
                // memory row 2.
                BYTE* pRow = pOut + RowOffset(nWidth, nHeight - 1 - (by + py));
                for (int px = 0; px < kBlockSide && bx + px < nWidth; ++px) {
                    const BYTE* s = &rgba[(py * kBlockSide + px) * kPixelBytes];
                    BYTE* d = pRow + static_cast<size_t>(bx + px) * kPixelBytes;
                    d[nRed] = s[0];
                    d[1] = s[1];
                    d[nBlue] = s[2];
                    d[3] = s[3];
                }
            }
        }
    }
    return true;
}

bool XKLIEncodeRGBA(const BYTE* pPixels, int nWidth, int nHeight, int nDxtType, BYTE* pBlocks) noexcept
{
    if (pPixels == nullptr || pBlocks == nullptr || nWidth < 1 || nHeight < 1)
        return false;
    if (nDxtType != kKLIDxt3 && nDxtType != kKLIDxt5)
        return false;
    // As libsquish's image compression does, pixels outside the picture are
    // masked out of their block.
    BYTE* pBlock = pBlocks;
    for (int by = 0; by < nHeight; by += kBlockSide) {
        for (int bx = 0; bx < nWidth; bx += kBlockSide, pBlock += kDxt35BlockBytes) {
            // Zero-filled so that pixels outside the picture have defined values.
            BYTE rgba[kBlockPixels * kPixelBytes] = {};
            int nMask = 0;
            for (int py = 0; py < kBlockSide; ++py)
                for (int px = 0; px < kBlockSide; ++px) {
                    if (by + py >= nHeight || bx + px >= nWidth)
                        continue;
                    const BYTE* s = pPixels + RowOffset(nWidth, nHeight - 1 - (by + py)) +
                                    static_cast<size_t>(bx + px) * kPixelBytes;
                    std::memcpy(&rgba[(py * kBlockSide + px) * kPixelBytes], s, kPixelBytes);
                    // The bit number equals the pixel's index in the block: px 2, py 1 sets bit 6.
                    // The last block of a 6 x 6 picture gets bits 0, 1, 4 and 5, mask 0x33.
                    nMask |= 1 << (py * kBlockSide + px);
                }
            squish::CompressMasked(rgba, nMask, pBlock, nDxtType);
        }
    }
    return true;
}

}  // namespace Veltrane::QOV::IO
