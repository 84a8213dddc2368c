#pragma once
// Shared by the graphics tests: windows on the test display, a record of the
// log lines the module writes, and waiting with generous limits.

#include "foundation/XGlobal.h"
#include "foundation/XString.h"
#include "platform/PlatformDisplay.h"
#include "platform/PlatformGL.h"
#include "platform/PlatformWindow.h"
#include "tests/platform/DisplayTestSupport.h"
#include "tests/support/TestWait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Veltrane::QOV::GR::Testing {

/// Fails the test when there is no display or no GL configuration.
#define QOV_REQUIRE_GL()                                                                      \
    do {                                                                                      \
        QOV_REQUIRE_DISPLAY();                                                                \
        ASSERT_TRUE(::Veltrane::QOV::Platform::IsGLAvailable())                               \
            << "the display has no GLX configuration with RGBA, double buffer and depth 24";  \
    } while (0)

inline constexpr int kWaitMs = Platform::Testing::kWaitMs;

/// Waits until `done` holds or kWaitMs pass (pumping the window messages);
/// the final value of `done`.
inline bool WaitUntil(const std::function<bool()>& done, int nTimeoutMs = kWaitMs) {
    return QovTest::PumpUntil(done, std::chrono::milliseconds(nTimeoutMs), 1);
}

/// A shown window of `side` pixels, its first paint seen; null on failure.
inline HWND NewWindow(Platform::Testing::XMessageLog& log, int32_t x, int32_t side = 64) {
    return Platform::Testing::CreateShownWindow(log, x, 20, side, side);
}

/// One log record as the module handed it to the log driver.
struct tagLogLine {
    int nLevel;
    std::string strFile;
    int nLine;
    std::string strFunction;
    std::string strMessage;
};

/// While alive, every log record of the process lands here instead of the
/// log driver. Needs the foundation record.
class XLogCapture {
public:
    XLogCapture() {
        m_pGlobal = Xfn::GetGlobal();
        if (m_pGlobal == nullptr)
            return;
        m_pfnSaved = m_pGlobal->m_pfnLog;
        {
            std::lock_guard lock(Mutex());
            Lines().clear();
        }
        m_pGlobal->m_pfnLog = &Capture;
    }
    ~XLogCapture() {
        if (m_pGlobal != nullptr && m_pGlobal == Xfn::GetGlobal())
            m_pGlobal->m_pfnLog = m_pfnSaved;
    }
    XLogCapture(const XLogCapture&) = delete;
    XLogCapture& operator=(const XLogCapture&) = delete;

    bool IsInstalled() const { return m_pGlobal != nullptr; }

    std::vector<tagLogLine> Snapshot() const {
        std::lock_guard lock(Mutex());
        return Lines();
    }

    /// The records whose message is `strMessage`.
    std::vector<tagLogLine> WithMessage(const std::string& strMessage) const {
        std::vector<tagLogLine> out;
        for (const tagLogLine& l : Snapshot())
            if (l.strMessage == strMessage)
                out.push_back(l);
        return out;
    }

private:
    static std::mutex& Mutex() {
        static std::mutex s_mutex;
        return s_mutex;
    }
    static std::vector<tagLogLine>& Lines() {
        static std::vector<tagLogLine> s_lines;
        return s_lines;
    }
    static bool Capture(int* pLevel, XString* pFile, int* pLine, XString* pFunction, XString* pMessage) {
        std::lock_guard lock(Mutex());
        Lines().push_back({*pLevel, pFile->c_str(), *pLine, pFunction->c_str(), pMessage->c_str()});
        return true;
    }

    tagQOVGlobal* m_pGlobal = nullptr;
    PFN_LOG m_pfnSaved = nullptr;
};

}  // namespace Veltrane::QOV::GR::Testing
