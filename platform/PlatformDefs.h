#pragma once
// The few definitions every layer shares, from the ground floor up: the export
// marker, the fixed-width Windows aliases and the infinite time-out.
// The foundation's QOVDefs.h includes this header; platform/ includes nothing above it.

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

/// Win32's infinite time-out, accepted by every wait of the foundation.
inline constexpr uint32_t INFINITE_TIMEOUT = 0xFFFFFFFFu;

}  // namespace Veltrane::QOV
