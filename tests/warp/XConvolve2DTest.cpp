/*
 * Compares Convolve2D with a brute-force loop, with scipy's correlate run through PeerReference,
 * and with small cases worked by hand. Kernel and Source build seeded inputs, Reference computes
 * the expected grid from them, and CheckPair sets the two side by side for one source type and one
 * kernel type. The kernel type also decides the output type, so integer results are compared bit
 * for bit after wrapping to its width, while double results get a tolerance. Border 1 repeats the
 * nearest edge sample and border 0 drops taps that fall outside the grid.
 */
#include "warp/XConvolve2D.h"

#include "PeerReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <tuple>
#include <vector>

namespace Veltrane::QOV::MT {
namespace {

// The same seed gives the same kernel, so a failing shape can be run again alone. Integer taps
// stay within -100 to 100, which fits even int8_t, so the cast to T changes no value.
template <class T>
XMat<T> Kernel(int kr, int kc, unsigned seed)
{
    XMat<T> k(kr, kc);
    std::mt19937 rng(seed);
    for (int j = 0; j < kr; ++j) {
        for (int i = 0; i < kc; ++i) {
            if constexpr (std::is_integral_v<T>) {
                k(j, i) = static_cast<T>(std::uniform_int_distribution<int>(-100, 100)(rng));
            } else {
                k(j, i) = static_cast<T>(std::uniform_real_distribution<double>(-2, 2)(rng));
            }
        }
    }
    return k;
}

// Maps a sample type to the numeric code that XGrid's constructor takes. The last branch catches
// whatever is not listed, which is double in these tests, so a new sample type needs its own
// branch before it.
template <class S>
constexpr int Code()
{
    if constexpr (std::is_same_v<S, uint8_t>) return 1;
    else if constexpr (std::is_same_v<S, int8_t>) return 2;
    else if constexpr (std::is_same_v<S, uint16_t>) return 3;
    else if constexpr (std::is_same_v<S, int16_t>) return 4;
    else if constexpr (std::is_same_v<S, uint32_t>) return 5;
    else if constexpr (std::is_same_v<S, int32_t>) return 6;
    else if constexpr (std::is_same_v<S, float>) return 9;
    else return 10;
}

// Builds a seeded grid by writing h * w samples in one run through the data pointer, so it relies
// on rows being stored one after another without padding.
template <class S>
XGrid Source(int h, int w, unsigned seed)
{
    XGrid g(h, w, Code<S>());
    std::mt19937_64 rng(seed);
    S* p = reinterpret_cast<S*>(g.GetData());
    for (int k = 0; k < h * w; ++k) {
        if constexpr (std::is_integral_v<S>) {
            // Keeping the low bits of a 64-bit draw spreads the samples over the whole range of S,
            // so products summed into narrow outputs overflow often and the wrapping is exercised.
            p[k] = static_cast<S>(rng());
        } else {
            p[k] = static_cast<S>(std::uniform_real_distribution<double>(-1000, 1000)(rng));
        }
    }
    return g;
}

/// The plain loop with a test at every tap, exact integer arithmetic
/// (__int128) reduced to T's width at the end.
template <class S, class T>
std::vector<double> Reference(const XGrid& g, const XMat<T>& k, int border, std::vector<T>* exactInt)
{
    const int H = g.GetRSize(), W = g.GetCSize(), KR = k.GetRSize(), KC = k.GetCSize();
    const S* s = reinterpret_cast<const S*>(g.GetData());
    std::vector<double> out(static_cast<size_t>(H) * W);
    // For an integer T the sums are written through exactInt, so the caller must pass a vector;
    // for a real T it may be null.
    if (exactInt) exactInt->assign(out.size(), T{});
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            // Integer kernels sum in isum, float kernels in fsum and double kernels in rsum. 128
            // bits leave ample room, so isum holds the true sum and wrapping happens once, at the
            // end.
            __int128 isum = 0;
            long double rsum = 0;
            float fsum = 0;
            for (int j = 0; j < KR; ++j) {
                for (int i = 0; i < KC; ++i) {
                    // The kernel is centred by integer halves and is not flipped, which makes this
                    // a correlation. With KC = 5 the taps for column x run from x - 2 to x + 2.
                    int r = y - KR / 2 + j, c = x - KC / 2 + i;
                    const bool inside = r >= 0 && r < H && c >= 0 && c < W;
                    // Only border 1 lets an outside tap through to the clamps. With H = 13, row -2
                    // then reads row 0 and row 14 reads row 12; for inside taps the clamps change
                    // nothing.
                    if (!inside && border != 1) continue;
                    r = std::clamp(r, 0, H - 1);
                    c = std::clamp(c, 0, W - 1);
                    const S v = s[r * W + c];
                    const T kv = k(j, i);
                    if constexpr (std::is_integral_v<T>) {
                        if constexpr (std::is_integral_v<S>) {
                            isum += static_cast<__int128>(v) * kv;
                        } else {
                            // A real sample times an integer tap is cut toward zero tap by tap,
                            // before summing. Two taps of 1 on samples of 2.7 give 2 + 2 = 4,
                            // where cutting the sum 5.4 would give 5.
                            isum += static_cast<int64_t>(std::trunc(v * static_cast<S>(kv)));
                        }
                    } else if constexpr (std::is_same_v<T, float>) {
                        // Rounding is part of what is compared: an integer sample becomes float
                        // before the product, while a real sample is multiplied in double and the
                        // product then rounded to float. Changing either step can alter the last
                        // bit and break the exact comparison in CheckPair.
                        fsum += std::is_integral_v<S> ? static_cast<float>(v) * kv
                                                      : static_cast<float>(static_cast<double>(v) * kv);
                        rsum += static_cast<long double>(v) * kv;
                    } else {
                        rsum += static_cast<long double>(v) * kv;
                    }
                }
            }
            const size_t o = static_cast<size_t>(y) * W + x;
            if constexpr (std::is_integral_v<T>) {
                using U = std::make_unsigned_t<T>;
                // Going through the unsigned type keeps the low bits, which is reduction modulo
                // 2^width. A sum of -200 with an 8-bit T becomes 56.
                const T wrapped = static_cast<T>(static_cast<U>(static_cast<unsigned __int128>(isum)));
                (*exactInt)[o] = wrapped;
                // A double cannot hold each int64_t value exactly, so integer comparisons use
                // exactInt and not this copy.
                out[o] = static_cast<double>(wrapped);
            } else if constexpr (std::is_same_v<T, float>) {
                out[o] = fsum;
            } else {
                out[o] = static_cast<double>(rsum);
            }
        }
    }
    return out;
}

