#pragma once
// Element decoding and encoding by data-type code, as compile-time codecs.
// Internal to the raster-grid module: the grid's virtual cell access, its bulk
// paths and the sampling code all use these, so that every path stores and
// reads exactly the same bits. A caller picks the codec once per call with
// DispatchCode and then runs typed loops without per-cell switches.

#include "rastergrid/XDataType.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace Veltrane::QOV::CellCodec {

inline constexpr double kReal32Limit = 3.3999999521443642e+38;  // 3.4e+38f widened

/// Limits v to [lo, hi]; an IEEE NaN passes unchanged.
inline double Limit(double v, double lo, double hi) noexcept { return v < lo ? lo : (v > hi ? hi : v); }

/// Truncation toward zero into int64 that never overflows: NaN gives 0, values
/// beyond the range saturate.
inline int64_t SatInt64(double v) noexcept
{
    if (!(v == v)) return 0;
    if (v >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
    if (v < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

/// The low 8 bits of the truncated value (GRAY and the colour channels).
inline uint8_t LowByte(double v) noexcept { return static_cast<uint8_t>(static_cast<uint64_t>(SatInt64(v))); }

/// A value already limited to I's range, truncated; NaN stores 0.
template <class I>
inline I TruncIn(double v) noexcept { return v == v ? static_cast<I>(v) : I(0); }

template <class T>
inline T Load(const uint8_t* p) noexcept
{
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}
template <class T>
inline void Store(uint8_t* p, T v) noexcept { std::memcpy(p, &v, sizeof(T)); }

/// Fills missing channels forward: b from a, c from b, d from c.
inline void FillForward(double& a, double& b, double& c, double& d) noexcept
{
    if (b == NAN_REAL64) b = a;
    if (c == NAN_REAL64) c = b;
    if (d == NAN_REAL64) d = c;
}

// One part of a real or complex code: its storage type and range.
template <class T>
struct Part;
template <> struct Part<uint8_t> { static constexpr double kMin = 0, kMax = 255; };
template <> struct Part<int8_t> { static constexpr double kMin = -128, kMax = 127; };
template <> struct Part<uint16_t> { static constexpr double kMin = 0, kMax = 65535; };
template <> struct Part<int16_t> { static constexpr double kMin = -32768, kMax = 32767; };
template <> struct Part<uint32_t> { static constexpr double kMin = 0, kMax = 4294967295.0; };
template <> struct Part<int32_t> { static constexpr double kMin = -2147483648.0, kMax = 2147483647.0; };
template <> struct Part<uint64_t> { static constexpr double kMin = -NAN_REAL64, kMax = NAN_REAL64; };
template <> struct Part<int64_t> { static constexpr double kMin = -NAN_REAL64, kMax = NAN_REAL64; };
template <> struct Part<float> { static constexpr double kMin = -kReal32Limit, kMax = kReal32Limit; };
template <> struct Part<double> { static constexpr double kMin = -NAN_REAL64, kMax = NAN_REAL64; };

template <class T>
inline double ReadPart(const uint8_t* p) noexcept { return static_cast<double>(Load<T>(p)); }

template <class T>
inline void WritePart(uint8_t* p, double v) noexcept
{
    v = Limit(v, Part<T>::kMin, Part<T>::kMax);
    if constexpr (std::is_same_v<T, float>) {
        Store<float>(p, static_cast<float>(v));
    } else if constexpr (std::is_same_v<T, double>) {
        Store<double>(p, v);
    } else if constexpr (std::is_same_v<T, int64_t>) {
        Store<int64_t>(p, SatInt64(v));
    } else if constexpr (std::is_same_v<T, uint64_t>) {
        // Stored as a signed 64-bit integer (two's complement for negatives);
        // values from 2^63 up keep their unsigned value instead of overflowing.
        uint64_t u;
        if (v >= 18446744073709551616.0) u = std::numeric_limits<uint64_t>::max();
        else if (v >= 9223372036854775808.0) u = static_cast<uint64_t>(v);
        else u = static_cast<uint64_t>(SatInt64(v));
        Store<uint64_t>(p, u);
    } else {
        Store<T>(p, TruncIn<T>(v));
    }
}

template <int Code>
struct Cell {  // unknown codes
    static constexpr bool kKnown = false;
    static constexpr int kSize = 0;
    static constexpr int kChannels = 0;
    static constexpr bool kIdentity = false;
    static void Decode(const uint8_t*, double* v) noexcept { v[0] = v[1] = v[2] = v[3] = NAN_REAL64; }
    static void Encode(uint8_t*, double, double, double, double) noexcept {}
};

template <class T, bool Identity>
struct RealCell {
    using Type = T;
    static constexpr bool kKnown = true;
    static constexpr int kSize = sizeof(T);
    static constexpr int kChannels = 1;
    static constexpr bool kIdentity = Identity;  // decode then encode gives the same bytes
    static void Decode(const uint8_t* p, double* v) noexcept {
        v[0] = ReadPart<T>(p);
        v[1] = v[2] = v[3] = NAN_REAL64;
    }
    static void Encode(uint8_t* p, double a, double, double, double) noexcept { WritePart<T>(p, a); }
};

template <class T, bool Identity>
struct ComplexCell {
    using Type = T;
    static constexpr bool kKnown = true;
    static constexpr int kSize = 2 * sizeof(T);
    static constexpr int kChannels = 2;
    static constexpr bool kIdentity = Identity;
    static void Decode(const uint8_t* p, double* v) noexcept
    {
        v[0] = ReadPart<T>(p);
        v[1] = ReadPart<T>(p + sizeof(T));
        v[2] = v[3] = NAN_REAL64;
    }
    static void Encode(uint8_t* p, double a, double b, double, double) noexcept
    {
        if (b == NAN_REAL64) b = a;
        WritePart<T>(p, a);
        WritePart<T>(p + sizeof(T), b);
    }
};

template <int N>  // GRAY (1), RGB/BGR (3), the 4-byte orders (4)
struct ByteCell {
    static constexpr bool kKnown = true;
    static constexpr int kSize = N;
    static constexpr int kChannels = N;
    static constexpr bool kIdentity = true;
    static void Decode(const uint8_t* p, double* v) noexcept
    {
        for (int i = 0; i < 4; ++i) v[i] = i < N ? static_cast<double>(p[i]) : NAN_REAL64;
    }
    static void Encode(uint8_t* p, double a, double b, double c, double d) noexcept
    {
        FillForward(a, b, c, d);
        const double v[4] = {a, b, c, d};
        for (int i = 0; i < N; ++i) p[i] = LowByte(v[i]);
    }
};

struct Packed565Cell {
    static constexpr bool kKnown = true;
    static constexpr int kSize = 2;
    static constexpr int kChannels = 3;
    static constexpr bool kIdentity = true;
    static void Decode(const uint8_t* p, double* v) noexcept
    {
        const unsigned w = Load<uint16_t>(p);
        v[0] = (w >> 8) & 0xF8;
        v[1] = (w >> 3) & 0xFC;
        v[2] = (w & 0x1F) << 3;
        v[3] = NAN_REAL64;
    }
    static void Encode(uint8_t* p, double a, double b, double c, double d) noexcept
    {
        FillForward(a, b, c, d);
        const unsigned a8 = LowByte(a), b8 = LowByte(b), c8 = LowByte(c);
        Store<uint16_t>(p, static_cast<uint16_t>(((a8 & 0xF8) << 8) | ((b8 & 0xFC) << 3) | (c8 >> 3)));
    }
};

struct Packed5551Cell {
    static constexpr bool kKnown = true;
    static constexpr int kSize = 2;
    static constexpr int kChannels = 4;
    static constexpr bool kIdentity = true;
    static void Decode(const uint8_t* p, double* v) noexcept
    {
        const unsigned w = Load<uint16_t>(p);
        v[0] = (w >> 8) & 0xF8;
        v[1] = (w >> 3) & 0xF8;
        v[2] = (w & 0x3E) << 2;
        v[3] = w & 1;
    }
    static void Encode(uint8_t* p, double a, double b, double c, double d) noexcept
    {
        FillForward(a, b, c, d);
        const unsigned a8 = LowByte(a), b8 = LowByte(b), c8 = LowByte(c), d8 = LowByte(d);
        Store<uint16_t>(p, static_cast<uint16_t>(((a8 & 0xF8) << 8) | ((b8 & 0xF8) << 3) |
                                                 ((c8 >> 2) & 0x3E) | (d8 != 0 ? 1 : 0)));
    }
};

struct Packed1555Cell {
    static constexpr bool kKnown = true;
    static constexpr int kSize = 2;
    static constexpr int kChannels = 4;
    static constexpr bool kIdentity = true;
    static void Decode(const uint8_t* p, double* v) noexcept
    {
        const unsigned w = Load<uint16_t>(p);
        v[0] = w >> 15;
        v[1] = (w >> 7) & 0xF8;
        v[2] = (w >> 2) & 0xF8;
        v[3] = (w & 0x1F) << 3;
    }
    static void Encode(uint8_t* p, double a, double b, double c, double d) noexcept
    {
        FillForward(a, b, c, d);
        const unsigned a8 = LowByte(a), b8 = LowByte(b), c8 = LowByte(c), d8 = LowByte(d);
        Store<uint16_t>(p, static_cast<uint16_t>((a8 != 0 ? 0x8000 : 0) | ((b8 & 0xF8) << 7) |
                                                 ((c8 & 0xF8) << 2) | (d8 >> 3)));
    }
};

// Integers up to 32 bits survive decode/encode unchanged; 64-bit integers lose
// bits in the double, and reals are limited (REAL32 beyond 3.4e+38, REAL64
// beyond 1.7e+308), and a complex imaginary part equal to NAN_REAL64 is
// filled forward, so those take the per-cell path.
template <> struct Cell<1> : RealCell<uint8_t, true> {};
template <> struct Cell<2> : RealCell<int8_t, true> {};
template <> struct Cell<3> : RealCell<uint16_t, true> {};
template <> struct Cell<4> : RealCell<int16_t, true> {};
template <> struct Cell<5> : RealCell<uint32_t, true> {};
template <> struct Cell<6> : RealCell<int32_t, true> {};
template <> struct Cell<7> : RealCell<uint64_t, false> {};
template <> struct Cell<8> : RealCell<int64_t, false> {};
template <> struct Cell<9> : RealCell<float, false> {};
template <> struct Cell<10> : RealCell<double, false> {};
template <> struct Cell<11> : ComplexCell<uint8_t, true> {};
template <> struct Cell<12> : ComplexCell<int8_t, true> {};
template <> struct Cell<13> : ComplexCell<uint16_t, true> {};
template <> struct Cell<14> : ComplexCell<int16_t, true> {};
template <> struct Cell<15> : ComplexCell<uint32_t, true> {};
template <> struct Cell<16> : ComplexCell<int32_t, true> {};
template <> struct Cell<17> : ComplexCell<uint64_t, false> {};
template <> struct Cell<18> : ComplexCell<int64_t, false> {};
template <> struct Cell<19> : ComplexCell<float, false> {};
template <> struct Cell<20> : ComplexCell<double, false> {};
template <> struct Cell<21> : ByteCell<1> {};
template <> struct Cell<22> : ByteCell<3> {};
template <> struct Cell<23> : ByteCell<3> {};
template <> struct Cell<24> : ByteCell<4> {};
template <> struct Cell<25> : ByteCell<4> {};
template <> struct Cell<26> : ByteCell<4> {};
template <> struct Cell<27> : ByteCell<4> {};
template <> struct Cell<28> : Packed565Cell {};
template <> struct Cell<29> : Packed565Cell {};
template <> struct Cell<30> : Packed5551Cell {};
template <> struct Cell<31> : Packed5551Cell {};
template <> struct Cell<32> : Packed1555Cell {};
template <> struct Cell<33> : Packed1555Cell {};

template <int Code>
using CodeTag = std::integral_constant<int, Code>;

/// Calls f(CodeTag<code>{}) once; codes outside 1..33 call f(CodeTag<0>{}).
template <class F>
decltype(auto) DispatchCode(int nDataType, F&& f)
{
#define QOV_CELL_CASE(n) \
    case n: return f(CodeTag<n>{});
    switch (nDataType) {
        QOV_CELL_CASE(1) QOV_CELL_CASE(2) QOV_CELL_CASE(3) QOV_CELL_CASE(4) QOV_CELL_CASE(5)
        QOV_CELL_CASE(6) QOV_CELL_CASE(7) QOV_CELL_CASE(8) QOV_CELL_CASE(9) QOV_CELL_CASE(10)
        QOV_CELL_CASE(11) QOV_CELL_CASE(12) QOV_CELL_CASE(13) QOV_CELL_CASE(14) QOV_CELL_CASE(15)
        QOV_CELL_CASE(16) QOV_CELL_CASE(17) QOV_CELL_CASE(18) QOV_CELL_CASE(19) QOV_CELL_CASE(20)
        QOV_CELL_CASE(21) QOV_CELL_CASE(22) QOV_CELL_CASE(23) QOV_CELL_CASE(24) QOV_CELL_CASE(25)
        QOV_CELL_CASE(26) QOV_CELL_CASE(27) QOV_CELL_CASE(28) QOV_CELL_CASE(29) QOV_CELL_CASE(30)
        QOV_CELL_CASE(31) QOV_CELL_CASE(32) QOV_CELL_CASE(33)
    default: return f(CodeTag<0>{});
    }
#undef QOV_CELL_CASE
}

}  // namespace Veltrane::QOV::CellCodec
