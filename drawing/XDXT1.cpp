#include "drawing/XDXT1.h"

#include "drawing/XDXT1Impl.h"
#include "foundation/XParallelProcess.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <mutex>

#include <immintrin.h>

namespace Veltrane::QOV {

namespace {

constexpr int kBlockSide = 4;
constexpr int kBlockPixels = 16;
constexpr uint32_t kBlockBytes = 8;
constexpr int kMaxLayout = 7;
constexpr WORD kWhite565 = 0xFFFF;

// The axis fit of the encoder: start on the grey diagonal, at most 20 rounds.
constexpr float kAxisStart = 0.57735f;  // 1/sqrt(3)
constexpr int kAxisIterations = 20;
constexpr double kAxisTolerance = 1e-5;
constexpr float kProjectionStart = 3.4e38f;

// Byte offsets of red, green, blue and alpha inside a pixel, and its size.
// Grey feeds all three colours; -1 means "no alpha byte".
struct tagLayout {
    int nBytes;
    int nRed, nGreen, nBlue, nAlpha;
};
constexpr tagLayout kLayouts[kMaxLayout + 1] = {
    {0, 0, 0, 0, -1},  // 0: none
    {1, 0, 0, 0, -1},  // 1: grey
    {3, 0, 1, 2, -1},  // 2: RGB
    {3, 2, 1, 0, -1},  // 3: BGR
    {4, 0, 1, 2, 3},   // 4: RGBA
    {4, 2, 1, 0, 3},   // 5: BGRA
    {4, 1, 2, 3, 0},   // 6: ARGB
    {4, 3, 2, 1, 0},   // 7: ABGR
};

bool IsLayout(int layout) { return layout >= 1 && layout <= kMaxLayout; }

int BlocksAlong(int n) { return (n + kBlockSide - 1) / kBlockSide; }

// End colours expand as S3TC (and GL) define: the high bits repeat in the
// low ones, c5 -> c5 << 3 | c5 >> 2 and c6 -> c6 << 2 | c6 >> 4.
constexpr int Expand(int code, int bits) { return code << (8 - bits) | code >> (2 * bits - 8); }

// The 565 colour whose expanded channels lie nearest to red, green and
// blue. The expanded steps stay within a step of the linear scale, so the
// nearest is the step below value * top / 255 or the one above it. A value
// halfway between two steps (within float noise) goes up when its bit of
// tieUp is set (bit 0 red, 1 green, 2 blue), else down: a colour that sits
// on such a tie, as a chart's background may, would otherwise come out a few
// levels off the same way in every block. The channels share one vector;
// an expanded step is exact in float: c5 * 8.25 and c6 * 4.0625 truncated.
constexpr float kTieWidth = 1e-3f;
[[gnu::always_inline]] inline WORD Pack565(float red, float green, float blue, unsigned tieUp) {
    const __m128 value = _mm_set_ps(0.0f, blue, green, red);
    const __m128 top = _mm_set_ps(0.0f, 31.0f, 63.0f, 31.0f);
    const __m128 scale = _mm_set_ps(0.0f, 31.0f / 255.0f, 63.0f / 255.0f, 31.0f / 255.0f);
    const __m128 expand = _mm_set_ps(0.0f, 8.25f, 4.0625f, 8.25f);
    const __m128 f = _mm_min_ps(_mm_max_ps(_mm_mul_ps(value, scale), _mm_setzero_ps()), top);
    const __m128i k = _mm_cvttps_epi32(f);
    const __m128 kf = _mm_cvtepi32_ps(k);
    const auto expanded = [&expand](__m128 step) { return _mm_cvtepi32_ps(_mm_cvttps_epi32(_mm_mul_ps(step, expand))); };
    const __m128 below = _mm_sub_ps(value, expanded(kf));
    const __m128 above = _mm_sub_ps(expanded(_mm_add_ps(kf, _mm_set1_ps(1.0f))), value);
    const __m128 d = _mm_sub_ps(below, above);
    const __m128i tie = _mm_cmpgt_epi32(_mm_and_si128(_mm_set1_epi32(static_cast<int>(tieUp)), _mm_set_epi32(8, 4, 2, 1)),
                                        _mm_setzero_si128());
    const __m128 up = _mm_and_ps(_mm_cmplt_ps(kf, top),
                                 _mm_or_ps(_mm_cmpgt_ps(d, _mm_set1_ps(kTieWidth)),
                                           _mm_and_ps(_mm_castsi128_ps(tie), _mm_cmpge_ps(d, _mm_set1_ps(-kTieWidth)))));
    alignas(16) int32_t c[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(c), _mm_sub_epi32(k, _mm_castps_si128(up)));
    return static_cast<WORD>((c[0] << 11) | (c[1] << 5) | c[2]);
}

int IndexShift(int p) { return 30 - 2 * p; }

// For each 8-bit value, the end-colour steps a and b whose palette entry
// between them comes nearest to it: entry 2 of a four-colour block,
// (2a + b) / 3, or the half of a three-colour block, (a + b) / 2, the ends
// expanded. Every value lies within a level of some thirds' entry and within
// two of some half. At equal error the closer pair wins (equal steps first,
// so a value that is an expansion keeps it as its end colour), which also
// keeps the entry near the value under another decoder's rounding of the
// thirds.
struct tagSingleSteps {
    uint8_t a[256], b[256];
    uint8_t err[256];  ///< |entry - value|
};
constexpr tagSingleSteps MakeSingleSteps(int bits, bool bThirds) {
    tagSingleSteps t{};
    int span[256];
    for (int& s : span) s = 256;
    const int top = (1 << bits) - 1;
    for (int a = 0; a <= top; ++a)
        for (int b = 0; b <= top; ++b) {
            const int ea = Expand(a, bits), eb = Expand(b, bits);
            const int v = bThirds ? (2 * ea + eb) / 3 : (ea + eb) >> 1;
            const int d = a > b ? a - b : b - a;
            if (d < span[v]) {
                span[v] = d;
                t.a[v] = static_cast<uint8_t>(a);
                t.b[v] = static_cast<uint8_t>(b);
            }
        }
    // Values no entry hits take the closer pair of the nearest value one hits.
    tagSingleSteps out = t;
    for (int v = 0; v < 256; ++v) {
        if (span[v] < 256) continue;
        for (int d = 1; d < 256 && out.err[v] == 0; ++d) {
            int best = 256;
            for (const int n : {v - d, v + d})
                if (n >= 0 && n < 256 && span[n] < best) {
                    best = span[n];
                    out.a[v] = t.a[n];
                    out.b[v] = t.b[n];
                    out.err[v] = static_cast<uint8_t>(d);
                }
        }
    }
    return out;
}
// The steps of one channel placed in the 565 word, and the squared error.
struct tagSingleWords {
    uint16_t a[256], b[256];
    uint8_t err2[256];
};
constexpr tagSingleWords MakeSingleWords(int bits, int shift, bool bThirds) {
    const tagSingleSteps steps = MakeSingleSteps(bits, bThirds);
    tagSingleWords t{};
    for (int v = 0; v < 256; ++v) {
        t.a[v] = static_cast<uint16_t>(steps.a[v] << shift);
        t.b[v] = static_cast<uint16_t>(steps.b[v] << shift);
        t.err2[v] = static_cast<uint8_t>(steps.err[v] * steps.err[v]);
    }
    return t;
}
// Red, green and blue, for the thirds and for the halves.
constexpr tagSingleWords kThirds[3] = {MakeSingleWords(5, 11, true), MakeSingleWords(6, 5, true),
                                       MakeSingleWords(5, 0, true)};
constexpr tagSingleWords kHalves[3] = {MakeSingleWords(5, 11, false), MakeSingleWords(6, 5, false),
                                       MakeSingleWords(5, 0, false)};

int RoundChannel(float value) {
    const float f = value + 0.5f;
    return f <= 0.0f ? 0 : f >= 255.0f ? 255 : static_cast<int>(f);
}

// Index 3 at the entries of mask (bit p = entry p), 0 elsewhere.
DWORD ClearIndices(unsigned mask) {
    DWORD indices = 0;
    for (; mask != 0; mask &= mask - 1) indices |= DWORD{3} << IndexShift(std::countr_zero(mask));
    return indices;
}

// The transparent entries (alpha 0) as a mask.
unsigned ClearMask(const BYTE alpha[16]) {
    const __m128i clear = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(alpha)), _mm_setzero_si128());
    return static_cast<unsigned>(_mm_movemask_epi8(clear));
}

