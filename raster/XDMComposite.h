#pragma once
// RS::XDMComposite: one or three raster bands drawn into an 8-bit picture of a
// world window. Each channel reads the band pixels under the window at a
// pyramid level suited to the output size, maps every output pixel to a band
// pixel (directly, or through a per-channel warp), takes the sample through a
// cut, a stretch table, brightness and contrast, and writes it into 24- or
// 32-bit rows, blended by an opacity. Rows are drawn on the workers of the
// XParallelProcess base.
//
// The field order and widths are an interface (other components read and
// write them directly): keep them.
//
// Threads: the render entries and every setter take the composite lock
// (after the image-process layer's lock, before any band lock); the workers
// only read the composite while a render waits for them. The plain public
// fields (mode, gain, colour key) are written by their owners outside renders.
// Failures return false; nothing is logged.

#include "drawing/XBackBuffer.h"
#include "drawing/XVertBuffer.h"
#include "foundation/QOVDefs.h"
#include "foundation/XList.h"
#include "foundation/XLock.h"
#include "foundation/XObject.h"
#include "foundation/XParallelProcess.h"
#include "foundation/XString.h"
#include "rastergrid/XGrid.h"
#include "warp/XWarp2D.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace Veltrane::QOV {
class XThread;
}

namespace Veltrane::QOV::RS {

class XDMBand;
class XDMCompManager;
class XRSFile;

/// Channel modes (`m_nMode`).
enum eXDMCompMode : int32_t {
    XDMCOMP_MODE_ONE_BAND = 0,   ///< grey value through the palette tables
    XDMCOMP_MODE_THREE = 1,      ///< channel k to byte k of each pixel
    XDMCOMP_MODE_COLOR_BAND = 2, ///< one GRAY, BGR or BGRA band, no cut or table
};

/// Automatic cut methods (`m_nRangeMethod`).
enum eXDMCompRange : int32_t {
    XDMCOMP_RANGE_NONE = 0,
    XDMCOMP_RANGE_MINMAX = 1,
    XDMCOMP_RANGE_98 = 2,
    XDMCOMP_RANGE_95 = 3,
};

/// Byte orders of the pixels RenderPixels writes (alpha last in both).
enum eXDMPixelOrder : int32_t {
    XDMCOMP_PIXELS_BGRA = 0,  ///< B, G, R, A: the order of a 32-bit DIB section
    XDMCOMP_PIXELS_RGBA = 1,  ///< R, G, B, A: the order GL textures take without a conversion
};

/// Gain applied to freshly read channel data: v * scale + offset.
struct tagXDMGain {
    double offset = 0.0;
    double scale = 1.0;
};

/// Cut table of 8- and 16-bit data. capacity 0 with a size marks a borrowed
/// buffer (reused while large enough, never freed).
struct tagXDMCutTable {
    BYTE* data = nullptr;
    int32_t size = 0;
    int32_t capacity = 0;
};

class QOV_API XDMComposite : public XObject, public XParallelProcess {
    XDECLARE_DYNAMIC(XDMComposite)
public:
    /// Parameters of the worker run in progress.
    struct MTP {
        int32_t kind = 0;  ///< 0 channel direct, 1 channel warped, 2 colour direct, 3 colour warped, 4 to RGBA
        BYTE* bits = nullptr;
        BITMAPINFOHEADER* info = nullptr;
        int32_t channel = 0;
        bool blend = false;
        XBackBuffer* backBuffer = nullptr;
    };

    /// Allocations the tests may make fail (see SetAllocProbe).
    enum eAllocWhat : int32_t { ALLOC_CUT_TABLE = 0, ALLOC_COL_MAP = 1, ALLOC_ROW_MAP = 2 };
    /// Returns false to make the allocation of `what` for `channel` fail.
    using PFN_ALLOCPROBE = bool (*)(int32_t what, int32_t channel);
    /// Installs a process-wide allocation probe (null: none); returns the old one.
    /// A test seam; not for use while renders run.
    static PFN_ALLOCPROBE SetAllocProbe(PFN_ALLOCPROBE probe) noexcept;
    static PFN_ALLOCPROBE GetAllocProbe() noexcept;

    /// Empty composite: no bands, identity tables, one worker per processor.
    XDMComposite();
    /// Frees cut tables, control points, maps and grids; the bands stay.
    ~XDMComposite() override;
    XDMComposite(const XDMComposite&) = delete;
    XDMComposite& operator=(const XDMComposite&) = delete;

