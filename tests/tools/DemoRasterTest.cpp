// The demo's raster dataset, written at build time by mkdemoraster from
// earth.jpg, against ImageMagick's decode of earth.jpg: the band's pixels,
// its reduced level, its header, and the one-band composite the demo draws.
#include "coordref/XSpatialReference.h"
#include "foundation/XGlobal.h"
#include "raster/XDMBandEPOT.h"
#include "raster/XDMComposite.h"
#include "raster/XRSFile.h"
#include "rastergrid/XGrid.h"
#include "rastergrid/XPalette.h"
#include "tools/qovdemo/DemoComposite.h"
#include "tests/support/TestTemp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace Veltrane::QOV;

namespace {

// What mkdemoraster writes by default: earth.jpg's green channel, columns
// 1376..1887 and rows 128..639 of its 2048 x 1024 pixels.
constexpr int kPictureWidth = 2048, kPictureHeight = 1024;
constexpr int kChannel = 1, kX0 = 1376, kY0 = 128, kSide = 512;
constexpr double kPixel = 360.0 / kPictureWidth;  // degrees, both ways
constexpr double kWest = -180.0 + kX0 * kPixel, kNorth = 90.0 - kY0 * kPixel;
const char* const kDataset = QOV_BINARY_DIR "/Resource/demo-raster.dat";

// One folder per process: CTest runs these tests as parallel processes, and
// each writes its own decode of earth.jpg.
fs::path TempFolder()
{
    return QovTest::ProcessFolder("demoraster");
}

// earth.jpg as ImageMagick decodes it: 8-bit RGB, rows from the top.
const std::vector<uint8_t>& Earth()
{
    static const std::vector<uint8_t> rgb = [] {
        const fs::path raw = TempFolder() / "earth.rgb";
        std::vector<uint8_t> out;
        if (std::system(("convert " QOV_EARTH_JPG " -depth 8 rgb:" + raw.string()).c_str()) != 0)
            return out;
        std::ifstream in(raw, std::ios::binary);
        out.assign(size_t(kPictureWidth) * kPictureHeight * 3, 0);
        in.read(reinterpret_cast<char*>(out.data()), std::streamsize(out.size()));
        if (in.gcount() != std::streamsize(out.size()))
            out.clear();
        return out;
    }();
    return rgb;
}

// The window's level-0 value at window column x, row y.
int Level0(int x, int y)
{
    return Earth()[(size_t(kY0 + y) * kPictureWidth + size_t(kX0 + x)) * 3 + kChannel];
}

// The exact mean of the four level-0 pixels under level-1 cell (x, y).
double Level1Mean(int x, int y)
{
    return (Level0(2 * x, 2 * y) + Level0(2 * x + 1, 2 * y) + Level0(2 * x, 2 * y + 1) + Level0(2 * x + 1, 2 * y + 1)) /
           4.0;
}

using DatasetPtr = std::unique_ptr<RS::XRSFile, void (*)(RS::XRSFile*)>;

DatasetPtr Open()
{
    std::string error;
    DatasetPtr p = Tools::OpenDemoDataset(kDataset, error);
    EXPECT_TRUE(p) << error;
    return p;
}

// The colour the composite gives a band value: the linear cut of the style
// (values truncated to a table entry, clamped to 0..255), then the table.
struct tagRgb {
    int r, g, b;
};
tagRgb StyleColour(const Tools::tagDemoCompositeStyle& style, int value)
{
    BYTE r[256], g[256], b[256];
    Xfn::GetPalette(style.nTable, r, g, b);
    int entry = 0;
    if (value > style.dCutHigh)
        entry = 255;
    else if (value >= style.dCutLow) {
        const double scale = 255.0 / (style.dCutHigh - style.dCutLow);
        entry = int(std::clamp(value * scale - scale * style.dCutLow, 0.0, 255.0));
    }
    return {r[entry], g[entry], b[entry]};
}

}  // namespace