// One colour for the whole block. A colour that an end colour expands to
// is that end colour with colour 1 = 0xFFFF, every index 0 (three-colour
// mode, so that transparent pixels can take index 3). Any other colour is
// the palette entry between two end colours that comes nearest to it: the
// half of a three-colour block, or, when no pixel is transparent, the
// two-thirds entry of a four-colour block where that comes nearer.
// `clearMask`: bit p for each transparent entry p.
[[gnu::noinline]] void EncodeSingleColour(unsigned clearMask, int red, int green, int blue, WORD& colour0,
                                        WORD& colour1, DWORD& indices) {
    const DWORD clear = ClearIndices(clearMask);
    const bool bTransparent = clear != 0;
    const auto pick = [red, green, blue](const tagSingleWords* t, WORD& a, WORD& b) {
        a = static_cast<WORD>(t[0].a[red] | t[1].a[green] | t[2].a[blue]);
        b = static_cast<WORD>(t[0].b[red] | t[1].b[green] | t[2].b[blue]);
        return t[0].err2[red] + t[1].err2[green] + t[2].err2[blue];
    };
    WORD a = 0, b = 0;
    const int nHalves = pick(kHalves, a, b);
    bool bThirds = false;
    if (!bTransparent) {
        WORD ta = 0, tb = 0;
        if (pick(kThirds, ta, tb) <= nHalves) {
            bThirds = true;
            a = ta, b = tb;
        }
    }
    if (a == b) {
        colour0 = a;
        colour1 = kWhite565;
        indices = clear;
        return;
    }
    // Entry 2 is (2 colour0 + colour1) / 3 and entry 3 (colour0 + 2 colour1)
    // / 3 in four-colour mode; the half is entry 2 whichever end comes first.
    const bool bAFirst = bThirds ? a > b : a < b;
    colour0 = bAFirst ? a : b;
    colour1 = bAFirst ? b : a;
    const DWORD every = !bThirds || bAFirst ? 0xAAAAAAAAu : 0xFFFFFFFFu;  // index 2 or 3 everywhere
    indices = clear | (every & ~clear);
}

void EncodeSingle(const BYTE alpha[16], float red, float green, float blue, WORD& colour0,
                  WORD& colour1, DWORD& indices) {
    EncodeSingleColour(ClearMask(alpha), RoundChannel(red), RoundChannel(green), RoundChannel(blue), colour0,
                       colour1, indices);
}

// A block past the single-colour test: whether any pixel is transparent, the
// mean of the opaque pixels and every entry's offset from it.
struct tagBlockFit {
    alignas(16) float d[3][kBlockPixels];  ///< by channel, then entry
    float mean[3];
    bool bTransparent;
    unsigned nTieUp;  ///< Pack565's ties: bit ch = the low bit of channel ch's opaque sum
};

float Dot(const tagBlockFit& fit, int p, const float* v) {
    return fit.d[0][p] * v[0] + fit.d[1][p] * v[1] + fit.d[2][p] * v[2];
}

// Unit offset of the opaque pixel farthest from the mean (the first of equals);
// false when every opaque pixel sits on the mean.
bool SeedAxis(const tagBlockFit& fit, const BYTE alpha[16], float v[3]) {
    const auto& d = fit.d;
    int far = -1;
    float farLen = 0.0f;
    for (int p = 0; p < kBlockPixels; ++p) {
        if (alpha[p] == 0) continue;
        const float len = d[0][p] * d[0][p] + d[1][p] * d[1][p] + d[2][p] * d[2][p];
        if (len > farLen) {
            far = p;
            farLen = len;
        }
    }
    if (far < 0) return false;
    const float n = std::sqrt(farLen);
    for (int ch = 0; ch < 3; ++ch) v[ch] = d[ch][far] / n;
    return true;
}

// The tests before the axis fit; true when they coded the block already (one
// colour), else `fit` holds what the fit needs.
bool BeginBlock(const BYTE red[16], const BYTE green[16], const BYTE blue[16], const BYTE alpha[16],
                tagBlockFit& fit, WORD& colour0, WORD& colour1, DWORD& indices) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(red));
    const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(green));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blue));
    const __m128i clear = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(alpha)), zero);
    const unsigned opaque = ~static_cast<unsigned>(_mm_movemask_epi8(clear)) & 0xFFFFu;
    // One colour when every opaque entry has the colour of the first.
    if (opaque != 0) {
        const int first = std::countr_zero(opaque);
        const __m128i same = _mm_and_si128(
            _mm_cmpeq_epi8(r, _mm_set1_epi8(static_cast<char>(red[first]))),
            _mm_and_si128(_mm_cmpeq_epi8(g, _mm_set1_epi8(static_cast<char>(green[first]))),
                          _mm_cmpeq_epi8(b, _mm_set1_epi8(static_cast<char>(blue[first])))));
        if ((static_cast<unsigned>(_mm_movemask_epi8(same)) | ~opaque | 0xFFFF0000u) == 0xFFFFFFFFu) {
            EncodeSingleColour(~opaque & 0xFFFFu, red[first], green[first], blue[first], colour0, colour1, indices);
            return true;
        }
    }

    // No opaque pixel leaves the mean at 0: colour 0 = 0, every index 3.
    fit.bTransparent = opaque != 0xFFFFu;
    unsigned tieUp = 0;
    const int nOpaque = std::popcount(opaque);
    const __m128i planes[3] = {r, g, b};
    for (int ch = 0; ch < 3; ++ch) {
        // The opaque entries' sum, exact in integers.
        const __m128i sums = _mm_sad_epu8(_mm_andnot_si128(clear, planes[ch]), zero);
        const int sum = _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums));
        fit.mean[ch] = nOpaque > 0 ? static_cast<float>(sum) / static_cast<float>(nOpaque) : 0.0f;
        tieUp |= static_cast<unsigned>(sum & 1) << ch;
        // d = float(entry) - mean, four entries a vector.
        const __m128 mean = _mm_set1_ps(fit.mean[ch]);
        const __m128i lo = _mm_unpacklo_epi8(planes[ch], zero), hi = _mm_unpackhi_epi8(planes[ch], zero);
        const __m128i words[4] = {_mm_unpacklo_epi16(lo, zero), _mm_unpackhi_epi16(lo, zero),
                                  _mm_unpacklo_epi16(hi, zero), _mm_unpackhi_epi16(hi, zero)};
        for (int i = 0; i < 4; ++i)
            _mm_store_ps(&fit.d[ch][4 * i], _mm_sub_ps(_mm_cvtepi32_ps(words[i]), mean));
    }
    fit.nTieUp = tieUp;
    return false;
}

// Principal axis by power-style iteration: fold every offset onto the
// half-space of v and renormalise their sum. False when the block is to be
// its mean as one colour.
bool FitAxis(const tagBlockFit& fit, const BYTE alpha[16], float v[3]) {
    for (int ch = 0; ch < 3; ++ch) v[ch] = kAxisStart;
    bool bReseeded = false;
    for (int iter = 0; iter < kAxisIterations; ++iter) {
        float s[3] = {0.0f, 0.0f, 0.0f};
        for (int p = 0; p < kBlockPixels; ++p) {
            if (alpha[p] == 0) continue;
            const float sign = Dot(fit, p, v) > 0.0f ? 1.0f : -1.0f;
            for (int ch = 0; ch < 3; ++ch) s[ch] += sign * fit.d[ch][p];
        }
        const float n = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
        if (n == 0.0f) {
            // Every offset is orthogonal to the grey start axis (red against
            // blue of the same sum, say): the fold sums to zero although the
            // colours differ. Restart once on the farthest colour instead of
            // flattening the block to its mean.
            if (!bReseeded && SeedAxis(fit, alpha, v)) {
                bReseeded = true;
                continue;
            }
            return false;
        }
        const float vNew[3] = {s[0] / n, s[1] / n, s[2] / n};
        const float change =
            std::fabs(vNew[0] - v[0]) + std::fabs(vNew[1] - v[1]) + std::fabs(vNew[2] - v[2]);
        if (change < kAxisTolerance) break;
        for (int ch = 0; ch < 3; ++ch) v[ch] = vNew[ch];
    }
    return true;
}

