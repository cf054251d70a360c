// Start-up and shutdown as users meet them: hosts and helpers started at the
// same moment, a stranger's window of the helper's class, and the icons the
// helper leaves behind when it ends.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "HelperFixture.h"
#include "IconDelivery.h"
#include "Unit1.h"
#include "ProcessStats.h"

using namespace glyphwick;
using namespace glyphwick::test;

namespace {

class Startup : public Helper {
protected:
    int Helpers() { return CountProcesses(L"GlyphwickHelper.exe"); }

    // The probe's own icon line, as an "icon ..." line would describe it.
    std::string OwnIconAsReceived()
    {
        for (const std::string& line : Lines(ProbeReport(processId))) {
            if (line.rfind("own ", 0) == 0) {
                return "icon " + line.substr(4);
            }
        }
        return "no own icon";
    }

    std::string LastLine() { return Lines(ProbeReport(processId)).back(); }

    // The helper, its browser window served and then hung (its thread
    // suspended once idle), three more icons waiting for that window; the
    // hung thread, to resume.
    UniqueHandle ServeThenHangTheBrowserWindow()
    {
        Start();
        OpenProbeWindow();
        EXPECT_EQ(ReplyCode(RunHost(DataUrl(IconPayload()))), "ok");
        EXPECT_TRUE(WaitForIcons(1));
        UniqueHandle browserThread = HangProbeWindow(processId);
        for (int i = 0; browserThread && i < 3; ++i) {
            EXPECT_EQ(ReplyCode(RunHost(DataUrl(IconPayload(24)))), "ok");
        }
        return browserThread;
    }
};

TEST_F(Startup, ManyHostsAtOnceStartExactlyOneHiddenHelper)
{
    const std::string message = Framed(DataUrl(IconPayload()));
    for (int round = 0; round < 3; ++round) {
        EndAllHelpers();
        const std::vector<ProcessResult> runs = RunTogether(BinDir() + L"glyphwickhost.exe", message, 8);
        ASSERT_EQ(runs.size(), 8u);
        std::set<std::string> helpers;
        for (const ProcessResult& run : runs) {
            EXPECT_NE(HelperOfReply(run), "") << "round " << round << ": " << HostReply(run);
            helpers.insert(HelperOfReply(run));
        }
        EXPECT_EQ(helpers.size(), 1u) << "round " << round << ": every host answered by one helper run";
        // A second copy would end within its wait for a window; give it the time.
        Sleep(1000);
        EXPECT_EQ(Helpers(), 1) << "round " << round;
        HWND helper = FindHelperWindow();
        ASSERT_NE(helper, nullptr) << "round " << round;
        EXPECT_FALSE(IsWindowVisible(helper)) << "round " << round << ": the log must stay hidden";
    }
    Adopt();
    OpenProbeWindow();
    ASSERT_EQ(RunHost(DataUrl(IconPayload())).exitCode, 0u);
    EXPECT_TRUE(WaitForIcons(1));
}

TEST_F(Startup, TwoHelpersStartedAtOnceLeaveOne)
{
    for (int round = 0; round < 3; ++round) {
        EndAllHelpers();
        std::vector<UniqueHandle> copies = StartTogether(BinDir() + L"GlyphwickHelper.exe", 2);
        ASSERT_EQ(copies.size(), 2u);
        HANDLE both[] = {copies[0].get(), copies[1].get()};
        ASSERT_EQ(WaitForMultipleObjects(2, both, FALSE, 10000) - WAIT_OBJECT_0 < 2, true) << "one must end";
        Sleep(500);
        int ended = 0;
        for (const UniqueHandle& copy : copies) {
            DWORD code = STILL_ACTIVE;
            GetExitCodeProcess(copy.get(), &code);
            if (code != STILL_ACTIVE) {
                ++ended;
                EXPECT_EQ(code, 0u);
            }
        }
        EXPECT_EQ(ended, 1) << "round " << round;
        EXPECT_EQ(Helpers(), 1) << "round " << round;
    }
}

LRESULT CALLBACK StrangerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}

