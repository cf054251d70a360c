#include <gtest/gtest.h>

#include <set>

#include "CaseName.h"
#include "IconLedger.h"

using namespace glyphwick;

using glyphwick::test::CaseName;

namespace {

using Ledger = IconLedger<int, int>;  // icons 1xx, windows 1..9, 0 = none
using Icons = std::vector<int>;

constexpr std::uint64_t kHungMs = 3000;

// What the helper does for an icon of its own when the window answers at
// once: offer it, send it, take the answer.
Icons Give(Ledger& ledger, int icon, int window, int previous)
{
    EXPECT_EQ(ledger.Offer(window, icon, true, 0), Icons{});
    const auto sent = ledger.TakeSendable(0);
    EXPECT_EQ(sent.size(), 1u);
    return ledger.Answered(window, icon, previous);
}

TEST(IconLedger, AnIconGoesOnlyWhenItsOwnWindowGivesItBack)
{
    Ledger ledger;
    EXPECT_EQ(Give(ledger, 101, 1, 0), Icons{});
    EXPECT_EQ(Give(ledger, 102, 2, 0), Icons{});
    // Window 2 lies: it names window 1's icon as its previous one.
    EXPECT_EQ(Give(ledger, 103, 2, 101), Icons{}) << "window 1 still shows 101";
    EXPECT_TRUE(ledger.Owns(101));
    // Window 1 really gives it back.
    EXPECT_EQ(Give(ledger, 104, 1, 101), Icons{101});
    EXPECT_FALSE(ledger.Owns(101));
    // An icon we did not make is never ours to destroy.
    EXPECT_EQ(Give(ledger, 105, 3, 999), Icons{});
    EXPECT_FALSE(ledger.Owns(999));
}

TEST(IconLedger, GoneWindowsReleaseTheirIconsOnly)
{
    Ledger ledger;
    Give(ledger, 101, 1, 0);
    Give(ledger, 102, 2, 0);
    Give(ledger, 103, 2, 102);
    ledger.Offer(1, 107, true, 0);  // waiting, never sent: window 1 goes first
    const std::set<int> alive = {2};
    const Icons swept = ledger.Sweep([&](int window) { return alive.count(window) != 0; });
    EXPECT_EQ(std::set<int>(swept.begin(), swept.end()), (std::set<int>{101, 107}));
    EXPECT_TRUE(ledger.Owns(103));
    EXPECT_EQ(ledger.Windows(), (std::vector<std::pair<int, int>>{{2, 0}}));
    EXPECT_EQ(ledger.Waiting(), 0u);
}

TEST(IconLedger, RemembersTheIconEachWindowHadBeforeOurs)
{
    Ledger ledger;
    Give(ledger, 101, 1, 7);    // window 1 had its own icon 7
    Give(ledger, 102, 1, 101);  // ours replaced by ours: 7 is still what it had before
    Give(ledger, 103, 2, 0);    // window 2 had none
    Give(ledger, 104, 3, 0);
    Give(ledger, 105, 3, 8);    // window 3 set its own 8 meanwhile: that is the one to give back
    Give(ledger, 106, 4, 101 + 1000);
    EXPECT_EQ(ledger.Windows(), (std::vector<std::pair<int, int>>{{1, 7}, {2, 0}, {3, 8}, {4, 1101}}));
    ledger.Offer(5, 108, true, 0);  // still waiting when the helper ends
    const Icons all = ledger.TakeAll();
    EXPECT_EQ(std::set<int>(all.begin(), all.end()), (std::set<int>{102, 103, 104, 105, 106, 108}));
    EXPECT_EQ(ledger.Count(), 0u);
}

TEST(IconLedger, AWindowThatOnlyEverLiedIsStillGivenBackNone)
{
    Ledger ledger;
    Give(ledger, 101, 1, 0);
    Give(ledger, 102, 2, 101);
    EXPECT_EQ(ledger.Windows(), (std::vector<std::pair<int, int>>{{1, 0}, {2, 0}}));
}

// Gifts to one window, step by step on a clock: what is sent, what is
// destroyed when, and what is kept.
struct Step {
    enum Kind { Offer, Send, Answer, Look, Sweep } kind;
    std::uint64_t at;
    int icon = 0;      // Offer, Answer: the icon; Send: the one expected to go (0: none)
    int previous = 0;  // Answer: what the window reports it had
    Icons destroyed = {};
};

struct GiftCase {
    const char* name;
    std::vector<Step> steps;
    bool reportedHung = false;
};

void PrintTo(const GiftCase& c, std::ostream* os)
{
    *os << c.name;
}

class GiftsToOneWindow : public ::testing::TestWithParam<GiftCase> {};

TEST_P(GiftsToOneWindow, DestroyOnlyWhatCanNoLongerReachIt)
{
    constexpr int kWindow = 1;
    Ledger ledger(kHungMs);
    int sent = 0;     // on its way: the window may still take it
    int showing = 0;  // the window draws with it
    bool hung = false;
    std::set<int> destroyed;
    for (std::size_t i = 0; i < GetParam().steps.size(); ++i) {
        const Step& step = GetParam().steps[i];
        SCOPED_TRACE("step " + std::to_string(i + 1));
        Icons done;
        switch (step.kind) {
        case Step::Offer:
            done = ledger.Offer(kWindow, step.icon, true, step.at);
            break;
        case Step::Send: {
            const auto gifts = ledger.TakeSendable(step.at);
            ASSERT_EQ(gifts.size(), step.icon != 0 ? 1u : 0u);
            if (step.icon != 0) {
                EXPECT_EQ(gifts[0].icon, step.icon);
                sent = step.icon;
            }
            break;
        }
        case Step::Answer:
            done = ledger.Answered(kWindow, step.icon, step.previous);
            if (step.icon == sent) {
                showing = sent;
                sent = 0;
            }
            break;
        case Step::Look: {
            std::vector<int> newlyHung;
            done = ledger.LookForHung(step.at, newlyHung);
            hung = hung || !newlyHung.empty();
            break;
        }
        case Step::Sweep:
            done = ledger.Sweep([](int) { return false; });
            sent = 0;
            showing = 0;
            break;
        }
        EXPECT_EQ(done, step.destroyed);
        for (const int icon : done) {
            EXPECT_NE(icon, sent) << "destroyed while the window may still take it";
            EXPECT_NE(icon, showing) << "destroyed while the window draws with it";
            EXPECT_TRUE(destroyed.insert(icon).second) << icon << " destroyed twice";
        }
        if (sent != 0 && step.at >= kHungMs) {
            EXPECT_LE(ledger.Waiting(), 1u) << "a window that does not answer keeps at most its newest icon";
        }
    }
    EXPECT_EQ(hung, GetParam().reportedHung);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GiftsToOneWindow,
    ::testing::Values(
        GiftCase{"AnAnsweringWindowGetsEveryIconInOrder",
                 {{Step::Offer, 0, 101}, {Step::Send, 0, 101}, {Step::Offer, 10, 102}, {Step::Offer, 20, 103},
                  {Step::Send, 20}, {Step::Answer, 25, 101, 0}, {Step::Send, 25, 102},
                  {Step::Answer, 50, 102, 101, {101}}, {Step::Send, 50, 103}, {Step::Answer, 70, 103, 102, {102}},
                  {Step::Look, 5000}}},
        GiftCase{"AHungWindowKeepsTheNewestAndGetsItWhenItAnswers",
                 {{Step::Offer, 0, 101}, {Step::Send, 0, 101}, {Step::Offer, 1000, 102}, {Step::Offer, 2000, 103},
                  {Step::Look, 2999}, {Step::Look, 3000, 0, 0, {102}}, {Step::Offer, 6000, 104, 0, {103}},
                  {Step::Offer, 6500, 105, 0, {104}}, {Step::Send, 7000}, {Step::Answer, 9000, 101, 0},
                  {Step::Send, 9000, 105}, {Step::Answer, 9010, 105, 101, {101}}},
                 true},
        GiftCase{"ANewIconForAHungWindowReplacesTheWaitingOneAtOnce",
                 {{Step::Offer, 0, 101}, {Step::Send, 0, 101}, {Step::Offer, 4000, 102}, {Step::Offer, 4001, 103, 0, {102}},
                  {Step::Look, 4002}, {Step::Answer, 4003, 101, 0}, {Step::Send, 4003, 103}}, true},
        GiftCase{"AnOldAnswerArrivingLateChangesNothing",
                 {{Step::Offer, 0, 101}, {Step::Send, 0, 101}, {Step::Answer, 5, 101, 0}, {Step::Answer, 6, 101, 0},
                  {Step::Answer, 7, 999, 101}, {Step::Offer, 8, 102}, {Step::Send, 8, 102},
                  {Step::Answer, 9, 102, 101, {101}}}},
        GiftCase{"AClosedWindowReleasesWhatWasSentAndWhatWaited",
                 {{Step::Offer, 0, 101}, {Step::Send, 0, 101}, {Step::Offer, 1, 102},
                  {Step::Sweep, 2, 0, 0, {102, 101}}, {Step::Answer, 3, 101, 0}}}),
    CaseName());

TEST(IconLedger, AnIconThatCouldNotBeSentIsDestroyedAndTheNextGoes)
{
    Ledger ledger;
    ledger.Offer(1, 101, true, 0);
    ledger.Offer(1, 102, false, 0);  // the system's shared icon: never ours to destroy
    ASSERT_EQ(ledger.TakeSendable(0).size(), 1u);
    EXPECT_EQ(ledger.NotSent(1, 101), Icons{101});
    EXPECT_FALSE(ledger.Owns(101));
    const auto next = ledger.TakeSendable(1);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].icon, 102);
    EXPECT_EQ(ledger.NotSent(1, 102), Icons{});
}

TEST(IconLedger, EachWindowHasOneIconOnItsWayAndTheNextHungCheckIsKnown)
{
    Ledger ledger(kHungMs);
    ledger.Offer(1, 101, true, 0);
    ledger.Offer(1, 102, true, 0);
    ledger.Offer(2, 201, true, 100);
    EXPECT_EQ(ledger.TakeSendable(100).size(), 2u) << "one for each window";
    EXPECT_EQ(ledger.TakeSendable(100).size(), 0u);
    EXPECT_EQ(ledger.Waiting(), 1u);
    EXPECT_EQ(ledger.NextHungAt(), std::optional<std::uint64_t>(100 + kHungMs));
    std::vector<int> hung;
    ledger.LookForHung(100 + kHungMs, hung);
    EXPECT_EQ(hung, (std::vector<int>{1, 2})) << "each reported once";
    hung.clear();
    ledger.LookForHung(100 + 2 * kHungMs, hung);
    EXPECT_TRUE(hung.empty());
    EXPECT_EQ(ledger.NextHungAt(), std::nullopt);
}

}  // namespace
