#pragma once
// XTextPrinter: screen-aligned text in an OpenGL scene without GL fonts. The
// text is drawn with the drawing layer's FreeType glyphs (one bit a pixel)
// into the printer's memory device context, packed into a one-bit bitmap and
// put on the screen at a 3-D raster position as glBitmap puts it, optionally
// with a one-pixel halo in a second colour and a rectangular border. The
// rasterising runs only when what the bitmaps show changes (text, outline
// flag, border settings or a temporary font). The bitmaps are drawn as quads
// from the shared label atlas (XTextAtlas.h), queued with the other labels of
// an open XTextBatch; where the atlas cannot serve, with glBitmap.
//
// Bitmap layout: rows of s = ceil(ceil(w / 8) / 4) * 4 bytes, w the text
// width (plus 4 when bordered); the first row is the bottom row; bits run from
// the most significant bit; a set bit is ink.
//
// XElementText: a texture of one text drawn as a screen-space quad. It reads
// upright: the texture is filled top row first, matching the quad, whose
// texture row 0 lies at its upper edge in downward screen coordinates. The
// element owns its render element, which owns the texture.
//
// A printer belongs to the render thread: no lock. Drawing needs a current
// GL context; construction and rasterising do not.

#include "foundation/QOVDefs.h"
#include "foundation/XString.h"
#include "geodesy/XColor.h"
#include "geodesy/XVertex.h"
#include "platform/gdi/PlatformGdi.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Veltrane::QOV::GR {

class XRenderElement;
class XElementText;
struct tagTextRaster;

/// A border drawn around the text; used only when bShown equals 1.
struct XTextBorderSetting {
    bool bShown = false;
    int nPenStyle = 0;  ///< a pen style (PS_SOLID ...)
    XColor color;       ///< red, green and blue used
    int nPenWidth = 1;
};

/// Alignments of DrawTextAligned: horizontal fractions 0.5, 0.0, 1.0.
enum _XTEXTALIGN : int {
    XTEXTALIGN_CENTER = 0,
    XTEXTALIGN_LEFT = 1,
    XTEXTALIGN_RIGHT = 2,
};

class QOV_API XTextPrinter {
public:
    /// A printer for one font; the owner is kept and never used.
    XTextPrinter(void* pOwner, const XString& strFace, int nHeight, int nWeight, bool bItalic, bool bUnderline,
                 bool bStrikeOut);
    virtual ~XTextPrinter();
    XTextPrinter(const XTextPrinter&) = delete;
    XTextPrinter& operator=(const XTextPrinter&) = delete;

    /// Draws the text with its bitmap's lower-left corner at the raster
    /// position (x, y, z) minus the origin (W * fx - dx, H * fy - dy), W, H
    /// the text size (plus 4 each when bordered). The halo pass (outline) comes
    /// before the text with the depth test off, after it with the test on.
    /// Lighting and 2-D texturing are off while drawing and restored; the
    /// colour is left white. True.
    bool DrawText(const XString& strText, bool bOutline, const XTextBorderSetting* pBorder, double x, double y,
                  double z, double dOffsetX, double dOffsetY, double dAlignX, double dAlignY, const XColor& clrText,
                  const XColor& clrOutline);
    /// The same with the anchor, pixel offset and alignment fractions as vertices.
    bool DrawText(const XString& strText, bool bOutline, const XTextBorderSetting* pBorder,
                  const XVertex3<double>& anchor, const XVertex2<double>& offset, const XVertex2<double>& align,
                  const XColor& clrText, const XColor& clrOutline);
    /// Offsets 0, vertical fraction 0; false (nothing drawn) for an alignment
    /// other than 0, 1, 2.
    bool DrawTextAligned(const XString& strText, bool bOutline, const XTextBorderSetting* pBorder, int nAlign,
                         double x, double y, double z, const XColor& clrText, const XColor& clrOutline);

    /// A new label element for the text; null when it cannot be made.
    XElementText* CreateTextElement(const XString& strText, const XVertex3<double>& anchor, double dOffsetX,
                                    double dOffsetY, double dAlignX, double dAlignY, double dAngle,
                                    const XColor& clrText, bool bOutline, const XColor& clrOutline,
                                    const XTextBorderSetting* pBorder);

    /// A copy of the text bitmap (free it with free), its size, the origin of
    /// the last drawing and moves of 0; null when memory runs out.
    BYTE* GetTextBitmap(int& nWidth, int& nHeight, float& fOriginX, float& fOriginY, float& fMoveX,
                        float& fMoveY) const;
    /// The halo bitmap: height cy and the origin from cx and cy, also when bordered.
    BYTE* GetOutlineBitmap(int& nWidth, int& nHeight, float& fOriginX, float& fOriginY, float& fMoveX,
                           float& fMoveY) const;

