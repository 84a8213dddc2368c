// Tables of contents: GDAL's sample against GDAL's own reading of it, and
// written tables of contents for each rule and each refusal.

#include "Source/QOVdfs/XRPFToc.h"

#include "foundation/XFile.h"
#include "foundation/XSmartPtr.h"
#include "tests/Source/QOVdfs/XRPFTestWriter.h"

#include <gdal.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

using namespace Veltrane::QOV;
using namespace Veltrane::QOV::IO::RPF;
using namespace QovRpfTest;

namespace {

// Exercises XRPFToc through files on disk: a test fills a TocSpec, WriteToc encodes it into the
// test's temporary folder, Open reads it back and the getters are compared with what was written.
// Frame paths come out joined to the folder holding the table, so the expected strings are built
// from that same folder. Open must have succeeded before the getters are worth comparing, and the
// colour table index needs a further call with an open file. Several tests reopen one reader
// object, so state left from an earlier file would show up as a wrong count, type or path.
const std::string kTocDir = QOV_TEST_DATA_DIR "/rpf/gdal-rpftoc01/";

// Returns the path so that the call can be nested inside Open. The write is checked with EXPECT
// because the ASSERT macros need a function returning void; after a failed write the caller
// carries on and its Open reports the rest.
std::string WriteToc(const std::string& folder, const std::string& name, const TocSpec& s)
{
    const std::string path = folder + name;
    EXPECT_TRUE(WriteBytes(path, BuildToc(s)));
    return path;
}

}  // namespace

TEST(RPFReaders, FieldReadersFollowTheByteOrder)
{
    // The first byte has its top bit set, so signed reads must extend the sign: 0x81 is 129 - 256
    // = -127, and 0x8102 becomes 0xFFFF8102. Read little-endian, the same two bytes give 0x0281,
    // which stays positive.
    const uint8_t b[] = {0x81, 0x02, 0x03, 0x04};
    EXPECT_EQ(RPFReadUInt(2, b, false), 0x8102u);
    EXPECT_EQ(RPFReadUInt(2, b, true), 0x0281u);
    EXPECT_EQ(RPFReadUInt(4, b, false), 0x81020304u);
    EXPECT_EQ(RPFReadUInt(4, b, true), 0x04030281u);
    EXPECT_EQ(RPFReadInt(1, b, false), -127);
    EXPECT_EQ(RPFReadInt(2, b, false), static_cast<int32_t>(0xFFFF8102u));
    EXPECT_EQ(RPFReadInt(2, b, true), 0x0281);
    EXPECT_EQ(RPFReadInt(4, b, false), static_cast<int32_t>(0x81020304u));
    // The eight bytes of pi as an IEEE double, most significant first; the second array is the
    // same value reversed. The comparison is exact because reading only reorders bytes and does no
    // arithmetic.
    const uint8_t be[] = {0x40, 0x09, 0x21, 0xFB, 0x54, 0x44, 0x2D, 0x18};
    const uint8_t le[] = {0x18, 0x2D, 0x44, 0x54, 0xFB, 0x21, 0x09, 0x40};
    EXPECT_EQ(RPFReadDouble(be, false), 3.141592653589793);
    EXPECT_EQ(RPFReadDouble(le, true), 3.141592653589793);
}

