#include "drawing/XDXT1.h"

#include "drawing/XDXT1Impl.h"
#include "tests/drawing/XDXT1Pictures.h"

#include <gtest/gtest.h>
#include <squish.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace Veltrane::QOV {
namespace {

using Bytes = std::vector<BYTE>;

using TestPictures::FlipRows;
using TestPictures::Picture;

// Every form of the four-byte image decoder (a form the processor lacks runs
// as the widest below it).
struct DecodeForm {
    const char* label;
    DXT1Impl::eDecodeForm form;
};
constexpr DecodeForm kDecodeForms[] = {{"AVX2", DXT1Impl::eDecodeForm::AVX2},
                                       {"SSSE3", DXT1Impl::eDecodeForm::SSSE3},
                                       {"plain", DXT1Impl::eDecodeForm::Plain}};

std::vector<Picture> LoadPictures() { return TestPictures::LoadPictures(QOV_PICTURE_DIR, QOV_PICTURE_NAMES); }

double PsnrRGB(const Bytes& a, const Bytes& b) {
    double se = 0;
    size_t n = 0;
    for (size_t i = 0; i < a.size(); i += 4)
        for (int ch = 0; ch < 3; ++ch, ++n) {
            const double d = double(a[i + ch]) - double(b[i + ch]);
            se += d * d;
        }
    const double mse = se / double(n);
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// ---------------------------------------------------------------------------
// A reference model of a BC1 block decode as S3TC defines it: the 5- and
// 6-bit end colours expand with their high bits repeated in the low ones.
// Our decoder and squish's must both equal it.

int Expand(int v, int bits) { return v << (8 - bits) | v >> (2 * bits - 8); }

// 16 RGBA pixels in block order (row r from the block's top, column c at 4r + c).
std::array<BYTE, 64> ModelDecode(const BYTE* block) {
    const int c0 = block[0] | (block[1] << 8), c1 = block[2] | (block[3] << 8);
    int pal[4][4];
    for (int k = 0; k < 2; ++k) {
        const int c = k == 0 ? c0 : c1;
        pal[k][0] = Expand((c >> 11) & 31, 5);
        pal[k][1] = Expand((c >> 5) & 63, 6);
        pal[k][2] = Expand(c & 31, 5);
        pal[k][3] = 255;
    }
    const bool three = c0 <= c1;
    for (int ch = 0; ch < 3; ++ch) {
        pal[2][ch] = three ? (pal[0][ch] + pal[1][ch]) / 2 : (2 * pal[0][ch] + pal[1][ch]) / 3;
        pal[3][ch] = three ? 0 : (pal[0][ch] + 2 * pal[1][ch]) / 3;
    }
    pal[2][3] = 255;
    pal[3][3] = three ? 0 : 255;
    std::array<BYTE, 64> out{};
    for (int i = 0; i < 16; ++i) {
        const int index = (block[4 + i / 4] >> (2 * (i % 4))) & 3;
        for (int ch = 0; ch < 4; ++ch) out[4 * i + ch] = static_cast<BYTE>(pal[index][ch]);
    }
    return out;
}

// Our block decoder, reordered into block order (our entry p is block pixel 15 - p).
std::array<BYTE, 64> OurDecode(const BYTE* block) {
    BYTE r[16], g[16], b[16], a[16];
    const WORD c0 = static_cast<WORD>(block[0] | (block[1] << 8));
    const WORD c1 = static_cast<WORD>(block[2] | (block[3] << 8));
    const DWORD idx = DWORD(block[4]) | DWORD(block[5]) << 8 | DWORD(block[6]) << 16 | DWORD(block[7]) << 24;
    XDXT1DecompressBlock(c0, c1, idx, r, g, b, a);
    std::array<BYTE, 64> out{};
    for (int p = 0; p < 16; ++p) {
        const int i = 15 - p;
        out[4 * i] = r[p];
        out[4 * i + 1] = g[p];
        out[4 * i + 2] = b[p];
        out[4 * i + 3] = a[p];
    }
    return out;
}

std::array<BYTE, 64> SquishDecode(const BYTE* block) {
    std::array<BYTE, 64> out{};
    squish::Decompress(out.data(), block, squish::kDxt1);
    return out;
}

// Every block of a stream decodes with our decoder exactly as with squish's,
// and both as the model.
void ExpectDecodersMatchModel(const Bytes& blocks, const char* what) {
    SCOPED_TRACE(what);
    int failures = 0;
    for (size_t at = 0; at + 8 <= blocks.size() && failures < 5; at += 8) {
        const BYTE* blk = &blocks[at];
        const std::array<BYTE, 64> model = ModelDecode(blk), theirs = SquishDecode(blk);
        if (OurDecode(blk) != theirs) {
            ++failures;
            ADD_FAILURE() << "our decode differs from squish's at block " << at / 8;
        }
        if (theirs != model) {
            ++failures;
            ADD_FAILURE() << "squish's decode differs from the model at block " << at / 8;
        }
    }
}

// ---------------------------------------------------------------------------
// Blocks built in the encoder's pixel order.

struct BlockPixels {
    BYTE r[16], g[16], b[16], a[16];
};

BlockPixels Fill(BYTE r, BYTE g, BYTE b, BYTE a = 255) {
    BlockPixels px;
    std::fill_n(px.r, 16, r);
    std::fill_n(px.g, 16, g);
    std::fill_n(px.b, 16, b);
    std::fill_n(px.a, 16, a);
    return px;
}

struct Encoded {
    WORD c0 = 0, c1 = 0;
    DWORD idx = 0;
};

Encoded Encode(const BlockPixels& px) {
    Encoded e;
    XDXT1CompressBlock(px.r, px.g, px.b, px.a, e.c0, e.c1, e.idx);
    return e;
}

int IndexOf(DWORD idx, int p) { return static_cast<int>((idx >> (30 - 2 * p)) & 3); }

// ---------------------------------------------------------------------------

TEST(XDXT1, StorageSize) {
    struct Case {
        const char* label;
        int w, h;
        uint32_t expected;
    };
    const Case cases[] = {
        {"3 x 3", 3, 3, 8},
        {"5 x 2", 5, 2, 16},
        {"256 x 256", 256, 256, 32768},
        {"4 x 4", 4, 4, 8},
        {"1 x 1", 1, 1, 8},
        {"empty", 0, 0, 8},
        {"4 x 1", 4, 1, 8},
        {"7 x 9", 7, 9, 48},
        {"70 x 46", 70, 46, 18 * 12 * 8},
        {"negative width", -1, 8, 0},
        {"negative height", 8, -4, 0},
        {"beyond 32 bits", 1 << 20, 1 << 20, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(XDXT1GetStorageSize(c.w, c.h), c.expected);
    }
}

TEST(XDXT1, BytesPerPixelTable) {
    const int expected[] = {0, 1, 3, 3, 4, 4, 4, 4, 0};
    for (int layout = 0; layout <= 8; ++layout) EXPECT_EQ(XDXT1GetBytesPerPixel(layout), expected[layout]) << layout;
    EXPECT_EQ(XDXT1GetBytesPerPixel(-1), 0);
}

// Regression: end colours used to expand by shifts only, so white came back
// as (248, 252, 248) where GL shows (255, 255, 255).
TEST(XDXT1, UniformWhiteBlock) {
    const Encoded e = Encode(Fill(255, 255, 255));
    EXPECT_EQ(e.c0, 0xFFFF);
    EXPECT_EQ(e.c1, 0xFFFF);
    EXPECT_EQ(e.idx, 0u);
    BYTE r[16], g[16], b[16], a[16];
    XDXT1DecompressBlock(e.c0, e.c1, e.idx, r, g, b, a);
    for (int p = 0; p < 16; ++p) {
        SCOPED_TRACE(p);
        EXPECT_EQ(r[p], 255);
        EXPECT_EQ(g[p], 255);
        EXPECT_EQ(b[p], 255);
        EXPECT_EQ(a[p], 255);
    }
}

// One-colour blocks decode within a level of their colour in every channel
// when opaque; with transparent pixels (three-colour mode, only the half
// between two end colours) within two levels in red and blue. A colour that
// end colours expand to is that end colour (colour 1 = 0xFFFF, indices 0),
// any other the palette entry between two end colours nearest to it.
TEST(XDXT1, UniformBlocksDecodeWithinALevel) {
    int nExact = 0;
    for (int v = 0; v < 256; ++v)
        for (const bool bHole : {false, true}) {
            SCOPED_TRACE(std::to_string(v) + (bHole ? " with a hole" : ""));
            BlockPixels px = Fill(static_cast<BYTE>(v), static_cast<BYTE>(255 - v), static_cast<BYTE>(v * 7 % 256));
            if (bHole) px.a[5] = 0;
            const Encoded e = Encode(px);
            if (bHole) {
                EXPECT_LE(e.c0, e.c1) << "three-colour mode";
            }
            BYTE r[16], g[16], b[16], a[16];
            XDXT1DecompressBlock(e.c0, e.c1, e.idx, r, g, b, a);
            for (int p = 0; p < 16; ++p) {
                SCOPED_TRACE(p);
                EXPECT_EQ(a[p], px.a[p] == 0 ? 0 : 255);
                if (px.a[p] == 0) continue;
                const int n5 = bHole ? 2 : 1;
                EXPECT_LE(std::abs(r[p] - px.r[p]), n5);
                EXPECT_LE(std::abs(g[p] - px.g[p]), 1);
                EXPECT_LE(std::abs(b[p] - px.b[p]), n5);
            }
            const int r5 = e.c0 >> 11, g6 = (e.c0 >> 5) & 63, b5 = e.c0 & 31;
            const bool bOnSteps = Expand(r5, 5) == px.r[0] && Expand(g6, 6) == px.g[0] && Expand(b5, 5) == px.b[0];
            if (bOnSteps) {
                ++nExact;
                EXPECT_EQ(e.c1, 0xFFFF);
                EXPECT_EQ(e.idx, bHole ? DWORD{3} << (30 - 2 * 5) : 0u);
            }
        }
    EXPECT_GT(nExact, 0);
    // Grey 128 is no expansion: the two-thirds entry of 132 and 123 in red
    // and blue, (2 * 132 + 123) / 3 = 129, is farther than an exact half
    // would be, and green 128 is the two-thirds entry of 130 and 125.
    const Encoded grey = Encode(Fill(128, 128, 128));
    BYTE r[16], g[16], b[16], a[16];
    XDXT1DecompressBlock(grey.c0, grey.c1, grey.idx, r, g, b, a);
    EXPECT_LE(std::abs(r[0] - 128), 1);
    EXPECT_EQ(g[0], 128);
}

TEST(XDXT1, EncodedBlockCases) {
    // Half transparent, half one colour: three-colour mode, index 3 where
    // transparent. Black and white: four-colour mode, white index 0, black 1.
    // Nothing opaque: colour 0 = 0, colour 1 = 0xFFFF, all indices 3.
    BlockPixels half = Fill(200, 100, 40);
    for (int p = 8; p < 16; ++p) half.a[p] = 0;
    BlockPixels bw = Fill(0, 0, 0);
    for (int p = 0; p < 16; p += 3) bw.r[p] = bw.g[p] = bw.b[p] = 255;
    const BlockPixels clear = Fill(10, 20, 30, 0);

    struct Case {
        const char* label;
        BlockPixels px;
    };
    const Case cases[] = {{"half transparent", half}, {"black and white", bw}, {"all transparent", clear}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Encoded e = Encode(c.px);
        const bool transparent = std::any_of(c.px.a, c.px.a + 16, [](BYTE a) { return a == 0; });
        EXPECT_EQ(e.c0 <= e.c1, transparent) << "mode";
        BYTE r[16], g[16], b[16], a[16];
        XDXT1DecompressBlock(e.c0, e.c1, e.idx, r, g, b, a);
        for (int p = 0; p < 16; ++p) {
            SCOPED_TRACE(p);
            if (c.px.a[p] == 0) {
                EXPECT_EQ(IndexOf(e.idx, p), 3);
                EXPECT_EQ(a[p], 0);
            } else {
                if (transparent) {
                    EXPECT_NE(IndexOf(e.idx, p), 3);
                }
                EXPECT_EQ(a[p], 255);
                EXPECT_LE(std::abs(r[p] - c.px.r[p]), 8);
                EXPECT_LE(std::abs(g[p] - c.px.g[p]), 4);
                EXPECT_LE(std::abs(b[p] - c.px.b[p]), 8);
            }
        }
    }
    const Encoded eb = Encode(bw);
    EXPECT_EQ(eb.c0, 0xFFFF);
    EXPECT_EQ(eb.c1, 0x0000);
    for (int p = 0; p < 16; ++p) EXPECT_EQ(IndexOf(eb.idx, p), bw.r[p] == 255 ? 0 : 1) << p;
    const Encoded ec = Encode(clear);
    EXPECT_EQ(ec.c0, 0);
    EXPECT_EQ(ec.c1, 0xFFFF);
    EXPECT_EQ(ec.idx, 0xFFFFFFFFu);
}

TEST(XDXT1, TwoExactColoursRoundTrip) {
    // End colours that are expansions of 565 colours come back exactly, in
    // either mode and whatever their counts.
    struct Case {
        const char* label;
        BYTE c1[3], c2[3];
        int nFirst;       // pixels of the first colour, the rest the second
        bool withHole;    // pixel 15 transparent
    };
    const Case cases[] = {
        {"grey pair", {8, 8, 8}, {239, 239, 239}, 8, false},
        // Regression: colours of one R+G+B sum are orthogonal to the grey
        // start axis; the axis fit used to flatten such blocks to their mean.
        {"red against blue", {255, 0, 0}, {0, 0, 255}, 3, false},
        {"red against green with a hole", {231, 0, 0}, {0, 231, 0}, 7, true},
        {"dark pair", {16, 4, 24}, {41, 12, 0}, 11, false},
        {"saturated pair with a hole", {198, 101, 49}, {8, 251, 156}, 6, true},
        {"one odd pixel with a hole", {0, 0, 0}, {132, 65, 33}, 14, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        BlockPixels px = Fill(0, 0, 0);
        for (int p = 0; p < 16; ++p) {
            const BYTE* col = p < c.nFirst ? c.c1 : c.c2;
            px.r[p] = col[0];
            px.g[p] = col[1];
            px.b[p] = col[2];
        }
        if (c.withHole) px.a[15] = 0;
        const Encoded e = Encode(px);
        EXPECT_EQ(e.c0 <= e.c1, c.withHole);
        BYTE r[16], g[16], b[16], a[16];
        XDXT1DecompressBlock(e.c0, e.c1, e.idx, r, g, b, a);
        for (int p = 0; p < (c.withHole ? 15 : 16); ++p) {
            SCOPED_TRACE(p);
            EXPECT_EQ(r[p], px.r[p]);
            EXPECT_EQ(g[p], px.g[p]);
            EXPECT_EQ(b[p], px.b[p]);
            EXPECT_EQ(a[p], 255);
        }
    }
}

TEST(XDXT1, DecodedBlockCases) {
    struct Case {
        const char* label;
        WORD c0, c1;
        int index;
        BYTE r, g, b, a;
    };
    const Case cases[] = {
        {"colour 0 == colour 1, index 3 transparent", 0x1234, 0x1234, 3, 0, 0, 0, 0},
        {"colour 0 == colour 1, index 2 average", 0xF800, 0xF800, 2, 255, 0, 0, 255},
        {"three colours: average", 0x001F, 0xF800, 2, 127, 0, 127, 255},
        {"four colours: two thirds colour 0", 0xF800, 0x001F, 2, 170, 0, 85, 255},
        {"four colours: two thirds colour 1", 0xF800, 0x001F, 3, 85, 0, 170, 255},
        {"four colours: index 3 opaque", 0xFFFF, 0x0000, 3, 85, 85, 85, 255},
        {"white", 0xFFFF, 0x0000, 0, 255, 255, 255, 255},
        {"green only", 0x07E0, 0x0000, 0, 0, 255, 0, 255},
        {"high bits repeated", 0x8410, 0x0000, 0, 132, 130, 132, 255},
        {"low steps", 0x0821, 0x0000, 0, 8, 4, 8, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        DWORD idx = 0;
        for (int p = 0; p < 16; ++p) idx |= DWORD(c.index) << (30 - 2 * p);
        BYTE r[16], g[16], b[16], a[16];
        XDXT1DecompressBlock(c.c0, c.c1, idx, r, g, b, a);
        for (int p = 0; p < 16; ++p) {
            EXPECT_EQ(r[p], c.r);
            EXPECT_EQ(g[p], c.g);
            EXPECT_EQ(b[p], c.b);
            EXPECT_EQ(a[p], c.a);
        }
    }
}

TEST(XDXT1, BlockPixelOrderMatchesBc1Layout) {
    // Entry p = 4k + (3 - j) (memory row k from the block's bottom, column j)
    // takes bits 30 - 2p, which squish reads as block row 3 - k, column j.
    for (int p = 0; p < 16; ++p) {
        SCOPED_TRACE(p);
        const DWORD idx = DWORD{1} << (30 - 2 * p);
        BYTE r[16], g[16], b[16], a[16];
        XDXT1DecompressBlock(0xF800, 0x0000, idx, r, g, b, a);
        for (int q = 0; q < 16; ++q) EXPECT_EQ(r[q] == 0, q == p) << q;  // colour 1 only at p

        BYTE block[8] = {0x00, 0xF8, 0x00, 0x00};
        for (int i = 0; i < 4; ++i) block[4 + i] = static_cast<BYTE>(idx >> (8 * i));
        const auto theirs = SquishDecode(block);
        const int k = p / 4, j = 3 - p % 4;
        for (int i = 0; i < 16; ++i) EXPECT_EQ(theirs[4 * i] == 0, i == 4 * (3 - k) + j) << i;
    }
}

TEST(XDXT1, DecompressImageRejectsLayouts) {
    Bytes blocks(XDXT1GetStorageSize(8, 8), 0x5A);
    for (int layout : {0, 8, -1, 14}) {
        SCOPED_TRACE(layout);
        Bytes out(8 * 8 * 4, 0xEE);
        XDXT1DecompressImage(blocks.data(), 8, 8, layout, out.data());
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](BYTE v) { return v == 0xEE; }));
    }
}

TEST(XDXT1, CompressRejectsBadArguments) {
    Bytes px(8 * 8 * 4, 100);
    Bytes out(64, 0xEE);
    struct Case {
        const char* label;
        int layout;
        const BYTE* pixels;
        int w, h;
        BYTE* out;
    };
    const Case cases[] = {
        {"layout 0", 0, px.data(), 8, 8, out.data()},
        {"layout 8", 8, px.data(), 8, 8, out.data()},
        {"null pixels", 4, nullptr, 8, 8, out.data()},
        {"null output", 4, px.data(), 8, 8, nullptr},
        {"zero width", 4, px.data(), 0, 8, out.data()},
        {"negative height", 4, px.data(), 8, -8, out.data()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(XDXT1CompressImage(c.layout, c.pixels, c.w, c.h, c.out), 0u);
    }
    EXPECT_EQ(XDXT1CompressPlanes(px.data(), nullptr, px.data(), nullptr, 8, 8, out.data()), 0u);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](BYTE v) { return v == 0xEE; }));
}

