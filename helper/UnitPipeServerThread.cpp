#include "UnitPipeServerThread.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <deque>
#include <map>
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
#include "IconDelivery.h"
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

const std::string& HelperRunId()
{
    static const std::string id = [] {
        FILETIME created{};
        FILETIME unused{};
        GetProcessTimes(GetCurrentProcess(), &created, &unused, &unused, &unused);
        char text[40];
        std::snprintf(text, sizeof(text), "%lu-%08lx%08lx", static_cast<unsigned long>(GetCurrentProcessId()),
                      static_cast<unsigned long>(created.dwHighDateTime),
                      static_cast<unsigned long>(created.dwLowDateTime));
        return std::string(text);
    }();
    return id;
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

// What listeners share: how many run, whether the helper is ending, and how
// many connections each client process holds.
struct ListenerRegistry {
    std::mutex lock;
    std::condition_variable ended;
    int live = 0;
    std::atomic<bool> closing{false};
    UniqueHandle closed{CreateEventW(nullptr, TRUE, FALSE, nullptr)};  // set with `closing`
    std::map<ULONG, std::uint32_t> connections;
};

ListenerRegistry& Listeners()
{
    static ListenerRegistry* registry = new ListenerRegistry;  // listeners may outlive main
    return *registry;
}

bool Closing()
{
    return Listeners().closing.load();
}

// A pause that the helper's end cuts short.
void PauseUnlessClosing(DWORD ms)
{
    WaitForSingleObject(Listeners().closed.get(), ms);
}

// Counts a listener for CloseAll; none is counted once the helper ends.
class ListenerLife {
public:
    ListenerLife()
    {
        ListenerRegistry& registry = Listeners();
        std::lock_guard<std::mutex> guard(registry.lock);
        counted_ = !registry.closing.load();
        registry.live += counted_ ? 1 : 0;
    }
    ~ListenerLife()
    {
        if (!counted_) {
            return;
        }
        ListenerRegistry& registry = Listeners();
        {
            std::lock_guard<std::mutex> guard(registry.lock);
            --registry.live;
        }
        registry.ended.notify_all();
    }
    ListenerLife(const ListenerLife&) = delete;
    ListenerLife& operator=(const ListenerLife&) = delete;
    bool counted() const { return counted_; }

private:
    bool counted_ = false;
};

// A connection's place in its client process's count; beyond the limit
// when that process already holds kClientConnectionLimit. A client whose
// process cannot be told is within it.
class ClientSlot {
public:
    explicit ClientSlot(HANDLE pipe)
    {
        if (!GetNamedPipeClientProcessId(pipe, &client_)) {
            return;
        }
        ListenerRegistry& registry = Listeners();
        std::lock_guard<std::mutex> guard(registry.lock);
        std::uint32_t& held = registry.connections[client_];
        admitted_ = held < kClientConnectionLimit;
        counted_ = admitted_;
        held += counted_ ? 1 : 0;
    }
    ~ClientSlot()
    {
        if (!counted_) {
            return;
        }
        ListenerRegistry& registry = Listeners();
        std::lock_guard<std::mutex> guard(registry.lock);
        if (--registry.connections[client_] == 0) {
            registry.connections.erase(client_);
        }
    }
    ClientSlot(const ClientSlot&) = delete;
    ClientSlot& operator=(const ClientSlot&) = delete;
    bool admitted() const { return admitted_; }

private:
    ULONG client_ = 0;
    bool admitted_ = true;
    bool counted_ = false;
};

// Waits for the overlapped operation behind `done` until `deadline`; once
// the helper is ending, at most kClosingGraceMs from when that is seen.
// False when the time is up first.
bool AwaitCompletion(HANDLE done, ULONGLONG& deadline, bool& closingSeen)
{
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) {
            return false;
        }
        const HANDLE handles[] = {done, Listeners().closed.get()};
        const DWORD result = WaitForMultipleObjects(closingSeen ? 1 : 2, handles, FALSE,
                                                    static_cast<DWORD>(deadline - now));
        if (result == WAIT_OBJECT_0) {
            return true;
        }
        if (result != WAIT_OBJECT_0 + 1) {
            return false;
        }
        closingSeen = true;
        deadline = std::min(deadline, GetTickCount64() + kClosingGraceMs);
    }
}

}  // namespace

