/*
 * Holds a tile key either as one to three ints or as plain text, with the hash of its text form
 * computed once. Text goes through SetText, which tries ParseCanonical number by number and falls
 * back to storing the text unless all of it was consumed. Numbers from either route end in
 * SetNumbers, so "3_4" and the pair (3, 4) give the same key. Comparison relies on this: a
 * spelling that can be numeric is never held as text.
 */
#include "Source/QOVtacchart/XTacchartTileKey.h"

#include "foundation/XMap.h"

#include <charconv>
#include <cstring>
#include <utility>

namespace Veltrane::QOV::TACCHART {

namespace {

// Three ints of at most 11 characters each and two separators.
constexpr int kMaxText = 3 * 12;

// Returns the length; no terminating zero is written. The count must not exceed three: the longest
// text, three times "-2147483648" with two separators, takes 35 of the 36 characters.
int WriteNumbers(char* buf, int nNumbers, const int32_t* pNumbers) noexcept
{
    char* const end = buf + kMaxText;
    char* p = buf;
    for (int i = 0; i < nNumbers; ++i) {
        if (i > 0)
            *p++ = '_';
        p = std::to_chars(p, end, pNumbers[i]).ptr;
    }
    return static_cast<int>(p - buf);
}

// One decimal int as to_chars writes it: '-' only before a non-zero value,
// no leading zero, within int32. Moves p past it.
bool ParseCanonical(const char*& p, const char* end, int32_t& nOut) noexcept
{
    const char* q = p;
    if (q != end && *q == '-')
        ++q;
    if (q == end || *q < '0' || *q > '9')
        return false;
    if (*q == '0' && (q + 1 != end && q[1] >= '0' && q[1] <= '9'))
        return false;  // a leading zero
    // q has moved past p only if a '-' was read. Zero is written back as "0", so "-0" has to stay
    // text or ToString would change it.
    if (*q == '0' && q != p)
        return false;  // "-0"
    // Parses from p so that the sign is included. A value beyond int32, such as 2147483648, sets
    // an error, and p stays where it was.
    const std::from_chars_result r = std::from_chars(p, end, nOut);
    if (r.ec != std::errc())
        return false;
    p = r.ptr;
    return true;
}

}  // namespace

// The same hash SetText gives a text of length 0, so a default key equals one made from "".
XTacchartTileKey::XTacchartTileKey() noexcept : m_nHash(XSampledFnv1("", 0)) {}

XTacchartTileKey::XTacchartTileKey(int32_t a, int32_t b) noexcept
{
    const int32_t numbers[2] = {a, b};
    SetNumbers(2, numbers);
}

XTacchartTileKey::XTacchartTileKey(int32_t a, int32_t b, int32_t c) noexcept
{
    const int32_t numbers[3] = {a, b, c};
    SetNumbers(3, numbers);
}

XTacchartTileKey::XTacchartTileKey(const char* psz) : XTacchartTileKey()
{
    if (psz != nullptr)
        SetText(psz, std::strlen(psz));
}

XTacchartTileKey::XTacchartTileKey(const XString& str) : XTacchartTileKey()
{
    SetText(str.c_str(), static_cast<size_t>(str.GetLength()));
}

// Needs a key without text, since m_pText is overwritten without being deleted; the constructors
// ensure this by delegating to the default one first.
void XTacchartTileKey::SetText(const char* text, size_t n)
{
    int32_t numbers[kMaxNumbers] = {0, 0, 0};
    int nNumbers = 0;
    const char* p = text;
    const char* const end = text + n;
    while (nNumbers < kMaxNumbers && ParseCanonical(p, end, numbers[nNumbers])) {
        ++nNumbers;
        // A trailing '_' must stop here with p still on it. Stepping over it would put p at the
        // end, and "12_" would pass below as the numeric key 12.
        if (p == end || *p != '_' || p + 1 == end)
            break;
        ++p;
    }
    // Leftover characters make the whole a text key: "1_2_3_4" stops at the '4' after three
    // numbers, and "1_x" at the 'x'.
    if (nNumbers > 0 && p == end) {
        SetNumbers(nNumbers, numbers);
        return;
    }
    m_nHash = XSampledFnv1(text, static_cast<int>(n));
    if (n > 0)
        m_pText = new XString(text, static_cast<int>(n));
}

XTacchartTileKey::XTacchartTileKey(const XTacchartTileKey& other)
    : m_nHash(other.m_nHash), m_nNumbers(other.m_nNumbers), m_nNumber{other.m_nNumber[0], other.m_nNumber[1], other.m_nNumber[2]},
      m_pText(other.m_pText != nullptr ? new XString(*other.m_pText) : nullptr)
{
}

XTacchartTileKey::XTacchartTileKey(XTacchartTileKey&& other) noexcept
    : m_nHash(other.m_nHash), m_nNumbers(other.m_nNumbers), m_nNumber{other.m_nNumber[0], other.m_nNumber[1], other.m_nNumber[2]},
      m_pText(std::exchange(other.m_pText, nullptr))
{
}

XTacchartTileKey& XTacchartTileKey::operator=(const XTacchartTileKey& other)
{
    if (this != &other) {
        // Copied before the old text is deleted, so an allocation that throws leaves this key
        // unchanged.
        XString* pText = other.m_pText != nullptr ? new XString(*other.m_pText) : nullptr;
        delete m_pText;
        m_pText = pText;
        m_nHash = other.m_nHash;
        m_nNumbers = other.m_nNumbers;
        for (int i = 0; i < kMaxNumbers; ++i)
            m_nNumber[i] = other.m_nNumber[i];
    }
    return *this;
}

XTacchartTileKey& XTacchartTileKey::operator=(XTacchartTileKey&& other) noexcept
{
    if (this != &other) {
        delete m_pText;
        // The source keeps its hash but loses its text, so a moved-from text key must be assigned
        // anew before it is compared or printed.
        m_pText = std::exchange(other.m_pText, nullptr);
        m_nHash = other.m_nHash;
        m_nNumbers = other.m_nNumbers;
        for (int i = 0; i < kMaxNumbers; ++i)
            m_nNumber[i] = other.m_nNumber[i];
    }
    return *this;
}

void XTacchartTileKey::SetNumbers(int nNumbers, const int32_t* pNumbers) noexcept
{
    m_nNumbers = nNumbers;
    // Unused places are zeroed because operator== compares all three numbers whatever the count.
    for (int i = 0; i < kMaxNumbers; ++i)
        m_nNumber[i] = i < nNumbers ? pNumbers[i] : 0;
    // The text's hash, from its characters on the stack.
    char buf[kMaxText];
    m_nHash = XSampledFnv1(buf, WriteNumbers(buf, nNumbers, pNumbers));
}

XString XTacchartTileKey::ToString() const
{
    if (m_nNumbers == 0)
        return m_pText != nullptr ? *m_pText : XString();
    char buf[kMaxText];
    return XString(buf, WriteNumbers(buf, m_nNumbers, m_nNumber));
}

bool XTacchartTileKey::TextEqual(const XTacchartTileKey& a, const XTacchartTileKey& b) noexcept
{
    // If either pointer is null the keys are equal only when both are, meaning both are the empty
    // text.
    if (a.m_pText == nullptr || b.m_pText == nullptr)
        return a.m_pText == b.m_pText;  // "" is held without text
    const int n = a.m_pText->GetLength();
    return n == b.m_pText->GetLength() && std::memcmp(a.m_pText->c_str(), b.m_pText->c_str(), static_cast<size_t>(n)) == 0;
}

}  // namespace Veltrane::QOV::TACCHART
