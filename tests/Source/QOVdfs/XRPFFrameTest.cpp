// Frames: the two CADRG samples against GDAL's decode, written frames for
// each rule and refusal, and cut copies of the samples.

#include "Source/QOVdfs/XRPFFrame.h"

#include "foundation/XSmartPtr.h"
#include "tests/Source/QOVdfs/XRPFTestWriter.h"

#include <gdal.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

using namespace Veltrane::QOV;
using namespace Veltrane::QOV::IO::RPF;
using namespace QovRpfTest;

namespace {

// The macro has to be a string literal, since it is joined to the rest of the path by the
// compiler. This sample is vector quantised and has no subframe mask.
const std::string kZc013 = QOV_TEST_DATA_DIR "/rpf/frames/001zc013.on1";
const std::string kToc01 = QOV_TEST_DATA_DIR "/rpf/gdal-rpftoc01/RPFTOC01.ON2";
// Refused with and without decoding, see PolarHeaderOnlyFrameIsRefused.
const std::string kPolar = QOV_TEST_DATA_DIR "/rpf/gdal-polar-frame/testtest.on9";

struct GdalFrame {
    std::vector<uint8_t> pixels;
    // GDAL's order: 0 and 3 are the west and north edges, 1 is the pixel width, and 5 is the pixel
    // height, negative for a north-up image.
    double gt[6] = {};
    std::vector<GDALColorEntry> colors;
    // -1 stands for a band without a no-data value; it cannot collide with a byte index.
    int noData = -1;
};

/// GDAL's reading of a frame: every index, the geotransform, the palette.
bool ReadWithGdal(const std::string& path, GdalFrame& out)
{
    GDALAllRegister();
    GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
    if (ds == nullptr)
        return false;
    GDALRasterBandH band = GDALGetRasterBand(ds, 1);
    // GDAL writes straight into this buffer, so it must have its full size of 1536 x 1536 bytes
    // before the read.
    out.pixels.assign(static_cast<size_t>(kRPFFrameSize) * kRPFFrameSize, 0);
    // The result is kept rather than returned at once, so that the dataset is still closed when
    // the read fails.
    const CPLErr err = GDALRasterIO(band, GF_Read, 0, 0, kRPFFrameSize, kRPFFrameSize, out.pixels.data(),
                                    kRPFFrameSize, kRPFFrameSize, GDT_Byte, 0, 0);
    GDALGetGeoTransform(ds, out.gt);
    int bHas = 0;
    const double nd = GDALGetRasterNoDataValue(band, &bHas);
    out.noData = bHas ? static_cast<int>(nd) : -1;
    // The colour table belongs to the dataset, so its entries are copied before GDALClose.
    if (GDALColorTableH ct = GDALGetRasterColorTable(band))
        for (int i = 0; i < GDALGetColorEntryCount(ct); ++i)
            out.colors.push_back(*GDALGetColorEntry(ct, i));
    GDALClose(ds);
    return err == CE_None;
}

/// Number of pixels where the frame differs from the expected function.
int64_t CountMismatches(const XRPFFrame& f, const std::function<int(int, int)>& expected)
{
    // A missing row gives -1, which fails a comparison with 0 just as a real mismatch does. Pixels
    // are compared as int, so an expected value of -1 differs from every pixel; some cases below
    // use that to count pixels of a forbidden value.
    int64_t n = 0;
    for (int y = 0; y < kRPFFrameSize; ++y) {
        const uint8_t* row = f.GetRow(y);
        if (row == nullptr)
            return -1;
        for (int x = 0; x < kRPFFrameSize; ++x)
            n += row[x] != expected(y, x);
    }
    return n;
}

// A failed write is reported here but the path is still returned, so the caller's Open then fails
// too.
std::string WriteFrame(const std::string& folder, const std::string& name, const FrameSpec& s)
{
    const std::string path = folder + name;
    EXPECT_TRUE(WriteBytes(path, BuildFrame(s)));
    return path;
}

}  // namespace

