// The raster dataset: its lists, summaries and metadata; the covariance of its
// bands against numpy.cov; and the saver's band-pixel writer into a TIP store
// (read back, statistics against numpy, GIS counts against np.bincount).

#include "raster/XRSFile.h"

#include "foundation/XFile.h"
#include "foundation/XThread.h"
#include "raster/XDMBandEPOT.h"
#include "raster/XROI.h"
#include "raster/XRSFileSaver.h"
#include "raster/XRSHeader.h"
#include "RasterTestSupport.h"
#include "Source/QOVtacchart/XXmlDocument.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace Veltrane::QOV::RS {
namespace {

using namespace RasterTest;

/// Records percents; asks to stop after a number of reports (-1: never).
class Probe : public XThread {
public:
    explicit Probe(int stopAfter = -1) : m_nStopAfter(stopAfter) {}
    // Empty because a Probe is handed to the code under test as a progress sink, and no test here
    // runs it as a thread of its own.
    void Process() override {}
    void OnMessagePercent(int n) override
    {
        percents.push_back(n);
        // The count is taken after the push, so Probe(1) records the first report and asks to stop
        // during that same call.
        if (m_nStopAfter >= 0 && int(percents.size()) >= m_nStopAfter)
            Stop();
    }
    std::vector<int> percents;

private:
    int m_nStopAfter;
};

/// A memory-held pyramid band of the pixels.
XDMBandEPOT* MakeBand(const std::vector<uint8_t>& px, int32_t w, int32_t h, int32_t type)
{
    // The 64 and the level count 0 used to lay out the bytes are repeated in OpenBuffer below;
    // change both together, or the band would read the bytes by another layout.
    const std::vector<uint8_t> bytes = RawStoreBytes(0, px, w, h, type, 64, 0);
    EXPECT_FALSE(bytes.empty());
    auto* b = new XDMBandEPOT;
    // The vector dies when this function returns while the band goes on reading, hence a heap
    // copy. The caller takes over the returned band, either in a unique_ptr or through AddBand.
    EXPECT_TRUE(b->OpenBuffer(NewCopy(bytes), int64_t(bytes.size()), w, h, type, 64, 64, 0, 0));
    return b;
}

/// Random values of a type (any of 1..10).
std::vector<uint8_t> Values(size_t n, int32_t type, uint32_t seed)
{
    // The raw output of mt19937 is fixed by the C++ standard, unlike that of the distribution
    // classes, so using rng() with % gives the same pixels on every platform for a given seed.
    std::mt19937 rng(seed);
    const int bpp = Xfn::GetDataSize(type);
    std::vector<uint8_t> out(n * size_t(bpp));
    for (size_t i = 0; i < n; ++i) {
        uint8_t* at = &out[i * size_t(bpp)];
        // A ramp from 0 to 488 that restarts every 977 values. It does not depend on the seed, so
        // bands of one size share it and their covariances stay well away from zero.
        const double base = double(i % 977) * 0.5;
        switch (type) {
        // Spans 40000 to 40000 + 9760 + 4999 = 54759, above 32767, so reading the pixels as signed
        // 16-bit would turn them negative and show up in the comparison.
        case 3: { const uint16_t v = uint16_t(40000 + base * 20 + rng() % 5000); std::memcpy(at, &v, 2); break; }
        // Stays negative, from -3000 up to -3000 + 488 + 1999 = -513, so reading the pixels as
        // unsigned would shift every value.
        case 4: { const int16_t v = int16_t(-3000 + base + int(rng() % 2000)); std::memcpy(at, &v, 2); break; }
        case 9: { const float v = float(1e4 + base * 3.25 + double(rng() % 1000) / 7.0); std::memcpy(at, &v, 4); break; }
        case 10: { const double v = 1e6 + base + double(rng() % 100000) / 3.0; std::memcpy(at, &v, 8); break; }
        default: { const uint8_t v = uint8_t(base + rng() % 40); std::memcpy(at, &v, 1); break; }
        }
    }
    return out;
}

/// np.cov(rows, ddof=1) of the bands' raw values, row-major.
bool NumpyCov(const std::vector<std::vector<uint8_t>>& bands, const std::vector<int32_t>& types, std::vector<double>& cov)
{
    // Callers wrap this function in ASSERT_TRUE, so a machine without numpy fails the test instead
    // of skipping it.
    if (!NumpyPython())
        return false;
    const std::string stem = QovTest::UniquePath("cov_").string();
    std::string args;
    for (size_t i = 0; i < bands.size(); ++i) {
        const std::string p = stem + "_" + std::to_string(i) + ".bin";
        // The stream is a temporary: it is closed at the end of this statement, which puts the
        // bytes on disk before Python opens the file.
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bands[i].data()),
                                                 std::streamsize(bands[i].size()));
        args += " " + p + " " + std::to_string(types[i]);
    }
    const std::string script = stem + ".py", out = stem + ".txt";
    // Arguments come in pairs of path and type code; a code that is not in kinds raises an error
    // and gives a nonzero exit status. np.cov of a single row returns a scalar, which atleast_2d
    // turns into 1x1, and repr prints enough digits to restore the exact double.
    std::ofstream(script) << R"PY(
