#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "CaseName.h"
#include "BrowserAncestry.h"
#include "HelperConnection.h"

using namespace glyphwick::host;

using glyphwick::test::CaseName;

namespace {

// How a scripted platform behaves beyond its open results.
struct Script {
    std::deque<bool> frees = {};           // results of the free-instance waits
    std::uint32_t freeWaitCostMs = 0;      // what a wait that sees a free instance costs
    bool turnComes = true;
    std::uint32_t turnCostMs = 0;          // what taking a turn that comes costs
    std::optional<std::uint32_t> serverSession = 1;
    bool helperStarts = true;
    bool foregroundMoves = false;
    bool serverTakesPayload = true;
    int closesFirst = 0;                   // writes that find the connection closed by the server
    // What the server writes back, one line a read; once they are used up
    // each connection is greeted and then answered "taken" by helper run 7-a.
    std::deque<HelperLine> lines = {};
    std::optional<std::uint64_t> notedWindow = std::nullopt;
};

HelperLine Said(std::string text)
{
    return {ReadResult::Line, std::move(text)};
}
const HelperLine kClosed{ReadResult::Closed, ""};
const HelperLine kSilent{ReadResult::TimedOut, ""};

// Plays back open results and records every platform call, on a clock of
// its own that only waits move.
class ScriptedPlatform final : public HelperPlatform {
public:
    explicit ScriptedPlatform(std::deque<std::uint32_t> opens, Script script = {})
        : opens_(std::move(opens)), script_(std::move(script)) {}

    std::uint32_t OpenHelperPipe() override
    {
        calls.push_back("open");
        if (opens_.empty()) {
            ADD_FAILURE() << "more opens than scripted";
            return 5;
        }
        const std::uint32_t result = opens_.front();
        opens_.pop_front();
        greeted_ = greeted_ && result != 0;
        return result;
    }
    std::uint32_t StartHelper() override
    {
        calls.push_back("start");
        return script_.helperStarts ? 0 : 5;
    }
    std::string HelperFile() override { return "C:\\Glyphwick\\GlyphwickHelper.exe"; }
    void Pause(std::uint32_t ms) override
    {
        calls.push_back("pause " + std::to_string(ms));
        now_ += ms;
    }
    bool WaitForFreeInstance(std::uint32_t ms) override
    {
        calls.push_back("wait " + std::to_string(ms));
        const bool freed = !script_.frees.empty() && script_.frees.front();
        if (!script_.frees.empty()) {
            script_.frees.pop_front();
        }
        now_ += freed ? std::min(script_.freeWaitCostMs, ms) : ms;
        return freed;
    }
    std::uint64_t NowMs() override { return now_; }
    bool AcquireStartTurn(std::uint32_t ms) override
    {
        calls.push_back("turn " + std::to_string(ms));
        now_ += script_.turnComes ? std::min(script_.turnCostMs, ms) : ms;
        return script_.turnComes;
    }
    void ReleaseStartTurn() override { calls.push_back("release"); }
    std::optional<std::uint32_t> PipeServerSessionId() override
    {
        calls.push_back("session");
        return script_.serverSession;
    }
    std::uint32_t OwnSessionId() override { return 1; }
    bool ForegroundMoved() override
    {
        calls.push_back("front");
        return script_.foregroundMoves;
    }
    std::optional<std::uint64_t> NotedWindow() override { return script_.notedWindow; }
    WriteResult WritePayload(std::string_view payload, std::uint32_t ms) override
    {
        calls.push_back("write " + std::string(payload) + " " + std::to_string(ms));
        if (script_.closesFirst > 0) {
            --script_.closesFirst;
            return WriteResult::Closed;
        }
        if (!script_.serverTakesPayload) {
            now_ += ms;
            return WriteResult::TimedOut;
        }
        return WriteResult::Taken;
    }
    HelperLine ReadLine(std::uint32_t ms) override
    {
        calls.push_back("read " + std::to_string(ms));
        if (script_.lines.empty()) {
            return Said(std::exchange(greeted_, true) ? "taken 7-a" : "hello 7-a");
        }
        const HelperLine line = script_.lines.front();
        script_.lines.pop_front();
        if (line.result == ReadResult::TimedOut) {
            now_ += ms;
        }
        return line;
    }

