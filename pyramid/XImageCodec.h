#pragma once
// The tile codec of EPOT stores: a reversible integer wavelet transform whose
// coefficients are coded bit plane by bit plane into an embedded stream (every
// prefix decodes), the same coder over flat integer lists, and the DXT1 tile
// coding of the fixed-size mode. One codec per worker thread; every buffer an
// operation hands back belongs to the codec and lives until its next operation.
//
// Tile record of the coded modes (little-endian): int32 bit count B, int8 top
// plane P (-1: all zero), then ceil(B/8) bytes of bits, each byte filled from
// its most significant bit.

#include "foundation/QOVDefs.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Veltrane::QOV::EPOT {

/// Codec kinds: the wavelet kind serves modes 2 and 3, the other kind mode 4.
enum _XCODECTYPE : int32_t {
    XCODEC_WAVELET = 0,
    XCODEC_OTHER = 1,
};

/// Two doubly linked lists threaded through one node array: coefficients not
/// yet significant (candidates, in scan order) and those already significant
/// (in the order they became so). Moving an index between them is O(1).
class XCoeffList {
public:
    XCoeffList() = default;
    XCoeffList(const XCoeffList&) = delete;
    XCoeffList& operator=(const XCoeffList&) = delete;

    /// Grows the node array to at least `count` nodes (never shrinks) and empties
    /// both lists; false when memory runs out.
    bool Reset(int32_t count);
    /// Appends index i at the tail of the candidate list.
    void Append(int32_t i) noexcept;
    /// Unlinks i from the candidate list and appends it to the significant list.
    void MoveToSignificant(int32_t i) noexcept;
    /// Resets and appends the scan order of tile size n at level k (-1: all
    /// levels, coarse to fine); false for a level above log2(n) - 1.
    bool BuildScanOrder(int32_t n, int32_t k);
    /// Resets and appends 0 .. count - 1.
    bool BuildFlat(int32_t count);

    int32_t CandidateHead() const noexcept { return m_nCandHead; }
    int32_t SignificantHead() const noexcept { return m_nSigHead; }
    int32_t Next(int32_t i) const noexcept { return m_pNodes[2 * size_t(i) + 1]; }
    int32_t Capacity() const noexcept { return m_nCapacity; }

private:
    void Unlink(int32_t i, int32_t& head, int32_t& tail) noexcept;
    void Link(int32_t i, int32_t& head, int32_t& tail) noexcept;

    std::unique_ptr<int32_t[]> m_pNodes;  ///< previous, next per index (-1: none)
    int32_t m_nCapacity = 0;
    int32_t m_nCandHead = -1, m_nCandTail = -1;
    int32_t m_nSigHead = -1, m_nSigTail = -1;
};

class XImageCodec {
public:
    /// Tile size 256, wavelet kind.
    XImageCodec();
    ~XImageCodec();
    XImageCodec(const XImageCodec&) = delete;
    XImageCodec& operator=(const XImageCodec&) = delete;

    /// Sets up the buffers of tile size n (samples a side) and the kind. True at
    /// once for the current size of a codec that is ready. The wavelet kind
    /// needs a power of two. After a failure every operation fails until an
    /// Init succeeds.
    bool Init(int32_t n, int32_t kind);
    int32_t GetTileSize() const noexcept { return m_nTileSize; }
    int32_t GetKind() const noexcept { return m_nType; }
    bool IsReady() const noexcept { return m_bReady; }
    /// log2(n) for the wavelet kind, 1 otherwise.
    int32_t GetLevelCount() const noexcept;

    // ---- wavelet kind ----

    /// Codes n x n samples of type 1..6 (UINT08 .. SINT32). *ppOut is the codec's
    /// output buffer. False for another type, or a tile whose transform leaves
    /// 32 bits, whose coefficients pass plane 30 or whose stream would not fit
    /// n x n x 4 bytes.
    bool EncodeTile(const void* pSamples, int32_t type, uint8_t** ppOut, int32_t& bits, int8_t& top);
    /// Decodes a stream (ceil(bits/8) bytes) into the plane, inverts the
    /// transform and narrows to `type` in place (packed from the plane's start).
    /// False for a negative bit count, a top plane outside -1..30, a transform
    /// that leaves 32 bits, or another type (the plane then holds int32 samples).
    bool DecodeTile(int32_t** ppOut, const uint8_t* pBits, int32_t bits, int8_t top, int32_t type);
    /// DecodeTile of a record of `recordBytes` bytes; no bit beyond the record is read.
    bool DecodeTileRecord(const uint8_t* pRecord, int64_t recordBytes, int32_t** ppOut, int32_t type);
    /// One forward level (no doubling) in the caller's n x n plane, then codes the
    /// three detail quadrants. The plane's top-left n/2 x n/2 then holds the low band.
    bool EncodeDetail(int32_t* pPlane, uint8_t** ppOut, int32_t& bits, int8_t& top);
    /// Decodes the detail quadrants into the codec's plane (its top-left quadrant,
    /// the low band, is left alone) and runs one inverse level. Fails for null
    /// bits or a null *ppPlane on entry; *ppPlane becomes the plane.
    bool DecodeDetail(const uint8_t* pBits, int32_t bits, int8_t top, int32_t** ppPlane);
    /// Decodes a record's detail quadrants into the plane without inverting;
    /// fails for a null record or a length of 0.
    bool DecodeDetailRecord(const uint8_t* pRecord, int64_t recordBytes, int32_t** ppPlane);
    /// One inverse level (no halving) in place; the caller has put the low band
    /// into the top-left quadrant.
    bool InverseOneLevel(int32_t* pPlane);
    /// Levels first .. end - 1 (first < 0: 0; end < 0: L), optionally doubling
    /// each new low band. False when a sum leaves 32 bits.
    bool ForwardLifting(int32_t first, int32_t* pPlane, int32_t end, bool bDoubleLow);
    /// Levels start - 1 down to last (start < 0: L; last < 0: 0), optionally
    /// halving the low band first.
    bool InverseLifting(int32_t start, int32_t* pPlane, int32_t last, bool bHalveLow);
    /// One forward level of the samples, then the top-left w x h packed and
    /// narrowed at the plane's start; null for another type, w or h outside
    /// 1..n/2, or a sum that leaves 32 bits.
    void* ReduceTile(const void* pSamples, int32_t type, int32_t w, int32_t h);
    /// Codes values 0 .. count - 1 into the caller's buffer of outBytes bytes;
    /// false when they do not fit or a value passes plane 30.
    bool PackInts(const int32_t* pValues, int32_t count, uint8_t* pOut, int64_t outBytes, int32_t& bits,
                  int8_t& top);
    /// The inverse of PackInts (ceil(bits/8) bytes of input).
    bool UnpackInts(const uint8_t* pBits, int32_t bits, int8_t top, int32_t* pValues, int32_t count);

