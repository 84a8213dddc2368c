// The back buffer's raster pictures: stretched, masked and blended on an
// unrotated view, bilinear on a turned one. On a 32-bit DIB section the rows
// are written directly by row kernels whose vector forms repeat the plain
// per-pixel expressions lane by lane (this file is built without contraction
// into FMA, so that every form rounds alike); any other surface goes pixel by
// pixel through GetPixel and SetPixel.
#include "drawing/XBackBuffer.h"
#include "drawing/XBackBufferRasterImpl.h"

#include "platform/gdi/PlatformGdiBlit.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace Veltrane::QOV {

using namespace Platform;
using BackBufferRaster::Ceil4;

namespace {

// The members run blue, green, red, the byte order of a 24-bit DIB pixel, so SourceColour can fill
// an Rgb from q[0], q[1], q[2] in sequence.
struct Rgb {
    double b, g, r;
};

// Pixel (x, memory row) of a 24-bit or 8-bit picture whose colour table
// follows its header.
Rgb SourceColour(const uint8_t* image, const BITMAPINFOHEADER* h, size_t stride, int x, int row) noexcept
{
    // The row counts in memory order, so callers that think in rows from the top must flip it
    // first; the stride carries the row padding.
    const uint8_t* p = image + static_cast<size_t>(row) * stride;
    if (h->biBitCount == 8) {
        const auto* table = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const uint8_t*>(h) + h->biSize);
        // In a DIB header a biClrUsed of 0 means the full table for the bit depth, here 256
        // entries. Larger counts are capped at 256, as a byte can index no further.
        const uint32_t colours = h->biClrUsed == 0 || h->biClrUsed > 256 ? 256 : h->biClrUsed;
        const uint8_t i = p[x];
        if (i >= colours)
            return {0, 0, 0};  // an index beyond the table is black
        return {double(table[i].rgbBlue), double(table[i].rgbGreen), double(table[i].rgbRed)};
    }
    const uint8_t* q = p + static_cast<size_t>(x) * (h->biBitCount / 8);
    return {double(q[0]), double(q[1]), double(q[2])};
}

// fmod(trunc(t), 256) of a finite t below 2^31 in size is the remainder of
// its integer part, which the conversion and % give without a division in
// floating point.
int Wrap256(double t) noexcept { return static_cast<int>(t) % 256; }

// Mixes v at opacity a over d at 1 - a, truncating twice: first the weighted source, then the sum.
// The two steps can lose a level: v = d = 101 under mask byte 128 gives 50.30, cut to 50, then 50
// + 50.70 = 100.70, cut to 100 and not 101. Another form of the blend must truncate at the same
// two places to agree.
int Blend(double v, double a, double d) noexcept
{
    const int part = Wrap256(v * a);
    return Wrap256(part + d * (1 - a));
}

/// The blend's opacity of every mask byte, (255 - m) / 255, and its complement.
struct tagOpacity {
    // Mask byte 0 gives a = 1 and replaces the destination with the source; 255 gives a = 0 and
    // leaves the destination as it was.
    double a[256]{}, rest[256]{};
    constexpr tagOpacity() noexcept
    {
        for (int m = 0; m < 256; ++m) {
            a[m] = (255 - m) / 255.0;
            // The complement is taken from the rounded a and not computed as m / 255.0, because
            // Blend uses 1 - a and the two can differ in the last bit.
            rest[m] = 1 - a[m];
        }
    }
};
// Division and subtraction round alike at compile time and at run time.
constexpr tagOpacity kOpacity;

/// Blend with the opacity of a mask byte: the same operations on the same values.
int BlendByte(int v, int m, int d) noexcept
{
    // An integer v converts to double exactly, so this agrees with Blend for whole source values.
    // A bilinear result has a fraction that the int parameter would drop, which is why TurnedPixel
    // calls Blend instead.
    const int part = Wrap256(v * kOpacity.a[m]);
    return Wrap256(part + d * kOpacity.rest[m]);
}

// The words of the 32-bit DIB section selected into a context (0x00RRGGBB,
// as GetPixel reads and SetPixel writes them), so that the raster paths read
// and write rows directly; absent for any other surface.
struct tagDirectSurface {
    // Borrowed from the bitmap, not owned: the pointer holds only while that bitmap exists, so an
    // instance is opened afresh for each drawing call.
    uint32_t* pBits = nullptr;
    int nWidth = 0, nHeight = 0;
    bool bBottomUp = true;

    bool Open(HDC hdc)
    {
        const HGDIOBJ selected = hdc ? GetCurrentObject(hdc, OBJ_BITMAP) : nullptr;
        BITMAP bm{};
        // GetObject gives a bits pointer for a DIB section and null for a device-dependent bitmap.
        // The byte width must be exactly four times the pixel width, since Row steps from row to
        // row by nWidth words.
        if (!selected || GetObjectA(selected, sizeof bm, &bm) == 0 || !bm.bmBits || bm.bmBitsPixel != 32 ||
            bm.bmWidth <= 0 || bm.bmHeight <= 0 || bm.bmWidthBytes != 4 * bm.bmWidth)
            return false;
        pBits = static_cast<uint32_t*>(bm.bmBits);
        nWidth = bm.bmWidth;
        nHeight = bm.bmHeight;
        bBottomUp = IsBottomUpBitmap(static_cast<HBITMAP>(selected));
        return true;
    }
    /// Row y counted from the top; null outside the surface.
    uint32_t* Row(int y) const noexcept
    {
        if (y < 0 || y >= nHeight)
            return nullptr;
        // A bottom-up bitmap keeps its top row last in memory: with nHeight 100, y = 0 is memory
        // row 99 and y = 99 is memory row 0.
        const int r = bBottomUp ? nHeight - 1 - y : y;
        return pBits + static_cast<size_t>(r) * static_cast<size_t>(nWidth);
    }
};

// A COLORREF holds red in its low byte while a surface word holds blue there, so the outer
// channels trade places: the word 0x00112233 becomes the COLORREF 0x00332211.
constexpr COLORREF ColourOfWord(uint32_t w) noexcept
{
    return RGB(static_cast<uint8_t>(w >> 16), static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w));
}

