/*
 * Checks colours, key and mouse arguments, bitmaps, controls, forms and the application loop
 * against fixed expectations. The value tests run on their own, while the rest share a fixture
 * that shows one form with two logging panels and then drives it with synthesised input or direct
 * calls. Input reaches a panel only once the loop is pumped, so those tests act, pump until an
 * expected message or event appears, and then compare the recorded messages. Each panel stores the
 * messages it receives along with application state at that moment, and tests clear or count that
 * record between steps. Teardown releases the mouse button, destroys panels before the form, and
 * expects the list of open forms to be empty.
 */
#include "managed/tacchart/Forms.h"

#include "platform/PlatformInput.h"
#include "platform/PlatformWindow.h"
#include "platform/gdi/PlatformGdiWindow.h"
#include "tests/platform/DisplayTestSupport.h"
#include "tests/support/TestTemp.h"

#include <gtest/gtest.h>
#include <png.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace Veltrane::NQOV::NXTacchart {
namespace {

namespace Platform = ::Veltrane::QOV::Platform;
namespace W = ::Veltrane::QOV;

// An upper limit and not a delay: a wait ends as soon as its condition holds, so a generous value
// costs time only when a test is failing.
constexpr int kWaitMs = 10000;

// Pumps through the application's loop until `done` holds or the time is up.
bool PumpUntil(const std::function<bool()>& done, int nTimeoutMs = kWaitMs) {
    const auto start = std::chrono::steady_clock::now();
    // The condition is tested before the clock, so one that already holds returns true without
    // pumping, and one that the last pump fulfilled still counts even if the limit has just
    // passed.
    while (!done()) {
        if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(nTimeoutMs))
            return false;
        Platform::PumpMessages(10);
    }
    return true;
}

// Pumps for a fixed time with no condition. Tests use it to let surplus messages arrive before
// they assert that something did not happen, or happened only so often.
void PumpFor(int nMs) {
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(nMs))
        Platform::PumpMessages(5);
}

// --- Values ------------------------------------------------------------------

TEST(FormsColor, FromArgbTakesComponentsInRangeAndRefusesOthers) {
    struct tagCase {
        const char* label;
        int a, r, g, b;
        bool bValid;
    };
    // The refused rows cover both sides of the range: 256 and 300 are above 255, -1 and -255 are
    // below 0. Values outside it must throw and not be masked, since 256 masked to a byte would
    // silently become 0.
    constexpr tagCase kCases[] = {
        {"opaque red", 255, 255, 0, 0, true},   {"all zero", 0, 0, 0, 0, true},
        {"half alpha", 128, 1, 2, 3, true},     {"alpha 256", 256, 0, 0, 0, false},
        {"negative red", 255, -1, 0, 0, false}, {"green 300", 255, 0, 300, 0, false},
        {"blue -255", 255, 0, 0, -255, false},
    };
    for (const tagCase& c : kCases) {
        SCOPED_TRACE(c.label);
        if (!c.bValid) {
            EXPECT_THROW(Color::FromArgb(c.a, c.r, c.g, c.b), std::invalid_argument);
            continue;
        }
        const Color k = Color::FromArgb(c.a, c.r, c.g, c.b);
        EXPECT_EQ(k.A(), c.a);
        EXPECT_EQ(k.R(), c.r);
        EXPECT_EQ(k.G(), c.g);
        EXPECT_EQ(k.B(), c.b);
        // Alpha is widened to unsigned before the shift because 255 << 24 does not fit a signed
        // int. For the half alpha row, 128, 1, 2, 3 packs to 0x80010203.
        EXPECT_EQ(static_cast<uint32_t>(k.ToArgb()), (uint32_t(c.a) << 24) | (c.r << 16) | (c.g << 8) | c.b);
        // The row with all components 0 passes here too, so emptiness must be kept apart from the
        // packed value and cannot be deduced from a value of 0.
        EXPECT_FALSE(k.IsEmpty());
    }
    // The overload that puts a new alpha on an existing colour has the same range check; with a
    // valid alpha it replaces the colour's own alpha and keeps red, green and blue.
    EXPECT_THROW(Color::FromArgb(300, Color::Red), std::invalid_argument);
    EXPECT_EQ(Color::FromArgb(128, Color::Red), Color::FromArgb(128, 255, 0, 0));
    // Three components mean an opaque colour, so the alpha left out is 255.
    EXPECT_EQ(Color::FromArgb(12, 34, 56), Color::FromArgb(255, 12, 34, 56));
    EXPECT_TRUE(Color().IsEmpty());
    EXPECT_FALSE(Color::FromArgb(0) == Color::Empty) << "a zero colour is not the empty one";
}

