// The RPF tile provider: zones from tables of contents, tiles composed over
// two zones, the CIB rule, and the tile cache round trip.

#include "Source/QOVdfs/XRPFProvider.h"

#include "Source/QOVdfs/XTextureCacher.h"
#include "Source/QOVgr/XTexture.h"
#include "drawing/XDXT1.h"
#include "tests/Source/QOVdfs/XRPFTestWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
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

// A zone that covers the tile but has no frame there used to reset the
// holes the first zone reported: the holed tile was cached for good and the
// third zone, which fills it, was never asked.
TEST(XRPFProvider, ZoneWithoutAFrameKeepsTheHolesOfAnEarlierZone)
{
    const std::string root = MakeTempFolder("provider-three");
    const std::string cache = root + "cache";
    FrameSpec holes;
    holes.colors = 217;
    holes.absent = {14, 15, 20, 21};
    FrameSpec full;
    full.colors = 217;
    ProviderPtr p(new XRPFProvider);
    p->SetCaching(true, cache.c_str());
    ASSERT_TRUE(p->AddToc(WriteSet(root + "holes/", holes).c_str()));
    const std::string empty = WriteSet(root + "empty/", full);
    std::filesystem::remove(root + "empty/FRAME001.ON2");  // the zone stays, its frame is gone
    ASSERT_TRUE(p->AddToc(empty.c_str()));
    ASSERT_TRUE(p->AddToc(WriteSet(root + "full/", full).c_str()));
    ASSERT_EQ(p->GetZoneCount(), 3);
    ASSERT_TRUE(p->GetZone(1)->IsTileInZone(213, 145));
    GR::XTexturePtr t(new GR::tagXTexture);
    ASSERT_TRUE(p->ReadTile(5, 213, 145, t.get()));
    EXPECT_EQ(TransparentPixels(*t), 0) << "the third zone fills the holes";
    if (XTextureCacher* cacher = XTextureCacher::GetInstance()) {
        cacher->WaitIdle();
    }
    ASSERT_TRUE(p->IsCachedTile(5, 213, 145));
}

// An empty cache folder used to mean the file-system root: tiles were
// written below "/". It now turns the cache off.
TEST(XRPFProvider, EmptyCacheFolderTurnsTheCacheOff)
{
    const std::string root = MakeTempFolder("provider-emptycache");
    FrameSpec full;
    full.colors = 217;
    ProviderPtr p(new XRPFProvider);
    p->SetCaching(true, "");
    EXPECT_FALSE(p->IsCacheEnabled());
    ASSERT_TRUE(p->AddToc(WriteSet(root + "set/", full).c_str()));
    const int64_t nQueuedBefore = XTextureCacher::GetInstance() != nullptr ? XTextureCacher::GetInstance()->GetHeldBytes() : 0;
    GR::XTexturePtr t(new GR::tagXTexture);
    ASSERT_TRUE(p->ReadTile(5, 213, 145, t.get()));
    EXPECT_EQ(TransparentPixels(*t), 0);
    EXPECT_FALSE(p->WriteCachedTile(5, 213, 145, t.get()));
    EXPECT_FALSE(p->IsCachedTile(5, 213, 145));
    if (XTextureCacher* cacher = XTextureCacher::GetInstance())
        EXPECT_EQ(cacher->GetHeldBytes(), nQueuedBefore);
    p->SetCaching(true, (root + "cache").c_str());
    EXPECT_TRUE(p->IsCacheEnabled());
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

// Regression: a tile ending on the east edge of a frame that no frame of its
// zone continues (here 180 degrees east) had a transparent last column, so
// it counted as incomplete and was never cached (XRPFZone's test holds its
// pixels to GDAL's). The cached tile, read back by a new provider and
// decoded, shows the fresh tile's colours within the DXT1 codec's error and
// without a shift of brightness; a tile inside the frame likewise.
TEST(XRPFProvider, TilesAtTheAntimeridianAreCachedAsComposed)
{
    const std::string set = MakeTempFolder("provider-180");
    double cov[12];
    ASSERT_TRUE(CopyFrameMovedInLongitude(QOV_TEST_DATA_DIR "/rpf/frames/001zc013.on1", set + "001zc013.on1", 178.5,
                                          1.0 / 1024, cov));
    TocSpec s;
    s.rects = {RectOver(cov[0], cov[1], cov[10], cov[11])};
    s.rects[0].zone = "3";
    s.frames[0].name = "001zc013.on1";
    ASSERT_TRUE(WriteBytes(set + "A.TOC", BuildToc(s)));
    const std::string cache = set + "cache";
    ProviderPtr p(new XRPFProvider);
    p->SetCaching(true, cache.c_str());
    ASSERT_TRUE(p->AddToc((set + "A.TOC").c_str()));
    ASSERT_EQ(p->GetZone(0)->GetLevel(), 6);
    // Level 6, row 425 (29.53 to 29.81 degrees north): column 1279 ends at
    // 180 degrees east, column 1278 lies inside the frame.
    for (const int col : {1279, 1278}) {
        SCOPED_TRACE(col);
        GR::XTexturePtr t(new GR::tagXTexture);
        ASSERT_TRUE(p->ReadTile(6, 425, col, t.get()));
        ASSERT_EQ(t->m_nFormat, GR::kTextureRGBA);
        EXPECT_EQ(TransparentPixels(*t), 0);
        if (XTextureCacher* cacher = XTextureCacher::GetInstance()) {
            cacher->WaitIdle();
        }
        EXPECT_TRUE(p->IsCachedTile(6, 425, col));

        ProviderPtr q(new XRPFProvider);
        q->SetCaching(true, cache.c_str());
        ASSERT_TRUE(q->AddToc((set + "A.TOC").c_str()));
        GR::XTexturePtr u(new GR::tagXTexture);
        ASSERT_TRUE(q->ReadTile(6, 425, col, u.get()));
        ASSERT_EQ(u->m_nFormat, GR::kTextureDXT1);
        const int w = t->m_nWidth, h = t->m_nHeight;
        ASSERT_EQ(u->m_nWidth, w);
        ASSERT_EQ(u->m_nHeight, h);
        ASSERT_EQ(u->m_nByteSize, static_cast<int>(XDXT1GetStorageSize(w, h)));
        std::vector<uint8_t> decoded(static_cast<size_t>(w) * h * 4);
        XDXT1DecompressImage(u->m_pPixels, w, h, 4, decoded.data());
        double sum[3] = {}, sumAbs[3] = {};
        for (size_t i = 0; i < decoded.size(); i += 4) {
            ASSERT_EQ(decoded[i + 3], 255) << i / 4;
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
            EXPECT_LT(sumAbs[ch] / n, 12.0);
        }
    }
}
