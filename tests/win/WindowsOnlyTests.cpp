// What only real Windows can show: the helper gives its icon to a window of
// another process (this test program). Wine cannot send WM_SETICON across
// processes, so under Wine the test says so and is skipped.
#include <gtest/gtest.h>

#include "BrowserWindow.h"
#include "Foreground.h"
#include "HelperFixture.h"

using namespace glyphwick;
using namespace glyphwick::test;

namespace {

// Wine's ntdll exports wine_get_version; Windows' does not.
const char* WineVersion()
{
    using GetVersion = const char*(__cdecl*)();
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const auto get = ntdll != nullptr
                         ? reinterpret_cast<GetVersion>(reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version")))
                         : nullptr;
    return get != nullptr ? get() : nullptr;
}

TEST_F(Helper, IconReachesABrowserWindowOfAnotherProcess)
{
    if (const char* wine = WineVersion()) {
        GTEST_SKIP() << "runs on Windows only: Wine " << wine << " cannot hand an icon to another process's window";
    }
    Start();
    TestWindow browser(L"Chrome_WidgetWin_1");
    if (!BringToFront(browser.handle())) {
        GTEST_SKIP() << kForegroundRefused;
    }
    ASSERT_EQ(RunHost(DataUrl(IconPayload())).exitCode, 0u);
    HICON icon = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
        icon = reinterpret_cast<HICON>(SendMessageW(browser.handle(), WM_GETICON, ICON_SMALL, 0));
        return icon != nullptr;
    }));
    const ReceivedIcon measured = MeasureIcon(icon);
    EXPECT_EQ(measured.width, GetSystemMetrics(SM_CXICON)) << "the image the rules choose";
    EXPECT_EQ(measured.height, GetSystemMetrics(SM_CYICON));
}

}  // namespace
