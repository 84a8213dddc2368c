// The composite's whole render against the numpy reference of its steps, a
// linear cut against gdal_translate and reprojected pictures against gdalwarp.

#include "raster/XDMComposite.h"

#include "CompositeTestSupport.h"
#include "warp/XWarp2D.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace Veltrane::QOV::RS {
namespace {

using CompositeTest::BandSpec;
using CompositeTest::TestBand;

// Settings for one of the three composite channels, fed both to XDMComposite and, as JSON, to the
// reference. A default Channel has type 0 and therefore gets no band, so unused slots need no
// setup.
struct Channel {
    int32_t type = 0;  ///< 0: no band
    int range = 1;
    int windowStats = 0;
    // With range 0 these ends go to SetCutRange and into the JSON as "cut". With another range
    // method neither side receives them.
    double cutLo = -1.7e308, cutHi = 1.7e308;  ///< manual cut when range is 0
    int stretch = 1;
    uint8_t low = 0, high = 255;
    double gamma = 1.0;
    // Input and output pairs, narrowed to uint8_t when added, so both halves must stay within
    // 0..255.
    std::vector<std::pair<int, int>> points;
    double noData = NAN_REAL64;
    int noDataEvery = 0;
};

// One picture to render. Cases() fills it by position, so the field order matters: inserting a
// field in the middle would shift the values of the existing cases.
struct RenderCase {
    const char* label;
    int mode;
    // Modes 0 and 2 fill ch[0] alone and mode 1 uses up to three. Slots left out of the
    // initialiser stay at type 0.
    Channel ch[3];
    bool bilinear = false;
    int brightness = 0, contrast = 0;
    uint8_t opacity = 255;
    bool palette = false;
};

// The window spans 63.4 by 48.6 units, so a pixel covers about 0.79 by 0.81 of a cell. The picture
// is slightly enlarged and does not line up with the cell edges.
constexpr int kW = 80, kH = 60;
constexpr double kWin[4] = {-5.3, -3.7, 58.1, 44.9};  // x0, y0, x1, y1: part of it lies off the band

Channel C(int32_t type, int range, int ws, int stretch)
{
    Channel c;
    c.type = type;
    c.range = range;
    c.windowStats = ws;
    c.stretch = stretch;
    return c;
}

// Passes range 0, the value that makes the render test hand over lo and hi. Equal ends are allowed
// and two cases use them.
Channel Manual(int32_t type, double lo, double hi, int stretch)
{
    Channel c = C(type, 0, 0, stretch);
    c.cutLo = lo;
    c.cutHi = hi;
    return c;
}

// Works on a copy, so it can wrap a freshly built channel inside an initialiser. Without it the
// no-data value stays NaN and noDataEvery stays 0.
Channel WithNoData(Channel c, double nd, int every)
{
    c.noData = nd;
    c.noDataEvery = every;
    return c;
}

// The labels give the key to the numbers: range 0 is a manual cut, 1 min-max, 2 the 98 cut and 3
// the 95 cut; stretch 2 takes control points, 3 is log, 4 square, 5 equalised, 6 normal, 7 square
// root and 8 gamma. After the channels come bilinear, brightness, contrast, opacity and palette,
// with trailing defaults omitted.
std::vector<RenderCase> Cases()
{
    std::vector<RenderCase> v;
    auto add = [&](RenderCase c) { v.push_back(std::move(c)); };
    add({"u8 nearest min-max band", 0, {WithNoData(C(UINT08, 1, 0, 1), 0, 13)}});
    add({"u8 bilinear min-max window equalised", 0, {WithNoData(C(UINT08, 1, 1, 5), 0, 11)}, true});
    add({"u16 nearest 98 window normal", 0, {WithNoData(C(UINT16, 2, 1, 6), 65535, 9)}});
    add({"u16 bilinear 95 band log", 0, {C(UINT16, 3, 0, 3)}, true});
    add({"f32 nearest min-max window square", 0, {WithNoData(C(REAL32, 1, 1, 4), -9999, 7)}});
    add({"f32 bilinear manual sqrt bright contrast", 0, {Manual(REAL32, -40, 60, 7)}, true, 20, 40});
    {
        Channel c = Manual(UINT08, 30, 200, 2);
        // Added out of order on purpose of coverage: 120 follows 150 but lies between 60 and 150.
        // Its output of 10 is also below the 20 given for 60, so the curve falls before it rises.
        c.points = {{60, 20}, {150, 240}, {120, 10}};
        add({"u8 manual control points opacity 128", 0, {c}, false, 0, 0, 128});
    }
    {
        Channel c = C(UINT08, 2, 1, 8);
        c.gamma = 0.5;
        add({"u8 98 window gamma", 0, {c}, true, -30, -60});
    }
    add({"u16 band equalised lower half", 0, {Manual(UINT16, 900, 2200, 5)}});
    // The lambda is called on the spot to adjust a channel inside the initialiser. Low is above
    // high here, so the output range runs backwards.
    add({"u16 band normal, output 220..20", 0, {[] {
             Channel c = Manual(UINT16, 1200, 3000, 6);
             c.low = 220, c.high = 20;
             return c;
         }()}});
    add({"u8 95 window palette", 0, {C(UINT08, 3, 1, 1)}, false, 0, 0, 255, true});
    add({"f32 95 window bilinear gamma 2 opacity 77", 0, {[] {
             Channel c = WithNoData(C(REAL32, 3, 1, 8), -9999, 5);
             c.gamma = 2.0;
             return c;
         }()},
         true, 0, 0, 77});
    // A cut of zero width, where a plain (v - lo) / (hi - lo) would divide by zero. Byte and float
    // bands are both tried.
    add({"u8 equal cut ends", 0, {Manual(UINT08, 60, 60, 1)}});
    add({"f32 equal cut ends", 0, {Manual(REAL32, 5, 5, 1)}});
    add({"three channels nearest min-max window", 1,
         {WithNoData(C(UINT08, 1, 1, 1), 0, 17), C(UINT16, 1, 1, 3), C(REAL32, 1, 1, 7)}, false, 0, -50});
    // The middle channel has no band: its JSON entry stays null and the grid check skips it.
    add({"three channels bilinear 98 band opacity 200", 1,
         {C(UINT08, 2, 0, 4), Channel{}, C(REAL32, 2, 0, 1)}, true, 15, 0, 200});
    add({"three channels equalised window", 1, {C(UINT08, 1, 1, 5), C(UINT16, 2, 1, 6), C(REAL32, 3, 1, 5)}});
    add({"bgr colour band nearest", 2, {WithNoData(C(BGR, 1, 0, 1), 0, 0)}, false, 10, 0});
    add({"bgr colour band bilinear contrast opacity", 2, {C(BGR, 1, 0, 1)}, true, -20, 70, 150});
    return v;
}

// The seed depends on the channel index and the type, so two channels of one type differ by 7 per
// index while a rerun of the test asks for the same bands.
BandSpec SpecFor(const Channel& c, int k)
{
    BandSpec s;
    s.type = c.type;
    s.noData = c.noData;
    s.noDataEvery = c.noDataEvery;
    s.seed = uint32_t(100 + k * 7 + c.type);
    return s;
}

// JSON needs the words true and false; std::to_string on a bool would give 1 or 0.
std::string Bool(bool b)
{
    return b ? "true" : "false";
}

// For each case, the settings go to the composite and into a JSON job side by side, both start
// from the same noise, and the two results must match byte for byte. A new setting therefore has
// to be added on both sides, or the comparison no longer describes the same picture.
TEST(XDMCompositeNumpy, RenderRGBAMatchesTheReference)
{
    // A missing numpy or scipy fails the test instead of skipping it, so a machine without them
    // cannot report success.
    if (!RasterTest::NumpyPython())
        GTEST_FAIL() << "python3 with numpy and scipy is required";
    // Created once with a fixed seed, outside the loop: the starting noise differs between cases
    // yet repeats from run to run.
    std::mt19937 rng(5353);
    for (const RenderCase& rc : Cases()) {
        SCOPED_TRACE(rc.label);
        const std::string dir = CompositeTest::NewDir("render");
        XDMComposite comp;
        comp.m_nMode = rc.mode;
        // Owns the bands for this case. The composite is given raw pointers, so these must stay
        // alive until the render and the grid checks are done.
        TestBand bands[3];
        std::string chans[3] = {"null", "null", "null"};
        // Without a palette the tables are the identity. With one, channel k maps i to (i * (k +
        // 2) + 17 * k) mod 256; for k = 1 and i = 100 that is 317, stored as 61.
        uint8_t pal[3][256];
        for (int k = 0; k < 3; ++k)
            for (int i = 0; i < 256; ++i)
                pal[k][i] = uint8_t(rc.palette ? (i * (k + 2) + 17 * k) & 0xFF : i);
        for (int k = 0; k < 3; ++k) {
            const Channel& c = rc.ch[k];
            if (!c.type)
                continue;
            bands[k] = CompositeTest::MakeTestBand(SpecFor(c, k));
            ASSERT_TRUE(bands[k].band);
            if (c.type != BGR)
                ASSERT_TRUE(bands[k].band->ComputeStatistics(true));
            comp.SetBand(k, bands[k].band.get());
            comp.SetRangeMethod(k, c.range);
            comp.SetWindowStatistics(k, c.windowStats);
            if (c.range == 0)
                comp.SetCutRange(k, c.cutLo, c.cutHi);
            comp.SetOutputLow(k, c.low);
            comp.SetOutputHigh(k, c.high);
            // Builds the list while adding the same points to the composite, in the same order.
            // The control point case gives [[60,20],[150,240],[120,10]], and a channel without
            // points gives [].
            std::string pts = "[";
            for (size_t n = 0; n < c.points.size(); ++n) {
                comp.AddControlPoint(k, uint8_t(c.points[n].first), uint8_t(c.points[n].second));
                pts += std::string(n ? "," : "") + "[" + std::to_string(c.points[n].first) + "," +
                       std::to_string(c.points[n].second) + "]";
            }
            pts += "]";
            comp.SetGamma(k, c.gamma);
            comp.SetStretchType(k, c.stretch);
            std::string extra = "\"range\": " + std::to_string(c.range) +
                                ", \"window_stats\": " + std::to_string(c.windowStats) +
                                ", \"stretch\": " + std::to_string(c.stretch) + ", \"out\": [" +
                                std::to_string(c.low) + ", " + std::to_string(c.high) + "], \"gamma\": " +
                                CompositeTest::Num(c.gamma) + ", \"points\": " + pts;
            if (c.range == 0)
                extra += ", \"cut\": [" + CompositeTest::Num(c.cutLo) + ", " + CompositeTest::Num(c.cutHi) + "]";
            chans[k] = CompositeTest::ChannelJson(bands[k], dir, "band" + std::to_string(k) + ".bin", extra);
        }
        for (int k = 0; k < 3; ++k)
            comp.SetPaletteLUT(k, pal[k]);
        comp.SetBrightness(rc.brightness);
        comp.SetContrast(rc.contrast);
        comp.SetOpacity(rc.opacity);
        comp.SetBilinear(rc.bilinear);
        // Random starting bytes make the result depend on what the render leaves alone or blends
        // with, which a zeroed buffer could hide.
        std::vector<uint8_t> buf(size_t(kW) * kH * 4);
        for (auto& b : buf)
            b = uint8_t(rng());
        {
            // Saved before RenderRGBA, which draws into this same buffer. The block closes the
            // stream, so the bytes are written out before the reference reads them.
            std::ofstream f(dir + "/init.bin", std::ios::binary);
            f.write(reinterpret_cast<const char*>(buf.data()), std::streamsize(buf.size()));
        }
        std::string palJson = "[";
        for (int k = 0; k < 3; ++k) {
            palJson += k ? ",[" : "[";
            for (int i = 0; i < 256; ++i)
                palJson += (i ? "," : "") + std::to_string(pal[k][i]);
            palJson += "]";
        }
        palJson += "]";
        const std::string json = "{\"width\": " + std::to_string(kW) + ", \"height\": " + std::to_string(kH) +
                                 ", \"window\": [" + CompositeTest::Num(kWin[0]) + ", " + CompositeTest::Num(kWin[1]) +
                                 ", " + CompositeTest::Num(kWin[2]) + ", " + CompositeTest::Num(kWin[3]) +
                                 "], \"initial\": \"init.bin\", \"mode\": " + std::to_string(rc.mode) +
                                 ", \"brightness\": " + std::to_string(rc.brightness) + ", \"contrast\": " +
                                 std::to_string(rc.contrast) + ", \"opacity\": " + std::to_string(rc.opacity) +
                                 ", \"bilinear\": " + Bool(rc.bilinear) + ", \"palette\": " + palJson +
                                 ", \"channels\": [" + chans[0] + ", " + chans[1] + ", " + chans[2] + "]}";
        ASSERT_TRUE(comp.RenderRGBA(buf.data(), kW, kH, kWin[0], kWin[1], kWin[2], kWin[3]));
        // Every read was at level 0 (the reference reads the pixels as they are).
        for (int k = 0; k < 3; ++k)
            if (rc.ch[k].type && k < (rc.mode == 1 ? 3 : 1)) {
                // Modes 0 and 2 are checked on channel 0 alone. The band starts at 0, so the
                // window's right end of 58.1 reaches cells 0 to 58, which is 59 columns, and its
                // upper end of 44.9 reaches rows 0 to 44, which is 45.
                ASSERT_TRUE(comp.GetGrid(k)->IsValid());
                EXPECT_EQ(comp.GetGrid(k)->GetCSize(), 59);
                EXPECT_EQ(comp.GetGrid(k)->GetRSize(), 45);
            }
        const std::vector<uint8_t> ref = CompositeTest::RunReference(dir, "render", json);
        ASSERT_EQ(ref.size(), buf.size()) << json;
        // Reporting stops after eight wrong bytes per case, and these failures do not end the
        // loop, so later cases still run. Byte 1000, for example, is pixel 250, reported as 10,3
        // byte 0. The cut shown is that of channel 0.
        int bad = 0;
        for (size_t n = 0; n < buf.size() && bad < 8; ++n)
            if (buf[n] != ref[n]) {
                ++bad;
                ADD_FAILURE() << "pixel " << n / 4 % kW << "," << n / 4 / kW << " byte " << n % 4 << ": ours "
                              << int(buf[n]) << " numpy " << int(ref[n]) << " (" << dir << ", cut "
                              << CompositeTest::Num(comp.GetCutMin(0)) << ".." << CompositeTest::Num(comp.GetCutMax(0))
                              << ")";
            }
    }
}

/// A linear min-max cut drawn 1:1 agrees with gdal_translate -scale within 1.
TEST(XDMCompositeNumpy, LinearCutAgreesWithGdalTranslate)
{
    for (int32_t type : {int32_t(UINT08), int32_t(UINT16), int32_t(REAL32)}) {
        SCOPED_TRACE(type);
        BandSpec s;
        s.type = type;
        s.seed = 9;
        TestBand b = CompositeTest::MakeTestBand(s);
        ASSERT_TRUE(b.band);
        ASSERT_TRUE(b.band->ComputeStatistics(true));
        double mn, mx, mean, sd;
        // The same minimum and maximum later become the -scale arguments, so both programs stretch
        // between equal ends.
        b.band->GetStatistics(mn, mx, mean, sd);
        XDMComposite comp;
        comp.SetBand(0, b.band.get());
        comp.SetRangeMethod(0, 1);
        std::vector<uint8_t> buf(size_t(s.cols) * s.rows * 3);
        ASSERT_TRUE(comp.RenderDIB24(buf.data(), s.cols, s.rows, 0, 0, s.cols, s.rows));
        const std::string dir = CompositeTest::NewDir("gdal");
        {
            // The pixels are dumped as they lie in memory and the header declares byte order 0,
            // little-endian, so this relies on a little-endian host. Data types 1, 12 and 4 are
            // ENVI's codes for byte, unsigned 16-bit and 32-bit float. Both files are closed
            // before GDAL opens them.
            std::ofstream f(dir + "/in.bin", std::ios::binary);
            f.write(reinterpret_cast<const char*>(b.px.data()), std::streamsize(b.px.size()));
            std::ofstream h(dir + "/in.hdr");
            h << "ENVI\nsamples = " << s.cols << "\nlines = " << s.rows
              << "\nbands = 1\nheader offset = 0\nfile type = ENVI Standard\ndata type = "
              << (type == UINT08 ? 1 : type == UINT16 ? 12 : 4) << "\ninterleave = bsq\nbyte order = 0\n";
        }
        const std::string cmd = "gdal_translate -q -of ENVI -ot Byte -scale " + CompositeTest::Num(mn) + " " +
                                CompositeTest::Num(mx) + " 0 255 " + dir + "/in.bin " + dir + "/out.bin";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        std::ifstream f(dir + "/out.bin", std::ios::binary);
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        const std::vector<uint8_t> gdal((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        ASSERT_EQ(gdal.size(), size_t(s.cols) * s.rows);
        int worst = 0;
        for (int y = 0; y < s.rows; ++y)
            for (int x = 0; x < s.cols; ++x) {
                // Output row 0 is the bottom of the window; GDAL's row 0 the top.
                const int ours = buf[(size_t(s.rows - 1 - y) * s.cols + x) * 3];
                worst = std::max(worst, std::abs(ours - int(gdal[size_t(y) * s.cols + x])));
            }
        EXPECT_LE(worst, 1);
    }
}

/// A second-order warp fitted to point pairs; its RMS residual in `rms`.
MT::XWarp2D FitWarp(const std::vector<std::pair<double, double>>& from,
                    const std::vector<std::pair<double, double>>& to, double* rms)
{
    // Estimate takes separate coordinate arrays, so the pairs are split first. Entry i of all four
    // vectors belongs to the same point.
    std::vector<double> sx, sy, dx, dy;
    for (size_t i = 0; i < from.size(); ++i) {
        sx.push_back(from[i].first), sy.push_back(from[i].second);
        dx.push_back(to[i].first), dy.push_back(to[i].second);
    }
    MT::XWarp2D w;
    // An EXPECT, because gtest's fatal assertions can only be used in functions returning void.
    // After a failed estimate the warp is still returned and the test carries on with a recorded
    // failure.
    EXPECT_TRUE(XWarpCoeff::Estimate(&w, eWarpMethod::SecondOrder, int(sx.size()), sx.data(), sy.data(), dx.data(),
                                     dy.data(), nullptr));
    *rms = std::max(w.m_dRMSx, w.m_dRMSy);
    return w;
}

/// A UTM zone 52 band (100 m cells) drawn on a longitude/latitude window at
/// 1:1, enlarged (0.5) and reduced (2), against gdalwarp with the same
/// target grid. Rounding the fractional cell position drew nearest pictures
/// half a cell off; bilinear sampled the pixel corners.
TEST(XDMCompositeNumpy, ReprojectedPicturesAgreeWithGdalwarp)
{
    BandSpec s;
    // 80 cells of 100 m cover 290000 to 298000 east and 4152000 to 4160000 north. The -a_ullr
    // bounds, the fitting grid and the window corners below repeat these numbers as literals and
    // must change with them.
    s.cols = 80, s.rows = 80, s.ulx = 290000, s.uly = 4160000, s.psx = 100, s.psy = 100, s.seed = 52;
    TestBand b = CompositeTest::MakeTestBand(s);
    ASSERT_TRUE(b.band);
    // This definition puts longitude first, the order that the window and the -te bounds use.
    const std::string geo = "+proj=longlat +datum=WGS84 +no_defs";
    // Longitude, latitude of UTM points (EPSG:4326 answers latitude first).
    auto toGeo = [](const std::vector<std::pair<double, double>>& pts) {
        auto r = CompositeTest::Cs2cs("EPSG:32652", "EPSG:4326", pts);
        for (auto& p : r) std::swap(p.first, p.second);
        return r;
    };

    // The warps from a grid of points over the band (and a little beyond).
    std::vector<std::pair<double, double>> en;
    // 17 by 17 points, 625 m apart, span 10 km and so reach 1 km, or ten cells, beyond the band on
    // each side. With 289 points for a second-order fit, the residual is a real measure of the
    // error.
    for (int i = 0; i <= 16; ++i)
        for (int j = 0; j <= 16; ++j) en.emplace_back(289000 + i * 625.0, 4151000 + j * 625.0);
    const auto ll = toGeo(en);
    ASSERT_EQ(ll.size(), en.size()) << "cs2cs failed";
    double rmsTo = 0, rmsFrom = 0;
    // The two directions are fitted separately, so neither is the exact inverse of the other. The
    // limits are comparable: 1e-7 degrees of latitude is about 0.011 m, tiny beside a 100 m cell.
    const MT::XWarp2D toBand = FitWarp(ll, en, &rmsTo), toOut = FitWarp(en, ll, &rmsFrom);
    EXPECT_LT(rmsTo, 0.01) << "metres";
    EXPECT_LT(rmsFrom, 1e-7) << "degrees";

    // A window inside the band, five cells in from its edges.
    const auto corners = toGeo({{290500, 4152500}, {297500, 4152500}, {290500, 4159500}, {297500, 4159500}});
    ASSERT_EQ(corners.size(), 4u);
    // The UTM square is tilted against the meridians. Taking the larger of the two left longitudes
    // and the smaller of the two right ones, and likewise for latitude, gives an upright window
    // within the corners instead of one around them.
    const double lon0 = std::max(corners[0].first, corners[2].first), lon1 = std::min(corners[1].first, corners[3].first);
    const double lat0 = std::max(corners[0].second, corners[1].second), lat1 = std::min(corners[2].second, corners[3].second);
    // Approximate degrees per 100 m, about 0.0009 in latitude. They serve only to choose the
    // picture size, so their error does not shift one picture against the other.
    const double cellLon = 100 / (111320 * std::cos((lat0 + lat1) / 2 * M_PI / 180)), cellLat = 100 / 110950.0;

    const std::string dir = CompositeTest::NewDir("gdalwarp");
    {
        std::ofstream f(dir + "/in.bin", std::ios::binary);
        f.write(reinterpret_cast<const char*>(b.px.data()), std::streamsize(b.px.size()));
        std::ofstream h(dir + "/in.hdr");
        h << "ENVI\nsamples = " << s.cols << "\nlines = " << s.rows
          << "\nbands = 1\nheader offset = 0\nfile type = ENVI Standard\ndata type = 1\ninterleave = bsq\n"
             "byte order = 0\n";
    }
    const std::string tif = dir + "/utm.tif";
    const std::string georef = "gdal_translate -q -a_srs EPSG:32652 -a_ullr 290000 4160000 298000 4152000 " + dir +
                               "/in.bin " + tif;
    ASSERT_EQ(std::system(georef.c_str()), 0) << georef;

    for (const double scale : {1.0, 0.5, 2.0}) {
        // The scale is the number of cells per pixel: the window, just under 7 km wide, gives
        // roughly 70 pixels at 1, 140 at 0.5 and 35 at 2.
        const int w = int(std::lround((lon1 - lon0) / cellLon / scale));
        const int h = int(std::lround((lat1 - lat0) / cellLat / scale));
        for (const bool bilinear : {false, true}) {
            // gdalwarp widens its bilinear kernel when reducing: there only
            // nearest is compared.
            if (bilinear && scale > 1) continue;
            SCOPED_TRACE(testing::Message() << "scale " << scale << (bilinear ? " bilinear" : " nearest"));
            const std::string out = dir + "/out.bin";
            // An error threshold of 0 makes gdalwarp transform exactly instead of interpolating
            // positions. The -te and -ts values match the window and size given to RenderRGBA, so
            // pixel centres coincide, and -overwrite is needed because the runs share one output
            // name.
            const std::string cmd = "gdalwarp -q -overwrite -of ENVI -et 0 -r " +
                                    std::string(bilinear ? "bilinear" : "near") + " -t_srs '" + geo + "' -te " +
                                    CompositeTest::Num(lon0) + " " + CompositeTest::Num(lat0) + " " +
                                    CompositeTest::Num(lon1) + " " + CompositeTest::Num(lat1) + " -ts " +
                                    std::to_string(w) + " " + std::to_string(h) + " " + tif + " " + out;
            ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
            std::ifstream f(out, std::ios::binary);
            const std::vector<uint8_t> gdal((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            ASSERT_EQ(gdal.size(), size_t(w) * h);

            XDMComposite comp;
            comp.SetBand(0, b.band.get());
            comp.SetRangeMethod(0, 0);
            // The comparison is with gdalwarp's plain pixel values, so it relies on a 0..255 cut
            // leaving bytes unscaled.
            comp.SetCutRange(0, 0, 255);
            // Both directions are supplied, longitude and latitude to metres first and then the
            // way back; they must not be swapped.
            comp.SetOutToBandWarp(0, toBand);
            comp.SetBandToOutWarp(0, toOut);
            comp.SetBilinear(bilinear);
            std::vector<uint8_t> buf(size_t(w) * h * 4);
            ASSERT_TRUE(comp.RenderRGBA(buf.data(), w, h, lon0, lat0, lon1, lat1));
            int differ = 0, worst = 0;
            double sum = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    // Output row 0 is the bottom of the window; GDAL's row 0 the top.
                    const int d = std::abs(int(buf[(size_t(h - 1 - y) * w + x) * 4]) - int(gdal[size_t(y) * w + x]));
                    // Bilinear: ours truncates the interpolated value, GDAL rounds it.
                    differ += d > (bilinear ? 1 : 0);
                    worst = std::max(worst, d);
                    sum += d;
                }
            const int n = w * h;
            // Stored in the test report even when the checks pass. The key carries scale and
            // method, as in differing_0.500000_bilinear, so one run does not replace another's
            // count.
            RecordProperty("differing_" + std::to_string(scale) + (bilinear ? "_bilinear" : "_near"),
                           std::to_string(differ) + " of " + std::to_string(n));
            // Nearest differs only where a pixel centre lies within the warps'
            // millimetres of a cell edge.
            EXPECT_LE(differ, n / 500) << "worst " << worst << ", mean " << sum / n;
            // Truncating instead of rounding lowers about half of the interpolated values by one,
            // a mean near 0.5, so bilinear gets 0.7 while nearest has to stay close to zero.
            EXPECT_LT(sum / n, bilinear ? 0.7 : 0.05);
        }
    }
}

}  // namespace
}  // namespace Veltrane::QOV::RS
