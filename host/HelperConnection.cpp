#include "HelperConnection.h"

#include <algorithm>

#include "IconPipe.h"
#include "JsonText.h"

namespace glyphwick::host {

namespace {

// A bound as the host's messages say it: "8 s".
std::string Seconds(std::uint32_t ms)
{
    return std::to_string(ms / 1000) + " s";
}

ConnectResult StartHelperInTurn(HelperPlatform& platform, Deadline deadline, bool mayWaitOutBusy);

// All instances are connected: wait for one to come free. A helper that
// goes meanwhile (it was ending, or it crashed) is started again once, in
// turn, as when there was no pipe.
ConnectResult WaitOutBusyPipe(HelperPlatform& platform, Deadline deadline, bool mayStartHelper)
{
    const std::uint64_t limit = platform.NowMs() + kBusyWaitLimitMs;
    std::uint64_t stall = platform.NowMs() + kBusyStallMs;
    for (;;) {
        const std::uint64_t now = platform.NowMs();
        const std::uint64_t until = std::min(stall, limit);
        const std::uint32_t wait = now >= until ? 0 : deadline.Clip(until - now, now);
        if (wait == 0) {
            return {deadline.Passed(platform.NowMs()) ? Connection::GaveUp : Connection::Busy};
        }
        const bool freed = platform.WaitForFreeInstance(wait);
        const std::uint32_t error = platform.OpenHelperPipe();
        if (error == 0) {
            return {Connection::Open};
        }
        if (error == kErrorFileNotFound) {
            if (!mayStartHelper) {
                return {deadline.Passed(platform.NowMs()) ? Connection::GaveUp : Connection::NeverServed};
            }
            return StartHelperInTurn(platform, deadline, false);
        }
        if (error != kErrorPipeBusy) {
            return {Connection::Refused, error};
        }
        if (freed) {
            // An instance came free and another client took it first: the
            // helper is making progress, so it gets another stall period.
            stall = platform.NowMs() + kBusyStallMs;
        }
    }
}

ConnectResult StartHelperAndReopen(HelperPlatform& platform, Deadline deadline)
{
    const std::uint64_t started = platform.NowMs();
    if (const std::uint32_t error = platform.StartHelper(); error != 0) {
        return {Connection::NotStarted, error, platform.HelperFile()};
    }
    const std::uint64_t bound = started + kHelperStartBoundMs;
    std::uint32_t slowPause = kFirstSlowReopenPauseMs;
    for (;;) {
        if (platform.OpenHelperPipe() == 0) {
            return {Connection::Open};
        }
        const std::uint64_t now = platform.NowMs();
        if (deadline.Passed(now)) {
            return {Connection::GaveUp};
        }
        if (now >= bound) {
            return {Connection::NeverServed};
        }
        std::uint32_t pause = kFastReopenPauseMs;
        if (now - started >= kFastReopenMs) {
            pause = slowPause;
            slowPause = std::min(slowPause + kReopenPauseGrowthMs, kLongestReopenPauseMs);
        }
        platform.Pause(deadline.Clip(std::min<std::uint64_t>(pause, bound - now), now));
    }
}

class StartTurn {
public:
    StartTurn(HelperPlatform& platform, Deadline deadline)
        : platform_(platform), held_(platform.AcquireStartTurn(deadline.Clip(kStartTurnWaitMs, platform.NowMs())))
    {
    }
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
ConnectResult StartHelperInTurn(HelperPlatform& platform, Deadline deadline, bool mayWaitOutBusy)
{
    std::uint32_t error = 0;
    {
        const StartTurn turn(platform, deadline);
        error = platform.OpenHelperPipe();
        if (error == kErrorFileNotFound && turn.held()) {
            return StartHelperAndReopen(platform, deadline);
        }
    }
    switch (error) {
    case 0:
        return {Connection::Open};
    case kErrorPipeBusy:
        return WaitOutBusyPipe(platform, deadline, mayWaitOutBusy);
    case kErrorFileNotFound:
        // The turn never came: the host that held it is still starting one.
        return {deadline.Passed(platform.NowMs()) ? Connection::GaveUp : Connection::NeverServed};
    default:
        return {Connection::Refused, error};
    }
}

ConnectResult Connect(HelperPlatform& platform, Deadline deadline)
{
    const std::uint32_t error = platform.OpenHelperPipe();
    switch (error) {
    case 0:
        return {Connection::Open};
    case kErrorFileNotFound:
        return StartHelperInTurn(platform, deadline, true);
    case kErrorPipeBusy:
        return WaitOutBusyPipe(platform, deadline, true);
    default:
        return {Connection::Refused, error};
    }
}

RelayResult ConnectionFailure(const ConnectResult& result)
{
    switch (result.connection) {
    case Connection::NotStarted:
        return {Outcome::NoHelper, "GlyphwickHelper.exe could not be started from the host's folder: " + result.file +
                                       " (error " + std::to_string(result.error) + ")."};
    case Connection::NeverServed:
        return {Outcome::NoHelper, "The Glyphwick helper was started but did not open its pipe in time."};
    case Connection::Refused:
        return {Outcome::NoHelper,
                "The Glyphwick helper's pipe could not be opened (error " + std::to_string(result.error) + ")."};
    case Connection::OtherSession:
        return {Outcome::OtherSession, "The Glyphwick helper that answered runs in another Windows session."};
    case Connection::Busy:
        return {Outcome::Busy, "The Glyphwick helper was busy: no connection came free in time."};
    case Connection::GaveUp:
    case Connection::Open:
        break;
    }
    return {Outcome::GaveUp, "The Glyphwick host gave up after " + Seconds(kBrowserDeadlineMs) + "."};
}

// The message is a JSON string: a data URL arrives as "data:...
bool HoldsDataUrl(std::string_view body)
{
    constexpr std::string_view kStart = "\"data:";
    if (body.size() < kStart.size()) {
        return false;
    }
    for (std::size_t i = 0; i < kStart.size(); ++i) {
        const char c = body[i];
        const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != kStart[i]) {
            return false;
        }
    }
    return true;
}

// What the helper said on one connection.
struct Heard {
    enum Kind {
        Answer,    // `answer` for the payload
        Closed,    // the connection closed without an answer
        Nothing,   // no answer in time
    } kind;
    HelperAnswer answer = HelperAnswer::Failed;
    std::string helperId;                // from its greeting or its answer
    std::optional<std::uint64_t> window = std::nullopt;  // the window that took the icon, when named
};

// Reads the helper's lines until `stop` says an answer ends the wait, the
// connection closes or `timeoutMs` passes (clipped by the deadline); lines
// that are no answer are passed over. A window note is kept for the answer
// after it.
template <typename Stop>
Heard Listen(HelperPlatform& platform, Deadline deadline, std::uint32_t timeoutMs, std::string helperId, Stop stop)
{
    std::optional<std::uint64_t> window;
    const std::uint64_t until = platform.NowMs() + timeoutMs;
    for (;;) {
        const std::uint64_t now = platform.NowMs();
        const std::uint32_t wait = now >= until ? 0 : deadline.Clip(until - now, now);
        if (wait == 0) {
            return {Heard::Nothing, HelperAnswer::Failed, helperId};
        }
        const HelperLine line = platform.ReadLine(wait);
        if (line.result != ReadResult::Line) {
            return {line.result == ReadResult::Closed ? Heard::Closed : Heard::Nothing, HelperAnswer::Failed, helperId};
        }
        if (const std::optional<std::uint64_t> note = ParseWindowNote(line.text)) {
            window = note;
            continue;
        }
        const std::optional<ParsedAnswer> parsed = ParseAnswer(line.text);
        if (!parsed) {
            continue;  // not for us: only an answer counts
        }
        helperId = parsed->helperId;
        if (stop(parsed->answer)) {
            return {Heard::Answer, parsed->answer, helperId,
                    parsed->answer == HelperAnswer::Taken ? window : std::nullopt};
        }
        window.reset();
    }
}

std::string_view NotTakenText(HelperAnswer answer)
{
    switch (answer) {
    case HelperAnswer::NoIcon:
        return "The Glyphwick helper could not read an icon in what it was sent.";
    case HelperAnswer::NoBrowserWindow:
        return "The Glyphwick helper found no browser window in front.";
    case HelperAnswer::Elevated:
        return "The browser runs with higher rights than the Glyphwick helper, so the helper cannot change its "
               "windows' icons: start the browser without administrator rights.";
    default:
        return "The Glyphwick helper could not take the icon.";
    }
}

}  // namespace

ConnectResult ConnectToHelper(HelperPlatform& platform, Deadline deadline)
{
    const ConnectResult result = Connect(platform, deadline);
    if (result.connection != Connection::Open) {
        return result;
    }
    // The pipe's name is one for the whole machine; another session's helper
    // would put the icon on another screen.
    const std::optional<std::uint32_t> server = platform.PipeServerSessionId();
    if (!server || *server != platform.OwnSessionId()) {
        return {Connection::OtherSession};
    }
    return result;
}

RelayResult RelayMessage(HelperPlatform& platform, const NativeMessage& message, bool fromBrowser)
{
    // Checked before anything is opened or started.
    if (message.tooLarge) {
        return {Outcome::BadMessage, "The message is larger than a native message may be."};
    }
    const std::optional<std::string_view> payload = ExtractPayload(message.body);
    if (!HoldsDataUrl(message.body) || !payload || payload->empty()) {
        return {Outcome::BadMessage, "The message held no icon: a data URL was expected."};
    }
    if (payload->size() > kMaxPayloadBytes) {
        return {Outcome::BadMessage, "The icon has " + std::to_string(payload->size()) +
                                         " base64 characters; Glyphwick takes at most " +
                                         std::to_string(kMaxPayloadBytes) + "."};
    }

    const Deadline deadline = fromBrowser ? Deadline::At(platform.NowMs() + kBrowserDeadlineMs) : Deadline::None();
    int endings = 0;
    for (int tries = 1;; ++tries) {
        const ConnectResult connected = ConnectToHelper(platform, deadline);
        if (connected.connection != Connection::Open) {
            return ConnectionFailure(connected);
        }
        // The greeting comes first: once it is read, a connection that closes
        // without an answer was cut by the helper, never taken for a success.
        const Heard greeting = Listen(platform, deadline, kGreetingTimeoutMs, {},
                                      [](HelperAnswer answer) { return answer == HelperAnswer::Hello; });
        const bool greeted = greeting.kind == Heard::Answer;
        std::string helperId = greeting.helperId;
        bool closed = greeting.kind == Heard::Closed;
        // The helper gives the icon to whatever browser window is in front
        // when it arrives: only the one the browser meant may still be there,
        // checked right before the write.
        if (!closed && fromBrowser && platform.ForegroundMoved()) {
            return {Outcome::FocusMoved, "Another window came to the front before the icon was handed over.",
                    helperId};
        }
        if (!closed) {
            const std::uint32_t writeMs = deadline.Clip(kPipeWriteTimeoutMs, platform.NowMs());
            const WriteResult written = writeMs > 0 ? platform.WritePayload(*payload, writeMs) : WriteResult::TimedOut;
            if (written == WriteResult::TimedOut) {
                if (deadline.Passed(platform.NowMs())) {
                    return ConnectionFailure({Connection::GaveUp});
                }
                return {Outcome::NotTaken, "The Glyphwick helper did not take the icon in time.", helperId};
            }
            closed = written == WriteResult::Closed;
        }
        if (!closed) {
            const Heard heard = Listen(platform, deadline, kAnswerTimeoutMs, helperId,
                                       [](HelperAnswer answer) { return answer != HelperAnswer::Hello; });
            helperId = heard.helperId;
            if (heard.kind == Heard::Answer && heard.answer == HelperAnswer::Taken) {
                // Only the window the browser meant may take it; another one
                // that took it gets its own icon back from the extension.
                const std::optional<std::uint64_t> noted = fromBrowser ? platform.NotedWindow() : std::nullopt;
                if (noted && heard.window && *heard.window != *noted) {
                    return {Outcome::FocusMoved, "Another window came to the front as the icon was handed over.",
                            helperId};
                }
                return {Outcome::Delivered, {}, helperId};
            }
            if (heard.kind == Heard::Answer && heard.answer != HelperAnswer::Ending) {
                return {Outcome::NotTaken, std::string(NotTakenText(heard.answer)), helperId};
            }
            if (heard.kind == Heard::Nothing || (heard.kind == Heard::Closed && !greeted && helperId.empty())) {
                if (deadline.Passed(platform.NowMs())) {
                    return ConnectionFailure({Connection::GaveUp});
                }
                if (helperId.empty()) {
                    // No word at all: whoever serves the pipe may have taken the icon, or not.
                    return {Outcome::NotAnswered,
                            "The Glyphwick helper did not confirm the icon; a helper of an earlier version never "
                            "does (stop it, and the next icon starts this version's).",
                            helperId};
                }
                return {Outcome::NotAnswered,
                        "The Glyphwick helper did not answer within " + Seconds(kAnswerTimeoutMs) + ".", helperId};
            }
            endings += heard.kind == Heard::Answer ? 1 : 0;  // Ending: the next helper takes it
        }
        if (deadline.Passed(platform.NowMs())) {
            return ConnectionFailure({Connection::GaveUp});
        }
        if (tries > kReconnectsAfterClose) {
            if (endings == tries) {
                return {Outcome::NotTaken, "The Glyphwick helper was ending and took no more icons.", helperId};
            }
            return {Outcome::NotTaken,
                    "The Glyphwick helper closed the connection without taking the icon (it may have been ending).",
                    helperId};
        }
    }
}

std::string_view OutcomeCode(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Delivered:
        return "";
    case Outcome::BadMessage:
        return "bad-message";
    case Outcome::NoHelper:
        return "no-helper";
    case Outcome::OtherSession:
        return "other-session";
    case Outcome::Busy:
        return "busy";
    case Outcome::NotTaken:
        return "not-taken";
    case Outcome::NotAnswered:
        return "not-answered";
    case Outcome::FocusMoved:
        return "focus-moved";
    case Outcome::GaveUp:
        return "gave-up";
    }
    return "";
}

std::string EncodeReply(const RelayResult& result)
{
    std::string json;
    if (result.outcome == Outcome::Delivered) {
        json = "{\"ok\":true";
    } else {
        json = "{\"ok\":false,\"error\":";
        AppendJsonString(json, OutcomeCode(result.outcome));
        json += ",\"message\":";
        AppendJsonString(json, result.text);
    }
    if (!result.helperId.empty()) {
        json += ",\"helper\":";
        AppendJsonString(json, result.helperId);
    }
    json += '}';
    const auto length = static_cast<std::uint32_t>(json.size());
    std::string framed(4, '\0');
    for (int i = 0; i < 4; ++i) {
        framed[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
    }
    return framed + json;
}

bool StartedByBrowser(std::string_view firstArgument)
{
    constexpr std::string_view kOrigin = "chrome-extension://";
    return firstArgument.size() > kOrigin.size() && firstArgument.substr(0, kOrigin.size()) == kOrigin;
}

}  // namespace glyphwick::host
