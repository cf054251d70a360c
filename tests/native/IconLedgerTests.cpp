#include <gtest/gtest.h>

#include <set>

#include "IconLedger.h"

using namespace glyphwick;

namespace {

using Ledger = IconLedger<int, int>;  // icons 1xx, windows 1..9, 0 = none
using Icons = std::vector<int>;

// What the helper does for an icon of its own: record it, send it, take the answer.
Icons Give(Ledger& ledger, int icon, int window, int previous)
{
    ledger.Giving(icon, window);
    return ledger.Answered(icon, window, previous);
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
    const std::set<int> alive = {2};
    EXPECT_EQ(ledger.Sweep([&](int window) { return alive.count(window) != 0; }), Icons{101});
    EXPECT_TRUE(ledger.Owns(103));
    EXPECT_EQ(ledger.Windows(), (std::vector<std::pair<int, int>>{{2, 0}}));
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
    const Icons all = ledger.TakeAll();
    EXPECT_EQ(std::set<int>(all.begin(), all.end()), (std::set<int>{102, 103, 104, 105, 106}));
    EXPECT_EQ(ledger.Count(), 0u);
}

TEST(IconLedger, AWindowThatOnlyEverLiedIsStillGivenBackNone)
{
    Ledger ledger;
    Give(ledger, 101, 1, 0);
    Give(ledger, 102, 2, 101);
    EXPECT_EQ(ledger.Windows(), (std::vector<std::pair<int, int>>{{1, 0}, {2, 0}}));
}

// A hung window may take an icon long after it was sent: the icon stays
// ours and given to it until that window hands it back.
TEST(IconLedger, AnIconAWindowDidNotAnswerStaysUntilThatWindowGivesItBack)
{
    Ledger ledger;
    ledger.Giving(101, 1);
    ledger.Unanswered(1);
    EXPECT_TRUE(ledger.Owns(101));
    EXPECT_EQ(Give(ledger, 102, 2, 101), Icons{}) << "window 2 never had 101";
    EXPECT_EQ(Give(ledger, 103, 1, 101), Icons{101});
    EXPECT_EQ(ledger.Windows(), (std::vector<std::pair<int, int>>{{1, 0}, {2, 0}}));
    // A window that answers a later gift with its own icon gets that one back.
    ledger.Giving(104, 3);
    ledger.Unanswered(3);
    Give(ledger, 105, 3, 9);
    EXPECT_EQ(ledger.Windows().back(), (std::pair<int, int>{3, 9}));
}

}  // namespace