import sys
import numpy as np
kinds = {1: np.uint8, 3: np.uint16, 4: np.int16, 9: np.float32, 10: np.float64}
a = sys.argv[1:]
rows = [np.fromfile(a[i], dtype=kinds[int(a[i + 1])]).astype(np.float64) for i in range(0, len(a), 2)]
c = np.atleast_2d(np.cov(np.vstack(rows), ddof=1))
print(" ".join(repr(float(v)) for v in c.ravel()))
)PY";
    const int rc = std::system((std::string(NumpyPython()) + " " + script + args + " > " + out).c_str());
    std::istringstream in([&] { std::ostringstream s; s << std::ifstream(out).rdbuf(); return s.str(); }());
    // Python prints a decimal point whatever the locale, so parsing must not follow the global
    // one.
    in.imbue(std::locale::classic());
    cov.assign(bands.size() * bands.size(), 0.0);
    for (double& v : cov)
        in >> v;
    // Needs both a clean exit and n * n parsed numbers: output that is short or empty sets the
    // stream's fail state and yields false.
    return rc == 0 && bool(in);
}

// ---------------------------------------------------------------- dataset

TEST(RasterDataset, ListsAndLookups)
{
    XRSFile ds;
    EXPECT_EQ(ds.GetBand(0), nullptr);
    EXPECT_EQ(ds.GetBandIndex(nullptr), -1);
    auto* a = new XDMBand;
    auto* b = new XDMBand;
    // Stored indexes 5 and 7 differ on purpose from the list positions 0 and 1: GetBand and
    // GetBandIndex work by position, FindBandByIndex by the stored number.
    a->SetIndex(5);
    b->SetIndex(7);
    ds.AddBand(a);
    ds.AddBand(b);
    EXPECT_EQ(a->m_pRSFile, &ds);
    EXPECT_EQ(ds.GetBandCount(), 2);
    EXPECT_EQ(ds.GetBand(1), b);
    EXPECT_EQ(ds.GetBand(2), nullptr);
    EXPECT_EQ(ds.GetBand(-1), nullptr);
    EXPECT_EQ(ds.GetBandIndex(b), 1);
    EXPECT_EQ(ds.FindBandByIndex(7), b);
    EXPECT_EQ(ds.FindBandByIndex(6), nullptr);
    EXPECT_EQ(ds.FindBandByIndex(-1), nullptr);

    XRSFile other;
    auto* mine = new XROI;
    auto* theirs = new XROI;
    ds.AddROI(mine);
    other.AddROI(theirs);
    ds.RemoveROI(theirs);
    EXPECT_EQ(ds.GetROICount(), 1);
    EXPECT_EQ(other.GetROI(0), theirs) << "another dataset's region is left alone";
    ds.RemoveROI(mine);
    EXPECT_EQ(ds.GetROICount(), 0);
    // A null region is accepted and changes nothing.
    ds.RemoveROI(nullptr);
    auto* extra = new XObject;
    ds.AddExtra(extra);
    EXPECT_EQ(ds.GetExtra(0), extra);
    EXPECT_EQ(ds.GetExtra(1), nullptr);
    ds.RemoveExtra(extra);
    EXPECT_EQ(ds.GetExtraCount(), 0);

    // Not owning its contents, emptying leaves the objects alive.
    XRSFile borrowed;
    borrowed.SetOwnsContents(false);
    // On the stack, so a delete by the dataset would be invalid. It is also destroyed before
    // borrowed, which is why the list is emptied while the band still exists.
    XDMBand kept;
    borrowed.AddBand(&kept);
    borrowed.RemoveAllBands();
    EXPECT_EQ(borrowed.GetBandCount(), 0);

    EXPECT_EQ(ds.GetFilePath(), XString());
    ds.SetDataPath("/x/y.dat");
    EXPECT_STREQ(ds.GetFilePath().c_str(), "/x/y.dat");
    ds.SetText("note");
    EXPECT_STREQ(ds.GetText().c_str(), "note");
    auto* rel = new XRSFile;
    EXPECT_TRUE(rel->Release());
}

