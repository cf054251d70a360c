// One listener per client of the icon pipe: it waits for a client, starts
// the next listener, greets, reads each payload, has ProcessStream apply it
// and answers. What listeners share is in Listeners.h, the log's queue and
// the run's identity in HelperLog.h; README's layout says which thread owns
// what.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Classes.h"
#include "HelperLog.h"
#include "Listeners.h"
#include "PipeAnswer.h"
#include "UniqueHandle.h"

namespace glyphwick {

// A listener needs little stack: its read area lives on the heap.
inline constexpr SIZE_T kListenerStackBytes = 256 * 1024;
// A client that has not closed the connection when its listener is done is
// given this long (at most its connection's bound, and the end's grace) to
// read its answers and close, before the disconnect would drop them.
inline constexpr DWORD kAnswerLingerMs = 500;

class TPipeServerThread : public TThread {
public:
    explicit TPipeServerThread(bool createSuspended) : TThread(createSuspended, kListenerStackBytes) {}

    UniqueFile hPipe;        // this listener's pipe instance
    UniqueHandle hEventRd;   // completes this listener's overlapped connect, reads and waits
    UniqueHandle hEventWr;   // completes its answers
    std::string S3;          // the payload last read, up to its first zero byte

    // Appends the lines that listeners have handed to the log, oldest first;
    // runs on the GUI thread.
    static void UpdateMemo();

    // Hands a line to the log without waiting for the GUI thread. When more
    // lines wait than the log keeps, the oldest are dropped, and the log
    // says so once.
    static void PostLog(std::string line);

    // CloseAllListeners (Listeners.h), under the name the form calls.
    static bool CloseAll(DWORD timeoutMs) { return CloseAllListeners(timeoutMs); }

    // How listeners make their pipe instances and find the window in front
    // (Listeners.h); tests in this process put their own in place.
    using InstanceCreator = glyphwick::InstanceCreator;
    using WindowPicker = glyphwick::WindowPicker;
    static InstanceCreator SetInstanceCreator(InstanceCreator creator)
    {
        return SetListenerInstanceCreator(creator);
    }
    static WindowPicker SetWindowPicker(WindowPicker picker) { return SetListenerWindowPicker(picker); }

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

    bool CreateInstance();
    // Waits for a client; false when the helper ends before one comes.
    bool AwaitClient();
    // True when the client closed the connection.
    bool Serve(DWORD boundMs);
    // Gives a client that has not closed the connection up to `boundMs`
    // to read what it was told and close: a disconnect drops it unread.
    void AwaitClientClose(DWORD boundMs);
    void TakeWhatWasWritten(std::vector<char>& area);
    // ProcessStream for S3, and its answer. False when the payload was no
    // icon: such a payload ends its listener.
    bool Take();
    bool WindowOfClientsBrowser(DWORD owner);
    // Tells the client; gives up on a client that does not read rather than wait.
    void Answer(HelperAnswer answer);
    std::shared_ptr<Handoff> StartSuccessor();
    void AwaitSuccessor(std::shared_ptr<Handoff> handoff);
    void EndConnection(ClientSlot& slot, std::shared_ptr<Handoff> successor, bool clientGone, DWORD boundMs);

    std::shared_ptr<Handoff> handoff_;  // to the listener that started this one
    bool answering_ = true;             // false once the client left answers unread
    HWND takenBy_ = nullptr;            // the window ProcessStream last gave an icon
    bool clientKnown_ = false;          // client_ and starter_ were looked up
    std::optional<std::uint32_t> client_;   // the client's process
    std::optional<std::uint32_t> starter_;  // the program that started it (BrowserAncestry.h)
    // Only the helper's first listener makes the pipe's first instance.
    bool first_ = true;
};

}  // namespace glyphwick
