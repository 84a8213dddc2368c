// The resampled band and the level-data writer against numpy references
// (leveldata_reference.py): resize reads in every set-up, the level a coarse
// read takes from its source, the stored half-size image and its 2 x 2 mean,
// the statistics of the header; the log line of an unanswered question.

#include "RasterMemBand.h"
#include "RasterTestSupport.h"

#include "foundation/XGlobal.h"
#include "raster/XDMBandDerived.h"
#include "raster/XRSFile.h"
#include "rastergrid/XDataType.h"
#include "rastergrid/XGrid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <locale>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace Veltrane::QOV::RS {
namespace {

using namespace RasterTest;
namespace fs = std::filesystem;

/// Output of leveldata_reference.py's command on the input; empty on failure.
std::optional<std::vector<double>> Reference(const std::string& command, const std::vector<double>& input,
                                             const std::string& args)
{
    // Returns an empty optional when no interpreter is found. The tests here assert on the result,
    // so a missing numpy fails them instead of letting them pass unchecked.
    if (!NumpyPython())
        return std::nullopt;
    // The random number keeps test processes that share the temporary folder from overwriting each
    // other's exchange files.
    const std::string stem = TempDir() + "/ldref_" + std::to_string(std::random_device{}());
    const std::string in = stem + ".in", out = stem + ".out";
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the script opens it. Only raw native doubles are written, without a count or
    // shape, so the shape has to travel in args.
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char*>(input.data()), std::streamsize(input.size() * sizeof(double)));
    const std::string cmd = std::string(NumpyPython()) + " " QOV_SOURCE_DIR "/tests/raster/leveldata_reference.py " +
                            command + " " + in + " " + out + " " + args;
    const int rc = std::system(cmd.c_str());
    fs::remove(in);
    if (rc != 0)
        return std::nullopt;
    std::ifstream f(out, std::ios::binary);
    std::vector<double> r;
    double v;
    // The length of the output is not known beforehand; the loop stops at the first read that
    // cannot fill a whole double.
    while (f.read(reinterpret_cast<char*>(&v), sizeof v))
        r.push_back(v);
    fs::remove(out);
    return r;
}

/// key=value with every digit a double needs, whatever the locale.
template <class T>
std::string Arg(const char* key, T value)
{
    std::ostringstream s;
    // A global locale with digit grouping or a decimal comma would otherwise turn 4000000 into
    // 4.000.000 or 0.5 into 0,5, which the script could not parse.
    s.imbue(std::locale::classic());
    s.precision(17);
    // The trailing space lets the callers join several arguments with plain + into one command
    // line.
    s << key << "=" << value << " ";
    return s.str();
}

// Flattens a grid row by row into doubles, the cell order in which images are passed to the script
// and in which its results are compared.
std::vector<double> Values(const XGrid& g)
{
    std::vector<double> v;
    v.reserve(size_t(g.GetRSize()) * size_t(g.GetCSize()));
    for (int r = 0; r < g.GetRSize(); ++r)
        for (int c = 0; c < g.GetCSize(); ++c) {
            // Reset for each cell, so a value that GetValue did not write shows up as the marker
            // and not as a copy of the cell before.
            double x = NAN_REAL64;
            g.GetValue(r, c, x);
            v.push_back(x);
        }
    return v;
}

/// Compares a grid with rows x columns reference values; integer types exactly.
void ExpectGridEquals(const XGrid& g, const std::vector<double>& want, int32_t rows, int32_t cols, double tol,
                      const std::string& what)
{
    // A failed ASSERT leaves only this helper, not the calling test. It still keeps the cell loop
    // below from indexing two arrays of different length.
    ASSERT_EQ(g.GetRSize(), rows) << what;
    ASSERT_EQ(g.GetCSize(), cols) << what;
    ASSERT_EQ(want.size(), size_t(rows) * size_t(cols)) << what;
    const std::vector<double> got = Values(g);
    int bad = 0;
    // The comparison is negated so that a NaN on either side counts as a bad cell. The counter
    // rises for each bad cell, but only the first five are printed; with a tolerance of 0 the
    // values must be equal.
    for (size_t i = 0; i < got.size(); ++i)
        if (!(std::fabs(got[i] - want[i]) <= tol) && bad++ < 5)
            ADD_FAILURE() << what << ": cell (" << i / size_t(cols) << ", " << i % size_t(cols) << ") " << got[i]
                          << ", numpy " << want[i];
    EXPECT_EQ(bad, 0) << what;
}