TEST(RasterDataset, SummariesOverTheBands)
{
    XRSFile empty;
    double x0, x1, y0, y1;
    empty.GetExtent(&x0, &x1, &y0, &y1);
    // These equality checks can pass because NAN_REAL64 is an ordinary number; an IEEE NaN would
    // not compare equal to itself. With no band, the low edges hold it and the high edges its
    // negation.
    EXPECT_EQ(x0, NAN_REAL64);
    EXPECT_EQ(y0, NAN_REAL64);
    EXPECT_EQ(x1, -NAN_REAL64);
    EXPECT_EQ(y1, -NAN_REAL64);
    EXPECT_EQ(empty.GetCoordinateKind(), 1);
    EXPECT_EQ(empty.GetPixelSizeX(), 1.0);
    EXPECT_EQ(empty.GetSpatialReference(), nullptr);

    XRSFile ds;
    auto* a = new XDMBand;
    // Band a covers x 0 to 100 and y 0 to 50. Band b, 10 x 10 pixels of 2 x 3 units from (-20,
    // 70), covers x -20 to 0 and y 40 to 70. The union is x -20 to 100, y 0 to 70.
    a->SetSize(100, 50);
    a->SetUpperLeft(0.0, 50.0);
    a->SetPixelSize(1.0, 1.0);
    auto* b = new XDMBand;
    b->SetSize(10, 10);
    b->SetUpperLeft(-20.0, 70.0);
    b->SetPixelSize(2.0, 3.0);
    ds.AddBand(a);
    ds.AddBand(b);
    EXPECT_EQ(ds.GetCoordinateKind(), 3);
    ds.GetExtent(&x0, &x1, &y0, &y1);
    EXPECT_EQ(x0, -20.0);
    EXPECT_EQ(x1, 100.0);
    EXPECT_EQ(y0, 0.0);
    EXPECT_EQ(y1, 70.0);
    // This one coordinate turns the kind from 3 to 1: the bottom edge of a drops from 0 to -1, and
    // its top no longer equals its 50 rows.
    a->SetUpperLeft(0.0, 49.0);
    EXPECT_EQ(ds.GetCoordinateKind(), 1);
    a->SetNoGeoreference(true);
    // Without a georeference the size is one over the pixel count of the first band: 1/100 across
    // and 1/50 down. Band b, with its 2 x 3 pixels, has no say.
    EXPECT_EQ(ds.GetPixelSizeX(), 0.01);
    EXPECT_EQ(ds.GetPixelSizeY(), 0.02);
    // Compared by address: the dataset hands out the first band's own object, not a copy.
    EXPECT_EQ(ds.GetSpatialReference(), &a->GetSpatialReference());
    CC::XSpatialReference pixel;
    pixel.SetCoordType(1);
    ds.SetSpatialReference(&pixel);
    // Checked on the second band to show that the setter reaches past the band the getter answers
    // from.
    EXPECT_EQ(b->GetSpatialReference().GetCoordType(), 1);
}

TEST(RasterDataset, MetadataDomains)
{
    XRSMetaData md;
    XMap<XString, XString>* a = md.AddDomain("A");
    ASSERT_NE(a, nullptr);
    // Adding a name again returns the existing map, so entries already in it are kept.
    EXPECT_EQ(md.AddDomain("A"), a);
    md.AddDomain("B")->SetAt("k", "v");
    EXPECT_EQ(md.FindDomain("a"), nullptr) << "case-sensitive";
    XString v;
    ASSERT_TRUE(md.FindDomain("B")->Lookup("k", v));
    EXPECT_STREQ(v.c_str(), "v");
    XArray<XString> names;
    md.GetDomainNames(names);
    ASSERT_EQ(names.GetSize(), 2);
    EXPECT_NE(names[0], names[1]);
    // Either order is accepted, so the test does not pin down the order in which the map lists its
    // names.
    EXPECT_TRUE((names[0] == "A" || names[0] == "B") && (names[1] == "A" || names[1] == "B"));
    md.RemoveAll();
    EXPECT_EQ(md.FindDomain("A"), nullptr);
}

