/*
 * Injects mouse and keyboard input along two paths that share the UI connection. The Send
 * functions drive the XTEST extension, so the server treats their input as coming from a device
 * and routes it by pointer position and focus. The Post functions fill an event by hand and send
 * it to one live window of ours, without needing XTEST. Both flush after queuing, and a true
 * result means the request was handed to Xlib, not that a window handled it.
 */
#include "platform/PlatformInput.h"

#include "platform/PlatformWindow.h"
#include "platform/PlatformX11.h"

#include <X11/extensions/XTest.h>
#include <time.h>

namespace Veltrane::QOV::Platform {
namespace {

using X11::tagXConnection;

// Core X names only buttons 1 to 5; 8 and 9 are the customary numbers of the side buttons, since 6
// and 7 usually mean horizontal scrolling. A value outside the enumeration gives 0, which callers
// refuse.
unsigned XButtonNumber(eXMouseButton b) {
    switch (b) {
    case eXMouseButton::Left: return Button1;
    case eXMouseButton::Middle: return Button2;
    case eXMouseButton::Right: return Button3;
    case eXMouseButton::WheelForward: return Button4;
    case eXMouseButton::WheelBackward: return Button5;
    case eXMouseButton::XButton1: return 8;
    case eXMouseButton::XButton2: return 9;
    }
    return 0;
}

bool IsWheel(eXMouseButton b) { return b == eXMouseButton::WheelForward || b == eXMouseButton::WheelBackward; }

const tagXConnection* InputConnection() {
    // Probed once, on the first call, and kept for the process: if no connection exists at that
    // moment, synthesis stays unavailable even if one appears later.
    static const bool s_bXTest = [] {
        const tagXConnection* c = X11::GetConnection();
        int nEvent = 0;
        int nError = 0;
        int nMajor = 0;
        int nMinor = 0;
        return c != nullptr && XTestQueryExtension(c->pUi, &nEvent, &nError, &nMajor, &nMinor);
    }();
    return s_bXTest ? X11::GetConnection() : nullptr;
}

// Returns 0 both for a virtual key without a keysym and for a keysym no key of the current layout
// produces; real X keycodes start at 8.
KeyCode KeycodeOf(Display* d, uint32_t vk) {
    const KeySym ks = X11::KeysymFromVirtualKey(vk);
    return ks == NoSymbol ? 0 : XKeysymToKeycode(d, ks);
}

// Bits other than these five are dropped: MK_LBUTTON with MK_SHIFT becomes Button1Mask |
// ShiftMask.
unsigned XState(uint32_t nKeyState) {
    unsigned state = 0;
    if (nKeyState & MK_LBUTTON)
        state |= Button1Mask;
    if (nKeyState & MK_MBUTTON)
        state |= Button2Mask;
    if (nKeyState & MK_RBUTTON)
        state |= Button3Mask;
    if (nKeyState & MK_SHIFT)
        state |= ShiftMask;
    if (nKeyState & MK_CONTROL)
        state |= ControlMask;
    return state;
}

// Sent events carry our clock in milliseconds, as server times are.
Time NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Cut to 32 bits because X times wrap there, after about 49.7 days: 4294968 s is 4294968000 ms
    // and yields 704.
    return static_cast<Time>(static_cast<uint32_t>(ts.tv_sec * 1000 + ts.tv_nsec / 1000000));
}

// The fields every pointer and key event shares; false when the window is not ours.
bool FillCommon(HWND hWnd, int32_t x, int32_t y, Window& w, int& xRoot, int& yRoot) {
    w = static_cast<Window>(NativeWindowId(hWnd));
    if (w == 0 || !X11::IsLiveWindow(w))
        return false;
    // ClientToScreen converts in place, so the root fields must hold the client position first.
    xRoot = x;
    yRoot = y;
    return ClientToScreen(hWnd, xRoot, yRoot);
}

bool Post(const tagXConnection& c, Window w, long nMask, XEvent& e) {
    // No propagation: only clients that selected nMask on this very window receive the event. The
    // status tells only whether Xlib could encode it.
    const Status ok = XSendEvent(c.pUi, w, False, nMask, &e);
    XFlush(c.pUi);
    return ok != 0;
}

}  // namespace

bool IsInputSynthesisAvailable() noexcept { return InputConnection() != nullptr; }

bool SendMouseMove(int32_t x, int32_t y) noexcept {
    const tagXConnection* c = InputConnection();
    if (c == nullptr)
        return false;
    // The last argument is a delay in milliseconds; CurrentTime is 0, so the event is not delayed.
    XTestFakeMotionEvent(c->pUi, c->nScreen, x, y, CurrentTime);
    XFlush(c->pUi);
    return true;
}

bool SendMouseButton(eXMouseButton button, bool bDown) noexcept {
    const tagXConnection* c = InputConnection();
    const unsigned nButton = XButtonNumber(button);
    if (c == nullptr || nButton == 0)
        return false;
    // X has no held wheel: a notch is a press and release together, sent on "down". "Up" sends
    // nothing and still succeeds.
    if (IsWheel(button)) {
        if (bDown) {
            XTestFakeButtonEvent(c->pUi, nButton, True, CurrentTime);
            XTestFakeButtonEvent(c->pUi, nButton, False, CurrentTime);
        }
    } else {
        XTestFakeButtonEvent(c->pUi, nButton, bDown ? True : False, CurrentTime);
    }
    XFlush(c->pUi);
    return true;
}

