// Figures of the whole relay with the real programs: warm relay until the
// icon lands, cold start, throughput and a soak. Prints a table.
// Usage: HelperBench [soak-icons | end]
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BrowserWindow.h"
#include "Foreground.h"
#include "IcoBuilder.h"
#include "IconPipeWin.h"
#include "Probe.h"
#include "ProcessStats.h"
#include "TestSupport.h"

using namespace glyphwick;
using namespace glyphwick::test;

namespace {

double NowMs()
{
    LARGE_INTEGER frequency;
    LARGE_INTEGER now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&now);
    return 1000.0 * static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : (v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2);
}

int Icons(DWORD processId)
{
    const std::string report = ProbeReport(processId);
    int n = 0;
    for (std::size_t at = report.find("icon "); at != std::string::npos; at = report.find("icon ", at + 1)) {
        ++n;
    }
    return n;
}

bool WaitIcons(DWORD processId, int count, DWORD timeoutMs = 60000)
{
    return WaitUntil([&] { return Icons(processId) >= count; }, timeoutMs);
}

// Waits until `count` icons have landed or none has landed for `quietMs`
// (a window that does not keep up with a flood gets the newest of its
// icons; the ones they replaced never land). Returns how many landed.
int WaitIconsSettled(DWORD processId, int count, DWORD quietMs = 3000)
{
    int landed = Icons(processId);
    ULONGLONG lastChange = GetTickCount64();
    while (landed < count && GetTickCount64() - lastChange < quietMs) {
        Sleep(100);
        const int now = Icons(processId);
        if (now != landed) {
            landed = now;
            lastChange = GetTickCount64();
        }
    }
    return landed;
}

void EndHelpers()
{
    DWORD processId = 0;
    while (FindHelperWindow(&processId) != nullptr) {
        UniqueHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, processId));
        TerminateProcess(process.get(), 9);
        WaitForSingleObject(process.get(), 5000);
    }
    WaitUntil([] { return !WaitNamedPipeW(kIconPipeName, 1) && GetLastError() == ERROR_FILE_NOT_FOUND; }, 5000);
}

bool Served()
{
    return FindHelperWindow() != nullptr && WaitNamedPipeW(kIconPipeName, 1);
}

void Send(const std::string& payload)
{
    UniqueFile pipe;
    WaitUntil([&] {
        pipe.reset(OpenIconPipe(kIconPipeName));
        return static_cast<bool>(pipe) || GetLastError() != ERROR_PIPE_BUSY;
    });
    DWORD written = 0;
    WriteFile(pipe.get(), payload.data(), static_cast<DWORD>(payload.size()), &written, nullptr);
}

// `clients` threads write `each` payloads each, as fast as the pipe takes them.
void SendFromClients(int clients, int each, const std::string& payload)
{
    std::vector<std::thread> senders;
    for (int c = 0; c < clients; ++c) {
        senders.emplace_back([&] {
            for (int i = 0; i < each; ++i) {
                Send(payload);
            }
        });
    }
    for (auto& sender : senders) {
        sender.join();
    }
}

struct Helper {
    UniqueHandle process;
    DWORD processId = 0;
};

Helper StartHelperWithProbe()
{
    Helper helper;
    helper.process = StartProcess(BinDir() + L"GlyphwickHelper.exe");
    WaitUntil(Served);
    FindHelperWindow(&helper.processId);
    if (!InjectProbe(helper.process.get())) {
        std::fprintf(stderr, "cannot open the probe window\n");
        std::exit(1);
    }
    return helper;
}

void Row(const char* figure, double value, const char* unit)
{
    std::printf("| %-58s | %12.2f | %-8s |\n", figure, value, unit);
}

