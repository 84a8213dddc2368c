/*
 * Runs the window layer against a live display and checks the messages that reach the window
 * procedures. A log stands in for the procedure: a test causes something by a call, a synthesised
 * device event or an event sent to one window, pumps until the expected records arrive, then often
 * pumps a little longer to catch surplus ones. Device input is given in screen coordinates and
 * comes back in client coordinates, the wheel excepted. Pointer position, held buttons and focus
 * carry over between steps, so the order of table rows matters.
 */
#include "platform/PlatformWindow.h"

#include "platform/PlatformInput.h"
#include "tests/platform/DisplayTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace Veltrane::QOV::Platform {
namespace {

using Testing::CreateShownWindow;
using Testing::XMessageLog;

// Test windows sit away from the screen origin, where other programs' windows
// are least likely to cover them.
constexpr int32_t kLeft = 900;
constexpr int32_t kTop = 700;
constexpr int32_t kWidth = 200;
constexpr int32_t kHeight = 150;

// Erasing is taken together with painting so that a test can check which of the two comes first.
bool IsPaintOrErase(UINT m) { return m == WM_PAINT || m == WM_ERASEBKGND; }

TEST(PlatformWindow, CreationDeliversCreateSizeMoveShowThenEraseAndPaint) {
    QOV_REQUIRE_DISPLAY();
    XMessageLog log;
    tagXWindowCreate create;
    create.x = 40;
    create.y = 50;
    create.nWidth = 200;
    create.nHeight = 150;
    const HWND h = CreateWindow(create, log.Proc());
    ASSERT_NE(h, nullptr);
    EXPECT_NE(NativeWindowId(h), 0u);
    ASSERT_EQ(log.m_records.size(), 4u) << "before CreateWindow returns";
    EXPECT_EQ(log.m_records[0].message, WM_CREATE);
    EXPECT_EQ(log.m_records[1].message, WM_SIZE);
    EXPECT_EQ(log.m_records[1].wParam, SIZE_RESTORED);
    // The width is in the low word and the height in the high word: 150 * 65536 + 200 = 9830600.
    EXPECT_EQ(log.m_records[1].lParam, MAKELPARAM(200, 150));
    EXPECT_EQ(log.m_records[2].message, WM_MOVE);
    EXPECT_EQ(log.m_records[2].lParam, MAKEPOINTLPARAM(40, 50));
    EXPECT_EQ(log.m_records[3].message, WM_SHOWWINDOW);
    EXPECT_EQ(log.m_records[3].wParam, 1u);
    for (const MSG& m : log.m_records)
        EXPECT_EQ(m.hwnd, h);

    ASSERT_TRUE(log.WaitFor(h, WM_PAINT));
    // Other messages are filtered out, so the indexes below show the order of erase and paint
    // alone.
    const std::vector<MSG> paints = log.Of(h, IsPaintOrErase);
    // More than one pair is accepted, because the display may expose the window again.
    ASSERT_GE(paints.size(), 2u);
    EXPECT_EQ(paints[0].message, WM_ERASEBKGND);
    EXPECT_EQ(paints[0].wParam, NativeWindowId(h)) << "the window stands for its device context";
    EXPECT_EQ(paints[1].message, WM_PAINT);
    EXPECT_TRUE(IsWindowVisible(h));
    int32_t w = 0;
    int32_t hh = 0;
    EXPECT_TRUE(GetClientSize(h, w, hh));
    EXPECT_EQ(w, 200);
    EXPECT_EQ(hh, 150);
    EXPECT_TRUE(DestroyWindow(h));
}

TEST(PlatformWindow, InvalidationsBeforeThePaintGiveOnePaint) {
    QOV_REQUIRE_DISPLAY();
    XMessageLog log;
    const HWND h = CreateShownWindow(log, 10, 10, 64, 64);
    ASSERT_NE(h, nullptr);
    // Lets paints left over from showing the window arrive before the log is emptied; they would
    // otherwise count against the invalidations below.
    log.PumpFor(100);
    log.Clear();

    EXPECT_TRUE(InvalidateWindow(h, false));
    EXPECT_TRUE(InvalidateWindow(h, false));
    ASSERT_TRUE(log.WaitFor(h, WM_PAINT));
    // A second paint would arrive during this time, which is what gives the count of exactly one
    // its meaning.
    log.PumpFor(100);
    EXPECT_EQ(log.Count(h, WM_PAINT), 1u);
    EXPECT_EQ(log.Count(h, WM_ERASEBKGND), 0u);

    log.Clear();
    // Posted messages come before the paint, as on Win32.
    EXPECT_TRUE(InvalidateWindow(h, true));
    // Posted after the invalidation and still expected first, because a paint waits until the
    // posted messages have been taken.
    EXPECT_TRUE(PostMessage(h, WM_USER + 1, 0, 0));
    ASSERT_TRUE(log.WaitFor(h, WM_PAINT));
    const std::vector<MSG> seen = log.Of(h, [](UINT m) { return IsPaintOrErase(m) || m == WM_USER + 1; });
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].message, WM_USER + 1);
    EXPECT_EQ(seen[1].message, WM_ERASEBKGND);
    EXPECT_EQ(seen[2].message, WM_PAINT);

    // A hidden window is not painted until it is shown again.
    log.Clear();
    EXPECT_TRUE(ShowWindow(h, false));
    EXPECT_FALSE(IsWindowVisible(h));
    // Invalidated while hidden: no paint may come now, but one has to come after the window is
    // shown.
    EXPECT_TRUE(InvalidateWindow(h, false));
    log.PumpFor(150);
    EXPECT_EQ(log.Count(h, WM_PAINT), 0u);
    // The one record is from the hiding; the window has not been shown again yet.
    EXPECT_EQ(log.Count(h, WM_SHOWWINDOW), 1u);
    EXPECT_TRUE(ShowWindow(h, true));
    EXPECT_TRUE(log.WaitFor(h, WM_PAINT));
    EXPECT_TRUE(DestroyWindow(h));
}

TEST(PlatformWindow, ResizeAndMoveArriveAsSizeAndMoveMessages) {
    QOV_REQUIRE_DISPLAY();
    XMessageLog log;
    const HWND h = CreateShownWindow(log, 30, 30, 100, 80);
    ASSERT_NE(h, nullptr);
    log.Clear();

    ASSERT_TRUE(SetClientSize(h, 300, 200));
    int32_t w = 0;
    int32_t hh = 0;
    ASSERT_TRUE(GetClientSize(h, w, hh));
    EXPECT_EQ(w, 300) << "known at once, before the display confirms";
    EXPECT_EQ(hh, 200);
    // The message still comes through the pump later, although GetClientSize has already given the
    // new size.
    ASSERT_TRUE(log.WaitFor(h, WM_SIZE));
    const MSG* pSize = log.Find(h, WM_SIZE);
    EXPECT_EQ(pSize->wParam, SIZE_RESTORED);
    EXPECT_EQ(LOWORD(pSize->lParam), 300);
    EXPECT_EQ(HIWORD(pSize->lParam), 200);

    log.Clear();
    // Repeats the size set above, so just the position changes and no WM_SIZE may follow.
    ASSERT_TRUE(MoveWindow(h, 60, 70, 300, 200));
    ASSERT_TRUE(log.WaitFor(h, WM_MOVE));
    EXPECT_EQ(log.Find(h, WM_MOVE)->lParam, MAKEPOINTLPARAM(60, 70));
    log.PumpFor(100);
    EXPECT_EQ(log.Count(h, WM_SIZE), 0u) << "the size did not change";

    // Several quick resizes end with the last size, never with a superseded one last.
    log.Clear();
    // The widths are 110, 120, 130, 140 and 150.
    for (int32_t i = 1; i <= 5; ++i)
        ASSERT_TRUE(SetClientSize(h, 100 + 10 * i, 90));
    // Waits for the newest record to be the last size and not for a number of records, so it makes
    // no difference how many of the earlier sizes are reported.
    ASSERT_TRUE(log.PumpUntil([&] {
        const std::vector<MSG> sizes = log.Of(h, [](UINT m) { return m == WM_SIZE; });
        return !sizes.empty() && sizes.back().lParam == MAKELPARAM(150, 90);
    }));
    log.PumpFor(100);
    // Looks again after more pumping, so an earlier size that arrives late is caught.
    EXPECT_EQ(log.Of(h, [](UINT m) { return m == WM_SIZE; }).back().lParam, MAKELPARAM(150, 90));

    // The client origin (0, 0) is converted in place to the window's screen position, and the same
    // variables are then converted back.
    int32_t sx = 0;
    int32_t sy = 0;
    ASSERT_TRUE(ClientToScreen(h, sx, sy));
    EXPECT_EQ(sx, 60);
    EXPECT_EQ(sy, 70);
    ASSERT_TRUE(ScreenToClient(h, sx, sy));
    EXPECT_EQ(sx, 0);
    EXPECT_EQ(sy, 0);
    EXPECT_TRUE(DestroyWindow(h));
}