/// A band whose every level holds values of its own: reads record the level
/// they were served at, so a coarse read can be told from a level-0 read.
class LeveledBand : public XDMBand {
public:
    LeveledBand(int32_t side, int32_t tile)
    {
        SetSize(side, side);
        SetDataType(REAL64);
        SetTileSize(tile, tile);
        SetUpperLeft(500000.0, 4000000.0);
        SetPixelSize(10.0, 10.0);
    }
    // The part after the level term stays below 142 for the sizes used here, so values of
    // different levels cannot be confused. Column 3, row 2 of level 4 gives 4000 + (21 + 26) % 101
    // + 0.03 = 4047.03.
    static double Value(int32_t level, int32_t c, int32_t r) { return level * 1000.0 + (c * 7 + r * 13) % 101 + c * 0.01; }
    bool ReadLevel0Subset(XGrid* pOut, int32_t x0, int32_t x1, int32_t y0, int32_t y1) override
    {
        // Goes through ReadLevelSubset so that level-0 reads are recorded in the same list as the
        // coarse ones.
        return ReadLevelSubset(pOut, 0, x0, x1, y0, y1);
    }
    bool ReadLevelSubset(XGrid* pOut, int32_t level, int32_t x0, int32_t x1, int32_t y0, int32_t y1) override
    {
        // Recorded before any check, so a read that is then refused is counted too.
        levels.push_back(level);
        int32_t ox, oy, w, h;
        // The window arrives in level-0 pixels, and the shifts below bring its corner down to the
        // level: x0 = 160 is column 10 at level 4.
        GetLevelSubsetSize(level, x0, x1, y0, y1, ox, oy, w, h);
        if (!pOut || w < 1 || h < 1 || !pOut->Alloc(h, w, REAL64))
            return false;
        for (int32_t r = 0; r < h; ++r)
            for (int32_t c = 0; c < w; ++c)
                pOut->SetValue(r, c, Value(level, (x0 >> level) + c, (y0 >> level) + r));
        return true;
    }
    std::vector<int32_t> levels;
};

// Reads the geometry back from the band, after the test has set its georeference flag, so that the
// script computes sample positions from the same numbers the band reports to the resize.
std::string SourceArgs(XDMBand& s)
{
    return Arg("SCOLS", s.GetColumns()) + Arg("SROWS", s.GetRows()) + Arg("SULX", s.GetUpperLeftX()) +
           Arg("SULY", s.GetUpperLeftY()) + Arg("SPSX", s.GetPixelSizeX()) + Arg("SPSY", s.GetPixelSizeY());
}

