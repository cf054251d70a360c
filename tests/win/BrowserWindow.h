// A top-level window of a chosen class on a thread of its own, put in the
// foreground; its window procedure records every small icon it is given.
#pragma once

#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace glyphwick::test {

struct ReceivedIcon {
    HICON icon = nullptr;
    int width = 0;    // read back with GetIconInfo in the window procedure
    int height = 0;
};

class TestWindow {
public:
    explicit TestWindow(std::wstring className);
    ~TestWindow();
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    HWND handle() const { return handle_; }
    DWORD threadId() const { return threadId_; }
    // Makes this the window that tests mean by "in front" (Front()) and asks
    // Windows to bring it there; true when Windows did.
    bool ComeToFront();
    // The test window last made or brought to the front, whether or not
    // Windows let it get there: what the helper's window picker returns in
    // tests that do not depend on the foreground lock.
    static HWND WINAPI Front();
    bool IsForeground() const { return GetForegroundWindow() == handle_; }
    std::vector<ReceivedIcon> Received();
    // Gives the window a small icon of its own, as a browser window has;
    // not counted as received.
    void SetOwnSmallIcon(HICON icon);
    // The small icon the window shows now.
    HICON SmallIcon() const;
    // The window takes this long over each small icon it is given.
    void SetAnswerDelay(DWORD ms) { answerDelayMs_ = ms; }
    // Closes the window but keeps the thread, so the handle becomes invalid.
    void Destroy();

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void Run(HANDLE ready);

    std::wstring className_;
    HWND handle_ = nullptr;
    DWORD threadId_ = 0;
    std::thread thread_;
    std::mutex lock_;
    std::vector<ReceivedIcon> received_;
    std::atomic<DWORD> answerDelayMs_{0};
};

// Width and height of an icon's image, or 0 x 0 when the handle is not a live icon.
ReceivedIcon MeasureIcon(HICON icon);

}  // namespace glyphwick::test
