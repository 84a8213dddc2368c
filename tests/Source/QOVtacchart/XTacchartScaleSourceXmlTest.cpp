// The catalogue document: its rules as a table of documents, the label-scale
// arguments the loader hands on, and the same documents under a host locale
// with a decimal comma.
#include "Source/QOVtacchart/XTacchartScaleSource.h"

#include "Source/QOVdfs/XKLIFile.h"
#include "Source/QOVgr/XTexture.h"
#include "Source/QOVgr/XTileGrid.h"
#include "Source/QOVtacchart/XTacchartScaleKLI.h"
#include "tests/Source/QOVtacchart/CatalogueTestSupport.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>
#include <vector>

namespace Veltrane::QOV::TACCHART {
namespace {

using Testing::CatalogueFolder;
using Testing::WriteText;
using Testing::XLabelCatalogue;
using Testing::XTestLabelScale;

struct tagDocCase {
    const char* label;
    std::string body;  // with @KLI@ for a usable KLI file and @KLP@ for a usable label file
    bool bResult;
    int nMapScales;
    int nLabelScales;
};

std::string Doc(const std::string& version, const std::string& scales)
{
    return "<?xml version=\"1.0\"?><XTacchart Version=\"" + version + "\"><Scales>" + scales +
           "</Scales></XTacchart>";
}

const std::string kKli = "<Scale Type=\"KLI\" Name=\"k\" Level=\"0\"><DataSource>@KLI@</DataSource></Scale>";
const std::string kKlp =
    "<Scale Type=\"KLP\" Name=\"names\" MinLevel=\"1\" MaxLevel=\"3\"><DataSource>@KLP@</DataSource></Scale>";

std::vector<tagDocCase> DocumentCases()
{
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

class XCatalogueDocTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_folder = CatalogueFolder("doc");
        m_strKli = Testing::MakeGlobeKli(m_folder, "globe.kli");
        m_strKlp = WriteText(m_folder / "names.klp", "names");
    }
    std::string Fill(std::string body) const
    {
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
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "the de_DE.UTF-8 locale is installed";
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
    EXPECT_DOUBLE_EQ(source.m_labels[0]->m_sources.at(0).color[0], 0.5);
    EXPECT_DOUBLE_EQ(source.m_labels[0]->m_sources.at(0).color[1], 0.25);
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
    const std::string longColour = "0.1,0.2,0.3," + std::string(290, '9');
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
        EXPECT_EQ(label->GetIndex(), 1) << "the number of map scales when it was added";
        EXPECT_EQ(label->m_pOwner, &source);
        EXPECT_EQ(source.GetScale(1)->GetIndex(), 1);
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
    ASSERT_TRUE(source.InitFromXML(path.c_str()));
    EXPECT_EQ(source.GetNumofScale(), 4);
    EXPECT_EQ(source.GetScale(3)->GetIndex(), 3);
    EXPECT_GE(source.GetTileMemorySize(), 0.0);
    EXPECT_FALSE(source.InitFromXML("/nonexistent/catalogue.xml"));
    EXPECT_FALSE(source.InitFromXML("trnq://nowhere/catalogue.xml")) << "no remote hook in this process";
    EXPECT_EQ(source.GetNumofScale(), 4);
}

TEST(XTacchartScaleSourceXml, PlainCatalogueMakesNoLabelScale)
{
    // Without a label-scale class a KLP element is dropped like a scale without data.
    const auto folder = CatalogueFolder("plain");
    const std::string kli = Testing::MakeGlobeKli(folder, "g.kli");
    const std::string klp = WriteText(folder / "n.klp", "n");
    const std::string path = WriteText(
        folder / "c.xml", Doc("1.2", "<Scale Type=\"KLP\" Name=\"n\" MinLevel=\"1\" MaxLevel=\"3\"><DataSource>" + klp +
                                         "</DataSource></Scale><Scale Type=\"KLI\" Name=\"k\" Level=\"0\"><DataSource>" +
                                         kli + "</DataSource></Scale>"));
    XTacchartScaleSource source;
    EXPECT_TRUE(source.InitFromXML(path.c_str()));
    EXPECT_EQ(source.GetNumofScale(), 1);
    EXPECT_EQ(source.GetNumofLabelScale(), 0);
}

}  // namespace
}  // namespace Veltrane::QOV::TACCHART