TEST(FormsColor, NamedAndSystemColoursHaveTheirDotNetValues) {
    struct tagCase {
        const char* label;
        Color color;
        uint32_t argb;
    };
    // Two rows are easy to get wrong: Green is the half-bright 0x008000 while Lime is full green,
    // and Transparent is white with alpha 0, not zero in all components. The system colours are
    // held to fixed values as well.
    const tagCase kCases[] = {
        {"Black", Color::Black, 0xFF000000u},       {"White", Color::White, 0xFFFFFFFFu},
        {"LightGray", Color::LightGray, 0xFFD3D3D3u}, {"Gray", Color::Gray, 0xFF808080u},
        {"DarkGray", Color::DarkGray, 0xFFA9A9A9u}, {"Red", Color::Red, 0xFFFF0000u},
        {"Green", Color::Green, 0xFF008000u},       {"Lime", Color::Lime, 0xFF00FF00u},
        {"Blue", Color::Blue, 0xFF0000FFu},         {"Yellow", Color::Yellow, 0xFFFFFF00u},
        {"Transparent", Color::Transparent, 0x00FFFFFFu},
        {"Control", SystemColors::Control, 0xFFF0F0F0u},
        {"ControlText", SystemColors::ControlText, 0xFF000000u},
    };
    for (const tagCase& c : kCases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(static_cast<uint32_t>(c.color.ToArgb()), c.argb);
    }
}

TEST(FormsKeys, KeyEventArgsSplitsCodeAndModifiers) {
    struct tagCase {
        const char* label;
        Keys data;
        Keys code, modifiers;
        bool bShift, bControl, bAlt;
    };
    // The low 16 bits carry the key and the bits above carry the modifiers. For ctrl+shift+F5 the
    // data is 0x30074, which splits into code 0x74 and modifiers 0x30000.
    const tagCase kCases[] = {
        {"plain letter", Keys::A, Keys::A, Keys::None, false, false, false},
        {"ctrl+shift+F5", Keys::F5 | Keys::Control | Keys::Shift, Keys::F5, Keys::Control | Keys::Shift, true, true,
         false},
        {"alt+left", Keys::Left | Keys::Alt, Keys::Left, Keys::Alt, false, false, true},
        {"the shift key itself with shift", Keys::ShiftKey | Keys::Shift, Keys::ShiftKey, Keys::Shift, true, false,
         false},
        {"an unnamed code gives None", static_cast<Keys>(0x3B) | Keys::Control, Keys::None, Keys::Control, false,
         true, false},
    };
    for (const tagCase& c : kCases) {
        SCOPED_TRACE(c.label);
        KeyEventArgs e(c.data);
        EXPECT_EQ(e.KeyData(), c.data);
        EXPECT_EQ(e.KeyCode(), c.code);
        EXPECT_EQ(e.Modifiers(), c.modifiers);
        // The raw value survives even when the code has no name: 0x3B with Control gives KeyCode
        // None, yet KeyValue is still 59.
        EXPECT_EQ(e.KeyValue(), static_cast<int32_t>(c.data) & 0xFFFF);
        EXPECT_EQ(e.Shift(), c.bShift);
        EXPECT_EQ(e.Control(), c.bControl);
        EXPECT_EQ(e.Alt(), c.bAlt);
        EXPECT_FALSE(e.Handled);
    }
    // Modifiers and mouse buttons are distinct single bits above the low 16, so they can be
    // combined with a key code by OR and masked off again without touching it.
    EXPECT_EQ(static_cast<int32_t>(Keys::Shift), 0x10000);
    EXPECT_EQ(static_cast<int32_t>(Keys::Control), 0x20000);
    EXPECT_EQ(static_cast<int32_t>(Keys::Alt), 0x40000);
    EXPECT_EQ(static_cast<int32_t>(MouseButtons::Left), 0x100000);
    EXPECT_EQ(static_cast<int32_t>(MouseButtons::Right), 0x200000);
    EXPECT_EQ(static_cast<int32_t>(MouseButtons::Middle), 0x400000);
    // Negative coordinates and a negative wheel delta must come through signed; a pointer left of
    // the control has a negative x.
    const MouseEventArgs m(MouseButtons::Middle, 0, -5, 7, -120);
    EXPECT_EQ(m.Button(), MouseButtons::Middle);
    EXPECT_EQ(m.Location(), (Point{-5, 7}));
    EXPECT_EQ(m.Delta(), -120);
}

// Reads a PNG with libpng as 8-bit BGRA rows.
bool ReadPng(const std::string& path, int& w, int& h, std::vector<uint8_t>& bgra) {
    // libpng's simplified API needs the structure zeroed and its version set before reading
    // begins; otherwise it refuses the image.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return false;
    // The output format is set after the header is read, because that call fills in the file's own
    // format, and before the buffer is sized, because PNG_IMAGE_SIZE depends on it.
    image.format = PNG_FORMAT_BGRA;
    w = static_cast<int>(image.width);
    h = static_cast<int>(image.height);
    bgra.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means tightly packed rows, which lets the caller compare the whole buffer
    // at once. No background colour is needed because the alpha channel is kept. This call also
    // releases what libpng allocated.
    return png_image_finish_read(&image, nullptr, bgra.data(), 0, nullptr) != 0;
}

