#pragma once
// Shared by the render-layer and view-area tests: a concrete view with its
// own draw arguments, a registry installed in the graphics record for the
// length of a test, and a render engine that draws views on the render thread.

#include "Source/QOVgr/XDrawArgs.h"
#include "Source/QOVgr/XRenderEngine.h"
#include "Source/QOVgr/XRenderLayer.h"
#include "Source/QOVgr/XRenderTarget.h"
#include "Source/QOVgr/XViewArea.h"
#include "Source/QOVgr/XgrGlobal.h"
#include "foundation/XMap.h"
#include "platform/PlatformThread.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace Veltrane::QOV::GR::Testing {

/// What the test view's first conversion makes of (a, b).
inline XVertex3<double> TestConversion(double a, double b) { return XVertex3<double>(2.0 * a, 3.0 * b, 1.0); }

/// A concrete view with its own draw arguments under view identifier nView.
class XTestView : public XViewArea {
public:
    explicit XTestView(int nView, HWND hWnd = nullptr) : XViewArea(hWnd)
    {
        m_args.m_nViewId = nView;
        m_pDrawArgs = &m_args;
    }
    ~XTestView() override
    {
        if (QOVgrGlobal* pGlobal = XgrGetGlobal())
            pGlobal->UnregisterViewArea(this);
    }

    XCamera* GetCamera() override { return nullptr; }
    void* ReservedObject1() override { return nullptr; }
    void* ReservedObject2() override { return &m_nReservedObject; }
    void Reserved3() override {}
    void Reserved4() override {}
    void Reserved5() override {}
    using XViewArea::ConvertCoordinate1;
    using XViewArea::ConvertCoordinate2;
    using XViewArea::ConvertCoordinate3;
    using XViewArea::ConvertCoordinate4;
    using XViewArea::ConvertCoordinate5;
    using XViewArea::ConvertCoordinate6;
    bool ConvertCoordinate1(double a, double b, XVertex3<double>& out) override
    {
        ++m_nConversions;
        out = TestConversion(a, b);
        return true;
    }
    bool ConvertCoordinate2(double, double, double, XVertex3<double>& out) override { return out.x = 2, false; }
    bool ConvertCoordinate3(double, double, XVertex3<double>& out) override { return out.x = 3, false; }
    bool ConvertCoordinate4(double, double, double, XVertex3<double>& out) override { return out.x = 4, false; }
    bool ConvertCoordinate5(double, double, double, XVertex3<double>& out) override { return out.x = 5, false; }
    bool ConvertCoordinate6(double, double, double, XVertex3<double>& out) override { return out.x = 6, false; }

    void SetCameraState(XCameraState* pState) { m_args.m_pCameraState = pState; }
    void SetClientSize(int w, int h) { m_nClientWidth = w, m_nClientHeight = h; }
    void SetPosition(const XVertex3<double>& v) { m_vPosition = v; }
    const XGeoPoint& LowerBound() const { return m_geoLowerBound; }
    const XGeoPoint& UpperBound() const { return m_geoUpperBound; }
    XDrawArgs& Args() { return m_args; }
    XFrustum& Frustum() { return m_frustum; }
    int ViewID() const { return m_args.m_nViewId; }

    int m_nReservedObject = 0;
    std::atomic<int> m_nConversions{0};

private:
    XDrawArgs m_args;
};

/// Installs a registry in the graphics record for the scope (the one there
/// before comes back afterwards).
class XRegistryScope {
public:
    XRegistryScope()
    {
        m_pGlobal = XgrGetGlobal();
        if (m_pGlobal == nullptr)
            return;
        std::scoped_lock lock(m_pGlobal->m_csRegistry);
        m_pSaved = m_pGlobal->m_pViewAreas;
        m_pGlobal->m_pViewAreas = &m_map;
    }
    ~XRegistryScope()
    {
        if (m_pGlobal == nullptr)
            return;
        std::scoped_lock lock(m_pGlobal->m_csRegistry);
        m_pGlobal->m_pViewAreas = m_pSaved;
    }
    XRegistryScope(const XRegistryScope&) = delete;
    XRegistryScope& operator=(const XRegistryScope&) = delete;

    QOVgrGlobal* Global() const { return m_pGlobal; }
    bool Register(XTestView& view) { return m_pGlobal != nullptr && m_pGlobal->RegisterViewArea(view.ViewID(), &view); }

private:
    QOVgrGlobal* m_pGlobal = nullptr;
    XMap<int, XViewArea*>* m_pSaved = nullptr;
    XMap<int, XViewArea*> m_map;
};

