/*
 * Checks the statistics and histogram accumulators, and the grid statistics that use them, against
 * a reference written as plain double loops. Seeded random or hand-made blocks go through the
 * tested routine and through RefValue, RefStats and RefHistogram; counts, extremes and bins must
 * agree exactly, while sums, means and deviations mostly get a relative tolerance. When a Python
 * with numpy is found, one test also compares the same blocks with numpy's figures. Records carry
 * state from call to call: a zero count marks a fresh record, and a later block adds to what is
 * there and may widen the histogram range.
 */
#include "rastergrid/XDataStatistics.h"

#include "rastergrid/XGrid.h"
#include "tests/support/TestTemp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <locale>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace Veltrane::QOV;

namespace {

// Serves both as "no range given" and as the starting minimum of an empty record. The code
// compares it with == and <, so it has to be an ordinary ordered number above the data, not an
// IEEE NaN, for which those comparisons would fail.
constexpr double N64 = NAN_REAL64;

// ---------------------------------------------------------------------------
// An independent reference: element values in plain double loops.

// Value of element i of a block: the number, or the magnitude of a complex one.
double RefValue(const uint8_t* p, int type, int64_t i)
{
    // Reads through memcpy because callers pass blocks that start one byte off alignment;
    // dereferencing a cast pointer there would be undefined behaviour.
    auto part = [&](int64_t byteOffset, int partType) -> double {
        const uint8_t* q = p + byteOffset;
        switch (partType) {
        case 1: case 21: return *q;
        case 2: return static_cast<int8_t>(*q);
        case 3: { uint16_t v; std::memcpy(&v, q, 2); return v; }
        case 4: { int16_t v; std::memcpy(&v, q, 2); return v; }
        case 5: { uint32_t v; std::memcpy(&v, q, 4); return v; }
        case 6: { int32_t v; std::memcpy(&v, q, 4); return v; }
        case 9: { float v; std::memcpy(&v, q, 4); return v; }
        case 10: { double v; std::memcpy(&v, q, 8); return v; }
        }
        // Reached by codes with no element reader, for example complex code 17, which maps to part
        // type 7. The test is marked failed and the 0 merely lets the loop go on.
        ADD_FAILURE() << "bad part type";
        return 0;
    };
    // A complex code is its part's code plus 10, and the two parts lie next to each other. For
    // code 14 the parts are int16_t with ps = 2, so element 3 has its real part at byte 12 and its
    // imaginary part at byte 14.
    if (type >= 11 && type <= 20) {
        const int partType = type - 10;
        const int ps = Xfn::GetDataSize(partType);
        const double re = part(i * 2 * ps, partType), im = part(i * 2 * ps + ps, partType);
        return std::sqrt(re * re + im * im);
    }
    return part(i * Xfn::GetDataSize(type), type);
}

// Running figures over the elements that were not ignored. The mean is sum / n and the sample
// deviation follows from sq, so one pass is enough; with n still 0, mn stays above mx, which marks
// the empty range.
struct RefStats {
    uint64_t n = 0;
    double mn = N64, mx = -N64, sum = 0, sq = 0;
    void Add(double v)
    {
        // Two separate tests rather than an else-if, because the first value has to replace both
        // starting extremes. A NaN fails both comparisons and so leaves the extremes alone while
        // still entering the sums.
        if (v < mn) mn = v;
        if (v > mx) mx = v;
        sum += v;
        sq += v * v;
        ++n;
    }
};

// Maps a value to one of 256 bins, clamping whatever falls outside the range into the end bins.
// shortcut8 selects the one-bin-per-integer rule, which applies only when the range is exactly
// 0..255 or -128..127.
int RefBin(double v, double lo, double hi, bool shortcut8)
{
    if (lo == hi) return 0;
    // Truncation differs from the general rule for fractional magnitudes: 100.9 goes to bin 100
    // here, whereas (100.9 - 0) / (255 / 256) is about 101.3 and would give bin 101.
    if (shortcut8 && lo == 0 && hi == 255) return static_cast<int>(std::min(255.0, std::max(0.0, std::trunc(v))));
    if (shortcut8 && lo == -128 && hi == 127)
        return static_cast<int>(std::min(255.0, std::max(0.0, std::trunc(v) + 128)));
    // The width divides the range by 256 and not by the number of distinct values, so the maximum
    // itself yields q = 256 and has to be folded back into bin 255.
    const double w = (hi - lo) / 256;
    const double q = (v - lo) / w;
    // Written as a negated comparison so that a NaN lands in bin 0 together with values below the
    // range; a plain q < 0 would let the NaN through to the integer cast.
    if (!(q >= 0)) return 0;
    return q >= 256 ? 255 : static_cast<int>(q);
}

// The histogram rules, written out once more for one block (whole block counted).
void RefHistogram(XDataHistogram& h, const uint8_t* p, int type, int64_t n, double ignore, double lo, double hi)
{
    // Both the default range and the truncating bin rule hang on this flag, and it includes the
    // complex types with 8-bit parts, whose magnitudes may exceed 255.
    const bool eight = type == 1 || type == 2 || type == 11 || type == 12 || type == 21;
    // A missing or inverted range gives 8-bit types their full type range without looking at the
    // data. An equal pair such as 5..5 is not inverted, so it passes this step and is replaced by
    // the data's range below, even for 8-bit types.
    if (lo == N64 || hi == N64 || hi < lo) {
        if (type == 1 || type == 11 || type == 21) { lo = 0; hi = 255; }
        if (type == 2 || type == 12) { lo = -128; hi = 127; }
    }
    // Still no usable range, so it is taken from the elements that are not ignored. If none
    // remain, lo becomes N64 and hi becomes -N64, and that reversed pair is what gets stored in a
    // fresh record.
    if (lo == N64 || hi == N64 || !(lo < hi)) {
        RefStats s;
        for (int64_t i = 0; i < n; ++i) {
            const double v = RefValue(p, type, i);
            if (v != ignore) s.Add(v);
        }
        lo = s.mn;
        hi = s.mx;
    }
    // A zero total means the stored bins and range hold nothing worth keeping, so they are
    // overwritten, even if an earlier block of ignored elements had left its empty range there.
    if (h.m_nTotal == 0) {
        std::memset(h.m_nBins, 0, sizeof(h.m_nBins));
        h.m_dMin = lo;
        h.m_dMax = hi;
    } else {
        // The range can only grow once something has been counted. A block with nothing to count
        // brings N64 and -N64, which min and max discard, so the record then stays as it was.
        lo = std::min(lo, h.m_dMin);
        hi = std::max(hi, h.m_dMax);
        if (lo != h.m_dMin || hi != h.m_dMax) {
            // The counts move within the same array, so they are copied out first; otherwise a
            // count already moved could be picked up and moved again.
            uint64_t old[256];
            std::memcpy(old, h.m_nBins, sizeof(old));
            std::memset(h.m_nBins, 0, sizeof(h.m_nBins));
            // Computed from the old limits, which is why m_dMin and m_dMax may not be replaced
            // until the loop is done.
            const double oldW = (h.m_dMax - h.m_dMin) / 256;
            for (int i = 0; i < 256; ++i) {
                if (old[i] == 0) continue;
                // Individual values are gone by now, so a whole bin moves to wherever its centre
                // falls. Going from 0..100 to 0..300, old bin 255 has its centre at 255.5 * 100 /
                // 256 = 99.8, which is bin 85 of the new range. The 8-bit shortcut is off because
                // a centre is not an element value.
                h.m_nBins[hi - lo > 0 ? RefBin(h.m_dMin + (i + 0.5) * oldW, lo, hi, false) : 0] += old[i];
            }
            h.m_dMin = lo;
            h.m_dMax = hi;
        }
    }
    // Runs after the range is settled, since lo and hi here are the merged limits; binning against
    // the block's own range would mix two scales in one array.
    for (int64_t i = 0; i < n; ++i) {
        const double v = RefValue(p, type, i);
        if (v == ignore) continue;
        ++h.m_nBins[RefBin(v, lo, hi, eight)];
        ++h.m_nTotal;
    }
}

// ---------------------------------------------------------------------------
// Random blocks of every handled type, with some elements equal to the ignore value.

constexpr int kHandled[] = {1, 2, 3, 4, 5, 6, 9, 10, 11, 12, 13, 14, 15, 16, 19, 20, 21};

// One test raster, stored row after row without padding, with the ignore value it was seeded with.
// The byte count is width * height * element size.
struct Block {
    int type;
    int width, height;
    double ignore;
    std::vector<uint8_t> bytes;
};

template <class T>
void PutPart(uint8_t* p, T v) { std::memcpy(p, &v, sizeof(T)); }

// Builds a block that depends only on its arguments, so a failing case can be repeated from its
// seed. About one element in 16 is set to the ignore value on purpose; random elements may hit it
// by chance as well, which the reference loops handle in the same way.
Block MakeBlock(int type, int width, int height, uint32_t seed)
{
    Block b{type, width, height, 0, {}};
    const int64_t n = static_cast<int64_t>(width) * height;
    b.bytes.resize(static_cast<size_t>(n * Xfn::GetDataSize(type)));
    std::mt19937_64 rng(seed);
    const bool complex = type >= 11 && type <= 20;
    const int part = complex ? type - 10 : (type == 21 ? 1 : type);
    const int ps = Xfn::GetDataSize(part);
    // Reals stay within -1e4..3e4 so that both signs occur and their squares are far from overflow
    // even when summed over a whole block.
    std::uniform_real_distribution<double> real(-1e4, 3e4);
    auto putRandom = [&](uint8_t* q) {
        const uint64_t r = rng();
        switch (part) {
        case 1: PutPart<uint8_t>(q, static_cast<uint8_t>(r)); break;
        case 2: PutPart<int8_t>(q, static_cast<int8_t>(r)); break;
        case 3: PutPart<uint16_t>(q, static_cast<uint16_t>(r)); break;
        case 4: PutPart<int16_t>(q, static_cast<int16_t>(r)); break;
        case 5: PutPart<uint32_t>(q, static_cast<uint32_t>(r)); break;
        case 6: PutPart<int32_t>(q, static_cast<int32_t>(r)); break;
        case 9: PutPart<float>(q, static_cast<float>(real(rng))); break;
        case 10: PutPart<double>(q, real(rng)); break;
        }
    };
    // Stores a chosen number in the part's own type. The ignore values used here convert exactly:
    // -2500.25 has a short binary fraction, so the float read back equals the double it is
    // compared with.
    auto putValue = [&](uint8_t* q, double v) {
        switch (part) {
        case 1: PutPart<uint8_t>(q, static_cast<uint8_t>(v)); break;
        case 2: PutPart<int8_t>(q, static_cast<int8_t>(v)); break;
        case 3: PutPart<uint16_t>(q, static_cast<uint16_t>(v)); break;
        case 4: PutPart<int16_t>(q, static_cast<int16_t>(v)); break;
        case 5: PutPart<uint32_t>(q, static_cast<uint32_t>(v)); break;
        case 6: PutPart<int32_t>(q, static_cast<int32_t>(v)); break;
        case 9: PutPart<float>(q, static_cast<float>(v)); break;
        case 10: PutPart<double>(q, v); break;
        }
    };
    // The ignore value: a real element value, or the magnitude 5 of (3, 4).
    b.ignore = complex ? 5 : (part == 9 || part == 10 ? -2500.25 : (part == 2 || part == 4 || part == 6 ? -7 : 7));
    for (int64_t i = 0; i < n; ++i) {
        uint8_t* q = b.bytes.data() + i * Xfn::GetDataSize(type);
        const bool ignored = rng() % 16 == 0;
        if (complex) {
            if (ignored) {
                putValue(q, 3);
                // The sign of the imaginary part varies for signed parts because (3, -4) has
                // magnitude 5 too and has to be skipped as well. Unsigned parts keep 4, as -4
                // would wrap to a large number and the element would no longer be an ignored one.
                putValue(q + ps, (rng() & 1) && part != 1 && part != 3 && part != 5 ? -4 : 4);
            } else {
                putRandom(q);
                putRandom(q + ps);
            }
        } else if (ignored) {
            putValue(q, b.ignore);
        } else {
            putRandom(q);
        }
    }
    return b;
}

// ---------------------------------------------------------------------------
// numpy as a second reference (test-only peer).

const char* NumpyPython()
{
    // Held in a function-local static, so the shell probe runs once per process and later calls
    // reuse its answer. A candidate counts only if it can import numpy; the result is null when
    // none can, and callers must test for that before building a command.
    static const char* python = [] {
        for (const char* p : {"/usr/bin/python3", "python3"}) {
            const std::string cmd = std::string(p) + " -c \"import numpy\" >/dev/null 2>&1";
            if (std::system(cmd.c_str()) == 0) return p;
        }
        return static_cast<const char*>(nullptr);
    }();
    return python;
}

// Takes the data file, type code and ignore value as arguments and prints two lines: count,
// minimum, maximum, mean and sample deviation, then 256 bin counts. The 8-bit codes use truncation
// and clipping, the others equal-width bins from minimum to maximum, which mirrors the two
// branches of RefBin. repr keeps enough digits for the doubles to be compared exactly.
constexpr const char* kNumpyScript = R"PY(
import sys
import numpy as np
path, code, ignore = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
parts = {1: np.uint8, 2: np.int8, 3: np.uint16, 4: np.int16, 5: np.uint32, 6: np.int32, 9: np.float32,
         10: np.float64, 21: np.uint8}
raw = np.fromfile(path, dtype=np.uint8)
if 11 <= code <= 20:
    p = np.frombuffer(raw.tobytes(), dtype=parts[code - 10]).astype(np.float64).reshape(-1, 2)
    v = np.sqrt(p[:, 0] * p[:, 0] + p[:, 1] * p[:, 1])
else:
    v = np.frombuffer(raw.tobytes(), dtype=parts[code]).astype(np.float64)
v = v[v != ignore]
mn, mx = v.min(), v.max()
if code in (1, 21, 11):
    bins = np.bincount(np.clip(np.trunc(v), 0, 255).astype(np.int64), minlength=256)
elif code in (2, 12):
    bins = np.bincount(np.clip(np.trunc(v) + 128, 0, 255).astype(np.int64), minlength=256)
else:
    bins, _ = np.histogram(v, bins=256, range=(mn, mx))
print(len(v), repr(float(mn)), repr(float(mx)), repr(float(v.mean())), repr(float(v.std(ddof=1))))
print(" ".join(str(int(b)) for b in bins))
)PY";

