// The catalogue document: its rules as a table of documents, the label-scale
// arguments the loader hands on, and the same documents under a host locale
// with a decimal comma.
#include "Source/QOVtacchart/XTacchartScaleSource.h"

#include "Source/QOVdfs/XKLIFile.h"
#include "Source/QOVgr/XTexture.h"
#include "Source/QOVgr/XTileGrid.h"
#include "Source/QOVtacchart/XTacchartScaleKLI.h"
#include "Source/QOVtacchart/XTacchartView.h"
#include "tests/Source/QOVtacchart/CatalogueTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <memory>
#include <cmath>
#include <string>
#include <vector>

namespace Veltrane::QOV::TACCHART {
namespace {

using Testing::CatalogueFolder;
using Testing::WriteText;
using Testing::XLabelCatalogue;
using Testing::XTestLabelScale;

// One document and what loading it must leave behind. The counts hold after a failed load too,
// since scales added before the failing element stay.
struct tagDocCase {
    const char* label;
    std::string body;  // with @KLI@ for a usable KLI file and @KLP@ for a usable label file
    bool bResult;
    int nMapScales;
    int nLabelScales;
};

std::string Doc(const std::string& version, const std::string& scales)
{
    // The declaration is 21 characters long, and the case that puts a comment in front cuts it off
    // with substr(21); changing one means changing the other.
    return "<?xml version=\"1.0\"?><XTacchart Version=\"" + version + "\"><Scales>" + scales +
           "</Scales></XTacchart>";
}

const std::string kKli = "<Scale Type=\"KLI\" Name=\"k\" Level=\"0\"><DataSource>@KLI@</DataSource></Scale>";
const std::string kKlp =
    "<Scale Type=\"KLP\" Name=\"names\" MinLevel=\"1\" MaxLevel=\"3\"><DataSource>@KLP@</DataSource></Scale>";

// Version is compared as a number: 1.20 and 1.2.0 read as 1.2 and pass, while 1.21 and 1,2 do not.
// The value of Type ignores case, but element names do not.
std::vector<tagDocCase> DocumentCases()
{
    // Three outcomes recur. An unknown element or Type is passed over and loading goes on; a
    // missing or bad required attribute ends the load with false but keeps earlier scales; a scale
    // whose sources all fail is dropped alone. A lone label scale is held, yet the load gives
    // false because there is no map scale. In the last Color case the empty pieces of ",,1,,0,"
    // fall out and leave two numbers, one too few.
    return {
        {"Version 1.2", Doc("1.2", kKli), true, 1, 0},
        {"Version 1.20", Doc("1.20", kKli), true, 1, 0},
        {"Version 1.2.0 (the number stops at the second point)", Doc("1.2.0", kKli), true, 1, 0},
        {"Version with leading blanks", Doc(" 1.2", kKli), true, 1, 0},
        {"Version 1.21", Doc("1.21", kKli), false, 0, 0},
        {"Version 1,2", Doc("1,2", kKli), false, 0, 0},
        {"no Version", "<XTacchart><Scales>" + kKli + "</Scales></XTacchart>", false, 0, 0},
        {"comment and declaration first", "<?xml version=\"1.0\"?><!-- c -->" + Doc("1.2", kKli).substr(21), true, 1,
         0},
        {"first element not XTacchart", "<Other/>" + Doc("1.2", kKli), false, 0, 0},
        {"no Scales", "<XTacchart Version=\"1.2\"><Scale/></XTacchart>", false, 0, 0},
        {"not XML", "<XTacchart Version=\"1.2\"><Scales>", false, 0, 0},
        {"Type in lower case", Doc("1.2", "<Scale Type=\"kli\" Name=\"k\" Level=\"0\"><DataSource>@KLI@</DataSource></Scale>"),
         true, 1, 0},
        {"element scale in lower case skipped",
         Doc("1.2", "<scale Type=\"KLI\" Name=\"x\" Level=\"0\"><DataSource>@KLI@</DataSource></scale>" + kKli), true, 1,
         0},
        {"unknown Type skipped", Doc("1.2", "<Scale Type=\"XYZ\" Name=\"x\"/>" + kKli), true, 1, 0},
        {"no Type fails", Doc("1.2", "<Scale Name=\"x\"/>" + kKli), false, 0, 0},
        {"no Name fails", Doc("1.2", "<Scale Type=\"KLI\" Level=\"0\"/>" + kKli), false, 0, 0},
        {"empty Name", Doc("1.2", "<Scale Type=\"KLI\" Name=\"\" Level=\"0\"><DataSource>@KLI@</DataSource></Scale>"), true,
         1, 0},
        {"negative Level fails, earlier scale kept",
         Doc("1.2", kKli + "<Scale Type=\"KLI\" Name=\"n\" Level=\"-1\"><DataSource>@KLI@</DataSource></Scale>"), false, 1,
         0},
        {"missing Level fails, earlier scale kept",
         Doc("1.2", kKli + "<Scale Type=\"KLI\" Name=\"n\"><DataSource>@KLI@</DataSource></Scale>"), false, 1, 0},
        {"non-numeric Level fails",
         Doc("1.2", "<Scale Type=\"KLI\" Name=\"n\" Level=\"zero\"><DataSource>@KLI@</DataSource></Scale>"), false, 0, 0},
        {"all sources fail: dropped",
         Doc("1.2", "<Scale Type=\"KLI\" Name=\"n\" Level=\"0\"><DataSource>/nonexistent.kli</DataSource></Scale>" + kKli),
         true, 1, 0},
        {"DataSource without text and other children skipped",
         Doc("1.2", "<Scale Type=\"KLI\" Name=\"k\" Level=\"0\"><DataSource/><Other>@KLI@</Other>"
                    "<DataSource><!--c-->@KLI@</DataSource><DataSource>@KLI@</DataSource></Scale>"),
         true, 1, 0},
        {"only label scales loads to false", Doc("1.2", kKlp), false, 0, 1},
        {"KLI and KLP", Doc("1.2", kKli + kKlp), true, 1, 1},
        {"KLP negative MinLevel fails",
         Doc("1.2", "<Scale Type=\"KLP\" Name=\"n\" MinLevel=\"-2\" MaxLevel=\"3\"><DataSource>@KLP@</DataSource></Scale>"),
         false, 0, 0},
        {"KLP without MaxLevel fails",
         Doc("1.2", "<Scale Type=\"KLP\" Name=\"n\" MinLevel=\"2\"><DataSource>@KLP@</DataSource></Scale>"), false, 0, 0},
        {"KLP negative FontSize fails",
         Doc("1.2", "<Scale Type=\"KLP\" Name=\"n\" MinLevel=\"1\" MaxLevel=\"3\" FontSize=\"-1\">"
                    "<DataSource>@KLP@</DataSource></Scale>"),
         false, 0, 0},
        {"KLP Color of two numbers fails",
         Doc("1.2", "<Scale Type=\"KLP\" Name=\"n\" MinLevel=\"1\" MaxLevel=\"3\" Color=\"1,0\">"
                    "<DataSource>@KLP@</DataSource></Scale>"),
         false, 0, 0},
        {"KLP Color of ,, pieces skipped fails",
         Doc("1.2", "<Scale Type=\"KLP\" Name=\"n\" MinLevel=\"1\" MaxLevel=\"3\" Color=\",,1,,0,\">"
                    "<DataSource>@KLP@</DataSource></Scale>"),
         false, 0, 0},
    };
}

// Gives each test a folder with one usable file of each kind, and keeps the run over the table in
// one method so that it can be repeated under another locale.
class XCatalogueDocTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder comes first because both files are written into it. The paths returned are
        // what Fill puts into the documents.
        m_folder = CatalogueFolder("doc");
        m_strKli = Testing::MakeGlobeKli(m_folder, "globe.kli");
        m_strKlp = WriteText(m_folder / "names.klp", "names");
    }
    std::string Fill(std::string body) const
    {
        // Replaces until no placeholder is found, searching from the start each time, so a value
        // that contained its own placeholder would never let the loop end.
        for (auto [key, value] : {std::pair<std::string, std::string>{"@KLI@", m_strKli}, {"@KLP@", m_strKlp}})
            for (size_t p; (p = body.find(key)) != std::string::npos;)
                body.replace(p, key.size(), value);
        return body;
    }
    void RunTable()
    {
        int i = 0;
        for (const tagDocCase& c : DocumentCases()) {
            SCOPED_TRACE(c.label);
            // Each case gets its own file name and a new catalogue, because a further load adds to
            // the scales already held and would spoil the counts.
            const std::string path = WriteText(m_folder / ("doc" + std::to_string(i++) + ".xml"), Fill(c.body));
            XLabelCatalogue source;
            EXPECT_EQ(source.InitFromXML(path.c_str()), c.bResult);
            EXPECT_EQ(source.GetNumofScale(), c.nMapScales);
            EXPECT_EQ(source.GetNumofLabelScale(), c.nLabelScales);
        }
    }
    std::filesystem::path m_folder;
    std::string m_strKli, m_strKlp;
};

