// The header updaters against python3's xml.etree (header_tree.py) on a .xhm
// and on the header embedded in a level-data file; bad and read-only files
// left as they were; the same bytes under a decimal-comma locale.

#include "RasterTestSupport.h"

#include "foundation/XFile.h"
#include "raster/XDMBandEPOT.h"
#include "raster/XRSFile.h"
#include "raster/XRSHeader.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <locale>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace Veltrane::QOV::RS {
namespace {

using namespace RasterTest;
namespace fs = std::filesystem;

// Gives the exact bytes, with no newline translation, since the tests compare whole files and cut
// them at a byte offset.
std::string ReadBytes(const std::string& p)
{
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Replaces the file's content. The temporary stream is closed when the statement ends, so a child
// process started next sees all the bytes.
void WriteBytes(const std::string& p, const std::string& bytes)
{
    std::ofstream(p, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}

/// header_tree.py's printed tree; "" when python3 fails.
std::string Tree(const std::string& file, const std::string& edit)
{
    // The output goes to a file beside the input because std::system returns only a status. It is
    // deleted once read.
    const std::string out = file + ".tree";
    // The file name is put in quotes here, but the edit goes in as it is, since it holds several
    // shell words; callers quote the parts that need it. QOV_SOURCE_DIR has to be a string literal
    // for the pieces to join.
    const std::string cmd = "python3 " QOV_SOURCE_DIR "/tests/raster/header_tree.py '" + file + "' " + edit + " > '" +
                            out + "'";
    if (std::system(cmd.c_str()) != 0)
        return "";
    const std::string t = ReadBytes(out);
    fs::remove(out);
    return t;
}

// Makes one shell word. Inside single quotes only the quote itself is special, so it closes the
// string, adds an escaped quote and opens it again: a'b becomes 'a'\''b'.
std::string Quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

/// A JSON string.
std::string Json(const std::string& s)
{
    std::string j = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\')
            j += '\\', j += char(c);
        else if (c < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", c);
            j += b;
        } else
            j += char(c);
    }
    return j + "\"";
}

/// A JSON number with every digit, whatever the locale.
std::string Num(double v)
{
    // Seventeen significant digits are enough to get the same double back, so the script works
    // from the exact value the updater saw. The classic locale keeps the decimal point, as JSON
    // requires.
    std::ostringstream s;
    s.imbue(std::locale::classic());
    s.precision(17);
    s << v;
    return s.str();
}

// The root is left open on purpose: BaseHeader and DescribedHeader add their own elements and then
// close it.
const char* kOpen = R"(<?xml version="1.0" encoding="UTF-8"?>
<TMR_XDM>
    <XRS_TAG_MAGIC_STR>XDM</XRS_TAG_MAGIC_STR>
    <XRS_TAG_VERSION>2</XRS_TAG_VERSION>
    <XRS_TAG_BAND><XRS_TAG_BAND_NX>10</XRS_TAG_BAND_NX><XRS_TAG_BAND_NY>10</XRS_TAG_BAND_NY><XRS_TAG_BAND_NAME>one</XRS_TAG_BAND_NAME></XRS_TAG_BAND>
    <XRS_TAG_BAND><XRS_TAG_BAND_NX>20</XRS_TAG_BAND_NX><XRS_TAG_BAND_NY>20</XRS_TAG_BAND_NY><XRS_TAG_BAND_NAME>two</XRS_TAG_BAND_NAME></XRS_TAG_BAND>
)";

/// Two band records, three covariance elements, one correlation element and
/// GCP sets named "utm": 0 the old form of UTM 52 N on WGS 84, 1 the same in a
/// lower-case purpose word, 2 zone 51, 3 no reference data, 4 another name,
/// 5 the WKT of UTM 52 N.
std::string BaseHeader()
{
    CC::XSpatialReference utm;
    EXPECT_EQ(utm.importFromEPSG(32652), 0);
    XString wkt;
    utm.exportToWkt(&wkt);
    // Builds one set with a single point. The reference part is passed as ready XML and may be
    // empty, which gives the set without reference data.
    auto set = [](const char* name, const char* purpose, const std::string& ref) {
        return std::string("    <XRS_TAG_GCPSET><XRS_TAG_GCP_NAME>") + name + "</XRS_TAG_GCP_NAME><XRS_TAG_GCP_PURPOSE>" +
               purpose + "</XRS_TAG_GCP_PURPOSE>" + ref +
               "<XRS_TAG_GCP_DATA><IMG_X>1.0000</IMG_X><IMG_Y>2.0000</IMG_Y></XRS_TAG_GCP_DATA></XRS_TAG_GCPSET>\n";
    };
    auto old = [](int zone) {
        return "<XRS_TAG_GCP_REF_PROJECTION>1</XRS_TAG_GCP_REF_PROJECTION><XRS_TAG_GCP_REF_DATUM>118</XRS_TAG_GCP_REF_DATUM>"
               "<XRS_TAG_GCP_REF_ZONE>" +
               std::to_string(zone) + "</XRS_TAG_GCP_REF_ZONE><XRS_TAG_GCP_REF_NORTH_SOUTH>1</XRS_TAG_GCP_REF_NORTH_SOUTH>";
    };
    // WKT contains double quotes, so tinyxml2 does the escaping: the text is put into a throwaway
    // element X and printed.
    tinyxml2::XMLDocument escape;
    tinyxml2::XMLElement* e = escape.NewElement("X");
    e->SetText(wkt.c_str());
    escape.InsertEndChild(e);
    tinyxml2::XMLPrinter printer(nullptr, true);
    escape.Print(&printer);
    std::string wktElement = printer.CStr();
    // Cuts the 3 characters of the opening X tag and the 4 of the closing one, leaving the escaped
    // text. This relies on the compact printer, which adds no line break after the element.
    wktElement = "<XRS_TAG_GCP_REF_PROJECTIONWKT>" + wktElement.substr(3, wktElement.size() - 3 - 4) +
                 "</XRS_TAG_GCP_REF_PROJECTIONWKT>";
    // The correlation element stands between the covariance elements, so an updater that removed
    // neighbours instead of matching by name would lose it.
    return std::string(kOpen) +
           "    <XRS_TAG_COVARIANCE>0</XRS_TAG_COVARIANCE>\n"
           "    <XRS_TAG_COVARIANCE>0</XRS_TAG_COVARIANCE>\n"
           "    <XRS_TAG_CORRELATION>1</XRS_TAG_CORRELATION>\n"
           "    <XRS_TAG_COVARIANCE>0</XRS_TAG_COVARIANCE>\n" +
           set("utm", "XRSGCP_IMG_MAP", old(52)) + set("utm", "xrsgcp_img_map", old(52)) +
           set("utm", "XRSGCP_IMG_MAP", old(51)) + set("utm", "XRSGCP_IMG_MAP", "") +
           set("other", "XRSGCP_IMG_MAP", old(52)) + set("utm", "XRSGCP_IMG_MAP", wktElement) + "</TMR_XDM>\n";
}

/// Two descriptions, no matrices, no GCP set.
std::string DescribedHeader()
{
    // Serves two cases: an edit that has to reach both elements of one name, and a matrix update
    // that must be refused because no matrix element exists.
    return std::string(kOpen) +
           "    <XRS_TAG_DESCRIPTION>first</XRS_TAG_DESCRIPTION>\n"
           "    <XRS_TAG_DESCRIPTION>second</XRS_TAG_DESCRIPTION>\n</TMR_XDM>\n";
}

/// A dataset of three bands over the header, as a .xhm or embedded in a
/// level-data file after 777 bytes of level stores.
struct Stored {
    std::string dir, target;
    bool embedded;
    // Where the header starts in the level-data file; it stays 0 for a .xhm, which is all header.
    int64_t H = 0;
    XRSFile ds;
    Stored(const std::string& name, const std::string& header, bool bEmbedded) : embedded(bEmbedded)
    {
        dir = TempDir() + "/tree-" + name + (embedded ? "-xld" : "-xhm");
        fs::remove_all(dir);
        fs::create_directories(dir);
        ds.SetDataPath((dir + "/img.img").c_str());
        // Three bands against two records in the header: position 2 exists in the dataset but not
        // in the file, so a removal there can be refused only by counting the records.
        for (int i = 0; i < 3; ++i) {
            auto* b = new XDMBandEPOT();
            b->SetSize(10, 10);
            ds.AddBand(b);
        }
        if (embedded) {
            target = dir + "/img.xld";
            std::string bytes = "XLD.";
            // Four bytes of magic, eight of offset and 777 of filler put the header at byte 789.
            H = 12 + 777;
            bytes.append(reinterpret_cast<const char*>(&H), 8);
            // The filler repeats only after 256 bytes, so stores that were shifted or partly
            // overwritten would show in the comparison.
            for (int i = 0; i < 777; ++i)
                bytes += char(i * 31 + 7);
            WriteBytes(target, bytes + header);
            // For the embedded form the dataset also holds the header text in memory, and the
            // tests check that it changes with the file or not at all.
            ds.SetHeaderText(header.c_str());
        } else {
            target = dir + "/img.xhm";
            WriteBytes(target, header);
        }
    }
    /// A copy of the stored file as it is now.
    std::string Snapshot(const char* name) const
    {
        // Copies the file as it is at the time of the call, so it has to be taken before the edit
        // to serve as the script's input.
        const std::string p = dir + "/" + name + (embedded ? ".xld" : ".xhm");
        fs::copy_file(target, p, fs::copy_options::overwrite_existing);
        return p;
    }
};

// One edit told twice: once as a call on the dataset, once as arguments for the script. The test
// runs both on the same input and compares the trees.
struct Case {
    const char* name;
    std::string (*header)();
    // Must return the updater's own result, which the test compares with writes.
    std::function<bool(XRSFile&, const std::string& dir)> edit;
    std::function<std::string(const std::string& dir)> python;  ///< header_tree.py's edit
    // False means that the edit is refused and the file stays as it is; the python member is then
    // not called and may be null.
    bool writes;
};

// The caller frees the set with DeleteGCPSet. The points differ from each other in each
// coordinate, so a swapped or repeated one is noticed.
tagXGCPSet* NewSet(const char* name, int purpose, int coordType, int refType, int n)
{
    auto* s = new tagXGCPSet();
    s->m_strName = name;
    s->m_nPurpose = purpose;
    s->m_nRefType = refType;
    s->m_srs.SetCoordType(coordType);
    for (int i = 0; i < n; ++i) {
        tagXGCP g{};
        g.imgCoord.x = 10.25 + i, g.imgCoord.y = 20.125 - i;
        // Dividing by 3 gives a value with no finite decimal form, so rounding is tested too. For
        // i = 1 the height is 12.0625 * 2 = 24.125.
        g.refCoord.x = 300000.5 + i / 3.0, g.refCoord.y = 4100000.25 - i, g.refCoord.z = 12.0625 * (i + 1);
        s->AddGCP(g);
    }
    return s;
}

// Describes a set for the script. The reference text is a parameter, so the expected wording comes
// from the test case and not from the code being tested.
std::string SetJson(const tagXGCPSet& s, const char* wkt)
{
    std::string j = "{\"name\": " + Json(s.m_strName.c_str()) + ", \"purpose\": " + std::to_string(s.m_nPurpose) +
                    ", \"reftype\": " + std::to_string(s.m_nRefType) + ", \"wkt\": " + Json(wkt) + ", \"gcps\": [";
    for (int i = 0; i < s.GetGCPCount(); ++i) {
        const tagXGCP* g = s.GetGCP(i);
        j += std::string(i ? ", " : "") + "[" + Num(g->imgCoord.x) + ", " + Num(g->imgCoord.y) + ", " +
             Num(g->refCoord.x) + ", " + Num(g->refCoord.y) + ", " + Num(g->refCoord.z) + "]";
    }
    return j + "]}";
}

/// A band with every field of the record set (or, when bare, none).
XDMBandEPOT* NewBand(bool bare, int coordType)
{
    // The caller owns the band and deletes it. Width and height differ, as do the two pixel sizes,
    // so a mix-up of x and y shows.
    auto* b = new XDMBandEPOT();
    b->SetSize(33, 44);
    b->SetTileSize(16, 16);
    b->SetDataType(UINT16);
    b->SetName("third");
    b->SetUpperLeft(500000.5, 4100000.25);
    b->SetPixelSize(0.5, 0.25);
    // Coordinate type 3 needs a real reference system, here taken from EPSG 4326; the other types
    // are only a code.
    if (coordType == 3)
        EXPECT_EQ(b->GetSpatialReference().importFromEPSG(4326), 0);
    else
        b->GetSpatialReference().SetCoordType(coordType);
    // A bare band still has its size, tiles, data type, name, corner and pixel size; the return
    // skips the optional fields below.
    if (bare)
        return b;
    b->SetStatistics(1.5, 250.25, 99.125, 12.0625);
    for (int i = 0; i < 256; ++i)
        b->GetHistogram()[i] = int64_t(i) * 1000003;
    b->SetBandType(8);
    b->SetNoDataValue(-9999.5);
    b->SetSceneOrientation(12.5);
    b->SetGain(1.25);
    b->SetBias(-0.5);
    b->SetSunAzimuth(135.75);
    b->SetSunElevation(45.125);
    b->SetSceneCenter(16, 22);
    b->SetAltitude(700);
    b->SetIncidenceAngle(23.5);
    b->SetWaveLength(0.65);
    b->SetAcquisitionDate(20261226);
    b->SetSensor(7);
    for (int i = 0; i < 2; ++i) {
        auto* g = new tagXGISItem();
        g->m_nID = 3 + i;
        g->m_strName = i ? "water" : "forest";
        // Five thousand million does not fit in 32 bits, so a count cut to that width would come
        // out wrong.
        g->m_nCount = int64_t(5000000000) + i;
        g->m_byRed = uint8_t(10 + i), g->m_byGreen = uint8_t(200 - i), g->m_byBlue = uint8_t(30 * i);
        b->AddGISItem(g);
    }
    return b;
}

// Reads the values back through the band's getters instead of repeating the constants of NewBand,
// so the script sees what the updater sees, defaults of a bare band included.
std::string BandJson(XDMBandEPOT& b)
{
    double mn, mx, mean, sd;
    b.GetStatistics(mn, mx, mean, sd);
    // Stays empty unless the coordinate type is 3; for the others the type code in the same JSON
    // carries the meaning.
    XString wkt;
    if (b.GetSpatialReference().GetCoordType() == 3)
        b.GetSpatialReference().exportToWkt(&wkt);
    int32_t cx, cy;
    b.GetSceneCenter(cx, cy);
    // PixelToWorld replaces its arguments, so pixel 0,0 goes in and the world position of the
    // upper left corner comes out.
    double ulx = 0, uly = 0;
    b.PixelToWorld(ulx, uly);
    std::string hist;
    for (int i = 0; i < 256; ++i)
        hist += std::string(i ? ", " : "") + std::to_string(b.GetHistogram()[i]);
    std::string gis;
    for (int i = 0; i < b.GetGISItemCount(); ++i) {
        const tagXGISItem* g = b.GetGISItem(i);
        gis += std::string(i ? ", " : "") + "[" + std::to_string(g->m_nID) + ", " + Json(g->m_strName.c_str()) + ", " +
               std::to_string(g->m_nCount) + ", " + std::to_string(g->m_byRed) + ", " + std::to_string(g->m_byGreen) +
               ", " + std::to_string(g->m_byBlue) + "]";
    }
    // The value NAN_REAL64 goes along under its own key, because an unset field holds a plain
    // number that the script could not tell from a real one.
    return std::string("{") + "\"unset\": " + Num(NAN_REAL64) + ", \"nx\": " + std::to_string(b.GetColumns()) +
           ", \"ny\": " + std::to_string(b.GetRows()) + ", \"level\": " + std::to_string(b.GetLevelCount()) +
           ", \"datatype\": " + Json(DataTypeToString(b.GetDataType()).c_str()) +
           ", \"tilex\": " + std::to_string(b.GetTileWidth()) + ", \"tiley\": " + std::to_string(b.GetTileHeight()) +
           ", \"min\": " + Num(mn) + ", \"max\": " + Num(mx) + ", \"mean\": " + Num(mean) + ", \"stddev\": " + Num(sd) +
           ", \"histogram\": [" + hist + "], \"name\": " + Json(b.GetName().c_str()) +
           ", \"bandtype\": " + Json(BandTypeToString(b.GetBandType()).c_str()) +
           ", \"bandtype_code\": " + std::to_string(b.GetBandType()) + ", \"nodata\": " + Num(b.GetNoDataValue()) +
           ", \"coordtype\": " + std::to_string(b.GetSpatialReference().GetCoordType()) +
           ", \"wkt\": " + Json(wkt.c_str()) + ", \"ulx\": " + Num(ulx) + ", \"uly\": " + Num(uly) +
           ", \"psx\": " + Num(b.GetPixelSizeX()) + ", \"psy\": " + Num(b.GetPixelSizeY()) +
           ", \"sceneorient\": " + Num(b.GetSceneOrientation()) + ", \"gain\": " + Num(b.GetGain()) +
           ", \"bias\": " + Num(b.GetBias()) + ", \"sun_azimuth\": " + Num(b.GetSunAzimuth()) +
           ", \"sun_elevation\": " + Num(b.GetSunElevation()) + ", \"centerx\": " + std::to_string(cx) +
           ", \"centery\": " + std::to_string(cy) + ", \"altitude\": " + std::to_string(b.GetAltitude()) +
           ", \"incidenceangle\": " + Num(b.GetIncidenceAngle()) + ", \"wave_length\": " + Num(b.GetWaveLength()) +
           ", \"acq_date\": " + std::to_string(b.GetAcquisitionDate()) + ", \"sensor\": " +
           std::to_string(b.GetSensor()) + ", \"gis\": [" + gis + "]}";
}

/// Runs AddGCPSetToHeader with a fresh set; its description goes to a JSON file.
Case AddSetCase(const char* name, int purpose, int coordType, const char* wkt)
{
    // The edit has to run before the script's arguments are used, since it is the edit that writes
    // set.json. Both lambdas get the same directory. The captures are copies because the case
    // outlives this call; wkt must therefore point to a string that lives on, such as a literal.
    return {name, BaseHeader,
            [=](XRSFile& ds, const std::string& dir) {
                tagXGCPSet* s = NewSet("added", purpose, coordType, 3, 3);
                // Written before the updater runs, so the description shows the set as it was
                // handed over.
                WriteBytes(dir + "/set.json", SetJson(*s, wkt));
                const bool ok = ds.AddGCPSetToHeader(s);
                DeleteGCPSet(s);
                return ok;
            },
            [](const std::string& dir) { return "add_gcp " + Quote(dir + "/set.json"); }, true};
}

Case AddBandCase(const char* name, bool bare, int coordType)
{
    // Works like AddSetCase, with band.json as the link between the two sides.
    return {name, BaseHeader,
            [=](XRSFile& ds, const std::string& dir) {
                XDMBandEPOT* b = NewBand(bare, coordType);
                WriteBytes(dir + "/band.json", BandJson(*b));
                const bool ok = ds.AddBandToHeader(b);
                // Deleted before the result is checked: the updater must have put all it needs
                // into the file and kept no pointer to the band.
                delete b;
                return ok;
            },
            [](const std::string& dir) { return "add_band " + Quote(dir + "/band.json"); }, true};
}

std::vector<Case> Cases()
{
    // Fills the cells in storage order, which is row by row. The shared pointer lets the lambdas
    // be copied into std::function while they use one matrix.
    auto matrix = [](int rows, int cols, std::vector<double> v) {
        auto* m = new XMat<double>(rows, cols);
        for (size_t i = 0; i < v.size(); ++i)
            m->GetData()[i] = v[i];
        return std::shared_ptr<XMat<double>>(m);
    };
    auto m22 = matrix(2, 2, {1, 2, 3, 4});
    // Values chosen for formatting with six decimals: 1e-7 rounds to zero, 2/3 does not end, and
    // the others bring a sign, a large size and a plain zero.
    auto m23 = matrix(2, 3, {-0.5, 1e-7, 123456.789, 2.0 / 3.0, -1e6, 0});
    // A matrix without cells is still a valid update: the element is kept with an empty text.
    auto m00 = std::make_shared<XMat<double>>();
    // Names must differ, since each is hashed into the directory of its case. Refused edits carry
    // a null script edit and false.
    return {
        {"description appended", BaseHeader, [](XRSFile& ds, auto&) { return ds.SetHeaderElement("new text", "XRS_TAG_DESCRIPTION"); },
         [](auto&) { return std::string("set_element XRS_TAG_DESCRIPTION 'new text'"); }, true},
        {"both descriptions set", DescribedHeader, [](XRSFile& ds, auto&) { return ds.SetHeaderElement("both", "XRS_TAG_DESCRIPTION"); },
         [](auto&) { return std::string("set_element XRS_TAG_DESCRIPTION both"); }, true},
        {"version", BaseHeader, [](XRSFile& ds, auto&) { return ds.SetHeaderVersion("3.1"); },
         [](auto&) { return std::string("set_version 3.1"); }, true},
        {"covariance, three become one", BaseHeader, [=](XRSFile& ds, auto&) { return ds.UpdateHeaderCovariance(m22.get()); },
         [](auto&) { return std::string("matrix XRS_TAG_COVARIANCE 1,2,3,4"); }, true},
        {"correlation replaced", BaseHeader, [=](XRSFile& ds, auto&) { return ds.UpdateHeaderCorrelation(m23.get()); },
         [](auto&) { return std::string("matrix XRS_TAG_CORRELATION -0.5,1e-7,123456.789,0.66666666666666663,-1e6,0"); }, true},
        {"empty matrix, empty text", BaseHeader, [=](XRSFile& ds, auto&) { return ds.UpdateHeaderCovariance(m00.get()); },
         [](auto&) { return std::string("matrix XRS_TAG_COVARIANCE ''"); }, true},
        {"covariance absent", DescribedHeader, [=](XRSFile& ds, auto&) { return ds.UpdateHeaderCovariance(m22.get()); },
         nullptr, false},
        {"first band removed", BaseHeader, [](XRSFile& ds, auto&) { return ds.RemoveBandFromHeader(0); },
         [](auto&) { return std::string("remove_band 0"); }, true},
        {"position 2 of two", BaseHeader, [](XRSFile& ds, auto&) { return ds.RemoveBandFromHeader(2); }, nullptr, false},
        {"every covariance removed", BaseHeader, [](XRSFile& ds, auto&) { return ds.RemoveHeaderElement("XRS_TAG_COVARIANCE"); },
         [](auto&) { return std::string("remove_element XRS_TAG_COVARIANCE"); }, true},
        {"removing what is absent", BaseHeader, [](XRSFile& ds, auto&) { return ds.RemoveHeaderElement("XRS_TAG_ROI"); },
         nullptr, false},
        AddSetCase("set of purpose 1 with REF_Z", 1, 1, "XCC_COORDTYPE_PIXEL"),
        AddSetCase("set of purpose 0 without", 0, 2, "XCC_COORDTYPE_UNKNOWN"),
        AddSetCase("set of another purpose", 9, 1, "XCC_COORDTYPE_PIXEL"),
        AddBandCase("band after two records", false, 1),
        AddBandCase("band in geographic degrees", false, 3),
        AddBandCase("band with nothing set", true, 2),
        {"old-projection set removed", BaseHeader,
         [](XRSFile& ds, auto&) {
             // This set has no points, so the match can rest only on name, purpose and reference
             // system.
             tagXGCPSet s;
             s.m_strName = "utm";
             s.m_nPurpose = 0;
             EXPECT_EQ(s.m_srs.importFromEPSG(32652), 0);
             return ds.RemoveGCPSetFromHeader(&s);
         },
         // Positions 0, 1 and 5 carry the set's system; 1 has a lower-case purpose word.
         [](auto&) { return std::string("remove_gcp utm 0 0,1,5"); }, true},
        {"no set matches, written anyway", BaseHeader,
         [](XRSFile& ds, auto&) {
             tagXGCPSet s;
             s.m_strName = "utm";
             // No set in the header has purpose 2, so the tree stays the same. The updater still
             // writes the file and returns true, which is why the case counts as a write.
             s.m_nPurpose = 2;
             EXPECT_EQ(s.m_srs.importFromEPSG(32652), 0);
             return ds.RemoveGCPSetFromHeader(&s);
         },
         [](auto&) { return std::string("none"); }, true},
    };
}

// For each case the updater edits the stored file while the script applies the same edit to an
// untouched copy. The two trees must be equal, so differences in white space alone need not fail.
TEST(HeaderUpdaterTrees, AgainstXmlEtree)
{
    ASSERT_EQ(std::system("python3 -c 'import xml.etree.ElementTree' >/dev/null 2>&1"), 0) << "python3 is the reference";
    for (bool embedded : {false, true}) {
        for (const Case& c : Cases()) {
            const std::string what = std::string(c.name) + (embedded ? " (level-data file)" : " (.xhm)");
            // Case names contain spaces and commas, so their hash is used for the directory.
            Stored s(std::to_string(std::hash<std::string>()(c.name)), c.header(), embedded);
            const std::string input = s.Snapshot("input");
            const std::string before = ReadBytes(s.target);
            // Kept as well as the file's bytes, because a refused edit must change neither the
            // file nor the text in memory.
            const XString heldBefore = s.ds.GetHeaderText();
            EXPECT_EQ(c.edit(s.ds, s.dir), c.writes) << what;
            const std::string after = ReadBytes(s.target);
            if (!c.writes) {
                EXPECT_EQ(after, before) << what;
                EXPECT_STREQ(s.ds.GetHeaderText().c_str(), heldBefore.c_str()) << what;
                continue;
            }
            const std::string want = Tree(input, c.python(s.dir));
            // An empty tree means that the script failed. Without this check two failures would
            // compare equal and the case would pass.
            ASSERT_FALSE(want.empty()) << what;
            // The updater's file is printed by the same script without an edit, so both sides go
            // through one parser and one layout.
            EXPECT_EQ(Tree(s.target, "none"), want) << what;
            const std::string text = embedded ? after.substr(size_t(s.H)) : after;
            if (embedded) {
                EXPECT_EQ(after.substr(0, size_t(s.H)), before.substr(0, size_t(s.H))) << what << ": level stores kept";
                EXPECT_EQ(text, std::string(s.ds.GetHeaderText().c_str())) << what;
            }
            // A second parser checks the written text on its own, without the level stores in
            // front of it. This needs xmllint to be installed.
            const std::string lint = s.dir + "/lint.xml";
            WriteBytes(lint, text);
            EXPECT_EQ(std::system(("xmllint --noout " + lint).c_str()), 0) << what;
        }
    }
}

// Closes the circle: a record written by the updater is loaded into a new dataset through the
// library's own reader.
TEST(HeaderUpdaterTrees, AddedBandReadsBackAsBandTwo)
{
    for (bool embedded : {false, true}) {
        Stored s("readback", BaseHeader(), embedded);
        XDMBandEPOT* b = NewBand(false, 1);
        ASSERT_TRUE(s.ds.AddBandToHeader(b));
        delete b;
        const std::string after = ReadBytes(s.target);
        const std::string text = embedded ? after.substr(size_t(s.H)) : after;
        XRSFile back;
        // The new bands are 1 by 1 and unnamed, so the 33 by 44 and the names found later can come
        // only from the header.
        for (int i = 0; i < 3; ++i) {
            auto* band = new XDMBandEPOT();
            band->SetSize(1, 1);
            back.AddBand(band);
        }
        XString msg;
        ASSERT_TRUE(back.LoadHeaderText(text.c_str(), &msg)) << msg.c_str();
        XDMBand* third = back.GetBand(2);
        EXPECT_EQ(third->GetColumns(), 33);
        EXPECT_EQ(third->GetRows(), 44);
        EXPECT_STREQ(third->GetName().c_str(), "third");
        EXPECT_EQ(third->GetDataType(), UINT16);
        EXPECT_STREQ(back.GetBand(0)->GetName().c_str(), "one") << "the records before it keep their order";
        EXPECT_STREQ(back.GetBand(1)->GetName().c_str(), "two") << "the records before it keep their order";
    }
}

/// The level-data file's bytes after a changed header offset or a cut.
std::string BadLevelData(const std::string& good, const char* kind)
{
    // Works on a copy of a good file and damages one thing at a time. A kind that matches none of
    // the words gives the good bytes back.
    std::string b = good;
    // Overwrites bytes 4 to 11, where the header offset is stored.
    auto setH = [&](int64_t h) { std::memcpy(&b[4], &h, 8); };
    // The cases break one rule each: the magic, a full 12-byte prefix, an offset that is not
    // negative, one that does not point into the prefix (11 is its last byte), and one that does
    // not pass the end of the file.
    if (!std::strcmp(kind, "magic"))
        b[1] = 'X';
    else if (!std::strcmp(kind, "eight bytes"))
        b.resize(8);
    else if (!std::strcmp(kind, "offset -1"))
        setH(-1);
    else if (!std::strcmp(kind, "offset 11"))
        setH(11);
    else if (!std::strcmp(kind, "offset past the end"))
        setH(int64_t(b.size()) + 1);
    return b;
}

TEST(HeaderUpdaterTrees, BadFilesUnchanged)
{
    for (const char* kind : {"magic", "eight bytes", "offset -1", "offset 11", "offset past the end"}) {
        Stored s("bad-xld", BaseHeader(), true);
        // The damage comes after the dataset has taken its header text, so memory is good while
        // the file is bad; an updater that trusted the held text would write.
        WriteBytes(s.target, BadLevelData(ReadBytes(s.target), kind));
        const std::string before = ReadBytes(s.target);
        const std::string held = s.ds.GetHeaderText().c_str();
        EXPECT_FALSE(s.ds.SetHeaderVersion("9")) << kind;
        EXPECT_FALSE(s.ds.SetHeaderElement("x", "XRS_TAG_DESCRIPTION")) << kind;
        EXPECT_EQ(ReadBytes(s.target), before) << kind;
        EXPECT_EQ(std::string(s.ds.GetHeaderText().c_str()), held) << kind;
    }
    // Four reasons to refuse a header: a foreign root, no magic element, a magic word in the wrong
    // case, and a root that is not closed.
    const char* headers[] = {
        "<OTHER><XRS_TAG_MAGIC_STR>XDM</XRS_TAG_MAGIC_STR><XRS_TAG_VERSION>1</XRS_TAG_VERSION></OTHER>",
        "<TMR_XDM><XRS_TAG_VERSION>1</XRS_TAG_VERSION></TMR_XDM>",
        "<TMR_XDM><XRS_TAG_MAGIC_STR>xdm</XRS_TAG_MAGIC_STR><XRS_TAG_VERSION>1</XRS_TAG_VERSION></TMR_XDM>",
        "<TMR_XDM><XRS_TAG_MAGIC_STR>XDM</XRS_TAG_MAGIC_STR><XRS_TAG_VERSION>1</XRS_TAG_VERSION>",
    };
    for (bool embedded : {false, true})
        for (const char* h : headers) {
            Stored s("bad-text", h, embedded);
            const std::string before = ReadBytes(s.target);
            EXPECT_FALSE(s.ds.SetHeaderVersion("9")) << h;
            EXPECT_EQ(ReadBytes(s.target), before) << h;
        }
    // An embedded header whose level-data file is missing: the held text stays.
    Stored s("missing-xld", BaseHeader(), true);
    // The dataset still holds a usable header text, yet without its file the edit must fail and
    // must not create one.
    fs::remove(s.target);
    const std::string held = s.ds.GetHeaderText().c_str();
    EXPECT_FALSE(s.ds.SetHeaderVersion("9"));
    EXPECT_FALSE(fs::exists(s.target));
    EXPECT_EQ(std::string(s.ds.GetHeaderText().c_str()), held);
}

/// Makes the file refuse writers for the scope: its mode, or (where the mode
/// does not stop this process, as for root) the immutable attribute.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(std::string path) : m_path(std::move(path))
    {
        ::chmod(m_path.c_str(), 0444);
        // Tested by really opening the file, since the mode bits do not stop a process running as
        // root.
        if (!Writable()) {
            m_how = "mode 0444";
            return;
        }
        // Opening for reading is enough to change the attribute flags. They are read first so that
        // only the one bit is added and the others stay.
        const int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
        int flags = 0;
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags |= FS_IMMUTABLE_FL;
            if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0)
                m_immutable = true;
        }
        if (fd >= 0)
            ::close(fd);
        // Checked once more after the attribute is set. If writing is still possible, the reason
        // stays empty and the test skips this file.
        if (m_immutable && !Writable())
            m_how = "immutable attribute";
    }
    ~ReadOnlyFile()
    {
        // The attribute has to go before the mode is set back, because an immutable file refuses
        // chmod too. Left in place it would also stop the next run from clearing the directory.
        if (m_immutable) {
            const int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
            int flags = 0;
            if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
                flags &= ~FS_IMMUTABLE_FL;
                ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
            }
            if (fd >= 0)
                ::close(fd);
        }
        ::chmod(m_path.c_str(), 0644);
    }
    /// How writers are refused; empty when nothing refuses them here.
    const std::string& How() const { return m_how; }

