/*
 * Checks that the tile-grid functions take their level-0 geometry from the configuration in the
 * process-wide graphics record, and that tile centres agree with independent geodesy. The first
 * test asks the same questions under 18 and 36 degree tiles, changing the record between rounds
 * and restoring it at the end. The second test expects the 18-degree grid and compares centres in
 * degrees and as earth coordinates.
 */
#include "Source/QOVgr/XgrTileGridConfig.h"

#include "Source/QOVgr/XgrConfig.h"
#include "Source/QOVgr/XgrGlobal.h"
#include "drawing/XMemStream.h"
#include "geodesy/XGeoPoint.h"

#include <GeographicLib/Geocentric.hpp>
#include <gtest/gtest.h>

#include <cmath>

namespace Veltrane::QOV::GR {
namespace {

// A configuration document as another module of the process loads it into
// the graphics record. The document carries no level-0 geometry: that module
// sets it on the record it filled.
constexpr char kDocument[] =
    "<?xml version=\"1.0\"?>\n"
    "<QOV Version=\"1.2\"><Global><GraphicMode>OpenGL</GraphicMode>"
    "<BlueMarble>/data/bluemarble.kli</BlueMarble></Global>"
    "<KLI DefaultDataset=\"World\"><Group ID=\"1\"><Source Type=\"Local\">/data/b.kli</Source></Group></KLI>"
    "</QOV>\n";

// Puts the record's configuration back when the test ends, however it ends.
class ConfigRestorer {
public:
    // Copies the whole configuration at once; the referenced object must outlive this one, because
    // the destructor assigns the copy back to it.
    explicit ConfigRestorer(XgrConfig& config) : m_config(config), m_saved(config) {}
    ~ConfigRestorer() { m_config = m_saved; }
    ConfigRestorer(const ConfigRestorer&) = delete;
    ConfigRestorer& operator=(const ConfigRestorer&) = delete;

private:
    XgrConfig& m_config;
    const XgrConfig m_saved;
};

// Every tile-grid function as a caller uses it, with no geometry passed.
struct tagGridAnswers {
    double dSize3 = 0;
    int nRows2 = 0, nCols2 = 0;
    int nRowNE = 0, nColNE = 0;   // level 0, lon 180, lat 90
    int nRowO = 0, nColO = 0;     // level 0, lon 0, lat 0
    bool bInside = false;         // XgrToLevel0Tile of (3, 39, 87)
    double dCentreLon = 0, dCentreLat = 0;  // XgrGetTileCentre(1, 0, 0), degrees
    XAngle centreLon, centreLat;            // the same as angles
};

// The checks inside don't stop the function, so a failed call leaves its zero defaults and the
// caller still compares the rest.
tagGridAnswers AskTheGrid()
{
    tagGridAnswers a;
    a.dSize3 = XgrGetTileSize(3);
    EXPECT_TRUE(XgrGetGridSize(2, a.nRows2, a.nCols2));
    EXPECT_TRUE(XgrLonLatToTile(0, 180.0, 90.0, a.nRowNE, a.nColNE));
    EXPECT_TRUE(XgrLonLatToTile(0, 0.0, 0.0, a.nRowO, a.nColO));
    int r0 = 0, c0 = 0;
    // This call takes row, column, level, while XgrGetTileCentre takes the level first.
    a.bInside = XgrToLevel0Tile(39, 87, 3, r0, c0);
    XgrGetTileCentre(1, 0, 0, a.dCentreLon, a.dCentreLat);
    XgrGetTileCentre(1, 0, 0, a.centreLon, a.centreLat);
    return a;
}

// The order of the cases matters: the first needs the record before any load, and the last shows
// that nothing from the 36-degree round lingers.
TEST(XgrTileGridConfig, TheGridFollowsTheGraphicsConfiguration) {
    QOVgrGlobal* pGlobal = XgrGetGlobal();
    ASSERT_NE(pGlobal, nullptr) << "no graphics record: libXProcHub.so beside the test program?";
    ASSERT_NE(pGlobal->m_pConfig, nullptr);
    XgrConfig& config = *pGlobal->m_pConfig;
    const ConfigRestorer restore(config);

    struct Case {
        const char* label;
        bool bLoad;
        double s0;
        int rows0, cols0;
        tagGridAnswers want;
    };
    tagGridAnswers builtIn;
    // The size halves with each level: 18 / 2^3 = 2.25. Rows and columns double, so level 2 has 10
    // * 4 = 40 by 20 * 4 = 80.
    builtIn.dSize3 = 2.25;
    builtIn.nRows2 = 40, builtIn.nCols2 = 80;
    // Latitude 90 gives (90 + 90) / 18 = 10, one past the last row, and is held at 9; longitude
    // 180 likewise gives 20 and is held at 19.
    builtIn.nRowNE = 9, builtIn.nColNE = 19;
    // The origin lies on a tile corner, 90 / 18 = 5 and 180 / 18 = 10, and a point on an edge
    // belongs to the lower tile, so row 4 and column 9.
    builtIn.nRowO = 4, builtIn.nColO = 9;
    builtIn.bInside = true;  // (39 >> 3, 87 >> 3) = (4, 10) lies in 10 x 20
    // Level 1 tiles measure 9 degrees, so the first centre is -180 + 4.5 and -90 + 4.5.
    builtIn.dCentreLon = -175.5, builtIn.dCentreLat = -85.5;
    tagGridAnswers wide;
    wide.dSize3 = 4.5;
    wide.nRows2 = 20, wide.nCols2 = 40;
    wide.nRowNE = 4, wide.nColNE = 9;
    // Latitude 0 now falls inside a row, 90 / 36 = 2.5, which gives 2; longitude 0 is still on an
    // edge, 180 / 36 = 5, which gives 4.
    wide.nRowO = 2, wide.nColO = 4;
    wide.bInside = false;  // (4, 10) lies outside 5 x 10
    wide.dCentreLon = -171.0, wide.dCentreLat = -81.0;
    const Case cases[] = {
        {"built-in defaults", false, 18.0, 10, 20, builtIn},
        {"a loaded document with level-0 tiles of 36 degrees", true, 36.0, 5, 10, wide},
        {"back to 18 degrees", true, 18.0, 10, 20, builtIn},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.bLoad) {
            XMemStream stream;
            // The length leaves out the terminating zero, which is not part of the XML.
            ASSERT_TRUE(stream.Write(reinterpret_cast<const BYTE*>(kDocument), sizeof(kDocument) - 1));
            ASSERT_TRUE(config.LoadFromStream(stream));
            // Set after the load, so that these values hold whatever the load leaves in the
            // fields.
            config.m_dTileSize0 = c.s0;
            config.m_nTileRows0 = c.rows0;
            config.m_nTileCols0 = c.cols0;
        }
        const tagXTileGrid grid = XgrGetConfiguredTileGrid();
        EXPECT_EQ(grid.m_dTileSize0, c.s0);
        EXPECT_EQ(grid.m_nRows0, c.rows0);
        EXPECT_EQ(grid.m_nCols0, c.cols0);

        const tagGridAnswers got = AskTheGrid();
        // Exact comparison works because dividing by a power of two does not round here.
        EXPECT_EQ(got.dSize3, c.want.dSize3);
        EXPECT_EQ(got.nRows2, c.want.nRows2);
        EXPECT_EQ(got.nCols2, c.want.nCols2);
        EXPECT_EQ(got.nRowNE, c.want.nRowNE);
        EXPECT_EQ(got.nColNE, c.want.nColNE);
        EXPECT_EQ(got.nRowO, c.want.nRowO);
        EXPECT_EQ(got.nColO, c.want.nColO);
        EXPECT_EQ(got.bInside, c.want.bInside);
        EXPECT_DOUBLE_EQ(got.dCentreLon, c.want.dCentreLon);
        EXPECT_DOUBLE_EQ(got.dCentreLat, c.want.dCentreLat);
        EXPECT_DOUBLE_EQ(got.centreLon.deg(), c.want.dCentreLon);
        EXPECT_DOUBLE_EQ(got.centreLat.deg(), c.want.dCentreLat);
    }
}

TEST(XgrTileGridConfig, TileCentresOnTheEarth) {
    ASSERT_NE(XgrGetGlobal(), nullptr);
    struct Case {
        const char* label;
        int level, row, col;
        double lon, lat;  // the centre, degrees
    };
    // A centre is -180 + (col + 0.5) * size and -90 + (row + 0.5) * size. At level 3 the size is
    // 2.25, so row 40 and column 80 start at 0 and both centres are 1.125.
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

        // The last argument picks the coordinate system: false is compared with WGS84 geocentric
        // metres at height 0, true with the eec of XGeoPoint.
        const XVertex3<double> ecr = XgrGetTileCentreXYZ(c.level, c.row, c.col, false);
        double x = 0, y = 0, z = 0;
        // Forward takes latitude before longitude, the reverse of FromDegree below.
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
        // An offset of 0.4 of the size stays within the half tile around the centre: at level 0
        // that is 7.2 of 9 degrees, so -171 becomes -163.8, still west of the edge at -162.
        const XVertex3<double> at = XgrGetTileCentreXYZAtLonLat(c.level, c.lon + 0.4 * s, c.lat - 0.4 * s, false);
        EXPECT_EQ(at.x, ecr.x);
        EXPECT_EQ(at.y, ecr.y);
        EXPECT_EQ(at.z, ecr.z);
    }
    // Without a level argument the function uses level 0, where the origin belongs to row 4,
    // column 9.
    const XVertex3<double> level0 = XgrGetTileCentreXYZAtLonLat(0.0, 0.0, true);
    const XVertex3<double> tile = XgrGetTileCentreXYZ(0, 4, 9, true);
    EXPECT_EQ(level0.x, tile.x);
    EXPECT_EQ(level0.y, tile.y);
    // NaN lies in no tile, and the answer is then the zero vector.
    const XVertex3<double> none = XgrGetTileCentreXYZAtLonLat(2, NAN, 0.0, false);
    EXPECT_EQ(none.x, 0.0);
    EXPECT_EQ(none.y, 0.0);
    EXPECT_EQ(none.z, 0.0);
}

}  // namespace
}  // namespace Veltrane::QOV::GR
