#include "tools/qovdemo/MapViewer.h"

#include "Source/QOVgr/XFrameCaptureBuffer.h"
#include "Source/QOVgr/XRenderLayer.h"
#include "Source/QOVgr/XRenderTarget.h"
#include "Source/QOVgr/XTileGrid.h"
#include "Source/QOVtacchart/XImageProcessLayer.h"
#include "Source/QOVtacchart/XTacchartDrawArgs.h"
#include "Source/QOVtacchart/XTacchartEngine.h"
#include "Source/QOVtacchart/XTacchartLayerGrid.h"
#include "Source/QOVdfs/XRPFProvider.h"
#include "Source/QOVtacchart/XTacchartScale.h"
#include "Source/QOVtacchart/XTacchartScaleKLI.h"
#include "Source/QOVtacchart/XTacchartScaleKLP.h"
#include "Source/QOVtacchart/XTacchartScaleRPF.h"
#include "Source/QOVtacchart/XTacchartScaleSource.h"
#include "Source/QOVtacchart/XTacchartView.h"
#include "platform/PlatformDisplay.h"
#include "platform/PlatformGL.h"
#include "platform/PlatformWindow.h"
#include "raster/XDMBand.h"
#include "raster/XDMComposite.h"
#include "raster/XRSFile.h"
#include "tools/qovdemo/DemoComposite.h"
#include "tools/qovdemo/PngWriter.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <cstring>
#include <vector>

namespace Veltrane::QOV::Tools {

using namespace GR;
using namespace TACCHART;

namespace {

constexpr int kWindowWidth = 720;  // the globe at two pixels a degree
constexpr int kWindowHeight = 360;
constexpr int kFrameTimeoutMs = 60000;  // generous: the machine may be loaded
// The names picture: western Europe (London, Paris, Brussels, Zurich) on the
// level-1 imagery magnified 2.5 times, 0.0140625 degrees a pixel, between the
// pixel sizes of levels 3 and 2, where the label scale's range begins.
constexpr double kNamesLon = 4.0, kNamesLat = 49.6;
constexpr int kNamesImageryLevel = 1;
constexpr double kNamesRatio = 2.5;

/// Tells the capture when the view's image-process layer shows a picture of
/// the current placement: the composite's renders are counted, and the
/// picture is current once three renders have finished after the placement
/// (one may have been under way with the old view; the layer's worker starts
/// a render only after the previous one is handed over). The gate asks the
/// layer for each next render itself.
struct tagLayerGate {
    std::atomic<XImageProcessLayer*> pLayer{nullptr};
    Tools::tagCompositeRenders renders;
    std::atomic<int> nAsked{0};
    std::atomic<int> nTarget{INT32_MAX};  ///< closed until armed
    std::atomic<bool> bActive{false};

