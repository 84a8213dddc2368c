#include "platform/PlatformWindow.h"

#include "platform/PlatformX11.h"

#include <X11/XKBlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Veltrane::QOV::Platform {
namespace {

using X11::tagXConnection;

constexpr long kEventMask = ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask |
                            PointerMotionMask | KeyPressMask | KeyReleaseMask | FocusChangeMask |
                            EnterWindowMask | LeaveWindowMask;
// Every pointer-button state bit X keeps (the wheel's too, while it is pressed).
constexpr unsigned kButtonMasks = Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask;
constexpr int32_t kMaxWindowSize = 32767;
constexpr int32_t kParkingSize = 1;  // the parking window's side, pixels (never shown)
// Another thread's Xlib call may read our events into the queue without the
// socket waking poll, so waits are cut into slices that look at the queue again.
constexpr int kPollSliceMs = 10;

// X mouse buttons: 4/5 the wheel, 6/7 its tilt, 8/9 the side buttons.
constexpr unsigned kWheelForward = 4;
constexpr unsigned kWheelBackward = 5;
constexpr unsigned kTiltLeft = 6;
constexpr unsigned kTiltRight = 7;
constexpr unsigned kSideBack = 8;
constexpr unsigned kSideForward = 9;

// Bits of a key message's lParam.
constexpr int kScanShift = 16;
constexpr uint64_t kExtendedBit = 1ull << 24;
constexpr uint64_t kAltDownBit = 1ull << 29;
constexpr uint64_t kPreviousDownBit = 1ull << 30;
constexpr uint64_t kReleasedBit = 1ull << 31;

struct tagWindow {
    Window parent = 0;  // 0: top-level
    std::vector<Window> children;
    std::shared_ptr<XWindowProc> pProc;
    int32_t x = 0, y = 0, nWidth = 0, nHeight = 0;  // as last requested or confirmed
    int32_t nReportedX = 0, nReportedY = 0, nReportedWidth = 0, nReportedHeight = 0;
    unsigned long nConfigureSerial = 0;  // request number of our last move/resize
    bool bShown = false;
    bool bDestroying = false;
    bool bDoubleClicks = true;
    bool bPaint = false;
    bool bErase = false;
    bool bLeftInDrag = false;  // the pointer left it during its drag: WM_MOUSELEAVE waits for the release
};

// How a queued message came: Win32 sends the window-system notices (size,
// move, focus, destruction, close) and posts input and PostMessage. Only
// posted and input messages (and WM_PAINT) pass the thread's message filters;
// only input changes the modifier-key state.
enum class eQueued : uint8_t { Sent, Posted, Input };

struct tagQueued {
    MSG msg;
    eQueued kind = eQueued::Sent;
    uint32_t nModifiers = 0;  // MODIFIER_ bits once this input message has been taken
};

// Windows, the message queue and the focus. Never held while calling Xlib: the
// error handler runs inside Xlib, and Xlib waits for other threads' calls.
std::mutex s_stateMutex;
std::unordered_map<Window, tagWindow> s_windows;
std::deque<tagQueued> s_queue;
Window s_focus = 0;
Window s_lostFocus = 0;
Window s_grab = 0;  // the window of the pointer's implicit grab (a button pressed in it), 0 when none

// MODIFIER_ bits as of the input message most recently taken from the queue.
std::atomic<uint32_t> s_modifiers{0};

// Reading and translating X events, and the input state that needs.
std::mutex s_pumpMutex;
struct tagClick {
    Window window = 0;
    unsigned nButton = 0;
    Time time = 0;
    int x = 0;
    int y = 0;
    bool bArmed = false;
};
tagClick s_lastClick;
// The last WM_MOUSEMOVE made: Win32 makes none while the pointer stays where it was.
struct tagLastMove {
    Window window = 0;
    int x = 0;
    int y = 0;
    unsigned state = 0;
};
tagLastMove s_lastMove;

// True when a move to this place was just made (s_pumpMutex held); else remembers it.
bool RepeatsLastMove(Window w, int x, int y, unsigned state) {
    const tagLastMove move{w, x, y, state};
    if (s_lastMove.window == w && s_lastMove.x == x && s_lastMove.y == y && s_lastMove.state == state)
        return true;
    s_lastMove = move;
    return false;
}

std::unordered_set<unsigned> s_keysDown;
uint32_t s_nSideButtons = 0;  // MK_XBUTTON1/2 held; X keeps no state bits for them

HWND ToHandle(Window w) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(w)); }
Window ToXid(HWND h) { return static_cast<Window>(reinterpret_cast<uintptr_t>(h)); }

int WakeFd() {
    static const int s_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return s_fd;
}

void Wake() {
    const uint64_t one = 1;
    if (WakeFd() >= 0 && write(WakeFd(), &one, sizeof one) < 0) {
        // A full counter already wakes the pump.
    }
}

void DrainWake() {
    uint64_t value = 0;
    if (WakeFd() >= 0 && read(WakeFd(), &value, sizeof value) < 0) {
        // Nothing was pending.
    }
}

MSG MakeMsg(Window w, UINT nMessage, WPARAM wParam, LPARAM lParam, Time time = 0, int xRoot = 0,
            int yRoot = 0) {
    MSG m;
    m.hwnd = ToHandle(w);
    m.message = nMessage;
    m.wParam = wParam;
    m.lParam = lParam;
    m.time = static_cast<uint32_t>(time);
    m.pt.x = xRoot;
    m.pt.y = yRoot;
    return m;
}

// With s_stateMutex held: the window record, or null.
tagWindow* FindKnown(Window w) {
    auto it = s_windows.find(w);
    return it == s_windows.end() ? nullptr : &it->second;
}

// With s_stateMutex held: a window that takes new requests and messages.
tagWindow* FindLive(Window w) {
    tagWindow* p = FindKnown(w);
    if (p == nullptr || p->bDestroying || X11::IsReportedBad(w))
        return nullptr;
    return p;
}

// With s_stateMutex held: the window and its ancestors are shown.
bool IsShownChain(Window w) {
    for (Window cur = w; cur != 0;) {
        const tagWindow* p = FindKnown(cur);
        if (p == nullptr || !p->bShown)
            return false;
        cur = p->parent;
    }
    return true;
}

// With s_stateMutex held.
void RemoveRecord(Window w) {
    tagWindow* p = FindKnown(w);
    if (p == nullptr)
        return;
    if (tagWindow* pParent = FindKnown(p->parent)) {
        auto& siblings = pParent->children;
        std::erase(siblings, w);
    }
    const HWND h = ToHandle(w);
    std::erase_if(s_queue, [h](const tagQueued& q) { return q.msg.hwnd == h; });
    if (s_focus == w)
        s_focus = 0;
    if (s_grab == w)
        s_grab = 0;
    if (s_lostFocus == w)
        s_lostFocus = 0;
    s_windows.erase(w);
    X11::ForgetBad(w);
    X11::DropGLSurface(w);
}

