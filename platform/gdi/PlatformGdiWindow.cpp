#include "platform/gdi/PlatformGdiWindow.h"

#include "platform/PlatformWindow.h"
#include "platform/PlatformX11.h"

#include <X11/Xutil.h>

#include <cstring>
#include <map>
#include <mutex>

namespace Veltrane::QOV::Platform {

namespace {

struct WindowDC {
    HWND hWnd;
    HBITMAP hBitmap;
    HGDIOBJ hPrevious;
    uint32_t* pBits;
    int32_t nWidth, nHeight;
};

std::mutex& Mutex()
{
    static std::mutex m;
    return m;
}

std::map<HDC, WindowDC>& Table()
{
    static std::map<HDC, WindowDC> t;
    return t;
}

XImage* ImageOver(Display* d, const X11::tagXConnection& c, uint32_t* bits, int w, int h)
{
    XImage* img = XCreateImage(d, c.pUiVisual, static_cast<unsigned>(c.nDepth), ZPixmap, 0,
                               reinterpret_cast<char*>(bits), static_cast<unsigned>(w), static_cast<unsigned>(h), 32,
                               w * 4);
    if (img) {
        img->byte_order = LSBFirst;  // the words as they lie in memory
        img->bitmap_bit_order = LSBFirst;
    }
    return img;
}

}  // namespace

HDC GetDC(HWND hWnd)
{
    if (hWnd == nullptr) {
        // The screen's context: a memory context of this layer's own, so that
        // compatible contexts and DIB sections can be made without a display.
        HDC dc = CreateCompatibleDC(nullptr);
        if (dc != nullptr) {
            std::scoped_lock lock(Mutex());
            Table()[dc] = {nullptr, nullptr, nullptr, nullptr, 0, 0};
        }
        return dc;
    }
    int32_t w = 0, h = 0;
    const X11::tagXConnection* c = X11::GetConnection();
    if (!c || !IsWindow(hWnd) || !GetClientSize(hWnd, w, h) || w <= 0 || h <= 0)
        return nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    if (!dc)
        return nullptr;
    BITMAPINFO bi{};
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP bm = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bm) {
        DeleteDC(dc);
        return nullptr;
    }
    auto* words = static_cast<uint32_t*>(bits);
    std::memset(words, 0xFF, static_cast<size_t>(w) * h * 4);
    const Window win = static_cast<Window>(NativeWindowId(hWnd));
    if (XImage* img = XGetImage(c->pUi, win, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes,
                                ZPixmap)) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                words[static_cast<size_t>(y) * w + x] = static_cast<uint32_t>(XGetPixel(img, x, y)) & 0x00FFFFFFu;
        XDestroyImage(img);
    }
    HGDIOBJ prev = SelectObject(dc, bm);
    std::scoped_lock lock(Mutex());
    Table()[dc] = {hWnd, bm, prev, words, w, h};
    return dc;
}

int ReleaseDC(HWND hWnd, HDC hdc)
{
    WindowDC info{};
    {
        std::scoped_lock lock(Mutex());
        auto it = Table().find(hdc);
        if (it == Table().end() || it->second.hWnd != hWnd)
            return 0;
        info = it->second;
        Table().erase(it);
    }
    if (hWnd == nullptr)
        return DeleteDC(hdc) ? 1 : 0;
    const X11::tagXConnection* c = X11::GetConnection();
    if (c && IsWindow(hWnd)) {
        const Window win = static_cast<Window>(NativeWindowId(hWnd));
        if (XImage* img = ImageOver(c->pUi, *c, info.pBits, info.nWidth, info.nHeight)) {
            GC gc = XCreateGC(c->pUi, win, 0, nullptr);
            XPutImage(c->pUi, win, gc, img, 0, 0, 0, 0, static_cast<unsigned>(info.nWidth),
                      static_cast<unsigned>(info.nHeight));
            XFreeGC(c->pUi, gc);
            img->data = nullptr;  // the pixels belong to the bitmap
            XDestroyImage(img);
            XSync(c->pUi, False);
        }
    }
    SelectObject(hdc, info.hPrevious);
    DeleteDC(hdc);
    DeleteObject(info.hBitmap);
    return 1;
}

}  // namespace Veltrane::QOV::Platform
