#include "Graphics.h"

#include <map>
#include <mutex>

#include "IcoFile.h"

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

struct IconTable {
    std::mutex lock;
    std::map<HICON, HWND> windows;
};

// Never destroyed: listener threads may still use it while the process ends.
IconTable& Table()
{
    static IconTable* table = new IconTable;
    return *table;
}

}  // namespace

void OwnedIcons::Adopt(HICON icon, HWND window)
{
    IconTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    table.windows[icon] = window;
}

bool OwnedIcons::Release(HICON icon)
{
    IconTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    const auto found = table.windows.find(icon);
    if (found == table.windows.end()) {
        return false;
    }
    table.windows.erase(found);
    DestroyIcon(icon);
    return true;
}

void OwnedIcons::Sweep()
{
    IconTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    for (auto it = table.windows.begin(); it != table.windows.end();) {
        if (!IsWindow(it->second)) {
            DestroyIcon(it->first);
            it = table.windows.erase(it);
        } else {
            ++it;
        }
    }
}

std::size_t OwnedIcons::Count()
{
    IconTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    return table.windows.size();
}

}  // namespace glyphwick
