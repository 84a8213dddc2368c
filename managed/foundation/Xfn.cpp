/*
 * Forwards the host's static calls to the native library and holds the state the process shares.
 * The geodesy wrappers follow one path: convert the managed values with Native, call the native
 * function or the shared Earth object, then copy the results back into the caller's references.
 * The keep-alive list and the two hooks sit in a single Process behind its mutex, while the closed
 * and design-mode flags are atomics read without it. Close draws on all of these: it asks the
 * render-thread test, claims the closed flag, runs the forms hook, disposes the list from its
 * back, empties the release maps and uninitialises the native library last.
 */
#include "managed/foundation/Xfn.h"

#include "managed/foundation/XManagedLogImpl.h"

#include "foundation/XGlobal.h"
#include "foundation/XString.h"
#include "foundation/XfnSystem.h"
#include "geodesy/XEllipsoidEarth.h"
#include "geodesy/XGeoPoint.h"
#include "geodesy/XGeodesic.h"
#include "geodesy/XSensor.h"
#include "geodesy/XVertex.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Veltrane::NQOV {
namespace {

constexpr const char* kFile = "managed/foundation/Xfn.cpp";

QOV::XVertex3<double> Native(const XVertex3d& v) noexcept { return {v.x, v.y, v.z}; }
QOV::XAngle Native(const XAngle& a) noexcept { return QOV::XAngle(a.rad); }

QOV::XGeoPoint Native(const XGeoPoint& p) noexcept
{
    QOV::XGeoPoint native;
    p.GetUnmanObj(&native);
    return native;
}

// The length is passed along, so the copy does not stop at a zero byte inside the string.
std::string ToString(const QOV::XString& s) { return std::string(s.c_str(), static_cast<size_t>(s.GetLength())); }

// What lives for the whole process. Never destroyed: no work in static
// destructors, and threads may use it until the process ends.
struct Process {
    // Guards keepAlive and both hooks. It is not recursive, so no hook or Dispose may be called
    // while it is held.
    std::mutex mutex;
    std::vector<std::shared_ptr<IDisposable>> keepAlive;
    std::function<void()> formsCloseHook;
    std::function<bool()> renderThreadTest;
    std::atomic<bool> bClosed{false};
    // Evaluated once, when P() first builds the Process. Only the exact text "1" counts: "true" or
    // "01" leave the flag false.
    std::atomic<bool> bDesignMode{[] {
        const char* env = std::getenv("QOV_DESIGN_MODE");
        return env != nullptr && std::strcmp(env, "1") == 0;
    }()};
};

Process& P()
{
    // The language makes the first initialisation thread-safe, so threads racing into P() get the
    // same object.
    static Process* s_process = new Process;
    return *s_process;
}

void LogCaught(const char* function, const char* what)
{
    Detail::LogFailure(kFile, __LINE__, function, std::string("caught and ignored: ") + what);
}

// Runs one shutdown step so that an exception in it cannot keep the later steps from running.
template <class Fn>
void Swallow(const char* function, Fn&& fn) noexcept
{
    try {
        fn();
    } catch (const std::exception& e) {
        LogCaught(function, e.what());
    } catch (...) {
        LogCaught(function, "an unknown exception");
    }
}

}  // namespace

std::string Xfn::GetDataTypeString(eDataType type)
{
    // The cast lets numbers without a case be handled too: 7, 8, 17 and 18, or anything above 33,
    // go to the default.
    switch (static_cast<int32_t>(type)) {
    case 1: return "Unsigned 8-bit integer";
    case 2: return "Signed 8-bit integer";
    case 3: return "Unsigned 16-bit integer";
    case 4: return "Signed 16-bit integer";
    case 5: return "Unsigned 32-bit integer";
    case 6: return "Signed 32-bit integer";
    case 9: return "32-bit real number";
    case 10: return "64-bit real number";
    case 11: return "Unsigned 8-bit complex";
    case 12: return "Signed 8-bit complex";
    case 13: return "Unsigned 16-bit complex";
    case 14: return "Signed 16-bit complex";
    case 15: return "Unsigned 32-bit complex";
    case 16: return "Signed 32-bit complex";
    case 19: return "32-bit real complex";
    case 20: return "64-bit real complex";
    case 21: return "Datatype for gray image";
    case 22: return "Datatype for RGB image";
    case 23: return "Datatype for BGR image";
    case 24: return "Datatype for RGBA image";
    case 25: return "Datatype for BGRA image";
    case 26: return "Datatype for ARGB image";
    case 27: return "Datatype for ABGR image";
    case 28: return "Datatype for RGB565 image";
    case 29: return "Datatype for BGR565 image";
    case 30: return "Datatype for RGBA5551 image";
    case 31: return "Datatype for BGRA5551 image";
    case 32: return "Datatype for ARGB1555 image";
    case 33: return "Datatype for ABGR1555 image";
    default: return "";
    }
}