TEST(PlatformWindow, PostAndSendReachTheProcedure) {
    QOV_REQUIRE_DISPLAY();
    XMessageLog log;
    tagXWindowCreate create;
    create.bVisible = false;
    // The log records the message and passes on this handler's result, so SendMessage returns 40 +
    // 2 = 42; other messages get 0.
    const HWND h = CreateWindow(create, log.Proc([](const MSG& m) -> LRESULT {
        return m.message == WM_USER + 2 ? static_cast<LRESULT>(m.wParam + m.lParam) : 0;
    }));
    ASSERT_NE(h, nullptr);
    EXPECT_FALSE(IsWindowVisible(h));
    EXPECT_EQ(SendMessage(h, WM_USER + 2, 40, 2), 42);

    // Another thread may post.
    std::thread poster([h] { EXPECT_TRUE(PostMessage(h, WM_USER + 3, 7, -9)); });
    // Joined before pumping, so the message is already queued when the wait begins, and it is
    // dispatched on the window's own thread.
    poster.join();
    ASSERT_TRUE(log.WaitFor(h, WM_USER + 3));
    const MSG* p = log.Find(h, WM_USER + 3);
    EXPECT_EQ(p->wParam, 7u);
    // A negative lParam has to keep its sign on the way through the queue.
    EXPECT_EQ(p->lParam, -9);

    // GetMessage without dispatching hands out the record itself.
    ASSERT_TRUE(PostMessage(h, WM_APP, 1, 2));
    MSG got;
    // GetMessage takes the message out of the queue without calling the procedure; that happens at
    // DispatchMessage below.
    ASSERT_TRUE(GetMessage(got, Testing::kWaitMs));
    EXPECT_EQ(got.hwnd, h);
    EXPECT_EQ(got.message, WM_APP);
    EXPECT_EQ(DispatchMessage(got), 0);
    // The queue is empty by now, and a wait of 0 reports that at once.
    EXPECT_FALSE(GetMessage(got, 0));
    EXPECT_TRUE(DestroyWindow(h));
}

TEST(PlatformWindow, DestroyDeliversDestroyMessagesParentFirstAndDropsTheWindows) {
    QOV_REQUIRE_DISPLAY();
    XMessageLog log;
    tagXWindowCreate create;
    create.nWidth = 120;
    create.nHeight = 90;
    // Parent and child write to the same log, so the order of messages between them can be
    // checked.
    const HWND hParent = CreateWindow(create, log.Proc());
    ASSERT_NE(hParent, nullptr);
    create.hParent = hParent;
    create.x = 10;
    create.y = 10;
    create.nWidth = 50;
    create.nHeight = 40;
    const HWND hChild = CreateWindow(create, log.Proc());
    ASSERT_NE(hChild, nullptr);
    EXPECT_EQ(GetParent(hChild), hParent);
    EXPECT_EQ(GetParent(hParent), nullptr);
    // Left in the queue on purpose: destroying the window has to discard it, which the second
    // record count confirms after a pump.
    ASSERT_TRUE(PostMessage(hChild, WM_USER, 0, 0));
    log.Clear();

    ASSERT_TRUE(DestroyWindow(hParent));
    struct Expected {
        HWND h;
        UINT m;
    };
    // The child's two messages lie between the parent's two. The parent can still reach its child
    // at WM_DESTROY and is the last to go.
    const Expected kOrder[] = {
        {hParent, WM_DESTROY}, {hChild, WM_DESTROY}, {hChild, WM_NCDESTROY}, {hParent, WM_NCDESTROY}};
    ASSERT_EQ(log.m_records.size(), std::size(kOrder)) << "delivered before DestroyWindow returns";
    for (size_t i = 0; i < std::size(kOrder); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(log.m_records[i].hwnd, kOrder[i].h);
        EXPECT_EQ(log.m_records[i].message, kOrder[i].m);
    }
    log.PumpFor(150);
    EXPECT_EQ(log.m_records.size(), std::size(kOrder)) << "the queued message was discarded";

    // A handle kept past the end of its window has to be refused by these calls, with false or,
    // for SendMessage, 0.
    for (HWND h : {hParent, hChild}) {
        int32_t w = 0;
        int32_t hh = 0;
        EXPECT_FALSE(IsWindow(h));
        EXPECT_FALSE(DestroyWindow(h));
        EXPECT_FALSE(ShowWindow(h, true));
        EXPECT_FALSE(PostMessage(h, WM_USER, 0, 0));
        EXPECT_FALSE(InvalidateWindow(h));
        EXPECT_FALSE(SetClientSize(h, 10, 10));
        EXPECT_FALSE(GetClientSize(h, w, hh));
        EXPECT_FALSE(SetFocus(h));
        EXPECT_EQ(SendMessage(h, WM_USER, 0, 0), 0);
    }
}

TEST(PlatformWindow, WindowDestroyedByAnotherClientGetsDestroyMessagesFromThePump) {
    QOV_REQUIRE_DISPLAY();
    XMessageLog log;
    const HWND hParent = CreateShownWindow(log, 20, 20, 120, 90);
    ASSERT_NE(hParent, nullptr);
    tagXWindowCreate create;
    create.hParent = hParent;
    create.nWidth = 30;
    create.nHeight = 30;
    const HWND hChild = CreateWindow(create, log.Proc());
    ASSERT_NE(hChild, nullptr);
    log.Clear();

    // The window goes away at the display without a DestroyWindow call here, so its messages can
    // come only once the pump has read the display's notice.
    ASSERT_TRUE(Testing::DestroyFromAnotherClient(hParent));
    ASSERT_TRUE(log.PumpUntil([&] { return log.Count(hParent, WM_NCDESTROY) == 1; }));
    // The order is checked within one window's messages, not between parent and child.
    for (HWND h : {hChild, hParent}) {
        SCOPED_TRACE(h == hParent ? "parent" : "child");
        // Accepts whatever arrived, so a stray message to a dying window would break the count of
        // two.
        const std::vector<MSG> got = log.Of(h, [](UINT) { return true; });
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].message, WM_DESTROY);
        EXPECT_EQ(got[1].message, WM_NCDESTROY);
        EXPECT_FALSE(IsWindow(h));
        EXPECT_FALSE(ShowWindow(h, true));
        EXPECT_FALSE(DestroyWindow(h)) << "already gone";
    }
}