TEST_F(XCatalogueDocTest, DocumentRulesTable) { RunTable(); }

TEST_F(XCatalogueDocTest, DocumentRulesUnderADecimalCommaLocale)
{
    // The name is copied into a string, since the text setlocale points to may be overwritten by
    // the next call.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "the de_DE.UTF-8 locale is installed";
    // Proves that the locale took effect: with a decimal comma atof stops at the point and gives
    // 1. Without this check the second run of the table could pass without testing anything new.
    EXPECT_EQ(std::atof("1.5"), 1.0) << "the host locale reads a decimal comma";
    RunTable();
    // The colour too is read in the "C" locale.
    const std::string path = WriteText(
        m_folder / "colour-de.xml",
        Fill(Doc("1.2", kKli + "<Scale Type=\"KLP\" Name=\"n\" MinLevel=\"1\" MaxLevel=\"3\" Color=\"0.5,0.25,1.5\">"
                               "<DataSource>@KLP@</DataSource></Scale>")));
    XLabelCatalogue source;
    EXPECT_TRUE(source.InitFromXML(path.c_str()));
    ASSERT_EQ(source.m_labels.size(), 1u);
    // Read in the host locale, 0.5 and 0.25 would both stop at the point and come out as 0.
    EXPECT_DOUBLE_EQ(source.m_labels[0]->m_sources.at(0).color[0], 0.5);
    EXPECT_DOUBLE_EQ(source.m_labels[0]->m_sources.at(0).color[1], 0.25);
    // The locale belongs to the whole process, so it is put back for the tests that follow.
    std::setlocale(LC_ALL, previous.c_str());
}

