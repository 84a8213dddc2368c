#pragma once
// Pictures a program under test wrote as PNG files, read back as RGB rows.

#include <png.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace QovTest {

struct tagPicture {
    int nWidth = 0;
    int nHeight = 0;
    std::vector<uint8_t> rgb;  // rows top-down
    const uint8_t* At(int x, int y) const { return &rgb[(static_cast<size_t>(y) * nWidth + x) * 3]; }
};

/// False when the file is missing or not a PNG that libpng reads.
inline bool ReadPng(const std::filesystem::path& path, tagPicture& out)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0)
        return false;
    image.format = PNG_FORMAT_RGB;
    out.nWidth = static_cast<int>(image.width);
    out.nHeight = static_cast<int>(image.height);
    out.rgb.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr) == 0) {
        png_image_free(&image);
        return false;
    }
    return true;
}

}  // namespace QovTest