TEST(XRPFToc, GdalSampleMatchesGdal)
{
    XSmartPtr<XRPFToc> toc(new XRPFToc);
    // Open takes the path of the table itself; the folder part of that path is what GetFolder and
    // the frame paths below must start with.
    ASSERT_TRUE(toc->Open((kTocDir + "A.TOC").c_str()));
    EXPECT_EQ(toc->GetHeaderPosition(), 0);
    ASSERT_EQ(toc->GetBoundaryRectCount(), 1);
    EXPECT_EQ(toc->GetType(), XRPFToc::TOC_CADRG);
    EXPECT_EQ(toc->GetFramePath(0, 0, 0), XString((kTocDir + "RPFTOC01.ON2").c_str()));
    EXPECT_EQ(toc->GetFolder(), XString(kTocDir.c_str()));

    GDALAllRegister();
    // GDAL opens one rectangle of a table of contents as a subdataset, named by its entry and
    // followed by the path of the table.
    const std::string sub = "NITF_TOC_ENTRY:CADRG_ONC_1,000,000_2_0:" + kTocDir + "A.TOC";
    GDALDatasetH ds = GDALOpen(sub.c_str(), GA_ReadOnly);
    ASSERT_NE(ds, nullptr);
    double gt[6];
    ASSERT_EQ(GDALGetGeoTransform(ds, gt), CE_None);
    GDALClose(ds);
    // In a GDAL geotransform, items 0 and 3 are the west and north edges and items 1 and 5 the
    // pixel steps. Item 5 is negative for a north-up image, hence the sign change against the
    // latitude interval, which is stored positive.
    const tagRPFBoundaryRect& r = toc->GetBoundaryRect(0);
    EXPECT_NEAR(r.m_dNWLon, gt[0], 1e-9);
    EXPECT_NEAR(r.m_dNWLat, gt[3], 1e-9);
    EXPECT_NEAR(r.m_dLonInterval, gt[1], 1e-9);
    EXPECT_NEAR(r.m_dLatInterval, -gt[5], 1e-9);
    EXPECT_EQ(r.m_nFramesNS, 1u);
    EXPECT_EQ(r.m_nFramesEW, 1u);
}

// A table cut at any byte must be refused, down to the empty file. That holds only if the reader
// checks each part against the real file size, including the part that ends on the last byte of
// the sample.
TEST(XRPFToc, EveryShorterCopyOfTheSampleFails)
{
    const std::string folder = MakeTempFolder("toc-cut");
    const std::string path = folder + "A.TOC";
    // The cuts are made on a copy, as the test data must stay whole.
    std::filesystem::copy_file(kTocDir + "A.TOC", path);
    const auto size = static_cast<int64_t>(std::filesystem::file_size(path));
    XSmartPtr<XRPFToc> toc(new XRPFToc);
    // Counting down lets one file serve for each length, since shrinking a file keeps its leading
    // bytes. Counting up would need a new copy each time, because growing a file fills it with
    // zeros.
    for (int64_t n = size - 1; n >= 0; --n) {
        std::filesystem::resize_file(path, static_cast<uintmax_t>(n));
        EXPECT_FALSE(toc->Open(path.c_str())) << "cut at " << n;
    }
}

