/*
 * Checks how a view turns window messages into handler calls. A recording view stores each call it
 * receives, so a test can feed it a message and compare the stored name and arguments with the
 * expected ones. The first group of tests hands made-up messages straight to PreTranslateMessage
 * and needs no window. The fixture group opens a real window, posts input to it and waits until
 * the window procedure has passed the resulting messages to the same kind of view. The recorded
 * list is the shared state throughout, so display tests clear it before a step whose handler name
 * may already be in it.
 */
#include "Source/QOVgr/XViewBase.h"

#include "platform/PlatformInput.h"
#include "tests/Source/QOVgr/GrTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace Veltrane::QOV::GR {
namespace {

/// One handler call: its name and its arguments widened to 64 bits.
struct tagCall {
    std::string strName;
    // The zero defaults stand for arguments a handler doesn't have, so a table entry such as
    // {"OnPaint"} equals what Note("OnPaint") stores.
    int64_t a = 0, b = 0, c = 0, d = 0;
    // Compares the name and all four arguments, so swapped x and y, or a wrongly extended sign,
    // make a test fail.
    bool operator==(const tagCall&) const = default;
};

// GoogleTest finds this operator by argument lookup and prints both calls in readable form when
// EXPECT_EQ fails.
std::ostream& operator<<(std::ostream& os, const tagCall& c) {
    return os << c.strName << "(" << c.a << ", " << c.b << ", " << c.c << ", " << c.d << ")";
}

/// Records every handler call.
class XRecordingView : public XViewBase {
public:
    using XViewBase::XViewBase;
    ~XRecordingView() = default;

    // The comma operator records the call first and then yields the handler's result.
    int OnCreate() override { return Note("OnCreate"), 0; }
    void OnSize(UINT t, int cx, int cy) override { Note("OnSize", t, cx, cy); }
    // Answers false although the message table expects true for WM_ERASEBKGND, which shows that
    // the dispatcher's result doesn't come from this handler.
    bool OnEraseBkgnd(WPARAM w) override { return Note("OnEraseBkgnd", static_cast<int64_t>(w)), false; }
    void OnPaint() override { Note("OnPaint"); }
    void OnKeyDown(UINT m, WPARAM w, LPARAM l) override { Note("OnKeyDown", m, static_cast<int64_t>(w), l); }
    void OnKeyUp(UINT m, WPARAM w, LPARAM l) override { Note("OnKeyUp", m, static_cast<int64_t>(w), l); }
    void OnLButtonDblClk(UINT f, int x, int y) override { Note("OnLButtonDblClk", f, x, y); }
    void OnLButtonDown(UINT f, int x, int y) override { Note("OnLButtonDown", f, x, y); }
    void OnLButtonUp(UINT f, int x, int y) override { Note("OnLButtonUp", f, x, y); }
    void OnMButtonDown(UINT f, int x, int y) override { Note("OnMButtonDown", f, x, y); }
    void OnMButtonUp(UINT f, int x, int y) override { Note("OnMButtonUp", f, x, y); }
    void OnMouseMove(UINT f, int x, int y) override { Note("OnMouseMove", f, x, y); }
    bool OnMouseWheel(UINT f, short delta, int x, int y) override {
        return Note("OnMouseWheel", f, delta, x, y), false;  // the dispatcher answers true regardless
    }
    void OnRButtonDblClk(UINT f, int x, int y) override { Note("OnRButtonDblClk", f, x, y); }
    void OnRButtonDown(UINT f, int x, int y) override { Note("OnRButtonDown", f, x, y); }
    void OnRButtonUp(UINT f, int x, int y) override { Note("OnRButtonUp", f, x, y); }
    void OnKillFocus(WPARAM w) override { Note("OnKillFocus", static_cast<int64_t>(w)); }
    void OnSetFocus(WPARAM w) override { Note("OnSetFocus", static_cast<int64_t>(w)); }
    // Returns a non-zero value on purpose: passed on as a bool it would read true, while the table
    // expects false for WM_MOUSEACTIVATE.
    int OnMouseActivate(WPARAM w, LPARAM l) override { return Note("OnMouseActivate", static_cast<int64_t>(w), l), 7; }
    void OnDestroy() override { Note("OnDestroy"); }
    void OnNcDestroy() override { Note("OnNcDestroy"); }

