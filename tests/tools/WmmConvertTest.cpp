/*
 * Runs the converter on three published World Magnetic Model files and on hand-made bad input, and
 * checks the COF text it writes. The helpers read a file whole, cut it into lines and cut lines
 * into fields, so that widths are checked on raw lines and contents on fields, whatever the
 * padding. Conversion reports failure through its return value and an error text, while the line
 * formatters signal refusal with an empty string. The release tests need the WMM files under
 * QOV_TEST_DATA_DIR.
 */
#include "tools/wmmconvert/WmmConvert.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

using namespace Veltrane::QOV;
namespace fs = std::filesystem;

namespace {

// Binary mode keeps line endings as they are stored. A file that cannot be opened yields an empty
// string, which the converter is expected to refuse, so a missing data file shows up as a failed
// conversion.
std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Keeps empty pieces between separators but adds none after a final one: "a\n\nb\n" gives "a", ""
// and "b". This lets the line count below match although the output ends in a newline.
std::vector<std::string> Split(const std::string& text, char sep)
{
    std::vector<std::string> out;
    std::string cur;
    for (char c : text) {
        if (c == sep) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty())
        out.push_back(cur);
    return out;
}

// Any run of whitespace separates fields, carriage returns included, so comparisons do not depend
// on column padding.
std::vector<std::string> Words(const std::string& line)
{
    std::istringstream s(line);
    std::vector<std::string> out;
    for (std::string w; s >> w;)
        out.push_back(w);
    return out;
}

}  // namespace

TEST(WmmConvert, PublishedReleases)
{
    struct Case { const char* release; const char* name; const char* epoch; const char* yrmax; };
    constexpr Case kCases[] = {{"WMM2015", "WMM-2015", "2015.00", "2020.00"},
                               {"WMM2020", "WMM-2020", "2020.00", "2025.00"},
                               {"WMM2025", "WMM-2025", "2025.00", "2030.00"}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.release);
        const std::string source = ReadText(fs::path(QOV_TEST_DATA_DIR) / "wmm" / c.release / "WMM.COF");
        std::string cof, error;
        ASSERT_TRUE(Tools::ConvertWmmToCof(source, cof, error)) << error;
        // Must stop the test here, since back() on an empty string is undefined.
        ASSERT_FALSE(cof.empty());
        EXPECT_EQ(cof.back(), '\n');
        const std::vector<std::string> lines = Split(cof, '\n');
        // Degree n has n + 1 pairs, m = 0 to n, so degrees 1 to 12 give 2 + 3 + ... + 13 = 90. The
        // assertion also guards the indexing of lines below.
        ASSERT_EQ(lines.size(), 91u);  // header and the 90 pairs of degree 12
        for (const std::string& l : lines)
            EXPECT_EQ(l.size(), 80u) << l;

        // Header: three blanks, then the nine fields, the tag and line 0.
        EXPECT_EQ(lines[0].substr(0, 3), "   ");
        EXPECT_NE(lines[0][3], ' ');
        const std::vector<std::string> head = Words(lines[0]);
        const std::vector<std::string> expected = {c.name, c.epoch, "12", "12", "0", c.epoch, c.yrmax,
                                                   "-1.00", "850.00", c.name, "0"};
        EXPECT_EQ(head, expected);

        // Every coefficient text is the published one, in the published order.
        const std::vector<std::string> src = Split(source, '\n');
        for (size_t i = 1; i < lines.size(); ++i) {
            SCOPED_TRACE(i);
            // Three leading blanks belong to the header alone, so a coefficient line must have
            // text within its first three columns.
            EXPECT_NE(lines[i].substr(0, 3), "   ");
            std::vector<std::string> w = Words(lines[i]);
            ASSERT_EQ(w.size(), 8u);
            EXPECT_EQ(w[6], c.name);
            EXPECT_EQ(w[7], std::to_string(i));
            // Dropping the tag and line number leaves n, m and the four coefficients. They are
            // compared as text, so even a rewrite of 6.7 as 6.70 would fail.
            w.resize(6);
            EXPECT_EQ(w, Words(src[i]));
        }
    }
}

TEST(WmmConvert, CarriageReturnsAndBlankLinesAreIgnored)
{
    const std::string source = ReadText(fs::path(QOV_TEST_DATA_DIR) / "wmm" / "WMM2020" / "WMM.COF");
    // Puts an empty line and a line of two blanks ahead of the header, then turns each newline of
    // the source into a CR LF pair.
    std::string crlf = "\n  \n";
    for (char ch : source)
        crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    std::string a, b, error;
    ASSERT_TRUE(Tools::ConvertWmmToCof(source, a, error)) << error;
    ASSERT_TRUE(Tools::ConvertWmmToCof(crlf, b, error)) << error;
    EXPECT_EQ(a, b);
    // The end marker is optional when the last degree is complete.
    const std::string unterminated = source.substr(0, source.find("999999"));
    // Here b still holds the previous result, so the equality below also shows that the output is
    // replaced and not appended to.
    ASSERT_TRUE(Tools::ConvertWmmToCof(unterminated, b, error)) << error;
    EXPECT_EQ(a, b);
}