// Each channel is cut to its low eight bits before it is shifted, so a value out of range wraps
// and cannot spill into its neighbour. The top byte of the result is 0.
constexpr uint32_t Word(int r, int g, int b) noexcept
{
    return (static_cast<uint32_t>(static_cast<uint8_t>(r)) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(g)) << 8) | static_cast<uint8_t>(b);
}

constexpr uint32_t WordOfColour(COLORREF c) noexcept
{
    return Word(GetRValue(c), GetGValue(c), GetBValue(c));
}

// --- Vector lanes ------------------------------------------------------------
// GCC 12 takes the intrinsics' own undefined registers for uninitialised.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// Each form gives a double lane per pixel (D), an int32 lane per pixel (I)
// and a lane mask (M).

struct tagLanes512 {
    static constexpr int N = 8;
    using D = __m512d;
    using I = __m256i;
    using M = __mmask8;
// The attribute lets these functions use instructions that the rest of the program may not be
// built for. Code that reaches them must run only after the processor has been found to support
// them.
#define QOV_T __attribute__((target("avx2,avx512f,avx512vl,avx512bw"))) static inline
    QOV_T D Set(double v) { return _mm512_set1_pd(v); }
    QOV_T D Iota(int x) { return _mm512_add_pd(_mm512_set1_pd(x), _mm512_setr_pd(0, 1, 2, 3, 4, 5, 6, 7)); }
    QOV_T D Add(D a, D b) { return _mm512_add_pd(a, b); }
    QOV_T D Sub(D a, D b) { return _mm512_sub_pd(a, b); }
    QOV_T D Mul(D a, D b) { return _mm512_mul_pd(a, b); }
    QOV_T D Div(D a, D b) { return _mm512_div_pd(a, b); }
    // Fused operations round once, where a Mul followed by an Add rounds twice. The last bit can
    // therefore differ from the plain expression, which matters wherever a truncation follows.
    QOV_T D MulAdd(D a, D b, D c) { return _mm512_fmadd_pd(a, b, c); }
    QOV_T D NegMulAdd(D a, D b, D c) { return _mm512_fnmadd_pd(a, b, c); }
    QOV_T D FromI(I v) { return _mm512_cvtepi32_pd(v); }
    // Truncates towards zero as a C++ conversion to int does, whatever rounding mode is set.
    QOV_T I TruncI(D v) { return _mm512_cvttpd_epi32(v); }
    QOV_T D TruncD(D v) { return _mm512_roundscale_pd(v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC); }
    // The comparisons are ordered, so a lane holding NaN is off, just as the plain >= and < are
    // false for NaN.
    QOV_T M GE(D a, D b) { return _mm512_cmp_pd_mask(a, b, _CMP_GE_OQ); }
    QOV_T M LT(D a, D b) { return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ); }
    QOV_T M And(M a, M b) { return static_cast<M>(a & b); }
    QOV_T bool Any(M m) { return m != 0; }
    // Turns on the lowest n lanes: n = 3 gives binary 111. With n = 8 the shift happens in 32 bits
    // and gives 255, all lanes, before the cast to the 8-bit mask.
    QOV_T M First(int n) { return static_cast<M>((1u << n) - 1); }
    QOV_T M IsZero(I v) { return _mm256_cmpeq_epi32_mask(v, _mm256_setzero_si256()); }
    QOV_T I SetI(int v) { return _mm256_set1_epi32(v); }
    QOV_T I AddI(I a, I b) { return _mm256_add_epi32(a, b); }
    QOV_T I SubI(I a, I b) { return _mm256_sub_epi32(a, b); }
    QOV_T I MinI(I a, I b) { return _mm256_min_epi32(a, b); }
    QOV_T I MulI(I a, I b) { return _mm256_mullo_epi32(a, b); }
    QOV_T I AndI(I a, I b) { return _mm256_and_si256(a, b); }
    QOV_T I OrI(I a, I b) { return _mm256_or_si256(a, b); }
    QOV_T I ShrV(I a, I n) { return _mm256_srlv_epi32(a, n); }
    template <int S>
    QOV_T I Shr(I a) { return _mm256_srli_epi32(a, S); }
    template <int S>
    QOV_T I Shl(I a) { return _mm256_slli_epi32(a, S); }
    // Takes a where the mask is on and b elsewhere. The intrinsic wants them the other way round,
    // hence the swapped arguments.
    QOV_T I Select(M m, I a, I b) { return _mm256_mask_blend_epi32(m, b, a); }
    QOV_T I Load(const uint32_t* p, int n)
    {
        // A short load reads just the first n words and zeroes the other lanes, so the tail of a
        // row touches no memory past its end.
        return n == N ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)) : _mm256_maskz_loadu_epi32(First(n), p);
    }
    QOV_T I LoadI(const int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    QOV_T void StoreI(int32_t* p, I v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    // Lanes that are off leave their memory untouched, so pixels outside the mask keep their value
    // without being read and written back.
    QOV_T void Store(uint32_t* p, M m, I v) { _mm256_mask_storeu_epi32(p, m, v); }
    QOV_T I SelectEq(I a, I b, I x, I y) { return _mm256_mask_blend_epi32(_mm256_cmpeq_epi32_mask(a, b), y, x); }
    // The 24-bit words at bits 0 and 24 of eight 64-bit words.
    QOV_T I Low24(const uint64_t* q)
    {
        // Each 64-bit word can hold two neighbouring 24-bit pixels, the first in bits 0 to 23 and
        // the second in bits 24 to 47. The mask removes the part of the second that stays in the
        // low 32 bits.
        return AndI(_mm512_cvtepi64_epi32(_mm512_loadu_si512(q)), SetI(0xFFFFFF));
    }
    QOV_T I High24(const uint64_t* q)
    {
        return AndI(_mm512_cvtepi64_epi32(_mm512_srli_epi64(_mm512_loadu_si512(q), 24)), SetI(0xFFFFFF));
    }
    // Eight 24-bit pixels (24 bytes, none read beyond) as words; eight bytes as lanes.
    QOV_T I Load24(const uint8_t* p)
    {
        // The mask has 24 bits set, one per byte to load, so a run that ends at the end of its
        // buffer is not overrun.
        const __m256i b = _mm256_maskz_loadu_epi8(0xFFFFFFu, p);
        // The byte shuffle that follows cannot cross the middle of the register. Dwords 3 to 5,
        // which are bytes 12 to 23, are therefore moved to the start of the upper half, and the
        // same shuffle pattern then serves both halves.
        const __m256i lanes = _mm256_permutevar8x32_epi32(b, _mm256_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6));
        return _mm256_shuffle_epi8(lanes, _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2,
                                                           -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1));
    }
    QOV_T I LoadBytes(const uint8_t* p) { return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))); }
