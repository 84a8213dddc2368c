#include "tools/qovdemo/MapCanvas.h"

#include "Source/QOVgr/XRenderLayer.h"
#include "Source/QOVgr/XRenderTarget.h"
#include "Source/QOVgr/XTexture.h"
#include "Source/QOVgr/XTileGrid.h"
#include "Source/QOVgr/XgrGlobal.h"
#include "Source/QOVgr/XgrTileGridConfig.h"
#include "Source/QOVtacchart/XTacchartDrawArgs.h"
#include "Source/QOVtacchart/XTacchartEngine.h"
#include "Source/QOVtacchart/XTacchartLayerGrid.h"
#include "Source/QOVtacchart/XTacchartScale.h"
#include "Source/QOVtacchart/XTacchartScaleSource.h"
#include "Source/QOVtacchart/XTacchartTile.h"
#include "Source/QOVtacchart/XTacchartView.h"
#include "drawing/XDXT1.h"
#include "platform/PlatformDisplay.h"
#include "platform/PlatformWindow.h"
#include "tools/qovdemo/PngWriter.h"

#include <GL/gl.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace Veltrane::QOV::Tools {

using namespace GR;
using namespace TACCHART;

namespace {

constexpr int kWindowWidth = 720;  // two pixels a degree
constexpr double kPixelSize = 0.5;  // degrees a screen pixel
constexpr int kWindowHeight = 360;
constexpr int kTilePixels = 32;    // texels on a side of a tile picture
constexpr int kCheckerCell = 8;    // texels; a multiple of the DXT1 block
constexpr int kFrameTimeoutMs = 30000;   // generous: the machine may be loaded
// The tile coded with DXT1 is the one that holds Seoul.
constexpr double kDxtLon = 126.978, kDxtLat = 37.5665;

struct tagRGB { uint8_t r, g, b; };

// A checker of two colours by row and column, its north-west cell in the
// marker colour so that the picture's orientation shows. Rows bottom-up.
std::vector<uint8_t> MakeTilePicture(tagRGB a, tagRGB b, tagRGB marker)
{
    std::vector<uint8_t> rgb(kTilePixels * kTilePixels * 3);
    for (int y = 0; y < kTilePixels; ++y)
        for (int x = 0; x < kTilePixels; ++x) {
            const int i = x / kCheckerCell, j = (kTilePixels - 1 - y) / kCheckerCell;  // j counts from the top
            const tagRGB c = i == 0 && j == 0 ? marker : ((i + j) % 2 == 0 ? a : b);
            uint8_t* p = &rgb[(y * kTilePixels + x) * 3];
            p[0] = c.r, p[1] = c.g, p[2] = c.b;
        }
    return rgb;
}


/// The level-0 tiles of the configured grid as a map scale: two pixels a
/// degree everywhere; the tile holding Seoul DXT1-coded. Tiles are made on
/// the view's loader thread.
class XDemoScale : public XTacchartScale {
public:
    explicit XDemoScale(const tagXTileGrid& grid) : XTacchartScale(TYPE_KLI), m_grid(grid)
    {
        SetName("level-0 tiles");
        XgrLonLatToTile(0, kDxtLon, kDxtLat, m_nDxtRow, m_nDxtCol);
    }
    XVertex2<double> GetPixelSize(XVertex2<double>) override { return {kPixelSize, kPixelSize}; }
    bool GetTileKeys(XTacchartDrawArgs* pArgs, XMap<XString, XString>& keys) override
    {
        XVertex2<double> mn, mx;
        pArgs->GetExtent(mn, mx);
        const double s = XgrGetTileSize(0);
        for (int r = 0; r < m_grid.m_nRows0; ++r)
            for (int c = 0; c < m_grid.m_nCols0; ++c) {
                const double w = -180.0 + c * s, south = -90.0 + r * s;
                if (pArgs->IsRectInView(w, south, w + s, south + s))
                    keys.SetAt(Key(r, c), "");
            }
        return true;
    }
    XString GetTileKey(XVertex2<double> p) override
    {
        int r = 0, c = 0;
        XgrLonLatToTile(0, p.x, p.y, r, c);
        return Key(r, c);
    }
    XSmartPtr<XTacchartTile> LoadTile(const XString& strKey) override
    {
        int r = 0, c = 0;
        if (std::sscanf(strKey, "%d_%d", &r, &c) != 2 || r < 0 || c < 0 || r >= m_grid.m_nRows0 ||
            c >= m_grid.m_nCols0)
            return {};
        XSmartPtr<XTacchartTile> tile(new XTacchartTile);
        const double s = XgrGetTileSize(0);
        tile->m_strKey = strKey;
        tile->m_dWest = -180.0 + c * s, tile->m_dEast = tile->m_dWest + s;
        tile->m_dSouth = -90.0 + r * s, tile->m_dNorth = tile->m_dSouth + s;
        if (r == m_nDxtRow && c == m_nDxtCol) {
            const std::vector<uint8_t> rgb = MakeTilePicture({240, 240, 240}, {200, 30, 30}, {0, 0, 0});
            std::vector<uint8_t> blocks(XDXT1GetStorageSize(kTilePixels, kTilePixels));
            const uint32_t n = XDXT1CompressImage(kTextureRGB, rgb.data(), kTilePixels, kTilePixels, blocks.data());
            tile->m_pTexture = XgrCreateTexture(kTilePixels, kTilePixels, kTextureDXT1, blocks.data(), static_cast<int>(n));
        } else {
            // West to east from blue to orange, south to north from dark to light.
            const int nRows = m_grid.m_nRows0, nCols = m_grid.m_nCols0;
            const tagRGB a{static_cast<uint8_t>(40 + 180 * c / nCols), static_cast<uint8_t>(70 + 150 * r / nRows),
                           static_cast<uint8_t>(210 - 170 * c / nCols)};
            const tagRGB b{static_cast<uint8_t>(a.r * 3 / 4), static_cast<uint8_t>(a.g * 3 / 4),
                           static_cast<uint8_t>(a.b * 3 / 4)};
            const std::vector<uint8_t> rgb = MakeTilePicture(a, b, {255, 255, 255});
            tile->m_pTexture = XgrCreateTexture(kTilePixels, kTilePixels, kTextureRGB, rgb.data(), static_cast<int>(rgb.size()));
        }
        if (tile->m_pTexture == nullptr)
            return {};
        ++m_nLoaded;
        return tile;
    }
    bool IsTileExist(XString strKey) override
    {
        int r = 0, c = 0;
        return std::sscanf(strKey, "%d_%d", &r, &c) == 2 && r >= 0 && c >= 0 && r < m_grid.m_nRows0 &&
               c < m_grid.m_nCols0;
    }
    int TileCount() const { return m_grid.m_nRows0 * m_grid.m_nCols0; }
    int Loaded() const { return m_nLoaded.load(); }

private:
    static XString Key(int r, int c)
    {
        XString s;
        s.Format("%d_%d", r, c);
        return s;
    }
    tagXTileGrid m_grid;
    int m_nDxtRow = -1, m_nDxtCol = -1;
    std::atomic<int> m_nLoaded{0};
};

/// What the render thread reports to the main thread.
struct tagCanvasRun {
    int nFramesWanted = 1;
    std::atomic<int> nFrames{0};
    std::atomic<bool> bCaptured{false};  ///< set after the fields below are written
    std::atomic<bool> bFailed{false};
    int nCapturedFrame = 0;
    int nWidth = 0;
    int nHeight = 0;
    std::vector<uint8_t> rgb;  ///< the captured frame, bottom-up
};

/// Counts the view's frames; once every tile is cached and the wanted number
/// of frames is drawn, reads the frame back in its screen pass (before the
/// centre cross, which the view draws last). Keeps the view drawing until then.
class XCaptureLayer : public XRenderLayer {
public:
    XCaptureLayer(XDemoScale& scale, tagCanvasRun& run) : m_scale(scale), m_run(run) {}
    bool Initialize() override
    {
        SetInitialized(true);
        return true;
    }
    bool Render(XDrawArgs* pBase) override
    {
        auto* pArgs = static_cast<XTacchartDrawArgs*>(pBase);
        const int n = ++m_run.nFrames;
        m_bReady = m_scale.GetTileCount(pArgs) == m_scale.TileCount() && n >= m_run.nFramesWanted;
        if (!m_run.bCaptured)
            pArgs->Invalidate();  // keep drawing until captured
        return true;
    }
    bool RenderOrthoMode(XDrawArgs* pBase) override
    {
        if (!m_bReady || m_run.bCaptured)
            return true;
        const XViewport vp = static_cast<XTacchartDrawArgs*>(pBase)->GetViewport();
        const int w = vp.m_nWindowWidth, h = vp.m_nWindowHeight;
        m_run.rgb.assign(static_cast<size_t>(w) * h * 3, 0);
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, m_run.rgb.data());
        if (glGetError() != GL_NO_ERROR) {
            m_run.bFailed = true;
            return false;
        }
        m_run.nWidth = w, m_run.nHeight = h, m_run.nCapturedFrame = m_run.nFrames.load();
        m_run.bCaptured = true;
        return true;
    }

private:
    XDemoScale& m_scale;
    tagCanvasRun& m_run;
    bool m_bReady = false;
};

