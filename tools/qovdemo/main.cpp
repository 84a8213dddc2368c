// Host program of the demo: shows what the library does so far.
#include "foundation/XGlobal.h"
#include "foundation/XLock.h"
#include "foundation/XString.h"
#include "foundation/XfnSystem.h"
#include "platform/PlatformGLModules.h"
#include "geodesy/XGeoMagnetic.h"
#include "tools/qovdemo/MapViewer.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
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
    const bool logged = Xfn::WriteLog(Xfn::kLogProgress, "tools/qovdemo/main.cpp", __LINE__, "main", "QOV demo started");
    std::printf("log line written: %s (log writer: %s)\n", logged ? "yes" : "no",
                pGlobal->m_hLogDriver != nullptr ? "libXTraceSink.so" : "none");
    return true;
}

constexpr int kDefaultFrames = 60;
constexpr int kMaxFrames = 100000;

// "--frames N", "--out FILE", "--chart-out FILE", "--edge-out FILE", "--names-out FILE", "--charts LIST", "--catalogue FILE",
// "--raster FILE" and "--interactive"; false on anything else.
bool ParseArguments(int argc, char** argv, Tools::tagViewerOptions& o)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--interactive") == 0) {
            o.bInteractive = true;
            continue;
        }
        if (i + 1 >= argc)
            return false;
        const char* value = argv[++i];
        if (std::strcmp(argv[i - 1], "--frames") == 0) {
            const char* end = value + std::strlen(value);
            const auto [p, ec] = std::from_chars(value, end, o.nFrames);
            if (ec != std::errc() || p != end || o.nFrames < 1 || o.nFrames > kMaxFrames)
                return false;
        } else if (std::strcmp(argv[i - 1], "--out") == 0 && *value != '\0') {
            o.strPng = value;
        } else if (std::strcmp(argv[i - 1], "--chart-out") == 0 && *value != '\0') {
            o.strChartPng = value;
        } else if (std::strcmp(argv[i - 1], "--catalogue") == 0 && *value != '\0') {
            o.strCatalogue = value;
        } else if (std::strcmp(argv[i - 1], "--charts") == 0) {
            o.strCharts = value;  // "" puts no chart in front of the imagery
        } else if (std::strcmp(argv[i - 1], "--edge-out") == 0 && *value != '\0') {
            o.strEdgePng = value;
        } else if (std::strcmp(argv[i - 1], "--names-out") == 0 && *value != '\0') {
            o.strNamesPng = value;
        } else if (std::strcmp(argv[i - 1], "--raster") == 0) {
            o.strRaster = value;  // "" draws no raster composite
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace


#if defined(__SANITIZE_ADDRESS__)
// With the coordinate driver loaded as well, Mesa's modules would be unloaded
// before the leak check: they are pinned at exit and only their own blocks
// are not reported. The sanitizer runtime finds the hook in the program's
// dynamic symbols, so it keeps default visibility in a hidden build.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions()
{
    return Veltrane::QOV::Platform::kGLDriverLeakSuppressions;
}
#endif

int main(int argc, char** argv)
{
    Tools::tagViewerOptions options;
    options.nFrames = kDefaultFrames;
    if (!ParseArguments(argc, argv, options)) {
        std::fprintf(stderr, "usage: qovdemo [--frames N (1..%d, default %d)] [--out FILE.png (default "
                             "demo.png in the build folder)] [--chart-out FILE.png (default demo-chart.png beside it)] [--edge-out "
                             "FILE.png (default demo-edge.png beside it)] [--names-out FILE.png (default demo-names.png beside it)] [--charts LIST (tables of contents, one a line; default "
                             "Resource/demo-charts.txt in the build folder)] [--catalogue FILE.xml (default "
                             "Resource/demo-catalogue.xml in the build folder)] [--raster FILE.dat (a raster dataset drawn over the "
                             "map; default Resource/demo-raster.dat in the build folder, \"\" none)] [--interactive (keep the "
                             "window until it is closed)]\n", kMaxFrames, kDefaultFrames);
        return 2;
    }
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
    // The map viewer over the catalogue of the demo data.
    if (options.strPng.empty())
        options.strPng = static_cast<const char*>(Xfn::GetModuleParentPath() + "demo.png");
    if (options.strChartPng.empty()) {
        const std::string& out = options.strPng;
        const bool bPng = out.size() > 4 && out.compare(out.size() - 4, 4, ".png") == 0;
        options.strChartPng = (bPng ? out.substr(0, out.size() - 4) : out) + "-chart.png";
    }
    if (options.strEdgePng.empty()) {
        const std::string& out = options.strPng;
        const bool bPng = out.size() > 4 && out.compare(out.size() - 4, 4, ".png") == 0;
        options.strEdgePng = (bPng ? out.substr(0, out.size() - 4) : out) + "-edge.png";
    }
    if (options.strNamesPng.empty()) {
        const std::string& out = options.strPng;
        const bool bPng = out.size() > 4 && out.compare(out.size() - 4, 4, ".png") == 0;
        options.strNamesPng = (bPng ? out.substr(0, out.size() - 4) : out) + "-names.png";
    }
    bool bChartsGiven = false, bRasterGiven = false;
    for (int i = 1; i < argc; ++i) {
        bChartsGiven = bChartsGiven || std::strcmp(argv[i], "--charts") == 0;
        bRasterGiven = bRasterGiven || std::strcmp(argv[i], "--raster") == 0;
    }
    if (!bRasterGiven)
        options.strRaster = static_cast<const char*>(Xfn::GetModuleParentPath() + "Resource/demo-raster.dat");
    if (!bChartsGiven)
        options.strCharts = static_cast<const char*>(Xfn::GetModuleParentPath() + "Resource/demo-charts.txt");
    // Chart tiles are cached in the build tree, beside the program's folder.
    options.strChartCache = static_cast<const char*>(Xfn::GetModuleParentPath() + "rpf-cache/");
    if (options.strCatalogue.empty())
        options.strCatalogue = static_cast<const char*>(Xfn::GetModuleParentPath() + "Resource/demo-catalogue.xml");
    const int nCanvas = Tools::RunMapViewer(options);
#if defined(__SANITIZE_ADDRESS__)
    Platform::KeepGLDriverModulesLoaded();
#endif

    Xfn::Uninitialize();
    return bRecord && nCanvas == 0 ? 0 : 1;
}