TEST(WmmConvert, BadInputIsRefused)
{
    // Building blocks for the cases: a header line and a complete degree 1, that is the pairs 1 0
    // and 1 1.
    const std::string head = "    2020.0            WMM-2020        12/10/2019\n";
    const std::string deg1 = "  1  0  -29404.5       0.0        6.7        0.0\n"
                             "  1  1   -1450.7    4652.9        7.7      -25.1\n";
    struct Case { const char* label; std::string text; };
    // Cutting deg1 after its first newline keeps only the 1 1 line, so the faulty 1 0 line takes
    // the place of the good one. The case that stops inside a degree has 2 0 but lacks 2 1 and 2
    // 2.
    const Case kCases[] = {
        {"empty", ""},
        {"no epoch", "WMM-2020 2020.0\n" + deg1},
        {"epoch only", head},
        {"name of 9 characters", "    2020.0            WMM-20200        12/10/2019\n" + deg1},
        {"stops inside a degree", head + deg1 + "  2  0   -2500.0       0.0      -11.5        0.0\n"},
        {"starts at degree 2", head + "  2  0   -2500.0       0.0      -11.5        0.0\n"},
        {"out of order", head + "  1  1   -1450.7    4652.9        7.7      -25.1\n"
                                "  1  0  -29404.5       0.0        6.7        0.0\n"},
        {"five fields", head + "  1  0  -29404.5       0.0        6.7\n"},
        {"not a number", head + "  1  0  -29404,5       0.0        6.7        0.0\n" + deg1.substr(deg1.find('\n') + 1)},
        {"coefficient too long", head + "  1  0  -29404.500000000       0.0        6.7        0.0\n" +
                                     deg1.substr(deg1.find('\n') + 1)},
        {"infinite coefficient", head + "  1  0  inf       0.0        6.7        0.0\n" + deg1.substr(deg1.find('\n') + 1)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        // The preset text shows that a refusal leaves the output alone, and a fresh error string
        // per case keeps an earlier message from satisfying the check.
        std::string cof = "untouched", error;
        EXPECT_FALSE(Tools::ConvertWmmToCof(c.text, cof, error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(cof, "untouched");
    }
    // Degree 14 lies beyond the reader's 13.
    std::string deep = head;
    // Writes complete degrees in order, 119 pairs in all, so that the degree limit is the only
    // reason to refuse them.
    for (int n = 1; n <= 14; ++n)
        for (int m = 0; m <= n; ++m)
            deep += std::to_string(n) + " " + std::to_string(m) + " 1.0 0.0 0.0 0.0\n";
    std::string cof, error;
    EXPECT_FALSE(Tools::ConvertWmmToCof(deep, cof, error));
    EXPECT_NE(error.find("13"), std::string::npos);
}

TEST(WmmConvert, LineFormatters)
{
    Tools::tagCofHeader h;
    h.name = "IGRF13";
    h.epoch = 2020.0;
    // The two degrees differ so that swapping them would show in the expected fields.
    h.max1 = 13;
    h.max2 = 8;
    h.yrMin = 2020.0;
    h.yrMax = 2025.0;
    h.altMin = -1.0;
    h.altMax = 600.0;
    const std::string line = Tools::FormatCofHeader(h, "IGRF13");
    ASSERT_EQ(line.size(), 80u);
    EXPECT_EQ(Words(line), (std::vector<std::string>{"IGRF13", "2020.00", "13", "8", "0", "2020.00", "2025.00",
                                                      "-1.00", "600.00", "IGRF13", "0"}));
    struct Case { const char* label; std::string name, tag; bool ok; };
    // Names are tried at 8 and 9 characters and tags at 11 and 12, the last length that fits and
    // the first that does not. A blank inside a name would split it into two fields.
    const Case kCases[] = {{"8-character name", "ABCDEFGH", "T", true}, {"9-character name", "ABCDEFGHI", "T", false},
                           {"empty name", "", "T", false},              {"blank in the name", "A B", "T", false},
                           {"11-character tag", "A", "ABCDEFGHIJK", true}, {"12-character tag", "A", "ABCDEFGHIJKL", false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        h.name = c.name;
        EXPECT_EQ(Tools::FormatCofHeader(h, c.tag).size(), c.ok ? 80u : 0u);
    }
    // Wide values together must still fill exactly 80 columns: a 12-character coefficient, an
    // 11-character tag and a five-digit line number. The next two calls go too far with a
    // 14-character coefficient and a four-digit degree.
    EXPECT_EQ(Tools::FormatCofCoefficient(13, 13, "-0.123456789", "1", "2", "3", "ABCDEFGHIJK", 99999).size(), 80u);
    EXPECT_TRUE(Tools::FormatCofCoefficient(1, 0, "12345678901234", "1", "2", "3", "T", 1).empty());
    EXPECT_TRUE(Tools::FormatCofCoefficient(1000, 0, "1", "1", "2", "3", "T", 1).empty());
    // Two decimals are the minimum, and further digits stay when the value needs them, as in
    // 2017.125.
    EXPECT_EQ(Tools::FormatCofNumber(2020.0), "2020.00");
    EXPECT_EQ(Tools::FormatCofNumber(-1.0), "-1.00");
    EXPECT_EQ(Tools::FormatCofNumber(2017.125), "2017.125");
}