// The entries' opaque flags as four vector masks of four entries.
void OpaqueMasks(const BYTE alpha[16], __m128 masks[4]) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i clear = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(alpha)), zero);
    const __m128i lo = _mm_unpacklo_epi8(clear, clear), hi = _mm_unpackhi_epi8(clear, clear);
    const __m128i c[4] = {_mm_unpacklo_epi16(lo, lo), _mm_unpackhi_epi16(lo, lo), _mm_unpacklo_epi16(hi, hi),
                          _mm_unpackhi_epi16(hi, hi)};
    for (int i = 0; i < 4; ++i) masks[i] = _mm_castsi128_ps(_mm_xor_si128(c[i], _mm_set1_epi32(-1)));
}

// End colours from the extreme projections on axis v, then the indices. Each
// vector lane computes the one-entry expression. The extremes are folded in
// another order than entry by entry; as no projection is NaN, that can only
// pick another zero of equal value (+0 against -0), and as tMin (or tMax)
// such a zero adds to the non-negative mean, is subtracted from the other
// extreme or from an entry's projection, each with the same result (two zero
// extremes give a == b before either is used so), so no colour and no index
// changes.
void FinishBlock(const tagBlockFit& fit, const BYTE alpha[16], const float v[3], WORD& colour0,
                 WORD& colour1, DWORD& indices) {
    const float* mean = fit.mean;
    __m128 opaque[4];
    OpaqueMasks(alpha, opaque);
    const __m128 v0 = _mm_set1_ps(v[0]), v1 = _mm_set1_ps(v[1]), v2 = _mm_set1_ps(v[2]);
    __m128 t[4];
    __m128 lower = _mm_set1_ps(kProjectionStart), upper = _mm_set1_ps(-kProjectionStart);
    for (int i = 0; i < 4; ++i) {
        t[i] = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_load_ps(&fit.d[0][4 * i]), v0),
                                     _mm_mul_ps(_mm_load_ps(&fit.d[1][4 * i]), v1)),
                          _mm_mul_ps(_mm_load_ps(&fit.d[2][4 * i]), v2));
        const __m128 below = _mm_and_ps(_mm_cmplt_ps(t[i], lower), opaque[i]);
        const __m128 above = _mm_and_ps(_mm_cmpgt_ps(t[i], upper), opaque[i]);
        lower = _mm_or_ps(_mm_and_ps(below, t[i]), _mm_andnot_ps(below, lower));
        upper = _mm_or_ps(_mm_and_ps(above, t[i]), _mm_andnot_ps(above, upper));
    }
    alignas(16) float lowers[4], uppers[4];
    _mm_store_ps(lowers, lower);
    _mm_store_ps(uppers, upper);
    float tMin = lowers[0], tMax = uppers[0];
    for (int l = 1; l < 4; ++l) {
        if (lowers[l] < tMin) tMin = lowers[l];
        if (uppers[l] > tMax) tMax = uppers[l];
    }
    const WORD a = Pack565(mean[0] + tMin * v[0], mean[1] + tMin * v[1], mean[2] + tMin * v[2], fit.nTieUp);
    const WORD b = Pack565(mean[0] + tMax * v[0], mean[1] + tMax * v[1], mean[2] + tMax * v[2], fit.nTieUp);
    if (a == b) {
        EncodeSingle(alpha, mean[0], mean[1], mean[2], colour0, colour1, indices);
        return;
    }

    const bool bTransparent = fit.bTransparent;
    const bool bAFirst = bTransparent ? a < b : a > b;
    colour0 = bAFirst ? a : b;
    colour1 = bAFirst ? b : a;
    // Palette index of step q along A -> B.
    static constexpr DWORD kThreeFromA[3] = {0, 2, 1};
    static constexpr DWORD kThreeFromB[3] = {1, 2, 0};
    static constexpr DWORD kFourFromA[4] = {0, 2, 3, 1};
    static constexpr DWORD kFourFromB[4] = {1, 3, 2, 0};
    const DWORD* steps = bTransparent ? (bAFirst ? kThreeFromA : kThreeFromB)
                                      : (bAFirst ? kFourFromA : kFourFromB);
    const float scale = bTransparent ? 2.0f : 3.0f;
    const int qMax = bTransparent ? 2 : 3;
    const float range = tMax - tMin;
    // q = int(scale * (t - tMin) / range + 0.5f) for every entry.
    const __m128 vScale = _mm_set1_ps(scale), vMin = _mm_set1_ps(tMin), vRange = _mm_set1_ps(range);
    const __m128 vHalf = _mm_set1_ps(0.5f);
    alignas(16) int32_t q16[kBlockPixels];
    for (int i = 0; i < 4; ++i)
        _mm_store_si128(reinterpret_cast<__m128i*>(&q16[4 * i]),
                        _mm_cvttps_epi32(_mm_add_ps(_mm_div_ps(_mm_mul_ps(vScale, _mm_sub_ps(t[i], vMin)), vRange), vHalf)));
    indices = 0;
    for (int p = 0; p < kBlockPixels; ++p) {
        DWORD index = 3;
        if (alpha[p] != 0) {
            int q = q16[p];
            if (q > qMax) q = qMax;
            index = steps[q];
        }
        indices |= index << IndexShift(p);
    }
}

void PutBlock(BYTE* out, WORD colour0, WORD colour1, DWORD indices) {
    out[0] = static_cast<BYTE>(colour0 & 0xFF);
    out[1] = static_cast<BYTE>(colour0 >> 8);
    out[2] = static_cast<BYTE>(colour1 & 0xFF);
    out[3] = static_cast<BYTE>(colour1 >> 8);
    out[4] = static_cast<BYTE>(indices & 0xFF);
    out[5] = static_cast<BYTE>((indices >> 8) & 0xFF);
    out[6] = static_cast<BYTE>((indices >> 16) & 0xFF);
    out[7] = static_cast<BYTE>(indices >> 24);
}

void GetBlock(const BYTE* in, WORD& colour0, WORD& colour1, DWORD& indices) {
    colour0 = static_cast<WORD>(in[0] | (in[1] << 8));
    colour1 = static_cast<WORD>(in[2] | (in[3] << 8));
    indices = DWORD{in[4]} | (DWORD{in[5]} << 8) | (DWORD{in[6]} << 16) | (DWORD{in[7]} << 24);
}

// The axis fit of several blocks at once, one block a vector lane: each lane
// computes every expression of FitAxis in its order (the sign as a flip of
// the sign bit, which is what a product with -1 is; a transparent pixel adds
// +0, which leaves a sum that starts at +0 unchanged), so the axes are those
// of FitAxis. A lane whose fold sums to zero is left to the one-block path,
// which reseeds it. Two groups of four lanes keep two sums in flight.
constexpr int kLanes = 4;
constexpr int kGroups = 2;
constexpr int kBatch = kLanes * kGroups;

// One block waiting for its axis: its pixels, its fit and where it goes.
struct tagBatchSlot {
    BYTE red[kBlockPixels], green[kBlockPixels], blue[kBlockPixels], alpha[kBlockPixels];
    tagBlockFit fit;
    BYTE* pOut;
};