#undef QOV_T
};

// The same operations as the 512-bit lanes under the same names, so one kernel source compiles
// against either. Without mask registers a mask is a vector as wide as the doubles, and has to be
// narrowed before it can steer int32 lanes.
struct tagLanes256 {
    static constexpr int N = 4;
    using D = __m256d;
    using I = __m128i;
    using M = __m256d;  // all ones in a lane that is on
#define QOV_T __attribute__((target("avx2,fma"))) static inline
    QOV_T D Set(double v) { return _mm256_set1_pd(v); }
    QOV_T D Iota(int x) { return _mm256_add_pd(_mm256_set1_pd(x), _mm256_setr_pd(0, 1, 2, 3)); }
    QOV_T D Add(D a, D b) { return _mm256_add_pd(a, b); }
    QOV_T D Sub(D a, D b) { return _mm256_sub_pd(a, b); }
    QOV_T D Mul(D a, D b) { return _mm256_mul_pd(a, b); }
    QOV_T D Div(D a, D b) { return _mm256_div_pd(a, b); }
    QOV_T D MulAdd(D a, D b, D c) { return _mm256_fmadd_pd(a, b, c); }
    QOV_T D NegMulAdd(D a, D b, D c) { return _mm256_fnmadd_pd(a, b, c); }
    QOV_T D FromI(I v) { return _mm256_cvtepi32_pd(v); }
    QOV_T I TruncI(D v) { return _mm256_cvttpd_epi32(v); }
    QOV_T D TruncD(D v) { return _mm256_round_pd(v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC); }
    QOV_T M GE(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_GE_OQ); }
    QOV_T M LT(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
    QOV_T M And(M a, M b) { return _mm256_and_pd(a, b); }
    QOV_T bool Any(M m) { return _mm256_movemask_pd(m) != 0; }
    // Compares the lane numbers 0 to 3 with n: n = 2 turns on lanes 0 and 1, and n = 4 turns on
    // all of them.
    QOV_T M First(int n) { return _mm256_cmp_pd(Iota(0), _mm256_set1_pd(n), _CMP_LT_OQ); }
    // The 32-bit comparison gives 0 or -1 per lane, and sign extension to 64 bits keeps that all
    // zeros or all ones, the shape M needs.
    QOV_T M IsZero(I v) { return _mm256_castsi256_pd(_mm256_cvtepi32_epi64(_mm_cmpeq_epi32(v, _mm_setzero_si128()))); }
    QOV_T I SetI(int v) { return _mm_set1_epi32(v); }
    QOV_T I AddI(I a, I b) { return _mm_add_epi32(a, b); }
    QOV_T I SubI(I a, I b) { return _mm_sub_epi32(a, b); }
    QOV_T I MinI(I a, I b) { return _mm_min_epi32(a, b); }
    QOV_T I MulI(I a, I b) { return _mm_mullo_epi32(a, b); }
    QOV_T I AndI(I a, I b) { return _mm_and_si128(a, b); }
    QOV_T I OrI(I a, I b) { return _mm_or_si128(a, b); }
    QOV_T I ShrV(I a, I n) { return _mm_srlv_epi32(a, n); }
    template <int S>
    QOV_T I Shr(I a) { return _mm_srli_epi32(a, S); }
    template <int S>
    QOV_T I Shl(I a) { return _mm_slli_epi32(a, S); }
    // The lane mask as one int32 lane per pixel.
    QOV_T I Narrow(M m)
    {
        // Both halves of a 64-bit mask lane are equal, so keeping the even dwords loses nothing.
        // They are gathered into the lower 128 bits.
        const __m256i w = _mm256_permutevar8x32_epi32(_mm256_castpd_si256(m), _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
        return _mm256_castsi256_si128(w);
    }
    QOV_T I Select(M m, I a, I b) { return _mm_blendv_epi8(b, a, Narrow(m)); }
    QOV_T I Load(const uint32_t* p, int n)
    {
        return n == N ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(p))
                      : _mm_maskload_epi32(reinterpret_cast<const int*>(p), Narrow(First(n)));
    }
    QOV_T I LoadI(const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    QOV_T void StoreI(int32_t* p, I v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    QOV_T void Store(uint32_t* p, M m, I v) { _mm_maskstore_epi32(reinterpret_cast<int*>(p), Narrow(m), v); }
    QOV_T I SelectEq(I a, I b, I x, I y) { return _mm_blendv_epi8(y, x, _mm_cmpeq_epi32(a, b)); }
    QOV_T I LowDwords(__m256i q)
    {
        // AVX2 has no instruction that narrows 64-bit lanes to 32 bits, so the even dwords, the
        // low halves, are permuted together instead.
        return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(q, _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7)));
    }
    QOV_T I Low24(const uint64_t* q)
    {
        return AndI(LowDwords(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q))), SetI(0xFFFFFF));
    }
    QOV_T I High24(const uint64_t* q)
    {
        return AndI(LowDwords(_mm256_srli_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q)), 24)),
                    SetI(0xFFFFFF));
    }
    // Four 24-bit pixels (12 bytes, none read beyond) as words; four bytes as lanes.
    QOV_T I Load24(const uint8_t* p)
    {
        // Loads three dwords, exactly the 12 bytes of four pixels, and leaves the fourth dword
        // zero.
        const __m128i b = _mm_maskload_epi32(reinterpret_cast<const int*>(p), _mm_setr_epi32(-1, -1, -1, 0));
        return _mm_shuffle_epi8(b, _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1));
    }
    QOV_T I LoadBytes(const uint8_t* p)
    {
        // The copy reads exactly four bytes and puts no demand on the alignment of p.
        int32_t v;
        std::memcpy(&v, p, 4);
        return _mm_cvtepu8_epi32(_mm_cvtsi32_si128(v));
    }