// ---------------------------------------------------------------- covariance

struct Bands {
    XRSFile ds;
    // The pixels as packed before they went into the store, in band order beside types, so numpy
    // works on the same values independently of the band reader.
    std::vector<std::vector<uint8_t>> raw;
    std::vector<int32_t> types;
};

void Fill(Bands& b, int32_t w, int32_t h, const std::vector<int32_t>& types)
{
    for (size_t i = 0; i < types.size(); ++i) {
        // The seed changes with the band number, so two bands of one type, as in {3, 3, 4}, do not
        // hold the same values.
        b.raw.push_back(Values(size_t(w) * size_t(h), types[i], uint32_t(11 + i)));
        b.types.push_back(types[i]);
        XDMBandEPOT* band = MakeBand(b.raw.back(), w, h, types[i]);
        // Needed before any covariance call, since the correlation divides by the deviations
        // stored in the bands. A failed ASSERT in a helper leaves just the helper, so the calling
        // test would go on with fewer bands.
        ASSERT_TRUE(band->ComputeStatistics(false));
        b.ds.AddBand(band);
    }
}

TEST(Covariance, EqualsNumpyForOneAndThreeBands)
{
    const std::vector<std::vector<int32_t>> sets = {{1}, {3, 3, 4}, {3, 9, 10}};
    for (const auto& types : sets) {
        Bands b;
        // Neither side is a multiple of the 64-pixel tile: 301 = 4 * 64 + 45 and 177 = 2 * 64 +
        // 49, so partly filled edge tiles are read too.
        Fill(b, 301, 177, types);
        ASSERT_TRUE(b.ds.ComputeCovariance(1, false, nullptr));
        std::vector<double> want;
        ASSERT_TRUE(NumpyCov(b.raw, b.types, want));
        const int n = int(types.size());
        ASSERT_EQ(b.ds.GetCovariance().GetRSize(), n);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                const double got = b.ds.GetCovariance()(i, j);
                // The tolerance is relative, as the bands differ widely in scale. Numpy's matrix
                // is flat and row-major: for three bands, element (2, 1) is want[7].
                EXPECT_NEAR(got, want[size_t(i * n + j)], 1e-9 * std::fabs(want[size_t(i * n + j)])) << i << j;
                double mn, mx, mean, sdi, sdj;
                b.ds.GetBand(i)->GetStatistics(mn, mx, mean, sdi);
                b.ds.GetBand(j)->GetStatistics(mn, mx, mean, sdj);
                // Off the diagonal the correlation must follow from the bands' stored deviations;
                // on the diagonal exactly 1 is expected, with no rounding left over from a
                // division.
                EXPECT_DOUBLE_EQ(b.ds.GetCorrelation()(i, j), i == j ? 1.0 : got / (sdi * sdj));
            }
    }
}

TEST(Covariance, SameBitsForEveryBudgetAndChunkRule)
{
    // One integer set and one floating-point set. Floating-point sums depend on the order of
    // additions, so the second set would expose a result that varies with the chunk split.
    for (const auto& types : std::vector<std::vector<int32_t>>{{3, 3, 4}, {9, 9, 10}}) {
        Bands b;
        Fill(b, 1500, 700, types);
        std::vector<std::vector<double>> results;
        // The pixels take 6.3 million bytes in the first set and 16.8 million in the second, so
        // the budgets range from far too small to ample. Zero and negative budgets must work as
        // well.
        for (int mb : {1, 2, 3, 0, -5, 100000}) {
            Probe probe;
            ASSERT_TRUE(b.ds.ComputeCovariance(mb, true, &probe)) << mb;
            // Copies the 3 x 3 = 9 doubles out, because the next forced call computes the matrix
            // anew.
            results.emplace_back(b.ds.GetCovariance().GetData(), b.ds.GetCovariance().GetData() + 9);
            ASSERT_FALSE(probe.percents.empty());
            EXPECT_EQ(probe.percents.back(), 100);
            for (size_t k = 1; k < probe.percents.size(); ++k)
                EXPECT_LE(probe.percents[k - 1], probe.percents[k]);
            for (int p : probe.percents)
                EXPECT_LE(p, 100);
        }
        for (const auto& r : results)
            EXPECT_EQ(std::memcmp(r.data(), results[0].data(), 9 * sizeof(double)), 0);
    }
    // Fewer rows than chunks: one row per chunk, the same result.
    Bands wide;
    // One row of doubles is 300000 * 8 = 2.4 million bytes, more than a 1 MB budget holds, and yet
    // a chunk cannot be smaller than a row.
    Fill(wide, 300000, 3, {10});
    ASSERT_TRUE(wide.ds.ComputeCovariance(1, true, nullptr));
    const double once = wide.ds.GetCovariance()(0, 0);
    ASSERT_TRUE(wide.ds.ComputeCovariance(1000, true, nullptr));
    EXPECT_EQ(std::memcmp(&once, &wide.ds.GetCovariance()(0, 0), sizeof(double)), 0);
    std::vector<double> want;
    ASSERT_TRUE(NumpyCov(wide.raw, wide.types, want));
    EXPECT_NEAR(once, want[0], 1e-9 * want[0]);
}