    // Calls in order of arrival. Recording another call can move the elements, so a pointer into
    // the vector is good just until the next call or clear().
    std::vector<tagCall> m_calls;

private:
    void Note(const char* psz, int64_t a = 0, int64_t b = 0, int64_t c = 0, int64_t d = 0) {
        m_calls.push_back({psz, a, b, c, d});
    }
};

/// A view base with nothing overridden.
class XPlainView : public XViewBase {
public:
    using XViewBase::XViewBase;
    ~XPlainView() = default;
};

// Makes deletion visible: each destructor run adds one to a counter that belongs to the test. The
// counter is held by reference and must outlive the attachment.
class XCountedAttachment : public XViewAttachment {
public:
    explicit XCountedAttachment(int& nDeleted) : m_nDeleted(nDeleted) {}
    ~XCountedAttachment() override { ++m_nDeleted; }

private:
    int& m_nDeleted;
};

// Made-up handles for the tests that open no window. They need only be non-null and different from
// each other.
const HWND kWindow = reinterpret_cast<HWND>(0x5001);
const HWND kOther = reinterpret_cast<HWND>(0x5002);

MSG Msg(HWND h, UINT m, WPARAM w, LPARAM l) {
    MSG msg;
    msg.hwnd = h;
    msg.message = m;
    msg.wParam = w;
    msg.lParam = l;
    return msg;
}

TEST(XViewBase, InjectedMessagesCallTheirHandlers) {
    struct Case {
        const char* label;
        UINT message;
        WPARAM w;
        LPARAM l;
        // What PreTranslateMessage must return. This is separate from whether a handler ran:
        // WM_PAINT reaches OnPaint and still gives false.
        bool bResult;
        tagCall expected;  ///< empty name: no call
    };
    // Expected arguments follow from the packed words. For WM_SIZE, 0x00C80190 has low word 0x0190
    // = 400 and high word 0x00C8 = 200, both unsigned. Mouse positions are signed 16-bit words:
    // 0x0007FFF6 gives x = -10 and y = 7. For the wheel, the high word of wParam is the signed
    // delta, 0xFF88 = -120, and the handler's first argument is the whole wParam, delta included.
    const Case cases[] = {
        {"create", WM_CREATE, 0, 0, false, {"OnCreate"}},
        {"destroy", WM_DESTROY, 0, 0, false, {"OnDestroy"}},
        {"size 400 x 200", WM_SIZE, 2, 0x00C80190, false, {"OnSize", 2, 400, 200}},
        {"size words are unsigned", WM_SIZE, 0, 0xFFFF8000, false, {"OnSize", 0, 0x8000, 0xFFFF}},
        {"set focus", WM_SETFOCUS, 0x77, 0, false, {"OnSetFocus", 0x77}},
        {"kill focus", WM_KILLFOCUS, 0x78, 0, true, {"OnKillFocus", 0x78}},
        {"paint", WM_PAINT, 0, 0, false, {"OnPaint"}},
        {"erase background", WM_ERASEBKGND, 0x99, 0, true, {"OnEraseBkgnd", 0x99}},
        {"mouse activate", WM_MOUSEACTIVATE, 3, 0x00010002, false, {"OnMouseActivate", 3, 0x00010002}},
        {"non-client destroy", WM_NCDESTROY, 0, 0, false, {"OnNcDestroy"}},
        {"key down", WM_KEYDOWN, 'A', 0x001E0001, false, {"OnKeyDown", WM_KEYDOWN, 'A', 0x001E0001}},
        {"key up", WM_KEYUP, VK_RETURN, static_cast<LPARAM>(0xC01C0001), false,
         {"OnKeyUp", WM_KEYUP, VK_RETURN, static_cast<LPARAM>(0xC01C0001)}},
        {"mouse move, y = -1", WM_MOUSEMOVE, MK_LBUTTON, static_cast<LPARAM>(0xFFFF0005), true,
         {"OnMouseMove", MK_LBUTTON, 5, -1}},
        {"left down", WM_LBUTTONDOWN, MK_LBUTTON | MK_SHIFT, 0x00070003, true,
         {"OnLButtonDown", MK_LBUTTON | MK_SHIFT, 3, 7}},
        {"left up, negative x", WM_LBUTTONUP, 0, 0x0007FFF6, true, {"OnLButtonUp", 0, -10, 7}},
        {"left double click", WM_LBUTTONDBLCLK, MK_LBUTTON, 0x00020001, true, {"OnLButtonDblClk", MK_LBUTTON, 1, 2}},
        {"right down", WM_RBUTTONDOWN, MK_RBUTTON, 0x00040003, true, {"OnRButtonDown", MK_RBUTTON, 3, 4}},
        {"right up", WM_RBUTTONUP, 0, 0x00040003, true, {"OnRButtonUp", 0, 3, 4}},
        {"right double click", WM_RBUTTONDBLCLK, MK_RBUTTON, 0x00040003, true,
         {"OnRButtonDblClk", MK_RBUTTON, 3, 4}},
        {"middle down", WM_MBUTTONDOWN, MK_MBUTTON, 0x00040003, true, {"OnMButtonDown", MK_MBUTTON, 3, 4}},
        {"middle up", WM_MBUTTONUP, 0, 0x00040003, true, {"OnMButtonUp", 0, 3, 4}},
        {"wheel back, delta -120", WM_MOUSEWHEEL, 0xFF880000, 0x00640032, true,
         {"OnMouseWheel", 0xFF880000, -120, 50, 100}},
        {"wheel forward with shift", WM_MOUSEWHEEL, 0x00780004, 0x00640032, true,
         {"OnMouseWheel", 0x00780004, 120, 50, 100}},
        {"middle double click", WM_MBUTTONDBLCLK, MK_MBUTTON, 0x00040003, false, {}},
        {"move window", WM_MOVE, 0, 0x00040003, false, {}},
        {"character", WM_CHAR, 'a', 1, false, {}},
        {"horizontal wheel", WM_MOUSEHWHEEL, 0x00780000, 0, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh view per row keeps calls of earlier rows out of the count.
        XRecordingView view(kWindow);
        MSG m = Msg(kWindow, c.message, c.w, c.l);
        EXPECT_EQ(view.PreTranslateMessage(&m), c.bResult);
        if (c.expected.strName.empty()) {
            EXPECT_TRUE(view.m_calls.empty());
        } else {
            // Fatal on purpose, because the next line indexes the first element.
            ASSERT_EQ(view.m_calls.size(), 1u);
            EXPECT_EQ(view.m_calls[0], c.expected);
        }

        // The same message for another window is refused untouched.
        XRecordingView other(kWindow);
        MSG mOther = Msg(kOther, c.message, c.w, c.l);
        EXPECT_FALSE(other.PreTranslateMessage(&mOther));
        EXPECT_TRUE(other.m_calls.empty());
    }
}

TEST(XViewBase, ViewWithoutAWindowRefusesEverything) {
    XRecordingView view;
    EXPECT_EQ(view.GetWindowHandle(), nullptr);
    // The message's null window equals the view's null handle, so comparing the two isn't enough:
    // a view without a window has to refuse even this one.
    MSG m = Msg(nullptr, WM_LBUTTONDOWN, 0, 0);
    EXPECT_FALSE(view.PreTranslateMessage(&m));
    EXPECT_FALSE(view.PreTranslateMessage(nullptr));
    EXPECT_TRUE(view.m_calls.empty());
    // The same view starts to dispatch once it has a handle, and the single recorded call below
    // confirms that the refused messages left nothing behind.
    view.SetWindowHandle(kWindow);
    m.hwnd = kWindow;
    EXPECT_TRUE(view.PreTranslateMessage(&m));
    EXPECT_EQ(view.m_calls.size(), 1u);
}

TEST(XViewBase, DefaultsOptionsAndAttachment) {
    // Declared outside the block so that it outlives the view and can be read after the view's
    // destructor has run.
    int nDeleted = 0;
    {
        XPlainView view(kWindow);
        // The default 7 is 1 + 2 + 4, so all three options are on. SetOptions replaces the value
        // instead of adding to it: after 2, options 1 and 4 are off.
        EXPECT_EQ(view.GetOptions(), 7);
        EXPECT_TRUE(view.IsOption1());
        EXPECT_TRUE(view.IsOption2());
        EXPECT_TRUE(view.IsOption4());
        view.SetOptions(2);
        EXPECT_FALSE(view.IsOption1());
        EXPECT_TRUE(view.IsOption2());
        EXPECT_FALSE(view.IsOption4());

        // Calls the base handlers directly to pin down their answers, which a derived view
        // inherits when it doesn't override them.
        EXPECT_EQ(view.OnCreate(), 0);
        EXPECT_FALSE(view.OnEraseBkgnd(0));
        EXPECT_FALSE(view.OnReservedMessage(0, 0, 0));
        EXPECT_TRUE(view.OnMouseWheel(0, 120, 0, 0));
        EXPECT_EQ(view.OnMouseActivate(0, 0), 0);
        MSG m = Msg(kWindow, WM_MOUSEWHEEL, 0x00780000, 0);
        EXPECT_TRUE(view.PreTranslateMessage(&m));

        EXPECT_EQ(view.GetAttachment(), nullptr);
        view.SetAttachment(std::make_unique<XCountedAttachment>(nDeleted));
        // The second attachment pushes out the first, which brings the counter to 1.
        view.SetAttachment(std::make_unique<XCountedAttachment>(nDeleted));
        EXPECT_EQ(nDeleted, 1) << "a replaced attachment is deleted";
        XViewAttachment* pCurrent = view.GetAttachment();
        ASSERT_NE(pCurrent, nullptr);
        view.SetAttachment(pCurrent);
        // The view already owns pCurrent, so for a moment this argument is a second owner. The
        // setter has to recognise the same pointer and give up one ownership without deleting, or
        // the object would be destroyed while still in use.
        view.SetAttachment(std::unique_ptr<XViewAttachment>(pCurrent));
        EXPECT_EQ(nDeleted, 1) << "setting the current attachment again keeps it";
        EXPECT_EQ(view.GetAttachment(), pCurrent);
        view.SetAttachment(new XCountedAttachment(nDeleted));
        EXPECT_EQ(nDeleted, 2) << "a raw attachment is owned the same way";
    }
    EXPECT_EQ(nDeleted, 3) << "the view deletes its attachment";
}

// The event pump turns real window-system events into the records the view
// dispatches.
class XViewBaseOnDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        QOV_REQUIRE_DISPLAY();
        Platform::tagXWindowCreate create;
        create.x = 40;
        create.y = 40;
        create.nWidth = 120;
        create.nHeight = 90;
        create.pszTitle = "qov view test";
        // Messages that arrive before SetWindowHandle below are refused by the view, which has no
        // window yet, so they leave no record. The procedure answers 0 whatever the view returned.
        m_hWnd = Platform::CreateWindow(create, [this](MSG& m) -> LRESULT {
            m_view.PreTranslateMessage(&m);
            return 0;
        });
        ASSERT_NE(m_hWnd, nullptr);
        m_view.SetWindowHandle(m_hWnd);
        // Waits for the first paint and then drops what was recorded so far, so that a test
        // doesn't mistake start-up calls for its own.
        ASSERT_TRUE(WaitFor("OnPaint"));
        m_view.m_calls.clear();
    }
    void TearDown() override {
        // GoogleTest runs TearDown even when SetUp stopped early, hence the null check; IsWindow
        // covers a test that has destroyed the window itself.
        if (m_hWnd != nullptr && Platform::IsWindow(m_hWnd))
            Platform::DestroyWindow(m_hWnd);
    }

