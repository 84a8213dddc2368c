/*
 * Turns DIB, BMP, icon, GIF, JPEG and PNG bytes held in memory into top-down pictures of four
 * bytes a pixel; JPEG can also go into rows the caller supplies, and PNG into an RGBA buffer with
 * the bottom row first. The bitmap formats share one path: a parser fills a header description,
 * then the plain or the run-length reader paints from it. Icons reuse that path, or the PNG
 * decoder when their entry holds a PNG. The JPEG and PNG libraries report errors by a long jump,
 * so the row buffers live one frame above the jump target. The decoders share no mutable state,
 * and failure is answered with false.
 */
#include "Source/QOVgr/XgrImageDecodeImpl.h"

#include "foundation/XGlobal.h"
#include "foundation/XString.h"

#include <gif_lib.h>
#include <jerror.h>
#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <climits>
#include <csetjmp>
#include <cstring>
#include <new>
#include <vector>

namespace Veltrane::QOV::GR::ImageDecode {
namespace {

using Platform::RGBQUAD;

constexpr const char* kLogFile = "XgrImageLoad";

// Compression codes of the DIB header.
constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiRle8 = 1;
constexpr uint32_t kBiRle4 = 2;
constexpr uint32_t kBiBitfields = 3;
constexpr uint32_t kBiAlphaBitfields = 6;

constexpr size_t kFileHeaderBytes = 14;
constexpr size_t kCoreHeaderBytes = 12;    // OS/2 1.x
constexpr size_t kInfoHeaderBytes = 40;
constexpr size_t kLargestHeaderBytes = 124;  // BITMAPV5HEADER
constexpr size_t kIconDirBytes = 6;
constexpr size_t kIconEntryBytes = 16;
constexpr int kMaxPalette = 256;
// The coefficient buffers of a progressive JPEG: beyond this, refuse.
constexpr long kJpegMemoryLimit = 512L * 1024 * 1024;

// The line number written is that of the call below whichever decoder refuses, so the function
// name and the reason have to tell the cases apart.
void LogRefusal(const char* pszFunction, const char* pszWhy)
{
    Xfn::WriteLog(Xfn::kLogFailure, kLogFile, __LINE__, pszFunction, XString(pszWhy));
}

// Assembled byte by byte, so the fields may sit at odd addresses and the result does not depend on
// the machine's byte order.
uint16_t U16(const BYTE* p) noexcept { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const BYTE* p) noexcept
{
    // Widened to 32 bits unsigned before shifting; a plain int could take a set top bit of p[3]
    // into its sign.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
// Bytes FF FF FF FF give -1, which as a bitmap height means one row stored top-down.
int32_t I32(const BYTE* p) noexcept { return static_cast<int32_t>(U32(p)); }

// Row 0 is the top row of the picture. Nothing is checked here, so callers keep x and y inside it.
BYTE* Pixel(tagPicture& pic, int x, int y) noexcept
{
    // The row product is computed as size_t, since y * nWidth * 4 can come close to the limit of
    // an int.
    return pic.pPixels.get() + (static_cast<size_t>(y) * pic.nWidth + x) * 4;
}

// ---------------------------------------------------------------------------
// DIB

struct tagChannelMask {
    uint32_t mask = 0;
    int shift = 0;  // of the mask's lowest bit
    int bits = 0;   // set bits of the mask
};

// Splits a channel mask into position and width: 0x03E0 gives shift 5 and 5 bits, 0xFF0000 gives
// shift 16 and 8 bits.
tagChannelMask MakeMask(uint32_t mask) noexcept
{
    tagChannelMask m;
    m.mask = mask;
    // A zero mask has no lowest set bit for the loop below to stop at. Its width stays 0, which
    // Widen answers with 0.
    if (mask == 0)
        return m;
    while (((mask >> m.shift) & 1u) == 0)
        ++m.shift;
    uint32_t v = mask >> m.shift;
    while (v != 0) {
        m.bits += (v & 1u);
        v >>= 1;
    }
    return m;
}

// A channel of n bits widened to 8 by repeating its bits (5 bits: v << 3 | v >> 2).
BYTE Widen(uint32_t pixel, const tagChannelMask& m) noexcept
{
    // Besides giving an absent channel the value 0, this keeps the loop below from running
    // forever, since it advances by the number of bits.
    if (m.bits == 0)
        return 0;
    const uint32_t v = (pixel & m.mask) >> m.shift;
    // Channels of 8 bits or more keep their top 8 bits: a 10-bit 1023 becomes 1023 >> 2 = 255.
    if (m.bits >= 8)
        return static_cast<BYTE>(v >> (m.bits - 8));
    uint32_t out = 0;
    int filled = 0;
    // Appends copies until at least 8 bits are there; the surplus is shifted out afterwards. For
    // the 5-bit value 20 the second round gives 20 << 5 | 20 = 660 with 10 bits filled, and 660 >>
    // 2 = 165. Full scale thus maps to 255.
    while (filled < 8) {
        out = (out << m.bits) | v;
        filled += m.bits;
    }
    return static_cast<BYTE>(out >> (filled - 8));
}

// What the row readers need to know of a bitmap. ParseDibHeader fills it, and DecodeIco halves the
// height before it reads rows.
struct tagDibInfo {
    int32_t nWidth = 0;
    int32_t nHeight = 0;  // rows, always positive
    bool bTopDown = false;
    int nBits = 0;
    uint32_t nCompression = kBiRgb;
    std::array<tagChannelMask, 3> masks{};  // R, G, B
    // Has the size the header claims, even when fewer entries were present in the data.
    std::vector<RGBQUAD> palette;
    // Computed from the header's claims, so it can lie beyond the data; callers compare it with
    // their length before using it as an offset.
    size_t nHeaderAndTable = 0;  // bytes from the header's start to the end of the colour table
    uint32_t nSizeImage = 0;
};

// Expects a freshly constructed info: fields that a short header lacks keep their defaults, such
// as compression 0. Reads the header, the masks and the colour table, but no pixel rows.
bool ParseDibHeader(const BYTE* p, size_t n, tagDibInfo& info)
{
    constexpr const char* kWho = "Veltrane::QOV::GR::ImageDecode::DecodeDib";
    if (p == nullptr || n < 4) {
        LogRefusal(kWho, "bitmap header missing");
        return false;
    }
    const uint32_t nSize = U32(p);
    bool bCore = false;
    bool bOs2 = false;
    int64_t nHeight = 0;
    if (nSize == kCoreHeaderBytes) {
        if (n < kCoreHeaderBytes) {
            LogRefusal(kWho, "bitmap header cut short");
            return false;
        }
        bCore = true;
        // The 12-byte header has unsigned 16-bit sizes and no compression field, so such a bitmap
        // is bottom-up and uncompressed.
        info.nWidth = U16(p + 4);
        nHeight = U16(p + 6);
        info.nBits = U16(p + 10);
    } else if (nSize >= 16 && nSize <= kLargestHeaderBytes) {
        if (n < nSize) {
            LogRefusal(kWho, "bitmap header cut short");
            return false;
        }
        // OS/2 2.x headers are 16 or 64 bytes; their code 3 is Huffman, not bit fields.
        bOs2 = nSize == 16 || nSize == 64;
        info.nWidth = I32(p + 4);
        nHeight = I32(p + 8);
        info.nBits = U16(p + 14);
        // Headers may end early, so each later field is read only when the stated size covers it.
        if (nSize >= 20)
            info.nCompression = U32(p + 16);
        if (nSize >= 24)
            info.nSizeImage = U32(p + 20);
    } else {
        LogRefusal(kWho, "unknown bitmap header size");
        return false;
    }
    // The sign is removed in 64 bits because the smallest 32-bit height has no positive 32-bit
    // counterpart: it becomes 2147483648 and is refused below.
    if (nHeight < 0) {
        info.bTopDown = true;
        nHeight = -nHeight;
    }
    // Clamped so that the conversion keeps its value; the unclamped height is still tested in the
    // next condition.
    info.nHeight = static_cast<int32_t>(std::min<int64_t>(nHeight, INT32_MAX));
    if (info.nWidth <= 0 || info.nHeight <= 0 || nHeight > INT32_MAX) {
        LogRefusal(kWho, "bitmap of no pixels");
        return false;
    }
    switch (info.nBits) {
    case 1: case 4: case 8: case 16: case 24: case 32: break;
    default: LogRefusal(kWho, "unsupported bit depth"); return false;
    }
    const uint32_t c = info.nCompression;
    const bool bFields = !bOs2 && (c == kBiBitfields || c == kBiAlphaBitfields);
    // Each run-length code goes with one depth. DecodeDibRle relies on this when it tells the two
    // apart by the compression code alone.
    const bool bRle = (c == kBiRle8 && info.nBits == 8) || (c == kBiRle4 && info.nBits == 4);
    if (!(c == kBiRgb || bRle || (bFields && (info.nBits == 16 || info.nBits == 32)))) {
        LogRefusal(kWho, "unsupported compression");
        return false;
    }
    if (bRle && info.bTopDown) {
        LogRefusal(kWho, "top-down bitmaps cannot be run-length coded");
        return false;
    }

    // Running offset of the colour table from the header's start; masks that follow the header
    // push it further.
    size_t nAt = nSize;
    // Default masks: 16-bit pixels have five bits a channel and an unused top bit. A bit-field
    // header replaces them below.
    if (info.nBits == 16)
        info.masks = {MakeMask(0x7C00), MakeMask(0x03E0), MakeMask(0x001F)};
    else if (info.nBits >= 24)
        info.masks = {MakeMask(0xFF0000), MakeMask(0x00FF00), MakeMask(0x0000FF)};
    if (bFields) {
        // Masks inside a V2+ header, else right after the header: after the
        // 40 bytes of an info header, after the end of a shorter one.
        const size_t nMaskBytes = c == kBiAlphaBitfields ? 16 : 12;
        const BYTE* pm = p + std::min<size_t>(nSize, kInfoHeaderBytes);
        // With a 40-byte header the masks follow it at offset 40 and the table moves to 52, or to
        // 56 when a fourth mask is stored. A 108-byte header holds them inside itself, also at
        // offset 40, and its size already covers them.
        if (nSize < kInfoHeaderBytes + 12) {
            if (n < nSize + nMaskBytes) {
                LogRefusal(kWho, "bit-field masks missing");
                return false;
            }
            nAt += nMaskBytes;
        }
        info.masks = {MakeMask(U32(pm)), MakeMask(U32(pm + 4)), MakeMask(U32(pm + 8))};
    }

    // Colour table: 1 << bits entries unless the header names fewer.
    int nColours = 0;
    if (info.nBits <= 8) {
        nColours = 1 << info.nBits;
        // Zero means the full table, and so does a count above what the depth can index.
        const uint32_t nUsed = (!bCore && nSize >= 36) ? U32(p + 32) : 0;
        if (nUsed > 0 && nUsed < static_cast<uint32_t>(nColours))
            nColours = static_cast<int>(nUsed);
    } else if (!bCore && nSize >= 36) {
        // A table beside true-colour rows is only skipped.
        nAt += std::min<uint32_t>(U32(p + 32), kMaxPalette) * 4u;
    }
    const size_t nEntry = bCore ? 3 : 4;
    // The comparison comes first because the unsigned difference would wrap when the table would
    // start beyond the data.
    const size_t nAvailable = n > nAt ? (n - nAt) / nEntry : 0;
    const int nRead = static_cast<int>(std::min<size_t>(nColours, nAvailable));
    // Sized to the claimed count before the entries are copied, so entries cut off at the end of
    // the data stay black and are no error.
    info.palette.assign(nColours, RGBQUAD{0, 0, 0, 0});
    for (int i = 0; i < nRead; ++i) {
        const BYTE* e = p + nAt + i * nEntry;
        info.palette[i] = RGBQUAD{e[0], e[1], e[2], 0};
    }
    // Counts the claimed entries, not those read: a 40-byte header with 8 bits and 16 colours used
    // gives 40 + 16 * 4 = 104.
    info.nHeaderAndTable = nAt + nColours * nEntry;
    return true;
}

// Leaves the fourth byte alone; it keeps the zero that AllocatePicture put there.
void PutIndex(tagPicture& pic, const tagDibInfo& info, int x, int y, unsigned idx) noexcept
{
    BYTE* d = Pixel(pic, x, y);
    if (idx < info.palette.size()) {
        const RGBQUAD& q = info.palette[idx];
        d[0] = q.rgbBlue;
        d[1] = q.rgbGreen;
        d[2] = q.rgbRed;
    }  // an index beyond the table stays black
}

// Uncompressed rows; `nBits` bytes are available.
bool DecodeDibRows(const tagDibInfo& info, const BYTE* pBits, size_t nBits, tagPicture& out)
{
    constexpr const char* kWho = "Veltrane::QOV::GR::ImageDecode::DecodeDib";
    // Rows are padded to four bytes: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 = 3 words, so
    // 12 bytes of which 9 carry pixels.
    const uint64_t nStride = ((static_cast<uint64_t>(info.nWidth) * info.nBits + 31) / 32) * 4;
    // The last row need not be padded.
    const uint64_t nLast = (static_cast<uint64_t>(info.nWidth) * info.nBits + 7) / 8;
    // In that example two rows need 12 + 9 = 21 bytes. The widest and tallest bitmap the parser
    // lets through still fits in 64 bits here.
    const uint64_t nNeeded = nStride * (info.nHeight - 1) + nLast;
    // SIZE_MAX stands for a length the caller does not know. The test is then skipped, and the
    // caller must make sure that the rows are really there.
    if (nBits != SIZE_MAX && nNeeded > nBits) {
        LogRefusal(kWho, "bitmap rows cut short");
        return false;
    }
    if (!AllocatePicture(out, info.nWidth, info.nHeight, kWho, nBits == SIZE_MAX ? INT32_MAX : kMaxSourceBytes))
        return false;
    for (int32_t r = 0; r < info.nHeight; ++r) {
        const BYTE* s = pBits + nStride * r;
        // Stored bottom-up unless the height was negative, while the picture has its top row
        // first.
        const int y = info.bTopDown ? r : info.nHeight - 1 - r;
        for (int32_t x = 0; x < info.nWidth; ++x) {
            switch (info.nBits) {
            // The leftmost pixel is in the highest bit; with 4 bits a pixel, in the high half of
            // the byte.
            case 1: PutIndex(out, info, x, y, (s[x >> 3] >> (7 - (x & 7))) & 1u); break;
            case 4: PutIndex(out, info, x, y, (x & 1) ? (s[x >> 1] & 0x0Fu) : (s[x >> 1] >> 4)); break;
            case 8: PutIndex(out, info, x, y, s[x]); break;
            case 16:
            case 32: {
                const uint32_t v = info.nBits == 16 ? U16(s + 2 * x) : U32(s + 4 * x);
                BYTE* d = Pixel(out, x, y);
                // The masks are ordered red, green, blue and the picture blue, green, red, hence
                // the reversed indices.
                d[0] = Widen(v, info.masks[2]);
                d[1] = Widen(v, info.masks[1]);
                d[2] = Widen(v, info.masks[0]);
                break;
            }
            case 24: {
                BYTE* d = Pixel(out, x, y);
                d[0] = s[3 * x];
                d[1] = s[3 * x + 1];
                d[2] = s[3 * x + 2];
                break;
            }
            default: break;
            }
        }
    }
    return true;
}

// Run-length coded rows (RLE8, RLE4). Pixels the codes skip stay black;
// runs past a row's end are cut there.
bool DecodeDibRle(const tagDibInfo& info, const BYTE* pBits, size_t nBits, tagPicture& out)
{
    constexpr const char* kWho = "Veltrane::QOV::GR::ImageDecode::DecodeDib";
    const int64_t nLimit = nBits == SIZE_MAX ? INT32_MAX : kMaxSourceBytes;
    // With an unknown length the header's image size bounds the codes. If that is 0 the loop below
    // does not run and the picture stays black.
    if (nBits == SIZE_MAX)
        nBits = info.nSizeImage;
    if (!AllocatePicture(out, info.nWidth, info.nHeight, kWho, nLimit))
        return false;
    const bool b4 = info.nCompression == kBiRle4;
    int64_t x = 0;
    int64_t row = 0;  // from the bottom
    size_t i = 0;
    // Moves on even when the pixel falls outside the picture, so positions stay right after a
    // delta that jumps past the edge.
    auto put = [&](unsigned idx) {
        if (x < info.nWidth && row < info.nHeight)
            PutIndex(out, info, static_cast<int>(x), static_cast<int>(info.nHeight - 1 - row), idx);
        ++x;
    };
    // Codes come in pairs, so a single trailing byte is ignored. Running out of data ends the
    // picture without failure.
    while (i + 1 < nBits && row < info.nHeight) {
        const unsigned count = pBits[i];
        const unsigned code = pBits[i + 1];
        i += 2;
        if (count > 0) {
            // In RLE4 the two halves of the code byte alternate: the pair 05 12 paints the indices
            // 1, 2, 1, 2, 1.
            for (unsigned k = 0; k < count && x < info.nWidth; ++k)
                put(b4 ? ((k & 1) ? (code & 0x0Fu) : (code >> 4)) : code);
            continue;
        }
        if (code == 0) {  // end of line
            // Rows do not wrap by themselves: after a full row x stays at the edge until this
            // code, or a delta, moves the position.
            x = 0;
            ++row;
        } else if (code == 1) {  // end of bitmap
            break;
        } else if (code == 2) {  // delta
            if (i + 1 >= nBits)
                break;
            // Moves right and up from the current position. A jump above the top row ends the loop
            // through its condition.
            x += pBits[i];
            row += pBits[i + 1];
            i += 2;
        } else {  // absolute run of `code` pixels, padded to a 16-bit boundary
            // Five RLE4 pixels take 3 bytes and are padded to 4; three RLE8 pixels also take 3 and
            // are padded to 4.
            const size_t nBytes = b4 ? (code + 1) / 2 : code;
            const size_t nPadded = (nBytes + 1) & ~static_cast<size_t>(1);
            for (unsigned k = 0; k < code; ++k) {
                const size_t at = i + (b4 ? k / 2 : k);
                // The run's length comes from the data, so the end is tested for each pixel; what
                // was painted before it is kept.
                if (at >= nBits)
                    break;
                const unsigned v = pBits[at];
                put(b4 ? ((k & 1) ? (v & 0x0Fu) : (v >> 4)) : v);
            }
            i += nPadded;
        }
    }
    return true;
}

bool DecodeDibInfo(const tagDibInfo& info, const BYTE* pBits, size_t nBits, tagPicture& out)
{
    if (info.nCompression == kBiRle8 || info.nCompression == kBiRle4)
        return DecodeDibRle(info, pBits, nBits, out);
    return DecodeDibRows(info, pBits, nBits, out);
}

// ---------------------------------------------------------------------------
// JPEG

struct tagJpegError {
    // Must stay the first member: JpegFail casts the pointer to it back to the whole struct to
    // reach the jump buffer.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// Replaces libjpeg's default error exit, which would end the process. The library requires that
// this function does not return.
[[noreturn]] void JpegFail(j_common_ptr cinfo)
{
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    LogRefusal("Veltrane::QOV::GR::ImageDecode::DecodeJpeg", text);
    // LogRefusal has returned by now, so the jump skips no destructor of its temporary string.
    // Control resumes at the setjmp in DecodeJpegRowsInto.
    std::longjmp(reinterpret_cast<tagJpegError*>(cinfo->err)->jump, 1);
}

// Warnings arrive with level -1, trace messages with 0 or more. Other than the early end tested
// below they are dropped, so a slightly damaged file can still be decoded.
void JpegMessage(j_common_ptr cinfo, int nLevel)
{
    // A file that ends early would be decoded to its end in made-up data.
    if (nLevel < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF)
        JpegFail(cinfo);
}

// ---------------------------------------------------------------------------
// PNG

struct tagPngSource {
    const BYTE* p;
    size_t n;
    size_t at;
};

void PngRead(png_structp png, png_bytep pOut, png_size_t n)
{
    auto* src = static_cast<tagPngSource*>(png_get_io_ptr(png));
    // Written as a subtraction because at does not pass n; adding n to at could wrap instead.
    // png_error does not return, so the copy below has its bytes.
    if (src->n - src->at < n)
        png_error(png, "file cut short");
    std::memcpy(pOut, src->p + src->at, n);
    src->at += n;
}

// libpng requires that an error handler does not return; the jump lands at the setjmp in
// ReadPngInto.
void PngError(png_structp png, png_const_charp pszText)
{
    LogRefusal("Veltrane::QOV::GR::ImageDecode::DecodePng", pszText);
    png_longjmp(png, 1);
}

// An empty handler keeps libpng from printing its warnings to stderr.
void PngWarning(png_structp, png_const_charp) {}

// ---------------------------------------------------------------------------
// GIF

struct tagGifSource {
    const BYTE* p;
    size_t n;
    size_t at;
};

// Hands out fewer bytes than asked near the end of the data. giflib takes the short count as a
// read error, which the callers see as GIF_ERROR.
int GifRead(GifFileType* gif, GifByteType* pOut, int n)
{
    auto* src = static_cast<tagGifSource*>(gif->UserData);
    const size_t k = std::min<size_t>(static_cast<size_t>(std::max(n, 0)), src->n - src->at);
    std::memcpy(pOut, src->p + src->at, k);
    src->at += k;
    return static_cast<int>(k);
}

// Lets a unique_ptr close the decoder on every return path of DecodeGif; the close error is
// ignored.
struct tagGifCloser {
    void operator()(GifFileType* g) const noexcept
    {
        int err = 0;
        DGifCloseFile(g, &err);
    }
};

}  // namespace

// Four bytes a pixel; 0 is the refusal that callers test for. 23170 x 23170 needs 2147395600 bytes
// and passes, while 23171 x 23171 would need 2147580964 and gives 0.
int64_t PictureBytes(int64_t nWidth, int64_t nHeight) noexcept
{
    if (nWidth < 1 || nHeight < 1 || nWidth > INT32_MAX || nHeight > INT32_MAX)
        return 0;
    const int64_t n = nWidth * nHeight * 4;
    return n > INT32_MAX ? 0 : n;
}

// On success the former pixels of pic are replaced by a new block. A refused size leaves pic as it
// was.
bool AllocatePicture(tagPicture& pic, int64_t nWidth, int64_t nHeight, const char* pszWho, int64_t nLimit)
{
    const int64_t n = PictureBytes(nWidth, nHeight);
    if (n == 0 || n > nLimit) {
        LogRefusal(pszWho, "picture size refused (beyond 2 GiB of pixels or empty)");
        return false;
    }
    // The zero fill is relied on: skipped run-length pixels, transparent GIF pixels and indices
    // beyond a palette are not written and so come out black.
    pic.pPixels.reset(static_cast<BYTE*>(std::calloc(static_cast<size_t>(n), 1)));
    if (!pic.pPixels) {
        LogRefusal(pszWho, "out of memory for the picture");
        return false;
    }
    pic.nWidth = static_cast<int32_t>(nWidth);
    pic.nHeight = static_cast<int32_t>(nHeight);
    return true;
}

bool IsPngSignature(const BYTE* p, size_t n) noexcept
{
    return n >= 8 && png_sig_cmp(p, 0, 8) == 0;
}

// Without pBits the rows are taken to follow the colour table directly, as in a packed DIB.
bool DecodeDib(const BYTE* pHeader, size_t nHeader, const BYTE* pBits, size_t nBits, tagPicture& out)
{
    tagDibInfo info;
    if (!ParseDibHeader(pHeader, nHeader, info))
        return false;
    if (pBits == nullptr) {
        // Must be tested before the subtraction and the pointer step below, because the offset
        // rests on the header's claims.
        if (info.nHeaderAndTable > nHeader) {
            LogRefusal("Veltrane::QOV::GR::ImageDecode::DecodeDib", "colour table cut short");
            return false;
        }
        pBits = pHeader + info.nHeaderAndTable;
        if (nBits != SIZE_MAX)
            nBits = nHeader - info.nHeaderAndTable;
    }
    return DecodeDibInfo(info, pBits, nBits, out);
}

bool DecodeBmp(const BYTE* p, size_t n, tagPicture& out)
{
    constexpr const char* kWho = "Veltrane::QOV::GR::ImageDecode::DecodeBmp";
    if (p == nullptr || n < kFileHeaderBytes + kCoreHeaderBytes || p[0] != 'B' || p[1] != 'M') {
        LogRefusal(kWho, "not a bitmap file");
        return false;
    }
    const BYTE* pInfo = p + kFileHeaderBytes;
    const size_t nInfo = n - kFileHeaderBytes;
    tagDibInfo info;
    if (!ParseDibHeader(pInfo, nInfo, info))
        return false;
    // The rows start at the file header's offset; a broken offset falls back
    // to the end of the colour table.
    size_t nOff = U32(p + 10);
    // The smallest sensible offset is 14 plus the header's own size, 54 for a 40-byte header. The
    // read of that size is covered by the length test at the top.
    if (nOff < kFileHeaderBytes + U32(pInfo) || nOff >= n)
        nOff = kFileHeaderBytes + info.nHeaderAndTable;
    if (nOff >= n) {
        LogRefusal(kWho, "bitmap without rows");
        return false;
    }
    return DecodeDibInfo(info, p + nOff, n - nOff, out);
}

// Decodes the first directory entry and ignores the others. Type 1 is an icon and type 2 a cursor;
// both are read alike.
bool DecodeIco(const BYTE* p, size_t n, tagPicture& out)
{
    constexpr const char* kWho = "Veltrane::QOV::GR::ImageDecode::DecodeIco";
    if (p == nullptr || n < kIconDirBytes + kIconEntryBytes || U16(p) != 0 || (U16(p + 2) != 1 && U16(p + 2) != 2) ||
        U16(p + 4) == 0) {
        LogRefusal(kWho, "not an icon file");
        return false;
    }
    const BYTE* e = p + kIconDirBytes;
    const size_t nBytes = U32(e + 8);
    const size_t nOff = U32(e + 12);
    if (nOff >= n) {
        LogRefusal(kWho, "icon image outside the file");
        return false;
    }
    const BYTE* pImg = p + nOff;
    // The entry's byte count is cut to what the file holds, so the decoders below work with a
    // length that really exists.
    const size_t nImg = std::min(nBytes, n - nOff);
    if (IsPngSignature(pImg, nImg))
        return DecodePng(pImg, nImg, ePngAlpha::OverBlack, out);

    // A DIB of twice the icon's height: the colour rows, then the AND mask.
    tagDibInfo info;
    if (!ParseDibHeader(pImg, nImg, info))
        return false;
    if (info.bTopDown || info.nCompression == kBiRle8 || info.nCompression == kBiRle4) {
        LogRefusal(kWho, "unsupported icon bitmap");
        return false;
    }
    // A 32 x 32 icon states a height of 64. Halving it here makes DecodeDibRows stop before the
    // mask.
    info.nHeight /= 2;
    if (info.nHeight < 1 || info.nHeaderAndTable >= nImg) {
        LogRefusal(kWho, "icon bitmap of no rows");
        return false;
    }
    const BYTE* pBits = pImg + info.nHeaderAndTable;
    const size_t nBits = nImg - info.nHeaderAndTable;
    if (!DecodeDibRows(info, pBits, nBits, out))
        return false;

    const uint64_t nStride = ((static_cast<uint64_t>(info.nWidth) * info.nBits + 31) / 32) * 4;
    const uint64_t nMaskStride = ((static_cast<uint64_t>(info.nWidth) + 31) / 32) * 4;
    if (info.nBits == 32) {
        // Colour rows with alpha are blended over black; without any alpha the mask decides.
        bool bAlpha = false;
        for (int32_t r = 0; r < info.nHeight && !bAlpha; ++r)
            for (int32_t x = 0; x < info.nWidth && !bAlpha; ++x)
                bAlpha = pBits[nStride * r + 4 * x + 3] != 0;
        if (bAlpha) {
            for (int32_t r = 0; r < info.nHeight; ++r) {
                BYTE* d = Pixel(out, 0, info.nHeight - 1 - r);
                for (int32_t x = 0; x < info.nWidth; ++x, d += 4) {
                    // Alpha is taken from the source rows, because DecodeDibRows does not copy it
                    // and the picture's fourth byte is 0.
                    const unsigned a = pBits[nStride * r + 4 * x + 3];
                    for (int c = 0; c < 3; ++c)
                        d[c] = static_cast<BYTE>((d[c] * a + 127) / 255);
                }
            }
            return true;
        }
    }
    // The mask begins after the colour rows with their padding and has its own stride: a width of
    // 48 gives (48 + 31) / 32 = 2 words, so 8 bytes.
    const uint64_t nMaskAt = nStride * info.nHeight;
    for (int32_t r = 0; r < info.nHeight; ++r) {
        const uint64_t at = nMaskAt + nMaskStride * r;
        if (at + nMaskStride > nBits)
            break;  // a mask cut short leaves the rest opaque
        const BYTE* m = pBits + at;
        BYTE* d = Pixel(out, 0, info.nHeight - 1 - r);
        // One bit a pixel, leftmost in the highest bit. A set bit means transparent and is painted
        // black.
        for (int32_t x = 0; x < info.nWidth; ++x, d += 4)
            if ((m[x >> 3] >> (7 - (x & 7))) & 1u)
                d[0] = d[1] = d[2] = 0;
    }
    return true;
}

// Walks the records up to the first frame and paints that one onto a black picture of the logical
// screen's size; later frames are not read.
bool DecodeGif(const BYTE* p, size_t n, tagPicture& out)
{
    constexpr const char* kWho = "Veltrane::QOV::GR::ImageDecode::DecodeGif";
    tagGifSource src{p, p != nullptr ? n : 0, 0};
    int err = 0;
    std::unique_ptr<GifFileType, tagGifCloser> gif(DGifOpen(&src, &GifRead, &err));
    if (!gif) {
        LogRefusal(kWho, "not a GIF file");
        return false;
    }
    // No palette index equals -1, so it stands for no transparent colour. A later control block
    // replaces the value of an earlier one.
    int nTransparent = -1;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR || type == TERMINATE_RECORD_TYPE) {
            LogRefusal(kWho, "GIF file without a frame");
            return false;
        }
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(gif.get(), &code, &ext) == GIF_ERROR) {
                LogRefusal(kWho, "GIF extension cut short");
                return false;
            }
            // Graphic control: flags, delay (2 bytes), transparent index.
            if (code == GRAPHICS_EXT_FUNC_CODE && ext != nullptr && ext[0] >= 4)
                nTransparent = (ext[1] & 1) ? ext[4] : -1;
            // The remaining sub-blocks must be read until the library returns null, or the next
            // record type would be taken from the middle of the extension.
            while (ext != nullptr)
                if (DGifGetExtensionNext(gif.get(), &ext) == GIF_ERROR) {
                    LogRefusal(kWho, "GIF extension cut short");
                    return false;
                }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE)
            continue;
        if (DGifGetImageDesc(gif.get()) == GIF_ERROR) {
            LogRefusal(kWho, "GIF frame header cut short");
            return false;
        }
        break;
    }
    const GifImageDesc& desc = gif->Image;
    const int64_t fw = desc.Width;
    const int64_t fh = desc.Height;
    int64_t sw = gif->SWidth;
    int64_t sh = gif->SHeight;
    // A file without a usable screen size gets a picture just large enough for the frame at its
    // offset.
    if (sw <= 0 || sh <= 0) {
        sw = desc.Left + fw;
        sh = desc.Top + fh;
    }
    if (fw <= 0 || fh <= 0 || !AllocatePicture(out, sw, sh, kWho))
        return false;
    // The frame's own colours win over the shared ones. With neither, map is null and the picture
    // stays black.
    const ColorMapObject* map = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
    std::vector<GifPixelType> line(static_cast<size_t>(fw));
    // Rows of an interlaced frame come in four passes.
    static constexpr int kStart[4] = {0, 4, 2, 1};
    static constexpr int kStep[4] = {8, 8, 4, 2};
    const int nPasses = desc.Interlace ? 4 : 1;
    for (int pass = 0; pass < nPasses; ++pass) {
        const int64_t y0 = desc.Interlace ? kStart[pass] : 0;
        const int64_t dy = desc.Interlace ? kStep[pass] : 1;
        // For an interlaced frame of 10 rows the passes bring the rows 0, 8, then 4, then 2, 6,
        // then 1, 3, 5, 7, 9.
        for (int64_t y = y0; y < fh; y += dy) {
            // Read before the position is tested: the rows are one compressed stream, so even a
            // row below the screen has to be consumed.
            if (DGifGetLine(gif.get(), line.data(), static_cast<int>(fw)) == GIF_ERROR) {
                LogRefusal(kWho, "GIF frame cut short");
                return false;
            }
            const int64_t cy = desc.Top + y;
            if (cy >= sh)
                continue;
            for (int64_t x = 0; x < fw; ++x) {
                const int64_t cx = desc.Left + x;
                const int idx = line[x];
                if (cx >= sw || idx == nTransparent || map == nullptr || idx >= map->ColorCount)
                    continue;
                BYTE* d = Pixel(out, static_cast<int>(cx), static_cast<int>(cy));
                d[0] = map->Colors[idx].Blue;
                d[1] = map->Colors[idx].Green;
                d[2] = map->Colors[idx].Red;
            }
        }
    }
    return true;
}

