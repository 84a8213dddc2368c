/*
 * Draws text labels into an OpenGL scene and builds textured label quads. DrawText and
 * CreateTextElement both go through Rasterize, which takes one-bit bitmaps from a shared cache or
 * has RasterizeNew draw them on a 32-bit memory surface and pack them. DrawText hands the
 * resulting raster to the label atlas and falls back to glBitmap when the atlas declines it. A
 * cached raster is copied into the printer's own bit buffers only when FillBits is called, so code
 * that reads those buffers must call it first. CreateTextElement paints the bits into a texture
 * for an XElementText, which projects its anchor and draws the quad in window pixels.
 */
#include "Source/QOVgr/XTextPrinter.h"

#include "Source/QOVgr/XRenderElement.h"
#include "Source/QOVgr/XTextAtlas.h"
#include "Source/QOVgr/XTextRasterCache.h"
#include "Source/QOVgr/XTexture.h"
#include "platform/PlatformGL.h"
#include "platform/gdi/PlatformGdiBlit.h"
#include "platform/gdi/PlatformGdiText.h"

#include <GL/glew.h>
#include <GL/glu.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace Veltrane::QOV::GR {

namespace P = Platform;

namespace {

// CreateFontA of the fixed parameters: width, escapement and orientation 0,
// default character set, TrueType precision, antialiased quality.
P::HFONT MakeFont(const XString& strFace, int nHeight, int nWeight, bool bItalic, bool bUnderline, bool bStrikeOut)
{
    P::LOGFONTA lf{};
    lf.lfHeight = nHeight;
    lf.lfWeight = nWeight;
    lf.lfItalic = bItalic ? 1 : 0;
    lf.lfUnderline = bUnderline ? 1 : 0;
    lf.lfStrikeOut = bStrikeOut ? 1 : 0;
    lf.lfCharSet = 1;        // DEFAULT_CHARSET
    lf.lfOutPrecision = 4;   // OUT_TT_PRECIS
    lf.lfClipPrecision = 0;  // CLIP_DEFAULT_PRECIS
    lf.lfQuality = 4;        // ANTIALIASED_QUALITY
    lf.lfPitchAndFamily = 0;
    // The structure was zeroed above and at most LF_FACESIZE - 1 bytes are copied, so a face name
    // that is too long is cut and still ends in a zero byte.
    std::strncpy(lf.lfFaceName, strFace.c_str() != nullptr ? strFace.c_str() : "", P::LF_FACESIZE - 1);
    return P::CreateFontIndirectA(&lf);
}

// What selects a font, as the key of its rasterised texts; the face comes
// last so that no two descriptions share a key.
std::string FontKey(const XString& strFace, int nHeight, int nWeight, bool bItalic, bool bUnderline, bool bStrikeOut)
{
    // For height 16, weight 700, italic and struck out but not underlined, the key starts
    // "16|700|101|" and the face follows.
    std::string key = std::to_string(nHeight) + '|' + std::to_string(nWeight) + '|' + (bItalic ? '1' : '0') +
                      (bUnderline ? '1' : '0') + (bStrikeOut ? '1' : '0') + '|';
    // A null face adds nothing, which matches MakeFont, where null and empty names both give an
    // empty face.
    if (strFace.c_str() != nullptr)
        key += strFace.c_str();
    return key;
}

// Bytes in a row of nWidth one-bit pixels, rounded up to whole bytes and then to whole 32-bit
// words. A width of 33 needs 5 bytes and gets 8; a width of 0 gives 0.
int StrideOf(int nWidth) { return ((nWidth + 7) / 8 + 3) / 4 * 4; }

// The colour table of the surface is {black, (1, 1, 1)}: a pixel is ink when
// its colour lies nearer the second entry, that is when r + g + b >= 2.
bool IsInk(uint32_t pixel)
{
    // The top byte of the pixel is left out of the sum, so only the three colour channels decide.
    const int sum = static_cast<int>((pixel >> 16) & 0xFF) + static_cast<int>((pixel >> 8) & 0xFF) +
                    static_cast<int>(pixel & 0xFF);
    return sum >= 2;
}

// The leftmost pixel is the top bit of its byte: x = 10 lies in byte 1 under mask 0x20. Neither
// this nor SetBit checks its range, so callers must keep x and y inside the buffer.
bool BitAt(const BYTE* bits, int stride, int x, int y)
{
    return (bits[static_cast<size_t>(y) * stride + (x >> 3)] & (0x80u >> (x & 7))) != 0;
}

void SetBit(BYTE* bits, int stride, int x, int y)
{
    bits[static_cast<size_t>(y) * stride + (x >> 3)] |= static_cast<BYTE>(0x80u >> (x & 7));
}

// Scales 0..1 to 0..255 by cutting off the fraction, not rounding: 0.5 gives 127.5 and so 127.
// Values outside the range are clamped before the cast.
BYTE ToByte(float v)
{
    const double b = std::trunc(static_cast<double>(v) * 255.0);
    return static_cast<BYTE>(b < 0 ? 0 : (b > 255 ? 255 : b));
}

// Rounds up to a power of two: 100 gives 128, 64 stays 64, and zero or less gives 0. Stopping at 1
// << 30 keeps the shift from overflowing an int.
int PowerOfTwoAtLeast(int n)
{
    if (n <= 0)
        return 0;
    int p = 1;
    while (p < n && p < (1 << 30))
        p <<= 1;
    return p;
}

// Compares only what changes the drawn border. Alpha is left out because the pen is made from red,
// green and blue, and bShown because DrawText compares that flag separately.
bool SameBorder(const XTextBorderSetting& a, const XTextBorderSetting& b)
{
    return a.nPenStyle == b.nPenStyle && a.nPenWidth == b.nPenWidth && a.color.r == b.color.r &&
           a.color.g == b.color.g && a.color.b == b.color.b;
}

}  // namespace

