#pragma once
// Xfn: the host API's static helpers: data-type names, folders, design
// mode, the keep-alive list and the shutdown Close, geodesy over the
// process-wide WGS 84 Earth, the linear scale factor, and the deferred
// release maps of native objects.

#include "managed/foundation/IDisposable.h"
#include "managed/foundation/XAngle.h"
#include "managed/foundation/XEnums.h"
#include "managed/foundation/XGeoPoint.h"
#include "managed/foundation/XVertex.h"
#include "platform/PlatformDefs.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Veltrane::QOV {
class XObject;
}

namespace Veltrane::NQOV {

/// A scene object of a native module outside this library, as the scene
/// release map reaches it: its own reference counting (which must be
/// thread-safe: releases run on the cleaner thread) and its class name.
class QOV_API IXSceneObject {
public:
    virtual void AddRef() = 0;
    virtual std::string GetClassName() const = 0;
    virtual void Release() = 0;
    /// The current reference count.
    virtual int32_t GetRefCount() const = 0;

protected:
    virtual ~IXSceneObject() = default;
};

/// Time and memory as the release maps' cleaner threads see them. The
/// default clock ticks once a second on a condition variable and reads the
/// private memory (RssAnon + VmSwap of /proc/self/status); tests put in
/// their own.
class QOV_API IXGCMapClock {
public:
    virtual ~IXGCMapClock() = default;
    /// Blocks the calling cleaner for one tick; returns early once `stop` is
    /// true and Wake has been called.
    virtual void WaitTick(const std::atomic<bool>& stop) = 0;
    /// Wakes every WaitTick to test its stop flag again.
    virtual void Wake() = 0;
    /// The process's private memory in bytes.
    virtual uint64_t GetPrivateMemory() = 0;
};

/// Static members only. One keep-alive list, one Close and one design-mode
/// flag per process: libNXTacchart uses these of libNQOV.
class QOV_API Xfn {
public:
    Xfn() = delete;

    // ---- Data types and folders -------------------------------------------

    /// "Unsigned 8-bit integer" and so on; "" for the 64-bit integer types
    /// and any other value.
    static std::string GetDataTypeString(eDataType type);
    /// Stores the configuration folder (bytes as given) in the foundation's
    /// process record, which is made on first use; false without one.
    static bool SetConfigPath(const std::string& strPath);
    /// The resource folder with a trailing separator; "" without a record.
    static std::string GetResourcePath();
    /// The temporary folder with a trailing separator, made on disk; "" without a record.
    static std::string GetTempPathA();

    // ---- Design mode -------------------------------------------------------

    /// True inside a designer: the map host API then makes no native object.
    /// Starts as QOV_DESIGN_MODE=1 in the environment (read once), else false.
    static bool GetDesignMode();
    static void SetDesignMode(bool designMode);

    // ---- Keep-alive list and shutdown --------------------------------------

    /// Appends obj (null is ignored; the same object may be added twice).
    /// The list holds it until Close or RemoveFromGCArray. Locked: any thread.
    static void AddToGCArray(std::shared_ptr<IDisposable> obj);
    /// Removes the first occurrence of obj, if any.
    static void RemoveFromGCArray(const std::shared_ptr<IDisposable>& obj);
    /// Shutdown, once per process (a second Close does nothing): with
    /// closeAllWindows the host's open forms are closed through the forms
    /// hook; the keep-alive entries are disposed last-added first; the
    /// release maps are emptied (features, scenes, vectors, generic, their
    /// cleaners ended); the foundation is uninitialised. Exceptions on the
    /// way are logged and swallowed. Refused, with a log line, on the render
    /// thread (the render-thread test says so), where it would wait for itself.
    static void Close(bool closeAllWindows);
    static void Close() { Close(false); }
    /// Installed by libNXTacchart's forms layer: closes the host's open forms.
    /// Without it Close(true) closes no forms.
    static void SetFormsCloseHook(std::function<void()> hook);
    /// Installed by libNXTacchart: true on the render thread. Without it
    /// Close never refuses.
    static void SetRenderThreadTest(std::function<bool()> test);

    // ---- Numbers and geodesy -----------------------------------------------