// With s_stateMutex held.
void PushSent(const MSG& m) { s_queue.push_back({m, eQueued::Sent, 0}); }

// An input message; nModifiers is the modifier state once it is taken.
void EnqueueInput(const MSG& m, uint32_t nModifiers) {
    std::lock_guard lock(s_stateMutex);
    s_queue.push_back({m, eQueued::Input, nModifiers});
}

uint32_t ModifiersFromState(unsigned state) {
    uint32_t f = 0;
    if (state & ShiftMask)
        f |= MODIFIER_SHIFT;
    if (state & ControlMask)
        f |= MODIFIER_CONTROL;
    if (state & Mod1Mask)
        f |= MODIFIER_ALT;
    return f;
}

// Calls the window's procedure without holding any lock. A window being
// destroyed takes only its two destroy messages; the last one removes it.
LRESULT Deliver(MSG& m) {
    const Window w = ToXid(m.hwnd);
    std::shared_ptr<XWindowProc> pProc;
    {
        std::lock_guard lock(s_stateMutex);
        const tagWindow* p = FindKnown(w);
        if (p == nullptr)
            return 0;
        if (p->bDestroying && m.message != WM_DESTROY && m.message != WM_NCDESTROY)
            return 0;
        pProc = p->pProc;
    }
    const LRESULT r = (pProc && *pProc) ? (*pProc)(m) : 0;
    if (m.message == WM_NCDESTROY) {
        std::lock_guard lock(s_stateMutex);
        const tagWindow* p = FindKnown(w);
        if (p != nullptr && p->bDestroying)
            RemoveRecord(w);
    }
    return r;
}

// True while this thread dispatches a message that went through its filters.
thread_local bool t_bFilteredDispatch = false;

// Sets the thread's filtered-dispatch flag for a scope, and puts it back.
class XFilteredScope {
public:
    explicit XFilteredScope(bool bFiltered) : m_bSaved(t_bFilteredDispatch) { t_bFilteredDispatch = bFiltered; }
    ~XFilteredScope() { t_bFilteredDispatch = m_bSaved; }
    XFilteredScope(const XFilteredScope&) = delete;
    XFilteredScope& operator=(const XFilteredScope&) = delete;

private:
    bool m_bSaved;
};

LRESULT Send(Window w, UINT nMessage, WPARAM wParam, LPARAM lParam) {
    MSG m = MakeMsg(w, nMessage, wParam, lParam);
    // A sent message never went through the filters, even inside a filtered dispatch.
    XFilteredScope scope(false);
    return Deliver(m);
}

void MarkDestroying(Window w) {
    tagWindow* p = FindKnown(w);
    if (p == nullptr)
        return;
    p->bDestroying = true;
    for (Window c : p->children)
        MarkDestroying(c);
}

void SendDestroyMessages(Window w) {
    Send(w, WM_DESTROY, 0, 0);
    std::vector<Window> children;
    {
        std::lock_guard lock(s_stateMutex);
        if (const tagWindow* p = FindKnown(w))
            children = p->children;
    }
    for (Window c : children)
        SendDestroyMessages(c);
    Send(w, WM_NCDESTROY, 0, 0);
}

bool ValidSize(int32_t w, int32_t h) { return w >= 1 && h >= 1 && w <= kMaxWindowSize && h <= kMaxWindowSize; }

// --- Translation of X events (s_pumpMutex held) ------------------------------

uint32_t KeyStateFlags(unsigned state) {
    uint32_t f = s_nSideButtons;
    if (state & Button1Mask)
        f |= MK_LBUTTON;
    if (state & Button2Mask)
        f |= MK_MBUTTON;
    if (state & Button3Mask)
        f |= MK_RBUTTON;
    if (state & ShiftMask)
        f |= MK_SHIFT;
    if (state & ControlMask)
        f |= MK_CONTROL;
    return f;
}

struct tagButtonMessages {
    uint32_t nFlag;
    UINT nDown, nUp, nDouble;
    uint16_t nSide;  // XBUTTON1/2 for the side buttons, else 0
};

bool ButtonMessages(unsigned nButton, tagButtonMessages& out) {
    switch (nButton) {
    case Button1: out = {MK_LBUTTON, WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, 0}; return true;
    case Button2: out = {MK_MBUTTON, WM_MBUTTONDOWN, WM_MBUTTONUP, WM_MBUTTONDBLCLK, 0}; return true;
    case Button3: out = {MK_RBUTTON, WM_RBUTTONDOWN, WM_RBUTTONUP, WM_RBUTTONDBLCLK, 0}; return true;
    case kSideBack: out = {MK_XBUTTON1, WM_XBUTTONDOWN, WM_XBUTTONUP, WM_XBUTTONDBLCLK, XBUTTON1}; return true;
    case kSideForward: out = {MK_XBUTTON2, WM_XBUTTONDOWN, WM_XBUTTONUP, WM_XBUTTONDBLCLK, XBUTTON2}; return true;
    default: return false;
    }
}

bool LiveWithDoubleClicks(Window w, bool& bDoubleClicks) {
    std::lock_guard lock(s_stateMutex);
    const tagWindow* p = FindLive(w);
    if (p == nullptr)
        return false;
    bDoubleClicks = p->bDoubleClicks;
    return true;
}

bool IsDoubleClick(const XButtonEvent& e) {
    const tagClick& c = s_lastClick;
    return c.bArmed && c.window == e.window && c.nButton == e.button && e.time >= c.time &&
           e.time - c.time <= DOUBLE_CLICK_TIME_MS && std::abs(e.x_root - c.x) <= DOUBLE_CLICK_BOX / 2 &&
           std::abs(e.y_root - c.y) <= DOUBLE_CLICK_BOX / 2;
}