// ---------------------------------------------------------------------------
// XTextPrinter

XTextPrinter::XTextPrinter(void* pOwner, const XString& strFace, int nHeight, int nWeight, bool bItalic,
                           bool bUnderline, bool bStrikeOut)
    : m_pOwner(pOwner), m_strCached(" ")
{
    m_hFont = MakeFont(strFace, nHeight, nWeight, bItalic, bUnderline, bStrikeOut);
    // The key stays empty when the font could not be made. RasterKey then returns an empty key,
    // and texts drawn with whatever font the device context holds never enter the shared cache.
    if (m_hFont != nullptr)
        m_strFontKey = FontKey(strFace, nHeight, nWeight, bItalic, bUnderline, bStrikeOut);
    m_hDC = P::CreateCompatibleDC(nullptr);
    if (m_hDC != nullptr && m_hFont != nullptr)
        P::SelectObject(m_hDC, m_hFont);
}

XTextPrinter::~XTextPrinter()
{
    // The order matters, since GDI objects should not be deleted while selected into a device
    // context. The surface is deselected and freed while the context still exists, and the fonts
    // go after the context that may hold one of them.
    ReleaseSurface();
    if (m_hDC != nullptr)
        P::DeleteDC(m_hDC);
    if (m_hTempFont != nullptr)
        P::DeleteObject(m_hTempFont);
    if (m_hFont != nullptr)
        P::DeleteObject(m_hFont);
}

bool XTextPrinter::Release(XTextPrinter* pPrinter)
{
    delete pPrinter;
    return true;
}

// Drops the surface, both bit buffers and the raster, leaving the printer as if nothing had been
// rasterised. m_extent and m_nStride are kept: RasterizeNew and TakeRaster set the extent before
// PrepareSurface, which may call this.
void XTextPrinter::ReleaseSurface()
{
    if (m_hSurface != nullptr) {
        // The bitmap that was in the context before must go back in, so that the surface is no
        // longer selected when it is deleted.
        if (m_hDC != nullptr && m_hPrevBitmap != nullptr)
            P::SelectObject(m_hDC, m_hPrevBitmap);
        P::DeleteObject(m_hSurface);
    }
    m_hSurface = nullptr;
    m_hPrevBitmap = nullptr;
    m_pSurfacePixels = nullptr;
    m_pRaster.reset();
    m_bBitsPending = false;
    std::free(m_pTextBits);
    std::free(m_pOutlineBits);
    m_pTextBits = m_pOutlineBits = nullptr;
    m_nSurfaceWidth = m_nSurfaceHeight = m_nSurfaceStride = 0;
    m_bHasBitmaps = false;
}

bool XTextPrinter::PrepareSurface(int cx, int cy)
{
    // Room for the text, its border and the bits read past it up to a whole
    // 32-bit word (8 x the row stride): cx + 160 pixels of 32 bits. The 1-bit
    // rows' width (8 cx + 160 bits) is no measure of 32-bit pixels; taken as
    // one it made every printer hold and clear 64 cx cy bytes.
    const int64_t w = static_cast<int64_t>(cx) + 160, h = 2 * static_cast<int64_t>(cy) + 40;
    // The area limit is 2^28 pixels, which at 4 bytes each is 1 GiB for the surface. The sizes are
    // 64-bit, so the sums and the product can't overflow before they are tested.
    if (w > 1 << 20 || h > 1 << 20 || w * h > (int64_t(1) << 28))
        return false;
    // The surface only grows: a shorter text reuses the larger one. Its old contents stay, so
    // RasterizeNew clears it before drawing and FillBits overwrites the bit buffers in full.
    if (m_hSurface != nullptr && m_pOutlineBits != nullptr && m_nSurfaceWidth >= w && m_nSurfaceHeight >= h)
        return true;
    ReleaseSurface();
    if (m_hDC == nullptr)
        return false;
    P::BITMAPINFO bmi{};
    bmi.bmiHeader.biSize = sizeof(P::BITMAPINFOHEADER);
    bmi.bmiHeader.biWidth = static_cast<int32_t>(w);
    bmi.bmiHeader.biHeight = static_cast<int32_t>(h);  // bottom-up
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 32;
    bmi.bmiHeader.biCompression = P::BI_RGB;
    void* pBits = nullptr;
    P::HBITMAP hbm = P::CreateDIBSection(m_hDC, &bmi, P::DIB_RGB_COLORS, &pBits, nullptr, 0);
    if (hbm == nullptr || pBits == nullptr)
        return false;
    const int stride = StrideOf(static_cast<int>(w));
    const size_t bytes = static_cast<size_t>(stride) * static_cast<size_t>(h);
    // The buffers are sized for the whole surface at its own stride. Packed texts use a smaller
    // stride and fewer rows, at most cx + 4 by cy + 4 pixels before padding, so they fit.
    m_pTextBits = static_cast<BYTE*>(std::calloc(bytes, 1));
    m_pOutlineBits = static_cast<BYTE*>(std::calloc(bytes, 1));
    if (m_pTextBits == nullptr || m_pOutlineBits == nullptr) {
        std::free(m_pTextBits);
        std::free(m_pOutlineBits);
        m_pTextBits = m_pOutlineBits = nullptr;
        P::DeleteObject(hbm);
        return false;
    }
    // The members are set only once the bitmap and both buffers exist. A failure above leaves the
    // state of ReleaseSurface, with no surface that is only half set up.
    m_hSurface = hbm;
    m_hPrevBitmap = P::SelectObject(m_hDC, hbm);
    m_pSurfacePixels = static_cast<uint32_t*>(pBits);
    m_nSurfaceWidth = static_cast<int>(w);
    m_nSurfaceHeight = static_cast<int>(h);
    m_nSurfaceStride = stride;
    // White on black is what IsInk relies on: untouched pixels sum to 0 and glyph pixels to more.
    // A new surface is selected into the same context, so these settings are made along with it.
    P::SetBkColor(m_hDC, P::RGB(0, 0, 0));
    P::SetTextColor(m_hDC, P::RGB(255, 255, 255));
    P::SetBkMode(m_hDC, P::OPAQUE);
    return true;
}

