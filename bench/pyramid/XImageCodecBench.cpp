// EPOT tile codec on 256 x 256 tiles cut from ImageMagick's pictures (grey, and
// grey widened to 12 bits with noise as UINT16) and from noise, beside zlib's
// deflate of the same bytes; DXT tiles beside libsquish's DXT1 range fit; the
// tile factory's hit and miss paths on 1..N threads.
#include "pyramid/XImageCodec.h"
#include "pyramid/XTileFactory.h"

#include "rastergrid/XDataType.h"
#include "tests/drawing/XDXT1Pictures.h"

#include <benchmark/benchmark.h>
#include <squish.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace Veltrane::QOV;
using namespace Veltrane::QOV::EPOT;

// Each codec benchmark builds its tile before the timed loop, repeats one encode or decode call,
// and hands the uncompressed size and the coded bits to Rate, which makes the counters. Tile and
// BgraTile seed their generator from the kind alone, so rivals given the same arguments work on
// identical pixels. The decode benchmarks encode once outside the loop. The factory benchmarks
// instead share one factory across threads and pair each GetTile with a ReleaseTile, through
// stores whose loads do nothing.
constexpr int32_t N = 256;

// Tile kinds: 0..4 the pictures (wrapped to 256 x 256), 5 noise.
std::vector<uint8_t> Tile(int kind, int32_t type, std::string& label)
{
    static const auto pics = TestPictures::LoadPictures(QOV_PICTURE_DIR, QOV_PICTURE_NAMES);
    const int bytes = DATASIZE[type];
    std::vector<uint8_t> out(size_t(N) * N * bytes);
    std::mt19937 rng(kind + 1);
    // A kind beyond the loaded pictures yields noise, so with three pictures loaded kinds 3, 4 and
    // 5 would all be noise, told apart by their seeds.
    const TestPictures::Picture* pic = kind < int(pics.size()) ? &pics[size_t(kind)] : nullptr;
    label = pic ? pic->name : "noise";
    for (int32_t r = 0; r < N; ++r)
        for (int32_t c = 0; c < N; ++c) {
            // Drawn even for picture pixels, where it is overwritten; removing this draw would
            // change the noise bits taken further down.
            uint32_t grey = rng() & 0xFF;
            if (pic) {
                const uint8_t* p = &pic->rgba[(size_t(r % pic->h) * pic->w + size_t(c % pic->w)) * 4];
                // The weights sum to 256, so the shift by 8 keeps the range: white gives 255 * 256
                // >> 8 = 255.
                grey = (p[0] * 77u + p[1] * 150u + p[2] * 29u) >> 8;
            }
            // A picture's grey 200 becomes 3200 plus 0 to 3, and the largest value is 4080 + 3 =
            // 4083, inside 12 bits. UINT16 noise takes a second draw and fills all 16 bits.
            const uint32_t v = type == UINT16 ? (pic ? (grey << 4) | (rng() & 3) : rng() & 0xFFFF) : grey;
            // Copies the low one or two bytes of v, which sit first on a little-endian machine.
            std::memcpy(&out[(size_t(r) * N + c) * bytes], &v, size_t(bytes));
        }
    return out;
}

void Rate(benchmark::State& state, size_t bytes, double codedBits, const std::string& label)
{
    state.SetLabel(label);
    state.counters["MB/s"] = benchmark::Counter(double(bytes) * double(state.iterations()) / 1e6,
                                                benchmark::Counter::kIsRate);
    state.counters["bits/px"] = codedBits / double(N * N);
}

void BM_WaveletEncode(benchmark::State& state)
{
    const int32_t type = int32_t(state.range(1));
    std::string label;
    const auto tile = Tile(int(state.range(0)), type, label);
    XImageCodec codec;
    uint8_t* out = nullptr;
    int32_t bits = 0;
    int8_t top;
    for (auto _ : state)
        benchmark::DoNotOptimize(codec.EncodeTile(tile.data(), type, &out, bits, top));
    Rate(state, tile.size(), 40 + bits, label);
}

void BM_WaveletDecode(benchmark::State& state)
{
    const int32_t type = int32_t(state.range(1));
    std::string label;
    const auto tile = Tile(int(state.range(0)), type, label);
    XImageCodec codec;
    uint8_t* out = nullptr;
    int32_t bits = 0;
    int8_t top;
    codec.EncodeTile(tile.data(), type, &out, bits, top);
    // Rounds the bit count up to whole bytes, 9 bits taking 2, and decodes from a copy rather than
    // from the codec's output pointer.
    const std::vector<uint8_t> stream(out, out + (bits + 7) / 8);
    int32_t* plane = nullptr;
    for (auto _ : state)
        benchmark::DoNotOptimize(codec.DecodeTile(&plane, stream.data(), bits, top, type));
    Rate(state, tile.size(), 40 + bits, label);
}