TEST(XRPFFrame, RealFrameMatchesGdal)
{
    GdalFrame g;
    ASSERT_TRUE(ReadWithGdal(kZc013, g));
    XSmartPtr<XRPFFrame> f(new XRPFFrame);
    ASSERT_TRUE(f->Open(kZc013.c_str(), true));
    EXPECT_TRUE(f->IsVQ());
    EXPECT_FALSE(f->HasSubframeMask());
    EXPECT_EQ(f->GetColorType(), XRPFFrame::COLOR_RGBM);
    // GDAL's buffer is row by row: pixel (y, x) lies at y * 1536 + x.
    EXPECT_EQ(CountMismatches(*f, [&](int y, int x) { return g.pixels[static_cast<size_t>(y) * kRPFFrameSize + x]; }),
              0);
    // Guards the indexing below; GDAL's table may hold more entries than the 216 that are
    // compared.
    ASSERT_GE(g.colors.size(), 216u);
    for (int i = 0; i < 216; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(f->GetRed()[i], g.colors[static_cast<size_t>(i)].c1);
        EXPECT_EQ(f->GetGreen()[i], g.colors[static_cast<size_t>(i)].c2);
        EXPECT_EQ(f->GetBlue()[i], g.colors[static_cast<size_t>(i)].c3);
    }
    const tagRPFCoverage& c = f->GetCoverage();
    EXPECT_NEAR(c.m_dNWLon, g.gt[0], 1e-9);
    EXPECT_NEAR(c.m_dNWLat, g.gt[3], 1e-9);
    EXPECT_NEAR(c.m_dLonInterval, g.gt[1], 1e-9);
    // The frame keeps its latitude interval positive while GDAL's row step is negative, hence the
    // sign.
    EXPECT_NEAR(c.m_dLatInterval, -g.gt[5], 1e-9);
    // Opening with true decodes every subframe at once, unlike the on-demand test below.
    for (int s = 0; s < kRPFSubframes; ++s)
        EXPECT_TRUE(f->IsDecoded(s));
}

TEST(XRPFFrame, EmptySampleFrameMatchesGdalNoData)
{
    GdalFrame g;
    ASSERT_TRUE(ReadWithGdal(kToc01, g));
    // The mapping below rests on this: GDAL reports transparent pixels as 216, whereas XRPFFrame
    // reports them as 255.
    ASSERT_EQ(g.noData, 216);
    XSmartPtr<XRPFFrame> f(new XRPFFrame);
    ASSERT_TRUE(f->Open(kToc01.c_str(), true));
    EXPECT_TRUE(f->HasSubframeMask());
    EXPECT_EQ(CountMismatches(*f,
                              [&](int y, int x) {
                                  const int v = g.pixels[static_cast<size_t>(y) * kRPFFrameSize + x];
                                  // A GDAL pixel of 216 is expected as 255, and other indices are
                                  // expected unchanged.
                                  return v == g.noData ? 255 : v;
                              }),
              0);
}

