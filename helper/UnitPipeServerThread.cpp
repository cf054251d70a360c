#include "UnitPipeServerThread.h"

#include <iterator>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "Base64.h"
#include "BrowserWindow.h"
#include "Graphics.h"
#include "IconPipeWin.h"
#include "LogText.h"
#include "Security.h"
#include "Unit1.h"

namespace glyphwick {

namespace {

constexpr DWORD kCreateRetryPauseMs = 1000;

std::wstring SystemMessage(DWORD error)
{
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, error,
        MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = length > 0 && buffer != nullptr ? std::wstring(buffer, length) : std::wstring();
    LocalFree(buffer);
    return TrimSystemMessage(std::move(text));
}

std::string ToAnsi(const std::wstring& text)
{
    if (text.empty()) {
        return {};
    }
    const int size = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring FromAnsi(const std::string& text)
{
    if (text.empty()) {
        return {};
    }
    const int size = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

}  // namespace

std::string AnotherErrorLine(DWORD error)
{
    return "ANOTHER ERROR " + ToAnsi(SystemMessage(error));
}

void TPipeServerThread::UpdateMemo()
{
    if (FormGlyphwick != nullptr) {
        FormGlyphwick->MemoLog.AddLine(FromAnsi(S3));
    }
}

void TPipeServerThread::Log(std::string line)
{
    S3 = std::move(line);
    Synchronize([this] { UpdateMemo(); });
}

// A helper that cannot make its pipe must not stop serving for good: it
// says so once per failure streak and tries again after a pause. The read
// event is made here too, so a listener that holds an instance can serve it.
bool TPipeServerThread::CreateInstance()
{
    bool reported = false;
    while (!Terminated()) {
        SecurityAttributesPtr security(BuildSecurityAttributes(kPipeAccessMask));
        hPipe.reset(CreateIconPipeInstance(kIconPipeName, security.get(), first_));
        DWORD error = hPipe ? 0 : GetLastError();
        if (hPipe) {
            hEventRd.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
            if (hEventRd) {
                return true;
            }
            error = GetLastError();
            hPipe.reset();
        }
        if (!reported) {
            Log(AnotherErrorLine(error));
            reported = true;
        }
        Sleep(kCreateRetryPauseMs);
    }
    return false;
}

// A listener that cannot hand on would leave the pipe with no free instance
// for good, so it keeps trying, as CreateInstance does, while its own
// instance keeps the pipe's name alive.
void TPipeServerThread::StartSuccessor(UniqueHandle& successorCreated)
{
    bool reported = false;
    while (!Terminated()) {
        DWORD error = 0;
        successorCreated.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!successorCreated) {
            error = GetLastError();
        } else {
            try {
                auto next = std::make_unique<TPipeServerThread>(true);
                next->FreeOnTerminate = true;
                next->first_ = false;
                next->instanceCreated_ = successorCreated.get();
                next->Start();
                next.release();  // it deletes itself when done
                return;
            } catch (const EOSError& e) {
                error = e.ErrorCode;
            } catch (const std::bad_alloc&) {
                error = ERROR_NOT_ENOUGH_MEMORY;
            }
        }
        if (!reported) {
            Log(AnotherErrorLine(error));
            reported = true;
        }
        Sleep(kCreateRetryPauseMs);
    }
    successorCreated.reset();  // asked to stop: there is no successor to wait for
}

namespace {

// Waits, also when ProcessStream raises, until the next listener's instance
// exists: a host that found no instance at all would start a second helper.
class SuccessorWait {
public:
    explicit SuccessorWait(HANDLE created) : created_(created) {}
    ~SuccessorWait()
    {
        if (created_ != nullptr) {
            WaitForSingleObject(created_, INFINITE);
        }
    }
    SuccessorWait(const SuccessorWait&) = delete;
    SuccessorWait& operator=(const SuccessorWait&) = delete;

private:
    HANDLE created_;
};

}  // namespace

void TPipeServerThread::Execute()
{
    if (!CreateInstance()) {
        return;
    }
    if (instanceCreated_ != nullptr) {
        SetEvent(std::exchange(instanceCreated_, nullptr));
    }
    OVERLAPPED overlapped{};
    overlapped.hEvent = hEventRd.get();

    // Wait for a client. The instance is overlapped, so the wait is too.
    if (!ConnectNamedPipe(hPipe.get(), &overlapped)) {
        const DWORD error = GetLastError();
        if (error == ERROR_IO_PENDING) {
            DWORD ignored = 0;
            GetOverlappedResult(hPipe.get(), &overlapped, &ignored, TRUE);
        }
    }
    ResetEvent(hEventRd.get());

    UniqueHandle successorCreated;
    StartSuccessor(successorCreated);
    SuccessorWait successor(successorCreated.get());

    std::vector<char> area(kReadAreaBytes);
    while (!Terminated()) {
        std::fill(area.begin(), area.end(), '\0');
        overlapped = OVERLAPPED{};
        overlapped.hEvent = hEventRd.get();
        DWORD bytesRead = 0;
        BOOL ok = ReadFile(hPipe.get(), area.data(), kMaxPayloadBytes, &bytesRead, &overlapped);
        DWORD error = ok ? 0 : GetLastError();
        if (!ok && error == ERROR_IO_PENDING) {
            if (WaitForSingleObject(hEventRd.get(), kIdleConnectionMs) == WAIT_TIMEOUT) {
                // A client that says nothing holds a thread and an instance:
                // it is let go, silently, like one that left.
                CancelIo(hPipe.get());
                GetOverlappedResult(hPipe.get(), &overlapped, &bytesRead, TRUE);
                return;
            }
            ok = GetOverlappedResult(hPipe.get(), &overlapped, &bytesRead, FALSE);
            error = ok ? 0 : GetLastError();
            ResetEvent(hEventRd.get());
            if (!ok && error == ERROR_BROKEN_PIPE) {
                return;  // the client's exit ended the waiting read
            }
        }
        if (ok) {
            S3.assign(area.data());  // up to the first zero byte
            ProcessStream(S3);
            continue;
        }
        if (error == ERROR_BROKEN_PIPE) {
            Log("ERROR_BROKEN_PIPE");
        } else {
            Log(AnotherErrorLine(error));
        }
        return;
    }
}

void TPipeServerThread::ProcessStream(const std::string& sIcon)
{
    TMemoryStream encoded;
    encoded.Write(sIcon.data(), sIcon.size());
    encoded.Seek(0);

    TMemoryStream decoded;
    const std::vector<std::uint8_t> bytes =
        DecodeBase64(std::string_view(reinterpret_cast<const char*>(encoded.Memory()), encoded.Size()));
    decoded.Write(bytes.data(), bytes.size());
    decoded.Seek(0);

    TIcon icon;
    icon.LoadFromStream(decoded);

    HWND window = GetForegroundWindow();
    if (window == nullptr) {
        return;
    }
    wchar_t className[256] = {};
    GetClassNameW(window, className, static_cast<int>(std::size(className)));
    if (!IsBrowserWindowClass(className)) {
        return;
    }

    HICON handle = icon.Handle();
    const bool ours = icon.OwnsHandle();
    const OwnedIcons::Result result = OwnedIcons::Apply(window, handle, ours);
    if (result != OwnedIcons::Result::Ending && ours) {
        icon.ReleaseHandle();  // the window draws with it, now or once it answers
    }
    if (result == OwnedIcons::Result::NoAnswer) {
        Log(AnotherErrorLine(ERROR_TIMEOUT));
    }
}

}  // namespace glyphwick
