// Which foreground windows get icons: the top-level windows of Chromium-based
// browsers, by their exact class names.
#pragma once

#include <string_view>

namespace glyphwick {

inline bool IsBrowserWindowClass(std::wstring_view className)
{
    return className == L"Chrome_WidgetWin_1" || className == L"Chrome_WidgetWin_0";
}

}  // namespace glyphwick
