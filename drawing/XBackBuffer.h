#pragma once
// XBackBuffer: the off-screen drawing surface of the library together with a
// view onto the world plane (centre, resolution per axis, rotation) and the
// two affine transforms between device pixels and world points. World y
// grows north, device y grows down; a world point becomes a pixel by the
// world-to-device transform followed by XRoundToInt.

#include "foundation/QOVDefs.h"
#include "foundation/XString.h"
#include "foundation/XStyle.h"
#include "geodesy/XVertex.h"
#include "platform/WinMessages.h"
#include "platform/gdi/PlatformGdi.h"
#include "platform/gdi/PlatformGdiRegion.h"
#include "warp/XWarpCoeff.h"

#include <cstdint>

namespace Veltrane::QOV {

using Platform::BITMAPINFO;
using Platform::BITMAPINFOHEADER;
using Platform::COLORREF;
using Platform::HBITMAP;
using Platform::HDC;
using Platform::HGDIOBJ;
using Platform::RECT;

/// y0 + (y1 - y0)(x - x0)/(x1 - x0) rounded half away from zero; round(y0)
/// when x0 == x1. Extrapolates outside [x0, x1]; saturates to the int range,
/// NaN gives 0.
QOV_API int XInterpolateRound(double x0, double x1, double y0, double y1, double x) noexcept;
/// v rounded half away from zero, saturated to the int range; NaN gives 0.
QOV_API int XRoundToInt(double v) noexcept;
/// v truncated toward zero, saturated to the int range; NaN gives 0.
QOV_API int XTruncToInt(double v) noexcept;

/// Surface modes.
inline constexpr int kBackBufferCompatible = 1;  ///< a compatible bitmap
inline constexpr int kBackBufferDIB = 2;         ///< a DIB section (pixels reachable)

/// Off-screen surface with a geographic view. Owns its context, bitmap and
/// scratch buffer (a borrowed context, modes other than 1 and 2, is never
/// deleted). One thread at a time; different buffers are independent.
class QOV_API XBackBuffer {
public:
    XBackBuffer() noexcept;
    explicit XBackBuffer(int nMode) noexcept;
    virtual ~XBackBuffer();
    XBackBuffer(const XBackBuffer&) = delete;
    XBackBuffer& operator=(const XBackBuffer&) = delete;

    /// Takes the window's context and creates the surface on it (modes 1 and
    /// 2 give the window's context back at once). The window's context is
    /// then the presentation target when none is given.
    virtual bool Attach(HWND hWnd, int nMode);
    /// Sets up the surface for the context (see the mode constants); false on
    /// a failure of the drawing layer (the buffer then has no bitmap).
    virtual bool Create(HDC hdc, int nMode);
    /// New surface size; false for a zero size or a failure.
    virtual bool Resize(HDC hdc, int cx, int cy);

    void ReleaseSurface() noexcept;
    [[nodiscard]] bool ReserveScratch(int nBytes);
    void FreeScratch() noexcept;
    HDC GetDC() const noexcept { return m_hDC; }
    HBITMAP GetBitmap() const noexcept { return m_hBitmap; }

    // View. Each setter ends with AdjustGeoExtent (geographic views) and
    // UpdateTransform. A change that would leave a zero or non-finite
    // resolution or centre leaves the view as it was.
    void SetCenter(double x, double y);
    void SetResolution(double rx, double ry);
    void SetRotation(double degrees);
    void SetScale(double fx, double fy);
    void ZoomIn(double f);
    void ZoomOut(double f);
    void SetExtent(double x0, double y0, double x1, double y1);
    void SetView(double cx, double cy, double w, double h);
    void CenterAtDevicePoint(int px, int py);
    void PanByDevice(int dx, int dy);
    void MoveCenter(double dx, double dy);
    void UpdateTransform() noexcept;
    void AdjustGeoExtent() noexcept;
    void SetGeographic(bool bGeographic) noexcept { m_bGeographic = bGeographic; }
    bool IsGeographic() const noexcept { return m_bGeographic; }

    void WorldToDevice(double& x, double& y) const noexcept;
    void DeviceToWorld(double& x, double& y) const noexcept;
    void WorldToDeviceSize(double& w, double& h) const noexcept;
    void DeviceToWorldSize(double& w, double& h) const noexcept;

