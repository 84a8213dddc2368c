/*
 * Checks colour conversions between RGB and YCrCb, HSV and HSI. The YCrCb functions work in place,
 * so tests load channels, convert and read the results from the same storage. The 8-bit planar
 * form is held to an integer formula written here and then serves as the reference for the
 * interleaved RGB and BGR forms. The 16-bit form skips the division by 8 and must therefore return
 * its input exactly, while the HSI checks allow tolerances that depend on float or double
 * precision.
 */
#include "rastergrid/XColorSpace.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace Veltrane::QOV {
namespace {

using Pixel = std::array<int, 3>;

// Converts a single pixel by passing three one-element planes. The conversion overwrites them, so
// r, g and b come back as Y, Cr and Cb. Inputs must lie in 0..255, since the casts to BYTE would
// wrap others.
Pixel Forward8(Pixel in) {
    BYTE r = BYTE(in[0]), g = BYTE(in[1]), b = BYTE(in[2]);
    Xfn::RGBToYCrCbPlanar(&r, &g, &b, 1);
    return {r, g, b};
}

Pixel Inverse8(Pixel in) {
    BYTE r = BYTE(in[0]), g = BYTE(in[1]), b = BYTE(in[2]);
    Xfn::YCrCbToRGBPlanar(&r, &g, &b, 1);
    return {r, g, b};
}

// y8 = 2R + 4G + 2B etc., each divided by 8 and rounded half up.
Pixel ForwardReference(Pixel p) {
    // Adding 8 before dividing by 16 rounds v / 8 half up: v = 4 gives 16 / 16 = 1, v = 3 gives 14
    // / 16 = 0. Integer division truncates towards zero, so this needs v >= 0; the offset 1024
    // (128 * 8) ensures it, as the chroma sums go no lower than -765.
    const auto round8 = [](int v) { return (2 * v + 8) / 16; };
    return {round8(2 * p[0] + 4 * p[1] + 2 * p[2]), round8(3 * p[0] - 2 * p[1] - p[2] + 1024),
            round8(3 * p[2] - 2 * p[1] - p[0] + 1024)};
}

TEST(XColorSpace, EightBitCases) {
    struct Case {
        const char* label;
        Pixel rgb, ycc;
    };
    const Case kCases[] = {
        {"red", {255, 0, 0}, {64, 224, 96}},
        {"black", {0, 0, 0}, {0, 128, 128}},
        {"white", {255, 255, 255}, {255, 128, 128}},
        {"grey", {77, 77, 77}, {77, 128, 128}},
        {"blue", {0, 0, 255}, {64, 96, 224}},
        {"green", {0, 255, 0}, {128, 64, 64}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(Forward8(c.rgb), c.ycc);
    }
    // Rounding in the forward step makes the way back inexact: R = Y + 2 * (Cr - 128) = 64 + 192 =
    // 256, one more than a byte holds. Without the limit it would wrap to 0.
    EXPECT_EQ(Inverse8({64, 224, 96}), (Pixel{255, 0, 0}));  // R limited from 256
}

TEST(XColorSpace, EightBitForwardMatchesFormulaAndStaysInRange) {
    std::mt19937 rng(3);
    for (int n = 0; n < 20000; ++n) {
        const Pixel p = {int(rng() % 256), int(rng() % 256), int(rng() % 256)};
        const Pixel y = Forward8(p);
        ASSERT_EQ(y, ForwardReference(p));
        // The chroma sums span -765..765. With the offset that is 259..1789, which rounds to 32
        // and 224 after the division by 8.
        ASSERT_GE(y[1], 32);
        ASSERT_LE(y[1], 224);
        ASSERT_GE(y[2], 32);
        ASSERT_LE(y[2], 224);
    }
    for (int v = 0; v < 256; ++v) {
        SCOPED_TRACE(v);
        EXPECT_EQ(Forward8({v, v, v}), (Pixel{v, 128, 128}));
        EXPECT_EQ(Inverse8({v, 128, 128}), (Pixel{v, v, v}));
    }
}

// These triples lie outside what the forward step produces, so channels must be clamped, not
// wrapped. With G = Y - (Cr - 128) - (Cb - 128), the last case gives R = 10 - 256 = -246, limited
// to 0, G = 10 + 128 - 127 = 11, and B = 10 + 254 = 264, limited to 255.
TEST(XColorSpace, EightBitInverseLimits) {
    EXPECT_EQ(Inverse8({0, 32, 32}), (Pixel{0, 192, 0}));
    EXPECT_EQ(Inverse8({255, 224, 224}), (Pixel{255, 63, 255}));
    EXPECT_EQ(Inverse8({10, 0, 255}), (Pixel{0, 11, 255}));
}

TEST(XColorSpace, InterleavedLayoutsAgreeWithPlanar) {
    std::mt19937 rng(8);
    constexpr int kPixels = 257;
    std::vector<BYTE> planes[3];
    for (auto& p : planes) {
        p.resize(kPixels);
        for (BYTE& v : p) v = BYTE(rng());
    }
    for (int stride : {3, 4, 7}) {
        SCOPED_TRACE(stride);
        std::vector<BYTE> rgb(size_t(kPixels) * stride), bgr(size_t(kPixels) * stride);
        // Gives the bytes beyond the three channels known values, so that a write into alpha or
        // padding is noticed.
        for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = bgr[i] = BYTE(0xA0 + i % 7);
        for (int k = 0; k < kPixels; ++k)
            for (int c = 0; c < 3; ++c) {
                rgb[size_t(k) * stride + c] = planes[c][k];
                bgr[size_t(k) * stride + 2 - c] = planes[c][k];
            }
        const std::vector<BYTE> rgbBefore = rgb, bgrBefore = bgr;
        // Copies, because the planar call overwrites its input and the original planes are needed
        // again for the next stride.
        std::vector<BYTE> y[3] = {planes[0], planes[1], planes[2]};
        Xfn::RGBToYCrCbPlanar(y[0].data(), y[1].data(), y[2].data(), kPixels);
        Xfn::RGBToYCrCbPixels(rgb.data(), kPixels, stride);
        Xfn::BGRToYCrCbPixels(bgr.data(), kPixels, stride);
        for (int k = 0; k < kPixels; ++k) {
            for (int c = 0; c < 3; ++c) {
                ASSERT_EQ(rgb[size_t(k) * stride + c], y[c][k]) << k;
                ASSERT_EQ(bgr[size_t(k) * stride + 2 - c], y[c][k]) << k;
            }
            for (int e = 3; e < stride; ++e) {  // alpha and padding untouched
                ASSERT_EQ(rgb[size_t(k) * stride + e], rgbBefore[size_t(k) * stride + e]);
                ASSERT_EQ(bgr[size_t(k) * stride + e], bgrBefore[size_t(k) * stride + e]);
            }
        }
        Xfn::YCrCbToRGBPlanar(y[0].data(), y[1].data(), y[2].data(), kPixels);
        Xfn::YCrCbToRGBPixels(rgb.data(), kPixels, stride);
        Xfn::YCrCbToBGRPixels(bgr.data(), kPixels, stride);
        for (int k = 0; k < kPixels; ++k)
            for (int c = 0; c < 3; ++c) {
                ASSERT_EQ(rgb[size_t(k) * stride + c], y[c][k]) << k;
                ASSERT_EQ(bgr[size_t(k) * stride + 2 - c], y[c][k]) << k;
            }
        for (int e = 3; e < stride; ++e) ASSERT_EQ(rgb[e], rgbBefore[e]);
    }
}

TEST(XColorSpace, SixteenBitIsExact) {
    // Traced by hand: 20 + 80 + 60 = 160, 30 - 40 - 30 = -40 and 90 - 40 - 10 = 40. The way back
    // divides by 8 without remainder, for example R = (160 - 2 * 40) / 8 = 10.
    int16_t r = 10, g = 20, b = 30;
    Xfn::RGBToYCrCbPlanar16(&r, &g, &b, 1);
    EXPECT_EQ(r, 160);
    EXPECT_EQ(g, -40);
    EXPECT_EQ(b, 40);
    Xfn::YCrCbToRGBPlanar16(&r, &g, &b, 1);
    EXPECT_EQ(r, 10);
    EXPECT_EQ(g, 20);
    EXPECT_EQ(b, 30);

    // Every 8-bit input (and some beyond) comes back exactly, interleaved too.
    std::mt19937 rng(16);
    constexpr int kPixels = 5000, kStride = 4;
    std::vector<int16_t> px(size_t(kPixels) * kStride);
    // Channels run from -200 to 823, so the largest first term is 8 * 823 = 6584, well inside
    // int16_t. Grey values from 4096 up would not fit. The fourth element keeps -7 as a marker.
    for (size_t i = 0; i < px.size(); ++i) px[i] = int16_t(i % kStride == 3 ? -7 : int(rng() % 1024) - 200);
    const std::vector<int16_t> before = px;
    Xfn::RGBToYCrCbPixels16(px.data(), kPixels, kStride);
    for (int k = 0; k < kPixels; ++k) {
        const int R = before[k * kStride], G = before[k * kStride + 1], B = before[k * kStride + 2];
        ASSERT_EQ(px[k * kStride], 2 * R + 4 * G + 2 * B);
        ASSERT_EQ(px[k * kStride + 1], 3 * R - 2 * G - B);
        ASSERT_EQ(px[k * kStride + 2], 3 * B - 2 * G - R);
        ASSERT_EQ(px[k * kStride + 3], -7);
    }
    Xfn::YCrCbToRGBPixels16(px.data(), kPixels, kStride);
    EXPECT_EQ(px, before);
}

TEST(XColorSpace, NothingToDo) {
    BYTE px[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (int count : {0, -1}) {
        Xfn::RGBToYCrCbPlanar(px, px + 1, px + 2, count);
        Xfn::YCrCbToRGBPlanar(px, px + 1, px + 2, count);
        Xfn::RGBToYCrCbPixels(px, count, 3);
        Xfn::BGRToYCrCbPixels(px, count, 3);
    }
    // Pixels closer than three elements would overlap: refused.
    Xfn::RGBToYCrCbPixels(px, 2, 2);
    Xfn::YCrCbToBGRPixels(px, 2, 0);
    const BYTE same[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(0, std::memcmp(px, same, sizeof px));
    int16_t w[3] = {1, 2, 3};
    Xfn::RGBToYCrCbPlanar16(w, w + 1, w + 2, 0);
    Xfn::RGBToYCrCbPixels16(w, 1, -3);
    EXPECT_EQ(w[0], 1);
    EXPECT_EQ(w[2], 3);
}

// Hue 0..255 stands for 0..360 degrees with the fraction dropped: 43 is 60.7 and counts as 60.
// Results are truncated too. In the pale case x = 100.39 * 29 / 60 = 48.52, so G = 148.13 becomes
// 148 and B = 99.61 becomes 99, not 100.
TEST(XColorSpace, HSVToRGB) {
    struct Case {
        const char* label;
        int h, s, v;
        Pixel rgb;
    };
    // Expected values worked from the sector formulas by hand.
    const Case kCases[] = {
        {"grey", 0, 0, 77, {77, 77, 77}},
        {"red", 0, 255, 255, {255, 0, 0}},
        {"green (h 120)", 85, 255, 255, {0, 255, 0}},
        {"blue (h 240)", 170, 255, 255, {0, 0, 255}},
        {"h 360", 255, 255, 255, {255, 0, 0}},
        {"h 60, half value", 43, 255, 128, {128, 128, 0}},       // h = 60
        {"h 180", 128, 255, 255, {0, 255, 255}},                  // h = 180
        {"h 300", 213, 255, 255, {255, 0, 255}},                  // h = 300.7 truncated
        {"h 29 pale", 21, 128, 200, {200, 148, 99}},             // C = 100.39, m = 99.61
        {"s 0 with hue", 100, 0, 90, {90, 90, 90}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        BYTE r = 1, g = 2, b = 3;
        Xfn::HSVToRGB(BYTE(c.h), BYTE(c.s), BYTE(c.v), r, g, b);
        EXPECT_EQ((Pixel{r, g, b}), c.rgb);
    }
}

TEST(XColorSpace, HSIRoundTrips) {
    struct Case {
        const char* label;
        double r, g, b, h, s, i;
    };
    // Intensity is the mean of the channels and keeps their scale, which is why the tolerances
    // below grow with c.i. Orange has mean 100, saturation 1 - 0 / 100 = 1 and hue acos(150 /
    // sqrt(30000)) = 30. Grey and black have no defined hue, and 0 is expected for it.
    const Case kCases[] = {
        {"red", 1, 0, 0, 0, 1, 1.0 / 3},
        {"green", 0, 1, 0, 120, 1, 1.0 / 3},
        {"blue", 0, 0, 1, 240, 1, 1.0 / 3},
        {"grey", 0.4, 0.4, 0.4, 0, 0, 0.4},
        {"black", 0, 0, 0, 0, 0, 0},
        {"orange", 200, 100, 0, 30, 1, 100},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        double h, s, i;
        Xfn::RGBToHSI(c.r, c.g, c.b, h, s, i);
        EXPECT_NEAR(h, c.h, 1e-6);
        EXPECT_NEAR(s, c.s, 1e-9);
        EXPECT_NEAR(i, c.i, 1e-9);
        float hf, sf, inf;
        Xfn::RGBToHSI(float(c.r), float(c.g), float(c.b), hf, sf, inf);
        EXPECT_NEAR(hf, c.h, 1e-3);
        EXPECT_NEAR(sf, c.s, 1e-6);
        EXPECT_NEAR(inf, c.i, 1e-4 * (1 + c.i));
        // and back; the single-rounded degree constant leaves a small error
        double R, G, B;
        // Starts from the table's values rather than the computed h, s and i, so an error in one
        // direction cannot cancel one in the other.
        Xfn::HSIToRGB(c.h, c.s, c.i, R, G, B);
        EXPECT_NEAR(R, c.r, 1e-6 * (1 + c.i));
        EXPECT_NEAR(G, c.g, 1e-6 * (1 + c.i));
        EXPECT_NEAR(B, c.b, 1e-6 * (1 + c.i));
        float Rf, Gf, Bf;
        Xfn::HSIToRGB(float(c.h), float(c.s), float(c.i), Rf, Gf, Bf);
        EXPECT_NEAR(Rf, c.r, 1e-4 * (1 + c.i));
        EXPECT_NEAR(Gf, c.g, 1e-4 * (1 + c.i));
        EXPECT_NEAR(Bf, c.b, 1e-4 * (1 + c.i));
    }
    double R, G, B;
    Xfn::HSIToRGB(-120.0, 1.0, 1.0 / 3, R, G, B);  // -120 is 240
    EXPECT_NEAR(B, 1, 1e-6);

    std::mt19937 rng(2);
    std::uniform_real_distribution<double> u(0, 255);
    for (int n = 0; n < 5000; ++n) {
        const double r = u(rng), g = u(rng), b = u(rng);
        double h, s, i;
        Xfn::RGBToHSI(r, g, b, h, s, i);
        ASSERT_GE(h, 0);
        ASSERT_LT(h, 360);
        ASSERT_GE(s, 0);
        ASSERT_LE(s, 1 + 1e-12);
        double R2, G2, B2;
        Xfn::HSIToRGB(h, s, i, R2, G2, B2);
        ASSERT_NEAR(R2, r, 1e-4) << r << " " << g << " " << b;
        ASSERT_NEAR(G2, g, 1e-4);
        ASSERT_NEAR(B2, b, 1e-4);
    }
}

TEST(XColorSpace, HSINearlyGreyStaysFinite) {
    // Nearly equal channels put the arc-cosine argument at the edge of its range.
    const float cases[][3] = {{1, 1, 1.0000001f}, {100, 100.00001f, 100}, {0.3f, 0.3f, 0.30000001f}};
    for (const auto& c : cases) {
        float h, s, i;
        // Rounding can push that argument just past 1, where acos returns NaN. The float arguments
        // select the single-precision overload, in which such differences are close to the last
        // digit.
        Xfn::RGBToHSI(c[0], c[1], c[2], h, s, i);
        EXPECT_TRUE(std::isfinite(h));
        EXPECT_GE(h, 0);
        EXPECT_LT(h, 360);
    }
}

}  // namespace
}  // namespace Veltrane::QOV
