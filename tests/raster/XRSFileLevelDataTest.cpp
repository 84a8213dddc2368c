// The level-data file: names, creation in every mode, its layout, attach with
// level reads, refusals of bad files, the confirm hook and stops.

#include "RasterTestSupport.h"

#include "foundation/XFile.h"
#include "foundation/XGlobal.h"
#include "foundation/XThread.h"
#include "raster/XDMBandDerived.h"
#include "raster/XDMBandEPOT.h"
#include "raster/XRSFile.h"
#include "rastergrid/XGrid.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <memory>
#include <thread>
#include <string>
#include <vector>

namespace Veltrane::QOV::RS {
namespace {

using namespace RasterTest;
namespace fs = std::filesystem;

/// A raw band over values held in memory (level 0 only).
class RawBand : public XDMBandDRIO {
public:
    // The values are whole numbers from 0 to 250, so they fit 8 bits without loss. Column 2, row 3
    // with seed 1 holds 14 + 9 + 11 + 6 = 40. The seed makes the bands of a dataset differ, while
    // equal arguments give equal pixels.
    RawBand(int32_t columns, int32_t rows, int32_t type, int32_t tile, int seed)
        : m_values(size_t(columns) * size_t(rows))
    {
        SetSize(columns, rows);
        SetDataType(type);
        SetTileSize(tile, tile);
        SetNoGeoreference(true);
        for (int32_t r = 0; r < rows; ++r)
            for (int32_t c = 0; c < columns; ++c)
                m_values[size_t(r) * size_t(columns) + size_t(c)] = double((c * 7 + r * 3 + seed * 11 + (c * r) % 13) % 251);
    }
    // Gives the tests the pixel as stored, without going through any of the read methods they
    // check.
    double At(int32_t c, int32_t r) const { return m_values[size_t(r) * size_t(m_nColumns) + size_t(c)]; }
    bool ReadLevel0Subset(XGrid* pOut, int32_t x0, int32_t x1, int32_t y0, int32_t y1) override
    {
        if (!pOut || !pOut->Alloc(y1 - y0 + 1, x1 - x0 + 1, m_nDataType))
            return false;
        for (int32_t r = y0; r <= y1; ++r)
            for (int32_t c = x0; c <= x1; ++c)
                pOut->SetValue(r - y0, c - x0, At(c, r));
        return true;
    }

private:
    std::vector<double> m_values;
};

// Serves only as the progress receiver of CreateLevelData: it asks for the stop from inside its
// m_nAfter-th report, so the stop comes at a repeatable point of the work. Nothing starts it as a
// thread here, hence the empty Process.
class Stopper : public XThread {
public:
    explicit Stopper(int after) : m_nAfter(after) {}
    void Process() override {}
    void OnMessagePercent(int) override
    {
        if (++m_nCalls >= m_nAfter)
            Stop();
    }
    int m_nCalls = 0;

private:
    int m_nAfter;
};

// Keeps typed pointers beside the dataset, so that tests can reach At and the level band. The
// index of a band is its seed, so two datasets built with the same arguments hold the same pixels;
// one can write a file and the other attach it.
struct Dataset {
    XRSFile ds;
    std::vector<RawBand*> bands;
    Dataset(int n, int32_t columns, int32_t rows, int32_t type = 1, int32_t tile = 64)
    {
        for (int i = 0; i < n; ++i) {
            auto* b = new RawBand(columns, rows, type, tile, i);
            bands.push_back(b);
            ds.AddBand(b);
        }
    }
};

// Starts from an empty folder, which the checks for leftover files depend on, as does creation
// itself, since it refuses an existing target.
std::string Dir(const char* name)
{
    const std::string d = TempDir() + "/xld-" + name;
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

std::vector<char> Slurp(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Bytes 4 to 11, right behind the four-byte mark, hold the position of the XML header as a native
// 64-bit integer. The position is not aligned for that type, hence memcpy. The caller must pass at
// least 12 bytes.
int64_t HeaderOffset(const std::vector<char>& bytes)
{
    int64_t h = 0;
    std::memcpy(&h, bytes.data() + 4, 8);
    return h;
}

// An extension that already reads xld in any case is kept as written, and another one is replaced.
// A dot in a folder name does not count: d/v1.2/img gets the ending appended. An empty name stays
// empty.
TEST(LevelDataNames, Table)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"img.XLD", "img.XLD"},       {"d/img.xLd", "d/img.xLd"},   {"img.tif", "img.xld"},
        {"img", "img.xld"},           {"d/v1.2/img", "d/v1.2/img.xld"}, {"d/v1.2/img.tif", "d/v1.2/img.xld"},
        {"TRNQ://x", "TRNQ://x.xld"}, {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::string(XRSFile::GetLevelDataPath(c.in).c_str()), c.out) << c.in;
}

// Checks the layout on the raw bytes first: 12 bytes of head, one store per band back to back,
// then the XML header to the end of the file. A second dataset then attaches the file, and its
// levels and statistics are compared with the pixels.
TEST(LevelData, ModeThreeThreeBandsLayoutAndLevels)
{
    const std::string d = Dir("m3");
    Dataset a(3, 600, 520, 1, 64);
    XString err;
    const std::string img = d + "/img.raw";
    ASSERT_TRUE(a.ds.CreateLevelData(img.c_str(), 3, &err, nullptr)) << err.c_str();
    EXPECT_FALSE(fs::exists(img + "_tmp"));
    const std::vector<char> bytes = Slurp(d + "/img.xld");
    ASSERT_GT(bytes.size(), 12u);
    EXPECT_EQ(std::memcmp(bytes.data(), "XLD.", 4), 0);
    const int64_t H = HeaderOffset(bytes);
    // A header beyond byte 12 means that level stores lie between the head and the header. Both
    // limits are asserted because the text is cut out of the bytes at this position.
    ASSERT_GT(H, 12);
    ASSERT_LT(size_t(H), bytes.size());
    const std::string text(bytes.begin() + H, bytes.end());
    tinyxml2::XMLDocument doc;
    ASSERT_EQ(doc.Parse(text.c_str(), text.size()), tinyxml2::XML_SUCCESS);
    EXPECT_NE(doc.FirstChildElement("TMR_XDM"), nullptr);
    {
        // A second, independent parser looks at the same header; the test needs the xmllint
        // command on the path.
        const std::string hp = d + "/header.xml";
        std::ofstream(hp) << text;
        EXPECT_EQ(std::system(("xmllint --noout " + hp).c_str()), 0);
    }

    Dataset b(3, 600, 520, 1, 64);
    ASSERT_TRUE(b.ds.AttachLevelData(img.c_str(), 0, &err, nullptr)) << err.c_str();
    const int32_t w = 300, h = 260;
    // The first store begins behind the mark of four bytes and the header position of eight. Each
    // band then moves the expected start on by the size of its own store.
    int64_t expect = 12;
    for (int i = 0; i < 3; ++i) {
        XDMBandXLD* x = b.bands[size_t(i)]->GetLevelBand();
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(x->GetFile() != nullptr, true);
        EXPECT_EQ(x->GetLevelOffset(), expect) << "store " << i;
        expect += x->GetLevelDataSize(600, 520, 1);
        // Level 1 is the stored half-size image, level 2 its 2 x 2 mean.
        XGrid l1, l2;
        ASSERT_TRUE(b.bands[size_t(i)]->ReadSubset(&l1, 1, 0, 599, 0, 519));
        ASSERT_EQ(l1.GetCSize(), w);
        ASSERT_EQ(l1.GetRSize(), h);
        // The limits start outside the range 0 to 250 of the pixels, so the first cell replaces
        // both.
        double sum = 0, sq = 0, mn = 1e9, mx = -1e9;
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) {
                double v;
                l1.GetValue(r, c, v);
                // Bilinear samples of the half-size grid lie between the
                // source values around (2c, 2r).
                const RawBand& s = *b.bands[size_t(i)];
                double lo = 1e9, hi = -1e9;
                // The neighbourhood is clamped at the edges: column 10 looks at source columns 19
                // to 22, column 0 at 0 to 2 and column 299 at 597 to 599.
                for (int yy = std::max(2 * r - 1, 0); yy <= std::min(2 * r + 2, 519); ++yy)
                    for (int xx = std::max(2 * c - 1, 0); xx <= std::min(2 * c + 2, 599); ++xx)
                        lo = std::min(lo, s.At(xx, yy)), hi = std::max(hi, s.At(xx, yy));
                // The source values are whole, so floor and ceil leave the bounds as they are, and
                // a sample between them stays inside after rounding to the integer type.
                EXPECT_GE(v, std::floor(lo)) << r << "," << c;
                EXPECT_LE(v, std::ceil(hi)) << r << "," << c;
                sum += v, sq += v * v, mn = std::min(mn, v), mx = std::max(mx, v);
            }
        double smin, smax, smean, ssd;
        b.bands[size_t(i)]->GetStatistics(smin, smax, smean, ssd);
        const double n = double(w) * h, mean = sum / n;
        EXPECT_NEAR(smean, mean, 1e-6); // the header's six decimals
        // The deviation in the header divides by n - 1, not by n. The sum of squares about the
        // mean is taken from the running sums as sq - n * mean * mean.
        EXPECT_NEAR(ssd, std::sqrt((sq - n * mean * mean) / (n - 1)), 1e-6);
        // Minimum and maximum are whole numbers here, so six decimals keep them exactly and no
        // tolerance is needed.
        EXPECT_EQ(smin, mn);
        EXPECT_EQ(smax, mx);
        ASSERT_TRUE(b.bands[size_t(i)]->ReadSubset(&l2, 2, 0, 599, 0, 519));
        ASSERT_EQ(l2.GetCSize(), w / 2);
        ASSERT_EQ(l2.GetRSize(), h / 2);
        for (int r = 0; r < h / 2; ++r)
            for (int c = 0; c < w / 2; ++c) {
                double v, p, q, s, t;
                l2.GetValue(r, c, v);
                l1.GetValue(2 * r, 2 * c, p), l1.GetValue(2 * r, 2 * c + 1, q);
                l1.GetValue(2 * r + 1, 2 * c, s), l1.GetValue(2 * r + 1, 2 * c + 1, t);
                // The stored mean is a whole number, so a full unit of room accepts it whichever
                // way the fraction is rounded. The numpy comparison in the other test is the exact
                // one.
                EXPECT_NEAR(v, (p + q + s + t) / 4, 1.0) << r << "," << c;
            }
        XGrid l0;
        EXPECT_FALSE(x->ReadSubset(&l0, 0, 0, 9, 0, 9)) << "level 0 belongs to the source";
    }
    // The header follows directly on the last store, without a gap.
    EXPECT_EQ(expect, H);
}

// A 300 x 300 band with tiles of 256 gets no level store, so the header follows the 12 bytes of
// the head at once. A level band is still attached, to carry the statistics.
TEST(LevelData, SmallBandIsStatisticsOnly)
{
    const std::string d = Dir("small");
    Dataset a(1, 300, 300, 1, 256);
    XString err;
    const std::string img = d + "/img.tif";
    // No file exists yet, so in mode 3 this one call both creates and attaches it, without asking.
    ASSERT_TRUE(a.ds.AttachLevelData(img.c_str(), 3, &err, nullptr)) << err.c_str();
    const std::vector<char> bytes = Slurp(d + "/img.xld");
    ASSERT_GE(bytes.size(), 12u);
    EXPECT_EQ(HeaderOffset(bytes), 12);
    ASSERT_NE(a.bands[0]->GetLevelBand(), nullptr);
    EXPECT_EQ(a.bands[0]->GetLevelBand()->GetFile(), nullptr);
    double mn, mx, mean, sd;
    a.bands[0]->GetStatistics(mn, mx, mean, sd);
    double sum = 0;
    // The expected mean runs over all 90000 source pixels. With no half-size image stored, the
    // statistics come from the source itself, unlike those of the larger bands.
    for (int r = 0; r < 300; ++r)
        for (int c = 0; c < 300; ++c)
            sum += a.bands[0]->At(c, r);
    EXPECT_NEAR(mean, sum / 90000.0, 1e-6);
}

// Mode 0 neither creates nor asks, and mode 2 creates only after the confirm hook has said yes.
// The steps share one folder, so the order matters: the refusals come first, while no file may
// exist.
TEST(LevelData, ModesZeroAndTwo)
{
    const std::string d = Dir("modes");
    Dataset a(1, 600, 600, 1, 64);
    XString err;
    const std::string img = d + "/img";
    EXPECT_FALSE(a.ds.CreateLevelData(img.c_str(), 0, &err, nullptr));
    EXPECT_FALSE(a.ds.AttachLevelData(img.c_str(), 0, &err, nullptr));
    EXPECT_FALSE(fs::exists(d + "/img.xld"));

    tagQOVGlobal* g = Xfn::GetGlobal();
    ASSERT_NE(g, nullptr);
    g->m_pfnConfirm = nullptr;
    EXPECT_FALSE(a.ds.AttachLevelData(img.c_str(), 2, &err, nullptr)) << "no hook answers No";
    EXPECT_FALSE(fs::exists(d + "/img.xld"));
    // The hook is a plain function pointer, so the lambda cannot capture anything; a static local
    // can be used without a capture. It is reset below because a repeated run in the same process
    // would find the old count.
    static int asked = 0;
    asked = 0;
    // Says yes only when both texts match, so the success of the call also proves the wording and
    // the order of question and caption.
    g->m_pfnConfirm = [](XString text, XString caption) {
        ++asked;
        return std::string(text.c_str()) == "Do you want to create level data?" &&
               std::string(caption.c_str()) == "Create Level Data[XLD]";
    };
    EXPECT_TRUE(a.ds.AttachLevelData(img.c_str(), 2, &err, nullptr)) << err.c_str();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(fs::exists(d + "/img.xld"));
    // The global object outlives this test, and later tests expect to find no hook.
    g->m_pfnConfirm = nullptr;
}

TEST(LevelData, StopLeavesNothing)
{
    const std::string d = Dir("stop");
    Dataset a(2, 600, 600, 1, 64);
    // Stops at the first and at the second report. Both rounds use the same folder, so a file left
    // by the first would also show in the second.
    for (int after : {1, 2}) {
        Stopper stop(after);
        XString err;
        EXPECT_FALSE(a.ds.CreateLevelData((d + "/img.raw").c_str(), 3, &err, &stop));
        EXPECT_TRUE(fs::is_empty(d)) << after;
    }
}

// The target and the usual temporary name are both taken beforehand. An existing target is refused
// with a message and both files keep their content. Once the target is gone, creation has to
// succeed without touching the occupied temporary name.
TEST(LevelData, ExistingTargetAndHeldTemporary)
{
    const std::string d = Dir("exist");
    Dataset a(1, 600, 600, 1, 64);
    XString err;
    const std::string img = d + "/img.raw";
    std::ofstream(d + "/img.xld") << "keep";
    std::ofstream(img + "_tmp") << "held";
    EXPECT_FALSE(a.ds.CreateLevelData(img.c_str(), 3, &err, nullptr));
    EXPECT_FALSE(err.IsEmpty());
    EXPECT_EQ(std::string(Slurp(d + "/img.xld").data(), 4), "keep");
    EXPECT_EQ(std::string(Slurp(img + "_tmp").data(), 4), "held");
    // The two files placed by the test are all that may be in the folder after the refusal.
    size_t n = 0;
    for (auto& e : fs::directory_iterator(d))
        (void)e, ++n;
    EXPECT_EQ(n, 2u) << "no temporary file left";
    fs::remove(d + "/img.xld");
    EXPECT_TRUE(a.ds.CreateLevelData(img.c_str(), 3, &err, nullptr)) << err.c_str();
    EXPECT_EQ(std::string(Slurp(img + "_tmp").data(), 4), "held");
}

// Each bad file is the good one with a single fault, and each is refused. The good file is
// attached last, which shows that the refusals come from the faults and not from the set-up.
TEST(LevelData, BadFilesRefused)
{
    const std::string d = Dir("bad");
    Dataset good(1, 600, 600, 1, 64);
    XString err;
    ASSERT_TRUE(good.ds.CreateLevelData((d + "/good.raw").c_str(), 1, &err, nullptr));
    const std::vector<char> ok = Slurp(d + "/good.xld");
    const int64_t H = HeaderOffset(ok);
    // Copies the good file and replaces only the header position, leaving mark, stores and XML as
    // they were.
    auto withH = [&](int64_t h) {
        std::vector<char> v = ok;
        std::memcpy(v.data() + 4, &h, 8);
        return v;
    };
    // The short file ends in the middle of the header position, which needs 12 bytes. Position 11
    // points into the head itself, one more than the size lies past the end, the cut file keeps
    // half of its XML, and the last one has plain text where the XML should be.
    const struct {
        const char* name;
        std::vector<char> bytes;
    } cases[] = {
        {"magic", [&] { auto v = ok; v[0] = 'Y'; return v; }()},
        {"eight", std::vector<char>(ok.begin(), ok.begin() + 8)},
        {"minus", withH(-1)},
        {"eleven", withH(11)},
        {"past", withH(int64_t(ok.size()) + 1)},
        {"cut", std::vector<char>(ok.begin(), ok.begin() + H + (int64_t(ok.size()) - H) / 2)},
        {"notxml", [&] { auto v = std::vector<char>(ok.begin(), ok.begin() + H); for (char c : std::string("not xml at all")) v.push_back(c); return v; }()},
    };
    for (const auto& c : cases) {
        // The name already ends in xld, so it is used as it stands and no other file is looked up.
        const std::string p = d + "/" + c.name + ".xld";
        std::ofstream(p, std::ios::binary).write(c.bytes.data(), std::streamsize(c.bytes.size()));
        // A fresh dataset for each file, so nothing attached or refused earlier can influence the
        // result.
        Dataset b(1, 600, 600, 1, 64);
        EXPECT_FALSE(b.ds.AttachLevelData(p.c_str(), 0, &err, nullptr)) << c.name;
    }
    Dataset b(1, 600, 600, 1, 64);
    EXPECT_TRUE(b.ds.AttachLevelData((d + "/good.raw").c_str(), 0, &err, nullptr));
}

TEST(DerivedBands, LevelBandSizesAndRefusals)
{
    XDMBandXLD x;
    // Halving rounds down: 1001 becomes 500, and 500 * 500 pixels of two bytes make 500000.
    EXPECT_EQ(x.GetLevelDataSize(1001, 1001, 3), 500000) << "half-size raw bytes without a store";
    RawBand small(300, 300, 1, 256, 0);
    EXPECT_FALSE(x.Attach(&small, 300, 300, 1, 256, 256)) << "no file";
    XGrid g;
    EXPECT_FALSE(x.ReadSubset(&g, 1, 0, 0, 0, 0));
    XDMBandResize r;
    EXPECT_FALSE(r.SetOutputSize(-1, 5, 5, 5));
    r.SetSource(&small);
    // A zero pixel size is refused, and the window checked below still ends at 299 on both axes,
    // the full extent of the source.
    EXPECT_FALSE(r.SetWindowPixelSize(0, 10, 0, 10, 0.0, 1.0));
    int32_t x0, x1, y0, y1;
    r.GetWindow(x0, x1, y0, y1);
    EXPECT_EQ(x1, 299);
    EXPECT_EQ(y1, 299);
}

}  // namespace
}  // namespace Veltrane::QOV::RS

