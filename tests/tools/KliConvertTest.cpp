/*
 * Checks the kliconvert tool from end to end on a picture whose colour can be computed for any
 * longitude and latitude. The picture is written as a PNG, the tool runs as a child process, and
 * the tiles read back through XKLIFile are compared pixel by pixel with Sample, which finds the
 * picture pixel under a tile pixel. Further cases cover a box with chosen levels, and input that
 * the library calls or the command line must refuse. The picture counts rows from the north and
 * the tiles from the south, so the comparison depends on Sample turning one into the other.
 */
#include "tools/kliconvert/KliConvert.h"

#include "Source/QOVdfs/XKLIFile.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>
#include "tests/support/TestTemp.h"

using namespace Veltrane::QOV;
namespace fs = std::filesystem;

namespace {

constexpr int kW = 720;  // half a degree a pixel
constexpr int kH = 360;

// The box is half-open: the west and south edges belong to it, the east and north edges do not.
// The boxes below are 6 degrees wide, which is 12 picture pixels.
struct Marker {
    double lon0, lat0, lon1, lat1;  // degrees
    uint8_t r, g, b;
};
// Solid squares at known places; level-0 cells are 18 degrees.
const Marker kMarkers[] = {
    {10.0, 30.0, 16.0, 36.0, 255, 0, 255},      // level 0 row 6, col 10
    {-170.0, -80.0, -164.0, -74.0, 0, 0, 0},    // row 0, col 0
    {150.0, 60.0, 156.0, 66.0, 255, 255, 255},  // row 8, col 18
};

// Top-down RGBA: red grows eastwards, green northwards, blue constant.
std::vector<uint8_t> SyntheticPicture()
{
    std::vector<uint8_t> px(static_cast<size_t>(kW) * kH * 4);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            uint8_t* p = &px[(static_cast<size_t>(y) * kW + x) * 4];
            const double lon = -180.0 + (x + 0.5) * 360.0 / kW;
            const double lat = 90.0 - (y + 0.5) * 180.0 / kH;
            // The colour runs from 40 to 209 from edge to edge, so it stays clear of the black and
            // white markers.
            p[0] = static_cast<uint8_t>(40 + (lon + 180.0) / 360.0 * 170.0);
            p[1] = static_cast<uint8_t>(40 + (lat + 90.0) / 180.0 * 170.0);
            p[2] = 96;
            p[3] = 255;
            for (const Marker& m : kMarkers)
                if (lon >= m.lon0 && lon < m.lon1 && lat >= m.lat0 && lat < m.lat1) {
                    p[0] = m.r;
                    p[1] = m.g;
                    p[2] = m.b;
                }
        }
    return px;
}

// The picture sampled at a tile pixel's centre (x, y from the bottom-left).
const uint8_t* Sample(const std::vector<uint8_t>& px, int level, int row, int col, int x, int y)
{
    // A tile is 256 pixels wide and a level halves its size in degrees. For level 0, row 6, column
    // 10, pixel (0, 0) the centre is 0.035 E, 18.035 N, which gives ix = 360 and iy = 143.
    const double ts = 18.0 / (1 << level);
    const double lon = -180.0 + col * ts + (x + 0.5) * ts / 256.0;
    const double lat = -90.0 + row * ts + (y + 0.5) * ts / 256.0;
    const int ix = std::min(kW - 1, std::max(0, static_cast<int>(std::floor((lon + 180.0) * kW / 360.0))));
    // Measured down from the north pole because the picture is top-down, while row and y count up
    // from the south.
    const int iy = std::min(kH - 1, std::max(0, static_cast<int>(std::floor((90.0 - lat) * kH / 180.0))));
    // Points into px, so it is valid only while that vector lives unchanged.
    return &px[(static_cast<size_t>(iy) * kW + ix) * 4];
}

// A folder of each test's own: CTest runs the cases in parallel.
fs::path TempFolder(const std::string& name)
{
    return QovTest::FreshFolder("kliconvert_" + name);
}

}  // namespace

