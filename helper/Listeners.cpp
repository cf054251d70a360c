#include "Listeners.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

#include "IconPipe.h"
#include "IconPipeWin.h"
#include "UniqueHandle.h"

namespace glyphwick {

namespace {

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

HANDLE SystemInstanceCreator(const wchar_t* name, SECURITY_ATTRIBUTES* security, bool firstInstance)
{
    return CreateIconPipeInstance(name, security, firstInstance);
}

// Calls GetForegroundWindow each time through the program's import table.
HWND WINAPI SystemForegroundWindow()
{
    return GetForegroundWindow();
}

std::atomic<InstanceCreator> g_instanceCreator{&SystemInstanceCreator};
std::atomic<WindowPicker> g_windowPicker{&SystemForegroundWindow};

}  // namespace

bool ListenersClosing()
{
    return Listeners().closing.load();
}

HANDLE ListenersClosedEvent()
{
    return Listeners().closed.get();
}

void PauseUnlessClosing(DWORD ms)
{
    WaitForSingleObject(Listeners().closed.get(), ms);
}

bool CloseAllListeners(DWORD timeoutMs)
{
    ListenerRegistry& registry = Listeners();
    std::unique_lock<std::mutex> guard(registry.lock);
    registry.closing = true;
    SetEvent(registry.closed.get());
    return registry.ended.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return registry.live == 0; });
}

ListenerLife::ListenerLife()
{
    ListenerRegistry& registry = Listeners();
    std::lock_guard<std::mutex> guard(registry.lock);
    counted_ = !registry.closing.load();
    registry.live += counted_ ? 1 : 0;
}

ListenerLife::~ListenerLife()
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

ClientSlot::ClientSlot(HANDLE pipe)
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

void ClientSlot::Release()
{
    if (!std::exchange(counted_, false)) {
        return;
    }
    ListenerRegistry& registry = Listeners();
    std::lock_guard<std::mutex> guard(registry.lock);
    if (--registry.connections[client_] == 0) {
        registry.connections.erase(client_);
    }
}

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

InstanceCreator SetListenerInstanceCreator(InstanceCreator creator)
{
    return g_instanceCreator.exchange(creator != nullptr ? creator : &SystemInstanceCreator);
}

WindowPicker SetListenerWindowPicker(WindowPicker picker)
{
    return g_windowPicker.exchange(picker != nullptr ? picker : &SystemForegroundWindow);
}

HANDLE CreateListenerInstance(const wchar_t* name, SECURITY_ATTRIBUTES* security, bool firstInstance)
{
    return g_instanceCreator.load()(name, security, firstInstance);
}

HWND PickFrontWindow()
{
    return g_windowPicker.load()();
}

}  // namespace glyphwick