TEST_F(XCatalogueDocTest, LabelScaleArgumentsNamesAndIndexes)
{
    struct Case {
        const char* label;
        std::string attributes;
        int nFont;
        double r, g, b;
    };
    // Three usable numbers and a very long fourth piece, more than 300 characters in all; the
    // surplus must not disturb the first three.
    const std::string longColour = "0.1,0.2,0.3," + std::string(290, '9');
    // A missing or unreadable FontSize falls back to 12, and a missing Color to 0.8 in each
    // channel. A colour piece that is not a number counts as 0, so "x,0.5,y" gives 0, 0.5, 0,
    // whereas an empty piece is skipped and takes no place.
    const Case kCases[] = {
        {"no FontSize: 12, default colour", "", 12, 0.8, 0.8, 0.8},
        {"non-numeric FontSize: 12", " FontSize=\"big\"", 12, 0.8, 0.8, 0.8},
        {"FontSize 20, colour of four takes three", " FontSize=\"20\" Color=\"1,0.5,0,0.7\"", 20, 1.0, 0.5, 0.0},
        {"non-numeric pieces read as 0", " Color=\"x,0.5,y\"", 12, 0.0, 0.5, 0.0},
        {"a 300-character Color", " Color=\"" + longColour + "\"", 12, 0.1, 0.2, 0.3},
        {"commas doubled", " Color=\",0.1,,0.2,,,0.3\"", 12, 0.1, 0.2, 0.3},
    };
    int i = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        // The label scale stands between two map scales and names a missing file before the usable
        // one. This shows that a bad source does not keep the next from being offered, and that a
        // label scale uses up no map index.
        const std::string path = WriteText(
            m_folder / ("label" + std::to_string(i++) + ".xml"),
            Fill(Doc("1.2", kKli + "<Scale Type=\"KLP\" Name=\"place names\" MinLevel=\"2\" MaxLevel=\"5\"" +
                                c.attributes + "><DataSource>/missing.klp</DataSource><DataSource>@KLP@</DataSource>"
                                               "</Scale>" + kKli)));
        XLabelCatalogue source;
        ASSERT_TRUE(source.InitFromXML(path.c_str()));
        ASSERT_EQ(source.GetNumofLabelScale(), 1);
        const XSmartPtr<XTacchartScale> label = source.GetLabelScaleByName("place names");
        ASSERT_TRUE(label);
        // The label scale and the second map scale both have index 1, so an index alone does not
        // tell the two kinds apart.
        EXPECT_EQ(label->GetIndex(), 1) << "the number of map scales when it was added";
        EXPECT_EQ(label->m_pOwner, &source);
        EXPECT_EQ(source.GetScale(1)->GetIndex(), 1);
        // The cast is valid only as long as XLabelCatalogue makes XTestLabelScale objects for KLP
        // elements.
        const auto* p = static_cast<XTestLabelScale*>(label.Get());
        ASSERT_EQ(p->m_sources.size(), 2u) << "both sources offered";
        const auto& s = p->m_sources[1];
        EXPECT_EQ(s.strPath, m_strKlp);
        EXPECT_EQ(s.nFontSize, c.nFont);
        EXPECT_DOUBLE_EQ(s.color[0], c.r);
        EXPECT_DOUBLE_EQ(s.color[1], c.g);
        EXPECT_DOUBLE_EQ(s.color[2], c.b);
        EXPECT_EQ(s.nMinLevel, 2);
        EXPECT_EQ(s.nMaxLevel, 5);
        EXPECT_EQ(source.GetLabelScaleByLevel(2).Get(), label.Get());
        EXPECT_EQ(source.GetLabelScaleByLevel(5).Get(), label.Get());
        EXPECT_FALSE(source.GetLabelScaleByLevel(6));
        EXPECT_FALSE(source.GetLabelScaleByLevel(1));
        EXPECT_FALSE(source.GetLabelScaleByName("Place names"));
        // The lower level has the larger pixel: level 2 gives 4.5 / 256 and level 5 gives 0.5625 /
        // 256. Both ends match exactly, and the next double above pMin is already too coarse.
        const double pMin = GR::XgrGetTileSize(2) / 256.0, pMax = GR::XgrGetTileSize(5) / 256.0;
        EXPECT_EQ(source.GetLabelScale(pMin).Get(), label.Get());
        EXPECT_EQ(source.GetLabelScale(pMax).Get(), label.Get());
        EXPECT_FALSE(source.GetLabelScale(std::nextafter(pMin, 1.0)));
        EXPECT_FALSE(source.GetLabelScale(NAN));
    }
}

