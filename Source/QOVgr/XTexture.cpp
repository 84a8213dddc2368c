#include "Source/QOVgr/XTexture.h"

#include "Source/QOVgr/XRenderTarget.h"
#include "drawing/XDXT1.h"
#include "foundation/XGlobal.h"
#include "foundation/XString.h"
#include "platform/PlatformGL.h"

#include <GL/glew.h>
#include <GL/glu.h>
#include <squish.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

namespace Veltrane::QOV::GR {
namespace {

constexpr const char* kLogFile = "XTexture";
// Upload failures are logged under the render target's member, the entry
// point callers know.
constexpr const char* kCreateFunction = "Veltrane::QOV::GR::XRenderTarget::CreateTexture";

constexpr int kRGBABytes = 4;
// Byte positions of R, G, B and A inside a source pixel; -1 means "none"
// (alpha then reads 255).
struct tagChannels {
    int nBytes;
    int r, g, b, a;
};

// How a source of each format is read for cutting; DXT sources are decoded
// to RGBA first.
bool ChannelsOf(int nFormat, tagChannels& ch) noexcept {
    switch (nFormat) {
    case kTextureGrey: ch = {1, 0, 0, 0, -1}; return true;
    case kTextureRGB: ch = {3, 0, 1, 2, -1}; return true;
    case kTextureBGR: ch = {3, 2, 1, 0, -1}; return true;
    case kTextureRGBA:
    case kTextureDXT1:
    case kTextureDXT3:
    case kTextureDXT5: ch = {4, 0, 1, 2, 3}; return true;
    case kTextureBGRA: ch = {4, 2, 1, 0, 3}; return true;
    case kTextureARGB: ch = {4, 1, 2, 3, 0}; return true;
    case kTextureABGR: ch = {4, 3, 2, 1, 0}; return true;
    default: return false;
    }
}

bool IsDXT(int nFormat) noexcept {
    return nFormat == kTextureDXT1 || nFormat == kTextureDXT3 || nFormat == kTextureDXT5;
}

int SquishFlags(int nFormat) noexcept {
    return nFormat == kTextureDXT3 ? squish::kDxt3 : squish::kDxt5;
}

// The bytes of a bottom-up RGBA copy of a DXT source; null when memory runs out.
std::unique_ptr<BYTE[]> DecodeDXT(const tagXTexture& src) {
    const size_t row = static_cast<size_t>(src.m_nWidth) * kRGBABytes;
    const size_t size = row * static_cast<size_t>(src.m_nHeight);
    std::unique_ptr<BYTE[]> out(new (std::nothrow) BYTE[size]);
    if (!out)
        return out;
    if (src.m_nFormat == kTextureDXT1) {
        XDXT1DecompressImage(src.m_pPixels, src.m_nWidth, src.m_nHeight, kTextureRGBA, out.get());
        return out;
    }
    // libsquish writes the first block row first, i.e. the top of the picture;
    // the cut reads bottom-up rows like every other source.
    std::unique_ptr<BYTE[]> topDown(new (std::nothrow) BYTE[size]);
    if (!topDown)
        return nullptr;
    squish::DecompressImage(topDown.get(), src.m_nWidth, src.m_nHeight, src.m_pPixels,
                            SquishFlags(src.m_nFormat));
    for (int y = 0; y < src.m_nHeight; ++y)
        std::memcpy(out.get() + row * static_cast<size_t>(src.m_nHeight - 1 - y),
                    topDown.get() + row * static_cast<size_t>(y), row);
    return out;
}

// How OpenGL takes the bytes of a format: transfer format and type.
struct tagTransfer {
    GLenum nFormat;
    GLenum nType;
};

bool TransferOf(int nFormat, tagTransfer& t) noexcept {
    // A packed 32-bit type reads its first component from the most significant
    // byte of a native word: on a little-endian machine A, R, G, B bytes are
    // BGRA in 8_8_8_8, and A, B, G, R bytes are RGBA.
    constexpr GLenum kPacked = std::endian::native == std::endian::little
                                   ? GL_UNSIGNED_INT_8_8_8_8
                                   : GL_UNSIGNED_INT_8_8_8_8_REV;
    switch (nFormat) {
    case kTextureGrey: t = {GL_RED, GL_UNSIGNED_BYTE}; return true;
    case kTextureRGB: t = {GL_RGB, GL_UNSIGNED_BYTE}; return true;
    case kTextureBGR: t = {GL_BGR_EXT, GL_UNSIGNED_BYTE}; return true;
    case kTextureRGBA: t = {GL_RGBA, GL_UNSIGNED_BYTE}; return true;
    case kTextureBGRA: t = {GL_BGRA_EXT, GL_UNSIGNED_BYTE}; return true;
    case kTextureARGB: t = {GL_BGRA_EXT, kPacked}; return true;
    case kTextureABGR: t = {GL_RGBA, kPacked}; return true;
    case kTextureDXT1: t = {GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0}; return true;
    case kTextureDXT3: t = {GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0}; return true;
    case kTextureDXT5: t = {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0}; return true;
    default: return false;
    }
}

void LogUploadFailure(const char* pszWhy, const tagXTexture& tex) {
    XString strMessage;
    strMessage.Format("texture %dx%d of format %d not uploaded: %s", tex.m_nWidth, tex.m_nHeight,
                      tex.m_nFormat, pszWhy);
    Xfn::WriteLog(Xfn::kLogFailure, kLogFile, __LINE__, kCreateFunction, strMessage);
}

// Records hold packed rows from their first byte; whatever unpack state the
// caller left is put back afterwards.
class XScopedPackedUnpack {
public:
    XScopedPackedUnpack() noexcept {
        for (size_t i = 0; i < kCount; ++i) {
            glGetIntegerv(kNames[i], &m_nSaved[i]);
            glPixelStorei(kNames[i], kValues[i]);
        }
    }
    ~XScopedPackedUnpack() {
        for (size_t i = 0; i < kCount; ++i)
            glPixelStorei(kNames[i], m_nSaved[i]);
    }
    XScopedPackedUnpack(const XScopedPackedUnpack&) = delete;
    XScopedPackedUnpack& operator=(const XScopedPackedUnpack&) = delete;

private:
    static constexpr size_t kCount = 5;
    static constexpr GLenum kNames[kCount] = {GL_UNPACK_ALIGNMENT, GL_UNPACK_ROW_LENGTH,
                                              GL_UNPACK_SKIP_ROWS, GL_UNPACK_SKIP_PIXELS,
                                              GL_UNPACK_SWAP_BYTES};
    static constexpr GLint kValues[kCount] = {1, 0, 0, 0, GL_FALSE};
    GLint m_nSaved[kCount] = {};
};

void DrainGLErrors() noexcept {
    // A bounded loop: a lost context keeps answering GL_CONTEXT_LOST.
    for (int i = 0; i < 32 && glGetError() != GL_NO_ERROR; ++i) {}
}

// Filters of the record; true when mipmaps are to be built.
bool ApplyFilters(const tagXTexture& tex) noexcept {
    if (tex.m_nFilterType == kTextureFilterLinear) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                        tex.m_bMipmap ? GL_LINEAR_MIPMAP_NEAREST : GL_LINEAR);
        return tex.m_bMipmap;
    }
    if (tex.m_nFilterType == kTextureFilterMipmapLinear) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
        return true;
    }
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    return false;
}

