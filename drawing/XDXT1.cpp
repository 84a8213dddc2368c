#include "drawing/XDXT1.h"

#include "foundation/XParallelProcess.h"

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

// Round-to-nearest 565 packing: the decoder expands by shifts only, so
// (v + 4) / 8 is the nearest 5-bit step and (v + 2) / 4 the nearest 6-bit one.
int PackChannel(float value, float bias, float scale, float top) {
    float f = (value + bias) * scale;
    if (f < 0.0f) f = 0.0f;
    if (f > top) f = top;
    return static_cast<int>(f);
}

WORD Pack565(float red, float green, float blue) {
    const int r = PackChannel(red, 4.0f, 0.125f, 31.0f);
    const int g = PackChannel(green, 2.0f, 0.25f, 63.0f);
    const int b = PackChannel(blue, 4.0f, 0.125f, 31.0f);
    return static_cast<WORD>((r << 11) | (g << 5) | b);
}

int IndexShift(int p) { return 30 - 2 * p; }

// One colour for the whole block; three-colour mode so that transparent
// pixels can take index 3 (colour 1 = 0xFFFF keeps colour 0 <= colour 1).
void EncodeSingle(const BYTE alpha[16], float red, float green, float blue, WORD& colour0,
                  WORD& colour1, DWORD& indices) {
    colour0 = Pack565(red, green, blue);
    colour1 = kWhite565;
    indices = 0;
    for (int p = 0; p < kBlockPixels; ++p)
        if (alpha[p] == 0) indices |= DWORD{3} << IndexShift(p);
}

// Unit offset of the opaque pixel farthest from the mean (the first of equals);
// false when every opaque pixel sits on the mean.
bool SeedAxis(const float d[16][3], const BYTE alpha[16], float v[3]) {
    int far = -1;
    float farLen = 0.0f;
    for (int p = 0; p < kBlockPixels; ++p) {
        if (alpha[p] == 0) continue;
        const float len = d[p][0] * d[p][0] + d[p][1] * d[p][1] + d[p][2] * d[p][2];
        if (len > farLen) {
            far = p;
            farLen = len;
        }
    }
    if (far < 0) return false;
    const float n = std::sqrt(farLen);
    for (int ch = 0; ch < 3; ++ch) v[ch] = d[far][ch] / n;
    return true;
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
// wake-up of the workers costs more than they save (a decoded block costs a
// few nanoseconds, an encoded one microseconds, and an idle pool takes a few
// hundred microseconds to wake whole). Every block is coded by the same code
// whichever thread runs it, so the bytes do not change.
constexpr int64_t kParallelEncodeBlocks = 2048;
constexpr int64_t kParallelDecodeBlocks = 16384;

// Worker i takes the block rows i, i + n, i + 2n ... of the current image.
class XBlockRowPool final : public XParallelProcess {
public:
    ~XBlockRowPool() override { StopAll(); }
    void Process(int nIndex) override {
        const int nStep = GetThreadCount() > 0 ? GetThreadCount() : 1;
        for (int b = nIndex; b < m_nRows; b += nStep) m_pfnRow(m_pContext, b);
    }
    void (*m_pfnRow)(void*, int) = nullptr;
    void* m_pContext = nullptr;
    int m_nRows = 0;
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
            // False only when nothing ran (called from one of its workers):
            // each row writes bytes of its own, so doing them all here is safe.
            if (s_pool.Run()) return;
        }
    }
    for (int b = 0; b < nRows; ++b) rowFn(b);
}

