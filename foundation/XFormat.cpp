/*
 * Rewrites Windows printf conversions into glibc ones before formatting. XVsnprintf first lets
 * NeedsTranslation scan the format, so a format without Windows forms goes to vsnprintf as it is,
 * with no string built. Otherwise XTranslateFormat copies the text in one pass, changing just size
 * prefixes and character conversions. Argument order and count stay the same, so the caller's
 * va_list still fits.
 */
#include "foundation/XFormat.h"

#include <cstdio>
#include <cstring>

namespace Veltrane::QOV {

std::string XTranslateFormat(const char* fmt)
{
    std::string out;
    if (!fmt)
        return out;
    out.reserve(std::strlen(fmt) + 8);
    const char* p = fmt;
    while (*p) {
        if (*p != '%') {
            out += *p++;
            continue;
        }
        out += *p++;
        if (*p == '%') {
            out += *p++;
            continue;
        }
        // strchr also matches the terminating zero, so the *p test keeps the loop from running
        // past the end.
        while (*p && std::strchr("-+ #0'", *p))
            out += *p++;
        while (*p == '*' || (*p >= '0' && *p <= '9'))
            out += *p++;
        if (*p == '.') {
            out += *p++;
            while (*p == '*' || (*p >= '0' && *p <= '9'))
                out += *p++;
        }
        // Size prefix. 'h' and 'l' on c/s pick narrow or wide characters.
        char charWidth = 0;
        // The longer prefixes must be tested before the bare I: %I64d becomes %lld, %I32u becomes
        // %u and %Id becomes %zd.
        if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
            out += "ll";
            p += 3;
        } else if (p[0] == 'I' && p[1] == '3' && p[2] == '2') {
            p += 3;
        } else if (p[0] == 'I') {
            out += 'z';
            p += 1;
        } else {
            while (*p == 'F' || *p == 'N')
                ++p;
            // The prefix is held back rather than copied: %hs comes out as %s, %ws as %ls.
            if ((*p == 'h' || *p == 'l' || *p == 'w') && (p[1] == 's' || p[1] == 'S' || p[1] == 'c' || p[1] == 'C')) {
                charWidth = (*p == 'h') ? 'h' : 'l';
                ++p;
            } else {
                while (*p && std::strchr("hlLjzt", *p))
                    out += *p++;
            }
        }
        switch (*p) {
        case 's':
        case 'c':
            if (charWidth == 'l')
                out += 'l';
            out += *p++;
            break;
        case 'S':
        case 'C':
            // Uppercase means wide unless h overrides it: %S gives %ls, %hS gives %s.
            if (charWidth != 'h')
                out += 'l';
            out += static_cast<char>(*p == 'S' ? 's' : 'c');
            ++p;
            break;
        // The format ended inside a conversion; p stays on the terminator and the outer loop
        // stops.
        case '\0':
            break;
        default:
            out += *p++;
            break;
        }
    }
    return out;
}

namespace {

// True when a conversion of fmt uses a Windows-only size or character form.
bool NeedsTranslation(const char* fmt) noexcept
{
    for (const char* p = std::strchr(fmt, '%'); p; p = std::strchr(p, '%')) {
        ++p;
        if (*p == '%') {
            ++p;
            continue;
        }
        // Stops at the conversion letter, so a Windows prefix after flags or width, as in %08I64x,
        // is still seen.
        while (*p && !std::strchr("diouxXeEfFgGaAcCsSpn%", *p)) {
            if (*p == 'I' || *p == 'N' || *p == 'w' || (*p == 'h' && std::strchr("sScC", p[1])))
                return true;
            ++p;
        }
        if (*p == 'S' || *p == 'C' || *p == 'F')
            return true;
    }
    return false;
}

}  // namespace

int XVsnprintf(char* buf, size_t size, const char* fmt, va_list args)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    if (!fmt || !NeedsTranslation(fmt))
        return std::vsnprintf(buf, size, fmt ? fmt : "", args);
    const std::string translated = XTranslateFormat(fmt);
    return std::vsnprintf(buf, size, translated.c_str(), args);
#pragma GCC diagnostic pop
}

}  // namespace Veltrane::QOV