TEST(PlatformWindow, RefusedCreateAndBadArgumentsGiveNoWindow) {
    QOV_REQUIRE_DISPLAY();
    XMessageLog log;
    tagXWindowCreate create;
    // A result of -1 from WM_CREATE refuses the window. It then gets its two destroy messages, and
    // no size, move or show in between.
    const HWND hRefused =
        CreateWindow(create, log.Proc([](const MSG& m) -> LRESULT { return m.message == WM_CREATE ? -1 : 0; }));
    EXPECT_EQ(hRefused, nullptr);
    ASSERT_EQ(log.m_records.size(), 3u);
    EXPECT_EQ(log.m_records[1].message, WM_DESTROY);
    EXPECT_EQ(log.m_records[2].message, WM_NCDESTROY);

    struct Case {
        const char* label;
        int32_t w, h;
        HWND hParent;
    };
    // Each row spoils one argument and leaves the others usable, so a null result can be put down
    // to that argument.
    const Case kCases[] = {
        {"zero width", 0, 10, nullptr},
        {"negative height", 10, -1, nullptr},
        {"too large", 40000, 10, nullptr},
        {"parent not ours", 10, 10, WindowFromNativeId(0x7FFFFFF0)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        // The same structure is reused, so the three varying fields are set again for each row and
        // nothing is left over from the one before.
        create.nWidth = c.w;
        create.nHeight = c.h;
        create.hParent = c.hParent;
        EXPECT_EQ(CreateWindow(create, log.Proc()), nullptr);
    }
    EXPECT_FALSE(DestroyWindow(nullptr));
    EXPECT_FALSE(ShowWindow(nullptr, true));
    EXPECT_FALSE(IsWindow(nullptr));
    EXPECT_FALSE(SetWindowProc(nullptr, nullptr));
    EXPECT_FALSE(PostMessage(nullptr, WM_USER, 0, 0));
}

// --- Input from real window-system events -----------------------------------

// One step of input and the messages it must produce (paints, sizes and focus
// changes aside). lParam is compared under a mask: key messages carry a scan
// code that depends on the keyboard.
struct tagExpect {
    UINT nMessage;
    WPARAM wParam;
    // A mask of 0 leaves lParam out of the comparison, as the rows do where a modifier key is just
    // a means to an end.
    uint64_t nLParamMask;
    LPARAM lParam;
};

// Takes the low 32 bits alone, so the sign extension of a negative lParam in a 64-bit type does
// not matter.
constexpr uint64_t kWhole = 0xFFFFFFFFu;
// Repeat count, extended flag, Alt flag, previous state, released.
constexpr uint64_t kKeyBits = 0xFFFFu | (1u << 24) | (1u << 29) | (1u << 30) | (1u << 31);
// Repeat count 1, with the other compared flags clear.
constexpr LPARAM kPressBits = 1;
// Repeat count 1, key was down before (bit 30) and is being released (bit 31), which makes
// 0xC0000001.
constexpr LPARAM kReleaseBits = 1 | (1u << 30) | (1u << 31);
constexpr LPARAM kExtended = 1 << 24;
constexpr LPARAM kAltDown = 1 << 29;

// The key range takes in the character and system-key messages as well. Paint, size, focus and
// WM_MOUSELEAVE lie outside both ranges.
bool IsInput(UINT m) {
    return (m >= WM_KEYFIRST && m <= WM_KEYLAST) || (m >= WM_MOUSEFIRST && m <= WM_MOUSEHWHEEL);
}

struct tagInputCase {
    const char* label;
    std::function<void()> act;
    // The full list in order: Run fails on a surplus message as well as on a missing one.
    std::vector<tagExpect> expected;
};

// Gives each test a shown window that has the keyboard focus and writes to m_log. Tests fill a
// table of actions with their expected messages and hand it to Run.
class PlatformWindowInput : public ::testing::Test {
protected:
    void SetUp() override {
        QOV_REQUIRE_DISPLAY();
        ASSERT_TRUE(IsInputSynthesisAvailable()) << "the display lacks the XTEST extension";
        m_hWnd = CreateShownWindow(m_log, kLeft, kTop, kWidth, kHeight);
        ASSERT_NE(m_hWnd, nullptr);
        ASSERT_TRUE(SetFocus(m_hWnd));
        // Keys go to the window with the focus, so a test may not send them before the focus has
        // really arrived.
        ASSERT_TRUE(m_log.WaitFor(m_hWnd, WM_SETFOCUS));
        ASSERT_EQ(GetFocus(), m_hWnd);
    }
    void TearDown() override {
        // Null after a failed SetUp, or when a test has destroyed the window itself.
        if (m_hWnd != nullptr)
            DestroyWindow(m_hWnd);
    }

    // Performs the cases in turn without resetting pointer, buttons or keys, so one case begins in
    // the state the last one left. Input messages of hTarget alone are compared.
    void Run(const std::vector<tagInputCase>& cases, HWND hTarget) {
        for (const tagInputCase& c : cases) {
            SCOPED_TRACE(c.label);
            m_log.Clear();
            c.act();
            // Ends as soon as enough messages have come. On a timeout the result is false and the
            // comparison below shows what did arrive.
            const bool bArrived = m_log.PumpUntil([&] { return m_log.Of(hTarget, IsInput).size() >= c.expected.size(); });
            // Gives surplus messages time to turn up, so the exact count below can catch them.
            m_log.PumpFor(30);
            const std::vector<MSG> got = m_log.Of(hTarget, IsInput);
            EXPECT_TRUE(bArrived);
            // Returns from Run on a wrong count: the loop below needs equal lengths, and later
            // cases build on this one.
            ASSERT_EQ(got.size(), c.expected.size());
            for (size_t i = 0; i < got.size(); ++i) {
                SCOPED_TRACE(i);
                EXPECT_EQ(got[i].message, c.expected[i].nMessage);
                EXPECT_EQ(got[i].wParam, c.expected[i].wParam);
                // Both sides are masked, so a row need not know the bits it leaves out.
                EXPECT_EQ(static_cast<uint64_t>(got[i].lParam) & c.expected[i].nLParamMask,
                          static_cast<uint64_t>(c.expected[i].lParam) & c.expected[i].nLParamMask);
            }
        }
    }

    XMessageLog m_log;
    HWND m_hWnd = nullptr;
};

// Packs x into the low and y into the high 16 bits. A negative x stays 16 bits wide: (-5, 65)
// gives 0x0041FFFB.
LPARAM At(int32_t x, int32_t y) { return MAKEPOINTLPARAM(x, y); }

TEST_F(PlatformWindowInput, MouseEventsFromTheDeviceBecomeMouseMessages) {
    // The rows form one story. The press lands at (50, 60) because the move before it went there,
    // and the window keeps receiving moves outside its area, such as x = -5, while the button is
    // held.
    const std::vector<tagInputCase> kCases = {
        {"move", [] { SendMouseMove(kLeft + 50, kTop + 60); }, {{WM_MOUSEMOVE, 0, kWhole, At(50, 60)}}},
        {"left press", [] { SendMouseButton(eXMouseButton::Left, true); },
         {{WM_LBUTTONDOWN, MK_LBUTTON, kWhole, At(50, 60)}}},
        {"drag", [] { SendMouseMove(kLeft + 70, kTop + 65); }, {{WM_MOUSEMOVE, MK_LBUTTON, kWhole, At(70, 65)}}},
        {"drag out keeps the window", [] { SendMouseMove(kLeft - 5, kTop + 65); },
         {{WM_MOUSEMOVE, MK_LBUTTON, kWhole, At(-5, 65)}}},
        {"left release outside", [] { SendMouseButton(eXMouseButton::Left, false); },
         {{WM_LBUTTONUP, 0, kWhole, At(-5, 65)}}},
        {"back inside", [] { SendMouseMove(kLeft + 70, kTop + 65); }, {{WM_MOUSEMOVE, 0, kWhole, At(70, 65)}}},
        {"right with ctrl",
         [] {
             // Control goes down first and up last, so both button messages carry MK_CONTROL. The
             // release no longer carries MK_RBUTTON, since wParam gives the state after the event.
             SendKey(VK_CONTROL, true);
             SendMouseButton(eXMouseButton::Right, true);
             SendMouseButton(eXMouseButton::Right, false);
             SendKey(VK_CONTROL, false);
         },
         {{WM_KEYDOWN, VK_CONTROL, 0, 0},
          {WM_RBUTTONDOWN, MK_RBUTTON | MK_CONTROL, kWhole, At(70, 65)},
          {WM_RBUTTONUP, MK_CONTROL, kWhole, At(70, 65)},
          {WM_KEYUP, VK_CONTROL, 0, 0}}},
        {"middle with shift",
         [] {
             SendKey(VK_SHIFT, true);
             SendMouseButton(eXMouseButton::Middle, true);
             SendMouseButton(eXMouseButton::Middle, false);
             SendKey(VK_SHIFT, false);
         },
         {{WM_KEYDOWN, VK_SHIFT, 0, 0},
          {WM_MBUTTONDOWN, MK_MBUTTON | MK_SHIFT, kWhole, At(70, 65)},
          {WM_MBUTTONUP, MK_SHIFT, kWhole, At(70, 65)},
          {WM_KEYUP, VK_SHIFT, 0, 0}}},
        {"wheel forward, screen coordinates", [] { SendMouseWheel(WHEEL_DELTA); },
         {{WM_MOUSEWHEEL, MAKEWPARAM(0, 120), kWhole, At(kLeft + 70, kTop + 65)}}},
        {"wheel backward with the left button",
         [] {
             // In the expected 0xFF880001 the high word 0xFF88 is -120 as a signed 16-bit number,
             // and the low word 1 is the held left button.
             SendMouseButton(eXMouseButton::Left, true);
             SendMouseWheel(-WHEEL_DELTA);
             SendMouseButton(eXMouseButton::Left, false);
         },
         {{WM_LBUTTONDOWN, MK_LBUTTON, kWhole, At(70, 65)},
          {WM_MOUSEWHEEL, 0xFF880001u, kWhole, At(kLeft + 70, kTop + 65)},
          {WM_LBUTTONUP, 0, kWhole, At(70, 65)}}},
        {"two notches", [] { SendMouseWheel(2 * WHEEL_DELTA); },
         {{WM_MOUSEWHEEL, MAKEWPARAM(0, 120), kWhole, At(kLeft + 70, kTop + 65)},
          {WM_MOUSEWHEEL, MAKEWPARAM(0, 120), kWhole, At(kLeft + 70, kTop + 65)}}},
        {"side button",
         [] {
             // The high word names the button on press and release alike, while the low word tells
             // what is held and so is 0 after the release.
             SendMouseButton(eXMouseButton::XButton1, true);
             SendMouseButton(eXMouseButton::XButton1, false);
         },
         {{WM_XBUTTONDOWN, MAKEWPARAM(MK_XBUTTON1, XBUTTON1), kWhole, At(70, 65)},
          {WM_XBUTTONUP, MAKEWPARAM(0, XBUTTON1), kWhole, At(70, 65)}}},
    };
    Run(kCases, m_hWnd);

    // One more notch by hand, to check the fields that Run does not compare: the screen position
    // and the time.
    m_log.Clear();
    ASSERT_TRUE(SendMouseWheel(WHEEL_DELTA));
    ASSERT_TRUE(m_log.WaitFor(m_hWnd, WM_MOUSEWHEEL));
    const MSG* pWheel = m_log.Find(m_hWnd, WM_MOUSEWHEEL);
    EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(pWheel->wParam), WHEEL_DELTA);
    EXPECT_EQ(pWheel->pt.x, kLeft + 70) << "the record carries the pointer's screen position";
    EXPECT_EQ(pWheel->pt.y, kTop + 65);
    EXPECT_NE(pWheel->time, 0u);
}

