// Loaded into a running GlyphwickHelper.exe: opens a browser-class window in
// that process (Wine hands icons only to windows of the same process), puts
// it in the foreground and records every small icon it is given in
// %TEMP%\glyphwick-probe-<pid>.log, one line "icon WIDTHxHEIGHT pixels HASH"
// each, HASH being the PixelHash of its colour bitmap read as a bottom-up
// 32-bit DIB. Its own small icon, set at start, is recorded as "own WIDTHxHEIGHT pixels HASH".
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <iterator>
#include <string>
#include <vector>

#include "Foreground.h"
#include "PixelHash.h"

namespace {

wchar_t g_reportPath[MAX_PATH + 64];

void Report(const char* line)
{
    HANDLE file = CreateFileW(g_reportPath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return;
    }
    DWORD written = 0;
    WriteFile(file, line, static_cast<DWORD>(strlen(line)), &written, nullptr);
    CloseHandle(file);
}

unsigned ColourHash(HBITMAP colour, int width, int height)
{
    if (colour == nullptr || width <= 0 || height <= 0) {
        return 0;
    }
    BITMAPINFO format{};
    format.bmiHeader.biSize = sizeof(format.bmiHeader);
    format.bmiHeader.biWidth = width;
    format.bmiHeader.biHeight = height;
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
    HDC screen = GetDC(nullptr);
    const int rows = GetDIBits(screen, colour, 0, height, pixels.data(), &format, DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    return rows == height ? glyphwick::test::PixelHash(pixels.data(), pixels.size()) : 0;
}

void DescribeIcon(HICON icon, char* line, std::size_t size, const char* prefix)
{
    std::snprintf(line, size, "%s 0x0\n", prefix);
    ICONINFO info{};
    if (GetIconInfo(icon, &info)) {
        BITMAP bitmap{};
        HBITMAP image = info.hbmColor != nullptr ? info.hbmColor : info.hbmMask;
        GetObjectW(image, sizeof(bitmap), &bitmap);
        const int height = info.hbmColor != nullptr ? bitmap.bmHeight : bitmap.bmHeight / 2;
        std::snprintf(line, size, "%s %dx%d pixels %08x\n", prefix, static_cast<int>(bitmap.bmWidth), height,
                      ColourHash(info.hbmColor, bitmap.bmWidth, height));
        if (info.hbmColor != nullptr) {
            DeleteObject(info.hbmColor);
        }
        DeleteObject(info.hbmMask);
    }
}

// GLYPHWICK_PROBE_DELAY_MS in the helper's environment: the window takes
// that long over each icon, as a busy browser window does.
DWORD g_delayMs = 0;

// GLYPHWICK_PROBE_FRONT in the helper's environment: the helper's calls of
// GetForegroundWindow (its import) answer with the probe window, so tests of
// what the helper does with an icon do not depend on the system letting the
// probe take the foreground (a hosted runner's desktop may not).
// GLYPHWICK_PROBE_FRONT_WINDOW (a window handle in hex) makes that window
// the answer instead: a window of another process, for the test of what
// only Windows can deliver. GLYPHWICK_PROBE_FRONT_FILE names a file that
// holds such a handle, read at each call: the window in front changes
// without any window being activated (which would wait for a hung one).
HWND g_probeWindow = nullptr;
HWND g_frontWindow = nullptr;
wchar_t g_frontFile[MAX_PATH] = {};

HWND WINAPI ProbeAsForeground()
{
    if (g_frontFile[0] != L'\0') {
        HANDLE file = CreateFileW(g_frontFile, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            char text[32] = {};
            DWORD got = 0;
            ReadFile(file, text, sizeof(text) - 1, &got, nullptr);
            CloseHandle(file);
            if (got > 0) {
                return reinterpret_cast<HWND>(static_cast<ULONG_PTR>(std::strtoull(text, nullptr, 16)));
            }
        }
    }
    return g_frontWindow != nullptr ? g_frontWindow : g_probeWindow;
}

bool AnswerForegroundWithProbe()
{
    auto* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    const auto real = reinterpret_cast<ULONG_PTR>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetForegroundWindow"));
    if (imports.VirtualAddress == 0 || real == 0) {
        return false;
    }
    bool patched = false;
    for (auto* entry = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); entry->Name != 0;
         ++entry) {
        for (auto* thunk = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk); thunk->u1.Function != 0;
             ++thunk) {
            if (thunk->u1.Function != real) {
                continue;
            }
            DWORD protection = 0;
            VirtualProtect(&thunk->u1.Function, sizeof(thunk->u1.Function), PAGE_READWRITE, &protection);
            thunk->u1.Function = reinterpret_cast<ULONG_PTR>(&ProbeAsForeground);
            VirtualProtect(&thunk->u1.Function, sizeof(thunk->u1.Function), protection, &protection);
            patched = true;
        }
    }
    return patched;
}