TEST(Covariance, TwiceWithoutForceAndRefusals)
{
    Bands b;
    Fill(b, 64, 48, {1, 3});
    ASSERT_TRUE(b.ds.ComputeCovariance(16, false, nullptr));
    const double c = b.ds.GetCorrelation()(0, 1);
    // A deviation of 1e9 makes any recomputation visible: the unforced call must keep the old
    // correlation, the forced one must pick up the new divisor.
    b.ds.GetBand(1)->SetStatistics(0, 0, 0, 1e9);
    Probe probe;
    ASSERT_TRUE(b.ds.ComputeCovariance(16, false, &probe));
    EXPECT_TRUE(probe.percents.empty()) << "already computed";
    EXPECT_EQ(b.ds.GetCorrelation()(0, 1), c);
    ASSERT_TRUE(b.ds.ComputeCovariance(16, true, nullptr));
    EXPECT_NE(b.ds.GetCorrelation()(0, 1), c);
    b.ds.GetBand(1)->SetStatistics(0, 0, 0, 0.0);
    ASSERT_TRUE(b.ds.ComputeCovariance(16, true, nullptr));
    // The deviation is the divisor here, so zero and the unset marker both give a correlation of 0
    // instead of an infinite or meaningless quotient.
    EXPECT_EQ(b.ds.GetCorrelation()(0, 1), 0.0) << "zero deviation";
    b.ds.GetBand(1)->SetStatistics(0, 0, 0, NAN_REAL64);
    ASSERT_TRUE(b.ds.ComputeCovariance(16, true, nullptr));
    EXPECT_EQ(b.ds.GetCorrelation()(0, 1), 0.0) << "unset deviation";
    EXPECT_TRUE(b.ds.HasCorrelation());

    // Stop: false, and no half result left for a later call without force.
    Probe stopper(1);
    // The matrices of the earlier successful runs must go too; if they stayed, an unforced call
    // would take them as already computed.
    EXPECT_FALSE(b.ds.ComputeCovariance(16, true, &stopper));
    EXPECT_FALSE(b.ds.HasCorrelation());
    EXPECT_EQ(b.ds.GetCovariance().GetCSize(), 0);

    XRSFile none;
    EXPECT_FALSE(none.ComputeCovariance(1, true, nullptr));

    const struct {
        const char* what;
        int32_t w, h, type;
    } bad[] = {{"other size", 64, 47, 1}, {"complex type", 64, 48, 11}, {"no pixels", 64, 48, 1}};
    for (const auto& c2 : bad) {
        Bands x;
        Fill(x, 64, 48, {1});
        if (std::string(c2.what) == "no pixels") {
            // Size and type match the first band, so this case gets past the checks on those two
            // and fails at the first read.
            auto* plain = new XDMBand;  // the base has no pixels: its reads fail
            plain->SetSize(64, 48);
            plain->SetDataType(1);
            x.ds.AddBand(plain);
        } else {
            auto* odd = new XDMBand;
            odd->SetSize(c2.w, c2.h);
            odd->SetDataType(c2.type);
            x.ds.AddBand(odd);
        }
        EXPECT_FALSE(x.ds.ComputeCovariance(1, true, nullptr)) << c2.what;
        EXPECT_FALSE(x.ds.HasCorrelation()) << c2.what;
    }

    // One pixel: covariance 0, correlation 1 on the diagonal.
    Bands one;
    // With one pixel the n - 1 divisor is zero, so the covariance is defined as 0. The diagonal
    // still has to be 1, which shows that it is not formed by dividing by the deviation.
    Fill(one, 1, 1, {1, 1});
    ASSERT_TRUE(one.ds.ComputeCovariance(1, true, nullptr));
    EXPECT_EQ(one.ds.GetCovariance()(0, 1), 0.0);
    EXPECT_EQ(one.ds.GetCovariance()(0, 0), 0.0);
    EXPECT_EQ(one.ds.GetCorrelation()(0, 0), 1.0);
}

