// How a running helper's main window is known: its class, and a mark the
// helper puts on it, so that a window of the same class that another program
// made is never taken for it.
#pragma once

#include <windows.h>

namespace glyphwick {

inline constexpr wchar_t kHelperWindowClass[] = L"TFormGlyphwick";
inline constexpr wchar_t kHelperWindowMark[] = L"GlyphwickHelper";

// The running helper's main window, or none.
inline HWND FindHelperMainWindow()
{
    HWND window = nullptr;
    while ((window = FindWindowExW(nullptr, window, kHelperWindowClass, nullptr)) != nullptr) {
        if (GetPropW(window, kHelperWindowMark) != nullptr) {
            return window;
        }
    }
    return nullptr;
}

}  // namespace glyphwick