std::string XTextPrinter::RasterKey(const XString& strText, bool bOutline, const XTextBorderSetting* pBorder) const
{
    // While a temporary font is active its key is used, so its texts are cached apart from those
    // of the printer's own font.
    const std::string& font = m_bFontOverride ? m_strTempFontKey : m_strFontKey;
    if (font.empty())
        return {};
    // The font, then fixed-size fields, then the text's bytes: the text's
    // length is implied, so no text can pass for another.
    std::string key;
    key.reserve(font.size() + 32 + static_cast<size_t>(strText.GetLength()));
    key = font;
    // The face name was appended as a C string and holds no zero byte, so this one marks the end
    // of the font part without doubt.
    key += '\0';
    key += bOutline ? 'o' : '-';
    // The text and halo colours are not in the key, because the bitmaps hold only ink and colour
    // is applied when drawing. The border's colour is, since it decides through IsInk whether the
    // border leaves ink: a black pen leaves none.
    if (pBorder != nullptr) {
        const XColor& c = pBorder->color;
        key += 'b';
        key += std::to_string(pBorder->nPenStyle) + ',' + std::to_string(pBorder->nPenWidth) + ',';
        key += static_cast<char>(ToByte(c.r));
        key += static_cast<char>(ToByte(c.g));
        key += static_cast<char>(ToByte(c.b));
    } else {
        key += '-';
    }
    key += '\0';
    // The full length goes in, including bytes after an embedded zero, because TextOutA is given
    // that same length.
    if (strText.c_str() != nullptr)
        key.append(strText.c_str(), static_cast<size_t>(strText.GetLength()));
    return key;
}

bool XTextPrinter::Rasterize(const XString& strText, bool bOutline, const XTextBorderSetting* pBorder)
{
    ++m_nRasterized;
    // Cleared first, so that any failure below leaves no bitmaps marked as valid and the next
    // DrawText tries again.
    m_bHasBitmaps = false;
    m_pRaster.reset();
    const std::string key = RasterKey(strText, bOutline, pBorder);
    if (!key.empty()) {
        if (auto pHit = XTextRasterCache::Shared().Find(key)) {
            if (!TakeRaster(*pHit, bOutline, pBorder))
                return false;
            // Set only after TakeRaster, whose PrepareSurface may call ReleaseSurface and so reset
            // m_pRaster. Until then pHit keeps the raster alive.
            m_pRaster = std::move(pHit);
            return true;
        }
    }
    if (!RasterizeNew(strText, bOutline, pBorder))
        return false;
    auto pRaster = std::make_shared<tagTextRaster>();
    const bool bBordered = pBorder != nullptr;
    pRaster->extent = m_extent;
    pRaster->nStride = m_nStride;
    // Must agree with the row count RasterizeNew packs, since TakeRaster later checks the stored
    // size against stride times rows.
    pRaster->nRows = bBordered ? m_extent.cy + 4 : m_extent.cy;
    const size_t bytes = static_cast<size_t>(pRaster->nStride) * static_cast<size_t>(pRaster->nRows);
    pRaster->text.assign(m_pTextBits, m_pTextBits + bytes);
    if (bOutline)
        pRaster->outline.assign(m_pOutlineBits, m_pOutlineBits + bytes);
    pRaster->MeasureInk();
    // Kept even when the key is empty, so that a text which can't be cached can still be offered
    // to the atlas.
    m_pRaster = pRaster;
    if (!key.empty())
        XTextRasterCache::Shared().Insert(key, std::move(pRaster));
    return true;
}