namespace {

// A file that cannot be opened gives an empty result, not an error.
Bytes ReadAll(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

/// The real frame with a mask subsection whose transparent code has 0 bits:
/// the location record of its last component (143, which neither reader
/// needs) becomes that of a mask subsection of 6 bytes and a table of the 36
/// subframes in file order, which the image description then points to (as
/// in GDAL's sample, the table follows the code length). Colour index 7 of
/// the lookup tables becomes 0, so that colour 0, which the frame lacks,
/// occurs.
Bytes RealFrameWithCodeOfZeroBits()
{
    // Nothing needs decoding here; the frame is opened for its component locations and byte order.
    XSmartPtr<XRPFFrame> f(new XRPFFrame);
    if (!f->Open(kZc013.c_str(), false))
        return {};
    const tagRPFLocation* last = f->FindComponent(143);
    const tagRPFLocation* desc = f->FindComponent(kRPFImageDescription);
    const tagRPFLocation* lookup = f->FindComponent(kRPFCompressionLookup);
    if (last == nullptr || desc == nullptr || lookup == nullptr)
        return {};
    // Values are encoded in the byte order of the sample, or the patched fields would be misread.
    const bool le = f->IsLittleEndian();
    const auto field = [le](uint64_t v, int n) { return Enc{le, {}}.U(n, v).b; };
    Bytes d = ReadAll(kZc013);
    // Bytes are overwritten in place, so the file keeps its size and the locations of the other
    // components stay valid.
    const auto put = [&d](uint64_t at, const Bytes& b) { std::copy(b.begin(), b.end(), d.begin() + static_cast<ptrdiff_t>(at)); };
    // A location record is 10 bytes: id (2), length (4) and location (4). It is rebuilt from the
    // parsed values so that its place in the file can be found by searching for those bytes.
    Bytes record = field(143, 2), rest = field(static_cast<uint64_t>(last->m_nLength), 4);
    record.insert(record.end(), rest.begin(), rest.end());
    rest = field(last->m_nLocation, 4);
    record.insert(record.end(), rest.begin(), rest.end());
    const auto at = std::search(d.begin(), d.end(), record.begin(), record.end());
    if (at == d.end())
        return {};
    Enc mask{le, {}};
    // These three fields take 6 bytes, and the last one, 0, is the length of the transparent code
    // in bits. The table follows at once because a code of 0 bits takes up no room.
    mask.U(2, 4).U(2, 4).U(2, 0);
    // A subframe has 64 x 64 codes of 12 bits, one for each 4 x 4 block of pixels, which makes
    // 4096 * 1.5 = 6144 bytes. Subframe 2 therefore starts at 12288.
    for (int s = 0; s < kRPFSubframes; ++s)
        mask.U(4, static_cast<uint64_t>(s) * 6144);
    // The mask is 6 + 36 * 4 = 150 bytes and must fit where component 143 was, or it would
    // overwrite what follows.
    if (mask.b.size() > static_cast<size_t>(last->m_nLength))
        return {};
    put(last->m_nLocation, mask.b);
    // The same 10-byte layout as the record found above, with the mask's id and length but the old
    // location.
    Bytes relabelled = field(kRPFMask, 2);
    rest = field(mask.b.size(), 4);
    relabelled.insert(relabelled.end(), rest.begin(), rest.end());
    rest = field(last->m_nLocation, 4);
    relabelled.insert(relabelled.end(), rest.begin(), rest.end());
    put(static_cast<uint64_t>(at - d.begin()), relabelled);
    // The offset counts from the start of the mask subsection, so 6 is the byte right after its
    // three fields.
    put(desc->m_nLocation + 20, field(6, 4));  // subframe mask table offset
    // The tables start after 6 bytes of header and four offset records of 14 bytes, 62 bytes into
    // the component.
    const uint64_t nTables = lookup->m_nLocation + 6 + 4 * 14;
    // Four tables of 4096 entries with 4 pixels each, 65536 bytes in all. Colour 7 is merged into
    // colour 0.
    for (uint64_t i = nTables; i < nTables + 4 * 4096 * 4; ++i)
        if (d[i] == 7)
            d[i] = 0;
    return d;
}

}  // namespace

// Regression: a transparent code of 0 bits was applied as the byte after its
// length, which is the subframe table's first byte (0), so every pixel of
// colour 0 turned transparent where GDAL keeps it.
TEST(XRPFFrame, TransparentCodeOfZeroBitsMatchesGdal)
{
    const Bytes bytes = RealFrameWithCodeOfZeroBits();
    // Empty means that the sample could not be opened or lacked something the patch needs.
    ASSERT_FALSE(bytes.empty());
    const std::string path = MakeTempFolder("frame-code-bits") + "zc013-mask.on1";
    ASSERT_TRUE(WriteBytes(path, bytes));
    GdalFrame g;
    ASSERT_TRUE(ReadWithGdal(path, g));
    XSmartPtr<XRPFFrame> f(new XRPFFrame);
    ASSERT_TRUE(f->Open(path.c_str(), true));
    EXPECT_TRUE(f->HasSubframeMask());
    EXPECT_EQ(f->GetTransparentCode(), kNoTransparentCode);
    // Without pixels of colour 0 the comparison below would pass even if a code of 0 were wrongly
    // applied.
    int64_t nZero = 0;
    for (const uint8_t v : g.pixels)
        nZero += v == 0;
    EXPECT_GT(nZero, 0);
    EXPECT_EQ(CountMismatches(*f, [&](int y, int x) { return g.pixels[static_cast<size_t>(y) * kRPFFrameSize + x]; }),
              0);
}

TEST(XRPFFrame, PolarHeaderOnlyFrameIsRefused)
{
    XSmartPtr<XRPFFrame> f(new XRPFFrame);
    EXPECT_FALSE(f->Open(kPolar.c_str(), true));
    EXPECT_FALSE(f->Open(kPolar.c_str(), false));
    EXPECT_FALSE(f->Open(QOV_TEST_DATA_DIR "/rpf/no-such-frame.on1", true));
}

// Each case edits a default FrameSpec, writes it to its own file and opens it with full decoding.
// Refused cases have no check; the others mostly compare the pixels with what the writer says it
// wrote.
TEST(XRPFFrame, WrittenFrames)
{
    const std::string folder = MakeTempFolder("frames");
    struct Case {
        const char* label;
        std::function<void(FrameSpec&)> make;
        bool opens;
        std::function<void(const XRPFFrame&, const FrameSpec&)> check;
    };
    // ExpectedPixel works from the same spec as the writer, so this one comparison serves any
    // variation of the frame.
    const auto decodedAsWritten = [](const XRPFFrame& f, const FrameSpec& s) {
        EXPECT_EQ(CountMismatches(f, [&](int y, int x) { return ExpectedPixel(s, y, x); }), 0);
    };
    // Neighbouring cases pin the limits: 217 colours open and 218 do not; colour elements of 12
    // open and 13 do not. Lookup offset records of 13 are refused, while 20 is read like the usual
    // 14, so longer records must be stepped over by their stated length.
    const Case cases[] = {
        {"subframe 7 absent", [](FrameSpec& s) { s.absent = {7}; }, true,
         [&](const XRPFFrame& f, const FrameSpec& s) {
             // Subframe 7 is the second of the second row, so it covers rows and columns 256 to
             // 511, whose first and last pixels are checked. An absent subframe takes no room in
             // the image: subframe 8 is the eighth one stored, at 7 * 6144 = 43008.
             decodedAsWritten(f, s);
             EXPECT_EQ(f.GetRow(256)[256], 255);
             EXPECT_EQ(f.GetRow(511)[511], 255);
             EXPECT_EQ(f.GetSubframeOffset(7), 0xFFFFFFFFu);
             EXPECT_EQ(f.GetSubframeOffset(8), 7u * 6144u);
         }},
        {"no mask", [](FrameSpec& s) { s.mask = false; }, true,
         [&](const XRPFFrame& f, const FrameSpec& s) {
             decodedAsWritten(f, s);
             EXPECT_FALSE(f.HasSubframeMask());
             // The expected value is the pixel itself, except that 255 is expected as -1. The
             // count is thus the number of transparent pixels, and a frame without a mask must
             // have none.
             EXPECT_EQ(CountMismatches(f, [&](int y, int x) { return f.GetRow(y)[x] == 255 ? -1 : f.GetRow(y)[x]; }),
                       0);
         }},
        {"transparent code 216", [](FrameSpec& s) { s.transparentCode = 216; }, true,
         [&](const XRPFFrame& f, const FrameSpec& s) {
             decodedAsWritten(f, s);
             EXPECT_EQ(f.GetTransparentCode(), 216);
             int64_t n216 = 0, n255 = 0;
             // Pixels with the transparent code must come out as 255, so no 216 may remain and
             // some 255 must appear.
             for (int y = 0; y < kRPFFrameSize; ++y)
                 for (int x = 0; x < kRPFFrameSize; ++x)
                     n216 += f.GetRow(y)[x] == 216, n255 += f.GetRow(y)[x] == 255;
             EXPECT_EQ(n216, 0);
             EXPECT_GT(n255, 0);
         }},
        // Regression: the code was applied whatever its length, so with a
        // length of 0 the first byte of the subframe table (0) turned every
        // pixel of colour 0 transparent.
        {"transparent code of 0 bits", [](FrameSpec& s) { s.transparentCodeBits = 0; s.file.le = true; }, true,
         [&](const XRPFFrame& f, const FrameSpec& s) {
             decodedAsWritten(f, s);
             EXPECT_EQ(f.GetTransparentCode(), kNoTransparentCode);
             // The second table entry shows that the table is read from the right place although
             // no code byte precedes it.
             EXPECT_EQ(f.GetSubframeOffset(1), 6144u);
             // Against a constant 0 the count is the number of pixels that are not 0. More than
             // none and fewer than 1536 * 1536 means that colour 0 survives next to other colours.
             EXPECT_GT(CountMismatches(f, [](int, int) { return 0; }), 0);
             EXPECT_LT(CountMismatches(f, [](int, int) { return 0; }), int64_t{kRPFFrameSize} * kRPFFrameSize);
         }},
        {"transparent code 0 of 8 bits", [](FrameSpec& s) { s.transparentCode = 0; }, true,
         [&](const XRPFFrame& f, const FrameSpec& s) {
             decodedAsWritten(f, s);
             EXPECT_EQ(f.GetTransparentCode(), 0);
             // Here the code does have bits, so 0 is a real transparent code and no pixel may keep
             // the value 0.
             EXPECT_EQ(CountMismatches(f, [&](int y, int x) { return f.GetRow(y)[x] == 0 ? -1 : f.GetRow(y)[x]; }), 0);
         }},
        {"little-endian, NITF 2.1", [](FrameSpec& s) { s.file.le = true; s.file.wrap = Wrap::Nitf21; s.absent = {0, 35}; },
         true, decodedAsWritten},
        {"NITF 2.0", [](FrameSpec& s) { s.file.wrap = Wrap::Nitf20; }, true, decodedAsWritten},
        {"uncompressed", [](FrameSpec& s) { s.vq = false; s.absent = {3}; }, true,
         [&](const XRPFFrame& f, const FrameSpec& s) {
             EXPECT_FALSE(f.IsVQ());
             decodedAsWritten(f, s);
         }},
        {"colour id 3", [](FrameSpec& s) { s.colorId = 3; s.colors = 200; }, true,
         [](const XRPFFrame& f, const FrameSpec&) {
             // For this colour type the first byte of each element goes to red, and green and blue
             // stay 0.
             EXPECT_EQ(f.GetColorType(), XRPFFrame::COLOR_GRAY);
             for (int i = 0; i < 200; ++i) {
                 EXPECT_EQ(f.GetRed()[i], ColorByte(i, 0));
                 EXPECT_EQ(f.GetGreen()[i], 0);
                 EXPECT_EQ(f.GetBlue()[i], 0);
             }
         }},
        {"colour id 1", [](FrameSpec& s) { s.colorId = 1; s.elementLength = 3; }, true,
         [](const XRPFFrame& f, const FrameSpec&) {
             EXPECT_EQ(f.GetColorType(), XRPFFrame::COLOR_RGB);
             for (int i = 0; i < 216; ++i) {
                 EXPECT_EQ(f.GetRed()[i], ColorByte(i, 0));
                 EXPECT_EQ(f.GetGreen()[i], ColorByte(i, 1));
                 EXPECT_EQ(f.GetBlue()[i], ColorByte(i, 2));
                 // Elements of 3 bytes have no fourth byte, so that array keeps its zeros.
                 EXPECT_EQ(f.GetFourth()[i], 0);
             }
             EXPECT_EQ(f.GetHistogram()[5], 1005u);
         }},
        {"colour id 4 keeps its first record", [](FrameSpec& s) { s.colorId = 4; s.colors = 3; s.histogram = false; },
         true,
         [](const XRPFFrame& f, const FrameSpec&) {
             EXPECT_EQ(f.GetColorType(), XRPFFrame::COLOR_CMYK);
             EXPECT_EQ(f.GetFourth()[0], ColorByte(0, 3));
             // Three records are written, yet the second leaves no trace in red.
             EXPECT_EQ(f.GetRed()[1], 0);
         }},
        {"colour elements of 12", [](FrameSpec& s) { s.elementLength = 12; }, true,
         [](const XRPFFrame& f, const FrameSpec&) { EXPECT_EQ(f.GetFourth()[9], ColorByte(9, 3)); }},
        {"217 colours", [](FrameSpec& s) { s.colors = 217; }, true, nullptr},
        {"lookup offset records of 13", [](FrameSpec& s) { s.lookupRecordLength = 13; }, false, nullptr},
        {"lookup offset records of 20", [](FrameSpec& s) { s.lookupRecordLength = 20; }, true, decodedAsWritten},
        {"mask records of 3", [](FrameSpec& s) { s.maskRecordLength = 3; }, false, nullptr},
        {"mask records of 8", [](FrameSpec& s) { s.maskRecordLength = 8; s.absent = {2}; }, true, decodedAsWritten},
        {"histogram records of 3", [](FrameSpec& s) { s.histogramRecordLength = 3; }, false, nullptr},
        {"histogram records of 6", [](FrameSpec& s) { s.histogramRecordLength = 6; }, true,
         [](const XRPFFrame& f, const FrameSpec&) { EXPECT_EQ(f.GetHistogram()[200], 1200u); }},
        {"three lookup records", [](FrameSpec& s) { s.lookupRecords = 3; }, false, nullptr},
        {"a parameter record", [](FrameSpec& s) { s.parameterRecords = 1; }, false, nullptr},
        {"lookup id 5", [](FrameSpec& s) { s.lookupIds = {1, 2, 3, 5}; }, false, nullptr},
        {"lookup id 0", [](FrameSpec& s) { s.lookupIds = {0, 2, 3, 4}; }, false, nullptr},
        {"lookup id repeated", [](FrameSpec& s) { s.lookupIds = {1, 2, 2, 4}; }, false, nullptr},
        {"lookup ids in another order", [](FrameSpec& s) { s.lookupIds = {4, 3, 1, 2}; }, true, decodedAsWritten},
        {"218 colours", [](FrameSpec& s) { s.colors = 218; }, false, nullptr},
        {"colour elements of 13", [](FrameSpec& s) { s.elementLength = 13; }, false, nullptr},
        {"RGB elements of 2", [](FrameSpec& s) { s.colorId = 1; s.elementLength = 2; }, false, nullptr},
        {"RGBM elements of 3", [](FrameSpec& s) { s.colorId = 2; s.elementLength = 3; }, false, nullptr},
        {"colour id 7", [](FrameSpec& s) { s.colorId = 7; }, false, nullptr},
        {"no spatial data", [](FrameSpec& s) { s.omitSpatialData = true; }, false, nullptr},
        {"aggregate mismatch read on", [](FrameSpec& s) { s.file.aggregateDelta = 156; }, true, decodedAsWritten},
    };
    // Gives each case a file name of its own in the shared folder.
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FrameSpec s;
        c.make(s);
        XSmartPtr<XRPFFrame> f(new XRPFFrame);
        const std::string path = WriteFrame(folder, "F" + std::to_string(k++) + ".ON1", s);
        // ASSERT ends the test here on a wrong outcome, so a check does not run on a frame that
        // failed to open.
        ASSERT_EQ(f->Open(path.c_str(), true), c.opens);
        // Calling an empty std::function throws, and several cases pass nullptr.
        if (c.check)
            c.check(*f, s);
    }
}

