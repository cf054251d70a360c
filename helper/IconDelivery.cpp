#include "IconDelivery.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "IconLedger.h"
#include "UniqueHandle.h"

namespace glyphwick {

namespace {

// The end keeps this much of kGiveBackBoundMs for the give-back itself;
// before it, icons already taken still go to windows that answer.
constexpr DWORD kGiveBackReserveMs = 1500;
// How long the end waits for the sending thread beyond the bound.
constexpr DWORD kSenderStopMarginMs = 500;

enum class Phase {
    Serving,     // icons are taken and sent
    Stopped,     // none is taken any more; those taken are sent
    Finishing,   // those taken still go to the windows that answer, then the give-back
};

struct IconTable {
    std::mutex lock;
    std::condition_variable changed;  // room for waiting icons, or settled
    IconLedger<HICON, HWND> ledger{kForeignWindowTimeoutMs, kWindowShare};
    Phase phase = Phase::Serving;
    ULONGLONG endBy = 0;              // the end's bound, once RestoreAll has begun
    UniqueHandle wake{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    UniqueHandle sender;              // the sending thread, once started
    std::atomic<void (*)(HWND)> hungReport{nullptr};
    int givingBack = 0;               // give-back messages still unanswered
    // Listeners waiting for room in a window's share, by their icons' arrival.
    std::map<HWND, std::set<std::uint64_t>> inLine;
    std::uint64_t arrivals = 0;  // numbers the icons in the order they came
};

// Never destroyed: listener threads and the sending thread may still use it
// while the process ends.
IconTable& Table()
{
    static IconTable* table = new IconTable;
    return *table;
}

void DestroyAll(const std::vector<HICON>& icons)
{
    for (HICON icon : icons) {
        DestroyIcon(icon);
    }
}

// Runs on the sending thread, from its message loop, when `window` has
// answered the gift of `data` with `result`, its previous small icon.
void CALLBACK Answered(HWND window, UINT, ULONG_PTR data, LRESULT result)
{
    IconTable& table = Table();
    std::vector<HICON> done;
    {
        std::lock_guard<std::mutex> guard(table.lock);
        done = table.ledger.Answered(window, reinterpret_cast<HICON>(data), reinterpret_cast<HICON>(result));
    }
    // Destroyed before anyone waiting for the table to settle is told.
    DestroyAll(done);
    table.changed.notify_all();
    SetEvent(table.wake.get());
}

void CALLBACK GaveBack(HWND, UINT, ULONG_PTR, LRESULT)
{
    IconTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    --table.givingBack;
}

// `window` says which small icon it shows now. Only when that is one of
// ours does it get back the icon it had before ours: an icon the browser set
// itself since is left alone. Its answer to our last gift came before this
// one, so what it had before is known by now.
void CALLBACK Showing(HWND window, UINT, ULONG_PTR, LRESULT result)
{
    IconTable& table = Table();
    std::optional<HICON> before;
    {
        std::lock_guard<std::mutex> guard(table.lock);
        --table.givingBack;
        if (table.ledger.GaveShown(window, reinterpret_cast<HICON>(result))) {
            before = table.ledger.Before(window);
        }
    }
    if (!before) {
        return;
    }
    const HICON back = IconToGiveBack(*before, reinterpret_cast<HICON>(GetClassLongPtrW(window, GCLP_HICONSM)),
                                      reinterpret_cast<HICON>(GetClassLongPtrW(window, GCLP_HICON)));
    if (SendMessageCallbackW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(back), GaveBack, 0)) {
        std::lock_guard<std::mutex> guard(table.lock);
        ++table.givingBack;
    }
}

// Takes the answers that have arrived; runs their callbacks.
void TakeAnswers()
{
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        DispatchMessageW(&message);
    }
}

// The end of the sending thread: every window showing one of ours is asked
// at once which icon it shows and given its own back, so a window that hangs
// holds up no other; answers are taken until all have come or the bound.
void GiveBack(IconTable& table)
{
    std::vector<HWND> windows;
    ULONGLONG endBy = 0;
    {
        std::lock_guard<std::mutex> guard(table.lock);
        windows = table.ledger.GiveBackOrder(GetTickCount64());
        endBy = table.endBy;
    }
    for (HWND window : windows) {
        if (IsWindow(window) && SendMessageCallbackW(window, WM_GETICON, ICON_SMALL, 0, Showing, 0)) {
            std::lock_guard<std::mutex> guard(table.lock);
            ++table.givingBack;
        }
    }
    for (;;) {
        TakeAnswers();
        const ULONGLONG now = GetTickCount64();
        {
            std::lock_guard<std::mutex> guard(table.lock);
            if (table.givingBack == 0 || now >= endBy) {
                return;
            }
        }
        HANDLE wake = table.wake.get();
        MsgWaitForMultipleObjectsEx(1, &wake, static_cast<DWORD>(endBy - now), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
}

// The sending thread: sends what may go, takes the answers as they come,
// and looks after windows that do not answer. It waits for nothing else.
// Once the helper ends it sends the icons already taken to the windows that
// answer, takes their answers, and gives the windows their own icons back.
DWORD WINAPI SendIcons(void*)
{
    IconTable& table = Table();
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);  // the answers need a message queue
    for (;;) {
        using Gift = IconLedger<HICON, HWND>::Gift;
        std::vector<Gift> gifts;
        std::vector<HICON> done;
        std::vector<HWND> hung;
        DWORD timeout = INFINITE;
        {
            std::lock_guard<std::mutex> guard(table.lock);
            const ULONGLONG now = GetTickCount64();
            if (table.phase == Phase::Finishing &&
                (table.ledger.SettledExceptHung(now) || now + kGiveBackReserveMs >= table.endBy)) {
                break;
            }
            // A closed browser window never hands its icons back.
            done = table.ledger.Sweep([](HWND w) { return IsWindow(w) != FALSE; });
            const auto dropped = table.ledger.LookForHung(now, hung);
            done.insert(done.end(), dropped.begin(), dropped.end());
            gifts = table.ledger.TakeSendable(now);
            if (const auto next = table.ledger.NextHungAt()) {
                timeout = static_cast<DWORD>(*next > now ? *next - now : 0);
            }
            if (table.phase == Phase::Finishing) {
                const ULONGLONG giveBackAt = table.endBy - kGiveBackReserveMs;
                timeout = std::min<DWORD>(timeout, static_cast<DWORD>(giveBackAt > now ? giveBackAt - now : 0));
            }
        }
        DestroyAll(done);
        table.changed.notify_all();
        if (const auto report = table.hungReport.load()) {
            for (HWND window : hung) {
                report(window);
            }
        }
        bool again = false;
        for (const Gift& gift : gifts) {
            if (!SendMessageCallbackW(gift.window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(gift.icon),
                                      Answered, reinterpret_cast<ULONG_PTR>(gift.icon))) {
                std::vector<HICON> lost;
                {
                    std::lock_guard<std::mutex> guard(table.lock);
                    lost = table.ledger.NotSent(gift.window, gift.icon);
                }
                DestroyAll(lost);
                again = true;  // the window's next icon may go now
            }
        }
        if (!again) {
            HANDLE wake = table.wake.get();
            MsgWaitForMultipleObjectsEx(1, &wake, timeout, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        }
        TakeAnswers();
    }
    GiveBack(table);
    return 0;
}

}  // namespace

HelperAnswer OwnedIcons::Give(HWND window, HICON icon, bool ours)
{
    IconTable& table = Table();
    std::vector<HICON> done;
    {
        std::unique_lock<std::mutex> guard(table.lock);
        const std::uint64_t arrival = table.arrivals++;
        table.changed.wait(guard, [&] {
            return table.phase != Phase::Serving || table.ledger.Waiting() < kWaitingIconLimit;
        });
        table.inLine[window].insert(arrival);
        table.changed.wait_for(guard, std::chrono::milliseconds(kWindowShareWaitMs), [&] {
            return table.phase != Phase::Serving ||
                   (*table.inLine[window].begin() == arrival && table.ledger.WaitingFor(window) < kWindowShare);
        });
        std::set<std::uint64_t>& line = table.inLine[window];
        line.erase(arrival);
        if (line.empty()) {
            table.inLine.erase(window);
        }
        table.changed.notify_all();  // the next in line may go
        if (table.phase != Phase::Serving) {
            return HelperAnswer::Ending;
        }
        if (!table.sender) {
            table.sender.reset(CreateThread(nullptr, 0, SendIcons, nullptr, 0, nullptr));
            if (!table.sender) {
                return HelperAnswer::Failed;
            }
        }
        // Past its wait an icon goes even when older ones are still in line:
        // those never go after it.
        done = table.ledger.Offer(window, icon, ours, GetTickCount64(), arrival);
    }
    SetEvent(table.wake.get());
    DestroyAll(done);
    return HelperAnswer::Taken;
}

void OwnedIcons::StopTaking()
{
    IconTable& table = Table();
    {
        std::lock_guard<std::mutex> guard(table.lock);
        if (table.phase == Phase::Serving) {
            table.phase = Phase::Stopped;
        }
    }
    table.changed.notify_all();
}

void OwnedIcons::SetHungReport(void (*report)(HWND window))
{
    Table().hungReport = report;
}

void OwnedIcons::RestoreAll()
{
    IconTable& table = Table();
    HANDLE sender = nullptr;
    std::vector<HICON> superseded;
    {
        std::lock_guard<std::mutex> guard(table.lock);
        if (table.phase == Phase::Finishing) {
            return;
        }
        table.phase = Phase::Finishing;
        table.endBy = GetTickCount64() + kGiveBackBoundMs;
        superseded = table.ledger.KeepOnlyNewestWaiting();
        sender = table.sender.get();
    }
    DestroyAll(superseded);
    table.changed.notify_all();
    SetEvent(table.wake.get());
    if (sender != nullptr) {
        WaitForSingleObject(sender, kGiveBackBoundMs + kSenderStopMarginMs);
    }
    // Whatever a window still holds of ours now dies with the process anyway.
    std::lock_guard<std::mutex> guard(table.lock);
    DestroyAll(table.ledger.TakeAll());
}

std::size_t OwnedIcons::Count()
{
    IconTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    return table.ledger.Count();
}

bool OwnedIcons::WaitSettled(DWORD timeoutMs)
{
    IconTable& table = Table();
    std::unique_lock<std::mutex> guard(table.lock);
    return table.changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                  [&] { return table.ledger.Settled(); });
}

}  // namespace glyphwick