void TranslateButtonPress(const XButtonEvent& e) {
    bool bDoubleClicks = false;
    if (!LiveWithDoubleClicks(e.window, bDoubleClicks))
        return;
    const uint32_t state = KeyStateFlags(e.state);
    if (e.button >= kWheelForward && e.button <= kTiltRight) {
        const bool bTilt = e.button >= kTiltLeft;
        const bool bPositive = e.button == kWheelForward || e.button == kTiltRight;
        const int16_t delta = static_cast<int16_t>(bPositive ? WHEEL_DELTA : -WHEEL_DELTA);
        // Wheel messages carry screen coordinates, as on Win32.
        EnqueueInput(MakeMsg(e.window, bTilt ? WM_MOUSEHWHEEL : WM_MOUSEWHEEL,
                             MAKEWPARAM(static_cast<uint16_t>(state), static_cast<uint16_t>(delta)),
                             MAKEPOINTLPARAM(e.x_root, e.y_root), e.time, e.x_root, e.y_root),
                     ModifiersFromState(e.state));
        return;
    }
    tagButtonMessages b{};
    if (!ButtonMessages(e.button, b))
        return;
    if ((e.state & kButtonMasks) == 0 && s_nSideButtons == 0) {
        // The first button down: the display now grabs the pointer for this window.
        std::lock_guard lock(s_stateMutex);
        s_grab = e.window;
    }
    if (b.nSide != 0)
        s_nSideButtons |= b.nFlag;
    const uint32_t flags = state | b.nFlag;
    const bool bDouble = bDoubleClicks && IsDoubleClick(e);
    if (bDouble)
        s_lastClick.bArmed = false;  // a third press starts over
    else
        s_lastClick = {e.window, e.button, e.time, e.x_root, e.y_root, true};
    const WPARAM wParam = b.nSide != 0 ? MAKEWPARAM(static_cast<uint16_t>(flags), b.nSide) : flags;
    EnqueueInput(MakeMsg(e.window, bDouble ? b.nDouble : b.nDown, wParam, MAKEPOINTLPARAM(e.x, e.y), e.time,
                         e.x_root, e.y_root),
                 ModifiersFromState(e.state));
}

void TranslateButtonRelease(const XButtonEvent& e) {
    tagButtonMessages b{};
    bool bDoubleClicks = false;
    if (!ButtonMessages(e.button, b) || !LiveWithDoubleClicks(e.window, bDoubleClicks))
        return;
    if (b.nSide != 0)
        s_nSideButtons &= ~b.nFlag;
    const uint32_t flags = KeyStateFlags(e.state) & ~b.nFlag;
    const WPARAM wParam = b.nSide != 0 ? MAKEWPARAM(static_cast<uint16_t>(flags), b.nSide) : flags;
    const uint32_t nModifiers = ModifiersFromState(e.state);
    std::lock_guard lock(s_stateMutex);
    s_queue.push_back({MakeMsg(e.window, b.nUp, wParam, MAKEPOINTLPARAM(e.x, e.y), e.time, e.x_root, e.y_root),
                       eQueued::Input, nModifiers});
    if ((flags & (MK_LBUTTON | MK_MBUTTON | MK_RBUTTON | MK_XBUTTON1 | MK_XBUTTON2)) != 0)
        return;  // the drag goes on
    // The last button is up: the grab ends, and a window the pointer left
    // meanwhile is left now, as Win32 reports it under capture.
    const Window grab = s_grab;
    s_grab = 0;
    if (tagWindow* p = FindKnown(grab); p != nullptr && p->bLeftInDrag) {
        p->bLeftInDrag = false;
        if (FindLive(grab) != nullptr)
            s_queue.push_back({MakeMsg(grab, WM_MOUSELEAVE, 0, 0, e.time, e.x_root, e.y_root), eQueued::Input,
                               nModifiers});
    }
}

void TranslateMotion(Display* d, XEvent& e) {
    // Like Win32, report only the latest position of a run of moves.
    while (XEventsQueued(d, QueuedAlready) > 0) {
        XEvent next;
        XPeekEvent(d, &next);
        if (next.type != MotionNotify || next.xmotion.window != e.xmotion.window ||
            next.xmotion.state != e.xmotion.state)
            break;
        XNextEvent(d, &e);
    }
    const XMotionEvent& m = e.xmotion;
    {
        std::lock_guard lock(s_stateMutex);
        if (FindLive(m.window) == nullptr)
            return;
    }
    if (RepeatsLastMove(m.window, m.x, m.y, m.state))
        return;  // the crossing into the window made this move already
    EnqueueInput(MakeMsg(m.window, WM_MOUSEMOVE, KeyStateFlags(m.state), MAKEPOINTLPARAM(m.x, m.y), m.time,
                         m.x_root, m.y_root),
                 ModifiersFromState(m.state));
}

// Entering and leaving. X reports every window the pointer passes; Win32 a
// leave when the pointer leaves the client area (into a child, too) and a
// move when it comes into one. Crossings of grabs move no pointer, and the
// virtual ones only pass an ancestor of the window the pointer is in.
void TranslateCrossing(const XCrossingEvent& e) {
    if (e.mode != NotifyNormal || e.detail == NotifyVirtual || e.detail == NotifyNonlinearVirtual)
        return;
    const uint32_t nModifiers = ModifiersFromState(e.state);
    if (e.type == LeaveNotify) {
        std::lock_guard lock(s_stateMutex);
        tagWindow* p = FindLive(e.window);
        if (p == nullptr)
            return;
        if (e.window == s_grab) {
            p->bLeftInDrag = true;  // told at the release, unless the pointer comes back first
            return;
        }
        if (s_lastMove.window == e.window)
            s_lastMove = tagLastMove{};
        s_queue.push_back({MakeMsg(e.window, WM_MOUSELEAVE, 0, 0, e.time, e.x_root, e.y_root), eQueued::Input,
                           nModifiers});
        return;
    }
    {
        std::lock_guard lock(s_stateMutex);
        tagWindow* p = FindLive(e.window);
        if (p == nullptr)
            return;
        if (p->bLeftInDrag) {
            p->bLeftInDrag = false;  // back before the release: for Win32 it never left
            return;
        }
    }
    // A window that appears under the pointer gets no motion from X; Win32
    // gives it a move. The motion that brought the pointer, if any, then repeats it.
    if (RepeatsLastMove(e.window, e.x, e.y, e.state))
        return;
    EnqueueInput(MakeMsg(e.window, WM_MOUSEMOVE, KeyStateFlags(e.state), MAKEPOINTLPARAM(e.x, e.y), e.time,
                         e.x_root, e.y_root),
                 nModifiers);
}

uint32_t CodePointFromKeysym(KeySym ks) {
    constexpr KeySym kUnicodeKeysyms = 0x01000000;
    if ((ks >= 0x20 && ks <= 0x7E) || (ks >= 0xA0 && ks <= 0xFF))
        return static_cast<uint32_t>(ks);
    if ((ks & 0xFF000000) == kUnicodeKeysyms)
        return static_cast<uint32_t>(ks & 0x00FFFFFF);
    return 0;
}

void EnqueueChar(Window w, UINT nMessage, uint32_t cp, LPARAM lParam, const XKeyEvent& e, uint32_t nModifiers) {
    constexpr uint32_t kBmpEnd = 0x10000;
    if (cp < kBmpEnd) {
        EnqueueInput(MakeMsg(w, nMessage, cp, lParam, e.time, e.x_root, e.y_root), nModifiers);
        return;
    }
    // Beyond the basic plane Win32 delivers the two UTF-16 surrogates.
    const uint32_t v = cp - kBmpEnd;
    EnqueueInput(MakeMsg(w, nMessage, 0xD800 + (v >> 10), lParam, e.time, e.x_root, e.y_root), nModifiers);
    EnqueueInput(MakeMsg(w, nMessage, 0xDC00 + (v & 0x3FF), lParam, e.time, e.x_root, e.y_root), nModifiers);
}