    /// Main thread, after a placement; false when the layer takes no request yet.
    bool Arm()
    {
        if (!bActive)
            return true;
        const int n = renders.nFinished.load();
        nAsked = n;
        nTarget = n + 3;
        return pLayer.load()->RequestUpdate();
    }
    /// Render thread: whether the layer's picture is current.
    bool Open()
    {
        if (!bActive)
            return true;
        const int n = renders.nFinished.load();
        if (n >= nTarget.load())
            return true;
        if (n > nAsked.load()) {
            nAsked = n;
            pLayer.load()->RequestUpdate();
        }
        return false;
    }
};

/// What the render thread reports to the main thread.
struct tagViewerRun {
    int nFramesWanted = 1;
    std::atomic<int> nFrames{0};
    tagLayerGate* pGate = nullptr;  ///< the image-process layer's gate; none: nothing to wait for
    std::atomic<int> nGateFrame{-1};  ///< the frame that first saw the gate open
    std::atomic<bool> bCaptured{false};  ///< set after the fields below are written
    std::atomic<bool> bFailed{false};
    int nCapturedFrame = 0;
    int nTiles = 0;
    int nWidth = 0;
    int nHeight = 0;
    std::vector<uint8_t> rgb;  ///< the captured frame, top-down
};

/// Counts the view's frames; once the map scale has no tile waiting for the
/// loader and the wanted number of frames is drawn, hands over the frame
/// captured off screen. Keeps the view drawing until then.
///
/// The view's frames go through a capture buffer: the screen pass of one
/// frame opens the capture, so the next frame's clear, tiles and layers go
/// into its framebuffer; that frame's screen pass (before the centre cross,
/// which the view draws last) reads it back, closes the capture and presents
/// the picture in the window, and opens the next capture while frames are
/// still wanted.
class XCaptureLayer : public XRenderLayer {
public:
    explicit XCaptureLayer(tagViewerRun& run) : m_run(run) {}
    bool Initialize() override
    {
        SetInitialized(true);
        return true;
    }
    bool Render(XDrawArgs* pBase) override
    {
        auto* pArgs = static_cast<XTacchartDrawArgs*>(pBase);
        const int n = ++m_run.nFrames;
        const XSmartPtr<XTacchartScale> scale = pArgs->GetScale();
        m_nTiles = scale ? scale->GetTileCount(pArgs) : 0;
        // The image-process layer draws after this one: a frame after the
        // one that saw its picture current shows it.
        if (m_run.nGateFrame.load() < 0 && (m_run.pGate == nullptr || m_run.pGate->Open()))
            m_run.nGateFrame = n;
        const int nGate = m_run.nGateFrame.load();
        m_bReady = scale && m_nTiles > 0 && scale->GetRequestCount(pArgs) == 0 && n >= m_run.nFramesWanted &&
                   nGate >= 0 && n > nGate;
        if (!m_run.bCaptured)
            pArgs->Invalidate();  // keep drawing until captured
        return true;
    }
    bool RenderOrthoMode(XDrawArgs* pBase) override
    {
        XRenderTarget* pTarget = pBase->GetRenderTarget();
        if (pTarget == nullptr)
            return false;
        const XViewport vp = static_cast<XTacchartDrawArgs*>(pBase)->GetViewport();
        if (m_bOpen) {
            // This frame was drawn into the capture: read it, show it.
            m_bOpen = false;
            pTarget->PresentCaptureBuffer(&vp, &m_buffer, true, true);
            if (m_bReady && !m_run.bCaptured && !TakeFrame(vp))
                return false;
        }
        if (m_run.bCaptured)
            return true;
        m_buffer.SetSize(vp.m_nWindowWidth, vp.m_nWindowHeight);
        m_bOpen = pTarget->BeginCapture(&m_buffer, m_run.nFrames.load(), 0);
        if (!m_bOpen)
            m_run.bFailed = true;
        return m_bOpen;
    }

private:
    // The captured picture, its rows top-down (the copies are turned over).
    bool TakeFrame(const XViewport& vp)
    {
        int w = 0, h = 0, aw = 0, ah = 0;
        m_buffer.GetRequestedSize(w, h);
        m_buffer.GetAllocatedSize(aw, ah);
        std::vector<uint8_t> copy(m_buffer.GetColorBytes());
        if (w != vp.m_nWindowWidth || h != vp.m_nWindowHeight || copy.size() != size_t(aw) * ah * 3 ||
            m_buffer.GetColor(copy.data(), copy.size(), nullptr, true) == nullptr) {
            m_run.bFailed = true;
            return false;
        }
        // The picture fills the bottom-left of the allocation: after turning
        // over, the last h rows, the first w pixels of each.
        m_run.rgb.assign(size_t(w) * h * 3, 0);
        for (int r = 0; r < h; ++r)
            std::memcpy(&m_run.rgb[size_t(r) * w * 3], &copy[(size_t(ah - h + r) * aw) * 3], size_t(w) * 3);
        m_run.nWidth = w, m_run.nHeight = h, m_run.nCapturedFrame = m_run.nFrames.load();
        m_run.nTiles = m_nTiles;
        m_run.bCaptured = true;
        return true;
    }

