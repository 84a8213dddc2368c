/*
 * Checks texture records through their whole life: sizing by format, creation from a pixel buffer,
 * cutting out rectangles, upload to OpenGL, and release. Generated pictures, noise or coordinate
 * patterns, go through XgrCreateTexture into a record; they are then read back either from the
 * record's own pixels or from OpenGL and compared with an independently computed picture. Row
 * order runs through everything: uncompressed pixels are stored bottom-up, DXT blocks start at the
 * top, and rectangles count rows from the top, so the helpers convert between these. The first
 * tests need no context, the fixture supplies a window with a current one, and the last test lets
 * the render thread do the upload. Upload frees a record's pixels, so whatever a test needs from
 * them is taken beforehand.
 */
#include "Source/QOVgr/XTexture.h"

#include "Source/QOVgr/XRenderEngine.h"
#include "Source/QOVgr/XRenderTarget.h"
#include "drawing/XDXT1.h"
#include "platform/PlatformThread.h"
#include "tests/Source/QOVgr/GrTestSupport.h"

#include <GL/glew.h>
#include <gtest/gtest.h>
#include <squish.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Veltrane::QOV::GR {
namespace {

using Bytes = std::vector<uint8_t>;
using Platform::Testing::XMessageLog;
using Testing::NewWindow;
using Testing::WaitUntil;

/// Deterministic bytes, different for every seed.
Bytes Noise(size_t n, uint32_t seed) {
    // The result depends on n and seed alone, so a failing case can be repeated exactly. Unsigned
    // arithmetic makes the overflow in both steps a well-defined wrap modulo 2^32.
    Bytes out(n);
    uint32_t s = seed * 2654435761u + 12345u;
    for (uint8_t& b : out) {
        s = s * 1664525u + 1013904223u;
        // Takes the top byte of the state, because the low bits of a generator modulo a power of
        // two repeat after short periods.
        b = static_cast<uint8_t>(s >> 24);
    }
    return out;
}

/// Reverses the row order (bottom-up <-> top-down).
Bytes FlipRows(const Bytes& px, int w, int h, int bpp) {
    // Row y moves to row h - 1 - y, so flipping twice restores the input. For a 5 x 3 RGB picture
    // a row is 15 bytes and the first row lands at offset 30. Rows must be tightly packed, with no
    // padding between them.
    Bytes out(px.size());
    const size_t row = static_cast<size_t>(w) * bpp;
    for (int y = 0; y < h; ++y)
        std::copy_n(&px[y * row], row, &out[(h - 1 - y) * row]);
    return out;
}

/// A bottom-up RGBA picture of a DXT record: DXT1 with our encoder (some
/// pixels transparent), DXT3 and DXT5 with libsquish (which reads top-down rows).
Bytes CompressRGBA(int nFormat, const Bytes& rgbaBottomUp, int w, int h) {
    // The encoders write straight into this buffer, so its size has to be the format's full block
    // storage. For 5 x 2 in DXT1 that is two blocks of 8 bytes.
    Bytes blocks(static_cast<size_t>(XgrGetTextureStorageSize(nFormat, w, h)));
    if (nFormat == kTextureDXT1) {
        EXPECT_EQ(XDXT1CompressImage(kTextureRGBA, rgbaBottomUp.data(), w, h, blocks.data()),
                  blocks.size());
    } else {
        // The input is bottom-up for every format; flipping it for libsquish makes its first block
        // row the top of the picture, which is also where the DXT1 stream begins.
        const Bytes topDown = FlipRows(rgbaBottomUp, w, h, 4);
        squish::CompressImage(topDown.data(), w, h, blocks.data(),
                              nFormat == kTextureDXT3 ? squish::kDxt3 : squish::kDxt5);
    }
    return blocks;
}

// --- sizes and the format table ---------------------------------------------

TEST(XTexture, StorageSizeFollowsTheFormat) {
    // DXT sizes count whole 4 x 4 blocks: 5 x 2 takes 2 x 1 blocks, 16 bytes in DXT1 at 8 per
    // block and 32 in DXT5 at 16. The last case would need 65536 x 65536 x 4 = 2^34 bytes; it has
    // to give 0 rather than a wrapped number. Unknown formats and sides of zero or less give 0
    // too, so callers can take 0 as a refusal.
    struct Case {
        const char* label;
        int format, w, h, expected;
    };
    const Case kCases[] = {
        {"grey", 1, 5, 3, 15},          {"RGB", 2, 5, 3, 45},
        {"BGR", 3, 5, 3, 45},           {"RGBA", 4, 5, 3, 60},
        {"BGRA", 5, 2, 2, 16},          {"ARGB", 6, 1, 1, 4},
        {"ABGR", 7, 256, 256, 262144},  {"DXT1 3x3", 14, 3, 3, 8},
        {"DXT1 5x2", 14, 5, 2, 16},     {"DXT1 256", 14, 256, 256, 32768},
        {"DXT3 1x1", 15, 1, 1, 16},     {"DXT5 256", 16, 256, 256, 65536},
        {"DXT5 5x2", 16, 5, 2, 32},     {"no format 0", 0, 4, 4, 0},
        {"no format 8", 8, 4, 4, 0},    {"no format 17", 17, 4, 4, 0},
        {"empty side", 4, 0, 4, 0},     {"negative side", 14, -4, 4, 0},
        {"beyond 31 bits", 4, 65536, 65536, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(XgrGetTextureStorageSize(c.format, c.w, c.h), c.expected);
    }
    // DXT3 and DXT5 follow libsquish's storage rule.
    for (int flags : {squish::kDxt3, squish::kDxt5})
        for (int side : {1, 3, 4, 5, 9, 256}) {
            // The height is one more than the width, so the sides round up separately: 4 x 5 is 1
            // x 2 blocks and 32 bytes, while 3 x 4 fits in a single block of 16.
            const int nFormat = flags == squish::kDxt3 ? kTextureDXT3 : kTextureDXT5;
            EXPECT_EQ(XgrGetTextureStorageSize(nFormat, side, side + 1),
                      squish::GetStorageRequirements(side, side + 1, flags));
        }
}

// The index into the expected array is the format code. Codes 8 to 13 have the entry 2, so a
// non-zero result here does not mean that a record of that format can be created or uploaded; code
// 8, for one, has a storage size of 0.
TEST(XTexture, InternalFormatIsTheComponentCountOfTheTable) {
    const int kExpected[] = {0, 1, 3, 3, 4, 4, 4, 4, 2, 2, 2, 2, 2, 2, 8, 8, 8, 0};
    for (int code = 0; code < 18; ++code) {
        SCOPED_TRACE(code);
        EXPECT_EQ(XgrGetInternalFormat(code), kExpected[code]);
    }
    // A negative code must be caught before it is used as a table index.
    EXPECT_EQ(XgrGetInternalFormat(-1), 0);
}

TEST(XTexture, RowEdgesFollowTheFormatsRowOrder) {
    struct Case {
        const char* label;
        int format;
        bool topFirst;
    };
    constexpr Case kCases[] = {{"grey", kTextureGrey, false}, {"RGB", kTextureRGB, false},
                               {"BGRA", kTextureBGRA, false}, {"ABGR", kTextureABGR, false},
                               {"DXT1", kTextureDXT1, true},  {"DXT3", kTextureDXT3, true},
                               {"DXT5", kTextureDXT5, true},  {"unknown", 9, false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(XgrIsTopRowFirst(c.format), c.topFirst);
        const tagXTextureRowEdges whole = XgrGetTextureRowEdges(c.format, 0.0, 1.0);
        EXPECT_EQ(whole.dBottom, c.topFirst ? 1.0 : 0.0);
        EXPECT_EQ(whole.dTop, c.topFirst ? 0.0 : 1.0);
        const tagXTextureRowEdges part = XgrGetTextureRowEdges(c.format, 0.25, 0.5);
        EXPECT_EQ(part.dBottom, c.topFirst ? 0.5 : 0.25);
        EXPECT_EQ(part.dTop, c.topFirst ? 0.25 : 0.5);
    }
}

// --- creation and deletion --------------------------------------------------

TEST(XTexture, CreationCopiesThePixelsAndKeepsTheOptions) {
    // 5 x 3 pixels of 3 bytes make 45 bytes. The row of 15 bytes is no multiple of 4, so padding
    // added on the way would change the stored size.
    const Bytes px = Noise(5 * 3 * 3, 1);
    XTexturePtr tex(XgrCreateTexture(5, 3, kTextureBGR, px.data(), static_cast<int>(px.size()),
                                        true, 2, 0x2901, true, 1.0f, 0.5f, 0.25f, 0.75f));
    ASSERT_NE(tex.get(), nullptr);
    // A new record has no OpenGL name and no context; those are filled in by the upload, which can
    // happen much later and on another thread.
    EXPECT_EQ(tex->m_dwTexture, kNoTextureName);
    EXPECT_FALSE(tex->m_bUploaded);
    EXPECT_EQ(tex->m_pContext, nullptr);
    EXPECT_EQ(tex->m_nWidth, 5);
    EXPECT_EQ(tex->m_nHeight, 3);
    EXPECT_EQ(tex->m_nByteSize, 45);
    EXPECT_EQ(tex->m_nFormat, kTextureBGR);
    EXPECT_TRUE(tex->m_bMipmap);
    EXPECT_EQ(tex->m_nFilterType, 2);
    EXPECT_EQ(tex->m_nWrapMode, 0x2901);
    EXPECT_TRUE(tex->m_bColorKey);
    EXPECT_EQ(tex->m_fKeyColor[0], 1.0f);
    EXPECT_EQ(tex->m_fKeyColor[1], 0.5f);
    EXPECT_EQ(tex->m_fKeyColor[2], 0.25f);
    EXPECT_EQ(tex->m_fKeyColor[3], 0.75f);
    // A different address together with equal bytes shows that the record holds its own copy, so
    // the caller may free or reuse its buffer after creation.
    ASSERT_NE(tex->m_pPixels, px.data());
    EXPECT_TRUE(std::equal(px.begin(), px.end(), tex->m_pPixels));

    // With null pixels the byte count of 0 is not held against the format's size. One 4 x 4 DXT5
    // block gives the 16 bytes checked below.
    XTexturePtr zeroed(XgrCreateTexture(4, 4, kTextureDXT5, nullptr, 0));
    ASSERT_NE(zeroed.get(), nullptr) << "no pixels: a zeroed buffer of the format's size";
    EXPECT_EQ(zeroed->m_nByteSize, 16);
    EXPECT_TRUE(std::all_of(zeroed->m_pPixels, zeroed->m_pPixels + 16, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(zeroed->m_fKeyColor[3], 1.0f);
}

// The byte count must cover the format's storage size, whatever w x h would suggest. A DXT1
// picture of 1 x 1 still needs a whole block of 8 bytes, although w x h / 2 is 0.
TEST(XTexture, CreationRefusesABufferTooSmallForTheFormat) {
    struct Case {
        const char* label;
        int w, h, format, bytes;
        bool ok;
    };
    const Case kCases[] = {
        {"RGBA exact", 4, 4, 4, 64, true},
        {"RGBA larger buffer", 4, 4, 4, 100, true},
        {"RGBA one short", 4, 4, 4, 63, false},
        // w x h / 2 would be 5 bytes; the blocks need 16.
        {"DXT1 5x2 at w*h/2", 5, 2, 14, 5, false},
        {"DXT1 5x2 storage size", 5, 2, 14, 16, true},
        {"DXT1 1x1 at w*h/2", 1, 1, 14, 0, false},
        {"DXT5 2x2 at w*h", 2, 2, 16, 4, false},
        {"DXT5 2x2 storage size", 2, 2, 16, 16, true},
        {"unknown format", 4, 4, 9, 1000, false},
        {"empty", 0, 0, 4, 1000, false},
    };
    // Holds as many bytes as the largest count claimed in the table, so a creation that copies as
    // many bytes as it is told stays inside the buffer.
    const Bytes big(1000, 7);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        XTexturePtr tex(XgrCreateTexture(c.w, c.h, c.format, big.data(), c.bytes));
        EXPECT_EQ(tex.get() != nullptr, c.ok);
        if (tex.get() != nullptr) {
            // The record keeps the format's size and not the caller's: the 100-byte RGBA buffer
            // gives a record of 64 bytes.
            EXPECT_EQ(tex->m_nByteSize, XgrGetTextureStorageSize(c.format, c.w, c.h));
        }
    }
}

TEST(XTexture, RecordsNeverUploadedAreFreedWithoutOpenGL) {
    // No context is current on this thread: deleting makes no GL call.
    EXPECT_FALSE(XgrDeleteTexture(nullptr));
    EXPECT_FALSE(XgrFreeTexture(nullptr));
    // Raw pointers instead of XTexturePtr, because the calls under test free the record themselves
    // and a smart pointer would free it a second time.
    tagXTexture* pTex = XgrCreateTexture(2, 2, kTextureRGBA, nullptr, 0);
    ASSERT_NE(pTex, nullptr);
    // The record owns its context object, so the context has to come from new and must not be
    // shared with another record.
    pTex->m_pContext = new XRenderContext();
    EXPECT_TRUE(XgrDeleteTexture(pTex));  // the sanitizer sees the context and pixels freed
    pTex = XgrCreateTexture(2, 2, kTextureRGBA, nullptr, 0);
    ASSERT_NE(pTex, nullptr);
    pTex->m_pContext = new XRenderContext();
    EXPECT_TRUE(XgrFreeTexture(pTex));
}

// --- sub-textures -----------------------------------------------------------

/// A 6 x 5 picture whose pixel at (column x, row y from the top) has R = 10x +
/// 1, G = 10y + 2, B = x + y + 3 and A = 200 + x, written in `nFormat` (1 to 7)
/// bottom-up. Grey gets the R value.
Bytes CoordinatePicture(int nFormat, int w, int h) {
    // R depends on the column alone and G on the row alone, so a shifted, flipped or transposed
    // cut gives wrong values and not merely a similar picture. In the 6 x 5 picture the largest
    // values are 51 for R and 205 for A, so nothing wraps in a byte.
    const int bpp = XDXT1GetBytesPerPixel(nFormat);
    Bytes out(static_cast<size_t>(w * h * bpp));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t r = static_cast<uint8_t>(10 * x + 1), g = static_cast<uint8_t>(10 * y + 2),
                          b = static_cast<uint8_t>(x + y + 3), a = static_cast<uint8_t>(200 + x);
            // y counts from the top while the buffer is bottom-up. In a 6 x 5 RGBA picture the top
            // left pixel is at (4 x 6 + 0) x 4 = byte 96.
            uint8_t* p = &out[static_cast<size_t>(((h - 1 - y) * w + x) * bpp)];
            // The cases spell out the byte order in memory for each format, written independently
            // of the conversion that the tests check.
            switch (nFormat) {
            case 1: p[0] = r; break;
            case 2: p[0] = r, p[1] = g, p[2] = b; break;
            case 3: p[0] = b, p[1] = g, p[2] = r; break;
            case 4: p[0] = r, p[1] = g, p[2] = b, p[3] = a; break;
            case 5: p[0] = b, p[1] = g, p[2] = r, p[3] = a; break;
            case 6: p[0] = a, p[1] = r, p[2] = g, p[3] = b; break;
            case 7: p[0] = a, p[1] = b, p[2] = g, p[3] = r; break;
            }
        }
    return out;
}

/// RGBA of picture pixel (x, y from the top) as a format-4 cut must hold it.
std::array<uint8_t, 4> Expected(int nFormat, int x, int y) {
    // Has to use the same formulas as CoordinatePicture. Grey is spread over R, G and B, and
    // formats 1 to 3, which store no alpha, are expected to come out opaque.
    const uint8_t r = static_cast<uint8_t>(10 * x + 1);
    if (nFormat == 1)
        return {r, r, r, 255};
    const uint8_t g = static_cast<uint8_t>(10 * y + 2), b = static_cast<uint8_t>(x + y + 3);
    return {r, g, b, nFormat <= 3 ? uint8_t{255} : static_cast<uint8_t>(200 + x)};
}

/// RGBA of cut pixel (i, j from the top).
std::array<uint8_t, 4> CutPixel(const tagXTexture& cut, int i, int j) {
    // Cuts are RGBA and bottom-up, so row j from the top is row m_nHeight - 1 - j of the buffer.
    // The caller keeps i and j inside the cut, as nothing is checked here.
    const uint8_t* p = cut.m_pPixels + ((cut.m_nHeight - 1 - j) * cut.m_nWidth + i) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// Rectangles include x0, y0 and exclude x1, y1, and a side of zero length counts as one pixel: 3,1
// to 3,4 gives a cut 1 wide and 3 high. The source has unusual options set, to show which of them
// a cut takes over.
TEST(XTexture, SubTextureReadsEveryUncompressedFormatInItsOwnByteOrder) {
    constexpr int kW = 6, kH = 5;
    struct Rect {
        const char* label;
        int x0, y0, x1, y1;
    };
    const Rect kRects[] = {
        {"whole", 0, 0, kW, kH},
        {"inner", 1, 2, 4, 5},
        {"one by one at the top left", 0, 0, 0, 0},
        {"single pixel", 5, 4, 6, 5},
        {"empty width counts one", 3, 1, 3, 4},
    };
    for (int nFormat = 1; nFormat <= 7; ++nFormat) {
        const Bytes px = CoordinatePicture(nFormat, kW, kH);
        XTexturePtr src(XgrCreateTexture(kW, kH, nFormat, px.data(), static_cast<int>(px.size()),
                                            true, 7, 0x2900, true, 0.1f, 0.2f, 0.3f, 0.4f));
        ASSERT_NE(src.get(), nullptr);
        for (const Rect& r : kRects) {
            SCOPED_TRACE(std::string("format ") + std::to_string(nFormat) + ", " + r.label);
            XTexturePtr cut(XgrCreateSubTexture(src.get(), r.x0, r.y0, r.x1, r.y1));
            ASSERT_NE(cut.get(), nullptr);
            // The same rule that the cut must follow: the difference of the edges, but at least 1.
            const int w = std::max(r.x1 - r.x0, 1), h = std::max(r.y1 - r.y0, 1);
            EXPECT_EQ(cut->m_nWidth, w);
            EXPECT_EQ(cut->m_nHeight, h);
            EXPECT_EQ(cut->m_nByteSize, w * h * 4);
            EXPECT_EQ(cut->m_nFormat, kTextureRGBA);
            EXPECT_EQ(cut->m_dwTexture, kNoTextureName);
            EXPECT_FALSE(cut->m_bUploaded);
            // The mipmap and colour key flags are dropped although the source has both set, while
            // wrap mode, filter type and key colour carry over.
            EXPECT_FALSE(cut->m_bMipmap);
            EXPECT_FALSE(cut->m_bColorKey);
            EXPECT_EQ(cut->m_nWrapMode, 0x2900);
            EXPECT_EQ(cut->m_nFilterType, 7);
            EXPECT_EQ(cut->m_fKeyColor[3], 0.4f);
            for (int j = 0; j < h; ++j)
                for (int i = 0; i < w; ++i)
                    ASSERT_EQ(CutPixel(*cut, i, j), Expected(nFormat, r.x0 + i, r.y0 + j))
                        << "cut pixel " << i << "," << j;
        }
    }
}

// The cut keeps the size that was asked for, and pixels outside the source become 0 in all four
// channels. For -2,-3 to 2,2 the cut is 4 x 5; its pixel (2, 3) is source pixel (0, 0), and pixel
// (0, 0) lies outside and stays transparent.
TEST(XTexture, SubTextureIsBoundedToTheSource) {
    constexpr int kW = 6, kH = 5;
    const Bytes px = CoordinatePicture(kTextureBGRA, kW, kH);
    XTexturePtr src(XgrCreateTexture(kW, kH, kTextureBGRA, px.data(), static_cast<int>(px.size())));
    ASSERT_NE(src.get(), nullptr);
    struct Case {
        const char* label;
        int x0, y0, x1, y1;
    };
    const Case kCases[] = {
        {"overhangs right and bottom", 4, 3, 9, 8},
        {"overhangs left and top", -2, -3, 2, 2},
        {"wholly outside", 10, 10, 12, 12},
        {"larger than the source", -1, -1, kW + 1, kH + 1},
        {"1x1 outside", -5, 0, -5, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        XTexturePtr cut(XgrCreateSubTexture(src.get(), c.x0, c.y0, c.x1, c.y1));
        ASSERT_NE(cut.get(), nullptr);
        const int w = std::max(c.x1 - c.x0, 1), h = std::max(c.y1 - c.y0, 1);
        ASSERT_EQ(cut->m_nWidth, w);
        ASSERT_EQ(cut->m_nHeight, h);
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) {
                // Back from cut coordinates to source coordinates, which may be negative or beyond
                // the far edge here.
                const int x = c.x0 + i, y = c.y0 + j;
                const bool inside = x >= 0 && x < kW && y >= 0 && y < kH;
                const std::array<uint8_t, 4> want =
                    inside ? Expected(kTextureBGRA, x, y) : std::array<uint8_t, 4>{0, 0, 0, 0};
                ASSERT_EQ(CutPixel(*cut, i, j), want) << "cut pixel " << i << "," << j;
            }
    }
}

TEST(XTexture, SubTextureRefusesWhatItCannotRead) {
    const Bytes px = CoordinatePicture(kTextureRGBA, 4, 4);
    XTexturePtr src(XgrCreateTexture(4, 4, kTextureRGBA, px.data(), 64));
    ASSERT_NE(src.get(), nullptr);
    EXPECT_EQ(XgrCreateSubTexture(nullptr, 0, 0, 1, 1), nullptr);
    EXPECT_EQ(XgrCreateSubTexture(src.get(), 2, 0, 1, 1), nullptr) << "x1 < x0";
    EXPECT_EQ(XgrCreateSubTexture(src.get(), 0, 2, 1, 1), nullptr) << "y1 < y0";
    // The width here is 2^32 - 1, which does not fit in a 32-bit int, so the size has to be worked
    // out in a wider type before it is judged.
    EXPECT_EQ(XgrCreateSubTexture(src.get(), INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX), nullptr)
        << "a target beyond 31 bits of bytes";

    // The fields of one valid record are spoiled one at a time and then restored, so each refusal
    // has a single cause.
    src->m_nByteSize = 63;
    EXPECT_EQ(XgrCreateSubTexture(src.get(), 0, 0, 1, 1), nullptr) << "fewer bytes than the format needs";
    src->m_nByteSize = 64;
    src->m_nFormat = 9;
    EXPECT_EQ(XgrCreateSubTexture(src.get(), 0, 0, 1, 1), nullptr) << "a format that has no pixels";
    src->m_nFormat = kTextureRGBA;
    // The pointer is set aside and put back at the end, so that the record still frees its buffer.
    // The check in between is an EXPECT, which does not leave the test before the pointer is
    // restored.
    BYTE* pPixels = src->m_pPixels;
    src->m_pPixels = nullptr;
    EXPECT_EQ(XgrCreateSubTexture(src.get(), 0, 0, 1, 1), nullptr) << "no pixels (already uploaded)";
    src->m_pPixels = pPixels;
}

TEST(XTexture, SubTextureOfDXTSourcesCountsRowsFromTheTop) {
    // An 8 x 8 picture: the top-left 4 x 4 block white, the top-right red,
    // the bottom half blue. The first block row of every DXT stream is the top.
    constexpr int kW = 8, kH = 8;
    Bytes rgba(kW * kH * 4);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            // Written bottom-up, as CompressRGBA expects. The colour edges lie on multiples of 4,
            // so each block holds a single colour and compression mixes nothing.
            uint8_t* p = &rgba[((kH - 1 - y) * kW + x) * 4];
            const bool top = y < 4, left = x < 4;
            p[0] = top ? 255 : 0;
            p[1] = top && left ? 255 : 0;
            p[2] = !top || left ? 255 : 0;
            p[3] = 255;
        }
    struct Case {
        const char* label;
        int format;
        std::array<uint8_t, 4> white, red, blue;
    };
    const Case kCases[] = {
        // Every decoder expands the end colours as S3TC defines: white is 255.
        {"DXT1", kTextureDXT1, {255, 255, 255, 255}, {255, 0, 0, 255}, {0, 0, 255, 255}},
        {"DXT3", kTextureDXT3, {255, 255, 255, 255}, {255, 0, 0, 255}, {0, 0, 255, 255}},
        {"DXT5", kTextureDXT5, {255, 255, 255, 255}, {255, 0, 0, 255}, {0, 0, 255, 255}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        const Bytes blocks = CompressRGBA(c.format, rgba, kW, kH);
        XTexturePtr src(XgrCreateTexture(kW, kH, c.format, blocks.data(), static_cast<int>(blocks.size())));
        ASSERT_NE(src.get(), nullptr);
        XTexturePtr white(XgrCreateSubTexture(src.get(), 0, 0, 4, 4));
        XTexturePtr red(XgrCreateSubTexture(src.get(), 4, 0, 8, 4));
        // Starts at column 2, inside a block, and runs over the block edge at column 4, unlike the
        // other cuts, which begin at block corners.
        XTexturePtr blue(XgrCreateSubTexture(src.get(), 2, 4, 8, 8));
        // An empty rectangle counts as one pixel here too: the top left one, which is white.
        XTexturePtr one(XgrCreateSubTexture(src.get(), 0, 0, 0, 0));
        ASSERT_TRUE(white.get() && red.get() && blue.get() && one.get());
        EXPECT_EQ(one->m_nWidth, 1);
        EXPECT_EQ(one->m_nHeight, 1);
        EXPECT_EQ(CutPixel(*one, 0, 0), c.white);
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 4; ++i) {
                ASSERT_EQ(CutPixel(*white, i, j), c.white);
                ASSERT_EQ(CutPixel(*red, i, j), c.red);
            }
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 6; ++i)
                ASSERT_EQ(CutPixel(*blue, i, j), c.blue);
    }
}

TEST(XTexture, SubTextureOfDXTMatchesTheDecodersPixelForPixel) {
    // 13 x 10 takes 4 x 3 blocks. The last block column has just one column of picture pixels and
    // the last block row two rows, so a decoder that ignores the picture's edges would write to
    // the wrong places.
    constexpr int kW = 13, kH = 10;  // edges not multiples of 4
    Bytes rgba = Noise(kW * kH * 4, 3);
    // Every fourth byte is an alpha value. Those below 40 become fully transparent, about one
    // pixel in six, so transparent entries are decoded as well.
    for (size_t i = 3; i < rgba.size(); i += 4)
        rgba[i] = rgba[i] < 40 ? 0 : rgba[i];  // some transparent pixels
    for (int nFormat : {kTextureDXT1, kTextureDXT3, kTextureDXT5}) {
        SCOPED_TRACE(nFormat);
        const Bytes blocks = CompressRGBA(nFormat, rgba, kW, kH);
        // The reference: the decoder's picture, bottom-up.
        Bytes decoded(kW * kH * 4);
        // XDXT1DecompressImage gives bottom-up rows and libsquish top-down ones; the flip in the
        // other branch brings both to the same order.
        if (nFormat == kTextureDXT1) {
            XDXT1DecompressImage(blocks.data(), kW, kH, kTextureRGBA, decoded.data());
        } else {
            squish::DecompressImage(decoded.data(), kW, kH, blocks.data(),
                                    nFormat == kTextureDXT3 ? squish::kDxt3 : squish::kDxt5);
            decoded = FlipRows(decoded, kW, kH, 4);
        }
        XTexturePtr src(XgrCreateTexture(kW, kH, nFormat, blocks.data(), static_cast<int>(blocks.size())));
        ASSERT_NE(src.get(), nullptr);
        // 9 x 7 pixels whose four edges all fall inside blocks, so partial blocks are read on
        // every side.
        XTexturePtr cut(XgrCreateSubTexture(src.get(), 3, 2, 12, 9));
        ASSERT_NE(cut.get(), nullptr);
        for (int j = 0; j < 7; ++j)
            for (int i = 0; i < 9; ++i) {
                // Cut pixel (0, 0) is source column 3, row 2 from the top; bottom-up that is pixel
                // (10 - 1 - 2) x 13 + 3 = 94, byte 376.
                const uint8_t* want = &decoded[((kH - 1 - (2 + j)) * kW + 3 + i) * 4];
                ASSERT_EQ(CutPixel(*cut, i, j), (std::array<uint8_t, 4>{want[0], want[1], want[2], want[3]}))
                    << i << "," << j;
            }
    }
}

// --- upload on OpenGL -------------------------------------------------------

/// The bytes OpenGL hands back for a record's format (uncompressed formats
/// in their own layout, DXT decoded to RGBA), rows as uploaded.
struct tagReadBack {
    // format and type go to glGetTexImage as they are, and bpp sizes the buffer it writes to, so
    // the three have to agree.
    GLenum format;
    GLenum type;
    int bpp;
};

// The packed 8_8_8_8 types put the first component in the highest byte of a 32-bit word. On a
// little-endian machine that byte comes last in memory, so GL_BGRA reads as A, R, G, B. DXT
// formats fall through to the default and come back decoded as RGBA.
tagReadBack ReadBackOf(int nFormat) {
    switch (nFormat) {
    case 1: return {GL_RED, GL_UNSIGNED_BYTE, 1};
    case 2: return {GL_RGB, GL_UNSIGNED_BYTE, 3};
    case 3: return {GL_BGR, GL_UNSIGNED_BYTE, 3};
    case 4: return {GL_RGBA, GL_UNSIGNED_BYTE, 4};
    case 5: return {GL_BGRA, GL_UNSIGNED_BYTE, 4};
    case 6: return {GL_BGRA, GL_UNSIGNED_INT_8_8_8_8, 4};  // A, R, G, B bytes on this machine
    case 7: return {GL_RGBA, GL_UNSIGNED_INT_8_8_8_8, 4};  // A, B, G, R bytes
    default: return {GL_RGBA, GL_UNSIGNED_BYTE, 4};
    }
}

// The caller passes the size of the level it reads, since it fixes the buffer. The texture stays
// bound afterwards.
Bytes ReadTexture(GLuint name, int nFormat, int w, int h, int level = 0) {
    const tagReadBack rb = ReadBackOf(nFormat);
    // Filled with a recognisable byte, so that a read which fails or stops early does not look
    // like a black picture.
    Bytes out(static_cast<size_t>(w * h * rb.bpp), 0xCD);
    glBindTexture(GL_TEXTURE_2D, name);
    // The default alignment of 4 would pad a 15-byte row to 16 and make OpenGL write past the end
    // of the tightly packed buffer.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, level, rb.format, rb.type, out.data());
    return out;
}

// OpenGL writes the whole stream of level 0 without knowing the buffer's length, so nBytes must be
// at least the stream's size.
Bytes ReadCompressed(GLuint name, int nBytes) {
    Bytes out(static_cast<size_t>(nBytes), 0xCD);
    glBindTexture(GL_TEXTURE_2D, name);
    glGetCompressedTexImage(GL_TEXTURE_2D, 0, out.data());
    return out;
}

// A level that was never defined has width 0, so this also tells whether a mipmap exists.
int LevelWidth(GLuint name, int level) {
    GLint w = 0;
    glBindTexture(GL_TEXTURE_2D, name);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &w);
    return w;
}

int MinFilter(GLuint name) {
    GLint f = 0;
    glBindTexture(GL_TEXTURE_2D, name);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &f);
    return f;
}

