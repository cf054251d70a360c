// The helper under load, faults and hostile payloads: it loses nothing,
// leaks nothing and crashes on nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "IconDelivery.h"
#include "BrowserWindow.h"
#include "Foreground.h"
#include "HelperFixture.h"
#include "ProcessStats.h"
#include "UnitPipeServerThread.h"

using namespace glyphwick;
using namespace glyphwick::test;

namespace {

class Robustness : public Helper {
protected:
    bool HelperAlive() { return WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT; }

    // A helper with the probe window that has served one host, settled:
    // its thread count then.
    long ServeOneIconAndCountThreads()
    {
        Start();
        if (HasFatalFailure()) {
            return -1;
        }
        OpenProbeWindow();
        EXPECT_EQ(RunHost(DataUrl(IconPayload())).exitCode, 0u);
        EXPECT_TRUE(WaitForIcons(1));
        Sleep(300);
        return CountThreads(processId);
    }
};

// A host that meets the helper as it ends (its log window just closed, its
// window slow to take its icon back) gets a new helper: the one it starts
// waits for the ending one to go and then answers (it has no browser window
// of its own, so it takes nothing, and says so).
TEST_F(Robustness, AHostMeetingTheHelperAsItEndsIsServedByANewOne)
{
    SetEnvironmentVariableW(L"GLYPHWICK_PROBE_DELAY_MS", L"300");
    Start();
    SetEnvironmentVariableW(L"GLYPHWICK_PROBE_DELAY_MS", nullptr);
    OpenProbeWindow();
    ASSERT_EQ(ReplyCode(RunHost(DataUrl(IconPayload()))), "ok");
    ASSERT_TRUE(WaitForIcons(1));
    const DWORD ending = processId;
    SendMessageW(window, RegisterWindowMessageW(kShowSignalName), ShowLogTag, reinterpret_cast<LPARAM>(window));
    PostMessageW(window, WM_CLOSE, 0, 0);
    Sleep(50);
    const ProcessResult host = RunHost(DataUrl(IconPayload()));
    EXPECT_EQ(ReplyCode(host), "not-taken") << HostReply(host);
    EXPECT_EQ(WaitForSingleObject(process.get(), 60000), WAIT_OBJECT_0);
    DWORD fresh = 0;
    EXPECT_NE(FindHelperWindow(&fresh), nullptr);
    EXPECT_NE(fresh, ending);
    EXPECT_EQ(HelperOfReply(host).rfind(std::to_string(fresh) + "-", 0), 0u) << HostReply(host);
}

// The icons the probe window took, in order.
std::vector<std::string> IconLines(DWORD helperId)
{
    std::vector<std::string> icons;
    for (const std::string& line : Lines(ProbeReport(helperId))) {
        if (line.rfind("icon ", 0) == 0) {
            icons.push_back(line);
        }
    }
    return icons;
}

// Past its warm-up (the first 500 icons: the heap, the log up to its line
// limit) a long run keeps nothing per icon: 2,000 more leave handles and
// private memory where they were, within 512 KiB (a quarter of a KiB per
// icon would show as twice that). The clients read their answers, as
// hosts do, so listeners do not pile up (the heap keeps room for as many
// as ran at once); each figure is taken once the helper is back to its
// idle threads.
TEST_F(Robustness, SoakLeavesHandlesAndMemoryFlat)
{
    const long idleThreads = ServeOneIconAndCountThreads();
    ASSERT_GT(idleThreads, 0);
    const std::string payload = IconPayload();
    constexpr int kWarmUp = 500;
    constexpr int kTotal = kWarmUp + 2000;  // scripts/bench.sh runs 10,000
    long handlesWarm = 0;
    std::size_t privateWarm = 0;
    for (int sent = 1; sent <= kTotal; ++sent) {
        ASSERT_TRUE(SendReadingAnswer(payload)) << "icon " << sent << " was not answered taken";
        if (sent == kWarmUp || sent == kTotal) {
            ASSERT_TRUE(WaitForIcons(sent + 1, 120000)) << CountIcons(ProbeReport(processId)) - 1 << " of " << sent;
            EXPECT_TRUE(WaitUntil([&] { return CountThreads(processId) <= idleThreads; }, 30000))
                << CountThreads(processId) << " threads, " << idleThreads << " when idle";
            if (sent == kWarmUp) {
                handlesWarm = CountHandles(processId);
                privateWarm = PrivateBytes(process.get());
            }
        }
    }
    const long handles = CountHandles(processId);
    const std::size_t privateBytes = PrivateBytes(process.get());
    ASSERT_GT(handlesWarm, 0);
    ASSERT_GT(privateWarm, 0u);
    EXPECT_LE(handles, handlesWarm + 10) << "handles after " << kWarmUp << ": " << handlesWarm;
    EXPECT_LE(privateBytes, privateWarm + 512u * 1024) << "private bytes after " << kWarmUp << ": " << privateWarm;
    EXPECT_TRUE(HelperAlive());
}

TEST_F(Robustness, BurstOf32HostsDeliversEveryIcon)
{
    Start();
    OpenProbeWindow();
    const std::string message = DataUrl(IconPayload());
    std::vector<std::thread> hosts;
    std::atomic<int> taken{0};
    for (int i = 0; i < 32; ++i) {
        hosts.emplace_back([&] {
            const ProcessResult run = RunHost(message);
            taken += run.finished && ReplyCode(run) == "ok";
        });
    }
    for (auto& host : hosts) {
        host.join();
    }
    EXPECT_EQ(taken.load(), 32);
    EXPECT_TRUE(WaitForIcons(32, 60000)) << CountIcons(ProbeReport(processId)) << " of 32";
    EXPECT_FALSE(IsWindowVisible(window)) << "no host may have started a second helper";
    EXPECT_EQ(FindHelperWindow(), window);
}

// More hosts at once than the helper can take within a fixed two-second
// wait: each keeps waiting while instances keep coming free, and each is
// told its icon was taken. The window gets every icon while it keeps up; on
// a busy machine it falls behind the burst, and then its oldest waiting
// icons make room for newer ones (all alike here). An icon sent after the
// burst comes after all of them: once it is the window's last, none of the
// burst is still on its way, and the helper still serves.
TEST_F(Robustness, BurstBeyondATwoSecondBudgetHasEveryHostToldOk)
{
    Start();
    OpenProbeWindow();
    const int hosts = 160;
    const std::vector<ProcessResult> runs =
        RunTogether(BinDir() + L"glyphwickhost.exe", Framed(DataUrl(IconPayload())), hosts, 120000);
    ASSERT_EQ(runs.size(), static_cast<std::size_t>(hosts));
    EXPECT_EQ(std::count_if(runs.begin(), runs.end(), [](const ProcessResult& run) { return ReplyCode(run) == "ok"; }),
              hosts)
        << ReplyTally(runs);
    const ProcessResult last = RunHost(DataUrl(IconPayload(28)));
    EXPECT_EQ(ReplyCode(last), "ok") << HostReply(last);
    std::vector<std::string> icons;
    EXPECT_TRUE(WaitUntil([&] {
        icons = IconLines(processId);
        return !icons.empty() && icons.back().rfind("icon 28x28", 0) == 0;
    }, 60000)) << "the icon sent after the burst is the window's last";
    EXPECT_GE(icons.size(), 2u) << "the window got icons of the burst";
    std::printf("%zu of the burst's %d icons reached the window\n", icons.empty() ? 0 : icons.size() - 1, hosts);
    EXPECT_FALSE(IsWindowVisible(window)) << "no host may have started a second helper";
}

// A payload that is no icon is never answered ok, however the helper's end
// of the connection and the host's reading fall: hosts started as a browser
// starts them, ten at a time, with every core kept busy meanwhile.
TEST_F(Robustness, NoIconIsNeverOkUnderLoad)
{
    Start();
    // The hosts' browser (this program) owns the window in front.
    TestWindow browser(L"Chrome_WidgetWin_1");
    if (!browser.ComeToFront()) {
        GTEST_SKIP() << kForegroundRefused;
    }
    std::atomic<bool> spinning{true};
    std::vector<std::thread> busy;
    for (unsigned i = 0; i < 4 * std::max(2u, std::thread::hardware_concurrency()); ++i) {
        busy.emplace_back([&] {
            while (spinning.load()) {
            }
        });
    }
    const std::string noIcon = "\"data:image/x-icon;base64," + std::string(4004, 'Q') + "\"";  // 41 04 10 ...: no ICO header
    const int count = 300;
    std::vector<ProcessResult> runs(count);
    std::vector<std::thread> hosts;
    for (int lane = 0; lane < 10; ++lane) {
        hosts.emplace_back([&, lane] {
            for (int i = lane; i < count; i += 10) {
                runs[i] = RunBrowserHost(BinDir() + L"glyphwickhost.exe", noIcon);
            }
        });
    }
    for (std::thread& host : hosts) {
        host.join();
    }
    spinning = false;
    for (std::thread& thread : busy) {
        thread.join();
    }
    const auto told = [&](const char* code) {
        return std::count_if(runs.begin(), runs.end(), [&](const ProcessResult& run) { return ReplyCode(run) == code; });
    };
    EXPECT_EQ(told("ok"), 0) << ReplyTally(runs);
    // Each heard the helper's own answer: none was dropped unread by the disconnect.
    const auto heard = std::count_if(runs.begin(), runs.end(), [](const ProcessResult& run) {
        return ReplyCode(run) == "not-taken" && HostReply(run).find("could not read an icon") != std::string::npos;
    });
    EXPECT_EQ(heard, count) << ReplyTally(runs);
}

// One program with many connections, each writing small icons back to back
// and never reading the answers, keeps no browser host out: a listener
// stops taking messages at its connection's bound however many wait in the
// buffer, so the hosts beside the flood are each answered ok, none busy.
TEST_F(Robustness, AFloodThatNeverReadsKeepsNoHostOut)
{
    Start();
    OpenProbeWindow();
    const std::string icon = EncodeBase64(BuildIco({IcoEntry{16, 16, 0, BitmapImage(16, 16, 32)}}));
    std::atomic<bool> flooding{true};
    std::atomic<int> written{0};
    std::vector<std::thread> flood;
    for (int c = 0; c < 50; ++c) {
        flood.emplace_back([&] {
            UniqueFile client;
            WaitUntil([&] {
                client.reset(OpenIconPipe(kIconPipeName));
                return static_cast<bool>(client) || !flooding.load();
            }, 60000);
            for (int i = 0; client && i < 60 && flooding.load(); ++i) {
                DWORD moved = 0;
                if (!WriteFile(client.get(), icon.data(), static_cast<DWORD>(icon.size()), &moved, nullptr)) {
                    break;
                }
                ++written;
            }
            while (flooding.load()) {
                Sleep(10);  // holds the connection, never reading
            }
        });
    }
    ASSERT_TRUE(WaitUntil([&] { return written.load() >= 50; }, 60000)) << "the flood did not start";
    std::vector<ProcessResult> hosts;
    for (int i = 0; i < 5; ++i) {
        hosts.push_back(RunHost(DataUrl(IconPayload())));
    }
    flooding = false;
    for (std::thread& thread : flood) {
        thread.join();
    }
    EXPECT_EQ(std::count_if(hosts.begin(), hosts.end(), [](const ProcessResult& run) { return ReplyCode(run) == "ok"; }),
              5)
        << ReplyTally(hosts) << "; the flood wrote " << written.load() << " icons";
}

// Clients that connect and never speak are let go after the connection
// bound, and the threads and handles they held come back; meanwhile hosts
// are served. One program holds no more than its share of the pipe.
TEST_F(Robustness, SilentConnectionsAreLetGoAndTheirResourcesReturn)
{
    const long threadsBefore = ServeOneIconAndCountThreads();
    ASSERT_FALSE(HasFailure());
    const long handlesBefore = CountHandles(processId);
    ASSERT_GT(threadsBefore, 0);
    LoadGauge load;

    std::vector<UniqueFile> silent;
    for (std::uint32_t i = 0; i < kClientConnectionLimit + 4; ++i) {
        UniqueFile client;
        ASSERT_TRUE(WaitUntil([&] {
            client.reset(OpenIconPipe(kIconPipeName));
            return static_cast<bool>(client);
        }, 5000)) << i;
        silent.push_back(std::move(client));
    }
    const ULONGLONG allConnected = GetTickCount64();
    Sleep(200);
    int held = 0;
    for (const UniqueFile& client : silent) {
        held += PeekNamedPipe(client.get(), nullptr, 0, nullptr, nullptr, nullptr) ? 1 : 0;
    }
    EXPECT_EQ(held, static_cast<int>(kClientConnectionLimit)) << "the others were closed at once";
    ASSERT_EQ(ReplyCode(RunHost(DataUrl(IconPayload()))), "ok");
    EXPECT_TRUE(WaitForIcons(2)) << "a host is served while the others say nothing";

    EXPECT_TRUE(WaitUntil([&] { return CountThreads(processId) <= threadsBefore + 1; }, 120000))
        << CountThreads(processId) << " threads, " << threadsBefore << " before";
    EXPECT_LE(GetTickCount64() - allConnected, load.Bound(kConnectionBoundMs, 5000));
    EXPECT_LE(CountHandles(processId), handlesBefore + 10);
    // The helper closed their instances: a write now fails.
    DWORD written = 0;
    EXPECT_FALSE(WriteFile(silent.front().get(), "A", 1, &written, nullptr));
    ASSERT_EQ(RunHost(DataUrl(IconPayload())).exitCode, 0u);
    EXPECT_TRUE(WaitForIcons(3));
}

// Another program of the user's holds every instance it can get, writes an
// icon on each connection and connects again as soon as one is dropped:
// hosts are served all the same, each within 3 s (more on a busy machine,
// in proportion to a host's start there), and the helper's threads
// stay within the pipe's bound.
TEST_F(Robustness, AProgramHoldingAndChurningConnectionsKeepsNoHostOut)
{
    const long threadsBefore = ServeOneIconAndCountThreads();
    ASSERT_FALSE(HasFailure());
    const std::string icon = IconPayload();
    std::atomic<bool> holding{true};
    std::atomic<int> connections{0};
    std::atomic<long> mostThreads{0};
    std::thread holder([&] {
        std::vector<UniqueFile> held(kPipeMaxInstances);
        while (holding) {
            for (UniqueFile& client : held) {
                if (client && PeekNamedPipe(client.get(), nullptr, 0, nullptr, nullptr, nullptr)) {
                    continue;
                }
                client.reset(OpenIconPipe(kIconPipeName));
                if (client) {
                    ++connections;
                    DWORD written = 0;
                    WriteFile(client.get(), icon.data(), static_cast<DWORD>(icon.size()), &written, nullptr);
                }
            }
            mostThreads = std::max(mostThreads.load(), CountThreads(processId));
            Sleep(1);
        }
    });
    // The hosts come once the program holds every instance it can get and
    // has churned through them, however long a busy machine takes for that.
    const bool churning =
        WaitUntil([&] { return connections.load() > static_cast<int>(2 * kPipeMaxInstances); }, 60000);
    // Measured while the program churns.
    const ULONGLONG bound = LoadGauge().Bound(0, 3000);
    std::vector<ULONGLONG> took;
    std::vector<std::string> replies;
    for (int i = 0; i < 3; ++i) {
        const ULONGLONG start = GetTickCount64();
        replies.push_back(ReplyCode(RunHost(DataUrl(IconPayload()))));
        took.push_back(GetTickCount64() - start);
    }
    holding = false;
    holder.join();
    for (std::size_t i = 0; i < took.size(); ++i) {
        EXPECT_EQ(replies[i], "ok") << "host " << i;
        EXPECT_LE(took[i], bound) << "host " << i;
    }
    EXPECT_TRUE(churning) << connections.load() << " connections: the program did not churn";
    EXPECT_LE(mostThreads.load(), threadsBefore + static_cast<long>(kPipeMaxInstances) + 1);
    EXPECT_TRUE(HelperAlive());
}

// Hosts sent while the helper ends (its log window closed): a host that
// cannot start another helper says ok only for an icon that landed, and a
// host beside the helper waits for the old one to go and starts a new one
// (which has no browser window of its own, and says so).
TEST_F(Robustness, HostsDuringTheEndAreNeverToldOkForAnIconThatDidNotLand)
{
    TempDir lone;
    ASSERT_TRUE(CopyProgram(BinDir() + L"glyphwickhost.exe", lone.File(L"glyphwickhost.exe")));
    // The window takes a while over each icon, so the end takes a while too.
    SetEnvironmentVariableW(L"GLYPHWICK_PROBE_DELAY_MS", L"300");
    Start();
    SetEnvironmentVariableW(L"GLYPHWICK_PROBE_DELAY_MS", nullptr);
    OpenProbeWindow();
    ASSERT_EQ(ReplyCode(RunHost(DataUrl(IconPayload(32)))), "ok");
    ASSERT_TRUE(WaitForIcons(1));
    const DWORD ending = processId;
    const auto landed = [&] {
        int n = 0;
        for (const std::string& line : IconLines(ending)) {
            n += line.rfind("icon 32x32", 0) == 0;
        }
        return n - 1;  // the icon before the end
    };
    SendMessageW(window, RegisterWindowMessageW(kShowSignalName), ShowLogTag, reinterpret_cast<LPARAM>(window));
    PostMessageW(window, WM_CLOSE, 0, 0);
    std::vector<std::thread> hosts;
    std::vector<std::string> replies(8);
    for (std::size_t i = 0; i < replies.size(); ++i) {
        hosts.emplace_back([&, i] {
            replies[i] = ReplyCode(RunProcess(lone.File(L"glyphwickhost.exe"), Framed(DataUrl(IconPayload(32)))));
        });
        Sleep(100);
    }
    ProcessResult beside;
    std::thread besideHost([&] { beside = RunHost(DataUrl(IconPayload(32))); });
    for (auto& host : hosts) {
        host.join();
    }
    besideHost.join();
    ASSERT_EQ(WaitForSingleObject(process.get(), 60000), WAIT_OBJECT_0);
    const int oks = static_cast<int>(std::count(replies.begin(), replies.end(), "ok"));
    EXPECT_EQ(oks, landed()) << "replies: " << ::testing::PrintToString(replies);
    for (const std::string& reply : replies) {
        EXPECT_TRUE(reply == "ok" || reply == "no-helper" || reply == "not-taken") << reply;
    }
    EXPECT_EQ(ReplyCode(beside), "not-taken") << HostReply(beside);
    DWORD fresh = 0;
    EXPECT_NE(FindHelperWindow(&fresh), nullptr);
    EXPECT_NE(fresh, ending);
    EXPECT_EQ(HelperOfReply(beside).rfind(std::to_string(fresh) + "-", 0), 0u) << HostReply(beside);
}

// A browser window in front that stops answering (its thread suspended)
// holds no listener, and the helper keeps only the newest icon for it: the
// one on its way when it stopped (A) and the last of those sent since (B).
// Once it answers it takes A and then B; the hundred in between never
// reach it and cost nothing.
TEST_F(Robustness, AHungBrowserWindowGetsTheNewestIconAndTheHelperKeepsOnlyThat)
{
    const long threadsBefore = ServeOneIconAndCountThreads();
    ASSERT_FALSE(HasFailure());
    DWORD threadId = 0;
    ASSERT_NE(ProbeWindowOf(processId, &threadId), nullptr);
    UniqueHandle browserThread(OpenThread(THREAD_SUSPEND_RESUME, FALSE, threadId));
    ASSERT_TRUE(browserThread);
    const auto memoryBefore = static_cast<long long>(PrivateBytes(process.get()));
    ASSERT_NE(SuspendThread(browserThread.get()), static_cast<DWORD>(-1));

    SendAsClient(IconPayload(20));  // A
    Sleep(kForeignWindowTimeoutMs + 1000);
    for (int i = 0; i < 99; ++i) {
        SendAsClient(IconPayload(24));
    }
    SendAsClient(IconPayload(28));  // B
    Sleep(1000);
    const long threadsWhileHung = CountThreads(processId);
    const auto memoryWhileHung = static_cast<long long>(PrivateBytes(process.get()));
    ResumeThread(browserThread.get());

    EXPECT_LE(threadsWhileHung, threadsBefore + 1);
    EXPECT_LT(memoryWhileHung - memoryBefore, 2 << 20) << "bytes more while the window hangs";
    ASSERT_TRUE(WaitForIcons(3));
    Sleep(500);
    const std::vector<std::string> icons = IconLines(processId);
    ASSERT_EQ(icons.size(), 3u) << ProbeReport(processId);
    EXPECT_EQ(icons[1].rfind("icon 20x20", 0), 0u) << icons[1];
    EXPECT_EQ(icons[2].rfind("icon 28x28", 0), 0u) << icons[2];
    const auto memoryAfter = static_cast<long long>(PrivateBytes(process.get()));
    EXPECT_LT(memoryAfter - memoryBefore, 2 << 20) << "bytes more after the window answered";
    const std::vector<std::string> log = Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), AnotherErrorLine(ERROR_TIMEOUT)), 1) << "said once";
    ASSERT_EQ(ReplyCode(RunHost(DataUrl(IconPayload()))), "ok");
    EXPECT_TRUE(WaitForIcons(4));
}

