// Metafile boxes and symbols replayed by the GDI renderer, with pictures
// written through libuemf.
#include "drawing/XVertBuffer.h"

#include "platform/gdi/PlatformGdiBlit.h"
#include "platform/gdi/PlatformGdiMetafile.h"
#include "tests/support/XEmfTestWriter.h"
#include "tests/support/TestTemp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace Veltrane::QOV {
namespace {

using namespace Platform;
using TestSupport::EmfRgb;
using TestSupport::XEmfTestWriter;

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);
constexpr COLORREF kGreen = RGB(0, 255, 0);

std::string TempFolder() { return QovTest::TempRoot().string(); }

// W x H pixels, world (x, y) at device (x, H - y).
struct Surface {
    // With resolution 1 and the centre at half the size, world (0, 0) falls on the bottom-left
    // corner. On a 100 x 100 surface world (10, 80) is therefore device (10, 20), and the expected
    // pixels in the tests below rest on that.
    Surface(int w, int h)
    {
        screen = CreateCompatibleDC(nullptr);
        EXPECT_TRUE(bb.Create(screen, kBackBufferDIB));
        EXPECT_TRUE(bb.Resize(screen, w, h));
        bb.SetResolution(1, 1);
        bb.SetCenter(w / 2.0, h / 2.0);
        bb.Clear();
    }
    ~Surface() { DeleteDC(screen); }
    COLORREF At(int x, int y) { return GetPixel(bb.GetDC(), x, y); }
    // Counts the pixels of exactly this colour in columns x0 to x1 - 1 and rows y0 to y1 - 1. The
    // right and bottom bounds are left out, so the full surface is (0, 0, width, height).
    int Count(COLORREF c, int x0, int y0, int x1, int y1)
    {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                n += At(x, y) == c;
        return n;
    }
    HDC screen = nullptr;
    XBackBuffer bb{kBackBufferDIB};
};

// A w x h picture filled red edge to edge.
std::vector<uint8_t> RedPicture(int w, int h)
{
    XEmfTestWriter e(TempFolder(), w, h);
    // Without a pen the rectangle gets no outline, so red is the only colour a played picture can
    // add to a surface.
    e.NullPen();
    e.Brush(EmfRgb(255, 0, 0));
    e.Rect(0, 0, w, h);
    return e.Finish();
}

TEST(VertBufferMetafile, BoxIsFilledAndItsMetafilePlayedInside)
{
    const std::vector<uint8_t> pic = RedPicture(20, 20);
    const HENHMETAFILE h = SetEnhMetaFileBits(static_cast<uint32_t>(pic.size()), pic.data());
    ASSERT_NE(h, 0u);
    const XFillStyle solid;
    // Scale 1 puts the picture's far corner at e = 33, f = 43, and scale 2 at e = 52, f = 62. Both
    // stay inside the box, which ends at (70, 80), so blue must remain visible all round.
    for (double scale : {1.0, 2.0}) {
        Surface s(100, 100);
        XVertBuffer vb(1);
        vb.Reset();
        vb.SetFillStyle(&solid, kBlue, kWhite, 1.0);
        vb.AddMetafileBox(10, 80, 70, 20, scale, h);  // device (10, 20)..(70, 80)
        vb.End();
        vb.RenderGDI(&s.bb);
        // Played into (14, 24) .. (14 + 19 s, 24 + 19 s): bounds right and bottom are 19.
        const int e = static_cast<int>(14 + 19 * scale), f = static_cast<int>(24 + 19 * scale);
        // The scan stays two pixels inside each edge, so rounding at the border cannot matter. At
        // scale 1 it covers columns 16 to 30 and rows 26 to 40, which is 15 x 15 = 225 red pixels.
        EXPECT_EQ(s.Count(kRed, 16, 26, e - 2, f - 2), (e - 18) * (f - 28)) << scale;
        EXPECT_EQ(s.At(12, 22), kBlue) << "the box is filled round the picture";
        EXPECT_EQ(s.At(65, 75), kBlue);
        EXPECT_EQ(s.At(e + 2, 30), kBlue);
        EXPECT_EQ(s.At(5, 5), kWhite);
        EXPECT_EQ(s.At(80, 50), kWhite);
        // Comparing the whole surface with the picture's rectangle widened by a pixel proves that
        // no red leaks elsewhere, without fixing the exact border.
        EXPECT_EQ(s.Count(kRed, 0, 0, 100, 100), s.Count(kRed, 13, 23, e + 1, f + 1)) << "nothing else red";
    }
    // The handle stays with its owner; after it is deleted only the box is drawn.
    EXPECT_TRUE(DeleteEnhMetaFile(h));
    Surface s(100, 100);
    XVertBuffer vb(1);
    vb.Reset();
    vb.SetFillStyle(&solid, kBlue, kWhite, 1.0);
    // The handle is already deleted here. The record stores only its value, so replay must cope
    // with a picture that can no longer be played and still fill the box.
    vb.AddMetafileBox(10, 80, 70, 20, 1.0, h);
    vb.End();
    vb.RenderGDI(&s.bb);
    EXPECT_EQ(s.At(20, 30), kBlue);
    EXPECT_EQ(s.Count(kRed, 0, 0, 100, 100), 0);
}

