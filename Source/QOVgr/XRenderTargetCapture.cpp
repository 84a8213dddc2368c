// The render target's frame-capture operations: opening a capture into a
// buffer and presenting what it caught.
#include "Source/QOVgr/XRenderTarget.h"

#include "Source/QOVgr/XFrameCaptureBuffer.h"

namespace Veltrane::QOV::GR {

bool XRenderTarget::BeginCapture(XFrameCaptureBuffer* pBuffer, int nTagA, int nTagB)
{
    if (m_nGraphicMode != kGraphicModeOpenGL || pBuffer == nullptr)
        return false;
    return pBuffer->BeginCapture(nTagA, nTagB);
}

void XRenderTarget::PresentCaptureBuffer(const XViewport* pViewport, XFrameCaptureBuffer* pBuffer, bool bFinish,
                                         bool bDraw)
{
    if (m_nGraphicMode != kGraphicModeOpenGL || pBuffer == nullptr)
        return;
    // The read-back comes before EndCapture, while the capture is still open.
    if (bFinish)
        pBuffer->ReadBack();
    // The capture is closed ahead of the size and bDraw tests, so a call that draws nothing still
    // ends it.
    pBuffer->EndCapture();
    int w = 0, h = 0;
    pBuffer->GetRequestedSize(w, h);
    if (w <= 0 || h <= 0 || !bDraw)
        return;
    // Without a viewport the picture is presented at its requested size, w by h, from the origin.
    if (pViewport == nullptr) {
        BeginOrtho2D(0, 0, w, h, w, h, -1.0, 1000.0);
        pBuffer->Present(0, 0, w, h, w, h);
        EndOrtho2D();
        return;
    }
    const XViewport& vp = *pViewport;
    if (vp.m_nWidth <= 0 || vp.m_nHeight <= 0)
        return;
    const double sx = static_cast<double>(vp.m_nWidth) / w;
    const double sy = static_cast<double>(vp.m_nHeight) / h;
    int nMarginX = 0, nMarginY = 0;
    // The smaller scale keeps the whole picture visible in proportion, and the spare room is split
    // into two margins. A 400 by 300 capture in a 1000 by 600 viewport gives sx 2.5 and sy 2, so
    // nMarginX is (1000 - 800) / 2 = 100 and Present gets 800 by 600.
    if (sy <= sx)
        nMarginX = static_cast<int>(vp.m_nWidth - w * sy) / 2;
    else
        nMarginY = static_cast<int>(vp.m_nHeight - h * sx) / 2;
    BeginOrtho2D(vp.m_nX, vp.m_nY, vp.m_nWidth, vp.m_nHeight, vp.m_nWindowWidth, vp.m_nWindowHeight, -1.0, 1000.0);
    pBuffer->Present(nMarginX, nMarginY, vp.m_nWidth - 2 * nMarginX, vp.m_nHeight - 2 * nMarginY,
                     vp.m_nWindowWidth, vp.m_nWindowHeight);
    EndOrtho2D();
}

}  // namespace Veltrane::QOV::GR