bool XTextPrinter::TakeRaster(const tagTextRaster& raster, bool bOutline, const XTextBorderSetting* pBorder)
{
    // The state a rasterising leaves, bitmaps cleared past the text as the
    // drawing clears them, so every read-back is what it was.
    m_extent = raster.extent;
    if (!PrepareSurface(raster.extent.cx, raster.extent.cy))
        return false;
    const size_t bytes = static_cast<size_t>(m_nSurfaceStride) * static_cast<size_t>(m_nSurfaceHeight);
    const size_t used = static_cast<size_t>(raster.nStride) * static_cast<size_t>(raster.nRows);
    // A raster that would not fit the buffers, or whose size disagrees with its stride and rows,
    // is refused here. FillBits copies without checking again and depends on this.
    if (used > bytes || raster.text.size() != used || (bOutline && raster.outline.size() != used))
        return false;
    // The copy into the surface's bitmaps waits until something reads them:
    // the atlas draws from the raster itself.
    m_bBitsPending = true;
    m_nStride = raster.nStride;
    m_bHasBitmaps = true;
    m_bRasterOutline = bOutline;
    m_bRasterBordered = pBorder != nullptr;
    if (pBorder != nullptr)
        m_rasterBorder = *pBorder;
    return true;
}

void XTextPrinter::FillBits() const
{
    // The flag is mutable and is cleared before the copy, so each raster taken from the cache is
    // copied at most once, however many readers call this const method.
    if (!m_bBitsPending)
        return;
    m_bBitsPending = false;
    // m_pRaster may be gone while the flag is still set, because RestoreFont resets the raster and
    // leaves the flag alone.
    if (m_pRaster == nullptr || m_pTextBits == nullptr || m_pOutlineBits == nullptr)
        return;
    const tagTextRaster& raster = *m_pRaster;
    const size_t bytes = static_cast<size_t>(m_nSurfaceStride) * static_cast<size_t>(m_nSurfaceHeight);
    const size_t used = raster.text.size();
    std::memcpy(m_pTextBits, raster.text.data(), used);
    // The tail is zeroed because the buffers may still hold a longer text from before.
    std::memset(m_pTextBits + used, 0, bytes - used);
    if (raster.outline.size() == used) {
        std::memcpy(m_pOutlineBits, raster.outline.data(), used);
        std::memset(m_pOutlineBits + used, 0, bytes - used);
    } else {
        std::memset(m_pOutlineBits, 0, bytes);
    }
}

bool XTextPrinter::RasterizeNew(const XString& strText, bool bOutline, const XTextBorderSetting* pBorder)
{
    // The bits are drawn straight into the buffers here, so a copy still waiting from an earlier
    // cache hit must not overwrite them later.
    m_bBitsPending = false;
    const char* text = strText.c_str() != nullptr ? strText.c_str() : "";
    const int nUpToNul = static_cast<int>(std::strlen(text));
    P::SIZE ext{0, 0};
    if (m_hDC == nullptr || !P::GetTextExtentPoint32A(m_hDC, text, nUpToNul, &ext))
        return false;
    m_extent = ext;
    const int cx = ext.cx, cy = ext.cy;
    if (!PrepareSurface(cx, cy))
        return false;
    const bool bBordered = pBorder != nullptr;
    const int W = m_nSurfaceWidth, H = m_nSurfaceHeight;
    std::memset(m_pSurfacePixels, 0, static_cast<size_t>(W) * static_cast<size_t>(H) * 4);
    const size_t bytes = static_cast<size_t>(m_nSurfaceStride) * static_cast<size_t>(H);
    std::memset(m_pTextBits, 0, bytes);
    std::memset(m_pOutlineBits, 0, bytes);

    // With a border the text starts at column 2, which leaves two columns free on each side within
    // the width of cx + 4.
    P::TextOutA(m_hDC, bBordered ? 2 : 0, 0, text, strText.GetLength());
    if (bBordered) {
        const XColor& c = pBorder->color;
        P::HPEN hPen = P::CreatePen(pBorder->nPenStyle, pBorder->nPenWidth, P::RGB(ToByte(c.r), ToByte(c.g), ToByte(c.b)));
        if (hPen != nullptr) {
            P::HGDIOBJ oldPen = P::SelectObject(m_hDC, hPen);
            // The hollow brush keeps Rectangle from filling its inside and wiping out the text
            // drawn just before.
            P::HGDIOBJ oldBrush = P::SelectObject(m_hDC, P::GetStockObject(P::HOLLOW_BRUSH));
            // Rectangle leaves out its right and bottom coordinates, so a one-pixel pen covers
            // columns 0 to cx + 3 and device rows 0 to cy, the last one just below the text.
            P::Rectangle(m_hDC, 0, 0, cx + 4, cy + 1);
            // The old pen and brush go back in before the pen is deleted, so it is not destroyed
            // while still selected.
            P::SelectObject(m_hDC, oldPen);
            P::SelectObject(m_hDC, oldBrush);
            P::DeleteObject(hPen);
        }
    }

    // Compact to the start of the memory, bottom row first. The surface is
    // bottom-up: stored row m is device row H - 1 - m.
    const int w = bBordered ? cx + 4 : cx;
    const int s = StrideOf(w);
    const int rows = bBordered ? cy + 4 : cy;
    // With H = 72 and cy = 16, a plain text starts at stored row 56, its lowest device row 15. A
    // bordered one starts at 54: packed row 0 is device row 17, row 1 the border's lower edge and
    // row 17 device row 0. Rows 18 and 19 would be stored rows 72 and 73, which the range check
    // skips, so they stay empty.
    const int first = bBordered ? H - cy - 2 : H - cy;
    for (int r = 0; r < rows; ++r) {
        const int m = first + r;
        if (m < 0 || m >= H)
            continue;
        const uint32_t* src = m_pSurfacePixels + static_cast<size_t>(m) * static_cast<size_t>(W);
        BYTE* dst = m_pTextBits + static_cast<size_t>(r) * s;
        // Reads on to the end of the padded row, not just to w, so glyph pixels that overhang the
        // measured width are kept. For w = 33 that is 64 columns, which the 160 spare pixels of
        // the surface cover.
        for (int x = 0; x < 8 * s && x < W; ++x)
            if (IsInk(src[x]))
                dst[x >> 3] |= static_cast<BYTE>(0x80u >> (x & 7));
    }
    m_nStride = s;

    if (bOutline) {
        // The halo stamps a 3 x 3 block around each ink pixel. The loops stay inside the edges so
        // that no stamp leaves the bitmap: without a border, ink in columns 1 to cx - 2 marks
        // columns 0 to cx - 1. Ink on the outermost rows and columns is not stamped, and a text
        // under 3 pixels wide or high gets no halo.
        const int r0 = bBordered ? 4 : 1, r1 = bBordered ? cy : cy - 2;
        const int c0 = bBordered ? 2 : 1, c1 = bBordered ? cx + 2 : cx - 2;
        for (int y = r0; y <= r1; ++y)
            for (int x = c0; x <= c1; ++x)
                if (BitAt(m_pTextBits, s, x, y))
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx)
                            SetBit(m_pOutlineBits, s, x + dx, y + dy);
    }
    m_bHasBitmaps = true;
    m_bRasterOutline = bOutline;
    m_bRasterBordered = bBordered;
    // Copied by value, since later calls compare against it and the caller's setting may have
    // changed by then.
    if (bBordered)
        m_rasterBorder = *pBorder;
    return true;
}