struct NumpyResult {
    uint64_t n = 0;
    double mn = 0, mx = 0, mean = 0, sd = 0;
    std::vector<uint64_t> bins;
};

// Passes the block to numpy through temporary files and parses what the script prints. Needs
// NumpyPython() to be non-null. Returns false if the command fails or if a number is missing from
// its output, and out may then be partly filled.
bool RunNumpy(const Block& b, NumpyResult& out)
{
    const std::string stem = QovTest::UniquePath("rg_np_").string() + "_" + std::to_string(b.type);
    const std::string data = stem + ".bin", script = stem + ".py", result = stem + ".txt";
    {
        // The inner scope closes both streams before the command starts; without that, the tail of
        // the data or script could still sit in a buffer when Python reads the files.
        std::ofstream f(data, std::ios::binary);
        f.write(reinterpret_cast<const char*>(b.bytes.data()), static_cast<std::streamsize>(b.bytes.size()));
        std::ofstream s(script);
        s << kNumpyScript;
    }
    std::ostringstream ignore;
    // The classic locale keeps a decimal point and no digit grouping whatever the global locale
    // is, and 17 significant digits let a double survive the trip through text unchanged.
    ignore.imbue(std::locale::classic());
    ignore.precision(17);
    ignore << b.ignore;
    const std::string cmd = std::string(NumpyPython()) + " " + script + " " + data + " " + std::to_string(b.type) +
                            " " + ignore.str() + " >" + result;
    const int rc = std::system(cmd.c_str());
    std::ostringstream text;
    text << std::ifstream(result).rdbuf();
    // The files are removed before the exit code is looked at, so a failed run leaves nothing
    // behind either; the output has already been read into memory.
    std::remove(data.c_str());
    std::remove(script.c_str());
    std::remove(result.c_str());
    if (rc != 0) return false;
    std::istringstream in(text.str());
    in.imbue(std::locale::classic());
    in >> out.n >> out.mn >> out.mx >> out.mean >> out.sd;
    out.bins.resize(256);
    for (uint64_t& v : out.bins) in >> v;
    return static_cast<bool>(in);
}