#undef QOV_T
};

// --- Blended words -----------------------------------------------------------

void BlendWordsPlain(uint32_t* dst, const uint32_t* src, int n) noexcept
{
    for (int i = 0; i < n; ++i) {
        const uint32_t s = src[i], d = dst[i];
        // The top byte of a source word carries the mask, so one array brings colour and opacity
        // together. The word written back has a top byte of 0.
        const int m = static_cast<int>(s >> 24);
        dst[i] = Word(BlendByte(static_cast<int>((s >> 16) & 0xFF), m, static_cast<int>((d >> 16) & 0xFF)),
                      BlendByte(static_cast<int>((s >> 8) & 0xFF), m, static_cast<int>((d >> 8) & 0xFF)),
                      BlendByte(static_cast<int>(s & 0xFF), m, static_cast<int>(d & 0xFF)));
    }
}

// --- Turned pictures ---------------------------------------------------------

// The source position of a device pixel, as the plain rule computes it.
struct tagSourcePos {
    double sx, sy;
};

// Maps the device pixel into the picture's own coordinates with c and d, then scales along each
// axis. x0 falls on column 0 and x1 on the last column; y1 falls on memory row 0 and y0 on the
// last row, the order of a bottom-up picture. The result may lie outside the picture, which
// callers must test.
tagSourcePos SourcePos(const BackBufferRaster::tagTurnedPicture& p, int x, int y) noexcept
{
    const double X = p.c[0] * x + p.c[1] * y + p.c[2];
    const double Y = p.d[0] * x + p.d[1] * y + p.d[2];
    // A picture without width would divide by zero and takes column 0 instead. Otherwise the
    // product comes before the division: nSrcW = 5, x0 = 10, x1 = 30 and X = 20 give 4 * 10 / 20 =
    // 2. Another order could round differently and pick another pixel at an edge.
    const double sx = p.x0 == p.x1 ? 0 : (p.nSrcW - 1) * (X - p.x0) / (p.x1 - p.x0);
    const double sy = p.y0 == p.y1 ? p.nSrcH - 1 : (p.nSrcH - 1) * (Y - p.y1) / (p.y0 - p.y1);
    return {sx, sy};
}

// Eight bytes of a buffer of `size` bytes from `off` on, zeros beyond its end.
inline uint64_t Read8(const uint8_t* base, size_t off, size_t size) noexcept
{
    uint64_t q = 0;
    // Near the end of the buffer the bytes are gathered singly, in the order a little-endian load
    // would give them. With size 12 and off 9, bytes 9 to 11 land in bits 0 to 23 and the rest
    // stays zero; an offset at or past the end gives 0.
    if (off + 8 <= size) {
        std::memcpy(&q, base + off, 8);
        return q;
    }
    for (size_t i = off; i < size; ++i)
        q |= uint64_t(base[i]) << (8 * (i - off));
    return q;
}

// The kernels of each form, compiled for its instructions.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif
namespace Lanes256 {
using L = tagLanes256;
#include "drawing/XBackBufferRasterKernels.inl"
}  // namespace Lanes256
#if defined(__clang__)
#pragma clang attribute pop
#pragma clang attribute push(__attribute__((target("avx2,fma,avx512f,avx512vl,avx512bw"))), apply_to = function)
#else
#pragma GCC pop_options
#pragma GCC push_options
#pragma GCC target("avx2,fma,avx512f,avx512vl,avx512bw")
#endif
namespace Lanes512 {
using L = tagLanes512;
#include "drawing/XBackBufferRasterKernels.inl"
}  // namespace Lanes512
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

// With flatten the calls inside a wrapper are inlined where possible, so the small lane functions
// cost no calls. The wrappers are reached only through s_form, which holds no form the processor
// lacks.
#define QOV_AVX512 __attribute__((target("avx2,fma,avx512f,avx512vl,avx512bw"), flatten))
#define QOV_AVX2 __attribute__((target("avx2,fma"), flatten))

QOV_AVX512 void BlendWords512(uint32_t* dst, const uint32_t* src, int n) noexcept
{
    Lanes512::BlendWords(dst, src, n);
}
QOV_AVX2 void BlendWords256(uint32_t* dst, const uint32_t* src, int n) noexcept
{
    Lanes256::BlendWords(dst, src, n);
}
QOV_AVX512 void BlendRun24_512(uint32_t* dst, const uint8_t* src, const uint8_t* mask, int n) noexcept
{
    Lanes512::BlendRun24(dst, src, mask, n);
}
QOV_AVX2 void BlendRun24_256(uint32_t* dst, const uint8_t* src, const uint8_t* mask, int n) noexcept
{
    Lanes256::BlendRun24(dst, src, mask, n);
}
QOV_AVX512 void TurnedRow512(const BackBufferRaster::tagTurnedPicture& p, int y, uint32_t* row, int xBegin,
                             int xEnd) noexcept
{
    Lanes512::TurnedRow(p, y, row, xBegin, xEnd);
}
QOV_AVX2 void TurnedRow256(const BackBufferRaster::tagTurnedPicture& p, int y, uint32_t* row, int xBegin,
                           int xEnd) noexcept
{
    Lanes256::TurnedRow(p, y, row, xBegin, xEnd);
}

#undef QOV_AVX512
#undef QOV_AVX2
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// --- Forms -------------------------------------------------------------------

using BackBufferRaster::eRasterForm;

// Returns the widest form the processor has that is no wider than the limit. The comparisons count
// on the enumeration running from wide to narrow: a limit that comes after a form rules that form
// out. Plain needs nothing and is the last resort.
eRasterForm WidestForm(eRasterForm limit) noexcept
{
    __builtin_cpu_init();  // may run before the constructors of libgcc
    static const bool s_bAVX2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    // AVX-512 also requires the AVX2 and FMA test to pass, because its kernels are compiled for
    // those instructions as well.
    static const bool s_bAVX512 = s_bAVX2 && __builtin_cpu_supports("avx512f") &&
                                  __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw");
    if (s_bAVX512 && limit <= eRasterForm::AVX512)
        return eRasterForm::AVX512;
    if (s_bAVX2 && limit <= eRasterForm::AVX2)
        return eRasterForm::AVX2;
    return eRasterForm::Plain;
}

