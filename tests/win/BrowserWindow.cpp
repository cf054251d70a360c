#include "BrowserWindow.h"

#include <atomic>

#include "Foreground.h"

namespace glyphwick::test {

ReceivedIcon MeasureIcon(HICON icon)
{
    ReceivedIcon result;
    result.icon = icon;
    ICONINFO info{};
    if (icon == nullptr || !GetIconInfo(icon, &info)) {
        return result;
    }
    BITMAP bitmap{};
    if (info.hbmColor != nullptr && GetObjectW(info.hbmColor, sizeof(bitmap), &bitmap)) {
        result.width = bitmap.bmWidth;
        result.height = bitmap.bmHeight;
    } else if (info.hbmMask != nullptr && GetObjectW(info.hbmMask, sizeof(bitmap), &bitmap)) {
        result.width = bitmap.bmWidth;
        result.height = bitmap.bmHeight / 2;
    }
    if (info.hbmColor != nullptr) {
        DeleteObject(info.hbmColor);
    }
    if (info.hbmMask != nullptr) {
        DeleteObject(info.hbmMask);
    }
    return result;
}

namespace {

std::atomic<HWND> g_front{nullptr};

}  // namespace

bool TestWindow::ComeToFront()
{
    g_front = handle_;
    return BringToFront(handle_);
}

HWND WINAPI TestWindow::Front()
{
    return g_front;
}

TestWindow::TestWindow(std::wstring className) : className_(std::move(className))
{
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread_ = std::thread([this, ready] { Run(ready); });
    WaitForSingleObject(ready, 10000);
    CloseHandle(ready);
}

TestWindow::~TestWindow()
{
    PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
    thread_.join();
    UnregisterClassW(className_.c_str(), GetModuleHandleW(nullptr));
}

void TestWindow::Destroy()
{
    SendMessageW(handle_, WM_CLOSE, 0, 0);
}

namespace {

constexpr UINT kSetOwnSmallIcon = WM_APP + 1;

}  // namespace

void TestWindow::SetOwnSmallIcon(HICON icon)
{
    SendMessageW(handle_, kSetOwnSmallIcon, 0, reinterpret_cast<LPARAM>(icon));
}

HICON TestWindow::SmallIcon() const
{
    return reinterpret_cast<HICON>(SendMessageW(handle_, WM_GETICON, ICON_SMALL, 0));
}

std::vector<ReceivedIcon> TestWindow::Received()
{
    std::lock_guard<std::mutex> guard(lock_);
    return received_;
}

void TestWindow::Run(HANDLE ready)
{
    threadId_ = GetCurrentThreadId();
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = className_.c_str();
    RegisterClassW(&windowClass);
    handle_ = CreateWindowExW(0, className_.c_str(), L"Test window", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 320,
                              200, nullptr, nullptr, windowClass.hInstance, this);
    g_front = handle_;
    BringToFront(handle_);
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue exists from here
    SetEvent(ready);
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        DispatchMessageW(&message);
    }
    if (IsWindow(handle_)) {
        DestroyWindow(handle_);
    }
}

LRESULT CALLBACK TestWindow::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
    }
    auto* self = reinterpret_cast<TestWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == kSetOwnSmallIcon) {
        return DefWindowProcW(window, WM_SETICON, ICON_SMALL, lParam);
    }
    if (message == WM_SETICON && wParam == ICON_SMALL && self != nullptr) {
        if (const DWORD delay = self->answerDelayMs_.load()) {
            Sleep(delay);
        }
        std::lock_guard<std::mutex> guard(self->lock_);
        self->received_.push_back(MeasureIcon(reinterpret_cast<HICON>(lParam)));
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace glyphwick::test
