/*
 * Copies, stretches and fills pixels between device contexts, bitmaps and caller-supplied DIBs,
 * and draws polygons, ellipses and recorded paths on the selected bitmap. Handles are resolved
 * first, then SurfaceOf or FindBitmap yields the bitmap whose 0x00RRGGBB words are read and
 * written. Block transfers combine pattern, source and destination words through ApplyRop3.
 * Polygon and path fills become a temporary region whose rectangles go to FillRect, while outlines
 * go through Polyline to LineTo. Fill mode, current position, dash phase and the path live in the
 * device context, so a path needs BeginPath, Polyline calls, EndPath and then FillPath, in that
 * order.
 */
#include "platform/gdi/PlatformGdiBlit.h"

#include "platform/gdi/PlatformGdiImpl.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace Veltrane::QOV::Platform {

namespace {

// Null stands for a context with nothing to draw on: no bitmap, the stock bitmap, or one without
// pixels. Callers treat that as success without effect, not as an error.
tagBitmapObject* SurfaceOf(const tagDCObject& dc) noexcept
{
    tagBitmapObject* bm = dc.pBitmap;
    return (bm != nullptr && !bm->hdr.bStock && bm->pBits) ? bm : nullptr;
}

// For calls that name a bitmap directly rather than through a context. Liveness is tested before
// BitmapOf, so a stale handle is not dereferenced here.
tagBitmapObject* FindBitmap(HBITMAP h)
{
    if (!XGdiTable::Get().IsLive(h, OBJ_BITMAP))
        return nullptr;
    tagBitmapObject* bm = BitmapOf(h);
    return bm->pBits ? bm : nullptr;
}

// One ternary raster operation on 24-bit words: bit i of the table byte
// gives the result for pattern bit (i >> 2), source bit (i >> 1) & 1 and
// destination bit i & 1.
uint32_t ApplyRop3(uint32_t rop, uint32_t p, uint32_t s, uint32_t d) noexcept
{
    const uint32_t table = (rop >> 16) & 0xFFu;
    uint32_t r = 0;
    for (uint32_t i = 0; i < 8; ++i) {
        if (!(table & (1u << i)))
            continue;
        r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
    }
    return r & 0x00FFFFFFu;
}

// Table entries with source bit 1 sit two places above their partners with source bit 0, and 0x33
// picks the latter. The source matters if the two halves differ. Table 0xCC gives 0x33 against 0,
// so a source is needed; table 0xF0 gives 0x30 against 0x30, so none is.
bool UsesSource(uint32_t rop) noexcept
{
    const uint32_t t = (rop >> 16) & 0xFFu;
    return ((t >> 2) & 0x33u) != (t & 0x33u);
}

// A COLORREF has red in its low byte while a pixel word has blue there, hence the conversion.
// Without a brush the operand is 0, which is black.
uint32_t PatternWord(const tagDCObject& dc) noexcept
{
    return dc.pBrush ? PixelFromColor(dc.pBrush->info.brush.lbColor) : 0;
}

// Destination pixel i of n takes source pixel floor((i + 1/2) * sn / n).
int SampleIndex(int i, int n, int sn) noexcept
{
    return static_cast<int>(((2 * static_cast<int64_t>(i) + 1) * sn) / (2 * static_cast<int64_t>(n)));
}

// A readable source picture: width, height, pixel (x, y from the top).
struct Source {
    int w = 0, h = 0;
    std::vector<uint32_t> copy;       // used when the source is the destination
    const tagBitmapObject* bm = nullptr;
    // An empty copy means that the live bitmap is read. The caller must keep x and y within w and
    // h, as nothing is checked here.
    uint32_t At(int x, int y) const noexcept
    {
        return copy.empty() ? *bm->PixelAt(x, y) : copy[static_cast<size_t>(y) * w + x];
    }
};

// Shared by BitBlt and StretchBlt. The source context and its size are examined just when the
// operation depends on a source, so a pattern fill may pass a null src. A missing surface on
// either side counts as success with nothing drawn, whereas an empty destination size, or an
// absent or empty source where one is needed, is a failure.
bool Blit(tagDCObject& dst, int x, int y, int w, int h, tagDCObject* src, int sx, int sy, int sw, int sh,
          uint32_t rop)
{
    tagBitmapObject* out = SurfaceOf(dst);
    if (w <= 0 || h <= 0)
        return false;
    if (!out)
        return true;  // nothing to draw on
    Source s;
    const bool needSource = UsesSource(rop);
    if (needSource) {
        if (!src || sw <= 0 || sh <= 0)
            return false;
        const tagBitmapObject* in = SurfaceOf(*src);
        if (!in)
            return true;
        s.w = in->nWidth;
        s.h = in->nHeight;
        s.bm = in;
        // Writing runs left to right and top to bottom, so moving a picture one pixel right within
        // the same bitmap would read pixels already overwritten and smear the first column across.
        // The snapshot prevents this at the cost of copying the whole bitmap.
        if (in == out) {  // overlapping copies read the picture as it was
            s.copy.resize(static_cast<size_t>(s.w) * s.h);
            for (int yy = 0; yy < s.h; ++yy)
                for (int xx = 0; xx < s.w; ++xx)
                    s.copy[static_cast<size_t>(yy) * s.w + xx] = *in->PixelAt(xx, yy);
        }
    }
    const uint32_t p = PatternWord(dst);
    for (int j = 0; j < h; ++j) {
        const int dy = y + j;
        if (dy < 0 || dy >= out->nHeight)
            continue;
        // Equal sizes take the plain offset, which is also what SampleIndex would yield: (2j + 1)
        // * h / (2h) rounds down to j.
        const int srow = sy + (sh == h ? j : SampleIndex(j, h, sh));
        for (int i = 0; i < w; ++i) {
            const int dx = x + i;
            if (dx < 0 || dx >= out->nWidth)
                continue;
            uint32_t sv = 0;
            if (needSource) {
                const int scol = sx + (sw == w ? i : SampleIndex(i, w, sw));
                // Where the source rectangle reaches past its bitmap, the destination pixel keeps
                // its value rather than being combined with black.
                if (scol < 0 || scol >= s.w || srow < 0 || srow >= s.h)
                    continue;
                sv = s.At(scol, srow);
            }
            uint32_t* d = out->PixelAt(dx, dy);
            *d = ApplyRop3(rop, p, sv, *d);
        }
    }
    return true;
}

// Word 0x00RRGGBB of DIB pixel (x, y from the top) of a packed DIB.
struct DibReader {
    const uint8_t* bits;
    int w, h, bpp;
    bool bottomUp;
    size_t stride;
    const RGBQUAD* table;
    uint32_t nColors;
    uint32_t At(int x, int y) const noexcept
    {
        const int row = bottomUp ? h - 1 - y : y;
        const uint8_t* p = bits + static_cast<size_t>(row) * stride;
        if (bpp == 8) {
            const uint8_t i = p[x];
            if (i >= nColors)
                return 0;  // an index beyond the table is black
            return (uint32_t(table[i].rgbRed) << 16) | (uint32_t(table[i].rgbGreen) << 8) | table[i].rgbBlue;
        }
        // Pixels of 24 and 32 bits both start with blue, green, red, so one path serves both and
        // the fourth byte of a 32-bit pixel is ignored.
        const uint8_t* q = p + static_cast<size_t>(x) * (bpp / 8);
        return (uint32_t(q[2]) << 16) | (uint32_t(q[1]) << 8) | q[0];
    }
};

// Accepts uncompressed DIBs of 8, 24 or 32 bits and leaves r untouched when it refuses. INT32_MIN
// is refused as a height because its negation does not fit in 32 bits. The buffer's length is not
// passed in, so the caller must supply all the rows that the header describes.
bool MakeReader(const void* pBits, const BITMAPINFO* pbmi, DibReader& r)
{
    if (!pBits || !pbmi)
        return false;
    const BITMAPINFOHEADER& h = pbmi->bmiHeader;
    if (h.biCompression != BI_RGB || h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN ||
        (h.biBitCount != 8 && h.biBitCount != 24 && h.biBitCount != 32))
        return false;
    r.bits = static_cast<const uint8_t*>(pBits);
    r.w = h.biWidth;
    r.h = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    r.bpp = h.biBitCount;
    r.bottomUp = h.biHeight > 0;
    // Rows are padded to whole 32-bit words: 3 pixels of 24 bits take 72 bits, which round up to 3
    // words or 12 bytes.
    r.stride = ((static_cast<size_t>(r.w) * r.bpp + 31) / 32) * 4;
    // The colour table follows the header, and stepping by biSize rather than by the struct's size
    // also finds it behind a longer header.
    r.table = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const uint8_t*>(pbmi) + h.biSize);
    // A count of 0 means the full 256 entries, as the DIB format defines, and larger counts are
    // cut to 256 since an 8-bit index reaches no further.
    r.nColors = h.biBitCount == 8 ? (h.biClrUsed == 0 || h.biClrUsed > 256 ? 256 : h.biClrUsed) : 0;
    return true;
}

