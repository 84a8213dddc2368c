// The sample charts of data/charts and tests/data/rpf/frames: the table of
// contents of 001zc013.on1 is our writer's output for the frame's own
// georeferencing (GDAL's), and both sample exchanges open as the zones they
// describe. QOV_WRITE_SAMPLE_TOC=1 rewrites the two copies of the TOC.

#include "Source/QOVdfs/XRPFToc.h"
#include "Source/QOVdfs/XRPFProvider.h"
#include "Source/QOVgr/XTexture.h"
#include "XRPFTestWriter.h"

#include <gdal.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace Veltrane::QOV;
using namespace QovRpfTest;

namespace {

const std::string kFrame = QOV_TEST_DATA_DIR "/rpf/frames/001zc013.on1";
const std::string kTocCopies[] = {QOV_TEST_DATA_DIR "/rpf/frames/A.TOC", QOV_SOURCE_DIR "/data/charts/cadrg-zc013/A.TOC"};

Bytes ReadAll(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// One CADRG ONC rectangle of zone 3 exactly over the frame, as GDAL reads it.
bool TocForFrame(Bytes& toc, double gt[6])
{
    GDALAllRegister();
    GDALDatasetH ds = GDALOpen(kFrame.c_str(), GA_ReadOnly);
    if (ds == nullptr)
        return false;
    const bool bGeo = GDALGetGeoTransform(ds, gt) == CE_None;
    GDALClose(ds);
    if (!bGeo)
        return false;
    TocSpec s;
    TocRect& r = s.rects[0];
    r.zone = "3";
    r.nwLat = r.neLat = gt[3];
    r.swLat = r.seLat = gt[3] + 1536 * gt[5];
    r.nwLon = r.swLon = gt[0];
    r.neLon = r.seLon = gt[0] + 1536 * gt[1];
    r.latInterval = -gt[5];
    r.lonInterval = gt[1];
    s.frames[0].name = "001zc013.on1";
    toc = BuildToc(s);
    return true;
}

}  // namespace

TEST(RPFSampleCharts, TocOfTheRealFrameIsTheWritersOutput)
{
    Bytes toc;
    double gt[6];
    ASSERT_TRUE(TocForFrame(toc, gt));
    const bool bWrite = std::getenv("QOV_WRITE_SAMPLE_TOC") != nullptr;
    for (const std::string& path : kTocCopies) {
        SCOPED_TRACE(path);
        if (bWrite)
            ASSERT_TRUE(WriteBytes(path, toc));
        EXPECT_EQ(ReadAll(path), toc) << "rewrite with QOV_WRITE_SAMPLE_TOC=1 after a writer change";
    }
    // GDAL's RPFTOC driver takes the written TOC as the exchange of its one
    // frame, georeferenced as the frame.
    const std::string entry = "NITF_TOC_ENTRY:CADRG_ONC_1,000,000_3_0:" + kTocCopies[1];
    GDALDatasetH ds = GDALOpen(entry.c_str(), GA_ReadOnly);
    ASSERT_NE(ds, nullptr) << entry;
    double tocGt[6];
    EXPECT_EQ(GDALGetGeoTransform(ds, tocGt), CE_None);
    EXPECT_EQ(GDALGetRasterXSize(ds), 1536);
    EXPECT_EQ(GDALGetRasterYSize(ds), 1536);
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(tocGt[i], gt[i], 1e-9) << i;
    GDALClose(ds);
    // The chart copy sits beside its frame, byte for byte the fixture.
    EXPECT_EQ(ReadAll(QOV_SOURCE_DIR "/data/charts/cadrg-zc013/001zc013.on1"), ReadAll(kFrame));
}

TEST(RPFSampleCharts, BothExchangesOpenAsTheirZones)
{
    struct Case {
        const char* toc;
        double west, north;
    } const cases[] = {
        {QOV_SOURCE_DIR "/data/charts/cadrg-zc013/A.TOC", -99.252336448598129, 31.034482758620694},
        {QOV_SOURCE_DIR "/data/charts/gdal-rpftoc01/A.TOC", 1.9999416, 36.0001175},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.toc);
        DFS::XRPFProvider provider;
        ASSERT_TRUE(provider.AddToc(c.toc));
        ASSERT_EQ(provider.GetZoneCount(), 1);
        EXPECT_NEAR(provider.GetZone(0)->GetWest(), c.west, 1e-6);
        EXPECT_NEAR(provider.GetZone(0)->GetNorth(), c.north, 1e-6);
    }
}

// The sample charts copied with their frame files in the other letter case
// (001zc013.on1 as 001ZC013.ON1, RPFTOC01.ON2 as rpftoc01.on2) used to open
// no frame and show nothing.
TEST(RPFSampleCharts, FrameFilesInAnotherLetterCaseStillOpen)
{
    const std::string root = MakeTempFolder("sample-case");
    struct Case {
        const char* set;
        const char* frame;
        const char* onDisk;
    } const cases[] = {{"cadrg-zc013", "001zc013.on1", "001ZC013.ON1"},
                       {"gdal-rpftoc01", "RPFTOC01.ON2", "rpftoc01.on2"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        const std::string from = std::string(QOV_SOURCE_DIR "/data/charts/") + c.set + "/";
        const std::string to = root + c.set + "/";
        std::filesystem::create_directories(to);
        ASSERT_TRUE(WriteBytes(to + "A.TOC", ReadAll(from + "A.TOC")));
        ASSERT_TRUE(WriteBytes(to + c.onDisk, ReadAll(from + c.frame)));
        DFS::XRPFProvider provider;
        ASSERT_TRUE(provider.AddToc((to + "A.TOC").c_str()));
        ASSERT_EQ(provider.GetZoneCount(), 1);
        const DFS::XRPFZone* z = provider.GetZone(0);
        GR::XTexturePtr tile(new GR::tagXTexture);
        ASSERT_TRUE(provider.ReadTile(z->GetLevel(), z->GetSWTileRow(), z->GetSWTileCol(), tile.get()));
        EXPECT_NE(tile->m_pPixels, nullptr) << "the frame opened under its name on disk";
        EXPECT_EQ(provider.GetFrameLoader().GetCount(), 1);
    }
}
