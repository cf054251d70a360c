// Puts the probe window into a running helper and reads what it recorded.
#pragma once

#include <windows.h>

#include <string>

namespace glyphwick::test {

// Loads ProbeWindow.dll (beside this program) into `process` and waits until
// its window is up. False when the DLL could not be loaded.
bool InjectProbe(HANDLE process, DWORD timeoutMs = 10000);

// The probe's record for the helper with this process id ("ready\n" and then
// one "icon WxH\n" per small icon).
std::string ProbeReport(DWORD processId);

// The running helper's main window and process id, or none.
HWND FindHelperWindow(DWORD* processId = nullptr);

}  // namespace glyphwick::test