// The probe also starts hosts as a browser does, so that the program that
// owns the window in front is the host's browser: a client connects to
// \\.\pipe\GlyphwickProbe-<pid> and writes one request in UTF-16,
// "VIA\nHOST\nOUTPUT\nINPUT" (INPUT: a file of the message's bytes): VIA is "cmd"
// (cmd.exe /d /c, Chromium's default) or "direct". The host gets the
// extension's origin and --parent-window=0, the message on a standard input
// that stays open until it ends, and OUTPUT as its standard output; the
// client is answered with the host's exit code (4 bytes) once it has ended.
constexpr wchar_t kOrigin[] = L"chrome-extension://knldjmfmopnpolahpmmgbagdohdnhkik/";

DWORD RunHostAsBrowser(const std::wstring& via, const std::wstring& host, const std::wstring& output,
                       const std::wstring& input)
{
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
        return 1000;
    }
    SetHandleInformation(writeEnd, HANDLE_FLAG_INHERIT, 0);
    HANDLE out = CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    HANDLE in = CreateFileW(input.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    std::vector<char> message;
    char buffer[4096];
    DWORD got = 0;
    while (in != INVALID_HANDLE_VALUE && ReadFile(in, buffer, sizeof(buffer), &got, nullptr) && got > 0) {
        message.insert(message.end(), buffer, buffer + got);
    }
    if (in != INVALID_HANDLE_VALUE) {
        CloseHandle(in);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = readEnd;
    startup.hStdOutput = out;
    startup.hStdError = out;
    std::wstring arguments = L"\"" + host + L"\" " + kOrigin + L" --parent-window=0";
    std::wstring commandLine = via == L"cmd" ? L"cmd.exe /d /c \"" + arguments + L"\"" : arguments;
    PROCESS_INFORMATION info{};
    const BOOL started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                        &startup, &info);
    CloseHandle(readEnd);
    CloseHandle(out);
    DWORD code = 1001;
    if (started) {
        DWORD written = 0;
        WriteFile(writeEnd, message.data(), static_cast<DWORD>(message.size()), &written, nullptr);
        WaitForSingleObject(info.hProcess, 30000);
        GetExitCodeProcess(info.hProcess, &code);
        CloseHandle(info.hProcess);
        CloseHandle(info.hThread);
    }
    CloseHandle(writeEnd);
    return code;
}

DWORD WINAPI ServeRunRequest(void* pipe)
{
    wchar_t request[2048] = {};
    DWORD got = 0;
    if (ReadFile(pipe, request, sizeof(request) - sizeof(wchar_t), &got, nullptr)) {
        std::wstring text(request, got / sizeof(wchar_t));
        std::wstring parts[4];
        for (std::wstring& part : parts) {
            const std::size_t end = text.find(L'\n');
            part = text.substr(0, end);
            text = end == std::wstring::npos ? std::wstring() : text.substr(end + 1);
        }
        const DWORD code = RunHostAsBrowser(parts[0], parts[1], parts[2], parts[3]);
        DWORD written = 0;
        WriteFile(pipe, &code, sizeof(code), &written, nullptr);
        FlushFileBuffers(pipe);
    }
    DisconnectNamedPipe(pipe);
    CloseHandle(pipe);
    return 0;
}

