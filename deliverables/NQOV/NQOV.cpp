// Entry points of the foundation library that are not C++ classes.
#include "foundation/QOVDefs.h"
#include "foundation/XGlobal.h"
#include "foundation/XObject.h"

extern "C" QOV_API const char* NQOV_Version() { return "1.1"; }

/// Diagnostics of the shared process record, for tests that load both
/// libraries: this library's view of the record, of XObject's class record
/// (into *ppObjectClass when given), and a log line with `pszMessage` when
/// given (its result into *pbLogged when given).
extern "C" QOV_API void* NQOV_DebugGlobal(void** ppObjectClass, const char* pszMessage, bool* pbLogged)
{
    using namespace Veltrane::QOV;
    if (ppObjectClass != nullptr)
        *ppObjectClass = XRUNTIME_CLASS(XObject);
    if (pszMessage != nullptr) {
        const bool bLogged = Xfn::WriteLog(Xfn::kLogProgress, "deliverables/NQOV/NQOV.cpp", __LINE__, "NQOV_DebugGlobal", pszMessage);
        if (pbLogged != nullptr)
            *pbLogged = bLogged;
    }
    return Xfn::GetGlobal();
}

/// Tears the process record down through this library (Xfn::Uninitialize).
extern "C" QOV_API void NQOV_DebugUninitialize() { Veltrane::QOV::Xfn::Uninitialize(); }