TEST(FormsBitmap, PngRoundTripGivesItsPixels) {
    const QovTest::XScopedFolder dir(QovTest::UniqueFolder("forms_bitmap"));
    struct tagCase {
        const char* label;
        int w, h;
    };
    // A width of 37 gives rows of 148 bytes and, over 5 rows, 740 bytes in all, so padding between
    // rows or a swapped width and height would show up in the comparison.
    constexpr tagCase kCases[] = {{"one pixel", 1, 1}, {"odd sizes", 37, 5}, {"tall", 3, 130}};
    for (const tagCase& c : kCases) {
        SCOPED_TRACE(c.label);
        Bitmap bmp(c.w, c.h);
        EXPECT_EQ(bmp.GetPixel(0, 0), Color::FromArgb(0)) << "a new bitmap is transparent black";
        // A fixed seed makes the noise the same on each run, so a failure can be repeated.
        uint32_t seed = 12345;
        for (int i = 0; i < c.w * c.h * 4; ++i) {
            // Unsigned arithmetic wraps by definition. The byte is taken from bits 16 to 23
            // because the lowest bits of such a generator repeat after very few steps.
            seed = seed * 1103515245u + 12345u;
            bmp.Bits()[i] = static_cast<uint8_t>(seed >> 16);
        }
        // Written after the noise so that it is not overwritten. Its alpha of 1 is lower than its
        // colours 2, 3 and 4, so storing colours multiplied by alpha would lose them and fail the
        // round trip.
        bmp.SetPixel(c.w - 1, c.h - 1, Color::FromArgb(1, 2, 3, 4));
        const std::string path = (dir.Path() / (std::to_string(c.w) + "x" + std::to_string(c.h) + ".png")).string();
        ASSERT_TRUE(bmp.SavePng(path));
        int w = 0, h = 0;
        std::vector<uint8_t> bgra;
        ASSERT_TRUE(ReadPng(path, w, h, bgra));
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        // Must stop the test on a mismatch: the comparison below reads as many bytes from the
        // bitmap as the decoded buffer holds.
        ASSERT_EQ(bgra.size(), static_cast<size_t>(c.w) * c.h * 4);
        EXPECT_TRUE(std::equal(bgra.begin(), bgra.end(), bmp.Bits()));
        EXPECT_EQ(bmp.GetPixel(c.w - 1, c.h - 1), Color::FromArgb(1, 2, 3, 4));
    }
}

TEST(FormsBitmap, BadSizesPixelsAndPathsAreRefused) {
    EXPECT_THROW(Bitmap(0, 4), std::invalid_argument);
    EXPECT_THROW(Bitmap(4, -1), std::invalid_argument);
    Bitmap bmp(4, 3);
    // Valid columns of this bitmap are 0 to 3, so 4 is the first one outside. The result is
    // discarded because only the exception matters.
    EXPECT_THROW(static_cast<void>(bmp.GetPixel(4, 0)), std::out_of_range);
    EXPECT_THROW(bmp.SetPixel(0, -1, Color::Red), std::out_of_range);
    // A path that cannot be written is reported by the return value, unlike bad sizes and
    // coordinates, which throw.
    EXPECT_FALSE(bmp.SavePng("/nonexistent-folder-of-qov/x.png"));
}

// --- Controls under a display ---------------------------------------------------

// A control that logs its messages and what the application said while each ran.
class XLoggingControl : public XControl {
public:
    // One received message. The filter flag and modifiers are copied in because they describe the
    // application at that moment and would have changed by the time a test looks.
    struct tagSeen {
        int32_t msg;
        intptr_t wParam;
        bool bFiltered;
        Keys modifiers;
    };
    using XControl::Dispose;
    // Disposes while this class's override is still in force; once the base destructor runs, a
    // virtual call no longer reaches it. Disposing earlier is harmless, since a second Dispose
    // does not run the override again.
    ~XLoggingControl() override { Dispose(); }
    size_t Count(int32_t msg) const {
        return static_cast<size_t>(
            std::count_if(m_seen.begin(), m_seen.end(), [msg](const tagSeen& s) { return s.msg == msg; }));
    }
    // Searches from the newest entry and returns null if there is none. The pointer leads into
    // m_seen, so it is valid only until the next message is logged or the log is cleared; do not
    // hold it across a pump.
    const tagSeen* Last(int32_t msg) const {
        for (auto it = m_seen.rbegin(); it != m_seen.rend(); ++it)
            if (it->msg == msg)
                return &*it;
        return nullptr;
    }
    void UseOpenGL(bool b) { SetDrawsWithOpenGL(b); }
    std::vector<tagSeen> m_seen;
    // Counts runs of the override, so tests can tell one disposal from a repeated one, or from a
    // window that went away without any.
    int m_nDisposals = 0;
    bool m_bHandleAtDisposal = false;

protected:
    void Dispose(bool disposing) override {
        ++m_nDisposals;
        m_bHandleAtDisposal = IsHandleCreated();  // its own work runs before the window goes
        XControl::Dispose(disposing);
    }
    void WndProc(Message& m) override {
        // Logged before the base class handles the message, so messages sent from within that
        // handling come later in the log, and one that leads to disposal is still recorded.
        m_seen.push_back({m.Msg, m.WParam, Application::IsFilteredDispatch(), Application::ModifierKeys()});
        XControl::WndProc(m);
    }
};

