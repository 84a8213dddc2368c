/*
 * Checks raster drawing at three depths: the word blend against a floating-point rule, whole
 * pictures against a slower reference surface, and the span computed for a turned row against a
 * test of each pixel around it. Pictures and masks are pseudo-random but seeded, so a failure
 * repeats. ForEachRasterForm switches the kernel form that drawing shares, runs a check under it
 * and sets Best again at the end, so a check must not change the form itself. MakePicture builds
 * the input and Draw turns it into a list of pixels, top row first, that two surfaces can be
 * compared by.
 */
#include "drawing/XBackBufferRasterImpl.h"

#include "drawing/XBackBuffer.h"
#include "platform/gdi/PlatformGdiBlit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace Veltrane::QOV {
namespace {

using namespace Platform;
using BackBufferRaster::eRasterForm;

// Runs check once for every form of the row kernels this processor has.
template <class Check>
void ForEachRasterForm(Check&& check)
{
    for (const eRasterForm form : {eRasterForm::AVX512, eRasterForm::AVX2, eRasterForm::Plain}) {
        // The request may not be granted, so the form is read back. Without that a form the
        // processor lacks would be reported as tested while another one ran.
        BackBufferRaster::SetRasterForm(form);
        if (BackBufferRaster::GetRasterForm() != form)
            continue;  // not on this processor
        SCOPED_TRACE("kernel form " + std::to_string(static_cast<int>(form)));
        check();
    }
    // The choice outlives this call, so it is put back for the tests that follow.
    BackBufferRaster::SetRasterForm(eRasterForm::Best);
}

// The blend as it stands in the unrotated raster path's per-pixel form.
int BlendRule(int v, int m, int d)
{
    // The mask byte counts transparency: 0 gives the picture byte v, 255 leaves the surface byte
    // d. The picture's share is cut to a whole number before the surface's share is added, and the
    // sum is cut again. With v = 200, m = 128, d = 100 the shares are 99.6, cut to 99, and 50.196,
    // so the result is 149; rounding once at the end would give the same here but not for every
    // triple.
    const double a = (255 - m) / 255.0;
    return static_cast<int>(std::fmod(std::trunc(std::fmod(std::trunc(v * a), 256.0) + d * (1 - a)), 256.0));
}

// Every picture byte over every surface byte under every mask byte, in
// every channel, through rows cut into pieces of 1 to 19 words (so that the
// vector forms run their partial tails too).
TEST(BackBufferRaster, BlendWordsEqualTheRuleForEveryByteTriple)
{
    // One byte for each triple, 16 MiB, indexed by mask, picture and surface byte from high to
    // low. The slow floating-point rule then runs once per triple instead of once per channel and
    // kernel form.
    std::vector<uint8_t> rule(256 * 256 * 256);
    for (int m = 0; m < 256; ++m)
        for (int v = 0; v < 256; ++v)
            for (int d = 0; d < 256; ++d)
                rule[(static_cast<size_t>(m) << 16) | (v << 8) | d] = static_cast<uint8_t>(BlendRule(v, m, d));
    ForEachRasterForm([&] {
        std::vector<uint32_t> src(65536), dst(65536);
        int nBad = 0;
        // The mask byte is the same for all 65536 words of a round, while v and d run through all
        // their pairs. The rounds stop once five words are wrong, as further ones would only
        // repeat the message.
        for (int m = 0; m < 256 && nBad < 5; ++m) {
            for (int v = 0; v < 256; ++v)
                for (int d = 0; d < 256; ++d) {
                    // The three channels see the pairs in three different orders.
                    const size_t i = static_cast<size_t>(v) << 8 | d;
                    // Red blends v over d, green d over v, and blue 255 - v over 255 - d. A kernel
                    // that mixes up channels or operands therefore fails even where one channel
                    // alone would look right.
                    src[i] = static_cast<uint32_t>(m) << 24 | static_cast<uint32_t>(v) << 16 |
                             static_cast<uint32_t>(d) << 8 | static_cast<uint32_t>(255 - v);
                    // The top byte starts as 0xA5 because the expected word has 0 there: the blend
                    // has to clear it, not carry it over.
                    dst[i] = 0xA5000000u | static_cast<uint32_t>(d) << 16 | static_cast<uint32_t>(v) << 8 |
                             static_cast<uint32_t>(255 - d);
                }
            // BlendWords overwrites its destination, so the surface words are kept for working out
            // the expected result.
            const std::vector<uint32_t> before = dst;
            // The piece length runs 1, 2, up to 19 and then starts again at 1, which also moves
            // the start of each piece to changing alignments. The minimum cuts the last piece at
            // the end of the vector.
            for (size_t at = 0, piece = 1; at < dst.size(); at += piece, piece = piece % 19 + 1)
                BackBufferRaster::BlendWords(dst.data() + at, src.data() + at,
                                             static_cast<int>(std::min(piece, dst.size() - at)));
            for (size_t i = 0; i < dst.size(); ++i) {
                const uint32_t s = src[i], d = before[i];
                // Looks up one channel's result and shifts it back to its place in the word.
                auto want = [&](int shift) {
                    return static_cast<uint32_t>(rule[(static_cast<size_t>(m) << 16) | ((s >> shift) & 0xFF) << 8 |
                                                      ((d >> shift) & 0xFF)])
                           << shift;
                };
                const uint32_t expected = want(16) | want(8) | want(0);
                // The counter goes up only on a mismatch, and only the first five are printed.
                if (dst[i] != expected && nBad++ < 5)
                    ADD_FAILURE() << "mask " << m << ", word " << std::hex << s << " over " << d << ": " << dst[i]
                                  << " instead of " << expected;
            }
        }
        EXPECT_EQ(nBad, 0);
    });
}

// Owns a picture as a packed DIB in one block, with its mask beside it. The pointers from Header
// and Bits lead into dib and hold only until that vector is resized or destroyed.
struct tagPicture {
    std::vector<uint8_t> dib;  // header, colour table, pixels
    std::vector<uint8_t> mask;
    const BITMAPINFOHEADER* Header() const { return reinterpret_cast<const BITMAPINFOHEADER*>(dib.data()); }
    // An 8-bit picture has room for 256 table entries of 4 bytes, 1024 in all, even when its
    // header announces fewer. The pixels start after the full table.
    const uint8_t* Bits() const { return dib.data() + Header()->biSize + (Header()->biBitCount == 8 ? 1024 : 0); }
};

enum class eAlpha { Opaque, Clear, Half, Random, Binary };

// A picture of w x h pixels (24 bits, or 8 bits with `colours` table
// entries and indexes beyond them) and its mask.
tagPicture MakePicture(int w, int h, int bits, uint32_t colours, eAlpha alpha, uint32_t seed)
{
    // A linear congruential step on the by-value seed. The low 8 bits are dropped because they
    // repeat after short periods in such a generator.
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xFFFFFF; };
    tagPicture p;
    // DIB rows take a multiple of four bytes: 7 pixels of 24 bits are 21 bytes, stored in 24.
    const size_t stride = BackBufferRaster::Ceil4(static_cast<size_t>(w) * bits / 8);
    const size_t table = bits == 8 ? 1024 : 0;
    p.dib.resize(40 + table + stride * static_cast<size_t>(h));
    // The positive height makes the rows bottom-up. The number of colours goes into the header
    // only for 8 bits; the other depth announces no table.
    const BITMAPINFOHEADER header{40, w, h, 1, static_cast<uint16_t>(bits), BI_RGB, 0, 0, 0, bits == 8 ? colours : 0, 0};
    std::memcpy(p.dib.data(), &header, sizeof header);
    // The random bytes also fill row padding and the table entries past the announced number, so
    // reading either changes the drawn pixels instead of passing unnoticed.
    for (size_t i = 40; i < p.dib.size(); ++i)
        p.dib[i] = static_cast<uint8_t>(next());
    const size_t maskStride = BackBufferRaster::Ceil4(static_cast<size_t>(w));
    p.mask.resize(maskStride * static_cast<size_t>(h));
    for (size_t i = 0; i < p.mask.size(); ++i) {
        const uint32_t r = next();
        p.mask[i] = alpha == eAlpha::Opaque   ? 0
                    : alpha == eAlpha::Clear  ? 255
                    : alpha == eAlpha::Half   ? 128
                    : alpha == eAlpha::Binary ? ((r & 1) ? 255 : 0)
                                              : static_cast<uint8_t>(r);
    }
    return p;
}