void FinishBatch(tagBatchSlot slots[], int nSlots) {
    alignas(16) float D[kGroups][kBlockPixels][3][kLanes];
    alignas(16) uint32_t M[kGroups][kBlockPixels][kLanes];
    alignas(16) uint32_t A[kGroups][kLanes] = {};
    for (int g = 0; g < kGroups; ++g) {
        const int nFirst = g * kLanes;
        for (int l = 0; l < kLanes && nFirst + l < nSlots; ++l) A[g][l] = ~0u;
        // Missing lanes hold zero offsets and no opaque entry.
        __m128 masks[kLanes][4];
        for (int l = 0; l < kLanes; ++l) {
            if (nFirst + l < nSlots)
                OpaqueMasks(slots[nFirst + l].alpha, masks[l]);
            else
                for (__m128& m : masks[l]) m = _mm_setzero_ps();
        }
        for (int i = 0; i < 4; ++i) {
            _MM_TRANSPOSE4_PS(masks[0][i], masks[1][i], masks[2][i], masks[3][i]);
            for (int l = 0; l < kLanes; ++l)
                _mm_store_ps(reinterpret_cast<float*>(M[g][4 * i + l]), masks[l][i]);
        }
        for (int ch = 0; ch < 3; ++ch)
            for (int i = 0; i < 4; ++i) {
                __m128 rows[kLanes];
                for (int l = 0; l < kLanes; ++l)
                    rows[l] = nFirst + l < nSlots ? _mm_load_ps(&slots[nFirst + l].fit.d[ch][4 * i]) : _mm_setzero_ps();
                _MM_TRANSPOSE4_PS(rows[0], rows[1], rows[2], rows[3]);
                for (int l = 0; l < kLanes; ++l) _mm_store_ps(D[g][4 * i + l][ch], rows[l]);
            }
    }
    const __m128 kSign = _mm_set1_ps(-0.0f);
    const __m128 kZero = _mm_setzero_ps();
    const __m128d kTolerance = _mm_set1_pd(kAxisTolerance);
    __m128 v[kGroups][3], active[kGroups], redo[kGroups];
    for (int g = 0; g < kGroups; ++g) {
        for (__m128& c : v[g]) c = _mm_set1_ps(kAxisStart);
        active[g] = _mm_load_ps(reinterpret_cast<const float*>(A[g]));
        redo[g] = kZero;
    }
    for (int iter = 0; iter < kAxisIterations; ++iter) {
        int nActive = 0;
        for (int g = 0; g < kGroups; ++g) nActive |= _mm_movemask_ps(active[g]);
        if (nActive == 0) break;
        __m128 s[kGroups][3];
        for (int g = 0; g < kGroups; ++g)
            for (__m128& c : s[g]) c = kZero;
        for (int p = 0; p < kBlockPixels; ++p)
            for (int g = 0; g < kGroups; ++g) {
                const __m128 d0 = _mm_load_ps(D[g][p][0]), d1 = _mm_load_ps(D[g][p][1]), d2 = _mm_load_ps(D[g][p][2]);
                const __m128 dot = _mm_add_ps(_mm_add_ps(_mm_mul_ps(d0, v[g][0]), _mm_mul_ps(d1, v[g][1])),
                                              _mm_mul_ps(d2, v[g][2]));
                const __m128 flip = _mm_andnot_ps(_mm_cmpgt_ps(dot, kZero), kSign);
                const __m128 m = _mm_load_ps(reinterpret_cast<const float*>(M[g][p]));
                s[g][0] = _mm_add_ps(s[g][0], _mm_and_ps(_mm_xor_ps(d0, flip), m));
                s[g][1] = _mm_add_ps(s[g][1], _mm_and_ps(_mm_xor_ps(d1, flip), m));
                s[g][2] = _mm_add_ps(s[g][2], _mm_and_ps(_mm_xor_ps(d2, flip), m));
            }
        for (int g = 0; g < kGroups; ++g) {
            const __m128 n = _mm_sqrt_ps(_mm_add_ps(
                _mm_add_ps(_mm_mul_ps(s[g][0], s[g][0]), _mm_mul_ps(s[g][1], s[g][1])), _mm_mul_ps(s[g][2], s[g][2])));
            const __m128 zero = _mm_and_ps(_mm_cmpeq_ps(n, kZero), active[g]);
            redo[g] = _mm_or_ps(redo[g], zero);
            active[g] = _mm_andnot_ps(zero, active[g]);
            __m128 vNew[3], change = kZero;
            for (int ch = 0; ch < 3; ++ch) {
                vNew[ch] = _mm_div_ps(s[g][ch], n);
                const __m128 diff = _mm_andnot_ps(kSign, _mm_sub_ps(vNew[ch], v[g][ch]));
                change = ch == 0 ? diff : _mm_add_ps(change, diff);
            }
            // change < kAxisTolerance as the one-block path compares it: in double.
            const __m128d lo = _mm_cmplt_pd(_mm_cvtps_pd(change), kTolerance);
            const __m128d hi = _mm_cmplt_pd(_mm_cvtps_pd(_mm_movehl_ps(change, change)), kTolerance);
            const __m128 done = _mm_shuffle_ps(_mm_castpd_ps(lo), _mm_castpd_ps(hi), _MM_SHUFFLE(2, 0, 2, 0));
            active[g] = _mm_andnot_ps(done, active[g]);
            for (int ch = 0; ch < 3; ++ch)
                v[g][ch] = _mm_or_ps(_mm_and_ps(active[g], vNew[ch]), _mm_andnot_ps(active[g], v[g][ch]));
        }
    }
    alignas(16) float axes[kGroups][3][kLanes];
    alignas(16) uint32_t redone[kGroups][kLanes];
    for (int g = 0; g < kGroups; ++g) {
        for (int ch = 0; ch < 3; ++ch) _mm_store_ps(axes[g][ch], v[g][ch]);
        _mm_store_ps(reinterpret_cast<float*>(redone[g]), redo[g]);
    }
    for (int i = 0; i < nSlots; ++i) {
        const int g = i / kLanes, l = i % kLanes;
        tagBatchSlot& b = slots[i];
        WORD c0 = 0, c1 = 0;
        DWORD idx = 0;
        if (redone[g][l] != 0) {
            XDXT1CompressBlock(b.red, b.green, b.blue, b.alpha, c0, c1, idx);
        } else {
            const float axis[3] = {axes[g][0][l], axes[g][1][l], axes[g][2][l]};
            FinishBlock(b.fit, b.alpha, axis, c0, c1, idx);
        }
        PutBlock(b.pOut, c0, c1, idx);
    }
}

// Block order of every image encoder and decoder: block row b covers memory
// rows y0 .. y0 + 3 with y0 = height - 4 - 4b, its blocks left to right;
// entry 4k + (3 - j) is memory row y0 + k, column x + j. Rows below 0 and
// columns at or beyond the width are outside the image: the encoder repeats
// the edge (row 0, column width - 1), the decoder skips them.
int Entry(int k, int j) { return 4 * k + (3 - j); }

bool ValidSize(int width, int height) {
    return width > 0 && height > 0 && XDXT1GetStorageSize(width, height) != 0;
}

// Gathers one block of an image; `fetch(row, col, p)` fills entry p.
template <typename FetchFn>
void GatherBlock(int y0, int x, int width, FetchFn&& fetch) {
    for (int k = 0; k < kBlockSide; ++k) {
        const int row = y0 + k < 0 ? 0 : y0 + k;
        for (int j = 0; j < kBlockSide; ++j) {
            const int col = x + j < width ? x + j : width - 1;
            fetch(row, col, Entry(k, j));
        }
    }
}

template <typename StoreFn>
void ScatterBlock(int y0, int x, int width, StoreFn&& store) {
    for (int k = 0; k < kBlockSide; ++k) {
        if (y0 + k < 0) continue;
        for (int j = 0; j < kBlockSide && x + j < width; ++j) store(y0 + k, x + j, Entry(k, j));
    }
}

// Whole images of at least this many blocks are shared out over the worker
// pool by block rows (block row b is bytes b * columns * 8 on): below it the
// wake-up of the workers costs more than they save. A pool idle for a while
// takes a few hundred microseconds to wake whole; here one thread decodes a
// block in about 3.5 ns (2^17 blocks in about that time) and encodes one in
// 10 ns (one colour) to 150 ns (axis fit). Every block is coded by the same
// code whichever thread runs it, so the bytes do not change.
constexpr int64_t kParallelEncodeBlocks = 8192;
constexpr int64_t kParallelDecodeBlocks = int64_t{1} << 17;

