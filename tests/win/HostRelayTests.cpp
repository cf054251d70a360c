// The real glyphwickhost.exe against real pipes and processes.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "BrowserWindow.h"
#include "CaseName.h"
#include "Foreground.h"
#include "HelperConnection.h"
#include "IconPipe.h"
#include "TestSupport.h"

using namespace glyphwick;
using namespace glyphwick::test;
using glyphwick::host::kBrowserDeadlineMs;
using glyphwick::host::kHelperStartBoundMs;
using glyphwick::host::kPipeWriteTimeoutMs;

namespace {

const std::wstring kHost = L"glyphwickhost.exe";

struct DeliveryCase {
    const char* name;
    std::string message;
    std::string payload;
};

void PrintTo(const DeliveryCase& c, std::ostream* os)
{
    *os << c.name;
}

class HostDelivery : public ::testing::TestWithParam<DeliveryCase> {};

TEST_P(HostDelivery, WritesTheExactCutAsOneMessage)
{
    const DeliveryCase& c = GetParam();
    AnsweringPipe server(kIconPipeName);
    ASSERT_TRUE(server.valid());

    // A payload larger than the pipe's buffer is written only as fast as it is read.
    const ProcessResult run = RunProcess(BinDir() + kHost, Framed(c.message));
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(HostReply(run), R"({"ok":true,"helper":"stand-in-1"})");
    EXPECT_EQ(run.standardError, "");
    const std::vector<std::string> messages = server.Messages();
    ASSERT_EQ(messages.size(), 1u) << "exactly one message";
    EXPECT_EQ(messages[0].size(), c.payload.size());
    EXPECT_TRUE(messages[0] == c.payload);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostDelivery,
    ::testing::Values(
        DeliveryCase{"DataUrl", "\"data:image/x-icon;base64,AAABAAEAEBA=\"", "AAABAAEAEBA="},
        DeliveryCase{"SeveralCommas", "\"data:a,b,c\"", "b,c"},
        DeliveryCase{"BinaryBytes", std::string("\"data:x,\r\n\x1A\0\xFF\"", 14), std::string("\r\n\x1A\0\xFF", 5)},
        DeliveryCase{"LargestPayload", "\"data:," + std::string(kMaxPayloadBytes, 'A') + "\"",
                     std::string(kMaxPayloadBytes, 'A')}),
    CaseName());

TEST(HostRelay, OversizedPrefixEndsAtOnceWithError)
{
    PipeServer server(kIconPipeName);
    for (const std::uint32_t length : {(64u << 20) + 1u, 0x7FFFFFFFu}) {
        std::string input(4, '\0');
        for (int i = 0; i < 4; ++i) {
            input[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
        }
        const ProcessResult run = RunProcess(BinDir() + kHost, input + "0123456789");
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 1u);
        EXPECT_EQ(ReplyCode(run), "bad-message");
        EXPECT_NE(run.standardError.find("exceeds"), std::string::npos) << run.standardError;
        EXPECT_EQ(std::count(run.standardError.begin(), run.standardError.end(), '\n'), 1);
    }
    EXPECT_FALSE(server.WaitForClient(0)) << "nothing may be opened";
}

class HostBesideStandIn : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CopyProgram(BinDir() + kHost, dir.File(kHost)));
        ASSERT_TRUE(CopyProgram(BinDir() + L"StandInHelper.exe", dir.File(L"GlyphwickHelper.exe")));
    }

    bool HelperStarted() const { return FileExists(dir.File(L"started.txt")); }

    TempDir dir;
};

TEST_F(HostBesideStandIn, StartsHelperWhenNoPipeAndReachesItWithinReopens)
{
    // The pipe appears well after the host's first re-opens have failed.
    const ProcessResult run = RunProcess(dir.File(kHost), Framed("\"data:,QUJD\""), 20000,
                                         {L"GLYPHWICK_STANDIN_DELAY_MS=1200", L"GLYPHWICK_STANDIN_ANSWER=taken"});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(ReplyCode(run), "ok");
    EXPECT_TRUE(HelperStarted());
    ASSERT_TRUE(WaitUntil([&] { return FileExists(dir.File(L"received.bin")); }));
    EXPECT_EQ(ReadWholeFile(dir.File(L"received.bin")), "QUJD");
}

