// The RPF map scale: zones from tables of contents, keys, the antimeridian,
// and every subframe of the real CADRG frame against GDAL's decode.

#include "Source/QOVtacchart/XTacchartScaleRPF.h"

#include "Source/QOVgr/XTexture.h"
#include "Source/QOVtacchart/XTacchartDrawArgs.h"
#include "Source/QOVtacchart/XTacchartTile.h"
#include "tests/Source/QOVdfs/XRPFTestWriter.h"
#include "tests/Source/QOVtacchart/TileKeyListings.h"

#include <gdal.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace Veltrane::QOV;
using namespace Veltrane::QOV::TACCHART;
using namespace QovRpfTest;

namespace {

/// Replaces the first stored north-south resolution (149.66) of each
/// rectangle by the given values, in order.
Bytes WithResolutions(Bytes b, const std::vector<double>& res)
{
    // The value 149.66 is encoded once and its 8-byte pattern is looked for at every offset while
    // replacement values remain, so the fields need not be aligned. A table without the pattern
    // comes back unchanged and no error is raised, so callers depend on BuildToc writing exactly
    // 149.66.
    Enc from{false, {}};
    from.D(149.66);
    size_t k = 0;
    for (size_t i = 0; i + 8 <= b.size() && k < res.size(); ++i)
        if (std::memcmp(&b[i], from.b.data(), 8) == 0) {
            // The same Enc setting gives the new value the byte layout that was matched. Once res
            // is used up the loop ends and later rectangles keep 149.66.
            Enc to{false, {}};
            to.D(res[k++]);
            std::memcpy(&b[i], to.b.data(), 8);
        }
    return b;
}

std::set<std::string> Keys(XTacchartScaleRPF& s, double w, double so, double e, double n)
{
    // Only the extent is set, with x as longitude and y as latitude. The keys end up in a sorted
    // set, so tests compare contents and not hash order.
    XTacchartDrawArgs args;
    args.m_vExtentMin = XVertex2<double>(w, so);
    args.m_vExtentMax = XVertex2<double>(e, n);
    XMap<XString, XString> keys;
    EXPECT_TRUE(s.GetTileKeys(&args, keys));
    // The listing is checked with a small table of 17 buckets, where longer listings must share
    // buckets, and with the large one, so agreement cannot hang on the bucket count.
    for (const uint32_t buckets : {17u, XTacchartScale::kCacheHashSize})
        EXPECT_TRUE(Testing::ExpectListingsAgree(s, &args, buckets));
    std::set<std::string> out;
    XString k, v;
    for (auto pos = keys.GetStartPosition(); pos != nullptr;) {
        keys.GetNextAssoc(pos, k, v);
        out.insert(k.c_str());
    }
    return out;
}

}  // namespace