    std::vector<std::string> calls;

private:
    std::deque<std::uint32_t> opens_;
    Script script_;
    bool greeted_ = false;
    std::uint64_t now_ = 1000;
};

using Calls = std::vector<std::string>;

struct PolicyCase {
    const char* name;
    std::deque<std::uint32_t> opens;
    Script script;
    Connection connection;
    Calls calls;
};

void PrintTo(const PolicyCase& c, std::ostream* os)
{
    *os << c.name;
}

class ConnectPolicy : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(ConnectPolicy, FollowsTheRetryRules)
{
    const PolicyCase& c = GetParam();
    ScriptedPlatform platform(c.opens, c.script);
    EXPECT_EQ(ConnectToHelper(platform).connection, c.connection);
    EXPECT_EQ(platform.calls, c.calls);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectPolicy,
    ::testing::Values(
        PolicyCase{"OpenAtOnce", {0}, {}, Connection::Open, {"open", "session"}},
        PolicyCase{"OtherErrorEndsAtOnce", {5}, {}, Connection::Refused, {"open"}},
        PolicyCase{"NoPipeTakesTheTurnLooksAgainThenStartsAndReopens",
                   {2, 2, 2, 2, 0}, {}, Connection::Open,
                   {"open", "turn 8000", "open", "start", "open", "pause 4", "open", "pause 4", "open", "release",
                    "session"}},
        PolicyCase{"HelperThatCannotStartIsReportedAtOnce",
                   {2, 2}, {.helperStarts = false}, Connection::NotStarted,
                   {"open", "turn 8000", "open", "start", "release"}},
        PolicyCase{"NewHelperBusyAtFirstIsTriedAgain",
                   {2, 2, 231, 0}, {}, Connection::Open,
                   {"open", "turn 8000", "open", "start", "open", "pause 4", "open", "release", "session"}},
        PolicyCase{"TheHostBeforeStartedItSoNoSecondStart",
                   {2, 0}, {}, Connection::Open, {"open", "turn 8000", "open", "release", "session"}},
        PolicyCase{"TheHostBeforeStartedItAndItIsBusy",
                   {2, 231, 0}, {.frees = {true}, .freeWaitCostMs = 300}, Connection::Open,
                   {"open", "turn 8000", "open", "release", "wait 2000", "open", "session"}},
        PolicyCase{"TurnNeverCameButThePipeIsThere",
                   {2, 0}, {.turnComes = false}, Connection::Open, {"open", "turn 8000", "open", "session"}},
        PolicyCase{"TurnNeverCameAndNoPipeStartsNothing",
                   {2, 2}, {.turnComes = false}, Connection::NeverServed, {"open", "turn 8000", "open"}},
        PolicyCase{"BusyWaitsThenOpens", {231, 0}, {.frees = {true}, .freeWaitCostMs = 300}, Connection::Open,
                   {"open", "wait 2000", "open", "session"}},
        PolicyCase{"BusyTakenAgainWaitsAFullStallAgain",
                   {231, 231, 0}, {.frees = {true, true}, .freeWaitCostMs = 300}, Connection::Open,
                   {"open", "wait 2000", "open", "wait 2000", "open", "session"}},
        PolicyCase{"BusyTimesOutWithoutStartingHelper", {231, 231}, {.frees = {false}}, Connection::Busy,
                   {"open", "wait 2000", "open"}},
        PolicyCase{"BusyKeepsWaitingWhileInstancesComeFree",
                   {231, 231, 231, 231, 0}, {.frees = {true, true, true, true}, .freeWaitCostMs = 1900},
                   Connection::Open,
                   {"open", "wait 2000", "open", "wait 2000", "open", "wait 2000", "open", "wait 2000", "open",
                    "session"}},
        PolicyCase{"BusyStallAfterProgressGivesUp",
                   {231, 231, 231}, {.frees = {true, false}, .freeWaitCostMs = 1000}, Connection::Busy,
                   {"open", "wait 2000", "open", "wait 2000", "open"}},
        // The helper went while hosts waited for it (it ended, or crashed):
        // it is started again, in turn, never reported busy.
        PolicyCase{"BusyThenGoneStartsTheHelperInTurn",
                   {231, 2, 2, 0}, {.frees = {true}, .freeWaitCostMs = 10}, Connection::Open,
                   {"open", "wait 2000", "open", "turn 8000", "open", "start", "open", "release", "session"}},
        PolicyCase{"GoneDuringAWaitThatTimedOutIsNoHelper",
                   {231, 2, 2}, {.frees = {false}, .helperStarts = false}, Connection::NotStarted,
                   {"open", "wait 2000", "open", "turn 8000", "open", "start", "release"}},
        PolicyCase{"GoneAgainAfterTheRestartIsNotStartedTwice",
                   {231, 2, 231, 2}, {.frees = {true, true}, .freeWaitCostMs = 10}, Connection::NeverServed,
                   {"open", "wait 2000", "open", "turn 8000", "open", "release", "wait 2000", "open"}},
        PolicyCase{"ServerInAnotherSessionGetsNothing",
                   {0}, {.serverSession = 2}, Connection::OtherSession, {"open", "session"}},
        PolicyCase{"ServerSessionUnknownGetsNothing",
                   {0}, {.serverSession = std::nullopt}, Connection::OtherSession, {"open", "session"}}),
    CaseName());

// A helper that keeps freeing instances that others always take first
// cannot keep a host waiting beyond the overall limit.
TEST(ConnectPolicyLimit, EndlessProgressStopsAtTheOverallLimit)
{
    const std::uint32_t stepMs = 1500;
    const std::size_t steps = kBusyWaitLimitMs / stepMs + 5;
    ScriptedPlatform platform(std::deque<std::uint32_t>(steps + 1, kErrorPipeBusy),
                              {.frees = std::deque<bool>(steps, true), .freeWaitCostMs = stepMs});
    const std::uint64_t start = platform.NowMs();
    EXPECT_EQ(ConnectToHelper(platform).connection, Connection::Busy);
    EXPECT_LE(platform.NowMs() - start, kBusyWaitLimitMs + stepMs);
    EXPECT_GE(platform.NowMs() - start, kBusyWaitLimitMs - stepMs);
    EXPECT_EQ(platform.calls.back(), "open");
}

// The whole run after the message was read: what is checked, opened and
// written, and the reply's outcome. A host that a browser started (the
// second column) gets 8 s in all: each wait only what is left of them.
struct RelayCase {
    const char* name;
    std::string body;
    bool fromBrowser;
    std::deque<std::uint32_t> opens;
    Script script;
    Outcome outcome;
    Calls calls;
    std::string helperId = "7-a";  // named in the reply; "" for none
};

void PrintTo(const RelayCase& c, std::ostream* os)
{
    *os << c.name;
}

class Relay : public ::testing::TestWithParam<RelayCase> {};

TEST_P(Relay, EndsWithTheOutcomeItReports)
{
    const RelayCase& c = GetParam();
    ScriptedPlatform platform(c.opens, c.script);
    NativeMessage message;
    message.body = c.body;
    const std::uint64_t start = platform.NowMs();
    const RelayResult result = RelayMessage(platform, message, c.fromBrowser);
    EXPECT_EQ(result.outcome, c.outcome) << result.text;
    EXPECT_EQ(result.text.empty(), c.outcome == Outcome::Delivered);
    EXPECT_EQ(platform.calls, c.calls);
    const bool answered = std::any_of(c.calls.begin(), c.calls.end(),
                                      [](const std::string& call) { return call.rfind("read ", 0) == 0; });
    EXPECT_EQ(result.helperId, answered ? c.helperId : "");
    if (c.fromBrowser) {
        EXPECT_LE(platform.NowMs() - start, kBrowserDeadlineMs);
    }
}

const std::string kIcon = "\"data:image/x-icon;base64,QUJD\"";

INSTANTIATE_TEST_SUITE_P(
    Cases, Relay,
    ::testing::Values(
        RelayCase{"Delivered", kIcon, false, {0}, {}, Outcome::Delivered,
                  {"open", "session", "read 1000", "write QUJD 10000", "read 5000"}},
        RelayCase{"UpperCaseSchemeIsADataUrl", "\"DATA:image/x-icon;base64,QUJD\"", false, {0}, {},
                  Outcome::Delivered, {"open", "session", "read 1000", "write QUJD 10000", "read 5000"}},
        RelayCase{"NoDataUrlOpensNothing", "\"hello, no data URL here\"", false, {}, {}, Outcome::BadMessage, {}},
        RelayCase{"NoCommaOpensNothing", "\"data:image/x-icon\"", true, {}, {}, Outcome::BadMessage, {}},
        RelayCase{"NotAJsonString", "data:,QUJD\"", true, {}, {}, Outcome::BadMessage, {}},
        RelayCase{"NothingAfterTheComma", "\"data:,\"", true, {}, {}, Outcome::BadMessage, {}},
        RelayCase{"LargerThanTheHelperTakes", "\"data:," + std::string(64001, 'A') + "\"", true, {}, {},
                  Outcome::BadMessage, {}},
        RelayCase{"NoHelperBesideTheHost", kIcon, true, {2, 2}, {.helperStarts = false}, Outcome::NoHelper,
                  {"open", "turn 8000", "open", "start", "release"}},
        RelayCase{"OtherSession", kIcon, true, {0}, {.serverSession = 2}, Outcome::OtherSession,
                  {"open", "session"}},
        RelayCase{"NotTakenByAPlainHost", kIcon, false, {0}, {.serverTakesPayload = false}, Outcome::NotTaken,
                  {"open", "session", "read 1000", "write QUJD 10000"}},
        RelayCase{"BrowserHostWritesWhileItsWindowIsInFront", kIcon, true, {0}, {}, Outcome::Delivered,
                  {"open", "session", "read 1000", "front", "write QUJD 8000", "read 5000"}},
        RelayCase{"FocusMovedWritesNothing", kIcon, true, {0}, {.foregroundMoves = true}, Outcome::FocusMoved,
                  {"open", "session", "read 1000", "front"}},
        RelayCase{"PlainHostDoesNotLookAtTheFront", kIcon, false, {0}, {.foregroundMoves = true},
                  Outcome::Delivered, {"open", "session", "read 1000", "write QUJD 10000", "read 5000"}},
        RelayCase{"TurnUsesUpTheTime", kIcon, true, {2, 2}, {.turnComes = false}, Outcome::GaveUp,
                  {"open", "turn 8000", "open"}},
        RelayCase{"ReopensStopAtTheDeadline", kIcon, true,
                  std::deque<std::uint32_t>(6, 2), {.turnCostMs = 7990}, Outcome::GaveUp,
                  {"open", "turn 8000", "open", "start", "open", "pause 4", "open", "pause 4", "open", "pause 2",
                   "open", "release"}},
        RelayCase{"BusyWaitsGetWhatIsLeft", kIcon, true, {231, 231, 231, 231, 231, 231},
                  {.frees = {true, true, true, true, true}, .freeWaitCostMs = 1900}, Outcome::GaveUp,
                  {"open", "wait 2000", "open", "wait 2000", "open", "wait 2000", "open", "wait 2000", "open",
                   "wait 400", "open"}},
        RelayCase{"BusyTillTheDeadline", kIcon, true, {231, 231, 231, 231, 231, 231},
                  {.frees = {true, true, true, true, false}, .freeWaitCostMs = 1900}, Outcome::GaveUp,
                  {"open", "wait 2000", "open", "wait 2000", "open", "wait 2000", "open", "wait 2000", "open",
                   "wait 400", "open"}},
        // A helper that begins to end closes connections it has not read:
        // the host connects again (to a new helper, once the old one has gone).
        RelayCase{"ClosedWithoutTakingConnectsAgain", kIcon, true, {0, 0}, {.closesFirst = 1},
                  Outcome::Delivered,
                  {"open", "session", "read 1000", "front", "write QUJD 8000", "open", "session", "read 1000", "front", "write QUJD 8000", "read 5000"}},
        RelayCase{"ClosedEachTimeIsNotTaken", kIcon, false, {0, 0, 0}, {.closesFirst = 5}, Outcome::NotTaken,
                  {"open", "session", "read 1000", "write QUJD 10000", "open", "session", "read 1000", "write QUJD 10000", "open", "session", "read 1000", "write QUJD 10000"}},
        RelayCase{"WriteGetsWhatIsLeft", kIcon, true, {231, 0},
                  {.frees = {true}, .freeWaitCostMs = 1500, .serverTakesPayload = false}, Outcome::GaveUp,
                  {"open", "wait 2000", "open", "session", "read 1000", "front", "write QUJD 6500"}, ""},
        // The helper's answer decides: only "taken" is ok. It names the
        // helper run, so the extension notices a new one.
        RelayCase{"NoIconIsNotTaken", kIcon, false, {0}, {.lines = {Said("hello 7-a"), Said("no-icon 7-a")}},
                  Outcome::NotTaken, {"open", "session", "read 1000", "write QUJD 10000", "read 5000"}},
        RelayCase{"NoBrowserWindowIsNotTaken", kIcon, true, {0},
                  {.lines = {Said("hello 7-a"), Said("no-browser-window 7-a")}}, Outcome::NotTaken,
                  {"open", "session", "read 1000", "front", "write QUJD 8000", "read 5000"}},
        RelayCase{"EndingHelperIsFollowedByTheNext", kIcon, true, {0, 0},
                  {.lines = {Said("hello 7-a"), Said("ending 7-a"), Said("hello 9-b"), Said("taken 9-b")}},
                  Outcome::Delivered,
                  {"open", "session", "read 1000", "front", "write QUJD 8000", "read 5000", "open", "session", "read 1000", "front", "write QUJD 8000", "read 5000"},
                  "9-b"},
        // Greeted and then closed unanswered: the payload was dropped unread.
        RelayCase{"DroppedUnreadConnectsAgain", kIcon, false, {0, 0},
                  {.lines = {Said("hello 7-a"), kClosed, Said("hello 9-b"), Said("taken 9-b")}}, Outcome::Delivered,
                  {"open", "session", "read 1000", "write QUJD 10000", "read 5000", "open", "session", "read 1000", "write QUJD 10000", "read 5000"},
                  "9-b"},
        RelayCase{"DroppedEachTimeIsNotTaken", kIcon, false, {0, 0, 0},
                  {.lines = {Said("hello 7-a"), kClosed, Said("hello 7-a"), kClosed, Said("hello 7-a"), kClosed}},
                  Outcome::NotTaken,
                  {"open", "session", "read 1000", "write QUJD 10000", "read 5000", "open", "session", "read 1000", "write QUJD 10000", "read 5000", "open", "session", "read 1000", "write QUJD 10000", "read 5000"}},
        // A helper of the earlier version closes without a word once it has
        // read the payload: answered as before.
        // No greeting: a helper of the earlier version, which reads the
        // payload and closes without a word, a frozen helper, or another
        // program serving the name. It is still written to, and nothing of it
        // is taken for a success; a slow helper of this version can still answer.
        RelayCase{"EarlierHelperIsNotAnswered", kIcon, true, {0}, {.lines = {kSilent, kClosed}},
                  Outcome::NotAnswered, {"open", "session", "read 1000", "front", "write QUJD 7000", "read 5000"}, ""},
        RelayCase{"NoGreetingThenALateAnswerCounts", kIcon, false, {0},
                  {.lines = {kSilent, Said("hello 7-a"), Said("taken 7-a")}}, Outcome::Delivered,
                  {"open", "session", "read 1000", "write QUJD 10000", "read 5000", "read 5000"}},
        // Closed before a word: the connection was cut before the payload.
        RelayCase{"ClosedBeforeTheGreetingConnectsAgain", kIcon, false, {0, 0},
                  {.lines = {kClosed, Said("hello 9-b"), Said("taken 9-b")}}, Outcome::Delivered,
                  {"open", "session", "read 1000", "open", "session", "read 1000", "write QUJD 10000", "read 5000"},
                  "9-b"},
        // "taken" names the window that took the icon: only the one the
        // browser meant counts.
        RelayCase{"TakenByTheNotedWindowIsDelivered", kIcon, true, {0},
                  {.lines = {Said("hello 7-a"), Said("window abc"), Said("taken 7-a")}, .notedWindow = 0xabc},
                  Outcome::Delivered, {"open", "session", "read 1000", "front", "write QUJD 8000", "read 5000", "read 5000"}},
        RelayCase{"TakenByAnotherWindowIsFocusMoved", kIcon, true, {0},
                  {.lines = {Said("hello 7-a"), Said("window abd"), Said("taken 7-a")}, .notedWindow = 0xabc},
                  Outcome::FocusMoved, {"open", "session", "read 1000", "front", "write QUJD 8000", "read 5000", "read 5000"}},
        RelayCase{"ANoteCountsOnlyForTheAnswerRightAfterIt", kIcon, true, {0},
                  {.lines = {Said("hello 7-a"), Said("window abd"), Said("hello 7-a"), Said("taken 7-a")},
                   .notedWindow = 0xabc},
                  Outcome::Delivered, {"open", "session", "read 1000", "front", "write QUJD 8000", "read 5000", "read 5000", "read 5000"}},
        RelayCase{"ElevatedWindowIsNotTaken", kIcon, true, {0},
                  {.lines = {Said("hello 7-a"), Said("elevated-window 7-a")}}, Outcome::NotTaken,
                  {"open", "session", "read 1000", "front", "write QUJD 8000", "read 5000"}},
        RelayCase{"SilentHelperIsNotAnswered", kIcon, false, {0}, {.lines = {Said("hello 7-a"), kSilent}},
                  Outcome::NotAnswered, {"open", "session", "read 1000", "write QUJD 10000", "read 5000"}},
        RelayCase{"LinesThatAreNoAnswerAreIgnored", kIcon, false, {0},
                  {.lines = {Said("taken"), Said("hello 7-a;rm"), Said("TAKEN 7-a"), Said("taken 7-a")}},
                  Outcome::Delivered,
                  {"open", "session", "read 1000", "read 1000", "read 1000", "read 1000", "read 1000", "write QUJD 10000", "read 5000"}},
        RelayCase{"AnswerWaitGetsWhatIsLeft", kIcon, true, {2, 2, 0},
                  {.turnCostMs = 5000, .lines = {Said("hello 7-a"), kSilent}}, Outcome::GaveUp,
                  {"open", "turn 8000", "open", "start", "open", "release", "session", "read 1000", "front", "write QUJD 3000", "read 3000"}, ""}),
    CaseName());

// A helper that cannot be started is named, with the system's error: a
// missing file and a blocked program read apart.
TEST(Relay, AHelperThatCannotStartIsNamedWithItsError)
{
    ScriptedPlatform platform({2, 2}, {.helperStarts = false});
    NativeMessage message;
    message.body = kIcon;
    const RelayResult result = RelayMessage(platform, message, false);
    EXPECT_EQ(result.outcome, Outcome::NoHelper);
    EXPECT_EQ(result.text,
              "GlyphwickHelper.exe could not be started from the host's folder: C:\\Glyphwick\\GlyphwickHelper.exe "
              "(error 5).");
}

// What the host tells after three tries depends on why each ended.
TEST(Relay, SaysTheHelperWasEndingOnlyWhenItWasEachTime)
{
    const auto text = [](std::deque<HelperLine> lines) {
        ScriptedPlatform platform({0, 0, 0}, {.lines = std::move(lines)});
        NativeMessage message;
        message.body = kIcon;
        return RelayMessage(platform, message, false).text;
    };
    const HelperLine hello = Said("hello 7-a");
    const HelperLine ending = Said("ending 7-a");
    EXPECT_NE(text({hello, ending, hello, ending, hello, ending}).find("was ending"), std::string::npos);
    EXPECT_EQ(text({hello, ending, hello, kClosed, hello, ending}).find("was ending"), std::string::npos);
}

TEST(Reply, FramesOneJsonMessage)
{
    const auto body = [](const RelayResult& result) {
        const std::string framed = EncodeReply(result);
        const std::uint32_t length = static_cast<unsigned char>(framed[0]) |
                                     static_cast<unsigned char>(framed[1]) << 8 |
                                     static_cast<unsigned char>(framed[2]) << 16 |
                                     static_cast<unsigned char>(framed[3]) << 24;
        EXPECT_EQ(length, framed.size() - 4);
        return framed.substr(4);
    };
    EXPECT_EQ(body({Outcome::Delivered, {}}), R"({"ok":true})");
    EXPECT_EQ(body({Outcome::Delivered, {}, "4242-1d2c3b4a"}), R"({"ok":true,"helper":"4242-1d2c3b4a"})");
    EXPECT_EQ(body({Outcome::NotAnswered, "x", "7-a"}),
              R"({"ok":false,"error":"not-answered","message":"x","helper":"7-a"})");
    EXPECT_EQ(body({Outcome::Busy, "No \"room\"\\\n."}),
              R"({"ok":false,"error":"busy","message":"No \"room\"\\\u000a."})");
    for (const Outcome outcome : {Outcome::BadMessage, Outcome::NoHelper, Outcome::OtherSession, Outcome::Busy,
                                  Outcome::NotTaken, Outcome::NotAnswered, Outcome::FocusMoved, Outcome::GaveUp}) {
        EXPECT_NE(body({outcome, "x"}).find("\"error\":\"" + std::string(OutcomeCode(outcome)) + "\""),
                  std::string::npos);
    }
}

