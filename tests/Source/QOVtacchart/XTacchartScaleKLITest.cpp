/*
 * Checks the KLI map scale without drawing: how positions become "row_column" keys, which data
 * sources it takes, which keys an extent lists, and what a loaded tile holds. Most tests write a
 * small one-level globe file, hand it to a scale whose level is already set, and compare the
 * answers with tables of cases. Extents go through one helper that lists the keys and also
 * cross-checks the listing for two bucket counts. The deep levels use a stub provider in place of
 * a file, since their grids have billions of cells.
 */
#include "Source/QOVtacchart/XTacchartScaleKLI.h"

#include "Source/QOVdfs/XKLIFile.h"
#include "Source/QOVgr/XTexture.h"
#include "Source/QOVtacchart/XTacchartDrawArgs.h"
#include "Source/QOVtacchart/XTacchartTile.h"
#include "tests/Source/QOVtacchart/TileKeyListings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>
#include "tests/support/TestTemp.h"

using namespace Veltrane::QOV;
using TACCHART::XTacchartScaleKLI;
namespace fs = std::filesystem;

namespace {

fs::path TempFolder(const std::string& name)
{
    return QovTest::FreshFolder("tacchart_kli_" + name);
}

// A KLI file of the whole globe at level 0 (4 x 4 DXT1 tiles, each one colour).
std::string MakeGlobe(const fs::path& folder, const std::string& name)
{
    const std::string path = (folder / name).string();
    IO::XKLIFile file(1.0, 18.0);
    file.AddGlobalLevel(0, 4, 4, 1);
    file.Create(path.c_str());
    std::vector<uint8_t> px(4 * 4 * 4);
    for (int r = 0; r < 10; ++r)
        for (int c = 0; c < 20; ++c) {
            for (int i = 0; i < 16; ++i) {
                px[i * 4] = static_cast<uint8_t>(r * 20);
                px[i * 4 + 1] = static_cast<uint8_t>(c * 10);
                px[i * 4 + 2] = 0;
                px[i * 4 + 3] = 255;
            }
            file.WriteTile(0, r, c, px.data(), GR::kTextureRGBA);
        }
    return path;
}

// Returns the listed keys as a sorted set, so the expected keys can be compared without regard to
// the map's order. Only the extent of the draw arguments is filled in. GetTileKeys must return
// true even when it lists nothing, so an empty set means no cells and not a failed call.
std::set<std::string> Keys(XTacchartScaleKLI& scale, double lon0, double lat0, double lon1, double lat1)
{
    TACCHART::XTacchartDrawArgs args;
    args.m_vExtentMin = XVertex2<double>(lon0, lat0);
    args.m_vExtentMax = XVertex2<double>(lon1, lat1);
    XMap<XString, XString> keys;
    EXPECT_TRUE(scale.GetTileKeys(&args, keys));
    // The cross-check runs for a small table and for the scale's own cache size, so each extent
    // passed to Keys is also a test of the listings agreeing.
    for (const uint32_t buckets : {17u, TACCHART::XTacchartScale::kCacheHashSize})
        EXPECT_TRUE(TACCHART::Testing::ExpectListingsAgree(scale, &args, buckets));
    std::set<std::string> out;
    POSITION pos = keys.GetStartPosition();
    while (pos != nullptr) {
        XString k, v;
        keys.GetNextAssoc(pos, k, v);
        out.insert(std::string(k.c_str()));
    }
    return out;
}

}  // namespace