namespace {

// The buffers live in the caller's frame: objects changed after setjmp in
// the frame the jump returns to would hold indeterminate values afterwards.
bool DecodeJpegRowsInto(const BYTE* p, size_t n, const XJpegRowsFor& rowsFor, std::vector<BYTE>& row,
                        std::vector<BYTE*>& rows)
{
    constexpr const char* kWho = "Veltrane::QOV::GR::ImageDecode::DecodeJpeg";
    if (p == nullptr || n < 4) {
        LogRefusal(kWho, "not a JPEG file");
        return false;
    }
    // Zeroed so that jpeg_destroy_decompress is harmless if the jump is taken before the decoder
    // has been created.
    jpeg_decompress_struct cinfo{};
    tagJpegError err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = &JpegFail;
    err.mgr.emit_message = &JpegMessage;
    // Armed before the first library call that can fail. JpegFail returns here with 1, and the
    // buffers in row and rows are freed later by the caller's frame.
    if (setjmp(err.jump) != 0) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    // Has to follow the creation, which sets up the memory manager and its default limit.
    cinfo.mem->max_memory_to_use = kJpegMemoryLimit;
    jpeg_mem_src(&cinfo, p, static_cast<unsigned long>(std::min<size_t>(n, ULONG_MAX)));
    jpeg_read_header(&cinfo, TRUE);
    if (PictureBytes(cinfo.image_width, cinfo.image_height) == 0) {
        LogRefusal(kWho, "picture size refused (beyond 2 GiB of pixels)");
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    bool bRgba = false;
    // The caller learns the size, supplies one pointer per row and picks the byte order. The count
    // is tested because the loop below indexes rows by scanline without a check of its own.
    if (!rowsFor(static_cast<int32_t>(cinfo.image_width), static_cast<int32_t>(cinfo.image_height), rows, bRgba) ||
        rows.size() != cinfo.image_height) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // libjpeg turns YCCK into CMYK but does not turn CMYK into RGB, so both are fetched as CMYK
    // and converted below.
    const bool bCmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    // The extended colour spaces write four bytes a pixel with 255 in the fourth, so rows can be
    // decoded straight into the destination.
    cinfo.out_color_space = bCmyk ? JCS_CMYK : bRgba ? JCS_EXT_RGBA : JCS_EXT_BGRA;
    jpeg_start_decompress(&cinfo);
    const bool bAdobe = cinfo.saw_Adobe_marker;
    const int r = bRgba ? 0 : 2;  // where red goes
    row.resize(static_cast<size_t>(cinfo.output_width) * 4);
    while (cinfo.output_scanline < cinfo.output_height) {
        BYTE* pDest = rows[cinfo.output_scanline];
        JSAMPROW one[1] = {bCmyk ? row.data() : pDest};
        if (jpeg_read_scanlines(&cinfo, one, 1) != 1)
            break;
        if (bCmyk) {
            BYTE* d = pDest;
            for (JDIMENSION x = 0; x < cinfo.output_width; ++x, d += 4) {
                unsigned c = row[4 * x], m = row[4 * x + 1], yy = row[4 * x + 2], k = row[4 * x + 3];
                // After this step the values count light instead of ink. A plain 0, 0, 0, 0
                // becomes four times 255 and gives white; a plain k of 255 becomes 0 and gives
                // black.
                if (!bAdobe) {  // Adobe writes inverted CMYK; others plain
                    c = 255 - c; m = 255 - m; yy = 255 - yy; k = 255 - k;
                }
                // Blue goes to the end opposite red: byte 0 for BGRA and byte 2 for RGBA. Adding
                // 127 rounds the division to the nearest value.
                d[2 - r] = static_cast<BYTE>((yy * k + 127) / 255);
                d[1] = static_cast<BYTE>((m * k + 127) / 255);
                d[r] = static_cast<BYTE>((c * k + 127) / 255);
                d[3] = 255;
            }
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

}  // namespace

bool DecodeJpegRows(const BYTE* p, size_t n, const XJpegRowsFor& rowsFor)
{
    // Both vectors outlive the frame that the error jump returns to, so they are destroyed
    // normally after a failure too.
    std::vector<BYTE> row;
    std::vector<BYTE*> rows;
    return DecodeJpegRowsInto(p, n, rowsFor, row, rows);
}

bool DecodeJpeg(const BYTE* p, size_t n, tagPicture& out)
{
    const bool bOk = DecodeJpegRows(p, n, [&](int32_t w, int32_t h, std::vector<BYTE*>& rows, bool& bRgba) {
        bRgba = false;
        if (!AllocatePicture(out, w, h, "Veltrane::QOV::GR::ImageDecode::DecodeJpeg"))
            return false;
        rows.resize(h);
        for (int32_t y = 0; y < h; ++y)
            rows[y] = Pixel(out, 0, y);
        return true;
    });
    // An error can strike after some rows are written; the half-filled picture is dropped.
    if (!bOk)
        out = tagPicture{};
    return bOk;
}

namespace {

// Reads a PNG as 8-bit rows of four bytes (B, G, R, A when bBgr, else R, G,
// B, A); `rowsFor(w, h)` gives the row pointers (top row first) or an empty
// vector to refuse.
template <class RowsFor>
bool ReadPngInto(const BYTE* p, size_t n, bool bBgr, RowsFor& rowsFor, std::vector<png_bytep>& rows)
{
    // Also ensures at least 8 bytes, which the source position below relies on.
    if (!IsPngSignature(p, n)) {
        LogRefusal("Veltrane::QOV::GR::ImageDecode::DecodePng", "not a PNG file");
        return false;
    }
    // The version the headers were built with: libpng 1.6 refuses any other.
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, &PngError, &PngWarning);
    if (png == nullptr)
        return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    // Starts after the signature; png_set_sig_bytes tells libpng that those 8 bytes are already
    // consumed, and the two must agree.
    tagPngSource src{p, n, 8};
    // Later png_error calls, in this function too, come back here through PngError. png and info
    // are not changed after this point, so their values are still good for the cleanup.
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &src, &PngRead);
    png_set_sig_bytes(png, 8);
    // Replaces libpng's default limits of a million pixels a side, and keeps both sides within
    // what int32_t holds.
    png_set_user_limits(png, INT32_MAX, INT32_MAX);
    png_read_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info);
    const png_uint_32 h = png_get_image_height(png, info);
    // The header alone claims the size: refused before the rows are allocated,
    // at the limit of the other decoders.
    const int64_t nBytes = PictureBytes(w, h);
    if (nBytes == 0 || nBytes > kMaxSourceBytes)
        png_error(png, "picture size refused (beyond 64 Mpx or empty)");
    const int type = png_get_color_type(png, info);
    // Every colour type and depth becomes 8-bit RGBA: palettes, low-bit grey
    // and tRNS expanded, 16 bits scaled (rounded), grey widened to RGB.
    png_set_expand(png);
    if (png_get_bit_depth(png, info) == 16)
        png_set_scale_16(png);
    if ((type & PNG_COLOR_MASK_COLOR) == 0)
        png_set_gray_to_rgb(png);
    // A tRNS chunk has already become alpha through the expansion; only pictures without either
    // get an opaque fourth byte.
    if ((type & PNG_COLOR_MASK_ALPHA) == 0 && !png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    if (bBgr)
        png_set_bgr(png);
    png_set_interlace_handling(png);
    // Applies the transformations chosen above to the row layout, so they must be set before it
    // and the row size can be tested only after it.
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != static_cast<size_t>(w) * 4)
        png_error(png, "unexpected row layout");
    if (!rowsFor(static_cast<int32_t>(w), static_cast<int32_t>(h), rows) || rows.size() != h)
        png_error(png, "out of memory");
    // Fills the complete set of rows, going over them again for each pass of an interlaced file.
    // Chunks after the pixel data are not read.
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// The row pointers live here, outside the frame the error jump returns to.
template <class RowsFor>
bool ReadPng(const BYTE* p, size_t n, bool bBgr, RowsFor&& rowsFor)
{
    std::vector<png_bytep> rows;
    return ReadPngInto(p, n, bBgr, rowsFor, rows);
}

}  // namespace

// Gives B, G, R, A rows. Unless OverBlack is asked for, the colours stay unblended and the file's
// alpha stays in the fourth byte.
bool DecodePng(const BYTE* p, size_t n, ePngAlpha alpha, tagPicture& out)
{
    constexpr const char* kWho = "Veltrane::QOV::GR::ImageDecode::DecodePng";
    const bool bOk = ReadPng(p, n, true, [&](int32_t w, int32_t h, std::vector<png_bytep>& rows) {
        if (!AllocatePicture(out, w, h, kWho))
            return false;
        rows.resize(h);
        for (int32_t y = 0; y < h; ++y)
            rows[y] = Pixel(out, 0, y);
        return true;
    });
    if (!bOk) {
        out = tagPicture{};
        return false;
    }
    if (alpha == ePngAlpha::OverBlack) {
        BYTE* d = out.pPixels.get();
        // Blends with black, rounded: a colour of 200 with alpha 128 gives (25600 + 127) / 255 =
        // 100. The fourth byte then becomes 0, as in the bitmap decoders.
        for (int64_t k = 0; k < int64_t{out.nWidth} * out.nHeight; ++k, d += 4) {
            const unsigned a = d[3];
            for (int c = 0; c < 3; ++c)
                d[c] = static_cast<BYTE>((d[c] * a + 127) / 255);
            d[3] = 0;
        }
    }
    return true;
}

// The caller owns the buffer. The size is set as soon as the buffer exists, so rely on it only
// when the answer is true.
bool DecodePngRgbaBottomUp(const BYTE* p, size_t n, std::unique_ptr<BYTE[]>& pOut, int32_t& nWidth,
                           int32_t& nHeight)
{
    constexpr const char* kWho = "Veltrane::QOV::GR::ImageDecode::DecodePng";
    const bool bOk = ReadPng(p, n, false, [&](int32_t w, int32_t h, std::vector<png_bytep>& rows) {
        pOut.reset(new (std::nothrow) BYTE[static_cast<size_t>(PictureBytes(w, h))]);
        if (!pOut) {
            LogRefusal(kWho, "out of memory for the picture");
            return false;
        }
        nWidth = w;
        nHeight = h;
        rows.resize(h);
        // libpng delivers the top row first, and reversed pointers put it last. With 3 rows of 2
        // pixels, row 0 starts at byte 16 and row 2 at byte 0.
        for (int32_t y = 0; y < h; ++y)
            rows[y] = pOut.get() + static_cast<size_t>(h - 1 - y) * w * 4;
        return true;
    });
    if (!bOk)
        pOut.reset();
    return bOk;
}

}  // namespace Veltrane::QOV::GR::ImageDecode
