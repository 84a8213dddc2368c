#include "tools/qovdemo/MapCanvas.h"

#include "Source/QOVgr/XDrawArgs.h"
#include "Source/QOVgr/XRenderEngine.h"
#include "Source/QOVgr/XRenderLayer.h"
#include "Source/QOVgr/XRenderTarget.h"
#include "Source/QOVgr/XShaderCBS.h"
#include "Source/QOVgr/XTexture.h"
#include "Source/QOVgr/XTileGrid.h"
#include "Source/QOVgr/XViewArea.h"
#include "Source/QOVgr/XgrGlobal.h"
#include "Source/QOVgr/XgrTileGridConfig.h"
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

namespace {

constexpr int kViewId = 1;
constexpr int kWindowWidth = 720;  // two pixels a degree
constexpr int kWindowHeight = 360;
constexpr int kTilePixels = 32;    // texels on a side of a tile picture
constexpr int kCheckerCell = 8;    // texels; a multiple of the DXT1 block
constexpr double kGraticuleStep = 30.0;  // degrees
constexpr int kFrameTimeoutMs = 30000;   // generous: the machine may be loaded
// The tile coded with DXT1 is the one that holds Seoul.
constexpr double kDxtLon = 126.978, kDxtLat = 37.5665;

struct tagRGB { uint8_t r, g, b; };

/// One level-0 tile and its picture (owned; freed with the texture calls).
struct tagDemoTile {
    int nRow = 0;
    int nCol = 0;
    bool bDXT1 = false;
    tagXTexture* pTexture = nullptr;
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
    int nUploaded = 0;
    bool bShader = false;
};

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

// Every level-0 tile of the configured grid as a texture record; one of them
// DXT1-coded. Empty when a record cannot be made.
std::vector<tagDemoTile> MakeTiles(const tagXTileGrid& grid)
{
    int nRows = 0, nCols = 0, nDxtRow = -1, nDxtCol = -1;
    if (!grid.GridSize(0, nRows, nCols))
        return {};
    grid.LonLatToTile(0, kDxtLon, kDxtLat, nDxtRow, nDxtCol);
    std::vector<tagDemoTile> tiles;
    for (int r = 0; r < nRows; ++r)
        for (int c = 0; c < nCols; ++c) {
            tagDemoTile tile{r, c, r == nDxtRow && c == nDxtCol, nullptr};
            if (tile.bDXT1) {
                const std::vector<uint8_t> rgb = MakeTilePicture({240, 240, 240}, {200, 30, 30}, {0, 0, 0});
                std::vector<uint8_t> blocks(XDXT1GetStorageSize(kTilePixels, kTilePixels));
                const uint32_t n = XDXT1CompressImage(kTextureRGB, rgb.data(), kTilePixels, kTilePixels, blocks.data());
                tile.pTexture = XgrCreateTexture(kTilePixels, kTilePixels, kTextureDXT1, blocks.data(),
                                                 static_cast<int>(n));
            } else {
                // West to east from blue to orange, south to north from dark to light.
                const tagRGB a{static_cast<uint8_t>(40 + 180 * c / nCols), static_cast<uint8_t>(70 + 150 * r / nRows),
                               static_cast<uint8_t>(210 - 170 * c / nCols)};
                const tagRGB b{static_cast<uint8_t>(a.r * 3 / 4), static_cast<uint8_t>(a.g * 3 / 4),
                               static_cast<uint8_t>(a.b * 3 / 4)};
                const std::vector<uint8_t> rgb = MakeTilePicture(a, b, {255, 255, 255});
                tile.pTexture = XgrCreateTexture(kTilePixels, kTilePixels, kTextureRGB, rgb.data(),
                                                 static_cast<int>(rgb.size()));
            }
            if (tile.pTexture == nullptr) {
                for (tagDemoTile& t : tiles)
                    XgrDeleteTexture(t.pTexture);
                return {};
            }
            tiles.push_back(tile);
        }
    return tiles;
}

/// The whole globe in longitude (x) and latitude (y), degrees, filling its window.
class XCanvasView : public XViewArea {
public:
    XCanvasView()
    {
        m_args.m_nKind = XDrawArgs::TYPE_MAP;
        m_args.m_nViewId = kViewId;
        m_args.m_pViewArea = this;
        m_args.m_projState.SetOrtho(-180.0, 180.0, -90.0, 90.0, -1.0, 1.0);
        m_pDrawArgs = &m_args;
        SetRelativeViewport(0.0f, 0.0f, 1.0f, 1.0f);
    }
    XDrawArgs& Args() { return m_args; }

