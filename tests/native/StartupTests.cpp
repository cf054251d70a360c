#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "CaseName.h"
#include "IconPipe.h"
#include "ConnectionBound.h"
#include "SessionEnd.h"
#include "Startup.h"
#include "WindowRights.h"

using namespace glyphwick;
using glyphwick::test::CaseName;

namespace {

// Plays back lookups and records every call, in order.
class ScriptedStartup final : public StartupPlatform {
public:
    // `claims`: what each claim answers in turn; false once they are used up.
    ScriptedStartup(std::deque<bool> claims, std::deque<Window> lookups, bool answers)
        : claims_(std::move(claims)), lookups_(std::move(lookups)), answers_(answers) {}

    bool ClaimSingleInstance() override
    {
        calls.push_back("claim");
        if (claims_.empty()) {
            return false;
        }
        const bool claimed = claims_.front();
        claims_.pop_front();
        return claimed;
    }
    Window FindRunningWindow() override
    {
        calls.push_back("find");
        if (lookups_.empty()) {
            return 0;
        }
        const Window window = lookups_.front();
        lookups_.pop_front();
        return window;
    }
    std::uint32_t ProcessOfWindow(Window window) override
    {
        calls.push_back("process of " + std::to_string(window));
        return 77;
    }
    void AllowSetForeground(std::uint32_t processId) override
    {
        calls.push_back("allow foreground " + std::to_string(processId));
    }
    bool SendShowSignal(Window window, std::uint32_t timeoutMs) override
    {
        calls.push_back("signal " + std::to_string(window) + " within " + std::to_string(timeoutMs));
        return answers_;
    }
    void Pause(std::uint32_t ms) override
    {
        calls.push_back("pause " + std::to_string(ms));
        now += ms;
    }
    std::uint64_t NowMs() override { return now; }

    std::vector<std::string> calls;
    std::uint64_t now = 5000;

private:
    std::deque<bool> claims_;
    std::deque<Window> lookups_;
    bool answers_;
};

using Calls = std::vector<std::string>;

struct StartupCase {
    const char* name;
    std::deque<bool> claims;
    std::deque<StartupPlatform::Window> lookups;
    bool answers;
    StartupDecision decision;
    Calls calls;
};

void PrintTo(const StartupCase& c, std::ostream* os)
{
    *os << c.name;
}

class Startup : public ::testing::TestWithParam<StartupCase> {};

TEST_P(Startup, DecidesAndCallsInOrder)
{
    const StartupCase& c = GetParam();
    ScriptedStartup platform(c.claims, c.lookups, c.answers);
    EXPECT_EQ(DecideStartup(platform), c.decision);
    EXPECT_EQ(platform.calls, c.calls);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Startup,
    ::testing::Values(
        // Whatever windows of the helper's class exist: the claim decides.
        StartupCase{"FirstCopyStaysWithoutLookingForWindows", {true}, {42}, true, StartupDecision::BecomeResident,
                    {"claim"}},
        StartupCase{"RunningCopyIsAllowedTheForegroundBeforeItIsSignalled", {false}, {42}, true,
                    StartupDecision::SignalledRunningCopy,
                    {"claim", "find", "process of 42", "allow foreground 77", "signal 42 within 5000"}},
        StartupCase{"StartingCopyIsWaitedForUntilItsWindowExists", {false}, {0, 0, 42}, true,
                    StartupDecision::SignalledRunningCopy,
                    {"claim", "find", "pause 50", "claim", "find", "pause 50", "claim", "find", "process of 42",
                     "allow foreground 77", "signal 42 within 5000"}},
        // A copy that is ending has no window any more: it is never
        // signalled, and this one stays once its claim has gone.
        StartupCase{"EndingCopyIsWaitedForAndThisOneTakesOver", {false, false, true}, {}, true,
                    StartupDecision::BecomeResident,
                    {"claim", "find", "pause 50", "claim", "find", "pause 50", "claim"}},
        StartupCase{"HungRunningCopyDoesNotHoldThisOneUp", {false}, {42}, false,
                    StartupDecision::SignalledRunningCopy,
                    {"claim", "find", "process of 42", "allow foreground 77", "signal 42 within 5000"}}),
    CaseName());

TEST(StartupWait, NoWindowWithinTheWaitEndsQuietly)
{
    ScriptedStartup platform({false}, {}, true);
    EXPECT_EQ(DecideStartup(platform), StartupDecision::EndQuietly);
    EXPECT_EQ(platform.now - 5000, kRunningWindowWaitMs);
    EXPECT_EQ(platform.calls.back(), "find");
    for (const std::string& call : platform.calls) {
        EXPECT_TRUE(call == "claim" || call == "find" || call == "pause 50") << call;
    }
}

TEST(IconPipeOpenMode, OnlyTheFirstInstanceInsistsOnBeingFirst)
{
    EXPECT_EQ(IconPipeOpenMode(true), 0x40080003u) << "duplex, overlapped, first instance";
    EXPECT_EQ(IconPipeOpenMode(false), 0x40000003u) << "duplex, overlapped";
}

}  // namespace

// The end of the session gives nothing back; the Restart Manager closing
// only the helper (the session goes on) gives back as closing the log does.
TEST(SessionEnd, OnlyARealEndOfTheSessionGivesNothingBack)
{
    using glyphwick::OnEndSession;
    using glyphwick::SessionEndAction;
    EXPECT_EQ(OnEndSession(false, 0), SessionEndAction::KeepRunning);
    EXPECT_EQ(OnEndSession(false, glyphwick::kEndSessionCloseApp), SessionEndAction::KeepRunning);
    EXPECT_EQ(OnEndSession(true, 0), SessionEndAction::EndAtOnce);
    EXPECT_EQ(OnEndSession(true, 0x80000000u), SessionEndAction::EndAtOnce);  // ENDSESSION_LOGOFF
    EXPECT_EQ(OnEndSession(true, 0x40000000u), SessionEndAction::EndAtOnce);  // ENDSESSION_CRITICAL
    EXPECT_EQ(OnEndSession(true, glyphwick::kEndSessionCloseApp), SessionEndAction::EndGivingBack);
    EXPECT_EQ(OnEndSession(true, glyphwick::kEndSessionCloseApp | 0x40000000u), SessionEndAction::EndGivingBack);
}

// An icon for a window of higher rights is not taken: Windows would drop it.
TEST(WindowRights, OnlyAWindowKnownToRunAboveTheHelperIsRefused)
{
    constexpr std::uint32_t kMedium = 0x2000;
    constexpr std::uint32_t kHigh = 0x3000;
    EXPECT_TRUE(glyphwick::RunsAboveHelper(kHigh, kMedium));
    EXPECT_FALSE(glyphwick::RunsAboveHelper(kMedium, kMedium));
    EXPECT_FALSE(glyphwick::RunsAboveHelper(kMedium, kHigh));
    EXPECT_FALSE(glyphwick::RunsAboveHelper(std::nullopt, kMedium));
    EXPECT_FALSE(glyphwick::RunsAboveHelper(kHigh, std::nullopt));
}

// The connection's bound holds over messages already in the buffer.
TEST(ConnectionBound, HoldsWhateverTheClientHasWritten)
{
    EXPECT_TRUE(glyphwick::TakesAnotherMessage(1000, 2000));
    EXPECT_TRUE(glyphwick::TakesAnotherMessage(1999, 2000));
    EXPECT_FALSE(glyphwick::TakesAnotherMessage(2000, 2000));
    EXPECT_FALSE(glyphwick::TakesAnotherMessage(2500, 2000));
}
