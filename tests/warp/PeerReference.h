#pragma once
// Runs tests/warp/peer_reference.py (numpy and scipy) on raw float64 arrays.

#include "tests/support/TestTemp.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace Veltrane::QOV::PeerReference {

/// The system Python with numpy and scipy, or null when it is missing.
inline const char* Python()
{
    static const char* python = [] {
        for (const char* p : {"/usr/bin/python3", "python3"}) {
            const std::string cmd = std::string(p) + " -c \"import numpy, scipy.ndimage\" >/dev/null 2>&1";
            if (std::system(cmd.c_str()) == 0) return p;
        }
        return static_cast<const char*>(nullptr);
    }();
    return python;
}

/// Output of `command` with `args` on `input`; empty when the peer fails.
inline std::optional<std::vector<double>> Run(const std::string& command, const std::vector<double>& input,
                                              const std::string& args, size_t outCount)
{
    const char* py = Python();
    if (py == nullptr) return std::nullopt;
    const std::string stem = QovTest::UniquePath("warp_peer_").string();
    const std::string in = stem + ".in", out = stem + ".out";
    FILE* f = std::fopen(in.c_str(), "wb");
    if (f == nullptr) return std::nullopt;
    std::fwrite(input.data(), sizeof(double), input.size(), f);
    std::fclose(f);
    const std::string cmd = std::string(py) + " " QOV_SOURCE_DIR "/tests/warp/peer_reference.py " + command + " '" +
                            in + "' '" + out + "' " + args;
    const int rc = std::system(cmd.c_str());
    std::remove(in.c_str());
    if (rc != 0) return std::nullopt;
    std::vector<double> r(outCount);
    f = std::fopen(out.c_str(), "rb");
    if (f == nullptr) return std::nullopt;
    const size_t got = std::fread(r.data(), sizeof(double), outCount, f);
    std::fclose(f);
    std::remove(out.c_str());
    if (got != outCount) return std::nullopt;
    return r;
}

}  // namespace Veltrane::QOV::PeerReference