private:
    bool Writable() const
    {
        // Opens without creating or truncating, so the probe leaves the content as it was.
        const int fd = ::open(m_path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        ::close(fd);
        return true;
    }
    std::string m_path, m_how;
    // Set only when this object added the attribute, so the destructor undoes nothing else.
    bool m_immutable = false;
};

TEST(HeaderUpdaterTrees, ReadOnlyFilesUnchanged)
{
    int checked = 0;
    for (bool embedded : {false, true}) {
        Stored s("readonly", BaseHeader(), embedded);
        const std::string before = ReadBytes(s.target);
        const std::string held = s.ds.GetHeaderText().c_str();
        {
            // Only the file is locked and its directory stays writable, so an updater that renames
            // a new file over it still has to respect the file's own protection. The block ends
            // the lock before the last edit.
            ReadOnlyFile ro(s.target);
            if (ro.How().empty()) {
                std::cerr << "[  SKIPPED ] read-only " << (embedded ? "level-data file" : ".xhm")
                          << ": neither the mode nor the immutable attribute stops this process's writes\n";
                // Leaves this form unchecked but goes on to the next; the lock object is destroyed
                // on the way out.
                continue;
            }
            XMat<double> m(1, 1);
            m(0, 0) = 5;
            // Three kinds of edit are tried, a text, a matrix and a removal, since each has to
            // report the failed write.
            EXPECT_FALSE(s.ds.SetHeaderVersion("9")) << ro.How();
            EXPECT_FALSE(s.ds.UpdateHeaderCovariance(&m)) << ro.How();
            EXPECT_FALSE(s.ds.RemoveBandFromHeader(0)) << ro.How();
            EXPECT_EQ(ReadBytes(s.target), before) << ro.How();
            EXPECT_EQ(std::string(s.ds.GetHeaderText().c_str()), held) << ro.How();
            ++checked;
        }
        // Writable again: the same edit goes through.
        EXPECT_TRUE(s.ds.SetHeaderVersion("9"));
        EXPECT_NE(ReadBytes(s.target), before);
    }
    // The whole test counts as skipped only when neither of the two forms could be locked.
    if (checked == 0)
        GTEST_SKIP() << "no way to make a file read-only for this process";
}

