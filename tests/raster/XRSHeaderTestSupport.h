/*
 * Builds datasets with known field values, turns them into header text and moves text to and from
 * files byte for byte. HeaderEnvironment has to run first, because printf-style number formatting
 * depends on the process locale it sets. FillDataset uses AddBands and then fills bands, GCP sets,
 * regions and matrices; WriteDataset walks a dataset band by band, adds the parts that belong to
 * the whole dataset and returns the text as a string.
 */
#pragma once
// Helpers of the header tests: the driver bound with the test EPSG tables, the
// process under a decimal-comma locale, files and a dataset with every field.

#include "coordref/XQOVccGlobal.h"
#include "coordref/XSpatialReference.h"
#include "foundation/XGlobal.h"
#include "raster/XDMBand.h"
#include "raster/XROI.h"
#include "raster/XRSFile.h"
#include "raster/XRSFileSaver.h"
#include "raster/XRSHeader.h"
#include "RasterTestSupport.h"

#include <gtest/gtest.h>

#include <clocale>
#include <fstream>
#include <sstream>
#include <string>

namespace Veltrane::QOV::RS::HeaderTest {

/// Binds the conversion driver with the test tables and runs the whole
/// process under de_DE.UTF-8 (decimal comma): a missing locale fails.
class HeaderEnvironment : public ::testing::Environment {
public:
    // Each ASSERT leaves SetUp at the first failure, so a later step can rely on the earlier ones:
    // the global exists before the resource path is set, and the path is set before the conversion
    // driver is asked whether its tables are loaded.
    void SetUp() override
    {
        ASSERT_NE(Xfn::GetGlobal(), nullptr);
        Xfn::SetResourcePath(QOV_TEST_DATA_DIR "/epsg");
        ASSERT_NE(CC::GetQOVccGlobal(), nullptr);
        ASSERT_TRUE(CC::GetQOVccGlobal()->m_bLoaded);
        // This changes the C locale of the whole process, and nothing here sets it back. The
        // streams in ReadAll and WriteAll follow the C++ global locale instead and are not
        // affected.
        ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "scripts/setup generates de_DE.UTF-8";
        char buf[16];
        std::snprintf(buf, sizeof(buf), "%.1f", 1.5);
        ASSERT_STREQ(buf, "1,5");
    }
};

// Binary mode returns line ends and non-ASCII bytes unchanged. A file that cannot be opened gives
// an empty string, not an error.
inline std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void WriteAll(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::string Fixture(const std::string& name) { return std::string(QOV_TEST_DATA_DIR) + "/xhm/" + name; }

/// A dataset of n plain bands (no pixels).
inline void AddBands(XRSFile& ds, int n)
{
    for (int i = 0; i < n; ++i)
        ds.AddBand(new XDMBand);
}

/// The level-data writer's order, plus regions and both matrices.
inline XString WriteDataset(XRSFile& ds)
{
    XRSFileSaver s;
    s.CreateDocument();
    for (int i = 0; i < ds.GetBandCount(); ++i) {
        XDMBand* b = ds.GetBand(i);
        double mn, mx, mean, sd;
        b->GetStatistics(mn, mx, mean, sd);
        // WriteBandInfo, WriteCompression and WriteGeoreference receive bare values and no band,
        // so AddBand must come first in each pass to open the band they belong to.
        s.AddBand();
        s.WriteBandInfo(1, b->GetTileWidth(), b->GetTileHeight(), b->GetColumns(), b->GetRows(), b->GetDataType(),
                        mn, mx, mean, sd, b->GetHistogram());
        s.WriteBandIdentity(b);
        if (b->GetCompression() == 100)
            s.WriteCompression(100);
        s.WriteGeoreference(b->GetUpperLeftX(), b->GetUpperLeftY(), b->GetPixelSizeX(), b->GetPixelSizeY());
        s.WriteProjection(b);
        s.WritePixelSize(b);
        s.WriteSceneOrientation(b);
        s.WriteAcquisition(b);
        s.WriteGainBias(b);
        s.WriteSunAngles(b);
        s.WriteGISData(b);
        s.WriteCenter(b);
    }
    s.WriteDescription(&ds);
    s.WriteGCPSets(&ds);
    s.WriteROIs(&ds);
    // The matrices are passed flat with their element count, the product of both sizes: 9 for
    // those of FillDataset.
    s.WriteCovariance(ds.GetCovariance().GetData(), ds.GetCovariance().GetRSize() * ds.GetCovariance().GetCSize());
    s.WriteCorrelation(ds.GetCorrelation().GetData(),
                       ds.GetCorrelation().GetRSize() * ds.GetCorrelation().GetCSize());
    return s.GetDocumentText();
}

// CP949 bytes of the two Hangul syllables "han geul".
inline constexpr char kHangulCP949[] = "\xC7\xD1\xB1\xDB";
// The same text in UTF-8, three bytes a syllable instead of two. A hex escape takes in every hex
// digit that follows, so digits or letters A to F must not be appended inside the literal.
inline constexpr char kHangulUtf8[] = "\xED\x95\x9C\xEA\xB8\x80";

/// Three bands with every field set, a description, MAP and MAP_DEM GCP
/// sets, two regions and both matrices.
inline void FillDataset(XRSFile& ds)
{
    // The dataset must be empty on entry: the loop below addresses the new bands as 0 to 2.
    AddBands(ds, 3);
    for (int i = 0; i < 3; ++i) {
        XDMBand* b = ds.GetBand(i);
        b->SetSize(300 + i, 200 + 2 * i);
        b->SetTileSize(256, 128);
        b->SetDataType(i == 2 ? 9 : 1 + 2 * i);
        b->SetStatistics(-1.25 + i, 250.123456789, 99.875 / (i + 1), 12.3456789);
        // The base of 2^40 puts each count beyond 32 bits, and the other term tells bins and bands
        // apart: bin 2 of band 1 holds 2^40 + 4000012.
        for (int k = 0; k < 256; ++k)
            b->GetHistogram()[k] = int64_t(k) * 1000003 * (i + 1) + (int64_t(1) << 40);
        b->SetName(XString("B&<>\"' ") + kHangulCP949 + XString(char('0' + i)));
        b->SetBandType(i == 1 ? 8 : 6);
        b->SetNoDataValue(-9999.5 + i);
        b->SetCompression(i == 0 ? 100 : 0);
        b->SetUpperLeft(500000.123456789 + i, 4100000.987654321);
        b->SetPixelSize(30.000000000001, 29.5 + i);
        // Bands 0 and 1 get a projected system and band 2 a geographic one, so both kinds occur in
        // one dataset.
        b->GetSpatialReference().importFromEPSG(i == 2 ? 4326 : 32652);
        b->SetSceneOrientation(12.5 + i);
        b->SetAltitude(700 + i);
        b->SetIncidenceAngle(33.333333);
        b->SetWaveLength(0.65 + i);
        b->SetAcquisitionDate(20240131 + i);
        b->SetSensor(3 + i);
        b->SetSensorName(11 + i);
        b->SetGain(1.0625 + i);
        b->SetBias(-0.5 - i);
        b->SetSunAzimuth(145.75);
        b->SetSunElevation(40.125);
        b->SetSceneCenter(150 + i, 100 - i);
    }
    XDMBand* gis = ds.GetBand(1);
    for (int k = 0; k < 3; ++k) {
        auto* item = new tagXGISItem;
        item->m_nID = 10 * k + 1;
        item->m_strName = XString("class <") + kHangulCP949 + XString(char('A' + k)) + ">";
        item->m_nCount = (int64_t(1) << 35) + k;
        item->m_byRed = uint8_t(10 + k);
        item->m_byGreen = uint8_t(200 + k);
        item->m_byBlue = uint8_t(255 - k);
        gis->AddGISItem(item);
    }
    ds.SetDescription(XString("Scene & <notes> \"quoted\" 'single' ") + kHangulCP949);
    for (int p = 0; p < 2; ++p) {
        auto* set = new tagXGCPSet;
        set->m_strName = p == 0 ? XString("map & <set>") : XString("dem ") + kHangulCP949;
        set->m_nPurpose = p == 0 ? XRSGCP_IMG_MAP : XRSGCP_IMG_MAP_DEM;
        set->m_nRefType = 3;
        set->m_srs.importFromEPSG(p == 0 ? 32652 : 4326);
        for (int g = 0; g < 4; ++g) {
            tagXGCP gcp;
            gcp.bUsed = true;
            gcp.imgCoord.x = 10.25 + g;
            gcp.imgCoord.y = 20.125 * (g + 1);
            gcp.refCoord.x = 127.123456789012 + g;
            gcp.refCoord.y = 37.5 - g;
            // Only the MAP_DEM set has heights, 100 to 103; the MAP set keeps z at 0.
            gcp.refCoord.z = p == 1 ? 100.0 + g : 0.0;
            set->AddGCP(gcp);
        }
        ds.AddGCPSet(set);
    }
    for (int r = 0; r < 2; ++r) {
        auto* roi = new XROI;
        roi->SetName(XString("roi ") + kHangulCP949 + " & <" + XString(char('1' + r)) + ">");
        // The first comment holds both markup comment delimiters and ends in a hyphen, so text
        // copied into a markup comment unescaped would break it.
        roi->SetComment(r == 0 ? XString("a --> b <!-- c -") : XString("plain"));
        roi->SetType(r == 0 ? XROI_TYPE_POLYGON : XROI_TYPE_POLYLINE);
        roi->SetColor(0x00123456u + uint32_t(r));
        for (int v = 0; v < 3; ++v)
            roi->AddVertex(1000.5 + v, 2000.25 - v, 0.125 * v);
        ds.AddROI(roi);
    }
    double values[9];
    // Subtracting a third leaves values without a finite decimal form, which shows lost digits.
    // Neither matrix is symmetric, so swapped rows and columns show too: elements 1 and 3 of the
    // second are 0.25 and 0.75.
    for (int k = 0; k < 9; ++k)
        values[k] = 0.5 * k - 1.0 / 3.0;
    ds.GetCovariance().Copy(values, 3, 3);
    for (int k = 0; k < 9; ++k)
        values[k] = k % 4 == 0 ? 1.0 : 0.25 * k;
    ds.GetCorrelation().Copy(values, 3, 3);
}

}  // namespace Veltrane::QOV::RS::HeaderTest
