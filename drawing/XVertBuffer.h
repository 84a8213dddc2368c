#pragma once
// XVertBuffer: a display list of drawing records in world coordinates, built
// between Reset and End and replayed onto a back buffer. Every record is one
// block that starts with its 32-bit type; the byte layouts below are fixed
// (little-endian, no padding, so many doubles are unaligned: fields are read
// and written with memcpy at their offsets).

#include "drawing/XBackBuffer.h"
#include "foundation/QOVDefs.h"
#include "foundation/XArray.h"
#include "foundation/XString.h"
#include "foundation/XStyle.h"
#include "geodesy/XVertex.h"
#include "platform/gdi/PlatformGdi.h"
#include "platform/gdi/PlatformGdiMetafile.h"

#include <cstddef>
#include <cstdint>

namespace Veltrane::QOV {

/// An enhanced-metafile handle of the drawing layer, 0 for none.
using Platform::HENHMETAFILE;

/// Record types.
enum eXVertRecord : int32_t {
    XVR_BEGIN = 1,            ///< 4 bytes
    XVR_PEN_COLOR = 2,        ///< 4 u32 colour (pen, text and symbol labels)
    XVR_FILL_COLOR = 3,       ///< 4 u32 colour
    XVR_BACK_COLOR = 4,       ///< 4 u32 colour
    XVR_LINE_STYLE = 5,       ///< 4 u16 pattern, 6 two bytes unwritten, 8 scale, 12 join, 16 end cap
    XVR_LINE_WIDTH = 6,       ///< 4 double: world units, or -pixels when negative
    XVR_FILL_STYLE = 7,       ///< 4 stipple (128 bytes), 132 style
    XVR_TEXT_STYLE = 8,       ///< 4 alignment, 8 LOGFONTA
    XVR_TEXT_HEIGHT = 9,      ///< 4 double
    XVR_LINE = 10,            ///< 4 x0 y0 z0 x1 y1 z1
    XVR_POLYLINE = 11,        ///< 4 n, 8 box, 40 n points of x y z
    XVR_POINTS = 12,          ///< as a polyline
    XVR_POLYGON = 13,         ///< as a polyline (not closed)
    XVR_TEXT = 14,            ///< 4 x y z, 28 n, 32 n characters and a zero
    XVR_IMAGE = 15,           ///< 4 w, 8 h, 12 left top right bottom fifth, 52 mode, 56 0, 60 pixels
    XVR_POLY_FILL_MODE = 16,  ///< 4 rule (0 leaves the context's)
    XVR_POLYPOLYGON = 17,     ///< 4 k, 8 box, 40 k counts, 40 + 4k the points
    XVR_METAFILE_BOX = 18,    ///< 4 left top right bottom scale, 44 u32 metafile
    XVR_SYMBOL = 19,          ///< 4 x y scale, 28 w, 32 h, 36 keep-aspect byte, 37 a, 41 a bytes, 41+a n, 45+a label
    XVR_ELLIPSE = 20,         ///< 4 cx cy cz rx ry
    XVR_END = 65535,          ///< 4 bytes
};

/// Render modes: what replays a list and how colours and images are stored.
inline constexpr int kVertRenderGDI = 1;
inline constexpr int kVertRenderNone = 2;
inline constexpr int kVertRenderGDIPlus = 3;

/// The display list. Owns every record (image records from XBigAlloc, the
/// others from the heap, all released with XBigFree), the list and the point
/// buffers. One thread at a time; building and replaying never overlap.
class QOV_API XVertBuffer {
public:
    XVertBuffer() noexcept;
    explicit XVertBuffer(int nMode) noexcept;
    /// Releases every record; a file that cannot be deleted is logged.
    virtual ~XVertBuffer();
    XVertBuffer(const XVertBuffer&) = delete;
    XVertBuffer& operator=(const XVertBuffer&) = delete;

    // List management.
    /// Clears the caches (styles kept, forced on the next record), releases
    /// every record, appends XVR_BEGIN and starts recording.
    void Reset();
    /// Appends XVR_END and stops recording.
    void End();
    /// Releases every record and the list; caches and recording untouched.
    void RemoveAllRecords();
    /// Appends a record (a heap or XBigAlloc block the list then owns),
    /// whatever the recording flag.
    void AppendRecord(void* pRecord);
    /// Checks and copies the records lying back to back in `data` (their
    /// own sizes, the image size by this buffer's mode) and appends them,
    /// whatever the recording flag. Stops at the first record that is not
    /// whole or not valid (logged). The number appended.
    int LoadRecords(const void* data, size_t nBytes);
    /// The size of the record at `pRecord` when it is valid and lies whole in
    /// nAvailable bytes; 0 otherwise.
    size_t CheckRecord(const void* pRecord, size_t nAvailable) const noexcept;