bool Xfn::SetConfigPath(const std::string& strPath)
{
    // Tested first, so that nothing is stored when there is no process record to hold the path.
    if (QOV::Xfn::GetGlobal() == nullptr) return false;
    // XString takes its length as an int. The clamp cuts a longer path at INT32_MAX bytes instead
    // of letting the cast produce a wrong length.
    QOV::Xfn::SetConfigPath(QOV::XString(strPath.data(), static_cast<int>(std::min<size_t>(strPath.size(), INT32_MAX))));
    return true;
}

std::string Xfn::GetResourcePath() { return ToString(QOV::Xfn::GetResourcePath()); }

std::string Xfn::GetTempPathA() { return ToString(QOV::Xfn::GetTemporaryPath()); }

bool Xfn::GetDesignMode() { return P().bDesignMode.load(); }

void Xfn::SetDesignMode(bool designMode) { P().bDesignMode.store(designMode); }

void Xfn::AddToGCArray(std::shared_ptr<IDisposable> obj)
{
    if (!obj) return;
    std::lock_guard lock(P().mutex);
    P().keepAlive.push_back(std::move(obj));
}

// Compares addresses and erases one entry per call, so an object added twice needs two removals.
// The caller's own pointer keeps the object alive meanwhile, so its destructor does not run under
// the mutex.
void Xfn::RemoveFromGCArray(const std::shared_ptr<IDisposable>& obj)
{
    if (!obj) return;
    std::lock_guard lock(P().mutex);
    auto& list = P().keepAlive;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (*it == obj) {
            list.erase(it);
            return;
        }
    }
}

// An empty function uninstalls the hook, because Close tests it before the call.
void Xfn::SetFormsCloseHook(std::function<void()> hook)
{
    std::lock_guard lock(P().mutex);
    P().formsCloseHook = std::move(hook);
}

void Xfn::SetRenderThreadTest(std::function<bool()> test)
{
    std::lock_guard lock(P().mutex);
    P().renderThreadTest = std::move(test);
}

void Xfn::Close(bool closeAllWindows)
{
    static constexpr const char* kFunction = "Veltrane::NQOV::Xfn::Close";
    Process& p = P();
    std::function<void()> closeForms;
    std::function<bool()> onRenderThread;
    {
        // The hooks are copied here and called after the lock is gone. A hook that came back into
        // AddToGCArray or RemoveFromGCArray would otherwise deadlock on the mutex.
        std::lock_guard lock(p.mutex);
        closeForms = p.formsCloseHook;
        onRenderThread = p.renderThreadTest;
    }
    bool bRefuse = false;
    // A test that throws leaves bRefuse false, so the shutdown goes ahead.
    Swallow(kFunction, [&] { bRefuse = onRenderThread && onRenderThread(); });
    if (bRefuse) {
        // Disposing the engine waits for the render thread: on it, Close would wait for itself.
        Detail::LogFailure(kFile, __LINE__, kFunction, "refused on the render thread");
        return;
    }
    // The exchange lets exactly one caller through; another returns at once, without waiting for
    // the shutdown to finish. It stands after the refusal, so a call refused on the render thread
    // does not use up the one shutdown.
    if (p.bClosed.exchange(true)) return;

    // Runs before the list is touched, so the forms close while the kept objects are still
    // undisposed.
    if (closeAllWindows && closeForms) Swallow(kFunction, closeForms);

    // Last added first; a Dispose may take entries out of the list itself.
    for (;;) {
        std::shared_ptr<IDisposable> entry;
        size_t nBefore = 0;
        {
            std::lock_guard lock(p.mutex);
            if (p.keepAlive.empty()) break;
            // This copy keeps the object alive during Dispose, even if Dispose removes it from the
            // list.
            entry = p.keepAlive.back();
            nBefore = p.keepAlive.size();
        }
        // Called without the mutex, since Dispose may call RemoveFromGCArray, which takes it.
        if (entry) Swallow(kFunction, [&] { entry->Dispose(); });
        std::lock_guard lock(p.mutex);
        // An unchanged size means Dispose left the list alone. With 3 entries, a Dispose that
        // removes itself leaves 2 and nothing is popped; one that does not leaves 3 and the last
        // is popped here. As lock is declared after entry, it is released first, and the final
        // reference goes outside the mutex.
        if (p.keepAlive.size() == nBefore) p.keepAlive.pop_back();
    }
    {
        std::lock_guard lock(p.mutex);
        p.keepAlive.clear();
    }

    // Every map has its own Swallow, so one that fails does not keep the rest from being emptied.
    // Uninitialize comes after them, so the objects they release are gone while the native library
    // is still up.
    Swallow(kFunction, [] { EmptyGCMapFT(); });
    Swallow(kFunction, [] { EmptyGCMapSC(); });
    Swallow(kFunction, [] { EmptyGCMapVC(); });
    Swallow(kFunction, [] { EmptyGCMapGeneric(); });
    Swallow(kFunction, [] { QOV::Xfn::Uninitialize(); });
}

