#include "Unit1.h"

#include <utility>

#include "IconDelivery.h"
#include "UnitPipeServerThread.h"

namespace glyphwick {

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
    if (message == WM_ENDSESSION && wParam != FALSE) {
        // The session ends, and the browser's windows with it: nothing is
        // given back, and the helper ends at once, well within the time
        // Windows gives. A copy started meanwhile must not take this one for
        // running.
        RemovePropW(Handle(), kHelperWindowMark);
        EndServing(false);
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