    /// Byte size of a record of the type (count: points of 11 to 13 and 17,
    /// characters of 14, metafile bytes of 19; count2: polygons of 17, label
    /// characters of 19; the header gives w and h of 15). 0 for unknown
    /// types, negative counts, images without a header or with a side <= 0,
    /// and sizes beyond INT32_MAX.
    int GetRecordSize(int nType, int nCount, int nCount2, const BITMAPINFOHEADER* pHeader) const noexcept;
    /// The same in 64 bits (0 for the same cases but the INT32_MAX limit, and
    /// for an image whose size passes 64 bits).
    int64_t GetRecordSize64(int nType, int64_t nCount, int64_t nCount2, const BITMAPINFOHEADER* pHeader) const noexcept;
    /// The payload of a record (type 0: read from the record); null for
    /// unknown types.
    static const void* GetRecordData(const void* pRecord, int nType) noexcept;
    static void* GetRecordData(void* pRecord, int nType) noexcept;

    // State (only while recording; alphas 0..1).
    void SetColor(COLORREF colour, double alpha);
    void SetFillColor(COLORREF colour, double alpha);
    void SetBackColor(COLORREF colour, double alpha);
    void SetLineStyle(const XLineStyle* pStyle, COLORREF colour, double width);
    void SetFillStyle(const XFillStyle* pStyle, COLORREF fore, COLORREF back, double alpha);
    void SetTextStyle(const XTextStyle* pStyle, double height, COLORREF textColour, COLORREF backColour, double alpha);
    /// Always records (no cache).
    void SetPolyFillMode(int nRule);

    // Primitives (only while recording; the box is xmin, ymin, xmax, ymax,
    // copied as given; null: the box of the points, zeros without points). A negative count or a null
    // point array with points records nothing.
    void AddLine(double x0, double y0, double z0, double x1, double y1, double z1);
    void AddLine(double x0, double y0, double x1, double y1);
    void AddPolyline(const double* xs, const double* ys, int n, const double* pBox);
    void AddPolyline(const XVertex2<double>* pts, int n, const double* pBox);
    void AddPolyline(const XVertex3<double>* pts, int n, const double* pBox);
    void AddPoints(const double* xs, const double* ys, int n, const double* pBox);
    void AddPoints(const XVertex2<double>* pts, int n, const double* pBox);
    void AddPoints(const XVertex3<double>* pts, int n, const double* pBox);
    void AddPolygon(const double* xs, const double* ys, int n, const double* pBox);
    void AddPolygon(const XVertex2<double>* pts, int n, const double* pBox);
    void AddPolygon(const XVertex3<double>* pts, int n, const double* pBox);
    void AddPolyPolygon(const double* xs, const double* ys, const int* counts, int nPolygons, const double* pBox);
    void AddPolyPolygon(const XVertex2<double>* pts, const int* counts, int nPolygons, const double* pBox);
    void AddPolyPolygon(const XVertex3<double>* pts, const int* counts, int nPolygons, const double* pBox);
    /// For a record of type 11, 12 or 13 the caller allocated (heap or
    /// XBigAlloc, 40 + 24n bytes) with its points at offset 40: writes type,
    /// n and the box, appends it and raises the largest point count, whatever
    /// the recording flag. Other types: nothing.
    void AppendPolyRecord(int nType, void* pRecord, int n, const double* pBox);
    void AddEllipse(double cx, double cy, double cz, double rx, double ry);
    void AddEllipse(double cx, double cy, double rx, double ry);
    void AddEllipse(const XVertex2<double>* pCentre, double rx, double ry);
    void AddEllipse(const XVertex3<double>* pCentre, double rx, double ry);
    void AddText(const XString& text, double x, double y, double z);
    void AddMetafileBox(double left, double top, double right, double bottom, double scale, HENHMETAFILE hMetafile);
    /// A bottom-up DIB of 8 (with its colour table), 16 (5-5-5), 24 or 32
    /// bits on the world rectangle, with a common opacity and a colour key
    /// (low byte set: bytes 1, 2, 3 are red, green, blue). Refused: a width
    /// or height <= 0, other depths, records beyond INT32_MAX bytes. An 8-bit
    /// index beyond the colour table is black. A failed move of a mapped
    /// block's file raises XFileException.
    void AddImage(const void* pBits, const BITMAPINFO* pInfo, double left, double top, double right, double bottom,
                  double fifth, double opacity, uint32_t colourKey);
    void AddSymbol(double x, double y, double scale, int width, int height, bool keepAspect, int metafileBytes,
                   const void* pMetafile, const XString& label);

