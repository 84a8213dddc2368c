#pragma once
// Addressing in the global geographic tile pyramid: level, row and column of a
// point, tile sizes, tile centres and ancestor rectangles.
//
// Level 0 has R0 rows and C0 columns of square tiles of S0 degrees; row 0
// starts at latitude -90 and rows grow northwards, column 0 starts at longitude
// -180 and columns grow eastwards. Level L has R0 << L rows, C0 << L columns
// and tiles of S0 x 0.5^L degrees. The parent of (L, r, c) is (L-1, r/2, c/2).
//
// The free functions that take a level read R0, C0 and S0 from the graphics
// configuration of the process's graphics record (XgrGetGlobal, see
// XgrGetConfiguredTileGrid in XgrTileGridConfig.h), so they follow whatever
// another module of the process set there; without a record they use the
// built-in 18 degrees, 10 rows and 20 columns. They read the record without a
// lock: call them where the configuration is not being loaded (the rule of
// the configuration record). tagXTileGrid's members are the same arithmetic
// on a given geometry, with no shared state.

#include "foundation/QOVDefs.h"
#include "geodesy/XAngle.h"

#include <cstdint>

namespace Veltrane::QOV::GR {

/// Level-0 geometry of the graphics configuration's defaults.
inline constexpr double kTileSize0Default = 18.0;  ///< degrees
inline constexpr int32_t kTileRows0Default = 10;
inline constexpr int32_t kTileCols0Default = 20;

/// Level-0 geometry of the global tile grid (the configuration's level-0 tile
/// size, rows and columns) and the grid arithmetic on it. Re-entrant.
struct QOV_API tagXTileGrid {
    double m_dTileSize0 = kTileSize0Default;  ///< edge of a level-0 tile, degrees
    int32_t m_nRows0 = kTileRows0Default;
    int32_t m_nCols0 = kTileCols0Default;

    /// Tile edge at `nLevel` in degrees: S0 multiplied by 0.5 nLevel times; a
    /// level below 0 gives S0.
    double TileSize(int nLevel) const noexcept;
    /// Rows and columns at `nLevel`: R0 << nLevel and C0 << nLevel.
    /// @return false (outputs 0) for a negative level or counts beyond 32 bits.
    [[nodiscard]] bool GridSize(int nLevel, int& nRows, int& nCols) const noexcept;
    /// Tile of `nLevel` that holds (dLon, dLat) degrees (XgrLonLatToTileBySize
    /// with TileSize(nLevel)).
    [[nodiscard]] bool LonLatToTile(int nLevel, double dLon, double dLat, int& nRow, int& nCol) const noexcept;
    /// Level-0 tile above (nLevel, nRow, nCol): nRow >> nLevel, nCol >> nLevel
    /// (arithmetic shifts). True when it lies inside the level-0 grid; false
    /// for a negative level (outputs the row and column unshifted).
    [[nodiscard]] bool ToLevel0Tile(int nRow, int nCol, int nLevel, int& nRow0, int& nCol0) const noexcept;
    /// Centre of tile (nLevel, nRow, nCol) in degrees.
    void TileCentre(int nLevel, int nRow, int nCol, double& dLon, double& dLat) const noexcept;
};

/// Tile edge at `nLevel` of the configured grid, in degrees: S0 multiplied by
/// 0.5 nLevel times; a level below 0 gives S0.
QOV_API double XgrGetTileSize(int nLevel);

/// Rows and columns of the configured grid at `nLevel`: R0 << nLevel and
/// C0 << nLevel.
/// @return false (outputs 0) for a negative level or counts beyond 32 bits.
[[nodiscard]] QOV_API bool XgrGetGridSize(int nLevel, int& nRows, int& nCols);

/// Tile of `nLevel` of the configured grid that holds (dLon, dLat) degrees
/// (XgrLonLatToTileBySize with XgrGetTileSize(nLevel)).
[[nodiscard]] QOV_API bool XgrLonLatToTile(int nLevel, double dLon, double dLat, int& nRow, int& nCol);

/// Tile of a grid with tile edge `dTileSize` (degrees) that holds (dLon,
/// dLat) degrees: row = trunc((lat - 1e-9 + 90) / S), column = trunc((lon -
/// 1e-9 + 180) / S), each one less below -90 or -180. Latitude 90 falls in the
/// last row, -90 in row 0; a point on a tile edge belongs to the tile south or
/// west of it. Points outside the globe give rows and columns outside the grid.
/// @return false (outputs 0) for a size that is not positive, a non-finite
///         input or a result beyond 32 bits.
[[nodiscard]] QOV_API bool XgrLonLatToTileBySize(double dTileSize, double dLon, double dLat, int& nRow,
                                   int& nCol) noexcept;

/// Level-0 tile above (nLevel, nRow, nCol): nRow >> nLevel, nCol >> nLevel
/// (arithmetic shifts, so negative rows stay negative).
/// @return true when the level-0 tile lies inside the configured level-0
///         grid; false for a negative level.
[[nodiscard]] QOV_API bool XgrToLevel0Tile(int nRow, int nCol, int nLevel, int& nRow0, int& nCol0);

/// Centre of tile (nLevel, nRow, nCol) of the configured grid:
/// lon = col x S - 180 + S/2, lat = row x S - 90 + S/2, S = XgrGetTileSize(nLevel).
QOV_API void XgrGetTileCentre(int nLevel, int nRow, int nCol, XAngle& lon, XAngle& lat);
/// The same in degrees.
QOV_API void XgrGetTileCentre(int nLevel, int nRow, int nCol, double& dLon, double& dLat);

/// Centre of tile (nRow, nCol) of a grid with tile edge `dTileSize` degrees.
QOV_API void XgrGetTileCentreBySize(double dTileSize, int nRow, int nCol, XAngle& lon,
                                    XAngle& lat) noexcept;
/// The same in degrees.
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
[[nodiscard]] QOV_API bool XgrGetAncestorTileRect(int nCoarseLevel, int nRow, int nLevel, int nCol,
                                    int& nOutRow, int& nOutCol, double& dUMin, double& dVMin,
                                    double& dUMax, double& dVMax) noexcept;

}  // namespace Veltrane::QOV::GR