// The helper's answer decides the host's reply: ok only for "taken", with
// the helper run that took it. A helper of the earlier version says nothing
// at all: it is written to (and applies the icon), but nothing it did not
// say is taken for a success.
struct AnswerCase {
    const char* name;
    const wchar_t* answer;  // the stand-in's; none: the earlier version's silence
    std::string reply;
};

void PrintTo(const AnswerCase& c, std::ostream* os)
{
    *os << c.name;
}

class HostAnswers : public HostBesideStandIn, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(HostAnswers, OkOnlyForATakenIcon)
{
    const AnswerCase& c = GetParam();
    std::vector<std::wstring> environment;
    if (c.answer != nullptr) {
        environment.push_back(std::wstring(L"GLYPHWICK_STANDIN_ANSWER=") + c.answer);
    }
    const ProcessResult run = RunProcess(dir.File(kHost), Framed("\"data:,QUJD\""), 20000, environment);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u);
    const std::string reply = HostReply(run);
    EXPECT_EQ(reply.substr(0, c.reply.size()), c.reply) << reply;
    EXPECT_EQ(reply.find("\"helper\":\"stand-in-2\"") != std::string::npos, c.answer != nullptr) << reply;
    EXPECT_EQ(ReadWholeFile(dir.File(L"received.bin")), "QUJD");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostAnswers,
    ::testing::Values(AnswerCase{"Taken", L"taken", R"({"ok":true,)"},
                      AnswerCase{"NoIcon", L"no-icon", R"({"ok":false,"error":"not-taken",)"},
                      AnswerCase{"NoBrowserWindow", L"no-browser-window", R"({"ok":false,"error":"not-taken",)"},
                      AnswerCase{"NoAnswerInTime", L"silent", R"({"ok":false,"error":"not-answered",)"},
                      AnswerCase{"EarlierVersion", nullptr, R"({"ok":false,"error":"not-answered",)"}),
    CaseName());

// A host started in a job that ends its processes when it closes (Run As,
// the Task Scheduler, a remote session's start program) starts the helper
// outside that job when the job allows it, so the helper outlives it; in a
// job that allows no breakaway it starts it as before, inside.
TEST_F(HostBesideStandIn, TheHelperOutlivesAHostsJobThatAllowsBreakaway)
{
    for (const bool allows : {true, false}) {
        SCOPED_TRACE(allows ? "breakaway allowed" : "no breakaway");
        DeleteFileW(dir.File(L"started.txt").c_str());
        UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
        ASSERT_TRUE(job);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags =
            JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | (allows ? JOB_OBJECT_LIMIT_BREAKAWAY_OK : 0);
        ASSERT_TRUE(SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof(limits)));
        // The stand-in makes its pipe late, so the host is still looking for it when the job closes.
        WriteWholeFile(dir.File(L"input.bin"), Framed("\"data:,QUJD\""));
        const UniqueHandle host = StartProcessInJob(dir.File(kHost), job.get(), dir.File(L"input.bin"),
                                                    {L"GLYPHWICK_STANDIN_DELAY_MS=3000"});
        ASSERT_TRUE(host);
        ASSERT_TRUE(WaitUntil([&] { return HelperStarted(); }));
        const DWORD pid = std::stoul(ReadWholeFile(dir.File(L"started.txt")));
        UniqueHandle standIn(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
        ASSERT_TRUE(standIn);
        job.reset();
        ASSERT_EQ(WaitForSingleObject(host.get(), 10000), WAIT_OBJECT_0) << "the job ends the host";
        const bool outlived = WaitForSingleObject(standIn.get(), 500) == WAIT_TIMEOUT;
        TerminateProcess(standIn.get(), 0);
        WaitForSingleObject(standIn.get(), 5000);
        EXPECT_EQ(outlived, allows);
    }
}