template <typename FetchFn>
uint32_t CompressWith(int width, int height, BYTE* out, FetchFn&& fetch) {
    const int nBlockCols = BlocksAlong(width);
    ForEachBlockRow(width, height, kParallelEncodeBlocks, [&](int b) {
        BYTE red[kBlockPixels], green[kBlockPixels], blue[kBlockPixels], alpha[kBlockPixels];
        const int y0 = height - kBlockSide - kBlockSide * b;
        BYTE* pOut = out + static_cast<size_t>(b) * static_cast<size_t>(nBlockCols) * kBlockBytes;
        for (int bc = 0; bc < nBlockCols; ++bc) {
            const int x = bc * kBlockSide;
            for (BYTE& a : alpha) a = 255;
            GatherBlock(y0, x, width, [&](int row, int col, int p) {
                fetch(static_cast<size_t>(row) * static_cast<size_t>(width) + static_cast<size_t>(col),
                      red[p], green[p], blue[p], alpha[p]);
            });
            WORD c0 = 0, c1 = 0;
            DWORD idx = 0;
            XDXT1CompressBlock(red, green, blue, alpha, c0, c1, idx);
            PutBlock(pOut, c0, c1, idx);
            pOut += kBlockBytes;
        }
    });
    return static_cast<uint32_t>(int64_t{BlocksAlong(height)} * nBlockCols * kBlockBytes);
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
// the given bit shifts: endpoints expanded by shifts, the thirds (or the half
// and transparent black of a three-colour block) by integer division.
struct tagWordShifts {
    int nRed, nGreen, nBlue, nAlpha;
};
inline void BlockPalette(WORD colour0, WORD colour1, const tagWordShifts& s, uint32_t words[4]) {
    const auto pack = [&s](unsigned r, unsigned g, unsigned b, unsigned a) {
        return r << s.nRed | g << s.nGreen | b << s.nBlue | a << s.nAlpha;
    };
    const unsigned r0 = (colour0 >> 8) & 0xF8, g0 = (colour0 >> 3) & 0xFC, b0 = (colour0 << 3) & 0xF8;
    const unsigned r1 = (colour1 >> 8) & 0xF8, g1 = (colour1 >> 3) & 0xFC, b1 = (colour1 << 3) & 0xF8;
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
__attribute__((target("ssse3"))) void StoreBlockRowsSSSE3(const uint32_t words[4], DWORD idx, BYTE* pRow0,
                                                          size_t nStride) {
    const __m128i pal = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words));
    for (int k = 0; k < kBlockSide; ++k) {
        const unsigned bits = (idx >> (24 - 8 * k)) & 0xFF;
        const __m128i mask = _mm_load_si128(reinterpret_cast<const __m128i*>(kRowShuffles.mask[bits]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pRow0 + static_cast<size_t>(k) * nStride),
                         _mm_shuffle_epi8(pal, mask));
    }
}

void StoreBlockRows(const uint32_t words[4], DWORD idx, BYTE* pRow0, size_t nStride) {
    for (int k = 0; k < kBlockSide; ++k) {
        const unsigned bits = (idx >> (24 - 8 * k)) & 0xFF;
        const uint32_t row[4] = {words[bits & 3], words[(bits >> 2) & 3], words[(bits >> 4) & 3], words[bits >> 6]};
        std::memcpy(pRow0 + static_cast<size_t>(k) * nStride, row, sizeof row);
    }
}

const bool s_bSSSE3 = __builtin_cpu_supports("ssse3");

