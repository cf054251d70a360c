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

// Every message to another program's window waits at most this long: a
// hung browser window must not hold a listener for good.
inline constexpr UINT kForeignWindowTimeoutMs = 3000;

// Icons this helper made and handed to windows. An icon is destroyed once no
// window can draw with it any more: when the window it was given to gives it
// back as its previous small icon, or when that window is gone. When the
// helper ends, every window still showing one of ours gets back the small
// icon it had before, and only then are ours destroyed.
class OwnedIcons {
public:
    enum class Result { Applied, NoAnswer, Ending };
    // Sends `icon` to `window` as its small icon. `ours` says whether the
    // helper made it (and so must destroy it some day). Sends nothing once
    // the helper is ending. NoAnswer: the window did not take the message
    // in time; it may still take it later, so the icon counts as given.
    static Result Apply(HWND window, HICON icon, bool ours);
    // Gives the windows their own icons back and destroys ours; no icon is
    // applied afterwards.
    static void RestoreAll();
    static std::size_t Count();
};

}  // namespace glyphwick