// Mipmaps below a compressed level 0. Where OpenGL cannot make them the
// texture falls back to plain linear filtering, so it is still complete.
void GenerateCompressedMipmaps(tagXTexture& tex) noexcept {
    bool bDone = false;
    if (glGenerateMipmap != nullptr) {
        glGenerateMipmap(GL_TEXTURE_2D);
        bDone = glGetError() == GL_NO_ERROR;
    } else if (glGenerateMipmapEXT != nullptr) {
        glGenerateMipmapEXT(GL_TEXTURE_2D);
        bDone = glGetError() == GL_NO_ERROR;
    }
    if (!bDone) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        tex.m_bMipmap = false;
    }
}

// Gives the record's pixels to the bound texture; false on an OpenGL error.
bool UploadImage(tagXTexture& tex, const tagTransfer& t, bool bMipmaps) noexcept {
    const XScopedPackedUnpack unpack;
    if (IsDXT(tex.m_nFormat)) {
        // GL wants exactly the bytes of the blocks (8 or 16 a block, one block
        // at least), which is what the storage size says.
        glCompressedTexImage2D(GL_TEXTURE_2D, 0, t.nFormat, tex.m_nWidth, tex.m_nHeight, 0,
                               XgrGetTextureStorageSize(tex.m_nFormat, tex.m_nWidth, tex.m_nHeight),
                               tex.m_pPixels);
        if (glGetError() != GL_NO_ERROR)
            return false;
        if (bMipmaps)
            GenerateCompressedMipmaps(tex);
        return true;
    }
    const GLint nInternal = XgrGetInternalFormat(tex.m_nFormat);
    if (bMipmaps) {
        if (gluBuild2DMipmaps(GL_TEXTURE_2D, nInternal, tex.m_nWidth, tex.m_nHeight, t.nFormat,
                              t.nType, tex.m_pPixels) != 0)
            return false;
    } else {
        glTexImage2D(GL_TEXTURE_2D, 0, nInternal, tex.m_nWidth, tex.m_nHeight, 0, t.nFormat, t.nType,
                     tex.m_pPixels);
    }
    return glGetError() == GL_NO_ERROR;
}

