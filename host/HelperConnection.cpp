#include "HelperConnection.h"

namespace glyphwick::host {

namespace {

// All instances are connected: wait for one to come free, at most the budget
// in all. A helper is never started here; one is running.
bool WaitOutBusyPipe(HelperPlatform& platform)
{
    const std::uint64_t deadline = platform.NowMs() + kBusyWaitBudgetMs;
    for (;;) {
        const std::uint64_t now = platform.NowMs();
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
        // Another client took the free instance first: wait again.
    }
}

bool StartHelperAndReopen(HelperPlatform& platform)
{
    platform.StartHelper();
    platform.WaitForHelperIdle(kHelperIdleWaitMs);
    for (int attempt = 0; attempt < kReopenAttempts; ++attempt) {
        platform.Pause(kReopenPauseMs);
        if (platform.OpenHelperPipe() == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool ConnectToHelper(HelperPlatform& platform)
{
    const std::uint32_t error = platform.OpenHelperPipe();
    switch (error) {
    case 0:
        return true;
    case kErrorFileNotFound:
        return StartHelperAndReopen(platform);
    case kErrorPipeBusy:
        return WaitOutBusyPipe(platform);
    default:
        return false;
    }
}

}  // namespace glyphwick::host
