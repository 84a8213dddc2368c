#pragma once
// Internal to platform/: the process's X display connections, the X error
// handler, the GLX framebuffer configuration every window is created with, and
// the key tables shared by the event pump and the synthetic input. Nothing
// outside platform/ includes this header.

#include <X11/Xlib.h>
#include <GL/glx.h>

#include <cstdint>
#include <string>

namespace Veltrane::QOV::Platform::X11 {

/// What the first successful connection found. Immutable once published.
struct tagXConnection {
    Display* pUi = nullptr;      ///< windows, events, input: read only by the pumping thread
    Display* pGl = nullptr;      ///< GLX contexts, make-current and swaps; null when GLX is unusable
    int nScreen = 0;
    Window root = 0;
    bool bGlx = false;           ///< a framebuffer configuration was chosen
    bool bStencil = false;       ///< it has 8 stencil bits (else the no-stencil fallback)
    GLXFBConfig config = nullptr;///< on pGl
    VisualID visualId = 0;       ///< the configuration's visual, used for every window
    Visual* pUiVisual = nullptr; ///< that visual on pUi
    int nDepth = 0;
    Colormap colormap = 0;       ///< on pUi, for pUiVisual
    Atom atomWmProtocols = 0;
    Atom atomWmDeleteWindow = 0;
    int nGlxErrorBase = 0;
};

/// Opens the connections once (XInitThreads first). Null when no display can be
/// opened; ConnectionError then says why. Thread-safe.
const tagXConnection* GetConnection() noexcept;
const std::string& ConnectionError() noexcept;

/// True when the X error handler saw an error for `resource` (or for any
/// resource when 0) on `pDisplay` with a request serial >= `nFirstSerial`.
bool ErrorSince(Display* pDisplay, unsigned long nFirstSerial, XID resource) noexcept;

/// True when an error named `resource` as a bad window or drawable.
bool IsReportedBad(XID resource) noexcept;
/// Forgets `resource` in that set (its window record is gone; the id may be reused).
void ForgetBad(XID resource) noexcept;

/// The virtual-key code of a key event and its keysym with the event's modifiers
/// applied (for the keypad); 0 when the key has none.
uint32_t VirtualKeyFromKeysyms(KeySym base, KeySym shifted) noexcept;
/// A keysym that produces `vk` (the first in the table), NoSymbol when none.
KeySym KeysymFromVirtualKey(uint32_t vk) noexcept;
/// Scan code (set 1) and extended flag of an X key code.
void ScanCodeFromKeycode(unsigned nKeycode, uint32_t& nScan, bool& bExtended) noexcept;

/// True for a window made by CreateWindow that is neither destroyed nor reported
/// gone by the display (defined with the window table).
bool IsLiveWindow(XID window) noexcept;

/// Forgets the GL surface of a window whose record goes; its X resources are
/// freed by a later GL call once no thread draws into it. Calls no Xlib, so
/// the window table's lock may be held (defined with the GL contexts).
void DropGLSurface(XID window) noexcept;

}  // namespace Veltrane::QOV::Platform::X11