TEST(XRPFToc, WrapsAndByteOrdersReadAlike)
{
    const std::string folder = MakeTempFolder("toc-wraps");
    struct Case {
        const char* label;
        Wrap wrap;
        bool le;
        // Expected offset of the RPF header. In both NITF forms it lies 59 bytes after the
        // header's length field: 394 + 59 = 453 and 354 + 59 = 413.
        int headerAt;
    };
    const Case cases[] = {{"bare-be", Wrap::Bare, false, 0},       {"bare-le", Wrap::Bare, true, 0},
                          {"nitf20-be", Wrap::Nitf20, false, 453}, {"nitf20-le", Wrap::Nitf20, true, 453},
                          {"nitf21-be", Wrap::Nitf21, false, 413}, {"nitf21-le", Wrap::Nitf21, true, 413}};
    TocSpec s;
    s.rects = {TocRect{}, TocRect{}};
    // -12.5 and 0.25 have exact binary forms and differ from the defaults of the first rectangle,
    // so a record read at the wrong offset or in the wrong byte order cannot pass by chance.
    s.rects[1].nwLat = -12.5;
    s.rects[1].lonInterval = 0.25;
    // 70000 does not fit in 16 bits; a reader taking the count as a 16-bit field would give 70000
    // - 65536 = 4464.
    s.rects[1].framesEW = 70000;
    // 65535 is the largest 16-bit row and would turn into -1 if read as signed. Both frames also
    // lie outside the frame counts of their rectangles, which the reader accepts.
    s.frames = {TocFrame{0, 3, 4, 0, "AAA.ON2"}, TocFrame{1, 65535, 2, 0, "BBB.ON2"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        s.file.wrap = c.wrap;
        s.file.le = c.le;
        XSmartPtr<XRPFToc> toc(new XRPFToc);
        ASSERT_TRUE(toc->Open(WriteToc(folder, std::string(c.label) + ".TOC", s).c_str()));
        EXPECT_EQ(toc->GetHeaderPosition(), c.headerAt);
        EXPECT_EQ(toc->IsLittleEndian(), c.le);
        ASSERT_EQ(toc->GetBoundaryRectCount(), 2);
        EXPECT_EQ(toc->GetBoundaryRect(1).m_dNWLat, -12.5);
        EXPECT_EQ(toc->GetBoundaryRect(1).m_dLonInterval, 0.25);
        EXPECT_EQ(toc->GetBoundaryRect(1).m_nFramesEW, 70000u);
        EXPECT_STREQ(toc->GetBoundaryRect(0).m_szProductType, "CADRG");
        // Fixed-width text keeps its trailing blanks: the scale is 12 characters with one blank at
        // the end, and the standard number below is 15 with four. Code that compares these fields
        // has to allow for the padding.
        EXPECT_STREQ(toc->GetBoundaryRect(0).m_szScale, "1:1,000,000 ");
        ASSERT_EQ(toc->GetFrameIndexCount(), 2);
        EXPECT_EQ(toc->GetFrameIndex(1).m_nRow, 65535);
        // GetFramePath takes row, column and rectangle, while TocFrame lists the rectangle first.
        // Neither frame file exists here, so building a path does not depend on finding the frame.
        EXPECT_EQ(toc->GetFramePath(3, 4, 0), XString((folder + "AAA.ON2").c_str()));
        EXPECT_EQ(toc->GetFramePath(65535, 2, 1), XString((folder + "BBB.ON2").c_str()));
        EXPECT_STREQ(toc->GetHeader().m_szGovStdNumber, "MIL-C-89038    ");
    }
}

// Each case changes one thing in a default TocSpec that would otherwise open, so a refusal can be
// put down to that change. Damaged structure makes Open fail; an unusable frame path leaves the
// table open and only that path comes back empty.
TEST(XRPFToc, RulesAndRefusals)
{
    const std::string folder = MakeTempFolder("toc-rules");
    struct Case {
        const char* label;
        std::function<void(TocSpec&)> make;
        bool opens;
        // Left null where there is nothing more to look at, above all for refused tables.
        std::function<void(const XRPFToc&)> check;
    };
    // Captured by value in the checks, which therefore keep their own copy of the folder.
    const std::string F = folder;
    const Case cases[] = {
        {"aggregate mismatch", [](TocSpec& s) { s.file.aggregateDelta = 1; }, false, nullptr},
        {"CADRG then CIB", [](TocSpec& s) { s.rects = {TocRect{}, TocRect{}}; s.rects[1].type = "CIB  "; }, true,
         [](const XRPFToc& t) { EXPECT_EQ(t.GetType(), XRPFToc::TOC_CIB); }},
        {"ADRI", [](TocSpec& s) { s.rects[0].type = "ADRI"; }, true,
         [](const XRPFToc& t) { EXPECT_EQ(t.GetType(), XRPFToc::TOC_ADRI); }},
        {"XDTED", [](TocSpec& s) { s.rects[0].type = "XDTED"; }, true,
         [](const XRPFToc& t) { EXPECT_EQ(t.GetType(), XRPFToc::TOC_UNKNOWN); }},
        {"DTED with its blank", [](TocSpec& s) { s.rects[0].type = "DTED "; }, true,
         [](const XRPFToc& t) { EXPECT_EQ(t.GetType(), XRPFToc::TOC_DTED); }},
        {"empty frame name", [](TocSpec& s) { s.frames[0].name = ""; }, true,
         [](const XRPFToc& t) { EXPECT_EQ(t.GetFramePath(0, 0, 0), XString("")); }},
        {"./A/B/ joined", [](TocSpec& s) { s.paths = {"./A/B/"}; s.frames[0].name = "N.ON2"; }, true,
         [F](const XRPFToc& t) { EXPECT_EQ(t.GetFramePath(0, 0, 0), XString((F + "A/B/N.ON2").c_str())); }},
        {"backslashes become separators", [](TocSpec& s) { s.paths = {".\\A\\B\\"}; s.frames[0].name = "N.ON2"; },
         true, [F](const XRPFToc& t) { EXPECT_EQ(t.GetFramePath(0, 0, 0), XString((F + "A/B/N.ON2").c_str())); }},
        {"no match", [](TocSpec&) {}, true,
         [](const XRPFToc& t) {
             // The table has a single frame at row 0, column 0 of rectangle 0. These calls miss it
             // by column, by rectangle, by one past the last index and by a negative index; each
             // must give an empty path.
             EXPECT_EQ(t.GetFramePath(0, 1, 0), XString(""));
             EXPECT_EQ(t.GetFramePath(0, 0, 1), XString(""));
             EXPECT_EQ(t.GetFramePathByIndex(1), XString(""));
             EXPECT_EQ(t.GetFramePathByIndex(-1), XString(""));
         }},
        {"path offsets in first-use order",
         [](TocSpec& s) {
             s.paths = {"./A/", "./B/"};
             // Path 1 is used first, so "./B/" becomes entry 0 although "./A/" was written ahead
             // of it in the file. The offsets therefore run against the entry order, and a frame
             // has to find its path by offset, not by position.
             s.frames = {TocFrame{0, 0, 0, 1, "X1"}, TocFrame{0, 0, 1, 0, "X2"}, TocFrame{0, 0, 2, 1, "X3"}};
         },
         true,
         [F](const XRPFToc& t) {
             ASSERT_EQ(t.GetPathNameCount(), 2);
             EXPECT_STREQ(t.GetPathName(0).m_szPath, "./B/");
             EXPECT_STREQ(t.GetPathName(1).m_szPath, "./A/");
             EXPECT_LT(t.GetPathName(1).m_nOffset, t.GetPathName(0).m_nOffset);
             EXPECT_EQ(t.GetFramePath(0, 1, 0), XString((F + "A/X2").c_str()));
             EXPECT_EQ(t.GetFramePath(0, 2, 0), XString((F + "B/X3").c_str()));
         }},
        {"fewer path entries than offsets",
         [](TocSpec& s) {
             s.paths = {"./A/", "./B/"};
             // Two path offsets are in use but the table declares one entry. The entry goes to the
             // offset used first, that of X1; X2 is left without a path, yet the table still
             // opens.
             s.pathCount = 1;
             s.frames = {TocFrame{0, 0, 0, 1, "X1"}, TocFrame{0, 0, 1, 0, "X2"}};
         },
         true,
         [F](const XRPFToc& t) {
             EXPECT_EQ(t.GetFramePath(0, 0, 0), XString((F + "B/X1").c_str()));
             EXPECT_EQ(t.GetFramePath(0, 1, 0), XString(""));
         }},
        {"parent folder", [](TocSpec& s) { s.paths = {"../"}; }, true,
         [](const XRPFToc& t) { EXPECT_EQ(t.GetFramePath(0, 0, 0), XString("")); }},
        {"parent inside", [](TocSpec& s) { s.paths = {"./A/../../"}; }, true,
         [](const XRPFToc& t) { EXPECT_EQ(t.GetFramePath(0, 0, 0), XString("")); }},
        {"absolute folder", [](TocSpec& s) { s.paths = {"/etc/"}; }, true,
         [](const XRPFToc& t) { EXPECT_EQ(t.GetFramePath(0, 0, 0), XString("")); }},
        {"separator in the name", [](TocSpec& s) { s.frames[0].name = "../passwd"; }, true,
         [](const XRPFToc& t) { EXPECT_EQ(t.GetFramePath(0, 0, 0), XString("")); }},
        {"name ..", [](TocSpec& s) { s.frames[0].name = ".."; }, true,
         [](const XRPFToc& t) { EXPECT_EQ(t.GetFramePath(0, 0, 0), XString("")); }},
        {"path longer than 255", [](TocSpec& s) { s.paths = {"./" + std::string(300, 'a') + "/"}; }, true,
         [](const XRPFToc& t) { EXPECT_EQ(t.GetFramePath(0, 0, 0), XString("")); }},
        {"path of 255", [](TocSpec& s) { s.paths = {"./" + std::string(252, 'a') + "/"}; }, true,
         [F](const XRPFToc& t) {
             // The longest path accepted: "./" plus 252 letters plus "/" makes 2 + 252 + 1 = 255
             // characters. The case before it has 303 and yields an empty path.
             EXPECT_EQ(t.GetFramePath(0, 0, 0), XString((F + std::string(252, 'a') + "/FRAME001.ON2").c_str()));
         }},
        {"frame count beyond the subsection", [](TocSpec& s) { s.frameCount = 1000; }, false, nullptr},
        {"path count beyond the subsection", [](TocSpec& s) { s.pathCount = 60000; }, false, nullptr},
        {"path offset beyond the subsection", [](TocSpec& s) { s.frames[0].pathOffset = 5000; }, false, nullptr},
        {"rectangle count beyond its table", [](TocSpec& s) { s.rectCount = 2; }, false, nullptr},
        {"no rectangle", [](TocSpec& s) { s.rectCount = 0; s.rects.clear(); }, false, nullptr},
        {"rectangle records not of 132", [](TocSpec& s) { s.rectRecordLength = 66; s.rectCount = 2; }, false,
         nullptr},
        {"frame records below 33", [](TocSpec& s) { s.frameRecordLength = 32; }, false, nullptr},
        {"longer frame records skipped", [](TocSpec& s) {
             // Each record carries 7 bytes beyond the 33 known ones. Two frames are needed to see
             // this: the first record starts at the same place whatever the stride, and only the
             // second goes wrong if the declared length is ignored.
             s.frameRecordLength = 40;
             s.frames = {TocFrame{0, 0, 0, 0, "X1"}, TocFrame{0, 7, 1, 0, "X2"}};
         }, true, [F](const XRPFToc& t) { EXPECT_EQ(t.GetFramePath(7, 1, 0), XString((F + "X2").c_str())); }},
        {"location records below 10", [](TocSpec& s) { s.file.locationRecordLength = 9; }, false, nullptr},
        {"longer location records", [](TocSpec& s) { s.file.locationRecordLength = 16; }, true, nullptr},
        {"no components", [](TocSpec& s) { s.file.locationRecords = 0; }, false, nullptr},
        {"no section 148", [](TocSpec& s) { s.omit148 = true; }, false, nullptr},
        {"first extension other than RPFHDR", [](TocSpec& s) { s.file.wrap = Wrap::Nitf21; s.file.tag = "RPFDES"; },
         false, nullptr},
    };
    // Numbers the files, so that no case reads a table written by another.
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TocSpec s;
        c.make(s);
        XSmartPtr<XRPFToc> toc(new XRPFToc);
        const std::string path = WriteToc(folder, "T" + std::to_string(k++) + ".TOC", s);
        // Asserted, since the check that follows would otherwise look into a table whose state is
        // not the expected one. A mismatch ends the whole loop, and the trace names the case.
        ASSERT_EQ(toc->Open(path.c_str()), c.opens);
        if (c.check)
            c.check(*toc);
    }
}