    // Presentation onto another context (null: the attached window; nothing
    // without one, or onto the buffer's own context).
    void Present(HDC hTarget, uint32_t rop);
    void PresentZoomIn(HDC hTarget, double f, int cx, int cy, uint32_t rop);
    void PresentZoomIn(HDC hTarget, double f, uint32_t rop);
    void ApplyZoomIn(HDC hTarget, double f, uint32_t rop);
    void PresentZoomOut(HDC hTarget, double f, int cx, int cy, COLORREF background, uint32_t rop);
    void PresentZoomOut(HDC hTarget, double f, COLORREF background, uint32_t rop);
    void ApplyZoomOut(HDC hTarget, double f, COLORREF background, uint32_t rop);
    void PresentPan(HDC hTarget, int dx, int dy, COLORREF background, uint32_t rop);
    void ApplyPan(HDC hTarget, int dx, int dy, COLORREF background, uint32_t rop);

    // Pixels.
    /// Paints the surface white (the background value 0xFFFFFFFF; the top
    /// byte never reaches a pixel, whose fourth byte stays 0).
    void Clear();
    void FillRect(COLORREF colour, const RECT& r);
    /// Mode 2: fills the header {40, width, height, 1, bits} and returns the
    /// pixels; else null, header untouched.
    void* GetBitmapInfo(BITMAPINFOHEADER* pOut) const noexcept;
    int GetDIBRows(void* pBits, uint32_t firstRow, uint32_t rows);
    int SetDIBRows(const void* pBits, uint32_t firstRow, uint32_t rows);
    /// A rectangle of the surface (rows counted from the bottom) as 24- or
    /// 32-bit rows; the header states the capacity on entry and is rewritten.
    bool GetImage24(void* pOut, BITMAPINFOHEADER* pHeader, int x, int y, int cx, int cy);
    bool GetImage32(void* pOut, BITMAPINFOHEADER* pHeader, int x, int y, int cx, int cy);
    /// The surface as a 24-bit top-down BMP file (no colour table).
    bool SaveBitmapFile(const XString& strPath);

    // Drawing state (world units: the width and size are converted by
    // WorldToDeviceSize of (value, 0) first). Every setter makes the new
    // pen, brush or font, selects it and deletes the one it replaces.
    void SetLineStyle(const XLineStyle& style, bool bWorldUnits, double width, COLORREF colour);
    void SetFillStyle(const XFillStyle& style, COLORREF fore, COLORREF back);
    /// Writes the font height (0 becomes 1) and the escapement into `style`.
    void SetTextStyle(XTextStyle& style, bool bWorldUnits, double size, COLORREF colour);
    void SetColor(COLORREF colour);
    void SetFillForeColor(COLORREF colour);
    void SetFillBackColor(COLORREF colour);
    void SetPolyFillMode(int nMode);

    // Primitives in world coordinates, in three point forms: x and y arrays,
    // (x, y) pairs, (x, y, z) triples (z ignored). `pExtent` is xmin, ymin,
    // xmax, ymax of the points (used by the transparent stipple fill).
    void DrawLine(double x0, double y0, double x1, double y1);
    void DrawLine(const XVertex2<double>& a, const XVertex2<double>& b);
    void DrawLine(const XVertex3<double>& a, const XVertex3<double>& b);
    void DrawPolyline(const double* xs, const double* ys, int n);
    void DrawPolyline(const XVertex2<double>* pts, int n);
    void DrawPolyline(const XVertex3<double>* pts, int n);
    void DrawPoints(const double* xs, const double* ys, int n);
    void DrawPoints(const XVertex2<double>* pts, int n);
    void DrawPoints(const XVertex3<double>* pts, int n);
    void DrawPolygon(const double* xs, const double* ys, int n, const double* pExtent);
    void DrawPolygon(const XVertex2<double>* pts, int n, const double* pExtent);
    void DrawPolygon(const XVertex3<double>* pts, int n, const double* pExtent);
    void DrawPolyPolygon(const double* xs, const double* ys, const int* counts, int nPolygons, const double* pExtent);
    void DrawPolyPolygon(const XVertex2<double>* pts, const int* counts, int nPolygons, const double* pExtent);
    void DrawPolyPolygon(const XVertex3<double>* pts, const int* counts, int nPolygons, const double* pExtent);
    /// Single-line text anchored at the world point by the text style's
    /// alignment (turned about it by the orientation); nothing when
    /// MeasureText fails.
    void DrawText(const XString& text, double x, double y);
    /// Pixel width (advance sum) and height (cell height) of the text in the
    /// style's font; false, both 0, without a memory context.
    static bool MeasureText(const XTextStyle& style, HDC hdc, const XString& text, double& width, double& height);
    /// A DIB (8 bits with its colour table, 16 (5-5-5), 24 or 32 bits,
    /// bottom-up) placed on the world rectangle, with a common opacity (low 8
    /// bits of trunc(opacity * 255)) and a colour key (low byte set: bytes 1,
    /// 2, 3 are red, green, blue; matching pixels are left out). False for a
    /// width or height <= 0, another depth, or no scratch memory.
    bool DrawBitmap(const void* pBits, const BITMAPINFO* pInfo, double x0, double y0, double x1, double y1,
                    double opacity, uint32_t colourKey);
    /// A picture (24 bits, or 8 with the colour table following the header)
    /// with an optional mask (255 - alpha per pixel) between the world corners
    /// (x0, y0) top-left and (x1, y1) bottom-right. nMode -1 opaque, 0 binary
    /// mask, 1 blended.
    void DrawRaster(const void* pImage, const uint8_t* pMask, const BITMAPINFOHEADER* pHeader, int nMode, double x0,
                    double y0, double x1, double y1);