TEST_F(XCatalogueDocTest, NamesQueriesAndSecondLoadAppends)
{
    const std::string path = WriteText(
        m_folder / "two.xml",
        Fill(Doc("1.2", "<Scale Type=\"KLI\" Name=\"World\" Level=\"0\"><DataSource>@KLI@</DataSource></Scale>"
                        "<Scale Type=\"KLI\" Name=\"Fine\" Level=\"1\"><DataSource>@KLI@</DataSource></Scale>")));
    XLabelCatalogue source;
    ASSERT_TRUE(source.InitFromXML(path.c_str()));
    ASSERT_EQ(source.GetNumofScale(), 2);
    EXPECT_STREQ(source.GetScaleName(0), "World");
    EXPECT_STREQ(source.GetScaleName(1), "Fine");
    EXPECT_STREQ(source.GetScaleName(-1), "");
    EXPECT_STREQ(source.GetScaleName(2), "");
    EXPECT_FALSE(source.GetScale(2));
    EXPECT_TRUE(source.IsScaleUsable(XString("Fine")));
    EXPECT_FALSE(source.IsScaleUsable(XString("fine")));
    EXPECT_EQ(static_cast<XTacchartScaleKLI*>(source.GetScale(1).Get())->GetLevel(), 1);
    EXPECT_EQ(source.GetScale(1)->m_pOwner, &source);
    // Loading the same document again adds its two scales and does not merge those of equal name,
    // so the last index becomes 3. The failed loads further down leave the count at 4.
    ASSERT_TRUE(source.InitFromXML(path.c_str()));
    EXPECT_EQ(source.GetNumofScale(), 4);
    EXPECT_EQ(source.GetScale(3)->GetIndex(), 3);
    EXPECT_GE(source.GetTileMemorySize(), 0.0);
    EXPECT_FALSE(source.InitFromXML("/nonexistent/catalogue.xml"));
    EXPECT_FALSE(source.InitFromXML("trnq://nowhere/catalogue.xml")) << "no remote hook in this process";
    EXPECT_EQ(source.GetNumofScale(), 4);
}

