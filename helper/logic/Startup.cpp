#include "Startup.h"

namespace glyphwick {

StartupDecision DecideStartup(StartupPlatform& platform)
{
    // The claim, not a window, decides: two copies started at the same
    // moment cannot both win it, and a window of the same class that some
    // other program made does not stop the helper from starting.
    if (platform.ClaimSingleInstance()) {
        return StartupDecision::BecomeResident;
    }
    // The other copy may be starting and not have its window yet, or ending
    // (its window already gone): then this copy takes over once it has gone.
    const std::uint64_t deadline = platform.NowMs() + kRunningWindowWaitMs;
    for (;;) {
        if (const StartupPlatform::Window window = platform.FindRunningWindow()) {
            platform.AllowSetForeground(platform.ProcessOfWindow(window));
            platform.SendShowSignal(window, kShowSignalTimeoutMs);
            return StartupDecision::SignalledRunningCopy;
        }
        if (platform.NowMs() >= deadline) {
            return StartupDecision::EndQuietly;
        }
        platform.Pause(kRunningWindowPollMs);
        if (platform.ClaimSingleInstance()) {
            return StartupDecision::BecomeResident;
        }
    }
}

}  // namespace glyphwick