TEST(DemoRaster, HeaderDescribesTheWindowInLonLatWgs84)
{
    ASSERT_EQ(Earth().size(), size_t(kPictureWidth) * kPictureHeight * 3) << "ImageMagick decodes earth.jpg";
    DatasetPtr dataset = Open();
    ASSERT_TRUE(dataset);
    ASSERT_EQ(dataset->GetBandCount(), 1);
    RS::XDMBand* band = dataset->GetBand(0);
    EXPECT_EQ(band->GetColumns(), kSide);
    EXPECT_EQ(band->GetRows(), kSide);
    EXPECT_EQ(band->GetDataType(), UINT08);
    EXPECT_EQ(band->GetLevelCount(), 1) << "512 x 512 allows one reduced level";
    EXPECT_EQ(band->GetCompression(), 100) << "the saver's TIP store";
    EXPECT_EQ(band->GetName(), XString("earth green"));
    EXPECT_DOUBLE_EQ(band->GetUpperLeftX(), kWest);
    EXPECT_DOUBLE_EQ(band->GetUpperLeftY(), kNorth);
    EXPECT_DOUBLE_EQ(band->GetPixelSizeX(), kPixel);
    EXPECT_DOUBLE_EQ(band->GetPixelSizeY(), kPixel);
    CC::XSpatialReference wgs84;
    ASSERT_EQ(wgs84.SetWellKnownGeogCS("WGS84"), 0) << "the conversion driver";
    EXPECT_EQ(band->GetSpatialReference().GetCoordType(), 3);
    EXPECT_NE(band->GetSpatialReference().IsSameGeogCS(&wgs84), 0);
    EXPECT_EQ(band->GetSpatialReference().IsGeographic(), 1);
    // The saver's statistics of the window, as ImageMagick's pixels give them.
    double sum = 0, lo = 255, hi = 0;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            const int v = Level0(x, y);
            sum += v, lo = std::min(lo, double(v)), hi = std::max(hi, double(v));
        }
    double mn, mx, mean, sd;
    band->GetStatistics(mn, mx, mean, sd);
    EXPECT_EQ(mn, lo);
    EXPECT_EQ(mx, hi);
    EXPECT_NEAR(mean, sum / (kSide * kSide), 1e-6) << "the header keeps six decimals";
    int64_t count = 0;
    for (int i = 0; i < 256; ++i)
        count += band->GetHistogram()[i];
    EXPECT_EQ(count, int64_t(kSide) * kSide);
}

// Level 0 equals the window of earth.jpg's channel; level 1 holds the means
// of its 2 x 2 blocks (a store keeps whole values: within 1 of the exact mean).
TEST(DemoRaster, BandLevelsAreTheWindowOfEarthJpgAndItsMeans)
{
    ASSERT_FALSE(Earth().empty());
    DatasetPtr dataset = Open();
    ASSERT_TRUE(dataset);
    RS::XDMBand* band = dataset->GetBand(0);
    XGrid grid;
    ASSERT_TRUE(band->ReadSubset(&grid, 0, 0, kSide - 1, 0, kSide - 1));
    ASSERT_EQ(grid.GetCSize(), kSide);
    ASSERT_EQ(grid.GetRSize(), kSide);
    int nDiffer = 0;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            nDiffer += grid.GetData()[size_t(y) * kSide + x] != Level0(x, y) ? 1 : 0;
    EXPECT_EQ(nDiffer, 0) << "level-0 pixels that differ from ImageMagick's decode";

    XGrid level1;
    ASSERT_TRUE(band->ReadSubset(&level1, 1, 0, kSide - 1, 0, kSide - 1));
    ASSERT_EQ(level1.GetCSize(), kSide / 2);
    ASSERT_EQ(level1.GetRSize(), kSide / 2);
    double worst = 0;
    for (int y = 0; y < kSide / 2; ++y)
        for (int x = 0; x < kSide / 2; ++x)
            worst = std::max(worst, std::fabs(level1.GetData()[size_t(y) * (kSide / 2) + x] - Level1Mean(x, y)));
    EXPECT_LT(worst, 1.0) << "level-1 cells against the exact means";
}

