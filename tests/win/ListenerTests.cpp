// The helper's listeners in this process, with the system call that starts
// a listener's thread made to fail: the chain must survive it.
#include <gtest/gtest.h>

#include <atomic>
#include <new>

#include "BrowserWindow.h"
#include "Foreground.h"
#include "Forms.h"
#include "HelperFixture.h"
#include "LogText.h"
#include "Unit1.h"
#include "UnitPipeServerThread.h"

using namespace glyphwick;
using namespace glyphwick::test;

namespace {

std::atomic<int> g_failuresLeft{0};

HANDLE FailingThreadStarter(LPTHREAD_START_ROUTINE routine, void* parameter, SIZE_T stackReserve)
{
    if (g_failuresLeft.fetch_sub(1) > 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return TThread::SystemThreadStarter(routine, parameter, stackReserve);
}

// Runs the GUI thread's messages (the listeners hand their log lines to it)
// until `condition` holds.
bool PumpUntil(const std::function<bool()>& condition, DWORD timeoutMs = 15000)
{
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    while (!condition()) {
        if (GetTickCount64() >= deadline) {
            return false;
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageW(&message);
        }
    }
    return true;
}

std::vector<std::string> MemoLines()
{
    HWND memo = FormGlyphwick->MemoLog.Handle();
    const auto length = GetWindowTextLengthW(memo);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    GetWindowTextW(memo, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(length));
    return Lines(std::string(text.begin(), text.end()));
}

// The helper's form and first listener, in this process.
// The listeners give icons to the test window last made or brought to the
// front, whatever the system's foreground lock allows.
void StartListeners()
{
    TPipeServerThread::SetWindowPicker(&TestWindow::Front);
    EndAllHelpers();
    Application.Initialize();
    FormGlyphwick = new TFormGlyphwick();
    FormGlyphwick->FormCreate();
}

TEST(Listeners, AFailedThreadStartKeepsTheChainAliveAndIsLoggedOnce)
{
    StartListeners();
    ASSERT_TRUE(PumpUntil(PipeIsServed));

    TestWindow browser(L"Chrome_WidgetWin_1");
    browser.ComeToFront();
    g_failuresLeft = 3;
    TThread::SetThreadStarter(FailingThreadStarter);

    // The first client's listener cannot start its successor three times over.
    std::thread first([] { SendAsClient(IconPayload()); });
    ASSERT_TRUE(PumpUntil([] { return g_failuresLeft.load() < 0; })) << "the listener never tried again";
    first.join();

    ProcessResult host;
    std::thread second([&] { host = RunProcess(BinDir() + L"glyphwickhost.exe", Framed(DataUrl(IconPayload()))); });
    ASSERT_TRUE(PumpUntil([&] { return browser.Received().size() == 2; })) << browser.Received().size();
    second.join();
    EXPECT_EQ(host.exitCode, 0u);
    TThread::SetThreadStarter(nullptr);

    PumpUntil([] { return false; }, 300);
    int failures = 0;
    for (const std::string& line : MemoLines()) {
        if (line != "ERROR_BROKEN_PIPE") {
            EXPECT_EQ(line, AnotherErrorLine(ERROR_NOT_ENOUGH_MEMORY));
            ++failures;
        }
    }
    EXPECT_EQ(failures, 1) << "one line per failure streak";
}

std::atomic<int> g_creationsToFail{0};

// Ends the listener that calls it, as a failure on the way to its instance
// would (memory, or any error that leaves the thread).
HANDLE ThrowingInstanceCreator(const wchar_t* name, SECURITY_ATTRIBUTES* security, bool firstInstance)
{
    if (g_creationsToFail.fetch_sub(1) > 0) {
        throw std::bad_alloc();
    }
    return CreateIconPipeInstance(name, security, firstInstance);
}

// A successor that ends before its instance exists is replaced: the
// listener that started it does not wait for it for ever, and the next
// client is served.
TEST(Listeners, ASuccessorThatEndsWithoutItsInstanceIsReplaced)
{
    StartListeners();
    ASSERT_TRUE(PumpUntil(PipeIsServed));
    TestWindow browser(L"Chrome_WidgetWin_1");
    browser.ComeToFront();
    g_creationsToFail = 1;
    TPipeServerThread::SetInstanceCreator(ThrowingInstanceCreator);

    std::thread first([] { SendAsClient(IconPayload()); });
    ASSERT_TRUE(PumpUntil([] { return g_creationsToFail.load() < 0; })) << "no successor tried again";
    first.join();

    ProcessResult host;
    std::thread second([&] { host = RunProcess(BinDir() + L"glyphwickhost.exe", Framed(DataUrl(IconPayload()))); });
    const bool served = PumpUntil([&] { return browser.Received().size() == 2; });
    second.join();
    TPipeServerThread::SetInstanceCreator(nullptr);
    EXPECT_TRUE(served) << browser.Received().size() << " icons";
    EXPECT_EQ(ReplyCode(host), "ok") << HostReply(host);
}

// The helper runs for weeks with one log line for most icons: the log
// keeps its newest lines, whole, and no more.
TEST(LogWindow, KeepsTheNewestLinesAndNoMore)
{
    HWND parent = CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(parent, nullptr);
    TMemo memo;
    memo.Create(parent, 0, 0, 380, 280, nullptr);
    const std::size_t total = kLogLineLimit + 234;
    const auto line = [](std::size_t i) {
        return "line " + std::to_string(i) + (i % 7 == 0 ? " with some longer text that wraps" : "");
    };
    for (std::size_t i = 1; i <= total; ++i) {
        const std::string text = line(i);
        memo.AddLine(std::wstring(text.begin(), text.end()));
    }
    const auto length = GetWindowTextLengthW(memo.Handle());
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    GetWindowTextW(memo.Handle(), text.data(), length + 1);
    text.resize(static_cast<std::size_t>(length));
    const auto lines = Lines(std::string(text.begin(), text.end()));
    ASSERT_GE(lines.size(), kLogLineLimit);
    ASSERT_LE(lines.size(), kLogLineLimit + kLogDropBatch);
    EXPECT_EQ(lines.front(), line(total - lines.size() + 1));
    EXPECT_EQ(lines.back(), line(total));
    DestroyWindow(parent);
}

}  // namespace