    // ---- render entries (each under the composite lock) ----
    /// Draws into the back buffer's DIB section (24 or 32 bits) for the world
    /// window; a window value of NAN_REAL64 stands for the buffer's own view.
    /// False for a null buffer, a buffer without DIB pixels or of another
    /// depth, a bad mode or missing band, a zero or non-finite window size, a
    /// failed read or a failed worker run.
    virtual bool Render(XBackBuffer* pBackBuffer, double minX, double minY, double maxX, double maxY);
    /// Draws into a caller's packed width x height RGBA buffer (row 0 is the
    /// bottom of the window), then turns B, G, R, A into R, G, B with alpha
    /// 255. False for a null buffer, a size <= 0 and the failures of Render.
    virtual bool RenderRGBA(BYTE* pBuffer, int width, int height, double minX, double minY, double maxX,
                            double maxY);
    /// The same into a packed 24-bit B, G, R buffer, without conversion.
    virtual bool RenderDIB24(BYTE* pBuffer, int width, int height, double minX, double minY, double maxX,
                             double maxY);
    /// Draws what Render draws for the back buffer's view (its size, its
    /// device-to-world transform and rotation, the wrap of a geographic
    /// view) into the caller's pixels instead of the buffer's: packed 32-bit
    /// rows of the buffer's width, bottom row first (the layout of a DIB
    /// section), in the given byte order (eXDMPixelOrder). With pFill every
    /// pixel first holds the four bytes of *pFill in memory order, as if the
    /// caller had filled the buffer: each row is filled just before it is
    /// drawn, and every row is filled also when nothing is drawn or the
    /// render fails after the argument checks. The outline, drawn through the
    /// buffer's context, is not drawn: ShowsOutline says when Render is needed.
    /// False for a null buffer or pixels, a buffer without a size, an unknown
    /// order, and the failures of Render.
    virtual bool RenderPixels(XBackBuffer* pView, BYTE* pPixels, int order, const uint32_t* pFill, double minX,
                              double minY, double maxX, double maxY);

    /// Draws the rows of worker `nIndex` of the run in `m_MTP`.
    void Process(int nIndex) override;

    // ---- setters (each under the composite lock) ----
    void SetBand(int channel, XDMBand* pBand);
    void SetWindowStatistics(int channel, int value);
    void SetRangeMethod(int channel, int method);
    void SetCutMin(int channel, double v);
    void SetCutMax(int channel, double v);
    void SetCutRange(int channel, double vMin, double vMax);
    void SetStretchType(int channel, int type);
    void SetOutputLow(int channel, uint8_t v);
    void SetOutputHigh(int channel, uint8_t v);
    void SetGamma(int channel, double gamma);
    void AddControlPoint(int channel, uint8_t in, uint8_t out);
    void ClearControlPoints(int channel);
    void SetStretchLUT(int channel, const uint8_t lut[256]);
    void SetPaletteLUT(int channel, const uint8_t lut[256]);
    /// Clamped to -255..255.
    void SetBrightness(int v);
    /// Clamped to -127..127; factor 256/(256 - c) for c >= 0, (c + 256)/256 below.
    void SetContrast(int c);
    void SetOutToBandWarp(int channel, const MT::XWarp2D& warp);
    void SetBandToOutWarp(int channel, const MT::XWarp2D& warp);
    void SetOpacity(uint8_t a);
    void SetConstantValue(int channel, uint8_t v);
    void SetBackColor(uint32_t colour);
    void SetMinLevel(int level);
    void SetNoData(int channel, double v);
    void SetHasNoData(bool b);
    void SetName(const XString& name);
    void SetHidden(int channel, bool b);
    void SetBilinear(bool b);
    void SetParallel(bool b);
    void SetShowOutline(bool b);
    void SetOutlineColor(uint32_t colour);

