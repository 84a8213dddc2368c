/*
 * Assembles the built-in fragment programs by joining constant pieces of shader text. Fixed puts
 * the version line before a body; the kernel programs start with KernelLine, which adds the window
 * size, and go on with the shared GetColor helper and their own main. The order of the pieces
 * matters, since GLSL needs a name declared before it is used. KernelSize brings a requested size
 * into range first, so the size line, the loops and the median's array agree. Nothing here keeps
 * state or calls OpenGL.
 */
#include "Source/QOVgr/XShaderPrograms.h"

namespace Veltrane::QOV::GR::XShaderPrograms {

namespace {

// Uniform initialisers need GLSL 1.20, and the version line must come first;
// without it a conforming compiler reads 1.10 and rejects the kernel texts.
constexpr const char* kVersion = "#version 120\n";

constexpr const char* kPassThrough = R"(uniform sampler2D Tex;

void main()
{
    gl_FragColor = texture2D(Tex, gl_TexCoord[0].st);
}
)";

constexpr const char* kPassThroughWithImageSize = R"(uniform float fImageWidth;
uniform float fImageHeight;
uniform sampler2D Tex;

void main()
{
    gl_FragColor = texture2D(Tex, gl_TexCoord[0].st);
}
)";

// Shared by both colour-adjustment texts.
constexpr const char* kContrastSaturationBrightness = R"(
vec3 XLerp(vec3 a, vec3 b, float f)
{
    return a * (1.0 - f) + b * f;
}

vec3 ContrastSaturationBrightness(vec3 color, float brt, float sat, float con)
{
    const vec3 LumCoeff = vec3(0.2125, 0.7154, 0.0721);
    vec3 brtColor = color * brt;
    float intensity = dot(brtColor, LumCoeff);
    vec3 satColor = XLerp(vec3(intensity), brtColor, sat);
    return XLerp(vec3(0.5), satColor, con);
}
)";

// These uniform names are the ones the host code looks up by string, so a rename here must be made
// there too.
constexpr const char* kColourAdjustmentHead = R"(uniform sampler2D Tex;
uniform float Brightness;
uniform float Contrast;
uniform float Saturation;
)";

constexpr const char* kColourAdjustmentMain = R"(
void main()
{
    vec4 c0 = texture2D(Tex, gl_TexCoord[0].st);
    gl_FragColor = vec4(ContrastSaturationBrightness(c0.rgb, Brightness, Saturation, Contrast), 1.0);
}
)";

constexpr const char* kColourAdjustmentConstantsHead = R"(uniform float fImageWidth;
uniform float fImageHeight;
uniform sampler2D Tex;
)";

// With all three factors 1.0 the colour passes through: brightness multiplies by 1, and both XLerp
// calls return their second argument, a * 0 + b * 1.
constexpr const char* kColourAdjustmentConstantsMain = R"(
void main()
{
    vec4 c0 = texture2D(Tex, gl_TexCoord[0].st);
    gl_FragColor = vec4(ContrastSaturationBrightness(c0.rgb, 1.0, 1.0, 1.0), c0.a);
}
)";

// Gamma 1.0 makes the exponent 1, so the colours come out as sampled and only alpha is replaced.
constexpr const char* kGamma = R"(uniform sampler2D Tex;

const float Gamma = 1.0;

void main()
{
    vec4 c0 = texture2D(Tex, gl_TexCoord[0].st);
    gl_FragColor = vec4(pow(c0.rgb, vec3(1.0 / Gamma)), 1.0);
}
)";

// Fragments within one texel of the image border skip the gradient, because its window would reach
// outside the image; E stays 0 there, which gives white in the plain mode.
constexpr const char* kEdge = R"(uniform sampler2D ImageTexture;
uniform float fImageWidth;
uniform float fImageHeight;
uniform float fCartoonEffect;

void main()
{
    vec2 st = gl_TexCoord[0].st;
    vec4 c0 = texture2D(ImageTexture, st);
    float x = st.s * fImageWidth;
    float y = st.t * fImageHeight;
    vec4 E = vec4(0.0);
    if (x >= 1.0 && x <= fImageWidth - 1.0 && y >= 1.0 && y <= fImageHeight - 1.0) {
        vec4 Sx = vec4(0.0);
        vec4 Sy = vec4(0.0);
        for (int I = -1; I <= 1; ++I) {
            for (int J = -1; J <= 1; ++J) {
                float fI = float(I);
                float fJ = float(J);
                vec4 p = texture2D(ImageTexture,
                                   vec2((x + fI + 0.5) / fImageWidth, (y + fJ + 0.5) / fImageHeight));
                Sx += p * fJ * (2.0 - abs(fI));
                Sy += p * (-fI) * (2.0 - abs(fJ));
            }
        }
        E = sqrt(Sx * Sx + Sy * Sy);
    }
    vec4 color = fCartoonEffect > 0.5 ? mix(E, c0, 0.5) : vec4(1.0) - E;
    gl_FragColor = vec4(color.rgb, c0.a);
}
)";

// A flat area has no difference to the neighbour, so h is 0 and the result is mid grey 0.5; a rise
// in luminance brightens it and a fall darkens it.
constexpr const char* kEmboss = R"(uniform float fImageWidth;
uniform float fImageHeight;
uniform sampler2D Tex;

void main()
{
    vec2 st = gl_TexCoord[0].st;
    vec4 c0 = texture2D(Tex, st);
    vec4 d = c0 - texture2D(Tex, st - vec2(1.0 / fImageWidth, 1.0 / fImageHeight));
    float h = dot(d.rgb, vec3(0.3, 0.59, 0.11));
    gl_FragColor = vec4(vec3(0.5 + h), 1.0);
}
)";

