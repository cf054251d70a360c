// One listener per client of the icon pipe, and the application of each
// icon it receives.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "Classes.h"
#include "PipeAnswer.h"
#include "UniqueHandle.h"

namespace glyphwick {

// A listener needs little stack: its read area lives on the heap.
inline constexpr SIZE_T kListenerStackBytes = 256 * 1024;
// Once the helper begins to end, a connected client has this much longer
// to write (a host writes within milliseconds of connecting).
inline constexpr DWORD kClosingGraceMs = 250;

class TPipeServerThread : public TThread {
public:
    explicit TPipeServerThread(bool createSuspended) : TThread(createSuspended, kListenerStackBytes) {}

    UniqueFile hPipe;        // this listener's pipe instance
    UniqueHandle hEventRd;   // completes this listener's overlapped reads and waits
    UniqueHandle hEventWr;   // completes its answers
    std::string S3;          // the text last received, or the log line to append

    // Appends the lines that listeners have handed to the log, oldest first;
    // runs on the GUI thread.
    static void UpdateMemo();

    // Hands a line to the log without waiting for the GUI thread. When more
    // lines wait than the log keeps, the oldest are dropped, and the log
    // says so once.
    static void PostLog(std::string line);

    // The helper ends: no listener takes a new connection any more (waiting
    // instances are closed, and none is made), connected clients are served
    // for at most kClosingGraceMs more, and no listener starts another.
    // Returns once every listener has ended, or false after `timeoutMs`.
    static bool CloseAll(DWORD timeoutMs);

    // How listeners make their pipe instances: CreateIconPipeInstance
    // unless replaced. Puts `creator` in place for every later listener and
    // returns the one before.
    using InstanceCreator = HANDLE (*)(const wchar_t* name, SECURITY_ATTRIBUTES* security, bool firstInstance);
    static InstanceCreator SetInstanceCreator(InstanceCreator creator);

    // How the window in front is found: GetForegroundWindow unless replaced
    // (a test in this process picks the window it means, whatever the
    // system's foreground lock allows). Returns the one before.
    using WindowPicker = HWND(WINAPI*)();
    static WindowPicker SetWindowPicker(WindowPicker picker);

    // Decodes the base64 payload, loads it as an ICO file and, when the
    // foreground window is a browser window, makes it that window's small
    // icon. Returns what the client is told; raises EGlyphwickError when the
    // payload is no icon.
    HelperAnswer ProcessStream(const std::string& sIcon);

protected:
    void Execute() override;

private:
    // Between a listener and the one it started: set when the successor's
    // instance exists or the successor has ended without one. The listener
    // keeps its own instance until then, so the pipe's name never vanishes
    // between two listeners, and starts another successor when the first
    // ended without an instance.
    struct Handoff {
        UniqueHandle settled{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
        std::atomic<bool> created{false};
    };

    void Log(std::string line);
    // Tells the client; gives up on a client that does not read rather than wait.
    void Answer(HelperAnswer answer);
    // ProcessStream for what was read, and its answer.
    void Take();
    bool CreateInstance();
    void Serve(OVERLAPPED& overlapped, DWORD boundMs);
    void TakeWhatWasWritten(std::vector<char>& area);
    std::shared_ptr<Handoff> StartSuccessor();
    void AwaitSuccessor(std::shared_ptr<Handoff> handoff);

    std::shared_ptr<Handoff> handoff_;  // to the listener that started this one
    bool answering_ = true;             // false once the client left answers unread
    // Only the helper's first listener makes the pipe's first instance.
    bool first_ = true;
};

// "ANOTHER ERROR " and the system's text for `error`, in the ANSI code page.
std::string AnotherErrorLine(DWORD error);

// This run of the helper, unlike any other run: its process id and the
// process's start time, "PID-STARTTIME" (hexadecimal FILETIME).
const std::string& HelperRunId();

}  // namespace glyphwick