void FillBands(tagDCObject& dc, HDC hdc, HRGN rgn, HBRUSH brush)
{
    // The first call asks for the size alone and the second fills a block of that size. A result
    // too small for the header ends the fill before the block is read.
    const uint32_t size = GetRegionData(rgn, 0, nullptr);
    std::vector<uint8_t> block(size);
    auto* data = reinterpret_cast<RGNDATA*>(block.data());
    if (size < sizeof(RGNDATAHEADER) || GetRegionData(rgn, size, data) != size)
        return;
    (void)dc;
    for (uint32_t i = 0; i < data->rdh.nCount; ++i) {
        RECT r;
        // The rectangles lie in a byte buffer, so each is copied out rather than accessed through
        // a cast pointer.
        std::memcpy(&r, data->Buffer + i * sizeof(RECT), sizeof r);
        FillRect(hdc, &r, brush);
    }
}

// Fills all figures as one region, so the context's fill mode decides about overlaps between
// figures as well as within one. The region belongs to this function and is deleted before it
// returns; the points stay the caller's.
bool FillPolygons(HDC hdc, tagDCObject& dc, const POINT* pts, const int* counts, int nPolygons)
{
    // Only the surface's pixels can change: the figures are cut to it while
    // they are scanned, so a polygon far larger than the surface costs no more.
    tagBitmapObject* bm = SurfaceOf(dc);
    const RECT surface{0, 0, bm ? bm->nWidth : 0, bm ? bm->nHeight : 0};
    HRGN rgn = CreatePolyPolygonRgnInRect(pts, counts, nPolygons, dc.nPolyFillMode, surface);
    if (!rgn)
        return false;
    if (dc.pBrush)
        FillBands(dc, hdc, rgn, dc.pBrush);
    DeleteObject(rgn);
    return true;
}

