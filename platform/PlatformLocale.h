#pragma once
// Locale services. Library code never changes the process locale: text that
// follows "the user's default locale" goes through one locale object made once
// from the environment, and numbers for files use the "C" locale per thread.

#include <cstddef>

namespace Veltrane::QOV::Platform {

/// Case-insensitive comparison in the user's locale (negative, 0, positive).
int CompareNoCaseUser(const char* a, const char* b) noexcept;
/// Collation in the user's locale.
int CollateUser(const char* a, const char* b) noexcept;
/// Collation of case-folded copies in the user's locale.
int CollateNoCaseUser(const char* a, const char* b);
/// In-place case mapping up to the first NUL, byte by byte, in the user's locale.
void ToUpperUser(char* psz) noexcept;
void ToLowerUser(char* psz) noexcept;
/// Wide to multibyte in the user's locale, as wcstombs: with a null `dst`
/// returns the length needed (without the terminator); (size_t)-1 when rejected.
size_t WideToMultiByteUser(char* dst, const wchar_t* src, size_t n) noexcept;
/// Multibyte to wide in the user's locale, as mbstowcs.
size_t MultiByteToWideUser(wchar_t* dst, const char* src, size_t n) noexcept;
/// The decimal separator of the user's locale (the environment's, made
/// once; "." when it has none), e.g. "," for de_DE. Never the process locale's.
const char* UserDecimalPoint() noexcept;

/// While alive, the calling thread formats and parses numbers in the "C"
/// locale (printf, strtod, sscanf ...), whatever the process locale is.
class XScopedCLocale {
public:
    XScopedCLocale() noexcept;
    ~XScopedCLocale();
    XScopedCLocale(const XScopedCLocale&) = delete;
    XScopedCLocale& operator=(const XScopedCLocale&) = delete;

private:
    void* m_pPrevious;
};

}  // namespace Veltrane::QOV::Platform
