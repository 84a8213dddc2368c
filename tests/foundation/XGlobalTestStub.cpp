/*
 * Implements Xfn::GetGlobal and Xfn::WriteLog over one static record, with an atomic switch that
 * makes both behave as if there were no record.
 */
#include "tests/foundation/XGlobalTestStub.h"

#include <atomic>

namespace Veltrane::QOV {

namespace {
std::atomic<bool> g_bMissing{false};
}  // namespace

tagQOVGlobal* TestGlobal::Record()
{
    static tagQOVGlobal s_record;  // static storage: every hook starts null
    return &s_record;
}

void TestGlobal::SetMissing(bool bMissing)
{
    g_bMissing = bMissing;
}

tagQOVGlobal* Xfn::GetGlobal()
{
    return g_bMissing ? nullptr : TestGlobal::Record();
}

bool Xfn::WriteLog(int nLevel, XString strFile, int nLine, XString strFunction, XString strMessage)
{
    tagQOVGlobal* pGlobal = GetGlobal();
    if (!pGlobal || !pGlobal->m_pfnLog)
        return false;
    // The driver's answer is dropped, so true means only that a hook was called.
    pGlobal->m_pfnLog(&nLevel, &strFile, &nLine, &strFunction, &strMessage);
    return true;
}

}  // namespace Veltrane::QOV
