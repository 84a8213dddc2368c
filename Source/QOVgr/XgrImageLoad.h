#pragma once
// Image loading for textures: four functions that turn a picture into a new
// texture record (tagXTexture) for the render target to upload later. Every
// result holds 32 bits a pixel in the order R, G, B, A, rows bottom-up (the
// first row of the buffer is the bottom row of the picture), format 4, no
// texture name (kNoTextureName), not uploaded, the eight texture options
// stored unchanged. The caller owns it (XgrDeleteTexture).
//
// Pictures (BMP, JPG/JPEG, GIF, ICO, EMF, WMF) are drawn onto an empty black
// picture and converted: transparent GIF and ICO pixels come out black, and
// the alpha is 255 (or 0 for pixels of the key colour when the colour key is
// on). Their size is the pixel size at 96 dpi (metafiles: their frame); a
// side beyond 4096 becomes 4096, else with the mipmap option the nearest
// power of two (2 ^ floor(ln n / ln 2 + 0.5), ln 2 a float: 300 gives 256,
// 400 gives 512); a scaled picture takes the source pixel under each target
// pixel's centre. PNG files (local only) keep their size and their alpha;
// the colour key does not apply to them.
//
// Any thread; no locks, no OpenGL, no change of the process locale.
// Failures (unknown extension, unreadable or corrupt file, a result beyond
// INT32_MAX bytes) return null with a log line; nothing throws.

#include "Source/QOVgr/XTexture.h"
#include "foundation/QOVDefs.h"
#include "foundation/XString.h"
#include "platform/gdi/PlatformGdi.h"

#include <cstdint>

namespace Veltrane::QOV {
class XMemStream;
}

#include "drawing/XImageRecord.h"

namespace Veltrane::QOV::GR {

/// Largest side of a picture texture, pixels.
inline constexpr int kMaxPictureSide = 4096;
/// The chunk size handed to the remote read-whole hook.
inline constexpr int kRemoteReadChunk = 204800;

/// The size a picture side of n pixels is drawn at (n >= 1): the 4096 clamp,
/// then with bMipmap the power-of-two rule.
QOV_API int XgrPictureSide(int n, bool bMipmap) noexcept;

/// A texture from an image file. Local paths: BMP, JPG, JPEG, GIF, ICO, EMF,
/// WMF and PNG (extension compared in ASCII upper case); remote paths (those
/// starting with "trnq://"): the same without PNG, read whole through the
/// process record's remote read-whole hook (path, stream, error text, 204800,
/// 0, 0). Null for any other extension (nothing is opened) or a failure.
QOV_API tagXTexture* XgrLoadTexture(const XString& strPath, bool bMipmap = false,
                                    int nFilterType = kTextureFilterLinear,
                                    int nWrapMode = kTextureWrapClampToEdge, bool bColorKey = false,
                                    float fKeyRed = 0.0f, float fKeyGreen = 0.0f, float fKeyBlue = 0.0f,
                                    float fKeyAlpha = 1.0f);

/// A texture from the whole contents of a stream holding a picture file of
/// the extension's kind (BMP, JPG, JPEG, GIF, ICO, EMF, WMF; not PNG).
QOV_API tagXTexture* XgrLoadTextureFromStream(XMemStream& stream, const XString& strExt, bool bMipmap = false,
                                              int nFilterType = kTextureFilterLinear,
                                              int nWrapMode = kTextureWrapClampToEdge, bool bColorKey = false,
                                              float fKeyRed = 0.0f, float fKeyGreen = 0.0f,
                                              float fKeyBlue = 0.0f, float fKeyAlpha = 1.0f);

/// A 1:1 copy of a device-independent bitmap (1, 4, 8, 16, 24 or 32 bits,
/// RLE4/8, bit fields; bottom-up for a positive height): no clamp, no
/// power-of-two rounding. The header (with its masks and colour table) and
/// the bits are trusted to be as large as the header says. Null for a null
/// header or bits, or a header this reader does not take.
QOV_API tagXTexture* XgrCreateTextureFromDIB(const Platform::BITMAPINFO* pHeader, const void* pBits,
                                             bool bMipmap = false, int nFilterType = kTextureFilterLinear,
                                             int nWrapMode = kTextureWrapClampToEdge, bool bColorKey = false,
                                             float fKeyRed = 0.0f, float fKeyGreen = 0.0f,
                                             float fKeyBlue = 0.0f, float fKeyAlpha = 1.0f);

/// A 1:1 copy of a straight-alpha image of nWidth x nHeight pixels, bytes
/// B, G, R, A, top row first, nStride bytes a row (>= 4 x width), alpha
/// kept (the colour key, when on, gives 0 or 255 instead). Null for a null
/// pointer, a side below 1, a short stride or a result beyond INT32_MAX bytes.
QOV_API tagXTexture* XgrCreateTextureFromImagePixels(int nWidth, int nHeight, const BYTE* pBGRA, int nStride,
                                                     bool bMipmap = false, int nFilterType = kTextureFilterLinear,
                                                     int nWrapMode = kTextureWrapClampToEdge,
                                                     bool bColorKey = false, float fKeyRed = 0.0f,
                                                     float fKeyGreen = 0.0f, float fKeyBlue = 0.0f,
                                                     float fKeyAlpha = 1.0f);

/// The same for an image record of the anti-aliased replay. Null for null.
QOV_API tagXTexture* XgrCreateTextureFromImage(const XImageRecord* pImage, bool bMipmap = false,
                                               int nFilterType = kTextureFilterLinear,
                                               int nWrapMode = kTextureWrapClampToEdge, bool bColorKey = false,
                                               float fKeyRed = 0.0f, float fKeyGreen = 0.0f,
                                               float fKeyBlue = 0.0f, float fKeyAlpha = 1.0f);

}  // namespace Veltrane::QOV::GR