TEST_F(Startup, AStrangersWindowOfTheHelpersClassDoesNotStopIt)
{
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = StrangerProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"TFormGlyphwick";
    RegisterClassW(&windowClass);
    HWND stranger = CreateWindowExW(0, L"TFormGlyphwick", L"not a helper", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                                    nullptr, nullptr, windowClass.hInstance, nullptr);
    ASSERT_NE(stranger, nullptr);
    ASSERT_EQ(FindWindowW(L"TFormGlyphwick", nullptr), stranger);

    ASSERT_EQ(RunHost(DataUrl(IconPayload())).exitCode, 0u);
    Adopt();
    EXPECT_NE(window, stranger);
    EXPECT_FALSE(IsWindowVisible(window));
    OpenProbeWindow();
    ASSERT_EQ(RunHost(DataUrl(IconPayload())).exitCode, 0u);
    EXPECT_TRUE(WaitForIcons(1));
    DestroyWindow(stranger);
}

TEST_F(Startup, ClosingTheLogGivesTheWindowsTheirOwnIconsBack)
{
    Start();
    OpenProbeWindow();
    ASSERT_EQ(RunHost(DataUrl(IconPayload())).exitCode, 0u);
    ASSERT_TRUE(WaitForIcons(1));
    ASSERT_EQ(RunHost(DataUrl(IconPayload(24))).exitCode, 0u);
    ASSERT_TRUE(WaitForIcons(2));
    ASSERT_EQ(ShowAndCloseLog(), 0u);
    EXPECT_EQ(LastLine(), OwnIconAsReceived()) << ProbeReport(processId);
}

// Closing the log window with the browser window hung and icons waiting for
// it: the helper still ends, within its bounds (1 s for the listeners, 3 s
// for the icons; scripts/bench.sh measures it), not after the window.
TEST_F(Startup, ClosingTheLogWithItsBrowserWindowHungEndsTheHelper)
{
    const ULONGLONG bound = LoadGauge().Bound(kListenersCloseMs + kGiveBackBoundMs, 5000);
    const UniqueHandle browserThread = ServeThenHangTheBrowserWindow();
    ASSERT_TRUE(browserThread);
    ASSERT_FALSE(HasFailure());
    PostMessageW(window, WM_CLOSE, 0, 0);
    const DWORD ended = WaitForSingleObject(process.get(), static_cast<DWORD>(bound));
    ResumeThread(browserThread.get());
    EXPECT_EQ(ended, WAIT_OBJECT_0);
}

// The session ends, and the browser's windows with it: the helper gives
// nothing back (a window that hangs would only hold it up) and ends well
// within the 5 s Windows gives, even with its browser window hung.
TEST_F(Startup, EndOfSessionEndsItAtOnceGivingNothingBack)
{
    const ULONGLONG bound = LoadGauge().Bound(0, 5000);
    const UniqueHandle browserThread = ServeThenHangTheBrowserWindow();
    ASSERT_TRUE(browserThread);
    ASSERT_FALSE(HasFailure());
    DWORD_PTR result = 0;
    SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, 0, SMTO_NORMAL, 5000, &result);
    SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, 0, SMTO_NORMAL, 5000, &result);
    const DWORD ended = WaitForSingleObject(process.get(), static_cast<DWORD>(bound));
    ResumeThread(browserThread.get());
    ASSERT_EQ(ended, WAIT_OBJECT_0);
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(process.get(), &code);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(LastLine().rfind("icon 32x32", 0), 0u) << ProbeReport(processId);
}

// The Restart Manager closing only the helper (an installer replacing its
// file) is no end of the session: the browser's windows live on, and get
// their own icons back as when the log is closed.
TEST_F(Startup, TheRestartManagerClosingTheHelperGivesTheIconsBack)
{
    Start();
    OpenProbeWindow();
    ASSERT_EQ(ReplyCode(RunHost(DataUrl(IconPayload()))), "ok");
    ASSERT_TRUE(WaitForIcons(1));
    DWORD_PTR result = 0;
    SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP, SMTO_NORMAL, 5000, &result);
    SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_CLOSEAPP, SMTO_NORMAL, 5000, &result);
    ASSERT_EQ(WaitForSingleObject(process.get(), 60000), WAIT_OBJECT_0);
    EXPECT_EQ(LastLine(), OwnIconAsReceived()) << ProbeReport(processId);
}

}  // namespace