void Xfn::GetScaleFactor(double a, double b, double A, double B, double& sf0, double& sf1)
{
    QOV::Xfn::GetScaleFactor(a, b, A, B, sf0, sf1);
}

void Xfn::GetScaleFactor(float a, float b, float A, float B, float& sf0, float& sf1)
{
    // The float references cannot bind to double&, so this call needs a native version that works
    // on floats.
    QOV::Xfn::GetScaleFactor(a, b, A, B, sf0, sf1);
}

bool Xfn::GetSPTargetOnWGS84ByDist(const XVertex3d& Pos, const XVertex3d& Vel, double dist, XVertex3d& Tar,
                                   XAngle& angIncidence, bool bLLHOut, eEarthSensorFrame SensorFrameType)
{
    // Both start from the caller's values, because the native call takes them as input and output.
    QOV::XVertex3<double> tar = Native(Tar);
    QOV::XAngle inc = Native(angIncidence);
    const bool ok = QOV::Xfn::GetSensorPointingTargetOnEarth(Native(Pos), Native(Vel), dist, tar, inc, bLLHOut,
                                                             static_cast<int>(SensorFrameType));
    // Copied back whatever ok says: after a false return the caller finds what the native call
    // left in them, not necessarily the start values.
    Tar = XVertex3d(tar);
    angIncidence = XAngle(inc);
    return ok;
}

XAngle Xfn::CalcPosByBearingAndDist(const XAngle& lon1, const XAngle& lat1, const XAngle& bearing, double dist,
                                    XAngle& lon2, XAngle& lat2)
{
    // The inputs are converted before lon2 and lat2 are written, so a caller may pass the same
    // objects as start and destination, to step along a path for instance.
    QOV::XAngle l2 = Native(lon2), b2 = Native(lat2);
    const QOV::XAngle rev = QOV::Xfn::m_earth.CalcPosByBearingAndDist(Native(lon1), Native(lat1), Native(bearing), dist, l2, b2);
    lon2 = XAngle(l2);
    lat2 = XAngle(b2);
    return XAngle(rev);
}

bool Xfn::CalArcDistAndAngle(const XAngle& lon1, const XAngle& lat1, const XAngle& lon2, const XAngle& lat2,
                             double& dist, XAngle& fwdAz, XAngle& revAz)
{
    // The native call works on local copies, and all three are written back even when it fails.
    // Callers must test the result before using dist or the azimuths.
    double d = dist;
    QOV::XAngle f = Native(fwdAz), r = Native(revAz);
    const bool ok = QOV::Xfn::m_earth.CalArcDistAndAngle(Native(lon1), Native(lat1), Native(lon2), Native(lat2), d, f, r);
    dist = d;
    fwdAz = XAngle(f);
    revAz = XAngle(r);
    return ok;
}

void Xfn::CalcAzimuthElevationOfTarget(const XVertex3d& vPos, const XAngle& yaw, const XAngle& pitch,
                                       const XAngle& roll, const XVertex3d& vTarget, XAngle& azimuth, XAngle& elev)
{
    QOV::XAngle az = Native(azimuth), el = Native(elev);
    QOV::Xfn::m_earth.CalcAzimuthElevationOfTarget(Native(vPos), Native(yaw), Native(pitch), Native(roll),
                                                    Native(vTarget), az, el);
    azimuth = XAngle(az);
    elev = XAngle(el);
}

