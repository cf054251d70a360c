// Whether a browser window runs with higher rights than the helper: Windows
// then drops the helper's WM_SETICON to it (User Interface Privilege
// Isolation), so an icon for it is not taken. Plain C++.
#pragma once

#include <cstdint>
#include <optional>

namespace glyphwick {

// Integrity levels are the last sub-authority of a token's mandatory label
// (medium 0x2000, high 0x3000, system 0x4000). A level that cannot be read
// says nothing: the icon is taken as before.
constexpr bool RunsAboveHelper(std::optional<std::uint32_t> windowLevel, std::optional<std::uint32_t> helperLevel)
{
    return windowLevel && helperLevel && *windowLevel > *helperLevel;
}

}  // namespace glyphwick