// Pumps the window's messages until the frame is captured, drawing failed or
// the time is up; whether it was captured.
bool PumpUntilCaptured(const tagCanvasRun& run)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFrameTimeoutMs);
    while (!run.bCaptured && !run.bFailed && std::chrono::steady_clock::now() < deadline)
        Platform::PumpMessages(10);
    return run.bCaptured;
}

}  // namespace

int RunMapCanvas(int nFrames, const std::string& strPng)
{
    if (!Platform::InitWindowSystem()) {
        std::printf("map canvas: no X display (%s); run the demo under X or Xvfb (scripts/demo starts one)\n",
                    Platform::WindowSystemError().c_str());
        return 1;
    }
    if (!Platform::IsGLAvailable()) {
        std::printf("map canvas: the display has no GLX configuration with RGBA, double buffer and depth 24\n");
        return 1;
    }
    XString strError;
    XTacchartEngine* pEngine = XTacchartEngine::Create(strError);
    if (pEngine == nullptr) {
        std::printf("map canvas: %s\n", static_cast<const char*>(strError));
        return 1;
    }
    const tagXTileGrid grid = XgrGetConfiguredTileGrid();
    XTacchartScaleSource source;
    auto* pScale = new XDemoScale(grid);
    source.AppendScale(pScale);

    Platform::tagXWindowCreate create;
    create.nWidth = kWindowWidth;
    create.nHeight = kWindowHeight;
    create.pszTitle = "QOV demo: map view over the level-0 tiles";
    // Messages go to the engine until it is detached.
    std::atomic<XTacchartEngine*> routed{pEngine};
    const HWND hWnd = Platform::CreateWindow(create, [&routed](MSG& m) -> LRESULT {
        if (XTacchartEngine* p = routed.load())
            p->PreTranslateMessage(&m);
        return 0;
    });
    if (hWnd == nullptr) {
        std::printf("map canvas: the window could not be created\n");
        pEngine->Detach();
        return 1;
    }
    tagCanvasRun run;
    run.nFramesWanted = nFrames < 1 ? 1 : nFrames;
    XTacchartView* pView = pEngine->AddView(hWnd);
    // The window's first WM_SIZE came before the view existed.
    int32_t cx = 0, cy = 0;
    if (Platform::GetClientSize(hWnd, cx, cy))
        pView->OnSize(SIZE_RESTORED, cx, cy);
    // The map's own grid layer: the degree graticule with its labels.
    auto* pGrid = new XTacchartLayerGrid;
    pGrid->SetType(XTacchartLayerGrid::TYPE_DEGREES);
    pView->AddLayer(pGrid);
    pView->AddLayer(new XCaptureLayer(*pScale, run));
    const bool bCentred = pView->SetScaleSource(&source);
    if (!bCentred || !pEngine->Initialize()) {
        std::printf("map canvas: the view could not be shown or the render thread could not be started\n");
        pEngine->DestoryView(pView);
        routed = nullptr;
        pEngine->Detach();
        Platform::DestroyWindow(hWnd);
        return 1;
    }
    const bool bCaptured = PumpUntilCaptured(run);
    XVertex2<double> seoul;
    const bool bConverted = pView->GetDrawArgs()->ScreenToGeographic(
        {std::round((kDxtLon + 180.0) / kPixelSize), std::round((90.0 - kDxtLat) / kPixelSize)}, seoul);
    const int nScale = pView->CalculateScale();
    pEngine->DestoryView(pView);  // deleted on the render thread
    routed = nullptr;
    pEngine->Detach();            // its Clear and deletion run on the render thread too
    Platform::DestroyWindow(hWnd);

    std::printf("map canvas: %d level-0 tiles of %.0f degrees loaded by the view's loader thread (1 DXT1-coded), "
                "drawn through XShaderCBS\n", pScale->Loaded(), XgrGetTileSize(0));
    if (bConverted)
        std::printf("map canvas: window pixel of Seoul is at %.2f E %.2f N; map scale 1:%d at the display's "
                    "pixels per inch\n", seoul.x, seoul.y, nScale);
    if (!bCaptured) {
        std::printf("map canvas: no frame was read back (%d frames drawn%s)\n", run.nFrames.load(),
                    run.bFailed ? ", drawing failed" : ", time ran out");
        return 1;
    }
    std::string strPngError;
    if (!WritePngBottomUpRGB(strPng, run.nWidth, run.nHeight, run.rgb, strPngError)) {
        std::printf("map canvas: %s was not written: %s\n", strPng.c_str(), strPngError.c_str());
        return 1;
    }
    std::printf("map canvas: %d frames drawn on the render thread, frame %d (%d x %d) written to %s\n",
                run.nFrames.load(), run.nCapturedFrame, run.nWidth, run.nHeight, strPng.c_str());
    return 0;
}

}  // namespace Veltrane::QOV::Tools