// Far enough from the display's corner that positions left of and above the form still exist,
// which the tests use to put the pointer outside it.
constexpr int32_t kFormX = 700;
constexpr int32_t kFormY = 500;

// Panels are 100 x 80 with a gap of 20 between them. Panel 0 covers screen x 710 to 809 and panel
// 1 covers 830 to 929, both y 520 to 599.
class FormsDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        QOV_REQUIRE_DISPLAY();
        ASSERT_TRUE(Platform::IsInputSynthesisAvailable());
        // Moves the pointer to (640, 440), outside the form, before anything is shown, so no panel
        // begins with the pointer inside and the first enter event belongs to the test.
        Platform::SendMouseMove(kFormX - 60, kFormY - 60);
        m_form = std::make_unique<XForm>();
        m_form->SetText("qov forms test");
        m_form->SetLocation({kFormX, kFormY});
        m_form->SetSize({300, 200});
        for (int i = 0; i < 2; ++i) {
            m_panels[i] = std::make_unique<XLoggingControl>();
            m_panels[i]->SetName("panel " + std::to_string(i));
            m_panels[i]->SetLocation({10 + 120 * i, 20});
            m_panels[i]->SetSize({100, 80});
            ASSERT_TRUE(m_panels[i]->SetParent(m_form.get()));
        }
        m_form->Show();
        ASSERT_TRUE(m_form->IsHandleCreated());
        ASSERT_TRUE(m_panels[0]->IsHandleCreated()) << "a shown form makes its controls' windows";
        // Waits for a real paint and then a little longer, so that messages caused by showing the
        // form are less likely to mix with those a test provokes.
        ASSERT_TRUE(PumpUntil([&] { return m_panels[1]->Count(W::WM_PAINT) > 0; }));
        PumpFor(30);
    }
    void TearDown() override {
        // A test that stops between press and release would leave the button down for whatever
        // uses the display next.
        Platform::SendMouseButton(Platform::eXMouseButton::Left, false);
        // The fixture owns the panels, and the form lists them by plain pointer. Destroying them
        // first means the form does not outlive them with them still attached.
        m_panels[0].reset();
        m_panels[1].reset();
        m_form.reset();
        EXPECT_TRUE(Application::OpenForms().empty());
    }
    // Screen position of a point of panel i.
    static Point At(int i, int32_t x, int32_t y) { return {kFormX + 10 + 120 * i + x, kFormY + 20 + y}; }
    static void MoveTo(Point p) { Platform::SendMouseMove(p.X, p.Y); }

    std::unique_ptr<XForm> m_form;
    std::unique_ptr<XLoggingControl> m_panels[2];
};

TEST_F(FormsDisplay, MouseEnterAndLeaveFollowThePointerAndADrag) {
    std::vector<std::string> events;
    for (auto& panel : m_panels) {
        XControl* p = panel.get();
        p->MouseEnter.Add([&events, p](XControl& sender, const EventArgs&) {
            EXPECT_EQ(&sender, p);
            events.push_back("enter " + sender.Name());
        });
        p->MouseLeave.Add([&events](XControl& sender, const EventArgs&) { events.push_back("leave " + sender.Name()); });
    }
    struct tagCase {
        const char* label;
        std::function<void()> act;
        std::vector<std::string> expected;
    };
    // The steps form one sequence: each starts with the pointer and button where the previous step
    // left them, so they cannot be reordered or run alone.
    const std::vector<tagCase> kCases = {
        {"into panel 0", [] { MoveTo(At(0, 10, 10)); }, {"enter panel 0"}},
        {"within it", [] { MoveTo(At(0, 20, 30)); }, {}},
        {"across to panel 1", [] { MoveTo(At(1, 10, 30)); }, {"leave panel 0", "enter panel 1"}},
        {"out of the form", [] { MoveTo({kFormX - 40, kFormY - 40}); }, {"leave panel 1"}},
        {"back into panel 1 and press", [] {
             // The press starts a drag that the panel keeps until release. The next step therefore
             // expects no leave event although the pointer is outside, and the release then
             // delivers it.
             MoveTo(At(1, 50, 50));
             Platform::SendMouseButton(Platform::eXMouseButton::Left, true);
         }, {"enter panel 1"}},
        {"drag out: still inside for the control", [] { MoveTo({kFormX - 40, kFormY + 70}); }, {}},
        {"release outside: left now", [] { Platform::SendMouseButton(Platform::eXMouseButton::Left, false); },
         {"leave panel 1"}},
    };
    for (const tagCase& c : kCases) {
        SCOPED_TRACE(c.label);
        events.clear();
        c.act();
        // The result is ignored because the comparison below reports what is missing. For a step
        // expecting nothing this returns at once, and the fixed pump after it gives unwanted
        // events time to appear.
        PumpUntil([&] { return events.size() >= c.expected.size(); });
        PumpFor(50);
        EXPECT_EQ(events, c.expected);
    }
}

