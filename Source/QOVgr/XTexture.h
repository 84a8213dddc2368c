#pragma once
// tagXTexture: one picture on its way from the code that produces it (image
// loading, tile readers, render elements) to OpenGL. The render target uploads
// it on the render thread (XRenderTarget::CreateTexture, through
// XgrUploadTexture), after which the pixels are gone and only the texture name
// is left.
//
// Pixel rows are stored bottom-up: the first row in the buffer is the bottom
// row of the picture. DXT block streams (formats 14 to 16) hold their block
// rows from the top of the picture, as the DXT1 codec writes them.
//
// Texture options: every texture-making operation ends with the same eight
// arguments, in this order: mipmap, filter type, wrap mode, colour key, key
// red, green, blue, alpha.

#include "foundation/QOVDefs.h"

#include <cstdint>
#include <memory>

namespace Veltrane::QOV::GR {

class XRenderContext;

/// Pixel format codes (shared with the tile files and the data services).
inline constexpr int kTextureGrey = 1;   ///< 1 byte a pixel
inline constexpr int kTextureRGB = 2;    ///< R, G, B
inline constexpr int kTextureBGR = 3;    ///< B, G, R
inline constexpr int kTextureRGBA = 4;   ///< R, G, B, A
inline constexpr int kTextureBGRA = 5;   ///< B, G, R, A
inline constexpr int kTextureARGB = 6;   ///< A, R, G, B
inline constexpr int kTextureABGR = 7;   ///< A, B, G, R
inline constexpr int kTextureDXT1 = 14;  ///< 8 bytes a 4 x 4 block
inline constexpr int kTextureDXT3 = 15;  ///< 16 bytes a 4 x 4 block
inline constexpr int kTextureDXT5 = 16;  ///< 16 bytes a 4 x 4 block

/// Filter types: 1 linear (mipmapped when the mipmap flag is set), 2 linear
/// with linear mipmaps, any other value nearest.
inline constexpr int kTextureFilterLinear = 1;
inline constexpr int kTextureFilterMipmapLinear = 2;
inline constexpr int kTextureFilterNearest = 0;

/// The texture name of a record that has none.
inline constexpr uint32_t kNoTextureName = 0xFFFFFFFFu;
/// GL_CLAMP_TO_EDGE, the wrap mode of a record made without options.
inline constexpr int kTextureWrapClampToEdge = 0x812F;

/// A picture and, once uploaded, its OpenGL texture. A plain record: it owns
/// its pixel buffer (allocated with new[]) and its context copy (new); hold it
/// in an XTexturePtr, or free it with XgrDeleteTexture (or XgrFreeTexture once
/// the GL texture is gone), never with delete alone. The field order is shared with the modules that
/// fill records: append, never reorder.
struct tagXTexture {
    tagXTexture() = default;
    tagXTexture(const tagXTexture&) = delete;
    tagXTexture& operator=(const tagXTexture&) = delete;