TEST_F(PlatformWindowInput, KeysBecomeVirtualKeyAndCharacterMessages) {
    // Returns an action and does not send the keys at once, so that Run can perform it when the
    // row's turn comes.
    auto tap = [](uint32_t vk) {
        return [vk] {
            SendKey(vk, true);
            SendKey(vk, false);
        };
    };
    // A character message comes between the press and the release and has the same flags as the
    // press. Without shift, the key 'A' gives the character 'a'.
    const std::vector<tagInputCase> kCases = {
        {"letter", tap('A'),
         {{WM_KEYDOWN, 'A', kKeyBits, kPressBits}, {WM_CHAR, 'a', kKeyBits, kPressBits},
          {WM_KEYUP, 'A', kKeyBits, kReleaseBits}}},
        {"shifted letter",
         [] {
             // Shift is a key like others and gets its own messages; while it is held, the
             // character of 'Q' is the capital.
             SendKey(VK_SHIFT, true);
             SendKey('Q', true);
             SendKey('Q', false);
             SendKey(VK_SHIFT, false);
         },
         {{WM_KEYDOWN, VK_SHIFT, kKeyBits, kPressBits}, {WM_KEYDOWN, 'Q', kKeyBits, kPressBits},
          {WM_CHAR, 'Q', kKeyBits, kPressBits}, {WM_KEYUP, 'Q', kKeyBits, kReleaseBits},
          {WM_KEYUP, VK_SHIFT, kKeyBits, kReleaseBits}}},
        {"control letter gives a control character",
         [] {
             // With control held, the letter gives its place in the alphabet: 'C' is 67, and 67 -
             // 64 = 3.
             SendKey(VK_CONTROL, true);
             SendKey('C', true);
             SendKey('C', false);
             SendKey(VK_CONTROL, false);
         },
         {{WM_KEYDOWN, VK_CONTROL, kKeyBits, kPressBits}, {WM_KEYDOWN, 'C', kKeyBits, kPressBits},
          {WM_CHAR, 3, kKeyBits, kPressBits}, {WM_KEYUP, 'C', kKeyBits, kReleaseBits},
          {WM_KEYUP, VK_CONTROL, kKeyBits, kReleaseBits}}},
        {"digit", tap('7'),
         {{WM_KEYDOWN, '7', kKeyBits, kPressBits}, {WM_CHAR, '7', kKeyBits, kPressBits},
          {WM_KEYUP, '7', kKeyBits, kReleaseBits}}},
        {"function key has no character", tap(VK_F5),
         {{WM_KEYDOWN, VK_F5, kKeyBits, kPressBits}, {WM_KEYUP, VK_F5, kKeyBits, kReleaseBits}}},
        {"arrow is an extended key", tap(VK_LEFT),
         {{WM_KEYDOWN, VK_LEFT, kKeyBits, kPressBits | kExtended},
          {WM_KEYUP, VK_LEFT, kKeyBits, kReleaseBits | kExtended}}},
        {"delete has no character", tap(VK_DELETE),
         {{WM_KEYDOWN, VK_DELETE, kKeyBits, kPressBits | kExtended},
          {WM_KEYUP, VK_DELETE, kKeyBits, kReleaseBits | kExtended}}},
        {"return", tap(VK_RETURN),
         {{WM_KEYDOWN, VK_RETURN, kKeyBits, kPressBits}, {WM_CHAR, '\r', kKeyBits, kPressBits},
          {WM_KEYUP, VK_RETURN, kKeyBits, kReleaseBits}}},
        {"escape", tap(VK_ESCAPE),
         {{WM_KEYDOWN, VK_ESCAPE, kKeyBits, kPressBits}, {WM_CHAR, 0x1B, kKeyBits, kPressBits},
          {WM_KEYUP, VK_ESCAPE, kKeyBits, kReleaseBits}}},
        {"punctuation", tap(VK_OEM_COMMA),
         {{WM_KEYDOWN, VK_OEM_COMMA, kKeyBits, kPressBits}, {WM_CHAR, ',', kKeyBits, kPressBits},
          {WM_KEYUP, VK_OEM_COMMA, kKeyBits, kReleaseBits}}},
        {"alt letter is a system key",
         [] {
             // With Alt held, keys and characters arrive in their system forms with the Alt flag
             // set. The release of Alt itself is expected in that form too, with the flag still
             // there.
             SendKey(VK_MENU, true);
             SendKey('X', true);
             SendKey('X', false);
             SendKey(VK_MENU, false);
         },
         {{WM_SYSKEYDOWN, VK_MENU, kKeyBits, kPressBits | kAltDown},
          {WM_SYSKEYDOWN, 'X', kKeyBits, kPressBits | kAltDown},
          {WM_SYSCHAR, 'x', kKeyBits, kPressBits | kAltDown},
          {WM_SYSKEYUP, 'X', kKeyBits, kReleaseBits | kAltDown},
          {WM_SYSKEYUP, VK_MENU, kKeyBits, kReleaseBits | kAltDown}}},
    };
    Run(kCases, m_hWnd);
}

TEST_F(PlatformWindowInput, SecondPressInTimeAndPlaceIsADoubleClick) {
    const auto click = [] {
        SendMouseButton(eXMouseButton::Left, true);
        SendMouseButton(eXMouseButton::Left, false);
    };
    // Not pumped here, so the message is still to come when Run clears the log. That is why the
    // first row expects a move before the clicks.
    SendMouseMove(kLeft + 20, kTop + 20);
    const std::vector<tagInputCase> kCases = {
        {"double click, then a third press starts over",
         [click] {
             // The second press completes the pair and uses it up, so the third one is a plain
             // WM_LBUTTONDOWN again.
             click();
             click();
             click();
         },
         {{WM_MOUSEMOVE, 0, kWhole, At(20, 20)},
          {WM_LBUTTONDOWN, MK_LBUTTON, kWhole, At(20, 20)},
          {WM_LBUTTONUP, 0, kWhole, At(20, 20)},
          {WM_LBUTTONDBLCLK, MK_LBUTTON, kWhole, At(20, 20)},
          {WM_LBUTTONUP, 0, kWhole, At(20, 20)},
          {WM_LBUTTONDOWN, MK_LBUTTON, kWhole, At(20, 20)},
          {WM_LBUTTONUP, 0, kWhole, At(20, 20)}}},
        {"right button double click",
         [] {
             // The left presses of the row before do not count towards this pair; the first right
             // press is a plain one.
             for (int i = 0; i < 2; ++i) {
                 SendMouseButton(eXMouseButton::Right, true);
                 SendMouseButton(eXMouseButton::Right, false);
             }
         },
         {{WM_RBUTTONDOWN, MK_RBUTTON, kWhole, At(20, 20)},
          {WM_RBUTTONUP, 0, kWhole, At(20, 20)},
          {WM_RBUTTONDBLCLK, MK_RBUTTON, kWhole, At(20, 20)},
          {WM_RBUTTONUP, 0, kWhole, At(20, 20)}}},
        {"moved too far between the presses",
         [click] {
             // Just four pixels, from 40 to 44, lie between the two presses, and that is already
             // too far for a double click.
             SendMouseMove(kLeft + 40, kTop + 20);
             click();
             SendMouseMove(kLeft + 44, kTop + 20);
             click();
         },
         {{WM_MOUSEMOVE, 0, kWhole, At(40, 20)},
          {WM_LBUTTONDOWN, MK_LBUTTON, kWhole, At(40, 20)},
          {WM_LBUTTONUP, 0, kWhole, At(40, 20)},
          {WM_MOUSEMOVE, 0, kWhole, At(44, 20)},
          {WM_LBUTTONDOWN, MK_LBUTTON, kWhole, At(44, 20)},
          {WM_LBUTTONUP, 0, kWhole, At(44, 20)}}},
    };
    Run(kCases, m_hWnd);
}

TEST_F(PlatformWindowInput, WindowWithoutDoubleClicksGetsPlainPresses) {
    XMessageLog log;
    // The fixture's window is 200 wide, so one that starts at 250 does not overlap it. The last
    // argument turns double clicks off.
    const HWND h = CreateShownWindow(log, kLeft + 250, kTop, 60, 60, false);
    ASSERT_NE(h, nullptr);
    SendMouseMove(kLeft + 260, kTop + 10);
    for (int i = 0; i < 2; ++i) {
        SendMouseButton(eXMouseButton::Left, true);
        SendMouseButton(eXMouseButton::Left, false);
    }
    // Waits for the second release, the last event sent, so the press counts below are complete.
    ASSERT_TRUE(log.PumpUntil([&] { return log.Count(h, WM_LBUTTONUP) == 2; }));
    EXPECT_EQ(log.Count(h, WM_LBUTTONDOWN), 2u);
    EXPECT_EQ(log.Count(h, WM_LBUTTONDBLCLK), 0u);
    EXPECT_TRUE(DestroyWindow(h));
}

TEST_F(PlatformWindowInput, ChildWindowGetsItsOwnMouseMessages) {
    XMessageLog childLog;
    tagXWindowCreate create;
    create.hParent = m_hWnd;
    create.x = 100;
    create.y = 40;
    create.nWidth = 50;
    create.nHeight = 50;
    const HWND hChild = CreateWindow(create, childLog.Proc());
    ASSERT_NE(hChild, nullptr);
    // The child has to be on the display before the pointer moves there, or the parent would get
    // the click.
    ASSERT_TRUE(childLog.WaitFor(hChild, WM_PAINT));
    // The child starts at (100, 40) in the parent, so (110, 45) in the parent is (10, 5) in the
    // child.
    SendMouseMove(kLeft + 110, kTop + 45);
    SendMouseButton(eXMouseButton::Left, true);
    SendMouseButton(eXMouseButton::Left, false);
    ASSERT_TRUE(childLog.WaitFor(hChild, WM_LBUTTONUP));
    EXPECT_EQ(childLog.Find(hChild, WM_MOUSEMOVE)->lParam, At(10, 5));
    EXPECT_EQ(childLog.Find(hChild, WM_LBUTTONDOWN)->lParam, At(10, 5));
    // The click went to the child and was not passed on to the parent.
    EXPECT_EQ(m_log.Count(m_hWnd, WM_LBUTTONDOWN), 0u);
    // The parent's destruction takes the child with it.
    ASSERT_TRUE(DestroyWindow(m_hWnd));
    // Keeps TearDown from destroying the window a second time.
    m_hWnd = nullptr;
    // Checked without pumping, because the child's last message is delivered inside the
    // DestroyWindow call above.
    EXPECT_EQ(childLog.Count(hChild, WM_NCDESTROY), 1u);
    EXPECT_FALSE(IsWindow(hChild));
}

