// The image coders take shortcuts for whole blocks (row gathers, a vector
// test of one-colour blocks, the axis fit of several blocks at once, palette
// vectors) and share block rows over the worker pool. Their bytes must be
// those of the one-block functions applied block by block, which these tests
// rebuild by hand from the documented block order.
#include "drawing/XDXT1.h"
#include "drawing/XDXT1Impl.h"
#include "tests/drawing/XDXT1Reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace Veltrane::QOV {
namespace {

using DXT1Reference::Bytes;
using DXT1Reference::ReferenceDecode;
using DXT1Reference::ReferenceEncode;
using DXT1Reference::ToLayout;

// Pictures as RGBA, bottom-up, of kinds that reach every branch of the block
// encoder: noise, few colours, one-colour patches cut by block edges,
// transparency, and pairs of colours whose offsets are orthogonal to grey
// (the axis fit must restart on them).
enum class Kind { Noise, FewColours, Patches, Transparent, Orthogonal, AllClear };

Bytes MakePicture(int w, int h, Kind kind, std::mt19937& rng) {
    Bytes px(static_cast<size_t>(w) * h * 4);
    BYTE pal[6][4];
    for (auto& c : pal)
        for (BYTE& v : c) v = static_cast<BYTE>(rng());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            BYTE* p = &px[(static_cast<size_t>(y) * w + x) * 4];
            const uint32_t r = rng();
            switch (kind) {
            case Kind::Noise:
                for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(r >> (8 * i));
                p[3] = 255;
                break;
            case Kind::FewColours:
                std::copy_n(pal[r % 3], 3, p);
                p[3] = static_cast<BYTE>(r % 7 == 0 ? 1 : 255);  // every non-zero alpha is opaque
                break;
            case Kind::Patches:
                std::copy_n(pal[(x / 5 + y / 6) % 6], 4, p);
                if (p[3] < 60) p[3] = 0;
                break;
            case Kind::Transparent:
                for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(r >> (8 * i));
                p[3] = (r >> 30) == 0 ? 0 : p[3];
                break;
            case Kind::Orthogonal: {
                static constexpr BYTE kColours[2][3] = {{100, 50, 100}, {50, 100, 100}};
                std::copy_n(kColours[r & 1], 3, p);
                p[3] = 255;
                break;
            }
            case Kind::AllClear:
                for (int i = 0; i < 3; ++i) p[i] = static_cast<BYTE>(r >> (8 * i));
                p[3] = 0;
                break;
            }
        }
    return px;
}

struct Size {
    int w, h;
};

// Runs check() once with each form of the four-byte decoder (a form the
// processor lacks runs as the widest below it), then restores the widest.
template <typename CheckFn>
void ForEachDecodeForm(CheckFn&& check) {
    using DXT1Impl::eDecodeForm;
    for (const eDecodeForm form : {eDecodeForm::AVX2, eDecodeForm::SSSE3, eDecodeForm::Plain}) {
        DXT1Impl::SetDecodeForm(form);
        SCOPED_TRACE("decoder form " + std::to_string(static_cast<int>(DXT1Impl::GetDecodeForm())));
        check();
    }
    DXT1Impl::SetDecodeForm(eDecodeForm::Best);
}
constexpr Size kSizes[] = {{1, 1}, {5, 3}, {3, 5}, {4, 4}, {9, 4}, {70, 46}, {127, 129}, {36, 8}};

TEST(XDXT1Paths, ImagesEqualTheirBlocksCodedOneByOne) {
    std::mt19937 rng(20261227);
    for (const Size& s : kSizes)
        for (const Kind kind : {Kind::Noise, Kind::FewColours, Kind::Patches, Kind::Transparent, Kind::Orthogonal,
                                Kind::AllClear}) {
            const Bytes rgba = MakePicture(s.w, s.h, kind, rng);
            const uint32_t size = XDXT1GetStorageSize(s.w, s.h);
            for (int layout = 1; layout <= 7; ++layout) {
                SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) + " kind " +
                             std::to_string(static_cast<int>(kind)) + " layout " + std::to_string(layout));
                const Bytes px = ToLayout(rgba, layout);
                Bytes blocks(size, 0xCD);
                ASSERT_EQ(XDXT1CompressImage(layout, px.data(), s.w, s.h, blocks.data()), size);
                ASSERT_EQ(blocks, ReferenceEncode(rgba, s.w, s.h, layout));
                for (const int into : {layout, 1, 2, 4, 7}) {
                    Bytes dec(static_cast<size_t>(s.w) * s.h * XDXT1GetBytesPerPixel(into), 0xEE);
                    XDXT1DecompressImage(blocks.data(), s.w, s.h, into, dec.data());
                    ASSERT_EQ(dec, ReferenceDecode(blocks, s.w, s.h, into, 0xEE)) << "into layout " << into;
                }
            }
            // Planes: with alpha as layout 4 codes, without as layout 2.
            const size_t n = static_cast<size_t>(s.w) * s.h;
            Bytes r(n), g(n), b(n), a(n);
            for (size_t i = 0; i < n; ++i) r[i] = rgba[4 * i], g[i] = rgba[4 * i + 1], b[i] = rgba[4 * i + 2], a[i] = rgba[4 * i + 3];
            Bytes blocks(size);
            ASSERT_EQ(XDXT1CompressPlanes(r.data(), g.data(), b.data(), a.data(), s.w, s.h, blocks.data()), size);
            EXPECT_EQ(blocks, ReferenceEncode(rgba, s.w, s.h, 4));
            ASSERT_EQ(XDXT1CompressPlanes(r.data(), g.data(), b.data(), nullptr, s.w, s.h, blocks.data()), size);
            EXPECT_EQ(blocks, ReferenceEncode(rgba, s.w, s.h, 2));
        }
}