    uint32_t m_dwTexture = kNoTextureName;  ///< OpenGL texture name
    bool m_bMipmap = false;                 ///< build mipmaps when uploading with filter type 1
    bool m_bColorKey = false;               ///< made with a transparent key colour
    float m_fKeyColor[4] = {0.0f, 0.0f, 0.0f, 1.0f};  ///< key colour R, G, B, A in 0..1
    bool m_bUploaded = false;               ///< the texture name is valid in OpenGL
    XRenderContext* m_pContext = nullptr;   ///< copy of the context current at upload; owned
    BYTE* m_pPixels = nullptr;              ///< the picture, bottom-up; owned; freed at upload
    int m_nWidth = 0;                       ///< pixels
    int m_nHeight = 0;                      ///< pixels
    int m_nByteSize = 0;                    ///< bytes of m_pPixels
    int m_nFormat = 0;                      ///< pixel format code
    int m_nWrapMode = kTextureWrapClampToEdge;  ///< GL wrap value for S and T
    int m_nFilterType = kTextureFilterLinear;
};

/// True for the formats whose first stored row is the top of the picture: the
/// DXT block streams (14 to 16). Every other format stores its bottom row first.
QOV_API bool XgrIsTopRowFirst(int nFormat) noexcept;

/// Texture t coordinates of the bottom (south) and top (north) edges of a
/// picture part, for drawing.
struct tagXTextureRowEdges {
    double dBottom;  ///< t at the part's bottom edge
    double dTop;     ///< t at the part's top edge
};
/// The t coordinates to put at the bottom and top edges of the part t0..t1 of
/// a texture of `nFormat`: t0 at the bottom and t1 at the top for rows stored
/// bottom row first, t1 at the bottom and t0 at the top where the first row is
/// the top (XgrIsTopRowFirst), so callers never flip for the format themselves.
QOV_API tagXTextureRowEdges XgrGetTextureRowEdges(int nFormat, double dT0, double dT1) noexcept;

/// Bytes a picture of `nFormat` and that size takes: width x height x bytes a
/// pixel for formats 1 to 7; XDXT1GetStorageSize for DXT1; libsquish's storage
/// requirement (16 bytes a block) for DXT3 and DXT5. 0 for any other format,
/// a side below 1, or a size beyond 31 bits.
QOV_API int XgrGetTextureStorageSize(int nFormat, int nWidth, int nHeight) noexcept;

/// OpenGL internal format (component count) of a pixel format code: 1 for 1;
/// 3 for 2 and 3; 4 for 4 to 7; 2 for 8 to 13; 8 for 14 to 16; 0 for any other code.
QOV_API int XgrGetInternalFormat(int nFormat) noexcept;

/// A new record of `nFormat` and that size with a copy of the first
/// XgrGetTextureStorageSize bytes of `pPixels` (a zeroed buffer when pPixels
/// is null), the texture options stored unchanged, no texture name.
/// @return null for an unknown format, a side below 1, a buffer smaller than
///         the format needs (nByteSize), or when memory runs out.
QOV_API tagXTexture* XgrCreateTexture(int nWidth, int nHeight, int nFormat, const BYTE* pPixels,
                                      int nByteSize, bool bMipmap = false,
                                      int nFilterType = kTextureFilterLinear,
                                      int nWrapMode = kTextureWrapClampToEdge, bool bColorKey = false,
                                      float fKeyRed = 0.0f, float fKeyGreen = 0.0f,
                                      float fKeyBlue = 0.0f, float fKeyAlpha = 1.0f);

/// A new RGBA (format 4) record of the rectangle x0..x1-1, y0..y1-1 of the
/// source, y counted from the top of the picture; an empty side counts as one
/// pixel, so (0, 0)-(0, 0) is the source's top-left pixel. Every source format
/// is read in its own byte order (grey gives R = G = B; formats without alpha
/// give 255); DXT sources are decoded first. Parts of the rectangle outside
/// the source stay transparent black. Key colour, wrap mode and filter type
/// come from the source; no mipmaps, no colour key, no texture name.
/// @return null for a null source, x1 < x0 or y1 < y0, a source without
///         pixels (already uploaded) or with fewer bytes than its format
///         needs, a target beyond 31 bits of bytes, or when memory runs out.
QOV_API tagXTexture* XgrCreateSubTexture(const tagXTexture* pSource, int x0, int y0, int x1,
                                         int y1);

/// Deletes the record's OpenGL texture when it is uploaded and a GL context is
/// current on the calling thread (name back to kNoTextureName, uploaded
/// false), then frees the context copy, the pixels and the record. Without a
/// current context no GL call is made. Nor is one for a record uploaded in a
/// context that is gone with its whole share group (its name may name
/// another texture now); such a record only frees its memory. False for null
/// (nothing happens).
QOV_API bool XgrDeleteTexture(tagXTexture* pTexture);

/// Frees the pixels, the context copy and the record without any OpenGL call,
/// for records whose texture was deleted on the render thread. False for null.
QOV_API bool XgrFreeTexture(tagXTexture* pTexture);

/// Uploads the record on the calling thread's current GL context: a new
/// texture name with the record's wrap mode and filter, its pixels given to
/// OpenGL (DXT formats as S3TC compressed images), the pixels freed, the
/// uploaded flag set and the context copy dropped (XRenderTarget::CreateTexture
/// then keeps a copy of the target's current context). A DXT record that asks
/// for mipmaps gets them generated from level 0, or plain linear filtering
/// where OpenGL cannot generate them. False, with the record and its pixels
/// unchanged, for null, a record already uploaded, a format OpenGL cannot take
/// (8 to 13, unknown codes), missing pixels or fewer bytes than the format
/// needs, no current GL context, or an OpenGL error; each failure but the
/// first three is logged.
[[nodiscard]] QOV_API bool XgrUploadTexture(tagXTexture* pTexture);

/// When uploaded: deletes the GL texture if a context is current on the
/// calling thread and the record's share group is alive, as XgrDeleteTexture
/// (name back to none, uploaded false). Always drops the context copy; keeps
/// the record and its pixels. False for null.
QOV_API bool XgrReleaseTexture(tagXTexture* pTexture);

/// Replaces the record's context copy with a copy of `pContext` (null: none),
/// under the lock that guards every record's copy, so that threads that test
/// a shared record (the texture manager) read it whole. Nothing for a null
/// record; false when memory runs out (the record then has no copy).
QOV_API bool XgrSetTextureContext(tagXTexture* pTexture, const XRenderContext* pContext);
/// A copy of the record's context copy, taken under the same lock; false
/// (out unchanged) for null or a record without one.
[[nodiscard]] QOV_API bool XgrGetTextureContext(const tagXTexture* pTexture, XRenderContext& out);

/// Frees a record with XgrDeleteTexture (so no GL call without a current
/// context); for sole owners of records.
struct XTextureDeleter {
    void operator()(tagXTexture* pTexture) const noexcept { XgrDeleteTexture(pTexture); }
};
/// A record owned alone: freed with XgrDeleteTexture when the pointer dies.
/// The record itself is unchanged; release() hands it on to an owner that
/// frees it by hand.
using XTexturePtr = std::unique_ptr<tagXTexture, XTextureDeleter>;

}  // namespace Veltrane::QOV::GR
