/*
 * Converts pixel colours between RGB and three other forms: integer luma with two colour
 * differences, HSV bytes and HSI. For the integer form, the exported functions check count and
 * stride, then pass three channel pointers and a step to one of four in-place kernels, so planar,
 * RGB and BGR layouts share the same arithmetic. The HSI overloads forward to templates for float
 * or double, while HSV is worked out directly. No state is kept between calls.
 */
#include "rastergrid/XColorSpace.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace Veltrane::QOV::Xfn {

namespace {

// Added before Round8, it keeps the sum positive: 3R - 2G - B is at least -765, giving 259 and a
// rounded 32, and at most 765, giving 1789 and 224. The forward kernel therefore needs no clamp.
constexpr int kChromaOffset8 = 128 * 8;  // 128 in the eightfold fixed point
constexpr int kMinPixelStride = 3;
constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr double kRadiansPerDegree = 0.01745329238474369;  // pi / 180 rounded to single

// v / 8 rounded half up.
inline int Round8(int v) noexcept { return (v >> 3) + ((v >> 2) & 1); }

inline BYTE ClampByte(int v) noexcept {
    return static_cast<BYTE>(v <= 0 ? 0 : (v >= 255 ? 255 : v));
}

// One kernel per direction serves every layout: the three places of a pixel
// and the distance from one pixel to the next.
void ForwardBytes(BYTE* pR, BYTE* pG, BYTE* pB, int32_t nCount, ptrdiff_t step) noexcept {
    for (ptrdiff_t i = 0, k = 0; k < nCount; ++k, i += step) {
        // All three channels are read before any is written, because the results replace them in
        // place. Red (255, 0, 0) gives sums 510, 1789 and 769, stored as 64, 224 and 96.
        const int R = pR[i], G = pG[i], B = pB[i];
        pR[i] = static_cast<BYTE>(Round8(2 * R + 4 * G + 2 * B));
        pG[i] = static_cast<BYTE>(Round8(3 * R - 2 * G - B + kChromaOffset8));
        pB[i] = static_cast<BYTE>(Round8(3 * B - 2 * G - R + kChromaOffset8));
    }
}

void InverseBytes(BYTE* pR, BYTE* pG, BYTE* pB, int32_t nCount, ptrdiff_t step) noexcept {
    for (ptrdiff_t i = 0, k = 0; k < nCount; ++k, i += step) {
        const int Y = pR[i], cr = pG[i] - 128, cb = pB[i] - 128;
        // Rounding in the forward step can carry a result just outside a byte, and a bare cast
        // would wrap it. The stored red (64, 224, 96) gives 64 + 2 * 96 = 256, clamped to 255; G
        // and B come back as 0.
        pR[i] = ClampByte(Y + 2 * cr);
        pG[i] = ClampByte(Y - cr - cb);
        pB[i] = ClampByte(Y + 2 * cb);
    }
}

void Forward16(int16_t* pR, int16_t* pG, int16_t* pB, int32_t nCount, ptrdiff_t step) noexcept {
    for (ptrdiff_t i = 0, k = 0; k < nCount; ++k, i += step) {
        const int R = pR[i], G = pG[i], B = pB[i];
        // The sums are formed in int and only then narrowed. 8-bit input peaks at 8 * 255 = 2040,
        // far inside 16 bits.
        pR[i] = static_cast<int16_t>(2 * R + 4 * G + 2 * B);
        pG[i] = static_cast<int16_t>(3 * R - 2 * G - B);
        pB[i] = static_cast<int16_t>(3 * B - 2 * G - R);
    }
}

void Inverse16(int16_t* pR, int16_t* pG, int16_t* pB, int32_t nCount, ptrdiff_t step) noexcept {
    for (ptrdiff_t i = 0, k = 0; k < nCount; ++k, i += step) {
        const int Y8 = pR[i], CR4 = pG[i], CB4 = pB[i];
        // Arithmetic shifts: the exact values are whole, so nothing is lost.
        pR[i] = static_cast<int16_t>((Y8 + 2 * CR4) >> 3);
        // Each sum cancels to eight times one channel; here 2R + 4G + 2B less both differences
        // leaves 8G.
        pG[i] = static_cast<int16_t>((Y8 - CR4 - CB4) >> 3);
        pB[i] = static_cast<int16_t>((Y8 + 2 * CB4) >> 3);
    }
}

inline bool PixelsUsable(int32_t nCount, int32_t nStride) noexcept {
    // Overlapping pixels (stride below 3) would convert one another's values.
    return nCount > 0 && nStride >= kMinPixelStride;
}

// T is float or double; every assignment to a T rounds to its precision.
template <typename T>
void HSIToRGBImpl(T H, T S, T I, T& R, T& G, T& B) noexcept {
    if (I == 0) {
        R = G = B = 0;
        return;
    }
    if (S == 0) {
        R = G = B = I;
        return;
    }
    // One turn is added at most, so -30 becomes 330 but -400 stays negative and takes the first
    // branch.
    if (H < 0) H += 360;
    // The double form uses this single-precision constant too; a more exact one would change its
    // results slightly.
    const T k = static_cast<T>(kRadiansPerDegree);
    // For H in 0..360 the branches pass h in 0..120, so 60 - h stays within -60..60 and the
    // divisor is never below about 0.5.
    const auto q = [S, k](T h) {
        const T a1 = h * k;
        const T a2 = (60 - h) * k;
        const T c1 = static_cast<T>(std::cos(static_cast<double>(a1)));
        const T c2 = static_cast<T>(std::cos(static_cast<double>(a2)));
        return static_cast<T>(S * c1 / c2);
    };
    // Share of the weakest channel. The three shares add up to 1, and each 120-degree sector runs
    // the same formula with the channels rotated. H = 0, S = 1, I = 85 gives q = 2 and shares 1,
    // 0, 0, hence R = 255.
    const T third = (1 - S) / 3;
    T r, g, b;
    if (H <= 120) {
        b = third;
        r = (1 + q(H)) / 3;
        g = 1 - r - b;
    } else if (H <= 240) {
        r = third;
        g = (1 + q(H - 120)) / 3;
        b = 1 - r - g;
    } else {
        g = third;
        b = (1 + q(H - 240)) / 3;
        r = 1 - g - b;
    }
    R = 3 * I * r;
    G = 3 * I * g;
    B = 3 * I * b;
}

template <typename T>
void RGBToHSIImpl(T R, T G, T B, T& H, T& S, T& I) noexcept {
    I = (R + G + B) / 3;
    if (R == G && G == B) {
        S = 0;
        H = 0;
        return;
    }
    S = 1 - std::min({R, G, B}) / I;
    const T root = static_cast<T>(std::sqrt(static_cast<double>((R - G) * (R - G) + (R - B) * (G - B))));
    T quotient = (R - T(0.5) * G - T(0.5) * B) / root;
    // Rounding can push the quotient just past +-1, where acos has no value.
    quotient = std::clamp(quotient, T(-1), T(1));
    const T theta = static_cast<T>(std::acos(static_cast<double>(quotient)));
    const T degrees = static_cast<T>(static_cast<double>(theta) * kDegreesPerRadian);
    // acos covers only 0..180 degrees, so B > G selects the other half of the circle. Pure blue
    // has quotient -0.5, thus 120 degrees, mirrored to 240.
    H = B > G ? 360 - degrees : degrees;
    if (H >= 360) H -= 360;  // 360 - (a tiny angle) can round to 360
}

}  // namespace