namespace Veltrane::QOV::RS {
namespace {

// Checks the bilinear halving directly on the resized band, without a level-data file. Only 200 of
// the 260 output rows are read, so the result must have the size of the requested strip and not of
// the whole output.
TEST(DerivedBands, ResizeHalvesBetweenNeighbours)
{
    RawBand s(600, 520, 1, 64, 1);
    XDMBandResize r;
    r.SetSource(&s);
    r.SetMethod(1);
    ASSERT_TRUE(r.SetOutputSize(599, 519, 300, 260));
    XGrid g;
    ASSERT_TRUE(r.ReadSubset(&g, 0, 0, 299, 0, 199));
    ASSERT_EQ(g.GetCSize(), 300);
    ASSERT_EQ(g.GetRSize(), 200);
    // Counts the bad cells and prints the first five only, since a general error would otherwise
    // report up to 60000 cells.
    int bad = 0;
    for (int rr = 0; rr < 200; ++rr)
        for (int c = 0; c < 300; ++c) {
            double v, lo = 1e9, hi = -1e9;
            g.GetValue(rr, c, v);
            for (int yy = std::max(2 * rr - 1, 0); yy <= std::min(2 * rr + 2, 519); ++yy)
                for (int xx = std::max(2 * c - 1, 0); xx <= std::min(2 * c + 2, 599); ++xx)
                    lo = std::min(lo, s.At(xx, yy)), hi = std::max(hi, s.At(xx, yy));
            if (v < std::floor(lo) || v > std::ceil(hi)) {
                if (bad++ < 5)
                    ADD_FAILURE() << rr << "," << c << ": " << v << " not in " << lo << ".." << hi;
            }
        }
    EXPECT_EQ(bad, 0);
}

}  // namespace
}  // namespace Veltrane::QOV::RS

