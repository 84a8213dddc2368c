// The conversion driver's CSV reader and table, and a first load of one file
// from several threads at once through the driver's entry.

#include "QOVccCsv.h"

#include "coordref/XQOVccGlobal.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace QOVcc {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// ParseCase.ok is the expected return value of ParseCsv. Header and rows are compared whatever ok
// is, so a refused text also has a fixed table: empty for no input, and the fields read so far for
// an open quote.
struct ParseCase {
    const char* what;
    std::string text;
    bool ok;
    std::vector<std::string> header;
    Rows rows;
};

TEST(QOVccCsv, ParsesTheRFC4180Forms)
{
    // The NUL case gives its length, 6, because a std::string built from the bare literal would
    // stop at the NUL after "a\nx".
    const ParseCase cases[] = {
        {"plain LF", "a,b\n1,2\n", true, {"a", "b"}, {{"1", "2"}}},
        {"CRLF", "a,b\r\n1,2\r\n3,4\r\n", true, {"a", "b"}, {{"1", "2"}, {"3", "4"}}},
        {"no last line feed", "a,b\n1,2", true, {"a", "b"}, {{"1", "2"}}},
        {"quoted comma", "a,b\n\"x, y\",2\n", true, {"a", "b"}, {{"x, y", "2"}}},
        {"doubled quotes", "a\n\"say \"\"hi\"\"\"\n", true, {"a"}, {{"say \"hi\""}}},
        {"quoted header", "\"A\",\"B\"\n1,2\n", true, {"A", "B"}, {{"1", "2"}}},
        {"line break in quotes", "a,b\n\"one\r\ntwo\",2\n", true, {"a", "b"}, {{"one\r\ntwo", "2"}}},
        {"empty fields", "a,b,c\n,,\n", true, {"a", "b", "c"}, {{"", "", ""}}},
        {"empty quoted field", "a,b\n\"\",x\n", true, {"a", "b"}, {{"", "x"}}},
        {"ragged rows", "a,b,c\n1\n1,2,3,4\n", true, {"a", "b", "c"}, {{"1"}, {"1", "2", "3", "4"}}},
        {"blank lines skipped", "a\n\n1\r\n\r\n2\n", true, {"a"}, {{"1"}, {"2"}}},
        {"lone CR ends a line", "a\r1\r", true, {"a"}, {{"1"}}},
        {"unterminated quote kept", "a,b\n1,\"open\n", false, {"a", "b"}, {{"1", "open\n"}}},
        {"nothing", "", false, {}, {}},
        {"only blank lines", "\n\r\n", false, {}, {}},
        {"NUL inside", std::string("a\nx\0y\n", 6), true, {"a"}, {{std::string("x\0y", 3)}}},
    };
    for (const ParseCase& c : cases) {
        CsvTable t;
        // The size is passed along with the pointer, so an embedded NUL is an ordinary byte of a
        // field.
        EXPECT_EQ(ParseCsv(c.text.data(), c.text.size(), t), c.ok) << c.what;
        EXPECT_EQ(t.header, c.header) << c.what;
        EXPECT_EQ(t.rows, c.rows) << c.what;
    }
}

TEST(QOVccCsv, ColumnsAndRecords)
{
    // The data rows are uneven on purpose: "2,two" lacks EXTRA, "3" lacks NAME and EXTRA, and code
    // 2 occurs twice.
    const std::string text = "CODE,NAME,EXTRA\n1,one,x\n2,two\n2,second two,y\n3\n";
    CsvTable t;
    ASSERT_TRUE(ParseCsv(text.data(), text.size(), t));
    CsvFile f(std::move(t));
    std::vector<std::string> names;
    // Column calls back once for each data row and returns the number of rows, here 4. An unknown
    // or null column name gives -1.
    EXPECT_EQ(f.Column("NAME", [&](const std::string& v) { names.push_back(v); }), 4);
    EXPECT_EQ(names, (std::vector<std::string>{"one", "two", "second two", ""})) << "short rows give empty values";
    EXPECT_EQ(f.Column("name", [](const std::string&) {}), -1) << "names match exactly";
    EXPECT_EQ(f.Column(nullptr, [](const std::string&) {}), -1);
    std::vector<std::string> rec;
    ASSERT_TRUE(f.Record("CODE", "2", rec));
    EXPECT_EQ(rec, (std::vector<std::string>{"2", "two", ""})) << "first match, padded";
    // The empty value matches the row "3", which has no NAME field at all: a missing field
    // compares as an empty one.
    ASSERT_TRUE(f.Record("NAME", "", rec));
    EXPECT_EQ(rec, (std::vector<std::string>{"3", "", ""}));
    EXPECT_FALSE(f.Record("CODE", "4", rec));
    EXPECT_FALSE(f.Record("NOPE", "1", rec));
    EXPECT_FALSE(f.Record("CODE", nullptr, rec));
}

// The driver binds on first use; the resource folder is the test copy of the
// EPSG tables, and unit_of_measure.csv is read by nothing else here.
TEST(QOVccCsv, FirstLoadFromManyThreads)
{
    Veltrane::QOV::CC::QOVccGlobal* g = Veltrane::QOV::CC::GetQOVccGlobal();
    ASSERT_NE(g, nullptr);
    ASSERT_NE(g->eQOVccGetColomnCSV, nullptr);
    // Each thread writes only its own element, so the vector needs no lock. It is read after the
    // joins.
    std::vector<int> counts(8, -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            Veltrane::QOV::XArray<Veltrane::QOV::XString> values;
            counts[i] = g->eQOVccGetColomnCSV("unit_of_measure.csv", "uom_code", &values);
        });
    for (std::thread& t : threads)
        t.join();
    for (int c : counts)
        EXPECT_EQ(c, counts[0]);
    // Equal counts alone would also pass if all eight loads failed alike, so a lower bound is
    // needed as well.
    EXPECT_GT(counts[0], 50);
}

}  // namespace
}  // namespace QOVcc
