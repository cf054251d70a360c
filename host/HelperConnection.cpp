#include "HelperConnection.h"

#include <algorithm>

namespace glyphwick::host {

namespace {

// All instances are connected: wait for one to come free. A helper is never
// started here; one is running.
bool WaitOutBusyPipe(HelperPlatform& platform)
{
    const std::uint64_t limit = platform.NowMs() + kBusyWaitLimitMs;
    std::uint64_t stall = platform.NowMs() + kBusyStallMs;
    for (;;) {
        const std::uint64_t now = platform.NowMs();
        const std::uint64_t deadline = stall < limit ? stall : limit;
        if (now >= deadline) {
            return false;
        }
        if (!platform.WaitForFreeInstance(static_cast<std::uint32_t>(deadline - now))) {
            return false;
        }
        const std::uint32_t error = platform.OpenHelperPipe();
        if (error == 0) {
            return true;
        }
        if (error != kErrorPipeBusy) {
            return false;
        }
        // An instance came free and another client took it first: the helper
        // is making progress, so it gets another stall period.
        stall = platform.NowMs() + kBusyStallMs;
    }
}

bool StartHelperAndReopen(HelperPlatform& platform)
{
    platform.StartHelper();
    platform.WaitForHelperIdle(kHelperIdleWaitMs);
    const std::uint64_t deadline = platform.NowMs() + kReopenBoundMs;
    std::uint32_t pause = kFirstReopenPauseMs;
    for (;;) {
        if (platform.OpenHelperPipe() == 0) {
            return true;
        }
        const std::uint64_t now = platform.NowMs();
        if (now >= deadline) {
            return false;
        }
        platform.Pause(static_cast<std::uint32_t>(std::min<std::uint64_t>(pause, deadline - now)));
        pause = std::min(pause + kReopenPauseGrowthMs, kLongestReopenPauseMs);
    }
}

class StartTurn {
public:
    explicit StartTurn(HelperPlatform& platform)
        : platform_(platform), held_(platform.AcquireStartTurn(kStartTurnWaitMs)) {}
    ~StartTurn()
    {
        if (held_) {
            platform_.ReleaseStartTurn();
        }
    }
    StartTurn(const StartTurn&) = delete;
    StartTurn& operator=(const StartTurn&) = delete;
    bool held() const { return held_; }

private:
    HelperPlatform& platform_;
    bool held_;
};

// No pipe: hosts take turns, and whoever had the turn before may have
// started the helper meanwhile, so look again before starting one.
bool StartHelperInTurn(HelperPlatform& platform)
{
    std::uint32_t error = 0;
    {
        const StartTurn turn(platform);
        error = platform.OpenHelperPipe();
        if (error == kErrorFileNotFound && turn.held()) {
            return StartHelperAndReopen(platform);
        }
    }
    if (error == 0) {
        return true;
    }
    if (error == kErrorPipeBusy) {
        return WaitOutBusyPipe(platform);
    }
    return false;
}

bool Connect(HelperPlatform& platform)
{
    switch (platform.OpenHelperPipe()) {
    case 0:
        return true;
    case kErrorFileNotFound:
        return StartHelperInTurn(platform);
    case kErrorPipeBusy:
        return WaitOutBusyPipe(platform);
    default:
        return false;
    }
}

}  // namespace

bool ConnectToHelper(HelperPlatform& platform)
{
    if (!Connect(platform)) {
        return false;
    }
    // The pipe's name is one for the whole machine; another session's helper
    // would put the icon on another screen.
    const std::optional<std::uint32_t> server = platform.PipeServerSessionId();
    return server && *server == platform.OwnSessionId();
}

}  // namespace glyphwick::host
