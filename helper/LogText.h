// Formatting of log lines. Plain C++.
#pragma once

#include <string>

namespace glyphwick {

// A system message without its trailing blanks, control characters and full stops.
inline std::wstring TrimSystemMessage(std::wstring text)
{
    while (!text.empty() && (text.back() <= L' ' || text.back() == L'.')) {
        text.pop_back();
    }
    return text;
}

}  // namespace glyphwick
