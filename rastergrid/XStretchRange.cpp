/*
 * Turns a 256-bin histogram and its statistics into a low and a high display cut. It finds the
 * median bin, walks outward from it on each side until the wanted share of that side's counts is
 * covered, and converts the two bin positions to data values. Limits around the mean may then move
 * either cut inward. The two public functions differ only in share and deviation factor.
 */
#include "rastergrid/XStretchRange.h"

namespace Veltrane::QOV::Xfn {

namespace {

constexpr int kFirst = 1;  // bins 0 and 255 take no part
constexpr int kLast = 254;

void CalcStretchRange(const uint64_t* bins, double share, double devFactor, double& dLow, double& dHigh,
                      double dMin, double dMax, double dMean, double dStdDev) noexcept
{
    // These full-range positions stay in force for a null histogram and for a side of the median
    // that holds no counts.
    double L = 0, H = 255;
    if (bins != nullptr) {
        uint64_t total = 0;
        for (int k = kFirst; k <= kLast; ++k) total += bins[k];
        // Integer division rounds down: 5 counts give half = 2, and the median is the first bin
        // whose running count reaches 2. With 0 or 1 counts half is 0 and the search stops at bin
        // 1.
        const uint64_t half = total / 2;
        int m = kFirst;
        for (uint64_t run = 0; m <= kLast; ++m) {
            run += bins[m];
            if (run >= half) break;
        }
        if (m > kLast) m = kLast;  // unreachable: the full run reaches half
        uint64_t lowSum = 0, highSum = 0;
        // The median bin belongs to neither side, so each share is measured against the counts
        // strictly below or above it.
        for (int k = kFirst; k < m; ++k) lowSum += bins[k];
        for (int k = m + 1; k <= kLast; ++k) highSum += bins[k];

        // Walk outward from the median; stop where the kept share reaches p and
        // step back by the part of that bin beyond it.
        if (lowSum > 0) {
            uint64_t run = 0;
            double prev = 0;
            for (int k = m - 1; k >= kFirst; --k) {
                run += bins[k];
                const double f = static_cast<double>(run) / static_cast<double>(lowSum);
                if (f >= share) {
                    // prev is still below share here, so the divisor is positive and the step back
                    // is less than one bin. With share 0.95, prev 0.90 and f 1.0 at k = 10, L
                    // becomes 10 + 0.05 / 0.10 = 10.5.
                    L = k + (f - share) / (f - prev);
                    break;
                }
                prev = f;
            }
        }
        if (highSum > 0) {
            uint64_t run = 0;
            double prev = 0;
            for (int k = m + 1; k <= kLast; ++k) {
                run += bins[k];
                const double f = static_cast<double>(run) / static_cast<double>(highSum);
                if (f >= share) {
                    H = k - (f - share) / (f - prev);
                    break;
                }
                prev = f;
            }
        }
    }
    dLow = L / 255 * (dMax - dMin) + dMin;
    // The limit replaces the cut only when it lies further in. With range 0..510, L = 10.5 gives
    // 21; mean 100, deviation 20 and factor 2 raise that to 60.
    if (dMean - devFactor * dStdDev > dLow) dLow = dMean - devFactor * dStdDev;
    dHigh = H / 255 * (dMax - dMin) + dMin;
    if (dMean + devFactor * dStdDev < dHigh) dHigh = dMean + devFactor * dStdDev;
}

}  // namespace

void CalcStretchRange95(const uint64_t* pBins, double& dLow, double& dHigh, double dMin, double dMax, double dMean,
                        double dStdDev) noexcept
{
    CalcStretchRange(pBins, 0.95, 2, dLow, dHigh, dMin, dMax, dMean, dStdDev);
}

void CalcStretchRange98(const uint64_t* pBins, double& dLow, double& dHigh, double dMin, double dMax, double dMean,
                        double dStdDev) noexcept
{
    CalcStretchRange(pBins, 0.98, 3, dLow, dHigh, dMin, dMax, dMean, dStdDev);
}

}  // namespace Veltrane::QOV::Xfn