// The modifier bit a virtual key is, 0 for other keys.
uint32_t ModifierOfKey(uint32_t vk) {
    switch (vk) {
    case VK_SHIFT: return MODIFIER_SHIFT;
    case VK_CONTROL: return MODIFIER_CONTROL;
    case VK_MENU: return MODIFIER_ALT;
    default: return 0;
    }
}

// The modifiers once a key event is taken: X reports the state before the
// event, Win32's key state includes the event. A modifier released while
// its twin (the other Shift, ...) is still held stays down.
uint32_t ModifiersAfterKey(Display* d, const XKeyEvent& e, uint32_t vk, bool bPress) {
    uint32_t f = ModifiersFromState(e.state);
    const uint32_t own = ModifierOfKey(vk);
    if (own == 0)
        return f;
    if (bPress)
        return f | own;
    f &= ~own;
    for (unsigned code : s_keysDown) {
        const KeySym ks = XkbKeycodeToKeysym(d, static_cast<KeyCode>(code), 0, 0);
        if (code != e.keycode && ModifierOfKey(X11::VirtualKeyFromKeysyms(ks, ks)) == own)
            f |= own;
    }
    return f;
}

void TranslateKey(Display* d, XKeyEvent& e, bool bPress) {
    Window target = e.window;
    {
        // Win32 sends keys to the focus window, X also to a child under the pointer.
        std::lock_guard lock(s_stateMutex);
        if (s_focus != 0 && FindLive(s_focus) != nullptr)
            target = s_focus;
        if (FindLive(target) == nullptr)
            return;
    }
    if (!bPress && XEventsQueued(d, QueuedAfterReading) > 0) {
        // Without detectable auto-repeat a held key gives release/press pairs with one time stamp.
        XEvent next;
        XPeekEvent(d, &next);
        if (next.type == KeyPress && next.xkey.keycode == e.keycode && next.xkey.time == e.time)
            return;
    }
    const KeySym base = XkbKeycodeToKeysym(d, static_cast<KeyCode>(e.keycode), 0, 0);
    char text[16] = {};
    KeySym shifted = NoSymbol;
    const int nText = XLookupString(&e, text, sizeof text, &shifted, nullptr);
    const uint32_t vk = X11::VirtualKeyFromKeysyms(base, shifted);
    uint32_t nScan = 0;
    bool bExtended = false;
    X11::ScanCodeFromKeycode(e.keycode, nScan, bExtended);

    const bool bAlt = (e.state & Mod1Mask) != 0 || vk == VK_MENU;
    const bool bCtrl = (e.state & ControlMask) != 0;
    const bool bSys = (bAlt || vk == VK_F10) && !bCtrl;
    uint64_t lp = 1u | (static_cast<uint64_t>(nScan & 0xFF) << kScanShift);
    if (bExtended)
        lp |= kExtendedBit;
    if (bAlt && !bCtrl)
        lp |= kAltDownBit;

    const uint32_t nModifiers = ModifiersAfterKey(d, e, vk, bPress);
    if (!bPress) {
        s_keysDown.erase(e.keycode);
        lp |= kPreviousDownBit | kReleasedBit;
        if (vk != 0)
            EnqueueInput(MakeMsg(target, bSys ? WM_SYSKEYUP : WM_KEYUP, vk, static_cast<LPARAM>(lp), e.time,
                                 e.x_root, e.y_root),
                         nModifiers);
        return;
    }
    if (!s_keysDown.insert(e.keycode).second)
        lp |= kPreviousDownBit;
    if (vk != 0)
        EnqueueInput(MakeMsg(target, bSys ? WM_SYSKEYDOWN : WM_KEYDOWN, vk, static_cast<LPARAM>(lp), e.time,
                             e.x_root, e.y_root),
                     nModifiers);
    if (vk == VK_DELETE)
        return;  // Win32 gives Delete no character
    const UINT nChar = bSys ? WM_SYSCHAR : WM_CHAR;
    if (nText > 0) {
        // Latin-1 text, control characters included (Ctrl+A gives 1, as on Win32).
        for (int i = 0; i < nText; ++i)
            EnqueueChar(target, nChar, static_cast<unsigned char>(text[i]), static_cast<LPARAM>(lp), e, nModifiers);
    } else if (const uint32_t cp = CodePointFromKeysym(shifted); cp != 0) {
        EnqueueChar(target, nChar, cp, static_cast<LPARAM>(lp), e, nModifiers);
    }
}

bool IsOwnFocusChange(const XFocusChangeEvent& e) {
    if (e.mode == NotifyGrab || e.mode == NotifyUngrab)
        return false;
    // Virtual details mean the focus is in a descendant, not in this window.
    return e.detail != NotifyPointer && e.detail != NotifyVirtual && e.detail != NotifyNonlinearVirtual &&
           e.detail != NotifyPointerRoot && e.detail != NotifyDetailNone;
}

Bool FindFocusIn(Display*, XEvent* pEvent, XPointer pArg) {
    auto* pFound = reinterpret_cast<Window*>(pArg);
    if (*pFound == 0 && pEvent->type == FocusIn && IsOwnFocusChange(pEvent->xfocus))
        *pFound = pEvent->xfocus.window;
    return False;  // only looks; takes nothing from the queue
}

void TranslateFocus(Display* d, const XFocusChangeEvent& e) {
    if (!IsOwnFocusChange(e))
        return;
    Window gaining = 0;
    if (e.type == FocusOut) {
        XEvent dummy;
        XCheckIfEvent(d, &dummy, FindFocusIn, reinterpret_cast<XPointer>(&gaining));
        if (gaining == 0) {
            // The gaining window's FocusIn can still be in transit; a round trip
            // queues every event the server generated before it.
            XSync(d, False);
            XCheckIfEvent(d, &dummy, FindFocusIn, reinterpret_cast<XPointer>(&gaining));
        }
    }
    std::lock_guard lock(s_stateMutex);
    if (FindLive(e.window) == nullptr)
        return;
    if (e.type == FocusIn) {
        Window losing = s_focus != 0 ? s_focus : s_lostFocus;
        if (losing == e.window)
            losing = 0;
        s_focus = e.window;
        s_lostFocus = 0;
        PushSent(MakeMsg(e.window, WM_SETFOCUS, static_cast<WPARAM>(losing), 0));
    } else {
        if (s_focus == e.window)
            s_focus = 0;
        s_lostFocus = e.window;
        PushSent(MakeMsg(e.window, WM_KILLFOCUS, static_cast<WPARAM>(gaining), 0));
    }
}