TEST(VertBufferMetafile, BoxOutsideTheViewIsCulled)
{
    const std::vector<uint8_t> pic = RedPicture(20, 20);
    const HENHMETAFILE h = SetEnhMetaFileBits(static_cast<uint32_t>(pic.size()), pic.data());
    Surface s(100, 100);
    XVertBuffer vb(1);
    vb.Reset();
    const XFillStyle solid;
    vb.SetFillStyle(&solid, kBlue, kWhite, 1.0);
    // The box starts at world x = 200 on a surface 100 pixels wide, so neither the blue fill nor
    // the red picture may leave a pixel.
    vb.AddMetafileBox(200, 80, 260, 20, 1.0, h);
    vb.End();
    vb.RenderGDI(&s.bb);
    EXPECT_EQ(s.Count(kWhite, 0, 0, 100, 100), 100 * 100);
    DeleteEnhMetaFile(h);
}

TEST(VertBufferMetafile, SymbolWithAspectAndLabel)
{
    // With the aspect kept, the 40 x 20 picture has bounds of 39 x 19, and 20 x 19 / 39 is about
    // 10 rows. Centred on row 50 that gives 45 to 55, while a stretched picture fills 40 to 60.
    struct Case {
        int picW, picH;
        bool keepAspect;
        int top, bottom;  // device rows of the played picture
    } cases[] = {
        {20, 20, false, 40, 60},
        {20, 20, true, 40, 60},  // square: the same
        {40, 20, true, 45, 55},  // q = 19 / 39: half as high
        {40, 20, false, 40, 60},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> pic = RedPicture(c.picW, c.picH);
        Surface s(120, 100);
        XVertBuffer vb(1);
        vb.Reset();
        vb.SetColor(kGreen, 1.0);
        vb.AddSymbol(50, 50, 1.0, 20, 20, c.keepAspect, static_cast<int>(pic.size()), pic.data(), "AB");
        vb.End();
        vb.RenderGDI(&s.bb);
        // Centre (50, 50), 20 x 20 pixels at scale 1.
        EXPECT_EQ(s.Count(kRed, 42, c.top + 2, 58, c.bottom - 2), 16 * (c.bottom - c.top - 4)) << c.picW;
        EXPECT_EQ(s.Count(kRed, 0, 0, 120, 100), s.Count(kRed, 39, c.top - 1, 61, c.bottom + 1)) << c.picW;
        // The label's top-left at ((40 + 60) / 2 + 20, (top + bottom) / 2 - 20).
        const int lx = 70, ly = (c.top + c.bottom) / 2 - 20;
        EXPECT_GT(s.Count(kGreen, lx, ly, 120, ly + 25), 10) << c.picW;
        EXPECT_EQ(s.Count(kGreen, 0, 0, 120, 100), s.Count(kGreen, lx, ly, 120, ly + 25)) << c.picW;
    }
}

