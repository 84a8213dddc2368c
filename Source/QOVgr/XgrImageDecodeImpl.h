#pragma once
// Decoders behind the image loading of XgrImageLoad.cpp (used only by this
// folder): each turns the bytes of one picture file into a top-down 32-bit
// picture as it looks drawn on an empty black picture. Bitmaps of our own
// (BMP, DIB, ICO); GIF by giflib, JPEG by libjpeg-turbo, PNG by libpng 1.6.
//
// Every decoder reads only the bytes it is given, refuses a picture whose
// 32-bit copy would pass kMaxSourceBytes (a caller's DIB: INT32_MAX bytes),
// and answers bad input with false and a log line; none throws.

#include "foundation/QOVDefs.h"
#include "platform/gdi/PlatformGdi.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace Veltrane::QOV::GR::ImageDecode {

struct tagFreeDeleter {
    void operator()(BYTE* p) const noexcept { std::free(p); }
};
/// Zeroed with calloc, so that pages no decoder writes are never touched.
using XPixelBlock = std::unique_ptr<BYTE, tagFreeDeleter>;

/// A decoded picture: width x height pixels of B, G, R, A bytes, top row
/// first, 4 x width bytes a row.
struct tagPicture {
    int32_t nWidth = 0;
    int32_t nHeight = 0;
    XPixelBlock pPixels;
};

/// Bytes of a 32-bit picture of that size, in 64 bits; 0 when a side is
/// below 1 or the result passes INT32_MAX.
int64_t PictureBytes(int64_t nWidth, int64_t nHeight) noexcept;
/// The largest picture a file decoder makes before it is drawn at its
/// (at most 4096 x 4096) texture size, and the largest PNG texture: 64 Mpx,
/// 256 MiB.
inline constexpr int64_t kMaxSourceBytes = int64_t{256} * 1024 * 1024;

/// Gives the picture a zeroed block for its size; false (logged by the
/// caller's name) when the size passes nLimit bytes or memory runs out.
bool AllocatePicture(tagPicture& pic, int64_t nWidth, int64_t nHeight, const char* pszWho,
                     int64_t nLimit = kMaxSourceBytes);

/// Decoding mode of the PNG decoder.
enum class ePngAlpha {
    Straight,      ///< alpha kept as the file has it (textures from PNG files)
    OverBlack,     ///< colour drawn over black, alpha 255 (PNG icons)
};

/// A BMP file (file header first). Colours only: the fourth byte is 0.
bool DecodeBmp(const BYTE* p, size_t n, tagPicture& out);
/// A packed DIB: the info header (12 to 124 bytes), its colour table and,
/// at `pBits` (null: right after the table), the rows. `nBits` bytes of
/// rows may be read; SIZE_MAX trusts the header's sizes (caller's DIB).
bool DecodeDib(const BYTE* pHeader, size_t nHeader, const BYTE* pBits, size_t nBits, tagPicture& out);
/// The first entry of an ICO (or CUR) file: a DIB with its AND mask, or a
/// PNG. Transparent pixels come out black.
bool DecodeIco(const BYTE* p, size_t n, tagPicture& out);
/// The first frame of a GIF on its logical screen; transparent pixels and
/// the screen outside the frame are black.
bool DecodeGif(const BYTE* p, size_t n, tagPicture& out);
/// A baseline or progressive 8-bit JPEG (grey, YCbCr, RGB, CMYK/YCCK).
/// A file that ends early is refused.
bool DecodeJpeg(const BYTE* p, size_t n, tagPicture& out);
/// Where a JPEG of w x h pixels is decoded: one pointer a row (top row
/// first, 4 x w bytes each) and the byte order (R, G, B, A when bRgba, else
/// B, G, R, A; the fourth byte 255). False refuses the picture.
using XJpegRowsFor = std::function<bool(int32_t w, int32_t h, std::vector<BYTE*>& rows, bool& bRgba)>;
/// DecodeJpeg into rows the caller gives.
bool DecodeJpegRows(const BYTE* p, size_t n, const XJpegRowsFor& rowsFor);
/// A PNG of any colour type and bit depth, widened to 8-bit RGBA.
bool DecodePng(const BYTE* p, size_t n, ePngAlpha alpha, tagPicture& out);

/// A PNG straight into the layout of a texture record: R, G, B, A rows,
/// bottom row first, in a new[] block (alpha as the file has it).
bool DecodePngRgbaBottomUp(const BYTE* p, size_t n, std::unique_ptr<BYTE[]>& pOut, int32_t& nWidth,
                           int32_t& nHeight);

/// The 8 bytes of the PNG signature.
bool IsPngSignature(const BYTE* p, size_t n) noexcept;

}  // namespace Veltrane::QOV::GR::ImageDecode
