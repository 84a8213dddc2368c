#include "platform/PlatformLocale.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <langinfo.h>
#include <locale.h>
#include <string>
#include <strings.h>

namespace Veltrane::QOV::Platform {
namespace {

// Made once, never freed: threads may use it until the process ends.
locale_t UserLocale() noexcept
{
    static const locale_t s_locale = [] {
        locale_t loc = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
        if (loc == static_cast<locale_t>(0))
            loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
        return loc;
    }();
    return s_locale;
}

locale_t CLocale() noexcept
{
    static const locale_t s_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return s_locale;
}

// Runs the calling thread in the user's locale for the extent of a scope.
class UserLocaleScope {
public:
    UserLocaleScope() noexcept : m_prev(uselocale(UserLocale())) {}
    ~UserLocaleScope() { uselocale(m_prev); }

private:
    locale_t m_prev;
};

}  // namespace

int CompareNoCaseUser(const char* a, const char* b) noexcept
{
    return strcasecmp_l(a ? a : "", b ? b : "", UserLocale());
}

int CollateUser(const char* a, const char* b) noexcept
{
    return strcoll_l(a ? a : "", b ? b : "", UserLocale());
}

int CollateNoCaseUser(const char* a, const char* b)
{
    std::string la(a ? a : ""), lb(b ? b : "");
    ToLowerUser(la.data());
    ToLowerUser(lb.data());
    return strcoll_l(la.c_str(), lb.c_str(), UserLocale());
}

void ToUpperUser(char* psz) noexcept
{
    const locale_t loc = UserLocale();
    for (; psz && *psz; ++psz)
        *psz = static_cast<char>(toupper_l(static_cast<unsigned char>(*psz), loc));
}

void ToLowerUser(char* psz) noexcept
{
    const locale_t loc = UserLocale();
    for (; psz && *psz; ++psz)
        *psz = static_cast<char>(tolower_l(static_cast<unsigned char>(*psz), loc));
}

size_t WideToMultiByteUser(char* dst, const wchar_t* src, size_t n) noexcept
{
    UserLocaleScope scope;
    return std::wcstombs(dst, src, n);
}

size_t MultiByteToWideUser(wchar_t* dst, const char* src, size_t n) noexcept
{
    UserLocaleScope scope;
    return std::mbstowcs(dst, src, n);
}

XScopedCLocale::XScopedCLocale() noexcept : m_pPrevious(uselocale(CLocale())) {}

XScopedCLocale::~XScopedCLocale() { uselocale(static_cast<locale_t>(m_pPrevious)); }

const char* UserDecimalPoint() noexcept
{
    // Copied once: the text nl_langinfo_l returns lives as long as the locale,
    // which is never freed, but a copy keeps the answer independent of it.
    static const std::string s_point = [] {
        const char* p = nl_langinfo_l(RADIXCHAR, UserLocale());
        return std::string(p != nullptr && *p != '\0' ? p : ".");
    }();
    return s_point.c_str();
}

}  // namespace Veltrane::QOV::Platform
