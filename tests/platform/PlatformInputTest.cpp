/*
 * Sends synthetic keys, buttons and wheel turns and checks which are accepted. The Send calls take
 * no window and act on the display's input, while the Post calls name a target window and must
 * refuse one that is null, unknown or destroyed. Where delivery matters, a message log serves as
 * the window's procedure and the test waits for the message to arrive there.
 */
#include "platform/PlatformInput.h"

#include "platform/PlatformWindow.h"
#include "tests/platform/DisplayTestSupport.h"

#include <gtest/gtest.h>

namespace Veltrane::QOV::Platform {
namespace {

TEST(PlatformInput, EveryCommonKeyCanBeTyped) {
    QOV_REQUIRE_DISPLAY();
    ASSERT_TRUE(IsInputSynthesisAvailable());
    // Pressed and released at once, with no window of ours focused: nothing else sees them.
    struct Case {
        const char* label;
        uint32_t vk;
    };
    const Case kCases[] = {
        {"letter", 'Z'},       {"digit", '0'},         {"F12", VK_F12},          {"space", VK_SPACE},
        {"tab", VK_TAB},       {"backspace", VK_BACK}, {"page down", VK_NEXT},   {"home", VK_HOME},
        {"insert", VK_INSERT}, {"shift", VK_SHIFT},    {"control", VK_CONTROL},  {"alt", VK_MENU},
        {"minus", VK_OEM_MINUS}, {"slash", VK_OEM_2},  {"quote", VK_OEM_7},      {"keypad 5", VK_NUMPAD5},
        {"keypad +", VK_ADD},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        EXPECT_TRUE(SendKey(c.vk, true));
        // Each press is paired with a release, so no key, least of all a modifier such as shift,
        // stays down for the next row.
        EXPECT_TRUE(SendKey(c.vk, false));
    }
}

TEST(PlatformInput, UnknownKeysAndWindowsAreRefused) {
    QOV_REQUIRE_DISPLAY();
    EXPECT_FALSE(SendKey(VK_PACKET, true)) << "no key produces it";
    EXPECT_FALSE(SendKey(0, true));
    const HWND hNone = WindowFromNativeId(0x7FFFFFF0);
    EXPECT_FALSE(PostButtonEvent(nullptr, eXMouseButton::Left, true, 0, 0, 0));
    EXPECT_FALSE(PostButtonEvent(hNone, eXMouseButton::Left, true, 0, 0, 0));
    EXPECT_FALSE(PostMotionEvent(hNone, 0, 0, 0));
    EXPECT_FALSE(PostKeyEvent(hNone, 'A', true, 0));

    Testing::XMessageLog log;
    tagXWindowCreate create;
    create.bVisible = false;
    const HWND h = CreateWindow(create, log.Proc());
    ASSERT_NE(h, nullptr);
    // The window exists at this point, so the key alone is the reason for the refusal.
    EXPECT_FALSE(PostKeyEvent(h, VK_PACKET, true, 0));
    ASSERT_TRUE(DestroyWindow(h));
    EXPECT_FALSE(PostButtonEvent(h, eXMouseButton::Left, true, 0, 0, 0)) << "destroyed";
}

TEST(PlatformInput, WheelReleaseAndPartialNotchesSendNothing) {
    QOV_REQUIRE_DISPLAY();
    Testing::XMessageLog log;
    const HWND h = Testing::CreateShownWindow(log, 1000, 100, 80, 80);
    ASSERT_NE(h, nullptr);
    // The pointer must be over the window, which covers 1000 to 1079 across and 100 to 179 down,
    // for the wheel messages to arrive there.
    ASSERT_TRUE(SendMouseMove(1010, 110));
    ASSERT_TRUE(log.WaitFor(h, WM_MOUSEMOVE));
    EXPECT_TRUE(SendMouseButton(eXMouseButton::WheelForward, false));
    // 119 is one short of a notch, so the call succeeds without sending. The next call passes
    // -180, which holds one whole notch of -120 and a rest of -60.
    EXPECT_TRUE(SendMouseWheel(WHEEL_DELTA - 1));
    EXPECT_TRUE(SendMouseWheel(-WHEEL_DELTA - 60));  // one notch back, the rest dropped
    ASSERT_TRUE(log.WaitFor(h, WM_MOUSEWHEEL));
    // Waits a little longer, so that a surplus wheel message arriving late would still be counted.
    log.PumpFor(100);
    ASSERT_EQ(log.Count(h, WM_MOUSEWHEEL), 1u);
    EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(log.Find(h, WM_MOUSEWHEEL)->wParam), -WHEEL_DELTA);
    EXPECT_TRUE(DestroyWindow(h));
}

}  // namespace
}  // namespace Veltrane::QOV::Platform
