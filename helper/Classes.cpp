#include "Classes.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace glyphwick {

void TMemoryStream::Write(const void* data, std::size_t size)
{
    if (position_ + size > bytes_.size()) {
        bytes_.resize(position_ + size);
    }
    if (size > 0) {
        std::memcpy(bytes_.data() + position_, data, size);
    }
    position_ += size;
}

void TMemoryStream::Seek(std::size_t position)
{
    position_ = std::min(position, bytes_.size());
}

std::vector<std::uint8_t> TMemoryStream::ReadRest()
{
    std::vector<std::uint8_t> rest(bytes_.begin() + static_cast<std::ptrdiff_t>(position_), bytes_.end());
    position_ = bytes_.size();
    return rest;
}

namespace {

constexpr UINT kQueueMessage = WM_APP + 2;
// The GUI thread's message-only window: made by InitQueue on the GUI thread
// before the first listener starts, then only read (by every thread).
std::atomic<HWND> g_queueWindow{nullptr};

LRESULT CALLBACK QueueWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == kQueueMessage) {
        const std::unique_ptr<std::function<void()>> method(reinterpret_cast<std::function<void()>*>(lParam));
        try {
            (*method)();
        } catch (...) {
            // A failing hand-off must not unwind through the message loop.
        }
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

void TThread::InitQueue()
{
    if (g_queueWindow.load() != nullptr) {
        return;
    }
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = QueueWindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"GlyphwickSynchronize";
    RegisterClassW(&windowClass);
    g_queueWindow = CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    windowClass.hInstance, nullptr);
}

bool TThread::Queue(std::function<void()> method)
{
    const HWND window = g_queueWindow.load();
    if (window == nullptr) {
        method();
        return true;
    }
    auto heap = std::make_unique<std::function<void()>>(std::move(method));
    if (!PostMessageW(window, kQueueMessage, 0, reinterpret_cast<LPARAM>(heap.get()))) {
        return false;
    }
    heap.release();  // the GUI thread deletes it once it has run
    return true;
}

namespace {

std::atomic<TThread::ThreadStarter> g_threadStarter{&TThread::SystemThreadStarter};

}  // namespace

HANDLE TThread::SystemThreadStarter(LPTHREAD_START_ROUTINE routine, void* parameter, SIZE_T stackReserve)
{
    return CreateThread(nullptr, stackReserve, routine, parameter,
                        CREATE_SUSPENDED | (stackReserve != 0 ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0), nullptr);
}

TThread::ThreadStarter TThread::SetThreadStarter(ThreadStarter starter)
{
    return g_threadStarter.exchange(starter != nullptr ? starter : &SystemThreadStarter);
}

TThread::TThread(bool createSuspended, SIZE_T stackReserve) : stackReserve_(stackReserve)
{
    if (!createSuspended) {
        throw EGlyphwickError("threads are created suspended and started with Start()");
    }
}

TThread::~TThread() = default;

void TThread::Start()
{
    if (started_) {
        return;
    }
    // Made suspended, so the handle is stored before the body can run (and,
    // with FreeOnTerminate, delete this object).
    handle_.reset(g_threadStarter.load()(ThreadProc, this, stackReserve_));
    if (!handle_) {
        throw EOSError("cannot create a thread", GetLastError());
    }
    started_ = true;
    ResumeThread(handle_.get());
}

DWORD WINAPI TThread::ThreadProc(void* self)
{
    auto* thread = static_cast<TThread*>(self);
    try {
        thread->Execute();
    } catch (...) {
        // The error ends this thread only.
    }
    if (thread->FreeOnTerminate) {
        delete thread;
    }
    return 0;
}

}  // namespace glyphwick