    // Accessors.
    int GetWidth() const noexcept { return m_nWidth; }
    int GetHeight() const noexcept { return m_nHeight; }
    int GetBitsPerPixel() const noexcept { return m_nBitsPerPixel; }
    int GetRowBytes() const noexcept { return m_nRowBytes; }
    int GetMode() const noexcept { return m_nMode; }
    double GetCenterX() const noexcept { return m_dCenterX; }
    double GetCenterY() const noexcept { return m_dCenterY; }
    double GetResolutionX() const noexcept { return m_dResX; }
    double GetResolutionY() const noexcept { return m_dResY; }
    double GetRotation() const noexcept { return m_dRotation; }
    void SetUnitResolution(double rx, double ry) noexcept { m_dUnitResX = rx; m_dUnitResY = ry; }
    const XWarpCoeff& GetDeviceToWorld() const noexcept { return m_devToWorld; }
    const XWarpCoeff& GetWorldToDevice() const noexcept { return m_worldToDev; }

protected:
    template <class Get>
    void DrawPolylineImpl(Get get, int n);
    template <class Get>
    void DrawPointsImpl(Get get, int n);
    template <class Get>
    void DrawPolygonImpl(Get get, int n, const double* pExtent);
    template <class Get>
    void DrawPolyPolygonImpl(Get get, const int* counts, int nPolygons, const double* pExtent);
    Platform::POINT ToDevicePoint(double x, double y) const noexcept;
    void StippleFill(Platform::HRGN hRgn, const double* pExtent);
    void ReplacePen();
    void ReplaceBrush();
    void DrawRasterRotated(const void* pImage, const uint8_t* pMask, const BITMAPINFOHEADER* pHeader, bool bBinary,
                           bool bBlend, double x0, double y0, double x1, double y1);

    /// Runs the end of every view setter.
    void ViewChanged();
    bool GetImage(void* pOut, BITMAPINFOHEADER* pHeader, int x, int y, int cx, int cy, int nBits);
    HBITMAP MakeSurfaceBitmap(int cx, int cy);

    XLineStyle m_lineStyle;
    XFillStyle m_fillStyle;
    XTextStyle m_textStyle;
    COLORREF m_crColor = 0;
    COLORREF m_crFillFore = 0;
    COLORREF m_crFillBack = 0;
    bool m_bWorldUnits = false;
    double m_dLineWidth = 0;
    double m_dTextSize = 0;
    int m_nMode = kBackBufferCompatible;
    int m_nWidth = 0;
    int m_nHeight = 0;
    int m_nBitsPerPixel = 0;
    int m_nRowBytes = 0;
    void* m_pDIBBits = nullptr;
    HDC m_hDC = nullptr;
    bool m_bOwnDC = false;
    HBITMAP m_hBitmap = nullptr;
    HGDIOBJ m_hPrevBitmap = nullptr;
    HWND m_hWnd = nullptr;
    double m_dCenterX = 0;
    double m_dCenterY = 0;
    double m_dResX = 1;
    double m_dResY = 1;
    double m_dUnitResX = 1;
    double m_dUnitResY = 1;
    double m_dRotation = 0;
    XWarpCoeff m_devToWorld;
    XWarpCoeff m_worldToDev;
    bool m_bGeographic = false;
    uint8_t* m_pScratch = nullptr;
    int m_nScratchSize = 0;
    // The drawing objects made for the state above (owned).
    Platform::HPEN m_hPen = nullptr;
    Platform::HBRUSH m_hBrush = nullptr;
    Platform::HFONT m_hFont = nullptr;
};

}  // namespace Veltrane::QOV