    /// y = sf0 + sf1 x maps [a, b] onto [A, B]; a == b gives sf0 = A, sf1 = 0.
    static void GetScaleFactor(double a, double b, double A, double B, double& sf0, double& sf1);
    static void GetScaleFactor(float a, float b, float A, float B, float& sf0, float& sf1);
    /// The target at the incidence angIncidence seen from Pos moving with
    /// Vel; Tar and angIncidence carry the start values in and the results out.
    static bool GetSPTargetOnWGS84ByDist(const XVertex3d& Pos, const XVertex3d& Vel, double dist, XVertex3d& Tar,
                                         XAngle& angIncidence, bool bLLHOut, eEarthSensorFrame SensorFrameType);
    /// Vincenty direct: lon2, lat2; returns the azimuth at the destination.
    static XAngle CalcPosByBearingAndDist(const XAngle& lon1, const XAngle& lat1, const XAngle& bearing, double dist,
                                          XAngle& lon2, XAngle& lat2);
    /// Vincenty inverse: dist (metres) and the two azimuths; false when it fails.
    static bool CalArcDistAndAngle(const XAngle& lon1, const XAngle& lat1, const XAngle& lon2, const XAngle& lat2,
                                   double& dist, XAngle& fwdAz, XAngle& revAz);
    static void CalcAzimuthElevationOfTarget(const XVertex3d& vPos, const XAngle& yaw, const XAngle& pitch,
                                             const XAngle& roll, const XVertex3d& vTarget, XAngle& azimuth,
                                             XAngle& elev);
    static XVertex3d GetSensorPointingVector(const XVertex3d& vXsf, const XVertex3d& vYsf, const XVertex3d& vZsf,
                                             const XAngle& yaw, const XAngle& pitch, const XAngle& roll);
    static XVertex3d CalcGlobalSensorAttitudeInPlatform(const XGeoPoint& ptPos, const XAngle& yawPlatform,
                                                        const XAngle& pitchPlatform, const XAngle& rollPlatform,
                                                        const XAngle& azimuth, const XAngle& elev,
                                                        const XAngle& angSensorTopToHeading, XAngle& yaw,
                                                        XAngle& pitch, XAngle& roll);
    static XVertex3d CalcGlobalSensorAttitudeInPlatformUAS(const XGeoPoint& ptPos, const XAngle& yawPlatform,
                                                           const XAngle& pitchPlatform, const XAngle& rollPlatform,
                                                           const XAngle& azimuthRelative, const XAngle& elevRelative,
                                                           const XAngle& rollRelative, XAngle& yaw, XAngle& pitch,
                                                           XAngle& roll);
    static double DotProduct(const XVertex3d& V1, const XVertex3d& V2);
    /// ECR metres of the point's degrees and height.
    static void GeoToEcr(const XGeoPoint& geo, XVertex3d& ecr);
    /// geo set through llhd from the ECR point.
    static void EcrToGeo(const XVertex3d& ecr, XGeoPoint& geo);
    static void GetFrameNED(const XVertex3d& vPos, XVertex3d& vN, XVertex3d& vE, XVertex3d& vD);
    static void GetFrameENU(const XVertex3d& vPos, XVertex3d& vE, XVertex3d& vN, XVertex3d& vU);

    // ---- Deferred release maps ---------------------------------------------
    //
    // Each map holds one reference of its own to every object in it. A
    // cleaner thread per kind (scenes SC, vectors VC, features FT) releases,
    // every 31 s at first and then ever more rarely up to every 301 s (every
    // 11 s while the private memory exceeds 1 GiB), the entries nobody else
    // references. The generic map owns its objects outright and deletes them
    // when it is emptied. A kind's containers exist from its first add until
    // its Empty; its cleaner starts with them when enabled at that moment.
    // Stop flags are never cleared: after an Empty or a disable, automatic
    // cleaning of that kind does not resume. Null addresses are ignored.
    // Any thread; the objects' reference counting must be thread-safe.

    /// "XScene" objects go to the scene list, others to the dictionary; a
    /// new entry gets one reference, an entry already present is unchanged.
    static void AddToGCMapSC(IXSceneObject* pObj);
    /// type -2 to the base list, -1 to the layer list, others to the dictionary.
    static void AddToGCMapVC(::Veltrane::QOV::XObject* pObj, int32_t type);
    static void AddToGCMapFTGeom(::Veltrane::QOV::XObject* pObj);
    static void AddToGCMapFTFeature(::Veltrane::QOV::XObject* pObj);
    static void AddToGCMapFTLayer(::Veltrane::QOV::XObject* pObj);
    static void AddToGCMapFTDataSource(::Veltrane::QOV::XObject* pObj);
    /// Takes pObj over (no reference counting): Empty deletes it as a T.
    template <class T>
    static void AddToGCMapGeneric(T* pObj)
    {
        AddToGCMapGeneric(static_cast<void*>(pObj), &DeleteAs<T>);
    }

    static bool LookupGCMapSC(const void* pObj);
    static bool LookupGCMapVC(const void* pObj);
    static bool LookupGCMapFT(const void* pObj);
    static bool LookupGCMapGeneric(const void* pObj);
    /// Removes the entry from the first container of the kind that holds it;
    /// the map's reference (or ownership) passes to the caller.
    static void RemoveFromGCMapSC(IXSceneObject* pObj);
    static void RemoveFromGCMapVC(const void* pObj);
    static void RemoveFromGCMapFT(const void* pObj);
    static void RemoveFromGCMapGeneric(const void* pObj);
    /// Releases and removes every entry whose count is exactly 1 (the map's own).
    static void CleanGCMapSC();
    static void CleanGCMapVC();
    static void CleanGCMapFT();
    /// Ends the kind's cleaner, releases every entry and drops the containers.
    static void EmptyGCMapSC();
    static void EmptyGCMapVC();
    static void EmptyGCMapFT();
    /// Deletes every entry and drops the dictionary.
    static void EmptyGCMapGeneric();
    /// Enable flags (true at start). Switching one off ends that cleaner at
    /// once; switching it on again does not restart it.
    static bool GetEnableAutoGCMapSC();
    static void SetEnableAutoGCMapSC(bool enable);
    static bool GetEnableAutoGCMapVC();
    static void SetEnableAutoGCMapVC(bool enable);
    static bool GetEnableAutoGCMapFT();
    static void SetEnableAutoGCMapFT(bool enable);

    /// The cleaners' clock and memory probe; null restores the system's. Set
    /// it while no cleaner runs.
    static void SetGCMapClock(std::shared_ptr<IXGCMapClock> clock);
    /// Where the maps' console lines ("Run CleanGCMapSC") go; null restores
    /// standard output.
    static void SetConsoleWriter(std::function<void(const std::string& line)> writer);

private:
    template <class T>
    static void DeleteAs(void* p)
    {
        delete static_cast<T*>(p);
    }
    static void AddToGCMapGeneric(void* pObj, void (*pfnDelete)(void*));
};

}  // namespace Veltrane::NQOV