// The helper's end, from the request until its process has gone, with its
// browser window hung (its thread suspended) or slow (800 ms per icon, icons
// waiting for it): closing the log window, and the end of the session.
void EndTimes(const std::string& message)
{
    const std::wstring host = BinDir() + L"glyphwickhost.exe";
    for (const bool hung : {true, false}) {
        for (const bool sessionEnd : {false, true}) {
            double longest = 0;
            for (int round = 0; round < 3; ++round) {
                EndHelpers();
                SetEnvironmentVariableW(L"GLYPHWICK_PROBE_FRONT", L"1");
                SetEnvironmentVariableW(L"GLYPHWICK_PROBE_DELAY_MS", hung ? nullptr : L"800");
                Helper helper = StartHelperWithProbe();
                SetEnvironmentVariableW(L"GLYPHWICK_PROBE_DELAY_MS", nullptr);
                RunProcess(host, message);
                WaitIcons(helper.processId, 1);
                HWND window = FindHelperWindow();
                // Suspended once idle: a thread suspended while it holds a
                // lock of the process would hold up the whole helper.
                UniqueHandle browserThread;
                if (hung) {
                    HWND probe = FindWindowW(L"Chrome_WidgetWin_1", nullptr);
                    DWORD_PTR result = 0;
                    SendMessageTimeoutW(probe, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &result);
                    Sleep(200);
                    browserThread.reset(OpenThread(THREAD_SUSPEND_RESUME, FALSE,
                                                   GetWindowThreadProcessId(probe, nullptr)));
                    SuspendThread(browserThread.get());
                }
                for (int i = 0; i < 4; ++i) {
                    std::thread([&] { RunProcess(host, message); }).detach();
                }
                Sleep(300);
                const double start = NowMs();
                AskHelperToEnd(window, sessionEnd);
                WaitForSingleObject(helper.process.get(), 20000);
                longest = std::max(longest, NowMs() - start);
                if (browserThread) {
                    ResumeThread(browserThread.get());
                }
                Sleep(500);  // the hosts sent into the end have finished
            }
            char label[96];
            std::snprintf(label, sizeof(label), "end: %s, browser window %s, longest of 3",
                          sessionEnd ? "WM_ENDSESSION" : "log window closed", hung ? "hung" : "slow");
            Row(label, longest, "ms");
        }
    }
    EndHelpers();
}

// The end with five browser windows hung and a slow one whose queue is
// full (the helper's window share), from the request until the process has
// gone: each run printed. The helper's foreground lookup answers with the
// window the bench names in a file, so no window is activated.
void EndTimesManyWindows(const std::string& payload)
{
    TempDir folder;
    const std::wstring frontFile = folder.File(L"front.txt");
    auto putInFront = [&](HWND window) {
        char text[32];
        std::snprintf(text, sizeof(text), "%llx", static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(window)));
        WriteWholeFile(frontFile, text);
    };
    for (const bool sessionEnd : {false, true}) {
        std::vector<double> times;
        for (int round = 0; round < 5; ++round) {
            EndHelpers();
            SetEnvironmentVariableW(L"GLYPHWICK_PROBE_FRONT", L"1");
            SetEnvironmentVariableW(L"GLYPHWICK_PROBE_FRONT_FILE", frontFile.c_str());
            Helper helper = StartHelperWithProbe();
            SetEnvironmentVariableW(L"GLYPHWICK_PROBE_FRONT_FILE", nullptr);
            // Windows of this process, as a browser's are of another: five
            // that hang (each thread suspended, idle, after its first icon,
            // then sent one more) and one slow over each icon.
            std::vector<std::unique_ptr<TestWindow>> hung;
            std::vector<UniqueHandle> suspended;
            for (int i = 0; i < 5; ++i) {
                hung.push_back(std::make_unique<TestWindow>(L"Chrome_WidgetWin_1"));
                putInFront(hung.back()->handle());
                Send(payload);
                if (!WaitUntil([&] { return hung.back()->Received().size() == 1; })) {
                    std::fprintf(stderr, "end with hung windows: hung window %d got no icon\n", i + 1);
                    std::exit(1);
                }
                Sleep(100);  // idle again: suspended, it holds nothing of its process
                suspended.emplace_back(OpenThread(THREAD_SUSPEND_RESUME, FALSE, hung.back()->threadId()));
                SuspendThread(suspended.back().get());
                Send(payload);  // this one it never answers
            }
            TestWindow slow(L"Chrome_WidgetWin_1");
            slow.SetAnswerDelay(800);
            putInFront(slow.handle());
            std::vector<std::thread> senders;
            for (int i = 0; i < 12; ++i) {
                senders.emplace_back([&] { Send(payload); });
            }
            if (!WaitUntil([&] { return !slow.Received().empty(); })) {
                std::fprintf(stderr, "end with hung windows: the slow window got no icon\n");
                std::exit(1);
            }
            Sleep(300);
            HWND window = FindHelperWindow();
            const double start = NowMs();
            AskHelperToEnd(window, sessionEnd);
            WaitForSingleObject(helper.process.get(), 20000);
            times.push_back(NowMs() - start);
            for (UniqueHandle& thread : suspended) {
                ResumeThread(thread.get());
            }
            for (std::thread& sender : senders) {
                sender.join();
            }
        }
        for (std::size_t i = 0; i < times.size(); ++i) {
            char label[96];
            std::snprintf(label, sizeof(label), "end, 5 hung windows + a slow full one: %s, run %zu",
                          sessionEnd ? "WM_ENDSESSION" : "log window closed", i + 1);
            Row(label, times[i], "ms");
        }
    }
    EndHelpers();
}

}  // namespace