TEST(XTacchartScaleSourceXml, KlpElementsMakeLabelScales)
{
    // A "klp" file that opens makes a label scale with the element's level
    // range (one that holds no names opens too); a missing file drops it.
    const auto folder = CatalogueFolder("plain");
    const std::string kli = Testing::MakeGlobeKli(folder, "g.kli");
    const std::string klp = WriteText(folder / "n.klp", "n");
    const std::string missing = (folder / "missing.klp").string();
    const std::string path = WriteText(
        folder / "c.xml",
        Doc("1.2", "<Scale Type=\"KLP\" Name=\"n\" MinLevel=\"1\" MaxLevel=\"3\"><DataSource>" + klp +
                       "</DataSource></Scale><Scale Type=\"KLP\" Name=\"m\" MinLevel=\"1\" MaxLevel=\"3\"><DataSource>" +
                       missing + "</DataSource></Scale><Scale Type=\"KLI\" Name=\"k\" Level=\"0\"><DataSource>" + kli +
                       "</DataSource></Scale>"));
    // Uses the plain source and not XLabelCatalogue as above, so the KLP elements go through the
    // label scale the source makes itself.
    XTacchartScaleSource source;
    EXPECT_TRUE(source.InitFromXML(path.c_str()));
    EXPECT_EQ(source.GetNumofScale(), 1);
    // Of the two KLP elements n stays and m is dropped, and the load still succeeds because the
    // KLI element after them is read.
    ASSERT_EQ(source.GetNumofLabelScale(), 1);
    // A plain pointer takes no reference of its own; it stays valid here because source holds the
    // scale until the test ends.
    XTacchartScale* label = source.GetLabelScaleByName("n");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->GetType(), XTacchartScale::TYPE_KLP);
    EXPECT_EQ(source.GetLabelScaleByName("m"), nullptr);
}

}  // namespace
}  // namespace Veltrane::QOV::TACCHART