TEST(XDXT1, ReduceHalf) {
    struct Case {
        const char* label;
        int w, h;
        Bytes in;        // 3 bytes a pixel
        Bytes expected;  // the buffer afterwards
    };
    const Case cases[] = {
        {"2 x 2, red 1 2 3 4", 2, 2, {1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0}, {2, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0}},
        {"sum shifted, not rounded", 2, 2, {255, 1, 3, 255, 1, 3, 255, 1, 3, 254, 0, 2}, {254, 0, 2, 255, 1, 3, 255, 1, 3, 254, 0, 2}},
        {"height 1 unchanged", 2, 1, {9, 9, 9, 7, 7, 7}, {9, 9, 9, 7, 7, 7}},
        {"odd width drops the last column", 3, 2,
         {4, 4, 4, 8, 8, 8, 100, 100, 100, 4, 4, 4, 8, 8, 8, 100, 100, 100},
         {6, 6, 6, 8, 8, 8, 100, 100, 100, 4, 4, 4, 8, 8, 8, 100, 100, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Bytes buf = c.in;
        XReduceHalfRGB(c.h, buf.data(), c.w);
        EXPECT_EQ(buf, c.expected);
    }

    // A 4 x 4 ramp, in place, rows packed with the halved width.
    Bytes rgb(4 * 4 * 3), p0(16), p1(16), p2(16);
    for (int i = 0; i < 16; ++i) {
        for (int ch = 0; ch < 3; ++ch) rgb[3 * i + ch] = static_cast<BYTE>(i * 10 + ch);
        p0[i] = static_cast<BYTE>(i * 10);
        p1[i] = static_cast<BYTE>(i * 10 + 1);
        p2[i] = static_cast<BYTE>(i * 10 + 2);
    }
    XReduceHalfRGB(4, rgb.data(), 4);
    XReduceHalfPlanar(4, p0.data(), p1.data(), p2.data(), 4);
    const int expected[4] = {25, 45, 105, 125};  // (0+1+4+5)*10/4 and so on
    for (int o = 0; o < 4; ++o) {
        SCOPED_TRACE(o);
        for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(rgb[3 * o + ch], expected[o] + ch);
        EXPECT_EQ(p0[o], expected[o]);
        EXPECT_EQ(p1[o], expected[o] + 1);
        EXPECT_EQ(p2[o], expected[o] + 2);
    }
    XReduceHalfRGB(4, nullptr, 4);  // no crash
}

// A w x h bottom-up RGBA test picture with some structure.
Bytes Pattern(int w, int h, bool withAlpha) {
    Bytes px(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            BYTE* p = &px[(static_cast<size_t>(y) * w + x) * 4];
            p[0] = static_cast<BYTE>(x * 37 + y * 11);
            p[1] = static_cast<BYTE>(255 - y * 23);
            p[2] = static_cast<BYTE>((x ^ y) * 29);
            p[3] = withAlpha && ((x + 2 * y) % 5 == 0) ? 0 : 255;
        }
    return px;
}

TEST(XDXT1, LayoutsAgreeWithPlanes) {
    const int w = 13, h = 10;
    const Bytes rgba = Pattern(w, h, true);
    const size_t n = static_cast<size_t>(w) * h;
    Bytes r(n), g(n), b(n), a(n);
    for (size_t i = 0; i < n; ++i) {
        r[i] = rgba[4 * i];
        g[i] = rgba[4 * i + 1];
        b[i] = rgba[4 * i + 2];
        a[i] = rgba[4 * i + 3];
    }
    const uint32_t size = XDXT1GetStorageSize(w, h);
    Bytes withAlpha(size), opaque(size), grey(size);
    ASSERT_EQ(XDXT1CompressPlanes(r.data(), g.data(), b.data(), a.data(), w, h, withAlpha.data()), size);
    ASSERT_EQ(XDXT1CompressPlanes(r.data(), g.data(), b.data(), nullptr, w, h, opaque.data()), size);
    ASSERT_EQ(XDXT1CompressPlanes(r.data(), r.data(), r.data(), nullptr, w, h, grey.data()), size);

    // Byte positions of R, G, B, A in each layout (-1: none).
    const int pos[8][4] = {{}, {0, 0, 0, -1}, {0, 1, 2, -1}, {2, 1, 0, -1}, {0, 1, 2, 3},
                           {2, 1, 0, 3}, {1, 2, 3, 0}, {3, 2, 1, 0}};
    Bytes pr(n), pg(n), pb(n), pa(n);
    XDXT1DecompressPlanes(withAlpha.data(), w, h, pr.data(), pg.data(), pb.data(), pa.data());
    for (int layout = 1; layout <= 7; ++layout) {
        SCOPED_TRACE(layout);
        const int bpp = XDXT1GetBytesPerPixel(layout);
        Bytes px(n * bpp);
        for (size_t i = 0; i < n; ++i)
            for (int ch = 0; ch < 4; ++ch)
                if (pos[layout][ch] >= 0 && !(layout == 1 && ch != 0))
                    px[i * bpp + pos[layout][ch]] = rgba[4 * i + ch];
        Bytes out(size, 0);
        EXPECT_EQ(XDXT1CompressImage(layout, px.data(), w, h, out.data()), size);
        EXPECT_EQ(out, layout == 1 ? grey : layout <= 3 ? opaque : withAlpha);

        Bytes dec(n * bpp, 0xEE);
        XDXT1DecompressImage(withAlpha.data(), w, h, layout, dec.data());
        for (size_t i = 0; i < n; ++i) {
            if (layout == 1) {
                ASSERT_EQ(dec[i], pb[i]) << "grey takes blue";
                continue;
            }
            ASSERT_EQ(dec[i * bpp + pos[layout][0]], pr[i]);
            ASSERT_EQ(dec[i * bpp + pos[layout][1]], pg[i]);
            ASSERT_EQ(dec[i * bpp + pos[layout][2]], pb[i]);
            if (pos[layout][3] >= 0) {
                ASSERT_EQ(dec[i * bpp + pos[layout][3]], pa[i]);
            }
        }
    }
}

// Large images are coded by block rows on the worker pool: the bytes are those
// of each 4-row strip coded on its own (the last strip repeats row 0 where the
// image has fewer rows), and decoding gives the strips' pixels.
TEST(XDXT1, WholeImagesEqualTheirStripsCodedAlone) {
    const struct {
        int w, h;
    } kSizes[] = {{523, 391}, {1024, 64}, {64, 1024}, {1030, 1030}, {1, 40000}};
    for (const auto& c : kSizes) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const Bytes px = Pattern(c.w, c.h, true);
        const size_t row = static_cast<size_t>(c.w) * 4;
        const uint32_t size = XDXT1GetStorageSize(c.w, c.h);
        Bytes whole(size, 0);
        ASSERT_EQ(XDXT1CompressImage(4, px.data(), c.w, c.h, whole.data()), size);
        Bytes decoded(px.size(), 0xEE);
        XDXT1DecompressImage(whole.data(), c.w, c.h, 4, decoded.data());

        const uint32_t stripBytes = XDXT1GetStorageSize(c.w, 4);
        const int nStrips = (c.h + 3) / 4;
        Bytes strip(row * 4), coded(stripBytes), stripDecoded(row * 4);
        for (int b = 0; b < nStrips; ++b) {
            const int y0 = c.h - 4 - 4 * b;
            for (int k = 0; k < 4; ++k)
                std::copy_n(&px[static_cast<size_t>(std::max(y0 + k, 0)) * row], row, &strip[k * row]);
            ASSERT_EQ(XDXT1CompressImage(4, strip.data(), c.w, 4, coded.data()), stripBytes);
            ASSERT_TRUE(std::equal(coded.begin(), coded.end(), whole.begin() + static_cast<ptrdiff_t>(b) * stripBytes))
                << "block row " << b;
            XDXT1DecompressImage(coded.data(), c.w, 4, 4, stripDecoded.data());
            for (int k = 0; k < 4; ++k) {
                if (y0 + k < 0) continue;
                ASSERT_TRUE(std::equal(&stripDecoded[k * row], &stripDecoded[k * row] + row,
                                       &decoded[static_cast<size_t>(y0 + k) * row]))
                    << "memory row " << y0 + k;
            }
        }
    }
}

TEST(XDXT1, AlphaSurvivesExactly) {
    const int w = 21, h = 18;
    const Bytes rgba = Pattern(w, h, true);
    Bytes blocks(XDXT1GetStorageSize(w, h));
    ASSERT_EQ(XDXT1CompressImage(4, rgba.data(), w, h, blocks.data()), blocks.size());
    Bytes dec(rgba.size());
    XDXT1DecompressImage(blocks.data(), w, h, 4, dec.data());
    for (size_t i = 0; i < rgba.size(); i += 4) ASSERT_EQ(dec[i + 3], rgba[i + 3]) << i / 4;
}

// Regression: with a height that is not a multiple of 4 the traversal used to
// skip the lowest (h mod 4) memory rows. The edge rows and columns are now
// repeated: encoding equals encoding the picture padded by hand, and decoding
// writes exactly the picture's pixels.
TEST(XDXT1, EdgeRowsAndColumnsRepeat) {
    struct Case {
        const char* label;
        int w, h;
    };
    const Case cases[] = {{"5 x 6", 5, 6}, {"3 x 3", 3, 3}, {"1 x 1", 1, 1}, {"8 x 5", 8, 5},
                          {"7 x 4", 7, 4}, {"4 x 7", 4, 7}, {"70 x 46", 70, 46}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Bytes px = Pattern(c.w, c.h, true);
        const int pw = (c.w + 3) / 4 * 4, ph = (c.h + 3) / 4 * 4;
        const int rowsAdded = ph - c.h;
        // Padded, bottom-up: the new lowest rows repeat memory row 0, the new
        // right columns repeat column w - 1.
        Bytes padded(static_cast<size_t>(pw) * ph * 4);
        for (int y = 0; y < ph; ++y)
            for (int x = 0; x < pw; ++x) {
                const int sy = std::max(y - rowsAdded, 0), sx = std::min(x, c.w - 1);
                std::copy_n(&px[(static_cast<size_t>(sy) * c.w + sx) * 4], 4,
                            &padded[(static_cast<size_t>(y) * pw + x) * 4]);
            }
        const uint32_t size = XDXT1GetStorageSize(c.w, c.h);
        ASSERT_EQ(size, XDXT1GetStorageSize(pw, ph));
        Bytes blocks(size), paddedBlocks(size);
        EXPECT_EQ(XDXT1CompressImage(4, px.data(), c.w, c.h, blocks.data()), size);
        EXPECT_EQ(XDXT1CompressImage(4, padded.data(), pw, ph, paddedBlocks.data()), size);
        EXPECT_EQ(blocks, paddedBlocks);

        // Decode with a guard band after the picture.
        const size_t n = static_cast<size_t>(c.w) * c.h * 4;
        Bytes dec(n + 64, 0xEE), paddedDec(static_cast<size_t>(pw) * ph * 4);
        XDXT1DecompressImage(blocks.data(), c.w, c.h, 4, dec.data());
        XDXT1DecompressImage(paddedBlocks.data(), pw, ph, 4, paddedDec.data());
        EXPECT_TRUE(std::all_of(dec.begin() + n, dec.end(), [](BYTE v) { return v == 0xEE; }));
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                for (int ch = 0; ch < 4; ++ch)
                    ASSERT_EQ(dec[(static_cast<size_t>(y) * c.w + x) * 4 + ch],
                              paddedDec[(static_cast<size_t>(y + rowsAdded) * pw + x) * 4 + ch])
                        << x << "," << y;
    }

    // The lowest rows of a 4 x 6 picture carry their own colour.
    Bytes px(4 * 6 * 4, 0);
    for (int i = 0; i < 4 * 6; ++i) {
        px[4 * i] = i < 8 ? 255 : 0;  // memory rows 0 and 1 red, the rest black
        px[4 * i + 3] = 255;
    }
    Bytes blocks(XDXT1GetStorageSize(4, 6)), dec(px.size(), 0x11);
    ASSERT_EQ(XDXT1CompressImage(4, px.data(), 4, 6, blocks.data()), 16u);
    XDXT1DecompressImage(blocks.data(), 4, 6, 4, dec.data());
    EXPECT_EQ(dec, px);
}

// ---------------------------------------------------------------------------
// Against libsquish

TEST(XDXT1, RandomBlocksDecodeAsSquish) {
    std::mt19937 rng(17);
    Bytes blocks(8 * 1000000);
    for (BYTE& v : blocks) v = static_cast<BYTE>(rng());
    for (size_t at = 0; at < blocks.size(); at += 8 * 7) {  // colour 0 == colour 1
        blocks[at + 2] = blocks[at];
        blocks[at + 3] = blocks[at + 1];
    }
    ExpectDecodersMatchModel(blocks, "random blocks");
}

class XDXT1Pictures : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_pics = LoadPictures(); }
    void SetUp() override {
        if (s_pics.empty()) GTEST_SKIP() << "no test pictures in " << QOV_PICTURE_DIR;
    }
    static std::vector<Picture> s_pics;
};
std::vector<Picture> XDXT1Pictures::s_pics;

