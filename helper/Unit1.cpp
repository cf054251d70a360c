#include "Unit1.h"

#include "UnitPipeServerThread.h"

namespace glyphwick {

UINT WM_Glyphwick = 0;
TFormGlyphwick* FormGlyphwick = nullptr;

TFormGlyphwick::TFormGlyphwick() : TForm(L"TFormGlyphwick", L"Glyphwick", 741, 300)
{
    MemoLog.Create(Handle(), Scale(16), Scale(17), Scale(716), Scale(260), Font());
}

void TFormGlyphwick::FormCreate()
{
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
    return TForm::DefaultHandler(message, wParam, lParam);
}

}  // namespace glyphwick
