// Stand-ins for the process record's entry points while the foundation's own
// are not yet part of this library. Weak, so the real definitions win as soon
// as their object is linked in; without them the library runs as if no
// registry were present (no record, no log driver).
#include "foundation/XGlobal.h"

namespace Veltrane::QOV::Xfn {

__attribute__((weak)) tagQOVGlobal* GetGlobal()
{
    return nullptr;
}

__attribute__((weak)) bool WriteLog(int, XString, int, XString, XString)
{
    return false;
}

}  // namespace Veltrane::QOV::Xfn
