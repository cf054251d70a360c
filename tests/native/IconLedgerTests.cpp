#include <gtest/gtest.h>

#include <optional>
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
    EXPECT_EQ(ledger.GiveBackOrder(0), std::vector<int>{2});
    EXPECT_EQ(ledger.Before(2), std::optional<int>(0));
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
    EXPECT_EQ(ledger.GiveBackOrder(0), (std::vector<int>{1, 2, 3, 4}));
    const std::vector<std::optional<int>> before = {ledger.Before(1), ledger.Before(2), ledger.Before(3),
                                                    ledger.Before(4)};
    EXPECT_EQ(before, (std::vector<std::optional<int>>{7, 0, 8, 1101}));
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
    EXPECT_EQ(ledger.Before(1), std::optional<int>(0));
    EXPECT_EQ(ledger.Before(2), std::optional<int>(0));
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

// A window that is slow to answer keeps at most its share waiting, the
// newest; another window's icon goes at once all the same, and a window that
// keeps up loses nothing.
TEST(IconLedger, EachWindowWaitsWithinItsShareAndHoldsUpNoOther)
{
    Ledger ledger(kHungMs, 3);
    ledger.Offer(1, 100, true, 0);
    ASSERT_EQ(ledger.TakeSendable(0).size(), 1u);  // window 1 is slow: 100 stays on its way
    Icons dropped;
    for (int icon = 101; icon <= 105; ++icon) {
        const Icons done = ledger.Offer(1, icon, true, 10);
        dropped.insert(dropped.end(), done.begin(), done.end());
    }
    EXPECT_EQ(dropped, (Icons{101, 102})) << "the oldest make room for the newest";
    EXPECT_EQ(ledger.Waiting(), 3u);
    ledger.Offer(2, 201, true, 20);
    const auto sent = ledger.TakeSendable(20);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].icon, 201) << "window 2 does not wait for window 1";
    Icons order;
    for (int round = 0; round < 4; ++round) {
        ledger.Answered(1, round == 0 ? 100 : order.back(), 0);
        for (const auto& gift : ledger.TakeSendable(30)) {
            order.push_back(gift.icon);
        }
    }
    EXPECT_EQ(order, (Icons{103, 104, 105})) << "in order, each once";

    Ledger keepsUp(kHungMs, 3);
    Icons received;
    for (int icon = 101; icon <= 110; ++icon) {
        EXPECT_EQ(keepsUp.Offer(3, icon, true, 0), Icons{});
        for (const auto& gift : keepsUp.TakeSendable(0)) {
            received.push_back(gift.icon);
            keepsUp.Answered(3, gift.icon, 0);
        }
    }
    EXPECT_EQ(received.size(), 10u);
}

// At the end: the windows that answer are asked first, whatever their
// handles; a window whose first gift is still unanswered gets back only what
// it is known to have had, which its late answer tells; and of the icons
// waiting, only the newest for each window still goes.
TEST(IconLedger, TheEndAsksAnsweringWindowsFirstAndTakesLateAnswersIn)
{
    Ledger ledger(kHungMs);
    ledger.Offer(1, 101, true, 0);  // window 1 hangs from the start
    ledger.Offer(2, 201, true, 0);
    ASSERT_EQ(ledger.TakeSendable(0).size(), 2u);
    ledger.Offer(3, 301, true, 1500);  // window 3 answers late
    ASSERT_EQ(ledger.TakeSendable(1500).size(), 1u);
    ledger.Answered(2, 201, 7);
    ledger.Offer(2, 202, true, 4000);
    ledger.Offer(2, 203, true, 4000);
    ledger.Offer(4, 401, true, 4000);
    EXPECT_EQ(ledger.KeepOnlyNewestWaiting(), Icons{202});
    EXPECT_FALSE(ledger.SettledExceptHung(4000)) << "203 and 401 still go";
    const auto last = ledger.TakeSendable(4000);
    ASSERT_EQ(last.size(), 2u);
    ledger.Answered(2, 203, 201);
    ledger.Answered(4, 401, 9);
    EXPECT_FALSE(ledger.SettledExceptHung(4000)) << "window 3 is not counted as hung yet";
    EXPECT_TRUE(ledger.SettledExceptHung(4500)) << "windows 1 and 3 have not answered for 3 s";
    // Window 1, the lowest handle, has been silent longest: it comes last.

    EXPECT_EQ(ledger.GiveBackOrder(4500), (std::vector<int>{2, 4, 3, 1}));
    EXPECT_EQ(ledger.Before(3), std::nullopt) << "nothing known yet: never given back none";
    ledger.Answered(3, 301, 8);  // taken in before the give-back
    EXPECT_EQ(ledger.Before(3), std::optional<int>(8));
    EXPECT_EQ(ledger.Before(2), std::optional<int>(7));
    EXPECT_EQ(ledger.Before(1), std::nullopt);
}

}  // namespace

