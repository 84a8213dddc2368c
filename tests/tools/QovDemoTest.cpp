// The demo program run as scripts/demo runs it, on the test display: it must
// end by itself and leave a picture of the map canvas, or say that it has no
// display and fail.
#include "tests/Source/QOVdfs/XRPFTestWriter.h"
#include "tests/platform/DisplayTestSupport.h"
#include "rastergrid/XPalette.h"
#include "tests/support/TestTemp.h"
#include "tests/support/TestPng.h"

#include <gdal.h>

#include <png.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <functional>
#include <set>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The map viewer shows the globe at two pixels a degree, centred on (0, 0).
constexpr int kWidth = 720;
constexpr int kHeight = 360;

fs::path TempFolder()
{
    const fs::path folder = QovTest::TempRoot() / "qovdemo";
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

using QovTest::ReadPng;
using QovTest::tagPicture;

}  // namespace

// GDAL's decode of a 1536 x 1536 RPF frame: colour indices, georeferencing
// and colour table.
struct tagGdalFrame {
    std::vector<uint8_t> index;
    double gt[6] = {};
    std::vector<GDALColorEntry> colours;
};

bool ReadFrameWithGdal(const fs::path& frame, tagGdalFrame& out)
{
    GDALAllRegister();
    GDALDatasetH ds = GDALOpen(frame.c_str(), GA_ReadOnly);
    if (ds == nullptr)
        return false;
    GDALRasterBandH band = GDALGetRasterBand(ds, 1);
    out.index.assign(1536 * 1536, 0);
    bool ok = GDALRasterIO(band, GF_Read, 0, 0, 1536, 1536, out.index.data(), 1536, 1536, GDT_Byte, 0, 0) == CE_None &&
              GDALGetGeoTransform(ds, out.gt) == CE_None;
    GDALColorTableH ct = GDALGetRasterColorTable(band);
    ok = ok && ct != nullptr;
    for (int i = 0; ok && i < GDALGetColorEntryCount(ct); ++i)
        out.colours.push_back(*GDALGetColorEntry(ct, i));
    GDALClose(ds);
    return ok;
}

// The raster composite the demo draws over the map, as its output line says.
struct tagCompositeLine {
    double west = 0, east = 0, south = 0, north = 0;  // degrees
    double cutLow = 0, cutHigh = 0;
    int table = 0;
    // Whether demo pixel (x, y) (rows top-down, two pixels a degree from
    // 180 W, 90 N) lies within `margin` pixels of the composite.
    bool Covers(int x, int y, double margin) const
    {
        const double x0 = (west + 180.0) * 2.0, x1 = (east + 180.0) * 2.0;
        const double y0 = (90.0 - north) * 2.0, y1 = (90.0 - south) * 2.0;
        return x + 1 > x0 - margin && x < x1 + margin && y + 1 > y0 - margin && y < y1 + margin;
    }
};

bool ParseComposite(const std::string& output, tagCompositeLine& c)
{
    const size_t at = output.find("in the view's image-process layer: ");
    if (at == std::string::npos)
        return false;
    int columns = 0, rows = 0, levels = 0;
    return std::sscanf(output.c_str() + at,
                       "in the view's image-process layer: %d x %d band, %d reduced levels, over %lf..%lf E, "
                       "%lf..%lf N, cut %lf..%lf, linear stretch, colour table %d",
                       &columns, &rows, &levels, &c.west, &c.east, &c.south, &c.north, &c.cutLow, &c.cutHigh,
                       &c.table) == 10;
}

// earth.jpg resampled by ImageMagick to the window's size: the reference
// for the base imagery, which the demo shows whole at two pixels a degree.
bool ReadReference(const fs::path& folder, tagPicture& out)
{
    const fs::path raw = folder / "earth-720x360.rgb";
    const std::string command = "convert " QOV_EARTH_JPG " -resize " + std::to_string(kWidth) + "x" +
                                std::to_string(kHeight) + "! -depth 8 rgb:" + raw.string();
    if (std::system(command.c_str()) != 0)
        return false;
    std::ifstream in(raw, std::ios::binary);
    out.nWidth = kWidth, out.nHeight = kHeight;
    out.rgb.assign(static_cast<size_t>(kWidth) * kHeight * 3, 0);
    in.read(reinterpret_cast<char*>(out.rgb.data()), static_cast<std::streamsize>(out.rgb.size()));
    return in.gcount() == static_cast<std::streamsize>(out.rgb.size());
}

// The degree grid of the globe picture (two pixels a degree from 180 W, 90
// N): lines every 10 degrees, every 20 pixels from the centre; the named
// parallels; labels along the edges and beside the named parallels.
struct tagDegreeGrid {
    static constexpr double kNamed[4] = {66.55633333, -66.55633333, 23.437, -23.437};
    static bool NearLine(int v, int centre, int margin = 2)
    {
        const int r = ((v - centre) % 20 + 20) % 20;
        return r <= margin || r >= 20 - margin;
    }
    bool NearMeridian(int x) const { return NearLine(x, 360); }
    bool NearParallel(int y) const
    {
        for (double lat : kNamed)
            if (std::abs(y - (90.0 - lat) * 2.0) < 3.0)
                return true;
        return NearLine(y, 180);
    }
    // Grid lines and the labels: along the edges, and beside the named parallels.
    bool Covers(int x, int y) const
    {
        if (NearMeridian(x) || NearParallel(y) || x < 60 || x >= kWidth - 60 || y < 24 || y >= kHeight - 24)
            return true;
        for (double lat : kNamed)
            if (std::abs(y - (90.0 - lat) * 2.0) < 16.0 && (x < 200 || x >= kWidth - 200))
                return true;
        return false;
    }
    // Whether a line pixel of the grid lies within a pixel of (x, y) across
    // the line: grey (0.7) or, for the equator and the prime meridian, yellow.
    bool LineAt(const tagPicture& p, int x, int y, bool bVertical, bool bYellow) const
    {
        for (int d = -2; d <= 2; ++d) {
            const int px = bVertical ? x + d : x, py = bVertical ? y : y + d;
            if (px < 0 || py < 0 || px >= p.nWidth || py >= p.nHeight)
                continue;
            const uint8_t* c = p.At(px, py);
            const bool bHit = bYellow ? c[0] > 230 && c[1] > 230 && c[2] < 60
                                      : std::abs(c[0] - 179) <= 12 && std::abs(c[1] - 179) <= 12 && std::abs(c[2] - 179) <= 12;
            if (bHit)
                return true;
        }
        return false;
    }
};