namespace Veltrane::QOV::RS {
namespace {

// Writes the fuzz target's seeds when QOV_XLD_SEEDS names a folder.
TEST(LevelData, FuzzSeeds)
{
    // Skipped in ordinary runs. The folder must not hold seeds from an earlier run, because
    // creation refuses an existing target.
    const char* out = std::getenv("QOV_XLD_SEEDS");
    if (!out)
        GTEST_SKIP() << "QOV_XLD_SEEDS not set";
    // One seed for each of the two modes. The mode is part of the name, so the second file does
    // not meet the first as an existing target.
    for (int mode : {1, 3}) {
        Dataset a(2, 200, 200, 1, 32);
        XString err;
        const std::string img = std::string(out) + "/seed" + std::to_string(mode) + ".raw";
        ASSERT_TRUE(a.ds.CreateLevelData(img.c_str(), mode, &err, nullptr)) << err.c_str();
    }
}

}  // namespace
}  // namespace Veltrane::QOV::RS

namespace Veltrane::QOV::RS {
namespace {

/// A complex source: pixel (c, r) holds (c - 1, r) scaled, (3, 4) at (4, 4).
class ComplexSource : public XDMBand {
public:
    explicit ComplexSource(int32_t type)
    {
        SetSize(8, 6);
        SetDataType(type);
        SetNoGeoreference(true);
    }
    // Shared by the reads and the tests, so expected values come from the same formula. Three
    // pixels matter most: (0, 0) is -1 with phase pi, (1, 0) is zero and has no finite logarithm,
    // and (4, 4) is 3 + 4i with amplitude 5.
    static void Value(int32_t c, int32_t r, double& re, double& im)
    {
        re = c - 1.0, im = r;
        if (c == 4 && r == 4)
            re = 3, im = 4;
    }
    bool ReadLevel0Subset(XGrid* pOut, int32_t x0, int32_t x1, int32_t y0, int32_t y1) override
    {
        if (!pOut->Alloc(y1 - y0 + 1, x1 - x0 + 1, m_nDataType))
            return false;
        for (int32_t r = y0; r <= y1; ++r)
            for (int32_t c = x0; c <= x1; ++c) {
                double re, im;
                Value(c, r, re, im);
                pOut->SetValue(r - y0, c - x0, re, im, 0, 0);
            }
        return true;
    }
};

// Modes 1 to 3 turn a complex source into the plain type of its parts, 20 into 10 for example, and
// mode 1 leaves the plain type 3 alone. Modes 4 and 5 give type 9 for the sources listed, and
// modes 0 and 7 keep the source's type.
TEST(DerivedBands, ComplexTypeTable)
{
    const struct {
        int32_t mode, source, type;
    } cases[] = {
        {1, 11, 1}, {2, 12, 2}, {1, 19, 9}, {1, 20, 10}, {1, 3, 3}, {3, 20, 10}, {3, 19, 9},
        {4, 11, 9}, {5, 1, 9},  {0, 19, 19}, {7, 12, 12},
    };
    for (const auto& c : cases) {
        XDMBandComplex b;
        b.SetMode(c.mode);
        b.SetSource(new ComplexSource(c.source));
        EXPECT_EQ(b.GetDataType(), c.type) << c.mode << " " << c.source;
    }
}

TEST(DerivedBands, ComplexModesAndReferences)
{
    EXPECT_DOUBLE_EQ(ComplexPhase(-1, 0), M_PI);
    auto* src = new ComplexSource(20);
    auto view = std::make_unique<XDMBandComplex>();
    view->SetSource(src);
    auto copy = std::make_unique<XDMBandComplex>();
    copy->CopyFrom(*view);
    view.reset();  // the copy keeps the source alive
    // One band goes through all five modes, so a new mode has to take effect on the next read
    // without setting the source again.
    for (int mode = 1; mode <= 5; ++mode) {
        copy->SetMode(mode);
        XGrid g;
        ASSERT_TRUE(copy->ReadSubset(&g, 0, 0, 7, 0, 5));
        for (int r = 0; r < 6; ++r)
            for (int c = 0; c < 8; ++c) {
                double re, im, v;
                ComplexSource::Value(c, r, re, im);
                g.GetValue(r, c, v);
                const double amp = std::hypot(re, im);
                // The modes in order are real part, imaginary part, amplitude, phase in radians
                // and amplitude in decibels.
                const double want = mode == 1 ? re : mode == 2 ? im : mode == 3 ? amp
                                  : mode == 4 ? std::atan2(im, re) : 20 * std::log10(amp);
                // Pixel (1, 0) has amplitude 0, so mode 5 expects minus infinity there. The band
                // may return an infinity or a very large negative number; a difference of
                // infinities would be NaN and fail EXPECT_NEAR.
                if (std::isinf(want))
                    EXPECT_TRUE(std::isinf(v) || v <= -1e300);
                else
                    EXPECT_NEAR(v, want, 1e-12) << mode << " " << r << "," << c;
            }
    }
    copy->SetMode(5);
    XGrid g;
    ASSERT_TRUE(copy->ReadSubset(&g, 0, 4, 4, 4, 4));
    double v;
    g.GetValue(0, 0, v);
    // Pixel (4, 4) has amplitude 5, and 20 * log10(5) is 13.979.
    EXPECT_NEAR(v, 13.979, 5e-4);
    copy->SetMode(4);
    ASSERT_TRUE(copy->ReadSubset(&g, 0, 0, 0, 0, 0));
    g.GetValue(0, 0, v);
    // Pixel (0, 0) is -1 + 0i, on the negative real axis, where atan2 gives plus pi.
    EXPECT_DOUBLE_EQ(v, M_PI);
}

}  // namespace
}  // namespace Veltrane::QOV::RS

