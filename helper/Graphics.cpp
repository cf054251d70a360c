#include "Graphics.h"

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

}  // namespace glyphwick
