#pragma once
// The host API's log lines: one helper so that every class words them alike.

#include "foundation/XGlobal.h"

#include <string>

namespace Veltrane::NQOV::Detail {

/// A failure record through the foundation's log writer; `function` is the
/// qualified name, `file` the source path relative to the repository.
inline void LogFailure(const char* file, int line, const char* function, const std::string& message)
{
    QOV::Xfn::WriteLog(QOV::Xfn::kLogFailure, file, line, function, message.c_str());
}

}  // namespace Veltrane::NQOV::Detail