// The composite the demo draws, rendered alone into RGBA windows: at the
// band's own pixels every pixel is the table colour of the band value; at
// half of them (level 1) that of a value within 1 of the 2 x 2 mean. Windows
// start a fifth of a band pixel into a cell: the composite reads from the
// nearest pixel edge, and a read starting at an odd pixel would put level-1
// cells half a cell off (the demo's own check allows for that).
TEST(DemoRaster, CompositeRendersTheBandThroughTheColourTable)
{
    ASSERT_FALSE(Earth().empty());
    DatasetPtr dataset = Open();
    ASSERT_TRUE(dataset);
    const Tools::tagDemoCompositeStyle style;
    RS::XDMComposite* composite = Tools::MakeDemoComposite(*dataset, style, nullptr);
    ASSERT_NE(composite, nullptr);
    struct Case {
        int nStep;            // band pixels per output pixel (1: level 0, 2: level 1)
        int nCol0, nRow0;     // first window column and row, in cells of that level
        int nWidth, nHeight;  // output pixels
    };
    const Case cases[] = {{1, 40, 200, 160, 120}, {1, 300, 20, 200, 200}, {2, 10, 30, 200, 150}, {2, 0, 0, 256, 256}};
    for (const Case& c : cases) {
        SCOPED_TRACE("step " + std::to_string(c.nStep) + " at " + std::to_string(c.nCol0) + ", " +
                     std::to_string(c.nRow0));
        const double cell = kPixel * c.nStep, shift = kPixel / 5;
        const double minX = kWest + c.nCol0 * cell + shift, maxX = minX + c.nWidth * cell;
        const double maxY = kNorth - c.nRow0 * cell - shift, minY = maxY - c.nHeight * cell;
        std::vector<BYTE> rgba(size_t(c.nWidth) * c.nHeight * 4, 0);
        ASSERT_TRUE(composite->RenderRGBA(rgba.data(), c.nWidth, c.nHeight, minX, minY, maxX, maxY));
        int nChecked = 0, nWrong = 0;
        for (int j = 0; j < c.nHeight; ++j)
            for (int i = 0; i < c.nWidth; ++i) {
                const int col = c.nCol0 + i, row = c.nRow0 + (c.nHeight - 1 - j);  // buffer row 0 is the bottom
                if (col * c.nStep >= kSide || row * c.nStep >= kSide)
                    continue;  // outside the band: left as it was
                const BYTE* p = &rgba[(size_t(j) * c.nWidth + i) * 4];
                bool match = false;
                if (c.nStep == 1) {
                    const tagRgb e = StyleColour(style, Level0(col, row));
                    match = p[0] == e.r && p[1] == e.g && p[2] == e.b;
                } else {
                    const double mean = Level1Mean(col, row);
                    for (int v = int(std::floor(mean)) - 1; v <= int(std::ceil(mean)) + 1 && !match; ++v) {
                        const tagRgb e = StyleColour(style, std::clamp(v, 0, 255));
                        match = p[0] == e.r && p[1] == e.g && p[2] == e.b;
                    }
                }
                ++nChecked;
                nWrong += match ? 0 : 1;
                EXPECT_EQ(p[3], 255);
            }
        EXPECT_GT(nChecked, c.nWidth * c.nHeight / 2);
        EXPECT_EQ(nWrong, 0) << "of " << nChecked << " pixels";
    }
    composite->Release();
}

