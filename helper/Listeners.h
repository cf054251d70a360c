// What the helper's listeners share, and nothing else does: how many run,
// whether the helper is ending, how many connections each client process
// holds, and how listeners reach the system (replaced by tests in this
// process). Each listener is a TPipeServerThread; this is their registry.
#pragma once

#include <windows.h>

#include <cstdint>

namespace glyphwick {

// Once the helper begins to end, a connected client has this much longer
// to write (a host writes within milliseconds of connecting).
inline constexpr DWORD kClosingGraceMs = 250;

// Whether the helper has begun to end (CloseAllListeners was called).
bool ListenersClosing();
// Set once the helper has begun to end; waits include it.
HANDLE ListenersClosedEvent();
// A pause that the helper's end cuts short.
void PauseUnlessClosing(DWORD ms);

// The helper ends: no listener takes a new connection any more, connected
// clients are served for at most kClosingGraceMs more, and no listener
// starts another. Returns once every counted listener has ended, or false
// after `timeoutMs`.
bool CloseAllListeners(DWORD timeoutMs);

// Counts a listener for CloseAllListeners while it lives; none is counted
// once the helper ends.
class ListenerLife {
public:
    ListenerLife();
    ~ListenerLife();
    ListenerLife(const ListenerLife&) = delete;
    ListenerLife& operator=(const ListenerLife&) = delete;
    bool counted() const { return counted_; }

private:
    bool counted_ = false;
};

// A connection's place in its client process's count: beyond the limit
// when that process already holds kClientConnectionLimit. A client whose
// process cannot be told is within it. Release gives the place back (once;
// the destructor does it otherwise).
class ClientSlot {
public:
    explicit ClientSlot(HANDLE pipe);
    ~ClientSlot() { Release(); }
    ClientSlot(const ClientSlot&) = delete;
    ClientSlot& operator=(const ClientSlot&) = delete;
    bool admitted() const { return admitted_; }
    void Release();

private:
    ULONG client_ = 0;
    bool admitted_ = true;
    bool counted_ = false;
};

// Waits for the overlapped operation behind `done` until `deadline`; once
// the helper is ending, at most kClosingGraceMs from when that is seen.
// False when the time is up first.
bool AwaitCompletion(HANDLE done, ULONGLONG& deadline, bool& closingSeen);

// How listeners make their pipe instances and find the window in front;
// the system's own calls unless a test put others in place. Each setter
// takes nullptr for the system's and returns the one before.
using InstanceCreator = HANDLE (*)(const wchar_t* name, SECURITY_ATTRIBUTES* security, bool firstInstance);
using WindowPicker = HWND(WINAPI*)();
InstanceCreator SetListenerInstanceCreator(InstanceCreator creator);
WindowPicker SetListenerWindowPicker(WindowPicker picker);
HANDLE CreateListenerInstance(const wchar_t* name, SECURITY_ATTRIBUTES* security, bool firstInstance);
HWND PickFrontWindow();

}  // namespace glyphwick
