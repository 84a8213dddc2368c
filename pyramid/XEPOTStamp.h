#pragma once
// The integrity stamp of raster header documents: one EPOTCRYPTO element,
//   <EPOTCRYPTO size="20">40 upper-case hex digits</EPOTCRYPTO>
// just before the closing "</TMR_XDM>", holding the HAS-160 digest of a
// caller's text followed by the process's stamp text. The stamp text is a
// setting (11 characters by default); it is never logged nor written anywhere.

#include "foundation/QOVDefs.h"
#include "foundation/XString.h"

#include <cstdint>
#include <vector>

namespace Veltrane::QOV::EPOT {

/// Replaces the stamp text of the process (stamps made with another text no
/// longer check). Set it before other threads stamp or check.
QOV_API void SetStampText(const XString& strText);
/// Restores the built-in stamp text.
QOV_API void ResetStampText();

/// Removes every element that has a start tag followed later by its end tag.
QOV_API void StripStamp(XString& strText);
/// Stamps a header file: strips old stamps and closing root tags, appends the
/// element and "</TMR_XDM>", and cuts the file to the new text. False with a
/// message ("Failed to open file: <path>", "Failed to allocate memory for
/// reading file.", or the file error) otherwise.
QOV_API bool WriteStamp(XString strText, XString strPath, XString& strError);
/// The stored digest bytes; empty with a message ("EPOTCRYPTO section not
/// found.", "EPOTCRYPTO section corrupted.") when there is none.
QOV_API std::vector<uint8_t> ReadStamp(XString strPath, XString& strError);
/// True when the digest of the text equals the first 20 stored bytes; false
/// for fewer than 20.
QOV_API bool CheckStamp(XString strText, const std::vector<uint8_t>& stored);
/// 0-9 for '0'-'9', 10-15 for 'A'-'F' and 'a'-'f', 0 for anything else.
QOV_API int HexDigitValue(char c) noexcept;

}  // namespace Veltrane::QOV::EPOT
