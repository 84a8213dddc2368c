#pragma once
// Shared by the tests that need a display: the display requirement (a missing
// display fails the test, it is never skipped) and a window procedure that
// records what it receives.

#include "platform/PlatformDisplay.h"
#include "platform/PlatformWindow.h"
#include "tests/support/TestWait.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace Veltrane::QOV::Platform::Testing {

/// Makes this process the only test process on its X display until it ends.
/// Windows of two test processes on one display overlap, and the server then
/// sends each paints (Expose when the other's window goes) and input it did
/// not cause; CTest's resource lock only covers the programs that name it and
/// one CTest run, so the turn is taken here, on a lock file per display. A
/// death-test child runs while its parent holds the turn, and takes none.
inline void HoldDisplayTurn() {
    static const int s_fd = [] {
        if (!GTEST_FLAG_GET(internal_run_death_test).empty())
            return -1;
        std::string name;
        if (const char* psz = std::getenv("DISPLAY"))
            for (const char* p = psz; *p != 0; ++p)
                name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        const std::string path = "/tmp/qov-display" + name + ".lock";
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd >= 0)
            while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
            }
        return fd;  // kept open: the turn ends with the process
    }();
    static_cast<void>(s_fd);
}

/// Fails the current test with the reason when no X display can be opened.
#define QOV_REQUIRE_DISPLAY()                                                                 \
    ASSERT_TRUE((::Veltrane::QOV::Platform::Testing::HoldDisplayTurn(),                       \
                 ::Veltrane::QOV::Platform::InitWindowSystem()))                              \
        << "this test needs an X display and found none: "                                    \
        << ::Veltrane::QOV::Platform::WindowSystemError()                                     \
        << ". Run the tests under Xvfb (scripts/test starts one, or xvfb-run ctest)."

/// Generous limit for anything that waits on the display (the machine is loaded).
inline constexpr int kWaitMs = 10000;

/// Records the messages of the windows it is the procedure of.
class XMessageLog {
public:
    /// A procedure that appends each message and returns `result` (or what `answer` gives).
    XWindowProc Proc(std::function<LRESULT(const MSG&)> answer = nullptr) {
        return [this, answer](MSG& m) -> LRESULT {
            m_records.push_back(m);
            return answer ? answer(m) : 0;
        };
    }

    /// Pumps until `done` holds or kWaitMs pass; the final value of `done`.
    bool PumpUntil(const std::function<bool()>& done, int nTimeoutMs = kWaitMs) {
        return QovTest::PumpUntil(done, std::chrono::milliseconds(nTimeoutMs), 10);
    }

    /// Pumps until `hWnd` got `nMessage`.
    bool WaitFor(HWND hWnd, UINT nMessage, int nTimeoutMs = kWaitMs) {
        return PumpUntil([&] { return Find(hWnd, nMessage) != nullptr; }, nTimeoutMs);
    }

    /// Pumps for `nMs` milliseconds, to see that nothing more arrives.
    void PumpFor(int nMs) {
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(nMs))
            PumpMessages(10);
    }

    const MSG* Find(HWND hWnd, UINT nMessage) const {
        for (const MSG& m : m_records)
            if (m.hwnd == hWnd && m.message == nMessage)
                return &m;
        return nullptr;
    }

    size_t Count(HWND hWnd, UINT nMessage) const {
        size_t n = 0;
        for (const MSG& m : m_records)
            n += m.hwnd == hWnd && m.message == nMessage ? 1 : 0;
        return n;
    }

    /// The messages of `hWnd` whose numbers `keep` accepts, in arrival order.
    std::vector<MSG> Of(HWND hWnd, const std::function<bool(UINT)>& keep) const {
        std::vector<MSG> out;
        for (const MSG& m : m_records)
            if (m.hwnd == hWnd && keep(m.message))
                out.push_back(m);
        return out;
    }

    void Clear() { m_records.clear(); }

    std::vector<MSG> m_records;
};

/// Creates a top-level window and waits for its first paint; null on failure
/// (the window is then destroyed: its procedure points at `log`, which may die
/// before the process stops pumping).
inline HWND CreateShownWindow(XMessageLog& log, int32_t x, int32_t y, int32_t w, int32_t h,
                              bool bDoubleClicks = true) {
    tagXWindowCreate create;
    create.x = x;
    create.y = y;
    create.nWidth = w;
    create.nHeight = h;
    create.pszTitle = "qov platform test";
    create.bDoubleClicks = bDoubleClicks;
    const HWND hWnd = CreateWindow(create, log.Proc());
    if (hWnd != nullptr && !log.WaitFor(hWnd, WM_PAINT)) {
        DestroyWindow(hWnd);
        return nullptr;
    }
    return hWnd;
}

/// Destroys a window from another X client (a separate process speaking to the
/// display through libX11), as a foreign parent or another program would.
inline bool DestroyFromAnotherClient(HWND hWnd) {
    const std::string script =
        "import ctypes,sys\n"
        "x=ctypes.CDLL('libX11.so.6')\n"
        "x.XOpenDisplay.restype=ctypes.c_void_p\n"
        "x.XOpenDisplay.argtypes=[ctypes.c_char_p]\n"
        "x.XDestroyWindow.argtypes=[ctypes.c_void_p,ctypes.c_ulong]\n"
        "x.XSync.argtypes=[ctypes.c_void_p,ctypes.c_int]\n"
        "x.XCloseDisplay.argtypes=[ctypes.c_void_p]\n"
        "d=x.XOpenDisplay(None)\n"
        "if not d: sys.exit(2)\n"
        "x.XDestroyWindow(d,int(sys.argv[1]))\n"
        "x.XSync(d,0)\n"
        "x.XCloseDisplay(d)\n";
    const std::string command =
        "python3 -c \"" + script + "\" " + std::to_string(NativeWindowId(hWnd));
    return std::system(command.c_str()) == 0;
}

}  // namespace Veltrane::QOV::Platform::Testing