    XCamera* GetCamera() override { return nullptr; }
    void* ReservedObject1() override { return nullptr; }
    void* ReservedObject2() override { return nullptr; }
    void Reserved3() override {}
    void Reserved4() override {}
    void Reserved5() override {}
    using XViewArea::ConvertCoordinate1;
    /// Window pixel (a, b) to longitude, latitude in degrees.
    bool ConvertCoordinate1(double a, double b, XVertex3<double>& out) override
    {
        XViewport vp;
        if (!GetViewport(vp) || vp.m_nWidth < 1 || vp.m_nHeight < 1)
            return false;
        out = XVertex3<double>(-180.0 + 360.0 * (a - vp.m_nX) / vp.m_nWidth,
                               90.0 - 180.0 * (b - vp.m_nY) / vp.m_nHeight, 0.0);
        return true;
    }
    bool ConvertCoordinate2(double, double, double, XVertex3<double>&) override { return false; }
    bool ConvertCoordinate3(double, double, XVertex3<double>&) override { return false; }
    bool ConvertCoordinate4(double, double, double, XVertex3<double>&) override { return false; }
    bool ConvertCoordinate5(double, double, double, XVertex3<double>&) override { return false; }
    bool ConvertCoordinate6(double, double, double, XVertex3<double>&) override { return false; }

private:
    XDrawArgs m_args;
};

/// Lines every 30 degrees over the tiles, in the view's lon/lat projection.
class XGraticuleLayer : public XRenderLayer {
public:
    bool Render(XDrawArgs*) override
    {
        glColor3ub(255, 230, 90);
        glBegin(GL_LINES);
        for (double lon = -180.0 + kGraticuleStep; lon < 180.0; lon += kGraticuleStep)
            glVertex2d(lon, -90.0), glVertex2d(lon, 90.0);
        for (double lat = -90.0 + kGraticuleStep; lat < 90.0; lat += kGraticuleStep)
            glVertex2d(-180.0, lat), glVertex2d(180.0, lat);
        glEnd();
        glColor3ub(255, 255, 255);
        return true;
    }
};

/// Draws the canvas every render cycle; uploads the tiles and builds the
/// shader at its first frame and reads back frame nFramesWanted.
class XCanvasEngine : public XRenderEngine {
public:
    XCanvasEngine(XRenderTarget& target, XCanvasView& view, XGraticuleLayer& layer, std::vector<tagDemoTile> tiles,
                  const tagXTileGrid& grid, tagCanvasRun& run)
        : m_target(target), m_view(view), m_layer(layer), m_tiles(std::move(tiles)), m_grid(grid), m_run(run) {}
    ~XCanvasEngine() override { FreeTiles(); }

