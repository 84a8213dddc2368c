#pragma once
// Picture fixtures for the image-loading tests, fuzz seeds and benchmarks:
// writers of our own for BMP and ICO, libpng and giflib for PNG and GIF, and
// ImageMagick's convert for JPEG and as the reference decoder of everything.

#include <cstdint>
#include <string>
#include <vector>

namespace Veltrane::QOV::GR::Testing {

/// A straight RGBA picture, top row first.
struct tagRgba {
    int w = 0;
    int h = 0;
    std::vector<uint8_t> px;  ///< w x h x 4
    const uint8_t* at(int x, int y) const { return px.data() + (static_cast<size_t>(y) * w + x) * 4; }
    uint8_t* at(int x, int y) { return px.data() + (static_cast<size_t>(y) * w + x) * 4; }
};

/// A busy pattern of many colours; alpha varies too when bAlpha.
tagRgba MakePattern(int w, int h, bool bAlpha, int nSeed = 0);
/// The pattern reduced to `nColours` palette colours (indices in `index`).
tagRgba MakePalettePattern(int w, int h, int nColours, std::vector<uint8_t>& index, std::vector<uint8_t>& rgbPalette);

// --- PNG (libpng) ---
struct tagPngSpec {
    int colorType;   ///< PNG_COLOR_TYPE_*
    int bitDepth;
    bool bTrns;      ///< a tRNS chunk (grey/RGB: one colour; palette: per entry)
    bool bInterlace;
};
/// Writes a PNG of that colour type, depth and options from a pattern; false on failure.
bool WritePng(const std::string& path, int w, int h, const tagPngSpec& spec);

// --- BMP (our own writer) ---
struct tagBmpSpec {
    int bits;          ///< 1, 4, 8, 16, 24, 32
    int compression;   ///< 0 RGB, 1 RLE8, 2 RLE4, 3 bit fields
    bool b565;         ///< 16 bits with bit fields 565 (else 555)
    bool bTopDown;
    bool bCore;        ///< OS/2 1.x 12-byte header
    int nInfoBytes = 40;  ///< an info header cut to this size (16..40), bit fields after it
};
std::vector<uint8_t> MakeBmp(int w, int h, const tagBmpSpec& spec);
/// The same rows as a packed DIB: header (40 bytes), colour table, bits.
std::vector<uint8_t> MakeDib(int w, int h, const tagBmpSpec& spec, size_t& nHeaderAndTable);

// --- GIF (giflib) ---
struct tagGifSpec {
    bool bInterlace;
    bool bTransparent;
    int nFrames;
    int left, top;     ///< first frame's offset on a screen of w x h
    int fw, fh;        ///< first frame's size (0: the screen's)
};
bool WriteGif(const std::string& path, int w, int h, const tagGifSpec& spec);

// --- ICO (our own writer) ---
enum class eIcoKind { Bmp8Mask, Bmp24Mask, Bmp32Alpha, Png };
std::vector<uint8_t> MakeIco(int w, int h, eIcoKind kind);

// --- files ---
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadFile(const std::string& path);
/// A fresh folder under the tests' temporary folder.
std::string FreshDir(const std::string& name);

// --- ImageMagick ---
/// Runs `convert <args>`; true on exit status 0.
bool Convert(const std::string& args);
/// ImageMagick's decode of a file's first image as RGBA: `flatten` puts it on
/// black first; `sample` "WxH" scales it with -sample. False on failure.
bool MagickDecode(const std::string& path, bool bFlatten, tagRgba& out, const std::string& sample = "");

}  // namespace Veltrane::QOV::GR::Testing