// ---------------------------------------------------------------- band pixels

struct Output {
    std::string path;
    XFile file;
    explicit Output(const char* name) : path(TempDir() + "/" + name)
    {
        // EXPECT, because the ASSERT macros return from the function and cannot be used in a
        // constructor. The tests declare the Output before the saver, so the file outlives the
        // object that holds its pointer.
        EXPECT_TRUE(file.Open(path.c_str(), XFile::modeCreate | XFile::modeReadWrite));
    }
};

// Null while the document has no band record, which the refusal test relies on.
tinyxml2::XMLElement* LastBand(XRSFileSaver& s) { return LastBandElement(s.GetDocument().RootElement()); }

TEST(WriteBandData, LevelZeroStatisticsAndPlacement)
{
    const int32_t w = 2500, h = 1100;
    for (const int32_t type : {1, 3}) {
        const std::vector<uint8_t> px = Picture(w, h, type, 7);
        std::unique_ptr<XDMBandEPOT> src(MakeBand(px, w, h, type));
        // Marks no pixel value as missing, so every pixel counts, in line with the NAN_REAL64
        // passed to RunNumpy below.
        src->SetNoDataValue(NAN_REAL64);
        Output out(type == 1 ? "wbd1.dat" : "wbd3.dat");
        XRSFileSaver s;
        s.SetOutputFile(&out.file);
        s.CreateDocument();
        s.AddBand();
        // Passed in and out: it says where the band's data starts and comes back pointing behind
        // what was written, ready for the next band.
        int64_t offset = 0;
        Probe probe;
        XString msg;
        ASSERT_TRUE(s.WriteBandData(&offset, src.get(), 5, 0, w - 1, 0, h - 1, &probe, 0, 100, &msg)) << msg.c_str();
        // Six steps reported as i * 100 / 6 in integer division: 0, 16, 33, 50, 66, 83. The call
        // itself does not report 100.
        EXPECT_EQ(probe.percents, (std::vector<int>{0, 16, 33, 50, 66, 83}));
        const int64_t first = offset;
        EXPECT_GT(first, 0);
        // A second band behind the first with the same offset variable.
        s.AddBand();
        // Window bounds are inclusive: columns 100 to 1099 make 1000 and rows 200 to 799 make 600,
        // the size used to open the second store.
        ASSERT_TRUE(s.WriteBandData(&offset, src.get(), 0, 100, 1099, 200, 799, nullptr, 0, 100, &msg));

        EPOT::XEPOT2D back;
        // Opened with 2 levels although 5 were requested: the shorter side, 1100, can be halved
        // twice (550, 275) before it falls below 256.
        ASSERT_TRUE(back.OpenFile(&out.file, 0, w, h, type, 256, 256, 2, 100));
        XGrid g;
        ASSERT_TRUE(back.ReadLevelWindow(&g, 0, 0, w - 1, 0, h - 1));
        EXPECT_EQ(std::memcmp(g.GetData(), px.data(), px.size()), 0);
        EPOT::XEPOT2D second;
        ASSERT_TRUE(second.OpenFile(&out.file, first, 1000, 600, type, 256, 256, 0, 100));
        ASSERT_TRUE(second.ReadLevelWindow(&g, 0, 0, 999, 0, 599));
        const int bpp = Xfn::GetDataSize(type);
        // Compared row by row because the window is narrower than the source. Row 0 starts at
        // source pixel 200 * 2500 + 100 = 500100.
        for (int r = 0; r < 600; ++r)
            ASSERT_EQ(std::memcmp(g.GetData() + size_t(r) * 1000 * bpp, px.data() + (size_t(r + 200) * w + 100) * bpp,
                                  size_t(1000) * bpp),
                      0)
                << r;

        // Statistics of the second window against numpy (ddof 1).
        std::vector<uint8_t> window;
        for (int r = 200; r <= 799; ++r)
            window.insert(window.end(), px.begin() + (size_t(r) * w + 100) * bpp,
                          px.begin() + (size_t(r) * w + 1100) * bpp);
        NumpyStats ns;
        ASSERT_TRUE(RunNumpy(window.data(), window.size(), type, NAN_REAL64, ns));
        double mn, mx, mean, sd;
        // The write replaces the source band's statistics with those of the window just written,
        // not of the whole band.
        src->GetStatistics(mn, mx, mean, sd);
        EXPECT_EQ(mn, ns.mn);
        EXPECT_EQ(mx, ns.mx);
        ExpectRel(mean, ns.mean, 1e-12, "mean");
        ExpectRel(sd, ns.sd, 1e-9, "deviation");
        // For one-byte pixels each of the 256 bins stands for one value, so the histogram can be
        // checked directly against the counts.
        if (type == 1)
            for (int k = 0; k < 256; ++k)
                EXPECT_EQ(src->GetHistogram()[k], ns.bins[size_t(k)]) << k;

        // The record's size and statistics elements.
        tinyxml2::XMLElement* rec = LastBand(s);
        EXPECT_STREQ(ElementText(rec->FirstChildElement("XRS_TAG_BAND_NX")), "1000");
        EXPECT_STREQ(ElementText(rec->FirstChildElement("XRS_TAG_BAND_NY")), "600");
        EXPECT_STREQ(ElementText(rec->FirstChildElement("XRS_TAG_BAND_TILEX")), "256");
        EXPECT_STREQ(ElementText(rec->FirstChildElement("XRS_TAG_BAND_LEVEL")), "0");
        EXPECT_STREQ(ElementText(rec->FirstChildElement("XRS_TAG_BAND_MEAN")), FormatC("%lf", mean).c_str());
        // The second write must fill its own record and leave the first one, with its 2 levels,
        // alone.
        tinyxml2::XMLElement* firstRec = s.GetDocument().RootElement()->FirstChildElement("XRS_TAG_BAND");
        EXPECT_STREQ(ElementText(firstRec->FirstChildElement("XRS_TAG_BAND_LEVEL")), "2");
    }
}

