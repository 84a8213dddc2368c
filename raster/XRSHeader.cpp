/*
 * Converts between the words, numbers and texts of an XML raster header and the values a program
 * holds in memory. Lookup functions scan constant tables at the top, and a word or code that finds
 * no row gets a fixed fallback rather than an error. Element readers take a node's text through
 * ElementText and pass it to ReadInt or ReadReal, which share one "C" locale handle with FormatC.
 * Text recoding goes through a single iconv routine that skips pure ASCII input. The tables are
 * constant and the locale is made on first use, so callers have no set-up order to keep.
 */
#include "raster/XRSHeader.h"

#include "platform/gdi/PlatformGdiText.h"

#include <tinyxml2.h>

#include <iconv.h>
#include <locale.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace Veltrane::QOV::RS {

namespace {

// One "C" locale for every number of the document, made once.
locale_t CLocale()
{
    // A function-local static is initialised once even when several threads arrive together. The
    // handle is shared by every later call, so no caller may free it.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return c;
}

// Rows are found by comparing nCode or a word, not by position. The two readers accept different
// words: "UINT08" is code 1 to the band reader but 0 bytes to the size reader, whose words all
// carry the XDM_DATATYPE_ prefix. A row with size 0 has no size words at all. Complex types count
// both parts, so REAL32C is 2 * 4 = 8.
constexpr tagXDataTypeSpelling kDataTypes[] = {
    {1, "UINT08", {"UINT08", "PINT08", "XDM_DATATYPE_UINT8"}, {"XDM_DATATYPE_UINT08", "XDM_DATATYPE_PINT08", "XDM_DATATYPE_UINT8"}, 1},
    {2, "SINT08", {"SINT08", "XDM_DATATYPE_INT8", nullptr}, {"XDM_DATATYPE_SINT08", "XDM_DATATYPE_INT8", nullptr}, 1},
    {3, "UINT16", {"UINT16", "PINT16", "XDM_DATATYPE_UINT16"}, {"XDM_DATATYPE_UINT16", "XDM_DATATYPE_PINT16", nullptr}, 2},
    {4, "SINT16", {"SINT16", "XDM_DATATYPE_INT16", nullptr}, {"XDM_DATATYPE_SINT16", "XDM_DATATYPE_INT16", nullptr}, 2},
    {5, "UINT32", {"UINT32", "PINT32", "XDM_DATATYPE_UINT32"}, {"XDM_DATATYPE_UINT32", "XDM_DATATYPE_PINT32", nullptr}, 4},
    {6, "SINT32", {"SINT32", "XDM_DATATYPE_INT32", nullptr}, {"XDM_DATATYPE_SINT32", "XDM_DATATYPE_INT32", nullptr}, 4},
    {7, "UINT64", {"UINT64", "PINT64", nullptr}, {"XDM_DATATYPE_UINT64", "XDM_DATATYPE_PINT64", nullptr}, 8},
    {8, "SINT64", {"SINT64", nullptr, nullptr}, {"XDM_DATATYPE_SINT64", "XDM_DATATYPE_INT64", nullptr}, 8},
    {9, "REAL32", {"REAL32", "XDM_DATATYPE_REAL32", nullptr}, {"XDM_DATATYPE_REAL32", nullptr, nullptr}, 4},
    {10, "REAL64", {"REAL64", "XDM_DATATYPE_REAL64", nullptr}, {"XDM_DATATYPE_REAL64", nullptr, nullptr}, 8},
    {11, "UINT08C", {"UINT08C", "PINT08C", "XDM_DATATYPE_UCHAR_COMPLEX"}, {"XDM_DATATYPE_UINT08C", "XDM_DATATYPE_UCHAR_COMPLEX", nullptr}, 2},
    {12, "SINT08C", {"SINT08C", "XDM_DATATYPE_CHAR_COMPLEX", nullptr}, {"XDM_DATATYPE_SINT08C", "XDM_DATATYPE_CHAR_COMPLEX", nullptr}, 2},
    {13, "UINT16C", {"UINT16C", "PINT16C", "XDM_DATATYPE_USHORT_COMPLEX"}, {"XDM_DATATYPE_UINT16C", "XDM_DATATYPE_USHORT_COMPLEX", nullptr}, 4},
    {14, "SINT16C", {"SINT16C", "XDM_DATATYPE_SHORT_COMPLEX", nullptr}, {"XDM_DATATYPE_SINT16C", "XDM_DATATYPE_SHORT_COMPLEX", nullptr}, 4},
    {15, "UINT32C", {"UINT32C", "PINT32C", "XDM_DATATYPE_ULONG_COMPLEX"}, {"XDM_DATATYPE_UINT32C", "XDM_DATATYPE_ULONG_COMPLEX", nullptr}, 8},
    {16, "SINT32C", {"SINT32C", "XDM_DATATYPE_LONG_COMPLEX", nullptr}, {"XDM_DATATYPE_SINT32C", "XDM_DATATYPE_LONG_COMPLEX", nullptr}, 8},
    {17, "UINT64C", {"UINT64C", "PINT64C", nullptr}, {nullptr, nullptr, nullptr}, 0},
    {18, "SINT64C", {"SINT64C", nullptr, nullptr}, {nullptr, nullptr, nullptr}, 0},
    {19, "REAL32C", {"REAL32C", "XDM_DATATYPE_FLOAT_COMPLEX", nullptr}, {"XDM_DATATYPE_REAL32C", "XDM_DATATYPE_FLOAT_COMPLEX", nullptr}, 8},
    {20, "REAL64C", {"REAL64C", "XDM_DATATYPE_REAL64_COMPLEX", nullptr}, {"XDM_DATATYPE_REAL64C", "XDM_DATATYPE_DOUBLE_COMPLEX", nullptr}, 16},
    {21, "GRAY", {"GRAY", nullptr, nullptr}, {"XDM_DATATYPE_GRAY", nullptr, nullptr}, 1},
    {22, "RGB", {"RGB", nullptr, nullptr}, {nullptr, nullptr, nullptr}, 0},
    {23, "BGR", {"BGR", "XDM_DATATYPE_BGR", nullptr}, {"XDM_DATATYPE_BGR", nullptr, nullptr}, 3},
    {24, "RGBA", {"RGBA", nullptr, nullptr}, {nullptr, nullptr, nullptr}, 0},
    {25, "BGRA", {"BGRA", nullptr, nullptr}, {"XDM_DATATYPE_BGRA", nullptr, nullptr}, 4},
    {26, "ARGB", {"ARGB", nullptr, nullptr}, {nullptr, nullptr, nullptr}, 0},
    {27, "ABGR", {"ABGR", nullptr, nullptr}, {nullptr, nullptr, nullptr}, 0},
    {28, "RGB565", {"RGB565", nullptr, nullptr}, {nullptr, nullptr, nullptr}, 0},
    {29, "BGR565", {"BGR565", nullptr, nullptr}, {nullptr, nullptr, nullptr}, 0},
    {30, "RGBA5551", {"RGBA5551", nullptr, nullptr}, {nullptr, nullptr, nullptr}, 0},
    {31, "BGRA5551", {"BGRA5551", nullptr, nullptr}, {nullptr, nullptr, nullptr}, 0},
    {32, "ARGB1555", {"ARGB1555", nullptr, nullptr}, {nullptr, nullptr, nullptr}, 0},
    {33, "ABGR1555", {"ABGR1555", nullptr, nullptr}, {nullptr, nullptr, nullptr}, 0},
};

// The index is the band type's code, so a new word belongs at the end; inserting one in the middle
// would renumber those after it. BandTypeFromString relies on index 7 being the general type.
constexpr const char* kBandTypes[] = {
    "XDM_BANDTYPE_UNKNOWN",  "XDM_BANDTYPE_OPT_IMG",  "XDM_BANDTYPE_SAR_REAL", "XDM_BANDTYPE_SAR_IMAG",
    "XDM_BANDTYPE_SAR_AMP",  "XDM_BANDTYPE_SAR_PHASE", "XDM_BANDTYPE_DEM",     "XDM_BANDTYPE_GENERAL",
    "XDM_BANDTYPE_GIS",      "XDM_BANDTYPE_MASK_BM",  "XDM_BANDTYPE_FFT_REAL", "XDM_BANDTYPE_FFT_IMAG",
    "XDM_BANDTYPE_SAR_SLC",  "XDM_BANDTYPE_SAR_MLC",
};

// Pairs a code with its word, for codes with gaps that an array index could not express.
struct tagWord {
    int32_t nCode;
    const char* pszWord;
};
// The codes jump from 4 to 100, so lookups compare nCode and never index by it.
constexpr tagWord kCompressions[] = {{0, "XEPOT_CM_NONE"}, {1, "XEPOT_CM_1"}, {2, "XEPOT_CM_2"},
                                     {3, "XEPOT_CM_3"},    {4, "XEPOT_CM_4"}, {100, "XEPOT_CM_TIP"}};
// Indexed by purpose; the bounds 0..3 are written out in both lookups below and must change
// together with this array.
constexpr const char* kPurposes[] = {"XRSGCP_IMG_MAP", "XRSGCP_IMG_MAP_DEM", "XRSGCP_IMG_IMG", "XRSGCP_IMG_FILM"};

// Null on either side never matches. This lets the lookups run over the null slots of the word
// arrays and accept a null word as unknown.
inline bool Same(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

// One conversion of the whole text; false when iconv refuses a byte.
bool Convert(const char* pszTo, const char* pszFrom, const std::string& in, std::string& out, bool bReplace)
{
    iconv_t cd = iconv_open(pszTo, pszFrom);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    out.clear();
    // Four output bytes per input byte normally hold the result in one pass. The extra 16 keep the
    // buffer non-empty for an empty input, so the final flush has room.
    std::vector<char> buf(in.size() * 4 + 16);
    // iconv takes a non-const pointer but only advances it; the input bytes are not written.
    char* src = const_cast<char*>(in.data());
    size_t left = in.size();
    bool ok = true;
    while (left > 0) {
        char* dst = buf.data();
        size_t room = buf.size();
        const size_t r = iconv(cd, &src, &left, &dst, &room);
        // Output made before a stop is valid and must be kept, so it is appended before the result
        // is examined.
        out.append(buf.data(), size_t(dst - buf.data()));
        if (r != size_t(-1))
            continue;
        // A full buffer is no failure: its contents are already in out, and the next pass starts
        // with the whole buffer free again.
        if (errno == E2BIG)
            continue;
        // Without replacement the conversion is all or nothing. out may hold a partial text here,
        // so callers must not use it after false.
        if (!bReplace) {
            ok = false;
            break;
        }
        // A byte that does not convert: the replacement character, go on.
        out.append("\xEF\xBF\xBD");
        // Skips exactly one input byte, so a bad multi-byte sequence may give several replacement
        // characters. Without this step the loop would stop at the same byte forever.
        ++src;
        --left;
        // Returns the converter to its initial state, so the refused byte does not affect how the
        // next ones are read.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    if (ok) {
        char* dst = buf.data();
        size_t room = buf.size();
        // A null input makes iconv write whatever closing sequence a stateful target encoding
        // needs to end in its initial state.
        iconv(cd, nullptr, nullptr, &dst, &room);
        out.append(buf.data(), size_t(dst - buf.data()));
    }
    iconv_close(cd);
    return ok;
}

bool IsAscii(const char* p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (static_cast<unsigned char>(p[i]) >= 0x80)
            return false;
    return true;
}

// Walks the tree depth first and stops at the first malformed value. For elements it checks the
// name, then descends into the children; attribute values are not examined.
bool NodeTextsUtf8(const tinyxml2::XMLNode* pNode)
{
    for (const tinyxml2::XMLNode* c = pNode->FirstChild(); c; c = c->NextSibling()) {
        if (c->ToText() || c->ToComment()) {
            const char* v = c->Value();
            if (v && !IsValidUtf8(v, std::strlen(v)))
                return false;
        } else if (c->ToElement()) {
            const char* v = c->Value();
            if (v && !IsValidUtf8(v, std::strlen(v)))
                return false;
            if (!NodeTextsUtf8(c))
                return false;
        }
    }
    return true;
}

}  // namespace

// The table is static and constant, so the caller must not free it; pCount may be null.
const tagXDataTypeSpelling* GetDataTypeSpellings(int* pCount)
{
    if (pCount)
        *pCount = int(sizeof(kDataTypes) / sizeof(kDataTypes[0]));
    return kDataTypes;
}

// Each row's writer word is also its first band word, so DataTypeFromBandWord reads back what is
// written for codes 1 to 33. A code outside the table, such as 40, becomes "40", which reads back
// as -1.
XString DataTypeToString(int32_t nCode)
{
    for (const auto& t : kDataTypes)
        if (t.nCode == nCode)
            return XString(t.pszWriter);
    return FormatC("%d", nCode);
}

// The comparison is exact, so the caller upper-cases the word first. Null slots are passed over,
// not taken as an end.
int32_t DataTypeFromBandWord(const char* pszWord)
{
    for (const auto& t : kDataTypes)
        for (const char* w : t.pszBand)
            if (Same(w, pszWord))
                return t.nCode;
    return -1;
}

int32_t DataSizeFromSizeWord(const char* pszWord)
{
    for (const auto& t : kDataTypes)
        for (const char* w : t.pszSize)
            if (Same(w, pszWord))
                return t.nSizeBytes;
    return 0;
}

// A code past the table is written as digits, which BandTypeFromString does not parse: 20 becomes
// "20" and reads back as 7.
XString BandTypeToString(int32_t nCode)
{
    if (nCode >= 0 && nCode < int32_t(sizeof(kBandTypes) / sizeof(kBandTypes[0])))
        return XString(kBandTypes[nCode]);
    return FormatC("%d", nCode);
}

int32_t BandTypeFromString(const char* pszWord)
{
    for (int32_t i = 0; i < int32_t(sizeof(kBandTypes) / sizeof(kBandTypes[0])); ++i)
        if (Same(kBandTypes[i], pszWord))
            return i;
    return 7;
}

XString CompressionToString(int32_t nMode)
{
    for (const auto& c : kCompressions)
        if (c.nCode == nMode)
            return XString(c.pszWord);
    return XString("XEPOT_CM_NONE");
}

// An unknown word and "XEPOT_CM_NONE" both give 0, so the caller cannot tell them apart.
int32_t CompressionFromString(const char* pszWord)
{
    for (const auto& c : kCompressions)
        if (Same(c.pszWord, pszWord))
            return c.nCode;
    return 0;
}

XString GCPPurposeToString(int32_t nPurpose)
{
    return XString(nPurpose >= 0 && nPurpose <= 3 ? kPurposes[nPurpose] : kPurposes[0]);
}

int32_t GCPPurposeFromString(const char* pszWord)
{
    for (int32_t i = 0; i < 4; ++i)
        if (Same(kPurposes[i], pszWord))
            return i;
    return -1;
}

XString UpperAscii(const char* psz)
{
    XString s(psz);
    for (int i = 0; i < s.GetLength(); ++i) {
        const char c = s.GetAt(i);
        // The explicit a to z range keeps the result independent of the locale and leaves the
        // bytes of multi-byte UTF-8 characters alone.
        if (c >= 'a' && c <= 'z')
            s.SetAt(i, char(c - 'a' + 'A'));
    }
    return s;
}

// The first argument is the prefix: "xdm" against "XDM_DEM" compares "XDM" with the first three
// characters of b. An empty a matches any b.
bool StartsWithNoCase(const XString& a, const XString& b)
{
    if (a.GetLength() > b.GetLength())
        return false;
    return UpperAscii(a) == UpperAscii(b.Left(a.GetLength()));
}

XString FormatC(const char* pszFormat, ...)
{
    // uselocale changes only the calling thread's locale, so other threads keep theirs. The
    // previous one must be put back before returning.
    const locale_t old = uselocale(CLocale());
    va_list args;
    va_start(args, pszFormat);
    va_list copy;
    // The first vsnprintf uses up args, so a second formatting pass needs its own copy, taken
    // beforehand.
    va_copy(copy, args);
    char small[256];
    const int n = std::vsnprintf(small, sizeof(small), pszFormat, args);
    va_end(args);
    XString out;
    // n excludes the terminator: 255 characters still fit in small, while 256 need the second pass
    // with a buffer of 257. A negative n, a formatting error, leaves the result empty.
    if (n >= 0 && size_t(n) < sizeof(small)) {
        out = XString(small, n);
    } else if (n > 0) {
        std::vector<char> big(size_t(n) + 1);
        std::vsnprintf(big.data(), big.size(), pszFormat, copy);
        out = XString(big.data(), n);
    }
    va_end(copy);
    uselocale(old);
    return out;
}

int64_t ReadInt64(const char* psz)
{
    if (!psz)
        return 0;
    return static_cast<int64_t>(strtoll_l(psz, nullptr, 10, CLocale()));  // saturates at the range
}

int32_t ReadInt(const char* psz)
{
    const int64_t v = ReadInt64(psz);
    // Clamps instead of truncating: "3000000000" gives 2147483647, not a wrapped negative number.
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v);
}

