// Formatting of log lines. Plain C++.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace glyphwick {

// A system message without its trailing blanks, control characters and full stops.
inline std::wstring TrimSystemMessage(std::wstring text)
{
    while (!text.empty() && (text.back() <= L' ' || text.back() == L'.')) {
        text.pop_back();
    }
    return text;
}

// The log keeps its most recent lines; the helper runs for weeks. Lines go
// in batches: each removal from the start makes the control lay out its
// whole text again, so once it holds kLogLineLimit + kLogDropBatch lines
// the oldest kLogDropBatch go at once.
inline constexpr std::size_t kLogLineLimit = 1000;
inline constexpr std::size_t kLogDropBatch = 100;

// Where `text` goes on once its first `count` lines, each ended by "\r\n",
// are dropped: whole lines only, so no line is ever shown cut. The text's
// end when it has no more than `count` line ends.
inline std::size_t AfterFirstLines(std::wstring_view text, std::size_t count)
{
    std::size_t position = 0;
    for (; count > 0; --count) {
        const std::size_t end = text.find(L"\r\n", position);
        if (end == std::wstring_view::npos) {
            return text.size();
        }
        position = end + 2;
    }
    return position;
}

}  // namespace glyphwick