XVertex3d Xfn::GetSensorPointingVector(const XVertex3d& vXsf, const XVertex3d& vYsf, const XVertex3d& vZsf,
                                       const XAngle& yaw, const XAngle& pitch, const XAngle& roll)
{
    return XVertex3d(QOV::Xfn::GetSensorPointingVector(Native(vXsf), Native(vYsf), Native(vZsf), Native(yaw),
                                                       Native(pitch), Native(roll)));
}

XVertex3d Xfn::CalcGlobalSensorAttitudeInPlatform(const XGeoPoint& ptPos, const XAngle& yawPlatform,
                                                  const XAngle& pitchPlatform, const XAngle& rollPlatform,
                                                  const XAngle& azimuth, const XAngle& elev,
                                                  const XAngle& angSensorTopToHeading, XAngle& yaw, XAngle& pitch,
                                                  XAngle& roll)
{
    // The three output angles are read here as well as written below, so they go into the native
    // call with the caller's values.
    QOV::XAngle y = Native(yaw), p = Native(pitch), r = Native(roll);
    const QOV::XVertex3<double> v = QOV::Xfn::CalcGlobalSensorAttitudeInPlatform(
        Native(ptPos), Native(yawPlatform), Native(pitchPlatform), Native(rollPlatform), Native(azimuth),
        Native(elev), Native(angSensorTopToHeading), y, p, r);
    yaw = XAngle(y);
    pitch = XAngle(p);
    roll = XAngle(r);
    return XVertex3d(v);
}

XVertex3d Xfn::CalcGlobalSensorAttitudeInPlatformUAS(const XGeoPoint& ptPos, const XAngle& yawPlatform,
                                                     const XAngle& pitchPlatform, const XAngle& rollPlatform,
                                                     const XAngle& azimuthRelative, const XAngle& elevRelative,
                                                     const XAngle& rollRelative, XAngle& yaw, XAngle& pitch,
                                                     XAngle& roll)
{
    // Same in-and-out handling as in CalcGlobalSensorAttitudeInPlatform; here the sensor is given
    // by three relative angles, a roll among them, in place of the top-to-heading angle.
    QOV::XAngle y = Native(yaw), p = Native(pitch), r = Native(roll);
    const QOV::XVertex3<double> v = QOV::Xfn::CalcGlobalSensorAttitudeInPlatformUAS(
        Native(ptPos), Native(yawPlatform), Native(pitchPlatform), Native(rollPlatform), Native(azimuthRelative),
        Native(elevRelative), Native(rollRelative), y, p, r);
    yaw = XAngle(y);
    pitch = XAngle(p);
    roll = XAngle(r);
    return XVertex3d(v);
}

double Xfn::DotProduct(const XVertex3d& V1, const XVertex3d& V2) { return QOV::Xfn::DotProduct(Native(V1), Native(V2)); }

void Xfn::GeoToEcr(const XGeoPoint& geo, XVertex3d& ecr)
{
    // Longitude goes first, then latitude, both in degrees. Swapped arguments would still compile
    // and give a wrong position.
    ecr = XVertex3d(QOV::Xfn::m_earth.GeoToEcr(geo.GetLond(), geo.GetLatd(), geo.GetHgt()));
}

void Xfn::EcrToGeo(const XVertex3d& ecr, XGeoPoint& geo)
{
    double lo = 0, la = 0, ht = 0;
    QOV::Xfn::m_earth.EcrToGeo(ecr.x, ecr.y, ecr.z, lo, la, ht);
    // Same order and units as in GeoToEcr: longitude, latitude, height.
    geo.llhd(lo, la, ht);
}

void Xfn::GetFrameNED(const XVertex3d& vPos, XVertex3d& vN, XVertex3d& vE, XVertex3d& vD)
{
    // Plain outputs, unlike the angle wrappers: nothing of the caller's vN, vE or vD is read.
    QOV::XVertex3<double> n, e, d;
    QOV::Xfn::m_earth.GetFrameNED(Native(vPos), n, e, d);
    vN = XVertex3d(n);
    vE = XVertex3d(e);
    vD = XVertex3d(d);
}

void Xfn::GetFrameENU(const XVertex3d& vPos, XVertex3d& vE, XVertex3d& vN, XVertex3d& vU)
{
    // East comes first here and north first in GetFrameNED, so the arguments of the two are not
    // interchangeable.
    QOV::XVertex3<double> e, n, u;
    QOV::Xfn::m_earth.GetFrameENU(Native(vPos), e, n, u);
    vE = XVertex3d(e);
    vN = XVertex3d(n);
    vU = XVertex3d(u);
}

}  // namespace Veltrane::NQOV