/// Every updater that formats numbers, in order, on one stored header.
std::string EditAll(bool embedded, const char* tag)
{
    // The tag gives each locale its own directory, so the results of one run do not overwrite
    // those of the other.
    Stored s(std::string("locale-") + tag, BaseHeader(), embedded);
    XMat<double> m(2, 3);
    const double v[] = {-0.5, 1e-7, 123456.789, 2.0 / 3.0, -1e6, 0};
    for (int i = 0; i < 6; ++i)
        m.GetData()[i] = v[i];
    EXPECT_TRUE(s.ds.UpdateHeaderCovariance(&m));
    EXPECT_TRUE(s.ds.UpdateHeaderCorrelation(&m));
    tagXGCPSet* set = NewSet("added", 1, 1, 3, 3);
    EXPECT_TRUE(s.ds.AddGCPSetToHeader(set));
    DeleteGCPSet(set);
    // One band with a plain type code and one with a real reference system, so both ways of
    // writing the position are covered.
    for (int coordType : {1, 3}) {
        XDMBandEPOT* b = NewBand(false, coordType);
        EXPECT_TRUE(s.ds.AddBandToHeader(b));
        delete b;
    }
    // Free text with both a comma and a point must pass unchanged; only the formatting of numbers
    // may care about the locale.
    EXPECT_TRUE(s.ds.SetHeaderElement("1,5 und 2.5", "XRS_TAG_DESCRIPTION"));
    return ReadBytes(s.target);
}