// The tolerance is relative for large figures and absolute below 1: with rel = 1e-9, a wanted 5e8
// may be off by 0.5, while a wanted 0 may be off by 1e-9 instead of having to match exactly.
void ExpectClose(double got, double want, double rel, const char* what)
{
    EXPECT_NEAR(got, want, rel * std::max(1.0, std::fabs(want))) << what;
}

}  // namespace

// ---------------------------------------------------------------------------

TEST(XDataStatistics, RandomBlocksEqualIndependentLoopAndNumpy)
{
    const bool haveNumpy = NumpyPython() != nullptr;
    if (!haveNumpy) std::fprintf(stderr, "numpy not found: checking against the plain loop only\n");
    for (int type : kHandled) {
        SCOPED_TRACE(Xfn::GetDataTypeName(type));
        // 301 by 257 gives 77357 elements, and the seed differs from type to type. Both sides are
        // odd numbers, so neither a row nor the block is a whole multiple of an even batch size.
        const Block b = MakeBlock(type, 301, 257, 42 + type);
        const int64_t n = static_cast<int64_t>(b.width) * b.height;

        XDataStatistics st;
        // A zero count is what makes the accumulator start afresh; the other fields need no
        // clearing here.
        st.m_nCount = 0;
        Xfn::AccumulateStatistics(st, b.bytes.data(), type, b.width, b.height, b.ignore);
        XDataHistogram h;
        h.m_nTotal = 0;
        Xfn::AccumulateHistogram(h, b.bytes.data(), type, b.width, b.height, b.ignore);
        double mn, mx, mean, sd;
        st.GetMeanStdDev(mn, mx, mean, sd);

        RefStats ref;
        for (int64_t i = 0; i < n; ++i) {
            const double v = RefValue(b.bytes.data(), type, i);
            if (v != b.ignore) ref.Add(v);
        }
        XDataHistogram rh;
        rh.m_nTotal = 0;
        RefHistogram(rh, b.bytes.data(), type, n, b.ignore, N64, N64);
        const double refMean = ref.sum / ref.n;
        // Sample deviation from the two sums, dividing by n - 1 as numpy does with ddof=1. The
        // subtraction cancels leading digits, which is why the deviation gets 1e-9 where the mean
        // gets 1e-12.
        const double refSd = std::sqrt((ref.sq - refMean * refMean * ref.n) / (ref.n - 1));

        // Guards the comparison itself: with nothing counted the mean would divide by zero, and
        // with nothing ignored the ignore path would go untested.
        ASSERT_GT(ref.n, 0u);
        ASSERT_LT(ref.n, static_cast<uint64_t>(n));  // some elements were ignored
        EXPECT_EQ(st.m_nCount, ref.n);
        EXPECT_EQ(mn, ref.mn);
        EXPECT_EQ(mx, ref.mx);
        ExpectClose(mean, refMean, 1e-12, "mean");
        ExpectClose(sd, refSd, 1e-9, "deviation");
        ExpectClose(st.m_dSum, ref.sum, 1e-12, "sum");
        ExpectClose(st.m_dSumSq, ref.sq, 1e-12, "sum of squares");
        EXPECT_EQ(h.m_nTotal, ref.n);
        EXPECT_EQ(h.m_dMin, rh.m_dMin);
        EXPECT_EQ(h.m_dMax, rh.m_dMax);
        EXPECT_EQ(0, std::memcmp(h.m_nBins, rh.m_nBins, sizeof(h.m_nBins))) << "bins differ from the plain loop";

        // A machine without numpy still runs the plain-loop checks for each type, so a missing
        // interpreter does not fail the test.
        if (!haveNumpy) continue;
        NumpyResult np;
        ASSERT_TRUE(RunNumpy(b, np));
        EXPECT_EQ(st.m_nCount, np.n);
        EXPECT_EQ(mn, np.mn);
        EXPECT_EQ(mx, np.mx);
        ExpectClose(mean, np.mean, 1e-12, "numpy mean");
        ExpectClose(sd, np.sd, 1e-9, "numpy deviation");
        for (int k = 0; k < 256; ++k) EXPECT_EQ(h.m_nBins[k], np.bins[k]) << "numpy bin " << k;
    }
}