void TranslateConfigure(const XConfigureEvent& e) {
    if (e.window != e.event)
        return;
    std::lock_guard lock(s_stateMutex);
    tagWindow* p = FindLive(e.window);
    // An event older than our last move/resize request describes a superseded geometry.
    if (p == nullptr || e.serial < p->nConfigureSerial)
        return;
    p->x = e.x;
    p->y = e.y;
    p->nWidth = e.width;
    p->nHeight = e.height;
    if (e.width != p->nReportedWidth || e.height != p->nReportedHeight) {
        p->nReportedWidth = e.width;
        p->nReportedHeight = e.height;
        PushSent(MakeMsg(e.window, WM_SIZE, SIZE_RESTORED,
                         MAKELPARAM(static_cast<uint16_t>(e.width), static_cast<uint16_t>(e.height))));
    }
    if (e.x != p->nReportedX || e.y != p->nReportedY) {
        p->nReportedX = e.x;
        p->nReportedY = e.y;
        PushSent(MakeMsg(e.window, WM_MOVE, 0, MAKEPOINTLPARAM(e.x, e.y)));
    }
}

void TranslateDestroy(const XDestroyWindowEvent& e) {
    std::lock_guard lock(s_stateMutex);
    tagWindow* p = FindKnown(e.window);
    if (p == nullptr || p->bDestroying)
        return;  // unknown, or destroyed through DestroyWindow
    p->bDestroying = true;
    PushSent(MakeMsg(e.window, WM_DESTROY, 0, 0));
    PushSent(MakeMsg(e.window, WM_NCDESTROY, 0, 0));
}

void Translate(const tagXConnection& c, XEvent& e) {
    switch (e.type) {
    case Expose: {
        std::lock_guard lock(s_stateMutex);
        if (tagWindow* p = FindLive(e.xexpose.window)) {
            p->bPaint = true;
            p->bErase = true;  // the window has no background of its own
        }
        break;
    }
    case ConfigureNotify: TranslateConfigure(e.xconfigure); break;
    case DestroyNotify: TranslateDestroy(e.xdestroywindow); break;
    case ButtonPress: TranslateButtonPress(e.xbutton); break;
    case ButtonRelease: TranslateButtonRelease(e.xbutton); break;
    case MotionNotify: TranslateMotion(c.pUi, e); break;
    case EnterNotify:
    case LeaveNotify: TranslateCrossing(e.xcrossing); break;
    case KeyPress: TranslateKey(c.pUi, e.xkey, true); break;
    case KeyRelease: TranslateKey(c.pUi, e.xkey, false); break;
    case FocusIn:
    case FocusOut: TranslateFocus(c.pUi, e.xfocus); break;
    case ClientMessage:
        if (e.xclient.message_type == c.atomWmProtocols &&
            static_cast<Atom>(e.xclient.data.l[0]) == c.atomWmDeleteWindow) {
            std::lock_guard lock(s_stateMutex);
            if (FindLive(e.xclient.window) != nullptr)
                PushSent(MakeMsg(e.xclient.window, WM_CLOSE, 0, 0));
        }
        break;
    case MappingNotify: XRefreshKeyboardMapping(&e.xmapping); break;
    default: break;
    }
}

void ReadEvents(const tagXConnection& c) {
    std::lock_guard pump(s_pumpMutex);
    while (XPending(c.pUi) > 0) {
        XEvent e;
        XNextEvent(c.pUi, &e);
        Translate(c, e);
    }
}

bool TakeQueued(MSG& out, bool& bFilterable) {
    std::lock_guard lock(s_stateMutex);
    if (s_queue.empty())
        return false;
    const tagQueued& q = s_queue.front();
    out = q.msg;
    bFilterable = q.kind != eQueued::Sent;
    if (q.kind == eQueued::Input)
        s_modifiers.store(q.nModifiers, std::memory_order_relaxed);
    s_queue.pop_front();
    return true;
}

// Paints come last, as on Win32, and only for visible windows. WM_PAINT is
// what Win32's GetMessage returns (the filters see it); WM_ERASEBKGND stands
// for what BeginPaint sends.
bool TakePaint(MSG& out, bool& bFilterable) {
    std::lock_guard lock(s_stateMutex);
    for (auto& [w, rec] : s_windows) {
        if (!rec.bPaint || rec.bDestroying || !IsShownChain(w))
            continue;
        if (rec.bErase) {
            rec.bErase = false;
            out = MakeMsg(w, WM_ERASEBKGND, static_cast<WPARAM>(w), 0);
            bFilterable = false;
        } else {
            rec.bPaint = false;
            out = MakeMsg(w, WM_PAINT, 0, 0);
            bFilterable = true;
        }
        return true;
    }
    return false;
}

// Geometry of a window we do not own; false when the display does not know it.
bool ForeignGeometry(Display* d, Window w, int32_t& nWidth, int32_t& nHeight) {
    Window root = 0;
    int x = 0;
    int y = 0;
    unsigned width = 0;
    unsigned height = 0;
    unsigned border = 0;
    unsigned depth = 0;
    if (!XGetGeometry(d, w, &root, &x, &y, &width, &height, &border, &depth))
        return false;
    nWidth = static_cast<int32_t>(width);
    nHeight = static_cast<int32_t>(height);
    return true;
}

// Known windows must be live; any other id is asked of the display.
bool UsableForQuery(Window w) {
    std::lock_guard lock(s_stateMutex);
    const tagWindow* p = FindKnown(w);
    return p == nullptr ? true : !X11::IsReportedBad(w);
}

bool TranslatePoint(HWND hWnd, bool bToScreen, int32_t& x, int32_t& y) {
    const tagXConnection* c = X11::GetConnection();
    const Window w = ToXid(hWnd);
    if (c == nullptr || w == 0 || !UsableForQuery(w))
        return false;
    Window child = 0;
    int ox = 0;
    int oy = 0;
    const Window from = bToScreen ? w : c->root;
    const Window to = bToScreen ? c->root : w;
    if (!XTranslateCoordinates(c->pUi, from, to, x, y, &ox, &oy, &child))
        return false;
    x = ox;
    y = oy;
    return true;
}