// Guards the context copy of every record: records are shared between
// threads (the manager's stale test reads what an upload writes). A leaf:
// nothing else is taken while it is held.
std::mutex& ContextCopyLock() noexcept {
    static auto* s_lock = new std::mutex;  // never destroyed: records may be freed at the process's end
    return *s_lock;
}

void DropContextCopy(tagXTexture& tex) noexcept {
    XRenderContext* pOld = nullptr;
    {
        std::scoped_lock lock(ContextCopyLock());
        pOld = std::exchange(tex.m_pContext, nullptr);
    }
    delete pOld;
}

// False when the record's name belongs to GL contexts that are all gone: a
// context built since may have given the same number to another texture. A
// record without a context copy was not uploaded through the render target
// and is taken to live in the current context.
bool NameIsLive(const tagXTexture& tex) {
    XRenderContext owner;
    if (!XgrGetTextureContext(&tex, owner))
        return true;
    return XRenderTarget::SharesObjectsWith(owner);
}

// The GL texture of an uploaded record goes when a context is current on this
// thread (else it is left to the context's end) and its share group lives;
// the record then has no name.
void DeleteTextureName(tagXTexture& tex) {
    if (!tex.m_bUploaded)
        return;
    if (Platform::GetCurrentGLContext() != nullptr && NameIsLive(tex)) {
        const GLuint nName = tex.m_dwTexture;
        glDeleteTextures(1, &nName);
    }
    tex.m_dwTexture = kNoTextureName;
    tex.m_bUploaded = false;
}

void FreeMemory(tagXTexture* pTexture) noexcept {
    DropContextCopy(*pTexture);
    delete[] pTexture->m_pPixels;
    delete pTexture;
}

}  // namespace

bool XgrIsTopRowFirst(int nFormat) noexcept {
    return IsDXT(nFormat);
}

tagXTextureRowEdges XgrGetTextureRowEdges(int nFormat, double dT0, double dT1) noexcept {
    if (XgrIsTopRowFirst(nFormat))
        return {dT1, dT0};
    return {dT0, dT1};
}

int XgrGetTextureStorageSize(int nFormat, int nWidth, int nHeight) noexcept {
    if (nWidth < 1 || nHeight < 1)
        return 0;
    int64_t nBytes = 0;
    if (nFormat == kTextureDXT1) {
        nBytes = XDXT1GetStorageSize(nWidth, nHeight);
    } else if (nFormat == kTextureDXT3 || nFormat == kTextureDXT5) {
        // libsquish's rule, without its int arithmetic overflowing first.
        nBytes = ((int64_t{nWidth} + 3) / 4) * ((int64_t{nHeight} + 3) / 4) * 16;
    } else {
        const int nBpp = XDXT1GetBytesPerPixel(nFormat);
        nBytes = int64_t{nWidth} * nHeight * nBpp;
    }
    return nBytes > 0 && nBytes <= INT32_MAX ? static_cast<int>(nBytes) : 0;
}

int XgrGetInternalFormat(int nFormat) noexcept {
    if (nFormat == 1)
        return 1;
    if (nFormat == 2 || nFormat == 3)
        return 3;
    if (nFormat >= 4 && nFormat <= 7)
        return 4;
    if (nFormat >= 8 && nFormat <= 13)
        return 2;
    if (nFormat >= 14 && nFormat <= 16)
        return 8;
    return 0;
}

