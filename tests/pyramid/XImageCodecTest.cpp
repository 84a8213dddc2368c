/*
 * The tile codec is checked along two paths: integer wavelet lifting with bit-plane coding, and
 * DXT1 blocks. Wavelet tiles are encoded, wrapped by Record into the header-plus-bits form the
 * decoder takes, and decoded again; since a mistake shared by both directions would survive that,
 * streams and transforms are also compared with a Python reference and with slow, plain versions
 * of the rules written here. DXT tiles are compared with a direct block walk and with libsquish.
 * Init sets the tile side and kind that later calls work with, and encoded data lies in a buffer
 * owned by the codec, so tests copy it when they need it for longer.
 */
#include "pyramid/XImageCodec.h"

#include "drawing/XDXT1.h"
#include "rastergrid/XDataType.h"

#include <gtest/gtest.h>
#include <squish.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace Veltrane::QOV::EPOT {
namespace {

// Layout: a 4-byte bit count, one byte for the top plane, then the bits rounded up to bytes, so 13
// bits make 5 + 2 = 7 bytes. Passing a smaller count than the stream has produces a cut record.
// With a count of 0 the bits pointer is not touched.
std::vector<uint8_t> Record(const uint8_t* bits, int32_t count, int8_t top)
{
    std::vector<uint8_t> r(5 + (size_t(count) + 7) / 8);
    std::memcpy(r.data(), &count, 4);
    r[4] = uint8_t(top);
    if (count > 0)
        std::memcpy(r.data() + 5, bits, r.size() - 5);
    return r;
}

// Random samples of a type, bytes laid out as the type stores them.
std::vector<uint8_t> RandomTile(std::mt19937& rng, int32_t n, int32_t type, int32_t range32 = 1 << 20)
{
    const int size = DATASIZE[type];
    std::vector<uint8_t> out(size_t(n) * n * size);
    // 8-bit and 16-bit types get their full range. 32-bit types stay within range32, by default
    // below 2^20 in magnitude or at it, so that the lifting sums and the coded bits fit.
    for (size_t k = 0; k < size_t(n) * n; ++k) {
        int64_t v = 0;
        switch (type) {
        case UINT08: v = rng() % 256; break;
        case SINT08: v = int64_t(rng() % 256) - 128; break;
        case UINT16: v = rng() % 65536; break;
        case SINT16: v = int64_t(rng() % 65536) - 32768; break;
        case UINT32: v = rng() % uint32_t(range32); break;
        default: v = int64_t(rng() % uint32_t(2 * range32)) - range32; break;
        }
        // The low bytes of the 64-bit value are the sample in two's complement: -1 becomes FF for
        // SINT08 and FF FF for SINT16.
        std::memcpy(out.data() + k * size, &v, size_t(size));  // little-endian
    }
    return out;
}

TEST(XImageCodecTest, RandomTilesRoundTripExactlyThroughTheWholeStream)
{
    std::mt19937 rng(11);
    XImageCodec codec;
    for (int32_t n : {2, 4, 8, 16, 64, 256})
        for (int32_t type : {int32_t(UINT08), int32_t(SINT08), int32_t(UINT16), int32_t(SINT16), int32_t(UINT32),
                             int32_t(SINT32)}) {
            if (n < 8 && (type == UINT32 || type == SINT32))
                continue;  // large 32-bit samples need more bits than such a tile's buffer holds
            SCOPED_TRACE(testing::Message() << "n " << n << " type " << type);
            // The same codec object is taken through all the sizes, so a buffer or table left from
            // the previous size would show up here.
            ASSERT_TRUE(codec.Init(n, XCODEC_WAVELET));
            const std::vector<uint8_t> tile = RandomTile(rng, n, type);
            uint8_t* out = nullptr;
            int32_t bits;
            int8_t top;
            ASSERT_TRUE(codec.EncodeTile(tile.data(), type, &out, bits, top));
            const std::vector<uint8_t> record = Record(out, bits, top);
            int32_t* plane = nullptr;
            ASSERT_TRUE(codec.DecodeTileRecord(record.data(), int64_t(record.size()), &plane, type));
            // The slot is typed int32_t, but the decoder has packed the samples in the tile's own
            // type, so the comparison is over tile.size() bytes.
            ASSERT_EQ(std::memcmp(plane, tile.data(), tile.size()), 0);
        }
}

// Samples of a tile of `type`, widened to int32 as the codec widens them.
std::vector<int32_t> Widened(const std::vector<uint8_t>& tile, int32_t type)
{
    const int size = DATASIZE[type];
    std::vector<int32_t> out(tile.size() / size_t(size));
    for (size_t k = 0; k < out.size(); ++k) {
        const uint8_t* p = tile.data() + k * size;
        // The casts to signed types do the sign extension: bytes FF FF are 65535 when joined and
        // -1 after int16_t. Four-byte samples are copied as they are.
        switch (type) {
        case UINT08: out[k] = p[0]; break;
        case SINT08: out[k] = int8_t(p[0]); break;
        case UINT16: out[k] = p[0] | (p[1] << 8); break;
        case SINT16: out[k] = int16_t(p[0] | (p[1] << 8)); break;
        default: std::memcpy(&out[k], p, 4); break;
        }
    }
    return out;
}

// The records of wavelet_reference.py, a reference of the coding rules
// written apart from this codec: a slip made alike in the encoder and the
// decoder round-trips but changes these bytes.
TEST(XImageCodecTest, RecordsEqualTheReferenceOfTheCodingRules)
{
    // The label names the tile in failure traces; the bytes are in the layout of `type`, ready for
    // EncodeTile.
    struct Tile {
        std::string label;
        int32_t n, type;
        std::vector<uint8_t> bytes;
    };
    std::mt19937 rng(108);
    std::vector<Tile> tiles;
    for (const int32_t n : {8, 16})
        for (const int32_t type : {int32_t(UINT08), int32_t(SINT08), int32_t(UINT16), int32_t(SINT16)})
            tiles.push_back({"random " + std::to_string(n) + " type " + std::to_string(type), n, type,
                             RandomTile(rng, n, type)});
    // Builds a SINT16 tile from a function of column x and row y, for shapes that random samples
    // do not produce.
    auto structured = [&](const std::string& label, int32_t n, auto value) {
        std::vector<uint8_t> b(size_t(n) * n * 2);
        for (int32_t y = 0; y < n; ++y)
            for (int32_t x = 0; x < n; ++x) {
                const int16_t v = int16_t(value(x, y));
                std::memcpy(&b[(size_t(y) * n + x) * 2], &v, 2);
            }
        tiles.push_back({label, n, int32_t(SINT16), b});
    };
    structured("zeros 8", 8, [](int, int) { return 0; });
    structured("constant 16", 16, [](int, int) { return 1234; });
    structured("ramp 16", 16, [](int x, int y) { return 40 * x - 25 * y; });
    structured("checkerboard 8", 8, [](int x, int y) { return (x + y) % 2 ? 300 : -300; });
    structured("impulse 16", 16, [](int x, int y) { return x == 5 && y == 11 ? -9000 : 0; });
    // The largest step 16 bits allow, 65535, placed at the odd column 7 so that it falls inside a
    // lifting pair.
    structured("edge 16", 16, [](int x, int) { return x < 7 ? 32767 : -32768; });

    const std::string dir = ::testing::TempDir();
    // The process id keeps test processes that run at the same time from sharing files.
    const std::string in = dir + "/wavelet_reference_" + std::to_string(::getpid()) + ".in",
                      out = dir + "/wavelet_reference_" + std::to_string(::getpid()) + ".out";
    {
        // The stream lives in its own block so that it is flushed and closed before the script
        // opens the file.
        std::ofstream f(in);
        for (const Tile& t : tiles) {
            // One line per tile: the side, then its n x n samples in row order. The script sees
            // widened numbers and not the type.
            f << t.n;
            for (const int32_t v : Widened(t.bytes, t.type)) f << ' ' << v;
            f << '\n';
        }
    }
    const std::string cmd = std::string("/usr/bin/python3 ") + QOV_SOURCE_DIR + "/tests/pyramid/wavelet_reference.py '" +
                            in + "' '" + out + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream f(out);
    // Results are read in the order the tiles were written, as a bit count, a top plane and, for a
    // nonempty stream, the bytes in hex.
    for (const Tile& t : tiles) {
        SCOPED_TRACE(t.label);
        int64_t refBits = -2;
        int refTop = -2;
        std::string hex;
        ASSERT_TRUE(f >> refBits >> refTop);
        // The tile of zeros has no hex word; reading one regardless would swallow the next tile's
        // bit count.
        if (refBits > 0) ASSERT_TRUE(f >> hex);
        XImageCodec codec;
        ASSERT_TRUE(codec.Init(t.n, XCODEC_WAVELET));
        uint8_t* stream = nullptr;
        // These start values differ from those of refBits, and a top of -2 is no valid result, so
        // a count left unset would not match by accident.
        int32_t bits = -1;
        int8_t top = -2;
        ASSERT_TRUE(codec.EncodeTile(t.bytes.data(), t.type, &stream, bits, top));
        EXPECT_EQ(bits, refBits);
        EXPECT_EQ(top, refTop);
        // Two hex digits a byte: 13 bits need 2 bytes, 4 digits. This has to hold before the loop
        // takes substrings.
        ASSERT_EQ(hex.size(), (size_t(std::max(bits, 0)) + 7) / 8 * 2);
        int differ = 0;
        for (int32_t k = 0; k < bits; ++k) {
            const int byte = std::stoi(hex.substr(size_t(k / 8) * 2, 2), nullptr, 16);
            // Bits are numbered from the high end of each byte. Padding after the last counted bit
            // is left out of the comparison.
            differ += ((stream[k / 8] ^ byte) & (0x80 >> (k % 8))) != 0;
        }
        EXPECT_EQ(differ, 0) << "bits that differ from the reference";
        // And the record decodes to the samples.
        const std::vector<uint8_t> record = Record(stream, bits, top);
        // A separate decoder has seen nothing of the encoding, so the record alone must carry what
        // is needed.
        XImageCodec decoder;
        ASSERT_TRUE(decoder.Init(t.n, XCODEC_WAVELET));
        int32_t* plane = nullptr;
        ASSERT_TRUE(decoder.DecodeTileRecord(record.data(), int64_t(record.size()), &plane, t.type));
        EXPECT_EQ(std::memcmp(plane, t.bytes.data(), t.bytes.size()), 0);
    }
    std::remove(in.c_str());
    std::remove(out.c_str());
}

TEST(XImageCodecTest, TheDetailPathRoundTripsWithTheLowBandPutBack)
{
    std::mt19937 rng(5);
    XImageCodec codec;
    for (int32_t n : {2, 8, 32, 256}) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(codec.Init(n, XCODEC_WAVELET));
        std::vector<int32_t> original(size_t(n) * n), caller(size_t(n) * n);
        // Values run from -30000 to 35535, so both signs are present and more than 16 signed bits
        // are needed.
        for (auto& v : original)
            v = int32_t(rng() % 65536) - 30000;
        caller = original;
        uint8_t* out = nullptr;
        int32_t bits;
        int8_t top;
        // Lifts `caller` by one level in place and codes the detail bands. The low band stays in
        // the top left quarter of `caller`, which is why the samples are kept apart in `original`.
        ASSERT_TRUE(codec.EncodeDetail(caller.data(), &out, bits, top));
        const std::vector<uint8_t> record = Record(out, bits, top);
        int32_t* plane = nullptr;
        ASSERT_TRUE(codec.DecodeDetailRecord(record.data(), int64_t(record.size()), &plane));
        // The record does not supply the low band, so it is copied from the lifted plane; in the
        // pyramid it comes from the parent level. It must be in place before the inverse step,
        // which mixes it with the details.
        for (int32_t r = 0; r < n / 2; ++r)
            for (int32_t c = 0; c < n / 2; ++c)
                plane[r * n + c] = caller[size_t(r) * n + c];
        ASSERT_TRUE(codec.InverseOneLevel(plane));
        ASSERT_EQ(std::memcmp(plane, original.data(), original.size() * 4), 0);
    }
    int32_t* slot = nullptr;
    const uint8_t empty[5] = {};
    // A length of 0 is refused although the array behind it has 5 bytes: the decoder has to go by
    // the length it is given.
    EXPECT_FALSE(codec.DecodeDetailRecord(empty, 0, &slot));
    EXPECT_FALSE(codec.DecodeDetail(empty, 0, -1, &slot));  // a null slot on entry
}