// Repeats the first point at the end, so that Polyline also draws the closing edge. LineTo leaves
// out its end pixel, and here that pixel is the start of the next edge.
void Outline(HDC hdc, const POINT* pts, int n)
{
    if (n < 1)
        return;
    std::vector<POINT> closed(pts, pts + n);
    closed.push_back(pts[0]);
    Polyline(hdc, closed.data(), static_cast<int>(closed.size()));
}

}  // namespace

int GetDeviceCaps(HDC hdc, int nIndex)
{
    if (!FindDC(hdc))
        return 0;
    switch (nIndex) {
    case HORZRES: return kDisplayWidth;
    case VERTRES: return kDisplayHeight;
    case BITSPIXEL: return 32;
    case PLANES: return 1;
    case LOGPIXELSX:
    case LOGPIXELSY: return 96;
    // GDI reports -1 for devices with more than 8 bits per pixel, where a colour count would be
    // meaningless.
    case NUMCOLORS: return -1;
    case SIZEPALETTE: return 0;
    case RASTERCAPS: return RC_BITBLT | RC_DI_BITMAP | RC_DIBTODEV | RC_STRETCHBLT | RC_STRETCHDIB;
    default: return 0;
    }
}

// Delegates to CreateDIBSection with a positive height, so the rows are stored bottom-up. The
// pixel address is dropped here, but GetObjectA can still supply it.
HBITMAP CreateCompatibleBitmap(HDC hdc, int cx, int cy)
{
    if (cx <= 0 || cy <= 0)
        return nullptr;
    BITMAPINFO bi{};
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), cx, cy, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    return CreateDIBSection(hdc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
}

// These are the optional physical dimensions, which GDI reports as 0 x 0 until they are set. The
// size in pixels comes from GetObjectA.
bool GetBitmapDimensionEx(HBITMAP hbm, SIZE* pSize)
{
    if (!XGdiTable::Get().IsLive(hbm, OBJ_BITMAP) || !pSize)
        return false;
    *pSize = {0, 0};
    return true;
}