// The log window's thread stuck (suspended): listeners hand it their lines
// without waiting, so they end as before, and icons still land.
TEST_F(Robustness, AStuckLogWindowHoldsNoListener)
{
    const long threadsBefore = ServeOneIconAndCountThreads();
    ASSERT_FALSE(HasFailure());
    UniqueHandle guiThread(OpenThread(THREAD_SUSPEND_RESUME, FALSE, GetWindowThreadProcessId(window, nullptr)));
    ASSERT_TRUE(guiThread);
    ASSERT_NE(SuspendThread(guiThread.get()), static_cast<DWORD>(-1));
    for (int i = 0; i < 15; ++i) {
        SendAsClient(std::string(kMaxPayloadBytes + 1, 'A'));  // each leaves a log line
    }
    const ProcessResult host = RunHost(DataUrl(IconPayload()));
    const bool landed = WaitForIcons(2);
    const bool threadsCameBack = WaitUntil([&] { return CountThreads(processId) <= threadsBefore + 1; }, 5000);
    const long threadsWhileStuck = CountThreads(processId);
    ResumeThread(guiThread.get());
    EXPECT_EQ(ReplyCode(host), "ok");
    EXPECT_TRUE(landed);
    EXPECT_TRUE(threadsCameBack) << threadsWhileStuck << " threads, " << threadsBefore << " before";
    const std::string refused = AnotherErrorLine(ERROR_MORE_DATA);
    EXPECT_TRUE(WaitUntil([&] {
        const auto log = Log();
        return std::count(log.begin(), log.end(), refused) == 15;
    })) << "the lines arrive once the window answers";
}