// Set once at start-up from the processor and read by each raster call. Relaxed order is enough,
// since no other data is published through it and the forms are meant to give equal pixels.
std::atomic<eRasterForm> s_form{WidestForm(eRasterForm::Best)};

}  // namespace

void BackBufferRaster::SetRasterForm(eRasterForm form) noexcept
{
    // The request passes through WidestForm, so a form the processor lacks is replaced by a
    // narrower one. The switches below rely on this and test nothing themselves.
    s_form.store(WidestForm(form), std::memory_order_relaxed);
}

BackBufferRaster::eRasterForm BackBufferRaster::GetRasterForm() noexcept
{
    return s_form.load(std::memory_order_relaxed);
}

void BackBufferRaster::BlendWords(uint32_t* dst, const uint32_t* src, int n) noexcept
{
    // The form is read once per call, so a change made meanwhile by another thread takes effect at
    // a later call and never in the middle of a run.
    switch (s_form.load(std::memory_order_relaxed)) {
    case eRasterForm::AVX512:
        BlendWords512(dst, src, n);
        break;
    case eRasterForm::AVX2:
        BlendWords256(dst, src, n);
        break;
    default:
        BlendWordsPlain(dst, src, n);
    }
}

// Does the work of BlendWords without the gathering step: colours and mask bytes are read where
// they lie, which needs source pixels that are consecutive. The source run must hold 3 * n bytes
// and the mask run n.
void BackBufferRaster::BlendRun24(uint32_t* dst, const uint8_t* src, const uint8_t* mask, int n) noexcept
{
    switch (s_form.load(std::memory_order_relaxed)) {
    case eRasterForm::AVX512:
        BlendRun24_512(dst, src, mask, n);
        break;
    case eRasterForm::AVX2:
        BlendRun24_256(dst, src, mask, n);
        break;
    default:
        for (int i = 0; i < n; ++i) {
            const uint8_t* q = src + 3 * static_cast<size_t>(i);
            const int m = mask[i];
            const uint32_t d = dst[i];
            dst[i] = Word(BlendByte(q[2], m, static_cast<int>((d >> 16) & 0xFF)),
                          BlendByte(q[1], m, static_cast<int>((d >> 8) & 0xFF)), BlendByte(q[0], m, static_cast<int>(d & 0xFF)));
        }
    }
}

// Returns false where the pixel is to stay as it is, and then leaves out unwritten; callers write
// to the surface only on true.
bool BackBufferRaster::TurnedPixel(const tagTurnedPicture& p, int x, int y, uint32_t dst, uint32_t& out) noexcept
{
    const auto [sx, sy] = SourcePos(p, x, y);
    // Written as a negated whole so that a NaN coordinate is refused too. The upper limits are the
    // sizes themselves, so positions past the centre of the last column or row still count, and
    // the casts below give indices inside the picture.
    if (!(sx >= 0 && sx < p.nSrcW && sy >= 0 && sy < p.nSrcH))
        return false;
    const int ix = static_cast<int>(sx), iy = static_cast<int>(sy);
    // The mask is read only when a mode uses it, so pMask may be null for a plain copy.
    const uint8_t m = p.bBinary || p.bBlend ? p.pMask[static_cast<size_t>(iy) * p.nMaskStride + ix] : 0;
    if (p.bBinary && m != 0)
        return false;
    // On the last column or row the neighbour is the pixel itself. With nSrcW = 4 and sx = 3.5
    // both ix and ix1 are 3, the horizontal differences vanish and fx has no effect.
    const int ix1 = std::min(ix + 1, p.nSrcW - 1), iy1 = std::min(iy + 1, p.nSrcH - 1);
    const double fx = sx - ix, fy = sy - iy;
    const Rgb c00 = SourceColour(p.pImage, p.pHeader, p.nStride, ix, iy),
              c10 = SourceColour(p.pImage, p.pHeader, p.nStride, ix1, iy);
    const Rgb c01 = SourceColour(p.pImage, p.pHeader, p.nStride, ix, iy1),
              c11 = SourceColour(p.pImage, p.pHeader, p.nStride, ix1, iy1);
    // Bilinear weighting written as a base value plus differences. With c00 = 10, c10 = 20, c01 =
    // 30, c11 = 60 and both fractions 0.5 it gives 10 + 5 + 10 + 5 = 30, the mean of the four. The
    // order of the terms settles the rounding, so a vector form has to keep it.
    auto bilinear = [&](double Rgb::*ch) {
        return c00.*ch + (c10.*ch - c00.*ch) * fx + (c01.*ch - c00.*ch) * fy +
               (c11.*ch - c01.*ch - c10.*ch + c00.*ch) * fx * fy;
    };
    const double vr = bilinear(&Rgb::r), vg = bilinear(&Rgb::g), vb = bilinear(&Rgb::b);
    // The bilinear values keep their fraction into the blend, where the first truncation comes
    // after the multiplication by a. Cutting them earlier would darken some pixels by a level.
    if (p.bBlend) {
        const double a = (255 - m) / 255.0;
        out = Word(Blend(vr, a, (dst >> 16) & 0xFF), Blend(vg, a, (dst >> 8) & 0xFF), Blend(vb, a, dst & 0xFF));
    } else {
        out = Word(Wrap256(vr), Wrap256(vg), Wrap256(vb));
    }
    return true;
}

void BackBufferRaster::TurnedRow(const tagTurnedPicture& p, int y, uint32_t* row, int xBegin, int xEnd) noexcept
{
    // The vector forms read 24-bit pictures whose byte offsets fit 31 bits.
    constexpr size_t kMaxOffset = static_cast<size_t>(std::numeric_limits<int32_t>::max());
    // The limits are divided by the height, not the strides multiplied by it, so the test itself
    // cannot overflow. It needs nSrcH above zero, which DrawRaster makes sure of for its pictures.
    const bool bVector = p.pHeader->biBitCount == 24 && p.nStride <= kMaxOffset / static_cast<size_t>(p.nSrcH) &&
                         p.nMaskStride <= kMaxOffset / static_cast<size_t>(p.nSrcH);
    const eRasterForm form = bVector ? s_form.load(std::memory_order_relaxed) : eRasterForm::Plain;
    if (form == eRasterForm::AVX512) {
        TurnedRow512(p, y, row, xBegin, xEnd);
        return;
    }
    if (form == eRasterForm::AVX2) {
        TurnedRow256(p, y, row, xBegin, xEnd);
        return;
    }
    for (int x = xBegin; x < xEnd; ++x) {
        uint32_t out = 0;
        if (TurnedPixel(p, x, y, row[x], out))
            row[x] = out;
    }
}

