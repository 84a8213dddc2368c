#include "Source/QOVtacchart/XImageProcessLayer.h"

#include "Source/QOVgr/XDrawArgs.h"
#include "Source/QOVgr/XRenderTarget.h"
#include "Source/QOVgr/XShaderImageProcess.h"
#include "Source/QOVgr/XShaderPrograms.h"
#include "Source/QOVgr/XTexture.h"
#include "Source/QOVgr/XTextureResourceManager.h"
#include "Source/QOVgr/XgrGlobal.h"
#include "Source/QOVtacchart/XTacchartDrawArgs.h"
#include "coordref/XSpatialReference.h"
#include "drawing/XBackBuffer.h"
#include "platform/PlatformGL.h"
#include "platform/gdi/PlatformGdiWindow.h"
#include "raster/XDMCompManager.h"
#include "raster/XDMComposite.h"

#include <GL/glew.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <new>

namespace Veltrane::QOV::TACCHART {

namespace {

constexpr UINT kMsgSize = 0x0005;
constexpr UINT kMsgMouseMove = 0x0200;
constexpr UINT kMsgMouseWheel = 0x020A;
constexpr WPARAM kLeftButtonOnly = 1;
constexpr int kBytesPerPixel = 4;
constexpr auto kPause = std::chrono::milliseconds(1);
// What the back buffer's Clear leaves: white, alpha 0 (the same four bytes in
// either byte order).
constexpr uint32_t kClearPixel = 0x00FFFFFFu;

// A record as the layer keeps them: R, G, B, A (the order the GL stores
// without converting the picture), no mipmaps, linear, clamped, no name, no
// pixels.
GR::tagXTexture* NewRecord()
{
    auto* p = new (std::nothrow) GR::tagXTexture;
    if (p == nullptr)
        return nullptr;
    p->m_nFormat = GR::kTextureRGBA;
    p->m_bMipmap = false;
    p->m_nFilterType = GR::kTextureFilterLinear;
    p->m_nWrapMode = GR::kTextureWrapClampToEdge;
    return p;
}

// Pixels of an extent span at a pixel size: the pixel centres it spans plus
// one. Negative, NaN or infinite inputs give -1.
int SpanPixels(double dSpan, double dPixel) noexcept
{
    if (!std::isfinite(dSpan) || !std::isfinite(dPixel) || dSpan < 0.0 || !(dPixel > 0.0))
        return -1;
    const double n = std::floor(dSpan / dPixel + 1e-6) + 1.0;
    if (!std::isfinite(n) || n > XImageProcessLayer::kMaxBufferSide)
        return -1;
    return static_cast<int>(n);
}

// The layer's shader: it can forget its GL names, so that a layer cleared
// without its context current frees it without a GL call (the names die
// with their context).
class XLayerShader : public GR::XShaderImageProcess {
public:
    void ForgetGLNames() noexcept
    {
        m_nProgram = m_nVertexShader = m_nFragmentShader = m_nGeometryShader = 0;
        m_bVertexPresent = m_bFragmentPresent = m_bGeometryPresent = false;
    }
};

// B, G, R, A pixels to R, G, B, A.
void CopyBGRAToRGBA(const BYTE* pFrom, BYTE* pTo, size_t nPixels) noexcept
{
    for (size_t i = 0; i < nPixels; ++i) {
        uint32_t v;
        std::memcpy(&v, pFrom + 4 * i, 4);
        v = (v & 0xFF00FF00u) | (v >> 16 & 0xFFu) | (v & 0xFFu) << 16;
        std::memcpy(pTo + 4 * i, &v, 4);
    }
}

// Whether the state shows the view a frame was prepared for (exact: both
// come from the same published frames).
bool SameView(const XTacchartDrawArgs::tagCurrent& c, const XImageProcessLayer::tagPreparedView& v) noexcept
{
    return c.center.x == v.center.x && c.center.y == v.center.y && c.pixelSize.x == v.pixelSize.x &&
           c.pixelSize.y == v.pixelSize.y && c.extentMin.x == v.extentMin.x && c.extentMin.y == v.extentMin.y &&
           c.extentMax.x == v.extentMax.x && c.extentMax.y == v.extentMax.y;
}

}  // namespace

XImageProcessLayer::XImageProcessLayer() : m_pGlobal(GR::XgrGetGlobal())
{
    SetVisible(true);
}

RS::XDMCompManager* XImageProcessLayer::GetXDMCompManager()
{
    // Made on first use: a view without raster imagery never loads the
    // conversion driver that references and warps go through.
    std::scoped_lock lock(m_csManager);
    if (m_pManager == nullptr) {
        m_pOutputRef = new CC::XSpatialReference;
        m_pOutputRef->Clear();
        m_pOutputRef->SetCoordType(0);
        m_pOutputRef->SetWellKnownGeogCS("WGS84");
        auto* pManager = new RS::XDMCompManager;
        pManager->SetOwnComposites(true);
        pManager->SetSpatialReference(m_pOutputRef);
        m_pManager = pManager;
    }
    return m_pManager;
}

XImageProcessLayer::~XImageProcessLayer()
{
    Clear();
    delete m_pManager.load();  // with its composites
    m_pManager = nullptr;
    delete m_pOutputRef;
    m_pOutputRef = nullptr;
    Destroy();
}

bool XImageProcessLayer::IsReady() const noexcept
{
    return m_bReady.load() && m_pGlobal != nullptr && m_pArgs.load() != nullptr;
}

// ---------------------------------------------------------------------------
// Requests and additions (any thread)

bool XImageProcessLayer::RequestUpdate()
{
    if (!IsReady())
        return false;
    {
        std::scoped_lock lock(m_csRender);
        m_bUpdateRequested = true;
    }
    WakeWorker();
    return true;
}

void XImageProcessLayer::WakeWorker()
{
    {
        std::scoped_lock lock(m_wakeMutex);
        m_bWake = true;
    }
    m_wake.notify_one();
}

void XImageProcessLayer::Pause()
{
    std::unique_lock lock(m_wakeMutex);
    m_wake.wait_for(lock, kPause, [this] { return m_bWake; });
    m_bWake = false;
}

bool XImageProcessLayer::AddLocked(RS::XDMComposite* pComposite, bool bKeyBlack, bool& bAdded, bool& bListed)
{
    bAdded = bListed = false;
    RS::XDMCompManager* pManager = pComposite != nullptr ? GetXDMCompManager() : nullptr;
    if (pManager == nullptr)
        return false;
    std::scoped_lock lock(m_csThread);
    if (pManager->Find(pComposite) != nullptr) {
        bListed = true;  // keyed or not, it stays as it is
        return false;
    }
    if (bKeyBlack) {
        // Black becomes transparent, in one-band pictures too.
        pComposite->m_bColorKey = true;
        pComposite->m_nColorKey = 0;
        pComposite->m_byColorKeyAlpha = 0;
    }
    // The manager fits each channel's warps both ways over the band's extent
    // to its output reference as it lists the composite.
    const bool bResult = pManager->AddXDMComposite(pComposite);
    m_nComposites = pManager->GetCount();
    bAdded = bListed = pManager->Find(pComposite) != nullptr;
    if (bListed) {
        m_bUpdateRequested = true;
        WakeWorker();
    }
    return bResult;
}

bool XImageProcessLayer::AddComposite(RS::XDMComposite* pComposite)
{
    bool bAdded = false, bListed = false;
    AddLocked(pComposite, true, bAdded, bListed);
    return bAdded;  // refused: not listed by this call, so not owned through it
}

bool XImageProcessLayer::AddXDMComposite(RS::XDMComposite* pComposite, bool* pbListed)
{
    bool bAdded = false, bListed = false;
    const bool bResult = AddLocked(pComposite, false, bAdded, bListed);
    if (pbListed != nullptr)
        *pbListed = bListed;
    return bResult;
}

bool XImageProcessLayer::PreTranslateMessage(MSG* pMsg)
{
    if (pMsg == nullptr || !IsVisible())
        return false;
    const bool bSize = pMsg->message == kMsgSize;
    const bool bDrag = pMsg->message == kMsgMouseMove && pMsg->wParam == kLeftButtonOnly;
    const bool bWheel = pMsg->message == kMsgMouseWheel;
    if (bSize || bDrag || bWheel) {
        m_bUpdateRequested = true;
        WakeWorker();
    }
    return false;
}

// ---------------------------------------------------------------------------
// Shader setters (any thread; they meet Clear and Render under the render-side lock)

bool XImageProcessLayer::EnableShaderAlgorithm(bool bEnable)
{
    {
        std::scoped_lock lock(m_csRender);
        if (!IsReady() || m_pShader == nullptr)
            return false;
        m_bShaderEnabled = bEnable;
    }
    MarkViewDirty();
    return true;
}

bool XImageProcessLayer::SetShaderAlgorithm(XString strCode)
{
    {
        std::scoped_lock lock(m_csRender);
        if (!IsReady() || m_pShader == nullptr)
            return false;
        m_pShader->SetShaderAlgorithm(strCode);
        m_bShaderEnabled = true;
    }
    MarkViewDirty();
    return true;
}

XString XImageProcessLayer::GenShaderCodeNew() { return GR::XShaderPrograms::PassThroughWithImageSize(); }
XString XImageProcessLayer::GenShaderCodeCBS() { return GR::XShaderPrograms::ColourAdjustmentConstants(); }
XString XImageProcessLayer::GenShaderCodeEdge() { return GR::XShaderPrograms::Edge(); }
XString XImageProcessLayer::GenShaderCodeBasso() { return GR::XShaderPrograms::Emboss(); }
XString XImageProcessLayer::GenShaderCodeHDR() { return GR::XShaderPrograms::Exposure(); }

// ---------------------------------------------------------------------------
// Render thread

bool XImageProcessLayer::Initialize()
{
    if (m_bReady.load())
        return true;
    m_pBackBuffer = new XBackBuffer;
    m_pBackBuffer->SetGeographic(true);
    m_hScreenDC = Platform::GetDC(nullptr);
    m_hCompatibleDC = Platform::CreateCompatibleDC(m_hScreenDC);
    const bool bBuffer = m_hCompatibleDC != nullptr && m_pBackBuffer->Create(m_hCompatibleDC, kBackBufferDIB) &&
                         m_pBackBuffer->Resize(m_hCompatibleDC, kInitialBufferSide, kInitialBufferSide);
    {
        std::scoped_lock lock(m_csRender);
        m_pTextures[0] = NewRecord();
        m_pTextures[1] = NewRecord();
        m_pFront = m_pTextures[0];
        m_pBack = m_pTextures[1];
        m_pShader = new XLayerShader;
        m_bShaderEnabled = false;
    }
    SetInitialized(true);
    m_bReady = bBuffer && m_hScreenDC != nullptr && m_pFront != nullptr && m_pBack != nullptr;
    if (Create(true, 0))
        Run();
    return true;
}

void XImageProcessLayer::DisposeTexture(GR::tagXTexture* pTexture)
{
    // With a current context the GL name goes at once; without one the
    // record waits on the release list and no GL call is made here.
    XResourceDestroy<GR::tagXTexture>::Destroy(pTexture);
}

bool XImageProcessLayer::Clear()
{
    // The worker may be waiting for the render-side lock: stop it first.
    Destroy();
    m_bReady = false;
    std::scoped_lock lock(m_csRender);
    delete m_pBackBuffer;
    m_pBackBuffer = nullptr;
    if (m_hScreenDC != nullptr)
        Platform::ReleaseDC(nullptr, m_hScreenDC);
    m_hScreenDC = nullptr;
    if (m_hCompatibleDC != nullptr)
        Platform::DeleteDC(m_hCompatibleDC);
    m_hCompatibleDC = nullptr;
    m_pFront = m_pBack = nullptr;
    for (GR::tagXTexture*& p : m_pTextures) {
        DisposeTexture(p);
        p = nullptr;
    }
    if (m_pShader != nullptr) {
        if (Platform::GetCurrentGLContext() == nullptr)
            static_cast<XLayerShader*>(m_pShader)->ForgetGLNames();
        delete m_pShader;
        m_pShader = nullptr;
    }
    m_bShaderEnabled = false;
    return true;
}

bool XImageProcessLayer::Render(GR::XDrawArgs* pBase)
{
    GR::XRenderTarget* pTarget = m_pGlobal != nullptr ? m_pGlobal->m_pRenderTarget : nullptr;
    if (!IsVisible()) {
        // The worker may wait for the old texture to go; a hidden layer still lets it.
        bool bReleased = false;
        {
            std::scoped_lock lock(m_csRender);
            if (pTarget != nullptr && m_pBack != nullptr && m_pBack->m_bUploaded)
                bReleased = pTarget->ReleaseTexture(m_pBack);
        }
        if (bReleased)
            WakeWorker();
        return true;
    }
    if (pBase == nullptr || pBase->m_nKind != GR::XDrawArgs::TYPE_MAP)
        return true;
    auto* pArgs = static_cast<XTacchartDrawArgs*>(pBase);
    XTacchartDrawArgs* pOwn = m_pViewArgs.load();
    if (pOwn == nullptr || pOwn == pArgs)
        m_pArgs = pArgs;  // the view's own state only: wrap copies are drawn, never kept
    if (!IsReady() || m_nComposites.load() <= 0 || pTarget == nullptr)
        return false;
    // A view moved or zoomed by a call rather than by input gets its new
    // picture too: the picture is asked for whenever the kept state no longer
    // shows what the last frame was prepared for.
    const bool bOwn = m_pArgs.load() == pArgs;
    const XTacchartDrawArgs::tagCurrent cur = bOwn ? pArgs->GetCurrent() : XTacchartDrawArgs::tagCurrent{};

    bool bWake = false;
    std::scoped_lock lock(m_csRender);
    if (bOwn && m_bPrepared && !SameView(cur, m_prepared))
        m_bUpdateRequested = bWake = true;
    if (m_pBack != nullptr && m_pBack->m_bUploaded)
        bWake = pTarget->ReleaseTexture(m_pBack) || bWake;  // tells the worker it may fill it again
    if (bWake)
        WakeWorker();  // now rather than at the end of its pause
    if (m_pFront == nullptr)
        return false;
    if (!m_pFront->m_bUploaded) {
        if (m_pFront->m_pPixels == nullptr)
            return false;
        if (!pTarget->CreateTexture(m_pFront))
            return false;
    }
    bool bShader = false;
    if (m_pShader != nullptr && m_bShaderEnabled.load() && m_pShader->Update())
        bShader = m_pShader->Begin();

    XVertex3<double> sw, nw, ne, se;
    const double x0 = m_dImageRect[0], y0 = m_dImageRect[1], x1 = m_dImageRect[2], y1 = m_dImageRect[3];
    const bool bCorners = pArgs->GeographicToWorld({x0, y0}, sw) && pArgs->GeographicToWorld({x0, y1}, nw) &&
                          pArgs->GeographicToWorld({x1, y1}, ne) && pArgs->GeographicToWorld({x1, y0}, se);
    if (bCorners) {
        glDisable(GL_DEPTH_TEST);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glEnable(GL_TEXTURE_2D);
        glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
        glBindTexture(GL_TEXTURE_2D, m_pFront->m_dwTexture);
        glBegin(GL_POLYGON);
        glTexCoord2d(0.0, 0.0);
        glVertex3d(sw.x, sw.y, kQuadZ);
        glTexCoord2d(0.0, 1.0);
        glVertex3d(nw.x, nw.y, kQuadZ);
        glTexCoord2d(1.0, 1.0);
        glVertex3d(ne.x, ne.y, kQuadZ);
        glTexCoord2d(1.0, 0.0);
        glVertex3d(se.x, se.y, kQuadZ);
        glEnd();
        glDisable(GL_BLEND);
        glEnable(GL_DEPTH_TEST);
    }
    if (bShader)
        m_pShader->End();
    return bCorners;
}

// ---------------------------------------------------------------------------
// Worker

void XImageProcessLayer::MarkViewDirty()
{
    if (XTacchartDrawArgs* p = m_pArgs.load())
        p->Invalidate();
}

void XImageProcessLayer::Process()
{
    while (!IsStopRequested()) {
        if (m_bUpdateRequested.load() && IsReady())
            ServeRequest();
        Pause();
    }
}

bool XImageProcessLayer::WaitForBackTexture()
{
    for (;;) {
        {
            std::scoped_lock lock(m_csRender);
            if (m_pBack == nullptr)
                return false;
            if (m_pBack->m_dwTexture == GR::kNoTextureName && !m_pBack->m_bUploaded)
                return true;
        }
        MarkViewDirty();  // the render thread releases it in its next frame
        if (IsStopRequested())
            return false;
        Pause();
        if (IsStopRequested())
            return false;
    }
}

void XImageProcessLayer::ServeRequest()
{
    if (!WaitForBackTexture())
        return;  // stopping; the request stays
    m_bUpdateRequested = false;
    std::scoped_lock lock(m_csThread);
    RS::XDMCompManager* pManager = m_pManager.load();
    m_nComposites = pManager != nullptr ? pManager->GetCount() : 0;
    if (m_nComposites.load() <= 0)
        return;
    // An outline is drawn through the back buffer's context: a frame with one
    // goes through the buffer's pixels; any other is drawn straight into the
    // back record's.
    bool bThroughBuffer = false;
    for (int i = 0; i < pManager->GetCount() && !bThroughBuffer; ++i)
        if (RS::XDMComposite* c = pManager->GetAt(i))
            bThroughBuffer = c->ShowsOutline();
    if (!PrepareBackBuffer(bThroughBuffer))
        return;
    GR::tagXTexture* pBack = nullptr;
    {
        std::scoped_lock rlock(m_csRender);
        pBack = m_pBack;
    }
    // Only the worker touches the back record's pixels between the wait and the swap.
    if (pBack == nullptr || pBack->m_pPixels == nullptr)
        return;
    double minX, minY, maxX, maxY;
    BufferWindow(minX, minY, maxX, maxY);
    if (!bThroughBuffer) {
        // The first composite fills every pixel as the buffer's Clear would,
        // each row just before drawing it.
        const uint32_t nFill = kClearPixel;
        bool bFilled = false;
        for (int i = 0; i < pManager->GetCount() && !IsStopRequested(); ++i)
            if (RS::XDMComposite* c = pManager->GetAt(i)) {
                c->RenderPixels(m_pBackBuffer, pBack->m_pPixels, RS::XDMCOMP_PIXELS_RGBA, bFilled ? nullptr : &nFill,
                                minX, minY, maxX, maxY);
                bFilled = true;
            }
        if (IsStopRequested() || !bFilled)
            return;
        FinishFrame();
        return;
    }
    for (int i = 0; i < pManager->GetCount() && !IsStopRequested(); ++i)
        if (RS::XDMComposite* c = pManager->GetAt(i))
            c->Render(m_pBackBuffer, minX, minY, maxX, maxY);
    if (IsStopRequested())
        return;
    BITMAPINFOHEADER header{};
    const void* pBits = m_pBackBuffer->GetBitmapInfo(&header);
    if (pBits == nullptr || header.biBitCount != kBytesPerPixel * 8)
        return;  // no bits: nothing is handed over; the pixels stay for the next frame
    CopyBGRAToRGBA(static_cast<const BYTE*>(pBits), pBack->m_pPixels,
                   static_cast<size_t>(pBack->m_nByteSize) / kBytesPerPixel);
    FinishFrame();
}

void XImageProcessLayer::BufferWindow(double& minX, double& minY, double& maxX, double& maxY) const
{
    double x0 = 0.0, y0 = m_pBackBuffer->GetHeight() - 1.0;
    double x1 = m_pBackBuffer->GetWidth() - 1.0, y1 = 0.0;
    m_pBackBuffer->DeviceToWorld(x0, y0);
    m_pBackBuffer->DeviceToWorld(x1, y1);
    minX = x0, minY = y0, maxX = x1, maxY = y1;
}

bool XImageProcessLayer::PrepareBackBuffer(bool bClear)
{
    XTacchartDrawArgs* pArgs = m_pArgs.load();
    if (!IsReady() || pArgs == nullptr || m_pBackBuffer == nullptr)
        return false;
    // The extent, pixel size and centre of one published frame.
    const XTacchartDrawArgs::tagCurrent cur = pArgs->GetCurrent();
    const int nWidth = SpanPixels(cur.extentMax.x - cur.extentMin.x, cur.pixelSize.x);
    const int nHeight = SpanPixels(cur.extentMax.y - cur.extentMin.y, cur.pixelSize.y);
    if (nWidth < 0 || nHeight < 0 || !std::isfinite(cur.center.x) || !std::isfinite(cur.center.y))
        return false;
    const int w = nWidth + kBufferMargin, h = nHeight + kBufferMargin;
    if (w > kMaxBufferSide || h > kMaxBufferSide)
        return false;
    if (!m_pBackBuffer->Resize(m_hCompatibleDC, w, h) || m_pBackBuffer->GetWidth() != w ||
        m_pBackBuffer->GetHeight() != h)
        return false;
    m_pBackBuffer->SetResolution(cur.pixelSize.x, cur.pixelSize.y);
    m_pBackBuffer->SetCenter(cur.center.x, cur.center.y);
    if (bClear)
        m_pBackBuffer->Clear();
    m_nBufferWidth = w;
    m_nBufferHeight = h;

    std::scoped_lock lock(m_csRender);
    m_prepared = {cur.center, cur.pixelSize, cur.extentMin, cur.extentMax};
    m_bPrepared = true;
    if (m_pBack == nullptr)
        return false;
    const int nBytes = w * h * kBytesPerPixel;
    // A back record whose pixels were never uploaded keeps them for reuse
    // when the size fits; otherwise they are freed before new ones are made.
    if (m_pBack->m_pPixels != nullptr && m_pBack->m_nByteSize != nBytes) {
        delete[] m_pBack->m_pPixels;
        m_pBack->m_pPixels = nullptr;
    }
    if (m_pBack->m_pPixels == nullptr)
        m_pBack->m_pPixels = new (std::nothrow) BYTE[static_cast<size_t>(nBytes)];
    if (m_pBack->m_pPixels == nullptr) {
        m_pBack->m_nByteSize = 0;
        return false;
    }
    m_pBack->m_nWidth = w;
    m_pBack->m_nHeight = h;
    m_pBack->m_nByteSize = nBytes;
    return true;
}

void XImageProcessLayer::FinishFrame()
{
    if (!IsReady())
        return;
    double minX, minY, maxX, maxY;
    BufferWindow(minX, minY, maxX, maxY);
    {
        std::scoped_lock lock(m_csRender);
        std::swap(m_pFront, m_pBack);
        m_dImageRect[0] = minX, m_dImageRect[1] = minY, m_dImageRect[2] = maxX, m_dImageRect[3] = maxY;
        if (m_pShader != nullptr)
            m_pShader->SetImageSize(static_cast<float>(m_pBackBuffer->GetWidth()),
                                    static_cast<float>(m_pBackBuffer->GetHeight()));
    }
    ++m_nFrames;
    MarkViewDirty();
}

// ---------------------------------------------------------------------------
// Queries

void XImageProcessLayer::GetBufferSize(int& nWidth, int& nHeight) const noexcept
{
    nWidth = m_nBufferWidth.load();
    nHeight = m_nBufferHeight.load();
}

void XImageProcessLayer::GetImageRect(double& dMinLon, double& dMinLat, double& dMaxLon, double& dMaxLat)
{
    std::scoped_lock lock(m_csRender);
    dMinLon = m_dImageRect[0], dMinLat = m_dImageRect[1], dMaxLon = m_dImageRect[2], dMaxLat = m_dImageRect[3];
}

XImageProcessLayer::tagTextureState XImageProcessLayer::GetTextureState()
{
    std::scoped_lock lock(m_csRender);
    tagTextureState s{GR::kNoTextureName, GR::kNoTextureName, false, false, false, false, 0, 0, 0, 0};
    if (m_pFront != nullptr) {
        s.nFrontName = m_pFront->m_dwTexture, s.bFrontUploaded = m_pFront->m_bUploaded;
        s.bFrontPixels = m_pFront->m_pPixels != nullptr;
        s.nFrontWidth = m_pFront->m_nWidth, s.nFrontHeight = m_pFront->m_nHeight;
    }
    if (m_pBack != nullptr) {
        s.nBackName = m_pBack->m_dwTexture, s.bBackUploaded = m_pBack->m_bUploaded;
        s.bBackPixels = m_pBack->m_pPixels != nullptr;
        s.nBackWidth = m_pBack->m_nWidth, s.nBackHeight = m_pBack->m_nHeight;
    }
    return s;
}

}  // namespace Veltrane::QOV::TACCHART
