#include "Graphics.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "IcoFile.h"
#include "IconLedger.h"
#include "UniqueHandle.h"

namespace glyphwick {

namespace {

constexpr DWORD kIconResourceVersion = 0x00030000;

std::uint64_t CurrentScreenColours()
{
    HDC screen = GetDC(nullptr);
    const int planes = GetDeviceCaps(screen, PLANES);
    const int bitsPerPixel = GetDeviceCaps(screen, BITSPIXEL);
    ReleaseDC(nullptr, screen);
    return ScreenColours(planes, bitsPerPixel);
}

}  // namespace

TIcon::~TIcon()
{
    if (ownsHandle_ && handle_ != nullptr) {
        DestroyIcon(handle_);
    }
}

void TIcon::LoadFromStream(TMemoryStream& stream)
{
    std::vector<std::uint8_t> data = stream.ReadRest();
    const auto type = ReadIcoType(data);
    if (!type) {
        throw EGlyphwickError("not an icon file");
    }
    data_ = std::move(data);
    type_ = *type;
}

HICON TIcon::Handle()
{
    if (handle_ != nullptr) {
        return handle_;
    }
    if (data_.empty()) {
        throw EGlyphwickError("no icon loaded");
    }
    if (type_ == 0) {
        handle_ = LoadIconW(nullptr, IDI_APPLICATION);
        ownsHandle_ = false;
        return handle_;
    }
    const auto image = SelectIconImage(data_, GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON),
                                       CurrentScreenColours());
    if (!image) {
        throw EGlyphwickError("bad icon image");
    }
    // The system reads only the bytes it is given: a checked copy of the image.
    HICON icon = CreateIconFromResourceEx(const_cast<PBYTE>(image->bytes.data()),
                                          static_cast<DWORD>(image->bytes.size()), TRUE, kIconResourceVersion,
                                          image->width, image->height, LR_DEFAULTCOLOR);
    if (icon == nullptr) {
        throw EGlyphwickError("the system refused the icon image");
    }
    handle_ = icon;
    ownsHandle_ = true;
    return handle_;
}

HICON TIcon::ReleaseHandle()
{
    ownsHandle_ = false;
    return handle_;
}

namespace {

// One message of the give-back waits at most this long, and all of them
// together at most kGiveBackBoundMs.
constexpr DWORD kGiveBackMessageMs = 1000;
// How long the end waits for the sending thread to stop.
constexpr DWORD kSenderStopMs = 1000;

struct IconTable {
    std::mutex lock;
    std::condition_variable changed;  // room for waiting icons, or settled
    IconLedger<HICON, HWND> ledger{kForeignWindowTimeoutMs};
    bool ending = false;              // RestoreAll has begun
    UniqueHandle wake{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    UniqueHandle sender;              // the sending thread, once started
    std::atomic<void (*)(HWND)> hungReport{nullptr};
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
}

// The sending thread: sends what may go, takes the answers as they come,
// and looks after windows that do not answer. It waits for nothing else.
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
            if (table.ending) {
                return 0;
            }
            const ULONGLONG now = GetTickCount64();
            // A closed browser window never hands its icons back.
            done = table.ledger.Sweep([](HWND w) { return IsWindow(w) != FALSE; });
            const auto dropped = table.ledger.LookForHung(now, hung);
            done.insert(done.end(), dropped.begin(), dropped.end());
            gifts = table.ledger.TakeSendable(now);
            if (const auto next = table.ledger.NextHungAt()) {
                timeout = static_cast<DWORD>(*next > now ? *next - now : 0);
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
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageW(&message);
        }
    }
}

}  // namespace

bool OwnedIcons::Give(HWND window, HICON icon, bool ours)
{
    IconTable& table = Table();
    std::vector<HICON> done;
    {
        std::unique_lock<std::mutex> guard(table.lock);
        table.changed.wait(guard, [&] { return table.ending || table.ledger.Waiting() < kWaitingIconLimit; });
        if (table.ending) {
            return false;
        }
        if (!table.sender) {
            table.sender.reset(CreateThread(nullptr, 0, SendIcons, nullptr, 0, nullptr));
            if (!table.sender) {
                return false;
            }
        }
        done = table.ledger.Offer(window, icon, ours, GetTickCount64());
    }
    SetEvent(table.wake.get());
    DestroyAll(done);
    return true;
}

void OwnedIcons::SetHungReport(void (*report)(HWND window))
{
    Table().hungReport = report;
}

void OwnedIcons::RestoreAll()
{
    IconTable& table = Table();
    HANDLE sender = nullptr;
    {
        std::lock_guard<std::mutex> guard(table.lock);
        table.ending = true;
        sender = table.sender.get();
    }
    table.changed.notify_all();
    SetEvent(table.wake.get());
    if (sender != nullptr) {
        WaitForSingleObject(sender, kSenderStopMs);
    }
    std::lock_guard<std::mutex> guard(table.lock);
    // The whole give-back has one bound, so a polite stop that waits a few
    // seconds never ends the helper half-way; windows that do not answer
    // within it are skipped.
    const ULONGLONG deadline = GetTickCount64() + kGiveBackBoundMs;
    const auto left = [&]() -> UINT {
        const ULONGLONG now = GetTickCount64();
        return now >= deadline ? 0 : static_cast<UINT>(std::min<ULONGLONG>(deadline - now, kGiveBackMessageMs));
    };
    for (const auto& [window, before] : table.ledger.Windows()) {
        DWORD_PTR current = 0;
        if (left() == 0) {
            break;
        }
        if (!IsWindow(window) ||
            !SendMessageTimeoutW(window, WM_GETICON, ICON_SMALL, 0, SMTO_ABORTIFHUNG, left(), &current)) {
            continue;
        }
        if (table.ledger.Owns(reinterpret_cast<HICON>(current)) && left() > 0) {
            SendMessageTimeoutW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(before), SMTO_ABORTIFHUNG,
                                left(), nullptr);
        }
    }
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
