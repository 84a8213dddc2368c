/*
 * Pins the byte layout of the records in a draw list. Lists are built through the public drawing
 * calls, their records are read back by index, and the bytes are compared with hex fixtures read
 * from a text file. Other tests check the size and payload offset computed for each record type,
 * the colour value stored in each mode, and the loading of raw bytes. CheckRecord links these
 * parts: it gives a record's size, or 0 if the bytes do not hold a valid record.
 */
#include "drawing/XBigAlloc.h"
#include "drawing/XVertBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace Veltrane::QOV {
namespace {

using namespace Platform;

// Reads pairs of a name and a hex string separated by white space. A file that cannot be opened
// yields an empty map rather than an error, so callers notice it through the size check or through
// at(), which throws.
std::map<std::string, std::vector<uint8_t>> Fixtures()
{
    std::map<std::string, std::vector<uint8_t>> out;
    std::ifstream in(QOV_TEST_DATA_DIR "/vertbuffer/records.txt");
    std::string name, hex;
    while (in >> name >> hex) {
        std::vector<uint8_t> bytes;
        // The bound i + 1 keeps substr on whole pairs; a single digit left at the end would be
        // dropped.
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        out[name] = bytes;
    }
    return out;
}

size_t SizeOf(const XVertBuffer& vb, const void* rec)
{
    // The limit is far above any real size, so the record's own fields decide the result. Use it
    // only on records that the list built itself, because here the limit gives no protection
    // against reading past the end.
    return vb.CheckRecord(rec, SIZE_MAX / 2);
}

std::vector<uint8_t> Bytes(const XVertBuffer& vb, int i)
{
    const auto* p = static_cast<const uint8_t*>(vb.GetRecord(i));
    return {p, p + SizeOf(vb, p)};
}

// A 3 x 2 24-bit bottom-up DIB, rows of 12 bytes.
struct Dib {
    // Three pixels of 3 bytes make 9, and DIB rows are padded to a multiple of four, hence 12
    // bytes a row and 24 for both. A 24-bit picture has no colour table, so the header alone can
    // stand in for a BITMAPINFO.
    BITMAPINFOHEADER h{40, 3, 2, 1, 24, 0, 0, 0, 0, 0, 0};
    uint8_t bits[24] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 0, 0, 0, 11, 21, 31, 41, 51, 61, 71, 81, 91, 0, 0, 0};
};

// Each case builds one record (the last one of the list before End).
struct RecordCase {
    const char* fixture;
    int mode;
    // A plain function pointer, so the lambdas cannot capture and each makes its own input. That
    // input is gone once build returns, before the record is compared, so the record must hold
    // copies and not pointers.
    void (*build)(XVertBuffer&);
};

