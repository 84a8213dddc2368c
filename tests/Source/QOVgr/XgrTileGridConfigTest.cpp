#include "Source/QOVgr/XgrTileGridConfig.h"

#include "Source/QOVgr/XgrConfig.h"
#include "Source/QOVgr/XgrGlobal.h"

#include <gtest/gtest.h>

namespace Veltrane::QOV::GR {
namespace {

TEST(XgrTileGridConfig, TheGridFollowsTheGraphicsConfiguration) {
    QOVgrGlobal* pGlobal = XgrGetGlobal();
    ASSERT_NE(pGlobal, nullptr) << "no graphics record: libXProcHub.so beside the test program?";
    ASSERT_NE(pGlobal->m_pConfig, nullptr);
    XgrConfig& config = *pGlobal->m_pConfig;

    tagXTileGrid grid = XgrGetConfiguredTileGrid();
    EXPECT_EQ(grid.m_dTileSize0, 18.0);
    EXPECT_EQ(grid.m_nRows0, 10);
    EXPECT_EQ(grid.m_nCols0, 20);
    int row = -1, col = -1;
    ASSERT_TRUE(XgrLonLatToTile(0, 0.0, 0.0, row, col, grid.m_dTileSize0));
    EXPECT_EQ(row, 4);
    EXPECT_EQ(col, 9);

    const XgrConfig saved = config;
    config.m_dTileSize0 = 36.0;
    config.m_nTileRows0 = 5;
    config.m_nTileCols0 = 10;
    grid = XgrGetConfiguredTileGrid();
    EXPECT_EQ(grid.m_dTileSize0, 36.0);
    EXPECT_EQ(XgrGetTileSize(3, grid.m_dTileSize0), 4.5);
    int rows = 0, cols = 0;
    ASSERT_TRUE(XgrGetGridSize(2, rows, cols, grid));
    EXPECT_EQ(rows, 20);
    EXPECT_EQ(cols, 40);
    ASSERT_TRUE(XgrLonLatToTile(0, 180.0, 90.0, row, col, grid.m_dTileSize0));
    EXPECT_EQ(row, 4);
    EXPECT_EQ(col, 9);
    config = saved;
}

}  // namespace
}  // namespace Veltrane::QOV::GR