// Icons written as fast as the pipe takes them, to a browser window that
// takes 20 ms over each: the helper's threads stay within the pipe's bound,
// the window is never taken for hung, and it ends with the icon sent last.
// (Whether every icon of the burst lands depends on the window keeping up
// with the machine: icons that wait beyond the window's share are replaced
// by newer ones. A window that answers at once loses none: the soak and the
// bursts of hosts above.)
TEST_F(Robustness, ABurstAgainstASlowWindowEndsWithTheNewestIcon)
{
    SetEnvironmentVariableW(L"GLYPHWICK_PROBE_DELAY_MS", L"20");
    const long threadsBefore = ServeOneIconAndCountThreads();
    SetEnvironmentVariableW(L"GLYPHWICK_PROBE_DELAY_MS", nullptr);
    ASSERT_FALSE(HasFailure());
    constexpr int kSenders = 6;
    constexpr int kEach = 100;
    std::atomic<bool> sending{true};
    std::atomic<long> mostThreads{0};
    std::thread watch([&] {
        while (sending) {
            mostThreads = std::max(mostThreads.load(), CountThreads(processId));
            Sleep(50);
        }
    });
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([] {
            for (int i = 0; i < kEach; ++i) {
                SendAsClient(IconPayload());
            }
        });
    }
    for (auto& sender : senders) {
        sender.join();
    }
    sending = false;
    watch.join();
    // Every listener of the burst has handed its icon over once they are gone.
    EXPECT_TRUE(WaitUntil([&] { return CountThreads(processId) <= threadsBefore + 1; }, 60000))
        << CountThreads(processId) << " threads, " << threadsBefore << " before";
    const ProcessResult last = RunHost(DataUrl(IconPayload(28)));
    EXPECT_EQ(ReplyCode(last), "ok") << HostReply(last);
    EXPECT_TRUE(WaitUntil([&] {
        const std::vector<std::string> icons = IconLines(processId);
        return !icons.empty() && icons.back().rfind("icon 28x28", 0) == 0;
    }, 60000)) << "the icon sent last is the window's last";
    EXPECT_LE(mostThreads.load(), threadsBefore + static_cast<long>(kPipeMaxInstances) + 1);
    const std::vector<std::string> log = Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), AnotherErrorLine(ERROR_TIMEOUT)), 0);
}

