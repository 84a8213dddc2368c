/*
 * Checks that the display connection opens, that a missing display is reported with its reason,
 * and that an error on a nonexistent window is recorded while the process goes on. Tests needing a
 * server start with QOV_REQUIRE_DISPLAY; the missing-display case runs in a death-test child, so
 * unsetting DISPLAY does not touch this process.
 */
#include "platform/PlatformDisplay.h"

#include "platform/PlatformWindow.h"
#include "tests/platform/DisplayTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace Veltrane::QOV::Platform {
namespace {

// An id no client of a small server owns (client id ranges are far below it).
constexpr uint64_t kNoSuchWindow = 0x7FFFFFF0;
constexpr uint32_t kBadWindow = 3;

TEST(PlatformDisplay, OpensTheDisplayAndFindsGL) {
    QOV_REQUIRE_DISPLAY();
    EXPECT_EQ(WindowSystemError(), "");
    EXPECT_TRUE(IsGLAvailable()) << "Mesa's GLX should offer RGBA, double buffering and depth 24";
    EXPECT_TRUE(SyncWindowSystem());
}

TEST(PlatformDisplay, WithoutDisplayFailsWithTheReason) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, no connection yet
    // Exit code 0 needs both failures: InitWindowSystem returns false, and CreateWindow then
    // returns null. The reason travels to the parent through stderr, where it is matched against
    // the pattern.
    EXPECT_EXIT(
        {
            unsetenv("DISPLAY");
            const bool bOk = InitWindowSystem();
            std::fprintf(stderr, "%s\n", WindowSystemError().c_str());
            std::fflush(stderr);
            std::_Exit(bOk || CreateWindow(tagXWindowCreate{}, nullptr) != nullptr ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "DISPLAY environment variable is not set");
}

TEST(PlatformDisplay, ErrorOnAWindowThatDoesNotExistIsRecordedNotFatal) {
    QOV_REQUIRE_DISPLAY();
    const uint64_t nBefore = GetWindowSystemErrorCount();
    const HWND hGone = WindowFromNativeId(kNoSuchWindow);
    // Starting at -1 proves that the failing call itself writes the zeros.
    int32_t w = -1;
    int32_t h = -1;
    EXPECT_FALSE(GetClientSize(hGone, w, h));
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_FALSE(IsWindow(hGone));
    EXPECT_FALSE(IsWindowVisible(hGone));
    int32_t x = 1;
    int32_t y = 2;
    EXPECT_FALSE(ClientToScreen(hGone, x, y));
    EXPECT_TRUE(SyncWindowSystem());
    EXPECT_GE(GetWindowSystemErrorCount(), nBefore + 2);
    tagXWindowSystemError last;
    ASSERT_TRUE(GetLastWindowSystemError(last));
    EXPECT_EQ(last.nErrorCode, kBadWindow);
    EXPECT_EQ(last.nResourceId, kNoSuchWindow);
}

}  // namespace
}  // namespace Veltrane::QOV::Platform
