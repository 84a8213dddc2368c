#pragma once
// Common definitions of the foundation: the export marker and the root namespace.

#include "platform/PlatformDefs.h"

#include <cstdint>

namespace Veltrane::QOV {

/// No-value sentinel of doubles: a finite number (bits 0x7FEE42D130773B76),
/// compared with ==. Marks missing channels, failed reads, cells without data
/// and coordinates that do not exist, in every module.
inline constexpr double NAN_REAL64 = 1.7e+308;
/// The lower end of the REAL64 range, the no-value result of value queries.
inline constexpr double MIN_REAL64 = -1.7e+308;
/// No-value sentinel of singles (bits 0x7F7FC99E), what a failed single read returns.
inline constexpr float NAN_REAL32 = 3.4e+38f;

}  // namespace Veltrane::QOV
