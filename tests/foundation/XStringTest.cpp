/*
 * Checks the storage, editing, searching, comparison, conversion and formatting of XString,
 * largely through tables of inputs and expected results. Tests build their own strings and compare
 * them through Str, which turns text plus length into a std::string. The process locale is the
 * state they share: CommaLocale changes it for one formatting test and its destructor puts "C"
 * back for the tests after it. Expected formatting results come either from literals or from
 * vsnprintf in the same process, so that both sides follow the same locale.
 */
#include "foundation/XString.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

using Veltrane::QOV::XStrSearch;
using Veltrane::QOV::XString;

namespace {

// Copies by GetLength instead of stopping at the first zero byte, so a wrong length or a stray
// zero inside the text shows up as a mismatch.
std::string Str(const XString& s) { return std::string(static_cast<const char*>(s), s.GetLength()); }

// Runs a block under a decimal-comma process locale, restoring "C" afterwards.
class CommaLocale {
public:
    // setlocale returns null and leaves the locale as it was when de_DE.UTF-8 is not installed, so
    // ok() must be checked before relying on the comma.
    CommaLocale() : m_ok(std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr) {}
    // Runs on an early return from a failed ASSERT too, so the comma cannot leak into later tests.
    ~CommaLocale() { std::setlocale(LC_ALL, "C"); }
    bool ok() const { return m_ok; }

private:
    bool m_ok;
};

}  // namespace

TEST(XString, CapacityClasses)
{
    struct Case { int n; int cap; };
    // The capacity counts the terminator: 63 characters need 64 bytes and fit the first class, 64
    // need 65 and move to 128. From 512 characters on there are no classes and the capacity is
    // exactly n + 1. Zero characters need no block.
    constexpr Case kCases[] = {{0, 0}, {1, 64}, {63, 64}, {64, 128}, {127, 128}, {128, 256},
                               {255, 256}, {256, 512}, {511, 512}, {512, 513}, {600, 601}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(XString::CapacityFor(c.n), c.cap);
        XString s;
        s.GetBuffer(c.n);
        EXPECT_EQ(s.GetAllocLength(), c.cap);
    }
}

TEST(XString, GrowthAndReuse)
{
    XString s;
    EXPECT_EQ(s.GetLength(), 0);
    EXPECT_EQ(s.GetAllocLength(), 0);
    // With nothing allocated the conversion must still give a readable, terminated empty string
    // and not a null pointer.
    EXPECT_EQ(static_cast<const char*>(s)[0], '\0');
    s += 'a';
    EXPECT_EQ(s.GetAllocLength(), 64);

    // 63 characters and the terminator fill the 64 bytes exactly, so one more character forces the
    // next class.
    XString t(std::string(63, 'x').c_str());
    EXPECT_EQ(t.GetAllocLength(), 64);
    t += 'y';
    EXPECT_EQ(t.GetAllocLength(), 128);
    EXPECT_EQ(t.GetLength(), 64);

    XString big(std::string(300, 'q').c_str());
    EXPECT_EQ(big.GetAllocLength(), 512);
    // The shorter text goes into the existing 512-byte block; assignment does not give capacity
    // back.
    big = "abc";
    EXPECT_EQ(big.GetAllocLength(), 512);
    EXPECT_EQ(Str(big), "abc");
}

TEST(XString, SetLengthKeepsTextAndZeroFills)
{
    XString s("abc");
    ASSERT_EQ(s.GetAllocLength(), 64);
    // 100 characters need 101 bytes, so the block moves from 64 to 128 and the old text has to be
    // carried over.
    EXPECT_EQ(s.SetLength(100), 100);
    EXPECT_EQ(s.GetAllocLength(), 128);
    EXPECT_EQ(std::memcmp(static_cast<const char*>(s), "abc", 3), 0);
    for (int i = 3; i < 100; ++i)
        ASSERT_EQ(static_cast<const char*>(s)[i], '\0') << i;
    EXPECT_EQ(s.SetLength(-1), 100);  // negative: unchanged
    EXPECT_EQ(s.SetLength(2), 2);
    EXPECT_EQ(Str(s), "ab");
}

TEST(XString, GetBufferThenSetLength)
{
    XString s("keep");
    // A request for 0 characters returns the current buffer and leaves the text alone.
    EXPECT_EQ(s.GetBuffer(0), static_cast<const char*>(s));
    EXPECT_EQ(Str(s), "keep");
    char* p = s.GetBuffer(10);
    std::strcpy(p, "written");
    // Writing through the raw pointer does not update the length, and GetBuffer can leave it at
    // the size asked for (see LengthBeyondInt32Throws). SetLength brings it to the 7 characters
    // written.
    s.SetLength(static_cast<int>(std::strlen(p)));
    EXPECT_EQ(Str(s), "written");
}

