/*
 * Gives the configuration tests a fixture that redirects process-wide hooks into memory and puts
 * the key file in a folder of its own. SetUp clears the captured texts, installs the trace and log
 * functions and sets the key path; TearDown undoes the hooks and removes the folder. The capture
 * functions append to the lists behind Traces and Logs, which the tests then read or search
 * through NothingCarries.
 */
#pragma once
// What the configuration tests share: a temporary folder, captured trace and
// log texts, and a private password key file.

#include "Source/QOVgr/XgrPasswordProtect.h"
#include "foundation/XGlobal.h"
#include "foundation/XfnSystem.h"
#include "tests/support/TestTemp.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace Veltrane::QOV::GR::TestSupport {

struct tagLogRecord {
    int nLevel;
    std::string file, function, message;
};

// The static inside an inline function is one list for the whole program, whichever source file
// calls it.
inline std::vector<std::string>& Traces()
{
    static std::vector<std::string> s_traces;
    return s_traces;
}

inline std::vector<tagLogRecord>& Logs()
{
    static std::vector<tagLogRecord> s_logs;
    return s_logs;
}

inline void CaptureTrace(const char* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    // Longer texts are cut to 8191 characters plus the terminator.
    char buffer[8192];
    std::vsnprintf(buffer, sizeof(buffer), pszFormat, args);
    va_end(args);
    Traces().push_back(buffer);
}

// Matches the log hook's signature; the line number is not kept.
inline bool CaptureLog(int* pLevel, XString* pFile, int* pLine, XString* pFunction, XString* pMessage)
{
    Logs().push_back({*pLevel, pFile->c_str(), pFunction->c_str(), pMessage->c_str()});
    return true;
}

// Reads the bytes unchanged; a file that can't be opened gives an empty string.
inline std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline void WriteText(const std::filesystem::path& path, const std::string& text)
{
    // The temporary stream closes at the end of the statement, so the text can be read back at
    // once.
    std::ofstream(path, std::ios::binary) << text;
}

/// A fresh folder, trace and log capture, and a key file inside the folder.
class XgrFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Suite and test name together keep the folders of different tests apart.
        m_dir = QovTest::FreshFolder(std::string("xgr_") + info->test_suite_name() + "_" + info->name());
        Traces().clear();
        Logs().clear();
        XSetTraceFunction(&CaptureTrace);
        m_pGlobal = Xfn::GetGlobal();
        // A failure here ends SetUp early, but TearDown still runs, hence its null check before
        // the log hook is put back.
        ASSERT_NE(m_pGlobal, nullptr) << "no process record: libXProcHub.so beside the test program?";
        m_pfnOldLog = m_pGlobal->m_pfnLog;
        m_pGlobal->m_pfnLog = &CaptureLog;
        // The keys subfolder is not made here; protecting the first password has to create it.
        XgrSetPasswordKeyFile((m_dir / "keys" / "password.key").c_str());
    }
    void TearDown() override
    {
        XgrSetPasswordKeyFile("");
        if (m_pGlobal)
            m_pGlobal->m_pfnLog = m_pfnOldLog;
        XSetTraceFunction(nullptr);
        std::filesystem::remove_all(m_dir);
    }
    std::string PathOf(const char* name) const { return (m_dir / name).string(); }

    /// True when no trace or log text holds the given secret.
    static bool NothingCarries(const std::string& secret)
    {
        // An empty secret is found in any text, so the answer is then true only if nothing was
        // captured.
        for (const std::string& t : Traces())
            if (t.find(secret) != std::string::npos)
                return false;
        for (const tagLogRecord& r : Logs())
            if (r.message.find(secret) != std::string::npos)
                return false;
        return true;
    }

    std::filesystem::path m_dir;
    tagQOVGlobal* m_pGlobal = nullptr;
    PFN_LOG m_pfnOldLog = nullptr;
};

}  // namespace Veltrane::QOV::GR::TestSupport
