/*
 * Checks an RGB buffer against its stated size and has libpng write it to a PNG file in one call.
 * Both public functions go through the same helper and differ only in the row order they pass.
 */
#include "tools/qovdemo/PngWriter.h"

#include <png.h>

namespace Veltrane::QOV::Tools {

namespace {

bool WritePngRGB(const std::string& strPath, int nWidth, int nHeight, const std::vector<uint8_t>& rgb, bool bBottomUp,
                 std::string& strError)
{
    // The sign tests come first because a negative int cast to size_t turns huge. A 2 x 2 picture
    // needs 12 bytes; a longer buffer passes.
    if (nWidth < 1 || nHeight < 1 || rgb.size() < static_cast<size_t>(nWidth) * static_cast<size_t>(nHeight) * 3) {
        strError = "the picture is empty or its buffer is too small";
        return false;
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(nWidth);
    image.height = static_cast<png_uint_32>(nHeight);
    image.format = PNG_FORMAT_RGB;
    // A negative stride tells libpng the first row in memory is the bottom one.
    const png_int_32 nRow = static_cast<png_int_32>(PNG_IMAGE_ROW_STRIDE(image));
    const png_int_32 nStride = bBottomUp ? -nRow : nRow;
    // Zero means failure. The data pointer stays at the buffer's start for either stride sign.
    if (png_image_write_to_file(&image, strPath.c_str(), 0, rgb.data(), nStride, nullptr) == 0) {
        strError = image.message;
        png_image_free(&image);
        return false;
    }
    return true;
}

}  // namespace

bool WritePngBottomUpRGB(const std::string& strPath, int nWidth, int nHeight, const std::vector<uint8_t>& rgb,
                         std::string& strError)
{
    return WritePngRGB(strPath, nWidth, nHeight, rgb, true, strError);
}

bool WritePngTopDownRGB(const std::string& strPath, int nWidth, int nHeight, const std::vector<uint8_t>& rgb,
                        std::string& strError)
{
    return WritePngRGB(strPath, nWidth, nHeight, rgb, false, strError);
}

}  // namespace Veltrane::QOV::Tools