    // ---- plain getters (no lock) ----
    XDMBand* GetBand(int channel) const noexcept { return ValidChannel(channel) ? m_pBand[channel] : nullptr; }
    double GetCutMin(int channel) const noexcept { return ValidChannel(channel) ? m_dCutMin[channel] : 0.0; }
    double GetCutMax(int channel) const noexcept { return ValidChannel(channel) ? m_dCutMax[channel] : 0.0; }
    const uint8_t* GetStretchLUT(int channel) const noexcept
    {
        return ValidChannel(channel) ? m_StretchLUT[channel] : nullptr;
    }
    const tagXDMCutTable* GetCutTable(int channel) const noexcept
    {
        return ValidChannel(channel) ? &m_CutTable[channel] : nullptr;
    }
    const XGrid* GetGrid(int channel) const noexcept { return ValidChannel(channel) ? &m_Grid[channel] : nullptr; }
    const double* GetColMap(int channel) const noexcept { return ValidChannel(channel) ? m_pColMap[channel] : nullptr; }
    const double* GetRowMap(int channel) const noexcept { return ValidChannel(channel) ? m_pRowMap[channel] : nullptr; }
    int GetBrightness() const noexcept { return m_nBrightness; }
    int GetContrast() const noexcept { return m_nContrast; }
    double GetContrastFactor() const noexcept { return m_dContrastFactor; }
    uint8_t GetOpacity() const noexcept { return m_byOpacity; }
    uint8_t GetBlend(uint8_t oldByte, uint8_t newByte) const noexcept { return m_BlendTable[oldByte][newByte]; }
    bool HasNoData() const noexcept { return m_bHasNoData; }
    double GetNoData(int channel) const noexcept { return ValidChannel(channel) ? m_dNoData[channel] : 0.0; }
    const XVertBuffer& GetOutlineBuffer() const noexcept { return m_OutlineBuffer; }
    bool ShowsOutline() const noexcept { return m_bShowOutline; }
    const XString& GetName() const noexcept { return m_strName; }

    // ---- queries (not on the render path) ----
    /// Levels of the channel-0 band; -1 without it.
    int GetLevelCount();
    /// The level the channel-0 band would read for the window drawn in the
    /// back buffer (device size from its world-to-device transform); -1 for a
    /// null buffer. Takes the composite lock (writes channel 0's read extent).
    int GetLevelForBackBuffer(XBackBuffer* pBB, double minX, double minY, double maxX, double maxY);
    /// The same for explicit sizes; with wrap a window past +-180 is shifted
    /// by a turn. -1 without a channel-0 band or overlap. Takes the lock.
    int GetLevelForView(int bufferWidth, int bufferHeight, double minX, double minY, double maxX, double maxY,
                        bool wrap, int deviceWidth, int deviceHeight);
    /// Recomputed window statistics and histogram of a channel (null outputs
    /// skipped; count is the low 32 bits). Takes the lock.
    void GetWindowStatistics(int channel, double* min, double* max, double* mean, double* stdDev, uint64_t hist[256],
                             int* count);
    /// The cut; 1.7e-308 is added to high when both ends are equal.
    void GetCutRange(int channel, double* low, double* high) const;
    /// The channel's value at an output point (level 0, the pixel under it);
    /// MIN_REAL64 without a band, off the band or for a failed read.
    double GetValueAt(int channel, double x, double y);
    /// n values from (x0, y0) towards (x1, y1) (the end not sampled); false
    /// without a band, for n <= 0 or a null output.
    bool GetProfile(int channel, double x0, double y0, double x1, double y1, double* values, int n);
    /// Band pixels spanned by two output points (the larger of the column
    /// and row counts, unsorted); 0 without a band.
    int GetPixelSpan(int channel, double x0, double y0, double x1, double y1);
    /// Band pixel window covering the output polygon; 0, 0 without a band or for n < 3.
    void GetPolygonPixelSize(const double* xs, int n, int channel, const double* ys, int* width, int* height);
    /// Values on a w x h lattice over the polygon's box (top row first),
    /// MIN_REAL64 outside it; false without a band, for n < 3, w or h 0, a
    /// null output, a stop request, or when no inside point got a value.
    bool SamplePolygon(int channel, const double* xs, const double* ys, int n, double* out, int w, int h,
                       XThread* pCancel);
    /// Takes over the other's settings and cached state (not the gains,
    /// gammas, control points, minimum level, colour key, parallel switch,
    /// display lists, maps or worker parameters). Holds both locks.
    void CopyFrom(const XDMComposite& other);
    /// Whether the two bands (the datasets' first bands) share a reference;
    /// false for null or band-less arguments.
    static bool IsSameReference(XDMBand* a, XDMBand* b);
    static bool IsSameReference(XRSFile* a, XRSFile* b);
    /// y0 + (x - x0)(y1 - y0)/(x1 - x0); y0 when x0 == x1.
    static double XInterpolate(double x0, double x1, double y0, double y1, double x) noexcept;
    /// The single pixel (col, row) of level 0 into the grid.
    static bool ReadBandPixel(XDMBand* band, XGrid* grid, int col, int row);