const RecordCase kRecordCases[] = {
    {"pen_mode1", 1, [](XVertBuffer& v) { v.SetColor(0x0000FF, 0.5); }},
    {"fill_mode1", 1, [](XVertBuffer& v) { v.SetFillColor(0x00FF00, 1.0); }},
    {"back_mode1_none", 1, [](XVertBuffer& v) { v.SetBackColor(0xFF000000, 1.0); }},
    {"pen_mode3", 3, [](XVertBuffer& v) { v.SetColor(0x80123456, 0.25); }},
    {"line_width", 1,
     [](XVertBuffer& v) {
         const XLineStyle s;
         v.SetLineStyle(&s, 0, 2.5);
     }},
    {"fill_style", 1,
     [](XVertBuffer& v) {
         XFillStyle f;
         // Row r is four equal bytes, for example 0x05050505 for row 5. A row stored in the wrong
         // place would show, while the byte order within a row does not matter.
         for (int r = 0; r < 32; ++r)
             f.m_dwStipple[r] = static_cast<uint32_t>(r) * 0x01010101u;
         f.m_nStyle = 2;
         v.SetFillStyle(&f, 5, 6, 1.0);
     }},
    {"text_style", 1,
     [](XVertBuffer& v) {
         XTextStyle t;
         t.m_nAlignment = 18;
         v.SetTextStyle(&t, 7.25, 0, 0, 1.0);
     }},
    {"text_height", 1,
     [](XVertBuffer& v) {
         XTextStyle t;
         v.SetTextStyle(&t, 7.25, 0, 0, 1.0);
     }},
    {"line", 1, [](XVertBuffer& v) { v.AddLine(1, 2, 3, 4, 5, 6); }},
    {"polyline", 1,
     [](XVertBuffer& v) {
         const double xs[] = {1, 3}, ys[] = {4, 2}, b[] = {1, 2, 3, 4};
         v.AddPolyline(xs, ys, 2, b);
     }},
    {"points", 1,
     [](XVertBuffer& v) {
         const XVertex3<double> p[] = {{5, 6, 7}};
         const double b[] = {5, 6, 5, 6};
         v.AddPoints(p, 1, b);
     }},
    {"polygon", 1,
     [](XVertBuffer& v) {
         const XVertex2<double> p[] = {{0, 0}, {2, 0}, {2, 2}};
         const double b[] = {0, 0, 2, 2};
         v.AddPolygon(p, 3, b);
     }},
    {"text", 1, [](XVertBuffer& v) { v.AddText("AB", 1, 2, 3); }},
    {"image_mode1", 1,
     [](XVertBuffer& v) {
         Dib d;
         // The same picture is recorded in modes 1 and 3, since the mode changes the stored form:
         // the record takes 92 bytes in mode 1 and 84 in mode 3.
         v.AddImage(d.bits, reinterpret_cast<BITMAPINFO*>(&d.h), 0, 2, 3, 0, 9, 1.0, 0);
     }},
    {"image_mode3", 3,
     [](XVertBuffer& v) {
         Dib d;
         v.AddImage(d.bits, reinterpret_cast<BITMAPINFO*>(&d.h), 0, 2, 3, 0, 9, 0.5, 0);
     }},
    {"poly_fill_mode", 1, [](XVertBuffer& v) { v.SetPolyFillMode(2); }},
    {"polypolygon", 1,
     [](XVertBuffer& v) {
         // The two rings lie one after the other in a single array, and counts splits it: points 0
         // to 2 are the triangle, points 3 to 6 the four-cornered ring.
         const XVertex2<double> p[] = {{0, 0}, {1, 0}, {1, 1}, {5, 5}, {6, 5}, {6, 6}, {5, 6}};
         const int counts[] = {3, 4};
         const double b[] = {0, 0, 6, 6};
         v.AddPolyPolygon(p, counts, 2, b);
     }},
    {"metafile_box", 1, [](XVertBuffer& v) { v.AddMetafileBox(1, 4, 3, 2, 1.5, 77); }},
    {"symbol", 1, [](XVertBuffer& v) { v.AddSymbol(10, 20, 2, 16, 8, true, 3, "abc", "xy"); }},
    {"ellipse", 1,
     [](XVertBuffer& v) {
         const XVertex3<double> c(1, 2, 3);
         v.AddEllipse(&c, 4, 5);
     }},
};

TEST(VertBufferRecords, EveryTypeMatchesItsLayout)
{
    const auto fixtures = Fixtures();
    // The table above uses 20 fixtures; begin, end and line_style are compared separately. A new
    // fixture needs this number raised.
    ASSERT_EQ(fixtures.size(), 23u);
    for (const RecordCase& c : kRecordCases) {
        SCOPED_TRACE(c.fixture);
        const std::vector<uint8_t>& want = fixtures.at(c.fixture);
        // The wanted type comes from the fixture's first two bytes, low byte first. Two are enough
        // because the highest type, 65535, still fits in 16 bits.
        const int32_t wantType = static_cast<int32_t>(want[0] | want[1] << 8);
        XVertBuffer vb(c.mode);
        vb.Reset();
        c.build(vb);
        // The last record of the wanted type.
        int found = -1;
        for (int i = 0; i < vb.GetRecordCount(); ++i) {
            int32_t t;
            // memcpy reads the type without assuming that a record is aligned; sizes such as 33 or
            // 149 are not multiples of four.
            std::memcpy(&t, vb.GetRecord(i), 4);
            // A setter may add several records, as SetLineStyle does, so the search goes by type
            // and not by position, and a later match replaces an earlier one.
            if (t == wantType)
                found = i;
        }
        ASSERT_GE(found, 0);
        EXPECT_EQ(Bytes(vb, found), want);
    }
    // Begin and end.
    XVertBuffer vb(1);
    vb.Reset();
    vb.End();
    ASSERT_EQ(vb.GetRecordCount(), 2);
    EXPECT_EQ(Bytes(vb, 0), fixtures.at("begin"));
    EXPECT_EQ(Bytes(vb, 1), fixtures.at("end"));
}

TEST(VertBufferRecords, LineStyleBytes)
{
    const auto fixtures = Fixtures();
    XVertBuffer vb(1);
    vb.Reset();
    const XLineStyle s(0xF0F0, 3, 0x2000, 0x200);
    vb.SetLineStyle(&s, 0x10, 2.5);
    // Begin plus three records from the one call: the style is at index 1 and the width at index
    // 2. The width is 2.5 here as in the line_width case, so both can share that fixture.
    ASSERT_EQ(vb.GetRecordCount(), 4);
    auto got = Bytes(vb, 1), want = fixtures.at("line_style");
    ASSERT_EQ(got.size(), 20u);
    got[6] = got[7] = 0;  // two bytes the layout leaves unwritten
    EXPECT_EQ(got, want);
    EXPECT_EQ(Bytes(vb, 2), fixtures.at("line_width"));
}