// Runs one source type against one kernel type for each kernel shape and border mode, checking the
// output size before reading any sample.
template <class S, class T>
void CheckPair()
{
    // The shapes cover a single tap, odd and even sizes and a lone row. On the 13 x 17 grid even
    // the 7 x 7 kernel leaves interior samples that touch no border, so edge and interior handling
    // are both met.
    const int shapes[][2] = {{1, 1}, {3, 3}, {4, 4}, {7, 7}, {1, 5}};
    for (const auto& ks : shapes) {
        for (int border : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "S code " << Code<S>() << " T size " << sizeof(T)
                                            << (std::is_integral_v<T> ? " int" : " real") << " kernel " << ks[0]
                                            << "x" << ks[1] << " border " << border);
            // The grid seed depends on the source type alone and the kernel seed on the shape
            // alone, so both border modes see identical input. A 3 x 3 kernel gets seed 5 + 30 + 3
            // = 38.
            const XGrid g = Source<S>(13, 17, 77 + Code<S>());
            const XMat<T> k = Kernel<T>(ks[0], ks[1], 5 + ks[0] * 10 + ks[1]);
            XGrid out;
            ASSERT_TRUE(Convolve2D<T>(g, k, out, border));
            ASSERT_EQ(out.GetRSize(), 13);
            ASSERT_EQ(out.GetCSize(), 17);
            std::vector<T> exact;
            const std::vector<double> ref = Reference<S, T>(g, k, border, &exact);
            const T* o = reinterpret_cast<const T*>(out.GetData());
            for (size_t p = 0; p < ref.size(); ++p) {
                if constexpr (std::is_integral_v<T>) {
                    ASSERT_EQ(o[p], exact[p]) << p;
                } else if constexpr (std::is_same_v<T, float>) {
                    ASSERT_EQ(o[p], static_cast<float>(ref[p])) << p;  // the same float sums in the same order
                } else {
                    // The factors combine to 1e-10, relative for results above 1 in size and
                    // absolute below that. A reference of 5000 allows a difference of 5e-7.
                    ASSERT_NEAR(o[p], ref[p], 1e-12 * std::max(1.0, std::fabs(ref[p])) * 100) << p;
                }
            }
        }
    }
}

