#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "CaseName.h"
#include "HelperConnection.h"

using namespace glyphwick::host;

using glyphwick::test::CaseName;

namespace {

// Plays back open results and records every platform call with its time.
class ScriptedPlatform final : public HelperPlatform {
public:
    ScriptedPlatform(std::deque<std::uint32_t> opens, std::deque<bool> frees = {},
                     std::uint32_t freeWaitCostMs = 0, bool turnComes = true,
                     std::optional<std::uint32_t> serverSession = 1)
        : opens_(std::move(opens)), frees_(std::move(frees)), freeWaitCostMs_(freeWaitCostMs),
          turnComes_(turnComes), serverSession_(serverSession) {}

    std::uint32_t OpenHelperPipe() override
    {
        calls.push_back("open");
        if (opens_.empty()) {
            ADD_FAILURE() << "more opens than scripted";
            return 5;
        }
        const std::uint32_t result = opens_.front();
        opens_.pop_front();
        return result;
    }
    void StartHelper() override { calls.push_back("start"); }
    void WaitForHelperIdle(std::uint32_t ms) override { calls.push_back("idle " + std::to_string(ms)); }
    void Pause(std::uint32_t ms) override
    {
        calls.push_back("pause " + std::to_string(ms));
        now_ += ms;
    }
    bool WaitForFreeInstance(std::uint32_t ms) override
    {
        calls.push_back("wait " + std::to_string(ms));
        const bool freed = frees_.empty() ? false : frees_.front();
        if (!frees_.empty()) {
            frees_.pop_front();
        }
        now_ += freed ? freeWaitCostMs_ : ms;
        return freed;
    }
    std::uint64_t NowMs() override { return now_; }
    bool AcquireStartTurn(std::uint32_t ms) override
    {
        calls.push_back("turn " + std::to_string(ms));
        if (!turnComes_) {
            now_ += ms;
        }
        return turnComes_;
    }
    void ReleaseStartTurn() override { calls.push_back("release"); }
    std::optional<std::uint32_t> PipeServerSessionId() override
    {
        calls.push_back("session");
        return serverSession_;
    }
    std::uint32_t OwnSessionId() override { return 1; }

    std::vector<std::string> calls;

private:
    std::deque<std::uint32_t> opens_;
    std::deque<bool> frees_;
    std::uint32_t freeWaitCostMs_;
    bool turnComes_;
    std::optional<std::uint32_t> serverSession_;
    std::uint64_t now_ = 1000;
};

using Calls = std::vector<std::string>;

struct PolicyCase {
    const char* name;
    std::deque<std::uint32_t> opens;
    std::deque<bool> frees;
    std::uint32_t freeWaitCostMs;
    bool connected;
    Calls calls;
    bool turnComes = true;
    std::optional<std::uint32_t> serverSession = 1;
};

void PrintTo(const PolicyCase& c, std::ostream* os)
{
    *os << c.name;
}

class ConnectPolicy : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(ConnectPolicy, FollowsTheRetryRules)
{
    const PolicyCase& c = GetParam();
    ScriptedPlatform platform(c.opens, c.frees, c.freeWaitCostMs, c.turnComes, c.serverSession);
    EXPECT_EQ(ConnectToHelper(platform), c.connected);
    EXPECT_EQ(platform.calls, c.calls);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectPolicy,
    ::testing::Values(
        PolicyCase{"OpenAtOnce", {0}, {}, 0, true, {"open", "session"}},
        PolicyCase{"OtherErrorEndsQuietly", {5}, {}, 0, false, {"open"}},
        PolicyCase{"NoPipeTakesTheTurnLooksAgainThenStartsAndReopens",
                   {2, 2, 2, 2, 0}, {}, 0, true,
                   {"open", "turn 8000", "open", "start", "idle 4000", "open", "pause 10", "open", "pause 15", "open",
                    "release", "session"}},
        PolicyCase{"NewHelperBusyAtFirstIsTriedAgain",
                   {2, 2, 231, 0}, {}, 0, true,
                   {"open", "turn 8000", "open", "start", "idle 4000", "open", "pause 10", "open", "release",
                    "session"}},
        PolicyCase{"TheHostBeforeStartedItSoNoSecondStart",
                   {2, 0}, {}, 0, true, {"open", "turn 8000", "open", "release", "session"}},
        PolicyCase{"TheHostBeforeStartedItAndItIsBusy",
                   {2, 231, 0}, {true}, 300, true, {"open", "turn 8000", "open", "release", "wait 2000", "open",
                                                   "session"}},
        PolicyCase{"TurnNeverCameButThePipeIsThere",
                   {2, 0}, {}, 0, true, {"open", "turn 8000", "open", "session"}, false},
        PolicyCase{"TurnNeverCameAndNoPipeStartsNothing",
                   {2, 2}, {}, 0, false, {"open", "turn 8000", "open"}, false},
        PolicyCase{"BusyWaitsThenOpens", {231, 0}, {true}, 300, true, {"open", "wait 2000", "open", "session"}},
        PolicyCase{"BusyTakenAgainWaitsAFullStallAgain",
                   {231, 231, 0}, {true, true}, 300, true,
                   {"open", "wait 2000", "open", "wait 2000", "open", "session"}},
        PolicyCase{"BusyTimesOutQuietlyWithoutStartingHelper",
                   {231}, {false}, 0, false, {"open", "wait 2000"}},
        PolicyCase{"BusyKeepsWaitingWhileInstancesComeFree",
                   {231, 231, 231, 231, 0}, {true, true, true, true}, 1900, true,
                   {"open", "wait 2000", "open", "wait 2000", "open", "wait 2000", "open", "wait 2000", "open",
                    "session"}},
        PolicyCase{"BusyStallAfterProgressGivesUp",
                   {231, 231}, {true, false}, 1000, false, {"open", "wait 2000", "open", "wait 2000"}},
        PolicyCase{"BusyThenGoneNeverStartsHelper",
                   {231, 2}, {true}, 10, false, {"open", "wait 2000", "open"}},
        PolicyCase{"ServerInAnotherSessionGetsNothing",
                   {0}, {}, 0, false, {"open", "session"}, true, 2},
        PolicyCase{"ServerSessionUnknownGetsNothing",
                   {0}, {}, 0, false, {"open", "session"}, true, std::nullopt}),
    CaseName());

// A helper that keeps freeing instances that others always take first
// cannot keep a host waiting beyond the overall limit.
TEST(ConnectPolicyLimit, EndlessProgressStopsAtTheOverallLimit)
{
    const std::uint32_t stepMs = 1500;
    const std::size_t steps = kBusyWaitLimitMs / stepMs + 5;
    ScriptedPlatform platform(std::deque<std::uint32_t>(steps + 1, kErrorPipeBusy), std::deque<bool>(steps, true),
                              stepMs);
    const std::uint64_t start = platform.NowMs();
    EXPECT_FALSE(ConnectToHelper(platform));
    EXPECT_LE(platform.NowMs() - start, kBusyWaitLimitMs + stepMs);
    EXPECT_GE(platform.NowMs() - start, kBusyWaitLimitMs - stepMs);
    EXPECT_EQ(platform.calls.back(), "open");
}

// The pipe of a freshly started helper appears `readyAfterMs` after the
// idle wait (never, without a value).
class StartingHelper final : public HelperPlatform {
public:
    explicit StartingHelper(std::optional<std::uint32_t> readyAfterMs) : readyAfterMs_(readyAfterMs) {}