/// The picture of a record of `nFormat`: noise for formats 1 to 7, compressed
/// noise (with transparent pixels) for DXT; `rgba` gets the RGBA source of DXT.
Bytes PictureOf(int nFormat, int w, int h, uint32_t seed, Bytes* rgba = nullptr) {
    // Formats 1 to 7 take raw noise, as every byte pattern is a valid picture there; rgba is left
    // untouched for them.
    if (nFormat <= 7)
        return Noise(static_cast<size_t>(w * h * XDXT1GetBytesPerPixel(nFormat)), seed);
    Bytes src = Noise(static_cast<size_t>(w * h * 4), seed);
    // Alpha becomes either 0 or 255, because DXT1 can store no value in between. With the limit at
    // 64 about a quarter of the pixels are transparent.
    for (size_t i = 3; i < src.size(); i += 4)
        src[i] = src[i] < 64 ? 0 : 255;
    if (rgba != nullptr)
        *rgba = src;
    return CompressRGBA(nFormat, src, w, h);
}

/// squish's decoding (bit replication, like OpenGL's) of a block stream, rows
/// in block order as OpenGL keeps them.
Bytes SquishDecode(int nFormat, const Bytes& blocks, int w, int h) {
    // The rows are not flipped here: OpenGL keeps a block stream in the order given, so both
    // pictures start with the row of the first block.
    Bytes out(static_cast<size_t>(w * h * 4));
    const int flags = nFormat == kTextureDXT1 ? squish::kDxt1
                      : nFormat == kTextureDXT3 ? squish::kDxt3 : squish::kDxt5;
    squish::DecompressImage(out.data(), w, h, blocks.data(), flags);
    return out;
}

