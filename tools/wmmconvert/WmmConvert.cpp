/*
 * Turns the text of a WMM coefficient file into COF lines of exactly 80 columns. The converter
 * reads the input once, checking each line's shape and order, and starts formatting only after the
 * whole set has passed. The line builders report failure by returning an empty string, which the
 * converter turns into an error message. The caller's output is assigned at the very end, so a
 * failed conversion leaves it untouched.
 */
#include "tools/wmmconvert/WmmConvert.h"

#include <charconv>
#include <cmath>
#include <system_error>
#include <vector>

namespace Veltrane::QOV::Tools {
namespace {

constexpr size_t kLineLength = 80;
constexpr size_t kMaxName = 8;
constexpr size_t kMaxTag = 11;
constexpr int kMaxDegree = 13;
constexpr double kValidityYears = 5.0;  // a WMM is valid for five years from its epoch
constexpr double kAltMinKm = -1.0;      // altitude range the WMM is specified for
constexpr double kAltMaxKm = 850.0;

// Column widths of the layout; every field keeps at least one blank before it.
constexpr size_t kDegreeWidth = 3;
// One column is kept for the blank, so a coefficient may have at most 13 characters.
constexpr size_t kCoeffWidth = 14;
constexpr size_t kYearWidth = 9;
constexpr size_t kAltWidth = 7;
constexpr size_t kLineNoWidth = 6;

// Counting '\r' as blank lets files with CRLF line ends parse without a stray character on the
// last token. '\n' is absent, so callers that must refuse it test for it themselves.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Right-justifies `text` in `width` with at least one blank before it.
bool AppendRight(std::string& line, std::string_view text, size_t width)
{
    // Refusing before appending leaves the line as it was. "2025.00" in width 9 gets two blanks; a
    // text of 9 characters is refused.
    if (text.empty() || text.size() >= width)
        return false;
    line.append(width - text.size(), ' ');
    line.append(text);
    return true;
}

std::string IntText(int v)
{
    char buf[16];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Left part, blanks, then the tag and the line number ending in column 80.
std::string FinishLine(std::string left, std::string_view tag, int lineNumber)
{
    // An empty result is the failure signal, so a bad tag or a negative number yields no partial
    // line.
    if (tag.empty() || tag.size() > kMaxTag || lineNumber < 0)
        return {};
    for (char c : tag)
        if (IsBlank(c) || c == '\n')
            return {};
    std::string right(tag);
    if (!AppendRight(right, IntText(lineNumber), kLineNoWidth))
        return {};
    if (left.size() + 1 + right.size() > kLineLength)
        return {};
    // The fill goes between the two parts, which puts the last digit of the line number in column
    // 80. The check above leaves room for at least one blank here.
    left.append(kLineLength - left.size() - right.size(), ' ');
    left += right;
    return left;
}

// The tokens are views into the caller's text, not copies, and are valid only while that text
// lives.
std::vector<std::string_view> Tokens(std::string_view line)
{
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && IsBlank(line[i]))
            ++i;
        const size_t start = i;
        while (i < line.size() && !IsBlank(line[i]))
            ++i;
        if (i > start)
            out.push_back(line.substr(start, i - start));
    }
    return out;
}

template <typename T>
bool ParseWhole(std::string_view token, T& value)
{
    const char* first = token.data();
    const char* last = token.data() + token.size();
    // std::from_chars does not accept a leading plus sign, so it is stepped over.
    if (first != last && *first == '+')
        ++first;
    std::from_chars_result r;
    if constexpr (std::is_floating_point_v<T>)
        r = std::from_chars(first, last, value, std::chars_format::general);
    else
        r = std::from_chars(first, last, value);
    // The whole token must be used up, so "12x" fails. from_chars also reads "inf" and "nan",
    // which the finite test turns away.
    return r.ec == std::errc() && r.ptr == last && (!std::is_floating_point_v<T> || std::isfinite(value));
}

std::string LineRef(size_t lineNo) { return "line " + std::to_string(lineNo) + ": "; }

}  // namespace

// Prefers two decimals, but only if they read back to the same value; otherwise it gives the
// shortest text that does. 2025.0 becomes "2025.00", while 2025.125 would lose a digit and comes
// out as "2025.125".
std::string FormatCofNumber(double value)
{
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 2);
    if (r.ec == std::errc()) {
        double back = 0.0;
        if (std::from_chars(buf, r.ptr, back).ec == std::errc() && back == value)
            return std::string(buf, r.ptr);
    }
    r = std::to_chars(buf, buf + sizeof buf, value);
    return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string();
}

std::string FormatCofHeader(const tagCofHeader& header, std::string_view tag)
{
    if (header.name.empty() || header.name.size() > kMaxName)
        return {};
    for (char c : header.name)
        if (IsBlank(c) || c == '\n')
            return {};
    std::string left = "   " + header.name;
    // Pads the name to 8 columns so that the fields after it start at column 12 whatever its
    // length.
    left.append(kMaxName - header.name.size(), ' ');
    const bool ok = AppendRight(left, FormatCofNumber(header.epoch), kYearWidth) &&
                    AppendRight(left, IntText(header.max1), kDegreeWidth) &&
                    AppendRight(left, IntText(header.max2), kDegreeWidth) &&
                    AppendRight(left, IntText(header.max3), kDegreeWidth) &&
                    AppendRight(left, FormatCofNumber(header.yrMin), kYearWidth) &&
                    AppendRight(left, FormatCofNumber(header.yrMax), kYearWidth) &&
                    AppendRight(left, FormatCofNumber(header.altMin), kAltWidth) &&
                    AppendRight(left, FormatCofNumber(header.altMax), kAltWidth);
    return ok ? FinishLine(std::move(left), tag, 0) : std::string();
}