TEST(VertBufferMetafile, SymbolWithBadBytesDrawsNothing)
{
    std::vector<uint8_t> pic = RedPicture(20, 20);
    // Flipping every bit of one signature byte leaves the size and the rest of the picture intact,
    // so only the check of the signature can turn it down.
    pic[40] ^= 0xFF;  // the signature
    SetMetafileLog(nullptr);
    Surface s(100, 100);
    XVertBuffer vb(1);
    vb.Reset();
    vb.SetColor(kGreen, 1.0);
    vb.AddSymbol(50, 50, 1.0, 20, 20, false, static_cast<int>(pic.size()), pic.data(), "AB");
    // The further two symbols cover bytes too short for a metafile header and an empty picture
    // with a null pointer. Their labels must stay away too, since one green pixel would break the
    // all-white count.
    const uint8_t junk[7] = {1, 2, 3, 4, 5, 6, 7};
    vb.AddSymbol(50, 50, 1.0, 20, 20, false, 7, junk, "CD");
    vb.AddSymbol(50, 50, 1.0, 20, 20, false, 0, nullptr, "EF");
    vb.End();
    vb.RenderGDI(&s.bb);
    // The log callback is put back before the expectation, so tests that run later in the same
    // process have their messages on stderr again.
    SetMetafileLog([](const char* l) { std::fprintf(stderr, "%s\n", l); });
    EXPECT_EQ(s.Count(kWhite, 0, 0, 100, 100), 100 * 100);
}

// Two threads replay lists with metafile boxes and symbols onto buffers of
// their own at once: no shared playback state.
TEST(VertBufferMetafile, TwoThreadsReplayOnTheirOwnBuffers)
{
    const std::vector<uint8_t> pic = RedPicture(20, 20);
    const HENHMETAFILE h = SetEnhMetaFileBits(static_cast<uint32_t>(pic.size()), pic.data());
    ASSERT_NE(h, 0u);
    // Each pass builds its own surface and list; the threads share only the handle and the picture
    // bytes, which they read. The result is overwritten on each pass, so the caller sees the count
    // of the last one.
    auto run = [&](int* pRed) {
        const XFillStyle solid;
        for (int i = 0; i < 10; ++i) {
            Surface s(100, 100);
            XVertBuffer vb(1);
            vb.Reset();
            vb.SetFillStyle(&solid, kBlue, kWhite, 1.0);
            vb.AddMetafileBox(10, 80, 70, 20, 1.0, h);
            // The symbol is centred on device (80, 20), clear of the box that ends at column 70,
            // so its red adds to that of the box's picture. The empty label draws no text.
            vb.AddSymbol(80, 80, 1.0, 10, 10, true, static_cast<int>(pic.size()), pic.data(), "");
            vb.End();
            vb.RenderGDI(&s.bb);
            *pRed = s.Count(kRed, 0, 0, 100, 100);
        }
    };
    int a = 0, b = 0, ref = 0;
    // One run on the calling thread gives the reference count before the threads start. The box's
    // picture alone covers about 19 x 19 = 361 pixels, hence the lower bound of 300 below.
    run(&ref);
    std::thread t1(run, &a), t2(run, &b);
    t1.join();
    t2.join();
    EXPECT_GT(ref, 300);
    EXPECT_EQ(a, ref);
    EXPECT_EQ(b, ref);
    // The handle may be deleted only after both joins, because each replay still plays it.
    DeleteEnhMetaFile(h);
}

}  // namespace
}  // namespace Veltrane::QOV