// Large 8- and 16-bit blocks are binned value by value; the bins must be those
// of the element-by-element rule, with the range taken from the data, given,
// or widened from an earlier block.
TEST(XDataStatistics, LargeBlocksBinnedByValue)
{
    for (int type : {UINT16, SINT16, UINT08, SINT08}) {
        SCOPED_TRACE(Xfn::GetDataTypeName(type));
        const Block big = MakeBlock(type, 1024, 300, 5 + type);
        const Block small = MakeBlock(type, 50, 20, 6 + type);
        const int64_t nBig = 1024 * 300, nSmall = 50 * 20;
        struct Range { double lo, hi; };
        // The three ranges take different routes: none given, a fixed one that leaves many 16-bit
        // values outside and so in the end bins, and an equal pair that has to be replaced by the
        // range of the data.
        for (const Range r : {Range{N64, N64}, Range{-100, 900}, Range{5, 5}}) {
            SCOPED_TRACE(testing::Message() << r.lo << " " << r.hi);
            XDataHistogram h, ref;
            // The small block goes first on purpose. Its 1000 values rarely reach the extremes of
            // a 16-bit type, so the 307200 values that follow usually widen the range and force
            // the earlier counts to move.
            Xfn::AccumulateHistogram(h, small.bytes.data(), type, 50, 20, small.ignore, r.lo, r.hi);
            Xfn::AccumulateHistogram(h, big.bytes.data(), type, 1024, 300, big.ignore, r.lo, r.hi);
            RefHistogram(ref, small.bytes.data(), type, nSmall, small.ignore, r.lo, r.hi);
            RefHistogram(ref, big.bytes.data(), type, nBig, big.ignore, r.lo, r.hi);
            EXPECT_EQ(h.m_nTotal, ref.m_nTotal);
            EXPECT_EQ(h.m_dMin, ref.m_dMin);
            EXPECT_EQ(h.m_dMax, ref.m_dMax);
            EXPECT_EQ(0, std::memcmp(h.m_nBins, ref.m_nBins, sizeof(h.m_nBins)));
        }
    }
}

// Large 16-bit blocks whose values spread wide or narrow, with values repeated
// far more often than a small counter holds: the bins of the element rule.
TEST(XDataStatistics, LargeBlocksWithRepeatedValuesBinnedByValue)
{
    constexpr int kWidth = 1024, kHeight = 300;
    struct Case { int type; int spread; int repeated; double ignore; };
    // The cases place the repeated value in different relations to the ignore value: unrelated,
    // right next to it (40 and 41), with nothing ignored (N64), and equal to it, where more than
    // half of the block drops out.
    for (const Case c : {Case{UINT16, 65536, 777, 0}, Case{UINT16, 3000, 40, 41}, Case{SINT16, 65536, -5, 7},
                         Case{SINT16, 2000, 999, N64}, Case{UINT16, 65536, 777, 777}}) {
        SCOPED_TRACE(testing::Message() << Xfn::GetDataTypeName(c.type) << " spread " << c.spread);
        std::vector<uint8_t> bytes(static_cast<size_t>(kWidth) * kHeight * 2);
        std::mt19937_64 rng(c.spread + c.repeated);
        // Centres signed data on zero: a spread of 65536 starts at -32768 and ends at 32767, the
        // full int16_t range.
        const int lowest = c.type == SINT16 ? -c.spread / 2 : 0;
        for (size_t i = 0; i < bytes.size() / 2; ++i) {
            // More than half of the elements hold the repeated value.
            const uint64_t r = rng();
            // Nine of 16 remainders pick the repeated value, about 172800 of 307200 elements,
            // which is beyond the 65535 a 16-bit counter can hold. The spread value comes from the
            // bits above the low eight, so it does not depend on that choice.
            const int v = r % 16 < 9 ? c.repeated : lowest + static_cast<int>((r >> 8) % c.spread);
            const uint16_t bits = static_cast<uint16_t>(v);
            std::memcpy(&bytes[i * 2], &bits, 2);
        }
        XDataHistogram h, ref;
        Xfn::AccumulateHistogram(h, bytes.data(), c.type, kWidth, kHeight, c.ignore);
        RefHistogram(ref, bytes.data(), c.type, int64_t(kWidth) * kHeight, c.ignore, N64, N64);
        EXPECT_EQ(h.m_nTotal, ref.m_nTotal);
        EXPECT_EQ(h.m_dMin, ref.m_dMin);
        EXPECT_EQ(h.m_dMax, ref.m_dMax);
        EXPECT_EQ(0, std::memcmp(h.m_nBins, ref.m_nBins, sizeof(h.m_nBins)));
    }
}

// Large 16-bit blocks over wide ranges are binned by high byte; every spread,
// range, ignore value and window below must give the bins of the element
// rule, also where a high byte's values meet two or three bins (spreads from
// 32768 up), where a given range is too narrow for the tables, and where rows
// are counted one by one (a window narrower than the block).
TEST(XDataStatistics, WideSixteenBitBlocksBinnedByHighByte)
{
    constexpr int kWidth = 1030, kHeight = 300;
    struct Case {
        int type, spread;
        double ignore, lo, hi;
        int c0, c1;  // columns of the window (-1: whole rows)
    };
    // With spread 32768 the bin width is 32767 / 256, just under 128, so the 256 values sharing a
    // high byte cover slightly more than two bins and can touch three. The ignore value 70000 lies
    // outside UINT16 and so can match no element, and the range 100..900 has bins about 3 wide.
    const Case cases[] = {
        {UINT16, 65536, N64, N64, N64, -1, -1},     {UINT16, 65536, 0, N64, N64, -1, -1},
        {UINT16, 32768, N64, N64, N64, -1, -1},     {UINT16, 40000, 12345, N64, N64, -1, -1},
        {UINT16, 50000, 70000, N64, N64, -1, -1},   {UINT16, 65536, 5, -20000, 90000, -1, -1},
        {UINT16, 65536, N64, 1000, 60000, -1, -1},  {UINT16, 65536, N64, 100, 900, -1, -1},
        {UINT16, 65536, 99, N64, N64, 3, 1000},     {SINT16, 65536, N64, N64, N64, -1, -1},
        {SINT16, 65536, -1, N64, N64, -1, -1},      {SINT16, 36000, 0, N64, N64, 1, 1028},
        {SINT16, 65536, N64, -30000, 30000, -1, -1}, {SINT16, 65536, 7, -40000, 40000, 0, 899},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << Xfn::GetDataTypeName(c.type) << " spread " << c.spread << " ignore "
                                        << c.ignore << " range " << c.lo << " " << c.hi << " columns " << c.c0
                                        << ".." << c.c1);
        // One byte off alignment, so misaligned runs are staged too.
        std::vector<uint8_t> bytes(static_cast<size_t>(kWidth) * kHeight * 2 + 1);
        uint8_t* block = bytes.data() + 1;
        std::mt19937_64 rng(c.spread + c.type);
        const int lowest = c.type == SINT16 ? -c.spread / 2 : 0;
        const int64_t n = int64_t(kWidth) * kHeight;
        for (int64_t i = 0; i < n; ++i) {
            const uint64_t r = rng();
            // Every tenth element holds the ignore value (where it is one).
            const bool ign = r % 10 == 0 && c.ignore > -65536 && c.ignore < 65536;
            // The cast of the ignore value happens only when ign is set, which keeps N64 and 70000
            // from being written as some unrelated 16-bit value.
            const int v = ign ? static_cast<int>(c.ignore) : lowest + static_cast<int>((r >> 8) % c.spread);
            const uint16_t bits = static_cast<uint16_t>(v);
            std::memcpy(block + i * 2, &bits, 2);
        }
        XDataHistogram h, ref;
        if (c.c0 < 0) {
            Xfn::AccumulateHistogram(h, block, c.type, kWidth, kHeight, c.ignore, c.lo, c.hi);
            RefHistogram(ref, block, c.type, n, c.ignore, c.lo, c.hi);
        } else {
            // A column window goes straight to the kernel, which is templated on the element type
            // and so needs the type code turned into a C++ type here. Row and column bounds are
            // inclusive, hence kHeight - 1.
            if (c.type == UINT16)
                Xfn::HistogramKernel<uint16_t>(h, block, kWidth, kHeight, 0, kHeight - 1, c.c0, c.c1, c.ignore, c.lo,
                                               c.hi);
            else
                Xfn::HistogramKernel<int16_t>(h, block, kWidth, kHeight, 0, kHeight - 1, c.c0, c.c1, c.ignore, c.lo,
                                              c.hi);
            // The window's elements, row by row, as one block for the reference.
            std::vector<uint8_t> window;
            // Packs the window without gaps. The end iterator is one past c1 because the window
            // includes that column: columns 3..1000 give 998 elements per row.
            for (int r = 0; r < kHeight; ++r)
                window.insert(window.end(), block + (int64_t(r) * kWidth + c.c0) * 2,
                              block + (int64_t(r) * kWidth + c.c1 + 1) * 2);
            RefHistogram(ref, window.data(), c.type, static_cast<int64_t>(window.size() / 2), c.ignore, c.lo, c.hi);
        }
        EXPECT_EQ(h.m_nTotal, ref.m_nTotal);
        EXPECT_EQ(h.m_dMin, ref.m_dMin);
        EXPECT_EQ(h.m_dMax, ref.m_dMax);
        EXPECT_EQ(0, std::memcmp(h.m_nBins, ref.m_nBins, sizeof(h.m_nBins)));
        // The block once more: its counts add to the first's.
        XDataHistogram twice = h, refTwice = ref;
        // The range is the same the second time, so no counts move and the total simply doubles.
        // This catches a fast path that overwrites bins instead of adding to them.
        if (c.c0 < 0) {
            Xfn::AccumulateHistogram(twice, block, c.type, kWidth, kHeight, c.ignore, c.lo, c.hi);
            RefHistogram(refTwice, block, c.type, n, c.ignore, c.lo, c.hi);
            EXPECT_EQ(twice.m_nTotal, refTwice.m_nTotal);
            EXPECT_EQ(0, std::memcmp(twice.m_nBins, refTwice.m_nBins, sizeof(twice.m_nBins)));
        }
    }
    // Every element ignored: the record of the element rule (no range, nothing counted).
    std::vector<uint8_t> same(static_cast<size_t>(kWidth) * kHeight * 2, 0);
    XDataHistogram h, ref;
    Xfn::AccumulateHistogram(h, same.data(), UINT16, kWidth, kHeight, 0);
    RefHistogram(ref, same.data(), UINT16, int64_t(kWidth) * kHeight, 0, N64, N64);
    // The bins are left out of this check; what matters is that the count stays 0 and that the
    // stored range is the reversed N64 pair produced by the reference.
    EXPECT_EQ(h.m_nTotal, 0u);
    EXPECT_EQ(h.m_dMin, ref.m_dMin);
    EXPECT_EQ(h.m_dMax, ref.m_dMax);
}

