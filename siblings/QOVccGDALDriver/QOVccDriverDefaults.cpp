// Weak defaults for every entry: an entry the driver does not carry answers
// 4 (unsupported), null, -1.0, an empty text or nothing. The driver's own
// definitions (QOVccGDALDriver.cpp) override them at link time.

#include "coordref/QOVccEntries.h"

#include "foundation/XArray.h"
#include "foundation/XString.h"

#include <cstdint>
#include <type_traits>

namespace {

template <class T>
T Unsupported()
{
    if constexpr (std::is_void_v<T>)
        return;
    else if constexpr (std::is_pointer_v<T>)
        return nullptr;
    else if constexpr (std::is_floating_point_v<T>)
        return -1.0;
    else if constexpr (std::is_integral_v<T>)
        return 4;
    else
        return T();
}

}  // namespace

#define QOVCC_WEAK_DEFAULT(result, name, params)                                           \
    extern "C" __attribute__((weak, visibility("default"))) result name params            \
    {                                                                                      \
        return Unsupported<result>();                                                      \
    }
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wreturn-type-c-linkage"
QOVCC_ALL_ENTRIES(QOVCC_WEAK_DEFAULT)
