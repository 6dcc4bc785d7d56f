// Message boxes raised by the code under test, answered on the test's own
// thread, and a stand-in for the installer's main window.
//
//   kdrtest::InstallerWindow installer("Test Product Setup");
//   kdrtest::MessageBoxAnswerer boxes(IDCANCEL);
//   session.setProperty("UILevel", "5");
//   EXPECT_EQ(MsiUtil_MessageBox(session.handle(), MB_OKCANCEL | MB_ICONWARNING, 25078, IDOK), IDCANCEL);
//   ASSERT_EQ(boxes.boxes().size(), 1u);
//   EXPECT_EQ(boxes.boxes()[0].owner, installer.handle());
//
// The answerer hooks only the thread that creates it (WH_CBT): a box shown
// while no answerer exists on that thread waits for a user, so create one
// before anything may raise a box. Boxes need a display: the test programs
// run with one (see wine-run.sh).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace kdrtest {

// What could be observed of one box when it was activated.
struct ShownBox {
    std::string caption;
    std::string text;
    HWND owner = nullptr;
    std::vector<int> buttons;  // ids of the visible buttons, ascending (IDOK 1, IDCANCEL 2, IDYES 6, IDNO 7 ...)
    UINT icon = 0;             // MB_ICONHAND, MB_ICONQUESTION, MB_ICONEXCLAMATION, MB_ICONASTERISK or 0
};

class MessageBoxAnswerer {
public:
    // Answers every box on this thread with the button `answer` (IDOK, IDNO ...).
    explicit MessageBoxAnswerer(int answer = IDOK);
    ~MessageBoxAnswerer();
    MessageBoxAnswerer(const MessageBoxAnswerer&) = delete;
    MessageBoxAnswerer& operator=(const MessageBoxAnswerer&) = delete;

    void setAnswer(int answer) { answer_ = answer; }
    const std::vector<ShownBox>& boxes() const { return boxes_; }

private:
    static LRESULT CALLBACK Hook(int code, WPARAM wParam, LPARAM lParam);
    void answer(HWND box);

    HHOOK hook_ = nullptr;
    int answer_;
    HWND last_ = nullptr;
    std::vector<ShownBox> boxes_;
    MessageBoxAnswerer* outer_ = nullptr;
};

// A hidden top-level window of class "MsiDialogCloseClass" with `title`,
// standing for the installer's main window while it exists.
class InstallerWindow {
public:
    explicit InstallerWindow(const std::string& title);
    ~InstallerWindow();
    InstallerWindow(const InstallerWindow&) = delete;
    InstallerWindow& operator=(const InstallerWindow&) = delete;

    HWND handle() const { return window_; }

private:
    HWND window_ = nullptr;
};

}  // namespace kdrtest