namespace Veltrane::QOV::RS {
namespace {

/// Every value the no-data marker, or a single counted value.
class MarkerBand : public XDMBandDRIO {
public:
    explicit MarkerBand(bool one)
        : m_one(one)
    {
        SetSize(600, 600);
        SetDataType(10);
        SetTileSize(64, 64);
        SetNoGeoreference(true);
    }
    bool ReadLevel0Subset(XGrid* pOut, int32_t x0, int32_t x1, int32_t y0, int32_t y1) override
    {
        if (!pOut->Alloc(y1 - y0 + 1, x1 - x0 + 1, m_nDataType))
            return false;
        pOut->Fill(NAN_REAL64, 0, 0, 0);
        return true;
    }
    bool m_one;
};

// Creation has to succeed although there is nothing to count, and the attached band must report
// mean and deviation as unset rather than as 0.
TEST(LevelData, NoCountedValueLeavesStatisticsUnset)
{
    const std::string d = TempDir() + "/xld-marker";
    fs::remove_all(d);
    fs::create_directories(d);
    XRSFile ds;
    ds.AddBand(new MarkerBand(false));
    XString err;
    ASSERT_TRUE(ds.CreateLevelData((d + "/m.raw").c_str(), 3, &err, nullptr)) << err.c_str();
    XRSFile back;
    back.AddBand(new MarkerBand(false));
    ASSERT_TRUE(back.AttachLevelData((d + "/m.raw").c_str(), 0, &err, nullptr));
    double mn, mx, mean, sd;
    back.GetBand(0)->GetStatistics(mn, mx, mean, sd);
    // Unset may come back as the marker value or as a NaN, and both are accepted.
    EXPECT_TRUE(mean >= NAN_REAL64 || std::isnan(mean)) << mean;
    EXPECT_TRUE(sd >= NAN_REAL64 || std::isnan(sd)) << sd;
}

}  // namespace
}  // namespace Veltrane::QOV::RS

