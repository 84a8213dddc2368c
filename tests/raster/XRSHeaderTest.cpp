// The XDM header document: the reader's forms and messages, the size reader,
// header paths and the version check, the saver's writers and its save, and a
// full round trip, all under a decimal-comma process locale. xmllint and
// python3's xml.etree read the saver's output as the outside readers.

#include "XRSHeaderTestSupport.h"

#include "Source/QOVtacchart/XXmlDocument.h"
#include "foundation/XFile.h"
#include "foundation/XThread.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

namespace Veltrane::QOV::RS {
namespace {

using namespace HeaderTest;
using namespace RasterTest;

::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new HeaderEnvironment);

double P(const char* fmt, double v) { return ReadReal(FormatC(fmt, v)); }

// The size, data type and tile fields that let a band record be accepted: 10 columns, 20 rows,
// UINT16, tiles of 64 by 32. Tests rely on these numbers, so a change here moves their expected
// values too.
constexpr char kBand[] =
    "<XRS_TAG_BAND_NX>10</XRS_TAG_BAND_NX><XRS_TAG_BAND_NY>20</XRS_TAG_BAND_NY>"
    "<XRS_TAG_BAND_DATATYPE>UINT16</XRS_TAG_BAND_DATATYPE>"
    "<XRS_TAG_BAND_TILEX>64</XRS_TAG_BAND_TILEX><XRS_TAG_BAND_TILEY>32</XRS_TAG_BAND_TILEY>";

// Puts the inner text at root level, after a valid magic string and a version. Nothing is escaped,
// so callers pass ready XML. The version is a string so that the version check can be tested as a
// text comparison.
std::string Doc(const std::string& inner, const char* version = "2")
{
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><TMR_XDM><XRS_TAG_MAGIC_STR>XDM</XRS_TAG_MAGIC_STR>"
                       "<XRS_TAG_VERSION>") +
           version + "</XRS_TAG_VERSION>" + inner + "</TMR_XDM>";
}

// The extra text comes after the fields of kBand, so a tag repeated there is the second of its
// kind. The zero tile height case relies on this: the later 0 must override the 32 and make the
// record invalid.
std::string BandDoc(const std::string& extra) { return Doc("<XRS_TAG_BAND>" + std::string(kBand) + extra + "</XRS_TAG_BAND>"); }

std::string PathIn(const std::string& name) { return TempDir() + "/" + name; }

// ---------------------------------------------------------------- reader

TEST(HeaderReader, ResultsAndMessagesOfWholeDocuments)
{
    // The return value and the message are independent. A wrong band record leaves a message but
    // the load still returns true, while a missing band, broken XML or a bad magic string makes it
    // return false.
    const struct {
        const char* what;
        // Number of bands the dataset holds before the load. The reader fills existing bands and
        // does not create them, so 0 bands fails even with a good document, and a second record
        // for a one-band dataset is skipped without being checked.
        int bands;
        std::string text;
        bool ok;
        const char* message;  // expected message afterwards ("keep" = untouched)
    } cases[] = {
        {"no band", 0, BandDoc(""), false, "There is no band or vector data"},
        {"not well-formed", 1, "<TMR_XDM><XRS_TAG_BAND>", false, "keep"},
        {"no element", 1, "<?xml version=\"1.0\"?><!-- nothing -->", false, "Fail to load XDM Header contents"},
        {"no magic", 1, "<TMR_XDM><XRS_TAG_VERSION>2</XRS_TAG_VERSION></TMR_XDM>", false,
         "Fail to load XDM Header contents"},
        {"magic in lower case", 1, "<TMR_XDM><XRS_TAG_MAGIC_STR>xdm</XRS_TAG_MAGIC_STR></TMR_XDM>", false,
         "Fail to load XDM Header contents"},
        {"other root name", 1, "<OTHER><XRS_TAG_MAGIC_STR>XDM</XRS_TAG_MAGIC_STR></OTHER>", true, "keep"},
        {"unknown data type", 1, Doc("<XRS_TAG_BAND><XRS_TAG_BAND_DATATYPE>byte</XRS_TAG_BAND_DATATYPE></XRS_TAG_BAND>"),
         true, "Invalid Datatype : BYTE"},
        {"size reader's word", 1,
         Doc("<XRS_TAG_BAND><XRS_TAG_BAND_DATATYPE>XDM_DATATYPE_UINT08</XRS_TAG_BAND_DATATYPE></XRS_TAG_BAND>"), true,
         "Invalid Datatype : XDM_DATATYPE_UINT08"},
        {"no columns", 1,
         Doc("<XRS_TAG_BAND><XRS_TAG_BAND_NY>2</XRS_TAG_BAND_NY><XRS_TAG_BAND_DATATYPE>REAL32</XRS_TAG_BAND_DATATYPE>"
             "<XRS_TAG_BAND_TILEX>1</XRS_TAG_BAND_TILEX><XRS_TAG_BAND_TILEY>1</XRS_TAG_BAND_TILEY></XRS_TAG_BAND>"),
         true, "Invalid XDM band data information"},
        {"negative level", 1, BandDoc("<XRS_TAG_BAND_LEVEL>-1</XRS_TAG_BAND_LEVEL>"), true,
         "Invalid XDM band data information"},
        {"zero tile height", 1, BandDoc("<XRS_TAG_BAND_TILEY>0</XRS_TAG_BAND_TILEY>"), true,
         "Invalid XDM band data information"},
        {"records beyond the bands", 1,
         Doc("<XRS_TAG_BAND>" + std::string(kBand) + "</XRS_TAG_BAND><XRS_TAG_BAND>garbage</XRS_TAG_BAND>"), true,
         "keep"},
    };
    for (const auto& c : cases) {
        XRSFile ds;
        AddBands(ds, c.bands);
        // Seeding the message shows the difference between a reader that leaves it alone and one
        // that clears it.
        XString msg("keep");
        EXPECT_EQ(ds.LoadHeaderText(XString(c.text.c_str()), &msg), c.ok) << c.what;
        EXPECT_STREQ(msg.c_str(), c.message) << c.what;
        // The dataset keeps the header text exactly when the load returns true, including the
        // loads that report an invalid band.
        EXPECT_EQ(ds.GetHeaderText().IsEmpty(), !c.ok) << c.what;
    }
    // Called directly, the magic check speaks for itself.
    XRSFile ds;
    AddBands(ds, 1);
    XML::XMLDocument doc;
    ASSERT_EQ(doc.Parse("<TMR_XDM><XRS_TAG_MAGIC_STR>XD</XRS_TAG_MAGIC_STR></TMR_XDM>"), tinyxml2::XML_SUCCESS);
    XString msg;
    // The magic check has its own message. Through LoadHeaderText the same kind of defect is
    // reported with the general "Fail to load" text instead, as the table above expects.
    EXPECT_FALSE(ds.ParseHeader(&doc, &msg));
    EXPECT_STREQ(msg.c_str(), "Invalid XDM Header");
}