TEST(XImageCodecTest, ThirtyTwoBitSumsBeyondTheirRangeFailTheTile)
{
    XImageCodec codec;
    ASSERT_TRUE(codec.Init(8, XCODEC_WAVELET));
    std::vector<int32_t> tile(64);
    // Neighbours in a row differ by 2^32 - 1, which no int32 can hold. The codec is expected to
    // report failure and not to wrap around, and ReduceTile reports it with a null pointer.
    for (size_t k = 0; k < tile.size(); ++k)
        tile[k] = (k % 2) ? INT32_MAX : INT32_MIN;
    uint8_t* out = nullptr;
    int32_t bits;
    int8_t top;
    EXPECT_FALSE(codec.EncodeTile(tile.data(), SINT32, &out, bits, top));
    EXPECT_EQ(codec.ReduceTile(tile.data(), SINT32, 4, 4), nullptr);
    // Data that would need more than the n x n x 4-byte buffer fails too.
    ASSERT_TRUE(codec.Init(2, XCODEC_WAVELET));
    // A 2 x 2 tile has 16 bytes, 128 bits, and here four numbers of about 30 bits each would need
    // their signs and run codes in it as well.
    const int32_t big[4] = {0x3FFFFFF1, -0x3F00F00F, 0x2ABCDEF1, -0x12345678};
    EXPECT_FALSE(codec.EncodeTile(big, SINT32, &out, bits, top));
}

