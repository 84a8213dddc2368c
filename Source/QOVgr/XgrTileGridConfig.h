#pragma once
// The level-0 geometry of the global tile grid as the process's graphics
// configuration gives it (the tile-grid functions of XTileGrid.h read it), and
// tile centres on the Earth.

#include "Source/QOVgr/XTileGrid.h"
#include "foundation/QOVDefs.h"
#include "geodesy/XAngle.h"
#include "geodesy/XVertex.h"

namespace Veltrane::QOV::GR {

/// Level-0 tile size, rows and columns of the configuration in the graphics
/// record (XgrGetGlobal); the built-in defaults (18 degrees, 10 rows, 20
/// columns) when there is no record or no configuration. Reads without a
/// lock: call it where the configuration is not being loaded.
QOV_API tagXTileGrid XgrGetConfiguredTileGrid();

/// The centre of tile (nLevel, nRow, nCol) of the configured grid at height 0
/// on the process's WGS 84 Earth: its Earth-centred (ECR) coordinates in
/// metres when bEec is false, its equidistant-cylindrical (EEC) ones when true.
QOV_API XVertex3<double> XgrGetTileCentreXYZ(int nLevel, int nRow, int nCol, bool bEec);

/// XgrGetTileCentreXYZ for the tile of `nLevel` that holds (dLon, dLat)
/// degrees; (0, 0, 0) for a point that has no tile (not finite).
QOV_API XVertex3<double> XgrGetTileCentreXYZAtLonLat(int nLevel, double dLon, double dLat, bool bEec);
/// The same at level 0.
QOV_API XVertex3<double> XgrGetTileCentreXYZAtLonLat(double dLon, double dLat, bool bEec);

}  // namespace Veltrane::QOV::GR