TEST(QovDemo, ShowsTheCatalogueBaseImageryAsEarthJpg)
{
    const fs::path folder = TempFolder();
    const fs::path png = folder / "demo.png";
    fs::remove(png);
    std::string output;
    ASSERT_EQ(RunDemo("", "--frames 3 --out " + png.string(), folder / "run.log", output), 0) << output;
    EXPECT_NE(output.find("written to " + png.string()), std::string::npos) << output;
    EXPECT_NE(output.find("scale 0: KLI \"Earth (level 0)\""), std::string::npos) << output;
    EXPECT_NE(output.find("scale 1: KLI \"Earth (level 1)\""), std::string::npos) << output;
    // The whole globe at level 0: 10 x 20 tiles of 18 degrees.
    EXPECT_NE(output.find("200 tiles loaded by the view's loader thread"), std::string::npos) << output;

    tagPicture picture, reference;
    ASSERT_TRUE(ReadPng(png, picture)) << png;
    ASSERT_EQ(picture.nWidth, kWidth);
    ASSERT_EQ(picture.nHeight, kHeight);
    ASSERT_TRUE(ReadReference(folder, reference)) << "ImageMagick's convert resamples earth.jpg";
    // The raster composite covers its own part of the map (checked below).
    tagCompositeLine composite;
    const bool bComposite = ParseComposite(output, composite);
    // The degree grid over the globe (10 degrees at two pixels a degree).
    EXPECT_NE(output.find("degree grid every 10 degrees"), std::string::npos) << output;
    const tagDegreeGrid grid;
    // Block means of 12 x 12 pixels, over the pixels clear of the grid:
    // resampling and DXT1 differ pixel by pixel, not over a block.
    constexpr int kBlock = 12;
    int nBlocks = 0, nClose = 0;
    double dWorst = 0.0, dSum = 0.0;
    for (int by = 0; by < kHeight / kBlock; ++by)
        for (int bx = 0; bx < kWidth / kBlock; ++bx) {
            bool bCovered = false;
            for (int y = by * kBlock; y < (by + 1) * kBlock && bComposite && !bCovered; ++y)
                for (int x = bx * kBlock; x < (bx + 1) * kBlock && !bCovered; ++x)
                    bCovered = composite.Covers(x, y, 1.0);
            if (bCovered)
                continue;
            double a[3] = {0, 0, 0}, b[3] = {0, 0, 0};
            int nUsed = 0;
            for (int y = by * kBlock; y < (by + 1) * kBlock; ++y)
                for (int x = bx * kBlock; x < (bx + 1) * kBlock; ++x) {
                    if (grid.Covers(x, y))
                        continue;
                    ++nUsed;
                    for (int k = 0; k < 3; ++k)
                        a[k] += picture.At(x, y)[k], b[k] += reference.At(x, y)[k];
                }
            if (nUsed < kBlock * kBlock / 4)
                continue;
            double d = 0.0;
            for (int k = 0; k < 3; ++k)
                d = std::max(d, std::abs(a[k] - b[k]) / nUsed);
            ++nBlocks;
            nClose += d <= 16.0 ? 1 : 0;
            dWorst = std::max(dWorst, d);
            dSum += d;
        }
    EXPECT_GE(nClose, nBlocks * 97 / 100) << "blocks within 16 of earth.jpg: " << nClose << " of " << nBlocks
                                          << ", worst " << dWorst;
    EXPECT_LE(dSum / nBlocks, 6.0) << "mean block difference";
    // Orientation: the north is the white Arctic ice, not the Antarctic's.
    EXPECT_GT(picture.At(365, 350)[2], 200) << "Antarctica at the bottom";
    EXPECT_LT(picture.At(105, 185)[0], 60) << "the Pacific at the equator, 130 W";
    // The grid's pixels at the computed meridians and parallels: grey lines
    // every 10 degrees, the equator and the prime meridian yellow.
    int nGrey = 0, nGreyAt = 0, nYellow = 0, nYellowAt = 0;
    for (int k = -17; k <= 17; ++k) {
        const bool bZero = k == 0;
        const int line = 360 + 20 * k;  // meridian k x 10 degrees
        for (int y = 30; y < kHeight - 30; y += 3) {
            if (grid.NearParallel(y) || (bComposite && composite.Covers(line, y, 3.0)))
                continue;
            const bool bHit = grid.LineAt(picture, line, y, true, bZero);
            (bZero ? nYellowAt : nGreyAt) += 1;
            (bZero ? nYellow : nGrey) += bHit ? 1 : 0;
        }
    }
    for (int k = -8; k <= 8; ++k) {
        const bool bZero = k == 0;
        const int line = 180 + 20 * k;  // parallel k x 10 degrees
        for (int x = 70; x < kWidth - 70; x += 3) {
            if (grid.NearMeridian(x) || (bComposite && composite.Covers(x, line, 3.0)))
                continue;
            const bool bHit = grid.LineAt(picture, x, line, false, bZero);
            (bZero ? nYellowAt : nGreyAt) += 1;
            (bZero ? nYellow : nGrey) += bHit ? 1 : 0;
        }
    }
    EXPECT_GE(nGrey, nGreyAt * 95 / 100) << nGrey << " of " << nGreyAt << " points of the grey lines";
    EXPECT_GE(nYellow, nYellowAt * 95 / 100) << nYellow << " of " << nYellowAt << " points of the equator and meridian";
    // Between the lines (5 pixels off them), no grid: grey only where
    // earth.jpg is grey too.
    int nClear = 0, nClearAt = 0;
    for (int y = 30; y < kHeight - 30; y += 7)
        for (int x = 70; x < kWidth - 70; x += 7) {
            if (grid.Covers(x, y) || tagDegreeGrid::NearLine(x, 360, 5) || (bComposite && composite.Covers(x, y, 3.0)))
                continue;
            ++nClearAt;
            nClear += grid.LineAt(picture, x, y, true, false) && !grid.LineAt(reference, x, y, true, false) ? 0 : 1;
        }
    EXPECT_GE(nClear, nClearAt * 98 / 100) << nClear << " of " << nClearAt << " points between the lines";
    fs::remove(png);
}

// earth.jpg as ImageMagick decodes it, whole: 8-bit RGB, rows from the top.
bool ReadEarth(const fs::path& folder, tagPicture& out)
{
    const fs::path raw = folder / "earth.rgb";
    if (std::system(("convert " QOV_EARTH_JPG " -depth 8 rgb:" + raw.string()).c_str()) != 0)
        return false;
    out.nWidth = 2048, out.nHeight = 1024;
    out.rgb.assign(size_t(out.nWidth) * out.nHeight * 3, 0);
    std::ifstream in(raw, std::ios::binary);
    in.read(reinterpret_cast<char*>(out.rgb.data()), static_cast<std::streamsize>(out.rgb.size()));
    return in.gcount() == static_cast<std::streamsize>(out.rgb.size());
}