TEST(XImageCodecTest, WorkedCasesOfTheCoder)
{
    XImageCodec codec;
    ASSERT_TRUE(codec.Init(16, XCODEC_WAVELET));
    uint8_t* out = nullptr;
    int32_t bits;
    int8_t top;

    std::vector<uint8_t> flat(256, 77);
    ASSERT_TRUE(codec.EncodeTile(flat.data(), UINT08, &out, bits, top));
    EXPECT_LT(bits, 256) << "a flat tile codes to less than a bit a sample";
    std::vector<int32_t> flatPlane(256, 77);
    // With -1 in both places the transform runs over all levels, and `true` doubles the low band
    // after each one: 77, 154, 308, 616, 1232. The differences of a flat tile are zero, so the
    // other 255 coefficients vanish.
    ASSERT_TRUE(codec.ForwardLifting(-1, flatPlane.data(), -1, true));
    EXPECT_EQ(flatPlane[0], 77 * 16);  // doubled at each of the four levels
    for (size_t k = 1; k < flatPlane.size(); ++k)
        ASSERT_EQ(flatPlane[k], 0) << k;

    std::vector<uint8_t> zero(256, 0);
    ASSERT_TRUE(codec.EncodeTile(zero.data(), UINT08, &out, bits, top));
    EXPECT_EQ(bits, 0);
    EXPECT_EQ(top, -1);
    int32_t* plane = nullptr;
    // No bits and a top plane of -1 are a valid stream for a tile of zeros, and no input pointer
    // is needed for it.
    ASSERT_TRUE(codec.DecodeTile(&plane, nullptr, 0, -1, UINT08));
    EXPECT_EQ(std::memcmp(plane, zero.data(), zero.size()), 0);

    // Run code of 5 is (0, 0), (0, 1): four zeros, then a one.
    uint8_t buf[16] = {};
    // The run length starts at 1, and each pair (0, d) makes it 2r + d: 1, then 2, then 5. The
    // pair (1, sign) closes the run, so the fifth candidate is the one that became significant.
    const int32_t runOfFive[5] = {0, 0, 0, 0, 1};
    ASSERT_TRUE(codec.PackInts(runOfFive, 5, buf, sizeof buf, bits, top));
    EXPECT_EQ(top, 0);
    ASSERT_EQ(bits, 8);
    EXPECT_EQ(buf[0], 0x1A);  // 00 01 | 10 sign | 10 end of pass

    // An empty candidate list writes only the end pair (1, 0).
    const int32_t three[1] = {3};
    // Plane 1 finds the value (10) and ends (10). Plane 0 has no candidates left, so it ends at
    // once (10) and then refines the value with a 1.
    ASSERT_TRUE(codec.PackInts(three, 1, buf, sizeof buf, bits, top));
    EXPECT_EQ(top, 1);
    ASSERT_EQ(bits, 7);
    // Seven bits sit at the high end of the byte; the shift drops the unused lowest one.
    EXPECT_EQ(buf[0] >> 1, 0x55);  // 10 10 | 10 | 1
    int32_t back = 0;
    ASSERT_TRUE(codec.UnpackInts(buf, bits, top, &back, 1));
    EXPECT_EQ(back, 3);

    // The two-sample step: (a, b) becomes low b, high a - b.
    ASSERT_TRUE(codec.Init(2, XCODEC_WAVELET));
    int32_t pair[4] = {9, 4, 9, 4};
    // One level without doubling, on two equal rows: each row (9, 4) becomes (4, 5), and the
    // column step then leaves the same pair in the first row and zeros in the second.
    ASSERT_TRUE(codec.ForwardLifting(0, pair, 1, false));
    EXPECT_EQ(pair[0], 4);
    EXPECT_EQ(pair[1], 5);
    EXPECT_EQ(pair[2], 0);
    EXPECT_EQ(pair[3], 0);
}