/// Two decodings of one block stream: equal but for a rounding step of 1.
void ExpectDecodedAlike(const Bytes& gl, const Bytes& squish) {
    // The sizes are compared first, as the loop indexes both buffers by the length of one. The
    // bytes are promoted to int before the subtraction, so the difference can be negative and abs
    // is needed.
    ASSERT_EQ(gl.size(), squish.size());
    for (size_t i = 0; i < gl.size(); ++i)
        ASSERT_LE(std::abs(gl[i] - squish[i]), 1) << "byte " << i;
}

// Gives each test a window whose context is current on the test's own thread, so the tests may
// call OpenGL directly and upload without the render thread.
class XTextureGLTest : public ::testing::Test {
protected:
    void SetUp() override {
        QOV_REQUIRE_GL();
        m_hWnd = NewWindow(m_log, 20);
        ASSERT_NE(m_hWnd, nullptr);
        // The target has to know the window before it can make a context current for it.
        m_target.RegisterWindow(m_hWnd);
        ASSERT_TRUE(m_target.MakeCurrent(m_hWnd, true));
        ASSERT_TRUE(GLEW_EXT_texture_compression_s3tc) << "llvmpipe decodes S3TC";
    }
    void TearDown() override {
        // TearDown runs even when SetUp stopped early, and then there may be no window. Otherwise
        // the context is released first, then destroyed, and the window goes last because the
        // context belongs to it.
        if (m_hWnd != nullptr) {
            m_target.MakeCurrent(m_hWnd, false);
            m_target.DestroyWindowContext(m_hWnd);
            Platform::DestroyWindow(m_hWnd);
        }
    }