// Checks which rectangles become zones and how zones are numbered across several tables. With the
// resolutions 10, 20 and 100 the CIB table yields 2 zones and the CADRG table 3, so 100 is dropped
// for CIB alone.
TEST(XTacchartScaleRPF, CibRuleAndZoneNumbers)
{
    const std::string folder = MakeTempFolder("scale-cib");
    struct Case {
        const char* type;
        int zones;
    };
    for (const Case& c : {Case{"CIB  ", 2}, Case{"CADRG", 3}}) {
        SCOPED_TRACE(c.type);
        TocSpec s;
        s.rects = {RectOver(30, 10, 0.001, 0.001, c.type), RectOver(20, 10, 0.001, 0.001, c.type),
                   RectOver(10, 10, 0.001, 0.001, c.type)};
        const std::string path = folder + c.type[1] + std::string(".TOC");
        ASSERT_TRUE(WriteBytes(path, WithResolutions(BuildToc(s), {10.0, 20.0, 100.0})));
        XSmartPtr<XTacchartScaleRPF> scale(new XTacchartScaleRPF);
        EXPECT_EQ(scale->GetName(), XString("Unknown RPF scale"));
        EXPECT_EQ(scale->GetType(), XTacchartScale::TYPE_RPF);
        ASSERT_TRUE(scale->AddDataSource(path.c_str()));
        EXPECT_EQ(scale->GetZoneCount(), c.zones);
    }
    // All skipped: true, but no tiles; a second TOC numbers its zones after.
    TocSpec skip;
    skip.rects = {RectOver(30, 10, 0.001, 0.001, "CIB  ")};
    ASSERT_TRUE(WriteBytes(folder + "skip.TOC", WithResolutions(BuildToc(skip), {100.0})));
    TocSpec one;
    one.rects = {RectOver(30, 10, 0.001, 0.001)};
    // One frame of 1536 pixels at 0.001 degrees spans 1.536 degrees, from 28.464 to 30 north and
    // from 10 to 11.536 east. Its six by six subframes are 0.256 degrees each.
    one.frames = {TocFrame{0, 0, 0, 0, "F1"}};
    ASSERT_TRUE(WriteBytes(folder + "one.TOC", BuildToc(one)));
    XSmartPtr<XTacchartScaleRPF> scale(new XTacchartScaleRPF);
    ASSERT_TRUE(scale->AddDataSource((folder + "skip.TOC").c_str()));
    EXPECT_EQ(scale->GetZoneCount(), 0);
    EXPECT_TRUE(Keys(*scale, -180, -90, 180, 90).empty());
    // The failed call must leave no trace: the table count below is 3, made up of skip.TOC and
    // one.TOC twice.
    EXPECT_FALSE(scale->AddDataSource((folder + "missing.TOC").c_str()));
    ASSERT_TRUE(scale->AddDataSource((folder + "one.TOC").c_str()));
    ASSERT_TRUE(scale->AddDataSource((folder + "one.TOC").c_str()));
    EXPECT_EQ(scale->GetTocCount(), 3);
    // Rows count from the south edge: (29.9 - 28.464) / 0.256 = 5.6 gives row 5, and 0.1 / 0.256
    // gives column 0. Zones 0 and 1 cover the same ground, and the lower number is returned.
    EXPECT_EQ(scale->GetTileKey(XVertex2<double>(10.1, 29.9)), XString("5_0_0"));
    // The view ends at 10.3 east, and 0.3 / 0.256 = 1.17 makes column 1 the last; 28.5 lies in row
    // 0. Unlike the point query, the listing takes keys from both zones.
    const std::set<std::string> keys = Keys(*scale, 10.0, 28.5, 10.3, 30.0);
    EXPECT_EQ(keys.count("0_0_1"), 1u);
    EXPECT_EQ(keys.count("5_1_1"), 1u);
    EXPECT_EQ(keys.count("0_0_0"), 1u);
    EXPECT_EQ(keys.size(), 2u * 12u);  // two columns of six rows in both zones
}