// The demo draws earth.jpg's green channel over Asia (a 512 x 512 window of
// the 2048 x 1024 picture, written at build time as a dataset with one
// reduced level) through a colour table at a linear stretch, in the view's
// image-process layer. At two pixels a degree the band is read at its
// reduced level, whose cells are the means of 2 x 2 pixels (0.35 degrees,
// 0.7 demo pixels). The composite samples each picture pixel at its top-left
// corner; its read of the reduced level may start half a cell off; the layer
// draws its picture as a filtered texture, so a demo pixel may blend
// neighbouring picture pixels (1.4 cells apart). Tolerances, per demo pixel,
// for the colour table at the stretched value v of a cell, v within 1 of the
// cell's exact mean (the store keeps whole values), channels within 3:
// - every pixel lies within the colours of the cells within 2 cells of its
//   corner (channel by channel);
// - at least 95 per cent equal, within 4, a blend of two of those colours;
// - at least 55 per cent equal the colour of a cell within 1 cell of its
//   corner (the unblended ones).
TEST(QovDemo, ShowsTheRasterCompositeThroughItsColourTable)
{
    const fs::path folder = TempFolder() / "raster";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path png = folder / "demo.png";
    std::string output;
    ASSERT_EQ(RunDemo("", "--frames 3 --out " + png.string(), folder / "run.log", output), 0) << output;
    tagCompositeLine c;
    ASSERT_TRUE(ParseComposite(output, c)) << output;
    constexpr double kPixel = 360.0 / 2048;  // degrees of an earth.jpg pixel
    constexpr double kCell = 2 * kPixel;     // and of a reduced-level cell
    constexpr int kX0 = 1376, kY0 = 128, kSide = 512;
    EXPECT_DOUBLE_EQ(c.west, -180.0 + kX0 * kPixel);
    EXPECT_DOUBLE_EQ(c.north, 90.0 - kY0 * kPixel);
    EXPECT_DOUBLE_EQ(c.east, c.west + kSide * kPixel);
    EXPECT_DOUBLE_EQ(c.south, c.north - kSide * kPixel);

    tagPicture picture, earth;
    ASSERT_TRUE(ReadPng(png, picture)) << png;
    ASSERT_EQ(picture.nWidth, kWidth);
    ASSERT_TRUE(ReadEarth(folder, earth)) << "ImageMagick's convert decodes earth.jpg";
    Veltrane::QOV::BYTE r[256], g[256], b[256];
    Veltrane::QOV::Xfn::GetPalette(static_cast<Veltrane::QOV::_XCOLORTABLE>(c.table), r, g, b);
    struct tagRgb {
        int c[3];
    };
    // The table colour of a value at the linear stretch: entry 0 up to the
    // cut's low end, 255 past its high end, truncated linearly between.
    auto colour = [&](int value) {
        int entry = 0;
        if (value > c.cutHigh)
            entry = 255;
        else if (value >= c.cutLow) {
            const double scale = 255.0 / (c.cutHigh - c.cutLow);
            entry = static_cast<int>(std::clamp(value * scale - scale * c.cutLow, 0.0, 255.0));
        }
        return tagRgb{{r[entry], g[entry], b[entry]}};
    };
    constexpr int kCells = kSide / 2;
    std::vector<double> means(size_t(kCells) * kCells);
    for (int cy = 0; cy < kCells; ++cy)
        for (int cx = 0; cx < kCells; ++cx) {
            double sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += earth.At(kX0 + 2 * cx + k % 2, kY0 + 2 * cy + k / 2)[1];
            means[size_t(cy) * kCells + cx] = sum / 4;
        }
    // The colours of the cells within `radius` cells of (fx, fy).
    auto near = [&](double fx, double fy, double radius, std::vector<tagRgb>& out) {
        out.clear();
        for (int cy = static_cast<int>(std::floor(fy - radius)); cy <= static_cast<int>(std::floor(fy + radius)); ++cy)
            for (int cx = static_cast<int>(std::floor(fx - radius)); cx <= static_cast<int>(std::floor(fx + radius));
                 ++cx) {
                if (cx < 0 || cy < 0 || cx >= kCells || cy >= kCells)
                    continue;
                const double m = means[size_t(cy) * kCells + cx];
                for (int v = static_cast<int>(std::floor(m)) - 1; v <= static_cast<int>(std::ceil(m)) + 1; ++v)
                    out.push_back(colour(std::clamp(v, 0, 255)));
            }
    };
    auto equal = [](const uint8_t* p, const tagRgb& e, int tolerance) {
        return std::abs(p[0] - e.c[0]) <= tolerance && std::abs(p[1] - e.c[1]) <= tolerance &&
               std::abs(p[2] - e.c[2]) <= tolerance;
    };
    // Whether p is within `tolerance` (each channel) of the segment a-b:
    // the closest point of the segment in RGB, then its channels.
    auto onSegment = [](const uint8_t* p, const tagRgb& a, const tagRgb& e, int tolerance) {
        double dot = 0, len = 0;
        for (int k = 0; k < 3; ++k)
            dot += (p[k] - a.c[k]) * double(e.c[k] - a.c[k]), len += double(e.c[k] - a.c[k]) * (e.c[k] - a.c[k]);
        const double t = len > 0 ? std::clamp(dot / len, 0.0, 1.0) : 0.0;
        for (int k = 0; k < 3; ++k)
            if (std::abs(p[k] - (a.c[k] + t * (e.c[k] - a.c[k]))) > tolerance)
                return false;
        return true;
    };
    int nPixels = 0, nSampled = 0, nBlended = 0, nOff = 0;
    std::string firstOff;
    std::vector<tagRgb> sampled, reach;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            // Two pixels inside the composite's edges (there it blends into the map).
            if (!c.Covers(x, y, -2.0))
                continue;
            const double fx = (x / 2.0 - 180.0 - c.west) / kCell, fy = (c.north - (90.0 - y / 2.0)) / kCell;
            const uint8_t* p = picture.At(x, y);
            ++nPixels;
            near(fx, fy, 1.0, sampled);
            if (std::any_of(sampled.begin(), sampled.end(), [&](const tagRgb& e) { return equal(p, e, 3); })) {
                ++nSampled, ++nBlended;
                continue;
            }
            near(fx, fy, 2.0, reach);
            bool bInside = true;
            for (int k = 0; k < 3; ++k) {
                int lo = 255, hi = 0;
                for (const tagRgb& e : reach)
                    lo = std::min(lo, e.c[k]), hi = std::max(hi, e.c[k]);
                bInside = bInside && p[k] >= lo - 3 && p[k] <= hi + 3;
            }
            if (!bInside && nOff++ == 0)
                firstOff = "(" + std::to_string(x) + ", " + std::to_string(y) + ") = " + std::to_string(p[0]) + " " +
                           std::to_string(p[1]) + " " + std::to_string(p[2]);
            bool bBlend = false;
            for (size_t i = 0; i < reach.size() && bInside && !bBlend; ++i)
                for (size_t j = i + 1; j < reach.size() && !bBlend; ++j)
                    bBlend = onSegment(p, reach[i], reach[j], 4);
            nBlended += bBlend ? 1 : 0;
        }
    EXPECT_GT(nPixels, 170 * 170);
    EXPECT_EQ(nOff, 0) << "pixels outside the colours of the cells near them, the first " << firstOff;
    EXPECT_GE(nBlended, nPixels * 95 / 100) << nBlended << " of " << nPixels << " pixels blend two nearby colours";
    EXPECT_GE(nSampled, nPixels * 55 / 100) << nSampled << " of " << nPixels << " pixels show a nearby cell's colour";
    std::printf("raster composite: %d pixels, %d a nearby cell's colour, %d a blend of two\n", nPixels, nSampled,
                nBlended);
    if (std::getenv("QOV_KEEP") == nullptr)
        fs::remove_all(folder);
}