    XMessageLog m_log;
    XRenderTarget m_target;
    HWND m_hWnd = nullptr;
};

// Each record is checked in two ways. Reading it back in its own layout shows that the bytes
// survive, but would also pass if upload and read shared one wrong layout; reading it as RGBA
// shows that the channels mean what the format says.
TEST_F(XTextureGLTest, EveryFormatUploadsAndReadsBackAsGiven) {
    struct Size {
        int w, h;
    };
    // 5 x 3: rows of 5, 15 or 20 bytes, so no row is padded to 4 bytes.
    const Size kSizes[] = {{5, 3}, {8, 8}, {1, 1}, {13, 6}};
    const int kFormats[] = {1, 2, 3, 4, 5, 6, 7, 14, 15, 16};
    uint32_t seed = 10;
    for (const Size& s : kSizes)
        for (int nFormat : kFormats)
            for (int nFilter : {0, 1}) {
                SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) + " format " +
                             std::to_string(nFormat) + " filter " + std::to_string(nFilter));
                // A new seed for every record, so that contents left over from an earlier texture
                // cannot pass for this one.
                const Bytes px = PictureOf(nFormat, s.w, s.h, ++seed);
                XTexturePtr tex(XgrCreateTexture(s.w, s.h, nFormat, px.data(), static_cast<int>(px.size()),
                                                    false, nFilter, GL_REPEAT));
                ASSERT_NE(tex.get(), nullptr);
                // What the picture means as RGBA, by the cut's own reading of the format.
                XTexturePtr asRGBA(nFormat <= 7 ? XgrCreateSubTexture(tex.get(), 0, 0, s.w, s.h) : nullptr);
                // The RGBA cut has to be made before this call: the upload frees the pixels, and
                // XgrCreateSubTexture returns null for a record without them.
                ASSERT_TRUE(m_target.CreateTexture(tex.get()));
                EXPECT_TRUE(tex->m_bUploaded);
                EXPECT_EQ(tex->m_pPixels, nullptr) << "the pixels are freed at upload";
                ASSERT_NE(tex->m_dwTexture, kNoTextureName);
                EXPECT_TRUE(glIsTexture(tex->m_dwTexture));
                ASSERT_NE(tex->m_pContext, nullptr);
                // Compared by value and not by address.
                EXPECT_EQ(*tex->m_pContext, *m_target.GetCurrentContext());
                EXPECT_EQ(tex->m_pContext->m_hWnd, m_hWnd);
                // A second upload must be refused, or the record would lose its first texture name
                // and the pixels for a new one are gone anyway.
                EXPECT_FALSE(m_target.CreateTexture(tex.get())) << "uploaded once";

                GLint wrap = 0;
                glBindTexture(GL_TEXTURE_2D, tex->m_dwTexture);
                glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrap);
                EXPECT_EQ(wrap, GL_REPEAT);
                // Without the mipmap flag, filter 0 gives GL_NEAREST and 1 gives GL_LINEAR,
                // neither of which needs further levels.
                EXPECT_EQ(MinFilter(tex->m_dwTexture), nFilter == 1 ? GL_LINEAR : GL_NEAREST);

                if (nFormat <= 7) {
                    // No flip is needed, since OpenGL returns the rows in the order in which they
                    // were uploaded.
                    EXPECT_EQ(ReadTexture(tex->m_dwTexture, nFormat, s.w, s.h), px);
                    ASSERT_NE(asRGBA.get(), nullptr);
                    // A luminance texture reads back as (L, 0, 0, 1); it draws as grey.
                    if (nFormat != kTextureGrey) {
                        EXPECT_EQ(ReadTexture(tex->m_dwTexture, kTextureRGBA, s.w, s.h),
                                  Bytes(asRGBA->m_pPixels, asRGBA->m_pPixels + asRGBA->m_nByteSize))
                            << "OpenGL sees the channels where the format puts them";
                    }
                } else {
                    EXPECT_EQ(ReadCompressed(tex->m_dwTexture, static_cast<int>(px.size())), px)
                        << "the blocks are kept as given";
                    // OpenGL's decoding expands colours by bit replication, as libsquish
                    // does; Mesa rounds the interpolated entries, libsquish truncates.
                    ExpectDecodedAlike(ReadTexture(tex->m_dwTexture, nFormat, s.w, s.h),
                                       SquishDecode(nFormat, px, s.w, s.h));
                }
                // Checked inside the loop, so that an error is reported under the case that raised
                // it.
                EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
            }
}

