// GlyphwickHelper: the resident program that applies icons. Only one runs per
// session; a second start shows the running one's log window and ends.
#include <windows.h>

#include <commctrl.h>

#include "Forms.h"
#include "HelperWindow.h"
#include "Startup.h"
#include "Unit1.h"
#include "UniqueHandle.h"

using namespace glyphwick;

namespace {

// Held for the process's life: the helper's claim on its session.
constexpr wchar_t kSingleInstanceName[] = L"Local\\Glyphwick_Helper";

class Win32Startup final : public StartupPlatform {
public:
    bool ClaimSingleInstance() override
    {
        claim_.reset(CreateMutexW(nullptr, FALSE, kSingleInstanceName));
        const DWORD error = GetLastError();
        if (!claim_) {
            // Someone else's object of that name (access denied) is a claim too.
            return error != ERROR_ACCESS_DENIED;
        }
        if (error == ERROR_ALREADY_EXISTS) {
            claim_.reset();  // our handle would keep the other copy's claim alive after it ends
            return false;
        }
        return true;
    }

    Window FindRunningWindow() override { return reinterpret_cast<Window>(FindHelperMainWindow()); }

    std::uint32_t ProcessOfWindow(Window window) override
    {
        DWORD processId = 0;
        GetWindowThreadProcessId(reinterpret_cast<HWND>(window), &processId);
        return processId;
    }

    void AllowSetForeground(std::uint32_t processId) override { AllowSetForegroundWindow(processId); }

    bool SendShowSignal(Window window, std::uint32_t timeoutMs) override
    {
        const auto handle = reinterpret_cast<HWND>(window);
        DWORD_PTR result = 0;
        return SendMessageTimeoutW(handle, WM_Glyphwick, ShowLogTag, reinterpret_cast<LPARAM>(handle),
                                   SMTO_ABORTIFHUNG, timeoutMs, &result) != 0;
    }

    void Pause(std::uint32_t ms) override { Sleep(ms); }
    std::uint64_t NowMs() override { return GetTickCount64(); }

private:
    UniqueHandle claim_;
};

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    WM_Glyphwick = RegisterWindowMessageW(kShowSignalName);
    Win32Startup startup;
    if (DecideStartup(startup) != StartupDecision::BecomeResident) {
        return 0;
    }

    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);

    Application.Initialize();
    Application.ShowMainForm = false;
    Application.CreateForm(FormGlyphwick);
    const int exitCode = Application.Run();
    // Icons die with the process: the windows get their own back first.
    EndServing(true);
    return exitCode;
}
