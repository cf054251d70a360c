#include "UnitPipeServerThread.h"

#include <deque>
#include <iterator>
#include <mutex>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "Base64.h"
#include "Forms.h"
#include "BrowserWindow.h"
#include "Graphics.h"
#include "IconPipeWin.h"
#include "LogText.h"
#include "Security.h"
#include "Unit1.h"

namespace glyphwick {

namespace {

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

namespace {

// Lines on their way to the log; the GUI thread takes them all at once.
struct LogQueue {
    std::mutex lock;
    std::deque<std::string> lines;
    std::size_t dropped = 0;
    bool drainQueued = false;
};

LogQueue& PendingLog()
{
    static LogQueue* queue = new LogQueue;  // listeners may log while the process ends
    return *queue;
}

HANDLE SystemInstanceCreator(const wchar_t* name, SECURITY_ATTRIBUTES* security, bool firstInstance)
{
    return CreateIconPipeInstance(name, security, firstInstance);
}

std::atomic<TPipeServerThread::InstanceCreator> g_instanceCreator{&SystemInstanceCreator};

// Calls GetForegroundWindow each time through the program's import table.
HWND WINAPI SystemForegroundWindow()
{
    return GetForegroundWindow();
}

std::atomic<TPipeServerThread::WindowPicker> g_windowPicker{&SystemForegroundWindow};

// A failed creation is tried again after a pause: a long one for a real
// failure, a short one while every instance the pipe allows is in use.
constexpr DWORD kCreateRetryPauseMs = 1000;
constexpr DWORD kAllInstancesBusyPauseMs = 20;

}  // namespace

void TPipeServerThread::UpdateMemo()
{
    std::deque<std::string> lines;
    std::size_t dropped = 0;
    {
        LogQueue& queue = PendingLog();
        std::lock_guard<std::mutex> guard(queue.lock);
        lines.swap(queue.lines);
        dropped = std::exchange(queue.dropped, 0);
        queue.drainQueued = false;
    }
    if (FormGlyphwick == nullptr) {
        return;
    }
    if (dropped > 0) {
        FormGlyphwick->MemoLog.AddLine(L"(" + std::to_wstring(dropped) +
                                       L" earlier lines were dropped: the log window did not keep up)");
    }
    for (const std::string& line : lines) {
        FormGlyphwick->MemoLog.AddLine(FromAnsi(line));
    }
}

void TPipeServerThread::PostLog(std::string line)
{
    LogQueue& queue = PendingLog();
    bool queueDrain = false;
    {
        std::lock_guard<std::mutex> guard(queue.lock);
        if (queue.lines.size() >= kLogLineLimit) {
            queue.lines.pop_front();
            ++queue.dropped;
        }
        queue.lines.push_back(std::move(line));
        queueDrain = !std::exchange(queue.drainQueued, true);
    }
    if (queueDrain && !Queue([] { UpdateMemo(); })) {
        std::lock_guard<std::mutex> guard(queue.lock);
        queue.drainQueued = false;  // the next line tries again
    }
}

void TPipeServerThread::Log(std::string line)
{
    S3 = std::move(line);
    PostLog(S3);
}

TPipeServerThread::WindowPicker TPipeServerThread::SetWindowPicker(WindowPicker picker)
{
    return g_windowPicker.exchange(picker != nullptr ? picker : &SystemForegroundWindow);
}

TPipeServerThread::InstanceCreator TPipeServerThread::SetInstanceCreator(InstanceCreator creator)
{
    return g_instanceCreator.exchange(creator != nullptr ? creator : &SystemInstanceCreator);
}

// A helper that cannot make its pipe must not stop serving for good: it
// says so once per failure streak and tries again after a pause. The read
// event is made here too, so a listener that holds an instance can serve it.
bool TPipeServerThread::CreateInstance()
{
    bool reported = false;
    while (!Terminated()) {
        SecurityAttributesPtr security(BuildSecurityAttributes(kPipeAccessMask));
        hPipe.reset(g_instanceCreator.load()(kIconPipeName, security.get(), first_));
        DWORD error = hPipe ? 0 : GetLastError();
        if (hPipe) {
            hEventRd.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
            if (hEventRd) {
                return true;
            }
            error = GetLastError();
            hPipe.reset();
        }
        if (error == ERROR_PIPE_BUSY && !first_) {
            // Every instance the pipe allows serves a client: one comes free soon.
            Sleep(kAllInstancesBusyPauseMs);
            continue;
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
// instance keeps the pipe's name alive. None when asked to stop.
std::shared_ptr<TPipeServerThread::Handoff> TPipeServerThread::StartSuccessor()
{
    bool reported = false;
    while (!Terminated()) {
        DWORD error = 0;
        try {
            auto handoff = std::make_shared<Handoff>();
            if (!handoff->settled) {
                error = GetLastError();
            } else {
                auto next = std::make_unique<TPipeServerThread>(true);
                next->FreeOnTerminate = true;
                next->first_ = false;
                next->handoff_ = handoff;
                next->Start();
                next.release();  // it deletes itself when done
                return handoff;
            }
        } catch (const EOSError& e) {
            error = e.ErrorCode;
        } catch (const std::bad_alloc&) {
            error = ERROR_NOT_ENOUGH_MEMORY;
        }
        if (!reported) {
            Log(AnotherErrorLine(error));
            reported = true;
        }
        Sleep(kCreateRetryPauseMs);
    }
    return nullptr;
}

// Waits until the successor's instance exists: a host that found no
// instance at all would start a second helper. A successor that ended
// without one (it could not make it, or failed on the way) is replaced, so
// while the process lives a listener or one on its way is always there.
void TPipeServerThread::AwaitSuccessor(std::shared_ptr<Handoff> handoff)
{
    while (handoff != nullptr) {
        WaitForSingleObject(handoff->settled.get(), INFINITE);
        if (handoff->created.load() || Terminated()) {
            return;
        }
        Sleep(kCreateRetryPauseMs);
        handoff = StartSuccessor();
    }
}

namespace {

// Tells the listener that started this one, on every way this one ends,
// whether its instance was made.
class HandoffReport {
public:
    template <typename Handoff>
    explicit HandoffReport(Handoff* handoff) : settle_(handoff != nullptr ? handoff->settled.get() : nullptr)
    {
    }
    ~HandoffReport()
    {
        if (settle_ != nullptr) {
            SetEvent(settle_);
        }
    }
    void Created(std::atomic<bool>& created)
    {
        created = true;
        SetEvent(std::exchange(settle_, nullptr));
    }
    HandoffReport(const HandoffReport&) = delete;
    HandoffReport& operator=(const HandoffReport&) = delete;

private:
    HANDLE settle_;
};

// Waits for the successor at the end of a listener, also when ProcessStream
// raises.
template <typename Wait>
class AtExit {
public:
    explicit AtExit(Wait wait) : wait_(std::move(wait)) {}
    ~AtExit()
    {
        try {
            wait_();
        } catch (...) {
        }
    }
    AtExit(const AtExit&) = delete;
    AtExit& operator=(const AtExit&) = delete;

private:
    Wait wait_;
};

}  // namespace

void TPipeServerThread::Execute()
{
    // The handoff lives as long as this listener, whoever else lets go of it.
    const std::shared_ptr<Handoff> handoff = std::move(handoff_);
    HandoffReport report(handoff.get());
    if (!CreateInstance()) {
        return;
    }
    if (handoff != nullptr) {
        report.Created(handoff->created);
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

    AtExit successor([this, next = StartSuccessor()] { AwaitSuccessor(next); });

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

    HWND window = g_windowPicker.load()();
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
    // Sent in order by the helper's sending thread: this listener waits for
    // no window, and no icon waits for another window's answer.
    if (OwnedIcons::Give(window, handle, ours) && ours) {
        icon.ReleaseHandle();
    }
}

}  // namespace glyphwick