namespace {

// Narrows [xBegin, xEnd) to the pixels whose computed source coordinate
// s(x) = n(x) / span, n(x) = size1 (k0 x + k1y + k2 - origin), can lie in
// [0, size). The coordinate is a line in x computed with a rounding error
// bounded here; pixels whose line value lies beyond the range by more than
// that bound and a pixel's margin are left out. Nothing is narrowed when
// the bound is not small.
void NarrowAxis(double k0, double k1y, double k2, double origin, double span, int size, int& xBegin, int& xEnd) noexcept
{
    constexpr double kEps = std::numeric_limits<double>::epsilon();
    const double size1 = size - 1;
    // The larger end of the span bounds |x| for each pixel in it, so one error bound serves the
    // whole row.
    const double xMax = std::max(std::abs(static_cast<double>(xBegin)), std::abs(static_cast<double>(xEnd)));
    // With size 101, k0 = 1, k1y + k2 = 0, origin 10 and span 50, the slope is 100 / 50 = 2 and
    // the offset is -20: source column = 2x - 20.
    const double slope = size1 * k0 / span, offset = size1 * (k1y + k2 - origin) / span;
    // The computed coordinate strays from the line by the rounding of its
    // five operations, the line's own coefficients by three each.
    const double scale = size1 / std::abs(span);
    // The bound is built from the sizes of the terms and not from their sum, because large terms
    // that cancel leave their rounding behind. The closing size + 2 covers values near the range
    // itself.
    const double err = 8 * kEps * (scale * (std::abs(k0) * xMax + std::abs(k1y) + std::abs(k2) + std::abs(origin)) +
                                   std::abs(slope) * xMax + std::abs(offset) + size + 2);
    // The last test is negated so that a NaN bound also ends here. Returning early costs time but
    // no pixels, since TurnedPixel tests each position again.
    if (!std::isfinite(slope) || !std::isfinite(offset) || !(err < 0.25))
        return;
    const double lo = -1 - err, hi = size + 1 + err;
    // The coordinate is the same along the whole row, so the row is either kept whole or emptied,
    // and the division by the slope is avoided.
    if (slope == 0) {
        if (!(offset >= lo && offset <= hi))
            xEnd = xBegin;
        return;
    }
    // Solves for the x at which the line meets each limit. In the example above, a is just under
    // 9.5 and b just over 61, so a row of [0, 640) shrinks to [8, 64), while the pixels that hit
    // the picture are 10 to 60.
    double a = (lo - offset) / slope, b = (hi - offset) / slope;
    // A negative slope, as in a mirrored picture, meets the upper limit first.
    if (a > b)
        std::swap(a, b);
    if (!(a == a) || !(b == b))
        return;
    // One more pixel either side for the rounding of a and b.
    const double first = std::floor(a) - 1, last = std::ceil(b) + 1;
    // The comparison is made in double, and the cast happens only for a value between the two
    // ends. A huge or infinite bound therefore never reaches the conversion to int.
    if (first > xBegin)
        xBegin = first >= xEnd ? xEnd : static_cast<int>(first);
    // last is still a wanted pixel and xEnd is exclusive, hence the added one.
    if (last + 1 < xEnd)
        xEnd = last + 1 <= xBegin ? xBegin : static_cast<int>(last + 1);
    if (xEnd < xBegin)
        xEnd = xBegin;
}

}  // namespace

// Cuts the row down by columns, then cuts what is left by rows. The result may hold pixels that
// miss the picture but should lose none that hit it, so it saves work and decides nothing.
void BackBufferRaster::TurnedSpan(const tagTurnedPicture& p, int y, int& xBegin, int& xEnd) noexcept
{
    if (xBegin >= xEnd)
        return;
    // An axis without extent is skipped: SourcePos gives it a constant that lies inside the
    // picture, so it excludes nothing. Origin and span must match the ones used there, including
    // the swapped y1 and y0.
    if (p.x0 != p.x1)
        NarrowAxis(p.c[0], p.c[1] * y, p.c[2], p.x0, p.x1 - p.x0, p.nSrcW, xBegin, xEnd);
    if (xBegin < xEnd && p.y0 != p.y1)
        NarrowAxis(p.d[0], p.d[1] * y, p.d[2], p.y1, p.y0 - p.y1, p.nSrcH, xBegin, xEnd);
}

// --- The back buffer's raster paths ------------------------------------------