    std::uint32_t OpenHelperPipe() override
    {
        if (!started_) {
            return kErrorFileNotFound;
        }
        ++reopens;
        return readyAfterMs_ && now_ >= idleEnd_ + *readyAfterMs_ ? 0 : kErrorFileNotFound;
    }
    void StartHelper() override { started_ = true; }
    void WaitForHelperIdle(std::uint32_t) override { idleEnd_ = now_; }
    void Pause(std::uint32_t ms) override
    {
        now_ += ms;
        paused += ms;
    }
    bool WaitForFreeInstance(std::uint32_t) override { return false; }
    std::uint64_t NowMs() override { return now_; }
    bool AcquireStartTurn(std::uint32_t) override { return true; }
    void ReleaseStartTurn() override {}
    std::optional<std::uint32_t> PipeServerSessionId() override { return 1; }
    std::uint32_t OwnSessionId() override { return 1; }

    std::uint64_t paused = 0;  // after the idle wait
    int reopens = 0;

private:
    std::optional<std::uint32_t> readyAfterMs_;
    bool started_ = false;
    std::uint64_t now_ = 1000;
    std::uint64_t idleEnd_ = 0;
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

// A ready helper is found at once or within one short pause of its pipe
// appearing; one that never comes is given up on after the same two
// seconds as ever.
TEST_P(ReopenSchedule, FindsTheNewPipeSoonAndGivesUpInTheSameBound)
{
    const ReopenCase& c = GetParam();
    StartingHelper platform(c.readyAfterMs);
    EXPECT_EQ(ConnectToHelper(platform), c.connected);
    if (!c.readyAfterMs) {
        EXPECT_EQ(platform.paused, kReopenBoundMs);
        EXPECT_LE(platform.reopens, static_cast<int>(kReopenBoundMs / kFirstReopenPauseMs) + 1);
    } else if (*c.readyAfterMs == 0) {
        EXPECT_EQ(platform.paused, 0u);
        EXPECT_EQ(platform.reopens, 1);
    } else if (c.connected) {
        EXPECT_GE(platform.paused, *c.readyAfterMs);
        EXPECT_LT(platform.paused, *c.readyAfterMs + kLongestReopenPauseMs);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReopenSchedule,
    ::testing::Values(ReopenCase{"ReadyAtOnce", 0, true}, ReopenCase{"ReadyAfter5ms", 5, true},
                      ReopenCase{"ReadyAfter82ms", 82, true}, ReopenCase{"ReadyAfter700ms", 700, true},
                      ReopenCase{"ReadyAtTheBound", kReopenBoundMs, true},
                      ReopenCase{"ReadyJustTooLate", kReopenBoundMs + 1, false},
                      ReopenCase{"NeverReady", std::nullopt, false}),
    CaseName());

}  // namespace
