// The RPF tile provider: zones from tables of contents, tiles composed over
// two zones, the CIB rule, and the tile cache round trip.

#include "Source/QOVdfs/XRPFProvider.h"

#include "Source/QOVdfs/XRPFFrame.h"
#include "Source/QOVdfs/XTextureCacher.h"
#include "Source/QOVgr/XTexture.h"
#include "drawing/XDXT1.h"
#include "tests/Source/QOVdfs/XRPFTestWriter.h"

#include <gdal.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using namespace Veltrane::QOV;
using namespace Veltrane::QOV::DFS;
using namespace QovRpfTest;

namespace {

struct ProviderFree {
    void operator()(XRPFProvider* p) const { p->Release(); }
};
using ProviderPtr = std::unique_ptr<XRPFProvider, ProviderFree>;

TocRect RectOver(const FrameSpec& f, const char* type = "CADRG")
{
    TocRect r;
    r.type = type;
    r.nwLat = r.neLat = f.nwLat;
    r.swLat = r.seLat = f.nwLat - 1536 * f.latInterval;
    r.nwLon = r.swLon = f.nwLon;
    r.neLon = r.seLon = f.nwLon + 1536 * f.lonInterval;
    r.latInterval = f.latInterval;
    r.lonInterval = f.lonInterval;
    return r;
}

/// A folder with a TOC over one written frame; returns the TOC path.
std::string WriteSet(const std::string& folder, const FrameSpec& f, const char* type = "CADRG")
{
    std::filesystem::create_directories(folder);
    EXPECT_TRUE(WriteBytes(folder + "FRAME001.ON2", BuildFrame(f)));
    TocSpec s;
    s.rects = {RectOver(f, type)};
    EXPECT_TRUE(WriteBytes(folder + "A.TOC", BuildToc(s)));
    return folder + "A.TOC";
}

int64_t TransparentPixels(const GR::tagXTexture& t)
{
    int64_t n = 0;
    for (int i = 0; i < t.m_nWidth * t.m_nHeight; ++i)
        n += t.m_pPixels[4 * i + 3] == 0;
    return n;
}

}  // namespace

TEST(XRPFProvider, ZonesAndLevels)
{
    const std::string root = MakeTempFolder("provider-zones");
    FrameSpec f;
    ProviderPtr p(new XRPFProvider);
    EXPECT_EQ(p->GetProviderType(), eProviderRPF);
    EXPECT_EQ(p->GetName(), XString("Unknown XKLIProvider"));
    EXPECT_FALSE(p->AddToc((root + "missing/A.TOC").c_str()));
    EXPECT_EQ(p->GetTocCount(), 0);
    ASSERT_TRUE(p->AddToc(WriteSet(root + "a/", f).c_str()));
    ASSERT_EQ(p->GetZoneCount(), 1);
    EXPECT_EQ(p->GetLevelSet()->GetCount(), 1);
    EXPECT_TRUE(p->IsTileExist(5, 213, 145));
    EXPECT_FALSE(p->IsTileExist(6, 426, 290));
    EXPECT_FALSE(p->IsTileExist(5, 100, 100));
    GR::XTexturePtr t(new GR::tagXTexture);
    EXPECT_FALSE(p->ReadTile(5, 100, 100, t.get()));
    EXPECT_FALSE(p->ReadTile(5, 213, 145, nullptr));
    ASSERT_TRUE(p->ReadTile(5, 213, 145, t.get()));
    EXPECT_EQ(t->m_nFormat, GR::kTextureRGBA);
    EXPECT_GT(t->m_nWidth, 256);
}

TEST(XRPFProvider, CibRule)
{
    const std::string root = MakeTempFolder("provider-cib");
    struct Case {
        const char* label;
        const char* type;
        double resolution;
        int zones;
    };
    const Case cases[] = {{"CIB at 25 m", "CIB", 25.0, 0},
                          {"CIB at 10 m", "CIB", 10.0, 1},
                          {"CIB with blanks at 25 m", "CIB  ", 25.0, 1},
                          {"cib at 25 m", "cib", 25.0, 0},
                          {"CIB without a resolution", "CIB", std::nan(""), 1},
                          {"CADRG at 150 m", "CADRG", 150.0, 1}};
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string folder = root + std::to_string(k++) + "/";
        std::filesystem::create_directories(folder);
        TocSpec s;
        s.rects = {RectOver(FrameSpec{}, c.type)};
        // The writer puts 149.66 into the resolution; patch it.
        Bytes b = BuildToc(s);
        Enc e{false, {}};
        e.D(149.66);
        Enc r{false, {}};
        r.D(c.resolution);
        for (size_t i = 0; i + 8 <= b.size(); ++i)
            if (std::memcmp(&b[i], e.b.data(), 8) == 0) {
                std::memcpy(&b[i], r.b.data(), 8);
                break;
            }
        ASSERT_TRUE(WriteBytes(folder + "A.TOC", b));
        ProviderPtr p(new XRPFProvider);
        ASSERT_TRUE(p->AddToc((folder + "A.TOC").c_str()));
        EXPECT_EQ(p->GetZoneCount(), c.zones);
        EXPECT_EQ(p->GetTocCount(), 1);
    }
}