// The workers take the block rows of the current image one at a time from a
// shared counter, so that a worker that wakes late finds the rows done by the
// others instead of holding up its own share.
class XBlockRowPool final : public XParallelProcess {
public:
    ~XBlockRowPool() override { StopAll(); }
    void Process(int) override {
        for (int b = m_nNext.fetch_add(1, std::memory_order_relaxed); b < m_nRows;
             b = m_nNext.fetch_add(1, std::memory_order_relaxed))
            m_pfnRow(m_pContext, b);
    }
    void (*m_pfnRow)(void*, int) = nullptr;
    void* m_pContext = nullptr;
    int m_nRows = 0;
    std::atomic<int> m_nNext{0};
};

// Runs rowFn(b) for every block row b: on the process's block-row pool when
// the image has at least nMinBlocks blocks and the pool is free, else here.
template <typename RowFn>
void ForEachBlockRow(int width, int height, int64_t nMinBlocks, RowFn&& rowFn) {
    const int nRows = BlocksAlong(height);
    const int64_t nBlocks = int64_t{nRows} * BlocksAlong(width);
    if (nBlocks >= nMinBlocks && nRows > 1 && XParallelProcess::GetNumberOfProcessors() > 1) {
        static std::mutex s_mxPool;
        // Never destroyed: threads of other statics (the texture cacher) may
        // still code tiles while the process's destructors run.
        static XBlockRowPool& s_pool = *new XBlockRowPool;
        std::unique_lock lock(s_mxPool, std::try_to_lock);
        if (lock.owns_lock()) {
            s_pool.m_pfnRow = [](void* pContext, int b) { (*static_cast<RowFn*>(pContext))(b); };
            s_pool.m_pContext = &rowFn;
            s_pool.m_nRows = nRows;
            s_pool.m_nNext.store(0, std::memory_order_relaxed);
            // False when a worker is missing or was stopped (or when called
            // from one of its workers): rows are recoded here, each writing
            // bytes of its own and the same bytes again, so that is safe.
            if (s_pool.Run()) return;
        }
    }
    for (int b = 0; b < nRows; ++b) rowFn(b);
}

// Codes every block row: whole blocks are gathered by `whole(y0, x, slot,
// c0, c1, idx)` (true when it coded the block already), blocks cut by the
// image's edge through `fetch`; blocks that need the axis fit wait in a batch.
template <typename FetchFn, typename WholeFn>
uint32_t CompressWith(int width, int height, BYTE* out, FetchFn&& fetch, WholeFn&& whole) {
    const int nBlockCols = BlocksAlong(width);
    ForEachBlockRow(width, height, kParallelEncodeBlocks, [&](int b) {
        tagBatchSlot slots[kBatch];
        int nSlots = 0;
        const int y0 = height - kBlockSide - kBlockSide * b;
        BYTE* pOut = out + static_cast<size_t>(b) * static_cast<size_t>(nBlockCols) * kBlockBytes;
        for (int bc = 0; bc < nBlockCols; ++bc, pOut += kBlockBytes) {
            const int x = bc * kBlockSide;
            tagBatchSlot& slot = slots[nSlots];
            WORD c0 = 0, c1 = 0;
            DWORD idx = 0;
            if (y0 >= 0 && x + kBlockSide <= width) {
                if (whole(y0, x, slot, c0, c1, idx)) {
                    PutBlock(pOut, c0, c1, idx);
                    continue;
                }
            } else {
                for (BYTE& a : slot.alpha) a = 255;
                GatherBlock(y0, x, width, [&](int row, int col, int p) {
                    fetch(static_cast<size_t>(row) * static_cast<size_t>(width) + static_cast<size_t>(col),
                          slot.red[p], slot.green[p], slot.blue[p], slot.alpha[p]);
                });
            }
            if (BeginBlock(slot.red, slot.green, slot.blue, slot.alpha, slot.fit, c0, c1, idx)) {
                PutBlock(pOut, c0, c1, idx);
                continue;
            }
            slot.pOut = pOut;
            if (++nSlots == kBatch) {
                FinishBatch(slots, nSlots);
                nSlots = 0;
            }
        }
        if (nSlots > 0) FinishBatch(slots, nSlots);
    });
    return static_cast<uint32_t>(int64_t{BlocksAlong(height)} * nBlockCols * kBlockBytes);
}

// A whole block of an interleaved image of kBytes a pixel whose memory row y0
// starts at pRow0 (column x), rows nStride bytes apart.
template <int kBytes>
void GatherWhole(const BYTE* pRow0, size_t nStride, const tagLayout& L, tagBatchSlot& slot) {
    for (int k = 0; k < kBlockSide; ++k)
        for (int j = 0; j < kBlockSide; ++j) {
            const BYTE* px = pRow0 + static_cast<size_t>(k) * nStride + static_cast<size_t>(j * kBytes);
            const int p = Entry(k, j);
            if constexpr (kBytes == 1) {
                slot.red[p] = slot.green[p] = slot.blue[p] = px[0];
            } else {
                slot.red[p] = px[L.nRed];
                slot.green[p] = px[L.nGreen];
                slot.blue[p] = px[L.nBlue];
            }
            slot.alpha[p] = kBytes == 4 ? px[L.nAlpha] : BYTE{255};
        }
}

// GatherWhole<4> by vector shuffles: each row's pixels reversed (entry
// 4k + 3 - j holds column j), its bytes transposed to four bytes of each byte
// offset, then the rows' byte offsets gathered into planes.
void GatherWords(const BYTE* pRow0, size_t nStride, const tagLayout& L, tagBatchSlot& slot) {
    __m128i t[4];
    for (int k = 0; k < kBlockSide; ++k) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pRow0 + static_cast<size_t>(k) * nStride));
        x = _mm_shuffle_epi32(x, _MM_SHUFFLE(0, 1, 2, 3));
        x = _mm_unpacklo_epi8(x, _mm_srli_si128(x, 8));
        t[k] = _mm_unpacklo_epi8(x, _mm_srli_si128(x, 8));  // byte 4o + q = byte o of pixel q
    }
    const __m128i lo01 = _mm_unpacklo_epi32(t[0], t[1]), lo23 = _mm_unpacklo_epi32(t[2], t[3]);
    const __m128i hi01 = _mm_unpackhi_epi32(t[0], t[1]), hi23 = _mm_unpackhi_epi32(t[2], t[3]);
    const __m128i planes[4] = {_mm_unpacklo_epi64(lo01, lo23), _mm_unpackhi_epi64(lo01, lo23),
                               _mm_unpacklo_epi64(hi01, hi23), _mm_unpackhi_epi64(hi01, hi23)};
    _mm_storeu_si128(reinterpret_cast<__m128i*>(slot.red), planes[L.nRed]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(slot.green), planes[L.nGreen]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(slot.blue), planes[L.nBlue]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(slot.alpha), planes[L.nAlpha]);
}

// True when the 16 pixels of a whole block of 4 bytes a pixel have the
// colour of the first and none is transparent; `first` is that pixel.
// BeginBlock codes such a block as that one colour with every index 0.
bool UniformWords(const BYTE* pRow0, size_t nStride, const tagLayout& L, uint32_t& first) {
    std::memcpy(&first, pRow0, 4);
    const __m128i alphaBytes = _mm_set1_epi32(static_cast<int>(0xFFu << (8 * L.nAlpha)));
    const __m128i ref = _mm_or_si128(_mm_set1_epi32(static_cast<int>(first)), alphaBytes);
    __m128i same = _mm_set1_epi32(-1), clear = _mm_setzero_si128();
    for (int k = 0; k < kBlockSide; ++k) {
        const __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pRow0 + static_cast<size_t>(k) * nStride));
        same = _mm_and_si128(same, _mm_cmpeq_epi32(_mm_or_si128(row, alphaBytes), ref));
        clear = _mm_or_si128(clear, _mm_cmpeq_epi32(_mm_and_si128(row, alphaBytes), _mm_setzero_si128()));
    }
    return _mm_movemask_epi8(same) == 0xFFFF && _mm_movemask_epi8(clear) == 0;
}

