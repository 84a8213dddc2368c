/*
 * Answers tile questions for the configured grid by copying its level-0 geometry into a
 * tagXTileGrid, which does the arithmetic. The copy is made anew on every call, so a changed
 * configuration takes effect at the next one. The centre functions build on each other: a point
 * gives a tile, the tile its centre angles, and those the Earth coordinates.
 */
#include "Source/QOVgr/XgrTileGridConfig.h"

#include "Source/QOVgr/XgrConfig.h"
#include "Source/QOVgr/XgrGlobal.h"
#include "geodesy/XGeoPoint.h"

namespace Veltrane::QOV::GR {

tagXTileGrid XgrGetConfiguredTileGrid() {
    tagXTileGrid grid;
    const QOVgrGlobal* pGlobal = XgrGetGlobal();
    // Returns the grid as constructed, so callers get usable defaults before any configuration
    // exists.
    if (pGlobal == nullptr || pGlobal->m_pConfig == nullptr)
        return grid;
    grid.m_dTileSize0 = pGlobal->m_pConfig->m_dTileSize0;
    grid.m_nRows0 = pGlobal->m_pConfig->m_nTileRows0;
    grid.m_nCols0 = pGlobal->m_pConfig->m_nTileCols0;
    return grid;
}

double XgrGetTileSize(int nLevel) {
    return XgrGetConfiguredTileGrid().TileSize(nLevel);
}

bool XgrGetGridSize(int nLevel, int& nRows, int& nCols) {
    return XgrGetConfiguredTileGrid().GridSize(nLevel, nRows, nCols);
}

bool XgrLonLatToTile(int nLevel, double dLon, double dLat, int& nRow, int& nCol) {
    return XgrGetConfiguredTileGrid().LonLatToTile(nLevel, dLon, dLat, nRow, nCol);
}

bool XgrToLevel0Tile(int nRow, int nCol, int nLevel, int& nRow0, int& nCol0) {
    return XgrGetConfiguredTileGrid().ToLevel0Tile(nRow, nCol, nLevel, nRow0, nCol0);
}

void XgrGetTileCentre(int nLevel, int nRow, int nCol, double& dLon, double& dLat) {
    XgrGetConfiguredTileGrid().TileCentre(nLevel, nRow, nCol, dLon, dLat);
}

void XgrGetTileCentre(int nLevel, int nRow, int nCol, XAngle& lon, XAngle& lat) {
    // Only the tile size comes from the configuration; row and column are passed on without a
    // range check here.
    XgrGetTileCentreBySize(XgrGetTileSize(nLevel), nRow, nCol, lon, lat);
}

XVertex3<double> XgrGetTileCentreXYZ(int nLevel, int nRow, int nCol, bool bEec) {
    XAngle lon, lat;
    XgrGetTileCentre(nLevel, nRow, nCol, lon, lat);
    const XGeoPoint centre(lon, lat, 0.0);
    return bEec ? centre.eec() : centre.ecr();
}

XVertex3<double> XgrGetTileCentreXYZAtLonLat(int nLevel, double dLon, double dLat, bool bEec) {
    int nRow = 0, nCol = 0;
    // In ECR the zero vector is the Earth's centre, which no tile centre at height 0 can equal.
    if (!XgrLonLatToTile(nLevel, dLon, dLat, nRow, nCol))
        return XVertex3<double>();
    return XgrGetTileCentreXYZ(nLevel, nRow, nCol, bEec);
}

XVertex3<double> XgrGetTileCentreXYZAtLonLat(double dLon, double dLat, bool bEec) {
    return XgrGetTileCentreXYZAtLonLat(0, dLon, dLat, bEec);
}

}  // namespace Veltrane::QOV::GR
