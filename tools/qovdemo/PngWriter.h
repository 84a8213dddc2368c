#pragma once
// The demo's PNG output, through libpng's simplified interface.

#include <cstdint>
#include <string>
#include <vector>

namespace Veltrane::QOV::Tools {

/// Writes an 8-bit RGB picture whose rows are stored bottom-up (as OpenGL
/// reads them back) to `strPath` as a PNG. False, with libpng's reason in
/// strError, when the buffer is smaller than nWidth x nHeight x 3 bytes or
/// the file cannot be written.
bool WritePngBottomUpRGB(const std::string& strPath, int nWidth, int nHeight, const std::vector<uint8_t>& rgb,
                         std::string& strError);
/// The same for rows stored top-down (first row = top).
bool WritePngTopDownRGB(const std::string& strPath, int nWidth, int nHeight, const std::vector<uint8_t>& rgb,
                        std::string& strError);

}  // namespace Veltrane::QOV::Tools