bool Configure(HWND hWnd, const int32_t* pPos, int32_t nWidth, int32_t nHeight) {
    const tagXConnection* c = X11::GetConnection();
    if (c == nullptr || !ValidSize(nWidth, nHeight))
        return false;
    const Window w = ToXid(hWnd);
    // The display lock makes the recorded request number the one of this request.
    XLockDisplay(c->pUi);
    {
        std::lock_guard lock(s_stateMutex);
        tagWindow* p = FindLive(w);
        if (p == nullptr) {
            XUnlockDisplay(c->pUi);
            return false;
        }
        if (pPos != nullptr) {
            p->x = pPos[0];
            p->y = pPos[1];
        }
        p->nWidth = nWidth;
        p->nHeight = nHeight;
        p->nConfigureSerial = NextRequest(c->pUi);
    }
    if (pPos != nullptr)
        XMoveResizeWindow(c->pUi, w, pPos[0], pPos[1], static_cast<unsigned>(nWidth), static_cast<unsigned>(nHeight));
    else
        XResizeWindow(c->pUi, w, static_cast<unsigned>(nWidth), static_cast<unsigned>(nHeight));
    XUnlockDisplay(c->pUi);
    XFlush(c->pUi);
    return true;
}

// A window manager's close button then asks (WM_CLOSE) instead of killing the client.
void SetCloseProtocol(const tagXConnection& c, Window w) {
    Atom protocols[] = {c.atomWmDeleteWindow};
    XSetWMProtocols(c.pUi, w, protocols, 1);
}

void SetTopLevelProperties(const tagXConnection& c, Window w, const tagXWindowCreate& create) {
    SetCloseProtocol(c, w);
    XSizeHints* pHints = XAllocSizeHints();
    if (pHints != nullptr) {
        // Ask a window manager to keep the position we were given.
        pHints->flags = USPosition | USSize;
        pHints->x = create.x;
        pHints->y = create.y;
        pHints->width = create.nWidth;
        pHints->height = create.nHeight;
    }
    Xutf8SetWMProperties(c.pUi, w, create.pszTitle, create.pszTitle, nullptr, 0, pHints, nullptr, nullptr);
    if (pHints != nullptr)
        XFree(pHints);
}

}  // namespace

namespace X11 {
bool IsLiveWindow(XID window) noexcept {
    std::lock_guard lock(s_stateMutex);
    return FindLive(window) != nullptr;
}
}  // namespace X11

uint64_t NativeWindowId(HWND hWnd) noexcept { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(hWnd)); }

HWND WindowFromNativeId(uint64_t nId) noexcept { return reinterpret_cast<HWND>(static_cast<uintptr_t>(nId)); }

HWND CreateWindow(const tagXWindowCreate& create, XWindowProc proc) {
    const tagXConnection* c = X11::GetConnection();
    if (c == nullptr || !ValidSize(create.nWidth, create.nHeight))
        return nullptr;
    const Window parent = ToXid(create.hParent);
    if (parent != 0) {
        std::lock_guard lock(s_stateMutex);
        if (FindLive(parent) == nullptr)
            return nullptr;
    }
    XSetWindowAttributes attrs{};
    attrs.colormap = c->colormap;
    attrs.background_pixmap = None;  // WM_ERASEBKGND and WM_PAINT draw everything
    attrs.border_pixel = 0;
    attrs.event_mask = kEventMask;
    const unsigned long mask = CWColormap | CWBackPixmap | CWBorderPixel | CWEventMask;

    XLockDisplay(c->pUi);
    const unsigned long nFirst = NextRequest(c->pUi);
    const Window w = XCreateWindow(c->pUi, parent != 0 ? parent : c->root, create.x, create.y,
                                   static_cast<unsigned>(create.nWidth), static_cast<unsigned>(create.nHeight), 0,
                                   c->nDepth, InputOutput, c->pUiVisual, mask, &attrs);
    if (w != 0 && parent == 0)
        SetTopLevelProperties(*c, w, create);
    XSync(c->pUi, False);
    const bool bFailed = w == 0 || X11::ErrorSince(c->pUi, nFirst, 0);
    XUnlockDisplay(c->pUi);
    if (bFailed) {
        if (w != 0) {
            XDestroyWindow(c->pUi, w);
            XFlush(c->pUi);
        }
        return nullptr;
    }
    // Late errors about a destroyed window may have marked an id the display now reuses.
    X11::ForgetBad(w);
    {
        std::lock_guard lock(s_stateMutex);
        tagWindow& rec = s_windows[w];
        rec.parent = parent;
        rec.pProc = std::make_shared<XWindowProc>(std::move(proc));
        rec.x = rec.nReportedX = create.x;
        rec.y = rec.nReportedY = create.y;
        rec.nWidth = rec.nReportedWidth = create.nWidth;
        rec.nHeight = rec.nReportedHeight = create.nHeight;
        rec.bDoubleClicks = create.bDoubleClicks;
        if (tagWindow* pParent = FindKnown(parent))
            pParent->children.push_back(w);
    }
    const HWND h = ToHandle(w);
    if (Send(w, WM_CREATE, 0, 0) == -1) {
        DestroyWindow(h);
        return nullptr;
    }
    Send(w, WM_SIZE, SIZE_RESTORED,
         MAKELPARAM(static_cast<uint16_t>(create.nWidth), static_cast<uint16_t>(create.nHeight)));
    Send(w, WM_MOVE, 0, MAKEPOINTLPARAM(create.x, create.y));
    if (create.bVisible)
        ShowWindow(h, true);
    return h;
}

bool DestroyWindow(HWND hWnd) {
    const tagXConnection* c = X11::GetConnection();
    const Window w = ToXid(hWnd);
    if (c == nullptr || w == 0)
        return false;
    {
        std::lock_guard lock(s_stateMutex);
        const tagWindow* p = FindKnown(w);
        if (p == nullptr || p->bDestroying)
            return false;
        MarkDestroying(w);
    }
    SendDestroyMessages(w);
    {
        // A procedure that ignored WM_NCDESTROY's removal (none can) leaves no record behind.
        std::lock_guard lock(s_stateMutex);
        RemoveRecord(w);
    }
    XDestroyWindow(c->pUi, w);
    XFlush(c->pUi);
    return true;
}

bool SetWindowProc(HWND hWnd, XWindowProc proc) {
    std::lock_guard lock(s_stateMutex);
    tagWindow* p = FindKnown(ToXid(hWnd));
    if (p == nullptr || p->bDestroying)
        return false;
    p->pProc = std::make_shared<XWindowProc>(std::move(proc));
    return true;
}

bool IsWindow(HWND hWnd) noexcept {
    const tagXConnection* c = X11::GetConnection();
    const Window w = ToXid(hWnd);
    if (c == nullptr || w == 0)
        return false;
    {
        std::lock_guard lock(s_stateMutex);
        if (const tagWindow* p = FindKnown(w))
            return !p->bDestroying && !X11::IsReportedBad(w);
    }
    XWindowAttributes attrs;
    return XGetWindowAttributes(c->pUi, w, &attrs) != 0;
}