namespace Veltrane::QOV::TACCHART {
namespace {

// A made-up handle value, as no window is created here. The view is built with it and the wheel
// messages carry the same value, which addresses them to that view.
const HWND kViewWnd = reinterpret_cast<HWND>(0x5151);

// Base imagery at levels 0 and 2 (written here), the RPF sample chart of
// tests/data and a label scale for levels 1..3: the view switches between
// them by its pixel size.
class XCatalogueViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto folder = CatalogueFolder("view");
        const std::string kli = Testing::MakeGlobeKli(folder, "globe.kli", 2);
        const std::string klp = WriteText(folder / "names.klp", "names");
        const std::string path = WriteText(
            folder / "catalogue.xml",
            Doc("1.2", "<Scale Type=\"KLI\" Name=\"World\" Level=\"0\"><DataSource>" + kli + "</DataSource></Scale>"
                       "<Scale Type=\"KLI\" Name=\"Region\" Level=\"2\"><DataSource>" + kli + "</DataSource></Scale>"
                       "<Scale Type=\"RPF\" Name=\"ONC\"><DataSource>" QOV_TEST_DATA_DIR "/rpf/gdal-rpftoc01/A.TOC"
                       "</DataSource></Scale>"
                       "<Scale Type=\"KLP\" Name=\"Names\" MinLevel=\"1\" MaxLevel=\"3\"><DataSource>" + klp +
                       "</DataSource></Scale>"));
        // Indexes follow the order of the document, World 0, Region 1 and the chart 2, and the
        // tests below count on it.
        ASSERT_TRUE(m_source.InitFromXML(path.c_str()));
        ASSERT_EQ(m_source.GetNumofScale(), 3);
        ASSERT_EQ(m_source.GetNumofLabelScale(), 1);
        EXPECT_EQ(m_source.GetScale(2)->GetType(), XTacchartScale::TYPE_RPF);
        m_view = std::make_unique<XTacchartView>(kViewWnd);
        // The view is given the address of m_source, so the source has to outlive the view.
        ASSERT_TRUE(m_view->SetScaleSource(&m_source));
        // 800 by 400 pixels are the numbers the fit test divides by. The Frame call that ends the
        // set-up makes scale 0 and the centre current, so tests start from a settled state.
        Args().SetViewport(GR::XViewport(800, 400));
        ASSERT_TRUE(m_view->SetGeoToCenter(0, {3.0, 35.0}));
        Frame();
    }
    // The view goes while m_source still exists. The order of the members would give the same
    // result, as they are destroyed in reverse order of declaration.
    void TearDown() override { m_view.reset(); }
    XTacchartDrawArgs& Args() { return *m_view->GetDrawArgs(); }
    // What a frame does to the state: Update, then the label scale of the new pixel size.
    void Frame()
    {
        // The other way round, the label scale would be picked from the pixel size of the frame
        // before.
        Args().Update();
        m_view->UpdateLabelScale();
    }
    void Wheel(int delta)
    {
        MSG msg{};
        msg.hwnd = kViewWnd;
        msg.message = WM_MOUSEWHEEL;
        // The wheel distance sits in the high word of wParam. Going through uint16_t first holds a
        // negative delta to 16 bits: -120 becomes 0xFF88 and then 0xFF880000, and no sign bits
        // spread into the upper half of a wider WPARAM.
        msg.wParam = static_cast<WPARAM>(static_cast<uint32_t>(static_cast<uint16_t>(delta)) << 16);
        EXPECT_TRUE(m_view->PreTranslateMessage(&msg));
        Frame();
    }
    XLabelCatalogue m_source;
    std::unique_ptr<XTacchartView> m_view;
};

