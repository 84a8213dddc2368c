#pragma once
// Where the tiles of an EPOT store lie: the subband layout (mode 0), the plain
// pyramid (mode 100) and the codec layout (modes 1 to 4), the rules that pick a
// pyramid level for a display window, and the copy between sample lattices.
// Every function is stateless and takes the seven header values first.
//
// Windows are (x0, x1, y0, y1), inclusive, in level-0 pixels unless said
// otherwise. Level l is reduced 2^l times in each direction. Shifts are
// arithmetic shifts of signed 32-bit values and % is the truncating remainder
// (negative remainders are part of the level choice).
//
// A header whose tile sides are not positive, whose sizes are negative or whose
// level count lies outside 0..30 is invalid: counts are 0, lookups false or -1,
// and every output is still written.

#include "foundation/QOVDefs.h"

#include <cstdint>

namespace Veltrane::QOV::EPOT {

/// Compression modes of a store.
enum _XEPOTCM : int32_t {
    XEPOT_CM_NONE = 0,  ///< subband layout, raw pixels
    XEPOT_CM_1 = 1,     ///< codec layout; no store of this mode opens
    XEPOT_CM_2 = 2,     ///< codec layout, one coded block per tile
    XEPOT_CM_3 = 3,     ///< codec layout, each tile refines its parent
    XEPOT_CM_4 = 4,     ///< codec layout, DXT1 tiles of fixed size
    XEPOT_CM_TIP = 100, ///< plain pyramid layout, raw pixels
};

/// The seven layout values, in their stored order.
struct tagXEPOTHeader {
    int32_t m_nWidth = 0;
    int32_t m_nHeight = 0;
    int32_t m_nDataType = 0;   ///< a _XDATATYPE code
    int32_t m_nLevels = 0;     ///< level count L
    int32_t m_nTileWidth = 0;
    int32_t m_nTileHeight = 0;
    int32_t m_nCompression = 0;  ///< a _XEPOTCM value
};

/// An inclusive window (x0, x1, y0, y1).
struct tagXEPOTWindow {
    int32_t x0 = 0, x1 = -1, y0 = 0, y1 = -1;
};

/// Highest level count any layout accepts (shifts stay inside 32 bits).
inline constexpr int32_t EPOT_MAX_LEVELS = 30;

/// True when the header can be laid out (see the file comment).
QOV_API bool IsValidHeader(const tagXEPOTHeader& h) noexcept;

// ---- common helpers ----

/// floor(log2 v); 0 for v < 2 (unlike Xfn::FloorLog2, which gives -1 for v <= 0).
QOV_API int32_t FloorLog2(int32_t v) noexcept;
/// min(FloorLog2 a, FloorLog2 b).
QOV_API int32_t CalcMaxLevelOf(int32_t a, int32_t b) noexcept;
/// v >> k (the floor half at level k); *pRest is set to 0.
QOV_API int32_t GetLowSize(int32_t k, int32_t v, int32_t* pRest = nullptr) noexcept;
/// Floor and ceiling halves of a length at level k: F(v, k) = (v >> (k - 1)) >> 1
/// and C(v, k) = (v >> (k - 1)) - F(v, k); for k <= 0, F = v and C = 0.
QOV_API int32_t FloorHalf(int32_t v, int32_t k) noexcept;
QOV_API int32_t CeilHalf(int32_t v, int32_t k) noexcept;
/// F(w), C(w), F(h), C(h) at level k.
QOV_API void GetLevelSplit(int32_t k, int32_t w, int32_t h, int32_t& fw, int32_t& cw, int32_t& fh,
                           int32_t& ch) noexcept;
/// Start offsets (in samples) of the four parts of one level split.
QOV_API void GetLevelSplitCounts(int32_t k, int32_t w, int32_t h, int64_t counts[4]) noexcept;
/// Tile columns and rows a window touches (x0 / tile width .. x1 / tile width).
QOV_API void GetTileRange(const tagXEPOTHeader& h, const tagXEPOTWindow& w, int32_t& tx0, int32_t& tx1,
                          int32_t& ty0, int32_t& ty1) noexcept;
/// (x / tile width, y / tile height); (-1, -1) for an invalid header.
QOV_API void GetTileOfPixel(const tagXEPOTHeader& h, int32_t x, int32_t y, int32_t& tx, int32_t& ty) noexcept;
/// Halvings (rounding down) while width >= 2 tile widths and height >= 2 tile heights.
QOV_API int32_t CalcLevelCountOf(const tagXEPOTHeader& h) noexcept;
/// Z-order index of cell (x, y) in the square of side 2^ceil(log2 max(a, b)):
/// two bits a level from the top, bit 0 for the right half, bit 1 for the lower.
QOV_API int64_t MortonIndex(int32_t a, int32_t b, int32_t x, int32_t y) noexcept;
/// The inverse of MortonIndex.
QOV_API void MortonCell(int32_t a, int32_t b, int64_t index, int32_t& x, int32_t& y) noexcept;

// ---- subband layout (mode 0) ----

/// Level of subband i (L for 0, L - (i - 1) / 3 otherwise); -1 outside 0..3L.
QOV_API int32_t GetSubbandLevel(const tagXEPOTHeader& h, int32_t i) noexcept;
/// Orientation of subband i: 3 for subband 0, else i % 3.
QOV_API int32_t GetSubbandOrientation(int32_t i) noexcept;
QOV_API bool GetSubbandOrigin(const tagXEPOTHeader& h, int32_t i, int32_t& ox, int32_t& oy) noexcept;
QOV_API bool GetSubbandSize(const tagXEPOTHeader& h, int32_t i, int32_t& W, int32_t& H) noexcept;
QOV_API bool GetSubbandBounds(const tagXEPOTHeader& h, int32_t i, tagXEPOTWindow& bounds) noexcept;
/// The window in samples of subband i, clamped to the subband.
QOV_API bool GetSubbandWindow(const tagXEPOTHeader& h, const tagXEPOTWindow& w, int32_t i,
                              tagXEPOTWindow& sample) noexcept;
/// The subband of a pixel and its sample there; false outside the image.
QOV_API bool PixelToSubband(const tagXEPOTHeader& h, int32_t x, int32_t y, int32_t& i, int32_t& sx,
                            int32_t& sy) noexcept;
QOV_API bool SubbandToPixel(const tagXEPOTHeader& h, int32_t i, int32_t sx, int32_t sy, int32_t& x,
                            int32_t& y) noexcept;
/// The subband a read of the window at level l takes, and its sample window;
/// returns the level (0 and subband -1 when l <= 0 for a window of more than a pixel).
QOV_API int32_t FindSubbandForLevelWindow(const tagXEPOTHeader& h, int32_t l, const tagXEPOTWindow& w,
                                          int32_t& i, tagXEPOTWindow& sample) noexcept;
/// The chosen subband, the level-window size and the window aligned to the subband's lattice.
QOV_API int32_t GetLevelWindowSubband(const tagXEPOTHeader& h, int32_t l, const tagXEPOTWindow& w,
                                      int32_t& i, int32_t& sw, int32_t& sh, tagXEPOTWindow& aligned) noexcept;
QOV_API int32_t GetSubbandTileCols(const tagXEPOTHeader& h, int32_t i) noexcept;
QOV_API int32_t GetSubbandTileRows(const tagXEPOTHeader& h, int32_t i) noexcept;
QOV_API int32_t GetSubbandTileCount(const tagXEPOTHeader& h, int32_t i) noexcept;
QOV_API int32_t GetTileCountSubband(const tagXEPOTHeader& h) noexcept;
/// Tile number; -1 for a subband, column or row outside the layout.
QOV_API int32_t GetTileIndexSubband(const tagXEPOTHeader& h, int32_t i, int32_t col, int32_t row) noexcept;
/// Subband, column and row of tile n; false (outputs -1) outside 0..count - 1.
QOV_API bool GetTileFromIndexSubband(const tagXEPOTHeader& h, int32_t n, int32_t& i, int32_t& col,
                                     int32_t& row) noexcept;
/// Start pixel, actual size and level of a tile.
QOV_API bool GetTileInfoSubband(const tagXEPOTHeader& h, int32_t i, int32_t col, int32_t row, int32_t& x,
                                int32_t& y, int32_t& tw, int32_t& th, int32_t& level) noexcept;
QOV_API bool GetTileInfoByIndexSubband(const tagXEPOTHeader& h, int32_t n, int32_t& x, int32_t& y,
                                       int32_t& tw, int32_t& th, int32_t& level) noexcept;
QOV_API bool GetTileBoundsSubband(const tagXEPOTHeader& h, int32_t n, tagXEPOTWindow& bounds,
                                  int32_t& level) noexcept;
/// Offset (in samples) and sample count of tile n; false (outputs -1) outside.
QOV_API bool GetTileOffsetSubband(const tagXEPOTHeader& h, int32_t n, int64_t& offset, int64_t& count) noexcept;
QOV_API int32_t FindLevelForOutputSize(const tagXEPOTHeader& h, const tagXEPOTWindow& w, int32_t outW,
                                       int32_t outH) noexcept;
/// Origin (x, y) and size of the level window; returns the level.
QOV_API int32_t GetLevelWindow(const tagXEPOTHeader& h, int32_t l, const tagXEPOTWindow& w, int32_t& x,
                               int32_t& y, int32_t& sw, int32_t& sh) noexcept;
QOV_API int32_t AlignLevelWindow(const tagXEPOTHeader& h, int32_t l, const tagXEPOTWindow& w,
                                 tagXEPOTWindow& aligned) noexcept;

// ---- plain pyramid layout (mode 100) ----

/// Size of level l (halved rounding up l times); false outside 0..L.
QOV_API bool GetLevelSizeTIP(const tagXEPOTHeader& h, int32_t l, int32_t& w, int32_t& ht) noexcept;
/// Samples in levels 0 .. k - 1.
QOV_API int64_t GetLevelsPixelCountTIP(const tagXEPOTHeader& h, int32_t k) noexcept;
QOV_API int32_t GetLevelTileCountTIP(const tagXEPOTHeader& h, int32_t l, int32_t& cols, int32_t& rows) noexcept;
QOV_API int32_t GetTileCountTIP(const tagXEPOTHeader& h) noexcept;
QOV_API int32_t GetTileIndexTIP(const tagXEPOTHeader& h, int32_t l, int32_t col, int32_t row) noexcept;
QOV_API bool GetTileFromIndexTIP(const tagXEPOTHeader& h, int32_t n, int32_t& l, int32_t& col,
                                 int32_t& row) noexcept;
QOV_API bool GetTileInfoTIP(const tagXEPOTHeader& h, int32_t l, int32_t col, int32_t row, int32_t& x,
                            int32_t& y, int32_t& tw, int32_t& th) noexcept;
QOV_API bool GetTileInfoByIndexTIP(const tagXEPOTHeader& h, int32_t n, int32_t& x, int32_t& y, int32_t& tw,
                                   int32_t& th) noexcept;
QOV_API bool GetTileBoundsTIP(const tagXEPOTHeader& h, int32_t n, tagXEPOTWindow& bounds, int32_t& level) noexcept;
QOV_API bool GetTileOffsetTIP(const tagXEPOTHeader& h, int32_t n, int64_t& offset, int64_t& count) noexcept;
QOV_API int32_t FindLevelForOutputSizeTIP(const tagXEPOTHeader& h, const tagXEPOTWindow& w, int32_t outW,
                                          int32_t outH) noexcept;
QOV_API int32_t GetLevelWindowTIP(int32_t l, const tagXEPOTWindow& w, int32_t& x, int32_t& y, int32_t& sw,
                                  int32_t& sh) noexcept;
QOV_API int32_t AlignLevelWindowTIP(int32_t l, const tagXEPOTWindow& w, tagXEPOTWindow& aligned) noexcept;

// ---- codec layout (modes 1 to 4; square tiles of the tile width) ----

QOV_API bool GetLevelSizeCodec(const tagXEPOTHeader& h, int32_t l, int32_t& w, int32_t& ht) noexcept;
QOV_API int32_t GetLevelTileCountCodec(const tagXEPOTHeader& h, int32_t l, int32_t& cols, int32_t& rows) noexcept;
QOV_API int32_t GetTileCountCodec(const tagXEPOTHeader& h) noexcept;
/// Level count for writing: grows while the level reached is at least two tiles wide and high.
QOV_API int32_t CalcLevelCountCodec(const tagXEPOTHeader& h) noexcept;
/// Bytes of an uncompressed tile size table: 4 + 4 a tile (modes 1 to 3), 0 otherwise.
QOV_API int64_t GetTileSizeTableSize(const tagXEPOTHeader& h) noexcept;
QOV_API bool GetPaddedLevelSizeCodec(const tagXEPOTHeader& h, int32_t l, int32_t& w, int32_t& ht) noexcept;
QOV_API int32_t GetTileIndexCodec(const tagXEPOTHeader& h, int32_t l, int32_t col, int32_t row) noexcept;
QOV_API bool GetTileFromIndexCodec(const tagXEPOTHeader& h, int32_t n, int32_t& l, int32_t& col,
                                   int32_t& row) noexcept;
QOV_API bool GetTileBoundsCodec(const tagXEPOTHeader& h, int32_t n, tagXEPOTWindow& bounds, int32_t& level) noexcept;
/// Parent tile and quadrant ((col % 2) + 2 (row % 2)); false at the top level.
QOV_API bool GetParentTileCodec(const tagXEPOTHeader& h, int32_t n, int32_t& parent, int32_t& quadrant) noexcept;

// ---- rules of a store, dispatched by its mode ----

/// Tile count: subband for mode 0, plain pyramid for 100, codec otherwise.
QOV_API int32_t GetTileCount(const tagXEPOTHeader& h) noexcept;
/// Bounds and level of tile n in the store's layout.
QOV_API bool GetTileBounds(const tagXEPOTHeader& h, int32_t n, tagXEPOTWindow& bounds, int32_t& level) noexcept;
/// min(floor(log2 width), floor(log2 height)); a store with more levels does not open.
QOV_API int32_t CalcMaxLevel(int32_t width, int32_t height) noexcept;
/// The coarsest level that still delivers outW x outH for the window.
QOV_API int32_t FindLevelForOutputSizeOf(const tagXEPOTHeader& h, const tagXEPOTWindow& w, int32_t outW,
                                         int32_t outH) noexcept;
QOV_API int32_t GetLevelWindowOf(const tagXEPOTHeader& h, int32_t l, const tagXEPOTWindow& w, int32_t& x,
                                 int32_t& y, int32_t& sw, int32_t& sh) noexcept;
QOV_API int32_t AlignLevelWindowOf(const tagXEPOTHeader& h, int32_t l, const tagXEPOTWindow& w,
                                   tagXEPOTWindow& aligned) noexcept;
/// Level actually read, the aligned window and the output size of a region read.
QOV_API int32_t CalcReadWindow(const tagXEPOTHeader& h, int32_t l, const tagXEPOTWindow& w,
                               tagXEPOTWindow& aligned, int32_t& sw, int32_t& sh) noexcept;
/// Halvings (rounding down) while width >= 2 tile widths and height >= 2 tile heights; 0 for bad sides.
QOV_API int32_t CalcLevelCount(int32_t width, int32_t height, int32_t tileWidth, int32_t tileHeight) noexcept;
/// The plain-pyramid level choice for a window; a negative level count is
/// replaced by CalcLevelCount.
QOV_API int32_t FindLevelForWindow(int32_t width, int32_t height, int32_t tileWidth, int32_t tileHeight,
                                   int32_t levels, const tagXEPOTWindow& w, int32_t outW, int32_t outH) noexcept;

/// Copies every sample whose level-0 position lies in both windows and on both
/// lattices (destination positions x0 + k 2^dstLevel, rows alike, stored row by
/// row with ((x1 - x0) >> level) + 1 samples a row; the source likewise).
/// Nothing is copied for an invalid data type or level.
QOV_API void CopySampledWindow(const tagXEPOTHeader& h, void* pDst, const tagXEPOTWindow& dst, int32_t dstLevel,
                               const void* pSrc, const tagXEPOTWindow& src, int32_t srcLevel) noexcept;

}  // namespace Veltrane::QOV::EPOT
