// Times glyphwickhost.exe delivering one message to a waiting pipe server
// that greets and answers as the helper does, beside an empty console
// program given the same input, run in turn. A run whose host does not
// answer ok, or whose payload does not arrive whole, stops the bench.
// Usage: RelayBench [runs]
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "Foreground.h"
#include "IconPipeWin.h"
#include "PipeAnswer.h"
#include "TestSupport.h"
#include "UniqueHandle.h"

using namespace glyphwick;
using glyphwick::test::BinDir;

namespace {

// About the size of a 32x32 and a 16x16 true-colour icon in base64.
constexpr std::size_t kPayloadBytes = 7000;

double NowMs()
{
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return 1000.0 * static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// Starts `exe` with `input` on its standard input and returns milliseconds
// from the start until it has exited; what it wrote goes to `output`.
// `arguments` non-empty: as a browser starts a host, with them, and with
// the input open until it has exited.
double TimeRun(const std::wstring& exe, const std::string& input, HANDLE output, const std::wstring& arguments = L"")
{
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    CreatePipe(&readEnd, &writeEnd, &inherit, static_cast<DWORD>(input.size() + 4096));
    UniqueHandle childInput(readEnd);
    UniqueHandle feeder(writeEnd);
    SetHandleInformation(feeder.get(), HANDLE_FLAG_INHERIT, 0);
    DWORD written = 0;
    WriteFile(feeder.get(), input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
    if (arguments.empty()) {
        feeder.reset();
    }

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childInput.get();
    startup.hStdOutput = output;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    std::wstring commandLine = L"\"" + exe + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
    PROCESS_INFORMATION info{};
    const double start = NowMs();
    if (!CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &info)) {
        std::fprintf(stderr, "cannot start %ls\n", exe.c_str());
        std::exit(1);
    }
    WaitForSingleObject(info.hProcess, INFINITE);
    const double took = NowMs() - start;
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    return took;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A scratch file the host's reply goes to, read back after each run.
class ReplyFile {
public:
    ReplyFile() : path_(BinDir() + L"relay-bench-reply.bin") {}
    ~ReplyFile() { DeleteFileW(path_.c_str()); }
    HANDLE Fresh()
    {
        SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
        file_.reset();  // the one before holds the file without sharing its writes
        file_.reset(CreateFileW(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr));
        return file_.get();
    }
    std::string Reply()
    {
        file_.reset();
        return glyphwick::test::ReadWholeFile(path_);
    }

private:
    std::wstring path_;
    UniqueFile file_;
};

// The helper's conversation: a greeting, the payload read, "taken" with the
// window note, and the connection kept until the client has closed it.
std::thread ServeOne(HANDLE server, HWND window, std::size_t& arrived)
{
    return std::thread([server, window, &arrived] {
        ConnectNamedPipe(server, nullptr);
        DWORD moved = 0;
        const std::string hello = "hello bench-1\n";
        WriteFile(server, hello.data(), static_cast<DWORD>(hello.size()), &moved, nullptr);
        std::vector<char> buffer(kReadAreaBytes);
        DWORD got = 0;
        ReadFile(server, buffer.data(), kMaxPayloadBytes, &got, nullptr);
        arrived = got;
        const std::string taken =
            FormatWindowNote(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(window))) +
            FormatAnswer(HelperAnswer::Taken, "bench-1");
        WriteFile(server, taken.data(), static_cast<DWORD>(taken.size()), &moved, nullptr);
        while (ReadFile(server, buffer.data(), kMaxPayloadBytes, &got, nullptr)) {
        }
        DisconnectNamedPipe(server);
    });
}

// Stops the bench when a run did not do what its figure claims.
void Check(bool held, int run, const char* who, std::size_t arrived, const std::string& reply)
{
    if (held) {
        return;
    }
    std::fprintf(stderr, "run %d: %s: %zu of %zu bytes arrived, reply %s; the figures would not measure a relay\n",
                 run, who, arrived, kPayloadBytes, reply.size() > 4 ? reply.substr(4).c_str() : "(none)");
    std::exit(1);
}

bool RepliedOk(const std::string& reply)
{
    glyphwick::test::ProcessResult run;
    run.standardOutput = reply;
    return glyphwick::test::ReplyCode(run) == "ok";
}

}  // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::atoi(argv[1]) : 40;
    std::string body = "\"data:image/x-icon;base64," + std::string(kPayloadBytes, 'A') + "\"";
    std::string input(4, '\0');
    const auto n = static_cast<std::uint32_t>(body.size());
    for (int i = 0; i < 4; ++i) {
        input[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
    }
    input += body;

    const std::wstring host = BinDir() + L"glyphwickhost.exe";
    const std::wstring empty = BinDir() + L"EmptyConsole.exe";
    const HWND browser = glyphwick::test::OpenOwnBrowserWindow();
    if (browser == nullptr) {
        std::fprintf(stderr, "the bench's browser window could not come to the front\n");
        return 1;
    }
    ReplyFile replies;
    std::vector<double> hostTimes;
    std::vector<double> browserHostTimes;
    std::vector<double> emptyTimes;
    for (int i = 0; i < runs + 2; ++i) {
        UniqueFile server(CreateNamedPipeW(kIconPipeName, PIPE_ACCESS_DUPLEX,
                                           PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                                           PIPE_UNLIMITED_INSTANCES, kPipeOutBufferBytes, kPipeInBufferBytes,
                                           kPipeDefaultTimeoutMs, nullptr));
        // A payload larger than the pipe's buffer is written only as fast as it is read.
        std::size_t arrived = 0;
        std::thread reader = ServeOne(server.get(), browser, arrived);
        const double hostMs = TimeRun(host, input, replies.Fresh());
        reader.join();
        std::string reply = replies.Reply();
        Check(arrived == kPayloadBytes && RepliedOk(reply), i, "host", arrived, reply);
        arrived = 0;
        reader = ServeOne(server.get(), browser, arrived);
        const double browserHostMs = TimeRun(host, input, replies.Fresh(), glyphwick::test::kExtensionOrigin);
        reader.join();
        reply = replies.Reply();
        Check(arrived == kPayloadBytes && RepliedOk(reply), i, "host started as a browser", arrived, reply);
        const double emptyMs = TimeRun(empty, input, replies.Fresh());
        if (i >= 2) {  // the first runs warm up the caches
            hostTimes.push_back(hostMs);
            browserHostTimes.push_back(browserHostMs);
            emptyTimes.push_back(emptyMs);
        }
    }
    const double hostMedian = Median(hostTimes);
    const double emptyMedian = Median(emptyTimes);
    std::printf("%-44s %10s\n", "figure", "value");
    std::printf("%-44s %10.2f\n", "host delivers one message, median ms", hostMedian);
    std::printf("%-44s %10.2f\n", "host started as a browser starts it, median ms", Median(browserHostTimes));
    std::printf("%-44s %10.2f\n", "empty console program, median ms", emptyMedian);
    std::printf("%-44s %10.3f\n", "ratio host / empty", hostMedian / emptyMedian);
    std::printf("%-44s %10d\n", "runs each", runs);
    return 0;
}