// The surface after the picture was drawn on a buffer of the mode over a
// background of many colours.
std::vector<COLORREF> Draw(int mode, int side, double angle, double resolution, const tagPicture& pic, int drawMode,
                           double x0, double y0, double x1, double y1)
{
    HDC screen = CreateCompatibleDC(nullptr);
    XBackBuffer bb(mode);
    std::vector<COLORREF> out;
    // If the surface can't be made, the result stays empty and the caller's size check reports it.
    if (bb.Create(screen, mode) && bb.Resize(screen, side, side)) {
        // With the centre at half the side and a resolution of 1, one world unit is one pixel and
        // the surface covers world 0 to side on both axes. The y axis points up, so world y = side
        // is the top edge.
        bb.SetCenter(side / 2.0, side / 2.0);
        bb.SetResolution(resolution, resolution);
        bb.SetRotation(angle);
        // The caller counts changed pixels with the same colour expression, so the two must stay
        // alike.
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                SetPixel(bb.GetDC(), x, y, RGB(x * 5, y * 3, (x * y) % 256));
        bb.DrawRaster(pic.Bits(), pic.mask.data(), pic.Header(), drawMode, x0, y0, x1, y1);
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                out.push_back(GetPixel(bb.GetDC(), x, y));
    }
    DeleteDC(screen);
    return out;
}

