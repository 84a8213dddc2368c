#pragma once
// The demo's raster dataset: a window of one channel of an equirectangular
// picture of the globe (longitude -180..180 left to right, latitude 90..-90
// top to bottom) written as a UINT08 dataset in lon/lat WGS 84: the pixels
// as a pyramid store in the data file, the header document (.xhm) beside it.

#include "tools/kliconvert/KliConvert.h"

#include <string>

namespace Veltrane::QOV::Tools {

struct tagDemoRasterWindow {
    int nChannel = 1;   ///< 0 red, 1 green, 2 blue
    int nX0 = 1376;     ///< first picture column (61.875 E in a 2048-pixel picture)
    int nY0 = 128;      ///< first picture row (67.5 N in a 1024-row picture)
    int nWidth = 512;   ///< columns; 512 x 512 allows one reduced level
    int nHeight = 512;  ///< rows
    int nLevels = 1;    ///< reduced levels asked of the saver (it clamps them)
};

/// Writes the window of the picture's channel as the dataset at dataPath
/// (its header at the data path with the extension "xhm"). The channel goes
/// into an in-memory pyramid-backed band georeferenced over the whole globe;
/// the dataset saver writes the window's store and its band record. False
/// with a message for a window outside the picture, a bad channel, or a
/// failed write.
bool WriteDemoRaster(const tagKliPicture& picture, const std::string& dataPath, const tagDemoRasterWindow& window,
                     std::string& error);

}  // namespace Veltrane::QOV::Tools
