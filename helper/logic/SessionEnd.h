// What the helper does when Windows ends its session, or only this program.
// Plain C++.
#pragma once

#include <cstdint>

namespace glyphwick {

// ENDSESSION_CLOSEAPP in WM_ENDSESSION's lParam: the Restart Manager closes
// only this program (an installer replacing its file), the session goes on.
inline constexpr std::uint64_t kEndSessionCloseApp = 0x00000001u;

enum class SessionEndAction {
    KeepRunning,    // the end was called off
    EndGivingBack,  // only the helper ends: the windows get their own icons back, as at WM_CLOSE
    EndAtOnce,      // the session ends, and the browser's windows with it: nothing is given back
};

constexpr SessionEndAction OnEndSession(bool ending, std::uint64_t flags)
{
    if (!ending) {
        return SessionEndAction::KeepRunning;
    }
    return (flags & kEndSessionCloseApp) != 0 ? SessionEndAction::EndGivingBack : SessionEndAction::EndAtOnce;
}

}  // namespace glyphwick
