/*
 * Builds 256-entry byte tables that map an input level to an output level, by contrast stretch or
 * by gamma. The stretch builder switches on the type: the plain curves are computed per entry,
 * control points overwrite a linear base piece by piece, and the two histogram types turn running
 * counts into output levels. Each stretch result is rounded and clamped before it is stored, while
 * gamma truncates. The table belongs to the caller and is the only thing written.
 */
#include "raster/XStretchLUT.h"

#include "drawing/XBackBuffer.h"
#include "geodesy/XNumeric.h"

#include <algorithm>
#include <cmath>

namespace Veltrane::QOV::RS {

namespace {

constexpr double kLn255 = 5.5412636;       // ln 255: entry 255 lands on high
constexpr double kSquare255 = 65025.0;     // 255^2
constexpr double kSqrt255 = 15.9687195;    // sqrt 255
constexpr int kEntries = 256;

/// Half away from zero, truncated (the values here stay far inside int).
int RoundHalfAway(double x) noexcept
{
    // The cast truncates toward zero, so negatives need the half subtracted: -2.5 becomes -3.
    return static_cast<int>(x >= 0.0 ? x + 0.5 : x - 0.5);
}

uint8_t Clamp(int v, int lo, int hi) noexcept
{
    return static_cast<uint8_t>(std::min(std::max(v, lo), hi));
}

/// Entries x0..x1 along the segment (x0, y0)-(x1, y1), clamped to its own ends.
void Segment(uint8_t* table, int x0, int y0, int x1, int y1) noexcept
{
    const int lo = std::min(y0, y1), hi = std::max(y0, y1);
    for (int i = std::max(x0, 0); i <= std::min(x1, kEntries - 1); ++i)
        table[i] = Clamp(XInterpolateRound(x0, x1, y0, y1, i), lo, hi);
}

uint64_t Total(const uint64_t* hist) noexcept
{
    uint64_t n = 0;
    for (int i = 0; i < kEntries; ++i)
        n += hist[i];
    return n;
}

/// The normal table's binary search; the last mid examined is the answer.
int NormalIndex(const double* t, double p) noexcept
{
    // Needs t in ascending order. Without an exact match the result is a neighbour of p's place,
    // not always the nearest; p below all entries ends at 0, above all at 255.
    int a = 0, b = kEntries - 1, mid = 0;
    do {
        mid = (a + b) / 2;
        if (p > t[mid])
            a = mid + 1;
        else if (p < t[mid])
            b = mid - 1;
        else
            break;
    } while (a <= b);
    return mid;
}

}  // namespace

void MakeStretchLUT(int type, uint8_t* table, uint8_t low, uint8_t high, const XList<void*>* pPoints,
                    const uint64_t* pHistogram) noexcept
{
    if (!table)
        return;
    const int L = low, H = high, lo = std::min(L, H), hi = std::max(L, H);
    // Signed on purpose: a high below low makes it negative, and the same formulas then run
    // downward.
    const double span = double(H - L);
    switch (type) {
    case XSTRETCH_LINEAR:
    case XSTRETCH_CONTROL_POINTS:
        for (int i = 0; i < kEntries; ++i)
            table[i] = Clamp(XInterpolateRound(0, 255, L, H, i), lo, hi);
        if (type == XSTRETCH_CONTROL_POINTS && pPoints && pPoints->GetCount() > 0) {
            auto* list = const_cast<XList<void*>*>(pPoints);
            // The curve starts at (0, low) and is closed at (255, high) after the loop. One point
            // (100, 200) with range 0..255 gives a steep part up to entry 100 and a flatter one
            // after it.
            int xs = 0, ys = L;
            for (POSITION pos = list->GetHeadPosition(); pos;) {
                const auto* rec = static_cast<const uint8_t*>(list->GetNext(pos));
                if (!rec)
                    continue;
                const int x = rec[0], y = rec[1];
                // A point left of the previous one draws nothing but becomes the next start, so
                // the following segment overwrites entries already set.
                if (xs <= x)
                    Segment(table, xs, ys, x, y);
                xs = x;
                ys = y;
            }
            Segment(table, xs, ys, 255, H);
        }
        break;
    case XSTRETCH_LOG:
        // The logarithm of 0 is minus infinity, so entry 0 is set apart; the clamp turns it into
        // lo.
        table[0] = Clamp(0, lo, hi);
        for (int i = 1; i < kEntries; ++i)
            table[i] = Clamp(RoundHalfAway(std::log(double(i)) * span / kLn255 + L), lo, hi);
        break;
    case XSTRETCH_SQUARE:
        // Darkens the middle: for 0..255, entry 128 becomes 16384 * 255 / 65025 = 64.
        for (int i = 0; i < kEntries; ++i)
            table[i] = Clamp(RoundHalfAway(double(i * i) * span / kSquare255 + L), lo, hi);
        break;
    case XSTRETCH_SQRT:
        for (int i = 0; i < kEntries; ++i)
            table[i] = Clamp(RoundHalfAway(std::sqrt(double(i)) * span / kSqrt255 + L), lo, hi);
        break;
    case XSTRETCH_EQUALIZE: {
        if (!pHistogram)
            return;
        const uint64_t n = Total(pHistogram);
        if (n == 0)
            return;  // 0/0: the table stays as it was
        uint64_t c = 0;
        for (int i = 0; i < kEntries; ++i) {
            // The count includes the entry's own bin, so the last entry reaches high exactly. With
            // half of all counts up to bin i and range 0..255, the entry is 127.5, rounded to 128.
            c += pHistogram[i];
            table[i] = Clamp(RoundHalfAway(L + double(c) * span / double(n)), lo, hi);
        }
        break;
    }
    case XSTRETCH_NORMAL: {
        if (!pHistogram)
            return;
        const uint64_t n = Total(pHistogram);
        if (n == 0)
            return;
        double t[kEntries];
        // Normal distribution sampled from -3 to +3 deviations, in rising order as the search
        // requires.
        for (int k = 0; k < kEntries; ++k)
            t[k] = Xfn::NormalCDF(6.0 * k / 255.0 - 3.0);
        uint64_t c = 0;
        for (int i = 0; i < kEntries; ++i) {
            c += pHistogram[i];
            // Finds the level at which the normal curve has the same cumulative share. A share of
            // 0.5 lies between t[127] and t[128]; the search ends on 128, which gives 128 for
            // range 0..255.
            const int m = NormalIndex(t, double(c) / double(n));
            table[i] = Clamp(RoundHalfAway(L + double((H - L) * m) / 255.0), lo, hi);
        }
        break;
    }
    default:
        break;
    }
}

void MakeGammaLUT(double gamma, uint8_t* table) noexcept
{
    if (!table || !std::isfinite(gamma) || gamma < 0.0)
        return;
    // The power stays within 0..1, so the product fits a byte. With gamma 2, entry 128 is 64.25,
    // stored as 64.
    for (int i = 0; i < kEntries - 1; ++i)
        table[i] = static_cast<uint8_t>(255.0 * std::pow(i / 255.0, gamma));
}

}  // namespace Veltrane::QOV::RS
