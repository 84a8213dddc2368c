#pragma once
// DXT1 (S3TC BC1) block codec for bottom-up 8-bit images, and the 2 x 2 box
// reductions that build the smaller levels of tile pyramids.
//
// Block stream: ceil(h/4) rows of ceil(w/4) blocks of 8 bytes, block rows from
// the TOP of the picture, blocks left to right, no padding. Uncompressed images
// are stored bottom-up (the first row in memory is the bottom row of the
// picture), so the first block row holds memory rows h-1 .. h-4. When h or w is
// not a multiple of 4 the last block row repeats memory row 0 and the last
// block column repeats column w-1; the decoders write only pixels inside the
// image.
//
// Block: colour 0 and colour 1 as little-endian RGB565, then 16 two-bit
// indices (little-endian 32 bits; block row r, column c at bits 2(4r + c)).
// colour 0 <= colour 1 selects the three-colour mode (index 3 transparent
// black), otherwise four colours.
//
// Interleaved layouts (rows packed, width x bytes per pixel each; the texture
// record's pixel format codes 1 to 7):
//   1 grey (1 byte)  2 R,G,B  3 B,G,R  4 R,G,B,A  5 B,G,R,A  6 A,R,G,B  7 A,B,G,R
//
// All functions are re-entrant, allocate nothing and never throw.

#include "foundation/QOVDefs.h"

#include <cstdint>

namespace Veltrane::QOV {

/// Bytes per pixel of interleaved layout `layout` (1..7); 0 for any other code.
QOV_API int XDXT1GetBytesPerPixel(int layout) noexcept;

/// Bytes of the DXT1 stream of a width x height image: 8 when both sides are
/// under 4, else ceil(width/4) x ceil(height/4) x 8. 0 for a negative side or
/// a size that does not fit 32 bits.
QOV_API uint32_t XDXT1GetStorageSize(int width, int height) noexcept;

/// Encodes one block, its end colours the steps whose expansion (see
/// XDXT1DecompressBlock) lies nearest to the fitted ones (a tie between two
/// steps goes by the parity of the channel's sum over the opaque pixels). A
/// block of one colour that no end colour expands to takes the palette entry
/// between two end colours nearest to it. The 16 entries of each array are in
/// the encoder's pixel order p = 4k + (3 - j) for memory row k (0 = the lowest
/// memory row of the block) and column j; pixel p takes index bits 30 - 2p. An
/// alpha of 0 marks a transparent pixel (the block then uses the three-colour
/// mode), any other value an opaque one.
QOV_API void XDXT1CompressBlock(const BYTE red[16], const BYTE green[16], const BYTE blue[16],
                                const BYTE alpha[16], WORD& colour0, WORD& colour1,
                                DWORD& indices) noexcept;

/// Encodes separate bottom-up red, green and blue planes (width x height bytes
/// each) and an optional alpha plane (null: all opaque) into `out`, which must
/// hold XDXT1GetStorageSize(width, height) bytes.
/// @return bytes written; 0 for a null plane or output, or an empty image.
QOV_API uint32_t XDXT1CompressPlanes(const BYTE* red, const BYTE* green, const BYTE* blue,
                                     const BYTE* alpha, int width, int height,
                                     BYTE* out) noexcept;

/// Encodes an interleaved bottom-up image of layout 1..7 into `out`, which must
/// hold XDXT1GetStorageSize(width, height) bytes. Layouts 1 to 3 are opaque;
/// 4 to 7 take alpha from the pixel.
/// @return bytes written; 0 for null pixels or output, a layout outside 1..7,
///         or an empty image.
QOV_API uint32_t XDXT1CompressImage(int layout, const BYTE* pixels, int width, int height,
                                    BYTE* out) noexcept;

/// Decodes one block into the encoder's pixel order, as GL shows it. The end
/// colours expand as S3TC defines, the high bits repeated in the low ones
/// (5 bits c -> c << 3 | c >> 2, 6 bits c -> c << 2 | c >> 4; 0xFFFF is
/// white, 255, 255, 255). Alpha is 0 for index 3 of a three-colour block,
/// else 255.
QOV_API void XDXT1DecompressBlock(WORD colour0, WORD colour1, DWORD indices, BYTE red[16],
                                  BYTE green[16], BYTE blue[16], BYTE alpha[16]) noexcept;

/// Decodes a block stream of a width x height image (XDXT1GetStorageSize bytes)
/// into bottom-up planes of width x height bytes; alpha only when its plane is
/// given. Nothing is written for a null stream or colour plane.
QOV_API void XDXT1DecompressPlanes(const BYTE* blocks, int width, int height, BYTE* red,
                                   BYTE* green, BYTE* blue, BYTE* alpha) noexcept;

/// Decodes a block stream into an interleaved bottom-up image of layout 1..7;
/// any other layout (or a null pointer) writes nothing. Layouts 1 to 3 get no
/// alpha; layout 1 gets the decoded blue value as grey.
QOV_API void XDXT1DecompressImage(const BYTE* blocks, int width, int height, int layout,
                                  BYTE* out) noexcept;

/// Halves three byte planes of width x height in place: each output is the sum
/// of a 2 x 2 block of inputs shifted right by 2, packed with width / 2 per row.
/// Heights under 2 leave the planes unchanged; a null plane is skipped.
QOV_API void XReduceHalfPlanar(int height, BYTE* plane0, BYTE* plane1, BYTE* plane2,
                               int width) noexcept;

/// Halves an image of 3 bytes a pixel in place, per byte as XReduceHalfPlanar.
QOV_API void XReduceHalfRGB(int height, BYTE* pixels, int width) noexcept;

}  // namespace Veltrane::QOV