void XBackBuffer::DrawRaster(const void* pImage, const uint8_t* pMask, const BITMAPINFOHEADER* pHeader, int nMode,
                             double x0, double y0, double x1, double y1)
{
    // A negative height, which marks a top-down DIB, is refused here as well. The code below
    // counts on positive sizes and on memory row 0 being the bottom of the picture.
    if (!pImage || !pHeader || !m_hDC || pHeader->biWidth <= 0 || pHeader->biHeight <= 0 ||
        (pHeader->biBitCount != 8 && pHeader->biBitCount != 24))
        return;
    // With neither flag set, the turned path draws the picture opaque and never touches the mask.
    const bool binary = nMode == 0 && pMask, blend = nMode == 1 && pMask;
    if (m_dRotation != 0) {
        DrawRasterRotated(pImage, pMask, pHeader, binary, blend, x0, y0, x1, y1);
        return;
    }
    const int srcW = pHeader->biWidth, srcH = pHeader->biHeight;
    const POINT d0 = ToDevicePoint(x0, y0), d1 = ToDevicePoint(x1, y1);
    // In 64 bits: far corners saturate to the int range.
    const int64_t w64 = std::abs(int64_t(d0.x) - d1.x) + 1, h64 = std::abs(int64_t(d0.y) - d1.y) + 1;
    if (w64 > INT32_MAX || h64 > INT32_MAX)
        return;
    const int w = static_cast<int>(w64), h = static_cast<int>(h64);
    // This mode drops surplus source lines when shrinking. The default mode would combine them
    // with AND, mixing neighbouring pixels and mask values.
    SetStretchBltMode(m_hDC, COLORONCOLOR);
    const auto* info = reinterpret_cast<const BITMAPINFO*>(pHeader);
    if (nMode == -1) {
        StretchDIBits(m_hDC, d0.x, d0.y, w, h, 0, 0, srcW, srcH, pImage, info, DIB_RGB_COLORS, SRCCOPY);
        return;
    }
    if (binary) {
        // GDI needs the mask as a picture of its own, so a header and a 256-entry table are built
        // in one buffer, the table right behind the header as in a BITMAPINFO.
        std::vector<uint8_t> grey(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD));
        // The positive height makes the mask bottom-up like the picture, so their rows match. A
        // colour count of 0 stands for all 256 entries.
        const BITMAPINFOHEADER h8{sizeof(BITMAPINFOHEADER), srcW, srcH, 1, 8, BI_RGB, 0, 0, 0, 0, 0};
        std::memcpy(grey.data(), &h8, sizeof h8);
        auto* ramp = reinterpret_cast<RGBQUAD*>(grey.data() + sizeof h8);
        // Entry i is grey level i, so each mask byte reaches the raster operation unchanged.
        for (int i = 0; i < 256; ++i)
            ramp[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i), 0};
        // The mask must go first. Where it is 0 the AND clears the surface and the OR that follows
        // puts the picture there; where it is 255 the surface survives the AND, and the OR leaves
        // it alone only if the picture is black at that place.
        StretchDIBits(m_hDC, d0.x, d0.y, w, h, 0, 0, srcW, srcH, pMask,
                      reinterpret_cast<const BITMAPINFO*>(grey.data()), DIB_RGB_COLORS, SRCAND);
        StretchDIBits(m_hDC, d0.x, d0.y, w, h, 0, 0, srcW, srcH, pImage, info, DIB_RGB_COLORS, SRCPAINT);
        return;
    }
    // A blend or binary mode without a mask ends here with nothing drawn, as does any other mode
    // number.
    if (!blend)
        return;
    // DIB rows are padded to a multiple of four bytes: five 24-bit pixels take 15 bytes and occupy
    // 16.
    const size_t stride = Ceil4(static_cast<size_t>(srcW) * pHeader->biBitCount / 8);
    const size_t maskStride = Ceil4(static_cast<size_t>(srcW));
    const auto* image = static_cast<const uint8_t*>(pImage);
    // Only the rows and columns on the surface.
    const int j0 = static_cast<int>(std::clamp<int64_t>(-int64_t(d0.y), 0, h));
    const int j1 = static_cast<int>(std::clamp<int64_t>(int64_t(m_nHeight) - d0.y, 0, h));
    const int i0 = static_cast<int>(std::clamp<int64_t>(-int64_t(d0.x), 0, w));
    const int i1 = static_cast<int>(std::clamp<int64_t>(int64_t(m_nWidth) - d0.x, 0, w));
    tagDirectSurface surface;
    if (surface.Open(m_hDC) && i1 > i0) {
        // The source column of every destination column on the surface once;
        // then each row: its source words under their mask bytes, blended
        // over the row's span by the row kernel.
        const int iBegin = std::max(i0, -d0.x), iEnd = std::min(i1, surface.nWidth - d0.x);
        if (iBegin >= iEnd)
            return;
        std::vector<int> columns(static_cast<size_t>(iEnd - iBegin));
        bool bInside = true;
        for (int i = iBegin; i < iEnd; ++i) {
            const int sc = XInterpolateRound(0, w - 1, 0, srcW - 1, i);
            // One column out of range sends the whole picture to the per-pixel loop below, which
            // skips such columns singly. The fast path can then index rows without a test.
            bInside &= sc >= 0 && sc < srcW;
            columns[static_cast<size_t>(i - iBegin)] = sc;
        }
        if (bInside) {
            // The runs of consecutive source columns: a picture drawn at its
            // own size, or a little larger or smaller, is a few long runs
            // that the row kernel reads in place.
            std::vector<size_t> runs{0};
            // A run starts wherever a column does not follow its predecessor by one: columns 4, 5,
            // 6, 9, 10 give the starts 0 and 3.
            for (size_t k = 1; k < columns.size(); ++k)
                if (columns[k] != columns[k - 1] + 1)
                    runs.push_back(k);
            // The end of the list closes the last run, so run r always spans runs[r] to runs[r +
            // 1]. The example becomes 0, 3, 5.
            runs.push_back(columns.size());
            constexpr size_t kLongRun = 16;
            const bool b24 = pHeader->biBitCount == 24;
            // Reading in place pays only if runs average at least 16 pixels: 640 columns may have
            // at most 40 runs. Otherwise the pixels are gathered into words and blended in one
            // call.
            const bool bRuns = b24 && (runs.size() - 1) * kLongRun <= columns.size();
            uint32_t palette[256]{};  // an index beyond the table is black
            if (!b24) {
                const auto* table =
                    reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const uint8_t*>(pHeader) + pHeader->biSize);
                const uint32_t colours = pHeader->biClrUsed == 0 || pHeader->biClrUsed > 256 ? 256 : pHeader->biClrUsed;
                for (uint32_t c = 0; c < colours; ++c)
                    palette[c] = Word(table[c].rgbRed, table[c].rgbGreen, table[c].rgbBlue);
            }
            // Allocated once and refilled for each row; the run path needs no gathering and leaves
            // it empty.
            std::vector<uint32_t> words(bRuns ? 0 : columns.size());
            for (int j = j0; j < j1; ++j) {
                const int sr = XInterpolateRound(0, h - 1, srcH - 1, 0, j);
                uint32_t* row = surface.Row(d0.y + j);
                // Row gives null below a bitmap shorter than m_nHeight, so this test also keeps
                // writes inside the surface.
                if (sr < 0 || sr >= srcH || row == nullptr)
                    continue;
                const uint8_t* maskRow = pMask + static_cast<size_t>(sr) * maskStride;
                const uint8_t* srcRow = image + static_cast<size_t>(sr) * stride;
                uint32_t* dst = row + d0.x + iBegin;
                if (bRuns) {
                    for (size_t r = 0; r + 1 < runs.size(); ++r) {
                        const size_t k = runs[r];
                        // k counts destination pixels from dst and columns[k] is the matching
                        // source column. Inside a run both advance by one per pixel, so the three
                        // start pointers are all the kernel needs.
                        BackBufferRaster::BlendRun24(dst + k, srcRow + 3 * static_cast<size_t>(columns[k]),
                                                     maskRow + columns[k], static_cast<int>(runs[r + 1] - k));
                    }
                    continue;
                }
                for (size_t k = 0; k < columns.size(); ++k) {
                    const int sc = columns[k];
                    uint32_t s;
                    if (b24) {
                        const uint8_t* q = srcRow + 3 * static_cast<size_t>(sc);
                        // The bytes lie blue, green, red, so this order yields the 0x00RRGGBB
                        // layout of the surface and leaves the top byte free for the mask.
                        s = q[0] | (uint32_t(q[1]) << 8) | (uint32_t(q[2]) << 16);
                    } else {
                        s = palette[srcRow[sc]];
                    }
                    words[k] = s | (uint32_t(maskRow[sc]) << 24);
                }
                BackBufferRaster::BlendWords(dst, words.data(), static_cast<int>(words.size()));
            }
            return;
        }
    }
    // Reached when the surface has no direct rows or a source column fell outside the picture.
    // Rounding and truncation are those of the row kernels' plain form, so the pixels agree.
    for (int j = j0; j < j1; ++j) {
        const int sr = XInterpolateRound(0, h - 1, srcH - 1, 0, j);  // the top row is the last memory row
        if (sr < 0 || sr >= srcH)
            continue;
        for (int i = i0; i < i1; ++i) {
            const int sc = XInterpolateRound(0, w - 1, 0, srcW - 1, i);
            if (sc < 0 || sc >= srcW)
                continue;
            const Rgb s = SourceColour(image, pHeader, stride, sc, sr);
            const double a = (255 - pMask[static_cast<size_t>(sr) * maskStride + sc]) / 255.0;
            const COLORREF d = GetPixel(m_hDC, d0.x + i, d0.y + j);
            // GetPixel reports a position outside the clipping region this way; there is no
            // destination colour to blend with, so the pixel is skipped.
            if (d == CLR_INVALID)
                continue;
            SetPixel(m_hDC, d0.x + i, d0.y + j,
                     RGB(static_cast<uint8_t>(Blend(s.r, a, GetRValue(d))), static_cast<uint8_t>(Blend(s.g, a, GetGValue(d))),
                         static_cast<uint8_t>(Blend(s.b, a, GetBValue(d)))));
        }
    }
}

