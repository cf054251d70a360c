// glyphwickhost: the native messaging host. Reads one message from standard
// input, cuts out the base64 icon and writes it to the helper's pipe as one
// message, starting the helper first when no pipe exists.
#include <windows.h>

#include <cstdio>
#include <string>

#include "HelperConnection.h"
#include "IconPipeWin.h"
#include "NativeMessage.h"
#include "UniqueHandle.h"

namespace {

using namespace glyphwick;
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
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return {};
        }
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    const std::size_t slash = path.find_last_of(L"\\/");
    path.resize(slash == std::wstring::npos ? 0 : slash + 1);
    return path + L"GlyphwickHelper.exe";
}

class Win32HelperPlatform final : public HelperPlatform {
public:
    std::uint32_t OpenHelperPipe() override
    {
        pipe.reset(OpenIconPipe(kIconPipeName, true));
        return pipe ? 0 : GetLastError();
    }

    void StartHelper() override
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
        if (!application.empty() &&
            CreateProcessW(application.c_str(), commandLine, nullptr, nullptr, FALSE,
                           CREATE_NEW_PROCESS_GROUP | NORMAL_PRIORITY_CLASS, nullptr, currentFolder,
                           &startup, &info)) {
            helperProcess.reset(info.hProcess);
            CloseHandle(info.hThread);
        }
    }

    void WaitForHelperIdle(std::uint32_t timeoutMs) override
    {
        // user32 is loaded only here: the common path, a helper already
        // running, must not pay for it on every icon.
        if (!helperProcess) {
            return;
        }
        HMODULE user32 = LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (user32 == nullptr) {
            return;
        }
        using WaitForInputIdleFn = DWORD(WINAPI*)(HANDLE, DWORD);
        if (auto wait = reinterpret_cast<WaitForInputIdleFn>(
                reinterpret_cast<void*>(GetProcAddress(user32, "WaitForInputIdle")))) {
            wait(helperProcess.get(), timeoutMs);
        }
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

    UniqueFile pipe;
    UniqueHandle helperProcess;

private:
    UniqueHandle startTurn_;
};

// One pipe message, given up on when the server does not take it in time (a
// frozen helper, or a stranger serving the name): the browser keeps a host
// and waits for it for as long as it runs.
void WritePayload(HANDLE pipe, std::string_view payload)
{
    UniqueHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!done) {
        return;
    }
    OVERLAPPED overlapped{};
    overlapped.hEvent = done.get();
    DWORD written = 0;
    if (WriteFile(pipe, payload.data(), static_cast<DWORD>(payload.size()), &written, &overlapped) ||
        GetLastError() != ERROR_IO_PENDING) {
        return;
    }
    if (WaitForSingleObject(done.get(), kPipeWriteTimeoutMs) != WAIT_OBJECT_0) {
        CancelIoEx(pipe, &overlapped);
    }
    // The write must be over before its buffer and record go away.
    GetOverlappedResult(pipe, &overlapped, &written, TRUE);
}

}  // namespace

int main()
{
    StdInput input;
    const NativeMessage message = ReadNativeMessage(input);
    if (message.tooLarge) {
        std::fprintf(stderr, "glyphwickhost: message length %u exceeds the limit of %u bytes\n",
                     static_cast<unsigned>(message.declaredLength),
                     static_cast<unsigned>(kMaxMessageBytes));
        return 1;
    }

    Win32HelperPlatform platform;
    if (!ConnectToHelper(platform)) {
        return 0;
    }

    const auto payload = ExtractPayload(message.body);
    if (!payload) {
        return 0;
    }
    // One call, so that the payload travels as one pipe message.
    WritePayload(platform.pipe.get(), *payload);
    return 0;
}
