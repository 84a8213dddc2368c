/*
 * Builds test bands from a short description and obtains expected results from outside programs. A
 * BandSpec goes through MakePixels and MakeBand into a TestBand, which keeps the raw pixels beside
 * the opened band. ChannelJson writes those same pixels to a folder and describes them as JSON,
 * naming the file without its folder; RunReference then puts the full JSON text and the output
 * into the folder it is given. Cs2cs plays the same part for coordinates.
 */
#pragma once
// Helpers of the composite tests: pyramid-backed bands of synthetic pixels
// with no-data cells, and the numpy reference (composite_reference.py).

#include "RasterTestSupport.h"
#include "raster/XDMBandEPOT.h"
#include "raster/XDMComposite.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace Veltrane::QOV::CompositeTest {

struct BandSpec {
    int32_t type = UINT08;
    int32_t cols = 64, rows = 48;
    double ulx = 0, uly = 48, psx = 1, psy = 1;
    double noData = NAN_REAL64;  ///< NAN_REAL64: none
    uint32_t seed = 1;
    int32_t noDataEvery = 0;     ///< every n-th cell is the no-data value (0: none)
};

struct TestBand {
    BandSpec spec;
    std::vector<uint8_t> px;
    std::unique_ptr<RS::XDMBandEPOT> band;
};

/// Synthetic pixels: a ramp with noise, and no-data cells.
inline std::vector<uint8_t> MakePixels(const BandSpec& s)
{
    std::mt19937 rng(s.seed);
    const int32_t bpp = Xfn::GetDataSize(s.type);
    std::vector<uint8_t> p(size_t(s.cols) * s.rows * bpp);
    for (int32_t y = 0; y < s.rows; ++y)
        for (int32_t x = 0; x < s.cols; ++x) {
            uint8_t* at = &p[(size_t(y) * s.cols + x) * bpp];
            // The cell index runs along the rows, and a remainder of 3 marks the cell: with
            // noDataEvery 7, cells 3, 10 and 17 are hit. Values from 1 to 3 never reach that
            // remainder and mark nothing.
            const bool nd = s.noDataEvery > 0 && (y * s.cols + x) % s.noDataEvery == 3;
            switch (s.type) {
            case UINT08: {
                // Marked cells draw no random number, so changing noDataEvery also shifts the
                // noise of later cells. The sum wraps at 256: x = 100, y = 48 without noise gives
                // 268, stored as 12.
                const uint8_t v = nd ? uint8_t(s.noData) : uint8_t(20 + x * 2 + y + rng() % 40);
                *at = v;
                break;
            }
            case UINT16: {
                const uint16_t v = nd ? uint16_t(s.noData) : uint16_t(900 + x * 37 + y * 11 + rng() % 400);
                std::memcpy(at, &v, 2);
                break;
            }
            case REAL32: {
                // Ramp and noise are multiples of 1/64, which float holds exactly at these sizes:
                // x = 10, y = 2 and a draw of 32 give 14 + 0.5 = 14.5.
                const float v = nd ? float(s.noData) : float((x - y) * 1.75 + double(rng() % 1000) / 64.0);
                std::memcpy(at, &v, 4);
                break;
            }
            case BGR:
            case GRAY:
            case BGRA:
                // The channels slope differently, x + 3y in the first and 3x + y in the third, so
                // swapped channels show up as wrong values.
                for (int32_t k = 0; k < bpp; ++k)
                    at[k] = uint8_t(30 + x * (k + 1) + y * (3 - k) + rng() % 25);
                // No-data in BGRA is alpha 0 and the colours stay as computed; BGR and GRAY ignore
                // noDataEvery.
                if (s.type == BGRA)
                    at[3] = nd ? 0 : 255;
                break;
            default:
                for (int32_t k = 0; k < bpp; ++k)
                    at[k] = uint8_t(rng());
            }
        }
    return p;
}

/// A pyramid-backed band over the pixels (mode 0, level 0 only).
inline std::unique_ptr<RS::XDMBandEPOT> MakeBand(const BandSpec& s, const std::vector<uint8_t>& px)
{
    auto band = std::make_unique<RS::XDMBandEPOT>();
    const std::vector<uint8_t> bytes = RasterTest::RawStoreBytes(0, px, s.cols, s.rows, s.type, 32, 0);
    // Null when the store bytes can't be made or opened, so users of MakeTestBand have to check
    // its band first.
    if (bytes.empty() ||
        !band->OpenBuffer(RasterTest::NewCopy(bytes), int64_t(bytes.size()), s.cols, s.rows, s.type, 32, 32, 0, 0))
        return nullptr;
    band->SetUpperLeft(s.ulx, s.uly);
    band->SetPixelSize(s.psx, s.psy);
    band->SetNoDataValue(s.noData);
    return band;
}