    bool RenderFrame() override
    {
        const HWND hWnd = m_view.GetWindowHandle();
        if (!m_target.MakeCurrent(hWnd, true)) {
            m_run.bFailed = true;
            return false;
        }
        if (!m_bPrepared)
            Prepare();
        XViewport vp;
        m_view.GetViewport(vp);
        m_target.SetViewport(vp);
        m_target.SetClearColor(0.05f, 0.08f, 0.15f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        XDrawArgs& args = m_view.Args();
        m_target.SetProjection(args.m_projState);  // pushes both matrices
        DrawTiles();
        m_view.RenderLayers(&args, false);
        m_view.RenderLayers(&args, true);
        glMatrixMode(GL_PROJECTION);
        glPopMatrix();
        glMatrixMode(GL_MODELVIEW);
        glPopMatrix();
        const int n = ++m_run.nFrames;
        if (n >= m_run.nFramesWanted && !m_run.bCaptured)
            ReadBack(vp, n);
        m_target.SwapBuffers();
        m_target.MakeCurrent(hWnd, false);
        return true;
    }
    bool Detach() override { return m_target.RemoveRenderEngine(this); }
    /// GL objects belong to the render thread: they go here, with a context current.
    bool Clear() override
    {
        const HWND hWnd = m_view.GetWindowHandle();
        const bool bCurrent = m_target.MakeCurrent(hWnd, true);
        m_layer.Clear();
        m_pShader.reset();
        FreeTiles();
        if (bCurrent)
            m_target.MakeCurrent(hWnd, false);
        return true;
    }

private:
    void Prepare()
    {
        for (tagDemoTile& t : m_tiles)
            m_run.nUploaded += m_target.CreateTexture(t.pTexture) ? 1 : 0;
        m_pShader = std::make_unique<XShaderCBS>();
        m_pShader->SetBrightness(1.05f);
        m_pShader->SetContrast(1.15f);
        m_pShader->SetSaturation(1.3f);
        m_run.bShader = m_pShader->GetProgram() != 0;
        m_bPrepared = true;
    }

    void DrawTiles()
    {
        const double s = m_grid.TileSize(0);
        glEnable(GL_TEXTURE_2D);
        m_pShader->Begin();
        for (const tagDemoTile& t : m_tiles) {
            if (!t.pTexture->m_bUploaded)
                continue;
            double lon = 0.0, lat = 0.0;
            m_grid.TileCentre(0, t.nRow, t.nCol, lon, lat);
            // Uncompressed pictures start at their bottom row, DXT1 ones at their top.
            const double tSouth = t.bDXT1 ? 1.0 : 0.0, tNorth = 1.0 - tSouth;
            glBindTexture(GL_TEXTURE_2D, t.pTexture->m_dwTexture);
            glBegin(GL_QUADS);
            glTexCoord2d(0.0, tSouth), glVertex2d(lon - s / 2, lat - s / 2);
            glTexCoord2d(1.0, tSouth), glVertex2d(lon + s / 2, lat - s / 2);
            glTexCoord2d(1.0, tNorth), glVertex2d(lon + s / 2, lat + s / 2);
            glTexCoord2d(0.0, tNorth), glVertex2d(lon - s / 2, lat + s / 2);
            glEnd();
        }
        m_pShader->End();
        glBindTexture(GL_TEXTURE_2D, 0);
        glDisable(GL_TEXTURE_2D);
    }

    void ReadBack(const XViewport& vp, int nFrame)
    {
        const int w = vp.m_nWindowWidth, h = vp.m_nWindowHeight;
        m_run.rgb.assign(static_cast<size_t>(w) * h * 3, 0);
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, m_run.rgb.data());
        if (glGetError() != GL_NO_ERROR) {
            m_run.bFailed = true;
            return;
        }
        m_run.nWidth = w, m_run.nHeight = h, m_run.nCapturedFrame = nFrame;
        m_run.bCaptured = true;
    }

    void FreeTiles()
    {
        for (tagDemoTile& t : m_tiles)
            XgrDeleteTexture(t.pTexture);  // no GL call without a current context
        m_tiles.clear();
    }