// A host in a job asks to start the helper outside it; a job that refuses
// gets the helper started as before, inside; any other failure ends the start.
TEST(HelperStart, AsksToLeaveAJobAndStartsInsideWhenRefused)
{
    EXPECT_FALSE(AskBreakaway(false, false));
    EXPECT_TRUE(AskBreakaway(true, false));
    EXPECT_FALSE(AskBreakaway(true, true));
    EXPECT_TRUE(StartAgainInsideTheJob(true, kErrorAccessDenied));
    EXPECT_FALSE(StartAgainInsideTheJob(true, kErrorFileNotFound));
    EXPECT_FALSE(StartAgainInsideTheJob(false, kErrorAccessDenied));
}

TEST(Reply, OnlyAnExtensionOriginMeansABrowser)
{
    EXPECT_TRUE(StartedByBrowser("chrome-extension://abcdefghijklmnopabcdefghijklmnop/"));
    EXPECT_FALSE(StartedByBrowser("chrome-extension://"));
    EXPECT_FALSE(StartedByBrowser(""));
    EXPECT_FALSE(StartedByBrowser("C:\\input.bin"));
    EXPECT_FALSE(StartedByBrowser("--parent-window=0"));
}

// The pipe of a freshly started helper appears `readyAfterMs` after its
// start (never, without a value).
class StartingHelper final : public HelperPlatform {
public:
    explicit StartingHelper(std::optional<std::uint32_t> readyAfterMs) : readyAfterMs_(readyAfterMs) {}