TEST(XRPFFrame, CodesAndGeometry)
{
    const uint8_t b[] = {0x12, 0x34, 0x56};
    int c1 = 0, c2 = 0;
    XRPFFrame::SplitCodes(b, c1, c2);
    // Three bytes hold two 12-bit codes. The high half of the middle byte (3) ends the first code
    // and its low half (4) begins the second.
    EXPECT_EQ(c1, 0x123);
    EXPECT_EQ(c2, 0x456);

    const std::string folder = MakeTempFolder("frame-geo");
    FrameSpec s;
    XSmartPtr<XRPFFrame> f(new XRPFFrame);
    ASSERT_TRUE(f->Open(WriteFrame(folder, "G.ON1", s).c_str(), false));
    double lat = 0, lon = 0;
    f->PixelToGeo(0, 0, lat, lon);
    // PixelToGeo gives the centre of a pixel, half an interval south and east of the frame's
    // north-west corner.
    EXPECT_DOUBLE_EQ(lat, s.nwLat - 0.5 * s.latInterval);
    EXPECT_DOUBLE_EQ(lon, s.nwLon + 0.5 * s.lonInterval);
    int row = -1, col = -1;
    f->GeoToPixel(lat, lon, row, col);
    EXPECT_EQ(row, 0);
    EXPECT_EQ(col, 0);
    // The round trip is repeated in the last row, where a rounding error in the interval would
    // have grown most.
    f->PixelToGeo(1535, 10, lat, lon);
    f->GeoToPixel(lat, lon, row, col);
    EXPECT_EQ(row, 1535);
    EXPECT_EQ(col, 10);
    // Converting NaN or a huge double to int is undefined in C++, so such input has to be caught
    // before the conversion.
    f->GeoToPixel(std::nan(""), 1e300, row, col);  // defined, no pixel
    EXPECT_LT(row, 0);
    EXPECT_LT(col, 0);
}

