// How the host reaches the helper's pipe: open it, start the helper when no
// pipe exists (one host at a time), wait for a free instance when all are
// busy, and use it only when the helper serving it runs in this session.
// Plain C++; the platform is reached only through HelperPlatform.
#pragma once

#include <cstdint>
#include <optional>

namespace glyphwick::host {

inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorPipeBusy = 231;

inline constexpr std::uint32_t kHelperIdleWaitMs = 4000;
// After the idle wait the new helper's pipe is looked for at once and then
// at short, slowly growing intervals, for at most this long in all: a helper
// that is ready is used within a few milliseconds of its pipe appearing.
inline constexpr std::uint32_t kReopenBoundMs = 2000;
inline constexpr std::uint32_t kFirstReopenPauseMs = 10;
inline constexpr std::uint32_t kReopenPauseGrowthMs = 5;
inline constexpr std::uint32_t kLongestReopenPauseMs = 50;
// A host whose turn it is to start the helper holds it for at most the idle
// wait and the re-opens; the others wait that long and a little more.
inline constexpr std::uint32_t kStartTurnWaitMs = kHelperIdleWaitMs + kReopenBoundMs + 2000;
// All instances busy: wait while instances keep coming free (the helper is
// working through a queue), give up when none has come free for this long
// (a hung helper), and never wait longer than the limit in all.
inline constexpr std::uint32_t kBusyStallMs = 2000;
inline constexpr std::uint32_t kBusyWaitLimitMs = 60000;
// A payload that the pipe's server does not take within this long is given
// up on, so a host never lives longer than the busy wait and this.
inline constexpr std::uint32_t kPipeWriteTimeoutMs = 10000;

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
    // The turn at starting the helper, shared by every host of this session.
    // False when it did not come within the time-out.
    virtual bool AcquireStartTurn(std::uint32_t timeoutMs) = 0;
    virtual void ReleaseStartTurn() = 0;
    // The session of the process serving the open pipe, or none when it
    // cannot be told; and this process's own.
    virtual std::optional<std::uint32_t> PipeServerSessionId() = 0;
    virtual std::uint32_t OwnSessionId() = 0;
};

// True when the pipe is open and served from this session; false when the
// host should end quietly without writing.
bool ConnectToHelper(HelperPlatform& platform);

}  // namespace glyphwick::host
