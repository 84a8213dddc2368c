// Host program of the demo: shows what the library does so far.
#include "foundation/XGlobal.h"
#include "foundation/XLock.h"
#include "foundation/XString.h"
#include "foundation/XfnSystem.h"
#include "geodesy/XGeoMagnetic.h"

#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

using namespace Veltrane::QOV;

namespace {

// The process record: where the foundation found its home, and one line
// through the log writer beside this program.
bool ShowProcessRecord()
{
    tagQOVGlobal* pGlobal = Xfn::GetGlobal();
    if (pGlobal == nullptr) {
        std::printf("Failed to get QOVGlobal: libXProcHub.so must sit beside qovdemo\n");
        return false;
    }
    // The home is what precedes "Config" in the configuration folder.
    const XString config = Xfn::GetConfigPath();
    std::printf("home folder:      %s\n", static_cast<const char*>(config.Left(config.GetLength() - 6)));
    std::printf("resource folder:  %s\n", static_cast<const char*>(Xfn::GetResourcePath()));
    std::printf("temporary folder: %s\n", static_cast<const char*>(Xfn::GetTemporaryPath()));
    const bool logged = Xfn::WriteLog(1, "tools/qovdemo/main.cpp", __LINE__, "main", "QOV demo started");
    std::printf("log line written: %s (log writer: %s)\n", logged ? "yes" : "no",
                pGlobal->m_hLogDriver != nullptr ? "libXTraceSink.so" : "none");
    return true;
}

}  // namespace

int main()
{
    const bool bRecord = ShowProcessRecord();

    XString line;
    line.Format("QOV demo: %s %I64d tiles, %.3f degrees", "formatting", static_cast<long long>(1) << 40, 37.5);
    std::printf("%s\n", static_cast<const char*>(line));

    XCriticalSection cs;
    XString log;
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < 3; ++i) {
                XLock lock(&cs);
                XString item;
                item.Format("[%d.%d]", t, i);
                log += item;
            }
        });
    for (auto& w : workers)
        w.join();
    std::printf("guarded appends from 4 threads: %d characters %s\n", log.GetLength(),
                log.GetLength() == 4 * 3 * 5 ? "(none lost)" : "(LOST UPDATES)");

    // Magnetic declination from the current model in the resource folder
    // of the process record (without one, below the executable's parent).
    XString resource = Xfn::GetResourcePath();
    if (resource.IsEmpty())
        resource = Xfn::GetModuleParentPath() + "Resource/";
    struct Place { const char* name; double lat, lon; };
    constexpr Place kPlaces[] = {{"Seoul", 37.5665, 126.9780}, {"London", 51.5074, -0.1278},
                                 {"Sydney", -33.8688, 151.2093}, {"Resolute Bay", 74.6973, -94.8297}};
    for (const Place& p : kPlaces) {
        double decl = 0, change = 0;
        if (!Xfn::GetMagneticDeclinationInFolder(resource, p.lat, p.lon, 0.0, 2026, 1, 1, decl, change)) {
            std::printf("magnetic declination: no model in %s\n", static_cast<const char*>(resource));
            break;
        }
        std::printf("magnetic declination at %s on 2026-01-01: %.2f degrees %s, changing %.1f' a year\n", p.name,
                    std::fabs(decl), decl >= 0 ? "east" : "west", change);
    }
    Xfn::Uninitialize();
    return bRecord ? 0 : 1;
}