TEST(XRPFFrame, OnDemandDecoding)
{
    const std::string folder = MakeTempFolder("frame-demand");
    FrameSpec s;
    s.absent = {7};
    s.transparentCode = 216;
    const std::string path = WriteFrame(folder, "D.ON1", s);
    XSmartPtr<XRPFFrame> f(new XRPFFrame);
    ASSERT_TRUE(f->Open(path.c_str(), false));
    // The rows exist, filled with 0, before any subframe is decoded.
    ASSERT_NE(f->GetRows(), nullptr);
    EXPECT_EQ(f->GetRow(0)[0], 0);  // not decoded yet
    // Valid rows are 0 to 1535 and valid subframes 0 to 35; the values just outside give null or
    // false.
    EXPECT_EQ(f->GetRow(1536), nullptr);
    EXPECT_EQ(f->GetRow(-1), nullptr);
    EXPECT_FALSE(f->DecodeSubframe(36));
    EXPECT_FALSE(f->DecodeSubframe(-1));
    EXPECT_TRUE(f->DecodeSubframe(0));
    // An absent subframe has no data to read, but decoding it succeeds and fills it with 255.
    // Pixel (300, 300) lies in it.
    EXPECT_TRUE(f->DecodeSubframe(7));
    EXPECT_TRUE(f->IsDecoded(7));
    EXPECT_EQ(f->GetRow(300)[300], 255);
    // A decoded subframe answers without reading.
    std::filesystem::remove(path);
    EXPECT_TRUE(f->DecodeSubframe(0));
    // Subframe 1 was not decoded yet and needs the file. The failure must not mark it as decoded,
    // since DecodeRegion has to succeed once the file is back.
    EXPECT_FALSE(f->DecodeSubframe(1));
    ASSERT_TRUE(WriteBytes(path, BuildFrame(s)));
    // The rectangle reaches outside the frame on three sides and is cut to it, so this covers all
    // 36 subframes.
    EXPECT_TRUE(f->DecodeRegion(-300, -300, 1535, 2000));
    for (int i = 0; i < kRPFSubframes; ++i)
        EXPECT_TRUE(f->IsDecoded(i));
    EXPECT_EQ(CountMismatches(*f, [&](int y, int x) { return ExpectedPixel(s, y, x); }), 0);
    // DecodeRegion touches only the subframes of its rectangle.
    XSmartPtr<XRPFFrame> g(new XRPFFrame);
    ASSERT_TRUE(g->Open(path.c_str(), false));
    // Columns come before rows and both ends are included: columns 255 to 256 touch the first two
    // subframe columns, rows 256 to 511 the second subframe row, hence subframes 6 and 7.
    EXPECT_TRUE(g->DecodeRegion(255, 256, 256, 511));
    for (int i = 0; i < kRPFSubframes; ++i)
        EXPECT_EQ(g->IsDecoded(i), i == 6 || i == 7) << i;
}