    /// Float transforms over all levels (5/3 and 9/7 lifting), computed in double.
    bool ForwardLifting53F(float* pPlane);
    bool InverseLifting53F(float* pPlane);
    bool ForwardLifting97F(float* pPlane);
    bool InverseLifting97F(float* pPlane);

    // ---- DXT kind (tile sizes that are multiples of 4) ----

    /// Codes n x n pixels of layout 1 or 21 (grey), 23 (BGR) or 25 (BGRA) into
    /// DXT1 blocks, block rows from the bottom of the tile; *ppOut is the plane.
    bool EncodeTileDXT(const uint8_t* pPixels, int32_t layout, uint8_t** ppOut);
    /// Decodes GetDXTTileSize() bytes into n x n pixels of the layout at the plane.
    bool DecodeTileDXT(const uint8_t* pBlocks, int32_t layout, uint8_t** ppOut);
    /// 2 x 2 box reduction (sum >> 2) of n x n pixels into w x h packed at the
    /// start of the same buffer; false for another layout or w, h above n/2.
    bool ReduceTileBox(uint8_t* pPixels, int32_t w, int32_t h, int32_t layout);
    /// Coded bytes of one n x n DXT1 tile.
    uint32_t GetDXTTileSize() const noexcept;

    /// Reads a record's bit count and top plane; false for a record shorter than
    /// its 5-byte head, a negative bit count or a top plane outside -1..30. The
    /// usable bits never pass the record's end.
    static bool ReadRecordHead(const uint8_t* pRecord, int64_t recordBytes, int32_t& bits, int8_t& top) noexcept;

private:
    bool IsWavelet() const noexcept { return m_bReady && m_nType == XCODEC_WAVELET; }
    bool EnsureOutput();
    bool LoadSamples(const void* pSamples, int32_t type) noexcept;
    bool Narrow(int32_t type, int32_t w, int32_t h) noexcept;
    bool ForwardLevel(int32_t* pPlane, int32_t l, bool bDoubleLow) noexcept;
    bool InverseLevel(int32_t* pPlane, int32_t l, bool bHalveLow) noexcept;
    bool EncodeBitPlanes(const int32_t* pValues, uint8_t* pOut, int64_t capacityBits, int32_t& bits, int8_t& top);
    bool LoadScanOrder(int32_t k, int32_t& count);
    /// bWhole: the candidates are 0 .. count - 1 in some order.
    bool DecodeBitPlanes(int32_t* pValues, int32_t count, const uint8_t* pBits, int64_t bits, int8_t top,
                         bool bWhole);
    template <class Step>
    bool FloatTransform(float* pPlane, bool bForward, double lowScale, Step step);

    int32_t m_nType = XCODEC_WAVELET;
    int32_t m_nTileSize = 0;
    std::unique_ptr<uint8_t[]> m_pLevelTable;  ///< n + 1 entries; 0 holds 255
    XCoeffList m_list;
    std::unique_ptr<int64_t[]> m_pLine;   ///< one row or column during a transform
    std::unique_ptr<int64_t[]> m_pBlock;  ///< a block of columns during an inverse transform
    std::unique_ptr<int32_t[]> m_pScratch; ///< n x n + 2n: a 32-bit inverse level's rows and lines
    std::unique_ptr<int32_t[]> m_pPlane;  ///< n x n coefficients
    std::unique_ptr<uint8_t[]> m_pOutput; ///< n x n x 4 bytes, made by the first encoding
    /// Scan orders of every level and of the finest level's details, shared
    /// by the codecs of one tile size (read only), found by the first decoding.
    std::shared_ptr<const std::vector<int32_t>> m_scanAll, m_scanDetail;
    std::vector<int32_t> m_cand, m_next;  ///< a decoding's candidates, this pass's and the next one's
    std::vector<uint32_t> m_sig;          ///< its significant coefficients, the sign in the top bit
    std::vector<int32_t> m_mag;           ///< their magnitudes, in the same order
    bool m_bReady = false;
};

}  // namespace Veltrane::QOV::EPOT