TEST(XImageCodecTest, EveryPrefixDecodesAndReadsNothingPastItsCut)
{
    std::mt19937 rng(3);
    XImageCodec codec;
    for (int32_t n : {4, 8}) {
        ASSERT_TRUE(codec.Init(n, XCODEC_WAVELET));
        const std::vector<uint8_t> tile = RandomTile(rng, n, UINT08);
        uint8_t* out = nullptr;
        int32_t bits;
        int8_t top;
        ASSERT_TRUE(codec.EncodeTile(tile.data(), UINT08, &out, bits, top));
        // A copy, so that the prefixes are cut from bytes that later calls on the codec do not
        // touch.
        const std::vector<uint8_t> stream(out, out + (bits + 7) / 8);
        double previous = 1e300;
        // Runs from no bits at all up to the full count, so a cut falls inside run codes, signs
        // and refinement bits alike.
        for (int32_t cut = 0; cut <= bits; ++cut) {
            // Exactly the cut's bytes on the heap, so a read past them is caught.
            std::vector<uint8_t> record = Record(stream.data(), cut, top);
            int32_t* plane = nullptr;
            ASSERT_TRUE(codec.DecodeTileRecord(record.data(), int64_t(record.size()), &plane, UINT08)) << cut;
            double err = 0;
            for (size_t k = 0; k < tile.size(); ++k)
                err += std::abs(double(reinterpret_cast<uint8_t*>(plane)[k]) - tile[k]);
            if (cut == bits) {
                EXPECT_EQ(err, 0);
            }
            if (cut % 32 == 0 || cut == bits) {
                // The error need not fall with every bit, since a coefficient spreads over several
                // samples. The check therefore allows half as much again plus 8 grey levels a
                // sample, 128 in total for n = 4.
                EXPECT_LE(err, previous * 1.5 + 8 * n * n) << cut;  // roughly closer as bits come
                previous = err;
            }
        }
        // More bits than the stream holds decodes to the same samples.
        std::vector<uint8_t> longer = Record(stream.data(), bits, top);
        // The 64 extra bytes hold 512 bits, so the 500 bits claimed beyond the true count really
        // are in the record. They are expected to be ignored once plane 0 is done.
        longer.resize(longer.size() + 64, 0xFF);
        const int32_t claimed = bits + 500;
        std::memcpy(longer.data(), &claimed, 4);
        int32_t* plane = nullptr;
        ASSERT_TRUE(codec.DecodeTileRecord(longer.data(), int64_t(longer.size()), &plane, UINT08));
        EXPECT_EQ(std::memcmp(plane, tile.data(), tile.size()), 0);
    }
}

TEST(XImageCodecTest, CutIntegerListsDecodeIntoTheirIntervals)
{
    std::mt19937 rng(9);
    XImageCodec codec;
    std::vector<int32_t> values(300);
    for (auto& v : values)
        v = int32_t(rng() % 200001) - 100000;
    std::vector<uint8_t> buf(values.size() * 8);
    int32_t bits;
    int8_t top;
    ASSERT_TRUE(codec.PackInts(values.data(), int32_t(values.size()), buf.data(), int64_t(buf.size()), bits, top));
    // A step of 37 bits is odd, so the cuts fall at all eight positions within a byte.
    for (int32_t cut = 0; cut <= bits; cut += 37) {
        std::vector<uint8_t> prefix(buf.begin(), buf.begin() + (cut + 7) / 8);
        std::vector<int32_t> got(values.size());
        ASSERT_TRUE(codec.UnpackInts(prefix.data(), cut, top, got.data(), int32_t(got.size())));
        for (size_t k = 0; k < values.size(); ++k) {
            // Zero means that the prefix ended before this value was found; there is no sign to
            // check yet.
            if (got[k] == 0)
                continue;
            ASSERT_EQ(got[k] < 0, values[k] < 0) << "sign of " << k << " at " << cut;
            // A found value is estimated inside its power-of-two interval, so the error cannot
            // exceed its own size. For 100, found at plane 6, the first estimate is 64 + 32 = 96.
            ASSERT_LE(std::abs(int64_t(got[k]) - values[k]), std::abs(int64_t(values[k]))) << k;
        }
    }
    std::vector<int32_t> all(values.size());
    ASSERT_TRUE(codec.UnpackInts(buf.data(), bits, top, all.data(), int32_t(all.size())));
    EXPECT_EQ(all, values);
    // With room for only 8 bytes the packing must fail and not run past the end.
    EXPECT_FALSE(codec.PackInts(values.data(), int32_t(values.size()), buf.data(), 8, bits, top));
}