// The GARS grid of a picture centred on (lon, lat) at (px, py) degrees a
// pixel: lines at multiples of the cell size, names 20 pixels left of and 9
// below each cell centre (lower-left corner of the text).
struct tagGarsGrid {
    double lon, lat, px, py, cell;
    double X(double l) const { return kWidth / 2.0 + (l - lon) / px; }
    double Y(double b) const { return kHeight / 2.0 - (b - lat) / py; }
    std::vector<double> Columns() const
    {
        std::vector<double> v;
        for (double l = std::ceil((lon - kWidth / 2.0 * px) / cell) * cell; X(l) < kWidth; l += cell)
            v.push_back(X(l));
        return v;
    }
    std::vector<double> Rows() const
    {
        std::vector<double> v;
        for (double b = std::ceil((lat - kHeight / 2.0 * py) / cell) * cell; Y(b) > 0; b += cell)
            v.push_back(Y(b));
        return v;
    }
    std::vector<std::pair<int, int>> Centres() const
    {
        std::vector<std::pair<int, int>> v;
        for (double l = std::floor((lon - kWidth / 2.0 * px) / cell) * cell; X(l) < kWidth; l += cell)
            for (double b = std::floor((lat - kHeight / 2.0 * py) / cell) * cell; Y(b) > 0; b += cell)
                v.emplace_back(static_cast<int>(std::lround(X(l + cell / 2))), static_cast<int>(std::lround(Y(b + cell / 2))));
        return v;
    }
    bool InLabel(int x, int y) const
    {
        for (const auto& [cx, cy] : Centres())
            if (x >= cx - 24 && x <= cx + 64 && y >= cy - 14 && y <= cy + 13)
                return true;
        return false;
    }
    bool Covers(int x, int y) const
    {
        for (double c : Columns())
            if (std::abs(x - c) < 4.0)
                return true;
        for (double r : Rows())
            if (std::abs(y - r) < 4.0)
                return true;
        return InLabel(x, y);
    }
    // A grey (0.7) line pixel within two pixels across the line.
    static bool GreyNear(const tagPicture& p, int x, int y, bool bVertical)
    {
        for (int d = -2; d <= 2; ++d) {
            const int qx = bVertical ? x + d : x, qy = bVertical ? y : y + d;
            if (qx < 0 || qy < 0 || qx >= p.nWidth || qy >= p.nHeight)
                continue;
            const uint8_t* c = p.At(qx, qy);
            if (std::abs(c[0] - 179) <= 8 && std::abs(c[1] - 179) <= 8 && std::abs(c[2] - 179) <= 8)
                return true;
        }
        return false;
    }
};

// A catalogue of the base imagery and the RPF sample frame 001zc013.on1
// under a table of contents written here: the second picture shows the
// chart at its own pixels, which must be GDAL's decode of the frame.
TEST(QovDemo, ShowsTheChartAsGdalDecodesIt)
{
    const fs::path folder = TempFolder() / "chart";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path frame = folder / "001zc013.on1";
    fs::copy_file(QOV_TEST_DATA_DIR "/rpf/frames/001zc013.on1", frame);

    tagGdalFrame decoded;
    ASSERT_TRUE(ReadFrameWithGdal(frame, decoded)) << frame;
    const std::vector<uint8_t>& index = decoded.index;
    const double* gt = decoded.gt;
    const std::vector<GDALColorEntry>& colours = decoded.colours;

    QovRpfTest::TocSpec toc;
    QovRpfTest::TocRect& r = toc.rects[0];
    r.nwLat = r.neLat = gt[3];
    r.swLat = r.seLat = gt[3] + 1536 * gt[5];
    r.nwLon = r.swLon = gt[0];
    r.neLon = r.seLon = gt[0] + 1536 * gt[1];
    r.latInterval = -gt[5];
    r.lonInterval = gt[1];
    toc.frames[0].name = "001zc013.on1";
    ASSERT_TRUE(QovRpfTest::WriteBytes((folder / "A.TOC").string(), QovRpfTest::BuildToc(toc)));
    const fs::path catalogue = folder / "catalogue.xml";
    std::ofstream(catalogue) << "<?xml version=\"1.0\"?><XTacchart Version=\"1.2\"><Scales>"
                                "<Scale Type=\"KLI\" Name=\"Earth\" Level=\"0\"><DataSource>" QOV_BINARY_DIR
                                "/Resource/earth.kli</DataSource></Scale><Scale Type=\"RPF\" Name=\"ONC\">"
                                "<DataSource>" << (folder / "A.TOC").string() << "</DataSource></Scale></Scales>"
                                "</XTacchart>";

    const fs::path png = folder / "globe.png", chart = folder / "chart.png";
    std::string output;
    ASSERT_EQ(RunDemo("", "--frames 2 --out " + png.string() + " --chart-out " + chart.string() + " --catalogue " +
                              catalogue.string(), folder / "run.log", output), 0) << output;
    EXPECT_NE(output.find("scale 1: RPF \"ONC\""), std::string::npos) << output;
    const size_t at = output.find("chart scale 1 centred on ");
    ASSERT_NE(at, std::string::npos) << output;
    double lon = 0, lat = 0, px = 0, py = 0;
    ASSERT_EQ(std::sscanf(output.c_str() + at, "chart scale 1 centred on %lf, %lf at %lf x %lf", &lon, &lat, &px, &py),
              4) << output;
    EXPECT_NEAR(px, gt[1], 1e-12) << "the chart's own pixels";
    EXPECT_NEAR(py, -gt[5], 1e-12);

    tagPicture picture;
    ASSERT_TRUE(ReadPng(chart, picture)) << chart;
    ASSERT_EQ(picture.nWidth, kWidth);
    // The GARS grid over the chart: 15-minute cells at this pixel size, named.
    EXPECT_NE(output.find("GARS grid of 0.25-degree cells with their names"), std::string::npos) << output;
    const tagGarsGrid gars{lon, lat, px, py, 0.25};
    int nLine = 0, nLineAt = 0;
    for (const double x : gars.Columns())
        for (int y = 3; y < kHeight - 3; y += 3) {
            if (gars.InLabel(static_cast<int>(std::lround(x)), y) || std::abs(y - kHeight / 2) < 16)
                continue;
            ++nLineAt;
            nLine += gars.GreyNear(picture, static_cast<int>(std::lround(x)), y, true) ? 1 : 0;
        }
    for (const double y : gars.Rows())
        for (int x = 3; x < kWidth - 3; x += 3) {
            if (gars.InLabel(x, static_cast<int>(std::lround(y))) || std::abs(x - kWidth / 2) < 16)
                continue;
            ++nLineAt;
            nLine += gars.GreyNear(picture, x, static_cast<int>(std::lround(y)), false) ? 1 : 0;
        }
    EXPECT_GT(nLineAt, 300);
    EXPECT_GE(nLine, nLineAt * 95 / 100) << nLine << " of " << nLineAt << " points of the GARS lines";
    // The cell names: light grey ink in each named box inside the picture.
    int nNamed = 0, nBoxes = 0;
    for (const auto& [cx, cy] : gars.Centres()) {
        if (cx < 24 || cx > kWidth - 70 || cy < 16 || cy > kHeight - 16)
            continue;
        ++nBoxes;
        int nInk = 0;
        for (int y = cy - 11; y <= cy + 9; ++y)
            for (int x = cx - 20; x <= cx + 40; ++x) {
                const uint8_t* c = picture.At(x, y);
                nInk += c[0] > 215 && c[1] > 215 && c[2] > 215 ? 1 : 0;
            }
        nNamed += nInk > 20 ? 1 : 0;
    }
    EXPECT_GT(nBoxes, 3);
    EXPECT_EQ(nNamed, nBoxes) << "cells with their names";
    // Every 7th pixel (away from the centre cross and the grid): some frame
    // pixel of its 3 x 3 neighbourhood in GDAL's decode has its colour
    // (texture filtering may blend neighbours at a texel edge).
    int nSamples = 0, nMatches = 0;
    for (int y = 3; y < kHeight - 3; y += 7)
        for (int x = 3; x < kWidth - 3; x += 7) {
            if (std::abs(x - kWidth / 2) < 12 && std::abs(y - kHeight / 2) < 12)
                continue;
            if (gars.Covers(x, y))
                continue;
            const double gLon = lon + (x - kWidth / 2.0) * px, gLat = lat + ((kHeight - y - 1.0) - kHeight / 2.0) * py;
            const int col = static_cast<int>(std::floor((gLon - gt[0]) / gt[1]));
            const int row = static_cast<int>(std::floor((gt[3] - gLat) / -gt[5]));
            ++nSamples;
            bool bMatch = false;
            for (int dr = -1; dr <= 1 && !bMatch; ++dr)
                for (int dc = -1; dc <= 1 && !bMatch; ++dc) {
                    const int rr = row + dr, cc = col + dc;
                    if (rr < 0 || cc < 0 || rr >= 1536 || cc >= 1536)
                        continue;
                    const GDALColorEntry& e = colours.at(index[static_cast<size_t>(rr) * 1536 + cc]);
                    const uint8_t* p = picture.At(x, y);
                    bMatch = std::abs(p[0] - e.c1) <= 10 && std::abs(p[1] - e.c2) <= 10 && std::abs(p[2] - e.c3) <= 10;
                }
            nMatches += bMatch ? 1 : 0;
        }
    EXPECT_GE(nMatches, nSamples * 98 / 100) << nMatches << " of " << nSamples << " samples match GDAL's decode";
    if (std::getenv("QOV_KEEP") == nullptr)
        fs::remove_all(folder);
}

