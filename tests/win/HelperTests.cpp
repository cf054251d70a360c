// The real GlyphwickHelper.exe and glyphwickhost.exe: single instance, the
// log window, the listeners, and an icon from a native message to a window.
#include <gtest/gtest.h>

#include <cstdio>

#include "BrowserWindow.h"
#include "Foreground.h"
#include "HelperWindow.h"
#include "HelperFixture.h"
#include "UnitPipeServerThread.h"

using namespace glyphwick;
using namespace glyphwick::test;

namespace {

TEST_F(Helper, RunsHiddenAndASecondStartShowsItsLog)
{
    Start();
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_TRUE(Log().empty());
    wchar_t caption[64] = {};
    GetWindowTextW(window, caption, 64);
    EXPECT_EQ(std::wstring(caption), L"Glyphwick");

    const ProcessResult second = RunProcess(BinDir() + L"GlyphwickHelper.exe", "");
    ASSERT_TRUE(second.finished);
    EXPECT_EQ(second.exitCode, 0u);
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_EQ(FindHelperWindow(), window) << "still one helper";
    if (GetForegroundWindow() != window) {
        GTEST_SKIP() << kForegroundRefused << " (the log window was shown but not brought to the front)";
    }

    // Shown already: a third start brings it to the front again.
    HWND other = CreateWindowExW(0, L"STATIC", L"other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 100, 100, nullptr,
                                 nullptr, nullptr, nullptr);
    if (!BringToFront(other)) {
        DestroyWindow(other);
        GTEST_SKIP() << kForegroundRefused;
    }
    ASSERT_NE(GetForegroundWindow(), window);
    EXPECT_EQ(RunProcess(BinDir() + L"GlyphwickHelper.exe", "").exitCode, 0u);
    EXPECT_EQ(GetForegroundWindow(), window);
    DestroyWindow(other);
}

TEST_F(Helper, OnlyTheExactShowSignalShowsTheLog)
{
    Start();
    const UINT signal = RegisterWindowMessageW(kShowSignalName);
    SendMessageW(window, signal, ShowLogTag - 1, reinterpret_cast<LPARAM>(window));
    SendMessageW(window, signal, ShowLogTag, 0);
    SendMessageW(window, signal, ShowLogTag, reinterpret_cast<LPARAM>(GetDesktopWindow()));
    SendMessageW(window, WM_USER, ShowLogTag, reinterpret_cast<LPARAM>(window));
    EXPECT_FALSE(IsWindowVisible(window));
    SendMessageW(window, signal, ShowLogTag, reinterpret_cast<LPARAM>(window));
    EXPECT_TRUE(IsWindowVisible(window));
}

TEST_F(Helper, ClosingTheLogEndsItAndTheNextHostStartsAFreshOne)
{
    Start();
    SendAsClient(std::string(kMaxPayloadBytes + 1, 'A'));  // leaves a line in this helper's log
    ASSERT_TRUE(WaitUntil([&] { return !Log().empty(); }));
    ASSERT_EQ(ShowAndCloseLog(), 0u);
    EXPECT_EQ(FindHelperWindow(), nullptr);

    const ProcessResult host = RunHost(DataUrl(IconPayload()));
    EXPECT_EQ(host.exitCode, 0u);
    Adopt();
    EXPECT_FALSE(IsWindowVisible(window));
    // The old log is gone; the host's visit may leave its broken pipe.
    ExpectQuietLog();
}

TEST_F(Helper, HostPayloadIsAppliedWithAQuietLog)
{
    Start();
    OpenProbeWindow();
    const ProcessResult host = RunHost(DataUrl(IconPayload()));
    EXPECT_EQ(host.exitCode, 0u);
    ASSERT_TRUE(WaitForIcons(1));
    EXPECT_NE(ProbeReport(processId).find("icon 32x32"), std::string::npos);
    ExpectQuietLog();
}

TEST_F(Helper, TwoHostsOneAfterTheOtherAreBothServed)
{
    Start();
    OpenProbeWindow();
    RunHost(DataUrl(IconPayload()));
    ASSERT_TRUE(WaitForIcons(1));
    RunHost(DataUrl(IconPayload(48)));
    ASSERT_TRUE(WaitForIcons(2));
    ExpectQuietLog(2);
}

TEST_F(Helper, SilentClientLeavesAtMostBrokenPipe)
{
    Start();
    OpenProbeWindow();
    { UniqueFile client(OpenIconPipe(kIconPipeName)); }
    { UniqueFile client(OpenIconPipe(kIconPipeName)); Sleep(300); }  // the read is pending when it goes
    ExpectQuietLog(1);
    EXPECT_EQ(CountIcons(ProbeReport(processId)), 0);
}

TEST_F(Helper, LargestPayloadIsAppliedAndOneByteMoreIsRefused)
{
    Start();
    OpenProbeWindow();
    std::string largest = IconPayload();
    largest.resize(kMaxPayloadBytes, '\n');  // line breaks are skipped by the decoder
    SendAsClient(largest);
    ASSERT_TRUE(WaitForIcons(1));
    ExpectQuietLog();

    const std::string moreData = AnotherErrorLine(ERROR_MORE_DATA);
    std::string tooLong = largest + "\n";
    SendAsClient(tooLong, 0);    // waiting before the read starts
    SendAsClient(tooLong, 500);  // arriving while the read waits
    Sleep(500);
    EXPECT_EQ(CountIcons(ProbeReport(processId)), 1) << "no part of a long message is applied";
    std::size_t refused = 0;
    for (const std::string& line : Log()) {
        refused += line == moreData;
        EXPECT_TRUE(line == moreData || line == "ERROR_BROKEN_PIPE") << line;
    }
    EXPECT_EQ(refused, 2u) << moreData;

    SendAsClient(IconPayload());
    EXPECT_TRUE(WaitForIcons(2)) << "the next client is still served";
}

TEST_F(Helper, KeepsTryingWhenThePipeCannotBeMade)
{
    // Someone else holds the only instance the name allows.
    UniqueFile squatter(CreateNamedPipeW(kIconPipeName, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE, 1, 1024, 1024, 50,
                                         nullptr));
    ASSERT_TRUE(squatter);
    process = StartProcess(BinDir() + L"GlyphwickHelper.exe");
    ASSERT_TRUE(WaitUntil([] { return FindHelperWindow() != nullptr; }));
    window = FindHelperWindow(&processId);
    ASSERT_TRUE(WaitUntil([&] { return !Log().empty(); }));
    Sleep(2500);  // several failed attempts
    const auto lines = Log();
    ASSERT_EQ(lines.size(), 1u) << "one line for the whole failure streak";
    EXPECT_EQ(lines[0].rfind("ANOTHER ERROR ", 0), 0u) << lines[0];

    squatter.reset();
    ASSERT_TRUE(WaitUntil(PipeIsServed, 5000));
    OpenProbeWindow();
    RunHost(DataUrl(IconPayload()));
    EXPECT_TRUE(WaitForIcons(1));
}

// With the real foreground: skipped, saying why, where Windows refuses the
// probe window the foreground.
TEST_F(Helper, IconTravelsFromANativeMessageToABrowserWindow)
{
    SetEnvironmentVariableW(L"GLYPHWICK_PROBE_FRONT", nullptr);
    // The host finds no pipe and starts the helper beside it; no browser
    // window is in front yet, and the helper says so.
    const ProcessResult first = RunHost(DataUrl(IconPayload()));
    ASSERT_EQ(ReplyCode(first), "not-taken") << HostReply(first);
    EXPECT_NE(HostReply(first).find("no browser window"), std::string::npos) << HostReply(first);
    Adopt();
    if (!InjectProbe(process.get())) {
        if (ProbeReport(processId).find("foreground refused") != std::string::npos) {
            GTEST_SKIP() << kForegroundRefused;
        }
        FAIL() << "no probe window";
    }
    // As a browser runs it: the probe window is in front from start to end,
    // and its program (the helper, here) starts the host.
    const ProcessResult host =
        RunHostFromProbe(processId, BinDir() + L"glyphwickhost.exe", Framed(DataUrl(IconPayload())), false);
    EXPECT_EQ(host.exitCode, 0u);
    EXPECT_EQ(ReplyCode(host), "ok") << HostReply(host);
    ASSERT_TRUE(WaitForIcons(1));
    EXPECT_NE(ProbeReport(processId).find("icon 32x32"), std::string::npos);
}

}  // namespace

