// Zones: levels, corner tiles and ranges, the merge, and tiles composed from
// written frames and from the real CADRG frame against GDAL's decode.

#include "Source/QOVdfs/XRPFZone.h"

#include "Source/QOVdfs/XRPFFrameLoader.h"
#include "Source/QOVgr/XTexture.h"
#include "Source/QOVgr/XTileGrid.h"
#include "tests/Source/QOVdfs/XRPFTestWriter.h"

#include <gdal.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace Veltrane::QOV;
using namespace Veltrane::QOV::DFS;
using namespace Veltrane::QOV::IO::RPF;
using namespace QovRpfTest;

namespace {

// Checks the geometry of zones and compares their composed tiles pixel by pixel with tiles worked
// out separately. OpenToc writes a table as A.TOC into the test's folder and opens it, and a zone
// then takes one rectangle of that table. ReadTile further needs a frame loader set on the zone
// and the frame file lying where the table says. BuildReference computes the expected tile from
// pixel colours given by the frame writer's formulas or by GDAL, and CountDifferent compares the
// two. OpenToc overwrites A.TOC on each call, so cases sharing a folder must run one after
// another.
XSmartPtr<XRPFToc> OpenToc(const std::string& folder, const TocSpec& s)
{
    const std::string path = folder + "A.TOC";
    EXPECT_TRUE(WriteBytes(path, BuildToc(s)));
    XSmartPtr<XRPFToc> toc(new XRPFToc);
    EXPECT_TRUE(toc->Open(path.c_str()));
    return toc;
}

/// The tile the Part's formulas give for one frame: RGBA rows bottom-up; a
/// pixel outside the frame or whose colour() answers alpha 0 is transparent.
struct Reference {
    // Size in pixels; rgba holds w * h * 4 bytes, beginning with the southernmost row.
    int w = 0, h = 0;
    std::vector<uint8_t> rgba;
};
Reference BuildReference(double nwLat, double nwLon, double latInt, double lonInt, int level, int row, int col,
                         const std::function<bool(int, int, uint8_t*)>& colour)
{
    // Tiles are 18 degrees at level 0 and halve with each level: 18 / 32 = 0.5625 at level 5. Rows
    // count north from -90 and columns east from -180.
    const double size = 18.0 / std::pow(2.0, level);
    const double south = row * size - 90, north = south + size, west = col * size - 180, east = west + size;
    // Image rows grow southward, so the south edge gives the larger number. The casts cut toward
    // zero, which matters north or west of the frame: -371.2 becomes -371, where rounding down
    // would give -372 and a tile one row taller.
    const int ys = static_cast<int>((nwLat - south) / latInt), yn = static_cast<int>((nwLat - north) / latInt);
    const int xw = static_cast<int>((west - nwLon) / lonInt), xe = static_cast<int>((east - nwLon) / lonInt);
    Reference r;
    // The pixels under both edges belong to the tile, hence the added one in each direction.
    r.w = xe - xw + 1;
    r.h = ys - yn + 1;
    r.rgba.assign(static_cast<size_t>(r.w) * r.h * 4, 0);
    for (int y = yn; y <= ys; ++y)
        for (int x = xw; x <= xe; ++x) {
            // Turns the rows over: y = yn, the northernmost, goes to the last row h - 1.
            uint8_t* o = &r.rgba[(static_cast<size_t>(r.h - 1 - (y - yn)) * r.w + (x - xw)) * 4];
            // Pixels outside the frame keep the four zero bytes set above. A colour function that
            // answers false must leave its output untouched too, because the comparison covers the
            // colour bytes of transparent pixels as well.
            if (y >= 0 && y < 1536 && x >= 0 && x < 1536 && colour(y, x, o))
                o[3] = 255;
        }
    return r;
}

// Gives the number of pixels that differ in at least one of their four bytes, or -1 when size or
// format disagree. The early return comes first because the loop indexes both buffers by the
// reference's size; callers compare with 0, so either outcome fails the test.
int64_t CountDifferent(const GR::tagXTexture& t, const Reference& r)
{
    if (t.m_nWidth != r.w || t.m_nHeight != r.h || t.m_nFormat != GR::kTextureRGBA)
        return -1;
    int64_t n = 0;
    for (size_t i = 0; i < r.rgba.size(); i += 4)
        n += std::memcmp(t.m_pPixels + i, &r.rgba[i], 4) != 0;
    return n;
}

}  // namespace

