#include "rastergrid/XDataStatistics.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace Veltrane::QOV {

// ---------------------------------------------------------------------------
// Finalisers

void XDataStatistics::ResetFields() noexcept {
    m_dMin = NAN_REAL64;
    m_dMax = -NAN_REAL64;
    m_dSum = 0;
    m_dSumSq = 0;
    m_dMin2 = NAN_REAL64;
    m_dMax2 = -NAN_REAL64;
    m_dSum2 = 0;
    m_dSumSq2 = 0;
    m_dSumProd = 0;
}

void XDataStatistics::GetMeanStdDev(double& dMin, double& dMax, double& dMean, double& dStdDev) const noexcept {
    if (m_nCount == 0) {
        dMin = dMax = dMean = dStdDev = NAN_REAL64;
        return;
    }
    const double n = static_cast<double>(static_cast<int64_t>(m_nCount));
    dMin = m_dMin;
    dMax = m_dMax;
    dMean = m_dSum / n;
    if (m_nCount == 1) {
        dStdDev = 0;
        return;
    }
    double var = (m_dSumSq - dMean * dMean * n) / (n - 1);
    if (var < 0) var = 0;  // cancellation on near-constant data; NaN stays NaN
    dStdDev = std::sqrt(var);
}

double XDataStatistics::GetCovariance() const noexcept {
    if (m_nCount == 0) return NAN_REAL64;
    if (m_nCount == 1) return 0;
    const double n = static_cast<double>(static_cast<int64_t>(m_nCount));
    return (m_dSumProd - m_dSum2 * m_dSum / n) / (n - 1);
}

double XDataStatistics::GetCorrelation() const noexcept {
    if (m_nCount < 2) return 0;
    const double n = static_cast<double>(static_cast<int64_t>(m_nCount));
    const double var1 = (m_dSumSq - m_dSum * m_dSum / n) / (n - 1);
    if (!(var1 > 0)) return 0;
    const double var2 = (m_dSumSq2 - m_dSum2 * m_dSum2 / n) / (n - 1);
    if (!(var2 > 0)) return 0;
    return GetCovariance() / std::sqrt(var1) / std::sqrt(var2);
}

