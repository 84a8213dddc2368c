#pragma once
// Native windows and the message pump. Windows are X11 windows; the pump turns
// their events into message records with the Win32 numbers of
// platform/WinMessages.h and hands them to each window's procedure.
//
// Threads: any thread may create, show, move, reparent, invalidate and post;
// one thread (the user-interface thread) pumps, and window procedures run on
// it, except for the messages that CreateWindow, ShowWindow, DestroyWindow and
// SendMessage deliver at once on the calling thread (as Win32 sends them).
//
// The pointer: WM_MOUSELEAVE (no parameters) comes when the pointer leaves a
// window's client area, into a child of it too, without a TrackMouseEvent
// call; when it leaves during a drag (a button pressed in the window, which
// then gets every pointer message until the last button is up, as under
// Win32's capture), it comes after that button's WM_xBUTTONUP, and not at all
// when the pointer came back first. A window the pointer comes into gets a
// WM_MOUSEMOVE: the pointer's own motion, or one at the crossing point when
// the window appeared under a still pointer. Grabs of the display (menus,
// window-manager moves) give neither.

#include "platform/PlatformDefs.h"
#include "platform/WinMessages.h"

#include <cstdint>
#include <functional>

namespace Veltrane::QOV::Platform {

/// A window procedure. Its result counts for WM_CREATE (-1 refuses the window:
/// CreateWindow then destroys it and returns null) and is returned by
/// SendMessage and DispatchMessage; nothing else reads it.
using XWindowProc = std::function<LRESULT(MSG& msg)>;

/// How CreateWindow makes a window.
struct tagXWindowCreate {
    HWND hParent = nullptr;          ///< null: a top-level window; else a child of this window
    int32_t x = 0;                   ///< position in the parent's client area (the screen for top-level), pixels
    int32_t y = 0;
    int32_t nWidth = 100;            ///< client size in pixels, 1 .. 32767
    int32_t nHeight = 100;
    const char* pszTitle = nullptr;  ///< caption of a top-level window, UTF-8; null: none
    bool bVisible = true;            ///< shown at once (WM_SHOWWINDOW, then WM_PAINT when exposed)
    bool bDoubleClicks = true;       ///< deliver WM_xBUTTONDBLCLK (the CS_DBLCLKS class style)
};

/// The native window id behind a handle (an X window id), and back.
QOV_API uint64_t NativeWindowId(HWND hWnd) noexcept;
QOV_API HWND WindowFromNativeId(uint64_t nId) noexcept;
/// A window handle carried in wParam (WM_SETFOCUS, WM_KILLFOCUS), and back.
inline WPARAM WindowToWParam(HWND hWnd) noexcept { return static_cast<WPARAM>(NativeWindowId(hWnd)); }
inline HWND WindowFromWParam(WPARAM w) noexcept { return WindowFromNativeId(static_cast<uint64_t>(w)); }

/// Creates a window able to show OpenGL (its visual is the GL configuration's).
/// The procedure receives, before this returns: WM_CREATE (lParam 0), WM_SIZE
/// (SIZE_RESTORED, client size), WM_MOVE (position) and, when visible,
/// WM_SHOWWINDOW (1). Null on failure: no display, a size outside 1..32767, a
/// parent that is not a live window of ours, a refused WM_CREATE.
[[nodiscard]] QOV_API HWND CreateWindow(const tagXWindowCreate& create, XWindowProc proc);

/// Destroys the window and its children. Delivers at once WM_DESTROY to the
/// window, then to each child (recursively, each child followed by its
/// WM_NCDESTROY), then WM_NCDESTROY to the window; queued messages for them are
/// discarded. False for a window that is not a live window of ours. A window
/// destroyed by someone else (another client, a destroyed foreign parent) gets
/// WM_DESTROY and WM_NCDESTROY from the pump; calls on it fail from the moment
/// the window system reports it gone.
QOV_API bool DestroyWindow(HWND hWnd);

/// Replaces the window's procedure (null: messages are dropped). False for an unknown window.
QOV_API bool SetWindowProc(HWND hWnd, XWindowProc proc);

/// True while the window exists: ours until destroyed, or a foreign window the display knows.
QOV_API bool IsWindow(HWND hWnd) noexcept;

/// Sets the caption of a top-level window (UTF-8; null: none). False for an unknown or dead window.
QOV_API bool SetWindowTitle(HWND hWnd, const char* pszTitle);

/// Shows or hides the window; a change delivers WM_SHOWWINDOW (1 or 0) at once.
/// A shown top-level window is raised. False for an unknown or dead window.
QOV_API bool ShowWindow(HWND hWnd, bool bShow);

/// True when the window and all its ancestors are shown (Win32 IsWindowVisible).
QOV_API bool IsWindowVisible(HWND hWnd) noexcept;

/// Moves the window and sets its client size (1..32767). WM_SIZE and WM_MOVE follow
/// from the pump once the display has done it; GetClientSize gives the new size at once.
QOV_API bool MoveWindow(HWND hWnd, int32_t x, int32_t y, int32_t nWidth, int32_t nHeight);
/// Sets the client size only.
QOV_API bool SetClientSize(HWND hWnd, int32_t nWidth, int32_t nHeight);

/// Client size in pixels; false (outputs 0) for a dead or unknown window.
[[nodiscard]] QOV_API bool GetClientSize(HWND hWnd, int32_t& nWidth, int32_t& nHeight) noexcept;

/// Converts between the window's client coordinates and screen coordinates.
[[nodiscard]] QOV_API bool ClientToScreen(HWND hWnd, int32_t& x, int32_t& y) noexcept;
[[nodiscard]] QOV_API bool ScreenToClient(HWND hWnd, int32_t& x, int32_t& y) noexcept;

/// The parent of one of our child windows; null for a top-level or unknown window.
QOV_API HWND GetParent(HWND hWnd) noexcept;

/// Moves a window of ours under another window of ours (null: to the top
/// level, where a window manager's close button gives WM_CLOSE), at the same
/// position numbers, now in the new parent's client area. The window keeps
/// its handle, size, visibility, procedure, queued messages, children, and
/// the GL surface a context draws into (a context current on a render thread
/// goes on drawing and swapping into it). The focus stays with it. No
/// message is delivered. False for a window or new parent that is not a live
/// window of ours, or a new parent that is the window or lies below it.
/// Any thread.
QOV_API bool SetParent(HWND hWnd, HWND hNewParent);

/// A hidden top-level window of ours where child windows wait until they are
/// placed (a control made before its parent is known). Made on the first
/// call, and again after someone destroyed it; null without a display. Its
/// messages are dropped. Any thread.
QOV_API HWND GetParkingWindow();

/// Gives the keyboard focus to a shown window of ours. WM_KILLFOCUS (wParam: the
/// window gaining focus) and WM_SETFOCUS (wParam: the window losing it, or 0)
/// follow from the pump.
QOV_API bool SetFocus(HWND hWnd);
/// The window of ours that has the focus as the pump last saw it; null when none.
QOV_API HWND GetFocus() noexcept;

/// Marks the whole client area for repainting: the pump delivers WM_ERASEBKGND
/// (when bErase; wParam is the window id, standing for its device context) and
/// then one WM_PAINT, after the other queued messages, once the window is
/// visible. Several invalidations before the paint give one WM_PAINT. Any thread.
QOV_API bool InvalidateWindow(HWND hWnd, bool bErase = true);

/// Queues a message for the window (any thread) and wakes the pump.
/// False for an unknown or dead window.
QOV_API bool PostMessage(HWND hWnd, UINT nMessage, WPARAM wParam, LPARAM lParam);
/// Calls the window's procedure at once on the calling thread; 0 for an unknown window.
QOV_API LRESULT SendMessage(HWND hWnd, UINT nMessage, WPARAM wParam, LPARAM lParam);

/// Takes the next message: queued and posted ones first, then those of newly
/// arrived window-system events, then paints. Waits up to nTimeoutMs
/// milliseconds (negative: without limit) and returns false when none came.
[[nodiscard]] QOV_API bool GetMessage(MSG& msg, int32_t nTimeoutMs);
/// Hands a message to its window's procedure; its result, 0 for an unknown window.
QOV_API LRESULT DispatchMessage(MSG& msg);
/// Dispatches every message that arrives within nTimeoutMs (the first one may
/// be waited for that long, the rest are taken while ready), each posted,
/// input and WM_PAINT message first through the calling thread's message
/// filters. Returns the count taken, consumed ones included.
QOV_API int32_t PumpMessages(int32_t nTimeoutMs);

/// A message filter: runs in PumpMessages before the message is dispatched;
/// true consumes it (it is not dispatched, and later filters do not see it).
/// It may change the message it is given before passing it on.
using XMessageFilter = std::function<bool(MSG& msg)>;

/// Adds a filter to the calling thread's list, after those it has; only the
/// calling thread's PumpMessages runs it, on every posted message (PostMessage),
/// input message (mouse, keys, WM_MOUSELEAVE) and WM_PAINT it takes; never on
/// what SendMessage, CreateWindow, ShowWindow and DestroyWindow deliver, nor
/// on the notices of the display (WM_SIZE, WM_MOVE, WM_SETFOCUS, WM_KILLFOCUS,
/// WM_CLOSE, WM_DESTROY, WM_NCDESTROY, WM_ERASEBKGND). Each message sees the
/// filters the thread had when it was taken, in the order added: one added
/// meanwhile starts with the next message, one removed meanwhile is skipped.
/// Returns the filter's id (never 0; 0 for an empty callable).
QOV_API uint64_t AddMessageFilter(XMessageFilter filter);
/// Removes a filter of any thread. Once it returns the filter is not running
/// on another thread and never runs again (called inside the filter itself,
/// that run goes on). False for an unknown id. Any thread, also from inside a filter.
QOV_API bool RemoveMessageFilter(uint64_t nId);
/// True while the calling thread's PumpMessages dispatches a message that went
/// through its filters (a posted, input or paint message, filters or none),
/// also in what the window procedure calls; false inside SendMessage and the
/// messages CreateWindow, ShowWindow and DestroyWindow deliver, and outside a dispatch.
QOV_API bool IsFilteredDispatch() noexcept;

/// Modifier-key bits of GetModifierKeys: the values of Windows Forms' Keys.
inline constexpr uint32_t MODIFIER_SHIFT = 0x10000;
inline constexpr uint32_t MODIFIER_CONTROL = 0x20000;
inline constexpr uint32_t MODIFIER_ALT = 0x40000;

/// Shift, Control and Alt as of the input message most recently taken from
/// the queue (GetMessage, PumpMessages), its own effect included: after
/// WM_KEYDOWN of Shift, Shift is down; after its WM_KEYUP, up (unless the
/// other Shift key is held). Posted and sent messages change nothing. Any
/// thread reads the state the pumping thread last took.
QOV_API uint32_t GetModifierKeys() noexcept;

/// Double-click limits: the second press within this many milliseconds and
/// within half this box of the first (Win32 defaults 500 ms and 4 pixels).
inline constexpr uint32_t DOUBLE_CLICK_TIME_MS = 500;
inline constexpr int32_t DOUBLE_CLICK_BOX = 4;

/// Horizontal logical pixels per inch of the window's screen: the Xft.dpi
/// resource when set, else the screen's pixel width over its width in
/// millimetres, else 96.
QOV_API int32_t GetLogicalDpiX(HWND hWnd) noexcept;

}  // namespace Veltrane::QOV::Platform