TEST(HeaderReader, BandFieldEdgeCases)
{
    // One list is longer than the 256 histogram bins and the other is much shorter, to test both
    // ends of the copy.
    std::string hist300, hist10;
    for (int k = 0; k < 300; ++k)
        hist300 += (k ? "," : "") + std::to_string(k + 1);
    for (int k = 0; k < 10; ++k)
        hist10 += (k ? "," : "") + std::to_string(7 * k);
    {
        XRSFile ds;
        AddBands(ds, 1);
        XString msg;
        ASSERT_TRUE(ds.LoadHeaderText(
            BandDoc("<XRS_TAG_BAND_HISTOGRAM>" + hist300 + "</XRS_TAG_BAND_HISTOGRAM><XRS_TAG_BAND_YPIXELSIZE>-2"
                    "</XRS_TAG_BAND_YPIXELSIZE><XRS_TAG_BAND_MIN>1.5</XRS_TAG_BAND_MIN><XRS_TAG_BAND_TYPE>nonsense"
                    "</XRS_TAG_BAND_TYPE><XRS_TAG_BAND_COMPRESSION>xepot_cm_4</XRS_TAG_BAND_COMPRESSION>"
                    "<XRS_TAG_BAND_PROJECTIONWKT>xcc_coordtype_pixel</XRS_TAG_BAND_PROJECTIONWKT>")
                .c_str(),
            &msg));
        XDMBand* b = ds.GetBand(0);
        EXPECT_EQ(b->GetColumns(), 10);
        EXPECT_EQ(b->GetRows(), 20);
        EXPECT_EQ(b->GetTileWidth(), 64);
        EXPECT_EQ(b->GetTileHeight(), 32);
        EXPECT_EQ(b->GetDataType(), 3);
        // The list holds 1 to 300. Bins 0 to 255 take 1 to 256, and the remaining 44 values must
        // be dropped without writing past the array.
        for (int k = 0; k < 256; ++k)
            EXPECT_EQ(b->GetHistogram()[k], k + 1);
        EXPECT_EQ(b->GetRawPixelSizeY(), 1.0) << "negative pixel height reads as 1";
        EXPECT_EQ(b->GetRawPixelSizeX(), 1.0);
        EXPECT_EQ(b->GetRawUpperLeftX(), 0.0);
        EXPECT_EQ(b->GetRawUpperLeftY(), 20.0) << "missing ULY becomes the row count";
        double mn, mx, mean, sd;
        b->GetStatistics(mn, mx, mean, sd);
        EXPECT_EQ(mn, 1.5) << "a point under the comma locale";
        // The unknown word "nonsense" does not reject the record; the band ends up with type 7.
        EXPECT_EQ(b->GetBandType(), 7);
        // The compression word is matched without regard to case, unlike the coordinate words of
        // the projection field checked next.
        EXPECT_EQ(b->GetCompression(), 4);
        EXPECT_EQ(b->GetSpatialReference().GetCoordType(), 0) << "lower-case word imported as WKT";
    }
    {
        XRSFile ds;
        AddBands(ds, 1);
        // A non-zero bin beyond the ten values of the short list. It proves that loading clears
        // the bins the list does not reach.
        ds.GetBand(0)->GetHistogram()[200] = 99;
        XString msg;
        ASSERT_TRUE(ds.LoadHeaderText(
            BandDoc("<XRS_TAG_BAND_HISTOGRAM>" + hist10 + "</XRS_TAG_BAND_HISTOGRAM><XRS_TAG_BAND_YPIXELSIZE>0"
                    "</XRS_TAG_BAND_YPIXELSIZE><XRS_TAG_BAND_PROJECTIONWKT>XCC_COORDTYPE_UNKNOWN"
                    "</XRS_TAG_BAND_PROJECTIONWKT><XRS_TAG_BAND_COMPRESSION>bogus</XRS_TAG_BAND_COMPRESSION>")
                .c_str(),
            &msg));
        XDMBand* b = ds.GetBand(0);
        // The ten values 0, 7, ... 63 fill bins 0 to 9 and the rest must be 0, including bin 200,
        // which held 99 before the load.
        for (int k = 0; k < 256; ++k)
            EXPECT_EQ(b->GetHistogram()[k], k < 10 ? 7 * k : 0) << k;
        EXPECT_EQ(b->GetRawPixelSizeY(), 0.0) << "zero stays zero";
        // Written in upper case, the coordinate word is recognised and gives type 2. The
        // lower-case word in the block above was taken for WKT and gave type 0.
        EXPECT_EQ(b->GetSpatialReference().GetCoordType(), 2);
        // An unknown compression word falls back to 0 and does not reject the record.
        EXPECT_EQ(b->GetCompression(), 0);
    }
    {
        // A comment first in the record hides nothing; a rejected record keeps
        // its data type but not its size.
        XRSFile ds;
        AddBands(ds, 2);
        XString msg;
        ASSERT_TRUE(ds.LoadHeaderText(
            Doc("<XRS_TAG_BAND><!-- first -->" + std::string(kBand) +
                "</XRS_TAG_BAND><XRS_TAG_BAND><XRS_TAG_BAND_DATATYPE>real64</XRS_TAG_BAND_DATATYPE>"
                "<XRS_TAG_BAND_NX>5</XRS_TAG_BAND_NX></XRS_TAG_BAND>")
                .c_str(),
            &msg));
        EXPECT_EQ(ds.GetBand(0)->GetColumns(), 10);
        // The data type is stored before the record is judged as a whole. This record has no rows
        // or tile size, so its 5 columns are not taken over, but real64 has already set code 10.
        EXPECT_EQ(ds.GetBand(1)->GetDataType(), 10);
        EXPECT_EQ(ds.GetBand(1)->GetColumns(), 0);
        // The second record's failure is reported although the first one loaded and the call
        // returned true.
        EXPECT_STREQ(msg.c_str(), "Invalid XDM band data information");
    }
}