    /// Selects a temporary font (the text rasterises on every drawing while it is active).
    void SetFont(const XString& strFace, int nHeight, int nWeight, bool bItalic, bool bUnderline, bool bStrikeOut);
    void RestoreFont();

    /// Deletes the printer when not null. True.
    static bool Release(XTextPrinter* pPrinter);

    // Read back by tests and the label code.
    void* GetOwner() const noexcept { return m_pOwner; }
    const XString& GetCachedText() const noexcept { return m_strCached; }
    Platform::SIZE GetExtent() const noexcept { return m_extent; }
    int GetBitmapStride() const noexcept { return m_nStride; }
    bool IsBordered() const noexcept { return m_bBordered; }
    /// How many times the bitmaps were made for a changed text, whether
    /// drawn anew or taken from the shared cache of rasterised texts.
    int GetRasterizeCount() const noexcept { return m_nRasterized; }
    /// The 32-bit surface the texts are drawn on, pixels (0 x 0 before the first).
    void GetSurfaceSize(int& nWidth, int& nHeight) const noexcept
    {
        nWidth = m_nSurfaceWidth;
        nHeight = m_nSurfaceHeight;
    }

private:
    bool PrepareSurface(int cx, int cy);
    void ReleaseSurface();
    /// The bitmaps of the text, from the shared cache of rasterised texts or drawn anew (and filed there).
    bool Rasterize(const XString& strText, bool bOutline, const XTextBorderSetting* pBorder);
    bool RasterizeNew(const XString& strText, bool bOutline, const XTextBorderSetting* pBorder);
    bool TakeRaster(const tagTextRaster& raster, bool bOutline, const XTextBorderSetting* pBorder);
    /// Copies a raster taken from the cache into the surface's bitmaps, once.
    void FillBits() const;
    /// The cache key of the bitmaps; empty when the printer's font could not be made.
    std::string RasterKey(const XString& strText, bool bOutline, const XTextBorderSetting* pBorder) const;
    void Origin(bool bBorderSize, float& fx, float& fy) const;

    void* m_pOwner;
    Platform::HFONT m_hFont = nullptr;
    Platform::HFONT m_hTempFont = nullptr;
    std::string m_strFontKey;      ///< the printer's font as a raster-cache key (empty: not made)
    std::string m_strTempFontKey;  ///< the temporary font's
    Platform::HDC m_hDC = nullptr;
    XString m_strCached;
    Platform::HBITMAP m_hSurface = nullptr;
    Platform::HGDIOBJ m_hPrevBitmap = nullptr;
    uint32_t* m_pSurfacePixels = nullptr;  ///< the 32-bit surface the glyphs are drawn on
    BYTE* m_pTextBits = nullptr;           ///< one bit a pixel, surface-sized
    BYTE* m_pOutlineBits = nullptr;        ///< the halo, same size
    int m_nSurfaceWidth = 0;
    int m_nSurfaceHeight = 0;
    int m_nSurfaceStride = 0;
    bool m_bBordered = false;
    double m_dAlignX = 0, m_dAlignY = 0, m_dOffsetX = 0, m_dOffsetY = 0;
    Platform::SIZE m_extent{0, 0};
    int m_nStride = 0;  ///< bytes a row of the last rasterised bitmaps
    bool m_bFontOverride = false;
    bool m_bHasBitmaps = false;
    /// The bitmaps as the atlas draws them (shared with the raster cache).
    std::shared_ptr<const tagTextRaster> m_pRaster;
    mutable bool m_bBitsPending = false;  ///< m_pRaster not yet copied into the bitmaps
    // What the bitmaps were rasterised with besides the text.
    bool m_bRasterOutline = false;
    bool m_bRasterBordered = false;
    XTextBorderSetting m_rasterBorder;
    int m_nRasterized = 0;
};

/// A screen-space label: a texture of its text drawn with an orthographic
/// projection at the projected anchor, turned by the angle (radians,
/// clockwise on the screen).
class QOV_API XElementText {
public:
    /// Takes the texture (its render element owns it).
    XElementText(const XVertex3<double>& anchor, double dOffsetX, double dOffsetY, double dAlignX, double dAlignY,
                 double dAngle, struct tagXTexture* pTexture, int nWidth, int nHeight);
    virtual ~XElementText();
    XElementText(const XElementText&) = delete;
    XElementText& operator=(const XElementText&) = delete;

    /// Render thread, context current: false without a render element.
    bool Render();

    XRenderElement* GetRenderElement() const noexcept { return m_pElement; }
    int GetWidth() const noexcept { return m_nWidth; }
    int GetHeight() const noexcept { return m_nHeight; }

private:
    XRenderElement* m_pElement = nullptr;
    XVertex3<double> m_anchor;
    double m_dOffsetX, m_dOffsetY, m_dAlignX, m_dAlignY, m_dAngle;
    int m_nWidth, m_nHeight;
};

}  // namespace Veltrane::QOV::GR
