// How a running helper's main window is known and reached: its class, a
// mark the helper puts on it (so that a window of the same class that
// another program made is never taken for it), and the show signal that
// brings its log to the front.
#pragma once

#include <windows.h>

namespace glyphwick {

inline constexpr wchar_t kHelperWindowClass[] = L"TFormGlyphwick";
inline constexpr wchar_t kHelperWindowMark[] = L"GlyphwickHelper";

// The show signal: the registered message of this name, with ShowLogTag as
// wParam and the receiving window's own handle as lParam.
inline constexpr wchar_t kShowSignalName[] = L"WM_Glyphwick";
inline constexpr WPARAM ShowLogTag = 3344;

// The first marked helper window that `accept(window)` takes, or none.
template <typename Accept>
HWND FindMarkedHelperWindow(Accept accept)
{
    HWND window = nullptr;
    while ((window = FindWindowExW(nullptr, window, kHelperWindowClass, nullptr)) != nullptr) {
        if (GetPropW(window, kHelperWindowMark) != nullptr && accept(window)) {
            return window;
        }
    }
    return nullptr;
}

// The running helper's main window, or none.
inline HWND FindHelperMainWindow()
{
    return FindMarkedHelperWindow([](HWND) { return true; });
}

}  // namespace glyphwick