    // Returns the first match in arrival order, or null. The pointer refers into m_calls and
    // shares its short lifetime.
    const tagCall* Find(const std::string& strName) const {
        for (const tagCall& c : m_view.m_calls)
            if (c.strName == strName)
                return &c;
        return nullptr;
    }
    bool WaitFor(const std::string& strName) {
        // A call that is already recorded satisfies the wait at once, so clear m_calls first when
        // an older call of the same name may be there.
        return Testing::WaitUntil([&] { return Find(strName) != nullptr; });
    }
    /// The first call of that name; fails the test when none arrives.
    tagCall Expect(const std::string& strName) {
        // Non-fatal because ASSERT_TRUE can't be used in a function that returns a value. After a
        // timeout the empty call returned below also fails the caller's comparison.
        EXPECT_TRUE(WaitFor(strName)) << strName << " never came";
        const tagCall* p = Find(strName);
        return p != nullptr ? *p : tagCall{};
    }

    XRecordingView m_view;
    HWND m_hWnd = nullptr;
};

TEST_F(XViewBaseOnDisplay, ButtonsMotionAndWheelBecomeHandlerCalls) {
    using Platform::eXMouseButton;
    struct Case {
        const char* label;
        eXMouseButton button;
        bool bDown;
        int32_t x, y;
        // Buttons and keys held before the event. The expected flags describe the state after it:
        // a left press with MK_SHIFT held gives MK_LBUTTON | MK_SHIFT, and a left release with
        // MK_LBUTTON held gives 0.
        uint32_t nHeld;
        tagCall expected;
    };
    // Each button is pressed once and then released, so no press here can count as the second half
    // of a double click.
    const Case cases[] = {
        {"left down with shift", eXMouseButton::Left, true, 5, 7, MK_SHIFT,
         {"OnLButtonDown", MK_LBUTTON | MK_SHIFT, 5, 7}},
        {"left up", eXMouseButton::Left, false, 6, 8, MK_LBUTTON, {"OnLButtonUp", 0, 6, 8}},
        {"right down", eXMouseButton::Right, true, 30, 40, 0, {"OnRButtonDown", MK_RBUTTON, 30, 40}},
        {"right up", eXMouseButton::Right, false, 30, 40, MK_RBUTTON, {"OnRButtonUp", 0, 30, 40}},
        {"middle down with control", eXMouseButton::Middle, true, 60, 10, MK_CONTROL,
         {"OnMButtonDown", MK_MBUTTON | MK_CONTROL, 60, 10}},
        {"middle up", eXMouseButton::Middle, false, 61, 11, MK_MBUTTON, {"OnMButtonUp", 0, 61, 11}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        m_view.m_calls.clear();
        ASSERT_TRUE(Platform::PostButtonEvent(m_hWnd, c.button, c.bDown, c.x, c.y, c.nHeld));
        EXPECT_EQ(Expect(c.expected.strName), c.expected);
    }

    m_view.m_calls.clear();
    ASSERT_TRUE(Platform::PostMotionEvent(m_hWnd, 10, 11, MK_LBUTTON));
    EXPECT_EQ(Expect("OnMouseMove"), (tagCall{"OnMouseMove", MK_LBUTTON, 10, 11}));

    // The wheel carries screen coordinates, as Win32 wheel messages do.
    int32_t xs = 20;
    int32_t ys = 30;
    // Converts the client point (20, 30) in place. The events below are posted with client
    // coordinates, while the expected calls use the converted pair.
    ASSERT_TRUE(Platform::ClientToScreen(m_hWnd, xs, ys));
    m_view.m_calls.clear();
    ASSERT_TRUE(Platform::PostButtonEvent(m_hWnd, eXMouseButton::WheelBackward, true, 20, 30, 0));
    EXPECT_EQ(Expect("OnMouseWheel"), (tagCall{"OnMouseWheel", 0xFF880000, -120, xs, ys}));
    m_view.m_calls.clear();
    ASSERT_TRUE(Platform::PostButtonEvent(m_hWnd, eXMouseButton::WheelForward, true, 20, 30, MK_SHIFT));
    // The held keys arrive in the low word of the flags and the delta in the high word, where
    // 0x0078 = 120.
    EXPECT_EQ(Expect("OnMouseWheel"), (tagCall{"OnMouseWheel", 0x00780000 | MK_SHIFT, 120, xs, ys}));
}

TEST_F(XViewBaseOnDisplay, SecondQuickClickIsADoubleClick) {
    using Platform::eXMouseButton;
    ASSERT_TRUE(Platform::PostButtonEvent(m_hWnd, eXMouseButton::Left, true, 9, 9, 0));
    ASSERT_TRUE(Platform::PostButtonEvent(m_hWnd, eXMouseButton::Left, false, 9, 9, MK_LBUTTON));
    // Same button, same point and no wait since the first press, so this press is reported as a
    // double click.
    ASSERT_TRUE(Platform::PostButtonEvent(m_hWnd, eXMouseButton::Left, true, 9, 9, 0));
    EXPECT_EQ(Expect("OnLButtonDblClk"), (tagCall{"OnLButtonDblClk", MK_LBUTTON, 9, 9}));
}

TEST_F(XViewBaseOnDisplay, KeysSizePaintAndDestroyBecomeHandlerCalls) {
    ASSERT_TRUE(Platform::PostKeyEvent(m_hWnd, 'A', true, 0));
    const tagCall down = Expect("OnKeyDown");
    EXPECT_EQ(down.a, WM_KEYDOWN);
    EXPECT_EQ(down.b, 'A');
    // The low 16 bits of a key message's lParam hold the repeat count.
    EXPECT_EQ(down.c & 0xFFFF, 1) << "repeat count 1";
    ASSERT_TRUE(Platform::PostKeyEvent(m_hWnd, 'A', false, 0));
    const tagCall up = Expect("OnKeyUp");
    EXPECT_EQ(up.a, WM_KEYUP);
    EXPECT_EQ(up.b, 'A');
    // Bit 31 is set on release. Masking gives the same answer whether or not lParam was
    // sign-extended when it was widened to 64 bits.
    EXPECT_NE(up.c & 0x80000000, 0) << "the transition bit of a release";

    m_view.m_calls.clear();
    ASSERT_TRUE(Platform::SetClientSize(m_hWnd, 150, 70));
    EXPECT_EQ(Expect("OnSize"), (tagCall{"OnSize", SIZE_RESTORED, 150, 70}));

    m_view.m_calls.clear();
    ASSERT_TRUE(Platform::InvalidateWindow(m_hWnd, true));
    EXPECT_TRUE(WaitFor("OnPaint"));
    // Looked up without a wait: the erase requested by the true argument above must already be
    // recorded when the paint arrives.
    EXPECT_NE(Find("OnEraseBkgnd"), nullptr);

    m_view.m_calls.clear();
    ASSERT_TRUE(Platform::DestroyWindow(m_hWnd));
    // There is no wait here, so both calls must have been made before DestroyWindow returns, with
    // OnDestroy first.
    ASSERT_EQ(m_view.m_calls.size(), 2u);
    EXPECT_EQ(m_view.m_calls[0].strName, "OnDestroy");
    EXPECT_EQ(m_view.m_calls[1].strName, "OnNcDestroy");
    // Tells TearDown that there is no window left to destroy.
    m_hWnd = nullptr;
}

}  // namespace
}  // namespace Veltrane::QOV::GR