// The point of the bitmap that lands on the anchor, measured from the lower-left corner. With cx =
// 100, a border, a fraction of 0.5 and an offset of 3, fx is 104 * 0.5 - 3 = 49, so a positive
// offset moves the text right or up.
void XTextPrinter::Origin(bool bBorderSize, float& fx, float& fy) const
{
    const double W = bBorderSize ? m_extent.cx + 4.0 : m_extent.cx;
    const double H = bBorderSize ? m_extent.cy + 4.0 : m_extent.cy;
    fx = static_cast<float>(W * m_dAlignX - m_dOffsetX);
    fy = static_cast<float>(H * m_dAlignY - m_dOffsetY);
}

bool XTextPrinter::DrawText(const XString& strTextIn, bool bOutline, const XTextBorderSetting* pBorder, double x,
                            double y, double z, double dOffsetX, double dOffsetY, double dAlignX, double dAlignY,
                            const XColor& clrText, const XColor& clrOutline)
{
    // Text bytes are read in the drawing layer's code page; the process
    // locale is left alone.
    const XString strText = strTextIn.GetLength() == 0 ? XString(" ") : strTextIn;
    // A border setting that is not shown counts as no border at all, here and in the cache key.
    const bool bBordered = pBorder != nullptr && pBorder->bShown;
    // Colours, position, offsets and alignment are absent from this test because they don't alter
    // the bitmaps. A temporary font forces the rasterising each time, though an unchanged text may
    // then come from the cache.
    const bool bChanged = !m_bHasBitmaps || m_bFontOverride || strText != m_strCached ||
                          bOutline != m_bRasterOutline || bBordered != m_bRasterBordered ||
                          (bBordered && !SameBorder(*pBorder, m_rasterBorder));
    // The result is not needed here: on failure m_bHasBitmaps stays false and both drawing routes
    // below are skipped.
    if (bChanged)
        Rasterize(strText, bOutline, bBordered ? pBorder : nullptr);

    // Stored before drawing because Origin reads these members, and so do the bitmap getters
    // later.
    m_dOffsetX = dOffsetX;
    m_dOffsetY = dOffsetY;
    m_dAlignX = dAlignX;
    m_dAlignY = dAlignY;
    m_bBordered = bBordered;
    if (m_bHasBitmaps && m_pRaster != nullptr) {
        // The same pixels from the shared atlas, queued with other labels.
        tagTextQuadRequest q;
        q.pRaster = m_pRaster;
        Origin(bBordered, q.fOriginX, q.fOriginY);
        Origin(false, q.fHaloX, q.fHaloY);
        q.nTextRows = bBordered ? m_extent.cy + 4 : m_extent.cy;
        q.nHaloRows = bOutline ? m_extent.cy : 0;
        const float text[4] = {clrText.r, clrText.g, clrText.b, clrText.a};
        const float halo[4] = {clrOutline.r, clrOutline.g, clrOutline.b, clrOutline.a};
        std::memcpy(q.text, text, sizeof text);
        std::memcpy(q.halo, halo, sizeof halo);
        if (XTextAtlas::DrawLabel(q, x, y, z)) {
            m_strCached = strText;
            return true;
        }
    }

    // From here on the bit buffers themselves are read, so a raster still waiting from the cache
    // has to be copied now.
    FillBits();
    const GLboolean bDepth = glIsEnabled(GL_DEPTH_TEST);
    const GLboolean bLighting = glIsEnabled(GL_LIGHTING);
    const GLboolean bTexture = glIsEnabled(GL_TEXTURE_2D);
    GLint nUnpack = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &nUnpack);
    glPushMatrix();
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    // Matches the 32-bit row padding of StrideOf. With another alignment, such as 8, glBitmap
    // would step 8 bytes through rows that may be 4 bytes long and shear the text.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);

    if (m_bHasBitmaps) {
        const GLsizei width = 8 * m_nStride;
        const GLsizei height = bBordered ? m_extent.cy + 4 : m_extent.cy;
        float ox = 0, oy = 0, hx = 0, hy = 0;
        Origin(bBordered, ox, oy);
        Origin(false, hx, hy);
        auto halo = [&] {
            // The colour has to come before glRasterPos3d, which latches the current colour;
            // glBitmap draws with the latched one.
            glColor4f(clrOutline.r, clrOutline.g, clrOutline.b, clrOutline.a);
            glRasterPos3d(x, y, z);
            glBitmap(width, m_extent.cy, hx, hy, 0, 0, m_pOutlineBits);
        };
        auto ink = [&] {
            glColor4f(clrText.r, clrText.g, clrText.b, clrText.a);
            glRasterPos3d(x, y, z);
            glBitmap(width, height, ox, oy, 0, 0, m_pTextBits);
        };
        if (bDepth) {
            // The halo fills only where the text left no fragment.
            ink();
            if (bOutline)
                halo();
        } else {
            // The halo bitmap also covers the ink pixels. Without a depth test the later drawing
            // wins, so the ink must come second or the halo would hide it.
            if (bOutline)
                halo();
            ink();
        }
    }

    if (bLighting)
        glEnable(GL_LIGHTING);
    if (bTexture)
        glEnable(GL_TEXTURE_2D);
    glPopMatrix();
    glColor3f(1.0f, 1.0f, 1.0f);
    glPixelStorei(GL_UNPACK_ALIGNMENT, nUnpack);
    m_strCached = strText;
    return true;
}