double ReadReal(const char* psz)
{
    if (!psz)
        return 0.0;
    return strtod_l(psz, nullptr, CLocale());
}

// Only the first child counts, so a comment ahead of the text gives "". The pointer belongs to the
// document and is valid only while that node exists unchanged.
const char* ElementText(const tinyxml2::XMLElement* pElement)
{
    if (!pElement)
        return "";
    const tinyxml2::XMLNode* c = pElement->FirstChild();
    if (c && c->ToText())
        return c->Value() ? c->Value() : "";
    return "";
}

namespace {

// Counts separators first, allocates once, then converts piece by piece. With ',' the text "1,,3"
// has two separators, so three values: 1, 0, 3. A trailing separator adds a final 0.
template <class T, class Conv>
T* ParseList(const XString& strText, char chSeparator, int* pCount, Conv conv)
{
    if (strText.IsEmpty()) {
        // A null result with count 1 marks an empty text, while null with count 0 marks a list
        // that could not be allocated or counted.
        if (pCount)
            *pCount = 1;
        return nullptr;
    }
    const char* p = strText;
    int64_t count = 1;
    for (const char* q = p; *q; ++q)
        if (*q == chSeparator)
            ++count;
    if (count > INT32_MAX) {
        if (pCount)
            *pCount = 0;
        return nullptr;
    }
    T* values = new (std::nothrow) T[size_t(count)]();
    if (!values) {
        if (pCount)
            *pCount = 0;
        return nullptr;
    }
    int64_t i = 0;
    std::string piece;
    while (i < count) {
        const char* sep = std::strchr(p, chSeparator);
        if (!sep) {
            values[i++] = conv(p);
            break;
        }
        // The piece is copied to end it at its separator. The number conversions skip leading
        // blanks, so with a space as separator an empty piece read in place would pick up the next
        // number.
        piece.assign(p, size_t(sep - p));
        values[i++] = conv(piece.c_str());
        p = sep + 1;
    }
    if (pCount)
        *pCount = int(count);
    return values;
}

}  // namespace