TEST(HeaderReader, MatricesGCPSetsAndDescription)
{
    // Values for the matrices: nine is 0.25, 1.25, ... 8.25, which fits a 3 by 3 matrix, and eight
    // is one value short of it.
    std::string nine, eight;
    for (int k = 0; k < 9; ++k)
        nine += (k ? "," : "") + std::to_string(k) + ".25";
    for (int k = 0; k < 8; ++k)
        eight += (k ? "," : "") + std::to_string(k);
    // Three sets: S has a GCP without IMG_Y between two complete ones, "empty" has no complete
    // GCP, and T gives its reference system through the old integer fields. Some tags and a
    // purpose word are in lower or mixed case, since the loader must ignore case here.
    const std::string gcps =
        "<XRS_TAG_GCPSET><XRS_TAG_GCP_NAME>S</XRS_TAG_GCP_NAME><xrs_tag_gcp_purpose>xrsgcp_img_img"
        "</xrs_tag_gcp_purpose>"
        "<XRS_TAG_GCP_DATA><IMG_X>1</IMG_X><IMG_Y>2</IMG_Y><REF_X>3</REF_X><REF_Y>4</REF_Y></XRS_TAG_GCP_DATA>"
        "<XRS_TAG_GCP_DATA><IMG_X>1</IMG_X><REF_X>3</REF_X><REF_Y>4</REF_Y></XRS_TAG_GCP_DATA>"
        "<XRS_TAG_GCP_DATA><img_x>5</img_x><Img_Y>6</Img_Y><REF_X>7</REF_X><REF_Y>8</REF_Y><REF_Z>9</REF_Z>"
        "</XRS_TAG_GCP_DATA></XRS_TAG_GCPSET>"
        "<XRS_TAG_GCPSET><XRS_TAG_GCP_NAME>empty</XRS_TAG_GCP_NAME><XRS_TAG_GCP_PURPOSE>what</XRS_TAG_GCP_PURPOSE>"
        "<XRS_TAG_GCP_DATA><IMG_X>1</IMG_X></XRS_TAG_GCP_DATA></XRS_TAG_GCPSET>"
        "<XRS_TAG_GCPSET><XRS_TAG_GCP_NAME>T</XRS_TAG_GCP_NAME><XRS_TAG_GCP_PURPOSE>what</XRS_TAG_GCP_PURPOSE>"
        "<XRS_TAG_GCP_REF_PROJECTION>1</XRS_TAG_GCP_REF_PROJECTION><XRS_TAG_GCP_REF_DATUM>118</XRS_TAG_GCP_REF_DATUM>"
        "<XRS_TAG_GCP_REF_ZONE>52</XRS_TAG_GCP_REF_ZONE><XRS_TAG_GCP_REF_NORTH_SOUTH>1</XRS_TAG_GCP_REF_NORTH_SOUTH>"
        "<XRS_TAG_GCP_DATA><IMG_X>1</IMG_X><IMG_Y>2</IMG_Y><REF_X>3</REF_X><REF_Y>4</REF_Y></XRS_TAG_GCP_DATA>"
        "</XRS_TAG_GCPSET>";
    // The second pass shortens just the covariance list, which shows that discarding one matrix
    // leaves the correlation, the description and the GCP sets intact.
    for (const bool good : {true, false}) {
        XRSFile ds;
        // The matrix size comes from the band count, so three bands are needed for nine values to
        // be accepted.
        AddBands(ds, 3);
        XString msg;
        const std::string bands = "<XRS_TAG_BAND>" + std::string(kBand) + "</XRS_TAG_BAND>";
        ASSERT_TRUE(ds.LoadHeaderText(
            Doc(bands + bands + bands + "<Xrs_Tag_Description>d 1,5</Xrs_Tag_Description>" + gcps +
                "<XRS_TAG_COVARIANCE>" + (good ? nine : eight) + "</XRS_TAG_COVARIANCE><XRS_TAG_CORRELATION>" + nine +
                "</XRS_TAG_CORRELATION>")
                .c_str(),
            &msg));
        EXPECT_STREQ(ds.GetDescription().c_str(), "d 1,5");
        EXPECT_EQ(ds.GetCorrelation().GetRSize(), 3);
        EXPECT_EQ(ds.GetCorrelation().GetCSize(), 3);
        // The list is stored row by row: row 2, column 1 is entry 2 * 3 + 1 = 7, whose value is
        // 7.25. Column order would give 5.25.
        EXPECT_EQ(ds.GetCorrelation()(2, 1), 7.25);
        EXPECT_EQ(ds.GetCovariance().GetCSize(), good ? 3 : 0) << "8 values for 3 bands are discarded";
        ASSERT_EQ(ds.GetGCPSetCount(), 2) << "a set without a complete GCP is discarded";
        tagXGCPSet* s = ds.GetGCPSet(0);
        EXPECT_STREQ(s->m_strName.c_str(), "S");
        EXPECT_EQ(s->m_nPurpose, XRSGCP_IMG_IMG);
        EXPECT_EQ(s->m_srs.GetCoordType(), 1) << "no projection: pixel coordinates";
        ASSERT_EQ(s->GetGCPCount(), 2) << "the GCP without IMG_Y is dropped";
        // REF_Z is optional. A GCP without it is kept with a height of 0, while a missing IMG_Y
        // drops the GCP.
        EXPECT_EQ(s->GetGCP(0)->refCoord.z, 0.0);
        EXPECT_EQ(s->GetGCP(1)->refCoord.z, 9.0);
        EXPECT_EQ(s->GetGCP(0)->nID, 0);
        EXPECT_EQ(s->GetGCP(1)->nID, 1) << "a GCP's ID is its position";
        EXPECT_TRUE(s->GetGCP(1)->bUsed);
        tagXGCPSet* t = ds.GetGCPSet(1);
        EXPECT_EQ(t->m_nPurpose, -1) << "unknown purpose word";
        // EPSG:32652 is WGS 84 / UTM zone 52 north. The old integers of set T must build an equal
        // reference system.
        CC::XSpatialReference want;
        ASSERT_EQ(want.importFromEPSG(32652), 0);
        EXPECT_EQ(t->m_srs.IsSame(&want), 1);
        // A lookup needs both the exact name and the purpose, and returns the dataset's own set,
        // not a copy. The name is compared with case, so "s" finds nothing.
        EXPECT_EQ(ds.FindGCPSet("S", XRSGCP_IMG_IMG), s);
        EXPECT_EQ(ds.FindGCPSet("s", XRSGCP_IMG_IMG), nullptr);
    }
}

TEST(HeaderReader, HandWrittenFixtures)
{
    // Lower- and mixed-case tags load the same as upper case.
    std::vector<std::vector<double>> seen;
    // The three fixtures hold the same header and differ in the case of their tags. One row of
    // numbers is collected for each, and the rows are compared after the loop.
    for (const char* name : {"upper.xhm", "lower.xhm", "mixed.xhm"}) {
        XRSFile ds;
        AddBands(ds, 1);
        XString msg;
        ASSERT_TRUE(ds.LoadHeaderText(XString(ReadAll(Fixture(name)).c_str()), &msg)) << name;
        XDMBand* b = ds.GetBand(0);
        double mn, mx, mean, sd;
        b->GetStatistics(mn, mx, mean, sd);
        seen.push_back({double(b->GetColumns()), double(b->GetRows()), double(b->GetDataType()),
                        double(b->GetTileWidth()), mn, mx, mean, sd, b->GetRawUpperLeftX(), b->GetRawUpperLeftY(),
                        b->GetRawPixelSizeX(), double(b->GetBandType()), double(ds.GetVersion()),
                        double(b->GetSpatialReference().GetCoordType()), double(b->GetHistogram()[2])});
        EXPECT_STREQ(b->GetName().c_str(), "Red");
        int64_t size = 0;
        // The size reader is stricter than the loader: it matches tags with case, so it accepts
        // upper.xhm and refuses the other two, which the loader has just read.
        EXPECT_EQ(XRSFile::GetDataSizeFromHeader(Fixture(name).c_str(), &size, &msg), std::string(name) == "upper.xhm")
            << name << ": " << msg.c_str();
    }
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[0], seen[2]);

    // Version 1 with the old integers: the same as EPSG:32652; all absent: pixel.
    XRSFile ds;
    AddBands(ds, 2);
    XString msg;
    ASSERT_TRUE(ds.LoadHeaderText(XString(ReadAll(Fixture("version1.xhm")).c_str()), &msg));
    EXPECT_EQ(ds.GetVersion(), 1);
    CC::XSpatialReference want;
    ASSERT_EQ(want.importFromEPSG(32652), 0);
    // Type 3 goes with a real map reference system. The second band has none of the old integers
    // and gets type 1, pixel coordinates.
    EXPECT_EQ(ds.GetBand(0)->GetSpatialReference().GetCoordType(), 3);
    EXPECT_EQ(ds.GetBand(0)->GetSpatialReference().IsSame(&want), 1);
    EXPECT_EQ(ds.GetBand(1)->GetSpatialReference().GetCoordType(), 1);

    // A header without a version reads as version 0, the old form applies.
    XRSFile v0;
    AddBands(v0, 1);
    // The version tag is left out on purpose. The old integer field must still be honoured, so the
    // choice between old and new form cannot depend on finding a version of exactly 1.
    ASSERT_TRUE(v0.LoadHeaderText(
        ("<TMR_XDM><XRS_TAG_MAGIC_STR>XDM</XRS_TAG_MAGIC_STR><XRS_TAG_BAND>" + std::string(kBand) +
         "<XRS_TAG_BAND_PROJECTION>92</XRS_TAG_BAND_PROJECTION></XRS_TAG_BAND></TMR_XDM>")
            .c_str(),
        &msg));
    EXPECT_EQ(v0.GetVersion(), 0);
    EXPECT_EQ(v0.GetBand(0)->GetSpatialReference().GetCoordType(), 2);
}