TEST_F(PlatformWindowInput, FocusMovesWithKillAndSetFocusNamingEachOther) {
    XMessageLog log;
    // Placed from 120 to 60 pixels above the fixture's window, so the two do not overlap.
    const HWND hOther = CreateShownWindow(log, kLeft, kTop - 120, 60, 60);
    ASSERT_NE(hOther, nullptr);
    // Empties the log, so a WM_KILLFOCUS found later must come from the change below.
    m_log.Clear();
    ASSERT_TRUE(SetFocus(hOther));
    ASSERT_TRUE(log.WaitFor(hOther, WM_SETFOCUS));
    // The wait above ended with the gain of focus in the other log; this leaves time for the loss
    // to arrive here.
    m_log.PumpFor(30);
    const MSG* pKill = m_log.Find(m_hWnd, WM_KILLFOCUS);
    ASSERT_NE(pKill, nullptr);
    // The window that loses the focus is told who gets it, and the one that gains it is told who
    // had it.
    EXPECT_EQ(WindowFromWParam(pKill->wParam), hOther);
    EXPECT_EQ(WindowFromWParam(log.Find(hOther, WM_SETFOCUS)->wParam), m_hWnd);
    EXPECT_EQ(GetFocus(), hOther);

    // Keys follow the focus.
    SendKey('K', true);
    SendKey('K', false);
    ASSERT_TRUE(log.WaitFor(hOther, WM_KEYUP));
    EXPECT_EQ(m_log.Count(m_hWnd, WM_KEYDOWN), 0u);
    EXPECT_TRUE(DestroyWindow(hOther));
    // The focus is not handed back to the earlier window when the one that had it is destroyed.
    EXPECT_EQ(GetFocus(), nullptr);
}

TEST_F(PlatformWindowInput, EventsSentToTheWindowBecomeTheSameMessages) {
    // The last argument is the state just before the event, as the window system reports it: a
    // left press with 0 gives MK_LBUTTON, and a release with MK_LBUTTON gives 0. Positions are
    // client coordinates, which the wheel message turns into screen coordinates; its 0xFF88 is
    // -120.
    const std::vector<tagInputCase> kCases = {
        {"press", [this] { PostButtonEvent(m_hWnd, eXMouseButton::Left, true, 10, 20, 0); },
         {{WM_LBUTTONDOWN, MK_LBUTTON, kWhole, At(10, 20)}}},
        {"drag", [this] { PostMotionEvent(m_hWnd, 12, 25, MK_LBUTTON); },
         {{WM_MOUSEMOVE, MK_LBUTTON, kWhole, At(12, 25)}}},
        {"release", [this] { PostButtonEvent(m_hWnd, eXMouseButton::Left, false, 12, 25, MK_LBUTTON); },
         {{WM_LBUTTONUP, 0, kWhole, At(12, 25)}}},
        {"right with ctrl", [this] { PostButtonEvent(m_hWnd, eXMouseButton::Right, true, 3, 4, MK_CONTROL); },
         {{WM_RBUTTONDOWN, MK_RBUTTON | MK_CONTROL, kWhole, At(3, 4)}}},
        {"wheel backward with ctrl",
         [this] { PostButtonEvent(m_hWnd, eXMouseButton::WheelBackward, true, 5, 6, MK_CONTROL | MK_RBUTTON); },
         {{WM_MOUSEWHEEL, MAKEWPARAM(MK_CONTROL | MK_RBUTTON, 0xFF88), kWhole, At(kLeft + 5, kTop + 6)}}},
        {"shifted key",
         [this] {
             // No shift key is pressed here; the state passed along is enough to make the
             // character a capital.
             PostKeyEvent(m_hWnd, 'B', true, MK_SHIFT);
             PostKeyEvent(m_hWnd, 'B', false, MK_SHIFT);
         },
         {{WM_KEYDOWN, 'B', kKeyBits, kPressBits}, {WM_CHAR, 'B', kKeyBits, kPressBits},
          {WM_KEYUP, 'B', kKeyBits, kReleaseBits}}},
    };
    Run(kCases, m_hWnd);
}

// --- Entering and leaving ---------------------------------------------------

bool IsCrossing(UINT m) {
    // The left button is the one button the crossing tests use.
    return m == WM_MOUSEMOVE || m == WM_MOUSELEAVE || m == WM_LBUTTONDOWN || m == WM_LBUTTONUP;
}

// One window's pointer messages as (message, x, y), a run of moves to one
// place kept once: a move may come from the crossing and from the motion.
struct tagSeen {
    UINT nMessage;
    int x, y;
    // Compares the members in turn, so whole lists can be checked with one EXPECT_EQ.
    bool operator==(const tagSeen&) const = default;
};

// Boils one window's log down to a list that can be compared with a table row. Messages for other
// windows in the same log are left out.
std::vector<tagSeen> Crossings(const XMessageLog& log, HWND h) {
    std::vector<tagSeen> out;
    for (const MSG& m : log.Of(h, IsCrossing)) {
        // A leave message has no position, so zeros stand in for it and the tables can write (0,
        // 0).
        const tagSeen s{m.message, m.message == WM_MOUSELEAVE ? 0 : GET_X_LPARAM(m.lParam),
                        m.message == WM_MOUSELEAVE ? 0 : GET_Y_LPARAM(m.lParam)};
        // Drops a move only when the entry just before it is the same. A return to an earlier
        // place stays in the list, and so does a repeated press or leave.
        if (!out.empty() && out.back() == s && s.nMessage == WM_MOUSEMOVE)
            continue;
        out.push_back(s);
    }
    return out;
}

// Makes text for failure messages, such as "move(5,5) leave(0,0) ".
std::string Describe(const std::vector<tagSeen>& v) {
    std::string s;
    for (const tagSeen& e : v)
        s += (e.nMessage == WM_MOUSEMOVE    ? "move"
              : e.nMessage == WM_MOUSELEAVE ? "leave"
              : e.nMessage == WM_LBUTTONDOWN ? "down"
                                             : "up") +
             std::string("(") + std::to_string(e.x) + "," + std::to_string(e.y) + ") ";
    return s;
}

// A form-like top-level window with two adjacent child panels.
class PlatformWindowCrossing : public ::testing::Test {
protected:
    // In the form's coordinates panel A covers x from 10 to 69 and panel B from 70 to 129, both
    // with y from 20 to 69.
    static constexpr int32_t kPanelW = 60;
    static constexpr int32_t kPanelH = 50;
    static constexpr int32_t kPanelY = 20;

    void SetUp() override {
        QOV_REQUIRE_DISPLAY();
        ASSERT_TRUE(IsInputSynthesisAvailable()) << "the display lacks the XTEST extension";
        // Done before the form exists, so the form does not appear under the pointer and the first
        // move into it is a real entry.
        SendMouseMove(kLeft - 50, kTop - 50);  // outside everything
        // The form and its panels share one log; the tests tell them apart by handle.
        m_hForm = CreateShownWindow(m_log, kLeft, kTop, kWidth, kHeight);
        ASSERT_NE(m_hForm, nullptr);
        m_hA = MakePanel(10);
        m_hB = MakePanel(10 + kPanelW);  // touches A's right edge
        ASSERT_NE(m_hA, nullptr);
        ASSERT_NE(m_hB, nullptr);
        // Lets the messages of creation and painting arrive before they are cleared away.
        m_log.PumpFor(50);
        m_log.Clear();
    }
    void TearDown() override {
        // The panels are children of the form and go with it.
        if (m_hForm != nullptr)
            DestroyWindow(m_hForm);
        // A drag that stopped at a failed check would leave the button held on the display, and
        // the next test would start with it down.
        SendMouseButton(eXMouseButton::Left, false);
    }
    // Gives null when creation fails, which SetUp checks. On success it waits for the first paint,
    // so the panel is on the display before the pointer is sent there.
    HWND MakePanel(int32_t x) {
        tagXWindowCreate create;
        create.hParent = m_hForm;
        create.x = x;
        create.y = kPanelY;
        create.nWidth = kPanelW;
        create.nHeight = kPanelH;
        const HWND h = CreateWindow(create, m_log.Proc());
        if (h != nullptr)
            m_log.WaitFor(h, WM_PAINT);
        return h;
    }
    // Screen position of a point in panel A's client area.
    static int32_t AX(int32_t x) { return kLeft + 10 + x; }
    // For example, AX(20) is 930 and AY(10) is 730, the screen point that panel A sees as (20,
    // 10).
    static int32_t AY(int32_t y) { return kTop + kPanelY + y; }

    XMessageLog m_log;
    HWND m_hForm = nullptr;
    HWND m_hA = nullptr;
    HWND m_hB = nullptr;
};

