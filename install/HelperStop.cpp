#include "HelperStop.h"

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

// Only a helper of this user whose program lies in `installDir` may be ended
// by force: never another user's process, nor one that merely reuses the id.
bool MayEnd(HANDLE process, const std::wstring& installDir)
{
    wchar_t image[MAX_PATH * 2] = {};
    DWORD size = MAX_PATH * 2;
    if (!QueryFullProcessImageNameW(process, 0, image, &size)) {
        return false;
    }
    const std::wstring path(image, size);
    const std::size_t slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos || lstrcmpiW(path.substr(0, slash + 1).c_str(), installDir.c_str()) != 0) {
        return false;
    }
    const std::vector<BYTE> theirs = UserOf(process);
    return !theirs.empty() && theirs == UserOf(GetCurrentProcess());
}

}  // namespace

StopResult StopHelper(const std::wstring& installDir, DWORD politeMs)
{
    HWND window = FindHelperMainWindow();
    if (window == nullptr) {
        return StopResult::NotRunning;
    }
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    UniqueHandle process(
        OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    if (!process) {
        process.reset(OpenProcess(SYNCHRONIZE, FALSE, processId));
    }
    PostMessageW(window, WM_CLOSE, 0, 0);
    if (!process) {
        return StopResult::StillRunning;
    }
    if (WaitForSingleObject(process.get(), politeMs) == WAIT_OBJECT_0) {
        return StopResult::Closed;
    }
    if (MayEnd(process.get(), installDir) && TerminateProcess(process.get(), 1) &&
        WaitForSingleObject(process.get(), 5000) == WAIT_OBJECT_0) {
        return StopResult::Ended;
    }
    return StopResult::StillRunning;
}

}  // namespace glyphwick::install
