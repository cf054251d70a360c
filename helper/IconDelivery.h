// Who sends WM_SETICON to browser windows and gives them their own icons
// back when the helper ends.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "PipeAnswer.h"

namespace glyphwick {

// A window that has not answered an icon for this long may hang for long:
// it keeps only the newest of the icons waiting for it, and the log says so.
inline constexpr UINT kForeignWindowTimeoutMs = 3000;
// Icons waiting to be sent, of all windows: a listener that would add one
// more waits until there is room, so a flood holds the pipe, not memory.
inline constexpr std::size_t kWaitingIconLimit = 64;
// Icons waiting for one window: when a window has this many, listeners with
// one more for it wait for room in turn, each at most kWindowShareWaitMs (a
// window that keeps up makes room within it, and loses nothing); then the
// oldest makes room for the newest. So a slow window's backlog never fills
// the shared room, and holds no listener long, which would keep hosts of
// other windows from the pipe.
inline constexpr std::size_t kWindowShare = 8;
inline constexpr DWORD kWindowShareWaitMs = 500;

// Icons this helper made and handed to windows. One thread of the helper
// sends them, in order, each with SendMessageCallbackW, so no listener and
// no other window waits for a window that is slow or hangs: the window's
// answer (its previous small icon) arrives whenever it comes. An icon is
// destroyed once no window can draw with it any more: when the window it was
// given to gives it back as its previous small icon, when that window is
// gone, or when it was waiting for a window that does not answer and a newer
// one replaced it. When the helper ends, the icons already taken still go to
// the windows that answer (only the newest for each), and then every window
// still showing one of ours is asked at once to take back the small icon it
// had before; all within kGiveBackBoundMs, and only then are ours destroyed.
namespace OwnedIcons {
// Hands `icon` over to be sent to `window` as its small icon, after the
// icons that came before it for that window; an icon whose wait for room
// ran out goes even so, and those before it then never go (a window
// never gets an older icon after a newer one). `ours` says whether the
// helper made it (and so must destroy it some day). Returns Taken,
// Ending (taking nothing) once the helper takes no more, or Failed when
// the sending thread cannot be started.
HelperAnswer Give(HWND window, HICON icon, bool ours);
// Takes no more icons from now on (listeners waiting for room are let go
// at once); those already taken are still sent.
void StopTaking();
// Called on the sending thread, once for each window that has not
// answered an icon for kForeignWindowTimeoutMs.
void SetHungReport(void (*report)(HWND window));
// Takes no more icons, sends those already taken, gives the windows their
// own icons back and destroys ours, within kGiveBackBoundMs. Only the
// first call does anything.
void RestoreAll();
// Icons of ours given to windows.
std::size_t Count();
// Waits until no icon waits and none is on its way; false on time-out.
bool WaitSettled(DWORD timeoutMs);
}  // namespace OwnedIcons

// The whole give-back at the end, over all windows.
inline constexpr DWORD kGiveBackBoundMs = 3000;

}  // namespace glyphwick