    std::uint32_t OpenHelperPipe() override
    {
        if (!started_) {
            return kErrorFileNotFound;
        }
        ++reopens;
        return readyAfterMs_ && now_ >= startedAt_ + *readyAfterMs_ ? 0 : kErrorFileNotFound;
    }
    std::uint32_t StartHelper() override
    {
        started_ = true;
        startedAt_ = now_;
        return 0;
    }
    std::string HelperFile() override { return "GlyphwickHelper.exe"; }
    void Pause(std::uint32_t ms) override { now_ += ms; }
    bool WaitForFreeInstance(std::uint32_t) override { return false; }
    std::uint64_t NowMs() override { return now_; }
    bool AcquireStartTurn(std::uint32_t) override { return true; }
    void ReleaseStartTurn() override {}
    std::optional<std::uint32_t> PipeServerSessionId() override { return 1; }
    std::uint32_t OwnSessionId() override { return 1; }
    bool ForegroundMoved() override { return false; }
    std::optional<std::uint64_t> NotedWindow() override { return std::nullopt; }
    WriteResult WritePayload(std::string_view, std::uint32_t) override { return WriteResult::Taken; }
    HelperLine ReadLine(std::uint32_t) override
    {
        return {ReadResult::Line, std::exchange(greeted_, true) ? "taken 7-a" : "hello 7-a"};
    }