// The size reader has its own vocabulary: it wants the long XDM_DATATYPE_ words and upper-case
// tags, and it names the offending tag in its message. The result is the sum over the bands of
// columns times rows times bytes per pixel.
TEST(HeaderReader, SizeReaderMessages)
{
    // A band of 100 by 200 pixels at 2 bytes, so 40000 bytes. Together with a 16-byte complex band
    // of the same size the total is 100 * 200 * 18 = 360000.
    const std::string b1 = "<XRS_TAG_BAND><XRS_TAG_BAND_NX>100</XRS_TAG_BAND_NX><XRS_TAG_BAND_NY>200</XRS_TAG_BAND_NY>"
                           "<XRS_TAG_BAND_DATATYPE>XDM_DATATYPE_UINT16</XRS_TAG_BAND_DATATYPE></XRS_TAG_BAND>";
    // A null argument leaves its element out, which keeps "not found" apart from "invalid" for
    // each field.
    auto band = [](const char* nx, const char* ny, const char* type) {
        std::string s = "<XRS_TAG_BAND>";
        if (nx) s += std::string("<XRS_TAG_BAND_NX>") + nx + "</XRS_TAG_BAND_NX>";
        if (ny) s += std::string("<XRS_TAG_BAND_NY>") + ny + "</XRS_TAG_BAND_NY>";
        if (type) s += std::string("<XRS_TAG_BAND_DATATYPE>") + type + "</XRS_TAG_BAND_DATATYPE>";
        return s + "</XRS_TAG_BAND>";
    };
    // Two groups of cases guard the arithmetic. Columns of -3 and rows of -2 multiply to a
    // plausible 6, so the signs must be checked before the product. And 2147483647 squared is
    // about 4.6e18, which fits a signed 64-bit size at 1 byte per pixel but not at 16.
    const struct {
        const char* what;
        std::string text;
        int64_t size;  // -1: refused
        std::string message;
    } cases[] = {
        {"two bands", Doc(b1 + band("100", "200", "xdm_datatype_double_complex")), 100 * 200 * 18, ""},
        {"writer's complex word", Doc(b1 + band("100", "200", "XDM_DATATYPE_REAL64_COMPLEX")), -1,
         "Failed to load xhm : invalid <XRS_TAG_BAND_DATATYPE> XDM_DATATYPE_REAL64_COMPLEX"},
        {"short word", Doc(band("1", "1", "UINT08")), -1, "Failed to load xhm : invalid <XRS_TAG_BAND_DATATYPE> UINT08"},
        {"root", "<OTHER><XRS_TAG_MAGIC_STR>XDM</XRS_TAG_MAGIC_STR></OTHER>", -1,
         "Failed to load xhm : xhm root tag not found"},
        {"no magic", "<TMR_XDM>" + b1 + "</TMR_XDM>", -1, "Failed to load xhm : <XRS_TAG_MAGIC_STR> miss match"},
        {"bad magic", "<TMR_XDM><XRS_TAG_MAGIC_STR>XDMX</XRS_TAG_MAGIC_STR></TMR_XDM>", -1,
         "Failed to load xhm : <XRS_TAG_MAGIC_STR> miss match"},
        {"no band", Doc(""), -1, "Failed to load xhm : <XRS_TAG_BAND> not found"},
        {"no NX", Doc(band(nullptr, "2", "XDM_DATATYPE_GRAY")), -1, "Failed to load xhm : <XRS_TAG_BAND_NX> not found"},
        {"no NY", Doc(band("2", nullptr, "XDM_DATATYPE_GRAY")), -1, "Failed to load xhm : <XRS_TAG_BAND_NY> not found"},
        {"no type", Doc(band("2", "2", nullptr)), -1, "Failed to load xhm : <XRS_TAG_BAND_DATATYPE> not found"},
        {"lower-case tag", Doc("<XRS_TAG_BAND><xrs_tag_band_nx>2</xrs_tag_band_nx></XRS_TAG_BAND>"), -1,
         "Failed to load xhm : <XRS_TAG_BAND_NX> not found"},
        {"zero columns", Doc(band("0", "2", "XDM_DATATYPE_GRAY")), -1, "Failed to load xhm : invalid <XRS_TAG_BAND_NX>"},
        {"negative rows", Doc(band("3", "-2", "XDM_DATATYPE_GRAY")), -1,
         "Failed to load xhm : invalid <XRS_TAG_BAND_NY>"},
        {"negative product", Doc(band("-3", "-2", "XDM_DATATYPE_GRAY")), -1,
         "Failed to load xhm : invalid <XRS_TAG_BAND_NX>"},
        {"beyond 64 bits", Doc(band("2147483647", "2147483647", "XDM_DATATYPE_DOUBLE_COMPLEX") + band("2147483647", "2147483647", "XDM_DATATYPE_DOUBLE_COMPLEX")), -1,
         "Failed to load xhm : data size exceeds 64 bits"},
        {"one big band", Doc(band("2147483647", "2147483647", "XDM_DATATYPE_DOUBLE_COMPLEX")),
         -1, "Failed to load xhm : data size exceeds 64 bits"},
        {"largest", Doc(band("2147483647", "2147483647", "XDM_DATATYPE_GRAY")), int64_t(2147483647) * 2147483647, ""},
    };
    for (const auto& c : cases) {
        const std::string path = PathIn("size.xhm");
        WriteAll(path, c.text);
        // A start value that is neither a valid size nor the table's -1, so a success that forgot
        // to store the size would be noticed.
        int64_t size = -7;
        XString msg;
        const bool ok = XRSFile::GetDataSizeFromHeader(path.c_str(), &size, &msg);
        EXPECT_EQ(ok, c.size >= 0) << c.what << ": " << msg.c_str();
        // After a refusal the message is compared but the size is not, so callers should not count
        // on what it holds then.
        if (c.size >= 0)
            EXPECT_EQ(size, c.size) << c.what;
        else
            EXPECT_EQ(std::string(msg.c_str()), c.message) << c.what;
    }
    XString msg;
    int64_t size = 0;
    EXPECT_FALSE(XRSFile::GetDataSizeFromHeader(PathIn("missing.xhm").c_str(), &size, &msg));
    // Searching backwards from position 0 tests for a prefix. The rest of the message is not
    // compared.
    EXPECT_EQ(std::string(msg.c_str()).rfind("Failed to load xhm (ErrorID:3, XML_ERROR_FILE_NOT_FOUND  ", 0), 0u)
        << msg.c_str();
    EXPECT_TRUE(XRSFile::GetDataSizeFromHeader(Fixture("sizes.xhm").c_str(), &size, &msg)) << msg.c_str();
    // The fixture's bands add 2 and 16 bytes per pixel.
    EXPECT_EQ(size, 100 * 200 * (2 + 16));
}

