// How the host hands one message to the helper: cut the payload, open the
// helper's pipe (starting the helper when no pipe exists, one host at a
// time; waiting for a free instance when all are busy), use it only when the
// helper serving it runs in this session, and write the payload. A host that
// a browser started does all of it within one deadline and writes only while
// the window that was in front when it started still is. Every ending has an
// outcome that the host reports to the browser.
// Plain C++; the platform is reached only through HelperPlatform.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "NativeMessage.h"
#include "PipeAnswer.h"

namespace glyphwick::host {

inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorPipeBusy = 231;

// A started helper's pipe is looked for every few milliseconds at first (a
// helper that starts normally has it within a few dozen), then at slowly
// growing intervals, for at most this long from the start.
inline constexpr std::uint32_t kHelperStartBoundMs = 6000;
inline constexpr std::uint32_t kFastReopenMs = 1000;
inline constexpr std::uint32_t kFastReopenPauseMs = 4;
inline constexpr std::uint32_t kFirstSlowReopenPauseMs = 10;
inline constexpr std::uint32_t kReopenPauseGrowthMs = 5;
inline constexpr std::uint32_t kLongestReopenPauseMs = 50;
// A host whose turn it is to start the helper holds it for at most the
// start's bound; the others wait that long and a little more.
inline constexpr std::uint32_t kStartTurnWaitMs = kHelperStartBoundMs + 2000;
// All instances busy: wait while instances keep coming free (the helper is
// working through a queue), give up when none has come free for this long
// (a hung helper), and never wait longer than the limit in all.
inline constexpr std::uint32_t kBusyStallMs = 2000;
inline constexpr std::uint32_t kBusyWaitLimitMs = 60000;
// A payload that the pipe's server does not take within this long is given
// up on.
inline constexpr std::uint32_t kPipeWriteTimeoutMs = 10000;
// The helper answers a payload within milliseconds once it has read it; a
// helper that says nothing for this long after the write (it is frozen, or
// something else serves the pipe) is given up on.
inline constexpr std::uint32_t kAnswerTimeoutMs = 5000;
// A helper of this version greets each connection at once: the host waits
// this long for the greeting before it writes. A helper that has not
// greeted by then (an earlier version, one that is frozen, or another
// program serving the name) is still written to, and may still answer.
inline constexpr std::uint32_t kGreetingTimeoutMs = 1000;
// A helper that closes the connection without taking the payload (it has
// begun to end, or has cut a connection that lasted too long) is connected
// to again, at most this many times.
inline constexpr int kReconnectsAfterClose = 2;
// A browser gives up on a host after 10 s and then no longer knows where an
// icon lands: a host it started does everything within this, counted from
// the moment the message was read, and writes nothing later.
inline constexpr std::uint32_t kBrowserDeadlineMs = 8000;

enum class WriteResult {
    Taken,     // the server took the whole payload
    TimedOut,  // not within the time-out; the write was cancelled
    Closed,    // the server closed the connection first
};

enum class ReadResult {
    Line,      // one line arrived (without its line feed)
    Closed,    // the server closed the connection
    TimedOut,  // nothing whole within the time-out
};

struct HelperLine {
    ReadResult result;
    std::string text;
};

class HelperPlatform {
public:
    virtual ~HelperPlatform() = default;
    // Opens the pipe; returns 0 on success, else the system error code.
    virtual std::uint32_t OpenHelperPipe() = 0;
    // Starts the helper beside the host: 0, or the system's error code.
    virtual std::uint32_t StartHelper() = 0;
    // The helper's file that StartHelper starts, as a person reads it (UTF-8).
    virtual std::string HelperFile() = 0;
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
    // True when the window in front is no longer the one that was in front
    // when the host started, or when that window is not its browser's (the
    // program that started the host, or the cmd.exe that did); asked only
    // of a host that a browser started.
    virtual bool ForegroundMoved() = 0;
    // The window that was in front when the host started, as the helper
    // names windows; none when it was not noted (asked only of a host that
    // a browser started).
    virtual std::optional<std::uint64_t> NotedWindow() = 0;
    // Writes the payload as one pipe message.
    virtual WriteResult WritePayload(std::string_view payload, std::uint32_t timeoutMs) = 0;
    // The next line the server wrote on the open pipe.
    virtual HelperLine ReadLine(std::uint32_t timeoutMs) = 0;
};

// A point in NowMs() time after which nothing more is done.
class Deadline {
public:
    static Deadline None() { return Deadline(std::numeric_limits<std::uint64_t>::max()); }
    static Deadline At(std::uint64_t ms) { return Deadline(ms); }