TEST(XRPFZone, LevelsFromTheSmallerInterval)
{
    const std::string folder = MakeTempFolder("zone-levels");
    struct Case {
        double lat, lon;
        int level;
    };
    // The expected levels fit this rule: the highest level whose tile size divided by 256 is still
    // larger than the smaller interval. 18 / 256 = 0.0703125 is only equal at level 0, so it gives
    // -1, while half of it gives 0. For 0.0005, level 7 has 0.00055 and level 8 only 0.00027, so
    // the answer is 7.
    const Case cases[] = {{0.0005, 0.0007, 7}, {0.03515625, 0.05, 0}, {0.05, 0.03515625, 0},
                          {0.0703125, 0.0703125, -1}, {0.1, 0.2, -1}, {0.0013469827586206897, 0.0014602803738317759, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        TocSpec s;
        s.rects = {RectOver(30, 10, c.lat, c.lon)};
        XSmartPtr<XRPFZone> zone(new XRPFZone(0, OpenToc(folder, s)));
        EXPECT_EQ(zone->GetLevel(), c.level);
        EXPECT_DOUBLE_EQ(zone->GetFrameWidth(), 1536 * c.lon);
        EXPECT_DOUBLE_EQ(zone->GetFrameHeight(), 1536 * c.lat);
        // The intervals are compared exactly because they pass through the file as doubles; the
        // frame sizes above are products and get a small tolerance.
        EXPECT_EQ(zone->GetPixelSize().x, c.lon);
        EXPECT_EQ(zone->GetPixelSize().y, c.lat);
    }
}

TEST(XRPFZone, UsableRectanglesAndCorners)
{
    const std::string folder = MakeTempFolder("zone-corners");
    TocSpec s;
    TocRect good = RectOver(30, 10, 0.0005, 0.0007);
    // Copies of the good rectangle with one field spoiled each. The table itself opens with them,
    // so it is up to the users of a rectangle to ask IsUsableRect first.
    TocRect negative = good, nan = good;
    negative.latInterval = -0.001;
    nan.lonInterval = std::nan("");
    s.rects = {good, negative, nan};
    XSmartPtr<XRPFToc> toc = OpenToc(folder, s);
    EXPECT_TRUE(XRPFZone::IsUsableRect(toc->GetBoundaryRect(0)));
    EXPECT_FALSE(XRPFZone::IsUsableRect(toc->GetBoundaryRect(1)));
    EXPECT_FALSE(XRPFZone::IsUsableRect(toc->GetBoundaryRect(2)));
    // A copy, so that changing the zone character leaves the table intact. Zones 9 and J are the
    // polar ones, whose frames do not follow a plain latitude and longitude grid.
    tagRPFBoundaryRect polar = toc->GetBoundaryRect(0);
    polar.m_szZone[0] = '9';
    EXPECT_FALSE(XRPFZone::IsUsableRect(polar));
    polar.m_szZone[0] = 'J';
    EXPECT_FALSE(XRPFZone::IsUsableRect(polar));
    // A negative interval ends the level search at once.
    XSmartPtr<XRPFZone> bad(new XRPFZone(1, toc));
    EXPECT_EQ(bad->GetLevel(), -1);

    XSmartPtr<XRPFZone> zone(new XRPFZone(0, toc));
    EXPECT_EQ(zone->GetRectIndex(), 0);
    // The zone shares the table it was given and does not copy it.
    EXPECT_EQ(zone->GetToc().Get(), toc.Get());
    EXPECT_DOUBLE_EQ(zone->GetWest(), 10);
    EXPECT_DOUBLE_EQ(zone->GetNorth(), 30);
    EXPECT_DOUBLE_EQ(zone->GetSouth(), 30 - 1536 * 0.0005);
    // Level 7: tiles of 18 / 128 degrees.
    const double size = 18.0 / 128;
    // 190 / 0.140625 is 1351.1, so the west edge falls in column 1351; 120 / 0.140625 is 853.3, so
    // the north edge falls in row 853. The tiny shift to the south-west only matters when a corner
    // lies exactly on a tile edge, where it picks the tile before it.
    EXPECT_EQ(zone->GetSWTileCol(), static_cast<int>((10 - 1e-9 + 180) / size));
    EXPECT_EQ(zone->GetNETileRow(), static_cast<int>((30 - 1e-9 + 90) / size));
    EXPECT_TRUE(zone->IsTileInZone(zone->GetSWTileRow(), zone->GetSWTileCol()));
    EXPECT_TRUE(zone->IsTileInZone(zone->GetNETileRow(), zone->GetNETileCol()));
    EXPECT_FALSE(zone->IsTileInZone(zone->GetNETileRow() + 1, zone->GetNETileCol()));
    EXPECT_FALSE(zone->IsTileInZone(zone->GetSWTileRow(), zone->GetSWTileCol() - 1));
    // Contains takes longitude first and counts the edges as inside: this is the north-west corner
    // itself, and the next call is the south-east one.
    EXPECT_TRUE(zone->Contains(10, 30));
    EXPECT_TRUE(zone->Contains(zone->GetEast(), zone->GetSouth()));
    EXPECT_FALSE(zone->Contains(9.999, 29.9));
    EXPECT_TRUE(zone->ContainsLat(29.9));
    EXPECT_FALSE(zone->ContainsLon(9.999));
    XVertex2<int> first, last;
    // Bounds go in as west, south, east, north; results count from the zone's south-west corner. A
    // frame is 1.0752 degrees wide, so 2.0 degrees east gives column 1 although the rectangle has
    // a single frame column: the range is not cut to the zone.
    EXPECT_TRUE(zone->GetFrameRange(10.5, 29.5, 12.0, 29.9, first, last));
    EXPECT_EQ(first.x, 0);
    EXPECT_EQ(last.x, static_cast<int>(2.0 / zone->GetFrameWidth()));
    EXPECT_EQ(first.y, static_cast<int>((29.5 - zone->GetSouth()) / zone->GetFrameHeight()));
    EXPECT_TRUE(zone->GetTileRange(10.5, 29.5, 12.0, 29.9, first, last));
    // These tiles are blocks of 256 frame pixels, 0.1792 by 0.128 degrees, and not the level tiles
    // used above. 0.5 / 0.1792 gives first column 2, and 0.668 / 0.128 gives last row 5.
    EXPECT_EQ(first.x, static_cast<int>(0.5 / (0.0007 * 256)));
    EXPECT_EQ(last.y, static_cast<int>((29.9 - zone->GetSouth()) / (0.0005 * 256)));
}

TEST(XRPFZone, MergeMovesThenFillsTheLarger)
{
    GR::XTexturePtr dst(GR::XgrCreateTexture(1, 1, GR::kTextureRGBA, nullptr, 0));
    // The pointer gives up the texture before it is freed, so it is not freed a second time; the
    // fresh record that replaces it has no pixels and stands for an empty destination.
    GR::XgrFreeTexture(dst.release());
    dst.reset(new GR::tagXTexture);
    GR::XTexturePtr a(GR::XgrCreateTexture(300, 300, GR::kTextureRGBA, nullptr, 0));
    for (int i = 0; i < 300 * 300; ++i)
        std::memcpy(a->m_pPixels + 4 * i, "\xff\x00\x00\xff", 4);
    bool incomplete = true;
    ASSERT_TRUE(XRPFZone::MergeTexture(dst.get(), a.get(), &incomplete));
    EXPECT_TRUE(incomplete);  // left as it was
    EXPECT_EQ(dst->m_nWidth, 300);
    // With an empty destination the pixels are moved, not copied, so the source ends up without a
    // buffer. Merging that emptied source again is refused.
    EXPECT_EQ(a->m_pPixels, nullptr);
    EXPECT_FALSE(XRPFZone::MergeTexture(dst.get(), a.get(), &incomplete));

    // One pixel larger each way than the destination, with green everywhere but in the first 150
    // rows and columns. This forces the merge to keep the new texture and fill its hole from the
    // old one.
    GR::XTexturePtr b(GR::XgrCreateTexture(301, 301, GR::kTextureRGBA, nullptr, 0));
    for (int y = 0; y < 301; ++y)
        for (int x = 0; x < 301; ++x)
            if (y >= 150 || x >= 150)
                std::memcpy(b->m_pPixels + 4 * (y * 301 + x), "\x00\xff\x00\xff", 4);
    ASSERT_TRUE(XRPFZone::MergeTexture(dst.get(), b.get(), &incomplete));
    // The hole lies within the 300 by 300 red texture, so each of its pixels gets a colour and the
    // flag, still true from before, is cleared.
    EXPECT_FALSE(incomplete);
    ASSERT_EQ(dst->m_nWidth, 301);
    EXPECT_EQ(b->m_nWidth, 300);  // the records were exchanged
    EXPECT_EQ(std::memcmp(dst->m_pPixels, "\xff\x00\x00\xff", 4), 0);
    // The last pixel of the hole in both directions: red, and addressed with the new width of 301.
    EXPECT_EQ(std::memcmp(dst->m_pPixels + 4 * (149 * 301 + 149), "\xff\x00\x00\xff", 4), 0);
    // Red covered this place too, but the larger texture already had a colour here and keeps it.
    EXPECT_EQ(std::memcmp(dst->m_pPixels + 4 * (200 * 301 + 10), "\x00\xff\x00\xff", 4), 0);

    EXPECT_FALSE(XRPFZone::MergeTexture(nullptr, b.get(), &incomplete));
    EXPECT_FALSE(XRPFZone::MergeTexture(dst.get(), nullptr, &incomplete));
}

TEST(XRPFZone, TilesFromWrittenFrames)
{
    const std::string folder = MakeTempFolder("zone-tiles");
    FrameSpec f;
    f.absent = {14};
    f.colors = 216;  // index 216 has no colour
    ASSERT_TRUE(WriteBytes(folder + "FRAME001.ON2", BuildFrame(f)));
    // Makes the colour function for BuildReference. The frame spec is captured by reference and
    // has to outlive the function; grey is a parameter of the outer call and must be copied.
    const auto colourOf = [&](bool grey) {
        return [&f, grey](int y, int x, uint8_t* o) {
            const int p = ExpectedPixel(f, y, x);
            // Index 255 is the transparent code and an index from f.colors up has no colour
            // record; both leave the pixel transparent, which also makes the tile incomplete.
            if (p == 255 || p >= f.colors)
                return false;
            for (int k = 0; k < 3; ++k)
                o[k] = ColorByte(p, grey ? 0 : k);
            return true;
        };
    };
    struct Case {
        const char* label;
        const char* type;
        int row, col;
        bool incomplete;
    };
    // Level 5 tiles of 0.5625 degrees: one inside the frame, one over its
    // north-west corner, one over the absent subframe 14.
    const Case cases[] = {{"inside", "CADRG", 213, 145, true},
                          {"north-west corner", "CADRG", 215, 143, true},
                          {"grey of a CIB", "CIB  ", 213, 145, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TocSpec s;
        s.rects = {RectOver(f.nwLat, f.nwLon, f.latInterval, f.lonInterval, c.type)};
        XSmartPtr<XRPFZone> zone(new XRPFZone(0, OpenToc(folder, s)));
        ASSERT_EQ(zone->GetLevel(), 5);
        XRPFFrameLoader loader;
        GR::XTexturePtr t(new GR::tagXTexture);
        bool incomplete = false;
        // Without a loader, or below without a texture to write to, ReadTile answers false;
        // neither counts as an empty tile.
        EXPECT_FALSE(zone->ReadTile(5, c.row, c.col, t.get(), &incomplete));  // no loader yet
        zone->SetFrameLoader(&loader);
        EXPECT_FALSE(zone->ReadTile(5, c.row, c.col, nullptr, &incomplete));
        ASSERT_TRUE(zone->ReadTile(5, c.row, c.col, t.get(), &incomplete));
        EXPECT_EQ(incomplete, c.incomplete);
        // The type is compared with its two trailing blanks, since product types are five
        // characters wide.
        const Reference ref = BuildReference(f.nwLat, f.nwLon, f.latInterval, f.lonInterval, 5, c.row, c.col,
                                             colourOf(std::strcmp(c.type, "CIB  ") == 0));
        EXPECT_EQ(CountDifferent(*t, ref), 0);
    }
    // A tile without a listed frame stays without pixels.
    TocSpec s;
    s.rects = {RectOver(f.nwLat, f.nwLon, f.latInterval, f.lonInterval)};
    XSmartPtr<XRPFZone> zone(new XRPFZone(0, OpenToc(folder, s)));
    XRPFFrameLoader loader;
    zone->SetFrameLoader(&loader);
    GR::XTexturePtr t(new GR::tagXTexture);
    bool incomplete = false;
    // This tile starts at 33.75 south, 123.75 west, far from the frame. Finding no frame is a
    // success with no pixels, so callers have to look at the pixel pointer as well as the result.
    ASSERT_TRUE(zone->ReadTile(5, 100, 100, t.get(), &incomplete));
    EXPECT_EQ(t->m_pPixels, nullptr);
    // Every colour present and inside: complete.
    FrameSpec full;
    // One more colour record gives index 216 a colour, and no subframe is absent any longer.
    full.colors = 217;
    full.absent.clear();
    ASSERT_TRUE(WriteBytes(folder + "FRAME001.ON2", BuildFrame(full)));
    // The frame file was rewritten under the same name, so a new loader is used to have it decoded
    // again.
    XRPFFrameLoader fresh;
    zone->SetFrameLoader(&fresh);
    GR::XTexturePtr u(new GR::tagXTexture);
    ASSERT_TRUE(zone->ReadTile(5, 213, 145, u.get(), &incomplete));
    EXPECT_FALSE(incomplete);
}

TEST(XRPFZone, RealFrameTileMatchesGdal)
{
    const std::string folder = MakeTempFolder("zone-real");
    const std::string frame = folder + "001zc013.on1";
    std::filesystem::copy_file(QOV_TEST_DATA_DIR "/rpf/frames/001zc013.on1", frame);
    GDALAllRegister();
    GDALDatasetH ds = GDALOpen(frame.c_str(), GA_ReadOnly);
    ASSERT_NE(ds, nullptr);
    std::vector<uint8_t> px(1536 * 1536);
    GDALRasterBandH band = GDALGetRasterBand(ds, 1);
    ASSERT_EQ(GDALRasterIO(band, GF_Read, 0, 0, 1536, 1536, px.data(), 1536, 1536, GDT_Byte, 0, 0), CE_None);
    double gt[6];
    GDALGetGeoTransform(ds, gt);
    int hasNoData = 0;
    // The value counts only when hasNoData was set, which is why both are tested together later.
    const int noData = static_cast<int>(GDALGetRasterNoDataValue(band, &hasNoData));
    GDALColorTableH ct = GDALGetRasterColorTable(band);
    // The entries are copied because the colour table belongs to the dataset and goes away when it
    // is closed.
    std::vector<GDALColorEntry> colours;
    for (int i = 0; i < GDALGetColorEntryCount(ct); ++i)
        colours.push_back(*GDALGetColorEntry(ct, i));
    GDALClose(ds);

    // The rectangle is taken from the frame's own coverage section, so the zone's grid and the
    // frame's grid agree; rounded corners could shift the tile by a pixel.
    XSmartPtr<XRPFFrame> probe(new XRPFFrame);
    ASSERT_TRUE(probe->Open(frame.c_str(), false));
    const tagRPFCoverage cov = probe->GetCoverage();
    TocSpec s;
    s.rects = {RectOver(cov.m_dNWLat, cov.m_dNWLon, cov.m_dLatInterval, cov.m_dLonInterval)};
    s.frames[0].name = "001zc013.on1";
    XSmartPtr<XRPFZone> zone(new XRPFZone(0, OpenToc(folder, s)));
    XRPFFrameLoader loader;
    zone->SetFrameLoader(&loader);
    ASSERT_EQ(zone->GetLevel(), 5);
    for (const auto& [row, col] : {std::pair{213, 145}, std::pair{212, 146}, std::pair{215, 143}}) {
        SCOPED_TRACE(row * 1000 + col);
        GR::XTexturePtr t(new GR::tagXTexture);
        bool incomplete = false;
        ASSERT_TRUE(zone->ReadTile(5, row, col, t.get(), &incomplete));
        // GDAL's grid: origin and pixel size of its geotransform.
        const Reference ref = BuildReference(gt[3], gt[0], -gt[5], gt[1], 5, row, col, [&](int y, int x, uint8_t* o) {
            const int p = px[static_cast<size_t>(y) * 1536 + x];
            // The palette size is checked before indexing; a pixel without a palette entry is
            // expected to be transparent, like one with the no-data value.
            if ((hasNoData && p == noData) || p >= static_cast<int>(colours.size()))
                return false;
            o[0] = static_cast<uint8_t>(colours[static_cast<size_t>(p)].c1);
            o[1] = static_cast<uint8_t>(colours[static_cast<size_t>(p)].c2);
            o[2] = static_cast<uint8_t>(colours[static_cast<size_t>(p)].c3);
            return true;
        });
        EXPECT_EQ(CountDifferent(*t, ref), 0);
    }
}

// The frame loop had no bound: a crafted table with tiny positive intervals
// (frames of 1e-22 degrees) asked for some 1e22 frame rows and columns of
// one tile. The loop now visits only the rows and columns the index records.
TEST(XRPFZone, TinyIntervalsVisitOnlyTheRecordedFrames)
{
    const std::string folder = MakeTempFolder("zone-tiny");
    FrameSpec f;
    ASSERT_TRUE(WriteBytes(folder + "FRAME001.ON2", BuildFrame(f)));
    TocSpec s;
    // A frame is then about 1.5e-22 degrees a side, far below the spacing of doubles near 34, so
    // the opposite corners of the rectangle come out equal.
    s.rects = {RectOver(34.0, 2.0, 1e-25, 1e-25)};
    const XSmartPtr<XRPFToc> toc = OpenToc(folder, s);
    XSmartPtr<XRPFZone> zone(new XRPFZone(0, toc));
    XRPFFrameLoader loader;
    zone->SetFrameLoader(&loader);
    int row = 0, col = 0;
    // Level 0 is asked for directly, whatever level the zone would choose. The point lies at 182 /
    // 18 = 10.1 and 124 / 18 = 6.9, so column 10 and row 6.
    ASSERT_TRUE(GR::XgrLonLatToTile(0, 2.0, 34.0, row, col));
    GR::XTexturePtr t(new GR::tagXTexture);
    bool bIncomplete = false;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(zone->ReadTile(0, row, col, t.get(), &bIncomplete));
    // The limit is generous on purpose: it only has to tell a loop over the recorded frames from
    // one over the whole range of the tile.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_LE(loader.GetCount(), 1) << "the one recorded frame at most";
}

// Regression: a tile ending on the east edge of a frame that no frame of its
// zone continues took its last column from the frame column past it, which
// is absent: a transparent column over the frame's last pixels at 180
// degrees east, where GDAL shows the frame's last column, and the tile
// counted as incomplete. The real frame moved to end at 180 degrees (2^-10
// degrees a column, so that the last tile column of level 6 ends on its
// edge exactly); a tile inside keeps the pixels of the general rule.
TEST(XRPFZone, TileEndingAt180MatchesGdal)
{
    const std::string folder = MakeTempFolder("zone-180");
    const std::string frame = folder + "001zc013.on1";
    // A power of two keeps the edges exact: 1536 / 1024 = 1.5 degrees, and 178.5 + 1.5 is 180 with
    // no rounding. With an ordinary interval the tile edge might fall just short of column 1536
    // and miss the case.
    constexpr double kWest = 178.5, kLonInt = 1.0 / 1024;
    double cov[12];
    ASSERT_TRUE(CopyFrameMovedInLongitude(QOV_TEST_DATA_DIR "/rpf/frames/001zc013.on1", frame, kWest, kLonInt, cov));
    GDALAllRegister();
    GDALDatasetH ds = GDALOpen(frame.c_str(), GA_ReadOnly);
    ASSERT_NE(ds, nullptr);
    std::vector<uint8_t> px(1536 * 1536);
    GDALRasterBandH band = GDALGetRasterBand(ds, 1);
    ASSERT_EQ(GDALRasterIO(band, GF_Read, 0, 0, 1536, 1536, px.data(), 1536, 1536, GDT_Byte, 0, 0), CE_None);
    int hasNoData = 0;
    const int noData = static_cast<int>(GDALGetRasterNoDataValue(band, &hasNoData));
    GDALColorTableH ct = GDALGetRasterColorTable(band);
    std::vector<GDALColorEntry> colours;
    for (int i = 0; i < GDALGetColorEntryCount(ct); ++i)
        colours.push_back(*GDALGetColorEntry(ct, i));
    GDALClose(ds);

    TocSpec s;
    // Items 0 and 10 of the coverage are the north latitude and the latitude interval, which the
    // move leaves unchanged.
    s.rects = {RectOver(cov[0], kWest, cov[10], kLonInt)};
    s.rects[0].zone = "3";
    s.frames[0].name = "001zc013.on1";
    XSmartPtr<XRPFZone> zone(new XRPFZone(0, OpenToc(folder, s)));
    XRPFFrameLoader loader;
    zone->SetFrameLoader(&loader);
    ASSERT_EQ(zone->GetLevel(), 6);
    // Level 6 tiles of 0.28125 degrees in row 425: column 1279 ends at 180
    // degrees (x-east 1536, one past the frame), 1278 ends at column 1248.
    const double size = 18.0 / 64, south = 425 * size - 90, north = south + size;
    const int ys = static_cast<int>((cov[0] - south) / cov[10]), yn = static_cast<int>((cov[0] - north) / cov[10]);
    for (const int col : {1279, 1278}) {
        SCOPED_TRACE(col);
        const double west = col * size - 180, east = west + size;
        // Column 1279 covers pixels 1248 to 1536 and column 1278 covers 960 to 1248, so both are
        // 289 wide and share pixel column 1248. BuildReference is not used here because it would
        // leave column 1536 transparent.
        const int xw = static_cast<int>((west - kWest) / kLonInt), xe = static_cast<int>((east - kWest) / kLonInt);
        ASSERT_EQ(xe, col == 1279 ? 1536 : 1248);
        GR::XTexturePtr t(new GR::tagXTexture);
        bool incomplete = false;
        ASSERT_TRUE(zone->ReadTile(6, 425, col, t.get(), &incomplete));
        EXPECT_FALSE(incomplete);
        const int w = xe - xw + 1, h = ys - yn + 1;
        ASSERT_EQ(t->m_nWidth, w);
        ASSERT_EQ(t->m_nHeight, h);
        // GDAL's pixels on the tile's grid, rows bottom-up; past the frame's
        // east edge, its last column.
        int64_t nDifferent = 0;
        for (int y = yn; y <= ys; ++y)
            for (int x = xw; x <= xe; ++x) {
                const int p = px[static_cast<size_t>(y) * 1536 + (x < 1536 ? x : 1535)];
                // The part of the frame compared here must hold no transparent pixel, as the
                // expected alpha below is fixed at 255.
                ASSERT_FALSE(hasNoData && p == noData);
                const GDALColorEntry& c = colours[static_cast<size_t>(p)];
                const uint8_t want[4] = {static_cast<uint8_t>(c.c1), static_cast<uint8_t>(c.c2),
                                         static_cast<uint8_t>(c.c3), 255};
                const uint8_t* got = t->m_pPixels + (static_cast<size_t>(h - 1 - (y - yn)) * w + (x - xw)) * 4;
                nDifferent += std::memcmp(want, got, 4) != 0;
            }
        EXPECT_EQ(nDifferent, 0);
    }
}