TEST_F(Robustness, KilledHelperIsReplacedByTheNextHost)
{
    Start();
    UniqueFile a(OpenIconPipe(kIconPipeName));
    UniqueFile b(OpenIconPipe(kIconPipeName));
    DWORD written = 0;
    WriteFile(b.get(), "QUFB", 4, &written, nullptr);
    TerminateProcess(process.get(), 9);
    WaitForSingleObject(process.get(), 5000);
    const DWORD killed = processId;

    ASSERT_EQ(RunHost(DataUrl(IconPayload())).exitCode, 0u);
    Adopt();
    EXPECT_NE(processId, killed);
    OpenProbeWindow();
    RunHost(DataUrl(IconPayload()));
    EXPECT_TRUE(WaitForIcons(1));
}

TEST_F(Robustness, SilentClientDoesNotHoldUpOthers)
{
    Start();
    OpenProbeWindow();
    UniqueFile silent(OpenIconPipe(kIconPipeName));
    ASSERT_TRUE(silent);
    RunHost(DataUrl(IconPayload()));
    EXPECT_TRUE(WaitForIcons(1));
}

TEST_F(Robustness, HostsKilledMidRunLeaveTheHelperServing)
{
    Start();
    OpenProbeWindow();
    std::string large = IconPayload();
    large.resize(kMaxPayloadBytes, '\n');
    for (DWORD delay = 0; delay < 80; delay += 5) {
        // RunProcess ends the host when the time is up: before, during or after its write.
        RunProcess(BinDir() + L"glyphwickhost.exe", Framed(DataUrl(large)), delay);
    }
    ASSERT_TRUE(HelperAlive());
    const int before = CountIcons(ProbeReport(processId));
    RunHost(DataUrl(IconPayload()));
    EXPECT_TRUE(WaitForIcons(before + 1));
}