TEST(HeaderPaths, RuleAndOlderName)
{
    // The current rule replaces the extension of the last path part, or appends .xhm if there is
    // none; a dot that starts a file name is not an extension. The older rule cuts four characters
    // and appends .xhm. Both agree on a.dat, but a.tiff loses "tiff" and keeps its dot, giving
    // "a..xhm", and /d/abc even loses its slash.
    const struct {
        const char* data;
        const char* header;
        const char* legacy;
    } cases[] = {
        {"/d/a.dat", "/d/a.xhm", "/d/a.xhm"},
        {"/d/a.tiff", "/d/a.xhm", "/d/a..xhm"},
        {"/d/scene", "/d/scene.xhm", "/d/s.xhm"},
        {"/d/abc", "/d/abc.xhm", "/d.xhm"},
        {"/d.x/abc", "/d.x/abc.xhm", "/d.x.xhm"},
        {"/d/.hidden", "/d/.hidden.xhm", "/d/.hi.xhm"},
        {"a.b.c", "a.b.xhm", "a.xhm"},
        {"ab", "ab.xhm", ".xhm"},
        {"", "", ".xhm"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(XRSFile::GetHeaderPath(c.data).c_str(), c.header) << c.data;
        EXPECT_STREQ(XRSFile::GetLegacyHeaderPath(c.data).c_str(), c.legacy) << c.data;
    }
}

// The version check looks first at the text the dataset holds, then at the header file beside the
// data path, first under the current name and then under the older one. No data file is needed,
// since just the path is used.
TEST(HeaderPaths, VersionCheck)
{
    const std::string dir = TempDir() + "/version";
    std::filesystem::create_directories(dir);
    const std::string two = Doc("");
    {
        XRSFile ds;  // a held text wins
        AddBands(ds, 1);
        XString msg;
        ASSERT_TRUE(ds.LoadHeaderText(BandDoc("").c_str(), &msg));
        EXPECT_TRUE(ds.IsHeaderVersion("2"));
        // Versions are compared as text, not as numbers, so "2.0" does not match "2".
        EXPECT_FALSE(ds.IsHeaderVersion("2.0"));
    }
    WriteAll(dir + "/a.xhm", two);
    // The doubled dot is the older name for b.tiff. No b.xhm exists, so the check for b.tiff has
    // to fall back to it.
    WriteAll(dir + "/b..xhm", Doc("", "1"));
    // The version check insists on the root name TMR_XDM, although LoadHeaderText accepts another
    // root when the magic string is right.
    WriteAll(dir + "/c.xhm", "<OTHER><XRS_TAG_MAGIC_STR>XDM</XRS_TAG_MAGIC_STR><XRS_TAG_VERSION>2</XRS_TAG_VERSION></OTHER>");
    const struct {
        const char* data;
        const char* version;
        bool ok;
    } cases[] = {
        {"a.dat", "2", true}, {"a.dat", "1", false}, {"b.tiff", "1", true},  // older name found
        {"c.dat", "2", false}, {"none.dat", "2", false}, {"", "2", false},
    };
    for (const auto& c : cases) {
        XRSFile ds;
        // An empty path is passed on as it is. With the folder in front it would test a missing
        // file instead of a dataset without a path.
        ds.SetDataPath(*c.data ? (dir + "/" + c.data).c_str() : "");
        EXPECT_EQ(ds.IsHeaderVersion(c.version), c.ok) << c.data << " " << c.version;
    }
}

// ---------------------------------------------------------------- saver

std::string Text(XRSFileSaver& s) { return s.GetDocumentText().c_str(); }

// The writers work on a current position in the document: band fields go into the latest band
// record, and matrices go directly under the root. The test builds two different records and
// checks that each value landed in the right one.
TEST(HeaderSaver, WriterEdgeCases)
{
    {
        // Writers called before CreateDocument must do nothing instead of following a missing
        // root. WriteBandInfo in its long form also reports this by returning false.
        XRSFileSaver s;
        XDMBand b;
        s.AddBand();
        s.WriteBandInfo(3, 2, 1, 0, 0, 0);
        s.WriteAcquisition(&b);
        EXPECT_FALSE(s.WriteBandInfo(0, 256, 256, 1, 1, 1, 0, 0, 0, 0, nullptr));
        EXPECT_EQ(Text(s), "") << "nothing before CreateDocument";
    }
    XRSFileSaver s;
    s.CreateDocument();
    // The whole text is compared, which fixes the indentation of four spaces, the line ends and
    // the order of magic string and version.
    EXPECT_EQ(Text(s), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TMR_XDM>\n    <XRS_TAG_MAGIC_STR>XDM</XRS_TAG_MAGIC_STR>\n"
                       "    <XRS_TAG_VERSION>2</XRS_TAG_VERSION>\n</TMR_XDM>\n");
    XDMBand b;
    s.WriteCompression(4);  // adds the first record
    // Opens a second record. The calls that follow must go there and leave the first record with
    // nothing but its compression.
    s.AddBand();
    s.WriteAcquisition(&b);
    s.WriteBandIdentity(&b);
    // Code 7 has no word of its own here and is written as XEPOT_CM_NONE, while 4 became
    // XEPOT_CM_4 in the first record.
    s.WriteCompression(7);
    // Pixel coordinates have to be set before the upper-left corner is written, because the corner
    // depends on them. The ULY expected below is 100.
    b.GetSpatialReference().SetCoordType(1);
    s.WriteUpperLeft(&b, 5, 100, 199);
    // A null matrix writes no element at all, whereas a valid pointer with a count of 0, as in the
    // next call, writes an empty one.
    s.WriteCovariance(nullptr, 4);
    s.WriteCorrelation(std::vector<double>{0.0}.data(), 0);
    // NAN_REAL64 stands for an unset value, so no focal length is written, while the cell size 2.5
    // appears with six decimals.
    s.WriteSensorModel(false, NAN_REAL64, 2.5, "UL", 0, 0, 1, 1);
    EXPECT_STREQ(b.GetName().c_str(), "Band");
    // The text is parsed again so that a value can be tied to its record; a plain text search
    // could not tell the two bands apart.
    XML::XMLDocument doc;
    ASSERT_EQ(doc.Parse(s.GetDocumentText().c_str()), tinyxml2::XML_SUCCESS);
    tinyxml2::XMLElement* root = doc.FirstChildElement("TMR_XDM");
    tinyxml2::XMLElement* first = root->FirstChildElement("XRS_TAG_BAND");
    tinyxml2::XMLElement* second = first->NextSiblingElement("XRS_TAG_BAND");
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(ElementText(first->FirstChildElement("XRS_TAG_BAND_COMPRESSION")), "XEPOT_CM_4");
    EXPECT_EQ(first->FirstChildElement("XRS_TAG_BAND_SENSOR"), nullptr);
    EXPECT_STREQ(ElementText(second->FirstChildElement("XRS_TAG_BAND_SENSOR")), "7");
    EXPECT_EQ(second->FirstChildElement("XRS_TAG_BAND_ALTITUDE"), nullptr) << "-1 is unset";
    EXPECT_EQ(second->FirstChildElement("XRS_TAG_BAND_NULL_VALUE"), nullptr);
    EXPECT_STREQ(ElementText(second->FirstChildElement("XRS_TAG_BAND_NAME")), "Band");
    EXPECT_STREQ(ElementText(second->FirstChildElement("XRS_TAG_BAND_TYPE")), "XDM_BANDTYPE_GENERAL");
    EXPECT_STREQ(ElementText(second->FirstChildElement("XRS_TAG_BAND_COMPRESSION")), "XEPOT_CM_NONE");
    EXPECT_STREQ(ElementText(second->FirstChildElement("XRS_TAG_BAND_ULY")), "100.0000000000000000");
    EXPECT_STREQ(ElementText(second->FirstChildElement("XRS_TAG_BAND_CELLSIZE")), "2.500000");
    EXPECT_EQ(second->FirstChildElement("XRS_TAG_BAND_FOCALLENGTH"), nullptr);
    EXPECT_EQ(second->FirstChildElement("XRS_TAG_BAND_SMOFFSET"), nullptr);
    EXPECT_EQ(root->FirstChildElement("XRS_TAG_COVARIANCE"), nullptr);
    ASSERT_NE(root->FirstChildElement("XRS_TAG_CORRELATION"), nullptr);
    EXPECT_STREQ(ElementText(root->FirstChildElement("XRS_TAG_CORRELATION")), "");

    // Word tables.
    const struct { int code; const char* word; } types[] = {{1, "UINT08"}, {20, "REAL64C"}, {33, "ABGR1555"}, {34, "34"}, {0, "0"}};
    // Codes without a word are written as decimal numbers. The table runs from 1 to 33, so 0 and
    // 34 test both sides of it.
    for (const auto& t : types)
        EXPECT_STREQ(DataTypeToString(t.code).c_str(), t.word);
    EXPECT_STREQ(BandTypeToString(13).c_str(), "XDM_BANDTYPE_SAR_MLC");
    EXPECT_STREQ(BandTypeToString(14).c_str(), "14");
    EXPECT_STREQ(GCPPurposeToString(9).c_str(), "XRSGCP_IMG_MAP");
    int n = 0;
    const tagXDataTypeSpelling* table = GetDataTypeSpellings(&n);
    ASSERT_EQ(n, 33);
    for (int i = 0; i < n; ++i) {
        // Code and position are tied: entry i holds code i + 1, without gaps. A new data type has
        // to be added at the end and the count above raised.
        EXPECT_EQ(table[i].nCode, i + 1);
        EXPECT_EQ(DataTypeFromBandWord(table[i].pszWriter), i + 1) << "the writer's word reads back";
        EXPECT_EQ(DataSizeFromSizeWord(table[i].pszWriter), 0) << "the size reader refuses the short words";
    }
}

// XML forbids two hyphens in a row inside a comment and a hyphen right before its end. The saver
// puts a space after a hyphen that is followed by another hyphen or by the end of the text, so
// user text cannot close the comment and add elements.
TEST(HeaderSaver, RegionCommentCannotEndTheComment)
{
    XRSFileSaver s;
    s.CreateDocument();
    const char* comments[] = {"a --> <b/> <!-- c", "-", "x---y-", "--", "ok"};
    for (const char* c : comments) {
        XROI roi;
        roi.SetComment(c);
        roi.SetName("r");
        s.WriteROI(&roi);
    }
    XML::XMLDocument doc;
    ASSERT_EQ(doc.Parse(s.GetDocumentText().c_str()), tinyxml2::XML_SUCCESS);
    // In "x---y-" the first two hyphens of the run are followed by a hyphen and the last one ends
    // the text, so these three get a space: "x- - -y- ". The third hyphen is followed by y and
    // stays as it is.
    const char* want[] = {"a - -> <b/> <!- - c", "- ", "x- - -y- ", "- - ", "ok"};
    int i = 0;
    for (tinyxml2::XMLElement* e = doc.RootElement()->FirstChildElement("XRS_TAG_ROI"); e;
         e = e->NextSiblingElement("XRS_TAG_ROI"), ++i) {
        // Comment nodes are not elements and are not counted. If the first text had closed its
        // comment, its <b/> would show up here as a fourth element.
        int elements = 0;
        for (tinyxml2::XMLElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement())
            ++elements;
        EXPECT_EQ(elements, 3) << "name, type, colour: nothing injected";
        // The comment must come directly after the name, which is also the place the round trip
        // expects.
        const tinyxml2::XMLNode* node = e->FirstChildElement("XRS_TAG_ROI_NAME")->NextSibling();
        ASSERT_NE(node->ToComment(), nullptr);
        EXPECT_STREQ(node->Value(), want[i]);
    }
    // Without this count the loop would pass even if no region had been written.
    EXPECT_EQ(i, 5);
}

TEST(HeaderSaver, SaveBesideTheDataFileAndItsFailures)
{
    const std::string dir = TempDir() + "/save";
    std::filesystem::create_directories(dir);
    XFile data;
    ASSERT_TRUE(data.Open((dir + "/scene.dat").c_str(), XFile::modeCreate | XFile::modeReadWrite));
    XRSFileSaver s;
    EXPECT_FALSE(s.Save()) << "empty path";
    // With an output file set, Save derives the header path from the data file's name, and GetPath
    // returns that path afterwards.
    s.SetOutputFile(&data);
    s.CreateDocument();
    ASSERT_TRUE(s.Save());
    EXPECT_EQ(ReadAll(dir + "/scene.xhm"), std::string(s.GetDocumentText().c_str()));
    EXPECT_STREQ(s.GetPath().c_str(), (dir + "/scene.xhm").c_str());
    // Detaching the data file leaves the path set by hand as the one that decides where the next
    // saves go.
    s.SetOutputFile(nullptr);
    s.SetPath((dir + "/missing/x.xhm").c_str());
    EXPECT_FALSE(s.Save()) << "folder missing";
    s.SetPath("trnq://host/x.xhm");
    EXPECT_FALSE(s.Save()) << "local paths only";
    s.SetPath((dir + "/err.xhm").c_str());
    // The unclosed element puts the document into an error state. Its text is then empty, and Save
    // must refuse it instead of writing an empty header.
    s.GetDocument().Parse("<a>");
    EXPECT_FALSE(s.Save()) << "document with an error";
    EXPECT_EQ(s.GetDocumentText().GetLength(), 0);
    // The reset clears the error, so the same saver can be used again. CreateDocument has to
    // follow, since the root is gone.
    s.ResetDocument();
    s.CreateDocument();
    EXPECT_TRUE(s.Save());
    data.Close();
    // Neither the good saves nor the failed ones may leave a temporary file in the folder.
    for (const auto& e : std::filesystem::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().find("tmp"), std::string::npos) << e.path();
}

TEST(HeaderSaver, FullDiskKeepsTheOldHeader)
{
    const std::string path = PathIn("full.xhm");
    const std::string old = Doc("<XRS_TAG_DESCRIPTION>old</XRS_TAG_DESCRIPTION>");
    WriteAll(path, old);
    // The file size limit holds for a whole process and cannot be raised again here, so it is set
    // in a child, and the test process keeps its own limits.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Writing past the limit sends SIGXFSZ, which ends the process by default. With the signal
        // ignored the write fails with an error instead, which is how a full disk looks to Save.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit lim{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &lim);
        XRSFile ds;
        // 20000 characters against a limit of 4096 bytes, so the write must fail partway through
        // the file.
        ds.SetDescription(XString(std::string(20000, 'x').c_str()));
        XRSFileSaver s;
        s.CreateDocument();
        s.WriteDescription(&ds);
        s.SetPath(path.c_str());
        // The child reports 0 when Save fails as it should and 1 when it claims success. _exit
        // skips the exit handlers and the buffered output inherited from the test process, which
        // would otherwise run or appear twice.
        _exit(s.Save() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child killed by a signal has no exit code, so a crash is kept apart from a wrong answer by
    // Save.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "Save reported a full disk as success";
    // The old header survives byte for byte, so a save may not truncate or overwrite the file
    // before the new text is complete.
    EXPECT_EQ(ReadAll(path), old);
    for (const auto& e : std::filesystem::directory_iterator(TempDir()))
        EXPECT_EQ(e.path().filename().string().rfind("full.xhm.", 0), std::string::npos) << e.path();
}

// ---------------------------------------------------------------- round trip

void ExpectLoaded(XRSFile& written, XRSFile& loaded)
{
    // The fatal checks need a void function, and they leave just this helper; the calling test
    // goes on after it.
    ASSERT_EQ(loaded.GetBandCount(), 3);
    for (int i = 0; i < 3; ++i) {
        XDMBand* a = written.GetBand(i);
        XDMBand* b = loaded.GetBand(i);
        SCOPED_TRACE(i);
        EXPECT_EQ(b->GetColumns(), a->GetColumns());
        EXPECT_EQ(b->GetRows(), a->GetRows());
        EXPECT_EQ(b->GetTileWidth(), a->GetTileWidth());
        EXPECT_EQ(b->GetTileHeight(), a->GetTileHeight());
        EXPECT_EQ(b->GetDataType(), a->GetDataType());
        double s1[4], s2[4];
        a->GetStatistics(s1[0], s1[1], s1[2], s1[3]);
        b->GetStatistics(s2[0], s2[1], s2[2], s2[3]);
        // Reals are compared after P with the format of their field, so what is expected is the
        // written precision and not the full double. Whole numbers, such as the histogram and the
        // sensor code, are compared directly.
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(s2[k], P("%lf", s1[k]));
        EXPECT_EQ(std::memcmp(a->GetHistogram(), b->GetHistogram(), 256 * sizeof(int64_t)), 0);
        EXPECT_STREQ(b->GetName().c_str(), a->GetName().c_str());
        EXPECT_EQ(b->GetBandType(), a->GetBandType());
        EXPECT_EQ(b->GetNoDataValue(), P("%f", a->GetNoDataValue()));
        EXPECT_EQ(b->GetCompression(), a->GetCompression());
        // The source side uses the plain getter and the loaded side the raw one: the document
        // carries the value the band reports, and the loader stores it unchanged.
        EXPECT_EQ(b->GetRawUpperLeftX(), P("%.16lf", a->GetUpperLeftX()));
        EXPECT_EQ(b->GetRawUpperLeftY(), P("%.16lf", a->GetUpperLeftY()));
        EXPECT_EQ(b->GetRawPixelSizeX(), P("%.16lf", a->GetPixelSizeX()));
        EXPECT_EQ(b->GetRawPixelSizeY(), P("%.16lf", a->GetPixelSizeY()));
        EXPECT_EQ(b->GetSpatialReference().GetCoordType(), 3);
        EXPECT_EQ(b->GetSpatialReference().IsSame(&a->GetSpatialReference()), 1);
        EXPECT_EQ(b->GetSceneOrientation(), P("%lf", a->GetSceneOrientation()));
        EXPECT_EQ(b->GetAltitude(), a->GetAltitude());
        EXPECT_EQ(b->GetIncidenceAngle(), P("%lf", a->GetIncidenceAngle()));
        EXPECT_EQ(b->GetWaveLength(), P("%lf", a->GetWaveLength()));
        EXPECT_EQ(b->GetAcquisitionDate(), a->GetAcquisitionDate());
        EXPECT_EQ(b->GetSensor(), a->GetSensor());
        EXPECT_EQ(b->GetSensorName(), a->GetSensorName());
        EXPECT_EQ(b->GetGain(), P("%lf", a->GetGain()));
        EXPECT_EQ(b->GetBias(), P("%lf", a->GetBias()));
        EXPECT_EQ(b->GetSunAzimuth(), P("%lf", a->GetSunAzimuth()));
        EXPECT_EQ(b->GetSunElevation(), P("%lf", a->GetSunElevation()));
        int32_t ax, ay, bx, by;
        a->GetSceneCenter(ax, ay);
        b->GetSceneCenter(bx, by);
        EXPECT_EQ(bx, ax);
        EXPECT_EQ(by, ay);
        // GIS items make the trip only for band type 8. For other types the loaded band must have
        // none, whatever the source holds.
        ASSERT_EQ(b->GetGISItemCount(), a->GetBandType() == 8 ? a->GetGISItemCount() : 0);
        for (int k = 0; k < b->GetGISItemCount(); ++k) {
            const tagXGISItem* p = a->GetGISItem(k);
            const tagXGISItem* q = b->GetGISItem(k);
            EXPECT_EQ(q->m_nID, p->m_nID);
            EXPECT_STREQ(q->m_strName.c_str(), p->m_strName.c_str());
            EXPECT_EQ(q->m_nCount, p->m_nCount);
            EXPECT_EQ(q->m_byRed, p->m_byRed);
            EXPECT_EQ(q->m_byGreen, p->m_byGreen);
            EXPECT_EQ(q->m_byBlue, p->m_byBlue);
        }
    }
    EXPECT_STREQ(loaded.GetDescription().c_str(), written.GetDescription().c_str());
    EXPECT_EQ(loaded.GetVersion(), 2);
    ASSERT_EQ(loaded.GetGCPSetCount(), 2);
    for (int p = 0; p < 2; ++p) {
        tagXGCPSet* a = written.GetGCPSet(p);
        tagXGCPSet* b = loaded.GetGCPSet(p);
        EXPECT_STREQ(b->m_strName.c_str(), a->m_strName.c_str());
        EXPECT_EQ(b->m_nPurpose, a->m_nPurpose);
        EXPECT_EQ(b->m_nRefType, a->m_nRefType);
        EXPECT_EQ(b->m_srs.IsSame(&a->m_srs), 1);
        ASSERT_EQ(b->GetGCPCount(), a->GetGCPCount());
        for (int g = 0; g < a->GetGCPCount(); ++g) {
            // Image coordinates are written with 4 decimals and reference coordinates with 12, so
            // the two need different formats here.
            EXPECT_EQ(b->GetGCP(g)->imgCoord.x, P("%.4lf", a->GetGCP(g)->imgCoord.x));
            EXPECT_EQ(b->GetGCP(g)->imgCoord.y, P("%.4lf", a->GetGCP(g)->imgCoord.y));
            EXPECT_EQ(b->GetGCP(g)->refCoord.x, P("%.12lf", a->GetGCP(g)->refCoord.x));
            EXPECT_EQ(b->GetGCP(g)->refCoord.y, P("%.12lf", a->GetGCP(g)->refCoord.y));
            // Just the second set carries heights through the document. In the first set they come
            // back as 0, as for a GCP without REF_Z.
            EXPECT_EQ(b->GetGCP(g)->refCoord.z, p == 1 ? P("%.12lf", a->GetGCP(g)->refCoord.z) : 0.0);
            // IDs are numbered again by position on loading, so the expected value is the index
            // and not the ID in the source.
            EXPECT_EQ(b->GetGCP(g)->nID, g);
        }
    }
    EXPECT_EQ(loaded.GetROICount(), 0) << "regions are not read";
    // The pairs hold pointers, so both matrices of both datasets are checked by the same code
    // without copying them.
    for (auto pair : {std::make_pair(&written.GetCovariance(), &loaded.GetCovariance()),
                      std::make_pair(&written.GetCorrelation(), &loaded.GetCorrelation())}) {
        ASSERT_EQ(pair.second->GetRSize(), 3);
        ASSERT_EQ(pair.second->GetCSize(), 3);
        for (int k = 0; k < 9; ++k)
            EXPECT_EQ(pair.second->GetData()[k], P("%lf", pair.first->GetData()[k]));
    }
}

TEST(HeaderRoundTrip, EveryFieldUnderACommaLocale)
{
    XRSFile ds;
    FillDataset(ds);
    const XString text = WriteDataset(ds);
    ASSERT_FALSE(text.IsEmpty());
    const std::string s(text.c_str());
    // The dataset holds its texts in code page 949 and the document holds them in UTF-8. The next
    // check makes sure that no unconverted text slipped through.
    EXPECT_NE(s.find(kHangulUtf8), std::string::npos) << "texts are UTF-8 in the document";
    EXPECT_EQ(s.find(kHangulCP949), std::string::npos);
    // A point must be written although the process locale uses a comma.
    EXPECT_NE(s.find("<XRS_TAG_BAND_MEAN>99.875000</XRS_TAG_BAND_MEAN>"), std::string::npos);

    // The same bytes under "C".
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    const XString textC = WriteDataset(ds);
    // The locale belongs to the whole process. It has to go back to the comma form before the load
    // below, or the reader would be tested under the easy locale.
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    EXPECT_EQ(std::string(textC.c_str()), s);

    XRSFile loaded;
    // The three bands must exist before the load, because the reader fills bands and does not add
    // them.
    AddBands(loaded, 3);
    XString msg;
    ASSERT_TRUE(loaded.LoadHeaderText(text, &msg)) << msg.c_str();
    ExpectLoaded(ds, loaded);
    EXPECT_STREQ(loaded.GetHeaderText().c_str(), text.c_str());

    // Outside readers: xmllint accepts it, xml.etree sees the element order.
    const std::string path = PathIn("roundtrip.xhm");
    WriteAll(path, s);
    // xmllint returns 0 for a well-formed document, which is a judgement independent of the XML
    // library used by the saver.
    EXPECT_EQ(std::system(("xmllint --noout " + path).c_str()), 0);
    const std::string script = PathIn("order.py");
    // The script prints the root tag, then the child tags of the root, of each band and of each
    // region, one line apiece. insert_comments keeps comments in the tree; their tag is not a
    // string, hence the test for str. The band name is printed in hex so that the console encoding
    // cannot change it.
    WriteAll(script, R"PY(
import sys
import xml.etree.ElementTree as ET
tb = ET.TreeBuilder(insert_comments=True)
root = ET.parse(sys.argv[1], parser=ET.XMLParser(target=tb)).getroot()
def tags(e):
    return [c.tag if isinstance(c.tag, str) else "#comment" for c in e]
print(root.tag)
print(" ".join(tags(root)))
for band in root.findall("XRS_TAG_BAND"):
    print(" ".join(t.replace("XRS_TAG_BAND_", "") for t in tags(band)))
for roi in root.findall("XRS_TAG_ROI"):
    print(" ".join(tags(roi)))
print(root.find("XRS_TAG_BAND/XRS_TAG_BAND_NAME").text.encode("utf-8").hex())
)PY");
    const std::string out = PathIn("order.txt");
    ASSERT_EQ(std::system(("python3 " + script + " " + path + " > " + out).c_str()), 0);
    std::istringstream lines(ReadAll(out));
    std::string line;
    std::vector<std::string> got;
    while (std::getline(lines, line))
        got.push_back(line);
    // Fields shared by the three bands, in the order the saver writes them. The compression is not
    // among them, because just the first band has one.
    const std::string band =
        "NX NY LEVEL DATATYPE TILEX TILEY WORLD_PIXEL_ALIGN MIN MAX MEAN STDDEV HISTOGRAM NAME TYPE NULL_VALUE ";
    // The pixel size pair really occurs twice in a record, before and after the projection, so
    // both pairs belong in the expected order.
    const std::string geo = "ULX ULY XPIXELSIZE YPIXELSIZE PROJECTIONWKT XPIXELSIZE YPIXELSIZE SCENEORIENT ALTITUDE "
                            "INCIDENCEANGLE WAVE_LENGTH ACQ_DATE SENSOR SENSOR_NAME GAIN BIAS SUN_AZIMUTH "
                            "SUN_ELEVATION ";
    const std::vector<std::string> want = {
        "TMR_XDM",
        "XRS_TAG_MAGIC_STR XRS_TAG_VERSION XRS_TAG_BAND XRS_TAG_BAND XRS_TAG_BAND XRS_TAG_DESCRIPTION XRS_TAG_GCPSET "
        "XRS_TAG_GCPSET XRS_TAG_ROI XRS_TAG_ROI XRS_TAG_COVARIANCE XRS_TAG_CORRELATION",
        band + "COMPRESSION " + geo + "CENTERX CENTERY",
        band + geo + "GIS_DATA GIS_DATA GIS_DATA CENTERX CENTERY",
        band + geo + "CENTERX CENTERY",
        "XRS_TAG_ROI_NAME #comment XRS_TAG_ROI_VECTORTYPE XRS_TAG_ROI_COLOR XRS_TAG_ROI_DATA XRS_TAG_ROI_DATA "
        "XRS_TAG_ROI_DATA",
        "XRS_TAG_ROI_NAME #comment XRS_TAG_ROI_VECTORTYPE XRS_TAG_ROI_COLOR XRS_TAG_ROI_DATA XRS_TAG_ROI_DATA "
        "XRS_TAG_ROI_DATA",
        "42263c3e222720ed959ceab88030",
    };
    // Comparing the whole list also catches a missing or an extra line, such as a fourth band or
    // region.
    EXPECT_EQ(got, want);
}

// Both kinds of document must end with the same name in memory: code page bytes are kept as they
// are, while valid UTF-8 is converted to the code page.
TEST(HeaderRoundTrip, OlderCodePageBytesAreKept)
{
    // A document that is not UTF-8 (an older writer's code-page bytes) keeps its bytes.
    XRSFile ds;
    AddBands(ds, 1);
    XString msg;
    const std::string text = BandDoc(std::string("<XRS_TAG_BAND_NAME>") + kHangulCP949 + "</XRS_TAG_BAND_NAME>");
    ASSERT_TRUE(ds.LoadHeaderText(text.c_str(), &msg));
    EXPECT_STREQ(ds.GetBand(0)->GetName().c_str(), kHangulCP949);
    XRSFile utf;
    AddBands(utf, 1);
    ASSERT_TRUE(utf.LoadHeaderText(
        BandDoc(std::string("<XRS_TAG_BAND_NAME>") + kHangulUtf8 + "</XRS_TAG_BAND_NAME>").c_str(), &msg));
    EXPECT_STREQ(utf.GetBand(0)->GetName().c_str(), kHangulCP949);
}

TEST(HeaderHelpers, ListsAndElements)
{
    // A start value that no count can have, to show that the parser stores a count even when it
    // returns no array.
    int n = -5;
    EXPECT_EQ(ParseDoubleList("", ',', &n), nullptr);
    // An empty text counts as one empty piece although the result is null, so callers must test
    // the pointer and not the count.
    EXPECT_EQ(n, 1);
    // The caller owns the array and frees it with delete[]. Empty pieces and pieces that are not
    // numbers keep their place and read as 0, so later values do not shift.
    std::unique_ptr<double[]> d(ParseDoubleList("1.5,,-2e3,x,7", ',', &n));
    ASSERT_EQ(n, 5);
    EXPECT_EQ(d[0], 1.5);
    EXPECT_EQ(d[1], 0.0);
    EXPECT_EQ(d[2], -2000.0);
    EXPECT_EQ(d[3], 0.0);
    EXPECT_EQ(d[4], 7.0);
    // The first value would lose digits if it went through a double. A leading space is skipped,
    // trailing letters end the number, and the comma at the end adds a fourth piece that reads as
    // 0.
    std::unique_ptr<int64_t[]> v(ParseInt64List("9223372036854775807, -4,12abc,", ',', &n));
    ASSERT_EQ(n, 4);
    EXPECT_EQ(v[0], INT64_MAX);
    EXPECT_EQ(v[1], -4);
    EXPECT_EQ(v[2], 12);
    EXPECT_EQ(v[3], 0);
    // A number too large for 32 bits is held at the limit and does not wrap around.
    EXPECT_EQ(ReadInt("99999999999"), INT32_MAX);
    EXPECT_EQ(ReadInt("  -12x"), -12);
    EXPECT_TRUE(StartsWithNoCase("TRNQ://", "trnq://host/a"));
    // The text is shorter than the prefix, so the comparison has to stop at its end and report no
    // match.
    EXPECT_FALSE(StartsWithNoCase("trnq://", "trnq:/"));
    XML::XMLDocument doc;
    ASSERT_EQ(doc.Parse("<c><red>300</red><Green>7</Green><!-- x --><BLUE>-1</BLUE><X>1,5</X><y>2</y></c>"),
              tinyxml2::XML_SUCCESS);
    uint8_t r, g, b;
    EXPECT_TRUE(ReadColorElement(doc.RootElement(), &r, &g, &b));
    // Colour values are cut to 8 bits, not limited to the range: 300 becomes 300 - 256 = 44, and
    // the -1 for blue becomes 255.
    EXPECT_EQ(r, uint8_t(300));
    EXPECT_EQ(g, 7);
    EXPECT_EQ(b, 255);
    // A missing element returns false and also overwrites the old red value with 0, so a caller
    // does not go on with stale colours.
    EXPECT_FALSE(ReadColorElement(nullptr, &r, &g, &b));
    EXPECT_EQ(r, 0);
    double x, y, z;
    // Z is missing, so the result is false, but the coordinates that were found are still stored.
    EXPECT_FALSE(ReadPointElement(doc.RootElement(), &x, &y, &z));
    EXPECT_EQ(x, 1.0) << "a comma ends the number";
    EXPECT_EQ(y, 2.0);
    // NAN_REAL64 marks the missing coordinate. It is an ordinary number and not an IEEE NaN, which
    // would not compare equal to itself here.
    EXPECT_EQ(z, NAN_REAL64);
    EXPECT_FALSE(ReadPointElement(nullptr, &x, &y, &z));
}

}  // namespace
}  // namespace Veltrane::QOV::RS