bool SendMouseWheel(int32_t nDelta) noexcept {
    if (InputConnection() == nullptr)
        return false;
    const eXMouseButton button = nDelta > 0 ? eXMouseButton::WheelForward : eXMouseButton::WheelBackward;
    // Whole notches only, the remainder is not carried over: with a WHEEL_DELTA of 120, -300 gives
    // two backward notches and 60 sends nothing.
    const int32_t nNotches = (nDelta < 0 ? -nDelta : nDelta) / WHEEL_DELTA;
    for (int32_t i = 0; i < nNotches; ++i)
        SendMouseButton(button, true);
    return true;
}

bool SendKey(uint32_t vk, bool bDown) noexcept {
    const tagXConnection* c = InputConnection();
    if (c == nullptr)
        return false;
    const KeyCode code = KeycodeOf(c->pUi, vk);
    if (code == 0)
        return false;
    // Only this key changes: modifiers need their own calls, and a key sent down stays held until
    // it is sent up.
    XTestFakeKeyEvent(c->pUi, code, bDown ? True : False, CurrentTime);
    XFlush(c->pUi);
    return true;
}

bool PostButtonEvent(HWND hWnd, eXMouseButton button, bool bDown, int32_t x, int32_t y,
                     uint32_t nKeyState) noexcept {
    const tagXConnection* c = X11::GetConnection();
    const unsigned nButton = XButtonNumber(button);
    if (c == nullptr || nButton == 0)
        return false;
    XEvent e{};
    Window w = 0;
    if (!FillCommon(hWnd, x, y, w, e.xbutton.x_root, e.xbutton.y_root))
        return false;
    e.xbutton.type = bDown ? ButtonPress : ButtonRelease;
    e.xbutton.display = c->pUi;
    e.xbutton.window = w;
    e.xbutton.root = c->root;
    e.xbutton.time = NowMs();
    e.xbutton.x = x;
    e.xbutton.y = y;
    // The caller's state goes out unchanged; the button being pressed or released is neither added
    // nor removed.
    e.xbutton.state = XState(nKeyState);
    e.xbutton.button = nButton;
    e.xbutton.same_screen = True;
    // The mask must match the event type, or clients listening for that type would not get it.
    return Post(*c, w, bDown ? ButtonPressMask : ButtonReleaseMask, e);
}

bool PostMotionEvent(HWND hWnd, int32_t x, int32_t y, uint32_t nKeyState) noexcept {
    const tagXConnection* c = X11::GetConnection();
    if (c == nullptr)
        return false;
    XEvent e{};
    Window w = 0;
    if (!FillCommon(hWnd, x, y, w, e.xmotion.x_root, e.xmotion.y_root))
        return false;
    e.xmotion.type = MotionNotify;
    e.xmotion.display = c->pUi;
    e.xmotion.window = w;
    e.xmotion.root = c->root;
    e.xmotion.time = NowMs();
    e.xmotion.x = x;
    e.xmotion.y = y;
    e.xmotion.state = XState(nKeyState);
    e.xmotion.same_screen = True;
    return Post(*c, w, PointerMotionMask, e);
}

bool PostKeyEvent(HWND hWnd, uint32_t vk, bool bDown, uint32_t nKeyState) noexcept {
    const tagXConnection* c = X11::GetConnection();
    if (c == nullptr)
        return false;
    const KeyCode code = KeycodeOf(c->pUi, vk);
    if (code == 0)
        return false;
    XEvent e{};
    Window w = 0;
    // A key has no position of its own, so it reports the client area's origin.
    if (!FillCommon(hWnd, 0, 0, w, e.xkey.x_root, e.xkey.y_root))
        return false;
    e.xkey.type = bDown ? KeyPress : KeyRelease;
    e.xkey.display = c->pUi;
    e.xkey.window = w;
    e.xkey.root = c->root;
    e.xkey.time = NowMs();
    // Mouse button bits are masked off; only Shift and Control accompany a key.
    e.xkey.state = XState(nKeyState & (MK_SHIFT | MK_CONTROL));
    e.xkey.keycode = code;
    e.xkey.same_screen = True;
    return Post(*c, w, bDown ? KeyPressMask : KeyReleaseMask, e);
}

// Asks as a window manager would, through WM_DELETE_WINDOW; nothing is destroyed here, the
// receiver of the message decides.
bool PostCloseRequest(HWND hWnd) noexcept {
    const tagXConnection* c = X11::GetConnection();
    const Window w = static_cast<Window>(NativeWindowId(hWnd));
    if (c == nullptr || w == 0 || !X11::IsLiveWindow(w))
        return false;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.display = c->pUi;
    e.xclient.window = w;
    e.xclient.message_type = c->atomWmProtocols;
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(c->atomWmDeleteWindow);
    e.xclient.data.l[1] = CurrentTime;
    // With an empty mask the server delivers to the client that created the window, whatever
    // events it selected.
    return Post(*c, w, NoEventMask, e);
}

}  // namespace Veltrane::QOV::Platform