bool XTextPrinter::DrawText(const XString& strText, bool bOutline, const XTextBorderSetting* pBorder,
                            const XVertex3<double>& anchor, const XVertex2<double>& offset,
                            const XVertex2<double>& align, const XColor& clrText, const XColor& clrOutline)
{
    return DrawText(strText, bOutline, pBorder, anchor.x, anchor.y, anchor.z, offset.x, offset.y, align.x, align.y,
                    clrText, clrOutline);
}

bool XTextPrinter::DrawTextAligned(const XString& strText, bool bOutline, const XTextBorderSetting* pBorder,
                                   int nAlign, double x, double y, double z, const XColor& clrText,
                                   const XColor& clrOutline)
{
    static constexpr double kFractions[3] = {0.5, 0.0, 1.0};
    // Checked first because nAlign indexes the table directly.
    if (nAlign < 0 || nAlign > 2)
        return false;
    return DrawText(strText, bOutline, pBorder, x, y, z, 0.0, 0.0, kFractions[nAlign], 0.0, clrText, clrOutline);
}

BYTE* XTextPrinter::GetTextBitmap(int& nWidth, int& nHeight, float& fOriginX, float& fOriginY, float& fMoveX,
                                  float& fMoveY) const
{
    FillBits();
    // The stride and extent outlive the bitmaps, for example after RestoreFont. The size can then
    // be non-zero with nothing to copy, and the block is filled with zeros.
    nWidth = 8 * m_nStride;
    nHeight = m_bBordered ? m_extent.cy + 4 : m_extent.cy;
    Origin(m_bBordered, fOriginX, fOriginY);
    fMoveX = fMoveY = 0;
    const size_t bytes = static_cast<size_t>(m_nStride) * static_cast<size_t>(nHeight > 0 ? nHeight : 0);
    // At least one byte is requested, since malloc(0) may return null, and null here is to mean
    // only that memory ran out.
    BYTE* p = static_cast<BYTE*>(std::malloc(bytes > 0 ? bytes : 1));
    if (p != nullptr && bytes > 0) {
        if (m_pTextBits != nullptr && m_bHasBitmaps)
            std::memcpy(p, m_pTextBits, bytes);
        else
            std::memset(p, 0, bytes);
    }
    return p;
}