TEST_F(XTextureGLTest, OpenGLsDXT1DiffersFromOurDecoderOnlyByTheColourExpansion) {
    constexpr int kW = 16, kH = 12;
    Bytes rgba;
    const Bytes blocks = PictureOf(kTextureDXT1, kW, kH, 77, &rgba);
    XTexturePtr tex(XgrCreateTexture(kW, kH, kTextureDXT1, blocks.data(), static_cast<int>(blocks.size())));
    // CreateTexture returns false for null, so this assertion also stops the test when the record
    // could not be created.
    ASSERT_TRUE(m_target.CreateTexture(tex.get()));
    const Bytes gl = ReadTexture(tex->m_dwTexture, kTextureDXT1, kW, kH);  // block order: top first
    Bytes ours(kW * kH * 4);
    XDXT1DecompressImage(blocks.data(), kW, kH, kTextureRGBA, ours.data());
    // Our decoder writes bottom-up while the OpenGL picture starts with the top block row, so one
    // of the two has to be turned over before comparing.
    ours = FlipRows(ours, kW, kH, 4);
    int nDiffer = 0;
    for (size_t i = 0; i < gl.size(); i += 4) {
        // Replication adds at most the top 3 (red, blue) or 2 (green) bits of
        // each end colour; interpolation carries at most that, plus rounding.
        EXPECT_LE(std::abs(gl[i] - ours[i]), 8) << i;
        EXPECT_LE(std::abs(gl[i + 1] - ours[i + 1]), 4) << i;
        EXPECT_LE(std::abs(gl[i + 2] - ours[i + 2]), 8) << i;
        EXPECT_EQ(gl[i + 3], ours[i + 3]) << "transparent pixels agree exactly";
        EXPECT_GE(gl[i], ours[i]);
        // Counts a pixel once, however many of its colour channels differ.
        nDiffer += gl[i] != ours[i] || gl[i + 1] != ours[i + 1] || gl[i + 2] != ours[i + 2];
    }
    EXPECT_GT(nDiffer, 0) << "noise has bright end colours, which replication changes";
}

