#pragma once
// The connection to the window system: opening it, its failure text, and the
// record of window-system errors (which never end the process).

#include "platform/PlatformDefs.h"

#include <cstdint>
#include <string>

namespace Veltrane::QOV::Platform {

/// Opens the display named by $DISPLAY once per process (thread support is
/// enabled before anything else) and installs the error handler. Every window
/// and GL call does this on first use; calling it first only gives the caller
/// the answer. Returns false when no display can be opened; later calls give
/// the same answer. Thread-safe.
QOV_API bool InitWindowSystem() noexcept;

/// Why InitWindowSystem failed ("" after success), e.g. that DISPLAY is not set.
QOV_API std::string WindowSystemError();

/// True when GL contexts can be made: GLX is present and a framebuffer
/// configuration with RGBA, double buffering and a 24-bit depth buffer exists.
QOV_API bool IsGLAvailable() noexcept;

/// Sends every queued request and waits until the display has handled them
/// (both connections), so that errors and events they cause have arrived.
/// False without a display.
QOV_API bool SyncWindowSystem() noexcept;

/// One error the display reported. Such errors are recorded, never fatal: a
/// call on a window that another party destroyed fails instead of ending the process.
struct tagXWindowSystemError {
    uint64_t nSerial = 0;       ///< request number on its connection
    uint32_t nErrorCode = 0;    ///< the protocol error code (3 bad window, 9 bad drawable, 8 bad match ...)
    uint32_t nRequestCode = 0;  ///< major opcode of the failed request
    uint32_t nMinorCode = 0;
    uint64_t nResourceId = 0;   ///< the resource the request named
};

/// Number of errors recorded since the process started.
QOV_API uint64_t GetWindowSystemErrorCount() noexcept;
/// The most recent error; false when none was recorded.
[[nodiscard]] QOV_API bool GetLastWindowSystemError(tagXWindowSystemError& out) noexcept;

}  // namespace Veltrane::QOV::Platform