// The bit-plane rules read plainly, one bit at a time over a list that
// candidates are erased from: the values of the indices in `order` (the others
// untouched) after decoding `nbits` bits of `in` from plane `top` down.
void PlainBitPlanes(const std::vector<int32_t>& order, const uint8_t* in, int64_t nbits, int top,
                    std::vector<int32_t>& values)
{
    for (int32_t i : order)
        values[size_t(i)] = 0;
    // `cand` holds indices not yet significant, in scan order. `sig` holds the others in the order
    // they were found, which is also the order of their refinement bits.
    std::vector<int32_t> cand = order, sig;
    int64_t pos = 0;
    const auto bit = [&](int64_t at) { return (in[at >> 3] >> (7 - (at & 7))) & 1; };
    for (int p = top; p >= 0; --p) {
        const int32_t T = 1 << p, half = T >> 1;
        // Values found in this plane are not refined in it; the refinement pass stops at the ones
        // that were there before.
        const size_t before = sig.size();
        size_t at = 0;
        for (;;) {
            int64_t r = 1;
            int sign = 0;
            for (;;) {
                // A cut in the middle of a pair ends the decoding, and the values keep the
                // estimates reached so far.
                if (pos + 2 > nbits)
                    return;
                const int a = bit(pos), d = bit(pos + 1);
                pos += 2;
                if (a) {
                    sign = d;
                    break;
                }
                // A long row of zero bits doubles r at each pair and would overflow 64 bits. The
                // cap is far above the length of a list, so a capped run still counts as the end
                // of the pass.
                r = std::min<int64_t>(2 * r + d, int64_t(1) << 40);
            }
            // A run that reaches past the remaining candidates ends the pass. When none remain,
            // even the shortest run, the pair (1, 0), does so.
            if (r - 1 >= int64_t(cand.size() - at))
                break;
            at += size_t(r - 1);
            const int32_t i = cand[at];
            // After the erase, `at` already points to the candidate that followed, so the next run
            // is counted from there.
            cand.erase(cand.begin() + std::ptrdiff_t(at));
            // The estimate is the middle of [T, 2T): at plane 3, 8 + 4 = 12. At plane 0 half is 0
            // and the value is exactly 1.
            values[size_t(i)] = sign ? -(T + half) : T + half;
            sig.push_back(i);
        }
        for (size_t k = 0; k < before; ++k) {
            if (pos >= nbits)
                return;
            int32_t& v = values[size_t(sig[k])];
            // Moves the estimate to the middle of the upper or lower half. From 12, found at plane
            // 3, plane 2 gives 14 or 10 and plane 1 takes 14 to 15 or 13. At plane 0 a 1 keeps the
            // value and a 0 lowers it by one, so 15 stays 15 or becomes 14.
            const int32_t mag = std::abs(v) + (bit(pos++) ? half : -(p == 0 ? 1 : half));
            v = v < 0 ? -mag : mag;
        }
    }
}

// Streams of any content (dense or sparse ones, so runs short and long), cut
// anywhere: the integer lists and the detail quadrants decode as the plain
// reading of the rules does.
TEST(XImageCodecTest, AnyStreamDecodesAsThePlainReadingOfTheRules)
{
    std::mt19937 rng(76);
    XImageCodec codec;
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        const int32_t bytes = 1 + int32_t(rng() % 1500);
        const uint32_t density = rng() % 4;  // 1 in 2, 4, 8 or 16 bits set
        std::vector<uint8_t> stream(size_t(bytes) + 5);
        for (int64_t b = 0; b < int64_t(bytes) * 8; ++b)
            if (rng() % (2u << density) == 0)
                stream[size_t(5 + (b >> 3))] |= uint8_t(0x80u >> (b & 7));
        // The bit count may be 0 and may end anywhere in the last byte.
        const int32_t nbits = int32_t(rng() % uint32_t(8 * bytes + 1));
        // Planes 0 to 30 are the ones a 32-bit signed magnitude can have; 31 is refused by the
        // record decoder.
        const int top = int(rng() % 31);
        // Exactly the cut's bytes on the heap, so a read past them is caught.
        const std::vector<uint8_t> cut(stream.begin() + 5, stream.begin() + 5 + (nbits + 7) / 8);

        const int32_t count = 1 + int32_t(rng() % 3000);
        std::vector<int32_t> order(static_cast<size_t>(count));
        std::iota(order.begin(), order.end(), 0);
        // The odd filler shows whether UnpackInts writes every entry, including those that decode
        // to zero.
        std::vector<int32_t> expected(static_cast<size_t>(count)), got(static_cast<size_t>(count), 12345);
        PlainBitPlanes(order, cut.data(), nbits, top, expected);
        ASSERT_TRUE(codec.UnpackInts(cut.data(), nbits, int8_t(top), got.data(), count));
        ASSERT_EQ(got, expected);

        const int32_t n = 4 << (round % 5);  // 4 .. 64
        ASSERT_TRUE(codec.Init(n, XCODEC_WAVELET));
        XCoeffList list;
        // Gives the detail coefficients in the order in which the codec visits them, as a linked
        // list that ends with a negative index. The plain decoder needs this same order, since run
        // lengths count positions in it.
        ASSERT_TRUE(list.BuildScanOrder(n, codec.GetLevelCount() - 1));
        std::vector<int32_t> detail;
        for (int32_t i = list.CandidateHead(); i >= 0; i = list.Next(i))
            detail.push_back(i);
        std::vector<uint8_t> record(5 + cut.size());
        std::memcpy(record.data(), &nbits, 4);
        record[4] = uint8_t(top);
        std::copy(cut.begin(), cut.end(), record.begin() + 5);
        // Starts at zero, and the plain decoder sets only the indices in `detail`.
        std::vector<int32_t> plain(size_t(n) * size_t(n));
        PlainBitPlanes(detail, cut.data(), nbits, top, plain);
        int32_t* plane = plain.data();
        ASSERT_TRUE(codec.DecodeDetailRecord(record.data(), int64_t(record.size()), &plane));
        for (int32_t i : detail)
            ASSERT_EQ(plane[i], plain[size_t(i)]) << "coefficient " << i;
    }
}

