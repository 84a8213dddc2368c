#include "platform/PlatformDisplay.h"

#include "platform/WinMessages.h"
#include "platform/PlatformX11.h"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/XF86keysym.h>

#include <array>
#include <cstdlib>
#include <mutex>
#include <unordered_set>

namespace Veltrane::QOV::Platform {
namespace X11 {
namespace {

// Xlib must be made thread-aware before any other Xlib call of the process;
// doing it at load time also covers callers that reach Xlib before us.
const bool s_bThreadsInitialised = XInitThreads() != 0;

// GLX error numbers, relative to the extension's error base.
constexpr int kGlxBadDrawable = 2;
constexpr int kGlxBadCurrentDrawable = 11;
constexpr int kGlxBadWindow = 12;

constexpr size_t kErrorRingSize = 64;
// Foreign ids named by errors are kept only up to this many.
constexpr size_t kMaxBadResources = 4096;

struct tagErrorEntry {
    Display* pDisplay = nullptr;
    tagXWindowSystemError error;
};

// The error handler runs inside Xlib with a display locked, on whichever thread
// read the error. It takes only this mutex, and no code holds this mutex while
// calling Xlib, so it can never deadlock.
std::mutex s_errorMutex;
std::array<tagErrorEntry, kErrorRingSize> s_errors;
uint64_t s_nErrors = 0;
std::unordered_set<XID> s_badResources;
int s_nGlxErrorBase = -1;

int OnXError(Display* pDisplay, XErrorEvent* pEvent) {
    std::lock_guard lock(s_errorMutex);
    tagErrorEntry& entry = s_errors[s_nErrors % kErrorRingSize];
    entry.pDisplay = pDisplay;
    entry.error.nSerial = pEvent->serial;
    entry.error.nErrorCode = pEvent->error_code;
    entry.error.nRequestCode = pEvent->request_code;
    entry.error.nMinorCode = pEvent->minor_code;
    entry.error.nResourceId = pEvent->resourceid;
    ++s_nErrors;

    const int code = pEvent->error_code;
    bool bBadDrawable = code == BadWindow || code == BadDrawable;
    if (s_nGlxErrorBase >= 0) {
        const int glx = code - s_nGlxErrorBase;
        bBadDrawable = bBadDrawable || glx == kGlxBadDrawable || glx == kGlxBadCurrentDrawable ||
                       glx == kGlxBadWindow;
    }
    if (bBadDrawable && pEvent->resourceid != 0) {
        if (s_badResources.size() >= kMaxBadResources)
            s_badResources.clear();
        s_badResources.insert(pEvent->resourceid);
    }
    return 0;
}

// Picks a configuration whose visual is an ordinary 24-bit one when there is one
// (a 32-bit visual with alpha needs a compositor to show anything).
GLXFBConfig PickConfig(Display* pDisplay, int nScreen, bool bStencil, XVisualInfo& visual) {
    const int attribs[] = {
        GLX_X_RENDERABLE, True,
        GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT,
        GLX_RENDER_TYPE, GLX_RGBA_BIT,
        GLX_X_VISUAL_TYPE, GLX_TRUE_COLOR,
        GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8,
        GLX_DEPTH_SIZE, 24,
        GLX_STENCIL_SIZE, bStencil ? 8 : 0,
        GLX_DOUBLEBUFFER, True,
        None};
    int nCount = 0;
    GLXFBConfig* pConfigs = glXChooseFBConfig(pDisplay, nScreen, attribs, &nCount);
    if (pConfigs == nullptr)
        return nullptr;
    GLXFBConfig chosen = nullptr;
    for (int pass = 0; pass < 2 && chosen == nullptr; ++pass) {
        for (int i = 0; i < nCount; ++i) {
            XVisualInfo* pInfo = glXGetVisualFromFBConfig(pDisplay, pConfigs[i]);
            if (pInfo == nullptr)
                continue;
            const bool bTake = pass == 1 || pInfo->depth == 24;
            if (bTake) {
                visual = *pInfo;
                chosen = pConfigs[i];
            }
            XFree(pInfo);
            if (bTake)
                break;
        }
    }
    XFree(pConfigs);
    return chosen;
}

void ChooseGlConfig(tagXConnection& c) {
    int nErrorBase = 0;
    int nEventBase = 0;
    int nMajor = 0;
    int nMinor = 0;
    if (c.pGl == nullptr || !glXQueryExtension(c.pGl, &nErrorBase, &nEventBase) ||
        !glXQueryVersion(c.pGl, &nMajor, &nMinor) || nMajor < 1 || (nMajor == 1 && nMinor < 3))
        return;
    {
        std::lock_guard lock(s_errorMutex);
        s_nGlxErrorBase = nErrorBase;
    }
    c.nGlxErrorBase = nErrorBase;
    XVisualInfo visual{};
    GLXFBConfig config = PickConfig(c.pGl, c.nScreen, true, visual);
    c.bStencil = config != nullptr;
    if (config == nullptr)
        config = PickConfig(c.pGl, c.nScreen, false, visual);
    if (config == nullptr)
        return;

    // Visual ids are the server's; find the same visual on the window connection.
    XVisualInfo templ{};
    templ.visualid = visual.visualid;
    int nFound = 0;
    XVisualInfo* pOnUi = XGetVisualInfo(c.pUi, VisualIDMask, &templ, &nFound);
    if (pOnUi == nullptr || nFound < 1) {
        if (pOnUi != nullptr)
            XFree(pOnUi);
        return;
    }
    c.pUiVisual = pOnUi->visual;
    c.nDepth = pOnUi->depth;
    c.visualId = pOnUi->visualid;
    XFree(pOnUi);
    c.config = config;
    c.bGlx = true;
}

std::string& ErrorText() {
    static std::string s_text;
    return s_text;
}

tagXConnection* Open() {
    (void)s_bThreadsInitialised;
    XInitThreads();  // harmless when already done; covers a missed static initialiser
    const char* pszName = std::getenv("DISPLAY");
    if (pszName == nullptr || *pszName == '\0') {
        ErrorText() = "no X display: the DISPLAY environment variable is not set "
                      "(start Xvfb and export DISPLAY)";
        return nullptr;
    }
    XSetErrorHandler(OnXError);
    auto* c = new tagXConnection;
    c->pUi = XOpenDisplay(nullptr);
    if (c->pUi == nullptr) {
        ErrorText() = std::string("no X display: cannot open \"") + pszName + "\"";
        delete c;
        return nullptr;
    }
    c->pGl = XOpenDisplay(DisplayString(c->pUi));
    c->nScreen = DefaultScreen(c->pUi);
    c->root = RootWindow(c->pUi, c->nScreen);
    ChooseGlConfig(*c);
    if (!c->bGlx) {
        c->pUiVisual = DefaultVisual(c->pUi, c->nScreen);
        c->nDepth = DefaultDepth(c->pUi, c->nScreen);
        c->visualId = XVisualIDFromVisual(c->pUiVisual);
    }
    c->colormap = XCreateColormap(c->pUi, c->root, c->pUiVisual, AllocNone);
    c->atomWmProtocols = XInternAtom(c->pUi, "WM_PROTOCOLS", False);
    c->atomWmDeleteWindow = XInternAtom(c->pUi, "WM_DELETE_WINDOW", False);
    // Held keys then repeat as presses only, so a repeat is told from a new press.
    Bool bSupported = False;
    XkbSetDetectableAutoRepeat(c->pUi, True, &bSupported);
    XSync(c->pUi, False);
    return c;
}

// X key codes are the kernel's input codes + 8; those up to 88 equal the
// set-1 scan codes of Windows. Keys beyond that which Windows knows as
// extended (E0-prefixed) keys get their set-1 code here.
struct tagEvdevScan {
    unsigned nEvdev;
    uint32_t nScan;
    bool bExtended;
};
constexpr tagEvdevScan kEvdevScan[] = {
    {69, 0x45, true},    // Num Lock
    {96, 0x1C, true},    // keypad Enter
    {97, 0x1D, true},    // right Ctrl
    {98, 0x35, true},    // keypad /
    {99, 0x37, true},    // Print Screen
    {100, 0x38, true},   // right Alt
    {102, 0x47, true},   // Home
    {103, 0x48, true},   // Up
    {104, 0x49, true},   // Page Up
    {105, 0x4B, true},   // Left
    {106, 0x4D, true},   // Right
    {107, 0x4F, true},   // End
    {108, 0x50, true},   // Down
    {109, 0x51, true},   // Page Down
    {110, 0x52, true},   // Insert
    {111, 0x53, true},   // Delete
    {119, 0x45, false},  // Pause
    {125, 0x5B, true},   // left Windows key
    {126, 0x5C, true},   // right Windows key
    {127, 0x5D, true},   // Menu
};
constexpr unsigned kEvdevOffset = 8;
constexpr unsigned kLastPlainScan = 88;

struct tagKeyVk {
    KeySym keysym;
    uint32_t vk;
};
// Keysyms that are not letters or digits. The first entry for a code is the one
// used to type it.
constexpr tagKeyVk kKeyVk[] = {
    {XK_BackSpace, VK_BACK}, {XK_Tab, VK_TAB}, {XK_ISO_Left_Tab, VK_TAB},
    {XK_Clear, VK_CLEAR}, {XK_Return, VK_RETURN}, {XK_Pause, VK_PAUSE},
    {XK_Scroll_Lock, VK_SCROLL}, {XK_Escape, VK_ESCAPE}, {XK_Delete, VK_DELETE},
    {XK_Home, VK_HOME}, {XK_Left, VK_LEFT}, {XK_Up, VK_UP}, {XK_Right, VK_RIGHT},
    {XK_Down, VK_DOWN}, {XK_Prior, VK_PRIOR}, {XK_Next, VK_NEXT}, {XK_End, VK_END},
    {XK_Begin, VK_CLEAR}, {XK_Select, VK_SELECT}, {XK_Print, VK_SNAPSHOT},
    {XK_Sys_Req, VK_SNAPSHOT}, {XK_Execute, VK_EXECUTE}, {XK_Insert, VK_INSERT},
    {XK_Menu, VK_APPS}, {XK_Cancel, VK_CANCEL}, {XK_Break, VK_CANCEL}, {XK_Help, VK_HELP},
    {XK_Num_Lock, VK_NUMLOCK}, {XK_Caps_Lock, VK_CAPITAL},
    {XK_space, VK_SPACE},
    {XK_KP_0, VK_NUMPAD0}, {XK_KP_1, VK_NUMPAD1}, {XK_KP_2, VK_NUMPAD2},
    {XK_KP_3, VK_NUMPAD3}, {XK_KP_4, VK_NUMPAD4}, {XK_KP_5, VK_NUMPAD5},
    {XK_KP_6, VK_NUMPAD6}, {XK_KP_7, VK_NUMPAD7}, {XK_KP_8, VK_NUMPAD8},
    {XK_KP_9, VK_NUMPAD9}, {XK_KP_Multiply, VK_MULTIPLY}, {XK_KP_Add, VK_ADD},
    {XK_KP_Separator, VK_SEPARATOR}, {XK_KP_Subtract, VK_SUBTRACT},
    {XK_KP_Decimal, VK_DECIMAL}, {XK_KP_Divide, VK_DIVIDE}, {XK_KP_Enter, VK_RETURN},
    {XK_KP_Space, VK_SPACE}, {XK_KP_Tab, VK_TAB}, {XK_KP_Equal, VK_OEM_PLUS},
    {XK_KP_Home, VK_HOME}, {XK_KP_Left, VK_LEFT}, {XK_KP_Up, VK_UP},
    {XK_KP_Right, VK_RIGHT}, {XK_KP_Down, VK_DOWN}, {XK_KP_Prior, VK_PRIOR},
    {XK_KP_Next, VK_NEXT}, {XK_KP_End, VK_END}, {XK_KP_Begin, VK_CLEAR},
    {XK_KP_Insert, VK_INSERT}, {XK_KP_Delete, VK_DELETE},
    {XK_KP_F1, VK_F1}, {XK_KP_F2, VK_F2}, {XK_KP_F3, VK_F3}, {XK_KP_F4, VK_F4},
    {XK_Shift_L, VK_SHIFT}, {XK_Shift_R, VK_SHIFT},
    {XK_Control_L, VK_CONTROL}, {XK_Control_R, VK_CONTROL},
    {XK_Alt_L, VK_MENU}, {XK_Alt_R, VK_MENU}, {XK_Meta_L, VK_MENU}, {XK_Meta_R, VK_MENU},
    {XK_ISO_Level3_Shift, VK_MENU},
    {XK_Super_L, VK_LWIN}, {XK_Super_R, VK_RWIN},
    {XK_semicolon, VK_OEM_1}, {XK_equal, VK_OEM_PLUS}, {XK_comma, VK_OEM_COMMA},
    {XK_minus, VK_OEM_MINUS}, {XK_period, VK_OEM_PERIOD}, {XK_slash, VK_OEM_2},
    {XK_grave, VK_OEM_3}, {XK_bracketleft, VK_OEM_4}, {XK_backslash, VK_OEM_5},
    {XK_bracketright, VK_OEM_6}, {XK_apostrophe, VK_OEM_7}, {XK_less, VK_OEM_102},
    {XF86XK_AudioMute, VK_VOLUME_MUTE}, {XF86XK_AudioLowerVolume, VK_VOLUME_DOWN},
    {XF86XK_AudioRaiseVolume, VK_VOLUME_UP}, {XF86XK_AudioNext, VK_MEDIA_NEXT_TRACK},
    {XF86XK_AudioPrev, VK_MEDIA_PREV_TRACK}, {XF86XK_AudioStop, VK_MEDIA_STOP},
    {XF86XK_AudioPlay, VK_MEDIA_PLAY_PAUSE}, {XF86XK_Mail, VK_LAUNCH_MAIL},
    {XF86XK_Back, VK_BROWSER_BACK}, {XF86XK_Forward, VK_BROWSER_FORWARD},
    {XF86XK_Refresh, VK_BROWSER_REFRESH}, {XF86XK_Stop, VK_BROWSER_STOP},
    {XF86XK_Search, VK_BROWSER_SEARCH}, {XF86XK_Favorites, VK_BROWSER_FAVORITES},
    {XF86XK_HomePage, VK_BROWSER_HOME}, {XF86XK_Sleep, VK_SLEEP},
    // Only typed: the messages of the sided keys carry the plain codes, as on Win32.
    {XK_Shift_L, VK_LSHIFT}, {XK_Shift_R, VK_RSHIFT}, {XK_Control_L, VK_LCONTROL},
    {XK_Control_R, VK_RCONTROL}, {XK_Alt_L, VK_LMENU}, {XK_Alt_R, VK_RMENU},
};
constexpr int kFunctionKeys = 24;

uint32_t VirtualKeyFromKeysym(KeySym ks) noexcept {
    if (ks >= XK_a && ks <= XK_z)
        return static_cast<uint32_t>('A' + (ks - XK_a));
    if (ks >= XK_A && ks <= XK_Z)
        return static_cast<uint32_t>('A' + (ks - XK_A));
    if (ks >= XK_0 && ks <= XK_9)
        return static_cast<uint32_t>('0' + (ks - XK_0));
    if (ks >= XK_F1 && ks < XK_F1 + kFunctionKeys)
        return static_cast<uint32_t>(VK_F1 + (ks - XK_F1));
    for (const tagKeyVk& e : kKeyVk)
        if (e.keysym == ks)
            return e.vk;
    return 0;
}

}  // namespace

const tagXConnection* GetConnection() noexcept {
    static const tagXConnection* s_pConnection = Open();
    return s_pConnection;
}

const std::string& ConnectionError() noexcept {
    GetConnection();
    return ErrorText();
}

bool ErrorSince(Display* pDisplay, unsigned long nFirstSerial, XID resource) noexcept {
    std::lock_guard lock(s_errorMutex);
    const uint64_t nKept = s_nErrors < kErrorRingSize ? s_nErrors : kErrorRingSize;
    for (uint64_t i = 0; i < nKept; ++i) {
        const tagErrorEntry& e = s_errors[(s_nErrors - 1 - i) % kErrorRingSize];
        if (e.pDisplay == pDisplay && e.error.nSerial >= nFirstSerial &&
            (resource == 0 || e.error.nResourceId == resource))
            return true;
    }
    return false;
}

bool IsReportedBad(XID resource) noexcept {
    std::lock_guard lock(s_errorMutex);
    return s_badResources.count(resource) != 0;
}

void ForgetBad(XID resource) noexcept {
    std::lock_guard lock(s_errorMutex);
    s_badResources.erase(resource);
}

uint32_t VirtualKeyFromKeysyms(KeySym base, KeySym shifted) noexcept {
    // The keypad's meaning depends on Num Lock, which only the shifted keysym knows.
    if (IsKeypadKey(base) || IsKeypadKey(shifted)) {
        const uint32_t vk = VirtualKeyFromKeysym(shifted);
        if (vk != 0)
            return vk;
    }
    return VirtualKeyFromKeysym(base);
}

KeySym KeysymFromVirtualKey(uint32_t vk) noexcept {
    if (vk >= 'A' && vk <= 'Z')
        return XK_a + (vk - 'A');
    if (vk >= '0' && vk <= '9')
        return XK_0 + (vk - '0');
    if (vk >= VK_F1 && vk < VK_F1 + kFunctionKeys)
        return XK_F1 + (vk - VK_F1);
    for (const tagKeyVk& e : kKeyVk)
        if (e.vk == vk)
            return e.keysym;
    return NoSymbol;
}

void ScanCodeFromKeycode(unsigned nKeycode, uint32_t& nScan, bool& bExtended) noexcept {
    nScan = 0;
    bExtended = false;
    if (nKeycode < kEvdevOffset)
        return;
    const unsigned nEvdev = nKeycode - kEvdevOffset;
    for (const tagEvdevScan& e : kEvdevScan) {
        if (e.nEvdev == nEvdev) {
            nScan = e.nScan;
            bExtended = e.bExtended;
            return;
        }
    }
    if (nEvdev <= kLastPlainScan)
        nScan = nEvdev;
}

}  // namespace X11

bool InitWindowSystem() noexcept { return X11::GetConnection() != nullptr; }

std::string WindowSystemError() { return X11::ConnectionError(); }

bool IsGLAvailable() noexcept {
    const X11::tagXConnection* c = X11::GetConnection();
    return c != nullptr && c->bGlx;
}

bool SyncWindowSystem() noexcept {
    const X11::tagXConnection* c = X11::GetConnection();
    if (c == nullptr)
        return false;
    XSync(c->pUi, False);
    if (c->pGl != nullptr)
        XSync(c->pGl, False);
    return true;
}

uint64_t GetWindowSystemErrorCount() noexcept {
    std::lock_guard lock(X11::s_errorMutex);
    return X11::s_nErrors;
}

bool GetLastWindowSystemError(tagXWindowSystemError& out) noexcept {
    std::lock_guard lock(X11::s_errorMutex);
    if (X11::s_nErrors == 0)
        return false;
    out = X11::s_errors[(X11::s_nErrors - 1) % X11::kErrorRingSize].error;
    return true;
}

}  // namespace Veltrane::QOV::Platform
