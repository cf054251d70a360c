// GlyphwickHelper: the resident program that applies icons. Only one runs per
// desktop; a second start shows the running one's log window and ends.
#include <windows.h>

#include <commctrl.h>

#include "Forms.h"
#include "Unit1.h"

using namespace glyphwick;

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    WM_Glyphwick = RegisterWindowMessageW(L"WM_Glyphwick");
    if (HWND running = FindWindowW(L"TFormGlyphwick", nullptr)) {
        SendMessageW(running, WM_Glyphwick, ShowLogTag, reinterpret_cast<LPARAM>(running));
        return 0;
    }

    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);

    Application.Initialize();
    Application.ShowMainForm = false;
    Application.CreateForm(FormGlyphwick);
    return Application.Run();
}