namespace {

// ---------------------------------------------------------------------------
// Windows and runs

struct Window {
    int r0, r1, c0, c1;
    bool Empty() const noexcept { return r0 > r1 || c0 > c1; }
};

Window ClampWindow(int width, int height, int r0, int r1, int c0, int c1) noexcept {
    if (c0 < 0) c0 = 0;
    if (c1 >= width) c1 = width - 1;
    if (r0 < 0) r0 = 0;
    if (r1 >= height) r1 = height - 1;
    return {r0, r1, c0, c1};
}

// Calls f(firstElement, count) for each contiguous run of the window: one run
// when the window spans whole rows, else one per row.
template <class F>
void ForEachRun(int width, const Window& w, F&& f) {
    const int64_t nCols = static_cast<int64_t>(w.c1) - w.c0 + 1;
    if (w.c0 == 0 && nCols == width) {
        f(static_cast<int64_t>(w.r0) * width, (static_cast<int64_t>(w.r1) - w.r0 + 1) * width);
        return;
    }
    for (int64_t r = w.r0; r <= w.r1; ++r) f(r * width + w.c0, nCols);
}

constexpr int64_t kStage = 4096;  // elements staged at a time from a misaligned block

// Calls f(const T* p, count) over n elements of Parts-per-element T parts from
// base + first element; a misaligned block is staged through an aligned copy
// (typed loads of misaligned data are not allowed).
template <class T, int Parts, class F>
void ForEachAligned(const void* base, int64_t first, int64_t n, F&& f) {
    const auto* bytes = static_cast<const unsigned char*>(base) + first * Parts * static_cast<int64_t>(sizeof(T));
    if (reinterpret_cast<uintptr_t>(bytes) % alignof(T) == 0) {
        f(reinterpret_cast<const T*>(bytes), n);
        return;
    }
    alignas(64) T stage[kStage * Parts];
    for (int64_t i = 0; i < n; i += kStage) {
        const int64_t m = std::min(kStage, n - i);
        std::memcpy(stage, bytes + i * Parts * static_cast<int64_t>(sizeof(T)), m * Parts * sizeof(T));
        f(stage, m);
    }
}

// The ignore value as an element of T, when some element can equal it.
template <class T>
bool IgnoreAsElement(double ignore, T& out) noexcept {
    if constexpr (std::is_floating_point_v<T>) {
        if (ignore != ignore) return false;
        if (std::isfinite(ignore) && std::fabs(ignore) > static_cast<double>(std::numeric_limits<T>::max()))
            return false;
        out = static_cast<T>(ignore);
        return static_cast<double>(out) == ignore;
    } else {
        if (!(ignore >= static_cast<double>(std::numeric_limits<T>::lowest()) &&
              ignore <= static_cast<double>(std::numeric_limits<T>::max())))
            return false;
        out = static_cast<T>(ignore);
        return static_cast<double>(out) == ignore;
    }
}

// One stream's partial result; merged into a record with strict comparisons.
struct RunAcc {
    uint64_t n = 0;
    double mn = std::numeric_limits<double>::infinity();
    double mx = -std::numeric_limits<double>::infinity();
    double sum = 0;
    double sq = 0;
};

void Merge(XDataStatistics& s, const RunAcc& a) noexcept {
    if (a.n == 0) return;
    if (a.mn < s.m_dMin) s.m_dMin = a.mn;
    if (a.mx > s.m_dMax) s.m_dMax = a.mx;
    s.m_dSum += a.sum;
    s.m_dSumSq += a.sq;
    s.m_nCount += a.n;
}

// 8- and 16-bit integers: exact integer partial sums over chunks small enough
// that the 32-bit lanes cannot overflow; the loops vectorise as reductions.
template <class T, bool HasIgn, bool Full>
void RunSmallInt(const T* p, int64_t n, T ign, RunAcc& acc) noexcept {
    using W = std::conditional_t<std::is_signed_v<T>, int32_t, uint32_t>;
    using Q = std::conditional_t<sizeof(T) == 1, uint32_t, uint64_t>;
    constexpr int64_t kChunk = sizeof(T) == 1 ? 65536 : 32768;
    constexpr T kHi = std::numeric_limits<T>::max();
    constexpr T kLo = std::numeric_limits<T>::lowest();
    int64_t sum = 0;
    uint64_t sq = 0, cnt = 0;
    T mn = kHi, mx = kLo;
    for (int64_t i0 = 0; i0 < n; i0 += kChunk) {
        const int64_t m = std::min(kChunk, n - i0);
        const T* q = p + i0;
        W s = 0;
        Q s2 = 0;
        uint32_t c = 0;
        T lmn = kHi, lmx = kLo;
        for (int64_t i = 0; i < m; ++i) {
            const T x = q[i];
            const bool keep = !HasIgn || x != ign;
            const W xv = keep ? static_cast<W>(x) : W(0);
            if constexpr (Full) {
                s += xv;
                s2 += static_cast<Q>(xv * xv);
            }
            c += keep ? 1u : 0u;
            const T xmn = keep ? x : kHi;
            const T xmx = keep ? x : kLo;
            lmn = xmn < lmn ? xmn : lmn;
            lmx = xmx > lmx ? xmx : lmx;
        }
        sum += s;
        sq += s2;
        cnt += c;
        mn = lmn < mn ? lmn : mn;
        mx = lmx > mx ? lmx : mx;
    }
    if (cnt == 0) return;
    acc.n += cnt;
    acc.sum += static_cast<double>(sum);
    acc.sq += static_cast<double>(sq);
    acc.mn = std::min(acc.mn, static_cast<double>(mn));
    acc.mx = std::max(acc.mx, static_cast<double>(mx));
}

// 32-bit integers and reals: eight independent lanes (sums in double), which
// the compiler vectorises without reassociating a single sum.
template <class T, bool HasIgn, bool Full>
void RunLanes(const T* p, int64_t n, T ign, RunAcc& acc) noexcept {
    constexpr int L = 8;
    constexpr T kHi = std::is_floating_point_v<T> ? std::numeric_limits<T>::infinity() : std::numeric_limits<T>::max();
    constexpr T kLo = std::is_floating_point_v<T> ? -std::numeric_limits<T>::infinity() : std::numeric_limits<T>::lowest();
    double s[L] = {}, q[L] = {};
    uint64_t c[L] = {};
    T mn[L], mx[L];
    for (int k = 0; k < L; ++k) { mn[k] = kHi; mx[k] = kLo; }
    int64_t i = 0;
    for (; i + L <= n; i += L) {
        for (int k = 0; k < L; ++k) {
            const T x = p[i + k];
            const bool keep = !HasIgn || x != ign;
            const double v = keep ? static_cast<double>(x) : 0.0;
            if constexpr (Full) {
                s[k] += v;
                q[k] += v * v;
            }
            c[k] += keep ? 1 : 0;
            mn[k] = (keep && x < mn[k]) ? x : mn[k];
            mx[k] = (keep && x > mx[k]) ? x : mx[k];
        }
    }
    for (; i < n; ++i) {
        const T x = p[i];
        if (HasIgn && x == ign) continue;
        const double v = static_cast<double>(x);
        if constexpr (Full) {
            s[0] += v;
            q[0] += v * v;
        }
        c[0] += 1;
        if (x < mn[0]) mn[0] = x;
        if (x > mx[0]) mx[0] = x;
    }
    uint64_t cnt = 0;
    for (int k = 0; k < L; ++k) {
        cnt += c[k];
        if constexpr (Full) {
            acc.sum += s[k];
            acc.sq += q[k];
        }
        // A lane without kept values keeps its start values, which never beat
        // a kept value (and the run is dropped when nothing was kept at all).
        if (static_cast<double>(mn[k]) < acc.mn) acc.mn = static_cast<double>(mn[k]);
        if (static_cast<double>(mx[k]) > acc.mx) acc.mx = static_cast<double>(mx[k]);
    }
    acc.n += cnt;
}

template <class T, bool Full>
void RunReal(const T* p, int64_t n, double ignore, RunAcc& acc) noexcept {
    T ign{};
    const bool hasIgn = IgnoreAsElement<T>(ignore, ign);
    RunAcc part;
    if constexpr (sizeof(T) <= 2 && std::is_integral_v<T>) {
        if (hasIgn) RunSmallInt<T, true, Full>(p, n, ign, part);
        else RunSmallInt<T, false, Full>(p, n, ign, part);
    } else {
        if (hasIgn) RunLanes<T, true, Full>(p, n, ign, part);
        else RunLanes<T, false, Full>(p, n, ign, part);
    }
    if (part.n == 0) return;
    acc.n += part.n;
    acc.sum += part.sum;
    acc.sq += part.sq;
    if (part.mn < acc.mn) acc.mn = part.mn;
    if (part.mx > acc.mx) acc.mx = part.mx;
}

template <class T>
inline double Magnitude(const T* e) noexcept {
    const double re = static_cast<double>(e[0]);
    const double im = static_cast<double>(e[1]);
    return std::sqrt(re * re + im * im);
}

// Complex elements by magnitude, in eight lanes.
template <class T, bool Full>
void RunComplex(const T* p, int64_t n, double ignore, RunAcc& acc) noexcept {
    constexpr int L = 8;
    constexpr double kInf = std::numeric_limits<double>::infinity();
    double s[L] = {}, q[L] = {}, mn[L], mx[L];
    uint64_t c[L] = {};
    for (int k = 0; k < L; ++k) { mn[k] = kInf; mx[k] = -kInf; }
    int64_t i = 0;
    for (; i + L <= n; i += L) {
        for (int k = 0; k < L; ++k) {
            const double m = Magnitude(p + 2 * (i + k));
            const bool keep = m != ignore;
            const double v = keep ? m : 0.0;
            if constexpr (Full) {
                s[k] += v;
                q[k] += v * v;
            }
            c[k] += keep ? 1 : 0;
            mn[k] = (keep && m < mn[k]) ? m : mn[k];
            mx[k] = (keep && m > mx[k]) ? m : mx[k];
        }
    }
    for (; i < n; ++i) {
        const double m = Magnitude(p + 2 * i);
        if (m == ignore) continue;
        if constexpr (Full) {
            s[0] += m;
            q[0] += m * m;
        }
        c[0] += 1;
        if (m < mn[0]) mn[0] = m;
        if (m > mx[0]) mx[0] = m;
    }
    for (int k = 0; k < L; ++k) {
        acc.n += c[k];
        acc.sum += s[k];
        acc.sq += q[k];
        if (mn[k] < acc.mn) acc.mn = mn[k];
        if (mx[k] > acc.mx) acc.mx = mx[k];
    }
}

// Element i of a real or complex block as the value statistics use.
template <class T, bool Complex>
inline double ValueAt(const unsigned char* base, int64_t i) noexcept {
    T e[2];
    if constexpr (Complex) {
        std::memcpy(e, base + i * 2 * static_cast<int64_t>(sizeof(T)), 2 * sizeof(T));
        return Magnitude(e);
    } else {
        std::memcpy(e, base + i * static_cast<int64_t>(sizeof(T)), sizeof(T));
        return static_cast<double>(e[0]);
    }
}

// Two streams, element by element, in order.
template <class T, bool Complex>
void RunPairs(const void* pA, const void* pB, int64_t first, int64_t n, double ignore, XDataStatistics& s) noexcept {
    const auto* a = static_cast<const unsigned char*>(pA);
    const auto* b = static_cast<const unsigned char*>(pB);
    for (int64_t i = first; i < first + n; ++i) {
        const double v = ValueAt<T, Complex>(a, i);
        if (v == ignore) continue;
        const double u = ValueAt<T, Complex>(b, i);
        if (u == ignore) continue;
        if (v < s.m_dMin) s.m_dMin = v;
        if (v > s.m_dMax) s.m_dMax = v;
        s.m_dSum += v;
        s.m_dSumSq += v * v;
        if (u < s.m_dMin2) s.m_dMin2 = u;
        if (u > s.m_dMax2) s.m_dMax2 = u;
        s.m_dSum2 += u;
        s.m_dSumSq2 += u * u;
        s.m_dSumProd += v * u;
        s.m_nCount += 1;
    }
}

// Accumulates the window of one stream (Full) or only its extremes.
template <class T, bool Complex, bool Full>
RunAcc AccumulateWindow(const void* pBlock, int width, const Window& w, double ignore) noexcept {
    RunAcc acc;
    ForEachRun(width, w, [&](int64_t first, int64_t n) {
        ForEachAligned<T, Complex ? 2 : 1>(pBlock, first, n, [&](const T* p, int64_t m) {
            if constexpr (Complex) RunComplex<T, Full>(p, m, ignore, acc);
            else RunReal<T, Full>(p, m, ignore, acc);
        });
    });
    return acc;
}

template <class T, bool Complex>
void StatisticsImpl(XDataStatistics& s, const void* pBlock, const void* pBlock2, int width, int height, int r0,
                    int r1, int c0, int c1, double ignore) noexcept {
    if (pBlock == nullptr) return;
    if (s.m_nCount == 0) s.ResetFields();
    const Window w = ClampWindow(width, height, r0, r1, c0, c1);
    if (w.Empty()) return;
    if (pBlock2 != nullptr) {
        ForEachRun(width, w, [&](int64_t first, int64_t n) { RunPairs<T, Complex>(pBlock, pBlock2, first, n, ignore, s); });
        return;
    }
    Merge(s, AccumulateWindow<T, Complex, true>(pBlock, width, w, ignore));
}

// ---------------------------------------------------------------------------
// Histograms

constexpr double kInvBins = 1.0 / 256;

// The general bin rule: q = (v - low) / w, below 0 (or NaN) to bin 0, from 256 to 255.
inline int GeneralBin(double v, double lo, double w) noexcept {
    double q = (v - lo) / w;
    q = q > 0.0 ? q : 0.0;
    q = q < 255.0 ? q : 255.0;
    return static_cast<int>(q);
}

inline int ClampBin(double q) noexcept {
    q = q > 0.0 ? q : 0.0;
    q = q < 255.0 ? q : 255.0;
    return static_cast<int>(q);
}

// How one call maps a value to a bin.
struct BinRule {
    enum Kind { Degenerate, Shift, General } kind;
    double lo, w, shift;
    int Bin(double v) const noexcept {
        switch (kind) {
        case Degenerate: return 0;
        case Shift: return ClampBin(std::trunc(v) + shift);
        default: return GeneralBin(v, lo, w);
        }
    }
};

constexpr int kSkip = 256;  // index of an ignored element
constexpr int64_t kChunk = 2048;

// Counts indices (0..255 or kSkip) into four sub-tables, which keeps
// repeated values from serialising on one counter.
struct BinCounter {
    uint32_t t[4][257] = {};
    int64_t pending = 0;
    void Add(const uint16_t* idx, int64_t m) noexcept {
        int64_t i = 0;
        for (; i + 4 <= m; i += 4) {
            ++t[0][idx[i]];
            ++t[1][idx[i + 1]];
            ++t[2][idx[i + 2]];
            ++t[3][idx[i + 3]];
        }
        for (; i < m; ++i) ++t[0][idx[i]];
        pending += m;
    }
    void FlushInto(XDataHistogram& h) noexcept {
        for (int b = 0; b < 256; ++b) {
            const uint64_t n = uint64_t(t[0][b]) + t[1][b] + t[2][b] + t[3][b];
            h.m_nBins[b] += n;
            h.m_nTotal += n;
        }
        std::memset(t, 0, sizeof(t));
        pending = 0;
    }
    bool Full() const noexcept { return pending >= (int64_t(1) << 30); }
};

// General rule over a run, vectorised: indices first, counting after.
template <class T, bool Complex>
void CountGeneral(const T* p, int64_t n, double ignore, double lo, double w, BinCounter& bc, XDataHistogram& h) noexcept {
    alignas(64) uint16_t idx[kChunk];
    for (int64_t i0 = 0; i0 < n; i0 += kChunk) {
        const int64_t m = std::min(kChunk, n - i0);
        const T* q = p + (Complex ? 2 : 1) * i0;
        for (int64_t i = 0; i < m; ++i) {
            double v;
            if constexpr (Complex) v = Magnitude(q + 2 * i);
            else v = static_cast<double>(q[i]);
            double b = (v - lo) / w;
            b = b > 0.0 ? b : 0.0;
            b = b < 255.0 ? b : 255.0;
            const int bin = static_cast<int>(b);
            idx[i] = static_cast<uint16_t>(v == ignore ? kSkip : bin);
        }
        bc.Add(idx, m);
        if (bc.Full()) bc.FlushInto(h);
    }
}

// Any rule, element by element (the shift rule and degenerate ranges).
template <class T, bool Complex>
void CountByRule(const T* p, int64_t n, double ignore, const BinRule& rule, XDataHistogram& h) noexcept {
    for (int64_t i = 0; i < n; ++i) {
        double v;
        if constexpr (Complex) v = Magnitude(p + 2 * i);
        else v = static_cast<double>(p[i]);
        if (v == ignore) continue;
        ++h.m_nBins[rule.Bin(v)];
        ++h.m_nTotal;
    }
}

// 8-bit real elements: count the 256 values, then give each value its bin.
template <class T>
void CountByValue(const void* pBlock, int width, const Window& w, double ignore, const BinRule& rule,
                  XDataHistogram& h) noexcept {
    uint64_t values[256] = {};
    uint32_t t[4][256];
    std::memset(t, 0, sizeof(t));
    int64_t pending = 0;
    auto flush = [&] {
        for (int x = 0; x < 256; ++x) values[x] += uint64_t(t[0][x]) + t[1][x] + t[2][x] + t[3][x];
        std::memset(t, 0, sizeof(t));
        pending = 0;
    };
    ForEachRun(width, w, [&](int64_t first, int64_t n) {
        const auto* p = static_cast<const uint8_t*>(pBlock) + first;  // bytes: no alignment concern
        int64_t i = 0;
        while (i < n) {
            const int64_t m = std::min<int64_t>(n - i, int64_t(1) << 30);
            const uint8_t* q = p + i;
            int64_t j = 0;
            for (; j + 4 <= m; j += 4) {
                ++t[0][q[j]];
                ++t[1][q[j + 1]];
                ++t[2][q[j + 2]];
                ++t[3][q[j + 3]];
            }
            for (; j < m; ++j) ++t[0][q[j]];
            pending += m;
            i += m;
            if (pending >= (int64_t(1) << 30)) flush();
        }
    });
    flush();
    for (int x = 0; x < 256; ++x) {
        if (values[x] == 0) continue;
        T e;
        const uint8_t byte = static_cast<uint8_t>(x);
        std::memcpy(&e, &byte, 1);
        const double v = static_cast<double>(e);
        if (v == ignore) continue;
        h.m_nBins[rule.Bin(v)] += values[x];
        h.m_nTotal += values[x];
    }
}

template <class T, bool Complex>
void HistogramImpl(XDataHistogram& h, const void* pBlock, int width, int height, int r0, int r1, int c0, int c1,
                   double ignore, double lo, double hi) noexcept {
    if (pBlock == nullptr) return;
    const Window w = ClampWindow(width, height, r0, r1, c0, c1);
    if (lo == NAN_REAL64 || hi == NAN_REAL64 || !(lo < hi)) {
        // The range of the window's values (ignore excluded); none gives [1.7e308, -1.7e308].
        lo = NAN_REAL64;
        hi = -NAN_REAL64;
        if (!w.Empty()) {
            const RunAcc a = AccumulateWindow<T, Complex, false>(pBlock, width, w, ignore);
            if (a.n != 0) {
                if (a.mn < lo) lo = a.mn;
                if (a.mx > hi) hi = a.mx;
            }
        }
    }
    if (h.m_nTotal == 0) {
        std::memset(h.m_nBins, 0, sizeof(h.m_nBins));
        h.m_dMin = lo;
        h.m_dMax = hi;
    } else {
        if (lo > h.m_dMin) lo = h.m_dMin;
        if (hi < h.m_dMax) hi = h.m_dMax;
    }
    const double bw = (hi - lo) * kInvBins;
    if (h.m_nTotal != 0 && (lo != h.m_dMin || hi != h.m_dMax)) {
        uint64_t old[256];
        std::memcpy(old, h.m_nBins, sizeof(old));
        std::memset(h.m_nBins, 0, sizeof(h.m_nBins));
        const double oldW = (h.m_dMax - h.m_dMin) * kInvBins;
        for (int i = 0; i < 256; ++i) {
            if (old[i] == 0) continue;
            const int bin = bw > 0 ? GeneralBin(h.m_dMin + (i + 0.5) * oldW, lo, bw) : 0;
            h.m_nBins[bin] += old[i];
        }
        h.m_dMin = lo;
        h.m_dMax = hi;
    }
    if (w.Empty()) return;

    BinRule rule{BinRule::General, lo, bw, 0};
    if (lo == hi) {
        rule.kind = BinRule::Degenerate;
    } else if constexpr (sizeof(T) == 1) {
        if (lo == 0 && hi == 255) rule = {BinRule::Shift, lo, bw, 0};
        else if (lo == -128 && hi == 127) rule = {BinRule::Shift, lo, bw, 128};
    }
    if constexpr (sizeof(T) == 1 && !Complex) {
        CountByValue<T>(pBlock, width, w, ignore, rule, h);
    } else {
        BinCounter bc;
        ForEachRun(width, w, [&](int64_t first, int64_t n) {
            ForEachAligned<T, Complex ? 2 : 1>(pBlock, first, n, [&](const T* p, int64_t m) {
                if (rule.kind == BinRule::General) CountGeneral<T, Complex>(p, m, ignore, lo, bw, bc, h);
                else CountByRule<T, Complex>(p, m, ignore, rule, h);
            });
        });
        bc.FlushInto(h);
    }
}

// ---------------------------------------------------------------------------
// Dispatch by code

// Calls f(T{}, complex flag) for the handled codes; returns false for the others.
template <class F>
bool DispatchStatType(int nDataType, F&& f) {
    switch (nDataType) {
    case UINT08: case GRAY: f(uint8_t{}, std::false_type{}); return true;
    case SINT08: f(int8_t{}, std::false_type{}); return true;
    case UINT16: f(uint16_t{}, std::false_type{}); return true;
    case SINT16: f(int16_t{}, std::false_type{}); return true;
    case UINT32: f(uint32_t{}, std::false_type{}); return true;
    case SINT32: f(int32_t{}, std::false_type{}); return true;
    case REAL32: f(float{}, std::false_type{}); return true;
    case REAL64: f(double{}, std::false_type{}); return true;
    case UINT08C: f(uint8_t{}, std::true_type{}); return true;
    case SINT08C: f(int8_t{}, std::true_type{}); return true;
    case UINT16C: f(uint16_t{}, std::true_type{}); return true;
    case SINT16C: f(int16_t{}, std::true_type{}); return true;
    case UINT32C: f(uint32_t{}, std::true_type{}); return true;
    case SINT32C: f(int32_t{}, std::true_type{}); return true;
    case REAL32C: f(float{}, std::true_type{}); return true;
    case REAL64C: f(double{}, std::true_type{}); return true;
    default: return false;
    }
}

constexpr int kWideLow = std::numeric_limits<int>::min();
constexpr int kWideHigh = std::numeric_limits<int>::max();

void DefaultRange(int nDataType, double& lo, double& hi) noexcept {
    if (lo == NAN_REAL64 || hi == NAN_REAL64 || hi < lo) {
        if (nDataType == UINT08 || nDataType == UINT08C || nDataType == GRAY) {
            lo = 0;
            hi = 255;
        } else if (nDataType == SINT08 || nDataType == SINT08C) {
            lo = -128;
            hi = 127;
        }
    }
}

}  // namespace