TEST_F(FormsDisplay, FocusMovesBetweenPanelsByFocusAndNotByAClick) {
    ASSERT_TRUE(m_panels[0]->Focus());
    ASSERT_TRUE(PumpUntil([&] { return m_panels[0]->Focused(); }));
    // Drops what gaining the focus logged, so the later lookup finds only the loss caused by
    // focusing panel 1.
    m_panels[0]->m_seen.clear();
    ASSERT_TRUE(m_panels[1]->Focus());
    ASSERT_TRUE(PumpUntil([&] { return m_panels[1]->Count(W::WM_SETFOCUS) > 0; }));
    PumpFor(30);
    const HWND h0 = m_panels[0]->GetHandle();
    const HWND h1 = m_panels[1]->GetHandle();
    // Stops the test if the message is missing, since the next line dereferences it. Panel 1 needs
    // no such check because the wait above already saw its message.
    ASSERT_NE(m_panels[0]->Last(W::WM_KILLFOCUS), nullptr);
    // Each focus message names the other side: the loser is told which window gains the focus, and
    // the gainer which window lost it.
    EXPECT_EQ(Platform::WindowFromWParam(static_cast<W::WPARAM>(m_panels[0]->Last(W::WM_KILLFOCUS)->wParam)), h1);
    EXPECT_EQ(Platform::WindowFromWParam(static_cast<W::WPARAM>(m_panels[1]->Last(W::WM_SETFOCUS)->wParam)), h0);
    EXPECT_TRUE(m_panels[1]->Focused());
    EXPECT_FALSE(m_panels[0]->Focused());

    // A click on panel 0 keeps the focus on panel 1, where keys go.
    m_panels[0]->m_seen.clear();
    MoveTo(At(0, 30, 30));
    Platform::SendMouseButton(Platform::eXMouseButton::Left, true);
    Platform::SendMouseButton(Platform::eXMouseButton::Left, false);
    // Panel 0 must have handled the whole click before the keys are sent; otherwise they could
    // arrive before a wrong focus change and hide it.
    ASSERT_TRUE(PumpUntil([&] { return m_panels[0]->Count(W::WM_LBUTTONUP) > 0; }));
    Platform::SendKey('Q', true);
    Platform::SendKey('Q', false);
    // If the click had moved the focus, the key-up would go to panel 0 and this wait would time
    // out.
    ASSERT_TRUE(PumpUntil([&] { return m_panels[1]->Count(W::WM_KEYUP) > 0; }));
    EXPECT_TRUE(m_panels[1]->Focused());
    EXPECT_EQ(m_panels[0]->Count(W::WM_SETFOCUS), 0u);
    EXPECT_EQ(m_panels[0]->Count(W::WM_KEYDOWN), 0u);
}

// Consumes key-downs of one key and counts what it sees.
class XKeyFilter : public IMessageFilter {
public:
    explicit XKeyFilter(int32_t vk) : m_vk(vk) {}
    // Returning true consumes the message, so the control does not receive it. Key-ups are counted
    // but let through, even for the chosen key.
    bool PreFilterMessage(Message& m) override {
        if (m.Msg == static_cast<int32_t>(W::WM_KEYDOWN) || m.Msg == static_cast<int32_t>(W::WM_KEYUP))
            ++m_nKeys;
        return m.Msg == static_cast<int32_t>(W::WM_KEYDOWN) && m.WParam == m_vk;
    }
    int m_nKeys = 0;

private:
    int32_t m_vk;
};