TEST(XString, Extraction)
{
    struct Case { const char* label; std::string got; std::string want; };
    const XString abcde("abcde"), abc("abc"), empty;
    // Out-of-range arguments are clamped. A negative start becomes 0 with the count kept, so
    // Mid(-3, 2) gives "ab". A start past the end falls back to the last character, so Mid(7, 2)
    // of "abc" gives "c", yet a start equal to the length gives an empty string.
    const Case kCases[] = {
        {"Mid(1,100)", Str(abcde.Mid(1, 100)), "bcde"},
        {"Mid(-3,2)", Str(abcde.Mid(-3, 2)), "ab"},
        {"Mid(7,2) of abc", Str(abc.Mid(7, 2)), "c"},
        {"Mid(5,2) of abc", Str(abc.Mid(5, 2)), "c"},
        {"Mid(len)", Str(abc.Mid(3)), ""},
        {"Mid(1)", Str(abc.Mid(1)), "bc"},
        {"Mid of empty", Str(empty.Mid(0, 5)), ""},
        {"Left(-1)", Str(abc.Left(-1)), ""},
        {"Left(2)", Str(abc.Left(2)), "ab"},
        {"Left(10)", Str(abc.Left(10)), "abc"},
        {"Right(10)", Str(abc.Right(10)), "abc"},
        {"Right(-2)", Str(abc.Right(-2)), ""},
        {"Right(2)", Str(abc.Right(2)), "bc"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.got, c.want);
    }
}

TEST(XString, Search)
{
    struct Case { const char* label; int got; int want; };
    // Results are indices from the start of the string, not from the search start. ReverseFind
    // with 1 leaves out the final 'a' of "abca", while 0 or a negative value searches the whole
    // string. An empty or null pattern is not found by Find, but XStrSearch reports it at 0.
    const Case kCases[] = {
        {"Find(cd,1)", XString("abcdcd").Find("cd", 1), 2},
        {"Find(cd,3)", XString("abcdcd").Find("cd", 3), 4},
        {"Find longer", XString("abc").Find("abcdefg", 0), -1},
        {"Find(a,3)", XString("abc").Find('a', 3), -1},
        {"Find(c,0)", XString("abc").Find('c', 0), 2},
        {"Find(c,-1)", XString("abc").Find('c', -1), -1},
        {"Find empty pattern", XString("abc").Find("", 0), -1},
        {"Find null pattern", XString("abc").Find(static_cast<const char*>(nullptr), 0), -1},
        {"Find in empty", XString().Find('a', 0), -1},
        {"ReverseFind(a,1)", XString("abca").ReverseFind('a', 1), 0},
        {"ReverseFind(a,0)", XString("abca").ReverseFind('a', 0), 3},
        {"ReverseFind(a,-4)", XString("abca").ReverseFind('a', -4), 3},
        {"ReverseFind none", XString("bcd").ReverseFind('a'), -1},
        {"FindOneOf", XString("ab").FindOneOf("xyzab"), 0},
        {"FindOneOf none", XString("ab").FindOneOf("xyz"), -1},
        {"FindOneOf null", XString("ab").FindOneOf(nullptr), -1},
        {"XStrSearch", XStrSearch("abcabcabd", "abcabd"), 3},
        {"XStrSearch empty pattern", XStrSearch("aaaa", ""), 0},
        {"XStrSearch empty text", XStrSearch("", "a"), -1},
        {"XStrSearch nulls", XStrSearch(nullptr, nullptr), 0},
        {"XStrSearch suffix", XStrSearch("xxxxxab", "ab"), 5},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.got, c.want);
    }
}

TEST(XString, SearchAgreesWithStdFind)
{
    // Patterns that defeat naive shift rules: repeated prefixes and suffixes.
    std::string text;
    // Of the 2000 pieces, 286 are the short "aab", which makes 7714 characters, so the start at
    // 7000 still lies inside the text. Runs of 'a' are at most three long, so "aaaa" never occurs
    // and tests the failing path.
    for (int i = 0; i < 2000; ++i)
        text += (i % 7 == 3) ? "aab" : "aaba";
    const char* kPatterns[] = {"aab", "aaba", "abaa", "baab", "aabaaba", "aaaa", "b", "aabaabaab", "zz"};
    for (const char* pat : kPatterns) {
        SCOPED_TRACE(pat);
        const XString s(text.c_str());
        for (int start : {0, 1, 5, 100, 7000}) {
            const size_t want = text.find(pat, start);
            // std::string::find reports a miss as npos, which is mapped to the -1 that Find
            // returns.
            EXPECT_EQ(s.Find(pat, start), want == std::string::npos ? -1 : static_cast<int>(want));
        }
    }
}