TEST(KliConvert, TilesMatchThePictureAndMarkersSitInTheirCells)
{
    const fs::path folder = TempFolder("tiles");
    const std::vector<uint8_t> px = SyntheticPicture();
    png_image image;
    // libpng's simplified interface needs the structure zeroed and the version set before the
    // call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = kW;
    image.height = kH;
    image.format = PNG_FORMAT_RGBA;
    const std::string png = (folder / "globe.png").string();
    // The zero stride means tightly packed rows, which is how SyntheticPicture lays them out. A
    // result of 0 is a failure.
    ASSERT_NE(png_image_write_to_file(&image, png.c_str(), 0, px.data(), 0, nullptr), 0);

    // The tool itself, as the build runs it.
    const std::string kli = (folder / "globe.kli").string();
    const std::string cmd = std::string(QOV_BINARY_DIR) + "/bin/kliconvert -l 1 " + png + " " + kli;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;

    IO::XKLIFile file;
    ASSERT_TRUE(file.Open(kli.c_str(), IO::kRSFileRead));
    ASSERT_TRUE(file.IsOpen());
    ASSERT_EQ(file.GetLevelSet()->GetCount(), 2);
    // Level 0 has 10 x 20 cells of 18 degrees; level 1 doubles both, giving 20 x 40 = 800.
    EXPECT_EQ(file.GetTileCount(0, 0, 0), 200);
    EXPECT_EQ(file.GetTileCount(1, 0, 0), 800);

    for (int level = 0; level <= 1; ++level) {
        const int rows = 10 << level, cols = 20 << level;
        // Level 0 is checked in full. At level 1 every seventh column is taken (0, 7, ... 35),
        // which makes 120 tiles instead of 800.
        for (int row = 0; row < rows; ++row)
            for (int col = 0; col < cols; col += level == 0 ? 1 : 7) {
                SCOPED_TRACE(testing::Message() << "tile " << level << "/" << row << "/" << col);
                int w = 0, h = 0;
                // The unique_ptr takes over the returned array and frees it with delete[].
                std::unique_ptr<uint8_t[]> tile(file.ReadTileDecoded(level, row, col, &w, &h));
                ASSERT_NE(tile, nullptr);
                ASSERT_EQ(w, 256);
                ASSERT_EQ(h, 256);
                // DXT1: 5-6-5 end points and four steps between them a block.
                int worst = 0;
                double sum = 0.0;
                for (int y = 0; y < 256; ++y)
                    for (int x = 0; x < 256; ++x) {
                        const uint8_t* s = Sample(px, level, row, col, x, y);
                        const uint8_t* d = &tile[(static_cast<size_t>(y) * 256 + x) * 4];
                        for (int k = 0; k < 3; ++k) {
                            const int e = std::abs(int{s[k]} - int{d[k]});
                            worst = std::max(worst, e);
                            sum += e;
                        }
                    }
                // The first limit is for one channel of one pixel, the second for the mean over
                // the tile's colour channels; alpha is not compared.
                EXPECT_LE(worst, 48);
                EXPECT_LE(sum / (256.0 * 256.0 * 3.0), 4.0);
            }
    }

    // Each marker's centre is in its level-0 cell, at the right place in it.
    for (const Marker& m : kMarkers) {
        // Green changes by only 17 across a level-0 tile, so the markers are what pin position and
        // orientation. The first one has its centre at 13 E, 33 N: row 6 (123 / 18), column 10
        // (193 / 18), x = 184 and y = 213.
        const double lon = (m.lon0 + m.lon1) / 2, lat = (m.lat0 + m.lat1) / 2;
        const int row = static_cast<int>((lat + 90.0) / 18.0), col = static_cast<int>((lon + 180.0) / 18.0);
        const int x = static_cast<int>((lon + 180.0 - col * 18.0) / 18.0 * 256.0);
        const int y = static_cast<int>((lat + 90.0 - row * 18.0) / 18.0 * 256.0);
        SCOPED_TRACE(testing::Message() << "marker in " << row << "/" << col);
        int w = 0, h = 0;
        std::unique_ptr<uint8_t[]> tile(file.ReadTileDecoded(0, row, col, &w, &h));
        ASSERT_NE(tile, nullptr);
        const uint8_t* d = &tile[(static_cast<size_t>(y) * 256 + x) * 4];
        // The centre is some 42 tile pixels from the marker's edges, so its DXT block holds one
        // solid colour and the limit can be far tighter than 48.
        EXPECT_NEAR(d[0], m.r, 8);
        EXPECT_NEAR(d[1], m.g, 8);
        EXPECT_NEAR(d[2], m.b, 8);
    }
}

