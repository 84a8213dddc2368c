#pragma once
// Synthetic input: what Win32 offers as SendInput. The Send* functions act as
// the user's devices (the display routes them: the pointer position decides the
// window of a button, the focus the window of a key); the Post* functions send
// one event straight to one window. Either way the event pump receives real
// window-system events. Any thread; each call is flushed to the display.

#include "platform/PlatformDefs.h"
#include "platform/WinMessages.h"

#include <cstdint>

namespace Veltrane::QOV::Platform {

enum class eXMouseButton {
    Left,
    Middle,
    Right,
    XButton1,       ///< side button "back"
    XButton2,       ///< side button "forward"
    WheelForward,   ///< one wheel notch away from the user (+WHEEL_DELTA)
    WheelBackward,  ///< one notch towards the user (-WHEEL_DELTA)
};

/// True when the display can act as the user's devices (the XTEST extension).
QOV_API bool IsInputSynthesisAvailable() noexcept;

/// Moves the pointer to a screen position in pixels.
QOV_API bool SendMouseMove(int32_t x, int32_t y) noexcept;
/// Presses or releases a button where the pointer is (a wheel notch is one press
/// and release; bDown false does nothing for the wheel values).
QOV_API bool SendMouseButton(eXMouseButton button, bool bDown) noexcept;
/// Turns the wheel: one notch per WHEEL_DELTA of nDelta (a remainder is dropped).
QOV_API bool SendMouseWheel(int32_t nDelta) noexcept;
/// Presses or releases the key of a virtual-key code; false when the keyboard has no such key.
QOV_API bool SendKey(uint32_t vk, bool bDown) noexcept;

/// Sends one button event to `hWnd` at client position (x, y) with the MK_
/// flags `nKeyState` held before it. It does not move the pointer.
QOV_API bool PostButtonEvent(HWND hWnd, eXMouseButton button, bool bDown, int32_t x, int32_t y,
                             uint32_t nKeyState) noexcept;
/// Sends one pointer-motion event to `hWnd` at client position (x, y).
QOV_API bool PostMotionEvent(HWND hWnd, int32_t x, int32_t y, uint32_t nKeyState) noexcept;
/// Sends one key event to `hWnd`; nKeyState's MK_SHIFT and MK_CONTROL act as held modifiers.
QOV_API bool PostKeyEvent(HWND hWnd, uint32_t vk, bool bDown, uint32_t nKeyState) noexcept;
/// Sends a top-level window the request a window manager's close button sends
/// (WM_DELETE_WINDOW); the pump makes it WM_CLOSE.
QOV_API bool PostCloseRequest(HWND hWnd) noexcept;

}  // namespace Veltrane::QOV::Platform