TEST_F(FormsDisplay, ApplicationFiltersSeeKeysBeforeTheControlAndItKnows) {
    ASSERT_TRUE(m_panels[0]->Focus());
    ASSERT_TRUE(PumpUntil([&] { return m_panels[0]->Focused(); }));
    XKeyFilter filter('Z');
    Application::AddMessageFilter(&filter);
    m_panels[0]->m_seen.clear();
    Platform::SendKey(W::VK_SHIFT, true);
    Platform::SendKey('Z', true);
    Platform::SendKey('Z', false);
    Platform::SendKey('Y', true);
    Platform::SendKey('Y', false);
    Platform::SendKey(W::VK_SHIFT, false);
    // Waits for the ups of Z, Y and Shift. Z's up arrives although its down was consumed, because
    // the filter holds back only key-downs.
    ASSERT_TRUE(PumpUntil([&] { return m_panels[0]->Count(W::WM_KEYUP) >= 3; }));
    PumpFor(30);
    // Three keys with a down and an up each; the consumed one is counted too.
    EXPECT_EQ(filter.m_nKeys, 6);
    // The control sees Shift, Y down and the three ups; Z's down was consumed.
    std::vector<intptr_t> downs;
    for (const auto& s : m_panels[0]->m_seen)
        if (s.msg == static_cast<int32_t>(W::WM_KEYDOWN)) {
            downs.push_back(s.wParam);
            EXPECT_TRUE(s.bFiltered);
            EXPECT_EQ(s.modifiers, Keys::Shift) << "Shift is down from its own key-down on";
        }
    EXPECT_EQ(downs, (std::vector<intptr_t>{W::VK_SHIFT, 'Y'}));
    EXPECT_EQ(m_panels[0]->Last(W::WM_KEYUP)->modifiers, Keys::None) << "after Shift's key-up";
    // What is sent to the window bypasses the filters.
    Platform::SendMessage(m_panels[0]->GetHandle(), W::WM_KEYDOWN, 'Z', 0);
    EXPECT_EQ(filter.m_nKeys, 6);
    // The send is handled before it returns, so no pumping is needed, and it shows that the flag
    // marks the route a message took, not whether a filter is registered.
    EXPECT_FALSE(m_panels[0]->Last(W::WM_KEYDOWN)->bFiltered);
    Application::RemoveMessageFilter(&filter);
    Platform::SendKey('Z', true);
    Platform::SendKey('Z', false);
    // The three earlier ups are still in the log, so the fourth is the one from this Z press.
    ASSERT_TRUE(PumpUntil([&] { return m_panels[0]->Count(W::WM_KEYUP) >= 4; }));
    EXPECT_EQ(filter.m_nKeys, 6);
}

