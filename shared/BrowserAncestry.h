// Which browser started a host: its parent process, or the parent of the
// cmd.exe that started it (Chromium starts hosts through "cmd.exe /d /c" by
// default), guarded against process ids that were used again. Plain C++,
// shared by both programs: the host checks that the window in front is its
// browser's, the helper that the window it gives an icon to is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace glyphwick {

struct ProcessFacts {
    std::uint32_t parentId = 0;  // 0: none the system can tell
    std::uint64_t createdAt = 0; // FILETIME, 100 ns units
    std::wstring imageName;      // the file name of its program, without folder
};

class ProcessLookup {
public:
    virtual ~ProcessLookup() = default;
    // What the system says of a running process; none when it cannot be asked.
    virtual std::optional<ProcessFacts> Facts(std::uint32_t processId) = 0;
};

inline bool IsCommandProcessor(std::wstring_view imageName)
{
    constexpr std::wstring_view kCmd = L"cmd.exe";
    if (imageName.size() != kCmd.size()) {
        return false;
    }
    for (std::size_t i = 0; i < kCmd.size(); ++i) {
        const wchar_t c = imageName[i];
        if ((c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c) != kCmd[i]) {
            return false;
        }
    }
    return true;
}

// The process that started `child`, known by `facts`: none when it has no
// parent, when that parent cannot be asked, or when the process of that id
// began after the child (the parent has ended and its id went to another).
inline std::optional<std::uint32_t> ParentOf(ProcessLookup& lookup, std::uint32_t childId, const ProcessFacts& facts)
{
    if (facts.parentId == 0 || facts.parentId == childId) {
        return std::nullopt;
    }
    const std::optional<ProcessFacts> parent = lookup.Facts(facts.parentId);
    if (!parent || parent->createdAt > facts.createdAt) {
        return std::nullopt;
    }
    return facts.parentId;
}

// The program that started `processId`, looking through one cmd.exe; none
// when it cannot be told.
inline std::optional<std::uint32_t> StarterOf(ProcessLookup& lookup, std::uint32_t processId)
{
    const std::optional<ProcessFacts> self = lookup.Facts(processId);
    if (!self) {
        return std::nullopt;
    }
    const std::optional<std::uint32_t> parentId = ParentOf(lookup, processId, *self);
    if (!parentId) {
        return std::nullopt;
    }
    const std::optional<ProcessFacts> parent = lookup.Facts(*parentId);
    if (!parent || !IsCommandProcessor(parent->imageName)) {
        return parentId;
    }
    return ParentOf(lookup, *parentId, *parent);
}

// Whether an icon that `client` sent may go to a window of `owner`: the
// client's starter (a browser) owns it, or the client itself does; or the
// starter is no browser at all (a shell, a script: `starterIsBrowser()`
// tells, asked only then), and the client is served as before.
template <typename StarterIsBrowser>
bool MayGiveIconTo(std::optional<std::uint32_t> starter, std::uint32_t client, std::uint32_t owner,
                   StarterIsBrowser starterIsBrowser)
{
    if (!starter || owner == *starter || owner == client) {
        return true;
    }
    return !starterIsBrowser();
}

}  // namespace glyphwick