double* ParseDoubleList(const XString& strText, char chSeparator, int* pCount)
{
    return ParseList<double>(strText, chSeparator, pCount, [](const char* s) { return ReadReal(s); });
}

int64_t* ParseInt64List(const XString& strText, char chSeparator, int* pCount)
{
    int n = 0;
    int64_t* v = ParseList<int64_t>(strText, chSeparator, &n, [](const char* s) { return ReadInt64(s); });
    // Every null result gives count 0 here, so an empty text reports 0, where ParseDoubleList
    // reports 1.
    if (pCount)
        *pCount = v ? n : 0;
    return v;
}

bool ReadColorElement(const tinyxml2::XMLElement* pElement, uint8_t* pRed, uint8_t* pGreen, uint8_t* pBlue)
{
    uint8_t r = 0, g = 0, b = 0;
    if (pRed) *pRed = 0;
    if (pGreen) *pGreen = 0;
    if (pBlue) *pBlue = 0;
    if (!pElement)
        return false;
    for (const tinyxml2::XMLElement* c = pElement->FirstChildElement(); c; c = c->NextSiblingElement()) {
        const XString name = UpperAscii(c->Name());
        // The cast keeps the low eight bits, so 300 is stored as 44. Text that is not a number
        // gives 0.
        const uint8_t v = uint8_t(ReadInt(ElementText(c)));
        if (name == "RED")
            r = v;
        else if (name == "GREEN")
            g = v;
        else if (name == "BLUE")
            b = v;
    }
    if (pRed) *pRed = r;
    if (pGreen) *pGreen = g;
    if (pBlue) *pBlue = b;
    // True means only that the element exists; absent colours stay 0, and a repeated child
    // overrides the earlier one.
    return true;
}

