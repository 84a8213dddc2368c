/*
 * Builds small BMP, DIB, PNG, GIF and ICO images from arithmetic pixel patterns, and decodes image
 * files through ImageMagick to get reference pixels. Two pattern makers supply the colours: one
 * computes RGBA directly, the other goes through a palette and also returns the indices. The BMP,
 * DIB and non-PNG icon makers share one body builder, which writes header, masks and colour table
 * before the rows, while PNG and GIF go through libpng and giflib. The same arguments give the
 * same pixels, so a test can regenerate a pattern and compare it with what a decoder returned.
 */
#include "tests/Source/QOVgr/ImageFixtures.h"
#include "tests/support/TestTemp.h"

#include <gif_lib.h>
#include <png.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace Veltrane::QOV::GR::Testing {
namespace {

// Appends the low 16 bits, low byte first, whatever the host's byte order; higher bits are
// dropped.
void Put16(std::vector<uint8_t>& v, uint32_t x)
{
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x)
{
    Put16(v, x & 0xFFFF);
    Put16(v, x >> 16);
}
// Overwrites four bytes already in the vector, low byte first; it does not grow it, so at + 4 must
// not exceed the size.
void Set32(std::vector<uint8_t>& v, size_t at, uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}

// Rows of a DIB (bottom-up unless top-down) and its compression code.
std::vector<uint8_t> DibRows(int w, int h, const tagBmpSpec& s, const std::vector<uint8_t>& idx, const tagRgba& rgb)
{
    std::vector<uint8_t> out;
    // Rows are padded to whole 32-bit words: 5 pixels of 24 bits are 120 bits, which round up to 4
    // words, 16 bytes.
    const int stride = ((w * s.bits + 31) / 32) * 4;
    for (int r = 0; r < h; ++r) {
        // r counts rows as stored and y as seen: with h = 4 the first stored row of a bottom-up
        // image is y = 3.
        const int y = s.bTopDown ? r : h - 1 - r;
        // Codes 1 and 2 are the run-length forms for 8 and 4 bits per pixel; their rows have no
        // fixed stride.
        if (s.compression == 1 || s.compression == 2) {
            const bool b4 = s.compression == 2;
            int x = 0;
            // An absolute run of 5 pixels first, then encoded runs.
            if (w >= 8) {
                // A zero followed by a count of 3 or more starts an absolute run of literal
                // pixels. The width limit of 8 leaves at least 3 pixels over, so such a row
                // exercises both absolute and encoded runs.
                out.push_back(0);
                out.push_back(5);
                if (b4) {
                    // Five 4-bit pixels fill two and a half bytes; the unused low half of the
                    // third is 0.
                    for (int k = 0; k < 5; k += 2)
                        out.push_back(static_cast<uint8_t>((idx[y * w + k] << 4) | (k + 1 < 5 ? idx[y * w + k + 1] : 0)));
                    out.push_back(0);  // 3 bytes padded to 4
                } else {
                    for (int k = 0; k < 5; ++k)
                        out.push_back(idx[y * w + k]);
                    // Absolute runs must end on a 16-bit boundary, so 5 index bytes take one more.
                    out.push_back(0);
                }
                x = 5;
            }
            while (x < w) {
                if (b4) {
                    // A 4-bit run alternates between the two halves of its value byte, so a count
                    // of 2 carries any pair of pixels. With w = 8 the runs start at x = 5 (two
                    // pixels) and x = 7 (one).
                    const int n = (x + 1 < w) ? 2 : 1;
                    out.push_back(static_cast<uint8_t>(n));
                    out.push_back(static_cast<uint8_t>((idx[y * w + x] << 4) | (n == 2 ? idx[y * w + x + 1] : 0)));
                    x += n;
                } else {
                    int n = 1;
                    // The count has to fit one byte, so a longer stretch of equal pixels is split
                    // at 255.
                    while (x + n < w && n < 255 && idx[y * w + x + n] == idx[y * w + x])
                        ++n;
                    out.push_back(static_cast<uint8_t>(n));
                    out.push_back(idx[y * w + x]);
                    x += n;
                }
            }
            // The escape 0 0 ends a row and 0 1 ends the bitmap; the last stored row gets only the
            // second.
            out.push_back(0);
            out.push_back(r + 1 == h ? 1 : 0);
            continue;
        }
        // Zero-filled because the 1-bit and 4-bit cases OR their pixels in, and so that the
        // padding bytes are defined.
        std::vector<uint8_t> row(stride, 0);
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = rgb.at(x, y);
            switch (s.bits) {
            // The leftmost pixel sits in the highest bit: x = 10 goes to byte 1, shifted left by
            // 5.
            case 1: row[x >> 3] |= static_cast<uint8_t>(idx[y * w + x] << (7 - (x & 7))); break;
            case 4: row[x >> 1] |= static_cast<uint8_t>(idx[y * w + x] << ((x & 1) ? 0 : 4)); break;
            case 8: row[x] = idx[y * w + x]; break;
            case 16: {
                // The channels lose their low bits to fit 5-6-5 or 5-5-5. The colour 255, 128, 8
                // becomes 0xFC01 in the first and 0x7E01 in the second.
                const uint32_t v = s.b565 ? ((p[0] >> 3) << 11) | ((p[1] >> 2) << 5) | (p[2] >> 3)
                                          : ((p[0] >> 3) << 10) | ((p[1] >> 3) << 5) | (p[2] >> 3);
                row[2 * x] = static_cast<uint8_t>(v);
                row[2 * x + 1] = static_cast<uint8_t>(v >> 8);
                break;
            }
            case 24: row[3 * x] = p[2]; row[3 * x + 1] = p[1]; row[3 * x + 2] = p[0]; break;
            // The fourth byte stays 0 here; MakeIco writes alpha into it afterwards for its alpha
            // kind.
            case 32: row[4 * x] = p[2]; row[4 * x + 1] = p[1]; row[4 * x + 2] = p[0]; row[4 * x + 3] = 0; break;
            default: break;
            }
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

// Header (40 or 12 bytes), masks, colour table and rows.
std::vector<uint8_t> DibBody(int w, int h, const tagBmpSpec& s, size_t& nHeaderAndTable, int heightFactor = 1)
{
    std::vector<uint8_t> idx, pal;
    // Up to 8 bits the picture is made of palette indices; above that there is no table, and idx
    // and pal stay empty.
    const int nColours = s.bits <= 8 ? (1 << s.bits) : 0;
    tagRgba rgb = nColours ? MakePalettePattern(w, h, nColours, idx, pal) : MakePattern(w, h, false, 1);
    std::vector<uint8_t> v;
    const uint32_t comp = s.compression == 3 ? 3 : static_cast<uint32_t>(s.compression);
    // The 12-byte header has 16-bit dimensions and no fields for compression or colour count.
    if (s.bCore) {
        Put32(v, 12);
        Put16(v, static_cast<uint32_t>(w));
        Put16(v, static_cast<uint32_t>(h * heightFactor));
        Put16(v, 1);
        Put16(v, static_cast<uint32_t>(s.bits));
    } else {
        Put32(v, 40);
        Put32(v, static_cast<uint32_t>(w));
        // A negative height marks top-down rows. The factor is 2 for icons, whose header height
        // counts the colour rows and the mask together, so h = 16 is stored as 32.
        Put32(v, static_cast<uint32_t>(s.bTopDown ? -h : h * heightFactor));
        Put16(v, 1);
        Put16(v, static_cast<uint32_t>(s.bits));
        Put32(v, comp);
        Put32(v, 0);
        Put32(v, 2835);
        Put32(v, 2835);
        Put32(v, static_cast<uint32_t>(nColours));
        Put32(v, 0);
        // Cuts the header after the fields that fit and corrects its size field, which a reader
        // uses to find the colour table. At 16 bytes, for instance, the bit count is the last
        // field kept.
        if (s.nInfoBytes < 40) {
            v.resize(static_cast<size_t>(s.nInfoBytes));
            Set32(v, 0, static_cast<uint32_t>(s.nInfoBytes));
        }
        // The masks stand between header and colour table in the order red, green, blue, and must
        // agree with the way DibRows packs its pixels.
        if (comp == 3) {
            if (s.bits == 16 && s.b565) {
                Put32(v, 0xF800); Put32(v, 0x07E0); Put32(v, 0x001F);
            } else if (s.bits == 16) {
                Put32(v, 0x7C00); Put32(v, 0x03E0); Put32(v, 0x001F);
            } else {
                Put32(v, 0xFF0000); Put32(v, 0x00FF00); Put32(v, 0x0000FF);
            }
        }
    }
    // Table entries are blue, green, red; only the larger header has a fourth byte, so 256 colours
    // take 1024 bytes there and 768 after the 12-byte one.
    for (int i = 0; i < nColours; ++i) {
        v.push_back(pal[3 * i + 2]);
        v.push_back(pal[3 * i + 1]);
        v.push_back(pal[3 * i]);
        if (!s.bCore)
            v.push_back(0);
    }
    // Taken before the rows are appended, so it is the offset of the first stored row within the
    // body.
    nHeaderAndTable = v.size();
    std::vector<uint8_t> rows = DibRows(w, h, s, idx, rgb);
    // Run-length data has no size computable from the dimensions, so the image size field at
    // offset 20, written as 0, is filled in once the rows exist.
    if (comp == 1 || comp == 2)
        Set32(v, 20, static_cast<uint32_t>(rows.size()));
    v.insert(v.end(), rows.begin(), rows.end());
    return v;
}

struct tagPngBuffer {
    std::vector<uint8_t>* out;
};

}  // namespace

// Sums wrap modulo 256, so neighbouring pixels differ strongly. For x = 10, y = 3, seed 1 the red
// sum is 416, stored as 160; alpha is 222, or 255 when bAlpha is off.
tagRgba MakePattern(int w, int h, bool bAlpha, int nSeed)
{
    tagRgba t;
    t.w = w;
    t.h = h;
    t.px.resize(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = t.at(x, y);
            p[0] = static_cast<uint8_t>(x * 37 + y * 11 + nSeed * 13);
            p[1] = static_cast<uint8_t>(x * 5 + y * 29 + nSeed * 7);
            p[2] = static_cast<uint8_t>(x * x + y * 3 + nSeed);
            p[3] = bAlpha ? static_cast<uint8_t>((x + y) * 17 + nSeed) : 255;
        }
    return t;
}

// Returns the picture as RGBA along with its indices and its RGB palette. The indices are stored
// in bytes, so nColours may be at most 256. The red step of 97 is odd, so the red values of up to
// 256 entries all differ and a wrong index shows up as a wrong colour.
tagRgba MakePalettePattern(int w, int h, int nColours, std::vector<uint8_t>& index, std::vector<uint8_t>& pal)
{
    pal.resize(static_cast<size_t>(nColours) * 3);
    for (int i = 0; i < nColours; ++i) {
        pal[3 * i] = static_cast<uint8_t>(i * 97 + 13);
        pal[3 * i + 1] = static_cast<uint8_t>(i * 53 + 200);
        pal[3 * i + 2] = static_cast<uint8_t>(i * 31 + 7);
    }
    index.resize(static_cast<size_t>(w) * h);
    tagRgba t;
    t.w = w;
    t.h = h;
    t.px.resize(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // In row 0 the index changes only each third column, which gives run-length coding
            // real runs. For x = 7, y = 2 and 16 colours it is (14 + 10 + 3) % 16 = 11.
            const int i = ((x / 3) * 7 + y * 5 + (x * y) % 11) % nColours;
            index[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(i);
            uint8_t* p = t.at(x, y);
            p[0] = pal[3 * i];
            p[1] = pal[3 * i + 1];
            p[2] = pal[3 * i + 2];
            p[3] = 255;
        }
    return t;
}

bool WritePng(const std::string& path, int w, int h, const tagPngSpec& s)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // A libpng error in the calls below jumps back here, where the structures and the file are
    // released and false is returned.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, w, h, s.bitDepth, s.colorType, s.bInterlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    const int maxv = (1 << s.bitDepth) - 1;
    const int nColours = s.colorType == PNG_COLOR_TYPE_PALETTE ? (1 << s.bitDepth) : 0;
    std::vector<uint8_t> idx, pal;
    if (nColours) {
        MakePalettePattern(w, h, nColours, idx, pal);
        std::vector<png_color> colours(nColours);
        for (int i = 0; i < nColours; ++i)
            colours[i] = png_color{pal[3 * i], pal[3 * i + 1], pal[3 * i + 2]};
        png_set_PLTE(png, info, colours.data(), nColours);
        if (s.bTrns) {
            // Alpha rises evenly over the palette: 4 colours get 0, 85, 170 and 255.
            std::vector<png_byte> alpha(nColours);
            for (int i = 0; i < nColours; ++i)
                alpha[i] = static_cast<png_byte>(i * 255 / std::max(1, nColours - 1));
            png_set_tRNS(png, info, alpha.data(), nColours, nullptr);
        }
    } else if (s.bTrns) {
        // Without a palette, tRNS names one colour as transparent. At 8 bits that is 85, 51, 36,
        // or 85 for grey; the sample loop below must use the same divisions to hit it.
        png_color_16 c{};
        c.gray = static_cast<png_uint_16>(maxv / 3);
        c.red = static_cast<png_uint_16>(maxv / 3);
        c.green = static_cast<png_uint_16>(maxv / 5);
        c.blue = static_cast<png_uint_16>(maxv / 7);
        png_set_tRNS(png, info, nullptr, 0, &c);
    }
    png_write_info(png, info);
    if (s.bitDepth == 16)
        png_set_swap(png);  // rows below are little-endian 16-bit samples
    const int channels = s.colorType == PNG_COLOR_TYPE_GRAY || s.colorType == PNG_COLOR_TYPE_PALETTE ? 1
                         : s.colorType == PNG_COLOR_TYPE_GRAY_ALPHA                                  ? 2
                         : s.colorType == PNG_COLOR_TYPE_RGB                                         ? 3
                                                                                                     : 4;
    // Rounded up to whole bytes: 10 one-bit samples need 2.
    const size_t rowBytes = (static_cast<size_t>(w) * channels * s.bitDepth + 7) / 8;
    std::vector<std::vector<uint8_t>> rows(h, std::vector<uint8_t>(rowBytes, 0));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c) {
                int v;
                if (nColours) {
                    v = idx[static_cast<size_t>(y) * w + x];
                } else {
                    // Samples spread over the full range; the tRNS colour appears too.
                    const int base = (x * 7 + y * 13 + c * 29 + x * y) % 64;
                    // Scales 0..63 to the full sample range, so 63 gives 65535 at 16 bits, while
                    // at 1 bit only 63 gives 1.
                    v = base * maxv / 63;
                    // One diagonal in nine takes the transparent colour exactly, as a reader
                    // compares it for equality; the alpha channel of a four-channel image is left
                    // alone.
                    if ((x + y) % 9 == 0 && c < 3 && s.bTrns)
                        v = c == 0 ? maxv / 3 : (channels == 1 ? maxv / 3 : (c == 1 ? maxv / 5 : maxv / 7));
                    if (s.bTrns && channels == 1 && (x + y) % 9 == 0)
                        v = maxv / 3;
                }
                const size_t k = static_cast<size_t>(x) * channels + c;
                if (s.bitDepth == 16) {
                    rows[y][2 * k] = static_cast<uint8_t>(v);
                    rows[y][2 * k + 1] = static_cast<uint8_t>(v >> 8);
                } else if (s.bitDepth == 8) {
                    rows[y][k] = static_cast<uint8_t>(v);
                } else {
                    // Samples below 8 bits are packed from the high bits down: with 2 bits, sample
                    // 5 starts at bit 10, so it lands in byte 1 shifted left by 4. The OR relies
                    // on the rows starting as zeros.
                    const size_t bit = k * s.bitDepth;
                    rows[y][bit / 8] |= static_cast<uint8_t>(v << (8 - s.bitDepth - bit % 8));
                }
            }
    std::vector<png_bytep> ptrs(h);
    for (int y = 0; y < h; ++y)
        ptrs[y] = rows[y].data();
    // Takes the complete set of rows because libpng runs the interlace passes over them itself;
    // rows must stay in place until this returns.
    png_write_image(png, ptrs.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Closing flushes buffered data, so a write failing that late still makes the result false.
    return std::fclose(f) == 0;
}

// The bitmap without the 14-byte file header; nHeaderAndTable returns where its rows begin.
std::vector<uint8_t> MakeDib(int w, int h, const tagBmpSpec& spec, size_t& nHeaderAndTable)
{
    return DibBody(w, h, spec, nHeaderAndTable);
}

std::vector<uint8_t> MakeBmp(int w, int h, const tagBmpSpec& spec)
{
    size_t nHeader = 0;
    std::vector<uint8_t> body = DibBody(w, h, spec, nHeader);
    // Both the file size and the pixel offset count the 14 bytes of this header. An 8-bit image
    // with a 40-byte header and 256 colours has its rows at 14 + 40 + 1024 = 1078.
    std::vector<uint8_t> v = {'B', 'M'};
    Put32(v, static_cast<uint32_t>(14 + body.size()));
    Put32(v, 0);
    Put32(v, static_cast<uint32_t>(14 + nHeader));
    v.insert(v.end(), body.begin(), body.end());
    return v;
}

bool WriteGif(const std::string& path, int w, int h, const tagGifSpec& s)
{
    int err = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &err);
    if (gif == nullptr)
        return false;
    std::vector<uint8_t> idx, pal;
    // Zero means the full screen size. Only the first frame can be a smaller rectangle with an
    // offset; later ones cover the whole screen.
    const int fw = s.fw ? s.fw : w;
    const int fh = s.fh ? s.fh : h;
    MakePalettePattern(fw, fh, 256, idx, pal);
    std::vector<GifColorType> colours(256);
    for (int i = 0; i < 256; ++i)
        colours[i] = GifColorType{pal[3 * i], pal[3 * i + 1], pal[3 * i + 2]};
    ColorMapObject* map = GifMakeMapObject(256, colours.data());
    // The graphics control extension used for transparency belongs to GIF89a, so the version is
    // chosen before the screen descriptor is written.
    EGifSetGifVersion(gif, true);
    bool ok = EGifPutScreenDesc(gif, w, h, 8, 0, map) == GIF_OK;
    for (int f = 0; f < s.nFrames && ok; ++f) {
        if (s.bTransparent) {
            // The packed byte marks index 0 as transparent and leaves the frame in place
            // afterwards; 10 is the delay in hundredths of a second. The block applies to the
            // image that follows, so it is written again before each frame.
            const GifByteType gce[4] = {1 | (1 << 2), 10, 0, 0};  // transparent index 0
            ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, gce) == GIF_OK;
        }
        const int L = f == 0 ? s.left : 0, T = f == 0 ? s.top : 0;
        const int W = f == 0 ? fw : w, H = f == 0 ? fh : h;
        ok = ok && EGifPutImageDesc(gif, L, T, W, H, s.bInterlace, nullptr) == GIF_OK;
        std::vector<int> order;
        if (s.bInterlace) {
            // giflib stores lines in the order given, so the four passes are laid out here. For H
            // = 10 the order is 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
            static const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
            for (int p = 0; p < 4; ++p)
                for (int y = start[p]; y < H; y += step[p])
                    order.push_back(y);
        } else {
            for (int y = 0; y < H; ++y)
                order.push_back(y);
        }
        std::vector<GifPixelType> line(W);
        for (int y : order) {
            for (int x = 0; x < W; ++x)
                line[x] = f == 0 ? idx[(static_cast<size_t>(y) % fh) * fw + x % fw] : static_cast<GifPixelType>((x + y + 40) % 256);
            ok = ok && EGifPutLine(gif, line.data(), W) == GIF_OK;
        }
    }
    GifFreeMapObject(map);
    // The close stands left of && so that it also runs, and releases the file, after an earlier
    // step has failed.
    ok = EGifCloseFile(gif, &err) == GIF_OK && ok;
    return ok;
}