// Builds files from hand-made components instead of a TocSpec, because the faults lie in the
// location records and not in the contents they point to.
TEST(XRPFToc, ComponentTableRules)
{
    const std::string folder = MakeTempFolder("toc-components");
    // A table starting past the end of the file is missing.
    std::vector<Component> comps;
    {
        // Big-endian, to match the default FileOptions used for the file around it. The fields
        // announce one rectangle record of 132 bytes, which agrees with component 149, so its
        // location is the only thing wrong.
        Enc c148{false, {}};
        c148.U(4, 0).U(2, 1).U(2, 132);
        comps.push_back({148, c148.b});
        comps.push_back({149, Bytes(132, 0), 1 << 20, 132});
    }
    XSmartPtr<XRPFToc> toc(new XRPFToc);
    ASSERT_TRUE(WriteBytes(folder + "past.TOC", BuildFile(FileOptions{}, comps)));
    EXPECT_FALSE(toc->Open((folder + "past.TOC").c_str()));
    // The component table can still be queried after this refusal: the record that points past the
    // end is dropped while its neighbour 148 stays.
    EXPECT_EQ(toc->FindComponent(149), nullptr);
    EXPECT_NE(toc->FindComponent(148), nullptr);
    // A component marked absent.
    comps[1].location = 0xFFFFFFFF;
    ASSERT_TRUE(WriteBytes(folder + "absent.TOC", BuildFile(FileOptions{}, comps)));
    EXPECT_FALSE(toc->Open((folder + "absent.TOC").c_str()));
    EXPECT_EQ(toc->FindComponent(149), nullptr);
    EXPECT_EQ(toc->FindComponent(999), nullptr);
}

