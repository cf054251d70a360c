// Registers glyphwickhost.exe as a native messaging host for the current user:
//   GlyphwickRegister install EXTENSION_ID [EXTENSION_ID ...]
//   GlyphwickRegister uninstall
//   GlyphwickRegister stop-helper
// install writes com.glyphwick.host.json beside the programs (allowing the
// sample extension and the given ones) and points each browser's per-user
// NativeMessagingHosts key at it; uninstall removes the keys that point at
// that file, and the file. stop-helper asks a running helper to end as if
// its log window were closed, so it gives the windows their icons back
// (the installer runs it before it removes or replaces the programs).
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "HelperWindow.h"
#include "Registration.h"
#include "UniqueHandle.h"

using namespace glyphwick;
using namespace glyphwick::install;

namespace {

std::wstring Widen(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

std::string Utf8(const std::wstring& text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring OwnDir()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    return path.substr(0, path.find_last_of(L"\\/") + 1);
}

std::wstring HostKey(const Browser& browser)
{
    return Widen(browser.keyPath) + L"\\" + Widen(kHostName);
}

int Usage()
{
    std::fprintf(stderr,
                 "usage: GlyphwickRegister install EXTENSION_ID [EXTENSION_ID ...]\n"
                 "       GlyphwickRegister uninstall\n"
                 "       GlyphwickRegister stop-helper\n"
                 "An extension id is the 32 letters (a to p) shown on the browser's extensions page.\n");
    return 2;
}

int Install(const std::vector<std::string>& ids, const std::wstring& manifest, const std::wstring& host)
{
    if (ids.empty()) {
        std::fprintf(stderr, "GlyphwickRegister: no extension id given\n");
        return Usage();
    }
    for (const std::string& id : ids) {
        if (!IsExtensionId(id)) {
            std::fprintf(stderr, "GlyphwickRegister: \"%s\" is not an extension id (32 letters a to p)\n", id.c_str());
            return 2;
        }
    }
    if (GetFileAttributesW(host.c_str()) == INVALID_FILE_ATTRIBUTES) {
        std::fprintf(stderr, "GlyphwickRegister: %s is missing; keep this program beside it\n", Utf8(host).c_str());
        return 1;
    }
    const std::string json = HostManifestJson(kHostName, Utf8(host), AllowedIds(ids));
    UniqueFile file(CreateFileW(manifest.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    DWORD written = 0;
    if (!file || !WriteFile(file.get(), json.data(), static_cast<DWORD>(json.size()), &written, nullptr)) {
        std::fprintf(stderr, "GlyphwickRegister: cannot write %s (error %lu)\n", Utf8(manifest).c_str(),
                     GetLastError());
        return 1;
    }
    file.reset();
    std::printf("wrote %s\n", Utf8(manifest).c_str());
    int failures = 0;
    for (const Browser& browser : Browsers()) {
        HKEY key = nullptr;
        LONG status = RegCreateKeyExW(HKEY_CURRENT_USER, HostKey(browser).c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                                      nullptr, &key, nullptr);
        if (status == ERROR_SUCCESS) {
            status = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(manifest.c_str()),
                                    static_cast<DWORD>((manifest.size() + 1) * sizeof(wchar_t)));
            RegCloseKey(key);
        }
        if (status != ERROR_SUCCESS) {
            std::fprintf(stderr, "GlyphwickRegister: cannot register for %s (error %ld)\n", browser.name, status);
            ++failures;
        } else {
            std::printf("registered %s for %s\n", kHostName, browser.name);
        }
    }
    return failures == 0 ? 0 : 1;
}

int Uninstall(const std::wstring& manifest)
{
    for (const Browser& browser : Browsers()) {
        const std::wstring key = HostKey(browser);
        wchar_t value[MAX_PATH * 4] = {};
        DWORD size = sizeof(value) - sizeof(wchar_t);
        if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value, &size) !=
            ERROR_SUCCESS) {
            continue;
        }
        // Only a registration that points at our own manifest is ours to remove.
        if (lstrcmpiW(value, manifest.c_str()) != 0) {
            std::printf("left %s alone: it points at %s\n", browser.name, Utf8(value).c_str());
            continue;
        }
        if (RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str()) == ERROR_SUCCESS) {
            std::printf("unregistered %s for %s\n", kHostName, browser.name);
        }
    }
    if (DeleteFileW(manifest.c_str())) {
        std::printf("removed %s\n", Utf8(manifest).c_str());
    }
    return 0;
}

int StopHelper()
{
    constexpr DWORD kStopWaitMs = 10000;
    HWND window = FindHelperMainWindow();
    if (window == nullptr) {
        return 0;
    }
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, processId));
    PostMessageW(window, WM_CLOSE, 0, 0);
    if (process && WaitForSingleObject(process.get(), kStopWaitMs) == WAIT_OBJECT_0) {
        std::printf("stopped the helper\n");
        return 0;
    }
    std::fprintf(stderr, "GlyphwickRegister: the helper did not end within %lu ms\n", kStopWaitMs);
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        return Usage();
    }
    const std::wstring dir = OwnDir();
    const std::wstring manifest = dir + Widen(kHostName) + L".json";
    const std::wstring host = dir + L"glyphwickhost.exe";
    const std::string command = argv[1];
    if (command == "install") {
        return Install(std::vector<std::string>(argv + 2, argv + argc), manifest, host);
    }
    if (command == "uninstall" && argc == 2) {
        return Uninstall(manifest);
    }
    if (command == "stop-helper" && argc == 2) {
        return StopHelper();
    }
    return Usage();
}