void BM_ZlibDeflate(benchmark::State& state)
{
    std::string label;
    const auto tile = Tile(int(state.range(0)), int32_t(state.range(1)), label);
    std::vector<uint8_t> out(compressBound(uLong(tile.size())));
    uLongf len = 0;
    for (auto _ : state) {
        // compress2 reads len as the capacity and overwrites it with the packed size; without the
        // reset the second pass would have only that much room.
        len = uLongf(out.size());
        benchmark::DoNotOptimize(compress2(out.data(), &len, tile.data(), uLong(tile.size()), 6));
    }
    Rate(state, tile.size(), double(len) * 8, label);
}

void BM_ZlibInflate(benchmark::State& state)
{
    std::string label;
    const auto tile = Tile(int(state.range(0)), int32_t(state.range(1)), label);
    std::vector<uint8_t> packed(compressBound(uLong(tile.size()))), back(tile.size());
    uLongf len = uLongf(packed.size());
    compress2(packed.data(), &len, tile.data(), uLong(tile.size()), 6);
    for (auto _ : state) {
        // Reset for each pass because uncompress also uses it both ways, as capacity and then as
        // result, while len stays the packed size.
        uLongf outLen = uLongf(back.size());
        benchmark::DoNotOptimize(uncompress(back.data(), &outLen, packed.data(), len));
    }
    Rate(state, tile.size(), double(len) * 8, label);
}

void TileArgs(benchmark::internal::Benchmark* b)
{
    for (int kind = 0; kind < 6; ++kind)
        for (int type : {int(UINT08), int(UINT16)})
            b->Args({kind, type});
}
BENCHMARK(BM_WaveletEncode)->Apply(TileArgs);
BENCHMARK(BM_ZlibDeflate)->Apply(TileArgs);
BENCHMARK(BM_WaveletDecode)->Apply(TileArgs);
BENCHMARK(BM_ZlibInflate)->Apply(TileArgs);

// ---- DXT tiles: ours against libsquish's range fit on one core ----

std::vector<uint8_t> BgraTile(int kind, std::string& label)
{
    static const auto pics = TestPictures::LoadPictures(QOV_PICTURE_DIR, QOV_PICTURE_NAMES);
    std::vector<uint8_t> out(size_t(N) * N * 4);
    std::mt19937 rng(kind + 7);
    const TestPictures::Picture* pic = kind < int(pics.size()) ? &pics[size_t(kind)] : nullptr;
    label = pic ? pic->name : "noise";
    for (int32_t r = 0; r < N; ++r)
        for (int32_t c = 0; c < N; ++c) {
            uint8_t* o = &out[(size_t(r) * N + c) * 4];
            if (pic) {
                const uint8_t* p = &pic->rgba[(size_t(r % pic->h) * pic->w + size_t(c % pic->w)) * 4];
                o[0] = p[2], o[1] = p[1], o[2] = p[0];
            } else {
                // The comma operators fix the order of the three draws, so a seed gives the same
                // pixels on each run.
                o[0] = uint8_t(rng()), o[1] = uint8_t(rng()), o[2] = uint8_t(rng());
            }
            o[3] = 255;
        }
    return out;
}

void BM_DxtEncodeOurs(benchmark::State& state)
{
    std::string label;
    const auto tile = BgraTile(int(state.range(0)), label);
    XImageCodec codec;
    codec.Init(N, XCODEC_OTHER);
    uint8_t* out = nullptr;
    for (auto _ : state)
        benchmark::DoNotOptimize(codec.EncodeTileDXT(tile.data(), BGRA, &out));
    // DXT1 spends 8 bytes on each 4 x 4 block, 64 bits over 16 pixels, so the 4 bits per pixel are
    // fixed and not measured.
    Rate(state, tile.size(), 4.0 * N * N, label);
}

void BM_DxtEncodeSquishRangeFit(benchmark::State& state)
{
    std::string label;
    auto tile = BgraTile(int(state.range(0)), label);
    for (size_t k = 0; k < tile.size(); k += 4)
        std::swap(tile[k], tile[k + 2]);  // squish takes RGBA
    std::vector<uint8_t> blocks(size_t(squish::GetStorageRequirements(N, N, squish::kDxt1)));
    for (auto _ : state) {
        squish::CompressImage(tile.data(), N, N, blocks.data(), squish::kDxt1 | squish::kColourRangeFit);
        benchmark::ClobberMemory();
    }
    Rate(state, tile.size(), 4.0 * N * N, label);
}