TEST_F(Robustness, ClosingTheLogWithAClientConnectedEndsCleanly)
{
    Start();
    UniqueFile client(OpenIconPipe(kIconPipeName));
    ASSERT_TRUE(client);
    ASSERT_EQ(ShowAndCloseLog(), 0u);
}

ByteVector Truncated(ByteVector v, std::size_t keep)
{
    v.resize(keep);
    return v;
}

std::string WithZeroInside(std::string payload)
{
    payload.insert(payload.size() / 2, 1, '\0');
    return payload;
}

TEST_F(Robustness, HostilePayloadsChangeNothingAndTheNextIconStillLands)
{
    Start();
    OpenProbeWindow();
    const std::string good = IconPayload();
    const std::string bitmapFile = EncodeBase64({'B', 'M', 0x36, 0x0C, 0, 0, 0, 0, 0, 0, 0x36, 0, 0, 0});
    const struct {
        const char* name;
        std::string payload;
    } hostile[] = {
        {"empty", ""},
        {"only characters outside the alphabet", "!!!! ???? \r\n\"\"\"\"~~~~"},
        {"zero byte inside", WithZeroInside(good)},
        {"64001 bytes", std::string(kMaxPayloadBytes + 1, 'A')},
        {"bare PNG", EncodeBase64(PngImage(16, 16))},
        {"bitmap file", bitmapFile},
        {"cursor file", EncodeBase64(BuildIco({IcoEntry{32, 32, 0, BitmapImage(32, 32, 32)}}, 2))},
        {"count exceeds directory", EncodeBase64(BuildIco({IcoEntry{32, 32, 0, BitmapImage(32, 32, 32)}}, 1, 500))},
        {"entry past the end", EncodeBase64(BuildIco({IcoEntry{32, 32, 0, BitmapImage(32, 32, 32), -1, 1 << 20}}))},
        {"offset plus size overflows",
         EncodeBase64(BuildIco({IcoEntry{32, 32, 0, BitmapImage(32, 32, 32), 0xFFFFFFF0ll, 0x40}}))},
        {"stored size 0 with a few bytes", EncodeBase64(BuildIco({IcoEntry{0, 0, 0, ByteVector(12, 7)}}))},
        {"bitmap header claims more pixels",
         EncodeBase64(BuildIco({IcoEntry{32, 32, 0, Truncated(BitmapImage(32, 32, 32), 40 + 32 * 32 * 2)}}))},
    };
    int icons = 0;
    for (const auto& c : hostile) {
        SendAsClient(c.payload);
        SendAsClient(good);
        ++icons;
        ASSERT_TRUE(WaitForIcons(icons)) << c.name;
        EXPECT_EQ(CountIcons(ProbeReport(processId)), icons) << c.name << " must not set an icon";
        ASSERT_TRUE(HelperAlive()) << c.name;
    }
}

}  // namespace

