#pragma once
// Writer of point-name files ("klp"), the files IO::XPNameFile reads. No part
// of the library writes them; tests and the demo's build make them with this.
//
// Bytes written (little-endian):
//   0..2   "KLP"
//   3      header byte A (given; 1 by default)
//   4      header byte B (given; 0 by default)
//   5..7   0
//   8..11  n, int32
//   12..   n records of 80 bytes: x (float64, longitude degrees), y (float64,
//          latitude degrees), 64 bytes of name, NUL-padded (longer names cut to 63)
//   then   the x-order index, n int32: record numbers by ascending x, ties by record number
//   then   the y-order index, n int32: the same by y
// The file is 12 + 88 n bytes.

#include <cstdint>
#include <string>
#include <vector>

namespace Veltrane::QOV::PName {

struct tagEntry {
    double x = 0;       ///< longitude, degrees
    double y = 0;       ///< latitude, degrees
    std::string name;   ///< 8-bit text in the printer's code page
};

/// The whole file as bytes.
std::vector<uint8_t> BuildFile(const std::vector<tagEntry>& entries, uint8_t headerA = 1, uint8_t headerB = 0);
/// Writes the file; false with a reason when it cannot be written or holds no entry.
bool WriteFile(const std::string& path, const std::vector<tagEntry>& entries, std::string& error,
               uint8_t headerA = 1, uint8_t headerB = 0);

}  // namespace Veltrane::QOV::PName
