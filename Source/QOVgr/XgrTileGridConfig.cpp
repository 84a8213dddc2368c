#include "Source/QOVgr/XgrTileGridConfig.h"

#include "Source/QOVgr/XgrConfig.h"
#include "Source/QOVgr/XgrGlobal.h"

namespace Veltrane::QOV::GR {

tagXTileGrid XgrGetConfiguredTileGrid() {
    tagXTileGrid grid;
    const QOVgrGlobal* pGlobal = XgrGetGlobal();
    if (pGlobal == nullptr || pGlobal->m_pConfig == nullptr)
        return grid;
    grid.m_dTileSize0 = pGlobal->m_pConfig->m_dTileSize0;
    grid.m_nRows0 = pGlobal->m_pConfig->m_nTileRows0;
    grid.m_nCols0 = pGlobal->m_pConfig->m_nTileCols0;
    return grid;
}

}  // namespace Veltrane::QOV::GR