// The end keeps its bounds beside five browser windows that hang and a
// slow one whose share of the waiting icons is full: from the log window
// closed until the process is gone within 1 s (the listeners) + 3 s (the
// give-back), from the session's end within 1 s, each with the slack the
// suite measures. The helper takes the window the test names in a file
// for the one in front, so no window is activated.
TEST_F(Robustness, TheEndKeepsItsBoundsBesideHungWindowsAndASlowFullOne)
{
    const std::string payload = IconPayload();
    for (const bool sessionEnd : {false, true}) {
        TempDir folder;
        const std::wstring frontFile = folder.File(L"front.txt");
        const auto putInFront = [&](HWND front) {
            char text[32];
            std::snprintf(text, sizeof(text), "%llx", static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(front)));
            ASSERT_TRUE(WriteWholeFile(frontFile, text));
        };
        SetEnvironmentVariableW(L"GLYPHWICK_PROBE_FRONT_FILE", frontFile.c_str());
        Start();
        OpenProbeWindow();
        SetEnvironmentVariableW(L"GLYPHWICK_PROBE_FRONT_FILE", nullptr);
        ASSERT_FALSE(HasFatalFailure());

        std::vector<std::unique_ptr<TestWindow>> hung;
        std::vector<UniqueHandle> suspended;
        for (int i = 0; i < 5; ++i) {
            hung.push_back(std::make_unique<TestWindow>(L"Chrome_WidgetWin_1"));
            putInFront(hung.back()->handle());
            SendAsClient(payload);
            ASSERT_TRUE(WaitUntil([&] { return hung.back()->Received().size() == 1; })) << "hung window " << i;
            Sleep(100);  // idle again: suspended, it holds nothing of its process
            suspended.emplace_back(OpenThread(THREAD_SUSPEND_RESUME, FALSE, hung.back()->threadId()));
            ASSERT_NE(SuspendThread(suspended.back().get()), static_cast<DWORD>(-1));
            putInFront(hung.back()->handle());
            SendAsClient(payload);  // this one it never answers
        }
        TestWindow slow(L"Chrome_WidgetWin_1");
        slow.SetAnswerDelay(800);
        putInFront(slow.handle());
        std::vector<std::thread> senders;
        for (int i = 0; i < 12; ++i) {
            senders.emplace_back([&] { SendAsClient(payload); });
        }
        ASSERT_TRUE(WaitUntil([&] { return !slow.Received().empty(); }));
        Sleep(300);

        LoadGauge load;
        const ULONGLONG start = GetTickCount64();
        AskHelperToEnd(window, sessionEnd);
        EXPECT_EQ(WaitForSingleObject(process.get(), 20000), WAIT_OBJECT_0);
        const ULONGLONG took = GetTickCount64() - start;
        const ULONGLONG bound = load.Bound(sessionEnd ? 1000 : 1000 + kGiveBackBoundMs, 500);
        EXPECT_LE(took, bound) << (sessionEnd ? "WM_ENDSESSION" : "WM_CLOSE") << ": ended after " << took
                               << " ms (a host's start: " << load.StartCostMs() << " ms)";
        for (UniqueHandle& thread : suspended) {
            ResumeThread(thread.get());
        }
        for (std::thread& sender : senders) {
            sender.join();
        }
    }
}