    /// Bin 0 of a window histogram that has not been computed (from
    /// construction until the first window statistics of the channel).
    static constexpr uint64_t kHistogramNotComputed = ~uint64_t(0);
    uint64_t GetWindowCount(int channel) const noexcept { return ValidChannel(channel) ? m_nWinCount[channel] : 0; }
    const uint64_t* GetWindowHistogram(int channel) const noexcept
    {
        return ValidChannel(channel) ? m_nWinHist[channel] : nullptr;
    }
    double GetWindowMin(int channel) const noexcept { return ValidChannel(channel) ? m_dWinMin[channel] : 0.0; }
    double GetWindowMax(int channel) const noexcept { return ValidChannel(channel) ? m_dWinMax[channel] : 0.0; }
    double GetWindowMean(int channel) const noexcept { return ValidChannel(channel) ? m_dWinMean[channel] : 0.0; }
    double GetWindowStdDev(int channel) const noexcept
    {
        return ValidChannel(channel) ? m_dWinStdDev[channel] : 0.0;
    }
    int GetWindowStatisticsSwitch(int channel) const noexcept
    {
        return ValidChannel(channel) ? m_nWindowStats[channel] : 0;
    }
    /// The channel band's own statistics (NAN_REAL64 without a band).
    double GetBandMin(int channel) const noexcept;
    double GetBandMax(int channel) const noexcept;
    double GetBandMean(int channel) const noexcept;
    double GetBandStdDev(int channel) const noexcept;
    /// The band's 256 bins; null without a band.
    const int64_t* GetBandHistogram(int channel) const noexcept;

    /// Band extents through the band-to-output warps: min x, max x, min y,
    /// max y (note the order). (1.7e308, -1.7e308, 1.7e308, -1.7e308) without
    /// bands. No lock.
    void GetExtent(double* minX, double* maxX, double* minY, double* maxY) const;

protected:
    friend class XDMCompManager;
    friend class XDMCompositeKernels;
    static constexpr int kChannels = 3;
    static bool ValidChannel(int c) noexcept { return c >= 0 && c < kChannels; }

    // ---- preparation of a render ----
    bool RenderWindow(int width, int height, BYTE* bits, BITMAPINFOHEADER* header, XBackBuffer* pBackBuffer,
                      double minX, double minY, double maxX, double maxY, bool bOutline = true);
    /// The window passes of a back buffer's view (a turn to either side of a
    /// geographic view first), into bits laid out as its DIB section.
    bool RenderView(XBackBuffer* pBackBuffer, BYTE* bits, BITMAPINFOHEADER* header, double minX, double minY,
                    double maxX, double maxY, bool bOutline);
    bool ReadChannelWindows(int width, int height);
    /// Steps 1-5 of a channel's read for the sorted window: the clamped pixel
    /// window, the read extent (written) and the output size of the read
    /// extent. False without a band, without overlap or for an empty window.
    bool ChannelPixelWindow(int c, double vx0, double vx1, double vy0, double vy1, int width, int height, int& c0,
                            int& c1, int& r0, int& r1, int& w, int& h);
    void ComputeWindowStatistics(int channel);
    void ComputeWindowHistogram(int channel);
    void AutoStretch();
    void BuildCutTable(int channel);
    void RebuildLUT(int channel);
    /// The value of the level-0 pixel under band point (bx, by).
    double BandValueAt(int channel, double bx, double by);
    /// The level of GetLevelForView without the lock.
    int LevelForView(int bufferWidth, int bufferHeight, double minX, double minY, double maxX, double maxY, bool wrap,
                     int deviceWidth, int deviceHeight);
    /// The channels (bit c) whose maps could not be allocated.
    uint32_t PrepareRowMaps(int width, int height);
    void BuildBlendTable();
    void ApplyGain(int channel);
    /// The visible cell window of the channel grid; false without overlap.
    bool VisibleCells(int channel, int& c0, int& c1, int& r0, int& r1) const;

