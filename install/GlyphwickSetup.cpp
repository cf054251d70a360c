// Run by the installer before the programs are removed or replaced:
//   GlyphwickSetup stop-helper
// ends a running helper from this folder the way closing its log window
// does, so the windows get their icons back, and by force when it does not
// answer within 5 s. A program of the GUI subsystem with no window, so that
// Windows opens no console window while the installer waits for it.
// GlyphwickRegister stop-helper does the same from a command prompt.
#include <windows.h>

#include <shellapi.h>

#include <string>

#include "HelperStop.h"
#include "Registry.h"

using namespace glyphwick::install;

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr) {
        return 2;
    }
    const std::wstring command = argc > 1 ? argv[1] : L"";
    LocalFree(argv);
    if (command != L"stop-helper") {
        return 2;
    }
    return StopHelper(OwnDir()) == StopResult::StillRunning ? 1 : 0;
}