// Walks the device pixels around the turned picture and asks for each where it falls in the
// source, so the result has no holes. The header must already have passed the checks in
// DrawRaster.
void XBackBuffer::DrawRasterRotated(const void* pImage, const uint8_t* pMask, const BITMAPINFOHEADER* pHeader,
                                    bool bBinary, bool bBlend, double x0, double y0, double x1, double y1)
{
    const int srcW = pHeader->biWidth, srcH = pHeader->biHeight;
    // All four corners are needed: once turned, any of them can be the leftmost or the topmost.
    const POINT c[4] = {ToDevicePoint(x0, y0), ToDevicePoint(x1, y0), ToDevicePoint(x1, y1), ToDevicePoint(x0, y1)};
    int left = c[0].x, right = c[0].x, top = c[0].y, bottom = c[0].y;
    for (const POINT& p : c) {
        left = std::min(left, p.x);
        right = std::max(right, p.x);
        top = std::min(top, p.y);
        bottom = std::max(bottom, p.y);
    }
    // The box is inclusive on all sides. A picture wholly off the surface ends with left above
    // right or top above bottom, and the loops below then do nothing.
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, m_nWidth - 1);
    bottom = std::min(bottom, m_nHeight - 1);
    BackBufferRaster::tagTurnedPicture pic;
    pic.pImage = static_cast<const uint8_t*>(pImage);
    pic.pHeader = pHeader;
    pic.nStride = Ceil4(static_cast<size_t>(srcW) * pHeader->biBitCount / 8);
    pic.pMask = pMask;
    pic.nMaskStride = Ceil4(static_cast<size_t>(srcW));
    pic.nSrcW = srcW;
    pic.nSrcH = srcH;
    // The corners stay in the caller's coordinates, because SourcePos carries each device pixel
    // back there before it compares.
    pic.x0 = x0;
    pic.y0 = y0;
    pic.x1 = x1;
    pic.y1 = y1;
    if (m_devToWorld.m_eMethod == eWarpMethod::Affine) {  // else the identity
        std::copy_n(m_devToWorld.m_c, 3, pic.c);
        std::copy_n(m_devToWorld.m_d, 3, pic.d);
    }
    pic.bBinary = bBinary;
    pic.bBlend = bBlend;
    tagDirectSurface surface;
    if (surface.Open(m_hDC)) {
        // Each row over the span that can fall on the picture.
        const int xEnd = std::min(right + 1, surface.nWidth);
        for (int y = top; y <= bottom; ++y) {
            uint32_t* row = surface.Row(y);
            // The ends are copied for every row because TurnedSpan narrows them in place, and the
            // next row needs the full box again.
            int xb = left, xe = xEnd;
            if (row == nullptr || xb >= xe)
                continue;
            BackBufferRaster::TurnedSpan(pic, y, xb, xe);
            BackBufferRaster::TurnedRow(pic, y, row, xb, xe);
        }
        return;
    }
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x) {
            uint32_t out = 0;
            // TurnedPixel works on surface words, so the colour is converted on the way in and
            // back on the way out; without that red and blue would trade places in the blend.
            if (BackBufferRaster::TurnedPixel(pic, x, y, WordOfColour(GetPixel(m_hDC, x, y)), out))
                SetPixel(m_hDC, x, y, ColourOfWord(out));
        }
}

}  // namespace Veltrane::QOV