    std::uint64_t SinceStart() const { return now_ - startedAt_; }
    int reopens = 0;

private:
    bool greeted_ = false;
    std::optional<std::uint32_t> readyAfterMs_;
    bool started_ = false;
    std::uint64_t now_ = 1000;
    std::uint64_t startedAt_ = 0;
};

struct ReopenCase {
    const char* name;
    std::optional<std::uint32_t> readyAfterMs;
    bool connected;
};

void PrintTo(const ReopenCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReopenSchedule : public ::testing::TestWithParam<ReopenCase> {};

// In its first second a new helper's pipe is opened within a few
// milliseconds of appearing; later within one longer pause; one that comes
// within the bound is found, one that comes after it is not.
TEST_P(ReopenSchedule, FindsTheNewPipeSoonAndGivesUpAtTheBound)
{
    const ReopenCase& c = GetParam();
    StartingHelper platform(c.readyAfterMs);
    EXPECT_EQ(ConnectToHelper(platform).connection == Connection::Open, c.connected);
    if (!c.connected) {
        EXPECT_EQ(platform.SinceStart(), kHelperStartBoundMs);
        return;
    }
    const std::uint32_t ready = *c.readyAfterMs;
    EXPECT_GE(platform.SinceStart(), ready);
    EXPECT_LE(platform.SinceStart(),
              ready + (ready < kFastReopenMs ? kFastReopenPauseMs : kLongestReopenPauseMs));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReopenSchedule,
    ::testing::Values(ReopenCase{"ReadyAtOnce", 0, true}, ReopenCase{"ReadyAfter5ms", 5, true},
                      ReopenCase{"ReadyAfter63ms", 63, true}, ReopenCase{"ReadyAfter999ms", 999, true},
                      ReopenCase{"ReadyAfter1500ms", 1500, true},
                      ReopenCase{"ReadyAtTheBound", kHelperStartBoundMs, true},
                      ReopenCase{"ReadyJustTooLate", kHelperStartBoundMs + 1, false},
                      ReopenCase{"NeverReady", std::nullopt, false}),
    CaseName());

}  // namespace

