/*
 * Computes the 160-bit HAS-160 digest of a byte stream delivered in pieces of any size. Init must
 * come first, then any number of Update calls, then one Final. The context carries the five state
 * words, a 64-bit message length in bits and a partly filled block; the fill level isn't stored
 * but derived from the length. Transform folds one 64-byte block into the state through four
 * rounds of 20 steps.
 */
#include "geodesy/XHas160.h"

#include <bit>
#include <cstddef>
#include <cstring>

namespace Veltrane::QOV {

namespace {

constexpr uint32_t kInitialState[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u,
                                       0xC3D2E1F0u};

constexpr int kStepsPerRound = 20;

// Per-round order of the 20 words fed to the steps; 16..19 are the round's
// extra words. Each extra word is the exclusive-or of the four message words
// that form one group of this order: 16 of positions 1-4, 17 of 6-9, 18 of
// 11-14, 19 of 16-19.
constexpr uint8_t kOrder[4][kStepsPerRound] = {
    {18, 0, 1, 2, 3, 19, 4, 5, 6, 7, 16, 8, 9, 10, 11, 17, 12, 13, 14, 15},
    {18, 3, 6, 9, 12, 19, 15, 2, 5, 8, 16, 11, 14, 1, 4, 17, 7, 10, 13, 0},
    {18, 12, 5, 14, 7, 19, 0, 9, 2, 11, 16, 4, 13, 6, 15, 17, 8, 1, 10, 3},
    {18, 7, 2, 13, 8, 19, 3, 14, 9, 4, 16, 15, 10, 5, 0, 17, 11, 6, 1, 12},
};

// Rotation of the first working word, by step within the round.
constexpr uint8_t kShift1[kStepsPerRound] = {5, 11, 7, 15, 6, 13, 8, 14, 7, 12,
                                             9, 11, 8, 15, 6, 12, 9, 14, 5, 13};
// Rotation of the second working word, by round.
constexpr uint8_t kShift2[4] = {10, 17, 25, 30};
// Added in each step of the matching round; the first round's value is zero and adds nothing.
constexpr uint32_t kRoundConstant[4] = {0x00000000u, 0x5A827999u, 0x6ED9EBA1u, 0x8F1BBCDCu};

// Copying the bytes allows any alignment, and the swap on big-endian hosts keeps the digest the
// same on every platform.
inline uint32_t LoadLE32(const uint8_t* p) noexcept {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    return v;
}

inline void StoreLE32(uint8_t* p, uint32_t v) noexcept {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

template <int Round>
inline uint32_t RoundFunction(uint32_t x, uint32_t y, uint32_t z) noexcept {
    // Round 0 picks each bit from y where x is 1 and from z where x is 0. Rounds 1 and 3 share the
    // plain exclusive-or. The choice is made at compile time, so the step loop has no branch for
    // it.
    if constexpr (Round == 0) return (x & y) | (~x & z);
    else if constexpr (Round == 2) return y ^ (x | ~z);
    else return x ^ y ^ z;
}

template <int Round>
inline void RunRound(uint32_t (&X)[20], uint32_t& A, uint32_t& B, uint32_t& C, uint32_t& D,
                     uint32_t& E) noexcept {
    const uint8_t* order = kOrder[Round];
    // The extra words must be rebuilt before the steps of each round, because the order changes:
    // X[16] is words 0, 1, 2, 3 combined in round 0, but 3, 6, 9, 12 in round 1. The positions
    // read here hold only message words, so no extra word depends on another.
    X[16] = X[order[1]] ^ X[order[2]] ^ X[order[3]] ^ X[order[4]];
    X[17] = X[order[6]] ^ X[order[7]] ^ X[order[8]] ^ X[order[9]];
    X[18] = X[order[11]] ^ X[order[12]] ^ X[order[13]] ^ X[order[14]];
    X[19] = X[order[16]] ^ X[order[17]] ^ X[order[18]] ^ X[order[19]];
    // Fully unrolled, the word moves below vanish into register renaming.
#pragma GCC unroll 20
    for (int j = 0; j < kStepsPerRound; ++j) {
        const uint32_t T = std::rotl(A, kShift1[j]) + RoundFunction<Round>(B, C, D) + E +
                           X[order[j]] + kRoundConstant[Round];
        // The moves run from E up to A so that each word is copied before it is overwritten; T was
        // computed first from the old values.
        E = D;
        D = C;
        C = std::rotl(B, kShift2[Round]);
        B = A;
        A = T;
    }
}

}  // namespace

// The block buffer stays unset: with a count of zero, its bytes are written before they are read.
void XHas160::Init(XHas160* pContext) noexcept {
    std::memcpy(pContext->m_dwState, kInitialState, sizeof kInitialState);
    pContext->m_dwCount[0] = 0;
    pContext->m_dwCount[1] = 0;
}

void XHas160::Transform(uint32_t* pState, const uint8_t* pBlock) noexcept {
    uint32_t X[20];
    for (int i = 0; i < 16; ++i) X[i] = LoadLE32(pBlock + 4 * i);

    uint32_t A = pState[0], B = pState[1], C = pState[2], D = pState[3], E = pState[4];
    RunRound<0>(X, A, B, C, D, E);
    RunRound<1>(X, A, B, C, D, E);
    RunRound<2>(X, A, B, C, D, E);
    RunRound<3>(X, A, B, C, D, E);
    // The rounds' result is added to the previous state, not stored over it, which chains each
    // block to those before it.
    pState[0] += A;
    pState[1] += B;
    pState[2] += C;
    pState[3] += D;
    pState[4] += E;
}

void XHas160::Update(XHas160* pContext, const uint8_t* pData, uint32_t nLength) noexcept {
    // Returns before pData is used, so it may be null when the length is 0.
    if (nLength == 0) return;
    // Bytes already waiting in the buffer, taken before the count changes. A count of 800 bits is
    // 100 bytes, so 36 are waiting.
    const uint32_t j = (pContext->m_dwCount[0] >> 3) & (BLOCK_SIZE - 1);

    // Working in 64 bits carries into the high word: one byte added to a low word of 0xFFFFFFF8
    // leaves 0 there and raises the high word by 1.
    const uint64_t bits = ((uint64_t(pContext->m_dwCount[1]) << 32) | pContext->m_dwCount[0]) +
                          uint64_t(nLength) * 8;
    pContext->m_dwCount[0] = static_cast<uint32_t>(bits);
    pContext->m_dwCount[1] = static_cast<uint32_t>(bits >> 32);

    // An exactly filled block doesn't stop here but is compressed at once, so at most 63 bytes
    // wait between calls and Final has room for its marker byte.
    if (nLength < BLOCK_SIZE - j) {
        std::memcpy(pContext->m_byBuffer + j, pData, nLength);
        return;
    }
    // With 36 bytes waiting and 150 new ones, 28 complete the first block, 64 form the next, and
    // 58 stay in the buffer.
    uint32_t i = BLOCK_SIZE - j;
    std::memcpy(pContext->m_byBuffer + j, pData, i);
    Transform(pContext->m_dwState, pContext->m_byBuffer);

    // Blocks are compressed straight from the caller's memory when its words
    // are aligned; otherwise through the block buffer.
    for (; nLength - i >= uint32_t(BLOCK_SIZE); i += BLOCK_SIZE) {
        const uint8_t* block = pData + i;
        if (reinterpret_cast<uintptr_t>(block) % alignof(uint32_t) == 0) {
            Transform(pContext->m_dwState, block);
        } else {
            std::memcpy(pContext->m_byBuffer, block, BLOCK_SIZE);
            Transform(pContext->m_dwState, pContext->m_byBuffer);
        }
    }
    // The tail goes to the start of the buffer, matching the fill level that the next call derives
    // from the count.
    std::memcpy(pContext->m_byBuffer, pData + i, nLength - i);
}

void XHas160::Final(uint8_t* pDigest, XHas160* pContext) noexcept {
    constexpr uint32_t kLengthPos = BLOCK_SIZE - 8;
    // The length is taken from the count, which the padding never enters because it bypasses
    // Update.
    const uint32_t lo = pContext->m_dwCount[0];
    const uint32_t hi = pContext->m_dwCount[1];
    const uint32_t j = (lo >> 3) & (BLOCK_SIZE - 1);
    uint8_t* buf = pContext->m_byBuffer;

    buf[j] = 0x80;
    // With 55 bytes waiting, the marker ends just before the length field and one block is enough.
    // With 56 it would run into that field, so this block is closed with zeros and the length goes
    // into a second one.
    if (j + 1 > kLengthPos) {
        std::memset(buf + j + 1, 0, BLOCK_SIZE - (j + 1));
        Transform(pContext->m_dwState, buf);
        std::memset(buf, 0, kLengthPos);
    } else {
        std::memset(buf + j + 1, 0, kLengthPos - (j + 1));
    }
    StoreLE32(buf + kLengthPos, lo);
    StoreLE32(buf + kLengthPos + 4, hi);
    Transform(pContext->m_dwState, buf);

    // pDigest must have room for 20 bytes. The state now includes the padding, so the context
    // needs Init before another message.
    for (int k = 0; k < 5; ++k) StoreLE32(pDigest + 4 * k, pContext->m_dwState[k]);
}

}  // namespace Veltrane::QOV