TEST(HeaderUpdaterTrees, SameBytesUnderDecimalComma)
{
    // Copied into a string because a later setlocale call may overwrite the buffer it returns.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    const std::string xhmC = EditAll(false, "C"), xldC = EditAll(true, "C");
    // When the locale is missing the call returns null and changes nothing, so the earlier locale
    // is put back before the test is skipped.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) {
        std::setlocale(LC_ALL, saved.c_str());
        GTEST_SKIP() << "the de_DE.UTF-8 locale is not installed";
    }
    char buf[32];
    // Proves that the locale really changes printf output. Without this the comparison below could
    // pass for the wrong reason.
    std::snprintf(buf, sizeof buf, "%.1f", 1.5);
    EXPECT_STREQ(buf, "1,5") << "the locale writes a decimal comma";
    const std::string xhmDE = EditAll(false, "de"), xldDE = EditAll(true, "de");
    // Restored before the comparisons, so a failure there does not leave the decimal comma to
    // later tests.
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_EQ(xhmDE, xhmC);
    EXPECT_EQ(xldDE, xldC);
    // Equal bytes alone could both be wrong, so the exact text is checked too: 1e-7 becomes
    // 0.000000 and 2/3 becomes 0.666667.
    EXPECT_NE(xhmC.find("<XRS_TAG_COVARIANCE>-0.500000,0.000000,123456.789000,0.666667,-1000000.000000,0.000000</XRS_TAG_COVARIANCE>"),
              std::string::npos);
    // The number of decimals depends on the field: sixteen for the pixel size here, twelve for the
    // height of the first point below.
    EXPECT_NE(xhmC.find("<XRS_TAG_BAND_XPIXELSIZE>0.5000000000000000</XRS_TAG_BAND_XPIXELSIZE>"), std::string::npos);
    EXPECT_NE(xhmC.find("<REF_Z>12.062500000000</REF_Z>"), std::string::npos);
}

}  // namespace
}  // namespace Veltrane::QOV::RS
