#include "Source/QOVgr/XgrTileGridConfig.h"

#include "Source/QOVgr/XgrConfig.h"
#include "Source/QOVgr/XgrGlobal.h"
#include "geodesy/XGeoPoint.h"

#include <GeographicLib/Geocentric.hpp>
#include <gtest/gtest.h>

#include <cmath>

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

TEST(XgrTileGridConfig, TileCentresOnTheEarth) {
    ASSERT_NE(XgrGetGlobal(), nullptr);
    struct Case {
        const char* label;
        int level, row, col;
        double lon, lat;  // the centre, degrees
    };
    const Case kCases[] = {
        {"level 0 south-west", 0, 0, 0, -171.0, -81.0},
        {"level 0 at the origin", 0, 4, 9, -9.0, -9.0},
        {"level 0 north-east", 0, 9, 19, 171.0, 81.0},
        {"level 3", 3, 40, 80, 1.125, 1.125},
    };
    const GeographicLib::Geocentric& wgs84 = GeographicLib::Geocentric::WGS84();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        XAngle lon, lat;
        XgrGetTileCentre(c.level, c.row, c.col, lon, lat);
        EXPECT_NEAR(lon.deg(), c.lon, 1e-12);
        EXPECT_NEAR(lat.deg(), c.lat, 1e-12);

        const XVertex3<double> ecr = XgrGetTileCentreXYZ(c.level, c.row, c.col, false);
        double x = 0, y = 0, z = 0;
        wgs84.Forward(c.lat, c.lon, 0.0, x, y, z);
        EXPECT_NEAR(ecr.x, x, 1e-4);  // metres
        EXPECT_NEAR(ecr.y, y, 1e-4);  // metres
        EXPECT_NEAR(ecr.z, z, 1e-4);  // metres
        const XVertex3<double> eec = XgrGetTileCentreXYZ(c.level, c.row, c.col, true);
        const XVertex3<double> want = XGeoPoint::FromDegree(c.lon, c.lat, 0.0).eec();
        EXPECT_EQ(eec.x, want.x);
        EXPECT_EQ(eec.y, want.y);
        EXPECT_EQ(eec.z, want.z);

        // Any point inside the tile gives the same centre.
        const double s = XgrGetTileSize(c.level);
        const XVertex3<double> at = XgrGetTileCentreXYZAtLonLat(c.level, c.lon + 0.4 * s, c.lat - 0.4 * s, false);
        EXPECT_EQ(at.x, ecr.x);
        EXPECT_EQ(at.y, ecr.y);
        EXPECT_EQ(at.z, ecr.z);
    }
    const XVertex3<double> level0 = XgrGetTileCentreXYZAtLonLat(0.0, 0.0, true);
    const XVertex3<double> tile = XgrGetTileCentreXYZ(0, 4, 9, true);
    EXPECT_EQ(level0.x, tile.x);
    EXPECT_EQ(level0.y, tile.y);
    const XVertex3<double> none = XgrGetTileCentreXYZAtLonLat(2, NAN, 0.0, false);
    EXPECT_EQ(none.x, 0.0);
    EXPECT_EQ(none.y, 0.0);
    EXPECT_EQ(none.z, 0.0);
}

}  // namespace
}  // namespace Veltrane::QOV::GR