// Runs each set-up through XDMBandResize and through the script, then compares size and cells. The
// read window of a case is in level-0 pixels of the resized band, also for the case read at level
// 1.
TEST(ResizeReference, Table)
{
    ASSERT_NE(NumpyPython(), nullptr) << "numpy is the reference (python3-numpy)";
    enum Kind { kSize, kWindow };
    const struct {
        const char* name;
        int32_t cols, rows, type;
        bool geo;
        Kind kind;
        int32_t a, b, c, d;  // size: x1, y1, width, height; window: x0, x1, y0, y1
        double psx, psy;     // window pixel sizes
        int32_t level, x0, x1, y0, y1, method;
        double fill;
    } cases[] = {
        {"half, nearest", 600, 520, REAL64, true, kSize, 599, 519, 300, 260, 0, 0, 0, 0, 299, 0, 259, 0, -7},
        {"half, bilinear", 600, 520, REAL64, true, kSize, 599, 519, 300, 260, 0, 0, 0, 0, 299, 0, 259, 1, -7},
        {"half, one strip", 600, 520, REAL64, true, kSize, 599, 519, 300, 260, 0, 0, 0, 17, 240, 200, 259, 1, -7},
        {"half, read at level 1", 600, 520, REAL64, true, kSize, 599, 519, 300, 260, 0, 0, 1, 0, 299, 0, 259, 1, -7},
        {"half, 8 bits, nearest", 600, 520, UINT08, true, kSize, 599, 519, 300, 260, 0, 0, 0, 0, 299, 0, 259, 0, 3},
        {"enlarged, edges repeated", 40, 30, REAL64, true, kSize, 39, 29, 100, 75, 0, 0, 0, 0, 99, 0, 74, 1, -7},
        {"enlarged, nearest", 40, 30, REAL64, true, kSize, 39, 29, 100, 75, 0, 0, 0, 0, 99, 0, 74, 0, -7},
        {"part of the source", 40, 30, REAL64, true, kSize, 19, 14, 33, 21, 0, 0, 0, 0, 32, 0, 20, 1, -7},
        {"window past the edge", 40, 30, REAL64, true, kWindow, 20, 59, 10, 39, 1.0, 1.5, 0, 0, 79, 0, 59, 1, -7},
        {"window past the edge, nearest", 40, 30, REAL64, true, kWindow, 20, 59, 10, 39, 1.0, 1.5, 0, 0, 79, 0, 59, 0, -7},
        {"no georeference", 64, 48, REAL64, false, kSize, 63, 47, 32, 24, 0, 0, 0, 0, 31, 0, 23, 1, -7},
    };
    for (const auto& k : cases) {
        MemBand src(k.cols, k.rows, k.type, 1000.0, 5000.0, 2.0, 3.0);
        src.SetTileSize(4096, 4096);  // level 0 only
        src.SetNoGeoreference(!k.geo);
        // Restarted with the same seed for each case. The standard fixes the sequence of this
        // generator, so the pixels are the same on every platform.
        std::mt19937 rng(7);
        // The 8-bit values cover 0 to 255. The others are multiples of 1/64 from -500 up to about
        // 1062.5, which a double holds exactly, so the input itself brings in no rounding.
        for (double& v : src.Values())
            v = k.type == UINT08 ? double(rng() % 256) : double(rng() % 100000) / 64.0 - 500.0;
        XDMBandResize r;
        r.SetSource(&src);
        r.SetMethod(k.method);
        r.SetFillValue(k.fill);
        // LS, LCOLS and LROWS describe the source image handed to the script: here level 0 at its
        // full size, in the coarse-read test a higher level.
        std::string args = SourceArgs(src) + Arg("LS", 0) + Arg("LCOLS", k.cols) + Arg("LROWS", k.rows);
        if (k.kind == kSize) {
            ASSERT_TRUE(r.SetOutputSize(k.a, k.b, k.c, k.d)) << k.name;
            args += "KIND=size " + Arg("X1", k.a) + Arg("Y1", k.b) + Arg("W", k.c) + Arg("H", k.d);
        } else {
            // Pixels of 1.0 x 1.5 are half those of the source, so columns 20 to 59 become 80
            // output columns and rows 10 to 39 become 60 rows. The source ends at column 39 and
            // row 29, so part of the window has no pixels behind it.
            ASSERT_TRUE(r.SetWindowPixelSize(k.a, k.b, k.c, k.d, k.psx, k.psy)) << k.name;
            args += "KIND=window " + Arg("X0", k.a) + Arg("Y0", k.c) + Arg("PSX", k.psx) + Arg("PSY", k.psy);
        }
        args += Arg("LEVEL", k.level) + Arg("RX0", k.x0) + Arg("RX1", k.x1) + Arg("RY0", k.y0) + Arg("RY1", k.y1) +
                Arg("METHOD", k.method) + Arg("FILL", k.fill) + Arg("TYPE", k.type);
        // The source image as the band reads it (typed, then as doubles).
        XGrid whole;
        ASSERT_TRUE(src.ReadSubset(&whole, 0, 0, k.cols - 1, 0, k.rows - 1));
        const auto ref = Reference("resize", Values(whole), args);
        ASSERT_TRUE(ref.has_value()) << k.name;
        // The script's output starts with the number of rows and columns, and the cells follow
        // from the third value on. Taking the expected size from there checks the size of the read
        // as well as its values.
        ASSERT_GE(ref->size(), 2u);
        const int32_t H = int32_t((*ref)[0]), W = int32_t((*ref)[1]);
        XGrid g;
        ASSERT_TRUE(r.ReadSubset(&g, k.level, k.x0, k.x1, k.y0, k.y1)) << k.name;
        ExpectGridEquals(g, std::vector<double>(ref->begin() + 2, ref->end()), H, W, 1e-9, k.name);
    }
}

