// A connection's bound holds whatever the client has already written: no
// message is taken after it, however many wait in the pipe's buffer. So a
// client that writes faster than the helper takes keeps no listener, and no
// host beside it, waiting for long (the last icon taken may still wait its
// turn for room in its window's share). Plain C++.
#pragma once

#include <cstdint>

namespace glyphwick {

// Whether a listener reads another message at `nowMs`, its connection's
// bound (cut short by the helper's end) being `deadlineMs`.
constexpr bool TakesAnotherMessage(std::uint64_t nowMs, std::uint64_t deadlineMs)
{
    return nowMs < deadlineMs;
}

}  // namespace glyphwick