int GetObjectA(HGDIOBJ h, int nBytes, void* pOut)
{
    XGdiTable& table = XGdiTable::Get();
    // The lock is held across both the lookup and the reads, so that another thread cannot remove
    // the bitmap from the table in between.
    std::scoped_lock lock(table.Mutex());
    if (!table.FindLocked(h, OBJ_BITMAP) || nBytes < static_cast<int>(sizeof(BITMAP)) || !pOut)
        return 0;
    const tagBitmapObject* bm = BitmapOf(h);
    const BITMAP b{0, bm->nWidth, bm->nHeight, bm->nWidth * 4, 1, 32, bm->pBits.get()};
    std::memcpy(pOut, &b, sizeof b);
    return sizeof b;
}

// False also for a handle that is not a live bitmap, so the answer alone does not prove a top-down
// one.
bool IsBottomUpBitmap(HBITMAP hbm)
{
    XGdiTable& table = XGdiTable::Get();
    std::scoped_lock lock(table.Mutex());
    return table.FindLocked(hbm, OBJ_BITMAP) && BitmapOf(hbm)->bBottomUp;
}

// Passes the destination size as the source size, which makes Blit copy one to one. A null hSrc is
// allowed for operations without a source, but a non-null handle that is not live is refused.
bool BitBlt(HDC hDst, int x, int y, int w, int h, HDC hSrc, int sx, int sy, uint32_t rop)
{
    tagDCObject* dst = FindDC(hDst);
    if (!dst)
        return false;
    tagDCObject* src = hSrc ? FindDC(hSrc) : nullptr;
    if (hSrc && !src)
        return false;
    return Blit(*dst, x, y, w, h, src, sx, sy, w, h, rop);
}

bool StretchBlt(HDC hDst, int x, int y, int w, int h, HDC hSrc, int sx, int sy, int sw, int sh, uint32_t rop)
{
    tagDCObject* dst = FindDC(hDst);
    tagDCObject* src = hSrc ? FindDC(hSrc) : nullptr;
    if (!dst || (hSrc && !src) || w <= 0 || h <= 0)
        return false;
    return Blit(*dst, x, y, w, h, src, sx, sy, sw, sh, rop);
}

// Returns the mode it replaces. The accepted modes start above 0, which leaves 0 free to signal
// failure.
int SetStretchBltMode(HDC hdc, int nMode)
{
    tagDCObject* dc = FindDC(hdc);
    if (!dc || nMode < BLACKONWHITE || nMode > HALFTONE)
        return 0;
    const int old = dc->nStretchMode;
    dc->nStretchMode = nMode;
    return old;
}

int GetStretchBltMode(HDC hdc)
{
    tagDCObject* dc = FindDC(hdc);
    return dc ? dc->nStretchMode : 0;
}

// Returns the number of source rows, sh, on success, even when there is no surface or the clipped
// area is empty, and 0 for bad arguments. Unlike Blit it reads straight from caller memory through
// DibReader.
int StretchDIBits(HDC hdc, int x, int y, int w, int h, int sx, int sy, int sw, int sh, const void* pBits,
                  const BITMAPINFO* pbmi, uint32_t nUsage, uint32_t rop)
{
    tagDCObject* dc = FindDC(hdc);
    DibReader r{};
    if (!dc || nUsage != DIB_RGB_COLORS || !MakeReader(pBits, pbmi, r) || w <= 0 || h <= 0 || sw <= 0 || sh <= 0)
        return 0;
    tagBitmapObject* out = SurfaceOf(*dc);
    if (!out)
        return sh;
    // The source rectangle's y counts from the bottom of a bottom-up DIB.
    const int top = r.bottomUp ? r.h - (sy + sh) : sy;
    const uint32_t p = PatternWord(*dc);
    // Only the part of the destination on the surface is visited: a huge
    // destination rectangle costs no more than the surface.
    const int j0 = static_cast<int>(std::clamp<int64_t>(-int64_t(y), 0, h));
    // With y = -5, h = 20 and a surface 10 rows high, j runs from 5 up to but not including 15,
    // which gives rows 0 to 9. The 64-bit arithmetic keeps -y and the difference from overflowing
    // for extreme positions.
    const int j1 = static_cast<int>(std::clamp<int64_t>(int64_t(out->nHeight) - y, 0, h));
    const int i0 = static_cast<int>(std::clamp<int64_t>(-int64_t(x), 0, w));
    const int i1 = static_cast<int>(std::clamp<int64_t>(int64_t(out->nWidth) - x, 0, w));
    for (int j = j0; j < j1; ++j) {
        const int dy = y + j;
        // SampleIndex still gets the full h, not the clipped range, so clipping does not shift the
        // scaling. For a bottom-up DIB of 10 rows with sy = 2 and sh = 3, top is 5 and rows 5 to 7
        // from the top are read.
        const int srow = top + SampleIndex(j, h, sh);
        if (dy < 0 || dy >= out->nHeight || srow < 0 || srow >= r.h)
            continue;
        for (int i = i0; i < i1; ++i) {
            const int dx = x + i;
            const int scol = sx + SampleIndex(i, w, sw);
            if (dx < 0 || dx >= out->nWidth || scol < 0 || scol >= r.w)
                continue;
            uint32_t* d = out->PixelAt(dx, dy);
            *d = ApplyRop3(rop, p, r.At(scol, srow), *d);
        }
    }
    return sh;
}

