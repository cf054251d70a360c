// Takes the helper's place beside a copied host: notes that it was started,
// serves the product's pipe once and writes what arrived beside itself.
// GLYPHWICK_STANDIN_DELAY_MS delays the pipe's creation.
// GLYPHWICK_STANDIN_ANSWER makes it greet its client and answer the message
// with that word ("silent": no answer) as the helper does; without it, it
// says nothing, as a helper of the earlier version.
#include <windows.h>

#include <cstdlib>
#include <iterator>
#include <string>

#include "IconPipeWin.h"
#include "TestSupport.h"
#include "UniqueHandle.h"

using glyphwick::UniqueFile;

namespace {

void Write(const std::wstring& path, const std::string& bytes)
{
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr));
    DWORD written = 0;
    WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

}  // namespace

int main()
{
    const std::wstring dir = glyphwick::test::BinDir();
    Write(dir + L"started.txt", std::to_string(GetCurrentProcessId()));
    if (const char* delay = std::getenv("GLYPHWICK_STANDIN_DELAY_MS")) {
        Sleep(static_cast<DWORD>(std::atoi(delay)));
    }

    UniqueFile pipe(CreateNamedPipeW(glyphwick::kIconPipeName, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                     PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 1024, 1024, 50,
                                     nullptr));
    if (!pipe) {
        return 3;
    }
    // Never outlive the test that started us by much.
    glyphwick::UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.get();
    if (!ConnectNamedPipe(pipe.get(), &overlapped) && GetLastError() == ERROR_IO_PENDING &&
        WaitForSingleObject(event.get(), 5000) != WAIT_OBJECT_0) {
        return 4;
    }
    char answer[32] = {};
    const bool answers = GetEnvironmentVariableA("GLYPHWICK_STANDIN_ANSWER", answer, sizeof(answer)) > 0;
    const auto say = [&](const std::string& line) {
        DWORD written = 0;
        overlapped = OVERLAPPED{};
        overlapped.hEvent = event.get();
        if (!WriteFile(pipe.get(), line.data(), static_cast<DWORD>(line.size()), &written, &overlapped) &&
            GetLastError() == ERROR_IO_PENDING) {
            GetOverlappedResult(pipe.get(), &overlapped, &written, TRUE);
        }
    };
    if (answers) {
        say("hello stand-in-2\n");
    }
    std::string message;
    char buffer[4096];
    for (;;) {
        DWORD got = 0;
        overlapped = OVERLAPPED{};
        overlapped.hEvent = event.get();
        BOOL ok = ReadFile(pipe.get(), buffer, sizeof(buffer), &got, &overlapped);
        if (!ok && GetLastError() == ERROR_IO_PENDING) {
            ok = GetOverlappedResult(pipe.get(), &overlapped, &got, TRUE);
        }
        message.append(buffer, got);
        if (ok || GetLastError() != ERROR_MORE_DATA) {
            break;
        }
    }
    Write(dir + L"received.bin", message);
    if (answers) {
        if (std::string(answer) != "silent") {
            say(std::string(answer) + " stand-in-2\n");
        }
        // Stays until the client leaves (or the test ends it).
        overlapped = OVERLAPPED{};
        overlapped.hEvent = event.get();
        DWORD got = 0;
        if (!ReadFile(pipe.get(), buffer, sizeof(buffer), &got, &overlapped) && GetLastError() == ERROR_IO_PENDING &&
            WaitForSingleObject(event.get(), 20000) != WAIT_OBJECT_0) {
            CancelIo(pipe.get());
        }
    }
    return 0;
}