// A failed ASSERT inside CheckPair ends that call alone, so the remaining source types still run
// and report.
template <class T>
void CheckAllSources()
{
    CheckPair<uint8_t, T>();
    CheckPair<int8_t, T>();
    CheckPair<uint16_t, T>();
    CheckPair<int16_t, T>();
    CheckPair<uint32_t, T>();
    CheckPair<int32_t, T>();
    CheckPair<float, T>();
    CheckPair<double, T>();
}

TEST(Convolve2D, AllPairsMatchThePlainLoop)
{
    CheckAllSources<int8_t>();
    CheckAllSources<int16_t>();
    CheckAllSources<int32_t>();
    CheckAllSources<int64_t>();
    CheckAllSources<float>();
    CheckAllSources<double>();
}

// Uses one integer-valued kernel for the real and the integer outputs, so a single scipy run
// serves as reference for both.
template <class S>
void CheckAgainstScipy()
{
    const int shapes[][2] = {{1, 1}, {3, 3}, {4, 4}, {7, 7}, {1, 5}};
    const int H = 11, W = 14;
    const XGrid g = Source<S>(H, W, 300 + Code<S>());
    for (const auto& ks : shapes) {
        for (int border : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "S code " << Code<S>() << " kernel " << ks[0] << "x" << ks[1]
                                            << " border " << border);
            const XMat<int32_t> ki = Kernel<int32_t>(ks[0], ks[1], 40 + ks[0] * 10 + ks[1]);
            // The peer's input is one list of doubles: the 11 * 14 = 154 samples row by row, then
            // the kernel taps. The sizes and the border travel in the argument string, for example
            // "11 14 3 3 1", in an order that must match what the peer reads.
            std::vector<double> in;
            for (int k = 0; k < H * W; ++k) in.push_back(static_cast<double>(reinterpret_cast<const S*>(g.GetData())[k]));
            for (int k = 0; k < ks[0] * ks[1]; ++k) in.push_back(ki.GetData()[k]);
            const auto ref = PeerReference::Run("correlate", in,
                                                std::to_string(H) + " " + std::to_string(W) + " " +
                                                    std::to_string(ks[0]) + " " + std::to_string(ks[1]) + " " +
                                                    std::to_string(border),
                                                static_cast<size_t>(H) * W);
            ASSERT_TRUE(ref.has_value()) << "scipy peer failed";
            // REAL64 output: within rounding of the float64 sums.
            XMat<double> kd(ks[0], ks[1]);
            for (int k = 0; k < ks[0] * ks[1]; ++k) kd.GetData()[k] = ki.GetData()[k];
            XGrid out;
            ASSERT_TRUE(Convolve2D<double>(g, kd, out, border));
            const double* od = reinterpret_cast<const double*>(out.GetData());
            for (int p = 0; p < H * W; ++p) ASSERT_NEAR(od[p], (*ref)[p], 1e-12 * std::max(1.0, std::fabs((*ref)[p]))) << p;
            if constexpr (std::is_integral_v<S>) {
                // Integer outputs: the exact sum (below 2^53 here) wrapped to each width.
                ASSERT_TRUE(Convolve2D<int32_t>(g, ki, out, border));
                // The int32 call reuses out, so od no longer describes its contents and must not
                // be read from here on.
                const int32_t* o32 = reinterpret_cast<const int32_t*>(out.GetData());
                XMat<int8_t> k8(ks[0], ks[1]);
                // The taps lie within -100 to 100, so narrowing them to 8 bits loses nothing and
                // the same scipy sums apply.
                for (int k = 0; k < ks[0] * ks[1]; ++k) k8.GetData()[k] = static_cast<int8_t>(ki.GetData()[k]);
                XGrid out8;
                ASSERT_TRUE(Convolve2D<int8_t>(g, k8, out8, border));
                const int8_t* o8 = reinterpret_cast<const int8_t*>(out8.GetData());
                for (int p = 0; p < H * W; ++p) {
                    // The largest sum is about 49 taps * 100 * 2^32, or 2.1e13, so scipy's double
                    // holds an exact integer and this conversion drops no fraction.
                    const int64_t exact = static_cast<int64_t>((*ref)[p]);
                    ASSERT_EQ(o32[p], static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(exact)))) << p;
                    ASSERT_EQ(o8[p], static_cast<int8_t>(static_cast<uint8_t>(static_cast<uint64_t>(exact)))) << p;
                }
            }
        }
    }
}