    // ---- drawing ----
    bool DrawChannelDirect(BYTE* bits, BITMAPINFOHEADER* header, int channel, bool blend);
    bool DrawChannelWarped(BYTE* bits, BITMAPINFOHEADER* header, int channel, bool blend, XBackBuffer* pBB);
    bool DrawColorDirect(BYTE* bits, BITMAPINFOHEADER* header, bool blend);
    bool DrawColorWarped(BYTE* bits, BITMAPINFOHEADER* header, bool blend, XBackBuffer* pBB);
    /// The row kind that turns finished BGRA rows into RGBA with an opaque alpha.
    static constexpr int kRowsToRGBA = 4;
    /// The row kind that only fills the rows not filled yet (RenderPixels).
    static constexpr int kRowsFill = 5;
    bool RunRows(int kind, BYTE* bits, BITMAPINFOHEADER* header, int channel, bool blend, XBackBuffer* pBB);
    /// The row kernel of the run's kind for one output row.
    void DrawRow(int row) const;
    /// Whether a channel may be drawn: grid valid, cut set and finite, cut
    /// table or linear factors in place, row maps present on the direct path.
    bool ChannelDrawable(int channel, bool direct) const;
    void DrawOutline(XBackBuffer* pBB);
    bool RenderBuffer(BYTE* pBuffer, int width, int height, int bitCount, double minX, double minY, double maxX,
                      double maxY);
    bool ModeHasBands() const noexcept;

    // ---- coordinate helpers (per channel) ----
    void OutputToBand(int channel, double x, double y, double& bx, double& by) const;
    void BandToOutput(int channel, double bx, double by, double& x, double& y) const;
    void OutputWindowToBand(int channel, double minX, double maxX, double minY, double maxY, double& bMinX,
                            double& bMaxX, double& bMinY, double& bMaxY) const;
    void BandWindowToOutput(int channel, double minX, double maxX, double minY, double maxY, double& oMinX,
                            double& oMaxX, double& oMinY, double& oMaxY) const;
    void PixelToBand(int channel, double& x, double& y) const;
    void BandToPixel(int channel, double& x, double& y) const;
    void PixelWindowToBand(int channel, int c0, int c1, int r0, int r1, double& minX, double& maxX, double& minY,
                           double& maxY) const;
    void BandWindowToPixels(int channel, double minX, double maxX, double minY, double maxY, int& c0, int& c1,
                            int& r0, int& r1) const;