// Images of four bytes a pixel: each whole block writes its rows as four
// pixel words picked from the block's palette in the layout's byte order;
// blocks cut by the image's edge go through the per-pixel path.
void DecompressWords(const BYTE* blocks, int width, int height, const tagLayout& L, BYTE* out) {
    const int nBlockCols = BlocksAlong(width);
    const int nWholeCols = width / kBlockSide;
    // Byte offset o of a little-endian pixel word is bits 8o .. 8o + 7.
    static_assert(std::endian::native == std::endian::little);
    const tagWordShifts shifts{8 * L.nRed, 8 * L.nGreen, 8 * L.nBlue, 8 * L.nAlpha};
    const size_t nStride = static_cast<size_t>(width) * 4;
    const bool bSSSE3 = s_bSSSE3;
    ForEachBlockRow(width, height, kParallelDecodeBlocks, [&](int b) {
        const int y0 = height - kBlockSide - kBlockSide * b;
        const BYTE* pIn = blocks + static_cast<size_t>(b) * static_cast<size_t>(nBlockCols) * kBlockBytes;
        for (int bc = 0; bc < nBlockCols; ++bc, pIn += kBlockBytes) {
            WORD c0 = 0, c1 = 0;
            DWORD idx = 0;
            GetBlock(pIn, c0, c1, idx);
            uint32_t words[4];
            BlockPalette(c0, c1, shifts, words);
            const int x = bc * kBlockSide;
            if (y0 >= 0 && bc < nWholeCols) {
                BYTE* pRow0 = out + (static_cast<size_t>(y0) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
                if (bSSSE3)
                    StoreBlockRowsSSSE3(words, idx, pRow0, nStride);
                else
                    StoreBlockRows(words, idx, pRow0, nStride);
                continue;
            }
            ScatterBlock(y0, x, width, [&](int r, int col, int p) {
                const int index = static_cast<int>((idx >> IndexShift(p)) & 3);
                std::memcpy(out + (static_cast<size_t>(r) * static_cast<size_t>(width) + static_cast<size_t>(col)) * 4,
                            &words[index], 4);
            });
        }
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
    bool bTransparent = false;
    bool bUniform = true;
    int nOpaque = 0;
    int first = -1;
    int sum[3] = {0, 0, 0};
    for (int p = 0; p < kBlockPixels; ++p) {
        if (alpha[p] == 0) {
            bTransparent = true;
            continue;
        }
        ++nOpaque;
        sum[0] += red[p];
        sum[1] += green[p];
        sum[2] += blue[p];
        if (first < 0)
            first = p;
        else if (red[p] != red[first] || green[p] != green[first] || blue[p] != blue[first])
            bUniform = false;
    }
    if (nOpaque > 0 && bUniform) {
        EncodeSingle(alpha, red[first], green[first], blue[first], colour0, colour1, indices);
        return;
    }

    // No opaque pixel leaves the mean at 0: colour 0 = 0, every index 3.
    float mean[3] = {0.0f, 0.0f, 0.0f};
    if (nOpaque > 0)
        for (int ch = 0; ch < 3; ++ch)
            mean[ch] = static_cast<float>(sum[ch]) / static_cast<float>(nOpaque);
    float d[kBlockPixels][3];
    for (int p = 0; p < kBlockPixels; ++p) {
        d[p][0] = static_cast<float>(red[p]) - mean[0];
        d[p][1] = static_cast<float>(green[p]) - mean[1];
        d[p][2] = static_cast<float>(blue[p]) - mean[2];
    }
    auto dot = [&](int p, const float* v) { return d[p][0] * v[0] + d[p][1] * v[1] + d[p][2] * v[2]; };

    // Principal axis by power-style iteration: fold every offset onto the
    // half-space of v and renormalise their sum.
    float v[3] = {kAxisStart, kAxisStart, kAxisStart};
    bool bReseeded = false;
    for (int iter = 0; iter < kAxisIterations; ++iter) {
        float s[3] = {0.0f, 0.0f, 0.0f};
        for (int p = 0; p < kBlockPixels; ++p) {
            if (alpha[p] == 0) continue;
            const float sign = dot(p, v) > 0.0f ? 1.0f : -1.0f;
            for (int ch = 0; ch < 3; ++ch) s[ch] += sign * d[p][ch];
        }
        const float n = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
        if (n == 0.0f) {
            // Every offset is orthogonal to the grey start axis (red against
            // blue of the same sum, say): the fold sums to zero although the
            // colours differ. Restart once on the farthest colour instead of
            // flattening the block to its mean.
            if (!bReseeded && SeedAxis(d, alpha, v)) {
                bReseeded = true;
                continue;
            }
            EncodeSingle(alpha, mean[0], mean[1], mean[2], colour0, colour1, indices);
            return;
        }
        const float vNew[3] = {s[0] / n, s[1] / n, s[2] / n};
        const float change =
            std::fabs(vNew[0] - v[0]) + std::fabs(vNew[1] - v[1]) + std::fabs(vNew[2] - v[2]);
        if (change < kAxisTolerance) break;
        for (int ch = 0; ch < 3; ++ch) v[ch] = vNew[ch];
    }

    float t[kBlockPixels] = {};
    float tMin = kProjectionStart, tMax = -kProjectionStart;
    for (int p = 0; p < kBlockPixels; ++p) {
        if (alpha[p] == 0) continue;
        t[p] = dot(p, v);
        if (t[p] < tMin) tMin = t[p];
        if (t[p] > tMax) tMax = t[p];
    }
    const WORD a = Pack565(mean[0] + tMin * v[0], mean[1] + tMin * v[1], mean[2] + tMin * v[2]);
    const WORD b = Pack565(mean[0] + tMax * v[0], mean[1] + tMax * v[1], mean[2] + tMax * v[2]);
    if (a == b) {
        EncodeSingle(alpha, mean[0], mean[1], mean[2], colour0, colour1, indices);
        return;
    }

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
    indices = 0;
    for (int p = 0; p < kBlockPixels; ++p) {
        DWORD index = 3;
        if (alpha[p] != 0) {
            int q = static_cast<int>(scale * (t[p] - tMin) / range + 0.5f);
            if (q > qMax) q = qMax;
            index = steps[q];
        }
        indices |= index << IndexShift(p);
    }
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
    return CompressWith(width, height, out, [&](size_t at, BYTE& r, BYTE& g, BYTE& b, BYTE& a) {
        r = red[at];
        g = green[at];
        b = blue[at];
        if (alpha != nullptr) a = alpha[at];
    });
}

uint32_t XDXT1CompressImage(int layout, const BYTE* pixels, int width, int height,
                            BYTE* out) noexcept {
    if (pixels == nullptr || out == nullptr || !IsLayout(layout) || !ValidSize(width, height))
        return 0;
    const tagLayout& L = kLayouts[layout];
    return CompressWith(width, height, out, [&](size_t at, BYTE& r, BYTE& g, BYTE& b, BYTE& a) {
        const BYTE* px = pixels + at * static_cast<size_t>(L.nBytes);
        r = px[L.nRed];
        g = px[L.nGreen];
        b = px[L.nBlue];
        if (L.nAlpha >= 0) a = px[L.nAlpha];
    });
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