// The default run puts the sample charts (data/charts) in front of the base
// imagery of the level-5 scale: across the real chart's eastern edge the
// picture shows GDAL's decode of the frame on the left and the imagery, where
// the chart's edge tiles are transparent, on the right.
TEST(QovDemo, ChartsStandInFrontOfTheImagery)
{
    const fs::path folder = TempFolder() / "edge";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string frame = QOV_SOURCE_DIR "/data/charts/cadrg-zc013/001zc013.on1";
    tagGdalFrame decoded;
    ASSERT_TRUE(ReadFrameWithGdal(frame, decoded)) << frame;
    const std::vector<uint8_t>& index = decoded.index;
    const double* gt = decoded.gt;
    const std::vector<GDALColorEntry>& colours = decoded.colours;

    const fs::path png = folder / "globe.png", edge = folder / "edge.png";
    std::string output;
    ASSERT_EQ(RunDemo("", "--frames 2 --out " + png.string() + " --edge-out " + edge.string(), folder / "run.log",
                      output), 0) << output;
    EXPECT_NE(output.find("in front of the imagery of scale 2 (level 5)"), std::string::npos) << output;
    const size_t at = output.find("edge scale 2 centred on ");
    ASSERT_NE(at, std::string::npos) << output;
    double lon = 0, lat = 0, px = 0, py = 0;
    ASSERT_EQ(std::sscanf(output.c_str() + at, "edge scale 2 centred on %lf, %lf at %lf x %lf", &lon, &lat, &px, &py),
              4) << output;
    EXPECT_NEAR(lon, gt[0] + 1536 * gt[1], 1e-9) << "the frame's eastern edge";

    tagPicture picture, reference;
    ASSERT_TRUE(ReadPng(edge, picture)) << edge;
    ASSERT_EQ(picture.nWidth, kWidth);
    // Left of the edge: 12 x 12 block means equal those of GDAL's decode
    // sampled at each pixel centre (the level's pixels are not the chart's,
    // and chart tiles may come back from their DXT1 cache files).
    constexpr int kBlock = 12;
    int nBlocks = 0, nClose = 0;
    double dWorst = 0.0;
    for (int by = 0; by < kHeight / kBlock; ++by)
        for (int bx = 0; bx < (kWidth / 2 - 2) / kBlock; ++bx) {
            if (std::abs(by * kBlock + kBlock / 2 - kHeight / 2) < kBlock)
                continue;  // the centre cross
            double a[3] = {0, 0, 0}, b[3] = {0, 0, 0};
            for (int y = by * kBlock; y < (by + 1) * kBlock; ++y)
                for (int x = bx * kBlock; x < (bx + 1) * kBlock; ++x) {
                    const double gLon = lon + (x + 0.5 - kWidth / 2.0) * px, gLat = lat + (kHeight / 2.0 - y - 0.5) * py;
                    const int col = std::clamp(static_cast<int>(std::floor((gLon - gt[0]) / gt[1])), 0, 1535);
                    const int row = std::clamp(static_cast<int>(std::floor((gt[3] - gLat) / -gt[5])), 0, 1535);
                    const GDALColorEntry& c = colours.at(index[static_cast<size_t>(row) * 1536 + col]);
                    const short ref[3] = {c.c1, c.c2, c.c3};
                    for (int k = 0; k < 3; ++k)
                        a[k] += picture.At(x, y)[k], b[k] += ref[k];
                }
            double d = 0.0;
            for (int k = 0; k < 3; ++k)
                d = std::max(d, std::abs(a[k] - b[k]) / (kBlock * kBlock));
            ++nBlocks;
            nClose += d <= 16.0 ? 1 : 0;
            dWorst = std::max(dWorst, d);
        }
    EXPECT_GE(nClose, nBlocks * 95 / 100) << "blocks within 16 of GDAL's decode: " << nClose << " of " << nBlocks
                                          << ", worst " << dWorst;
    // Right of the edge, inside the chart's last tile column: the imagery,
    // as earth.jpg has it there (its coarse levels fill the hole).
    ASSERT_TRUE(ReadReference(folder, reference)) << "ImageMagick's convert resamples earth.jpg";
    const uint8_t* e = reference.At(static_cast<int>((lon + 0.05 + 180.0) * 2.0), static_cast<int>((90.0 - lat) * 2.0));
    int nImagery = 0, nRight = 0;
    for (int y = 20; y < kHeight - 20; y += 10)
        for (int x = kWidth / 2 + 6; x < kWidth / 2 + 60; x += 6) {
            if (std::abs(y - kHeight / 2) < 12)
                continue;
            const uint8_t* p = picture.At(x, y);
            ++nRight;
            nImagery += std::abs(p[0] - e[0]) <= 40 && std::abs(p[1] - e[1]) <= 40 && std::abs(p[2] - e[2]) <= 40 ? 1 : 0;
        }
    EXPECT_GE(nImagery, nRight * 90 / 100) << nImagery << " of " << nRight << " pixels right of the edge near ("
                                           << int(e[0]) << ", " << int(e[1]) << ", " << int(e[2]) << ")";
    // The right third, past the chart's tiles, used to show the clear colour:
    // the level-5 imagery covers it now, as earth.jpg has it there.
    int nFar = 0, nFarImagery = 0;
    for (int y = 10; y < kHeight - 10; y += 10)
        for (int x = kWidth * 2 / 3; x < kWidth - 4; x += 8) {
            const double gLon = lon + (x + 0.5 - kWidth / 2.0) * px, gLat = lat + (kHeight / 2.0 - y - 0.5) * py;
            const uint8_t* ref = reference.At(std::clamp(static_cast<int>((gLon + 180.0) * 2.0), 0, kWidth - 1),
                                              std::clamp(static_cast<int>((90.0 - gLat) * 2.0), 0, kHeight - 1));
            const uint8_t* p = picture.At(x, y);
            ++nFar;
            nFarImagery +=
                std::abs(p[0] - ref[0]) <= 40 && std::abs(p[1] - ref[1]) <= 40 && std::abs(p[2] - ref[2]) <= 40 ? 1 : 0;
        }
    EXPECT_GE(nFarImagery, nFar * 90 / 100) << nFarImagery << " of " << nFar << " pixels of the right third show the imagery";
    if (std::getenv("QOV_KEEP") == nullptr)
        fs::remove_all(folder);
}