    // ---- fields, in interface order ----
    // Public ones are read and written directly by their owners (the
    // manager sets the mode, the image-process layer the colour key).
public:
    XString m_strName;
    int32_t m_nMode = XDMCOMP_MODE_ONE_BAND;

protected:
    XDMBand* m_pBand[kChannels] = {};
    bool m_bHidden[kChannels] = {};

public:
    tagXDMGain m_Gain[kChannels];
    bool m_bApplyGain = false;

protected:
    int32_t m_nWindowStats[kChannels] = {};
    int32_t m_nRangeMethod[kChannels] = {1, 1, 1};
    double m_dCutMin[kChannels] = {-1.7e308, -1.7e308, -1.7e308};
    double m_dCutMax[kChannels] = {1.7e308, 1.7e308, 1.7e308};
    tagXDMCutTable m_CutTable[kChannels];
    double m_dCutOffset[kChannels] = {};
    double m_dCutScale[kChannels] = {};
    int32_t m_nStretchType[kChannels] = {1, 1, 1};
    uint8_t m_byOutLow[kChannels] = {};
    uint8_t m_byOutHigh[kChannels] = {255, 255, 255};
    XList<void*> m_ControlPoints[kChannels];
    uint8_t m_StretchLUT[kChannels][256];
    double m_dGamma[kChannels] = {1.0, 1.0, 1.0};
    uint8_t m_PaletteLUT[kChannels][256];
    MT::XWarp2D m_OutToBand[kChannels];
    MT::XWarp2D m_BandToOut[kChannels];
    uint8_t m_byConstant[kChannels] = {};
    uint32_t m_nBackColor = 0xFF000000;
    double m_dNoData[kChannels] = {NAN_REAL64, NAN_REAL64, NAN_REAL64};
    bool m_bHasNoData = false;
    int32_t m_nBrightness = 0;
    int32_t m_nContrast = 0;
    int32_t m_nChannelBrightness[kChannels] = {};
    double m_dContrastFactor = 1.0;
    double m_dViewMinX = 0.0, m_dViewMinY = 0.0, m_dViewMaxX = 0.0, m_dViewMaxY = 0.0;
    XVertBuffer m_VertBuffer{kVertRenderGDIPlus};
    XVertBuffer m_OutlineBuffer{kVertRenderGDIPlus};
    XGrid m_Grid[kChannels];
    double m_dReadMinX[kChannels] = {NAN_REAL64, NAN_REAL64, NAN_REAL64};
    double m_dReadMinY[kChannels] = {NAN_REAL64, NAN_REAL64, NAN_REAL64};
    double m_dReadMaxX[kChannels] = {-NAN_REAL64, -NAN_REAL64, -NAN_REAL64};
    double m_dReadMaxY[kChannels] = {-NAN_REAL64, -NAN_REAL64, -NAN_REAL64};
    double m_dWinMin[kChannels] = {NAN_REAL64, NAN_REAL64, NAN_REAL64};
    double m_dWinMax[kChannels] = {-NAN_REAL64, -NAN_REAL64, -NAN_REAL64};
    double m_dWinMean[kChannels] = {NAN_REAL64, NAN_REAL64, NAN_REAL64};
    double m_dWinStdDev[kChannels] = {NAN_REAL64, NAN_REAL64, NAN_REAL64};
    uint64_t m_nWinHist[kChannels][256] = {};
    uint64_t m_nWinCount[kChannels] = {};
    double* m_pColMap[kChannels] = {};
    double* m_pRowMap[kChannels] = {};
    int32_t m_nColMapSize[kChannels] = {};
    int32_t m_nRowMapSize[kChannels] = {};
    uint8_t m_BlendTable[256][256] = {};
    uint8_t m_byOpacity = 255;
    bool m_bShowOutline = false;
    uint32_t m_nOutlineColor = 0xFF00FF00;
    bool m_bBilinear = false;
    int32_t m_nMinLevel = -1;
    bool m_bDibRows = false;

public:
    bool m_bColorKey = false;
    uint32_t m_nColorKey = 0;
    uint8_t m_byColorKeyAlpha = 0;

protected:
    bool m_bParallel = true;
    MTP m_MTP;
    XCriticalSection m_Lock;

private:
    // Working state after the shared layout.
    double m_dPassShiftX = 0.0;  ///< x shift of the geographic pass in progress (warped rows with a buffer)
    uint8_t m_DrawLUT[kChannels][256] = {};  ///< stretch, brightness and contrast of the drawing channel
    /// Folds the stretch table (or, for colour bands, the identity), the
    /// brightness and the contrast of a channel into m_DrawLUT.
    void BuildDrawLUT(int channel, bool bColour);
    // A pass of one band of 8 or 16 bits, unblended into 32-bit pixels, draws
    // a pixel as one word from a table made once for the pass: the word of
    // each sample value (colour key applied) and, for direct nearest rows, the
    // grid column of each output column (-1 outside). The no-data value is
    // not drawn.
    std::vector<int32_t> m_PassColumns;
    std::vector<uint32_t> m_PassWords;
    bool m_bPassWords = false;
    bool m_bPassNoData = false;
    uint16_t m_nPassNoData = 0;
    /// Makes the tables when the pass qualifies; m_bPassWords says whether it did.
    void PreparePassWords(int channel, const BITMAPINFOHEADER* header, bool blend);
    // Direct bilinear rows of a pass share their columns' neighbours and
    // weights: made once a pass (first column -1 outside the grid).
    std::vector<int32_t> m_PassSplit0, m_PassSplit1;
    std::vector<double> m_PassSplitF;
    bool m_bPassSplit = false;
    /// Makes them for a direct bilinear pass of the channel; m_bPassSplit says whether it did.
    void PreparePassSplits(int channel, const BITMAPINFOHEADER* header);
    /// Byte order of the render in progress (eXDMPixelOrder).
    int32_t m_nPassOrder = XDMCOMP_PIXELS_BGRA;
    // RenderPixels with a fill: each row is filled before its first drawing,
    // by the worker that draws it; a flag a row says it was.
    std::vector<uint8_t> m_PassFilled;
    uint8_t* m_pPassFilled = nullptr;  ///< null: no fill in this render
    uint32_t m_nPassFill = 0;
    /// Fills row `row` of the run's picture unless it was filled (with B and
    /// R of the fill traded when bSwapped).
    void FillRow(int row, bool bSwapped) const noexcept;
    /// RenderRGBA of one pass: the drawing rows turn BGRA into RGBA as they
    /// end (m_bTurned: a pass did).
    bool m_bPassTurn = false;
    bool m_bTurned = false;
    /// B, G, R, A to R, G, B with alpha 255 in row `row` of the run's picture.
    void TurnRow(int row) const noexcept;
    /// The next row a worker of the run in progress claims.
    std::atomic<int> m_nNextRow{0};
    /// Most rows a worker claims at once.
    static constexpr int kRowsClaimed = 8;
};

}  // namespace Veltrane::QOV::RS