bool SetWindowTitle(HWND hWnd, const char* pszTitle) {
    const tagXConnection* c = X11::GetConnection();
    const Window w = ToXid(hWnd);
    if (c == nullptr || !X11::IsLiveWindow(w))
        return false;
    Xutf8SetWMProperties(c->pUi, w, pszTitle != nullptr ? pszTitle : "", pszTitle != nullptr ? pszTitle : "",
                         nullptr, 0, nullptr, nullptr, nullptr);
    XFlush(c->pUi);
    return true;
}

bool ShowWindow(HWND hWnd, bool bShow) {
    const tagXConnection* c = X11::GetConnection();
    const Window w = ToXid(hWnd);
    if (c == nullptr)
        return false;
    bool bChanged = false;
    {
        std::lock_guard lock(s_stateMutex);
        tagWindow* p = FindLive(w);
        if (p == nullptr)
            return false;
        bChanged = p->bShown != bShow;
        p->bShown = bShow;
    }
    if (bChanged)
        Send(w, WM_SHOWWINDOW, bShow ? 1 : 0, 0);
    if (bShow)
        XMapRaised(c->pUi, w);
    else
        XUnmapWindow(c->pUi, w);
    XFlush(c->pUi);
    return true;
}

bool IsWindowVisible(HWND hWnd) noexcept {
    const tagXConnection* c = X11::GetConnection();
    const Window w = ToXid(hWnd);
    if (c == nullptr || w == 0)
        return false;
    {
        std::lock_guard lock(s_stateMutex);
        if (const tagWindow* p = FindKnown(w))
            return !p->bDestroying && !X11::IsReportedBad(w) && IsShownChain(w);
    }
    XWindowAttributes attrs;
    return XGetWindowAttributes(c->pUi, w, &attrs) != 0 && attrs.map_state == IsViewable;
}

bool MoveWindow(HWND hWnd, int32_t x, int32_t y, int32_t nWidth, int32_t nHeight) {
    const int32_t pos[2] = {x, y};
    return Configure(hWnd, pos, nWidth, nHeight);
}

bool SetClientSize(HWND hWnd, int32_t nWidth, int32_t nHeight) { return Configure(hWnd, nullptr, nWidth, nHeight); }

bool GetClientSize(HWND hWnd, int32_t& nWidth, int32_t& nHeight) noexcept {
    nWidth = 0;
    nHeight = 0;
    const tagXConnection* c = X11::GetConnection();
    const Window w = ToXid(hWnd);
    if (c == nullptr || w == 0)
        return false;
    {
        std::lock_guard lock(s_stateMutex);
        if (const tagWindow* p = FindKnown(w)) {
            if (X11::IsReportedBad(w))
                return false;
            nWidth = p->nWidth;
            nHeight = p->nHeight;
            return true;
        }
    }
    return ForeignGeometry(c->pUi, w, nWidth, nHeight);
}

bool ClientToScreen(HWND hWnd, int32_t& x, int32_t& y) noexcept { return TranslatePoint(hWnd, true, x, y); }

bool ScreenToClient(HWND hWnd, int32_t& x, int32_t& y) noexcept { return TranslatePoint(hWnd, false, x, y); }

bool SetParent(HWND hWnd, HWND hNewParent) {
    const tagXConnection* c = X11::GetConnection();
    const Window w = ToXid(hWnd);
    const Window np = ToXid(hNewParent);
    if (c == nullptr || w == 0)
        return false;
    int32_t x = 0;
    int32_t y = 0;
    bool bRefocus = false;
    {
        std::lock_guard lock(s_stateMutex);
        tagWindow* p = FindLive(w);
        if (p == nullptr || (np != 0 && FindLive(np) == nullptr))
            return false;
        for (Window a = np; a != 0;) {
            if (a == w)
                return false;  // under itself or one of its descendants
            const tagWindow* pa = FindKnown(a);
            a = pa != nullptr ? pa->parent : 0;
        }
        if (p->parent == np)
            return true;
        if (tagWindow* pOld = FindKnown(p->parent))
            std::erase(pOld->children, w);
        if (tagWindow* pNew = FindKnown(np))
            pNew->children.push_back(w);
        p->parent = np;
        x = p->x;
        y = p->y;
        // The display unmaps the window on the way: the focus falls back to
        // the old parent and is given back once the window is viewable again.
        bRefocus = s_focus == w && IsShownChain(w);
    }
    // The window keeps its id, so its record, queued messages and GL surface stay as they are.
    XReparentWindow(c->pUi, w, np != 0 ? np : c->root, x, y);
    if (np == 0)
        SetCloseProtocol(*c, w);
    if (bRefocus)
        XSetInputFocus(c->pUi, w, RevertToParent, CurrentTime);
    XFlush(c->pUi);
    return true;
}

HWND GetParkingWindow() {
    static std::mutex s_mutex;
    static HWND s_hParking = nullptr;
    std::lock_guard lock(s_mutex);
    if (s_hParking != nullptr && X11::IsLiveWindow(ToXid(s_hParking)))
        return s_hParking;
    tagXWindowCreate create;
    create.x = -kParkingSize;
    create.y = -kParkingSize;
    create.nWidth = kParkingSize;
    create.nHeight = kParkingSize;
    create.bVisible = false;
    s_hParking = CreateWindow(create, nullptr);
    return s_hParking;
}

HWND GetParent(HWND hWnd) noexcept {
    std::lock_guard lock(s_stateMutex);
    const tagWindow* p = FindKnown(ToXid(hWnd));
    return p == nullptr ? nullptr : ToHandle(p->parent);
}

bool SetFocus(HWND hWnd) {
    const tagXConnection* c = X11::GetConnection();
    const Window w = ToXid(hWnd);
    if (c == nullptr)
        return false;
    {
        // The display refuses the focus for a window that is not viewable.
        std::lock_guard lock(s_stateMutex);
        if (FindLive(w) == nullptr || !IsShownChain(w))
            return false;
    }
    XSetInputFocus(c->pUi, w, RevertToParent, CurrentTime);
    XFlush(c->pUi);
    return true;
}

HWND GetFocus() noexcept {
    std::lock_guard lock(s_stateMutex);
    return s_focus != 0 && FindLive(s_focus) != nullptr ? ToHandle(s_focus) : nullptr;
}

bool InvalidateWindow(HWND hWnd, bool bErase) {
    {
        std::lock_guard lock(s_stateMutex);
        tagWindow* p = FindLive(ToXid(hWnd));
        if (p == nullptr)
            return false;
        p->bPaint = true;
        p->bErase = p->bErase || bErase;
    }
    Wake();
    return true;
}

bool PostMessage(HWND hWnd, UINT nMessage, WPARAM wParam, LPARAM lParam) {
    {
        std::lock_guard lock(s_stateMutex);
        if (FindLive(ToXid(hWnd)) == nullptr)
            return false;
        s_queue.push_back({MakeMsg(ToXid(hWnd), nMessage, wParam, lParam), eQueued::Posted, 0});
    }
    Wake();
    return true;
}