TEST(XRPFFrame, ResetRestoresGrayAndUnknownColourIdFails)
{
    const std::string folder = MakeTempFolder("frame-reset");
    FrameSpec rgb;
    rgb.colorId = 1;
    rgb.elementLength = 3;
    FrameSpec unknown;
    unknown.colorId = 9;
    XSmartPtr<XRPFFrame> f(new XRPFFrame);
    EXPECT_EQ(f->GetColorType(), XRPFFrame::COLOR_GRAY);
    ASSERT_TRUE(f->Open(WriteFrame(folder, "rgb.ON1", rgb).c_str(), true));
    EXPECT_EQ(f->GetColorType(), XRPFFrame::COLOR_RGB);
    // The same object is opened again, so the RGB type of the earlier frame must not survive the
    // failed open.
    EXPECT_FALSE(f->Open(WriteFrame(folder, "unknown.ON1", unknown).c_str(), true));
    EXPECT_EQ(f->GetColorType(), XRPFFrame::COLOR_GRAY);
    f->Reset();
    // After Reset the getters still answer, with null rows and a lookup value of 0.
    EXPECT_EQ(f->GetRows(), nullptr);
    EXPECT_EQ(f->GetLookup(0, 0, 0), 0);
}

TEST(XRPFFrame, SectionsOnRequest)
{
    const std::string folder = MakeTempFolder("frame-sections");
    FrameSpec s;
    const std::string path = WriteFrame(folder, "S.ON1", s);
    XSmartPtr<XRPFFrame> f(new XRPFFrame);
    // Decoding a VQ frame needs its lookup tables.
    EXPECT_FALSE(f->OpenSections(path.c_str(), true, false, true, true));
    // Loads the lookup tables and decodes, but leaves out the other two sections, so the coverage
    // and the palette keep their zeros. Pixels are palette indices and come out right without
    // either.
    ASSERT_TRUE(f->OpenSections(path.c_str(), false, true, false, true));
    EXPECT_EQ(f->GetCoverage().m_dNWLat, 0.0);
    EXPECT_EQ(f->GetRed()[3], 0);
    EXPECT_EQ(f->GetLookup(2, 100, 3), LutValue(2, 100, 3));
    EXPECT_EQ(CountMismatches(*f, [&](int y, int x) { return ExpectedPixel(s, y, x); }), 0);
}