// The lines the helper writes read back as written; anything else is no answer.
TEST(HelperAnswers, ReadBackAsWrittenAndNothingElse)
{
    using glyphwick::FormatAnswer;
    using glyphwick::HelperAnswer;
    using glyphwick::ParseAnswer;
    for (const HelperAnswer answer : glyphwick::kHelperAnswers) {
        std::string line = FormatAnswer(answer, "4242-01dc2f3e4a5b6c7d");
        ASSERT_EQ(line.back(), '\n');
        line.pop_back();
        const auto parsed = ParseAnswer(line);
        ASSERT_TRUE(parsed) << line;
        EXPECT_EQ(parsed->answer, answer);
        EXPECT_EQ(parsed->helperId, "4242-01dc2f3e4a5b6c7d");
    }
    const std::vector<std::string> noAnswers = {"",          "taken",         "taken ",       "taken a b",
                                                "Taken 7-a", "taken 7-a\r", "taken \"7\"",
                                                "taken " + std::string(49, '7')};
    for (const std::string& line : noAnswers) {
        EXPECT_FALSE(ParseAnswer(line)) << line;
    }
}

// The window note before "taken" reads back as written, and an earlier
// host's reading passes over it (it is no answer).
TEST(HelperAnswers, WindowNotesReadBackAndAreNoAnswer)
{
    using glyphwick::FormatWindowNote;
    using glyphwick::ParseAnswer;
    using glyphwick::ParseWindowNote;
    for (const std::uint64_t window : {std::uint64_t{0}, std::uint64_t{0x1a2b3c}, ~std::uint64_t{0}}) {
        std::string line = FormatWindowNote(window);
        ASSERT_EQ(line.back(), '\n');
        line.pop_back();
        EXPECT_EQ(ParseWindowNote(line), window) << line;
        EXPECT_FALSE(ParseAnswer(line)) << line;
    }
    for (const std::string line : {"window", "window ", "window 1A", "window 12345678901234567", "windows 12", "window -1"}) {
        EXPECT_FALSE(ParseWindowNote(line)) << line;
    }
}

