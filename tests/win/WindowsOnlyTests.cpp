// What only real Windows can show: the helper gives its icon to a window of
// another process (this test program). Wine cannot send WM_SETICON across
// processes, so under Wine the test runs up to the delivery, says so and is
// skipped.
#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>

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

// The helper's foreground lookup is answered with this test's window (the
// probe in the helper answers it), so the test needs no real foreground,
// which a hosted runner's desktop may refuse. Under Wine everything up to
// the delivery runs the same way: the helper picks this window and sends;
// only the arrival is left to Windows.
TEST_F(Helper, IconReachesABrowserWindowOfAnotherProcess)
{
    TestWindow browser(L"Chrome_WidgetWin_1");
    wchar_t handle[32];
    std::swprintf(handle, std::size(handle), L"%llx",
                  static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(browser.handle())));
    SetEnvironmentVariableW(L"GLYPHWICK_PROBE_FRONT_WINDOW", handle);
    Start();
    SetEnvironmentVariableW(L"GLYPHWICK_PROBE_FRONT_WINDOW", nullptr);
    ASSERT_FALSE(HasFatalFailure());
    OpenProbeWindow();
    ASSERT_FALSE(HasFatalFailure());

    ASSERT_EQ(ReplyCode(RunHost(DataUrl(IconPayload()))), "ok");
    const char* wine = WineVersion();
    const bool landed = WaitUntil([&] { return !browser.Received().empty(); }, wine != nullptr ? 2000 : 10000);
    EXPECT_EQ(CountIcons(ProbeReport(processId)), 0) << "the icon was meant for this test's window";
    if (wine != nullptr) {
        GTEST_SKIP() << "Wine " << wine << " cannot hand an icon to another process's window: the helper chose this "
                     << "test's window and sent it the icon; only Windows shows that it arrives";
    }
    ASSERT_TRUE(landed) << "no icon arrived from the helper";
    const ReceivedIcon received = browser.Received().front();
    EXPECT_EQ(received.width, GetSystemMetrics(SM_CXICON)) << "the image the rules choose";
    EXPECT_EQ(received.height, GetSystemMetrics(SM_CYICON));
    EXPECT_EQ(browser.SmallIcon(), received.icon);
}

}  // namespace