TEST(ResizeReference, OutsideTheSourceIsFilled)
{
    // The source has 40 x 30 pixels. The first two windows miss it on both axes, the third only by
    // its rows and the last only by its columns.
    const struct {
        int32_t x0, x1, y0, y1;
        int32_t method;
    } cases[] = {{100, 139, 100, 129, 0}, {100, 139, 100, 129, 1}, {0, 9, 200, 219, 1}, {300, 309, 0, 9, 0}};
    for (const auto& k : cases) {
        MemBand src(40, 30, REAL64, 1000.0, 5000.0, 2.0, 3.0);
        src.SetTileSize(4096, 4096);
        XDMBandResize r;
        r.SetSource(&src);
        r.SetMethod(k.method);
        r.SetFillValue(42.5);
        // The pixel size equals that of the source, so scaling plays no part and only the position
        // of the window matters.
        ASSERT_TRUE(r.SetWindowPixelSize(k.x0, k.x1, k.y0, k.y1, 2.0, 3.0));
        const int64_t before = src.ReadCount();
        XGrid g;
        ASSERT_TRUE(r.ReadSubset(&g, 0, 0, r.GetColumns() - 1, 0, r.GetRows() - 1)) << k.x0 << "," << k.y0;
        EXPECT_EQ(src.ReadCount(), before) << "nothing of the source is read";
        ASSERT_EQ(g.GetCSize(), r.GetColumns());
        ASSERT_EQ(g.GetRSize(), r.GetRows());
        // Compared exactly: 42.5 has an exact binary form, and a fill value must not be blended
        // with anything.
        for (double v : Values(g))
            ASSERT_EQ(v, 42.5);
    }
}