BYTE* XTextPrinter::GetOutlineBitmap(int& nWidth, int& nHeight, float& fOriginX, float& fOriginY, float& fMoveX,
                                     float& fMoveY) const
{
    FillBits();
    nWidth = 8 * m_nStride;
    nHeight = m_extent.cy;
    Origin(false, fOriginX, fOriginY);
    fMoveX = fMoveY = 0;
    const size_t bytes = static_cast<size_t>(m_nStride) * static_cast<size_t>(nHeight > 0 ? nHeight : 0);
    BYTE* p = static_cast<BYTE*>(std::malloc(bytes > 0 ? bytes : 1));
    if (p != nullptr && bytes > 0) {
        if (m_pOutlineBits != nullptr && m_bHasBitmaps)
            std::memcpy(p, m_pOutlineBits, bytes);
        else
            std::memset(p, 0, bytes);
    }
    return p;
}

// Leaves the current font in place when the new one can't be made. The printer takes ownership of
// the new font and frees it on the next SetFont, in RestoreFont or in the destructor.
void XTextPrinter::SetFont(const XString& strFace, int nHeight, int nWeight, bool bItalic, bool bUnderline,
                           bool bStrikeOut)
{
    P::HFONT hNew = MakeFont(strFace, nHeight, nWeight, bItalic, bUnderline, bStrikeOut);
    if (hNew == nullptr || m_hDC == nullptr) {
        if (hNew != nullptr)
            P::DeleteObject(hNew);
        return;
    }
    // Selected before the old temporary font is deleted, so that font is already out of the
    // context by then.
    P::HGDIOBJ replaced = P::SelectObject(m_hDC, hNew);
    m_strTempFontKey = FontKey(strFace, nHeight, nWeight, bItalic, bUnderline, bStrikeOut);
    if (m_hTempFont != nullptr) {
        // A second temporary font replaces the first; the printer's font stays.
        P::DeleteObject(m_hTempFont);
    } else if (replaced != nullptr) {
        // On the first override the font that came out of the context is kept, as the one
        // RestoreFont selects again.
        m_hFont = static_cast<P::HFONT>(replaced);
    }
    m_hTempFont = hNew;
    m_bFontOverride = true;
}

void XTextPrinter::RestoreFont()
{
    if (m_hTempFont == nullptr)
        return;
    if (m_hDC != nullptr && m_hFont != nullptr)
        P::SelectObject(m_hDC, m_hFont);
    P::DeleteObject(m_hTempFont);
    m_hTempFont = nullptr;
    m_bFontOverride = false;
    // Without this, a DrawText of the same text would find nothing changed, as the override flag
    // is now off, and would reuse these bitmaps.
    m_bHasBitmaps = false;  // the bitmaps show the temporary font
    m_pRaster.reset();
}

XElementText* XTextPrinter::CreateTextElement(const XString& strText, const XVertex3<double>& anchor,
                                              double dOffsetX, double dOffsetY, double dAlignX, double dAlignY,
                                              double dAngle, const XColor& clrText, bool bOutline,
                                              const XColor& clrOutline, const XTextBorderSetting* pBorder)
{
    const bool bBordered = pBorder != nullptr && pBorder->bShown;
    int cx = 0, cy = 0;
    if (strText.GetLength() > 0) {
        if (Rasterize(strText, bOutline, bBordered ? pBorder : nullptr)) {
            // The loop below reads the bit buffers directly, and after a cache hit they are not
            // yet filled.
            FillBits();
            m_strCached = strText;
            cx = m_extent.cx;
            cy = m_extent.cy;
        }
    }
    // An empty text (or one that could not be drawn) gets a 1 x 1 texture.
    const int W = cx > 0 ? PowerOfTwoAtLeast(cx) : 1;
    const int H = cy > 0 ? PowerOfTwoAtLeast(cy) : 1;
    tagXTexture* pTexture = XgrCreateTexture(W, H, kTextureRGBA, nullptr, 0, false, kTextureFilterLinear,
                                             kTextureWrapClampToEdge);
    if (pTexture == nullptr)
        return nullptr;
    const BYTE ink[4] = {ToByte(clrText.r), ToByte(clrText.g), ToByte(clrText.b), ToByte(clrText.a)};
    const BYTE halo[4] = {ToByte(clrOutline.r), ToByte(clrOutline.g), ToByte(clrOutline.b), ToByte(clrOutline.a)};
    for (int r = 0; r < cy; ++r) {
        // Texture row r holds bitmap row cy - 1 - r: the top text row first,
        // as the quad draws texture row 0 at its upper edge.
        const int br = cy - 1 - r;
        BYTE* row = pTexture->m_pPixels + static_cast<size_t>(r) * static_cast<size_t>(W) * 4;
        for (int c = 0; c < cx; ++c) {
            const BYTE* colour = nullptr;
            // Ink is tested first because the halo bits include the ink pixels.
            if (BitAt(m_pTextBits, m_nStride, c, br))
                colour = ink;
            else if (bOutline && BitAt(m_pOutlineBits, m_nStride, c, br))
                colour = halo;
            if (colour != nullptr)
                std::memcpy(row + static_cast<size_t>(c) * 4, colour, 4);
        }
    }
    XElementText* pElement =
        new (std::nothrow) XElementText(anchor, dOffsetX, dOffsetY, dAlignX, dAlignY, dAngle, pTexture, cx, cy);
    // When the allocation fails the constructor never runs, so nobody has taken the texture and it
    // is freed here. Otherwise the element is responsible for it.
    if (pElement == nullptr)
        XgrFreeTexture(pTexture);
    return pElement;
}

