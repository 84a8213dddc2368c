#pragma once
// QOVgrGlobal: the process-wide record of the graphics module. It is published
// in the process-global registry under the module key GR, so every module of
// the process that binds the same registry shares one record and one render
// target. XgrGetGlobal is the only way in.

#include "foundation/QOVDefs.h"
#include "foundation/XArray.h"
#include "foundation/XLock.h"
#include "foundation/XMap.h"
#include "foundation/XString.h"
#include "geodesy/XVertex.h"

#include <cstdint>

namespace Veltrane::QOV::GR {

class XCamera;
class XgrConfig;
class XRenderTarget;
class XViewArea;
class XViewport;
class X3DModelResourceManager;
class XTextureResourceManager;
class XTextPrinterResourceManager;
struct tagXTexture;

/// Height of the terrain at (a, b) (the globe camera passes longitude and
/// latitude, degrees), installed by a module outside this library.
using PFN_XGR_TERRAIN_HEIGHT = double (*)(double a, double b);

/// One counter of the statistics record: its current value and its peak.
struct tagXgrCounter {
    int32_t nValue = 0;
    int32_t nPeak = 0;
};

/// Counters other modules of the process keep in the shared record; nothing
/// in this library sets or reads them.
struct QOV_API tagXgrStatistics {
    static constexpr int kCounters = 4;
    static constexpr int kIntArrays = 3;

    tagXgrCounter m_counters[kCounters];
    XArray<int> m_arrInts[kIntArrays];

    /// Counter i (0..3) takes the value, its peak rises to it; other i do nothing.
    void SetCounter(int i, int32_t nValue) noexcept;
};

/// The value GetTerrainHeight answers without a callback: 3.4e38 as a float,
/// widened (3.3999999521443642e38). Callers read it as "no height".
inline constexpr double kNoTerrainHeight = static_cast<double>(3.4e38f);

/// The graphics record. Its field order is shared with every module that
/// reads it through the registry: append, never reorder.
class QOV_API QOVgrGlobal {
public:
    /// The configuration with its defaults, a stopped render target, the
    /// statistics record; a failed allocation leaves that field null.
    QOVgrGlobal();
    /// Deletes the render target first (its thread ends, engines are cleared),
    /// then what else the record owns. The view-area registry is not freed.
    ~QOVgrGlobal();
    QOVgrGlobal(const QOVgrGlobal&) = delete;
    QOVgrGlobal& operator=(const QOVgrGlobal&) = delete;

    /// The installed height callback's answer for (a, b); kNoTerrainHeight without one.
    double GetTerrainHeight(double a, double b) const;

    // The view-area registry. Each operation looks the view identifier up and
    // works on the view area found while it holds the registry lock, so a view
    // that removes itself (UnregisterViewArea) before it is destroyed is never
    // used afterwards. Any thread; without a registry or a view the stated
    // default. (Defined with XViewArea.)

    /// Enters the view under nView (replacing an entry); false without a registry or for null.
    bool RegisterViewArea(int nView, XViewArea* pViewArea);
    /// Removes every entry naming the view; true when there was one.
    bool UnregisterViewArea(XViewArea* pViewArea);
    /// The view area, or null. The pointer is only as good as the caller's
    /// knowledge that the view lives: prefer the operations below.
    XViewArea* GetViewArea(int nView) const;
    /// The kind of the view's draw arguments, or 0 (also without draw arguments).
    int GetViewKind(int nView) const;
    XCamera* GetViewCamera(int nView) const;
    void* GetViewReservedObject(int nView) const;
    /// The draw arguments' viewport; all zero when absent.
    XViewport GetViewViewport(int nView) const;
    /// The view's position vector; zero when absent.
    XVertex3<double> GetViewPosition(int nView) const;
    /// Window pixel (x, y) of a view looking straight down on the plane z = 0
    /// to the plane point under it; a pixel outside the viewport is moved to
    /// its border and `bClamped` set (else it is cleared). Zero when absent,
    /// for an empty viewport and without a camera state.
    XVertex3<double> ScreenToMapPlane(int nView, double x, double y, bool& bClamped) const;
    /// The inverse: plane point (x, y) to window pixels, not rounded; (0, 0)
    /// when absent, for an empty viewport, without a camera state, or for an
    /// eye at height 0.
    XVertex2<double> MapPlaneToScreen(int nView, double x, double y) const;
    /// The view's flags; false when absent. Test* return the flag and clear it.
    bool SetViewNotificationA(int nView);
    bool TestViewNotificationA(int nView);
    bool SetViewNotificationB(int nView);
    bool TestViewNotificationB(int nView);
    bool SetViewRedraw(int nView);
    bool TestViewRedraw(int nView);
    /// Sets the redraw flag of every registered view.
    void SetAllViewsRedraw();

    XgrConfig* m_pConfig = nullptr;                ///< owned
    XRenderTarget* m_pRenderTarget = nullptr;      ///< owned
    int32_t m_nReserved1 = 0;
    /// View identifier to view area; installed and freed by whoever installs it.
    /// Changed and read under m_csRegistry, which is held while a found view area is used.
    XMap<int, XViewArea*>* m_pViewAreas = nullptr;
    int32_t m_nReserved2 = 0;
    /// The three resource managers; owned. Null until those managers exist in this library.
    X3DModelResourceManager* m_p3DModelManager = nullptr;
    XTextureResourceManager* m_pTextureManager = nullptr;
    XTextPrinterResourceManager* m_pTextPrinterManager = nullptr;
    tagXgrStatistics* m_pStatistics = nullptr;     ///< owned
    mutable XCriticalSection m_csRegistry;         ///< guards m_pViewAreas and the calls into the views it names
    PFN_XGR_TERRAIN_HEIGHT m_pfnTerrainHeight = nullptr;  ///< installed by another module
};

/// The process's graphics record, created and published on first use. Null
/// when the registry library cannot be bound or the foundation record cannot
/// be had. Any thread; within this library two first calls never build two records.
QOV_API QOVgrGlobal* XgrGetGlobal();

/// Creates the record, hooks the module's shutdown into the foundation record
/// and publishes it. False with the reason in strError ("Failed to get
/// QOVGlobal", "Failed to new QOVGlobal", or that it could not be published).
QOV_API bool XgrCreateGlobal(XString& strError);

/// The module's shutdown hook (run by Xfn::Uninitialize): destroys the
/// published record, publishes null and clears the hook. The next
/// XgrGetGlobal builds a fresh record.
QOV_API void XgrShutdown();

/// Texture records whose GL texture still has to be deleted on the render
/// thread, and its lock. Module statics: they live from load to unload.
QOV_API XCriticalSection& XgrGetReleaseLock() noexcept;
QOV_API XArray<tagXTexture*>& XgrGetReleaseList() noexcept;
/// Texture records whose GL texture is gone and whose memory is still to be
/// freed, and its lock. Take the release lock before the free lock.
QOV_API XCriticalSection& XgrGetFreeLock() noexcept;
QOV_API XArray<tagXTexture*>& XgrGetFreeList() noexcept;

}  // namespace Veltrane::QOV::GR