TEST_F(PlatformWindowCrossing, PointerIntoOutOfAndAcrossChildWindows) {
    struct tagCase {
        const char* label;
        std::function<void()> act;
        // Expected messages per window; an empty list means that the window must stay silent
        // during the step.
        std::vector<tagSeen> form, a, b;
    };
    // Captures the target by value, because the move is made later, when the row is performed.
    const auto move = [](int32_t x, int32_t y) { return [x, y] { SendMouseMove(x, y); }; };
    // Each row starts where the last one left the pointer. Crossing the shared edge goes to form x
    // = 10 + 65 = 75, which is 5 in B. Leaving B for the outside is reported to B alone, since the
    // pointer was not in the form's own area.
    const std::vector<tagCase> kCases = {
        {"into the form", move(kLeft + 5, kTop + 5), {{WM_MOUSEMOVE, 5, 5}}, {}, {}},
        {"from the form into panel A", move(AX(20), AY(10)), {{WM_MOUSELEAVE, 0, 0}}, {{WM_MOUSEMOVE, 20, 10}}, {}},
        {"within A", move(AX(30), AY(12)), {}, {{WM_MOUSEMOVE, 30, 12}}, {}},
        {"across the shared edge into B", move(AX(kPanelW + 5), AY(12)), {}, {{WM_MOUSELEAVE, 0, 0}},
         {{WM_MOUSEMOVE, 5, 12}}},
        {"from B straight out of the form", move(kLeft - 40, kTop - 40), {}, {}, {{WM_MOUSELEAVE, 0, 0}}},
        {"from outside straight into A", move(AX(7), AY(8)), {}, {{WM_MOUSEMOVE, 7, 8}}, {}},
        {"from A back into the form", move(kLeft + 5, kTop + 100), {{WM_MOUSEMOVE, 5, 100}}, {{WM_MOUSELEAVE, 0, 0}},
         {}},
    };
    for (const tagCase& c : kCases) {
        SCOPED_TRACE(c.label);
        m_log.Clear();
        c.act();
        // The total over the three windows, since one step may give messages to two of them in
        // either order.
        const size_t nWant = c.form.size() + c.a.size() + c.b.size();
        // The result is not checked: after a timeout the comparisons below fail and print what did
        // arrive.
        m_log.PumpUntil([&] {
            return Crossings(m_log, m_hForm).size() + Crossings(m_log, m_hA).size() + Crossings(m_log, m_hB).size() >=
                   nWant;
        });
        m_log.PumpFor(50);
        EXPECT_EQ(Crossings(m_log, m_hForm), c.form) << Describe(Crossings(m_log, m_hForm));
        EXPECT_EQ(Crossings(m_log, m_hA), c.a) << Describe(Crossings(m_log, m_hA));
        EXPECT_EQ(Crossings(m_log, m_hB), c.b) << Describe(Crossings(m_log, m_hB));
    }
}

TEST_F(PlatformWindowCrossing, DragThatLeavesIsLeftAtTheRelease) {
    SendMouseMove(AX(20), AY(20));
    // The move has to be in before the loop clears the log, or it would show up in the first row.
    ASSERT_TRUE(m_log.WaitFor(m_hA, WM_MOUSEMOVE));
    struct tagCase {
        const char* label;
        std::function<void()> act;
        std::vector<tagSeen> a;
    };
    // A pressed button keeps the pointer with panel A, so positions are relative to A even far
    // outside: kLeft - 30 is -40 there. The leave is held back until the release, and coming back
    // before the release cancels it.
    const std::vector<tagCase> kCases = {
        {"press", [] { SendMouseButton(eXMouseButton::Left, true); }, {{WM_LBUTTONDOWN, 20, 20}}},
        {"drag out over B: A keeps the pointer", [] { SendMouseMove(AX(kPanelW + 10), AY(20)); },
         {{WM_MOUSEMOVE, kPanelW + 10, 20}}},
        {"drag out of the form", [] { SendMouseMove(kLeft - 30, AY(20)); }, {{WM_MOUSEMOVE, -40, 20}}},
        {"release outside: up, then the leave", [] { SendMouseButton(eXMouseButton::Left, false); },
         {{WM_LBUTTONUP, -40, 20}, {WM_MOUSELEAVE, 0, 0}}},
        {"back in", [] { SendMouseMove(AX(25), AY(25)); }, {{WM_MOUSEMOVE, 25, 25}}},
        {"press again", [] { SendMouseButton(eXMouseButton::Left, true); }, {{WM_LBUTTONDOWN, 25, 25}}},
        {"drag out and", [] { SendMouseMove(kLeft - 30, AY(25)); }, {{WM_MOUSEMOVE, -40, 25}}},
        {"back before the release", [] { SendMouseMove(AX(26), AY(25)); }, {{WM_MOUSEMOVE, 26, 25}}},
        {"release inside: no leave", [] { SendMouseButton(eXMouseButton::Left, false); }, {{WM_LBUTTONUP, 26, 25}}},
    };
    for (const tagCase& c : kCases) {
        SCOPED_TRACE(c.label);
        m_log.Clear();
        c.act();
        m_log.PumpUntil([&] { return Crossings(m_log, m_hA).size() >= c.a.size(); });
        m_log.PumpFor(50);
        EXPECT_EQ(Crossings(m_log, m_hA), c.a) << Describe(Crossings(m_log, m_hA));
        // While A holds the pointer, neither B nor the form may hear of it, although the pointer
        // passes over B.
        EXPECT_TRUE(Crossings(m_log, m_hB).empty()) << Describe(Crossings(m_log, m_hB));
        EXPECT_TRUE(Crossings(m_log, m_hForm).empty()) << Describe(Crossings(m_log, m_hForm));
    }
}

TEST_F(PlatformWindowCrossing, WindowMadeUnderTheStillPointerGetsAMove) {
    SendMouseMove(kLeft + 150, kTop + 100);
    ASSERT_TRUE(m_log.WaitFor(m_hForm, WM_MOUSEMOVE));
    // Clears out what the move caused, so the messages below come from the new window's appearance
    // alone.
    m_log.PumpFor(50);
    m_log.Clear();
    tagXWindowCreate create;
    create.hParent = m_hForm;
    // The new window covers x from 140 to 169 and y from 90 to 119, so the resting pointer at
    // (150, 100) is at (10, 10) inside it.
    create.x = 140;
    create.y = 90;
    create.nWidth = 30;
    create.nHeight = 30;
    // The pointer does not move after this. The new window's move and the form's leave have to
    // come from the change of window under it.
    const HWND hNew = CreateWindow(create, m_log.Proc());
    ASSERT_NE(hNew, nullptr);
    ASSERT_TRUE(m_log.PumpUntil([&] { return !Crossings(m_log, hNew).empty(); }));
    m_log.PumpFor(50);
    EXPECT_EQ(Crossings(m_log, hNew), (std::vector<tagSeen>{{WM_MOUSEMOVE, 10, 10}}));
    EXPECT_EQ(Crossings(m_log, m_hForm), (std::vector<tagSeen>{{WM_MOUSELEAVE, 0, 0}}));
}

TEST_F(PlatformWindowCrossing, ReparentedWindowKeepsItsRecordAndItsMessages) {
    // B moves into A at (5, 5); its procedure, size and visibility stay.
    ASSERT_TRUE(SetParent(m_hB, m_hA));
    EXPECT_EQ(GetParent(m_hB), m_hA);
    int32_t w = 0, h = 0;
    ASSERT_TRUE(GetClientSize(m_hB, w, h));
    EXPECT_EQ(w, kPanelW);
    EXPECT_TRUE(IsWindowVisible(m_hB));
    // B is now placed relative to A, so the point (10, 10) in A is (5, 5) in B.
    EXPECT_TRUE(MoveWindow(m_hB, 5, 5, 20, 20));
    SendMouseMove(AX(10), AY(10));
    ASSERT_TRUE(m_log.PumpUntil([&] { return !Crossings(m_log, m_hB).empty(); }));
    EXPECT_EQ(Crossings(m_log, m_hB).front(), (tagSeen{WM_MOUSEMOVE, 5, 5}));
    int32_t x = 0, y = 0;
    // The offsets of both parents add up: x is 900 + 10 + 5 = 915 and y is 700 + 20 + 5 = 725.
    ASSERT_TRUE(ClientToScreen(m_hB, x, y));
    EXPECT_EQ(x, AX(5));
    EXPECT_EQ(y, AY(5));

    // Refused: under itself, under its own child, an unknown window.
    EXPECT_FALSE(SetParent(m_hA, m_hA));
    // B is inside A at this point, so putting A into B would close a loop.
    EXPECT_FALSE(SetParent(m_hA, m_hB));
    EXPECT_FALSE(SetParent(m_hB, WindowFromNativeId(0x7FFFFFF)));
    EXPECT_FALSE(SetParent(nullptr, m_hA));

    // To the parking window and back; to the top level.
    const HWND hPark = GetParkingWindow();
    ASSERT_NE(hPark, nullptr);
    // A second call hands out the same window and does not make another.
    EXPECT_EQ(GetParkingWindow(), hPark);
    EXPECT_FALSE(IsWindowVisible(hPark));
    ASSERT_TRUE(SetParent(m_hB, hPark));
    EXPECT_FALSE(IsWindowVisible(m_hB)) << "a parked window is not shown";
    ASSERT_TRUE(SetParent(m_hB, m_hForm));
    // Visible again without a ShowWindow call: being parked hid B through its parent and left B's
    // own setting alone.
    EXPECT_TRUE(IsWindowVisible(m_hB));
    ASSERT_TRUE(SetParent(m_hB, nullptr));
    EXPECT_EQ(GetParent(m_hB), nullptr);

    // Destroying the form no longer takes B along; destroying A's old children works.
    ASSERT_TRUE(DestroyWindow(m_hForm));
    // Keeps TearDown from destroying the form again.
    m_hForm = nullptr;
    EXPECT_FALSE(IsWindow(m_hA));
    EXPECT_TRUE(IsWindow(m_hB));
    // B is a top-level window now and no longer goes with the form, so the test has to destroy it
    // itself.
    EXPECT_TRUE(DestroyWindow(m_hB));
}