void BM_DxtDecodeOurs(benchmark::State& state)
{
    std::string label;
    const auto tile = BgraTile(int(state.range(0)), label);
    XImageCodec codec;
    codec.Init(N, XCODEC_OTHER);
    uint8_t* out = nullptr;
    codec.EncodeTileDXT(tile.data(), BGRA, &out);
    // Copied because the loop hands the same out pointer to the decoder for its pixels.
    const std::vector<uint8_t> blocks(out, out + codec.GetDXTTileSize());
    for (auto _ : state)
        benchmark::DoNotOptimize(codec.DecodeTileDXT(blocks.data(), BGRA, &out));
    Rate(state, tile.size(), 4.0 * N * N, label);
}

void BM_DxtDecodeSquish(benchmark::State& state)
{
    std::string label;
    const auto tile = BgraTile(int(state.range(0)), label);
    XImageCodec codec;
    codec.Init(N, XCODEC_OTHER);
    uint8_t* out = nullptr;
    codec.EncodeTileDXT(tile.data(), BGRA, &out);
    const std::vector<uint8_t> blocks(out, out + codec.GetDXTTileSize());
    std::vector<uint8_t> rgba(tile.size());
    for (auto _ : state) {
        squish::DecompressImage(rgba.data(), N, N, blocks.data(), squish::kDxt1);
        benchmark::ClobberMemory();
    }
    Rate(state, tile.size(), 4.0 * N * N, label);
}

BENCHMARK(BM_DxtEncodeOurs)->DenseRange(0, 5);
BENCHMARK(BM_DxtEncodeSquishRangeFit)->DenseRange(0, 5);
BENCHMARK(BM_DxtDecodeOurs)->DenseRange(0, 5);
BENCHMARK(BM_DxtDecodeSquish)->DenseRange(0, 5);

// ---- tile factory ----

class BenchStore : public XEPOTTileSource {
public:
    explicit BenchStore(XTileFactory& f) : m_serial(f.IssueStoreSerial())
    {
        // 4096 pixels at 64 a tile give 64 x 64 = 4096 tiles, just the key range BM_FactoryMiss
        // draws from.
        m_h.m_nWidth = m_h.m_nHeight = 64 * 64;
        m_h.m_nDataType = UINT08;
        m_h.m_nTileWidth = m_h.m_nTileHeight = 64;
        m_h.m_nCompression = XEPOT_CM_TIP;
    }
    tagXEPOTHeader GetLayoutHeader() const override { return m_h; }
    uint32_t GetTileSerial() const override { return m_serial; }
    // Reports success without filling the tile, so a miss costs the factory's own work and no
    // reading or decoding.
    bool LoadTile(int32_t, XEPOTtile*, XImageCodec*) override { return true; }

private:
    tagXEPOTHeader m_h;
    uint32_t m_serial;
};

XTileFactory& SharedFactory()
{
    // The stores call this while being built, so the factory is finished before them and destroyed
    // after them.
    static XTileFactory f;
    return f;
}

// Hits: every thread asks for tiles that stay cached (512 keys).
void BM_FactoryHit(benchmark::State& state)
{
    static BenchStore store(SharedFactory());
    XTileFactory& f = SharedFactory();
    std::mt19937 rng(unsigned(state.thread_index()) + 1);
    for (auto _ : state) {
        // The first request for each key has to load inside the timed loop; the static store lets
        // later runs find the tiles that are still cached.
        XEPOTtile* t = f.GetTile(&store, int32_t(rng() % 512), nullptr, false);
        f.ReleaseTile(t);
    }
    state.SetItemsProcessed(state.iterations());
}

// Misses: 4096 keys through 1024 places, so most requests evict.
void BM_FactoryMiss(benchmark::State& state)
{
    static BenchStore store(SharedFactory());
    XTileFactory& f = SharedFactory();
    std::mt19937 rng(unsigned(state.thread_index()) + 99);
    for (auto _ : state) {
        // With 1024 places for 4096 equally likely keys, about one request in four hits.
        XEPOTtile* t = f.GetTile(&store, int32_t(rng() % 4096), nullptr, false);
        f.ReleaseTile(t);
    }
    state.SetItemsProcessed(state.iterations());
}

// Runs 1, 2, 4, 8 and 16 threads, timed by the wall clock so the rate is that of the threads
// together.
BENCHMARK(BM_FactoryHit)->ThreadRange(1, 16)->UseRealTime();
BENCHMARK(BM_FactoryMiss)->ThreadRange(1, 16)->UseRealTime();

}  // namespace