// There are two ways to ask for mipmaps: the flag together with filter 1, or filter 2 with the
// flag off. An 8 x 8 texture has levels of width 8, 4, 2 and 1, so level 3 is the last.
TEST_F(XTextureGLTest, MipmapsAreBuiltForUncompressedFormats) {
    for (int nFormat : {1, 3, 4, 6}) {
        for (int nCase = 0; nCase < 2; ++nCase) {
            SCOPED_TRACE(std::to_string(nFormat) + (nCase == 0 ? " filter 1 with the flag" : " filter 2"));
            const Bytes px = PictureOf(nFormat, 8, 8, 40 + nFormat);
            XTexturePtr tex(XgrCreateTexture(8, 8, nFormat, px.data(), static_cast<int>(px.size()),
                                                nCase == 0, nCase == 0 ? 1 : 2));
            ASSERT_TRUE(m_target.CreateTexture(tex.get()));
            EXPECT_EQ(ReadTexture(tex->m_dwTexture, nFormat, 8, 8), px);
            EXPECT_EQ(LevelWidth(tex->m_dwTexture, 1), 4);
            EXPECT_EQ(LevelWidth(tex->m_dwTexture, 3), 1);
            EXPECT_EQ(MinFilter(tex->m_dwTexture),
                      nCase == 0 ? GL_LINEAR_MIPMAP_NEAREST : GL_LINEAR_MIPMAP_LINEAR);
        }
    }
}

