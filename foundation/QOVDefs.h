#pragma once
// Common definitions of the foundation: the export marker and the root namespace.

#include <cstdint>

// Marks a declaration as part of a library's public API. Every module is
// compiled with hidden visibility; each deliverable's version script then
// decides which of the marked symbols it really exports.
#define QOV_API __attribute__((visibility("default")))

namespace Veltrane::QOV {

using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using BOOL = int32_t;

/// No-value sentinel of doubles: a finite number (bits 0x7FEE42D130773B76),
/// compared with ==. Marks missing channels, failed reads, cells without data
/// and coordinates that do not exist, in every module.
inline constexpr double NAN_REAL64 = 1.7e+308;
/// No-value sentinel of singles (bits 0x7F7FC99E), what a failed single read returns.
inline constexpr float NAN_REAL32 = 3.4e+38f;

/// Win32's infinite time-out, accepted by every wait of the foundation.
inline constexpr uint32_t INFINITE_TIMEOUT = 0xFFFFFFFFu;

}  // namespace Veltrane::QOV
