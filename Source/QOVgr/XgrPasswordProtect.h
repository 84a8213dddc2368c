#pragma once
// The protected form of the passwords a graphics configuration document stores:
// libsodium's secretbox under a per-user key kept in a file that only its
// owner may read, in the user's configuration folder. Only the same user can
// turn the form back. Nothing here logs or traces a password.
//
// Form: kXgrProtectedPasswordPrefix followed by the standard base64 (with
// padding) of the 24-byte nonce and the secretbox ciphertext (16-byte tag,
// then the encrypted password bytes).

#include "foundation/QOVDefs.h"
#include "foundation/XString.h"

namespace Veltrane::QOV::GR {

/// Start of every protected password; a stored value without it is plain text.
inline constexpr char kXgrProtectedPasswordPrefix[] = "QOVSB1:";

/// True when the text starts with the protected form's prefix.
QOV_API bool XgrIsProtectedPassword(const char* pszStored) noexcept;

/// Protects a password with this user's key, creating the key file (mode
/// 0600, folders 0700) on first use. An empty password stays empty.
/// @return false (strProtected emptied) when the key cannot be had (an
///         insecure key file is refused, never repaired) or libsodium fails.
[[nodiscard]] QOV_API bool XgrProtectPassword(const XString& strPlain, XString& strProtected);

/// Turns a stored value back: a plain value is copied unchanged; a protected
/// one is decoded and opened with this user's key (never created here).
/// @return false (strPlain emptied) for a protected value that is malformed,
///         was made with another key, or has no key to open it with.
[[nodiscard]] QOV_API bool XgrUnprotectPassword(const XString& strStored, XString& strPlain);

/// The key file: the one set by XgrSetPasswordKeyFile, else
/// "<user configuration folder>/VeltraneQOV/password.key"; empty when no
/// configuration folder is known.
QOV_API XString XgrGetPasswordKeyFile();
/// Uses another key file (hosts with their own policy, tests); an empty path
/// returns to the default. Thread-safe.
QOV_API void XgrSetPasswordKeyFile(const XString& strPath);

}  // namespace Veltrane::QOV::GR