TEST(WriteBandData, LevelClampAndGISCounts)
{
    // In each case levels is how often the shorter side can be halved without falling below 256,
    // capped by the request and not negative: 600 gives 300, so 1; 511 gives 255, so 0; 2048 gives
    // 1024, 512, 256, so 3.
    const struct {
        int32_t w, h, request, levels;
    } cases[] = {{1000, 600, 5, 1}, {511, 4096, 3, 0}, {1024, 1024, -2, 0}, {2048, 2048, 9, 3}};
    for (const auto& c : cases) {
        std::vector<uint8_t> px = Picture(c.w, c.h, 1, 3);
        // Leaves the values 0 to 5, so item 9 matches no pixel while 1, 3 and 4 occur without an
        // item.
        for (auto& v : px)
            v = uint8_t(v % 6);
        std::unique_ptr<XDMBandEPOT> src(MakeBand(px, c.w, c.h, 1));
        src->SetBandType(8);
        for (int id : {0, 2, 5, 9}) {
            auto* item = new tagXGISItem;
            item->m_nID = id;
            // Starting from 4 with no matching pixel shows that the write adds to a count instead
            // of starting it from zero.
            item->m_nCount = id == 9 ? 4 : 0;
            src->AddGISItem(item);
        }
        Output out("gis.dat");
        XRSFileSaver s;
        s.SetOutputFile(&out.file);
        s.CreateDocument();
        // No AddBand call here, unlike the test above: the write creates the record itself when
        // the document has none.
        int64_t offset = 0;
        XString msg;
        ASSERT_TRUE(s.WriteBandData(&offset, src.get(), c.request, 0, c.w - 1, 0, c.h - 1, nullptr, 0, 100, &msg));
        EXPECT_STREQ(ElementText(LastBand(s)->FirstChildElement("XRS_TAG_BAND_LEVEL")),
                     std::to_string(c.levels).c_str());
        NumpyStats ns;
        ASSERT_TRUE(RunNumpy(px.data(), px.size(), 1, NAN_REAL64, ns));
        EXPECT_EQ(src->FindGISItem(0)->m_nCount, ns.bins[0]);
        EXPECT_EQ(src->FindGISItem(2)->m_nCount, ns.bins[2]);
        EXPECT_EQ(src->FindGISItem(5)->m_nCount, ns.bins[5]);
        EXPECT_EQ(src->FindGISItem(9)->m_nCount, 4) << "counts are not reset";
    }
}

