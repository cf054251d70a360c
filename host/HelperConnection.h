// How the host reaches the helper's pipe: open it, start the helper when no
// pipe exists, wait for a free instance when all are busy. Plain C++; the
// platform is reached only through HelperPlatform.
#pragma once

#include <cstdint>

namespace glyphwick::host {

inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorPipeBusy = 231;

inline constexpr std::uint32_t kHelperIdleWaitMs = 4000;
inline constexpr std::uint32_t kReopenPauseMs = 500;
inline constexpr int kReopenAttempts = 4;
inline constexpr std::uint32_t kBusyWaitBudgetMs = 2000;

class HelperPlatform {
public:
    virtual ~HelperPlatform() = default;
    // Opens the pipe; returns 0 on success, else the system error code.
    virtual std::uint32_t OpenHelperPipe() = 0;
    virtual void StartHelper() = 0;
    virtual void WaitForHelperIdle(std::uint32_t timeoutMs) = 0;
    virtual void Pause(std::uint32_t ms) = 0;
    // Waits until an instance is free; false on time-out or when the pipe is gone.
    virtual bool WaitForFreeInstance(std::uint32_t timeoutMs) = 0;
    virtual std::uint64_t NowMs() = 0;
};

// True when the pipe is open; false when the host should end quietly.
bool ConnectToHelper(HelperPlatform& platform);

}  // namespace glyphwick::host