LRESULT SendMessage(HWND hWnd, UINT nMessage, WPARAM wParam, LPARAM lParam) {
    return Send(ToXid(hWnd), nMessage, wParam, lParam);
}

namespace {

// GetMessage, also telling whether the message passes the thread's filters.
bool TakeMessage(MSG& msg, int32_t nTimeoutMs, bool& bFilterable) {
    const tagXConnection* c = X11::GetConnection();
    if (c == nullptr)
        return false;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (TakeQueued(msg, bFilterable))
            return true;
        ReadEvents(*c);
        if (TakeQueued(msg, bFilterable) || TakePaint(msg, bFilterable))
            return true;
        int nSlice = kPollSliceMs;
        if (nTimeoutMs >= 0) {
            const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - start).count();
            if (elapsed >= nTimeoutMs)
                return false;
            nSlice = static_cast<int>(std::min<int64_t>(nSlice, nTimeoutMs - elapsed));
        }
        pollfd fds[2] = {{ConnectionNumber(c->pUi), POLLIN, 0}, {WakeFd(), POLLIN, 0}};
        poll(fds, WakeFd() >= 0 ? 2 : 1, nSlice);
        DrainWake();
    }
}

// One message filter. Its entry stays alive in every snapshot that holds it;
// `removed` stops further runs, `running` lists the threads inside it.
struct tagFilter {
    uint64_t nId = 0;
    std::thread::id owner;
    XMessageFilter fn;
    bool bRemoved = false;
    std::vector<std::thread::id> running;
};
using XFilterPtr = std::shared_ptr<tagFilter>;

// Every thread's filters, in the order added. A leaf lock: no window-table
// lock and no Xlib call is taken under it, and no filter runs under it.
struct tagFilterTable {
    std::mutex mutex;
    std::condition_variable idle;
    std::vector<XFilterPtr> filters;
    uint64_t nLastId = 0;
};
tagFilterTable& Filters() {
    static tagFilterTable s_table;
    return s_table;
}

// Marks the calling thread as running a filter for the call's duration.
class XFilterRun {
public:
    explicit XFilterRun(tagFilter& f) : m_f(f) {}
    ~XFilterRun() {
        std::lock_guard lock(Filters().mutex);
        const auto it = std::find(m_f.running.begin(), m_f.running.end(), std::this_thread::get_id());
        if (it != m_f.running.end())
            m_f.running.erase(it);
        Filters().idle.notify_all();
    }
    XFilterRun(const XFilterRun&) = delete;
    XFilterRun& operator=(const XFilterRun&) = delete;

private:
    tagFilter& m_f;
};

// Runs the calling thread's filters on a snapshot taken now; true when one consumed the message.
bool RunFilters(MSG& msg) {
    std::vector<XFilterPtr> snapshot;
    const std::thread::id me = std::this_thread::get_id();
    {
        std::lock_guard lock(Filters().mutex);
        for (const XFilterPtr& p : Filters().filters)
            if (p->owner == me)
                snapshot.push_back(p);
    }
    for (const XFilterPtr& p : snapshot) {
        {
            std::lock_guard lock(Filters().mutex);
            if (p->bRemoved)
                continue;  // removed by an earlier filter of this message
            p->running.push_back(me);
        }
        XFilterRun run(*p);
        if (p->fn(msg))
            return true;
    }
    return false;
}

}  // namespace

bool GetMessage(MSG& msg, int32_t nTimeoutMs) {
    bool bFilterable = false;
    return TakeMessage(msg, nTimeoutMs, bFilterable);
}

LRESULT DispatchMessage(MSG& msg) { return Deliver(msg); }

int32_t PumpMessages(int32_t nTimeoutMs) {
    int32_t nCount = 0;
    MSG msg;
    bool bFilterable = false;
    if (!TakeMessage(msg, nTimeoutMs, bFilterable))
        return 0;
    do {
        ++nCount;
        if (bFilterable && RunFilters(msg))
            continue;  // consumed
        XFilteredScope scope(bFilterable);
        Deliver(msg);
    } while (TakeMessage(msg, 0, bFilterable));
    return nCount;
}

uint64_t AddMessageFilter(XMessageFilter filter) {
    if (!filter)
        return 0;
    auto p = std::make_shared<tagFilter>();
    p->owner = std::this_thread::get_id();
    p->fn = std::move(filter);
    std::lock_guard lock(Filters().mutex);
    p->nId = ++Filters().nLastId;
    Filters().filters.push_back(std::move(p));
    return Filters().nLastId;
}

bool RemoveMessageFilter(uint64_t nId) {
    tagFilterTable& table = Filters();
    std::unique_lock lock(table.mutex);
    const auto it = std::find_if(table.filters.begin(), table.filters.end(),
                                 [nId](const XFilterPtr& p) { return p->nId == nId; });
    if (it == table.filters.end())
        return false;
    const XFilterPtr p = *it;
    table.filters.erase(it);
    p->bRemoved = true;
    const std::thread::id me = std::this_thread::get_id();
    // A filter that removes itself goes on running on this thread; another thread's run is waited for.
    table.idle.wait(lock, [&] {
        return std::all_of(p->running.begin(), p->running.end(), [me](std::thread::id id) { return id == me; });
    });
    return true;
}

bool IsFilteredDispatch() noexcept { return t_bFilteredDispatch; }

uint32_t GetModifierKeys() noexcept { return s_modifiers.load(std::memory_order_relaxed); }

int32_t GetLogicalDpiX(HWND) noexcept {
    constexpr int32_t kDefaultDpi = 96;
    constexpr double kMmPerInch = 25.4;
    const tagXConnection* c = X11::GetConnection();
    if (c == nullptr)
        return kDefaultDpi;
    // The resource string is read from the connection's copy; no request is sent.
    if (const char* pResources = XResourceManagerString(c->pUi); pResources != nullptr) {
        XrmInitialize();
        if (XrmDatabase db = XrmGetStringDatabase(pResources); db != nullptr) {
            char* pType = nullptr;
            XrmValue value{};
            int32_t nDpi = 0;
            if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &pType, &value) && value.addr != nullptr)
                nDpi = static_cast<int32_t>(std::lround(std::atof(value.addr)));
            XrmDestroyDatabase(db);
            if (nDpi > 0)
                return nDpi;
        }
    }
    const int nMm = DisplayWidthMM(c->pUi, c->nScreen);
    if (nMm > 0)
        return static_cast<int32_t>(std::lround(DisplayWidth(c->pUi, c->nScreen) * kMmPerInch / nMm));
    return kDefaultDpi;
}

}  // namespace Veltrane::QOV::Platform