namespace {

// Icons go only to a window of the browser that asked: a host started as a
// browser starts it, by a program that owns none of the windows in front,
// is refused, directly and through cmd.exe; the program that owns the
// window in front gets its icon both ways; a host from a shell gets it.
TEST_F(Helper, OnlyTheBrowserThatAskedGetsTheIcon)
{
    Start();
    OpenProbeWindow();
    DWORD front = 0;
    GetWindowThreadProcessId(GetForegroundWindow(), &front);
    if (front != processId) {
        GTEST_SKIP() << kForegroundRefused;  // the host's check needs the real foreground
    }
    const std::wstring host = BinDir() + L"glyphwickhost.exe";
    const std::string message = DataUrl(IconPayload());
    int icons = 0;
    for (const bool viaCmd : {false, true}) {
        SCOPED_TRACE(viaCmd ? "through cmd.exe" : "directly");
        const ProcessResult stranger = RunBrowserHost(host, message, INFINITE, 20000, viaCmd);
        EXPECT_EQ(ReplyCode(stranger), "focus-moved") << HostReply(stranger);
        const ProcessResult own = RunHostFromProbe(processId, host, Framed(message), viaCmd);
        ASSERT_TRUE(own.finished);
        EXPECT_EQ(ReplyCode(own), "ok") << HostReply(own);
        EXPECT_TRUE(WaitForIcons(++icons));
    }
    const ProcessResult shell = RunHost(message);
    EXPECT_EQ(ReplyCode(shell), "ok") << HostReply(shell);
    EXPECT_TRUE(WaitForIcons(++icons));
    Sleep(200);
    EXPECT_EQ(CountIcons(ProbeReport(processId)), icons) << ProbeReport(processId);
}

// The helper checks too: when the browser-class window it finds in front
// belongs to another program than the browser that asked (which owns a
// browser window of its own), the icon is refused and goes nowhere, though
// the host saw its browser's window in front. The helper's foreground
// lookup answers with a window of this test process; the host, started by
// the probe as a browser starts it, sees the probe's window in front.
TEST_F(Helper, TheHelperRefusesAnIconForAnotherBrowsersWindow)
{
    TestWindow other(L"Chrome_WidgetWin_1");
    TempDir folder;
    const std::wstring frontFile = folder.File(L"front.txt");
    char text[32];
    std::snprintf(text, sizeof(text), "%llx", static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(other.handle())));
    ASSERT_TRUE(WriteWholeFile(frontFile, text));
    SetEnvironmentVariableW(L"GLYPHWICK_PROBE_FRONT_FILE", frontFile.c_str());
    Start();
    OpenProbeWindow();
    SetEnvironmentVariableW(L"GLYPHWICK_PROBE_FRONT_FILE", nullptr);
    DWORD front = 0;
    GetWindowThreadProcessId(GetForegroundWindow(), &front);
    if (front != processId) {
        GTEST_SKIP() << kForegroundRefused;  // the host's own check needs the probe's window really in front
    }
    const ProcessResult host =
        RunHostFromProbe(processId, BinDir() + L"glyphwickhost.exe", Framed(DataUrl(IconPayload())), true);
    ASSERT_TRUE(host.finished);
    EXPECT_EQ(ReplyCode(host), "not-taken") << HostReply(host);
    Sleep(300);
    EXPECT_TRUE(other.Received().empty()) << "the other program's window got the icon";
    EXPECT_EQ(CountIcons(ProbeReport(processId)), 0) << ProbeReport(processId);
}

