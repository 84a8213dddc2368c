// The demo program run as scripts/demo runs it, on the test display: it must
// end by itself and leave a picture of the map canvas, or say that it has no
// display and fail.
#include "tests/platform/DisplayTestSupport.h"

#include <png.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The map view shows the globe at two pixels a degree, centred on (0, 0).
constexpr int kWidth = 720;
constexpr int kHeight = 360;

fs::path TempFolder()
{
    const char* base = std::getenv("QOV_TEST_TMP");
    const fs::path folder = fs::path(base != nullptr && *base != '\0' ? base : "/tmp") / "qovdemo";
    fs::create_directories(folder);
    return folder;
}

// Runs the demo with `arguments` (after `prefix`, e.g. an env call); its exit
// status as std::system gives it, its output in `output`.
int RunDemo(const std::string& prefix, const std::string& arguments, const fs::path& log, std::string& output)
{
    // The demo's window is on the display: this process takes the display's turn for it.
    Veltrane::QOV::Platform::Testing::HoldDisplayTurn();
    const std::string command = prefix + QOV_BINARY_DIR "/bin/qovdemo " + arguments + " >" + log.string() + " 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    output = text.str();
    return status;
}

struct tagPicture {
    int nWidth = 0;
    int nHeight = 0;
    std::vector<uint8_t> rgb;  // rows top-down
    const uint8_t* At(int x, int y) const { return &rgb[(static_cast<size_t>(y) * nWidth + x) * 3]; }
};

bool ReadPng(const fs::path& path, tagPicture& out)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0)
        return false;
    image.format = PNG_FORMAT_RGB;
    out.nWidth = static_cast<int>(image.width);
    out.nHeight = static_cast<int>(image.height);
    out.rgb.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr) == 0) {
        png_image_free(&image);
        return false;
    }
    return true;
}

}  // namespace

TEST(QovDemo, DrawsTheTileCanvasAndItsGraticuleIntoThePng)
{
    const fs::path folder = TempFolder();
    const fs::path png = folder / "demo.png";
    fs::remove(png);
    std::string output;
    ASSERT_EQ(RunDemo("", "--frames 3 --out " + png.string(), folder / "run.log", output), 0) << output;
    EXPECT_NE(output.find("written to " + png.string()), std::string::npos) << output;
    // The map view's own loader thread brought every tile.
    EXPECT_NE(output.find("200 level-0 tiles of 18 degrees loaded by the view's loader thread"), std::string::npos)
        << output;

    tagPicture picture;
    ASSERT_TRUE(ReadPng(png, picture)) << png;
    ASSERT_EQ(picture.nWidth, kWidth);
    ASSERT_EQ(picture.nHeight, kHeight);
    std::set<uint32_t> colours;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const uint8_t* p = picture.At(x, y);
            colours.insert(static_cast<uint32_t>(p[0]) << 16 | p[1] << 8 | p[2]);
        }
    EXPECT_GT(colours.size(), 100u) << "a blank or nearly blank picture";

    // Some pixel of each box lies within `tolerance` of `rgb` in every channel.
    struct Case {
        const char* label;
        int x, y, w, h;
        uint8_t rgb[3];
        int tolerance;
    };
    constexpr Case kCases[] = {
        // Tile row 0, column 0 (180 W..162 W, 90 S..72 S): its north-west cell is
        // the marker, so a picture stored bottom-up arrives the right way up.
        {"white marker of the south-west tile", 2, 326, 5, 5, {255, 255, 255}, 16},
        // The DXT1 tile holding Seoul (row 7, column 17: 126 E..144 E, 36 N..54 N);
        // its block rows start at the top, so the marker is again north-west.
        {"black marker of the DXT1 tile", 614, 74, 5, 5, {0, 0, 0}, 40},
        {"red cell east of the DXT1 tile's marker", 623, 74, 5, 5, {255, 0, 0}, 60},
        // The grid layer on top of the tiles (10 degrees at half a degree a
        // pixel): the prime meridian yellow at 45 N, the parallel 30 N grey at
        // 130 W, the equator yellow at 100 E, the meridian 50 W grey at 20 S.
        {"prime meridian", 358, 90, 4, 1, {255, 255, 0}, 12},
        {"parallel 30 N", 100, 118, 1, 4, {178, 178, 178}, 12},
        {"equator", 560, 178, 1, 4, {255, 255, 0}, 12},
        {"meridian 50 W", 258, 220, 4, 1, {178, 178, 178}, 12},
        // Its labels: the parallel 30 N (row 12, even) at the right edge, light grey.
        {"label N 30", 680, 112, 40, 16, {229, 229, 229}, 8},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        bool bFound = false;
        for (int y = c.y; y < c.y + c.h && !bFound; ++y)
            for (int x = c.x; x < c.x + c.w && !bFound; ++x) {
                const uint8_t* p = picture.At(x, y);
                bFound = std::abs(p[0] - c.rgb[0]) <= c.tolerance && std::abs(p[1] - c.rgb[1]) <= c.tolerance &&
                         std::abs(p[2] - c.rgb[2]) <= c.tolerance;
            }
        EXPECT_TRUE(bFound) << "no pixel near (" << int(c.rgb[0]) << ", " << int(c.rgb[1]) << ", "
                            << int(c.rgb[2]) << ") at (" << c.x << ", " << c.y << ")";
    }
    fs::remove(png);
}

TEST(QovDemo, WithoutADisplaySaysSoAndFails)
{
    const fs::path folder = TempFolder();
    const fs::path png = folder / "no-display.png";
    fs::remove(png);
    std::string output;
    EXPECT_NE(RunDemo("env -u DISPLAY ", "--frames 1 --out " + png.string(), folder / "no-display.log", output), 0);
    EXPECT_NE(output.find("no X display"), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(png));
}