// Returns the number of rows copied, or with a null pBits stores the needed buffer size in
// biSizeImage and returns the bitmap's height. The caller's header sets width, depth and row order
// of the output; the sign of biHeight chooses the order, while its magnitude is not used.
int GetDIBits(HDC hdc, HBITMAP hbm, uint32_t start, uint32_t lines, void* pBits, BITMAPINFO* pbmi, uint32_t nUsage)
{
    tagBitmapObject* bm = FindBitmap(hbm);
    if (!FindDC(hdc) || !bm || !pbmi || nUsage != DIB_RGB_COLORS)
        return 0;
    BITMAPINFOHEADER& h = pbmi->bmiHeader;
    if (h.biBitCount != 24 && h.biBitCount != 32)
        return 0;
    const int w = std::min(h.biWidth, bm->nWidth);
    const size_t stride = ((static_cast<size_t>(h.biWidth) * h.biBitCount + 31) / 32) * 4;
    if (!pBits) {
        h.biSizeImage = static_cast<uint32_t>(stride * static_cast<size_t>(bm->nHeight));
        return bm->nHeight;
    }
    const bool bottomUp = h.biHeight > 0;
    auto* out = static_cast<uint8_t*>(pBits);
    int copied = 0;
    for (uint32_t k = 0; k < lines; ++k) {
        const int64_t row = static_cast<int64_t>(start) + k;  // counted from the bottom (or top)
        if (row >= bm->nHeight)
            break;
        // start counts in the output's row order. For a bitmap of 4 rows, a bottom-up request with
        // start 1 and 2 lines yields rows 2 and then 1 from the top.
        const int y = bottomUp ? bm->nHeight - 1 - static_cast<int>(row) : static_cast<int>(row);
        // The buffer begins with the first requested row, so start does not enter the offset.
        uint8_t* q = out + k * stride;
        for (int x = 0; x < w; ++x) {
            const uint32_t v = *bm->PixelAt(x, y);
            uint8_t* px = q + static_cast<size_t>(x) * (h.biBitCount / 8);
            px[0] = static_cast<uint8_t>(v);
            px[1] = static_cast<uint8_t>(v >> 8);
            px[2] = static_cast<uint8_t>(v >> 16);
            if (h.biBitCount == 32)
                px[3] = 0;
        }
        ++copied;
    }
    return copied;
}

// Returns the number of rows written, which stops at the DIB's own height and at the bitmap's
// edge. Columns beyond the narrower of the two widths are left alone.
int SetDIBits(HDC hdc, HBITMAP hbm, uint32_t start, uint32_t lines, const void* pBits, const BITMAPINFO* pbmi,
              uint32_t nUsage)
{
    tagBitmapObject* bm = FindBitmap(hbm);
    DibReader r{};
    if (!FindDC(hdc) || !bm || nUsage != DIB_RGB_COLORS || !MakeReader(pBits, pbmi, r))
        return 0;
    // The rows given are rows start.. of a picture of the bitmap's height.
    const int w = std::min(r.w, bm->nWidth);
    int copied = 0;
    for (uint32_t k = 0; k < lines && static_cast<int64_t>(k) < r.h; ++k) {
        const int64_t row = static_cast<int64_t>(start) + k;
        if (row >= bm->nHeight)
            break;
        const int y = r.bottomUp ? bm->nHeight - 1 - static_cast<int>(row) : static_cast<int>(row);
        // Row k in memory order is wanted, but At counts from the top, so a bottom-up DIB needs
        // the flip. With a bottom-up DIB of 2 rows, start 1 and a bitmap of 4 rows, k = 0 takes
        // the DIB's lower row to bitmap row 2.
        const int srcY = r.bottomUp ? r.h - 1 - static_cast<int>(k) : static_cast<int>(k);
        for (int x = 0; x < w; ++x)
            *bm->PixelAt(x, y) = r.At(x, srcY);
        ++copied;
    }
    return copied;
}