// One inverse level read plainly: the low band halved (when asked), then
// every column and every row through the inverse step in 64-bit sums, each
// pass's results required to fit 32 bits.
bool PlainInverseLevel(std::vector<int32_t>& plane, int32_t n, int32_t m, bool halve)
{
    // Works on the top left m x m square of a plane whose rows are n apart. The low half of each
    // line comes first, the high half starts at h.
    const int32_t h = m / 2;
    if (halve)
        for (int32_t r = 0; r < h; ++r)
            for (int32_t c = 0; c < h; ++c)
                plane[size_t(r) * size_t(n) + size_t(c)] /= 2;
    // Both divisions round to nearest with ties away from zero, the same for either sign:
    // quarter(6) = 2 and quarter(-6) = -2, halfOf(3) = 2 and halfOf(-3) = -2. A plain shift would
    // differ on negative sums.
    const auto quarter = [](int64_t s) { return s >= 0 ? (s + 2) / 4 : -((-s + 2) / 4); };
    const auto halfOf = [](int64_t s) { return s >= 0 ? (s + 1) / 2 : -((-s + 1) / 2); };
    const auto step = [&](std::vector<int64_t>& x) {
        std::vector<int64_t> t(static_cast<size_t>(m));
        // Low values go to even places and high values to odd ones, where their neighbours are the
        // samples they were computed from.
        for (int32_t j = 0; j < h; ++j) {
            t[size_t(2 * j)] = x[size_t(j)];
            t[size_t(2 * j + 1)] = x[size_t(h + j)];
        }
        // The last pair is coded as low b, high a - b, so its first sample is the sum and its
        // second is the low value. With m = 2 this is the whole step: (4, 5) gives (9, 4).
        const int64_t a = t[size_t(m - 2)];
        t[size_t(m - 2)] = t[size_t(m - 1)] + a;
        // The last odd place counts as zero while the even places are corrected; its real value is
        // put back at the end.
        t[size_t(m - 1)] = 0;
        // Even places first, because the odd ones below are predicted from the finished even ones.
        // For low (10, 20) and high (3, 5): t is 10, 3, 25, 0, then 25 - 1 = 24, then 3 + 17 = 20,
        // and the result is 10, 20, 24, 20.
        for (int32_t i = 2; i < m; i += 2)
            t[size_t(i)] -= quarter(t[size_t(i - 1)] + t[size_t(i + 1)]);
        for (int32_t i = 1; i < m - 2; i += 2)
            t[size_t(i)] += halfOf(t[size_t(i - 1)] + t[size_t(i + 1)]);
        t[size_t(m - 1)] = a;
        x = t;
    };
    const auto fits = [](int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; };
    std::vector<int64_t> x(static_cast<size_t>(m));
    for (int32_t c = 0; c < m; ++c) {
        for (int32_t r = 0; r < m; ++r)
            x[size_t(r)] = plane[size_t(r) * size_t(n) + size_t(c)];
        step(x);
        for (int32_t r = 0; r < m; ++r) {
            // Checked after the column pass too, because the values between the passes are stored
            // as 32 bits. On failure the plane is left partly changed, and the caller stops there.
            if (!fits(x[size_t(r)]))
                return false;
            plane[size_t(r) * size_t(n) + size_t(c)] = int32_t(x[size_t(r)]);
        }
    }
    // Rows take the output of the column pass. Rounding makes the order of the two passes matter
    // for the exact result.
    for (int32_t r = 0; r < m; ++r) {
        for (int32_t c = 0; c < m; ++c)
            x[size_t(c)] = plane[size_t(r) * size_t(n) + size_t(c)];
        step(x);
        for (int32_t c = 0; c < m; ++c) {
            if (!fits(x[size_t(c)]))
                return false;
            plane[size_t(r) * size_t(n) + size_t(c)] = int32_t(x[size_t(c)]);
        }
    }
    return true;
}