TEST(ResizeReference, CoarseReadTakesTheSourceLevel)
{
    ASSERT_NE(NumpyPython(), nullptr) << "numpy is the reference (python3-numpy)";
    // The expected level is the power of two in the reduction: 4096 to 256 is a factor of 16,
    // level 4, and 4096 to 1024 a factor of 4, level 2.
    const struct {
        int32_t side, tile, out, level;
        int32_t method;
    } cases[] = {{4096, 256, 256, 4, 1}, {4096, 256, 256, 4, 0}, {4096, 256, 1024, 2, 1}};
    for (const auto& k : cases) {
        LeveledBand src(k.side, k.tile);
        // Checks the table against the band's own choice of level first, so a later mismatch
        // points to the resize and not to the expectation.
        ASSERT_EQ(src.GetLevelForWindow(0, k.side - 1, 0, k.side - 1, k.out, k.out), k.level);
        XDMBandResize r;
        r.SetSource(&src);
        r.SetMethod(k.method);
        ASSERT_TRUE(r.SetOutputSize(k.side - 1, k.side - 1, k.out, k.out));
        XGrid g;
        ASSERT_TRUE(r.ReadSubset(&g, 0, 0, k.out - 1, 0, k.out - 1));
        // Exactly one read is expected; several would mean that the output was put together from
        // more than one request to the source.
        ASSERT_EQ(src.levels.size(), 1u);
        EXPECT_EQ(src.levels[0], k.level) << "read at the level for " << k.out << ", not 0";
        const int32_t n = k.side >> k.level;
        std::vector<double> image(size_t(n) * size_t(n));
        for (int32_t y = 0; y < n; ++y)
            for (int32_t x = 0; x < n; ++x)
                image[size_t(y) * size_t(n) + size_t(x)] = LeveledBand::Value(k.level, x, y);
        // The geometry stays that of level 0 while LCOLS and LROWS give the size of the level
        // image, 4096 columns against 256 at level 4. LEVEL is 0 because the resized band is read
        // at its own full size.
        const std::string args = SourceArgs(src) + Arg("LS", k.level) + Arg("LCOLS", n) + Arg("LROWS", n) +
                                 "KIND=size " + Arg("X1", k.side - 1) + Arg("Y1", k.side - 1) + Arg("W", k.out) +
                                 Arg("H", k.out) + Arg("LEVEL", 0) + Arg("RX0", 0) + Arg("RX1", k.out - 1) +
                                 Arg("RY0", 0) + Arg("RY1", k.out - 1) + Arg("METHOD", k.method) + Arg("FILL", 0) +
                                 Arg("TYPE", REAL64);
        const auto ref = Reference("resize", image, args);
        ASSERT_TRUE(ref.has_value());
        ExpectGridEquals(g, std::vector<double>(ref->begin() + 2, ref->end()), k.out, k.out, 1e-9,
                         "level " + std::to_string(k.level));
    }
}

/// A raw band over values of its type held in memory (level 0 only).
class TypedRawBand : public XDMBandDRIO {
public:
    // The same arguments give the same pixels each time, which the writer test relies on: one set
    // of bands creates the file and a second set attaches it.
    TypedRawBand(int32_t columns, int32_t rows, int32_t type, int32_t tile, int seed)
        : m_values(size_t(columns) * size_t(rows))
    {
        SetSize(columns, rows);
        SetDataType(type);
        SetTileSize(tile, tile);
        SetNoGeoreference(true);
        std::mt19937 rng(uint32_t(seed) + 11);
        for (int32_t r = 0; r < rows; ++r)
            for (int32_t c = 0; c < columns; ++c) {
                // The smooth part stays within 0 to 250 and fits 8 bits as it is. For UINT16 the
                // largest value is 250 * 211 + 199 = 52949, still below 65535, so no type has to
                // clip.
                const double smooth = (c * 7 + r * 3 + seed * 11 + (c * r) % 13) % 251;
                double v = smooth;
                if (type == UINT16)
                    v = smooth * 211 + double(rng() % 200);
                else if (type == REAL32)
                    v = smooth * 0.37 - 20.0 + double(rng() % 1000) / 4096.0;
                m_values[size_t(r) * size_t(columns) + size_t(c)] = v;
            }
    }
    // The bounds are inclusive and used as given, so a window must lie inside the band. SetValue
    // converts to the band's type, so references built from a read start from values already
    // rounded to that type.
    bool ReadLevel0Subset(XGrid* pOut, int32_t x0, int32_t x1, int32_t y0, int32_t y1) override
    {
        if (!pOut || !pOut->Alloc(y1 - y0 + 1, x1 - x0 + 1, m_nDataType))
            return false;
        for (int32_t r = y0; r <= y1; ++r)
            for (int32_t c = x0; c <= x1; ++c)
                pOut->SetValue(r - y0, c - x0, m_values[size_t(r) * size_t(m_nColumns) + size_t(c)]);
        return true;
    }

private:
    std::vector<double> m_values;
};

