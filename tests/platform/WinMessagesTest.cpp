/*
 * Checks the message-packing helpers and constants from WinMessages.h against literal expected
 * values. Unpacking and constant checks run over tables of labelled rows, while the packing
 * helpers are checked one call at a time, two of them by a round trip through the unpacking
 * macros. The tests share no state and can run in any order.
 */
#include "platform/WinMessages.h"

#include <gtest/gtest.h>

namespace Veltrane::QOV {
namespace {

TEST(WinMessages, PackingHelpersReadWordsAsWin32Does) {
    struct Case {
        const char* label;
        // Held in 64 bits so a row can set bits above 32, which the helpers must ignore.
        uint64_t value;
        uint16_t lo, hi;
        // Same bits as lo and hi, read as two's complement: 0xFF88 is 65416 unsigned, and 65416 -
        // 65536 = -120.
        int x, y;  // the words as signed 16-bit values
    };
    const Case kCases[] = {
        {"size 400 x 200", 0x00C80190, 400, 200, 400, 200},
        {"x 5, y -1", 0xFFFF0005, 5, 0xFFFF, 5, -1},
        {"wheel backward", 0xFF880000, 0, 0xFF88, 0, -120},
        {"wheel forward", 0x00780000, 0, 120, 0, 120},
        {"bits above 32 ignored", 0x1234567800010002ull, 2, 1, 2, 1},
        {"both negative", 0x8000FFFE, 0xFFFE, 0x8000, -2, -32768},
    };
    for (const Case& c : kCases) {
        // EXPECT_EQ carries on after a failure, so the label is what tells which row a message
        // belongs to.
        SCOPED_TRACE(c.label);
        EXPECT_EQ(LOWORD(c.value), c.lo);
        EXPECT_EQ(HIWORD(c.value), c.hi);
        EXPECT_EQ(GET_X_LPARAM(static_cast<LPARAM>(c.value)), c.x);
        EXPECT_EQ(GET_Y_LPARAM(static_cast<LPARAM>(c.value)), c.y);
        // The wheel delta is the signed high word, so it is derived from hi instead of having its
        // own column.
        EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(c.value), static_cast<int16_t>(c.hi));
        EXPECT_EQ(GET_KEYSTATE_WPARAM(c.value), c.lo);
    }
}

TEST(WinMessages, BuildersZeroExtendLikeSixtyFourBitWindows) {
    EXPECT_EQ(MAKELPARAM(400, 200), 0x00C80190);
    // The high word sets bit 31 here; sign extension would give 0xFFFFFFFFFF880008 instead.
    EXPECT_EQ(MAKEWPARAM(MK_CONTROL, 0xFF88), 0xFF880008u);
    // A packed point with a negative y stays a positive 64-bit value.
    EXPECT_EQ(MAKEPOINTLPARAM(5, -1), 0xFFFF0005);
    // -300 packs as 0xFED4 and 70 as 0x0046, giving 0x0046FED4. The sign bits of x must not spill
    // into the high word, or y would not come back as 70.
    EXPECT_EQ(GET_X_LPARAM(MAKEPOINTLPARAM(-300, 70)), -300);
    EXPECT_EQ(GET_Y_LPARAM(MAKEPOINTLPARAM(-300, 70)), 70);
    // The low word is the first argument; swapped, the result would be 0xFFFF7FFF.
    EXPECT_EQ(MAKELONG(0xFFFF, 0x7FFF), 0x7FFFFFFFu);
    EXPECT_EQ(LOBYTE(0x1234), 0x34);
    EXPECT_EQ(HIBYTE(0x1234), 0x12);
}

TEST(WinMessages, ConstantsKeepTheirDocumentedNumbers) {
    struct Case {
        const char* label;
        uint32_t value, documented;
    };
    // Rows whose expected value is another constant check only that the two are equal. WM_KEYFIRST
    // is still tied to 256 through the WM_KEYDOWN row, but WM_KEYLAST is not tied to a number, as
    // WM_UNICHAR has no row.
    const Case kCases[] = {
        {"WM_CREATE", WM_CREATE, 0x0001},         {"WM_DESTROY", WM_DESTROY, 0x0002},
        {"WM_SIZE", WM_SIZE, 0x0005},             {"WM_SETFOCUS", WM_SETFOCUS, 0x0007},
        {"WM_KILLFOCUS", WM_KILLFOCUS, 0x0008},   {"WM_PAINT", WM_PAINT, 15},
        {"WM_ERASEBKGND", WM_ERASEBKGND, 20},     {"WM_MOUSEACTIVATE", WM_MOUSEACTIVATE, 0x0021},
        {"WM_NCDESTROY", WM_NCDESTROY, 0x0082},   {"WM_KEYDOWN", WM_KEYDOWN, 256},
        {"WM_KEYUP", WM_KEYUP, 257},              {"WM_CHAR", WM_CHAR, 0x0102},
        {"WM_MOUSEMOVE", WM_MOUSEMOVE, 0x0200},   {"WM_LBUTTONDOWN", WM_LBUTTONDOWN, 0x0201},
        {"WM_LBUTTONDBLCLK", WM_LBUTTONDBLCLK, 0x0203}, {"WM_RBUTTONDBLCLK", WM_RBUTTONDBLCLK, 0x0206},
        {"WM_MBUTTONUP", WM_MBUTTONUP, 0x0208},   {"WM_MBUTTONDBLCLK", WM_MBUTTONDBLCLK, 0x0209},
        {"WM_MOUSEWHEEL", WM_MOUSEWHEEL, 522},    {"WM_USER", WM_USER, 1024},
        {"WM_APP", WM_APP, 32768},                {"WM_KEYFIRST", WM_KEYFIRST, WM_KEYDOWN},
        {"WM_SETTINGCHANGE", WM_SETTINGCHANGE, WM_WININICHANGE},
        {"WM_KEYLAST", WM_KEYLAST, WM_UNICHAR},   {"WM_IME_KEYLAST", WM_IME_KEYLAST, WM_IME_COMPOSITION},
        {"WM_MOUSEFIRST", WM_MOUSEFIRST, WM_MOUSEMOVE}, {"WM_MOUSELAST", WM_MOUSELAST, WM_XBUTTONDBLCLK},
        {"MK_LBUTTON", MK_LBUTTON, 1},            {"MK_RBUTTON", MK_RBUTTON, 2},
        {"MK_SHIFT", MK_SHIFT, 4},                {"MK_CONTROL", MK_CONTROL, 8},
        {"MK_MBUTTON", MK_MBUTTON, 0x10},         {"WHEEL_DELTA", WHEEL_DELTA, 120},
        {"VK_RETURN", VK_RETURN, 0x0D},           {"VK_SHIFT", VK_SHIFT, 0x10},
        {"VK_CONTROL", VK_CONTROL, 0x11},         {"VK_MENU", VK_MENU, 0x12},
        {"VK_ESCAPE", VK_ESCAPE, 0x1B},           {"VK_LEFT", VK_LEFT, 0x25},
        {"VK_DELETE", VK_DELETE, 0x2E},           {"VK_NUMPAD0", VK_NUMPAD0, 0x60},
        {"VK_F1", VK_F1, 0x70},                   {"VK_F24", VK_F24, 0x87},
        {"VK_OEM_1", VK_OEM_1, 0xBA},             {"VK_OEM_7", VK_OEM_7, 0xDE},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.value, c.documented);
    }
}

}  // namespace
}  // namespace Veltrane::QOV
