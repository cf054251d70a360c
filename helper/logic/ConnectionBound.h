// A connection's bound holds whatever the client has already written: no
// message is taken after it, however many wait in the pipe's buffer, and an
// icon's wait for room in its window's share ends with it. So a client that
// writes faster than its window can take keeps no listener, and no host
// beside it, waiting. Plain C++.
#pragma once

#include <cstdint>

namespace glyphwick {

// Whether a listener reads another message at `nowMs`, its connection's
// bound (cut short by the helper's end) being `deadlineMs`.
constexpr bool TakesAnotherMessage(std::uint64_t nowMs, std::uint64_t deadlineMs)
{
    return nowMs < deadlineMs;
}

// How long an icon may wait for room in its window's share: at most
// `longestMs`, and never past the connection's bound.
constexpr std::uint32_t ShareWaitMs(std::uint64_t nowMs, std::uint64_t deadlineMs, std::uint32_t longestMs)
{
    const std::uint64_t left = deadlineMs > nowMs ? deadlineMs - nowMs : 0;
    return static_cast<std::uint32_t>(left < longestMs ? left : longestMs);
}

}  // namespace glyphwick
