#pragma once
// Mesa's DRI driver, its GLX vendor library and libXext keep a few records for
// the process's lifetime. When another module that links them is unloaded
// first, they can go with it before a leak check at exit, which then sees
// those records from an unnamed module. Pinning them keeps the records
// attributable (the leak checker's suppressions name these modules).
//
// Header-only: it is used by programs that do not link the platform library
// directly (the demo reaches it through the deliverables).

#include <cstring>

#include <dlfcn.h>
#include <link.h>

namespace Veltrane::QOV::Platform {

/// Suppressions naming the modules KeepGLDriverModulesLoaded pins.
inline constexpr const char* kGLDriverLeakSuppressions = "leak:_dri.so\nleak:libGLX_mesa.so\nleak:libXext.so\n";

/// Pins the GL driver modules already loaded until the process ends.
inline void KeepGLDriverModulesLoaded() noexcept
{
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            const char* n = info->dlpi_name;
            if (n != nullptr && (std::strstr(n, "_dri.so") != nullptr || std::strstr(n, "libGLX_mesa.so") != nullptr ||
                                 std::strstr(n, "libXext.so") != nullptr))
                dlopen(n, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
}

}  // namespace Veltrane::QOV::Platform
