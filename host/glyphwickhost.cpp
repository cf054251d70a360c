// glyphwickhost: the native messaging host. Reads one message from standard
// input, cuts out the base64 icon and writes it to the helper's pipe as one
// message, starting the helper first when no pipe exists, reads the helper's
// answer, and answers the browser with one message that says whether the
// helper took the icon.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "HelperConnection.h"
#include "IconPipeWin.h"
#include "NativeMessage.h"
#include "Overlapped.h"
#include "PipeAnswer.h"
#include "ProcessAncestryWin.h"
#include "UniqueHandle.h"
#include "Win32Support.h"

namespace {

using namespace glyphwick;

static_assert(host::kErrorAccessDenied == ERROR_ACCESS_DENIED);
using namespace glyphwick::host;

class StdInput final : public ByteSource {
public:
    StdInput() : handle_(GetStdHandle(STD_INPUT_HANDLE)) {}

    std::size_t Read(void* buffer, std::size_t size) override
    {
        if (handle_ == nullptr || handle_ == INVALID_HANDLE_VALUE) {
            return 0;
        }
        DWORD got = 0;
        const DWORD want = size > 0x10000 ? 0x10000 : static_cast<DWORD>(size);
        // The end shows as a 0-byte success (a file) or as a failure (a pipe
        // whose writer is gone); both end the input.
        if (!ReadFile(handle_, buffer, want, &got, nullptr)) {
            return 0;
        }
        return got;
    }

private:
    HANDLE handle_;
};

// Hosts of one session take turns at starting the helper.
constexpr wchar_t kStartTurnName[] = L"Local\\Glyphwick_HelperStart";

// The helper is the one beside this executable, started by its full path.
std::wstring HelperPath()
{
    const std::wstring folder = ExeFolder();
    return folder.empty() ? std::wstring() : folder + L"GlyphwickHelper.exe";
}

// Whether the last write put the whole payload into the pipe (each try
// writes it anew); the input watch ends a host whose browser has gone only
// while it is not.
std::atomic<bool> payloadWritten{false};

// A browser that gives up on a host closes its standard input; on Windows it
// ends the `cmd.exe` it started the host through, not the host. The host then
// ends at once, before it writes anything.
void WatchInputEnd()
{
    std::thread([] {
        StdInput input;
        char discard[256];
        while (input.Read(discard, sizeof(discard)) > 0) {
        }
        if (!payloadWritten.load()) {
            TerminateProcess(GetCurrentProcess(), 0);
        }
    }).detach();
}

class Win32HelperPlatform final : public HelperPlatform {
public:
    // A host that a browser started notes the window in front. user32 costs
    // tens of milliseconds to load under Wine, so it loads on a thread of its
    // own while the message is read and the pipe is opened, and only then.
    explicit Win32HelperPlatform(bool fromBrowser)
    {
        if (fromBrowser) {
            foregroundNote_ = std::thread([this] {
                if (HMODULE user32 = LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
                    getForeground_ = reinterpret_cast<GetForegroundWindowFn>(
                        reinterpret_cast<void*>(GetProcAddress(user32, "GetForegroundWindow")));
                    windowProcess_ = reinterpret_cast<WindowProcessFn>(
                        reinterpret_cast<void*>(GetProcAddress(user32, "GetWindowThreadProcessId")));
                    const auto desktop = reinterpret_cast<GetForegroundWindowFn>(
                        reinterpret_cast<void*>(GetProcAddress(user32, "GetDesktopWindow")));
                    desktop_ = desktop != nullptr ? desktop() : nullptr;
                }
                if (getForeground_ != nullptr) {
                    noted_ = getForeground_();
                }
                if (noted_ != nullptr && windowProcess_ != nullptr) {
                    windowProcess_(noted_, &notedOwner_);
                }
            });
            // Meanwhile, on this thread: the browser is looked up while
            // user32 loads.
            Win32ProcessLookup lookup;
            browser_ = StarterOf(lookup, GetCurrentProcessId());
        }
    }

    ~Win32HelperPlatform() override
    {
        if (foregroundNote_.joinable()) {
            foregroundNote_.join();
        }
    }

    std::uint32_t OpenHelperPipe() override
    {
        received_.clear();
        UniqueFile opened(OpenIconPipe(kIconPipeName, true));
        const DWORD error = opened ? 0 : GetLastError();
        pipe = std::move(opened);  // closes the connection before, if any
        return error;
    }

