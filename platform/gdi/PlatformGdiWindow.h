#pragma once
// Device contexts of windows: GetDC gives a context whose surface holds the
// window's client area as the display has it; drawing goes there, and
// ReleaseDC puts the surface back onto the window. Presentation blits and
// fills onto a window therefore show when the context is released.

#include "platform/WinMessages.h"
#include "platform/gdi/PlatformGdi.h"

#include <cstdint>
#include <vector>

namespace Veltrane::QOV::Platform {

/// A context for the window's client area (its current pixels read from the
/// display, white where they cannot be read). Null for an unknown window or
/// no display. A null window gives the screen's context: a memory context
/// that needs no display (compatible contexts and DIB sections are made
/// from it); ReleaseDC(null, it) deletes it.
QOV_API HDC GetDC(HWND hWnd);
/// Shows the context's surface in the window and deletes the context; 1 on
/// success, 0 for a context that GetDC did not give for this window (the
/// screen's context: deleted only).
QOV_API int ReleaseDC(HWND hWnd, HDC hdc);

/// Pixels read from a window.
struct tagXWindowPixels {
    RECT rect{0, 0, 0, 0};     ///< the rectangle read, client coordinates (the request clipped to the client area)
    std::vector<uint8_t> bgra; ///< its rows top-down, 4 bytes a pixel (blue, green, red, alpha 255)
};

/// Reads what the display shows in `rect` of the window's client area
/// (what a GL context swapped into it before the call included), clipped to
/// the client area; an empty intersection gives an empty result. Where other
/// windows overlap it, their pixels are read. Nothing is written to the
/// window. False for a window that is not mapped (hidden, or under a hidden
/// parent), an unknown window or no display. Any thread.
[[nodiscard]] QOV_API bool ReadWindowPixels(HWND hWnd, const RECT& rect, tagXWindowPixels& out);
/// The same for a rectangle of the screen (screen coordinates, clipped to
/// the screen): what every window shows there. False without a display.
[[nodiscard]] QOV_API bool ReadScreenPixels(const RECT& rect, tagXWindowPixels& out);

}  // namespace Veltrane::QOV::Platform
