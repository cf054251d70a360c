// The icon reaches a browser-class window: payload in, small icon out, in one
// process (a window on one thread, the listener's work on another).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "BrowserWindow.h"
#include "Foreground.h"
#include "Classes.h"
#include "Graphics.h"
#include "IconDelivery.h"
#include "IcoBuilder.h"
#include "TestSupport.h"
#include "UnitPipeServerThread.h"

using namespace glyphwick;
using namespace glyphwick::test;

namespace {

std::string Payload(const ByteVector& ico)
{
    return EncodeBase64(ico);
}

IcoEntry Bitmap(int size, int colours = 0, int bitCount = 32)
{
    return IcoEntry{size, size, colours, BitmapImage(size, size, bitCount)};
}

// The window the helper's code takes for the one in front is the test
// window last made or brought there (TestWindow::Front), whatever the
// system's foreground lock allows; one test below uses the real foreground.
class IconApplication : public ::testing::Test {
protected:
    void SetUp() override { TPipeServerThread::SetWindowPicker(&TestWindow::Front); }
    void TearDown() override { TPipeServerThread::SetWindowPicker(nullptr); }

    // The listener's part, then the sending thread's: the icon has been
    // sent and answered when this returns.
    void Apply(const std::string& payload)
    {
        listener.ProcessStream(payload);
        ASSERT_TRUE(OwnedIcons::WaitSettled(5000));
    }

    TPipeServerThread listener{true};  // never started: only its ProcessStream is used
};

TEST_F(IconApplication, MultiImageIcoAppliesTheImageForTheSystemIconSize)
{
    TestWindow browser(L"Chrome_WidgetWin_1");
    browser.ComeToFront();
    const int target = GetSystemMetrics(SM_CXICON);
    Apply(Payload(BuildIco({Bitmap(16), Bitmap(target), Bitmap(48, 16, 4)})));
    const auto received = browser.Received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].width, target);
    EXPECT_EQ(received[0].height, target);
}

TEST_F(IconApplication, PngFormImageApplies)
{
    TestWindow browser(L"Chrome_WidgetWin_0");
    Apply(Payload(BuildIco({IcoEntry{24, 24, 0, PngImage(24, 24)}})));
    const auto received = browser.Received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].width, 24);
    EXPECT_EQ(received[0].height, 24);
}

TEST_F(IconApplication, TypeZeroGivesTheStandardApplicationIcon)
{
    TestWindow browser(L"Chrome_WidgetWin_1");
    Apply(Payload(BuildIco({Bitmap(16)}, 0)));
    const auto received = browser.Received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].icon, LoadIconW(nullptr, IDI_APPLICATION));
}

TEST_F(IconApplication, PayloadWithLineBreaksAndQuoteApplies)
{
    TestWindow browser(L"Chrome_WidgetWin_1");
    std::string payload = Payload(BuildIco({Bitmap(32)}));
    std::string wrapped;
    for (std::size_t i = 0; i < payload.size(); i += 76) {
        wrapped += payload.substr(i, 76) + "\r\n";
    }
    Apply(wrapped + "\"");
    EXPECT_EQ(browser.Received().size(), 1u);
}

TEST_F(IconApplication, OtherForegroundWindowsGetNothing)
{
    const std::string payload = Payload(BuildIco({Bitmap(32)}));
    for (const wchar_t* name : {L"Chrome_WidgetWin_2", L"chrome_widgetwin_1", L"Chrome_WidgetWin_10",
                                L"GlyphwickTestPlainWindow"}) {
        TestWindow other(name);
        other.ComeToFront();
        EXPECT_NO_THROW(Apply(payload));
        EXPECT_TRUE(other.Received().empty()) << "class " << std::wstring(name).size();
    }
}

TEST_F(IconApplication, BrokenImageFailsOnlyWhenABrowserIsInFront)
{
    ByteVector truncated = BuildIco({Bitmap(32)});
    truncated.resize(truncated.size() - 100);
    {
        TestWindow plain(L"GlyphwickTestPlainWindow");
        EXPECT_NO_THROW(Apply(Payload(truncated))) << "images are not read for other windows";
    }
    TestWindow browser(L"Chrome_WidgetWin_1");
    EXPECT_THROW(Apply(Payload(truncated)), EGlyphwickError);
    EXPECT_TRUE(browser.Received().empty());
}

