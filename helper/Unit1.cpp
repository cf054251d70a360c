#include "Unit1.h"

#include <cstdint>
#include <utility>

#include "IconDelivery.h"
#include "SessionEnd.h"
#include "UnitPipeServerThread.h"

namespace glyphwick {

static_assert(kEndSessionCloseApp == ENDSESSION_CLOSEAPP);

UINT WM_Glyphwick = 0;
TFormGlyphwick* FormGlyphwick = nullptr;

TFormGlyphwick::TFormGlyphwick() : TForm(kHelperWindowClass, L"Glyphwick", 741, 300)
{
    MemoLog.Create(Handle(), Scale(16), Scale(17), Scale(716), Scale(260), Font());
    SetPropW(Handle(), kHelperWindowMark, reinterpret_cast<HANDLE>(1));
}

void TFormGlyphwick::FormDestroy()
{
    RemovePropW(Handle(), kHelperWindowMark);
}

void TFormGlyphwick::FormCreate()
{
    OwnedIcons::SetHungReport([](HWND) { TPipeServerThread::PostLog(AnotherErrorLine(ERROR_TIMEOUT)); });
    PipeServerThread = new TPipeServerThread(true);
    PipeServerThread->FreeOnTerminate = true;
    PipeServerThread->Start();
}

LRESULT TFormGlyphwick::DefaultHandler(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_Glyphwick && wParam == ShowLogTag && reinterpret_cast<HWND>(lParam) == Handle()) {
        Show();
        SetForegroundWindow(Handle());
        return 0;
    }
    if (message == WM_ENDSESSION) {
        const SessionEndAction action = OnEndSession(wParam != FALSE, static_cast<std::uint64_t>(lParam));
        if (action == SessionEndAction::KeepRunning) {
            return 0;
        }
        // The session ends, and the browser's windows with it: nothing is
        // given back, and the helper ends at once, well within the time
        // Windows gives. The Restart Manager closing only this program (an
        // installer replacing it) leaves the browser running: its windows
        // get their own icons back, as when the log is closed. Either way a
        // copy started meanwhile must not take this one for running.
        RemovePropW(Handle(), kHelperWindowMark);
        EndServing(action == SessionEndAction::EndGivingBack);
        DestroyWindow(Handle());
        return 0;
    }
    return TForm::DefaultHandler(message, wParam, lParam);
}

void EndServing(bool giveBack)
{
    static bool ended = false;  // the GUI thread's alone
    if (std::exchange(ended, true)) {
        return;
    }
    // Listeners waiting for room answer "ending" at once instead of taking
    // an icon that would only be given back.
    OwnedIcons::StopTaking();
    TPipeServerThread::CloseAll(giveBack ? kListenersCloseMs : kSessionEndListenersCloseMs);
    if (giveBack) {
        OwnedIcons::RestoreAll();
    }
}

}  // namespace glyphwick
