#include <gtest/gtest.h>

#include <deque>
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
                     std::uint32_t freeWaitCostMs = 0)
        : opens_(std::move(opens)), frees_(std::move(frees)), freeWaitCostMs_(freeWaitCostMs) {}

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

    std::vector<std::string> calls;

private:
    std::deque<std::uint32_t> opens_;
    std::deque<bool> frees_;
    std::uint32_t freeWaitCostMs_;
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
};

void PrintTo(const PolicyCase& c, std::ostream* os)
{
    *os << c.name;
}

class ConnectPolicy : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(ConnectPolicy, FollowsTheRetryRules)
{
    const PolicyCase& c = GetParam();
    ScriptedPlatform platform(c.opens, c.frees, c.freeWaitCostMs);
    EXPECT_EQ(ConnectToHelper(platform), c.connected);
    EXPECT_EQ(platform.calls, c.calls);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectPolicy,
    ::testing::Values(
        PolicyCase{"OpenAtOnce", {0}, {}, 0, true, {"open"}},
        PolicyCase{"OtherErrorEndsQuietly", {5}, {}, 0, false, {"open"}},
        PolicyCase{"NoPipeStartsHelperThenReopens",
                   {2, 2, 2, 0}, {}, 0, true,
                   {"open", "start", "idle 4000", "pause 500", "open", "pause 500", "open",
                    "pause 500", "open"}},
        PolicyCase{"NoPipeGivesUpAfterFourReopens",
                   {2, 2, 231, 2, 2}, {}, 0, false,
                   {"open", "start", "idle 4000", "pause 500", "open", "pause 500", "open",
                    "pause 500", "open", "pause 500", "open"}},
        PolicyCase{"BusyWaitsThenOpens", {231, 0}, {true}, 300, true, {"open", "wait 2000", "open"}},
        PolicyCase{"BusyTakenAgainWaitsForTheRest",
                   {231, 231, 0}, {true, true}, 300, true,
                   {"open", "wait 2000", "open", "wait 1700", "open"}},
        PolicyCase{"BusyTimesOutQuietlyWithoutStartingHelper",
                   {231}, {false}, 0, false, {"open", "wait 2000"}},
        PolicyCase{"BusyBudgetUsedUp",
                   {231, 231, 231}, {true, true}, 1000, false,
                   {"open", "wait 2000", "open", "wait 1000", "open"}},
        PolicyCase{"BusyThenGoneNeverStartsHelper",
                   {231, 2}, {true}, 10, false, {"open", "wait 2000", "open"}}),
    CaseName());

}  // namespace
