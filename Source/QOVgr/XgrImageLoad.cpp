/*
 * Turns a picture file, a stream, a bitmap or raw pixels into a new texture record owned by the
 * caller. File and stream input is first filtered by extension, then LoadPictureBytes picks the
 * decoder from the leading bytes; a local PNG takes its own path and is never resized. Decoded
 * pictures meet in RenderPicture, which samples them to the target size, flips the rows and swaps
 * the colour order, while JPEGs at their own size and metafiles fill the record directly. The
 * options travel by const reference in one tagOptions, and no state is kept between calls. Records
 * are held by a smart pointer until the final release.
 */
#include "Source/QOVgr/XgrImageLoad.h"

#include "Source/QOVgr/XgrImageDecodeImpl.h"
#include "drawing/XMemStream.h"
#include "foundation/XGlobal.h"
#include "foundation/XfnSystem.h"

#include "platform/gdi/PlatformGdiMetafile.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace Veltrane::QOV::GR {
namespace {

using ImageDecode::tagPicture;

constexpr const char* kLogFile = "XgrImageLoad";
constexpr const char* kLoadFunction = "Veltrane::QOV::GR::XgrLoadTexture";
constexpr const char* kStreamFunction = "Veltrane::QOV::GR::XgrLoadTextureFromStream";
constexpr const char* kRemotePrefix = "trnq://";
constexpr uint32_t kPlaceableWmfKey = 0x9AC6CDD7u;
constexpr uint32_t kEmfSignature = 0x464D4520u;  // " EMF"
constexpr uint32_t kEmrHeader = 1;

// A null string is logged as empty text, because a null must not reach the %s of Format. The line
// recorded is the one in this helper, so the function name and the reason are what tell entries
// apart.
void Log(const char* pszFunction, const char* pszWhy, const XString& strWhat)
{
    XString msg;
    msg.Format("%s: %s", strWhat.c_str() != nullptr ? strWhat.c_str() : "", pszWhy);
    Xfn::WriteLog(Xfn::kLogFailure, kLogFile, __LINE__, pszFunction, msg);
}

// The texture options of one call. The public functions fill it by position, so the field order
// must match the order in their initialiser lists; swapping the two ints would still compile. fKey
// is red, green, blue, alpha, and the alpha is stored in the record but never compared with a
// pixel.
struct tagOptions {
    bool bMipmap;
    int nFilterType;
    int nWrapMode;
    bool bColorKey;
    float fKey[4];
};

// A key component as the byte it matches: x 255, truncated toward zero, low 8 bits.
BYTE KeyByte(float f) noexcept
{
    const double v = static_cast<double>(f) * 255.0;
    // Written as a negated test so that NaN also gives 0, since converting NaN or a value outside
    // the int32_t range to an integer is undefined. Inside the range values wrap rather than
    // clamp: 0.5 gives 127.5 and so 127, 1.0 gives 255, 2.0 gives 510 and so 254.
    if (!(v > -2147483648.0 && v < 2147483648.0))
        return 0;
    return static_cast<BYTE>(static_cast<int32_t>(v) & 0xFF);
}

// An RGBA record of that size with the options, its pixels not yet filled.
// The fields of an RGBA record of that size with the options.
void FillRecord(tagXTexture& rec, int32_t nWidth, int32_t nHeight, const tagOptions& o) noexcept
{
    rec.m_nWidth = nWidth;
    rec.m_nHeight = nHeight;
    // PictureBytes never passes INT32_MAX, so the cast loses nothing; a size it refuses would be
    // stored as 0 bytes. The caller must have checked the size and must set m_pPixels itself.
    rec.m_nByteSize = static_cast<int>(ImageDecode::PictureBytes(nWidth, nHeight));
    rec.m_nFormat = kTextureRGBA;
    rec.m_bMipmap = o.bMipmap;
    rec.m_nFilterType = o.nFilterType;
    rec.m_nWrapMode = o.nWrapMode;
    rec.m_bColorKey = o.bColorKey;
    for (int i = 0; i < 4; ++i)
        rec.m_fKeyColor[i] = o.fKey[i];
}

// An RGBA record of that size with the options, its pixels not yet filled.
XTexturePtr NewRecord(int64_t nWidth, int64_t nHeight, const tagOptions& o, const char* pszFunction)
{
    // The sides come in as 64-bit values and are checked here before anything is allocated or
    // narrowed to int32_t. For 4096 x 4096 the result is 67108864 bytes.
    const int64_t nBytes = ImageDecode::PictureBytes(nWidth, nHeight);
    if (nBytes == 0) {
        Log(pszFunction, "result beyond 2 GiB or empty", XString());
        return nullptr;
    }
    XTexturePtr rec(new (std::nothrow) tagXTexture);
    if (!rec)
        return nullptr;
    // The block is not zeroed, so every caller has to write all pixels before it releases the
    // record. It comes from new[], the same kind of block the PNG path hands over.
    rec->m_pPixels = new (std::nothrow) BYTE[static_cast<size_t>(nBytes)];
    if (rec->m_pPixels == nullptr)
        return nullptr;
    FillRecord(*rec, static_cast<int32_t>(nWidth), static_cast<int32_t>(nHeight), o);
    return rec;
}

// Converts one B, G, R, x pixel of the drawn picture to R, G, B, A: alpha 0
// for the key colour, else 255 (bKeepAlpha: the fourth byte).
class XPixelConverter {
public:
    XPixelConverter(const tagOptions& o, bool bKeepAlpha) noexcept
        : m_bKey(o.bColorKey), m_bKeep(bKeepAlpha),
          m_key{KeyByte(o.fKey[0]), KeyByte(o.fKey[1]), KeyByte(o.fKey[2])}
    {
    }
    void operator()(const BYTE* s, BYTE* d) const noexcept
    {
        d[0] = s[2];
        d[1] = s[1];
        d[2] = s[0];
        // The key takes precedence over bKeepAlpha: with the key on, the source alpha is lost and
        // the result is only 0 or 255. The match is exact on all three colour bytes, with m_key in
        // R, G, B order against a source in B, G, R order.
        if (m_bKey)
            d[3] = (s[2] == m_key[0] && s[1] == m_key[1] && s[0] == m_key[2]) ? 0 : 255;
        else
            d[3] = m_bKeep ? s[3] : 255;
    }
    /// n pixels in a row; the common case (no key, opaque) without a test per pixel.
    void Row(const BYTE* s, BYTE* d, int n) const noexcept
    {
        // The slower loop covers both cases where the fourth byte depends on the pixel; the fast
        // one below must stay equal to operator() with both flags off.
        if (m_bKey || m_bKeep) {
            for (int i = 0; i < n; ++i, s += 4, d += 4)
                (*this)(s, d);
            return;
        }
        for (int i = 0; i < n; ++i, s += 4, d += 4) {
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
            d[3] = 255;
        }
    }

private:
    bool m_bKey;
    bool m_bKeep;
    BYTE m_key[3];
};

// Draws the picture at nWidth x nHeight into a new record: each target pixel
// takes the source pixel under its centre; rows go bottom-up.
tagXTexture* RenderPicture(const tagPicture& pic, int nWidth, int nHeight, const tagOptions& o, bool bKeepAlpha,
                           const char* pszFunction)
{
    XTexturePtr rec = NewRecord(nWidth, nHeight, o, pszFunction);
    if (!rec)
        return nullptr;
    const XPixelConverter convert(o, bKeepAlpha);
    const size_t nSrcStride = static_cast<size_t>(pic.nWidth) * 4;
    const bool bSameWidth = nWidth == pic.nWidth;
    // Source columns are the same for each row, so they are worked out once; the table stays empty
    // when the widths match and Row copies straight across.
    std::vector<int32_t> cols(bSameWidth ? 0 : static_cast<size_t>(nWidth));
    // The centre of target pixel i is (i + 0.5) * source / target, doubled to stay in integers.
    // From 300 to 256 columns, i = 0 gives 300 / 512 = 0 and i = 255 gives 153300 / 512 = 299, so
    // the index never reaches the source width. The 64-bit product avoids overflow.
    for (size_t i = 0; i < cols.size(); ++i)
        cols[i] = static_cast<int32_t>((2 * static_cast<int64_t>(i) + 1) * pic.nWidth / (2 * static_cast<int64_t>(nWidth)));
    for (int j = 0; j < nHeight; ++j) {
        // The same rule for rows; with equal heights it gives back j exactly, so no separate case
        // is needed.
        const int64_t sy = (2 * static_cast<int64_t>(j) + 1) * pic.nHeight / (2 * static_cast<int64_t>(nHeight));
        const BYTE* s = pic.pPixels.get() + nSrcStride * sy;
        // The source is top-down and the record bottom-up, so target row 0 goes to the last row of
        // the buffer.
        BYTE* d = rec->m_pPixels + static_cast<size_t>(nHeight - 1 - j) * nWidth * 4;
        if (bSameWidth)
            convert.Row(s, d, nWidth);
        else
            for (int i = 0; i < nWidth; ++i, d += 4)
                convert(s + 4 * static_cast<size_t>(cols[i]), d);
    }
    return rec.release();
}

// The two sides are sized independently, so clamping or rounding can change the proportions: 300 x
// 400 with mipmaps becomes 256 x 512. Alpha from the decoder is dropped and pixels are opaque
// unless the key matches.
tagXTexture* RenderPictureSized(const tagPicture& pic, const tagOptions& o, const char* pszFunction)
{
    return RenderPicture(pic, XgrPictureSide(pic.nWidth, o.bMipmap), XgrPictureSide(pic.nHeight, o.bMipmap), o,
                         false, pszFunction);
}

char AsciiUpper(char c) noexcept { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The extension after the last '.', upper-cased in ASCII (no locale).
XString UpperExt(const XString& strExt)
{
    XString s = strExt;
    std::string t(s.c_str() != nullptr ? s.c_str() : "");
    for (char& c : t)
        c = AsciiUpper(c);
    return XString(t.c_str());
}

// Expects an upper-cased extension without its dot. PNG is left out on purpose of the list's
// users: the local loader tests for it separately, and the stream loader does not take it. This
// only admits a name; it does not choose the decoder.
bool IsPictureExt(const XString& ext)
{
    static constexpr const char* kList[] = {"BMP", "JPG", "JPEG", "GIF", "ICO", "EMF", "WMF"};
    for (const char* e : kList)
        if (ext == e)
            return true;
    return false;
}

// Builds the value byte by byte as little-endian, so it works at any alignment and on any host.
// The caller must have checked that four bytes are there.
uint32_t U32(const BYTE* p) noexcept
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// Plays the metafile at its frame size (clamped, rounded) on a black 32-bit DIB.
tagXTexture* RenderMetafile(Platform::HENHMETAFILE hMeta, const tagOptions& o, const char* pszFunction)
{
    using namespace Platform;
    double wPx = 0.0;
    double hPx = 0.0;
    // The negated comparison also rejects NaN. The lower limit of 0.5 makes lround give at least
    // 1, and the upper one keeps the rounded value inside an int before the cast below.
    if (!GetEnhMetaFileFrameSize(hMeta, &wPx, &hPx) || !(wPx >= 0.5 && hPx >= 0.5) || wPx > 1e9 || hPx > 1e9) {
        Log(pszFunction, "metafile without a usable frame", XString());
        return nullptr;
    }
    const int w = XgrPictureSide(static_cast<int>(std::lround(wPx)), o.bMipmap);
    const int h = XgrPictureSide(static_cast<int>(std::lround(hPx)), o.bMipmap);
    XTexturePtr rec = NewRecord(w, h, o, pszFunction);
    if (!rec)
        return nullptr;
    HDC hdc = CreateCompatibleDC(nullptr);
    if (hdc == nullptr)
        return nullptr;
    BITMAPINFO bmi{};
    bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bmi.bmiHeader.biWidth = w;
    // A positive height makes the bitmap bottom-up, the same row order as the record, and 32-bit
    // rows have no padding. That is why the copy below is one straight loop without a flip.
    bmi.bmiHeader.biHeight = h;
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 32;
    bmi.bmiHeader.biCompression = BI_RGB;
    void* pBits = nullptr;
    HBITMAP hbm = CreateDIBSection(hdc, &bmi, DIB_RGB_COLORS, &pBits, nullptr, 0);
    if (hbm == nullptr || pBits == nullptr) {
        DeleteDC(hdc);
        Log(pszFunction, "no drawing surface for the metafile", XString());
        return nullptr;
    }
    HGDIOBJ hOld = SelectObject(hdc, hbm);
    const RECT rc{0, 0, w, h};
    PlayEnhMetaFile(hdc, hMeta, &rc);
    // The bitmap must leave the device context before DeleteObject, since GDI does not delete a
    // selected bitmap. Its bits belong to it, so the copy has to finish before it is deleted.
    SelectObject(hdc, hOld);
    const XPixelConverter convert(o, false);
    const BYTE* s = static_cast<const BYTE*>(pBits);
    BYTE* d = rec->m_pPixels;
    for (int64_t k = 0; k < static_cast<int64_t>(w) * h; ++k, s += 4, d += 4)
        convert(s, d);
    DeleteDC(hdc);
    DeleteObject(hbm);
    return rec.release();
}

// A JPEG drawn at its own size is decoded straight into the record's rows;
// one that is scaled goes through a picture.
tagXTexture* LoadJpeg(const BYTE* p, size_t n, const tagOptions& o, const char* pszFunction, const XString& strWhat)
{
    tagPicture pic;
    XTexturePtr rec;
    // The callback runs once the size is known and picks the target. Without mipmaps 300 x 200
    // goes straight into the record; with them 300 would become 256, so the rows go into pic and
    // are resampled afterwards. The choice is left behind in rec, which stays null on the scaled
    // path.
    const bool bOk = ImageDecode::DecodeJpegRows(p, n, [&](int32_t w, int32_t h, std::vector<BYTE*>& rows, bool& bRgba) {
        bRgba = XgrPictureSide(w, o.bMipmap) == w && XgrPictureSide(h, o.bMipmap) == h;
        if (!bRgba) {
            // The default limit of 256 MiB applies here: 10000 x 7000 pixels would need 280000000
            // bytes and is refused, even though the texture drawn from it would be at most 4096 a
            // side.
            if (!ImageDecode::AllocatePicture(pic, w, h, pszFunction))
                return false;
            rows.resize(h);
            for (int32_t y = 0; y < h; ++y)
                rows[y] = pic.pPixels.get() + static_cast<size_t>(y) * w * 4;
            return true;
        }
        rec = NewRecord(w, h, o, pszFunction);
        if (!rec)
            return false;
        rows.resize(h);
        // Row pointers run backwards through the block, so a decoder that writes top row first
        // leaves a bottom-up record without a second pass.
        for (int32_t y = 0; y < h; ++y)
            rows[y] = rec->m_pPixels + static_cast<size_t>(h - 1 - y) * w * 4;
        return true;
    });
    if (!bOk) {
        Log(pszFunction, "picture not decoded", strWhat);
        return nullptr;
    }
    // Decoding succeeded, so a null rec can only mean the scaled path, with the pixels waiting in
    // pic.
    if (!rec)
        return RenderPictureSized(pic, o, pszFunction);
    // The direct path bypasses XPixelConverter, so the key is applied here. The bytes are already
    // R, G, B, and without a key the decoder's alpha of 255 stands.
    if (o.bColorKey) {
        const BYTE key[3] = {KeyByte(o.fKey[0]), KeyByte(o.fKey[1]), KeyByte(o.fKey[2])};
        BYTE* d = rec->m_pPixels;
        for (int k = 0; k < rec->m_nWidth * rec->m_nHeight; ++k, d += 4)
            d[3] = (d[0] == key[0] && d[1] == key[1] && d[2] == key[2]) ? 0 : 255;
    }
    return rec.release();
}

// A picture file's bytes to a record; the content picks the decoder, as the
// system's picture loader does.
tagXTexture* LoadPictureBytes(const BYTE* p, size_t n, const tagOptions& o, const char* pszFunction,
                              const XString& strWhat)
{
    // Four bytes are the least the signature tests below read; an empty file ends here too.
    if (p == nullptr || n < 4) {
        Log(pszFunction, "not a picture", strWhat);
        return nullptr;
    }
    tagPicture pic;
    bool bDecoded = false;
    // The extension plays no part from here on: a GIF named .bmp is decoded as a GIF, while PNG
    // bytes under such a name match no branch and are refused.
    if (p[0] == 'B' && p[1] == 'M') {
        bDecoded = ImageDecode::DecodeBmp(p, n, pic);
    } else if (std::memcmp(p, "GIF8", 4) == 0) {
        bDecoded = ImageDecode::DecodeGif(p, n, pic);
    } else if (p[0] == 0xFF && p[1] == 0xD8) {
        // Returns at once because LoadJpeg does its own sizing and logging, unlike the branches
        // that fill pic.
        return LoadJpeg(p, n, o, pszFunction, strWhat);
    } else if (p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == 0) {
        bDecoded = ImageDecode::DecodeIco(p, n, pic);
    } else if (U32(p) == kPlaceableWmfKey || (n >= 44 && U32(p) == kEmrHeader && U32(p + 40) == kEmfSignature)) {
        // The metafile calls take a 32-bit size, and a longer buffer would be cut silently by the
        // cast.
        if (n > UINT32_MAX) {
            Log(pszFunction, "metafile too large", strWhat);
            return nullptr;
        }
        const auto nSize = static_cast<uint32_t>(n);
        Platform::HENHMETAFILE h = U32(p) == kPlaceableWmfKey ? Platform::SetWinMetaFileBitsPlaceable(nSize, p)
                                                              : Platform::SetEnhMetaFileBits(nSize, p);
        if (h == 0) {
            Log(pszFunction, "metafile refused by the player", strWhat);
            return nullptr;
        }
        tagXTexture* pTex = RenderMetafile(h, o, pszFunction);
        // The handle is owned here and freed whether or not rendering gave a record.
        Platform::DeleteEnhMetaFile(h);
        return pTex;
    } else {
        Log(pszFunction, "unknown picture format", strWhat);
        return nullptr;
    }
    if (!bDecoded) {
        Log(pszFunction, "picture not decoded", strWhat);
        return nullptr;
    }
    return RenderPictureSized(pic, o, pszFunction);
}

// The whole local file; false when it cannot be read or passes INT32_MAX bytes.
bool ReadWholeFile(const XString& strPath, std::vector<BYTE>& out)
{
    std::FILE* f = std::fopen(strPath.c_str(), "rb");
    if (f == nullptr)
        return false;
    bool bOk = std::fseek(f, 0, SEEK_END) == 0;
    // ftell runs only after a successful seek to the end, and its -1 on failure is caught by the
    // range test on the next line. The position must then go back to the start, or fread would
    // find nothing.
    const long nSize = bOk ? std::ftell(f) : -1;
    bOk = bOk && nSize >= 0 && nSize <= INT32_MAX && std::fseek(f, 0, SEEK_SET) == 0;
    if (bOk) {
        out.resize(static_cast<size_t>(nSize));
        // An empty file counts as read and leaves the vector empty; a short read counts as a
        // failure, so no partly filled buffer is passed on.
        bOk = nSize == 0 || std::fread(out.data(), 1, out.size(), f) == out.size();
    }
    std::fclose(f);
    return bOk;
}

tagXTexture* LoadRemote(const XString& strPath, const XString& strExt, const tagOptions& o)
{
    tagQOVGlobal* pGlobal = Xfn::GetGlobal();
    if (pGlobal == nullptr || pGlobal->m_pfnRemoteReadAll == nullptr) {
        Log(kLoadFunction, "no remote read hook", strPath);
        return nullptr;
    }
    XMemStream stream;
    XString strError;
    bool bRead = false;
    // The hook is foreign code, and an exception from it is turned into an ordinary failed read,
    // so the loader still answers with null and a log line.
    try {
        bRead = pGlobal->m_pfnRemoteReadAll(strPath, &stream, &strError, kRemoteReadChunk, 0, 0);
    } catch (...) {
        bRead = false;
    }
    if (!bRead) {
        Log(kLoadFunction, "remote read failed", strPath);
        return nullptr;
    }
    // The stream function checks the extension, so a remote PNG gives null. The stream is local,
    // so the record must not keep a pointer into it; the pixels are written to a block of the
    // record's own.
    return XgrLoadTextureFromStream(stream, strExt, o.bMipmap, o.nFilterType, o.nWrapMode, o.bColorKey,
                                    o.fKey[0], o.fKey[1], o.fKey[2], o.fKey[3]);
}

}  // namespace

int XgrPictureSide(int n, bool bMipmap) noexcept
{
    if (n > kMaxPictureSide)
        return kMaxPictureSide;
    // Values below 1 go back unchanged, which keeps them away from the logarithm; callers must
    // treat them as unusable.
    if (!bMipmap || n < 1)
        return n;
    // ln 2 as a single-precision value, widened for the division.
    constexpr float kLn2 = 0.693147180559945309f;
    // Rounds on the logarithmic scale, so the switch lies at the power times the square root of 2
    // and not halfway: 362 gives 256 and 363 gives 512. After the clamp the exponent is at most
    // 12, so the shift cannot exceed 4096.
    const double e = std::floor(std::log(static_cast<double>(n)) / static_cast<double>(kLn2) + 0.5);
    return 1 << static_cast<int>(e);
}

tagXTexture* XgrLoadTexture(const XString& strPath, bool bMipmap, int nFilterType, int nWrapMode, bool bColorKey,
                            float fKeyRed, float fKeyGreen, float fKeyBlue, float fKeyAlpha)
{
    const tagOptions o{bMipmap, nFilterType, nWrapMode, bColorKey, {fKeyRed, fKeyGreen, fKeyBlue, fKeyAlpha}};
    const char* psz = strPath.c_str() != nullptr ? strPath.c_str() : "";
    const XString ext = UpperExt(Xfn::GetFileExt(strPath));
    // The prefix is compared case-sensitively and before the extension check, so such a path is
    // never opened as a local file.
    if (std::strncmp(psz, kRemotePrefix, std::strlen(kRemotePrefix)) == 0)
        return LoadRemote(strPath, ext, o);
    const bool bPng = ext == "PNG";
    if (!bPng && !IsPictureExt(ext)) {
        Log(kLoadFunction, "no decoder for the extension", strPath);
        return nullptr;
    }
    std::vector<BYTE> bytes;
    if (!ReadWholeFile(strPath, bytes)) {
        Log(kLoadFunction, "file cannot be read", strPath);
        return nullptr;
    }
    if (!bPng)
        return LoadPictureBytes(bytes.data(), bytes.size(), o, kLoadFunction, strPath);

    // Full size, the file's alpha, no colour key: decoded into the record's own rows.
    std::unique_ptr<BYTE[]> pRows;
    int32_t w = 0;
    int32_t h = 0;
    if (!ImageDecode::DecodePngRgbaBottomUp(bytes.data(), bytes.size(), pRows, w, h)) {
        Log(kLoadFunction, "PNG not decoded", strPath);
        return nullptr;
    }
    XTexturePtr rec(new (std::nothrow) tagXTexture);
    if (!rec)
        return nullptr;
    // The options are stored as given, but bMipmap does not change the size and the key does not
    // touch the pixels. The block is released into the record only after the record exists; until
    // then pRows frees it on an early return.
    FillRecord(*rec, w, h, o);
    rec->m_pPixels = pRows.release();
    return rec.release();
}

tagXTexture* XgrLoadTextureFromStream(XMemStream& stream, const XString& strExt, bool bMipmap, int nFilterType,
                                      int nWrapMode, bool bColorKey, float fKeyRed, float fKeyGreen,
                                      float fKeyBlue, float fKeyAlpha)
{
    const tagOptions o{bMipmap, nFilterType, nWrapMode, bColorKey, {fKeyRed, fKeyGreen, fKeyBlue, fKeyAlpha}};
    const XString ext = UpperExt(strExt);
    if (!IsPictureExt(ext)) {
        Log(kStreamFunction, "no decoder for the extension", ext);
        return nullptr;
    }
    const BYTE* p = stream.GetBuffer();
    if (p == nullptr) {
        Log(kStreamFunction, "stream contents not available", ext);
        return nullptr;
    }
    // The buffer is only borrowed from the stream, which must stay unchanged until this returns.
    return LoadPictureBytes(p, stream.GetSize(), o, kStreamFunction, ext);
}

tagXTexture* XgrCreateTextureFromDIB(const Platform::BITMAPINFO* pHeader, const void* pBits, bool bMipmap,
                                     int nFilterType, int nWrapMode, bool bColorKey, float fKeyRed,
                                     float fKeyGreen, float fKeyBlue, float fKeyAlpha)
{
    constexpr const char* kWho = "Veltrane::QOV::GR::XgrCreateTextureFromDIB";
    if (pHeader == nullptr || pBits == nullptr)
        return nullptr;
    const tagOptions o{bMipmap, nFilterType, nWrapMode, bColorKey, {fKeyRed, fKeyGreen, fKeyBlue, fKeyAlpha}};
    tagPicture pic;
    // SIZE_MAX for both lengths means that the header alone decides how much is read, so the
    // caller must guarantee a complete header, colour table and rows.
    if (!ImageDecode::DecodeDib(reinterpret_cast<const BYTE*>(pHeader), SIZE_MAX, static_cast<const BYTE*>(pBits),
                                SIZE_MAX, pic))
        return nullptr;
    // Passing the picture's own size gives the 1:1 copy; bMipmap is only stored. The fourth byte
    // is not kept, so a 32-bit bitmap also comes out opaque apart from the key colour.
    return RenderPicture(pic, pic.nWidth, pic.nHeight, o, false, kWho);
}

tagXTexture* XgrCreateTextureFromImagePixels(int nWidth, int nHeight, const BYTE* pBGRA, int nStride, bool bMipmap,
                                             int nFilterType, int nWrapMode, bool bColorKey, float fKeyRed,
                                             float fKeyGreen, float fKeyBlue, float fKeyAlpha)
{
    constexpr const char* kWho = "Veltrane::QOV::GR::XgrCreateTextureFromImage";
    // Dividing the stride avoids overflow in 4 * nWidth: for width 100, a stride of 400 passes and
    // 399 gives 99 and is refused. A negative stride fails as well, so bottom-up input cannot be
    // described that way.
    if (pBGRA == nullptr || nWidth < 1 || nHeight < 1 || nStride / 4 < nWidth) {
        Log(kWho, "no image or a bad size", XString());
        return nullptr;
    }
    const tagOptions o{bMipmap, nFilterType, nWrapMode, bColorKey, {fKeyRed, fKeyGreen, fKeyBlue, fKeyAlpha}};
    XTexturePtr rec = NewRecord(nWidth, nHeight, o, kWho);
    if (!rec)
        return nullptr;
    const XPixelConverter convert(o, true);
    for (int j = 0; j < nHeight; ++j) {
        // Each row starts from its stride, so padding at the end of a row is skipped.
        const BYTE* s = pBGRA + static_cast<size_t>(nStride) * j;
        BYTE* d = rec->m_pPixels + static_cast<size_t>(nHeight - 1 - j) * nWidth * 4;
        for (int i = 0; i < nWidth; ++i, s += 4, d += 4)
            convert(s, d);
    }
    return rec.release();
}

tagXTexture* XgrCreateTextureFromImage(const XImageRecord* pImage, bool bMipmap, int nFilterType, int nWrapMode,
                                       bool bColorKey, float fKeyRed, float fKeyGreen, float fKeyBlue,
                                       float fKeyAlpha)
{
    // The width limit keeps the stride nWidth * 4 within an int; the total size is checked later
    // by NewRecord.
    if (pImage == nullptr || !pImage->IsValid() || pImage->nWidth > INT32_MAX / 4)
        return nullptr;
    // 0xAARRGGBB words are B, G, R, A in memory, rows top first without padding.
    return XgrCreateTextureFromImagePixels(pImage->nWidth, pImage->nHeight,
                                           reinterpret_cast<const BYTE*>(pImage->pixels.data()), pImage->nWidth * 4,
                                           bMipmap, nFilterType, nWrapMode, bColorKey, fKeyRed, fKeyGreen, fKeyBlue,
                                           fKeyAlpha);
}

}  // namespace Veltrane::QOV::GR