template <typename StoreFn>
void DecompressWith(const BYTE* blocks, int width, int height, StoreFn&& store) {
    const int nBlockCols = BlocksAlong(width);
    ForEachBlockRow(width, height, kParallelDecodeBlocks, [&](int b) {
        BYTE red[kBlockPixels], green[kBlockPixels], blue[kBlockPixels], alpha[kBlockPixels];
        const int y0 = height - kBlockSide - kBlockSide * b;
        const BYTE* pIn = blocks + static_cast<size_t>(b) * static_cast<size_t>(nBlockCols) * kBlockBytes;
        for (int bc = 0; bc < nBlockCols; ++bc) {
            const int x = bc * kBlockSide;
            WORD c0 = 0, c1 = 0;
            DWORD idx = 0;
            GetBlock(pIn, c0, c1, idx);
            pIn += kBlockBytes;
            XDXT1DecompressBlock(c0, c1, idx, red, green, blue, alpha);
            ScatterBlock(y0, x, width, [&](int row, int col, int p) {
                store(static_cast<size_t>(row) * static_cast<size_t>(width) + static_cast<size_t>(col),
                      red[p], green[p], blue[p], alpha[p]);
            });
        }
    });
}

// The four colours of a block as pixel words, red, green, blue and alpha at
// the given bit shifts: endpoints expanded (Expand), the thirds (or the half
// and transparent black of a three-colour block) by integer division.
struct tagWordShifts {
    int nRed, nGreen, nBlue, nAlpha;
};
inline void BlockPalette(WORD colour0, WORD colour1, const tagWordShifts& s, uint32_t words[4]) {
    const auto pack = [&s](unsigned r, unsigned g, unsigned b, unsigned a) {
        return r << s.nRed | g << s.nGreen | b << s.nBlue | a << s.nAlpha;
    };
    const auto red = [](WORD c) { return static_cast<unsigned>(Expand(c >> 11, 5)); };
    const auto green = [](WORD c) { return static_cast<unsigned>(Expand((c >> 5) & 0x3F, 6)); };
    const auto blue = [](WORD c) { return static_cast<unsigned>(Expand(c & 0x1F, 5)); };
    const unsigned r0 = red(colour0), g0 = green(colour0), b0 = blue(colour0);
    const unsigned r1 = red(colour1), g1 = green(colour1), b1 = blue(colour1);
    words[0] = pack(r0, g0, b0, 255);
    words[1] = pack(r1, g1, b1, 255);
    if (colour0 <= colour1) {
        words[2] = pack((r0 + r1) >> 1, (g0 + g1) >> 1, (b0 + b1) >> 1, 255);
        words[3] = 0;
    } else {
        words[2] = pack((2 * r0 + r1) / 3, (2 * g0 + g1) / 3, (2 * b0 + b1) / 3, 255);
        words[3] = pack((r0 + 2 * r1) / 3, (g0 + 2 * g1) / 3, (b0 + 2 * b1) / 3, 255);
    }
}

// BlockPalette for a 4-byte layout as one vector of the four pixel words:
// 16-bit lanes hold the bytes of words 0 and 1 (lane i = byte i of the word).
// An endpoint channel is moved to the top of its lane by a multiply (a left
// shift) and a mask, c << (16 - bits), then expanded by a multiply-high:
// (c5 << 11) * 264 >> 16 = floor(c5 * 33 / 4) = c5 << 3 | c5 >> 2, and
// (c6 << 10) * 260 >> 16 = floor(c6 * 65 / 16) = c6 << 2 | c6 >> 4. The
// thirds are divided by 3 exactly (x * 0xAAAB >> 17 = x / 3 for every
// x < 2^17, and x <= 765 here).
struct tagPaletteMaths {
    __m128i mul, mask, expand, alpha;
};
constexpr uint16_t kExpand5 = 264, kExpand6 = 260;

tagPaletteMaths PaletteMaths(const tagLayout& L) {
    alignas(16) uint16_t mul[8] = {}, mask[8] = {}, expand[8] = {}, alpha[8] = {};
    for (int half = 0; half < 2; ++half) {
        const int o = 4 * half;
        mul[o + L.nRed] = 1, mask[o + L.nRed] = 0xF800, expand[o + L.nRed] = kExpand5;
        mul[o + L.nGreen] = 32, mask[o + L.nGreen] = 0xFC00, expand[o + L.nGreen] = kExpand6;
        mul[o + L.nBlue] = 2048, mask[o + L.nBlue] = 0xF800, expand[o + L.nBlue] = kExpand5;
        alpha[o + L.nAlpha] = 255;
    }
    const auto load = [](const uint16_t* v) { return _mm_load_si128(reinterpret_cast<const __m128i*>(v)); };
    return {load(mul), load(mask), load(expand), load(alpha)};
}

inline __m128i BlockPaletteWords(uint32_t colours, const tagPaletteMaths& m) {
    const bool bThree = (colours & 0xFFFF) <= (colours >> 16);
    __m128i x = _mm_cvtsi32_si128(static_cast<int>(colours));
    x = _mm_unpacklo_epi16(x, x);  // c0 c0 c1 c1
    x = _mm_unpacklo_epi32(x, x);  // c0 x 4, c1 x 4
    const __m128i e = _mm_or_si128(_mm_mulhi_epu16(_mm_and_si128(_mm_mullo_epi16(x, m.mul), m.mask), m.expand), m.alpha);
    const __m128i swapped = _mm_shuffle_epi32(e, _MM_SHUFFLE(1, 0, 3, 2));
    const __m128i sum = _mm_add_epi16(e, swapped);
    // (2 * c0 + c1) / 3 | (c0 + 2 * c1) / 3
    const __m128i thirds =
        _mm_srli_epi16(_mm_mulhi_epu16(_mm_add_epi16(sum, e), _mm_set1_epi16(static_cast<short>(0xAAAB))), 1);
    // (c0 + c1) / 2 | transparent black
    const __m128i half = _mm_move_epi64(_mm_srli_epi16(sum, 1));
    const __m128i three = _mm_set1_epi32(bThree ? -1 : 0);
    const __m128i upper = _mm_or_si128(_mm_and_si128(three, half), _mm_andnot_si128(three, thirds));
    return _mm_packus_epi16(e, upper);
}

// Shuffle masks of one block row: index byte `bits` (column j at bits 2j)
// picks pixel word (bits >> 2j) & 3 of the palette for column j.
struct tagRowShuffles {
    alignas(16) uint8_t mask[256][16];
};
constexpr tagRowShuffles MakeRowShuffles() {
    tagRowShuffles t{};
    for (int bits = 0; bits < 256; ++bits)
        for (int j = 0; j < 4; ++j)
            for (int byte = 0; byte < 4; ++byte)
                t.mask[bits][4 * j + byte] = static_cast<uint8_t>(4 * ((bits >> (2 * j)) & 3) + byte);
    return t;
}
constexpr tagRowShuffles kRowShuffles = MakeRowShuffles();