// Two outcomes are accepted. Either OpenGL generates the smaller levels, or the record falls back
// to GL_LINEAR with its flag cleared. A mipmap filter without the levels would leave the texture
// incomplete, and it would not be sampled properly.
TEST_F(XTextureGLTest, DXTWithMipmapsGivesLevelZeroAndACompleteTexture) {
    for (int nFormat : {kTextureDXT1, kTextureDXT3, kTextureDXT5}) {
        for (int nCase = 0; nCase < 2; ++nCase) {
            SCOPED_TRACE(std::to_string(nFormat) + (nCase == 0 ? " filter 1 with the flag" : " filter 2"));
            const Bytes px = PictureOf(nFormat, 16, 8, 60 + nFormat);
            XTexturePtr tex(XgrCreateTexture(16, 8, nFormat, px.data(), static_cast<int>(px.size()),
                                                nCase == 0, nCase == 0 ? 1 : 2));
            ASSERT_TRUE(m_target.CreateTexture(tex.get()));
            EXPECT_EQ(ReadCompressed(tex->m_dwTexture, static_cast<int>(px.size())), px)
                << "level 0 holds the image";
            const int nMin = MinFilter(tex->m_dwTexture);
            if (nMin == GL_LINEAR) {
                // With GLEW this name is a function pointer, null when the driver lacks the
                // function; that is the one case in which dropping the mipmaps is accepted.
                EXPECT_EQ(glGenerateMipmap, nullptr) << "mipmaps dropped though GL can make them";
                EXPECT_FALSE(tex->m_bMipmap) << "mipmaps dropped";
            } else {
                EXPECT_EQ(nMin, nCase == 0 ? GL_LINEAR_MIPMAP_NEAREST : GL_LINEAR_MIPMAP_LINEAR);
                EXPECT_EQ(LevelWidth(tex->m_dwTexture, 1), 8) << "generated mipmaps";
                // 16 x 8 has the widths 16, 8, 4, 2 and 1, so level 4 completes the chain.
                EXPECT_EQ(LevelWidth(tex->m_dwTexture, 4), 1);
            }
            EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        }
    }
}

TEST_F(XTextureGLTest, RecordsOpenGLCannotTakeKeepTheirPixels) {
    const Bytes big(4096, 9);
    struct Case {
        const char* label;
        int format, w, h, byteSize;
    };
    const Case kCases[] = {
        {"format 8", 8, 4, 4, 64},
        {"format 13", 13, 4, 4, 64},
        {"format 0", 0, 4, 4, 64},
        {"format 17", 17, 4, 4, 64},
        {"RGBA one byte short", 4, 4, 4, 63},
        {"DXT1 5x2 sized w*h/2", 14, 5, 2, 5},
        {"DXT5 4x4 sized w*h/2", 16, 4, 4, 8},
        {"no width", 4, 0, 4, 64},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        // Built by hand, because XgrCreateTexture already refuses most such records and the upload
        // has to check them for itself.
        auto* pTex = new tagXTexture;
        XTexturePtr tex(pTex);
        pTex->m_nFormat = c.format;
        pTex->m_nWidth = c.w;
        pTex->m_nHeight = c.h;
        pTex->m_nByteSize = c.byteSize;
        // The real buffer is larger than any size in the table, so the refusal has to come from
        // comparing m_nByteSize with what the format needs: a 4 x 4 DXT5 picture needs 16 bytes
        // and claims 8.
        pTex->m_pPixels = new BYTE[4096];
        std::copy(big.begin(), big.end(), pTex->m_pPixels);
        BYTE* pPixels = pTex->m_pPixels;
        EXPECT_FALSE(m_target.CreateTexture(pTex));
        EXPECT_FALSE(pTex->m_bUploaded);
        EXPECT_EQ(pTex->m_dwTexture, kNoTextureName);
        // A refused record keeps the very same buffer, so it stays whole and is still the owner of
        // its pixels.
        EXPECT_EQ(pTex->m_pPixels, pPixels);
    }
    EXPECT_FALSE(m_target.CreateTexture(nullptr));
    tagXTexture empty;
    empty.m_nFormat = kTextureRGBA;
    empty.m_nWidth = empty.m_nHeight = 1;
    empty.m_nByteSize = 4;
    EXPECT_FALSE(m_target.CreateTexture(&empty)) << "no pixels";
}