TEST(XString, ReplaceRemoveInsertDelete)
{
    XString s("aaaaa");
    // Matches are taken left to right without overlap: "aa", "aa" and a left-over "a" give "bba".
    EXPECT_EQ(s.Replace("aa", "b"), 2);
    EXPECT_EQ(Str(s), "bba");

    XString t("abc");
    EXPECT_EQ(t.Replace("x", "y"), 0);
    EXPECT_EQ(Str(t), "abc");
    // A null replacement acts as an empty one and removes the match, whereas an empty pattern
    // below matches nothing.
    EXPECT_EQ(t.Replace("b", nullptr), 1);
    EXPECT_EQ(Str(t), "ac");
    EXPECT_EQ(t.Replace("", "z"), 0);
    EXPECT_EQ(XString().Replace("a", "b"), 0);

    XString g("a.b.c");
    EXPECT_EQ(g.Replace("." , "::"), 2);
    EXPECT_EQ(Str(g), "a::b::c");
    EXPECT_EQ(g.Replace(':', '-'), 4);
    EXPECT_EQ(Str(g), "a--b--c");

    XString b("banana");
    EXPECT_EQ(b.Remove('a'), 3);
    EXPECT_EQ(Str(b), "bnn");

    XString d("abc");
    // Delete returns the resulting length. A negative count removes nothing, and a count past the
    // end is cut to what is there.
    EXPECT_EQ(d.Delete(1, -5), 3);
    EXPECT_EQ(Str(d), "abc");
    EXPECT_EQ(d.Delete(1, 100), 1);
    EXPECT_EQ(Str(d), "a");
    XString d2("abcdef");
    // The start of -2 becomes 0 while the count stays 2, so "ab" goes.
    EXPECT_EQ(d2.Delete(-2, 2), 4);
    EXPECT_EQ(Str(d2), "cdef");

    XString i("abc");
    // Insert also returns the new length and clamps its index: 10 appends, -1 prepends.
    EXPECT_EQ(i.Insert(10, "xy"), 5);
    EXPECT_EQ(Str(i), "abcxy");
    EXPECT_EQ(i.Insert(-1, 'Q'), 6);
    EXPECT_EQ(Str(i), "Qabcxy");
    EXPECT_EQ(i.Insert(2, nullptr), 6);
    // The source "abcxy" lies in the buffer being edited, so it must survive the shifting or
    // reallocation: "Qab" + "abcxy" + "cxy".
    EXPECT_EQ(i.Insert(3, static_cast<const char*>(i) + 1), 11);  // inserting part of itself
    EXPECT_EQ(Str(i), "Qababcxycxy");
}

