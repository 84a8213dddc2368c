/*
 * Converts a JPEG or PNG picture into a file of map tiles at one or more levels. ReadKliPicture
 * decodes the whole picture into RGBA bytes; ConvertToKli checks the options, adds the levels,
 * creates the file and then fills it tile by tile through SampleKliTile. The picture is taken to
 * span the whole globe, with north at the top and longitude -180 at the left edge. Sampling needs
 * at least one pixel, which ReadKliPicture ensures before it reports success.
 */
#include "tools/kliconvert/KliConvert.h"

#include "Source/QOVdfs/XKLIFile.h"
#include "Source/QOVgr/XTexture.h"

#include <jpeglib.h>
#include <png.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

namespace Veltrane::QOV::Tools {

namespace {

// Degrees covered by the full width and height of the picture, whatever its pixel proportions.
constexpr double kLonSpan = 360.0;
constexpr double kLatSpan = 180.0;
constexpr int kPixelBytes = 4;

// mgr must stay the first member: libjpeg hands back a pointer to it, and OnJpegError casts that
// to the whole record.
struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Takes the place of libjpeg's default handler, which would end the process. libjpeg does not
// expect this function to return, so it stores the text and jumps back into ReadJpegRows.
void OnJpegError(j_common_ptr info)
{
    JpegError* e = reinterpret_cast<JpegError*>(info->err);
    (*info->err->format_message)(info, e->message);
    std::longjmp(e->jump, 1);
}

// unique_ptr calls this only for a non-null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
    void operator()(FILE* fp) const noexcept { std::fclose(fp); }
};

// No object with a destructor lives in this frame across the jump: the
// message goes out through the error record.
bool ReadJpegRows(FILE* fp, tagKliPicture& picture, JpegError& err)
{
    // Zeroed first, so that the destroy call after a jump finds null pointers if creation itself
    // failed.
    jpeg_decompress_struct info{};
    info.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = &OnJpegError;
    // Only plain locals live across the jump; the picture is filled row by row.
    if (setjmp(err.jump) != 0) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, fp);
    jpeg_read_header(&info, TRUE);
    // Has to stand between reading the header, which sets a default colour space, and starting the
    // decoder, which uses it. This format gives four bytes per pixel, matching kPixelBytes.
    info.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&info);
    // The output size is settled only once decompression has started.
    picture.nWidth = static_cast<int>(info.output_width);
    picture.nHeight = static_cast<int>(info.output_height);
    picture.rgba.assign(static_cast<size_t>(picture.nWidth) * picture.nHeight * kPixelBytes, 0);
    while (info.output_scanline < info.output_height) {
        // libjpeg advances output_scanline with each row it delivers, which moves the target and
        // ends the loop. At a width of 100, row 2 starts at byte 800.
        JSAMPROW row = &picture.rgba[static_cast<size_t>(info.output_scanline) * picture.nWidth * kPixelBytes];
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

// Holds the error record so that the message outlives the reading frame. After a failure the
// picture may already have its size and some rows.
bool ReadJpeg(FILE* fp, tagKliPicture& picture, std::string& error)
{
    JpegError err{};
    if (ReadJpegRows(fp, picture, err))
        return true;
    error = std::string("JPEG: ") + err.message;
    return false;
}

// Opens the file by path itself, using libpng's simplified interface, which wants a zeroed image
// with its version set before the first call.
bool ReadPng(const std::string& path, tagKliPicture& picture, std::string& error)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
        error = std::string("PNG: ") + image.message;
        return false;
    }
    // Asks libpng to convert whatever the file holds to 8-bit RGBA. It must be set before
    // PNG_IMAGE_SIZE, which computes the buffer size from it.
    image.format = PNG_FORMAT_RGBA;
    picture.nWidth = static_cast<int>(image.width);
    picture.nHeight = static_cast<int>(image.height);
    picture.rgba.assign(PNG_IMAGE_SIZE(image), 0);
    // A row stride of 0 means tightly packed rows from the top down, the same layout the JPEG path
    // produces.
    if (png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr) == 0) {
        error = std::string("PNG: ") + image.message;
        png_image_free(&image);
        return false;
    }
    return true;
}

}  // namespace

bool ReadKliPicture(const std::string& path, tagKliPicture& picture, std::string& error)
{
    std::unique_ptr<FILE, FileCloser> fp(std::fopen(path.c_str(), "rb"));
    if (!fp) {
        error = "cannot open " + path;
        return false;
    }
    // The leading bytes choose the decoder, not the file name. JPEG needs three of them and PNG
    // all eight, so a shorter file falls through to the error.
    unsigned char sig[8] = {};
    const size_t n = std::fread(sig, 1, sizeof sig, fp.get());
    // libjpeg reads from the current position and needs the signature bytes again.
    std::rewind(fp.get());
    bool ok = false;
    if (n >= 3 && sig[0] == 0xFF && sig[1] == 0xD8 && sig[2] == 0xFF)
        ok = ReadJpeg(fp.get(), picture, error);
    else if (n == 8 && png_sig_cmp(sig, 0, 8) == 0)
        ok = ReadPng(path, picture, error);
    else
        error = path + " is neither JPEG nor PNG";
    if (ok && (picture.nWidth < 1 || picture.nHeight < 1)) {
        error = path + " holds no pixels";
        ok = false;
    }
    return ok;
}