TEST(XDataStatistics, GridStatisticsEqualRowByRowReference)
{
    for (int type : kHandled) {
        SCOPED_TRACE(Xfn::GetDataTypeName(type));
        Block b = MakeBlock(type, 123, 77, 7 + type);
        XGrid g(b.bytes.data(), b.height, b.width, type, false);
        // Inclusive bounds strictly inside the 77 by 123 grid, giving 68 rows of 107 columns, so a
        // mix-up of rows and columns or an off-by-one shows in the count.
        const int r0 = 3, r1 = 70, c0 = 5, c1 = 111;
        uint64_t n;
        double mn, mx, mean, sd;
        uint64_t hist[256];
        ASSERT_TRUE(XGrid::CalcStatistics(mn, mx, &g, n, mean, sd, hist, r0, r1, c0, c1, b.ignore));

        // Row by row, as the grid feeds its accumulators.
        RefStats ref;
        XDataHistogram rh;
        rh.m_nTotal = 0;
        const int size = Xfn::GetDataSize(type);
        for (int r = r0; r <= r1; ++r) {
            const uint8_t* row = b.bytes.data() + (static_cast<int64_t>(r) * b.width + c0) * size;
            for (int c = 0; c <= c1 - c0; ++c) {
                const double v = RefValue(row, type, c);
                if (v != b.ignore) ref.Add(v);
            }
            // The reference has to be fed row by row too. Whenever a row widens the range, the
            // earlier counts move by bin centre, so one pass over the whole window could give
            // different bins for the same values.
            RefHistogram(rh, row, type, c1 - c0 + 1, b.ignore, N64, N64);
        }
        EXPECT_EQ(n, ref.n);
        EXPECT_EQ(mn, ref.mn);
        EXPECT_EQ(mx, ref.mx);
        ExpectClose(mean, ref.sum / ref.n, 1e-12, "mean");
        // sum * sum / n is the same quantity as mean * mean * n, so this is the n - 1 deviation of
        // the first test in another form.
        ExpectClose(sd, std::sqrt((ref.sq - ref.sum * ref.sum / ref.n) / (ref.n - 1)), 1e-9, "deviation");
        EXPECT_EQ(0, std::memcmp(hist, rh.m_nBins, sizeof(hist)));
    }
}

// Rows of reals are read in place unless the grid's row copy would rewrite
// them (NaNs, infinities, values beyond the codec's limits): either way the
// figures are those of the row copies, bit for bit.
TEST(XDataStatistics, GridStatisticsOfRealsEqualThoseOfRowCopies)
{
    // Compares representations instead of values, because the figures can be NaN here and a NaN is
    // not equal to itself under ==. It also tells 0 from -0.
    const auto sameBits = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    // One value beyond the limits (finite figures that the copy changes), then also -inf and a NaN.
    for (int type : {REAL32, REAL64}) {
        for (int nOdd : {1, 3}) {
            SCOPED_TRACE(testing::Message() << Xfn::GetDataTypeName(type) << " odd rows " << nOdd);
            Block b = MakeBlock(type, 64, 40, 17 + type);
            const int size = Xfn::GetDataSize(type);
            const double far = type == REAL32 ? 3.4028234663852886e38 : 1.79e308;
            const double odd[] = {far, -std::numeric_limits<double>::infinity(), std::nan("")};
            // Each odd value gets its own row, and columns 10 to 12 lie inside the window, so with
            // three of them 27 of the 30 rows in the window hold none and both ways of reading a
            // row occur in one call.
            const int rows[] = {3, 9, 20};
            for (int k = 0; k < nOdd; ++k) {
                uint8_t* cell = b.bytes.data() + (static_cast<int64_t>(rows[k]) * b.width + 10 + k) * size;
                if (type == REAL32) {
                    const float f = static_cast<float>(odd[k]);
                    std::memcpy(cell, &f, 4);
                } else {
                    std::memcpy(cell, &odd[k], 8);
                }
            }
            XGrid g(b.bytes.data(), b.height, b.width, type, false);
            const int r0 = 1, r1 = 30, c0 = 2, c1 = 60;
            uint64_t n, hist[256];
            double mn, mx, mean, sd;
            ASSERT_TRUE(XGrid::CalcStatistics(mn, mx, &g, n, mean, sd, hist, r0, r1, c0, c1, b.ignore));

            XDataStatistics st;
            XDataHistogram h;
            // Rows are added in ascending order into one pair of records. Floating-point sums
            // depend on the order of addition, so another order could break the bit-for-bit
            // comparison.
            for (int r = r0; r <= r1; ++r) {
                XGrid row;
                ASSERT_TRUE(g.GetSubset(&row, r, r, c0, c1));
                Xfn::AccumulateStatistics(st, row.GetData(), type, c1 - c0 + 1, 1, b.ignore);
                Xfn::AccumulateHistogram(h, row.GetData(), type, c1 - c0 + 1, 1, b.ignore);
            }
            double rmn, rmx, rmean, rsd;
            st.GetMeanStdDev(rmn, rmx, rmean, rsd);
            // Holds for the single large finite value only; with an infinity and a NaN among the
            // elements no such promise can be made about the mean.
            if (nOdd == 1) EXPECT_TRUE(std::isfinite(mean));
            EXPECT_EQ(n, st.m_nCount);
            EXPECT_TRUE(sameBits(mn, rmn)) << mn << " " << rmn;
            EXPECT_TRUE(sameBits(mx, rmx)) << mx << " " << rmx;
            EXPECT_TRUE(sameBits(mean, rmean)) << mean << " " << rmean;
            EXPECT_TRUE(sameBits(sd, rsd)) << sd << " " << rsd;
            EXPECT_EQ(0, std::memcmp(hist, h.m_nBins, sizeof(hist)));
        }
    }
}

