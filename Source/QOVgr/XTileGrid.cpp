#include "Source/QOVgr/XTileGrid.h"

#include <cmath>
#include <cstdint>

namespace Veltrane::QOV::GR {

namespace {

// Moves a point on a tile edge into the tile south or west of the edge.
constexpr double kEdgeNudge = 1e-9;  // degrees
constexpr double kLatOrigin = 90.0;
constexpr double kLonOrigin = 180.0;

// After this many halvings every double has reached its fixed point (a finite
// size and u underflow to 0, v rounds to 1, rows and columns to 0), so deeper
// levels give the same result without a loop of billions of steps.
constexpr int kMaxHalvings = 2048;

// A shift count an int32 can take without undefined behaviour.
constexpr int kMaxShift = 31;

// trunc(value / size), one less when `below` (the point lies before the
// grid's origin); false when the result does not fit an int.
bool ToIndex(double offset, double size, bool below, int& nIndex) {
    const double q = std::trunc(offset / size);
    if (!std::isfinite(q) || q < static_cast<double>(INT32_MIN) + 1.0 ||
        q > static_cast<double>(INT32_MAX))
        return false;
    nIndex = static_cast<int>(q) - (below ? 1 : 0);
    return true;
}

}  // namespace

double tagXTileGrid::TileSize(int nLevel) const noexcept {
    double s = m_dTileSize0;
    // Repeated halving, not ldexp: the stored sizes were made this way.
    const int steps = nLevel < kMaxHalvings ? nLevel : kMaxHalvings;
    for (int i = 0; i < steps; ++i) s *= 0.5;
    return s;
}

bool tagXTileGrid::GridSize(int nLevel, int& nRows, int& nCols) const noexcept {
    nRows = 0;
    nCols = 0;
    if (nLevel < 0 || nLevel > kMaxShift || m_nRows0 < 0 || m_nCols0 < 0) return false;
    const int64_t rows = static_cast<int64_t>(m_nRows0) << nLevel;
    const int64_t cols = static_cast<int64_t>(m_nCols0) << nLevel;
    if (rows > INT32_MAX || cols > INT32_MAX) return false;
    nRows = static_cast<int>(rows);
    nCols = static_cast<int>(cols);
    return true;
}

bool tagXTileGrid::LonLatToTile(int nLevel, double dLon, double dLat, int& nRow,
                                int& nCol) const noexcept {
    return XgrLonLatToTileBySize(TileSize(nLevel), dLon, dLat, nRow, nCol);
}

bool tagXTileGrid::ToLevel0Tile(int nRow, int nCol, int nLevel, int& nRow0,
                                int& nCol0) const noexcept {
    if (nLevel < 0) {
        nRow0 = nRow;
        nCol0 = nCol;
        return false;
    }
    const int shift = nLevel < kMaxShift ? nLevel : kMaxShift;
    nRow0 = nRow >> shift;
    nCol0 = nCol >> shift;
    return nRow0 >= 0 && nCol0 >= 0 && nRow0 < m_nRows0 && nCol0 < m_nCols0;
}

void tagXTileGrid::TileCentre(int nLevel, int nRow, int nCol, double& dLon,
                              double& dLat) const noexcept {
    XgrGetTileCentreBySize(TileSize(nLevel), nRow, nCol, dLon, dLat);
}

bool XgrLonLatToTileBySize(double dTileSize, double dLon, double dLat, int& nRow,
                           int& nCol) noexcept {
    int row = 0, col = 0;
    const bool ok = dTileSize > 0.0 && std::isfinite(dTileSize) && std::isfinite(dLon) &&
                    std::isfinite(dLat) &&
                    ToIndex(dLat - kEdgeNudge + kLatOrigin, dTileSize, dLat < -kLatOrigin, row) &&
                    ToIndex(dLon - kEdgeNudge + kLonOrigin, dTileSize, dLon < -kLonOrigin, col);
    nRow = ok ? row : 0;
    nCol = ok ? col : 0;
    return ok;
}

void XgrGetTileCentreBySize(double dTileSize, int nRow, int nCol, double& dLon,
                            double& dLat) noexcept {
    dLon = nCol * dTileSize - kLonOrigin + dTileSize / 2;
    dLat = nRow * dTileSize - kLatOrigin + dTileSize / 2;
}

void XgrGetTileCentreBySize(double dTileSize, int nRow, int nCol, XAngle& lon,
                            XAngle& lat) noexcept {
    double dLon = 0.0, dLat = 0.0;
    XgrGetTileCentreBySize(dTileSize, nRow, nCol, dLon, dLat);
    lon = XAngle::FromDegree(dLon);
    lat = XAngle::FromDegree(dLat);
}

int XgrGetChildQuadrant(int nRow, int nCol) noexcept {
    const bool bColOdd = (nCol & 1) != 0;
    const bool bRowOdd = (nRow & 1) != 0;
    if (bColOdd) return bRowOdd ? 2 : 1;
    return bRowOdd ? 4 : 3;
}

bool XgrGetAncestorTileRect(int nCoarseLevel, int nRow, int nLevel, int nCol, int& nOutRow,
                            int& nOutCol, double& dUMin, double& dVMin, double& dUMax,
                            double& dVMax) noexcept {
    if (nCoarseLevel >= nLevel || nCoarseLevel < 0) return false;
    int r = nRow, c = nCol;
    double uMin = 0.0, vMin = 0.0, uMax = 1.0, vMax = 1.0;
    const int64_t levels = static_cast<int64_t>(nLevel) - nCoarseLevel;
    const int steps = levels < kMaxHalvings ? static_cast<int>(levels) : kMaxHalvings;
    for (int i = 0; i < steps; ++i) {
        const bool bColOdd = c % 2 != 0;
        const bool bRowEven = r % 2 == 0;
        uMin = uMin * 0.5 + (bColOdd ? 0.5 : 0.0);
        uMax = uMax * 0.5 + (bColOdd ? 0.5 : 0.0);
        vMin = vMin * 0.5 + (bRowEven ? 0.5 : 0.0);
        vMax = vMax * 0.5 + (bRowEven ? 0.5 : 0.0);
        r /= 2;
        c /= 2;
    }
    nOutRow = r;
    nOutCol = c;
    dUMin = uMin;
    dVMin = vMin;
    dUMax = uMax;
    dVMax = vMax;
    return true;
}

}  // namespace Veltrane::QOV::GR
