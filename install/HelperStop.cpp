#include "HelperStop.h"

#include <utility>
#include <vector>

#include "HelperWindow.h"
#include "UniqueHandle.h"

namespace glyphwick::install {

namespace {

std::vector<BYTE> UserOf(HANDLE process)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token)) {
        return {};
    }
    UniqueHandle owned(token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        return {};
    }
    const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    const BYTE* bytes = static_cast<const BYTE*>(sid);
    return std::vector<BYTE>(bytes, bytes + GetLengthSid(sid));
}

// Only a helper of this user that is `installDir`'s GlyphwickHelper.exe is
// stopped: never another program, another user's process, nor one that
// merely reuses the id.
bool MayEnd(HANDLE process, const std::wstring& installDir)
{
    wchar_t image[MAX_PATH * 2] = {};
    DWORD size = MAX_PATH * 2;
    if (!QueryFullProcessImageNameW(process, 0, image, &size)) {
        return false;
    }
    if (lstrcmpiW(std::wstring(image, size).c_str(), (installDir + L"GlyphwickHelper.exe").c_str()) != 0) {
        return false;
    }
    const std::vector<BYTE> theirs = UserOf(process);
    return !theirs.empty() && theirs == UserOf(GetCurrentProcess());
}

}  // namespace

StopResult StopHelper(const std::wstring& installDir, DWORD politeMs)
{
    // Only a marked window of the helper's class whose process is this
    // user's helper from this folder is asked: another program's window of
    // that class (marked or not) is never asked, waited for or ended.
    HWND window = nullptr;
    UniqueHandle process;
    for (HWND candidate = FindWindowExW(nullptr, nullptr, kHelperWindowClass, nullptr); candidate != nullptr;
         candidate = FindWindowExW(nullptr, candidate, kHelperWindowClass, nullptr)) {
        if (GetPropW(candidate, kHelperWindowMark) == nullptr) {
            continue;
        }
        DWORD processId = 0;
        GetWindowThreadProcessId(candidate, &processId);
        UniqueHandle opened(
            OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
        if (opened && MayEnd(opened.get(), installDir)) {
            window = candidate;
            process = std::move(opened);
            break;
        }
    }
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
