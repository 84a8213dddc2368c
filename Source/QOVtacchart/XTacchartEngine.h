#pragma once
// XTacchartEngine: the one map engine of the process. It attaches itself to
// the graphics module's render target, makes a map view for every panel
// window it is given, draws the dirty views on the render thread, deletes
// the views whose removal was asked for and routes window messages to the
// view that owns the window.

#include "Source/QOVgr/XRenderEngine.h"
#include "Source/QOVgr/XViewBase.h"
#include "foundation/QOVDefs.h"
#include "foundation/XArray.h"
#include "foundation/XLock.h"
#include "foundation/XSmartPtr.h"
#include "foundation/XString.h"

#include <atomic>
#include <memory>
#include <thread>

namespace Veltrane::QOV::GR {
class XRenderTarget;
}

namespace Veltrane::QOV::TACCHART {

class XTacchartTile;
class XTacchartView;
struct tagXTacchartCapture;

/// Threads: the window thread adds, destroys and routes; the render thread
/// renders, deletes pending views and clears. The engine lock guards the view
/// and pending lists and is held for a whole render cycle; the release-queue
/// lock nests inside it.
class QOV_API XTacchartEngine : public GR::XViewBase, public GR::XRenderEngine {
public:
    /// A new engine, registered with the render target; null (and the reason
    /// in strError) when the graphics global is missing.
    static XTacchartEngine* Create(XString& strError);

    /// Starts the render target (contexts, render thread) and logs "XTacchartEngine::Initialize OK".
    /// False without a render target or when it cannot start.
    bool Initialize();
    /// A new view for the window with the next view id (ids are never reused).
    /// Null without a render target.
    XTacchartView* AddView(HWND hWnd);
    /// Removes a view of the list and returns once it is deleted: by the
    /// render thread when it runs, else here. False for null, for a view not
    /// in the list and when called on the render thread (nothing queued).
    bool DestoryView(XTacchartView* pView);
    XTacchartView* GetView(HWND hWnd);
    XTacchartView* GetViewByID(int nViewId);
    int GetViewCount();
    /// One frame of a listed view drawn off screen and read back (tiles at
    /// *pBrightness when given, else at the draw state's factor), the window
    /// left as it is. Served by the render thread's next cycle, also when the
    /// view is not dirty; by the caller when no render thread runs. Waits at
    /// most nTimeoutMs. The capture (bDrawn false when the view drew nothing:
    /// no map scale, no context, no framebuffer objects), or null for a view
    /// not listed, on the render thread (it would wait for itself) and when
    /// the time ran out.
    std::shared_ptr<const tagXTacchartCapture> CaptureView(XTacchartView* pView, const float* pBrightness,
                                                           int nTimeoutMs);
    /// Whether the calling thread is the one that renders this engine's views.
    bool IsRenderThread() const noexcept { return m_renderThread.load() == std::this_thread::get_id(); }
    /// Hands the message to the view of its window (under the engine lock); false when none.
    bool PreTranslateMessage(MSG* pMsg) override;

    /// One render cycle: every dirty view drawn (initialised first), pending
    /// views deleted, queued tile references released and the texture
    /// release list emptied with a context current. True.
    bool RenderFrame() override;
    /// Asks the render target to remove the engine (it then clears and deletes it).
    bool Detach() override;
    /// Deletes every pending view, then every view; logs "XTacchartEngine::Clear OK". True.
    bool Clear() override;
    /// Keeps a tile reference until the next render cycle drops it.
    void ReleaseTile(XSmartPtr<XTacchartTile> tile);
    /// Drops the queued tile references.
    ~XTacchartEngine() override;

    GR::XRenderTarget* GetRenderTarget() const noexcept { return m_pTarget; }

protected:
    XTacchartEngine();
    /// Whether the render thread runs and will empty the pending list.
    bool IsRenderThreadRunning() const;
    /// Whether the view is in the view list (engine lock held).
    bool IsListed(const XTacchartView* pView) const;
    /// Deletes the pending views (engine lock held).
    void DeletePending();
    /// The tile release queue and the texture release list, with a context current.
    void ReleaseQueued();

    GR::XRenderTarget* m_pTarget = nullptr;  ///< not owned
    XArray<XTacchartView*> m_arrViews;       ///< owned
    XCriticalSection m_csEngine;
    XArray<XTacchartView*> m_arrPending;     ///< owned
    XCriticalSection m_csRelease;
    XArray<XSmartPtr<XTacchartTile>> m_arrRelease;
    int m_nNextViewId = 0;
    std::atomic<int> m_nPending{0};
    std::atomic<std::thread::id> m_renderThread{};
};

}  // namespace Veltrane::QOV::TACCHART