// ---------------------------------------------------------------------------
// XElementText

XElementText::XElementText(const XVertex3<double>& anchor, double dOffsetX, double dOffsetY, double dAlignX,
                           double dAlignY, double dAngle, tagXTexture* pTexture, int nWidth, int nHeight)
    : m_anchor(anchor), m_dOffsetX(dOffsetX), m_dOffsetY(dOffsetY), m_dAlignX(dAlignX), m_dAlignY(dAlignY),
      m_dAngle(dAngle), m_nWidth(nWidth), m_nHeight(nHeight)
{
    m_pElement = new (std::nothrow) XRenderElement;
    // The constructor has already taken over the texture, so it frees it even when no render
    // element could be made. m_pElement then stays null and Render returns false.
    if (m_pElement == nullptr) {
        XgrFreeTexture(pTexture);
        return;
    }
    m_pElement->Reset(XPRI_TRIANGLE_STRIP, XFVF_POSITION | XFVF_COLOR | XFVF_TEXCOORD);
    // The texture's size is read before it may be freed below.
    const float W = pTexture != nullptr ? static_cast<float>(pTexture->m_nWidth) : 1.0f;
    const float H = pTexture != nullptr ? static_cast<float>(pTexture->m_nHeight) : 1.0f;
    // A texture the render element does not accept has no other owner, so it is freed at once.
    if (!m_pElement->SetTexture(pTexture))
        XgrFreeTexture(pTexture);
    m_pElement->SetColor(1.0f, 1.0f, 1.0f, 1.0f);
    // The share of the texture the text covers: 100 pixels of 128 give u = 0.78125, which keeps
    // the unused remainder off the quad.
    const float u = static_cast<float>(nWidth) / W, v = static_cast<float>(nHeight) / H;
    const float w = static_cast<float>(nWidth), h = static_cast<float>(nHeight);
    // Each texture coordinate is set before the vertex it belongs to. The corners run upper left,
    // upper right, lower left, lower right, the order in which a triangle strip fills the
    // rectangle.
    m_pElement->SetTexCoord(0.0f, 0.0f);
    m_pElement->AddVertex(0.0f, 0.0f, 0.0f);
    m_pElement->SetTexCoord(u, 0.0f);
    m_pElement->AddVertex(w, 0.0f, 0.0f);
    m_pElement->SetTexCoord(0.0f, v);
    m_pElement->AddVertex(0.0f, h, 0.0f);
    m_pElement->SetTexCoord(u, v);
    m_pElement->AddVertex(w, h, 0.0f);
}

XElementText::~XElementText()
{
    // Releasing GL resources needs a current context, so without one that step is skipped and only
    // the element itself is deleted.
    if (m_pElement != nullptr && Platform::GetCurrentGLContext() != nullptr)
        m_pElement->ReleaseResources();
    delete m_pElement;
}

bool XElementText::Render()
{
    if (m_pElement == nullptr)
        return false;
    GLint vp[4] = {0, 0, 0, 0};
    GLdouble mv[16], pr[16];
    glGetIntegerv(GL_VIEWPORT, vp);
    glGetDoublev(GL_MODELVIEW_MATRIX, mv);
    glGetDoublev(GL_PROJECTION_MATRIX, pr);
    GLdouble wx = 0, wy = 0, wz = 0;
    gluProject(m_anchor.x, m_anchor.y, m_anchor.z, mv, pr, vp, &wx, &wy, &wz);
    // gluProject counts y upwards while the projection set below counts downwards, so y is
    // flipped. In a viewport of height 600 starting at 0, wy = 450.7 becomes 150. Only y is cut to
    // whole pixels.
    const double sx = wx, sy = vp[3] - std::trunc(wy);

    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // One unit is one pixel, and passing the larger y as the bottom makes y grow downwards.
    glOrtho(vp[0], vp[0] + vp[2], vp[1] + vp[3], vp[1], -1.0, 1000.0);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glPushMatrix();
    // The offset is subtracted in y, so a positive one moves the label up the screen.
    glTranslated(sx + m_dOffsetX, sy - m_dOffsetY, 0.0);
    // The factor turns radians into degrees. As y points down, a positive angle turns clockwise.
    glRotated(m_dAngle * 57.29577951308232, 0.0, 0.0, 1.0);
    // Applied to the vertices before the rotation, so the label turns about its anchor point. For
    // a 100 x 16 label with fractions 0.5 and 0 the shift is (-50, -16): centred, with its lower
    // edge on the anchor. A vertical fraction of 1 puts the upper edge there instead.
    glTranslated(-(m_nWidth * m_dAlignX), m_dAlignY * m_nHeight - m_nHeight, 0.0);
    m_pElement->Render();
    glPopMatrix();
    // Both matrices are restored, but blending is left off, 2-D texturing on and the matrix mode
    // at modelview, whatever they were before. Code that draws next must set them if it needs
    // otherwise.
    glDisable(GL_BLEND);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    return true;
}

}  // namespace Veltrane::QOV::GR
