#pragma once
// Addressing in the global geographic tile pyramid: level, row and column of a
// point, tile sizes, tile centres and ancestor rectangles. Pure arithmetic, no
// OpenGL and no shared state; every function is re-entrant.
//
// Level 0 has R0 rows and C0 columns of square tiles of S0 degrees; row 0
// starts at latitude -90 and rows grow northwards, column 0 starts at longitude
// -180 and columns grow eastwards. Level L has R0 << L rows, C0 << L columns
// and tiles of S0 x 0.5^L degrees. The parent of (L, r, c) is (L-1, r/2, c/2).

#include "foundation/QOVDefs.h"

#include <cstdint>

namespace Veltrane::QOV::GR {

/// Level-0 geometry of the graphics configuration's defaults.
inline constexpr double kTileSize0Default = 18.0;  ///< degrees
inline constexpr int32_t kTileRows0Default = 10;
inline constexpr int32_t kTileCols0Default = 20;

/// Level-0 geometry of the global tile grid (the configuration's level-0 tile
/// size, rows and columns).
struct tagXTileGrid {
    double m_dTileSize0 = kTileSize0Default;  ///< edge of a level-0 tile, degrees
    int32_t m_nRows0 = kTileRows0Default;
    int32_t m_nCols0 = kTileCols0Default;
};

/// Tile edge at `nLevel` in degrees: S0 multiplied by 0.5 nLevel times; a
/// level below 0 gives S0.
QOV_API double XgrGetTileSize(int nLevel, double dTileSize0 = kTileSize0Default) noexcept;

/// Rows and columns of the grid at `nLevel`: R0 << nLevel and C0 << nLevel.
/// @return false (outputs 0) for a negative level or counts beyond 32 bits.
QOV_API bool XgrGetGridSize(int nLevel, int& nRows, int& nCols,
                            const tagXTileGrid& grid = tagXTileGrid()) noexcept;

/// Tile of `nLevel` that holds (dLon, dLat) in degrees: row = trunc((lat - 1e-9
/// + 90) / S), column = trunc((lon - 1e-9 + 180) / S), each one less below -90
/// or -180. Latitude 90 falls in the last row, -90 in row 0; a point on a tile
/// edge belongs to the tile south or west of it. Points outside the globe give
/// rows and columns outside the grid.
/// @return false (outputs 0) for a non-finite input or a result beyond 32 bits.
QOV_API bool XgrLonLatToTile(int nLevel, double dLon, double dLat, int& nRow, int& nCol,
                             double dTileSize0 = kTileSize0Default) noexcept;

/// XgrLonLatToTile with a given tile edge `dTileSize` (degrees); false also
/// when the size is not positive.
QOV_API bool XgrLonLatToTileBySize(double dTileSize, double dLon, double dLat, int& nRow,
                                   int& nCol) noexcept;

/// Level-0 tile above (nLevel, nRow, nCol): nRow >> nLevel, nCol >> nLevel
/// (arithmetic shifts, so negative rows stay negative).
/// @return true when the level-0 tile lies inside the level-0 grid; false for a
///         negative level.
QOV_API bool XgrToLevel0Tile(int nRow, int nCol, int nLevel, int& nRow0, int& nCol0,
                             const tagXTileGrid& grid = tagXTileGrid()) noexcept;

/// Centre of tile (nLevel, nRow, nCol) in degrees: lon = col x S - 180 + S/2,
/// lat = row x S - 90 + S/2 with S = XgrGetTileSize(nLevel).
QOV_API void XgrGetTileCentre(int nLevel, int nRow, int nCol, double& dLon, double& dLat,
                              double dTileSize0 = kTileSize0Default) noexcept;

/// XgrGetTileCentre with a given tile edge in degrees.
QOV_API void XgrGetTileCentreBySize(double dTileSize, int nRow, int nCol, double& dLon,
                                    double& dLat) noexcept;

/// Quadrant of a tile inside its parent: 1 column odd and row even, 2 column
/// odd and row odd, 3 column even and row even, 4 column even and row odd.
QOV_API int XgrGetChildQuadrant(int nRow, int nCol) noexcept;

/// Ancestor of tile (nLevel, nRow, nCol) at `nCoarseLevel` and the part of the
/// ancestor's texture that covers the tile. Per level up: row and column are
/// halved (integer division toward zero); u is halved and shifted by 0.5 when
/// the column was odd; v is halved and shifted by 0.5 when the row was even,
/// so v grows southwards (0 is the ancestor's north edge, as in a DXT tile
/// whose first block row is the picture's top).
/// @return false (outputs untouched) when nCoarseLevel >= nLevel or
///         nCoarseLevel < 0.
QOV_API bool XgrGetAncestorTileRect(int nCoarseLevel, int nRow, int nLevel, int nCol,
                                    int& nOutRow, int& nOutCol, double& dUMin, double& dVMin,
                                    double& dUMax, double& dVMax) noexcept;

}  // namespace Veltrane::QOV::GR
