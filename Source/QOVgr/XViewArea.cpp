/*
 * Implements a window region's layer list, viewport and flags, plus the registry through which the
 * graphics record reaches views by number. A resize runs from OnSize through ApplyViewport to
 * SetViewport, which stores the result in the draw arguments that the coordinate conversions and
 * viewport queries read. RenderLayers keeps the layer lock for its whole pass, while
 * PreTranslateLayerMessage works on a copy of the list under the dispatch lock, and RemoveLayer
 * synchronises with both. The QOVgrGlobal methods take the registry lock first and a view's own
 * locks after it. A view must therefore hold none of its viewport, flag or camera locks when it
 * calls them.
 */
#include "Source/QOVgr/XViewArea.h"

#include "Source/QOVgr/XCamera.h"
#include "Source/QOVgr/XFrameCaptureBuffer.h"
#include "Source/QOVgr/XRenderLayer.h"
#include "Source/QOVgr/XgrGlobal.h"
#include "foundation/XMap.h"
#include "foundation/XProcHub.h"
#include "platform/PlatformWindow.h"

#include <mutex>


namespace Veltrane::QOV::GR {
namespace {

// A null buffer is ignored, so callers can pass the current binding without testing whether there
// is one.
void SetCaptureBackPointer(XFrameCaptureBuffer* pBuffer, XViewArea* pViewArea)
{
    if (pBuffer != nullptr)
        pBuffer->SetViewArea(pViewArea);
}

// The record if it exists; never builds one (destructors run late).
QOVgrGlobal* ExistingGlobal()
{
    LoadProcHubLibrary();
    return static_cast<QOVgrGlobal*>(GetGlobalGR());
}

}  // namespace

// --- XViewArea ---------------------------------------------------------------

XViewArea::XViewArea(HWND hWnd) : XViewBase(hWnd) {}

// The registry entry goes first, while the members are still intact. UnregisterViewArea needs the
// registry lock, so it waits for a registry call that is working on this view, and later lookups
// no longer find it.
XViewArea::~XViewArea()
{
    // Late, but better than an entry that names freed memory.
    if (QOVgrGlobal* pGlobal = ExistingGlobal())
        pGlobal->UnregisterViewArea(this);
    SetCaptureBackPointer(m_pCaptureBuffer, nullptr);
    m_pCaptureBuffer = nullptr;
    m_arrLayers.RemoveAll();
}

void XViewArea::OnSize(UINT /*nType*/, int cx, int cy)
{
    m_nWindowWidth = cx;
    m_nWindowHeight = cy;
    ApplyViewport(cx, cy);
}

// Turns the stored viewport setting into pixels for a window of cx by cy. SetViewport takes the
// viewport lock again on the same thread, so this relies on the lock being recursive. Until
// fractions or corners are set, the relative mode with four zeros is in force and gives an empty
// viewport at the origin.
void XViewArea::ApplyViewport(int cx, int cy)
{
    XViewScopedLock lock(m_csViewport);
    // The origin scales with the last pixel index and the size with the full extent, both
    // truncated. With all fractions 0.5 and a window of 1001 x 801, the origin is (500, 400) and
    // the size is 500 x 400.
    if (m_bRelative) {
        const float* f = m_fRelativeViewport;
        // In single precision, as the fractions are kept.
        SetViewport(static_cast<int>(static_cast<float>(cx - 1) * f[0]),
                    static_cast<int>(static_cast<float>(cy - 1) * f[1]),
                    static_cast<int>(f[2] * static_cast<float>(cx)),
                    static_cast<int>(f[3] * static_cast<float>(cy)), cx, cy);
        return;
    }
    // The fixed viewport holds two corners: it is kept while it fits the
    // window exactly, else its origin stays and it takes the window's size.
    const int a = m_nFixedViewport[0], b = m_nFixedViewport[1];
    const int c = m_nFixedViewport[2], d = m_nFixedViewport[3];
    // Example: corners (10, 20) and (810, 620) span 800 x 600. A window of 800 x 600 gets that
    // viewport as it stands; one of 1024 x 768 gets origin (10, 20) and size 1024 x 768.
    if (c - a == cx && d - b == cy)
        SetViewport(a, b, c - a, d - b, cx, cy);
    else
        SetViewport(a, b, cx, cy, cx, cy);
}

// A null argument matches the first hole, which is how AddLayer looks for a free slot.
int XViewArea::FindLayer(const XRenderLayer* pLayer) const
{
    for (int i = 0; i < m_arrLayers.GetSize(); ++i)
        if (m_arrLayers[i] == pLayer)
            return i;
    return -1;
}

bool XViewArea::AddLayer(XRenderLayer* pLayer)
{
    if (pLayer == nullptr)
        return false;
    std::scoped_lock lock(m_csLayers);
    if (FindLayer(pLayer) >= 0)
        return false;
    // Reusing a hole decides the drawing order: with the list A, hole, C, a new layer D lands
    // between A and C, not after C. Use SetLayerOrder when the position matters.
    const int nHole = FindLayer(nullptr);
    if (nHole >= 0)
        m_arrLayers[nHole] = pLayer;
    else if (m_arrLayers.Add(pLayer) < 0)
        return false;
    // Runs with the layer lock held, so the layer's handler must not wait for a thread that needs
    // this lock, such as one about to enter RenderLayers.
    pLayer->OnViewAreaAttached(this);
    return true;
}

bool XViewArea::RemoveLayer(XRenderLayer* pLayer)
{
    // Without this test a null argument would match a hole in FindLayer and be reported as a
    // removed layer.
    if (pLayer == nullptr)
        return false;
    {
        // A render pass on another thread holds this lock from start to end, so taking it also
        // waits until that pass has finished with the layer.
        std::scoped_lock lock(m_csLayers);
        const int i = FindLayer(pLayer);
        if (i < 0)
            return false;
        // The slot is emptied but not cut out, so the indices used by a RenderLayers loop further
        // up this thread's stack stay valid.
        m_arrLayers[i] = nullptr;
    }
    // Let a message dispatch that may still hold the layer finish. The
    // render pass itself holds the layer lock, which a dispatch takes
    // briefly: from inside the pass, do not wait.
    if (m_renderPass.load() != std::this_thread::get_id()) {
        std::scoped_lock barrier(m_csDispatch);
    }
    return true;
}

void XViewArea::SetViewport(int x, int y, int nWidth, int nHeight, int nWindowWidth, int nWindowHeight)
{
    XViewScopedLock lock(m_csViewport);
    if (m_pDrawArgs != nullptr)
        m_pDrawArgs->m_viewport = XViewport(x, y, nWidth, nHeight, nWindowWidth, nWindowHeight);
}

void XViewArea::ResizeCapture(int nWidth, int nHeight)
{
    if (m_pCaptureBuffer == nullptr)
        return;
    m_pCaptureBuffer->SetSize(nWidth, nHeight);
    // The copy supplies the origin and window size that stay as they were; only width and height
    // are replaced.
    XViewport vp;
    GetViewport(vp);
    SetViewport(vp.m_nX, vp.m_nY, nWidth, nHeight, vp.m_nWindowWidth, vp.m_nWindowHeight);
}

bool XViewArea::IsVisible()
{
    if (m_hWnd == nullptr)
        return false;
    if (m_pCaptureBuffer != nullptr)
        return true;
    // Before the first OnSize the window size is still 0 x 0, so the client size below decides
    // instead.
    if (m_nWindowHeight >= 1 && m_nWindowWidth >= 1)
        return Platform::IsWindowVisible(m_hWnd);
    if (m_nClientWidth >= 1 && m_nClientHeight >= 1)
        return Platform::IsWindowVisible(m_hWnd);
    return false;
}

// This and the five by-value forms below drop the success flag. A caller that must tell a failed
// conversion from a real point has to use the form with the out vertex.
XVertex3<double> XViewArea::ConvertCoordinate1(double a, double b)
{
    XVertex3<double> v;
    (void)ConvertCoordinate1(a, b, v);
    return v;
}

XVertex3<double> XViewArea::ConvertCoordinate2(double a, double b, double c)
{
    XVertex3<double> v;
    (void)ConvertCoordinate2(a, b, c, v);
    return v;
}

XVertex3<double> XViewArea::ConvertCoordinate3(double a, double b)
{
    XVertex3<double> v;
    (void)ConvertCoordinate3(a, b, v);
    return v;
}

XVertex3<double> XViewArea::ConvertCoordinate4(double a, double b, double c)
{
    XVertex3<double> v;
    (void)ConvertCoordinate4(a, b, c, v);
    return v;
}

XVertex3<double> XViewArea::ConvertCoordinate5(double a, double b, double c)
{
    XVertex3<double> v;
    (void)ConvertCoordinate5(a, b, c, v);
    return v;
}

XVertex3<double> XViewArea::ConvertCoordinate6(double a, double b, double c)
{
    XVertex3<double> v;
    (void)ConvertCoordinate6(a, b, c, v);
    return v;
}

// The fractions and the mode change under the lock that ApplyViewport holds, so a resize on
// another thread sees either the old set or the complete new one. The values are stored without a
// range check.
bool XViewArea::SetRelativeViewport(float x, float y, float w, float h)
{
    XViewScopedLock lock(m_csViewport);
    m_fRelativeViewport[0] = x;
    m_fRelativeViewport[1] = y;
    m_fRelativeViewport[2] = w;
    m_fRelativeViewport[3] = h;
    m_bRelative = true;
    return true;
}

// Only the mode flag selects between the two settings; the fractions stay stored but unused until
// SetRelativeViewport is called again.
bool XViewArea::SetFixedViewport(int a, int b, int c, int d)
{
    XViewScopedLock lock(m_csViewport);
    m_nFixedViewport[0] = a;
    m_nFixedViewport[1] = b;
    m_nFixedViewport[2] = c;
    m_nFixedViewport[3] = d;
    m_bRelative = false;
    return true;
}

bool XViewArea::SetLayerOrder(const XArray<int64_t>& ids)
{
    std::scoped_lock lock(m_csLayers);
    // A working list without the holes, so its size is the number of layers that ids must match.
    XArray<XRenderLayer*> old;
    for (int i = 0; i < m_arrLayers.GetSize(); ++i)
        if (m_arrLayers[i] != nullptr && old.Add(m_arrLayers[i]) < 0)
            return false;
    if (old.IsEmpty() || ids.GetSize() != old.GetSize())
        return false;

    XArray<XRenderLayer*> ordered;
    if (!ordered.SetSize(0, old.GetSize()))
        return false;
    // Example: layers 5, 7, 9 and ids 9, 5, 5. The first two identifiers place 9 and 5, the third
    // finds the slot of 5 already cleared, and the loop below appends 7, giving 9, 5, 7.
    for (int k = 0; k < ids.GetSize(); ++k) {
        for (int i = 0; i < old.GetSize(); ++i) {
            if (old[i] != nullptr && old[i]->GetLayerID() == ids[k]) {
                ordered.Add(old[i]);
                old[i] = nullptr;  // placed once
                break;
            }
        }
    }
    for (int i = 0; i < old.GetSize(); ++i)
        if (old[i] != nullptr)
            ordered.Add(old[i]);
    if (ordered.GetSize() != ids.GetSize())
        return false;  // out of memory on the way: keep the old list
    m_arrLayers.Copy(ordered);
    return m_arrLayers.GetSize() == ordered.GetSize();
}

// Holes are skipped, so the result has the length SetLayerOrder expects, provided ids was empty on
// entry.
bool XViewArea::GetLayerOrder(XArray<int64_t>& ids) const
{
    std::scoped_lock lock(m_csLayers);
    if (m_arrLayers.IsEmpty())
        return false;
    for (int i = 0; i < m_arrLayers.GetSize(); ++i)
        if (m_arrLayers[i] != nullptr)
            ids.Add(m_arrLayers[i]->GetLayerID());
    return true;
}

bool XViewArea::GetViewport(XViewport& out) const
{
    XViewScopedLock lock(m_csViewport);
    if (m_pDrawArgs == nullptr) {
        out = XViewport();
        return false;
    }
    out = m_pDrawArgs->m_viewport;
    return true;
}

bool XViewArea::IsPointInViewport(int x, int y) const
{
    XViewport vp;
    if (!GetViewport(vp))
        return false;
    // Both edges count: an origin of 0 with a width of 100 accepts x from 0 to 100.
    return vp.m_nX <= x && x <= vp.m_nX + vp.m_nWidth && vp.m_nY <= y && y <= vp.m_nY + vp.m_nHeight;
}

bool XViewArea::WorldToWindow(double x, double y, double z, XVertex3<double>& out)
{
    XViewScopedLock lock(m_csViewport);
    return m_pDrawArgs != nullptr && m_pDrawArgs->WorldToWindow(x, y, z, out);
}

bool XViewArea::WindowToWorld(double x, double y, double z, XVertex3<double>& out)
{
    XViewScopedLock lock(m_csViewport);
    return m_pDrawArgs != nullptr && m_pDrawArgs->WindowToWorld(x, y, z, out);
}

bool XViewArea::GetProjState(XProjState& out) const
{
    XViewScopedLock lock(m_csViewport);
    if (m_pDrawArgs == nullptr)
        return false;
    out = m_pDrawArgs->m_projState;
    return true;
}

// Reads the view's own frustum, not the draw arguments' projection that GetProjState copies, so
// the two can differ.
void XViewArea::GetNearFar(double& zNear, double& zFar) const
{
    const XProjState& proj = m_frustum.GetProjState();
    zNear = proj.GetNear();
    zFar = proj.GetFar();
}

void XViewArea::SetRedraw()
{
    XViewScopedLock lock(m_csFlags);
    m_bRedraw = true;
}

// Reading and clearing are one step under the lock. A SetRedraw from another thread is either
// reported by this call or left for the next one, never lost.
bool XViewArea::TestAndClearRedraw()
{
    XViewScopedLock lock(m_csFlags);
    const bool b = m_bRedraw;
    m_bRedraw = false;
    return b;
}

// Tag and redraw flag change under one lock, so a thread that sees the flag through
// TestAndClearRedraw finds the tag already posted.
void XViewArea::PostFrameTag(int a, int b)
{
    XViewScopedLock lock(m_csFlags);
    m_frameTags.SetBack(XVertex2<int>(a, b));
    m_frameTags.Swap();
    m_bRedraw = true;
}

XVertex2<int> XViewArea::TakeFrameTag()
{
    XViewScopedLock lock(m_csFlags);
    const XVertex2<int> tag = m_frameTags.GetFront();
    // The slot just read is overwritten with the "none" tag, so the same posting is not handed out
    // from it again.
    m_frameTags.Front() = XVertex2<int>(kNoFrameTag, kNoFrameTag);
    m_frameTags.Swap();
    return tag;
}

void XViewArea::AttachCaptureBuffer(XFrameCaptureBuffer* pBuffer)
{
    if (pBuffer == m_pCaptureBuffer)
        return;
    SetCaptureBackPointer(m_pCaptureBuffer, nullptr);
    m_pCaptureBuffer = pBuffer;
    SetCaptureBackPointer(pBuffer, this);
}

void XViewArea::UpdateCameraState()
{
    // GetCamera belongs to the concrete view, so it is called before the viewport lock is taken
    // and any lock it uses is not nested inside.
    XCamera* pCamera = GetCamera();
    XViewScopedLock lock(m_csViewport);
    if (m_pDrawArgs != nullptr && pCamera != nullptr)
        m_pDrawArgs->m_pCameraState = pCamera->GetCurrentState();
}

XFrameCaptureBuffer* XViewArea::DetachCaptureBuffer()
{
    XFrameCaptureBuffer* pBuffer = m_pCaptureBuffer;
    SetCaptureBackPointer(pBuffer, nullptr);
    m_pCaptureBuffer = nullptr;
    return pBuffer;
}

bool XViewArea::RenderLayers(XDrawArgs* pArgs, bool bOverlay)
{
    if (pArgs == nullptr)
        return false;
    std::scoped_lock lock(m_csLayers);
    // Marks this thread for RemoveLayer. It happens after the layer lock is taken, so a thread
    // still waiting cannot overwrite the mark. The former value is put back at the end, which
    // keeps the mark correct when a pass is nested in another on the same thread.
    const std::thread::id outer = m_renderPass.exchange(std::this_thread::get_id());
    // The size is read on each turn, so a layer appended by another layer while it draws is still
    // reached in this pass; one put into a hole already passed waits for the next.
    for (int i = 0; i < m_arrLayers.GetSize(); ++i) {
        XRenderLayer* pLayer = m_arrLayers[i];
        if (pLayer == nullptr)
            continue;
        if (!pLayer->IsInitialized()) {
            if (!pLayer->Initialize()) {
                // The slot is emptied before the layer is told, so the list no longer holds it
                // when its handler runs.
                m_arrLayers[i] = nullptr;
                pLayer->OnViewAreaDetached(this);
                continue;
            }
            pLayer->SetInitialized(true);
        }
        if (pLayer->IsVisible()) {
            if (bOverlay)
                pLayer->RenderOrthoMode(pArgs);
            else
                pLayer->Render(pArgs);
        }
        // A layer may have left the list while it drew.
        if (!bOverlay && m_arrLayers[i] == pLayer)
            pLayer->ProcessConversions(pArgs, -1);
    }
    m_renderPass.store(outer);
    return true;
}

bool XViewArea::PreTranslateLayerMessage(MSG* pMsg)
{
    if (pMsg == nullptr)
        return false;
    // Held for the whole dispatch and taken before the layer lock; RemoveLayer waits on it until
    // no layer is being offered a message.
    std::scoped_lock dispatch(m_csDispatch);
    XArray<XRenderLayer*> layers;
    {
        // The layer lock covers only the copy. A layer that waits for a conversion in its message
        // handler depends on the render thread, which needs this lock to run its pass.
        std::scoped_lock lock(m_csLayers);
        layers.Copy(m_arrLayers);
    }
    for (int i = 0; i < layers.GetSize(); ++i) {
        XRenderLayer* pLayer = layers[i];
        if (pLayer == nullptr)
            continue;
        {
            // Removed meanwhile (maybe by a layer offered the message before): skip it.
            std::scoped_lock lock(m_csLayers);
            if (FindLayer(pLayer) < 0)
                continue;
        }
        if (pLayer->IsVisible() && pLayer->PreTranslateMessage(pMsg))
            return true;
    }
    return false;
}

// --- The registry of the graphics record -------------------------------------

namespace {

// Runs f on the view registered under nView with the registry lock held;
// `absent` when there is no registry or no such view.
template <class R, class F>
R WithView(const QOVgrGlobal& global, int nView, R absent, F f)
{
    // The lock stays held while f runs, so a view that unregisters itself in its destructor cannot
    // go away in the middle of the call. f may take the view's own locks, which come after this
    // one.
    XRegistryScopedLock lock(global.m_csRegistry);
    XViewArea* pView = nullptr;
    if (global.m_pViewAreas == nullptr || !global.m_pViewAreas->Lookup(nView, pView) || pView == nullptr)
        return absent;
    return f(*pView);
}

}  // namespace

// An entry already under nView is not checked for, and one view may be registered under several
// numbers.
bool QOVgrGlobal::RegisterViewArea(int nView, XViewArea* pViewArea)
{
    XRegistryScopedLock lock(m_csRegistry);
    if (m_pViewAreas == nullptr || pViewArea == nullptr)
        return false;
    m_pViewAreas->SetAt(nView, pViewArea);
    return true;
}

bool QOVgrGlobal::UnregisterViewArea(XViewArea* pViewArea)
{
    XRegistryScopedLock lock(m_csRegistry);
    if (m_pViewAreas == nullptr || pViewArea == nullptr)
        return false;
    // The matching numbers are gathered first and removed after the walk, so that the map does not
    // change under the iteration position. Every number that names the view is dropped.
    XArray<int> keys;
    POSITION pos = m_pViewAreas->GetStartPosition();
    while (pos != nullptr) {
        int nKey = 0;
        XViewArea* pValue = nullptr;
        m_pViewAreas->GetNextAssoc(pos, nKey, pValue);
        if (pValue == pViewArea)
            keys.Add(nKey);
    }
    for (int i = 0; i < keys.GetSize(); ++i)
        m_pViewAreas->RemoveKey(keys[i]);
    return !keys.IsEmpty();
}

// The registry lock is released before the caller gets the pointer, so the caller must make sure
// that the view outlives its use.
XViewArea* QOVgrGlobal::GetViewArea(int nView) const
{
    return WithView<XViewArea*>(*this, nView, nullptr, [](XViewArea& v) { return &v; });
}

// 0 stands for an unknown view as well as for a view without draw arguments.
int QOVgrGlobal::GetViewKind(int nView) const
{
    return WithView<int>(*this, nView, 0, [](XViewArea& v) {
        const XDrawArgs* pArgs = v.GetDrawArgs();
        return pArgs != nullptr ? pArgs->m_nKind : 0;
    });
}

XCamera* QOVgrGlobal::GetViewCamera(int nView) const
{
    return WithView<XCamera*>(*this, nView, nullptr, [](XViewArea& v) { return v.GetCamera(); });
}

void* QOVgrGlobal::GetViewReservedObject(int nView) const
{
    return WithView<void*>(*this, nView, nullptr, [](XViewArea& v) { return v.ReservedObject2(); });
}

XViewport QOVgrGlobal::GetViewViewport(int nView) const
{
    return WithView<XViewport>(*this, nView, XViewport(), [](XViewArea& v) {
        XViewport vp;
        v.GetViewport(vp);
        return vp;
    });
}

// GetPosition returns a reference, but the lambda returns by value, so the position is copied
// while the registry lock is still held.
XVertex3<double> QOVgrGlobal::GetViewPosition(int nView) const
{
    return WithView<XVertex3<double>>(*this, nView, XVertex3<double>(),
                                      [](XViewArea& v) { return v.GetPosition(); });
}

XVertex3<double> QOVgrGlobal::ScreenToMapPlane(int nView, double x, double y, bool& bClamped) const
{
    // Cleared up front, so it is also defined when the view or its draw arguments do not exist.
    bClamped = false;
    return WithView<XVertex3<double>>(*this, nView, XVertex3<double>(), [&](XViewArea& v) {
        // Keeps the viewport and projection from changing during the calculation; it comes after
        // the registry lock, as the lock order demands.
        XViewScopedLock lock(v.GetViewportLock());
        const XDrawArgs* pArgs = v.GetDrawArgs();
        return pArgs != nullptr ? XgrScreenToMapPlane(*pArgs, x, y, bClamped) : XVertex3<double>();
    });
}

XVertex2<double> QOVgrGlobal::MapPlaneToScreen(int nView, double x, double y) const
{
    return WithView<XVertex2<double>>(*this, nView, XVertex2<double>(), [&](XViewArea& v) {
        XViewScopedLock lock(v.GetViewportLock());
        const XDrawArgs* pArgs = v.GetDrawArgs();
        return pArgs != nullptr ? XgrMapPlaneToScreen(*pArgs, x, y) : XVertex2<double>();
    });
}

// The setter returns nothing, so the comma expression supplies true; false therefore means that no
// such view is registered.
bool QOVgrGlobal::SetViewNotificationA(int nView)
{
    return WithView<bool>(*this, nView, false, [](XViewArea& v) { return v.SetNotificationA(), true; });
}

// Here false has two meanings: the flag was not set, or there is no such view.
bool QOVgrGlobal::TestViewNotificationA(int nView)
{
    return WithView<bool>(*this, nView, false, [](XViewArea& v) { return v.TestAndClearNotificationA(); });
}

bool QOVgrGlobal::SetViewNotificationB(int nView)
{
    return WithView<bool>(*this, nView, false, [](XViewArea& v) { return v.SetNotificationB(), true; });
}

bool QOVgrGlobal::TestViewNotificationB(int nView)
{
    return WithView<bool>(*this, nView, false, [](XViewArea& v) { return v.TestAndClearNotificationB(); });
}

bool QOVgrGlobal::SetViewRedraw(int nView)
{
    return WithView<bool>(*this, nView, false, [](XViewArea& v) { return v.SetRedraw(), true; });
}

bool QOVgrGlobal::TestViewRedraw(int nView)
{
    return WithView<bool>(*this, nView, false, [](XViewArea& v) { return v.TestAndClearRedraw(); });
}

// Each SetRedraw takes that view's flag lock inside the registry lock, so this must not be called
// with a flag lock held.
void QOVgrGlobal::SetAllViewsRedraw()
{
    XRegistryScopedLock lock(m_csRegistry);
    if (m_pViewAreas == nullptr)
        return;
    POSITION pos = m_pViewAreas->GetStartPosition();
    while (pos != nullptr) {
        int nKey = 0;
        XViewArea* pView = nullptr;
        m_pViewAreas->GetNextAssoc(pos, nKey, pView);
        if (pView != nullptr)
            pView->SetRedraw();
    }
}

}  // namespace Veltrane::QOV::GR