TEST(XTacchartScaleRPF, KeysPixelSizesAndTheAntimeridian)
{
    const std::string folder = MakeTempFolder("scale-keys");
    // Two frames: one at 170..(170 + 1536 x 0.01), one at -180..
    TocSpec s;
    // At 0.01 degrees a pixel a subframe is 2.56 degrees wide. Zone 0 runs past 180 to 185.36,
    // zone 1 starts at -180, and both have their south edge at 10 - 15.36 = -5.36.
    s.rects = {RectOver(10, 170, 0.01, 0.01), RectOver(10, -180, 0.01, 0.01)};
    s.frames = {TocFrame{0, 0, 0, 0, "E1"}, TocFrame{1, 0, 0, 0, "W1"}, TocFrame{1, 0, 1, 0, "W2"}};
    ASSERT_TRUE(WriteBytes(folder + "A.TOC", BuildToc(s)));
    XSmartPtr<XTacchartScaleRPF> scale(new XTacchartScaleRPF);
    ASSERT_TRUE(scale->AddDataSource((folder + "A.TOC").c_str()));
    ASSERT_EQ(scale->GetZoneCount(), 2);
    // A point query does not wrap: a longitude past 180 or a latitude past 90 gives the empty key.
    // The two queries south of zone 0 work out at -1 / 2.56 = -0.39, which truncates to row 0, and
    // -3 / 2.56 = -1.17, which gives -1 and is refused.
    EXPECT_EQ(scale->GetTileKey(XVertex2<double>(180.5, 0)), XString(""));
    EXPECT_EQ(scale->GetTileKey(XVertex2<double>(0, 91)), XString(""));
    // South of zone 0 by less than one subframe: row 0 (truncation toward zero).
    EXPECT_EQ(scale->GetTileKey(XVertex2<double>(170.1, 10 - 15.36 - 1.0)), XString("0_0_0"));
    // More than one subframe south: no tile there.
    EXPECT_EQ(scale->GetTileKey(XVertex2<double>(170.1, 10 - 15.36 - 3.0)), XString(""));
    // (9 + 5.36) / 2.56 = 5.6 gives row 5, and 1 / 2.56 = 0.39 gives column 0 of zone 1.
    EXPECT_EQ(scale->GetTileKey(XVertex2<double>(-179.0, 9.0)), XString("5_0_1"));
    EXPECT_EQ(scale->GetPixelSize(XVertex2<double>(171, 0)).x, 0.01);
    // Latitude inside a zone whose longitudes do not hold the point: no size.
    EXPECT_EQ(scale->GetPixelSize(XVertex2<double>(0, 0)).x, 0.0);
    // A view from 170 to 200: 170..180 and -180..-160.
    const std::set<std::string> keys = Keys(*scale, 170.0, -5.36, 200.0, 10.0);
    // 170 to 180 is 10 / 2.56 = 3.9, so columns 0 to 3 of zone 0. -180 to -160 is 20 / 2.56 = 7.8,
    // so columns 0 to 7 of zone 1, of which 6 and 7 belong to W2 because a frame is six subframes
    // wide. With six rows this makes 72 keys.
    std::set<std::string> expected;
    for (int r = 0; r < 6; ++r) {
        for (int c = 0; c <= static_cast<int>(10.0 / 2.56); ++c)
            expected.insert(std::to_string(r) + "_" + std::to_string(c) + "_0");
        for (int c = 0; c <= static_cast<int>(20.0 / 2.56); ++c)
            expected.insert(std::to_string(r) + "_" + std::to_string(c) + "_1");
    }
    EXPECT_EQ(keys, expected);
    // A tiny view far over the antimeridian folds back once per side.
    EXPECT_EQ(Keys(*scale, -180.0 - 3600.0 + 10.0, 9.0, -180.0 - 3600.0 + 10.1, 9.5).empty(), false);
    // The keys are refused in turn for being malformed, for a zone number equal to the zone count,
    // for a negative row and for a frame file that is not there. LoadTile answers the last two
    // with null.
    EXPECT_FALSE(scale->IsTileExist("bad"));
    EXPECT_FALSE(scale->IsTileExist("0_0_2"));
    EXPECT_FALSE(scale->IsTileExist("-1_0_0"));
    EXPECT_FALSE(scale->IsTileExist("0_0_0"));  // listed but not on disk
    EXPECT_EQ(scale->LoadTile("-1_0_0").Get(), nullptr);
    EXPECT_EQ(scale->LoadTile("0_0_0").Get(), nullptr);
}