TEST(XRPFProvider, TwoZonesCompleteATileAndOnlyThenCache)
{
    const std::string root = MakeTempFolder("provider-two");
    FrameSpec holes;
    holes.colors = 217;
    holes.absent = {14, 15, 20, 21};  // the middle of the frame
    FrameSpec full;
    full.colors = 217;
    struct Case {
        const char* label;
        bool second;
        bool cached;
    };
    const Case cases[] = {{"holes only", false, false}, {"holes, then a full frame", true, true}};
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string set = root + std::to_string(k++) + "/";
        const std::string cache = set + "cache";
        ProviderPtr p(new XRPFProvider);
        p->SetCaching(true, cache.c_str());
        ASSERT_TRUE(p->AddToc(WriteSet(set + "holes/", holes).c_str()));
        if (c.second) {
            ASSERT_TRUE(p->AddToc(WriteSet(set + "full/", full).c_str()));
        }
        GR::XTexturePtr t(new GR::tagXTexture);
        ASSERT_TRUE(p->ReadTile(5, 213, 145, t.get()));
        EXPECT_EQ(TransparentPixels(*t) == 0, c.second);
        if (XTextureCacher* cacher = XTextureCacher::GetInstance()) {
            cacher->WaitIdle();
        }
        EXPECT_EQ(p->IsCachedTile(5, 213, 145), c.cached);
        if (!c.cached)
            continue;
        // A new provider reads the cached DXT1 tile without decoding a frame.
        std::filesystem::remove(set + "holes/FRAME001.ON2");
        std::filesystem::remove(set + "full/FRAME001.ON2");
        ProviderPtr q(new XRPFProvider);
        q->SetCaching(true, cache.c_str());
        ASSERT_TRUE(q->AddToc((set + "holes/A.TOC").c_str()));
        GR::XTexturePtr u(new GR::tagXTexture);
        ASSERT_TRUE(q->ReadTile(5, 213, 145, u.get()));
        EXPECT_EQ(u->m_nFormat, GR::kTextureDXT1);
        EXPECT_EQ(u->m_nWidth, t->m_nWidth);
        EXPECT_EQ(q->GetFrameLoader().GetCount(), 0);
        // A corrupt cache file is ignored and the tile composed again.
        const XString file = XtxCacheFile(XtxCacheFolder(cache.c_str(), 5, 213), 213, 145);
        std::filesystem::resize_file(file.c_str(), 100);
        ASSERT_TRUE(WriteBytes(set + "holes/FRAME001.ON2", BuildFrame(holes)));
        GR::XTexturePtr v(new GR::tagXTexture);
        ASSERT_TRUE(q->ReadTile(5, 213, 145, v.get()));
        EXPECT_EQ(v->m_nFormat, GR::kTextureRGBA);
    }
}

TEST(XRPFProvider, UnwritableCacheLeavesTilesWorking)
{
    const std::string root = MakeTempFolder("provider-nocache");
    FrameSpec full;
    full.colors = 217;
    ASSERT_TRUE(WriteBytes(root + "plain", Bytes{1}));
    ProviderPtr p(new XRPFProvider);
    p->SetCaching(true, (root + "plain/cache").c_str());
    ASSERT_TRUE(p->AddToc(WriteSet(root + "set/", full).c_str()));
    GR::XTexturePtr t(new GR::tagXTexture);
    ASSERT_TRUE(p->ReadTile(5, 213, 145, t.get()));
    if (XTextureCacher* cacher = XTextureCacher::GetInstance()) {
        cacher->WaitIdle();
    }
    EXPECT_FALSE(p->IsCachedTile(5, 213, 145));
    GR::XTexturePtr u(new GR::tagXTexture);
    EXPECT_TRUE(p->ReadTile(5, 213, 145, u.get()));
}