TEST(KliConvert, RefusesBadInput)
{
    const fs::path folder = TempFolder("bad");
    Tools::tagKliPicture picture;
    std::string error;
    EXPECT_FALSE(Tools::ReadKliPicture((folder / "missing.png").string(), picture, error));
    const std::string text = (folder / "text.png").string();
    FILE* fp = std::fopen(text.c_str(), "wb");
    std::fputs("not a picture", fp);
    std::fclose(fp);
    EXPECT_FALSE(Tools::ReadKliPicture(text, picture, error));
    // Size and data are set together, 1 x 1 x 4 bytes, so that the options are what is left to
    // refuse.
    picture.nWidth = picture.nHeight = 1;
    picture.rgba.assign(4, 0);
    Tools::tagKliConvertOptions options;
    options.nMaxLevel = Tools::kMaxLevel + 1;
    EXPECT_FALSE(Tools::ConvertToKli(picture, (folder / "x.kli").string(), options, error));
    // Back to a level in range, so the DXT type is the only bad option in the second call.
    options.nMaxLevel = 0;
    options.nDxtType = 2;
    EXPECT_FALSE(Tools::ConvertToKli(picture, (folder / "x.kli").string(), options, error));
}

// Chosen levels over a box: the tiles that touch it, sampled as the globe's.
TEST(KliConvert, LevelsOverABox)
{
    const fs::path folder = TempFolder("box");
    const std::vector<uint8_t> px = SyntheticPicture();
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = kW;
    image.height = kH;
    image.format = PNG_FORMAT_RGBA;
    const std::string png = (folder / "globe.png").string();
    ASSERT_NE(png_image_write_to_file(&image, png.c_str(), 0, px.data(), 0, nullptr), 0);
    const std::string kli = (folder / "box.kli").string();
    // Level 2 tiles are 4.5 degrees: 10..20 E touches columns 42..44, -5..4.5 N rows 18..20.
    const std::string cmd = std::string(QOV_BINARY_DIR) + "/bin/kliconvert -f 2 -l 3 -b 10,-5,20,4.5 " + png + " " + kli;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    IO::XKLIFile file;
    ASSERT_TRUE(file.Open(kli.c_str(), IO::kRSFileRead));
    ASSERT_EQ(file.GetLevelSet()->GetCount(), 2);
    // This tile covers 0..18 E and 0..18 N and so overlaps the box; it is absent because of -f 2,
    // not because of its place.
    EXPECT_FALSE(file.GetLevelSet()->IsTileExist(0, 5, 10)) << "no level below the first";
    // The first argument here is the position of the level in the file, whereas IsTileExist takes
    // the level number itself.
    EXPECT_EQ(file.GetTileCount(0, 0, 0), 3 * 3) << "level 2, the first record";
    EXPECT_TRUE(file.GetLevelSet()->IsTileExist(2, 18, 42) && file.GetLevelSet()->IsTileExist(2, 20, 44));
    // (4.5 + 90) / 4.5 is exactly 21, so simply rounding down would add a row that only touches
    // the box.
    EXPECT_FALSE(file.GetLevelSet()->IsTileExist(2, 21, 44)) << "north edge 4.5 belongs to row 20";
    // Column 45 starts at 22.5 E, beyond the box's east edge at 20.
    EXPECT_FALSE(file.GetLevelSet()->IsTileExist(2, 18, 45));
    int w = 0, h = 0;
    // The middle tile of the nine, 13.5..18 E and 4.5 S..0, lies wholly inside the box and holds
    // no marker.
    std::unique_ptr<uint8_t[]> tile(file.ReadTileDecoded(2, 19, 43, &w, &h));
    ASSERT_NE(tile, nullptr);
    int worst = 0;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            for (int k = 0; k < 3; ++k)
                worst = std::max(worst, std::abs(int{Sample(px, 2, 19, 43, x, y)[k]} - int{tile[(size_t(y) * 256 + x) * 4 + k]}));
    EXPECT_LE(worst, 48);
    // In turn: three numbers instead of four, west beyond east, a stray character after the last
    // number, and a first level above the last. The paths are the ones that worked above.
    for (const char* bad : {"-b 10,-5,20", "-b 20,-5,10,4.5", "-b 10,-5,20,4.5x", "-f 3 -l 2"})
        EXPECT_NE(std::system((std::string(QOV_BINARY_DIR) + "/bin/kliconvert " + bad + " " + png + " " + kli +
                               " 2>/dev/null").c_str()), 0) << bad;
}