int SetPolyFillMode(HDC hdc, int nMode)
{
    tagDCObject* dc = FindDC(hdc);
    if (!dc || (nMode != ALTERNATE && nMode != WINDING))
        return 0;
    const int old = dc->nPolyFillMode;
    dc->nPolyFillMode = nMode;
    return old;
}

int GetPolyFillMode(HDC hdc)
{
    tagDCObject* dc = FindDC(hdc);
    return dc ? dc->nPolyFillMode : 0;
}

// While a path is open the points are stored as one figure and nothing is drawn. Otherwise the
// segments are drawn in one run, so dashes continue round the corners.
bool Polyline(HDC hdc, const POINT* pts, int n)
{
    tagDCObject* dc = FindDC(hdc);
    if (!dc || !pts || n < 2)
        return false;
    if (dc->bInPath) {
        dc->path.emplace_back(pts, pts + n);
        return true;
    }
    // MoveToEx and LineTo change the position and the dash phase, but a polyline must not disturb
    // a later LineTo of the caller, so both are put back at the end.
    const POINT saved = dc->ptCurrent;
    const double savedStyle = dc->dStylePos;
    MoveToEx(hdc, pts[0].x, pts[0].y, nullptr);
    for (int i = 1; i < n; ++i)
        LineTo(hdc, pts[i].x, pts[i].y);
    dc->ptCurrent = saved;
    dc->dStylePos = savedStyle;
    return true;
}

bool Polygon(HDC hdc, const POINT* pts, int n)
{
    return PolyPolygon(hdc, pts, &n, 1);
}

// Edges may come in either order. Right and bottom lie outside, so (0, 0, 4, 3) gives corners at x
// 0 and 3 and at y 0 and 2.
bool Rectangle(HDC hdc, int left, int top, int right, int bottom)
{
    if (left > right)
        std::swap(left, right);
    if (top > bottom)
        std::swap(top, bottom);
    if (!FindDC(hdc) || right - left < 1 || bottom - top < 1)
        return false;
    // The closed outline through the corner pixels.
    const POINT pts[4] = {{left, top}, {right - 1, top}, {right - 1, bottom - 1}, {left, bottom - 1}};
    return Polygon(hdc, pts, 4);
}

// The points of all figures lie end to end: counts 3 and 4 put the second figure at pts + 3.
// Filling comes first so that the outlines are drawn over it, and a failed fill draws no outline.
bool PolyPolygon(HDC hdc, const POINT* pts, const int* counts, int nPolygons)
{
    tagDCObject* dc = FindDC(hdc);
    if (!dc || !pts || !counts || nPolygons < 1)
        return false;
    if (!FillPolygons(hdc, *dc, pts, counts, nPolygons))
        return false;
    int64_t offset = 0;
    for (int i = 0; i < nPolygons; ++i) {
        Outline(hdc, pts + offset, counts[i]);
        offset += counts[i];
    }
    return true;
}