TEST(XRPFToc, RepeatedComponentIdFirstCounts)
{
    const std::string folder = MakeTempFolder("toc-repeat");
    TocSpec s;
    // Kept in memory because the components are cut out of it further down.
    const Bytes one = BuildToc(s);
    XSmartPtr<XRPFToc> toc(new XRPFToc);
    ASSERT_TRUE(WriteBytes(folder + "one.TOC", one));
    ASSERT_TRUE(toc->Open((folder + "one.TOC").c_str()));
    // Copied by value: reopening the reader replaces its component table, and a kept pointer would
    // no longer describe the first file.
    const tagRPFLocation first = *toc->FindComponent(151);
    // Append a record for 151 pointing at nonsense: same table, one record more.
    std::vector<Component> comps;
    for (int i = 0; i < toc->GetComponentCount(); ++i) {
        // The file is bare, so component locations count from its first byte and can index the
        // buffer directly.
        const tagRPFLocation& c = toc->GetComponent(i);
        comps.push_back({c.m_nId, Bytes(one.begin() + c.m_nLocation, one.begin() + c.m_nLocation + c.m_nLength)});
    }
    // Added last, after the genuine 151, with 40 bytes that make no sense as frame data. A reader
    // that let the later record win would report a length of 40 or fail to open.
    comps.push_back({151, Bytes(40, 0xEE)});
    ASSERT_TRUE(WriteBytes(folder + "two.TOC", BuildFile(FileOptions{}, comps)));
    ASSERT_TRUE(toc->Open((folder + "two.TOC").c_str()));
    // Length is compared and not location, because the extra location record moves the components
    // that follow it.
    EXPECT_EQ(toc->FindComponent(151)->m_nLength, first.m_nLength);
    EXPECT_EQ(toc->GetFramePath(0, 0, 0), XString((folder + "FRAME001.ON2").c_str()));
}