// Sizes, offsets, clipping, opacities and angles: the rows written directly
// by every kernel form give the pixels of the pixel-by-pixel path, which
// keeps the per-pixel rule.
TEST(BackBufferRaster, KernelsEqualThePixelByPixelPath)
{
    struct Case {
        const char* label;
        int w, h, bits;
        uint32_t colours;
        eAlpha alpha;
        int mode;
        double angle, resolution, x0, y0, x1, y1;
        // Cases that can't change a pixel set this to false, which lifts the check that something
        // was drawn: a picture off the surface, or a mask of 255 throughout.
        bool drawn = true;
    };
    // The surface covers 0 to 64, so corners beyond that test clipping. In the last fine cases the
    // corners lie 4e-8 and 4e-13 apart at resolutions of 1e-9 and 1e-14, 40 pixels either way.
    // Near 32 neighbouring doubles are up to 7e-15 apart, so in the second of them a pixel is
    // hardly wider than one rounding step.
    const Case cases[] = {
        {"one pixel, blended", 1, 1, 24, 0, eAlpha::Random, 1, 0, 1, 10, 20, 30, 5},
        {"same size", 50, 40, 24, 0, eAlpha::Random, 1, 0, 1, 5, 45, 54, 6},
        {"enlarged", 7, 5, 24, 0, eAlpha::Random, 1, 0, 1, 3, 60, 60, 2},
        {"reduced", 97, 83, 24, 0, eAlpha::Random, 1, 0, 1, 10, 50, 40, 12},
        {"over every edge", 61, 61, 24, 0, eAlpha::Random, 1, 0, 1, -15, 80, 78, -14},
        {"beyond the left and top edges", 30, 30, 24, 0, eAlpha::Random, 1, 0, 1, -20, 75, 20, 40},
        {"wholly off the surface", 10, 10, 24, 0, eAlpha::Random, 1, 0, 1, 100, 50, 120, 30, false},
        {"flipped corners", 20, 16, 24, 0, eAlpha::Random, 1, 0, 1, 50, 10, 10, 50},
        {"opaque mask", 33, 31, 24, 0, eAlpha::Opaque, 1, 0, 1, 4, 50, 50, 4},
        {"clear mask", 33, 31, 24, 0, eAlpha::Clear, 1, 0, 1, 4, 50, 50, 4, false},
        {"half mask", 33, 31, 24, 0, eAlpha::Half, 1, 0, 1, 4, 50, 50, 4},
        {"8 bits, short table", 29, 23, 8, 200, eAlpha::Random, 1, 0, 1, 2, 58, 57, 3},
        {"8 bits, turned", 29, 23, 8, 100, eAlpha::Random, 1, 25, 1, 2, 58, 57, 3},
        {"turned 30", 64, 64, 24, 0, eAlpha::Random, 1, 30, 1, 0, 64, 64, 0},
        {"turned 30, opaque", 64, 64, 24, 0, eAlpha::Random, -1, 30, 1, 0, 64, 64, 0},
        {"turned 30, binary", 64, 64, 24, 0, eAlpha::Binary, 0, 30, 1, 0, 64, 64, 0},
        {"turned -115, clipped", 40, 50, 24, 0, eAlpha::Random, 1, -115, 1, -10, 70, 60, 10},
        {"turned 90", 21, 13, 24, 0, eAlpha::Random, 1, 90, 1, 8, 50, 55, 9},
        {"turned 180", 21, 13, 24, 0, eAlpha::Random, 1, 180, 1, 8, 50, 55, 9},
        {"turned 0.01", 48, 48, 24, 0, eAlpha::Random, 1, 0.01, 1, 4, 60, 60, 4},
        {"turned 45, enlarged", 6, 4, 24, 0, eAlpha::Random, 1, 45, 1, 10, 50, 50, 10},
        {"turned 45, reduced", 150, 140, 24, 0, eAlpha::Random, 1, 45, 1, 10, 50, 50, 10},
        {"turned, rows without padding", 8, 8, 24, 0, eAlpha::Random, 1, 33, 1, 0, 64, 64, 0},
        {"turned, one pixel", 1, 1, 24, 0, eAlpha::Random, 1, 33, 1, 20, 40, 40, 20},
        {"turned, flat in x", 9, 9, 24, 0, eAlpha::Random, 1, 20, 1, 30, 50, 30, 10},
        {"turned, flat in y", 9, 9, 24, 0, eAlpha::Random, 1, 20, 1, 10, 30, 50, 30},
        {"turned, fine resolution", 40, 40, 24, 0, eAlpha::Random, 1, 30, 1e-9, 32 - 2e-8, 32 + 2e-8, 32 + 2e-8,
         32 - 2e-8},
        {"turned, resolution at the rounding limit", 40, 40, 24, 0, eAlpha::Random, 1, 30, 1e-14, 32 - 2e-13,
         32 + 2e-13, 32 + 2e-13, 32 - 2e-13},
        {"turned, half opaque over the edges", 70, 30, 24, 0, eAlpha::Half, 1, -70, 1, -10, 50, 40, -5},
    };
    constexpr int kSide = 64;
    uint32_t seed = 31;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const tagPicture pic = MakePicture(c.w, c.h, c.bits, c.colours, c.alpha, seed++);
        const double x0 = c.x0, y0 = c.y0, x1 = c.x1, y1 = c.y1;
        // The reference is drawn once for all kernel forms, on the compatible surface; only the
        // DIB surface is drawn again under each form.
        const std::vector<COLORREF> want =
            Draw(kBackBufferCompatible, kSide, c.angle, c.resolution, pic, c.mode, x0, y0, x1, y1);
        // Two empty results would compare equal, so the reference must have its full size first.
        ASSERT_EQ(want.size(), static_cast<size_t>(kSide * kSide));
        int nChanged = 0;
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x)
                nChanged += want[static_cast<size_t>(y * kSide + x)] != RGB(x * 5, y * 3, (x * y) % 256);
        if (c.drawn) {
            EXPECT_GT(nChanged, 0) << "the picture was drawn";
        }
        ForEachRasterForm([&] {
            const std::vector<COLORREF> got = Draw(kBackBufferDIB, kSide, c.angle, c.resolution, pic, c.mode, x0, y0, x1, y1);
            // Inside the lambda a failed assertion leaves only this form's check; the next form
            // still runs.
            ASSERT_EQ(got.size(), want.size());
            int nBad = 0;
            for (size_t i = 0; i < got.size(); ++i)
                if (got[i] != want[i] && nBad++ < 5)
                    ADD_FAILURE() << "pixel " << i % kSide << "," << i / kSide << ": " << std::hex << got[i]
                                  << " instead of " << want[i];
            EXPECT_EQ(nBad, 0);
        });
    }
}