TEST(Convolve2D, MatchesScipyCorrelate)
{
    // A missing Python fails the test instead of skipping it, so a setup without the peer cannot
    // pass unnoticed.
    if (PeerReference::Python() == nullptr) GTEST_FAIL() << "numpy/scipy missing (python3-scipy)";
    CheckAgainstScipy<uint8_t>();
    CheckAgainstScipy<int8_t>();
    CheckAgainstScipy<uint16_t>();
    CheckAgainstScipy<int16_t>();
    CheckAgainstScipy<uint32_t>();
    CheckAgainstScipy<int32_t>();
    CheckAgainstScipy<float>();
    CheckAgainstScipy<double>();
}

XGrid Filled(int h, int w, int type, double v)
{
    XGrid g(h, w, type);
    g.Fill(v, NAN_REAL64, NAN_REAL64, NAN_REAL64);
    return g;
}

// The checks share out, whose size and type change from call to call, so its data pointer has to
// be fetched again after each convolution.
TEST(Convolve2D, PartCases)
{
    XMat<int8_t> ones(3, 3);
    for (int k = 0; k < 9; ++k) ones.GetData()[k] = 1;
    XGrid out;
    // 200 * 9 = 1800 wraps to 8 in 8 bits.
    ASSERT_TRUE(Convolve2D<int8_t>(Filled(5, 6, 1, 200), ones, out, 1));
    // The source is type 1 but the output is type 2, following the int8_t kernel.
    EXPECT_EQ(out.GetDataType(), 2);
    for (int k = 0; k < 30; ++k) EXPECT_EQ(reinterpret_cast<const int8_t*>(out.GetData())[k], 8);
    // Border 0: the corner sums four samples, an edge six.
    ASSERT_TRUE(Convolve2D<int8_t>(Filled(5, 6, 1, 200), ones, out, 0));
    const int8_t* o8 = reinterpret_cast<const int8_t*>(out.GetData());
    // Four samples give 800, which is 32 modulo 256. Six give 1200, which leaves 176 and reads as
    // -80 in a signed byte.
    EXPECT_EQ(o8[0], static_cast<int8_t>(800 % 256));
    EXPECT_EQ(o8[1], static_cast<int8_t>(1200 % 256));
    // Index 7 in a grid six wide is row 1, column 1, the first sample with all nine taps inside.
    EXPECT_EQ(o8[7], 8);

    // Corner counts with distinct samples: 1 at (0,0), 10 at (0,1), 100 at (1,0), 1000 at (1,1).
    XGrid corner(4, 4, 10);
    corner.Fill(0, NAN_REAL64, NAN_REAL64, NAN_REAL64);
    corner.SetValue(0, 0, 1);
    corner.SetValue(0, 1, 10);
    corner.SetValue(1, 0, 100);
    corner.SetValue(1, 1, 1000);
    XMat<double> onesD(3, 3);
    for (int k = 0; k < 9; ++k) onesD.GetData()[k] = 1;
    ASSERT_TRUE(Convolve2D<double>(corner, onesD, out, 1));
    // Clamping sends four taps to (0,0), two to (0,1), two to (1,0) and one to (1,1), so the sum
    // is 4 + 20 + 200 + 1000 = 1224. The powers of ten show which sample was miscounted if this
    // fails.
    EXPECT_EQ(out.GetAsREAL64(0, 0), 4 * 1 + 2 * 10 + 2 * 100 + 1000);
    ASSERT_TRUE(Convolve2D<double>(corner, onesD, out, 0));
    EXPECT_EQ(out.GetAsREAL64(0, 0), 1111);

    // 1 x 1 of 1 copies with the output type's wrapping.
    XMat<int16_t> one(1, 1);
    one(0, 0) = 1;
    const XGrid u16 = Filled(2, 3, 3, 65535);
    ASSERT_TRUE(Convolve2D<int16_t>(u16, one, out, 0));
    // 65535 has all 16 bits set, which reads as -1 in int16_t.
    EXPECT_EQ(reinterpret_cast<const int16_t*>(out.GetData())[4], -1);

    // A kernel of 0 rows gives zeros.
    XMat<float> none;
    ASSERT_TRUE(Convolve2D<float>(Filled(3, 3, 9, 5), none, out, 1));
    EXPECT_EQ(out.GetAsREAL64(1, 1), 0.0);

    // Refused sources after the output was allocated.
    for (int type : {7, 8, 22}) {
        SCOPED_TRACE(type);
        XGrid src(3, 4, type);
        XGrid o;
        EXPECT_FALSE(Convolve2D<double>(src, onesD, o, 1));
        // The output already has the source's size and the kernel's type although the call failed,
        // so callers must go by the return value and not by the output's shape.
        EXPECT_EQ(o.GetRSize(), 3);
        EXPECT_EQ(o.GetDataType(), 10);
    }
    XGrid empty, o;
    EXPECT_FALSE(Convolve2D<double>(empty, onesD, o, 1));

    // KR = 4 reads rows y - 2 .. y + 1: a kernel selecting its last row picks row y + 1.
    XGrid rows(6, 1, 10);
    for (int r = 0; r < 6; ++r) rows.SetValue(r, 0, r * 10);
    XMat<double> last(4, 1);
    last.SetZero();
    last(3, 0) = 1;
    ASSERT_TRUE(Convolve2D<double>(rows, last, out, 0));
    EXPECT_EQ(out.GetAsREAL64(2, 0), 30);
    last.SetZero();
    last(0, 0) = 1;
    ASSERT_TRUE(Convolve2D<double>(rows, last, out, 0));
    // Row 0 holds 0, which a dropped tap would give as well. Output row 3 is therefore checked
    // too: it reads row 1, which holds 10.
    EXPECT_EQ(out.GetAsREAL64(2, 0), 0);
    EXPECT_EQ(out.GetAsREAL64(3, 0), 10);

    // Default georeference on the output.
    XGrid geo = Filled(2, 2, 1, 1);
    geo.SetOrigin(50, 10);
    geo.SetCellSize(0.5, 0.25);
    ASSERT_TRUE(Convolve2D<double>(geo, onesD, out, 1));
    // The source's origin and cell size must not carry over to the output.
    EXPECT_EQ(out.GetTop(), 0);
    EXPECT_EQ(out.GetLeft(), 0);
    EXPECT_EQ(out.GetRowStep(), 1);
    EXPECT_EQ(out.GetColStep(), 1);
}