TEST_F(IconApplication, EntriesOutsideTheDataFailWithoutReadingThere)
{
    TestWindow browser(L"Chrome_WidgetWin_1");
    const IcoEntry lying[] = {
        IcoEntry{32, 32, 0, BitmapImage(32, 32, 32), -1, 0x7FFFFFF0},
        IcoEntry{32, 32, 0, BitmapImage(32, 32, 32), 0xFFFFFFF0ll, 0x20},
        IcoEntry{32, 32, 0, BitmapImage(32, 32, 32), 1 << 24, -1},
    };
    for (const IcoEntry& entry : lying) {
        EXPECT_THROW(Apply(Payload(BuildIco({entry}))), EGlyphwickError);
    }
    EXPECT_THROW(Apply(Payload(BuildIco({Bitmap(32)}, 1, 300))), EGlyphwickError);
    EXPECT_TRUE(browser.Received().empty());
}

TEST_F(IconApplication, PayloadsThatAreNoIconFail)
{
    TestWindow plain(L"GlyphwickTestPlainWindow");
    const ByteVector png = PngImage(8, 8);
    for (const std::string& payload : {std::string(), std::string("!!!!"), Payload({0, 0, 2, 0, 1, 0}),
                                       Payload(png), Payload({'B', 'M', 0x36, 0x0C, 0, 0, 0, 0})}) {
        EXPECT_THROW(Apply(payload), EGlyphwickError);
    }
}