bool ReadPointElement(const tinyxml2::XMLElement* pElement, double* pX, double* pY, double* pZ)
{
    double v[3] = {NAN_REAL64, NAN_REAL64, NAN_REAL64};
    bool seen[3] = {false, false, false};
    if (pElement) {
        for (const tinyxml2::XMLElement* c = pElement->FirstChildElement(); c; c = c->NextSiblingElement()) {
            const XString name = UpperAscii(c->Name());
            const int k = name == "X" ? 0 : name == "Y" ? 1 : name == "Z" ? 2 : -1;
            if (k >= 0) {
                v[k] = ReadReal(ElementText(c));
                // Presence is what counts: an empty "X" element reads as 0.0 and is still marked
                // seen.
                seen[k] = true;
            }
        }
    }
    if (pX) *pX = v[0];
    if (pY) *pY = v[1];
    if (pZ) *pZ = v[2];
    return pElement && seen[0] && seen[1] && seen[2];
}

tinyxml2::XMLElement* LastBandElement(tinyxml2::XMLElement* pElement)
{
    // Looks at direct children only, and the name must match in exact case, unlike the colour and
    // point readers.
    return pElement ? pElement->LastChildElement("XRS_TAG_BAND") : nullptr;
}

bool IsValidUtf8(const char* p, size_t n)
{
    const auto* s = reinterpret_cast<const unsigned char*>(p);
    size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int len = 0;
        uint32_t cp = 0;
        // Lead bytes C0 and C1 could only encode values below 0x80, and F5 upwards only values
        // above 0x10FFFF, so both ranges are refused here.
        if (c >= 0xC2 && c <= 0xDF)
            len = 2, cp = c & 0x1F;
        else if (c >= 0xE0 && c <= 0xEF)
            len = 3, cp = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4)
            len = 4, cp = c & 0x07;
        else
            return false;
        // Must come before the continuation bytes are read, since a sequence cut off by the end of
        // the text would otherwise be read past n.
        if (i + size_t(len) > n)
            return false;
        for (int k = 1; k < len; ++k) {
            if ((s[i + size_t(k)] & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82, then
            // 0x20AC.
            cp = (cp << 6) | (s[i + size_t(k)] & 0x3F);
        }
        // Refuses values written longer than necessary, such as E0 80 80, and surrogates, such as
        // ED A0 80, which is 0xD800. Two-byte forms need no length check because their lead starts
        // at C2.
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += size_t(len);
    }
    return true;
}