TEST_F(FormsDisplay, CloseOpenFormsClosesEveryFormUnlessOneStaysOpen) {
    XForm second;
    second.SetLocation({kFormX + 320, kFormY});
    second.SetSize({120, 80});
    XLoggingControl child;
    child.SetParent(&second);
    second.Show();
    // The order matters for what follows: the earlier form comes first and is closed before the
    // second can object.
    EXPECT_EQ(Application::OpenForms(), (std::vector<XForm*>{m_form.get(), &second}));

    // A form whose closing is cancelled stays and ends the step.
    const auto token = second.FormClosing.Add([](XForm&, FormClosingEventArgs& e) { e.Cancel = true; });
    std::vector<std::string> closed;
    m_form->FormClosed.Add([&](XForm&, const EventArgs&) { closed.push_back("first"); });
    second.FormClosed.Add([&](XForm&, const EventArgs&) { closed.push_back("second"); });
    // A refusal does not undo earlier closings: the first form is gone, the second remains, and
    // the result is false.
    EXPECT_FALSE(Application::CloseOpenForms());
    EXPECT_EQ(closed, (std::vector<std::string>{"first"}));
    EXPECT_EQ(Application::OpenForms(), (std::vector<XForm*>{&second}));
    EXPECT_TRUE(m_form->IsDisposed());
    EXPECT_TRUE(m_panels[0]->IsDisposed()) << "a closed form disposes its controls";
    EXPECT_EQ(m_panels[0]->m_nDisposals, 1) << "through their own disposal";
    EXPECT_TRUE(m_panels[0]->m_bHandleAtDisposal);
    // Disposing again by hand is allowed and does nothing, so owners may call it without asking
    // whether the form did so already.
    m_panels[0]->Dispose();
    EXPECT_EQ(m_panels[0]->m_nDisposals, 1) << "once";
    EXPECT_EQ(m_panels[1]->GetHandle(), nullptr);

    // The token removes just this handler, after which the same call closes the remaining form.
    // The first form is not reported closed a second time.
    second.FormClosing.Remove(token);
    EXPECT_TRUE(Application::CloseOpenForms());
    EXPECT_EQ(closed, (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(Application::OpenForms().empty());
    EXPECT_TRUE(child.IsDisposed());
}

TEST_F(FormsDisplay, WindowManagerCloseAndAnotherClientsDestroyDisposeTheControls) {
    // Handles are taken now because a disposed control returns null, and the old values are needed
    // to check that the windows are gone.
    const HWND hForm = m_form->GetHandle();
    const HWND hPanel0 = m_panels[0]->GetHandle();
    const HWND hPanel1 = m_panels[1]->GetHandle();
    // Another client destroys panel 1's window: the control lets it go.
    ASSERT_TRUE(Platform::Testing::DestroyFromAnotherClient(hPanel1));
    ASSERT_TRUE(PumpUntil([&] { return m_panels[1]->IsDisposed(); }));
    EXPECT_FALSE(Platform::IsWindow(hPanel1));
    EXPECT_EQ(m_panels[1]->m_nDisposals, 1);
    // The lost panel is also removed from its parent's list, so closing the form later does not
    // find it there.
    EXPECT_EQ(m_form->Controls(), (std::vector<XControl*>{m_panels[0].get()}));

    // The window manager's close button: closing, closed, disposed.
    int nClosing = 0;
    m_form->FormClosing.Add([&](XForm&, FormClosingEventArgs&) { ++nClosing; });
    // The request is posted, so nothing closes until the loop is pumped.
    ASSERT_TRUE(Platform::PostCloseRequest(hForm));
    ASSERT_TRUE(PumpUntil([&] { return m_form->IsDisposed(); }));
    EXPECT_EQ(nClosing, 1);
    EXPECT_TRUE(m_panels[0]->IsDisposed());
    EXPECT_FALSE(Platform::IsWindow(hForm));
    EXPECT_FALSE(Platform::IsWindow(hPanel0));
    EXPECT_TRUE(Application::OpenForms().empty());
    EXPECT_EQ(m_panels[0]->Name(), "panel 0") << "a disposed control keeps its values";
}

TEST_F(FormsDisplay, DefaultPaintFillsBackColorOnlyWithoutOpenGLAndPaintDrawsText) {
    // Panel 0 is a placeholder painter, panel 1 a GL view whose pixels stay its renderer's.
    m_panels[0]->SetBackColor(Color::White);
    m_panels[0]->SetForeColor(Color::Black);
    // The bar starts at row 5 and is 20 high, so it covers rows 5 to 24 and row 25 is background
    // again. The text rectangle is wider than the panel, whose edge cuts it at column 100.
    m_panels[0]->Paint.Add([](XControl& c, PaintEventArgs& e) {
        e.Graphics().FillRectangle(Color::LightGray, Rectangle{0, 5, c.Width(), 20});
        e.Graphics().DrawString("QOV Tacchart", c.Font(), c.ForeColor(), Rectangle{10, 10, 200, c.Font().Height()});
    });
    m_panels[1]->UseOpenGL(true);
    m_panels[1]->SetBackColor(Color::Blue);
    // The log was not cleared, so this count includes paints from showing the form; the fixed pump
    // below leaves time for the changed colours to reach the window.
    ASSERT_TRUE(PumpUntil([&] { return m_panels[0]->Count(W::WM_PAINT) >= 2; }));
    PumpFor(50);
    Platform::tagXWindowPixels px;
    ASSERT_TRUE(Platform::ReadWindowPixels(m_panels[0]->GetHandle(), Platform::RECT{0, 0, 100, 80}, px));
    // Reads px by reference, so after the second capture the same lambda looks at panel 1. Rows
    // are 100 pixels of 4 bytes in BGRA order: pixel (2, 7) starts at byte 2808. Leaving out alpha
    // makes the result opaque and comparable with the named colours.
    const auto pixel = [&](int x, int y) {
        const uint8_t* p = &px.bgra[(static_cast<size_t>(y) * 100 + x) * 4];
        return Color::FromArgb(p[2], p[1], p[0]);
    };
    EXPECT_EQ(pixel(50, 60), Color::White) << "erased with BackColor";
    EXPECT_EQ(pixel(2, 7), Color::LightGray) << "the bar";
    EXPECT_EQ(pixel(99, 24), Color::LightGray);
    EXPECT_EQ(pixel(99, 25), Color::White) << "the bar ends at 25";
    // Glyph edges may be blended, so dark pixels are counted instead of matched. The limit of 64
    // lies well below the bar's 211 and the background's 255.
    int nDark = 0;
    for (int y = 10; y < 10 + m_panels[0]->Font().Height(); ++y)
        for (int x = 10; x < 100; ++x)
            nDark += pixel(x, y).R() < 64 ? 1 : 0;
    EXPECT_GT(nDark, 30) << "the text is drawn in the fore colour";
    for (int x = 0; x < 10; ++x)
        EXPECT_EQ(pixel(x, 15), Color::LightGray) << "nothing left of the text's rectangle";

    // The GL view's window is not filled with blue: what the display had stays.
    ASSERT_TRUE(Platform::ReadWindowPixels(m_panels[1]->GetHandle(), Platform::RECT{0, 0, 100, 80}, px));
    EXPECT_NE(pixel(50, 40), Color::Blue);
    EXPECT_EQ(Font::DefaultFont().Name(), "Liberation Sans");
    EXPECT_FLOAT_EQ(Font::DefaultFont().Size(), 8.25f);
    EXPECT_EQ(Font::DefaultFont().EmPixels(), 11) << "8.25 points at 96 dpi";
    // A range is accepted because line height comes from the font's metrics, not from its em size
    // alone.
    EXPECT_GE(Font::DefaultFont().Height(), 12);
    EXPECT_LE(Font::DefaultFont().Height(), 14);
}

TEST_F(FormsDisplay, ControlsMadeBeforeTheirPlaceAreParkedAndMoveWithTheirWindow) {
    XLoggingControl loose;
    // Asking for the handle creates the window, even with no parent. It then sits hidden under the
    // parking window until a parent is set.
    const HWND h = loose.GetHandle();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Platform::GetParent(h), Platform::GetParkingWindow());
    EXPECT_FALSE(Platform::IsWindowVisible(h));
    int nResizes = 0;
    loose.Resize.Add([&](XControl&, const EventArgs&) { ++nResizes; });
    loose.SetSize({40, 30});
    // The event is raised within SetSize, before any pumping, and just once per change.
    EXPECT_EQ(nResizes, 1);
    loose.SetLocation({150, 100});
    ASSERT_TRUE(loose.SetParent(m_form.get()));
    EXPECT_EQ(loose.GetHandle(), h) << "the window moves, it is not made again";
    EXPECT_EQ(Platform::GetParent(h), m_form->GetHandle());
    EXPECT_TRUE(Platform::IsWindowVisible(h));
    // The location set while parked is applied under the new parent: 700 + 150 + 1 = 851 and 500 +
    // 100 + 2 = 602.
    EXPECT_EQ(loose.PointToScreen({1, 2}), (Point{kFormX + 151, kFormY + 102}));
    // Refused: a cycle, a form as child, itself.
    EXPECT_FALSE(m_panels[0]->SetParent(&loose) && loose.SetParent(m_panels[0].get()));
    EXPECT_FALSE(loose.SetParent(&loose));
    XForm other;
    EXPECT_FALSE(other.SetParent(m_form.get()));
    // Out again: parked, still alive.
    ASSERT_TRUE(loose.SetParent(nullptr));
    EXPECT_EQ(Platform::GetParent(h), Platform::GetParkingWindow());
    EXPECT_TRUE(Platform::IsWindow(h));
    loose.Dispose();
    EXPECT_FALSE(Platform::IsWindow(h));
    EXPECT_EQ(loose.GetHandle(), nullptr);
}

TEST_F(FormsDisplay, OtherThreadsAreRefusedOrMarshalled) {
    XControl* panel = m_panels[0].get();
    std::thread::id ranOn;
    std::atomic<bool> bRan{false};
    // Starts as a non-null dummy, so finding null afterwards proves that the thread stored it.
    HWND hFromThread = reinterpret_cast<HWND>(1);
    // The UI thread waits in join and pumps nothing meanwhile, so a call that waited for it would
    // hang. Calls from here must be refused at once or merely queued.
    std::thread([&] {
        EXPECT_TRUE(panel->InvokeRequired());
        hFromThread = panel->GetHandle();
        panel->SetName("changed");
        // Off the UI thread a getter yields a default instead of the real name, and the setter
        // before it has no effect, as the check after the join confirms.
        EXPECT_EQ(panel->Name(), "");
        EXPECT_TRUE(panel->IsHandleCreated());
        EXPECT_TRUE(panel->BeginInvoke([&] {
            ranOn = std::this_thread::get_id();
            bRan = true;
        }));
        Application::DoEvents();  // not the UI thread: nothing is pumped here
    }).join();
    EXPECT_EQ(hFromThread, nullptr);
    EXPECT_EQ(panel->Name(), "panel 0");
    // The queued call runs only now, inside this pump, and so on the UI thread. The variables it
    // captured by reference are still in scope.
    ASSERT_TRUE(PumpUntil([&] { return bRan.load(); }));
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_FALSE(panel->InvokeRequired());
    // Queued calls are dropped with the control.
    bRan = false;
    // Accepted into the queue but not yet run, because nothing pumps before the panel is disposed.
    // After disposal new calls are refused outright.
    EXPECT_TRUE(panel->BeginInvoke([&] { bRan = true; }));
    panel->Dispose();
    EXPECT_FALSE(panel->BeginInvoke([] {}));
    PumpFor(30);
    EXPECT_FALSE(bRan.load());
}

TEST_F(FormsDisplay, RunReturnsWhenTheFormIsClosed) {
    // Queued before Run starts, so its loop picks the call up and has something to end it; closing
    // the form directly would leave Run a disposed form.
    m_form->BeginInvoke([this] { m_form->Close(); });
    EXPECT_TRUE(Application::Run(*m_form));
    EXPECT_TRUE(m_form->IsDisposed());
    // A disposed form is refused with false straight away, without entering a loop that nothing
    // would end.
    EXPECT_FALSE(Application::Run(*m_form));
}

}  // namespace
}  // namespace Veltrane::NQOV::NXTacchart
