// Puts the probe window into a running helper and reads what it recorded.
#pragma once

#include <windows.h>

#include <string>

#include "TestSupport.h"

namespace glyphwick::test {

// Loads ProbeWindow.dll (beside this program) into `process` and waits until
// its window is up. False when the DLL could not be loaded.
bool InjectProbe(HANDLE process, DWORD timeoutMs = 10000);

// The probe's record for the helper with this process id ("ready\n" and then
// one "icon WxH\n" per small icon).
std::string ProbeReport(DWORD processId);

// Has the probe in the helper `processId` start `host` as a browser does
// (the extension's origin, --parent-window=0, `framedMessage` on a standard
// input that stays open), directly or through cmd.exe /d /c, and waits for
// it: the helper's process is then the host's browser, and owns the window
// in front. Not `finished` when the probe could not be asked.
ProcessResult RunHostFromProbe(DWORD processId, const std::wstring& host, const std::string& framedMessage,
                               bool viaCmd);

// The running helper's main window and process id, or none.
HWND FindHelperWindow(DWORD* processId = nullptr);

}  // namespace glyphwick::test