// Cuts a transparent disc into a picture (alpha 0 or 255 only, which squish
// and we both read as the one-bit alpha of DXT1).
Picture WithHole(const Picture& pic) {
    Picture out = pic;
    out.name += "+alpha";
    const double cx = pic.w / 2.0, cy = pic.h / 2.0, rad = std::min(pic.w, pic.h) / 3.0;
    for (int y = 0; y < pic.h; ++y)
        for (int x = 0; x < pic.w; ++x)
            if (std::hypot(x - cx, y - cy) < rad) out.rgba[(static_cast<size_t>(y) * pic.w + x) * 4 + 3] = 0;
    return out;
}

Bytes OurEncode(const Picture& pic) {
    const Bytes bottomUp = FlipRows(pic.rgba, pic.w, pic.h, 4);
    Bytes blocks(XDXT1GetStorageSize(pic.w, pic.h));
    EXPECT_EQ(XDXT1CompressImage(4, bottomUp.data(), pic.w, pic.h, blocks.data()), blocks.size());
    return blocks;
}

Bytes OurDecodeImage(const Bytes& blocks, int w, int h) {
    Bytes bottomUp(static_cast<size_t>(w) * h * 4);
    XDXT1DecompressImage(blocks.data(), w, h, 4, bottomUp.data());
    return FlipRows(bottomUp, w, h, 4);
}