TEST(XDataStatistics, WindowsMisalignedBlocksAndRowForms)
{
    for (int type : kHandled) {
        SCOPED_TRACE(Xfn::GetDataTypeName(type));
        const Block b = MakeBlock(type, 40, 30, 99 + type);
        const int size = Xfn::GetDataSize(type);
        // The same block one byte off its alignment.
        std::vector<uint8_t> shifted(b.bytes.size() + 1);
        std::memcpy(shifted.data() + 1, b.bytes.data(), b.bytes.size());
        XDataStatistics a, c;
        Xfn::AccumulateStatistics(a, b.bytes.data(), type, 40, 30, b.ignore);
        Xfn::AccumulateStatistics(c, shifted.data() + 1, type, 40, 30, b.ignore);
        // Count and extremes do not depend on the order of work and are compared exactly; the sum
        // gets a tolerance because a different grouping of additions may round differently.
        EXPECT_EQ(a.m_nCount, c.m_nCount);
        EXPECT_EQ(a.m_dMin, c.m_dMin);
        EXPECT_EQ(a.m_dMax, c.m_dMax);
        ExpectClose(c.m_dSum, a.m_dSum, 1e-12, "sum");
        XDataHistogram ha, hc;
        Xfn::AccumulateHistogram(ha, b.bytes.data(), type, 40, 30, b.ignore);
        Xfn::AccumulateHistogram(hc, shifted.data() + 1, type, 40, 30, b.ignore);
        EXPECT_EQ(0, std::memcmp(ha.m_nBins, hc.m_nBins, sizeof(ha.m_nBins)));

        XDataStatistics s;
        Xfn::StatisticsKernel<uint8_t>(s, nullptr, nullptr, 1, 1, 0, 0, 0, 0, 0);  // null block: untouched
        EXPECT_EQ(s.m_nCount, 0u);
        // Row form over columns beyond both ends equals the whole row.
        XDataStatistics rowAll, rowWide;
        // The pointer is to the start of row 5, and the null second stream asks for single-stream
        // figures. The column bounds are clipped to 0..39, so -100..1000 reads nothing outside the
        // row.
        Xfn::AccumulateRowStatistics(rowAll, b.bytes.data() + 5 * 40 * size, nullptr, type, 40, 0, 39, b.ignore);
        Xfn::AccumulateRowStatistics(rowWide, b.bytes.data() + 5 * 40 * size, nullptr, type, 40, -100, 1000,
                                     b.ignore);
        EXPECT_EQ(rowAll.m_nCount, rowWide.m_nCount);
        EXPECT_EQ(rowAll.m_dSum, rowWide.m_dSum);
        XDataStatistics inverted;
        Xfn::AccumulateRowStatistics(inverted, b.bytes.data(), nullptr, type, 40, 5, 3, b.ignore);
        // An inverted window on a fresh record counts nothing, and the extremes keep the starting
        // pair N64 and -N64.
        EXPECT_EQ(inverted.m_nCount, 0u);
        EXPECT_EQ(inverted.m_dMin, N64);
        EXPECT_EQ(inverted.m_dMax, -N64);
    }
    // A kernel window beyond every side of the block is the block; an inverted one adds nothing.
    const Block b = MakeBlock(UINT16, 20, 10, 5);
    XDataStatistics whole, wide, empty;
    Xfn::AccumulateStatistics(whole, b.bytes.data(), UINT16, 20, 10, b.ignore);
    // Rows and columns are both clipped, so the same -5..1000 works for 10 rows and for 20
    // columns. The sums may be compared exactly because after clipping both calls cover the same
    // block.
    Xfn::StatisticsKernel<uint16_t>(wide, b.bytes.data(), nullptr, 20, 10, -5, 1000, -5, 1000, b.ignore);
    Xfn::StatisticsKernel<uint16_t>(empty, b.bytes.data(), nullptr, 20, 10, 0, 9, 5, 3, b.ignore);
    EXPECT_EQ(whole.m_nCount, wide.m_nCount);
    EXPECT_EQ(whole.m_dSum, wide.m_dSum);
    EXPECT_EQ(whole.m_dMin, wide.m_dMin);
    EXPECT_EQ(empty.m_nCount, 0u);
    XDataHistogram hw, hk;
    Xfn::AccumulateHistogram(hw, b.bytes.data(), UINT16, 20, 10, b.ignore);
    Xfn::HistogramKernel<uint16_t>(hk, b.bytes.data(), 20, 10, -5, 1000, -5, 1000, b.ignore, N64, N64);
    EXPECT_EQ(0, std::memcmp(hw.m_nBins, hk.m_nBins, sizeof(hw.m_nBins)));
}

TEST(XDataStatistics, UnhandledCodesAndNullBlocksLeaveRecordsUntouched)
{
    const uint8_t data[64] = {1, 2, 3};
    // Codes absent from kHandled, including 0, a negative one and one well beyond the list, so the
    // dispatch has to reject them without reading the block or touching the record.
    for (int type : {7, 8, 17, 18, 22, 24, 33, 0, 40, -1}) {
        SCOPED_TRACE(type);
        XDataStatistics s;
        // Filling the record with a fixed byte pattern makes a stray write visible in the memcmp,
        // including a well-meant reset of the fields to their starting values. The cast to void*
        // states that the raw overwrite of an object is intended.
        std::memset(static_cast<void*>(&s), 0x5A, sizeof(s));  // not even initialised
        XDataStatistics before = s;
        Xfn::AccumulateStatistics(s, data, type, 2, 2, 0);
        Xfn::AccumulateRowStatistics(s, data, data, type, 4, 0, 3, 0);
        EXPECT_EQ(0, std::memcmp(&s, &before, sizeof(s)));
        XDataHistogram h;
        std::memset(static_cast<void*>(&h), 0x5A, sizeof(h));
        XDataHistogram hb = h;
        Xfn::AccumulateHistogram(h, data, type, 2, 2, 0);
        Xfn::AccumulateRowHistogram(h, data, type, 4, 0, 3, 0);
        EXPECT_EQ(0, std::memcmp(&h, &hb, sizeof(h)));
    }
    XDataStatistics s;
    std::memset(static_cast<void*>(&s), 0x5A, sizeof(s));
    XDataStatistics before = s;
    // Here the type is a handled one, so it is the null block alone that must stop the call before
    // the record changes.
    Xfn::AccumulateStatistics(s, nullptr, UINT08, 2, 2, 0);
    EXPECT_EQ(0, std::memcmp(&s, &before, sizeof(s)));
}

