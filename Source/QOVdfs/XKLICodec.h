#pragma once
// The block codecs of KLI tiles: DXT1 through the library's own codec, DXT3
// and DXT5 through libsquish. Pictures are bottom-up (first row in memory is
// the bottom of the picture); block streams hold their block rows from the
// top of the picture, as the DXT1 codec writes them, so libsquish is handed
// the rows in reverse order both ways.

#include "foundation/QOVDefs.h"

#include <cstdint>

namespace Veltrane::QOV::IO {

/// DXT type codes of KLI level records; equal to libsquish's flags.
inline constexpr int kKLIDxt1 = 1;
inline constexpr int kKLIDxt3 = 2;
inline constexpr int kKLIDxt5 = 4;

/// True for the DXT types 1, 2 and 4.
QOV_API bool XKLIIsDxtType(int nDxtType) noexcept;

/// Bytes of one width x height tile of that DXT type: the DXT1 rule for
/// type 1, 16 bytes a 4 x 4 block for types 2 and 4. 0 for another type, a
/// side below 1 or a size beyond 31 bits.
QOV_API int XKLIGetStorageSize(int nWidth, int nHeight, int nDxtType) noexcept;

/// The texture format code (14, 15, 16) of a DXT type; 0 for another type.
QOV_API int XKLIFormatOfDxtType(int nDxtType) noexcept;

/// Decodes XKLIGetStorageSize bytes of blocks into width x height bottom-up
/// pixels of layout 4 (RGBA) or 5 (BGRA), 4 bytes each, at `pOut`.
/// @return false (nothing written) for a null pointer, another layout or type,
///         or a side below 1.
QOV_API bool XKLIDecodeBlocks(const BYTE* pBlocks, int nWidth, int nHeight, int nDxtType, int nLayout,
                              BYTE* pOut) noexcept;

/// Encodes width x height bottom-up RGBA pixels into XKLIGetStorageSize bytes
/// of blocks of DXT type 2 or 4 (libsquish) at `pBlocks`.
/// @return false (nothing written) for a null pointer, another type or a side
///         below 1.
QOV_API bool XKLIEncodeRGBA(const BYTE* pPixels, int nWidth, int nHeight, int nDxtType,
                            BYTE* pBlocks) noexcept;

}  // namespace Veltrane::QOV::IO