TEST(XRPFToc, ColorTableIndex)
{
    const std::string folder = MakeTempFolder("toc-color");
    TocSpec s;
    // Adds component 152 with two records. Little-endian shows that the separate read uses the
    // byte order found by Open.
    s.colorIndex = true;
    s.file.le = true;
    const std::string path = WriteToc(folder, "C.TOC", s);
    XSmartPtr<XRPFToc> toc(new XRPFToc);
    ASSERT_TRUE(toc->Open(path.c_str()));
    // Open does not load the colour index; the count stays 0 until ReadColorTableIndex is called
    // with the file opened by the caller.
    EXPECT_EQ(toc->GetColorIndexCount(), 0);
    XFile file;
    ASSERT_TRUE(file.Open(path.c_str(), XFile::modeRead));
    ASSERT_TRUE(toc->ReadColorTableIndex(&file));
    ASSERT_EQ(toc->GetColorIndexCount(), 2);
    EXPECT_STREQ(toc->GetColorIndex(0).m_szName, "RPFTOC01.ON2");
    EXPECT_STREQ(toc->GetColorIndex(1).m_szText, "second");
    EXPECT_FALSE(toc->ReadColorTableIndex(nullptr));

    XSmartPtr<XRPFToc> sample(new XRPFToc);
    ASSERT_TRUE(sample->Open((kTocDir + "A.TOC").c_str()));
    XFile other;
    ASSERT_TRUE(other.Open((kTocDir + "A.TOC").c_str(), XFile::modeRead));
    // Here file and table belong together, yet the sample yields no colour index, which is
    // reported as false.
    EXPECT_FALSE(sample->ReadColorTableIndex(&other));

    // After Clear the object acts like an empty table: counts are 0 and path queries answer with
    // an empty string.
    toc->Clear();
    EXPECT_EQ(toc->GetBoundaryRectCount(), 0);
    EXPECT_EQ(toc->GetColorIndexCount(), 0);
    EXPECT_EQ(toc->GetFramePath(0, 0, 0), XString(""));
}

