// Serves the icon pipe once and prints what arrived: a stand-in for the
// helper when only the host's side is to be watched.
#include <windows.h>

#include <cstdio>
#include <string>

#include "IconPipeWin.h"
#include "UniqueHandle.h"

int main()
{
    glyphwick::UniqueFile pipe(glyphwick::CreateIconPipeInstance(glyphwick::kIconPipeName, nullptr));
    if (!pipe) {
        std::fprintf(stderr, "probe: cannot create the pipe (error %lu)\n", GetLastError());
        return 1;
    }
    glyphwick::UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.get();
    std::printf("probe: waiting on \\\\.\\pipe\\Glyphwick_Helper\n");
    std::fflush(stdout);
    if (!ConnectNamedPipe(pipe.get(), &overlapped) && GetLastError() == ERROR_IO_PENDING &&
        WaitForSingleObject(event.get(), 30000) != WAIT_OBJECT_0) {
        std::fprintf(stderr, "probe: no client came\n");
        return 1;
    }
    std::string message;
    char buffer[4096];
    for (;;) {
        overlapped = OVERLAPPED{};
        overlapped.hEvent = event.get();
        DWORD got = 0;
        BOOL ok = ReadFile(pipe.get(), buffer, sizeof(buffer), &got, &overlapped);
        if (!ok && (GetLastError() == ERROR_IO_PENDING || GetLastError() == ERROR_MORE_DATA)) {
            ok = GetOverlappedResult(pipe.get(), &overlapped, &got, TRUE);
        }
        message.append(buffer, got);
        if (ok || GetLastError() != ERROR_MORE_DATA) {
            break;
        }
    }
    std::printf("probe: one message of %zu bytes arrived: %.60s%s\n", message.size(), message.c_str(),
                message.size() > 60 ? "..." : "");
    return 0;
}
