// A host of the installed libraries: it links both, as a program outside
// the repository would, checks that they share one process record, and
// uses the foundation's host API (angles, geo points, grids, threads).
#include "foundation/XGlobal.h"
#include "managed/foundation/XAngle.h"
#include "managed/foundation/XGeoPoint.h"
#include "managed/foundation/XGrid.h"
#include "managed/foundation/XThread.h"
#include "managed/tacchart/Forms.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

extern "C" const char* NQOV_Version();
extern "C" const char* NXTacchart_Version();
extern "C" void* NXTacchart_DebugGlobal(void** ppObjectClass, const char* pszMessage, bool* pbLogged);

namespace {

// True when every host-API class answers as it should.
bool UseHostApi()
{
    namespace N = Veltrane::NQOV;
    const std::string dms = N::XAngle::FromDegree(-0.5).GetDmsString();
    const bool angleOk = dms.rfind("-0\xC2\xB0" "30'", 0) == 0;

    const N::XGeoPoint origin = N::XGeoPoint::FromDegree(0, 0, 0);
    const bool geoOk = origin.GetEcr().IsEqual(N::XVertex3d(6378137.0, 0, 0));

    N::XGrid grid(2, 3, N::eDataType::UINT08);
    grid.FillValue(7);
    const bool gridOk = grid.IsValid() && grid.GetAsReal64(1, 2) == 7.0 && !grid.Shift(3, 0);

    N::XThread thread;
    std::atomic<int> percent{-1};
    std::atomic<bool> succeeded{false};
    thread.OnProcess.Add([](N::XThread& t) {
        t.SendMessagePercent(50);
        return true;
    });
    thread.OnPercent.Add([&](N::XThread&, int p) { percent = p; });
    thread.OnSuccess.Add([&](N::XThread&) { succeeded = true; });
    thread.Resume();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!succeeded && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    thread.Dispose();
    const bool threadOk = succeeded && percent == 50;

    std::printf("host API: angle %s (%s), geo point %s, grid %s, thread %s\n", angleOk ? "ok" : "WRONG", dms.c_str(),
                geoOk ? "ok" : "WRONG", gridOk ? "ok" : "WRONG", threadOk ? "ok" : "WRONG");
    return angleOk && geoOk && gridOk && threadOk;
}

}  // namespace

int main()
{
    using namespace Veltrane::QOV;
    void* const pThroughNQOV = Xfn::GetGlobal();
    void* const pThroughTacchart = NXTacchart_DebugGlobal(nullptr, nullptr, nullptr);
    std::printf("NQOV %s, NXTacchart %s, record %p through NQOV, %p through NXTacchart\n", NQOV_Version(),
                NXTacchart_Version(), pThroughNQOV, pThroughTacchart);
    const bool bShared = pThroughNQOV != nullptr && pThroughNQOV == pThroughTacchart;
    // The map's host API is exported too: a colour of its forms types.
    const int32_t argb = Veltrane::NQOV::NXTacchart::Color::FromArgb(1, 2, 3, 4).ToArgb();
    std::printf("map host API colour %08x\n", static_cast<unsigned>(argb));
    const bool bHostApi = UseHostApi() && argb == 0x01020304;
    Xfn::Uninitialize();
    std::puts(bShared ? "one process record" : "NOT one process record");
    std::puts(bHostApi ? "the host API works" : "the host API does NOT work");
    return bShared && bHostApi ? 0 : 1;
}