bool TPipeServerThread::CloseAll(DWORD timeoutMs)
{
    ListenerRegistry& registry = Listeners();
    std::unique_lock<std::mutex> guard(registry.lock);
    registry.closing = true;
    SetEvent(registry.closed.get());
    return registry.ended.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return registry.live == 0; });
}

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
    while (!Terminated() && !Closing()) {
        SecurityAttributesPtr security(BuildSecurityAttributes(kPipeAccessMask));
        hPipe.reset(g_instanceCreator.load()(kIconPipeName, security.get(), first_));
        DWORD error = hPipe ? 0 : GetLastError();
        if (hPipe) {
            hEventRd.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
            hEventWr.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
            if (hEventRd && hEventWr) {
                return true;
            }
            error = GetLastError();
            hPipe.reset();
        }
        if (error == ERROR_PIPE_BUSY && !first_) {
            // Every instance the pipe allows serves a client: one comes free soon.
            PauseUnlessClosing(kAllInstancesBusyPauseMs);
            continue;
        }
        if (!reported) {
            Log(AnotherErrorLine(error));
            reported = true;
        }
        PauseUnlessClosing(kCreateRetryPauseMs);
    }
    return false;
}

// A listener that cannot hand on would leave the pipe with no free instance
// for good, so it keeps trying, as CreateInstance does, while its own
// instance keeps the pipe's name alive. None when asked to stop.
std::shared_ptr<TPipeServerThread::Handoff> TPipeServerThread::StartSuccessor()
{
    bool reported = false;
    while (!Terminated() && !Closing()) {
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
        PauseUnlessClosing(kCreateRetryPauseMs);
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
        if (handoff->created.load() || Terminated() || Closing()) {
            return;
        }
        PauseUnlessClosing(kCreateRetryPauseMs);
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

// Runs `wait` when a listener ends, also when ProcessStream raises.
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
    const ListenerLife life;
    if (!life.counted() || !CreateInstance()) {
        return;
    }
    if (handoff != nullptr) {
        report.Created(handoff->created);
    }
    OVERLAPPED overlapped{};
    overlapped.hEvent = hEventRd.get();

    // Wait for a client. The instance is overlapped, so the wait is too; the
    // helper's end closes an instance that no client has taken.
    if (!ConnectNamedPipe(hPipe.get(), &overlapped)) {
        const DWORD error = GetLastError();
        if (error == ERROR_IO_PENDING) {
            const HANDLE handles[] = {hEventRd.get(), Listeners().closed.get()};
            if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) != WAIT_OBJECT_0) {
                CancelIo(hPipe.get());
            }
            DWORD ignored = 0;
            if (!GetOverlappedResult(hPipe.get(), &overlapped, &ignored, TRUE) && Closing()) {
                return;  // the helper ends and no client came
            }
        }
    }
    ResetEvent(hEventRd.get());
    // Before anything else: a client that hears nothing at all before the
    // connection closes was served by a helper of an earlier version.
    Answer(HelperAnswer::Hello);

    AtExit successor([this, next = StartSuccessor()] { AwaitSuccessor(next); });
    // Windows counts an instance until it is disconnected, and whatever is
    // written after this can no longer look taken.
    AtExit disconnect([this] { DisconnectNamedPipe(hPipe.get()); });
    const ClientSlot slot(hPipe.get());
    Serve(overlapped, slot.admitted() ? kConnectionBoundMs : kBeyondLimitBoundMs);
}