// The label scale starts at level 2, coarser pictures show no name: the
// fourth picture shows western Europe on the level-1 imagery magnified to a
// pixel size between levels 3 and 2, and each zone name in view is drawn in
// the label colour (1.0, 1.0, 0.6) centred above its position.
TEST(QovDemo, ShowsPlaceNamesOverWesternEurope)
{
    const fs::path folder = TempFolder() / "names";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path png = folder / "globe.png", names = folder / "names.png";
    std::string output;
    ASSERT_EQ(RunDemo("", "--frames 2 --out " + png.string() + " --names-out " + names.string(), folder / "run.log",
                      output), 0) << output;
    const size_t at = output.find("names scale 1 centred on ");
    ASSERT_NE(at, std::string::npos) << output;
    double lon = 0, lat = 0, px = 0, py = 0;
    int nTiles = 0, nNames = 0;
    ASSERT_EQ(std::sscanf(output.c_str() + at, "names scale 1 centred on %lf, %lf at %lf x %lf degrees a pixel, %d tiles, %d names",
                          &lon, &lat, &px, &py, &nTiles, &nNames), 6) << output;
    EXPECT_GT(px, 18.0 / 256 / 8) << "finer than level 3";
    EXPECT_LT(px, 18.0 / 256 / 4) << "coarser than level 2";
    tagPicture picture;
    ASSERT_TRUE(ReadPng(names, picture)) << names;
    ASSERT_EQ(picture.nWidth, kWidth);
    // The names as the demo lists them: "NAME" at LON, LAT; ...
    struct tagName {
        std::string text;
        double lon, lat;
    };
    std::vector<tagName> listed;
    for (size_t q = output.find('"', at); q != std::string::npos && q < output.find('\n', at); q = output.find('"', q)) {
        const size_t e = output.find('"', q + 1);
        tagName n;
        n.text = output.substr(q + 1, e - q - 1);
        if (std::sscanf(output.c_str() + e + 1, " at %lf, %lf", &n.lon, &n.lat) != 2)
            break;
        listed.push_back(n);
        q = e + 1;
    }
    ASSERT_EQ(static_cast<int>(listed.size()), nNames) << output;
    const auto ink = [&](int x0, int y0, int x1, int y1) {
        int n = 0;
        for (int y = std::max(0, y0); y <= std::min(kHeight - 1, y1); ++y)
            for (int x = std::max(0, x0); x <= std::min(kWidth - 1, x1); ++x) {
                const uint8_t* c = picture.At(x, y);
                n += c[0] > 220 && c[1] > 220 && c[2] > 110 && c[2] < 200 ? 1 : 0;
            }
        return n;
    };
    int nShown = 0, nInView = 0;
    std::set<std::string> seen;
    for (const tagName& n : listed) {
        SCOPED_TRACE(n.text);
        const int x = static_cast<int>(std::lround(kWidth / 2.0 + (n.lon - lon) / px));
        const int y = static_cast<int>(std::lround(kHeight / 2.0 - (n.lat - lat) / py));
        if (x < 40 || x > kWidth - 40 || y < 24 || y > kHeight - 2)
            continue;  // its label may leave the picture
        ++nInView;
        seen.insert(n.text);
        const int nInk = ink(x - 40, y - 22, x + 40, y + 3);
        EXPECT_GT(nInk, 15) << "label ink above (" << x << ", " << y << ")";
        nShown += nInk > 15 ? 1 : 0;
    }
    EXPECT_GE(nInView, 3);
    EXPECT_EQ(nShown, nInView);
    EXPECT_TRUE(seen.count("Paris") == 1 && seen.count("Brussels") == 1) << output;
    // Away from every name, no label colour.
    int nStray = 0;
    for (int y = 0; y < kHeight; y += 4)
        for (int x = 0; x < kWidth; x += 4) {
            bool bNear = false;
            for (const tagName& n : listed)
                bNear = bNear || (std::abs(x - (kWidth / 2.0 + (n.lon - lon) / px)) < 60 &&
                                  std::abs(y - (kHeight / 2.0 - (n.lat - lat) / py)) < 30);
            nStray += !bNear && ink(x, y, x, y) > 0 ? 1 : 0;
        }
    EXPECT_EQ(nStray, 0);
    if (std::getenv("QOV_KEEP") == nullptr)
        fs::remove_all(folder);
}

