// The icon object: keeps an ICO file's bytes, tests only its header when
// loaded, and makes the icon handle on the first request.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "Classes.h"

namespace glyphwick {

class TIcon {
public:
    TIcon() = default;
    ~TIcon();
    TIcon(const TIcon&) = delete;
    TIcon& operator=(const TIcon&) = delete;

    // Takes the stream's remaining bytes. Raises EGlyphwickError unless there
    // are at least 6 and the type word is 0 or 1; the images are not read.
    void LoadFromStream(TMemoryStream& stream);

    // Type 0: the system's standard application icon (shared, never ours to
    // destroy). Type 1: the image chosen for the system icon size and screen
    // colours, made into an icon of its own size. Raises EGlyphwickError for
    // an image that lies outside the data or that the system refuses.
    HICON Handle();

    // True when Handle() made the icon (so someone must destroy it).
    bool OwnsHandle() const { return ownsHandle_; }

    // Gives up ownership of a handle this object made.
    HICON ReleaseHandle();

private:
    std::vector<std::uint8_t> data_;
    std::uint16_t type_ = 0;
    HICON handle_ = nullptr;
    bool ownsHandle_ = false;
};

}  // namespace glyphwick