// Planes of any coefficients, small ones and ones around 2^26 to 2^30 (where
// 32-bit sums stop being enough), invert as the plain 64-bit reading does,
// and fail where a result leaves 32 bits.
TEST(XImageCodecTest, InverseLevelsOfAnyMagnitudeAsThePlainSteps)
{
    std::mt19937 rng(26);
    XImageCodec codec;
    for (int32_t n : {2, 4, 8, 32, 256})
        for (int32_t limit : {300, (1 << 26) - 2, (1 << 26) + 3, (1 << 28) + 7, (1 << 29) - 5, 1 << 30})
            for (int fill = 0; fill < 6; ++fill) {
                // The six fills are three patterns, each run once without and once with the low
                // band halved.
                const bool halve = fill % 2 != 0;
                SCOPED_TRACE(testing::Message() << "n " << n << " limit " << limit << " fill " << fill);
                ASSERT_TRUE(codec.Init(n, XCODEC_WAVELET));
                std::vector<int32_t> plane(size_t(n) * size_t(n));
                // Uniform values, the limit everywhere, or the limit with
                // alternating signs.
                for (size_t k = 0; k < plane.size(); ++k)
                    plane[k] = fill < 2   ? int32_t(int64_t(rng() % (2 * uint32_t(limit) + 1)) - limit)
                               : fill < 4 ? limit
                                          : (((k % size_t(n)) + k / size_t(n)) % 2 ? limit : -limit);
                std::vector<int32_t> plain = plane;
                bool plainOk = true;
                // From the coarsest square to the whole plane: for n = 8 the sides are 2, 4 and 8.
                // A failed level ends the loop, since its output is not a valid input for the
                // next.
                for (int32_t l = codec.GetLevelCount() - 1; l >= 0 && plainOk; --l)
                    plainOk = PlainInverseLevel(plain, n, n >> l, halve);
                const bool ok = codec.InverseLifting(-1, plane.data(), -1, halve);
                // Failure has to agree as well: the codec may neither accept a plane that
                // overflows nor refuse one that fits.
                ASSERT_EQ(ok, plainOk);
                if (ok) {
                    ASSERT_EQ(plane, plain);
                }
            }
}

TEST(XImageCodecTest, BadRecordsAndInitialisation)
{
    XImageCodec codec;
    // A codec is usable before Init, as a wavelet codec for tiles of 256, which halve 8 times down
    // to one sample.
    EXPECT_TRUE(codec.IsReady());
    EXPECT_EQ(codec.GetTileSize(), 256);
    EXPECT_EQ(codec.GetLevelCount(), 8);
    // The current size keeps the kind.
    EXPECT_TRUE(codec.Init(256, XCODEC_OTHER));
    EXPECT_EQ(codec.GetKind(), XCODEC_WAVELET);

    uint8_t record[16] = {};
    const int32_t negative = -1;
    std::memcpy(record, &negative, 4);
    int32_t* plane = nullptr;
    // The count is a signed number, so a negative one must be caught before it is turned into a
    // byte length.
    EXPECT_FALSE(codec.DecodeTileRecord(record, sizeof record, &plane, UINT08));
    const int32_t ten = 10;
    std::memcpy(record, &ten, 4);
    // One above the highest plane accepted; 2^31 does not fit a signed 32-bit value.
    record[4] = 31;
    EXPECT_FALSE(codec.DecodeTileRecord(record, sizeof record, &plane, UINT08));
    // Four bytes are less than the 5-byte header, so there is no top plane to read.
    EXPECT_FALSE(codec.DecodeTileRecord(record, 4, &plane, UINT08));

    // A wavelet codec needs a power of two; after a failure nothing runs, and
    // the same size is tried again.
    EXPECT_FALSE(codec.Init(100, XCODEC_WAVELET));
    EXPECT_FALSE(codec.IsReady());
    uint8_t* out = nullptr;
    int32_t bits;
    int8_t top;
    std::vector<uint8_t> tile(100 * 100);
    EXPECT_FALSE(codec.EncodeTile(tile.data(), UINT08, &out, bits, top));
    EXPECT_FALSE(codec.Init(100, XCODEC_WAVELET));
    // A valid size brings the codec back after the failed ones.
    EXPECT_TRUE(codec.Init(64, XCODEC_WAVELET));
    EXPECT_FALSE(codec.EncodeTile(tile.data(), REAL32, &out, bits, top));

    XImageCodec other;
    ASSERT_TRUE(other.Init(64, XCODEC_OTHER));
    // A codec of the other kind has no wavelet levels to run and reports 1.
    EXPECT_EQ(other.GetLevelCount(), 1);
    EXPECT_FALSE(other.EncodeTile(tile.data(), UINT08, &out, bits, top));  // wavelet only
}

TEST(XImageCodecTest, FloatTransformsInvert)
{
    std::mt19937 rng(1);
    XImageCodec codec;
    ASSERT_TRUE(codec.Init(64, XCODEC_WAVELET));
    std::vector<float> original(64 * 64);
    // Quarter steps are exact in binary floating point, so the error measured below comes from the
    // transforms alone.
    for (auto& v : original)
        v = float(rng() % 1000) / 4.0f;  // range 0..250
    for (int kind = 0; kind < 2; ++kind) {
        std::vector<float> p = original;
        ASSERT_TRUE(kind ? codec.ForwardLifting97F(p.data()) : codec.ForwardLifting53F(p.data()));
        ASSERT_TRUE(kind ? codec.InverseLifting97F(p.data()) : codec.InverseLifting53F(p.data()));
        // The transforms are not bit exact in floats: the limit is 0.0025 for 5/3 and 0.05 for
        // 9/7, whose multipliers are not round binary numbers.
        for (size_t k = 0; k < p.size(); ++k)
            ASSERT_NEAR(p[k], original[k], 1e-5 * 250 * (kind ? 20 : 1)) << kind << " at " << k;
    }
}

// ---- DXT tiles ----

std::vector<uint8_t> Picture(int32_t n, int bpp, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> p(size_t(n) * n * bpp);
    // The sum wraps at 256, which puts hard edges into the ramps: for n = 32 it reaches 155 + 93 +
    // 120 + 8 = 376 in the third channel.
    for (int32_t r = 0; r < n; ++r)
        for (int32_t c = 0; c < n; ++c)
            for (int ch = 0; ch < bpp; ++ch)
                p[(size_t(r) * n + c) * bpp + ch] = uint8_t((r * 5 + c * 3 + ch * 60 + rng() % 9) & 0xFF);
    return p;
}

