/*
 * Lends a window's client area as a 32-bit memory bitmap and puts it back, and reads window or
 * screen pixels as BGRA bytes. GetDC makes a context, a bitmap filled from the display and a table
 * entry; ReleaseDC removes the entry, shows the pixels and deletes what GetDC made, so every GetDC
 * needs its ReleaseDC. ReadWindowPixels and ReadScreenPixels differ only in window and size and
 * share ReadPixels. The table is guarded by a mutex held just for the table access, not across X
 * calls.
 */
#include "platform/gdi/PlatformGdiWindow.h"

#include "platform/PlatformWindow.h"
#include "platform/PlatformX11.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

namespace Veltrane::QOV::Platform {

namespace {

// What ReleaseDC needs to undo GetDC. pBits belongs to hBitmap and dies with it; a screen context
// has null handles and zero sizes.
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

// Wraps the pixels without copying them. XDestroyImage would free the data pointer, so the caller
// must clear it first.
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

// Reads nWidth x nHeight pixels at (x, y) of the window into words (0x00RRGGBB
// rows of nWidth); false, words untouched, when the display refuses (a window
// not mapped, gone, or a rectangle outside it).
bool GrabWindowImage(const X11::tagXConnection& c, HWND hWnd, int x, int y, int nWidth, int nHeight,
                     uint32_t* words)
{
    const Window win = static_cast<Window>(NativeWindowId(hWnd));
    XImage* img = XGetImage(c.pUi, win, x, y, static_cast<unsigned>(nWidth), static_cast<unsigned>(nHeight),
                            AllPlanes, ZPixmap);
    if (img == nullptr)
        return false;
    // XGetPixel copes with the image's own depth and byte order; the mask drops whatever the
    // unused top byte holds.
    for (int row = 0; row < nHeight; ++row)
        for (int col = 0; col < nWidth; ++col)
            words[static_cast<size_t>(row) * nWidth + col] =
                static_cast<uint32_t>(XGetPixel(img, col, row)) & 0x00FFFFFFu;
    XDestroyImage(img);
    return true;
}

// Reads `rect` of a viewable window of size w x h into out.
bool ReadPixels(const X11::tagXConnection* c, HWND hWnd, int32_t w, int32_t h, const RECT& rect, tagXWindowPixels& out)
{
    // Right and bottom are exclusive: a request from -10 to 50 becomes 0 to 50. An empty
    // intersection is a success with no pixels.
    const RECT clip{std::max(rect.left, 0), std::max(rect.top, 0), std::min(rect.right, w), std::min(rect.bottom, h)};
    if (clip.right <= clip.left || clip.bottom <= clip.top) {
        out.rect = {0, 0, 0, 0};
        return true;
    }
    // What the GL connection sent (a swap's copy) reaches the display before this read.
    if (c->pGl != nullptr)
        XSync(c->pGl, False);
    const int nWidth = clip.right - clip.left;
    const int nHeight = clip.bottom - clip.top;
    std::vector<uint32_t> words(static_cast<size_t>(nWidth) * nHeight);
    if (!GrabWindowImage(*c, hWnd, clip.left, clip.top, nWidth, nHeight, words.data()))
        return false;
    // Filled only after the grab succeeded; both callers reset `out` first, so a failure leaves it
    // empty.
    out.rect = clip;
    out.bgra.resize(words.size() * 4);
    for (size_t i = 0; i < words.size(); ++i) {
        const uint32_t v = words[i] | 0xFF000000u;  // little-endian words: blue, green, red, alpha
        std::memcpy(&out.bgra[i * 4], &v, 4);
    }
    return true;
}

}  // namespace

bool ReadWindowPixels(HWND hWnd, const RECT& rect, tagXWindowPixels& out)
{
    out = tagXWindowPixels{};
    const X11::tagXConnection* c = X11::GetConnection();
    int32_t w = 0, h = 0;
    if (c == nullptr || hWnd == nullptr || !IsWindowVisible(hWnd) || !GetClientSize(hWnd, w, h))
        return false;
    return ReadPixels(c, hWnd, w, h, rect, out);
}

bool ReadScreenPixels(const RECT& rect, tagXWindowPixels& out)
{
    out = tagXWindowPixels{};
    const X11::tagXConnection* c = X11::GetConnection();
    if (c == nullptr)
        return false;
    // The root window stands for the screen, so there is no visibility test and the size comes
    // from the display.
    const HWND hRoot = WindowFromNativeId(c->root);
    return ReadPixels(c, hRoot, DisplayWidth(c->pUi, c->nScreen), DisplayHeight(c->pUi, c->nScreen), rect, out);
}

HDC GetDC(HWND hWnd)
{
    if (hWnd == nullptr) {
        // The screen's context: a memory context of this layer's own, so that
        // compatible contexts and DIB sections can be made without a display.
        HDC dc = CreateCompatibleDC(nullptr);
        if (dc != nullptr) {
            // The entry with a null window is how ReleaseDC(null, dc) recognises this context as
            // one from here.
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
    // The negative height makes the rows top-down, the order in which X images store them, and 32
    // bits a pixel leave no padding between rows.
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP bm = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bm) {
        DeleteDC(dc);
        return nullptr;
    }
    auto* words = static_cast<uint32_t*>(bits);
    // White goes in first because a failed grab leaves the words untouched; its result can
    // therefore be ignored.
    std::memset(words, 0xFF, static_cast<size_t>(w) * h * 4);
    GrabWindowImage(*c, hWnd, 0, 0, w, h, words);
    // The previous object is kept so that ReleaseDC can take the bitmap out of the context before
    // deleting it.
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
        // A wrong window leaves the entry in place for the right call. On a match it is erased
        // under the lock, so a second release of the same context returns 0.
        if (it == Table().end() || it->second.hWnd != hWnd)
            return 0;
        info = it->second;
        Table().erase(it);
    }
    if (hWnd == nullptr)
        return DeleteDC(hdc) ? 1 : 0;
    const X11::tagXConnection* c = X11::GetConnection();
    // If the window is gone by now, its pixels are dropped, but the context and bitmap are still
    // freed and the call returns 1.
    if (c && IsWindow(hWnd)) {
        const Window win = static_cast<Window>(NativeWindowId(hWnd));
        if (XImage* img = ImageOver(c->pUi, *c, info.pBits, info.nWidth, info.nHeight)) {
            GC gc = XCreateGC(c->pUi, win, 0, nullptr);
            XPutImage(c->pUi, win, gc, img, 0, 0, 0, 0, static_cast<unsigned>(info.nWidth),
                      static_cast<unsigned>(info.nHeight));
            XFreeGC(c->pUi, gc);
            img->data = nullptr;  // the pixels belong to the bitmap
            XDestroyImage(img);
            // Waits until the server has handled the copy, so the pixels have reached the window
            // when the call returns.
            XSync(c->pUi, False);
        }
    }
    // The bitmap is deselected and the context deleted before the bitmap itself goes, so it is not
    // deleted while still selected.
    SelectObject(hdc, info.hPrevious);
    DeleteDC(hdc);
    DeleteObject(info.hBitmap);
    return 1;
}

}  // namespace Veltrane::QOV::Platform