TEST_F(XTextureGLTest, WithoutACurrentContextNothingIsUploaded) {
    // Takes the context away from this thread. The failed upload must leave the pixels in place,
    // and the same record then succeeds once the context is back.
    ASSERT_TRUE(m_target.MakeCurrent(m_hWnd, false));
    const Bytes px = PictureOf(kTextureRGBA, 2, 2, 5);
    XTexturePtr tex(XgrCreateTexture(2, 2, kTextureRGBA, px.data(), 16));
    EXPECT_FALSE(m_target.CreateTexture(tex.get()));
    EXPECT_FALSE(tex->m_bUploaded);
    EXPECT_NE(tex->m_pPixels, nullptr);
    ASSERT_TRUE(m_target.MakeCurrent(m_hWnd, true));
    EXPECT_TRUE(m_target.CreateTexture(tex.get()));
}

TEST_F(XTextureGLTest, ReleaseAndDeleteGiveTheNameBack) {
    const Bytes px = PictureOf(kTextureBGRA, 4, 4, 6);
    XTexturePtr tex(XgrCreateTexture(4, 4, kTextureBGRA, px.data(), 64));
    ASSERT_TRUE(m_target.CreateTexture(tex.get()));
    // Saved because releasing resets m_dwTexture, and the old name is still needed to ask OpenGL
    // about it.
    const GLuint name = tex->m_dwTexture;
    EXPECT_FALSE(m_target.ReleaseTexture(nullptr));
    EXPECT_TRUE(m_target.ReleaseTexture(tex.get()));
    // This has to be asked before the next upload, since OpenGL may hand out a freed name again.
    EXPECT_FALSE(glIsTexture(name));
    EXPECT_EQ(tex->m_dwTexture, kNoTextureName);
    EXPECT_FALSE(tex->m_bUploaded);
    EXPECT_EQ(tex->m_pContext, nullptr);
    EXPECT_EQ(tex->m_nWidth, 4) << "the record stays";
    EXPECT_TRUE(m_target.ReleaseTexture(tex.get())) << "a released record releases again harmlessly";

    tagXTexture* pOther = XgrCreateTexture(4, 4, kTextureBGRA, px.data(), 64);
    ASSERT_TRUE(m_target.CreateTexture(pOther));
    const GLuint other = pOther->m_dwTexture;
    EXPECT_TRUE(glIsTexture(other));
    // On an uploaded record this deletes the OpenGL texture too, so it needs the context current,
    // unlike the deletion of records that were never uploaded. It also frees the record, so the
    // name was saved above.
    EXPECT_TRUE(XgrDeleteTexture(pOther));
    EXPECT_FALSE(glIsTexture(other));
}

// --- upload on the render thread --------------------------------------------

/// Uploads one record on its first frame and reads it back, on the render thread.
class XUploadEngine : public XRenderEngine {
public:
    // Takes over the record, so nobody else frees it while the render thread works on it. The
    // target is held by reference and has to outlive the engine.
    XUploadEngine(XRenderTarget& target, HWND hWnd, XTexturePtr pTexture)
        : m_target(target), m_hWnd(hWnd), m_pTexture(std::move(pTexture)) {}
    // Does its work once. When the context cannot be made current it returns false with m_bDone
    // still unset, so a later call can try again; after success further calls do nothing.
    bool RenderFrame() override {
        if (m_bDone.load() || !m_target.MakeCurrent(m_hWnd, true))
            return false;
        m_nThread = Platform::GetCurrentThreadId();
        m_bUploaded = m_target.CreateTexture(m_pTexture.get());
        if (m_bUploaded)
            m_readBack = ReadTexture(m_pTexture->m_dwTexture, kTextureRGBA, m_pTexture->m_nWidth,
                                     m_pTexture->m_nHeight);
        m_pTexture.reset();  // with the context current: the GL texture goes too
        m_target.MakeCurrent(m_hWnd, false);
        // Set last on purpose. m_bUploaded and m_readBack are plain fields, and the test thread
        // reads them only after it has seen this atomic become true, which makes the earlier
        // writes visible to it.
        m_bDone = true;
        return true;
    }
    bool Detach() override { return m_target.RemoveRenderEngine(this); }
    bool Clear() override {
        // Harmless after a finished frame, where the pointer is already empty.
        m_pTexture.reset();
        return true;
    }

    XRenderTarget& m_target;
    HWND m_hWnd;
    XTexturePtr m_pTexture;
    std::atomic<bool> m_bDone{false};
    std::atomic<uint32_t> m_nThread{0};
    bool m_bUploaded = false;
    Bytes m_readBack;
};

// Follows a tile along its full path: DXT5 blocks, a cut decoded to RGBA on the test thread, and
// an upload on the render thread, where the engine reads the result back.
TEST(XTextureRenderThread, ACutOfADXT5TileUploadsOnTheRenderThread) {
    QOV_REQUIRE_GL();
    XMessageLog log;
    const HWND hWnd = NewWindow(log, 20);
    ASSERT_NE(hWnd, nullptr);
    {
        // The inner scope ends the target's life before the window it draws to is destroyed.
        XRenderTarget target;
        target.RegisterWindow(hWnd);
        ASSERT_TRUE(target.Initialize());
        Bytes rgba;
        const Bytes blocks = PictureOf(kTextureDXT5, 16, 16, 99, &rgba);
        XTexturePtr tile(XgrCreateTexture(16, 16, kTextureDXT5, blocks.data(), static_cast<int>(blocks.size())));
        XTexturePtr pCut(XgrCreateSubTexture(tile.get(), 4, 8, 12, 16));  // the lower middle
        ASSERT_NE(pCut, nullptr);
        // Copied before the record is handed over, as the upload frees the pixels and the engine
        // then drops the record. The 8 x 8 cut gives 256 bytes.
        const Bytes want(pCut->m_pPixels, pCut->m_pPixels + pCut->m_nByteSize);
        auto pOwned = std::make_unique<XUploadEngine>(target, hWnd, std::move(pCut));
        // The target takes ownership in the next step, so this plain pointer is kept for watching
        // the engine and is good only while the target holds it.
        XUploadEngine* pEngine = pOwned.get();
        ASSERT_TRUE(target.AddRenderEngine(std::move(pOwned)));
        ASSERT_TRUE(WaitUntil([&] { return pEngine->m_bDone.load(); }));
        // Shows that the frame ran on the target's own thread and not on the one running the test.
        EXPECT_EQ(pEngine->m_nThread.load(), target.GetThreadId());
        EXPECT_TRUE(pEngine->m_bUploaded);
        EXPECT_EQ(pEngine->m_readBack, want) << "the RGBA cut as uploaded";
        // Comes after the last read of the engine's fields, because once it is removed from its
        // owner pEngine should not be used again.
        EXPECT_TRUE(pEngine->Detach());
    }
    Platform::DestroyWindow(hWnd);
}

}  // namespace
}  // namespace Veltrane::QOV::GR
