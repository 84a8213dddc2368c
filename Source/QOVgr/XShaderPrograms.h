#pragma once
// The engine's built-in fragment programs (GLSL 1.20, compatibility: they
// read gl_TexCoord[0] and write gl_FragColor, so they run with the fixed
// vertex stage). Generating a text needs no OpenGL context.
//
// The image-processing programs read the texture through GetColor(i, j), the
// sample i texels across and j texels up from the fragment, and need the
// image size uniforms fImageWidth and fImageHeight (pixels).

#include "foundation/QOVDefs.h"
#include "foundation/XString.h"

namespace Veltrane::QOV::GR::XShaderPrograms {

/// The largest kernel size written into a text: the largest odd n whose n x n
/// still fits an int.
inline constexpr int kMaxKernelSize = 46339;

/// The kernel size the kernel programs are written with: `n` rounded up to
/// the next odd number, so the window of 2 (n / 2) + 1 samples per side is
/// exactly n wide and the divisor and the median's array are n x n; below 1
/// it is 1, above kMaxKernelSize it is kMaxKernelSize.
QOV_API int KernelSize(int n) noexcept;

/// c0: the texture sample of the fragment (uniform Tex).
QOV_API XString PassThrough();
/// c0, declaring fImageWidth and fImageHeight without reading them.
QOV_API XString PassThroughWithImageSize();
/// (ContrastSaturationBrightness(c0.rgb, Brightness, Saturation, Contrast), 1.0),
/// the three factors as uniforms (0 until uploaded).
QOV_API XString ColourAdjustment();
/// The same with the factors 1.0 as constants and c0's alpha, declaring
/// fImageWidth and fImageHeight without reading them.
QOV_API XString ColourAdjustmentConstants();
/// (c0.rgb raised to 1 / Gamma with the constant Gamma = 1.0, 1.0).
QOV_API XString Gamma();
/// Sobel edges: 1 - E (dark edges on white), or with fCartoonEffect above 0.5
/// the even mix of E and c0; alpha c0.a. The sampler is ImageTexture.
QOV_API XString Edge();
/// Emboss: grey 0.5 + luminance of (c0 - the sample one texel back in s and t), alpha 1.0.
QOV_API XString Emboss();
/// Exposure: c0 x g (a g + b) with g the luminance of c0, b = 3.4, a = -2.4.
QOV_API XString Exposure();
/// Mean of the KernelSize(n)-square window around the fragment.
QOV_API XString Mean(int n);
/// Per-channel median of r, g and b over the window; alpha of the centre sample.
QOV_API XString Median(int n);
/// Unsharp mask: a channel at least 3/255 away from the window's mean
/// becomes o + 0.7 (o - mean), clamped to 0..1; alpha c0.a.
QOV_API XString Unsharp(int n);

}  // namespace Veltrane::QOV::GR::XShaderPrograms