TEST(XDataStatistics, IgnoreValues)
{
    // A block of ignore values only: count stays 0, fields set to their start.
    const uint8_t sevens[6] = {7, 7, 7, 7, 7, 7};
    XDataStatistics s;
    s.m_nCount = 0;
    // A stale sum beside a zero count: the accumulator has to reset it, even though the block then
    // contributes nothing.
    s.m_dSum = 99;
    Xfn::AccumulateStatistics(s, sevens, UINT08, 3, 2, 7);
    EXPECT_EQ(s.m_nCount, 0u);
    EXPECT_EQ(s.m_dMin, N64);
    EXPECT_EQ(s.m_dMax, -N64);
    EXPECT_EQ(s.m_dSum, 0);
    double mn, mx, mean, sd;
    s.GetMeanStdDev(mn, mx, mean, sd);
    // With nothing counted there is no mean, and N64 is reported instead of the result of a
    // division by zero.
    EXPECT_EQ(mean, N64);
    EXPECT_EQ(sd, N64);

    // REAL32: the double 3.4e+38 is not the float nearest to it.
    const float f[3] = {3.4e38f, 1, 2};
    XDataStatistics r;
    Xfn::AccumulateStatistics(r, f, REAL32, 3, 1, 3.4e38);
    // Elements are widened to double before they meet the ignore value, so the float 3.4e38f
    // differs from the double 3.4e38 and is counted. Passing the float's own value, as below,
    // skips it and leaves 2.
    EXPECT_EQ(r.m_nCount, 3u);
    XDataStatistics r2;
    Xfn::AccumulateStatistics(r2, f, REAL32, 3, 1, static_cast<double>(3.4e38f));
    EXPECT_EQ(r2.m_nCount, 2u);

    // Complex data compares the magnitude: (3, 4) is skipped with ignore 5.
    const int16_t c[4] = {3, 4, 6, 8};
    XDataStatistics cs;
    Xfn::AccumulateStatistics(cs, c, SINT16C, 2, 1, 5);
    EXPECT_EQ(cs.m_nCount, 1u);
    EXPECT_EQ(cs.m_dMin, 10);

    // An ignore value in the second stream removes the pair.
    const int32_t a[3] = {1, 2, 3};
    const int32_t b[3] = {10, -1, 30};
    XDataStatistics p;
    Xfn::AccumulateRowStatistics(p, a, b, SINT32, 3, 0, 2, -1);
    // The pairs left are (1, 10) and (3, 30), so the sums are 4 and 40 and the sum of products is
    // 1 * 10 + 3 * 30 = 100.
    EXPECT_EQ(p.m_nCount, 2u);
    EXPECT_EQ(p.m_dSum, 4);
    EXPECT_EQ(p.m_dMax, 3);
    EXPECT_EQ(p.m_dMin2, 10);
    EXPECT_EQ(p.m_dSum2, 40);
    EXPECT_EQ(p.m_dSumProd, 100);
}

TEST(XDataStatistics, NotANumberElements)
{
    const double v[4] = {1, std::numeric_limits<double>::quiet_NaN(), 3, -2};
    XDataStatistics s;
    Xfn::AccumulateStatistics(s, v, REAL64, 4, 1, N64);
    // A NaN is not equal to the ignore value, so it is counted and spoils the sum, yet it loses
    // every comparison and leaves the extremes at -2 and 3.
    EXPECT_EQ(s.m_nCount, 4u);
    EXPECT_EQ(s.m_dMin, -2);
    EXPECT_EQ(s.m_dMax, 3);
    EXPECT_TRUE(std::isnan(s.m_dSum));
    XDataHistogram h;
    Xfn::AccumulateRowHistogram(h, v, REAL64, 4, 0, 3, N64, 0, 1);
    EXPECT_EQ(h.m_nBins[0], 2u);  // the NaN and -2
    // The 1 sits on the range maximum and the 3 lies above it; both end up in the last bin.
    EXPECT_EQ(h.m_nBins[255], 2u);
}

TEST(XDataStatistics, Finalisers)
{
    const int32_t v[4] = {1, 2, 3, 4};
    XDataStatistics s;
    Xfn::AccumulateStatistics(s, v, SINT32, 4, 1, N64);
    double mn, mx, mean, sd;
    s.GetMeanStdDev(mn, mx, mean, sd);
    EXPECT_EQ(mn, 1);
    EXPECT_EQ(mx, 4);
    EXPECT_EQ(mean, 2.5);
    // The squared distances from 2.5 are 2.25, 0.25, 0.25 and 2.25, which add up to 5 and are
    // divided by n - 1 = 3.
    EXPECT_DOUBLE_EQ(sd, std::sqrt(5.0 / 3));

    const int32_t k[3] = {4, 4, 4}, x[3] = {1, 7, 2};
    XDataStatistics c;
    Xfn::AccumulateRowStatistics(c, k, x, SINT32, 3, 0, 2, N64);
    // The first stream is constant, so its deviation is 0 and the correlation would be 0 / 0; the
    // defined answer is 0.
    EXPECT_EQ(c.GetCorrelation(), 0);
    const int32_t o[3] = {1, 3, 5};
    XDataStatistics same;
    Xfn::AccumulateRowStatistics(same, o, o, SINT32, 3, 0, 2, N64);
    // Deviations of 1, 3, 5 from their mean are -2, 0, 2; the squares add up to 8, and 8 / (3 - 1)
    // = 4.
    EXPECT_DOUBLE_EQ(same.GetCovariance(), 4);
    EXPECT_DOUBLE_EQ(same.GetCorrelation(), 1);

    XDataStatistics one;
    Xfn::AccumulateStatistics(one, v, SINT32, 1, 1, N64);
    one.GetMeanStdDev(mn, mx, mean, sd);
    EXPECT_EQ(mean, 1);
    // A single value would divide by n - 1 = 0, so deviation, covariance and correlation are
    // defined as 0. An empty record differs: its covariance is N64.
    EXPECT_EQ(sd, 0);
    EXPECT_EQ(one.GetCovariance(), 0);
    EXPECT_EQ(one.GetCorrelation(), 0);
    XDataStatistics none;
    EXPECT_EQ(none.GetCovariance(), N64);
    EXPECT_EQ(none.GetCorrelation(), 0);

    // Sums whose variance rounds below 0 (cancellation) give deviation 0, not NaN.
    XDataStatistics flat;
    flat.m_nCount = 3;
    flat.m_dSum = 0.3;
    flat.m_dSumSq = 0.0299999;
    flat.GetMeanStdDev(mn, mx, mean, sd);
    // 0.3 * 0.3 / 3 is 0.03, slightly more than the stored 0.0299999, so the difference is about
    // -1e-7 and its square root would be NaN without a clamp.
    EXPECT_EQ(sd, 0);
}