/// The raw bytes of reference values stored in the type.
std::vector<uint8_t> TypedBytes(const std::vector<double>& v, int32_t type)
{
    // Sends the values through a grid of the type, so they are converted by the same SetValue the
    // bands use. A single row keeps them contiguous, and the bytes are copied out because the grid
    // ends with the function.
    XGrid g;
    g.Alloc(1, int(v.size()), type);
    for (size_t i = 0; i < v.size(); ++i)
        g.SetValue(0, int(i), v[i]);
    const auto* p = static_cast<const uint8_t*>(g.GetData());
    return std::vector<uint8_t>(p, p + v.size() * size_t(g.GetDataSize()));
}

// Creates the file with one dataset, attaches it to a fresh one and checks levels 1 and 2 and the
// statistics of each band against the script.
TEST(LevelDataReference, ThreeRawBandsAgainstNumpy)
{
    ASSERT_NE(NumpyPython(), nullptr) << "numpy is the reference (python3-numpy)";
    const struct {
        int32_t type, cols, rows, tile;
        double tol2;  // level 2: the mean of four, rounded to the type
    } cases[] = {{UINT08, 600, 520, 64, 0}, {UINT16, 600, 520, 64, 0}, {REAL32, 600, 520, 64, 1e-4},
                 {UINT08, 1000, 820, 128, 0}};
    for (const auto& k : cases) {
        const std::string what = "type " + std::to_string(k.type) + ", " + std::to_string(k.cols);
        const std::string dir = TempDir() + "/ldref-" + std::to_string(k.type) + "-" + std::to_string(k.cols);
        // Clears what an earlier run left behind, since an existing level-data file makes the
        // creation fail.
        fs::remove_all(dir);
        fs::create_directories(dir);
        const std::string img = dir + "/img.raw";
        XString err;
        {
            // The writing dataset ends with this block, before the file is attached to the other
            // one.
            XRSFile ds;
            for (int i = 0; i < 3; ++i)
                ds.AddBand(new TypedRawBand(k.cols, k.rows, k.type, k.tile, i));
            ASSERT_TRUE(ds.CreateLevelData(img.c_str(), 3, &err, nullptr)) << err.c_str();
        }
        XRSFile ds;
        std::vector<TypedRawBand*> bands;
        for (int i = 0; i < 3; ++i) {
            bands.push_back(new TypedRawBand(k.cols, k.rows, k.type, k.tile, i));
            ds.AddBand(bands.back());
        }
        // Mode 0 only attaches what is there and creates nothing, so this succeeds only if the
        // file written above can be read.
        ASSERT_TRUE(ds.AttachLevelData(img.c_str(), 0, &err, nullptr)) << err.c_str();
        const int32_t w = k.cols >> 1, h = k.rows >> 1;
        for (int i = 0; i < 3; ++i) {
            const std::string band = what + ", band " + std::to_string(i);
            XGrid l0;
            ASSERT_TRUE(bands[size_t(i)]->ReadSubset(&l0, 0, 0, k.cols - 1, 0, k.rows - 1));
            const auto half = Reference("writer", Values(l0),
                                        Arg("SCOLS", k.cols) + Arg("SROWS", k.rows) + Arg("TYPE", k.type));
            ASSERT_TRUE(half.has_value()) << band;
            XGrid l1, l2;
            ASSERT_TRUE(bands[size_t(i)]->ReadSubset(&l1, 1, 0, k.cols - 1, 0, k.rows - 1)) << band;
            ExpectGridEquals(l1, *half, h, w, 0, band + ", level 1");

            // Starts from the script's half-size image and not from l1, so level 2 is judged
            // independently of what the band returned for level 1.
            const auto quarter = Reference("mean2", *half, Arg("ROWS", h) + Arg("COLS", w) + Arg("TYPE", k.type));
            ASSERT_TRUE(quarter.has_value()) << band;
            ASSERT_TRUE(bands[size_t(i)]->ReadSubset(&l2, 2, 0, k.cols - 1, 0, k.rows - 1)) << band;
            ExpectGridEquals(l2, *quarter, h / 2, w / 2, k.tol2, band + ", level 2");

            // The header's statistics are numpy's of the half-size image
            // (six decimals in the header).
            const std::vector<uint8_t> bytes = TypedBytes(*half, k.type);
            NumpyStats np;
            ASSERT_TRUE(RunNumpy(bytes.data(), bytes.size(), k.type, NAN_REAL64, np)) << band;
            // The count equals the full half-size image, which shows that no cell was left out as
            // no data.
            EXPECT_EQ(np.n, uint64_t(w) * uint64_t(h));
            double mn, mx, mean, sd;
            bands[size_t(i)]->GetStatistics(mn, mx, mean, sd);
            ExpectRel(mn, np.mn, 1e-6, (band + " min").c_str());
            ExpectRel(mx, np.mx, 1e-6, (band + " max").c_str());
            ExpectRel(mean, np.mean, 1e-6, (band + " mean").c_str());
            ExpectRel(sd, np.sd, 1e-6, (band + " standard deviation").c_str());
            if (k.type == UINT08) {
                for (int b = 0; b < 256; ++b)
                    ASSERT_EQ(bands[size_t(i)]->GetHistogram()[b], np.bins[size_t(b)]) << band << " bin " << b;
            }
        }
    }
}