    bool Passed(std::uint64_t now) const { return now >= at_; }
    // `wantMs`, or the time that is left when that is less.
    std::uint32_t Clip(std::uint64_t wantMs, std::uint64_t now) const
    {
        const std::uint64_t left = Passed(now) ? 0 : at_ - now;
        return static_cast<std::uint32_t>(wantMs < left ? wantMs : left);
    }

private:
    explicit Deadline(std::uint64_t at) : at_(at) {}
    std::uint64_t at_;
};

enum class Connection {
    Open,          // open, and served from this session
    NotStarted,    // no pipe, and the helper could not be started
    NeverServed,   // the helper started but its pipe did not come in time
    Refused,       // the pipe could not be opened for another reason
    OtherSession,  // the pipe is served from another session (or that cannot be told)
    Busy,          // no instance came free in time
    GaveUp,        // the deadline passed first
};

struct ConnectResult {
    Connection connection;
    std::uint32_t error = 0;  // the open's error code, for Refused; the start's, for NotStarted
    std::string file{};       // the helper's file, for NotStarted
};

ConnectResult ConnectToHelper(HelperPlatform& platform, Deadline deadline = Deadline::None());

enum class Outcome {
    Delivered, BadMessage, NoHelper, OtherSession, Busy, NotTaken, NotAnswered, FocusMoved, GaveUp
};

struct RelayResult {
    Outcome outcome;
    std::string text;      // for a person; empty when delivered
    std::string helperId{};  // the helper run that answered; empty when none did
};

// The whole run after the message was read. `fromBrowser`: the host was
// started by a browser, which waits for it and gives up on it.
RelayResult RelayMessage(HelperPlatform& platform, const NativeMessage& message, bool fromBrowser);

inline constexpr std::uint32_t kErrorAccessDenied = 5;

// Whether the helper's start asks to leave the host's job: the resident
// helper must not end with the program whose job the host was started in (a
// job that ends its processes when it closes). A host in a job asks first;
// a job that allows no breakaway (or one further out) refuses with
// kErrorAccessDenied, and the helper then starts as before, inside it. What
// a job allows is not read beforehand: the job of the calling process
// cannot always be queried, and only the start itself knows the jobs
// further out.
constexpr bool AskBreakaway(bool inJob, bool refusedBefore)
{
    return inJob && !refusedBefore;
}
// Whether a start that failed with `error` is tried again as before.
constexpr bool StartAgainInsideTheJob(bool askedBreakaway, std::uint32_t error)
{
    return askedBreakaway && error == kErrorAccessDenied;
}

// The code a reply names for an outcome ("bad-message", ...).
std::string_view OutcomeCode(Outcome outcome);

// The one reply to the browser, framed as a native message: a 32-bit
// little-endian length, then {"ok":true} or
// {"ok":false,"error":CODE,"message":TEXT} in UTF-8, with "helper":ID added
// when a helper run answered (a helper of an earlier version says nothing).
std::string EncodeReply(const RelayResult& result);

// Whether the command line's first argument is a browser extension's origin,
// which a browser passes to every host it starts.
bool StartedByBrowser(std::string_view firstArgument);

}  // namespace glyphwick::host
