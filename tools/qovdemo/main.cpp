// Host program of the demo: shows what the library does so far.
#include "foundation/XLock.h"
#include "foundation/XString.h"

#include <cstdio>
#include <thread>
#include <vector>

using namespace Veltrane::QOV;

int main()
{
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
    return 0;
}
