#pragma once
// XHas160: the HAS-160 message digest (the Korean hash standard TTAS.KO-12.0011),
// little-endian throughout, over a caller-owned context.

#include "foundation/QOVDefs.h"

#include <cstdint>

namespace Veltrane::QOV {

/// Context of one running HAS-160 digest. The caller owns it (a plain value,
/// nothing allocated inside) and drives it with the static functions:
/// Init, any number of Update calls with any split of the message, then Final.
/// One context must not be used from two threads at once; separate contexts
/// are independent.
///
/// This is not SHA-1: it starts from the same five words, but reads message
/// words and the length least significant byte first, expands the message
/// differently and writes its chaining words least significant byte first.
/// Stored tile pyramids depend on exactly this function.
class QOV_API XHas160 {
public:
    /// Digest size in bytes.
    static constexpr int DIGEST_SIZE = 20;
    /// Block size of the compression function in bytes.
    static constexpr int BLOCK_SIZE = 64;

    /// Chaining words H0..H4.
    uint32_t m_dwState[5];
    /// Number of message bits added so far: low word first, then high word.
    uint32_t m_dwCount[2];
    /// The first (bit count / 8) mod 64 bytes are message bytes waiting for a full block.
    uint8_t m_byBuffer[BLOCK_SIZE];

    /// Starts a digest: the five initial words and a bit count of 0.
    static void Init(XHas160* pContext) noexcept;
    /// Adds nLength bytes from pData (which may be null when nLength is 0).
    static void Update(XHas160* pContext, const uint8_t* pData, uint32_t nLength) noexcept;
    /// Pads, compresses the last block or blocks and writes the 20-byte digest:
    /// H0..H4, each least significant byte first. The context is not reset;
    /// a new digest starts with Init.
    static void Final(uint8_t* pDigest, XHas160* pContext) noexcept;
    /// The compression function over one 64-byte block, added into state[0..4].
    static void Transform(uint32_t* pState, const uint8_t* pBlock) noexcept;
};

}  // namespace Veltrane::QOV