    tagViewerRun& m_run;
    XFrameCaptureBuffer m_buffer{true, 8};  ///< flip on copy; 8-pixel blocks
    bool m_bOpen = false;
    bool m_bReady = false;
    int m_nTiles = 0;
};

// Pumps the window's messages until `done` holds or the time is up (no
// limit when nTimeoutMs < 0); whether it holds.
template <class F>
bool PumpUntil(F done, int nTimeoutMs)
{
    const auto start = std::chrono::steady_clock::now();
    while (!done()) {
        if (nTimeoutMs >= 0 && std::chrono::steady_clock::now() - start > std::chrono::milliseconds(nTimeoutMs))
            return false;
        Platform::PumpMessages(10);
    }
    return true;
}

// Lets the capture layer read the next ready frame back; whether it did.
bool Capture(tagViewerRun& run, XTacchartView* pView, int nFrames)
{
    run.bFailed = false;
    run.nFrames = 0;
    if (run.pGate != nullptr)
        run.pGate->Arm();  // before the reset: the gate of the old placement must not open this one
    run.nGateFrame = -1;
    run.nFramesWanted = nFrames < 1 ? 1 : nFrames;
    run.bCaptured = false;
    pView->Invalidate();
    return PumpUntil([&] { return run.bCaptured || run.bFailed; }, kFrameTimeoutMs) && run.bCaptured;
}

bool WritePicture(const tagViewerRun& run, const std::string& strPng)
{
    std::string strPngError;
    if (!WritePngTopDownRGB(strPng, run.nWidth, run.nHeight, run.rgb, strPngError)) {
        std::printf("map viewer: %s was not written: %s\n", strPng.c_str(), strPngError.c_str());
        return false;
    }
    std::printf("map viewer: %d frames drawn on the render thread, frame %d (%d x %d) written to %s\n",
                run.nFrames.load(), run.nCapturedFrame, run.nWidth, run.nHeight, strPng.c_str());
    return true;
}

// The first RPF scale of the catalogue with a zone: its index and the middle of that zone.
int FindChart(const XTacchartScaleSource& source, XVertex2<double>& centre)
{
    for (int i = 0; i < source.GetNumofScale(); ++i) {
        const XSmartPtr<XTacchartScale> s = source.GetScale(i);
        if (!s || s->GetType() != XTacchartScale::TYPE_RPF)
            continue;
        auto* p = static_cast<XTacchartScaleRPF*>(s.Get());
        if (p->GetZoneCount() < 1)
            continue;
        const DFS::XRPFZone* z = p->GetZone(0);
        centre = XVertex2<double>((z->GetWest() + z->GetEast()) / 2.0, (z->GetSouth() + z->GetNorth()) / 2.0);
        return i;
    }
    return -1;
}

// The first KLI scale of the level; -1 when none.
int FindImagery(const XTacchartScaleSource& source, int nLevel)
{
    for (int i = 0; i < source.GetNumofScale(); ++i) {
        const XSmartPtr<XTacchartScale> s = source.GetScale(i);
        if (s && s->GetType() == XTacchartScale::TYPE_KLI && static_cast<XTacchartScaleKLI*>(s.Get())->GetLevel() == nLevel)
            return i;
    }
    return -1;
}

// The names the view's label scale collected for its last frame, and where.
int CountNames(XTacchartView* pView, std::string& strNames)
{
    XTacchartDrawArgs* pArgs = pView->GetDrawArgs();
    const XSmartPtr<XTacchartScale> label = pArgs->GetLabelScale();
    if (!label || label->GetType() != XTacchartScale::TYPE_KLP)
        return 0;
    int n = 0;
    for (int k = 0; k < 4; ++k)
        for (const IO::tagPName& name : static_cast<XTacchartScaleKLP*>(label.Get())->GetNames(k, pArgs->m_nViewId)) {
            char text[160];
            std::snprintf(text, sizeof text, "%s\"%s\" at %.6f, %.6f", n == 0 ? "" : "; ", name.szName, name.x, name.y);
            strNames += text;
            ++n;
        }
    return n;
}

// Puts one RPF provider over the listed tables of contents in front of the
// base imagery of every KLI scale at its first zone's level: chart pixels
// win, the imagery fills their transparent holes. The scale's index, or -1
// (no list, no usable chart, no scale of that level); `zone` gets the first
// zone's level and bounds.
struct tagChartZone {
    int nLevel = -1;
    double dEast = 0, dSouth = 0, dNorth = 0;
};
int PutChartsInFront(XTacchartScaleSource& source, const tagViewerOptions& options, tagChartZone& zone)
{
    if (options.strCharts.empty())
        return -1;
    std::ifstream list(options.strCharts);
    auto* pProvider = new DFS::XRPFProvider;
    std::string line;
    int nTocs = 0;
    while (std::getline(list, line))
        if (!line.empty() && pProvider->AddToc(line.c_str()))
            ++nTocs;
    if (pProvider->GetZoneCount() < 1) {
        std::printf("map viewer: no chart zone in the %d tables of contents listed in %s\n", nTocs,
                    options.strCharts.c_str());
        pProvider->Release();
        return -1;
    }
    const DFS::XRPFZone* pFirst = pProvider->GetZone(0);
    zone.nLevel = pFirst->GetLevel();
    zone.dEast = pFirst->GetEast(), zone.dSouth = pFirst->GetSouth(), zone.dNorth = pFirst->GetNorth();
    if (!options.strChartCache.empty())
        pProvider->SetCaching(true, options.strChartCache.c_str());
    int nFound = -1;
    for (int i = 0; i < source.GetNumofScale() && nFound < 0; ++i) {
        const XSmartPtr<XTacchartScale> s = source.GetScale(i);
        if (s && s->GetType() == XTacchartScale::TYPE_KLI &&
            static_cast<XTacchartScaleKLI*>(s.Get())->GetLevel() == zone.nLevel)
            nFound = i;
    }
    if (nFound < 0) {
        std::printf("map viewer: no imagery scale of level %d for the charts\n", zone.nLevel);
        pProvider->Release();
        return -1;
    }
    DFS::XKLIProviderGroup& group = static_cast<XTacchartScaleKLI*>(source.GetScale(nFound).Get())->GetProviderGroup();
    if (!group.AddProvider("Charts", pProvider, true, true) || !group.MoveToTop("Charts")) {
        std::printf("map viewer: the charts could not join the imagery scale %d\n", nFound);
        return -1;
    }
    std::printf("map viewer: %d chart zones of %d tables of contents in front of the imagery of scale %d (level %d)\n",
                pProvider->GetZoneCount(), nTocs, nFound, zone.nLevel);
    return nFound;
}

// Draws the dataset's first band over the map as a one-band composite in the
// view's own image-process layer (made by the view's first frame) and asks
// for the layer's first picture once the view is placed. False, with a
// message, when the layer does not come or refuses the composite; the gate
// is then opened so that the pictures are taken without it.
bool ShowRaster(XTacchartView* pView, RS::XRSFile& dataset, tagLayerGate& gate)
{
    XImageProcessLayer* pLayer = nullptr;
    if (!PumpUntil([&] { return (pLayer = pView->GetImageLayer()) != nullptr; }, kFrameTimeoutMs)) {
        std::printf("map viewer: the view made no image-process layer\n");
        gate.bActive = false;
        return false;
    }
    const Tools::tagDemoCompositeStyle style;
    RS::XDMComposite* pComposite = Tools::MakeDemoComposite(dataset, style, &gate.renders);
    gate.pLayer = pLayer;  // the gate asks for renders as soon as the first one is counted
    if (pComposite == nullptr || !pLayer->AddComposite(pComposite)) {
        if (pComposite != nullptr)
            pComposite->Release();  // refused: not the layer's
        std::printf("map viewer: the image-process layer refused the raster composite\n");
        gate.bActive = false;
        return false;
    }
    // The view is placed: the first picture is asked for as soon as the
    // layer takes requests (its first frame has run).
    if (!PumpUntil([&] { return gate.Arm(); }, kFrameTimeoutMs)) {
        std::printf("map viewer: the image-process layer took no update request\n");
        gate.bActive = false;
        return false;
    }
    RS::XDMBand* pBand = dataset.GetBand(0);
    const double west = pBand->GetUpperLeftX(), north = pBand->GetUpperLeftY();
    const double east = west + pBand->GetColumns() * pBand->GetPixelSizeX();
    const double south = north - pBand->GetRows() * pBand->GetPixelSizeY();
    XString strTable;
    Xfn::GetPaletteName(style.nTable, &strTable);
    std::printf("map viewer: raster composite \"%s\" in the view's image-process layer: %d x %d band, %d reduced "
                "levels, over %.9f..%.9f E, %.9f..%.9f N, cut %.3f..%.3f, linear stretch, colour table %d \"%s\"\n",
                static_cast<const char*>(pComposite->GetName()), pBand->GetColumns(), pBand->GetRows(),
                pBand->GetLevelCount(), west, east, south, north, style.dCutLow, style.dCutHigh,
                static_cast<int>(style.nTable), static_cast<const char*>(strTable));
    return true;
}

}  // namespace

int RunMapViewer(const tagViewerOptions& options)
{
    if (!Platform::InitWindowSystem()) {
        std::printf("map viewer: no X display (%s); run the demo under X or Xvfb (scripts/demo starts one)\n",
                    Platform::WindowSystemError().c_str());
        return 1;
    }
    if (!Platform::IsGLAvailable()) {
        std::printf("map viewer: the display has no GLX configuration with RGBA, double buffer and depth 24\n");
        return 1;
    }
    XTacchartScaleSource source;
    if (!source.InitFromXML(options.strCatalogue.c_str())) {
        std::printf("map viewer: the scale catalogue %s did not load\n", options.strCatalogue.c_str());
        return 1;
    }
    std::printf("map viewer: catalogue %s: %d map scales, %d label scales\n", options.strCatalogue.c_str(),
                source.GetNumofScale(), source.GetNumofLabelScale());
    tagChartZone edgeZone;
    const int nEdgeScale = PutChartsInFront(source, options, edgeZone);
    // The raster dataset outlives the view: its composite reads its bands
    // until the view's layers are deleted.
    tagLayerGate gate;
    std::unique_ptr<RS::XRSFile, void (*)(RS::XRSFile*)> dataset(nullptr, [](RS::XRSFile* p) {
        if (p != nullptr)
            p->Release();
    });
    if (!options.strRaster.empty()) {
        std::string strError;
        dataset = Tools::OpenDemoDataset(options.strRaster, strError);
        if (!dataset)
            std::printf("map viewer: no raster composite: %s\n", strError.c_str());
    }
    static const char* const kTypes[] = {"RPF", "KLI", "KLP"};
    for (int i = 0; i < source.GetNumofScale(); ++i) {
        const XSmartPtr<XTacchartScale> s = source.GetScale(i);
        std::printf("map viewer:   scale %d: %s \"%s\"\n", i, kTypes[s->GetType()], static_cast<const char*>(s->GetName()));
    }

    XString strError;
    XTacchartEngine* pEngine = XTacchartEngine::Create(strError);
    if (pEngine == nullptr) {
        std::printf("map viewer: %s\n", static_cast<const char*>(strError));
        return 1;
    }
    Platform::tagXWindowCreate create;
    create.nWidth = kWindowWidth;
    create.nHeight = kWindowHeight;
    create.pszTitle = "QOV map viewer: left drag pans, right drag rotates, wheel zooms, Ctrl+wheel scales";
    // Every message of the window goes to the engine (and on to the view)
    // until the engine is detached; a close request ends the interactive run.
    std::atomic<XTacchartEngine*> routed{pEngine};
    std::atomic<bool> bClosed{false};
    const HWND hWnd = Platform::CreateWindow(create, [&routed, &bClosed](MSG& m) -> LRESULT {
        if (m.message == WM_CLOSE || m.message == WM_DESTROY)
            bClosed = true;
        if (XTacchartEngine* p = routed.load())
            p->PreTranslateMessage(&m);
        return 0;
    });
    if (hWnd == nullptr) {
        std::printf("map viewer: the window could not be created\n");
        pEngine->Detach();
        return 1;
    }
    tagViewerRun run;
    run.nFramesWanted = options.nFrames < 1 ? 1 : options.nFrames;
    if (dataset) {
        gate.bActive = true;  // closed until the composite is placed
        run.pGate = &gate;
    }
    XTacchartView* pView = pEngine->AddView(hWnd);
    // The window's first WM_SIZE came before the view existed.
    int32_t cx = 0, cy = 0;
    if (Platform::GetClientSize(hWnd, cx, cy))
        pView->OnSize(SIZE_RESTORED, cx, cy);
    pView->GetDrawArgs()->SetViewport(XViewport(cx, cy));
    pView->AddLayer(new XCaptureLayer(run));
    // Every host view carries a grid layer; the viewer picks its grid per picture.
    auto* pGrid = new XTacchartLayerGrid;
    pGrid->SetType(XTacchartLayerGrid::TYPE_DEGREES);
    pView->AddLayer(pGrid);
    pView->SetZoomType(XTacchartView::ZOOM_MOUSE_POSITION);
    pView->GetDrawArgs()->SetRotatable(true);
    // The whole globe on the coarsest scale, magnified to fit the window.
    const bool bShown = pView->SetScaleSource(&source) && pView->ZoomFitRect(0, -180.0, -90.0, 180.0, 90.0, false);
    if (!bShown || !pEngine->Initialize()) {
        std::printf("map viewer: the view could not be shown or the render thread could not be started\n");
        pEngine->DestoryView(pView);
        routed = nullptr;
        pEngine->Detach();
        Platform::DestroyWindow(hWnd);
        return 1;
    }
    const bool bRaster = !dataset || ShowRaster(pView, *dataset, gate);
    const bool bCaptured = PumpUntil([&] { return run.bCaptured || run.bFailed; }, kFrameTimeoutMs) && run.bCaptured;
    const double dRatio = pView->GetRatio();
    const int nScale = pView->CalculateScale();
    int nResult = bRaster ? 0 : 1;
    if (!bCaptured) {
        std::printf("map viewer: no frame was read back (%d frames drawn%s)\n", run.nFrames.load(),
                    run.bFailed ? ", drawing failed" : ", time ran out");
        nResult = 1;
    } else {
        std::printf("map viewer: scale 0 at ratio %.4f (1:%d at the display's pixels per inch), %d tiles loaded by "
                    "the view's loader thread\n", dRatio, nScale, run.nTiles);
        std::printf("map viewer: degree grid every %g degrees\n",
                    XTacchartLayerGrid::GetInterval(pView->GetDrawArgs()->GetCurrent().pixelSize.x));
        if (WritePicture(run, options.strPng) == false)
            nResult = 1;
    }
    // The chart at its own pixels, over the middle of its first zone.
    XVertex2<double> centre;
    const int nChart = nResult == 0 && !options.strChartPng.empty() ? FindChart(source, centre) : -1;
    if (nChart >= 0) {
        pGrid->SetType(XTacchartLayerGrid::TYPE_GARS);
        pView->SetRatio(1.0);
        pView->UpdateLabelScale();
        if (!pView->SetGeoToCenter(nChart, centre) || !Capture(run, pView, options.nFrames)) {
            std::printf("map viewer: the chart could not be shown\n");
            nResult = 1;
        } else {
            const XVertex2<double> px = pView->GetDrawArgs()->GetCurrent().pixelSize;
            std::printf("map viewer: chart scale %d centred on %.9f, %.9f at %.12f x %.12f degrees a pixel, %d "
                        "tiles\n", nChart, centre.x, centre.y, px.x, px.y, run.nTiles);
            bool bNames = false;
            const double dCell = XTacchartLayerGrid::GetGARSCellSize(px.x, bNames);
            std::printf("map viewer: GARS grid of %g-degree cells%s\n", dCell, bNames ? " with their names" : "");
            nResult = WritePicture(run, options.strChartPng) ? 0 : 1;
        }
    }
    // The imagery scale with the charts in front, across the first zone's
    // eastern edge: chart on the left, imagery on the right.
    if (nResult == 0 && nEdgeScale >= 0 && !options.strEdgePng.empty()) {
        pGrid->SetType(XTacchartLayerGrid::TYPE_NONE);
        pView->SetRatio(1.0);
        const XVertex2<double> edge(edgeZone.dEast, (edgeZone.dSouth + edgeZone.dNorth) / 2.0);
        if (!pView->SetGeoToCenter(nEdgeScale, edge) || !Capture(run, pView, options.nFrames)) {
            std::printf("map viewer: the chart edge could not be shown\n");
            nResult = 1;
        } else {
            const XVertex2<double> px = pView->GetDrawArgs()->GetCurrent().pixelSize;
            std::printf("map viewer: edge scale %d centred on %.9f, %.9f at %.12f x %.12f degrees a pixel, %d tiles\n",
                        nEdgeScale, edge.x, edge.y, px.x, px.y, run.nTiles);
            nResult = WritePicture(run, options.strEdgePng) ? 0 : 1;
        }
    }
    // Western Europe with the label scale's place names.
    const int nNamesScale = FindImagery(source, kNamesImageryLevel);
    if (nResult == 0 && !options.strNamesPng.empty() && nNamesScale >= 0 && source.GetNumofLabelScale() > 0) {
        pGrid->SetType(XTacchartLayerGrid::TYPE_NONE);
        pView->SetRatio(kNamesRatio);
        pView->UpdateLabelScale();
        const XVertex2<double> place(kNamesLon, kNamesLat);
        if (!pView->SetGeoToCenter(nNamesScale, place) || !Capture(run, pView, options.nFrames)) {
            std::printf("map viewer: the place names could not be shown\n");
            nResult = 1;
        } else {
            const XVertex2<double> px = pView->GetDrawArgs()->GetCurrent().pixelSize;
            std::string strNames;
            const int nNames = CountNames(pView, strNames);
            std::printf("map viewer: names scale %d centred on %.9f, %.9f at %.12f x %.12f degrees a pixel, %d tiles, "
                        "%d names: %s\n", nNamesScale, place.x, place.y, px.x, px.y, run.nTiles, nNames,
                        strNames.c_str());
            nResult = WritePicture(run, options.strNamesPng) ? 0 : 1;
        }
    }
    if (options.bInteractive && !bClosed) {
        pGrid->SetType(XTacchartLayerGrid::TYPE_DEGREES);
        std::printf("map viewer: left drag pans, right drag rotates, the wheel steps through the scales, Ctrl+wheel "
                    "changes the ratio; close the window to end\n");
        std::fflush(stdout);
        // Each new scale or centre the user's input brings is reported.
        XTacchartDrawArgs* pArgs = pView->GetDrawArgs();
        int nShownScale = pArgs->GetScaleIndex();
        XVertex2<double> shown = pArgs->GetQueuedCenter();
        const XVertex2<double> px = pArgs->GetCurrent().pixelSize;
        std::printf("map viewer: interactive from scale %d centred on %.9f, %.9f at %.12f x %.12f degrees a pixel\n",
                    nShownScale, shown.x, shown.y, px.x, px.y);
        std::fflush(stdout);
        PumpUntil(
            [&] {
                const int k = pArgs->GetScaleIndex();
                const XVertex2<double> c = pArgs->GetQueuedCenter();
                if (k != nShownScale || c.x != shown.x || c.y != shown.y) {
                    nShownScale = k, shown = c;
                    std::printf("map viewer: now scale %d centred on %.9f, %.9f\n", k, c.x, c.y);
                    std::fflush(stdout);
                }
                return bClosed.load();
            },
            -1);
    }
    pEngine->DestoryView(pView);  // deleted on the render thread
    routed = nullptr;
    pEngine->Detach();            // its Clear and deletion run on the render thread too
    Platform::DestroyWindow(hWnd);
    return nResult;
}

}  // namespace Veltrane::QOV::Tools