TEST(XTacchartScaleRPF, KeyMapsAreSizedForTheKeysAViewLists)
{
    // 20 x 20 frames: 14,400 subframes over the whole table.
    const std::string folder = MakeTempFolder("scale-key-map");
    TocSpec s;
    TocRect rect = RectOver(10, 10, 0.001, 0.001);
    // The south and east edges are set 20 frames away, 30.72 degrees, and the frame counts must
    // match them. 20 frames of 6 subframes make 120 a side, hence the 14,400 keys.
    rect.swLat = rect.seLat = 10 - 1536 * 0.001 * 20;
    rect.neLon = rect.seLon = 10 + 1536 * 0.001 * 20;
    rect.framesNS = rect.framesEW = 20;
    s.rects = {rect};
    s.frames.clear();
    for (int r = 0; r < 20; ++r)
        for (int c = 0; c < 20; ++c) {
            std::string name = std::to_string(r * 20 + c);
            name.insert(name.begin(), 'F');
            s.frames.push_back(TocFrame{0, r, c, 0, name});
        }
    ASSERT_TRUE(WriteBytes(folder + "A.TOC", BuildToc(s)));
    XSmartPtr<XTacchartScaleRPF> scale(new XTacchartScaleRPF);
    ASSERT_TRUE(scale->AddDataSource((folder + "A.TOC").c_str()));
    struct Case {
        const char* label;
        double w, so, e, n;
        uint32_t buckets;  // 0: sized anew (prime, one key a bucket or more)
    };
    // The small view takes columns 0 and 1 and rows 116 to 119, eight keys, so the preset table is
    // kept. The view of the whole world lists 14,400 and needs a table of its own size.
    const Case cases[] = {
        {"a few subframes keep the view's table", 10.0, 9.0, 10.5, 9.9, XTacchartScale::kCacheHashSize},
        {"the whole table", -180.0, -90.0, 180.0, 90.0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        XTacchartDrawArgs args;
        args.m_vExtentMin = XVertex2<double>(c.w, c.so);
        args.m_vExtentMax = XVertex2<double>(c.e, c.n);
        // Tile keys come in the text keys' order from a table of either size.
        Testing::ExpectListingsAgree(*scale, &args, XTacchartScale::kCacheHashSize);
        XMap<XString, XString> sized, plain;
        sized.InitHashTable(XTacchartScale::kCacheHashSize);
        ASSERT_TRUE(scale->GetTileKeys(&args, sized));
        // The same keys as a map that is never sized (a table of 17 filled first).
        plain.SetAt("x", "x");
        ASSERT_TRUE(scale->GetTileKeys(&args, plain));
        // The placeholder goes before the counts are compared, so that plain is left with listed
        // keys alone. Its 17 buckets show that a map already holding an entry is not resized,
        // which makes it the reference for sized.
        plain.RemoveKey("x");
        ASSERT_EQ(plain.GetHashTableSize(), 17u);
        ASSERT_EQ(sized.GetCount(), plain.GetCount());
        EXPECT_GT(sized.GetCount(), 0);
        XString k, v, found;
        for (auto pos = plain.GetStartPosition(); pos != nullptr;) {
            plain.GetNextAssoc(pos, k, v);
            ASSERT_TRUE(sized.Lookup(k, found)) << k.c_str();
            EXPECT_EQ(found, k);
        }
        if (c.buckets != 0) {
            EXPECT_EQ(sized.GetHashTableSize(), c.buckets);
        } else {
            EXPECT_EQ(sized.GetCount(), 14400);
            // A count from 14,400 to below 28,800 leaves room for the next prime, and trial
            // division up to the square root then proves that it is one.
            const uint32_t n = sized.GetHashTableSize();
            EXPECT_GE(n, 14400u);
            EXPECT_LT(n, 2 * 14400u);
            for (uint32_t d = 2; d * d <= n; ++d)
                ASSERT_NE(n % d, 0u) << n << " is not prime";
        }
    }
    // The bucket count of a huge view stops at its bound.
    EXPECT_EQ(XTacchartScale::KeyMapBuckets(int64_t{1} << 40) >= XTacchartScale::kMaxKeyMapBuckets, true);
    // 2^40 keys must be cut to the bound, and the extra 1000 allows for the step up to a prime.
    // The small counts show that step: 1 gives 3, and 1022 gives 1031 because 1023 to 1030 are all
    // composite.
    EXPECT_LT(XTacchartScale::KeyMapBuckets(int64_t{1} << 40), XTacchartScale::kMaxKeyMapBuckets + 1000);
    EXPECT_EQ(XTacchartScale::KeyMapBuckets(1), 3u);
    EXPECT_EQ(XTacchartScale::KeyMapBuckets(1022), 1031u);
}

TEST(XTacchartScaleRPF, AntimeridianClip)
{
    const std::string folder = MakeTempFolder("scale-clip");
    // At 0.5 / 256 degrees a pixel a subframe is half a degree wide. Column 0 of W.ON2 spans
    // -180.1 to -179.6 and crosses the antimeridian; column 0 of F.ON2 spans -181 to -180.5 and
    // lies beyond it.
    const double lonInt = 0.5 / 256, latInt = 0.5 / 256;
    FrameSpec west;
    west.nwLat = 10;
    west.nwLon = -180.1;
    west.lonInterval = lonInt;
    west.latInterval = latInt;
    west.colors = 217;
    FrameSpec far = west;
    far.nwLon = -181.0;
    ASSERT_TRUE(WriteBytes(folder + "W.ON2", BuildFrame(west)));
    ASSERT_TRUE(WriteBytes(folder + "F.ON2", BuildFrame(far)));
    TocSpec s;
    s.rects = {RectOver(10, -180.1, latInt, lonInt), RectOver(10, -181.0, latInt, lonInt)};
    s.frames = {TocFrame{0, 0, 0, 0, "W.ON2"}, TocFrame{1, 0, 0, 0, "F.ON2"}};
    ASSERT_TRUE(WriteBytes(folder + "A.TOC", BuildToc(s)));
    XSmartPtr<XTacchartScaleRPF> scale(new XTacchartScaleRPF);
    ASSERT_TRUE(scale->AddDataSource((folder + "A.TOC").c_str()));
    XSmartPtr<XTacchartTile> tile = scale->LoadTile("0_0_0");
    ASSERT_TRUE(tile);
    EXPECT_NEAR(tile->m_dWest, -180.0, 1e-12);
    EXPECT_NEAR(tile->m_dEast, -179.6, 1e-9);
    // The cut takes 0.1 of the 0.5 degrees, so the texture starts at 0.2 while its east side stays
    // at 1. Moving the edge without the texture coordinate would stretch the picture.
    EXPECT_NEAR(tile->m_dS0, 0.2, 1e-9);
    EXPECT_EQ(tile->m_dS1, 1.0);
    EXPECT_TRUE(scale->IsTileExist("0_0_0"));
    EXPECT_EQ(scale->LoadTile("0_0_1").Get(), nullptr);  // wholly west of -180
}

TEST(XTacchartScaleRPF, EverySubframeMatchesGdal)
{
    const std::string folder = MakeTempFolder("scale-gdal");
    const std::string frame = folder + "001zc013.on1";
    // The table written below lists the frame by its bare file name, so the frame is copied into
    // the same folder.
    std::filesystem::copy_file(QOV_TEST_DATA_DIR "/rpf/frames/001zc013.on1", frame);
    GDALAllRegister();
    GDALDatasetH ds = GDALOpen(frame.c_str(), GA_ReadOnly);
    ASSERT_NE(ds, nullptr);
    GDALRasterBandH band = GDALGetRasterBand(ds, 1);
    std::vector<uint8_t> px(1536 * 1536);
    ASSERT_EQ(GDALRasterIO(band, GF_Read, 0, 0, 1536, 1536, px.data(), 1536, 1536, GDT_Byte, 0, 0), CE_None);
    double gt[6];
    GDALGetGeoTransform(ds, gt);
    int hasNoData = 0;
    const int noData = static_cast<int>(GDALGetRasterNoDataValue(band, &hasNoData));
    GDALColorTableH ct = GDALGetRasterColorTable(band);
    // The entries are copied by value because the colour table belongs to the dataset and goes
    // away with GDALClose.
    std::vector<GDALColorEntry> colours;
    for (int i = 0; i < GDALGetColorEntryCount(ct); ++i)
        colours.push_back(*GDALGetColorEntry(ct, i));
    GDALClose(ds);

    for (const char* type : {"CADRG", "CIB  "}) {
        SCOPED_TRACE(type);
        // The same frame is listed under each type in turn: as CADRG the palette colours are
        // expected, as CIB the first channel repeated in all three.
        const bool grey = type[1] == 'I';
        TocSpec s;
        // gt[0] and gt[3] are the north-west corner, and gt[5] is negative in a north-up raster,
        // hence the change of sign.
        s.rects = {RectOver(gt[3], gt[0], -gt[5], gt[1], type)};
        s.frames[0].name = "001zc013.on1";
        // 10 is a resolution at which a CIB rectangle is kept, so both types get their zone 0.
        ASSERT_TRUE(WriteBytes(folder + "A.TOC", WithResolutions(BuildToc(s), {10.0})));
        XSmartPtr<XTacchartScaleRPF> scale(new XTacchartScaleRPF);
        ASSERT_TRUE(scale->AddDataSource((folder + "A.TOC").c_str()));
        for (int r = 0; r < 6; ++r)
            for (int c = 0; c < 6; ++c) {
                const std::string key = std::to_string(r) + "_" + std::to_string(c) + "_0";
                SCOPED_TRACE(key);
                XSmartPtr<XTacchartTile> tile = scale->LoadTile(key.c_str());
                ASSERT_TRUE(tile);
                ASSERT_EQ(tile->m_pTexture->m_nWidth, 256);
                EXPECT_NEAR(tile->m_dWest, gt[0] + c * 256 * gt[1], 1e-9);
                int64_t bad = 0;
                for (int k = 0; k < 256; ++k)
                    for (int x = 0; x < 256; ++x) {
                        const int p = px[static_cast<size_t>((5 - r) * 256 + k) * 1536 + c * 256 + x];
                        const uint8_t* o = tile->m_pTexture->m_pPixels + (static_cast<size_t>(255 - k) * 256 + x) * 4;
                        uint8_t e[4] = {0, 0, 0, 0};
                        // The expected pixel stays all zero, and so transparent, for the no-data
                        // index and for an index beyond the colour table.
                        if (!(hasNoData && p == noData) && p < static_cast<int>(colours.size())) {
                            const GDALColorEntry& ce = colours[static_cast<size_t>(p)];
                            e[0] = static_cast<uint8_t>(ce.c1);
                            e[1] = static_cast<uint8_t>(grey ? ce.c1 : ce.c2);
                            e[2] = static_cast<uint8_t>(grey ? ce.c1 : ce.c3);
                            e[3] = 255;
                        }
                        // Mismatches are summed, so a wrong tile reports one number instead of up
                        // to 65,536 failures.
                        bad += std::memcmp(o, e, 4) != 0;
                    }
                EXPECT_EQ(bad, 0);
            }
    }
    // The empty sample frame comes out transparent.
    const std::string empty = folder + "RPFTOC01.ON2";
    std::filesystem::copy_file(QOV_TEST_DATA_DIR "/rpf/gdal-rpftoc01/RPFTOC01.ON2", empty);
    XSmartPtr<XTacchartScaleRPF> scale(new XTacchartScaleRPF);
    ASSERT_TRUE(scale->AddDataSource(QOV_TEST_DATA_DIR "/rpf/gdal-rpftoc01/A.TOC"));
    XSmartPtr<XTacchartTile> tile = scale->LoadTile("3_3_0");
    ASSERT_TRUE(tile);
    int64_t opaque = 0;
    for (int i = 0; i < 256 * 256; ++i)
        opaque += tile->m_pTexture->m_pPixels[4 * i + 3] != 0;
    EXPECT_EQ(opaque, 0);
}

TEST(XTacchartScaleRPF, LoaderThreadsShareTheFrames)
{
    const std::string folder = MakeTempFolder("scale-threads");
    std::vector<std::string> names;
    TocSpec s;
    FrameSpec f;
    f.colors = 217;
    s.rects = {RectOver(f.nwLat, f.nwLon, f.latInterval, f.lonInterval)};
    s.frames.clear();
    for (int i = 0; i < 3; ++i) {
        const std::string name = "F" + std::to_string(i) + ".ON2";
        FrameSpec g = f;
        // Each frame starts 1536 pixels east of the one before, which makes columns 0 to 5, 6 to
        // 11 and 12 to 17 of one zone. The east edge of the rectangle is moved below to take them
        // all in.
        g.nwLon = f.nwLon + i * 1536 * f.lonInterval;
        ASSERT_TRUE(WriteBytes(folder + name, BuildFrame(g)));
        s.frames.push_back(TocFrame{0, 0, i, 0, name});
    }
    s.rects[0].neLon = s.rects[0].seLon = f.nwLon + 3 * 1536 * f.lonInterval;
    ASSERT_TRUE(WriteBytes(folder + "A.TOC", BuildToc(s)));
    XSmartPtr<XTacchartScaleRPF> scale(new XTacchartScaleRPF);
    ASSERT_TRUE(scale->AddDataSource((folder + "A.TOC").c_str()));
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    // The threads step through the 18 columns by 1, 2, 3 and 4, so they meet on the same frames in
    // different orders; at k = 7 the second asks for column 14, row 1. 54 requests are three
    // rounds of 18, which brings repeats. t is captured by value because the loop changes it while
    // threads run.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < 54; ++k) {
                const int c = (k * (t + 1)) % 18, r = k % 6;
                const XString key((std::to_string(r) + "_" + std::to_string(c) + "_0").c_str());
                XSmartPtr<XTacchartTile> tile = scale->LoadTile(key);
                // Failures go into an atomic counter, which is judged on the test thread after the
                // joins.
                if (!tile || !scale->IsTileExist(key))
                    ++bad;
            }
        });
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(bad.load(), 0);
}