int main(int argc, char** argv)
{
    const bool endOnly = argc > 1 && std::strcmp(argv[1], "end") == 0;
    const int soakIcons = argc > 1 && !endOnly ? std::atoi(argv[1]) : 10000;
    const std::string payload =
        EncodeBase64(BuildIco({IcoEntry{16, 16, 0, BitmapImage(16, 16, 32)}, IcoEntry{32, 32, 0, BitmapImage(32, 32, 32)}}));
    const std::string body = "\"data:image/x-icon;base64," + payload + "\"";
    const std::string message = Framed(body);
    const std::wstring host = BinDir() + L"glyphwickhost.exe";
    std::printf("| %-58s | %12s | %-8s |\n|---|---:|---|\n", "figure", "value", "unit");
    if (endOnly) {
        EndTimes(message);
        EndTimesManyWindows(payload);
        return 0;
    }

    // Warm relay: the host started with a message until the icon has landed,
    // beside an empty console program given the same input.
    EndHelpers();
    Helper helper = StartHelperWithProbe();
    std::vector<double> relay;
    std::vector<double> empty;
    for (int i = 0; i < 32; ++i) {
        const int before = Icons(helper.processId);
        const double start = NowMs();
        RunProcess(host, message);
        WaitIcons(helper.processId, before + 1);
        relay.push_back(NowMs() - start);
        const double emptyStart = NowMs();
        RunProcess(BinDir() + L"EmptyConsole.exe", message);
        empty.push_back(NowMs() - emptyStart);
    }
    Row("warm relay: host start until the icon lands, median", Median(relay), "ms");
    Row("empty console program under the same Wine, median", Median(empty), "ms");
    Row("ratio warm relay / empty program", Median(relay) / Median(empty), "");

    // Throughput with 1 and 4 clients writing at once.
    for (const int clients : {1, 4}) {
        const int each = 200;
        const int before = Icons(helper.processId);
        const double start = NowMs();
        SendFromClients(clients, each, payload);
        WaitIcons(helper.processId, before + clients * each);
        const double seconds = (NowMs() - start) / 1000;
        Row(clients == 1 ? "throughput, 1 client" : "throughput, 4 clients at once", clients * each / seconds,
            "icons/s");
    }

    // Soak: a fresh helper, its handles and private memory as icons go by.
    EndHelpers();
    helper = StartHelperWithProbe();
    int sent = 0;
    for (const int mark : {100, 1000, soakIcons}) {
        while (sent < mark) {
            Send(payload);
            ++sent;
        }
        WaitIcons(helper.processId, sent, 600000);
        Sleep(500);
        char label[80];
        std::snprintf(label, sizeof(label), "soak: helper handles after %d icons", mark);
        Row(label, CountHandles(helper.processId), "handles");
        std::snprintf(label, sizeof(label), "soak: helper private memory after %d icons", mark);
        Row(label, PrivateBytes(helper.process.get()) / 1024.0, "KiB");
    }

    // The same with clients that read the answer, as hosts do.
    EndHelpers();
    helper = StartHelperWithProbe();
    sent = 0;
    for (const int mark : {1000, soakIcons / 2, soakIcons}) {
        while (sent < mark) {
            if (!SendReadingAnswer(payload)) {
                std::fprintf(stderr, "soak with answers: icon %d was not answered taken; the figure would not "
                                     "measure a soak\n", sent + 1);
                std::exit(1);
            }
            ++sent;
        }
        WaitIcons(helper.processId, sent, 600000);
        Sleep(500);
        char label[96];
        std::snprintf(label, sizeof(label), "soak, answers read: helper private memory after %d icons", mark);
        Row(label, PrivateBytes(helper.process.get()) / 1024.0, "KiB");
    }

    // Flood: a fresh helper, 8 clients of our own writing icons as fast as
    // the pipe takes them; its threads during and after, its memory after.
    EndHelpers();
    helper = StartHelperWithProbe();
    {
        constexpr int kClients = 8;
        const int each = std::max(1, soakIcons / 2 / kClients);
        Sleep(500);
        const long threadsBefore = CountThreads(helper.processId);
        const double memoryBefore = PrivateBytes(helper.process.get()) / 1024.0;
        std::atomic<bool> flooding{true};
        std::atomic<long> mostThreads{0};
        std::thread watch([&] {
            while (flooding) {
                mostThreads = std::max(mostThreads.load(), CountThreads(helper.processId));
                Sleep(20);
            }
        });
        const double start = NowMs();
        SendFromClients(kClients, each, payload);
        const int landed = WaitIconsSettled(helper.processId, kClients * each);
        const double seconds = (NowMs() - start) / 1000;
        flooding = false;
        watch.join();
        Sleep(500);
        char label[80];
        std::snprintf(label, sizeof(label), "flood: icons written by %d clients at once", kClients);
        Row(label, kClients * each, "icons");
        Row("flood: icons that landed (the others replaced by newer ones)", landed, "icons");
        Row("flood: icons written per second", kClients * each / seconds, "icons/s");
        Row("flood: helper threads before", threadsBefore, "threads");
        Row("flood: helper threads at most, during", mostThreads.load(), "threads");
        Row("flood: helper threads after", CountThreads(helper.processId), "threads");
        Row("flood: helper private memory before", memoryBefore, "KiB");
        Row("flood: helper private memory after", PrivateBytes(helper.process.get()) / 1024.0, "KiB");
    }

    // Cold start: no helper; the host starts one and delivers. Beside it, in
    // the same run, the helper's own start, a host that finds it running, and
    // one started as a browser starts it (origin argument, input kept open,
    // the window in front noted and checked).
    std::vector<double> cold;
    std::vector<double> helperStart;
    std::vector<double> warm;
    std::vector<double> warmBrowser;
    // The hosts started as a browser starts them have this program for
    // their browser: its window is in front.
    const HWND browser = OpenOwnBrowserWindow();
    if (browser == nullptr) {
        std::fprintf(stderr, "the bench's browser window could not come to the front\n");
        std::exit(1);
    }
    for (int i = 0; i < 21; ++i) {
        EndHelpers();
        const double start = NowMs();
        RunProcess(host, message);
        cold.push_back(NowMs() - start);
        EndHelpers();
        const double helperBegin = NowMs();
        UniqueHandle process = StartProcess(BinDir() + L"GlyphwickHelper.exe");
        // Looked for every millisecond, so the figure is not rounded up.
        for (const double giveUp = helperBegin + 10000; !Served() && NowMs() < giveUp;) {
            Sleep(1);
        }
        helperStart.push_back(NowMs() - helperBegin);
        const double warmBegin = NowMs();
        RunProcess(host, message);
        warm.push_back(NowMs() - warmBegin);
        const double browserBegin = NowMs();
        const ProcessResult asBrowser = RunBrowserHost(host, body);
        warmBrowser.push_back(NowMs() - browserBegin);
        if (ReplyCode(asBrowser) != "ok") {
            std::fprintf(stderr, "a host started as a browser starts it answered %s: the figure would not measure a "
                                 "relay\n", HostReply(asBrowser).c_str());
            std::exit(1);
        }
    }
    DestroyWindow(browser);
    EndHelpers();
    Row("cold start: host start until it has written (helper started), median of 21", Median(cold), "ms");
    EndTimes(message);
    EndTimesManyWindows(payload);
    Row("helper start until its pipe is served, median of 21", Median(helperStart), "ms");
    Row("warm host: helper already running, median of 21", Median(warm), "ms");
    Row("ratio cold start / (helper start + warm host)", Median(cold) / (Median(helperStart) + Median(warm)), "");
    Row("warm host started as a browser starts it, median of 21", Median(warmBrowser), "ms");
    return 0;
}