std::string ReadAll(const std::string& p)
{
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Points the trace log at a file, asks a question nobody can answer and reads the log back. The
// global object is torn down twice: once so the new path is picked up, once so the file is closed
// before it is read.
TEST(LevelDataLog, UnansweredQuestionIsLogged)
{
    const std::string dir = TempDir() + "/ldlog";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string log = dir + "/trace.log";
    ASSERT_NE(Xfn::GetGlobal(), nullptr);
    // Kept as a copy, because the global object it belongs to is torn down below and the rebuilt
    // one has to be given the path again.
    const XString module = Xfn::GetGlobal()->m_strModulePath;
    ::setenv("XTRACESINK_LOG", log.c_str(), 1);
    Xfn::Uninitialize();  // the next record loads the log writer afresh, writing to that file
    ASSERT_NE(Xfn::GetGlobal(), nullptr);
    Xfn::GetGlobal()->m_strModulePath = module;
    Xfn::GetGlobal()->m_pfnConfirm = nullptr;
    {
        XRSFile ds;
        ds.AddBand(new TypedRawBand(600, 600, UINT08, 64, 0));
        XString err;
        // Mode 2 asks before creating. Without a hook the answer counts as No, so the call fails
        // and no file appears.
        EXPECT_FALSE(ds.AttachLevelData((dir + "/img.raw").c_str(), 2, &err, nullptr));
    }
    Xfn::Uninitialize();  // closes the file
    ::unsetenv("XTRACESINK_LOG");
    // Sets up the global object again for the tests that run later in the same process.
    ASSERT_NE(Xfn::GetGlobal(), nullptr);
    Xfn::GetGlobal()->m_strModulePath = module;
    EXPECT_FALSE(fs::exists(dir + "/img.xld"));
    const std::string text = ReadAll(log);
    std::vector<std::string> lines;
    std::istringstream in(text);
    // Other records may be in the same log, so only the lines that mention the function are kept.
    for (std::string line; std::getline(in, line);)
        if (line.find("AttachLevelData") != std::string::npos)
            lines.push_back(line);
    ASSERT_EQ(lines.size(), 1u) << text;
    // time, level 1, source:line, function, message
    std::vector<std::string> fields;
    std::istringstream f(lines[0]);
    for (std::string field; std::getline(f, field, '\t');)
        fields.push_back(field);
    ASSERT_EQ(fields.size(), 5u) << lines[0];
    EXPECT_EQ(fields[1], "1");
    // Searching backwards from position 0 is a prefix test, so the line number after the colon may
    // change without breaking the test.
    EXPECT_EQ(fields[2].rfind("raster/XRSFileLevelData.cpp:", 0), 0u) << fields[2];
    EXPECT_EQ(fields[3], "XRSFile::AttachLevelData");
    EXPECT_EQ(fields[4], "no confirm hook installed: level data not created");
}

}  // namespace
}  // namespace Veltrane::QOV::RS