void RGBToYCrCbPlanar(BYTE* pR, BYTE* pG, BYTE* pB, int32_t nCount) noexcept {
    if (nCount > 0) ForwardBytes(pR, pG, pB, nCount, 1);
}

void YCrCbToRGBPlanar(BYTE* pR, BYTE* pG, BYTE* pB, int32_t nCount) noexcept {
    if (nCount > 0) InverseBytes(pR, pG, pB, nCount, 1);
}

void RGBToYCrCbPlanar16(int16_t* pR, int16_t* pG, int16_t* pB, int32_t nCount) noexcept {
    if (nCount > 0) Forward16(pR, pG, pB, nCount, 1);
}

void YCrCbToRGBPlanar16(int16_t* pR, int16_t* pG, int16_t* pB, int32_t nCount) noexcept {
    if (nCount > 0) Inverse16(pR, pG, pB, nCount, 1);
}

void RGBToYCrCbPixels(BYTE* pPixels, int32_t nCount, int32_t nStride) noexcept {
    // Unlike the planar calls, the step comes from the caller, so it is checked along with the
    // count.
    if (PixelsUsable(nCount, nStride)) ForwardBytes(pPixels, pPixels + 1, pPixels + 2, nCount, nStride);
}

void YCrCbToRGBPixels(BYTE* pPixels, int32_t nCount, int32_t nStride) noexcept {
    if (PixelsUsable(nCount, nStride)) InverseBytes(pPixels, pPixels + 1, pPixels + 2, nCount, nStride);
}