// Makes an icon of one image. Only the alpha of pat is used, as the fourth byte or thresholded
// into the mask; the colours come from DibBody or, for the PNG kind, from WritePng.
std::vector<uint8_t> MakeIco(int w, int h, eIcoKind kind)
{
    std::vector<uint8_t> img;
    int bits = 32;
    const tagRgba pat = MakePattern(w, h, true, 5);
    if (kind == eIcoKind::Png) {
        const std::string dir = FreshDir("ico-png");
        WritePng(dir + "/e.png", w, h, tagPngSpec{PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false});
        img = ReadFile(dir + "/e.png");
    } else {
        bits = kind == eIcoKind::Bmp8Mask ? 8 : kind == eIcoKind::Bmp24Mask ? 24 : 32;
        size_t nHeader = 0;
        tagBmpSpec spec{bits, 0, false, false, false};
        img = DibBody(w, h, spec, nHeader, 2);
        // Rows of 32-bit pixels need no padding, so the position follows from w alone; stored row
        // r is image row h - 1 - r.
        if (kind == eIcoKind::Bmp32Alpha) {
            // Alpha into the fourth bytes of the bottom-up rows.
            for (int r = 0; r < h; ++r)
                for (int x = 0; x < w; ++x)
                    img[nHeader + (static_cast<size_t>(r) * w + x) * 4 + 3] = pat.at(x, h - 1 - r)[3];
        }
        // One bit per pixel, padded to 4 bytes: w = 33 takes 8 bytes a row.
        const int maskStride = ((w + 31) / 32) * 4;
        for (int r = 0; r < h; ++r) {
            std::vector<uint8_t> m(maskStride, 0);
            const int y = h - 1 - r;
            // A set bit means transparent, here alpha below 128. The alpha kind still gets a mask,
            // all zeros, because the doubled header height announces one.
            for (int x = 0; x < w; ++x)
                if (kind != eIcoKind::Bmp32Alpha && pat.at(x, y)[3] < 128)
                    m[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
            img.insert(img.end(), m.begin(), m.end());
        }
    }
    std::vector<uint8_t> v;
    Put16(v, 0);
    Put16(v, 1);
    Put16(v, 1);
    // A dimension has one byte in the directory entry, where 0 stands for 256.
    v.push_back(static_cast<uint8_t>(w >= 256 ? 0 : w));
    v.push_back(static_cast<uint8_t>(h >= 256 ? 0 : h));
    v.push_back(0);
    v.push_back(0);
    Put16(v, 1);
    Put16(v, static_cast<uint32_t>(bits));
    Put32(v, static_cast<uint32_t>(img.size()));
    // The image follows the 6-byte file header and the single 16-byte directory entry.
    Put32(v, 22);
    v.insert(v.end(), img.begin(), img.end());
    return v;
}

// A file that cannot be opened makes the write fail too, so both cases return false.
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

// A file that cannot be opened yields an empty vector, just like an empty file; MagickDecode then
// finds no header end and fails.
std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::string FreshDir(const std::string& name)
{
    return QovTest::ProcessFolder("image-" + name).string();
}

// The arguments reach the shell as they are, so callers quote their paths. Error output is
// discarded, and a missing tool looks the same as a failed conversion.
bool Convert(const std::string& args)
{
    const std::string cmd = "convert " + args + " 2>/dev/null";
    return std::system(cmd.c_str()) == 0;
}

// Converts to PAM, whose short text header and raw samples are easy to parse, and expands the
// result to RGBA. out is assigned only after the checks have passed.
bool MagickDecode(const std::string& path, bool bFlatten, tagRgba& out, const std::string& sample)
{
    const std::string pam = path + ".ref.pam";
    // [0] selects the first image of a multi-frame file; the quotes keep the shell from treating
    // the brackets as a pattern.
    std::string args = "'" + path + "[0]'";
    if (bFlatten)
        args += " -background black -flatten";
    // -sample picks existing pixels without blending, and the ! forces the exact size regardless
    // of aspect ratio.
    if (!sample.empty())
        args += " -sample '" + sample + "!'";
    args += " -depth 8 'PAM:" + pam + "'";
    if (!Convert(args))
        return false;
    const std::vector<uint8_t> b = ReadFile(pam);
    const std::string text(b.begin(), b.end());
    const size_t end = text.find("ENDHDR\n");
    if (end == std::string::npos)
        return false;
    std::istringstream hdr(text.substr(0, end));
    std::string key;
    int w = 0, h = 0, depth = 0, maxv = 0;
    // Words that are not one of the four keys, such as the leading P7 or the tuple type, are
    // skipped.
    while (hdr >> key) {
        if (key == "WIDTH") hdr >> w;
        else if (key == "HEIGHT") hdr >> h;
        else if (key == "DEPTH") hdr >> depth;
        else if (key == "MAXVAL") hdr >> maxv;
    }
    // 7 is the length of the end marker including its newline; the samples start right after it.
    const size_t at = end + 7;
    if (w <= 0 || h <= 0 || depth < 1 || depth > 4 || maxv != 255 || b.size() < at + static_cast<size_t>(w) * h * depth)
        return false;
    out.w = w;
    out.h = h;
    // Filling with 255 makes the pixels opaque when the file has no alpha sample, that is at depth
    // 1 or 3.
    out.px.assign(static_cast<size_t>(w) * h * 4, 255);
    for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
        const uint8_t* s = b.data() + at + i * depth;
        uint8_t* d = out.px.data() + i * 4;
        // Grey is copied to the three colour channels: at depth 2 the samples 90, 40 become 90,
        // 90, 90, 40.
        if (depth <= 2) {
            d[0] = d[1] = d[2] = s[0];
            if (depth == 2) d[3] = s[1];
        } else {
            d[0] = s[0]; d[1] = s[1]; d[2] = s[2];
            if (depth == 4) d[3] = s[3];
        }
    }
    return true;
}

}  // namespace Veltrane::QOV::GR::Testing
