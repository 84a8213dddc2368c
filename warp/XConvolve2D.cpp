/*
 * Correlates a raster with a kernel and writes the sums in the kernel's element type. Convolve2D
 * allocates the output and picks the sample type from the grid's type code, RunTyped turns grids
 * and kernel into raw pointers and sizes, and Convolve2DTyped visits each output cell. Arith holds
 * the numeric rules for a pair of types, so the loops are the same for integers and reals. The
 * output is cleared before the source is read, so the two must not share memory.
 */
#include "warp/XConvolve2D.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace Veltrane::QOV::MT {

namespace {

// The codes number the types as the switch in Convolve2D does, with 8 in use for outputs alone. A
// type not listed falls through to 10, so a new kernel type needs its own branch.
template <class T>
constexpr int TypeCode() noexcept
{
    if constexpr (std::is_same_v<T, int8_t>) return 2;
    else if constexpr (std::is_same_v<T, int16_t>) return 4;
    else if constexpr (std::is_same_v<T, int32_t>) return 6;
    else if constexpr (std::is_same_v<T, int64_t>) return 8;
    else if constexpr (std::is_same_v<T, float>) return 9;
    else return 10;
}

/// Real to int64 truncated toward zero; beyond the range saturates, NaN is 0.
template <class R>
int64_t TruncToInt64(R v) noexcept
{
    // NaN fails both comparisons below and would reach the cast, which is undefined for it.
    if (std::isnan(v)) return 0;
    // 2^63 is exact in float and double while INT64_MAX is not, hence the >= against the power of
    // two.
    constexpr R kTop = R(9223372036854775808.0);  // 2^63
    if (v >= kTop) return INT64_MAX;
    if (v <= -kTop) return INT64_MIN;
    return static_cast<int64_t>(v);
}

/// The arithmetic of one (sample type, output type) pair: Acc is the running
/// sum, Product(sample, kernel) one term, Add the accumulation, Store the
/// output value.
template <class S, class T>
struct Arith {
    // Integer sums run in uint64_t, where overflow wraps by definition; in a signed type it would
    // be undefined.
    static constexpr bool kIntOut = std::is_integral_v<T>;
    using Acc = std::conditional_t<kIntOut, uint64_t, T>;

    static Acc Product(S s, T k) noexcept
    {
        if constexpr (kIntOut) {
            if constexpr (std::is_floating_point_v<S>) {
                // Each term is truncated before it is added: samples 0.6 and 0.6 under kernel
                // values 1 and 1 give 0 + 0 = 0, not 1.
                return static_cast<uint64_t>(TruncToInt64(s * static_cast<S>(k)));
            } else {
                // Modular product: only the low bits of T survive, so 64-bit
                // unsigned arithmetic gives every width's wrapping.
                return static_cast<uint64_t>(static_cast<int64_t>(s)) * static_cast<uint64_t>(static_cast<int64_t>(k));
            }
        } else if constexpr (std::is_same_v<T, float>) {
            // Real samples are multiplied in double and rounded once. Integer samples are rounded
            // to float first, so 16777217 enters as 16777216.
            if constexpr (std::is_floating_point_v<S>) {
                return static_cast<float>(static_cast<double>(s) * static_cast<double>(k));
            } else {
                return static_cast<float>(s) * k;
            }
        } else {
            return static_cast<double>(s) * k;
        }
    }
    static void Add(Acc& sum, Acc p) noexcept
    {
        if constexpr (kIntOut) {
            sum += p;  // unsigned: wraps
        } else {
            sum = static_cast<T>(sum + p);
        }
    }
    static T Store(Acc sum) noexcept
    {
        if constexpr (kIntOut) {
            using U = std::make_unsigned_t<T>;
            // Keeps the low bits: for int8_t a sum of 300 gives 44, and 2^64 - 6, the unsigned
            // form of -6, gives -6.
            return static_cast<T>(static_cast<U>(sum));
        } else {
            return sum;
        }
    }
};

// Copies the bytes, since a sample pointer cast from the grid's storage need not be aligned for V.
template <class V>
V Load(const V* p) noexcept
{
    V v;
    std::memcpy(&v, p, sizeof(V));
    return v;
}

// A kernel without data is passed on with sizes 0, which gives an output of zeros and still
// returns true.
template <class S, class T>
bool RunTyped(const XGrid& source, const XMat<T>& kernel, XGrid& output, int borderMode) noexcept
{
    const T* k = kernel.GetData();
    const int kr = k == nullptr ? 0 : kernel.GetRSize(), kc = k == nullptr ? 0 : kernel.GetCSize();
    Convolve2DTyped<S, T>(reinterpret_cast<const S*>(source.GetData()), source.GetCSize(), source.GetRSize(), k, kc,
                          kr, reinterpret_cast<T*>(output.GetData()), borderMode);
    return true;
}

}  // namespace