std::string FormatCofCoefficient(int n, int m, std::string_view g, std::string_view h, std::string_view dg,
                                 std::string_view dh, std::string_view tag, int lineNumber)
{
    // A degree written wider would start the line with three blanks: a header.
    std::string left;
    // The fields take 3 + 3 + 4 x 14 = 62 columns. With the longest tag, 11 characters, and the 6
    // columns of the line number, one blank remains and the line is exactly full.
    const bool ok = AppendRight(left, IntText(n), kDegreeWidth) && left.compare(0, 3, "   ") != 0 &&
                    AppendRight(left, IntText(m), kDegreeWidth) && AppendRight(left, g, kCoeffWidth) &&
                    AppendRight(left, h, kCoeffWidth) && AppendRight(left, dg, kCoeffWidth) &&
                    AppendRight(left, dh, kCoeffWidth);
    return ok ? FinishLine(std::move(left), tag, lineNumber) : std::string();
}

bool ConvertWmmToCof(std::string_view wmm, std::string& cof, std::string& error)
{
    // The coefficients stay views into the input, so their digits reach the output exactly as
    // written, with no rounding.
    struct tagPair { int n, m; std::string_view g, h, dg, dh; };
    tagCofHeader header;
    bool haveHeader = false, ended = false;
    std::vector<tagPair> pairs;
    int expectN = 1, expectM = 0;

    size_t lineNo = 0;
    for (size_t pos = 0; pos < wmm.size() && !ended;) {
        size_t eol = wmm.find('\n', pos);
        if (eol == std::string_view::npos)
            eol = wmm.size();
        const std::string_view line = wmm.substr(pos, eol - pos);
        // For a last line without a newline this steps past the end, which stops the loop.
        pos = eol + 1;
        ++lineNo;
        const std::vector<std::string_view> tok = Tokens(line);
        if (tok.empty())
            continue;
        // The first line that is not blank must be the header. Tokens after the name are not
        // examined.
        if (!haveHeader) {
            // "epoch name release-date"
            if (tok.size() < 2 || !ParseWhole(tok[0], header.epoch)) {
                error = LineRef(lineNo) + "expected the epoch line \"epoch name date\"";
                return false;
            }
            header.name = std::string(tok[1]);
            if (header.name.size() > kMaxName) {
                error = LineRef(lineNo) + "model name longer than 8 characters";
                return false;
            }
            haveHeader = true;
            continue;
        }
        // Everything after this end mark is ignored. The mark is optional, since the end of the
        // text also ends the loop.
        if (tok[0].substr(0, 4) == "9999") {
            ended = true;
            continue;
        }
        tagPair p{};
        double check = 0.0;
        if (tok.size() != 6 || !ParseWhole(tok[0], p.n) || !ParseWhole(tok[1], p.m)) {
            error = LineRef(lineNo) + "expected \"n m g h dg dh\"";
            return false;
        }
        // The parsed number is dropped; parsing only proves that the token is a finite number. The
        // length test catches here, with a line number, what would not fit its column later.
        for (int k = 2; k < 6; ++k)
            if (!ParseWhole(tok[k], check) || tok[k].size() >= kCoeffWidth) {
                error = LineRef(lineNo) + "bad coefficient \"" + std::string(tok[k]) + "\"";
                return false;
            }
        // Pairs must come as 1,0 then 1,1 then 2,0 and so on, so a gap, a duplicate or a swapped
        // line is refused.
        if (p.n != expectN || p.m != expectM) {
            error = LineRef(lineNo) + "expected n = " + std::to_string(expectN) + ", m = " +
                    std::to_string(expectM);
            return false;
        }
        if (p.n > kMaxDegree) {
            error = LineRef(lineNo) + "degree above 13";
            return false;
        }
        p.g = tok[2];
        p.h = tok[3];
        p.dg = tok[4];
        p.dh = tok[5];
        pairs.push_back(p);
        // m runs from 0 to n: after 2,2 the next expected pair is 3,0.
        if (++expectM > expectN) {
            ++expectN;
            expectM = 0;
        }
    }
    if (!haveHeader) {
        error = "no epoch line";
        return false;
    }
    // expectM is back at 0 only after a complete degree. Stopping after 12,12 passes; stopping
    // after 12,5 leaves it at 6 and fails.
    if (pairs.empty() || expectM != 0) {
        error = "the coefficients stop inside a degree";
        return false;
    }

    // expectN already points at the next degree, so input ending with 12,12 gives 12.
    header.max1 = header.max2 = expectN - 1;
    header.max3 = 0;
    header.yrMin = header.epoch;
    header.yrMax = header.epoch + kValidityYears;
    header.altMin = kAltMinKm;
    header.altMax = kAltMaxKm;
    const std::string tag = header.name;

    std::string out = FormatCofHeader(header, tag);
    if (out.empty()) {
        error = "the header fields do not fit in 80 columns";
        return false;
    }
    out += '\n';
    int lineNumber = 0;
    for (const tagPair& p : pairs) {
        // Coefficient lines count from 1, as the header line carries 0.
        const std::string line = FormatCofCoefficient(p.n, p.m, p.g, p.h, p.dg, p.dh, tag, ++lineNumber);
        if (line.empty()) {
            error = "coefficient line " + std::to_string(lineNumber) + " does not fit in 80 columns";
            return false;
        }
        out += line;
        out += '\n';
    }
    cof = std::move(out);
    return true;
}

}  // namespace Veltrane::QOV::Tools
