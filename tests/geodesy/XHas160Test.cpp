/*
 * Checks the HAS-160 hash against stored vectors, fixed digests and, where installed, the rhash
 * tool. Most tests go through Digest, which runs Init, Update and Final on a fresh context; the
 * others drive the context themselves to split the input, set the bit count or read the state
 * words. Splitting or misaligning a message must not change its digest. The context carries five
 * state words and a 64-bit message length, in bits, held as two 32-bit words.
 */
#include "geodesy/XHas160.h"
#include "tests/support/TestTemp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace Veltrane::QOV {
namespace {

std::string ToHex(const uint8_t* p, size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += kDigits[p[i] >> 4];
        s += kDigits[p[i] & 15];
    }
    return s;
}

std::vector<uint8_t> FromHex(const std::string& hex) {
    std::vector<uint8_t> out;
    // Two digits make one byte. An empty string gives an empty message, a trailing odd digit is
    // dropped, and std::stoi throws if a pair does not start with a hex digit.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::string Lower(std::string s) {
    // The cast matters: std::tolower is undefined for negative values other than EOF, which a
    // plain char may hold.
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Digest(const void* data, size_t n) {
    XHas160 ctx;
    XHas160::Init(&ctx);
    // Update takes a 32-bit length, so a single call here can carry at most 2^32 - 1 bytes; longer
    // input would have to be split.
    XHas160::Update(&ctx, static_cast<const uint8_t*>(data), uint32_t(n));
    uint8_t out[XHas160::DIGEST_SIZE];
    XHas160::Final(out, &ctx);
    return ToHex(out, sizeof out);
}

std::string Digest(const std::string& s) { return Digest(s.data(), s.size()); }

std::filesystem::path TempDir() { return QovTest::UniqueFolder("has160-"); }

TEST(XHas160, PublishedVectors) {
    std::ifstream in(std::string(QOV_TEST_DATA_DIR) + "/has160/has160.vec");
    ASSERT_TRUE(in) << "has160.vec missing";
    std::string line, input;
    int checked = 0;
    while (std::getline(in, line)) {
        if (line.rfind("In =", 0) == 0) {
            // The length test covers the empty message: substr(5) on a bare four-character "In ="
            // would throw std::out_of_range.
            input = line.size() > 5 ? line.substr(5) : "";
        } else if (line.rfind("Out =", 0) == 0) {
            SCOPED_TRACE(input);
            const std::vector<uint8_t> msg = FromHex(input);
            // Each Out line belongs to the latest In line. substr(6) skips "Out = ", and
            // lower-casing lets the file use either case, since ToHex writes lower case.
            EXPECT_EQ(Digest(msg.data(), msg.size()), Lower(line.substr(6)));
            ++checked;
        }
    }
    // Without the count, a file whose lines match neither prefix would pass with nothing compared.
    EXPECT_EQ(checked, 7);
}

// Values from Debian's rhash (--has160); the lengths around 56 and 64 exercise
// the one- and two-block padding of Final.
TEST(XHas160, BlockBoundaryLengths) {
    struct Case {
        size_t length;
        const char* expected;
    };
    // Padding needs one 0x80 byte and 8 length bytes. 55 + 9 = 64 just fits one block, while 56
    // needs a second; likewise 119 + 9 = 128 fits two blocks and 120 needs a third.
    constexpr Case kCases[] = {
        {0, "307964ef34151d37c8047adec7ab50f4ff89762d"},
        {1, "4872bcbc4cd0f0a9dc7c2f7045e5b43b6c830db8"},
        {55, "0a0e88b80fe55090dadd7194b4ace010c74463d9"},
        {56, "d2c65dd5b2275adced047b223aade699bebc3f1a"},
        {63, "b7d82945f5cc52c6a569055b8cfdac0e4a236d35"},
        {64, "d98a869c1f27711aec9f06d93450e6318db1ef64"},
        {65, "c0488ff5daf96c05a858579811329116776e45c3"},
        {119, "fdd7aef45368dd91d3185bdc61b1da6f4619c6fa"},
        {120, "0450525ca2d6e6c9cd21fa3b1c327324c0beba68"},
        {128, "0e263a5c3fc9a10c7b81511c964daaa1bcf0a8e3"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.length);
        EXPECT_EQ(Digest(std::string(c.length, 'a')), c.expected);
    }
}

TEST(XHas160, MillionA) {
    const std::string msg(1000000, 'a');
    EXPECT_EQ(Digest(msg), "d6ad6f0608b878da9b87999c2525cc84f4c9f18d");

    // The same through many small, odd-sized pieces.
    XHas160 ctx;
    XHas160::Init(&ctx);
    // done advances by the old step before step changes. Steps run 1, 2, ... 97 and then restart
    // at 1, as 97 % 97 + 1 = 1, so the pieces meet the block boundaries at many different offsets.
    for (size_t done = 0, step = 1; done < msg.size(); done += step, step = step % 97 + 1) {
        const size_t n = std::min(step, msg.size() - done);
        XHas160::Update(&ctx, reinterpret_cast<const uint8_t*>(msg.data() + done), uint32_t(n));
    }
    uint8_t out[20];
    XHas160::Final(out, &ctx);
    EXPECT_EQ(ToHex(out, 20), "d6ad6f0608b878da9b87999c2525cc84f4c9f18d");
}

TEST(XHas160, PiecewiseUpdatesMatchOneCall) {
    std::mt19937 rng(12);
    // One spare byte in front so that the message can start off word alignment.
    std::vector<uint8_t> storage(1 + 1500);
    for (uint8_t& b : storage) b = uint8_t(rng());
    // With 64-byte blocks these sizes leave 3, 6, 7 and 52 bytes pending: 3 + 67 crosses the first
    // boundary, 1 only adds to the remainder, and 429 spans several blocks. The remaining 1000
    // bytes follow in one call.
    constexpr uint32_t kPieces[] = {3, 67, 1, 429};
    for (size_t offset : {size_t(0), size_t(1)}) {
        SCOPED_TRACE(offset);
        const uint8_t* msg = storage.data() + offset;
        const size_t length = 1500;
        const std::string whole = Digest(msg, length);

        XHas160 ctx;
        XHas160::Init(&ctx);
        size_t done = 0;
        for (uint32_t piece : kPieces) {
            XHas160::Update(&ctx, msg + done, piece);
            done += piece;
        }
        XHas160::Update(&ctx, nullptr, 0);  // an empty piece changes nothing
        XHas160::Update(&ctx, msg + done, uint32_t(length - done));
        uint8_t out[20];
        XHas160::Final(out, &ctx);
        EXPECT_EQ(ToHex(out, 20), whole);
    }
}

TEST(XHas160, AlignedAndUnalignedInputAgree) {
    std::vector<uint8_t> storage(4096 + 8);
    std::mt19937 rng(5);
    for (uint8_t& b : storage) b = uint8_t(rng());
    // The copy starts at the beginning of its own allocation, while the source starts 3 bytes into
    // another, so equal bytes are hashed from differently aligned addresses.
    std::vector<uint8_t> aligned(storage.begin() + 3, storage.begin() + 3 + 4096);
    EXPECT_EQ(Digest(storage.data() + 3, 4096), Digest(aligned.data(), aligned.size()));
}

TEST(XHas160, OutputIsLittleEndianPerWord) {
    XHas160 ctx;
    XHas160::Init(&ctx);
    XHas160::Update(&ctx, reinterpret_cast<const uint8_t*>("abc"), 3);
    uint8_t out[20];
    XHas160::Final(out, &ctx);
    for (int w = 0; w < 5; ++w)
        for (int b = 0; b < 4; ++b) {
            SCOPED_TRACE(w * 4 + b);
            // Reads the state after Final, so Final must leave the finished words in the context.
            // Byte b of word w is that word shifted right by 8 * b bits.
            EXPECT_EQ(out[w * 4 + b], uint8_t(ctx.m_dwState[w] >> (8 * b)));
        }
    EXPECT_EQ(out[0], 0x97);  // H0 of "abc" is 0x0481_5E97
}

TEST(XHas160, InitialStateAndCount) {
    XHas160 ctx;
    // Filling the context with a non-zero pattern first shows that Init sets these fields itself
    // and does not rely on zeroed memory.
    std::memset(&ctx, 0xA5, sizeof ctx);
    XHas160::Init(&ctx);
    const uint32_t expected[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(ctx.m_dwState[i], expected[i]);
    EXPECT_EQ(ctx.m_dwCount[0], 0u);
    EXPECT_EQ(ctx.m_dwCount[1], 0u);
    const uint8_t byte = 'x';
    XHas160::Update(&ctx, &byte, 1);
    // The count is kept in bits, so one byte adds 8.
    EXPECT_EQ(ctx.m_dwCount[0], 8u);
}

TEST(XHas160, BitCountCarriesIntoHighWord) {
    XHas160 ctx;
    XHas160::Init(&ctx);
    // A whole number of blocks keeps the buffer position at 0, so the context still looks as if no
    // partial block were pending.
    ctx.m_dwCount[0] = 0xFFFFFE00u;  // 2^32 - 512 bits, a whole number of blocks
    const std::vector<uint8_t> block(64 + 5, 0x3C);
    XHas160::Update(&ctx, block.data(), uint32_t(block.size()));
    // 69 bytes are 552 bits: 2^32 - 512 + 552 = 2^32 + 40, which leaves 40 in the low word and
    // carries 1 into the high word.
    EXPECT_EQ(ctx.m_dwCount[0], 5u * 8);
    EXPECT_EQ(ctx.m_dwCount[1], 1u);

    // Final puts both count words, low first and least significant byte first,
    // into the last 8 bytes of the padded block.
    uint32_t state[5];
    // The copy must be taken before Final, which changes the state. One block has been processed
    // by now and 5 bytes are still pending, so the block built below is the one Final should hash.
    std::memcpy(state, ctx.m_dwState, sizeof state);
    uint8_t last[64] = {};
    std::memset(last, 0x3C, 5);
    last[5] = 0x80;
    const uint8_t countBytes[8] = {40, 0, 0, 0, 1, 0, 0, 0};
    std::memcpy(last + 56, countBytes, 8);
    // Transform updates the copied words in place, giving the expected state without going through
    // Final.
    XHas160::Transform(state, last);

    uint8_t out[20];
    XHas160::Final(out, &ctx);
    for (int w = 0; w < 5; ++w) EXPECT_EQ(ctx.m_dwState[w], state[w]);
}

// A message longer than 2^32 bits, against rhash's digest of the same bytes
// (byte k = k mod 251).
TEST(XHas160, MessageBeyondFourGigabits) {
    // 2^29 + 5 bytes are 2^32 + 40 bits, just enough to carry into the high count word.
    constexpr uint64_t kLength = (uint64_t(1) << 29) + 5;
    // A multiple of 251, so each full chunk ends where the byte pattern restarts and the same
    // buffer can be fed repeatedly without a break in k mod 251.
    std::vector<uint8_t> chunk(251 * 4096);
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = uint8_t(i % 251);
    XHas160 ctx;
    XHas160::Init(&ctx);
    for (uint64_t done = 0; done < kLength;) {
        const uint64_t n = std::min<uint64_t>(chunk.size(), kLength - done);
        XHas160::Update(&ctx, chunk.data(), uint32_t(n));
        done += n;
    }
    EXPECT_EQ(ctx.m_dwCount[1], 1u);
    uint8_t out[20];
    XHas160::Final(out, &ctx);
    EXPECT_EQ(ToHex(out, 20), "48242927fa47cf06a5e10539dc01b781aa76927e");
}

// Random messages against Debian's rhash, when it is installed.
TEST(XHas160, AgreesWithRhash) {
    if (std::system("command -v rhash >/dev/null 2>&1") != 0) GTEST_SKIP() << "rhash not installed";
    const std::filesystem::path dir = TempDir();
    std::mt19937 rng(160);
    std::vector<std::string> expected;
    std::string files;
    for (int i = 0; i < 40; ++i) {
        // The first 30 messages stay below 300 bytes, where padding cases are frequent; the last
        // 10 may span thousands of blocks.
        const size_t length = i < 30 ? rng() % 300 : rng() % 200000;
        std::string msg(length, '\0');
        for (char& c : msg) c = char(rng());
        const std::filesystem::path file = dir / ("m" + std::to_string(i) + ".bin");
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before rhash reads it.
        std::ofstream(file, std::ios::binary).write(msg.data(), std::streamsize(msg.size()));
        expected.push_back(Digest(msg));
        files += " '" + file.string() + "'";
    }
    const std::filesystem::path result = dir / "rhash.txt";
    // The doubled backslash passes a literal \n to rhash, which prints one digest per line; the
    // files are listed in the order of expected, so line i belongs to message i.
    const std::string cmd = "rhash --has160 -p '%{has160}\\n'" + files + " > '" + result.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream in(result);
    std::string line;
    size_t i = 0;
    while (std::getline(in, line) && i < expected.size()) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Lower(line), expected[i]);
        ++i;
    }
    // Catches output with too few lines, which the loop above would accept silently.
    EXPECT_EQ(i, expected.size());
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace Veltrane::QOV