tagXTexture* XgrCreateTexture(int nWidth, int nHeight, int nFormat, const BYTE* pPixels, int nByteSize,
                              bool bMipmap, int nFilterType, int nWrapMode, bool bColorKey,
                              float fKeyRed, float fKeyGreen, float fKeyBlue, float fKeyAlpha) {
    const int nNeeded = XgrGetTextureStorageSize(nFormat, nWidth, nHeight);
    if (nNeeded == 0 || (pPixels != nullptr && nByteSize < nNeeded))
        return nullptr;
    XTexturePtr pTexture(new (std::nothrow) tagXTexture);
    if (!pTexture)
        return nullptr;
    pTexture->m_pPixels = new (std::nothrow) BYTE[static_cast<size_t>(nNeeded)]();
    if (pTexture->m_pPixels == nullptr)
        return nullptr;
    if (pPixels != nullptr)
        std::memcpy(pTexture->m_pPixels, pPixels, static_cast<size_t>(nNeeded));
    pTexture->m_nWidth = nWidth;
    pTexture->m_nHeight = nHeight;
    pTexture->m_nByteSize = nNeeded;
    pTexture->m_nFormat = nFormat;
    pTexture->m_bMipmap = bMipmap;
    pTexture->m_nFilterType = nFilterType;
    pTexture->m_nWrapMode = nWrapMode;
    pTexture->m_bColorKey = bColorKey;
    pTexture->m_fKeyColor[0] = fKeyRed;
    pTexture->m_fKeyColor[1] = fKeyGreen;
    pTexture->m_fKeyColor[2] = fKeyBlue;
    pTexture->m_fKeyColor[3] = fKeyAlpha;
    return pTexture.release();
}

tagXTexture* XgrCreateSubTexture(const tagXTexture* pSource, int x0, int y0, int x1, int y1) {
    if (pSource == nullptr || x1 < x0 || y1 < y0)
        return nullptr;
    tagChannels ch{};
    const tagXTexture& src = *pSource;
    const int nSourceBytes = XgrGetTextureStorageSize(src.m_nFormat, src.m_nWidth, src.m_nHeight);
    if (src.m_pPixels == nullptr || !ChannelsOf(src.m_nFormat, ch) || nSourceBytes == 0 ||
        src.m_nByteSize < nSourceBytes)
        return nullptr;

    const int64_t nWidth = std::max<int64_t>(int64_t{x1} - x0, 1);
    const int64_t nHeight = std::max<int64_t>(int64_t{y1} - y0, 1);
    // Each side is below 2^33, so the first test keeps the product in range.
    if (nWidth > INT32_MAX / kRGBABytes || nHeight > INT32_MAX / kRGBABytes ||
        nWidth * nHeight * kRGBABytes > INT32_MAX)
        return nullptr;
    XTexturePtr pTexture(new (std::nothrow) tagXTexture);
    if (!pTexture)
        return nullptr;
    tagXTexture& dst = *pTexture;
    dst.m_nWidth = static_cast<int>(nWidth);
    dst.m_nHeight = static_cast<int>(nHeight);
    dst.m_nByteSize = static_cast<int>(nWidth * nHeight * kRGBABytes);
    dst.m_nFormat = kTextureRGBA;
    dst.m_pPixels = new (std::nothrow) BYTE[static_cast<size_t>(dst.m_nByteSize)]();
    if (dst.m_pPixels == nullptr)
        return nullptr;
    std::copy_n(src.m_fKeyColor, 4, dst.m_fKeyColor);
    dst.m_nWrapMode = src.m_nWrapMode;
    dst.m_nFilterType = src.m_nFilterType;

    std::unique_ptr<BYTE[]> decoded;
    const BYTE* pSrc = src.m_pPixels;
    if (IsDXT(src.m_nFormat)) {
        decoded = DecodeDXT(src);
        if (!decoded)
            return nullptr;
        pSrc = decoded.get();
    }

    // Only the part of the rectangle that lies on the source is copied; the
    // rest stays zero.
    const int64_t iBegin = std::max<int64_t>(0, -int64_t{x0});
    const int64_t iEnd = std::min<int64_t>(nWidth, int64_t{src.m_nWidth} - x0);
    const int64_t jBegin = std::max<int64_t>(0, -int64_t{y0});
    const int64_t jEnd = std::min<int64_t>(nHeight, int64_t{src.m_nHeight} - y0);
    const size_t nSrcRow = static_cast<size_t>(src.m_nWidth) * static_cast<size_t>(ch.nBytes);
    const size_t nDstRow = static_cast<size_t>(nWidth) * kRGBABytes;
    for (int64_t j = jBegin; j < jEnd; ++j) {
        // y counts from the top; both buffers are bottom-up.
        const BYTE* s = pSrc + nSrcRow * static_cast<size_t>(src.m_nHeight - 1 - (y0 + j)) +
                        static_cast<size_t>(x0 + iBegin) * static_cast<size_t>(ch.nBytes);
        BYTE* d = dst.m_pPixels + nDstRow * static_cast<size_t>(nHeight - 1 - j) +
                  static_cast<size_t>(iBegin) * kRGBABytes;
        for (int64_t i = iBegin; i < iEnd; ++i, s += ch.nBytes, d += kRGBABytes) {
            d[0] = s[ch.r];
            d[1] = s[ch.g];
            d[2] = s[ch.b];
            d[3] = ch.a < 0 ? 255 : s[ch.a];
        }
    }
    return pTexture.release();
}