DWORD WINAPI RunRequests(void*)
{
    wchar_t name[64];
    std::swprintf(name, std::size(name), L"\\\\.\\pipe\\GlyphwickProbe-%lu", GetCurrentProcessId());
    for (;;) {
        HANDLE pipe = CreateNamedPipeW(name, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                                       PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
        if (pipe == INVALID_HANDLE_VALUE) {
            return 0;
        }
        if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
            CloseHandle(pipe);
            continue;
        }
        if (HANDLE thread = CreateThread(nullptr, 0, ServeRunRequest, pipe, 0, nullptr)) {
            CloseHandle(thread);
        } else {
            CloseHandle(pipe);
        }
    }
}

LRESULT CALLBACK ProbeWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_SETICON && wParam == ICON_SMALL) {
        if (g_delayMs > 0) {
            Sleep(g_delayMs);
        }
        char line[64];
        DescribeIcon(reinterpret_cast<HICON>(lParam), line, sizeof(line), "icon");
        Report(line);
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

DWORD WINAPI ProbeThread(void* module)
{
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = ProbeWindowProc;
    windowClass.hInstance = static_cast<HINSTANCE>(module);
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClass.lpszClassName = L"Chrome_WidgetWin_1";
    RegisterClassW(&windowClass);
    HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"Browser window (Chrome_WidgetWin_1)",
                                  WS_OVERLAPPEDWINDOW | WS_VISIBLE, 60, 60, 480, 220, nullptr, nullptr,
                                  windowClass.hInstance, nullptr);
    // A small icon of the window's own, as a browser window has: it must be
    // the one the window holds again after the helper has ended.
    const auto own = static_cast<HICON>(LoadImageW(nullptr, IDI_WARNING, IMAGE_ICON, 16, 16, LR_SHARED));
    DefWindowProcW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(own));
    char line[64];
    DescribeIcon(own, line, sizeof(line), "own");
    Report(line);
    g_probeWindow = window;
    wchar_t front[4] = {};
    const bool asFront = GetEnvironmentVariableW(L"GLYPHWICK_PROBE_FRONT", front, 4) > 0;
    if (asFront && AnswerForegroundWithProbe()) {
        Report("answers as the foreground\n");
        glyphwick::test::BringToFront(window);
    } else if (!glyphwick::test::BringToFront(window)) {
        Report("foreground refused\n");
    }
    if (HANDLE runner = CreateThread(nullptr, 0, RunRequests, nullptr, 0, nullptr)) {
        CloseHandle(runner);
    }
    Report("ready\n");
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        DispatchMessageW(&message);
    }
    return 0;
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, void*)
{
    if (reason == DLL_PROCESS_ATTACH) {
        DisableThreadLibraryCalls(module);
        wchar_t temp[MAX_PATH + 1];
        GetTempPathW(MAX_PATH + 1, temp);
        std::swprintf(g_reportPath, std::size(g_reportPath), L"%lsglyphwick-probe-%lu.log", temp,
                      GetCurrentProcessId());
        DeleteFileW(g_reportPath);
        wchar_t front[32] = {};
        if (GetEnvironmentVariableW(L"GLYPHWICK_PROBE_FRONT_WINDOW", front, static_cast<DWORD>(std::size(front))) > 0) {
            g_frontWindow = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(std::wcstoull(front, nullptr, 16)));
        }
        GetEnvironmentVariableW(L"GLYPHWICK_PROBE_FRONT_FILE", g_frontFile, static_cast<DWORD>(std::size(g_frontFile)));
        wchar_t delay[16] = {};
        if (GetEnvironmentVariableW(L"GLYPHWICK_PROBE_DELAY_MS", delay, static_cast<DWORD>(std::size(delay))) > 0) {
            g_delayMs = static_cast<DWORD>(std::wcstoul(delay, nullptr, 10));
        }
        if (HANDLE thread = CreateThread(nullptr, 0, ProbeThread, module, 0, nullptr)) {
            CloseHandle(thread);
        }
    }
    return TRUE;
}
