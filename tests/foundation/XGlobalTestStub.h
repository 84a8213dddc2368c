#pragma once
// Test-only stand-in for the process record's entry points (Xfn::GetGlobal and
// Xfn::WriteLog) until the foundation's own are linked: one record the test
// fills, and a switch that makes GetGlobal report no record.

#include "foundation/XGlobal.h"

namespace Veltrane::QOV::TestGlobal {

/// The record GetGlobal hands out (never null).
tagQOVGlobal* Record();
/// While set, Xfn::GetGlobal returns null.
void SetMissing(bool bMissing);

}  // namespace Veltrane::QOV::TestGlobal
