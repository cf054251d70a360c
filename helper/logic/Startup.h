// The helper's start-up decision: become the resident copy, or show the
// running copy's log and end. Plain C++; the platform is reached only through
// StartupPlatform, so the order of calls is checked without Windows.
#pragma once

#include <cstdint>

namespace glyphwick {

// A copy that finds another one starting (or ending) waits this long for
// its window or for its claim to go.
inline constexpr std::uint32_t kRunningWindowWaitMs = 5000;
inline constexpr std::uint32_t kRunningWindowPollMs = 50;
// The show signal gives up on a running copy that does not answer.
inline constexpr std::uint32_t kShowSignalTimeoutMs = 5000;

class StartupPlatform {
public:
    using Window = std::uintptr_t;

    virtual ~StartupPlatform() = default;
    // Claims the helper's name in this session; true when no other copy
    // holds it. The claim lasts as long as the process.
    virtual bool ClaimSingleInstance() = 0;
    // The running copy's main window (of the helper's class and marked as a
    // helper's own), or 0.
    virtual Window FindRunningWindow() = 0;
    virtual std::uint32_t ProcessOfWindow(Window window) = 0;
    // Lets that process take the foreground, which this one (started by the
    // user) may hand on and a background process may not take by itself.
    virtual void AllowSetForeground(std::uint32_t processId) = 0;
    // The show signal; false when the window did not answer in time.
    virtual bool SendShowSignal(Window window, std::uint32_t timeoutMs) = 0;
    virtual void Pause(std::uint32_t ms) = 0;
    virtual std::uint64_t NowMs() = 0;
};

enum class StartupDecision { BecomeResident, SignalledRunningCopy, EndQuietly };

StartupDecision DecideStartup(StartupPlatform& platform);

}  // namespace glyphwick