TEST_F(IconApplication, ReplacedIconsAreDestroyedOnlyWhenOurs)
{
    TestWindow browser(L"Chrome_WidgetWin_1");
    // An icon the window had before, made by someone else.
    HICON foreign = CopyIcon(LoadIconW(nullptr, IDI_WARNING));
    SendMessageW(browser.handle(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(foreign));

    const std::string payload = Payload(BuildIco({Bitmap(32)}));
    Apply(payload);
    Apply(payload);
    const auto received = browser.Received();
    ASSERT_EQ(received.size(), 3u);
    const HICON first = received[1].icon;
    const HICON second = received[2].icon;
    EXPECT_NE(first, second) << "each payload makes its own icon";
    EXPECT_EQ(MeasureIcon(foreign).width, GetSystemMetrics(SM_CXICON)) << "an icon we did not make survives";
    EXPECT_EQ(MeasureIcon(first).width, 0) << "the replaced icon was destroyed";
    EXPECT_EQ(MeasureIcon(second).width, 32) << "the icon in use lives";
    DestroyIcon(foreign);
}

TEST_F(IconApplication, IconsOfClosedWindowsAreReleased)
{
    const std::string payload = Payload(BuildIco({Bitmap(32)}));
    HICON orphan = nullptr;
    {
        TestWindow first(L"Chrome_WidgetWin_1");
        Apply(payload);
        ASSERT_EQ(first.Received().size(), 1u);
        orphan = first.Received()[0].icon;
        first.Destroy();
    }
    const std::size_t before = OwnedIcons::Count();
    TestWindow second(L"Chrome_WidgetWin_1");
    Apply(payload);
    EXPECT_EQ(MeasureIcon(orphan).width, 0);
    EXPECT_EQ(OwnedIcons::Count(), before);
}

// Each listener thread means its own window: what the window picker
// answers on it.
thread_local HWND t_front = nullptr;

HWND WINAPI FrontOfThisThread()
{
    return t_front;
}

// One browser window is slow (each icon takes it 300 ms) and listeners keep
// sending it icons, more than all windows may have waiting; an icon for
// another window meanwhile lands at once. The slow window still gets the
// newest of its icons.
TEST_F(IconApplication, ASlowWindowsBacklogHoldsUpNoOtherWindow)
{
    TPipeServerThread::SetWindowPicker(&FrontOfThisThread);
    const ULONGLONG bound = LoadGauge().Bound(0, 1000);
    TestWindow slow(L"Chrome_WidgetWin_1");
    slow.SetAnswerDelay(300);
    TestWindow other(L"Chrome_WidgetWin_1");
    const std::string backlog = Payload(BuildIco({Bitmap(24)}));
    std::vector<std::thread> listeners;
    for (int i = 0; i < 8; ++i) {
        listeners.emplace_back([&] {
            t_front = slow.handle();
            TPipeServerThread listener(true);
            for (int n = 0; n < 10; ++n) {
                listener.ProcessStream(backlog);
            }
        });
    }
    Sleep(300);
    ULONGLONG took = 0;
    std::thread forOther([&] {
        t_front = other.handle();
        const ULONGLONG start = GetTickCount64();
        TPipeServerThread listener(true);
        listener.ProcessStream(Payload(BuildIco({Bitmap(32)})));
        WaitUntil([&] { return other.Received().size() == 1; }, 10000);
        took = GetTickCount64() - start;
    });
    forOther.join();
    for (auto& thread : listeners) {
        thread.join();
    }
    EXPECT_EQ(other.Received().size(), 1u);
    EXPECT_LE(took, bound) << "ms until the other window had its icon";

    t_front = slow.handle();
    listener.ProcessStream(Payload(BuildIco({Bitmap(40)})));
    EXPECT_TRUE(WaitUntil([&] {
        const auto received = slow.Received();
        return !received.empty() && received.back().width == 40;
    }, 10000)) << "the newest icon reaches the slow window last";
    t_front = nullptr;
}

// A listener whose wait for room in a full share runs out while one that
// came before it is still in line (here: its thread is held) hands its icon
// over first; the one before it then never goes. So the window never gets
// an older icon after a newer one, and ends with the newest.
TEST_F(IconApplication, AnOlderIconNeverFollowsANewerOneAfterAWaitRunsOut)
{
    TPipeServerThread::SetWindowPicker(&FrontOfThisThread);
    TestWindow browser(L"Chrome_WidgetWin_1");
    t_front = browser.handle();
    Apply(Payload(BuildIco({Bitmap(20)})));
    UniqueHandle browserThread(OpenThread(THREAD_SUSPEND_RESUME, FALSE, browser.threadId()));
    ASSERT_NE(SuspendThread(browserThread.get()), static_cast<DWORD>(-1));
    for (int size = 21; size <= 22 + static_cast<int>(kWindowShare); ++size) {  // one on its way, a full share
        listener.ProcessStream(Payload(BuildIco({Bitmap(size)})));
    }
    std::atomic<DWORD> olderThread{0};
    std::thread older([&] {
        olderThread = GetCurrentThreadId();
        t_front = browser.handle();
        TPipeServerThread own(true);
        own.ProcessStream(Payload(BuildIco({Bitmap(40)})));
    });
    ASSERT_TRUE(WaitUntil([&] { return olderThread.load() != 0; }));
    Sleep(100);  // it waits in line
    UniqueHandle held(OpenThread(THREAD_SUSPEND_RESUME, FALSE, olderThread.load()));
    ASSERT_NE(SuspendThread(held.get()), static_cast<DWORD>(-1));
    std::thread newer([&] {
        t_front = browser.handle();
        TPipeServerThread own(true);
        own.ProcessStream(Payload(BuildIco({Bitmap(41)})));
    });
    newer.join();  // its wait ran out, and its icon was handed over
    ResumeThread(held.get());
    older.join();
    ResumeThread(browserThread.get());
    ASSERT_TRUE(OwnedIcons::WaitSettled(10000));
    const auto received = browser.Received();
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.back().width, 41) << "the newest icon is the last";
    for (const ReceivedIcon& icon : received) {
        EXPECT_NE(icon.width, 40) << "the older icon came after the newer one";
    }
    t_front = nullptr;
}

// The real foreground: the window Windows has in front gets the icon.
// Skipped, saying why, where Windows refuses this test the foreground (a
// hosted runner's desktop may have another program in front).
TEST_F(IconApplication, TheWindowWindowsHasInFrontGetsTheIcon)
{
    TPipeServerThread::SetWindowPicker(nullptr);
    TestWindow browser(L"Chrome_WidgetWin_1");
    if (!browser.ComeToFront()) {
        GTEST_SKIP() << kForegroundRefused;
    }
    Apply(Payload(BuildIco({Bitmap(32)})));
    EXPECT_EQ(browser.Received().size(), 1u);
}