void BGRToYCrCbPixels(BYTE* pPixels, int32_t nCount, int32_t nStride) noexcept {
    // Swapping the outer two pointers is all that BGR order needs; the kernel still sees R, G, B.
    if (PixelsUsable(nCount, nStride)) ForwardBytes(pPixels + 2, pPixels + 1, pPixels, nCount, nStride);
}

void YCrCbToBGRPixels(BYTE* pPixels, int32_t nCount, int32_t nStride) noexcept {
    if (PixelsUsable(nCount, nStride)) InverseBytes(pPixels + 2, pPixels + 1, pPixels, nCount, nStride);
}

void RGBToYCrCbPixels16(int16_t* pPixels, int32_t nCount, int32_t nStride) noexcept {
    if (PixelsUsable(nCount, nStride)) Forward16(pPixels, pPixels + 1, pPixels + 2, nCount, nStride);
}

void YCrCbToRGBPixels16(int16_t* pPixels, int32_t nCount, int32_t nStride) noexcept {
    if (PixelsUsable(nCount, nStride)) Inverse16(pPixels, pPixels + 1, pPixels + 2, nCount, nStride);
}

void HSVToRGB(BYTE H, BYTE S, BYTE V, BYTE& R, BYTE& G, BYTE& B) noexcept {
    if (H == 0 && S == 0) {
        R = G = B = V;
        return;
    }
    // Integer division truncates to whole degrees in 0..360: H = 64 gives 90, and 255 gives 360.
    const int h = H * 360 / 255;
    const double C = static_cast<double>(V) * S / 255.0;
    // m is the weakest channel and V the strongest; each branch ramps the third between them. With
    // S = 0, C is 0 and every hue yields grey V.
    const double m = V - C;
    const double hd = h / 60.0;
    double r, g, b;
    if (h < 61) {
        r = V, g = m + C * h / 60.0, b = m;
    } else if (h < 120) {
        // For H = 64, S = 255, V = 200: hd = 1.5, C = 200 and m = 0, so r = 100, g = 200, b = 0.
        r = m - C * (hd - 2), g = V, b = m;
    } else if (h < 180) {
        r = m, g = V, b = m + C * (hd - 2);
    } else if (h < 240) {
        r = m, g = m - C * (hd - 4), b = V;
    } else if (h <= 300) {
        r = m + C * (hd - 4), g = m, b = V;
    } else {
        // h - 360 runs from -59 to 0, so blue falls back to m and H = 255 ends on the same red as
        // H = 0.
        r = V, g = m, b = m - C * (h - 360) / 60.0;
    }
    // Truncated toward zero; every branch stays within 0..V.
    R = static_cast<BYTE>(r);
    G = static_cast<BYTE>(g);
    B = static_cast<BYTE>(b);
}

void HSIToRGB(float H, float S, float I, float& R, float& G, float& B) noexcept {
    HSIToRGBImpl<float>(H, S, I, R, G, B);
}

void HSIToRGB(double H, double S, double I, double& R, double& G, double& B) noexcept {
    HSIToRGBImpl<double>(H, S, I, R, G, B);
}

void RGBToHSI(float R, float G, float B, float& H, float& S, float& I) noexcept {
    RGBToHSIImpl<float>(R, G, B, H, S, I);
}

void RGBToHSI(double R, double G, double B, double& H, double& S, double& I) noexcept {
    // The inputs arrive by value, so the results may be written over the caller's own R, G and B
    // variables.
    RGBToHSIImpl<double>(R, G, B, H, S, I);
}

}  // namespace Veltrane::QOV::Xfn