// Fills one tile by taking the picture pixel under the centre of each tile pixel, without
// blending. pRgba must hold nSide * nSide * 4 bytes.
void SampleKliTile(const tagKliPicture& picture, int nLevel, int nRow, int nCol, double dLevel0Size, int nSide,
                   uint8_t* pRgba)
{
    // Tiles halve in size with each level: 36 degrees at level 0 is 9 at level 2.
    const double ts = dLevel0Size * std::pow(0.5, nLevel);
    for (int y = 0; y < nSide; ++y) {
        // Tile rows run from south to north while picture rows run from north to south, hence 90 -
        // lat below. With 36-degree tiles, row 0 and nSide 4, the first line lies at -85.5, which
        // is row 175 of a picture 180 high.
        const double lat = -90.0 + (nRow + (y + 0.5) / nSide) * ts;
        int iy = static_cast<int>(std::floor((90.0 - lat) / kLatSpan * picture.nHeight));
        // A tile can reach past the pole when its size does not divide 180: at 50 degrees, row 3
        // spans 60 to 110. The edge row is repeated there.
        iy = iy < 0 ? 0 : iy >= picture.nHeight ? picture.nHeight - 1 : iy;
        for (int x = 0; x < nSide; ++x) {
            const double lon = -180.0 + (nCol + (x + 0.5) / nSide) * ts;
            int ix = static_cast<int>(std::floor((lon + 180.0) / kLonSpan * picture.nWidth));
            ix = ix < 0 ? 0 : ix >= picture.nWidth ? picture.nWidth - 1 : ix;
            std::memcpy(pRgba + (static_cast<size_t>(y) * nSide + x) * kPixelBytes,
                        &picture.rgba[(static_cast<size_t>(iy) * picture.nWidth + ix) * kPixelBytes], kPixelBytes);
        }
    }
}

bool ConvertToKli(const tagKliPicture& picture, const std::string& outPath, const tagKliConvertOptions& options,
                  std::string& error)
{
    if (options.nMaxLevel < 0 || options.nMaxLevel > kMaxLevel || options.nMinLevel < 0 ||
        options.nMinLevel > options.nMaxLevel) {
        error = "levels 0 to " + std::to_string(kMaxLevel) + " only, the first not past the last";
        return false;
    }
    const double* b = options.box;
    // The box is west, south, east, north. Writing the test as a negated whole also refuses NaN,
    // and a box across the 180-degree meridian fails because west must be less than east.
    if (options.bBox && !(b[0] >= -180.0 && b[0] < b[2] && b[2] <= 180.0 && b[1] >= -90.0 && b[1] < b[3] && b[3] <= 90.0)) {
        error = "a box needs west < east within -180..180 and south < north within -90..90";
        return false;
    }
    if (options.nDxtType != 1 && options.nDxtType != 4) {
        error = "DXT1 or DXT5 only";
        return false;
    }
    // The negated comparison catches NaN as well. The tile limit keeps the buffer below at 4096 *
    // 4096 * 4 bytes, or 64 MiB, at most.
    if (!(options.dLevel0Size > 0.0) || options.dLevel0Size > kLatSpan || options.nTileSize < 4 ||
        options.nTileSize > 4096) {
        error = "bad level-0 size or tile size";
        return false;
    }
    IO::XKLIFile file(1.0, options.dLevel0Size);
    for (int level = options.nMinLevel; level <= options.nMaxLevel; ++level) {
        const double ts = options.dLevel0Size * std::ldexp(1.0, -level);
        // The tiles that touch the box; its east and north edges belong to the tiles below and left of them.
        const auto index = [ts](double d, double origin, bool bUpper) {
            const double t = (d - origin) / ts;
            return static_cast<int>(bUpper ? std::ceil(t) - 1.0 : std::floor(t));
        };
        const bool bAdded =
            options.bBox ? file.AddLevel(level, index(b[1], -90.0, false), index(b[0], -180.0, false),
                                         index(b[3], -90.0, true), index(b[2], -180.0, true), options.nTileSize,
                                         options.nTileSize, options.nDxtType)
                         : file.AddGlobalLevel(level, options.nTileSize, options.nTileSize, options.nDxtType);
        if (!bAdded) {
            error = "cannot add level " + std::to_string(level);
            return false;
        }
    }
    if (!file.Create(outPath.c_str())) {
        error = "cannot create " + outPath;
        return false;
    }
    // One buffer serves all tiles, since SampleKliTile overwrites every byte of it.
    std::vector<uint8_t> tile(static_cast<size_t>(options.nTileSize) * options.nTileSize * kPixelBytes);
    const IO::XKLILevelSet& set = *file.GetLevelSet();
    for (int i = 0; i < set.GetCount(); ++i) {
        const IO::XKLILevelInfo& r = *set.GetAt(i);
        // Both corners are inclusive, so equal lower and upper indices still give one tile.
        for (int row = r.m_nRowLL; row <= r.m_nRowUR; ++row)
            for (int col = r.m_nColLL; col <= r.m_nColUR; ++col) {
                SampleKliTile(picture, r.m_nLevel, row, col, options.dLevel0Size, options.nTileSize, tile.data());
                if (!file.WriteTile(r.m_nLevel, row, col, tile.data(), GR::kTextureRGBA)) {
                    error = "cannot write a tile of level " + std::to_string(r.m_nLevel);
                    return false;
                }
            }
    }
    // The result of closing decides the outcome, so a conversion can still fail after its last
    // tile was written.
    return file.Close();
}

}  // namespace Veltrane::QOV::Tools