XString AnsiToUtf8(const XString& s)
{
    if (IsAscii(s, size_t(s.GetLength())))
        return s;
    const std::string cp = Platform::GetAnsiCodePage();
    std::string out;
    // With replacement on, refused bytes do not fail the conversion; the input comes back
    // unchanged only when iconv cannot open the code page.
    if (!Convert("UTF-8", cp.c_str(), std::string(s.c_str(), size_t(s.GetLength())), out, true))
        return s;
    return XString(out.data(), int(out.size()));
}

XString Utf8ToAnsi(const XString& s)
{
    if (IsAscii(s, size_t(s.GetLength())))
        return s;
    const std::string cp = Platform::GetAnsiCodePage();
    std::string out;
    // Replacement is off because Convert inserts U+FFFD as UTF-8 bytes, which do not belong in
    // ANSI text. One character the code page lacks therefore returns the whole input, still in
    // UTF-8.
    if (!Convert(cp.c_str(), "UTF-8", std::string(s.c_str(), size_t(s.GetLength())), out, false))
        return s;
    return XString(out.data(), int(out.size()));
}

bool IsDocumentUtf8(const tinyxml2::XMLDocument* pDoc)
{
    // A null document gives false, an empty one true.
    return pDoc && NodeTextsUtf8(pDoc);
}

}  // namespace Veltrane::QOV::RS
