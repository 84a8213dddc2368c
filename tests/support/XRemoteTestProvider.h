#pragma once
// A remote-file provider for tests: serves "trnq://" paths from a table through
// the process record's read-whole hook and records every call.

#include "drawing/XMemStream.h"
#include "foundation/XGlobal.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace Veltrane::QOV::TestRemote {

struct tagCall {
    std::string path;
    int nChunkSize, nReserved1, nReserved2;
};

inline std::map<std::string, std::string>& Files()
{
    static std::map<std::string, std::string> s_files;
    return s_files;
}

inline std::vector<tagCall>& Calls()
{
    static std::vector<tagCall> s_calls;
    return s_calls;
}

/// A path served by throwing, as a broken provider might.
inline constexpr const char* kThrowingPath = "trnq://provider/throws.xml";

/// The hook: the file's bytes written into the stream in pieces of 1000.
inline bool ReadAll(XString path, XMemStream* pStream, XString* pError, int nChunkSize, int nReserved1,
                    int nReserved2)
{
    Calls().push_back({path.c_str(), nChunkSize, nReserved1, nReserved2});
    if (path == kThrowingPath)
        throw std::runtime_error("provider failure");
    const auto it = Files().find(path.c_str());
    if (it == Files().end() || !pStream) {
        if (pError)
            *pError = "no such remote file";
        return false;
    }
    const std::string& text = it->second;
    for (size_t i = 0; i < text.size(); i += 1000) {
        const size_t n = std::min<size_t>(1000, text.size() - i);
        if (!pStream->Write(reinterpret_cast<const BYTE*>(text.data() + i), static_cast<uint32_t>(n)))
            return false;
    }
    return true;
}

/// Puts the hook into the record and forgets earlier files and calls.
inline void Install(tagQOVGlobal* pGlobal)
{
    Files().clear();
    Calls().clear();
    pGlobal->m_pfnRemoteReadAll = &ReadAll;
}

}  // namespace Veltrane::QOV::TestRemote