TEST(XImageCodecTest, DxtTilesFollowTheTexelRule)
{
    XImageCodec codec;
    ASSERT_TRUE(codec.Init(256, XCODEC_OTHER));
    // 64 x 64 blocks of 8 bytes each, half a byte per pixel.
    EXPECT_EQ(codec.GetDXTTileSize(), 32768u);
    const int32_t n = 32;
    ASSERT_TRUE(codec.Init(n, XCODEC_OTHER));
    const std::vector<uint8_t> pic = Picture(n, 3, 4);  // BGR
    uint8_t* out = nullptr;
    ASSERT_TRUE(codec.EncodeTileDXT(pic.data(), BGR, &out));
    const std::vector<uint8_t> blocks(out, out + codec.GetDXTTileSize());
    // A direct walk: block rows from the bottom, array position 4r + 3 - c.
    size_t at = 0;
    // `at` follows the stream, 8 bytes per block. For n = 32 the first block starts at row 28,
    // column 0 and the last one at row 0, column 28.
    for (int32_t top = n - 4; top >= 0; top -= 4)
        for (int32_t left = 0; left < n; left += 4, at += 8) {
            uint8_t red[16], green[16], blue[16], alpha[16];
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c) {
                    const uint8_t* px = &pic[(size_t(top + r) * n + left + c) * 3];
                    // Each row of the block is mirrored: column 0 goes to place 3 and column 3 to
                    // place 0.
                    const int p = 4 * r + 3 - c;
                    blue[p] = px[0];
                    green[p] = px[1];
                    red[p] = px[2];
                    alpha[p] = 255;
                }
            WORD c0, c1;
            DWORD idx;
            XDXT1CompressBlock(red, green, blue, alpha, c0, c1, idx);
            uint8_t want[8];
            // A block is two 16-bit colours followed by 32 bits of indices, 2 for each of its 16
            // pixels.
            std::memcpy(want, &c0, 2);
            std::memcpy(want + 2, &c1, 2);
            std::memcpy(want + 4, &idx, 4);
            ASSERT_EQ(std::memcmp(&blocks[at], want, 8), 0) << "block at row " << top << " column " << left;
        }

    // libsquish's decode, flipped to our row order, is ours byte for byte.
    uint8_t* decoded = nullptr;
    ASSERT_TRUE(codec.DecodeTileDXT(blocks.data(), BGR, &decoded));
    std::vector<uint8_t> squishRgba(size_t(n) * n * 4);
    squish::DecompressImage(squishRgba.data(), n, n, blocks.data(), squish::kDxt1);
    for (int32_t r = 0; r < n; ++r)
        for (int32_t c = 0; c < n; ++c) {
            const uint8_t* ours = decoded + (size_t(r) * n + c) * 3;
            // libsquish writes RGBA with its first row where ours is the last; columns agree. The
            // index 2 - ch below turns its red-first order into our blue-first one.
            const uint8_t* theirs = &squishRgba[(size_t(n - 1 - r) * n + c) * 4];
            for (int ch = 0; ch < 3; ++ch) {
                ASSERT_EQ(theirs[2 - ch], ours[ch]) << r << "," << c << " channel " << ch;
            }
        }
}

TEST(XImageCodecTest, DxtAlphaLayoutsAndReduction)
{
    const int32_t n = 16;
    XImageCodec codec;
    ASSERT_TRUE(codec.Init(n, XCODEC_OTHER));
    std::vector<uint8_t> bgra = Picture(n, 4, 8);
    // Every third pixel is fully transparent and the others have alpha 200, so blocks mix both.
    for (size_t k = 3; k < bgra.size(); k += 4)
        bgra[k] = (k / 4) % 3 ? 200 : 0;
    uint8_t* out = nullptr;
    ASSERT_TRUE(codec.EncodeTileDXT(bgra.data(), BGRA, &out));
    uint8_t* decoded = nullptr;
    ASSERT_TRUE(codec.DecodeTileDXT(out, BGRA, &decoded));  // the blocks lie in the codec's own buffer
    // DXT1 keeps one bit of alpha, so 200 cannot come back as it was and only 0 or 255 may appear.
    for (size_t k = 3; k < size_t(n) * n * 4; k += 4)
        ASSERT_TRUE(decoded[k] == 0 || decoded[k] == 255);
    EXPECT_FALSE(codec.EncodeTileDXT(bgra.data(), RGB, &out));

    std::vector<uint8_t> grey(size_t(n) * n, 0);
    grey[0] = 1;
    grey[1] = 2;
    grey[n] = 3;
    grey[n + 1] = 4;
    // The mean is written into the same buffer, starting at its first byte, so the source tile is
    // lost.
    ASSERT_TRUE(codec.ReduceTileBox(grey.data(), n / 2, n / 2, GRAY));
    EXPECT_EQ(grey[0], 2);  // 10 >> 2
    // The result may be at most half the side, 8 here; 9 would need pixels outside the tile.
    EXPECT_FALSE(codec.ReduceTileBox(grey.data(), n / 2 + 1, 1, GRAY));

    XImageCodec odd;
    // Init accepts the side of 18, and the refusal comes from the encoder.
    ASSERT_TRUE(odd.Init(18, XCODEC_OTHER));
    std::vector<uint8_t> pixels(18 * 18);
    EXPECT_FALSE(odd.EncodeTileDXT(pixels.data(), GRAY, &out));  // sides must be multiples of 4
}

}  // namespace
}  // namespace Veltrane::QOV::EPOT
