// The frame of a map view: the map pass in world coordinates and the screen
// pass in window pixels.
#include "Source/QOVtacchart/XTacchartView.h"

#include "Source/QOVgr/XFrameCaptureBuffer.h"
#include "Source/QOVgr/XRenderLayer.h"
#include "Source/QOVgr/XRenderTarget.h"
#include "Source/QOVgr/XShaderCBS.h"
#include "Source/QOVgr/XViewState.h"
#include "Source/QOVtacchart/XTacchartScale.h"
#include "Source/QOVtacchart/XTacchartScaleSource.h"
#include "Source/QOVtacchart/XTacchartToolbox.h"

#include <GL/glew.h>

#include <cmath>
#include <cstdint>
#include <mutex>
#include <vector>

namespace Veltrane::QOV::TACCHART {

namespace {

// Render-state codes of the render target.
constexpr int kStateTexture2D = 3, kStateDepthTest = 7, kStateCullFace = 22, kStatePolygonMode = 2;
constexpr int kOn = 1, kCullingOff = 0x903, kPolygonFill = 0x1B02;
constexpr double kDefaultNear = -100.0, kDefaultFar = 100.0;  // planes of the map pass
constexpr double kOrthoNear = -1.0, kOrthoFar = 1000.0;       // planes of the screen pass
constexpr double kCrossHalf = 15.0;                           // pixels
constexpr float kCrossOutline = 3.0f, kCrossLine = 1.0f;      // line widths, pixels
// One full turn in degrees of longitude, the distance between neighbouring wrap copies.
constexpr double kTurn = 360.0;

}  // namespace

void XTacchartView::RenderProcess() { (void)DrawFrame(nullptr); }

// Window frames and captures share this path, so a capture shows what the window would. The result
// is true once the passes have run, even if the read back then failed; for pixels, look at
// pCapture->bDrawn.
bool XTacchartView::DrawFrame(tagXTacchartCapture* pCapture)
{
    std::scoped_lock frame(m_csFrame);  // two frames of one view never overlap
    if (m_pTarget == nullptr || !m_args.GetScale())
        return false;
    // From here on the context is current on this thread, so each later return must first release
    // it with MakeCurrent(m_hWnd, false).
    if (!m_pTarget->MakeCurrent(m_hWnd, true)) {
        Invalidate();  // drawn when the context comes back
        return false;
    }
    {
        // The window thread writes the size, so both numbers are compared and copied under the
        // size lock; the block ends before drawing so that a resize need not wait for the whole
        // frame.
        std::scoped_lock lock(m_csSize);
        const GR::XViewport vp = m_args.GetViewport();
        if (m_nWindowWidth != vp.m_nWindowWidth || m_nWindowHeight != vp.m_nWindowHeight) {
            const GR::XViewport next(0, 0, m_nWindowWidth, m_nWindowHeight, m_nWindowWidth, m_nWindowHeight);
            m_args.SetViewport(next);
            m_pTarget->SetViewport(next);
            // Marked before the Update call below, so this frame already works with the new size.
            m_args.MarkRecompute();
        }
    }
    m_args.Update();
    const bool bGL = m_pTarget->GetGraphicMode() == GR::XRenderTarget::kGraphicModeOpenGL;
    // The buffer has to be opened before the clear, or the clear and the passes would land in the
    // window. Without OpenGL the test stops early and no buffer is touched.
    if (pCapture != nullptr && (!bGL || !BeginFrameCapture(m_args.GetViewport()))) {
        m_pTarget->MakeCurrent(m_hWnd, false);
        return false;
    }
    // RenderMap reads this pair in place of the draw state's brightness. The frame lock keeps it
    // private to this frame, and the flag is cleared after the passes so that the next window
    // frame uses its own factor.
    m_bFrameBrightness = pCapture != nullptr && pCapture->bBrightness;
    m_fFrameBrightness = pCapture != nullptr ? pCapture->fBrightness : 1.0f;
    float background[4];
    m_args.GetBackground(background);
    m_pTarget->SetClearColor(background[0], background[1], background[2], background[3]);
    if (bGL) {
        m_pTarget->SetViewport(m_args.GetViewport());  // this context's, also after another view drew
        m_pTarget->SetClearDepth(1.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        m_pTarget->SetRenderState(kStateTexture2D, kOn);
        m_pTarget->SetRenderState(kStateDepthTest, kOn);
        m_pTarget->SetRenderState(kStateCullFace, kCullingOff);
        m_pTarget->SetRenderState(kStatePolygonMode, kPolygonFill);
        m_pTarget->LoadIdentity();
    }
    // Negative planes select the defaults. The result is kept because the matrices may be popped
    // only if they were pushed; an unmatched pop would underflow the GL stacks.
    const bool bProjected = SetupProjection(-1.0, -1.0);
    if (m_args.m_eProjection == XTacchartDrawArgs::PROJECTION_GEOGRAPHIC)
        RenderMap(&m_args);
    RenderScreen(&m_args);
    if (bGL && bProjected) {
        // The orthographic projection pushed both matrices.
        glMatrixMode(GL_PROJECTION);
        glPopMatrix();
        glMatrixMode(GL_MODELVIEW);
        glPopMatrix();
    }
    m_bFrameBrightness = false;
    // Read back or swap comes before the context is released, since both work on the current
    // context.
    if (pCapture != nullptr)
        EndFrameCapture(pCapture);  // the window keeps its last frame: no swap
    else if (bGL && m_pTarget->GetCurrentContext() != nullptr)
        m_pTarget->SwapBuffers();
    m_pTarget->MakeCurrent(m_hWnd, false);
    return true;
}

bool XTacchartView::BeginFrameCapture(const GR::XViewport& vp)
{
    if (vp.m_nWidth <= 0 || vp.m_nHeight <= 0)
        return false;
    // Made on first use, with the context current, and kept for later captures; only its size is
    // set anew each time, as the window may have changed.
    if (m_pCaptureBuffer == nullptr)  // rows turned top-down on copy; no block rounding
        m_pCaptureBuffer = std::make_unique<GR::XFrameCaptureBuffer>(true, 1);
    m_pCaptureBuffer->SetSize(vp.m_nWidth, vp.m_nHeight);
    return m_pCaptureBuffer->BeginCapture(0, 0);
}

// The size and bDrawn are written last, so an early return leaves a fresh request marked as not
// drawn.
void XTacchartView::EndFrameCapture(tagXTacchartCapture* pCapture)
{
    glFinish();
    const bool bRead = m_pCaptureBuffer->ReadBack() != nullptr;
    // Closed even when the read back failed, so that later frames do not go on drawing into the
    // buffer.
    m_pCaptureBuffer->EndCapture();
    int w = 0, h = 0;
    m_pCaptureBuffer->GetRequestedSize(w, h);
    if (!bRead || w <= 0 || h <= 0)
        return;
    std::vector<uint8_t> rgb(m_pCaptureBuffer->GetColorBytes());
    if (m_pCaptureBuffer->GetColor(rgb.data(), rgb.size(), nullptr, true) == nullptr)
        return;
    int aw = 0, ah = 0;
    m_pCaptureBuffer->GetAllocatedSize(aw, ah);
    // The buffer may be larger than asked for. The row loop steps by the allocated width, so the
    // copied bytes must cover the whole allocated size before they are indexed.
    if (aw < w || static_cast<size_t>(aw) * ah * 3 > rgb.size())
        return;
    // The copy is the allocated size turned over: the picture is its top h rows' left w columns.
    const int nTop = ah - h;
    pCapture->bgra.assign(static_cast<size_t>(w) * h * 4, 0);
    for (int y = 0; y < h; ++y) {
        // For an 800 x 600 picture in a 1024 x 768 buffer nTop is 168, so row 0 starts at byte 168
        // * 1024 * 3 = 516096 and row 599 is the buffer's last row, 767.
        const uint8_t* s = &rgb[(static_cast<size_t>(nTop + y) * aw) * 3];
        uint8_t* d = &pCapture->bgra[static_cast<size_t>(y) * w * 4];
        // Red and blue change places: source bytes 10, 20, 30 become 30, 20, 10, 255.
        for (int x = 0; x < w; ++x, s += 3, d += 4)
            d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = 255;
    }
    pCapture->nWidth = w, pCapture->nHeight = h;
    pCapture->bDrawn = true;
}

// The draw state gets the projection before the graphics mode is checked, so it is set even where
// the result is false. True means that GL matrices were pushed, and the caller must pop them.
bool XTacchartView::SetupProjection(double dNear, double dFar)
{
    if (dNear < 0.0 || dFar < 0.0)
        dNear = kDefaultNear, dFar = kDefaultFar;
    if (m_args.m_eProjection != XTacchartDrawArgs::PROJECTION_GEOGRAPHIC)
        return false;
    const GR::XViewport vp = m_args.GetViewport();
    // One unit is one pixel, with the origin in the middle: 800 x 600 gives -400..400 by
    // -300..300. Dividing by 2.0 keeps the half pixel of odd sizes.
    const GR::XProjState proj(-vp.m_nWidth / 2.0, vp.m_nWidth / 2.0, -vp.m_nHeight / 2.0, vp.m_nHeight / 2.0, dNear,
                              dFar);
    m_args.m_projState = proj;
    m_args.m_frustum.SetProjection(proj);
    if (m_pTarget == nullptr || m_pTarget->GetGraphicMode() != GR::XRenderTarget::kGraphicModeOpenGL)
        return false;
    return m_pTarget->SetProjection(proj);
}

bool XTacchartView::RenderMap(XTacchartDrawArgs* pArgs)
{
    if (pArgs == nullptr || pArgs->m_eProjection != XTacchartDrawArgs::PROJECTION_GEOGRAPHIC)
        return false;
    glEnable(GL_TEXTURE_2D);
    {
        // Held from reading the scale until the names are drawn, so the shown scale cannot be
        // swapped in between; released before the toolbox and the layers draw.
        std::scoped_lock lock(m_csRender);
        const XSmartPtr<XTacchartScale> scale = m_args.GetScale();
        if (!scale)
            return false;
        // Tiles and names are requested only after a view change; other frames draw from what is
        // already there. When no label scale fits the pixel size, the previous one stays.
        if (m_args.TakeViewChanged()) {
            scale->RequestTiles(&m_args);
            if (m_pLists != nullptr) {
                if (const XSmartPtr<XTacchartScale> l = m_pLists->GetLabelScale(m_args.GetCurrent().pixelSize.x)) {
                    m_args.SetLabelScale(l);
                    l->PrepareNames(&m_args);
                }
            }
        }
        // A view whose scale lists no tile draws none: its frame binds no
        // program (the memory bound still runs in DrawTiles).
        const XTacchartScaleCache* pCache = scale->GetCache(&m_args);
        if (pCache == nullptr || pCache->m_mapKeys.IsEmpty()) {
            scale->DrawTiles(&m_args);
        } else {
            if (m_pTileShader == nullptr)
                m_pTileShader = new GR::XShaderCBS;
            m_pTileShader->SetContrast(pArgs->GetContrast());
            m_pTileShader->SetBrightness(m_bFrameBrightness ? m_fFrameBrightness : pArgs->GetBrightness());
            m_pTileShader->SetSaturation(pArgs->GetSaturation());
            m_pTileShader->Begin();
            scale->DrawTiles(&m_args);
            m_pTileShader->End();
        }
        if (const XSmartPtr<XTacchartScale> l = m_args.GetLabelScale(); l && m_bShowPlaceName)
            l->DrawNames(&m_args);
    }
    if (m_pToolbox != nullptr && m_pToolbox->GetMode() != XTacchartToolbox::None)
        m_pToolbox->Draw(&m_args);
    // Reset before the option is tested, so the count reads 0 while wrap copies are off.
    m_nLastWrapCopies = 0;
    if (m_bRenderCycleOn)
        DrawWrapCopies();
    RenderLayers(pArgs);
    return true;
}

void XTacchartView::DrawWrapCopies()
{
    XVertex2<double> l, r;
    if (!m_args.GeographicToScreen({-180.0, 0.0}, l) || !m_args.GeographicToScreen({180.0, 0.0}, r))
        return;
    const double w = r.x - l.x;
    // Written as a negation so that NaN is refused as well as small and negative widths; w is a
    // divisor and the loop step below.
    if (!(w >= 1.0))
        return;  // a turn of the globe under a pixel: the copies would not show
    const int nWidth = m_args.GetViewport().m_nWindowWidth;
    const double dMax = std::ceil(nWidth / w) + 1.0;  // enough to cover the window on a side
    // With a 1000 pixel window, l.x = 300 and r.x = 700, w is 400 and dMax is 4. The left loop
    // draws one copy at shift 360 and stops at e = -100; the right loop draws one at -360 and
    // stops at e = 1100.
    double e = l.x, shift = kTurn;
    for (int n = 0; e > 0.0 && n < dMax; ++n, e -= w, shift += kTurn) {
        MakeShiftedDrawArgs(&m_wrapArgs, shift);
        RenderLayersShifted(&m_wrapArgs);
        ++m_nLastWrapCopies;
    }
    e = r.x, shift = -kTurn;
    for (int n = 0; e < nWidth && n < dMax; ++n, e += w, shift -= kTurn) {
        MakeShiftedDrawArgs(&m_wrapArgs, shift);
        RenderLayersShifted(&m_wrapArgs);
        ++m_nLastWrapCopies;
    }
}

void XTacchartView::MakeShiftedDrawArgs(XTacchartDrawArgs* pCopy, double dShift)
{
    if (pCopy != nullptr)
        pCopy->CopyShifted(m_args, dShift);
}

bool XTacchartView::RenderLayersShifted(XTacchartDrawArgs* pCopy)
{
    if (pCopy == nullptr || pCopy->m_eProjection != XTacchartDrawArgs::PROJECTION_GEOGRAPHIC)
        return false;
    RenderLayers(pCopy);
    return true;
}

// Layers are initialised here, on first use, because the context is current. One that fails is
// deleted and its slot set to null: it is not tried again, the other indices stay valid, and loops
// over the list must skip nulls.
void XTacchartView::RenderLayers(XTacchartDrawArgs* pArgs)
{
    std::scoped_lock lock(m_csLayer);
    for (int i = 0; i < m_arrLayers.GetSize(); ++i) {
        GR::XRenderLayer* p = m_arrLayers[i];
        if (p == nullptr)
            continue;
        if (!p->IsInitialized() && !p->Initialize()) {
            p->Clear();
            delete p;
            m_arrLayers[i] = nullptr;
            continue;
        }
        p->Render(pArgs);
    }
}

bool XTacchartView::RenderScreen(XTacchartDrawArgs* pArgs)
{
    if (pArgs == nullptr)
        return false;
    std::scoped_lock lock(m_csLayer);
    const GR::XViewport vp = pArgs->GetViewport();
    const bool bGL = m_pTarget != nullptr && m_pTarget->GetGraphicMode() == GR::XRenderTarget::kGraphicModeOpenGL;
    if (m_pTarget != nullptr)
        m_pTarget->BeginOrtho2D(vp.m_nX, vp.m_nY, vp.m_nWidth, vp.m_nHeight, vp.m_nWindowWidth, vp.m_nWindowHeight,
                                kOrthoNear, kOrthoFar);
    for (int i = 0; i < m_arrLayers.GetSize(); ++i)
        if (GR::XRenderLayer* p = m_arrLayers[i])
            p->RenderOrthoMode(pArgs);
    // Drawn after the overlays and without depth test, so the cross lies on top of them.
    if (m_bShowCross && bGL)
        DrawCross(vp);
    if (bGL)
        m_pTarget->EndOrtho2D();
    return true;
}

void XTacchartView::DrawCross(const GR::XViewport& vp)
{
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_TEXTURE_2D);
    const double cx = vp.m_nWidth * 0.5, cy = vp.m_nHeight * 0.5;
    const struct {
        float width;
        double r;
    } kPasses[] = {{kCrossOutline, 0.0}, {kCrossLine, 1.0}};
    // The wide black pass goes first and the thin red one over it, leaving a dark rim that keeps
    // the cross visible on any background. In an 800 x 600 viewport the horizontal arm runs from x
    // = 385 to 415.
    for (const auto& pass : kPasses) {
        glLineWidth(pass.width);
        glColor3d(pass.r, 0.0, 0.0);
        glBegin(GL_LINES);
        glVertex3d(cx - kCrossHalf, cy, 0.0), glVertex3d(cx + kCrossHalf, cy, 0.0);
        glVertex3d(cx, cy - kCrossHalf, 0.0), glVertex3d(cx, cy + kCrossHalf, 0.0);
        glEnd();
    }
    glLineWidth(1.0f);
    // The current colour persists in GL and would tint later drawing, so it goes back to white.
    // Texturing stays off here; RenderMap enables it again.
    glColor3d(1.0, 1.0, 1.0);
    glEnable(GL_DEPTH_TEST);
}

}  // namespace Veltrane::QOV::TACCHART