namespace Xfn {

template <class T>
void StatisticsKernel(XDataStatistics& rStats, const void* pBlock, const void* pBlock2, int nWidth, int nHeight,
                      int nR0, int nR1, int nC0, int nC1, double ignore) noexcept {
    StatisticsImpl<T, false>(rStats, pBlock, pBlock2, nWidth, nHeight, nR0, nR1, nC0, nC1, ignore);
}

template <class T>
void ComplexStatisticsKernel(XDataStatistics& rStats, const void* pBlock, const void* pBlock2, int nWidth,
                             int nHeight, int nR0, int nR1, int nC0, int nC1, double ignore) noexcept {
    StatisticsImpl<T, true>(rStats, pBlock, pBlock2, nWidth, nHeight, nR0, nR1, nC0, nC1, ignore);
}

template <class T>
void HistogramKernel(XDataHistogram& rHist, const void* pBlock, int nWidth, int nHeight, int nR0, int nR1, int nC0,
                     int nC1, double ignore, double dLow, double dHigh) noexcept {
    HistogramImpl<T, false>(rHist, pBlock, nWidth, nHeight, nR0, nR1, nC0, nC1, ignore, dLow, dHigh);
}

template <class T>
void ComplexHistogramKernel(XDataHistogram& rHist, const void* pBlock, int nWidth, int nHeight, int nR0, int nR1,
                            int nC0, int nC1, double ignore, double dLow, double dHigh) noexcept {
    HistogramImpl<T, true>(rHist, pBlock, nWidth, nHeight, nR0, nR1, nC0, nC1, ignore, dLow, dHigh);
}

template <class T>
double ComplexMagnitude(const void* pElement) noexcept {
    T e[2];
    std::memcpy(e, pElement, sizeof(e));
    return Magnitude(e);
}

#define QOV_STAT_INSTANCES(T)                                                                                   \
    template QOV_API void StatisticsKernel<T>(XDataStatistics&, const void*, const void*, int, int, int, int, int, \
                                              int, double) noexcept;                                            \
    template QOV_API void ComplexStatisticsKernel<T>(XDataStatistics&, const void*, const void*, int, int, int,    \
                                                     int, int, int, double) noexcept;                           \
    template QOV_API void HistogramKernel<T>(XDataHistogram&, const void*, int, int, int, int, int, int, double,   \
                                             double, double) noexcept;                                          \
    template QOV_API void ComplexHistogramKernel<T>(XDataHistogram&, const void*, int, int, int, int, int, int,    \
                                                    double, double, double) noexcept;                           \
    template QOV_API double ComplexMagnitude<T>(const void*) noexcept;
QOV_STAT_INSTANCES(uint8_t)
QOV_STAT_INSTANCES(int8_t)
QOV_STAT_INSTANCES(uint16_t)
QOV_STAT_INSTANCES(int16_t)
QOV_STAT_INSTANCES(uint32_t)
QOV_STAT_INSTANCES(int32_t)
QOV_STAT_INSTANCES(float)
QOV_STAT_INSTANCES(double)
#undef QOV_STAT_INSTANCES

void AccumulateStatistics(XDataStatistics& rStats, const void* pBlock, int nDataType, int nWidth, int nHeight,
                          double ignore) noexcept {
    DispatchStatType(nDataType, [&](auto t, auto complex) {
        using T = decltype(t);
        StatisticsImpl<T, decltype(complex)::value>(rStats, pBlock, nullptr, nWidth, nHeight, kWideLow, kWideHigh,
                                                    kWideLow, kWideHigh, ignore);
    });
}

void AccumulateRowStatistics(XDataStatistics& rStats, const void* pRow, const void* pRow2, int nDataType, int nWidth,
                             int nFirst, int nLast, double ignore) noexcept {
    DispatchStatType(nDataType, [&](auto t, auto complex) {
        using T = decltype(t);
        StatisticsImpl<T, decltype(complex)::value>(rStats, pRow, pRow2, nWidth, 1, 0, 0, nFirst, nLast, ignore);
    });
}

void AccumulateHistogram(XDataHistogram& rHist, const void* pBlock, int nDataType, int nWidth, int nHeight,
                         double ignore, double dRangeLow, double dRangeHigh) noexcept {
    DefaultRange(nDataType, dRangeLow, dRangeHigh);
    DispatchStatType(nDataType, [&](auto t, auto complex) {
        using T = decltype(t);
        HistogramImpl<T, decltype(complex)::value>(rHist, pBlock, nWidth, nHeight, kWideLow, kWideHigh, kWideLow,
                                                   kWideHigh, ignore, dRangeLow, dRangeHigh);
    });
}

void AccumulateRowHistogram(XDataHistogram& rHist, const void* pRow, int nDataType, int nWidth, int nFirst,
                            int nLast, double ignore, double dRangeLow, double dRangeHigh) noexcept {
    DefaultRange(nDataType, dRangeLow, dRangeHigh);
    DispatchStatType(nDataType, [&](auto t, auto complex) {
        using T = decltype(t);
        HistogramImpl<T, decltype(complex)::value>(rHist, pRow, nWidth, 1, 0, 0, nFirst, nLast, ignore, dRangeLow,
                                                   dRangeHigh);
    });
}

}  // namespace Xfn

}  // namespace Veltrane::QOV