// Asks the window titled like the viewer to close, as a window manager's
// close button does (a WM_DELETE_WINDOW client message from another client).
bool CloseViewerWindow()
{
    const std::string script =
        "import ctypes,subprocess,sys\n"
        "t=subprocess.run(['xwininfo','-root','-tree'],capture_output=True,text=True).stdout\n"
        "ids=[l.split()[0] for l in t.splitlines() if 'QOV map viewer' in l]\n"
        "if not ids: sys.exit(3)\n"
        "x=ctypes.CDLL('libX11.so.6')\n"
        "x.XOpenDisplay.restype=ctypes.c_void_p\n"
        "x.XOpenDisplay.argtypes=[ctypes.c_char_p]\n"
        "x.XInternAtom.restype=ctypes.c_ulong\n"
        "x.XInternAtom.argtypes=[ctypes.c_void_p,ctypes.c_char_p,ctypes.c_int]\n"
        "class E(ctypes.Structure):\n"
        " _fields_=[('type',ctypes.c_int),('serial',ctypes.c_ulong),('send_event',ctypes.c_int),"
        "('display',ctypes.c_void_p),('window',ctypes.c_ulong),('message_type',ctypes.c_ulong),"
        "('format',ctypes.c_int),('l',ctypes.c_long*5),('pad',ctypes.c_long*12)]\n"
        "x.XSendEvent.argtypes=[ctypes.c_void_p,ctypes.c_ulong,ctypes.c_int,ctypes.c_long,ctypes.c_void_p]\n"
        "x.XSync.argtypes=[ctypes.c_void_p,ctypes.c_int]\n"
        "d=x.XOpenDisplay(None)\n"
        "if not d: sys.exit(2)\n"
        "w=int(ids[0],16)\n"
        "e=E(type=33,send_event=1,display=d,window=w,message_type=x.XInternAtom(d,b'WM_PROTOCOLS',0),format=32)\n"
        "e.l[0]=x.XInternAtom(d,b'WM_DELETE_WINDOW',0)\n"
        "x.XSendEvent(d,w,0,0,ctypes.byref(e))\n"
        "x.XSync(d,0)\n";
    const fs::path file = TempFolder() / "close-viewer.py";
    std::ofstream(file) << script;
    return std::system(("python3 " + file.string()).c_str()) == 0;
}

// The interactive viewer started in the background by a shell that keeps none
// of the test's descriptors (so a viewer left open cannot hold the test
// runner's pipe); its output, exit status and process id land in files named
// after `stem` in `folder`. Whatever fails, the viewer does not outlive the run.
class XViewerRun {
public:
    XViewerRun(const fs::path& folder, const std::string& stem)
        : m_log(folder / (stem + ".log")), m_rc(folder / (stem + ".rc")), m_pid(folder / (stem + ".pid"))
    {
    }
    XViewerRun(const XViewerRun&) = delete;
    XViewerRun& operator=(const XViewerRun&) = delete;
    ~XViewerRun()
    {
        if (!fs::exists(m_rc))
            if (const int n = std::atoi(ReadAll(m_pid).c_str()); n > 0)
                ::kill(n, SIGKILL);
    }

    /// Starts the viewer writing `png`; files of an earlier run go first (an
    /// old log already holds the lines a test waits for).
    bool Start(const fs::path& png)
    {
        fs::remove(m_log);
        fs::remove(m_rc);
        fs::remove(m_pid);
        const std::string command = "sh -c '" QOV_BINARY_DIR "/bin/qovdemo --frames 2 --interactive --out " +
                                    png.string() + " >" + m_log.string() + " 2>&1 & echo $! >" + m_pid.string() +
                                    "; wait $!; echo $? >" + m_rc.string() + "' </dev/null >/dev/null 2>&1 &";
        return std::system(command.c_str()) == 0;
    }

    std::string Log() const { return ReadAll(m_log); }
    bool Ended() const { return fs::exists(m_rc) && !ReadAll(m_rc).empty(); }
    bool HasEnded() const { return fs::exists(m_rc); }
    int ExitStatus() const { return std::atoi(ReadAll(m_rc).c_str()); }

    static std::string ReadAll(const fs::path& p)
    {
        std::ifstream in(p);
        std::stringstream t;
        t << in.rdbuf();
        return t.str();
    }

    /// Polls `done` every 50 ms for at most `seconds`.
    static bool WaitFor(const std::function<bool()>& done, int seconds)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!done() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return done();
    }

private:
    fs::path m_log, m_rc, m_pid;
};

TEST(QovDemo, InteractiveKeepsTheWindowUntilItIsClosed)
{
    Veltrane::QOV::Platform::Testing::HoldDisplayTurn();
    const fs::path folder = TempFolder();
    const fs::path png = folder / "interactive.png";
    XViewerRun run(folder, "interactive");
    ASSERT_TRUE(run.Start(png));
    ASSERT_TRUE(XViewerRun::WaitFor([&] { return run.Log().find("close the window to end") != std::string::npos; }, 60))
        << run.Log();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(run.HasEnded()) << "still open: the window waits for its close";
    ASSERT_TRUE(CloseViewerWindow());
    ASSERT_TRUE(XViewerRun::WaitFor([&] { return run.Ended(); }, 30)) << run.Log();
    EXPECT_EQ(run.ExitStatus(), 0) << run.Log();
    EXPECT_TRUE(fs::exists(png));
    fs::remove(png);
}

