#pragma once
// The KLI converter: an equirectangular picture of the whole globe (JPEG or
// PNG; longitude -180..180 left to right, latitude 90..-90 top to bottom)
// becomes a KLI file of square tiles at levels 0..N of the global tile grid.

#include <cstdint>
#include <string>
#include <vector>

namespace Veltrane::QOV::Tools {

/// A picture as 8-bit RGBA, rows from the top.
struct tagKliPicture {
    int nWidth = 0;
    int nHeight = 0;
    std::vector<uint8_t> rgba;
};

/// Reads a JPEG (libjpeg-turbo) or PNG (libpng) file, told apart by its
/// signature. False with a message for anything else or a broken file.
bool ReadKliPicture(const std::string& path, tagKliPicture& picture, std::string& error);

struct tagKliConvertOptions {
    int nMinLevel = 0;          ///< levels nMinLevel..nMaxLevel
    int nMaxLevel = 0;          ///< (at most kMaxLevel)
    int nDxtType = 1;           ///< 1 DXT1 or 4 DXT5
    double dLevel0Size = 18.0;  ///< degrees of a level-0 tile
    int nTileSize = 256;        ///< pixels of a tile side
    /// Longitude and latitude bounds (degrees: west, south, east, north) the
    /// levels are limited to (the tiles that touch them); the whole globe
    /// when bBox is false.
    bool bBox = false;
    double box[4] = {-180.0, -90.0, 180.0, 90.0};
};

/// The deepest level the converter writes (a level holds 4^level x 200 tiles
/// of the globe; a box holds fewer).
inline constexpr int kMaxLevel = 6;

/// Fills one tile (bottom-up RGBA, side x side pixels) by nearest sampling at
/// each tile pixel's centre: pixel (x, y) lies at longitude
/// -180 + (col + (x + 0.5) / side) x ts and latitude -90 + (row + (y + 0.5) /
/// side) x ts, ts = level-0 size x 0.5^level; the picture pixel is
/// floor((lon + 180) / 360 x width), floor((90 - lat) / 180 x height),
/// clamped to the picture.
void SampleKliTile(const tagKliPicture& picture, int nLevel, int nRow, int nCol, double dLevel0Size, int nSide,
                   uint8_t* pRgba);

/// Writes the KLI file: one record per level (the globe, or the tiles that
/// touch the box), every tile sampled and compressed. False with a message on
/// a bad option or a write failure.
bool ConvertToKli(const tagKliPicture& picture, const std::string& outPath, const tagKliConvertOptions& options,
                  std::string& error);

}  // namespace Veltrane::QOV::Tools