TEST(XString, Trim)
{
    // form selects the overload called in the switch below. Forms 4 and 5 read arg[0], so their
    // rows need a non-null arg.
    struct Case { const char* label; const char* in; int form; const char* arg; const char* want; };
    constexpr Case kCases[] = {
        {"TrimLeft prefix", "abcd", 0, "abq", "cd"},
        {"TrimRight suffix", "abcd", 1, "xcd", "ab"},
        {"TrimLeft null", "abcd", 0, nullptr, "abcd"},
        {"TrimLeft whole", "abc", 0, "abcdef", ""},
        {"TrimLeft spaces", "  x ", 2, nullptr, "x "},
        {"TrimLeft tab stays", "\tx", 2, nullptr, "\tx"},
        {"TrimRight spaces", " x  ", 3, nullptr, " x"},
        {"TrimLeft char", "xxaxx", 4, "x", "axx"},
        {"TrimRight char", "xxaxx", 5, "x", "xxa"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        XString s(c.in);
        switch (c.form) {
        case 0: s.TrimLeft(c.arg); break;
        case 1: s.TrimRight(c.arg); break;
        case 2: s.TrimLeft(); break;
        case 3: s.TrimRight(); break;
        case 4: s.TrimLeft(c.arg[0]); break;
        case 5: s.TrimRight(c.arg[0]); break;
        }
        EXPECT_EQ(Str(s), c.want);
    }
}

TEST(XString, MakeReverseKeepsTwoByteCharacters)
{
    // The bytes B0 A1 form one two-byte character and must keep their order while the characters
    // around them are reversed.
    XString s("ab\xB0\xA1");
    s.MakeReverse();
    // The literal is split because a hex escape takes in every hex digit that follows, and 'b' and
    // 'a' are hex digits.
    EXPECT_EQ(Str(s), "\xB0\xA1" "ba");
    XString t("ab\xB0");  // a lead byte in the last position moves alone
    t.MakeReverse();
    EXPECT_EQ(Str(t), "\xB0" "ba");
    XString u("abc");
    u.MakeReverse();
    EXPECT_EQ(Str(u), "cba");
}

TEST(XString, CaseMapping)
{
    XString s("MiXeD 123");
    s.MakeUpper();
    EXPECT_EQ(Str(s), "MIXED 123");
    s.MakeLower();
    EXPECT_EQ(Str(s), "mixed 123");
    EXPECT_EQ(XString("abc").CompareNoCase("ABC"), 0);
    EXPECT_LT(XString("abc").CompareNoCase("ABD"), 0);
    EXPECT_EQ(XString("abc").Collate("abc"), 0);
    EXPECT_EQ(XString("abc").CollateNoCase("ABC"), 0);
}

TEST(XString, ComparisonIsUnsignedAndNullSafe)
{
    // As an unsigned byte E0 is 224 and sorts after 'z' (122); as a signed char it would be
    // negative and sort before it.
    const XString hi("\xE0");
    EXPECT_GT(hi, "z");
    EXPECT_LT(XString("z"), hi);
    EXPECT_EQ(hi.Compare("z"), 1);
    EXPECT_EQ(XString("a").Compare("b"), -1);
    EXPECT_EQ(XString("a").Compare("a"), 0);
    // Null compares as an empty string, on either side of the result: equal to an empty XString,
    // unequal to "x".
    EXPECT_EQ(XString().Compare(nullptr), 0);
    EXPECT_TRUE(XString() == static_cast<const char*>(nullptr));
    EXPECT_TRUE(XString("x") != static_cast<const char*>(nullptr));
    EXPECT_TRUE(XString("a") <= XString("a"));
    EXPECT_TRUE("b" >= XString("a"));
}

TEST(XString, ConcatenationIncludingSelf)
{
    XString s("ab");
    s += s;
    EXPECT_EQ(Str(s), "abab");
    // 62 characters fit the 64-byte class, but 124 need 125 bytes and so 128. The old block is
    // also the source, so it must stay readable until the copy is done.
    XString longer(std::string(62, 'x').c_str());
    longer += longer;  // crosses a capacity class while reading itself
    EXPECT_EQ(longer.GetLength(), 124);
    EXPECT_EQ(Str(longer), std::string(124, 'x'));
    EXPECT_EQ(Str(XString("a") + XString("b")), "ab");
    EXPECT_EQ(Str(XString("a") + "b"), "ab");
    EXPECT_EQ(Str("a" + XString("b")), "ab");
    EXPECT_EQ(Str(XString("a") + 'b'), "ab");
    EXPECT_EQ(Str('a' + XString("b")), "ab");
    XString n(static_cast<const char*>(nullptr));
    n += static_cast<const char*>(nullptr);
    EXPECT_TRUE(n.IsEmpty());
}

TEST(XString, WideConversion)
{
    XString s(L"hello");
    EXPECT_EQ(Str(s), "hello");
    XString n(static_cast<const wchar_t*>(nullptr));
    EXPECT_TRUE(n.IsEmpty());
    // Outside ASCII the "C" locale rejects the character: the old text stays.
    XString keep("old");
    const wchar_t bad[] = {0x20AC, 0};
    keep = bad;
    // A conversion that fails must leave the old text whole, not empty or half written.
    if (keep != "old") {
        EXPECT_FALSE(keep.IsEmpty());  // a UTF-8 user locale converts it instead
    }
}

namespace {
// The attribute lets the compiler check the arguments against the format. It stands on a separate
// declaration because GCC does not accept it in this position on a definition.
std::string Snprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Snprintf(const char* fmt, ...)
{
    // vsnprintf cuts off longer text, so the buffer must exceed the longest expected result: 1e300
    // with 300 decimals takes 301 + 1 + 300 = 602 characters.
    char buf[2048];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

void CheckFormatsAgainstSnprintf()
{
    XString s;
    s.Format("%s-%d", "ab", 7);
    EXPECT_EQ(Str(s), "ab-7");
    s.Format("%.3f|%e|%g|%10.2f|%-6d|%+d|%x|%X|%o|%c|%5s|%%", 3.14159, 1234.5, 0.0001, -2.5, 42, 5,
             255u, 255u, 8u, 'z', "ab");
    EXPECT_EQ(Str(s), Snprintf("%.3f|%e|%g|%10.2f|%-6d|%+d|%x|%X|%o|%c|%5s|%%", 3.14159, 1234.5,
                               0.0001, -2.5, 42, 5, 255u, 255u, 8u, 'z', "ab"));
    s.Format("%lf,%lf", 1.5, -0.25);
    EXPECT_EQ(Str(s), Snprintf("%lf,%lf", 1.5, -0.25));
    // Conversions an estimate could miss: a wide %f and a long precision.
    s.Format("%400f", 1.0);
    EXPECT_EQ(Str(s), Snprintf("%400f", 1.0));
    EXPECT_EQ(s.GetLength(), 400);
    s.Format("%.300f", 1e300);
    EXPECT_EQ(Str(s), Snprintf("%.300f", 1e300));
    // Each * takes an int from the argument list before its value: 8 is the width for 3, and 5 the
    // left-aligned width for "x".
    s.Format("%*d|%-*s|", 8, 3, 5, "x");
    EXPECT_EQ(Str(s), Snprintf("%*d|%-*s|", 8, 3, 5, "x"));
}
}  // namespace

TEST(XString, FormatMatchesSnprintf) { CheckFormatsAgainstSnprintf(); }

TEST(XString, FormatMatchesSnprintfUnderDecimalComma)
{
    CommaLocale comma;
    ASSERT_TRUE(comma.ok()) << "de_DE.UTF-8 is missing: scripts/setup generates it";
    XString s;
    s.Format("%.2f", 1.5);
    EXPECT_EQ(Str(s), "1,50");  // Format follows the process locale, as snprintf does
    // The expected strings are made under the same comma locale, so the two sides agree on the
    // separator.
    CheckFormatsAgainstSnprintf();
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
#pragma GCC diagnostic ignored "-Wformat-overflow"
TEST(XString, FormatWindowsDialect)
{
    struct Case { const char* label; std::string got; std::string want; };
    XString a, b, c, d, e, f;
    // glibc does not read I64 as a 64-bit size, so Format has to handle it itself. Both values
    // need more than 32 bits, which exposes a truncated argument.
    a.Format("%I64d|%I64u", static_cast<int64_t>(-1234567890123LL), static_cast<uint64_t>(18446744073709551615ULL));
    b.Format("%S", L"wide");
    c.Format("%hs|%s", "narrow", "plain");
    d.Format("%C%c", static_cast<wint_t>(L'W'), 'n');
    // The int after the 64-bit value shows that the first conversion took its whole argument and
    // left the next one in place.
    e.Format("%I64x|%d", static_cast<int64_t>(0xABCDEF012345LL), 9);
    const char* none = nullptr;
    f.Format("%ls|%s", L"wide2", none);
    const Case kCases[] = {
        {"I64", Str(a), "-1234567890123|18446744073709551615"},
        {"S wide", Str(b), "wide"},
        {"hs", Str(c), "narrow|plain"},
        {"C", Str(d), "Wn"},
        {"I64x then int", Str(e), "abcdef012345|9"},
        {"ls and null", Str(f), "wide2|(null)"},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.label);
        EXPECT_EQ(k.got, k.want);
    }
}
#pragma GCC diagnostic pop

TEST(XString, FormatCanReadItself)
{
    XString s("base");
    // Both arguments point into the buffer that receives the result, so the output must be
    // complete before the old text is overwritten.
    s.Format("%s/%s", static_cast<const char*>(s), static_cast<const char*>(s));
    EXPECT_EQ(Str(s), "base/base");
    XString big(std::string(500, 'k').c_str());
    big.Format("x");
    EXPECT_EQ(big.GetAllocLength(), 512);  // capacity never shrinks
    EXPECT_EQ(Str(big), "x");
}

TEST(XString, LengthBeyondInt32Throws)
{
    XString s;
    s.GetBuffer(1 << 30);  // pages stay untouched: no fill
    // The sums below reach 2^31 only if GetBuffer has set the length to the full 2^30.
    ASSERT_EQ(s.GetLength(), 1 << 30);
    // 2^31 bytes do not fit a signed 32-bit length: refused before any allocation.
    EXPECT_THROW(s += s, std::bad_alloc);
    // operator+ builds a separate result, so it needs the length check as well as +=.
    EXPECT_THROW(XString r = s + s, std::bad_alloc);
    EXPECT_EQ(s.GetLength(), 1 << 30);  // unchanged after the refusal
}