    XRenderTarget& m_target;
    XCanvasView& m_view;
    XGraticuleLayer& m_layer;
    std::vector<tagDemoTile> m_tiles;
    tagXTileGrid m_grid;
    tagCanvasRun& m_run;
    std::unique_ptr<XShaderCBS> m_pShader;
    bool m_bPrepared = false;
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

// Window pixel to longitude and latitude through the next frame of the view.
void ShowConversion(XGraticuleLayer& layer, const tagXTileGrid& grid)
{
    const double x = std::round((kDxtLon + 180.0) * kWindowWidth / 360.0);
    const double y = std::round((90.0 - kDxtLat) * kWindowHeight / 180.0);
    XVertex3<double> at;
    int nRow = 0, nCol = 0;
    if (!layer.ConvertPoint(kViewId, x, y, at, -1) || !grid.LonLatToTile(0, at.x, at.y, nRow, nCol)) {
        std::printf("map canvas: window pixel (%.0f, %.0f) was not converted\n", x, y);
        return;
    }
    std::printf("map canvas: window pixel (%.0f, %.0f) is at %.2f E %.2f N on the render thread, "
                "level-0 tile row %d column %d\n", x, y, at.x, at.y, nRow, nCol);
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
    QOVgrGlobal* pGlobal = XgrGetGlobal();
    if (pGlobal == nullptr || pGlobal->m_pRenderTarget == nullptr) {
        std::printf("map canvas: no graphics record (libXProcHub.so must sit beside qovdemo)\n");
        return 1;
    }
    XRenderTarget& target = *pGlobal->m_pRenderTarget;
    const tagXTileGrid grid = XgrGetConfiguredTileGrid();
    std::vector<tagDemoTile> tiles = MakeTiles(grid);
    if (tiles.empty()) {
        std::printf("map canvas: the tile textures could not be made\n");
        return 1;
    }
    const size_t nTiles = tiles.size();

    XCanvasView view;
    XGraticuleLayer graticule;
    view.AddLayer(&graticule);
    Platform::tagXWindowCreate create;
    create.nWidth = kWindowWidth;
    create.nHeight = kWindowHeight;
    create.pszTitle = "QOV demo: level-0 tiles";
    const HWND hWnd = Platform::CreateWindow(create, [&view](MSG& m) -> LRESULT {
        view.PreTranslateMessage(&m);
        return 0;
    });
    if (hWnd == nullptr) {
        std::printf("map canvas: the window could not be created\n");
        for (tagDemoTile& t : tiles)
            XgrDeleteTexture(t.pTexture);
        return 1;
    }
    // The window's first WM_SIZE came before the view knew its window.
    view.SetWindowHandle(hWnd);
    int32_t cx = 0, cy = 0;
    if (Platform::GetClientSize(hWnd, cx, cy))
        view.OnSize(SIZE_RESTORED, cx, cy);

    tagCanvasRun run;
    run.nFramesWanted = nFrames < 1 ? 1 : nFrames;
    target.RegisterWindow(hWnd);
    auto* pEngine = new XCanvasEngine(target, view, graticule, std::move(tiles), grid, run);
    if (!target.Initialize() || !target.AddRenderEngine(pEngine)) {
        delete pEngine;
        Platform::DestroyWindow(hWnd);
        std::printf("map canvas: the render thread could not be started\n");
        return 1;
    }
    const bool bCaptured = PumpUntilCaptured(run);
    if (bCaptured)
        ShowConversion(graticule, grid);
    target.RemoveRenderEngine(pEngine);  // its Clear and deletion run on the render thread
    Platform::DestroyWindow(hWnd);

    std::printf("map canvas: %zu level-0 tiles of %.0f degrees (%d uploaded, 1 DXT1-coded), shader %s\n", nTiles,
                grid.TileSize(0), run.nUploaded,
                run.bShader ? "XShaderCBS (brightness 1.05, contrast 1.15, saturation 1.3)" : "not built");
    if (!bCaptured) {
        std::printf("map canvas: no frame was read back (%d frames drawn%s)\n", run.nFrames.load(),
                    run.bFailed ? ", drawing failed" : ", time ran out");
        return 1;
    }
    std::string strError;
    if (!WritePngBottomUpRGB(strPng, run.nWidth, run.nHeight, run.rgb, strError)) {
        std::printf("map canvas: %s was not written: %s\n", strPng.c_str(), strError.c_str());
        return 1;
    }
    std::printf("map canvas: %d frames drawn on the render thread, frame %d (%d x %d) written to %s\n",
                run.nFrames.load(), run.nCapturedFrame, run.nWidth, run.nHeight, strPng.c_str());
    return 0;
}

}  // namespace Veltrane::QOV::Tools
