// Host program of the demo: shows what the library does so far.
#include "foundation/XGlobal.h"
#include "foundation/XLock.h"
#include "foundation/XString.h"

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
    Xfn::Uninitialize();
    return bRecord ? 0 : 1;
}
