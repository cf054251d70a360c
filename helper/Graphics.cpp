#include "Graphics.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "IcoFile.h"
#include "IconLedger.h"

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

// Giving icons back at the end waits less per window than sending one: the
// helper is ending and must not be held up long by windows that hang.
constexpr UINT kRestoreTimeoutMs = 1000;
constexpr DWORD kRestoreWaitForListenersMs = 2000;

struct IconTable {
    std::mutex lock;
    std::condition_variable settled;
    IconLedger<HICON, HWND> ledger;
    int sending = 0;      // listeners inside WM_SETICON right now
    bool ending = false;  // RestoreAll has begun
};

// Never destroyed: listener threads may still use it while the process ends.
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

}  // namespace

OwnedIcons::Result OwnedIcons::Apply(HWND window, HICON icon, bool ours)
{
    IconTable& table = Table();
    {
        std::lock_guard<std::mutex> guard(table.lock);
        if (table.ending) {
            return Result::Ending;
        }
        if (ours) {
            table.ledger.Giving(icon, window);
        }
        ++table.sending;
    }
    DWORD_PTR previous = 0;
    const bool answered = SendMessageTimeoutW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon),
                                              SMTO_ABORTIFHUNG, kForeignWindowTimeoutMs, &previous) != 0;
    std::vector<HICON> done;
    {
        std::lock_guard<std::mutex> guard(table.lock);
        // A window that did not answer may still take the icon later (the
        // message stays queued), so ours stays recorded as given to it.
        if (answered) {
            done = table.ledger.Answered(icon, window, reinterpret_cast<HICON>(previous));
        } else {
            table.ledger.Unanswered(window);
        }
        // A closed browser window never hands its icon back.
        const auto gone = table.ledger.Sweep([](HWND w) { return IsWindow(w) != FALSE; });
        done.insert(done.end(), gone.begin(), gone.end());
        --table.sending;
    }
    table.settled.notify_all();
    DestroyAll(done);
    return answered ? Result::Applied : Result::NoAnswer;
}

void OwnedIcons::RestoreAll()
{
    IconTable& table = Table();
    std::unique_lock<std::mutex> guard(table.lock);
    table.ending = true;
    // A listener blocked on a hung window must not hold up the end for long.
    table.settled.wait_for(guard, std::chrono::milliseconds(kRestoreWaitForListenersMs),
                           [&] { return table.sending == 0; });
    for (const auto& [window, before] : table.ledger.Windows()) {
        DWORD_PTR current = 0;
        if (!IsWindow(window) ||
            !SendMessageTimeoutW(window, WM_GETICON, ICON_SMALL, 0, SMTO_ABORTIFHUNG, kRestoreTimeoutMs, &current)) {
            continue;
        }
        if (table.ledger.Owns(reinterpret_cast<HICON>(current))) {
            SendMessageTimeoutW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(before), SMTO_ABORTIFHUNG,
                                kRestoreTimeoutMs, nullptr);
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

}  // namespace glyphwick