Bytes SquishEncode(const Picture& pic, int fit) {
    Bytes blocks(static_cast<size_t>(squish::GetStorageRequirements(pic.w, pic.h, squish::kDxt1)));
    squish::CompressImage(pic.rgba.data(), pic.w, pic.h, blocks.data(), squish::kDxt1 | fit);
    return blocks;
}

Bytes SquishDecodeImage(const Bytes& blocks, int w, int h) {
    Bytes rgba(static_cast<size_t>(w) * h * 4);
    squish::DecompressImage(rgba.data(), w, h, blocks.data(), squish::kDxt1);
    return rgba;
}

TEST_F(XDXT1Pictures, SameBlockLayoutAsSquish) {
    for (const Picture& pic : s_pics) {
        SCOPED_TRACE(pic.name);
        ASSERT_EQ(XDXT1GetStorageSize(pic.w, pic.h),
                  static_cast<uint32_t>(squish::GetStorageRequirements(pic.w, pic.h, squish::kDxt1)));
        // Our blocks decoded by squish land on the same pixels, byte for byte.
        const Bytes blocks = OurEncode(pic);
        EXPECT_EQ(SquishDecodeImage(blocks, pic.w, pic.h), OurDecodeImage(blocks, pic.w, pic.h));
    }
}

TEST_F(XDXT1Pictures, OurBlocksDecodeAsSquish) {
    for (const Picture& pic : s_pics)
        for (const Picture& p : {pic, WithHole(pic)}) {
            SCOPED_TRACE(p.name);
            ExpectDecodersMatchModel(OurEncode(p), "our encoder");
        }
}

