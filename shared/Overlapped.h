// One overlapped operation, from its start to its result: both programs
// read and write their pipe ends this way. The caller starts the operation
// and passes what the starting call returned; a pending operation is waited
// for by `wait`, cancelled when that gives up, and always finished before
// the OVERLAPPED and the buffer can go away.
#pragma once

#include <windows.h>

namespace glyphwick {

struct OverlappedResult {
    bool ok = false;    // the operation completed successfully
    DWORD bytes = 0;    // what it moved, also when it failed or was cancelled
    DWORD error = 0;    // GetLastError() of the failure; 0 when ok
    bool pending = false;   // it did not complete at once
    bool timedOut = false;  // it was pending and `wait` gave up on it
};

// `started`: what ReadFile, WriteFile or ConnectNamedPipe returned, with its
// bytes. `wait()` returns true once the operation's event is set, false to
// give up on it.
template <typename Wait>
OverlappedResult FinishOverlapped(HANDLE file, OVERLAPPED& overlapped, BOOL started, DWORD bytes, Wait wait)
{
    OverlappedResult result;
    result.ok = started != FALSE;
    result.bytes = bytes;
    result.error = result.ok ? 0 : GetLastError();
    if (result.ok || result.error != ERROR_IO_PENDING) {
        return result;
    }
    result.pending = true;
    result.timedOut = !wait();
    if (result.timedOut) {
        CancelIoEx(file, &overlapped);
    }
    result.ok = GetOverlappedResult(file, &overlapped, &result.bytes, TRUE) != FALSE;
    result.error = result.ok ? 0 : GetLastError();
    return result;
}

// Waits for the operation's event at most `timeoutMs`.
inline auto WaitAtMost(HANDLE done, DWORD timeoutMs)
{
    return [done, timeoutMs] { return WaitForSingleObject(done, timeoutMs) == WAIT_OBJECT_0; };
}

}  // namespace glyphwick
