#include "rastergrid/XDataStatistics.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>

#include <immintrin.h>

namespace Veltrane::QOV {

// ---------------------------------------------------------------------------
// Finalisers

void XDataStatistics::ResetFields() noexcept
{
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

void XDataStatistics::GetMeanStdDev(double& dMin, double& dMax, double& dMean, double& dStdDev) const noexcept
{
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

double XDataStatistics::GetCovariance() const noexcept
{
    if (m_nCount == 0) return NAN_REAL64;
    if (m_nCount == 1) return 0;
    const double n = static_cast<double>(static_cast<int64_t>(m_nCount));
    return (m_dSumProd - m_dSum2 * m_dSum / n) / (n - 1);
}

double XDataStatistics::GetCorrelation() const noexcept
{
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

Window ClampWindow(int width, int height, int r0, int r1, int c0, int c1) noexcept
{
    if (c0 < 0) c0 = 0;
    if (c1 >= width) c1 = width - 1;
    if (r0 < 0) r0 = 0;
    if (r1 >= height) r1 = height - 1;
    return {r0, r1, c0, c1};
}

// Calls f(firstElement, count) for each contiguous run of the window: one run
// when the window spans whole rows, else one per row.
template <class F>
void ForEachRun(int width, const Window& w, F&& f)
{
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
void ForEachAligned(const void* base, int64_t first, int64_t n, F&& f)
{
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
bool IgnoreAsElement(double ignore, T& out) noexcept
{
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

void Merge(XDataStatistics& s, const RunAcc& a) noexcept
{
    if (a.n == 0) return;
    if (a.mn < s.m_dMin) s.m_dMin = a.mn;
    if (a.mx > s.m_dMax) s.m_dMax = a.mx;
    s.m_dSum += a.sum;
    s.m_dSumSq += a.sq;
    s.m_nCount += a.n;
}

// 8- and 16-bit integers: exact integer partial sums over chunks small enough
// that the 32-bit lanes cannot overflow. The sums run over every element and
// the ignored ones are taken out afterwards (their count times their value),
// so that only the extremes need a mask; the loops vectorise as reductions.
template <class T, bool HasIgn, bool Full>
[[gnu::always_inline]] inline void RunSmallInt(const T* p, int64_t n, T ign, RunAcc& acc) noexcept
{
    using W = std::conditional_t<std::is_signed_v<T>, int32_t, uint32_t>;
    using Q = std::conditional_t<sizeof(T) == 1, uint32_t, uint64_t>;
    using U = std::make_unsigned_t<T>;
    constexpr int64_t kChunk = sizeof(T) == 1 ? 65536 : 32768;
    constexpr T kHi = std::numeric_limits<T>::max();
    constexpr T kLo = std::numeric_limits<T>::lowest();
    int64_t sum = 0;
    uint64_t sq = 0, skipped = 0;
    T mn = kHi, mx = kLo;
    for (int64_t i0 = 0; i0 < n; i0 += kChunk) {
        const int64_t m = std::min(kChunk, n - i0);
        const T* q = p + i0;
        W s = 0;
        Q s2 = 0;
        uint32_t e = 0;
        T lmn = kHi, lmx = kLo;
        for (int64_t i = 0; i < m; ++i) {
            const T x = q[i];
            if constexpr (Full) {
                s += static_cast<W>(x);
                s2 += static_cast<Q>(static_cast<W>(x) * static_cast<W>(x));
            }
            if constexpr (HasIgn) {
                // Selects written as bit masks: this form vectorises.
                const U mask = static_cast<U>(U(0) - U(x == ign));
                e += mask & 1u;
                const T xmn = static_cast<T>((U(x) & U(~mask)) | (U(kHi) & mask));
                const T xmx = static_cast<T>((U(x) & U(~mask)) | (U(kLo) & mask));
                lmn = xmn < lmn ? xmn : lmn;
                lmx = xmx > lmx ? xmx : lmx;
            } else {
                lmn = x < lmn ? x : lmn;
                lmx = x > lmx ? x : lmx;
            }
        }
        sum += s;
        sq += s2;
        skipped += e;
        mn = lmn < mn ? lmn : mn;
        mx = lmx > mx ? lmx : mx;
    }
    const uint64_t cnt = static_cast<uint64_t>(n) - skipped;
    if (cnt == 0) return;
    const int64_t iv = static_cast<int64_t>(ign);
    sum -= static_cast<int64_t>(skipped) * iv;
    sq -= skipped * static_cast<uint64_t>(iv * iv);
    acc.n += cnt;
    acc.sum += static_cast<double>(sum);
    acc.sq += static_cast<double>(sq);
    acc.mn = std::min(acc.mn, static_cast<double>(mn));
    acc.mx = std::max(acc.mx, static_cast<double>(mx));
}

// 32-bit integers and reals: eight independent lanes (sums in double), which
// the compiler vectorises without reassociating a single sum.
template <class T, bool HasIgn, bool Full>
[[gnu::always_inline]] inline void RunLanes(const T* p, int64_t n, T ign, RunAcc& acc) noexcept
{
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
            const T xmn = keep ? x : kHi;
            const T xmx = keep ? x : kLo;
            mn[k] = xmn < mn[k] ? xmn : mn[k];
            mx[k] = xmx > mx[k] ? xmx : mx[k];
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

// Reals: explicit vectors (the compiler will not vectorise a strict
// floating-point minimum by itself). Four floats or two doubles per step;
// the sums run in double lanes. Sixteen-byte vectors: the width every x86-64
// build has natively.
typedef float V4F __attribute__((vector_size(16)));
typedef int32_t V4I __attribute__((vector_size(16)));
typedef double V2D __attribute__((vector_size(16)));
typedef int64_t V2L __attribute__((vector_size(16)));

template <class T, bool HasIgn, bool Full>
[[gnu::always_inline]] inline void RunRealVec(const T* p, int64_t n, T ign, RunAcc& acc) noexcept
{
    constexpr bool kFloat = std::is_same_v<T, float>;
    using V = std::conditional_t<kFloat, V4F, V2D>;
    using M = std::conditional_t<kFloat, V4I, V2L>;
    constexpr int L = kFloat ? 4 : 2;
    constexpr T kInf = std::numeric_limits<T>::infinity();
    constexpr int64_t kSteps = int64_t(1) << 30;  // per-lane counts stay below 2^31
    const V vIgn = V{} + ign, vInf = V{} + kInf, vZero = V{};
    V mn = vInf, mx = -vInf;
    V2D s0 = {}, s1 = {}, q0 = {}, q1 = {};
    uint64_t cnt = 0;
    int64_t i = 0;
    while (i + L <= n) {
        const int64_t end = std::min(n - L, i + kSteps * L);
        M c = {};
        for (; i <= end; i += L) {
            V x;
            std::memcpy(&x, p + i, sizeof(x));
            M keep = M{} - 1;
            if constexpr (HasIgn) keep = x != vIgn;
            const V xmn = keep ? x : vInf;
            const V xmx = keep ? x : -vInf;
            mn = xmn < mn ? xmn : mn;
            mx = xmx > mx ? xmx : mx;
            c -= keep;
            if constexpr (Full) {
                const V xv = keep ? x : vZero;
                if constexpr (kFloat) {
                    // cvtps2pd on each half (the generic conversion went through scalars).
                    const __m128 xf = reinterpret_cast<const __m128&>(xv);
                    const V2D lo = reinterpret_cast<V2D>(_mm_cvtps_pd(xf));
                    const V2D hi = reinterpret_cast<V2D>(_mm_cvtps_pd(_mm_movehl_ps(xf, xf)));
                    s0 += lo;
                    q0 += lo * lo;
                    s1 += hi;
                    q1 += hi * hi;
                } else {
                    s0 += xv;
                    q0 += xv * xv;
                }
            }
        }
        for (int k = 0; k < L; ++k) cnt += static_cast<uint64_t>(c[k]);
    }
    double sum = 0, sq = 0, lmn = std::numeric_limits<double>::infinity(), lmx = -lmn;
    for (int k = 0; k < 2; ++k) {
        sum += s0[k] + s1[k];
        sq += q0[k] + q1[k];
    }
    for (int k = 0; k < L; ++k) {
        // A lane without kept values keeps its start values, which never beat a kept value.
        if (mn[k] < lmn) lmn = mn[k];
        if (mx[k] > lmx) lmx = mx[k];
    }
    for (; i < n; ++i) {
        const T x = p[i];
        if (HasIgn && x == ign) continue;
        const double v = static_cast<double>(x);
        if constexpr (Full) {
            sum += v;
            sq += v * v;
        }
        ++cnt;
        if (v < lmn) lmn = v;
        if (v > lmx) lmx = v;
    }
    acc.n += cnt;
    acc.sum += sum;
    acc.sq += sq;
    if (lmn < acc.mn) acc.mn = lmn;
    if (lmx > acc.mx) acc.mx = lmx;
}

template <class T, bool Full>
[[gnu::always_inline]] inline void RunReal(const T* p, int64_t n, double ignore, RunAcc& acc) noexcept
{
    T ign{};
    const bool hasIgn = IgnoreAsElement<T>(ignore, ign);
    RunAcc part;
    if constexpr (sizeof(T) <= 2 && std::is_integral_v<T>) {
        if (hasIgn) RunSmallInt<T, true, Full>(p, n, ign, part);
        else RunSmallInt<T, false, Full>(p, n, ign, part);
    } else if constexpr (std::is_floating_point_v<T>) {
        if (hasIgn) RunRealVec<T, true, Full>(p, n, ign, part);
        else RunRealVec<T, false, Full>(p, n, ign, part);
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

// The run kernels once per data type and form, each in the versions for the
// wider vector units that exist (picked at load time by an ifunc resolver;
// ThreadSanitizer builds keep one version, see QOV_INDEX_CLONES). The kernels
// keep their order of operations and the module builds without contraction
// into FMA, so every version gives the bits of the baseline one.
#if defined(__SANITIZE_THREAD__)
#define QOV_RUN_CLONES
#else
#define QOV_RUN_CLONES __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#endif
#define QOV_RUN_FUNCTIONS(T)                                                                            \
    QOV_RUN_CLONES void RunRealCloned(const T* p, int64_t n, double ignore, RunAcc& acc, std::true_type) \
        noexcept {                                                                                      \
        RunReal<T, true>(p, n, ignore, acc);                                                            \
    }                                                                                                   \
    QOV_RUN_CLONES void RunRealCloned(const T* p, int64_t n, double ignore, RunAcc& acc,                \
                                      std::false_type) noexcept {                                       \
        RunReal<T, false>(p, n, ignore, acc);                                                           \
    }
QOV_RUN_FUNCTIONS(uint8_t)
QOV_RUN_FUNCTIONS(int8_t)
QOV_RUN_FUNCTIONS(uint16_t)
QOV_RUN_FUNCTIONS(int16_t)
QOV_RUN_FUNCTIONS(uint32_t)
QOV_RUN_FUNCTIONS(int32_t)
QOV_RUN_FUNCTIONS(float)
QOV_RUN_FUNCTIONS(double)
#undef QOV_RUN_FUNCTIONS

template <class T>
inline double Magnitude(const T* e) noexcept
{
    const double re = static_cast<double>(e[0]);
    const double im = static_cast<double>(e[1]);
    return std::sqrt(re * re + im * im);
}

// Complex elements by magnitude, in eight lanes.
template <class T, bool Full>
void RunComplex(const T* p, int64_t n, double ignore, RunAcc& acc) noexcept
{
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
            const double xmn = keep ? m : kInf;
            const double xmx = keep ? m : -kInf;
            mn[k] = xmn < mn[k] ? xmn : mn[k];
            mx[k] = xmx > mx[k] ? xmx : mx[k];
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
inline double ValueAt(const unsigned char* base, int64_t i) noexcept
{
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
void RunPairs(const void* pA, const void* pB, int64_t first, int64_t n, double ignore, XDataStatistics& s) noexcept
{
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
RunAcc AccumulateWindow(const void* pBlock, int width, const Window& w, double ignore) noexcept
{
    RunAcc acc;
    ForEachRun(width, w, [&](int64_t first, int64_t n) {
        ForEachAligned<T, Complex ? 2 : 1>(pBlock, first, n, [&](const T* p, int64_t m) {
            if constexpr (Complex) RunComplex<T, Full>(p, m, ignore, acc);
            else RunRealCloned(p, m, ignore, acc, std::bool_constant<Full>{});
        });
    });
    return acc;
}

template <class T, bool Complex>
void StatisticsImpl(XDataStatistics& s, const void* pBlock, const void* pBlock2, int width, int height, int r0,
                    int r1, int c0, int c1, double ignore) noexcept
{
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
inline int GeneralBin(double v, double lo, double w) noexcept
{
    double q = (v - lo) / w;
    q = q > 0.0 ? q : 0.0;
    q = q < 255.0 ? q : 255.0;
    return static_cast<int>(q);
}

inline int ClampBin(double q) noexcept
{
    q = q > 0.0 ? q : 0.0;
    q = q < 255.0 ? q : 255.0;
    return static_cast<int>(q);
}

// How one call maps a value to a bin.
struct BinRule {
    enum Kind { Degenerate, Shift, General } kind;
    double lo, w, shift;
    int Bin(double v) const noexcept
    {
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
    void Add(const uint16_t* idx, int64_t m) noexcept
    {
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
    void FlushInto(XDataHistogram& h) noexcept
    {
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

// Bin indices of the general rule for m elements (kSkip for ignored ones). The
// exact division per element bounds this loop, so it is also built for wider
// vector units and picked at run time; contraction is off for the module, so
// every build computes the same bits.
template <class T, bool Complex>
[[gnu::always_inline]] inline void GeneralIndices(const T* q, int64_t m, double ignore, double lo, double w,
                                                  uint16_t* idx) noexcept
{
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
}

// The clones are picked by an ifunc resolver while the program is relocated;
// ThreadSanitizer's runtime is not up then, so its builds keep one version.
#if defined(__SANITIZE_THREAD__)
#define QOV_INDEX_CLONES
#else
#define QOV_INDEX_CLONES __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#endif

#define QOV_INDEX_FUNCTION(NAME, T, COMPLEX)                                                            \
    QOV_INDEX_CLONES void NAME(                                                                         \
        const T* q, int64_t m, double ignore, double lo, double w, uint16_t* idx) noexcept {           \
        GeneralIndices<T, COMPLEX>(q, m, ignore, lo, w, idx);                                           \
    }
QOV_INDEX_FUNCTION(IndicesU8, uint8_t, false)
QOV_INDEX_FUNCTION(IndicesS8, int8_t, false)
QOV_INDEX_FUNCTION(IndicesU16, uint16_t, false)
QOV_INDEX_FUNCTION(IndicesS16, int16_t, false)
QOV_INDEX_FUNCTION(IndicesU32, uint32_t, false)
QOV_INDEX_FUNCTION(IndicesS32, int32_t, false)
QOV_INDEX_FUNCTION(IndicesF32, float, false)
QOV_INDEX_FUNCTION(IndicesF64, double, false)
QOV_INDEX_FUNCTION(IndicesU8C, uint8_t, true)
QOV_INDEX_FUNCTION(IndicesS8C, int8_t, true)
QOV_INDEX_FUNCTION(IndicesU16C, uint16_t, true)
QOV_INDEX_FUNCTION(IndicesS16C, int16_t, true)
QOV_INDEX_FUNCTION(IndicesU32C, uint32_t, true)
QOV_INDEX_FUNCTION(IndicesS32C, int32_t, true)
QOV_INDEX_FUNCTION(IndicesF32C, float, true)
QOV_INDEX_FUNCTION(IndicesF64C, double, true)
#undef QOV_INDEX_FUNCTION

template <class T, bool Complex>
void Indices(const T* q, int64_t m, double ignore, double lo, double w, uint16_t* idx) noexcept
{
    using Fn = void (*)(const T*, int64_t, double, double, double, uint16_t*) noexcept;
    Fn fn = nullptr;
    if constexpr (std::is_same_v<T, uint8_t>) fn = Complex ? &IndicesU8C : &IndicesU8;
    else if constexpr (std::is_same_v<T, int8_t>) fn = Complex ? &IndicesS8C : &IndicesS8;
    else if constexpr (std::is_same_v<T, uint16_t>) fn = Complex ? &IndicesU16C : &IndicesU16;
    else if constexpr (std::is_same_v<T, int16_t>) fn = Complex ? &IndicesS16C : &IndicesS16;
    else if constexpr (std::is_same_v<T, uint32_t>) fn = Complex ? &IndicesU32C : &IndicesU32;
    else if constexpr (std::is_same_v<T, int32_t>) fn = Complex ? &IndicesS32C : &IndicesS32;
    else if constexpr (std::is_same_v<T, float>) fn = Complex ? &IndicesF32C : &IndicesF32;
    else fn = Complex ? &IndicesF64C : &IndicesF64;
    fn(q, m, ignore, lo, w, idx);
}

// General rule over a run: indices first (vectorised), counting after.
template <class T, bool Complex>
void CountGeneral(const T* p, int64_t n, double ignore, double lo, double w, BinCounter& bc, XDataHistogram& h) noexcept
{
    alignas(64) uint16_t idx[kChunk];
    for (int64_t i0 = 0; i0 < n; i0 += kChunk) {
        const int64_t m = std::min(kChunk, n - i0);
        Indices<T, Complex>(p + (Complex ? 2 : 1) * i0, m, ignore, lo, w, idx);
        bc.Add(idx, m);
        if (bc.Full()) bc.FlushInto(h);
    }
}

// Any rule, element by element (the shift rule and degenerate ranges).
template <class T, bool Complex>
void CountByRule(const T* p, int64_t n, double ignore, const BinRule& rule, XDataHistogram& h) noexcept
{
    for (int64_t i = 0; i < n; ++i) {
        double v;
        if constexpr (Complex) v = Magnitude(p + 2 * i);
        else v = static_cast<double>(p[i]);
        if (v == ignore) continue;
        ++h.m_nBins[rule.Bin(v)];
        ++h.m_nTotal;
    }
}

// Counts n bytes into four sub-tables of 256 counters (t, t + 256 ...), eight
// from each 64-bit load, so that repeated values do not serialise on one counter.
inline void CountBytes(const uint8_t* q, int64_t n, uint32_t* t) noexcept
{
    int64_t j = 0;
    for (; j + 8 <= n; j += 8) {
        uint64_t v;
        std::memcpy(&v, q + j, 8);
        ++t[0 * 256 + (v & 0xFF)];
        ++t[1 * 256 + ((v >> 8) & 0xFF)];
        ++t[2 * 256 + ((v >> 16) & 0xFF)];
        ++t[3 * 256 + ((v >> 24) & 0xFF)];
        ++t[0 * 256 + ((v >> 32) & 0xFF)];
        ++t[1 * 256 + ((v >> 40) & 0xFF)];
        ++t[2 * 256 + ((v >> 48) & 0xFF)];
        ++t[3 * 256 + (v >> 56)];
    }
    for (; j < n; ++j) ++t[q[j]];
}

// The spread (largest minus smallest) of evenly spaced samples of a window's first run.
template <class T>
int SampledSpread(const void* pBlock, int width, const Window& w) noexcept
{
    constexpr int kSamples = 1024;
    int64_t first = 0, n = 0;
    ForEachRun(width, w, [&](int64_t f, int64_t m) {
        if (n == 0) {
            first = f;
            n = m;
        }
    });
    const auto* bytes = static_cast<const unsigned char*>(pBlock);
    int lo = std::numeric_limits<int>::max(), hi = std::numeric_limits<int>::min();
    const int64_t step = std::max<int64_t>(1, n / kSamples);
    for (int64_t i = 0; i < n; i += step) {
        T v;
        std::memcpy(&v, bytes + (first + i) * static_cast<int64_t>(sizeof(T)), sizeof(T));
        lo = std::min(lo, static_cast<int>(v));
        hi = std::max(hi, static_cast<int>(v));
    }
    return hi < lo ? 0 : hi - lo;
}

// Counts of every value of an 8- or 16-bit element type over a window,
// indexed by the element's unsigned bits. Four sub-tables (8-bit) fed from
// 64-bit loads keep repeated values from serialising on one counter. 16-bit
// values spread wide count in bytes that carry into the full counts: a
// quarter of the cache lines of 32-bit counters, so most increments stay in
// the nearest cache; narrow spreads keep 32-bit counters, which fit there anyway.
template <class T>
class ValueCounts {
public:
    using U = std::make_unsigned_t<T>;
    static constexpr int kValues = 1 << (8 * sizeof(T));

    bool Count(const void* pBlock, int width, const Window& w) noexcept
    {
        if constexpr (sizeof(T) == 1) {
            m_counts = m_local.counts;
            m_part = m_local.part;
        } else {
            m_bBytes = SpreadsWide(pBlock, width, w);
            // At most 768 KiB: only for blocks that pay for it (see kValueTableMin16).
            m_heapCounts.reset(new (std::nothrow) uint64_t[kValues]());
            if (m_bBytes) m_heapBytes.reset(new (std::nothrow) uint8_t[kValues]());
            else m_heapPart.reset(new (std::nothrow) uint32_t[kParts * kValues]());
            if (!m_heapCounts || (m_bBytes ? !m_heapBytes : !m_heapPart)) return false;
            m_counts = m_heapCounts.get();
            m_part = m_heapPart.get();
            m_bytes = m_heapBytes.get();
        }
        ForEachRun(width, w, [&](int64_t first, int64_t n) {
            ForEachAligned<T, 1>(pBlock, first, n, [&](const T* p, int64_t m) { Add(reinterpret_cast<const U*>(p), m); });
        });
        Flush();
        return true;
    }
    uint64_t operator[](int bits) const noexcept { return m_counts[bits]; }
    /// The element whose unsigned bits are `bits`, as a double.
    static double Value(int bits) noexcept { return static_cast<double>(static_cast<T>(static_cast<U>(bits))); }
    /// Bits of the i-th value in numeric order.
    static int BitsInOrder(int i) noexcept { return std::is_signed_v<T> ? (i + kValues / 2) % kValues : i; }

private:
    static constexpr int kParts = sizeof(T) == 1 ? 4 : 1;
    static constexpr int64_t kFlush = int64_t(1) << 31;  // below 2^32 per counter
    static constexpr int kNarrowSpread = 8192;  // values whose 32-bit counters fit the nearest cache

    static bool SpreadsWide(const void* pBlock, int width, const Window& w) noexcept
    {
        return SampledSpread<T>(pBlock, width, w) > kNarrowSpread;
    }

    void Add(const U* q, int64_t n) noexcept
    {
        if constexpr (sizeof(T) == 2) {
            if (m_bBytes) {
                uint8_t* t8 = m_bytes;
                uint64_t* counts = m_counts;
                for (int64_t j = 0; j < n; ++j) {
                    const U v = q[j];
                    if (++t8[v] == 0) counts[v] += 256;
                }
                return;
            }
        }
        uint32_t* t = m_part;
        for (int64_t i = 0; i < n;) {
            const int64_t m = std::min(n - i, kFlush - m_pending);
            const U* r = q + i;
            if constexpr (sizeof(T) == 1) CountBytes(r, m, t);
            else
                for (int64_t j = 0; j < m; ++j) ++t[r[j]];
            m_pending += m;
            i += m;
            if (m_pending >= kFlush) Flush();
        }
    }
    void Flush() noexcept
    {
        if (m_bBytes) {
            for (int x = 0; x < kValues; ++x) m_counts[x] += m_bytes[x];
            std::memset(m_bytes, 0, kValues);
            return;
        }
        for (int k = 0; k < kParts; ++k) {
            uint32_t* t = m_part + k * kValues;
            for (int x = 0; x < kValues; ++x) m_counts[x] += t[x];
            std::memset(t, 0, kValues * sizeof(uint32_t));
        }
        m_pending = 0;
    }

    struct Local {
        uint64_t counts[256] = {};
        uint32_t part[kParts * 256] = {};
    };
    struct None {};
    std::conditional_t<sizeof(T) == 1, Local, None> m_local;
    std::unique_ptr<uint64_t[]> m_heapCounts;
    std::unique_ptr<uint32_t[]> m_heapPart;
    std::unique_ptr<uint8_t[]> m_heapBytes;
    uint64_t* m_counts = nullptr;
    uint32_t* m_part = nullptr;
    uint8_t* m_bytes = nullptr;
    bool m_bBytes = false;
    int64_t m_pending = 0;
};

// Steps shared by every histogram call once its range is known: a fresh
// histogram takes the range; a running one widens it to take in its own and
// re-bins its counts when it grew. Returns the bin width.
// The range a call bins in: its own, widened to a running histogram's. Returns the bin width.
double WidenRange(const XDataHistogram& h, double& lo, double& hi) noexcept
{
    if (h.m_nTotal != 0) {
        if (lo > h.m_dMin) lo = h.m_dMin;
        if (hi < h.m_dMax) hi = h.m_dMax;
    }
    return (hi - lo) * kInvBins;
}

double PrepareRange(XDataHistogram& h, double& lo, double& hi) noexcept
{
    if (h.m_nTotal == 0) {
        std::memset(h.m_nBins, 0, sizeof(h.m_nBins));
        h.m_dMin = lo;
        h.m_dMax = hi;
    }
    const double bw = WidenRange(h, lo, hi);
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
    return bw;
}

template <class T>
BinRule MakeRule(double lo, double hi, double bw) noexcept
{
    if (lo == hi) return {BinRule::Degenerate, lo, bw, 0};
    if constexpr (sizeof(T) == 1) {
        // The 8-bit shortcuts index by value (also for complex magnitudes).
        if (lo == 0 && hi == 255) return {BinRule::Shift, lo, bw, 0};
        if (lo == -128 && hi == 127) return {BinRule::Shift, lo, bw, 128};
    }
    return {BinRule::General, lo, bw, 0};
}

bool RangeNotGiven(double lo, double hi) noexcept { return lo == NAN_REAL64 || hi == NAN_REAL64 || !(lo < hi); }

// 8- and 16-bit real elements: the bin of an element depends on its value
// alone, so each distinct value is binned once. False when the tables cannot
// be had (the caller then bins element by element).
template <class T>
bool HistogramByValue(XDataHistogram& h, const void* pBlock, int width, const Window& w, double ignore, double lo,
                      double hi) noexcept
{
    ValueCounts<T> counts;
    if (!counts.Count(pBlock, width, w)) return false;
    constexpr int kValues = ValueCounts<T>::kValues;
    if (RangeNotGiven(lo, hi)) {
        lo = NAN_REAL64;
        hi = -NAN_REAL64;
        for (int i = 0; i < kValues; ++i) {
            const int bits = ValueCounts<T>::BitsInOrder(i);
            const double v = ValueCounts<T>::Value(bits);
            if (counts[bits] == 0 || v == ignore) continue;
            if (v < lo) lo = v;
            if (v > hi) hi = v;
        }
    }
    const double bw = PrepareRange(h, lo, hi);
    const BinRule rule = MakeRule<T>(lo, hi, bw);
    for (int bits = 0; bits < kValues; ++bits) {
        const uint64_t n = counts[bits];
        const double v = ValueCounts<T>::Value(bits);
        if (n == 0 || v == ignore) continue;
        h.m_nBins[rule.Bin(v)] += n;
        h.m_nTotal += n;
    }
    return true;
}

constexpr int64_t kValueTableMin16 = int64_t(1) << 18;  // elements that pay for a 16-bit value table

// The smallest and largest element other than the ignore value, and how many
// elements equal it, over one run of 16-bit elements. Elements are compared as
// their bits XOR `flip` (0x8000 orders signed ones as unsigned), and ignored
// ones are masked to the top (for the minimum) and bottom (for the maximum),
// so the loop has no branch and the vectoriser takes it whole.
[[gnu::always_inline]] inline void SkipRange16(const uint16_t* p, int64_t n, bool hasIgnore, uint16_t ign,
                                               uint16_t flip, uint16_t& mn, uint16_t& mx, uint64_t& nIgnored) noexcept
{
    uint16_t a = mn, b = mx;
    if (!hasIgnore) {
        for (int64_t i = 0; i < n; ++i) {
            const uint16_t u = static_cast<uint16_t>(p[i] ^ flip);
            a = u < a ? u : a;
            b = u > b ? u : b;
        }
    } else {
        uint64_t c = 0;
        for (int64_t i0 = 0; i0 < n; i0 += 65535) {
            const int64_t m = std::min<int64_t>(65535, n - i0);
            const uint16_t* q = p + i0;
            uint16_t c16 = 0;  // at most 65535 a chunk
            for (int64_t i = 0; i < m; ++i) {
                const uint16_t v = q[i];
                const uint16_t mask = static_cast<uint16_t>(-static_cast<uint16_t>(v == ign));
                c16 = static_cast<uint16_t>(c16 - mask);
                const uint16_t u = static_cast<uint16_t>(v ^ flip);
                const uint16_t lo = u | mask, hi = u & static_cast<uint16_t>(~mask);
                a = lo < a ? lo : a;
                b = hi > b ? hi : b;
            }
            c += c16;
        }
        nIgnored += c;
    }
    mn = a;
    mx = b;
}

QOV_INDEX_CLONES void SkipRangeBits16(const uint16_t* p, int64_t n, bool hasIgnore, uint16_t ign, uint16_t flip,
                                      uint16_t& mn, uint16_t& mx, uint64_t& nIgnored) noexcept
{
    SkipRange16(p, n, hasIgnore, ign, flip, mn, mx, nIgnored);
}

// Bins of 16-bit elements by their high byte. The 256 elements that share a
// high byte hold consecutive values, and the bin rule is monotone in the
// value, so over a wide range they fall into at most three neighbouring bins:
// bin = first + (low > last1) + (low > last2), where lastK is the last low
// byte before the K-th step up (255: no step). The entries are found with the
// rule itself, so every element gets the bin the rule gives its value, from
// tables that stay in the nearest cache.
class BucketBins {
public:
    // False when some high byte's values span more than three bins.
    template <class T>
    bool Build(const BinRule& rule) noexcept
    {
        for (int high = 0; high < 256; ++high) {
            const auto bin = [&](int low) { return rule.Bin(ValueCounts<T>::Value(high << 8 | low)); };
            const int b0 = bin(0);
            if (bin(255) - b0 > 2) return false;
            // The last low byte whose bin is at most b (255 when all are).
            const auto lastAtMost = [&](int b) {
                int lo = 0, hi = 255;
                while (lo < hi) {
                    const int mid = (lo + hi + 1) / 2;
                    if (bin(mid) <= b) lo = mid;
                    else hi = mid - 1;
                }
                return lo;
            };
            m_first[high] = static_cast<uint8_t>(b0);
            m_last1[high] = static_cast<uint8_t>(lastAtMost(b0));
            m_last2[high] = static_cast<uint8_t>(lastAtMost(b0 + 1));
        }
        return true;
    }
    int Bin(unsigned bits) const noexcept
    {
        const unsigned high = bits >> 8, low = bits & 0xFF;
        return m_first[high] + (low > m_last1[high]) + (low > m_last2[high]);
    }
    // Counts n elements into four sub-tables (repeated values do not
    // serialise on one counter); at most 2^30 elements a call.
    void Count(const uint16_t* q, int64_t n, uint32_t (*t)[256]) const noexcept
    {
        static const bool s_bVbmi = __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512bw");
        int64_t j = 0;
        if (s_bVbmi) {
            alignas(64) uint8_t bins[kChunk];
            for (; j + kChunk <= n; j += kChunk) {
                BinsVbmi(q + j, kChunk, bins);
                CountBytes(bins, kChunk, &t[0][0]);
            }
        }
        for (; j + 4 <= n; j += 4) {
            uint64_t x;
            std::memcpy(&x, q + j, 8);
            ++t[0][Bin(static_cast<unsigned>(x & 0xFFFF))];
            ++t[1][Bin(static_cast<unsigned>((x >> 16) & 0xFFFF))];
            ++t[2][Bin(static_cast<unsigned>((x >> 32) & 0xFFFF))];
            ++t[3][Bin(static_cast<unsigned>(x >> 48))];
        }
        for (; j < n; ++j) ++t[0][Bin(q[j])];
    }

private:
    [[gnu::always_inline]] __attribute__((target("avx512f,avx512bw,avx512vbmi"))) static __m512i Load64(
        const uint8_t* p) noexcept
    {
        return _mm512_load_si512(p);
    }
    // Entry idx of a 256-byte table held in four registers (`top`: idx >= 128).
    [[gnu::always_inline]] __attribute__((target("avx512f,avx512bw,avx512vbmi"))) static __m512i Look256(
        const __m512i (&v)[4], __m512i idx, __mmask64 top) noexcept
    {
        const __m512i a = _mm512_permutex2var_epi8(v[0], idx, v[1]);
        const __m512i b = _mm512_permutex2var_epi8(v[2], idx, v[3]);
        return _mm512_mask_blend_epi8(top, a, b);
    }
    // The bins of n elements (a multiple of 64), 64 at a time: byte
    // permutations split the elements into high and low bytes and look the
    // high bytes up in the three 256-entry tables.
    __attribute__((target("avx512f,avx512bw,avx512vbmi"))) void BinsVbmi(const uint16_t* q, int64_t n,
                                                                          uint8_t* out) const noexcept
    {
        alignas(64) static constexpr uint8_t kOdd[64] = {
            1,  3,  5,  7,  9,  11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31, 33,  35,  37,  39,  41,  43,
            45, 47, 49, 51, 53, 55, 57, 59, 61, 63, 65, 67, 69, 71, 73, 75, 77,  79,  81,  83,  85,  87,
            89, 91, 93, 95, 97, 99, 101, 103, 105, 107, 109, 111, 113, 115, 117, 119, 121, 123, 125, 127};
        const __m512i odd = _mm512_load_si512(kOdd);
        const __m512i even = _mm512_sub_epi8(odd, _mm512_set1_epi8(1));
        const __m512i first[4] = {Load64(m_first), Load64(m_first + 64), Load64(m_first + 128), Load64(m_first + 192)};
        const __m512i last1[4] = {Load64(m_last1), Load64(m_last1 + 64), Load64(m_last1 + 128), Load64(m_last1 + 192)};
        const __m512i last2[4] = {Load64(m_last2), Load64(m_last2 + 64), Load64(m_last2 + 128), Load64(m_last2 + 192)};
        const __m512i one = _mm512_set1_epi8(1);
        for (int64_t i = 0; i < n; i += 64) {
            const __m512i x0 = _mm512_loadu_si512(q + i);
            const __m512i x1 = _mm512_loadu_si512(q + i + 32);
            const __m512i high = _mm512_permutex2var_epi8(x0, odd, x1);
            const __m512i low = _mm512_permutex2var_epi8(x0, even, x1);
            const __mmask64 top = _mm512_movepi8_mask(high);
            __m512i bin = Look256(first, high, top);
            bin = _mm512_mask_add_epi8(bin, _mm512_cmpgt_epu8_mask(low, Look256(last1, high, top)), bin, one);
            bin = _mm512_mask_add_epi8(bin, _mm512_cmpgt_epu8_mask(low, Look256(last2, high, top)), bin, one);
            _mm512_store_si512(out + i, bin);
        }
    }

    alignas(64) uint8_t m_first[256];
    alignas(64) uint8_t m_last1[256];
    alignas(64) uint8_t m_last2[256];
};

// 16-bit real elements over a wide range: one pass for the range (when not
// given) and the ignored elements, one that bins every element by its high
// byte. False, with the histogram untouched, when the range is narrow or no
// element counts; the caller then counts value by value.
template <class T>
bool HistogramByBucket(XDataHistogram& h, const void* pBlock, int width, const Window& w, double ignore, double lo,
                       double hi) noexcept
{
    static_assert(sizeof(T) == 2);
    using U = std::make_unsigned_t<T>;
    // A bucket of 256 values spans at most three bins once the bins are 128 values wide.
    constexpr int kWideSpread = 32768;
    const bool bGiven = !RangeNotGiven(lo, hi);
    if (!bGiven && SampledSpread<T>(pBlock, width, w) < kWideSpread) return false;
    T ign{};
    const bool bIgnore = IgnoreAsElement<T>(ignore, ign);

    uint64_t nIgnored = 0;
    int64_t nElements = 0;
    constexpr uint16_t kFlip = std::is_signed_v<T> ? 0x8000 : 0;
    uint16_t mn = 0xFFFF, mx = 0;  // bits XOR kFlip
    if (!bGiven || bIgnore) {
        ForEachRun(width, w, [&](int64_t first, int64_t n) {
            nElements += n;
            ForEachAligned<T, 1>(pBlock, first, n, [&](const T* p, int64_t m) {
                SkipRangeBits16(reinterpret_cast<const uint16_t*>(p), m, bIgnore, static_cast<U>(ign), kFlip, mn,
                                mx, nIgnored);
            });
        });
    } else {
        ForEachRun(width, w, [&](int64_t, int64_t n) { nElements += n; });
    }
    if (!bGiven) {
        if (nIgnored == static_cast<uint64_t>(nElements)) return false;
        lo = static_cast<T>(static_cast<U>(mn ^ kFlip));
        hi = static_cast<T>(static_cast<U>(mx ^ kFlip));
    }
    double wideLo = lo, wideHi = hi;
    const double bw = WidenRange(h, wideLo, wideHi);
    BucketBins bins;
    if (!bins.Build<T>(MakeRule<T>(wideLo, wideHi, bw))) return false;
    PrepareRange(h, lo, hi);

    alignas(64) uint32_t t[4][256] = {};
    int64_t pending = 0;
    const auto flush = [&] {
        for (int b = 0; b < 256; ++b) h.m_nBins[b] += uint64_t(t[0][b]) + t[1][b] + t[2][b] + t[3][b];
        std::memset(t, 0, sizeof(t));
        pending = 0;
    };
    constexpr int64_t kFlushAt = int64_t(1) << 30;
    ForEachRun(width, w, [&](int64_t first, int64_t n) {
        ForEachAligned<T, 1>(pBlock, first, n, [&](const T* p, int64_t m) {
            for (int64_t i = 0; i < m;) {
                const int64_t k = std::min(m - i, kFlushAt - pending);
                bins.Count(reinterpret_cast<const uint16_t*>(p) + i, k, t);
                pending += k;
                i += k;
                if (pending >= kFlushAt) flush();
            }
        });
    });
    flush();
    // Ignored elements were counted with the others: take them out of their bin.
    if (nIgnored != 0) h.m_nBins[bins.Bin(static_cast<U>(ign))] -= nIgnored;
    h.m_nTotal += static_cast<uint64_t>(nElements) - nIgnored;
    return true;
}

template <class T, bool Complex>
void HistogramImpl(XDataHistogram& h, const void* pBlock, int width, int height, int r0, int r1, int c0, int c1,
                   double ignore, double lo, double hi) noexcept
{
    if (pBlock == nullptr) return;
    const Window w = ClampWindow(width, height, r0, r1, c0, c1);
    if constexpr (!Complex && sizeof(T) <= 2) {
        const int64_t n = w.Empty() ? 0 : (static_cast<int64_t>(w.r1) - w.r0 + 1) * (static_cast<int64_t>(w.c1) - w.c0 + 1);
        if constexpr (sizeof(T) == 2)
            if (n >= kValueTableMin16 && HistogramByBucket<T>(h, pBlock, width, w, ignore, lo, hi)) return;
        if (n > 0 && (sizeof(T) == 1 || n >= kValueTableMin16) && HistogramByValue<T>(h, pBlock, width, w, ignore, lo, hi))
            return;
    }
    if (RangeNotGiven(lo, hi)) {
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
    const double bw = PrepareRange(h, lo, hi);
    if (w.Empty()) return;
    const BinRule rule = MakeRule<T>(lo, hi, bw);
    BinCounter bc;
    ForEachRun(width, w, [&](int64_t first, int64_t n) {
        ForEachAligned<T, Complex ? 2 : 1>(pBlock, first, n, [&](const T* p, int64_t m) {
            if (rule.kind == BinRule::General) CountGeneral<T, Complex>(p, m, ignore, lo, bw, bc, h);
            else CountByRule<T, Complex>(p, m, ignore, rule, h);
        });
    });
    bc.FlushInto(h);
}

// ---------------------------------------------------------------------------
// Dispatch by code

// Calls f(T{}, complex flag) for the handled codes; returns false for the others.
template <class F>
bool DispatchStatType(int nDataType, F&& f)
{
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

void DefaultRange(int nDataType, double& lo, double& hi) noexcept
{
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
                      int nR0, int nR1, int nC0, int nC1, double ignore) noexcept
{
    StatisticsImpl<T, false>(rStats, pBlock, pBlock2, nWidth, nHeight, nR0, nR1, nC0, nC1, ignore);
}

template <class T>
void ComplexStatisticsKernel(XDataStatistics& rStats, const void* pBlock, const void* pBlock2, int nWidth,
                             int nHeight, int nR0, int nR1, int nC0, int nC1, double ignore) noexcept
{
    StatisticsImpl<T, true>(rStats, pBlock, pBlock2, nWidth, nHeight, nR0, nR1, nC0, nC1, ignore);
}

template <class T>
void HistogramKernel(XDataHistogram& rHist, const void* pBlock, int nWidth, int nHeight, int nR0, int nR1, int nC0,
                     int nC1, double ignore, double dLow, double dHigh) noexcept
{
    HistogramImpl<T, false>(rHist, pBlock, nWidth, nHeight, nR0, nR1, nC0, nC1, ignore, dLow, dHigh);
}

template <class T>
void ComplexHistogramKernel(XDataHistogram& rHist, const void* pBlock, int nWidth, int nHeight, int nR0, int nR1,
                            int nC0, int nC1, double ignore, double dLow, double dHigh) noexcept
{
    HistogramImpl<T, true>(rHist, pBlock, nWidth, nHeight, nR0, nR1, nC0, nC1, ignore, dLow, dHigh);
}

template <class T>
double ComplexMagnitude(const void* pElement) noexcept
{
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
                          double ignore) noexcept
{
    DispatchStatType(nDataType, [&](auto t, auto complex) {
        using T = decltype(t);
        StatisticsImpl<T, decltype(complex)::value>(rStats, pBlock, nullptr, nWidth, nHeight, kWideLow, kWideHigh,
                                                    kWideLow, kWideHigh, ignore);
    });
}

void AccumulateRowStatistics(XDataStatistics& rStats, const void* pRow, const void* pRow2, int nDataType, int nWidth,
                             int nFirst, int nLast, double ignore) noexcept
{
    DispatchStatType(nDataType, [&](auto t, auto complex) {
        using T = decltype(t);
        StatisticsImpl<T, decltype(complex)::value>(rStats, pRow, pRow2, nWidth, 1, 0, 0, nFirst, nLast, ignore);
    });
}

void AccumulateHistogram(XDataHistogram& rHist, const void* pBlock, int nDataType, int nWidth, int nHeight,
                         double ignore, double dRangeLow, double dRangeHigh) noexcept
{
    DefaultRange(nDataType, dRangeLow, dRangeHigh);
    DispatchStatType(nDataType, [&](auto t, auto complex) {
        using T = decltype(t);
        HistogramImpl<T, decltype(complex)::value>(rHist, pBlock, nWidth, nHeight, kWideLow, kWideHigh, kWideLow,
                                                   kWideHigh, ignore, dRangeLow, dRangeHigh);
    });
}

void AccumulateRowHistogram(XDataHistogram& rHist, const void* pRow, int nDataType, int nWidth, int nFirst,
                            int nLast, double ignore, double dRangeLow, double dRangeHigh) noexcept
{
    DefaultRange(nDataType, dRangeLow, dRangeHigh);
    DispatchStatType(nDataType, [&](auto t, auto complex) {
        using T = decltype(t);
        HistogramImpl<T, decltype(complex)::value>(rHist, pRow, nWidth, 1, 0, 0, nFirst, nLast, ignore, dRangeLow,
                                                   dRangeHigh);
    });
}

}  // namespace Xfn

}  // namespace Veltrane::QOV
