// The example host tools/qovhost as a host outside the repository builds it:
// copied out of the tree, configured against the installed prefix alone
// (CMAKE_PREFIX_PATH), built and run on the test display with the demo data,
// its two captures then read back: the host layer's cross at the centre of
// the first panel, the GARS lines at their cell edges, the measured distance,
// and the map (not the clear colour) in both.

#include "platform/PlatformGLModules.h"
#include "tests/platform/DisplayTestSupport.h"
#include "tests/support/TestTemp.h"
#include "tests/support/TestPng.h"

#include <png.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path kPrefix = fs::path(QOV_BINARY_DIR) / "testtmp/install/prefix";
constexpr double kGARSCell = 0.5;  // degrees: the 30-minute cells at the first panel's scale
constexpr int kGridGrey = 178;     // the grid's lines: 0.7 grey
constexpr int kClearGrey = 77;     // the view's clear colour: 0.3 grey

using QovTest::ReadPng;
using QovTest::tagPicture;

// Runs a shell command, its output into `log`; whether it exited with 0.
bool RunCommand(const std::string& command, const fs::path& log, std::string& output)
{
    const int status = std::system((command + " >'" + log.string() + "' 2>&1").c_str());
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    output = text.str();
    return status == 0;
}

struct tagPanel {
    int nWidth = 0, nHeight = 0, nScale = -1;
    double cx = 0, cy = 0, px = 0, py = 0;  // centre (degrees), degrees a pixel
};

bool ParsePanel(const std::string& output, int n, tagPanel& p)
{
    const std::string key = "qovhost: panel " + std::to_string(n) + " size ";
    const size_t at = output.find(key);
    if (at == std::string::npos)
        return false;
    std::istringstream in(output.substr(at + key.size()));
    std::string scale, center, pixel;
    in >> p.nWidth >> p.nHeight >> scale >> p.nScale >> center >> p.cx >> p.cy >> pixel >> p.px >> p.py;
    return !in.fail() && scale == "scale" && center == "center" && pixel == "pixel";
}

// How far a pixel is from the grid's grey (largest channel difference).
int GreyDistance(const uint8_t* c)
{
    return std::max({std::abs(c[0] - kGridGrey), std::abs(c[1] - kGridGrey), std::abs(c[2] - kGridGrey)});
}

// Share of the rows (bColumn) or columns whose pixel within one of `at` shows
// the grid: its grey, or (the toolbox leaves line smoothing on, so a line may
// be blended with the map) much nearer that grey than the map kOff pixels to
// either side.
double GreyShare(const tagPicture& pic, double at, bool bColumn)
{
    constexpr int kOff = 4, kExact = 12;
    const int n = bColumn ? pic.nHeight : pic.nWidth, limit = bColumn ? pic.nWidth : pic.nHeight;
    auto px = [&](int k, int i) { return bColumn ? pic.At(k, i) : pic.At(i, k); };
    int hits = 0;
    for (int i = 0; i < n; ++i) {
        bool hit = false;
        for (int d = -1; d <= 1 && !hit; ++d) {
            const int k = static_cast<int>(std::lround(at)) + d;
            if (k - kOff < 0 || k + kOff >= limit)
                continue;
            const int line = GreyDistance(px(k, i));
            const int map = std::min(GreyDistance(px(k - kOff, i)), GreyDistance(px(k + kOff, i)));
            hit = line <= kExact || 10 * line <= 6 * map;
        }
        hits += hit;
    }
    return static_cast<double>(hits) / n;
}

class QovHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fs::exists(kPrefix / "lib/cmake/QOV/QOVConfig.cmake")) << "install.Prefix installs it first";
        m_work = QovTest::FreshFolder("qovhost");
    }
    fs::path m_work;
};

