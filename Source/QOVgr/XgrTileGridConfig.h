#pragma once
// The level-0 geometry of the global tile grid as the process's graphics
// configuration gives it, for the tile-grid functions of XTileGrid.h.

#include "Source/QOVgr/XTileGrid.h"
#include "foundation/QOVDefs.h"

namespace Veltrane::QOV::GR {

/// Level-0 tile size, rows and columns of the configuration in the graphics
/// record (XgrGetGlobal); the built-in defaults (18 degrees, 10 rows, 20
/// columns) when there is no record or no configuration. Reads without a
/// lock: call it where the configuration is not being loaded.
QOV_API tagXTileGrid XgrGetConfiguredTileGrid();

}  // namespace Veltrane::QOV::GR