// A turned row is drawn over the span TurnedSpan leaves of it: no pixel
// outside that span falls on the picture, for views near the axes, fine and
// coarse resolutions, far centres and flat corners.
TEST(BackBufferRaster, NoPixelBeyondTheTurnedSpanFallsOnThePicture)
{
    struct Case {
        const char* label;
        double angle, resolution, cx, cy;
        int w, h;
        double x0, y0, x1, y1;  // world corners, relative to the centre
    };
    const Case cases[] = {
        {"30 degrees", 30, 1, 32, 32, 20, 15, -20, 25, 22, -18},
        {"almost a right angle", 89.9999, 1, 32, 32, 20, 15, -20, 25, 22, -18},
        {"a right angle", 90, 1, 32, 32, 20, 15, -20, 25, 22, -18},
        {"a turn past the right angle", 90.0001, 1, 32, 32, 20, 15, -20, 25, 22, -18},
        {"almost a half turn", 179.999, 1, 32, 32, 9, 9, -10, 10, 10, -10},
        {"a hair's turn", 1e-7, 1, 32, 32, 9, 9, -10, 10, 10, -10},
        {"-45 degrees, enlarged", -45, 1, 32, 32, 3, 2, -30, 30, 30, -30},
        {"135 degrees, reduced", 135, 1, 32, 32, 400, 300, -25, 20, 25, -20},
        {"fine, far from the origin", 30, 1e-6, 127.5, 37.25, 20, 15, -2e-5, 2.5e-5, 2.2e-5, -1.8e-5},
        {"coarse", 30, 1e3, 5e5, -2e5, 20, 15, -2e4, 2.5e4, 2.2e4, -1.8e4},
        {"at the rounding limit", 30, 1e-14, 32, 32, 20, 15, -2e-13, 2.5e-13, 2.2e-13, -1.8e-13},
        {"flat in x", 20, 1, 32, 32, 9, 9, 0, 10, 0, -10},
        {"flat in y", 20, 1, 32, 32, 9, 9, -10, 0, 10, 0},
        {"one column", 60, 1, 32, 32, 1, 9, -10, 10, 10, -10},
    };
    // The scan reaches 40 pixels past each edge, 144 x 144 positions, so that spans are also
    // tested where they run off the surface.
    constexpr int kSide = 64, kBeyond = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const tagPicture pic = MakePicture(c.w, c.h, 24, 0, eAlpha::Random, 5);
        HDC screen = CreateCompatibleDC(nullptr);
        XBackBuffer bb(kBackBufferDIB);
        ASSERT_TRUE(bb.Create(screen, kBackBufferDIB));
        ASSERT_TRUE(bb.Resize(screen, kSide, kSide));
        bb.SetCenter(c.cx, c.cy);
        bb.SetResolution(c.resolution, c.resolution);
        bb.SetRotation(c.angle);
        BackBufferRaster::tagTurnedPicture p;
        p.pImage = pic.Bits();
        p.pHeader = pic.Header();
        p.nStride = BackBufferRaster::Ceil4(3 * static_cast<size_t>(c.w));
        p.pMask = pic.mask.data();
        p.nMaskStride = BackBufferRaster::Ceil4(static_cast<size_t>(c.w));
        p.nSrcW = c.w;
        p.nSrcH = c.h;
        // The case gives corners relative to the centre; here they become world coordinates,
        // rounded as doubles near the centre are.
        p.x0 = c.cx + c.x0;
        p.y0 = c.cy + c.y0;
        p.x1 = c.cx + c.x1;
        p.y1 = c.cy + c.y1;
        // The coefficients are copied after centre, resolution and rotation are set, since they
        // describe the view as it stands at that moment.
        const XWarpCoeff& t = bb.GetDeviceToWorld();
        for (int i = 0; i < 3; ++i) {
            p.c[i] = t.m_c[i];
            p.d[i] = t.m_d[i];
        }
        p.bBlend = true;
        int nOn = 0, nBad = 0;
        long nSpan = 0;
        for (int y = -kBeyond; y < kSide + kBeyond; ++y) {
            // Both ends go in as the whole scanned row and come back narrowed. The range is
            // half-open, so equal ends mean an empty row.
            int xb = -kBeyond, xe = kSide + kBeyond;
            BackBufferRaster::TurnedSpan(p, y, xb, xe);
            ASSERT_LE(xb, xe);
            nSpan += xe - xb;
            for (int x = -kBeyond; x < kSide + kBeyond; ++x) {
                uint32_t out = 0;
                // Only the answer whether the pixel lies on the picture matters here; the blended
                // word is not looked at.
                const bool on = BackBufferRaster::TurnedPixel(p, x, y, 0, out);
                nOn += on;
                if (on && (x < xb || x >= xe) && nBad++ < 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << " falls on the picture beyond the span [" << xb << ", "
                                  << xe << ")";
            }
        }
        EXPECT_EQ(nBad, 0);
        // A picture that never met the scan would pass the span check with nothing tested.
        EXPECT_GT(nOn, 0) << "the picture lies in the view";
        RecordProperty(c.label, static_cast<int>(nSpan));
        DeleteDC(screen);
    }
}

}  // namespace
}  // namespace Veltrane::QOV
