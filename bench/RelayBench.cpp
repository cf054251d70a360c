// Times glyphwickhost.exe delivering one message to a waiting pipe server,
// beside an empty console program given the same input, run in turn.
// Usage: RelayBench [runs]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "IconPipeWin.h"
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
// from the start until it has exited. `arguments` non-empty: as a browser
// starts a host, with them, and with the input open until it has exited.
double TimeRun(const std::wstring& exe, const std::string& input, const std::wstring& arguments = L"")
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
    // The host's answer goes nowhere, as a caller that ignores it.
    static const HANDLE discard =
        CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    startup.hStdOutput = discard;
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
    std::vector<double> hostTimes;
    std::vector<double> browserHostTimes;
    std::vector<double> emptyTimes;
    for (int i = 0; i < runs + 2; ++i) {
        UniqueFile server(CreateNamedPipeW(kIconPipeName, PIPE_ACCESS_DUPLEX,
                                           PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                                           PIPE_UNLIMITED_INSTANCES, kPipeOutBufferBytes, kPipeInBufferBytes,
                                           kPipeDefaultTimeoutMs, nullptr));
        // Takes one client's message on a thread: a payload larger than the
        // pipe's buffer is written only as fast as it is read.
        std::size_t arrived = 0;
        const auto serveOne = [&] {
            return std::thread([&] {
                ConnectNamedPipe(server.get(), nullptr);
                std::vector<char> buffer(kReadAreaBytes);
                DWORD got = 0;
                ReadFile(server.get(), buffer.data(), kMaxPayloadBytes, &got, nullptr);
                arrived = got;
            });
        };
        std::thread reader = serveOne();
        const double hostMs = TimeRun(host, input);
        reader.join();
        if (arrived != kPayloadBytes) {
            std::fprintf(stderr, "run %d: %zu bytes arrived\n", i, arrived);
            return 1;
        }
        DisconnectNamedPipe(server.get());
        arrived = 0;
        reader = serveOne();
        const double browserHostMs = TimeRun(host, input, glyphwick::test::kExtensionOrigin);
        reader.join();
        if (arrived != kPayloadBytes) {
            std::fprintf(stderr, "run %d: %zu bytes arrived from the browser's host\n", i, arrived);
            return 1;
        }
        const double emptyMs = TimeRun(empty, input);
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