// Covers samples beyond the int64_t range and NaN, which the plain loop in Reference cannot judge
// because its cast is defined only for values that fit.
TEST(Convolve2D, RealProductsSaturateIntoIntegers)
{
    XGrid g(1, 3, 10);
    const double v[3] = {1e300, -1e300, std::numeric_limits<double>::quiet_NaN()};
    std::memcpy(g.GetData(), v, sizeof v);
    XMat<int64_t> one(1, 1);
    one(0, 0) = 1;
    XGrid out;
    ASSERT_TRUE(Convolve2D<int64_t>(g, one, out, 0));
    const int64_t* o = reinterpret_cast<const int64_t*>(out.GetData());
    EXPECT_EQ(o[0], INT64_MAX);
    EXPECT_EQ(o[1], INT64_MIN);
    EXPECT_EQ(o[2], 0);
    XMat<int32_t> one32(1, 1);
    one32(0, 0) = 3;
    ASSERT_TRUE(Convolve2D<int32_t>(g, one32, out, 0));
    // 3e300 is first limited to 64 bits and then wrapped, so the result is -1 and not INT32_MAX.
    EXPECT_EQ(reinterpret_cast<const int32_t*>(out.GetData())[0], -1);  // low 32 bits of 2^63 - 1
}

}  // namespace
}  // namespace Veltrane::QOV::MT