TEST_F(HostBesideStandIn, GivesUpWhenHelperNeverServes)
{
    LoadGauge load;
    const ULONGLONG start = GetTickCount64();
    const ProcessResult run = RunProcess(dir.File(kHost), Framed("\"data:,QUJD\""), 20000,
                                         {L"GLYPHWICK_STANDIN_DELAY_MS=8000"});
    const ULONGLONG took = GetTickCount64() - start;
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(run.standardError, "");
    EXPECT_EQ(ReplyCode(run), "no-helper");
    EXPECT_TRUE(HelperStarted());
    EXPECT_GE(took, kHelperStartBoundMs) << "looks for the pipe for six seconds from the helper's start";
    EXPECT_LT(took, load.Bound(kHelperStartBoundMs, 1500));
    // The stand-in would serve the pipe later; it must not meet the next test.
    const DWORD pid = std::stoul(ReadWholeFile(dir.File(L"started.txt")));
    UniqueHandle standIn(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
    if (standIn) {
        TerminateProcess(standIn.get(), 0);
        WaitForSingleObject(standIn.get(), 5000);
    }
}

TEST_F(HostBesideStandIn, WaitsForABusyPipeWithoutStartingHelper)
{
    AnsweringPipe server(kIconPipeName);
    ASSERT_TRUE(server.valid());
    UniqueFile occupant(CreateFileW(kIconPipeName, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(occupant);
    ASSERT_TRUE(server.WaitForConnections(1, 1000));

    // Free the only instance 600 ms after the host found it busy.
    std::thread freer([&] {
        Sleep(600);
        occupant.reset();
    });
    const ProcessResult run = RunProcess(dir.File(kHost), Framed("\"data:,QUJD\""));
    freer.join();
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(ReplyCode(run), "ok");
    EXPECT_FALSE(HelperStarted());
    EXPECT_EQ(server.Messages(), std::vector<std::string>{"QUJD"});
}

// The pipe's server goes while hosts wait for a free instance (a helper
// that ended or crashed): they start the helper beside them, one of them,
// and none says busy.
TEST_F(HostBesideStandIn, APipeThatGoesDuringTheBusyWaitStartsTheHelper)
{
    auto server = std::make_unique<PipeServer>(kIconPipeName, 1);
    ASSERT_TRUE(server->valid());
    UniqueFile occupant(CreateFileW(kIconPipeName, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(occupant);
    ASSERT_TRUE(server->WaitForClient(1000));

    std::vector<std::string> replies(4);
    std::vector<std::thread> hosts;
    for (std::size_t i = 0; i < replies.size(); ++i) {
        hosts.emplace_back([&, i] {
            replies[i] = ReplyCode(RunProcess(dir.File(kHost), Framed("\"data:,QUJD\""), 20000,
                                              {L"GLYPHWICK_STANDIN_ANSWER=taken"}));
        });
    }
    Sleep(600);
    occupant.reset();
    server.reset();
    for (auto& host : hosts) {
        host.join();
    }
    for (const std::string& reply : replies) {
        EXPECT_NE(reply, "busy");
    }
    EXPECT_NE(std::count(replies.begin(), replies.end(), "ok"), 0) << ::testing::PrintToString(replies);
    EXPECT_TRUE(HelperStarted());
    const DWORD pid = std::stoul(ReadWholeFile(dir.File(L"started.txt")));
    UniqueHandle standIn(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
    if (standIn) {
        TerminateProcess(standIn.get(), 0);
        WaitForSingleObject(standIn.get(), 5000);
    }
}

TEST_F(HostBesideStandIn, GivesUpOnAPipeThatStaysBusy)
{
    PipeServer server(kIconPipeName, 1);
    UniqueFile occupant(CreateFileW(kIconPipeName, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(occupant);

    const ULONGLONG start = GetTickCount64();
    const ProcessResult run = RunProcess(dir.File(kHost), Framed("\"data:,QUJD\""));
    const ULONGLONG took = GetTickCount64() - start;
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(run.standardError, "");
    EXPECT_EQ(ReplyCode(run), "busy");
    EXPECT_FALSE(HelperStarted());
    EXPECT_GE(took, 1900u) << "waited for a free instance";
}

// A server that takes the connection and never reads (a frozen helper, or a
// stranger serving the name) cannot keep the host, and so the browser,
// waiting: the write is given up on after its bound.
TEST(HostRelay, AServerThatNeverReadsIsGivenUpOn)
{
    PipeServer server(kIconPipeName);  // 1 KB buffers: 20 KB cannot fit
    ASSERT_TRUE(server.valid());
    LoadGauge load;
    const ULONGLONG start = GetTickCount64();
    const ProcessResult run =
        RunProcess(BinDir() + kHost, Framed("\"data:," + std::string(20000, 'A') + "\""), 60000);
    const ULONGLONG took = GetTickCount64() - start;
    ASSERT_TRUE(run.finished) << "the host still runs after 60 s";
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(run.standardError, "");
    EXPECT_TRUE(server.WaitForClient(0));
    EXPECT_EQ(ReplyCode(run), "not-taken");
    EXPECT_GE(took, kPipeWriteTimeoutMs);
    EXPECT_LT(took, load.Bound(kPipeWriteTimeoutMs, 5000));
}

std::string RawPrefix(std::uint32_t length)
{
    std::string prefix(4, '\0');
    for (int i = 0; i < 4; ++i) {
        prefix[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
    }
    return prefix;
}

struct HostileInputCase {
    const char* name;
    std::string input;
    std::string reply;
    DWORD exitCode;
    bool opensPipe;
    bool writes;
    std::string written;
};

void PrintTo(const HostileInputCase& c, std::ostream* os)
{
    *os << c.name;
}

class HostileHostInput : public ::testing::TestWithParam<HostileInputCase> {};

// Whatever arrives, the host does not crash, writes nothing but the exact
// cut, and opens nothing (so starts no helper) for a message that holds no
// icon it could hand over.
TEST_P(HostileHostInput, EndsCleanlyAndWritesOnlyTheCut)
{
    const HostileInputCase& c = GetParam();
    AnsweringPipe server(kIconPipeName);
    ASSERT_TRUE(server.valid());
    const ProcessResult run = RunProcess(BinDir() + kHost, c.input);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(ReplyCode(run), c.reply);
    EXPECT_EQ(server.Connections() > 0, c.opensPipe);
    const std::vector<std::string> messages = server.Messages();
    EXPECT_EQ(!messages.empty(), c.writes);
    if (c.writes && !messages.empty()) {
        EXPECT_EQ(messages, std::vector<std::string>{c.written});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileHostInput,
    ::testing::Values(
        HostileInputCase{"NoInput", "", "bad-message", 0, false, false, ""},
        HostileInputCase{"OneBytePrefix", std::string(1, '\x10'), "bad-message", 0, false, false, ""},
        HostileInputCase{"NegativePrefix", RawPrefix(0x80000000u) + "\"data:,b\"", "bad-message", 0, false, false, ""},
        HostileInputCase{"TwoGiBPrefixAndTenBytes", RawPrefix(0x7FFFFFFFu) + "0123456,89", "bad-message", 1, false,
                         false, ""},
        HostileInputCase{"PrefixAbove64MiB", RawPrefix((64u << 20) + 1) + "x,yz", "bad-message", 1, false, false, ""},
        HostileInputCase{"NoDataUrl", Framed("\"hello, no data URL here\""), "bad-message", 0, false, false, ""},
        HostileInputCase{"NoComma", Framed("\"data:image/x-icon\""), "bad-message", 0, false, false, ""},
        HostileInputCase{"NothingAfterTheComma", Framed("\"data:,\""), "bad-message", 0, false, false, ""},
        HostileInputCase{"LongerThanTheHelperTakes", Framed("\"data:," + std::string(kMaxPayloadBytes + 1, 'A') + "\""),
                         "bad-message", 0, false, false, ""},
        HostileInputCase{"Largest prefix, ten bytes arrive", RawPrefix(64u << 20) + "\"data:,QUJ", "ok", 0, true,
                         true, "QU"},
        HostileInputCase{"NulByte", Framed(std::string("\"data:x,QU\0JD\"", 14)), "ok", 0, true, true,
                         std::string("QU\0JD", 5)},
        HostileInputCase{"ControlAndHighBytes", Framed(std::string("\"data:x,Q\r\n\x1A\xFFJ\"", 15)), "ok", 0, true,
                         true, std::string("Q\r\n\x1A\xFFJ", 6)}),
    CaseName());

TEST(HostRelay, MissingHelperIsReportedAtOnce)
{
    TempDir dir;
    ASSERT_TRUE(CopyProgram(BinDir() + kHost, dir.File(kHost)));
    LoadGauge load;
    const ULONGLONG start = GetTickCount64();
    const ProcessResult run = RunBrowserHost(dir.File(kHost), "\"data:,QUJD\"");
    const ULONGLONG took = GetTickCount64() - start;
    ASSERT_TRUE(run.finished);
    EXPECT_LT(took, load.Bound(0, 2000)) << "the helper's start is waited for only when one was started";
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(run.standardError, "");
    EXPECT_EQ(ReplyCode(run), "no-helper");
    // It names the file it tried and the system's error: a missing file reads apart from a blocked one.
    EXPECT_NE(HostReply(run).find("GlyphwickHelper.exe (error 2)."), std::string::npos) << HostReply(run);
}

}  // namespace

namespace {

// A one-instance pipe whose instance a client of the test holds until it is let go.
class OccupiedPipe {
public:
    OccupiedPipe() : server(kIconPipeName)
    {
        occupant.reset(CreateFileW(kIconPipeName, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        connected = occupant && server.WaitForConnections(1, 1000);
    }

    void Free() { occupant.reset(); }

    AnsweringPipe server;
    UniqueFile occupant;
    bool connected = false;
};

}  // namespace

// A browser closes the host's input when it gives up on it; the host then
// ends at once and never hands over its icon, even when the pipe comes free
// a moment later.
TEST(BrowserHost, EndsAtOnceWhenItsInputCloses)
{
    // Pipe operations stay on this thread: a thread's pending I/O ends with it.
    OccupiedPipe pipe;
    ASSERT_TRUE(pipe.connected);
    LoadGauge load;
    // The input closes a second after the host has had time to start and
    // read it, and the pipe comes free before the host's busy wait would end
    // by itself.
    const DWORD closeInputAfter = static_cast<DWORD>(1000 + load.StartCostMs());
    ProcessResult run;
    ULONGLONG took = 0;
    std::thread host([&] {
        const ULONGLONG start = GetTickCount64();
        run = RunBrowserHost(BinDir() + kHost, "\"data:,QUJD\"", closeInputAfter);
        took = GetTickCount64() - start;
    });
    Sleep(closeInputAfter + 700);
    pipe.Free();
    host.join();
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_LT(took, load.Bound(closeInputAfter, 600)) << "ends within moments of its input's end";
    EXPECT_FALSE(pipe.server.WaitForConnections(2, 1500)) << "the instance came free after the host ended";
}

// Everything a browser's host does fits in 8 s from reading its message:
// here the turn at starting the helper never comes, and nothing is done
// after the deadline.
TEST(BrowserHost, GivesUpAtItsDeadline)
{
    UniqueHandle turn(CreateMutexW(nullptr, TRUE, L"Local\\Glyphwick_HelperStart"));
    ASSERT_TRUE(turn);
    LoadGauge load;
    // The deadline counts from reading the message, so the pipe comes once
    // the host has had time to start as well.
    const ULONGLONG pipeAfter = load.Bound(kBrowserDeadlineMs, 500);
    ProcessResult run;
    ULONGLONG took = 0;
    std::thread host([&] {
        const ULONGLONG start = GetTickCount64();
        run = RunBrowserHost(BinDir() + kHost, "\"data:,QUJD\"");
        took = GetTickCount64() - start;
    });
    Sleep(static_cast<DWORD>(pipeAfter));
    PipeServer late(kIconPipeName);
    host.join();
    ReleaseMutex(turn.get());
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(ReplyCode(run), "gave-up") << HostReply(run);
    EXPECT_GE(took, kBrowserDeadlineMs);
    EXPECT_LT(took, load.Bound(kBrowserDeadlineMs, 1000));
    EXPECT_FALSE(late.WaitForClient(1000));
}

// The helper gives an icon to whatever browser window is in front when it
// arrives: a browser's host hands it over only while the window that was in
// front when it started still is.
TEST(BrowserHost, WritesOnlyWhileItsWindowIsInFront)
{
    TestWindow meant(L"Chrome_WidgetWin_1");
    TestWindow other(L"Chrome_WidgetWin_1");
    for (const bool switchWindows : {false, true}) {
        SCOPED_TRACE(switchWindows ? "another window came to the front" : "the same window stayed in front");
        if (!BringToFront(meant.handle())) {
            GTEST_SKIP() << kForegroundRefused;  // the host's check needs the real foreground
        }
        OccupiedPipe pipe;
        ASSERT_TRUE(pipe.connected);
        ProcessResult run;
        std::thread host([&] { run = RunBrowserHost(BinDir() + kHost, "\"data:,QUJD\""); });
        Sleep(700);  // it has read its message and waits for a free instance
        const bool switched = !switchWindows || BringToFront(other.handle());
        pipe.Free();
        host.join();
        if (!switched) {
            GTEST_SKIP() << kForegroundRefused;
        }
        ASSERT_TRUE(run.finished);
        const std::vector<std::string> written = pipe.server.Messages();
        if (switchWindows) {
            EXPECT_EQ(ReplyCode(run), "focus-moved") << HostReply(run);
            EXPECT_TRUE(written.empty()) << written.size();
        } else {
            EXPECT_EQ(ReplyCode(run), "ok") << HostReply(run);
            EXPECT_EQ(written, std::vector<std::string>{"QUJD"});
        }
    }
}
