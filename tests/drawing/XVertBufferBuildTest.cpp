/*
 * Drives XVertBuffer's recording calls and checks the resulting record list, by type numbers or by
 * raw bytes of single records. Recording runs from Reset to End: Reset leaves one opening record,
 * setters such as SetColor skip a repeated state, and the builders tested add nothing outside that
 * span, whereas ready-made records can still be appended. Further tests cover the image layout per
 * render mode and the release of records whose mapped file has disappeared.
 */
#include "drawing/XBigAlloc.h"
#include "drawing/XVertBuffer.h"

#include "foundation/XException.h"
#include "foundation/XfnSystem.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

namespace Veltrane::QOV {
namespace {

using namespace Platform;

// A record begins with its type as a 32-bit integer.
std::vector<int> Types(const XVertBuffer& vb)
{
    std::vector<int> t;
    for (int i = 0; i < vb.GetRecordCount(); ++i) {
        int32_t v;
        std::memcpy(&v, vb.GetRecord(i), 4);
        t.push_back(v);
    }
    return t;
}

struct BuildCase {
    const char* name;
    int mode;
    std::function<void(XVertBuffer&)> build;  // after Reset
    std::vector<int> types;                    // the whole list afterwards
};

TEST(VertBufferBuild, StateCachesAndRecordingTable)
{
    const XLineStyle solid;
    const XFillStyle fill;
    XTextStyle font;
    XTextStyle fontTail = font;
    fontTail.m_lfFont.lfFaceName[30] = 'x';  // after the terminator
    const XVertex2<double> pts[2] = {{0, 0}, {1, 1}};
    const std::vector<BuildCase> cases = {
        {"SetColor twice, then another alpha", 1,
         [](XVertBuffer& v) {
             v.SetColor(0x0000FF, 1.0);
             v.SetColor(0x0000FF, 1.0);
             v.SetColor(0x0000FF, 0.5);
         },
         {1, 2, 2}},
        {"no-colour value repeats in mode 1", 1,
         [](XVertBuffer& v) {
             // In mode 1 this value bypasses the cache, so the same call is recorded twice; mode 3
             // below records it once.
             v.SetColor(0xFF000000, 1.0);
             v.SetColor(0xFF000000, 1.0);
         },
         {1, 2, 2}},
        {"no-colour value caches in mode 3", 3,
         [](XVertBuffer& v) {
             v.SetColor(0xFF000000, 1.0);
             v.SetColor(0xFF000000, 1.0);
         },
         {1, 2}},
        {"NaN alpha never equals", 1,
         [](XVertBuffer& v) {
             // NaN compares unequal even to itself, so the cached alpha cannot match and both
             // calls are recorded.
             v.SetColor(1, std::nan(""));
             v.SetColor(1, std::nan(""));
         },
         {1, 2, 2}},
        {"first SetLineStyle after Reset", 1, [&](XVertBuffer& v) { v.SetLineStyle(&solid, 0x10, 1); }, {1, 5, 6, 2}},
        {"SetLineStyle with width -1", 1, [&](XVertBuffer& v) { v.SetLineStyle(&solid, 0x10, -1); }, {1, 5, 2}},
        {"SetLineStyle twice the same", 1,
         [&](XVertBuffer& v) {
             // The first call records 5, 6 and 2, and the repeat nothing. A width of -1, in the
             // case above, leaves out the 6.
             v.SetLineStyle(&solid, 0x10, 1);
             v.SetLineStyle(&solid, 0x10, 1);
         },
         {1, 5, 6, 2}},
        {"scale alone differs", 1,
         [&](XVertBuffer& v) {
             // Width and colour still match their caches, so a changed scale adds just another 5.
             v.SetLineStyle(&solid, 0x10, 1);
             const XLineStyle scaled(0xFFFF, 2);
             v.SetLineStyle(&scaled, 0x10, 1);
         },
         {1, 5, 6, 2, 5}},
        {"join alone differs", 1,
         [&](XVertBuffer& v) {
             v.SetLineStyle(&solid, 0x10, 1);
             const XLineStyle joined(0xFFFF, 1, 0x1000);
             v.SetLineStyle(&joined, 0x10, 1);
         },
         {1, 5, 6, 2, 5}},
        {"SetFillStyle twice, then style code 1", 1,
         [&](XVertBuffer& v) {
             // The first call records 7, 3 and 4, the repeat nothing, and the new style code only
             // a 7, as both colours are unchanged.
             v.SetFillStyle(&fill, 1, 2, 1.0);
             v.SetFillStyle(&fill, 1, 2, 1.0);
             XFillStyle hollow = fill;
             hollow.m_nStyle = 1;
             v.SetFillStyle(&hollow, 1, 2, 1.0);
         },
         {1, 7, 3, 4, 7}},
        {"face names differ after the terminator", 1,
         [&](XVertBuffer& v) {
             // The second call adds an 8 although the names read the same as strings: the
             // comparison also covers the characters after the terminator.
             v.SetTextStyle(&font, 10, 1, 2, 1.0);
             v.SetTextStyle(&fontTail, 10, 1, 2, 1.0);
         },
         {1, 8, 9, 2, 4, 8}},
        {"poly fill mode always", 1,
         [](XVertBuffer& v) {
             v.SetPolyFillMode(1);
             v.SetPolyFillMode(1);
         },
         {1, 16, 16}},
        {"null ellipse centre", 1, [](XVertBuffer& v) { v.AddEllipse(static_cast<const XVertex2<double>*>(nullptr), 1, 1); }, {1}},
        {"negative point count", 1, [&](XVertBuffer& v) { v.AddPolyline(pts, -1, nullptr); }, {1}},
        {"AppendRecord while not recording", 1,
         [](XVertBuffer& v) {
             // End adds the closing 65535, yet AppendRecord still takes the block afterwards. The
             // list then owns the malloc memory, so it is not freed here.
             v.End();
             void* r = std::malloc(4);
             const int32_t t = XVR_BEGIN;
             std::memcpy(r, &t, 4);
             v.AppendRecord(r);
         },
         {1, 65535, 1}},
    };
    for (const BuildCase& c : cases) {
        SCOPED_TRACE(c.name);
        XVertBuffer vb(c.mode);
        vb.Reset();
        c.build(vb);
        EXPECT_EQ(Types(vb), c.types);
    }
}

TEST(VertBufferBuild, BuildersOutsideResetEndDoNothing)
{
    const XLineStyle solid;
    const XFillStyle fill;
    const XTextStyle font;
    const XVertex2<double> pts[2] = {{0, 0}, {1, 1}};
    const int counts[] = {2};
    uint8_t bits[4] = {1, 2, 3, 0};
    BITMAPINFOHEADER h{40, 1, 1, 1, 24, 0, 0, 0, 0, 0, 0};
    // Phase 0 was never Reset, phase 1 was Reset and ended again. The arguments are valid, so the
    // unchanged count comes from the recording state; the image, for example, is one 24-bit pixel,
    // 3 bytes padded to 4.
    for (int phase = 0; phase < 2; ++phase) {
        XVertBuffer vb(1);
        if (phase == 1) {
            vb.Reset();
            vb.End();
        }
        const int before = vb.GetRecordCount();
        vb.SetColor(1, 1);
        vb.SetFillColor(1, 1);
        vb.SetBackColor(1, 1);
        vb.SetLineStyle(&solid, 1, 1);
        vb.SetFillStyle(&fill, 1, 1, 1);
        vb.SetTextStyle(&font, 1, 1, 1, 1);
        vb.SetPolyFillMode(1);
        vb.AddLine(0, 0, 1, 1);
        vb.AddPolyline(pts, 2, nullptr);
        vb.AddPoints(pts, 2, nullptr);
        vb.AddPolygon(pts, 2, nullptr);
        vb.AddPolyPolygon(pts, counts, 1, nullptr);
        vb.AddEllipse(0, 0, 1, 1);
        vb.AddText("x", 0, 0, 0);
        vb.AddMetafileBox(0, 0, 1, 1, 1, 0);
        vb.AddImage(bits, reinterpret_cast<BITMAPINFO*>(&h), 0, 1, 1, 0, 0, 1, 0);
        vb.AddSymbol(0, 0, 1, 1, 1, false, 0, nullptr, "");
        EXPECT_EQ(vb.GetRecordCount(), before) << "phase " << phase;
    }
}

TEST(VertBufferBuild, LargestPointCountAndAppendPolyRecord)
{
    XVertBuffer vb(1);
    vb.Reset();
    const XVertex2<double> pts[5] = {};
    const int counts[] = {2, 3};
    // AddPolyPolygon counts the points of both parts together, 2 + 3 = 5, which exceeds the 3 of
    // the polyline.
    vb.AddPolyline(pts, 3, nullptr);
    vb.AddPolyPolygon(pts, counts, 2, nullptr);
    EXPECT_EQ(vb.GetMaxPointCount(), 5);
    // Room for 40 bytes ahead of the points and 24 bytes for each of 9 points, 256 in all.
    // AppendPolyRecord fills in the count at byte 4 and takes the block over, so rec stays
    // readable while the list holds it.
    void* rec = std::calloc(1, 40 + 24 * 9);
    const double box[4] = {1, 2, 3, 4};
    vb.End();
    vb.AppendPolyRecord(XVR_POLYGON, rec, 9, box);
    EXPECT_EQ(vb.GetMaxPointCount(), 9);
    EXPECT_EQ(vb.GetRecordCount(), 5);
    int32_t n;
    std::memcpy(&n, static_cast<uint8_t*>(rec) + 4, 4);
    EXPECT_EQ(n, 9);
    void* line = std::malloc(52);
    // A refused record stays with the caller, hence the free below.
    vb.AppendPolyRecord(XVR_LINE, line, 1, box);  // refused
    EXPECT_EQ(vb.GetRecordCount(), 5);
    std::free(line);
    vb.Reset();
    EXPECT_EQ(vb.GetMaxPointCount(), 0);
    EXPECT_EQ(vb.GetRecordCount(), 1);
}

// An 8-bit 2 x 2 DIB with a two-entry table, rows of 4 bytes.
struct Dib8 {
    BITMAPINFOHEADER h{40, 2, 2, 1, 8, 0, 0, 0, 0, 2, 0};
    // Lies directly behind the 40-byte header, where a BITMAPINFO keeps its colours, so the struct
    // can be cast; an entry is blue, green, red, reserved.
    RGBQUAD table[2] = {{1, 2, 3, 0}, {4, 5, 6, 0}};
};

TEST(VertBufferBuild, ImagesByRenderMode)
{
    // 24-bit 2 x 2, rows of 8 bytes: bottom row (1,2,3)(4,5,6), top (7,8,9)(10,11,12).
    const BITMAPINFOHEADER h24{40, 2, 2, 1, 24, 0, 0, 0, 0, 0, 0};
    const uint8_t bits24[16] = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
    // Record 0 is the one from Reset, so the image is record 1. Its mode is at byte 52 and its
    // pixels start at byte 60.
    auto image = [](XVertBuffer& vb) { return static_cast<const uint8_t*>(vb.GetRecord(1)); };
    auto mode = [](const uint8_t* r) {
        int32_t m;
        std::memcpy(&m, r + 52, 4);
        return m;
    };
    {
        XVertBuffer vb(3);
        vb.Reset();
        vb.AddImage(bits24, reinterpret_cast<const BITMAPINFO*>(&h24), 0, 1, 1, 0, 0, 0.5, 0);
        ASSERT_EQ(vb.GetRecordCount(), 2);
        const uint8_t* r = image(vb);
        // Mode 3 turns the rows round and stores four bytes a pixel, the last one the alpha: 0.5 *
        // 255 = 127.5, cut to 127.
        const uint8_t want[16] = {7, 8, 9, 127, 10, 11, 12, 127, 1, 2, 3, 127, 4, 5, 6, 127};
        EXPECT_EQ(std::memcmp(r + 60, want, 16), 0) << "top source row first";
        EXPECT_EQ(mode(r), -1);
    }
    {
        XVertBuffer vb(1);
        vb.Reset();
        vb.AddImage(bits24, reinterpret_cast<const BITMAPINFO*>(&h24), 0, 1, 1, 0, 0, 0.5, 0);
        const uint8_t* r = image(vb);
        const uint8_t colour[16] = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
        EXPECT_EQ(std::memcmp(r + 60, colour, 16), 0);
        // Mode 1 keeps the 16 colour bytes as they are, so the mask follows at 60 + 16 = 76. Its
        // rows are padded to 4 bytes: 0, 1 and 4, 5 are pixels, 2 and 3 padding. Here 0.5 becomes
        // 128.
        for (int i : {0, 1, 4, 5})
            EXPECT_EQ(r[76 + i], 128);
        EXPECT_EQ(mode(r), 1);
    }
    {
        // Colour key on red 3, green 2, blue 1 (bytes 1..3) marks a pixel transparent.
        XVertBuffer vb(1);
        vb.Reset();
        // The low byte of the key, 1 here, switches it on. The first stored pixel, (1, 2, 3),
        // matches: its colour becomes 0 and its mask 255, while the neighbour's mask stays 0.
        vb.AddImage(bits24, reinterpret_cast<const BITMAPINFO*>(&h24), 0, 1, 1, 0, 0, 1.0, 0x01020301);
        const uint8_t* r = image(vb);
        EXPECT_EQ(r[60], 0);
        EXPECT_EQ(r[76], 255);
        EXPECT_EQ(r[77], 0);
        EXPECT_EQ(mode(r), 0);
        // The same key with low byte 0 is ignored.
        XVertBuffer off(1);
        off.Reset();
        off.AddImage(bits24, reinterpret_cast<const BITMAPINFO*>(&h24), 0, 1, 1, 0, 0, 1.0, 0x01020300);
        EXPECT_EQ(image(off)[60], 1);
        EXPECT_EQ(mode(image(off)), -1);
    }
    {
        // 8 bits: table entries, an index beyond the table black.
        Dib8 d;
        // The bottom row holds indexes 1 and 0, the top row 0 and 7. Mode 2 keeps the bottom row
        // first, unlike mode 3, and 7 lies outside the two entries, so it turns black with full
        // alpha.
        const uint8_t bits[8] = {1, 0, 0, 0, 0, 7, 0, 0};
        XVertBuffer vb(2);
        vb.Reset();
        vb.AddImage(bits, reinterpret_cast<const BITMAPINFO*>(&d), 0, 1, 1, 0, 0, 1.0, 0);
        const uint8_t* r = image(vb);
        const uint8_t want[16] = {4, 5, 6, 255, 1, 2, 3, 255, 1, 2, 3, 255, 0, 0, 0, 255};
        EXPECT_EQ(std::memcmp(r + 60, want, 16), 0);
    }
    {
        // A record beyond INT32_MAX bytes is refused before any pixel is read.
        const BITMAPINFOHEADER huge{40, 40000, 40000, 1, 24, 0, 0, 0, 0, 0, 0};
        const uint8_t one[4] = {};
        for (int m : {1, 3}) {
            XVertBuffer vb(m);
            vb.Reset();
            vb.AddImage(one, reinterpret_cast<const BITMAPINFO*>(&huge), 0, 1, 1, 0, 0, 1.0, 0);
            EXPECT_EQ(vb.GetRecordCount(), 1);
        }
    }
    {
        // Refusals: sides <= 0, 1- and 4-bit sources.
        const uint8_t bits[64] = {};
        for (const BITMAPINFOHEADER& h :
             {BITMAPINFOHEADER{40, 0, 2, 1, 24, 0, 0, 0, 0, 0, 0}, BITMAPINFOHEADER{40, 2, -2, 1, 24, 0, 0, 0, 0, 0, 0},
              BITMAPINFOHEADER{40, 2, 2, 1, 1, 0, 0, 0, 0, 0, 0}, BITMAPINFOHEADER{40, 2, 2, 1, 4, 0, 0, 0, 0, 0, 0}}) {
            std::vector<uint8_t> info(40 + 64 * 4);
            std::memcpy(info.data(), &h, 40);
            XVertBuffer vb(1);
            vb.Reset();
            vb.AddImage(bits, reinterpret_cast<const BITMAPINFO*>(info.data()), 0, 1, 1, 0, 0, 1.0, 0);
            EXPECT_EQ(vb.GetRecordCount(), 1) << h.biWidth << "x" << h.biHeight << "@" << h.biBitCount;
        }
    }
}

// A mapped block whose file went away: releasing the list logs and goes on.
bool NoMemory(Xfn::tagXMemoryStatus* s)
{
    *s = Xfn::tagXMemoryStatus{};
    // Succeeds with all figures zero, which makes the allocations in the test below end up in
    // mapped files.
    return true;
}

TEST(VertBufferBuild, ReleaseSurvivesAFileThatCannotBeDeleted)
{
    const Xfn::PFN_XMEMORYSTATUSPROBE old = Xfn::SetMemoryStatusProbe(NoMemory);
    const BITMAPINFOHEADER h24{40, 1, 1, 1, 24, 0, 0, 0, 0, 0, 0};
    const uint8_t bits[4] = {1, 2, 3, 0};
    for (int how = 0; how < 3; ++how) {
        auto* vb = new XVertBuffer(1);
        vb->Reset();
        vb->AddImage(bits, reinterpret_cast<const BITMAPINFO*>(&h24), 0, 1, 1, 0, 0, 1.0, 0);
        vb->AddImage(bits, reinterpret_cast<const BITMAPINFO*>(&h24), 0, 1, 1, 0, 0, 1.0, 0);
        ASSERT_EQ(vb->GetRecordCount(), 3);
        const std::string first = XBigGetMappingPath(vb->GetRecord(1)).c_str();
        const std::string second = XBigGetMappingPath(vb->GetRecord(2)).c_str();
        ASSERT_FALSE(first.empty());
        // Deleting this file makes the release of record 1 fail; record 2's file being gone
        // afterwards shows that the release went on.
        ASSERT_TRUE(std::filesystem::remove(first));
        if (how == 0)
            EXPECT_NO_THROW(delete vb);
        else if (how == 1)
            EXPECT_NO_THROW(vb->Reset());
        else
            EXPECT_NO_THROW(vb->RemoveAllRecords());
        EXPECT_FALSE(std::filesystem::exists(second)) << "the rest is released";
        if (how != 0)
            delete vb;
    }
    Xfn::SetMemoryStatusProbe(old);
    // XBigFree itself still raises.
    Xfn::SetMemoryStatusProbe(NoMemory);
    void* p = XBigAlloc(100);
    // Restored before the assertion, so a failed allocation cannot leave the probe installed.
    Xfn::SetMemoryStatusProbe(old);
    ASSERT_NE(p, nullptr);
    std::filesystem::remove(XBigGetMappingPath(p).c_str());
    EXPECT_THROW(XBigFree(p), XFileException);
}

}  // namespace
}  // namespace Veltrane::QOV