// Writes the four rows of a whole block (memory row k holds index byte 3 - k).
struct tagRowsSSSE3 {
    __attribute__((target("ssse3"))) static void Store(__m128i pal, DWORD idx, BYTE* pRow0, size_t nStride) {
        for (int k = 0; k < kBlockSide; ++k) {
            const unsigned bits = (idx >> (24 - 8 * k)) & 0xFF;
            const __m128i mask = _mm_load_si128(reinterpret_cast<const __m128i*>(kRowShuffles.mask[bits]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(pRow0 + static_cast<size_t>(k) * nStride),
                             _mm_shuffle_epi8(pal, mask));
        }
    }
};

// Two whole blocks side by side: BlockPaletteWords in each 128-bit half, and
// each memory row's 32 bytes written at once.
struct tagRowsAVX2 : tagRowsSSSE3 {
    static constexpr bool kPairs = true;
    __attribute__((target("avx2"))) static void StorePair(uint64_t left, uint64_t right, const tagPaletteMaths& m,
                                                          BYTE* pRow0, size_t nStride) {
        const __m256i mul = _mm256_broadcastsi128_si256(m.mul), mask = _mm256_broadcastsi128_si256(m.mask);
        const __m256i expand = _mm256_broadcastsi128_si256(m.expand), alpha = _mm256_broadcastsi128_si256(m.alpha);
        const bool bThreeL = (left & 0xFFFF) <= ((left >> 16) & 0xFFFF);
        const bool bThreeR = (right & 0xFFFF) <= ((right >> 16) & 0xFFFF);
        __m256i x = _mm256_set_m128i(_mm_cvtsi32_si128(static_cast<int>(right)), _mm_cvtsi32_si128(static_cast<int>(left)));
        x = _mm256_unpacklo_epi16(x, x);
        x = _mm256_unpacklo_epi32(x, x);
        const __m256i e =
            _mm256_or_si256(_mm256_mulhi_epu16(_mm256_and_si256(_mm256_mullo_epi16(x, mul), mask), expand), alpha);
        const __m256i sum = _mm256_add_epi16(e, _mm256_shuffle_epi32(e, _MM_SHUFFLE(1, 0, 3, 2)));
        const __m256i thirds = _mm256_srli_epi16(
            _mm256_mulhi_epu16(_mm256_add_epi16(sum, e), _mm256_set1_epi16(static_cast<short>(0xAAAB))), 1);
        const __m256i half = _mm256_and_si256(_mm256_srli_epi16(sum, 1), _mm256_set_epi64x(0, -1, 0, -1));
        const __m256i bThree = _mm256_set_m128i(_mm_set1_epi32(bThreeR ? -1 : 0), _mm_set1_epi32(bThreeL ? -1 : 0));
        const __m256i pal = _mm256_packus_epi16(
            e, _mm256_or_si256(_mm256_and_si256(bThree, half), _mm256_andnot_si256(bThree, thirds)));
        const DWORD idxL = static_cast<DWORD>(left >> 32), idxR = static_cast<DWORD>(right >> 32);
        for (int k = 0; k < kBlockSide; ++k) {
            const unsigned bitsL = (idxL >> (24 - 8 * k)) & 0xFF, bitsR = (idxR >> (24 - 8 * k)) & 0xFF;
            const __m256i pick =
                _mm256_set_m128i(_mm_load_si128(reinterpret_cast<const __m128i*>(kRowShuffles.mask[bitsR])),
                                 _mm_load_si128(reinterpret_cast<const __m128i*>(kRowShuffles.mask[bitsL])));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(pRow0 + static_cast<size_t>(k) * nStride),
                                _mm256_shuffle_epi8(pal, pick));
        }
    }
};

struct tagRowsPlain {
    static void Store(__m128i pal, DWORD idx, BYTE* pRow0, size_t nStride) {
        uint32_t words[4];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(words), pal);
        for (int k = 0; k < kBlockSide; ++k) {
            const unsigned bits = (idx >> (24 - 8 * k)) & 0xFF;
            const uint32_t row[4] = {words[bits & 3], words[(bits >> 2) & 3], words[(bits >> 4) & 3], words[bits >> 6]};
            std::memcpy(pRow0 + static_cast<size_t>(k) * nStride, row, sizeof row);
        }
    }
};

// One block row of an image of four bytes a pixel: whole blocks write their
// rows from the palette vector; blocks cut by the image's edge pixel by pixel.
struct tagWordRow {
    const BYTE* pIn;  ///< the row's first block
    int nBlockCols;
    int y0;
    int width;
    BYTE* out;  ///< the image
    const tagPaletteMaths* pMaths;
};

template <typename Rows>
void DecodeWordRow(const tagWordRow& r) {
    // Locals, which the image's stores cannot alias.
    const tagPaletteMaths maths = *r.pMaths;
    const BYTE* pIn = r.pIn;
    BYTE* const out = r.out;
    const int width = r.width, y0 = r.y0, nBlockCols = r.nBlockCols;
    const size_t nStride = static_cast<size_t>(width) * 4;
    int bc = 0;
    if (y0 >= 0) {
        BYTE* pRow0 = out + static_cast<size_t>(y0) * nStride;
        const int nWhole = width / kBlockSide;
        if constexpr (requires { Rows::kPairs; }) {
            for (; bc + 1 < nWhole; bc += 2) {
                uint64_t pair[2];
                std::memcpy(pair, pIn + static_cast<size_t>(bc) * kBlockBytes, sizeof pair);
                Rows::StorePair(pair[0], pair[1], maths, pRow0 + static_cast<size_t>(bc) * 16, nStride);
            }
        }
        for (; bc < nWhole; ++bc) {
            uint64_t block;
            std::memcpy(&block, pIn + static_cast<size_t>(bc) * kBlockBytes, kBlockBytes);
            Rows::Store(BlockPaletteWords(static_cast<uint32_t>(block), maths), static_cast<DWORD>(block >> 32),
                        pRow0 + static_cast<size_t>(bc) * 16, nStride);
        }
    }
    for (; bc < nBlockCols; ++bc) {
        uint64_t block;
        std::memcpy(&block, pIn + static_cast<size_t>(bc) * kBlockBytes, kBlockBytes);
        uint32_t words[4];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(words), BlockPaletteWords(static_cast<uint32_t>(block), maths));
        const DWORD idx = static_cast<DWORD>(block >> 32);
        ScatterBlock(y0, bc * kBlockSide, width, [&](int row, int col, int p) {
            const int index = static_cast<int>((idx >> IndexShift(p)) & 3);
            std::memcpy(out + (static_cast<size_t>(row) * static_cast<size_t>(width) + static_cast<size_t>(col)) * 4,
                        &words[index], 4);
        });
    }
}

// Everything inlined, so that the row stores compile with the byte shuffle.
__attribute__((target("ssse3"), flatten)) void DecodeWordRowSSSE3(const tagWordRow& r) { DecodeWordRow<tagRowsSSSE3>(r); }
__attribute__((target("avx2"), flatten)) void DecodeWordRowAVX2(const tagWordRow& r) { DecodeWordRow<tagRowsAVX2>(r); }
__attribute__((flatten)) void DecodeWordRowPlain(const tagWordRow& r) { DecodeWordRow<tagRowsPlain>(r); }

using DXT1Impl::eDecodeForm;

eDecodeForm WidestForm(eDecodeForm limit) {
    __builtin_cpu_init();  // may run before the constructors of libgcc
    static const bool s_bSSSE3 = __builtin_cpu_supports("ssse3");
    static const bool s_bAVX2 = __builtin_cpu_supports("avx2");
    if (s_bAVX2 && limit <= eDecodeForm::AVX2) return eDecodeForm::AVX2;
    if (s_bSSSE3 && limit <= eDecodeForm::SSSE3) return eDecodeForm::SSSE3;
    return eDecodeForm::Plain;
}

std::atomic<eDecodeForm> s_decodeForm{WidestForm(eDecodeForm::Best)};

// Images of four bytes a pixel, by block rows.
void DecompressWords(const BYTE* blocks, int width, int height, const tagLayout& L, BYTE* out) {
    static_assert(std::endian::native == std::endian::little);
    const int nBlockCols = BlocksAlong(width);
    const tagPaletteMaths maths = PaletteMaths(L);
    const eDecodeForm form = s_decodeForm.load(std::memory_order_relaxed);
    ForEachBlockRow(width, height, kParallelDecodeBlocks, [&](int b) {
        const tagWordRow row{blocks + static_cast<size_t>(b) * static_cast<size_t>(nBlockCols) * kBlockBytes, nBlockCols,
                             height - kBlockSide - kBlockSide * b, width, out, &maths};
        if (form == eDecodeForm::AVX2)
            DecodeWordRowAVX2(row);
        else if (form == eDecodeForm::SSSE3)
            DecodeWordRowSSSE3(row);
        else
            DecodeWordRowPlain(row);
    });
}