// Reads the client's messages until it leaves, for at most `boundMs` from
// its connection; each message is a payload.
void TPipeServerThread::Serve(OVERLAPPED& overlapped, DWORD boundMs)
{
    ULONGLONG deadline = GetTickCount64() + boundMs;
    bool closingSeen = false;
    std::vector<char> area(kReadAreaBytes);
    while (!Terminated()) {
        std::fill(area.begin(), area.end(), '\0');
        overlapped = OVERLAPPED{};
        overlapped.hEvent = hEventRd.get();
        DWORD bytesRead = 0;
        BOOL ok = ReadFile(hPipe.get(), area.data(), kMaxPayloadBytes, &bytesRead, &overlapped);
        DWORD error = ok ? 0 : GetLastError();
        if (!ok && error == ERROR_IO_PENDING) {
            if (!AwaitCompletion(hEventRd.get(), deadline, closingSeen)) {
                // Out of time: the client is let go, silently, like one that
                // left; what it wrote in time is still a payload.
                CancelIo(hPipe.get());
                if (GetOverlappedResult(hPipe.get(), &overlapped, &bytesRead, TRUE)) {
                    S3.assign(area.data());
                    Take();
                }
                TakeWhatWasWritten(area);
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
            Take();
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

// A message that arrived while its read was being cancelled would be lost
// by the disconnect that follows: it is read first.
void TPipeServerThread::TakeWhatWasWritten(std::vector<char>& area)
{
    DWORD waiting = 0;
    if (!PeekNamedPipe(hPipe.get(), nullptr, 0, nullptr, &waiting, nullptr) || waiting == 0) {
        return;
    }
    std::fill(area.begin(), area.end(), '\0');
    OVERLAPPED overlapped{};
    overlapped.hEvent = hEventRd.get();
    DWORD bytesRead = 0;
    if (ReadFile(hPipe.get(), area.data(), kMaxPayloadBytes, &bytesRead, &overlapped) ||
        (GetLastError() == ERROR_IO_PENDING && GetOverlappedResult(hPipe.get(), &overlapped, &bytesRead, TRUE))) {
        S3.assign(area.data());
        Take();
    }
}

void TPipeServerThread::Take()
{
    HelperAnswer answer = HelperAnswer::Failed;
    try {
        answer = ProcessStream(S3);
    } catch (const EGlyphwickError&) {
        Answer(HelperAnswer::NoIcon);
        throw;  // a payload that is no icon still ends its listener
    }
    Answer(answer);
}

// The answer fits the pipe's buffer unless the client has left earlier
// answers unread; then it is withdrawn at once, and the client gets no more.
void TPipeServerThread::Answer(HelperAnswer answer)
{
    if (!answering_) {
        return;
    }
    const std::string line = FormatAnswer(answer, HelperRunId());
    OVERLAPPED overlapped{};
    overlapped.hEvent = hEventWr.get();
    DWORD written = 0;
    BOOL ok = WriteFile(hPipe.get(), line.data(), static_cast<DWORD>(line.size()), &written, &overlapped);
    if (!ok && GetLastError() == ERROR_IO_PENDING) {
        CancelIoEx(hPipe.get(), &overlapped);
        ok = GetOverlappedResult(hPipe.get(), &overlapped, &written, TRUE);
    }
    answering_ = ok && written == line.size();
}

HelperAnswer TPipeServerThread::ProcessStream(const std::string& sIcon)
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
    if (Closing()) {
        return HelperAnswer::Ending;  // the next helper takes it
    }

    HWND window = g_windowPicker.load()();
    if (window == nullptr) {
        return HelperAnswer::NoBrowserWindow;
    }
    wchar_t className[256] = {};
    GetClassNameW(window, className, static_cast<int>(std::size(className)));
    if (!IsBrowserWindowClass(className)) {
        return HelperAnswer::NoBrowserWindow;
    }

    HICON handle = icon.Handle();
    const bool ours = icon.OwnsHandle();
    // Sent in order by the helper's sending thread: this listener waits for
    // no window, and no icon waits for another window's answer.
    const HelperAnswer answer = OwnedIcons::Give(window, handle, ours);
    if (answer == HelperAnswer::Taken && ours) {
        icon.ReleaseHandle();
    }
    return answer;
}

}  // namespace glyphwick