bool Ellipse(HDC hdc, int left, int top, int right, int bottom)
{
    tagDCObject* dc = FindDC(hdc);
    if (!dc)
        return false;
    if (left > right)
        std::swap(left, right);
    if (top > bottom)
        std::swap(top, bottom);
    tagBitmapObject* bm = SurfaceOf(*dc);
    if (!bm || left == right || top == bottom)
        return true;
    // In doubled coordinates: centre (l + r, t + b), semi-axes r - l, b - t;
    // pixel centre (2x + 1, 2y + 1).
    const double cx = static_cast<double>(left) + right, cy = static_cast<double>(top) + bottom;
    const double a = static_cast<double>(right) - left, b = static_cast<double>(bottom) - top;
    // The test is strict, so a pixel centre exactly on the curve is outside. For the box (0, 0, 4,
    // 4), pixel (0, 0) gives 0.75² + 0.75² = 1.125 and is out, while (1, 0) gives 0.0625 + 0.5625
    // and is in.
    auto inside = [&](int x, int y) {
        const double u = (2.0 * x + 1 - cx) / a, v = (2.0 * y + 1 - cy) / b;
        return u * u + v * v < 1;
    };
    const bool fill = dc->pBrush && dc->pBrush->info.brush.lbStyle != BS_NULL;
    const bool outline = dc->pPen && dc->pPen->nDash != PS_NULL;
    const uint32_t pen = outline ? PixelFromColor(dc->pPen->crColor) : 0;
    for (int y = std::max(top, 0); y < std::min(bottom, bm->nHeight); ++y) {
        for (int x = std::max(left, 0); x < std::min(right, bm->nWidth); ++x) {
            if (!inside(x, y))
                continue;
            // An edge pixel is inside with at least one of its four neighbours outside. The
            // neighbours are tested against the shape, not the surface, so an ellipse cut off by
            // the bitmap gets no false outline along the border.
            const bool edge = !inside(x - 1, y) || !inside(x + 1, y) || !inside(x, y - 1) || !inside(x, y + 1);
            if (edge && outline) {
                *bm->PixelAt(x, y) = pen;
            } else if (fill) {
                // Going through FillRect pixel by pixel lets hatches and patterns fall at their
                // device positions. With a null pen the edge pixels are filled here too.
                const RECT one{x, y, x + 1, y + 1};
                FillRect(hdc, &one, dc->pBrush);
            }
        }
    }
    return true;
}

// The region and the brush are only read and remain the caller's.
bool FillRgn(HDC hdc, HRGN hRgn, HBRUSH hBrush)
{
    tagDCObject* dc = FindDC(hdc);
    if (!dc || !XGdiTable::Get().IsLive(hRgn, OBJ_REGION) || !XGdiTable::Get().IsLive(hBrush, OBJ_BRUSH))
        return false;
    FillBands(*dc, hdc, hRgn, hBrush);
    return true;
}

// Discards any figures left from an earlier path, even one that was still open.
bool BeginPath(HDC hdc)
{
    tagDCObject* dc = FindDC(hdc);
    if (!dc)
        return false;
    dc->path.clear();
    dc->bInPath = true;
    return true;
}

// Closes the recording but keeps the figures, which stay in the context until FillPath or the next
// BeginPath.
bool EndPath(HDC hdc)
{
    tagDCObject* dc = FindDC(hdc);
    if (!dc || !dc->bInPath)
        return false;
    dc->bInPath = false;
    return true;
}

// Refused while the path is still open. The figures are flattened into one point list with counts,
// the layout FillPolygons expects, and the path is used up even if the fill then fails. An empty
// path succeeds without painting, and no outline is drawn.
bool FillPath(HDC hdc)
{
    tagDCObject* dc = FindDC(hdc);
    if (!dc || dc->bInPath)
        return false;
    std::vector<POINT> pts;
    std::vector<int> counts;
    for (const auto& figure : dc->path) {
        pts.insert(pts.end(), figure.begin(), figure.end());
        counts.push_back(static_cast<int>(figure.size()));
    }
    dc->path.clear();
    if (counts.empty())
        return true;
    return FillPolygons(hdc, *dc, pts.data(), counts.data(), static_cast<int>(counts.size()));
}

COLORREF SetTextColor(HDC hdc, COLORREF crColor)
{
    tagDCObject* dc = FindDC(hdc);
    if (!dc)
        return CLR_INVALID;
    const COLORREF old = dc->crText;
    dc->crText = crColor;
    return old;
}

COLORREF GetTextColor(HDC hdc)
{
    tagDCObject* dc = FindDC(hdc);
    return dc ? dc->crText : CLR_INVALID;
}

// Failure needs a value of its own because 0 is a valid alignment, left and top.
uint32_t SetTextAlign(HDC hdc, uint32_t nAlign)
{
    tagDCObject* dc = FindDC(hdc);
    if (!dc)
        return 0xFFFFFFFFu;  // GDI_ERROR
    const uint32_t old = dc->nTextAlign;
    dc->nTextAlign = nAlign;
    return old;
}

}  // namespace Veltrane::QOV::Platform
