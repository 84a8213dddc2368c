/*
 * Obtains contexts for the screen and for a window, draws through them and gives them back. The
 * screen case works with memory contexts alone, while the window case blits a picture, releases
 * the context and reads the pixels back through a new one. The order matters there: the picture is
 * checked on the display only after ReleaseDC. A context can be released once, and only under the
 * window it was obtained for.
 */
#include "platform/gdi/PlatformGdiWindow.h"

#include "platform/gdi/PlatformGdiBlit.h"
#include "tests/platform/DisplayTestSupport.h"

#include <gtest/gtest.h>

namespace Veltrane::QOV::Platform {
namespace {

using Testing::XMessageLog;

// Runs without a display on purpose: the screen's context needs no X connection.
TEST(PlatformGdiWindow, ScreenContextNeedsNoDisplay)
{
    HDC screen = GetDC(nullptr);
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL), 32);
    HDC mem = CreateCompatibleDC(screen);
    ASSERT_NE(mem, nullptr);
    BITMAPINFO bi{};
    // The fields are given by position: header size, width 8, height 4, one plane, 32 bits and no
    // compression.
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), 8, 4, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP bm = CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(bm, nullptr);
    EXPECT_NE(bits, nullptr);
    SelectObject(mem, bm);
    EXPECT_NE(SetPixel(mem, 1, 1, RGB(9, 8, 7)), CLR_INVALID);
    EXPECT_EQ(GetPixel(mem, 1, 1), RGB(9, 8, 7));
    EXPECT_TRUE(DeleteDC(mem));
    EXPECT_TRUE(DeleteObject(bm));
    // The failed release must leave the context held, since the correct one after it still returns
    // 1.
    EXPECT_EQ(ReleaseDC(reinterpret_cast<HWND>(0x1234), screen), 0) << "not that window's context";
    EXPECT_EQ(ReleaseDC(nullptr, screen), 1);
    EXPECT_EQ(ReleaseDC(nullptr, screen), 0) << "released once";
}

TEST(PlatformGdiWindow, BlitsToAWindowShowAfterRelease)
{
    QOV_REQUIRE_DISPLAY();
    XMessageLog log;
    tagXWindowCreate create;
    // Apart from the other tests' windows, so that nothing covers it.
    create.x = 1120;
    create.y = 900;
    create.nWidth = 40;
    create.nHeight = 30;
    HWND w = CreateWindow(create, log.Proc());
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(log.WaitFor(w, WM_PAINT));

    // A picture of our own, blitted onto the window's context.
    HDC mem = CreateCompatibleDC(nullptr);
    HBITMAP bm = CreateCompatibleBitmap(mem, 40, 30);
    SelectObject(mem, bm);
    // Colour depends on position, so a shifted or flipped blit is noticed. The largest values are
    // 6 * 39 = 234 and 8 * 29 = 232, which fit in a byte.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            SetPixel(mem, x, y, RGB(static_cast<uint8_t>(6 * x), static_cast<uint8_t>(8 * y), 77));
    HDC wdc = GetDC(w);
    ASSERT_NE(wdc, nullptr);
    ASSERT_TRUE(BitBlt(wdc, 0, 0, 40, 30, mem, 0, 0, SRCCOPY));
    SetBkColor(wdc, RGB(1, 2, 3));
    const RECT r{0, 0, 5, 5};
    // With ETO_OPAQUE and an empty string, no glyph is drawn and only the rectangle is filled with
    // the background colour. It covers pixels 0 to 4 both ways, so (2, 2) shows it while (20, 10)
    // keeps the blitted picture.
    ASSERT_TRUE(ExtTextOutA(wdc, 0, 0, ETO_OPAQUE, &r, "", 0, nullptr));
    EXPECT_EQ(ReleaseDC(w, wdc), 1);
    EXPECT_EQ(ReleaseDC(w, wdc), 0) << "a context is released once";

    // A new context reads the window back from the display.
    HDC again = GetDC(w);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(GetPixel(again, 2, 2), RGB(1, 2, 3));
    EXPECT_EQ(GetPixel(again, 20, 10), RGB(120, 80, 77));
    EXPECT_EQ(GetPixel(again, 39, 29), RGB(234, 232, 77));
    EXPECT_EQ(ReleaseDC(w, again), 1);

    DeleteDC(mem);
    DeleteObject(bm);
    EXPECT_TRUE(DestroyWindow(w));
    EXPECT_EQ(GetDC(w), nullptr);
}

}  // namespace
}  // namespace Veltrane::QOV::Platform
