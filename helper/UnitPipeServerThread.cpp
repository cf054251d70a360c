#include "UnitPipeServerThread.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "Base64.h"
#include "BrowserWindowClass.h"
#include "ConnectionBound.h"
#include "Forms.h"
#include "Graphics.h"
#include "IconDelivery.h"
#include "IconPipeWin.h"
#include "Overlapped.h"
#include "ProcessAncestryWin.h"
#include "Security.h"
#include "Unit1.h"
#include "WindowRights.h"
#include "Win32Support.h"

namespace glyphwick {

namespace {

// A failed creation is tried again after a pause: a long one for a real
// failure, a short one while every instance the pipe allows is in use.
constexpr DWORD kCreateRetryPauseMs = 1000;
constexpr DWORD kAllInstancesBusyPauseMs = 20;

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

}  // namespace

void TPipeServerThread::UpdateMemo()
{
    const PendingLogLines pending = TakePendingLogLines();
    if (FormGlyphwick == nullptr) {
        return;
    }
    if (pending.dropped > 0) {
        FormGlyphwick->MemoLog.AddLine(L"(" + std::to_wstring(pending.dropped) +
                                       L" earlier lines were dropped: the log window did not keep up)");
    }
    for (const std::string& line : pending.lines) {
        FormGlyphwick->MemoLog.AddLine(WideFromAnsi(line));
    }
}

void TPipeServerThread::PostLog(std::string line)
{
    if (AddPendingLogLine(std::move(line)) && !Queue([] { UpdateMemo(); })) {
        PendingLogDrainFailed();
    }
}

// A helper that cannot make its pipe must not stop serving for good: it
// says so once per failure streak and tries again after a pause. The
// events are made here too, so a listener that holds an instance can serve it.
bool TPipeServerThread::CreateInstance()
{
    bool reported = false;
    while (!Terminated() && !ListenersClosing()) {
        SecurityAttributesPtr security(BuildSecurityAttributes(kPipeAccessMask));
        UniqueFile instance(CreateListenerInstance(kIconPipeName, security.get(), first_));
        DWORD error = instance ? 0 : GetLastError();
        if (instance) {
            hPipe = std::move(instance);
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
            PostLog(AnotherErrorLine(error));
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
    while (!Terminated() && !ListenersClosing()) {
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
            PostLog(AnotherErrorLine(error));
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
        if (handoff->created.load() || Terminated() || ListenersClosing()) {
            return;
        }
        PauseUnlessClosing(kCreateRetryPauseMs);
        handoff = StartSuccessor();
    }
}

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
    if (!AwaitClient()) {
        return;
    }
    // Before anything else: a client that hears nothing at all before the
    // connection closes was served by a helper of an earlier version.
    Answer(HelperAnswer::Hello);

    std::shared_ptr<Handoff> successor = StartSuccessor();
    ClientSlot slot(hPipe.get());
    const DWORD boundMs = slot.admitted() ? kConnectionBoundMs : kBeyondLimitBoundMs;
    bool clientGone = false;
    try {
        clientGone = Serve(boundMs);
    } catch (...) {
        // Out of memory halfway: the connection still ends as every other does.
    }
    EndConnection(slot, std::move(successor), clientGone, std::min(kAnswerLingerMs, boundMs));
}

// A connection ends in this order: a client still there gets a moment to
// read its answers and close; its place is given back; the instance is
// disconnected (Windows counts an instance until then, and whatever is
// written after it can no longer look taken); and only then does the
// listener wait for its successor's instance, so the pipe's name never
// vanishes.
void TPipeServerThread::EndConnection(ClientSlot& slot, std::shared_ptr<Handoff> successor, bool clientGone,
                                      DWORD lingerMs)
{
    if (!clientGone && answering_) {
        try {
            AwaitClientClose(lingerMs);
        } catch (...) {
        }
    }
    slot.Release();
    DisconnectNamedPipe(hPipe.get());
    AwaitSuccessor(std::move(successor));
}

// Whatever the client writes meanwhile is neither taken nor answered.
void TPipeServerThread::AwaitClientClose(DWORD boundMs)
{
    ULONGLONG deadline = GetTickCount64() + boundMs;
    bool closingSeen = false;
    std::vector<char> discard(kPipeInBufferBytes);
    for (;;) {
        OVERLAPPED overlapped{};
        overlapped.hEvent = hEventRd.get();
        DWORD bytesRead = 0;
        const BOOL started =
            ReadFile(hPipe.get(), discard.data(), static_cast<DWORD>(discard.size()), &bytesRead, &overlapped);
        const OverlappedResult read = FinishOverlapped(hPipe.get(), overlapped, started, bytesRead, [&] {
            return AwaitCompletion(hEventRd.get(), deadline, closingSeen);
        });
        ResetEvent(hEventRd.get());
        if (read.timedOut || (!read.ok && read.error != ERROR_MORE_DATA)) {
            return;  // out of time, or the client has closed
        }
    }
}

// The instance is overlapped, so the wait for a client is too; the helper's
// end closes an instance that no client has taken.
bool TPipeServerThread::AwaitClient()
{
    OVERLAPPED overlapped{};
    overlapped.hEvent = hEventRd.get();
    const BOOL started = ConnectNamedPipe(hPipe.get(), &overlapped);
    const OverlappedResult connect = FinishOverlapped(hPipe.get(), overlapped, started, 0, [this] {
        const HANDLE handles[] = {hEventRd.get(), ListenersClosedEvent()};
        return WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0;
    });
    ResetEvent(hEventRd.get());
    // A client that connected before the call (ERROR_PIPE_CONNECTED) is served too.
    return !(connect.pending && !connect.ok && ListenersClosing());
}

// Reads the client's messages until it leaves, for at most `boundMs` from
// its connection; each message is a payload.
bool TPipeServerThread::Serve(DWORD boundMs)
{
    ULONGLONG deadline = GetTickCount64() + boundMs;
    bool closingSeen = false;
    std::vector<char> area(kReadAreaBytes);
    while (!Terminated()) {
        if (!TakesAnotherMessage(GetTickCount64(), deadline)) {
            return false;  // at its bound, whatever else it has written
        }
        std::fill(area.begin(), area.end(), '\0');
        OVERLAPPED overlapped{};
        overlapped.hEvent = hEventRd.get();
        DWORD bytesRead = 0;
        const BOOL started = ReadFile(hPipe.get(), area.data(), kMaxPayloadBytes, &bytesRead, &overlapped);
        const OverlappedResult read = FinishOverlapped(hPipe.get(), overlapped, started, bytesRead, [&] {
            return AwaitCompletion(hEventRd.get(), deadline, closingSeen);
        });
        if (read.timedOut) {
            // Out of time: the client is let go, silently, like one that
            // left; what it wrote in time is still a payload.
            if (read.ok) {
                S3.assign(area.data());
                if (!Take()) {
                    return false;
                }
            }
            TakeWhatWasWritten(area);
            return false;
        }
        ResetEvent(hEventRd.get());
        if (read.ok) {
            S3.assign(area.data());  // up to the first zero byte
            if (!Take()) {
                return false;
            }
            continue;
        }
        if (read.pending && read.error == ERROR_BROKEN_PIPE) {
            return true;  // the client's exit ended the waiting read
        }
        if (read.error == ERROR_BROKEN_PIPE) {
            PostLog("ERROR_BROKEN_PIPE");
            return true;
        }
        PostLog(AnotherErrorLine(read.error));
        return false;
    }
    return false;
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
    const BOOL started = ReadFile(hPipe.get(), area.data(), kMaxPayloadBytes, &bytesRead, &overlapped);
    if (FinishOverlapped(hPipe.get(), overlapped, started, bytesRead, [] { return true; }).ok) {
        S3.assign(area.data());
        Take();
    }
}

bool TPipeServerThread::Take()
{
    HelperAnswer answer = HelperAnswer::Failed;
    try {
        answer = ProcessStream(S3);
    } catch (const EGlyphwickError&) {
        Answer(HelperAnswer::NoIcon);
        return false;
    }
    Answer(answer);
    return true;
}

// The answer fits the pipe's buffer unless the client has left earlier
// answers unread; then it is withdrawn at once, and the client gets no more.
void TPipeServerThread::Answer(HelperAnswer answer)
{
    if (!answering_) {
        return;
    }
    // One message, so that the window note and its answer arrive together.
    const std::string line = (answer == HelperAnswer::Taken
                                  ? FormatWindowNote(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(takenBy_)))
                                  : std::string()) +
                             FormatAnswer(answer, HelperRunId());
    OVERLAPPED overlapped{};
    overlapped.hEvent = hEventWr.get();
    DWORD written = 0;
    const BOOL started = WriteFile(hPipe.get(), line.data(), static_cast<DWORD>(line.size()), &written, &overlapped);
    const OverlappedResult write = FinishOverlapped(hPipe.get(), overlapped, started, written, [] { return false; });
    answering_ = write.ok && write.bytes == line.size();
}

namespace {

// Whether `processId` owns a top-level window of a browser's class.
bool OwnsBrowserWindows(DWORD processId)
{
    struct Search {
        DWORD processId;
        bool found;
    } search{processId, false};
    EnumWindows(
        [](HWND window, LPARAM context) -> BOOL {
            auto* search = reinterpret_cast<Search*>(context);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            wchar_t className[64] = {};
            if (owner == search->processId && GetClassNameW(window, className, static_cast<int>(std::size(className))) &&
                IsBrowserWindowClass(className)) {
                search->found = true;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

}  // namespace

// Icons go only to a window of the browser that asked: the program that
// started the client (the host), or the cmd.exe that did. A listener serves
// one client: its browser is looked up once, at its first icon.
bool TPipeServerThread::WindowOfClientsBrowser(DWORD owner)
{
    if (!clientKnown_) {
        clientKnown_ = true;
        ULONG client = 0;
        if (hPipe && GetNamedPipeClientProcessId(hPipe.get(), &client)) {
            client_ = client;
            Win32ProcessLookup lookup;
            starter_ = StarterOf(lookup, client);
        }
    }
    if (!client_) {
        return true;  // no client to ask of (ProcessStream called directly)
    }
    return MayGiveIconTo(starter_, *client_, owner, [&] { return OwnsBrowserWindows(*starter_); });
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
    if (ListenersClosing()) {
        return HelperAnswer::Ending;  // the next helper takes it
    }

    HWND window = PickFrontWindow();
    if (window == nullptr) {
        return HelperAnswer::NoBrowserWindow;
    }
    wchar_t className[256] = {};
    GetClassNameW(window, className, static_cast<int>(std::size(className)));
    if (!IsBrowserWindowClass(className)) {
        return HelperAnswer::NoBrowserWindow;
    }
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (!WindowOfClientsBrowser(owner)) {
        return HelperAnswer::NoBrowserWindow;  // another program's, named alike
    }
    if (RunsAboveHelper(ProcessIntegrityLevel(owner), OwnIntegrityLevel())) {
        return HelperAnswer::Elevated;  // Windows would drop the icon on its way
    }

    HICON handle = icon.Handle();
    const bool ours = icon.OwnsHandle();
    // Sent in order by the helper's sending thread: this listener waits for
    // no window, and no icon waits for another window's answer.
    const HelperAnswer answer = OwnedIcons::Give(window, handle, ours);
    if (answer == HelperAnswer::Taken && ours) {
        icon.ReleaseHandle();
    }
    takenBy_ = answer == HelperAnswer::Taken ? window : nullptr;
    return answer;
}

}  // namespace glyphwick