TEST_F(QovHost, BuiltFromTheInstallShowsItsMapsLayersAndGrid)
{
    // Out of the tree, as a host would have it.
    const fs::path src = m_work / "src", bin = m_work / "build";
    fs::copy(fs::path(QOV_SOURCE_DIR) / "tools/qovhost", src, fs::copy_options::recursive);
    std::string out;
    const std::string flags = QOV_HOST_FLAGS;
    ASSERT_TRUE(RunCommand("cmake -S '" + src.string() + "' -B '" + bin.string() + "' -G Ninja -DCMAKE_BUILD_TYPE=Release" +
                        " -DCMAKE_PREFIX_PATH='" + kPrefix.string() + "' -DCMAKE_CXX_COMPILER=" QOV_HOST_CXX +
                        " -DCMAKE_EXPORT_COMPILE_COMMANDS=ON '-DCMAKE_CXX_FLAGS=" + flags +
                        "' '-DCMAKE_EXE_LINKER_FLAGS=" + flags + "'",
                    m_work / "configure.log", out))
        << out;
    ASSERT_TRUE(RunCommand("cmake --build '" + bin.string() + "'", m_work / "build.log", out)) << out;

    // Its compile commands include nothing of the source tree but the installed headers.
    std::ifstream cc(bin / "compile_commands.json");
    std::stringstream text;
    text << cc.rdbuf();
    const std::string commands = text.str();
    ASSERT_FALSE(commands.empty());
    int nIncludes = 0;
    std::istringstream words(commands);
    for (std::string w, previous; words >> w; previous = w) {
        std::string dir;
        if (w.rfind("-I", 0) == 0)
            dir = w.substr(2);
        else if (previous == "-isystem")
            dir = w;
        else
            continue;
        dir.erase(std::remove(dir.begin(), dir.end(), '"'), dir.end());
        dir = fs::weakly_canonical(dir).string();
        const bool bInTree = dir.rfind(QOV_SOURCE_DIR, 0) == 0;
        const bool bInstalled = dir.rfind(fs::weakly_canonical(kPrefix).string(), 0) == 0;
        EXPECT_TRUE(!bInTree || bInstalled) << dir;
        ++nIncludes;
    }
    EXPECT_GT(nIncludes, 0) << "the prefix's include folder";

    // An installed prefix holds no data: the home folder (its probe file and
    // the build's resources) comes from QOV_HOME.
    const fs::path home = m_work / "home";
    fs::create_directories(home / "Config");
    std::ofstream(home / "Config/QOVConfiguration.xml") << "<?xml version=\"1.0\"?>\n<QOVConfiguration/>\n";
    fs::create_directory_symlink(fs::path(QOV_BINARY_DIR) / "Resource", home / "Resource");
    std::ofstream(m_work / "lsan.supp") << Veltrane::QOV::Platform::kGLDriverLeakSuppressions;
    const fs::path resource = fs::path(QOV_BINARY_DIR) / "Resource";
    const fs::path charts = fs::path(QOV_SOURCE_DIR) / "data/charts";
    const std::string env = "QOV_HOME='" + home.string() + "' LSAN_OPTIONS=suppressions='" +
                            (m_work / "lsan.supp").string() + "' ";
    const std::string args = " --kli '" + (resource / "earth.kli").string() + "' --raster '" +
                             (resource / "demo-raster.xhm").string() + "' --toc '" +
                             (charts / "cadrg-zc013/A.TOC").string() + "' --toc '" +
                             (charts / "gdal-rpftoc01/A.TOC").string() + "' --catalogue '" +
                             (m_work / "catalogue.xml").string() + "' --out '" + (m_work / "capture.png").string() +
                             "'";
    Veltrane::QOV::Platform::Testing::HoldDisplayTurn();
    ASSERT_TRUE(RunCommand("cd '" + bin.string() + "' && " + env + "./qovhost" + args, m_work / "run.log", out)) << out;

    tagPanel left, right;
    ASSERT_TRUE(ParsePanel(out, 1, left)) << out;
    ASSERT_TRUE(ParsePanel(out, 2, right)) << out;
    tagPicture a, b;
    ASSERT_TRUE(ReadPng(m_work / "capture-1.png", a)) << out;
    ASSERT_TRUE(ReadPng(m_work / "capture-2.png", b)) << out;
    ASSERT_EQ(a.nWidth, left.nWidth);
    ASSERT_EQ(a.nHeight, left.nHeight);
    ASSERT_EQ(b.nWidth, right.nWidth);

    // Both show the map, not the clear colour.
    for (const tagPicture* p : {&a, &b}) {
        int nClear = 0;
        for (int y = 0; y < p->nHeight; ++y)
            for (int x = 0; x < p->nWidth; ++x) {
                const uint8_t* c = p->At(x, y);
                nClear += std::abs(c[0] - kClearGrey) <= 1 && std::abs(c[1] - kClearGrey) <= 1 &&
                          std::abs(c[2] - kClearGrey) <= 1;
            }
        EXPECT_LT(nClear, p->nWidth * p->nHeight / 20);
    }

    // The cross: magenta along both arms through the centre, not beside them.
    const int cx = a.nWidth / 2, cy = a.nHeight / 2;
    auto magenta = [&](int x, int y) {
        const uint8_t* c = a.At(x, y);
        return c[0] > 240 && c[1] < 15 && c[2] > 240;
    };
    for (const int d : {-15, -8, 0, 8, 15}) {
        EXPECT_TRUE(magenta(cx + d, cy)) << "horizontal arm at " << d;
        EXPECT_TRUE(magenta(cx, cy + d)) << "vertical arm at " << d;
    }
    EXPECT_FALSE(magenta(cx + 10, cy + 10));
    EXPECT_FALSE(magenta(cx + 30, cy));

    // The measured distance: the toolbox's cyan line between the two clicks,
    // a quarter and three quarters across, three quarters down (its label
    // sits on the middle).
    const int my = 3 * a.nHeight / 4;
    auto cyanNear = [&](int x) {
        for (int d = -2; d <= 2; ++d) {
            const uint8_t* c = a.At(x, my + d);
            if (c[0] < 40 && c[1] > 215 && c[2] > 215)
                return true;
        }
        return false;
    };
    for (const int x : {a.nWidth * 3 / 10, a.nWidth * 7 / 20, a.nWidth * 13 / 20, a.nWidth * 7 / 10})
        EXPECT_TRUE(cyanNear(x)) << "the measured line at x " << x;
    EXPECT_FALSE(cyanNear(a.nWidth / 10)) << "nothing before the first click";

    // The GARS lines of the first panel at their cell edges: a grey column
    // (row) where a meridian (parallel) of the grid falls, none half-way between.
    ASSERT_GT(left.px, 0.0);
    ASSERT_LE(left.px, kGARSCell / 10) << "cells at least 10 pixels apart";
    int nLines = 0;
    const double west = left.cx - left.px * a.nWidth / 2.0, east = left.cx + left.px * a.nWidth / 2.0;
    for (double lon = std::ceil(west / kGARSCell) * kGARSCell; lon < east; lon += kGARSCell) {
        const double x = a.nWidth / 2.0 + (lon - left.cx) / left.px;
        if (x < 3 || x > a.nWidth - 4)
            continue;
        SCOPED_TRACE("meridian " + std::to_string(lon));
        EXPECT_GT(GreyShare(a, x, true), 0.8);
        EXPECT_LT(GreyShare(a, x + kGARSCell / left.px / 2.0, true), 0.3);
        ++nLines;
    }
    const double south = left.cy - left.py * a.nHeight / 2.0, north = left.cy + left.py * a.nHeight / 2.0;
    for (double lat = std::ceil(south / kGARSCell) * kGARSCell; lat < north; lat += kGARSCell) {
        const double y = a.nHeight / 2.0 - (lat - left.cy) / left.py;
        if (y < 3 || y > a.nHeight - 4)
            continue;
        SCOPED_TRACE("parallel " + std::to_string(lat));
        EXPECT_GT(GreyShare(a, y, false), 0.8);
        EXPECT_LT(GreyShare(a, y + kGARSCell / left.py / 2.0, false), 0.3);
        ++nLines;
    }
    EXPECT_GE(nLines, 4);
    // The second panel has no grid.
    const double x2 = b.nWidth / 2.0 + (std::ceil(right.cx / kGARSCell) * kGARSCell - right.cx) / right.px;
    EXPECT_LT(GreyShare(b, x2, true), 0.3);
}

}  // namespace