TEST(XTacchartScaleKLI, CellsAndKeysOfLevelZero)
{
    XTacchartScaleKLI scale;
    EXPECT_STREQ(scale.GetName(), "Unknown KLI scale");
    EXPECT_EQ(scale.GetType(), TACCHART::XTacchartScale::TYPE_KLI);
    scale.SetLevel(0);
    EXPECT_DOUBLE_EQ(scale.GetTileSize(), 18.0);
    struct Case {
        const char* label;
        double lon, lat;
        const char* key;
    };
    // Keys are row then column, counted in 18-degree cells from -90 and -180. A point on an inner
    // edge belongs to the lower cell: latitude 0 is 90 / 18 = 5 and gives row 4, while -90 itself
    // stays in row 0. Nothing is wrapped or clamped here, so -181 gives column -1.
    const Case cases[] = {
        {"south-west corner", -180.0, -90.0, "0_0"},
        {"north-east corner, by the 1e-9", 180.0, 90.0, "9_19"},
        {"longitude -181", -181.0, 0.0, "4_-1"},
        {"latitude -91 (0 is an edge: the cell west of it)", 0.0, -91.0, "-1_9"},
        {"not finite", std::nan(""), 0.0, ""},
        {"beyond int", 1e300, 0.0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_STREQ(scale.GetTileKey(XVertex2<double>(c.lon, c.lat)), c.key);
    }
    scale.SetLevel(3);
    // The cell size halves with each level: 18 / 2^3 = 2.25.
    EXPECT_DOUBLE_EQ(scale.GetTileSize(), 2.25);
}

TEST(XTacchartScaleKLI, DataSources)
{
    const fs::path folder = TempFolder("sources");
    const std::string globe = MakeGlobe(folder, "A.KLI");
    fs::create_directories(folder / "dir.kli");
    struct Case {
        const char* label;
        std::string path;
        bool ok;
    };
    // The order of the cases matters: the second path is refused because the first case has
    // already added it. The folder has the right extension, so a matching name alone must not be
    // enough.
    const Case cases[] = {
        {"KLI in capitals", globe, true},
        {"the same path again", globe, false},
        {"a folder", (folder / "dir.kli").string(), false},
        {"xdm", (folder / "x.xdm").string(), false},
        {"no extension", (folder / "kli").string(), false},
        {"toc", (folder / "a.toc").string(), false},
    };
    XTacchartScaleKLI scale;
    scale.SetLevel(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(scale.AddDataSource(c.path.c_str()), c.ok);
    }
    // The refused sources must leave the provider group as it was, with the one file in it.
    EXPECT_EQ(scale.GetProviderGroup().GetCount(), 1);
    EXPECT_FALSE(scale.AddProvider(nullptr, true));
}

TEST(XTacchartScaleKLI, TileKeysWrapColumnsAndClampRows)
{
    const fs::path folder = TempFolder("keys");
    XTacchartScaleKLI scale;
    scale.SetLevel(0);
    ASSERT_TRUE(scale.AddDataSource(MakeGlobe(folder, "g.kli").c_str()));
    struct Case {
        const char* label;
        double lon0, lat0, lon1, lat1;
        std::set<std::string> keys;
    };
    // Unlike GetTileKey, the listing wraps columns into 0 to 19. For 170 to 200 degrees the raw
    // columns are 350 / 18 = 19 up to 380 / 18 = 21, and 20 and 21 become 0 and 1. Rows have no
    // such wrap: latitudes -120 to -91 give negative rows, which are dropped.
    const Case cases[] = {
        {"one cell", 1.0, 1.0, 2.0, 2.0, {"5_10"}},
        {"west of -180 wraps to n - 1", -181.0, 1.0, -179.0, 2.0, {"5_19", "5_0"}},
        {"over the antimeridian", 170.0, 1.0, 200.0, 2.0, {"5_19", "5_0", "5_1"}},
        {"rows beyond the poles find nothing", 1.0, -120.0, 2.0, -91.0, {}},
        {"not finite", std::nan(""), 0.0, 1.0, 1.0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(Keys(scale, c.lon0, c.lat0, c.lon1, c.lat1), c.keys);
    }
    // A huge extent (a tiny ratio) gives every cell once and walks n columns.
    const std::set<std::string> all = Keys(scale, -1e7, -1e7, 1e7, 1e7);
    // 10 rows of 20 columns, although the extent spans over a million raw columns.
    EXPECT_EQ(all.size(), 200u);
    EXPECT_TRUE(all.count("9_19") == 1 && all.count("0_0") == 1);
    // 1e12 / 18 is about 5.6e10, past the largest int, so the listing stays empty instead of
    // converting it.
    EXPECT_TRUE(Keys(scale, -1e12, 0.0, 1e12, 1.0).empty()) << "cells beyond int";
}

TEST(XTacchartScaleKLI, LoadTileAndPixelSize)
{
    const fs::path folder = TempFolder("load");
    XTacchartScaleKLI scale;
    scale.SetLevel(0);
    ASSERT_TRUE(scale.AddDataSource(MakeGlobe(folder, "g.kli").c_str()));
    // The size assumes 256 pixels to a cell, whatever the file holds: the tiles written here are 4
    // pixels wide. Outside the latitudes of the globe it is 0.
    EXPECT_DOUBLE_EQ(scale.GetPixelSize(XVertex2<double>(10.0, 10.0)).x, 18.0 / 256);
    EXPECT_DOUBLE_EQ(scale.GetPixelSize(XVertex2<double>(10.0, 10.0)).y, 18.0 / 256);
    EXPECT_DOUBLE_EQ(scale.GetPixelSize(XVertex2<double>(10.0, -95.0)).x, 0.0);
    struct Case {
        const char* key;
        bool ok;
    };
    // Two keys do not parse, and two lie just past the last row 9 and the last column 19. Loading
    // does not wrap, so "5_20" fails rather than giving column 0, and IsTileExist must agree with
    // LoadTile each time.
    const Case cases[] = {{"5_10", true}, {"9_19", true}, {"5", false}, {"a_b", false}, {"10_0", false}, {"5_20", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        XSmartPtr<TACCHART::XTacchartTile> tile = scale.LoadTile(c.key);
        EXPECT_EQ(static_cast<bool>(tile), c.ok);
        EXPECT_EQ(scale.IsTileExist(c.key), c.ok);
        if (!tile)
            continue;
        EXPECT_STREQ(tile->m_strKey, c.key);
        ASSERT_NE(tile->m_pTexture, nullptr);
        EXPECT_EQ(tile->m_pTexture->m_nFormat, GR::kTextureDXT1);
        EXPECT_EQ(tile->m_pTexture->m_nWrapMode, 0x812F);
    }
    XSmartPtr<TACCHART::XTacchartTile> tile = scale.LoadTile("5_10");
    // Row 5 starts at 5 * 18 - 90 = 0 and column 10 at 10 * 18 - 180 = 0.
    EXPECT_DOUBLE_EQ(tile->m_dWest, 0.0);
    EXPECT_DOUBLE_EQ(tile->m_dSouth, 0.0);
    EXPECT_DOUBLE_EQ(tile->m_dEast, 18.0);
    EXPECT_DOUBLE_EQ(tile->m_dNorth, 18.0);
    EXPECT_DOUBLE_EQ(tile->m_dS1, 1.0);
}

namespace {

// Every tile of one level exists.
class XEveryTile : public DFS::XKLIProviderBase {
public:
    explicit XEveryTile(int nLevel) : m_nLevel(nLevel) {}
    // Row and column are ignored, so the provider filters out no cell of its level and the keys
    // depend on the scale's own arithmetic.
    bool IsTileExist(int nLevel, int, int) override { return nLevel == m_nLevel; }

private:
    int m_nLevel;
};

}  // namespace

// From level 27 on, 360 / tile size is beyond int (the level comes from the
// catalogue): its conversion was undefined and listed no key.
TEST(XTacchartScaleKLI, DeepLevelsListTheirKeys)
{
    // A level has 20 * 2^level columns: 1,342,177,280 at level 26 still fits an int, 2,684,354,560
    // at level 27 does not. Level 26 is there as the last one below the limit.
    for (int level : {26, 27, 28, 30}) {
        SCOPED_TRACE(level);
        XTacchartScaleKLI scale;
        scale.SetLevel(level);
        ASSERT_TRUE(scale.AddProvider(new XEveryTile(level), true));
        const double s = scale.GetTileSize();
        const int r = 1000, c = 300000000;  // below int, and below the level's columns
        const double lon = -180.0 + c * s, lat = -90.0 + r * s;
        // The extent runs from a quarter into column c to three quarters into column c + 1 and
        // stays inside row r. Keeping a quarter cell away from the edges stops rounding from
        // adding or losing a neighbour.
        const std::set<std::string> keys = Keys(scale, lon + 0.25 * s, lat + 0.25 * s, lon + 1.75 * s, lat + 0.75 * s);
        const std::set<std::string> expected = {std::to_string(r) + "_" + std::to_string(c),
                                                std::to_string(r) + "_" + std::to_string(c + 1)};
        EXPECT_EQ(keys, expected);
        // One degree at level 26 is about 3.7 million cells each way. Such an extent must list
        // nothing while GetTileKeys still returns true.
        EXPECT_TRUE(Keys(scale, -170.0, -89.0, -169.0, -88.0).empty()) << "more cells than a listing visits";
    }
}