namespace {

/// Cuts a copy of the sample at every length through its headers, colour
/// tables, masks and lookup offset records, at a stride of 7 through the
/// lookup tables and of 997 through the image: each cut fails or decodes as
/// the whole file.
void CheckCuts(const std::string& sample, const std::string& name)
{
    const std::string folder = MakeTempFolder(name);
    XSmartPtr<XRPFFrame> whole(new XRPFFrame);
    ASSERT_TRUE(whole->Open(sample.c_str(), true));
    const tagRPFLocation* data = whole->FindComponent(kRPFSpatialData);
    ASSERT_NE(data, nullptr);
    const tagRPFLocation* lookup = whole->FindComponent(kRPFCompressionLookup);
    ASSERT_NE(lookup, nullptr);
    // The same 62 bytes of header and offset records as in RealFrameWithCodeOfZeroBits.
    const int64_t nTables = static_cast<int64_t>(lookup->m_nLocation) + 6 + 4 * 14;
    const std::string path = folder + "cut.on";
    // copy_file throws if the target exists, so the folder must not hold an earlier copy.
    std::filesystem::copy_file(sample, path);
    const auto size = static_cast<int64_t>(std::filesystem::file_size(path));
    // One object is used for every cut, so each Open must also replace what the previous one left
    // behind.
    XSmartPtr<XRPFFrame> f(new XRPFFrame);
    // The length goes down so that each cut just shortens the same copy; growing the file again
    // would fill it with zeros instead of the sample's bytes. The step depends on the current
    // length: 997 beyond the start of the image, 7 beyond the start of the lookup tables,
    // otherwise 1.
    for (int64_t n = size - 1; n >= 0; n -= n > static_cast<int64_t>(data->m_nLocation) ? 997 : n > nTables ? 7 : 1) {
        std::filesystem::resize_file(path, static_cast<uintmax_t>(n));
        // A refusal is a valid outcome for any cut, so only an Open that succeeds is compared.
        if (!f->Open(path.c_str(), true))
            continue;
        for (int y = 0; y < kRPFFrameSize; ++y)
            ASSERT_EQ(std::memcmp(f->GetRow(y), whole->GetRow(y), kRPFFrameSize), 0) << "cut at " << n;
    }
}

}  // namespace

// This sample has a subframe mask, so the cuts also pass through the mask tables.
TEST(XRPFFrame, CutEmptySampleFailsOrDecodesWhole)
{
    CheckCuts(kToc01, "cut-toc01");
}

// This sample has no mask, and its pixels come from real image data.
TEST(XRPFFrame, CutRealFrameFailsOrDecodesWhole)
{
    CheckCuts(kZc013, "cut-zc013");
}