TEST(XRPFToc, ReopenStartsAfresh)
{
    const std::string folder = MakeTempFolder("toc-reopen");
    TocSpec s;
    s.rects = {TocRect{}, TocRect{}};
    // The last rectangle decides the type, so the reader holds TOC_CIB before the failing Open and
    // a leftover type would be noticed.
    s.rects[1].type = "CIB  ";
    XSmartPtr<XRPFToc> toc(new XRPFToc);
    ASSERT_TRUE(toc->Open(WriteToc(folder, "a.TOC", s).c_str()));
    EXPECT_EQ(toc->GetType(), XRPFToc::TOC_CIB);
    // A failed Open must also drop the previous table. Otherwise a caller could go on using
    // rectangles of a file that is no longer the one asked for; -1 is the header position when
    // there is none.
    EXPECT_FALSE(toc->Open((folder + "missing.TOC").c_str()));
    EXPECT_EQ(toc->GetBoundaryRectCount(), 0);
    EXPECT_EQ(toc->GetType(), XRPFToc::TOC_UNKNOWN);
    EXPECT_EQ(toc->GetHeaderPosition(), -1);
    ASSERT_TRUE(toc->Open((kTocDir + "A.TOC").c_str()));
    EXPECT_EQ(toc->GetBoundaryRectCount(), 1);
    EXPECT_EQ(toc->GetType(), XRPFToc::TOC_CADRG);
}

// Frame paths were opened exactly as the table of contents wrote them: a
// chart set whose files differ in letter case from its table (copied from
// optical media or a Windows share) showed nothing on Linux.
TEST(XRPFToc, FramePathsFollowTheLetterCaseOnDisk)
{
    const std::string root = MakeTempFolder("toc-case");
    struct Case {
        const char* label;
        std::vector<std::string> files;  // below the folder, as on disk
        std::string expected;            // "" : the path as written
    };
    // An exact match wins even when another spelling exists. Without one, a single match that
    // ignores case is taken; two such matches, in the file name or in a folder, leave the choice
    // open and the path stays as written. The cases with two spellings need a file system that
    // tells case apart.
    const Case cases[] = {
        {"exact", {"RPF/ZC/FRAME001.ON2", "rpf/zc/frame001.on2"}, "RPF/ZC/FRAME001.ON2"},
        {"lower case on disk", {"rpf/zc/frame001.on2"}, "rpf/zc/frame001.on2"},
        {"mixed", {"Rpf/ZC/Frame001.On2"}, "Rpf/ZC/Frame001.On2"},
        {"ambiguous name", {"rpf/zc/frame001.on2", "rpf/zc/Frame001.ON2"}, ""},
        {"ambiguous folder", {"rpf/zc/frame001.on2", "Rpf/zc/frame001.on2"}, ""},
        {"missing", {"rpf/zc/frame002.on2"}, ""},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A folder for each case, so that files of one spelling do not turn up as candidates in
        // the next.
        const std::string folder = root + std::to_string(k++) + "/";
        for (const std::string& f : c.files) {
            std::filesystem::create_directories(std::filesystem::path(folder + f).parent_path());
            // One byte is enough, since only the name on disk matters here.
            ASSERT_TRUE(WriteBytes(folder + f, Bytes{1}));
        }
        TocSpec s;
        s.paths = {"./RPF/ZC/"};
        XSmartPtr<XRPFToc> toc(new XRPFToc);
        ASSERT_TRUE(toc->Open(WriteToc(folder, "A.TOC", s).c_str()));
        const std::string expected = folder + (c.expected.empty() ? "RPF/ZC/FRAME001.ON2" : c.expected);
        EXPECT_EQ(toc->GetFramePath(0, 0, 0), XString(expected.c_str()));
        EXPECT_EQ(toc->GetFramePath(0, 0, 0), XString(expected.c_str())) << "the kept listing answers alike";
    }
}