TEST(VertBufferRecords, Sizes)
{
    XVertBuffer gdi(1), plain(2), plus(3);
    const BITMAPINFOHEADER h{40, 3, 2, 1, 24, 0, 0, 0, 0, 0, 0};
    // Points take 24 bytes each, so type 13 with 2 points is 40 + 2 x 24 = 88. A size of 0 marks
    // what cannot be sized: an unknown type, an image without a header, a negative count, or a
    // count whose bytes pass the 32-bit range.
    struct {
        const XVertBuffer* vb;
        int type, count, count2;
        const BITMAPINFOHEADER* header;
        int size;
    } cases[] = {
        {&gdi, 1, 0, 0, nullptr, 4},       {&gdi, 65535, 0, 0, nullptr, 4},  {&gdi, 2, 0, 0, nullptr, 8},
        {&gdi, 16, 0, 0, nullptr, 8},      {&gdi, 5, 0, 0, nullptr, 20},     {&gdi, 6, 0, 0, nullptr, 12},
        {&gdi, 9, 0, 0, nullptr, 12},      {&gdi, 7, 0, 0, nullptr, 136},    {&gdi, 8, 0, 0, nullptr, 68},
        {&gdi, 10, 0, 0, nullptr, 52},     {&gdi, 11, 0, 0, nullptr, 40},    {&gdi, 13, 2, 0, nullptr, 88},
        {&gdi, 14, 0, 0, nullptr, 33},     {&gdi, 15, 0, 0, &h, 92},         {&plain, 15, 0, 0, &h, 84},
        {&plus, 15, 0, 0, &h, 84},         {&gdi, 15, 0, 0, nullptr, 0},     {&gdi, 17, 7, 2, nullptr, 216},
        {&gdi, 18, 0, 0, nullptr, 48},     {&gdi, 19, 100, 3, nullptr, 149}, {&gdi, 20, 0, 0, nullptr, 44},
        {&gdi, 0, 0, 0, nullptr, 0},       {&gdi, 21, 0, 0, nullptr, 0},     {&gdi, 65534, 0, 0, nullptr, 0},
        {&gdi, 65536, 0, 0, nullptr, 0},   {&gdi, 11, -1, 0, nullptr, 0},    {&gdi, 11, INT32_MAX, 0, nullptr, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.vb->GetRecordSize(c.type, c.count, c.count2, c.header), c.size) << "type " << c.type;
    // A picture whose record passes INT32_MAX bytes has no size.
    const BITMAPINFOHEADER huge{40, 40000, 40000, 1, 24, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(plus.GetRecordSize(15, 0, 0, &huge), 0);
    EXPECT_EQ(plus.GetRecordSize64(15, 0, 0, &huge), 60 + 4LL * 40000 * 40000);
    const BITMAPINFOHEADER flat{40, 3, 0, 1, 24, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(gdi.GetRecordSize(15, 0, 0, &flat), 0);
    // Sides from LoadRecords input once overflowed the 64-bit product.
    const BITMAPINFOHEADER widest{40, INT32_MAX, INT32_MAX, 1, 24, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(plus.GetRecordSize64(15, 0, 0, &widest), 0);
    EXPECT_EQ(gdi.GetRecordSize64(15, 0, 0, &widest), 0);
    EXPECT_EQ(plus.GetRecordSize(15, 0, 0, &widest), 0);
    // Four times 2^20 times about 2^31 is near 2^53, so a large picture is not refused merely
    // because one side is extreme.
    const BITMAPINFOHEADER tall{40, 1 << 20, INT32_MAX, 1, 24, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(plus.GetRecordSize64(15, 0, 0, &tall), 60 + 4 * (int64_t{1} << 20) * INT32_MAX) << "still in range";
}

TEST(VertBufferRecords, PayloadOffsets)
{
    XVertBuffer vb(1);
    vb.Reset();
    const XVertex2<double> p[7] = {};
    const int counts[] = {3, 4};
    vb.AddPolyPolygon(p, counts, 2, nullptr);
    // The temporary vector dies at the end of this statement, yet the record is read further down,
    // so AddSymbol must have copied the picture.
    vb.AddSymbol(0, 0, 1, 1, 1, false, 100, std::vector<char>(100, 'm').data(), "abc");
    vb.AddText("", 0, 0, 0);
    const auto* pp = static_cast<const uint8_t*>(vb.GetRecord(1));
    const auto* sym = static_cast<const uint8_t*>(vb.GetRecord(2));
    EXPECT_EQ(SizeOf(vb, pp), 216u);
    // Type 0 means that the record's own type decides, which is why the same call gives 48 for
    // this record and 41 for the symbol.
    EXPECT_EQ(XVertBuffer::GetRecordData(pp, 0), pp + 48);
    EXPECT_EQ(XVertBuffer::GetRecordData(pp, XVR_POLYPOLYGON), pp + 48);
    EXPECT_EQ(SizeOf(vb, sym), 149u);
    int32_t labelCount;
    // The picture starts at 41 and is 100 bytes long, so the label count sits at 141 and the text
    // at 145. Three letters and a final zero then end the record at 149.
    std::memcpy(&labelCount, sym + 141, 4);
    EXPECT_EQ(labelCount, 3);
    EXPECT_EQ(XVertBuffer::GetRecordData(sym, 0), sym + 41);
    EXPECT_EQ(SizeOf(vb, vb.GetRecord(3)), 33u);
    const struct {
        int type;
        ptrdiff_t offset;
    } offsets[] = {{1, 0}, {65535, 0}, {2, 4}, {10, 4}, {16, 4}, {20, 4}, {11, 40}, {13, 40},
                   {14, 32}, {15, 60}, {18, 48}, {19, 41}};
    // A type other than 0 overrides the one in the record. Here sym serves only as a base address,
    // and each offset is measured from it.
    for (const auto& o : offsets)
        EXPECT_EQ(static_cast<const uint8_t*>(XVertBuffer::GetRecordData(sym, o.type)) - sym, o.offset);
    EXPECT_EQ(XVertBuffer::GetRecordData(sym, 21), nullptr);
}

TEST(VertBufferRecords, ColourRule)
{
    // Mode 1 replaces the top byte by the alpha times 255, cut to a whole number: 0.5 gives 127,
    // or 0x7F. The value 0xFF000000 means no colour there and is stored as 0 whatever the alpha.
    // The modes 2 and 3 cases keep the colour as given.
    const struct {
        int mode;
        COLORREF colour;
        double alpha;
        uint32_t stored;
    } cases[] = {
        {1, 0xFF000000, 1.0, 0x00000000}, {1, 0x0000FF, 0.5, 0x7F0000FF}, {1, 0x123456, 1.0, 0xFF123456},
        {1, 0xAB123456, 0.0, 0x00123456}, {3, 0xFF000000, 1.0, 0xFF000000}, {2, 0x0000FF, 0.5, 0x000000FF},
    };
    for (const auto& c : cases) {
        XVertBuffer vb(c.mode);
        vb.Reset();
        vb.SetColor(c.colour, c.alpha);
        ASSERT_EQ(vb.GetRecordCount(), 2);
        uint32_t v;
        // The colour follows the four-byte type.
        std::memcpy(&v, static_cast<const uint8_t*>(vb.GetRecord(1)) + 4, 4);
        EXPECT_EQ(v, c.stored) << std::hex << c.colour;
    }
}

TEST(VertBufferRecords, LoadRecordsChecksEveryRecord)
{
    const auto fixtures = Fixtures();
    std::vector<uint8_t> stream;
    int n = 0;
    // The map runs in name order, so the stream does not start with the begin record, and an end
    // record comes early in it. LoadRecords must still take every record.
    for (const auto& [name, bytes] : fixtures) {
        if (name == "image_mode3")
            continue;  // a mode-1 list sizes images by its own rule
        stream.insert(stream.end(), bytes.begin(), bytes.end());
        ++n;
    }
    XVertBuffer vb(1);
    EXPECT_EQ(vb.LoadRecords(stream.data(), stream.size()), n);
    EXPECT_EQ(vb.GetRecordCount(), n);
    // Cut short, and a polygon count beyond the bytes.
    XVertBuffer cut(1);
    // The missing byte belongs to the last record only, so the ones before it are kept and
    // counted.
    EXPECT_EQ(cut.LoadRecords(stream.data(), stream.size() - 1), n - 1);
    std::vector<uint8_t> bad = fixtures.at("polygon");
    // The point count is at offset 4. Raising it from 3 to 64 asks for 40 + 64 x 24 = 1576 bytes
    // where only 112 are present.
    bad[4] = 0x40;
    EXPECT_EQ(cut.CheckRecord(bad.data(), bad.size()), 0u);
    std::vector<uint8_t> negative = fixtures.at("polypolygon");
    // The four bytes at offset 40 become -1 as a signed 32-bit number, and a negative count must
    // be refused before it enters the size.
    negative[40] = 0xFF, negative[41] = 0xFF, negative[42] = 0xFF, negative[43] = 0xFF;
    EXPECT_EQ(cut.CheckRecord(negative.data(), negative.size()), 0u);
    std::vector<uint8_t> text = fixtures.at("text");
    text.back() = 'x';
    EXPECT_EQ(cut.CheckRecord(text.data(), text.size()), 0u) << "no terminating zero";
}

}  // namespace
}  // namespace Veltrane::QOV