namespace {

class ScriptedProcesses final : public glyphwick::ProcessLookup {
public:
    explicit ScriptedProcesses(std::map<std::uint32_t, glyphwick::ProcessFacts> facts) : facts_(std::move(facts)) {}
    std::optional<glyphwick::ProcessFacts> Facts(std::uint32_t processId) override
    {
        const auto found = facts_.find(processId);
        return found == facts_.end() ? std::nullopt : std::optional<glyphwick::ProcessFacts>(found->second);
    }

private:
    std::map<std::uint32_t, glyphwick::ProcessFacts> facts_;
};

struct StarterCase {
    const char* name;
    std::map<std::uint32_t, glyphwick::ProcessFacts> processes;  // the host is 10
    std::optional<std::uint32_t> starter;
};

void PrintTo(const StarterCase& c, std::ostream* os)
{
    *os << c.name;
}

class HostStarter : public ::testing::TestWithParam<StarterCase> {};

// The host's browser is the program that started it, or the one that
// started the cmd.exe that started it; an id that a later process took
// over (it began after its supposed child) names no one.
TEST_P(HostStarter, IsFoundThroughOneCmdAndNotThroughAReusedId)
{
    ScriptedProcesses lookup(GetParam().processes);
    EXPECT_EQ(glyphwick::StarterOf(lookup, 10), GetParam().starter);
}

using glyphwick::ProcessFacts;
INSTANTIATE_TEST_SUITE_P(
    Cases, HostStarter,
    ::testing::Values(
        StarterCase{"Direct", {{10, {7, 500, L"glyphwickhost.exe"}}, {7, {1, 100, L"chrome.exe"}}}, 7},
        StarterCase{"ThroughCmd",
                    {{10, {8, 500, L"glyphwickhost.exe"}}, {8, {7, 400, L"CMD.EXE"}}, {7, {1, 100, L"chrome.exe"}}},
                    7},
        StarterCase{"OnlyOneCmdIsLookedThrough",
                    {{10, {8, 500, L"glyphwickhost.exe"}}, {8, {9, 400, L"cmd.exe"}}, {9, {7, 300, L"cmd.exe"}}}, 9},
        StarterCase{"ReusedParentId", {{10, {7, 500, L"glyphwickhost.exe"}}, {7, {1, 600, L"chrome.exe"}}},
                    std::nullopt},
        StarterCase{"ReusedIdBehindCmd",
                    {{10, {8, 500, L"glyphwickhost.exe"}}, {8, {7, 400, L"cmd.exe"}}, {7, {1, 450, L"chrome.exe"}}},
                    std::nullopt},
        StarterCase{"ParentGone", {{10, {7, 500, L"glyphwickhost.exe"}}}, std::nullopt},
        StarterCase{"NoParent", {{10, {0, 500, L"glyphwickhost.exe"}}}, std::nullopt},
        StarterCase{"CmdFromNoOne", {{10, {8, 500, L"glyphwickhost.exe"}}, {8, {0, 400, L"cmd.exe"}}}, std::nullopt},
        StarterCase{"HostUnknown", {}, std::nullopt}),
    CaseName());

}  // namespace

// An icon goes to a window of the client's browser, or of the client; a
// client started by no browser (a shell, a script) is served as before.
TEST(HostStarter, OnlyTheBrowserThatAskedGetsTheIcon)
{
    int asked = 0;
    const auto browser = [&] { return ++asked, true; };
    const auto shell = [&] { return ++asked, false; };
    EXPECT_TRUE(glyphwick::MayGiveIconTo(7, 10, 7, browser));
    EXPECT_TRUE(glyphwick::MayGiveIconTo(7, 10, 10, browser));
    EXPECT_TRUE(glyphwick::MayGiveIconTo(std::nullopt, 10, 3, browser));
    EXPECT_EQ(asked, 0) << "the starter is looked at only when the window is someone else's";
    EXPECT_FALSE(glyphwick::MayGiveIconTo(7, 10, 3, browser));
    EXPECT_TRUE(glyphwick::MayGiveIconTo(7, 10, 3, shell));
    EXPECT_EQ(asked, 2);
}
