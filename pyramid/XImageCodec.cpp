#include "pyramid/XImageCodec.h"

#include "drawing/XDXT1.h"
#include "rastergrid/XDataType.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <numeric>
#include <utility>

namespace Veltrane::QOV::EPOT {

namespace {

// Largest tile side: keeps n x n x 4 bytes and every index inside 32 bits.
constexpr int32_t MAX_TILE_SIZE = 16384;
// The encoder never codes a plane above this (coefficients are int32).
constexpr int32_t MAX_TOP_PLANE = 30;
// Bytes of a tile record's head: int32 bit count, int8 top plane.
constexpr int64_t RECORD_HEAD = 5;
// Columns the inverse transform's column pass takes at once.
constexpr int32_t INVERSE_COLUMN_BLOCK = 16;
// A level whose coefficients all lie below this magnitude inverts in 32-bit
// arithmetic: one level's column and row steps grow a magnitude M to at most
// about 14.7 M + 11 on the way (sums included), which stays below 2^31.
constexpr int32_t NARROW_INVERSE_LIMIT = int32_t(1) << 26;
// Entries past the candidates that a decoding's candidate arrays hold, for
// copies of fixed size.
constexpr int32_t CANDIDATE_SLACK = 16;
// Bits a peek at the stream always holds beyond its first byte's offset.
constexpr int64_t PEEK_BITS = 57;

bool IsPowerOfTwo(int32_t n) noexcept
{
    return n > 0 && (n & (n - 1)) == 0;
}

bool FitsInt32(int64_t v) noexcept
{
    return v >= INT32_MIN && v <= INT32_MAX;
}

int64_t Abs64(int64_t v) noexcept
{
    return v < 0 ? -v : v;
}

// s/2 and s/4 rounded half away from zero.
int64_t RoundHalf(int64_t s) noexcept
{
    return s >= 0 ? (s + 1) / 2 : -((-s + 1) / 2);
}

int64_t RoundQuarter(int64_t s) noexcept
{
    return s >= 0 ? (s + 2) / 4 : -((-s + 2) / 4);
}

// The same roundings without branches, for 32-bit sums whose magnitude is
// below 2^31 - 2 (the narrow inverse keeps them there).
inline int32_t RoundHalf32(int32_t s) noexcept
{
    const int32_t sign = s >> 31;
    const int32_t q = (((s ^ sign) - sign) + 1) >> 1;
    return (q ^ sign) - sign;
}

inline int32_t RoundQuarter32(int32_t s) noexcept
{
    const int32_t sign = s >> 31;
    const int32_t q = (((s ^ sign) - sign) + 2) >> 2;
    return (q ^ sign) - sign;
}

// True when every coefficient of the top-left m x m of the plane (rows n
// apart) lies below NARROW_INVERSE_LIMIT in magnitude.
bool IsNarrow(const int32_t* pPlane, int32_t n, int32_t m) noexcept
{
    uint32_t bits = 0;
    for (int32_t r = 0; r < m; ++r) {
        const int32_t* row = pPlane + size_t(r) * size_t(n);
        for (int32_t c = 0; c < m; ++c)
            bits |= uint32_t(row[c] ^ (row[c] >> 31));  // |v| for v >= 0, |v| - 1 below
    }
    return bits < uint32_t(NARROW_INVERSE_LIMIT) - 1;
}

// One inverse step of Inverse1D on split halves: lo[0..h-1] and hi[0..h-1]
// (the low and high samples, each `stride` elements apart in steps of
// `width` lanes), the interleaved result written to out rows 2j (low) and
// 2j + 1 (high), `outStride` apart. Row by row it is Inverse1D on each lane:
// tmp[m-2] = hi[h-1] + lo[h-1] and tmp[m-1] = 0 before the even updates, the
// odd updates after, tmp[m-1] = lo[h-1] at the end.
inline void InverseSplit32(const int32_t* lo, const int32_t* hi, size_t stride, int32_t h, int32_t width,
                           int32_t* out, size_t outStride) noexcept
{
    const auto L = [&](int32_t j) { return lo + size_t(j) * stride; };
    const auto H = [&](int32_t j) { return hi + size_t(j) * stride; };
    const auto O = [&](int32_t r) { return out + size_t(r) * outStride; };
    if (h == 1) {
        for (int32_t c = 0; c < width; ++c) {
            O(0)[c] = H(0)[c] + L(0)[c];
            O(1)[c] = L(0)[c];
        }
        return;
    }
    std::memcpy(O(0), L(0), sizeof(int32_t) * size_t(width));
    for (int32_t j = 1; j < h - 1; ++j) {
        const int32_t *l = L(j), *a = H(j - 1), *b = H(j);
        int32_t* o = O(2 * j);
        for (int32_t c = 0; c < width; ++c)
            o[c] = l[c] - RoundQuarter32(a[c] + b[c]);
    }
    {
        const int32_t *l = L(h - 1), *a = H(h - 2), *b = H(h - 1);
        int32_t* o = O(2 * h - 2);
        for (int32_t c = 0; c < width; ++c)
            o[c] = (b[c] + l[c]) - RoundQuarter32(a[c]);
    }
    for (int32_t j = 0; j < h - 1; ++j) {
        const int32_t *e0 = O(2 * j), *e1 = O(2 * j + 2), *b = H(j);
        int32_t* o = O(2 * j + 1);
        for (int32_t c = 0; c < width; ++c)
            o[c] = b[c] + RoundHalf32(e0[c] + e1[c]);
    }
    std::memcpy(O(2 * h - 1), L(h - 1), sizeof(int32_t) * size_t(width));
}

// The same step along one row x (low half, then high half): the even outputs
// into ev, the odd ones into od, h of each.
inline void InverseRow32(const int32_t* x, int32_t h, int32_t* ev, int32_t* od) noexcept
{
    const int32_t* lo = x;
    const int32_t* hi = x + h;
    if (h == 1) {
        ev[0] = hi[0] + lo[0];
        od[0] = lo[0];
        return;
    }
    ev[0] = lo[0];
    for (int32_t j = 1; j < h - 1; ++j)
        ev[j] = lo[j] - RoundQuarter32(hi[j - 1] + hi[j]);
    ev[h - 1] = (hi[h - 1] + lo[h - 1]) - RoundQuarter32(hi[h - 2]);
    for (int32_t j = 0; j < h - 1; ++j)
        od[j] = hi[j] + RoundHalf32(ev[j] + ev[j + 1]);
    od[h - 1] = lo[h - 1];
}

// The integer 5/3 lifting step on x[0..m-1] (m even), split into low then high.
void Forward1D(int64_t* x, int64_t* tmp, int32_t m) noexcept
{
    const int64_t b = x[m - 1];
    for (int32_t i = 1; i < m - 2; i += 2)
        x[i] -= RoundHalf(x[i - 1] + x[i + 1]);
    x[m - 1] = 0;
    for (int32_t i = 2; i < m; i += 2)
        x[i] += RoundQuarter(x[i - 1] + x[i + 1]);
    x[m - 1] = x[m - 2] - b;
    x[m - 2] = b;
    const int32_t h = m / 2;
    for (int32_t j = 0; j < h; ++j) {
        tmp[j] = x[2 * j];
        tmp[h + j] = x[2 * j + 1];
    }
    std::memcpy(x, tmp, sizeof(int64_t) * size_t(m));
}

void Inverse1D(int64_t* x, int64_t* tmp, int32_t m) noexcept
{
    const int32_t h = m / 2;
    for (int32_t j = 0; j < h; ++j) {
        tmp[2 * j] = x[j];
        tmp[2 * j + 1] = x[h + j];
    }
    const int64_t a = tmp[m - 2];
    tmp[m - 2] = tmp[m - 1] + a;
    tmp[m - 1] = 0;
    for (int32_t i = 2; i < m; i += 2)
        tmp[i] -= RoundQuarter(tmp[i - 1] + tmp[i + 1]);
    for (int32_t i = 1; i < m - 2; i += 2)
        tmp[i] += RoundHalf(tmp[i - 1] + tmp[i + 1]);
    tmp[m - 1] = a;
    std::memcpy(x, tmp, sizeof(int64_t) * size_t(m));
}

// Float lifting steps: c (x[i-1] + x[i+1]) added at odd i < m - 2 (predict) or
// even 2 <= i < m (update), in double, stored as float.
void PredictF(double* x, int32_t m, double c) noexcept
{
    for (int32_t i = 1; i < m - 2; i += 2)
        x[i] = float(x[i] + c * (x[i - 1] + x[i + 1]));
}

void UpdateF(double* x, int32_t m, double c) noexcept
{
    for (int32_t i = 2; i < m; i += 2)
        x[i] = float(x[i] + c * (x[i - 1] + x[i + 1]));
}

void LastPairF(double* x, int32_t m, double b) noexcept
{
    x[m - 1] = float(x[m - 2] - b);
    x[m - 2] = float(b);
}

void SplitF(double* x, double* tmp, int32_t m) noexcept
{
    const int32_t h = m / 2;
    for (int32_t j = 0; j < h; ++j) {
        tmp[j] = x[2 * j];
        tmp[h + j] = x[2 * j + 1];
    }
    std::memcpy(x, tmp, sizeof(double) * size_t(m));
}

void InterleaveF(double* x, double* tmp, int32_t m) noexcept
{
    const int32_t h = m / 2;
    for (int32_t j = 0; j < h; ++j) {
        tmp[2 * j] = x[j];
        tmp[2 * j + 1] = x[h + j];
    }
    std::memcpy(x, tmp, sizeof(double) * size_t(m));
}

void Forward53F(double* x, double* tmp, int32_t m) noexcept
{
    const double b = x[m - 1];
    PredictF(x, m, -0.5);
    x[m - 1] = 0;
    UpdateF(x, m, 0.25);
    LastPairF(x, m, b);
    SplitF(x, tmp, m);
}

void Inverse53F(double* x, double* tmp, int32_t m) noexcept
{
    InterleaveF(x, tmp, m);
    const double a = x[m - 2];
    x[m - 2] = float(x[m - 1] + a);
    x[m - 1] = 0;
    UpdateF(x, m, -0.25);
    PredictF(x, m, 0.5);
    x[m - 1] = a;
}

void Forward97F(double* x, double* tmp, int32_t m) noexcept
{
    const double b = x[m - 1];
    PredictF(x, m, -1.5861343);
    x[m - 1] = 0;
    x[0] = float(x[0] * 1.2301741);
    UpdateF(x, m, -0.052980117);
    PredictF(x, m, 0.8829111);
    x[m - 1] = 0;
    UpdateF(x, m, 0.44350687);
    LastPairF(x, m, b);
    SplitF(x, tmp, m);
}

void Inverse97F(double* x, double* tmp, int32_t m) noexcept
{
    InterleaveF(x, tmp, m);
    const double a = x[m - 2];
    x[m - 2] = float(x[m - 1] + a);
    x[m - 1] = 0;
    UpdateF(x, m, -0.44350687);
    PredictF(x, m, -0.8829111);
    x[m - 1] = 0;
    x[0] = float(x[0] * 0.8128931);
    UpdateF(x, m, 0.052980117);
    PredictF(x, m, 1.5861343);
    x[m - 1] = a;
}

// Bits of a stream, each byte filled from its most significant bit.
inline void PutBit(uint8_t* out, int64_t pos, int bit) noexcept
{
    const uint8_t mask = uint8_t(0x80u >> (pos & 7));
    if (bit)
        out[pos >> 3] |= mask;
    else
        out[pos >> 3] &= uint8_t(~mask);
}

inline int GetBit(const uint8_t* in, int64_t pos) noexcept
{
    return (in[pos >> 3] >> (7 - (pos & 7))) & 1;
}

// The bits of a byte as eight lanes, the first (top) bit in lane 0: -1 for a
// set bit, 0 for a clear one.
struct ByteLanes {
    int32_t m[256][8];
};
constexpr ByteLanes BYTE_LANES = [] {
    ByteLanes t{};
    for (int b = 0; b < 256; ++b)
        for (int j = 0; j < 8; ++j)
            t.m[b][j] = ((b >> (7 - j)) & 1) ? -1 : 0;
    return t;
}();

// The second bits of the 32 pairs of a peek, packed in order into the low
// 32 bits (the first pair's at bit 31).
inline uint64_t OddBits(uint64_t w) noexcept
{
    uint64_t x = w & 0x5555555555555555ull;
    x = (x | (x >> 1)) & 0x3333333333333333ull;
    x = (x | (x >> 2)) & 0x0F0F0F0F0F0F0F0Full;
    x = (x | (x >> 4)) & 0x00FF00FF00FF00FFull;
    x = (x | (x >> 8)) & 0x0000FFFF0000FFFFull;
    return (x | (x >> 16)) & 0x00000000FFFFFFFFull;
}

// The scan order of tile size n at level k (-1: every level), made once for
// the process through the list and kept as an array: it never changes, and
// every codec of every store and worker reads the same one (a codec made for
// a cold read then decodes its first tile without building it). Null when
// memory runs out.
std::shared_ptr<const std::vector<int32_t>> SharedScanOrder(int32_t n, int32_t k)
{
    using Orders = std::map<std::pair<int32_t, int32_t>, std::shared_ptr<const std::vector<int32_t>>>;
    static std::mutex lock;
    static auto* const orders = new Orders;  // never destroyed: codecs may decode during exit
    std::scoped_lock hold(lock);
    try {
        std::shared_ptr<const std::vector<int32_t>>& slot = (*orders)[{n, k}];
        if (!slot) {
            XCoeffList list;
            if (!list.BuildScanOrder(n, k))
                return nullptr;
            auto order = std::make_shared<std::vector<int32_t>>();
            for (int32_t i = list.CandidateHead(); i >= 0; i = list.Next(i))
                order->push_back(i);
            slot = std::move(order);
        }
        return slot;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// The stream's bits from pos on, the first in the top bit: at least
// PEEK_BITS of them, or all that are left; bytes past the stream's `bytes`
// read as zero (nothing past them is touched).
inline uint64_t PeekBits(const uint8_t* in, int64_t bytes, int64_t pos) noexcept
{
    const int64_t at = pos >> 3;
    uint64_t w = 0;
    if (at + 8 <= bytes) {
        std::memcpy(&w, in + at, 8);
        w = __builtin_bswap64(w);  // the first byte to the top (little-endian host)
    } else {
        for (int64_t k = 0; k < 8; ++k)
            w = (w << 8) | (at + k < bytes ? in[at + k] : 0u);
    }
    return w << (pos & 7);
}

// DXT layouts of the tile codec and their interleaved codes of the block codec.
int DxtLayout(int32_t layout) noexcept
{
    switch (layout) {
    case UINT08:
    case GRAY: return 1;
    case BGR: return 3;
    case BGRA: return 5;
    default: return 0;
    }
}

}  // namespace

// ---- XCoeffList ----

bool XCoeffList::Reset(int32_t count)
{
    if (count < 0)
        return false;
    if (count > m_nCapacity) {
        m_pNodes.reset();
        m_nCapacity = 0;
        m_pNodes.reset(new (std::nothrow) int32_t[2 * size_t(count)]);
        if (!m_pNodes)
            return false;
        m_nCapacity = count;
    }
    std::fill_n(m_pNodes.get(), 2 * size_t(m_nCapacity), -1);
    m_nCandHead = m_nCandTail = m_nSigHead = m_nSigTail = -1;
    return true;
}

void XCoeffList::Link(int32_t i, int32_t& head, int32_t& tail) noexcept
{
    m_pNodes[2 * size_t(i)] = tail;
    m_pNodes[2 * size_t(i) + 1] = -1;
    if (tail >= 0)
        m_pNodes[2 * size_t(tail) + 1] = i;
    else
        head = i;
    tail = i;
}

void XCoeffList::Unlink(int32_t i, int32_t& head, int32_t& tail) noexcept
{
    const int32_t prev = m_pNodes[2 * size_t(i)], next = m_pNodes[2 * size_t(i) + 1];
    if (prev >= 0)
        m_pNodes[2 * size_t(prev) + 1] = next;
    else
        head = next;
    if (next >= 0)
        m_pNodes[2 * size_t(next)] = prev;
    else
        tail = prev;
}

void XCoeffList::Append(int32_t i) noexcept
{
    Link(i, m_nCandHead, m_nCandTail);
}

void XCoeffList::MoveToSignificant(int32_t i) noexcept
{
    Unlink(i, m_nCandHead, m_nCandTail);
    Link(i, m_nSigHead, m_nSigTail);
}

bool XCoeffList::BuildFlat(int32_t count)
{
    if (!Reset(count))
        return false;
    for (int32_t i = 0; i < count; ++i)
        Append(i);
    return true;
}

bool XCoeffList::BuildScanOrder(int32_t n, int32_t k)
{
    if (!IsPowerOfTwo(n))
        return false;
    int32_t L = 0;
    while ((1 << L) < n)
        ++L;
    if (k > L - 1 || k < -1 || !Reset(n * n))
        return false;
    auto quadrant = [&](int32_t top, int32_t left, int32_t s) {
        for (int32_t r = top; r < top + s; r += 2)
            for (int32_t c = left; c < left + s; c += 2) {
                Append(r * n + c);
                Append(r * n + c + 1);
                Append((r + 1) * n + c);
                Append((r + 1) * n + c + 1);
            }
    };
    auto level = [&](int32_t lv) {
        if (lv == 0) {
            Append(1);
            Append(n);
            Append(n + 1);
            return;
        }
        const int32_t s = 1 << lv;
        quadrant(0, s, s);
        quadrant(s, 0, s);
        quadrant(s, s, s);
    };
    if (k >= 0) {
        level(k);
        return true;
    }
    Append(0);
    for (int32_t lv = 0; lv <= L - 1; ++lv)
        level(lv);
    return true;
}

// ---- XImageCodec ----

XImageCodec::XImageCodec()
{
    Init(256, XCODEC_WAVELET);
}

XImageCodec::~XImageCodec() = default;

bool XImageCodec::Init(int32_t n, int32_t kind)
{
    if (m_bReady && n == m_nTileSize)
        return true;
    m_bReady = false;
    m_pLevelTable.reset();
    m_pLine.reset();
    m_pBlock.reset();
    m_pScratch.reset();
    m_pPlane.reset();
    m_pOutput.reset();
    m_scanAll.reset();
    m_scanDetail.reset();
    m_nTileSize = n;
    m_nType = kind;
    if (n <= 0 || n > MAX_TILE_SIZE || (kind == XCODEC_WAVELET && !IsPowerOfTwo(n)))
        return false;
    m_pLevelTable.reset(new (std::nothrow) uint8_t[size_t(n) + 1]);
    if (!m_pLevelTable)
        return false;
    m_pLevelTable[0] = 255;
    for (int32_t i = 1; i <= n; ++i) {
        uint8_t c = 0;
        while ((i >> (c + 1)) != 0)
            ++c;
        m_pLevelTable[size_t(i)] = c;
    }
    if (kind == XCODEC_WAVELET) {
        m_pLine.reset(new (std::nothrow) int64_t[2 * size_t(n)]);
        m_pBlock.reset(new (std::nothrow) int64_t[size_t(n) * INVERSE_COLUMN_BLOCK]);
        m_pScratch.reset(new (std::nothrow) int32_t[size_t(n) * size_t(n) + 2 * size_t(n)]);
        if (!m_pLine || !m_pBlock || !m_pScratch || !m_list.Reset(n * n))
            return false;
    }
    m_pPlane.reset(new (std::nothrow) int32_t[size_t(n) * size_t(n)]);
    if (!m_pPlane)
        return false;
    m_bReady = true;
    return true;
}

int32_t XImageCodec::GetLevelCount() const noexcept
{
    if (m_nType != XCODEC_WAVELET)
        return 1;
    return m_pLevelTable ? m_pLevelTable[size_t(m_nTileSize)] : 0;
}

bool XImageCodec::EnsureOutput()
{
    if (!m_pOutput)
        m_pOutput.reset(new (std::nothrow) uint8_t[size_t(m_nTileSize) * size_t(m_nTileSize) * 4]);
    return m_pOutput != nullptr;
}

bool XImageCodec::LoadSamples(const void* pSamples, int32_t type) noexcept
{
    if (!pSamples)
        return false;
    const size_t count = size_t(m_nTileSize) * size_t(m_nTileSize);
    int32_t* p = m_pPlane.get();
    switch (type) {
    case UINT08: for (size_t k = 0; k < count; ++k) p[k] = static_cast<const uint8_t*>(pSamples)[k]; return true;
    case SINT08: for (size_t k = 0; k < count; ++k) p[k] = static_cast<const int8_t*>(pSamples)[k]; return true;
    case UINT16: for (size_t k = 0; k < count; ++k) p[k] = static_cast<const uint16_t*>(pSamples)[k]; return true;
    case SINT16: for (size_t k = 0; k < count; ++k) p[k] = static_cast<const int16_t*>(pSamples)[k]; return true;
    case UINT32:
    case SINT32: std::memcpy(p, pSamples, count * 4); return true;
    default: return false;
    }
}

bool XImageCodec::Narrow(int32_t type, int32_t w, int32_t h) noexcept
{
    // Walks row-major; a packed sample never lies after the one it is read from.
    const int32_t n = m_nTileSize;
    int32_t* p = m_pPlane.get();
    auto walk = [&](auto write) {
        for (int32_t r = 0; r < h; ++r)
            for (int32_t c = 0; c < w; ++c)
                write(size_t(r) * size_t(w) + size_t(c), p[size_t(r) * size_t(n) + size_t(c)]);
    };
    auto* b = reinterpret_cast<uint8_t*>(p);
    switch (type) {
    case UINT08: walk([&](size_t k, int32_t v) { b[k] = uint8_t(std::clamp(v, 0, 255)); }); return true;
    case SINT08: walk([&](size_t k, int32_t v) { b[k] = uint8_t(int8_t(std::clamp(v, -128, 127))); }); return true;
    case UINT16:
        walk([&](size_t k, int32_t v) {
            const uint16_t s = uint16_t(std::clamp(v, 0, 65535));
            std::memcpy(b + 2 * k, &s, 2);
        });
        return true;
    case SINT16:
        walk([&](size_t k, int32_t v) {
            const int16_t s = int16_t(std::clamp(v, -32768, 32767));
            std::memcpy(b + 2 * k, &s, 2);
        });
        return true;
    case UINT32: walk([&](size_t k, int32_t v) { p[k] = v < 0 ? 0 : v; }); return true;
    case SINT32: walk([&](size_t k, int32_t v) { p[k] = v; }); return true;
    default: return false;
    }
}

bool XImageCodec::ForwardLevel(int32_t* pPlane, int32_t l, bool bDoubleLow) noexcept
{
    const int32_t n = m_nTileSize, m = n >> l, h = m / 2;
    if (m < 2)
        return true;
    int64_t* x = m_pLine.get();
    int64_t* tmp = x + n;
    for (int32_t r = 0; r < m; ++r) {
        int32_t* row = pPlane + size_t(r) * size_t(n);
        for (int32_t c = 0; c < m; ++c)
            x[c] = row[c];
        Forward1D(x, tmp, m);
        for (int32_t c = 0; c < m; ++c) {
            if (!FitsInt32(x[c]))
                return false;
            row[c] = int32_t(x[c]);
        }
    }
    for (int32_t c = 0; c < m; ++c) {
        for (int32_t r = 0; r < m; ++r)
            x[r] = pPlane[size_t(r) * size_t(n) + size_t(c)];
        Forward1D(x, tmp, m);
        for (int32_t r = 0; r < m; ++r) {
            if (!FitsInt32(x[r]))
                return false;
            pPlane[size_t(r) * size_t(n) + size_t(c)] = int32_t(x[r]);
        }
    }
    if (bDoubleLow)
        for (int32_t r = 0; r < h; ++r)
            for (int32_t c = 0; c < h; ++c) {
                int32_t& v = pPlane[size_t(r) * size_t(n) + size_t(c)];
                if (!FitsInt32(int64_t(v) * 2))
                    return false;
                v *= 2;
            }
    return true;
}

bool XImageCodec::InverseLevel(int32_t* pPlane, int32_t l, bool bHalveLow) noexcept
{
    const int32_t n = m_nTileSize, m = n >> l, h = m / 2;
    if (m < 2)
        return true;
    if (bHalveLow)
        for (int32_t r = 0; r < h; ++r)
            for (int32_t c = 0; c < h; ++c)
                pPlane[size_t(r) * size_t(n) + size_t(c)] /= 2;
    if (IsNarrow(pPlane, n, m)) {
        // The column step from the plane's low and high rows into the scratch
        // rows, then the row step from each scratch row back into the plane.
        int32_t* scratch = m_pScratch.get();
        InverseSplit32(pPlane, pPlane + size_t(h) * size_t(n), size_t(n), h, m, scratch, size_t(m));
        int32_t* lineLo = scratch + size_t(n) * size_t(n);
        int32_t* lineHi = lineLo + h;
        for (int32_t r = 0; r < m; ++r) {
            int32_t* row = pPlane + size_t(r) * size_t(n);
            InverseRow32(scratch + size_t(r) * size_t(m), h, lineLo, lineHi);
            for (int32_t j = 0; j < h; ++j) {
                row[2 * j] = lineLo[j];
                row[2 * j + 1] = lineHi[j];
            }
        }
        return true;
    }
    int64_t* x = m_pLine.get();
    int64_t* tmp = x + n;
    // The columns a block at a time: the steps of Inverse1D on every column of
    // the block at once, rows of the block contiguous (each column's sums are
    // its own, so the order across columns changes nothing).
    int64_t* blk = m_pBlock.get();
    constexpr int32_t B = INVERSE_COLUMN_BLOCK;
    for (int32_t c0 = 0; c0 < m; c0 += B) {
        const int32_t nb = std::min(B, m - c0);
        for (int32_t j = 0; j < h; ++j) {
            const int32_t* lo = pPlane + size_t(j) * size_t(n) + size_t(c0);
            const int32_t* hi = pPlane + size_t(h + j) * size_t(n) + size_t(c0);
            int64_t* even = blk + size_t(2 * j) * B;
            int64_t* odd = even + B;
            for (int32_t k = 0; k < nb; ++k) {
                even[k] = lo[k];
                odd[k] = hi[k];
            }
        }
        int64_t a[B];
        int64_t* last2 = blk + size_t(m - 2) * B;
        int64_t* last1 = blk + size_t(m - 1) * B;
        for (int32_t k = 0; k < nb; ++k) {
            a[k] = last2[k];
            last2[k] = last1[k] + a[k];
            last1[k] = 0;
        }
        for (int32_t i = 2; i < m; i += 2) {
            int64_t* t = blk + size_t(i) * B;
            const int64_t* up = t - B;
            const int64_t* down = t + B;
            for (int32_t k = 0; k < nb; ++k)
                t[k] -= RoundQuarter(up[k] + down[k]);
        }
        for (int32_t i = 1; i < m - 2; i += 2) {
            int64_t* t = blk + size_t(i) * B;
            const int64_t* up = t - B;
            const int64_t* down = t + B;
            for (int32_t k = 0; k < nb; ++k)
                t[k] += RoundHalf(up[k] + down[k]);
        }
        for (int32_t k = 0; k < nb; ++k)
            last1[k] = a[k];
        for (int32_t r = 0; r < m; ++r) {
            const int64_t* t = blk + size_t(r) * B;
            int32_t* out = pPlane + size_t(r) * size_t(n) + size_t(c0);
            for (int32_t k = 0; k < nb; ++k) {
                if (!FitsInt32(t[k]))
                    return false;
                out[k] = int32_t(t[k]);
            }
        }
    }
    for (int32_t r = 0; r < m; ++r) {
        int32_t* row = pPlane + size_t(r) * size_t(n);
        for (int32_t c = 0; c < m; ++c)
            x[c] = row[c];
        Inverse1D(x, tmp, m);
        for (int32_t c = 0; c < m; ++c) {
            if (!FitsInt32(x[c]))
                return false;
            row[c] = int32_t(x[c]);
        }
    }
    return true;
}

bool XImageCodec::ForwardLifting(int32_t first, int32_t* pPlane, int32_t end, bool bDoubleLow)
{
    if (!IsWavelet() || !pPlane)
        return false;
    const int32_t L = GetLevelCount();
    first = std::max(first, 0);
    end = end < 0 ? L : std::min(end, L);
    for (int32_t l = first; l < end; ++l)
        if (!ForwardLevel(pPlane, l, bDoubleLow))
            return false;
    return true;
}

bool XImageCodec::InverseLifting(int32_t start, int32_t* pPlane, int32_t last, bool bHalveLow)
{
    if (!IsWavelet() || !pPlane)
        return false;
    const int32_t L = GetLevelCount();
    start = start < 0 ? L : std::min(start, L);
    last = std::max(last, 0);
    for (int32_t l = start - 1; l >= last; --l)
        if (!InverseLevel(pPlane, l, bHalveLow))
            return false;
    return true;
}

bool XImageCodec::EncodeBitPlanes(const int32_t* pValues, uint8_t* pOut, int64_t capacityBits, int32_t& bits,
                                  int8_t& top)
{
    bits = 0;
    top = -1;
    int64_t maxMag = 0;
    for (int32_t i = m_list.CandidateHead(); i >= 0; i = m_list.Next(i))
        maxMag = std::max(maxMag, Abs64(pValues[i]));
    int32_t P = -1;
    while (P < 62 && (int64_t(1) << (P + 1)) <= maxMag)
        ++P;
    if (P > MAX_TOP_PLANE)
        return false;  // |c| of 2^31 cannot be coded
    top = int8_t(P);
    int64_t pos = 0;
    bool overflow = false;
    auto put = [&](int bit) {
        if (pos >= capacityBits) {
            overflow = true;
            return;
        }
        PutBit(pOut, pos++, bit);
    };
    auto run = [&](int64_t r) {
        int lead = 0;
        while ((r >> (lead + 1)) != 0)
            ++lead;
        for (int b = lead - 1; b >= 0; --b) {
            put(0);
            put(int((r >> b) & 1));
        }
    };
    int64_t significant = 0;
    for (int32_t p = P; p >= 0 && !overflow; --p) {
        const int64_t T = int64_t(1) << p;
        const int64_t before = significant;
        int64_t r = 1;
        for (int32_t i = m_list.CandidateHead(); i >= 0;) {
            const int32_t next = m_list.Next(i);
            const int32_t c = pValues[i];
            if (Abs64(c) < T) {
                ++r;
            } else {
                m_list.MoveToSignificant(i);
                ++significant;
                run(r);
                put(1);
                put(c < 0 ? 1 : 0);
                r = 1;
            }
            i = next;
        }
        run(r);
        put(1);
        put(0);
        int32_t j = m_list.SignificantHead();
        for (int64_t k = 0; k < before; ++k, j = m_list.Next(j))
            put(int((Abs64(pValues[j]) >> p) & 1));
        if (pos >= int64_t(INT32_MAX))
            break;
    }
    if (overflow)
        return false;
    bits = int32_t(std::min<int64_t>(pos, INT32_MAX));
    return true;
}

bool XImageCodec::LoadScanOrder(int32_t k, int32_t& count)
{
    std::shared_ptr<const std::vector<int32_t>>& slot = k < 0 ? m_scanAll : m_scanDetail;
    if (!slot)
        slot = SharedScanOrder(m_nTileSize, k);
    if (!slot)
        return false;
    const std::vector<int32_t>& order = *slot;
    try {
        if (m_cand.size() < order.size() + CANDIDATE_SLACK)
            m_cand.resize(order.size() + CANDIDATE_SLACK);
        if (m_next.size() < order.size() + CANDIDATE_SLACK)
            m_next.resize(order.size() + CANDIDATE_SLACK);
        if (m_sig.size() < order.size())
            m_sig.resize(order.size());
        if (m_mag.size() < order.size())
            m_mag.resize(order.size());
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::copy(order.begin(), order.end(), m_cand.begin());
    count = int32_t(order.size());
    return true;
}

// The candidates and the significant ones are arrays: skipping a run of
// candidates is a step of the read position, and a candidate that becomes
// significant is left out as the others are copied into the next pass's
// array (their order kept, as the list would keep it). The significant
// ones keep their magnitudes in that order (refinement then walks memory in
// sequence) and their signs in the top bit of their index; the values go
// into the plane once, when the stream ends or is cut.
bool XImageCodec::DecodeBitPlanes(int32_t* pValues, int32_t count, const uint8_t* pBits, int64_t bits, int8_t top,
                                  bool bWhole)
{
    int32_t* cand = m_cand.data();
    int32_t* next = m_next.data();
    uint32_t* sig = m_sig.data();
    int32_t* mags = m_mag.data();
    if (bWhole)
        std::memset(pValues, 0, sizeof(int32_t) * size_t(count));
    else
        for (int32_t i = 0; i < count; ++i)
            pValues[cand[i]] = 0;
    if (top < -1 || top > MAX_TOP_PLANE || bits < 0)
        return false;
    if (top < 0)
        return true;
    if (!pBits)
        return bits == 0;
    int64_t pos = 0;
    const int64_t bytes = (bits + 7) / 8;
    int32_t candidates = count, significant = 0;
    constexpr uint32_t NEGATIVE = 0x80000000u;
    const auto finish = [&] {
        for (int32_t k = 0; k < significant; ++k) {
            const int32_t i = int32_t(sig[k] & ~NEGATIVE);
            pValues[i] = (sig[k] & NEGATIVE) ? -mags[k] : mags[k];
        }
        return true;
    };
    // Run codes longer than this already step past any list.
    constexpr int64_t RUN_CAP = int64_t(1) << 40;
    // The first bits of the pairs (a, d) of a run code, in a peek.
    constexpr uint64_t PAIR_HEADS = 0xAAAAAAAAAAAAAAAAull;
    for (int32_t p = top; p >= 0; --p) {
        const int32_t T = 1 << p, half = T >> 1;
        const int32_t before = significant;
        int32_t rd = 0, wr = 0;
        for (;;) {
            int64_t r = 1;
            int sign = 0;
            // A run code wholly inside one peek: k pairs (0, d) and the pair
            // (1, sign), found by the first set pair head.
            const uint64_t w = PeekBits(pBits, bytes, pos);
            const uint64_t heads = w & PAIR_HEADS;
            const int z = heads ? __builtin_clzll(heads) : 64;
            if (z + 2 <= std::min(PEEK_BITS, bits - pos)) {
                const int k = z / 2;
                r = int64_t((uint64_t(1) << k) | (OddBits(w) >> (32 - k)));
                sign = int((w >> (62 - z)) & 1);
                pos += z + 2;
            } else {
                for (;;) {
                    if (pos + 2 > bits)
                        return finish();  // a cut stream ends here
                    const int a = GetBit(pBits, pos), d = GetBit(pBits, pos + 1);
                    pos += 2;
                    if (a) {
                        sign = d;
                        break;
                    }
                    r = std::min(2 * r + d, RUN_CAP);
                }
            }
            if (r - 1 >= int64_t(candidates - rd))
                break;
            const auto skip = int32_t(r - 1);
            // A fixed first step (both arrays have the slack for it), so that
            // short skips take no loop and no call.
            std::memcpy(next + wr, cand + rd, sizeof(int32_t) * CANDIDATE_SLACK);
            if (skip > CANDIDATE_SLACK)
                std::memcpy(next + wr + CANDIDATE_SLACK, cand + rd + CANDIDATE_SLACK,
                            sizeof(int32_t) * size_t(skip - CANDIDATE_SLACK));
            wr += skip;
            rd += skip;
            const int32_t i = cand[rd++];
            sig[significant] = uint32_t(i) | (sign ? NEGATIVE : 0u);
            mags[significant++] = T + half;
        }
        if (significant != before) {
            // A pass that found none leaves its array as it was.
            std::memcpy(next + wr, cand + rd, size_t(candidates - rd) * sizeof(int32_t));
            candidates = wr + (candidates - rd);
            std::swap(cand, next);
        }
        // Refinement bits, a peek at a time; each moves a magnitude up by
        // half or down by half (by 1 on the last plane).
        const int32_t down = p == 0 ? 1 : half;
        for (int32_t k = 0; k < before;) {
            if (pos >= bits)
                return finish();
            const auto take = int32_t(std::min({int64_t(before - k), bits - pos, PEEK_BITS}));
            const uint64_t w = PeekBits(pBits, bytes, pos);
            int32_t* m = mags + k;
            int32_t t = 0;
            // Whole bytes of bits through the table of their lane masks.
            for (; t + 8 <= take; t += 8) {
                const int32_t* mask = BYTE_LANES.m[(w >> (56 - t)) & 0xFF];
                for (int32_t j = 0; j < 8; ++j)
                    m[t + j] += (mask[j] & (half + down)) - down;
            }
            for (; t < take; ++t) {
                const auto bit = int32_t((w >> (63 - t)) & 1);
                m[t] += (-bit & (half + down)) - down;
            }
            k += take;
            pos += take;
        }
    }
    return finish();
}

bool XImageCodec::ReadRecordHead(const uint8_t* pRecord, int64_t recordBytes, int32_t& bits, int8_t& top) noexcept
{
    bits = 0;
    top = -1;
    if (!pRecord || recordBytes < RECORD_HEAD)
        return false;
    int32_t b;
    std::memcpy(&b, pRecord, 4);  // little-endian host
    const int8_t p = int8_t(pRecord[4]);
    if (b < 0 || p < -1 || p > MAX_TOP_PLANE)
        return false;
    bits = int32_t(std::min<int64_t>(b, (recordBytes - RECORD_HEAD) * 8));
    top = p;
    return true;
}

bool XImageCodec::EncodeTile(const void* pSamples, int32_t type, uint8_t** ppOut, int32_t& bits, int8_t& top)
{
    bits = 0;
    top = -1;
    if (!IsWavelet() || !ppOut || !LoadSamples(pSamples, type) || !EnsureOutput())
        return false;
    if (!ForwardLifting(0, m_pPlane.get(), -1, true) || !m_list.BuildScanOrder(m_nTileSize, -1))
        return false;
    const int64_t capacity = int64_t(m_nTileSize) * m_nTileSize * 32;
    if (!EncodeBitPlanes(m_pPlane.get(), m_pOutput.get(), capacity, bits, top))
        return false;
    *ppOut = m_pOutput.get();
    return true;
}

bool XImageCodec::DecodeTile(int32_t** ppOut, const uint8_t* pBits, int32_t bits, int8_t top, int32_t type)
{
    if (!IsWavelet() || !ppOut)
        return false;
    *ppOut = m_pPlane.get();
    int32_t count = 0;
    if (!LoadScanOrder(-1, count) || !DecodeBitPlanes(m_pPlane.get(), count, pBits, bits, top, true))
        return false;
    if (!InverseLifting(-1, m_pPlane.get(), -1, true))
        return false;
    return Narrow(type, m_nTileSize, m_nTileSize);
}

bool XImageCodec::DecodeTileRecord(const uint8_t* pRecord, int64_t recordBytes, int32_t** ppOut, int32_t type)
{
    int32_t bits;
    int8_t top;
    if (!IsWavelet() || !ReadRecordHead(pRecord, recordBytes, bits, top))
        return false;
    return DecodeTile(ppOut, pRecord + RECORD_HEAD, bits, top, type);
}

bool XImageCodec::EncodeDetail(int32_t* pPlane, uint8_t** ppOut, int32_t& bits, int8_t& top)
{
    bits = 0;
    top = -1;
    if (!IsWavelet() || !pPlane || !ppOut || GetLevelCount() < 1 || !EnsureOutput())
        return false;
    if (!ForwardLevel(pPlane, 0, false) || !m_list.BuildScanOrder(m_nTileSize, GetLevelCount() - 1))
        return false;
    const int64_t capacity = int64_t(m_nTileSize) * m_nTileSize * 32;
    if (!EncodeBitPlanes(pPlane, m_pOutput.get(), capacity, bits, top))
        return false;
    *ppOut = m_pOutput.get();
    return true;
}

bool XImageCodec::DecodeDetail(const uint8_t* pBits, int32_t bits, int8_t top, int32_t** ppPlane)
{
    if (!IsWavelet() || !pBits || !ppPlane || !*ppPlane || GetLevelCount() < 1)
        return false;
    *ppPlane = m_pPlane.get();
    int32_t count = 0;
    if (!LoadScanOrder(GetLevelCount() - 1, count) ||
        !DecodeBitPlanes(m_pPlane.get(), count, pBits, bits, top, false))
        return false;
    return InverseLevel(m_pPlane.get(), 0, false);
}

bool XImageCodec::DecodeDetailRecord(const uint8_t* pRecord, int64_t recordBytes, int32_t** ppPlane)
{
    int32_t bits;
    int8_t top;
    if (!IsWavelet() || !ppPlane || recordBytes == 0 || GetLevelCount() < 1 ||
        !ReadRecordHead(pRecord, recordBytes, bits, top))
        return false;
    *ppPlane = m_pPlane.get();
    int32_t count = 0;
    if (!LoadScanOrder(GetLevelCount() - 1, count))
        return false;
    return DecodeBitPlanes(m_pPlane.get(), count, pRecord + RECORD_HEAD, bits, top, false);
}

bool XImageCodec::InverseOneLevel(int32_t* pPlane)
{
    if (!IsWavelet() || !pPlane)
        return false;
    return InverseLevel(pPlane, 0, false);
}

void* XImageCodec::ReduceTile(const void* pSamples, int32_t type, int32_t w, int32_t h)
{
    if (!IsWavelet() || w < 1 || h < 1 || w > m_nTileSize / 2 || h > m_nTileSize / 2 ||
        !LoadSamples(pSamples, type))
        return nullptr;
    if (!ForwardLevel(m_pPlane.get(), 0, false) || !Narrow(type, w, h))
        return nullptr;
    return m_pPlane.get();
}

bool XImageCodec::PackInts(const int32_t* pValues, int32_t count, uint8_t* pOut, int64_t outBytes, int32_t& bits,
                           int8_t& top)
{
    bits = 0;
    top = -1;
    if (!IsWavelet() || count < 0 || (count > 0 && (!pValues || !pOut)) || outBytes < 0 || !m_list.BuildFlat(count))
        return false;
    return EncodeBitPlanes(pValues, pOut, outBytes * 8, bits, top);
}

bool XImageCodec::UnpackInts(const uint8_t* pBits, int32_t bits, int8_t top, int32_t* pValues, int32_t count)
{
    if (!IsWavelet() || count < 0 || (count > 0 && !pValues))
        return false;
    try {
        if (m_cand.size() < size_t(count) + CANDIDATE_SLACK)
            m_cand.resize(size_t(count) + CANDIDATE_SLACK);
        if (m_next.size() < size_t(count) + CANDIDATE_SLACK)
            m_next.resize(size_t(count) + CANDIDATE_SLACK);
        if (m_sig.size() < size_t(count))
            m_sig.resize(size_t(count));
        if (m_mag.size() < size_t(count))
            m_mag.resize(size_t(count));
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::iota(m_cand.begin(), m_cand.begin() + count, 0);
    return DecodeBitPlanes(pValues, count, pBits, bits, top, true);
}

template <class Step>
bool XImageCodec::FloatTransform(float* pPlane, bool bForward, double lowScale, Step step)
{
    if (!IsWavelet() || !pPlane)
        return false;
    const int32_t n = m_nTileSize, L = GetLevelCount();
    std::unique_ptr<double[]> line(new (std::nothrow) double[2 * size_t(n)]);
    if (!line)
        return false;
    double* x = line.get();
    double* tmp = x + n;
    auto rows = [&](int32_t m) {
        for (int32_t r = 0; r < m; ++r) {
            float* row = pPlane + size_t(r) * size_t(n);
            for (int32_t c = 0; c < m; ++c)
                x[c] = row[c];
            step(x, tmp, m);
            for (int32_t c = 0; c < m; ++c)
                row[c] = float(x[c]);
        }
    };
    auto cols = [&](int32_t m) {
        for (int32_t c = 0; c < m; ++c) {
            for (int32_t r = 0; r < m; ++r)
                x[r] = pPlane[size_t(r) * size_t(n) + size_t(c)];
            step(x, tmp, m);
            for (int32_t r = 0; r < m; ++r)
                pPlane[size_t(r) * size_t(n) + size_t(c)] = float(x[r]);
        }
    };
    auto scaleLow = [&](int32_t h) {
        for (int32_t r = 0; r < h; ++r)
            for (int32_t c = 0; c < h; ++c) {
                float& v = pPlane[size_t(r) * size_t(n) + size_t(c)];
                v = float(double(v) * lowScale);
            }
    };
    if (bForward) {
        for (int32_t l = 0; l < L; ++l) {
            const int32_t m = n >> l;
            rows(m);
            cols(m);
            scaleLow(m / 2);
        }
    } else {
        for (int32_t l = L - 1; l >= 0; --l) {
            const int32_t m = n >> l;
            scaleLow(m / 2);
            cols(m);
            rows(m);
        }
    }
    return true;
}

bool XImageCodec::ForwardLifting53F(float* pPlane)
{
    return FloatTransform(pPlane, true, 2.0, Forward53F);
}

bool XImageCodec::InverseLifting53F(float* pPlane)
{
    return FloatTransform(pPlane, false, 0.5, Inverse53F);
}

bool XImageCodec::ForwardLifting97F(float* pPlane)
{
    return FloatTransform(pPlane, true, 1.3215903, Forward97F);
}

bool XImageCodec::InverseLifting97F(float* pPlane)
{
    return FloatTransform(pPlane, false, 0.75666416, Inverse97F);
}

// ---- DXT tiles ----

uint32_t XImageCodec::GetDXTTileSize() const noexcept
{
    return XDXT1GetStorageSize(m_nTileSize, m_nTileSize);
}

bool XImageCodec::EncodeTileDXT(const uint8_t* pPixels, int32_t layout, uint8_t** ppOut)
{
    const int dxt = DxtLayout(layout);
    if (!m_bReady || !pPixels || !ppOut || dxt == 0 || m_nTileSize % 4 != 0)
        return false;
    // The tile's rows, top to bottom, are the block codec's bottom-up image:
    // its first block row then covers tile rows n-4 .. n-1.
    auto* out = reinterpret_cast<uint8_t*>(m_pPlane.get());
    if (XDXT1CompressImage(dxt, pPixels, m_nTileSize, m_nTileSize, out) == 0)
        return false;
    *ppOut = out;
    return true;
}

bool XImageCodec::DecodeTileDXT(const uint8_t* pBlocks, int32_t layout, uint8_t** ppOut)
{
    const int dxt = DxtLayout(layout);
    if (!m_bReady || !pBlocks || !ppOut || dxt == 0 || m_nTileSize % 4 != 0)
        return false;
    auto* out = reinterpret_cast<uint8_t*>(m_pPlane.get());
    const size_t blockBytes = GetDXTTileSize();
    const uint8_t* src = pBlocks;
    std::unique_ptr<uint8_t[]> copy;
    if (pBlocks + blockBytes > out && pBlocks < out + size_t(m_nTileSize) * size_t(m_nTileSize) * 4) {
        // The blocks lie in the plane (a previous encoding): decode from a copy.
        copy.reset(new (std::nothrow) uint8_t[blockBytes]);
        if (!copy)
            return false;
        std::memcpy(copy.get(), pBlocks, blockBytes);
        src = copy.get();
    }
    XDXT1DecompressImage(src, m_nTileSize, m_nTileSize, dxt, out);
    *ppOut = out;
    return true;
}

bool XImageCodec::ReduceTileBox(uint8_t* pPixels, int32_t w, int32_t h, int32_t layout)
{
    const int dxt = DxtLayout(layout);
    const int32_t n = m_nTileSize;
    if (!pPixels || dxt == 0 || w < 0 || h < 0 || w > n / 2 || h > n / 2)
        return false;
    const size_t bpp = size_t(XDXT1GetBytesPerPixel(dxt));
    for (int32_t j = 0; j < h; ++j)
        for (int32_t i = 0; i < w; ++i) {
            const uint8_t* a = pPixels + (size_t(2 * j) * size_t(n) + size_t(2 * i)) * bpp;
            const uint8_t* b = a + size_t(n) * bpp;
            uint8_t* o = pPixels + (size_t(j) * size_t(w) + size_t(i)) * bpp;
            for (size_t ch = 0; ch < bpp; ++ch)
                o[ch] = uint8_t((unsigned(a[ch]) + a[bpp + ch] + b[ch] + b[bpp + ch]) >> 2);
        }
    return true;
}

}  // namespace Veltrane::QOV::EPOT