    // Replay.
    /// Mode 1: RenderGDI; mode 3: RenderGDIPlus; other modes draw nothing.
    void Render(XBackBuffer* pTarget);
    /// Replays the list with the drawing layer on the target's context.
    void RenderGDI(XBackBuffer* pTarget);
    /// Replays the list anti-aliased with Cairo, straight on the pixels of
    /// the bitmap selected into the target's context (nothing without one).
    /// Colour records are 0xAABBGGRR values (red in the low byte), not
    /// premultiplied. A painted pixel's fourth byte becomes Cairo's OVER
    /// alpha a + d * (1 - a), with a the painted coverage times the colour's
    /// alpha and d the byte before (so opaque strokes and fills make it 255);
    /// unpainted pixels keep all four bytes. The context's GDI state is left
    /// as it was but for the polygon fill mode of XVR_POLY_FILL_MODE records.
    /// Any number of threads may replay at once, each its own list onto its
    /// own target.
    void RenderGDIPlus(XBackBuffer* pTarget);
    /// Replays onto a bare context with device = o + s * world on each axis.
    void RenderToDC(HDC hdc, double ox, double sx, double oy, double sy);
    /// The world box of the target's four corner pixels (null: unbounded).
    void UpdateVisibleExtent(const XBackBuffer* pTarget) noexcept;
    /// Whether the box (x0 <= x1, y0 <= y1) touches or overlaps the extent.
    bool IsVisible(double x0, double y0, double x1, double y1) const noexcept;

    // Accessors.
    int GetRenderMode() const noexcept { return m_nRenderMode; }
    void SetRenderMode(int nMode) noexcept { m_nRenderMode = nMode; }
    bool IsRecording() const noexcept { return m_bRecording; }
    void SetRecording(bool b) noexcept { m_bRecording = b; }
    int GetRecordCount() const noexcept { return m_records.GetSize(); }
    void* GetRecord(int i) const noexcept { return m_records.GetData()[i]; }
    int GetMaxPointCount() const noexcept { return m_nMaxPoints; }
    /// XVR_TEXT_HEIGHT values are pixels instead of world units.
    void SetTextHeightInPixels(bool b) noexcept { m_bTextHeightInPixels = b; }
    bool IsTextHeightInPixels() const noexcept { return m_bTextHeightInPixels; }
    /// minX, maxX, minY, maxY.
    void GetVisibleExtent(double out[4]) const noexcept
    {
        out[0] = m_dVisMinX;
        out[1] = m_dVisMaxX;
        out[2] = m_dVisMinY;
        out[3] = m_dVisMaxY;
    }

protected:
    /// A heap block of the size, or null.
    void* NewRecord(int64_t nSize) noexcept;
    void Push(void* pRecord);
    void ColourRecord(int nType, COLORREF colour, double alpha, COLORREF& cached, double& cachedAlpha);
    template <class Get>
    void AddPoly(int nType, Get get, int n, const double* pBox);
    template <class Get>
    void AddPolyPoly(Get get, const int* counts, int nPolygons, const double* pBox);
    void ReleaseAll() noexcept;
    bool EnsureGdiPoints(int64_t n) noexcept;
    bool EnsureGdiPlusPoints(int64_t n) noexcept;

    int m_nRenderMode = kVertRenderNone;
    XArray<void*> m_records;
    bool m_bRecording = false;
    XLineStyle m_lineStyle;
    XFillStyle m_fillStyle;
    XTextStyle m_textStyle;
    double m_dLineWidth = -1;
    COLORREF m_crPen = 0xFF000000;
    COLORREF m_crFill = 0xFF000000;
    COLORREF m_crBack = 0xFF000000;
    double m_dPenAlpha = -1;
    double m_dFillAlpha = -1;
    double m_dBackAlpha = -1;
    double m_dTextHeight = -1;
    int m_nMaxPoints = 0;
    bool m_bPenUnset = true;
    bool m_bFillUnset = true;
    bool m_bFontUnset = true;
    bool m_bTextHeightInPixels = false;
    Platform::POINT* m_pGdiPoints = nullptr;
    int m_nGdiPoints = 0;
    void* m_pGdiPlusPoints = nullptr;
    int m_nGdiPlusPoints = 0;
    double m_dVisMinX = 0;
    double m_dVisMaxX = 0;
    double m_dVisMinY = 0;
    double m_dVisMaxY = 0;
};

}  // namespace Veltrane::QOV
