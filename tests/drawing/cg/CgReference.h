#pragma once
// Runs cg_reference.py (scipy and shapely, test-only peers) on a text input
// and returns its output lines.

#include "tests/support/TestTemp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace Veltrane::QOV::CG::test {

/// The script's output lines, run by the system python3 (the Debian
/// packages are installed for it); ok false (and a test failure recorded) when the
/// peer cannot run: the packages are part of the setup, so that is an error.
inline std::vector<std::string> RunReference(const std::string& mode, const std::string& input, bool& ok)
{
    ok = false;
    const std::string stem = QovTest::UniquePath("cg_ref_").string();
    const std::string in = stem + ".in", out = stem + ".out";
    {
        std::ofstream f(in);
        f << input;
    }
    const std::string cmd = "/usr/bin/python3 '" QOV_SOURCE_DIR "/tests/drawing/cg/cg_reference.py' " + mode + " '" + in + "' > '" + out + "'";
    const int rc = std::system(cmd.c_str());
    std::vector<std::string> lines;
    std::ifstream r(out);
    for (std::string line; std::getline(r, line);)
        lines.push_back(line);
    std::remove(in.c_str());
    std::remove(out.c_str());
    if (rc != 0) {
        ADD_FAILURE() << "reference script failed (python3-scipy / python3-shapely missing?): " << cmd;
        return {};
    }
    ok = true;
    return lines;
}

/// Text of doubles that reads back to the same value.
inline std::string Exact(double v)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

}  // namespace Veltrane::QOV::CG::test