// Drives the viewer's window as a user would, through the XTEST extension:
// each command line of `steps` is "shot FILE" (the window's pixels, RGB, read
// back with ImageMagick's import), "wheel forward|backward" (one notch with
// the pointer at the window's centre) or "drag DX DY" (the left button from
// the centre, moved in ten steps). False when the window or XTEST is missing.
bool DriveViewer(const std::string& steps)
{
    const std::string script =
        "import ctypes,subprocess,sys,time\n"
        "t=subprocess.run(['xwininfo','-root','-tree'],capture_output=True,text=True).stdout\n"
        "ids=[l.split()[0] for l in t.splitlines() if 'QOV map viewer' in l]\n"
        "if not ids: sys.exit(3)\n"
        "w=ids[0]\n"
        "info=subprocess.run(['xwininfo','-id',w],capture_output=True,text=True).stdout\n"
        "g=lambda k:int([l for l in info.splitlines() if k in l][0].split(':')[1])\n"
        "cx=g('Absolute upper-left X')+g('Width')//2\n"
        "cy=g('Absolute upper-left Y')+g('Height')//2\n"
        "x=ctypes.CDLL('libX11.so.6')\n"
        "xt=ctypes.CDLL('libXtst.so.6')\n"
        "x.XOpenDisplay.restype=ctypes.c_void_p\n"
        "x.XOpenDisplay.argtypes=[ctypes.c_char_p]\n"
        "x.XSync.argtypes=[ctypes.c_void_p,ctypes.c_int]\n"
        "xt.XTestFakeMotionEvent.argtypes=[ctypes.c_void_p,ctypes.c_int,ctypes.c_int,ctypes.c_int,ctypes.c_ulong]\n"
        "xt.XTestFakeButtonEvent.argtypes=[ctypes.c_void_p,ctypes.c_uint,ctypes.c_int,ctypes.c_ulong]\n"
        "d=x.XOpenDisplay(None)\n"
        "if not d: sys.exit(2)\n"
        "def move(a,b):\n"
        " xt.XTestFakeMotionEvent(d,-1,a,b,0); x.XSync(d,0); time.sleep(0.05)\n"
        "def button(n,down):\n"
        " xt.XTestFakeButtonEvent(d,n,1 if down else 0,0); x.XSync(d,0); time.sleep(0.05)\n"
        "for line in sys.stdin.read().splitlines():\n"
        " a=line.split()\n"
        " if a[0]=='shot':\n"
        "  time.sleep(1.5)\n"
        "  if subprocess.run(['import','-window',w,'-depth','8','rgb:'+a[1]]).returncode: sys.exit(4)\n"
        " elif a[0]=='wheel':\n"
        "  move(cx,cy); move(cx+1,cy); move(cx,cy)\n"
        "  n=4 if a[1]=='forward' else 5\n"
        "  button(n,True); button(n,False)\n"
        " elif a[0]=='drag':\n"
        "  dx,dy=int(a[1]),int(a[2])\n"
        "  move(cx,cy); button(1,True)\n"
        "  for i in range(1,11): move(cx+dx*i//10,cy+dy*i//10)\n"
        "  button(1,False)\n";
    const fs::path file = TempFolder() / "drive-viewer.py", input = TempFolder() / "drive-viewer.txt";
    std::ofstream(file) << script;
    std::ofstream(input) << steps;
    return std::system(("python3 " + file.string() + " <" + input.string()).c_str()) == 0;
}

// The interactive viewer under the user's devices: a wheel notch steps to the
// coarser scale about the pointer, a drag pans the map with the pointer; the
// window read back shows both (the map zoomed out about the centre, then the
// same picture moved by the drag).
TEST(QovDemo, InteractiveViewerFollowsTheWheelAndADrag)
{
    Veltrane::QOV::Platform::Testing::HoldDisplayTurn();
    const fs::path folder = TempFolder() / "drive";
    fs::remove_all(folder);
    fs::create_directories(folder);
    XViewerRun run(folder, "run");
    ASSERT_TRUE(run.Start(folder / "demo.png"));
    ASSERT_TRUE(XViewerRun::WaitFor([&] { return run.Log().find("interactive from scale") != std::string::npos; }, 60))
        << run.Log();
    std::string text = run.Log();
    int nScale = -1;
    double lon = 0, lat = 0, px = 0, py = 0;
    ASSERT_EQ(std::sscanf(text.c_str() + text.find("interactive from scale"),
                          "interactive from scale %d centred on %lf, %lf at %lf x %lf", &nScale, &lon, &lat, &px, &py),
              5) << text;
    ASSERT_GT(nScale, 0) << "a coarser scale to step to";
    const fs::path a = folder / "a.rgb", b = folder / "b.rgb", c = folder / "c.rgb";
    ASSERT_TRUE(DriveViewer("shot " + a.string() + "\nwheel forward\nshot " + b.string() + "\n")) << run.Log();
    text = run.Log();
    const std::string stepped = "now scale " + std::to_string(nScale - 1) + " centred on ";
    ASSERT_NE(text.find(stepped), std::string::npos) << "one notch forward steps to the coarser scale\n" << text;
    constexpr int kDx = 80, kDy = 40;
    ASSERT_TRUE(DriveViewer("drag " + std::to_string(kDx) + " " + std::to_string(kDy) + "\nshot " + c.string() + "\n"))
        << run.Log();
    text = run.Log();
    double lon2 = 0, lat2 = 0, lonB = 0, latB = 0;
    ASSERT_EQ(std::sscanf(text.c_str() + text.find(stepped), (stepped + "%lf, %lf").c_str(), &lonB, &latB), 2);
    const size_t last = text.rfind("now scale ");
    int nLast = -1;
    ASSERT_EQ(std::sscanf(text.c_str() + last, "now scale %d centred on %lf, %lf", &nLast, &lon2, &lat2), 3) << text;
    EXPECT_EQ(nLast, nScale - 1) << "a drag keeps the scale";
    ASSERT_TRUE(CloseViewerWindow());
    ASSERT_TRUE(XViewerRun::WaitFor([&] { return run.Ended(); }, 30)) << run.Log();
    EXPECT_EQ(run.ExitStatus(), 0) << run.Log();

    // The window as read back.
    auto load = [](const fs::path& p, tagPicture& out) {
        std::ifstream in(p, std::ios::binary);
        out.nWidth = kWidth, out.nHeight = kHeight;
        out.rgb.assign(size_t(kWidth) * kHeight * 3, 0);
        in.read(reinterpret_cast<char*>(out.rgb.data()), static_cast<std::streamsize>(out.rgb.size()));
        return in.gcount() == static_cast<std::streamsize>(out.rgb.size());
    };
    tagPicture pa, pb, pc;
    ASSERT_TRUE(load(a, pa) && load(b, pb) && load(c, pc)) << "the window is 720 x 360";
    // Mean difference over the inner window (clear of the centre cross and
    // the edge labels) between p at (x, y) and q at (x + dx, y + dy).
    auto meanDiff = [](const tagPicture& p, const tagPicture& q, int dx, int dy) {
        double sum = 0;
        int n = 0;
        for (int y = 60; y < kHeight - 60; y += 2)
            for (int x = 100; x < kWidth - 100; x += 2) {
                if (std::abs(x - kWidth / 2) < 20 && std::abs(y - kHeight / 2) < 20)
                    continue;
                const uint8_t *u = p.At(x, y), *v = q.At(x + dx, y + dy);
                sum += (std::abs(u[0] - v[0]) + std::abs(u[1] - v[1]) + std::abs(u[2] - v[2])) / 3.0;
                ++n;
            }
        return sum / n;
    };
    EXPECT_GT(meanDiff(pa, pb, 0, 0), 8.0) << "the wheel changed the picture";
    // The drag moved the map with the pointer: c is b moved by (dx, dy).
    const double dMoved = meanDiff(pb, pc, kDx, kDy), dStill = meanDiff(pb, pc, 0, 0);
    EXPECT_LT(dMoved, 6.0) << "b moved by the drag is c (still: " << dStill << ")";
    EXPECT_GT(dStill, 2.0 * dMoved);
    // The centre moved against the drag, by its pixels at the shown pixel size.
    EXPECT_LT(lon2, lonB) << "dragged right: the centre lies further west";
    EXPECT_GT(lat2, latB) << "dragged down: the centre lies further north";
    if (std::getenv("QOV_KEEP") == nullptr)
        fs::remove_all(folder);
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