// The icon a window gets back at the end is the one it had of its own: a
// shared icon we handed it (the system's, for an ICO of type 0) is a gift
// like ours, never taken for the window's own.
struct GiftStep {
    int icon;
    bool ours;
    int answer;  // what the window says it showed before this gift
};

struct SharedGiftCase {
    const char* name;
    std::vector<GiftStep> steps;
    int showsAtTheEnd;
    bool givenBack;  // the end gives the window an icon back
    int before;
};

void PrintTo(const SharedGiftCase& c, std::ostream* os)
{
    *os << c.name;
}

class SharedGifts : public ::testing::TestWithParam<SharedGiftCase> {};

TEST_P(SharedGifts, TheEndGivesBackTheWindowsOwnIcon)
{
    const SharedGiftCase& c = GetParam();
    Ledger ledger;
    for (const GiftStep& step : c.steps) {
        ledger.Offer(1, step.icon, step.ours, 0);
        ASSERT_EQ(ledger.TakeSendable(0).size(), 1u);
        ledger.Answered(1, step.icon, step.answer);
    }
    EXPECT_EQ(ledger.GaveShown(1, c.showsAtTheEnd), c.givenBack);
    EXPECT_EQ(ledger.Before(1), std::optional<int>(c.before));
}

constexpr int kShared = 900;  // the system's icon, never ours
constexpr int kOwn = 50;

INSTANTIATE_TEST_SUITE_P(
    Cases, SharedGifts,
    ::testing::Values(
        SharedGiftCase{"SharedThenOurs", {{kShared, false, kOwn}, {101, true, kShared}}, 101, true, kOwn},
        SharedGiftCase{"OursThenShared", {{101, true, kOwn}, {kShared, false, 101}}, kShared, true, kOwn},
        SharedGiftCase{"SharedTwice", {{kShared, false, kOwn}, {kShared, false, kShared}}, kShared, true, kOwn},
        SharedGiftCase{"TheBrowsersOwnIconSinceWins", {{kShared, false, kOwn}, {101, true, 60}}, 101, true, 60},
        SharedGiftCase{"AnIconTheBrowserSetAfterUsIsLeftAlone", {{kShared, false, kOwn}}, 60, false, kOwn}),
    CaseName());

// Icons of one window go in the order their messages arrived: one that
// arrived before an icon already offered never goes, and ours is destroyed.
TEST(IconLedger, AnOlderIconNeverFollowsANewerOne)
{
    Ledger ledger;
    EXPECT_EQ(ledger.Offer(1, 101, true, 0, 5), Icons{});
    EXPECT_EQ(ledger.Offer(1, 102, true, 0, 3), Icons{102}) << "arrived before 101";
    EXPECT_EQ(ledger.Offer(1, kShared, false, 0, 4), Icons{}) << "not ours to destroy, and not sent";
    EXPECT_EQ(ledger.Offer(2, 201, true, 0, 1), Icons{}) << "another window has an order of its own";
    EXPECT_EQ(ledger.Offer(1, 103, true, 0, 6), Icons{});
    std::vector<int> sentToOne;
    for (int round = 0; round < 3; ++round) {
        for (const auto& gift : ledger.TakeSendable(0)) {
            if (gift.window == 1) {
                sentToOne.push_back(gift.icon);
            }
            ledger.Answered(gift.window, gift.icon, 0);
        }
    }
    EXPECT_EQ(sentToOne, (std::vector<int>{101, 103}));
}

// At the end a window gets the small icon it had before ours; one that had
// none (a tabbed browser window) gets its class's small icon, else its
// class's large one, never a null icon when its class has one.
TEST(IconLedger, TheGiveBackFallsBackToTheClassIcons)
{
    struct Case {
        int before, classSmall, classLarge, back;
    };
    for (const Case c : {Case{5, 7, 9, 5}, Case{5, 0, 0, 5}, Case{0, 7, 9, 7}, Case{0, 0, 9, 9}, Case{0, 0, 0, 0}}) {
        EXPECT_EQ(glyphwick::IconToGiveBack(c.before, c.classSmall, c.classLarge), c.back)
            << c.before << " " << c.classSmall << " " << c.classLarge;
    }
}