namespace Veltrane::QOV::RS {
namespace {

// The work is held inside its second report until the stop request is visible. The stop from the
// other thread therefore falls in the middle of the creation however the threads are scheduled.
class Watched : public XThread {
public:
    void Process() override {}
    // The second report waits until the other thread has asked to stop.
    void OnMessagePercent(int) override
    {
        if (++reports == 2)
            while (!IsStopRequested())
                std::this_thread::yield();
    }
    // Written by the thread that creates the file and read by the one that stops it, hence atomic.
    std::atomic<int> reports{0};
};

TEST(LevelData, StopFromAnotherThreadLeavesNothing)
{
    const std::string d = TempDir() + "/xld-stopthread";
    fs::remove_all(d);
    fs::create_directories(d);
    Dataset a(3, 1200, 1200, 1, 64);
    Watched w;
    // Waits for the second report before stopping, while that report waits for the stop. The
    // creation has to make at least two reports, or this loop would not end.
    std::thread stopper([&] {
        while (w.reports.load() < 2)
            std::this_thread::yield();
        w.Stop();
    });
    XString err;
    const bool ok = a.ds.CreateLevelData((d + "/img.raw").c_str(), 3, &err, &w);
    // Joined before the checks, and before w, which the thread refers to, goes out of scope.
    stopper.join();
    EXPECT_FALSE(ok);
    EXPECT_TRUE(fs::is_empty(d));
}

}  // namespace
}  // namespace Veltrane::QOV::RS