TEST_F(XDXT1Pictures, SquishBlocksDecodeAsSquish) {
    for (const Picture& pic : s_pics)
        for (const Picture& p : {pic, WithHole(pic)}) {
            SCOPED_TRACE(p.name);
            ExpectDecodersMatchModel(SquishEncode(p, squish::kColourRangeFit), "squish range fit");
            ExpectDecodersMatchModel(SquishEncode(p, squish::kColourClusterFit), "squish cluster fit");
            // Whole images, transparency included, through every form of the
            // image decoder.
            const Bytes blocks = SquishEncode(p, squish::kColourClusterFit);
            const Bytes theirs = SquishDecodeImage(blocks, p.w, p.h);
            for (const DecodeForm& f : kDecodeForms) {
                SCOPED_TRACE(f.label);
                DXT1Impl::SetDecodeForm(f.form);
                EXPECT_EQ(OurDecodeImage(blocks, p.w, p.h), theirs);
            }
            DXT1Impl::SetDecodeForm(DXT1Impl::eDecodeForm::Best);
        }
}

// Quality against libsquish, whose decoder is ours bit for bit: the range
// fit is the encoder of our kind, the cluster fit an iterative search.
TEST_F(XDXT1Pictures, Psnr) {
    std::printf("%-16s %9s %9s %9s\n", "picture", "ours", "range", "cluster");
    for (const Picture& pic : s_pics) {
        SCOPED_TRACE(pic.name);
        const Bytes ours = OurEncode(pic);
        const Bytes range = SquishEncode(pic, squish::kColourRangeFit);
        const Bytes cluster = SquishEncode(pic, squish::kColourClusterFit);
        const double pOurs = PsnrRGB(pic.rgba, OurDecodeImage(ours, pic.w, pic.h));
        const double pRange = PsnrRGB(pic.rgba, SquishDecodeImage(range, pic.w, pic.h));
        const double pCluster = PsnrRGB(pic.rgba, SquishDecodeImage(cluster, pic.w, pic.h));
        std::printf("%-16s %9.2f %9.2f %9.2f\n", pic.name.c_str(), pOurs, pRange, pCluster);
        RecordProperty(pic.name + "_ours", std::to_string(pOurs));
        RecordProperty(pic.name + "_range", std::to_string(pRange));
        RecordProperty(pic.name + "_cluster", std::to_string(pCluster));
        // Regression: end colours rounded for a shift-only expansion lost
        // 1 to 12 dB against the range fit (netscape, all one-colour blocks of
        // web colours, 43.2 dB against 55.8).
        EXPECT_GT(pOurs, pRange - 0.5);
        EXPECT_GT(pOurs, 25.0);
    }
}

}  // namespace
}  // namespace Veltrane::QOV
