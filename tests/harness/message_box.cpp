/*
 * Answers message boxes shown on the creating thread. A thread-local CBT hook spots each
 * dialog-class window as it activates, records its caption, text, owner, visible buttons and icon,
 * then posts a click on the chosen button. Answerers nest: each remembers the one it replaced and
 * restores it when destroyed, so only the innermost records and answers. InstallerWindow creates a
 * top-level window with a fixed class name that is never shown.
 */
#include "harness/message_box.h"

#include <algorithm>

namespace kdrtest {

namespace {

// The answerer the hook reports to; it is thread-local because the hook fires only on the thread
// that installed it.
thread_local MessageBoxAnswerer* t_answerer = nullptr;

// Control ids of a message box's text and icon.
constexpr int kTextId = 0xFFFF;
constexpr int kIconId = 1088;

std::string TextOf(HWND window) {
    char text[4096] = {};
    GetWindowTextA(window, text, sizeof(text));
    return text;
}

UINT IconStyle(HWND box) {
    // The icon is matched by comparing its handle with the shared system icons LoadIconA returns;
    // an icon that matches none gives 0.
    const HICON shown = reinterpret_cast<HICON>(SendDlgItemMessageA(box, kIconId, STM_GETICON, 0, 0));
    if (shown == nullptr) return 0;
    const struct {
        LPCSTR id;
        UINT style;
    } icons[] = {{IDI_HAND, MB_ICONHAND},
                 {IDI_QUESTION, MB_ICONQUESTION},
                 {IDI_EXCLAMATION, MB_ICONEXCLAMATION},
                 {IDI_ASTERISK, MB_ICONASTERISK}};
    for (const auto& icon : icons)
        if (LoadIconA(nullptr, icon.id) == shown) return icon.style;
    return 0;
}

BOOL CALLBACK AddButton(HWND child, LPARAM param) {
    char cls[32] = {};
    GetClassNameA(child, cls, sizeof(cls));
    if (lstrcmpiA(cls, "Button") == 0 && (GetWindowLongA(child, GWL_STYLE) & WS_VISIBLE))
        reinterpret_cast<std::vector<int>*>(param)->push_back(GetDlgCtrlID(child));
    return TRUE;
}

}  // namespace

MessageBoxAnswerer::MessageBoxAnswerer(int answer) : answer_(answer), outer_(t_answerer) {
    t_answerer = this;
    hook_ = SetWindowsHookExA(WH_CBT, &MessageBoxAnswerer::Hook, nullptr, GetCurrentThreadId());
}

MessageBoxAnswerer::~MessageBoxAnswerer() {
    if (hook_) UnhookWindowsHookEx(hook_);
    t_answerer = outer_;
}

LRESULT CALLBACK MessageBoxAnswerer::Hook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_ACTIVATE && t_answerer != nullptr) {
        HWND window = reinterpret_cast<HWND>(wParam);
        char cls[16] = {};
        GetClassNameA(window, cls, sizeof(cls));
        // #32770 is the dialog class; comparing with last_ keeps a box that is activated again
        // from being recorded and answered twice.
        if (lstrcmpA(cls, "#32770") == 0 && window != t_answerer->last_) t_answerer->answer(window);
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

void MessageBoxAnswerer::answer(HWND box) {
    last_ = box;
    ShownBox shown;
    shown.caption = TextOf(box);
    shown.text = TextOf(GetDlgItem(box, kTextId));
    shown.owner = GetWindow(box, GW_OWNER);
    EnumChildWindows(box, &AddButton, reinterpret_cast<LPARAM>(&shown.buttons));
    std::sort(shown.buttons.begin(), shown.buttons.end());
    shown.icon = IconStyle(box);
    boxes_.push_back(shown);
    // Posted, not sent, so the click is handled in the box's own message loop after activation
    // finishes.
    PostMessageA(box, WM_COMMAND, MAKEWPARAM(answer_, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(box, answer_)));
}

InstallerWindow::InstallerWindow(const std::string& title) {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "MsiDialogCloseClass";
    RegisterClassA(&wc);  // fails harmlessly when already registered
    window_ = CreateWindowExA(0, "MsiDialogCloseClass", title.c_str(), WS_OVERLAPPEDWINDOW, 0, 0, 200, 100,
                              nullptr, nullptr, wc.hInstance, nullptr);
}

InstallerWindow::~InstallerWindow() {
    if (window_) DestroyWindow(window_);
}

}  // namespace kdrtest
