#pragma once
// printf-family formatting that accepts the Windows C runtime's dialect.

#include "foundation/QOVDefs.h"

#include <cstdarg>
#include <cstddef>
#include <string>

namespace Veltrane::QOV {

/// Rewrites a format in the Windows dialect (%I64d, %I64u, %I32d, %Id, %S, %hs,
/// %C, %hc, 'F'/'N' pointer-size prefixes) to glibc's, so both give the same text.
QOV_API std::string XTranslateFormat(const char* fmt);

/// vsnprintf over the translated format: writes at most `size` bytes
/// (terminator included) and returns the length the full text needs, or -1.
QOV_API int XVsnprintf(char* buf, size_t size, const char* fmt, va_list args);

}  // namespace Veltrane::QOV
