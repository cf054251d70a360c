#include "HelperStop.h"

#include <utility>
#include <vector>

#include "HelperWindow.h"
#include "UniqueHandle.h"
#include "Win32Support.h"

namespace glyphwick::install {

namespace {

// Only a helper of this user that is `installDir`'s GlyphwickHelper.exe is
// stopped: never another program, another user's process, nor one that
// merely reuses the id.
bool MayEnd(HANDLE process, const std::wstring& installDir)
{
    const std::wstring image = ProcessImagePath(process);
    if (image.empty() || lstrcmpiW(image.c_str(), (installDir + L"GlyphwickHelper.exe").c_str()) != 0) {
        return false;
    }
    const std::vector<BYTE> theirs = UserSidOf(process);
    return !theirs.empty() && theirs == UserSidOf(GetCurrentProcess());
}

}  // namespace

StopResult StopHelper(const std::wstring& installDir, DWORD politeMs)
{
    // Only a marked window of the helper's class whose process is this
    // user's helper from this folder is asked: another program's window of
    // that class (marked or not) is never asked, waited for or ended.
    UniqueHandle process;
    const HWND window = FindMarkedHelperWindow([&](HWND candidate) {
        DWORD processId = 0;
        GetWindowThreadProcessId(candidate, &processId);
        UniqueHandle opened(
            OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
        if (!opened || !MayEnd(opened.get(), installDir)) {
            return false;
        }
        process = std::move(opened);
        return true;
    });
    if (window == nullptr) {
        return StopResult::NotRunning;
    }
    PostMessageW(window, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(process.get(), politeMs) == WAIT_OBJECT_0) {
        return StopResult::Closed;
    }
    if (TerminateProcess(process.get(), 1) && WaitForSingleObject(process.get(), 5000) == WAIT_OBJECT_0) {
        return StopResult::Ended;
    }
    return StopResult::StillRunning;
}

}  // namespace glyphwick::install