// The factor f is a parabola in the luminance g that is 0 at black and 1 at white. For g = 0.5 it
// is 0.5 * (-2.4 * 0.5 + 3.4) = 1.1. The factor multiplies alpha as well as the colour.
constexpr const char* kExposure = R"(uniform float fImageWidth;
uniform float fImageHeight;
uniform sampler2D Tex;

const float k = 1.1;

void main()
{
    vec4 c0 = texture2D(Tex, gl_TexCoord[0].st);
    float g = dot(c0.rgb, vec3(0.3, 0.59, 0.11));
    float b = 4.0 * k - 1.0;
    float a = 1.0 - b;
    float f = g * (a * g + b);
    gl_FragColor = c0 * f;
}
)";

// After the kernel size line of every kernel text.
constexpr const char* kKernelHead = R"(uniform float fImageWidth;
uniform float fImageHeight;
uniform sampler2D Tex;

vec4 GetColor(float i, float j)
{
    vec2 st = gl_TexCoord[0].st;
    return texture2D(Tex, vec2((st.s * fImageWidth + i) / fImageWidth,
                               (st.t * fImageHeight + j) / fImageHeight));
}
)";

// The mean and unsharp programs share the window mean.
constexpr const char* kMeanColor = R"(
vec4 MeanColor()
{
    int m = nKernelSize / 2;
    vec4 sum = vec4(0.0);
    for (int j = -m; j <= m; ++j)
        for (int i = -m; i <= m; ++i)
            sum += GetColor(float(i), float(j));
    return sum / float(nKernelSize * nKernelSize);
}
)";

constexpr const char* kMeanMain = R"(
void main()
{
    gl_FragColor = MeanColor();
}
)";

constexpr const char* kUnsharpMain = R"(
const float fAmount = 0.7;
const float fThreshold = 3.0 / 255.0;

void main()
{
    vec4 B = MeanColor();
    vec4 o = texture2D(Tex, gl_TexCoord[0].st);
    vec3 d = o.rgb - B.rgb;
    vec3 sharp = clamp(o.rgb + fAmount * d, 0.0, 1.0);
    gl_FragColor = vec4(mix(o.rgb, sharp, step(vec3(fThreshold), abs(d))), o.a);
}
)";

// Formatted with the kernel's element count n x n.
constexpr const char* kMedianArray = R"(
void main()
{
    vec4 K[%d];
)";

// A partial selection sort per channel up to the centre index: afterwards
// K[c] holds the median of each of r, g and b; alpha is never exchanged.
constexpr const char* kMedianMain = R"(    int n = nKernelSize;
    int m = n / 2;
    int c = m * n + m;
    int N = n * n;
    for (int j = -m; j <= m; ++j)
        for (int i = -m; i <= m; ++i)
            K[c + j * n + i] = GetColor(float(i), float(j));
    for (int q = 0; q <= c; ++q) {
        for (int p = q + 1; p < N; ++p) {
            vec3 a = K[q].rgb;
            vec3 b = K[p].rgb;
            K[q].rgb = min(a, b);
            K[p].rgb = max(a, b);
        }
    }
    gl_FragColor = K[c];
}
)";

XString Fixed(const char* pszBody) { return XString(kVersion) + pszBody; }

// The version line and "uniform int  nKernelSize = n;".
XString KernelLine(int n) {
    XString strLine;
    // The uniform's initialiser supplies the size, so no upload is needed for it.
    strLine.Format("uniform int  nKernelSize = %d;\n", n);
    return XString(kVersion) + strLine;
}

}  // namespace

// The upper limit is tested before the rounding, so n + 1 cannot overflow. Examples: 0 gives 1, 4
// gives 5, 5 stays 5, and 46340 gives 46339.
int KernelSize(int n) noexcept {
    if (n < 1)
        return 1;
    if (n > kMaxKernelSize)
        return kMaxKernelSize;
    return n % 2 == 0 ? n + 1 : n;
}

XString PassThrough() { return Fixed(kPassThrough); }

XString PassThroughWithImageSize() { return Fixed(kPassThroughWithImageSize); }

XString ColourAdjustment() {
    return Fixed(kColourAdjustmentHead) + kContrastSaturationBrightness + kColourAdjustmentMain;
}

XString ColourAdjustmentConstants() {
    // The head declares Tex and the shared function comes before main, which calls it.
    return Fixed(kColourAdjustmentConstantsHead) + kContrastSaturationBrightness + kColourAdjustmentConstantsMain;
}

XString Gamma() { return Fixed(kGamma); }

XString Edge() { return Fixed(kEdge); }

XString Emboss() { return Fixed(kEmboss); }

XString Exposure() { return Fixed(kExposure); }

XString Mean(int n) { return KernelLine(KernelSize(n)) + kKernelHead + kMeanColor + kMeanMain; }

XString Median(int n) {
    // Sized once and used for both the array and the size line: n = 2 gives k = 3, hence K[9],
    // whose centre index is 1 * 3 + 1 = 4. If the two differed, the loops would run past the array
    // or leave part of it unset.
    const int k = KernelSize(n);
    XString strArray;
    strArray.Format(kMedianArray, k * k);
    // strArray opens main and declares K, and kMedianMain continues inside that same body, so
    // these two pieces must stay adjacent.
    return KernelLine(k) + kKernelHead + strArray + kMedianMain;
}

XString Unsharp(int n) { return KernelLine(KernelSize(n)) + kKernelHead + kMeanColor + kUnsharpMain; }

}  // namespace Veltrane::QOV::GR::XShaderPrograms