    std::string HelperFile() override { return Utf8FromWide(HelperPath()); }

    std::uint32_t StartHelper() override
    {
        const std::wstring application = HelperPath();
        wchar_t commandLine[] = L"GlyphwickHelper.exe";
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info{};
        // The resident helper must not hold the install folder open as its
        // current folder, or the folder could not be removed or replaced.
        wchar_t systemFolder[MAX_PATH + 1] = {};
        const UINT length = GetSystemDirectoryW(systemFolder, MAX_PATH + 1);
        const wchar_t* currentFolder = length > 0 && length <= MAX_PATH ? systemFolder : nullptr;
        if (application.empty()) {
            return ERROR_FILE_NOT_FOUND;
        }
        BOOL inJob = FALSE;
        if (!IsProcessInJob(GetCurrentProcess(), nullptr, &inJob)) {
            inJob = FALSE;
        }
        bool refused = false;
        for (;;) {
            const bool breakaway = AskBreakaway(inJob != FALSE, refused);
            const DWORD flags =
                CREATE_NEW_PROCESS_GROUP | NORMAL_PRIORITY_CLASS | (breakaway ? CREATE_BREAKAWAY_FROM_JOB : 0);
            if (CreateProcessW(application.c_str(), commandLine, nullptr, nullptr, FALSE, flags, nullptr,
                               currentFolder, &startup, &info)) {
                break;
            }
            const DWORD error = GetLastError();
            if (!StartAgainInsideTheJob(breakaway, error)) {
                return error != 0 ? error : ERROR_GEN_FAILURE;
            }
            refused = true;
        }
        // The host neither waits for the helper nor ends it; its pipe is
        // looked for directly (an idle wait would load user32 and return
        // before the pipe exists anyway).
        CloseHandle(info.hProcess);
        CloseHandle(info.hThread);
        return 0;
    }

    void Pause(std::uint32_t ms) override { Sleep(ms); }

    bool WaitForFreeInstance(std::uint32_t timeoutMs) override
    {
        // 0 would mean the server's default time-out, not "no wait".
        return WaitNamedPipeW(kIconPipeName, timeoutMs > 0 ? timeoutMs : 1) != FALSE;
    }

    std::uint64_t NowMs() override { return GetTickCount64(); }

    bool AcquireStartTurn(std::uint32_t timeoutMs) override
    {
        startTurn_.reset(CreateMutexW(nullptr, FALSE, kStartTurnName));
        if (!startTurn_) {
            return false;
        }
        // An abandoned turn (its host was killed) passes to us.
        const DWORD result = WaitForSingleObject(startTurn_.get(), timeoutMs);
        return result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
    }

    void ReleaseStartTurn() override { ReleaseMutex(startTurn_.get()); }

    std::optional<std::uint32_t> PipeServerSessionId() override
    {
        // Asked of the pipe, not of the server's process: a helper started
        // elevated denies us its process, and a process id can be reused.
        ULONG session = 0;
        if (!GetNamedPipeServerSessionId(pipe.get(), &session)) {
            return std::nullopt;
        }
        return session;
    }

    std::uint32_t OwnSessionId() override
    {
        DWORD session = 0;
        ProcessIdToSessionId(GetCurrentProcessId(), &session);
        return session;
    }

    bool ForegroundMoved() override
    {
        if (foregroundNote_.joinable()) {
            foregroundNote_.join();
        }
        // Without user32 nothing can be told; the browser's own check stands.
        // The window in front must be the browser's own: a program built on
        // the same window code names its windows alike.
        const bool others = browser_ && notedOwner_ != *browser_;
        return getForeground_ != nullptr && (getForeground_() != noted_ || others);
    }

    std::optional<std::uint64_t> NotedWindow() override
    {
        if (foregroundNote_.joinable()) {
            foregroundNote_.join();
        }
        // No window in front (Wine says the desktop window while a program
        // of its own host system has the focus): no window was meant.
        if (noted_ == nullptr || noted_ == desktop_) {
            return std::nullopt;
        }
        return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(noted_));
    }

