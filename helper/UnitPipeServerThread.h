// One listener per client of the icon pipe, and the application of each
// icon it receives.
#pragma once

#include <windows.h>

#include <string>

#include "Classes.h"
#include "UniqueHandle.h"

namespace glyphwick {

// A listener needs little stack: its read area lives on the heap.
inline constexpr SIZE_T kListenerStackBytes = 256 * 1024;
// A connection that sends nothing for this long is closed.
inline constexpr DWORD kIdleConnectionMs = 30000;

class TPipeServerThread : public TThread {
public:
    explicit TPipeServerThread(bool createSuspended) : TThread(createSuspended, kListenerStackBytes) {}

    UniqueFile hPipe;        // this listener's pipe instance
    UniqueHandle hEventRd;   // completes this listener's overlapped operations
    std::string S3;          // the text last received, or the log line to append

    // Appends S3 to the log; runs on the GUI thread.
    void UpdateMemo();

    // Decodes the base64 payload, loads it as an ICO file and, when the
    // foreground window is a browser window, makes it that window's small
    // icon. Raises EGlyphwickError when the payload is no icon.
    void ProcessStream(const std::string& sIcon);

protected:
    void Execute() override;

private:
    void Log(std::string line);
    bool CreateInstance();
    void StartSuccessor(UniqueHandle& successorCreated);

    // Set once this listener's instance exists; the listener that started
    // this one keeps its own instance until then, so the pipe's name never
    // vanishes between two listeners.
    HANDLE instanceCreated_ = nullptr;
    // Only the helper's first listener makes the pipe's first instance.
    bool first_ = true;
};

// "ANOTHER ERROR " and the system's text for `error`, in the ANSI code page.
std::string AnotherErrorLine(DWORD error);

}  // namespace glyphwick