bool XgrDeleteTexture(tagXTexture* pTexture) {
    if (pTexture == nullptr)
        return false;
    DeleteTextureName(*pTexture);
    FreeMemory(pTexture);
    return true;
}

bool XgrFreeTexture(tagXTexture* pTexture) {
    if (pTexture == nullptr)
        return false;
    FreeMemory(pTexture);
    return true;
}

bool XgrUploadTexture(tagXTexture* pTexture) {
    tagTransfer transfer{};
    if (pTexture == nullptr || pTexture->m_bUploaded || !TransferOf(pTexture->m_nFormat, transfer))
        return false;
    tagXTexture& tex = *pTexture;
    const int nNeeded = XgrGetTextureStorageSize(tex.m_nFormat, tex.m_nWidth, tex.m_nHeight);
    if (tex.m_pPixels == nullptr || nNeeded == 0 || tex.m_nByteSize < nNeeded) {
        LogUploadFailure("its pixel buffer is missing or smaller than the format needs", tex);
        return false;
    }
    if (Platform::GetCurrentGLContext() == nullptr) {
        LogUploadFailure("no GL context is current on this thread", tex);
        return false;
    }
    if (IsDXT(tex.m_nFormat) && glCompressedTexImage2D == nullptr) {
        LogUploadFailure("the GL loader has no compressed-texture entry point", tex);
        return false;
    }

    DrainGLErrors();
    GLuint nName = 0;
    glGenTextures(1, &nName);
    if (nName == 0 || glGetError() != GL_NO_ERROR) {
        LogUploadFailure("glGenTextures gave no name", tex);
        return false;
    }
    glBindTexture(GL_TEXTURE_2D, nName);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, tex.m_nWrapMode);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, tex.m_nWrapMode);
    // An unknown wrap value is refused by GL and leaves the default; not a reason to fail.
    DrainGLErrors();
    const bool bMipmaps = ApplyFilters(tex);
    if (!UploadImage(tex, transfer, bMipmaps)) {
        glDeleteTextures(1, &nName);
        LogUploadFailure("OpenGL refused the image", tex);
        return false;
    }

    tex.m_dwTexture = nName;
    delete[] tex.m_pPixels;
    tex.m_pPixels = nullptr;
    tex.m_bUploaded = true;
    DropContextCopy(tex);
    return true;
}

bool XgrReleaseTexture(tagXTexture* pTexture) {
    if (pTexture == nullptr)
        return false;
    DeleteTextureName(*pTexture);
    DropContextCopy(*pTexture);
    return true;
}

bool XgrSetTextureContext(tagXTexture* pTexture, const XRenderContext* pContext) {
    if (pTexture == nullptr)
        return false;
    XRenderContext* pCopy = nullptr;
    if (pContext != nullptr) {
        pCopy = new (std::nothrow) XRenderContext(*pContext);
        if (pCopy == nullptr) {
            DropContextCopy(*pTexture);
            return false;
        }
    }
    XRenderContext* pOld = nullptr;
    {
        std::scoped_lock lock(ContextCopyLock());
        pOld = std::exchange(pTexture->m_pContext, pCopy);
    }
    delete pOld;
    return true;
}

bool XgrGetTextureContext(const tagXTexture* pTexture, XRenderContext& out) {
    if (pTexture == nullptr)
        return false;
    std::scoped_lock lock(ContextCopyLock());
    if (pTexture->m_pContext == nullptr)
        return false;
    out = *pTexture->m_pContext;
    return true;
}

}  // namespace Veltrane::QOV::GR