TEST_F(XCatalogueViewTest, WheelStepsThroughTheScalesAndTheirLabels)
{
    const XSmartPtr<XTacchartScale> names = m_source.GetLabelScaleByName("Names");
    struct Step {
        int delta;
        int index;
        double pixel;
        bool label;
    };
    // Negative steps go to finer scales and positive ones to coarser, and a step past either end
    // changes nothing. The label range, levels 1 to 3, runs from 9 / 256 down to 2.25 / 256, or
    // 0.0352 to 0.0088 degrees a pixel. Region at 0.0176 is inside, World at 0.0703 is too coarse
    // and the chart at 0.0018 too fine.
    const Step kSteps[] = {
        {-120, 1, 18.0 / 4 / 256, true},      // Region: level 2, inside the label range
        {-120, 2, 0.001783387630208, false},  // the chart (GDAL's pixel size): finer than level 3
        {-120, 2, 0.001783387630208, false},  // the finest: nothing further
        {120, 1, 18.0 / 4 / 256, true},
        {120, 0, 18.0 / 256, false},          // World: level 0, coarser than level 1
        {120, 0, 18.0 / 256, false},
    };
    for (const Step& s : kSteps) {
        SCOPED_TRACE(s.index);
        Wheel(s.delta);
        EXPECT_EQ(Args().GetScaleIndex(), s.index);
        EXPECT_NEAR(Args().GetCurrent().pixelSize.x, s.pixel, 1e-12);
        // The label scale held by the view and a direct query for the same pixel size must agree.
        // Wheel steps must also leave the longitude of the centre where it was.
        EXPECT_EQ(Args().GetLabelScale().Get(), s.label ? names.Get() : nullptr);
        EXPECT_EQ(m_source.GetLabelScale(Args().GetCurrent().pixelSize.x).Get(), s.label ? names.Get() : nullptr);
        EXPECT_NEAR(Args().GetQueuedCenter().x, 3.0, 1e-12);
    }
}

TEST_F(XCatalogueViewTest, ZoomFitRectPicksByPixelSize)
{
    struct Case {
        const char* label;
        double lon0, lat0, lon1, lat1;
        int index;
    };
    // The pixel needed is the larger of width / 800 and height / 400: 40 / 800 = 0.05, 4 / 800 =
    // 0.005 and 0.1 / 400 = 0.00025. In these rows the scale picked is the finest whose own pixel
    // is not smaller than that. For 0.005 this is Region at 0.0176, as the chart at 0.0018 is
    // already finer.
    const Case kCases[] = {
        {"0.05 degrees a pixel: World", -20, -10, 20, 10, 0},
        {"0.005: Region", 2, 34, 6, 36, 1},
        {"0.00025: the chart", 2.5, 34.5, 2.6, 34.6, 2},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        // Index -1 leaves the choice of scale to the view.
        ASSERT_TRUE(m_view->ZoomFitRect(-1, c.lon0, c.lat0, c.lon1, c.lat1, true));
        Frame();
        EXPECT_EQ(Args().GetScaleIndex(), c.index);
        const XVertex2<double> px = Args().GetCurrent().pixelSize;
        // Turns the rectangle into screen pixels at the size reached. In the last row that is 400
        // by 400, so the height fills the view and the width takes half; the larger ratio has to
        // be 1, as less would waste room.
        const double w = (c.lon1 - c.lon0) / px.x, h = (c.lat1 - c.lat0) / px.y;
        EXPECT_LE(w, 800 * (1 + 1e-9)) << "the rectangle fits";
        EXPECT_LE(h, 400 * (1 + 1e-9));
        EXPECT_NEAR(std::max(w / 800, h / 400), 1.0, 1e-9) << "and fills one side";
        // The label scale follows the fitted pixel size and not the map scale: Region fitted at
        // 0.005 is finer than level 3 and gets no label scale here, though it has one in the wheel
        // test.
        EXPECT_EQ(Args().GetLabelScale().Get(), m_source.GetLabelScale(Args().GetCurrent().pixelSize.x).Get());
    }
}

}  // namespace
}  // namespace Veltrane::QOV::TACCHART
