// In-place header edits on a .xhm and on the header of a level-data file.

#include "RasterTestSupport.h"

#include "foundation/XFile.h"
#include "raster/XDMBandDerived.h"
#include "raster/XDMBandEPOT.h"
#include "raster/XRSFile.h"
#include "raster/XRSFileSaver.h"
#include "rastergrid/XGrid.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <clocale>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace Veltrane::QOV::RS {
namespace {

using namespace RasterTest;
namespace fs = std::filesystem;

// Reads the whole file byte for byte, so the tests can compare contents exactly. A file that
// cannot be opened gives an empty string, because the iterators of a failed stream are at their
// end from the start.
std::string Read(const std::string& p)
{
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The counts in the tests rest on this text: two band records, three covariance elements, no
// correlation element and three GCP sets. The sets differ in what a lookup sees: a lower-case
// purpose word, a pixel reference, and no reference at all.
const char* kHeader = R"(<?xml version="1.0" encoding="UTF-8"?>
<TMR_XDM>
    <XRS_TAG_MAGIC_STR>XDM</XRS_TAG_MAGIC_STR>
    <XRS_TAG_VERSION>2</XRS_TAG_VERSION>
    <XRS_TAG_BAND><XRS_TAG_BAND_NX>10</XRS_TAG_BAND_NX><XRS_TAG_BAND_NY>10</XRS_TAG_BAND_NY></XRS_TAG_BAND>
    <XRS_TAG_BAND><XRS_TAG_BAND_NX>10</XRS_TAG_BAND_NX><XRS_TAG_BAND_NY>10</XRS_TAG_BAND_NY></XRS_TAG_BAND>
    <XRS_TAG_COVARIANCE>0</XRS_TAG_COVARIANCE>
    <XRS_TAG_COVARIANCE>0</XRS_TAG_COVARIANCE>
    <XRS_TAG_COVARIANCE>0</XRS_TAG_COVARIANCE>
    <XRS_TAG_GCPSET><XRS_TAG_GCP_NAME>low</XRS_TAG_GCP_NAME><XRS_TAG_GCP_PURPOSE>xrsgcp_img_map</XRS_TAG_GCP_PURPOSE><XRS_TAG_GCP_REF_PROJECTIONWKT>XCC_COORDTYPE_PIXEL</XRS_TAG_GCP_REF_PROJECTIONWKT></XRS_TAG_GCPSET>
    <XRS_TAG_GCPSET><XRS_TAG_GCP_NAME>px</XRS_TAG_GCP_NAME><XRS_TAG_GCP_PURPOSE>XRSGCP_IMG_IMG</XRS_TAG_GCP_PURPOSE><XRS_TAG_GCP_REF_PROJECTIONWKT>XCC_COORDTYPE_PIXEL</XRS_TAG_GCP_REF_PROJECTIONWKT></XRS_TAG_GCPSET>
    <XRS_TAG_GCPSET><XRS_TAG_GCP_NAME>px</XRS_TAG_GCP_NAME><XRS_TAG_GCP_PURPOSE>XRSGCP_IMG_IMG</XRS_TAG_GCP_PURPOSE></XRS_TAG_GCPSET>
</TMR_XDM>
)";

// Pairs a header on disk with a dataset whose two bands match its two records. Root and Count
// parse the file again on each call, so they show what an updater wrote and not what the dataset
// holds in memory.
struct Fixture {
    std::string dir, xhm;
    XRSFile ds;
    // The name picks the directory, which is wiped first so that files of an earlier run cannot
    // change a count.
    explicit Fixture(const char* name, const char* text = kHeader)
    {
        dir = TempDir() + "/upd-" + name;
        fs::remove_all(dir);
        fs::create_directories(dir);
        xhm = dir + "/img.xhm";
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // an updater reads it.
        std::ofstream(xhm) << text;
        // The dataset is given only the data path and works out img.xhm from it; img.raw itself is
        // not created.
        ds.SetDataPath((dir + "/img.raw").c_str());
        for (int i = 0; i < 2; ++i) {
            auto* b = new XDMBandEPOT();
            b->SetSize(10, 10);
            ds.AddBand(b);
        }
    }
    // The element returned belongs to the caller's document, which must outlive every use of the
    // pointer.
    tinyxml2::XMLElement* Root(tinyxml2::XMLDocument& doc) const
    {
        const std::string t = Read(xhm);
        EXPECT_EQ(doc.Parse(t.c_str(), t.size()), tinyxml2::XML_SUCCESS);
        return doc.FirstChildElement("TMR_XDM");
    }
    // Counts direct children of the root only; an element of the same name nested deeper is not
    // seen.
    int Count(const char* name) const
    {
        tinyxml2::XMLDocument doc;
        int n = 0;
        for (auto* e = Root(doc)->FirstChildElement(name); e; e = e->NextSiblingElement(name))
            ++n;
        return n;
    }
};

// The steps share one header and build on each other, so their order matters: the covariance is
// merged to one element before it is removed.
TEST(HeaderUpdaters, ElementsVersionAndMatrices)
{
    Fixture f("elements");
    // The header has no description yet, so the updater has to append one as the last child of the
    // root.
    ASSERT_TRUE(f.ds.SetHeaderElement("first", "XRS_TAG_DESCRIPTION"));
    {
        tinyxml2::XMLDocument doc;
        auto* last = f.Root(doc)->LastChildElement();
        EXPECT_STREQ(last->Name(), "XRS_TAG_DESCRIPTION");
        EXPECT_STREQ(last->GetText(), "first");
    }
    // The second call finds the element made by the first and sets its text, which keeps the count
    // at 1 instead of 2.
    ASSERT_TRUE(f.ds.SetHeaderElement("x", "XRS_TAG_SECOND"));
    ASSERT_TRUE(f.ds.SetHeaderElement("x", "XRS_TAG_SECOND"));
    EXPECT_EQ(f.Count("XRS_TAG_SECOND"), 1);
    ASSERT_TRUE(f.ds.SetHeaderVersion("3"));
    {
        tinyxml2::XMLDocument doc;
        EXPECT_STREQ(f.Root(doc)->FirstChildElement("XRS_TAG_VERSION")->GetText(), "3");
    }

    // Three covariance elements become one, last, with six decimals (also
    // under a decimal-comma locale).
    const char* old = std::setlocale(LC_ALL, "de_DE.UTF-8");
    XMat<double> m(2, 2);
    // Four different values show the cell order: row by row gives 1,2,3,4, while column by column
    // would give 1,3,2,4.
    m(0, 0) = 1, m(0, 1) = 2, m(1, 0) = 3, m(1, 1) = 4;
    ASSERT_TRUE(f.ds.UpdateHeaderCovariance(&m));
    // Back to the plain locale before the checks, so the rest of the test does not depend on
    // whether the German one was installed.
    std::setlocale(LC_ALL, "C");
    (void)old;
    EXPECT_EQ(f.Count("XRS_TAG_COVARIANCE"), 1);
    {
        tinyxml2::XMLDocument doc;
        auto* last = f.Root(doc)->LastChildElement();
        EXPECT_STREQ(last->Name(), "XRS_TAG_COVARIANCE");
        EXPECT_STREQ(last->GetText(), "1.000000,2.000000,3.000000,4.000000");
    }
    // No correlation element: nothing written.
    const std::string before = Read(f.xhm);
    // Three edits with nothing to act on: no correlation element, position 2 where only bands 0
    // and 1 have records, and an unknown tag. Each has to return false, and together they must
    // leave the bytes unchanged.
    EXPECT_FALSE(f.ds.UpdateHeaderCorrelation(&m));
    EXPECT_FALSE(f.ds.RemoveBandFromHeader(2));
    EXPECT_FALSE(f.ds.RemoveHeaderElement("XRS_TAG_NONE"));
    EXPECT_EQ(Read(f.xhm), before);
    ASSERT_TRUE(f.ds.RemoveHeaderElement("XRS_TAG_COVARIANCE"));
    EXPECT_EQ(f.Count("XRS_TAG_COVARIANCE"), 0);
}

// Band records go from 2 to 3 and back to 2, then the GCP sets grow and shrink on the same file,
// so the counts further down include what earlier steps added.
TEST(HeaderUpdaters, BandsAndGCPSets)
{
    Fixture f("bands");
    auto* b = new XDMBandEPOT();
    b->SetSize(33, 44);
    b->SetName("third");
    // This edits the header file and not the dataset's list of bands; b joins the dataset only
    // through AddBand below.
    ASSERT_TRUE(f.ds.AddBandToHeader(b));
    EXPECT_EQ(f.Count("XRS_TAG_BAND"), 3);
    {
        tinyxml2::XMLDocument doc;
        // Two steps along the siblings from the first record reach the third, so the new record
        // has to stand after the existing ones.
        auto* e = f.Root(doc)->FirstChildElement("XRS_TAG_BAND")->NextSiblingElement("XRS_TAG_BAND")->NextSiblingElement("XRS_TAG_BAND");
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(e->FirstChildElement("XRS_TAG_BAND_NX")->GetText(), "33");
        EXPECT_STREQ(e->FirstChildElement("XRS_TAG_BAND_NAME")->GetText(), "third");
        EXPECT_EQ(e->FirstChildElement("XRS_TAG_BAND_COMPRESSION"), nullptr);
    }
    // The dataset gets its third band before the header is loaded, so that three records meet
    // three bands.
    f.ds.AddBand(b);
    ASSERT_TRUE(f.ds.LoadHeaderText(Read(f.xhm).c_str(), nullptr));
    EXPECT_EQ(f.ds.GetBand(2)->GetColumns(), 33) << "read back as band 2";
    f.ds.SetHeaderText(XString());
    ASSERT_TRUE(f.ds.RemoveBandFromHeader(0));
    EXPECT_EQ(f.Count("XRS_TAG_BAND"), 2);

    // Purpose 1 writes REF_Z for its points and purpose 0 leaves it out, so of two points z counts
    // 2 for one and 0 for the other.
    for (int purpose : {0, 1}) {
        tagXGCPSet* s = new tagXGCPSet();
        s->m_strName = purpose ? "dem" : "map";
        s->m_nPurpose = purpose;
        s->m_srs.SetCoordType(1);
        tagXGCP g{};
        g.imgCoord.x = 1, g.imgCoord.y = 2, g.refCoord.x = 3, g.refCoord.y = 4, g.refCoord.z = 5;
        // The same point goes in twice on purpose: equal points are not merged, and the header
        // must hold two data elements.
        s->AddGCP(g);
        s->AddGCP(g);
        ASSERT_TRUE(f.ds.AddGCPSetToHeader(s));
        tinyxml2::XMLDocument doc;
        auto* e = f.Root(doc)->LastChildElement("XRS_TAG_GCPSET");
        int z = 0, d = 0;
        for (auto* p = e->FirstChildElement("XRS_TAG_GCP_DATA"); p; p = p->NextSiblingElement("XRS_TAG_GCP_DATA"))
            ++d, z += p->FirstChildElement("REF_Z") != nullptr;
        EXPECT_EQ(d, 2);
        EXPECT_EQ(z, purpose ? 2 : 0);
        // Coordinates belong inside a data element. An IMG_X directly under the set yields an
        // empty text here, which fails the comparison with 1.0000.
        EXPECT_STREQ(e->FirstChildElement("IMG_X") ? "" : e->FirstChildElement("XRS_TAG_GCP_DATA")->FirstChildElement("IMG_X")->GetText(), "1.0000");
        // The header keeps only text, so the set stays the caller's to free.
        DeleteGCPSet(s);
    }

    // A set of a defined system is found again through IsSame and removed;
    // the element without reference data meets a fresh reference and stays.
    tagXGCPSet* geo = new tagXGCPSet();
    geo->m_strName = "px";
    geo->m_nPurpose = 2;
    geo->m_srs.SetCoordType(3);
    ASSERT_EQ(geo->m_srs.importFromEPSG(4326), 0);
    tagXGCP g{};
    g.imgCoord.x = 1, g.imgCoord.y = 2, g.refCoord.x = 3, g.refCoord.y = 4;
    geo->AddGCP(g);
    ASSERT_TRUE(f.ds.AddGCPSetToHeader(geo));
    // Three sets from the start, two from the loop and geo make 6; the removal leaves 5, and the
    // attempt with low must leave 5 as well.
    const int before = f.Count("XRS_TAG_GCPSET");
    ASSERT_TRUE(f.ds.RemoveGCPSetFromHeader(geo));
    EXPECT_EQ(f.Count("XRS_TAG_GCPSET"), before - 1);
    DeleteGCPSet(geo);
    tagXGCPSet low;
    low.m_strName = "low";
    low.m_nPurpose = 0;
    low.m_srs.SetCoordType(1);
    // True although no set is removed: the result tells that the header was written, not that
    // something matched.
    ASSERT_TRUE(f.ds.RemoveGCPSetFromHeader(&low));
    EXPECT_EQ(f.Count("XRS_TAG_GCPSET"), before - 1) << "a lower-case purpose reads -1";
}

// A header a peer wrote under the older name ("scene..xhm" for scene.tiff)
// was found by the version check alone: the updaters failed on it and Save
// wrote a second header beside it. Every reader, updater and Save now find
// one header, and a replaced header keeps its permission bits.
TEST(HeaderUpdaters, OlderHeaderNameIsReadUpdatedAndSaved)
{
    const std::string dir = TempDir() + "/upd-older";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string data = dir + "/scene.tiff", older = dir + "/scene..xhm", newer = dir + "/scene.xhm";
    ASSERT_EQ(std::string(XRSFile::GetLegacyHeaderPath(data.c_str()).c_str()), older);
    ASSERT_EQ(std::string(XRSFile::GetHeaderPath(data.c_str()).c_str()), newer);
    EXPECT_EQ(std::string(XRSFile::FindHeaderPath(data.c_str()).c_str()), newer);  // none yet: the new name
    std::ofstream(older) << kHeader;
    // Mode 0640 differs from the 0644 that a new file gets under the usual umask of 022, so a
    // header replaced without copying its mode would be noticed.
    fs::permissions(older, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(std::string(XRSFile::FindHeaderPath(data.c_str()).c_str()), older);

    XRSFile ds;
    ds.SetDataPath(data.c_str());
    EXPECT_TRUE(ds.IsHeaderVersion("2"));
    ASSERT_TRUE(ds.SetHeaderVersion("3"));
    EXPECT_FALSE(fs::exists(newer));
    EXPECT_TRUE(ds.IsHeaderVersion("3"));
    EXPECT_NE(Read(older).find("<XRS_TAG_VERSION>3</XRS_TAG_VERSION>"), std::string::npos);
    ASSERT_TRUE(ds.SetHeaderElement("far", "XRS_TAG_DESCRIPTION"));
    EXPECT_NE(Read(older).find("far"), std::string::npos);
    EXPECT_EQ(fs::status(older).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    // Save beside a data file writes the header that is there.
    XFile out;
    // The saver is given only this open file, so the header's place has to follow from the file's
    // path.
    ASSERT_TRUE(out.Open(data.c_str(), XFile::modeCreate | XFile::modeReadWrite));
    XRSFileSaver saver;
    saver.SetOutputFile(&out);
    saver.CreateDocument();
    ASSERT_TRUE(saver.Save());
    EXPECT_FALSE(fs::exists(newer));
    EXPECT_EQ(Read(older).find("far"), std::string::npos);  // the saved document replaced it
    EXPECT_EQ(fs::status(older).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    // With both names present the new one is the header.
    std::ofstream(newer) << kHeader;
    EXPECT_EQ(std::string(XRSFile::FindHeaderPath(data.c_str()).c_str()), newer);
    // The same dataset edited the older file before, so the header path must be looked up again
    // for each edit and not remembered.
    ASSERT_TRUE(ds.SetHeaderVersion("4"));
    EXPECT_NE(Read(newer).find("<XRS_TAG_VERSION>4</XRS_TAG_VERSION>"), std::string::npos);
}

// A wrong magic word, text that is not XML and an empty file must each be refused before anything
// is written.
TEST(HeaderUpdaters, BadHeadersUnchanged)
{
    for (const char* text : {"<TMR_XDM><XRS_TAG_MAGIC_STR>XDX</XRS_TAG_MAGIC_STR></TMR_XDM>", "not xml <", ""}) {
        Fixture f("bad", text);
        const std::string before = Read(f.xhm);
        EXPECT_FALSE(f.ds.SetHeaderElement("v", "XRS_TAG_DESCRIPTION")) << text;
        EXPECT_EQ(Read(f.xhm), before);
    }
    // An updater edits an existing header; when there is none it fails and does not create one.
    Fixture f("missing");
    fs::remove(f.xhm);
    EXPECT_FALSE(f.ds.SetHeaderVersion("9"));
    EXPECT_FALSE(fs::exists(f.xhm));
}

// A band that makes its pixels itself, so level data can be built without an image on disk.
class Raw : public XDMBandDRIO {
public:
    Raw()
    {
        SetSize(300, 300);
        SetTileSize(64, 64);
        SetNoGeoreference(true);
    }
    // Both ends of the ranges are included, hence the + 1: columns 0 to 63 make 64. Alloc takes
    // the rows first.
    bool ReadLevel0Subset(XGrid* pOut, int32_t x0, int32_t x1, int32_t y0, int32_t y1) override
    {
        if (!pOut->Alloc(y1 - y0 + 1, x1 - x0 + 1, m_nDataType))
            return false;
        pOut->Fill(9, 0, 0, 0);
        return true;
    }
};

// The header sits at the end of a level-data file, so an edit may change its length but must leave
// the offset and the level stores before it alone.
TEST(HeaderUpdaters, LevelDataHeaderReplacedAfterItsOffset)
{
    const std::string dir = TempDir() + "/upd-xld";
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const char* data : {"img.img", "IMG.XLD"}) {
        XRSFile ds;
        ds.AddBand(new Raw());
        const std::string path = dir + "/" + data;
        XString err;
        ASSERT_TRUE(ds.AttachLevelData(path.c_str(), 3, &err, nullptr)) << err.c_str();
        const std::string xld = std::string(XRSFile::GetLevelDataPath(path.c_str()).c_str());
        const std::string before = Read(xld);
        int64_t H;
        // The offset is an 8-byte integer after the 4-byte magic. It is copied out because that
        // position need not be aligned for an int64_t.
        std::memcpy(&H, before.data() + 4, 8);
        // The magic and the offset take 12 bytes, so a larger offset proves that level stores lie
        // between them and the header.
        ASSERT_GT(H, 12);
        ds.SetDataPath(path.c_str());
        ASSERT_TRUE(ds.SetHeaderVersion("7"));
        ASSERT_TRUE(ds.SetHeaderElement("second", "XRS_TAG_DESCRIPTION"));
        const std::string after = Read(xld);
        EXPECT_EQ(after.substr(0, size_t(H)), before.substr(0, size_t(H)));
        const std::string text = after.substr(size_t(H));
        // The header runs to the end of the file, so this also catches a tail left over from a
        // longer header. The text held in memory must follow each edit too.
        EXPECT_EQ(text, std::string(ds.GetHeaderText().c_str()));
        tinyxml2::XMLDocument doc;
        ASSERT_EQ(doc.Parse(text.c_str(), text.size()), tinyxml2::XML_SUCCESS);
        auto* root = doc.FirstChildElement("TMR_XDM");
        EXPECT_STREQ(root->FirstChildElement("XRS_TAG_VERSION")->GetText(), "7") << "the second edit builds on the first";
        EXPECT_STREQ(root->LastChildElement()->GetText(), "second");
        // Removed so that the next name starts without a level-data file in the shared directory.
        fs::remove(xld);
    }
}

}  // namespace
}  // namespace Veltrane::QOV::RS

namespace Veltrane::QOV::RS {
namespace {

// A self-closed element has no text node to change, so the updater has to add one; otherwise
// GetText would return null here.
TEST(HeaderUpdaters, EmptyElementGetsAText)
{
    Fixture f("empty", R"(<TMR_XDM><XRS_TAG_MAGIC_STR>XDM</XRS_TAG_MAGIC_STR><XRS_TAG_VERSION/></TMR_XDM>)");
    ASSERT_TRUE(f.ds.SetHeaderVersion("5"));
    tinyxml2::XMLDocument doc;
    EXPECT_STREQ(f.Root(doc)->FirstChildElement("XRS_TAG_VERSION")->GetText(), "5");
}

}  // namespace
}  // namespace Veltrane::QOV::RS
