/*
 * Draws up to three raster bands into a 24 or 32 bit picture, either a back buffer's pixels or a
 * caller's buffer. The setters store their value under m_Lock and refresh the tables that depend
 * on it; the render entries hold the same lock for the whole picture, so settings cannot change
 * halfway. Every entry ends in RenderWindow, which reads the channels' pixels, updates stretches
 * and row maps, and picks a direct or a warped drawing per channel. RunRows then publishes the job
 * in m_MTP and has the rows drawn by the workers or by the calling thread.
 */
#include "raster/XDMComposite.h"

#include "foundation/XStyle.h"
#include "raster/XDMBand.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

namespace Veltrane::QOV::RS {

XIMPLEMENT_DYNAMIC(XDMComposite, XObject)

namespace {

// Shared by all composites and reachable from several threads, hence atomic.
std::atomic<XDMComposite::PFN_ALLOCPROBE> g_allocProbe{nullptr};

constexpr double kWrapLongitude = 180.0;  // degrees: a geographic view runs past it
constexpr double kTurn = 360.0;           // degrees

// Refuses zero, infinite and NaN sizes; a negative size passes.
bool SizeUsable(double d) noexcept
{
    return std::isfinite(d) && d != 0.0;
}

}  // namespace

XDMComposite::PFN_ALLOCPROBE XDMComposite::SetAllocProbe(PFN_ALLOCPROBE probe) noexcept
{
    // The exchange hands back the previous probe in one step, so a caller can put it back
    // afterwards.
    return g_allocProbe.exchange(probe);
}

XDMComposite::PFN_ALLOCPROBE XDMComposite::GetAllocProbe() noexcept
{
    return g_allocProbe.load();
}

// Both tables start as the identity, so value i maps to i until a stretch or palette is set. The
// first histogram entry doubles as the marker that no histogram exists yet.
XDMComposite::XDMComposite()
{
    for (int c = 0; c < kChannels; ++c) {
        for (int i = 0; i < 256; ++i)
            m_StretchLUT[c][i] = m_PaletteLUT[c][i] = static_cast<uint8_t>(i);
        m_nWinHist[c][0] = kHistogramNotComputed;
    }
}

XDMComposite::~XDMComposite()
{
    // The workers read the members until they are gone.
    StopAll();
    for (int c = 0; c < kChannels; ++c) {
        // Only a table with a positive capacity is deleted here; any other pointer is merely
        // dropped.
        if (m_CutTable[c].capacity > 0)
            delete[] m_CutTable[c].data;
        m_CutTable[c] = {};
        // The list stores bare pointers to two-byte records made in AddControlPoint, so the
        // records must be deleted before the list is emptied.
        for (POSITION pos = m_ControlPoints[c].GetHeadPosition(); pos;)
            delete[] static_cast<uint8_t*>(m_ControlPoints[c].GetNext(pos));
        m_ControlPoints[c].RemoveAll();
        delete[] m_pColMap[c];
        delete[] m_pRowMap[c];
        m_pColMap[c] = m_pRowMap[c] = nullptr;
        m_Grid[c].Free();
    }
}

// ---- setters -----------------------------------------------------------------

void XDMComposite::SetBand(int channel, XDMBand* pBand)
{
    if (!ValidChannel(channel))
        return;
    XLock lock(&m_Lock);
    // Setting the same band again keeps its grid and tables.
    if (m_pBand[channel] == pBand)
        return;
    m_pBand[channel] = pBand;
    if (pBand) {
        const double nd = pBand->GetNoDataValue();
        // NAN_REAL64 is the marker for no value. It is compared with ordinary operators here and
        // in RenderView, so it has to be a number that equals itself, not an IEEE NaN.
        if (nd != NAN_REAL64) {
            m_dNoData[channel] = nd;
            m_bHasNoData = true;
        } else {
            m_bHasNoData = false;
        }
    }
    // The grid holds pixels of the old band. Freed, it makes ChannelDrawable refuse the channel
    // until a render has read the new band.
    m_Grid[channel].Free();
    // A table built for the old band's type would be read with the new
    // band's index range.
    BuildCutTable(channel);
    RebuildLUT(channel);
}

void XDMComposite::SetWindowStatistics(int channel, int value)
{
    if (!ValidChannel(channel))
        return;
    XLock lock(&m_Lock);
    m_nWindowStats[channel] = value;
}

void XDMComposite::SetRangeMethod(int channel, int method)
{
    if (!ValidChannel(channel))
        return;
    XLock lock(&m_Lock);
    m_nRangeMethod[channel] = method;
}

void XDMComposite::SetCutMin(int channel, double v)
{
    if (!ValidChannel(channel))
        return;
    XLock lock(&m_Lock);
    // Written as a negated equality so that a NaN, which equals nothing, is always stored.
    // ChannelDrawable then refuses the channel instead of drawing with it.
    if (!(v == m_dCutMin[channel])) {
        m_dCutMin[channel] = v;
        BuildCutTable(channel);
    }
}

void XDMComposite::SetCutMax(int channel, double v)
{
    if (!ValidChannel(channel))
        return;
    XLock lock(&m_Lock);
    if (!(v == m_dCutMax[channel])) {
        m_dCutMax[channel] = v;
        BuildCutTable(channel);
    }
}

void XDMComposite::SetCutRange(int channel, double vMin, double vMax)
{
    // The outer lock keeps a render from seeing the new minimum with the old maximum. The two
    // setters lock again on the same thread, so m_Lock must allow nesting; they also do the
    // channel check.
    XLock lock(&m_Lock);
    SetCutMin(channel, vMin);
    SetCutMax(channel, vMax);
}

void XDMComposite::SetStretchType(int channel, int type)
{
    if (!ValidChannel(channel))
        return;
    XLock lock(&m_Lock);
    m_nStretchType[channel] = type;
    RebuildLUT(channel);
}

void XDMComposite::SetOutputLow(int channel, uint8_t v)
{
    if (!ValidChannel(channel))
        return;
    XLock lock(&m_Lock);
    m_byOutLow[channel] = v;
    RebuildLUT(channel);
}

void XDMComposite::SetOutputHigh(int channel, uint8_t v)
{
    if (!ValidChannel(channel))
        return;
    XLock lock(&m_Lock);
    m_byOutHigh[channel] = v;
    RebuildLUT(channel);
}

void XDMComposite::SetGamma(int channel, double gamma)
{
    if (!ValidChannel(channel))
        return;
    XLock lock(&m_Lock);
    m_dGamma[channel] = gamma;
    RebuildLUT(channel);
}

void XDMComposite::AddControlPoint(int channel, uint8_t in, uint8_t out)
{
    if (!ValidChannel(channel))
        return;
    XLock lock(&m_Lock);
    // The list owns the record once AddTail succeeds. When memory runs out at either step the
    // point is dropped silently and the table stays as it was.
    auto* rec = new (std::nothrow) uint8_t[2];
    if (!rec)
        return;
    rec[0] = in;
    rec[1] = out;
    try {
        m_ControlPoints[channel].AddTail(rec);
    } catch (const std::bad_alloc&) {
        delete[] rec;
        return;
    }
    RebuildLUT(channel);
}

void XDMComposite::ClearControlPoints(int channel)
{
    if (!ValidChannel(channel))
        return;
    XLock lock(&m_Lock);
    for (POSITION pos = m_ControlPoints[channel].GetHeadPosition(); pos;)
        delete[] static_cast<uint8_t*>(m_ControlPoints[channel].GetNext(pos));
    m_ControlPoints[channel].RemoveAll();
    RebuildLUT(channel);
}

void XDMComposite::SetStretchLUT(int channel, const uint8_t lut[256])
{
    if (!ValidChannel(channel) || !lut)
        return;
    XLock lock(&m_Lock);
    std::memcpy(m_StretchLUT[channel], lut, 256);
}

void XDMComposite::SetPaletteLUT(int channel, const uint8_t lut[256])
{
    if (!ValidChannel(channel) || !lut)
        return;
    XLock lock(&m_Lock);
    std::memcpy(m_PaletteLUT[channel], lut, 256);
}

void XDMComposite::SetBrightness(int v)
{
    XLock lock(&m_Lock);
    // The limits span the whole byte range: -255 or 255 alone is enough to move any byte value to
    // black or white at neutral contrast.
    m_nBrightness = std::clamp(v, -255, 255);
}

void XDMComposite::SetContrast(int c)
{
    XLock lock(&m_Lock);
    m_nContrast = std::clamp(c, -127, 127);
    // The clamp above keeps both fractions positive. Contrast 0 gives 1, 127 gives 256 / 129,
    // about 1.98, and -127 gives 129 / 256, about 0.50.
    m_dContrastFactor = m_nContrast >= 0 ? 256.0 / (256.0 - m_nContrast) : (m_nContrast + 256.0) / 256.0;
}

void XDMComposite::SetOutToBandWarp(int channel, const MT::XWarp2D& warp)
{
    if (!ValidChannel(channel))
        return;
    XLock lock(&m_Lock);
    m_OutToBand[channel] = warp;
}

void XDMComposite::SetBandToOutWarp(int channel, const MT::XWarp2D& warp)
{
    if (!ValidChannel(channel))
        return;
    XLock lock(&m_Lock);
    m_BandToOut[channel] = warp;
}

void XDMComposite::SetOpacity(uint8_t a)
{
    XLock lock(&m_Lock);
    // Building the table fills 65536 entries, so an unchanged opacity is skipped.
    if (a != m_byOpacity) {
        m_byOpacity = a;
        BuildBlendTable();
    }
}

void XDMComposite::SetConstantValue(int channel, uint8_t v)
{
    if (!ValidChannel(channel))
        return;
    XLock lock(&m_Lock);
    m_byConstant[channel] = v;
}

void XDMComposite::SetBackColor(uint32_t colour)
{
    XLock lock(&m_Lock);
    m_nBackColor = colour;
}

void XDMComposite::SetMinLevel(int level)
{
    XLock lock(&m_Lock);
    m_nMinLevel = level;
}

void XDMComposite::SetNoData(int channel, double v)
{
    if (!ValidChannel(channel))
        return;
    XLock lock(&m_Lock);
    m_dNoData[channel] = v;
}

void XDMComposite::SetHasNoData(bool b)
{
    XLock lock(&m_Lock);
    m_bHasNoData = b;
}

void XDMComposite::SetName(const XString& name)
{
    XLock lock(&m_Lock);
    m_strName = name;
}

void XDMComposite::SetHidden(int channel, bool b)
{
    if (!ValidChannel(channel))
        return;
    XLock lock(&m_Lock);
    m_bHidden[channel] = b;
}

void XDMComposite::SetBilinear(bool b)
{
    XLock lock(&m_Lock);
    m_bBilinear = b;
}

void XDMComposite::SetParallel(bool b)
{
    XLock lock(&m_Lock);
    m_bParallel = b;
}

void XDMComposite::SetShowOutline(bool b)
{
    XLock lock(&m_Lock);
    m_bShowOutline = b;
}

void XDMComposite::SetOutlineColor(uint32_t colour)
{
    XLock lock(&m_Lock);
    m_nOutlineColor = colour;
}

// The first index is weighted by 255 - a, the second by a. With a = 128, i = 100 and j = 200 the
// sum is 12700 + 25600 = 38300, and shifting by 8 gives 149.
void XDMComposite::BuildBlendTable()
{
    const int a = m_byOpacity;
    // The two end values need no table: at 0 the draw methods return before drawing, and at 255
    // RenderWindow passes blend as false. The old table stays in place.
    if (a < 1 || a > 254)
        return;
    for (int i = 0; i < 256; ++i)
        for (int j = 0; j < 256; ++j)
            m_BlendTable[i][j] = static_cast<uint8_t>(((255 - a) * i + a * j) >> 8);
}

// ---- render entries ------------------------------------------------------------

bool XDMComposite::ModeHasBands() const noexcept
{
    switch (m_nMode) {
    case XDMCOMP_MODE_ONE_BAND:
    case XDMCOMP_MODE_COLOR_BAND:
        return m_pBand[0] != nullptr;
    case XDMCOMP_MODE_THREE:
        return m_pBand[0] || m_pBand[1] || m_pBand[2];
    default:
        return false;
    }
}

bool XDMComposite::Render(XBackBuffer* pBackBuffer, double minX, double minY, double maxX, double maxY)
{
    XLock lock(&m_Lock);
    if (!pBackBuffer || !ModeHasBands())
        return false;
    BITMAPINFOHEADER header{};
    auto* bits = static_cast<BYTE*>(pBackBuffer->GetBitmapInfo(&header));
    // Only a DIB section has pixels to write, and the kernels know 24 and 32 bits.
    if (!bits || (header.biBitCount != 24 && header.biBitCount != 32) || header.biWidth <= 0 || header.biHeight <= 0)
        return false;
    // Set on each entry because the pass order is a member shared by all render entries.
    m_nPassOrder = XDMCOMP_PIXELS_BGRA;
    return RenderView(pBackBuffer, bits, &header, minX, minY, maxX, maxY, true);
}

// Draws into the caller's 32 bit pixels using the view's size and coordinates, without the
// outline. With pFill, m_PassFilled holds one flag per row so that rows no pass has drawn can be
// filled at the end.
bool XDMComposite::RenderPixels(XBackBuffer* pView, BYTE* pPixels, int order, const uint32_t* pFill, double minX,
                                double minY, double maxX, double maxY)
{
    XLock lock(&m_Lock);
    if (!pView || !pPixels || pView->GetWidth() <= 0 || pView->GetHeight() <= 0 ||
        (order != XDMCOMP_PIXELS_BGRA && order != XDMCOMP_PIXELS_RGBA))
        return false;
    BITMAPINFOHEADER header{};
    header.biSize = sizeof(BITMAPINFOHEADER);
    header.biWidth = pView->GetWidth();
    header.biHeight = pView->GetHeight();
    header.biPlanes = 1;
    header.biBitCount = 32;
    m_nPassOrder = order;
    m_pPassFilled = nullptr;
    if (pFill) {
        try {
            m_PassFilled.assign(size_t(header.biHeight), 0);
        } catch (const std::bad_alloc&) {
            m_nPassOrder = XDMCOMP_PIXELS_BGRA;
            return false;
        }
        m_pPassFilled = m_PassFilled.data();
        m_nPassFill = *pFill;
    }
    // The result is kept rather than returned, so the fill below also runs when there is no band
    // or the drawing failed, and the caller still gets filled rows along with false.
    bool ok = ModeHasBands() && RenderView(pView, pPixels, &header, minX, minY, maxX, maxY, false);
    if (m_pPassFilled) {
        // The rows no pass has drawn: on the workers, or here when they fail.
        m_MTP.info = &header;
        m_MTP.bits = pPixels;
        if (!RunRows(kRowsFill, pPixels, &header, 0, false, nullptr))
            for (int r = 0; r < header.biHeight; ++r)
                FillRow(r, false);
        // Later renders without a fill test this pointer, so it must not outlive the call.
        m_pPassFilled = nullptr;
    }
    m_nPassOrder = XDMCOMP_PIXELS_BGRA;
    return ok;
}

bool XDMComposite::RenderView(XBackBuffer* pBackBuffer, BYTE* bits, BITMAPINFOHEADER* header, double minX,
                              double minY, double maxX, double maxY, bool bOutline)
{
    // One missing bound replaces all four with the bounds of the whole view, taken from its first
    // and last pixel. Device and world axes may run in opposite directions, hence the min and max.
    if (minX == NAN_REAL64 || minY == NAN_REAL64 || maxX == NAN_REAL64 || maxY == NAN_REAL64) {
        double x0 = 0, y0 = 0;
        double x1 = pBackBuffer->GetWidth() - 1, y1 = pBackBuffer->GetHeight() - 1;
        pBackBuffer->DeviceToWorld(x0, y0);
        pBackBuffer->DeviceToWorld(x1, y1);
        minX = std::min(x0, x1), maxX = std::max(x0, x1);
        minY = std::min(y0, y1), maxY = std::max(y0, y1);
    }
    m_bDibRows = true;
    const int w = header->biWidth, h = header->biHeight;
    // Band data stops at 180 degrees while a view may run past it. A view from 170 to 190 is first
    // drawn as window -190 to -170 with shift -360, which supplies the part right of 180, then as
    // 170 to 190 without a shift.
    if (pBackBuffer->IsGeographic()) {
        if (maxX > kWrapLongitude) {
            m_dPassShiftX = -kTurn;
            const bool ok =
                RenderWindow(w, h, bits, header, pBackBuffer, minX - kTurn, minY, maxX - kTurn, maxY, bOutline);
            // Cleared before the result is tested, so a failed pass cannot leave its shift to the
            // next one.
            m_dPassShiftX = 0.0;
            if (!ok)
                return false;
        }
        if (minX < -kWrapLongitude) {
            m_dPassShiftX = kTurn;
            const bool ok =
                RenderWindow(w, h, bits, header, pBackBuffer, minX + kTurn, minY, maxX + kTurn, maxY, bOutline);
            m_dPassShiftX = 0.0;
            if (!ok)
                return false;
        }
    }
    return RenderWindow(w, h, bits, header, pBackBuffer, minX, minY, maxX, maxY, bOutline);
}

bool XDMComposite::RenderRGBA(BYTE* pBuffer, int width, int height, double minX, double minY, double maxX,
                              double maxY)
{
    return RenderBuffer(pBuffer, width, height, 32, minX, minY, maxX, maxY);
}

bool XDMComposite::RenderDIB24(BYTE* pBuffer, int width, int height, double minX, double minY, double maxX,
                               double maxY)
{
    return RenderBuffer(pBuffer, width, height, 24, minX, minY, maxX, maxY);
}

bool XDMComposite::RenderBuffer(BYTE* pBuffer, int width, int height, int bitCount, double minX, double minY,
                                double maxX, double maxY)
{
    XLock lock(&m_Lock);
    if (!pBuffer || width <= 0 || height <= 0 || !ModeHasBands())
        return false;
    BITMAPINFOHEADER header{};
    header.biSize = sizeof(BITMAPINFOHEADER);
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = static_cast<uint16_t>(bitCount);
    // These members may hold the values of an earlier view render, so they are set afresh for a
    // plain buffer.
    m_bDibRows = false;
    m_dPassShiftX = 0.0;
    m_nPassOrder = XDMCOMP_PIXELS_BGRA;
    // A picture of one pass turns each row as soon as the pass has drawn it,
    // while it is in the cache; three channels are turned after the last.
    m_bPassTurn = bitCount == 32 && m_nMode != XDMCOMP_MODE_THREE;
    m_bTurned = false;
    const bool ok = RenderWindow(width, height, pBuffer, &header, nullptr, minX, minY, maxX, maxY);
    // RunRows reports through m_bTurned whether a pass has already turned the rows. Both flags are
    // cleared before any return, as a view render would otherwise inherit them.
    const bool turned = m_bTurned;
    m_bPassTurn = m_bTurned = false;
    if (!ok)
        return false;
    // BGRA to RGBA with an opaque alpha, rows shared out as the drawing's.
    if (bitCount == 32 && !turned)
        return RunRows(kRowsToRGBA, pBuffer, &header, 0, false, nullptr);
    return true;
}

// One pass over one window. The order is fixed: the view bounds feed the read, the read supplies
// the pixels for AutoStretch and the tables, and the drawing needs all of them.
bool XDMComposite::RenderWindow(int width, int height, BYTE* bits, BITMAPINFOHEADER* header,
                                XBackBuffer* pBackBuffer, double minX, double minY, double maxX, double maxY,
                                bool bOutline)
{
    // The output size is divided by the window size on the way to the level.
    if (!SizeUsable(maxX - minX) || !SizeUsable(maxY - minY))
        return false;
    m_dViewMinX = minX;
    m_dViewMinY = minY;
    m_dViewMaxX = maxX;
    m_dViewMaxY = maxY;
    if (!ReadChannelWindows(width, height))
        return false;
    AutoStretch();
    // These stretch types are rebuilt on every pass when window statistics are on, after the
    // window has been read, since a table from the previous window would not fit this one.
    for (int c = 0; c < kChannels; ++c)
        if (!m_bHidden[c] && m_nWindowStats[c] == 1 &&
            (m_nStretchType[c] == 5 || m_nStretchType[c] == 6 || m_nStretchType[c] == 8))
            RebuildLUT(c);
    // Bit c is set when the maps of channel c could not be made. A value of 2 therefore skips
    // channel 1 and still draws 0 and 2; it does not fail the render.
    const uint32_t mapFailed = PrepareRowMaps(width, height);
    // A plain buffer has no rotation, so only the warp decides its path.
    const bool unrotated = !pBackBuffer || pBackBuffer->GetRotation() == 0.0;
    const bool blend = m_byOpacity < 255;
    bool ok = true;
    switch (m_nMode) {
    case XDMCOMP_MODE_ONE_BAND:
    case XDMCOMP_MODE_THREE:
        for (int c = 0; c < (m_nMode == XDMCOMP_MODE_ONE_BAND ? 1 : kChannels) && ok; ++c) {
            if (m_bHidden[c] || (mapFailed & (1u << c)))
                continue;
            // Direct drawing looks columns and rows up in separate maps, which works only when
            // neither warp nor rotation mixes x and y.
            ok = m_OutToBand[c].IsUnchanged() && unrotated
                     ? DrawChannelDirect(bits, header, c, blend)
                     : DrawChannelWarped(bits, header, c, blend, pBackBuffer);
        }
        break;
    case XDMCOMP_MODE_COLOR_BAND:
        if (!m_bHidden[0] && !(mapFailed & 1u))
            ok = m_OutToBand[0].IsUnchanged() && unrotated ? DrawColorDirect(bits, header, blend)
                                                           : DrawColorWarped(bits, header, blend, pBackBuffer);
        break;
    default:
        return false;
    }
    if (!ok)
        return false;
    if (pBackBuffer && bOutline && m_bShowOutline)
        DrawOutline(pBackBuffer);
    return true;
}

void XDMComposite::DrawOutline(XBackBuffer* pBB)
{
    m_OutlineBuffer.Reset();
    // The argument order is minX, maxX, minY, maxY, unlike the render entries.
    double minX, maxX, minY, maxY;
    GetExtent(&minX, &maxX, &minY, &maxY);
    if (m_OutlineBuffer.IsRecording()) {
        // Width -1 is one pixel at any zoom (a width >= 0 is in world units).
        const XLineStyle solid(0xFFFF, 1);
        m_OutlineBuffer.SetLineStyle(&solid, m_nOutlineColor, -1.0);
        m_OutlineBuffer.AddLine(minX, minY, 0, maxX, minY, 0);
        m_OutlineBuffer.AddLine(maxX, minY, 0, maxX, maxY, 0);
        m_OutlineBuffer.AddLine(maxX, maxY, 0, minX, maxY, 0);
        m_OutlineBuffer.AddLine(minX, maxY, 0, minX, minY, 0);
    }
    // Ended and rendered even if recording did not start; the outline has no influence on the
    // render's result.
    m_OutlineBuffer.End();
    m_OutlineBuffer.Render(pBB);
}

// ---- drawing dispatch ---------------------------------------------------------

bool XDMComposite::ChannelDrawable(int channel, bool direct) const
{
    const XDMBand* band = m_pBand[channel];
    if (!band || !m_Grid[channel].IsValid())
        return false;
    const double lo = m_dCutMin[channel], hi = m_dCutMax[channel];
    if (lo == -1.7e308 && hi == 1.7e308)
        return false;  // never set
    if (std::isnan(lo) || std::isnan(hi))
        return false;
    const int type = m_Grid[channel].GetDataType();
    // Integer pixels of 8 and 16 bits look their value up in the cut table, which must cover every
    // value of the type, 256 or 65536 entries. Wider and floating types leave need at 0 and use no
    // table.
    int need = 0;
    if (type == UINT08 || type == SINT08)
        need = 256;
    else if (type == UINT16 || type == SINT16)
        need = 65536;
    else if (type < UINT08 || type > REAL64)
        return false;
    if (need && (!m_CutTable[channel].data || m_CutTable[channel].size < need))
        return false;
    // Only direct drawing reads the column and row maps, so the warped path passes false.
    if (direct && (!m_pColMap[channel] || !m_pRowMap[channel]))
        return false;
    return true;
}

bool XDMComposite::DrawChannelDirect(BYTE* bits, BITMAPINFOHEADER* header, int channel, bool blend)
{
    if (m_byOpacity == 0 || !ChannelDrawable(channel, true))
        return true;
    // Each output column and row indexes its map, so a map shorter than the picture would be read
    // past its end.
    if (m_nColMapSize[channel] < header->biWidth || m_nRowMapSize[channel] < header->biHeight)
        return true;
    BuildDrawLUT(channel, false);
    return RunRows(0, bits, header, channel, blend, nullptr);
}

bool XDMComposite::DrawChannelWarped(BYTE* bits, BITMAPINFOHEADER* header, int channel, bool blend,
                                     XBackBuffer* pBB)
{
    if (m_byOpacity == 0 || !ChannelDrawable(channel, false))
        return true;
    BuildDrawLUT(channel, false);
    return RunRows(1, bits, header, channel, blend, pBB);
}

bool XDMComposite::DrawColorDirect(BYTE* bits, BITMAPINFOHEADER* header, bool blend)
{
    // Colour drawing does not go through ChannelDrawable: cut limits and cut table are not
    // required, only the grid and its maps.
    if (m_byOpacity == 0 || !m_pBand[0] || !m_Grid[0].IsValid() || !m_pColMap[0] || !m_pRowMap[0] ||
        m_nColMapSize[0] < header->biWidth || m_nRowMapSize[0] < header->biHeight)
        return true;
    BuildDrawLUT(0, true);
    return RunRows(2, bits, header, 0, blend, nullptr);
}

bool XDMComposite::DrawColorWarped(BYTE* bits, BITMAPINFOHEADER* header, bool blend, XBackBuffer* pBB)
{
    if (m_byOpacity == 0 || !m_pBand[0] || !m_Grid[0].IsValid())
        return true;
    BuildDrawLUT(0, true);
    return RunRows(3, bits, header, 0, blend, pBB);
}

// Folds brightness and contrast into one lookup per byte. With contrast -64 the factor is 0.75;
// brightness 10 and value 200 give (210 - 128) * 0.75 + 128 = 189.5, stored as 189. Values outside
// 0 to 255 are clamped before the cast, which could not represent them.
void XDMComposite::BuildDrawLUT(int channel, bool bColour)
{
    const int first = bColour ? 0 : channel, last = bColour ? kChannels - 1 : channel;
    for (int k = first; k <= last; ++k)
        for (int s = 0; s < 256; ++s) {
            // A colour band fills all three tables and skips the channel stretch; a single channel
            // passes through its stretch table first.
            const int u = bColour ? s : m_StretchLUT[channel][s];
            const double g = double(m_nChannelBrightness[k] + m_nBrightness + u - 128) * m_dContrastFactor + 128.0;
            m_DrawLUT[k][s] = static_cast<uint8_t>(std::clamp(g, 0.0, 255.0));
        }
}

bool XDMComposite::RunRows(int kind, BYTE* bits, BITMAPINFOHEADER* header, int channel, bool blend,
                           XBackBuffer* pBB)
{
    // The job is handed over through m_MTP because DrawRow receives only a row number. Kinds 0 and
    // 1 are a channel direct and warped, 2 and 3 a colour band direct and warped; other kinds are
    // the fill and RGBA steps.
    m_MTP.kind = kind;
    m_MTP.bits = bits;
    m_MTP.info = header;
    m_MTP.channel = channel;
    m_MTP.blend = blend;
    m_MTP.backBuffer = pBB;
    // Cleared for each job so that no row uses helper data prepared for another channel. The
    // preparation has to finish before the rows start, as the workers share its result.
    m_bPassWords = m_bPassSplit = false;
    if (kind == 0 || kind == 1)
        PreparePassWords(channel, header, blend);
    if (kind == 0 && m_bBilinear)
        PreparePassSplits(channel, header);
    // One worker would only take the rows over while this thread waits for it.
    // A picture of fewer rows than workers wakes only one worker a row.
    const bool turning = m_bPassTurn && kind >= 0 && kind <= 3;
    bool ok = true;
    if (m_bParallel && GetThreadCount() > 1 && header->biHeight > 1) {
        // The counter must be back at 0 before the workers start, or they would find no rows left
        // to claim.
        m_nNextRow.store(0, std::memory_order_relaxed);
        ok = Run(header->biHeight);
    } else {
        for (int r = 0; r < header->biHeight; ++r)
            DrawRow(r);
    }
    // Set only after all rows succeeded, and only for the drawing kinds, so the fill and
    // conversion steps never count as a turn.
    if (turning && ok)
        m_bTurned = true;
    return ok;
}

void XDMComposite::Process(int nIndex)
{
    // Rows are claimed a few at a time from a counter: a worker the system
    // delays holds up only the rows it has claimed, not a fixed share.
    const int rows = m_MTP.info ? m_MTP.info->biHeight : 0;
    const int n = std::max(1, GetRunThreadCount());
    // With 800 rows and 4 workers this is 800 / 32 = 25 rows a claim, capped by kRowsClaimed. The
    // lower limit of 1 keeps small pictures moving, since a step of 0 would loop forever.
    const int step = std::clamp(rows / (8 * n), 1, kRowsClaimed);
    for (;;) {
        // Each call returns a different start, so no row is drawn twice. Relaxed order is enough
        // because the counter hands out numbers and publishes no data. It may run past the last
        // row; the min below trims the final claim.
        const int first = m_nNextRow.fetch_add(step, std::memory_order_relaxed);
        if (first >= rows)
            break;
        for (int r = first; r < std::min(rows, first + step); ++r)
            DrawRow(r);
    }
    OnMessagePercent(nIndex, 100);
}

// ---- extent and coordinate helpers ------------------------------------------

void XDMComposite::GetExtent(double* minX, double* maxX, double* minY, double* maxY) const
{
    // The start values are reversed markers, so the first corner replaces them. With no band they
    // are returned as they are.
    double x0 = NAN_REAL64, x1 = -NAN_REAL64, y0 = NAN_REAL64, y1 = -NAN_REAL64;
    for (int c = 0; c < kChannels; ++c) {
        if (!m_pBand[c])
            continue;
        double bx0, bx1, by0, by1;
        m_pBand[c]->GetExtent(bx0, bx1, by0, by1);
        // All four corners are mapped, since a warp that rotates can put the extreme x or y at any
        // of them.
        const double xs[4] = {bx0, bx0, bx1, bx1}, ys[4] = {by0, by1, by0, by1};
        for (int k = 0; k < 4; ++k) {
            double x = xs[k], y = ys[k];
            m_BandToOut[c].WarpPoint(x, y);
            x0 = std::min(x0, x), x1 = std::max(x1, x);
            y0 = std::min(y0, y), y1 = std::max(y1, y);
        }
    }
    if (minX)
        *minX = x0;
    if (maxX)
        *maxX = x1;
    if (minY)
        *minY = y0;
    if (maxY)
        *maxY = y1;
}

// Like the other helpers below, takes no lock and does not check the channel: the caller passes a
// valid one and keeps setters from running at the same time.
void XDMComposite::OutputToBand(int channel, double x, double y, double& bx, double& by) const
{
    bx = x, by = y;
    m_OutToBand[channel].WarpPoint(bx, by);
}

void XDMComposite::BandToOutput(int channel, double bx, double by, double& x, double& y) const
{
    x = bx, y = by;
    m_BandToOut[channel].WarpPoint(x, y);
}

namespace {

/// The bounding box of the window's edges sampled at fractions k/4, mapped.
template <class Map>
void WindowThrough(Map map, double minX, double maxX, double minY, double maxY, double& oMinX, double& oMaxX,
                   double& oMinY, double& oMaxY)
{
    oMinX = oMinY = NAN_REAL64;
    oMaxX = oMaxY = -NAN_REAL64;
    const double w = maxX - minX, h = maxY - minY;
    auto add = [&](double x, double y) {
        map(x, y);
        oMinX = std::min(oMinX, x), oMaxX = std::max(oMaxX, x);
        oMinY = std::min(oMinY, y), oMaxY = std::max(oMaxY, y);
    };
    // Five samples an edge catch a side that bows outwards under the map, which the corners alone
    // would miss. For x from 0 to 100 they lie at 0, 25, 50, 75 and 100. A bulge between two
    // samples is not seen, so the box is an estimate for curved maps.
    for (int k = 0; k <= 4; ++k) {
        const double fx = minX + w * k / 4.0, fy = minY + h * k / 4.0;
        add(fx, minY);
        add(fx, maxY);
        add(minX, fy);
        add(maxX, fy);
    }
}

}  // namespace

void XDMComposite::OutputWindowToBand(int channel, double minX, double maxX, double minY, double maxY,
                                      double& bMinX, double& bMaxX, double& bMinY, double& bMaxY) const
{
    const MT::XWarp2D& w = m_OutToBand[channel];
    WindowThrough([&w](double& x, double& y) { w.WarpPoint(x, y); }, minX, maxX, minY, maxY, bMinX, bMaxX, bMinY,
                  bMaxY);
}

void XDMComposite::BandWindowToOutput(int channel, double minX, double maxX, double minY, double maxY,
                                      double& oMinX, double& oMaxX, double& oMinY, double& oMaxY) const
{
    const MT::XWarp2D& w = m_BandToOut[channel];
    WindowThrough([&w](double& x, double& y) { w.WarpPoint(x, y); }, minX, maxX, minY, maxY, oMinX, oMaxX, oMinY,
                  oMaxY);
}

void XDMComposite::PixelToBand(int channel, double& x, double& y) const
{
    // Without a band both values become NAN_REAL64, which the caller has to test for.
    if (!m_pBand[channel]) {
        x = y = NAN_REAL64;
        return;
    }
    m_pBand[channel]->PixelToWorld(x, y);
}

void XDMComposite::BandToPixel(int channel, double& x, double& y) const
{
    if (!m_pBand[channel]) {
        x = y = NAN_REAL64;
        return;
    }
    m_pBand[channel]->WorldToPixel(x, y);
}

void XDMComposite::PixelWindowToBand(int channel, int c0, int c1, int r0, int r1, double& minX, double& maxX,
                                     double& minY, double& maxY) const
{
    if (!m_pBand[channel]) {
        minX = maxX = minY = maxY = NAN_REAL64;
        return;
    }
    m_pBand[channel]->PixelRangeToWorldX(c0, c1, minX, maxX);
    m_pBand[channel]->PixelRangeToWorldY(r0, r1, minY, maxY);
}

void XDMComposite::BandWindowToPixels(int channel, double minX, double maxX, double minY, double maxY, int& c0,
                                      int& c1, int& r0, int& r1) const
{
    if (!m_pBand[channel]) {
        // Integer counterpart of the NAN_REAL64 marker: the largest int in all four outputs means
        // the channel has no band.
        c0 = c1 = r0 = r1 = 0x7FFFFFFF;
        return;
    }
    double fc0, fc1, fr0, fr1;
    m_pBand[channel]->WorldRangeToPixelX(minX, maxX, fc0, fc1);
    // The y bounds go in with the maximum first, so r0 comes from maxY and r1 from minY.
    m_pBand[channel]->WorldRangeToPixelY(maxY, minY, fr0, fr1);
    c0 = XRoundToInt(fc0);
    c1 = XRoundToInt(fc1);
    r0 = XRoundToInt(fr0);
    r1 = XRoundToInt(fr1);
}

}  // namespace Veltrane::QOV::RS
