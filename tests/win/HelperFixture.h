// Runs the real GlyphwickHelper.exe and glyphwickhost.exe, with the probe
// window inside the helper to see icons land, and reads the helper's log.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HelperWindow.h"
#include "IcoBuilder.h"
#include "IconPipeWin.h"
#include "Probe.h"
#include "TestSupport.h"

namespace glyphwick::test {


// Ends the helpers the tests started; one of someone else's is left alone
// (the tests skip while it runs: LeaveAlone.h), unless `everyOne` (the
// installer's tests, in a prefix made for them).
inline void EndAllHelpers(bool everyOne = false)
{
    for (int i = 0; i < 20; ++i) {
        DWORD processId = 0;
        if (FindHelperWindow(&processId) == nullptr || (!everyOne && !TestsOwnProcess(processId))) {
            break;
        }
        UniqueHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, processId));
        if (process) {
            TerminateProcess(process.get(), 9);
            WaitForSingleObject(process.get(), 5000);
        }
    }
    WaitUntil([] { return !WaitNamedPipeW(kIconPipeName, 1) && GetLastError() == ERROR_FILE_NOT_FOUND; }, 5000);
}

inline bool PipeIsServed()
{
    return WaitNamedPipeW(kIconPipeName, 1) != FALSE;
}

inline std::string IconPayload(int size = 32)
{
    return EncodeBase64(BuildIco({IcoEntry{16, 16, 0, BitmapImage(16, 16, 32)},
                                  IcoEntry{size, size, 0, BitmapImage(size, size, 32)}}));
}

inline std::string DataUrl(const std::string& payload)
{
    return "\"data:image/x-icon;base64," + payload + "\"";
}

inline std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

inline int CountIcons(const std::string& report)
{
    int n = 0;
    for (const std::string& line : Lines(report)) {
        n += line.rfind("icon ", 0) == 0;
    }
    return n;
}

// The probe's browser-class window in the helper, and its thread.
inline HWND ProbeWindowOf(DWORD helperId, DWORD* threadId)
{
    HWND found = nullptr;
    for (HWND w = FindWindowExW(nullptr, nullptr, L"Chrome_WidgetWin_1", nullptr); w != nullptr;
         w = FindWindowExW(nullptr, w, L"Chrome_WidgetWin_1", nullptr)) {
        DWORD owner = 0;
        const DWORD thread = GetWindowThreadProcessId(w, &owner);
        if (owner == helperId) {
            found = w;
            *threadId = thread;
        }
    }
    return found;
}

// Makes the probe window stop answering, as a hung browser window does, by
// suspending its thread once that thread is idle in its message loop: a
// thread suspended while it holds a lock of the process (the heap's, say,
// while it records an icon) would hold up the whole helper, which a hung
// window of another process never does. Returns the thread, to resume it.
inline UniqueHandle HangProbeWindow(DWORD helperId)
{
    DWORD threadId = 0;
    HWND probe = ProbeWindowOf(helperId, &threadId);
    if (probe == nullptr) {
        return {};
    }
    DWORD_PTR result = 0;
    SendMessageTimeoutW(probe, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &result);
    Sleep(200);  // back in its message loop
    UniqueHandle thread(OpenThread(THREAD_SUSPEND_RESUME, FALSE, threadId));
    if (thread && SuspendThread(thread.get()) == static_cast<DWORD>(-1)) {
        thread.reset();
    }
    return thread;
}

// Writes `payload` as one message from a client of our own, `delayMs` after connecting.
inline void SendAsClient(const std::string& payload, DWORD delayMs = 0)
{
    UniqueFile pipe;
    WaitUntil([&] {
        pipe.reset(OpenIconPipe(kIconPipeName));
        return static_cast<bool>(pipe) || GetLastError() != ERROR_PIPE_BUSY;
    });
    ASSERT_TRUE(pipe);
    Sleep(delayMs);
    DWORD written = 0;
    // A long message is written only as fast as the helper reads; it may also refuse the rest.
    std::thread writer([&] {
        WriteFile(pipe.get(), payload.data(), static_cast<DWORD>(payload.size()), &written, nullptr);
    });
    writer.join();
}

// The helpers these tests start (directly or through a host) take the probe
// window for the one in front, whatever the system's foreground lock allows;
// a test of the real foreground clears GLYPHWICK_PROBE_FRONT first.
class Helper : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetEnvironmentVariableW(L"GLYPHWICK_PROBE_FRONT", L"1");
        EndAllHelpers(OwnsThePrefix());
    }
    void TearDown() override { EndAllHelpers(OwnsThePrefix()); }
    // Whether every helper in this Wine prefix is the tests' to end.
    virtual bool OwnsThePrefix() const { return false; }

    // Starts the helper and waits until it serves the pipe.
    void Start()
    {
        process = StartProcess(BinDir() + L"GlyphwickHelper.exe");
        ASSERT_TRUE(process);
        ASSERT_TRUE(WaitUntil([] { return FindHelperWindow() != nullptr && PipeIsServed(); }));
        window = FindHelperWindow(&processId);
    }

    // Adopts a helper that someone else (the host) started.
    void Adopt()
    {
        ASSERT_TRUE(WaitUntil([] { return FindHelperWindow() != nullptr && PipeIsServed(); }));
        window = FindHelperWindow(&processId);
        process.reset(OpenProcess(PROCESS_ALL_ACCESS, FALSE, processId));
        ASSERT_TRUE(process);
    }

    void OpenProbeWindow()
    {
        ASSERT_TRUE(InjectProbe(process.get()));
        ASSERT_NE(ProbeReport(processId).find("answers as the foreground"), std::string::npos)
            << "the helper does not take the probe window for the one in front";
    }

    bool WaitForIcons(int count, DWORD timeoutMs = 10000)
    {
        return WaitUntil([&] { return CountIcons(ProbeReport(processId)) >= count; }, timeoutMs);
    }

    std::vector<std::string> Log()
    {
        HWND memo = FindWindowExW(window, nullptr, L"Edit", nullptr);
        const auto length = SendMessageW(memo, WM_GETTEXTLENGTH, 0, 0);
        std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
        SendMessageW(memo, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
        text.resize(static_cast<std::size_t>(length));
        return Lines(std::string(text.begin(), text.end()));
    }

    // After a served client the log holds at most one "ERROR_BROKEN_PIPE".
    void ExpectQuietLog(std::size_t clients = 1)
    {
        Sleep(300);
        const auto lines = Log();
        EXPECT_LE(lines.size(), clients);
        for (const std::string& line : lines) {
            EXPECT_EQ(line, "ERROR_BROKEN_PIPE");
        }
    }

    // Shows the log window as a second start would, closes it, and returns
    // the helper's exit code (STILL_ACTIVE when it did not end).
    DWORD ShowAndCloseLog()
    {
        SendMessageW(window, RegisterWindowMessageW(kShowSignalName), ShowLogTag, reinterpret_cast<LPARAM>(window));
        PostMessageW(window, WM_CLOSE, 0, 0);
        WaitForSingleObject(process.get(), 10000);
        DWORD exitCode = STILL_ACTIVE;
        GetExitCodeProcess(process.get(), &exitCode);
        return exitCode;
    }

    ProcessResult RunHost(const std::string& message) { return RunProcess(BinDir() + L"glyphwickhost.exe", Framed(message)); }

    UniqueHandle process;
    HWND window = nullptr;
    DWORD processId = 0;
};

}  // namespace glyphwick::test