TEST_F(PlatformWindowCrossing, ReparentedWindowKeepsTheFocus) {
    ASSERT_TRUE(SetFocus(m_hB));
    ASSERT_TRUE(m_log.WaitFor(m_hB, WM_SETFOCUS));
    ASSERT_TRUE(SetParent(m_hB, m_hA));
    // A loss of focus caused by the new parent would show up during this time, before GetFocus is
    // asked.
    m_log.PumpFor(100);
    EXPECT_EQ(GetFocus(), m_hB);
    m_log.Clear();
    // A second proof beside GetFocus: real keys must still arrive at B and at neither its old nor
    // its new parent.
    SendKey('R', true);
    SendKey('R', false);
    ASSERT_TRUE(m_log.WaitFor(m_hB, WM_KEYUP));
    EXPECT_EQ(m_log.Count(m_hA, WM_KEYDOWN), 0u);
    EXPECT_EQ(m_log.Count(m_hForm, WM_KEYDOWN), 0u);
}

TEST_F(PlatformWindowCrossing, FocusMovesBetweenPanelsOnlyBySetFocus) {
    ASSERT_TRUE(SetFocus(m_hA));
    ASSERT_TRUE(m_log.WaitFor(m_hA, WM_SETFOCUS));
    // The earlier focus change on A is cleared away, so the records below belong to the step from
    // A to B.
    m_log.Clear();
    ASSERT_TRUE(SetFocus(m_hB));
    ASSERT_TRUE(m_log.WaitFor(m_hB, WM_SETFOCUS));
    m_log.PumpFor(30);
    const MSG* pKill = m_log.Find(m_hA, WM_KILLFOCUS);
    ASSERT_NE(pKill, nullptr);
    EXPECT_EQ(WindowFromWParam(pKill->wParam), m_hB);
    EXPECT_EQ(WindowFromWParam(m_log.Find(m_hB, WM_SETFOCUS)->wParam), m_hA);
    EXPECT_EQ(GetFocus(), m_hB);

    // A click on A leaves the focus where it is, and keys still go to B.
    m_log.Clear();
    SendMouseMove(AX(10), AY(10));
    SendMouseButton(eXMouseButton::Left, true);
    SendMouseButton(eXMouseButton::Left, false);
    // The click has to be handled before the keys are sent; had it moved the focus, the keys would
    // go to A.
    ASSERT_TRUE(m_log.WaitFor(m_hA, WM_LBUTTONUP));
    SendKey('F', true);
    SendKey('F', false);
    ASSERT_TRUE(m_log.WaitFor(m_hB, WM_KEYUP));
    EXPECT_EQ(m_log.Count(m_hA, WM_SETFOCUS), 0u);
    EXPECT_EQ(m_log.Count(m_hB, WM_KILLFOCUS), 0u);
    EXPECT_EQ(m_log.Count(m_hA, WM_KEYDOWN), 0u);
    EXPECT_EQ(GetFocus(), m_hB);
}

// --- Modifier keys ------------------------------------------------------------

TEST_F(PlatformWindowInput, ModifierKeysFollowTheInputMessageJustTaken) {
    // What GetModifierKeys says while each message is dispatched.
    std::vector<std::pair<MSG, uint32_t>> seen;
    // Takes the place of the log's procedure, so the log gets no records from this window during
    // the test and serves just to pump.
    ASSERT_TRUE(SetWindowProc(m_hWnd, [&seen](MSG& m) -> LRESULT {
        // Asked during the dispatch, so the answer belongs to this very message and not to a later
        // one in the queue.
        seen.emplace_back(m, GetModifierKeys());
        return 0;
    }));
    // The window outlives `seen`: its procedure goes back to the log's at the end.
    struct tagRestore {
        HWND h;
        XMessageLog& log;
        // Locals are destroyed in reverse order, so this runs before `seen` goes away, also when
        // an ASSERT leaves the test early.
        ~tagRestore() { SetWindowProc(h, log.Proc()); }
    } restore{m_hWnd, m_log};
    constexpr uint32_t S = MODIFIER_SHIFT, C = MODIFIER_CONTROL, A = MODIFIER_ALT;
    struct tagCase {
        const char* label;
        std::vector<std::pair<uint32_t, bool>> keys;  // virtual key, down
        // The state already includes the message itself: the press of shift shows S, and its
        // release no longer does.
        std::vector<std::pair<uint32_t, uint32_t>> expected;  // key message's wParam, modifiers after it
    };
    // In the row with both shift keys, left and right are each reported as VK_SHIFT, and S stays
    // set after the first release because the other key is still down.
    const std::vector<tagCase> kCases = {
        {"shift", {{VK_SHIFT, true}, {VK_SHIFT, false}}, {{VK_SHIFT, S}, {VK_SHIFT, 0}}},
        {"control", {{VK_CONTROL, true}, {VK_CONTROL, false}}, {{VK_CONTROL, C}, {VK_CONTROL, 0}}},
        {"alt", {{VK_MENU, true}, {VK_MENU, false}}, {{VK_MENU, A}, {VK_MENU, 0}}},
        {"shift and a letter", {{VK_SHIFT, true}, {'G', true}, {'G', false}, {VK_SHIFT, false}},
         {{VK_SHIFT, S}, {'G', S}, {'G', S}, {VK_SHIFT, 0}}},
        {"control, alt, shift, released in another order",
         {{VK_CONTROL, true}, {VK_MENU, true}, {VK_SHIFT, true}, {VK_CONTROL, false}, {VK_SHIFT, false},
          {VK_MENU, false}},
         {{VK_CONTROL, C}, {VK_MENU, C | A}, {VK_SHIFT, C | A | S}, {VK_CONTROL, A | S}, {VK_SHIFT, A}, {VK_MENU, 0}}},
        {"both shift keys: one released, the other still holds",
         {{VK_LSHIFT, true}, {VK_RSHIFT, true}, {VK_LSHIFT, false}, {VK_RSHIFT, false}},
         {{VK_SHIFT, S}, {VK_SHIFT, S}, {VK_SHIFT, S}, {VK_SHIFT, 0}}},
    };
    // Character messages are recorded too, for 'G' for example, and would upset the count if they
    // were not left out.
    const auto isKey = [](UINT m) { return m == WM_KEYDOWN || m == WM_KEYUP || m == WM_SYSKEYDOWN || m == WM_SYSKEYUP; };
    for (const tagCase& c : kCases) {
        SCOPED_TRACE(c.label);
        seen.clear();
        for (const auto& [vk, bDown] : c.keys)
            ASSERT_TRUE(SendKey(vk, bDown));
        // Counts afresh on each turn of the pump, since the procedure keeps adding to `seen`.
        const auto keyCount = [&] {
            return static_cast<size_t>(std::count_if(seen.begin(), seen.end(),
                                                     [&](const auto& p) { return isKey(p.first.message); }));
        };
        m_log.PumpUntil([&] { return keyCount() >= c.expected.size(); });
        m_log.PumpFor(30);
        std::vector<std::pair<uint32_t, uint32_t>> got;
        for (const auto& [m, mods] : seen)
            if (isKey(m.message))
                got.emplace_back(static_cast<uint32_t>(m.wParam), mods);
        EXPECT_EQ(got, c.expected);
    }

    // Mouse messages carry the modifiers held; posted messages change nothing.
    seen.clear();
    SendKey(VK_CONTROL, true);
    SendMouseMove(kLeft + 30, kTop + 30);
    // The move must be dispatched while control is still down, and before the posted message, so
    // that both are seen with the same state.
    m_log.PumpUntil([&] {
        return std::any_of(seen.begin(), seen.end(), [](const auto& p) { return p.first.message == WM_MOUSEMOVE; });
    });
    ASSERT_TRUE(PostMessage(m_hWnd, WM_APP, 0, 0));
    m_log.PumpUntil([&] {
        return std::any_of(seen.begin(), seen.end(), [](const auto& p) { return p.first.message == WM_APP; });
    });
    SendKey(VK_CONTROL, false);
    // Waits for the release of control to be taken, so the test does not end with the key still
    // counted as held.
    m_log.PumpUntil([&] { return GetModifierKeys() == 0; });
    for (const auto& [m, mods] : seen) {
        // The messages of the control key itself are skipped, because the state changes with them.
        if (m.message == WM_MOUSEMOVE || m.message == WM_APP) {
            SCOPED_TRACE(m.message);
            EXPECT_EQ(mods, C);
        }
    }
    EXPECT_EQ(GetModifierKeys(), 0u);
}

// --- Message filters ------------------------------------------------------------

