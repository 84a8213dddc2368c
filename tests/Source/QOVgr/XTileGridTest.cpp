/*
 * Checks the latitude/longitude tile grid: how large a tile is at a level, which tile holds a
 * point, where a tile's centre lies, and how a tile maps to coarser ancestors. Rows count north
 * from -90 and columns east from -180, and each level halves the tile size and doubles the grid.
 * The free functions use the default grid of 18 degree tiles, 10 rows by 20 columns at level 0,
 * while tagXTileGrid carries other sizes. Most tests run a table of cases and give the outputs odd
 * starting values, so that a missing write shows.
 */
#include "Source/QOVgr/XTileGrid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace Veltrane::QOV::GR {
namespace {

// The size is S0 divided by 2 to the level, so 18 / 8 = 2.25 at level 3. Dividing by a power of
// two only changes the exponent, which is why exact comparison works here.
TEST(XTileGrid, TileSize) {
    struct Case {
        const char* label;
        int level;
        double s0, expected;
    };
    const Case cases[] = {
        {"level 0", 0, 18.0, 18.0},
        {"level 3", 3, 18.0, 2.25},
        {"level 10", 10, 18.0, 18.0 / 1024},
        {"below 0 gives S0", -2, 18.0, 18.0},
        {"other S0", 2, 36.0, 9.0},
        {"very deep level underflows", 1 << 30, 18.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ((tagXTileGrid{c.s0, 10, 20}.TileSize(c.level)), c.expected);
    }
    EXPECT_EQ(XgrGetTileSize(3), 2.25) << "default S0";
    EXPECT_EQ(tagXTileGrid().TileSize(3), 2.25) << "default S0";
}

// Dimensions are the level 0 counts shifted left by the level. 20 << 26 is 1342177280 and fits an
// int; one level more gives 2684354560, which does not. The 10 rows would still fit at level 27,
// yet both outputs become 0.
TEST(XTileGrid, GridSize) {
    struct Case {
        const char* label;
        int level;
        bool ok;
        int rows, cols;
    };
    const Case cases[] = {
        {"level 0", 0, true, 10, 20},
        {"level 2", 2, true, 40, 80},
        {"level 26", 26, true, 10 << 26, 20 << 26},
        {"level 27 overflows the columns", 27, false, 0, 0},
        {"negative level", -1, false, 0, 0},
        {"level 40", 40, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The -7 shows that a refused level writes zeros instead of leaving the caller's values.
        int rows = -7, cols = -7;
        EXPECT_EQ(XgrGetGridSize(c.level, rows, cols), c.ok);
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(cols, c.cols);
    }
    int rows = 0, cols = 0;
    EXPECT_TRUE((tagXTileGrid{36.0, 5, 10}.GridSize(1, rows, cols)));
    EXPECT_EQ(rows, 10);
    EXPECT_EQ(cols, 20);
}

// The distance from the south-west corner is divided by the tile size. A point on an edge goes to
// the lower tile: latitude 0 gives 90 / 18 = 5 and so row 4. The outer edge itself stays in tile
// 0. Points outside the globe are not clamped: longitude 200 gives 380 / 18 = 21.1, column 21, and
// -200 gives -1.1, which rounds down to -2.
TEST(XTileGrid, LonLatToTile) {
    struct Case {
        const char* label;
        int level;
        double lon, lat;
        int row, col;
    };
    const Case cases[] = {
        {"origin", 0, 0.0, 0.0, 4, 9},
        {"north-east corner", 0, 180.0, 90.0, 9, 19},
        {"south-west corner", 0, -180.0, -90.0, 0, 0},
        {"edge belongs south and west", 0, -162.0, -72.0, 0, 0},
        {"just past the edge", 0, -161.999, -71.999, 1, 1},
        {"level 3", 3, 1.0, 1.0, 40, 80},
        {"below -90 and -180", 0, -181.0, -91.0, -1, -1},
        {"far below", 0, -200.0, -120.0, -2, -2},
        {"beyond 90 and 180", 0, 200.0, 100.0, 10, 21},
        {"negative level uses S0", -1, 0.0, 0.0, 4, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        int row = -99, col = -99;
        EXPECT_TRUE(XgrLonLatToTile(c.level, c.lon, c.lat, row, col));
        EXPECT_EQ(row, c.row);
        EXPECT_EQ(col, c.col);
    }
    int row = 0, col = 0;
    EXPECT_TRUE(XgrLonLatToTileBySize(9.0, 0.0, 0.0, row, col));
    EXPECT_EQ(row, 9);
    EXPECT_EQ(col, 19);
    // With 45 degree tiles, 100 / 45 = 2.2 gives row 2 and 190 / 45 = 4.2 gives column 4.
    EXPECT_TRUE((tagXTileGrid{45.0, 4, 8}.LonLatToTile(0, 10.0, 10.0, row, col)));
    EXPECT_EQ(row, 2);
    EXPECT_EQ(col, 4);
}

// Unusable input returns false and zeroes both outputs. In the last case 90 / 1e-12 is 9e13, too
// large for an int, so the range has to be checked before the conversion.
TEST(XTileGrid, LonLatToTileRejectsBadInput) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* label;
        double size, lon, lat;
    };
    const Case cases[] = {
        {"NaN latitude", 18.0, 0.0, nan},
        {"infinite longitude", 18.0, inf, 0.0},
        {"zero size", 0.0, 0.0, 0.0},
        {"negative size", -18.0, 0.0, 0.0},
        {"NaN size", nan, 0.0, 0.0},
        {"row beyond 32 bits", 1e-12, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        int row = 5, col = 5;
        EXPECT_FALSE(XgrLonLatToTileBySize(c.size, c.lon, c.lat, row, col));
        EXPECT_EQ(row, 0);
        EXPECT_EQ(col, 0);
    }
}

// The level 0 ancestor is the index shifted right by the level: 159 >> 3 = 19. An ancestor outside
// the 10 by 20 grid is still written, but the answer is false. Row -1 has to round down to -1,
// since division towards zero would turn it into the valid row 0. Level 40 exceeds the width of an
// int, where a plain shift is undefined.
TEST(XTileGrid, ToLevel0Tile) {
    struct Case {
        const char* label;
        int row, col, level;
        bool ok;
        int row0, col0;
    };
    const Case cases[] = {
        {"level 0", 4, 9, 0, true, 4, 9},
        {"level 3", 39, 159, 3, true, 4, 19},
        {"beyond the grid", 80, 0, 3, false, 10, 0},
        {"last column", 0, 20 * 8 - 1, 3, true, 0, 19},
        {"column past the grid", 0, 20 * 8, 3, false, 0, 20},
        {"negative row stays negative", -1, 0, 2, false, -1, 0},
        {"deep level", 5, 7, 40, true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        int row0 = -99, col0 = -99;
        EXPECT_EQ(XgrToLevel0Tile(c.row, c.col, c.level, row0, col0), c.ok);
        EXPECT_EQ(row0, c.row0);
        EXPECT_EQ(col0, c.col0);
    }
    int row0 = 0, col0 = 0;
    EXPECT_FALSE(XgrToLevel0Tile(1, 1, -1, row0, col0));
}

// The centre is the corner plus half a tile: column 80 at level 3 gives -180 + 80.5 * 2.25 =
// 1.125.
TEST(XTileGrid, TileCentre) {
    struct Case {
        const char* label;
        int level, row, col;
        double lon, lat;
    };
    const Case cases[] = {
        {"first tile", 0, 0, 0, -171.0, -81.0},
        {"last tile", 0, 9, 19, 171.0, 81.0},
        {"level 3", 3, 40, 80, 1.125, 1.125},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        double lon = 0, lat = 0;
        XgrGetTileCentre(c.level, c.row, c.col, lon, lat);
        EXPECT_DOUBLE_EQ(lon, c.lon);
        EXPECT_DOUBLE_EQ(lat, c.lat);
        // The centre lies in its own tile.
        int row = 0, col = 0;
        ASSERT_TRUE(XgrLonLatToTile(c.level, lon, lat, row, col));
        EXPECT_EQ(row, c.row);
        EXPECT_EQ(col, c.col);
    }
    double lon = 0, lat = 0;
    // -180 + 2.5 * 90 and -90 + 1.5 * 90 both come to 45.
    XgrGetTileCentreBySize(90.0, 1, 2, lon, lat);
    EXPECT_EQ(lon, 45.0);
    EXPECT_EQ(lat, 45.0);
    // The form with angles, as the map module calls it.
    XAngle aLon, aLat;
    XgrGetTileCentreBySize(90.0, 1, 2, aLon, aLat);
    EXPECT_DOUBLE_EQ(aLon.deg(), 45.0);
    EXPECT_DOUBLE_EQ(aLat.deg(), 45.0);
    XgrGetTileCentre(0, 9, 19, aLon, aLat);
    EXPECT_DOUBLE_EQ(aLon.deg(), 171.0);
    EXPECT_DOUBLE_EQ(aLat.deg(), 81.0);
}

// Only the parity of row and column counts: even/odd is 1, odd/odd 2, even/even 3 and odd/even 4.
// The pair -1, -1 counts as odd, although -1 % 2 is -1 in C++ and a test for a remainder of 1
// would miss it.
TEST(XTileGrid, ChildQuadrant) {
    struct Case {
        int row, col, expected;
    };
    const Case cases[] = {{0, 1, 1}, {1, 1, 2}, {0, 0, 3}, {1, 0, 4},
                          {6, 3, 1}, {7, 5, 2}, {2, 2, 3}, {3, 8, 4}, {-1, -1, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.row << "," << c.col);
        EXPECT_EQ(XgrGetChildQuadrant(c.row, c.col), c.expected);
    }
}

// The rectangle is the part of the ancestor that the fine tile covers, with u growing with the
// column and v falling as the row grows. For row 17, column 41, three levels up, the ancestor is
// (2, 5) with remainders 1 and 1, so u runs from 1/8 to 2/8 and v from 1 - 2/8 to 1 - 1/8.
TEST(XTileGrid, AncestorTileRect) {
    struct Case {
        const char* label;
        int coarse, row, level, col;
        int outRow, outCol;
        double uMin, vMin, uMax, vMax;
    };
    const Case cases[] = {
        {"(2, 1, 3) at level 0", 0, 1, 2, 3, 0, 0, 0.75, 0.5, 1.0, 0.75},
        {"even row, even column", 0, 0, 1, 0, 0, 0, 0.0, 0.5, 0.5, 1.0},
        {"odd row, odd column", 0, 1, 1, 1, 0, 0, 0.5, 0.0, 1.0, 0.5},
        {"one level up from level 5", 4, 13, 5, 6, 6, 3, 0.0, 0.0, 0.5, 0.5},
        {"three levels", 1, 17, 4, 41, 2, 5, 0.125, 0.75, 0.25, 0.875},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        int row = -1, col = -1;
        double uMin = -1, vMin = -1, uMax = -1, vMax = -1;
        ASSERT_TRUE(XgrGetAncestorTileRect(c.coarse, c.row, c.level, c.col, row, col, uMin, vMin, uMax, vMax));
        EXPECT_EQ(row, c.outRow);
        EXPECT_EQ(col, c.outCol);
        EXPECT_EQ(uMin, c.uMin);
        EXPECT_EQ(vMin, c.vMin);
        EXPECT_EQ(uMax, c.uMax);
        EXPECT_EQ(vMax, c.vMax);
        EXPECT_DOUBLE_EQ(uMax - uMin, std::ldexp(1.0, c.coarse - c.level));
    }

    struct Bad {
        const char* label;
        int coarse, level;
    };
    const Bad bad[] = {{"same level", 2, 2}, {"coarser is finer", 3, 2}, {"negative coarse level", -1, 2}};
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.label);
        // Refused levels leave the outputs alone, unlike the grid size and point lookups, which
        // zero theirs.
        int row = 7, col = 7;
        double u0 = 7, v0 = 7, u1 = 7, v1 = 7;
        EXPECT_FALSE(XgrGetAncestorTileRect(b.coarse, 1, b.level, 1, row, col, u0, v0, u1, v1));
        EXPECT_EQ(row, 7);
        EXPECT_EQ(u0, 7);
    }

    // A huge level ends at the walk's fixed point at once, not after 2^31 steps.
    int row = 0, col = 0;
    double u0 = 0, v0 = 0, u1 = 0, v1 = 0;
    // Row 12345 reaches 0 after 14 halvings and column 678 after 10. From then on the rectangle
    // shrinks towards the corner u = 0, v = 1 until its size underflows to nothing.
    ASSERT_TRUE(XgrGetAncestorTileRect(0, 12345, std::numeric_limits<int>::max(), 678, row, col, u0, v0, u1, v1));
    EXPECT_EQ(row, 0);
    EXPECT_EQ(col, 0);
    EXPECT_EQ(u0, 0.0);
    EXPECT_EQ(u1, 0.0);
    EXPECT_EQ(v0, 1.0);
    EXPECT_EQ(v1, 1.0);
}

}  // namespace
}  // namespace Veltrane::QOV::GR