// Stopping the helper asks only this user's helper from its own folder: a
// marked window of the helper's class that another program made after it
// is neither asked nor waited for, and the real helper ends.
TEST_F(Helper, StopHelperAsksOnlyTheRealHelper)
{
    Start();
    {
        TestWindow decoy(kHelperWindowClass);
        SetPropW(decoy.handle(), kHelperWindowMark, reinterpret_cast<HANDLE>(1));
        ASSERT_NE(FindHelperWindow(), window) << "the decoy must come first in the window list";
        const ULONGLONG bound = LoadGauge().Bound(0, 4000);
        const ULONGLONG start = GetTickCount64();
        const ProcessResult stop = RunProcess(BinDir() + L"GlyphwickRegister.exe", "", 20000, {}, L"stop-helper");
        EXPECT_EQ(stop.exitCode, 0u) << stop.standardError;
        EXPECT_EQ(stop.standardOutput.rfind("stopped the helper", 0), 0u) << stop.standardOutput;
        EXPECT_EQ(WaitForSingleObject(process.get(), 60000), WAIT_OBJECT_0) << "the real helper still runs";
        EXPECT_LT(GetTickCount64() - start, bound) << "the polite stop went to the wrong window";
        EXPECT_TRUE(IsWindow(decoy.handle())) << "the decoy was asked to close";
        RemovePropW(decoy.handle(), kHelperWindowMark);
    }
}

}  // namespace
