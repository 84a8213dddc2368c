#pragma once
// Test pictures for the DXT1 codec tests and benchmarks: binary PPM files
// (P6, maxval 255) made by ImageMagick, read as top-down RGBA.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace Veltrane::QOV::TestPictures {

using Bytes = std::vector<uint8_t>;

// An 8-bit picture, rows top-down as a file or squish holds them.
struct Picture {
    std::string name;
    int w = 0, h = 0;
    Bytes rgba;  // 4 bytes a pixel, alpha 255
};

inline bool ReadToken(std::istream& in, std::string& tok) {
    tok.clear();
    int ch;
    while ((ch = in.get()) != EOF) {
        if (ch == '#') {
            while ((ch = in.get()) != EOF && ch != '\n') {}
            continue;
        }
        if (std::isspace(ch)) {
            if (!tok.empty()) return true;
            continue;
        }
        tok.push_back(static_cast<char>(ch));
    }
    return !tok.empty();
}

inline bool LoadPPM(const std::string& path, Picture& pic) {
    std::ifstream in(path, std::ios::binary);
    std::string magic, w, h, maxval;
    if (!in || !ReadToken(in, magic) || magic != "P6" || !ReadToken(in, w) || !ReadToken(in, h) ||
        !ReadToken(in, maxval) || maxval != "255")
        return false;
    pic.w = std::stoi(w);
    pic.h = std::stoi(h);
    const size_t n = static_cast<size_t>(pic.w) * static_cast<size_t>(pic.h);
    Bytes rgb(n * 3);
    in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
    if (in.gcount() != static_cast<std::streamsize>(rgb.size())) return false;
    pic.rgba.resize(n * 4);
    for (size_t i = 0; i < n; ++i) {
        std::copy_n(&rgb[3 * i], 3, &pic.rgba[4 * i]);
        pic.rgba[4 * i + 3] = 255;
    }
    return true;
}

/// The pictures named in `names` ("a,b,c") found in `dir`; missing ones are left out.
inline std::vector<Picture> LoadPictures(const std::string& dir, const std::string& names) {
    std::vector<Picture> pics;
    std::stringstream list(names);
    std::string name;
    while (std::getline(list, name, ',')) {
        Picture pic;
        pic.name = name;
        if (LoadPPM(dir + "/" + name + ".ppm", pic)) pics.push_back(std::move(pic));
    }
    return pics;
}

/// Reverses the row order (bottom-up <-> top-down); its own inverse.
inline Bytes FlipRows(const Bytes& px, int w, int h, int bpp) {
    Bytes out(px.size());
    const size_t row = static_cast<size_t>(w) * static_cast<size_t>(bpp);
    for (int y = 0; y < h; ++y)
        std::copy_n(&px[static_cast<size_t>(y) * row], row, &out[static_cast<size_t>(h - 1 - y) * row]);
    return out;
}

}  // namespace Veltrane::QOV::TestPictures