// Last in this file: it ends the icon table for this process (ctest runs
// each test in a process of its own).
// Windows that do not answer at the end cost the give-back one bound in
// all, not a wait each, so a polite stop that waits a few seconds never
// ends the helper half-way.
TEST_F(IconApplication, TheGiveBackAtTheEndHasOneBound)
{
    const std::string payload = Payload(BuildIco({Bitmap(32)}));
    std::vector<std::unique_ptr<TestWindow>> windows;
    for (int i = 0; i < 5; ++i) {
        windows.push_back(std::make_unique<TestWindow>(L"Chrome_WidgetWin_1"));
        windows.back()->ComeToFront();
        Apply(payload);
        ASSERT_EQ(windows.back()->Received().size(), 1u);
    }
    // Measured before any thread of this process is suspended.
    const ULONGLONG bound = LoadGauge().Bound(kGiveBackBoundMs, 500);
    std::vector<UniqueHandle> threads;
    for (const auto& window : windows) {
        threads.emplace_back(OpenThread(THREAD_SUSPEND_RESUME, FALSE, window->threadId()));
        ASSERT_NE(SuspendThread(threads.back().get()), static_cast<DWORD>(-1));
    }
    const ULONGLONG start = GetTickCount64();
    OwnedIcons::RestoreAll();
    const ULONGLONG took = GetTickCount64() - start;
    for (const UniqueHandle& thread : threads) {
        ResumeThread(thread.get());
    }
    EXPECT_LE(took, bound);
    EXPECT_EQ(OwnedIcons::Count(), 0u);
}

// Also ends the icon table. Windows that hang come before windows that
// answer in handle order, and one more window answers its first icon only
// after the end has begun: every window that answers shows its own icon
// again, all within the one bound.
TEST_F(IconApplication, TheEndGivesEveryAnsweringWindowItsOwnIconBack)
{
    const HICON own = LoadIconW(nullptr, IDI_WARNING);
    const std::string payload = Payload(BuildIco({Bitmap(32)}));
    std::vector<std::unique_ptr<TestWindow>> windows;
    for (int i = 0; i < 6; ++i) {
        windows.push_back(std::make_unique<TestWindow>(L"Chrome_WidgetWin_1"));
        windows.back()->SetOwnSmallIcon(own);
        windows.back()->ComeToFront();
        Apply(payload);
    }
    TestWindow late(L"Chrome_WidgetWin_1");
    late.SetOwnSmallIcon(own);
    late.SetAnswerDelay(800);
    late.ComeToFront();
    listener.ProcessStream(payload);

    const ULONGLONG bound = LoadGauge().Bound(kGiveBackBoundMs, 500);
    std::vector<UniqueHandle> hung;
    for (std::size_t i = 0; i < windows.size(); i += 2) {
        hung.emplace_back(OpenThread(THREAD_SUSPEND_RESUME, FALSE, windows[i]->threadId()));
        ASSERT_NE(SuspendThread(hung.back().get()), static_cast<DWORD>(-1));
    }
    const ULONGLONG start = GetTickCount64();
    OwnedIcons::RestoreAll();
    const ULONGLONG took = GetTickCount64() - start;
    EXPECT_LE(took, bound);
    for (std::size_t i = 1; i < windows.size(); i += 2) {
        EXPECT_EQ(windows[i]->SmallIcon(), own) << "window " << i;
    }
    EXPECT_EQ(late.SmallIcon(), own) << "its answer came during the end";
    ASSERT_EQ(late.Received().size(), 2u);
    EXPECT_EQ(late.Received()[1].icon, own);
    for (const UniqueHandle& thread : hung) {
        ResumeThread(thread.get());
    }
}

// A tabbed browser window draws with its class's icons and has no small
// icon of its own: at the end it gets its class's small icon back, not a
// null one (which would leave its taskbar button without an icon).
TEST_F(IconApplication, TheEndGivesAWindowWithoutAnIconOfItsOwnItsClassIcon)
{
    TestWindow window(L"Chrome_WidgetWin_1");
    const HICON classSmall = LoadIconW(nullptr, IDI_INFORMATION);
    SetClassLongPtrW(window.handle(), GCLP_HICONSM, reinterpret_cast<LONG_PTR>(classSmall));
    ASSERT_EQ(window.SmallIcon(), nullptr);
    window.ComeToFront();
    Apply(Payload(BuildIco({Bitmap(32)})));
    ASSERT_NE(window.SmallIcon(), nullptr);
    ASSERT_NE(window.SmallIcon(), classSmall);

    OwnedIcons::RestoreAll();
    EXPECT_EQ(window.SmallIcon(), classSmall);
}

}  // namespace