// Random block streams, three- and four-colour blocks alike, decode into
// every layout as the block decoder gives them.
TEST(XDXT1Paths, RandomStreamsDecodeAsTheirBlocks) {
    std::mt19937 rng(7);
    for (const Size& s : kSizes) {
        Bytes blocks(XDXT1GetStorageSize(s.w, s.h));
        for (size_t i = 0; i < blocks.size(); ++i) blocks[i] = static_cast<BYTE>(rng());
        for (size_t i = 0; i + 8 <= blocks.size(); i += 16) std::copy_n(&blocks[i], 2, &blocks[i + 2]);  // c0 == c1
        for (int layout = 1; layout <= 7; ++layout) {
            SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) + " layout " + std::to_string(layout));
            const Bytes expected = ReferenceDecode(blocks, s.w, s.h, layout, 0x5A);
            ForEachDecodeForm([&] {
                Bytes dec(static_cast<size_t>(s.w) * s.h * XDXT1GetBytesPerPixel(layout), 0x5A);
                XDXT1DecompressImage(blocks.data(), s.w, s.h, layout, dec.data());
                EXPECT_EQ(dec, expected);
            });
        }
    }
}

// Images large enough for the worker pool (encode from 8192 blocks, decode
// from 131072) give the bytes of the one-block functions too.
TEST(XDXT1Paths, PooledImagesEqualTheirBlocks) {
    std::mt19937 rng(11);
    const Size sizes[] = {{370, 370}, {1457, 1450}};
    for (const Size& s : sizes) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
        const Bytes rgba = MakePicture(s.w, s.h, Kind::Transparent, rng);
        const uint32_t size = XDXT1GetStorageSize(s.w, s.h);
        Bytes blocks(size);
        ASSERT_EQ(XDXT1CompressImage(4, rgba.data(), s.w, s.h, blocks.data()), size);
        ASSERT_EQ(blocks, ReferenceEncode(rgba, s.w, s.h, 4));
        for (const int layout : {4, 6, 2}) {
            const Bytes expected = ReferenceDecode(blocks, s.w, s.h, layout, 0xEE);
            ForEachDecodeForm([&] {
                Bytes dec(static_cast<size_t>(s.w) * s.h * XDXT1GetBytesPerPixel(layout), 0xEE);
                XDXT1DecompressImage(blocks.data(), s.w, s.h, layout, dec.data());
                EXPECT_EQ(dec, expected) << "layout " << layout;
            });
        }
    }
}

// The block encoder's bytes on blocks of every kind, pinned by a hash of its
// codes: end colours fitted for the expansion S3TC defines (ties between two
// steps by the parity of the channel's sum), one-colour blocks on the
// palette entry nearest to their colour.
TEST(XDXT1Paths, BlockCodesKeepTheirBytes) {
    std::mt19937 rng(5);
    uint64_t hash = 1469598103934665603ull;
    const auto mix = [&hash](unsigned v) {
        hash ^= v & 0xFF;
        hash *= 1099511628211ull;
    };
    for (int i = 0; i < 50000; ++i) {
        BYTE c[4][16];
        for (auto& plane : c)
            for (BYTE& v : plane) v = static_cast<BYTE>(rng());
        switch (i % 5) {
        case 1:  // one-bit alpha
            for (BYTE& v : c[3]) v = v < 128 ? 0 : 255;
            break;
        case 2:  // few levels
            for (int ch = 0; ch < 3; ++ch)
                for (BYTE& v : c[ch]) v &= 0xC0;
            break;
        case 3:  // near-uniform, a third transparent
            for (int p = 0; p < 16; ++p) {
                for (int ch = 0; ch < 3; ++ch) c[ch][p] = static_cast<BYTE>(c[ch][0] + (c[ch][p] & 1));
                c[3][p] = p % 3 == 0 ? 0 : 200;
            }
            break;
        case 4:  // two colours orthogonal to grey
            for (int p = 0; p < 16; ++p) {
                const bool bFirst = c[0][p] & 1;
                c[0][p] = bFirst ? 100 : 50, c[1][p] = bFirst ? 50 : 100, c[2][p] = 77, c[3][p] = 255;
            }
            break;
        default:
            break;
        }
        WORD c0 = 0, c1 = 0;
        DWORD idx = 0;
        XDXT1CompressBlock(c[0], c[1], c[2], c[3], c0, c1, idx);
        for (const unsigned v : {unsigned{c0}, unsigned{c0} >> 8, unsigned{c1}, unsigned{c1} >> 8, unsigned{idx},
                                 unsigned{idx} >> 8, unsigned{idx} >> 16, unsigned{idx} >> 24})
            mix(v);
    }
    EXPECT_EQ(hash, 0x12a7362c4391a883ull);
}

}  // namespace
}  // namespace Veltrane::QOV