/// What the view engine did; outlives the engine (the render target deletes it).
struct tagEngineProbe {
    std::atomic<int> nFrames{0};
    std::atomic<bool> bFailed{false};
    std::function<void()> onFrame;  ///< run on the render thread before each frame
};

/// Draws its views on the render thread: a view whose redraw flag is set (or
/// every view, with bAlways) gets a frame: both layer passes between
/// MakeCurrent and SwapBuffers.
class XViewEngine : public XRenderEngine {
public:
    XViewEngine(tagEngineProbe& probe, XRenderTarget& target, bool bAlways)
        : m_probe(probe), m_target(target), m_bAlways(bAlways) {}

    void AddView(XTestView* pView)
    {
        std::scoped_lock lock(m_mutex);
        m_views.push_back(pView);
    }
    bool RenderFrame() override
    {
        if (m_probe.onFrame)
            m_probe.onFrame();
        std::vector<XTestView*> views;
        {
            std::scoped_lock lock(m_mutex);
            views = m_views;
        }
        for (XTestView* pView : views) {
            if (!m_bAlways && !pView->TestAndClearRedraw())
                continue;
            const HWND hWnd = pView->GetWindowHandle();
            if (!m_target.MakeCurrent(hWnd, true)) {
                m_probe.bFailed = true;
                continue;
            }
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            pView->RenderLayers(&pView->Args(), false);
            pView->RenderLayers(&pView->Args(), true);
            m_target.SwapBuffers();
            m_target.MakeCurrent(hWnd, false);
        }
        ++m_probe.nFrames;
        return true;
    }
    bool Detach() override { return m_target.RemoveRenderEngine(this); }
    bool Clear() override { return true; }

private:
    tagEngineProbe& m_probe;
    XRenderTarget& m_target;
    bool m_bAlways;
    std::mutex m_mutex;
    std::vector<XTestView*> m_views;
};

/// Records on which threads a layer's drawing hooks ran.
class XThreadProbeLayer : public XRenderLayer {
public:
    bool Initialize() override { return Note(), m_nInitialize++, true; }
    bool Render(XDrawArgs*) override { return Note(), m_nRender++, true; }
    bool RenderOrthoMode(XDrawArgs*) override { return Note(), m_nOrtho++, true; }

    /// True when every hook ran on thread nThread.
    bool OnlyOn(uint32_t nThread) const
    {
        std::scoped_lock lock(m_mutex);
        for (uint32_t n : m_threads)
            if (n != nThread)
                return false;
        return true;
    }

    std::atomic<int> m_nInitialize{0};
    std::atomic<int> m_nRender{0};
    std::atomic<int> m_nOrtho{0};

private:
    void Note()
    {
        std::scoped_lock lock(m_mutex);
        const uint32_t n = Platform::GetCurrentThreadId();
        if (m_threads.empty() || m_threads.back() != n)
            m_threads.push_back(n);
    }
    mutable std::mutex m_mutex;
    std::vector<uint32_t> m_threads;
};

}  // namespace Veltrane::QOV::GR::Testing

namespace Veltrane::QOV::GR::Testing {

/// Runs a view engine on the render target for the extent of a scope:
/// declare it after the views and layers it draws, so that it stops first.
class XEngineRun {
public:
    /// Registers the window, starts the render thread and adds an engine
    /// drawing `views` (on request, or every cycle with bAlways).
    XEngineRun(XRenderTarget& target, tagEngineProbe& probe, HWND hWnd, std::vector<XTestView*> views,
               bool bAlways = false)
        : m_target(target)
    {
        target.RegisterWindow(hWnd);
        m_bStarted = target.Initialize();
        auto pOwned = std::make_unique<XViewEngine>(probe, target, bAlways);
        XViewEngine* pEngine = pOwned.get();
        for (XTestView* pView : views)
            pEngine->AddView(pView);
        if (m_bStarted && target.AddRenderEngine(std::move(pOwned)))
            m_pEngine = pEngine;
    }
    ~XEngineRun()
    {
        if (m_pEngine != nullptr)
            m_target.RemoveRenderEngine(m_pEngine);
    }
    XEngineRun(const XEngineRun&) = delete;
    XEngineRun& operator=(const XEngineRun&) = delete;

    bool IsRunning() const { return m_pEngine != nullptr; }

private:
    XRenderTarget& m_target;
    bool m_bStarted = false;
    XViewEngine* m_pEngine = nullptr;  ///< owned by the render target once added
};

}  // namespace Veltrane::QOV::GR::Testing