    // One pipe message, given up on when the server does not take it in time
    // (a frozen helper, or a stranger serving the name).
    WriteResult WritePayload(std::string_view payload, std::uint32_t timeoutMs) override
    {
        UniqueHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!done) {
            return WriteResult::TimedOut;
        }
        OVERLAPPED overlapped{};
        overlapped.hEvent = done.get();
        DWORD written = 0;
        // One call, so that the payload travels as one pipe message.
        const BOOL started =
            WriteFile(pipe.get(), payload.data(), static_cast<DWORD>(payload.size()), &written, &overlapped);
        const OverlappedResult write =
            FinishOverlapped(pipe.get(), overlapped, started, written, WaitAtMost(done.get(), timeoutMs));
        const bool whole = write.ok && write.bytes == payload.size();
        payloadWritten.store(whole);
        if (whole) {
            return WriteResult::Taken;
        }
        const bool closed = write.error == ERROR_NO_DATA || write.error == ERROR_PIPE_NOT_CONNECTED ||
                            write.error == ERROR_BROKEN_PIPE;
        return closed ? WriteResult::Closed : WriteResult::TimedOut;
    }

    // The helper's lines come as separate pipe messages; read in byte mode
    // they may also come several at once, so they are split here.
    HelperLine ReadLine(std::uint32_t timeoutMs) override
    {
        const ULONGLONG until = GetTickCount64() + timeoutMs;
        for (;;) {
            const std::size_t end = received_.find('\n');
            if (end != std::string::npos || received_.size() > kMaxAnswerBytes) {
                const std::size_t take = end != std::string::npos ? end : received_.size();
                HelperLine line{ReadResult::Line, received_.substr(0, take)};
                received_.erase(0, take + (end != std::string::npos ? 1 : 0));
                return line;
            }
            const ULONGLONG now = GetTickCount64();
            if (now >= until) {
                return {ReadResult::TimedOut, {}};
            }
            char buffer[kMaxAnswerBytes + 1];
            DWORD got = 0;
            DWORD error = 0;
            if (!ReadWithin(buffer, sizeof(buffer), static_cast<DWORD>(until - now), got, error)) {
                if (error == ERROR_MORE_DATA) {
                    received_.append(buffer, got);
                    continue;
                }
                const bool closed = error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED ||
                                    error == ERROR_NO_DATA;
                return {closed ? ReadResult::Closed : ReadResult::TimedOut, {}};
            }
            received_.append(buffer, got);
        }
    }

    UniqueFile pipe;

private:
    // One overlapped read, cancelled when nothing comes within `timeoutMs`.
    bool ReadWithin(char* buffer, DWORD size, DWORD timeoutMs, DWORD& got, DWORD& error)
    {
        UniqueHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!done) {
            error = GetLastError();
            return false;
        }
        OVERLAPPED overlapped{};
        overlapped.hEvent = done.get();
        const BOOL started = ReadFile(pipe.get(), buffer, size, &got, &overlapped);
        const OverlappedResult read =
            FinishOverlapped(pipe.get(), overlapped, started, got, WaitAtMost(done.get(), timeoutMs));
        got = read.bytes;
        error = read.error;
        return read.ok;
    }

    std::string received_;
    using GetForegroundWindowFn = HWND(WINAPI*)();
    using WindowProcessFn = DWORD(WINAPI*)(HWND, LPDWORD);

    UniqueHandle startTurn_;
    std::thread foregroundNote_;
    GetForegroundWindowFn getForeground_ = nullptr;
    WindowProcessFn windowProcess_ = nullptr;
    HWND noted_ = nullptr;
    HWND desktop_ = nullptr;
    DWORD notedOwner_ = 0;
    std::optional<std::uint32_t> browser_;  // the program that started the host, through one cmd.exe
};

void WriteReply(const RelayResult& result)
{
    const std::string reply = EncodeReply(result);
    DWORD written = 0;
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (output != nullptr && output != INVALID_HANDLE_VALUE) {
        WriteFile(output, reply.data(), static_cast<DWORD>(reply.size()), &written, nullptr);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const bool fromBrowser = argc > 1 && StartedByBrowser(argv[1]);
    Win32HelperPlatform platform(fromBrowser);
    StdInput input;
    const NativeMessage message = ReadNativeMessage(input);
    if (message.tooLarge) {
        std::fprintf(stderr, "glyphwickhost: message length %u exceeds the limit of %u bytes\n",
                     static_cast<unsigned>(message.declaredLength),
                     static_cast<unsigned>(kMaxMessageBytes));
    }
    if (fromBrowser) {
        WatchInputEnd();
    }
    WriteReply(RelayMessage(platform, message, fromBrowser));
    return message.tooLarge ? 1 : 0;
}
