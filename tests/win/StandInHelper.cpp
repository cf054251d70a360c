// Takes the helper's place beside a copied host: notes that it was started,
// serves the product's pipe once and writes what arrived beside itself.
// GLYPHWICK_STANDIN_DELAY_MS delays the pipe's creation.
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
    return 0;
}
