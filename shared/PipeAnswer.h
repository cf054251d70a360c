// What the helper says back on the icon pipe. Each line is one pipe message
// of ASCII text: a word, a space, the identity of the helper run that says
// it, and a line feed. "hello" comes as soon as a connection is made; each
// message the helper reads is then answered with one of the other words.
// A client that never reads loses nothing: the helper stops answering it
// rather than wait. Plain C++, shared by both programs.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace glyphwick {

enum class HelperAnswer {
    Hello,            // the connection is served by a helper that answers
    Taken,            // the icon goes to the browser window in front (unless a newer one for it replaces it)
    NoIcon,           // the payload is no icon the helper can use
    NoBrowserWindow,  // no browser window is in front
    Ending,           // the helper is ending and takes nothing more
    Failed,           // the helper could not take it (out of resources)
};

// Longer lines are no answers; the identity is at most this long.
inline constexpr std::size_t kMaxAnswerBytes = 96;
inline constexpr std::size_t kMaxHelperIdBytes = 48;

inline constexpr std::string_view AnswerWord(HelperAnswer answer)
{
    switch (answer) {
    case HelperAnswer::Hello:
        return "hello";
    case HelperAnswer::Taken:
        return "taken";
    case HelperAnswer::NoIcon:
        return "no-icon";
    case HelperAnswer::NoBrowserWindow:
        return "no-browser-window";
    case HelperAnswer::Ending:
        return "ending";
    case HelperAnswer::Failed:
        return "failed";
    }
    return "";
}

// An identity is letters, digits, '-' and '.', so it needs no quoting anywhere.
inline bool IsHelperId(std::string_view id)
{
    if (id.empty() || id.size() > kMaxHelperIdBytes) {
        return false;
    }
    for (const char c : id) {
        const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
                           c == '.';
        if (!plain) {
            return false;
        }
    }
    return true;
}

inline std::string FormatAnswer(HelperAnswer answer, std::string_view helperId)
{
    std::string line(AnswerWord(answer));
    line += ' ';
    line += helperId;
    line += '\n';
    return line;
}

struct ParsedAnswer {
    HelperAnswer answer;
    std::string helperId;
};

// One line without its line feed; none when it is not an answer.
inline std::optional<ParsedAnswer> ParseAnswer(std::string_view line)
{
    const std::size_t space = line.find(' ');
    if (line.size() > kMaxAnswerBytes || space == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view word = line.substr(0, space);
    const std::string_view id = line.substr(space + 1);
    if (!IsHelperId(id)) {
        return std::nullopt;
    }
    for (const HelperAnswer answer : {HelperAnswer::Hello, HelperAnswer::Taken, HelperAnswer::NoIcon,
                                      HelperAnswer::NoBrowserWindow, HelperAnswer::Ending, HelperAnswer::Failed}) {
        if (word == AnswerWord(answer)) {
            return ParsedAnswer{answer, std::string(id)};
        }
    }
    return std::nullopt;
}

}  // namespace glyphwick