TEST(WriteBandData, Refusals)
{
    const std::vector<uint8_t> px = Picture(300, 200, 1, 1);
    std::unique_ptr<XDMBandEPOT> src(MakeBand(px, 300, 200, 1));
    // Recognisable values, so that the mean of 3 found after the failures proves they were left
    // alone.
    src->SetStatistics(1, 2, 3, 4);
    XString msg;
    int64_t offset = 0;
    {
        XRSFileSaver s;  // no output file
        s.CreateDocument();
        EXPECT_FALSE(s.WriteBandData(&offset, src.get(), 0, 0, 299, 0, 199, nullptr, 0, 100, &msg));
    }
    Output out("refuse.dat");
    XRSFileSaver s;
    s.SetOutputFile(&out.file);
    s.CreateDocument();
    EXPECT_FALSE(s.WriteBandData(&offset, src.get(), 0, 5, 4, 0, 199, nullptr, 0, 100, &msg)) << "empty window";
    offset = -1;
    EXPECT_FALSE(s.WriteBandData(&offset, src.get(), 0, 0, 299, 0, 199, nullptr, 0, 100, &msg));
    EXPECT_STREQ(msg.c_str(), "Fail to write output band");
    EXPECT_EQ(offset, -1);
    // Has to be checked before the cases below, which get further into the write and may leave
    // bytes in the file.
    EXPECT_EQ(out.file.GetLength(), 0u) << "nothing written before the refusal";
    offset = 0;
    Probe stopper(1);
    msg = "";
    EXPECT_FALSE(s.WriteBandData(&offset, src.get(), 0, 0, 299, 0, 199, &stopper, 0, 100, &msg));
    EXPECT_STREQ(msg.c_str(), "") << "a stop is silent";
    msg = "";
    // Column 300 is one past the last column, 299. The message names the read, so callers can tell
    // it from an output failure.
    EXPECT_FALSE(s.WriteBandData(&offset, src.get(), 0, 0, 300, 0, 199, nullptr, 0, 100, &msg)) << "outside the band";
    EXPECT_STREQ(msg.c_str(), "Fail to read source band(s)");
    double mn, mx, mean, sd;
    src->GetStatistics(mn, mx, mean, sd);
    EXPECT_EQ(mean, 3.0) << "a failure leaves the statistics";
    EXPECT_EQ(LastBand(s), nullptr) << "and the header";

    // No counted pixel: mean and deviation unset; one: deviation 0.
    std::vector<uint8_t> seven(4, 7);
    std::unique_ptr<XDMBandEPOT> nd(MakeBand(seven, 2, 2, 1));
    nd->SetNoDataValue(7);
    offset = 0;
    ASSERT_TRUE(s.WriteBandData(&offset, nd.get(), 0, 0, 1, 0, 1, nullptr, 0, 100, &msg));
    nd->GetStatistics(mn, mx, mean, sd);
    EXPECT_EQ(mean, NAN_REAL64);
    EXPECT_EQ(sd, NAN_REAL64);
    // Leaves one counted pixel, the 9. The n - 1 divisor would be zero, so the deviation is set to
    // 0, whereas with no counted pixel it stays unset.
    seven[3] = 9;
    std::unique_ptr<XDMBandEPOT> single(MakeBand(seven, 2, 2, 1));
    single->SetNoDataValue(7);
    ASSERT_TRUE(s.WriteBandData(&offset, single.get(), 0, 0, 1, 0, 1, nullptr, 0, 100, &msg));
    single->GetStatistics(mn, mx, mean, sd);
    EXPECT_EQ(mean, 9.0);
    EXPECT_EQ(sd, 0.0);
}

TEST(RasterDataset, LevelDataSizeOfAPyramidBand)
{
    const std::vector<uint8_t> px = Picture(700, 500, 1, 2);
    std::unique_ptr<XDMBandEPOT> b(MakeBand(px, 700, 500, 1));
    // The size covers the whole store, so it must equal the length of the bytes the band was
    // opened from. RawStoreBytes gets the same arguments here as in MakeBand.
    EXPECT_EQ(b->GetLevelDataSize(), int64_t(RawStoreBytes(0, px, 700, 500, 1, 64, 0).size()));
    XDMBandEPOT closed;
    EXPECT_EQ(closed.GetLevelDataSize(), 0);
}

}  // namespace
}  // namespace Veltrane::QOV::RS