namespace Veltrane::QOV::RS {
namespace {

/// A raw band of any plain type with values spread over much of its range,
/// georeferenced or not.
class SpreadBand : public XDMBandDRIO {
public:
    SpreadBand(int32_t columns, int32_t rows, int32_t type, int32_t tile, bool georef, int seed)
    {
        SetSize(columns, rows);
        SetDataType(type);
        SetTileSize(tile, tile);
        SetNoGeoreference(!georef);
        // These corner and pixel sizes have no exact binary form, so positions computed from them
        // are rounded, and both ways of building the levels have to round alike.
        if (georef) {
            SetUpperLeft(12.345678, 47.654321);
            SetPixelSize(0.000271, 0.000293);
        }
        m_grid.Alloc(rows, columns, type);
        // The generator below only shifts and combines its own state, so a state of zero would
        // stay zero; the added 1 gives seed 0 a usable start.
        uint64_t x = uint64_t(seed) * 0x9E3779B97F4A7C15ull + 1;
        for (int32_t r = 0; r < rows; ++r)
            for (int32_t c = 0; c < columns; ++c) {
                x ^= x << 13, x ^= x >> 7, x ^= x << 17;
                const double ramp = double((c * 37 + r * 91) % 60000);
                // Each group of types gets its own range: 0 to 255, -128 to 127, fractions from
                // -5000 up for types 9 and above. The other odd types run from 0 to 64998, which
                // fits 16 bits unsigned; the even ones are moved down by 30000 so that negative
                // values occur.
                const double v = type == 1 ? double(x % 256) : type == 2 ? double(int(x % 256) - 128)
                                 : type >= 9 ? ramp / 3.0 - 5000 + double(x % 1000) / 7.0
                                             : ramp + double(x % 5000) - (type % 2 == 0 ? 30000 : 0);
                m_grid.SetValue(r, c, v);
            }
    }
    bool ReadLevel0Subset(XGrid* pOut, int32_t x0, int32_t x1, int32_t y0, int32_t y1) override
    {
        const int32_t px = Xfn::GetDataSize(m_nDataType), w = x1 - x0 + 1;
        if (!pOut || !pOut->Alloc(y1 - y0 + 1, w, m_nDataType))
            return false;
        // Copies whole rows of bytes, since the stored grid and the output have the same type and
        // nothing needs converting. The source row is m_nColumns pixels wide and the output row
        // only w.
        for (int32_t r = y0; r <= y1; ++r)
            std::memcpy(pOut->GetData() + size_t(r - y0) * size_t(w) * size_t(px),
                        m_grid.GetData() + (size_t(r) * size_t(m_nColumns) + size_t(x0)) * size_t(px),
                        size_t(w) * size_t(px));
        return true;
    }

private:
    XGrid m_grid;
};

/// The level store of a band as the strips written as windows and the levels
/// rebuilt tile by tile after make it: the store's bytes.
std::vector<uint8_t> TileRoadStore(XDMBand* band, int32_t bandType)
{
    // Works out the expected store in memory by a second way: bilinear half-size strips go in
    // first, and the coarser levels are built from them afterwards.
    const int32_t c0 = band->GetColumns(), r0 = band->GetRows(), w = c0 >> 1, h = r0 >> 1;
    const int32_t tw = band->GetTileWidth(), th = band->GetTileHeight();
    EPOT::XEPOT2D store;
    EXPECT_TRUE(store.Create(EPOT::XEPOT_CM_TIP, w, h, band->GetDataType(), tw, th,
                             EPOT::CalcLevelCount(w, h, tw, th)));
    // The bytes are taken from one buffer at the end, which this test expects of a store held in
    // memory.
    EXPECT_EQ(store.GetKind(), EPOT::XEPOT2D::KIND_MEMORY);
    XDMBandResize resize;
    resize.SetSource(band);
    resize.SetMethod(1);
    resize.SetOutputSize(c0 - 1, r0 - 1, w, h);
    // Strips of 200 rows, the last one shorter: a height of 450 gives 200, 200 and 50. They do not
    // line up with the tiles, so tiles are filled by more than one strip.
    for (int32_t y = 0; y < h; y += 200) {
        const int32_t y2 = std::min(y + 199, h - 1);
        XGrid strip;
        EXPECT_TRUE(resize.ReadSubset(&strip, 0, 0, w - 1, y, y2));
        EXPECT_TRUE(store.WriteWindow(strip.GetData(), 0, w - 1, y, y2, false));
    }
    // Runs once after the last strip, because a coarser level needs all the rows beneath it. Band
    // type 8 switches to the nearest-mean rule.
    EXPECT_TRUE(store.UpdatePyramid(-1, INT32_MAX, -1, INT32_MAX, bandType == 8, NAN_REAL64));
    // Copied out because the buffer belongs to the store, which ends with this function.
    return std::vector<uint8_t>(store.GetBuffer(), store.GetBuffer() + store.GetTotalSize());
}

// The level stores of a new level-data file hold, byte for byte, what the
// strips written tile by tile and the levels rebuilt after give: every plain
// type, sides that are no multiple of the tiles or of the strips, whole and
// fractional sample positions, and the nearest-mean rule of GIS bands.
TEST(LevelData, StoresMatchTheTileByTileRoad)
{
    struct Case {
        const char* label;
        int32_t columns, rows, type, tile, bandType;
        bool georef;
    };
    // The sizes mix even and uneven halves: 1024 x 512 halves to 512 x 256, whole multiples of the
    // 64 tile, while 333 x 901 halves to 166 x 450, which leaves partly filled tiles of 32.
    const Case cases[] = {
        {"u8 whole positions", 1024, 512, 1, 64, 0, false},
        {"u8 fractional", 600, 520, 1, 64, 0, false},
        {"s8 georeferenced", 333, 901, 2, 32, 0, true},
        {"u16 whole positions", 512, 1024, 3, 128, 0, false},
        {"u16 georeferenced", 777, 455, 3, 64, 0, true},
        {"s16", 410, 822, 4, 32, 0, false},
        {"u32", 300, 300, 5, 16, 0, true},
        {"s32", 256, 130, 6, 64, 0, false},
        {"real32", 350, 470, 9, 32, 0, true},
        {"real64", 210, 420, 10, 64, 0, false},
        {"u64 through the map", 130, 140, 7, 16, 0, false},
        {"GIS band, nearest means", 400, 300, 1, 32, 8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Emptied for each case, since all of them write the same file name.
        const std::string d = Dir("tile-road");
        XRSFile ds;
        std::vector<XDMBand*> bands;
        // Two bands with different seeds, so the second store is checked for its position as well,
        // and swapped stores would be noticed.
        for (int i = 0; i < 2; ++i) {
            auto* b = new SpreadBand(c.columns, c.rows, c.type, c.tile, c.georef, i + 1);
            b->SetBandType(c.bandType);
            bands.push_back(b);
            ds.AddBand(b);
        }
        XString err;
        ASSERT_TRUE(ds.CreateLevelData((d + "/img.raw").c_str(), 3, &err, nullptr)) << err.c_str();
        const std::vector<char> file = Slurp(d + "/img.xld");
        size_t offset = 12;
        for (XDMBand* b : bands) {
            const std::vector<uint8_t> want = TileRoadStore(b, c.bandType);
            // Asserted before the comparison, so memcmp cannot run past the end of a file that is
            // too short.
            ASSERT_LE(offset + want.size(), file.size());
            EXPECT_EQ(std::memcmp(file.data() + offset, want.data(), want.size()), 0) << "store at " << offset;
            offset += want.size();
        }
        // The header begins where the second store ends, so the file holds no bytes beyond those
        // compared before it.
        EXPECT_EQ(int64_t(offset), HeaderOffset(file));
    }
}

}  // namespace
}  // namespace Veltrane::QOV::RS