TEST(XDataStatistics, HistogramEdgeCases)
{
    // The block holds raw bytes in little-endian order, and width counts elements rather than
    // bytes. lo and hi are the range the record is expected to store, not one that is passed in.
    struct Case {
        const char* label;
        int type;
        std::vector<uint8_t> block;
        int width;
        std::vector<std::pair<int, uint64_t>> bins;
        double lo, hi;
    };
    // Gives the two's complement byte of a small signed number, so -3 becomes 253, as the byte
    // vector needs unsigned entries.
    auto i8 = [](int v) { return static_cast<uint8_t>(static_cast<int8_t>(v)); };
    // In the last case the bytes decode to 0, 256 and 1. The bins are exactly 1 wide, so 0 and 1
    // get their own bins, while 256 is the maximum and is folded into bin 255.
    const Case kCases[] = {
        {"UINT08 default range", UINT08, {0, 255, 17, 17}, 4, {{0, 1}, {255, 1}, {17, 2}}, 0, 255},
        {"GRAY default range", GRAY, {3}, 1, {{3, 1}}, 0, 255},
        {"SINT08 default range", SINT08, {i8(-128), i8(0), i8(127)}, 3, {{0, 1}, {128, 1}, {255, 1}}, -128, 127},
        {"UINT08C magnitude beyond 255", UINT08C, {200, 200}, 1, {{255, 1}}, 0, 255},
        {"UINT08C magnitude 100.9 truncates", UINT08C, {100, 13}, 1, {{100, 1}}, 0, 255},
        {"SINT08C default range", SINT08C, {i8(-3), i8(4)}, 1, {{133, 1}}, -128, 127},
        {"UINT16 all equal: degenerate", UINT16, {7, 0, 7, 0, 7, 0}, 3, {{0, 3}}, 7, 7},
        {"UINT16 range maximum in bin 255", UINT16, {0, 0, 0, 1, 1, 0}, 3, {{0, 1}, {1, 1}, {255, 1}}, 0, 256},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        XDataHistogram h;
        h.m_nTotal = 0;
        Xfn::AccumulateHistogram(h, c.block.data(), c.type, c.width, 1, N64);
        uint64_t total = 0;
        for (const auto& [bin, n] : c.bins) {
            EXPECT_EQ(h.m_nBins[bin], n) << "bin " << bin;
            total += n;
        }
        // Only the listed bins are looked up, so comparing the total with their sum shows that no
        // further element was counted.
        EXPECT_EQ(h.m_nTotal, total);
        EXPECT_EQ(h.m_dMin, c.lo);
        EXPECT_EQ(h.m_dMax, c.hi);
    }

    // Explicit ranges through the row form.
    const uint8_t u[2] = {200, 5};
    XDataHistogram hu;
    Xfn::AccumulateRowHistogram(hu, u, UINT08, 2, 0, 1, N64, -128, 127);
    // The range given decides the rule, not the sign of the type: unsigned 200 becomes 200 + 128 =
    // 328 and is capped at 255, and 5 becomes 133.
    EXPECT_EQ(hu.m_nBins[255], 1u);
    EXPECT_EQ(hu.m_nBins[133], 1u);
    const double r[3] = {1e12, -3, 0.5};
    XDataHistogram hr;
    Xfn::AccumulateRowHistogram(hr, r, REAL64, 3, 0, 2, N64, 0, 1);
    EXPECT_EQ(hr.m_nBins[255], 1u);
    EXPECT_EQ(hr.m_nBins[0], 1u);
    // 0.5 / (1 / 256) is exactly 128, so a value on a bin's lower edge belongs to that bin.
    EXPECT_EQ(hr.m_nBins[128], 1u);
    EXPECT_EQ(hr.m_dMin, 0);
    EXPECT_EQ(hr.m_dMax, 1);

    // A value just below the range minimum counts in bin 0; the row form
    // counts only its window.
    const double below[3] = {std::nextafter(0.0, -1.0), 99, 0.25};
    XDataHistogram hb;
    Xfn::AccumulateRowHistogram(hb, below, REAL64, 3, 0, 0, N64, 0, 1);
    EXPECT_EQ(hb.m_nBins[0], 1u);
    EXPECT_EQ(hb.m_nTotal, 1u);

    // Two UINT16 blocks: 0..100, then 0..300; the first block's counts move
    // to the bins of their old bin centres.
    std::vector<uint16_t> first(101), second(301);
    for (int i = 0; i <= 100; ++i) first[i] = static_cast<uint16_t>(i);
    for (int i = 0; i <= 300; ++i) second[i] = static_cast<uint16_t>(i);
    second[10] = 12345;  // ignored
    XDataHistogram h2;
    Xfn::AccumulateHistogram(h2, first.data(), UINT16, 101, 1, 12345);
    EXPECT_EQ(h2.m_dMax, 100);
    uint64_t firstBins[256];
    // A snapshot is needed because the next call moves these counts inside the record, and the
    // expected bins are worked out from where they were before.
    std::memcpy(firstBins, h2.m_nBins, sizeof(firstBins));
    Xfn::AccumulateHistogram(h2, second.data(), UINT16, 301, 1, 12345);
    EXPECT_EQ(h2.m_dMin, 0);
    EXPECT_EQ(h2.m_dMax, 300);
    EXPECT_EQ(h2.m_nTotal, 101u + 300u);
    uint64_t expect[256] = {};
    for (int i = 0; i < 256; ++i) {
        if (firstBins[i] == 0) continue;
        const double centre = (i + 0.5) * (100.0 / 256);
        // The old centre is placed by the new bin width of 300 / 256. Dividing the range by three
        // thirds the bin index, so old bin 255 goes to 255.5 / 3 = 85.17, which is bin 85.
        expect[std::min(255, static_cast<int>(centre / (300.0 / 256)))] += firstBins[i];
    }
    for (int v = 0; v <= 300; ++v) {
        if (v == 10) continue;
        // The maximum 300 gives 256 and needs the min to stay in the array. Value 10 is left out
        // because its place in the second block holds the ignored 12345, which also must not
        // stretch the range.
        expect[std::min(255, static_cast<int>(v / (300.0 / 256)))] += 1;
    }
    EXPECT_EQ(0, std::memcmp(h2.m_nBins, expect, sizeof(expect)));
    uint64_t sum = 0;
    for (uint64_t n : h2.m_nBins) sum += n;
    // Moving counts to other bins may change where they are but not how many there are, so the
    // bins still have to add up to the total.
    EXPECT_EQ(sum, h2.m_nTotal);

    // A block of ignore values only on a fresh histogram stores the empty range.
    const uint16_t ig[2] = {4, 4};
    XDataHistogram he;
    Xfn::AccumulateHistogram(he, ig, UINT16, 2, 1, 4);
    EXPECT_EQ(he.m_nTotal, 0u);
    EXPECT_EQ(he.m_dMin, N64);
    EXPECT_EQ(he.m_dMax, -N64);
}

TEST(XDataStatistics, ComplexMagnitude)
{
    const int16_t e[2] = {-3, 4};
    // Magnitudes are the square root of the sum of both squares, and 3-4-5 and 5-12-13 come out as
    // whole numbers, so exact comparison is fair.
    EXPECT_EQ(Xfn::ComplexMagnitude<int16_t>(e), 5);
    const float f[2] = {5, 12};
    EXPECT_EQ(Xfn::ComplexMagnitude<float>(f), 13);
}