// The tool's own failures: a window outside the picture, a bad channel, bad
// arguments.
TEST(DemoRaster, ToolRefusesWindowsOutsideThePicture)
{
    const fs::path out = TempFolder() / "refused.dat";
    struct Case {
        const char* args;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {"--window 1800 0 512 512", 1, "does not lie inside the 2048 x 1024 picture"},
        {"--window 0 -1 16 16", 1, "does not lie inside"},
        {"--channel 3", 1, "the channel must be 0, 1 or 2"},
        {"--window 0 0 16", 2, "usage: mkdemoraster"},
        {"--levels x", 2, "usage: mkdemoraster"},
    };
    for (const Case& c : cases) {
        const fs::path log = TempFolder() / "refused.log";
        const std::string command = QOV_BINARY_DIR "/bin/mkdemoraster " + std::string(c.args) + " " QOV_EARTH_JPG " " +
                                    out.string() + " >" + log.string() + " 2>&1";
        const int status = std::system(command.c_str());
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << c.args << ": " << text.str();
        EXPECT_NE(text.str().find(c.message), std::string::npos) << c.args << ": " << text.str();
    }
    EXPECT_FALSE(fs::exists(out));
}

// A small window with no reduced level written by the tool opens and reads back.
TEST(DemoRaster, ToolWritesAnyWindowAndChannel)
{
    const fs::path out = TempFolder() / "small.dat";
    fs::remove(out);
    const std::string command = QOV_BINARY_DIR "/bin/mkdemoraster --channel 2 --window 100 200 300 40 " QOV_EARTH_JPG
                                " " + out.string();
    ASSERT_EQ(std::system(command.c_str()), 0);
    ASSERT_TRUE(fs::exists(fs::path(out).replace_extension(".xhm")));
    std::string error;
    DatasetPtr dataset = Tools::OpenDemoDataset(out.string(), error);
    ASSERT_TRUE(dataset) << error;
    RS::XDMBand* band = dataset->GetBand(0);
    EXPECT_EQ(band->GetColumns(), 300);
    EXPECT_EQ(band->GetRows(), 40);
    EXPECT_EQ(band->GetLevelCount(), 0);
    EXPECT_DOUBLE_EQ(band->GetUpperLeftX(), -180.0 + 100 * kPixel);
    EXPECT_DOUBLE_EQ(band->GetUpperLeftY(), 90.0 - 200 * kPixel);
    XGrid grid;
    ASSERT_TRUE(band->ReadSubset(&grid, 0, 0, 299, 0, 39));
    int nDiffer = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 300; ++x)
            nDiffer += grid.GetData()[size_t(y) * 300 + x] != Earth()[(size_t(200 + y) * kPictureWidth + 100 + x) * 3 + 2];
    EXPECT_EQ(nDiffer, 0);
    dataset.reset();
    fs::remove(out);
    fs::remove(fs::path(out).replace_extension(".xhm"));
}

// A missing or broken header is a message, not a dataset.
TEST(DemoRaster, OpenRefusesMissingAndBrokenHeaders)
{
    const fs::path folder = TempFolder();
    std::string error;
    EXPECT_FALSE(Tools::OpenDemoDataset((folder / "absent.dat").string(), error));
    EXPECT_NE(error.find("no raster header"), std::string::npos) << error;
    std::ofstream(folder / "broken.xhm") << "<TMR_XDM><XRS_TAG_MAGIC_STR>XDM</XRS_TAG_MAGIC_STR>";
    error.clear();
    EXPECT_FALSE(Tools::OpenDemoDataset((folder / "broken.dat").string(), error));
    EXPECT_FALSE(error.empty());
    // A header whose store lies past the end of its data file.
    fs::copy_file(QOV_BINARY_DIR "/Resource/demo-raster.xhm", folder / "short.xhm", fs::copy_options::overwrite_existing);
    std::ofstream(folder / "short.dat", std::ios::binary) << std::string(100, '\0');
    error.clear();
    EXPECT_FALSE(Tools::OpenDemoDataset((folder / "short.dat").string(), error));
    EXPECT_NE(error.find("reaches past the end of the file"), std::string::npos) << error;
}
