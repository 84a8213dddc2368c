/*
 * Checks the 95 and 98 stretch ranges derived from a 256-bin histogram, a value range, a mean and
 * a deviation. One table of cases feeds both functions through a helper that picks between them.
 * The expected ends come from trimming 5% or 2% of the counts on either side of the median bin.
 */
#include "rastergrid/XStretchRange.h"

#include "rastergrid/XDataType.h"

#include <gtest/gtest.h>

#include <cstdint>

using namespace Veltrane::QOV;

namespace {

struct Range { double low, high; };

Range Stretch(bool p98, const uint64_t* bins, double mn, double mx, double mean, double sd)
{
    // No case expects -1, so an output left unwritten fails the comparison.
    Range r{-1, -1};
    if (p98) Xfn::CalcStretchRange98(bins, r.low, r.high, mn, mx, mean, sd);
    else Xfn::CalcStretchRange95(bins, r.low, r.high, mn, mx, mean, sd);
    return r;
}

}  // namespace

TEST(XStretchRange, Examples)
{
    uint64_t flat[256] = {};
    for (int k = 1; k <= 254; ++k) flat[k] = 10;
    uint64_t none[256] = {};
    uint64_t ends[256] = {};
    // Counts in bins 0 and 255 are ignored: with only these filled, the full range comes back.
    ends[0] = 500;
    ends[255] = 700;
    uint64_t one[256] = {};
    one[40] = 1;
    uint64_t upper[256] = {};  // median bin 10, all upper counts in bin 200
    upper[10] = 5;
    upper[200] = 3;
    uint64_t lower[256] = {};  // median bin 200, all lower counts in bin 30
    lower[30] = 3;
    lower[200] = 5;

    struct Case { const char* label; bool p98; const uint64_t* bins; double mn, mx, mean, sd, low, high; };
    // In the flat histogram the median bin is 127. Below it lie 1260 counts; 5% is 63, or 6.3
    // bins, so low is 1 + 6.3. Above it 1270 counts give 254 - 6.35. A deviation of 50 narrows the
    // result to 127.5 -/+ 2 * 50.
    const Case kCases[] = {
        {"flat 95", false, flat, 0, 255, 127.5, 100, 7.3, 247.65},
        {"flat 98", true, flat, 0, 255, 127.5, 100, 3.52, 251.46},
        {"flat 95, narrow deviation", false, flat, 0, 255, 127.5, 50, 27.5, 227.5},
        {"only the end bins", false, ends, -10, 10, 0, 1e9, -10, 10},
        {"empty", true, none, 3, 9, 0, 1e9, 3, 9},
        {"null bins count as empty", false, nullptr, 3, 9, 0, 1e9, 3, 9},
        {"single count 95", false, one, 0, 255, 40, 1e9, 0, 39.95},
        {"single count 98", true, one, 0, 255, 40, 1e9, 0, 39.98},
        {"sentinel deviation leaves the cuts", false, flat, 0, 255, 127.5, NAN_REAL64, 7.3, 247.65},
        {"upper half in one bin", false, upper, 0, 255, 0, NAN_REAL64, 0, 199.95},
        {"lower half in one bin", false, lower, 0, 255, 0, NAN_REAL64, 30.05, 255},
        {"range mapping", false, flat, 100, 610, 355, 1e9, 100 + 7.3 * 2, 100 + 247.65 * 2},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        const Range r = Stretch(c.p98, c.bins, c.mn, c.mx, c.mean, c.sd);
        EXPECT_NEAR(r.low, c.low, 1e-9);
        EXPECT_NEAR(r.high, c.high, 1e-9);
    }
}