template <class S, class T>
void Convolve2DTyped(const S* src, int W, int H, const T* kernel, int KC, int KR, T* out, int borderMode) noexcept
{
    using A = Arith<S, T>;
    if (out == nullptr || W < 1 || H < 1) return;
    // All-zero bytes are the value 0 in each output type, so returning early for a missing kernel
    // leaves a defined result.
    std::memset(static_cast<void*>(out), 0, static_cast<size_t>(W) * H * sizeof(T));
    if (src == nullptr || kernel == nullptr || KR < 1 || KC < 1) return;
    // An odd size centres the window and an even one reaches one step further back: KR = 3 covers
    // y - 1 .. y + 1, KR = 4 covers y - 2 .. y + 1.
    const int hr = KR / 2, hc = KC / 2;
    const bool replicate = borderMode == kConvolveBorderReplicate;
    for (int y = 0; y < H; ++y) {
        // With H = 10 and KR = 3 this holds for y = 1 .. 8.
        const bool rowInside = y - hr >= 0 && y - hr + KR - 1 <= H - 1;
        for (int x = 0; x < W; ++x) {
            typename A::Acc sum{};
            if (rowInside && x - hc >= 0 && x - hc + KC - 1 <= W - 1) {
                // Interior: the whole window lies inside, no per-tap test.
                const S* base = src + static_cast<int64_t>(y - hr) * W + (x - hc);
                for (int j = 0; j < KR; ++j) {
                    const S* row = base + static_cast<int64_t>(j) * W;
                    const T* kj = kernel + static_cast<int64_t>(j) * KC;
                    for (int i = 0; i < KC; ++i) A::Add(sum, A::Product(Load(row + i), kj[i]));
                }
            } else {
                // Near the border each position is tested. Positions left out are not made up for
                // by rescaling: a large grid of ones under a 3 x 3 kernel of ones gives 4 in a
                // corner, 6 on an edge and 9 inside, while replication gives 9 throughout.
                for (int j = 0; j < KR; ++j) {
                    int r = y - hr + j;
                    if (r < 0 || r >= H) {
                        if (!replicate) continue;
                        r = std::clamp(r, 0, H - 1);
                    }
                    for (int i = 0; i < KC; ++i) {
                        int c = x - hc + i;
                        if (c < 0 || c >= W) {
                            if (!replicate) continue;
                            c = std::clamp(c, 0, W - 1);
                        }
                        A::Add(sum, A::Product(Load(src + static_cast<int64_t>(r) * W + c), kernel[j * KC + i]));
                    }
                }
            }
            const T v = A::Store(sum);
            // The offset is 64-bit because a row number times the width can pass the int range, as
            // 50000 * 50000 does.
            std::memcpy(static_cast<void*>(out + static_cast<int64_t>(y) * W + x), &v, sizeof(T));
        }
    }
}

template <class T>
bool Convolve2D(const XGrid& source, const XMat<T>& kernel, XGrid& output, int borderMode)
{
    if (source.GetData() == nullptr || source.GetRSize() < 1 || source.GetCSize() < 1) return false;
    if (!output.Alloc(source.GetRSize(), source.GetCSize(), TypeCode<T>())) return false;
    // Codes 7 and 8 have no case, so a grid produced with an int64_t kernel is refused as a
    // source.
    switch (source.GetDataType()) {
    case 1: return RunTyped<uint8_t, T>(source, kernel, output, borderMode);
    case 2: return RunTyped<int8_t, T>(source, kernel, output, borderMode);
    case 3: return RunTyped<uint16_t, T>(source, kernel, output, borderMode);
    case 4: return RunTyped<int16_t, T>(source, kernel, output, borderMode);
    case 5: return RunTyped<uint32_t, T>(source, kernel, output, borderMode);
    case 6: return RunTyped<int32_t, T>(source, kernel, output, borderMode);
    case 9: return RunTyped<float, T>(source, kernel, output, borderMode);
    case 10: return RunTyped<double, T>(source, kernel, output, borderMode);
    default: return false;
    }
}

// Instantiates the wrapper and eight sample types for one kernel type; the six uses below make 48
// inner functions. A sample type added to the switch needs a line here too if other sources are to
// call Convolve2DTyped for it.
#define QOV_CONVOLVE_FOR_T(T)                                                                                      \
    template bool Convolve2D<T>(const XGrid&, const XMat<T>&, XGrid&, int);                                        \
    template void Convolve2DTyped<uint8_t, T>(const uint8_t*, int, int, const T*, int, int, T*, int) noexcept;    \
    template void Convolve2DTyped<int8_t, T>(const int8_t*, int, int, const T*, int, int, T*, int) noexcept;      \
    template void Convolve2DTyped<uint16_t, T>(const uint16_t*, int, int, const T*, int, int, T*, int) noexcept;  \
    template void Convolve2DTyped<int16_t, T>(const int16_t*, int, int, const T*, int, int, T*, int) noexcept;    \
    template void Convolve2DTyped<uint32_t, T>(const uint32_t*, int, int, const T*, int, int, T*, int) noexcept;  \
    template void Convolve2DTyped<int32_t, T>(const int32_t*, int, int, const T*, int, int, T*, int) noexcept;    \
    template void Convolve2DTyped<float, T>(const float*, int, int, const T*, int, int, T*, int) noexcept;        \
    template void Convolve2DTyped<double, T>(const double*, int, int, const T*, int, int, T*, int) noexcept;

QOV_CONVOLVE_FOR_T(int8_t)
QOV_CONVOLVE_FOR_T(int16_t)
QOV_CONVOLVE_FOR_T(int32_t)
QOV_CONVOLVE_FOR_T(int64_t)
QOV_CONVOLVE_FOR_T(float)
QOV_CONVOLVE_FOR_T(double)

#undef QOV_CONVOLVE_FOR_T

}  // namespace Veltrane::QOV::MT
