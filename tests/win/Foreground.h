// Bringing a test's window to the front. Windows lets a process set the
// foreground window only in the cases SetForegroundWindow's documentation
// lists, and a test that a CI runner started may be in none of them: its
// window then stays behind and the helper, which serves only the window in
// front, gives it nothing. The ways in that documentation names for such a
// process: the process that received the last input event may set it (so a
// synthesized press and release of Alt, the key Windows itself uses for
// this, comes first), and a thread attached to the foreground thread's input
// shares its right. A test that still cannot get the foreground fails with
// kForegroundRefused rather than with a missing icon.
#pragma once

#include <windows.h>

namespace glyphwick::test {

inline constexpr char kForegroundRefused[] =
    "the test window could not get the foreground: Windows' foreground lock refused it (the test process is "
    "not in front and did not receive the last input); run the tests in an interactive session";

// A window of another thread may become the foreground one a moment after
// SetForegroundWindow has returned.
inline bool BecomesForeground(HWND window)
{
    for (int i = 0; i < 50 && GetForegroundWindow() != window; ++i) {
        Sleep(10);
    }
    return GetForegroundWindow() == window;
}

inline bool BringToFront(HWND window)
{
    if (GetForegroundWindow() == window || (SetForegroundWindow(window) && BecomesForeground(window))) {
        return true;
    }
    INPUT alt[2] = {};
    alt[0].type = INPUT_KEYBOARD;
    alt[0].ki.wVk = VK_MENU;
    alt[1] = alt[0];
    alt[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(2, alt, sizeof(INPUT));
    if (SetForegroundWindow(window) && GetForegroundWindow() == window) {
        return true;
    }
    const DWORD front = GetWindowThreadProcessId(GetForegroundWindow(), nullptr);
    const DWORD self = GetCurrentThreadId();
    const bool attached = front != 0 && front != self && AttachThreadInput(self, front, TRUE);
    BringWindowToTop(window);
    SetForegroundWindow(window);
    if (attached) {
        AttachThreadInput(self, front, FALSE);
    }
    return GetForegroundWindow() == window;
}

}  // namespace glyphwick::test
