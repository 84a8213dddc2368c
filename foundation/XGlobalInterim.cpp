// Stand-ins for two entry points of the process record, used until the
// record's own source joins this library: weak, so the real definitions
// replace them without a change here.

#include "foundation/XGlobal.h"

#include "foundation/XProcHub.h"
#include "foundation/XfnSystem.h"
#include "platform/PlatformFile.h"
#include "platform/PlatformTime.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <string>

namespace Veltrane::QOV::Xfn {

namespace {

constexpr int64_t kMillisecondsPerSecond = 1000;
constexpr int64_t kNanosecondsPerMillisecond = 1000000;

// The last stamp handed out: a name is never given twice in one process.
std::atomic<int64_t> g_nLastStamp{0};

}  // namespace

__attribute__((weak)) tagQOVGlobal* GetGlobal()
{
    return static_cast<tagQOVGlobal*>(GetGlobalQOV());
}

__attribute__((weak)) XString GetTemporaryFileName(XString strPrefix)
{
    int64_t nSeconds = 0;
    int32_t nNanoseconds = 0;
    (void)Platform::GetRealTime(nSeconds, nNanoseconds);
    int64_t nStamp = nSeconds * kMillisecondsPerSecond + nNanoseconds / kNanosecondsPerMillisecond;
    int64_t nLast = g_nLastStamp.load();
    do {
        nStamp = std::max(nStamp, nLast + 1);
    } while (!g_nLastStamp.compare_exchange_weak(nLast, nStamp));

    XString strFolder;
    const tagQOVGlobal* const pGlobal = GetGlobal();
    if (pGlobal != nullptr && !pGlobal->m_strTempPath.IsEmpty()) {
        strFolder = pGlobal->m_strTempPath + "/";
        (void)CreateDirectory(strFolder);
    } else {
        std::string folder;
        if (Platform::GetCurrentFolder(folder)) {
            strFolder = XString(folder.c_str()) + "/";
        }
    }
    std::tm fields{};
    (void)Platform::ToUtcTime(nStamp / kMillisecondsPerSecond, fields);
    XString strName;
    strName.Format("%02d%02d%02d%02d%03d.tmp", fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec,
                   static_cast<int>(nStamp % kMillisecondsPerSecond));
    return strFolder + strPrefix + strName;
}

}  // namespace Veltrane::QOV::Xfn
