// What the helper says back on the icon pipe. Each line is one pipe message
// of ASCII text: a word, a space, the identity of the helper run that says
// it, and a line feed. "hello" comes as soon as a connection is made; each
// message the helper reads is then answered with one of the other words.
// A client that never reads loses nothing: the helper stops answering it
// rather than wait. "taken" comes in one message with a line before it
// that names the window that took the icon, "window HEX" (a word no
// answer has, so a client that does not know it passes over it). The
// helper lets a connection go only once the client has closed it, or a
// short while after its last answer: an answer is never dropped unread by
// the disconnect. Plain C++, shared by both programs.
#pragma once

#include <cstddef>
#include <cstdint>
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
    Elevated,         // the browser window in front runs with higher rights than the helper
};

inline constexpr HelperAnswer kHelperAnswers[] = {HelperAnswer::Hello,  HelperAnswer::Taken,
                                                  HelperAnswer::NoIcon, HelperAnswer::NoBrowserWindow,
                                                  HelperAnswer::Ending, HelperAnswer::Failed,
                                                  HelperAnswer::Elevated};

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
    case HelperAnswer::Elevated:
        return "elevated-window";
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

// The line before "taken": the window that took the icon, as a number.
inline std::string FormatWindowNote(std::uint64_t window)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string digits;
    do {
        digits.insert(digits.begin(), kHex[window & 0xF]);
        window >>= 4;
    } while (window != 0);
    return "window " + digits + "\n";
}

// One line without its line feed; none when it is no window note.
inline std::optional<std::uint64_t> ParseWindowNote(std::string_view line)
{
    constexpr std::string_view kWord = "window ";
    if (line.size() <= kWord.size() || line.size() > kWord.size() + 16 || line.substr(0, kWord.size()) != kWord) {
        return std::nullopt;
    }
    std::uint64_t window = 0;
    for (const char c : line.substr(kWord.size())) {
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) {
            return std::nullopt;
        }
        window = window << 4 | static_cast<std::uint64_t>(digit);
    }
    return window;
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
    for (const HelperAnswer answer : kHelperAnswers) {
        if (word == AnswerWord(answer)) {
            return ParsedAnswer{answer, std::string(id)};
        }
    }
    return std::nullopt;
}

}  // namespace glyphwick