inline TestBand MakeTestBand(const BandSpec& s)
{
    TestBand t;
    t.spec = s;
    t.px = MakePixels(s);
    t.band = MakeBand(s, t.px);
    return t;
}

inline std::string Num(double v)
{
    // 17 digits bring a double back unchanged, and the classic locale keeps the decimal point a
    // dot, as JSON needs: 0.1 becomes 0.10000000000000001.
    std::ostringstream o;
    o.imbue(std::locale::classic());
    o.precision(17);
    o << v;
    return o.str();
}

/// The JSON object of a channel (band files are written beside `dir`).
inline std::string ChannelJson(const TestBand& b, const std::string& dir, const std::string& name,
                               const std::string& extra)
{
    {
        std::ofstream f(dir + "/" + name, std::ios::binary);
        f.write(reinterpret_cast<const char*>(b.px.data()), std::streamsize(b.px.size()));
    }
    std::string s = "{\"type\": " + std::to_string(b.spec.type) + ", \"cols\": " + std::to_string(b.spec.cols) +
                    ", \"rows\": " + std::to_string(b.spec.rows) + ", \"ulx\": " + Num(b.spec.ulx) +
                    ", \"uly\": " + Num(b.spec.uly) + ", \"psx\": " + Num(b.spec.psx) + ", \"psy\": " +
                    Num(b.spec.psy) + ", \"file\": \"" + name + "\"";
    if (b.spec.noData != NAN_REAL64)
        s += ", \"nodata\": " + Num(b.spec.noData);
    if (!extra.empty())
        s += ", " + extra;
    return s + "}";
}

inline std::string ReferenceScript()
{
    return std::string(QOV_SOURCE_DIR) + "/tests/raster/composite_reference.py";
}

/// Runs the reference on the JSON text; the output bytes, empty on failure.
inline std::vector<uint8_t> RunReference(const std::string& dir, const std::string& cmd, const std::string& json)
{
    // A null interpreter ends in the same empty result as a failed run, so the caller can't tell
    // the two apart.
    if (!RasterTest::NumpyPython())
        return {};
    const std::string params = dir + "/params.json", out = dir + "/out.bin";
    {
        // The inner block closes the file, and so flushes it, before the script reads it.
        std::ofstream f(params);
        f << json;
    }
    const std::string line = std::string(RasterTest::NumpyPython()) + " " + ReferenceScript() + " " + cmd + " " +
                             params + " " + out;
    if (std::system(line.c_str()) != 0)
        return {};
    std::ifstream f(out, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

/// A fresh folder per call under the raster test folder.
inline std::string NewDir(const std::string& label)
{
    // One counter serves all labels, so names within a process don't repeat: label a gives
    // composite-a-1, then label b composite-b-2.
    static int n = 0;
    const std::string d = RasterTest::TempDir() + "/composite-" + label + "-" + std::to_string(++n);
    std::filesystem::create_directories(d);
    return d;
}

/// PROJ's cs2cs (the reference) on lines "x y" from one system to another;
/// the output x y pairs, none when cs2cs fails.
inline std::vector<std::pair<double, double>> Cs2cs(const std::string& from, const std::string& to,
                                                    const std::vector<std::pair<double, double>>& pts)
{
    const std::string dir = NewDir("cs2cs");
    {
        std::ofstream f(dir + "/in.txt");
        f.precision(17);
        for (const auto& p : pts)
            f << p.first << " " << p.second << "\n";
    }
    const std::string cmd = "cs2cs -f %.12f " + from + " " + to + " " + dir + "/in.txt > " + dir + "/out.txt";
    std::vector<std::pair<double, double>> out;
    if (std::system(cmd.c_str()) != 0)
        return out;
    std::ifstream in(dir + "/out.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        // Only the first two numbers of a line are read; the z that cs2cs prints after them is
        // dropped.
        double a, b;
        s >> a >> b;
        out.emplace_back(a, b);
    }
    return out;
}

}  // namespace Veltrane::QOV::CompositeTest
