// Bringing a test's window to the front. SetForegroundWindow's
// documentation lets a process set the foreground window only when one of
// these holds: it is the foreground process, it was started by the
// foreground process, it received the last input event, there is no
// foreground process, it is being debugged, the foreground process is not a
// Modern Application or the Start Screen, the foreground is not locked
// (LockSetForegroundWindow), the foreground lock time-out has expired; and
// in every case no menus are active. A test that a CI runner started may
// meet none of them: its window then stays behind, and the helper, which
// serves only the window in front, gives it nothing. What is tried here,
// beyond a plain call: a synthesized press and release of Alt, so that this
// process sent the last input (Windows' own way; a lone Alt can also put
// the window in front into menu mode, and active menus refuse the call),
// and a thread attached to the foreground thread's input, which the
// documentation does not name as a way at all. A test that still cannot get
// the foreground fails with kForegroundRefused rather than with a missing
// icon.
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

// A window of a browser's class made by this program and brought to the
// front (none when it could not get there): the benches' own "browser", so
// that the hosts they start as a browser does find their browser's window
// in front.
inline HWND OpenOwnBrowserWindow()
{
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"Chrome_WidgetWin_1";
    RegisterClassW(&windowClass);
    HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"Glyphwick bench", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0,
                                  0, 200, 100, nullptr, nullptr, windowClass.hInstance, nullptr);
    if (window != nullptr && !BringToFront(window)) {
        DestroyWindow(window);
        return nullptr;
    }
    return window;
}

}  // namespace glyphwick::test