// 2 x 2 box reduction of `channels` interleaved bytes a pixel, in place. Each
// output lies at or before the first input it reads, and every byte is read
// before the output that may overwrite it is written.
void ReduceHalf(int height, BYTE* pixels, int width, int channels) {
    if (pixels == nullptr || height < 2 || width < 2) return;
    const size_t inRow = static_cast<size_t>(width) * static_cast<size_t>(channels);
    const int outHeight = height / 2;
    const int outWidth = width / 2;
    BYTE* pOut = pixels;
    for (int r = 0; r < outHeight; ++r) {
        const BYTE* pTop = pixels + static_cast<size_t>(2 * r) * inRow;
        const BYTE* pNext = pTop + inRow;
        for (int c = 0; c < outWidth; ++c) {
            const size_t at = static_cast<size_t>(2 * c) * static_cast<size_t>(channels);
            for (int ch = 0; ch < channels; ++ch) {
                const size_t i = at + static_cast<size_t>(ch);
                const int sum = pTop[i] + pTop[i + channels] + pNext[i] + pNext[i + channels];
                *pOut++ = static_cast<BYTE>(sum >> 2);
            }
        }
    }
}

}  // namespace

void DXT1Impl::SetDecodeForm(eDecodeForm form) noexcept {
    s_decodeForm.store(WidestForm(form), std::memory_order_relaxed);
}

DXT1Impl::eDecodeForm DXT1Impl::GetDecodeForm() noexcept {
    return s_decodeForm.load(std::memory_order_relaxed);
}

int XDXT1GetBytesPerPixel(int layout) noexcept {
    return IsLayout(layout) ? kLayouts[layout].nBytes : 0;
}

uint32_t XDXT1GetStorageSize(int width, int height) noexcept {
    if (width < 0 || height < 0) return 0;
    if (width < kBlockSide && height < kBlockSide) return kBlockBytes;
    const uint64_t n = static_cast<uint64_t>(BlocksAlong(width)) *
                       static_cast<uint64_t>(BlocksAlong(height)) * kBlockBytes;
    return n > UINT32_MAX ? 0 : static_cast<uint32_t>(n);
}

void XDXT1CompressBlock(const BYTE red[16], const BYTE green[16], const BYTE blue[16],
                        const BYTE alpha[16], WORD& colour0, WORD& colour1,
                        DWORD& indices) noexcept {
    tagBlockFit fit;
    if (BeginBlock(red, green, blue, alpha, fit, colour0, colour1, indices)) return;
    float v[3];
    if (!FitAxis(fit, alpha, v)) {
        EncodeSingle(alpha, fit.mean[0], fit.mean[1], fit.mean[2], colour0, colour1, indices);
        return;
    }
    FinishBlock(fit, alpha, v, colour0, colour1, indices);
}

void XDXT1DecompressBlock(WORD colour0, WORD colour1, DWORD indices, BYTE red[16],
                          BYTE green[16], BYTE blue[16], BYTE alpha[16]) noexcept {
    uint32_t words[4];
    BlockPalette(colour0, colour1, tagWordShifts{0, 8, 16, 24}, words);
    for (int p = 0; p < kBlockPixels; ++p) {
        const uint32_t w = words[(indices >> IndexShift(p)) & 3];
        red[p] = static_cast<BYTE>(w);
        green[p] = static_cast<BYTE>(w >> 8);
        blue[p] = static_cast<BYTE>(w >> 16);
        alpha[p] = static_cast<BYTE>(w >> 24);
    }
}

uint32_t XDXT1CompressPlanes(const BYTE* red, const BYTE* green, const BYTE* blue,
                             const BYTE* alpha, int width, int height, BYTE* out) noexcept {
    if (red == nullptr || green == nullptr || blue == nullptr || out == nullptr ||
        !ValidSize(width, height))
        return 0;
    const auto fetch = [&](size_t at, BYTE& r, BYTE& g, BYTE& b, BYTE& a) {
        r = red[at];
        g = green[at];
        b = blue[at];
        if (alpha != nullptr) a = alpha[at];
    };
    return CompressWith(width, height, out, fetch,
                        [&](int y0, int x, tagBatchSlot& slot, WORD&, WORD&, DWORD&) {
                            for (BYTE& a : slot.alpha) a = 255;
                            GatherBlock(y0, x, width, [&](int row, int col, int p) {
                                fetch(static_cast<size_t>(row) * static_cast<size_t>(width) +
                                          static_cast<size_t>(col),
                                      slot.red[p], slot.green[p], slot.blue[p], slot.alpha[p]);
                            });
                            return false;
                        });
}

uint32_t XDXT1CompressImage(int layout, const BYTE* pixels, int width, int height,
                            BYTE* out) noexcept {
    if (pixels == nullptr || out == nullptr || !IsLayout(layout) || !ValidSize(width, height))
        return 0;
    const tagLayout& L = kLayouts[layout];
    const auto fetch = [&](size_t at, BYTE& r, BYTE& g, BYTE& b, BYTE& a) {
        const BYTE* px = pixels + at * static_cast<size_t>(L.nBytes);
        r = px[L.nRed];
        g = px[L.nGreen];
        b = px[L.nBlue];
        if (L.nAlpha >= 0) a = px[L.nAlpha];
    };
    const size_t nStride = static_cast<size_t>(width) * static_cast<size_t>(L.nBytes);
    const auto rowOf = [&](int y0, int x) {
        return pixels + static_cast<size_t>(y0) * nStride + static_cast<size_t>(x) * static_cast<size_t>(L.nBytes);
    };
    switch (L.nBytes) {
    case 1:
        return CompressWith(width, height, out, fetch, [&](int y0, int x, tagBatchSlot& slot, WORD&, WORD&, DWORD&) {
            GatherWhole<1>(rowOf(y0, x), nStride, L, slot);
            return false;
        });
    case 3:
        return CompressWith(width, height, out, fetch, [&](int y0, int x, tagBatchSlot& slot, WORD&, WORD&, DWORD&) {
            GatherWhole<3>(rowOf(y0, x), nStride, L, slot);
            return false;
        });
    default:
        return CompressWith(width, height, out, fetch,
                            [&](int y0, int x, tagBatchSlot& slot, WORD& c0, WORD& c1, DWORD& idx) {
                                const BYTE* pRow0 = rowOf(y0, x);
                                uint32_t first = 0;
                                if (UniformWords(pRow0, nStride, L, first)) {
                                    const auto byte = [first](int o) { return static_cast<int>((first >> (8 * o)) & 0xFF); };
                                    EncodeSingleColour(0, byte(L.nRed), byte(L.nGreen), byte(L.nBlue), c0, c1, idx);
                                    return true;
                                }
                                GatherWords(pRow0, nStride, L, slot);
                                return false;
                            });
    }
}

void XDXT1DecompressPlanes(const BYTE* blocks, int width, int height, BYTE* red, BYTE* green,
                           BYTE* blue, BYTE* alpha) noexcept {
    if (blocks == nullptr || red == nullptr || green == nullptr || blue == nullptr ||
        !ValidSize(width, height))
        return;
    DecompressWith(blocks, width, height, [&](size_t at, BYTE r, BYTE g, BYTE b, BYTE a) {
        red[at] = r;
        green[at] = g;
        blue[at] = b;
        if (alpha != nullptr) alpha[at] = a;
    });
}

void XDXT1DecompressImage(const BYTE* blocks, int width, int height, int layout,
                          BYTE* out) noexcept {
    if (blocks == nullptr || out == nullptr || !IsLayout(layout) || !ValidSize(width, height))
        return;
    const tagLayout& L = kLayouts[layout];
    if (L.nBytes == 4) {
        DecompressWords(blocks, width, height, L, out);
        return;
    }
    DecompressWith(blocks, width, height, [&](size_t at, BYTE r, BYTE g, BYTE b, BYTE a) {
        BYTE* px = out + at * static_cast<size_t>(L.nBytes);
        if (L.nBytes == 1) {
            px[0] = b;
            return;
        }
        px[L.nRed] = r;
        px[L.nGreen] = g;
        px[L.nBlue] = b;
        if (L.nAlpha >= 0) px[L.nAlpha] = a;
    });
}

void XReduceHalfPlanar(int height, BYTE* plane0, BYTE* plane1, BYTE* plane2,
                       int width) noexcept {
    ReduceHalf(height, plane0, width, 1);
    ReduceHalf(height, plane1, width, 1);
    ReduceHalf(height, plane2, width, 1);
}

void XReduceHalfRGB(int height, BYTE* pixels, int width) noexcept {
    ReduceHalf(height, pixels, width, 3);
}

}  // namespace Veltrane::QOV
