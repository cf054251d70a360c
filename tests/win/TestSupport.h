// Helpers for tests that run real processes and real pipes under Wine.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "UniqueHandle.h"

namespace glyphwick::test {

// The directory this test executable lives in, ending in a backslash; every
// program of the build sits there.
std::wstring BinDir();

// A fresh empty directory under the temp folder, removed with its files on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::wstring& path() const { return path_; }
    std::wstring File(const std::wstring& name) const { return path_ + name; }

private:
    std::wstring path_;
};

bool CopyProgram(const std::wstring& from, const std::wstring& to);
// Whether `path` is in the build's bin folder or a TempDir, and whether
// `processId` runs such a file: what the tests made, not the user's own.
bool TestsOwnFile(const std::wstring& path);
bool TestsOwnProcess(DWORD processId);
std::string ReadWholeFile(const std::wstring& path);
bool WriteWholeFile(const std::wstring& path, const std::string& bytes);
bool FileExists(const std::wstring& path);

// A native messaging message: 32-bit little-endian length, then the bytes.
std::string Framed(const std::string& body);

struct ProcessResult {
    DWORD exitCode = STILL_ACTIVE;
    bool finished = false;
    std::string standardError;
    std::string standardOutput;
};

// Runs `exe` with `input` as its standard input and waits at most `timeoutMs`.
// `environment` adds NAME=VALUE pairs to the inherited environment.
ProcessResult RunProcess(const std::wstring& exe, const std::string& input, DWORD timeoutMs = 20000,
                         const std::vector<std::wstring>& environment = {}, const std::wstring& arguments = L"");

// The origin a browser passes to every host it starts.
inline constexpr wchar_t kExtensionOrigin[] = L"chrome-extension://knldjmfmopnpolahpmmgbagdohdnhkik/";

// Runs the host as a browser does: `message` framed on a standard input that
// stays open until `closeInputAfterMs` after it was written (INFINITE: until
// the host ends), the extension's origin as its argument; `viaCmd`: through
// "cmd.exe /d /c", as Chromium starts hosts by default.
ProcessResult RunBrowserHost(const std::wstring& exe, const std::string& message, DWORD closeInputAfterMs = INFINITE,
                             DWORD timeoutMs = 20000, bool viaCmd = false);

// The host's reply: the JSON of the one framed message on its standard
// output; and its code: "ok" (with or without the helper run that took
// the icon), or the error code it names.
std::string HostReply(const ProcessResult& run);
std::string ReplyCode(const ProcessResult& run);
// The helper run the reply names, or "" when it names none.
std::string HelperOfReply(const ProcessResult& run);
// How many of `runs` replied each code, as "ok 158, busy 2".
std::string ReplyTally(const std::vector<ProcessResult>& runs);

// Runs `count` copies of `exe`, each reading `input` from a file, made
// suspended and then let go at the same moment; returns how each ended and
// what it wrote to its standard output (any that did not end within
// `timeoutMs` is ended and not `finished`).
std::vector<ProcessResult> RunTogether(const std::wstring& exe, const std::string& input, int count,
                                       DWORD timeoutMs = 60000);

// Starts `exe` in `job`, reading `inputFile` as its standard input, with
// `environment` added to the inherited one; its handle, or none.
UniqueHandle StartProcessInJob(const std::wstring& exe, HANDLE job, const std::wstring& inputFile,
                               const std::vector<std::wstring>& environment = {});

// Starts `count` copies of `exe` suspended and lets them go at the same moment.
std::vector<UniqueHandle> StartTogether(const std::wstring& exe, int count);

// Starts a process without waiting; its handle is returned.
UniqueHandle StartProcess(const std::wstring& exe, const std::wstring& arguments = L"");

// Asks the helper whose main window is `window` to end: as Windows ends
// the session (WM_QUERYENDSESSION, then WM_ENDSESSION), or as closing its
// log window does (WM_CLOSE; the log is not shown first: under Wine,
// bringing it to the front waits for a hung window of the same process to
// take its deactivation, which a browser's window, of another process,
// never makes it do on Windows).
void AskHelperToEnd(HWND window, bool sessionEnd);

// As a host does: writes `payload` into the icon pipe and reads the
// helper's greeting and answer before it closes. Whether the answer said
// the icon was taken.
bool SendReadingAnswer(const std::string& payload);

// Polls `condition` until it holds or `timeoutMs` passes.
bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs = 10000);

// The machine's load, measured while the test runs: how long a host that
// ends at once (its input empty) takes from its start to its end. A test
// that bounds a duration allows a few of these as slack, so the bound holds
// on a busy machine and stays as tight as ever on a quiet one.
class LoadGauge {
public:
    // Measures once at construction.
    LoadGauge();
    // `boundMs` plus the larger of `quietSlackMs` and kSlackStarts host
    // starts, taking the slower of the first measure and one made now.
    ULONGLONG Bound(ULONGLONG boundMs, ULONGLONG quietSlackMs);
    ULONGLONG StartCostMs() const { return startCostMs_; }

    static constexpr ULONGLONG kSlackStarts = 5;

private:
    static ULONGLONG Measure();
    ULONGLONG startCostMs_;
};

// One server instance of a pipe, read with overlapped I/O so that no test can hang.
class PipeServer {
public:
    explicit PipeServer(const wchar_t* name, DWORD maxInstances = PIPE_UNLIMITED_INSTANCES);
    bool valid() const { return static_cast<bool>(pipe_); }
    HANDLE handle() const { return pipe_.get(); }
    bool WaitForClient(DWORD timeoutMs);
    // One message: true with its bytes, false with the error (109 when the client is gone).
    bool ReadMessage(std::string& bytes, DWORD& error, DWORD timeoutMs);
    // Writes one message; false when the client is gone.
    bool WriteMessage(const std::string& bytes);
    void Disconnect();

private:
    UniqueFile pipe_;
    UniqueHandle event_;
    OVERLAPPED connect_{};
    bool connectPending_ = false;
};

// The pipe served as a helper serves it, on a thread of its own that does
// all of its I/O, one client at a time: each client is greeted, and each of
// its messages is recorded and answered with `answer` ("taken", "no-icon",
// ...; "silent": greeted but never answered). With `answer` empty it is a
// helper of the earlier version: no word at all, and the connection closed
// once a message has been read. It names itself "stand-in-1".
class AnsweringPipe {
public:
    explicit AnsweringPipe(const wchar_t* name, std::string answer = "taken", DWORD maxInstances = 1);
    ~AnsweringPipe();
    AnsweringPipe(const AnsweringPipe&) = delete;
    AnsweringPipe& operator=(const AnsweringPipe&) = delete;
    bool valid() const { return valid_; }
    std::vector<std::string> Messages();
    int Connections();
    bool WaitForConnections(int count, DWORD timeoutMs);

private:
    void Serve(PipeServer& server);

    std::string answer_;
    std::mutex lock_;
    std::vector<std::string> messages_;
    int connections_ = 0;
    bool valid_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace glyphwick::test