class PlatformWindowFilters : public ::testing::Test {
protected:
    void SetUp() override {
        QOV_REQUIRE_DISPLAY();
        m_hWnd = CreateShownWindow(m_log, kLeft, kTop, 50, 50);
        ASSERT_NE(m_hWnd, nullptr);
        ASSERT_TRUE(SetWindowProc(m_hWnd, [this](MSG& m) -> LRESULT {
            // Paints and other messages of the window system stay out of the list, so the tests
            // can compare it exactly.
            if (m.message >= WM_APP)
                m_dispatched.emplace_back(m.message, IsFilteredDispatch());
            return m_log.Proc()(m);
        }));
    }
    void TearDown() override {
        // The filters refer to locals of the test body, which are gone by now, so they are removed
        // before anything else. An id the test has already removed just gives false.
        for (uint64_t id : m_ids)
            RemoveMessageFilter(id);
        if (m_hWnd != nullptr)
            DestroyWindow(m_hWnd);
    }
    // Remembers the id so TearDown can remove the filter. Tests may call this from inside a
    // running filter as well.
    uint64_t Add(XMessageFilter f) {
        const uint64_t id = AddMessageFilter(std::move(f));
        m_ids.push_back(id);
        return id;
    }
    // Posts the messages and pumps until the window has seen the last one or
    // nothing more comes.
    void PostAndPump(std::initializer_list<UINT> messages) {
        // The messages are all queued before pumping starts, so the filters see them in the order
        // given.
        for (UINT n : messages)
            ASSERT_TRUE(PostMessage(m_hWnd, n, 0, 0));
        // Pumps for a fixed time and not until a message is logged, because a filter may consume
        // it.
        m_log.PumpFor(60);
    }

    XMessageLog m_log;
    HWND m_hWnd = nullptr;
    std::vector<uint64_t> m_ids;
    std::vector<std::pair<UINT, bool>> m_dispatched;  // message, IsFilteredDispatch inside it
};

TEST_F(PlatformWindowFilters, FiltersRunInOrderAndConsumeOrPass) {
    std::vector<std::string> order;
    // A filter that returns true consumes the message, so neither later filters nor the window see
    // it; false passes it on.
    Add([&](MSG& m) {
        if (m.message < WM_APP)
            return false;  // paints
        order.push_back("first " + std::to_string(m.message - WM_APP));
        return m.message == WM_APP + 1;  // consumes 1
    });
    Add([&](MSG& m) {
        if (m.message < WM_APP)
            return false;
        order.push_back("second " + std::to_string(m.message - WM_APP));
        // The filter gets a reference, so the window is given the changed number.
        if (m.message == WM_APP + 2)
            m.message = WM_APP + 3;  // passes a changed message on
        return false;
    });
    // Message 0 passes both filters, 1 stops at the first, and 2 passes both and reaches the
    // window as 3. That gives five entries in `order` and two dispatches.
    PostAndPump({WM_APP, WM_APP + 1, WM_APP + 2});
    EXPECT_EQ(order, (std::vector<std::string>{"first 0", "second 0", "first 1", "first 2", "second 2"}));
    EXPECT_EQ(m_dispatched, (std::vector<std::pair<UINT, bool>>{{WM_APP, true}, {WM_APP + 3, true}}));

    // Never for sent messages, which see no filtered dispatch either.
    order.clear();
    m_dispatched.clear();
    // This is the number the first filter consumes, so its arrival at the window shows that sent
    // messages go past the filters.
    SendMessage(m_hWnd, WM_APP + 1, 0, 0);
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(m_dispatched, (std::vector<std::pair<UINT, bool>>{{WM_APP + 1, false}}));
    EXPECT_FALSE(IsFilteredDispatch());

    // Nor for another thread's pump: filters belong to the thread that added them.
    order.clear();
    ASSERT_TRUE(PostMessage(m_hWnd, WM_APP + 1, 0, 0));
    // The first filter would note the queued message if this pump ran it. The thread is joined
    // before `order` is read, so the two do not touch it at once.
    std::thread([] { PumpMessages(200); }).join();
    EXPECT_TRUE(order.empty());
}

TEST_F(PlatformWindowFilters, FiltersAddedOrRemovedInsideAFilterTakeEffectSafely) {
    std::vector<std::string> order;
    // The ids are captured by reference, because a filter's id is not known until Add has
    // returned. They are set before the first message is pumped.
    uint64_t nSecond = 0;
    uint64_t nLate = 0;
    uint64_t nSelf = 0;
    // Paints pass the filters too: only the posted messages count here.
    Add([&](MSG& m) {
        if (m.message < WM_APP)
            return false;
        order.push_back("first");
        if (m.message == WM_APP) {
            RemoveMessageFilter(nSecond);  // skipped for this message already
            // A filter added during a message does not run for that message; it joins at the end
            // and starts with the next one.
            nLate = Add([&](MSG& mm) {
                if (mm.message >= WM_APP)
                    order.push_back("late");
                return false;
            });
        }
        return false;
    });
    nSecond = Add([&](MSG& m) {
        if (m.message >= WM_APP)
            order.push_back("second");
        return false;
    });
    // Captures its own id, which is filled in by the time the filter first runs.
    nSelf = Add([&](MSG& m) {
        if (m.message < WM_APP)
            return false;
        order.push_back("self");
        EXPECT_TRUE(RemoveMessageFilter(nSelf));  // removing itself does not wait for itself
        // Shows that the filter can carry on, and still use what it captured, after it has removed
        // itself.
        order.push_back("self goes on");
        return false;
    });
    // "second" is removed before its turn and "late" was added too recently, so the first filter
    // and the one that removes itself are what is left.
    PostAndPump({WM_APP});
    EXPECT_EQ(order, (std::vector<std::string>{"first", "self", "self goes on"}));
    order.clear();
    PostAndPump({WM_APP + 1});
    // "second" and "self" are gone, and "late" takes part for the first time.
    EXPECT_EQ(order, (std::vector<std::string>{"first", "late"}));
    // A filter can be removed once; after that its id is refused.
    EXPECT_FALSE(RemoveMessageFilter(nSecond));
    // An empty filter is not added, and 0 is the answer for that.
    EXPECT_EQ(AddMessageFilter(nullptr), 0u);
    // No filter here consumed a message, so both posted ones reached the window.
    EXPECT_EQ(m_dispatched.size(), 2u);
}

TEST_F(PlatformWindowFilters, InputPassesTheFiltersAndPaintsToo) {
    std::vector<UINT> filtered;
    // Notes the message before deciding, so the key press appears in the list although the window
    // does not get it.
    Add([&](MSG& m) {
        filtered.push_back(m.message);
        return m.message == WM_KEYDOWN;
    });
    // Asks for erasing as well, so the check that WM_ERASEBKGND passes no filter has something to
    // look for.
    ASSERT_TRUE(InvalidateWindow(m_hWnd, true));
    ASSERT_TRUE(SetFocus(m_hWnd));
    ASSERT_TRUE(m_log.WaitFor(m_hWnd, WM_SETFOCUS));
    ASSERT_TRUE(PostKeyEvent(m_hWnd, 'J', true, 0));
    ASSERT_TRUE(PostKeyEvent(m_hWnd, 'J', false, 0));
    ASSERT_TRUE(m_log.WaitFor(m_hWnd, WM_KEYUP));
    m_log.PumpFor(30);
    EXPECT_EQ(m_log.Count(m_hWnd, WM_KEYDOWN), 0u) << "consumed";
    // The character arrives all the same, so it does not depend on the window having seen the key
    // press.
    EXPECT_EQ(m_log.Count(m_hWnd, WM_CHAR), 1u);
    const auto has = [&](UINT n) { return std::find(filtered.begin(), filtered.end(), n) != filtered.end(); };
    EXPECT_TRUE(has(WM_KEYDOWN));
    EXPECT_TRUE(has(WM_KEYUP));
    EXPECT_TRUE(has(WM_PAINT));
    EXPECT_FALSE(has(WM_ERASEBKGND)) << "erasing is what BeginPaint sends";
    EXPECT_FALSE(has(WM_SETFOCUS)) << "a notice of the display is sent, not posted";
}

TEST_F(PlatformWindowFilters, RemovalFromAnotherThreadWaitsForTheRunningFilter) {
    std::atomic<bool> bInside{false};
    std::atomic<bool> bRelease{false};
    std::atomic<int> nRuns{0};
    // Holds up the pumping thread until bRelease is set. The two helper threads are therefore
    // started before the pump, since this thread can do nothing else in the meantime.
    const uint64_t id = Add([&](MSG&) {
        ++nRuns;
        bInside = true;
        while (!bRelease)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Cleared before returning, so the remover can tell whether the filter had finished when
        // its call came back.
        bInside = false;
        return false;
    });
    std::atomic<bool> bRemoved{false};
    std::thread remover([&] {
        // Removal may start only once the filter is running, or there would be nothing to wait
        // for.
        while (!bInside)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(RemoveMessageFilter(id));
        EXPECT_FALSE(bInside.load()) << "removal returned while the filter ran";
        bRemoved = true;
    });
    std::thread releaser([&] {
        while (!bInside)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Gives a removal that does not wait enough time to return and set bRemoved, which the
        // next line would catch.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(bRemoved.load());
        bRelease = true;
    });
    // Two messages are queued but the filter runs once: the removal is asked for while it handles
    // the first, so the second goes past it.
    PostAndPump({WM_APP, WM_APP + 1});
    remover.join();
    releaser.join();
    // Posted after the removal has returned, to show that the filter stays out of later messages
    // too.
    PostAndPump({WM_APP + 2});
    EXPECT_EQ(nRuns.load(), 1);
    // The filter returned false and so consumed nothing: the two messages before the joins and the
    // one after them reached the window.
    EXPECT_EQ(m_dispatched.size(), 3u);
}

}  // namespace
}  // namespace Veltrane::QOV::Platform