namespace {

const std::string kZc013 = QOV_TEST_DATA_DIR "/rpf/frames/001zc013.on1";

// The real frame moved to end at 180 degrees east: its coverage section says
// west 178.5, east 180 and 2^-10 degrees a column (so that the last tile
// column of level 6 ends on the frame's east edge exactly); rows as they are.
constexpr double kWest180 = 178.5, kLonInterval180 = 1.0 / 1024;

bool WriteFrameAt180(const std::string& path, IO::RPF::tagRPFCoverage& cov)
{
    XSmartPtr<IO::RPF::XRPFFrame> f(new IO::RPF::XRPFFrame);
    if (!f->Open(kZc013.c_str(), false))
        return false;
    const IO::RPF::tagRPFLocation* pCov = f->FindComponent(IO::RPF::kRPFCoverage);
    if (pCov == nullptr)
        return false;
    cov = f->GetCoverage();
    cov.m_dNWLon = cov.m_dSWLon = kWest180;
    cov.m_dNELon = cov.m_dSELon = kWest180 + 1536 * kLonInterval180;
    cov.m_dLonInterval = kLonInterval180;
    Enc e{f->IsLittleEndian(), {}};
    for (const double d : {cov.m_dNWLat, cov.m_dNWLon, cov.m_dSWLat, cov.m_dSWLon, cov.m_dNELat, cov.m_dNELon,
                           cov.m_dSELat, cov.m_dSELon, cov.m_dVertResolution, cov.m_dHorizResolution,
                           cov.m_dLatInterval, cov.m_dLonInterval})
        e.D(d);
    std::ifstream in(kZc013, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::copy(e.b.begin(), e.b.end(), bytes.begin() + pCov->m_nLocation);
    return WriteBytes(path, bytes);
}

/// GDAL's decode of a frame as RGBA colours (alpha 0 for its no-data index).
std::vector<uint8_t> GdalColours(const std::string& path)
{
    GDALAllRegister();
    GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
    if (ds == nullptr)
        return {};
    GDALRasterBandH band = GDALGetRasterBand(ds, 1);
    std::vector<uint8_t> idx(1536 * 1536), rgba;
    if (GDALRasterIO(band, GF_Read, 0, 0, 1536, 1536, idx.data(), 1536, 1536, GDT_Byte, 0, 0) == CE_None) {
        int bHas = 0;
        const double nd = GDALGetRasterNoDataValue(band, &bHas);
        GDALColorTableH ct = GDALGetRasterColorTable(band);
        rgba.assign(idx.size() * 4, 0);
        for (size_t i = 0; i < idx.size(); ++i) {
            if ((bHas && idx[i] == nd) || ct == nullptr || idx[i] >= GDALGetColorEntryCount(ct))
                continue;
            const GDALColorEntry* c = GDALGetColorEntry(ct, idx[i]);
            rgba[4 * i] = static_cast<uint8_t>(c->c1);
            rgba[4 * i + 1] = static_cast<uint8_t>(c->c2);
            rgba[4 * i + 2] = static_cast<uint8_t>(c->c3);
            rgba[4 * i + 3] = 255;
        }
    }
    GDALClose(ds);
    return rgba;
}

}  // namespace

// Regression: a tile ending on the east edge of a frame that no frame of its
// zone continues (here 180 degrees east) took its last column from the frame
// column past it, which is absent: a transparent column where GDAL shows the
// frame's last one, so the tile counted as incomplete and was never cached.
// Tiles inside keep their pixels. The cached tile, read back by a new
// provider and decoded, shows the fresh tile's colours within the DXT1
// codec's error and without a shift of brightness.
TEST(XRPFProvider, TilesAtTheAntimeridianAsGdalShowsThem)
{
    const std::string set = MakeTempFolder("provider-180");
    IO::RPF::tagRPFCoverage cov{};
    ASSERT_TRUE(WriteFrameAt180(set + "001zc013.on1", cov));
    const std::vector<uint8_t> gdal = GdalColours(set + "001zc013.on1");
    ASSERT_FALSE(gdal.empty());
    TocSpec s;
    s.rects = {RectOver(cov.m_dNWLat, cov.m_dNWLon, cov.m_dLatInterval, cov.m_dLonInterval)};
    s.rects[0].zone = "3";
    s.frames[0].name = "001zc013.on1";
    ASSERT_TRUE(WriteBytes(set + "A.TOC", BuildToc(s)));
    const std::string cache = set + "cache";
    ProviderPtr p(new XRPFProvider);
    p->SetCaching(true, cache.c_str());
    ASSERT_TRUE(p->AddToc((set + "A.TOC").c_str()));
    ASSERT_EQ(p->GetZone(0)->GetLevel(), 6);

    // Level 6 tiles of 0.28125 degrees in row 425 (29.53 to 29.81 north):
    // column 1279 ends at 180 degrees, column 1278 lies inside the frame.
    constexpr int kLevel = 6, kRow = 425;
    const double size = 18.0 / 64;
    const double south = kRow * size - 90, north = south + size;
    for (const int col : {1279, 1278}) {
        SCOPED_TRACE(col);
        const double west = col * size - 180, east = west + size;
        const int ys = static_cast<int>((cov.m_dNWLat - south) / cov.m_dLatInterval);
        const int yn = static_cast<int>((cov.m_dNWLat - north) / cov.m_dLatInterval);
        const int xw = static_cast<int>((west - kWest180) / kLonInterval180);
        const int xe = static_cast<int>((east - kWest180) / kLonInterval180);
        EXPECT_EQ(xe, col == 1279 ? 1536 : 1248);
        const int w = xe - xw + 1, h = ys - yn + 1;
        GR::XTexturePtr t(new GR::tagXTexture);
        ASSERT_TRUE(p->ReadTile(kLevel, kRow, col, t.get()));
        ASSERT_EQ(t->m_nFormat, GR::kTextureRGBA);
        ASSERT_EQ(t->m_nWidth, w);
        ASSERT_EQ(t->m_nHeight, h);
        // GDAL's frame pixels on the tile's grid, rows bottom-up; the column
        // past the frame's east edge shows the frame's last column.
        int64_t nDifferent = 0;
        for (int y = yn; y <= ys; ++y)
            for (int x = xw; x <= xe; ++x) {
                const int xs = x < 1536 ? x : 1535;
                const uint8_t* want = &gdal[(static_cast<size_t>(y) * 1536 + xs) * 4];
                const uint8_t* got = t->m_pPixels + (static_cast<size_t>(h - 1 - (y - yn)) * w + (x - xw)) * 4;
                nDifferent += std::memcmp(want, got, 4) != 0;
            }
        EXPECT_EQ(nDifferent, 0);
        EXPECT_EQ(TransparentPixels(*t), 0);
        if (XTextureCacher* cacher = XTextureCacher::GetInstance()) {
            cacher->WaitIdle();
        }
        EXPECT_TRUE(p->IsCachedTile(kLevel, kRow, col));

        // A new provider reads the cache file; decoded, its colours are the
        // fresh tile's: no channel off by a level on average.
        ProviderPtr q(new XRPFProvider);
        q->SetCaching(true, cache.c_str());
        ASSERT_TRUE(q->AddToc((set + "A.TOC").c_str()));
        GR::XTexturePtr u(new GR::tagXTexture);
        ASSERT_TRUE(q->ReadTile(kLevel, kRow, col, u.get()));
        ASSERT_EQ(u->m_nFormat, GR::kTextureDXT1);
        ASSERT_EQ(u->m_nWidth, w);
        ASSERT_EQ(u->m_nHeight, h);
        ASSERT_EQ(u->m_nByteSize, static_cast<int>(XDXT1GetStorageSize(w, h)));
        std::vector<uint8_t> decoded(static_cast<size_t>(w) * h * 4);
        XDXT1DecompressImage(u->m_pPixels, w, h, 4, decoded.data());
        double sum[3] = {}, sumAbs[3] = {};
        for (size_t i = 0; i < decoded.size(); i += 4) {
            EXPECT_EQ(decoded[i + 3], 255) << i / 4;
            for (int ch = 0; ch < 3; ++ch) {
                const int d = int{decoded[i + ch]} - int{t->m_pPixels[i + ch]};
                sum[ch] += d;
                sumAbs[ch] += std::abs(d);
            }
        }
        const double n = static_cast<double>(w) * h;
        for (int ch = 0; ch < 3; ++ch) {
            SCOPED_TRACE(ch);
            std::printf("tile %d channel %d: mean error %+.3f, mean absolute error %.3f\n", col, ch, sum[ch] / n,
                        sumAbs[ch] / n);
            EXPECT_LT(std::abs(sum[ch] / n), 1.0);
        }
    }
}
