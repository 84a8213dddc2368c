// Entry points of the tactical map library that are not C++ classes.
#include "foundation/QOVDefs.h"
#include "foundation/XGlobal.h"
#include "foundation/XObject.h"
#include "managed/foundation/Xfn.h"
#include "managed/tacchart/Forms.h"

extern "C" QOV_API const char* NXTacchart_Version() { return "1.1"; }

/// Diagnostics of the shared process record, seen through this library's own
/// copy of the foundation: the record, XObject's class record (into
/// *ppObjectClass when given), and a log line with `pszMessage` when given
/// (its result into *pbLogged when given).
extern "C" QOV_API void* NXTacchart_DebugGlobal(void** ppObjectClass, const char* pszMessage, bool* pbLogged)
{
    using namespace Veltrane::QOV;
    if (ppObjectClass != nullptr)
        *ppObjectClass = XRUNTIME_CLASS(XObject);
    if (pszMessage != nullptr) {
        const bool bLogged =
            Xfn::WriteLog(Xfn::kLogProgress, "deliverables/NXTacchart/NXTacchart.cpp", __LINE__, "NXTacchart_DebugGlobal", pszMessage);
        if (pbLogged != nullptr)
            *pbLogged = bLogged;
    }
    return Xfn::GetGlobal();
}

namespace {

// From this library's load to its unload, the foundation's Close(true) closes
// the host's open forms. The hook is taken out again before the code it
// points into goes (NQOV, which this library needs, is unloaded after it).
struct tagFormsCloseHook {
    tagFormsCloseHook()
    {
        Veltrane::NQOV::Xfn::SetFormsCloseHook([] { Veltrane::NQOV::NXTacchart::Application::CloseOpenForms(); });
    }
    ~tagFormsCloseHook() { Veltrane::NQOV::Xfn::SetFormsCloseHook(nullptr); }
    tagFormsCloseHook(const tagFormsCloseHook&) = delete;
    tagFormsCloseHook& operator=(const tagFormsCloseHook&) = delete;
};
const tagFormsCloseHook s_formsCloseHook;

}  // namespace
